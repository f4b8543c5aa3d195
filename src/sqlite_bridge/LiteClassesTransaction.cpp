/*
 * Drives an SQLite transaction by sending SQL text through the first connection in FConnections,
 * while FActive mirrors whether a transaction is open.
 */
#include "sqlite_bridge/LiteClassesTransaction.h"

#include "sqlite_bridge/LiteClassesConnection.h"

TCRConnection* TSQLiteTransaction::Connection() {
  return FConnections.Count() > 0 ? FConnections.GetItem(0) : nullptr;
}

bool TSQLiteTransaction::DetectInTransaction(bool canActivate) {
  auto* c = dynamic_cast<TSQLiteConnection*>(Connection());
  // Autocommit is off (0) while a transaction is open, including one begun by plain SQL. Without a
  // connected handle FActive keeps its last value.
  if (c && c->GetConnected() && c->Handle()) FActive = c->API().sqlite3_get_autocommit(c->Handle()) == 0;
  return TCRTransaction::DetectInTransaction(canActivate);
}

void TSQLiteTransaction::StartTransaction() {
  TCRConnection* c = Connection();
  if (!c) throw Exception("There are no connections in the transaction");
  if (!c->GetConnected()) throw Exception("One of the connections in the transaction is not active");
  switch (FIsolationLevel) {
    case ilReadCommitted: case ilReadUnCommitted: case ilRepeatableRead:
      c->ExecuteSQL("BEGIN DEFERRED");
      break;
    case ilIsolated: case ilSnapshot:
      // Takes the write lock at once, whereas DEFERRED takes no lock until the first read or
      // write.
      c->ExecuteSQL("BEGIN IMMEDIATE");
      break;
    default:
      throw Exception("Unsupported transaction isolation level");
  }
  FActive = true;
  FNativeTransaction = true;
}

void TSQLiteTransaction::Commit() {
  CheckActive();
  if (FNativeTransaction) Connection()->ExecuteSQL("COMMIT");
  // Not reached when COMMIT throws, so a failed commit leaves the transaction marked active.
  FActive = false;
}

void TSQLiteTransaction::Rollback() {
  CheckActive();
  if (FNativeTransaction) Connection()->ExecuteSQL("ROLLBACK");
  FActive = false;
}

void TSQLiteTransaction::Savepoint(const std::string& name) {
  CheckActive();
  Connection()->ExecuteSQL("SAVEPOINT " + name);
}

void TSQLiteTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  Connection()->ExecuteSQL("RELEASE SAVEPOINT " + name);
}

void TSQLiteTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  // Undoes the work since the savepoint but keeps both the savepoint and the transaction open, so
  // FActive stays set.
  Connection()->ExecuteSQL("ROLLBACK TO SAVEPOINT " + name);
}
