// The page channel and the journal of page images: the commit machinery.
//
// STATES
//
//   idle        no write operation; the journal is empty and reads come
//               from the file.
//   writing(n)  StartWrite has run n times more than FinishWrite; WritePage,
//               AllocateNewPage and DeallocatePage put page images into the
//               journal, and reads see the journal first. n is 1 in this
//               code base: TJetDatabase (its write state) is the only
//               caller, and row operations nest by its row depth, not
//               here. A second StartWrite is refused once the journal holds
//               a page, and FinishWrite drops the whole journal whatever n
//               is. Every savepoint keeps the page count at its mark with
//               its images in the journal, so emptying the journal (commit
//               or rollback) ends them all at once.
//   savepoint(k) inside writing, k savepoints open, innermost last (the
//               statement's, then the row's): StartSavepoint marks the
//               journal and the page count; RollbackToSavepoint gives the
//               innermost back as they were at its mark, ReleaseSavepoint
//               keeps what was written since and folds it into the one
//               around it.
//   broken      a commit failed; every later StartWrite is refused. When
//               it may have written the file, the file got its original
//               pages back; when even that failed, its rollback file got
//               a failure mark (a sector of its own after the body) by
//               which the next open puts them back, and the channel reads
//               the saved images in place of the file's pages. Only when
//               the mark could not be written either does the error say
//               the next open may find the commit.
//
// A COMMIT (WriteJournalToFile) ON DISK, step by step
//
//   saving      the rollback file "<file>-rollback" beside the file gets,
//               under a header with its own checksum, the file's size
//               before and after the commit and a hash of every 512-byte
//               sector of each page the commit writes, as it is (not for an
//               appended page) and as the commit writes it; then, under a
//               checksum of their own, the original images of the pages the
//               commit overwrites (read from the file: the journal holds
//               the new ones). It is flushed. The first commit of the
//               channel makes the file new, following nothing at its name,
//               and flushes its folder too; later ones write over it while
//               the name leads, with no symbolic link, to that file and it
//               has no other name (made anew when the name is free).
//               Anything else at the name refuses the commit before a byte
//               is written. Every commit writes it, also one that only
//               appends: a torn append is cut off by the size it records.
//   writing     the appended pages, then the pages in place, are written;
//               the file is flushed: this is the commit point. From here
//               every page holds its new image, which the next open sees.
//   done        the rollback file's magic is cleared, not flushed: it only
//               saves the next open the comparison. The channel removes the
//               cleared file when it is freed, without flushing the folder.
//
// THE NEXT OPEN (Recover) compares the file with the rollback file's
// header (docs/file-format.md, "The rollback file"):
//
//   no rollback file, or its header cut short, torn or cleared: no page
//     was written under it; a writer removes it.
//   every page holds its new image and the file its new size, with no
//     failure mark (finished: a crash after the commit point, the
//     clearing or the removal lost), or
//     every page its original image and the original size (untouched: a
//     crash before the first page write): a writer removes it, nothing
//     else changes; a reader leaves it.
//   every sector holds its original or its new image, the size between
//     the two (a commit cut short, or one that failed and marked its
//     rollback file so): a writer puts the saved pages back,
//     cuts the file to its original size, flushes it and removes the
//     rollback file, so the file is exactly its last committed state; a
//     reader is refused ("Unfinished commit").
//   its body fails its checksum over a file already changed (damage, not a
//     crash: the rollback file was flushed before any page was written):
//     refused, the rollback file must not be deleted.
//   anything else (a rollback file of another file, or of this one before
//     later commits), or one of the first layout (which records nothing
//     to compare with): refused, neither file changed.
//
// Only an opener holding a lock on the file (so no writer is at work)
// looks at the rollback file, and only one holding the exclusive lock, on
// a handle that may write, changes anything.
//
// TRANSITIONS
//
//   idle       --StartWrite-->              writing(1)
//   writing(n) --StartWrite-->              writing(n+1), only while the
//                                           journal is empty
//   writing    --StartSavepoint-->          savepoint(1)
//   savepoint(k) --StartSavepoint-->        savepoint(k+1)
//   savepoint(k) --ReleaseSavepoint-->      savepoint(k-1) or writing
//   savepoint(k) --RollbackToSavepoint-->   savepoint(k-1) or writing
//   writing    --WriteJournalToFile-->      writing, journal empty (commit:
//                                           saving, writing, done; below;
//                                           nothing when the journal is
//                                           empty; an open savepoint ends
//                                           with it)
//   writing    --WriteJournalToFile fails-> writing and broken, journal kept
//   writing(n) --FinishWrite-->             writing(n-1) or idle; the
//                                           journal and every savepoint
//                                           are dropped (rollback when
//                                           nothing was committed)
//   idle       --ResetFileSize-->           idle, the page count the file's
//                                           again (after a rollback)
//
// Every entry checks the state it needs: page writes, allocations,
// releases, savepoints and WriteJournalToFile need a write operation ("No
// write operation in progress"); StartWrite needs a channel that is not
// broken and an empty journal ("Page cache is not empty");
// ReleaseSavepoint and RollbackToSavepoint need an open savepoint.
// FinishWrite in idle does nothing. StartWrite, FinishWrite and the
// savepoint entries first check that no image or savepoint is held outside
// a write operation (CheckState). Above the channel, TJetDatabase keeps
// who opened the write operation and which savepoints are whose (its write
// state) and checks it against the channel at each of its entries.
//
// WHAT KEEPS A COPY OF FILE STATE CURRENT
//
// Layers above keep copies of pages and of what they decode from them;
// each copy is guarded by a counter it took when it made the copy, and is
// used only while that counter still has the value taken. The counters:
//
//   ChangeCount()   this channel; moves at every page write (WritePage,
//                   WritePageBeneath), allocation and release, at a
//                   rollback to a savepoint, at FinishWrite of a journal
//                   that still holds pages (a rollback, or the end of a
//                   failed commit) and at ResetFileSize (after a rollback,
//                   and when the file is given up). A finished commit moves
//                   nothing: the file then holds the journal's images.
//   PageStamp(n)    this channel, per page; moves with ChangeCount() for
//                   the page written, allocated, released or restored by a
//                   rollback to a savepoint; FinishWrite of pages and
//                   ResetFileSize move it for every page.
//   file state      this channel (TFileState: identity, size, change times;
//                   OpenFileAsLeft, FileChange); taken when the channel is
//                   made and after every commit of pages, a failed one
//                   too; moved by another program. A difference in what a
//                   write changes (identity, size, modification time), or
//                   in the change time alone with a page read before no
//                   longer as read (FPageHashes, of the pages FPageHashed
//                   marks), gives the file up
//                   (TJetDatabase::GiveUpFile: the write state dropped,
//                   FinishWrite, ResetFileSize) and nothing is read again;
//                   a change time moved over pages all as read is taken as
//                   the new state. A state taken within the file system's
//                   timestamp step of its modification time is racy
//                   (TFileState::Racy): what is kept across connections
//                   from it is checked by page content (JetKeptAnswers.h).
//   ModCount        TJetTable; moves at every data page the table writes
//                   (WriteDataPage) and when the table takes its counters
//                   and maps from the pages again (RefreshFromFile, by
//                   TJetDatabase::RefreshTables: a rollback, a rollback to
//                   a statement savepoint, a statement or row undone). Not
//                   by a commit.
//   RefreshCount    TJetTable; moves with ModCount when the table takes
//                   its counters and maps from the pages again
//                   (RefreshFromFile), never at a write.
//   Version()       TJetIndexPageCache; moves with every change of a page's
//                   content the cache makes or finds (JetIndexPageCache.h,
//                   "THE VERSION RULE", 4).
//   RowSerial()     TJetDatabase; moves when an outermost row write begins
//                   (StartRowWrite).
//
// The holders, what they copy, and what they compare:
//
//   this channel, read copies (TReadCopy)        Stamp == PageStamp(n)
//   this channel, a statement's copies           Stamp == PageStamp(n), in
//     (FStatementCopies): the pages of a table   the statement that kept
//     read again in stored order within one      them alone: the next one's
//     statement                                  start drops them, before
//                                                its check of the file
//   TJetPageHolder slot (JetRow.h): a page, in   Page, ModCount == the
//     one of the slots a load chooses among or   table's, Stamp ==
//     in a held page's own (HoldPages, until     PageStamp(n); CheckedAt ==
//     the next call)                             ChangeCount() spares the
//                                                stamp's look-up
//   TJetRowState::CheckedPage: a data page, the  Changes == ChangeCount(),
//     header holder's slot that holds it (its    TableModCount == ModCount,
//     buffer), its row count, and that the       and the slot still holds
//     table's usage map holds it                 the page (a load of another
//                                                page may take the slot)
//   TJetRowState::TableModCount: the position    == ModCount, else the row
//                                                is positioned again
//   TJetTable FPageHeld, FDefinitionHeld,        Stamp == PageStamp(n); Page
//     FMovedHeaderHeld: the page a write reads   -1 once changed unwritten
//     to change (MoveGatheredRows keeps two so   (written before any read of
//     changed within one call)                   the channel could meet them)
//   TJetIndexPageCache slot: a decoded index     CheckedAt == ChangeCount(),
//     page and its image                         else Stamp == PageStamp(n),
//                                                else its image compared;
//                                                a modified slot is never
//                                                checked (the version rule)
//   TJetIndexPageCache leaf images (TLeafCopy)   Stamp == PageStamp(n); the
//                                                last one answered while
//                                                ChangeCount() stays
//   TJetIndexPageCache remembered paths (two):   Version() as remembered;
//     the pages to an entry and its place in     ChangeCount() too, else
//     the leaf                                   each unmodified page's
//                                                Stamp == PageStamp(n);
//                                                stale at every statement's
//                                                start, so compared where
//                                                used: the place is the
//                                                one the leaf says
//     the shift rule: a removal that changes     the other path's Version()
//     its leaf alone keeps the other path, its   moves with the removal; the
//     place in that leaf moved past the entry    place as above where used
//   TJetIndexPageCache::FOwnedMap: the index's   kept from one Settle to the
//     usage map, read and changed by Settle      next, dropped by Flush and
//                                                Clear (only this cache
//                                                changes it meanwhile): the
//                                                map as read now
//   TJetIndexData::FAsciiCodePage and            nothing: the code page's
//     FAsciiCodePageHolds: whether the file's    answer alone (the process's
//     text code page holds ASCII as itself       code page, which may change,
//                                                is asked each time)
//   TJetIndexCursor position, plan start and     Version() as taken, else
//     last start leaf                            located again by key
//   TJetIndexData::FLoggedRow: whose changes     == RowSerial(), else the
//     FRowChanges logs                           log is of an earlier row
//   TJetVirtualCursor (access_provider): the     FRowModCount == ModCount
//     values of the current row                  and FReadAt[i] ==
//                                                FRowReading (moves at every
//                                                row and when ModCount has)
//   TJetStoredOrderCursor::FRows                 nothing: taken only in a
//     (access_provider, JetVirtualTable.cpp):    read-only step, which no
//     row ids copied from an index walk, read    write of this connection
//     until the batch ends (the filter's end,    meets, and a cursor's rows
//     at most)                                   are all read at execute
//   TJetTable::OwnRuleTextRows: the rows whose   Changes == ChangeCount()
//     text in some columns the module keys by    and ModCount == the
//     a rule of its own (RowsWithOwnRuleText,    table's (a write, a
//     jet/index), the answer of one pass for     rollback, a savepoint undo,
//     a lookup's question and a write's list     a refresh, another
//                                                program's write move one)
//   TJetVirtualData::FUnknownTextKeys            FUnknownTextKeysAt ==
//     (access_provider): whether an index of a   RefreshCount: a "no" holds
//     text column holds another engine's keys;   (a write of this module
//     a "yes" may be stale (it only keeps        adds only its own keys; an
//     bounds from narrowing)                     undo may bring others back)
//   TJetIndexData::FForeignEntries: the rows    FForeignRead, for the index's
//     of a unique text index whose entries      life: this module's writes
//     another engine keyed, with the keys       add no such row; one they
//     this module gives them                    removed is kept, and each
//     (JetIndexWrite.cpp)                       row's values looked at
//                                               where used
//   TJetKeptAnswers (JetKeptAnswers.h), the     the one rule there: kept for
//     one store of answers kept across the      the channel's FileState()
//     connections of the process: both          with the hashes of the pages
//     answers above, by file state, table       the channel had read (no
//     and column or index, and this process's   changed page held, the file
//     own commits as links from state to        as left); given at that
//     state, each with the pages it wrote       state, or one this process's
//     (their new hashes) and, of those it       commits made from it where
//     wrote over, the hashes of the images      each page of it a commit
//     they held as it began (read for the       wrote over held the hash the
//     rollback file)                            answer saw (else dropped);
//                                               one kept at a racy state
//                                               (TFileState::Racy: within a
//                                               step of the file system's
//                                               times and of the kernel's
//                                               coarse clock after the
//                                               modification time) or given
//                                               over a commit is first
//                                               checked by its pages'
//                                               hashes (PagesHold), dropped
//                                               when one differs, kept
//                                               again racy or not as the
//                                               look was before the check
//                                               read them; the oldest go
//                                               past the bounds
//   TJetUpdatePlanner::GatherColumns and         nothing: they depend on the
//     GatherAnswer (JetRowUpdates.h): whether    table's columns, indexes
//     updates of those columns may be gathered   and relationships alone,
//                                                which no write of rows
//                                                changes
//   TJetUpdatePlanner::Memo (TGivenMemo,         nothing: the values a statement
//     JetRowUpdates.h): the values the last      gave and the columns they name
//     plan was given and the columns they        (the table's columns alone);
//     name; TJetVirtualData::                    every plan but a repeat of the
//     FUpdateImageGathered (access_provider):    memo's values (PlanUpdate)
//     that the update image holds them           drops the memo, and every call
//                                                to update a row clears the flag
//   TJetUpdatePlanner::AsciiTextKept,            nothing: they depend on the
//     LastText, LastTextBytes: how given         column's type and the text
//     texts encode                               given alone
//   TSQLiteVirtualTable's spare cursor            as each holder it carries:
//     (CRVirtualModule.h): a cursor kept from     its virtual cursor, index
//     one statement to the next, with what it     cursor and slots compare
//     built                                       as above at the next
//                                                filter, nothing unchecked
//   TSQLiteVirtualTableCursor::FDecodedPlanAt     until SQLite closes the
//     (CRVirtualModule.h): where SQLite held      cursor (xClose): no page
//     the plan text the cursor decoded            is involved
//
// Debug builds hold every statement's start to this table (JetCacheCheck.h,
// access_provider/JetVirtualCacheCheck.h): each copy whose marks say it is
// current is compared with the page as ReadPage would give it now, each
// memo and gathering answer is computed again, and a difference is an
// internal error naming the holder and the page. The remembered paths are
// compared where a change takes them (JetIndexWrite.cpp, RememberedPath),
// the kept usage map where a settle takes it up (UpdateOwnedPages) too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetKeptAnswers.h"
#include "platform/Files.h"

