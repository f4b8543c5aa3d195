// Small routines shared by the record set, the converters and the bridges:
// time stamps to date-times, moving and trimming memory, UTF-16 comparison,
// hexadecimal text and date/time encoding with validation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CRFunctions.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

// A packed time stamp: the day number (1 = 0001-01-01) in the high 32 bits,
// the milliseconds of the day in the low 32 bits. Raises EConvertError
// "'%d.%d' is not a valid timestamp" for a day of 0 or less or negative
// milliseconds. (TimeStampToDateTime(TTimeStamp) is the platform's.)
TDateTime TimeStampToDateTime(int64_t packedStamp);

// Copies count bytes; overlapping ranges allowed.
void MoveMemory(const void* source, void* target, size_t count);
void FillMemory(void* target, size_t count, uint8_t value);
// Characters before the terminating zero; 0 for nullptr.
int WideStrLength(const char16_t* text);
void WideStrCopy(char16_t* target, const char16_t* source);
void WideStrLCopy(char16_t* target, const char16_t* source, int maxCount);

// Cuts trailing blanks and zero characters: writes a zero right after the
// last character kept (at buffer[length] when nothing was cut, so the buffer
// holds length + 1 characters) and returns the new length.
int TrimTrailingInPlace(char* buffer, int length);
int TrimTrailingInPlaceW(char16_t* buffer, int length);
// The text up to its last character that is neither a blank nor a zero;
// length -1 means up to the terminating zero.
std::string CopyTrimTrailing(const char* buffer, int length);
std::u16string CopyTrimTrailingW(const char16_t* buffer, int length);

// UTF-16 comparison by the locale's collation (platform/Collation.h), the
// IgnoreCase forms after upper-casing; texts the collation finds equal are
// ordered by code unit, so only identical texts are equal. -1, 0 or 1.
int CompareWideStrings(std::u16string_view a, std::u16string_view b);
int CompareWideStringsIgnoreCase(std::u16string_view a, std::u16string_view b);
int CompareWideBuf(const char16_t* a, const char16_t* b, int count);
int CompareWideBufIgnoreCase(const char16_t* a, const char16_t* b, int count);
// 8-bit text in the process code page, compared as its UTF-16 form by the
// same collation; -1, 0, 1.
int AnsiStrComp(const char* a, const char* b);
int AnsiStrIComp(const char* a, const char* b);
int AnsiCompareStrValue(std::string_view a, std::string_view b);
int AnsiCompareTextValue(std::string_view a, std::string_view b);

// Two upper-case hexadecimal digits per byte, 2 x count characters, no
// terminator.
void BinToHexText(const uint8_t* bytes, char* target, int count);
void BinToHexTextW(const uint8_t* bytes, char16_t* target, int count);
// One byte per pair of hexadecimal digits, at most count bytes, stopping at
// the first pair that is not two hexadecimal digits (the end of the text
// included); answers the bytes written.
int HexTextToBin(std::string_view text, uint8_t* target, int count);
int HexTextToBinW(std::u16string_view text, uint8_t* target, int count);

// Encoding with validation (years 1..9999).
bool TryEncodeDateValue(uint16_t year, uint16_t month, uint16_t day, TDateTime& value);
bool TryEncodeTimeValue(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, TDateTime& value);
bool TryEncodeDateTimeValue(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                            uint16_t second, uint16_t msec, TDateTime& value);
// Raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDateTimeValue(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                              uint16_t second, uint16_t msec);

bool GuidEquals(const TGuid& a, const TGuid& b);
// Text kinds compare as UTF-16 text, Null only equals Null, empty text only
// empty text, byte arrays by their bytes; anything else by Variant equality.
bool VariantsEqual(const Variant& a, const Variant& b);
// count bytes of the text (its terminating zero included); a count beyond
// them raises ERangeError.
void MoveFromAnsiText(const std::string& text, void* target, size_t count);
void MoveFromWideText(const std::u16string& text, void* target, size_t count);
std::vector<uint8_t> BytesFromPtr(const void* source, size_t count);
// count bytes and a zero after them.
std::vector<uint8_t> BytesFromPtrZ(const void* source, size_t count);
// The characters up to the first zero, as UTF-8 bytes.
std::vector<uint8_t> BytesFromCharArray(const char* chars, size_t size);
// A range outside either array raises ERangeError.
void CopyByteArray(const std::vector<uint8_t>& source, int sourceIndex, std::vector<uint8_t>& target,
                   int targetIndex, int count);
// An 8-byte block from Marshal::AllocMemory, and freeing it.
void* AllocPointerBlock();
void FreePointerBlock(void* block);
void SetUnassigned(Variant& v);
void AssignVariant(Variant& target, const Variant& source);
uint16_t SwapBytes16(uint16_t value);
uint64_t SwapBytes64(uint64_t value);
