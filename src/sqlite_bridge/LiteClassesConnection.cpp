#include "sqlite_bridge/LiteClassesConnection.h"

#include <vector>

#include "platform/Interrupt.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesMetaData.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"
#include "sqlite_bridge/LiteClassesTransaction.h"
#include "sqlite_bridge/LiteCollationVirtual.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"
#include "sqlite_bridge/LiteLoader.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"
#include "typemap/LiteDataTypeMapVirtual.h"

const TCRCommandClass& TSQLiteConnectionClass::GetCommandClass() const { return TSQLiteCommand::Class(); }
const TCRRecordSetClass& TSQLiteConnectionClass::GetRecordSetClass() const { return TSQLiteRecordSet::Class(); }
const TCRTransactionClass& TSQLiteConnectionClass::GetTransactionClass() const {
  return TSQLiteTransaction::Class();
}
const TCRLoaderClass& TSQLiteConnectionClass::GetLoaderClass() const { return TSQLiteLoader::Class(); }
const TCRMetaDataClass& TSQLiteConnectionClass::GetMetaDataClass() const { return TSQLiteMetaData::Class(); }
TCRMapRulesClassRef TSQLiteConnectionClass::GetMapRulesClass() const { return &TLiteMapRules::Create; }

// GetTypes calls this on first use, through ClassType(), and keeps the result for the life of the
// connection.
std::unique_ptr<TSQLiteTypes> TSQLiteConnectionClass::CreateTypes(TSQLiteConnection& connection) const {
  return std::make_unique<TSQLiteTypes>(connection);
}

std::unique_ptr<TSQLiteFunctionManager> TSQLiteConnectionClass::CreateFunctionManager(
    TSQLiteConnection& connection) const {
  return std::make_unique<TSQLiteFunctionManager>(connection);
}

// The API object exists from the start, so FAPI can be used before a connect; the library itself
// is loaded later, by Connect or GetClientVersion.
TSQLiteConnection::TSQLiteConnection() : FAPI(std::make_unique<TSQLite3API>()) {}

// Each stage has its own try block: an exception leaving a destructor would end the program, and a
// failure in one stage must not skip the next.
TSQLiteConnection::~TSQLiteConnection() {
  try {
    FreeInternalCache();
  } catch (...) {
  }
  try {
    Disconnect();
  } catch (...) {
  }
  // A close that failed left the handle: close it for good, whatever it
  // says, so that nothing leaks.
  try {
    FinalizeStatements();
    // A borrowed handle (NativeConnection false) is left to the connection that opened it.
    if (FAPI->DatabaseHandle && NativeConnection) FAPI->sqlite3_close(FAPI->DatabaseHandle);
  } catch (...) {
  }
  FAPI->DatabaseHandle = nullptr;
  FConnected = false;
  // Both managers were built on this connection, so they are released while the object is still
  // whole.
  FFunctionManager.reset();
  FCollationManager.reset();
}

// --- errors -----------------------------------------------------------------

void TSQLiteConnection::GetErrorMessage(int32_t code, int32_t& errorCode, std::string& message) {
  // An extended code held by the library wins over the code passed in, and its message goes with
  // it. If a step returned 19 (constraint) and the extended code is 2067 (unique constraint), the
  // caller gets 2067. With an extended code of 0, the passed code and its general text are used.
  const int32_t extended = FAPI->GetLastExtendedErrorCode();
  if (extended != 0) {
    errorCode = extended;
    message = FAPI->GetLastErrorMessage();
  } else {
    errorCode = code;
    message = TSQLite3API::GetErrorText(code);
  }
}

