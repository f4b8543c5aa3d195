// The connection pool: provider connections kept alive after their user
// closed them, so that a later request with equal parameters gets an
// already connected connection back.
//
// Layout. Pools are grouped under a pool manager; each manager class has at
// most one manager in the process, found by its index in the process-wide
// manager list. A pool is keyed by its TCRConnectionParameters (compared
// with Equals). A local pool keeps its idle connections in a ring (oldest
// first) with the return sequence number each came back under (its stamp),
// and counts its taken connections: those handed out or attached and not yet
// returned. Each manager owns a validation thread that every 30 seconds lets
// each pool release idle connections that are too old, idle too long or
// invalid, and drops pools that have nothing left. A stale connection
// (TCRConnection::IsStale: its file removed, replaced or written by another
// program, or broken by a failed commit) is freed wherever the pool meets it: on return, on reuse
// and in a validation pass. So is one with a transaction of either kind
// open (TCRConnection::InAnyTransaction), on return and on reuse: its next
// user would take it over.
//
// Lifetime. The manager's list holds one reference to each pool; every
// taken connection holds another (TCRConnection::Pool). A pool removed from
// its manager (ClearPools, the manager's destruction, or a validation pass
// once it is empty) is retired: it lives on while taken connections refer
// to it, and frees them when they come back instead of queueing them. A
// connection destroyed while it is still taken gives its place back from
// its destructor, so every place is given back exactly once.
//
// Locks, in the order they nest: the global lock (finding or creating a
// manager and its pool), the manager lock, the pool lock (around
// GetConnection), the ring lock, the count lock. The sequence lock is taken
// alone. The wait for a free place (a local pool without the overflow flag)
// happens under the pool lock only, so that returns, which never take it,
// can always end it.
//
// The clock is a 64-bit monotonic millisecond tick; tests inject their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ClassRef.h"
#include "platform/Threads.h"
#include "platform/Variant.h"
#include "provider/CRVio.h"

class TCRConnection;
class TCRConnectionClass;
class TCRIOHandler;
class TCRConnectionPool;
class TCRConnectionPoolManager;
class TValidateThread;

// "Maximum connections reached in pool".
extern const char* const SMaxConnectionsReached;

// Milliseconds between two validation passes.
constexpr uint64_t PoolValidateInterval = 30000;

// --- Clock --------------------------------------------------------------------

class TPoolClock {
public:
  virtual ~TPoolClock() = default;
  virtual uint64_t Now() const = 0;
  // Blocks the caller, which holds lock, until the clock has reached
  // deadline or condition is notified. May return early: callers recheck.
  virtual void WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                         uint64_t deadline) = 0;
};

// The monotonic clock of the system (GetTickCount64).
TPoolClock& SystemPoolClock();

// --- Parameters ---------------------------------------------------------------

// The key of a pool and the request of a caller.
class TCRConnectionParameters {
  ACCESS_CLASS_ROOT(TCRConnectionParameters, TMetaClass<TCRConnectionParameters>)
public:
  TCRConnectionParameters();
  virtual ~TCRConnectionParameters();
  TCRConnectionParameters(const TCRConnectionParameters&) = delete;
  TCRConnectionParameters& operator=(const TCRConnectionParameters&) = delete;

  // Creates the SSL, HTTP and proxy option objects (absent until then).
  void CreateOptions();
  // Copies the key fields, the IO handler and the callback pair, and the
  // option objects into those that dest has; not Pool and PoolVersion.
  virtual void AssignTo(TCRConnectionParameters& dest) const;
  // Username and Server: "Username=%s\rServer=%s\r".
  virtual std::string GetLoginKey() const;
  // "PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=True|False\r".
  virtual std::string GetPoolKey() const;
  // Equal PoolId, ConnectionString, sizes, lifetime, Password and Validate;
  // Username and Server without regard to ASCII case; the same IO handler;
  // each option object absent on both sides or present and equal.
  virtual bool Equals(const TCRConnectionParameters* other) const;
  // Stores transport option 50-60 or 62-65 into the option objects (made
  // when absent); any other id fails an assertion naming the id.
  virtual bool SetOption(int32_t id, const Variant& value);
  virtual std::string GetPoolKeyText() const;

