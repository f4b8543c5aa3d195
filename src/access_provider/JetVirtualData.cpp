#include "access_provider/JetVirtualData.h"

#include <algorithm>
#include <any>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "access_provider/JetColumnValue.h"
#include "access_provider/JetDateSearch.h"
#include "access_provider/JetEngine.h"
#include "access_provider/JetVirtualTable.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/index/JetIndexKey.h"
#include "jet/index/JetKeyUse.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetKeptAnswers.h"
#include "jet/storage/JetRowUpdates.h"
#include "platform/Format.h"
#include "platform/Strings.h"

TJetVirtualData::TJetVirtualData(TJetVirtualConnection* connection, const std::string& name)
    : TableName(name), Connection(connection) {
  CanPlan = true;
  ReadsTypedValues = true;  // JetColumnValue and the cursor's filter read the typed members
  TJetDatabase& database = connection->GetAccessDatabase();
  AccessTable = name == "MSysObjects" ? database.SystemCatalog : &database.GetTable(name);
  if (!AccessTable) throw EJetError(Format("Error loading table \"%s\"", name));
}

TJetVirtualData::~TJetVirtualData() = default;

uint16_t TJetVirtualData::DataTypeOfColumn(const TJetColumn& column) {
  switch (column.TypeCode) {
    case jtBoolean: return dtBoolean;
    case jtByte: return dtUInt8;
    case jtInteger: return dtInt16;
    case jtLong: return dtInt32;
    case jtCurrency: return dtCurrency;
    case jtSingle: return dtSingle;
    case jtDouble: return dtFloat;
    case jtDateTime: return dtDateTime;
    case jtBinary: case jtUnknown0D: return dtVarBytes;
    case jtText: return dtString;
    case jtOle: return dtBlob;
    case jtMemo: return dtMemo;
    case jtGuid: return dtGuid;
    case jtNumeric:
      // The FMTBCD form keeps every digit and the scale of each value (a
      // calculated column gives no precision: its values carry their own);
      // the BCD form would hold four places and 19 digits.
      return dtFMTBCD;
    case jtUnknown11: return dtBytes;
    case jtComplex: return dtUInt32;
    case jtBigInt: return dtInt64;
    case jtDateTimeExt: return dtSQLTimeStamp;
    case jtUnsupportedFixed: return 0;
    default:
      // A code outside the type table keeps its bytes, fixed-length or not
      // (the storage reads them as they stand).
      return dtBlob;
  }
}

TJetColumn& TJetVirtualData::ColumnOf(int32_t fieldIndex) const {
  return *AccessTable->DisplayColumns.at(static_cast<size_t>(fieldIndex));
}

bool TJetVirtualData::ReadInStoredOrderAgain() {
  const uint64_t statement = AccessTable->Database.PageChannel().Statement();
  return std::exchange(FStoredOrderStatement, statement) == statement;
}

void TJetVirtualData::InitFields(const std::vector<const TSpecificTypeDesc*>&) {
  Fields.clear();
  const TJetFormat& format = AccessTable->Format;
  for (size_t i = 0; i < AccessTable->DisplayColumns.size(); ++i) {
    const TJetColumn& column = *AccessTable->DisplayColumns[i];
    const TJetDataType& type = *column.DataType;
    TVirtualFieldDesc field;
    field.Name = column.Name;
    field.DBType = column.TypeCode;
    field.DataType = DataTypeOfColumn(column);
    if (TJetDataType::IsTextType(column.TypeCode) || TJetDataType::IsBinaryType(column.TypeCode)) {
      int32_t units = type.BytesToUnits(column.Length, format);
      field.Length = static_cast<uint16_t>(units > 0 && units <= 0xFFFF ? units : 0);
    } else if (type.Desc.HasPrecision || column.TypeCode == jtCurrency || column.TypeCode == jtSingle ||
               column.TypeCode == jtDouble) {
      int32_t precision = column.Precision > 0 ? column.Precision : type.Desc.DefaultPrecision;
      int32_t scale = column.Scale > 0 ? column.Scale : type.Desc.DefaultScale;
      field.Length = static_cast<uint16_t>(precision > 0 && precision <= 0xFFFF ? precision : 0);
      field.Scale = static_cast<uint16_t>(scale > 0 && scale <= 0xFFFF ? scale : 0);
    }
    field.IsKey = AccessTable->IsColumnUnique(column, false);
    field.IsAutoIncrement = (column.Flags & 0x44) != 0;
    field.Required = column.Required;
    field.ExtraFlag = (column.Flags & 0x02) != 0;
    field.Hidden = false;
    field.DefaultValue = column.DefaultValue.IsNull() ? Variant::Null() : column.DefaultValue.ToVariant();
    field.FieldNo = static_cast<int32_t>(i);
    Fields.push_back(std::move(field));
  }
}

