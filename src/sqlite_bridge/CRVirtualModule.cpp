#include "sqlite_bridge/CRVirtualModule.h"

#include <charconv>
#include <cstring>
#include <span>
#include <utility>

#include "foundation/CRTimeStamp.h"
#include "platform/Bcd.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "sqlite_bridge/CRVirtualQuery.h"
#include "sqlite_bridge/LiteCallVirtual.h"
#include "sqlite_bridge/LiteCallbackGuard.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

TSQLiteVirtualTable* TableOf(sqlite3_vtab* vtab) { return TSQLiteVirtualTable::FromHandle(vtab); }
TSQLiteVirtualTableCursor* CursorOf(sqlite3_vtab_cursor* cursor) { return TSQLiteVirtualTableCursor::FromHandle(cursor); }

// Runs an entry of a table inside the connection's callback guard: an
// error is kept on the connection (and raised again by the statement's
// prepare or step), and SQLite gets a result code and the table's zErrMsg.
template <class Body>
int TableEntry(TSQLiteVirtualTable* table, Body&& body,
               int (*codeOf)(TSQLiteVirtualTable*, const std::exception_ptr&) = nullptr) {
  TCRVirtualConnection& connection = *table->GetConnection();
  int code = SQLITE_OK;
  LiteCallback(connection.CallbackErrors(), std::forward<Body>(body),
               [&](const std::exception_ptr& error, const std::string& message) {
                 int rc = codeOf ? codeOf(table, error) : SQLITE_ERROR;
                 code = LiteVTabError(connection.API(), table->Handle(), message, rc);
               });
  return code;
}

// Runs an entry of a cursor as TableEntry does; a cursor whose entry
// failed is not kept for another statement when it closes.
template <class Body>
int CursorEntry(TSQLiteVirtualTableCursor* cursor, Body&& body,
                int (*codeOf)(TSQLiteVirtualTable*, const std::exception_ptr&) = nullptr) {
  const int code = TableEntry(cursor->GetTable(), std::forward<Body>(body), codeOf);
  if (code != SQLITE_OK) cursor->MarkFaulted();
  return code;
}

// A value that cannot be converted fails a filter as a constraint.
int FilterErrorCode(TSQLiteVirtualTable*, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EVariantTypeCastError&) {
    return SQLITE_CONSTRAINT;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

int UpdateErrorCode(TSQLiteVirtualTable* table, const std::exception_ptr& error) {
  return table->GetErrorCode(error);
}

// --- the module's entries ---
//
// Each is noexcept: its body runs inside TableEntry (or LiteCallback), and
// an exception that escaped the guard would end the process here rather
// than unwind through SQLite's frames.

int xCreate(sqlite3*, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab, char** message) noexcept {
  return static_cast<TSQLiteModule*>(aux)->CreateVirtualTable(true, argc, argv, vtab, message);
}

int xConnect(sqlite3*, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab, char** message) noexcept {
  return static_cast<TSQLiteModule*>(aux)->CreateVirtualTable(false, argc, argv, vtab, message);
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->BestIndex(info); });
}

// The table object lives on in the module's list; only a message SQLite
// did not take (after a failed xDestroy) is freed.
int xDisconnect(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  table->FreeErrorMessage();
  table->DropSpareCursor();
  return SQLITE_OK;
}

int xDestroy(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] {
    table->DropSpareCursor();
    table->GetData()->CloseSource();
  });
}

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** cursor) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  *cursor = nullptr;
  return TableEntry(table, [&] { *cursor = table->OpenCursor(); });
}

int xClose(sqlite3_vtab_cursor* handle) noexcept {
  TSQLiteVirtualTableCursor* cursor = CursorOf(handle);
  TSQLiteVirtualTable* table = cursor->GetTable();
  return TableEntry(table, [&] { table->CloseCursor(cursor); });
}

// A read of the table first carries out the writes its row source
// deferred (a row source that never deferred one is not asked: a read
// pays no call for it per column).
void FlushDeferred(TSQLiteVirtualTable* table) {
  TVirtualData* data = table->GetData();
  if (data->EverDeferred && data->HasDeferredWrites()) data->FlushWrites();
}

int xFilter(sqlite3_vtab_cursor* handle, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) noexcept {
  TSQLiteVirtualTableCursor* cursor = CursorOf(handle);
  return CursorEntry(
      cursor,
      [&] {
        FlushDeferred(cursor->GetTable());
        cursor->DoFilter(idxNum, idxStr, argc, argv);
      },
      FilterErrorCode);
}

int xNext(sqlite3_vtab_cursor* handle) noexcept {
  TSQLiteVirtualTableCursor* cursor = CursorOf(handle);
  return CursorEntry(cursor, [&] {
    FlushDeferred(cursor->GetTable());
    cursor->Next();
  });
}

int xEof(sqlite3_vtab_cursor* handle) noexcept {
  // An error while moving ends the scan; it is raised by the step. The
  // test itself raises none.
  return CursorOf(handle)->Eof() ? 1 : 0;
}

int xColumn(sqlite3_vtab_cursor* handle, sqlite3_context* context, int column) noexcept {
  TSQLiteVirtualTableCursor* cursor = CursorOf(handle);
  return CursorEntry(cursor, [&] {
    FlushDeferred(cursor->GetTable());
    cursor->GetColumn(context, column);
  });
}

int xRowid(sqlite3_vtab_cursor* handle, sqlite3_int64* rowId) noexcept {
  TSQLiteVirtualTableCursor* cursor = CursorOf(handle);
  return CursorEntry(cursor, [&] { *rowId = cursor->GetRowId(); });
}

int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowId) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  if (argc < 1) return SQLITE_MISUSE;
  int result = SQLITE_OK;
  int guarded = TableEntry(table, [&] { result = table->Update(argc, argv, rowId); }, UpdateErrorCode);
  return guarded != SQLITE_OK ? guarded : result;
}

int xBegin(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->Begin(); });
}

// A commit refused before it would change anything is refused here, while
// SQLite still holds the transaction: SQLITE_BUSY leaves a COMMIT's, END's
// or RELEASE's transaction open, to be committed again (a statement's own
// transaction is rolled back, as at any failure).
int RefusedCommitCode(TSQLiteVirtualTable*, const std::exception_ptr&) { return SQLITE_BUSY; }

