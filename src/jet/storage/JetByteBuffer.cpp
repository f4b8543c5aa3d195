/*
 * Moves numbers and byte runs in and out of a byte array through one cursor. Gets are checked
 * against the limit, while puts grow the array when they pass its end; both leave the position
 * just behind the bytes they touched, so the gets that name an offset move the cursor too. To read
 * back what was put, Flip turns the written end into the limit and returns to the start. The span
 * reader keeps no cursor and raises EJetDamagedValue where the buffer raises EJetError. The row
 * functions at the end find a row's bounds through the buffer's word reads.
 */
#include "jet/storage/JetByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "jet/storage/JetFormat.h"
#include "platform/Files.h"
#include "platform/Format.h"

// ---------------------------------------------------------------------------
// TJetByteBuffer

TJetByteBuffer::TJetByteBuffer(int32_t size, TJetByteOrder order)
    : ByteOrder(order), FData(static_cast<size_t>(std::max<int32_t>(size, 0))), FLimit(Size()) {}

void TJetByteBuffer::BoundError(const char* what, int32_t value) {
  throw EJetError(::Format("Invalid buffer %s %d", what, value));
}

void TJetByteBuffer::Clear() {
  FPosition = 0;
  FLimit = Size();
  FMark = -1;
}

void TJetByteBuffer::Rewind() {
  FPosition = 0;
  FMark = -1;
}

void TJetByteBuffer::Flip() {
  FLimit = FPosition;
  FPosition = 0;
  FMark = -1;
}

// The bytes go first because Clear takes the limit from the size, which leaves both at 0.
void TJetByteBuffer::Reset() {
  FData.clear();
  Clear();
}

void TJetByteBuffer::ResetToMark() {
  // -1 stands for no mark, as Clear, Rewind and Flip leave it; a mark at 0 is valid.
  if (FMark < 0) throw EJetError("Invalid mark position");
  FPosition = FMark;
}

void TJetByteBuffer::SwapContent(TBytes& bytes) {
  // Equal sizes keep the position, limit and mark valid for the new content.
  ACCESS_ASSERT_MSG(bytes.size() == FData.size(), "Buffer content of another size");
  FData.swap(bytes);
}

void TJetByteBuffer::Resize(int32_t size) {
  FData.resize(static_cast<size_t>(std::max<int32_t>(size, 0)));
  Clear();
}

void TJetByteBuffer::Fill(int32_t from, int32_t to, uint8_t value) {
  if (to <= from) return;
  // Filling past the end grows the buffer; the position stays where it was.
  EnsureSize(to);
  if (from < 0) throw EJetError(::Format("Invalid buffer position %d", from));
  std::memset(FData.data() + from, value, static_cast<size_t>(to - from));
}

void TJetByteBuffer::InvertBytes(int32_t offset, int32_t count) {
  if (count <= 0) return;
  // The sum is taken in 64 bits, since offset + count could overflow 32. The bound is the size,
  // not the limit.
  if (offset < 0 || static_cast<int64_t>(offset) + count > Size())
    throw EJetError(::Format("Invalid buffer position %d", offset));
  for (int32_t i = 0; i < count; ++i) FData[offset + i] = static_cast<uint8_t>(~FData[offset + i]);
}

void TJetByteBuffer::RangeError(int64_t offset, int64_t count) const {
  throw EJetError(::Format("Invalid page data: %d bytes at offset %d, data ends at %d", count, offset, FLimit));
}

uint8_t TJetByteBuffer::GetByte() { return static_cast<uint8_t>(GetOrdered(FPosition, 1, ByteOrder)); }
int16_t TJetByteBuffer::GetShortOrdered(TJetByteOrder order) {
  return static_cast<int16_t>(GetOrdered(FPosition, 2, order));
}
// Three bytes are never sign-extended: FF FF FF reads as 16777215, whereas FF FF read as a short
// is -1.
int32_t TJetByteBuffer::Get3ByteIntOrdered(TJetByteOrder order) {
  return static_cast<int32_t>(GetOrdered(FPosition, 3, order));
}
int32_t TJetByteBuffer::GetIntOrdered(TJetByteOrder order) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetOrdered(FPosition, 4, order)));
}
int64_t TJetByteBuffer::GetInt64At(int32_t offset) {
  return static_cast<int64_t>(GetOrdered(offset, 8, ByteOrder));
}

// The sign depends on the width: 1 and 3 bytes give unsigned values, 2 and 4 signed ones.
int32_t TJetByteBuffer::GetSizedIntAt(int32_t offset, int32_t count) {
  switch (count) {
    case 1: return GetByteAt(offset);
    case 2: return GetShortAt(offset);
    case 3: return Get3ByteIntAt(offset);
    case 4: return GetIntAt(offset);
    default: throw EJetError(::Format("Invalid number of bytes %d", count));
  }
}