class TJetFormat;

// What a rollback file holds: the file's size before and after the commit,
// a hash of each 512-byte sector of every page the commit writes as it was
// (not for an appended page) and as the commit writes it, and the original
// images of the pages below the original size.
struct TJetRollback {
  int32_t PageSize = 0;
  int64_t OriginalSize = 0;
  int64_t NewSize = 0;
  struct TSectors {
    std::vector<uint64_t> Saved, Written;
  };
  std::map<int32_t, TSectors> Sectors;
  std::map<int32_t, TBytes> Pages;
  // Its commit failed and could not put the file back: the file is put
  // back even where it holds every image the commit wrote.
  bool Failed = false;
};

// What a rollback file beside a database file says about it, found by
// comparing the file's pages with the hashes it records (see
// TJetPageChannel::Recover).
enum class TJetRollbackCase {
  None,        // there is none
  Incomplete,  // its header is cut short, torn or cleared: not a commit's
  Untouched,   // the file still holds every original image and size
  Finished,    // the file holds every image the commit wrote, and its size
  Unfinished,  // every sector holds its original or its new image: a commit
               // cut short, to be put back
  Foreign,     // anything else: another file's, or stale
  Unchecked,   // of the first layout, which cannot be compared with the file
  Damaged      // its body fails its checksum over a file already changed
};

