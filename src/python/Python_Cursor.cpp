// The `cursor` type: state, execution, fetching, description and row count.
#include "python/Python_Cursor.h"

#include <algorithm>

#include "memdata/MemLayout.h"
#include "platform/Bcd.h"
#include "platform/Strings.h"
#include "provider/CRAccessFieldDesc.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/DASQLGenerator.h"
#include "python/Python_Connection.h"
#include "python/Python_Consts.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_Description.h"
#include "python/Python_Module.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "typemap/CRDataTypeMap.h"

namespace {

[[noreturn]] void RaiseCursorClosed() { RaiseInterfaceError("the cursor already closed"); }

TCRMapRules& RecordSetRules(TCRRecordSet* recordSet) {
  auto* rules = recordSet ? dynamic_cast<TCRMapRules*>(recordSet->GetOwnMapRules()) : nullptr;
  if (!rules) throw Exception("the cursor has no type-cast rules");
  return *rules;
}

// Data types whose description has a display size.
bool HasDisplaySize(uint16_t dataType) {
  return (dataType >= dtString && dataType <= dtWideStringAlt) || dataType == dtBytes || dataType == dtExtBytes ||
         dataType == dtGuid;
}

// The row id of a table, which SQLite reports as its primary key under one
// of its three names (a column of the file is never a key to SQLite).
bool IsRowIdField(const TCRFieldDesc* field) {
  if (!field || !field->TableInfo || !field->IsKey) return false;
  const std::string& name = field->ActualName;
  return AsciiSameText(name, "rowid") || AsciiSameText(name, "oid") || AsciiSameText(name, "_rowid_");
}

// The cursor's side of the SQL generator: the statement's texts come from
// the main record set's command, to which the generator is bound. The
// cursor writes no rows through the generator, so it has no record buffers.
class TPythonSQLGeneratorService : public TSQLGeneratorService {
  ACCESS_CLASS(TPythonSQLGeneratorService, TSQLGeneratorService)
public:
  void* GetOldRecBuf() override { return nullptr; }
  void* GetNewRecBuf() override { return nullptr; }
  // The statement as it was set, and as it was rewritten for the engine.
  std::string GetOldSQL() override {
    TCRCommand* command = Generator ? Generator->GetCommand() : nullptr;
    return command ? command->GetInputSQL() : std::string();
  }
  std::string GetFinalSQL() override {
    TCRCommand* command = Generator ? Generator->GetCommand() : nullptr;
    return command ? command->GetSQL() : std::string();
  }
};

}  // namespace

// --- Creation and state ---------------------------------------------------------

TPythonCursor::TPythonCursor(TPythonConnection& connection, std::string name)
    : FConnection(&connection), FName(std::move(name)), FScratch(1024) {
  FRecordSet = NewRecordSet();
}

TCRRecordSetPtr TPythonCursor::NewRecordSet() {
  TCRConnection* data = FConnection->DataConnection();
  TCRRecordSetPtr recordSet(data->GetRecordSetClass().Create().release());
  recordSet->SetConnection(data);
  recordSet->SetTrimFixedChar(true);
  recordSet->SetOption(optInlineValues, Variant(false));
  recordSet->SetOption(optKeepLongStrings, Variant(true));
  recordSet->SetOption(optFetchAll, Variant(true));
  // An expression column (COUNT(*), 1 + 1) has no declared type: it is
  // described by the type of its first value that is not Null.
  recordSet->SetOption(optDetectTypesFromData, Variant(true));
  // Such a column gives each value as SQLite computed it: a CASE may give
  // an integer in one row and a float or text in the next.
  recordSet->SetOption(optValuesAsComputed, Variant(true));
  // An SQL COMMIT, END or ROLLBACK ends the connection's transaction too,
  // and each statement of a text of several that may write begins one as
  // it would alone.
  if (auto* command = dynamic_cast<TSQLiteCommand*>(recordSet->GetCommand())) {
    TPythonConnection* connection = FConnection;
    command->EndUserTransaction = [connection](bool commit) { return connection->EndTransactionBySQL(commit); };
    command->BeginUserWrite = [connection]() { return connection->BeginStatement(); };
  }
  return recordSet;
}

TPythonCursor::~TPythonCursor() {
  try {
    Close();
  } catch (...) {
  }
}

const char* TPythonCursor::StateName() const {
  static const char* const names[] = {"NEW",     "PREPARED", "PARAMETERS SET", "EXECUTED",
                                      "FETCHING", "FETCHED",  "CLOSING",        "CLOSED"};
  return FState <= psClosed ? names[FState] : "UNKNOWN";
}

void TPythonCursor::CheckState(TPythonCursorGroup group) {
  if (FState >= psClosing || !FConnection) RaiseCursorClosed();
  FConnection->CheckProcess();
  switch (group) {
    case cgExecute:
      if (!FName.empty() && FState >= psExecuted)
        RaiseProgrammingError("named cursor can not be executed more than once");
      break;
    case cgFetch:
      if (FState < psExecuted) RaiseProgrammingError("cannot fetch from a cursor which is not executed yet");
      if (!FReturnsRows) RaiseProgrammingError("the cursor does not return rows");
      break;
    case cgOther: break;
  }
}

TPythonCursor::TOperation::TOperation(TPythonCursor& cursor) : FCursor(cursor), FConnection(cursor.FConnection) {
  ++FCursor.FOperations;
  if (FConnection) FConnection->BeginOperation();
}

TPythonCursor::TOperation::~TOperation() {
  // The cursor's objects go first: they use the connection's.
  if (--FCursor.FOperations == 0 && FCursor.FReleasePending) {
    try {
      FCursor.ReleaseResources();
    } catch (...) {
      // the cursor was closed already; the operation reports its own result
    }
  }
  if (FConnection) FConnection->EndOperation();
}

void TPythonCursor::CheckOpen() const {
  if (FState < psClosing && FConnection) {
    FConnection->CheckProcess();
    return;
  }
  if (FClosedByConnection) RaiseInterfaceError("connection is closed");
  RaiseCursorClosed();
}

void TPythonCursor::CloseWithConnection() {
  if (FState < psClosing) FClosedByConnection = true;
  Close();
}

void TPythonCursor::Close() {
  if (FState >= psClosing) return;
  // Its statement serves the next cursor that runs the same text.
  if (FOperations == 0 && !FClosedByConnection) LetGoOfStatement();
  FState = psClosing;
  if (FConnection) FConnection->UpdateCursorList(this, olRemove);
  FConnection = nullptr;
  if (FOperations > 0) {
    // An operation still uses the record set (see TOperation).
    FState = psClosed;
    FReleasePending = true;
    return;
  }
  ReleaseResources();
}

