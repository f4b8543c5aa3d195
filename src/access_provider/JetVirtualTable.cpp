#include "access_provider/JetVirtualTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "access_provider/JetDateSearch.h"
#include "access_provider/JetEngine.h"
#include "access_provider/JetVirtualData.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/index/JetIndexKey.h"
#include "memdata/MemBlob.h"
#include "platform/Interrupt.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteCallVirtual.h"

namespace {

// The double a decimal goes to SQLite as, when it goes as a number: the
// reader gives the double's shortest digits back, padded to the column's
// scale, so a value with more significant digits than a double keeps, or
// with more fraction digits than the column's scale ending in zeros (a
// calculated column has no scale of its own, its values carry theirs:
// 50.325000), goes as its exact text.
bool DecimalAsNumber(const TJetDecimal& d, int32_t columnScale, double& x) {
  if (d.Scale > columnScale && d.Magnitude % 10 == 0) return false;
  return TryExactDecimalToDouble(d.Negative, d.Magnitude, d.Scale, x);
}

// The field types whose values the general column path hands to SQLite as
// their text (dtGuid aside: its value is not text).
bool IsTextFieldType(uint16_t dataType) {
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtStringAlt:
    case dtWideStringAlt: case dtMemo: case dtWideMemo:
      return true;
    default:
      return false;
  }
}

// Integer columns whose value the row source's Variant carries unchanged.
bool IsPlainIntegerType(uint8_t typeCode) {
  return typeCode == jtByte || typeCode == jtInteger || typeCode == jtLong || typeCode == jtBigInt;
}

bool IsIntegerFieldType(uint16_t dataType) {
  switch (dataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
      return true;
    default:
      return false;
  }
}

bool IsFloatFieldType(uint16_t dataType) { return dataType == dtSingle || dataType == dtFloat || dataType == dtExtended; }

// The storage of a row's values for `count` columns, none read (once per
// cursor and table: kept out of the paths that stand on rows).
[[gnu::noinline]] void SizeRowValues(std::vector<TJetValue>& values, std::vector<uint64_t>& readAt, size_t count) {
  values.resize(count);
  readAt.assign(count, 0);
}

// Text to SQLite, copied. Text without a NUL inside goes with its
// terminator (length -1), so that SQLite marks it terminated and a reader
// of the column does not grow the value to add one.
void ResultText(TSQLite3API& api, sqlite3_context* context, const char* text, size_t size) {
  const bool terminated = text[size] == '\0' && std::memchr(text, 0, size) == nullptr;
  api.sqlite3_result_text(context, text, terminated ? -1 : static_cast<int>(size), SQLITE_TRANSIENT);
}

}  // namespace

// ---------------------------------------------------------------------------
// TJetStoredOrderCursor

// The rows of an index walk's key range in stored order: the walk (a caller
// that checks rows itself: it reads no row) gives the row ids of a batch of
// its entries, which are sorted by page and row and then stood on one after
// the other. The batches grow from a small first one (a statement that
// stops after a few rows walks few entries) to a bound on the memory held.
//
// A batch whose rows lie one to a page but for a few pages (a narrow range
// of rows stored at random) saves no reads by that sort: its rows come in
// the walk's order, each page read once all the same, as the row state
// holds the few pages with several of its rows until the next batch. A
// sort by the index's key then finds them in order.
class TJetStoredOrderCursor : public TJetCursor {
public:
  // (A batch's rows come page by page, each page once: as a TJetCursor's,
  // their pages are read without kept copies.)
  TJetStoredOrderCursor(TJetTable& table, TJetIndexCursor& walk) : TJetCursor(table), FWalk(walk) {}