// Page images of one write operation, one slot per page.
class TJetJournal {
public:
  using TImages = std::unordered_map<int32_t, TBytes>;
  explicit TJetJournal(int32_t pageSize) : FPageSize(pageSize) {}
  // Copies the image of page n into the buffer; returns the bytes copied, 0
  // when the journal does not hold the page.
  int32_t ReadPage(int32_t n, TJetByteBuffer& buffer) const;
  // Stores the buffer's first page-size bytes as the image of page n;
  // returns the bytes appended (0 when the page already had a slot).
  int32_t WritePage(int32_t n, const TJetByteBuffer& buffer);
  // The same as though it had been written before the innermost savepoint
  // began: rolling that savepoint back keeps it, rolling back one around
  // it does not. The innermost savepoint must not have seen page n.
  int32_t WritePageBeneath(int32_t n, const TJetByteBuffer& buffer);
  int32_t Count() const { return static_cast<int32_t>(FImages.size()); }
  bool Contains(int32_t n) const { return FImages.count(n) != 0; }
  void Clear();
  const TImages& Images() const { return FImages; }
  // The page numbers of the images, ascending.
  std::vector<int32_t> PageNumbers() const;

  // Savepoints, innermost last: from StartSavepoint on the journal
  // remembers, for every page it is given, the image it held before (or
  // that it held none), so that RollbackToSavepoint restores the journal
  // exactly as it was at the innermost mark. ReleaseSavepoint keeps the
  // pages and hands their earlier images to the savepoint around it. The
  // earlier image is not copied: the savepoint takes the slot's storage
  // and the slot takes a spare one for the new image; storage a savepoint
  // no longer needs becomes a spare again. A savepoint started while the
  // one around it has seen no change yet shares that one's level: both
  // would restore the same images.
  // Each savepoint keeps the file size it is given (the channel's page
  // count at its mark) with its images; RollbackToSavepoint returns it.
  void StartSavepoint(int64_t fileSize = 0);
  void ReleaseSavepoint();
  // Gives the pages it restored or dropped to `restored` when given.
  int64_t RollbackToSavepoint(std::vector<int32_t>* restored = nullptr);
  bool InSavepoint() const { return !FUndo.empty(); }
  int32_t SavepointDepth() const;
#ifndef NDEBUG
  // Whether page n was ever given to the journal: only such a page can
  // read otherwise than the file did when the channel was made (a commit
  // writes journal images, a rollback gives back older ones).
  bool EverHeld(int32_t n) const { return n >= 0 && static_cast<size_t>(n) < FEverHeld.size() && FEverHeld[n]; }
#endif

private:
  int32_t FPageSize;
  TImages FImages;
#ifndef NDEBUG
  std::vector<bool> FEverHeld;
  void NoteHeld(int32_t n) {
    if (n < 0) return;
    if (static_cast<size_t>(n) >= FEverHeld.size()) FEverHeld.resize(static_cast<size_t>(n) + 1);
    FEverHeld[static_cast<size_t>(n)] = true;
  }
#endif
  // One level per open savepoint (and the savepoints sharing it): page ->
  // its image at the mark; empty for a page the journal did not hold then.
  using TUndoPages = std::map<int32_t, TBytes>;
  struct TUndoLevel {
    TUndoPages Pages;
    int32_t Shared = 0;
    int64_t FileSize = 0;
  };
  std::vector<TUndoLevel> FUndo;
  // Page-size storage and undo entries to reuse, so that a row's writes
  // allocate nothing.
  std::vector<TBytes> FSpare;
  std::vector<TUndoPages::node_type> FSpareNodes;
  TBytes TakeSpare();
  void KeepSpare(TBytes&& image);
  void AddUndo(TUndoPages& pages, TUndoPages::const_iterator hint, int32_t n, TBytes&& image);
  // An undo entry and its image (unless the caller took it) become spares.
  void KeepSpareEntry(TUndoPages::node_type&& entry);
  void KeepSpareEntries(TUndoPages& pages);
};

