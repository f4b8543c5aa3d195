// Indexes as a table definition describes them: the real (physical)
// indexes, each a B-tree of index pages read through its page cache, and
// the logical indexes over them (primary keys, ordinary indexes and the
// ends of relationships).
//
// Everything read from index pages is untrusted: walks are bounded by the
// file's page count and by a set of visited pages, and a damaged page gives
// an EJetError that names the index and the page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/index/JetIndexKey.h"
#include "jet/index/JetIndexPage.h"
#include "jet/storage/JetTable.h"

class TJetIndex;
class TJetIndexData;

// A place among the entries of a leaf page, kept by page number (never by
// pointer): the entry at EntryIndex, or with Between set the gap before it.
struct TJetIndexPosition {
  int32_t Page = 0;
  int32_t EntryIndex = 0;
  bool Between = false;
  TJetEntry Entry;
};

// The pages of one index that have been read, and the tree maintenance of
// row writes.
//
// Pages are decoded on first use. Each keeps the image it was decoded from
// (or written as); when the page channel's change counter has moved since
// the page was last checked, the image is compared with the page's current
// bytes (the journal's image, or the file's when the journal no longer
// holds a page it held) and the page is decoded again in place when they
// differ. So a rolled-back write operation, or a row undone to a savepoint,
// never leaves a stale page here, and a page object stays the same object
// while the cache holds it. Every change of a page's content moves
// Version(), by which holders of page numbers and entry indexes learn that
// they must locate their entry again.
//
// Writes change pages in memory (marked modified), split pages that grew
// too large and release pages that became empty, along the path from the
// root to the leaf they touch; Flush then writes the changed pages into
// the running write operation. Modified pages are never checked or
// dropped: they are what the index is until Flush writes them, or Discard
// drops them after a failure.
class TJetIndexPageCache {
public:
  explicit TJetIndexPageCache(TJetIndexData& indexData);
  ~TJetIndexPageCache();

  TJetIndexData& IndexData;

  // One step of a path from the root: the page and, for a node page, the
  // index of the child taken (the number of its entries for the child
  // tail); -1 at the leaf.
  struct TPathStep {
    TJetDataPage* Page;
    int32_t Child;
  };
  using TPath = std::vector<TPathStep>;

  // The page; nullptr for a number of 0 or less. A page that fails to read
  // does not enter the cache.
  TJetDataPage* GetPage(int32_t number);
  // The cached page when it is still what the file holds; else nullptr
  // (a changed page is dropped, never read here).
  TJetDataPage* FindCurrentPage(int32_t number);
  TJetDataPage& GetRootPage();
  // The leaf that holds the entry or would hold it.
  TJetDataPage& FindLeafPage(const TJetEntry& entry);
  // The pages from the root down to that leaf.
  TPath FindPath(const TJetEntry& entry);
  // Gives a node page its child tail entry (the last entry of its child
  // tail page); "Invalid child tail entry" when it has one already.
  void ResolveChildTail(TJetDataPage& page);
  // Drops every page when more than `limit` pages are held and none is
  // modified. Called between operations, never while a caller holds page
  // pointers.
  void Refresh(size_t limit = 64);
  uint64_t Version() const { return FVersion; }
  size_t CachedPageCount() const { return FPages.size(); }

  // Inserts a leaf entry; EJetError "Index commit error" when the very
  // entry (key and row id) is present.
  void AddEntry(const TJetEntry& entry);
  // Removes the leaf entry with the probe's key and row id and answers it;
  // false when there is none.
  bool RemoveEntry(const TJetEntry& probe, TJetEntry* removed = nullptr);
  // Changes one entry of the leaf at the end of the path (juADD inserts
  // before Position, juREMOVE takes the entry at Position out and answers
  // it), keeping the node entries above in step and releasing a page that
  // became empty; then splits the pages of the path that grew too large.
  enum TJetUpdateType : uint8_t { juADD, juREMOVE };
  TJetEntry UpdateEntry(TPath& path, int32_t position, const TJetEntry* entry, TJetUpdateType type);
  // Splits `page`, a page at `level` of the path (or a sibling of it): its
  // first entries, about half their stored size, move to a new page linked
  // before it, and the parent (the path's page one level up) gains an
  // entry for the new page, which is answered. "Cannot split page with
  // less than 2 entries".
  TJetDataPage& Split(TPath& path, size_t level, TJetDataPage& page);
  // Moves the root's content one level down into a new page, which it
  // answers; the root keeps its page number and becomes a node over it.
  TJetDataPage& SplitRoot(TPath& path);
  // A new page of the index, appended to the file and marked modified.
  TJetDataPage& AllocatePage(bool isLeaf);
  void MarkModified(TJetDataPage& page);
  // The same for a leaf whose only change is entries added at its end.
  void MarkAppended(TJetDataPage& page);
  bool HasModifiedPages() const { return !FModified.empty() || !FReleased.empty(); }
  // Writes the changed pages into the running write operation, releases
  // the emptied ones and records both in the index's usage map.
  void Flush();
  // Drops every page, modified or not (after a failed write, whose pages
  // the caller's rollback takes back).
  void Discard();