  bool FindFirstRow(const TJetColumnSet& pattern) override {
    FRows.clear();
    FAt = 0;
    FBatch = FirstBatch;
    FWalkStarted = FWalkEnded = false;
    return FindNextRow(pattern);
  }
  bool FindNextRow(const TJetColumnSet& pattern) override {
    while (FAt == FRows.size())
      if (FWalkEnded || !Fill(pattern)) {
        FCurrentRowId = JetLastRowId;
        return false;
      }
    // (The walk polls as it gathers a batch; its rows are read here.)
    if ((FAt & 4095) == 0) PollInterrupt();
    FCurrentRowId = RowIdOf(FRows[FAt++]);
    return true;
  }
  // Gives up the storage of a batch larger than the first (the cursor may
  // wait for the next statement), and the pages held.
  void ReleaseBatch() {
    FAt = 0;
    FShared.clear();
    FRowState->HeaderPageHolder.HoldPages(FShared);
    if (FRows.capacity() <= FirstBatch) return;
    FRows = {};
    FByPage = {};
    FKeys = {};
    FSorted = {};
  }

private:
  static constexpr size_t FirstBatch = 4096, BatchGrowth = 16, MaxBatch = size_t(1) << 20;
  // The most pages a batch read in the walk's order holds.
  static constexpr size_t MostHeld = 1024;
  // A row id as a number that sorts as page, then row.
  static uint64_t Packed(const TJetRowId& id) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.Page)) << 32) | static_cast<uint32_t>(id.Row);
  }
  static TJetRowId RowIdOf(uint64_t packed) {
    return MakeRowId(static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xFFFFFFFF));
  }
  // The next batch of the walk's rows, in the order they are read; false
  // when the walk had none.
  bool Fill(const TJetColumnSet& pattern) {
    FRows.clear();
    FAt = 0;
    bool found = FWalkStarted ? FWalk.FindNextRow(pattern) : FWalk.FindFirstRow(pattern);
    FWalkStarted = true;
    while (found) {
      FRows.push_back(Packed(FWalk.CurrentRowId()));
      if (FRows.size() >= FBatch) break;
      found = FWalk.FindNextRow(pattern);
    }
    FWalkEnded = !found;
    FBatch = std::min(FBatch * BatchGrowth, MaxBatch);
    FShared.clear();
    // Rows stored in the index's order (keys that grew with the rows) come
    // sorted already.
    if (!std::is_sorted(FRows.begin(), FRows.end())) {
      FByPage = FRows;
      SortRows(FByPage);
      if (!FewShared()) FRows.swap(FByPage);
    }
    FRowState->HeaderPageHolder.HoldPages(FShared);
    return !FRows.empty();
  }
  // Whether the batch's rows lie one to a page but for a few: the rows on
  // a page after its first are an eighth of them at most, on at most
  // MostHeld pages. FShared lists those pages then, else it is empty.
  bool FewShared() {
    const size_t mostAgain = FByPage.size() / 8;
    size_t again = 0;
    for (size_t i = 1; i < FByPage.size(); ++i) {
      const uint64_t page = FByPage[i] >> 32;
      if (page != FByPage[i - 1] >> 32) continue;
      if (FShared.empty() || FShared.back() != static_cast<int32_t>(page)) FShared.push_back(static_cast<int32_t>(page));
      if (++again > mostAgain || FShared.size() > MostHeld) {
        FShared.clear();
        return false;
      }
    }
    return true;
  }
  // Sorts by page and row: by three passes of a radix sort on 11 bits each
  // where every page number fits 24 bits and every row 8 (as a row id
  // stores them), or by std::sort.
  void SortRows(std::vector<uint64_t>& rows) {
    const size_t n = rows.size();
    bool small = true;
    for (uint64_t r : rows) small = small && (r >> 32) < (uint64_t(1) << 24) && (r & 0xFFFFFFFF) < 256;
    if (!small) {
      std::sort(rows.begin(), rows.end());
      return;
    }
    FKeys.resize(n);
    FSorted.resize(n);
    for (size_t i = 0; i < n; ++i) FKeys[i] = static_cast<uint32_t>(((rows[i] >> 32) << 8) | (rows[i] & 0xFF));
    constexpr int Bits = 11;
    constexpr uint32_t Mask = (1u << Bits) - 1;
    for (int shift = 0; shift < 32; shift += Bits) {
      FCounts.assign(size_t(1) << Bits, 0);
      for (uint32_t k : FKeys) ++FCounts[(k >> shift) & Mask];
      size_t sum = 0;
      for (size_t& c : FCounts) sum += std::exchange(c, sum);
      for (uint32_t k : FKeys) FSorted[FCounts[(k >> shift) & Mask]++] = k;
      FKeys.swap(FSorted);
    }
    for (size_t i = 0; i < n; ++i) rows[i] = (static_cast<uint64_t>(FKeys[i] >> 8) << 32) | (FKeys[i] & 0xFF);
  }

  TJetIndexCursor& FWalk;
  // The batch, in the order it is read: row ids copied from the index and
  // stood on after the walk has gone on, a kept copy of file state (the
  // validity table, JetPageChannel.h) that nothing compares. It holds
  // because this cursor reads only in a read-only step
  // (ReadsInStoredOrder), which no write of this connection meets: no
  // function a statement calls writes rows (none comes from Python), and
  // a cursor's rows are all read at execute (the record set fetches every
  // row as the query opens). The batch ends with the filter at the latest
  // (ReleaseBatch, FindFirstRow).
  std::vector<uint64_t> FRows;
  std::vector<uint64_t> FByPage;  // the batch sorted by page and row
  std::vector<int32_t> FShared;   // the pages held: those with several of its rows
  size_t FAt = 0;                 // the next row of the batch
  size_t FBatch = FirstBatch;     // the next batch's size
  bool FWalkStarted = false, FWalkEnded = false;
  // The radix sort's keys and counts, kept for their storage.
  std::vector<uint32_t> FKeys, FSorted;
  std::vector<size_t> FCounts;
};

