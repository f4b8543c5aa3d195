/*
 * Provides the program's waits, threads, process id and millisecond tick on top of pthreads and
 * the C++ library. Timed waits turn their timeout into a deadline on the steady clock, so a
 * spurious wake-up does not lengthen them. TThread::Start hands the object to ThreadProc, which
 * runs Execute, keeps an escaped exception and marks the thread finished; WaitFor joins it once
 * and then reads the result. The process id is cached, and a fork handler clears the cache in the
 * child.
 */
#include "platform/Threads.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(uint32_t timeout) {
  return Clock::now() + std::chrono::milliseconds(timeout);
}

// The process id CurrentProcessId gives; 0 until it is asked, and again in
// a forked child until the child asks.
std::atomic<pid_t> ProcessId{0};

// Runs in the forked child, where a lock or an allocation could hang if another thread of the
// parent held it; one atomic store cannot.
void ForgetProcessId() noexcept { ProcessId.store(0, std::memory_order_relaxed); }

// Registered as this code is loaded: before any fork that could follow a
// call of CurrentProcessId.
[[maybe_unused]] const int ForkHandlerRegistered = ::pthread_atfork(nullptr, nullptr, ForgetProcessId);
}  // namespace

// ---------------------------------------------------------------------------
// The process id

int64_t CurrentProcessId() {
  pid_t id = ProcessId.load(std::memory_order_relaxed);
  // Relaxed order is enough: two threads that both find 0 ask the system and store the same
  // number.
  if (id == 0) {
    id = ::getpid();
    ProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

// ---------------------------------------------------------------------------
// TEvent

void TEvent::SetEvent() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between testing it and falling
    // asleep.
    std::lock_guard<std::mutex> guard(FMutex);
    FSignaled = true;
  }
  if (FManualReset) FCondition.notify_all();
  else FCondition.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeout) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto signalled = [this] { return FSignaled; };
  // INFINITE is a mark, not a length: taken as a number it would end the wait after about 49.7
  // days.
  if (timeout == INFINITE) {
    FCondition.wait(lock, signalled);
  } else if (!FCondition.wait_until(lock, Deadline(timeout), signalled)) {
    return wrTimeout;
  }
  // Still under the mutex, so just one of several waiters takes an auto-reset signal; the next
  // finds false and sleeps on.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// ---------------------------------------------------------------------------
// TConditionVariable

TWaitResult TConditionVariable::WaitFor(TCriticalSection& section, uint32_t timeout) {
  if (timeout == INFINITE) {
    FCondition.wait(section);
    return wrSignaled;
  }
  return FCondition.wait_until(section, Deadline(timeout)) == std::cv_status::timeout ? wrTimeout
                                                                                      : wrSignaled;
}

// ---------------------------------------------------------------------------
// TThread

TThread::~TThread() {
  if (FStarted) {
    Terminate();
    try {
      WaitFor();
    } catch (...) {
      // Destroyed from its own thread: nothing to wait for; let it run off.
      pthread_detach(FHandle);
    }
  }
}

void* TThread::ThreadProc(void* self) noexcept {
  auto* thread = static_cast<TThread*>(self);
  try {
    thread->Execute();
  } catch (...) {
    thread->FFatalException = std::current_exception();
  }
  thread->FFinished.store(true);
  return nullptr;
}

void TThread::Start() {
  if (FStarted) throw EInvalidOp("Thread has already been started");
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    throw EOSError(Format("pthread_attr_init failed: %s", std::strerror(rc)));
  int rc = 0;
  if (FStackSize > 0) rc = pthread_attr_setstacksize(&attr, FStackSize);
  if (rc == 0) rc = pthread_create(&FHandle, &attr, &TThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error code instead of setting errno, so rc is what gets
  // translated.
  if (rc != 0) throw EOSError(Format("pthread_create failed: %s", std::strerror(rc)));
  FStarted = true;
}

int TThread::WaitFor() {
  if (!FStarted) return FReturnValue;
  if (pthread_equal(FHandle, pthread_self())) throw EInvalidOp("A thread cannot wait for itself");
  std::lock_guard<std::mutex> guard(FJoinMutex);
  // Joining a pthread twice is undefined; under the mutex the first caller joins and later ones
  // just read the result.
  if (!FJoined) {
    pthread_join(FHandle, nullptr);
    FJoined = true;
  }
  return FReturnValue;
}

void TThread::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------
// Ticks

uint64_t GetTickCount64() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
