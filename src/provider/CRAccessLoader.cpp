/*
 * Loads rows into a table by collecting one row of column values in the parameters of an INSERT
 * and executing it per row. PrepareLoad comes first, then PutColumnData for each value,
 * FlushRowsIfFull for the last row, and Finish. Callers count rows from 1, while FCurrentRow
 * counts from 0 and is -1 before the first; FFlushedRows is the number of rows already written, so
 * a row is pending while FCurrentRow >= FFlushedRows. Shared objects put as values are held by
 * reference until their row is written, replaced or dropped.
 */
#include "provider/CRAccessLoader.h"

#include "memdata/MemBlob.h"
#include "memdata/MemData.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessValue.h"

// ---------------------------------------------------------------------------
// TCRLoaderColumns

TCRLoaderColumn* TCRLoaderColumns::GetItem(int32_t index) const {
  return static_cast<TCRLoaderColumn*>(Items(index));
}

void TCRLoaderColumns::SetItem(int32_t index, std::unique_ptr<TCRLoaderColumn> column) {
  Put(index, column.get());
  // Ownership is given up only after Put has returned; if Put throws, the column is still freed
  // here.
  column.release();
}

// Compares in upper case as wide text, so case does not matter beyond ASCII either. The first
// match wins, and -1 means there is none.
int32_t TCRLoaderColumns::FindIndexByName(const std::string& name) const {
  const std::u16string key = WideUpperCase(AnsiToWide(name));
  for (int32_t i = 0; i < Count(); ++i)
    if (WideUpperCase(AnsiToWide(GetItem(i)->Name)) == key) return i;
  return -1;
}

TCRLoaderColumn* TCRLoaderColumns::FindByName(const std::string& name) const {
  const int32_t index = FindIndexByName(name);
  return index >= 0 ? GetItem(index) : nullptr;
}

TCRLoaderColumn* TCRLoaderColumns::ColumnByName(const std::string& name) const {
  TCRLoaderColumn* column = FindByName(name);
  if (!column) throw Exception("Invalid column name");
  return column;
}

// ---------------------------------------------------------------------------
// TCRLoader

namespace {

bool IsNumberType(uint16_t dataType) {
  // The range test depends on the order of the type constants: a type inserted between dtInt8 and
  // dtFloat would count as a number.
  return (dataType >= dtInt8 && dataType <= dtFloat) || dataType == dtCurrency || dataType == dtBCD ||
         dataType == dtFMTBCD;
}

// Opens "SELECT * FROM <table> WHERE 1=0" on the loader's connection and
// shows each field to visit; the record set is freed on every path.
template <class F>
void VisitTableFields(TCRConnection* connection, TCRTransaction* transaction, const std::string& table,
                      F&& visit) {
  if (!connection) throw Exception("Connection is not defined");
  std::unique_ptr<TCRRecordSet> recordSet = connection->GetRecordSetClass().Create();
  recordSet->SetConnection(connection);
  recordSet->SetTransaction(transaction);
  recordSet->SetOption(optFetchAll, Variant(true));
  // The condition is never true, so the server describes the columns without sending rows.
  recordSet->SetSQL("SELECT * FROM " + table + " WHERE 1=0");
  recordSet->Open();
  try {
    for (int i = 0; i < recordSet->Fields().Count(); ++i) visit(*recordSet->Fields()[i]);
  } catch (...) {
    // An error from Close is swallowed here so that the visitor's own exception is the one that
    // reaches the caller.
    try {
      recordSet->Close();
    } catch (...) {
    }
    throw;
  }
  recordSet->Close();
}

}  // namespace

void TCRLoader::FillColumnFromField(TCRLoaderColumn& column, const TFieldDesc& field) {
  column.FieldNo = field.ActualFieldNo;
  column.Name = field.Name;
  column.SetDataType(field.DataType());
  column.SubDataType = field.SubDataType();
  if (IsNumberType(field.DataType())) {
    // For numbers the descriptor's Length is the precision, so it goes to Precision, and Size and
    // DataSize keep their previous values.
    column.Precision = field.Length;
    column.Scale = field.Scale;
  } else {
    column.Size = field.Length;
    column.DataSize = field.Size;
  }
}

bool TCRLoader::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optQuoteNames: FQuoteNames = OptToBool(value); return true;
    case optNullParamsAfterFlush: FNullParamsAfterFlush = OptToBool(value); return true;
    default: ACCESS_UNKNOWN_OPTION(option);
  }
}

bool TCRLoader::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optQuoteNames: value = OptFromBool(FQuoteNames); return true;
    case optNullParamsAfterFlush: value = OptFromBool(FNullParamsAfterFlush); return true;
    default: ACCESS_UNKNOWN_OPTION(option);
  }
}

