// The row source behind the SQLite virtual table of one Access table
// (unit JetEngine): TJetVirtualData.
//
// It describes the table's columns to the virtual-table layer (one field
// per column, in the table's display order) and names rows by record ids;
// it reads no rows itself: the virtual table's cursor (JetVirtualTable.h)
// reads them straight from the Access engine, so the fetch and comparison
// operations of TVirtualData answer fixed results here.
//
// Record ids: a row address (page, row) packed into 64 bits, the page in
// the high 32 bits and the row in the low 32 bits, both as unsigned 32-bit
// values; the position before the first row (-1, -1) packs to -1, the
// virtual-table layer's "no record".
//
// Writes: an INSERT, UPDATE or DELETE reaches the Access table's AddRow,
// UpdateRow or DeleteRow with a row image in column-number order, each
// value already of its column's type (JetColumnValue.h); a column an
// UPDATE leaves alone, or an INSERT does not name, carries the keep marker
// (kept, or given its default), while an explicit NULL stays NULL. Before
// anything is written they are refused on a read-only connection
// ("Database is read-only"), on system tables ("Cannot modify system
// table") and on linked tables, whose files are opened read-only (one write
// operation cannot span two files).
// Statements: SQLite's virtual-table begin, commit and rollback bracket
// exactly one statement (SQLite itself stays in autocommit; transactions
// live in the data layer), and the row source makes them the database's
// statement bracket: with no data-layer transaction running the statement
// is one write operation, committed at its end; inside a
// TJetVirtualTransaction it is a savepoint of that transaction's
// operation. Either way a failed statement leaves nothing of itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jet/index/JetIndexPage.h"
#include "jet/storage/JetTable.h"
#include "sqlite_bridge/CRVirtualData.h"

class TJetVirtualConnection;

class TJetVirtualData : public TVirtualData {
public:
  // The catalog table for "MSysObjects" (exact name), else the table the
  // database loads for the name; "Error loading table "%s"" when none.
  TJetVirtualData(TJetVirtualConnection* connection, const std::string& name);
  ~TJetVirtualData() override;

