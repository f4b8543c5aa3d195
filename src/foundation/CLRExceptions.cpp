/*
 * Builds and copies the error classes and runs the cancellation token. The token's state and
 * callback list change together under FLock, while callbacks run outside it. Cancel moves the
 * state from ctsInited through ctsNotifying to ctsCanceled, and FEvent wakes threads blocked in
 * WaitFor.
 */
#include "foundation/CLRExceptions.h"

#include <typeinfo>

namespace {
std::string JoinMessages(const std::vector<std::unique_ptr<Exception>>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += "\r\n";
    out += list[i]->Message();
  }
  return out;
}
}  // namespace

// The base class is initialised before FInner, so the messages are joined while the list is still
// full; the move empties it afterwards.
AggregateException::AggregateException(std::vector<std::unique_ptr<Exception>> exceptions)
    : Exception(JoinMessages(exceptions)), FInner(std::move(exceptions)) {}

// The unique_ptr list cannot be copied, so each inner error is cloned. A NotSupportedException
// comes out as a plain Exception with the same message.
AggregateException::AggregateException(const AggregateException& other) : Exception(other.Message()) {
  for (const auto& e : other.FInner) FInner.push_back(CopyKnownException(e.get()));
}

std::unique_ptr<Exception> CopyKnownException(const Exception* e) {
  if (!e) return nullptr;
  const std::type_info& t = typeid(*e);
  const std::string& m = e->Message();
  if (t == typeid(ArgumentException)) return std::make_unique<ArgumentException>(m);
  if (t == typeid(InvalidDataException)) return std::make_unique<InvalidDataException>(m);
  if (t == typeid(InvalidOperationException)) return std::make_unique<InvalidOperationException>(m);
  if (t == typeid(JSONException)) return std::make_unique<JSONException>(m);
  if (t == typeid(OperationCanceledException)) return std::make_unique<OperationCanceledException>(m);
  return std::make_unique<Exception>(m);
}

TScCancellationToken::TScCancellationToken() : FEvent(CreateEvent(false)) {}

TScCancellationToken::~TScCancellationToken() { FEvent->SetEvent(); }

void TScCancellationToken::Register(const TMethodRef& callback) {
  if (!callback.Assigned()) return;
  bool callNow = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Read under the lock that Cancel takes, so a callback is either in the list before Cancel
    // collects it or is called here, never missed.
    if (FState.load() != ctsInited) {
      callNow = true;
    } else {
      for (const auto& c : FCallbacks)
        if (SameMethod(c, callback)) return;
      FCallbacks.push_back(callback);
    }
  }
  // Runs after the lock is released, because FLock is not recursive and the callback may use this
  // token.
  if (callNow) callback();
}

// Once Cancel has taken the list this finds nothing, and the callback may still run.
void TScCancellationToken::Unregister(const TMethodRef& callback) {
  if (!callback.Assigned()) return;
  std::lock_guard<std::mutex> guard(FLock);
  for (auto it = FCallbacks.begin(); it != FCallbacks.end(); ++it)
    if (SameMethod(*it, callback)) {
      FCallbacks.erase(it);
      return;
    }
}

void TScCancellationToken::Cancel() {
  std::vector<TMethodRef> callbacks;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FState.load() != ctsInited) return;
    // The state first: a waiter woken by the event must see the cancellation.
    FState.store(ctsNotifying);
    FEvent->SetEvent();
    // Takes the callbacks out, leaving the member list empty.
    callbacks.swap(FCallbacks);
  }
  std::vector<std::unique_ptr<Exception>> errors;
  for (const auto& callback : callbacks) {
    try {
      callback();
    } catch (const Exception& e) {
      // Collected so that the remaining callbacks still run.
      errors.push_back(CopyKnownException(&e));
    } catch (const std::exception& e) {
      errors.push_back(std::make_unique<Exception>(e.what()));
    }
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FState.store(ctsCanceled);
  }
  if (!errors.empty()) throw AggregateException(std::move(errors));
}

void TScCancellationToken::ThrowIfCanceled() const {
  if (IsCanceled()) throw OperationCanceledException("Operation canceled");
}

// A timeout returns normally, just like a signal without cancellation.
void TScCancellationToken::WaitFor(uint32_t timeout) {
  ThrowIfCanceled();
  if (FEvent->WaitFor(timeout) != wrSignaled) return;
  ThrowIfCanceled();
  FEvent->ResetEvent();
}

// Registered callbacks are dropped and must be registered again.
void TScCancellationToken::Reset() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FState.store(ctsInited);
    FCallbacks.clear();
  }
  FEvent->ResetEvent();
}
