#include "sqlite_bridge/LiteClassesCommand.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "foundation/CRFunctions.h"
#include "foundation/CRTimeStamp.h"
#include "memdata/MemBlob.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"
#include "typemap/LiteDataTypeMapVirtual.h"

const TCRTableInfoClass& TSQLiteCommandClass::GetTableInfoClass() const { return TSQLiteTableInfo::Class(); }
const TSQLInfoClass& TSQLiteCommandClass::GetSQLInfoClass() const { return TSQLiteInfo::Class(); }
TSQLParserClassRef TSQLiteCommandClass::GetParserClass() const { return &TLiteParser::Class(); }
const TParamDescClass& TSQLiteCommandClass::GetParamDescClass() const { return TSQLiteParamDesc::Class(); }
TCRMapRulesClassRef TSQLiteCommandClass::GetMapRulesClass() const { return &TLiteMapRules::Create; }

TSQLiteCommand::TSQLiteCommand() { InitFormats(); }

TSQLiteCommand::~TSQLiteCommand() {
  try {
    FinalizeStatement();
  } catch (...) {
  }
}

void TSQLiteCommand::InitFormats() {
  DateSeparator = '-';
  DateFormat = "yyyy-mm-dd";
  TimeSeparator = ':';
  TimeFormat = "hh:nn:ss";
}

TFormatSettings TSQLiteCommand::MakeFormatSettings() const {
  return LiteFormatSettings(DateSeparator, TimeSeparator, DateFormat, TimeFormat);
}

void TSQLiteCommand::TakeConnectionFormats() {
  InitFormats();
  if (!FSQLiteConnection) return;
  if (!FSQLiteConnection->GetDateFormat().empty()) {
    DateFormat = FSQLiteConnection->GetDateFormat();
    DateSeparator = FormatSeparator(DateFormat, '-');
  }
  if (!FSQLiteConnection->GetTimeFormat().empty()) {
    TimeFormat = FSQLiteConnection->GetTimeFormat();
    TimeSeparator = FormatSeparator(TimeFormat, ':');
  }
}

void TSQLiteCommand::SetConnection(TCRConnection* value) {
  if (value == FConnection) return;
  if (FStmt) FinalizeStatement();
  TCRCommand::SetConnection(value);
  FSQLiteConnection = dynamic_cast<TSQLiteConnection*>(value);
}

void TSQLiteCommand::SetSQL(const std::string& value) {
  TCRCommand::SetSQL(value);
  FWalking = false;
}

void TSQLiteCommand::Check(int32_t code) { FSQLiteConnection->Check(code); }

bool TSQLiteCommand::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optRowsAffected: value = FRowsAffected; return true;
    case optLastInsertId:
      value = static_cast<int64_t>(FSQLiteConnection ? FSQLiteConnection->LastInsertId : 0);
      return true;
    default: return TCRCommand::GetOption(option, value);
  }
}

std::string TSQLiteCommand::CreateProcedureCall(const std::string&, bool, bool) {
  throw Exception("SQLite does not support stored procedures");
}

void TSQLiteCommand::BreakExec() {
  if (FCursorState != csInactive && FSQLiteConnection) FSQLiteConnection->Interrupt();
}

void TSQLiteCommand::CheckStatement(const std::string&, const std::string&) {}

void TSQLiteCommand::TranslatePrepareError(const ESQLiteError&) {}

// --- parsing ----------------------------------------------------------------

namespace {

constexpr const char* MetadataPragmas = "table_info index_list index_info foreign_key_list database_list ";

TParsedSQLType TypeOfWord(int code) {
  switch (code) {
    case lxDELETE: return qtDelete;
    case lxINSERT: return qtInsert;
    case lxSELECT: case lxWITH: return qtSelect;
    case lxUPDATE: return qtUpdate;
    default: return qtUnknown;
  }
}

bool IsMetadataPragmaWord(const std::string& word) {
  const std::string key = AsciiLowerCase(word) + " ";
  return std::string_view(MetadataPragmas).find(key) != std::string_view::npos && key.size() > 1;
}

// The number of a "?NNN" parameter whose "?" the parser has just read: the
// digits right after it (then read), or 0 when none follow. Numbers beyond
// SQLite's limit are refused as SQLite would refuse them.
int ReadParamNumber(TParser& parser, const std::string& sql) {
  const int64_t at = parser.CurrPos();
  if (at < 0 || static_cast<size_t>(at) >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[at]))) return 0;
  std::string digits;
  if (parser.GetNext(digits) != lkNumber || digits.find_first_not_of("0123456789") != std::string::npos) {
    parser.SetCurrPos(at);
    return 0;
  }
  if (digits.size() > 5 || std::stoi(digits) < 1 || std::stoi(digits) > 32766)
    throw Exception("variable number must be between ?1 and ?32766");
  return std::stoi(digits);
}

