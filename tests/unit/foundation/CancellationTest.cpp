/*
 * Drives a cancellation token through callbacks bound to Listener methods. Each test registers
 * callbacks, cancels, and then reads the call counter or the exception that came out. The state
 * outlives a cancel: later registrations and waits see it until Reset.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/CLRExceptions.h"

namespace {
struct Listener {
  int calls = 0;
  void Hit() { ++calls; }
  void Fail() { throw InvalidOperationException("a"); }
  void FailPlain() { throw Exception("b"); }
};
}  // namespace

TEST(Cancellation, RegisterAndCancel) {
  TScCancellationToken token;
  Listener l;
  token.Register(TMethodRef(&l, &Listener::Hit));
  // The same object and method registered twice count as one registration, so Cancel raises calls
  // to 1, not 2.
  token.Register(TMethodRef(&l, &Listener::Hit));
  token.Cancel();
  EXPECT_EQ(l.calls, 1);
  EXPECT_TRUE(token.IsCanceled());
  EXPECT_EQ(token.State(), ctsCanceled);
  token.Register(TMethodRef(&l, &Listener::Hit));  // called at once
  EXPECT_EQ(l.calls, 2);
  token.Cancel();  // nothing more
  EXPECT_EQ(l.calls, 2);
  EXPECT_THROW(token.ThrowIfCanceled(), OperationCanceledException);
  token.Reset();
  EXPECT_FALSE(token.IsCanceled());
  // Reset clears the registrations as well as the state, so this second cancel finds nobody to
  // call.
  token.Cancel();
  EXPECT_EQ(l.calls, 2);  // old registrations are gone
  TScCancellationToken t2;
  Listener m;
  t2.Register(TMethodRef(&m, &Listener::Hit));
  t2.Unregister(TMethodRef(&m, &Listener::Hit));
  t2.Cancel();
  EXPECT_EQ(m.calls, 0);
}

TEST(Cancellation, ErrorsAreGathered) {
  TScCancellationToken token;
  Listener l;
  token.Register(TMethodRef(&l, &Listener::Fail));
  token.Register(TMethodRef(&l, &Listener::FailPlain));
  // Registered last, so its call proves that two throwing callbacks before it do not end the
  // round.
  token.Register(TMethodRef(&l, &Listener::Hit));
  try {
    token.Cancel();
    FAIL();
  } catch (const AggregateException& e) {
    EXPECT_EQ(e.Message(), "a\r\nb");
    ASSERT_EQ(e.InnerExceptions().size(), 2u);
    EXPECT_EQ(typeid(*e.InnerExceptions()[0]), typeid(InvalidOperationException));
    EXPECT_EQ(typeid(*e.InnerExceptions()[1]), typeid(Exception));
    EXPECT_EQ(token.State(), ctsCanceled);
  }
  EXPECT_EQ(l.calls, 1);
  EXPECT_EQ(CopyKnownException(nullptr), nullptr);
}

TEST(Cancellation, WaitFor) {
  TScCancellationToken token;
  // A wait that runs out returns normally; cancellation is what makes WaitFor throw.
  EXPECT_NO_THROW(token.WaitFor(20));
  // Cancel may run before or during the wait; both orders must throw, so no further
  // synchronisation is needed.
  std::thread canceller([&] { token.Cancel(); });
  std::string message;
  try {
    token.WaitFor(INFINITE);
  } catch (const OperationCanceledException& e) {
    message = e.Message();
  }
  // Join comes before the check, because destroying a joinable std::thread ends the process.
  canceller.join();
  EXPECT_EQ(message, "Operation canceled");
}