std::exception_ptr TPythonCursor::FreeRecordSet() {
  std::exception_ptr failure;
  FreeRecordBuffer();
  if (FRecordSet) {
    try {
      FRecordSet->Close();
      FRecordSet->Unprepare();
    } catch (...) {
      failure = std::current_exception();
    }
    FRecordSet.reset();
  }
  if (FGenerator) FGenerator->SetRecordSet(nullptr);
  return failure;
}

int TPythonCursor::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(FInputSizes.Get());
  Py_VISIT(FDescription.Get());
  return 0;
}

void TPythonCursor::ReleaseResources() {
  FReleasePending = false;
  std::exception_ptr failure = FreeRecordSet();
  FGenerator.reset();
  FCountRecordSet.reset();
  FDescription.Reset();
  FInputSizes.Reset();
  FVisible.clear();
  FKeys.clear();
  FState = psClosed;
  if (failure) std::rethrow_exception(failure);
}

// --- Type casts ----------------------------------------------------------------

void TPythonCursor::AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) {
  CheckState(cgOther);
  RecordSetRules(FRecordSet.get()).AddRule("", dbType, -1, -1, -1, -1, dataType, length, -1, true, "");
  FStale = true;
  FOwnTypeCasts = true;
}

void TPythonCursor::AddTypeCast(const std::string& columnName, uint16_t dataType, int32_t length) {
  CheckState(cgOther);
  RecordSetRules(FRecordSet.get()).AddRule(columnName, 0, -1, -1, -1, -1, dataType, length, -1, true, "");
  FStale = true;
  FOwnTypeCasts = true;
}

void TPythonCursor::ClearTypeCast() {
  CheckState(cgOther);
  RecordSetRules(FRecordSet.get()).Clear();
  FStale = true;
  FOwnTypeCasts = false;
}

// --- Execution -------------------------------------------------------------------

bool TPythonCursor::MayWrite(const std::string& text) {
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(text);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  std::string word;
  bool replace = false;
  for (int code; (code = parser->GetNext(word)) != lkEnd;) {
    if (code == lxINSERT || code == lxUPDATE || code == lxDELETE) return true;
    if (replace && code == lxINTO) return true;
    replace = code == lkIdentifier && AsciiSameText(word, "REPLACE");
  }
  return false;
}

bool TPythonCursor::StatementGivesRows(const TLiteStatementText& statement) {
  const std::string& word = statement.FirstWord;
  if (word == "WITH") return !MayWrite(statement.Text);
  if (word == "PRAGMA") return !ReadLiteStatementShape(statement.Text).PragmaSetsValue;
  return word == "SELECT" || word == "VALUES" || word == "EXPLAIN";
}

std::optional<bool> TPythonCursor::LastStatementGivesRows(const std::vector<TLiteStatementText>& statements) {
  auto last = std::find_if(statements.rbegin(), statements.rend(),
                           [](const TLiteStatementText& s) { return !s.FirstWord.empty(); });
  if (statements.size() < 2 || last == statements.rend()) return std::nullopt;
  return StatementGivesRows(*last);
}

bool TPythonCursor::FirstStatementMayWrite(const std::string& text,
                                           const std::vector<TLiteStatementText>& statements) {
  return ChangesLiteRows(statements.size() < 2 ? text : statements.front().Text);
}

bool TPythonCursor::ReturnsRows(const std::vector<TLiteStatementText>& statements) {
  TCRCommand* command = FRecordSet->GetCommand();
  if (command->GetSQLType() == qtUnparsed) command->ParseSQLType();
  // A text of several statements gives the rows of its last one, whatever
  // its first (a text whose last one gives none runs as a statement:
  // opening it as a query would run it a second time to describe rows it
  // does not have).
  if (const std::optional<bool> rows = LastStatementGivesRows(statements)) return *rows;
  if (FRecordSet->IsCursorCommand()) return true;
  TParsedSQLType type = command->GetSQLType();
  if (type != qtSelect && type != qtCursor && type != qtSelectProc) return false;
  // WITH may open an INSERT, UPDATE or DELETE: once prepared, a statement
  // without result columns returns no rows.
  auto* lite = dynamic_cast<TSQLiteCommand*>(command);
  if (lite && lite->Statement() && lite->SQLiteConnection() &&
      lite->SQLiteConnection()->API().sqlite3_column_count(lite->Statement()) == 0)
    return false;
  return true;
}

void TPythonCursor::FreeRecordBuffer() {
  if (FRecBuf) {
    TData::FreeRecBuf(FRecBuf);
    FRecBuf = nullptr;
  }
}

void TPythonCursor::ResetStatement(const std::string& text) {
  FreeRecordBuffer();
  FRecordSet->Close();
  FRecordSet->Unprepare();
  FDescription.Reset();
  FVisible.clear();
  FKeys.clear();
  FSQL = text;
  FRecordSet->SetSQL(text);
}

bool TPythonCursor::OpensAgain() {
  // A query is opened again on its prepared statement and its described
  // fields, which the description tuple points at.
  auto* lite = dynamic_cast<TSQLiteRecordSet*>(FRecordSet.get());
  return lite && FRecordSet->Prepared() && lite->Command()->GetPrepared() && !lite->Command()->IsMultiStatement() &&
         !lite->FieldLayoutFromData() && (!FReturnsRows || FDescription);
}

bool TPythonCursor::KeepsStatement(const std::string& text) {
  if (FState == psNew || FStale || text != FSQL || FGeneration != FConnection->StatementGeneration()) return false;
  return !FReturnsRows || OpensAgain();
}

void TPythonCursor::LetGoOfStatement() noexcept {
  if (FState == psNew || FStale || FOwnTypeCasts || FSQL.empty() || !FConnection || !FRecordSet) return;
  try {
    if (FGeneration != FConnection->StatementGeneration() || !OpensAgain()) return;
    FreeRecordBuffer();
    FRecordSet->Close();
    TPythonPreparedStatement statement;
    statement.Text = FSQL;
    statement.Generation = FGeneration;
    statement.RecordSet = std::move(FRecordSet);
    if (FGenerator) FGenerator->SetRecordSet(nullptr);
    statement.Description = std::move(FDescription);
    statement.Visible = std::move(FVisible);
    statement.Keys = std::move(FKeys);
    statement.ReturnsRows = FReturnsRows;
    statement.MayWrite = FMayWrite;
    if (FFetchRecordSet == statement.RecordSet.get()) {
      statement.FetchRows = FFetchRows;
      statement.LastRows = FLastRows;
    }
    FFetchRecordSet = nullptr;
    FSQL.clear();
    FVisible.clear();
    FKeys.clear();
    FConnection->KeepStatement(std::move(statement));
  } catch (...) {
    // the statement is prepared again when its text comes back
  }
}