// The name of a parameter written ":name" or "@name" whose ":" or "@" the
// parser has just read: the name as written after it (then read) in
// `written`, and in `name` as it is known (a quoted one unquoted, its
// blanks as "_"). False when no name follows: the parser is back after
// the ":" or "@".
bool ReadMarkerName(TParser& parser, const std::string& sql, std::string& written, std::string& name) {
  const int64_t save = parser.CurrPos();
  std::string text;
  const int next = parser.GetNext(text);
  if (!(next == lkIdentifier || next == lkNumber || next >= 100)) {
    parser.SetCurrPos(save);
    return false;
  }
  written = sql.substr(static_cast<size_t>(save), static_cast<size_t>(parser.CurrPos() - save));
  name = written;
  if (LiteSQLInfo().IsQuoted(written)) {
    name = LiteSQLInfo().UnQuote(written);
    for (char& c : name)
      if (c == ' ') c = '_';
  }
  return true;
}

// ParseSQL's parameters: found by name among the command's (ASCII case
// ignored, the first of a name as FindParam finds it) or made when the
// command makes its own, numbered from 1 as they are made (a text of many
// parameters parses in linear time), and written into the text as SQLite
// is to see them.
//
// Parameters made in the first statement reach SQLite by their numbers,
// so that SQLite's own parameters are plain "?" or "?NNN", which it
// numbers without a search of its list of names (a text of many named
// parameters takes SQLite time that grows with their square); named ones
// keep their name, in one spelling, and are numbered by SQLite as they
// come, which is their place in the list. Statements after the first
// number their parameters from 1 again: there every parameter goes by
// name.
class TParamWriter {
public:
  TParamWriter(TSQLiteCommand& command, TParamDescs& params)
      : FCommand(command), FParams(params), FByNumber(command.GetCreateParams()) {
    for (int32_t i = params.Count() - 1; i >= 0; --i) FByName[AsciiUpperCase(params[i]->GetName())] = params[i];
  }

  // The name of the parameter a "?" the parser has just read stands for:
  // "?NNN" is parameter NNN, and a plain "?" the one after the highest
  // number so far, as SQLite numbers them; the parameters up to NNN are
  // made in number order, so that values given by position land on their
  // numbers.
  std::string PositionalName(TParser& parser, const std::string& sql) {
    const int number = ReadParamNumber(parser, sql);
    if (number > 0) {
      for (int k = FCounter; k < number; ++k) Make(NameOfNumber(k));
      FCounter = std::max(FCounter, number + 1);
    }
    return NameOfNumber(number > 0 ? number : FCounter++);
  }
  // Appends the marker of parameter `name` to `result`, given by position
  // or by name, and notes where it stands.
  void Write(const std::string& name, bool byPosition, std::string& result) {
    const auto at = static_cast<int32_t>(result.size()) + 1;
    TParamDesc* param = Make(name);
    result += byPosition ? PositionalText(param, name) : NamedText(param, name);
    FCommand.AddParamPosition(name, at, static_cast<int32_t>(result.size()) + 1, param);
  }
  // A statement ended: every later marker goes by name.
  void StatementEnded() { FByNumber = false; }

private:
  // The name of the parameter a "?" makes: "p" and its number.
  static std::string NameOfNumber(int number) {
    std::string name(1, 'p');
    name += std::to_string(number);
    return name;
  }
  TParamDesc* Make(const std::string& name) {
    auto found = FByName.find(AsciiUpperCase(name));
    TParamDesc* param = found != FByName.end() ? found->second : nullptr;
    if (FCommand.GetCreateParams() && !param) {
      param = FCommand.AddParam();
      param->SetName(name);
      FByName.emplace(AsciiUpperCase(name), param);
      FNumbers.emplace(param, FParams.Count());
    }
    if (auto* p = dynamic_cast<TSQLiteParamDesc*>(param)) p->SQLName = name;
    return param;
  }
  // A parameter given by position: its number as SQLite takes it, or its
  // name.
  std::string PositionalText(TParamDesc* param, const std::string& name) {
    auto number = param ? FNumbers.find(param) : FNumbers.end();
    if (!FByNumber || number == FNumbers.end()) return ":" + name;
    const int32_t n = number->second;
    const bool next = n == FLastNumber + 1;
    FLastNumber = std::max(FLastNumber, n);
    return next ? std::string("?") : "?" + std::to_string(n);
  }
  // A named parameter: its name as first spelled.
  std::string NamedText(TParamDesc* param, const std::string& name) {
    if (!FByNumber || !param) return ":" + name;
    auto number = FNumbers.find(param);
    if (number != FNumbers.end()) FLastNumber = std::max(FLastNumber, number->second);
    return ":" + param->GetName();
  }

  TSQLiteCommand& FCommand;
  TParamDescs& FParams;
  std::unordered_map<std::string, TParamDesc*> FByName;
  std::unordered_map<const TParamDesc*, int32_t> FNumbers;
  bool FByNumber;
  int32_t FLastNumber = 0;  // the highest number SQLite has given so far
  int FCounter = 1;         // the number of the next plain "?"
};

}  // namespace