// ---------------------------------------------------------------------------
// TJetVirtualTable

std::unique_ptr<TSQLiteVirtualTableCursor> TJetVirtualTable::CreateCursor() {
  return std::make_unique<TJetVirtualCursor>(this);
}

int TJetVirtualTable::GetErrorCode(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const EJetConstraintError&) {
    return SQLITE_CONSTRAINT;
  } catch (...) {
  }
  return TSQLiteVirtualTable::GetErrorCode(error);
}

// ---------------------------------------------------------------------------
// TJetVirtualCursor

TJetVirtualCursor::TJetVirtualCursor(TSQLiteVirtualTable* table) : TSQLiteVirtualTableCursor(table) {}

TJetVirtualCursor::~TJetVirtualCursor() = default;

TJetVirtualData& TJetVirtualCursor::JetData() const { return static_cast<TJetVirtualData&>(*Table->GetData()); }

TJetKeyTerm TJetVirtualCursor::SqlKeyTerm(const TJetVirtualData& data, int32_t fieldIndex, TExpressionType op,
                                          TVirtualCollationType collation, const TVirtualValue* value,
                                          bool planning) {
  TJetKeyTerm term;
  term.Column = &data.ColumnOf(fieldIndex);
  term.Operator = op;
  term.FromSql = true;
  if (value) term.Sql = SqlValue(*value);
  term.KeyOrder = collation == vcAccess;
  term.AsCompared = data.TakesNumericAffinity(fieldIndex);
  // (The planner reads no rows: stored queries plan at every connect. Its
  // keys are taken to be ours unless a filter found otherwise already
  // (KnownUnknownTextKeys); a filter that finds otherwise lets the term
  // join as IS NOT NULL, which keeps the plan's index and order, or scans
  // where no order was promised: Filter.)
  term.UnknownKeys = term.KeyOrder && term.Column->TypeCode == jtText &&
                     (planning ? data.KnownUnknownTextKeys(fieldIndex) > 0 : data.HoldsUnknownTextKeys(fieldIndex));
  return term;
}

TJetTermValue TJetVirtualCursor::SqlValue(const TVirtualValue& value) {
  TJetTermValue v;
  switch (value.ValueType) {
    case vrNull: v.Kind = TJetTermKind::Null; break;
    case vrInteger: v.Kind = TJetTermKind::Integer; v.Int = value.IntValue; break;
    case vrFloat: v.Kind = TJetTermKind::Float; v.Float = value.FloatValue; break;
    case vrString: case vrAnsiString: case vrWideString: v.Kind = TJetTermKind::Text; break;
    case vrBlob: v.Kind = TJetTermKind::Blob; break;
    default: v.Kind = TJetTermKind::Null; break;
  }
  return v;
}

TJetValue TJetVirtualCursor::SearchValue(const TVirtualConstraintItem& item) {
  const TVirtualValue& v = item.Value;
  TJetValue result;
  switch (v.ValueType) {
    case vrInteger: result = TJetValue::Integer(jtLong, v.IntValue); break;
    case vrFloat: result = TJetValue::Double(jtDouble, v.FloatValue); break;
    case vrString: case vrAnsiString: result = TJetValue::Text(jtText, v.AnsiStrValue); break;
    case vrWideString: result = TJetValue::Text(jtText, WideToUtf8(v.WideStrValue)); break;
    case vrBlob: {
      std::vector<uint8_t> bytes = v.Blob ? v.Blob->GetAsBytes() : std::vector<uint8_t>();
      result = TJetValue::Bytes(jtOle, TBytes(bytes.begin(), bytes.end()));
      break;
    }
    default: break;
  }
  result.Operator = item.Operation;
  return result;
}

// (Not inlined, as ReadsInStoredOrder and ResultValue: kept out of the
// flattened Filter and GetColumn.)
[[gnu::noinline]] bool TJetVirtualCursor::BuildSearchSet(TJetVirtualData& data,
                                                       std::vector<TJetColumnSet::Entry>& entries,
                                                       bool& datesWidened) {
  FIntegerField = -1;
  if (!BuildSearchEntries(data, Constraint.Items, entries, datesWidened, false)) return false;
  // An integer on an integer column is usable whatever its value.
  if (entries.size() != 1 || Constraint.Items.size() != 1) return true;
  const TVirtualConstraintItem& item = Constraint.Items.front();
  if (!datesWidened && !IsDateComparison(data.ColumnOf(item.FieldIndex), item) &&
      entries[0].Value.Kind == TJetValueKind::Integer && item.Value.ValueType == vrInteger &&
      IsPlainIntegerType(data.ColumnOf(item.FieldIndex).TypeCode)) {
    FIntegerField = item.FieldIndex;
    FIntegerOp = item.Operation;
    FIntegerKey = JetIntegerKey(data.ColumnOf(FIntegerField).TypeCode);
    FIntegerSearched = TJetKeyUse::IntegerTerm(
        SqlKeyTerm(data, item.FieldIndex, item.Operation, item.Collation, &item.Value, false));
  }
  return true;
}

