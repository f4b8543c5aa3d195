/*
 * Hands out connections from pools kept per set of connection parameters, and takes them back for
 * reuse. GetConnectionFromPool finds or makes the manager of a class, which picks the pool whose
 * parameters match; the pool claims a place, then reuses the connection at the head of its ring or
 * opens a new one. ReturnConnection leads to PutConnection, which queues the connection at the
 * tail or frees it. A thread in each manager tests and thins out idle connections. GlobalLock is
 * taken before a manager's FLock, and FRingLock before FCountLock.
 */
#include "provider/CRConnectionPool.h"

#include <algorithm>
#include <unistd.h>

#include "memdata/MemData.h"
#include "platform/Strings.h"
#include "platform/Threads.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessOptions.h"

const char* const SMaxConnectionsReached = "Maximum connections reached in pool";

// A negative value waits for a place without limit; with 0 or more, GetConnection waits once at
// most and then raises SMaxConnectionsReached.
std::atomic<int32_t> PoolWaitTimeout{-1};

namespace {

constexpr const char* AbstractMethod = "Abstract method";

class TSystemPoolClock final : public TPoolClock {
public:
  uint64_t Now() const override { return GetTickCount64(); }
  void WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                 uint64_t deadline) override {
    // A passed deadline has to leave before the subtraction: with now 1200 and deadline 1000, the
    // unsigned difference would wrap to a huge wait.
    uint64_t now = Now();
    if (now >= deadline) return;
    condition.wait_for(lock, std::chrono::milliseconds(deadline - now));
  }
};

// The process-wide manager list (slots keep their index: a manager that
// leaves clears its slot) and the lock around it.
TCriticalSection& GlobalLock() {
  // FreePoolManagerList holds this lock while a manager's destructor enters it again on the same
  // thread, so it has to be re-entrant.
  static TCriticalSection lock;
  return lock;
}
std::vector<TCRConnectionPoolManager*>* PoolManagers = nullptr;

}  // namespace

TPoolClock& SystemPoolClock() {
  static TSystemPoolClock clock;
  return clock;
}

// --- Validation thread ------------------------------------------------------------

// Waits on a condition that Stop signals, so that it ends at once; runs a
// pass every PoolValidateInterval milliseconds, counted from the start of
// the previous one.
class TValidateThread final : public TThread {
public:
  // The first pass is due an interval after the manager was made.
  explicit TValidateThread(TCRConnectionPoolManager& manager)
      : TThread(4194304), FManager(manager), FNext(manager.Clock().Now() + PoolValidateInterval) {}
  ~TValidateThread() override { Stop(); }

  // FStop is set under FMutex so that the change cannot fall between Execute's check and its wait,
  // where the notification would be lost. Terminate lets ValidatePools leave between two pools.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(FMutex);
      FStop = true;
    }
    Terminate();
    FCondition.notify_all();
    WaitFor();
  }

protected:
  void Execute() override {
    TPoolClock& clock = FManager.Clock();
    uint64_t next = FNext;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(FMutex);
        while (!FStop && clock.Now() < next) clock.WaitUntil(FCondition, lock, next);
        if (FStop) return;
      }
      uint64_t start = clock.Now();
      FManager.ValidatePools(this);
      // A pass that outlasts the interval is followed by the next at once: with an interval of
      // 1000, a start at 5000 and an end at 6200, next is 6000.
      next = start + PoolValidateInterval;
    }
  }

private:
  TCRConnectionPoolManager& FManager;
  const uint64_t FNext;
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FStop = false;
};

// --- Parameters ---------------------------------------------------------------

TCRConnectionParameters::TCRConnectionParameters() = default;
TCRConnectionParameters::~TCRConnectionParameters() = default;

void TCRConnectionParameters::CreateOptions() {
  if (!SSLOptions) SSLOptions = std::make_unique<TSSLOptions>();
  if (!HttpOptions) HttpOptions = std::make_unique<THttpOptions>();
  if (!ProxyOptions) ProxyOptions = std::make_unique<TProxyOptions>();
}

// Option objects are copied only where both sides have one, so dest has to create them beforehand,
// as the pool constructor does. Pool and PoolVersion are not copied.
void TCRConnectionParameters::AssignTo(TCRConnectionParameters& dest) const {
  if (&dest == this) return;
  dest.PoolId = PoolId;
  dest.ConnectionString = ConnectionString;
  dest.MinPoolSize = MinPoolSize;
  dest.MaxPoolSize = MaxPoolSize;
  dest.Username = Username;
  dest.Password = Password;
  dest.Server = Server;
  dest.ConnectionLifeTime = ConnectionLifeTime;
  dest.Validate = Validate;
  dest.IOHandler = IOHandler;
  dest.Callback = Callback;
  dest.CallbackContext = CallbackContext;
  if (dest.SSLOptions && SSLOptions) dest.SSLOptions->Assign(*SSLOptions);
  if (dest.HttpOptions && HttpOptions) dest.HttpOptions->Assign(*HttpOptions);
  if (dest.ProxyOptions && ProxyOptions) dest.ProxyOptions->Assign(*ProxyOptions);
}