// Steps can nest: a function called by a running statement may step another one on the same
// connection. The two counters therefore count depth, and FStepping is put back to the outer
// statement afterwards instead of being cleared.
int32_t TSQLiteConnection::StepStatement(sqlite3_stmt* stmt) {
  TSQLite3API& api = API();
  // The reference fixes which counter is used, so the decrement after the step hits the one that
  // was raised.
  int32_t& steps = api.sqlite3_stmt_readonly(stmt) ? FReadOnlySteps : FWritingSteps;
  ++steps;
  sqlite3_stmt* const outer = FStepping;
  FStepping = stmt;
  const int rc = api.sqlite3_step(stmt);
  FStepping = outer;
  --steps;
  // A statement whose rows ran out is reset at once: SQLite counts it as
  // running until then (an EXPLAIN of a write never halts by itself), and a
  // running write keeps COMMIT, RELEASE and SAVEPOINT from ending or
  // opening a transaction. The reset of a finished statement reports
  // nothing and keeps its bindings and its count of changed rows.
  if (rc == SQLITE_DONE) api.sqlite3_reset(stmt);
  return rc;
}

// AuthorizeStatement calls this from inside SQLite's prepare, hence noexcept: a C++ exception must
// not cross C code. SQLite reports an UPDATE once for each column set, so "UPDATE t SET a = 1, b =
// 2" adds (t, a) and (t, b) to the list, while an INSERT or DELETE sets the flag alone.
void TSQLiteConnection::NoteAction(int action, const char* table, const char* column) noexcept {
  // (Reports outside StartPrepare, as those of a statement prepared again
  // by SQLite, go to the next statement prepared: it may only be told of
  // more writes than it makes. Past a bound, a statement counts as one
  // that inserts.)
  if (action == SQLITE_UPDATE && table && column && FPreparing.Updated.size() < 4096) {
    try {
      FPreparing.Updated.emplace_back(table, column);
    } catch (...) {
      // Without the list the statement counts as one that inserts: it
      // keeps the key order.
      FPreparing.InsertsOrDeletes = true;
    }
  } else if (action == SQLITE_INSERT || action == SQLITE_DELETE || action == SQLITE_UPDATE) {
    // An UPDATE also lands here when the table or column is null or the list already holds 4096
    // entries.
    FPreparing.InsertsOrDeletes = true;
  }
}

// Begins a fresh record and hands the unfinished one to the caller, who must pass it on to
// NotePrepared. That keeps a prepare started within another from mixing its writes into the outer
// record.
TSQLiteConnection::TStatementWrites TSQLiteConnection::StartPrepare() {
  TStatementWrites outer = std::move(FPreparing);
  // A moved-from record has no guaranteed content, so it is replaced by an empty one.
  FPreparing = TStatementWrites();
  return outer;
}

void TSQLiteConnection::NotePrepared(sqlite3_stmt* stmt, TStatementWrites outer) {
  TStatementWrites writes = std::move(FPreparing);
  // The outer record is restored before the null test, so a failed prepare puts it back too.
  FPreparing = std::move(outer);
  if (!stmt) return;
  // (Statements finalised leave their entries; a handle given again
  // replaces its own, and the map never grows past a bound.)
  if (FStatementWrites.size() >= 256) FStatementWrites.clear();
  // The text is copied because SQLite frees its own with the statement. SteppingWrites compares it
  // to recognise a handle address that now belongs to another statement.
  const char* text = API().sqlite3_sql(stmt);
  writes.Text = text ? text : "";
  FStatementWrites[stmt] = std::move(writes);
}

// Null means "not known", not "writes nothing": no statement is stepping, its entry was cleared at
// the bound, or the entry belongs to an earlier statement. The pointer leads into FStatementWrites
// and holds only until NotePrepared replaces or clears entries.
const TSQLiteConnection::TStatementWrites* TSQLiteConnection::SteppingWrites() const {
  if (!FStepping) return nullptr;
  const auto found = FStatementWrites.find(FStepping);
  if (found == FStatementWrites.end()) return nullptr;
  const char* text = FAPI->sqlite3_sql(FStepping);
  return text && found->second.Text == text ? &found->second : nullptr;
}

// An error kept from a callback is raised first, even when the code is SQLITE_OK. Every code but
// SQLITE_OK counts as a failure, so the SQLITE_ROW (100) or SQLITE_DONE (101) of a successful step
// must not be passed here.
void TSQLiteConnection::Check(int32_t code) {
  if (FCallbackErrors.Pending()) FCallbackErrors.RaisePending();
  if (code == SQLITE_OK) return;
  int32_t errorCode;
  std::string message;
  GetErrorMessage(code, errorCode, message);
  ProcessError(errorCode, message, nullptr);
}

