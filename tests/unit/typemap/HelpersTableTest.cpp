// One table over the helpers that no registered converter calls: each row
// runs a helper, checks its status and what it wrote, and, where a
// converter of the same type pair is registered, checks that the converter
// answers the same status and (when it writes) the same value.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ConvertHarness.h"
#include "platform/DateTime.h"

using namespace th;

namespace {

// What a helper or a converter did: its status and the destination shown
// as ShowValue shows it ("=" when it was left as it was).
struct Outcome {
  TConvertStatus Status;
  std::string Value;
};

using Run = std::function<Outcome()>;

// One case of the table. Helper and Converter are stored as callables and run when the test
// reaches the row, so building the table converts nothing. Status and Value are what the helper
// must give; the converter is compared with the helper's actual outcome.
struct Row {
  const char* Name;
  Run Helper;
  TConvertStatus Status;
  std::string Value;
  // Left empty where no converter is to be compared; the test then stops after checking the
  // helper.
  Run Converter = nullptr;
};

// A fixed-size destination prefilled with 0xAA, shown as type d.
template <typename T, typename Call>
Outcome Fixed(uint16_t d, Call&& call) {
  // T may be at most 48 bytes, because sizeof(T) bytes are copied out of this array and later into
  // one of the same size.
  uint8_t buf[48];
  std::memset(buf, 0xAA, sizeof buf);
  T dest;
  // The value object itself starts as 0xAA bytes, so that a helper that leaves it alone can be
  // told from one that writes 0.
  std::memcpy(static_cast<void*>(&dest), buf, sizeof(T));
  const TConvertStatus status = call(dest);
  uint8_t after[48];
  std::memcpy(after, buf, sizeof after);
  // Only the bytes of T are laid over a copy of the prefill, so the comparison that follows sees
  // just what the helper changed.
  std::memcpy(after, static_cast<const void*>(&dest), sizeof(T));
  // A result made up of 0xAA bytes alone would also read as untouched, so a row can't expect such
  // a value; for int32_t that is -1431655766.
  if (std::memcmp(after, buf, sizeof buf) == 0) return {status, "="};
  return {status, ShowValue(d, after, 0)};
}

// A text result shown as text destinations are (up to its first NUL).
Outcome TextOut(TConvertStatus status, const std::string& text) {
  // The quotes keep an empty text, shown as '', apart from the "=" of an untouched destination.
  // Passing c_str() is what ends the text at its first NUL.
  std::string shown(1, '\'');
  shown.append(text.c_str());
  shown.push_back('\'');
  return {status, shown};
}
// For helpers that return the text itself and have no status to report.
Outcome TextOut(const std::string& text) { return TextOut(csSuccess, text); }
// UTF-16 results are turned into UTF-8, so rows for both widths can state their expected text in
// the same form.
Outcome WideOut(const std::u16string& text) { return TextOut(WideToUtf8(text)); }

// A byte buffer destination prefilled with 0xAA.
template <typename Call>
Outcome Buffer(uint16_t d, Call&& call) {
  // 64 bytes are enough for the longest result in the table, GUID text of 38 characters with its
  // NUL.
  uint8_t buf[64];
  std::memset(buf, 0xAA, sizeof buf);
  // Each row's call sets its own capacity through this reference and the helper replaces it with
  // the length written, which ShowValue needs below.
  int32_t destLen = 0;
  const TConvertStatus status = call(buf, destLen);
  bool same = true;
  // The whole buffer is scanned, not just destLen bytes, so a refused call that wrote anything
  // other than the fill value is noticed.
  for (uint8_t b : buf) same = same && b == 0xAA;
  return {status, same ? "=" : ShowValue(d, buf, destLen)};
}

// A heap slot destination (nil before).
template <typename Call>
Outcome Heap(uint16_t d, Call&& call) {
  // Each call has its own heap, and the block the helper puts into the slot is given back to it
  // before the heap goes out of scope.
  TStringHeap heap;
  uint8_t slot[sizeof(void*)];
  WritePtr(slot, nullptr);
  int32_t destLen = 0;
  const TConvertStatus status = call(&heap, slot, destLen);
  void* block = ReadPtr(slot);
  // The text is built while the block still exists; deallocating first would leave ShowValue
  // reading freed memory.
  Outcome out{status, block ? ShowValue(d, slot, destLen) : "="};
  if (block) heap.Deallocate(block);
  return out;
}

// A long-value destination: an empty blob of the kind d holds.
template <typename Call>
Outcome Long(uint16_t d, Call&& call) {
  // The blob is created as Unicode for dtWideMemo only; dtMemo and dtBlob get the plain kind.
  auto* blob = new TBlob(d == dtWideMemo);
  uint8_t slot[sizeof(void*)];
  WritePtr(slot, blob);
  const TConvertStatus status = call(slot);
  const std::vector<uint8_t> b = blob->GetAsBytes();
  std::string value;
  // No prefill is possible here, so an empty blob stands for an untouched one. A helper that
  // succeeds with empty content would show "=" as well.
  if (b.empty())
    value = "=";
  else if (d == dtBlob)
    value = ToHex(b.data(), b.size());
  else if (d == dtWideMemo)
    value = "W'" + WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2)) + "'";
  else
    value = "A'" + std::string(b.begin(), b.end()) + "'";
  blob->Free();
  return {status, value};
}

// A blob source slot for the readers.
struct BlobSlot {
  // Owns the blob, while Slot holds its address in the form the readers expect as their source.
  // Rows declare it as a local in the lambda, so the blob outlives the helper call and is released
  // right after. It must not be copied, as both copies would free the same blob.
  TBlob* Blob;
  uint8_t Slot[sizeof(void*)];
  explicit BlobSlot(const std::string& hex) : Blob(new TBlob(false)) {
    const std::vector<uint8_t> b = FromHex(hex);
    // With empty hex text nothing is written, which gives the rows about empty blobs their source.
    if (!b.empty()) Blob->Write(0, static_cast<uint32_t>(b.size()), b.data());
    WritePtr(Slot, Blob);
  }
  ~BlobSlot() { Blob->Free(); }
};

// The registered converter of the pair on a harness source.
Run Conv(Src src, uint16_t d, int32_t destLen, bool ignore, int32_t destScale = 0,
         std::string format = std::string()) {
  // Everything is captured by value, since the returned callable runs long after the arguments of
  // Conv are gone.
  return [=] {
    // A fresh harness object for each call keeps one row's destination out of the next.
    ConvRun run;
    const TConvertStatus status =
        run.Convert(GetConvertRoutine(src.Type, d), src, d, destLen, destScale, ignore, format);
    return Outcome{status, run.Dest()};
  };
}

// A date-time in the converters' millisecond form.
double MSecsOf(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  // Milliseconds are the day number times 86400000 plus the time of day. 2024-01-02 is day 738887,
  // and 10:20:30 adds 37230000.
  const TTimeStamp ts = DateTimeToTimeStamp(EncodeDate(y, m, d));
  return static_cast<double>(ts.Date) * 86400000.0 + ((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms;
}
// The day number alone, as date values hold it: 738887 for 2024-01-02.
int32_t DayOf(int y, int m, int d) { return DateTimeToTimeStamp(EncodeDate(y, m, d)).Date; }

// Builds the record from the bytes of the harness's own TS source, so a helper and the converter
// of its row start from identical data. The fraction f is in microseconds: 123456 shows as
// .123456.
TSQLTimeStamp Stamp(int y, int m, int d, int h, int n, int s, uint32_t f = 0) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, TS(y, m, d, h, n, s, f).Bytes.data(), sizeof ts);
  return ts;
}
// The zone is given as hour and minute, and the hour carries the sign for both: -5 and 30 mean
// -05:30.
TSQLTimeStampOffset StampOffset(int y, int m, int d, int h, int n, int s, uint32_t f, int zh, int zm) {
  TSQLTimeStampOffset ts;
  std::memcpy(&ts, TSO(y, m, d, h, n, s, f, zh, zm).Bytes.data(), sizeof ts);
  return ts;
}