int32_t TJetByteBuffer::GetSizedInt(int32_t count) { return GetSizedIntAt(FPosition, count); }

TBytes TJetByteBuffer::GetBytesAt(int32_t offset, int32_t count) {
  // Checked before the copy is allocated, so a damaged count raises instead of sizing it.
  CheckRange(offset, count);
  TBytes out(FData.begin() + offset, FData.begin() + offset + count);
  FPosition = offset + count;
  return out;
}

TBytes TJetByteBuffer::GetBytes(int32_t count) { return GetBytesAt(FPosition, count); }

void TJetByteBuffer::GetBytesInto(TBytes& bytes) {
  CheckRange(FPosition, static_cast<int64_t>(bytes.size()));  // before the size is narrowed
  GetBytesIntoRange(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TJetByteBuffer::GetBytesIntoRange(TBytes& bytes, int32_t index, int32_t count) {
  // A target range outside the array is the caller's fault; saying so beats
  // leaving the array untouched as if the bytes had been read.
  if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > static_cast<int64_t>(bytes.size()))
    throw EJetError(::Format("Invalid target range: %d bytes at index %d, array holds %d", count, index,
                             static_cast<int64_t>(bytes.size())));
  // Both ranges are checked before the copy, so a failure leaves the array and the position
  // untouched.
  CheckRange(FPosition, count);
  if (count > 0) std::memcpy(bytes.data() + index, FData.data() + FPosition, static_cast<size_t>(count));
  FPosition += count;
}

void TJetByteBuffer::Grow(int64_t end) {
  if (end > 0x7FFFFFFF) throw EJetError(::Format("Invalid buffer position %d", end));
  // Asked before the resize changes the size. With size 10 and limit 10, growing to 14 moves the
  // limit to 14; a limit of 6 stays 6.
  bool limitAtEnd = FLimit == Size();
  FData.resize(static_cast<size_t>(end));
  if (limitAtEnd) FLimit = Size();
}

void TJetByteBuffer::NegativePosition(int32_t offset) {
  throw EJetError(::Format("Invalid buffer position %d", offset));
}

void TJetByteBuffer::PutBytesRange(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  // Growing may move the array, so its address is taken only afterwards.
  EnsureSize(static_cast<int64_t>(FPosition) + count);
  std::memcpy(FData.data() + FPosition, bytes, static_cast<size_t>(count));
  FPosition += count;
}
// Copies what lies between the other buffer's position and limit, without moving its position.
void TJetByteBuffer::PutBuffer(const TJetByteBuffer& other) {
  PutBytesRange(other.FData.data() + other.FPosition, other.GetRemaining());
}
void TJetByteBuffer::PutBufferRange(const TJetByteBuffer& other, int32_t offset, int32_t count) {
  other.CheckRange(offset, count);
  PutBytesRange(other.FData.data() + offset, count);
}

// ---------------------------------------------------------------------------
// TJetSpanReader

void TJetSpanReader::Fail(const std::string& reason) const {
  throw EJetDamagedValue(reason, FColumn ? *FColumn : std::string());
}

void TJetSpanReader::TooShort(size_t needed) const {
  Fail(::Format("value of %d bytes where %d are needed", FBytes.size(), needed));
}

uint64_t TJetSpanReader::Digits(size_t at, size_t count, uint64_t max, const char* reason) const {
  Need(at, count);
  uint64_t v = 0;
  for (size_t i = at; i < at + count; ++i) {
    uint8_t c = FBytes[i];
    if (c < '0' || c > '9') Fail(reason);
    // With max 255 and v 25, digit 5 passes (25 <= 250 / 10) and digit 6 fails (25 > 249 / 10 =
    // 24). Testing digit > max first keeps the unsigned max - digit from wrapping.
    unsigned digit = c - '0';
    // v * 10 + digit <= max, asked without overflowing.
    if (digit > max || v > (max - digit) / 10) Fail(reason);
    v = v * 10 + digit;
  }
  return v;
}

int32_t JetDataRowStart(TJetByteBuffer& page, const TJetFormat& format, int32_t row) {
  // The mask keeps the low 13 bits: a word of 0x8F00 gives the start 0x0F00.
  return page.GetWordAt(format.RowStartOffset + format.RowOffsetSize * row) & 0x1FFF;
}

int32_t JetDataRowEnd(TJetByteBuffer& page, const TJetFormat& format, int32_t row) {
  // Rows are laid from the page's end downwards: with starts 4000 and 3900, row 1 covers 3900 up
  // to 4000.
  return row == 0 ? format.PageSize : JetDataRowStart(page, format, row - 1);
}
