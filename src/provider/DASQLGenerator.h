// The SQL generator: the statements that act on one row of a record set's
// updating table (INSERT, UPDATE, DELETE, the refresh SELECT, the key list)
// and the statement-level texts (record count, table contents, no rows,
// and the three statements of the key search that smart fetch runs).
//
// A generated statement is the concatenation of six text buffers, in this
// order: Header, Fields, Middle, Values, Condition, Footer. Every parameter
// the generator writes is a "?" marker; its record (TDAParamInfo) names
// the field, whether it stands for the old value, its parameter name, the
// buffer it was written into and its 1-based start and end (exclusive)
// positions there.
//
// The generator reaches its owner's record buffers and SQL texts through a
// service object (TSQLGeneratorService); every failure goes through the
// service's RaiseError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemLayout.h"
#include "platform/ClassRef.h"
#include "platform/Exceptions.h"
#include "provider/CRAccessParams.h"

class TCRCommand;
class TCRConnection;
class TCRFieldDesc;
class TCRRecordSet;
class TCRTableInfo;
class TFieldDesc;
class TSQLInfo;
class TSQLParserClass;
class TDASQLGenerator;

// The failures of the key search and of smart fetch.
ACCESS_DECLARE_ERROR(ESmartFetchError, Exception);

// Statement kinds (the byte that GenerateSQL takes).
enum TStatementType : uint8_t {
  skInsert = 1,
  skUpdate = 2,
  skDelete = 3,
  skLock = 4,
  skRefresh = 5,
  skKeySearch = 6,
  skRefreshByStatement = 7,
  skKeyList = 8,
  skRecordCount = 10,
};

// --- the owner's side ---------------------------------------------------------

class TSQLGeneratorService;

class TSQLGeneratorServiceClass : public TMetaClass<TSQLGeneratorService> {
public:
  using TMetaClass::TMetaClass;
};

class TSQLGeneratorService {
  ACCESS_CLASS_ROOT(TSQLGeneratorService, TSQLGeneratorServiceClass)
public:
  TSQLGeneratorService() = default;
  virtual ~TSQLGeneratorService() = default;

  // Raises a plain Exception with the message.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  // The row's values before the change, and its current values.
  virtual void* GetOldRecBuf() = 0;
  virtual void* GetNewRecBuf() = 0;
  // A blob field changed although its blob keeps no rollback copy.
  virtual bool BlobFieldModified(TFieldDesc* /*field*/) { return false; }
  // During a refresh, True gives the parameter the numbered prefix P_1_.
  virtual bool ParamNameInUse(const std::string& /*name*/) { return false; }
  // The statement as the user gave it, and its current (rewritten) text.
  virtual std::string GetOldSQL() = 0;
  virtual std::string GetFinalSQL() = 0;

  // The generator this service serves (set by the generator).
  TDASQLGenerator* Generator = nullptr;
};

// --- the key search state -------------------------------------------------------

class TSQLGenerator;

// What the key search of smart fetch keeps between its statements: a clone
// of the record set's generator, the parameter occurrences of the
// statement's own text, the key fields and the statement split where the
// key condition goes.
class TSmartFetchInfo {
public:
  explicit TSmartFetchInfo(TSQLGenerator& generator);
  ~TSmartFetchInfo();
  TSmartFetchInfo(const TSmartFetchInfo&) = delete;
  TSmartFetchInfo& operator=(const TSmartFetchInfo&) = delete;

  std::unique_ptr<TSQLGenerator> Generator;
  bool ParamsAdded = false;
  TDAParamsInfo ParamsInfo;
  std::vector<TCRFieldDesc*> KeyFields;
  std::string SQLBeforeCondition;
  std::string SQLAfterCondition;
};

// --- the generator interface ------------------------------------------------------