std::string TCRConnectionParameters::GetLoginKey() const {
  return "Username=" + Username + "\rServer=" + Server + "\r";
}

std::string TCRConnectionParameters::GetPoolKey() const {
  return "PoolId=" + std::to_string(PoolId) + "\rMinPoolSize=" + std::to_string(MinPoolSize) +
         "\rMaxPoolSize=" + std::to_string(MaxPoolSize) + "\rConnectionLifeTime=" +
         std::to_string(ConnectionLifeTime) + "\rValidate=" + (Validate ? "True" : "False") + "\r";
}

// GetPool does not look pools up by this text; it compares with Equals, which also covers the
// password and the option sets.
std::string TCRConnectionParameters::GetPoolKeyText() const { return GetLoginKey() + GetPoolKey(); }

namespace {
template <class T>
bool SameOptions(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a->Equals(b.get());
}
}  // namespace

// Decides which requests share a pool. Username and Server match whatever their letter case, while
// Password and ConnectionString must match exactly. Callback and CallbackContext are not compared;
// GetPool copies them into the pool it finds.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters* other) const {
  if (!other) return false;
  return PoolId == other->PoolId && ConnectionString == other->ConnectionString &&
         MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
         ConnectionLifeTime == other->ConnectionLifeTime && AsciiSameText(Username, other->Username) &&
         AsciiSameText(Server, other->Server) && Password == other->Password && Validate == other->Validate &&
         IOHandler == other->IOHandler && SameOptions(SSLOptions, other->SSLOptions) &&
         SameOptions(HttpOptions, other->HttpOptions) && SameOptions(ProxyOptions, other->ProxyOptions);
}

bool TCRConnectionParameters::SetOption(int32_t id, const Variant& value) {
  // Checks the id alone first, so that an unknown one creates no option objects.
  switch (id) {
    case optHttpEnabled: case optHttpUrl: case optHttpUsername: case optHttpPassword:
    case optHttpTrustServerCertificate: case optProxyHostname: case optProxyPort: case optProxyUsername:
    case optProxyPassword: case optProxySocksVersion: case optProxyResolveDNS: case optSSLCA: case optSSLCert:
    case optSSLKey: case optSSLCipher:
      break;
    default:
      ACCESS_ASSERT_MSG(false, std::to_string(id));
      return false;
  }
  CreateOptions();
  switch (id) {
    case optHttpEnabled: HttpOptions->Enabled = value.AsBoolean(); break;
    case optHttpUrl: HttpOptions->Url = value.AsString(); break;
    case optHttpUsername: HttpOptions->Username = value.AsString(); break;
    case optHttpPassword: HttpOptions->Password = value.AsString(); break;
    case optHttpTrustServerCertificate: HttpOptions->TrustServerCertificate = value.AsBoolean(); break;
    case optProxyHostname: ProxyOptions->Hostname = value.AsString(); break;
    case optProxyPort: ProxyOptions->Port = value.AsInteger(); break;
    case optProxyUsername: ProxyOptions->Username = value.AsString(); break;
    case optProxyPassword: ProxyOptions->Password = value.AsString(); break;
    case optProxySocksVersion: {
      int32_t v = value.AsInteger();
      if (v < svNoSocks || v > svSocks5) throw ERangeError("Invalid SocksVersion value: " + std::to_string(v));
      ProxyOptions->SocksVersion = static_cast<TCRSocksVersion>(v);
      break;
    }
    case optProxyResolveDNS: ProxyOptions->ResolveDNS = value.AsBoolean(); break;
    case optSSLCA: SSLOptions->CA = value.AsString(); break;
    case optSSLCert: SSLOptions->Cert = value.AsString(); break;
    case optSSLKey: SSLOptions->Key = value.AsString(); break;
    case optSSLCipher: SSLOptions->Cipher = value.AsString(); break;
    default: break;
  }
  return true;
}

// --- Pool base ---------------------------------------------------------------

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager& manager, const TCRConnectionParameters& parameters)
    : FManager(&manager), FClock(&manager.Clock()) {
  // The pool keeps its own copy, of the same class as the caller's parameters. CreateOptions makes
  // all the sets at once, so those the source lacks are dropped again: Equals tells an absent set
  // from a present one.
  FParameters = parameters.ClassType().Create();
  if (parameters.SSLOptions || parameters.HttpOptions || parameters.ProxyOptions) FParameters->CreateOptions();
  if (!parameters.SSLOptions) FParameters->SSLOptions.reset();
  if (!parameters.HttpOptions) FParameters->HttpOptions.reset();
  if (!parameters.ProxyOptions) FParameters->ProxyOptions.reset();
  parameters.AssignTo(*FParameters);
}