class TJetPageChannel {
public:
  TJetPageChannel(TFile& file, TJetFormat& format);
  ~TJetPageChannel();

  static std::unique_ptr<TJetByteBuffer> CreateBuffer(int32_t size, TJetByteOrder order);
  static std::unique_ptr<TJetByteBuffer> CreatePageBuffer(int32_t size) {
    return CreateBuffer(size, joLITTLE_ENDIAN);
  }
  std::unique_ptr<TJetByteBuffer> NewPageBuffer() const;
  // A copy of the buffer with position and mark start, limit end.
  static std::unique_ptr<TJetByteBuffer> NarrowBuffer(const TJetByteBuffer& buffer, int32_t start,
                                                      int32_t end);
  // The same into out, reusing its storage when it has the buffer's size;
  // only the bytes from start to end are copied (a row's reader reads none
  // outside them; the bytes before start are left as they were).
  // (Inline: every row placed takes its bytes through it.)
  static void NarrowBufferInto(const TJetByteBuffer& buffer, int32_t start, int32_t end,
                               std::unique_ptr<TJetByteBuffer>& out) {
    if (start < 0 || end < start || end > buffer.Size()) RowBoundsError(start, end);
    if (!out || out->Size() != buffer.Size()) out = std::make_unique<TJetByteBuffer>(buffer.Size(), buffer.ByteOrder);
    out->ByteOrder = buffer.ByteOrder;
    std::memcpy(out->Data() + start, buffer.Data() + start, static_cast<size_t>(end - start));
    out->SetLimit(end);
    out->SetPosition(start);
    out->Mark();
  }
  // Appends a continuation page's contents: a new buffer of size + page
  // size - 8 bytes holding the old bytes up to the limit, positioned after
  // them.
  void ExtendPageBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const;

