// Converters from long values (dtMemo, dtWideMemo, dtBlob), from bytes
// (dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes) and from GUID text.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "memdata/MemBlob.h"
#include "foundation/DataUtils.h"
#include "memdata/MemHeap.h"
#include "platform/Strings.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/VariantSlot.h"

#define TYPEMAP_ASSERT(cond, msg) \
  do { if (!(cond)) ::AssertionFailed((msg), "CRDataTypeMap", __LINE__); } while (0)

namespace typemap_detail {

namespace {

TBlob* SourceBlob(void* slot) {
  TBlob* blob = static_cast<TBlob*>(ReadPtr(slot));
  TYPEMAP_ASSERT(blob != nullptr, "Long value without blob");
  return blob;
}

// Writes a fixed-size value whose bytes come from a binary source of `size`
// bytes (read by `read` into the working value). `wrongSize` is the status
// of a size mismatch (csInvalidBlobValue or csInvalidBinaryValue). An empty
// source gives a zero value when `emptyIsZero`.
template <typename Read>
TConvertStatus FixedFromBinary(uint16_t d, TConvertInfo& info, int64_t size, bool emptyIsZero,
                               TConvertStatus wrongSize, Read&& read) {
  const int w = FixedSize(d);
  uint8_t buf[40];
  std::memcpy(buf, info.Dest, static_cast<size_t>(w));  // the rest keeps what it held
  TConvertStatus status = csSuccess;
  int32_t got = w;
  if (size == 0 && emptyIsZero) {
    std::memset(buf, 0, static_cast<size_t>(w));
    got = 0;
  } else if (size == w) {
    read(buf, w);
  } else {
    status = wrongSize;
    if (!info.IgnoreConvertErrors) return status;
    got = static_cast<int32_t>(std::min<int64_t>(size, w));
    if (got > 0) read(buf, got);
  }
  const bool ignore = info.IgnoreConvertErrors;
  switch (d) {
    case dtBoolean: {
      bool any = false;
      for (int i = 0; i < std::min(got, 2); ++i) any = any || buf[i] != 0;
      Wr<int16_t>(info.Dest, any ? -1 : 0);
      return status;
    }
    case dtDate:
    case dtTime: {
      // A negative value stays in the destination unless errors are ignored.
      int32_t v = Rd<int32_t>(buf);
      if (v < 0) {
        status = csInvalidDateTimeValue;
        if (ignore) v = d == dtDate ? DateDelta : 0;
      }
      Wr<int32_t>(info.Dest, v);
      return status;
    }
    case dtDateTime: {
      double v = Rd<double>(buf);
      if (status == csSuccess) {
        int64_t day, ms;
        const double m = std::trunc(v);
        if (!std::isfinite(m) || m < 0 || SplitDateTimeMSecs(m, day, ms) != csSuccess) {
          status = csInvalidDateTimeValue;
        }
      }
      if (status != csSuccess && ignore) v = ZeroDateTimeMSecs;
      Wr<double>(info.Dest, v);
      return status;
    }
    case dtSQLTimeStamp: {
      TSQLTimeStamp ts = Rd<TSQLTimeStamp>(buf);
      const TConvertStatus check = TDataConverters::ValidateSQLTimeStamp(ts);
      if (check == csSuccess || ignore) Wr(info.Dest, ts);
      return status != csSuccess ? status : check;
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset ts = Rd<TSQLTimeStampOffset>(buf);
      const TConvertStatus check = TDataConverters::ValidateSQLTimeStampOffset(ts);
      if (check == csSuccess || ignore) Wr(info.Dest, ts);
      return status != csSuccess ? status : check;
    }
    default:
      std::memcpy(info.Dest, buf, static_cast<size_t>(w));
      return status;
  }
}

// The content of a byte source.
struct ByteSource {
  const uint8_t* P = nullptr;
  int32_t Len = 0;
};

ByteSource ReadByteSource(uint16_t s, TConvertInfo& info) {
  ByteSource b;
  switch (s) {
    case dtBytes:
      b.P = static_cast<const uint8_t*>(info.Source);
      b.Len = std::max(0, info.SourceLen);
      break;
    case dtVarBytes:
      b.P = static_cast<const uint8_t*>(info.Source) + 2;
      // The length word is read unsigned, as the writers write it (up to
      // 65535); a signed read would turn a long value into an empty one.
      b.Len = ReadWord(info.Source);
      info.SourceLen = b.Len;
      break;
    case dtExtBytes: {
      auto* block = static_cast<const uint8_t*>(ReadPtr(info.Source));
      b.P = block;
      b.Len = block ? std::clamp(info.SourceLen, 0, TStringHeap::Header(block).Size) : 0;
      break;
    }
    case dtExtVarBytes: {
      auto* block = static_cast<const uint8_t*>(ReadPtr(info.Source));
      if (block) {
        const int32_t cap = TStringHeap::Header(block).Size;
        b.P = block + 2;
        b.Len = cap >= 2 ? std::min<int32_t>(ReadWord(block), cap - 2) : 0;
      }
      info.SourceLen = b.Len;
      break;
    }
  }
  return b;
}

Variant ByteArray(const uint8_t* p, int32_t n) {
  std::vector<uint8_t> bytes;
  if (n > 0) bytes.assign(p, p + n);
  return VarArrayOfBytes(std::move(bytes));
}

}  // namespace

// GUID text of 16 bytes in storage order.
std::string GuidTextOfBytes(const uint8_t* p) {
  char digits[32];
  BinToHexText(p, digits, 16);
  const std::string_view hex(digits, sizeof digits);
  std::string t;
  t.reserve(38);
  t.push_back('{');
  const size_t groups[5][2] = {{0, 8}, {8, 4}, {12, 4}, {16, 4}, {20, 12}};
  for (int i = 0; i < 5; ++i) {
    if (i > 0) t.push_back('-');
    t.append(hex, groups[i][0], groups[i][1]);
  }
  t.push_back('}');
  return t;
}

// The bytes taken as characters: 8-bit text, or UTF-16 text whose odd last
// byte is the low half of a last character. A fixed-size source drops its
// trailing zero characters (a wide one keeps an odd last byte that is not
// zero).
TextValue BytesAsText(const uint8_t* p, int32_t len, bool wide, bool fixedSource) {
  len = std::max(0, len);
  if (!wide) {
    if (fixedSource)
      while (len > 0 && p[len - 1] == 0) --len;
    return TextValue::Ansi(len > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len))
                                   : std::string());
  }
  std::u16string w(static_cast<size_t>((len + 1) / 2), u'\0');
  if (len > 0) std::memcpy(w.data(), p, static_cast<size_t>(len));
  if (fixedSource && (len % 2 == 0 || p[len - 1] == 0))
    while (!w.empty() && w.back() == 0) w.pop_back();
  return TextValue::WideText(std::move(w));
}

