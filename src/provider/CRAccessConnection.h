// The abstract provider connection every engine's connection derives from:
// login strings, common option flags, the connection's own transaction, its
// SQL dialect object, map rules and transport options; the class factory of
// the engine's command, record set, transaction, loader and metadata
// classes; single statements through a cached internal command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ClassRef.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "provider/CRAccessMapping.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessSQLInfo.h"
#include "provider/CRAccessTransaction.h"
#include "provider/CRAccessValue.h"
#include "provider/CRVio.h"

class TCRConnection;
class TCRCommand;
class TCRCommandClass;
class TCRRecordSet;
class TCRRecordSetClass;
class TCRMetaDataClass;
class TCRLoaderClass;
class TCRConnectionPool;

// Frees a record set (defined with the record set).
struct TCRRecordSetDeleter {
  void operator()(TCRRecordSet* recordSet) const;
};
using TCRRecordSetPtr = std::unique_ptr<TCRRecordSet, TCRRecordSetDeleter>;

// The error-recovery signal: the interrupted operation runs again.
class EFailOver : public Exception {
public:
  explicit EFailOver(bool retry) : Exception(std::string()), FRetry(retry) {}
  bool Retry() const { return FRetry; }

private:
  bool FRetry;
};


// (exception, var Fail, var Reconnect, var Reexecute, Attempt, var RetryFlag)
using TErrorProc = std::function<void(const Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                                      int32_t attempt, bool& retryFlag)>;
using TNotifyProc = std::function<void()>;

// Class operations of the connection family. Engines override the
// factories in their own descriptor.
class TCRConnectionClass : public TMetaClass<TCRConnection> {
public:
  using TMetaClass::TMetaClass;
  virtual const TCRCommandClass& GetCommandClass() const;
  virtual const TCRRecordSetClass& GetRecordSetClass() const;
  virtual const TCRTransactionClass& GetTransactionClass() const;
  virtual const TCRLoaderClass& GetLoaderClass() const;
  virtual const TCRMetaDataClass& GetMetaDataClass() const;
  // The base answers the base command's rules class, not the engine's.
  virtual TCRMapRulesClassRef GetMapRulesClass() const;
};

class TCRConnection {
  ACCESS_CLASS_ROOT(TCRConnection, TCRConnectionClass)
public:
  TCRConnection();
  // Engines free the internal cache and disconnect in their own
  // destructor; this one cannot reach their Disconnect.
  virtual ~TCRConnection();
  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;

  // Class factory (through the class descriptor).
  const TCRCommandClass& GetCommandClass() const { return ClassType().GetCommandClass(); }
  const TCRRecordSetClass& GetRecordSetClass() const { return ClassType().GetRecordSetClass(); }
  const TCRTransactionClass& GetTransactionClass() const { return ClassType().GetTransactionClass(); }
  const TCRLoaderClass& GetLoaderClass() const { return ClassType().GetLoaderClass(); }
  const TCRMetaDataClass& GetMetaDataClass() const { return ClassType().GetMetaDataClass(); }
  TCRMapRulesClassRef GetMapRulesClass() const { return ClassType().GetMapRulesClass(); }

  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TCRMapRulesIntf> CreateMapRules();
  virtual const TCRCommandClass& GetInternalCommandClass() { return GetCommandClass(); }
  virtual bool CanReuseInternalCommand(TCRCommand* /*command*/) { return true; }
  virtual void InitInternalCommand(TCRCommand* /*command*/) {}
  virtual bool CanReuseInternalRecordSet(TCRRecordSet* /*recordSet*/) { return true; }
  virtual void InitInternalRecordSet(TCRRecordSet* recordSet);