  void InitFields(const std::vector<const TSpecificTypeDesc*>& specificTypes) override;
  void FetchNext() override {}
  bool IsEof(TVirtualConstraint*) override { return false; }
  bool IsActive() override { return true; }
  int64_t GetRecordId() override { return RecordId; }
  void GotoRecord(int64_t recordId) override { RecordId = recordId; }
  int32_t GetRecordCount() override { return 0; }
  bool CompareVariantConstraint(int32_t, TExpressionType, const Variant&, TVirtualCollationType) override {
    return false;
  }
  bool CompareIntegerConstraint(int32_t, TExpressionType, int64_t) override { return false; }
  bool CompareFloatConstraint(int32_t, TExpressionType, double) override { return false; }
  bool GetFieldIsNull(int32_t) override { return true; }
  void GetFieldAsVariant(Variant& value, int32_t) override;
  void UpdateRecord(const TVirtualValues& values) override;
  void InsertRecord(const TVirtualValues& values) override;
  void DeleteRecord(const TVirtualValues& values) override;
  // Inside a statement bracket the deletes of a statement that change this
  // table alone are gathered and carried out together
  // (TJetTable::DeleteRows), at most DeferredDeleteLimit rows at a time.
  bool DeferDelete() override;
  // Updates likewise, where TJetTable::GatherUpdate takes them: each row's
  // checks run at once, its writes wait (at most DeferredDeleteLimit rows
  // and DeferredUpdateBytes bytes of new rows at a time).
  // Values the last call took, given again (sameValues), are taken as the
  // image holds them, where that call's plan left the planner's memo
  // (TJetTable::GatherUpdate's sameImage).
  bool DeferUpdate(const TVirtualValues& values, bool sameValues) override;
  void FlushWrites() override;
  void DropWrites() override;
  bool HasDeferredWrites() const override;
  static constexpr size_t DeferredDeleteLimit = 16384;
  static constexpr size_t DeferredUpdateBytes = size_t(8) << 20;
  bool InTransaction() override { return false; }
  // The statement bracket of the connection's database; a commit or
  // rollback of a table that began nothing (SQLite ends the statement
  // that created the table so) does nothing.
  void StartTransaction() override;
  void Commit() override;
  void CheckCommit() override;
  void Rollback() override;
  void RollBackTransactionWithStatement() override;
  // SQLite's savepoints: the database's statement savepoints, while this
  // table holds the bracket.
  void StartSavepoint(int32_t index) override;
  void ReleaseSavepoint(int32_t index) override;
  void RollbackToSavepoint(int32_t index) override;
  bool IsIndexableField(int32_t) const override { return true; }
  void Reset(const TVirtualValues&) override {}
  // The collation "ACCESS" on a text column whose index keys order its
  // texts as the collation does (TJetTextCollation::KeysAgree).
  bool HonoursCollation(int32_t fieldIndex, TVirtualCollationType collation) const override;
  // The integer columns (Byte, Integer, Long Integer, Large Number) and the
  // date columns, whose declared types have numeric affinity: their filter
  // answers every value as SQLite compares it with the column
  // (TJetKeyUse::IntegerSearch, JetDateSearch.h).
  bool TakesNumericAffinity(int32_t fieldIndex) const override;
  // The index whose key the offered terms narrow most (which terms a key
  // serves: TJetKeyUse, JetKeyUse.h): equalities on its leading columns,
  // then a lower and an upper bound on the next one. An index whose order,
  // or its reverse, is the ORDER BY asked for wins over a cheaper plan
  // that leaves SQLite a sort of its rows. Text compared by the collation
  // "ACCESS" is the keys' own order. A comparison of an integer or a date
  // column that leads the index, held or bounded by the key, is exact.
  bool ChooseIndex(const std::vector<TVirtualPlanTerm>& terms, const std::vector<TVirtualOrderTerm>& orderBy,
                   TVirtualIndexChoice& choice) const override;
  // A comparison of a date column the walk of the chosen index does not
  // key, of those the cursor checks itself (CursorChecksDate, the rule
  // both sides take): SQLite leaves it to the cursor. Added to the
  // choice's Terms and Exact.
  void TakeDateChecks(const TJetIndex& index, const std::vector<TVirtualPlanTerm>& terms,
                      TVirtualIndexChoice& choice) const;
  // Whether walking the index gives the rows in that order, when its first
  // equalColumns columns are held to one value each; *reverse (when given)
  // tells whether the walk goes backwards, against the index's order.
  // Without wholeParts a held value may have more than one key (a text's
  // case, a zero's sign): the columns after them are then in order only
  // within each key.
  bool ServesOrder(const TJetIndex& index, int32_t equalColumns, const std::vector<TVirtualOrderTerm>& orderBy,
                   bool* reverse = nullptr, bool wholeParts = true) const;
  // The share of the index's entries that the key range of the used terms
  // spans, estimated from the index (TJetIndexCursor::EstimateKeyRangeShare)
  // when SQLite knew every one of their values while planning (literals);
  // 0 for a range no row can match, -1 when a value is unknown.
  double LiteralRangeShare(const TJetIndex& index, const std::vector<TVirtualPlanTerm>& terms,
                           const std::vector<size_t>& used) const;

  // Whether an index of the text column holds, for a text our keys cover
  // by a rule of their own (TJetKeyInfo::UnknownText), a key other than
  // ours, as another engine may have stored it: anywhere in the index, so
  // that no comparison by the keys' order may narrow a walk. Read once,
  // from every row and, for the rows whose text is flagged, whether the
  // index holds their entries where our keys put them, when
  // the first such comparison is filtered (never while planning, which
  // stored queries do at every connect). The module's own writes key text
  // as the collation compares it, so what a write adds never needs it
  // read again.
  // Kept across connections by TJetKeptAnswers (JetKeptAnswers.h: keyed by
  // the file's state, carried over this process's commits, checked by page
  // content after a racy look): a fresh connection to an unchanged file
  // reads nothing.
  bool HoldsUnknownTextKeys(int32_t fieldIndex) const;
  // Its answer where known without reading (this connection's, or another
  // of this process's for the file as it stands): 1, 0, or -1 unknown.
  // The planner asks it: it reads no rows.
  int8_t KnownUnknownTextKeys(int32_t fieldIndex) const;
  // What HoldsUnknownTextKeys reads, from the table's rows and, through
  // `holds`, whether an index of the column holds an entry (`fresh`: the
  // rows read whatever the table keeps, RowsWithOwnRuleText).
  using THoldsEntry = std::function<bool(TJetIndex&, const TJetEntry&)>;
  static bool ReadUnknownTextKeys(TJetTable& table, const TJetColumn& column, const THoldsEntry& holds,
                                  bool fresh = false);

