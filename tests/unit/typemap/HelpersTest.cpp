// The copy, reader and value-text helpers of the converters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ConvertHarness.h"
#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

using namespace th;

namespace {

// Calls the static helpers directly on small local buffers, heap slots and blobs, and checks
// status, content and reported lengths together. Lengths and offsets are passed by reference: the
// room or limit goes in and the resulting length comes out, so the tests set them again before a
// call that depends on them. The last flag of the copy and text-reading calls decides whether a
// value that does not fit is refused or stored in a reduced form. The time-zone cases also change
// the process environment and put it back through a scope guard.
TEST(CopyHelpers, AnsiChars) {
  char dest[32];
  std::memset(dest, 'z', sizeof(dest));
  int32_t sourceLen = -1, destLen = 10;
  // Offset at the end: nothing but the NUL, at DestOffset.
  EXPECT_EQ(TDataConverters::CopyAnsiChars("abc", 3, sourceLen, dest, 2, destLen, false), csSuccess);
  // The result counts from the start of the buffer: offset 2 plus no characters gives 2.
  EXPECT_EQ(destLen, 2);
  EXPECT_EQ(dest[2], 0);
  EXPECT_EQ(dest[1], 'z');

  // Filling the buffer again keeps bytes of the previous call from satisfying the checks.
  std::memset(dest, 'z', sizeof(dest));
  sourceLen = 10;
  // Offset 2 in a length of 6 leaves room for four of the ten characters, so with the flag set
  // "0123" lands in dest[2] to dest[5]. The NUL goes to dest[6], outside the length, so a buffer
  // needs one byte more than destLen.
  destLen = 6;
  EXPECT_EQ(TDataConverters::CopyAnsiChars("0123456789", 0, sourceLen, dest, 2, destLen, true),
            csStringTruncated);
  EXPECT_EQ(destLen, 6);
  EXPECT_EQ(std::string(dest + 2), "0123");

  std::memset(dest, 'z', sizeof(dest));
  sourceLen = 10;
  destLen = 6;
  EXPECT_EQ(TDataConverters::CopyAnsiChars("0123456789", 0, sourceLen, dest, 2, destLen, false),
            csStringTruncated);
  EXPECT_EQ(destLen, 4);  // the room; nothing was written
  EXPECT_EQ(sourceLen, 10);
  // Not even a terminator may be written when the copy is refused.
  for (char c : dest) EXPECT_EQ(c, 'z');
}

TEST(CopyHelpers, HeapTextKeepsLeadingPart) {
  TStringHeap heap;
  void* slot = heap.AllocStr("abcdef");
  // The old pointer is only compared later, never read through, because the call may replace the
  // block.
  void* const old = slot;
  int32_t sourceLen = 3, destLen = 10;
  EXPECT_EQ(TDataConverters::CopyAnsiCharsToHeap(&heap, "XYZ", 0, sourceLen, &slot, 2, destLen, false),
            csSuccess);
  EXPECT_NE(slot, old);
  // The two characters before the offset come from the old text and its tail "cdef" is dropped:
  // "ab" plus "XYZ", length 2 + 3 = 5.
  EXPECT_EQ(std::string(static_cast<char*>(slot)), "abXYZ");
  EXPECT_EQ(destLen, 5);
  // Without ignore a text that does not fit leaves the slot alone.
  void* const kept = slot;
  sourceLen = 3;
  // Length 3 less offset 2 leaves room for one character, too little for three.
  destLen = 3;
  EXPECT_EQ(TDataConverters::CopyAnsiCharsToHeap(&heap, "XYZ", 0, sourceLen, &slot, 2, destLen, false),
            csStringTruncated);
  EXPECT_EQ(slot, kept);
  heap.Deallocate(slot);

  // An empty slot is valid here: the call allocates the block and stores its pointer in the slot.
  void* wslot = nullptr;
  // A source length of -1 takes the text up to its terminator.
  sourceLen = -1;
  destLen = 10;
  EXPECT_EQ(TDataConverters::CopyWideCharsToHeap(&heap, u"hi", 0, sourceLen, &wslot, 0, destLen, false),
            csSuccess);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(wslot)), u"hi");
  heap.Deallocate(wslot);
}

