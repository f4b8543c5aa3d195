// The provider classes of a virtual connection (unit CRVirtualQuery): the
// connection whose in-memory SQLite database presents registered row
// sources as virtual tables, and its command, record set, transaction and
// metadata.
//
// Registration road: a row source is registered under a schema and a
// table name after Connect; the first statement prepared afterwards runs
// "CREATE VIRTUAL TABLE" for every registered table that has none, in
// registration order (an empty in-memory schema is attached for each
// schema other than main); Disconnect drops the tables last to first,
// frees them with their row sources and closes SQLite. Names in the
// connection's own SQL are quoted, so any character may appear in them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_bridge/CRVirtualData.h"
#include "sqlite_bridge/CRVirtualModule.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesMetaData.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteClassesTransaction.h"
#include "typemap/VirtualDataTypeMap.h"

constexpr int32_t optTableCreationMode = 1021;
enum TTableCreationMode : uint8_t { cmAll = 0, cmOnDemand = 1 };

class TCRVirtualConnection;

class TCRVirtualConnectionClass : public TSQLiteConnectionClass {
public:
  using TSQLiteConnectionClass::TSQLiteConnectionClass;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRTransactionClass& GetTransactionClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TCRVirtualConnection : public TSQLiteConnection {
  ACCESS_CLASS_WITH(TCRVirtualConnection, TSQLiteConnection, TCRVirtualConnectionClass)
public:
  TCRVirtualConnection();
  // Disconnects; never throws.
  ~TCRVirtualConnection() override;

  void Connect(const std::string& connectString) override;
  // Finalises the statements handed out, drops every table (last
  // registered first), frees them and closes SQLite; a failing drop does
  // not stop the rest, and its error is raised at the end (SQLite's own
  // refusal to drop only when SQLite then stays open: closing it takes
  // every table with it).
  void Disconnect() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;

  // The table object of a registered row source (descendants make their own).
  virtual std::unique_ptr<TSQLiteVirtualTable> CreateVirtualTableObject(TSQLiteModule* module,
                                                                        const std::string& schemaName,
                                                                        const std::string& tableName,
                                                                        std::unique_ptr<TVirtualData> data);

  // Registers a row source (the connection owns it from here on).
  void RegisterVirtualData(const std::string& schemaName, const std::string& tableName,
                           std::unique_ptr<TVirtualData> data);
  void CreateVirtualTable(const std::string& schemaName, const std::string& tableName);
  void DropVirtualTable(const std::string& schemaName, const std::string& tableName);
  // Creates, in registration order, the registered tables SQLite does not
  // have yet; nothing while tables are being created or dropped, and
  // nothing with cmOnDemand. A table SQLite refuses to create (its
  // declaration fails) is offered to SetAsideTable.
  void CreatePendingTables();
  // A registered table that cannot be created: false (here) lets the
  // error stop the statement; a descendant that keeps the reason and
  // answers true has the registration removed, so that the other tables,
  // and every statement that does not name this one, work.
  virtual bool SetAsideTable(TSQLiteVirtualTable& table, const Exception& error);
  // cmOnDemand: the registered tables that the SQL text names are created
  // in SQLite for a statement, and dropped again when the last statement
  // using them lets go; the registrations stay. `held` lists what one
  // statement holds (keys of its tables); acquiring again while it holds
  // tables changes nothing.
  void AcquireTablesOf(const std::string& sql, std::vector<std::string>& held);
  void ReleaseTables(std::vector<std::string>& held);
  // The registered tables a text names: every name, quoted or not, alone
  // or after a schema, that a registered table answers to.
  std::vector<TSQLiteVirtualTable*> FindTablesNamedIn(const std::string& sql);
  TSQLiteVirtualTables* GetVirtualTables() const;
  TVirtualData* FindVirtualData(const std::string& schemaName, const std::string& tableName) const;

  // Types row sources declare beyond the standard names (owned).
  void RegisterSpecificType(std::unique_ptr<TSpecificTypeDesc> type);
  bool GetSpecificType(const std::string& name, uint16_t& dataType, int32_t& length, int32_t& scale) const;
  std::vector<const TSpecificTypeDesc*> GetSpecificTypeList() const;

  // Text from SQLite (UTF-8) in the process code page, and back.
  std::string DecodeText(std::string_view text) const;
  std::string EncodeText(std::string text) const;
  // Whether EncodeText changes text (SQLite takes UTF-8 and the process
  // code page is another); when not, process text goes to SQLite as it is.
  bool TextNeedsEncoding() const { return UsesUtf8() && !FProcessTextIsUtf8; }
  // Runs SQL of the connection itself (attach, create, drop): one
  // statement, straight on the database, outside every command. With
  // prepareOnly the statement is only prepared: its errors show whether
  // SQLite accepts it, and nothing runs.
  void ExecuteOwnSQL(const std::string& sql, bool prepareOnly = false);

  // The "BCD" collation: both texts (first 255 characters) as decimals.
  static int BCDCollationCompare(const std::string& a, const std::string& b);

  TTableCreationMode TableCreationMode = cmAll;
  int32_t CreatedCount = 0;
  bool Creating = false;
  bool Releasing = false;

protected:
  // "main" and "" are the main schema (empty); other names normalised.
  std::string NormalizeSchema(const std::string& schemaName);
  // The display form: schema "." table, or the table alone.
  static std::string DisplayName(const std::string& schema, const std::string& table);
  // The qualified name quoted for SQL.
  std::string QualifiedSQLName(const std::string& schema, const std::string& table) const;
  void AttachSchema(const std::string& normalizedSchema);
  // Creation mode and count, specific types and attached schemas of the
  // other connection.
  void AssignVirtualState(TCRVirtualConnection* other);

private:
  std::unique_ptr<TSQLiteModule> FOwnModule;
  TSQLiteModule* FModule = nullptr;  // own, or shared after AssignConnect
  bool FProcessTextIsUtf8 = false;  // the process code page is UTF-8 (taken at Connect)
  std::set<std::string> FAttachedSchemas;  // lower-cased normalised names
  // cmOnDemand: statements using each table, and the tables created in
  // SQLite, by table key; the generation counts disconnects.
  std::map<std::string, int32_t> FOnDemandUsers;
  std::set<std::string> FOnDemandCreated;
  int64_t FOnDemandGeneration = 0;
  std::map<std::string, std::unique_ptr<TSpecificTypeDesc>> FSpecificTypes;  // by lower-cased name
};

// SQL information of the virtual command: names in double quotes.
class TCRVirtualSQLInfo : public TSQLiteInfo {
  ACCESS_CLASS(TCRVirtualSQLInfo, TSQLiteInfo)
public:
  using TSQLiteInfo::TSQLiteInfo;
  char LeftQuote() const override { return '"'; }
  char RightQuote() const override { return '"'; }
  // The tables of every SELECT of the statement (subqueries, derived
  // tables and the members of a union included), those of the outer
  // SELECT first.
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const override;
};

class TCRVirtualCommandClass : public TSQLiteCommandClass {
public:
  using TSQLiteCommandClass::TSQLiteCommandClass;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

// The command of a virtual connection: the virtual tables exist in SQLite
// before a statement is prepared; decimals are bound as exact text.
class TCRVirtualCommand : public TSQLiteCommand {
  ACCESS_CLASS_WITH(TCRVirtualCommand, TSQLiteCommand, TCRVirtualCommandClass)
public:
  TCRVirtualCommand();