  int32_t PageCount(int64_t size) const;
  int32_t PageCount() const { return PageCount(FFileSize); }
  int64_t FileSize() const { return FFileSize; }
  // EJetError "Invalid page number" for a negative n; for a page the file
  // does not wholly hold, one that says the file is damaged (ThrowBeyondEnd).
  void ValidatePageNumber(int32_t n) const;
  // EJetError: the file is damaged, page n lies beyond its end, at byte
  // fileEnd (cut short there when that is inside a page).
  [[noreturn]] void ThrowBeyondEnd(int32_t n, int64_t fileEnd) const;
  std::string BeyondEndText(int32_t n, int64_t fileEnd) const;
  std::string BeyondEndText(int32_t n) const { return BeyondEndText(n, FFileSize); }
  // A page beyond the file's end that the file names (a read of it, a
  // usage map's member): the file lost pages, and AllocateNewPage refuses
  // to append one that would take the named page's place. -1 while none.
  void NotePastEnd(int32_t n) const {
    if (FPastEndNamed < 0 || n < FPastEndNamed) FPastEndNamed = n;
  }
  int32_t PastEndNamed() const { return FPastEndNamed; }
  void ReadHeaderPage(TJetByteBuffer& buffer);
  // `copies`: which copy of the page is looked up and kept (JetConsts.h,
  // TJetPageCopies; the kept copies below).
  void ReadPage(TJetByteBuffer& buffer, int32_t n, TJetPageCopies copies = TJetPageCopies::SecondRead);
  void WritePage(TJetByteBuffer& buffer, int32_t n, int32_t offset = 0);
  // A whole page written beneath the innermost savepoint (the journal's
  // WritePageBeneath): what a row savepoint's rollback must keep.
  void WritePageBeneath(TJetByteBuffer& buffer, int32_t n);
  int32_t AllocateNewPage();
  void DeallocatePage(int32_t n);
  void StartWrite();
  // Copies every journal image into the file atomically (through the
  // rollback file, see above), empties the journal. When the file cannot be
  // written the journal keeps its images, the file its last committed
  // state (or its rollback file what the next open needs to put it so),
  // and the channel refuses every later write operation.
  void WriteJournalToFile();
  bool IsBroken() const { return FBroken; }
  void FinishWrite();
  void CheckWriteInProgress() const;
  bool IsWriting() const { return FWriteCount > 0; }
  // Raises what WriteJournalToFile would refuse before writing anything
  // (TakeRollbackName) when the write operation has pages to commit, and
  // else takes the rollback file's name for its commit, so that the commit
  // that follows in the same write operation is not refused for it.
  void CheckCommitName() {
    if (IsWriting() && FJournal.Count() > 0) TakeRollbackName();
  }
  // The message of the commit that failed and broke the channel (it says
  // its transaction is lost); empty while none failed.
  const std::string& FailedCommit() const { return FFailedCommit; }
  // Whether the write operation wrote any page yet (a read may then find
  // what the file does not hold).
  bool HoldsChangedPages() const { return FJournal.Count() > 0; }
  // For the answers kept across connections (JetKeptAnswers.h): the pages
  // read from the file or written by its commits so far, with their hashes
  // (FPageHashes), and whether the file's pages hold the hashes given.
  // Every commit that began with the file as the channel left it is noted
  // there (TJetKeptAnswers::NoteOwnCommit), with the pages it wrote.
  TJetPageHashes HeldPageHashes() const;
  bool PagesHold(const TJetPageHashes& pages) const;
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
  size_t SavepointDepth() const { return static_cast<size_t>(FJournal.SavepointDepth()); }