int xSync(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  const int code = TableEntry(table, [&] { table->Sync(); });
  if (code != SQLITE_OK) return code;
  return TableEntry(table, [&] { table->GetData()->CheckCommit(); }, RefusedCommitCode);
}

int xCommit(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->Commit(); });
}

int xRollback(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->Rollback(); });
}

int xSavepoint(sqlite3_vtab* vtab, int index) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->Savepoint(index); });
}

int xRelease(sqlite3_vtab* vtab, int index) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->ReleaseSavepoint(index); });
}

int xRollbackTo(sqlite3_vtab* vtab, int index) noexcept {
  TSQLiteVirtualTable* table = TableOf(vtab);
  return TableEntry(table, [&] { table->RollbackToSavepoint(index); });
}

int xFindFunction(sqlite3_vtab*, int, const char*, void (**)(sqlite3_context*, int, sqlite3_value**), void**) noexcept {
  return 0;
}

int xRename(sqlite3_vtab*, const char*) noexcept { return SQLITE_OK; }

// --- the plan text carried in idxStr ---
//
// "gen local indexed source reverse ordered count (field op collation omit)*":
// the row source's local index generation, the local index number, the
// decoded position of the indexed item, the row source's own index (or -1),
// whether it is walked backwards (1) or forwards (0), whether the plan gave
// SQLite its order (1) or not (0), and the used constraints in argument
// order, each with whether SQLite omits its check (1) or not (0).

std::string EncodePlan(const TVirtualConstraint& plan, uint32_t generation, int32_t indexedDecoded) {
  std::string text = std::to_string(generation) + ' ' + std::to_string(plan.LocalIndexNo) + ' ' +
                     std::to_string(indexedDecoded) + ' ' + std::to_string(plan.SourceIndexNo) + ' ' +
                     (plan.SourceReverse ? '1' : '0') + ' ' + (plan.SourceOrdered ? '1' : '0');
  int used = 0;
  std::string items;
  for (const auto& item : plan.Items) {
    if (item.FieldIndex == VirtualUnusedField) continue;
    ++used;
    items += ' ' + std::to_string(item.FieldIndex) + ' ' + std::to_string(static_cast<int>(item.Operation)) + ' ' +
             std::to_string(static_cast<int>(item.Collation)) + (item.Omitted ? " 1" : " 0");
  }
  return text + ' ' + std::to_string(used) + items;
}

class TPlanReader {
public:
  explicit TPlanReader(const char* text) : FPos(text), FEnd(text + std::strlen(text)) {}
  bool Read(int64_t& value) {
    while (FPos < FEnd && *FPos == ' ') ++FPos;
    auto [next, ec] = std::from_chars(FPos, FEnd, value);
    if (ec != std::errc()) return false;
    FPos = next;
    return true;
  }
  // The numbers end the text, or a label after ";" (see StorePlan).
  bool AtEnd() {
    while (FPos < FEnd && *FPos == ' ') ++FPos;
    return FPos == FEnd || *FPos == ';';
  }

private:
  const char* FPos;
  const char* FEnd;
};

bool IsPlannedOperation(TExpressionType op) {
  switch (op) {
    case ntEqual: case ntMore: case ntLess: case ntMoreEqual: case ntLessEqual: case ntNoEqual:
    case ntIsNull: case ntIsNotNull:
      return true;
    default:
      return false;
  }
}

TExpressionType OperationOf(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return ntEqual;
    case SQLITE_INDEX_CONSTRAINT_GT: return ntMore;
    case SQLITE_INDEX_CONSTRAINT_LE: return ntLessEqual;
    case SQLITE_INDEX_CONSTRAINT_LT: return ntLess;
    case SQLITE_INDEX_CONSTRAINT_GE: return ntMoreEqual;
    case SQLITE_INDEX_CONSTRAINT_NE: return ntNoEqual;
    case SQLITE_INDEX_CONSTRAINT_ISNOTNULL: return ntIsNotNull;
    case SQLITE_INDEX_CONSTRAINT_ISNULL: return ntIsNull;
    default: return ntUnknown;
  }
}

TVirtualCollationType CollationOf(const std::string& name) {
  if (AsciiSameText(name, "BINARY")) return vcBinary;
  if (AsciiSameText(name, "NOCASE")) return vcNocase;
  if (AsciiSameText(name, "RTRIM")) return vcRTrim;
  if (AsciiSameText(name, VirtualAccessCollation)) return vcAccess;
  return vcCustom;
}

// A row source names its rows itself.
[[noreturn]] void RowIdCannotBeSet(const std::string& table) {
  throw ESQLiteError(SQLITE_MISMATCH, "The row id of a row of \"" + table + "\" cannot be set");
}

bool IsDecimalType(uint16_t dataType) { return dataType == dtBCD || dataType == dtFMTBCD; }

// The UTF-8 text SQLite receives for a text value of a column.
std::string TextForSQLite(TCRVirtualConnection& connection, const Variant& value) {
  // (8-bit text is in the process code page; SQLite gets UTF-8.)
  TVarType kind = value.VarType() & varTypeMask;
  if (kind == varOleStr || kind == varUString) return WideToUtf8(value.AsWideString());
  return connection.EncodeText(value.AsString());
}

// Text and blob results; SQLite copies them. A value too long for SQLite
// is refused as SQLite's own too-big error.
void ResultText(TSQLite3API& api, sqlite3_context* context, const std::string& text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    api.sqlite3_result_error_toobig(context);
    return;
  }
  api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A zero-length value stays an empty blob: a blob result without data
