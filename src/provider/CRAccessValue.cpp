/*
 * Turns option values from variants into plain types and back, and keeps no state. OptToInt,
 * OptToByte and OptToOrdinal all read through OptToInt64 and check the range on the 64-bit value
 * before they cast, so a value that does not fit raises ERangeError.
 */
#include "provider/CRAccessValue.h"

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

std::string OptToStr(const Variant& value) { return value.IsEmptyOrNull() ? std::string() : value.AsString(); }
int64_t OptToInt64(const Variant& value) { return value.AsInt64(); }
bool OptToBool(const Variant& value) { return value.AsBoolean(); }
bool OptIsNull(const Variant& value) { return value.IsNull(); }
bool OptIsEmpty(const Variant& value) { return value.IsEmpty(); }
bool OptIsString(const Variant& value) { return value.IsText(); }
// The mask drops the flag bits from the type code. Boolean is excluded by name, because it would
// otherwise pass as an ordinal.
bool OptIsInteger(const Variant& value) { return value.IsOrdinal() && (value.VarType() & varTypeMask) != varBoolean; }
bool OptIsBoolean(const Variant& value) { return (value.VarType() & varTypeMask) == varBoolean; }
Variant OptFromStr(const std::string& text) { return Variant(text); }
Variant OptFromBool(bool value) { return Variant(value); }
Variant OptFromInt(int32_t value) { return Variant(value); }
Variant OptFromInt64(int64_t value) { return Variant(static_cast<long long>(value)); }
Variant OptNull() { return Variant::Null(); }

int32_t OptToInt(const Variant& value) {
  int64_t v = OptToInt64(value);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw ERangeError(Format("Value %d is out of range for a 32-bit integer", v));
  return static_cast<int32_t>(v);
}

uint8_t OptToByte(const Variant& value) {
  int64_t v = OptToInt64(value);
  if (v < 0 || v > 255) throw ERangeError(Format("Value %d is out of range for an ordinal", v));
  return static_cast<uint8_t>(v);
}

uint8_t OptToOrdinal(const Variant& value, uint8_t highest) {
  // With highest 3, the value 3 passes while 4 and -1 raise.
  int64_t v = OptToInt64(value);
  if (v < 0 || v > highest) throw ERangeError(Format("Value %d is out of range for an ordinal", v));
  return static_cast<uint8_t>(v);
}