bool TJetVirtualCursor::BuildSearchEntries(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                                           std::vector<TJetColumnSet::Entry>& entries, bool& checkDates,
                                           bool planning) {
  size_t count = 0;
  bool dates = false;
  checkDates = false;
  for (const TVirtualConstraintItem& item : items) {
    if (item.FieldIndex < 0 || item.FieldIndex >= data.FieldCount()) continue;
    const TJetColumn& column = data.ColumnOf(item.FieldIndex);
    // Dates join below, each column's comparisons as one range.
    if (IsDateComparison(column, item)) {
      dates = true;
      continue;
    }
    const TJetKeyTerm term = SqlKeyTerm(data, item.FieldIndex, item.Operation, item.Collation, &item.Value, planning);
    // An integer column's comparison as SQLite makes it, whatever the value.
    if (TJetKeyUse::IntegerTerm(term)) {
      TExpressionType op = ntUnknown;
      int64_t key = 0;
      if (!TJetKeyUse::IntegerSearch(JetIntegerKey(column.TypeCode), item.Operation, term.Sql, op, key)) {
        entries.clear();
        return false;
      }
      if (count == entries.size()) entries.emplace_back();
      entries[count].Name = column.Name;
      entries[count].Value = TJetValue::Integer(jtLong, key);
      entries[count].Value.Operator = op;
      ++count;
      continue;
    }
    const bool usable = TJetKeyUse::TermUsable(term);
    // A comparison the engine does not make alike (a text against a
    // number) still holds for no null: it joins as IS NOT NULL, so that
    // the index the plan chose, and the order it promised, serve it still
    // (an index that ignores nulls needs a term that rules them out).
    const bool notNull = !usable && item.Operation >= ntEqual && item.Operation <= ntNoEqual &&
                         item.Value.ValueType != vrNull && TJetVirtualData::DataTypeOfColumn(column) != 0;
    if (!usable && !notNull) continue;
    if (count == entries.size()) entries.emplace_back();
    entries[count].Name = column.Name;
    if (notNull) {
      entries[count].Value = TJetValue();
      entries[count].Value.Operator = ntIsNotNull;
    } else {
      entries[count].Value = SearchValue(item);
    }
    ++count;
  }
  checkDates = dates && !AppendDateSearches(data, items, entries, count);
  entries.resize(count);
  return true;
}