// would be NULL.
void ResultBlob(TSQLite3API& api, sqlite3_context* context, std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    api.sqlite3_result_error_toobig(context);
  else if (bytes.empty())
    api.sqlite3_result_zeroblob(context, 0);
  else
    api.sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The blob a column value refers to, or nil.
TBlob* BlobOf(const Variant& value) {
  if (value.VarType() != (varByRef | varUnknown)) return nullptr;
  return dynamic_cast<TBlob*>(SharedObjectFromVariant(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// TSQLiteVirtualTableCursor

TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table) : Table(table) {
  FHandle.Owner = this;
  FHandle.Base.pVtab = table->Handle();
}

void TSQLiteVirtualTableCursor::Open() { Data = Table->GetData(); }

void TSQLiteVirtualTableCursor::Close() { Data = nullptr; }

void TSQLiteVirtualTableCursor::GetFieldValue(int32_t column, Variant& value, bool& isNull) {
  Data->GotoRecord(CurrentId);
  Data->GetFieldValue(value, column, isNull);
}

void TSQLiteVirtualTableCursor::Filter() {
  if (Constraint.LocalIndexNo >= 0) Data->PrepareConstraints(Constraint);
  CurrentId = Data->OpenFilter(&Constraint);
}

void TSQLiteVirtualTableCursor::Next() {
  if (!Data) {
    CurrentId = -1;
    return;
  }
  CurrentId = Data->NextRecord(CurrentId, &Constraint);
}

// (Flattened: a join's inner side filters once per row of the outer side.)
[[gnu::flatten]] void TSQLiteVirtualTableCursor::DoFilter(int idxNum, const char* idxStr, int argc,
                                                          sqlite3_value** argv) {
  if (FHasDecodedPlan && idxNum > 0 && idxStr && idxNum == Constraint.PlanNo &&
      (idxStr == FDecodedPlanAt || FDecodedPlan == idxStr) && static_cast<size_t>(argc) == Constraint.Items.size()) {
    FDecodedPlanAt = idxStr;
    CurrentId = -1;
    for (size_t i = 0; i < Constraint.Items.size(); ++i) Table->ReadFilterValue(Constraint.Items[i], argv[i]);
    Open();
    Filter();
    return;
  }
  FHasDecodedPlan = false;
  FDecodedPlanAt = nullptr;
  Constraint = TVirtualConstraint();
  Constraint.PlanNo = idxNum;
  CurrentId = -1;
  TVirtualData* data = Table->GetData();
  if (idxNum > 0 && idxStr) {
    TPlanReader reader(idxStr);
    int64_t generation, local, indexed, source, reverse, ordered, count;
    bool ok = reader.Read(generation) && reader.Read(local) && reader.Read(indexed) && reader.Read(source) &&
              reader.Read(reverse) && reader.Read(ordered) && reader.Read(count) && count == argc && count >= 0 &&
              source >= -1 && source <= INT32_MAX && (reverse == 0 || reverse == 1) && (ordered == 0 || ordered == 1);
    std::vector<TVirtualConstraintItem> items;
    for (int64_t i = 0; ok && i < count; ++i) {
      int64_t field, op, collation, omitted;
      ok = reader.Read(field) && reader.Read(op) && reader.Read(collation) && reader.Read(omitted) && field >= 0 &&
           field < data->FieldCount() && op >= 0 && op <= 255 &&
           IsPlannedOperation(static_cast<TExpressionType>(op)) && collation >= vcBinary && collation <= vcAccess &&
           (omitted == 0 || omitted == 1);
      if (!ok) break;
      TVirtualConstraintItem item;
      item.FieldIndex = static_cast<int32_t>(field);
      item.ArgIndex = static_cast<int32_t>(i + 1);
      item.Operation = static_cast<TExpressionType>(op);
      item.IsIndexable = data->IsIndexableField(item.FieldIndex);
      item.Collation = static_cast<TVirtualCollationType>(collation);
      item.CollationName = item.Collation == vcBinary   ? "BINARY"
                           : item.Collation == vcAccess ? VirtualAccessCollation
                                                        : "BCD";
      item.NumericAffinity = data->TakesNumericAffinity(item.FieldIndex);
      item.Omitted = omitted == 1;
      Table->ReadFilterValue(item, argv[i]);
      items.push_back(std::move(item));
    }
    if (ok && reader.AtEnd()) {
      Constraint.Items = std::move(items);
      Constraint.SourceIndexNo = static_cast<int32_t>(source);
      Constraint.SourceReverse = reverse == 1;
      Constraint.SourceOrdered = ordered == 1;
      // (A plan of a local index is prepared by its filter: decoded anew.)
      if (local < 0 && source >= 0) {
        FDecodedPlan = idxStr;
        FDecodedPlanAt = idxStr;
        FHasDecodedPlan = true;
      }
      Constraint.IndexedItem = indexed >= 0 && indexed < count ? static_cast<int32_t>(indexed)
                               : Constraint.Items.empty()     ? -1
                                                              : 0;
      // A local index number of another generation names no index now (the
      // row source cleared its indexes after a write): the plan's index is
      // looked up, or built again, by the plan itself.
      if (local < 0 || Constraint.IndexedItem < 0)
        Constraint.LocalIndexNo = -1;
      else if (static_cast<uint32_t>(generation) == data->GetIndexGeneration() && local < data->GetLocalIndexCount())
        Constraint.LocalIndexNo = static_cast<int32_t>(local);
      else
        Constraint.LocalIndexNo = data->FindLocalIndex(Constraint);
    }
  }
  Open();
  Filter();
}

void TSQLiteVirtualTableCursor::GetColumn(sqlite3_context* context, int32_t column) {
  TSQLite3API& api = Table->API();
  // An UPDATE leaves the columns it does not set as they are.
  if (!Table->GetConnection()->InReadOnlyStep() && api.sqlite3_vtab_nochange(context)) return;
  Variant value;
  bool isNull = true;
  GetFieldValue(column, value, isNull);
  if (isNull || value.IsEmptyOrNull()) {
    api.sqlite3_result_null(context);
    return;
  }
  TCRVirtualConnection& connection = *Table->GetConnection();
  uint16_t dataType = Data->GetFieldType(column);
  switch (dataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtStringAlt:
    case dtWideStringAlt: case dtGuid: case dtMemo: case dtWideMemo: {
      std::string text;
      if (TBlob* blob = BlobOf(value))
        text = blob->IsUnicode() ? WideToUtf8(blob->GetAsWideString()) : connection.EncodeText(blob->GetAsString());
      else
        text = TextForSQLite(connection, value);
      ResultText(api, context, text);
      if (dataType == dtMemo || dataType == dtWideMemo) Data->FreeColumnValue(value);
      return;
    }
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64:
      api.sqlite3_result_int64(context, value.AsInt64());
      return;
    case dtBoolean:
      api.sqlite3_result_int64(context, value.AsBoolean() ? 1 : 0);
      return;
    case dtSingle: case dtFloat: case dtExtended:
      api.sqlite3_result_double(context, value.AsDouble());
      return;
    case dtCurrency: case dtBCD: case dtFMTBCD: {
      // Exact numbers go as their double where it gives their digits
      // back, so that they compare as numbers; the others as exact text.
      if (!VarIsFMTBcd(value) && (value.VarType() & varTypeMask) != varCurrency) {
        api.sqlite3_result_double(context, value.AsDouble());
        return;
      }
      const TBcd bcd = VarIsFMTBcd(value) ? VarToBcd(value) : CurrencyToBcd(value.AsCurrency());
      double number = 0;
      if (TryBcdToExactDouble(bcd, number))
        api.sqlite3_result_double(context, number);
      else
        ResultText(api, context, BcdToStr(bcd));
      return;
    }
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: {
      std::string text = value.IsText() ? TextForSQLite(connection, value)
                                        : TSQLiteTypes::ValueToText(dataType, Data->GetFieldScale(column), value);
      ResultText(api, context, text);
      return;
    }
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: {
      if (TBlob* blob = BlobOf(value)) {
        std::vector<uint8_t> bytes = blob->GetAsBytes();
        ResultBlob(api, context, bytes);
      } else if (VarIsByteArray(value)) {
        ResultBlob(api, context, VarArrayBytes(value));
      } else {
        std::string text = TextForSQLite(connection, value);
        ResultBlob(api, context, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      }
      Data->FreeColumnValue(value);
      return;
    }
    default:
      api.sqlite3_result_null(context);
      return;
  }
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTable

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteModule* module, std::string schemaName, std::string tableName,
                                         std::unique_ptr<TVirtualData> data)
    : Module(module), SchemaName(std::move(schemaName)), TableName(std::move(tableName)), Data(std::move(data)) {
  FHandle.Owner = this;
}

TSQLiteVirtualTable::~TSQLiteVirtualTable() { FreeErrorMessage(); }

void TSQLiteVirtualTable::FreeErrorMessage() noexcept {
  if (!FHandle.Base.zErrMsg) return;
  try {
    API().sqlite3_free(FHandle.Base.zErrMsg);
  } catch (...) {
  }
  FHandle.Base.zErrMsg = nullptr;
}

TSQLite3API& TSQLiteVirtualTable::API() const { return GetConnection()->API(); }

std::unique_ptr<TSQLiteVirtualTableCursor> TSQLiteVirtualTable::CreateCursor() {
  return std::make_unique<TSQLiteVirtualTableCursor>(this);
}

int TSQLiteVirtualTable::GetErrorCode(const std::exception_ptr&) const { return SQLITE_ERROR; }

void TSQLiteVirtualTable::PrepareFields() {
  DropSpareCursor();  // it knows the columns as they were
  TCRVirtualConnection& connection = *GetConnection();
  Data->PrepareFields(connection.GetSpecificTypeList());
  if (Data->Fields.empty()) {
    TVirtualFieldDesc field;
    field.Name = "_id";
    field.DataType = dtWideString;
    field.Length = 24;
    field.IsKey = true;
    Data->Fields.push_back(field);
  }
  FInsertText.clear();  // the names the columns of the last INSERT were read by may have changed
  std::string sql = Data->GetCreateTableSQL();
  if (sql.empty()) return;
  TSQLite3API& api = API();
  std::string encoded = connection.EncodeString(sql);
  // The column names come from the row source (a file's definition): a NUL
  // in one would end the declaration where SQLite reads it.
  if (encoded.find('\0') != std::string::npos)
    throw Exception(Format("A column name of table \"%s\" holds a NUL character", TableName));
  connection.Check(api.sqlite3_declare_vtab(api.DatabaseHandle, encoded.c_str()));
  connection.Check(api.sqlite3_vtab_config(api.DatabaseHandle, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1));
}

void TSQLiteVirtualTable::BestIndex(sqlite3_index_info* info) {
  Data->PrepareForPlanning();
  if (!Data->CanPlan) return;
  TSQLite3API& api = API();
  TVirtualConstraint plan;
  plan.Items.resize(static_cast<size_t>(info->nConstraint));
  int32_t argIndex = 1;
  int32_t firstIndexable = -1;
  int32_t usedCount = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(i)];
    item.FieldIndex = VirtualUnusedField;
    item.ArgIndex = 0;
    TExpressionType op = OperationOf(c.op);
    if (!c.usable || op == ntUnknown || c.iColumn < 0 || c.iColumn >= Data->FieldCount()) continue;
    // Only comparisons the row source makes the way SQLite does.
    const char* collation = api.sqlite3_vtab_collation(info, i);
    std::string collationName = collation ? collation : "BINARY";
    TVirtualCollationType kind = CollationOf(collationName);
    bool honoured = kind == vcBinary ||
                    (AsciiSameText(collationName, "BCD") && IsDecimalType(Data->GetFieldType(c.iColumn))) ||
                    (kind == vcAccess && Data->HonoursCollation(c.iColumn, kind));
    if (!honoured) continue;
    item.FieldIndex = c.iColumn;
    item.ArgIndex = argIndex++;
    item.Operation = op;
    item.IsIndexable = Data->IsIndexableField(c.iColumn);
    item.Value.Clear();
    item.CollationName = collationName;
    item.Collation = kind;
    if (firstIndexable < 0 && item.IsIndexable && op >= ntEqual && op <= ntLessEqual) {
      firstIndexable = i;
      plan.IndexedItem = usedCount;  // decoded position, counted among used items
    }
    ++usedCount;
  }
  // Two planners. A row source with indexes of its own (an Access table:
  // TJetVirtualData::ChooseIndex) chooses among them; every other row
  // source (those of the unit tests, the record set in memory among them)
  // takes the general planning with local indexes built on demand.
  if (PlanWithOwnIndexes(info, plan)) return;
  PlanWithLocalIndexes(info, plan, usedCount, firstIndexable);
}

void TSQLiteVirtualTable::PlanWithLocalIndexes(sqlite3_index_info* info, TVirtualConstraint& plan, int32_t usedCount,
                                               int32_t firstIndexable) {
  if (usedCount == 0) return;
  double cost = 0;
  Data->EstimateCost(plan, cost);
  // The stored plan names its indexed item by its position in aConstraint.
  int32_t indexedDecoded = plan.IndexedItem;
  plan.IndexedItem = firstIndexable;
  plan.LocalIndexNo = plan.IndexedItem >= 0 ? Data->FindLocalIndex(plan) : -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    info->aConstraintUsage[i].argvIndex = plan.Items[static_cast<size_t>(i)].ArgIndex;
    info->aConstraintUsage[i].omit = 0;  // SQLite checks every row again
  }
  if (plan.LocalIndexNo == -1) cost *= 100;
  info->estimatedCost = cost;
  StorePlan(info, plan, indexedDecoded);
}

bool TSQLiteVirtualTable::PlanWithOwnIndexes(sqlite3_index_info* info, TVirtualConstraint& plan) {
  std::vector<TVirtualPlanTerm> terms;
  std::vector<size_t> constraintOf;
  TSQLite3API& api = API();
  const bool literals = !TSQLite3API::IsStub(api.sqlite3_vtab_rhs_value);
  for (size_t i = 0; i < plan.Items.size(); ++i) {
    TVirtualConstraintItem& item = plan.Items[i];
    if (item.FieldIndex < 0) continue;
    TVirtualPlanTerm& term = terms.emplace_back();
    term.FieldIndex = item.FieldIndex;
    term.Operation = item.Operation;
    term.Collation = item.Collation;
    // A literal's value, read as the filter will read it.
    sqlite3_value* value = nullptr;
    if (literals && item.Operation != ntIsNull && item.Operation != ntIsNotNull &&
        api.sqlite3_vtab_rhs_value(info, static_cast<int>(i), &value) == SQLITE_OK && value) {
      item.NumericAffinity = Data->TakesNumericAffinity(item.FieldIndex);
      ReadFilterValue(item, value);
      term.Known = true;
      term.Value = item.Value;
      item.Value.Clear();
    }
    constraintOf.push_back(i);
  }
  std::vector<TVirtualOrderTerm> orderBy;
  for (int i = 0; i < info->nOrderBy; ++i) {
    const auto& term = info->aOrderBy[i];
    if (term.iColumn < 0 || term.iColumn >= Data->FieldCount()) {
      orderBy.clear();  // the row id or beyond: no index serves it
      break;
    }
    orderBy.push_back({term.iColumn, term.desc != 0});
  }
  TVirtualIndexChoice choice;
  if (!Data->ChooseIndex(terms, orderBy, choice)) return false;
  info->estimatedCost = choice.Cost;
  info->estimatedRows = static_cast<sqlite3_int64>(choice.Rows);
  if (choice.Unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  // Only a complete ORDER BY can be consumed; a part of one never is.
  if (choice.OrderConsumed && static_cast<int>(orderBy.size()) == info->nOrderBy) info->orderByConsumed = 1;
  plan.SourceOrdered = info->orderByConsumed != 0;
  // Only the terms the index serves reach the filter, in constraint order.
  std::vector<bool> chosen(plan.Items.size(), false);
  for (size_t term : choice.Terms) chosen.at(constraintOf.at(term)) = true;
  int32_t argIndex = 1;
  for (size_t i = 0; i < plan.Items.size(); ++i) {
    TVirtualConstraintItem& item = plan.Items[i];
    if (chosen[i]) {
      item.ArgIndex = argIndex++;
    } else {
      item.FieldIndex = VirtualUnusedField;
      item.ArgIndex = 0;
    }
    info->aConstraintUsage[i].argvIndex = item.ArgIndex;
    info->aConstraintUsage[i].omit = 0;
  }
  // What the walk proves SQLite does not check again (the plan carries it
  // to the filter).
  if (choice.IndexNo >= 0)
    for (size_t term : choice.Exact)
      if (chosen.at(constraintOf.at(term))) {
        info->aConstraintUsage[constraintOf[term]].omit = 1;
        plan.Items[constraintOf[term]].Omitted = true;
      }
  if (choice.IndexNo < 0) return true;  // a scan: no plan to carry
  plan.IndexedItem = -1;
  plan.LocalIndexNo = -1;
  plan.SourceIndexNo = choice.IndexNo;
  plan.SourceReverse = choice.Reverse;
  StorePlan(info, plan, -1, choice.IndexName);
  return true;
}

void TSQLiteVirtualTable::StorePlan(sqlite3_index_info* info, const TVirtualConstraint& plan, int32_t indexedDecoded,
                                    const std::string& label) {
  TSQLite3API& api = API();
  int32_t found = Data->FindPlan(plan);
  info->idxNum = found >= 0 ? found + 1 : Data->AddPlan(plan);
  std::string text = EncodePlan(plan, Data->GetIndexGeneration(), indexedDecoded);
  // What EXPLAIN QUERY PLAN shows of the plan beyond its numbers.
  if (!label.empty()) text += " ;" + label;
  char* idxStr = static_cast<char*>(api.sqlite3_malloc(static_cast<int>(text.size() + 1)));
  if (!idxStr) throw ESQLiteError(SQLITE_NOMEM, TSQLite3API::GetErrorText(SQLITE_NOMEM));
  std::memcpy(idxStr, text.c_str(), text.size() + 1);
  info->idxStr = idxStr;
  info->needToFreeIdxStr = 1;
}

sqlite3_vtab_cursor* TSQLiteVirtualTable::OpenCursor() {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  std::unique_ptr<TSQLiteVirtualTableCursor> cursor = FSpareCursor ? std::move(FSpareCursor) : CreateCursor();
  sqlite3_vtab_cursor* handle = cursor->Handle();
  Cursors.push_back(std::move(cursor));
  return handle;
}

void TSQLiteVirtualTable::CloseCursor(TSQLiteVirtualTableCursor* cursor) {
  // The cursor goes in every case; the row source is told afterwards.
  for (auto it = Cursors.begin(); it != Cursors.end(); ++it)
    if (it->get() == cursor) {
      std::unique_ptr<TSQLiteVirtualTableCursor> owned = std::move(*it);
      Cursors.erase(it);
      owned->Closed();
      owned->EndFilter();
      if (!owned->Faulted()) FSpareCursor = std::move(owned);
      break;
    }
  if (Cursors.empty()) {
    if (Data->AutoOpen)
      Data->CloseSource();
    else
      Data->RestorePosition();
  }
}

void TSQLiteVirtualTable::ReadValue(TVirtualValue& value, sqlite3_value* source, bool typed) const {
  // Each setter clears the value first.
  TSQLite3API& api = API();
  switch (api.sqlite3_value_type(source)) {
    case SQLITE_INTEGER:
      if (typed)
        value.SetTypedInteger(api.sqlite3_value_int64(source));
      else
        value.SetInteger(api.sqlite3_value_int64(source));
      return;
    case SQLITE_FLOAT:
      if (typed)
        value.SetTypedFloat(api.sqlite3_value_double(source));
      else
        value.SetFloat(api.sqlite3_value_double(source));
      return;
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(api.sqlite3_value_text(source));
      int bytes = api.sqlite3_value_bytes(source);
      const std::string_view utf8(text ? text : "", text && bytes > 0 ? static_cast<size_t>(bytes) : 0);
      TCRVirtualConnection& connection = *GetConnection();
      if (connection.GetUseUnicode())
        value.SetWideString(Utf8ToWide(utf8));
      else if (typed && !connection.TextNeedsEncoding())
        value.SetTypedAnsiString(utf8);
      else if (typed)
        value.SetTypedAnsiString(connection.DecodeText(utf8));
      else
        value.SetAnsiString(connection.DecodeText(utf8));
      return;
    }
    case SQLITE_BLOB: {
      int bytes = api.sqlite3_value_bytes(source);
      const void* data = api.sqlite3_value_blob(source);
      TBlob* blob = new TBlob();
      value.SetBlob(blob);  // the value holds the blob's reference from here on
      if (bytes > 0) {
        if (!data) throw ESQLiteError(SQLITE_NOMEM, TSQLite3API::GetErrorText(SQLITE_NOMEM));
        blob->SetAsBytes(data, static_cast<size_t>(bytes));
      }
      return;
    }
    default:
      value.Clear();
      return;
  }
}

bool TSQLiteVirtualTable::ReadChangedValue(TVirtualValue& value, sqlite3_value* source, bool typed) const {
  if (typed) {
    TSQLite3API& api = API();
    switch (api.sqlite3_value_type(source)) {
      case SQLITE_INTEGER:
        if (value.HoldsTypedInteger(api.sqlite3_value_int64(source))) return false;
        break;
      case SQLITE_TEXT: {
        // As ReadValue reads it where the text goes as it is.
        TCRVirtualConnection& connection = *GetConnection();
        if (connection.GetUseUnicode() || connection.TextNeedsEncoding()) break;
        const char* text = reinterpret_cast<const char*>(api.sqlite3_value_text(source));
        int bytes = api.sqlite3_value_bytes(source);
        const std::string_view utf8(text ? text : "", text && bytes > 0 ? static_cast<size_t>(bytes) : 0);
        if (value.HoldsTypedAnsiString(utf8)) return false;
        value.SetTypedAnsiString(utf8);
        return true;
      }
      default:
        break;
    }
  }
  ReadValue(value, source, typed);
  return true;
}

void TSQLiteVirtualTable::ReadFilterValue(TVirtualConstraintItem& item, sqlite3_value* source) const {
  TSQLite3API& api = API();
  // (A row source that reads typed members only is spared the Variant: the
  // inner side of a join reads a value here per row of the outer side.)
  const bool typed = Data->ReadsTypedValues;
  const int type = api.sqlite3_value_type(source);
  if (type == SQLITE_INTEGER && typed) {
    item.Value.SetTypedInteger(api.sqlite3_value_int64(source));  // (as ReadValue reads it)
    return;
  }
  if (!item.NumericAffinity || type != SQLITE_TEXT) {
    ReadValue(item.Value, source, typed);
    return;
  }
  // The comparison takes a copy: SQLite's own value keeps its type.
  sqlite3_value* copy = api.sqlite3_value_dup(source);
  if (!copy) throw ESQLiteError(SQLITE_NOMEM, TSQLite3API::GetErrorText(SQLITE_NOMEM));
  try {
    api.sqlite3_value_numeric_type(copy);
    ReadValue(item.Value, copy, typed);
  } catch (...) {
    api.sqlite3_value_free(copy);
    throw;
  }
  api.sqlite3_value_free(copy);
}

void TSQLiteVirtualTable::CheckWriteState() const {
  ACCESS_ASSERT_MSG(FBegun || !FAwaitingBeginSavepoint, "Write state: a begin's savepoint awaited outside a transaction");
  ACCESS_ASSERT_MSG(FBegun || !Data->HasDeferredWrites(), "Write state: writes wait outside a transaction");
}

void TSQLiteVirtualTable::Begin() {
  CheckWriteState();
  Data->StartTransaction();
  FBegun = true;
  FAwaitingBeginSavepoint = true;
}

void TSQLiteVirtualTable::Savepoint(int index) {
  CheckWriteState();
  if (std::exchange(FAwaitingBeginSavepoint, false)) return;
  Data->FlushWrites();
  Data->StartSavepoint(index);
}

void TSQLiteVirtualTable::ReleaseSavepoint(int index) {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  Data->FlushWrites();
  Data->ReleaseSavepoint(index);
}

void TSQLiteVirtualTable::RollbackToSavepoint(int index) {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  Data->DropWrites();
  Data->RollbackToSavepoint(index);
}

void TSQLiteVirtualTable::Sync() {
  CheckWriteState();
  Data->FlushWrites();
}

void TSQLiteVirtualTable::Commit() {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  FBegun = false;
  Data->Commit();
  CheckWriteState();
}

void TSQLiteVirtualTable::Rollback() {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  FBegun = false;
  Data->DropWrites();
  Data->Rollback();
  CheckWriteState();
}

int TSQLiteVirtualTable::Update(int argc, sqlite3_value** argv, sqlite3_int64* rowId) {
  CheckWriteState();
  FAwaitingBeginSavepoint = false;
  // The statement's conflict clause. A row source writes a row whole or
  // not at all; the table declares constraint support, so SQLite acts on
  // a violated rule as the clause says: OR IGNORE goes on with the next
  // row, OR FAIL keeps the rows before, OR ABORT (the default) undoes the
  // statement and OR ROLLBACK the transaction. Replacing the rows a new
  // row conflicts with is not done here.
  TSQLite3API& api = API();
  const int conflict = api.sqlite3_vtab_on_conflict(api.DatabaseHandle);
  if (conflict == SQLITE_REPLACE) throw Exception(VirtualReplaceMessage);
  try {
    return WriteRow(argc, argv, rowId);
  } catch (ECRError& e) {
    // The engine's error goes on with its own class and message; one that
    // carries no code of its own takes the result code SQLite is told (a
    // violated data rule: 19), so that its caller sees the same code.
    const int code = GetErrorCode(std::current_exception());
    if (e.ErrorCode == 0 && code != SQLITE_ERROR) e.ErrorCode = code;
    if (code == SQLITE_CONSTRAINT) {
      // SQLite skips the row without counting it; no error is kept.
      if (conflict == SQLITE_IGNORE) return SQLITE_CONSTRAINT;
      if (conflict == SQLITE_ROLLBACK) Data->RollBackTransactionWithStatement();
    }
    throw;
  }
}

int TSQLiteVirtualTable::WriteRow(int argc, sqlite3_value** argv, sqlite3_int64* rowId) {
  if (argc < 1) return SQLITE_MISUSE;
  TSQLite3API& api = API();
  // Whether the last row's values went to the row source's DeferUpdate,
  // which took them (see UpdateRow): no longer once any other row is
  // written, or this one fails.
  const bool deferred = std::exchange(FValuesDeferred, false);
  if (argc > 1 && api.sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    // An insert. A row source names its rows itself: an INSERT that sets
    // a row id cannot be honoured.
    if (api.sqlite3_value_type(argv[1]) != SQLITE_NULL) RowIdCannotBeSet(TableName);
    TVirtualValues& values = ReadRowValues(argc, argv, true);
    Data->EnsureOpen();
    Data->FlushWrites();
    Data->InsertRecord(values);
    Data->Reset(values);
    *rowId = Data->GetRecordId();
    ReleaseRowValues();
  } else if (argc > 1 && api.sqlite3_value_type(argv[0]) == SQLITE_INTEGER &&
             api.sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
    // An UPDATE of a row by its integer row id, which is only compared:
    // as below, without a value for either id.
    const sqlite3_int64 oldId = api.sqlite3_value_int64(argv[0]);
    Data->GotoRecord(oldId);
    if (api.sqlite3_value_int64(argv[1]) != oldId) RowIdCannotBeSet(TableName);
    UpdateRow(argc, argv, deferred);
  } else {
    TVirtualValue oldId;
    // The row ids of an UPDATE are only compared: an integer needs no Variant.
    const bool bareIds = argc > 1 && api.sqlite3_value_type(argv[0]) == SQLITE_INTEGER &&
                         api.sqlite3_value_type(argv[1]) == SQLITE_INTEGER;
    ReadValue(oldId, argv[0], bareIds);
    if (oldId.ValueType != vrNull) Data->GotoRecord(oldId.ValueType == vrInteger ? oldId.IntValue : oldId.Value.AsInt64());
    // A delete the row source may defer: one SQLite ends with xSync (no
    // SQL transaction is open), so that an error of the deferred work
    // still fails the statement.
    if (argc == 1 && api.sqlite3_get_autocommit(api.DatabaseHandle) && Data->DeferDelete()) {
      Data->EverDeferred = true;
      Data->Reset(TVirtualValues());
      *rowId = Data->GetRecordId();
      return SQLITE_OK;
    }
    if (argc == 1) {
      Data->FlushWrites();
      TVirtualValues values(1);
      values[0] = oldId;
      values[0].State = vsDeleted;
      Data->DeleteRecord(values);
      Data->Reset(values);
      *rowId = Data->GetRecordId();
    } else {
      // Nor can an UPDATE ... SET rowid.
      TVirtualValue newId;
      ReadValue(newId, argv[1], bareIds);
      if (newId.ValueType != oldId.ValueType || newId.IntValue != oldId.IntValue) RowIdCannotBeSet(TableName);
      UpdateRow(argc, argv, deferred);
    }
  }
  if (Data->CloseAfterWrite && Cursors.empty()) Data->CloseSource();
  return SQLITE_OK;
}

void TSQLiteVirtualTable::UpdateRow(int argc, sqlite3_value** argv, bool deferred) {
  TSQLite3API& api = API();
  bool same = false;
  TVirtualValues& values = ReadRowValues(argc, argv, false, &same);
  Data->EnsureOpen();
  // An update the row source may defer, on the same terms as a delete;
  // the values of the row before, which it took, it may take again as they
  // stand (an UPDATE that sets every row to the same values).
  if (!api.sqlite3_get_autocommit(api.DatabaseHandle) || !Data->DeferUpdate(values, deferred && same)) {
    Data->FlushWrites();
    Data->UpdateRecord(values);
  } else {
    Data->EverDeferred = true;
    FValuesDeferred = true;
  }
  Data->Reset(values);
  ReleaseRowValues();
}

TVirtualValues& TSQLiteVirtualTable::ReadRowValues(int argc, sqlite3_value** argv, bool inserting, bool* same) {
  TSQLite3API& api = API();
  TVirtualValues& values = FRowValues;
  // Whether every value stays as the last row left it.
  bool kept = values.size() == static_cast<size_t>(argc - 2);
  values.resize(static_cast<size_t>(argc - 2));
  const std::vector<bool>* given = inserting ? RunningInsertColumns() : nullptr;
  const TVirtualState state = inserting ? vsNew : vsChanged;
  for (size_t i = 0; i < values.size(); ++i) {
    TVirtualValue& v = values[i];
    sqlite3_value* source = argv[i + 2];
    // The statement leaves the column as it is (an UPDATE), or does not
    // name it (an INSERT: its default).
    if ((!inserting && api.sqlite3_value_nochange(source)) || (given && i < given->size() && !(*given)[i])) {
      // (A value left so was cleared when it was: only this loop sets
      // vsNone, and the row's writers read no value of that state.)
      if (v.State == vsNone) continue;
      v.Clear();
      v.State = vsNone;
      kept = false;
      continue;
    }
    // (A value read as it stood is not set again.)
    if (ReadChangedValue(v, source, Data->ReadsTypedValues) || v.State != state) kept = false;
    v.State = state;
  }
  if (same) *same = kept;
  return values;
}

void TSQLiteVirtualTable::ReleaseRowValues() {
  // Blobs go with their row; the rest keeps its storage for the next.
  for (TVirtualValue& v : FRowValues)
    if (v.ValueType == vrBlob) v.Clear();
}

const std::vector<bool>* TSQLiteVirtualTable::RunningInsertColumns() {
  TSQLite3API& api = API();
  // One statement that writes runs at a time: SQLite steps a write to its
  // end in one call (RETURNING, which would pause it, is refused), so the
  // busy statement that is not read-only is the one inserting.
  for (sqlite3_stmt* stmt = api.sqlite3_next_stmt(api.DatabaseHandle, nullptr); stmt;
       stmt = api.sqlite3_next_stmt(api.DatabaseHandle, stmt)) {
    if (!api.sqlite3_stmt_busy(stmt) || api.sqlite3_stmt_readonly(stmt)) continue;
    const char* sql = api.sqlite3_sql(stmt);
    if (!sql) continue;
    const TVirtualFieldDescs& fields = Data->GetFields();
    if (FInsertText != sql || FInsertColumns.size() != fields.size()) {
      // Names as the row source holds them (the process code page). The
      // statement is read once, not row by row.
      const TLiteStatementShape shape = ReadLiteStatementShape(GetConnection()->DecodeText(sql));
      FInsertText = sql;
      FInsertsHere = shape.IsInsert() && AsciiSameText(shape.InsertTable, TableName);
      FInsertColumns.resize(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) FInsertColumns[i] = shape.InsertNames(fields[i].Name);
    }
    if (FInsertsHere) return &FInsertColumns;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTables

void TSQLiteVirtualTables::Remove(TSQLiteVirtualTable* table) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == table) {
      FItems.erase(it);
      return;
    }
}

void TSQLiteVirtualTables::Clear() {
  // Last registered first, as the tables were dropped.
  while (!FItems.empty()) FItems.pop_back();
}

TSQLiteVirtualTable* TSQLiteVirtualTables::Find(const std::string& schemaName, const std::string& tableName) const {
  for (const auto& table : FItems)
    if (AsciiSameText(table->GetTableName(), tableName) &&
        (schemaName.empty() || AsciiSameText(table->GetSchemaName(), schemaName)))
      return table.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// TSQLiteModule

TSQLiteModule::TSQLiteModule(TCRVirtualConnection* connection, std::string name)
    : Connection(connection), Name(std::move(name)) {}

TSQLiteModule::~TSQLiteModule() { Tables.Clear(); }

void TSQLiteModule::RegisterModule() {
  FModule = sqlite3_module{};
  // Version 2: SQLite's savepoints reach the tables (xSavepoint, xRelease,
  // xRollbackTo), so that ROLLBACK TO and a failing statement inside a
  // transaction undo what they wrote. xShadowName (version 3) is not needed.
  FModule.iVersion = 2;
  FModule.xCreate = xCreate;
  FModule.xConnect = xConnect;
  FModule.xBestIndex = xBestIndex;
  FModule.xDisconnect = xDisconnect;
  FModule.xDestroy = xDestroy;
  FModule.xOpen = xOpen;
  FModule.xClose = xClose;
  FModule.xFilter = xFilter;
  FModule.xNext = xNext;
  FModule.xEof = xEof;
  FModule.xColumn = xColumn;
  FModule.xRowid = xRowid;
  FModule.xUpdate = xUpdate;
  FModule.xBegin = xBegin;
  FModule.xSync = xSync;
  FModule.xCommit = xCommit;
  FModule.xRollback = xRollback;
  FModule.xFindFunction = xFindFunction;
  FModule.xRename = xRename;
  FModule.xSavepoint = xSavepoint;
  FModule.xRelease = xRelease;
  FModule.xRollbackTo = xRollbackTo;
  TSQLite3API& api = Connection->API();
  std::string name = Connection->EncodeString(Name);
  Connection->Check(api.sqlite3_create_module(api.DatabaseHandle, name.c_str(), &FModule, this));
}

int TSQLiteModule::CreateVirtualTable(bool /*create*/, int argc, const char* const* argv, sqlite3_vtab** vtab,
                                      char** message) {
  *vtab = nullptr;
  *message = nullptr;
  int result = SQLITE_ERROR;
  TSQLite3API& api = Connection->API();
  LiteCallback(
      Connection->CallbackErrors(),
      [&] {
        if (argc < 3) return;
        std::string schema = Connection->DecodeText(argv[1] ? argv[1] : "");
        std::string table = Connection->DecodeText(argv[2] ? argv[2] : "");
        if (AsciiLowerCase(schema) == "main") schema.clear();
        if (!schema.empty()) schema = Connection->NormalizeTableName(schema);
        TSQLiteVirtualTable* found = Tables.Find(schema, Connection->NormalizeTableName(table));
        if (!found) return;
        found->PrepareFields();
        *vtab = found->Handle();
        result = SQLITE_OK;
      },
      [&](const std::exception_ptr& error, const std::string& text) {
        result = SQLITE_ERROR;
        try {
          std::rethrow_exception(error);
        } catch (const ESQLiteError& e) {
          result = e.ErrorCode != 0 ? e.ErrorCode : SQLITE_ERROR;
          return;
        } catch (...) {
        }
        std::string encoded = Connection->EncodeString(text);
        char* copy = static_cast<char*>(api.sqlite3_malloc(static_cast<int>(encoded.size() + 1)));
        if (copy) {
          std::memcpy(copy, encoded.c_str(), encoded.size() + 1);
          *message = copy;
        }
      });
  return result;
}
