// The SQLite virtual table of an Access table and its cursor (unit
// JetEngine): TJetVirtualTable and TJetVirtualCursor.
//
// The cursor reads rows straight from the Access engine. Filter turns the
// constraints SQLite hands over into an Access search pattern and walks
// the index the plan chose (TJetVirtualData::ChooseIndex, through
// TJetIndexCursor), or the table in storage order when it chose none.
//
// SQLite checks the constraints again, except those the plan found exact
// (TJetKeyUse::Exact), so the cursor may return more rows than match of
// those, never fewer, and exactly the rows of the exact ones. The Access
// comparison is stricter than SQLite's in places (text against numbers,
// Yes/No against other integers, numbers beyond what a double holds
// exactly), so a constraint joins the pattern only where both compare
// alike (TJetKeyUse::TermUsable); the rest is left to SQLite. An integer
// column's comparison joins as the one key or bound of its range that
// SQLite's comparison gives (TJetKeyUse::IntegerTerm, IntegerSearch), a
// date's, which SQLite compares as its text, as the range of exactly the
// dates whose texts the comparisons on its column take, or where no range
// holds exactly them, a wider one whose rows the cursor checks itself
// (JetDateSearch.h).
// Of the other collations only "ACCESS" reaches the cursor, on text
// columns whose index keys order text as it does: its equalities and
// bounds narrow the index walk by the keys (with BINARY, text narrows it
// by equalities only).
//
// A walk of an index whose order the plan did not give SQLite (SQLite
// sorts its rows, or needs no order) over a key range that spans at least
// TJetVirtualData::StoredOrderShare of the index's entries, as the index
// estimates it from the filter's bounds, reads its rows in stored order
// (TJetStoredOrderCursor): the row ids of the range's entries, a batch at
// a time, sorted by page and row, so that a data page is read once a
// batch instead of once a row. A batch whose rows lie one to a page but
// for a few comes in the walk's order instead, each page read once all
// the same (the row state holds the few pages with several of its rows).
// It answers exactly the walk's rows. A range whose rows lie in stored
// order at both of its ends is walked.
//
// Values reach SQLite as the row source's field types say, except that
// Date/Time goes as its text rounded to the millisecond, Date/Time
// Extended with microseconds, and Currency and
// Decimal go as numbers (so they compare as numbers): the
// double nearest the exact value, from which the record set recovers the
// exact digits; a Decimal of more than 15 significant digits, which no
// double holds, goes as its exact text.
#pragma once

#include <memory>

#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexKey.h"
#include "jet/index/JetKeyUse.h"
#include "sqlite_bridge/CRVirtualModule.h"

class TJetVirtualData;
class TJetStoredOrderCursor;
class TJetIndexCursor;

class TJetVirtualTable : public TSQLiteVirtualTable {
public:
  using TSQLiteVirtualTable::TSQLiteVirtualTable;
  std::unique_ptr<TSQLiteVirtualTableCursor> CreateCursor() override;
  // SQLite's constraint result for a violated data rule of the engine.
  int GetErrorCode(const std::exception_ptr& error) const override;
};

class TJetVirtualCursor : public TSQLiteVirtualTableCursor {
public:
  explicit TJetVirtualCursor(TSQLiteVirtualTable* table);
  ~TJetVirtualCursor() override;

  void GetFieldValue(int32_t column, Variant& value, bool& isNull) override;
  void GetColumn(sqlite3_context* context, int32_t column) override;
  void Filter() override;
  // Closed: the table may keep the cursor for the next statement, with
  // its walk and the storage of its values (a long value's goes).
  void EndFilter() override;
  void Next() override;
  bool Eof() const noexcept override { return FEof; }
  int64_t GetRowId() const override;