TCRConnectionPool::~TCRConnectionPool() = default;

int32_t TCRConnectionPool::GetTakenConnectionsCount() { return FTakenCount; }

void TCRConnectionPool::ReleasePlace() noexcept {}

bool TCRConnectionPool::Retired() {
  std::lock_guard<std::mutex> guard(FManagerMutex);
  return FManager == nullptr;
}

// Called with the manager's FLock held, so FManagerMutex comes after FLock in the lock order. From
// then on PutConnection frees what comes back instead of queueing it.
void TCRConnectionPool::Retire() {
  std::lock_guard<std::mutex> guard(FManagerMutex);
  FManager = nullptr;
}

bool TCRConnectionPool::ReturnConnection(TCRConnectionPool& pool, TCRConnection* connection) {
  {
    // The manager cannot go while this lock is held: it retires its pools
    // (taking the lock) before it is freed.
    std::lock_guard<std::mutex> guard(pool.FManagerMutex);
    if (pool.FManager) connection = pool.FManager->InternalPutConnection(connection);
  }
  // Called after the guard has gone: PutConnection asks Retired, which locks the same mutex, and
  // one thread must not lock a std::mutex twice.
  return pool.PutConnection(connection);
}

// --- Local pool -----------------------------------------------------------------

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager& manager,
                                               const TCRConnectionParameters& parameters)
    : TCRConnectionPool(manager, parameters) {}

TCRLocalConnectionPool::~TCRLocalConnectionPool() {
  try {
    Clear();
  } catch (...) {
  }
}

const TCRConnectionClass* TCRLocalConnectionPool::GetConnectionClass() const {
  ACCESS_ASSERT_MSG(false, AbstractMethod);
  return nullptr;
}

int32_t TCRLocalConnectionPool::IdleCount() {
  TCriticalSectionGuard guard(FRingLock);
  return static_cast<int32_t>(FRing.size());
}

int32_t TCRLocalConnectionPool::TakenCount() {
  TCriticalSectionGuard guard(FCountLock);
  return FTakenCount;
}

// Taken plus idle, since ValidatePools drops a pool only when this is 0. Both locks are held so
// that a connection moving between ring and taken count is not missed.
int32_t TCRLocalConnectionPool::GetTakenConnectionsCount() {
  TCriticalSectionGuard ring(FRingLock);
  TCriticalSectionGuard count(FCountLock);
  return FTakenCount + static_cast<int32_t>(FRing.size());
}

// The caller holds FCountLock. The event stays set while a place is free: with MaxPoolSize 2 the
// first take leaves it set, the second clears it, and the next request waits until CountOut sets
// it.
void TCRLocalConnectionPool::CountTaken() {
  ++FTakenCount;
  if (FTakenCount >= FParameters->MaxPoolSize && !FOverflow) FAvailable.ResetEvent();
}

void TCRLocalConnectionPool::CountOut() {
  TCriticalSectionGuard guard(FCountLock);
  --FTakenCount;
  FAvailable.SetEvent();
}

void TCRLocalConnectionPool::ReleasePlace() noexcept { CountOut(); }

// With countAsTaken it also claims a place, and returns false when the pool is full although the
// ring is not empty. Without it the caller has a place already (GetConnection) or needs none
// (Clear).
bool TCRLocalConnectionPool::TakeIdle(TCRConnection*& connection, int32_t& stamp, bool countAsTaken) {
  connection = nullptr;
  TCriticalSectionGuard ring(FRingLock);
  if (FRing.empty()) return false;
  if (countAsTaken) {
    TCriticalSectionGuard count(FCountLock);
    if (FTakenCount >= FParameters->MaxPoolSize) return false;
    CountTaken();
  }
  connection = FRing.front().Connection;
  stamp = FRing.front().Stamp;
  FRing.pop_front();
  return true;
}

// Moves a taken connection to the tail and frees its place in one step. An overflow pool may hand
// out more than MaxPoolSize connections but keeps no more than that idle: with 10 in the ring and
// MaxPoolSize 10 the next is refused, and the caller frees it along with its place.
bool TCRLocalConnectionPool::QueueConnection(TCRConnection* connection, int32_t stamp) {
  TCriticalSectionGuard ring(FRingLock);
  if (FOverflow && static_cast<int64_t>(FRing.size()) >= FParameters->MaxPoolSize) return false;
  FRing.push_back({connection, stamp});
  TCriticalSectionGuard count(FCountLock);
  --FTakenCount;
  FAvailable.SetEvent();
  return true;
}

