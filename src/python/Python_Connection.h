// The `connection` type: one open Access database.
//
// The Python object is a thin record (its backing object and the joined
// connect string); the backing TPythonConnection owns the data-layer
// connection (the Access provider's virtual connection) and the
// connection-string builder whose callbacks set the data layer's options.
//
// Ownership between connections and cursors: a cursor holds a strong
// reference to its connection's Python object, so a connection outlives
// every cursor made from it; the connection lists its open cursors without
// owning them (a cursor leaves the list when it is closed or freed). Closing
// the connection closes every listed cursor, each under a temporary
// reference, so that no cursor is freed while it is being closed.
//
// Transactions: with `autocommit` on (the default) the module starts none:
// each statement is a write operation of its own (the statement bracket of
// TJetDatabase), committed to the file when SQLite commits the statement,
// so a statement that fails part-way leaves the file as it was; under SQL
// BEGIN or an outer SAVEPOINT the file is committed at COMMIT or RELEASE,
// and ROLLBACK TO undoes what followed its SAVEPOINT. With it off (set by
// the connection string or the attribute alike) the first execution after
// a commit or rollback of a statement that may change rows starts one
// (BeginStatement: on every execution, the same text again included, and
// for each such statement of a text of several), a failure of that
// statement leaves it open and empty (a failure to prepare the statement
// rolls it back: AbortStatement), and it lasts until commit(),
// rollback(), an SQL COMMIT, END or ROLLBACK of a cursor
// (EndTransactionBySQL), switching autocommit on, or close (which rolls
// back); an SQL transaction open inside it ends with it. As in sqlite3's
// legacy transaction control, a statement that begins or ends a
// transaction or a savepoint itself starts none: BEGIN or a SAVEPOINT with
// nothing open opens SQLite's transaction alone, which COMMIT or the
// savepoint's RELEASE commits, and which commit() and rollback() end as
// well; a write inside it starts nothing either. The transaction
// is the Access database's write operation (TJetVirtualTransaction): its
// pages reach the file at commit. A commit refused before a byte is
// written leaves both transactions open, to be committed again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Variant.h"
#include "provider/CRAccessConnection.h"
#include "python/Python_Classes.h"

class TCRConnection;
class TCRConnectionParameters;
class TFieldDesc;
class TPythonCursor;
class TPythonAccessConnectionStringBuilder;

// A statement a cursor let go of (a text it no longer runs, or the cursor
// closed), prepared and described, kept for the next cursor that executes
// the same text.
struct TPythonPreparedStatement {
  std::string Text;
  uint64_t Generation = 0;
  TCRRecordSetPtr RecordSet;  // prepared, closed
  TPyRef Description;         // null for a statement without rows
  std::vector<TFieldDesc*> Visible;
  std::vector<TPyRef> Keys;
  bool ReturnsRows = false;
  bool MayWrite = false;
  // The fetch block size set on RecordSet and the rows its last execution
  // gave (TPythonCursor::SizeFetchBlock); -1: not known.
  int32_t FetchRows = 0;
  int32_t LastRows = -1;
};

struct TPyConnectionObject {
  PyObject_HEAD
  class TPythonConnection* Backing;  // owned; null once closed
  char* ConnectString;               // private copy; null before initialisation
};

enum TPythonListOperation { olAdd = 0, olRemove = 1 };

class TPythonConnection : public TPythonDbObject {
public:
  TPythonConnection();
  ~TPythonConnection() override;

  Variant GetOptionValue(int32_t id);
  void SetOptionValue(int32_t id, const Variant& value);
  std::string GetConnectionString();
  void SetConnectionString(const std::string& text);
  // With pooling enabled and not disabled by the string: an idle pooled
  // connection of the same key replaces the data-layer connection
  // (Pooled), or the data-layer connection takes a place in the pool.
  void ApplyPooling();
  // Connects the data-layer connection unless it came from a pool, then
  // clears the connection-wide type casts. A pooled place of a connection
  // that fails to connect is given back: it is freed, not returned. A
  // pooled connect that finds its file locked by idle connections of this
  // process's pools alone opens it once they are freed (FreeIdleHolders).
  void Connect();
  // Closes every listed cursor, rolls back an open transaction and
  // returns the data-layer connection to its pool (when it holds a place
  // there and nothing failed) or disconnects and frees it. The first failure is raised after all
  // steps have run. In a process forked from the opener's it frees memory
  // only: nothing is rolled back, written, unlocked or returned to a pool.
  void Close();