  void BindParams(int32_t index, uint16_t dataType, uint16_t subDataType, bool isNull,
                  const Variant& value) override;
  // cmAll: every registered table still missing in SQLite is created.
  // cmOnDemand: the tables the statement names (ExtractTableNames).
  virtual void CreateVirtualTables();
  // cmOnDemand: lets go of the statement's tables (dropped in SQLite when
  // no other statement uses them). Nothing with cmAll. A command freed
  // while it holds tables leaves them created until the disconnect.
  virtual void ReleaseVirtualTables();
  // The registered tables the statement names.
  virtual std::vector<TSQLiteVirtualTable*> ExtractTableNames();
  void Unprepare() override;
  TCRVirtualConnection* VirtualConnection() const;

protected:
  // The tables the text names: CreateVirtualTables.
  void BeforePrepare() override;

private:
  std::vector<std::string> FHeldTables;  // cmOnDemand: keys of the tables held
};

// The record set of a virtual connection: declared types map through the
// virtual type codes.
class TCRVirtualRecordSet : public TSQLiteRecordSet {
  ACCESS_CLASS(TCRVirtualRecordSet, TSQLiteRecordSet)
public:
  void CreateCommand() override;
  void InternalPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void Reopen() override;
  void CheckOpenCanceled(bool& cancel) override;
  void NotifyListeners() override;
  void SetSQL(const std::string& sql) override;
  uint16_t GetDBType(const std::string& typeName, int32_t& length, int32_t& scale) override;
  uint16_t GetDBTypeBySQLiteType(int storageClass) override;
  uint16_t GetUnknownDBType() override { return vtNull; }
  bool IsFixedCharDBType(uint16_t dbType) override { return dbType == vtChar || dbType == vtWideChar; }
  uint16_t GetDataType(uint16_t dbType, uint16_t& subType) override;

  bool Reopening = false;

protected:
  TCRVirtualCommand* VirtualCommand() const;
  // Every row source of the connection.
  template <class F>
  void ForEachRowSource(F&& f) const;
};

class TCRVirtualTransaction : public TSQLiteTransaction {
  ACCESS_CLASS(TCRVirtualTransaction, TSQLiteTransaction)
public:
  using TSQLiteTransaction::TSQLiteTransaction;
};

// The metadata of a virtual connection: the connection hand-over of the
// Access metadata and LIKE-style name patterns.
class TCRVirtualMetaData : public TSQLiteMetaData {
  ACCESS_CLASS(TCRVirtualMetaData, TSQLiteMetaData)
public:
  // The provider record set closes and works for that connection.
  virtual void SetConnection(TCRConnection* connection);
  void SetTransaction(TCRTransaction* transaction);
  TData* GetMetaDataFor(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                        const TStringList& restrictions);

  // Name patterns: "%" any text, "_" one character, a backslash makes
  // the next character literal. The match is case-sensitive.
  static bool HasWildcards(std::string_view pattern);
  static bool MatchesPattern(std::string_view value, std::string_view pattern);
  static std::string RemoveEscapes(std::string_view pattern);
};
