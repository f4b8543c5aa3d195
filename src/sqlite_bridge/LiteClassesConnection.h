// The SQLite provider connection: one entry
// table and one open SQLite database, the SQLite options, the class
// factory of the SQLite command, record set, transaction and metadata, and
// the turning of failing SQLite result codes into ESQLiteError.
//
// Connecting opens the database, applies the options as open flags and
// PRAGMA statements, and registers the default collations, the
// mathematical functions and the functions of the function manager.
//
// Every statement a command prepares on the connection is known to it:
// before the database is closed, the connection finalises them all (an
// open statement would make the close fail), and a command whose statement
// was finalised that way reports a clear error when it is used.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "provider/CRAccess.h"
#include "sqlite_bridge/LiteCallVirtual.h"
#include "sqlite_bridge/LiteCallbackGuard.h"

class TSQLiteConnection;
class TSQLiteCommand;
class TSQLiteTypes;
class TSQLiteFunctionManager;
class TSQLiteCollationManager;

// Option ids of the SQLite connection, command and record set.
enum : int32_t {
  optClientLibrary = 1002,
  optFetchAsLiterals = 1003,
  optAnsiText = 1005,
  optSharedCache = 1006,
  optBusyTimeout = 1007,
  optReadUncommitted = 1008,
  optDefaultCollations = 1010,
  optDateFormat = 1011,
  optTimeFormat = 1012,
  optForeignKeys = 1013,
  optDirect = 1014,
  optForceCreateDatabase = 1015,
  optCommitInterval = 1017,
  optNativeDate = 1018,
  optEnableLoadExtension = 1019,
  optConnectMode = 1020,
  optUnsizedTextAsString = 1022,
  optDetectTypesFromData = 1023,
  optLockingMode = 1025,
  optSynchronous = 1026,
  optJournalMode = 1027,
  optIntegerAsBigInt = 1028,
  optRealAsFloat = 1035,
  optValuesAsComputed = 1036,
};

enum TConnectMode : uint8_t { cmDefault = 0, cmReadWrite = 1, cmReadOnly = 2 };
enum TLockingMode : uint8_t { lmNormal = 0, lmExclusive = 1 };
enum TSynchronous : uint8_t { smOff = 0, smNormal = 1, smFull = 2, smExtra = 3 };
enum TJournalMode : uint8_t { jmDelete = 0, jmTruncate, jmPersist, jmMemory, jmWAL, jmOff, jmDefault };

class TSQLiteConnectionClass : public TCRConnectionClass {
public:
  using TCRConnectionClass::TCRConnectionClass;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRTransactionClass& GetTransactionClass() const override;
  // TSQLiteLoader.
  const TCRLoaderClass& GetLoaderClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
  // The value conversions and the function manager a connection of this
  // class makes (descendants answer their own).
  virtual std::unique_ptr<TSQLiteTypes> CreateTypes(TSQLiteConnection& connection) const;
  virtual std::unique_ptr<TSQLiteFunctionManager> CreateFunctionManager(TSQLiteConnection& connection) const;
};

class TSQLiteConnection : public TCRConnection {
  ACCESS_CLASS_WITH(TSQLiteConnection, TCRConnection, TSQLiteConnectionClass)
public:
  TSQLiteConnection();
  // Disconnects; never throws.
  ~TSQLiteConnection() override;

  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Ping() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  // Valid unless stale (IsStale).
  bool IsValid() override { return !IsStale(); }
  // Stale once a statement gave a PRAGMA a setting since the connect
  // (NoteSettingChanged): a pool frees it rather than hand it to the next
  // user as a fresh one.
  bool IsStale() override { return FSettingChanged; }
  void NoteSettingChanged() { FSettingChanged = true; }
  // SQLite has left autocommit mode (sqlite3_get_autocommit).
  bool InSQLTransaction() override;
  void RollbackSQLTransaction() override;
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SpareFlagB() override { return false; }
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;

  // 1 (UTF-8) when UseUnicode is on, else 4 (UTF-16). The Access
  // connection answers 1.
  virtual int32_t GetTextEncoding();
  // Raises the ESQLiteError (or, when a fail-over handler clears the fail
  // flag, EAbort "Operation aborted").
  virtual void ProcessError(int32_t code, const std::string& message, void* component);

  // Nothing for 0; else raises the error of the code.
  void Check(int32_t code);
  // Code and message of a failing result: the database's extended code and
  // message when it reports one, else the code and its fixed text.
  void GetErrorMessage(int32_t code, int32_t& errorCode, std::string& message);

  // The boundary of SQLite callbacks: errors kept by callbacks of this
  // connection, raised by Engine when control is back on our side.
  TLiteCallbackErrors& CallbackErrors() { return FCallbackErrors; }
  // Passes the result of an SQLite call (prepare, step, reset, finalize,
  // close) through, after raising any error a callback kept during it.
  int32_t Engine(int32_t code) {
    if (FCallbackErrors.Pending()) FCallbackErrors.RaisePending();
    return code;
  }
  // Steps a statement: the steps of the connection's statements go here
  // (the result then through Engine). SQLite asks a virtual table whether
  // a column is left unchanged (sqlite3_vtab_nochange) only in an UPDATE:
  // the columns of a read-only statement stepped here skip the call. A
  // step made elsewhere, or one that may write, under way keeps it.
  int32_t StepStatement(sqlite3_stmt* stmt);
  bool InReadOnlyStep() const { return FReadOnlySteps > 0 && FWritingSteps == 0; }
  // A step of a statement that may write under way (stepped here).
  bool InWritingStep() const { return FWritingSteps > 0; }