TEST(CopyHelpers, BytesIntoBlob) {
  TBlob* blob = new TBlob(false);
  void* slot = blob;
  blob->SetAsBytes("hello world", 11);
  // A destLen of 0 sets no limit in this call; the three bytes are written in full.
  int32_t sourceLen = 3, destLen = 0;
  EXPECT_EQ(TDataConverters::CopyBytesToBlob("XYZ", 0, sourceLen, &slot, 6, destLen, false), csSuccess);
  // A write at a non-zero offset overwrites in place: "wor" at bytes 6 to 8 becomes "XYZ" and "ld"
  // stays.
  EXPECT_EQ(blob->GetAsString(), "hello XYZld");
  // This is the end of the written bytes, 6 + 3, not the blob's size of 11.
  EXPECT_EQ(destLen, 9);
  sourceLen = 3;
  destLen = 0;
  EXPECT_EQ(TDataConverters::CopyBytesToBlob("XYZ", 0, sourceLen, &slot, 0, destLen, false), csSuccess);
  // At offset 0 the old content is replaced as a whole; no tail of the longer text remains.
  EXPECT_EQ(blob->GetAsString(), "XYZ");
  sourceLen = 3;
  // Now the limit is real: three bytes against two are refused and the blob keeps "XYZ".
  destLen = 2;
  EXPECT_EQ(TDataConverters::CopyBytesToBlob("abc", 0, sourceLen, &slot, 0, destLen, false), csBinaryTruncated);
  EXPECT_EQ(blob->GetAsString(), "XYZ");
  // A non-empty 8-bit blob refuses UTF-16 text: an internal error.
  sourceLen = 2;
  destLen = 0;
  EXPECT_THROW(TDataConverters::CopyTextToBlob(u"ab", true, 0, sourceLen, &slot, 0, destLen, false),
               EAssertionFailed);
  blob->Free();
  void* none = nullptr;
  // Unlike the heap copies, a blob copy does not create its target, so the slot must already hold
  // a blob.
  EXPECT_THROW(TDataConverters::CopyBytesToBlob("a", 0, sourceLen, &none, 0, destLen, false),
               EAssertionFailed);
}

TEST(CopyHelpers, BlobReaders) {
  TBlob* blob = new TBlob(false);
  void* slot = blob;
  blob->SetAsString("abcdef");
  std::string text;
  int32_t offset = 0, len = 0;
  EXPECT_EQ(TDataConverters::BlobToAnsiText(&slot, offset, len, 0, -1, text), csSuccess);
  EXPECT_EQ(text, "abcdef");
  offset = 2;
  // From offset 2 four characters remain, and the limit of 3 delivers "cde". The status reports
  // the cut, but the text is still filled.
  EXPECT_EQ(TDataConverters::BlobToAnsiText(&slot, offset, len, 0, 3, text), csStringTruncated);
  EXPECT_EQ(text, "cde");
  // The length tells what was available from the offset, 6 - 2 = 4, not the three characters
  // delivered.
  EXPECT_EQ(len, 4);
  // The reader uses up the offset and sets it to 0, so a caller must not expect it to survive the
  // call.
  EXPECT_EQ(offset, 0);
  std::u16string wide;
  offset = 0;
  EXPECT_EQ(TDataConverters::AnsiBlobToWideText(&slot, offset, len, 0, -1, wide), csSuccess);
  EXPECT_EQ(wide, u"abcdef");
  // The wide reader does not widen: an 8-bit blob must go through AnsiBlobToWideText.
  EXPECT_THROW(TDataConverters::BlobToWideText(&slot, offset, len, 0, -1, wide, true), EAssertionFailed);
  blob->Free();
}