std::string TSQLiteCommand::ParseSQL(const std::string& sql, TParamDescs* params, const std::string&) {
  FBindMapStmt = nullptr;
  FSQLType = qtUnknown;
  FMetadataPragma = false;
  FParamsInfo.Clear();
  if (!params) throw Exception("Params cannot be nil");
  if (FCreateParams) params->Clear();
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = false;
  parser->OmitComments = false;
  parser->DecSeparator = '.';
  std::string result;
  result.reserve(sql.size() + 16);
  bool first = true;
  bool inPragma = false;
  std::string previous;  // text of the lexem just before, blanks included
  std::string text, written, name;
  TParamWriter writer(*this, *params);
  for (;;) {
    const int64_t start = parser->CurrPos();
    const int code = parser->GetNext(text);
    if (code == lkEnd) break;
    const int64_t end = parser->CurrPos();
    const std::string raw = sql.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    if (code == lkBlank || code == lkComment) {
      result += raw;
      previous = raw;
      continue;
    }
    // The kind of statement: by its first word, a metadata PRAGMA by its name.
    if (first) {
      first = false;
      FSQLType = TypeOfWord(code);
      inPragma = code == lxPRAGMA;
    } else if (inPragma && IsMetadataPragmaWord(text)) {
      FSQLType = qtCursor;
      FMetadataPragma = true;
    }
    const bool nameMarker = (raw == ":" || raw == "@") && ReadMarkerName(*parser, sql, written, name);
    if (raw == "?" && previous != "\\") {
      writer.Write(writer.PositionalName(*parser, sql), true, result);
    } else if (code == lkIdentifier && raw.size() > 1 && raw[0] == '$') {
      writer.Write(raw.substr(1), false, result);  // "$name": a named parameter, like ":name"
    } else if (nameMarker) {
      writer.Write(name, false, result);
    } else {
      if (raw == ";") writer.StatementEnded();
      result += raw;
    }
    previous = nameMarker ? written : raw;
  }
  return result;
}

void TSQLiteCommand::ParseSQLTypeOf(const std::string& sql) {
  FSQLType = qtUnknown;
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  int depth = 0;
  std::string text;
  for (;;) {
    const int code = parser->GetNext(text);
    if (code == lkEnd) return;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket) --depth;
    if (depth != 0) continue;
    switch (code) {
      case lxDELETE: case lxINSERT: case lxSELECT: case lxWITH: case lxUPDATE:
        FSQLType = TypeOfWord(code);
        return;
      case lxCREATE: FSQLType = qtCreate; return;
      case lxDROP: FSQLType = qtDrop; return;
      case lxALTER: return;
      case lxPRAGMA:
        while ((code == lxPRAGMA || code != lkEnd)) {
          if (parser->GetNext(text) == lkEnd) return;
          if (IsMetadataPragmaWord(text)) {
            FSQLType = qtCursor;
            return;
          }
        }
        return;
      default: break;
    }
  }
}

// --- statements -------------------------------------------------------------

void TSQLiteCommand::SetStatement(sqlite3_stmt* stmt) {
  FStmt = stmt;
  FBindMapStmt = nullptr;
  if (!FSQLiteConnection) return;
  if (stmt) FSQLiteConnection->RegisterStatementOwner(this);
  else FSQLiteConnection->UnregisterStatementOwner(this);
}

void TSQLiteCommand::FinalizeStatement() {
  if (!FStmt) return;
  sqlite3_stmt* stmt = FStmt;
  SetStatement(nullptr);
  TSQLiteConnection* c = FSQLiteConnection;
  const int rc = c->API().sqlite3_finalize(stmt);
  (void)rc;  // the result repeats the last step's error, raised there
  c->Engine(SQLITE_OK);
}

void TSQLiteCommand::ReleaseStatementOnClose() noexcept {
  if (FStmt) {
    try {
      FSQLiteConnection->API().sqlite3_finalize(FStmt);
    } catch (...) {
    }
    FStmt = nullptr;
    FBindMapStmt = nullptr;
    FStatementClosed = true;
  }
  // A statement being fetched keeps its state, so that the next fetch
  // reaches the reader and reports the loss instead of ending quietly.
  if (FCursorState <= csPrepared) FCursorState = csInactive;
  FWalking = false;
}

void TSQLiteCommand::ResetStatement() noexcept {
  if (!FStmt || !FSQLiteConnection) return;
  // The result repeats the last step's error, raised there; a callback's
  // error kept meanwhile is raised by the connection's next call.
  FSQLiteConnection->API().sqlite3_reset(FStmt);
}

namespace {

// COMMIT, END, ROLLBACK [TRANSACTION] (no TO): what the statement does to
// a transaction as a whole, read with the lexer, blanks and comments aside.
TSQLiteCommand::TTransactionEnd TransactionEndOf(const std::string& text) {
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(text);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  std::string word;
  const int first = parser->GetNext(word);
  if (first == lxCOMMIT || first == lxEND) return TSQLiteCommand::teCommit;
  if (first != lxROLLBACK) return TSQLiteCommand::teNone;
  for (int code; (code = parser->GetNext(word)) != lkEnd;)
    if (code == lxTO) return TSQLiteCommand::teNone;
  return TSQLiteCommand::teRollback;
}

}  // namespace

void TSQLiteCommand::CheckStatementAlive() const {
  if (FStatementClosed && !(FSQLiteConnection && FSQLiteConnection->GetConnected()))
    throw Exception(LiteStatementClosedMessage);
}

