/*
 * Turns the SQL set on a command into the text its engine runs, and runs parameter arrays as one
 * batch. SetSQL passes the text to ParseSQL, which walks it with the engine's lexer and lets
 * ParseParam replace each parameter marker and record its position. The statement kind is found on
 * the way or, if still qtUnparsed, when IsDMLStatement first asks for it. ExecuteBatch hands the
 * work to a second command on the same connection and uses the connection's internal transaction
 * to commit or undo it. Operations that depend on the engine raise the abstract error here and
 * need an override.
 */
#include "provider/CRAccessCommand.h"

#include <cstring>

#include "foundation/CRParser.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessTransaction.h"

// Must not return: the non-void stubs that call it have no return statement of their own.
void RaiseAbstractError() { throw EAbstractError("Abstract Error"); }

namespace {
constexpr int lxColon = 16;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;
}  // namespace

// ---------------------------------------------------------------------------
// Class operations

const TCRTableInfoClass& TCRCommandClass::GetTableInfoClass() const { return TCRTableInfo::Class(); }
const TSQLInfoClass& TCRCommandClass::GetSQLInfoClass() const { return TSQLInfo::Class(); }
const TParamDescClass& TCRCommandClass::GetParamDescClass() const { return TParamDesc::Class(); }

TSQLParserClassRef TCRCommandClass::GetParserClass() const {
  CRACCESS_ASSERT_MSG(false, "Must be overrided");
}

// ---------------------------------------------------------------------------

TCRCommand::TCRCommand() = default;

TCRCommand::~TCRCommand() {
  // The batch command points back here through Owner, so it goes first, while this command is
  // still whole.
  FBatchCommand.reset();
  FParams.Clear();
  FParamsInfo.Clear();
  FSQLInfo.reset();
}

std::unique_ptr<TSQLInfo> TCRCommand::CreateSQLInfo() { return GetSQLInfoClass().Create(GetParserClass()); }