void TJetVirtualData::GetFieldAsVariant(Variant& value, int32_t) { value = Variant::Null(); }

void TJetVirtualData::CheckWritable() const {
  if (Connection->ReadOnly) throw EJetError("Database is read-only");
  if (AccessTable->TableType != 'N') throw EJetError("Cannot modify system table");
  if (&AccessTable->Database != &Connection->GetAccessDatabase())
    throw EJetError(Format("Cannot modify linked table \"%s\": its database file is open read-only", TableName));
}

void TJetVirtualData::FillImage(const TVirtualValues& values, TJetColumnSet& image) const {
  // A given value goes over the entry's last one, whose text storage it
  // keeps. Every column has a field: with a value for each field every
  // entry is met once; else a column no value reaches stays as it is (or,
  // inserted, takes its default).
  const size_t count = std::min(values.size(), AccessTable->DisplayColumns.size());
  const bool whole = count == image.Entries.size();
  if (!whole)
    for (TJetColumnSet::Entry& e : image.Entries) e.Value = TJetValue::Keep();
  for (size_t i = 0; i < count; ++i) {
    const TVirtualValue& value = values[i];
    const TJetColumn& column = ColumnOf(static_cast<int32_t>(i));
    TJetValue& target = image.GetValue(column.ColumnIndex);
    // vsNone: a column the UPDATE leaves alone, or one the INSERT does not
    // name (its default); an explicit NULL is a value like any other.
    if (value.State == vsNone) {
      // (Mostly the entry is the marker already, from the last row.)
      if (whole && !target.IsKeepMarker()) target = TJetValue::Keep();
      continue;
    }
    AssignJetColumnValue(column, value, target);
  }
}

void TJetVirtualData::UpdateRecord(const TVirtualValues& values) {
  FUpdateImageGathered = false;
  CheckWritable();
  // As InsertRecord's, one image serves row after row.
  if (FUpdateImage.Entries.size() != AccessTable->Columns.size()) FUpdateImage = AccessTable->NewRowImage();
  FillImage(values, FUpdateImage);
  AccessTable->UpdateRowInPlace(RecordIdToRowId(RecordId), FUpdateImage, &UpdatePlanner());
}

void TJetVirtualData::InsertRecord(const TVirtualValues& values) {
  CheckWritable();
  // One image serves row after row: its names are set once, and its
  // values keep their storage.
  if (FInsertImage.Entries.size() != AccessTable->Columns.size()) FInsertImage = AccessTable->NewRowImage();
  FillImage(values, FInsertImage);
  RecordId = RowIdToRecordId(AccessTable->AddRowInPlace(FInsertImage));
}

void TJetVirtualData::DeleteRecord(const TVirtualValues&) {
  CheckWritable();
  AccessTable->DeleteRow(RecordIdToRowId(RecordId));
}

bool TJetVirtualData::DeferDelete() {
  CheckWriteState();
  // A delete that checks or changes other tables runs at once, so that
  // its refusal is the row's.
  if (!FInStatement) return false;
  CheckWritable();
  if (!AccessTable->DeleteStaysInTable()) return false;
  // One kind of write waits at a time.
  if (FDeferredUpdates && !FDeferredUpdates->Empty()) FlushWrites();
  FDeferredDeletes.push_back(RecordIdToRowId(RecordId));
  if (FDeferredDeletes.size() >= DeferredDeleteLimit) FlushWrites();
  return true;
}