void TSQLiteCommand::Prepare() {
  if (FStmt) return;
  if (!FConnection || !FSQLiteConnection) throw Exception("Connection is not defined");
  if (TrimText(FSQL).empty()) throw Exception("No SQL statement provided");
  if (!FSQLiteConnection->GetConnected()) throw Exception(LiteStatementClosedMessage);
  FStatementClosed = false;
  BeforePrepare();
  if (!FWalking) {
    FStatementText = QuoteAccessFunctionNames(FSQL);
    FStatementStart = 0;
    FTail = 0;
    const std::vector<TLiteStatementText> statements = SplitLiteStatements(FStatementText);
    FMultiStatement = statements.size() > 1;
    for (const TLiteStatementText& s : statements) CheckStatement(s.FirstWord, s.Text);
    FWalking = true;
  }
  try {
    try {
      InternalPrepare();
    } catch (const ESQLiteError& e) {
      TranslatePrepareError(e);
      throw;
    }
  } catch (...) {
    // The first statement of a text of several is named as the later ones
    // are when they fail to prepare.
    if (FStatementStart == 0) {
      FStatementsDone = 0;
      NameFailedStatement();
    }
    throw;
  }
  FCursorState = csPrepared;
}

void TSQLiteCommand::InternalPrepare() { PrepareCurrent(); }

bool TSQLiteCommand::RetryBusy(int32_t code, std::chrono::steady_clock::time_point started) {
  const int primary = code & 0xFF;
  const int32_t timeout = FSQLiteConnection->GetBusyTimeout();
  // A refusal a callback raised is no lock to wait for.
  if (timeout == 0 || FSQLiteConnection->CallbackErrors().Pending() || (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)) return false;
  // The busy timeout is in milliseconds.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (elapsed > timeout) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

bool TSQLiteCommand::PrepareCurrent() {
  TSQLiteConnection& c = *FSQLiteConnection;
  TSQLite3API& api = c.API();
  const auto started = std::chrono::steady_clock::now();
  const char* base = FStatementText.c_str();
  const int remaining = static_cast<int>(FStatementText.size() - FStatementStart);
  for (;;) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    TSQLiteConnection::TStatementWrites outer = c.StartPrepare();
    const int rc = api.sqlite3_prepare_v2(api.DatabaseHandle, base + FStatementStart, remaining, &stmt, &tail);
    c.NotePrepared(rc == SQLITE_OK ? stmt : nullptr, std::move(outer));
    if (c.CallbackErrors().Pending()) {
      if (stmt) api.sqlite3_finalize(stmt);
      c.CallbackErrors().RaisePending();
    }
    if (RetryBusy(rc, started)) continue;
    if (rc != SQLITE_OK) Check(rc);
    SetStatement(stmt);
    FTail = tail ? static_cast<size_t>(tail - base) : FStatementText.size();
    FTransactionEnd = teNone;
    FControlsTransaction = false;
    if (stmt) {
      // Only a statement that starts with one of the words is read.
      const size_t from = FStatementStart;
      const size_t to = FTail;
      const char* p = base + from;
      while (p < base + to && static_cast<unsigned char>(*p) <= 32) ++p;
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p < base + to ? *p : ' ')));
      if (c == 'B' || c == 'C' || c == 'E' || c == 'R' || c == 'S' || c == '-' || c == '/') {
        const std::string statement = FStatementText.substr(from, to - from);
        FControlsTransaction = ControlsLiteTransaction(statement);
        if (FControlsTransaction) FTransactionEnd = TransactionEndOf(statement);
      }
    }
    while (FTail < FStatementText.size() && static_cast<unsigned char>(FStatementText[FTail]) <= 32) ++FTail;
    return stmt != nullptr;
  }
}

int32_t TSQLiteCommand::Step() {
  TSQLiteConnection& c = *FSQLiteConnection;
  TSQLite3API& api = c.API();
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const int rc = c.Engine(c.StepStatement(FStmt));
    if (RetryBusy(rc, started)) {
      api.sqlite3_reset(FStmt);
      continue;
    }
    FLastStepResult = rc;
    return rc;
  }
}

void TSQLiteCommand::UpdateCommandType() {
  const bool rows = FStmt && FSQLiteConnection->API().sqlite3_column_count(FStmt) > 0;
  FCommandType = rows || FMetadataPragma ? ctCursor : ctStatement;
}

void TSQLiteCommand::Unprepare() {
  if (FStmt) FinalizeStatement();
  FCursorState = csInactive;
  FCommandType = ctUnknown;
  FWalking = false;
  TCRCommand::Unprepare();
  FCursorState = csInactive;
}

void TSQLiteCommand::Execute() {
  FStatementsDone = 0;
  CheckStatementAlive();
  if (FCursorState > csPrepared) return;
  // Dates are bound in the connection's formats, the forms its record sets
  // read them back in (a record set has taken them already).
  if (!ExecutingForRecordSet) TakeConnectionFormats();
  try {
    InternalExecute();
  } catch (...) {
    if (!ExecutingForRecordSet && AfterExecute) AfterExecute(false);
    throw;
  }
  if (!ExecutingForRecordSet && AfterExecute) AfterExecute(true);
}