class TSQLGenerator {
public:
  virtual ~TSQLGenerator() = default;
  virtual std::unique_ptr<TSQLGenerator> Clone() = 0;
  // "SELECT * FROM <table>\n" and, with order fields, "ORDER BY <fields>\n".
  virtual std::string GenerateTableSQL(const std::string& tableName, const std::string& orderFields) = 0;
  // The statement wrapped as a derived table of SELECT COUNT(*): the user
  // SQL with fromUserSQL, else the current SQL.
  virtual std::string GenerateRecCountSQL(bool fromUserSQL) = 0;
  virtual std::string GenerateSelectValues(const std::string& values) = 0;
  virtual std::string GenerateEmptyTableSQL(const std::string& tableName) = 0;
  // The record set's statement with "1=0" ANDed to its WHERE clause.
  virtual std::string GenerateSelectNoRowsSQL() = 0;
  // The record set's statement reading only its key and the extra columns.
  virtual std::string GenerateSmartFetchMetaInfoSQL(const std::vector<TCRFieldDesc*>& extraFields) = 0;
  // Re-reads rowCount rows from first (following Next links) by their key
  // values; adds the key parameters to the command.
  virtual std::string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                     PItemHeader first, int32_t rowCount) = 0;
  // Splits sql where the key condition goes (info's before and after texts).
  virtual void GenerateSmartFetchKeyOnlySQL(const std::string& sql, TSmartFetchInfo& info) = 0;
};

// --- the generator of every provider ------------------------------------------------

class TDASQLGeneratorClass : public TMetaClass<TDASQLGenerator, const TSQLGeneratorServiceClass&> {
public:
  using TMetaClass::TMetaClass;
  // "_" followed by a decimal number: that number; anything else -1 (the
  // inverse of GetFieldAlias).
  static int32_t FieldIndexFromAlias(const std::string& alias);
};

class TDASQLGenerator : public TSQLGenerator {
  ACCESS_CLASS_ROOT(TDASQLGenerator, TDASQLGeneratorClass)
public:
  explicit TDASQLGenerator(const TSQLGeneratorServiceClass& serviceClass);
  ~TDASQLGenerator() override;
  TDASQLGenerator(const TDASQLGenerator&) = delete;
  TDASQLGenerator& operator=(const TDASQLGenerator&) = delete;

  void SetRecordSet(TCRRecordSet* recordSet);
  TCRRecordSet* GetRecordSet() const { return FRecordSet; }
  TCRCommand* GetCommand() const { return FCommand; }
  TSQLGeneratorService& Service() const { return *FService; }

  // The statement of the kind for the record set's updating table (empty
  // without one); its parameters are recorded in paramsInfo.
  std::string GenerateSQL(TDAParamsInfo& paramsInfo, uint8_t kind, bool modifiedFieldsOnly, int32_t index = -1);
  std::string GenerateSQLForTable(TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo,
                                  const std::vector<TCRFieldDesc*>& keyFields,
                                  const std::vector<TCRFieldDesc*>& dataFields, uint8_t kind,
                                  bool modifiedFieldsOnly, int32_t index = -1);

