// The connection pool over fake connections and a clock the tests move by
// hand: parameters, the overflow pool's places, returns, validation passes,
// the local pool's create-and-wait path, ClearPools and the manager's
// validation thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "FakeEngine.h"
#include "provider/CRConnectionPool.h"

namespace {

// The tests share one instance, and it only moves forward, so a case compares differences in time
// and not fixed readings. Validation threads and waiters read it while the test thread advances
// it.
class TManualClock final : public TPoolClock {
public:
  uint64_t Now() const override { return FNow.load(); }
  // Looks again every millisecond of real time: the tests move the clock
  // from another thread without telling the waiter.
  void WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t) override {
    // The deadline argument is ignored. The wait ends after about a millisecond of real time
    // whether or not anything changed, so a caller has to check its own condition and Now() again,
    // as after a spurious wakeup.
    condition.wait_for(lock, std::chrono::milliseconds(1));
  }
  void Advance(uint64_t milliseconds) { FNow += milliseconds; }

private:
  // Atomic because Advance runs in the test thread while a manager's validation thread may be
  // reading Now().
  std::atomic<uint64_t> FNow{1000000};
};

// Created at the first call and then kept, so time advanced by one case is still there in the next
// one.
TManualClock& TestClock() {
  static TManualClock clock;
  return clock;
}

// Raised by the TPoolTestConnection constructor and lowered by its destructor. Cases sample it
// before a step and compare afterwards to see whether a connection was really freed. Atomic
// because a validation thread can free connections too.
std::atomic<int> LiveConnections{0};

// A connected-on-demand fake whose connect time comes from the test clock;
// IsValid answers Valid and counts the tests; IsStale answers Stale;
// InSQLTransaction answers SQLTransaction.
class TPoolTestConnection : public TFakeConnection {
  ACCESS_CLASS(TPoolTestConnection, TFakeConnection)
public:
  TPoolTestConnection() { ++LiveConnections; }
  ~TPoolTestConnection() override { --LiveConnections; }
  // A refused connect throws before the base class is reached, so the object stays unconnected. On
  // success the connect time is taken from the test clock, which makes a connection's age the sum
  // of the Advance calls since then.
  void Connect(const std::string& connectString) override {
    if (FailConnect) throw Exception("cannot connect");
    TFakeConnection::Connect(connectString);
    FConnectTime = TestClock().Now();
  }
  // Counting the calls lets a case tell a connection that passed its test from one that was handed
  // out without being tested.
  bool IsValid() override {
    ++Tests;
    return Valid;
  }
  bool IsStale() override { return Stale; }
  bool InSQLTransaction() override { return SQLTransaction; }
  bool Valid = true;
  bool Stale = false;
  bool SQLTransaction = false;
  int Tests = 0;
  // Static because a local pool creates its connections itself, which leaves the test no object to
  // set the flag on. It applies to the whole process, so a case that sets it must clear it again.
  static inline std::atomic<bool> FailConnect{false};
};

class TTestOverflowManager : public TCROverflowConnectionPoolManager {
  ACCESS_CLASS(TTestOverflowManager, TCROverflowConnectionPoolManager)
protected:
  TTestOverflowManager() : TCROverflowConnectionPoolManager(&TestClock()) {}
};

// A local pool that creates TPoolTestConnection objects.
class TTestLocalPool : public TCRLocalConnectionPool {
public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  // Fails the step that prepares a new connection, separately from FailConnect, so that both ways
  // of losing a half-made connection can be tried. Also process-wide, and to be cleared after use.
  static inline std::atomic<bool> FailInit{false};

protected:
  const TCRConnectionClass* GetConnectionClass() const override { return &TPoolTestConnection::Class(); }
  void InitNewConnection(TCRConnection* connection) override {
    if (FailInit) throw Exception("cannot init");
    TCRLocalConnectionPool::InitNewConnection(connection);
  }
};

// Only the pool's type differs from the base manager: GetPool ends up with a TTestLocalPool, whose
// requests create connections themselves instead of answering nil.
class TTestLocalManager : public TCRConnectionPoolManager {
  ACCESS_CLASS(TTestLocalManager, TCRConnectionPoolManager)
protected:
  TTestLocalManager() : TCRConnectionPoolManager(&TestClock()) {}
  std::shared_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override {
    return std::make_shared<TTestLocalPool>(*this, parameters);
  }
};