// Sets the caller's pointer to null, which tells GetConnection to open a new one. Errors from
// Disconnect or the destructor are swallowed so that the place is still given back. keepCount is
// for a caller that keeps its place and for idle connections, which hold none.
void TCRLocalConnectionPool::FreeConnection(TCRConnection*& connection, bool keepCount) {
  if (connection) {
    // A connection being freed here holds no place of its own.
    connection->Pool.reset();
    try {
      connection->Disconnect();
    } catch (...) {
    }
    try {
      delete connection;
    } catch (...) {
    }
    connection = nullptr;
  }
  if (!keepCount) CountOut();
}

// 0 sets no limit. A connect time ahead of the clock passes, since the unsigned difference would
// wrap. With a limit of 60000 and a connect time of 1000, 61000 still passes and 61001 does not.
bool TCRLocalConnectionPool::WithinLifetime(TCRConnection* connection) const {
  uint32_t lifetime = FParameters->ConnectionLifeTime;
  if (lifetime == 0) return true;
  uint64_t now = Clock().Now();
  uint64_t connected = connection->GetConnectTime();
  return now < connected || now - connected <= lifetime;
}

bool TCRLocalConnectionPool::IsStale(TCRConnection* connection) {
  try {
    return connection->IsStale();
  } catch (...) {
    return true;
  }
}

// An exception counts as an open transaction: in doubt the connection is not reused.
bool TCRLocalConnectionPool::InTransaction(TCRConnection* connection) {
  try {
    return connection->InAnyTransaction();
  } catch (...) {
    return true;
  }
}

bool TCRLocalConnectionPool::TestConnection(TCRConnection* connection) {
  // Marked before the test, so that a connection going back to the ring is tested again if
  // Invalidate arrives while IsValid runs.
  connection->PoolVersion = FVersion.load();
  try {
    return connection->IsValid();
  } catch (...) {
    return false;
  }
}

TCRConnection* TCRLocalConnectionPool::GetConnection() {
  // A place: an overflow pool always has one; the others wait for one.
  for (;;) {
    int32_t timeout = PoolWaitTimeout.load();
    if (FAvailable.WaitFor(timeout < 0 ? INFINITE : static_cast<uint32_t>(timeout)) != wrSignaled)
      throw Exception(SMaxConnectionsReached);
    TCriticalSectionGuard count(FCountLock);
    // The event only says that a place was free; Validate or another request may have taken it
    // since, so the count decides.
    if (FTakenCount < FParameters->MaxPoolSize || FOverflow) {
      CountTaken();
      break;
    }
    // Another request took the place first: wait again, unless the wait
    // has a limit.
    if (timeout >= 0) throw Exception(SMaxConnectionsReached);
  }
  TCRConnection* connection = nullptr;
  int32_t stamp = 0;
  // The place was claimed above, hence no countAsTaken. Only one idle connection is tried per
  // request: if it is refused, a new one is opened even when the ring holds more.
  if (TakeIdle(connection, stamp, false)) {
    bool use;
    // A connection level with FVersion is used untested unless Validate is set; one behind it is
    // tested in either case.
    if (connection->PoolVersion < FDropVersion.load() || IsStale(connection) || InTransaction(connection))
      use = false;
    else if (!FParameters->Validate && connection->PoolVersion >= FVersion.load()) use = true;
    else use = TestConnection(connection);
    // A refused connection is freed; the request keeps its place.
    if (!use) FreeConnection(connection, true);
  }
  if (!connection) {
    // ConnectPooledConnection stays outside this try because it gives the place back itself on
    // failure; a second CountOut would leave the count one too low.
    try {
      connection = CreateNewConnection();
    } catch (...) {
      CountOut();
      throw;
    }
    if (connection) ConnectPooledConnection(connection);
  }
  if (connection) {
    // This reference keeps the pool alive while the connection is out, even after the manager has
    // dropped the pool.
    connection->Pool = shared_from_this();
    connection->PoolVersion = FVersion.load();
  }
  return connection;
}

// Returns true when the connection is queued, false when it is freed; either way the caller must
// not use it afterwards. It must have been handed out by this pool and not yet put back.
bool TCRLocalConnectionPool::PutConnection(TCRConnection* connection) {
  ACCESS_ASSERT(connection && connection->Pool.get() == this);
  // The caller holds a reference to this pool for the whole call.
  connection->Pool.reset();
  bool queue = false;
  // The checks stop at the first failure, so TestConnection runs only for a connection that passed
  // the rest and is behind FVersion.
  if (!Retired() && connection->GetConnected() && WithinLifetime(connection) && connection->PoolValid &&
      FDropVersion.load() <= connection->PoolVersion && !IsStale(connection) && !InTransaction(connection) &&
      (connection->PoolVersion >= FVersion.load() || TestConnection(connection))) {
    int32_t stamp;
    {
      TCriticalSectionGuard guard(FSequenceLock);
      // Adding as unsigned wraps from 2147483647 to -2147483648 without signed overflow, which C++
      // leaves undefined.
      FReturnSequence = static_cast<int32_t>(static_cast<uint32_t>(FReturnSequence) + 1u);
      stamp = FReturnSequence;
    }
    queue = QueueConnection(connection, stamp);
  }
  if (!queue) FreeConnection(connection, false);
  return queue;
}

