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

// The pages of one index that have been read. Pages are decoded on first
// use and kept until the file's pages may have changed (the page channel's
// change counter moved) or the cache grew past its limit; each drop moves
// Version(), by which holders of page numbers and entry indexes learn that
// they must locate their entry again.
class TJetIndexPageCache {
public:
  explicit TJetIndexPageCache(TJetIndexData& indexData) : IndexData(indexData) {}

  TJetIndexData& IndexData;

  // The page; nullptr for a number of 0 or less. A page that fails to read
  // does not enter the cache.
  TJetDataPage* GetPage(int32_t number);
  TJetDataPage& GetRootPage();
  // The leaf that holds the entry or would hold it.
  TJetDataPage& FindLeafPage(const TJetEntry& entry);
  // Gives a node page its child tail entry (the last entry of its child
  // tail page); "Invalid child tail entry" when it has one already.
  void ResolveChildTail(TJetDataPage& page);
  // Drops every page when the file may have changed since they were read,
  // or when more than `limit` pages are held. Called between operations,
  // never while a caller holds page pointers.
  void Refresh(size_t limit = 64);
  uint64_t Version() const { return FVersion; }
  size_t CachedPageCount() const { return FPages.size(); }

private:
  void Clear();
  std::map<int32_t, std::unique_ptr<TJetDataPage>> FPages;
  uint64_t FVersion = 0;
  uint64_t FChannelChange = ~uint64_t(0);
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

  // Reads and decodes page `page.PageNumber`; damage raises an EJetError
  // naming the index and the page.
  void ReadIndexPage(TJetDataPage& page);
  // The stored image of the page.
  void BuildPageImage(TJetByteBuffer& buffer, const TJetDataPage& page) const;
  [[noreturn]] void RaiseDamaged(int32_t page, const std::string& message) const;

private:
  bool FInitialized = false;
  std::unique_ptr<TJetIndexPageCache> FPageCache;
  std::unique_ptr<TJetByteBuffer> FPageBuffer;
};

// One prepared index change of a row write; a chain of them, one per index
// data, is built head first. Freeing the head frees the chain.
class TJetPendingChange {
public:
  TJetPendingChange(TJetIndexData& indexData, std::unique_ptr<TJetPendingChange> next)
      : IndexData(indexData), Next(std::move(next)) {}
  TJetIndexData& IndexData;
  std::unique_ptr<TJetPendingChange> Next;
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