  // The compressed size of the page's entries with the prefix Flush gives
  // it, and that prefix.
  int32_t EntryAreaSize(const TJetDataPage& page, TBytes* prefix = nullptr) const;

private:
  struct TSlot {
    std::unique_ptr<TJetDataPage> Page;
    TBytes Image;             // the bytes the page was decoded from or written as
    bool InJournal = false;   // the image came from or went into the journal
    uint64_t CheckedAt = 0;   // the channel's change counter when last checked
  };
  void Clear();
  void Load(int32_t number, TSlot& slot);
  bool IsCurrent(int32_t number, TSlot& slot);
  // The last entry below a page (its child tail's, down the right edge).
  TJetEntry LastOfSubtree(TJetDataPage& page);
  void PropagateLast(TPath& path, size_t level, const TJetEntry& last);
  void RemoveEmptyPage(TPath& path, size_t level);
  void FixOverflow(TPath& path);
  void Normalize(TJetDataPage& page);
  void UpdateOwnedPages();

  std::map<int32_t, TSlot> FPages;
  std::vector<int32_t> FModified;   // in the order they were first changed
  std::vector<int32_t> FReleased;   // emptied pages to release at Flush
  std::vector<int32_t> FAllocated;  // new pages not yet in the usage map
  uint64_t FVersion = 0;
  std::unique_ptr<TJetByteBuffer> FBuffer;
};

class TJetPendingChange;

class TJetIndexData {
public:
  // Reads the unique-entry count from real-index entry `number`.
  TJetIndexData(TJetTable& table, TJetByteBuffer& definition, int32_t number);
  ~TJetIndexData();
  // Reads the real-index column block at the buffer's position and leaves
  // the position after it.
  void ReadDefinition(TJetByteBuffer& definition, const TJetColumns& columns);

  struct IndexColumn {
    TJetColumn* Column;
    bool Ascending;      // bit 0 of the order flags
    uint8_t OrderFlags;
  };

  TJetTable& Table;
  const TJetFormat& Format;
  int32_t Number;
  int32_t UniqueEntryCount = 0;
  int32_t UniqueEntryCountOffset = 0;
  std::vector<IndexColumn> Columns;
  int32_t UsageMapPointer = 0;
  int32_t RootPage = 0;
  uint8_t IndexFlags = 0;
  bool IsPrimaryKeyBacked = false;
  std::vector<TJetIndex*> LogicalIndexes;
  // The largest compressed entry area of a page.
  int32_t MaxEntriesSize = 0;

  bool IsUnique() const { return IsPrimaryKeyBacked || (IndexFlags & 0x01) != 0; }
  bool IgnoresNulls() const { return (IndexFlags & 0x02) != 0; }
  bool IsRequired() const { return (IndexFlags & 0x08) != 0; }
  // The name of the (first) logical index over this index, for messages.
  std::string DisplayName() const;

  // Loads the root page (once).
  void Initialize();
  bool Initialized() const { return FInitialized; }
  TJetIndexPageCache& PageCache() { return *FPageCache; }

  // The key of the pattern's values of the index columns (looked up by
  // name); "Pattern has no value for index column "%s"" when one is
  // missing. A value of type 170 or 187 is the key marker 00 or FF.
  TBytes BuildKey(const TJetColumnSet& pattern, TJetKeyInfo* info = nullptr) const;
  // The key of a stored row, read from the row itself (Jet 3 text from its
  // stored bytes).
  TBytes BuildRowKey(TJetRowState& state, const TJetRowId& rowId, TJetKeyInfo* info = nullptr) const;
  // The leaf position of the entry: its index there, or its insertion index
  // with Between set.
  TJetIndexPosition FindPosition(const TJetEntry& entry);

  // Index maintenance for row writes. An insert or update prepares one
  // pending change per index data (checking null and uniqueness rules
  // without changing a page), then the chain is committed, or rolled back
  // when any row rule failed. A delete removes the row's entry at once.
  void PrepareAddRow(const TJetColumnSet& row, const TJetRowId& rowId, TJetPendingChange& change);
  void PrepareUpdateRow(const TJetColumnSet& oldRow, const TJetRowId& rowId, const TJetColumnSet& newRow,
                        TJetPendingChange& change);
  void DeleteRow(const TJetColumnSet& row, const TJetRowId& rowId);
  static void CommitPendingChanges(TJetPendingChange* chain);
  static void RollbackPendingChanges(TJetPendingChange* chain);
  // Writes the changed index pages into the running write operation.
  void WritePages();
  // After a rollback: drops the cached pages (also those changed and not
  // yet written); the next use reads them again.
  void DiscardPages();