bool TPythonCursor::TakeStatement(const std::string& text) {
  TPythonPreparedStatement statement;
  if (FOwnTypeCasts || !FConnection->TakeStatement(text, statement)) return false;
  // The cursor's own record set, prepared for another text, goes (freed
  // even when closing it fails).
  FreeRecordSet();
  FRecordSet = std::move(statement.RecordSet);
  FDescription = std::move(statement.Description);
  FVisible = std::move(statement.Visible);
  FKeys = std::move(statement.Keys);
  FReturnsRows = statement.ReturnsRows;
  FMayWrite = statement.MayWrite;
  FFetchRecordSet = FRecordSet.get();
  FFetchRows = statement.FetchRows;
  FLastRows = statement.LastRows;
  FSQL = text;
  FGeneration = statement.Generation;
  FStale = false;
  return true;
}

bool TPythonCursor::PrepareStatement(const std::string& text) {
  bool started = false;
  bool prepared = KeepsStatement(text);
  if (!prepared) {
    // Another text: this one's statement goes to the connection, and one
    // that another cursor left there for this text comes from it.
    LetGoOfStatement();
    prepared = TakeStatement(text);
  }
  if (prepared) {
    // Prepared already: after a commit or rollback the text needs a
    // transaction of its own as much as its first execution did.
    if (FMayWrite) started = FConnection->BeginStatement();
  } else {
    if (!FRecordSet) FRecordSet = NewRecordSet();
    ResetStatement(text);
    FGeneration = FConnection->StatementGeneration();
    FStale = false;
    const std::vector<TLiteStatementText> statements = SplitLiteStatements(text);
    FReturnsRows = ReturnsRows(statements);
    FMayWrite = FirstStatementMayWrite(text, statements);
    if (FMayWrite) started = FConnection->BeginStatement();
    try {
      FRecordSet->Prepare();
      FReturnsRows = ReturnsRows(statements);
    } catch (...) {
      // The text is set again at the next execution.
      FSQL.clear();
      if (started) FConnection->AbortStatement();
      throw;
    }
  }
  FState = psPrepared;
  return started;
}

void TPythonCursor::ExecuteOperation(const std::string& text, PyObject* parameters, bool many) {
  // executemany runs one statement per row, as sqlite3's does: a text of
  // several is refused before anything runs (its statements would each
  // commit on their own, so a failing row could keep half a batch).
  if (many && text.find(';') != std::string::npos && SplitLiteStatements(text).size() > 1)
    RaiseProgrammingError("You can only execute one statement at a time.");
  bool started = PrepareStatement(text);
  try {
    TPythonParamBinding binding;
    if (parameters) BindParameters(binding, parameters, many);
    else if (const int32_t expected = FRecordSet->GetCommand()->Params().Count(); expected > 0)
      RaiseParameterCount(expected, 0);
    // The rows and values are read (Python code may have run): the
    // statement runs only on a cursor still open.
    CheckOpen();
    // An executemany with no rows executes nothing.
    if (!(many && binding.RowCount == 0)) ExecuteStatement(binding);
    else FRowCount = 0;
  } catch (...) {
    // The text is prepared afresh at its next execution.
    FStale = true;
    throw;
  }
  if (started && FConnection) FConnection->EndStatement();
}

void TPythonCursor::ExecuteStatement(TPythonParamBinding& binding) {
  FColumnCount = 0;
  FRowCount = -1;
  FRowCountKnown = false;
  FRowNumber = 0;
  FAtEnd = false;
  FreeRecordBuffer();
  TCRCommand* command = FRecordSet->GetCommand();
  int32_t rows = std::max(binding.RowCount, 1);
  if (FReturnsRows) {
    // A query's rows are those of its last parameter row; the earlier rows
    // of an executemany would give result sets that nobody can fetch.
    if (FRecordSet->Active()) FRecordSet->Close();
    BindParamsToCommand(binding, rows - 1, false);
    SizeFetchBlock();
    FRecordSet->Open();
    FLastRows = FRecordSet->GetRecordCount();
    FRecBuf = FRecordSet->AllocRecBuf();
    FRecordSet->SetToBegin();
    if (!FDescription) BuildDescription();
    else DescribeAgain();
    FColumnCount = static_cast<int32_t>(FVisible.size());
  } else {
    int64_t affected = 0;
    Variant value;
    // A text that ended on a query the last time holds that query's rows,
    // which nobody fetches: the text runs again from its first statement.
    if (command->GetCursorState() > csPrepared) command->SetCursorState(csPrepared);
    // The statement takes the plain values straight from the rows, which
    // outlive every step it makes here (a query's rows are fetched later:
    // its values go through the parameters).
    struct SourceScope {
      TCRCommand* Command;
      ~SourceScope() { Command->ParamValueSource = nullptr; }
    } scope{command};
    command->ParamValueSource = &binding;
    auto eachRow = [&] {
      for (int32_t r = 0; r < rows; ++r) {
        BindParamsToCommand(binding, r, true);
        FRecordSet->ExecuteCommand(1, 0);
        if (command->GetOption(optRowsAffected, value)) affected += value.AsInt64();
      }
    };
    if (rows >= 2 && command->IsQuery()) {
      if (binding.BindsAsOneBatch()) {
        // The parameters' arrays of values, one item per row, go with the
        // batch: left to the kept statement they would hold its memory and
        // be freed by whatever this cursor runs next (a million rows' items
        // take tens of milliseconds to free).
        struct ArrayScope {
          TParamDescs& Params;
          ~ArrayScope() {
            try {
              for (int32_t i = 0; i < Params.Count(); ++i)
                if (Params[i]->GetArraySize() > 1) Params[i]->SetArraySize(1);
            } catch (...) {
              // the arrays go with the statement instead
            }
          }
        } arrays{command->Params()};
        BindParamsToCommand(binding, -1, true);
        FRecordSet->ExecuteCommand(rows, 0);
        if (command->GetOption(optRowsAffected, value)) affected = value.AsInt64();
      } else if (auto* lite = dynamic_cast<TSQLiteCommand*>(command)) {
        // Rows whose values differ in type bind one at a time, each as
        // its own execution binds it, and still succeed or fail together.
        lite->RunAsOneBatch(rows, eachRow);
      } else {
        eachRow();
      }
    } else {
      eachRow();
    }
    FRowCount = static_cast<int32_t>(std::clamp<int64_t>(affected, -1, INT32_MAX));
  }
  CheckOpen();
  FState = psExecuted;
}

