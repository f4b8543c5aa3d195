#include "jet/storage/JetPageChannel.h"

#include <algorithm>
#include <cstring>

#include "jet/storage/JetFormat.h"
#include "platform/Files.h"
#include "platform/Format.h"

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
  if (!FUndo.empty()) {
    // Only the first change of a page since the innermost mark is kept.
    auto& undo = FUndo.back();
    if (!undo.count(n)) undo.emplace(n, it == FImages.end() ? TBytes() : it->second);
  }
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

void TJetJournal::ReleaseSavepoint() {
  ACCESS_ASSERT_MSG(!FUndo.empty(), "No savepoint to release");
  std::map<int32_t, TBytes> released = std::move(FUndo.back());
  FUndo.pop_back();
  if (FUndo.empty()) return;
  // The savepoint around it keeps the older image of a page both changed.
  auto& outer = FUndo.back();
  for (auto& [n, image] : released) outer.emplace(n, std::move(image));
}

void TJetJournal::RollbackToSavepoint() {
  ACCESS_ASSERT_MSG(!FUndo.empty(), "No savepoint to roll back to");
  for (auto& [n, image] : FUndo.back()) {
    if (image.empty())
      FImages.erase(n);
    else
      FImages[n] = std::move(image);
  }
  FUndo.pop_back();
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
  CheckWriteInProgress();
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
  FSavepointFileSizes.clear();
  if (FWriteCount > 0) --FWriteCount;
}

void TJetPageChannel::StartSavepoint() {
  CheckWriteInProgress();
  FSavepointFileSizes.push_back(FFileSize);
  FJournal.StartSavepoint();
}

void TJetPageChannel::ReleaseSavepoint() {
  ACCESS_ASSERT_MSG(!FSavepointFileSizes.empty(), "No savepoint to release");
  FJournal.ReleaseSavepoint();
  FSavepointFileSizes.pop_back();
}

void TJetPageChannel::RollbackToSavepoint() {
  ACCESS_ASSERT_MSG(!FSavepointFileSizes.empty(), "No savepoint to roll back to");
  FJournal.RollbackToSavepoint();
  FFileSize = FSavepointFileSizes.back();
  FSavepointFileSizes.pop_back();
  ++FChangeCount;
}

void TJetPageChannel::ResetFileSize() {
  ++FChangeCount;
  FFileSize = FFile.Size();
}

