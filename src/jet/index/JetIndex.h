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
#include "jet/index/JetIndexPageCache.h"
#include "jet/storage/JetTable.h"
#include "platform/Files.h"

class TJetIndex;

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
  // stored bytes). With `otherZeros`, each zero that has two keys takes
  // the key of the zero of the other sign (HasTwoZeroKeys).
  TBytes BuildRowKey(TJetRowState& state, const TJetRowId& rowId, TJetKeyInfo* info = nullptr,
                     bool otherZeros = false) const;
  // The leaf position of the entry: its index there, or its insertion index
  // with Between set.
  TJetIndexPosition FindPosition(const TJetEntry& entry);
  // Whether the index holds the entry (its key and row id).
  bool HoldsEntry(const TJetEntry& entry);

  // Index maintenance for row writes. An insert or update prepares one
  // pending change per index data (checking null and uniqueness rules
  // without changing a page), then the chain is committed, or rolled back
  // when any row rule failed. A delete removes the row's entry at once.
  void PrepareAddRow(const TJetColumnSet& row, const TJetRowId& rowId, TJetPendingChange& change);
  // An update's entries, for one row and for many. DecideUpdate answers
  // the entry the update takes out and the one it puts in (none for both
  // when the entry stays), checked against the null, size and uniqueness
  // rules. One row's update decides into its pending change
  // (PrepareUpdateRow, TUpdateCheck::Checked), placed when the chain is
  // committed (ChangeEntries). The updates of many rows
  // (TJetTable::UpdateRows) decide as each row is gathered
  // (TUpdateCheck::Proven) and place, after StartGathered, row after row
  // in the order the rows came (PlaceGathered: ChangeGathered), so that
  // the pages end as row-by-row writes leave them; WritePages then writes
  // them.
  enum class TUpdateCheck {
    // The old entry is looked for, the new one's neighbours are checked
    // against uniqueness (one row's update).
    Checked,
    // An index that is neither unique nor required (a gathered row's):
    // no neighbour is looked at, and an old entry whose key is built
    // exactly is taken as built (its removal finds it or fails).
    Proven,
  };
  void DecideUpdate(const TJetColumnSet& oldRow, const TJetRowId& rowId, const TJetColumnSet& newRow,
                    TUpdateCheck check, std::optional<TJetEntry>& removed, std::optional<TJetEntry>& added);
  void PrepareUpdateRow(const TJetColumnSet& oldRow, const TJetRowId& rowId, const TJetColumnSet& newRow,
                        TJetPendingChange& change);
  // Earlier rows' unwritten pages must have been written (WritePages)
  // before the write took its savepoint.
  void StartGathered();
  void PlaceGathered(const std::optional<TJetEntry>& removed, const std::optional<TJetEntry>& added);
  void DeleteRow(const TJetColumnSet& row, const TJetRowId& rowId);
  // The deletes of many rows of one write operation: the entry of each row
  // (image and row id) is gathered by GatherEntry, then all go out at once
  // and the changed pages are written. Earlier rows' unwritten pages must
  // have been written (WritePages) before the write took its savepoint.
  void GatherEntry(const TJetColumnSet& row, const TJetRowId& rowId, std::vector<TJetEntry>& entries);
  void DeleteEntries(std::vector<TJetEntry>& entries);
  static void CommitPendingChanges(TJetPendingChange* chain);
  static void RollbackPendingChanges(TJetPendingChange* chain);
  // Writes the changed index pages into the running write operation.
  // Rows under a row savepoint (a statement's or a transaction's rows)
  // leave their pages changed in the page cache: the database writes them
  // once when the statement's or the transaction's changes are complete
  // (before a commit or a savepoint), instead of row by row.
  void WritePages();
  // After a rollback: drops the cached pages (also those changed and not
  // yet written); the next use reads them again.
  void DiscardPages();
  // After the rollback of a row savepoint: takes back in the page cache
  // what the failed row changed, keeping the unwritten changes of the rows
  // before it (or drops the pages when the row's changes reached the
  // journal, which the rollback took back).
  void UndoRowChanges();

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
  // Without `search` an entry whose key is built exactly is answered
  // without looking for it: the caller's removal finds it or fails.
  bool FindRowEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetEntry& entry, bool search = true);
  // The entry of the probe's row: the probe when the index holds it, else
  // the entry that points at the row (a key another writer built from
  // other text); EJetError "Index entry was not found" when none does.
  bool FindEntryOfRow(TJetEntry probe, TJetEntry& entry);
  // Whether an entry with the entry's key sits next to where it goes,
  // leaving `ignore` aside.
  bool HasEqualKeyNeighbour(const TJetEntry& entry, const TJetEntry* ignore);
  // Whether another row, whose entry another engine keyed otherwise than
  // this module keys its values (ForeignEntries), holds values this module
  // keys as the entry's: equal under the index's order, whatever its
  // stored key. `ignore`: the entry the row's update removes.
  bool HasEqualForeignValues(const TJetEntry& entry, const TJetEntry* ignore);
  // The rows of a unique index over text whose entry another engine keyed
  // otherwise than this module keys them (characters no sort table
  // confirms), each with the key this module gives it. Read once, at the
  // index's first new entry (NewEntry): of the rows whose text is keyed by
  // our own rule, those whose entry is not where our key puts it; a row of
  // that kind whose entry the index's changes removed before (FindRowEntry)
  // is kept among them, as a rollback may bring it back. This module's
  // writes add only keys of its own; a row listed may be gone or hold
  // other values since (RowKeyedAs, where used).
  struct TForeignEntry {
    TJetRowId Row;
    TBytes Key;
  };
  void ReadForeignEntries();
  // The rows whose values this module keys by a rule of its own (text no
  // sort table confirms), by row id, with the key it gives them: the rows
  // ReadForeignEntries looks for in the index (`fresh`: the rows read
  // whatever the table keeps, RowsWithOwnRuleText).
  std::map<std::pair<int32_t, int32_t>, TBytes> RowsKeyedByOwnRule(bool fresh = false);
  // Whether the row stands and this module gives its values that key.
  bool RowKeyedAs(const TJetRowId& rowId, const TBytes& key);
  // The key this module writes for the stored row (its values read into
  // `image`); false for values it cannot key.
  bool RowWriteKey(TJetRowState& state, const TJetRowId& rowId, TJetColumnSet& image, TBytes& key);
  // Its list for other connections of the process (TJetKeptAnswers): the
  // one kept for the file as it stands, added to FForeignEntries (false:
  // none kept), and this one kept; named by the table, the index and its
  // columns.
  bool TakeForeignNote();
  void PutForeignNote() const;
  std::string ForeignNoteName() const;
  // The row's entry, checked against the null rules and the size an entry
  // may have; false when the row has none (all null in an index that
  // ignores nulls). allNull tells whether every key column is Null.
  bool NewEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetEntry& entry, bool& allNull);
  // "Key of %d bytes is too long ..." for an entry two of which would not
  // fit one page.
  void CheckEntrySize(const TJetEntry& entry) const;
  // Applies / takes back one change of a chain.
  void ApplyChange(TJetPendingChange& change);
  void UndoChange(TJetPendingChange& change);
  // Runs a page change; on failure drops the changed pages.
  template <typename Body>
  void Guarded(Body body);
  // One change of this index: `remove` taken out (false when it is not
  // there, nothing changed then), then `add` put in, in one of three ways:
  //   ChangeEntries: a row's own change, ChangeAndWrite or ChangeLogged as
  //     the database holds its rows under a row savepoint or not.
  //   ChangeAndWrite: without a row savepoint the pages are written at
  //     every change.
  //   ChangeLogged: under a row savepoint the pages stay unwritten and the
  //     change is logged for UndoRowChanges; a change that may split or
  //     release pages first writes the earlier rows' pages beneath the
  //     row's savepoint, and the row's pages are then written with it.
  //   ChangeGathered: a gathered row's change (StartGathered) is not
  //     logged: a failure drops the pages, and the caller's rollback to its
  //     savepoint takes back what reached the journal. Where a row of its
  //     own writes its pages (after a change that may split or release
  //     pages) a gathered row's are settled (TJetIndexPageCache::Settle:
  //     child tails, released pages and the usage map as a write leaves
  //     them, so that pages are allocated and released in the same order),
  //     or written when more than DefaultPageLimit pages wait; WritePages
  //     writes each page once at the end. Without a row savepoint it is
  //     ChangeAndWrite.
  bool ChangeEntries(const TJetEntry* remove, const TJetEntry* add);
  bool ChangeAndWrite(const TJetEntry* remove, const TJetEntry* add);
  bool ChangeLogged(const TJetEntry* remove, const TJetEntry* add);
  bool ChangeGathered(const TJetEntry* remove, const TJetEntry* add);
  // Replays the row's log: backwards taking each change back, or forwards.
  void ReplayRowChanges(bool undo);

  // The running row's changes: FRowChanges logs those of the row whose
  // database RowSerial() is FLoggedRow (0: none logged).
  struct TRowChange {
    TJetEntry Entry;
    bool Added;
    // A removed entry that was the last of that leaf (0 otherwise): it goes
    // back there when the change is taken back.
    int32_t LastOf;
  };
  std::vector<TRowChange> FRowChanges;
  uint64_t FLoggedRow = 0;
  // The row's changes went into the journal (they split or released
  // pages): its rollback takes them back there.
  bool FRowWritten = false;
  // Unwritten pages of earlier rows were held when the row began.
  bool FEarlierPages = false;

  bool FInitialized = false;
  // ReadForeignEntries's answer (only for unique indexes over text), with
  // the rows whose entries were removed before; FForeignRead once it was
  // read.
  std::vector<TForeignEntry> FForeignEntries;
  bool FForeignRead = false;
#ifndef NDEBUG
  // The channel's change count when the cache check last read the list
  // again and found it so (JetCacheCheck.cpp).
  uint64_t FForeignCheckedAt = UINT64_MAX;
#endif
  // The length of the last key BuildWriteKey built, the room it reserves.
  mutable size_t FWriteKeySize = 0;
  // Whether the code page holds ASCII as itself (AsciiStandsForItself),
  // the answer for the file's text code page kept: keys of text ask it per
  // value.
  bool TextCodePageHoldsAscii(int32_t codePage) const;
  friend class TJetCacheCheck;  // asks the code page again (JetCacheCheck.h)
  mutable int32_t FAsciiCodePage = -1;  // the code page last asked (-1: none)
  mutable bool FAsciiCodePageHolds = false;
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
  // with its real index; table: the table whose definition it is, which
  // names the damage when the entry names a real index it lacks.
  TJetIndex(const TJetTable& table, TJetByteBuffer& definition, std::vector<std::unique_ptr<TJetIndexData>>& datas);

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
  // Whether the column is one of the index's key columns.
  bool Keys(const TJetColumn& column) const {
    for (const TJetIndexData::IndexColumn& c : Data->Columns)
      if (c.Column == &column) return true;
    return false;
  }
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