  static int64_t RowIdToRecordId(const TJetRowId& rowId) {
    const uint64_t packed =
        (static_cast<uint64_t>(static_cast<uint32_t>(rowId.Page)) << 32) | static_cast<uint32_t>(rowId.Row);
    return static_cast<int64_t>(packed);
  }
  static TJetRowId RecordIdToRowId(int64_t recordId) {
    const uint64_t packed = static_cast<uint64_t>(recordId);
    TJetRowId id;
    id.Page = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
    id.Row = static_cast<int32_t>(static_cast<uint32_t>(packed));
    id.Kind = jiNORMAL;
    return id;
  }

  // The internal data type of a column of that type, precision and scale;
  // 0 for a column read as Null (Unsupported Fixed).
  static uint16_t DataTypeOfColumn(const TJetColumn& column);

  // The share of an index's entries, and the rows (that share of the
  // table's row count), that a filter's key range must reach at least for
  // its walk to read the rows in stored order, where the plan did not
  // promise the index's order (JetVirtualTable.h). Measured on Orders of
  // 200,000 and 1,000,000 rows: a range of dates in random order is read
  // as fast or faster in stored order from about 1,000 rows on (twice to
  // three times as fast at half the table), a range whose index order is
  // the stored order (a key that grew with the rows) as fast either way;
  // the bounds keep small ranges (a join's inner side, a statement that
  // stops after a few rows) in index order, with no batch to gather.
  // A range whose first and last StoredOrderSample entries name rows in
  // stored order already (TJetIndexCursor::KeyRangeInStoredOrder) is walked
  // all the same:
  // the order gains it nothing, and a walk reads an integer column that
  // leads the index from the key (a join's outer side reads no row).
  // Tests set the share to force either read (0 or less: always, whatever
  // the rows' order; above 1: never); StoredOrderReads counts the filters
  // that read so.
  static constexpr double DefaultStoredOrderShare = 0.005;
  static constexpr double StoredOrderRows = 4096;
  static constexpr int32_t StoredOrderSample = 64;
  double StoredOrderShare = DefaultStoredOrderShare;
  uint64_t StoredOrderReads = 0;
  // Whether the table's rows were read in stored order before within the
  // running statement (TJetPageChannel::Statement): the cursor that reads
  // them so now has its pages kept for the statement. Notes that they are.
  bool ReadInStoredOrderAgain();

  TJetTable& Table() const { return *AccessTable; }
  // The column field i describes.
  TJetColumn& ColumnOf(int32_t fieldIndex) const;

  std::string TableName;
  TJetVirtualConnection* Connection;
  TJetTable* AccessTable = nullptr;  // owned by the database's table cache
  int64_t RecordId = -1;

  // The row image of an INSERT or an UPDATE into an image of the table's
  // columns (TJetTable::NewRowImage): the fields the statement leaves
  // alone (vsNone) carry the keep marker, so that an UPDATE keeps their
  // stored values and an INSERT gives them their defaults.
  void FillImage(const TVirtualValues& values, TJetColumnSet& image) const;

private:
  // By field, whether HoldsUnknownTextKeys found such a key (-1: not read
  // yet); read while the table's RefreshCount is FUnknownTextKeysAt.
  mutable std::vector<int8_t> FUnknownTextKeys;
  mutable uint64_t FUnknownTextKeysAt = 0;
  // The statement that last read the rows in stored order.
  uint64_t FStoredOrderStatement = UINT64_MAX;
#ifndef NDEBUG
  // The cache check's own note: the channel's change count when it last
  // read the memo's answers again and found them so (JetVirtualCacheCheck.h).
  friend class TJetVirtualCacheCheck;
  uint64_t FUnknownTextKeysCheckedAt = UINT64_MAX;
#endif
  // The refusals every write makes first.
  void CheckWritable() const;
  // Raises an assertion error when writes wait outside a statement, or
  // when the statement is not the file's (its bracket is not held).
  void CheckWriteState() const;
  bool FInStatement = false;
  std::vector<TJetRowId> FDeferredDeletes;
  std::unique_ptr<TJetRowUpdates> FDeferredUpdates;
  // What the table's updates, row by row or gathered, keep from row to
  // row (JetRowUpdates.h).
  std::unique_ptr<TJetUpdatePlanner> FUpdatePlanner;
  TJetUpdatePlanner& UpdatePlanner();
  // The images InsertRecord and UpdateRecord fill row after row.
  TJetColumnSet FInsertImage, FUpdateImage;
  // FUpdateImage is as the last DeferUpdate gathered it, with the planner's
  // memo of its given values kept: values given again need not fill it.
  bool FUpdateImageGathered = false;
};
