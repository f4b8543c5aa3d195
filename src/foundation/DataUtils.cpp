/*
 * Collects low-level helpers for packed time stamps, raw memory, zero-terminated and fixed-length
 * text, hexadecimal, dates, variants and byte arrays. The functions keep no state between calls,
 * and many are thin layers: the narrow comparisons widen their text and use the wide ones, and the
 * hexadecimal readers share one template. Raw pointer functions rely on the caller for buffer
 * sizes, while the copies from strings and between byte vectors check their ranges and raise
 * ERangeError.
 */
#include "foundation/DataUtils.h"

#include <algorithm>
#include <cstring>

#include "foundation/CLRMemory.h"
#include "platform/Collation.h"
#include "platform/Strings.h"

TDateTime TimeStampToDateTime(int64_t packedStamp) {
  TTimeStamp stamp;
  // The high half is the date and the low half the time: 0x0000000100000002 gives Date 1 and Time
  // 2. Shifting as unsigned keeps the sign bit from spreading.
  stamp.Date = static_cast<int32_t>(static_cast<uint64_t>(packedStamp) >> 32);
  stamp.Time = static_cast<int32_t>(static_cast<uint32_t>(packedStamp));
  return TimeStampToDateTime(stamp);
}

// The source comes first here, the reverse of memmove. Overlapping blocks are allowed, and with a
// count of 0 neither pointer is touched.
void MoveMemory(const void* source, void* target, size_t count) {
  if (count) std::memmove(target, source, count);
}

void FillMemory(void* target, size_t count, uint8_t value) {
  if (count) std::memset(target, value, count);
}

int WideStrLength(const char16_t* text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

void WideStrCopy(char16_t* target, const char16_t* source) {
  int n = WideStrLength(source);
  std::memcpy(target, source ? source : u"", static_cast<size_t>(n) * sizeof(char16_t));
}

// Copies at most maxCount characters and then the zero, so target needs room for maxCount + 1. A
// null source gives an empty string.
void WideStrLCopy(char16_t* target, const char16_t* source, int maxCount) {
  int i = 0;
  if (source)
    for (; i < maxCount && source[i]; ++i) target[i] = source[i];
  target[i] = 0;
}

namespace {
// Drops spaces and zeros from the end in any mix: "ab", a space, a zero and a space, length 5,
// gives 2. Those inside the text stay.
template <class C>
int TrimLength(const C* buffer, int length) {
  while (length > 0 && (buffer[length - 1] == C(' ') || buffer[length - 1] == C(0))) --length;
  return length;
}
}  // namespace

int TrimTrailingInPlace(char* buffer, int length) {
  int n = TrimLength(buffer, length);
  // When nothing is trimmed, n equals length and the zero lands just behind the text, so the
  // buffer must hold length + 1 characters.
  buffer[n] = 0;
  return n;
}

int TrimTrailingInPlaceW(char16_t* buffer, int length) {
  int n = TrimLength(buffer, length);
  buffer[n] = 0;
  return n;
}

std::string CopyTrimTrailing(const char* buffer, int length) {
  if (!buffer) return std::string();
  // A negative length means the text is zero-terminated and is measured here; with a length given,
  // no terminator is needed.
  if (length < 0) length = static_cast<int>(std::strlen(buffer));
  return std::string(buffer, TrimLength(buffer, length));
}

std::u16string CopyTrimTrailingW(const char16_t* buffer, int length) {
  if (!buffer) return std::u16string();
  if (length < 0) length = WideStrLength(buffer);
  return std::u16string(buffer, TrimLength(buffer, length));
}

int CompareWideStrings(std::u16string_view a, std::u16string_view b) { return CollateWide(a, b); }

int CompareWideStringsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return CollateWideIgnoreCase(a, b);
}

// Exactly count characters of each buffer take part; a zero among them does not end the
// comparison, so both must be that long.
int CompareWideBuf(const char16_t* a, const char16_t* b, int count) {
  return CompareWideStrings(std::u16string_view(a, count), std::u16string_view(b, count));
}

int CompareWideBufIgnoreCase(const char16_t* a, const char16_t* b, int count) {
  return CompareWideStringsIgnoreCase(std::u16string_view(a, count), std::u16string_view(b, count));
}