// A manager class with a place in the process-wide list.
class TListedManagerClass : public TCRConnectionPoolManagerClass {
public:
  using TCRConnectionPoolManagerClass::TCRConnectionPoolManagerClass;
  int32_t GetPoolManagerIndex() const override { return Index; }
  void SetPoolManagerIndex(int32_t index) const override { Index = index; }
  // Holds -1 while the class has no place in the list; ManagerListAndUnitRoutines checks that
  // freeing the list brings it back to that.
  static inline int32_t Index = -1;
};

class TListedManager : public TCROverflowConnectionPoolManager {
  ACCESS_CLASS_WITH(TListedManager, TCROverflowConnectionPoolManager, TListedManagerClass)
protected:
  TListedManager() : TCROverflowConnectionPoolManager(&TestClock()) {}
};

// A manager, a request's parameters and the steps a caller takes.
struct TPoolFixture {
  explicit TPoolFixture(const TCRConnectionPoolManagerClass& managerClass = TTestOverflowManager::Class())
      : Manager(managerClass.Create()) {}

  // GetConnectionFromPool's steps on this manager.
  TCRConnection* Request() {
    // GetPool also takes a hold on the pool, which ends with ReleasePool. Both ways out of this
    // method release it exactly once.
    std::shared_ptr<TCRConnectionPool> pool = Manager->GetPool(Params);
    TCRConnection* connection;
    try {
      connection = Manager->InternalGetConnection(*pool, Params);
    } catch (...) {
      // Without this release a failed request would keep its hold, and a later ClearPools on this
      // manager would wait for it without end.
      Manager->ReleasePool(*pool);
      throw;
    }
    Manager->ReleasePool(*pool);
    return connection;
  }
  // A request; on nil the caller's own connection, connected and attached.
  std::unique_ptr<TCRConnection> Open() {
    // A nil answer from the overflow pool is not a failure: the request has been counted as taken
    // and Params.Pool refers to the pool. The connection made below fills that place.
    if (TCRConnection* pooled = Request()) return std::unique_ptr<TCRConnection>(pooled);
    std::unique_ptr<TCRConnection> own = TPoolTestConnection::Class().Create();
    own->Connect(std::string());
    // Moving leaves Params.Pool empty, so the fixture keeps no reference of its own and only the
    // connection ties the place to the pool.
    own->Pool = std::move(Params.Pool);
    // The version noted at the request goes along with the connection. If the pool is invalidated
    // later, the two differ and the pool knows the connection is from before.
    own->PoolVersion = Params.PoolVersion;
    return own;
  }
  // Takes the connection out of the caller's pointer, which is null afterwards. True means the
  // pool queued it, false that it was freed, so a raw pointer kept by the caller is usable only
  // after true.
  static bool Return(std::unique_ptr<TCRConnection>& connection) {
    TCRConnection* c = connection.release();
    // This copy keeps the pool alive through the call, even if the connection held the last other
    // reference and gives it up on the way.
    std::shared_ptr<TCRConnectionPool> pool = c->Pool;
    return TCRConnectionPool::ReturnConnection(*pool, c);
  }
  TCRLocalConnectionPool& Pool() {
    // Looked up once and then kept, so Params must have their final values before the first call
    // of Pool, Idle or Taken. The hold is released at once, and the shared pointer alone keeps the
    // object.
    if (!FPool) {
      FPool = Manager->GetPool(Params);
      Manager->ReleasePool(*FPool);
    }
    return dynamic_cast<TCRLocalConnectionPool&>(*FPool);
  }
  int Idle() { return Pool().IdleCount(); }
  int Taken() { return Pool().TakenCount(); }

  // Members are destroyed in reverse order: FPool and Params drop their references to the pool
  // before the manager goes.
  std::unique_ptr<TCRConnectionPoolManager> Manager;
  TCRConnectionParameters Params;

private:
  std::shared_ptr<TCRConnectionPool> FPool;
};

// An action that doesn't throw gives a text that matches none of the expected messages, so a
// missing error fails the comparison. Exceptions of other types pass through to the test
// framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