  // Reads and decodes page `page.PageNumber`; damage raises an EJetError
  // naming the index and the page.
  void ReadIndexPage(TJetDataPage& page);
  // The stored image of the page.
  void BuildPageImage(TJetByteBuffer& buffer, const TJetDataPage& page) const;
  [[noreturn]] void RaiseDamaged(int32_t page, const std::string& message) const;

private:
  // The key of a row image's values of the index columns (a column the
  // image lacks counts as Null). Refuses text the sort order cannot key
  // when `exact` is null; else clears *exact for such text.
  TBytes BuildWriteKey(const TJetColumnSet& row, int32_t& nullCount, bool* exact) const;
  // The entry of a stored row with that image; false when the row has none
  // (all null in an index that ignores nulls).
  bool FindRowEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetEntry& entry);
  // Whether an entry with the entry's key sits next to where it goes,
  // leaving `ignore` aside.
  bool HasEqualKeyNeighbour(const TJetEntry& entry, const TJetEntry* ignore);
  // The change's new entry for the row, checked against the null and
  // uniqueness rules (an update's removed entry left aside).
  void PrepareEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetPendingChange& change);
  // "Key of %d bytes is too long ..." for an entry two of which would not
  // fit one page.
  void CheckEntrySize(const TJetEntry& entry) const;
  // Applies / takes back one change of a chain.
  void ApplyChange(TJetPendingChange& change);
  void UndoChange(TJetPendingChange& change);
  // Runs a page change; on failure drops the changed pages.
  template <typename Body>
  void Guarded(Body body);

  bool FInitialized = false;
  std::unique_ptr<TJetIndexPageCache> FPageCache;
  std::unique_ptr<TJetByteBuffer> FPageBuffer;
};

// One prepared index change of a row write; a chain of them, one per index
// data, is built head first. Freeing the head frees the chain.
//
// Preparing changes no page: the change records the entry to add and, for
// an update, the entry to remove. Committing applies both; rolling the
// chain back takes back what a commit applied (the old entry goes back in,
// the new one out), so a row that fails after its index changes were
// committed leaves every index as it was.
class TJetPendingChange {
public:
  TJetPendingChange(TJetIndexData& indexData, std::unique_ptr<TJetPendingChange> next)
      : IndexData(indexData), Next(std::move(next)) {}
  TJetIndexData& IndexData;
  std::unique_ptr<TJetPendingChange> Next;
  // The new entry; none when the row needs no entry in this index.
  std::optional<TJetEntry> Entry;
  // An update's old entry; none for an insert or an old row without entry.
  std::optional<TJetEntry> RemovedEntry;
  bool IsUpdate = false;
  // An entry with the same key sits next to where Entry goes.
  bool HasEqualKey = false;
  bool Committed = false;
};

class TJetIndex {
public:
  // Reads one logical-index entry at the buffer's position and registers
  // with its real index.
  TJetIndex(TJetByteBuffer& definition, std::vector<std::unique_ptr<TJetIndexData>>& datas,
            const TJetFormat& format);

  std::string Name;
  int32_t IndexNumber = 0;
  int32_t IndexDataNumber = 0;
  uint8_t RelatedTableType = 0;
  int32_t RelatedIndexNumber = 0;
  int32_t RelatedTablePage = 0;
  bool CascadeUpdates = false;
  bool CascadeDeletes = false;
  // Deleting a referenced row sets the referencing columns to Null.
  bool CascadeNull = false;
  uint8_t IndexType = 0;
  TJetIndexData* Data = nullptr;

  int32_t GetColumnCount() const { return static_cast<int32_t>(Data->Columns.size()); }
  TJetColumn* GetColumn(int32_t i) const { return Data->Columns.at(static_cast<size_t>(i)).Column; }
  bool IsColumnAscending(int32_t i) const { return Data->Columns.at(static_cast<size_t>(i)).Ascending; }
  // The position of the column of that name (ASCII case ignored); -1 when
  // absent.
  int32_t IndexOfColumn(const std::string& name) const;
  TJetColumn* FindColumn(const std::string& name) const;
  bool IsPrimaryKey() const { return IndexType == 1; }
  bool IsForeignKey() const { return IndexType == 2; }
  bool HasReference() const { return IndexType == 2 && RelatedIndexNumber != -1; }
  TJetTable& Table() const { return Data->Table; }
};

// The index at the other end of the index's relationship; nullptr when it
// has none. EJetError "Reference to missing table from index "%s"",
// "Reference to missing index %d on table "%s"" or "Found unexpected
// reference index "%s" on table "%s"" for a relationship the file does not
// hold both ends of.
TJetIndex* FindReferencedIndex(const TJetIndex& index);
