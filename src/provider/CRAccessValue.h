// Option values of the provider classes. Every provider object is set up
// through SetOption (id, value) / GetOption (id, out value) with a variant;
// the conversions the option tables apply live here, in one place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Variant.h"

// The value as 8-bit text (Null and Empty give an empty text).
std::string OptToStr(const Variant& value);
// The value as a Boolean: booleans, numbers (0 False) and the words
// True/False; anything else raises EVariantError.
bool OptToBool(const Variant& value);
// The value as a 32-bit signed integer; a value outside that range raises
// ERangeError (never cut).
int32_t OptToInt(const Variant& value);
// The value as a 64-bit signed integer.
int64_t OptToInt64(const Variant& value);
// An ordinal kept in a byte: a value outside 0..255 raises ERangeError.
uint8_t OptToByte(const Variant& value);
// An enumeration ordinal: a value outside 0..highest raises ERangeError
// (an unknown ordinal is never stored).
uint8_t OptToOrdinal(const Variant& value, uint8_t highest);

bool OptIsNull(const Variant& value);
bool OptIsEmpty(const Variant& value);
// True for a text value (8-bit or UTF-16).
bool OptIsString(const Variant& value);
// True for integer kinds (8 to 64 bits, signed or unsigned).
bool OptIsInteger(const Variant& value);
bool OptIsBoolean(const Variant& value);

Variant OptFromStr(const std::string& text);
Variant OptFromBool(bool value);
Variant OptFromInt(int32_t value);
Variant OptFromInt64(int64_t value);
Variant OptNull();