bool TJetVirtualData::DeferUpdate(const TVirtualValues& values, bool sameValues) {
  // The image serves again only as this call leaves it.
  const bool gathered = std::exchange(FUpdateImageGathered, false);
  CheckWriteState();
  if (!FInStatement) return false;
  CheckWritable();
  // One kind of write waits at a time.
  if (!FDeferredDeletes.empty()) FlushWrites();
  // The values the last call gathered, given again: the image gives them
  // still (its kept entries GatherUpdate sets back).
  const bool again = sameValues && gathered && FUpdateImage.Entries.size() == AccessTable->Columns.size();
  if (!again) {
    if (FUpdateImage.Entries.size() != AccessTable->Columns.size()) FUpdateImage = AccessTable->NewRowImage();
    FillImage(values, FUpdateImage);
  }
  if (!FDeferredUpdates) FDeferredUpdates = std::make_unique<TJetRowUpdates>();
  TJetUpdatePlanner& planner = UpdatePlanner();
  if (!AccessTable->GatherUpdate(planner, RecordIdToRowId(RecordId), FUpdateImage, *FDeferredUpdates, again))
    return false;
  FUpdateImageGathered = planner.KeepsMemo();
  if (FDeferredUpdates->Count() >= DeferredDeleteLimit || FDeferredUpdates->Bytes.size() >= DeferredUpdateBytes)
    FlushWrites();
  return true;
}

TJetUpdatePlanner& TJetVirtualData::UpdatePlanner() {
  if (!FUpdatePlanner) FUpdatePlanner = std::make_unique<TJetUpdatePlanner>();
  return *FUpdatePlanner;
}

bool TJetVirtualData::HasDeferredWrites() const {
  return !FDeferredDeletes.empty() || (FDeferredUpdates && !FDeferredUpdates->Empty());
}

void TJetVirtualData::CheckWriteState() const {
  // Writes wait only inside a statement, which holds the file's bracket.
  ACCESS_ASSERT_MSG(FInStatement || !TJetVirtualData::HasDeferredWrites(), "Write state: writes wait outside a statement");
  ACCESS_ASSERT_MSG(!FInStatement || Connection->GetAccessDatabase().InStatement(),
                    "Write state: a statement outside the file's statement bracket");
}

void TJetVirtualData::FlushWrites() {
  CheckWriteState();
  if (!HasDeferredWrites()) return;
  // Taken out first: after a failure the statement is rolled back, and
  // nothing of it waits any more (UpdateRows empties its batch).
  std::vector<TJetRowId> rows;
  rows.swap(FDeferredDeletes);
  if (!rows.empty()) AccessTable->DeleteRows(std::move(rows));
  if (FDeferredUpdates) AccessTable->UpdateRows(*FDeferredUpdates);
}

void TJetVirtualData::DropWrites() {
  FDeferredDeletes.clear();
  if (FDeferredUpdates) FDeferredUpdates->Clear();
}

void TJetVirtualData::StartTransaction() {
  CheckWriteState();
  if (FInStatement) return;
  Connection->GetAccessDatabase().StartStatement();
  FInStatement = true;
}

void TJetVirtualData::Commit() {
  CheckWriteState();
  if (!FInStatement) return;
  try {
    // Carried out at the statement's xSync already, unless SQLite ended the
    // statement without one.
    FlushWrites();
  } catch (...) {
    Rollback();
    throw;
  }
  FInStatement = false;
  Connection->GetAccessDatabase().CommitStatement();
}

void TJetVirtualData::CheckCommit() {
  if (FInStatement) Connection->GetAccessDatabase().CheckStatementCommit();
}

void TJetVirtualData::Rollback() {
  DropWrites();
  if (std::exchange(FInStatement, false)) Connection->GetAccessDatabase().RollbackStatement();
  CheckWriteState();
}

void TJetVirtualData::RollBackTransactionWithStatement() {
  Connection->GetAccessDatabase().StatementEndsTransaction();
}

void TJetVirtualData::StartSavepoint(int32_t index) {
  CheckWriteState();
  if (FInStatement) Connection->GetAccessDatabase().StartStatementSavepoint(index);
}

void TJetVirtualData::ReleaseSavepoint(int32_t index) {
  CheckWriteState();
  if (FInStatement) Connection->GetAccessDatabase().ReleaseStatementSavepoint(index);
}

void TJetVirtualData::RollbackToSavepoint(int32_t index) {
  CheckWriteState();
  if (FInStatement) Connection->GetAccessDatabase().RollbackToStatementSavepoint(index);
}

