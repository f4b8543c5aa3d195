// For every registered pair: a conversion that fails without
// IgnoreConvertErrors leaves the destination as it was, except in the cases
// the design lists, where a value is written all the same. With errors
// ignored every conversion completes (the sanitizer tree checks memory).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ConvertHarness.h"

using namespace th;

namespace {

std::vector<Src> Samples(uint16_t type) {
  const std::string long300(300, '7');
  switch (type) {
    case dtInt8: case dtUInt8: case dtInt16: case dtUInt16:
    case dtInt32: case dtUInt32: case dtInt64:
      return {I(type, -1), I(type, 1), I(type, type == dtInt64 ? INT64_MAX : 100000)};
    case dtUInt64: return {U64(UINT64_MAX), U64(1)};
    case dtSingle: return {Sgl(1.5f), Sgl(-1e30f), Sgl(3e38f)};
    case dtFloat: case dtCurrency: {
      Src a = F(1e300), b = F(1.23456), c = F(-1);
      a.Type = b.Type = c.Type = type;
      return {a, b, c};
    }
    case dtExtended: return {Ext(1.5L), Ext(-1e30L)};
    case dtBCD: return {Bcd(INT64_MAX), Bcd(15000), Bcd(-12345)};
    case dtFMTBCD: return {FBcd("99999999999999999999.12345"), FBcd("-3.5"), FBcd("12.5")};
    case dtBoolean: return {Bool(-1), Bool(0)};
    case dtDate: return {Date(0), Date(738946)};
    case dtTime: return {Time(-1), Time(45000000)};
    case dtDateTime: return {DT(-5), DT(738946.0 * 86400000.0 + 1)};
    case dtSQLTimeStamp: return {TS(2024, 2, 30, 10, 0, 0), TS(2024, 3, 1, 10, 0, 0, 123456)};
    case dtSQLTimeStampOffset:
      return {TSO(2024, 3, 1, 10, 0, 0, 0, 2, 75), TSO(2024, 3, 1, 10, 0, 0, 0, -5, 30)};
    case dtString: case dtExtString: case dtWideString: case dtExtWideString:
      return {Text(type, "abc"), Text(type, "12.5"), Text(type, long300), Text(type, ""),
              Text(type, "1-3-2024 10:00")};
    case dtMemo: return {Memo("abc"), Memo(long300), Memo("1-3-2024 10:00")};
    case dtWideMemo: return {WMemo("abc"), WMemo(long300)};
    case dtBlob: return {Blob("010203"), Blob("FFFFFFFFFFFFFFFF"), Blob(std::string(600, 'A'))};
    case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes: {
      std::vector<Src> v;
      for (const char* hex : {"010203", "FFFFFFFF", "00112233445566778899AABBCCDDEEFF"}) {
        Src s = Bin(type, hex);
        if (type == dtVarBytes || type == dtExtVarBytes) {
          const uint16_t n = static_cast<uint16_t>(s.Bytes.size());
          s.Bytes.insert(s.Bytes.begin(), {static_cast<uint8_t>(n & 255), static_cast<uint8_t>(n >> 8)});
        }
        v.push_back(s);
      }
      return v;
    }
    case dtGuid: return {G("{00112233-4455-6677-8899-AABBCCDDEEFF}")};
    case dtVariant:
      return {Var(Variant("abc")), Var(Variant(int64_t{5000000000})), Var(Variant(12.34567)),
              Var(VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3})), Var(Variant::Date(45000.5))};
  }
  return {};
}

// Pairs whose failure still writes a value (kept from the design).
bool WritesOnFailure(uint16_t s, uint16_t d, TConvertStatus status) {
  const bool text = s == dtString || s == dtExtString || s == dtWideString ||
                    s == dtExtWideString || s == dtMemo || s == dtWideMemo;
  if (s == dtFMTBCD && d == dtBCD && status == csValueOutOfRange) return true;
  if (text && d == dtDate && status == csDataTruncated) return true;
  if (text && d == dtSQLTimeStamp && status == csInvalidDateTimeValue) return true;
  // The converting readers cut before the copy, which then writes the cut text.
  if (s == dtWideMemo && (d == dtString || d == dtExtString) && status == csStringTruncated) return true;
  if (s == dtMemo && (d == dtWideString || d == dtExtWideString) && status == csStringTruncated) return true;
  if ((s == dtBlob || IsHeapType(s) || s == dtBytes || s == dtVarBytes) &&
      (d == dtDate || d == dtTime || d == dtDateTime) && status == csInvalidDateTimeValue)
    return true;
  if (s == dtGuid && d == dtVarBytes) return true;
  return false;
}