  // What SQLite's authorizer reported while a statement was prepared: the
  // columns (table, column) its UPDATEs set, and whether it also inserts
  // or deletes rows (a trigger's statements included).
  struct TStatementWrites {
    std::string Text;
    bool InsertsOrDeletes = false;
    std::vector<std::pair<std::string, std::string>> Updated;
  };
  // Around a prepare whose statement is stepped here: what the authorizer
  // reports in between is kept for the statement's steps. (A prepare may
  // run inside another's callbacks: StartPrepare hands back what the
  // outer one gathered so far, NotePrepared takes it back.)
  TStatementWrites StartPrepare();
  void NotePrepared(sqlite3_stmt* stmt, TStatementWrites outer);
  // The writes of the statement whose step is under way (the innermost
  // stepped here), or nullptr where they are not known.
  const TStatementWrites* SteppingWrites() const;
  // (The authorizer's report of an action.)
  void NoteAction(int action, const char* table, const char* column) noexcept;

  // Statements handed out to commands. The connection finalises each one
  // before the database is closed.
  void RegisterStatementOwner(TSQLiteCommand* command) { FStatementOwners.insert(command); }
  void UnregisterStatementOwner(TSQLiteCommand* command) noexcept { FStatementOwners.erase(command); }
  // Finalises every statement handed out (the commands report it on use).
  void FinalizeStatements() noexcept;

  TSQLiteTypes& GetTypes();
  TSQLiteCollationManager& GetCollationManager();
  TSQLiteFunctionManager& GetFunctionManager();

  std::string NormalizeTableName(const std::string& name);
  // Text for SQLite: UTF-8 unless AnsiText is on (and UseUnicode off).
  bool UsesUtf8() const { return FUseUnicode || !FAnsiText; }
  std::string EncodeString(const std::string& text) const { return EncodeStringAs(text, UsesUtf8()); }
  static std::string EncodeStringAs(const std::string& text, bool utf8);
  std::string EncodeWideString(const std::u16string& text) const { return EncodeWideStringAs(text, UsesUtf8()); }
  static std::string EncodeWideStringAs(const std::u16string& text, bool utf8);
  static std::string DecodeString(const char* text) { return text ? std::string(text) : std::string(); }
  static std::u16string DecodeWideString(const char* text, bool utf8);

  void Interrupt();
  void SetLimit(int32_t id, int32_t value);
  bool GetDatabaseReadOnly(const std::string& schema);
  void ReleaseMemory();

  TSQLite3API& API() { return *FAPI; }
  sqlite3* Handle() const { return FAPI->DatabaseHandle; }

  // Options.
  const std::string& GetDatabase() const { return FDatabase; }
  bool GetUseUnicode() const { return FUseUnicode; }
  bool GetAnsiText() const { return FAnsiText; }
  int32_t TextEncoding() const { return FTextEncoding; }
  const std::string& GetDateFormat() const { return FDateFormat; }
  const std::string& GetTimeFormat() const { return FTimeFormat; }
  bool GetNativeDate() const { return FNativeDate; }
  int32_t GetBusyTimeout() const { return FBusyTimeout; }
  bool GetIntegerAsBigInt() const { return FIntegerAsBigInt; }
  bool GetRealAsFloat() const { return FRealAsFloat; }
  bool GetDirect() const { return FDirect; }
  int64_t LastInsertId = 0;

protected:
  // The statements of the connect steps that apply one option.
  void ApplyLockingMode();
  void ApplySynchronous();
  void ApplyJournalMode();
  void ApplyReadUncommitted();
  void ApplyForeignKeys();
  void RegisterMathFunctions();
  // Closes the database when this connection opened it; a failing close
  // keeps the handle (the connection stays connected) and raises.
  void CloseDatabase();

  std::unique_ptr<TSQLite3API> FAPI;
  std::unique_ptr<TSQLiteTypes> FTypes;
  std::unique_ptr<TSQLiteCollationManager> FCollationManager;
  std::unique_ptr<TSQLiteFunctionManager> FFunctionManager;
  TLiteCallbackErrors FCallbackErrors;
  // Steps under way in StepStatement of read-only statements and of those
  // that may write (a step may run inside another's callback).
  int32_t FReadOnlySteps = 0, FWritingSteps = 0;
  // The statement stepped last (the innermost step under way), and what
  // the authorizer reported of the statements prepared (by statement,
  // checked against its text: a handle may serve again).
  sqlite3_stmt* FStepping = nullptr;
  TStatementWrites FPreparing;
  std::unordered_map<sqlite3_stmt*, TStatementWrites> FStatementWrites;
  std::set<TSQLiteCommand*> FStatementOwners;

  std::string FDatabase;
  std::string FClientLibrary;
  bool FUseUnicode = false;
  bool FAnsiText = false;
  int32_t FTextEncoding = 4;
  std::string FDateFormat;
  std::string FTimeFormat;
  bool FNativeDate = true;
  bool FSharedCache = false;
  bool FEnableLoadExtension = false;
  int32_t FBusyTimeout = 0;
  bool FReadUncommitted = false;
  bool FDefaultCollations = true;
  bool FForeignKeys = true;
  bool FSettingChanged = false;
  bool FDirect = true;
  bool FForceCreateDatabase = false;
  TConnectMode FConnectMode = cmDefault;
  TLockingMode FLockingMode = lmNormal;
  TSynchronous FSynchronous = smNormal;
  TJournalMode FJournalMode = jmDefault;
  bool FIntegerAsBigInt = false;
  bool FRealAsFloat = true;
};