TEST(CopyHelpers, BlobReferenceCopyTakesAReference) {
  TBlob* blob = new TBlob(false);
  blob->SetAsString("text");
  void* source = blob;
  void* dest = nullptr;
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &dest;
  EXPECT_EQ(GetConvertRoutine(dtBlob, dtMemo)(info), csSuccess);
  // Both slots point to the same object, so a change through one is visible through the other.
  EXPECT_EQ(dest, source);
  EXPECT_EQ(blob->RefCount(), 2);  // each slot owns one reference
  // One release for each slot's reference; a single one would leave the blob alive.
  blob->Free();
  blob->Free();
}

TEST(CopyHelpers, VariantData) {
  std::vector<uint8_t> data;
  EXPECT_EQ(TDataConverters::GetVariantData(Variant(std::string("abcde")), data), csSuccess);
  // Five characters plus a one-byte NUL; the wide text below takes (5 + 1) * 2 = 12 bytes.
  EXPECT_EQ(data.size(), 6u);
  EXPECT_EQ(TDataConverters::GetVariantData(Variant(std::u16string(u"abcde")), data), csSuccess);
  EXPECT_EQ(data.size(), 12u);
  EXPECT_EQ(TDataConverters::GetVariantData(Variant(int32_t{7}), data), csSuccess);
  // An integer gives its four bytes, lowest first.
  EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(TDataConverters::GetVariantData(Variant::Null(), data), csSuccess);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(TDataConverters::GetVariantData(VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3}), data), csSuccess);
  // A byte array is copied without a terminator.
  EXPECT_EQ(data.size(), 3u);
  EXPECT_EQ(TDataConverters::GetVariantData(VarFMTBcdCreate(StrToBcd("1.5")), data), csInvalidDataMapping);
  // The refused type also clears the three bytes left by the previous call.
  EXPECT_TRUE(data.empty());
}