TConvertStatus ConvertFromLong(uint16_t s, uint16_t d, TConvertInfo& info) {
  if (IsTextType(d)) {
    const bool wideDest = IsWideText(d);
    TextValue t;
    TConvertStatus read;
    int32_t destLen = info.DestLen;
    if (!wideDest) {
      if (s == dtWideMemo)
        read = TDataConverters::WideBlobToAnsiText(info.Source, info.SourceOffset, info.SourceLen,
                                                   info.DestOffset, destLen, t.A, true);
      else
        read = TDataConverters::BlobToAnsiText(info.Source, info.SourceOffset, info.SourceLen,
                                               info.DestOffset, destLen, t.A);
    } else {
      t.Wide = true;
      if (s == dtMemo)
        read = TDataConverters::AnsiBlobToWideText(info.Source, info.SourceOffset, info.SourceLen,
                                                   info.DestOffset, destLen, t.W);
      else
        read = TDataConverters::BlobToWideText(info.Source, info.SourceOffset, info.SourceLen,
                                               info.DestOffset, destLen, t.W, s == dtWideMemo);
    }
    // Same-width readers leave SourceLen at the whole remaining length, so
    // the copy refuses (or cuts) a text longer than the room; the converting
    // readers set it to the length of the text they cut.
    const TConvertStatus copy = CopyTextValue(d, info, t, 0);
    return read != csSuccess ? read : copy;
  }
  if (IsBytesType(d)) {
    TBlob* blob = SourceBlob(info.Source);
    const int64_t size = blob->GetDataSize();
    const int32_t offset = std::max(0, info.SourceOffset);
    const int32_t remaining =
        static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, INT32_MAX));
    const int32_t room = std::max(0, (d == dtVarBytes || d == dtExtVarBytes ? std::min(info.DestLen, 65535)
                                                                            : info.DestLen) -
                                         info.DestOffset);
    const int32_t n = std::min(remaining, room);
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    if (n > 0) blob->Read(static_cast<uint32_t>(offset), static_cast<uint32_t>(n), buf.data());
    return WriteBytes(d, info, buf.data(), remaining, 0);
  }
  if (s == dtBlob) {
    if (d == dtVariant) {
      TBlob* blob = SourceBlob(info.Source);
      const int64_t size = blob->GetDataSize();
      const int32_t offset = std::max(0, info.SourceOffset);
      const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, INT32_MAX));
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      if (n > 0) blob->Read(static_cast<uint32_t>(offset), static_cast<uint32_t>(n), bytes.data());
      info.SourceLen = n;
      SetSlotVariant(info.Dest, VarArrayOfBytes(std::move(bytes)));
      return csSuccess;
    }
    if (IsFixedType(d)) {
      TBlob* blob = SourceBlob(info.Source);
      return FixedFromBinary(d, info, blob->GetDataSize(), true, csInvalidBlobValue,
                             [blob](uint8_t* buf, int32_t n) {
                               blob->Read(0, static_cast<uint32_t>(n), buf);
                             });
    }
    return csInvalidDataMapping;
  }
  // Long text to numbers, decimals, Boolean, dates: the whole text from
  // SourceOffset, then the rules of text sources.
  std::string text;
  if (s == dtWideMemo)
    TDataConverters::WideBlobToAnsiText(info.Source, info.SourceOffset, info.SourceLen, 0, -1,
                                        text, true);
  else
    TDataConverters::BlobToAnsiText(info.Source, info.SourceOffset, info.SourceLen, 0, -1, text);
  return ConvertTextValue(d, info, text, true);
}

