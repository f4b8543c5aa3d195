// Byte buffers and checked readers of file bytes.
//
// Every get checks that the bytes lie inside the buffer's limit and raises
// EJetError otherwise: file bytes are untrusted, so an offset taken from a
// damaged page can never read outside the data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jet/storage/JetConsts.h"

class TFile;
class TJetFormat;

using TBytes = std::vector<uint8_t>;

class TJetByteBuffer {
public:
  explicit TJetByteBuffer(int32_t size = 0, TJetByteOrder order = joLITTLE_ENDIAN);

  TJetByteOrder ByteOrder;

  int32_t Size() const { return static_cast<int32_t>(FData.size()); }
  int32_t Position() const { return FPosition; }
  // (Inline: a row read sets both for every row.)
  void SetPosition(int32_t position) {
    if (position < 0 || position > Size()) BoundError("position", position);
    FPosition = position;
  }
  int32_t Limit() const { return FLimit; }
  void SetLimit(int32_t limit) {
    if (limit < 0 || limit > Size()) BoundError("limit", limit);
    FLimit = limit;
    if (FPosition > FLimit) FPosition = FLimit;
  }
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }

  void Clear();
  void Rewind();
  void Flip();
  void Reset();
  void Mark() { FMark = FPosition; }
  void ResetToMark();
  int32_t MarkPosition() const { return FMark; }
  int32_t GetRemaining() const { return FLimit > FPosition ? FLimit - FPosition : 0; }
  void Resize(int32_t size);
  // Exchanges the content with `bytes`, which must be as long (position,
  // limit and mark stay): a page image changes hands without a copy.
  void SwapContent(TBytes& bytes);

  void Fill(int32_t from, int32_t to, uint8_t value);
  void FillZero(int32_t from, int32_t to) { Fill(from, to, 0); }
  void FillOnes(int32_t from, int32_t to) { Fill(from, to, 0xFF); }
  void InvertBytes(int32_t offset, int32_t count);

  // Raises unless [offset, offset + count) lies inside [0, limit).
  void CheckRange(int64_t offset, int64_t count) const {
    if (offset < 0 || count < 0 || offset + count > FLimit) RangeError(offset, count);
  }

  uint8_t GetByte();
  uint8_t GetByteAt(int32_t offset);
  int16_t GetShort() { return GetShortOrdered(ByteOrder); }
  int16_t GetShortOrdered(TJetByteOrder order);
  int16_t GetShortAt(int32_t offset) { return GetShortAtOrdered(offset, ByteOrder); }
  int16_t GetShortAtOrdered(int32_t offset, TJetByteOrder order);
  uint16_t GetWordAt(int32_t offset) { return static_cast<uint16_t>(GetShortAt(offset)); }
  int32_t Get3ByteInt() { return Get3ByteIntOrdered(ByteOrder); }
  int32_t Get3ByteIntOrdered(TJetByteOrder order);
  int32_t Get3ByteIntAt(int32_t offset) { return Get3ByteIntAtOrdered(offset, ByteOrder); }
  int32_t Get3ByteIntAtOrdered(int32_t offset, TJetByteOrder order);
  int32_t GetInt() { return GetIntOrdered(ByteOrder); }
  int32_t GetIntOrdered(TJetByteOrder order);
  int32_t GetIntAt(int32_t offset) { return GetIntAtOrdered(offset, ByteOrder); }
  int32_t GetIntAtOrdered(int32_t offset, TJetByteOrder order);
  int64_t GetInt64At(int32_t offset);
  int32_t GetSizedInt(int32_t count);
  int32_t GetSizedIntAt(int32_t offset, int32_t count);
  TBytes GetBytes(int32_t count);
  TBytes GetBytesAt(int32_t offset, int32_t count);
  void GetBytesInto(TBytes& bytes);
  // Reads count bytes at the position into bytes[index ...]. A target range
  // that does not lie inside the array raises EJetError and reads nothing.
  void GetBytesIntoRange(TBytes& bytes, int32_t index, int32_t count);

  // Puts grow the buffer when they pass its end.
  void PutByte(uint8_t value) { PutOrdered(value, 1, ByteOrder); }
  void PutByteAt(int32_t offset, uint8_t value) {
    SetPositionForPut(offset);
    PutByte(value);
  }
  void PutShort(int16_t value) { PutShortOrdered(value, ByteOrder); }
  void PutShortAt(int32_t offset, int16_t value) {
    SetPositionForPut(offset);
    PutShort(value);
  }
  void PutShortOrdered(int16_t value, TJetByteOrder order) { PutOrdered(static_cast<uint16_t>(value), 2, order); }
  void Put3ByteInt(int32_t value) { Put3ByteIntOrdered(value, ByteOrder); }
  void Put3ByteIntOrdered(int32_t value, TJetByteOrder order) {
    PutOrdered(static_cast<uint32_t>(value) & 0xFFFFFF, 3, order);
  }
  void PutInt(int32_t value) { PutIntOrdered(value, ByteOrder); }
  void PutIntAt(int32_t offset, int32_t value) {
    SetPositionForPut(offset);
    PutInt(value);
  }
  void PutIntOrdered(int32_t value, TJetByteOrder order) { PutOrdered(static_cast<uint32_t>(value), 4, order); }
  void PutBytes(const TBytes& bytes) { PutBytesRange(bytes.data(), static_cast<int32_t>(bytes.size())); }
  void PutBytesRange(const uint8_t* bytes, int32_t count);
  void PutBuffer(const TJetByteBuffer& other);
  void PutBufferRange(const TJetByteBuffer& other, int32_t offset, int32_t count);