// (Flattened, as Next and GetColumn: a join's inner side filters once per
// row of the outer side.)
[[gnu::flatten]] void TJetVirtualCursor::Filter() {
  TJetVirtualData& data = JetData();
  TJetTable& table = data.Table();
  if (FTable != &table) ForgetTable();
  FTable = &table;
  // A statement begun before its connection gave up the file reads no more.
  table.Database.CheckFileKept();
  table.Database.RefreshIfStale();

  // 1. The constraints that join the pattern (in the set of the last
  // filter, whose storage serves again: the inner side of a join filters
  // once per row of the outer side).
  if (!FSearchSet) FSearchSet = std::make_unique<TJetColumnSet>();
  std::vector<TJetColumnSet::Entry>& entries = FSearchSet->Entries;
  const std::vector<TVirtualConstraintItem>& items = Constraint.Items;
  bool matchable = true;
  // The date comparisons became a range wider than their rows (never on
  // the fast path below: its one item is an integer's).
  bool datesWidened = false;
  // The filter is the last one's integer equality with a new value (a
  // join's probe): its walk reads no range, so not in stored order.
  bool probe = false;
  if (items.size() == 1 && entries.size() == 1 && items[0].FieldIndex == FIntegerField &&
      items[0].Operation == FIntegerOp && items[0].Value.ValueType == vrInteger) {
    // The entry takes the new integer: the integer term's answer by the
    // column's key kept (TJetKeyUse::IntegerSearch), or the integer as given.
    TJetValue& value = entries[0].Value;
    if (FIntegerSearched) {
      const TJetTermValue given{TJetTermKind::Integer, items[0].Value.IntValue};
      matchable = TJetKeyUse::IntegerSearch(FIntegerKey, FIntegerOp, given, value.Operator, value.Int);
      probe = FIntegerOp == ntEqual;
    } else {
      value.Int = items[0].Value.IntValue;
    }
  } else {
    matchable = BuildSearchSet(data, entries, datesWidened);
  }
  FOnRow = false;
  FEof = true;
  FInStoredOrder = false;
  if (!matchable) {
    // The fast path's pattern is made anew by the next filter.
    FIntegerField = -1;
    return;
  }

  // 2. The index the plan chose, if any; a scan of a statement that
  // writes walks the primary key (WalksKeyToWrite).
  TJetIndex* index = nullptr;
  if (Constraint.SourceIndexNo >= 0 && static_cast<size_t>(Constraint.SourceIndexNo) < table.Indexes.size())
    index = table.Indexes[static_cast<size_t>(Constraint.SourceIndexNo)].get();
  else if (entries.empty())
    index = WalksKeyToWrite(table);

  // The rows are checked against the date comparisons where their range
  // holds more than their rows, or where one of them is on a column the
  // planned index does not key: the plan left it to the cursor
  // (TJetVirtualData::TakeDateChecks; CursorChecksDate, the rule of both).
  FCheckDates = datesWidened || (index && DatesOffIndex(data, *index, items));
  // An index whose leading column the search no longer narrows (the term
  // the plan counted on refused: a text compared by the keys' order over
  // keys another engine wrote) would be walked whole, a row at a time in
  // its key order: where SQLite takes the rows in any order, the table is
  // scanned instead (the pattern and the date checks answer the same; a
  // refused term's IS NOT NULL, there for an index that ignores nulls,
  // goes: SQLite checks the term itself).
  if (index && !Constraint.SourceOrdered && RefusedForOtherKeys(data, *index) &&
      Table->GetConnection()->InReadOnlyStep()) {
    index = nullptr;
    std::erase_if(entries, [](const TJetColumnSet::Entry& e) { return e.Value.Operator == ntIsNotNull; });
  }
#ifndef NDEBUG
  CheckOmittedComparisons(data, index);
#endif

  // 3. A cursor for it (kept while the index and the walk's direction stay
  // the same).
  const bool reverse = index && Constraint.SourceReverse;
  if (!FAccessCursor || index != FIndex || reverse != FReverse) OpenAccessCursor(table, index, reverse);
  FAccessCursor->ColumnMatcher = jmSIMPLE;
  FIndex = index;
  FIndexKeyed = index && !index->Data->Columns.empty();
  FReverse = reverse;

  // 4. Who reads the rows: the walk, or in stored order the rows of its
  // range.
  FReader = FAccessCursor.get();
  if (index && !probe && ReadsInStoredOrder(static_cast<TJetIndexCursor&>(*FAccessCursor))) ReadInStoredOrder(table);
  // Rows in stored order pass each page once: the page channel keeps no
  // copy of them. A table read so again within one statement (the inner
  // side of a correlated subquery, or of a join no index serves, filtered
  // once per row of the outer side) has its pages kept for the statement.
  if (!index || FInStoredOrder)
    FReader->SetPageCopies(data.ReadInStoredOrderAgain() ? TJetPageCopies::Statement : TJetPageCopies::None);

  // 5. The first row.
  FOnRow = false;
  FEof = true;
  FEof = !SkipToDateMatch(FReader->FindFirstRow(*FSearchSet));
}

bool TJetVirtualCursor::RefusedForOtherKeys(const TJetVirtualData& data, const TJetIndex& index) const {
  if (index.Data->Columns.empty()) return false;
  const TJetColumn* lead = index.Data->Columns.front().Column;
  bool refused = false;
  for (const TVirtualConstraintItem& item : Constraint.Items)
    refused = refused || (item.Collation == vcAccess && item.FieldIndex >= 0 && item.FieldIndex < data.FieldCount() &&
                          &data.ColumnOf(item.FieldIndex) == lead && lead->TypeCode == jtText &&
                          data.KnownUnknownTextKeys(item.FieldIndex) > 0);
  if (!refused) return false;
  for (const TJetColumnSet::Entry& e : FSearchSet->Entries) {
    const TExpressionType op = e.Value.Operator;
    if (e.Name == lead->Name && (op == ntIsNull || (op >= ntEqual && op <= ntLessEqual))) return false;
  }
  return true;
}

[[gnu::noinline]] TJetIndex* TJetVirtualCursor::WalksKeyToWrite(TJetTable& table) {
  // SQLite changes the rows of an UPDATE or DELETE in the order it read
  // them, and a change of a key meets the keys of rows not yet changed:
  // the outcome of a statement that moves keys (SET ID = ID - 1) must not
  // depend on where the rows are stored, nor on the plan that reads them.
  // A plan's walk of an index reads in its key order (ReadsInStoredOrder);
  // a scan reads in the primary key's order, every row having an entry.
  // Only a key of a unique index can meet another row's: an UPDATE that
  // sets no column of one scans in stored order.
  if (!Table->GetConnection()->InWritingStep()) return nullptr;
  TJetIndex* key = table.GetPrimaryKey();
  if (!key || !key->Data || key->Data->Columns.empty()) return nullptr;
  return SetsNoUniqueKey(table) ? nullptr : key;
}