void TPythonCursor::SizeFetchBlock() {
  if (FFetchRecordSet != FRecordSet.get()) {
    // Another record set: what it fetched last is not known.
    FFetchRecordSet = FRecordSet.get();
    FFetchRows = 0;
    FLastRows = -1;
  }
  // (Halved at most per execution: one that alternates few rows with many
  // keeps blocks large enough for the many.)
  const int32_t rows =
      FLastRows < 0 ? UsualFetchRows : std::min(UsualFetchRows, std::max(FLastRows + 1, FFetchRows / 2));
  if (rows == FFetchRows) return;
  FRecordSet->SetOption(optFetchRows, Variant(rows));
  FFetchRows = rows;
}

// --- Description and row count ---------------------------------------------------

void TPythonCursor::BuildDescription() {
  FVisible.clear();
  FKeys.clear();
  TFieldDescs& fields = FRecordSet->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (!fields[i]->Hidden && !fields[i]->HasParent()) {
      FVisible.push_back(fields[i]);
      FKeys.emplace_back(PyCheck(Utf8ToStr(fields[i]->Name)));
    }
  FColumnCount = static_cast<int32_t>(FVisible.size());
  DescribeColumns();
}

int TPythonCursor::TypeCode(TFieldDesc* field) {
  auto* crField = dynamic_cast<TCRFieldDesc*>(field);
  return IsRowIdField(crField) ? RowIdTypeCode : crField ? crField->DBType : 0;
}

void TPythonCursor::DescribeAgain() {
  auto* lite = dynamic_cast<TSQLiteRecordSet*>(FRecordSet.get());
  if (!lite || !lite->HasValueTypedFields()) return;
  // Only the type codes of columns without a declared type (fields of
  // computed values) follow the values; the other items stay what they
  // were.
  for (size_t i = 0; i < FVisible.size(); ++i) {
    if (!IsComputedValueField(FVisible[i])) continue;
    const auto* item = reinterpret_cast<TPyDescriptionObject*>(PyTuple_GET_ITEM(FDescription.Get(), i));
    if (item->TypeCode != TypeCode(FVisible[i])) {
      DescribeColumns();
      return;
    }
  }
}

void TPythonCursor::DescribeColumns() {
  // One item per visible column.
  TPyRef tuple(PyCheck(PyTuple_New(static_cast<Py_ssize_t>(FVisible.size()))));
  for (size_t i = 0; i < FVisible.size(); ++i) {
    TFieldDesc* field = FVisible[i];
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    TPythonColumnInfo info;
    info.Name = field->Name;
    info.TypeCode = TypeCode(field);
    uint16_t dataType = field->GetDataType();
    info.HasDisplaySize = HasDisplaySize(dataType);
    // Text in characters: its declared length where there is one (the
    // field's own length counts the bytes of its UTF-8 form).
    const bool text = dataType >= dtString && dataType <= dtWideStringAlt;
    info.DisplaySize = text && crField && crField->DBLength > 0 ? crField->DBLength : field->GetLength();
    // The size of the field's type (its slot may be wider, to hold a value
    // the type cannot hold as SQLite holds it).
    info.InternalSize = std::min(field->Size, TData::GetBufferSize(field->DataType(), field->Length));
    info.HasPrecision = dataType == dtBCD || dataType == dtFMTBCD;
    info.Precision = field->GetLength();
    info.Scale = field->Scale;
    info.NullOk = !field->Required;
    PyTuple_SET_ITEM(tuple.Get(), static_cast<Py_ssize_t>(i), NewDescription(info));
  }
  FDescription = std::move(tuple);
}

int32_t TPythonCursor::GetRowCount() {
  if (FState >= psClosing) return -1;
  if (FReturnsRows && FState >= psExecuted && !FRowCountKnown) {
    Variant fetchAll;
    // Every row is in memory: the count is read each time.
    if (FRecordSet->GetOption(optFetchAll, fetchAll) && fetchAll.AsBoolean()) return FRecordSet->GetRecordCount();
    switch (FRecordSet->GetCommand()->GetSQLType()) {
      case qtUnparsed:
      case qtUnknown:
      case qtSelect:
      case qtCursor:
      case qtSelectProc:
        FRowCount = CountRows();
        FRowCountKnown = true;
        break;
      default: FRowCount = -1; break;
    }
  }
  return FRowCount;
}

int32_t TPythonCursor::CountRows() {
  int32_t count = -1;
  void* buf = nullptr;
  try {
    if (!FGenerator) FGenerator = TDASQLGenerator::Class().Create(TPythonSQLGeneratorService::Class());
    FGenerator->SetRecordSet(FRecordSet.get());
    const std::string sql = FGenerator->GenerateRecCountSQL(true);
    if (!FCountRecordSet) {
      TCRConnection* data = FRecordSet->GetConnection();
      if (!data) throw Exception("the cursor has no connection");
      FCountRecordSet = TCRRecordSetPtr(data->GetRecordSetClass().Create().release());
      FCountRecordSet->SetConnection(data);
      FCountRecordSet->SetOption(optFetchAll, Variant(true));
      FCountRecordSet->SetOption(optDetectTypesFromData, Variant(true));
    }
    FCountRecordSet->SetSQL(sql);
    // The count text holds the statement's parameters in the same order.
    TCRCommand* main = FRecordSet->GetCommand();
    TCRCommand* counting = FCountRecordSet->GetCommand();
    for (int32_t i = 0; i < counting->Params().Count() && i < main->Params().Count(); ++i) {
      counting->Params()[i]->Assign(*main->Params()[i]);
      counting->Params()[i]->SetValue(main->Params()[i]->GetValue());
    }
    FCountRecordSet->Open();
    buf = FCountRecordSet->AllocRecBuf();
    FCountRecordSet->SetToBegin();
    FCountRecordSet->GetNextRecord(buf);
    if (!FCountRecordSet->GetEof() && FCountRecordSet->Fields().Count() > 0) {
      const Variant value = FCountRecordSet->GetFieldAsVariant(FCountRecordSet->Fields()[0], buf);
      if (!value.IsEmptyOrNull()) count = static_cast<int32_t>(std::clamp<int64_t>(value.AsInt64(), -1, INT32_MAX));
    }
  } catch (...) {
    count = -1;
  }
  if (buf) TData::FreeRecBuf(buf);
  try {
    if (FCountRecordSet) FCountRecordSet->Close();
  } catch (...) {
    // the count is reported either way
  }
  return count;
}