private:
  [[noreturn]] void RangeError(int64_t offset, int64_t count) const;
  // "Invalid buffer position %d", "Invalid buffer limit %d".
  [[noreturn]] static void BoundError(const char* what, int32_t value);
  uint64_t GetOrdered(int32_t offset, int width, TJetByteOrder order);
  void PutOrdered(uint64_t value, int width, TJetByteOrder order);
  void EnsureSize(int64_t end) {
    if (end > Size()) Grow(end);
  }
  void Grow(int64_t end);
  void SetPositionForPut(int32_t offset) {
    if (offset < 0) NegativePosition(offset);
    EnsureSize(offset);
    FPosition = offset;
  }
  [[noreturn]] static void NegativePosition(int32_t offset);

  std::vector<uint8_t> FData;
  int32_t FPosition = 0;
  int32_t FLimit = 0;
  int32_t FMark = -1;
};

// A checked reader over bytes already in memory (a value's bytes, a
// long-value reference, a property blob). Every read names its offset and
// width and raises EJetDamagedValue when they pass the end, so a decoder
// that walks such bytes by hand cannot read beyond them; the column, when
// given, is named in the message.
class TJetSpanReader {
public:
  explicit TJetSpanReader(std::span<const uint8_t> bytes, const std::string* column = nullptr)
      : FBytes(bytes), FColumn(column) {}
  size_t Size() const { return FBytes.size(); }
  // Raises unless [at, at + count) lies inside the bytes.
  void Need(size_t at, size_t count) const {
    if (at > FBytes.size() || count > FBytes.size() - at) TooShort(at + count);
  }
  uint8_t Byte(size_t at) const {
    Need(at, 1);
    return FBytes[at];
  }
  uint64_t Ordered(size_t at, int width, TJetByteOrder order) const;
  std::span<const uint8_t> Bytes(size_t at, size_t count) const {
    Need(at, count);
    return FBytes.subspan(at, count);
  }
  // count decimal digits as a number; raises (with the reason given) unless
  // every byte is a digit and the number is at most max.
  uint64_t Digits(size_t at, size_t count, uint64_t max, const char* reason) const;
  [[noreturn]] void Fail(const std::string& reason) const;

private:
  [[noreturn]] void TooShort(size_t needed) const;
  std::span<const uint8_t> FBytes;
  const std::string* FColumn;
};


// Bounds of a row of a data page: its start from its offset word (flags
// masked off), its end at the start of the row before it or the page end.
int32_t JetDataRowStart(TJetByteBuffer& page, const TJetFormat& format, int32_t row);
int32_t JetDataRowEnd(TJetByteBuffer& page, const TJetFormat& format, int32_t row);

// A number of width (1..8) bytes in the given byte order, read from or
// written to bytes the caller has checked.
inline uint64_t JetReadOrdered(const uint8_t* p, int width, TJetByteOrder order) {
  uint64_t v = 0;
  if (order == joLITTLE_ENDIAN) {
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  } else {
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  }
  return v;
}
// The readers every row and page read goes through, inline.
inline uint64_t TJetByteBuffer::GetOrdered(int32_t offset, int width, TJetByteOrder order) {
  CheckRange(offset, width);
  uint64_t v = JetReadOrdered(FData.data() + offset, width, order);
  FPosition = offset + width;
  return v;
}
inline uint8_t TJetByteBuffer::GetByteAt(int32_t offset) {
  return static_cast<uint8_t>(GetOrdered(offset, 1, ByteOrder));
}
inline int16_t TJetByteBuffer::GetShortAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int16_t>(GetOrdered(offset, 2, order));
}
inline int32_t TJetByteBuffer::Get3ByteIntAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int32_t>(GetOrdered(offset, 3, order));
}
inline int32_t TJetByteBuffer::GetIntAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetOrdered(offset, 4, order)));
}
inline uint64_t TJetSpanReader::Ordered(size_t at, int width, TJetByteOrder order) const {
  Need(at, static_cast<size_t>(width));
  return JetReadOrdered(FBytes.data() + at, width, order);
}

inline void JetWriteOrdered(uint8_t* p, uint64_t value, int width, TJetByteOrder order) {
  for (int i = 0; i < width; ++i) {
    int shift = order == joLITTLE_ENDIAN ? 8 * i : 8 * (width - 1 - i);
    p[i] = static_cast<uint8_t>(value >> shift);
  }
}

inline void TJetByteBuffer::PutOrdered(uint64_t value, int width, TJetByteOrder order) {
  EnsureSize(static_cast<int64_t>(FPosition) + width);
  JetWriteOrdered(FData.data() + FPosition, value, width, order);
  FPosition += width;
}
// The 16 bytes of a GUID between the little-endian and the big-endian order
// of its first three fields (the last 8 bytes stand as they are).
inline void JetSwapGuidFields(uint8_t* guid) {
  std::swap(guid[0], guid[3]);
  std::swap(guid[1], guid[2]);
  std::swap(guid[4], guid[5]);
  std::swap(guid[6], guid[7]);
}

inline int16_t SwapSmallInt(int16_t v) {
  return static_cast<int16_t>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF));
}
inline uint16_t SwapWord(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
inline uint32_t SwapLongWord(uint32_t v) { return __builtin_bswap32(v); }
inline int32_t SwapLongInt(int32_t v) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}
inline int64_t SwapInt64(int64_t v) {
  return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v)));
}
