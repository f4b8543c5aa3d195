// The SQLite provider command (unit LiteClassesVirtual): parameters found
// in the SQL text, the text prepared statement by statement, parameter
// values bound by name or position with a fixed rule per data type, each
// statement stepped, changed rows counted and the last row id kept.
//
// A text of several statements runs from its first statement on every
// execution; "?" markers are numbered across the whole text (each becomes
// the named marker :pN in the text SQLite sees), so each binds its own
// value. Before the first statement of a text is prepared, every
// statement is shown to CheckStatement with its first word (the text split
// at top-level ";"), so that a descendant can refuse a text before any of
// it runs.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/FormatSettings.h"
#include "provider/CRAccess.h"

class TSQLiteConnection;

class TSQLiteParamDesc : public TParamDesc {
  ACCESS_CLASS(TSQLiteParamDesc, TParamDesc)
public:
  // The name as written in the rewritten text (binding by name compares it).
  std::string SQLName;
};

class TSQLiteCommandClass : public TCRCommandClass {
public:
  using TCRCommandClass::TCRCommandClass;
  const TCRTableInfoClass& GetTableInfoClass() const override;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClassRef GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TSQLiteCommand : public TCRCommand {
  ACCESS_CLASS_WITH(TSQLiteCommand, TCRCommand, TSQLiteCommandClass)
public:
  TSQLiteCommand();
  // Finalises its statement; never throws.
  ~TSQLiteCommand() override;

  bool NeedBatchTransaction() override { return true; }
  bool NeedBatchSavepoint() override { return true; }
  void ExecuteBatchPart(int32_t iters, int32_t offset) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return FStmt != nullptr; }
  void Execute() override;
  void FinalizeStatement() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState value) override { FCursorState = value; }
  void SetSQL(const std::string& value) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) override;
  void ParseSQLTypeOf(const std::string& sql) override;
  std::string CreateProcedureCall(const std::string& name, bool needDescribe, bool isQuery) override;
  bool GetOption(int32_t option, Variant& value) override;
  void BreakExec() override;

  // Binds the values of one batch row.
  void BindRow(int32_t row);
  virtual void BindParams(int32_t index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant& value);
  void Check(int32_t code);

  // Shown every statement of a text before its first statement is
  // prepared; a descendant raises to refuse the text. Nothing here.
  virtual void CheckStatement(const std::string& firstWord, const std::string& text);

  // The connection's date and time formats for binding.
  void InitFormats();
  void TakeConnectionFormats();
  // The settings of date and time text: the command's separators and
  // formats.
  TFormatSettings MakeFormatSettings() const;
  // The command type by the statement's result columns.
  void UpdateCommandType();

  // Called by the connection before it closes the database: the statement
  // is finalised and the command reports that on use.
  void ReleaseStatementOnClose() noexcept;
  // Raises when the statement was finalised by the connection's close.
  void CheckStatementAlive() const;

  TSQLiteConnection* SQLiteConnection() const { return FSQLiteConnection; }
  sqlite3_stmt* Statement() const { return FStmt; }
  int32_t LastStepResult() const { return FLastStepResult; }
  void SetLastStepResult(int32_t value) { FLastStepResult = value; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool IsMetadataPragma() const { return FMetadataPragma; }
  bool GetEnableBCD() const { return FEnableBCD; }
  bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
  bool ExecutingForRecordSet = false;

  char DateSeparator = '-';
  std::string DateFormat = "yyyy-mm-dd";
  char TimeSeparator = ':';
  std::string TimeFormat = "hh:nn:ss";

protected:
  virtual void InternalPrepare();
  virtual void InternalExecute();
  // Prepares from the statement start; answers False when nothing but
  // blanks and comments remained (no statement).
  bool PrepareCurrent();
  // True after a 1 ms sleep when a busy or locked result may be tried
  // again (BusyTimeout milliseconds from started).
  bool RetryBusy(int32_t code, std::chrono::steady_clock::time_point started);
  // Steps with the busy retry.
  int32_t Step();
  void SetStatement(sqlite3_stmt* stmt);
  void BindText(int32_t index, const std::string& utf8);

  TSQLiteConnection* FSQLiteConnection = nullptr;
  sqlite3_stmt* FStmt = nullptr;
  std::string FStatementText;   // the text being run
  size_t FStatementStart = 0;   // offset of the statement being prepared
  size_t FTail = 0;             // offset after the prepared statement
  bool FWalking = false;        // a walk through the text has begun
  bool FMultiStatement = false; // the text holds more than one statement
  bool FMetadataPragma = false;
  TCursorState FCursorState = csInactive;
  int32_t FLastStepResult = 0;
  int32_t FRowsAffected = 0;
  bool FStatementClosed = false;
};

// The message of a command whose statement its connection finalised.
constexpr const char* LiteStatementClosedMessage =
    "The statement was finalized because its connection was closed";