  const TJetJournal& Journal() const { return FJournal; }

  // The rollback file of the database file of that name: "<name>-rollback"
  // beside the file that the name resolves to.
  static std::string RollbackFileName(const std::string& fileName);
  // What the rollback file beside the file says about it; why, for Foreign
  // and Damaged, what differs. Gives the rollback file's contents to
  // rollback when given. Needs a lock on the file (no writer at work).
  static TJetRollbackCase Examine(TFile& file, std::string& why, TJetRollback* rollback = nullptr);
  // True when a commit cut short left the file to be put back.
  static bool HasUnfinishedCommit(TFile& file);
  // True when the rollback file beside the file of that name has its
  // magic: a commit runs, failed, or is being put back. Needs no lock, so
  // it may change at once.
  static bool HasRollbackMagic(const std::string& fileName);
  // Called on opening, with the file locked and before anything is read
  // from it, by what Examine finds:
  //   Unfinished: the saved pages are written back, the file cut to its
  //     original size and flushed, the rollback file removed. A file opened
  //     for reading only is not changed: EJetError "Unfinished commit: the
  //     rollback file "<name>" cannot be applied: this process cannot write
  //     the database file "<file>"; a connection that can write it must
  //     apply it first".
  //   Incomplete, Untouched, Finished: the file is in a committed state; a
  //     handle that can write removes the rollback file, a reader leaves it.
  //   Foreign: EJetError "Rollback file "<r>" does not match the database
  //     file "<f>": <why>; ...", Damaged: EJetError "Rollback file "<r>" is
  //     damaged, and the database file "<f>" already holds part of the
  //     commit it records (<why>): ...", Unchecked: EJetError "Rollback
  //     file "<r>" beside the database file "<f>" was written by an earlier
  //     version and cannot be checked against it: ...". Neither file is
  //     changed.
  //   Anything but a file of one name at the rollback file's name (a
  //     symbolic link, a hard link, a folder, a FIFO): EJetError "Rollback
  //     file "<r>" of the database file "<f>": <what> stands at its name,
  //     ...: the open is refused ...", before anything is read through it;
  //     nothing is applied or removed.
  // beforeRemoval runs right before a writable file's rollback file is
  // removed (once the file holds its committed state).
  static void Recover(TFile& file, const std::function<void()>& beforeRemoval = {});
  TJetFormat& Format() const { return FFormat; }

  // What differs between the file at the channel's file name, the open file
  // and the state the channel left it in (taken when the channel was made
  // and after each commit, a failed one too): "replaced or removed" (the
  // name leads to another file or to none), "changed by another program"
  // (written since, or copied over in place); "" when nothing does. When
  // only the change time moved (a change of metadata: the mode set, a hard
  // link made or removed, the access time set; or a rewrite that kept the
  // size and modification time), every page read from the file so far is
  // read again and compared with what was read (its hash): the same
  // everywhere, the new state is taken and nothing differs; else the file
  // was changed.
  std::string FileChange();
  // The file's state as the channel last took it (made, or a commit of
  // pages); none when the file is closed or could not be asked.
  const std::optional<TFileState>& FileState() const { return FFileState; }
  // Whether the open file is still as the channel left it: one fstat, the
  // name not looked at. Cheap enough for every statement; when it says no,
  // FileChange tells what happened.
  bool OpenFileAsLeft() const {
    const std::optional<TFileState> now = FFile.State();
    return FFileState && now && *now == *FFileState;
  }

