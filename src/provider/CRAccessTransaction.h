// The provider transaction: the connections it spans, the isolation level
// and read-only setting to start with, and whether one is active. Engines
// implement starting, committing and rolling back.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ClassRef.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessValue.h"

class TCRConnection;
class TCRTransaction;

// A plain list of connections, not owning them.
class TCRConnections {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCRConnection* GetItem(int32_t index) const;
  int32_t IndexOf(const TCRConnection* connection) const;
  void Add(TCRConnection* connection) { FItems.push_back(connection); }
  void Delete(int32_t index) { FItems.erase(FItems.begin() + index); }

private:
  std::vector<TCRConnection*> FItems;
};

class TCRTransactionClass : public TMetaClass<TCRTransaction> {
public:
  using TMetaClass::TMetaClass;
};

class TCRTransaction {
  ACCESS_CLASS_ROOT(TCRTransaction, TCRTransactionClass)
public:
  TCRTransaction() = default;
  virtual ~TCRTransaction() = default;
  TCRTransaction(const TCRTransaction&) = delete;
  TCRTransaction& operator=(const TCRTransaction&) = delete;

  // True when added, False when it was present.
  virtual bool AddConnection(TCRConnection* connection);
  // True when it was present.
  virtual bool RemoveConnection(TCRConnection* connection);
  virtual bool SetOption(int32_t option, const Variant& value);
  virtual bool GetOption(int32_t option, Variant& value);
  virtual bool GetInTransaction() { return FActive; }
  virtual bool DetectInTransaction(bool /*canActivate*/ = false) { return GetInTransaction(); }
  virtual void AssignConnect(TCRTransaction* source);
  // Engines supply these; the base fails an assertion.
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Not supported by the base: "Operation is not supported by the database".
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  virtual void Reset() { FActive = false; }

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // "Can't perform operation on inactive transaction"
  void CheckActive();
  // "Can't perform operation on active transaction"
  void CheckInactive();

  TCRConnections& GetConnections() { return FConnections; }
  TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  bool GetReadOnly() const { return FReadOnly; }
  bool GetNativeTransaction() const { return FNativeTransaction; }

protected:
  bool FActive = false;
  TCRConnections FConnections;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;

private:
  std::recursive_mutex FLock;
};
