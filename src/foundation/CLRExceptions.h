// Error classes named after their .NET counterparts, method references, and
// the cancellation token of long operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CRFunctions.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"

ACCESS_DECLARE_ERROR(ArgumentException, Exception);
ACCESS_DECLARE_ERROR(NotSupportedException, Exception);
ACCESS_DECLARE_ERROR(InvalidDataException, Exception);
ACCESS_DECLARE_ERROR(InvalidOperationException, Exception);
ACCESS_DECLARE_ERROR(JSONException, Exception);
ACCESS_DECLARE_ERROR(OperationCanceledException, Exception);

// Owns its inner exceptions; its message joins theirs with CR LF.
class AggregateException : public Exception {
public:
  explicit AggregateException(std::vector<std::unique_ptr<Exception>> exceptions);
  AggregateException(const AggregateException& other);
  const std::vector<std::unique_ptr<Exception>>& InnerExceptions() const { return FInner; }

private:
  std::vector<std::unique_ptr<Exception>> FInner;
};

// A copy of e of the same class when its class is exactly one of
// ArgumentException, InvalidDataException, InvalidOperationException,
// JSONException and OperationCanceledException; otherwise a base Exception
// with its message. nullptr for nullptr.
std::unique_ptr<Exception> CopyKnownException(const Exception* e);

enum TScCancellationTokenState { ctsInited, ctsNotifying, ctsCanceled };

class TScCancellationToken {
public:
  TScCancellationToken();
  // Releases any waiter.
  ~TScCancellationToken();
  TScCancellationToken(const TScCancellationToken&) = delete;
  TScCancellationToken& operator=(const TScCancellationToken&) = delete;

  // Once; called at once (on this thread) when cancellation has started.
  void Register(const TMethodRef& callback);
  void Unregister(const TMethodRef& callback);
  // Calls the callbacks outside the lock; their errors reach the caller in
  // one AggregateException after the state has become ctsCanceled. A second
  // Cancel does nothing.
  void Cancel();
  bool IsCanceled() const { return FState.load() != ctsInited; }
  TScCancellationTokenState State() const { return FState.load(); }
  // Raises OperationCanceledException "Operation canceled".
  void ThrowIfCanceled() const;
  // Waits up to timeout milliseconds; raises when cancelled.
  void WaitFor(uint32_t timeout);
  void Reset();
  bool CanBeCanceled() const { return true; }

private:
  std::atomic<TScCancellationTokenState> FState{ctsInited};
  std::unique_ptr<TEvent> FEvent;
  std::mutex FLock;
  std::vector<TMethodRef> FCallbacks;
};