namespace {

// Planning estimates, in rows of a scan. The bounds are mostly parameters,
// unknown while SQLite plans: an equality keeps a tenth of the rows, one
// bound a quarter and a bound on each side a sixty-fourth, as SQLite's own
// planner guesses (a narrower guess than SQLite's would make it prefer
// its own index, a wider one an ordered walk of the whole table). A row
// reached through an index costs twice a row of a scan.
constexpr double EqualityShare = 0.1;
constexpr double BoundShare = 0.25;
constexpr double RangeShare = 1.0 / 64;
constexpr double IndexRowCost = 2;
// A row of a range that the filter reads in stored order (where the plan
// gives SQLite no order and the range holds a large share of the rows:
// JetVirtualTable.h): its entry walked, its page read once for the rows
// it holds, about a row of a scan and a fourth (measured at a million
// rows against scans of the same table). Planned so only where the
// share is known: bounds given as literals.
constexpr double StoredRowCost = 1.25;

// What SQLite's sort of that many rows costs, in the units above: each
// row written to the sorter and read back, about a row of a scan, and
// log2(rows) comparisons of two sorter records, each a fiftieth of one.
// Measured on Orders of a million rows (dates in random order) against
// the read of the same date ranges unsorted: the sort of a GROUP BY of
// 10,000 to 500,000 rows added 1.15 to 1.25 rows of a scan a row, an
// ORDER BY's (the rows fetched either way) about the same; so a range of
// half the rows read and sorted takes 700 ms where the walk of the
// grouped column's index takes 1,100.
constexpr double SortRowCost = 1;
constexpr double SortCompareCost = 0.02;
double SortCost(double rows) { return rows * (SortRowCost + SortCompareCost * std::log2(rows + 1)); }

}  // namespace

bool TJetVirtualData::HonoursCollation(int32_t fieldIndex, TVirtualCollationType collation) const {
  if (collation != vcAccess || fieldIndex < 0 || fieldIndex >= FieldCount()) return false;
  const TJetTextCollation* order = Connection->TextCollation();
  return order && order->KeysAgree(ColumnOf(fieldIndex));
}

namespace {

// HoldsUnknownTextKeys's answers across the connections of this process
// (TJetKeptAnswers), by table and column: this module's writes add only
// keys of its own, so that a "no" holds over them (and a "yes" they make
// stale only keeps bounds from narrowing).
std::string UnknownKeysName(const std::string& table, const std::string& column) {
  return "text keys of another engine\x1f" + table + "\x1f" + column;
}

}  // namespace

int8_t TJetVirtualData::KnownUnknownTextKeys(int32_t fieldIndex) const {
  const auto i = static_cast<size_t>(fieldIndex);
  // Taken from rows and entries that a rollback may give back as they were
  // before this connection's writes, keys of another engine included.
  if (FUnknownTextKeys.size() != static_cast<size_t>(FieldCount()) ||
      FUnknownTextKeysAt != AccessTable->RefreshCount) {
    FUnknownTextKeys.assign(static_cast<size_t>(FieldCount()), -1);
    FUnknownTextKeysAt = AccessTable->RefreshCount;
  }
  if (FUnknownTextKeys[i] >= 0) return FUnknownTextKeys[i];
  const std::optional<std::any> kept = TJetKeptAnswers::Find(
      AccessTable->Database.PageChannel(), UnknownKeysName(AccessTable->Name, ColumnOf(fieldIndex).Name));
  if (!kept) return -1;
  return FUnknownTextKeys[i] = std::any_cast<bool>(*kept) ? 1 : 0;
}

bool TJetVirtualData::HoldsUnknownTextKeys(int32_t fieldIndex) const {
  const int8_t known = KnownUnknownTextKeys(fieldIndex);
  if (known >= 0) return known != 0;
  const TJetColumn& column = ColumnOf(fieldIndex);
  const bool unknown =
      ReadUnknownTextKeys(*AccessTable, column,
                          [](TJetIndex& index, const TJetEntry& entry) { return index.Data->HoldsEntry(entry); });
  FUnknownTextKeys[static_cast<size_t>(fieldIndex)] = unknown ? 1 : 0;
  // Read from the file as it stands: the answer of every connection that
  // finds the file so.
  if (!AccessTable->Database.InTransaction())
    TJetKeptAnswers::Keep(AccessTable->Database.PageChannel(), UnknownKeysName(AccessTable->Name, column.Name),
                          unknown);
  return unknown;
}