TEST(ValueText, BcdShortenAndGuid) {
  // The integer holds ten-thousandths: 12345 is 1.2345, and 120000 is 12 with the empty decimals
  // dropped. INT64_MIN has no positive counterpart in 64 bits, so the sign can't be handled by
  // plain negation.
  for (auto [v, t] : std::vector<std::pair<int64_t, const char*>>{
           {12345, "1.2345"}, {-5000, "-0.5"}, {120000, "12"}, {10, "0.001"}, {-1, "-0.0001"},
           {5, "0.0005"}, {INT64_MIN, "-922337203685477.5808"}}) {
    EXPECT_EQ(TDataConverters::BcdToText(v), t);
  }
  EXPECT_EQ(TDataConverters::ShortenDateTimeFormat("hh:nn:ss.zzz", 8), "hh:nn:ss");
  // Ten characters keep the separator and one fraction digit; eight, as above, drop both.
  EXPECT_EQ(TDataConverters::ShortenDateTimeFormat("hh:nn:ss.zzz", 10), "hh:nn:ss.z");
  EXPECT_EQ(TDataConverters::ShortenDateTimeFormat("hh:nn AM/PM", 5), "hh:nn");
  // The limit does not bound the whole format: the result has 19 characters, and just the AM/PM
  // part goes.
  EXPECT_EQ(TDataConverters::ShortenDateTimeFormat("yyyy-mm-dd hh:nn:ss AM/PM", 10), "yyyy-mm-dd hh:nn:ss");
  EXPECT_EQ(TDataConverters::ShortenDateTimeFormat("hh:nn", 10), "hh:nn");

  uint8_t bytes[16];
  std::memset(bytes, 0xEE, sizeof(bytes));
  EXPECT_EQ(TDataConverters::GuidTextToBytes("{00112233-4455-6677-8899-AABBCCDDEEFF}", -1, bytes, 16, false),
            csSuccess);
  // The bytes follow the order of the text, without the swapped first three groups of a GUID
  // structure in little-endian memory.
  EXPECT_EQ(ToHex(bytes, 16), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  // Reading stops at the first pair that is not hexadecimal.
  EXPECT_EQ(TDataConverters::GuidTextToBytes("{0011zz33-4455-6677-8899-AABBCCDDEEFF}", -1, bytes, 16, false),
            csSuccess);
  // Bytes 2 and 3 held 22 33 from the call before; they come back as zero, so the unread part is
  // cleared, while the status stays a success.
  EXPECT_EQ(ToHex(bytes, 4), "00 11 00 00");
  EXPECT_TRUE(TDataConverters::IsGuidText("{0123abcd-0000-0000-0000-000000000000}"));
  // One digit short: the last group has 11 instead of 12.
  EXPECT_FALSE(TDataConverters::IsGuidText("{0123abcd-0000-0000-0000-00000000000}"));
}

TEST(ValueText, TimeStamps) {
  TSQLTimeStamp ts;
  // 2023 is no leap year, so 29 February makes the whole value invalid, and its valid hour is
  // reset too.
  ts.Year = 2023; ts.Month = 2; ts.Day = 29; ts.Hour = 1;
  EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(ts), csInvalidSQLTimeStampValue);
  EXPECT_EQ(ts.Year, 1899);
  EXPECT_EQ(ts.Day, 30);
  EXPECT_EQ(ts.Hour, 0);
  TSQLTimeStamp timeOnly;
  // The date parts stay at their defaults, which passes as a time without a date.
  timeOnly.Hour = 10;
  EXPECT_EQ(TDataConverters::ValidateSQLTimeStamp(timeOnly), csSuccess);

  std::string rest;
  uint32_t fraction = 9;
  const TFormatSettings& fs = DefaultFormatSettings();
  EXPECT_TRUE(TDataConverters::SplitTimeStampFraction("2024-01-02 10:20:30.5", fs, rest, fraction));
  EXPECT_EQ(rest, "2024-01-02 10:20:30");
  // The fraction is in millionths, so the single digit 5 counts as 500000.
  EXPECT_EQ(fraction, 500000u);
  EXPECT_TRUE(TDataConverters::SplitTimeStampFraction("10:20:30.5", fs, rest, fraction));
  // Without a date part nothing is split off: the digits stay in the text and the fraction is 0.
  EXPECT_EQ(rest, "10:20:30.5");
  EXPECT_EQ(fraction, 0u);
  EXPECT_TRUE(TDataConverters::SplitTimeStampFraction("2024-01-02 10:20:30.1234567", fs, rest, fraction));
  EXPECT_EQ(fraction, 123456u);  // at most six digits, never an overflow
  EXPECT_FALSE(TDataConverters::SplitTimeStampFraction("2024-01-02 10:20:30.5x", fs, rest, fraction));

  TSQLTimeStamp t;
  t.Year = 2024; t.Month = 1; t.Day = 2; t.Fraction = 0;
  EXPECT_EQ(TDataConverters::SQLTimeStampToText(t, 0, "", fs), "2-1-24 00:00:00");
  t.Fraction = 120000;
  // The fraction is added behind the formatted text even though this format has no time part;
  // three digits of 120000 give ".120".
  EXPECT_EQ(TDataConverters::SQLTimeStampToText(t, 3, "yyyy-mm-dd", fs), "2024-01-02.120");

  TSQLTimeStamp parsed;
  EXPECT_TRUE(TDataConverters::TryTextToSQLTimeStamp("2024-01-02 10:20:30.25", "", parsed));
  EXPECT_EQ(parsed.Hour, 10);
  EXPECT_EQ(parsed.Fraction, 250000u);
  EXPECT_FALSE(TDataConverters::TryTextToSQLTimeStamp("no time stamp", "", parsed));
  // A failed parse clears the year 2024 left by the successful one.
  EXPECT_EQ(parsed.Year, 0);
}

TEST(ValueText, FormatOfOneParseDoesNotLeak) {
  double v;
  EXPECT_TRUE(TDataConverters::TryTextToDateValue("06.05.2024", "dd.mm.yyyy", v));
  int y, m, d;
  DecodeDate(v, y, m, d);
  // Packs the three parts into one number, so a swapped day and month shows as 20240605.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240506);
  // The next parse without a format uses the default settings again.
  EXPECT_FALSE(TDataConverters::TryTextToDateValue("06.05.2024", "", v));
  EXPECT_TRUE(TDataConverters::TryTextToDateValue("6-5-2024", "", v));
  int32_t day = 0;
  // The time part is cut and reported, yet the day is still stored without the ignore flag.
  EXPECT_EQ(TDataConverters::TextToDate("2024-05-06 10:00", "yyyy-mm-dd", day, false), csDataTruncated);
  EXPECT_EQ(day, DateTimeToTimeStamp(EncodeDate(2024, 5, 6)).Date);
  int32_t ms = 5;
  EXPECT_EQ(TDataConverters::TextToTime("junk", "", ms, true), csInvalidDateTimeValue);
  EXPECT_EQ(ms, 0);
}

