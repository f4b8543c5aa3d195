// Every registered converter, run with source and destination buffers of
// exactly the size the calling convention promises (the sanitizer tree
// reports any byte read or written outside them): in-record text of DestLen
// characters plus its NUL, bytes of DestLen, variable bytes of DestLen after
// the length word, fixed-size values of their width, GUID text of 38
// characters plus its NUL, and slots for heap, long and variant values.
#include <gtest/gtest.h>

#include <memory>

#include "ConvertHarness.h"
#include "memdata/MemData.h"

using namespace th;

namespace {

// Types whose buffer holds a pointer to a heap block, a blob or a variant object instead of the
// value itself. RunExact builds their source as an object plus a slot of pointer size.
bool IsSlot(uint16_t t) { return IsHeapType(t) || IsLong(t) || t == dtVariant; }

size_t DestSize(uint16_t d, int32_t destLen) {
  // A negative length is raised to 0 before the cast, since -1 as size_t would ask for a huge
  // buffer.
  const size_t n = static_cast<size_t>(std::max(0, destLen));
  // Fixed-size types are settled first, because destLen has no bearing on their size.
  if (FixedWidth(d)) return static_cast<size_t>(FixedWidth(d));
  switch (d) {
    case dtString: return n + 1;
    // The NUL is one UTF-16 unit, so a capacity of 3 characters gives (3 + 1) * 2 = 8 bytes.
    case dtWideString: return (n + 1) * 2;
    case dtBytes: return std::max<size_t>(n, 1);
    case dtVarBytes: return n + 2;
    case dtGuid: return 39;
  }
  // Slot types have no case above and end here with room for one pointer, whatever destLen says.
  return sizeof(void*);
}

// One conversion with exact buffers; the slots' objects are released after.
void RunExact(TConvertProcedure proc, const Src& src, uint16_t d, int32_t destLen,
              int32_t destScale, bool ignore) {
  // The converter gets this same heap through info.StringHeap, so blocks it allocates can be given
  // back here at the end.
  TStringHeap heap;
  // The source: the value's own bytes, or a slot.
  std::unique_ptr<uint8_t[]> source;
  TBlob* srcBlob = nullptr;
  TVariantObject* srcVariant = nullptr;
  void* srcBlock = nullptr;
  if (IsSlot(src.Type)) {
    source.reset(new uint8_t[sizeof(void*)]);
    if (src.Type == dtVariant) {
      srcVariant = new TVariantObject();
      srcVariant->Value = src.Value;
      WritePtr(source.get(), srcVariant);
    } else if (IsLong(src.Type)) {
      srcBlob = new TBlob(src.Unicode);
      // An empty sample leaves the new blob empty and skips the write.
      if (!src.Bytes.empty()) srcBlob->Write(0, static_cast<uint32_t>(src.Bytes.size()), src.Bytes.data());
      WritePtr(source.get(), srcBlob);
    } else {
      srcBlock = heap.Allocate(static_cast<int32_t>(src.Bytes.size()));
      if (!src.Bytes.empty()) std::memcpy(srcBlock, src.Bytes.data(), src.Bytes.size());
      WritePtr(source.get(), srcBlock);
    }
  } else {
    // The allocation matches the sample byte for byte, so reading one byte too many leaves the
    // block; an empty sample still gets one byte.
    source.reset(new uint8_t[std::max<size_t>(src.Bytes.size(), 1)]);
    if (!src.Bytes.empty()) std::memcpy(source.get(), src.Bytes.data(), src.Bytes.size());
  }
  // The destination.
  const size_t size = DestSize(d, destLen);
  std::unique_ptr<uint8_t[]> dest(new uint8_t[size]);
  std::memset(dest.get(), 0xAA, size);
  TBlob* dstBlob = nullptr;
  TVariantObject* dstVariant = nullptr;
  if (IsHeapType(d)) {
    // A heap slot must start as nil instead of the 0xAA fill, because the cleanup below takes
    // whatever non-null pointer it finds there for a block to deallocate.
    WritePtr(dest.get(), nullptr);
  } else if (IsLong(d)) {
    // Blob and variant destinations exist before the call: the converter is handed a slot that
    // already points to an object.
    dstBlob = new TBlob(d == dtWideMemo);
    WritePtr(dest.get(), dstBlob);
  } else if (d == dtVariant) {
    dstVariant = new TVariantObject();
    WritePtr(dest.get(), dstVariant);
  }
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = source.get();
  info.SourceOffset = src.Offset;
  info.SourceLen = src.Len;
  info.SourceScale = src.Scale;
  info.Dest = dest.get();
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  info.FormatSettings = &ConvertFormatSettings();
  // The status is deliberately not checked, as many samples can't be converted. What counts is
  // that no exception escapes and no byte outside the buffers is touched.
  EXPECT_NO_THROW(proc(info)) << src.Type << " -> " << d;
  if (srcBlock) heap.Deallocate(srcBlock);
  if (srcBlob) srcBlob->Free();
  if (srcVariant) srcVariant->Free();
  if (IsHeapType(d)) {
    if (void* b = ReadPtr(dest.get())) heap.Deallocate(b);
  } else if (IsLong(d) || d == dtVariant) {
    // The pointer is read back from the slot, so the object released is the one the conversion
    // left there.
    if (auto* o = static_cast<TSharedObject*>(ReadPtr(dest.get()))) o->Free();
  }
  (void)dstBlob;
  (void)dstVariant;
}

// Samples for the types of variable size. A type without a case gets an empty list, and the test
// then fills it with random bytes if the type has a fixed width.
std::vector<Src> ExactSamples(uint16_t type) {
  // 300 digits exceed the largest capacity tried (38), and as a number they are about 7.8e299, far
  // beyond 64-bit integers yet within a double.
  const std::string long300(300, '7');
  std::vector<Src> v;
  switch (type) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString:
      for (const char* t : {"", "abc", "12.5", "-1e300", "1-3-2024 10:00",
                            "{00112233-4455-6677-8899-AABBCCDDEEFF}", "2024-03-01 10:00:00.1234567"})
        v.push_back(Text(type, t));
      v.push_back(Text(type, long300));
      if (IsHeapType(type)) {
        // A heap block holds the characters without a terminating NUL.
        for (Src& s : v) s.Bytes.resize(s.Bytes.size() - (type == dtExtString ? 1 : 2));
      } else {
        // Text measured by its NUL.
        Src m = Text(type, "42");
        m.Len = -1;
        v.push_back(m);
      }
      v.push_back(WithOffset(Text(type, "abcdef"), 2));
      return v;
    case dtGuid:
      return {G("{00112233-4455-6677-8899-AABBCCDDEEFF}"), G("zz"), G("")};
    case dtBytes: case dtExtBytes:
      // The sizes are 0, 1, 3, 4, 8, 16 and 21 bytes, so that some equal the width of an integer
      // or a GUID and others match neither.
      for (const char* hex : {"", "01", "010203", "FFFFFFFF", "0000000000000000",
                              "00112233445566778899AABBCCDDEEFF", "000102030405060708090A0B0C0D0E0F1011121314"})
        v.push_back(Bin(type, hex));
      return v;
    case dtVarBytes: case dtExtVarBytes:
      for (const char* hex : {"", "01", "010203", "00112233445566778899AABBCCDDEEFF",
                              "000102030405060708090A0B0C0D0E0F1011121314"}) {
        Src s = Bin(type, hex);
        // The count is taken before the insert, so the length word doesn't count itself: 010203
        // becomes 03 00 01 02 03, low byte first.
        const uint16_t n = static_cast<uint16_t>(s.Bytes.size());
        s.Bytes.insert(s.Bytes.begin(), {static_cast<uint8_t>(n & 255), static_cast<uint8_t>(n >> 8)});
        v.push_back(s);
      }
      return v;
    case dtMemo: return {Memo(""), Memo("abc"), Memo(long300), Memo("12.5")};
    case dtWideMemo: return {WMemo(""), WMemo("abc"), WMemo(long300)};
    case dtBlob:
      // The argument is hex text, so 600 letters A make a blob of 300 bytes.
      return {Blob(""), Blob("010203"), Blob("0102030405060708"), Blob(std::string(600, 'A'))};
    case dtVariant:
      // The values include an integer beyond 32 bits, doubles beyond single range, NaN and an
      // array of 40 bytes, two more than the largest capacity tried.
      return {Var(Variant()), Var(Variant("abc")), Var(Variant(int64_t{5000000000})),
              Var(Variant(1e300)), Var(Variant(-1e300)),
              Var(Variant(std::numeric_limits<double>::quiet_NaN())),
              Var(VarArrayOfBytes(std::vector<uint8_t>(40, 7))), Var(Variant::Date(45000.5))};
  }
  return {};
}