void TCRLocalConnectionPool::Validate() {
  // Read before the shift: h0 is the return sequence recorded at the previous pass, h7 the one
  // from eight passes back. With h0 40 and h7 12, a connection stamped 12 has lain idle for eight
  // passes and is freed. If the other checks allow, one stamped 30 is tested, and one stamped 41
  // came back since the previous pass and is kept untested while its version is current.
  const int32_t h0 = FHistory[0];
  const int32_t h7 = FHistory[7];
  for (int i = 7; i >= 1; --i) FHistory[i] = FHistory[i - 1];
  {
    TCriticalSectionGuard guard(FSequenceLock);
    FHistory[0] = FReturnSequence;
  }
  // Frees about an eighth of the surplus over MinPoolSize per pass, going by the figure the
  // previous pass stored. With 20 idle, MinPoolSize 4 and nothing to free, a pass stores 16; the
  // next gets (16 + 6) / 8 = 2. A surplus of 1 gives 0, and a negative result frees none.
  const int32_t toFree = (FSurplus + 6) / 8;
  FSurplus = IdleCount() - FParameters->MinPoolSize - toFree;

  // Every connection idle at the start of the pass is judged once; kept
  // ones go back to the tail with their stamp.
  int32_t freed = 0;
  for (int32_t walk = IdleCount(); walk > 0; --walk) {
    TCRConnection* connection;
    int32_t stamp;
    // The connection counts as taken while it is judged. If requests have emptied the ring or used
    // up the places, the pass ends early.
    if (!TakeIdle(connection, stamp, true)) break;
    bool keep;
    if (stamp <= h7 || !WithinLifetime(connection) || connection->PoolVersion < FDropVersion.load() ||
        IsStale(connection))
      keep = false;
    else if (stamp > h0 && connection->PoolVersion >= FVersion.load())
      keep = true;
    else
      keep = TestConnection(connection);
    if (keep && QueueConnection(connection, stamp)) continue;
    FreeConnection(connection, false);
    ++freed;
  }
  // Connections freed above count towards toFree; only the remainder is taken from the head.
  for (int32_t more = toFree - freed; more > 0; --more) {
    TCRConnection* connection;
    int32_t stamp;
    if (!TakeIdle(connection, stamp, true)) break;
    FreeConnection(connection, false);
  }
}

void TCRLocalConnectionPool::Clear() {
  // Idle connections hold no place: they are freed whatever the taken
  // count says.
  TCRConnection* connection;
  int32_t stamp;
  while (TakeIdle(connection, stamp, false)) FreeConnection(connection, true);
}

// The predicate runs under FRingLock, and a connection for which it throws stays. Picked ones are
// freed after the lock is released, so a slow Disconnect does not hold up the ring.
int32_t TCRLocalConnectionPool::FreeIdle(const std::function<bool(TCRConnection*)>& which) {
  std::vector<TCRConnection*> picked;
  {
    TCriticalSectionGuard ring(FRingLock);
    for (auto it = FRing.begin(); it != FRing.end();) {
      bool pick;
      try {
        pick = which(it->Connection);
      } catch (...) {
        pick = false;
      }
      if (!pick) {
        ++it;
        continue;
      }
      picked.push_back(it->Connection);
      it = FRing.erase(it);
    }
  }
  // Idle connections hold no place (as in Clear).
  for (TCRConnection* connection : picked) FreeConnection(connection, true);
  return static_cast<int32_t>(picked.size());
}

// Frees nothing itself: connections left behind FVersion are tested before they are used or queued
// again.
void TCRLocalConnectionPool::Invalidate() { ++FVersion; }

void TCRLocalConnectionPool::InvalidateAll() {
  ++FVersion;
  ++FDropVersion;
}

// The unique_ptr frees the connection if InitNewConnection throws. On success the caller owns the
// result, which is not connected yet.
TCRConnection* TCRLocalConnectionPool::CreateNewConnection() {
  const TCRConnectionClass* connectionClass = GetConnectionClass();
  if (!connectionClass) return nullptr;
  std::unique_ptr<TCRConnection> connection = connectionClass->Create();
  InitNewConnection(connection.get());
  return connection.release();
}

void TCRLocalConnectionPool::InitNewConnection(TCRConnection* connection) {
  connection->SetServer(FParameters->Server);
  connection->SetUsername(FParameters->Username);
  connection->SetPassword(FParameters->Password);
  SetConnectionOptions(connection);
}