  // Pages read so far (the header page not counted), and a counter that changes
  // whenever a page image may have changed (a page written, allocated or
  // released, a write operation finished or the file size reset): holders
  // of decoded pages compare it to know their copies are still current.
  uint64_t ReadCount() const { return FReadCount; }
  uint64_t ChangeCount() const { return FChangeCount; }
  // A statement starts (TJetDatabase::CheckFileBeforeStatement, right
  // before the file is compared with the state the channel left it in):
  // the copies kept for the last statement go, and Statement() moves.
  void NewStatement() {
    ++FStatement;
    if (!FStatementCopies.empty()) FStatementCopies.clear();
  }
  uint64_t Statement() const { return FStatement; }
  // The same for one page: a value that changes whenever page n's image may
  // have changed. A holder of a copy of the page that took it at stamp S
  // may use its copy while PageStamp(n) is still S, without reading or
  // comparing the page.
  uint64_t PageStamp(int32_t n) const {
    if (n < 0 || static_cast<size_t>(n) >= FPageStamps.size()) return FStampFloor;
    return std::max(FPageStamps[n], FStampFloor);
  }

#ifndef NDEBUG
  // The page as ReadPage gives it now (the journal's image, a failed
  // commit's saved one, else the file's), changing nothing: no read copy
  // used or made, no count or hash moved. For the cache check
  // (JetCacheCheck.h), as is QuietReads: while it is above 0, ReadPage
  // reads so too.
  void PeekPage(TJetByteBuffer& buffer, int32_t n) const;
  int32_t QuietReads = 0;
#endif

  // Called for a page appended (forced removal from the free-page map) and a
  // page released (added to it).
  std::function<void(int32_t)> OnPageAllocated;
  std::function<void(int32_t)> OnPageReleased;

private:
  friend class TJetCacheCheck;  // reads the read copies (JetCacheCheck.h)
  // Invalid: no sound header; HeaderOnly: a sound header, a body that
  // fails its checksum.
  // Earlier: the magic and version of the first layout.
  enum class TRollbackState { None, Invalid, Earlier, HeaderOnly, Valid };
  // Refuses a commit (EJetError naming the rollback file, the database
  // file and what stands there, or why the file could not be made) unless
  // the file this channel made, of that one name, stands at the rollback
  // file's name, or nothing does and the file is made there now (O_EXCL):
  // in both cases the name leads to the channel's file, held open, which
  // the commit writes.
  void TakeRollbackName();
  // The name was taken for the running write operation's commit; the
  // channel's file at it is new (its folder is flushed at its first write).
  bool FRollbackNameTaken = false;
  bool FRollbackFileNew = false;
  std::string FFailedCommit;
  // Writes and flushes the rollback file of a commit (made at the first);
  // ClearRollbackFile marks it done.
  void WriteRollbackFile(const TJetRollback& saved);
  void ClearRollbackFile();
  // Writes and flushes the failure mark of the last rollback file written.
  void MarkRollbackFile();
  // After a commit failed: the file gets its original pages back, else the
  // rollback file its mark (so that the next open puts them back), and the
  // channel is broken. False when even the mark could not be written:
  // the next open may find the commit. touched: a page of the file may
  // have changed.
  bool UndoFailedCommit(TJetRollback&& saved, bool touched) noexcept;
  // Refuses (EJetError) a name at which stands anything but a file of one
  // name.
  static TRollbackState ReadRollbackFile(const std::string& name, const std::string& database,
                                         TJetRollback& saved);
  static void PutBack(TFile& file, const TJetRollback& saved);
  static void RemoveRollbackFile(const std::string& name);