void TSQLiteCommand::ExecuteBatchPart(int32_t iters, int32_t offset) {
  FBatchCount = iters;
  FBatchOffset = offset;
  const bool prepared = GetPrepared();
  if (!prepared) Prepare();
  try {
    RunAsOneBatch(iters, [this] { Execute(); });
  } catch (...) {
    if (!prepared) Unprepare();
    throw;
  }
  if (!prepared) Unprepare();
}

void TSQLiteCommand::RunAsOneBatch(int32_t rows, const std::function<void()>& body) {
  // The rows of a batch run as one statement for the virtual tables: in
  // one SQLite transaction (begun at the first row, committed after the
  // last), or, inside a transaction the text or the caller opened in
  // SQLite, in one savepoint of it. A failing row undoes the whole batch
  // (the transaction rolled back, or the savepoint rolled back to, leaving
  // the transaction's earlier work pending), and no row pays for a
  // transaction of its own.
  if (!FSQLiteConnection) throw Exception("Connection is not defined");
  TSQLite3API& api = FSQLiteConnection->API();
  const bool batch = rows > 1;
  const bool transaction = batch && api.sqlite3_get_autocommit(api.DatabaseHandle) != 0;
  const std::string savepoint = BatchSavepointName();
  auto onSavepoint = [&](const char* verb) { FSQLiteConnection->ExecuteSQL(std::string(verb).append(savepoint)); };
  if (transaction)
    FSQLiteConnection->ExecuteSQL("BEGIN");
  else if (batch)
    onSavepoint("SAVEPOINT ");
  try {
    body();
    if (transaction)
      FSQLiteConnection->ExecuteSQL("COMMIT");
    else if (batch)
      onSavepoint("RELEASE ");
  } catch (...) {
    // SQLite ends the transaction itself on some failures (OR ROLLBACK
    // among them): then there is nothing left to roll back.
    if (batch && api.sqlite3_get_autocommit(api.DatabaseHandle) == 0) {
      try {
        if (transaction) {
          FSQLiteConnection->ExecuteSQL("ROLLBACK");
        } else {
          onSavepoint("ROLLBACK TO ");
          onSavepoint("RELEASE ");
        }
      } catch (...) {
        // the batch's own error is the one reported
      }
    }
    throw;
  }
}

void TSQLiteCommand::InternalExecute() {
  if (!FSQLiteConnection) throw Exception("Connection is not defined");
  FRowsAffected = 0;
  FBatchExecuted = 0;
  const int32_t rows = FBatchCount > 0 ? FBatchCount : 1;
  for (int32_t i = 0; i < rows; ++i) {
    const bool ownPrepare = !GetPrepared();
    // Every execution starts at the first statement of the text.
    if (!ownPrepare && FStatementStart != 0) {
      FinalizeStatement();
      FWalking = false;
    }
    if (!GetPrepared()) Prepare();
    try {
      RunStatements(FBatchOffset + i, rows);
    } catch (...) {
      NoteTransactionState();
      if (ownPrepare) Unprepare();
      throw;
    }
    // The transaction state as the text left it (it may begin or end one),
    // once the batch's rows have run the text.
    if (i == rows - 1) NoteTransactionState();
    if (ownPrepare) Unprepare();
  }
}

bool TSQLiteCommand::SQLiteInTransaction() const {
  TSQLite3API& api = FSQLiteConnection->API();
  return api.sqlite3_get_autocommit(api.DatabaseHandle) == 0;
}

void TSQLiteCommand::NoteTransactionState() noexcept {
  try {
    if (TCRTransaction* tx = FSQLiteConnection->GetInternalTransaction()) tx->DetectInTransaction(false);
  } catch (...) {
    // read again at the next statement
  }
}

void TSQLiteCommand::RunStatements(int32_t row, int32_t rows) {
  TSQLite3API& api = FSQLiteConnection->API();
  FStatementsDone = 0;
  for (;;) {
    try {
      // A transaction begun for the statement stays open when it fails,
      // as one begun for it alone would.
      BeginUserWriteOf();
      RunStatement(row);
    } catch (...) {
      NameFailedStatement();
      throw;
    }
    if (FCommandType != ctCursor) {
      // Only a statement that writes changes rows: sqlite3_changes still
      // counts the last one that did.
      if (FStmt && !api.sqlite3_stmt_readonly(FStmt)) FRowsAffected += api.sqlite3_changes(api.DatabaseHandle);
      if (rows > 1 || FBatchOffset > 0) ++FBatchExecuted;
    }
    ++FStatementsDone;
    try {
      if (!PrepareNextStatement()) break;
    } catch (...) {
      NameFailedStatement();
      throw;
    }
  }
  FSQLiteConnection->LastInsertId = FCommandType == ctCursor ? 0 : api.sqlite3_last_insert_rowid(api.DatabaseHandle);
}