PyObject* TPythonCursor::GetLastRowId() {
  if (FState == psNew || FState >= psClosing) Py_RETURN_NONE;
  Variant value;
  if (!FRecordSet->GetCommand()->GetOption(optLastInsertId, value) || value.IsEmptyOrNull()) Py_RETURN_NONE;
  return PyCheck(PyLong_FromLongLong(value.AsInt64()));
}

// --- Fetching ----------------------------------------------------------------------

uint8_t* TPythonCursor::Scratch(size_t size) {
  if (FScratch.size() < size) FScratch.resize(size);
  return FScratch.data();
}

PyObject* TPythonCursor::FieldToPython(TFieldDesc* field, uint16_t dataType) {
  TCRRecordSet& rs = *FRecordSet;
  if (rs.GetNull(field, FRecBuf)) return Py_NewRef(Py_None);
  // A value the field's type could not hold exactly, as SQLite held it.
  TComputedValue held;
  std::vector<uint8_t> heldBytes;
  if (ReadValueAsHeld(rs, field, FRecBuf, held, heldBytes)) return ComputedValueToPython(held);
  if (field->SubDataType() == dtVariant && dataType == dtExtVarBytes) {
    const void* block = ReadPtr(static_cast<uint8_t*>(FRecBuf) + field->DataOffset);
    return block ? ComputedValueToPython(ReadComputedValue(block)) : Py_NewRef(Py_None);
  }
  auto* crField = static_cast<TCRFieldDesc*>(field);
  const void* value;
  int64_t length = 0;
  if (crField->Converter ||
      dataType == dtDate || dataType == dtTime || dataType == dtDateTime) {
    // A converting read writes into the scratch buffer, sized first for
    // the largest value the field's type can take.
    int64_t units = std::max<int64_t>(field->GetLength(), crField->MappedLength);
    int64_t need = DataTypeBufferSize(dataType, units) + 2 * units + 64;
    uint8_t* dest = Scratch(static_cast<size_t>(need));
    uint16_t len = 0;
    bool blank = false;
    rs.GetField(field, FRecBuf, dest, len, true, blank);
    if (blank && !IsBlobDataType(dataType)) return Py_NewRef(Py_None);
    value = dest;
    length = len;
  } else {
    auto* rec = static_cast<uint8_t*>(FRecBuf);
    value = rec + field->DataOffset;
    length = TData::SlotLength(field, FRecBuf);
  }
  if (dataType == dtFMTBCD && field->Scale > 0) return BcdToPython(ReadUnaligned<TBcd>(value), field->Scale);
  TPythonType kind = DataTypeToPythonKind(dataType, field->SubDataType());
  return ValueToPython(value, kind, dataType, field->SubDataType(), length);
}

namespace {

// A tuple of values the cyclic collector does not track (text, numbers,
// dates, None) cannot be part of a cycle: the collector itself stops
// tracking such a tuple at its first pass over it. Doing so when the row
// is made spares every collection during a large fetch that pass.
void UntrackAtomicTuple(PyObject* tuple) {
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyObject_GC_IsTracked(PyTuple_GET_ITEM(tuple, i))) return;
  PyObject_GC_UnTrack(tuple);
}

// The class of object rows: types.SimpleNamespace, one attribute per
// column (borrowed; kept for the life of the process).
PyObject* ObjectRowClass() {
  static PyObject* cls = nullptr;
  if (!cls) {
    TPyRef types(PyCheck(PyImport_ImportModule("types")));
    cls = PyCheck(PyObject_GetAttrString(types.Get(), "SimpleNamespace"));
  }
  return cls;
}

}  // namespace

PyObject* TPythonCursor::ReadRow() {
  const Py_ssize_t n = static_cast<Py_ssize_t>(FVisible.size());
  TPyRef row;
  switch (FRowType) {
    case rtList: row.Reset(PyCheck(PyList_New(n))); break;
    case rtDict: case rtObject: row.Reset(PyCheck(PyDict_New())); break;
    default: row.Reset(PyCheck(PyTuple_New(n))); break;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    TFieldDesc* field = FVisible[static_cast<size_t>(i)];
    PyObject* value;
    try {
      value = FieldToPython(field, field->GetDataType());
    } catch (const EPythonErrorSet&) {
      // Text that is not UTF-8 (bytes read as text) and the like.
      RaiseUnfitValueAsDataError("column " + field->Name);
      throw;
    }
    switch (FRowType) {
      case rtList: PyList_SET_ITEM(row.Get(), i, value); break;
      case rtDict: case rtObject: {
        int rc = PyDict_SetItem(row.Get(), FKeys[static_cast<size_t>(i)].Get(), value);
        Py_DECREF(value);
        PyCheck(rc);
        break;
      }
      default: PyTuple_SET_ITEM(row.Get(), i, value); break;
    }
  }
  if (FRowType == rtObject) {
    // The values by column name become the object's attributes.
    TPyRef args(PyCheck(PyTuple_New(0)));
    return PyCheck(PyObject_Call(ObjectRowClass(), args.Get(), row.Get()));
  }
  if (FRowType == rtTuple) UntrackAtomicTuple(row.Get());
  return row.Release();
}

PyObject* TPythonCursor::Fetch(TPythonCursorFetchMode mode, int32_t count) {
  TCRRecordSet& rs = *FRecordSet;
  TPyRef result;
  if (mode != fmOne) result.Reset(PyCheck(PyList_New(0)));
  int32_t read = 0;
  while (!FAtEnd) {
    if (mode != fmAll && read >= count) break;
    // Making the rows' Python objects may run Python code (a collection).
    CheckOpen();
    rs.GetNextRecord(FRecBuf);
    if (rs.GetEof()) {
      FAtEnd = true;
      break;
    }
    TPyRef row(ReadRow());
    if (mode == fmOne) result = std::move(row);
    else PyCheck(PyList_Append(result.Get(), row.Get()));
    ++read;
    ++FRowNumber;
  }
  CheckOpen();
  FState = FAtEnd ? psFetched : psFetching;
  if (!result) return Py_NewRef(Py_None);
  return result.Release();
}