  TFile& FFile;
  TJetFormat& FFormat;
  TJetJournal FJournal;
  int64_t FFileSize;
  std::string FRollbackFileName;
  std::unique_ptr<TFile> FRollbackFile;
  // The identity of the rollback file this channel made: the name may lead
  // to another's by the time it is removed (the database file replaced,
  // and a connection to the new one made its own).
  std::optional<TFileIdentity> FRollbackIdentity;
  std::optional<TFileState> FFileState;
  // By page number, a hash of the page's image as first read from the file
  // or as a commit last wrote it, where the page's bit in FPageHashed is
  // set (clear: neither since the channel was made, or a failed commit may
  // have left either image): what the layers above may hold a copy of,
  // compared with the file when only its change time moved (FileChange).
  // The header page is page 0. (The bits, 1/64 of the hashes' memory,
  // answer a read whether its page is noted already.)
  std::vector<uint64_t> FPageHashes;
  std::vector<uint64_t> FPageHashed;
  void NotePageInFile(int32_t n, const uint8_t* image, bool written = false);
  // Whether every page of FPageHashes still has its hash in the file.
  bool HeldPagesInFile() const;
  // Takes the file's state on leaving the scope: a commit's writes are the
  // channel's own, however the commit ends.
  struct TFileStateNote {
    TJetPageChannel& Channel;
    ~TFileStateNote() { Channel.FFileState = Channel.FFile.State(); }
  };
  bool FRollbackPending = false;
  // Of the last rollback file written: its header checksum and where its
  // failure mark goes.
  uint64_t FHeaderChecksum = 0;
  int64_t FMarkAt = 0;
  // A failed commit's saved images that could not be put back: read in
  // place of the file's pages, the file's size the original one, until the
  // next open puts them back.
  std::unique_ptr<TJetRollback> FUnrestored;
  int32_t ReadUnrestored(int32_t n, TJetByteBuffer& buffer) const;
  [[noreturn]] static void RowBoundsError(int32_t start, int32_t end);
  int32_t FWriteCount = 0;
  mutable int32_t FPastEndNamed = -1;
  bool FBroken = false;
  uint64_t FReadCount = 0;
  uint64_t FChangeCount = 0;
  // Per page number, the change count of its last change; FStampFloor is
  // the count when every page last counted as changed, so a page's stamp is
  // the larger of the two (0: not changed since the channel opened). One
  // array indexed by page number, not a node per page: a load that writes
  // thousands of pages would otherwise leave a small node beside each of
  // its freed page buffers, and the allocator would sort those thousands
  // of fragments at the first larger allocation after the commit.
  std::vector<uint64_t> FPageStamps;
  uint64_t FStampFloor = 0;
  void PageChanged(int32_t n) {
    if (static_cast<size_t>(n) >= FPageStamps.size()) FPageStamps.resize(static_cast<size_t>(n) + 1);
    FPageStamps[n] = ++FChangeCount;
  }
  void AllPagesChanged() { FStampFloor = ++FChangeCount; }
  std::vector<int32_t> FRestored;
  // Raises an assertion error when the write count and the journal
  // disagree (images or savepoints outside a write operation).
  void CheckState() const;

  // Pages read from the file, kept while their stamp stays (the file
  // changes only through this channel: a writer holds it alone): a page
  // read again, as rows looked up through an index (the inner side of a
  // join on an indexed column) read theirs, costs a copy instead of a read
  // of the file. Most recently used first; the least recently used make
  // room. They hold up to ReadCopyBytes: the data pages of a table of a few
  // hundred thousand short rows, probed at random, stay read. Rows read in
  // stored order (a scan: TJetPageCopies::None) pass each page once and
  // keep none: their copies would only push the probed pages out, at the
  // cost of a copy per page and, in a fresh process, a fault per page of
  // storage.
  struct TReadCopy {
    int32_t Page = 0;
    uint64_t Stamp = 0;
    TBytes Bytes;
  };
  static constexpr size_t ReadCopyBytes = size_t{8} << 20;
  std::list<TReadCopy> FReadCopies;
  std::unordered_map<int32_t, std::list<TReadCopy>::iterator> FReadCopyOf;
  // A table read again in stored order within one statement (the inner
  // side of a correlated subquery, read once per row of the outer side)
  // has its pages kept here from the first read of that second pass on
  // (TJetPageCopies::Statement), for the statement alone: NewStatement,
  // where the next statement's check of the file begins, drops them, so
  // that no copy outlives the check that the file is still as read. Up to
  // ReadCopyBytes: the pages of a larger table after those are read from
  // the file at every pass (the ones kept stay, whatever pass comes).
  // Every read looks here first while any is kept (the outer side's scan
  // of the same table too), and a copy is used while its stamp stays.
  std::unordered_map<int32_t, TReadCopy> FStatementCopies;
  uint64_t FStatement = 0;
  // Fills buffer with a kept copy of page n that `copies` may use (one of
  // the statement's, or for SecondRead the page's read copy); false when
  // there is none (or it is stale).
  bool ReadCopy(int32_t n, TJetByteBuffer& buffer, TJetPageCopies copies);
  void KeepCopy(int32_t n, const TJetByteBuffer& buffer);
  void KeepStatementCopy(int32_t n, const TJetByteBuffer& buffer);
  // A page gets its copy when it is read from the file the second time:
  // probes spread over a table far larger than the copies (lookups of
  // random keys) read most pages once, and a copy of each would cost its
  // copy and its storage for nothing. A bit per page number, set at each
  // read that may keep a copy; ReadBefore answers whether it was set.
  std::vector<uint64_t> FReadBefore;
  bool ReadBefore(int32_t n);
};