bool TSQLiteCommand::BeginUserWriteOf() {
  // The first statement's is the caller's, begun before the text; only a
  // statement that changes rows begins one (a PRAGMA, ANALYZE or a
  // SAVEPOINT begins none of the user's, as it would not alone).
  if (FStatementsDone == 0 || !FStmt || FControlsTransaction || !BeginUserWrite || !EndUserTransaction)
    return false;
  if (FSQLiteConnection->API().sqlite3_stmt_readonly(FStmt)) return false;
  const size_t end = std::max(FTail, FStatementStart);
  return ChangesLiteRows(FStatementText.substr(FStatementStart, end - FStatementStart)) && BeginUserWrite();
}

void TSQLiteCommand::RunStatement(int32_t row) {
  // After a commit that failed once it began, a COMMIT or END raises that
  // commit's error again, whatever is open.
  if (FStmt && FTransactionEnd == teCommit) FSQLiteConnection->CheckNoFailedCommit();
  // Only blanks and comments, or a statement that ended the user's
  // transaction alone: nothing for SQLite to run.
  if (!FStmt || EndsUserTransactionAlone()) {
    FCommandType = ctStatement;
    return;
  }
  TSQLite3API& api = FSQLiteConnection->API();
  const bool sqlOpen = SQLiteInTransaction();
  api.sqlite3_reset(FStmt);
  FSQLiteConnection->Engine(SQLITE_OK);
  BindRow(row);
  const int rc = Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Check(rc);
  UpdateCommandType();
  // SQLite's transaction ended with a COMMIT, END or ROLLBACK: the user's
  // ends too.
  if (sqlOpen && !SQLiteInTransaction() && EndsTransactionWhole()) EndUserTransaction(FTransactionEnd == teCommit);
}

bool TSQLiteCommand::EndsTransactionWhole() const { return FTransactionEnd != teNone && EndUserTransaction; }

bool TSQLiteCommand::EndsUserTransactionAlone() {
  // SQLite has none open: the statement ends the user's only, when there
  // is one (else it runs, and fails as SQLite fails it).
  return EndsTransactionWhole() && !SQLiteInTransaction() && EndUserTransaction(FTransactionEnd == teCommit);
}

bool TSQLiteCommand::PrepareNextStatement() {
  if (FTail >= FStatementText.size()) return false;
  TSQLite3API& api = FSQLiteConnection->API();
  sqlite3_stmt* held = FStmt;
  FStmt = nullptr;
  FBindMapStmt = nullptr;
  FStatementStart = FTail;
  bool next = false;
  try {
    next = PrepareCurrent();
  } catch (...) {
    if (held) api.sqlite3_finalize(held);
    // No statement left: the connection forgets this command as its owner
    // (it would finalize a statement of a freed command at its close).
    SetStatement(nullptr);
    throw;
  }
  if (!next) {
    // Only blanks and comments followed: the last statement stays.
    SetStatement(held);
    return false;
  }
  if (held) api.sqlite3_finalize(held);
  return true;
}

void TSQLiteCommand::NameFailedStatement() noexcept {
  if (!FMultiStatement) return;
  try {
    std::rethrow_exception(std::current_exception());
  } catch (Exception& e) {
    try {
      constexpr size_t shown = 200;
      // A statement that failed to prepare has no end from SQLite: it ends
      // where the lexer splits the rest of the text.
      std::string text;
      if (FTail > FStatementStart) {
        text = FStatementText.substr(FStatementStart, FTail - FStatementStart);
      } else {
        const std::vector<TLiteStatementText> rest = SplitLiteStatements(FStatementText.substr(FStatementStart));
        if (!rest.empty()) text = rest.front().Text;
      }
      text = TrimText(text);
      if (!text.empty() && text.back() == ';') text.pop_back();
      if (text.size() > shown) text = text.substr(0, shown) + "...";
      std::string note = " (statement " + std::to_string(FStatementsDone + 1) + " of the text, \"" + text + "\"; ";
      // Of the failing statement itself only its own error can tell whether
      // it took effect (a commit that could not be put back may be found at
      // the next open).
      const bool mayBeKept = e.MayHaveTakenEffect();
      if (FStatementsDone == 0) note += mayBeKept ? "no statement before it took effect; its own commit may be kept)"
                                                  : "no statement of the text took effect)";
      else if (FStatementsDone == 1) note += "statement 1 before it took effect";
      else note += "statements 1 to " + std::to_string(FStatementsDone) + " before it took effect";
      if (FStatementsDone > 0) note += mayBeKept ? "; its own commit may be kept)" : ")";
      e.SetMessage(e.Message() + note);
    } catch (...) {
      // the error goes on as it was
    }
  } catch (...) {
    // an error of another kind goes on as it was
  }
}

// --- binding --------------------------------------------------------------

