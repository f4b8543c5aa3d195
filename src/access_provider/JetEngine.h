// The Access virtual connection (unit JetEngine): TJetVirtualConnection
// joins one Access database file to an in-memory SQLite database, and
// TJetConnector is the adapter through which a provider connection owns
// and configures one.
//
// Connect opens SQLite and registers the virtual-table module, attaches an
// empty schema named after the file (file name without folder and
// extension; "main" and "temp" are SQLite's own and get "_db" appended),
// opens the file, registers the catalog "MSysObjects" and creates its
// virtual table at once, then registers every user and linked table of the
// catalog the database loaded at open and makes a view of every stored
// select and union query. A failed Connect closes the file and SQLite
// before it raises.
//
// Stored query text comes from the file and is not trusted: it becomes a
// view only as exactly one SELECT statement; anything else, or text that
// SQLite refuses, gives a view that selects a single Null. A linked table
// whose database cannot be found or opened is left unregistered; a
// statement naming it fails with the Access engine's message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access_provider/AccessClasses.h"
#include "access_provider/JetMetaData.h"
#include "jet/expr/JetQueryTranslator.h"
#include "jet/index/JetTextCollation.h"
#include "jet/storage/JetDatabase.h"
#include "sqlite_bridge/CRVirtualQuery.h"

class TJetVirtualConnection;
class TJetVirtualMetaData;

class TJetVirtualConnectionClass : public TCRVirtualConnectionClass {
public:
  using TCRVirtualConnectionClass::TCRVirtualConnectionClass;
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  const TCRLoaderClass& GetLoaderClass() const override;
  // The Access database's write operation: TJetVirtualTransaction.
  const TCRTransactionClass& GetTransactionClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
  // The Access function library: TJetFunctionManager.
  std::unique_ptr<TSQLiteFunctionManager> CreateFunctionManager(TSQLiteConnection& connection) const override;
};

class TJetVirtualConnection : public TCRVirtualConnection {
  ACCESS_CLASS_WITH(TJetVirtualConnection, TCRVirtualConnection, TJetVirtualConnectionClass)
public:
  TJetVirtualConnection();
  // Disconnects; never throws.
  ~TJetVirtualConnection() override;

  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;
  // The database file removed, replaced or written by another program since
  // the connection last wrote it (TJetDatabase::FileChange), the file given
  // up, its page channel broken by a failed commit, or the name it was
  // given leading to another file now (a relative name after the program
  // changed folder); or a linked table's file given up or changed.
  bool IsStale() override;
  // Runs as the connection's own SQL: a file given up lets the transaction
  // end all the same, and one changed meanwhile is given up by the
  // rollback without being read.
  void RollbackSQLTransaction() override;
  std::string FailedCommit() override;
  bool HoldsFile(const TFileIdentity& file) override;
  std::optional<TFileIdentity> FileIdentity() override;
  // 1 whatever UseUnicode says: text reaches SQLite as UTF-8.
  int32_t GetTextEncoding() override { return 1; }
  std::unique_ptr<TSQLiteVirtualTable> CreateVirtualTableObject(TSQLiteModule* module, const std::string& schemaName,
                                                                const std::string& tableName,
                                                                std::unique_ptr<TVirtualData> data) override;

  // The setup steps of Connect.
  void RegisterTables();
  // The user and linked tables of the catalog the database loaded at
  // open, ordered by name.
  std::vector<TJetTableListItem> CatalogTables() const;
  void CreateQueryViews();
  // A table of the file whose definition cannot be read, and the stored
  // queries of a query table that cannot be read (a damaged file), stay in
  // SQLite's list: each a view of its name whose every read raises why.
  void ListUnreadableObjects();
  // A view of that name whose every read raises the error; it has the
  // known columns when their names are distinct, else one named "Error".
  void CreateFailingView(const std::string& viewName, const std::vector<TJetQueryColumn>& known,
                         const std::string& error);

  // The schema name of a file name: the text after the last "/" or "\"
  // without its extension (a leading dot is kept).
  static std::string SchemaNameOf(const std::string& fileName);
  // Whether stored query text may become a view: exactly one SELECT.
  static bool IsSingleSelect(const std::string& sql);