  std::unique_ptr<TSSLOptions> SSLOptions;
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  int32_t PoolId = 0;
  std::string ConnectionString;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  std::string Username;
  std::string Server;
  std::string Password;
  uint32_t ConnectionLifeTime = 0;  // milliseconds; 0: no limit
  bool Validate = false;
  TCRIOHandler* IOHandler = nullptr;  // not owned
  void* Callback = nullptr;           // copied and refreshed, never read
  void* CallbackContext = nullptr;
  // Written by the overflow manager for the caller: the pool that served
  // the request and its version then.
  std::shared_ptr<TCRConnectionPool> Pool;
  int32_t PoolVersion = 0;
};

// --- Pools --------------------------------------------------------------------

class TCRConnectionPool : public std::enable_shared_from_this<TCRConnectionPool> {
public:
  TCRConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& parameters);
  virtual ~TCRConnectionPool();
  TCRConnectionPool(const TCRConnectionPool&) = delete;
  TCRConnectionPool& operator=(const TCRConnectionPool&) = delete;

  virtual void Validate() {}
  virtual void Clear() {}
  virtual void InvalidateAll() {}
  virtual void Invalidate() {}
  // Taken connections (a local pool adds its idle ones).
  virtual int32_t GetTakenConnectionsCount();
  // Takes a returned connection back: True when it was queued, False when
  // it was freed. The connection must belong to this pool.
  virtual bool PutConnection(TCRConnection* connection) = 0;
  // An idle or new connection, owned by the caller; nil when none.
  virtual TCRConnection* GetConnection() = 0;
  virtual int32_t GetVersion() const { return 0; }

  // The connection the manager wants back (InternalPutConnection), put into
  // the pool. Without a manager (a retired pool) the connection is freed.
  static bool ReturnConnection(TCRConnectionPool& pool, TCRConnection* connection);
  // The place of a taken connection that is destroyed without being
  // returned; called by the connection's destructor.
  virtual void ReleasePlace() noexcept;

  const TCRConnectionParameters& Parameters() const { return *FParameters; }
  bool Overflow() const { return FOverflow; }
  bool Retired();
  int32_t UserCount() const { return FUserCount; }  // read under the manager lock

protected:
  friend class TCRConnectionPoolManager;
  // The manager forgets this pool; later returns free their connection.
  void Retire();
  TCRConnectionPoolManager* LockedManager(std::unique_lock<std::mutex>& lock);
  TPoolClock& Clock() const { return *FClock; }

  std::unique_ptr<TCRConnectionParameters> FParameters;
  TCriticalSection FPoolLock;
  int32_t FUserCount = 0;  // under the manager lock
  bool FOverflow = false;
  int32_t FTakenCount = 0;  // under the count lock (local pools)

private:
  std::mutex FManagerMutex;
  TCRConnectionPoolManager* FManager;  // null once retired
  TPoolClock* FClock;
};

// The complete mechanism: an idle ring, waiting for a free place, and the
// creation of new connections of the class a descendant names.
class TCRLocalConnectionPool : public TCRConnectionPool {
public:
  TCRLocalConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& parameters);
  ~TCRLocalConnectionPool() override;

  void Validate() override;
  void Clear() override;
  void InvalidateAll() override;
  void Invalidate() override;
  int32_t GetTakenConnectionsCount() override;
  bool PutConnection(TCRConnection* connection) override;
  TCRConnection* GetConnection() override;
  int32_t GetVersion() const override { return FVersion.load(); }
  void ReleasePlace() noexcept override;

  int32_t IdleCount();
  int32_t TakenCount();
  // Frees the idle connections that `which` picks; returns how many.
  int32_t FreeIdle(const std::function<bool(TCRConnection*)>& which);

