// Locks, events, condition variables, threads, the process id and the
// millisecond tick.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

// Wait time without limit (also what -1 converts to).
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A recursive lock: the thread that holds it may enter it again, and leaves
// it as often as it entered. Also usable with std::lock_guard (lock/unlock).
class TCriticalSection {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

// Holds a critical section for its lifetime.
class TCriticalSectionGuard {
public:
  explicit TCriticalSectionGuard(TCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
  TCriticalSection& FSection;
};

// An event: signalled or not. A manual-reset event stays signalled until
// ResetEvent and releases every waiter; an auto-reset event releases one
// waiter and becomes unsignalled again.
class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // Waits at most timeout milliseconds (INFINITE: without limit; 0: only
  // looks).
  TWaitResult WaitFor(uint32_t timeout = INFINITE);
  bool ManualReset() const { return FManualReset; }

private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
};

// A condition variable over a critical section. WaitFor must be called with
// the section entered exactly once by this thread: it leaves the section
// while waiting and enters it again before returning. Waits may end without
// a Release (spurious wake-up): recheck the condition.
class TConditionVariable {
public:
  TConditionVariable() = default;
  TConditionVariable(const TConditionVariable&) = delete;
  TConditionVariable& operator=(const TConditionVariable&) = delete;

  TWaitResult WaitFor(TCriticalSection& section, uint32_t timeout = INFINITE);
  // Wakes one waiter / every waiter.
  void Release() { FCondition.notify_one(); }
  void ReleaseAll() { FCondition.notify_all(); }

private:
  std::condition_variable_any FCondition;
};

// A thread running the virtual Execute.
//
// The constructor never starts the thread (a virtual call from it would not
// reach the derived Execute): the creator calls Start, or a final class
// calls Start as the last step of its own constructor. Execute should poll
// Terminated and return soon after Terminate. An exception that escapes
// Execute is caught at the thread boundary and kept in FatalException; it
// never leaves the thread.
//
// The destructor terminates and waits for a running thread, but by then the
// derived part is already gone: a descendant whose Execute uses its own
// members calls TerminateAndWait() in its own destructor. A thread object is
// never destroyed by its own thread.
class TThread {
public:
  // stackSize 0: the system default.
  explicit TThread(size_t stackSize = 0) : FStackSize(stackSize) {}
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; raises EOSError when the system refuses, and
  // EInvalidOp when it was started before.
  void Start();
  // Asks the thread to stop; Execute sees Terminated().
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until Execute has returned and gives the ReturnValue it set.
  // Returns at once for a thread never started. A thread cannot wait for
  // itself (EInvalidOp).
  int WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished.load(); }
  // The exception that escaped Execute, or null; read it after WaitFor.
  std::exception_ptr FatalException() const { return FFatalException; }
  int ReturnValue() const { return FReturnValue; }

  // Sleeps the calling thread.
  static void Sleep(uint32_t milliseconds);

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) { FReturnValue = value; }

private:
  static void* ThreadProc(void* self) noexcept;

  size_t FStackSize;
  pthread_t FHandle{};
  bool FStarted = false;
  bool FJoined = false;
  std::mutex FJoinMutex;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  int FReturnValue = 0;
};

// Milliseconds of a monotonic clock: 32-bit (wraps after about 49.7 days)
// and 64-bit.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// The id of the calling process, without a system call once known: taken at
// the first call and again in the child of every fork (a fork handler the
// platform registers as it is loaded forgets it there). The fork checks
// compare against it (a file's opener, a connection's, a pool's), so a
// child made by fork() never answers its parent's id, however many rows a
// statement fetches. A child made without fork's handlers (vfork, or clone
// called directly) must run a program, not this code.
int64_t CurrentProcessId();
