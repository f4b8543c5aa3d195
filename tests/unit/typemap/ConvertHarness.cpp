/*
 * Runs one converter on a value built in memory and renders what it wrote as text. Convert
 * releases the previous run, lays the source out in SrcBuf, prepares DstBuf, takes a snapshot and
 * calls the converter; Dest then compares the slot with that snapshot and formats it, mostly
 * through ShowValue. Fixed-size values and plain strings sit in the slots directly, while heap
 * strings, long values and variants are held there as pointers. Results last until the next
 * Convert or the destructor, since both call Clear.
 */
#include "ConvertHarness.h"

#include <algorithm>
#include <cmath>

#include "memdata/MemData.h"
#include "platform/Numbers.h"

namespace th {

namespace {
std::string Quote(const std::string& prefix, const std::string& text) {
  std::string r = prefix;
  r.push_back('\'');
  r.append(text);
  r.push_back('\'');
  return r;
}
// Formats the block a heap slot points to. Strings run to their terminator, dtExtVarBytes to its
// own length word, and dtExtBytes to the smaller of destLen and the size in the heap header.
std::string HeapBlockBytes(uint16_t type, const void* block, int32_t destLen) {
  if (!block) return "nil";
  auto* p = static_cast<const uint8_t*>(block);
  if (type == dtExtString) return Quote("", std::string(reinterpret_cast<const char*>(p)));
  if (type == dtExtWideString) {
    auto* w = reinterpret_cast<const char16_t*>(p);
    size_t n = 0;
    while (w[n]) ++n;
    return Quote("", WideToUtf8(std::u16string(w, n)));
  }
  if (type == dtExtVarBytes) {
    const uint16_t len = ReadWord(p);
    return ToHex(p + 2, len);
  }
  return ToHex(p, static_cast<size_t>(std::min(destLen, TStringHeap::Header(block).Size)));
}
}  // namespace

// Numbers are shown in stored form, so a dtBoolean of -1 stays distinct from 1, and dates, times
// and dtBCD appear as their raw integers.
std::string ShowValue(uint16_t type, const uint8_t* p, int32_t destLen) {
  switch (type) {
    case dtInt8: return std::to_string(ReadUnaligned<int8_t>(p));
    case dtUInt8: return std::to_string(ReadUnaligned<uint8_t>(p));
    case dtInt16: return std::to_string(ReadUnaligned<int16_t>(p));
    case dtUInt16: return std::to_string(ReadUnaligned<uint16_t>(p));
    case dtInt32: return std::to_string(ReadUnaligned<int32_t>(p));
    case dtUInt32: return std::to_string(ReadUnaligned<uint32_t>(p));
    case dtInt64: return std::to_string(ReadUnaligned<int64_t>(p));
    case dtUInt64: return std::to_string(ReadUnaligned<uint64_t>(p));
    case dtBCD: return std::to_string(ReadUnaligned<int64_t>(p));
    case dtBoolean: return std::to_string(ReadUnaligned<int16_t>(p));
    case dtDate: case dtTime: return std::to_string(ReadUnaligned<int32_t>(p));
    case dtSingle: return FloatToStrG(ReadUnaligned<float>(p), 7);
    // 17 significant digits tell any two different doubles apart: 0.1 prints as
    // 0.10000000000000001.
    case dtFloat: case dtCurrency: case dtDateTime: return Format("%.17g", ReadUnaligned<double>(p));
    case dtExtended: {
      // Only the 10 value bytes are in the slot, so the padding of long double must come from this
      // zero. The text is narrowed to double and hides any extra precision.
      long double v = 0;
      std::memcpy(&v, p, 10);
      return Format("%.17g", static_cast<double>(v));
    }
    case dtFMTBCD: {
      TBcd b;
      std::memcpy(&b, p, sizeof(b));
      if (!BcdIsValid(b)) return "invalid";
      // Precision and scale follow the text, so equal numbers stored differently can be told
      // apart: 12.5 with precision 3 and scale 1 gives "12.5/3,1".
      return BcdToStr(b) + Format("/%d,%d", BcdPrecision(b), BcdScale(b));
    }
    case dtSQLTimeStamp: case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset t;
      // The plain timestamp is read as the first 16 bytes of the offset form. The zone fields stay
      // unset then, so they may be printed only for dtSQLTimeStampOffset.
      std::memcpy(&t, p, type == dtSQLTimeStamp ? 16 : 20);
      std::string s = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.6d", t.Year, t.Month, t.Day, t.Hour,
                             t.Minute, t.Second, t.Fraction);
      if (type == dtSQLTimeStampOffset) s += Format(" %d:%d", t.TimeZoneHour, t.TimeZoneMinute);
      return s;
    }
    case dtString: case dtGuid: return Quote("", std::string(reinterpret_cast<const char*>(p)));
    case dtWideString: {
      auto* w = reinterpret_cast<const char16_t*>(p);
      size_t n = 0;
      while (w[n] && n < 200) ++n;
      return Quote("", WideToUtf8(std::u16string(w, n)));
    }
    case dtBytes: return ToHex(p, static_cast<size_t>(std::max(0, destLen)));
    // A length word comes first, then the data, so the dump starts at p + 2.
    case dtVarBytes: return ToHex(p + 2, ReadWord(p));
    case dtExtString: case dtExtWideString: case dtExtBytes: case dtExtVarBytes:
      return HeapBlockBytes(type, ReadPtr(p), destLen);
  }
  return "?";
}