namespace {
// Reduces a collation result to -1, 0 or 1, so callers may test for these exact values.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

int AnsiCompareStrValue(std::string_view a, std::string_view b) {
  return Sign(CompareWideStrings(AnsiToWide(a), AnsiToWide(b)));
}

int AnsiCompareTextValue(std::string_view a, std::string_view b) {
  return Sign(CompareWideStringsIgnoreCase(AnsiToWide(a), AnsiToWide(b)));
}

// A null pointer compares as an empty string.
int AnsiStrComp(const char* a, const char* b) { return AnsiCompareStrValue(a ? a : "", b ? b : ""); }
int AnsiStrIComp(const char* a, const char* b) { return AnsiCompareTextValue(a ? a : "", b ? b : ""); }

namespace {
const char kHexDigits[] = "0123456789ABCDEF";

// Decodes up to count bytes and returns how many were written, stopping at the first incomplete or
// invalid pair. "3F0" with count 2 writes 3 * 16 + 15 = 63 and returns 1, because the last digit
// has no partner. Bytes of target beyond the result are left untouched.
template <class S>
int HexToBin(const S& text, uint8_t* target, int count) {
  int written = 0;
  for (int j = 0; j < count; ++j) {
    size_t i = 2 * static_cast<size_t>(j);
    if (i + 1 >= text.size()) break;  // the end of the text ends the pair
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    target[written++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return written;
}
}  // namespace

// Writes exactly 2 * count characters, high digit first, and no terminating zero: 0x3F becomes
// "3F".
void BinToHexText(const uint8_t* bytes, char* target, int count) {
  for (int i = 0; i < count; ++i) {
    target[2 * i] = kHexDigits[bytes[i] >> 4];
    target[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
}

void BinToHexTextW(const uint8_t* bytes, char16_t* target, int count) {
  for (int i = 0; i < count; ++i) {
    target[2 * i] = static_cast<char16_t>(kHexDigits[bytes[i] >> 4]);
    target[2 * i + 1] = static_cast<char16_t>(kHexDigits[bytes[i] & 15]);
  }
}

int HexTextToBin(std::string_view text, uint8_t* target, int count) { return HexToBin(text, target, count); }

int HexTextToBinW(std::u16string_view text, uint8_t* target, int count) {
  // Characters that are not ASCII cannot be hexadecimal digits.
  std::string narrow;
  narrow.reserve(text.size());
  // "?" is no hexadecimal digit, so it stops the decoding at that pair. Plain narrowing could turn
  // a wide character into a valid digit, as U+0141 would become "A".
  for (char16_t c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
  return HexToBin(std::string_view(narrow), target, count);
}

bool TryEncodeDateValue(uint16_t year, uint16_t month, uint16_t day, TDateTime& value) {
  return TryEncodeDate(year, month, day, value);
}

bool TryEncodeTimeValue(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, TDateTime& value) {
  return TryEncodeTime(hour, minute, second, msec, value);
}

bool TryEncodeDateTimeValue(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                            uint16_t second, uint16_t msec, TDateTime& value) {
  return TryEncodeDateTime(year, month, day, hour, minute, second, msec, value);
}

TDateTime EncodeDateTimeValue(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                              uint16_t second, uint16_t msec) {
  TDateTime value;
  // The Try functions report bad parts by returning false; this one raises instead, so value is
  // returned only after a successful encode.
  if (!TryEncodeDateTimeValue(year, month, day, hour, minute, second, msec, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

bool GuidEquals(const TGuid& a, const TGuid& b) { return a == b; }

namespace {
bool IsStringKind(TVarType t) { return t == varString || t == varOleStr || t == varUString; }
bool IsEmptyString(const Variant& v) { return IsStringKind(v.VarType()) && v.AsWideString().empty(); }
}  // namespace

// The order of the tests matters. Null equals only Null, an empty string equals only another empty
// string, and byte arrays are compared by size and content; the variants' own comparison decides
// only what remains.
bool VariantsEqual(const Variant& a, const Variant& b) {
  TVarType ta = a.VarType(), tb = b.VarType();
  bool wideA = ta == varOleStr || ta == varUString, wideB = tb == varOleStr || tb == varUString;
  // Applies when both are strings and at least one is wide, so that different string types with
  // the same text match. Unequal text falls through to the tests below.
  if ((wideA && IsStringKind(tb)) || (wideB && IsStringKind(ta))) {
    if (a.AsWideString() == b.AsWideString()) return true;
  }
  if (a.IsNull() && b.IsNull()) return true;
  if (a.IsNull() || b.IsNull()) return false;
  if (IsEmptyString(a)) return IsEmptyString(b);
  if (IsEmptyString(b)) return false;
  bool bytesA = VarIsByteArray(a), bytesB = VarIsByteArray(b);
  if (bytesA || bytesB) {
    if (!(bytesA && bytesB)) return false;
    auto x = VarArrayBytes(a), y = VarArrayBytes(b);
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
  }
  try {
    return a == b;
  } catch (const EVariantError&) {
    // Values that cannot be compared count as different rather than raising.
    return false;
  }
}

namespace {
[[noreturn]] void CopyRangeError() { throw ERangeError("Range check error"); }
}  // namespace

void MoveFromAnsiText(const std::string& text, void* target, size_t count) {
  // At most the characters and the terminating zero can be read.
  if (count > text.size() + 1) CopyRangeError();
  MoveMemory(Marshal::StringToPtrAnsi(text), target, count);
}

void MoveFromWideText(const std::u16string& text, void* target, size_t count) {
  // count is in bytes, while size() is in characters: a text of 3 allows (3 + 1) * 2 = 8 bytes,
  // including the terminating zero.
  if (count > (text.size() + 1) * sizeof(char16_t)) CopyRangeError();
  MoveMemory(Marshal::StringToPtrUni(text), target, count);
}

std::vector<uint8_t> BytesFromPtr(const void* source, size_t count) {
  std::vector<uint8_t> out(count);
  MoveMemory(source, out.data(), count);
  return out;
}

std::vector<uint8_t> BytesFromPtrZ(const void* source, size_t count) {
  // The extra byte stays zero, so the result can be read as zero-terminated text; its size is
  // count + 1.
  std::vector<uint8_t> out(count + 1, 0);
  MoveMemory(source, out.data(), count);
  return out;
}

// Takes the bytes before the first zero, or all size bytes if there is none, so a completely
// filled array needs no terminator.
std::vector<uint8_t> BytesFromCharArray(const char* chars, size_t size) {
  size_t n = 0;
  while (n < size && chars[n]) ++n;
  return std::vector<uint8_t>(chars, chars + n);
}

void CopyByteArray(const std::vector<uint8_t>& source, int sourceIndex, std::vector<uint8_t>& target,
                   int targetIndex, int count) {
  // A count of zero or less returns before the indexes are checked, so even bad ones raise
  // nothing.
  if (count <= 0) return;
  // Negative indexes are refused before the casts, which would turn them into huge values. Adding
  // as size_t avoids overflow of int.
  if (sourceIndex < 0 || targetIndex < 0 || static_cast<size_t>(sourceIndex) + static_cast<size_t>(count) > source.size() ||
      static_cast<size_t>(targetIndex) + static_cast<size_t>(count) > target.size())
    CopyRangeError();
  // memmove keeps the result right when source and target are the same vector and the ranges
  // overlap.
  std::memmove(target.data() + targetIndex, source.data() + sourceIndex, static_cast<size_t>(count));
}

// The block holds 8 bytes, enough for one 64-bit pointer, and is to be released with
// FreePointerBlock.
void* AllocPointerBlock() { return Marshal::AllocMemory(8); }
void FreePointerBlock(void* block) { Marshal::FreeMemory(block); }
void SetUnassigned(Variant& v) { v.Clear(); }
void AssignVariant(Variant& target, const Variant& source) { target = source; }
// The operands are widened to int, so the final cast has to cut off the upper bits: 0x1234 gives
// 0x123412 and then 0x3412.
uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
uint64_t SwapBytes64(uint64_t value) { return __builtin_bswap64(value); }