protected:
  // The class of new connections; a descendant that creates connections
  // names it (the base fails an assertion "Abstract method").
  virtual const TCRConnectionClass* GetConnectionClass() const;
  virtual TCRConnection* CreateNewConnection();
  virtual void ConnectPooledConnection(TCRConnection* connection);
  virtual void InitNewConnection(TCRConnection* connection);
  virtual void SetConnectionOptions(TCRConnection* connection);
  // Appends to the idle ring; False (nothing queued) when an overflow pool
  // already holds MaxPoolSize idle connections.
  virtual bool QueueConnection(TCRConnection* connection, int32_t stamp);

private:
  struct TIdle {
    TCRConnection* Connection;
    int32_t Stamp;
  };
  void CountTaken();  // under the count lock
  void CountOut();
  bool TakeIdle(TCRConnection*& connection, int32_t& stamp, bool countAsTaken);
  void FreeConnection(TCRConnection*& connection, bool keepCount);
  bool WithinLifetime(TCRConnection* connection) const;
  // IsStale of the connection; a question that raises counts as stale.
  static bool IsStale(TCRConnection* connection);
  // A transaction of either kind is open on the connection (it is never
  // queued or handed out); a question that raises counts as open.
  static bool InTransaction(TCRConnection* connection);
  // IsValid of the connection, which then carries the current version; a
  // test that raises counts as invalid.
  bool TestConnection(TCRConnection* connection);

  std::deque<TIdle> FRing;  // oldest first; grows up to MaxPoolSize
  int32_t FReturnSequence = 0;
  int32_t FHistory[8] = {};
  int32_t FSurplus = 0;
  std::atomic<int32_t> FVersion{0};
  std::atomic<int32_t> FDropVersion{0};
  TEvent FAvailable{true, true};
  TCriticalSection FRingLock;
  TCriticalSection FCountLock;
  TCriticalSection FSequenceLock;
};

// Never creates connections and never waits: a request gets an idle
// connection or nil, and the caller attaches its own connection.
class TCROverflowConnectionPool : public TCRLocalConnectionPool {
public:
  TCROverflowConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& parameters);

protected:
  TCRConnection* CreateNewConnection() override { return nullptr; }
  void ConnectPooledConnection(TCRConnection*) override {}
  void InitNewConnection(TCRConnection*) override {}
};

// --- Managers -----------------------------------------------------------------

// Class operations of the manager family: where a class's manager sits in
// the process-wide list (-1: none). A descendant keeps the index in a
// variable of its own; the base fails an assertion "Abstract method".
class TCRConnectionPoolManagerClass : public TMetaClass<TCRConnectionPoolManager> {
public:
  using TMetaClass::TMetaClass;
  virtual int32_t GetPoolManagerIndex() const;
  virtual void SetPoolManagerIndex(int32_t index) const;
};

class TCRConnectionPoolManager {
  ACCESS_CLASS_ROOT(TCRConnectionPoolManager, TCRConnectionPoolManagerClass)
public:
  // Leaves the process-wide list, stops the validation thread, waits until
  // no request uses a pool, and retires every pool.
  virtual ~TCRConnectionPoolManager();
  TCRConnectionPoolManager(const TCRConnectionPoolManager&) = delete;
  TCRConnectionPoolManager& operator=(const TCRConnectionPoolManager&) = delete;

