// The page channel and the journal of page images: the commit machinery.
//
// STATES
//
//   idle        no write operation; reads come from the file.
//   writing(n)  StartWrite has run n times more than FinishWrite (the
//               outermost write operation and the cascades inside it);
//               WritePage, AllocateNewPage and DeallocatePage put page
//               images into the journal, and reads see the journal first.
//   savepoint(k) inside writing, k savepoints open, innermost last (the
//               statement's, then the row's): StartSavepoint marks the
//               journal and the page count; RollbackToSavepoint gives the
//               innermost back as they were at its mark, ReleaseSavepoint
//               keeps what was written since and folds it into the one
//               around it.
//   broken      a commit failed while writing the file: the file may be
//               half updated, so every later StartWrite is refused.
//
// TRANSITIONS
//
//   idle       --StartWrite-->              writing(1)
//   writing(n) --StartWrite-->              writing(n+1)
//   writing    --StartSavepoint-->          savepoint(1)
//   savepoint(k) --StartSavepoint-->        savepoint(k+1)
//   savepoint(k) --ReleaseSavepoint-->      savepoint(k-1) or writing
//   savepoint(k) --RollbackToSavepoint-->   savepoint(k-1) or writing
//   writing    --WriteJournalToFile-->      writing, journal empty (commit:
//                                           appended pages, flush, the
//                                           other pages, flush)
//   writing(n) --FinishWrite-->             writing(n-1) or idle; the
//                                           journal and every savepoint
//                                           are dropped (rollback when
//                                           nothing was committed)
//   writing    --WriteJournalToFile fails-> broken
//
// Every entry checks the state it needs: page writes, allocations,
// releases and savepoints need a write operation; StartWrite needs a
// channel that is not broken and an empty journal; ReleaseSavepoint and
// RollbackToSavepoint need an open savepoint.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "jet/storage/JetByteBuffer.h"

class TFile;
class TJetFormat;

// Page images of one write operation, one slot per page.
class TJetJournal {
public:
  explicit TJetJournal(int32_t pageSize) : FPageSize(pageSize) {}
  // Copies the image of page n into the buffer; returns the bytes copied, 0
  // when the journal does not hold the page.
  int32_t ReadPage(int32_t n, TJetByteBuffer& buffer) const;
  // Stores the buffer's first page-size bytes as the image of page n;
  // returns the bytes appended (0 when the page already had a slot).
  int32_t WritePage(int32_t n, const TJetByteBuffer& buffer);
  int32_t Count() const { return static_cast<int32_t>(FImages.size()); }
  bool Contains(int32_t n) const { return FImages.count(n) != 0; }
  void Clear() {
    FImages.clear();
    FUndo.clear();
  }
  const std::map<int32_t, TBytes>& Images() const { return FImages; }

  // Savepoints, innermost last: from StartSavepoint on the journal
  // remembers, for every page it is given, the image it held before (or
  // that it held none), so that RollbackToSavepoint restores the journal
  // exactly as it was at the innermost mark. ReleaseSavepoint keeps the
  // pages and hands their earlier images to the savepoint around it.
  void StartSavepoint() { FUndo.emplace_back(); }
  void ReleaseSavepoint();
  void RollbackToSavepoint();
  bool InSavepoint() const { return !FUndo.empty(); }
  int32_t SavepointDepth() const { return static_cast<int32_t>(FUndo.size()); }

private:
  int32_t FPageSize;
  std::map<int32_t, TBytes> FImages;
  // One level per open savepoint: page -> its image at the mark; empty for
  // a page the journal did not hold then.
  std::vector<std::map<int32_t, TBytes>> FUndo;
};

class TJetPageChannel {
public:
  TJetPageChannel(TFile& file, TJetFormat& format);

  static std::unique_ptr<TJetByteBuffer> CreateBuffer(int32_t size, TJetByteOrder order);
  static std::unique_ptr<TJetByteBuffer> CreatePageBuffer(int32_t size) {
    return CreateBuffer(size, joLITTLE_ENDIAN);
  }
  std::unique_ptr<TJetByteBuffer> NewPageBuffer() const;
  // A copy of the buffer with position and mark start, limit end.
  static std::unique_ptr<TJetByteBuffer> NarrowBuffer(const TJetByteBuffer& buffer, int32_t start,
                                                      int32_t end);
  // The same into out, reusing its storage when it has the buffer's size;
  // only the bytes up to end are copied (none past the limit can be read).
  static void NarrowBufferInto(const TJetByteBuffer& buffer, int32_t start, int32_t end,
                               std::unique_ptr<TJetByteBuffer>& out);
  // Appends a continuation page's contents: a new buffer of size + page
  // size - 8 bytes holding the old bytes up to the limit, positioned after
  // them.
  void ExtendPageBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const;

  int32_t PageCount(int64_t size) const;
  int32_t PageCount() const { return PageCount(FFileSize); }
  int64_t FileSize() const { return FFileSize; }
  void ValidatePageNumber(int32_t n) const;
  void ReadHeaderPage(TJetByteBuffer& buffer);
  void ReadPage(TJetByteBuffer& buffer, int32_t n);
  void WritePage(TJetByteBuffer& buffer, int32_t n, int32_t offset = 0);
  int32_t AllocateNewPage();
  void DeallocatePage(int32_t n);
  void StartWrite();
  // Copies every journal image into the file, flushes the file, empties
  // the journal. When the file cannot be written the journal keeps its
  // images and the channel refuses every later write operation.
  void WriteJournalToFile();
  bool IsBroken() const { return FBroken; }
  void FinishWrite();
  void CheckWriteInProgress() const;
  bool IsWriting() const { return FWriteCount > 0; }
  void ApplyHeaderMask(TJetByteBuffer& buffer) const;
  // After a rollback: the page count is the file's again.
  void ResetFileSize();
  // Savepoints inside the running write operation, nested (a statement's,
  // then a row's): RollbackToSavepoint gives the journal and the page count
  // back as they were at the innermost StartSavepoint; ReleaseSavepoint
  // keeps what was written since. Both close the innermost savepoint.
  void StartSavepoint();
  void ReleaseSavepoint();
  void RollbackToSavepoint();

  const TJetJournal& Journal() const { return FJournal; }
  TJetFormat& Format() const { return FFormat; }

  // Pages read so far (the header page not counted), and a counter that changes
  // whenever a page image may have changed (a page written, allocated or
  // released, a write operation finished or the file size reset): holders
  // of decoded pages compare it to know their copies are still current.
  uint64_t ReadCount() const { return FReadCount; }
  uint64_t ChangeCount() const { return FChangeCount; }

  // Called for a page appended (forced removal from the free-page map) and a
  // page released (added to it).
  std::function<void(int32_t)> OnPageAllocated;
  std::function<void(int32_t)> OnPageReleased;

private:
  TFile& FFile;
  TJetFormat& FFormat;
  TJetJournal FJournal;
  int64_t FFileSize;
  int32_t FWriteCount = 0;
  bool FBroken = false;
  uint64_t FReadCount = 0;
  uint64_t FChangeCount = 0;
  std::vector<int64_t> FSavepointFileSizes;  // one per open savepoint
};