TEST(ExactBuffers, EveryRegisteredPairStaysInsideItsBuffers) {
  TConverterManager manager;
  // The fixed seed lets a failing run be repeated with the same bytes.
  XorShift next{0x2545F4914F6CDD1Dull};
  int runs = 0;
  for (const auto& [s, d, proc] : RegisteredDirections(manager)) {
    if (!proc) continue;
    std::vector<Src> samples = ExactSamples(s);
    if (const int w = FixedWidth(s)) {
      // Random bit patterns of fixed-size values (NaN, infinities,
      // impossible dates and invalid decimals included).
      for (int i = 0; i < 24; ++i) {
        Src r;
        r.Type = s;
        for (int k = 0; k < w; ++k) r.Bytes.push_back(static_cast<uint8_t>(next()));
        r.Scale = static_cast<int32_t>(next() % 8);
        samples.push_back(r);
      }
    }
    for (const Src& src : samples) {
      for (int32_t destLen : {0, 1, 3, 8, 16, 38}) {
        for (bool ignore : {false, true}) {
          // The cast comes before the subtraction, so the scale runs from -1 to 4 and a remainder
          // of 0 can't wrap around in unsigned arithmetic.
          RunExact(proc, src, d, destLen, static_cast<int32_t>(next() % 6) - 1, ignore);
          ++runs;
        }
      }
    }
  }
  // Guards against a registry that shrinks unnoticed: one fixed-size pair already makes at least
  // 24 * 6 * 2 = 288 runs.
  EXPECT_GT(runs, 20000);
}

}  // namespace