  // TSQLGenerator
  std::unique_ptr<TSQLGenerator> Clone() override;
  std::string GenerateTableSQL(const std::string& tableName, const std::string& orderFields) override;
  std::string GenerateRecCountSQL(bool fromUserSQL) override;
  std::string GenerateSelectValues(const std::string& values) override;
  std::string GenerateEmptyTableSQL(const std::string& tableName) override;
  std::string GenerateSelectNoRowsSQL() override;
  std::string GenerateSmartFetchMetaInfoSQL(const std::vector<TCRFieldDesc*>& extraFields) override;
  std::string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo, PItemHeader first,
                                             int32_t rowCount) override;
  void GenerateSmartFetchKeyOnlySQL(const std::string& sql, TSmartFetchInfo& info) override;

  // Empties the six buffers and forgets the record buffers.
  virtual void Clear();
  // Null in the old (useOld) or the new record of the record set; a field
  // whose values live in child fields is null when every child is.
  virtual bool FieldIsNullIn(TCRRecordSet& recordSet, TFieldDesc* field, void* oldRec, void* newRec, bool useOld);
  // FieldIsNullIn with the bound record set and the service's records.
  virtual bool FieldIsNull(TFieldDesc* field, bool useOld);
  // Whether the field's value differs between the two records.
  virtual bool FieldModifiedIn(TCRRecordSet& recordSet, TFieldDesc* field, void* oldRec, void* newRec);
  // FieldModifiedIn with the bound record set and the service's records.
  virtual bool FieldModified(TFieldDesc* field);
  virtual std::string GetFieldTableName(TCRFieldDesc* field);
  // "_" followed by the text (the field's position in the field list).
  virtual std::string GetFieldAlias(const std::string& text) { return "_" + text; }
  virtual int32_t GetMaxParamNameLength() { return INT32_MAX; }
  virtual char GetParamPrefixChar() { return ':'; }
  virtual bool UseParamMarkers() { return FUseParamMarkers; }
  virtual std::string GenerateParamMarker() { return "?"; }

  TSQLInfo& GetSQLInfo() const;
  const TSQLParserClass& GetParserClass() const;
  TCRConnection* GetConnection() const;
  bool GetQuoteNames() const;
  std::string QuoteName(const std::string& name) const;
  bool IsReadOnlyOrOption81() const;
  // The field's quoted actual name, with "<table or alias>." in front when
  // asked for, the statement has several tables and the field has one.
  std::string GetActualFieldName(TCRFieldDesc* field, bool withTablePrefix) const;
  // The record set's statement: as the user gave it while smart fetch
  // replaces the command's text, else the command's text.
  std::string RecordSetSQL() const;
  // The table info's name as statements write it.
  std::string GetTableNameOf(const TCRTableInfo& table) const;

  // A SELECT of every field of the record set that comes from a table and
  // is not excluded from updates, each as "<name> AS _<position>", from
  // every table of those fields. A condition the caller left in ConditionSB
  // becomes its WHERE clause; the other buffers are rewritten. Empty when
  // no field qualifies.
  std::string SelectAllFieldsSQL();

  // The six buffers, in statement order.
  std::string HeaderSB, FieldsSB, MiddleSB, ValuesSB, ConditionSB, FooterSB;
  std::string JoinedSQL() const { return HeaderSB + FieldsSB + MiddleSB + ValuesSB + ConditionSB + FooterSB; }

protected:
  virtual void GenerateParamName(TDAParamsInfo& paramsInfo, std::string& buffer, TCRFieldDesc* field, uint8_t kind,
                                 TParamDirection direction, int32_t index, bool oldValue, bool allowDuplicates);
  virtual void AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index);
  virtual void AddFieldToRefreshSQL(TCRFieldDesc* field);
  virtual void AddFieldToCondition(TDAParamsInfo& paramsInfo, std::string& buffer, TCRFieldDesc* field, uint8_t kind,
                                   int32_t index);
  virtual void GenerateInsertSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& dataFields,
                                 bool modifiedFieldsOnly, int32_t index);
  virtual void GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                 const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly, int32_t index);
  virtual void GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                 const std::vector<TCRFieldDesc*>& dataFields, int32_t index);
  virtual void GenerateLockSQL() {}
  virtual void GenerateSelectList(const std::vector<TCRFieldDesc*>& fields);
  virtual std::string GenerateFromTable();
  virtual void GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                  const std::vector<TCRFieldDesc*>& dataFields);
  virtual void GenerateRefreshByStatementSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                             const std::vector<TCRFieldDesc*>& dataFields);
  virtual void GenerateKeyListSQL(const std::vector<TCRFieldDesc*>& keyFields);
  virtual void GenerateConditions(TDAParamsInfo& paramsInfo, std::string& buffer, uint8_t kind,
                                  const std::vector<TCRFieldDesc*>& keyFields,
                                  const std::vector<TCRFieldDesc*>& dataFields, int32_t index);

  void* OldRecBuf();
  void* NewRecBuf();
  // The position of the field in the record set's field list.
  int32_t FieldPosition(TFieldDesc* field) const;

  const TSQLGeneratorServiceClass* FServiceClass;
  std::unique_ptr<TSQLGeneratorService> FService;
  TCRRecordSet* FRecordSet = nullptr;  // not owned
  TCRCommand* FCommand = nullptr;      // not owned
  TCRTableInfo* FTableInfo = nullptr;  // not owned
  void* FOldRecBuf = nullptr;
  void* FNewRecBuf = nullptr;
  bool FUseParamMarkers = true;
};