  TJetDatabase& GetAccessDatabase() const { return *AccessDatabase; }
  TJetVirtualMetaData& GetMetaData() const { return *MetaData; }
  // Why a table of the catalog is not known to SQLite (a linked table
  // whose database could not be opened, a table whose definition cannot
  // be read or declared), or nil.
  const std::string* UnusableTableMessage(const std::string& tableName) const;
  // The same for the table SQLite's "no such table" message names, or the
  // one its "cannot modify ... because it is a view" names (an unreadable
  // table's view, ListUnreadableObjects); nil for another message.
  const std::string* UnusableTableIn(const std::string& message) const;
  // The same for a statement's error: also for "no such column" when the
  // statement's text names an unreadable table (whose view lacks the
  // table's columns).
  const std::string* UnusableTableOf(const std::string& message, const std::string& sql) const;
  // A table whose declaration SQLite refuses: kept out, with the reason.
  bool SetAsideTable(TSQLiteVirtualTable& table, const Exception& error) override;
  // The order of the collation "ACCESS" the connection registers (the
  // database's text order), for planning; nil before Connect.
  const TJetTextCollation* TextCollation() const { return FTextCollation.get(); }

  std::string Database;
  std::string SchemaName;
  std::unique_ptr<TJetDatabase> AccessDatabase;
  std::unique_ptr<TJetVirtualMetaData> MetaData;
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
  // True while the connection runs SQL of its own setup or tear-down.
  bool Busy = false;

private:
  void RegisterFunctions();
  // Registers the collation "ACCESS" of the open database.
  void RegisterTextCollation();
  // One stored query's view: its SELECT when SQLite accepts it, else a
  // view that raises why. failed: the stored queries that cannot run
  // (upper-cased name -> why); a query that uses one cannot either, and says why.
  void CreateQueryView(const TJetQuery& query, const TJetQueryTranslation& translation,
                       std::map<std::string, std::string>& failed);
  std::map<std::string, std::string> FUnusableTables;  // upper-cased name -> message
  std::unique_ptr<TJetTextCollation> FTextCollation;
};

// Sets the connection's Busy flag for a scope and restores the old value.
class TJetBusyScope {
public:
  explicit TJetBusyScope(TJetVirtualConnection& connection) : FFlag(connection.Busy), FSaved(connection.Busy) {
    FFlag = true;
  }
  ~TJetBusyScope() { FFlag = FSaved; }
  TJetBusyScope(const TJetBusyScope&) = delete;
  TJetBusyScope& operator=(const TJetBusyScope&) = delete;

private:
  bool& FFlag;
  bool FSaved;
};

// The connector of a provider connection: it keeps the options, creates
// the engine connection once and connects it.
class TCustomJetConnector {
public:
  explicit TCustomJetConnector(TCRConnection* owner) : Owner(owner) {}
  virtual ~TCustomJetConnector();
  TCustomJetConnector(const TCustomJetConnector&) = delete;
  TCustomJetConnector& operator=(const TCustomJetConnector&) = delete;

  virtual void Connect() = 0;
  // Disconnects an owned engine connection, else only drops it.
  virtual void Disconnect();
  virtual void CreateConnection() = 0;
  // Shares the other connector's engine connection (not owned).
  virtual void AssignConnection(TCustomJetConnector* other);
  virtual void SetMapRules(TCRMapRulesIntf* rules) = 0;
  virtual void SetOption(int32_t option, const Variant& value) = 0;

  TCRConnection* Owner;
  TCRConnection* Connection = nullptr;
  bool OwnsConnection = true;

protected:
  void FreeOwnedConnection();
};

class TJetConnector : public TCustomJetConnector {
public:
  using TCustomJetConnector::TCustomJetConnector;

  void Connect() override;
  void CreateConnection() override;
  void SetMapRules(TCRMapRulesIntf* rules) override;
  // Ids 24, 30, 90, 2003 and 2007; "Unknown prop %d" for any other.
  void SetOption(int32_t option, const Variant& value) override;
  TJetVirtualConnection* JetConnection() const { return dynamic_cast<TJetVirtualConnection*>(Connection); }

  bool UseUnicode = false;
  std::string Database;
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool ExclusiveLock = false;
};
