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

void TJetByteBuffer::SetPosition(int32_t position) {
  if (position < 0 || position > Size())
    throw EJetError(::Format("Invalid buffer position %d", position));
  FPosition = position;
}

void TJetByteBuffer::SetLimit(int32_t limit) {
  if (limit < 0 || limit > Size()) throw EJetError(::Format("Invalid buffer limit %d", limit));
  FLimit = limit;
  if (FPosition > FLimit) FPosition = FLimit;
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

void TJetByteBuffer::Reset() {
  FData.clear();
  Clear();
}

void TJetByteBuffer::ResetToMark() {
  if (FMark < 0) throw EJetError("Invalid mark position");
  FPosition = FMark;
}

void TJetByteBuffer::Resize(int32_t size) {
  FData.resize(static_cast<size_t>(std::max<int32_t>(size, 0)));
  Clear();
}

void TJetByteBuffer::Fill(int32_t from, int32_t to, uint8_t value) {
  if (to <= from) return;
  EnsureSize(to);
  if (from < 0) throw EJetError(::Format("Invalid buffer position %d", from));
  std::memset(FData.data() + from, value, static_cast<size_t>(to - from));
}

void TJetByteBuffer::InvertBytes(int32_t offset, int32_t count) {
  if (count <= 0) return;
  if (offset < 0 || static_cast<int64_t>(offset) + count > Size())
    throw EJetError(::Format("Invalid buffer position %d", offset));
  for (int32_t i = 0; i < count; ++i) FData[offset + i] = static_cast<uint8_t>(~FData[offset + i]);
}

void TJetByteBuffer::CheckRange(int64_t offset, int64_t count) const {
  if (offset < 0 || count < 0 || offset + count > FLimit)
    throw EJetError(::Format("Invalid page data: %d bytes at offset %d, data ends at %d", count,
                           offset, FLimit));
}

uint64_t TJetByteBuffer::GetOrdered(int32_t offset, int width, TJetByteOrder order) {
  CheckRange(offset, width);
  uint64_t v = JetReadOrdered(FData.data() + offset, width, order);
  FPosition = offset + width;
  return v;
}

uint8_t TJetByteBuffer::GetByte() { return static_cast<uint8_t>(GetOrdered(FPosition, 1, ByteOrder)); }
uint8_t TJetByteBuffer::GetByteAt(int32_t offset) {
  return static_cast<uint8_t>(GetOrdered(offset, 1, ByteOrder));
}
int16_t TJetByteBuffer::GetShortOrdered(TJetByteOrder order) {
  return static_cast<int16_t>(GetOrdered(FPosition, 2, order));
}
int16_t TJetByteBuffer::GetShortAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int16_t>(GetOrdered(offset, 2, order));
}
int32_t TJetByteBuffer::Get3ByteIntOrdered(TJetByteOrder order) {
  return static_cast<int32_t>(GetOrdered(FPosition, 3, order));
}
int32_t TJetByteBuffer::Get3ByteIntAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int32_t>(GetOrdered(offset, 3, order));
}
int32_t TJetByteBuffer::GetIntOrdered(TJetByteOrder order) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetOrdered(FPosition, 4, order)));
}
int32_t TJetByteBuffer::GetIntAtOrdered(int32_t offset, TJetByteOrder order) {
  return static_cast<int32_t>(static_cast<uint32_t>(GetOrdered(offset, 4, order)));
}
int64_t TJetByteBuffer::GetInt64At(int32_t offset) {
  return static_cast<int64_t>(GetOrdered(offset, 8, ByteOrder));
}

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
  CheckRange(FPosition, count);
  if (count > 0) std::memcpy(bytes.data() + index, FData.data() + FPosition, static_cast<size_t>(count));
  FPosition += count;
}

void TJetByteBuffer::EnsureSize(int64_t end) {
  if (end > 0x7FFFFFFF) throw EJetError(::Format("Invalid buffer position %d", end));
  if (end > Size()) {
    bool limitAtEnd = FLimit == Size();
    FData.resize(static_cast<size_t>(end));
    if (limitAtEnd) FLimit = Size();
  }
}

void TJetByteBuffer::PutOrdered(uint64_t value, int width, TJetByteOrder order) {
  EnsureSize(static_cast<int64_t>(FPosition) + width);
  JetWriteOrdered(FData.data() + FPosition, value, width, order);
  FPosition += width;
}