// The connection's info takes precedence; a command without a connection builds its own once and
// keeps it. The caller does not own the result.
TSQLInfo* TCRCommand::GetSQLInfo() {
  if (FConnection) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

void TCRCommand::CreateBatchCommand() {
  if (FBatchCommand) return;
  CRACCESS_ASSERT(FConnection != nullptr);
  FBatchCommand = FConnection->GetCommandClass().Create();
  FBatchCommand->Owner = this;
  FBatchCommand->SetConnection(FConnection);
  // The batch text already carries its final markers. Scanning it again would collect a second set
  // of parameters in the batch command.
  FBatchCommand->SetOption(optDisableParamScan, OptFromBool(true));
  FBatchCommand->TrimFixedChar = TrimFixedChar;
}

void TCRCommand::ExecuteBatchPart(int32_t iters, int32_t offset) {
  CRACCESS_ASSERT(FBatchCommand != nullptr);
  FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
  // Count and offset must follow SetSQL, which resets them to 1 and 0.
  FBatchCommand->SetOption(optBatchCount, OptFromInt(iters));
  FBatchCommand->SetOption(optBatchOffset, OptFromInt(offset));
  FBatchCommand->FBatchExecuted = 0;
  FBatchCommand->Execute();
}

void TCRCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

bool TCRCommand::GetPrepared() { RaiseAbstractError(); }
void TCRCommand::Execute() { RaiseAbstractError(); }
TCursorState TCRCommand::GetCursorState() { RaiseAbstractError(); }
void TCRCommand::SetCursorState(TCursorState) { RaiseAbstractError(); }
std::string TCRCommand::CreateProcedureCall(const std::string&, bool, bool) { RaiseAbstractError(); }

// The address in 16 hex digits keeps the names of live commands apart: a command at 0x7F10 uses
// SAVEPOINT_BU_0000000000007F10.
std::string TCRCommand::BatchSavepointName() const {
  return "SAVEPOINT_BU_" + Format("%.16X", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

void TCRCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  if (!IsDMLStatement()) throw Exception("The SQL statement is not allowable for a bulk operation");
  // The range is measured against the first parameter's array: 10 iterations from offset 5 need at
  // least 15 elements. The sum is taken in 64 bits so that large values cannot wrap below the
  // limit.
  if (iters < 0 || offset < 0 ||
      (FParams.Count() > 0 && FParams.GetItem(0)->GetArraySize() < static_cast<int64_t>(iters) + offset))
    throw Exception("Invalid batch parameters count");
  CreateBatchCommand();
  TCRTransaction* tx = FConnection ? FConnection->GetInternalTransaction() : nullptr;
  CRACCESS_ASSERT(tx != nullptr);
  const bool wasActive = tx->GetInTransaction();
  // A transaction that was already open is locked for the whole batch; the guard below unlocks it
  // on every way out, exceptions included.
  if (wasActive) tx->Lock();
  struct Unlocker {
    TCRTransaction* tx;
    bool locked;
    ~Unlocker() {
      if (locked) tx->Unlock();
    }
  } unlocker{tx, wasActive};

  std::string savepoint;
  bool started = false;
  // The adjusted count only serves as a signal: if it differs from iters, the batch gets a
  // transaction or savepoint even when the engine's flags ask for none.
  const int32_t n = AdjustBatchCount(iters);
  try {
    if ((NeedBatchTransaction() || n != iters) && !wasActive) {
      tx->StartTransaction();
      started = true;
    }
    // Inside the caller's transaction a savepoint is used instead, so a failed batch can be undone
    // without losing the caller's earlier work.
    if ((NeedBatchSavepoint() || n != iters) && tx->GetInTransaction() && wasActive) {
      savepoint = BatchSavepointName();
      tx->Savepoint(savepoint);
    }
    ExecuteBatchPart(iters, offset);
    // Commits only a transaction that was not open on entry; the caller's own stays open.
    if (tx->GetInTransaction() && !wasActive) tx->Commit();
    // A successful batch does not leave its savepoint behind.
    if (!savepoint.empty() && tx->GetInTransaction()) tx->ReleaseSavepoint(savepoint);
  } catch (...) {
    try {
      // A transaction or savepoint the batch opened itself never stays
      // open after a failure, whatever the engine's batch flags say.
      if ((NeedBatchTransaction() || NeedBatchSavepoint() || started || !savepoint.empty()) &&
          tx->GetInTransaction()) {
        if (!savepoint.empty()) {
          // Rolling back to a savepoint leaves it defined, so it still has to be released.
          tx->RollbackToSavepoint(savepoint);
          tx->ReleaseSavepoint(savepoint);
        } else if (!wasActive) {
          tx->Rollback();
        }
      }
    } catch (...) {
      // the batch's own error is the one reported
    }
    // Runs after the rollback and before the error goes on to the caller. A batch refused by the
    // checks at the top throws without reaching it.
    if (OnBatchDone) OnBatchDone(false);
    throw;
  }
  if (OnBatchDone) OnBatchDone(true);
}

void TCRCommand::SetSQL(const std::string& value) {
  FSQLType = qtUnparsed;
  FBatchCount = 1;
  FBatchOffset = 0;
  FInputSQL = value;
  // With the scan disabled, the text goes to the engine as it is, and the existing parameters and
  // positions stay.
  if (!FDisableParamScan) FSQL = ParseSQL(value, &FParams, std::string());
  else FSQL = value;
}

// Unlike SetSQL, this keeps the batch count and offset.
void TCRCommand::ReparseSQL() { FSQL = ParseSQL(FInputSQL, &FParams, std::string()); }

// FParams owns the new parameter; the returned pointer is borrowed and ends with the list entry.
TParamDesc* TCRCommand::AddParam() {
  std::unique_ptr<TParamDesc> p = GetParamDescClass().Create();
  p->Owner = this;
  TParamDesc* result = p.get();
  FParams.Add(std::move(p));
  return result;
}

void TCRCommand::AddParamPosition(const std::string& name, int32_t start, int32_t end, TParamDesc* param) {
  TDAParamInfo* info = FParamsInfo.Add();
  info->ParamName = name;
  info->ParamRef = param;
  info->StartPosition = start;
  info->EndPosition = end;
  info->TextBuilder = nullptr;
}

namespace {
std::unique_ptr<TParser> MakeLexer(TSQLParserClassRef parserClass, const std::string& text) {
  CRACCESS_ASSERT(parserClass != nullptr);
  return parserClass->Create(text);
}
}  // namespace

// With a params list, markers become "?"; with null, each becomes renamePrefix plus the parameter
// name. The list is rebuilt only while FCreateParams is on; otherwise its entries are matched to
// the markers by order.
std::string TCRCommand::ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) {
  int32_t count = 0;
  FParamsInfo.Clear();
  if (FCreateParams && params) params->Clear();
  // Leaves before FSQLType is touched, so after SetSQL it stays qtUnparsed and IsDMLStatement
  // works it out later.
  if (sql.find(':') == std::string::npos && sql.find('?') == std::string::npos) return sql;

  FSQLType = qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  const char leftQuote = info->LeftQuote();
  const char rightQuote = info->RightQuote();
  std::string builder;
  builder.reserve(sql.size() + sql.size() / 2);
  std::unique_ptr<TParser> parser = MakeLexer(GetParserClass(), sql);
  // Blanks must be seen because one right after a marker means the parameter has no name. Comments
  // are skipped, so markers inside them do not count, yet text between markers is copied from sql
  // by position and keeps its comments.
  parser->OmitBlanks = false;
  parser->OmitComments = true;
  parser->KeepStringQuotes = true;
  parser->DecSeparator = '.';
  int64_t last = parser->CurrPos();
  bool withSeen = false;
  int32_t code = 0;
  std::string text;
  for (;;) {
    int32_t previous = code;
    code = parser->GetNext(text);
    if (code == lkEnd) break;
    if (code == lxColon || code == lxQuestion) {
      // The lexer stands just past the one-character marker. In "a=:x and b=?" the first marker is
      // at 2, so "a=" is copied, then " and b=" before the second, giving "a=? and b=?" with
      // parameters x and p1.
      int64_t markerStart = parser->CurrPos() - 1;
      builder.append(sql, static_cast<size_t>(last), static_cast<size_t>(markerStart - last));
      ParseParam(builder, *parser, params, code == lxColon ? ':' : '?', leftQuote, rightQuote, renamePrefix,
                 previous, count);
      ++count;
      last = parser->CurrPos();
    } else if (FSQLType == qtUnknown) {
      switch (code) {
        case lxSELECT: FSQLType = qtSelect; break;
        case lxWITH: withSeen = true; break;
        case lxAS:
          if (withSeen) FSQLType = qtSelect;
          break;
        case lxDELETE: FSQLType = qtDelete; break;
        case lxINSERT: FSQLType = qtInsert; break;
        case lxUPDATE: FSQLType = qtUpdate; break;
        default:
          if (info->IsCursorKeyword(code)) FSQLType = qtCursor;
      }
    } else if (code == lxRETURNING && info->SupportsReturning()) {
      if (FSQLType == qtInsert) FSQLType = qtInsertReturning;
      else if (FSQLType == qtUpdate) FSQLType = qtUpdateReturning;
    }
  }
  if (static_cast<size_t>(last) < sql.size()) builder.append(sql, static_cast<size_t>(last), std::string::npos);
  return builder;
}

void TCRCommand::ParseParam(std::string& builder, TParser& parser, TParamDescs* params, char marker,
                            char leftQuote, char rightQuote, const std::string& renamePrefix,
                            int32_t previousCode, int32_t count) {
  std::string text;
  int32_t code = parser.GetNext(text);
  bool at = false;
  if (code == lxAt) {
    at = true;
    code = parser.GetNext(text);
  }
  // A "?" is a parameter whatever follows it ("a = ?;", "?+1"); only a name
  // or number right after it names the parameter.
  const bool bare = code == lxComma || code == lxRightBracket || code == lkBlank || code == lkEnd ||
                    (marker == '?' && !at && code != lkIdentifier && code != lkNumber && code < 100);
  const bool starts = (code == lkIdentifier || code == lkNumber || code >= 100 || bare) &&
                      !IsNotParamLexem(code, previousCode);
  if (!starts) {
    // ParseSQL resumes after the lexeme read here, so marker and lexeme must be written back or
    // they would be lost. In "a::int" the second colon ends up here, both colons are kept, and int
    // is plain text.
    builder += marker;
    if (at) builder += '@';
    builder += text;
    return;
  }
  std::string name;
  // An unnamed marker is named by its index among the markers, so "VALUES (?, ?)" gives p0 and p1.
  // The lexeme after it is pushed back because it belongs to the statement.
  if (bare) {
    name = "p";
    name += std::to_string(count);
    parser.Back();
  } else {
    if (at) name = "@";
    name += text;
    // A name such as 1st arrives as a number and an identifier, which are joined again.
    if (code == lkNumber) {
      std::string next;
      int32_t nextCode = parser.GetNext(next);
      if (nextCode == lkIdentifier) name += next;
      else parser.Back();
    }
  }
  if (name.size() > 1 && name.front() == leftQuote && name.back() == rightQuote)
    name = name.substr(1, name.size() - 2);
  if (params) {
    TParamDesc* param = nullptr;
    if (FCreateParams) {
      param = AddParam();
      param->SetName(name);
    } else if (FParamsInfo.Count() < params->Count()) {
      param = params->GetItem(FParamsInfo.Count());
    }
    // Positions are 1-based in the rewritten text, with end just past the "?": after "a=" they are
    // 3 and 4. They are taken before AfterParamParsed, which may extend the builder.
    int32_t start = static_cast<int32_t>(builder.size()) + 1;
    builder += '?';
    int32_t end = static_cast<int32_t>(builder.size()) + 1;
    AddParamPosition(name, start, end, param);
    AfterParamParsed(builder, parser, param);
  } else {
    builder += renamePrefix;
    builder += name;
  }
}

// Judges by the first lexeme and rewrites nothing. An unrecognized statement becomes qtUnknown,
// not qtUnparsed, so IsDMLStatement does not parse it again.
void TCRCommand::ParseSQLTypeOf(const std::string& sql) {
  FSQLType = qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  std::unique_ptr<TParser> parser = MakeLexer(GetParserClass(), sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  parser->KeepStringQuotes = true;
  parser->DecSeparator = '.';
  std::string text;
  int32_t code = parser->GetNext(text);
  switch (code) {
    case lxDELETE: FSQLType = qtDelete; break;
    case lxINSERT:
      FSQLType = qtInsert;
      if (info->SupportsReturning() && parser->ToLexem(lxRETURNING) != lkEnd) FSQLType = qtInsertReturning;
      break;
    case lxUPDATE:
      FSQLType = qtUpdate;
      if (info->SupportsReturning() && parser->ToLexem(lxRETURNING) != lkEnd) FSQLType = qtUpdateReturning;
      break;
    case lxWITH: FSQLType = qtSelect; break;
    // Reads up to the first FROM or INTO. "SELECT f(1)" has neither and counts as qtSelectProc;
    // "SELECT a INTO b FROM t" is qtSelectInto, and so is a select whose INTO comes after FROM.
    case lxSELECT: {
      FSQLType = qtSelect;
      int32_t found = lkEnd;
      for (;;) {
        int32_t c = parser->GetNext(text);
        if (c == lkEnd || c == lxFROM || c == lxINTO) {
          found = c;
          break;
        }
      }
      if (found == lkEnd) FSQLType = qtSelectProc;
      else if (found == lxINTO) FSQLType = qtSelectInto;
      else if (parser->ToLexem(lxINTO) != lkEnd) FSQLType = qtSelectInto;
      break;
    }
    default:
      if (info->IsCursorKeyword(code)) FSQLType = qtCursor;
  }
}

bool TCRCommand::IsDMLStatement() {
  if (FSQLType == qtUnparsed) ParseSQLType();
  // Relies on the insert, update, delete and returning kinds lying together in TParsedSQLType,
  // from qtInsert to qtUpdateReturning.
  return FSQLType >= qtInsert && FSQLType <= qtUpdateReturning;
}

bool TCRCommand::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optProviderAutoCommit: FProviderAutoCommit = OptToBool(value); return true;
    case optCreateParams: {
      bool v = OptToBool(value);
      if (v != FCreateParams) {
        FCreateParams = v;
        // Switching creation on rebuilds the parameters from the stored input text. The flag has
        // to be set first because ParseSQL reads it.
        if (v && !FInputSQL.empty()) ReparseSQL();
      }
      return true;
    }
    case optDisableParamScan: FDisableParamScan = OptToBool(value); return true;
    case optQuoteNames: FQuoteNames = OptToBool(value); return true;
    case optEnableBCD: FEnableBCD = OptToBool(value); return true;
    case optEnableFMTBCD: FEnableFMTBCD = OptToBool(value); return true;
    case optBatchCount: FBatchCount = OptToInt(value); return true;
    case optBatchOffset: FBatchOffset = OptToInt(value); return true;
    // These are accepted without storing anything; the executed count changes through
    // SetBatchExecuted instead.
    case optCommandOption29:
    case optCommandOption31:
    case optBatchExecuted:
    case optCommandOption89:
    case optCommandOption92:
      return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

bool TCRCommand::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optCreateParams: value = OptFromBool(FCreateParams); return true;
    case optDisableParamScan: value = OptFromBool(FDisableParamScan); return true;
    case optQuoteNames: value = OptFromBool(FQuoteNames); return true;
    case optCommandOption29: value = OptFromBool(true); return true;
    case optCommandOption32:
    case optCommandOption40:
    case optCommandOption92:
      value = OptFromBool(false);
      return true;
    case optBatchExecuted: value = OptFromInt(FBatchExecuted); return true;
    case optCommandOption89: value = OptFromInt(0); return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}