bool TPythonCursor::ScrollTo(int32_t value, TPythonCursorScrollMode mode) {
  int64_t target = mode == smAbsolute ? value : static_cast<int64_t>(FRowNumber) + value;
  if (target < 0) return false;
  TCRRecordSet& rs = *FRecordSet;
  if (target == 0) {
    rs.SetToBegin();
    FRowNumber = 0;
    FAtEnd = false;
    return true;
  }
  int64_t count = rs.GetRecordCount();
  if (target >= count) return false;
  // The record before the target becomes the current one, so that the next
  // fetch returns record `target`. Positions: -1 before the first record,
  // count past the last.
  int64_t position = FAtEnd ? count : static_cast<int64_t>(FRowNumber) - 1;
  int64_t wanted = target - 1;
  if (wanted == -1) {
    rs.SetToBegin();
  } else if (wanted < position - wanted) {
    // Nearer from the start.
    rs.SetToBegin();
    for (int64_t i = -1; i < wanted; ++i) rs.GetNextRecord(FRecBuf);
  } else {
    for (; position < wanted; ++position) rs.GetNextRecord(FRecBuf);
    for (; position > wanted; --position) rs.GetPriorRecord(FRecBuf);
  }
  FRowNumber = static_cast<int32_t>(target);
  FAtEnd = false;
  return true;
}

void TPythonCursor::SetRowTypeName(const std::string& name) {
  std::string lower = AsciiLowerCase(std::string(TrimText(name)));
  if (lower == "tuple") FRowType = rtTuple;
  else if (lower == "list") FRowType = rtList;
  else if (lower == "dict") FRowType = rtDict;
  else if (lower == "object") FRowType = rtObject;
  else RaiseProgrammingError("invalid row type");
}

void TPythonCursor::SetInputSizes(PyObject* sizes) {
  CheckState(cgOther);
  FInputSizes.Reset(sizes ? Py_NewRef(sizes) : nullptr);
}

// --- Python entries -------------------------------------------------------------------

namespace {

constexpr const char* Failure = "OperationalError";

TPyCursorObject* AsCursor(PyObject* self) { return reinterpret_cast<TPyCursorObject*>(self); }

TPythonCursor& Backing(PyObject* self) {
  TPythonCursor* backing = AsCursor(self)->Backing;
  if (!backing) RaiseCursorClosed();
  return *backing;
}

TPythonCursor& Checked(PyObject* self, TPythonCursorGroup group) {
  TPythonCursor& cursor = Backing(self);
  cursor.CheckState(group);
  return cursor;
}

// The SQL text of an operation: a str as UTF-8 (bytes as they are when
// allowed), without blanks and control characters at both ends.
std::string OperationText(PyObject* operation, bool bytesToo) {
  std::string text;
  if (operation && PyUnicode_Check(operation)) text = std::string(StrUtf8(operation));
  else if (bytesToo && operation && PyBytes_Check(operation))
    text.assign(PyBytes_AS_STRING(operation), static_cast<size_t>(PyBytes_GET_SIZE(operation)));
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  if (first == 0 && last == text.size()) return text;  // (mostly: no second copy)
  return text.substr(first, last - first);
}

// An int argument as a 32-bit value; beyond the range it stands at the
// nearer end (overflow tells which: 1 above, -1 below, else 0).
int32_t ClampedInt(PyObject* value, int& overflow) {
  long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (n == -1 && PyErr_Occurred()) throw EPythonErrorSet();
  if (overflow == 0 && n > INT32_MAX) overflow = 1;
  if (overflow == 0 && n < INT32_MIN) overflow = -1;
  if (overflow > 0) return INT32_MAX;
  if (overflow < 0) return INT32_MIN;
  return static_cast<int32_t>(n);
}

PyObject* CursorNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  TPyCursorObject* c = AsCursor(self);
  c->Description = Py_NewRef(Py_None);
  c->Backing = nullptr;
  c->Connection = nullptr;
  c->ArraySize = 1;
  c->Closed = 0;
  return self;
}

int CursorInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard(Failure, -1, [&] {
    static const char* keywords[] = {"conn", "name", nullptr};
    PyObject* connection = nullptr;
    PyObject* name = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O", const_cast<char**>(keywords),
                                     ModuleTypeInstance->ConnectionType().Type(), &connection, &name))
      throw EPythonErrorSet();
    TPyCursorObject* c = AsCursor(self);
    if (c->Backing) RaiseProgrammingError("the cursor is initialized already");
    TPythonConnection& backing = CheckConnected(connection);
    std::string cursorName;
    if (PyUnicode_Check(name)) cursorName = std::string(StrUtf8(name));
    else if (PyBytes_Check(name)) cursorName.assign(PyBytes_AS_STRING(name), PyBytes_GET_SIZE(name));
    auto cursor = std::make_unique<TPythonCursor>(backing, cursorName);
    cursor->Self = self;
    backing.UpdateCursorList(cursor.get(), olAdd);
    c->Backing = cursor.release();
    Py_XSETREF(c->Connection, Py_NewRef(connection));
    Py_XSETREF(c->Description, Py_NewRef(Py_None));
    c->ArraySize = 1;
    return 0;
  });
}

// The objects a cursor holds: its description, its connection and what its
// backing object keeps (the input sizes, which may hold anything, the
// cursor itself included).
int CursorTraverse(PyObject* self, visitproc visit, void* arg) noexcept {
  TPyCursorObject* c = AsCursor(self);
  Py_VISIT(c->Description);
  Py_VISIT(c->Connection);
  return c->Backing ? c->Backing->Traverse(visit, arg) : 0;
}

// Breaks a reference cycle through the cursor: it closes (its connection
// still there) and lets go of everything it holds.
int CursorClear(PyObject* self) noexcept {
  TPyCursorObject* c = AsCursor(self);
  if (TPythonCursor* backing = c->Backing) {
    PyDeallocGuard(self, [&] {
      c->Closed = 1;
      backing->Close();
    });
  }
  Py_CLEAR(c->Description);
  Py_CLEAR(c->Connection);
  return 0;
}

void CursorDealloc(PyObject* self) noexcept {
  PyObject_GC_UnTrack(self);
  PyDeallocGuard(self, [&] {
    TPyCursorObject* c = AsCursor(self);
    std::unique_ptr<TPythonCursor> backing(c->Backing);
    c->Backing = nullptr;
    if (backing) {
      backing->Self = nullptr;
      backing->Close();
    }
  });
  TPyCursorObject* c = AsCursor(self);
  Py_CLEAR(c->Description);
  Py_CLEAR(c->Connection);
  Py_TYPE(self)->tp_free(self);
}

