// The abstract provider command: one SQL statement as set and as handed to
// the engine (parameter markers rewritten into "?"), its parameters and
// their positions, the statement kind, options, and batch execution of
// parameter arrays inside a transaction or savepoint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ClassRef.h"
#include "provider/CRAccessMapping.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRAccessValue.h"

class TCRCommand;
class TCRConnection;

class TCRCommandClass : public TMetaClass<TCRCommand> {
public:
  using TMetaClass::TMetaClass;
  virtual const TCRTableInfoClass& GetTableInfoClass() const;
  virtual const TSQLInfoClass& GetSQLInfoClass() const;
  // Every engine overrides it; the base fails "Must be overrided".
  virtual TSQLParserClassRef GetParserClass() const;
  virtual const TParamDescClass& GetParamDescClass() const;
  // No rules class below the data type mapping layer: nullptr.
  virtual TCRMapRulesClassRef GetMapRulesClass() const { return nullptr; }
};

class TCRCommand {
  ACCESS_CLASS_ROOT(TCRCommand, TCRCommandClass)
public:
  TCRCommand();
  virtual ~TCRCommand();
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;

  const TCRTableInfoClass& GetTableInfoClass() const { return ClassType().GetTableInfoClass(); }
  const TSQLInfoClass& GetSQLInfoClass() const { return ClassType().GetSQLInfoClass(); }
  TSQLParserClassRef GetParserClass() const { return ClassType().GetParserClass(); }
  const TParamDescClass& GetParamDescClass() const { return ClassType().GetParamDescClass(); }
  TCRMapRulesClassRef GetMapRulesClass() const { return ClassType().GetMapRulesClass(); }

  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual void AfterParamParsed(std::string& /*builder*/, TParser& /*parser*/, TParamDesc* /*param*/) {}
  // True for a lexeme after ":" that must not start a parameter.
  virtual bool IsNotParamLexem(int32_t /*code*/, int32_t /*previousCode*/) { return false; }
  virtual void CreateBatchCommand();
  virtual std::string GetBatchSQL(int32_t /*iters*/, int32_t /*offset*/) { return FSQL; }
  virtual int32_t AdjustBatchCount(int32_t iters) { return iters; }
  virtual bool NeedBatchTransaction() { return false; }
  virtual bool NeedBatchSavepoint() { return false; }
  virtual void ExecuteBatchPart(int32_t iters, int32_t offset);
  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared();
  virtual void Execute();
  virtual void ExecuteBatch(int32_t iters, int32_t offset);
  virtual void FinalizeStatement() {}
  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SpareHook(void* /*value*/) {}
  virtual TCursorState GetCursorState();
  virtual void SetCursorState(TCursorState value);
  virtual void SetSQL(const std::string& value);
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix);
  virtual void ParseSQLType() { ParseSQLTypeOf(FSQL); }
  virtual void ParseSQLTypeOf(const std::string& sql);
  // Insert, update, delete and their returning forms.
  virtual bool IsDMLStatement();
  bool IsQuery() { return IsDMLStatement(); }
  virtual std::string CreateProcedureCall(const std::string& name, bool needDescribe, bool isQuery);
  virtual bool IsValidParamDataType(uint16_t dataType) { return dataType < 34; }
  virtual TParamDesc* AddParam();
  virtual void BreakExec() {}
  virtual bool SetOption(int32_t option, const Variant& value);
  virtual bool GetOption(int32_t option, Variant& value);

  TCRConnection* GetConnection() const { return FConnection; }
  TCRCommand* GetBatchCommand() const { return FBatchCommand.get(); }
  TSQLInfo* GetSQLInfo();
  void AddParamPosition(const std::string& name, int32_t start, int32_t end, TParamDesc* param);
  void ClearParams() { FParams.Clear(); }
  void ReparseSQL();

  const std::string& GetSQL() const { return FSQL; }
  // The text handed to the engine, set as it is: no parameter scan, the
  // text as set and the parameters stay.
  void SetFinalSQL(const std::string& sql) { FSQL = sql; }
  // optCreateParams without the rescan that switching it on starts.
  bool GetCreateParams() const { return FCreateParams; }
  void SetCreateParamsQuietly(bool value) { FCreateParams = value; }
  const std::string& GetInputSQL() const { return FInputSQL; }
  TParsedSQLType GetSQLType() const { return FSQLType; }
  TParamDescs& Params() { return FParams; }
  TDAParamsInfo& ParamsInfo() { return FParamsInfo; }
  TCommandType GetCommandType() const { return FCommandType; }
  void SetCommandType(TCommandType value) { FCommandType = value; }
  int32_t BatchCount() const { return FBatchCount; }
  int32_t BatchOffset() const { return FBatchOffset; }
  int32_t BatchExecuted() const { return FBatchExecuted; }
  void SetBatchExecuted(int32_t value) { FBatchExecuted = value; }
  // The savepoint name a batch inside an open transaction uses.
  std::string BatchSavepointName() const;

  TCRCommand* Owner = nullptr;  // the command whose batch command this is
  // Set by the caller for as long as it binds rows through it (not owned).
  TParamValueSource* ParamValueSource = nullptr;
  void* Component = nullptr;    // not owned
  bool TrimFixedChar = false;
  // Called after each ExecuteBatch with the success flag.
  std::function<void(bool)> OnBatchDone;
  // The name the engines know the same handler by.
  std::function<void(bool)>& AfterExecute = OnBatchDone;

protected:
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TCRCommand> FBatchCommand;
  TCRConnection* FConnection = nullptr;
  std::string FSQL;
  std::string FInputSQL;
  TParsedSQLType FSQLType = qtUnparsed;
  TCommandType FCommandType = ctUnknown;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FProviderAutoCommit = false;
  bool FCreateParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  int32_t FBatchCount = 1;
  int32_t FBatchOffset = 0;
  int32_t FBatchExecuted = 0;

private:
  void ParseParam(std::string& builder, TParser& parser, TParamDescs* params, char marker, char leftQuote,
                  char rightQuote, const std::string& renamePrefix, int32_t previousCode, int32_t count);
};

// The framework's abstract-method error.
[[noreturn]] void RaiseAbstractError();
