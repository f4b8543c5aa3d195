/*
 * Checks events, threads, the recursive critical section with its condition variable, the process
 * id across fork, and the tick counters. The thread classes borrow events, locks and counters from
 * the test by reference, so these are declared first and outlive the threads. Tests wait on events
 * or on the thread itself and do not guess at timing.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/Threads.h"

namespace {

TEST(Event, ManualAndAutoReset) {
  TEvent manual(true, false);
  // A timeout of 0 only polls the state and returns at once.
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  EXPECT_EQ(manual.WaitFor(5), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays signalled
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(1), wrTimeout);

  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(1), wrTimeout);  // released one waiter, reset itself
  autoReset.SetEvent();
  // The signal was set while nobody waited and is kept for the next waiter, so even an endless
  // wait returns immediately.
  EXPECT_EQ(autoReset.WaitFor(INFINITE), wrSignaled);
}

class SignalThread : public TThread {
public:
  SignalThread(TEvent& go, TEvent& done) : FGo(go), FDone(done) {}
  // The thread must be joined here, while the members that Execute uses still exist. In the base
  // destructor the derived part would already be gone.
  ~SignalThread() override { TerminateAndWait(); }

protected:
  void Execute() override {
    if (FGo.WaitFor(INFINITE) != wrSignaled) return;
    FDone.SetEvent();
    while (!Terminated()) Sleep(1);
    // Set only after the loop has seen the request to stop, so a result of 7 shows that Execute
    // ran to its end.
    SetReturnValue(7);
  }

private:
  TEvent& FGo;
  TEvent& FDone;
};

TEST(Thread, RunsUntilTerminatedAndWaits) {
  TEvent go(true, false), done(false, false);
  SignalThread t(go, done);
  EXPECT_EQ(t.WaitFor(), 0);  // not started: returns at once
  t.Start();
  // A thread object can be started once; a second call raises and leaves the running thread alone.
  EXPECT_THROW(t.Start(), EInvalidOp);
  go.SetEvent();
  EXPECT_EQ(done.WaitFor(INFINITE), wrSignaled);  // set by the other thread
  EXPECT_FALSE(t.Terminated());
  t.Terminate();
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.WaitFor(), 7);  // a second wait is harmless
  EXPECT_FALSE(t.FatalException());
}

class FailingThread : public TThread {
public:
  using TThread::TThread;

protected:
  void Execute() override { throw EConvertError("bad value"); }
};

TEST(Thread, ExceptionIsCapturedAtTheThreadBoundary) {
  FailingThread t(4 * 1024 * 1024);
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  try {
    // Rethrowing keeps the original type, so the handler for EConvertError matches as it would in
    // the thread.
    std::rethrow_exception(t.FatalException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "bad value");
  }
}

class CounterThread : public TThread {
public:
  CounterThread(TCriticalSection& cs, TConditionVariable& cv, int& value)
      : FCs(cs), FCv(cv), FValue(value) {}
  ~CounterThread() override { TerminateAndWait(); }

protected:
  void Execute() override {
    for (int i = 0; i < 1000; ++i) {
      // The lock is taken anew for each step, so the two threads can interleave; without it,
      // increments would be lost.
      TCriticalSectionGuard guard(FCs);
      TCriticalSectionGuard again(FCs);  // recursive
      ++FValue;
    }
    TCriticalSectionGuard guard(FCs);
    // Releasing under the lock avoids a missed wake-up: the waiter has either not yet checked the
    // value or is already waiting.
    FCv.ReleaseAll();
  }

private:
  TCriticalSection& FCs;
  TConditionVariable& FCv;
  int& FValue;
};

TEST(Thread, CriticalSectionAndConditionVariable) {
  TCriticalSection cs;
  TConditionVariable cv;
  int value = 0;
  {
    // Leaving this scope joins both threads, which is why the value can be read below without the
    // lock.
    CounterThread a(cs, cv, value), b(cs, cv, value);
    a.Start();
    b.Start();
    // The lock must be held for reading value and for calling WaitFor, which gives it up while
    // waiting. The loop checks again after each wake-up, as the first thread to finish may signal
    // while the count is still below 2000.
    cs.Enter();
    while (value < 2000) cv.WaitFor(cs, 50);
    cs.Leave();
  }
  EXPECT_EQ(value, 2000);

  // Each successful entry needs its own Leave, so two follow.
  EXPECT_TRUE(cs.TryEnter());
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
  cs.Enter();
  EXPECT_EQ(cv.WaitFor(cs, 1), wrTimeout);  // nobody releases it
  cs.Leave();
}

// The id kept for the process is the process's own, in the parent and in
// every child fork() makes, also a child's child, and from any thread.
TEST(ProcessId, IsThisProcessAlsoInAForkedChild) {
  // Asked before the fork, so that an id kept by the parent is there for the child to inherit.
  const int64_t parent = CurrentProcessId();
  EXPECT_EQ(parent, ::getpid());
  int64_t seen = 0;
  std::thread([&] { seen = CurrentProcessId(); }).join();
  EXPECT_EQ(seen, parent);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed EXPECT in the child would not reach the parent's results, so the child reports
    // through its exit status: 1 for the parent's id, 2 for a mismatch with getpid, 4 for a failed
    // grandchild. With 1 and 4 the status is 5.
    int failures = 0;
    if (CurrentProcessId() == parent) failures |= 1;
    if (CurrentProcessId() != ::getpid()) failures |= 2;
    const int64_t mine = CurrentProcessId();
    pid_t grandchild = ::fork();
    if (grandchild == 0) ::_exit(CurrentProcessId() == mine || CurrentProcessId() != ::getpid() ? 1 : 0);
    int status = 0;
    // The check for a failed fork comes first, because waitpid with -1 would wait for any child.
    if (grandchild < 0 || ::waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CurrentProcessId(), parent);
}

TEST(Ticks, CounterIsMonotonicMilliseconds) {
  uint64_t t64 = GetTickCount64();
  uint32_t t32 = GetTickCount();
  TThread::Sleep(2);
  EXPECT_GE(GetTickCount64(), t64 + 2);
  // For example, from 0xFFFFFFFF to 1 the unsigned difference is 2.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - t32), 2u);  // 32-bit difference, wrap-safe
}

}  // namespace