namespace {

// Heap text measured by its NUL (SourceLen -1) stops at the end of its block
// when the block holds no NUL.
TEST(ExactBuffers, MeasuredHeapTextStaysInsideItsBlock) {
  for (uint16_t s : {dtExtString, dtExtWideString}) {
    const int unit = s == dtExtString ? 1 : 2;
    TStringHeap heap;
    // The block is filled to its last character, so the block's size is what has to end the
    // measuring.
    void* block = heap.Allocate(3000 * unit);
    if (unit == 1) std::memset(block, 'a', 3000);
    else for (int i = 0; i < 3000; ++i) WriteUnaligned<char16_t>(static_cast<uint8_t*>(block) + 2 * i, u'a');
    uint8_t slot[sizeof(void*)];
    WritePtr(slot, block);
    // Room for 4000 characters and a NUL, more than the source has, so the expected 3000 can't
    // come from the capacity.
    std::vector<uint8_t> dest(static_cast<size_t>(4001 * unit), 0xAA);
    TConvertInfo info;
    info.StringHeap = &heap;
    info.Source = slot;
    info.SourceLen = -1;
    info.Dest = dest.data();
    info.DestLen = 4000;
    const uint16_t d = unit == 1 ? dtString : dtWideString;
    EXPECT_EQ(GetConvertRoutine(s, d)(info), csSuccess) << s;
    // DestLen goes in as the capacity and comes back as the length, counted in characters for both
    // widths, not in bytes.
    EXPECT_EQ(info.DestLen, 3000) << s;
    heap.Deallocate(block);
  }
}

// Offsets below 0 count as 0: nothing is read or written before a buffer.
TEST(ExactBuffers, NegativeOffsetsCountAsZero) {
  {
    const char source[] = "abc";
    char dest[8];
    std::memset(dest, 'x', sizeof(dest));
    int32_t sourceLen = 3, destLen = 7;
    // The copy starts at dest + 1, so a destination offset of -1 taken literally would overwrite
    // the 'x' in dest[0].
    EXPECT_EQ(TDataConverters::CopyAnsiChars(source, -5, sourceLen, dest + 1, -1, destLen, false), csSuccess);
    EXPECT_EQ(dest[0], 'x');
    EXPECT_STREQ(dest + 1, "abc");
    EXPECT_EQ(destLen, 3);
  }
  {
    const uint8_t source[] = {1, 2, 3};
    uint8_t dest[6] = {9, 9, 9, 9, 9, 9};
    int32_t sourceLen = 3, destLen = 5;
    EXPECT_EQ(TDataConverters::CopyBytes(source, -2, sourceLen, dest + 1, -4, destLen, false), csSuccess);
    // The leading 09 shows that nothing was written before the buffer, the last two that the copy
    // stopped after three bytes.
    EXPECT_EQ(ToHex(dest, 6), "09 01 02 03 09 09");
    EXPECT_EQ(destLen, 3);
  }
  {
    const char source[] = "xyz";
    TBlob* blob = new TBlob(false);
    uint8_t slot[sizeof(void*)];
    WritePtr(slot, blob);
    // A destLen of 0 sets no limit for a blob, so all three characters are expected in it.
    int32_t sourceLen = 3, destLen = 0;
    EXPECT_EQ(TDataConverters::CopyTextToBlob(source, false, -7, sourceLen, slot, -1, destLen, false),
              csSuccess);
    const std::vector<uint8_t> content = blob->GetAsBytes();
    EXPECT_EQ(std::string(content.begin(), content.end()), "xyz");
    blob->Free();
  }
}

}  // namespace