void TSQLiteCommand::MapParameters() {
  TSQLite3API& api = FSQLiteConnection->API();
  const int n = api.sqlite3_bind_parameter_count(FStmt);
  const bool byName = FParams.Count() != n || (FParamsInfo.Count() > 0 && FParamsInfo.Count() != n) ||
                      FMultiStatement;
  auto named = [&](int32_t j, const std::string& key) {
    auto* p = dynamic_cast<TSQLiteParamDesc*>(FParams[j]);
    const std::string& sqlName = p && !p->SQLName.empty() ? p->SQLName : FParams[j]->GetName();
    return AsciiSameText(sqlName, key);
  };
  FBindMap.assign(static_cast<size_t>(n), -1);
  for (int k = 1; k <= n; ++k) {
    int32_t target = -1;
    const char* name = api.sqlite3_bind_parameter_name(FStmt, k);
    // "?NNN" is parameter NNN of the list (ParseSQL gives parameters by
    // position their numbers in the first statement).
    if (name && *name && *name != '?') {
      // SQLite numbers parameters in their order in the statement, which
      // need not be the list's ("?2, ?1"): a name that is not the one at
      // the same place is looked up.
      const std::string key(name + 1);
      if (k - 1 < FParams.Count() && named(k - 1, key)) target = k - 1;
      for (int32_t j = 0; j < FParams.Count() && target < 0; ++j)
        if (named(j, key)) target = j;
      if (target < 0 && byName) continue;  // refused when the row is bound
    }
    if (target < 0 && k - 1 < FParams.Count()) target = k - 1;
    FBindMap[static_cast<size_t>(k - 1)] = target;
  }
  FBindMapStmt = FStmt;
  FBindMapParams = FParams.Count();
}

void TSQLiteCommand::BindRow(int32_t row) {
  if (FBindMapStmt != FStmt || FBindMapParams != FParams.Count()) MapParameters();
  TParamValueView view;
  for (size_t k = 0; k < FBindMap.size(); ++k) {
    const int32_t target = FBindMap[k];
    if (target < 0) throw Exception("Incorrect parameter.");
    const int index = static_cast<int>(k + 1);
    if (ParamValueSource && ParamValueSource->GetParamValue(target, row, view)) {
      BindView(index, view);
      continue;
    }
    TParamDesc* param = FParams[target];
    // The item itself, not a copy: a batch binds every row's text from it.
    const Variant& value = *param->GetItemPtr(param->GetArraySize() > 1 ? row : 0);
    uint16_t dataType = param->GetDataType();
    if (dataType == 0) dataType = TSQLiteTypes::GetVarDataType(value.VarType());
    BindParams(index, dataType, param->GetSubDataType(), value.IsEmptyOrNull(), value);
  }
}

void TSQLiteCommand::BindView(int32_t index, const TParamValueView& value) {
  TSQLite3API& api = FSQLiteConnection->API();
  int rc = SQLITE_OK;
  // Text and bytes stay where the source keeps them until the statement has
  // run, so SQLite binds them without a copy of its own.
  switch (value.Kind) {
    case TParamValueView::vkNull: rc = api.sqlite3_bind_null(FStmt, index); break;
    case TParamValueView::vkInt64: rc = api.sqlite3_bind_int64(FStmt, index, value.Int); break;
    case TParamValueView::vkDouble: rc = api.sqlite3_bind_double(FStmt, index, value.Double); break;
    case TParamValueView::vkText:
      rc = api.sqlite3_bind_text(FStmt, index, value.Data, BindLength(value.Size), SQLITE_STATIC);
      break;
    case TParamValueView::vkBytes:
      // No bytes may come without an address, which SQLite binds as NULL:
      // zero-length bytes stay a zero-length blob.
      if (value.Size == 0) rc = api.sqlite3_bind_zeroblob(FStmt, index, 0);
      else rc = api.sqlite3_bind_blob(FStmt, index, value.Data, BindLength(value.Size), SQLITE_STATIC);
      break;
  }
  // Binding runs no callback: nothing is kept for Check to raise on success.
  if (rc != SQLITE_OK) Check(rc);
}

int TSQLiteCommand::BindLength(size_t size) {
  // Beyond what SQLite's length argument holds: refused as SQLite refuses
  // what is longer than its limit.
  if (size > static_cast<size_t>(INT32_MAX)) Check(SQLITE_TOOBIG);
  return static_cast<int>(size);
}

void TSQLiteCommand::BindText(int32_t index, const std::string& utf8) {
  Check(FSQLiteConnection->API().sqlite3_bind_text(FStmt, index, utf8.data(), static_cast<int>(utf8.size()),
                                                   SQLITE_TRANSIENT));
}

namespace {

TSQLTimeStamp StampOf(const Variant& value) {
  if (IsSQLTimeStampVariant(value) || value.IsEmptyOrNull()) return VariantToSQLTimeStamp(value);
  if (IsSQLTimeStampOffsetVariant(value)) return TimeStampPart(VariantToSQLTimeStampOffset(value));
  return DateTimeToSQLTimeStamp(value.AsDateTime());
}

TBlob* BlobOf(const Variant& value) {
  if (value.VarType() != (varByRef | varUnknown)) return nullptr;
  TSharedObject* object = TSharedObject::FromVariant(value);
  if (!object) return nullptr;
  auto* blob = dynamic_cast<TBlob*>(object);
  if (!blob) throw Exception("Cannot convert type");
  return blob;
}

}  // namespace