// Does not return normally. If ProcessFailover leaves fail true, the SQLite error is thrown; if it
// clears it, the caller gets EAbort, which still ends the operation.
void TSQLiteConnection::ProcessError(int32_t code, const std::string& message, void*) {
  ESQLiteError error(code, message);
  bool fail = true;
  ProcessFailover(error, fail);
  if (fail) throw error;
  throw EAbort("Operation aborted");
}

// --- statements -----------------------------------------------------------

void TSQLiteConnection::FinalizeStatements() noexcept {
  // Each command unregisters itself while it lets go of its statement.
  while (!FStatementOwners.empty()) {
    // The first owner is fetched anew each round, since a release changes the set and would
    // invalidate a kept iterator.
    TSQLiteCommand* command = *FStatementOwners.begin();
    command->ReleaseStatementOnClose();
    // Erasing a command that has already unregistered does nothing; erasing one that has not makes
    // sure the loop ends.
    FStatementOwners.erase(command);
  }
}

// --- connect and disconnect -----------------------------------------------

namespace {

// SQLite calls this while a statement runs and stops the statement on a nonzero answer. If the
// test itself throws, the answer is 0 and the statement goes on.
int StopWhenInterrupted(void*) noexcept {
  try {
    return InterruptRequested() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// What SQLite offers that no statement may use: fts3_tokenizer() answers a
// tokenizer's address in memory, and with a second argument takes any
// blob as one. Denied when a statement is prepared, whatever its
// arguments (a bound value included).
//
// It also notes a PRAGMA given a setting (query_only aside, which the
// pool's return undoes): however it got past the checks before the
// prepare, the connection is no longer as connect() made it
// (TSQLiteConnection::IsStale); and it tells the connection which columns
// an UPDATE sets (TSQLiteConnection::NoteAction).
int AuthorizeStatement(void* connection, int action, const char* first, const char* second, const char*,
                       const char*) noexcept {
  if (action == SQLITE_FUNCTION && second && AsciiSameText(second, "fts3_tokenizer")) return SQLITE_DENY;
  auto* owner = static_cast<TSQLiteConnection*>(connection);
  if (action == SQLITE_PRAGMA && first && second) {
    try {
      const std::string name = AsciiLowerCase(first);
      if (name != "query_only" && !IsReadingLitePragma(name)) owner->NoteSettingChanged();
    } catch (...) {
      // If the name could not be examined, the setting counts as changed, the cautious answer.
      owner->NoteSettingChanged();
    }
  }
  owner->NoteAction(action, first, second);
  return SQLITE_OK;
}

}  // namespace

void TSQLiteConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  try {
    // The mode and library name must be set before Load; a library that is already loaded is kept
    // as it is.
    if (!FAPI->GetLoaded()) {
      FAPI->SetDirect(FDirect);
      FAPI->SetLibraryName(FClientLibrary);
      FAPI->Load();
    }
    FAPI->DatabaseHandle = nullptr;
    // With a mode other than cmReadOnly and both other options off, the flags are READWRITE,
    // PRIVATECACHE and URI: 0x2 + 0x40000 + 0x40 = 0x40042. Without SQLITE_OPEN_CREATE, a missing
    // file makes the open fail.
    int flags = FConnectMode == cmReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (FForceCreateDatabase) flags |= SQLITE_OPEN_CREATE;
    flags |= FSharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    flags |= SQLITE_OPEN_URI;
    // SQLite usually returns a handle even when the open fails, and that handle must be closed as
    // well; the last catch block does so.
    Check(FAPI->sqlite3_open_v2(FDatabase.c_str(), &FAPI->DatabaseHandle, flags, nullptr));
    if (FAPI->GetDirect()) SetLimit(SQLITE_LIMIT_EXPR_DEPTH, 1000);
    Check(FAPI->sqlite3_extended_result_codes(FAPI->DatabaseHandle, 1));
    // A busy or locked database may still be connected to.
    FConnected = true;
    // SQLite does not read the file when opening it. This query forces the first read, so a file
    // that is not a database fails here and not in a later statement.
    try {
      ExecuteSQL("select * from sqlite_master");
    } catch (const ESQLiteError& e) {
      // Extended codes were switched on above, so the shared cache lock arrives as 262 (6 + 256)
      // and would not match SQLITE_LOCKED, which is 6.
      if (e.ErrorCode != SQLITE_BUSY && e.ErrorCode != SQLITE_LOCKED && e.ErrorCode != SQLITE_LOCKED_SHAREDCACHE)
        throw;
    }
    FTextEncoding = GetTextEncoding();
    ApplyLockingMode();
    ApplySynchronous();
    ApplyJournalMode();
    Check(FAPI->sqlite3_busy_timeout(FAPI->DatabaseHandle, FBusyTimeout));
    // A statement stops when asked from outside (Ctrl-C): it fails with
    // SQLITE_INTERRUPT through the ordinary error path.
    FAPI->sqlite3_progress_handler(FAPI->DatabaseHandle, static_cast<int>(PollInterval), &StopWhenInterrupted,
                                   nullptr);
    Check(FAPI->sqlite3_set_authorizer(FAPI->DatabaseHandle, &AuthorizeStatement, this));
    ApplyReadUncommitted();
    ApplyForeignKeys();
    if (FDefaultCollations) GetCollationManager().RegisterDefaultCollations();
    // Registrations belong to a handle and end with it, but the managers survive Disconnect, so
    // they register again on each connect.
    if (FCollationManager) FCollationManager->RegisterAll();
    if (FEnableLoadExtension) Check(FAPI->sqlite3_enable_load_extension(FAPI->DatabaseHandle, 1));
    NativeConnection = true;
    RegisterMathFunctions();
    GetFunctionManager().RegisterAll();
    TCRConnection::Connect(connectString);
    // What the connect itself set is what a fresh connection has.
    FSettingChanged = false;
  } catch (const EFailOver&) {
    // The teardown below is skipped: the handle and FConnected keep the values they had, and
    // Connect returns normally.
    return;
  } catch (...) {
    // Statements go before the handle, because sqlite3_close refuses with SQLITE_BUSY while one is
    // still open.
    FreeInternalCache();
    FinalizeStatements();
    if (FAPI->DatabaseHandle) FAPI->sqlite3_close(FAPI->DatabaseHandle);
    FAPI->DatabaseHandle = nullptr;
    FConnected = false;
    // Otherwise the first Check of a later connect would raise an error left over from this one.
    FCallbackErrors.Clear();
    throw;
  }
}

// An own handle is closed; a borrowed one is merely forgotten once this connection's statements
// are released.
void TSQLiteConnection::CloseDatabase() {
  if (NativeConnection && FAPI->DatabaseHandle) {
    FinalizeStatements();
    const int rc = FAPI->sqlite3_close(FAPI->DatabaseHandle);
    if (rc != SQLITE_OK) {
      // The handle stays open and usable; the caller learns why.
      FConnected = true;
      // Throws, so the handle is not set to null below and a later Disconnect can try again.
      Check(rc);
    }
  } else {
    FinalizeStatements();
  }
  FAPI->DatabaseHandle = nullptr;
  // Ends a borrowing: the next handle is taken as this object's own.
  NativeConnection = true;
}

void TSQLiteConnection::Disconnect() {
  if (!FConnected) return;
  FreeInternalCache();
  FConnected = false;
  // Cleared before the close, so that a failed close reports its own code and not an old callback
  // error.
  FCallbackErrors.Clear();
  CloseDatabase();
}

// Throws if the statement fails. It reads no table, so it does not test the database file.
void TSQLiteConnection::Ping() { ExecuteSQL("SELECT 1"); }

// SQLite leaves autocommit mode (0) while a transaction is open, so one begun by a plain BEGIN in
// the user's SQL counts too.
bool TSQLiteConnection::InSQLTransaction() {
  return FConnected && Handle() && API().sqlite3_get_autocommit(Handle()) == 0;
}

// The test matters because SQLite reports an error for a ROLLBACK with no transaction open.
void TSQLiteConnection::RollbackSQLTransaction() {
  if (InSQLTransaction()) ExecuteSQL("ROLLBACK");
}

// --- option statements ----------------------------------------------------

void TSQLiteConnection::ApplyLockingMode() {
  ExecuteSQL(std::string("PRAGMA locking_mode = ") + (FLockingMode == lmExclusive ? "EXCLUSIVE" : "NORMAL"));
}

void TSQLiteConnection::ApplySynchronous() {
  static const char* const names[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
  ExecuteSQL(std::string("PRAGMA synchronous = ") + names[FSynchronous]);
}

void TSQLiteConnection::ApplyJournalMode() {
  static const char* const names[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
  // jmDefault sends nothing, so the database keeps its current mode, also when the option is set
  // back to it while connected.
  if (FJournalMode != jmDefault) ExecuteSQL(std::string("PRAGMA journal_mode = ") + names[FJournalMode]);
}

void TSQLiteConnection::ApplyReadUncommitted() {
  ExecuteSQL(std::string("PRAGMA read_uncommitted = ") + (FReadUncommitted ? "true" : "false"));
}

void TSQLiteConnection::ApplyForeignKeys() {
  ExecuteSQL(std::string("PRAGMA foreign_keys = ") + (FForeignKeys ? "ON" : "OFF"));
}

// --- assignment -----------------------------------------------------------

void TSQLiteConnection::Assign(TCRConnection* source) {
  // A source of another connection type passes on its base settings and nothing more.
  TCRConnection::Assign(source);
  auto* src = dynamic_cast<TSQLiteConnection*>(source);
  if (!src) return;
  FDatabase = src->FDatabase;
  FClientLibrary = src->FClientLibrary;
  FAnsiText = src->FAnsiText;
  FBusyTimeout = src->FBusyTimeout;
  FDefaultCollations = src->FDefaultCollations;
  FSharedCache = src->FSharedCache;
  FEnableLoadExtension = src->FEnableLoadExtension;
  FReadUncommitted = src->FReadUncommitted;
  FUseUnicode = src->FUseUnicode;
  FForeignKeys = src->FForeignKeys;
  FLockingMode = src->FLockingMode;
  FSynchronous = src->FSynchronous;
  FJournalMode = src->FJournalMode;
  FAPI->Unload();
  FAPI->Assign(*src->FAPI);
  // Settings are copied, not the connection: the handle stays with the source.
  FAPI->DatabaseHandle = nullptr;
}

// Makes this object share the source's open handle. The self test comes first because Disconnect
// would close the very handle to be shared.
void TSQLiteConnection::AssignConnect(TCRConnection* source) {
  if (source == this) return;
  Disconnect();
  auto* src = dynamic_cast<TSQLiteConnection*>(source);
  if (!src) return;
  Assign(src);
  // Assign has just set the handle to null, so the API state is copied again to bring in the
  // source's handle.
  FAPI->Assign(*src->FAPI);
  if (GetInternalTransaction() && src->GetInternalTransaction())
    GetInternalTransaction()->AssignConnect(src->GetInternalTransaction());
  FConnected = FAPI->DatabaseHandle != nullptr;
  // The source remains the owner and must stay connected for as long as this object uses the
  // handle.
  NativeConnection = false;
}

// --- versions -------------------------------------------------------------

std::string TSQLiteConnection::GetClientVersion() {
  // A version can be asked for without a connection; the library then stays loaded.
  if (!FAPI->GetLoaded()) FAPI->Load();
  return FAPI->sqlite3_libversion();
}

// SQLite runs inside the process, so client and server are the same library.
std::string TSQLiteConnection::GetServerVersion() { return GetClientVersion(); }

std::string TSQLiteConnection::GetServerVersionFull() {
  return GetServerVersion() + (FDirect ? " (direct access)" : "");
}

// --- options --------------------------------------------------------------

bool TSQLiteConnection::SetOption(int32_t option, const Variant& value) {
  // Options act in three ways: some are stored for later use, some are also applied at once when
  // connected, and some close the connection when their value changes. True means the option was
  // recognised; others go to the base class.
  switch (option) {
    case optDatabase: FDatabase = value.AsString(); return true;
    case optClientLibrary: FClientLibrary = value.AsString(); return true;
    case optUseUnicode: FUseUnicode = value.AsBoolean(); return true;
    case optAnsiText:
      if (value.AsBoolean() != FAnsiText) Disconnect();
      FAnsiText = value.AsBoolean();
      return true;
    case optDateFormat: FDateFormat = value.AsString(); return true;
    case optTimeFormat: FTimeFormat = value.AsString(); return true;
    case optNativeDate: FNativeDate = value.AsBoolean(); return true;
    case optSharedCache: FSharedCache = value.AsBoolean(); return true;
    case optEnableLoadExtension:
      FEnableLoadExtension = value.AsBoolean();
      // The field is set before the call, so if Check throws, the new value still stands for the
      // next connect.
      if (FConnected) Check(FAPI->sqlite3_enable_load_extension(FAPI->DatabaseHandle, FEnableLoadExtension ? 1 : 0));
      return true;
    case optBusyTimeout:
      FBusyTimeout = value.AsInteger();
      if (FConnected) Check(FAPI->sqlite3_busy_timeout(FAPI->DatabaseHandle, FBusyTimeout));
      return true;
    case optReadUncommitted:
      FReadUncommitted = value.AsBoolean();
      if (FConnected) ApplyReadUncommitted();
      return true;
    case optDefaultCollations:
      FDefaultCollations = value.AsBoolean();
      if (FConnected) {
        if (FDefaultCollations) GetCollationManager().RegisterDefaultCollations();
        else GetCollationManager().UnregisterDefaultCollations();
      }
      return true;
    case optForeignKeys:
      FForeignKeys = value.AsBoolean();
      if (FConnected) ApplyForeignKeys();
      return true;
    case optDirect: {
      const bool direct = value.AsBoolean();
      if (direct != FDirect) {
        Disconnect();
        // A library loaded in the other mode must go, or the next Connect would find it loaded and
        // skip SetDirect.
        if (direct != FAPI->GetDirect() && FAPI->GetLoaded()) FAPI->Unload();
      }
      FDirect = direct;
      return true;
    }
    case optForceCreateDatabase: FForceCreateDatabase = value.AsBoolean(); return true;
    case optConnectMode: {
      const auto mode = static_cast<TConnectMode>(value.AsInteger());
      // The mode is an open flag and cannot be changed on an open handle; setting the same value
      // again leaves the connection alone.
      if (mode != FConnectMode) Disconnect();
      FConnectMode = mode;
      return true;
    }
    case optLockingMode:
      FLockingMode = static_cast<TLockingMode>(value.AsInteger());
      if (FConnected) ApplyLockingMode();
      return true;
    case optSynchronous:
      FSynchronous = static_cast<TSynchronous>(value.AsInteger());
      if (FConnected) ApplySynchronous();
      return true;
    case optJournalMode:
      FJournalMode = static_cast<TJournalMode>(value.AsInteger());
      if (FConnected) ApplyJournalMode();
      return true;
    case optIntegerAsBigInt: FIntegerAsBigInt = value.AsBoolean(); return true;
    case optRealAsFloat: FRealAsFloat = value.AsBoolean(); return true;
    default: return TCRConnection::SetOption(option, value);
  }
}

// Answers from the stored fields without asking SQLite, so optJournalMode gives the mode
// requested, which may differ from the one in force.
bool TSQLiteConnection::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optDatabase: value = FDatabase; return true;
    case optClientLibrary: value = FClientLibrary; return true;
    case optUseUnicode: value = FUseUnicode; return true;
    case optAnsiText: value = FAnsiText; return true;
    case optDateFormat: value = FDateFormat; return true;
    case optTimeFormat: value = FTimeFormat; return true;
    case optNativeDate: value = FNativeDate; return true;
    case optSharedCache: value = FSharedCache; return true;
    case optEnableLoadExtension: value = FEnableLoadExtension; return true;
    case optBusyTimeout: value = FBusyTimeout; return true;
    case optReadUncommitted: value = FReadUncommitted; return true;
    case optDefaultCollations: value = FDefaultCollations; return true;
    // SetOption has no case for this one, so an attempt to set it goes to the base class.
    case optLastInsertId: value = static_cast<int64_t>(LastInsertId); return true;
    case optForeignKeys: value = FForeignKeys; return true;
    case optDirect: value = FDirect; return true;
    case optForceCreateDatabase: value = FForceCreateDatabase; return true;
    case optConnectMode: value = static_cast<int64_t>(FConnectMode); return true;
    case optLockingMode: value = static_cast<int64_t>(FLockingMode); return true;
    case optSynchronous: value = static_cast<int64_t>(FSynchronous); return true;
    case optJournalMode: value = static_cast<int64_t>(FJournalMode); return true;
    case optIntegerAsBigInt: value = FIntegerAsBigInt; return true;
    case optRealAsFloat: value = FRealAsFloat; return true;
    default: return TCRConnection::GetOption(option, value);
  }
}

// --- helpers --------------------------------------------------------------

int32_t TSQLiteConnection::GetTextEncoding() { return FUseUnicode ? 1 : 4; }

TSQLiteTypes& TSQLiteConnection::GetTypes() {
  if (!FTypes) FTypes = ClassType().CreateTypes(*this);
  return *FTypes;
}

TSQLiteCollationManager& TSQLiteConnection::GetCollationManager() {
  if (!FCollationManager) FCollationManager = std::make_unique<TSQLiteCollationManager>(*this);
  return *FCollationManager;
}

TSQLiteFunctionManager& TSQLiteConnection::GetFunctionManager() {
  if (!FFunctionManager) FFunctionManager = ClassType().CreateFunctionManager(*this);
  return *FFunctionManager;
}

// Strips quotes first and adds them back only where needed, so that quoted and plain spellings of
// a name come out alike.
std::string TSQLiteConnection::NormalizeTableName(const std::string& name) {
  TSQLInfo& info = *GetSQLInfo();
  std::string result = name;
  if (info.IsQuoted(result)) result = info.UnQuote(result);
  if (info.QuotesNeeded(result)) result = info.QuoteDefault(result);
  if (!info.IsQuoted(result)) {
    // Keywords are compared in upper case. A name with a dot is quoted as a whole: main.t becomes
    // one name, not a schema and a table.
    if (LiteKeywordList().IndexOf(AsciiUpperCase(result)) >= 0 || result.find('.') != std::string::npos)
      result = info.QuoteDefault(result);
  }
  return result;
}

// The input is taken as ANSI text and passes unchanged when utf8 is false.
std::string TSQLiteConnection::EncodeStringAs(const std::string& text, bool utf8) {
  return utf8 ? AnsiToUtf8(text) : text;
}

std::string TSQLiteConnection::EncodeWideStringAs(const std::u16string& text, bool utf8) {
  return utf8 ? WideToUtf8(text) : WideToAnsi(text);
}

std::u16string TSQLiteConnection::DecodeWideString(const char* text, bool utf8) {
  // Null and empty text both give an empty string, so a caller who must tell SQL NULL apart has to
  // test for it beforehand.
  if (!text || !*text) return std::u16string();
  return utf8 ? Utf8ToWide(text) : AnsiToWide(text);
}

// SQLite allows this call from another thread, provided the connection is not closed meanwhile;
// running statements end with SQLITE_INTERRUPT.
void TSQLiteConnection::Interrupt() {
  if (FConnected && FAPI->DatabaseHandle) FAPI->sqlite3_interrupt(FAPI->DatabaseHandle);
}

// Needs an open handle. SQLite leaves the limit unchanged for a negative value, and the previous
// limit it returns is dropped.
void TSQLiteConnection::SetLimit(int32_t id, int32_t value) { FAPI->sqlite3_limit(FAPI->DatabaseHandle, id, value); }

bool TSQLiteConnection::GetDatabaseReadOnly(const std::string& schema) {
  // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown schema, so an unknown
  // name gives false.
  return FAPI->sqlite3_db_readonly(FAPI->DatabaseHandle, schema.empty() ? "main" : schema.c_str()) == 1;
}

void TSQLiteConnection::ReleaseMemory() { Check(FAPI->sqlite3_db_release_memory(FAPI->DatabaseHandle)); }