  bool InTransaction();
  void StartTransaction();
  void Commit();
  void Rollback();
  bool GetAutocommit() const { return FAutocommit; }
  // Setting it on (whatever it was) commits what is open, an SQL
  // transaction (BEGIN, SAVEPOINT) as well as the connection's; setting it
  // off leaves an open SQL transaction to commit() and rollback().
  void SetAutocommit(bool value);
  // commit() and rollback(): with autocommit off an SQL transaction left
  // open ends with the connection's; nothing open, nothing done.
  void CommitTransactions();
  void RollbackTransactions();
  // An SQL COMMIT or END (True) or ROLLBACK (False) of a cursor's text,
  // which with autocommit off ends the connection's transaction as
  // commit() and rollback() do: True when the connection had one open
  // (TSQLiteCommand::EndUserTransaction).
  bool EndTransactionBySQL(bool commit);
  // What is open: nothing, the connection's transaction (with or without
  // an SQL one inside it), or an SQL transaction alone (BEGIN or SAVEPOINT
  // with nothing open, or left open when autocommit was set off). Read
  // from the data layer and SQLite each time, so that it follows what a
  // statement ended by itself (OR ROLLBACK, a failed commit).
  enum TTransactionState { tsNone, tsConnection, tsSQL };
  TTransactionState Transaction();

  // A statement that returns no rows is about to run: with autocommit off
  // and no transaction open, one is started (True).
  bool BeginStatement();
  // The statement a transaction was started for failed to prepare: it is
  // rolled back.
  void AbortStatement();
  void EndStatement();
  void UpdateCursorList(TPythonCursor* cursor, TPythonListOperation operation);

  // Operations of its cursors in progress (TPythonCursor::TOperation).
  void BeginOperation() { ++FOperations; }
  void EndOperation() noexcept;
  bool Busy() const { return FOperations > 0; }
  // The Python object closed while an operation of a cursor runs: the
  // cursors close now; the rest of Close, and freeing this object, wait
  // for the last operation's end.
  void CloseWhenIdle();

  void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) override;
  void AddTypeCast(const std::string& columnName, uint16_t dataType, int32_t length) override;
  void ClearTypeCast() override;

  bool Connected() const;
  // Raises ProgrammingError in a process forked from the one that opened
  // the connection: its file, lock and pool are the opener's.
  void CheckProcess() const;
  bool OpenedHere() const;
  TCRConnection* DataConnection() const { return FConnection.get(); }
  // Grows whenever something that a prepared statement's result columns
  // depend on changes (type casts, options): a cursor keeps its prepared
  // statement for a repeated text only while this stays the same.
  uint64_t StatementGeneration() const { return FStatementGeneration; }
  // Keeps a statement a cursor lets go of; the oldest beyond a few are
  // freed. Nothing is kept while the connection closes.
  void KeepStatement(TPythonPreparedStatement statement);
  // Takes a kept statement of exactly that text out of the cache (no other
  // cursor can have it while this one runs it); false when there is none.
  bool TakeStatement(const std::string& text, TPythonPreparedStatement& statement);

  bool Pooled() const { return FPooled; }
  int32_t PoolId() const { return FPoolId; }

private:
  // Frees the idle pooled connections that hold the file this connection
  // would open (FreeIdleHoldersOf); false when there were none.
  bool FreeIdleHolders();
  void ClearConnectionTypeCasts();
  // Commit or roll back whatever is open (Transaction): an SQL
  // transaction inside the connection's first.
  void CommitOpen();
  void RollbackOpen();
  // What a prepared statement depends on changed: the kept ones go.
  void StatementsChanged();
  void DropStatements() noexcept;

  std::unique_ptr<TCRConnection> FConnection;
  std::unique_ptr<TPythonAccessConnectionStringBuilder> FBuilder;
  std::unique_ptr<TCRConnectionParameters> FPoolParameters;
  std::vector<TPythonCursor*> FCursors;  // not owned
  bool FAutocommit = true;
  bool FDisablePooling = false;
  int32_t FPoolId = 0;
  bool FPooled = false;
  int32_t FRuleBase = 0;
  int32_t FOperations = 0;
  bool FFreeWhenIdle = false;
  uint64_t FStatementGeneration = 0;
  std::vector<TPythonPreparedStatement> FStatements;  // oldest first
  bool FClosing = false;
  int64_t FOpenerPid = 0;  // the process that connected it
};

class TPythonConnectionType : public TPythonObjectType {
public:
  TPythonConnectionType();
};

// The backing object of a `connection` object, or null (not a connection,
// or closed).
TPythonConnection* ConnectionBacking(PyObject* object);
// Raises InterfaceError "connection is closed" unless the connection is
// open and connected.
TPythonConnection& CheckConnected(PyObject* connection);

// Frees the idle connections of this process's pools that hold the file
// (their own, or a linked table's); false when there were none. A connect
// or a linked table's open that finds the file locked asks it.
bool FreeIdleHoldersOf(const TFileIdentity& file);