// Reset must come before Prepare: in the simple loader it clears the parameters that Prepare then
// creates from the current columns.
void TCRLoader::PrepareLoad() {
  FHoldsSharedObjects = false;
  CheckTableName();
  Reset();
  Prepare();
}

void TCRLoader::Reset() {
  FCurrentRow = -1;
  FFlushedRows = 0;
}

void TCRLoader::CheckTableName() const {
  if (TrimText(TableName).empty()) throw Exception("TableName must be defined");
}

std::string TCRLoader::TableNameForSQL() const {
  TSQLInfo* info = FConnection ? FConnection->GetSQLInfo() : nullptr;
  const std::string name(TrimText(TableName));
  // Without a connection there is no dialect to quote by, so the trimmed name is used as it
  // stands.
  return info ? info->NormalizeNameDefault(name) : name;
}

void TCRLoader::CreateColumnsFromTable() {
  CheckTableName();
  // The old columns go before the table is opened, so a failed query leaves the list empty.
  FColumns.Clear();
  VisitTableFields(FConnection, FTransaction, TableNameForSQL(), [&](const TFieldDesc& field) {
    if (SkipReadOnlyFields && field.ReadOnly) return;
    std::unique_ptr<TCRLoaderColumn> column = CreateColumn();
    FillColumnFromField(*column, field);
    FColumns.Add(std::move(column));
  });
}

void TCRLoader::CheckColumnsFromTable() {
  CheckTableName();
  VisitTableFields(FConnection, FTransaction, TableNameForSQL(), [&](const TFieldDesc& field) {
    for (int32_t i = 0; i < FColumns.Count(); ++i) {
      TCRLoaderColumn* column = FColumns.GetItem(i);
      // Fills in only columns without a field number. A name the table does not have is left at
      // its negative number and raises no error here.
      if (column->FieldNo < 0 && AsciiSameText(column->Name, field.Name)) column->FieldNo = field.ActualFieldNo;
    }
  });
}

void TCRLoader::CancelRow() {
  // Steps back only over a row not yet written. With FFlushedRows at 4, FCurrentRow goes from 4 to
  // 3; once five rows are flushed, the call does nothing.
  if (FCurrentRow >= FFlushedRows) --FCurrentRow;
}

void TCRLoader::CheckPut(int32_t column, int32_t row) {
  if (column < 0 || column >= FColumns.Count()) throw Exception("Invalid column number");
  // Accepts the current row or the next one. At the start FCurrentRow is -1 and only row 1 passes;
  // while row 1 is being filled FCurrentRow is 0 and rows 1 and 2 pass.
  if (row < FCurrentRow + 1 || row < 1 || row > FCurrentRow + 2) throw Exception("Invalid row number");
  if (!IsPutAllowed(column, row, FCurrentRow + 1))
    throw Exception("The PutColumnData method must be called from the OnPutData event only");
}

void TCRLoader::PutColumnData(int32_t column, int32_t row, const Variant& value) {
  CheckPut(column, row);
  FCurrentRow = row - 1;
  PutColumnDataInternal(column, row, value);
}

// ---------------------------------------------------------------------------
// TCRSimpleLoader

TCRSimpleLoader::TCRSimpleLoader() = default;

// Runs while FCommand still exists, so parameters can be detached from held objects before the
// references are given back.
TCRSimpleLoader::~TCRSimpleLoader() { ReleaseAllHeld(); }

void TCRSimpleLoader::AfterConstruction() {
  TCRLoader::AfterConstruction();
  FCommand = CreateCommand();
  // The statement text is used as built: no parameter scan.
  FCommand->SetOption(optDisableParamScan, Variant(true));
}

std::string TCRSimpleLoader::GetInsertSQL() const { return FCommand ? FCommand->GetSQL() : std::string(); }

// Builds the statement from the column list. Columns ID and NAME of table T give INSERT INTO
// T(ID,NAME) VALUES (?,?) when no name needs quoting. Columns changed afterwards take effect at
// the next prepare.
void TCRSimpleLoader::Prepare() {
  FCommand->Unprepare();
  FCommand->SetConnection(FConnection);
  TSQLInfo* info = FCommand->GetSQLInfo();
  std::string sql;
  sql.reserve(1024);
  sql += "INSERT INTO ";
  sql += info->NormalizeNameDefault(std::string(TrimText(TableName)));
  sql += "(";
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) sql += ",";
    sql += info->NormalizeNameDefault(FColumns.GetItem(i)->Name, FQuoteNames);
  }
  sql += ") VALUES (";
  TParamDescs& params = FCommand->Params();
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    sql += i == 0 ? "?" : ",?";
    // Adds a parameter only where one is missing; existing ones keep their type and size, which is
    // why PrepareLoad clears them first.
    if (i >= params.Count()) {
      const TCRLoaderColumn* column = FColumns.GetItem(i);
      TParamDesc* param = FCommand->AddParam();
      param->SetDataType(column->DataType);
      param->SetSize(column->Size);
      param->SetParamDirection(pdInput);
    }
  }
  sql += ")";
  // Overwrites the slots without releasing them, so held objects must be gone by now; the Reset in
  // PrepareLoad sees to that.
  FHeld.assign(static_cast<size_t>(FColumns.Count()), nullptr);
  FCommand->SetSQL(sql);
  FCommand->Prepare();
}