struct TPoolCase {
  const char* Name;
  std::function<void()> Run;
};

const TPoolCase PoolCases[] = {
    {"NewParametersAndKeys",
     [] {
       TCRConnectionParameters p;
       EXPECT_EQ(p.MaxPoolSize, 100);
       EXPECT_EQ(p.MinPoolSize, 0);
       // The whole text is compared, so the order of the entries and the carriage return after the
       // last one count as well.
       EXPECT_EQ(p.GetPoolKey(), "PoolId=0\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
       EXPECT_EQ(p.GetPoolKeyText(), "Username=\rServer=\r" + p.GetPoolKey());
     }},
    {"EqualityRules",
     [] {
       TCRConnectionParameters a, b;
       a.Username = "Admin";
       b.Username = "ADMIN";
       // User names compare without regard to case, while the password and the connection string
       // below differ by case alone and make the parameters unequal.
       EXPECT_TRUE(a.Equals(&b));
       b.Password = "X";
       a.Password = "x";
       EXPECT_FALSE(a.Equals(&b));
       b.Password = a.Password;
       b.ConnectionString = "Database=A";
       a.ConnectionString = "Database=a";
       EXPECT_FALSE(a.Equals(&b));
       b.ConnectionString = a.ConnectionString;
       a.CreateOptions();
       EXPECT_FALSE(a.Equals(&b));  // options on one side only
       b.CreateOptions();
       EXPECT_TRUE(a.Equals(&b));
       EXPECT_TRUE(a.SetOption(optSSLCipher, Variant(std::string("AES"))));
       EXPECT_FALSE(a.Equals(&b));
       EXPECT_FALSE(a.Equals(nullptr));
       // This option is refused with an exception rather than with a false result.
       EXPECT_NE(MessageOf([&] { a.SetOption(optSSLEnabled, Variant(true)); }).find("61"), std::string::npos);
     }},
    {"OverflowFirstRequestThenReuse",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> own = f.Open();
       TCRConnection* first = own.get();
       EXPECT_EQ(f.Taken(), 1);
       EXPECT_TRUE(TPoolFixture::Return(own));
       EXPECT_EQ(f.Taken(), 0);
       EXPECT_EQ(f.Idle(), 1);
       // Request gives up a bare pointer. It is compared first and then put into held, which owns
       // it until the return.
       TCRConnection* again = f.Request();
       EXPECT_EQ(again, first);
       std::unique_ptr<TCRConnection> held(again);
       EXPECT_EQ(f.Taken(), 1);
       EXPECT_TRUE(TPoolFixture::Return(held));
     }},
    {"OverflowNeverBlocksAndFreesBeyondMax",
     [] {
       TPoolFixture f;
       f.Params.MaxPoolSize = 2;
       // With a maximum of 2 the third request still gets its place at once: the limit applies to
       // the idle connections kept, not to those in use.
       std::unique_ptr<TCRConnection> c[3] = {f.Open(), f.Open(), f.Open()};
       EXPECT_EQ(f.Taken(), 3);
       int before = LiveConnections;
       EXPECT_TRUE(TPoolFixture::Return(c[0]));
       EXPECT_TRUE(TPoolFixture::Return(c[1]));
       EXPECT_FALSE(TPoolFixture::Return(c[2]));  // two idle already: freed
       EXPECT_EQ(LiveConnections, before - 1);
       EXPECT_EQ(f.Taken(), 0);
       EXPECT_EQ(f.Idle(), 2);
     }},
    {"LifetimeOnReturn",
     [] {
       TPoolFixture f;
       f.Params.ConnectionLifeTime = 500;
       std::unique_ptr<TCRConnection> c = f.Open();
       // An age of 501 against a lifetime of 500 is past the limit, so the return frees the
       // connection instead of queuing it.
       TestClock().Advance(501);
       EXPECT_FALSE(TPoolFixture::Return(c));
       EXPECT_EQ(f.Taken(), 0);
       TPoolFixture g;  // lifetime 0: age never matters
       std::unique_ptr<TCRConnection> d = g.Open();
       TestClock().Advance(10000000);
       EXPECT_TRUE(TPoolFixture::Return(d));
     }},
    {"InvalidateAllReleasesIdleAndReturning",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       EXPECT_TRUE(TPoolFixture::Return(a));
       f.Manager->InvalidateAllPools();
       int before = LiveConnections;
       EXPECT_EQ(f.Request(), nullptr);  // the idle one is released
       EXPECT_EQ(LiveConnections, before - 1);
       // The nil request left its pool in Params, and no connection is made here to take it over.
       f.Params.Pool.reset();
       EXPECT_EQ(f.Taken(), 2);  // b and the request's place
       // Gives back the place counted for the nil request. The count goes from 2 to 1, and the
       // return of b brings it to 0; without this call one place would stay taken.
       f.Pool().ReleasePlace();
       EXPECT_FALSE(TPoolFixture::Return(b));  // handed out before: released
       EXPECT_EQ(f.Taken(), 0);
       EXPECT_EQ(f.Idle(), 0);
     }},
    {"InvalidateTestsOnceBeforeReuse",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open();
       // A second, non-owning pointer. It stays valid because the return below queues the object
       // and doesn't free it.
       auto* fake = static_cast<TPoolTestConnection*>(a.get());
       EXPECT_TRUE(TPoolFixture::Return(a));
       // Raises the pool's version from 0 to 1 while the idle connection still carries 0. That
       // difference makes the next request test it once; passing gives it version 1, and the
       // request after that skips the test.
       f.Pool().Invalidate();
       std::unique_ptr<TCRConnection> again(f.Request());
       ASSERT_EQ(again.get(), fake);
       EXPECT_EQ(fake->Tests, 1);
       EXPECT_EQ(fake->PoolVersion, 1);
       EXPECT_TRUE(TPoolFixture::Return(again));
       std::unique_ptr<TCRConnection> third(f.Request());
       EXPECT_EQ(fake->Tests, 1);  // carries the new version now
       EXPECT_TRUE(TPoolFixture::Return(third));
     }},
    {"InvalidConnectionOnReuseIsFreed",
     [] {
       TPoolFixture f;
       // With Validate on, a request tests an idle connection even if its version is current. The
       // return doesn't, so the bad connection is queued first and found only by the next request.
       f.Params.Validate = true;
       std::unique_ptr<TCRConnection> a = f.Open();
       static_cast<TPoolTestConnection*>(a.get())->Valid = false;
       EXPECT_TRUE(TPoolFixture::Return(a));  // same version: queued untested
       EXPECT_EQ(f.Request(), nullptr);
       f.Params.Pool.reset();
       f.Pool().ReleasePlace();
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"StaleConnectionIsNeverQueuedOrHandedOut",
     [] {
       // Validate off and the version current: nothing else would test it.
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open(), c = f.Open();
       static_cast<TPoolTestConnection*>(a.get())->Stale = true;
       EXPECT_FALSE(TPoolFixture::Return(a));  // on return
       // Taken before the return empties b, so that the flag can still be changed once the
       // connection lies idle in the pool.
       auto* idle = static_cast<TPoolTestConnection*>(b.get());
       EXPECT_TRUE(TPoolFixture::Return(b));
       idle->Stale = true;  // while idle
       EXPECT_EQ(f.Request(), nullptr);
       f.Params.Pool.reset();
       f.Pool().ReleasePlace();
       EXPECT_EQ(f.Idle(), 0);
       // c was opened at the start and is returned only now, so the request above could not meet
       // it. It goes stale after being queued, which leaves its removal to the validation pass.
       idle = static_cast<TPoolTestConnection*>(c.get());
       EXPECT_TRUE(TPoolFixture::Return(c));
       idle->Stale = true;
       f.Pool().Validate();  // in a validation pass
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"ConnectionInAnSQLTransactionIsNeverQueuedOrHandedOut",
     [] {
       // Its next user would take over the transaction, and lose with it
       // what it writes.
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       // Set while the connection is still in use, so the return itself has to notice it. b is
       // marked only after it was queued, which leaves it to the request.
       static_cast<TPoolTestConnection*>(a.get())->SQLTransaction = true;
       EXPECT_FALSE(TPoolFixture::Return(a));  // on return
       auto* idle = static_cast<TPoolTestConnection*>(b.get());
       EXPECT_TRUE(TPoolFixture::Return(b));
       idle->SQLTransaction = true;  // while idle
       EXPECT_EQ(f.Request(), nullptr);
       f.Params.Pool.reset();
       f.Pool().ReleasePlace();
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"IdleEightPassesIsReleasedDespiteMinPoolSize",
     [] {
       TPoolFixture f;
       f.Params.MinPoolSize = 5;
       std::unique_ptr<TCRConnection> a = f.Open();
       EXPECT_TRUE(TPoolFixture::Return(a));
       // Eight passes leave the connection alone and the ninth releases it. One idle against a
       // minimum of 5 is a surplus of -4, so trimming can't be what removes it.
       for (int pass = 1; pass <= 8; ++pass) {
         f.Pool().Validate();
         EXPECT_EQ(f.Idle(), 1) << pass;
       }
       f.Pool().Validate();
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"TrimmingFollowsThePreviousSurplus",
     [] {
       // Pairs of idle connections and how many the second pass trims. They match an eighth of
       // idle minus one, rounded up: 9 idle give 8/8 and lose 1, while 10 give 9/8 and lose 2.
       const std::pair<int, int> counts[] = {{1, 0}, {2, 1}, {9, 1}, {10, 2}, {17, 2}};
       for (auto [idle, trimmed] : counts) {
         TPoolFixture f;
         std::vector<std::unique_ptr<TCRConnection>> open;
         for (int i = 0; i < idle; ++i) open.push_back(f.Open());
         // The results aren't looked at here. The idle count checked after the first pass would
         // show a connection that wasn't queued.
         for (auto& c : open) TPoolFixture::Return(c);
         f.Pool().Validate();  // nothing to trim yet; the surplus is noted
         EXPECT_EQ(f.Idle(), idle);
         f.Pool().Validate();
         EXPECT_EQ(f.Idle(), idle - trimmed) << idle;
       }
       TPoolFixture f;  // a negative surplus trims nothing
       // Two idle against a minimum of 5 leave a surplus of -3. Both passes must keep the two
       // connections.
       f.Params.MinPoolSize = 5;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       TPoolFixture::Return(a);
       TPoolFixture::Return(b);
       f.Pool().Validate();
       f.Pool().Validate();
       EXPECT_EQ(f.Idle(), 2);
     }},
    {"FullRingIsStillWalked",
     [] {
       TPoolFixture f;
       // Two idle connections fill a pool of two. In a ring the start and the end then meet just
       // as they do when it is empty, and a walk that took this for empty would skip both.
       f.Params.MaxPoolSize = 2;
       f.Params.MinPoolSize = 2;
       f.Params.ConnectionLifeTime = 100;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       TPoolFixture::Return(a);
       TPoolFixture::Return(b);
       ASSERT_EQ(f.Idle(), 2);
       TestClock().Advance(101);
       f.Pool().Validate();  // past their lifetime: released, full ring or not
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"TakenAtMaxLeavesIdleToValidateButClearFreesThem",
     [] {
       TPoolFixture f;
       // One connection idle and one taken, with a maximum of 1. The taken count alone reaches the
       // maximum, and the pass then leaves the idle connection even though its age of 101 is past
       // the lifetime of 100.
       f.Params.MaxPoolSize = 1;
       f.Params.ConnectionLifeTime = 100;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       TPoolFixture::Return(a);
       ASSERT_EQ(f.Idle(), 1);
       ASSERT_EQ(f.Taken(), 1);
       TestClock().Advance(101);
       f.Pool().Validate();
       EXPECT_EQ(f.Idle(), 1);
       int before = LiveConnections;
       // Clear doesn't look at the taken count and frees the idle connection. b is not touched and
       // is released when it comes back, being past its lifetime.
       f.Pool().Clear();
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(LiveConnections, before - 1);
       EXPECT_FALSE(TPoolFixture::Return(b));
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"ReturnToAnotherPoolFailsAnAssertion",
     [] {
       TPoolFixture f, g;
       g.Params.PoolId = 1;
       std::unique_ptr<TCRConnection> a = f.Open();
       // The pointer is only lent, so a still owns the connection. The assertion has to fail
       // before anything changes, because the same connection is returned to its own pool next.
       // Finding the text at position 0 checks the start of the message only.
       EXPECT_EQ(MessageOf([&] { g.Pool().PutConnection(a.get()); }).rfind("Assertion failed", 0), 0u);
       EXPECT_TRUE(TPoolFixture::Return(a));
     }},
    {"DestroyedWhileTakenGivesThePlaceBack",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open();
       EXPECT_EQ(f.Taken(), 1);
       // The connection is destroyed without a return. It still refers to its pool, and its place
       // has to be given back all the same, or the count would never fall again.
       a.reset();
       EXPECT_EQ(f.Taken(), 0);
       EXPECT_EQ(f.Idle(), 0);
     }},
    {"DisconnectedConnectionIsNotQueued",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open();
       a->Disconnect();
       EXPECT_FALSE(TPoolFixture::Return(a));
       EXPECT_EQ(f.Idle(), 0);
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"RetiredPoolFreesReturningConnections",
     [] {
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open();
       // Keeps the pool alive after the manager is gone, so its references can be counted at the
       // end. The case avoids Pool, Idle and Taken, which would leave another reference in the
       // fixture and make that count 2.
       std::shared_ptr<TCRConnectionPool> pool = a->Pool;
       f.Manager->ClearPools();
       EXPECT_EQ(f.Manager->PoolCount(), 0);
       EXPECT_FALSE(TPoolFixture::Return(a));
       f.Manager.reset();
       EXPECT_EQ(pool.use_count(), 1);  // no connection refers to it
     }},
    {"RetiredPoolsLetGoOfTheirIdleConnectionsAtOnce",
     [] {
       // Pool 0 has one idle and one taken connection, pool 1 one idle.
       TPoolFixture f;
       std::unique_ptr<TCRConnection> a = f.Open(), b = f.Open();
       std::shared_ptr<TCRConnectionPool> pool = a->Pool;
       EXPECT_TRUE(TPoolFixture::Return(a));
       TCRConnectionParameters other;
       other.PoolId = 1;
       std::unique_ptr<TCRConnection> c = TPoolTestConnection::Class().Create();
       c->Connect(std::string());
       {
         std::shared_ptr<TCRConnectionPool> otherPool = f.Manager->GetPool(other);
         f.Manager->ReleasePool(*otherPool);
         // The nil answer counts a place in the other pool. c, connected above, takes that place
         // by being given the pool.
         EXPECT_EQ(f.Manager->InternalGetConnection(*otherPool, other), nullptr);
         c->Pool = otherPool;
       }
       EXPECT_TRUE(TPoolFixture::Return(c));
       EXPECT_EQ(f.Manager->PoolCount(), 2);
       // Retires the pools whose parameters satisfy the condition, here PoolId 0 alone. The pool
       // with id 1 stays in the manager.
       f.Manager->RetirePools([](const TCRConnectionParameters& p) { return p.PoolId == 0; });
       EXPECT_EQ(f.Manager->PoolCount(), 1);
       auto& retired = dynamic_cast<TCRLocalConnectionPool&>(*pool);
       EXPECT_EQ(retired.IdleCount(), 0);  // freed now, though b keeps the pool alive
       EXPECT_FALSE(TPoolFixture::Return(b));  // freed when it comes back
       EXPECT_EQ(retired.TakenCount(), 0);
       // The other pool keeps its idle connection.
       std::shared_ptr<TCRConnectionPool> kept = f.Manager->GetPool(other);
       f.Manager->ReleasePool(*kept);
       EXPECT_EQ(dynamic_cast<TCRLocalConnectionPool&>(*kept).IdleCount(), 1);
     }},
    {"LocalPoolAbstractConnectionClass",
     [] {
       TPoolFixture f(TTestOverflowManager::Class());
       TCRLocalConnectionPool plain(*f.Manager, f.Params);
       // The delete is there for a call that wrongly succeeds, so its connection wouldn't be lost.
       // As the call throws, the place it counted must be given back, which the next line checks.
       EXPECT_EQ(MessageOf([&] { delete plain.GetConnection(); }).rfind("Abstract method", 0), 0u);
       EXPECT_EQ(plain.TakenCount(), 0);
       EXPECT_EQ(MessageOf([&] { TCRConnectionPoolManager::Class().GetPoolManagerIndex(); })
                     .rfind("Abstract method", 0),
                 0u);
     }},
    {"LocalPoolCreatesAndCountsOutFailures",
     [] {
       TPoolFixture f(TTestLocalManager::Class());
       f.Params.Server = "files";
       // Options set on the parameters must reach the connection that the pool creates, which is
       // checked on the connection itself below.
       f.Params.SetOption(optProxyPort, Variant(int32_t(8080)));
       f.Params.SetOption(optSSLCA, Variant(std::string("ca.pem")));
       std::unique_ptr<TCRConnection> a(f.Request());
       ASSERT_TRUE(a);
       EXPECT_TRUE(a->GetConnected());
       // A new connection gets the login and transport options.
       EXPECT_EQ(a->GetServer(), "files");
       EXPECT_EQ(a->ProxyOptions().Port, 8080);
       EXPECT_EQ(a->SSLOptions().CA, "ca.pem");
       EXPECT_EQ(f.Taken(), 1);
       TPoolTestConnection::FailConnect = true;
       // a is included in this number. An equal count after the failed connect shows that the
       // half-made connection was freed and not just forgotten.
       int before = LiveConnections;
       EXPECT_EQ(MessageOf([&] { f.Request(); }), "cannot connect");
       TPoolTestConnection::FailConnect = false;
       EXPECT_EQ(LiveConnections, before);
       TTestLocalPool::FailInit = true;
       EXPECT_EQ(MessageOf([&] { f.Request(); }), "cannot init");
       TTestLocalPool::FailInit = false;
       // Only a is counted. Each failed request took a place first and had to give it back,
       // otherwise this would be 2 or 3.
       EXPECT_EQ(f.Taken(), 1);
       EXPECT_TRUE(TPoolFixture::Return(a));
       EXPECT_EQ(f.Taken(), 0);
     }},
    {"WaitWithLimitEndsWithTheMessage",
     [] {
       TPoolFixture f(TTestLocalManager::Class());
       f.Params.MaxPoolSize = 1;
       std::unique_ptr<TCRConnection> a(f.Request());
       // A limit of 0 makes a request of the full pool give up at once with the error instead of
       // waiting for a.
       PoolWaitTimeout = 0;
       EXPECT_EQ(MessageOf([&] { f.Request(); }), "Maximum connections reached in pool");
       // The limit is global. Left at 0, it would make the second request in
       // LocalPoolWaitsForAReturn fail instead of waiting.
       PoolWaitTimeout = -1;
       EXPECT_TRUE(TPoolFixture::Return(a));
     }},
    {"ManagerListAndUnitRoutines",
     [] {
       CreatePoolManagerList();
       TCRConnectionParameters p;
       // The first request finds nothing idle and answers nil, but leaves the pool in p.Pool for
       // the caller's own connection.
       std::unique_ptr<TCRConnection> none = GetConnectionFromPool(TListedManager::Class(), p);
       EXPECT_EQ(none, nullptr);
       ASSERT_TRUE(p.Pool);
       TCRConnectionPoolManager* manager = FindPoolManager(TListedManager::Class());
       ASSERT_NE(manager, nullptr);
       CreatePoolManagerList();  // a second call keeps the list
       EXPECT_EQ(FindPoolManager(TListedManager::Class()), manager);
       std::unique_ptr<TCRConnection> own = TPoolTestConnection::Class().Create();
       own->Connect(std::string());
       own->Pool = std::move(p.Pool);
       TCRConnection* first = own.get();
       // Ownership passes to the pool with release. first is kept only to compare addresses with
       // what the next request returns.
       own.release()->ReturnToPool();
       std::unique_ptr<TCRConnection> again = GetConnectionFromPool(TListedManager::Class(), p);
       EXPECT_EQ(again.get(), first);
       InvalidatePoolsOf(TListedManager::Class());
       ClearPoolsOf(TListedManager::Class());
       EXPECT_EQ(manager->PoolCount(), 0);
       again.reset();  // its pool is retired: the place goes nowhere
       // The manager pointer found above isn't used from here on. The class gets its index back to
       // -1, and a lookup then finds no manager.
       FreePoolManagerList();
       EXPECT_EQ(TListedManagerClass::Index, -1);
       EXPECT_EQ(FindPoolManager(TListedManager::Class()), nullptr);
     }},
};

class PoolEdgeCases : public testing::TestWithParam<TPoolCase> {};

// Fixtures and connections live inside the case's function and are gone when it returns, so a
// different count here means that a connection was leaked or is still queued somewhere.
TEST_P(PoolEdgeCases, Run) {
  int live = LiveConnections;
  GetParam().Run();
  EXPECT_EQ(LiveConnections, live) << "connections left behind";
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(ConnectionPool, PoolEdgeCases, testing::ValuesIn(PoolCases),
                         [](const testing::TestParamInfo<TPoolCase>& info) { return std::string(info.param.Name); });

// A request of a full local pool waits until a connection comes back, and
// then gets that connection.
TEST(ConnectionPool, LocalPoolWaitsForAReturn) {
  TPoolFixture f(TTestLocalManager::Class());
  f.Params.MaxPoolSize = 1;
  std::unique_ptr<TCRConnection> first(f.Request());
  TCRConnection* expected = first.get();
  // Signals that the other thread is running, so the 50 milliseconds below measure its wait in the
  // pool and not the start of the thread.
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    started.set_value();
    return f.Request();
  });
  started.get_future().wait();
  // A timeout is the expected result here: with the only connection taken, the request must still
  // be blocked.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(TPoolFixture::Return(first));
  std::unique_ptr<TCRConnection> second(waiter.get());
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(f.Taken(), 1);
  EXPECT_TRUE(TPoolFixture::Return(second));
}

// ClearPools waits, without the manager lock, for a request that holds a
// pool; that request can still release it.
TEST(ConnectionPool, ClearPoolsWaitsForAHolder) {
  TPoolFixture f;
  // This hold, and not the shared pointer, is what ClearPools waits for: held is still in scope
  // when the clearing finishes.
  std::shared_ptr<TCRConnectionPool> held = f.Manager->GetPool(f.Params);
  auto clear = std::async(std::launch::async, [&] { f.Manager->ClearPools(); });
  EXPECT_EQ(clear.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The manager lock is free meanwhile.
  EXPECT_EQ(f.Manager->PoolCount(), 1);
  f.Manager->ReleasePool(*held);
  clear.get();
  EXPECT_EQ(f.Manager->PoolCount(), 0);
}

// The validation thread waits on the clock; a manager destroyed meanwhile
// stops it at once, with the clock where it was.
TEST(ConnectionPool, DestroyingAManagerStopsItsWaitingThread) {
  uint64_t before = TestClock().Now();
  std::unique_ptr<TCRConnectionPoolManager> manager = TTestOverflowManager::Class().Create();
  // Real time, to give the validation thread a chance to reach its wait before the manager is
  // destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  manager.reset();
  EXPECT_EQ(TestClock().Now(), before);
}

// Once the clock passes the interval the thread runs a pass: the expired
// idle connection is freed, and the pools left empty go.
TEST(ConnectionPool, ValidationThreadRunsAPassOnTime) {
  int live = LiveConnections;
  TPoolFixture f;
  f.Params.ConnectionLifeTime = 1000;
  std::unique_ptr<TCRConnection> a = f.Open();
  EXPECT_TRUE(TPoolFixture::Return(a));
  TCRConnectionParameters other;
  other.PoolId = 7;
  // Creates a second pool without any connection and lets go of it at once. The pass has to remove
  // this one as well as the pool whose connection expires.
  f.Manager->ReleasePool(*f.Manager->GetPool(other));
  EXPECT_EQ(f.Manager->PoolCount(), 2);
  EXPECT_EQ(LiveConnections, live + 1);
  TestClock().Advance(PoolValidateInterval);
  // The pass runs in the manager's thread, so the result is polled for, with up to 5000 sleeps of
  // a millisecond before the check below fails.
  for (int i = 0; i < 5000 && f.Manager->PoolCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.Manager->PoolCount(), 0);
  EXPECT_EQ(LiveConnections, live);
}

}  // namespace