  // The pattern's entries for constraint items (Filter's step 1); false
  // when an item matches no row. `checkDates`: the date comparisons became
  // no range of exactly their rows (the rows found must be checked
  // against them). While planning, the table's rows are not read: text
  // keys are taken to be ours (HoldsUnknownTextKeys is not asked).
  static bool BuildSearchEntries(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                                 std::vector<TJetColumnSet::Entry>& entries, bool& checkDates, bool planning);
  // A constraint on the field as a term of SQL for the key use's decision
  // (TJetKeyUse: TermUsable decides whether it may join the search
  // pattern), as the planner (`value` nil: any value SQLite may pass) and
  // the filter build it alike. Its UnknownKeys is read from the table
  // (HoldsUnknownTextKeys) unless `planning`.
  static TJetKeyTerm SqlKeyTerm(const TJetVirtualData& data, int32_t fieldIndex, TExpressionType op,
                                TVirtualCollationType collation, const TVirtualValue* value, bool planning);
  // SQLite's value of a constraint as the key use's decision sees it.
  static TJetTermValue SqlValue(const TVirtualValue& value);
  // The value a constraint is searched with.
  static TJetValue SearchValue(const TVirtualConstraintItem& item);
  // What the last Filter chose (for tests): the index walked, or nil, and
  // whether its rows are read in stored order.
  TJetIndex* GetIndex() const { return FIndex; }
  bool InStoredOrder() const { return FInStoredOrder; }
  const TJetColumnSet* GetSearchSet() const { return FSearchSet.get(); }

private:
  friend class TJetVirtualCacheCheck;  // reads the row's values (JetVirtualCacheCheck.h)
  // What a column's field type lets GetColumn hand SQLite directly.
  enum TColumnKind : uint8_t { ckOther, ckInteger, ckFloat, ckText };
  TJetVirtualData& JetData() const;
  // Takes the row the access cursor found as the current row: only its id
  // is kept; its columns are read when SQLite asks for them.
  void StandOnFoundRow();
  // The value of a column of the current row, read on the first call for
  // the row and kept for the next, or nil.
  const TJetValue* ValueOf(int32_t column) {
    const auto i = static_cast<size_t>(column);
    if (FOnRow && column >= 0 && i < FReadAt.size() && FReadAt[i] == FRowReading && FTable->ModCount == FRowModCount)
      return &FValues[i];
    return ReadValueOf(column);
  }
  const TJetValue* ReadValueOf(int32_t column);
  // SQLite's result for a value of a kind GetColumn does not hand over
  // itself; false when the general path is to.
  bool ResultValue(TSQLite3API& api, sqlite3_context* context, int32_t column, const TJetValue& value,
                   TColumnKind kind);
  // The value of the column read from the key of the index entry the walk
  // stands on (an integer column leading the index); false where the key
  // cannot give it.
  bool KeyValue(const TJetColumn& column, TJetValue& value) const;
  // The pattern's entries for the filter's items (Filter's step 1); false
  // when an item matches no row.
  // `datesWidened`: the date comparisons became a range wider than their
  // rows.
  bool BuildSearchSet(TJetVirtualData& data, std::vector<TJetColumnSet::Entry>& entries, bool& datesWidened);