bool TJetVirtualData::ReadUnknownTextKeys(TJetTable& table, const TJetColumn& column, const THoldsEntry& holds,
                                          bool fresh) {
  std::vector<TJetIndex*> indexes;
  for (const auto& index : table.Indexes)
    if (index->Keys(column)) indexes.push_back(index.get());
  if (indexes.empty()) return false;
  // The rows whose text our keys cover by a rule of their own; their
  // entries, where a stored key other than ours (another engine's) is not
  // where ours would put it.
  auto state = table.CreateRowState();
  for (const TJetRowId& rowId : RowsWithOwnRuleText(table, {&column}, fresh)) {
    for (TJetIndex* index : indexes) {
      TBytes key, otherZero;
      try {
        key = index->Data->BuildRowKey(*state, rowId);
        otherZero = index->Data->BuildRowKey(*state, rowId, nullptr, true);
      } catch (const Exception&) {
        return true;  // a row whose values this module cannot key: no key of ours
      }
      if (!holds(*index, TJetEntry(std::move(key), rowId)) && !holds(*index, TJetEntry(std::move(otherZero), rowId)))
        return true;
    }
  }
  return false;
}

bool TJetVirtualData::TakesNumericAffinity(int32_t fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return false;
  switch (ColumnOf(fieldIndex).TypeCode) {
    // (Date/Time goes to SQLite as DATETIME, Date/Time Extended as
    // TIMESTAMP: numeric affinity too.)
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtDateTime: case jtDateTimeExt: return true;
    default: return false;
  }
}

bool TJetVirtualData::ChooseIndex(const std::vector<TVirtualPlanTerm>& terms,
                                  const std::vector<TVirtualOrderTerm>& orderBy, TVirtualIndexChoice& choice) const {
  const double rowCount = std::max(1.0, static_cast<double>(AccessTable->RowCount));
  const double descent = std::log2(rowCount + 1);
  choice = TVirtualIndexChoice();
  // A scan: every row, after the start a search pays too (so that even a
  // small table takes the index a narrowing key offers).
  choice.Cost = rowCount + descent + IndexRowCost;
  choice.Rows = rowCount;
  // What the plans are compared by: their cost, and for a plan whose rows
  // SQLite must sort, the sort.
  double best = choice.Cost + (orderBy.empty() ? 0 : SortCost(rowCount));
  // The offered terms, as SQL terms: which of them the engine compares as
  // SQLite does, and which the walk answers exactly, is the key use's
  // decision.
  std::vector<TJetKeyTerm> keyTerms;
  for (const TVirtualPlanTerm& term : terms)
    keyTerms.push_back(
        TJetVirtualCursor::SqlKeyTerm(*this, term.FieldIndex, term.Operation, term.Collation, nullptr, true));
  TJetKeyUse use;
  for (size_t n = 0; n < AccessTable->Indexes.size(); ++n) {
    const TJetIndex& index = *AccessTable->Indexes[n];
    // Text bounds reach the filter only under "ACCESS" (TJetKeyUse::TermUsable).
    DecideKeyUse(*index.Data, keyTerms, true, use);
    // (SQLite takes no order from a plan with an IN list among its
    // equalities: it walks the list value by value.)
    bool reverse = false;
    const bool ordered = ServesOrder(index, use.EqualColumns, orderBy, &reverse, use.WholeParts);
    if (!use.Narrows() && !ordered) continue;
    // An index without entries for rows the search may find serves none
    // of it (the cursor would scan the table).
    if (!use.Walkable) continue;
    std::vector<size_t> used;
    for (size_t t = 0; t < terms.size(); ++t)
      if (use.Uses(t)) used.push_back(t);
    double rows = rowCount * std::pow(EqualityShare, use.EqualColumns);
    // Literal bounds: the share of the index their range spans, from the
    // index itself (kept within one row and every row, however poor the
    // estimate); unknown ones as SQLite guesses them.
    const double share = use.HasLower || use.HasUpper ? LiteralRangeShare(index, terms, used) : -1;
    if (share >= 0) rows = std::clamp(rowCount * share, 1.0, rowCount);
    else if (use.HasLower && use.HasUpper) rows *= RangeShare;
    else if (use.HasLower || use.HasUpper) rows *= BoundShare;
    const bool unique = use.SingleRow;
    if (unique) rows = 1;
    rows = std::max(rows, 1.0);
    const bool stored = share >= StoredOrderShare && rows >= StoredOrderRows && !ordered;
    const double cost = descent + rows * (stored ? StoredRowCost : IndexRowCost);  // rows >= 1
    const double compared = cost + (orderBy.empty() || ordered ? 0 : SortCost(rows));
    if (compared < best || (compared == best && used.size() > choice.Terms.size())) {
      best = compared;
      choice.IndexNo = static_cast<int32_t>(n);
      choice.IndexName = index.Name;
      choice.Terms = std::move(used);
      choice.Cost = cost;
      choice.Rows = rows;
      choice.Unique = unique;
      choice.OrderConsumed = ordered;
      choice.Reverse = ordered && reverse;
      // What the walk proves SQLite need not check again.
      choice.Exact.clear();
      for (size_t t : choice.Terms)
        if (use.Exact[t]) choice.Exact.push_back(t);
    }
  }
  if (choice.IndexNo >= 0) TakeDateChecks(*AccessTable->Indexes[static_cast<size_t>(choice.IndexNo)], terms, choice);
  return true;
}