bool TCRSimpleLoader::IsPutAllowed(int32_t column, int32_t, int32_t) {
  // Prepared, and the column has its parameter (columns added after the
  // prepare have none).
  return !FCommand->GetSQL().empty() && column < FCommand->Params().Count();
}

void TCRSimpleLoader::PutColumnData(int32_t column, int32_t row, const Variant& value) {
  // Every check first: a refused call writes nothing. A new row writes
  // the one collected so far, unless FlushRowsIfFull wrote it already.
  CheckPut(column, row);
  // Moving from row 1 to row 2, FCurrentRow is 0 and 2 > 1, so row 1 is executed. If it was
  // flushed already, FFlushedRows is 1 and it is not written twice.
  if (FCurrentRow != -1 && row > FCurrentRow + 1 && FCurrentRow >= FFlushedRows) FlushRows();
  FCurrentRow = row - 1;
  PutColumnDataInternal(column, row, value);
}

void TCRSimpleLoader::PutColumnDataInternal(int32_t column, int32_t, const Variant& value) {
  TParamDesc* param = FCommand->Params()[column];
  const auto slot = static_cast<size_t>(column);
  if (FHeld.size() < static_cast<size_t>(FColumns.Count())) FHeld.resize(static_cast<size_t>(FColumns.Count()));
  TSharedObject* object = value.VarType() == varProviderSharedObject ? ProviderSharedObjectFromVariant(value) : nullptr;
  // The new reference is taken before the old one is released: when the same object is put again,
  // its count cannot fall to zero in between.
  if (object) object->AddRef();
  // A value put again in the same row gives back the blob it replaces.
  if (FHeld[slot]) ReleaseHeld(slot);
  param->SetValue(value);
  if (object) {
    FHeld[slot] = object;
    FHoldsSharedObjects = true;
  }
}

void TCRSimpleLoader::ReleaseHeld(size_t column) {
  TSharedObject* object = FHeld[column];
  if (!object) return;
  // The slot is emptied and the parameter set to null before Release, which may free the object,
  // so neither is left pointing at it.
  FHeld[column] = nullptr;
  if (FCommand && static_cast<int32_t>(column) < FCommand->Params().Count()) {
    TParamDesc* param = FCommand->Params()[static_cast<int32_t>(column)];
    if (param->GetObject() == object) param->SetValue(Variant::Null());
  }
  object->Release();
}

void TCRSimpleLoader::ReleaseAllHeld() {
  for (size_t i = 0; i < FHeld.size(); ++i) ReleaseHeld(i);
}

void TCRSimpleLoader::ResetParams() {
  if (FHoldsSharedObjects) {
    ReleaseAllHeld();
    FHoldsSharedObjects = false;
  }
  // With this option off, a column not put in the next row sends its previous value again, except
  // for held objects, which were set to null above.
  if (FNullParamsAfterFlush) {
    TParamDescs& params = FCommand->Params();
    for (int32_t i = 0; i < params.Count(); ++i) params[i]->SetNull(true);
  }
}

void TCRSimpleLoader::FlushRows() {
  // If Execute raises, FFlushedRows is unchanged and the row still counts as pending, with its
  // values in place.
  FCommand->Execute();
  FFlushedRows = FCurrentRow + 1;
  ResetParams();
}

void TCRSimpleLoader::FlushRowsIfFull() {
  // One row is a full batch here, so any pending row is written; before the first put, -1 >= 0
  // fails and nothing is executed.
  if (FCurrentRow >= FFlushedRows) FlushRows();
}

void TCRSimpleLoader::Reset() {
  TCRLoader::Reset();
  // Held objects are released while the parameters still exist, since ReleaseHeld looks them up;
  // clearing comes last.
  ReleaseAllHeld();
  FHoldsSharedObjects = false;
  FCommand->ClearParams();
}

// Executes nothing: a row still pending is dropped by the Reset, so call FlushRowsIfFull first.
void TCRSimpleLoader::Finish() {
  FCommand->Unprepare();
  // No statement text: values put after Finish are refused until the
  // next PrepareLoad.
  FCommand->SetSQL(std::string());
  Reset();
}