// A set absent from the parameters is skipped, so the connection keeps its own values for it.
void TCRLocalConnectionPool::SetConnectionOptions(TCRConnection* connection) {
  const TCRConnectionParameters& p = *FParameters;
  connection->IOHandler = p.IOHandler;
  if (p.SSLOptions) {
    connection->SetOption(optSSLCipher, Variant(p.SSLOptions->Cipher));
    connection->SetOption(optSSLCA, Variant(p.SSLOptions->CA));
    connection->SetOption(optSSLKey, Variant(p.SSLOptions->Key));
    connection->SetOption(optSSLCert, Variant(p.SSLOptions->Cert));
  }
  if (p.HttpOptions) {
    connection->SetOption(optHttpEnabled, Variant(p.HttpOptions->Enabled));
    connection->SetOption(optHttpUrl, Variant(p.HttpOptions->Url));
    connection->SetOption(optHttpUsername, Variant(p.HttpOptions->Username));
    connection->SetOption(optHttpPassword, Variant(p.HttpOptions->Password));
    connection->SetOption(optHttpTrustServerCertificate, Variant(p.HttpOptions->TrustServerCertificate));
  }
  if (p.ProxyOptions) {
    connection->SetOption(optProxyHostname, Variant(p.ProxyOptions->Hostname));
    connection->SetOption(optProxyPort, Variant(p.ProxyOptions->Port));
    connection->SetOption(optProxyUsername, Variant(p.ProxyOptions->Username));
    connection->SetOption(optProxyPassword, Variant(p.ProxyOptions->Password));
    connection->SetOption(optProxySocksVersion, Variant(static_cast<int32_t>(p.ProxyOptions->SocksVersion)));
    connection->SetOption(optProxyResolveDNS, Variant(p.ProxyOptions->ResolveDNS));
  }
}

// The after hook runs on both paths, so the hooks stay paired. On failure the connection is freed
// together with its place before the exception goes on.
void TCRLocalConnectionPool::ConnectPooledConnection(TCRConnection* connection) {
  CallPoolBeforeHook();
  try {
    connection->Connect(std::string());
  } catch (...) {
    FreeConnection(connection, false);
    CallPoolAfterHook();
    throw;
  }
  CallPoolAfterHook();
}

TCROverflowConnectionPool::TCROverflowConnectionPool(TCRConnectionPoolManager& manager,
                                                     const TCRConnectionParameters& parameters)
    : TCRLocalConnectionPool(manager, parameters) {
  // Requests now find a place even above MaxPoolSize; the limit applies to the idle ring in
  // QueueConnection instead.
  FOverflow = true;
}

// --- Managers -----------------------------------------------------------------

int32_t TCRConnectionPoolManagerClass::GetPoolManagerIndex() const {
  ACCESS_ASSERT_MSG(false, AbstractMethod);
  return -1;
}

void TCRConnectionPoolManagerClass::SetPoolManagerIndex(int32_t) const { ACCESS_ASSERT_MSG(false, AbstractMethod); }

TCRConnectionPoolManager::TCRConnectionPoolManager(TPoolClock* clock)
    : FClock(clock ? clock : &SystemPoolClock()), FProcess(CurrentProcessId()) {}

bool TCRConnectionPoolManager::OfThisProcess() const { return FProcess == CurrentProcessId(); }

// Has to run on a complete object, since the thread starts using it. FClass is kept for the
// destructor, where a virtual call no longer reaches a derived class.
void TCRConnectionPoolManager::AfterConstruction() {
  FClass = &ClassType();
  FThread = std::make_unique<TValidateThread>(*this);
  FThread->Start();
}

// The order matters: with the slot cleared no new request finds this manager, stopping the thread
// ends its passes, and only then are the pools cleared, which waits for requests still running.
TCRConnectionPoolManager::~TCRConnectionPoolManager() {
  {
    TCriticalSectionGuard guard(GlobalLock());
    if (PoolManagers) {
      auto it = std::find(PoolManagers->begin(), PoolManagers->end(), this);
      if (it != PoolManagers->end()) {
        *it = nullptr;
        try {
          if (FClass) FClass->SetPoolManagerIndex(-1);
        } catch (...) {
        }
      }
    }
  }
  StopThread();
  try {
    ClearPools();
  } catch (...) {
  }
}

void TCRConnectionPoolManager::StopThread() {
  if (!FThread) return;
  FThread->Stop();
  FThread.reset();
}

// The user count is raised under FLock before the pool is handed out, so neither ClearPools nor
// ValidatePools drops it meanwhile. Each call needs one ReleasePool, or ClearPools waits forever.
std::shared_ptr<TCRConnectionPool> TCRConnectionPoolManager::GetPool(const TCRConnectionParameters& parameters) {
  TCriticalSectionGuard guard(FLock);
  std::shared_ptr<TCRConnectionPool> pool;
  for (const auto& candidate : FPools) {
    if (candidate->FParameters->Equals(&parameters)) {
      pool = candidate;
      pool->FParameters->Callback = parameters.Callback;
      pool->FParameters->CallbackContext = parameters.CallbackContext;
      break;
    }
  }
  if (!pool) {
    pool = CreateConnectionPool(parameters);
    FPools.push_back(pool);
  }
  ++pool->FUserCount;
  return pool;
}