void TSQLiteCommand::BindParams(int32_t index, uint16_t dataType, uint16_t subDataType, bool isNull,
                                const Variant& value) {
  TSQLite3API& api = FSQLiteConnection->API();
  if (isNull) {
    Check(api.sqlite3_bind_null(FStmt, index));
    return;
  }
  switch (dataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
      Check(api.sqlite3_bind_int64(FStmt, index, value.AsInt64()));
      return;
    case dtSingle: case dtFloat: case dtCurrency: case dtBCD: case dtFMTBCD:
      Check(api.sqlite3_bind_double(FStmt, index, value.AsDouble()));
      return;
    case dtBoolean:
      Check(api.sqlite3_bind_int64(FStmt, index, value.AsBoolean() ? 1 : 0));
      return;
    case dtDate:
      BindText(index, FormatDateTime(DateFormat, value.AsDateTime(), MakeFormatSettings()));
      return;
    case dtTime:
      BindText(index, FormatDateTime(TimeFormat, value.AsDateTime(), MakeFormatSettings()));
      return;
    case dtDateTime:
      BindText(index, FormatDateTime(DateFormat + " " + TimeFormat, value.AsDateTime(), MakeFormatSettings()));
      return;
    case dtSQLTimeStamp:
    case dtPythonTimeStamp:
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset full{};
      if (dataType == dtSQLTimeStampOffset) {
        full = VariantToSQLTimeStampOffset(value);
      } else {
        const TSQLTimeStamp ts = StampOf(value);
        full = WithZone(ts, 0, 0);
      }
      const bool timeOnly = dataType == dtPythonTimeStamp || subDataType == dtTime;
      TDateTime whole = 0;
      TryEncodeTime(full.Hour, full.Minute, full.Second, 0, whole);
      if (!timeOnly && full.Year != 0) {
        TDateTime date = 0;
        if (TryEncodeDate(full.Year, full.Month, full.Day, date)) whole = date + (date < 0 ? -whole : whole);
      }
      std::string text =
          FormatDateTime(timeOnly ? TimeFormat : DateFormat + " " + TimeFormat, whole, MakeFormatSettings());
      text += FractionText(full.Fraction, LiteFractionDigits);
      if (dataType == dtSQLTimeStampOffset) {
        text += ' ';
        text += ZoneOffsetText(full.TimeZoneHour, full.TimeZoneMinute, TimeSeparator);
      }
      BindText(index, text);
      return;
    }
    case dtGuid:
      if (value.IsText()) {
        if (subDataType == dtString) {
          BindText(index, FSQLiteConnection->EncodeString(value.AsString()));
        } else {
          TGuid guid;
          std::string text(TrimText(value.AsString()));
          if (!text.empty() && text.front() != '{') text = "{" + text + "}";
          if (!TryTextToGuid(text, guid)) throw Exception("Cannot convert type");
          uint8_t bytes[16];
          WriteUnaligned<uint32_t>(bytes, guid.D1);
          WriteUnaligned<uint16_t>(bytes + 4, guid.D2);
          WriteUnaligned<uint16_t>(bytes + 6, guid.D3);
          std::memcpy(bytes + 8, guid.D4, 8);
          Check(api.sqlite3_bind_blob(FStmt, index, bytes, 16, SQLITE_TRANSIENT));
        }
        return;
      }
      [[fallthrough]];
    case dtBytes: case dtVarBytes: case dtBlob: {
      if (const std::u16string* wide = value.WideStringData()) {
        BindText(index, WideToUtf8(*wide));
      } else if (value.IsArray()) {
        if (!VarIsByteArray(value)) throw Exception("Cannot convert type");
        auto bytes = VarArrayBytes(value);
        // No bytes may come without an address, which SQLite binds as NULL:
        // zero-length bytes stay a zero-length blob.
        if (bytes.empty()) Check(api.sqlite3_bind_zeroblob(FStmt, index, 0));
        else Check(api.sqlite3_bind_blob(FStmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
      } else if (value.VarType() == (varByRef | varUnknown)) {
        TBlob* blob = BlobOf(value);
        if (!blob || blob->IsNull()) {
          Check(api.sqlite3_bind_null(FStmt, index));
        } else if (blob->IsEmpty()) {
          Check(api.sqlite3_bind_zeroblob(FStmt, index, 0));
        } else {
          blob->CompactPieces(0);
          Check(api.sqlite3_bind_blob(FStmt, index, blob->FirstPieceData(), blob->FirstPieceUsed(),
                                      SQLITE_TRANSIENT));
        }
      } else {
        BindText(index, value.AsString());
      }
      return;
    }
    default: {
      if (const std::u16string* wide = value.WideStringData()) {
        BindText(index, WideToUtf8(*wide));
      } else if (value.VarType() == (varByRef | varUnknown)) {
        TBlob* blob = BlobOf(value);
        if (!blob || blob->IsNull()) Check(api.sqlite3_bind_null(FStmt, index));
        else if (blob->IsUnicode()) BindText(index, WideToUtf8(blob->GetAsWideString()));
        else BindText(index, blob->GetAsString());
      } else {
        BindText(index, value.AsString());
      }
      return;
    }
  }
}