  // The pool whose parameters equal the request (made when none does),
  // with its user count raised; give it back with ReleasePool.
  std::shared_ptr<TCRConnectionPool> GetPool(const TCRConnectionParameters& parameters);
  void ReleasePool(TCRConnectionPool& pool);
  virtual TCRConnection* InternalGetConnection(TCRConnectionPool& pool, TCRConnectionParameters& parameters);
  virtual TCRConnection* InternalPutConnection(TCRConnection* connection) { return connection; }
  // Removes every pool, waiting (without the manager lock) for requests
  // that use one.
  void ClearPools();
  // Removes the pools whose parameters `which` picks, at once: their idle
  // connections are freed now, their taken ones when they come back (the
  // pool settings they were made by no longer hold).
  void RetirePools(const std::function<bool(const TCRConnectionParameters&)>& which);
  void InvalidateAllPools();
  // Frees the idle connections of every pool that `which` picks (a file
  // they hold that another connect needs); returns how many.
  int32_t FreeIdleConnections(const std::function<bool(TCRConnection*)>& which);
  // One validation pass over every pool, as the thread runs it.
  void ValidatePools() { ValidatePools(nullptr); }

  int32_t PoolCount();
  TPoolClock& Clock() const { return *FClock; }
  void* Tag = nullptr;  // set from the first request; not read
  // False in a process forked from the one that made the manager: its
  // thread is not there, and its connections' files and locks are the
  // parent's.
  bool OfThisProcess() const;

protected:
  // clock: null for the system clock.
  explicit TCRConnectionPoolManager(TPoolClock* clock = nullptr);
  // Starts the validation thread once the object is complete.
  virtual void AfterConstruction();
  virtual std::shared_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) = 0;

private:
  friend class TValidateThread;
  void ValidatePools(TValidateThread* thread);
  void StopThread();
  // Under the manager lock: retires the pools `which` picks and moves them
  // from the list into removed.
  void TakeOutPools(const std::function<bool(TCRConnectionPool&)>& which,
                    std::vector<std::shared_ptr<TCRConnectionPool>>& removed);

  std::vector<std::shared_ptr<TCRConnectionPool>> FPools;
  TCriticalSection FLock;
  TConditionVariable FUsersReleased;
  std::unique_ptr<TValidateThread> FThread;
  TPoolClock* FClock;
  // The most derived class, kept for the destructor (which no longer sees
  // it through ClassType).
  const TCRConnectionPoolManagerClass* FClass = nullptr;
  int64_t FProcess;
};

// Pools that never create connections (see TCROverflowConnectionPool); the
// request learns the pool and its version through the parameters.
class TCROverflowConnectionPoolManager : public TCRConnectionPoolManager {
  ACCESS_CLASS(TCROverflowConnectionPoolManager, TCRConnectionPoolManager)
public:
  TCRConnection* InternalGetConnection(TCRConnectionPool& pool, TCRConnectionParameters& parameters) override;

protected:
  using TCRConnectionPoolManager::TCRConnectionPoolManager;
  std::shared_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override;
};

// --- Unit routines ------------------------------------------------------------

// Creates the process-wide manager list unless it exists.
void CreatePoolManagerList();
// Frees every manager of the list (each waits for the requests using its
// pools) and the list.
void FreePoolManagerList();
// A connection for parameters from the pool of the class's manager (the
// manager is made on first use, the list too when it is missing): an idle
// or new connection, or nil when the pool gives none. On nil from an
// overflow pool the caller's own connection takes the place that
// parameters.Pool and parameters.PoolVersion name.
std::unique_ptr<TCRConnection> GetConnectionFromPool(const TCRConnectionPoolManagerClass& managerClass,
                                                     TCRConnectionParameters& parameters, void* tag = nullptr);
void ClearPoolsOf(const TCRConnectionPoolManagerClass& managerClass);
void InvalidatePoolsOf(const TCRConnectionPoolManagerClass& managerClass);
// The manager of the class, or nil (for tests and the module's shutdown).
TCRConnectionPoolManager* FindPoolManager(const TCRConnectionPoolManagerClass& managerClass);

// How long a request of a pool without the overflow flag waits for a free
// place, in milliseconds; -1 waits without limit (the default).
extern std::atomic<int32_t> PoolWaitTimeout;