void TCRConnectionPoolManager::ReleasePool(TCRConnectionPool& pool) {
  TCriticalSectionGuard guard(FLock);
  --pool.FUserCount;
  FUsersReleased.ReleaseAll();
}

// FPoolLock admits one request at a time, its wait and connect included. PutConnection does not
// take this lock, so a place can still come free for the one waiting.
TCRConnection* TCRConnectionPoolManager::InternalGetConnection(TCRConnectionPool& pool, TCRConnectionParameters&) {
  TCriticalSectionGuard guard(pool.FPoolLock);
  return pool.GetConnection();
}

// The caller holds FLock. Going from the end, erase moves only entries already visited. The
// references pass to removed, so the pools can be freed after the lock is released.
void TCRConnectionPoolManager::TakeOutPools(const std::function<bool(TCRConnectionPool&)>& which,
                                            std::vector<std::shared_ptr<TCRConnectionPool>>& removed) {
  for (size_t i = FPools.size(); i-- > 0;) {
    if (!which(*FPools[i])) continue;
    FPools[i]->Retire();
    removed.push_back(std::move(FPools[i]));
    FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Unlike ClearPools this does not wait for users: a request under way holds its own reference, and
// what it returns later is freed because the pool is retired.
void TCRConnectionPoolManager::RetirePools(const std::function<bool(const TCRConnectionParameters&)>& which) {
  std::vector<std::shared_ptr<TCRConnectionPool>> removed;
  {
    TCriticalSectionGuard guard(FLock);
    TakeOutPools([&](TCRConnectionPool& pool) { return which(*pool.FParameters); }, removed);
  }
  // A pool that taken connections keep alive would keep its idle ones too.
  for (const auto& pool : removed) pool->Clear();
}

void TCRConnectionPoolManager::ClearPools() {
  std::vector<std::shared_ptr<TCRConnectionPool>> removed;
  {
    TCriticalSectionGuard guard(FLock);
    // Each round looks at the whole list again, so a pool added during the wait is dropped too.
    for (;;) {
      TakeOutPools([](TCRConnectionPool& pool) { return pool.FUserCount == 0; }, removed);
      if (FPools.empty()) break;
      // ReleasePool signals; the lock is free meanwhile.
      FUsersReleased.WaitFor(FLock);
    }
  }
  // Pools without taken connections are freed here, their idle
  // connections with them.
  removed.clear();
}

void TCRConnectionPoolManager::InvalidateAllPools() {
  TCriticalSectionGuard guard(FLock);
  for (const auto& pool : FPools) pool->InvalidateAll();
}

// Pools that are not local ones are passed over. FLock is held throughout, so GetPool waits until
// the freeing is done.
int32_t TCRConnectionPoolManager::FreeIdleConnections(const std::function<bool(TCRConnection*)>& which) {
  TCriticalSectionGuard guard(FLock);
  int32_t freed = 0;
  for (const auto& pool : FPools)
    if (auto* local = dynamic_cast<TCRLocalConnectionPool*>(pool.get())) freed += local->FreeIdle(which);
  return freed;
}

int32_t TCRConnectionPoolManager::PoolCount() {
  TCriticalSectionGuard guard(FLock);
  return static_cast<int32_t>(FPools.size());
}

// FLock is held for the whole pass, so new requests wait at GetPool. Terminated is checked before
// each pool, so Stop waits for one pool's pass at most. With a null thread nothing cuts the pass
// short.
void TCRConnectionPoolManager::ValidatePools(TValidateThread* thread) {
  std::vector<std::shared_ptr<TCRConnectionPool>> removed;
  {
    TCriticalSectionGuard guard(FLock);
    for (size_t i = FPools.size(); i-- > 0;) {
      if (thread && thread->Terminated()) break;
      TCRConnectionPool& pool = *FPools[i];
      try {
        pool.Validate();
      } catch (...) {
        // A failed pass of one pool leaves it as it is until the next.
      }
      // GetPool raises FUserCount under the same lock, so an empty pool cannot gain a user between
      // this check and its removal.
      if (pool.FUserCount == 0 && pool.GetTakenConnectionsCount() == 0) {
        pool.Retire();
        removed.push_back(std::move(FPools[i]));
        FPools.erase(FPools.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  removed.clear();
}

TCRConnection* TCROverflowConnectionPoolManager::InternalGetConnection(TCRConnectionPool& pool,
                                                                        TCRConnectionParameters& parameters) {
  // The caller's parameters are written only after the base call succeeds, so a failed request
  // leaves them as they were.
  TCRConnection* connection = TCRConnectionPoolManager::InternalGetConnection(pool, parameters);
  parameters.Pool = pool.shared_from_this();
  parameters.PoolVersion = pool.GetVersion();
  return connection;
}

std::shared_ptr<TCRConnectionPool> TCROverflowConnectionPoolManager::CreateConnectionPool(
    const TCRConnectionParameters& parameters) {
  return std::make_shared<TCROverflowConnectionPool>(*this, parameters);
}

// --- Unit routines ------------------------------------------------------------

void CreatePoolManagerList() {
  TCriticalSectionGuard guard(GlobalLock());
  if (!PoolManagers) PoolManagers = new std::vector<TCRConnectionPoolManager*>();
}

// GlobalLock stays held while each manager waits for its running requests; they can still finish,
// because ReleasePool takes only the manager's FLock.
void FreePoolManagerList() {
  TCriticalSectionGuard guard(GlobalLock());
  if (!PoolManagers) return;
  // Each manager clears its own slot as it goes.
  for (size_t i = PoolManagers->size(); i-- > 0;) {
    TCRConnectionPoolManager* manager = (*PoolManagers)[i];
    // A forked child's copy of its parent's manager is left as it is: its
    // thread is not there to stop, and its connections' files and locks are
    // the parent's.
    if (!manager || !manager->OfThisProcess()) continue;
    try {
      delete manager;
    } catch (...) {
    }
    (*PoolManagers)[i] = nullptr;
  }
  delete PoolManagers;
  PoolManagers = nullptr;
}

namespace {

// The manager of the class, under the global lock; null when it has none.
TCRConnectionPoolManager* ManagerOf(const TCRConnectionPoolManagerClass& managerClass) {
  if (!PoolManagers) return nullptr;
  int32_t index = managerClass.GetPoolManagerIndex();
  if (index < 0 || static_cast<size_t>(index) >= PoolManagers->size()) return nullptr;
  TCRConnectionPoolManager* manager = (*PoolManagers)[static_cast<size_t>(index)];
  if (manager && !manager->OfThisProcess()) {
    // The parent's, in a forked child: it hands out none of the parent's
    // connections and frees none of them (their files and locks stay the
    // parent's); the child makes a manager of its own.
    (*PoolManagers)[static_cast<size_t>(index)] = nullptr;
    managerClass.SetPoolManagerIndex(-1);
    return nullptr;
  }
  return manager;
}

}  // namespace

// The lock ends with the call, so the pointer holds only as long as nothing frees the manager.
TCRConnectionPoolManager* FindPoolManager(const TCRConnectionPoolManagerClass& managerClass) {
  TCriticalSectionGuard guard(GlobalLock());
  return ManagerOf(managerClass);
}

std::unique_ptr<TCRConnection> GetConnectionFromPool(const TCRConnectionPoolManagerClass& managerClass,
                                                     TCRConnectionParameters& parameters, void* tag) {
  TCRConnectionPoolManager* manager;
  std::shared_ptr<TCRConnectionPool> pool;
  {
    // The pool is taken under the global lock too: a manager freed
    // meanwhile waits for this request (its user count) before it goes.
    TCriticalSectionGuard guard(GlobalLock());
    if (!PoolManagers) PoolManagers = new std::vector<TCRConnectionPoolManager*>();
    manager = ManagerOf(managerClass);
    if (!manager) {
      // push_back comes before release, so the unique_ptr still frees the manager if the list
      // cannot grow. Managers are appended and cleared slots are not refilled, which keeps the
      // other indexes right: a third entry gets index 2.
      std::unique_ptr<TCRConnectionPoolManager> created = managerClass.Create();
      created->Tag = tag;
      PoolManagers->push_back(created.get());
      manager = created.release();
      managerClass.SetPoolManagerIndex(static_cast<int32_t>(PoolManagers->size() - 1));
    }
    pool = manager->GetPool(parameters);
  }
  TCRConnection* connection;
  try {
    // Runs outside GlobalLock, since it may wait for a place or for the connect while requests to
    // other pools go on.
    connection = manager->InternalGetConnection(*pool, parameters);
  } catch (...) {
    manager->ReleasePool(*pool);
    throw;
  }
  manager->ReleasePool(*pool);
  return std::unique_ptr<TCRConnection>(connection);
}

// GlobalLock is held until the pools' users are done, so new requests of other classes wait as
// well. A class without a manager gets none made.
void ClearPoolsOf(const TCRConnectionPoolManagerClass& managerClass) {
  TCriticalSectionGuard guard(GlobalLock());
  if (TCRConnectionPoolManager* manager = ManagerOf(managerClass)) manager->ClearPools();
}

void InvalidatePoolsOf(const TCRConnectionPoolManagerClass& managerClass) {
  TCriticalSectionGuard guard(GlobalLock());
  if (TCRConnectionPoolManager* manager = ManagerOf(managerClass)) manager->InvalidateAllPools();
}
