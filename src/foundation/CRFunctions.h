// General routines of the framework: UTF-8 and code-page text, GUID text,
// tick arithmetic, the local UTC offset, memory helpers, and a group of
// routines for mail and web header dates, hexadecimal text and hashing.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClassRef.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "platform/Variant.h"

class TCodePageConverter;

ACCESS_DECLARE_ERROR(EArgumentException, Exception);
ACCESS_DECLARE_ERROR(EArgumentOutOfRangeException, EArgumentException);

// The value of a hexadecimal digit ("0"-"9", "A"-"F", "a"-"f"); -1 for any
// other character.
int HexDigitValue(char c);

// ---- UTF-8 and the locale's ANSI code page ----

// UTF-16 to UTF-8; lone surrogates produce nothing.
std::string EncodeUtf8(std::u16string_view text);
// UTF-8 (whatever code page the text is declared in) to UTF-16; every
// malformed or cut-short sequence gives one "?", never an error.
std::u16string DecodeUtf8(std::string_view text);
// The Windows ANSI code page of the current locale identifier (LC_ALL,
// LC_CTYPE, LANG), 1252 by default.
int GetLocaleAnsiCodePage();
// The same for a given identifier ("ru_RU", "zh-Hans_HK", ...).
int GetLocaleAnsiCodePageFor(std::string_view identifier);
// The converter for GetLocaleAnsiCodePage, made on first use.
const TCodePageConverter& DefaultAnsiEncoding();

// Number of bytes at the end of a buffer that begin a UTF-8 sequence which
// is not complete yet; 0 when the buffer ends on a whole character.
int IncompleteUtf8Tail(const uint8_t* buffer, int length);
// Index of the byte starting the last sequence (looking back at most 6
// bytes); -1 for an empty buffer.
int LastUtf8SequenceStart(const uint8_t* buffer, int length);
// Swap the two bytes of every 16-bit unit; an odd last byte stays.
void SwapBytePairs(void* buffer, int byteCount);
void SwapBytePairsCopy(const void* source, void* target, int byteCount);
// Index (1-based) of the character after the one at index.
int NextCharIndex(std::string_view text, int index);

// ---- text ----

std::string MakeCharString(char ch, int count);
std::u16string MakeWideCharString(char16_t ch, int count);
// A 256-bit character set: bit c of word c / 32.
struct TCharSet {
  uint32_t Bits[8] = {};
  TCharSet() = default;
  TCharSet(std::string_view chars) {
    for (char c : chars) Include(c);
  }
  void Include(char c) {
    auto u = static_cast<unsigned char>(c);
    Bits[u / 32] |= 1u << (u % 32);
  }
};
bool IsCharInSet(char ch, const TCharSet& set);
// Text without its quotes (doubled quotes made single); see the source for
// the exact rules.
std::string DequoteText(std::string_view text, char quote);

struct TGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGuid& o) const;
};
// True for exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; never raises.
bool TryTextToGuid(std::string_view text, TGuid& guid);
// With braces "{...}", otherwise the 36 characters; upper-case digits.
std::string GuidToText(const TGuid& guid, bool withBraces);

std::string LeftText(std::string_view text, int n);
std::string RightText(std::string_view text, int n);
int PosFrom(std::string_view sub, std::string_view text, int start);
int IndexOfText(std::string_view text, const std::vector<std::string>& array);
// Code of the character at a 1-based index; raises EArgumentOutOfRangeException.
int CharCodeAt(std::string_view text, int index, int& units);
std::vector<std::string> SplitByDelimiters(std::string_view text, const TCharSet& delimiters);
bool IsNumber(std::string_view text);
void ExtractToken(std::string& token, std::string& text, char delimiter);
void PeekToken(std::string& token, const std::string& text, char delimiter);
bool CharInArray(char ch, std::string_view chars);
std::string IntervalKindText(int kind);
// Bytes in the locale's ANSI code page to UTF-8, and back.
std::string AnsiBytesToUtf8Text(const std::vector<uint8_t>& bytes);
std::string Utf8TextToAnsiText(std::string_view text);
// UTF-16 into a UTF-8 buffer; without a target the UTF-8 length. A last
// character that does not fit is written as one "?" when that fits.
int WideBufToUtf8Buf(char* target, int targetSize, const char16_t* source, int count);
int UnicodeToUtf8Buf(char* target, int targetSize, const char16_t* source, int count);
// UTF-8 into a UTF-16 buffer; without a target the UTF-16 length.
int Utf8BufToWideBuf(char16_t* target, int targetCount, const char* source, int length);

// ---- numbers, memory, time ----

double PowerOfTen(unsigned n);
void* PtrOffset(void* address, int32_t offset);
const void* PtrOffset(const void* address, int32_t offset);
int64_t PtrDiff(const void* a, const void* b);
int ComparePointers(const void* a, const void* b);
int CompareOffsetPointers(const void* a, int32_t offsetA, const void* b, int32_t offsetB);
uint32_t GetTickInterval(uint32_t start, uint32_t finish);
uint64_t GetTickInterval64(uint64_t start, uint64_t finish);
// Wall-clock milliseconds.
uint64_t GetTickCountMs();
// Local offset from UTC in seconds, positive east of Greenwich, read for
// the current time at each call (GetUtcOffsetMinutes is the platform's).
int GetUtcOffsetSeconds();
uint32_t SwapBytes32(uint32_t value);
// Greedy product of the factors 7, 5, 3, 2 of n below limit.
int SmallFactorProduct(int n, int limit);
// File name and folder (with a trailing "/") of this module; empty when
// they cannot be determined.
std::string GetModuleFileName();
std::string GetModuleFolder();
bool IsMainThread();