TEST(ValueText, Decimals) {
  int64_t dest = 0;
  // 1.23456 is 12345.6 ten-thousandths; the rest is cut, as rounding would give 12346.
  EXPECT_EQ(TDataConverters::FmtBcdToBcd(StrToBcd("1.23456"), dest, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(dest, 12345);
  EXPECT_EQ(TDataConverters::FmtBcdToBcd(StrToBcd("-1.25"), dest, 0, 1, true), csInvalidValueScale);
  // One decimal place of -1.25 is -1.2, cut toward zero, stored as -12000.
  EXPECT_EQ(dest, -12000);
  TBcd out;
  // Precision 3 with scale 1 leaves two integer digits, so 12345 is held at the largest value,
  // 99.9.
  EXPECT_EQ(TDataConverters::NormalizeFmtBcd(out, 3, 1, true, StrToBcd("12345")), csValueOutOfRange);
  EXPECT_EQ(BcdToStr(out), "99.9");
}

// Shifts of the time-zone forms follow the local zone.
class ZoneGuard {
public:
  // Sets the zone for the whole process until the guard is destroyed, so the conversion must run
  // inside its scope.
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    // Copied before setenv, which may change the storage that getenv pointed to.
    if (old) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    // The C library must read TZ again, or later tests would keep this zone.
    tzset();
  }

private:
  // Tells an unset variable from one that was set, so the destructor restores the right state.
  bool FHad = false;
  std::string FOld;
};

TEST(ValueText, LocalZone) {
  {
    // POSIX signs run the other way: "-1" is one hour east of UTC. The source 10:00 at +2 is 08:00
    // UTC, which is 09:00 here.
    ZoneGuard zone("<+01>-1");
    ConvRun run;
    EXPECT_EQ(run.Convert(GetConvertRoutine(dtSQLTimeStampOffset, dtSQLTimeStamp),
                          TSO(2024, 3, 1, 10, 0, 0, 1234, 2, 0), dtSQLTimeStamp, 0, 0, false),
              csSuccess);
    EXPECT_EQ(run.Dest(), "2024-03-01 09:00:00.001234");
  }
  {
    ZoneGuard zone("<-0530>+5:30");
    ConvRun run;
    // Day 738946, counted from 0001-01-01 as day 1, is 2024-03-01. Its midnight is taken as local
    // time, so the clock reading stays and the zone's offset is attached.
    EXPECT_EQ(run.Convert(GetConvertRoutine(dtDate, dtSQLTimeStampOffset), Date(738946),
                          dtSQLTimeStampOffset, 0, 0, false),
              csSuccess);
    EXPECT_EQ(run.Dest(), "2024-03-01 00:00:00.000000 -5:30");
  }
}

}  // namespace

// The converters' settings are the fixed defaults, whatever the locale says.
TEST(ValueText, ConverterSettingsAreTheFixedDefaults) {
  const TFormatSettings& s = ConvertFormatSettings();
  EXPECT_EQ(std::string(1, s.DecimalSeparator) + s.DateSeparator + s.TimeSeparator, ".-:");
  // The "/" stands for the date separator, which is "-", so 2 January 2024 is written 2-1-24.
  EXPECT_EQ(s.ShortDateFormat, "d/m/y");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.TimeAMString + "/" + s.TimePMString, "AM/PM");
  double v = 0;
  EXPECT_TRUE(TDataConverters::TryTextToDateTimeValue("6-5-2024 10:20:30", "", v));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", v), "2024-05-06 10:20:30");
}