  [[noreturn]] void RaiseNotSupported() { RaiseOperationNotSupported(); }
  // The error-recovery loop; without OnError it returns at once.
  virtual void ProcessFailover(const Exception& e, bool& fail);
  // Base: records the connect time (the system's monotonic millisecond
  // tick) and sets PoolValid.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect();
  virtual void Ping();
  virtual void Assign(TCRConnection* source);
  virtual void AssignConnect(TCRConnection* source);
  virtual TCRTransaction* GetInternalTransaction() { return FInternalTransaction.get(); }
  virtual void SetIsolationLevel(TCRIsolationLevel value) { FIsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { FUsername = value; }
  virtual void SetPassword(const std::string& value) { FPassword = value; }
  virtual void SetServer(const std::string& value) { FServer = value; }
  virtual bool IsValid();
  // True when the connection no longer stands for what it was connected to
  // (its file removed, replaced or written by another program since, or
  // left unable to write by a failed commit). The pool asks on every return, reuse and validation
  // pass, whatever its Validate setting, and frees such a connection: it is
  // never queued or handed out. Cheap; the base answers False.
  virtual bool IsStale() { return false; }
  // An SQL transaction is open: statements (BEGIN, SAVEPOINT) began one
  // that the data-layer transaction does not stand for. The base has none.
  virtual bool InSQLTransaction() { return false; }
  // Rolls back the open SQL transaction, if any (ROLLBACK).
  virtual void RollbackSQLTransaction() {}
  // The message of a commit that failed after it began to write, which
  // lost its transaction and left the connection refusing writes: every
  // later commit raises it again. Empty while none failed (the base).
  virtual std::string FailedCommit() { return std::string(); }
  // Raises FailedCommit's error when there is one.
  void CheckNoFailedCommit();
  // A transaction of either kind is open: the data-layer one or an SQL one.
  // A connection the pool queues or hands out has none.
  bool InAnyTransaction();
  // The file the connection has open; when it has none, the file its
  // database name leads to now (that a Connect would open). None for a
  // connection that reaches no file (the base).
  virtual std::optional<TFileIdentity> FileIdentity() { return std::nullopt; }
  // The connection holds the file open: its own, or one it reads through
  // it (a linked table's). The base compares FileIdentity.
  virtual bool HoldsFile(const TFileIdentity& file) { return FileIdentity() == file; }
  // Hands the connection back to its pool, which queues or frees it.
  virtual void ReturnToPool();
  virtual std::string GetServerVersion();
  virtual std::string GetServerVersionFull();
  virtual std::string GetClientVersion();
  virtual bool SpareFlagA() { return true; }
  virtual bool SpareFlagB() { return false; }
  virtual bool SetOption(int32_t option, const Variant& value);
  virtual bool GetOption(int32_t option, Variant& value);

  TSQLInfo* GetSQLInfo();
  // Runs one statement without a result through the internal command.
  void ExecuteSQL(const std::string& sql);
  // Opens a statement in the internal record set; nil when it has no rows.
  // Give it back with ReleaseInternalRecordSet.
  TCRRecordSet* OpenInternalQuery(const std::string& sql);
  void ReleaseInternalRecordSet(TCRRecordSet*& recordSet);
  bool GetConnected() const { return FConnected; }
  void SetConnected(bool value);
  const std::string& GetUsername() const { return FUsername; }
  const std::string& GetPassword() const { return FPassword; }
  const std::string& GetServer() const { return FServer; }
  TCRMapRulesIntf* GetMapRules() const { return FMapRules.get(); }
  TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  uint64_t GetConnectTime() const { return FConnectTime; }

  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }
  TSSLOptions& SSLOptions() { return *FSSLOptions; }
  TSSHOptions& SSHOptions() { return *FSSHOptions; }

  std::unique_ptr<TCRCommand> CreateInternalCommand();
  TCRRecordSetPtr CreateInternalRecordSet();
  // Frees the cached internal command and record set. An engine calls it
  // in its destructor before it closes its handle, so that their
  // statements are released while the engine connection still exists.
  void FreeInternalCache();

  TErrorProc OnError;
  TNotifyProc OnConnectionLost;
  TNotifyProc OnReconnected;
  bool NativeConnection = true;
  bool PoolValid = true;
  // The pool this connection holds a place in while it is taken (handed
  // out or attached); the connection gives the place back when it is
  // returned, or from its destructor.
  std::shared_ptr<TCRConnectionPool> Pool;
  int32_t PoolVersion = 0;
  void* Component = nullptr;              // not owned
  TCRIOHandler* IOHandler = nullptr;      // not owned
  bool InProcessError = false;
  bool Reconnected = false;

  // Option fields kept by the base.
  bool FProviderAutoCommit = false;
  bool FConvertEOL = false;
  bool FOption19 = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FOption47 = true;
  TTimeKind FTimeKind = tkLocal;
  uint8_t FDefaultSortType = 0;  // stCaseSensitive
  int32_t FFailoverDisconnect = 0;

protected:
  // Second construction phase: the internal transaction and the map rules
  // come from the engine's class.
  virtual void AfterConstruction();

  bool FConnected = false;
  std::string FUsername;
  std::string FPassword;
  std::string FServer;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  uint64_t FConnectTime = 0;

private:
  std::unique_ptr<TCRCommand> AcquireInternalCommand();
  void ReleaseInternalCommand(std::unique_ptr<TCRCommand> command);

  std::unique_ptr<TCRTransaction> FInternalTransaction;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TCRMapRulesIntf> FMapRules;
  std::unique_ptr<TSSLOptions> FSSLOptions;
  std::unique_ptr<TSSHOptions> FSSHOptions;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::unique_ptr<TCRCommand> FCachedCommand;
  TCRRecordSetPtr FCachedRecordSet;
  std::recursive_mutex FCacheLock;
};