void TJetByteBuffer::PutByte(uint8_t value) { PutOrdered(value, 1, ByteOrder); }
void TJetByteBuffer::PutByteAt(int32_t offset, uint8_t value) {
  SetPositionForPut(offset);
  PutByte(value);
}
void TJetByteBuffer::PutShortAt(int32_t offset, int16_t value) {
  SetPositionForPut(offset);
  PutShort(value);
}
void TJetByteBuffer::PutShortOrdered(int16_t value, TJetByteOrder order) {
  PutOrdered(static_cast<uint16_t>(value), 2, order);
}
void TJetByteBuffer::Put3ByteIntOrdered(int32_t value, TJetByteOrder order) {
  PutOrdered(static_cast<uint32_t>(value) & 0xFFFFFF, 3, order);
}
void TJetByteBuffer::PutIntAt(int32_t offset, int32_t value) {
  SetPositionForPut(offset);
  PutInt(value);
}
void TJetByteBuffer::PutIntOrdered(int32_t value, TJetByteOrder order) {
  PutOrdered(static_cast<uint32_t>(value), 4, order);
}
void TJetByteBuffer::PutBytes(const TBytes& bytes) {
  PutBytesRange(bytes.data(), static_cast<int32_t>(bytes.size()));
}
void TJetByteBuffer::PutBytesRange(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  EnsureSize(static_cast<int64_t>(FPosition) + count);
  std::memcpy(FData.data() + FPosition, bytes, static_cast<size_t>(count));
  FPosition += count;
}
void TJetByteBuffer::PutBuffer(const TJetByteBuffer& other) {
  PutBytesRange(other.FData.data() + other.FPosition, other.GetRemaining());
}
void TJetByteBuffer::PutBufferRange(const TJetByteBuffer& other, int32_t offset, int32_t count) {
  other.CheckRange(offset, count);
  PutBytesRange(other.FData.data() + offset, count);
}

void TJetByteBuffer::SetPositionForPut(int32_t offset) {
  if (offset < 0) throw EJetError(::Format("Invalid buffer position %d", offset));
  EnsureSize(offset);
  FPosition = offset;
}

// ---------------------------------------------------------------------------
// TJetSpanReader

void TJetSpanReader::Fail(const std::string& reason) const {
  throw EJetDamagedValue(reason, FColumn ? *FColumn : std::string());
}

void TJetSpanReader::Need(size_t at, size_t count) const {
  if (at > FBytes.size() || count > FBytes.size() - at)
    Fail(::Format("value of %d bytes where %d are needed", FBytes.size(), at + count));
}

uint64_t TJetSpanReader::Ordered(size_t at, int width, TJetByteOrder order) const {
  Need(at, static_cast<size_t>(width));
  return JetReadOrdered(FBytes.data() + at, width, order);
}

uint64_t TJetSpanReader::Digits(size_t at, size_t count, uint64_t max, const char* reason) const {
  Need(at, count);
  uint64_t v = 0;
  for (size_t i = at; i < at + count; ++i) {
    uint8_t c = FBytes[i];
    if (c < '0' || c > '9') Fail(reason);
    unsigned digit = c - '0';
    // v * 10 + digit <= max, asked without overflowing.
    if (digit > max || v > (max - digit) / 10) Fail(reason);
    v = v * 10 + digit;
  }
  return v;
}

// ---------------------------------------------------------------------------
// TJetJournal

int32_t TJetJournal::ReadPage(int32_t n, TJetByteBuffer& buffer) const {
  auto it = FImages.find(n);
  if (it == FImages.end()) return 0;
  buffer.SetPosition(0);
  buffer.PutBytes(it->second);
  return FPageSize;
}

int32_t TJetJournal::WritePage(int32_t n, const TJetByteBuffer& buffer) {
  size_t copy = static_cast<size_t>(std::min(FPageSize, buffer.Size()));
  auto it = FImages.find(n);
  if (FSavepoint && !FUndo.count(n)) FUndo[n] = it == FImages.end() ? TBytes() : it->second;
  if (it != FImages.end()) {
    // The slot's storage is reused: no allocation per page write.
    std::memcpy(it->second.data(), buffer.Data(), copy);
    std::fill(it->second.begin() + static_cast<ptrdiff_t>(copy), it->second.end(), 0);
    return 0;
  }
  TBytes image(static_cast<size_t>(FPageSize), 0);
  std::memcpy(image.data(), buffer.Data(), copy);
  FImages.emplace(n, std::move(image));
  return FPageSize;
}

void TJetJournal::RollbackToSavepoint() {
  for (auto& [n, image] : FUndo) {
    if (image.empty())
      FImages.erase(n);
    else
      FImages[n] = std::move(image);
  }
  FUndo.clear();
  FSavepoint = false;
}

