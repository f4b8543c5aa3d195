// The command, record set, transaction and bulk loader of an Access
// connection (unit JetEngine): TJetVirtualCommand, TJetVirtualRecordSet,
// TJetVirtualTransaction and TJetVirtualLoader.
//
// They add to the virtual command and record set the refusal of data
// definition: before any statement of a text runs, the first word of every
// statement is screened, whatever kind of statement the text begins with,
// so "SELECT 1; DROP TABLE t" is refused as a whole. Refused the same way
// are the statements that would change SQLite's own schema or settings or
// reach other files (ATTACH, DETACH, VACUUM, PRAGMAs given a value) and
// RETURNING clauses. The connection's own statements (its settings,
// virtual tables, views) pass while it is busy. The command
// also marks the connection busy while it creates virtual tables, and
// reports a statement that names a linked table which could not be opened
// with the Access engine's message about that link, and refuses every
// statement of a connection that gave up its file (TJetDatabase, THE FILE
// BEHIND THE NAME).
//
// The transaction is the Access database's write operation, not SQLite's:
// StartTransaction starts one in the data layer's mode (1), so that every
// row written through the virtual tables joins it instead of committing on
// its own; Commit writes its pages to the file, Rollback drops them and
// reads the table state back. Savepoints are accepted and do nothing.
#pragma once

#include <string>

#include "provider/CRAccessLoader.h"
#include "sqlite_bridge/CRVirtualQuery.h"

class TJetVirtualConnection;
class TJetDatabase;

constexpr const char* JetDataDefinitionMessage = "CREATE, ALTER and DROP statements are not supported";
// The other statements refused before anything runs: those that would
// change the SQLite engine's own schema or settings or reach other files
// (ATTACH, DETACH, VACUUM, a PRAGMA given a value other than query_only),
// and RETURNING, which cannot report the values the Access tables assign
// (auto numbers, row ids).
constexpr const char* JetAttachVacuumMessage = "ATTACH, DETACH and VACUUM statements are not supported";
constexpr const char* JetPragmaValueMessage = "PRAGMA statements that set a value are not supported";
constexpr const char* JetReturningMessage = "RETURNING is not supported on Access tables";

// Whether a statement's first word (from the SQL lexer, any case) starts
// data definition: CREATE, ALTER or DROP.
bool IsDataDefinitionWord(const std::string& firstWord);

class TJetVirtualCommandClass : public TCRVirtualCommandClass {
public:
  using TCRVirtualCommandClass::TCRVirtualCommandClass;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TJetVirtualCommand : public TCRVirtualCommand {
  ACCESS_CLASS_WITH(TJetVirtualCommand, TCRVirtualCommand, TJetVirtualCommandClass)
public:
  // Refuses data definition, ATTACH, DETACH, VACUUM, PRAGMAs given a value
  // (query_only aside) and RETURNING, unless the connection is busy.
  void CheckStatement(const std::string& firstWord, const std::string& text) override;
  // A provider connection (TAccessConnection) gives its engine connection.
  void SetConnection(TCRConnection* value) override;
  void CreateVirtualTables() override;
  void ReleaseVirtualTables() override;
  TJetVirtualConnection* JetConnection() const;
  // A batch needs no transaction or savepoint of the connection's: the
  // SQLite transaction or savepoint it runs in (ExecuteBatchPart) is the
  // database's statement bracket, inside the connection's transaction, an
  // SQL BEGIN or neither.
  bool NeedBatchTransaction() override { return false; }
  bool NeedBatchSavepoint() override { return false; }

protected:
  // "no such table" for a linked table whose database could not be
  // opened becomes the reason it could not.
  void TranslatePrepareError(const ESQLiteError& error) override;
  // Every execution first compares the database file with the state the
  // connection left it in: a file that another program replaced or wrote
  // is given up, and that execution and every later one refused with the
  // reason.
  void InternalExecute() override;

private:
  void CheckFileKept() const;
  // The connection's database, unless the connection reads its own
  // catalog (Busy) or has none open.
  TJetDatabase* CheckedDatabase() const;
};

class TJetVirtualRecordSet : public TCRVirtualRecordSet {
  ACCESS_CLASS(TJetVirtualRecordSet, TCRVirtualRecordSet)
public:
  void CreateCommand() override;
  void SetConnection(TCRConnection* connection) override;
  // Option 89 is accepted and ignored; it reads back as False.
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;
};

// The bulk loader of an Access connection: each row one execution of the
// simple loader's INSERT through an Access command, so loaded rows reach
// the table like those of any other INSERT (and join a running
// transaction).
class TJetVirtualLoader : public TCRSimpleLoader {
  ACCESS_CLASS(TJetVirtualLoader, TCRSimpleLoader)
public:
  std::unique_ptr<TCRCommand> CreateCommand() override;
};

class TJetVirtualTransaction : public TCRVirtualTransaction {
  ACCESS_CLASS(TJetVirtualTransaction, TCRVirtualTransaction)
public:
  // The transaction's own flag: SQLite is not asked. A transaction whose
  // write operation the database ended (a statement's OR ROLLBACK) is
  // over; one whose file the database gave up lasts until Rollback, so
  // that each Commit raises the loss.
  bool GetInTransaction() override;
  bool DetectInTransaction(bool canActivate = false) override;
  // "There are no connections in the transaction", "One of the connections
  // in the transaction is not active", "Can't perform operation on active
  // transaction" (the database runs a write operation already), in that
  // order; then the database's write operation starts.
  void StartTransaction() override;
  // "Can't perform operation on inactive transaction" when none is open.
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::string&) override {}
  void ReleaseSavepoint(const std::string&) override {}
  void RollbackToSavepoint(const std::string&) override {}

private:
  // The Access database of the first connection (unwrapped).
  TJetDatabase& Database();
};