ConvRun::ConvRun() {
  SrcBuf.assign(512, 0);
  std::memset(DstBuf, 0xAA, sizeof(DstBuf));
}

ConvRun::~ConvRun() { Clear(); }

// Gives back everything the last run left behind. DestType decides how DstBuf is read, so it must
// be reset last; after that a second call finds nothing to release.
void ConvRun::Clear() {
  if (SrcBlob) SrcBlob->Free();
  SrcBlob = nullptr;
  if (SrcVariant) SrcVariant->Free();
  SrcVariant = nullptr;
  if (DestType == dtVariant && DstVariant) DstVariant->Free();
  DstVariant = nullptr;
  if (IsHeapType(DestType) && DstBuf[0] != 0xAA) {
    if (void* b = ReadPtr(DstBuf)) Heap.Deallocate(b);
  }
  // Frees the blob the slot points to now, not DstBlob, so a converter that puts in another blob
  // has to dispose of the original itself.
  if (IsLong(DestType)) {
    if (auto* b = static_cast<TSharedObject*>(ReadPtr(DstBuf))) b->Free();
  }
  DstBlob = nullptr;
  std::memset(DstBuf, 0xAA, sizeof(DstBuf));
  DestType = 0;
}

TConvertStatus ConvRun::Convert(TConvertProcedure proc, const Src& src, uint16_t destType,
                            int32_t destLen, int32_t destScale, bool ignore,
                            const std::string& format, int32_t destOffset) {
  Clear();
  // Leaves at least 16 zero bytes after the content: 100 bytes get a 512-byte buffer, 600 bytes
  // get 616. Info.Source must be taken after this, because assign can move the storage.
  SrcBuf.assign(std::max<size_t>(512, src.Bytes.size() + 16), 0);
  Info = TConvertInfo();
  Info.StringHeap = &Heap;
  Info.SourceOffset = src.Offset;
  Info.SourceLen = src.Len;
  Info.SourceScale = src.Scale;
  Info.DestLen = destLen;
  Info.DestScale = destScale;
  Info.DestOffset = destOffset;
  Info.IgnoreConvertErrors = ignore;
  Info.Format = format;
  Info.FormatSettings = &ConvertFormatSettings();
  Info.Source = SrcBuf.data();
  Info.Dest = DstBuf;
  if (src.Type == dtVariant) {
    auto* holder = new TVariantObject();
    holder->Value = src.Value;
    SrcVariant = holder;
    // The slot holds only the pointer; SrcVariant keeps the object for Clear to free.
    WritePtr(SrcBuf.data(), holder);
  } else if (IsLong(src.Type)) {
    SrcBlob = new TBlob(src.Unicode);
    if (!src.Bytes.empty()) SrcBlob->Write(0, static_cast<uint32_t>(src.Bytes.size()), src.Bytes.data());
    WritePtr(SrcBuf.data(), SrcBlob);
  } else if (IsHeapType(src.Type)) {
    // The 2 extra bytes keep the request above zero when Bytes is empty.
    void* block = Heap.Allocate(static_cast<int32_t>(src.Bytes.size() + 2));
    if (!src.Bytes.empty()) std::memcpy(block, src.Bytes.data(), src.Bytes.size());
    WritePtr(SrcBuf.data(), block);
  } else {
    if (!src.Bytes.empty()) std::memcpy(SrcBuf.data(), src.Bytes.data(), src.Bytes.size());
  }
  DestType = destType;
  if (IsHeapType(destType)) {
    WritePtr(DstBuf, nullptr);
  } else if (IsLong(destType)) {
    DstBlob = new TBlob(destType == dtWideMemo);
    WritePtr(DstBuf, DstBlob);
  } else if (destType == dtVariant) {
    DstVariant = new TVariantObject();
    WritePtr(DstBuf, DstVariant);
  }
  // The snapshot has to follow the pointer setup above and precede the call, otherwise the
  // harness's own writes would count as changes.
  std::memcpy(Before, DstBuf, sizeof(DstBuf));
  DstBlobBefore = DstBlob ? DstBlob->GetAsBytes() : std::vector<uint8_t>();
  TConvertStatus status;
  try {
    status = proc(Info);
  } catch (...) {
    // The source block is given back on both paths, as Clear does not track it. Other sources and
    // the destination wait for Clear even after an exception.
    if (IsHeapType(src.Type)) Heap.Deallocate(ReadPtr(SrcBuf.data()));
    throw;
  }
  if (IsHeapType(src.Type)) Heap.Deallocate(ReadPtr(SrcBuf.data()));
  return status;
}