TEST(FailureLeavesDest, EveryRegisteredPair) {
  TConverterManager manager;
  int pairs = 0, failures = 0;
  std::set<std::pair<uint16_t, uint16_t>> seen;
  // Both directions: the converter of (S, D) and the back-converter (D -> S).
  for (const auto& [s, d, proc] : RegisteredDirections(manager)) {
    if (!seen.insert({s, d}).second) continue;
    ++pairs;
    for (const Src& src : Samples(s)) {
      for (int32_t destLen : {0, 1, 5, 40}) {
        for (int32_t destScale : {0, 1}) {
          ConvRun run;
          const TConvertStatus status = run.Convert(proc, src, d, destLen, destScale, false);
          if (status != csSuccess) {
            ++failures;
            if (!WritesOnFailure(s, d, status)) {
              EXPECT_TRUE(run.DestUnchanged())
                  << s << " -> " << d << " status " << status << " len " << destLen
                  << " scale " << destScale << " dest " << run.Dest();
            }
          }
          ConvRun ignored;
          ignored.Convert(proc, src, d, destLen, destScale, true);
        }
      }
    }
  }
  EXPECT_GT(pairs, 700);
  EXPECT_GT(failures, 1000);
}

}  // namespace

namespace {

// Random values of every fixed-size and byte source through every registered
// pair, with random capacities and scales: no conversion may fail other than
// by its status (the sanitizer tree checks memory).
TEST(FailureLeavesDest, RandomSourcesNeverRaise) {
  TConverterManager manager;
  XorShift next{0x9E3779B97F4A7C15ull};
  int runs = 0;
  for (const auto& [s, d, proc] : RegisteredDirections(manager)) {
    const bool bytes = s == dtBytes || s == dtVarBytes || s == dtExtBytes || s == dtExtVarBytes;
    const int width = FixedWidth(s);
    if (width == 0 && !bytes) continue;
    for (int i = 0; i < 12; ++i) {
      Src src;
      src.Type = s;
      const int n = bytes ? static_cast<int>(next() % 40) : width;
      for (int k = 0; k < n; ++k) src.Bytes.push_back(static_cast<uint8_t>(next()));
      if (s == dtVarBytes || s == dtExtVarBytes) {
        const uint16_t len = static_cast<uint16_t>(next() % 300);  // may claim more than is there
        src.Bytes.insert(src.Bytes.begin(), {static_cast<uint8_t>(len & 255), static_cast<uint8_t>(len >> 8)});
        if (s == dtVarBytes) src.Bytes.resize(src.Bytes.size() + 300, 0);  // heap blocks stay short
      }
      src.Len = bytes ? n : 0;
      src.Scale = static_cast<int32_t>(next() % 8);
      ConvRun run;
      const int32_t destLen = static_cast<int32_t>(next() % 43) - 2;
      const int32_t destScale = static_cast<int32_t>(next() % 7) - 1;
      EXPECT_NO_THROW(run.Convert(proc, src, d, destLen, destScale, (next() & 1) != 0))
          << s << " -> " << d;
      ++runs;
    }
  }
  EXPECT_GT(runs, 5000);
}

}  // namespace

namespace {

// Every routine of the registry (converter and back-converter) converts its
// pair: some sample of the source type gives another answer than "value
// can't be converted".
TEST(FailureLeavesDest, EveryRegisteredRoutineConvertsItsPair) {
  TConverterManager manager;
  for (const auto& [s, d, proc] : RegisteredDirections(manager)) {
    ASSERT_NE(proc, nullptr) << s << " -> " << d;
    bool converts = false;
    for (const Src& src : Samples(s)) {
      ConvRun run;
      if (run.Convert(proc, src, d, 40, 0, true) != csInvalidDataMapping) converts = true;
    }
    EXPECT_TRUE(converts) << s << " -> " << d;
  }
}

}  // namespace