TConvertStatus ConvertFromBytes(uint16_t s, uint16_t d, TConvertInfo& info) {
  const ByteSource b = ReadByteSource(s, info);
  if (IsFixedType(d)) {
    return FixedFromBinary(d, info, b.Len, false, csInvalidBinaryValue,
                           [&b](uint8_t* buf, int32_t n) { std::memcpy(buf, b.P, static_cast<size_t>(n)); });
  }
  const bool fixedSource = s == dtBytes || s == dtExtBytes;
  if (IsTextType(d)) {
    TextValue t = BytesAsText(b.P, b.Len, IsWideText(d), fixedSource);
    return WriteText(d, info, t, info.SourceOffset);
  }
  if (IsBytesType(d)) return WriteBytes(d, info, b.P, b.Len, info.SourceOffset);
  if (IsLongType(d)) {
    info.SourceLen = b.Len;
    return TDataConverters::CopyBytesToBlob(b.P, info.SourceOffset, info.SourceLen, info.Dest,
                                            info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  }
  if (d == dtVariant) {
    const int32_t offset = std::clamp(info.SourceOffset, 0, b.Len);
    const int32_t n = b.Len - offset;
    info.SourceLen = n;
    SetSlotVariant(info.Dest, ByteArray(b.P + offset, n));
    return csSuccess;
  }
  if (d == dtGuid) {
    info.SourceLen = b.Len;
    const TConvertStatus status = TDataConverters::BytesToGuidText(
        b.P, info.SourceLen, static_cast<char*>(info.Dest), info.DestLen, info.IgnoreConvertErrors);
    // The converter reports the zero GUID text it wrote for a source of
    // another length as success.
    return status == csInvalidGUIDValue && info.IgnoreConvertErrors ? csSuccess : status;
  }
  return csInvalidDataMapping;
}

TConvertStatus ConvertFromGuid(uint16_t d, TConvertInfo& info) {
  const char* src = static_cast<const char*>(info.Source);
  if (d == dtString || d == dtExtString) {
    TextValue t = ReadSourceText(dtString, info, true);
    return WriteText(d, info, t, info.SourceOffset);
  }
  if (d == dtWideString || d == dtExtWideString) {
    TextValue t = ReadSourceText(dtString, info, true);
    t.AsWide();
    return WriteText(d, info, t, 0);
  }
  switch (d) {
    case dtBytes: {
      const TConvertStatus status = TDataConverters::GuidTextToBytes(
          src, info.SourceLen, static_cast<uint8_t*>(info.Dest), info.DestLen,
          info.IgnoreConvertErrors);
      info.SourceLen = 16;
      return status;
    }
    case dtVarBytes: {
      // The length word never claims more than was written.
      auto* dest = static_cast<uint8_t*>(info.Dest);
      const int32_t cap = std::min(info.DestLen, 65535);
      const TConvertStatus status = TDataConverters::GuidTextToBytes(
          src, info.SourceLen, dest + 2, cap, info.IgnoreConvertErrors);
      info.SourceLen = 16;
      if (status != csSuccess)
        WriteWord(dest, 0);
      else
        WriteWord(dest, static_cast<uint16_t>(cap >= 16 ? 16 : std::max(0, cap)));
      return status;
    }
    case dtExtBytes:
    case dtExtVarBytes: {
      uint8_t bytes[16];
      TDataConverters::GuidTextToBytes(src, info.SourceLen, bytes, 16, false);
      return WriteBytes(d, info, bytes, 16, 0);
    }
  }
  return csInvalidDataMapping;
}

}  // namespace typemap_detail