// Valid only after a Convert, which fills Before. For variants and long values an unchanged
// pointer is not enough, so the content behind it is checked too.
bool ConvRun::DestUnchanged() const {
  if (DestType == dtVariant)
    return ReadPtr(DstBuf) == DstVariant && static_cast<TVariantObject*>(DstVariant)->Value.IsEmpty();
  if (IsLong(DestType)) {
    auto* blob = static_cast<TBlob*>(ReadPtr(DstBuf));
    return blob == DstBlob && DstBlob->GetAsBytes() == DstBlobBefore;
  }
  // Compares all 512 bytes, so a write past the end of the value also counts as a change.
  return std::memcmp(Before, DstBuf, sizeof(DstBuf)) == 0;
}

std::string ConvRun::Dest() const {
  // This test comes first, so a heap slot left null or a blob left empty shows as "=" rather than
  // "nil" or an empty text.
  if (DestUnchanged()) return "=";
  if (DestType == dtVariant) {
    const Variant& v = static_cast<TVariantObject*>(DstVariant)->Value;
    if (VarIsByteArray(v)) {
      // Bounds are part of the text: bytes 01 02 03 with low bound 0 give "bytes[0..2] 01 02 03".
      auto bytes = VarArrayBytes(v);
      return Format("bytes[%d..%d] ", VarArrayLowBound(v, 1), VarArrayHighBound(v, 1)) +
             ToHex(bytes.data(), bytes.size());
    }
    return Format("%d:", static_cast<int>(v.VarType())) + VarToStr(v);
  }
  if (IsLong(DestType)) {
    auto* blob = static_cast<TBlob*>(ReadPtr(DstBuf));
    if (!blob) return "nil";
    if (DestType == dtBlob) return ToHex(blob->GetAsBytes().data(), blob->GetDataSize());
    std::vector<uint8_t> b = blob->GetAsBytes();
    // The prefix comes from the blob's own flag, not from DestType, so a converter that changes
    // the flag shows up as W'abc' against A'abc'.
    if (blob->IsUnicode())
      return Quote("W", WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2)));
    return Quote("A", std::string(b.begin(), b.end()));
  }
  return ShowValue(DestType, DstBuf, Info.DestLen);
}

}  // namespace th