void TJetVirtualData::TakeDateChecks(const TJetIndex& index, const std::vector<TVirtualPlanTerm>& terms,
                                     TVirtualIndexChoice& choice) const {
  for (size_t t = 0; t < terms.size(); ++t) {
    const TVirtualPlanTerm& term = terms[t];
    if (term.FieldIndex < 0 || term.FieldIndex >= FieldCount()) continue;
    const TJetColumn& column = ColumnOf(term.FieldIndex);
    if (!CursorChecksDate(column, term.Operation, term.Collation)) continue;
    if (std::find(choice.Terms.begin(), choice.Terms.end(), t) != choice.Terms.end()) continue;
    if (index.Keys(column)) continue;
    choice.Terms.push_back(t);
    choice.Exact.push_back(t);
  }
}

double TJetVirtualData::LiteralRangeShare(const TJetIndex& index, const std::vector<TVirtualPlanTerm>& terms,
                                          const std::vector<size_t>& used) const {
  // The terms as the filter would receive them: every one known.
  std::vector<TVirtualConstraintItem> items;
  for (size_t t : used) {
    const TVirtualPlanTerm& term = terms[t];
    if (!term.Known && term.Operation != ntIsNull && term.Operation != ntIsNotNull) return -1;
    TVirtualConstraintItem& item = items.emplace_back();
    item.FieldIndex = term.FieldIndex;
    item.Operation = term.Operation;
    item.Collation = term.Collation;
    item.IsIndexable = true;
    item.NumericAffinity = TakesNumericAffinity(term.FieldIndex);
    item.Value = term.Value;
  }
  TJetColumnSet pattern;
  bool checkDates = false;
  try {
    // No row matches: an empty range.
    if (!TJetVirtualCursor::BuildSearchEntries(*this, items, pattern.Entries, checkDates, true)) return 0;
    // Walked as the filter walks it.
    TJetIndexCursor walk(*AccessTable, const_cast<TJetIndex&>(index));
    walk.RowsCheckedByCaller = true;
    walk.InKeyOrder = true;
    walk.TextBoundsByKey = true;
    return walk.EstimateKeyRangeShare(pattern);
  } catch (const Exception&) {
    return -1;  // (a damaged index: the filter says so)
  }
}

bool TJetVirtualData::ServesOrder(const TJetIndex& index, int32_t equalColumns,
                                  const std::vector<TVirtualOrderTerm>& orderBy, bool* reverse,
                                  bool wholeParts) const {
  if (orderBy.empty()) return false;
  int32_t next = equalColumns;
  // Walked forwards or backwards: every term in the index's direction of
  // its column, or every term against it.
  int direction = 0;  // 1 along the index, -1 against it, 0 not yet known
  for (const TVirtualOrderTerm& term : orderBy) {
    if (term.FieldIndex < 0 || term.FieldIndex >= FieldCount()) return false;
    const TJetColumn* column = &ColumnOf(term.FieldIndex);
    bool constant = false;
    for (int32_t k = 0; k < equalColumns; ++k) constant = constant || index.GetColumn(k) == column;
    if (constant) continue;  // one value: any order of it is its order
    if (!wholeParts) return false;
    if (next >= index.GetColumnCount() || index.GetColumn(next) != column) return false;
    // Integers only: their keys sort as SQLite sorts the numbers, Null
    // first going up and last going down (a null's key part is the lowest
    // of an ascending column and the highest of a descending one, so a
    // backward walk keeps that rule too). Text keys follow the column's
    // sort order, dates go to SQLite as text, and the other numbers may
    // go as text.
    switch (column->TypeCode) {
      case jtByte: case jtInteger: case jtLong: case jtBigInt: break;
      default: return false;
    }
    const int along = term.Descending == index.IsColumnAscending(next) ? -1 : 1;
    if (direction != 0 && along != direction) return false;
    direction = along;
    ++next;
  }
  if (reverse) *reverse = direction < 0;
  return true;
}