bool TJetVirtualCursor::SetsNoUniqueKey(const TJetTable& table) const {
  // (Only where SQLite told which columns the statement sets, and it sets
  // nothing but columns of this table.)
  const TSQLiteConnection::TStatementWrites* writes = Table->GetConnection()->SteppingWrites();
  if (!writes || writes->InsertsOrDeletes || writes->Updated.empty()) return false;
  for (const auto& [tableName, columnName] : writes->Updated) {
    if (!AsciiSameText(tableName, Table->GetTableName())) return false;
    const TJetColumn* column = table.FindColumn(columnName);
    if (!column) return false;
    for (const auto& index : table.IndexDatas) {
      if (!index->IsUnique()) continue;
      for (const TJetIndexData::IndexColumn& ic : index->Columns)
        if (ic.Column == column) return false;
    }
  }
  return true;
}

void TJetVirtualCursor::ForgetTable() {
  // (What the cursor kept belongs to the table of its last filter.)
  FReader = nullptr;
  FStoredOrder.reset();
  FAccessCursor.reset();
  FIntegerField = -1;
  FColumnKinds.clear();
}

void TJetVirtualCursor::OpenAccessCursor(TJetTable& table, TJetIndex* index, bool reverse) {
  FReader = nullptr;
  FStoredOrder.reset();
  FAccessCursor.reset();
  FIndex = nullptr;
  if (index) {
    // SQLite checks every constraint on the rows answered, and may take
    // the index's order for its ORDER BY.
    auto cursor = std::make_unique<TJetIndexCursor>(table, *index);
    cursor->RowsCheckedByCaller = true;
    cursor->InKeyOrder = true;
    cursor->ReverseKeyOrder = reverse;
    // Text bounds come only under "ACCESS" (TJetKeyUse::TermUsable).
    cursor->TextBoundsByKey = true;
    FAccessCursor = std::move(cursor);
  } else
    FAccessCursor = std::make_unique<TJetCursor>(table);
}

void TJetVirtualCursor::ReadInStoredOrder(TJetTable& table) {
  if (!FStoredOrder)
    FStoredOrder = std::make_unique<TJetStoredOrderCursor>(table, static_cast<TJetIndexCursor&>(*FAccessCursor));
  FReader = FStoredOrder.get();
  FInStoredOrder = true;
  ++JetData().StoredOrderReads;
}

[[gnu::noinline]] bool TJetVirtualCursor::ReadsInStoredOrder(TJetIndexCursor& walk) {
  // Only where SQLite takes the rows in any order, and for a range or a
  // walk of every entry that is not null (a join's probes by equality stay
  // as they are).
  if (Constraint.SourceOrdered) return false;
  // Only for a statement that writes nothing: SQLite changes the rows of
  // an UPDATE or DELETE in the order it read them, and a statement's
  // outcome (which rows meet a key the statement has not yet moved away)
  // must not depend on where the rows are stored.
  if (!Table->GetConnection()->InReadOnlyStep()) return false;
  // (Equalities only, as SQL gives them, find few rows, however the search
  // reads them: a date's equality is a range of its day's instants, which
  // is not worth the estimate a lookup by date would make each time.)
  bool range = false;
  for (const TVirtualConstraintItem& item : Constraint.Items)
    range = range || (item.Operation != ntEqual && item.Operation != ntIsNull);
  if (!range) return false;
  range = false;
  for (const TJetColumnSet::Entry& e : FSearchSet->Entries)
    range = range || (e.Value.Operator != ntEqual && e.Value.Operator != ntIsNull);
  if (!range) return false;
  const TJetVirtualData& data = JetData();
  if (data.StoredOrderShare <= 0) return true;
  const double rows = data.Table().RowCount;
  if (data.StoredOrderShare > 1 || rows < TJetVirtualData::StoredOrderRows) return false;
  const double share = walk.EstimateKeyRangeShare(*FSearchSet);
  if (share < data.StoredOrderShare || share * rows < TJetVirtualData::StoredOrderRows) return false;
  // A range whose rows lie in stored order already (a key that grew with
  // the rows) is walked: its pages come one after the other either way,
  // and the key gives its leading column without the row.
  return !walk.KeyRangeInStoredOrder(*FSearchSet, TJetVirtualData::StoredOrderSample);
}