PyObject* CursorRepr(PyObject* self) noexcept {
  TPythonCursor* backing = AsCursor(self)->Backing;
  return PyUnicode_FromFormat("<cursor object at %p; cursor state: %s>", static_cast<void*>(self),
                              backing ? backing->StateName() : "CLOSED");
}

PyObject* Run(PyObject* self, const std::string& text, PyObject* parameters, bool many) {
  TPythonCursor& cursor = Backing(self);
  // Python code of a running statement (its parameters') cannot start
  // another on the same cursor.
  if (cursor.Busy()) RaiseProgrammingError("the cursor is executing a statement already");
  TPythonCursor::TOperation operation(cursor);
  cursor.ExecuteOperation(text, parameters, many);
  cursor.CheckOpen();
  if (PyObject* description = cursor.Description()) Py_XSETREF(AsCursor(self)->Description, Py_NewRef(description));
  return Py_NewRef(self);
}

PyObject* CursorExecute(PyObject* self, PyObject* args) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Checked(self, cgExecute);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0) RaiseProgrammingError("no query specified");
    PyObject* operation = PyTuple_GET_ITEM(args, 0);
    if (GetPythonKind(operation) != ptUnicode) RaiseProgrammingError("invalid query specified");
    Py_XSETREF(AsCursor(self)->Description, Py_NewRef(Py_None));
    std::string text = OperationText(operation, false);
    if (text.empty()) RaiseProgrammingError("invalid query specified");
    TPyRef parameters;
    if (n == 2) parameters.Reset(Py_NewRef(PyTuple_GET_ITEM(args, 1)));
    else if (n > 2) parameters.Reset(PyCheck(PyTuple_GetSlice(args, 1, n)));
    return Run(self, text, parameters.Get(), false);
  });
}

PyObject* CursorExecuteMany(PyObject* self, PyObject* args) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Checked(self, cgExecute);
    PyObject *operation, *rows;
    if (!PyArg_ParseTuple(args, "OO", &operation, &rows)) throw EPythonErrorSet();
    Py_XSETREF(AsCursor(self)->Description, Py_NewRef(Py_None));
    std::string text = OperationText(operation, true);
    if (text.empty()) RaiseProgrammingError("cannot execute a cursor with an empty query");
    return Run(self, text, rows, true);
  });
}

PyObject* CursorCallProc(PyObject* self, PyObject* args) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Checked(self, cgExecute);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0) RaiseProgrammingError("no procedure specified");
    PyObject* name = PyTuple_GET_ITEM(args, 0);
    if (GetPythonKind(name) != ptUnicode || OperationText(name, false).empty())
      RaiseProgrammingError("invalid procedure specified");
    // The SQLite engine behind the Access provider has no stored procedures.
    throw Exception("SQLite does not support stored procedures");
  });
}

// The next row, None at the end, or null with the error set.
PyObject* CursorFetchOne(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor& cursor = Checked(self, cgFetch);
    TPythonCursor::TOperation operation(cursor);
    return cursor.Fetch(fmOne, 1);
  });
}

PyObject* CursorFetchMany(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    static const char* keywords[] = {"size", nullptr};
    PyObject* sizeArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(keywords), &sizeArg))
      throw EPythonErrorSet();
    // More rows than there can be are all the rows.
    int overflow = 0;
    int32_t size = sizeArg ? ClampedInt(sizeArg, overflow) : 0;
    TPythonCursor& cursor = Checked(self, cgFetch);
    if (size == 0) {
      size = AsCursor(self)->ArraySize;
      if (size <= 0) AsCursor(self)->ArraySize = 1;
    }
    if (size <= 0) size = 1;
    TPythonCursor::TOperation operation(cursor);
    return cursor.Fetch(fmMany, size);
  });
}

PyObject* CursorFetchAll(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor& cursor = Checked(self, cgFetch);
    TPythonCursor::TOperation operation(cursor);
    return cursor.Fetch(fmAll, 0);
  });
}

PyObject* CursorNext(PyObject* self, PyObject*) noexcept {
  PyObject* row = CursorFetchOne(self, nullptr);
  if (!row) return nullptr;
  if (row == Py_None) {
    Py_DECREF(row);
    // Only the end of the rows: a failure keeps its own exception.
    PyErr_SetObject(PyExc_StopIteration, self);
    return nullptr;
  }
  return row;
}

PyObject* CursorIter(PyObject* self) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Checked(self, cgFetch);
    return Py_NewRef(self);
  });
}

PyObject* CursorIterNext(PyObject* self) noexcept {
  PyObject* row = CursorFetchOne(self, nullptr);
  if (row == Py_None) {
    Py_DECREF(row);
    return nullptr;  // the end, without an exception
  }
  return row;
}

PyObject* CursorScroll(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    static const char* keywords[] = {"value", "mode", nullptr};
    PyObject* valueArg = nullptr;
    const char* modeText = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s", const_cast<char**>(keywords), &valueArg, &modeText))
      throw EPythonErrorSet();
    int overflow = 0;
    const int32_t value = ClampedInt(valueArg, overflow);
    TPythonCursor& cursor = Checked(self, cgFetch);
    std::string mode = AsciiLowerCase(modeText ? modeText : "");
    TPythonCursorScrollMode scrollMode;
    if (mode.empty() || mode == "relative") scrollMode = smRelative;
    else if (mode == "absolute") scrollMode = smAbsolute;
    else RaiseProgrammingError("invalid scroll mode");
    // A value beyond 32 bits lies outside every result.
    if (overflow != 0 || !cursor.ScrollTo(value, scrollMode)) throw EPythonError(PyExc_IndexError, "invalid scroll value");
    return Py_NewRef(self);
  });
}

PyObject* CursorSetInputSizes(PyObject* self, PyObject* args) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor& cursor = Checked(self, cgOther);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0) {
      cursor.SetInputSizes(nullptr);
    } else {
      PyObject* first = PyTuple_GET_ITEM(args, 0);
      TPyRef sizes(PyCheck(n == 1 && PyTuple_Check(first) ? Py_NewRef(first) : Py_NewRef(args)));
      cursor.SetInputSizes(sizes.Get());
    }
    Py_RETURN_NONE;
  });
}

// Does nothing (every value is read whole): any int is accepted for the
// size and the column, as setinputsizes accepts any int.
PyObject* CursorSetOutputSize(PyObject* self, PyObject* args) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    PyObject* size = nullptr;
    PyObject* column = nullptr;
    if (!PyArg_ParseTuple(args, "O|O", &size, &column)) throw EPythonErrorSet();
    for (PyObject* number : {size, column})
      if (number && !PyIndex_Check(number))
        throw EPythonError(PyExc_TypeError, std::string("an integer is required, not ") + Py_TYPE(number)->tp_name);
    Checked(self, cgOther);
    Py_RETURN_NONE;
  });
}