// A run-time time stamp shown in the converters' millisecond form.
Outcome TimeStampOut(TConvertStatus status, const TTimeStamp& ts) {
  // 17 significant digits identify a double exactly, so equal texts mean equal values; the
  // expected values use the same format.
  return {status, Format("%.17g", static_cast<double>(ts.Date) * 86400000.0 + ts.Time)};
}

// The bytes stand in the order of the GUID's text, so the first group reads 00112233 and is not
// reversed.
const uint8_t GuidBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

using TD = TDataConverters;

// Narrowing rows: the helper and the converter of (S, D) on one value.
#define NARROW(Name, SType, S, DType, D, value, ignore, status, shown)                           \
  Row{#Name, [] { return Fixed<DType>(D, [](DType& v) { return TD::Name(value, v, ignore); }); }, \
      status, shown, Conv(Num(S, static_cast<SType>(value)), D, 0, ignore)}

// Builds the table. Rows that differ just in the ignore flag or the capacity show both sides of a
// rule: refused input leaves "=", ignored errors write a cut or substitute value, and the status
// names the problem either way.
std::vector<Row> Rows() {
  // The lambdas that use these two decimals capture them by value, because both locals are gone
  // when the rows run.
  const TBcd decimal = StrToBcd("-12.5");
  TBcd invalid;
  // A record of 0xFF bytes is no valid decimal. FmtBcdToText is expected to answer "0" for it
  // together with csInvalidNumericValue.
  std::memset(static_cast<void*>(&invalid), 0xFF, sizeof invalid);
  return {
      // --- Bytes and long values.
      {"CopyBytes", [] { return Buffer(dtBytes, [](uint8_t* d, int32_t& n) {
         // Both lengths are passed by reference, so the calls need variables for them and can't
         // take literals.
         int32_t sourceLen = 6;
         // Six bytes meet a capacity of four: with errors ignored the first four are kept, and the
         // status still tells of the cut.
         n = 4;
         return TD::CopyBytes("ABCDEF", sourceLen, d, n, true);
       }); }, csBinaryTruncated, "41 42 43 44", Conv(Bin(dtBytes, "414243444546"), dtBytes, 4, true)},
      {"CopyBytes refused", [] { return Buffer(dtBytes, [](uint8_t* d, int32_t& n) {
         // The same input without ignoring errors writes nothing at all, not even the four bytes
         // that would fit.
         int32_t sourceLen = 6;
         n = 4;
         return TD::CopyBytes("ABCDEF", sourceLen, d, n, false);
       }); }, csBinaryTruncated, "=", Conv(Bin(dtBytes, "414243444546"), dtBytes, 4, false)},
      {"CopyVarBytes", [] { return Buffer(dtVarBytes, [](uint8_t* d, int32_t& n) {
         // The buffer ends up with the length word 03 00 and then the three bytes; the shown value
         // leaves the length word out.
         int32_t sourceLen = 3;
         n = 10;
         return TD::CopyVarBytes("ABC", sourceLen, d, n, false);
       }); }, csSuccess, "41 42 43", Conv(Bin(dtBytes, "414243"), dtVarBytes, 10, false)},
      {"CopyBytesExact", [] { return Fixed<int32_t>(dtInt32, [](int32_t& v) {
         // The bytes are taken in memory order, so on a little-endian machine 01 02 03 04 reads as
         // 0x04030201, which is 67305985.
         int32_t sourceLen = 4, destLen = 4;
         return TD::CopyBytesExact("\x01\x02\x03\x04", 0, sourceLen, &v, 0, destLen, false);
       }); }, csSuccess, "67305985", Conv(Bin(dtBytes, "01020304"), dtInt32, 4, false)},
      {"CopyBytesExact short", [] { return Fixed<int32_t>(dtInt32, [](int32_t& v) {
         // Three bytes don't fill a four-byte value, and without ignoring errors the destination
         // stays as it was.
         int32_t sourceLen = 3, destLen = 4;
         return TD::CopyBytesExact("\x01\x02\x03", 0, sourceLen, &v, 0, destLen, false);
       }); }, csInvalidBinaryValue, "=", Conv(Bin(dtBytes, "010203"), dtInt32, 4, false)},
      {"CopyBytesExact short ignored", [] { return Fixed<int32_t>(dtInt32, [](int32_t& v) {
         // The three bytes are copied and the fourth keeps the 0xAA of the prefill: 0xAA030201 is
         // -1442643455. The expected value therefore depends on the fill byte used by Fixed and by
         // the harness.
         int32_t sourceLen = 3, destLen = 4;
         return TD::CopyBytesExact("\x01\x02\x03", 0, sourceLen, &v, 0, destLen, true);
       }); }, csInvalidBinaryValue, "-1442643455", Conv(Bin(dtBytes, "010203"), dtInt32, 4, true)},
      {"CopyVarBytesExact", [] { return Fixed<int16_t>(dtInt16, [](int16_t& v) {
         // The count comes from the length word 02 00, so sourceLen can be 0. The content 05 01
         // reads as 0x0105, which is 261.
         int32_t sourceLen = 0, destLen = 2;
         return TD::CopyVarBytesExact("\x02\x00\x05\x01", 0, sourceLen, &v, 0, destLen, false);
       }); }, csSuccess, "261", Conv(Bin(dtVarBytes, "02000501"), dtInt16, 2, false)},
      {"WriteBytesToBlob", [] { return Long(dtBlob, [](void* slot) {
         // A destLen of 0 means no limit for a long value, so all three bytes are stored.
         int32_t sourceLen = 3, destLen = 0;
         return TD::WriteBytesToBlob("\x01\x02\x03", sourceLen, slot, destLen, false);
       }); }, csSuccess, "01 02 03", Conv(Bin(dtBytes, "010203"), dtBlob, 0, false)},
      {"WriteBytesToBlob refused", [] { return Long(dtBlob, [](void* slot) {
         // Here 2 is a real limit, and three bytes are refused as a whole, leaving the blob empty.
         int32_t sourceLen = 3, destLen = 2;
         return TD::WriteBytesToBlob("\x01\x02\x03", sourceLen, slot, destLen, false);
       }); }, csBinaryTruncated, "=", Conv(Bin(dtBytes, "010203"), dtBlob, 2, false)},
      // A cut of 8-bit text ends on a whole UTF-8 character.
      {"CopyAnsiTextToBlob cut", [] { return Long(dtMemo, [](void* slot) {
         // A sourceLen of 0 has the text measured by its NUL. Three bytes would be G, r and the
         // first half of a two-byte character, so the cut falls back to two.
         int32_t sourceLen = 0, destLen = 3;
         // The literal is split before the final e because "\x9Fe" would be read as one hex
         // escape.
         return TD::CopyAnsiTextToBlob("Gr\xC3\xBC\xC3\x9F" "e", 0, sourceLen, slot, 0, destLen, true);
       }); }, csStringTruncated, "A'Gr'", Conv(S("Grüße"), dtMemo, 3, true)},
      {"CopyAnsiTextToBlob", [] { return Long(dtMemo, [](void* slot) {
         // Without a limit the whole text goes in, two-byte characters included.
         int32_t sourceLen = 0, destLen = 0;
         return TD::CopyAnsiTextToBlob("Grüße", 0, sourceLen, slot, 0, destLen, false);
       }); }, csSuccess, "A'Grüße'", Conv(S("Grüße"), dtMemo, 0, false)},
      {"CopyWideTextToBlob", [] { return Long(dtWideMemo, [](void* slot) {
         // The same text from UTF-16 goes to a Unicode blob, so the content is stored as 16-bit
         // units.
         int32_t sourceLen = 0, destLen = 0;
         return TD::CopyWideTextToBlob(u"Grüße", 0, sourceLen, slot, 0, destLen, false);
       }); }, csSuccess, "W'Grüße'", Conv(W("Grüße"), dtWideMemo, 0, false)},
      {"BlobToFixedBytes", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) {
         // With the first and last byte set, the result is 2^56 + 1 on a little-endian machine, so
         // a lost or swapped byte at either end would show.
         BlobSlot b("0100000000000001");
         return TD::BlobToFixedBytes(b.Slot, &v, 8, false);
       }); }, csSuccess, "72057594037927937", Conv(Blob("0100000000000001"), dtInt64, 0, false)},
      {"BlobToFixedBytes empty", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) {
         // An empty blob is a special case: it gives 0 and csSuccess, although its size doesn't
         // match the eight bytes asked for.
         BlobSlot b("");
         return TD::BlobToFixedBytes(b.Slot, &v, 8, false);
       }); }, csSuccess, "0", Conv(Blob(""), dtInt64, 0, false)},
      {"BlobToFixedBytes size", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) {
         // Any content of the wrong size is an error, as these two bytes for an eight-byte value
         // show.
         BlobSlot b("0102");
         return TD::BlobToFixedBytes(b.Slot, &v, 8, false);
       }); }, csInvalidBlobValue, "=", Conv(Blob("0102"), dtInt64, 0, false)},
      {"BlobToBytes", [] { return Buffer(dtBytes, [](uint8_t* d, int32_t& n) {
         // Offset 1 skips the byte 01, the capacity of 3 takes 02 03 04, and the 05 left over is
         // what makes the status csBinaryTruncated.
         BlobSlot b("0102030405");
         int32_t sourceLen = 0;
         n = 3;
         return TD::BlobToBytes(b.Slot, 1, sourceLen, d, 0, n, true);
       }); }, csBinaryTruncated, "02 03 04", Conv(WithOffset(Blob("0102030405"), 1), dtBytes, 3, true)},
      {"BlobToVarBytes", [] { return Buffer(dtVarBytes, [](uint8_t* d, int32_t& n) {
         BlobSlot b("0102030405");
         // With sourceLen 0 the reader takes everything from the offset to the end of the blob,
         // here the last three bytes.
         int32_t sourceLen = 0;
         n = 10;
         return TD::BlobToVarBytes(b.Slot, 2, sourceLen, d, 0, n, false);
       }); }, csSuccess, "03 04 05", Conv(WithOffset(Blob("0102030405"), 2), dtVarBytes, 10, false)},
      {"BlobToExtBytes", [] { return Heap(dtExtBytes, [](TStringHeap* h, void* slot, int32_t& n) {
         // The helper allocates the block from h and stores its address in the slot. The capacity
         // of 10 is only an upper limit for the five bytes.
         BlobSlot b("0102030405");
         int32_t sourceLen = 0;
         n = 10;
         return TD::BlobToExtBytes(h, b.Slot, 0, sourceLen, slot, 0, n, false);
       }); }, csSuccess, "01 02 03 04 05", Conv(Blob("0102030405"), dtExtBytes, 10, false)},
      {"BlobToExtVarBytes", [] { return Heap(dtExtVarBytes, [](TStringHeap* h, void* slot, int32_t& n) {
         BlobSlot b("0102030405");
         int32_t sourceLen = 0;
         // The limit holds for heap destinations too: two of the five bytes are kept because
         // errors are ignored.
         n = 2;
         return TD::BlobToExtVarBytes(h, b.Slot, 0, sourceLen, slot, 0, n, true);
       }); }, csBinaryTruncated, "01 02", Conv(Blob("0102030405"), dtExtVarBytes, 2, true)},
      {"BytesToAnsiString", [] { return TextOut(TD::BytesToAnsiString("AB\0\0", 4)); }, csSuccess, "'AB'",
       Conv(Bin(dtBytes, "41420000"), dtString, 20, false)},
      // An odd count whose last byte is not 0 keeps it as a character.
      {"BytesToWideString", [] { return WideOut(TD::BytesToWideString("A\0B", 3)); }, csSuccess, "'AB'",
       Conv(Bin(dtBytes, "410042"), dtWideString, 20, false)},
      {"BytesToWideString trailing", [] { return WideOut(TD::BytesToWideString("A\0\0\0", 4)); }, csSuccess,
       "'A'", Conv(Bin(dtBytes, "41000000"), dtWideString, 20, false)},
      {"VarBytesToAnsiString", [] { return TextOut(TD::VarBytesToAnsiString("\x03\0ABC")); }, csSuccess,
       "'ABC'", Conv(Bin(dtVarBytes, "0300414243"), dtString, 20, false)},
      {"VarBytesToWideString", [] { return WideOut(TD::VarBytesToWideString("\x03\0A\0B")); }, csSuccess,
       "'AB'", Conv(Bin(dtVarBytes, "0300410042"), dtWideString, 20, false)},
      {"AnsiStringFromBuffer", [] { return TextOut(TD::AnsiStringFromBuffer("abcdef", 3)); }, csSuccess, "'abc'"},
      {"AnsiStringFromBuffer address", [] {
         // Passing &p hands over the address of a pointer, which the helper follows to the text.
         // The null pointer and the count of -1 both add nothing, so 'ab' remains.
         const char* p = "abcdef";
         return TextOut(TD::AnsiStringFromBuffer(&p, 2) + TD::AnsiStringFromBuffer(static_cast<const char*>(nullptr), 5) +
                        TD::AnsiStringFromBuffer("x", -1));
       }, csSuccess, "'ab'"},
      {"WideStringFromBuffer", [] {
         // The wide helper makes the same distinction: two characters come from the buffer itself
         // and three through the pointer, giving ab and wxy.
         const char16_t* p = u"wxyz";
         return WideOut(TD::WideStringFromBuffer(u"abc", 2) + TD::WideStringFromBuffer(&p, 3));
       }, csSuccess, "'abwxy'"},
      {"Copy1Byte 2 4", [] {
         // The nines after the copied bytes show that each routine writes exactly its own width.
         uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
         TConvertInfo info;
         info.Source = src;
         info.Dest = dst;
         TD::Copy1Byte(info);
         std::string shown = ToHex(dst, 4);
         // Refilled so that the two-byte copy can't pass on what the first one left; the four-byte
         // copy overwrites the whole array and needs no refill.
         std::memset(dst, 9, 4);
         TD::Copy2Bytes(info);
         shown += " | " + ToHex(dst, 4);
         TD::Copy4Bytes(info);
         return Outcome{csSuccess, shown + " | " + ToHex(dst, 4)};
       }, csSuccess, "01 09 09 09 | 01 02 09 09 | 01 02 03 04"},

      // --- Number text.
      {"CheckNumericTextFit", [] {
         // For 123.45 a capacity of 6 holds everything, 4 loses only digits of the fraction, and 2
         // can't even hold the integer part, which is an overflow.
         return TextOut(Format("%d %d %d %d", TD::CheckNumericTextFit("123.45", 6), TD::CheckNumericTextFit("123.45", 4),
                               TD::CheckNumericTextFit("123.45", 2), TD::CheckNumericTextFit("12345", 3)));
       }, csSuccess, Format("'%d %d %d %d'", csSuccess, csFractionTruncated, csValueOverflow, csValueOverflow)},
      {"CheckNumericTextPrecision", [] {
         // The arguments after the text are precision and scale. Neither the sign nor a lone 0
         // before the point counts as a digit, so -0.125 fits 3,3. For 12.5 with 3,2 only one
         // integer digit is left, hence the overflow, while 1.255 with 4,2 merely has a fraction
         // digit too many.
         return TextOut(Format("%d %d %d %d %d %d", TD::CheckNumericTextPrecision("-0.125", 3, 3),
                               TD::CheckNumericTextPrecision("0.125", 3, 3), TD::CheckNumericTextPrecision("12.5", 3, 2),
                               TD::CheckNumericTextPrecision("1.255", 4, 2), TD::CheckNumericTextPrecision("125", 2, 0),
                               TD::CheckNumericTextPrecision("12.5", 4, 1)));
       }, csSuccess, Format("'%d %d %d %d %d %d'", csSuccess, csSuccess, csValueOverflow, csFractionTruncated,
                            csValueOverflow, csSuccess)},
      {"PadNumericTextScale", [] {
         // Zeros are added up to the scale: 1.5 becomes 1.500 within 10 characters. 7 becomes
         // 7.00, one character over its limit of 3, and is reported as csFractionTruncated though
         // the padded text is kept.
         std::string a = "1.5", b = "7";
         const TConvertStatus sa = TD::PadNumericTextScale(a, 3, 10);
         const TConvertStatus sb = TD::PadNumericTextScale(b, 2, 3);
         return TextOut(Format("%s %d %s %d", a.c_str(), sa, b.c_str(), sb));
       }, csSuccess, Format("'1.500 %d 7.00 %d'", csSuccess, csFractionTruncated)},
      {"Int8ToText", [] { return TextOut(TD::Int8ToText(-128)); }, csSuccess, "'-128'", Conv(I(dtInt8, -128), dtString, 20, false)},
      {"UInt8ToText", [] { return TextOut(TD::UInt8ToText(255)); }, csSuccess, "'255'", Conv(I(dtUInt8, 255), dtString, 20, false)},
      {"Int16ToText", [] { return TextOut(TD::Int16ToText(-32768)); }, csSuccess, "'-32768'",
       Conv(I(dtInt16, -32768), dtString, 20, false)},
      {"UInt16ToText", [] { return TextOut(TD::UInt16ToText(65535)); }, csSuccess, "'65535'",
       Conv(I(dtUInt16, 65535), dtString, 20, false)},
      {"Int32ToText", [] { return TextOut(TD::Int32ToText(INT32_MIN)); }, csSuccess, "'-2147483648'",
       Conv(I(dtInt32, INT32_MIN), dtString, 20, false)},
      {"UInt32ToText", [] { return TextOut(TD::UInt32ToText(UINT32_MAX)); }, csSuccess, "'4294967295'",
       Conv(I(dtUInt32, UINT32_MAX), dtString, 20, false)},
      {"Int64ToText", [] { return TextOut(TD::Int64ToText(INT64_MIN)); }, csSuccess, "'-9223372036854775808'",
       Conv(I(dtInt64, INT64_MIN), dtString, 30, false)},
      {"UInt64ToText", [] { return TextOut(TD::UInt64ToText(UINT64_MAX)); }, csSuccess, "'18446744073709551615'",
       Conv(U64(UINT64_MAX), dtString, 30, false)},
      {"SingleToText", [] { std::string t; return TextOut(TD::SingleToText(1.5f, t, 3), t); }, csSuccess, "'1.5'",
       Conv(Sgl(1.5f), dtString, 3, false)},
      {"SingleToText fit", [] { std::string t; return Outcome{TD::SingleToText(3.14159f, t, 3), t}; },
       csFractionTruncated, "3.14159", Conv(Sgl(3.14159f), dtString, 3, false)},
      {"SingleToText precision", [] { std::string t; return TextOut(TD::SingleToText(1.255f, t, 4, 2), t); },
       csFractionTruncated, "'1.255'"},
      {"FloatToText", [] { std::string t; return Outcome{TD::FloatToText(123.456, t, 2), t}; }, csValueOverflow,
       "123.456", Conv(F(123.456), dtString, 2, false)},
      {"FloatToText precision", [] { std::string t; return TextOut(TD::FloatToText(123.456, t, 6, 3), t); },
       csSuccess, "'123.456'"},
      {"ExtendedToText", [] { std::string t; return TextOut(TD::ExtendedToText(2.5L, t, 5), t); }, csSuccess,
       "'2.5'", Conv(Ext(2.5L), dtString, 5, false)},
      {"ExtendedToText precision", [] { std::string t; return TextOut(TD::ExtendedToText(-2.5L, t, 2, 1), t); },
       csSuccess, "'-2.5'"},
      {"BcdToTextChecked", [] { std::string t; return TextOut(TD::BcdToTextChecked(12345, t, 6), t); }, csSuccess,
       "'1.2345'", Conv(Bcd(12345), dtString, 6, false)},
      {"BcdToTextChecked fit", [] { std::string t; return Outcome{TD::BcdToTextChecked(12345, t, 3), t}; },
       csFractionTruncated, "1.2345", Conv(Bcd(12345), dtString, 3, false)},
      {"BcdToTextChecked precision", [] { std::string t; return TextOut(TD::BcdToTextChecked(12345, t, 4, 2), t); },
       csFractionTruncated, "'1.2345'"},
      {"FmtBcdToText", [decimal] { std::string t; return TextOut(TD::FmtBcdToText(decimal, t, 10), t); }, csSuccess,
       "'-12.5'", Conv(FBcd("-12.5"), dtString, 10, false)},
      {"FmtBcdToText precision", [decimal] { std::string t; return TextOut(TD::FmtBcdToText(decimal, t, 3, 1), t); },
       csSuccess, "'-12.5'"},
      {"FmtBcdToText invalid", [invalid] { std::string t; return TextOut(TD::FmtBcdToText(invalid, t, 10), t); },
       csInvalidNumericValue, "'0'"},
      {"BooleanToText", [] { return TextOut(TD::BooleanToText(-1) + TD::BooleanToText(0)); }, csSuccess, "'TrueFalse'"},
      {"BooleanToText converter", [] { return TextOut(TD::BooleanToText(1)); }, csSuccess, "'True'",
       Conv(Bool(1), dtString, 10, false)},

      // --- Date text.
      {"DateToText", [] { std::string t; return TextOut(TD::DateToText(DayOf(2024, 1, 2), "yyyy-mm-dd", t), t); },
       csSuccess, "'2024-01-02'", Conv(Date(DayOf(2024, 1, 2)), dtString, 30, false, 0, "yyyy-mm-dd")},
      {"DateToText invalid", [] { std::string t = "x"; return TextOut(TD::DateToText(0, "", t), t); },
       csInvalidDateTimeValue, "''"},
      {"TimeToText", [] { std::string t; return TextOut(TD::TimeToText(3723000, "hh:nn", t), t); }, csSuccess,
       "'01:02'", Conv(Time(3723000), dtString, 30, false, 0, "hh:nn")},
      {"TimeToText default", [] { std::string t; return TextOut(TD::TimeToText(3723000, "", t), t); }, csSuccess,
       "'" + TimeToStr(EncodeTime(1, 2, 3, 0)) + "'", Conv(Time(3723000), dtString, 30, false)},
      {"TimeToText invalid", [] { std::string t; return TextOut(TD::TimeToText(-1, "", t), t); },
       csInvalidDateTimeValue, "''", Conv(Time(-1), dtString, 30, false)},
      {"DateTimeToText", [] {
         std::string t;
         // The text is an output parameter while the call's result is the status. TextOut takes t
         // by reference, so it sees the text after the call has filled it.
         return TextOut(TD::DateTimeToText(MSecsOf(2024, 1, 2, 10, 20, 30), "yyyy-mm-dd hh:nn:ss", t), t);
       }, csSuccess, "'2024-01-02 10:20:30'",
       Conv(DT(MSecsOf(2024, 1, 2, 10, 20, 30)), dtString, 30, false, 0, "yyyy-mm-dd hh:nn:ss")},
      {"SQLTimeStampOffsetToText", [] {
         // The format covers date and time only. The helper adds three fraction digits for scale
         // 3, turning 120000 microseconds into .120, and then the zone.
         return TextOut(TD::SQLTimeStampOffsetToText(StampOffset(2024, 1, 2, 3, 4, 5, 120000, -5, 30), 3,
                                                     "yyyy-mm-dd hh:nn:ss"));
       }, csSuccess, "'2024-01-02 03:04:05.120 -05:30'",
       Conv(WithScale(TSO(2024, 1, 2, 3, 4, 5, 120000, -5, 30), 3), dtString, 60, false, 0, "yyyy-mm-dd hh:nn:ss")},

      // --- Values from text.
      {"ParseInt64Text", [] {
         // The array's initializers run from left to right before anything is formatted, so all
         // five outputs are set by then, even on failure. -1.9 is cut towards zero to -1, whereas
         // 1e30 and abc both give 0 and differ only in status.
         int64_t a, b, c, d, e;
         const int s[] = {TD::ParseInt64Text(" 42 ", a), TD::ParseInt64Text("-1.9", b), TD::ParseInt64Text("1e30", c),
                          TD::ParseInt64Text("abc", d), TD::ParseInt64Text("9223372036854775807", e)};
         return TextOut(Format("%d:%d %d:%d %d:%d %d:%d %d:%d", a, s[0], b, s[1], c, s[2], d, s[3], e, s[4]));
       }, csSuccess, Format("'42:%d -1:%d 0:%d 0:%d 9223372036854775807:%d'", csSuccess, csFractionTruncated,
                            csValueOutOfRange, csInvalidIntegerValue, csSuccess)},
      {"ParseInt64Text converter", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::ParseInt64Text("1.9", v); }); },
       csFractionTruncated, "1", Conv(S("1.9"), dtInt64, 0, true)},
      {"ParseUInt64Text", [] {
         // The largest 64-bit value is accepted, and a negative number is out of range and gives 0
         // instead of wrapping around.
         uint64_t a, b;
         const int s[] = {TD::ParseUInt64Text("18446744073709551615", a), TD::ParseUInt64Text("-1", b)};
         return TextOut(Format("%u:%d %u:%d", a, s[0], b, s[1]));
       }, csSuccess, Format("'18446744073709551615:%d 0:%d'", csSuccess, csValueOutOfRange)},
      {"TextToInt8", [] { return Fixed<int8_t>(dtInt8, [](int8_t& v) { return TD::TextToInt8("300", v, true); }); },
       csValueOutOfRange, "127", Conv(S("300"), dtInt8, 0, true)},
      {"TextToUInt8", [] { return Fixed<uint8_t>(dtUInt8, [](uint8_t& v) { return TD::TextToUInt8("-1", v, false); }); },
       csValueOutOfRange, "=", Conv(S("-1"), dtUInt8, 0, false)},
      {"TextToInt16", [] { return Fixed<int16_t>(dtInt16, [](int16_t& v) { return TD::TextToInt16("12.7", v, true); }); },
       csFractionTruncated, "12", Conv(S("12.7"), dtInt16, 0, true)},
      {"TextToUInt16", [] { return Fixed<uint16_t>(dtUInt16, [](uint16_t& v) { return TD::TextToUInt16(" 65535", v, false); }); },
       csSuccess, "65535", Conv(S(" 65535"), dtUInt16, 0, false)},
      {"TextToInt32", [] { return Fixed<int32_t>(dtInt32, [](int32_t& v) { return TD::TextToInt32("x", v, true); }); },
       csInvalidIntegerValue, "0", Conv(S("x"), dtInt32, 0, true)},
      {"TextToUInt32", [] { return Fixed<uint32_t>(dtUInt32, [](uint32_t& v) { return TD::TextToUInt32("4294967296", v, true); }); },
       csValueOutOfRange, "4294967295", Conv(S("4294967296"), dtUInt32, 0, true)},
      {"TextToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::TextToInt64("  -5 ", v, false); }); },
       csSuccess, "-5", Conv(S("  -5 "), dtInt64, 0, false)},
      {"TextToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) { return TD::TextToUInt64("1.5", v, false); }); },
       csFractionTruncated, "=", Conv(S("1.5"), dtUInt64, 0, false)},
      {"TextToSingle", [] { return Fixed<float>(dtSingle, [](float& v) { return TD::TextToSingle("1e39", v, true); }); },
       csValueOutOfRange, "3.4E38", Conv(S("1e39"), dtSingle, 0, true)},
      {"TextToFloat", [] { return Fixed<double>(dtFloat, [](double& v) { return TD::TextToFloat(" 2.5 ", v, false); }); },
       csSuccess, "2.5", Conv(S(" 2.5 "), dtFloat, 0, false)},
      {"TextToExtended", [] { return Fixed<long double>(dtExtended, [](long double& v) { return TD::TextToExtended("x", v, true); }); },
       csInvalidNumericValue, "0", Conv(S("x"), dtExtended, 0, true)},
      {"TextToBcd", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::TextToBcd("1.23456", v, 0, 0, true); }); },
       csFractionTruncated, "12345", Conv(S("1.23456"), dtBCD, 0, true)},
      {"TextToBcd scale", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::TextToBcd("-1.25", v, 0, 1, false); }); },
       csInvalidValueScale, "=", Conv(S("-1.25"), dtBCD, 0, false, 1)},
      {"TextToBcd range", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::TextToBcd("1e20", v, 0, 0, false); }); },
       csValueOutOfRange, "=", Conv(S("1e20"), dtBCD, 0, false)},
      {"TextToFmtBcd", [] { return Fixed<TBcd>(dtFMTBCD, [](TBcd& v) { return TD::TextToFmtBcd("123.456", v, 5, 2, true); }); },
       csInvalidValueScale, "123.45/5,2", Conv(S("123.456"), dtFMTBCD, 5, true, 2)},
      {"TextToFmtBcd none", [] { return Fixed<TBcd>(dtFMTBCD, [](TBcd& v) { return TD::TextToFmtBcd("abc", v, 0, 0, true); }); },
       csInvalidNumericValue, "0.00/8,2", Conv(S("abc"), dtFMTBCD, 0, true)},
      {"TextToBoolean", [] { return Fixed<int16_t>(dtBoolean, [](int16_t& v) { return TD::TextToBoolean(" true ", v, false); }); },
       csSuccess, "-1", Conv(S(" true "), dtBoolean, 0, false)},
      {"TextToBoolean invalid", [] { return Fixed<int16_t>(dtBoolean, [](int16_t& v) { return TD::TextToBoolean("maybe", v, true); }); },
       csInvalidBooleanValue, "0", Conv(S("maybe"), dtBoolean, 0, true)},
      {"TextToDateTime", [] { return Fixed<double>(dtDateTime, [](double& v) {
         // The format given is used for reading the text, and the converter receives the same one
         // through its last argument.
         return TD::TextToDateTime("2024-01-02 10:20:30", "yyyy-mm-dd hh:nn:ss", v, false);
       }); }, csSuccess, Format("%.17g", MSecsOf(2024, 1, 2, 10, 20, 30)),
       Conv(S("2024-01-02 10:20:30"), dtDateTime, 0, false, 0, "yyyy-mm-dd hh:nn:ss")},
      {"TextToDateTime invalid", [] { return Fixed<double>(dtDateTime, [](double& v) {
         // With errors ignored, unreadable text is replaced by 1899-12-30, day 693594, in
         // milliseconds.
         return TD::TextToDateTime("nope", "", v, true);
       }); }, csInvalidDateTimeValue, Format("%.17g", MSecsOf(1899, 12, 30)), Conv(S("nope"), dtDateTime, 0, true)},
      // Time stamps parse with the format (a UTF-16 source reads them so too).
      {"TextToSQLTimeStamp", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // The format has no part for the fraction, yet the .5 at the end is read and becomes
         // 500000 microseconds.
         return TD::TextToSQLTimeStamp("2024-01-02 10:20:30.5", "yyyy-mm-dd hh:nn:ss", v, false);
       }); }, csSuccess, "2024-01-02 10:20:30.500000",
       Conv(W("2024-01-02 10:20:30.5"), dtSQLTimeStamp, 0, false, 0, "yyyy-mm-dd hh:nn:ss")},
      {"TextToSQLTimeStamp invalid", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // The substitute is the same day as for date-times, here as a record with a time of 0.
         return TD::TextToSQLTimeStamp("nope", "", v, true);
       }); }, csInvalidDateTimeValue, "1899-12-30 00:00:00.000000", Conv(W("nope"), dtSQLTimeStamp, 0, true)},
      {"TextToSQLTimeStampOffset", [] { return Fixed<TSQLTimeStampOffset>(dtSQLTimeStampOffset, [](TSQLTimeStampOffset& v) {
         // The text names no zone, and the expected zone is 0:0.
         return TD::TextToSQLTimeStampOffset("2024-01-02 10:20:30", "yyyy-mm-dd hh:nn:ss", v, false);
       }); }, csSuccess, "2024-01-02 10:20:30.000000 0:0",
       Conv(W("2024-01-02 10:20:30"), dtSQLTimeStampOffset, 0, false, 0, "yyyy-mm-dd hh:nn:ss")},
      {"BytesToGuidText", [] { return Buffer(dtString, [](uint8_t* d, int32_t& n) {
         // Exactly 16 bytes are needed. The capacity of 38 counts the characters without the NUL,
         // for which Buffer has room to spare.
         int32_t sourceLen = 16;
         n = 38;
         return TD::BytesToGuidText(GuidBytes, sourceLen, reinterpret_cast<char*>(d), n, false);
       }); }, csSuccess, "'{00112233-4455-6677-8899-AABBCCDDEEFF}'",
       Conv(Bin(dtBytes, "00112233445566778899AABBCCDDEEFF"), dtGuid, 38, false)},
      {"BytesToGuidText length", [] { return Buffer(dtString, [](uint8_t* d, int32_t& n) {
         // One byte less than a GUID is refused before anything is written.
         int32_t sourceLen = 15;
         n = 38;
         return TD::BytesToGuidText(GuidBytes, sourceLen, reinterpret_cast<char*>(d), n, false);
       }); }, csInvalidGUIDValue, "=", Conv(Bin(dtBytes, "00112233445566778899AABBCCDDEE"), dtGuid, 38, false)},
      // The helper reports the substitute; the converter of the pair answers
      // csSuccess for it (its own rule).
      {"BytesToGuidText length ignored", [] { return Buffer(dtString, [](uint8_t* d, int32_t& n) {
         int32_t sourceLen = 15;
         n = 38;
         return TD::BytesToGuidText(GuidBytes, sourceLen, reinterpret_cast<char*>(d), n, true);
       }); }, csInvalidGUIDValue, "'{00000000-0000-0000-0000-000000000000}'"},

      // --- Narrowings.
      NARROW(Int32ToInt8, int32_t, dtInt32, int8_t, dtInt8, -200, true, csValueOutOfRange, "-128"),
      NARROW(Int32ToUInt8, int32_t, dtInt32, uint8_t, dtUInt8, 255, false, csSuccess, "255"),
      NARROW(Int32ToInt16, int32_t, dtInt32, int16_t, dtInt16, 40000, true, csValueOutOfRange, "32767"),
      NARROW(Int32ToUInt16, int32_t, dtInt32, uint16_t, dtUInt16, -1, true, csValueOutOfRange, "0"),
      NARROW(Int32ToUInt32, int32_t, dtInt32, uint32_t, dtUInt32, -1, false, csValueOutOfRange, "="),
      NARROW(Int32ToUInt64, int32_t, dtInt32, uint64_t, dtUInt64, -5, true, csValueOutOfRange, "0"),
      NARROW(Int64ToInt8, int64_t, dtInt64, int8_t, dtInt8, 127, false, csSuccess, "127"),
      NARROW(Int64ToUInt8, int64_t, dtInt64, uint8_t, dtUInt8, 256, true, csValueOutOfRange, "255"),
      NARROW(Int64ToInt16, int64_t, dtInt64, int16_t, dtInt16, -40000, true, csValueOutOfRange, "-32768"),
      NARROW(Int64ToUInt16, int64_t, dtInt64, uint16_t, dtUInt16, 70000, false, csValueOutOfRange, "="),
      NARROW(Int64ToInt32, int64_t, dtInt64, int32_t, dtInt32, INT64_MIN, true, csValueOutOfRange, "-2147483648"),
      NARROW(Int64ToUInt32, int64_t, dtInt64, uint32_t, dtUInt32, 4294967295LL, false, csSuccess, "4294967295"),
      NARROW(Int64ToUInt64, int64_t, dtInt64, uint64_t, dtUInt64, -1, true, csValueOutOfRange, "0"),
      NARROW(UInt64ToInt8, uint64_t, dtUInt64, int8_t, dtInt8, UINT64_MAX, true, csValueOutOfRange, "127"),
      NARROW(UInt64ToUInt8, uint64_t, dtUInt64, uint8_t, dtUInt8, 7, false, csSuccess, "7"),
      NARROW(UInt64ToInt16, uint64_t, dtUInt64, int16_t, dtInt16, 1u << 20, true, csValueOutOfRange, "32767"),
      NARROW(UInt64ToUInt16, uint64_t, dtUInt64, uint16_t, dtUInt16, 65536, false, csValueOutOfRange, "="),
      NARROW(UInt64ToInt32, uint64_t, dtUInt64, int32_t, dtInt32, 1ull << 40, true, csValueOutOfRange, "2147483647"),
      NARROW(UInt64ToUInt32, uint64_t, dtUInt64, uint32_t, dtUInt32, 1ull << 40, true, csValueOutOfRange, "4294967295"),
      NARROW(UInt64ToInt64, uint64_t, dtUInt64, int64_t, dtInt64, UINT64_MAX, true, csValueOutOfRange,
             "9223372036854775807"),

      // --- Floats and decimals to 64-bit integers (always written).
      {"SingleToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::SingleToInt64(1.5f, v); }); },
       csFractionTruncated, "1", Conv(Sgl(1.5f), dtInt64, 0, true)},
      {"SingleToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) { return TD::SingleToUInt64(-1.0f, v); }); },
       csValueOutOfRange, "0", Conv(Sgl(-1.0f), dtUInt64, 0, true)},
      {"FloatToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::FloatToInt64(1e19, v); }); },
       csValueOutOfRange, "0", Conv(F(1e19), dtInt64, 0, true)},
      {"FloatToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) { return TD::FloatToUInt64(1e19, v); }); },
       csSuccess, "10000000000000000000", Conv(F(1e19), dtUInt64, 0, false)},
      {"ExtendedToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::ExtendedToInt64(-2.5L, v); }); },
       csFractionTruncated, "-2", Conv(Ext(-2.5L), dtInt64, 0, true)},
      {"ExtendedToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) {
         // 2^64 - 1 needs a 64-bit mantissa. As a double it would round up to 2^64, one past the
         // range, so the suffix L matters.
         return TD::ExtendedToUInt64(18446744073709551615.0L, v);
       }); }, csSuccess, "18446744073709551615", Conv(Ext(18446744073709551615.0L), dtUInt64, 0, false)},
      {"BcdToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::BcdToInt64(-12345, v); }); },
       csFractionTruncated, "-1", Conv(Bcd(-12345), dtInt64, 0, true)},
      {"BcdToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) { return TD::BcdToUInt64(-10000, v); }); },
       csValueOutOfRange, "0", Conv(Bcd(-10000), dtUInt64, 0, true)},
      {"FmtBcdToInt64", [] { return Fixed<int64_t>(dtInt64, [](int64_t& v) { return TD::FmtBcdToInt64(StrToBcd("123.9"), v); }); },
       csFractionTruncated, "123", Conv(FBcd("123.9"), dtInt64, 0, true)},
      {"FmtBcdToUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) { return TD::FmtBcdToUInt64(StrToBcd("-1"), v); }); },
       csValueOutOfRange, "0", Conv(FBcd("-1"), dtUInt64, 0, true)},
      {"FloatToBcd", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::FloatToBcd(1.23456L, v, 0, 0, true); }); },
       csFractionTruncated, "12345", Conv(Ext(1.23456L), dtBCD, 0, true)},
      {"FloatToBcd range", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::FloatToBcd(1e15L, v, 0, 0, false); }); },
       csValueOutOfRange, "=", Conv(Ext(1e15L), dtBCD, 0, false)},
      {"CurrencyToBcd", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) { return TD::CurrencyToBcd(1.23450000001L, v, 0, 0, false); }); },
       csSuccess, "12345", Conv(Cur(1.23450000001), dtBCD, 0, false)},
      {"CheckBcdScale", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) {
         // The helper works in place, so the value is set first. A dtBCD value counts
         // ten-thousandths: 12345 is 1.2345, and scale 2 leaves 1.23, stored as 12300.
         v = 12345;
         return TD::CheckBcdScale(v, 0, 2, true);
       }); }, csInvalidValueScale, "12300", Conv(Bcd(12345), dtBCD, 0, true, 2)},
      {"CheckBcdScale fits", [] { return Fixed<int64_t>(dtBCD, [](int64_t& v) {
         // 12300 is 1.2300 and has no digits beyond scale 2, so it passes unchanged even without
         // ignoring errors.
         v = 12300;
         return TD::CheckBcdScale(v, 0, 2, false);
       }); }, csSuccess, "12300", Conv(Bcd(12300), dtBCD, 0, false, 2)},
      {"CheckBcdScaleUInt64", [] { return Fixed<uint64_t>(dtUInt64, [](uint64_t& v) {
         // Two calls in one row: the first must refuse 1.2345 at scale 0 and leave it alone, the
         // second must cut it to 1, stored as 10000. If the first goes wrong, csSuccess is
         // returned, which is not the expected status, so the row fails.
         v = 12345;
         const TConvertStatus kept = TD::CheckBcdScaleUInt64(v, 10, 0, false);
         return kept == csInvalidValueScale && v == 12345 ? TD::CheckBcdScaleUInt64(v, 10, 0, true) : csSuccess;
       }); }, csInvalidValueScale, "10000"},

      // --- Time stamps (fractions in microseconds; the tests run in UTC).
      {"TimeStampToSQLTimeStamp", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // 37230123 milliseconds are 10:20:30.123, and the record's fraction turns the 123 into
         // 123000 microseconds.
         return TD::TimeStampToSQLTimeStamp(TTimeStamp{37230123, DayOf(2024, 1, 2)}, v);
       }); }, csSuccess, "2024-01-02 10:20:30.123000",
       Conv(DT(MSecsOf(2024, 1, 2, 10, 20, 30, 123)), dtSQLTimeStamp, 0, false)},
      {"TimeStampToSQLTimeStamp invalid", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // Day 0 is no valid date, so the substitute is written and the status reports it.
         return TD::TimeStampToSQLTimeStamp(TTimeStamp{0, 0}, v);
       }); }, csInvalidDateTimeValue, "1899-12-30 00:00:00.000000"},
      {"TimeStampToSQLTimeStamp offset", [] { return Fixed<TSQLTimeStampOffset>(dtSQLTimeStampOffset, [](TSQLTimeStampOffset& v) {
         // The destination's type picks the overload that also fills a zone.
         return TD::TimeStampToSQLTimeStamp(TTimeStamp{1, DayOf(2024, 1, 2)}, v);
       }); }, csSuccess, "2024-01-02 00:00:00.001000 0:0",
       Conv(DT(MSecsOf(2024, 1, 2, 0, 0, 0, 1)), dtSQLTimeStampOffset, 0, false)},
      {"SQLTimeStampOffsetToLocal", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // A time at +02:30 is two and a half hours ahead of UTC, so 10:00 becomes 07:30; the 5
         // microseconds pass through.
         return TD::SQLTimeStampOffsetToLocal(StampOffset(2024, 1, 2, 10, 0, 0, 5, 2, 30), v);
       }); }, csSuccess, "2024-01-02 07:30:00.000005", Conv(TSO(2024, 1, 2, 10, 0, 0, 5, 2, 30), dtSQLTimeStamp, 0, false)},
      {"SQLTimeStampOffsetToLocal negative zone", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // The minutes follow the sign of the hour: -2 and 30 are 150 minutes behind UTC, so 10:00
         // becomes 12:30 and not 11:30.
         return TD::SQLTimeStampOffsetToLocal(StampOffset(2024, 1, 2, 10, 0, 0, 0, -2, 30), v);
       }); }, csSuccess, "2024-01-02 12:30:00.000000", Conv(TSO(2024, 1, 2, 10, 0, 0, 0, -2, 30), dtSQLTimeStamp, 0, false)},
      {"SQLTimeStampOffsetToLocal zone minute", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // A zone minute of 75 is invalid and counts as 0, but the zone hour still applies, which
         // gives 09:00 along with the error status.
         return TD::SQLTimeStampOffsetToLocal(StampOffset(2024, 1, 2, 10, 0, 0, 0, 1, 75), v);
       }); }, csInvalidSQLTimeStampValue, "2024-01-02 09:00:00.000000",
       Conv(TSO(2024, 1, 2, 10, 0, 0, 0, 1, 75), dtSQLTimeStamp, 0, true)},
      {"SQLTimeStampToTimeStamp", [] {
         TTimeStamp t;
         // A run-time time stamp has milliseconds only: 123456 microseconds become 123, and this
         // loss is not reported as an error.
         const TConvertStatus s = TD::SQLTimeStampToTimeStamp(Stamp(2024, 1, 2, 10, 20, 30, 123456), t);
         return TimeStampOut(s, t);
       }, csSuccess, Format("%.17g", MSecsOf(2024, 1, 2, 10, 20, 30, 123)),
       Conv(TS(2024, 1, 2, 10, 20, 30, 123456), dtDateTime, 0, false)},
      {"SQLTimeStampToTimeStamp invalid", [] {
         TTimeStamp t;
         // 2023 has no February 29, so the result is the substitute date and not March 1.
         const TConvertStatus s = TD::SQLTimeStampToTimeStamp(Stamp(2023, 2, 29, 0, 0, 0), t);
         return TimeStampOut(s, t);
       }, csInvalidSQLTimeStampValue, Format("%.17g", MSecsOf(1899, 12, 30)),
       Conv(TS(2023, 2, 29, 0, 0, 0), dtDateTime, 0, true)},
      {"SQLTimeStampToTimeStamp offset", [] {
         TTimeStamp t;
         // Removing the zone can change the day: 00:30 at +01:00 is 23:30 of the day before.
         const TConvertStatus s = TD::SQLTimeStampToTimeStamp(StampOffset(2024, 1, 2, 0, 30, 0, 0, 1, 0), t);
         return TimeStampOut(s, t);
       }, csSuccess, Format("%.17g", MSecsOf(2024, 1, 1, 23, 30, 0)),
       Conv(TSO(2024, 1, 2, 0, 30, 0, 0, 1, 0), dtDateTime, 0, false)},
      {"SQLTimeStampToDate", [] { return Fixed<int32_t>(dtDate, [](int32_t& v) {
         // The day is written although the time of 10:00 is lost; csDataTruncated reports the
         // loss.
         return TD::SQLTimeStampToDate(Stamp(2024, 1, 2, 10, 0, 0), v);
       }); }, csDataTruncated, std::to_string(DayOf(2024, 1, 2)), Conv(TS(2024, 1, 2, 10, 0, 0), dtDate, 0, true)},
      {"SQLTimeStampToTime", [] { return Fixed<int32_t>(dtTime, [](int32_t& v) {
         // 10 hours are 36000000 milliseconds, and this time it is the date that gets lost and
         // reported.
         return TD::SQLTimeStampToTime(Stamp(2024, 1, 2, 10, 0, 0), v);
       }); }, csDataTruncated, "36000000", Conv(TS(2024, 1, 2, 10, 0, 0), dtTime, 0, true)},
      {"SQLTimeStampToTime no date", [] { return Fixed<int32_t>(dtTime, [](int32_t& v) {
         // A date of all zeros counts as no date, so nothing is lost and the status is csSuccess.
         return TD::SQLTimeStampToTime(Stamp(0, 0, 0, 10, 0, 0), v);
       }); }, csSuccess, "36000000", Conv(TS(0, 0, 0, 10, 0, 0), dtTime, 0, false)},
      {"DateTimeMSecsToTimeStamp", [] {
         TTimeStamp a, b, c;
         // The three inputs fail differently. -5 gives 0/0. 1e17 lies past the last valid day, so
         // its day is replaced by 693594 while its remainder within a day, 35200000, is kept as
         // the time.
         const int s[] = {TD::DateTimeMSecsToTimeStamp(MSecsOf(2024, 1, 2, 0, 0, 1), a),
                          TD::DateTimeMSecsToTimeStamp(-5, b), TD::DateTimeMSecsToTimeStamp(1e17, c)};
         return TextOut(Format("%d/%d:%d %d/%d:%d %d/%d:%d", a.Date, a.Time, s[0], b.Date, b.Time, s[1], c.Date,
                               c.Time, s[2]));
       }, csSuccess, Format("'%d/1000:%d 0/0:%d 693594/%d:%d'", DayOf(2024, 1, 2), csSuccess, csInvalidDateTimeValue,
                            35200000, csInvalidDateTimeValue)},
      {"CopyValidSQLTimeStamp", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // An impossible date replaces the whole record, so the hour of 1 is gone from the
         // expected value.
         return TD::CopyValidSQLTimeStamp(Stamp(2023, 2, 29, 1, 0, 0), v);
       }); }, csInvalidSQLTimeStampValue, "1899-12-30 00:00:00.000000"},
      {"CopyValidSQLTimeStamp valid", [] { return Fixed<TSQLTimeStamp>(dtSQLTimeStamp, [](TSQLTimeStamp& v) {
         // February 29 exists in 2024, and the fraction is at its largest, one microsecond short
         // of a full second.
         return TD::CopyValidSQLTimeStamp(Stamp(2024, 2, 29, 1, 0, 0, 999999), v);
       }); }, csSuccess, "2024-02-29 01:00:00.999999"},
      {"CopyValidSQLTimeStamp offset", [] { return Fixed<TSQLTimeStampOffset>(dtSQLTimeStampOffset, [](TSQLTimeStampOffset& v) {
         // A bad zone minute is milder than a bad date: the minute becomes 0, while date, time and
         // zone hour stay.
         return TD::CopyValidSQLTimeStamp(StampOffset(2024, 1, 2, 1, 0, 0, 0, 3, 60), v);
       }); }, csInvalidSQLTimeStampValue, "2024-01-02 01:00:00.000000 3:0"},
      {"ValidateSQLTimeStampOffset", [] { return Fixed<TSQLTimeStampOffset>(dtSQLTimeStampOffset, [](TSQLTimeStampOffset& v) {
         // Checks in place, so the record is set up first. A negative minute is invalid even
         // beside a negative hour and is set to 0.
         v = StampOffset(2024, 1, 2, 1, 0, 0, 0, -3, -1);
         return TD::ValidateSQLTimeStampOffset(v);
       }); }, csInvalidSQLTimeStampValue, "2024-01-02 01:00:00.000000 -3:0"},
      {"ReplaceDecimalSeparator", [] {
         // The character passed is the separator the text should end up with: 1,5 becomes 1.5, and
         // in the second text the point turns into a comma. Without an argument 2,5 becomes 2.5,
         // and text without a separator is left alone.
         std::string a = "1,5", b = "1.000,5", c = "2,5", d = "none";
         TD::ReplaceDecimalSeparator(a, '.');
         TD::ReplaceDecimalSeparator(b, ',');
         TD::ReplaceDecimalSeparator(c);
         TD::ReplaceDecimalSeparator(d, '.');
         return TextOut(a + " " + b + " " + c + " " + d);
       }, csSuccess, "'1.5 1,000,5 2.5 none'"},
  };
}

// Runs each row's helper against the expected outcome and then, if there is one, the converter
// against the helper. Since the converter is measured by the helper's actual result, a wrong
// helper can make both checks of a row fail.
TEST(HelpersTable, EveryHelperAndItsConverter) {
  for (const Row& row : Rows()) {
    // All rows fail on the same few lines, so the name in the trace is what tells them apart.
    SCOPED_TRACE(row.Name);
    const Outcome got = row.Helper();
    EXPECT_EQ(got.Status, row.Status);
    EXPECT_EQ(got.Value, row.Value);
    if (!row.Converter) continue;
    const Outcome conv = row.Converter();
    EXPECT_EQ(conv.Status, got.Status) << "converter of the pair";
    // A failing converter leaves its destination alone; a helper that
    // answers text gives it whatever the status.
    if (conv.Value != "=" || got.Value == "=") {
      EXPECT_EQ(conv.Value, got.Value) << "converter of the pair";
    }
  }
}

}  // namespace