void TJetVirtualCursor::EndFilter() {
  TSQLiteVirtualTableCursor::EndFilter();
  FOnRow = false;
  FEof = true;
  if (FStoredOrder) FStoredOrder->ReleaseBatch();
  // A long text or binary value read would stay held while the cursor
  // waits.
  if (!FHoldsLongValue) return;
  for (TJetValue& value : FValues)
    if (IsLongValue(value)) value = TJetValue();
  FHoldsLongValue = false;
}

bool TJetVirtualCursor::DatesOffIndex(const TJetVirtualData& data, const TJetIndex& index,
                                      const std::vector<TVirtualConstraintItem>& items) {
  for (const TVirtualConstraintItem& item : items) {
    if (item.FieldIndex < 0 || item.FieldIndex >= data.FieldCount()) continue;
    const TJetColumn& column = data.ColumnOf(item.FieldIndex);
    if (CursorChecksDate(column, item.Operation, item.Collation) && !index.Keys(column)) return true;
  }
  return false;
}

#ifndef NDEBUG
void TJetVirtualCursor::CheckOmittedComparisons(const TJetVirtualData& data, const TJetIndex* index) const {
  for (const TVirtualConstraintItem& item : Constraint.Items) {
    if (!item.Omitted) continue;
    const bool known = item.FieldIndex >= 0 && item.FieldIndex < data.FieldCount();
    const TJetColumn* column = known ? &data.ColumnOf(item.FieldIndex) : nullptr;
    // The walk answers a comparison of the index's leading column exactly
    // (TJetKeyUse::Exact); any other the cursor checks on every row.
    if (column && index && index->GetColumnCount() > 0 && index->GetColumn(0) == column) continue;
    ACCESS_ASSERT_MSG(column && FCheckDates && IsDateComparison(*column, item),
                      "Omitted check: the plan left the comparison (operator " +
                          std::to_string(static_cast<int>(item.Operation)) + ") of " +
                          (column ? '"' + column->Name + '"' : "field " + std::to_string(item.FieldIndex)) +
                          " to the cursor, which neither walks it nor checks its rows");
  }
}
#endif

bool TJetVirtualCursor::SkipToDateMatch(bool found) {
  // (Mostly no date to check: the row found is the answer.)
  if (!found) return false;
  StandOnFoundRow();
  return !FCheckDates || SkipToDateMatchFromRow();
}

bool TJetVirtualCursor::SkipToDateMatchFromRow() {
  for (;;) {
    if (DateItemsMatch(JetData(), Constraint.Items, [this](int32_t field) { return ValueOf(field); })) return true;
    FOnRow = false;
    if (!FReader->FindNextRow(*FSearchSet)) return false;
    StandOnFoundRow();
  }
}

[[gnu::flatten]] void TJetVirtualCursor::Next() {
  if (FEof) return;
  FOnRow = false;
  FEof = true;
  // One row at most: the key of a unique index.
  if (!FReader) return;
  if (FIndex && !FInStoredOrder && static_cast<const TJetIndexCursor&>(*FAccessCursor).NamesOneRow()) return;
  FTable->Database.CheckFileKept();
  FEof = !SkipToDateMatch(FReader->FindNextRow(*FSearchSet));
}

bool TJetVirtualCursor::KeyValue(const TJetColumn& column, TJetValue& value) const {
  const TJetIndexData::IndexColumn& first = FIndex->Data->Columns.front();
  if (first.Column != &column) return false;
  const auto& cursor = static_cast<const TJetIndexCursor&>(*FAccessCursor);
  return cursor.OnEntry() && SameRowId(cursor.CurrentEntry().RowId, FRowId) &&
         ReadIntegerKeyPart(column, first.OrderFlags, cursor.CurrentEntry().Key, value);
}

void TJetVirtualCursor::StandOnFoundRow() {
  FRowId = FReader->CurrentRowId();
  // (In stored order the walk stands on the batch's last entry.)
  FKeyIsCurrent = FIndexKeyed && !FInStoredOrder;
  FRowModCount = FTable->ModCount;
  const size_t count = FTable->DisplayColumns.size();
  if (FValues.size() != count) SizeRowValues(FValues, FReadAt, count);
  ++FRowReading;
  FOnRow = true;
}

const TJetValue* TJetVirtualCursor::ReadValueOf(int32_t column) {
  if (!FOnRow || column < 0 || static_cast<size_t>(column) >= FReadAt.size()) return nullptr;
  TJetTable& table = *FTable;
  if (table.ModCount != FRowModCount) {
    ++FRowReading;
    FRowModCount = table.ModCount;
    FKeyIsCurrent = false;
  }
  const auto i = static_cast<size_t>(column);
  if (FReadAt[i] != FRowReading) {
    // The access cursor still stands on the row (SQLite asks for columns
    // of the row it stands on). An integer column that leads the index
    // walked is read from the entry's key, without reading the row: the
    // check SQLite makes again of a key range costs no row.
    const TJetColumn& column = *table.DisplayColumns[i];
    // (A text value is read into the storage of the last row's.)
    if (!(FKeyIsCurrent && KeyValue(column, FValues[i]))) {
      FReader->GetCurrentValueInto(column, FValues[i]);
      if (IsLongValue(FValues[i])) FHoldsLongValue = true;
    }
    FReadAt[i] = FRowReading;
  }
  return &FValues[i];
}