  bool FEof = false;
  std::unique_ptr<TJetCursor> FAccessCursor;
  // The reader of the walk's rows in stored order (over FAccessCursor's
  // walk), kept with it; and the cursor that answers the rows: FAccessCursor,
  // or FStoredOrder when the last filter reads in stored order.
  std::unique_ptr<TJetStoredOrderCursor> FStoredOrder;
  TJetCursor* FReader = nullptr;
  bool FInStoredOrder = false;
  // Whether the filter's walk of `index` reads its rows in stored order.
  bool ReadsInStoredOrder(TJetIndexCursor& walk);
  // The index a scan walks instead: the primary key, in a statement that
  // writes; nil otherwise.
  TJetIndex* WalksKeyToWrite(TJetTable& table);
  bool SetsNoUniqueKey(const TJetTable& table) const;
  // Whether a comparison in Access's order on the index's leading text
  // column was refused for keys another engine wrote there, and nothing
  // else in the search pattern narrows the walk by that column (an
  // equality, IS NULL or a bound on it).
  bool RefusedForOtherKeys(const TJetVirtualData& data, const TJetIndex& index) const;
  // Filter's rare steps, kept out of its usual path: a new table's cursor
  // state given up; the access cursor made for the index (nil: the
  // table) walked in the direction given; the walk's rows taken in stored
  // order.
  [[gnu::noinline]] void ForgetTable();
  [[gnu::noinline]] void OpenAccessCursor(TJetTable& table, TJetIndex* index, bool reverse);
  [[gnu::noinline]] void ReadInStoredOrder(TJetTable& table);
  std::unique_ptr<TJetColumnSet> FSearchSet;
  // The current row: its id, the table's modification count when its
  // values were read (a write of the table, even of this row while the
  // cursor stands on it, has them read again), and by display column the
  // values read so far: those whose FReadAt is FRowReading, the count of
  // readings of a row begun (a row stood on, or the same row after such a
  // write).
  bool FOnRow = false;
  TJetRowId FRowId = JetFirstRowId;
  uint64_t FRowModCount = 0;
  uint64_t FRowReading = 0;
  std::vector<TJetValue> FValues;
  std::vector<uint64_t> FReadAt;
  // A value of FValues holds long text or bytes (given up by EndFilter).
  bool FHoldsLongValue = false;
  static bool IsLongValue(const TJetValue& value) {
    constexpr size_t KeptStorage = 4096;
    return value.Str.capacity() > KeptStorage || value.Data.capacity() > KeptStorage;
  }
  // The table of the last filter (the access cursor's), and by column what
  // the row source's field type lets GetColumn hand over directly (kept
  // for the cursor's life: a statement's tables keep their columns).
  TJetTable* FTable = nullptr;
  std::vector<TColumnKind> FColumnKinds;
  TColumnKind ColumnKind(int32_t column) {
    if (FColumnKinds.empty()) FindColumnKinds();
    return column >= 0 && static_cast<size_t>(column) < FColumnKinds.size() ? FColumnKinds[static_cast<size_t>(column)]
                                                                            : ckOther;
  }
  void FindColumnKinds();
  TJetIndex* FIndex = nullptr;
  bool FReverse = false;  // the index is walked backwards
  // The field and operator of the last filter's one item when it was an
  // integer on an integer column (-1 otherwise): the next such item of the
  // same field and operator only sets its value in the pattern's entry.
  // That column's key (JetIntegerKey), and whether the entry is
  // TJetKeyUse::IntegerSearch's answer (else the integer as given).
  int32_t FIntegerField = -1;
  TExpressionType FIntegerOp = ntUnknown;
  TJetIntegerKey FIntegerKey;
  bool FIntegerSearched = false;
  // The walk's entry is the current row's, and the table unchanged since.
  bool FKeyIsCurrent = false;
  // The index walked has columns (its key may give a column's value).
  bool FIndexKeyed = false;
  // The date comparisons of the filter became no range of exactly their
  // rows, or one of them is on a column the index walked does not key: the
  // cursor checks each row found against them itself, as SQLite would
  // (SQLite may not check them again). Set by Filter alone.
  bool FCheckDates = false;
  // Moves on from a row found until one meets the date comparisons (or
  // none is left); false at the end.
  bool SkipToDateMatch(bool found);
  // The same, from the row stood on (kept out of the usual path).
  [[gnu::noinline]] bool SkipToDateMatchFromRow();
  // Whether a date comparison the cursor checks (CursorChecksDate) among
  // the items is on a column the index does not key (the walk proves
  // nothing of it).
  static bool DatesOffIndex(const TJetVirtualData& data, const TJetIndex& index,
                            const std::vector<TVirtualConstraintItem>& items);
#ifndef NDEBUG
  // Debug builds: SQLite checks no row against a comparison the plan
  // omitted (TVirtualConstraintItem::Omitted): the walk answers it, or
  // the cursor checks it (FCheckDates). Raises EAssertionFailed
  // "Omitted check: ..." for one neither does.
  void CheckOmittedComparisons(const TJetVirtualData& data, const TJetIndex* index) const;
#endif
};