// ---- reinterpretation of floating-point bits ----
struct CRBitConverter {
  static float Int32BitsToSingle(int32_t bits);
  static int32_t SingleToInt32Bits(float value);
  // An 80-bit extended value to double and back (10 bytes, little-endian).
  static double BytesToExtended(const uint8_t* bytes);
  static std::vector<uint8_t> ExtendedToBytes(double value);
};

// ---- Variants, classes, threads ----

// A variant array of element kind varType with the bounds
// bounds[0..high] (low and high bound per dimension, in pairs).
Variant CreateVariantArray(const std::vector<int>& bounds, int high, TVarType varType);
// True when the object is present and an instance of the class or of a
// descendant, by descriptor identity along the parent chain.
template <class T>
bool InheritsFromClass(const T* object, const TClass& cls) {
  return object && object->ClassType().InheritsFrom(cls);
}
// True when the object is present and the name of its class, or of one of
// its ancestors, equals the name of `cls` (exact, case-sensitive): the test
// that still holds when a class is defined in two loaded modules.
template <class T>
bool InheritsFromClassByName(const T* object, const TClass& cls) {
  return object && object->ClassType().InheritsFromName(cls.ClassName());
}
// The membership test the framework uses. It stays the identity test: every
// class of this module has one descriptor, and a name test would take an
// unrelated class that happens to share a name for a descendant.
template <class T>
bool ClassMembershipTest(const T* object, const TClass& cls) {
  return InheritsFromClass(object, cls);
}
bool IsCurrentThread(uint64_t threadId);
uint64_t CurrentThreadId();
// There is no main-thread message loop here: the call runs at once.
void SynchronizeCall(const std::function<void()>& call);
int TextLength(std::string_view text);
void SetTextLength(std::string& text, int length);
void InitCRFunctions();
void FinalizeCRFunctions();

// A reference to a method without arguments of an object: its object and
// its code, comparable with SameMethod.
class TMethodRef {
public:
  TMethodRef() = default;
  template <class T>
  TMethodRef(T* object, void (T::*method)()) : FObject(object), FInvoke([object, method] { (object->*method)(); }) {
    static_assert(sizeof(method) <= sizeof(FCode));
    std::memcpy(FCode, &method, sizeof(method));
  }
  bool Assigned() const { return static_cast<bool>(FInvoke); }
  void operator()() const { FInvoke(); }
  friend bool SameMethod(const TMethodRef& a, const TMethodRef& b) {
    return a.FObject == b.FObject && std::memcmp(a.FCode, b.FCode, sizeof(a.FCode)) == 0;
  }

private:
  const void* FObject = nullptr;
  unsigned char FCode[2 * sizeof(void*)] = {};
  std::function<void()> FInvoke;
};

// A thread object that stands for a thread and is never started: it has
// no work (Execute returns at once) and Start is not available.
class TFakeThread : public TThread {
public:
  TFakeThread() = default;
  void Start() = delete;

protected:
  void Execute() override {}
};

// A manual-reset event, not signalled or signalled as asked.
std::unique_ptr<TEvent> CreateEvent(bool initialState);

// ---- date arithmetic ----

// The week-th (1..4, above 4 the last) weekday (0 = Sunday) of the month at
// the given time.
TDateTime EncodeTransitionDate(int year, int month, int weekday, int week, int hour, int minute, int second,
                               int msec);
TDateTime UtcToLocalDateTime(TDateTime value);
// a + b with whole days and day fractions added apart (negative dates carry
// a positive fraction); the clamped form stays above -693593.99999999.
TDateTime IncDateTimeBy(TDateTime a, TDateTime b);
TDateTime IncDateTimeClamped(TDateTime a, TDateTime b);

// ---- mail and web header dates ----

// 1..7 for Sun..Sat (any case), else 0.
int DayNameIndex(std::string_view text);
// 1..12 from a table of month names in several languages, else 0.
int MonthNameIndex(std::string_view text);
// RFC 822 date text; the zone text stays in `text`. False and 0 on error.
bool TryParseRfc822Date(std::string& text, TDateTime& value);
// The offset ("+0530", "-08:00", "EST", ...) as a day fraction; 0 on error.
TDateTime ZoneOffsetToDateTime(std::string_view text);
// The offset text ("+0100") of a zone abbreviation, "-0000" for unknown ones.
std::string ZoneOffsetText(std::string_view name);
TDateTime Rfc822DateToDateTime(const std::string& text);
TDateTime Rfc822DateToLocal(const std::string& text);
std::string LocalZoneText(bool useGmt);
std::string FormatRfc822Date(TDateTime value, bool useGmt);
std::string FormatRfc1123Date(TDateTime value);
std::string TwoDigits(int n);

// ---- hexadecimal text and hashing ----
std::string BytesToHexLower(const std::vector<uint8_t>& bytes);
// Raises "Invalid input arguments" for an empty separator.
std::string BytesToHexSeparated(const std::vector<uint8_t>& bytes, std::string_view separator);
// Reads pairs of hexadecimal digits, stopping at the first pair that is not
// two hexadecimal digits; the bytes after the stop stay 0.
std::vector<uint8_t> HexToBytes(std::string_view text);
uint32_t RotateLeft32(uint32_t value, int shift);
// The lookup3 hash (hashlittle), its start value 0xDEADBEEF + 4 x length + seed.
uint32_t HashBytes(const void* data, int length, uint32_t seed);
uint32_t HashText(std::string_view text, uint32_t seed);
uint32_t HashWideText(std::u16string_view text, uint32_t seed);