int64_t TJetVirtualCursor::GetRowId() const {
  return TJetVirtualData::RowIdToRecordId(FOnRow ? FRowId : JetFirstRowId);
}

void TJetVirtualCursor::GetFieldValue(int32_t column, Variant& value, bool& isNull) {
  const TJetValue* v = ValueOf(column);
  isNull = !v || v->IsNull();
  value = isNull ? Variant::Null() : v->ToVariant();
}

void TJetVirtualCursor::FindColumnKinds() {
  FColumnKinds.resize(static_cast<size_t>(Data->FieldCount()));
  for (int32_t c = 0; c < Data->FieldCount(); ++c) {
    const uint16_t type = Data->GetFieldType(c);
    FColumnKinds[static_cast<size_t>(c)] = IsIntegerFieldType(type) ? ckInteger
                                           : IsFloatFieldType(type) ? ckFloat
                                           : IsTextFieldType(type)  ? ckText
                                                                    : ckOther;
  }
}

[[gnu::flatten]] void TJetVirtualCursor::GetColumn(sqlite3_context* context, int32_t column) {
  TSQLite3API& api = Table->API();
  // (Only an UPDATE asks for a column it leaves unchanged.)
  if (!Table->GetConnection()->InReadOnlyStep() && api.sqlite3_vtab_nochange(context)) return;
  const TJetValue* v = ValueOf(column);
  if (v && !v->IsNull()) {
    // Integers and text here (SQLite asks for columns one call at a time,
    // several per row), the other kinds below.
    const TColumnKind kind = ColumnKind(column);
    if (v->Kind == TJetValueKind::Integer && IsPlainIntegerType(v->TypeCode) && kind == ckInteger) {
      api.sqlite3_result_int64(context, v->Int);
      return;
    }
    if (v->Kind == TJetValueKind::Text && v->Str.size() <= static_cast<size_t>(INT32_MAX) && kind == ckText &&
        !Table->GetConnection()->TextNeedsEncoding()) {
      // What the general path hands over, without copying the text twice
      // through a Variant on the way.
      ResultText(api, context, v->Str.data(), v->Str.size());
      return;
    }
    if (ResultValue(api, context, column, *v, kind)) return;
  }
  TSQLiteVirtualTableCursor::GetColumn(context, column);
}

[[gnu::noinline]] bool TJetVirtualCursor::ResultValue(TSQLite3API& api, sqlite3_context* context, int32_t column,
                                                      const TJetValue& value, TColumnKind kind) {
  // Numbers as the general path hands them over, without a Variant on
  // the way.
  if (value.Kind == TJetValueKind::Double && kind == ckFloat) {
    api.sqlite3_result_double(context, value.Float);
    return true;
  }
  // Exact numbers go as numbers, so that they compare as numbers, where
  // a double gives their digits back; the rare others as exact text.
  if (value.Kind == TJetValueKind::Currency) {
    const bool negative = value.Int < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.Int) : static_cast<uint64_t>(value.Int);
    double x = 0;
    if (TryExactDecimalToDouble(negative, magnitude, 4, x)) {
      api.sqlite3_result_double(context, x);
    } else {
      const std::string text = value.GetAsString();
      ResultText(api, context, text.data(), text.size());
    }
    return true;
  }
  if (value.Kind == TJetValueKind::DateTime) {
    // Rounded to the nearest millisecond: a stored date is a double,
    // usually a hair off the second (or millisecond) it means.
    char text[JetDateTimeTextSize];
    const size_t length = JetDateTimeText(value.Float, text, true);
    text[std::min(length, JetDateTimeTextSize - 1)] = '\0';
    ResultText(api, context, text, std::min(length, JetDateTimeTextSize - 1));
    return true;
  }
  if (value.Kind == TJetValueKind::DateTimeExt) {
    std::string text = DateTimeExtText(value.Str);
    ResultText(api, context, text.data(), text.size());
    return true;
  }
  if (value.Kind == TJetValueKind::Decimal) {
    double x = 0;
    if (DecimalAsNumber(value.Dec, Data->GetFieldScale(column), x)) {
      api.sqlite3_result_double(context, x);
    } else {
      std::string text = value.Dec.ToString();
      ResultText(api, context, text.data(), text.size());
    }
    return true;
  }
  return false;
}