// ---------------------------------------------------------------------------
// TJetPageChannel

TJetPageChannel::TJetPageChannel(TFile& file, TJetFormat& format)
    : FFile(file), FFormat(format), FJournal(format.PageSize), FFileSize(file.Size()) {}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::CreateBuffer(int32_t size, TJetByteOrder order) {
  return std::make_unique<TJetByteBuffer>(size, order);
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::NewPageBuffer() const {
  return CreatePageBuffer(FFormat.PageSize);
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::NarrowBuffer(const TJetByteBuffer& buffer,
                                                              int32_t start, int32_t end) {
  if (start < 0 || end < start || end > buffer.Size())
    throw EJetError(::Format("Invalid row bounds %d to %d", start, end));
  std::unique_ptr<TJetByteBuffer> out;
  NarrowBufferInto(buffer, start, end, out);
  return out;
}

void TJetPageChannel::NarrowBufferInto(const TJetByteBuffer& buffer, int32_t start, int32_t end,
                                       std::unique_ptr<TJetByteBuffer>& out) {
  if (start < 0 || end < start || end > buffer.Size())
    throw EJetError(::Format("Invalid row bounds %d to %d", start, end));
  if (!out || out->Size() != buffer.Size()) out = std::make_unique<TJetByteBuffer>(buffer.Size(), buffer.ByteOrder);
  out->ByteOrder = buffer.ByteOrder;
  // Nothing past the limit can be read, so the bytes up to it are enough.
  std::memcpy(out->Data(), buffer.Data(), static_cast<size_t>(end));
  out->SetLimit(end);
  out->SetPosition(start);
  out->Mark();
}

void TJetPageChannel::ExtendPageBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const {
  int32_t keep = buffer->Limit();
  auto out = std::make_unique<TJetByteBuffer>(buffer->Size() + FFormat.PageSize - 8, buffer->ByteOrder);
  std::memcpy(out->Data(), buffer->Data(), static_cast<size_t>(keep));
  out->SetPosition(keep);
  buffer = std::move(out);
}

int32_t TJetPageChannel::PageCount(int64_t size) const {
  return static_cast<int32_t>(std::min<int64_t>(size / FFormat.PageSize, 0x7FFFFFFF));
}

void TJetPageChannel::ValidatePageNumber(int32_t n) const {
  if (n < 0 || n >= PageCount()) throw EJetError(::Format("Invalid page number %d", n));
}

void TJetPageChannel::ApplyHeaderMask(TJetByteBuffer& buffer) const {
  const uint8_t* mask = FFormat.HeaderMask();
  int32_t end = std::min(FFormat.MaskOffset + FFormat.HeaderMaskSize, buffer.Size());
  for (int32_t i = FFormat.MaskOffset; i < end; ++i) buffer.Data()[i] ^= mask[i - FFormat.MaskOffset];
}

void TJetPageChannel::ReadHeaderPage(TJetByteBuffer& buffer) {
  buffer.Resize(std::max(buffer.Size(), FFormat.PageSize));
  int64_t got = FFile.ReadAt(0, buffer.Data(), FFormat.PageSize);
  buffer.SetPosition(static_cast<int32_t>(got));
  buffer.Flip();
  if (got < FFormat.PageSize)
    throw EJetError(::Format("Failed attempting to read %d bytes from page %d, only read %d",
                           FFormat.PageSize, 0, got));
  ApplyHeaderMask(buffer);
}

void TJetPageChannel::ReadPage(TJetByteBuffer& buffer, int32_t n) {
  if (n == 0) {
    ReadHeaderPage(buffer);
    return;
  }
  ValidatePageNumber(n);
  ++FReadCount;
  if (buffer.Size() < FFormat.PageSize) buffer.Resize(FFormat.PageSize);
  buffer.Clear();
  int64_t got = FJournal.ReadPage(n, buffer);
  if (got == 0) {
    got = FFile.ReadAt(static_cast<int64_t>(n) * FFormat.PageSize, buffer.Data(), FFormat.PageSize);
    buffer.SetPosition(static_cast<int32_t>(got));
  }
  buffer.Flip();
  if (got < FFormat.PageSize)
    throw EJetError(::Format("Failed attempting to read %d bytes from page %d, only read %d",
                           FFormat.PageSize, n, got));
}

void TJetPageChannel::CheckWriteInProgress() const {
  if (!IsWriting()) throw EJetError("No write operation in progress");
}

void TJetPageChannel::WritePage(TJetByteBuffer& buffer, int32_t n, int32_t offset) {
  CheckWriteInProgress();
  ValidatePageNumber(n);
  // The header page is never written: every reader takes it from the file.
  ACCESS_ASSERT_MSG(n != 0, "Header page write");
  // The changed part, from offset to the buffer's limit, must end inside
  // the page.
  buffer.Rewind();
  int64_t size = static_cast<int64_t>(offset) + std::max(0, buffer.Limit() - offset);
  if (offset < 0 || size > FFormat.PageSize || buffer.Limit() > FFormat.PageSize)
    throw EJetError(::Format("Page buffer is too large, size %d", std::max<int64_t>(size, buffer.Limit())));
  ++FChangeCount;
  FJournal.WritePage(n, buffer);
}

int32_t TJetPageChannel::AllocateNewPage() {
  CheckWriteInProgress();
  if (FFileSize >= FFormat.MaxDatabaseSize)
    throw EJetError(::Format("Database is at maximum size %d", FFormat.MaxDatabaseSize));
  if (FFileSize % FFormat.PageSize != 0)
    throw EJetError(::Format("Database corrupted, file size %d is not multiple of page size %d",
                           FFileSize, FFormat.PageSize));
  int32_t n = PageCount();
  TJetByteBuffer zero(FFormat.PageSize);
  ++FChangeCount;
  FJournal.WritePage(n, zero);
  FFileSize += FFormat.PageSize;
  if (OnPageAllocated) OnPageAllocated(n);
  return n;
}

void TJetPageChannel::DeallocatePage(int32_t n) {
  CheckWriteInProgress();
  ValidatePageNumber(n);
  ACCESS_ASSERT_MSG(n != 0, "Header page release");
  TJetByteBuffer zero(FFormat.PageSize);
  ++FChangeCount;
  FJournal.WritePage(n, zero);
  if (OnPageReleased) OnPageReleased(n);
}

void TJetPageChannel::StartWrite() {
  if (FBroken) throw EJetError("A commit failed to write the database file; it accepts no further writes");
  if (FJournal.Count() > 0) throw EJetError("Page cache is not empty");
  ++FWriteCount;
}

void TJetPageChannel::WriteJournalToFile() {
  if (FJournal.Count() == 0) return;
  try {
    // Pages appended to the file go first, and reach the disk before any
    // page the file had is overwritten: a file that cannot grow (a full
    // disk, a size limit) fails the commit with its old pages intact.
    const int64_t size = FFile.Size();
    bool appended = false;
    for (const auto& [n, image] : FJournal.Images()) {
      int64_t offset = static_cast<int64_t>(n) * FFormat.PageSize;
      if (offset < size) continue;
      FFile.WriteAt(offset, image.data(), static_cast<int64_t>(image.size()));
      appended = true;
    }
    if (appended) FFile.Flush();
    for (const auto& [n, image] : FJournal.Images()) {
      int64_t offset = static_cast<int64_t>(n) * FFormat.PageSize;
      if (offset >= size) continue;
      FFile.WriteAt(offset, image.data(), static_cast<int64_t>(image.size()));
    }
    FFile.Flush();
  } catch (...) {
    // Pages written so far cannot be taken back: the file may be half
    // updated, so no later write operation may build on it.
    FBroken = true;
    throw;
  }
  FJournal.Clear();
}

void TJetPageChannel::FinishWrite() {
  // A rollback drops journal images that holders may have decoded.
  if (FJournal.Count() > 0) ++FChangeCount;
  FJournal.Clear();
  if (FWriteCount > 0) --FWriteCount;
}

void TJetPageChannel::StartSavepoint() {
  CheckWriteInProgress();
  FSavepointFileSize = FFileSize;
  FJournal.StartSavepoint();
}

void TJetPageChannel::ReleaseSavepoint() { FJournal.ReleaseSavepoint(); }

void TJetPageChannel::RollbackToSavepoint() {
  FJournal.RollbackToSavepoint();
  FFileSize = FSavepointFileSize;
  ++FChangeCount;
}

void TJetPageChannel::ResetFileSize() {
  ++FChangeCount;
  FFileSize = FFile.Size();
}

int32_t JetDataRowStart(TJetByteBuffer& page, const TJetFormat& format, int32_t row) {
  return page.GetWordAt(format.RowStartOffset + format.RowOffsetSize * row) & 0x1FFF;
}

int32_t JetDataRowEnd(TJetByteBuffer& page, const TJetFormat& format, int32_t row) {
  return row == 0 ? format.PageSize : JetDataRowStart(page, format, row - 1);
}