PyObject* CursorClose(PyObject* self, PyObject*) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor& cursor = Checked(self, cgOther);
    AsCursor(self)->Closed = 1;
    cursor.Close();
    Py_RETURN_NONE;
  });
}

PyObject* CursorAddTypeCast(PyObject* self, PyObject* args) noexcept {
  TPythonCursor* backing = AsCursor(self)->Backing;
  if (!backing || backing->State() >= psClosing)
    return PyGuard(Failure, static_cast<PyObject*>(nullptr), []() -> PyObject* { RaiseCursorClosed(); });
  return AddTypeCastFromArgs(*backing, args);
}

PyObject* CursorClearTypeCast(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Backing(self).ClearTypeCast();
    Py_RETURN_NONE;
  });
}

PyObject* GetArraySize(PyObject* self, void*) noexcept { return PyLong_FromLong(AsCursor(self)->ArraySize); }

int SetArraySize(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard(Failure, -1, [&] {
    if (!value) throw EPythonError(PyExc_TypeError, "can't delete numeric/char attribute");
    int overflow = 0;
    const int32_t size = ClampedInt(value, overflow);
    if (overflow != 0) RaiseProgrammingError("arraysize out of range");
    AsCursor(self)->ArraySize = size;
    return 0;
  });
}

PyObject* GetConnection(PyObject* self, void*) noexcept {
  PyObject* connection = AsCursor(self)->Connection;
  return Py_NewRef(connection ? connection : Py_None);
}

PyObject* GetRowNumber(PyObject* self, void*) noexcept {
  TPythonCursor* backing = AsCursor(self)->Backing;
  if (!backing || backing->State() == psNew || backing->State() >= psClosing) Py_RETURN_NONE;
  return PyLong_FromLong(backing->State() >= psFetching ? backing->RowNumber() : 0);
}

PyObject* GetRowCountAttr(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor* backing = AsCursor(self)->Backing;
    return PyCheck(PyLong_FromLong(backing ? backing->GetRowCount() : -1));
  });
}

PyObject* GetLastRowIdAttr(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor* backing = AsCursor(self)->Backing;
    if (!backing) Py_RETURN_NONE;
    return backing->GetLastRowId();
  });
}

PyObject* GetRowType(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPythonCursor* backing = AsCursor(self)->Backing;
    switch (backing ? backing->RowType() : rtTuple) {
      case rtTuple: return Py_NewRef(reinterpret_cast<PyObject*>(&PyTuple_Type));
      case rtList: return Py_NewRef(reinterpret_cast<PyObject*>(&PyList_Type));
      case rtDict: return Py_NewRef(reinterpret_cast<PyObject*>(&PyDict_Type));
      case rtObject: return Py_NewRef(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
      default: RaiseProgrammingError("invalid row type");
    }
  });
}

int SetRowType(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard(Failure, -1, [&] {
    TPythonCursor& cursor = Checked(self, cgOther);
    std::string name;
    if (value && PyType_Check(value)) name = reinterpret_cast<PyTypeObject*>(value)->tp_name;
    else if (value && PyUnicode_Check(value)) name = std::string(StrUtf8(value));
    else RaiseProgrammingError("invalid row type");
    cursor.SetRowTypeName(name);
    return 0;
  });
}

}  // namespace

TPythonCursorType::TPythonCursorType()
    : TPythonObjectType("cursor", sizeof(TPyCursorObject), DocString(TDoc::Cursor)) {
  AddMethod("callproc", CursorCallProc, METH_VARARGS, DocString(TDoc::CursorCallProc));
  AddMethod("setinputsizes", CursorSetInputSizes, METH_VARARGS, DocString(TDoc::CursorSetInputSizes));
  AddMethod("execute", CursorExecute, METH_VARARGS, DocString(TDoc::CursorExecute));
  AddMethod("executemany", CursorExecuteMany, METH_VARARGS, DocString(TDoc::CursorExecuteMany));
  AddMethod("close", CursorClose, METH_NOARGS, DocString(TDoc::CursorClose));
  AddMethod("fetchone", CursorFetchOne, METH_NOARGS, DocString(TDoc::CursorFetchOne));
  AddMethod("fetchmany", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CursorFetchMany)),
            METH_VARARGS | METH_KEYWORDS, DocString(TDoc::CursorFetchMany));
  AddMethod("fetchall", CursorFetchAll, METH_NOARGS, DocString(TDoc::CursorFetchAll));
  AddMethod("next", CursorNext, METH_NOARGS, DocString(TDoc::CursorNext));
  AddMethod("scroll", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(CursorScroll)),
            METH_VARARGS | METH_KEYWORDS, DocString(TDoc::CursorScroll));
  AddMethod("setoutputsize", CursorSetOutputSize, METH_VARARGS, DocString(TDoc::CursorSetOutputSize));
  AddMethod("addtypecast", CursorAddTypeCast, METH_VARARGS, DocString(TDoc::CursorAddTypeCast));
  AddMethod("cleartypecast", CursorClearTypeCast, METH_NOARGS, DocString(TDoc::CursorClearTypeCast));
  AddMember("description", T_OBJECT, offsetof(TPyCursorObject, Description), READONLY,
            DocString(TDoc::CursorDescription));
  AddGetSet("arraysize", GetArraySize, SetArraySize, DocString(TDoc::CursorArraySize));
  AddGetSet("connection", GetConnection, nullptr, DocString(TDoc::CursorConnection));
  AddGetSet("rownumber", GetRowNumber, nullptr, DocString(TDoc::CursorRowNumber));
  AddGetSet("rowcount", GetRowCountAttr, nullptr, DocString(TDoc::CursorRowCount));
  AddGetSet("lastrowid", GetLastRowIdAttr, nullptr, DocString(TDoc::CursorLastRowId));
  AddGetSet("rowtype", GetRowType, SetRowType, DocString(TDoc::CursorRowType));
  FType->tp_new = CursorNew;
  FType->tp_init = CursorInit;
  FType->tp_dealloc = CursorDealloc;
  FType->tp_flags |= Py_TPFLAGS_HAVE_GC;
  FType->tp_traverse = CursorTraverse;
  FType->tp_clear = CursorClear;
  FType->tp_free = PyObject_GC_Del;
  FType->tp_repr = CursorRepr;
  FType->tp_iter = CursorIter;
  FType->tp_iternext = CursorIterNext;
}
