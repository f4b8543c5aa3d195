// The SQLite provider transaction: BEGIN,
// COMMIT, ROLLBACK and savepoints as statements on its connection, and
// whether SQLite has a transaction open (sqlite3_get_autocommit).
#pragma once

#include <string>

#include "provider/CRAccess.h"

class TSQLiteTransaction : public TCRTransaction {
  ACCESS_CLASS(TSQLiteTransaction, TCRTransaction)
public:
  bool DetectInTransaction(bool canActivate = false) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

protected:
  TCRConnection* Connection();
};
