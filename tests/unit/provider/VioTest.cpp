// The byte-stream transport over a connected AF_UNIX socket pair: the test
// supplies the concrete transport, IO handler and web handler (the system
// itself opens no socket).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CLRExceptions.h"
#include "provider/CRVio.h"

namespace {

// A connected stream pair; either end may be closed early.
struct SocketPair {
  // A value of -1 marks a closed end.
  int Fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Fd), 0); }
  ~SocketPair() {
    CloseEnd(0);
    CloseEnd(1);
  }
  // Resetting the entry makes a second call, including the one from the destructor, do nothing.
  // Closing the same number twice could hit a descriptor opened in between.
  void CloseEnd(int i) {
    if (Fd[i] >= 0) ::close(Fd[i]);
    Fd[i] = -1;
  }
};

// Repeatable test bytes: the same n and seed give the same content, so a sender and a check need
// not share a buffer. The unsigned arithmetic wraps by definition, and the byte comes from bits 16
// to 23 because the low bits of such a generator repeat quickly. Seed 1 becomes 1103527590, whose
// first byte is 0xC6.
TBytes Pattern(size_t n, uint32_t seed) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Loops because a stream send may take just part of the data. MSG_NOSIGNAL turns a closed peer
// into a false result; otherwise SIGPIPE could end the whole test process.
bool SendAllFd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Stops early at the end of the stream or on an error and trims the result to what arrived, so a
// comparison with the expected bytes also catches a short stream.
TBytes RecvAllFd(int fd, size_t n) {
  TBytes b(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  b.resize(got);
  return b;
}

// Raw reads and writes of one socket with errors recorded as the transport
// records them.
int32_t RecvSome(int fd, TBytes& buffer, int32_t offset, int32_t count, std::string& error, int32_t& code) {
  // A result of 0 means either the end of the stream or a failure. The two differ in code alone,
  // which is left untouched at the end of the stream, so callers must pass it in as 0.
  for (;;) {
    const ssize_t r = ::recv(fd, buffer.data() + offset, static_cast<size_t>(count), 0);
    if (r >= 0) return static_cast<int32_t>(r);
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    code = errno;
    return 0;
  }
}

int32_t SendSome(int fd, const TBytes& buffer, int32_t offset, int32_t count, std::string& error, int32_t& code) {
  for (;;) {
    const ssize_t r = ::send(fd, buffer.data() + offset, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int32_t>(r);
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    code = errno;
    return 0;
  }
}

// Any event counts as ready, a hang-up included, so a closed peer ends the wait and the read that
// follows finds the end of the stream. A negative timeout waits without limit.
bool PollIn(int fd, int32_t timeout) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// A transport over one end of a socket pair (not owned).
class TSocketVio : public TCRVio {
public:
  explicit TSocketVio(int fd) : FFd(fd) {}
  // Close has to run here and not just in the base: once this destructor is done, virtual calls no
  // longer reach the overrides of this class, and a receive thread may still need them.
  ~TSocketVio() override { Close(); }
  void Connect() override { TryConnect(); }
  int32_t ReadDirect(TBytes& buffer, int32_t offset, int32_t count) override {
    // Records the size asked for, not the bytes received. It shows whether TCRVio went through its
    // read-ahead buffer or read straight into the caller's array.
    RequestedReads.push_back(count);
    std::string error;
    int32_t code = 0;
    const int32_t n = RecvSome(FFd, buffer, offset, count, error, code);
    // The end of the stream returns 0 without recording an error, which keeps it apart from a
    // failed read.
    if (code) SetLastError(error, code);
    return n;
  }
  int32_t WriteDirect(TBytes& buffer, int32_t offset, int32_t count) override {
    std::string error;
    int32_t code = 0;
    const int32_t n = SendSome(FFd, buffer, offset, count, error, code);
    if (code) SetLastError(error, code);
    return n;
  }
  bool WaitForData(int32_t timeout) override { return PollIn(FFd, timeout); }
  // Wakes a receive thread that waits in poll.
  void FinishClose() override { ::shutdown(FFd, SHUT_RDWR); }

  std::vector<int32_t> RequestedReads;

private:
  // Borrowed from the pair, so the pair must outlive the transport. The tests declare the pair
  // first, which destroys it last.
  int FFd;
};

TEST(Vio, ReadsAndWritesAroundTheBufferSizesArriveByteForByte) {
  // The sizes lie just below, at and just above 2048 and 32768, where a wrong comparison would
  // show.
  for (size_t size : {size_t{1}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{32767}, size_t{32768},
                      size_t{32769}}) {
    SCOPED_TRACE(size);
    SocketPair pair;
    TSocketVio vio(pair.Fd[0]);
    vio.Connect();
    const TBytes sent = Pattern(size, static_cast<uint32_t>(size));
    // The peer sends from its own thread because a large block may not fit into the socket's
    // buffers, and the send would then block until someone reads.
    std::thread peer([&] { SendAllFd(pair.Fd[1], sent.data(), sent.size()); });
    // Reading to offset 10 makes a read that ignored its offset fail the comparison below.
    TBytes got(size + 10, 0xEE);
    EXPECT_EQ(vio.Read(got, 10, static_cast<int32_t>(size)), static_cast<int32_t>(size));
    peer.join();
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin() + 10));
    // A small read fills the read-ahead buffer with one raw read of 32 KiB;
    // a read of 2048 bytes or more goes straight to the destination.
    ASSERT_FALSE(vio.RequestedReads.empty());
    // Just the first request is checked, since a stream may deliver less than asked and further
    // raw reads then follow.
    EXPECT_EQ(vio.RequestedReads.front(), size < 2048 ? 32768 : static_cast<int32_t>(size));

    TBytes out = Pattern(size, static_cast<uint32_t>(size) + 1);
    std::future<TBytes> received = std::async(std::launch::async, [&] { return RecvAllFd(pair.Fd[1], size); });
    EXPECT_EQ(vio.Write(out, 0, static_cast<int32_t>(size)), static_cast<int32_t>(size));
    EXPECT_EQ(received.get(), out);
  }
}

TEST(Vio, MegabyteStreamInMixedPieces) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  const TBytes sent = Pattern(1 << 20, 7);
  std::thread peer([&] {
    // Uneven pieces, so that reads meet partial data.
    size_t at = 0, step = 1;
    while (at < sent.size()) {
      const size_t n = std::min(sent.size() - at, step);
      SendAllFd(pair.Fd[1], sent.data() + at, n);
      at += n;
      // The steps run 1, 8, 57, 400, 2801, 19608, 37215 and so on. The added 1 keeps the step
      // above zero, so the loop always advances.
      step = step * 7 % 50021 + 1;
    }
    ::shutdown(pair.Fd[1], SHUT_WR);
  });
  TBytes got(sent.size());
  // Small and large sizes alternate, so a direct read often follows one that filled the read-ahead
  // buffer. It must hand out the buffered bytes first, or the stream gets out of order.
  const int32_t pieces[] = {1, 7, 2047, 2048, 2049, 100, 32767, 32768, 32769, 5, 100000};
  int32_t at = 0;
  for (size_t i = 0; at < static_cast<int32_t>(got.size()); ++i) {
    // The last piece is cut to the space left, so the read never asks for more than the peer
    // sends.
    const int32_t n = std::min(pieces[i % std::size(pieces)], static_cast<int32_t>(got.size()) - at);
    ASSERT_EQ(vio.Read(got, at, n), n) << "at " << at;
    at += n;
  }
  peer.join();
  EXPECT_EQ(got, sent);
  // At the end of the stream a read answers what it got.
  TBytes more(10);
  EXPECT_EQ(vio.Read(more, 0, 10), 0);

  SocketPair back;
  TSocketVio writer(back.Fd[0]);
  writer.Connect();
  TBytes out = Pattern(1 << 20, 8);
  std::future<TBytes> received = std::async(std::launch::async, [&] { return RecvAllFd(back.Fd[1], out.size()); });
  EXPECT_EQ(writer.Write(out, 0, static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  EXPECT_EQ(received.get(), out);
}

TEST(Vio, BufferRangesAreChecked) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  TBytes b(10);
  // 5 + 6 is 11 and passes the end of the 10 bytes; the next two calls fail on a negative offset
  // and on a count of 11. No peer data is sent, so the check must come before any wait for input.
  EXPECT_THROW(vio.Read(b, 5, 6), ArgumentException);
  EXPECT_THROW(vio.Write(b, -1, 2), ArgumentException);
  EXPECT_THROW(vio.BeginReceive(b, 0, 11, [] {}), ArgumentException);
}

TEST(Vio, AsynchronousReceiveCompletes) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  TBytes buffer(16, 0);
  // The second round shows that EndReceive clears the pending state, so the transport accepts a
  // new BeginReceive.
  for (const std::string text : {"hello", "again!"}) {
    std::promise<int32_t> done;
    // EndReceive is called from within the callback, and the promise carries its result or its
    // exception over to the test thread.
    vio.BeginReceive(buffer, 2, 14, [&] {
      try {
        done.set_value(vio.EndReceive());
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    try {
      // Nothing has been sent yet, so the first receive is certain to be still pending here.
      // Sending before this check would make it a race.
      vio.BeginReceive(buffer, 0, 1, [] {});
      ADD_FAILURE() << "a second receive while one is pending";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Input/Output error");
    }
    ASSERT_TRUE(SendAllFd(pair.Fd[1], reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(done.get_future().get(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 2 + static_cast<long>(text.size())), text);
  }
  try {
    // Each EndReceive needs a receive of its own, and both in the loop are used up. The misuse
    // raises an error but leaves the transport connected.
    vio.EndReceive();
    ADD_FAILURE() << "no receive is pending";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Input/Output error");
  }
  EXPECT_TRUE(vio.GetConnected());
}

TEST(Vio, PeerCloseEndsPendingReceive) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  // Atomic because the close handler may run on the receive thread while the test reads the
  // counter.
  std::atomic<int> closes{0};
  vio.SetOnClose([&] { ++closes; });
  TBytes buffer(8);
  std::promise<int32_t> done;
  vio.BeginReceive(buffer, 0, 8, [&] { done.set_value(vio.EndReceive()); });
  pair.CloseEnd(1);
  EXPECT_EQ(done.get_future().get(), 0);
  // The receive thread ends, closes the transport and signals.
  vio.WaitForSignal();
  // The promise is fulfilled inside the callback, before the transport closes. Without the wait
  // above, these checks could run too early.
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(closes.load(), 1);
  TBytes b(4);
  EXPECT_THROW(vio.BeginReceive(b, 0, 4, [] {}), Exception);
}

TEST(Vio, CloseStopsWaitingReceive) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  TBytes buffer(8);
  std::atomic<int> results{0};
  vio.BeginReceive(buffer, 0, 8, [&] {
    vio.EndReceive();
    ++results;
  });
  vio.Close();  // returns once the thread has ended
  vio.WaitForSignal();
  EXPECT_FALSE(vio.GetConnected());
  // The close may stop the thread before or after its callback runs, so both 0 and 1 are valid.
  // More than one completion would be wrong.
  EXPECT_LE(results.load(), 1);
}

TEST(Vio, AsyncReceiveModeNotifiesUntilSwitchedOff) {
  SocketPair pair;
  TSocketVio vio(pair.Fd[0]);
  vio.Connect();
  std::promise<std::string> first, second;
  int calls = 0;
  // The handler must take the bytes itself: poll reports a socket with unread data as ready again,
  // and a third call would set a promise twice. ReadDirect takes them from the socket without
  // going through the read-ahead buffer.
  vio.SetOnReceive([&] {
    TBytes b(5);
    const int32_t n = vio.ReadDirect(b, 0, 5);
    (calls++ == 0 ? first : second).set_value(std::string(b.begin(), b.begin() + n));
  });
  vio.SetAsyncReceive(true);
  TBytes b(1);
  EXPECT_THROW(vio.BeginReceive(b, 0, 1, [] {}), Exception);  // the mode holds the thread
  SendAllFd(pair.Fd[1], reinterpret_cast<const uint8_t*>("one.."), 5);
  EXPECT_EQ(first.get_future().get(), "one..");
  // Sent after the first promise is fulfilled, so the two messages cannot merge into one read.
  SendAllFd(pair.Fd[1], reinterpret_cast<const uint8_t*>("two.."), 5);
  EXPECT_EQ(second.get_future().get(), "two..");
  vio.SetAsyncReceive(false);
  EXPECT_FALSE(vio.GetAsyncReceive());
}

// A transport whose raw reads fail with a recorded error.
class TFailingVio : public TCRVio {
public:
  ~TFailingVio() override { Close(); }
  void Connect() override { TryConnect(); }
  // Returns 0 just as the end of a stream does; the recorded error is what makes EndReceive throw
  // a SocketException.
  int32_t ReadDirect(TBytes&, int32_t, int32_t) override {
    SetLastError("Connection reset by peer", 104);
    return 0;
  }
  int32_t WriteDirect(TBytes&, int32_t, int32_t) override { return 0; }
  // Always ready, so the pending receive goes on to the failing read without waiting.
  bool WaitForData(int32_t) override { return true; }
};

TEST(Vio, FailedReceiveRaisesSocketException) {
  TFailingVio vio;
  vio.Connect();
  TBytes buffer(4);
  std::promise<std::string> done;
  vio.BeginReceive(buffer, 0, 4, [&] {
    try {
      vio.EndReceive();
      done.set_value("no error");
    } catch (const SocketException& e) {
      done.set_value(e.Message() + " " + std::to_string(e.ErrorCode));
    }
  });
  EXPECT_EQ(done.get_future().get(), "Connection reset by peer 104");
  vio.WaitForSignal();
  EXPECT_FALSE(vio.GetConnected());
  // A small read gives up on the recorded error.
  EXPECT_EQ(vio.Read(buffer, 0, 4), 0);
}

// A transport whose raw writes follow a script (no socket).
class TScriptedVio : public TCRVio {
public:
  void Connect() override { TryConnect(); }
  int32_t ReadDirect(TBytes&, int32_t, int32_t) override { return 0; }
  int32_t WriteDirect(TBytes&, int32_t, int32_t count) override {
    // A positive entry is the number of bytes taken, 0 an empty write and a negative one an error.
    // Past the end of the script each write is empty, and next still counts the call.
    const int32_t n = next < Script.size() ? Script[next] : 0;
    ++next;
    if (n < 0) {
      SetLastError("broken pipe", 32);
      return 0;
    }
    return std::min(n, count);
  }
  bool WaitForData(int32_t) override { return false; }
  std::vector<int32_t> Script;
  size_t next = 0;
};

TEST(Vio, WriteRetriesEmptyWritesThreeTimes) {
  // In the third case two empty writes are followed by 3 bytes, two more empty writes and 7 bytes:
  // 10 bytes in 6 calls. If progress did not restore the attempts, the fourth call would be the
  // third empty one and end the write at 3 bytes.
  struct Case {
    std::vector<int32_t> Script;
    int32_t Written;
    size_t Calls;
  };
  const Case cases[] = {
      {{4, 6}, 10, 2},
      {{0, 0, 0, 5}, 0, 3},        // three empty writes in a row: give up
      {{0, 0, 3, 0, 0, 7}, 10, 6}, // progress restores the attempts
      {{2, -1, 8}, 2, 2},          // an error code ends at once
  };
  for (const Case& c : cases) {
    TScriptedVio vio;
    vio.Connect();
    vio.Script = c.Script;
    TBytes b(10);
    EXPECT_EQ(vio.Write(b, 0, 10), c.Written);
    EXPECT_EQ(vio.next, c.Calls);
  }
  TScriptedVio base;
  // The qualified name skips the override of the scripted class and reaches the base method.
  EXPECT_THROW(base.TCRVio::WaitForData(0), EAssertionFailed);
  EXPECT_EQ(base.GetTimeout(), 0);
  base.SetTimeout(9);
  // Setting the timeout on the base leaves the connection timeout at 0.
  EXPECT_EQ(base.GetConnectionTimeout(), 0);
}

// ---------------------------------------------------------------------------
// IO handler

struct TSocketHandle : TCRIOHandle {
  // The handle owns both ends: the handler uses end 0 and the test plays the peer on end 1.
  SocketPair Pair;
  int32_t Timeout = 0;
};

class TSocketIOHandler : public TCRIOHandler {
public:
  // Logs the CA it is given, so a test can see which copy of the options arrives. The ssl pointer
  // is read without a check and must not be null. Last merely observes the handle, which belongs
  // to the caller.
  std::unique_ptr<TCRIOHandle> Connect(const std::string& hostname, int32_t port, THttpOptions*,
                                       TProxyOptions*, TSSLOptions* ssl, TSSHOptions*,
                                       TIPVersion) override {
    Log.push_back("connect " + hostname + ":" + std::to_string(port) + " ca=" + ssl->CA);
    auto handle = std::make_unique<TSocketHandle>();
    Last = handle.get();
    return handle;
  }
  // Shuts the stream down but leaves the descriptor open; the pair inside the handle closes it
  // when the handle is destroyed.
  void Disconnect(TCRIOHandle& handle) override {
    Log.push_back("disconnect");
    ::shutdown(Fd(handle), SHUT_RDWR);
  }
  int32_t Read(TCRIOHandle& handle, TBytes& buffer, int32_t offset, int32_t count) override {
    std::string error;
    int32_t code = 0;
    return RecvSome(Fd(handle), buffer, offset, count, error, code);
  }
  int32_t Write(TCRIOHandle& handle, TBytes& buffer, int32_t offset, int32_t count) override {
    std::string error;
    int32_t code = 0;
    return SendSome(Fd(handle), buffer, offset, count, error, code);
  }
  bool WaitForData(TCRIOHandle& handle, int32_t timeout) override { return PollIn(Fd(handle), timeout); }
  int32_t GetTimeout(TCRIOHandle& handle) override { return static_cast<TSocketHandle&>(handle).Timeout; }
  void SetTimeout(TCRIOHandle& handle, int32_t value) override {
    Log.push_back("timeout " + std::to_string(value));
    static_cast<TSocketHandle&>(handle).Timeout = value;
  }
  // The cast is unchecked, so the handle must be one made by this handler's Connect.
  static int Fd(TCRIOHandle& handle) { return static_cast<TSocketHandle&>(handle).Pair.Fd[0]; }

  std::vector<std::string> Log;
  TSocketHandle* Last = nullptr;
};

TEST(VioHandler, TransportThroughTheIOHandler) {
  TSocketIOHandler handler;
  TSSLOptions ssl;
  ssl.CA = "ca.pem";
  TCRVioHandler vio(&handler, "localhost", 5000, nullptr, nullptr, &ssl);
  // Changed between construction and Connect, so the log below also proves that the copy is what
  // reaches the IO handler.
  ssl.CA = "changed";
  EXPECT_EQ(vio.SSLOptions().CA, "ca.pem");  // its own copy
  // Before connecting: nothing to read, the timeout is stored.
  TBytes b(4);
  EXPECT_EQ(vio.Read(b, 0, 4), 0);
  EXPECT_EQ(vio.Write(b, 0, 4), 0);
  EXPECT_FALSE(vio.WaitForData(0));
  vio.SetTimeout(30);
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);

  vio.Connect();
  ASSERT_NE(handler.Last, nullptr);
  // The stored timeout can be applied after the connect alone, as it needs a handle. The exact
  // list also rules out extra calls.
  EXPECT_EQ(handler.Log, (std::vector<std::string>{"connect localhost:5000 ca=ca.pem", "timeout 30"}));
  EXPECT_EQ(vio.GetTimeout(), 30);
  vio.SetReceiveTimeout(45);
  // Once connected, a new receive timeout goes straight to the handle.
  EXPECT_EQ(handler.Last->Timeout, 45);

  const int peer = handler.Last->Pair.Fd[1];
  const TBytes sent = Pattern(32769, 3);
  std::thread writer([&] { SendAllFd(peer, sent.data(), sent.size()); });
  TBytes got(sent.size());
  // Reading 100 bytes and then the other 32669 checks that the second read continues exactly where
  // the first stopped, even if more had been read ahead.
  EXPECT_EQ(vio.Read(got, 0, 100), 100);
  EXPECT_EQ(vio.Read(got, 100, static_cast<int32_t>(sent.size()) - 100), static_cast<int32_t>(sent.size()) - 100);
  writer.join();
  EXPECT_EQ(got, sent);

  TBytes out = Pattern(2048, 4);
  std::future<TBytes> received = std::async(std::launch::async, [&] { return RecvAllFd(peer, out.size()); });
  int32_t written = 0;
  // A write may take part of the data here, so the loop continues from what was written. The
  // assertion on n keeps a write of 0 from looping forever.
  while (written < 2048) {
    const int32_t n = vio.Write(out, written, 2048 - written);
    ASSERT_GT(n, 0);
    written += n;
  }
  EXPECT_EQ(received.get(), out);

  try {
    // This transport refuses asynchronous receives even while it is connected.
    vio.BeginReceive(b, 0, 4, [] {});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Input/Output error");
  }
  EXPECT_THROW(vio.EndReceive(), Exception);
  EXPECT_FALSE(vio.GetIsSecure());
  EXPECT_THROW(vio.Renegotiate(), EAssertionFailed);

  vio.Close();
  EXPECT_EQ(handler.Log.back(), "disconnect");
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_THROW(TCRVioHandler(nullptr, "h", 1), EAssertionFailed);
}

TEST(VioHandler, BaseOperationsAndClientList) {
  // Overrides Connect alone, so the calls below reach the base versions.
  struct TBareHandler : TCRIOHandler {
    std::unique_ptr<TCRIOHandle> Connect(const std::string&, int32_t, THttpOptions*, TProxyOptions*,
                                         TSSLOptions*, TSSHOptions*, TIPVersion) override {
      return std::make_unique<TCRIOHandle>();
    }
  } handler;
  TCRIOHandle handle;
  TBytes b(1);
  // Each call is wrapped so that it gets its own try block, and one exception does not hide the
  // calls after it.
  const std::vector<std::function<void()>> unimplemented = {
      [&] { handler.Disconnect(handle); },        [&] { handler.Read(handle, b, 0, 1); },
      [&] { handler.Write(handle, b, 0, 1); },    [&] { handler.WaitForData(handle, 0); },
      [&] { handler.GetTimeout(handle); },        [&] { handler.SetTimeout(handle, 1); },
      [&] { handler.SetIsSecure(handle, true); }, [&] { handler.Renegotiate(handle); },
      [&] { handler.ShutdownSend(handle); },
  };
  for (const auto& call : unimplemented) {
    try {
      call();
      ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
      // Searching backwards from position 0 can match just at the start, so this tests the prefix
      // and leaves the rest of the message open.
      EXPECT_EQ(e.Message().rfind("Not overriden in an inherited class", 0), 0u) << e.Message();
    }
  }
  // These three have working defaults, unlike the operations above, so a handler need not override
  // them.
  handler.AfterConnect(handle);
  EXPECT_FALSE(handler.GetIsSecure(handle));
  EXPECT_EQ(handler.GetHandlerType(), "");

  // The addresses of two integers serve as connection pointers. They may be stored and compared
  // but never dereferenced, as no connection exists behind them.
  int a = 0, c = 0;
  auto* first = reinterpret_cast<TCRConnection*>(&a);
  auto* second = reinterpret_cast<TCRConnection*>(&c);
  TCRIOHandlerUtils::RegisterClient(&handler, first);
  TCRIOHandlerUtils::RegisterClient(&handler, second);
  // Registering a client twice keeps one entry in its first position, so a single unregister
  // removes it.
  TCRIOHandlerUtils::RegisterClient(&handler, first);
  EXPECT_EQ(handler.Clients(), (std::vector<TCRConnection*>{first, second}));
  TCRIOHandlerUtils::UnregisterClient(&handler, first);
  EXPECT_EQ(handler.Clients(), (std::vector<TCRConnection*>{second}));
  TCRIOHandlerUtils::UnregisterClient(nullptr, second);  // no handler: nothing
}

// ---------------------------------------------------------------------------
// Web handler

// A web handler over one end of a socket pair; ready until a raw read
// finds the end of the stream.
class TSocketWebHandler : public TCRWebHandler {
public:
  // The freed flag lives outside the object, so a test can still read it after the handler is
  // gone.
  explicit TSocketWebHandler(int fd, bool* freed = nullptr) : FFd(fd), FFreed(freed) {}

protected:
  // Protected, so outside code cannot delete a handler or put one on the stack; it has to go
  // through Release.
  ~TSocketWebHandler() override {
    if (FFreed) *FFreed = true;
  }
  int32_t WriteRaw(const TBytes& buffer, int32_t offset, int32_t count) override {
    std::string error;
    int32_t code = 0;
    return SendSome(FFd, buffer, offset, count, error, code);
  }
  bool IsReady() override { return FReady; }
  // Nothing sets FReady back to true, so the handler stays not ready once this has been called.
  void ReadEmpty() override { FReady = false; }
  int32_t ReadRaw(TBytes& buffer, int32_t offset, int32_t count) override {
    std::string error;
    int32_t code = 0;
    return RecvSome(FFd, buffer, offset, count, error, code);
  }
  bool IsDataAvailable(int32_t timeout) override {
    // The base is asked first, and the poll, which may wait, runs just when the base answers no.
    return TCRWebHandler::IsDataAvailable(timeout) || PollIn(FFd, timeout);
  }

private:
  int FFd;
  bool* FFreed;
  bool FReady = true;
};

// Releases a web handler at the end of a scope.
struct HandlerRef {
  // Takes over the reference a new handler starts with and gives it back once. Copying this struct
  // would release it twice.
  TCRWebHandler* H;
  ~HandlerRef() { H->Release(); }
  TCRWebHandler* operator->() const { return H; }
};

TEST(WebHandler, LineReadsOverASocket) {
  SocketPair pair;
  HandlerRef web{new TSocketWebHandler(pair.Fd[0])};
  // Lines of every length around the compaction point, one non-ASCII.
  std::vector<std::string> lines = {"GET / HTTP/1.1", "", "Host: localhost", "Grüße"};
  for (size_t n : {size_t{32766}, size_t{32767}, size_t{32768}, size_t{70000}}) lines.push_back(std::string(n, 'x'));
  lines.push_back("last");
  std::string stream;
  for (const auto& l : lines) stream += l + "\r\n";
  // The tail has no line end, so ReadLine does not return it: both calls after the last full line
  // answer an empty string. The blank line in the list gives the same result while the stream goes
  // on.
  stream += "tail without end";
  // The stream is over 168,000 bytes, more than the socket may hold, so it is sent while the test
  // reads.
  std::thread peer([&] {
    SendAllFd(pair.Fd[1], reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    ::shutdown(pair.Fd[1], SHUT_WR);
  });
  for (const auto& l : lines) ASSERT_EQ(web->ReadLine(), l);
  // The end of the stream: the handler is no longer ready.
  EXPECT_EQ(web->ReadLine(), "");
  EXPECT_EQ(web->ReadLine(), "");
  peer.join();

  // Nine bytes: G, r and e take one each, the two non-ASCII letters two each in UTF-8, and the
  // line end two.
  std::future<TBytes> received = std::async(std::launch::async, [&] { return RecvAllFd(pair.Fd[1], 9); });
  web->WriteLine("Grüße");
  const TBytes got = received.get();
  // The literal is split before the e because e is a hex digit and would otherwise become part of
  // the \x9F escape.
  EXPECT_EQ(std::string(got.begin(), got.end()), "Gr\xC3\xBC\xC3\x9F" "e\r\n");
}

TEST(WebHandler, LineSizeLimitAndCancellation) {
  SocketPair pair;
  HandlerRef web{new TSocketWebHandler(pair.Fd[0])};
  std::thread peer([&] {
    const std::string chunk(65536, 'a');
    // Stops when the reader closes its end.
    for (int i = 0; i < 60; ++i)
      if (!SendAllFd(pair.Fd[1], reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size())) break;
  });
  try {
    web->ReadLine();
    ADD_FAILURE() << "a line longer than the limit";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Read string is too large to process");
  }
  // The rejected line stays in the buffer; the error does not discard what was read.
  EXPECT_GT(web->BufferedCount(), TCRWebHandler::MaxLineBuffer);
  ::shutdown(pair.Fd[0], SHUT_RDWR);
  // The peer may be blocked in a send to a full socket. The shutdown above makes that send fail,
  // so its loop ends and the join returns.
  peer.join();

  SocketPair other;
  HandlerRef second{new TSocketWebHandler(other.Fd[0])};
  SendAllFd(other.Fd[1], reinterpret_cast<const uint8_t*>("no end yet"), 10);
  TScCancellationToken token;
  // Cancelled before the read starts. The ten bytes hold no line end, so without the token check
  // ReadLine would wait for more input.
  token.Cancel();
  EXPECT_THROW(second->ReadLine(&token), OperationCanceledException);
}

// A web handler whose raw reads hand out scripted pieces and whose raw
// writes are recorded.
class TScriptedWebHandler : public TCRWebHandler {
public:
  // A raw read returns data from one piece at most, so the piece borders decide where the reader
  // sees its input split.
  std::vector<std::string> Pieces;
  std::vector<int32_t> Writes;
  TBytes Written;

protected:
  int32_t WriteRaw(const TBytes& buffer, int32_t offset, int32_t count) override {
    Writes.push_back(count);
    Written.insert(Written.end(), buffer.begin() + offset, buffer.begin() + offset + count);
    return count;
  }
  bool IsReady() override { return true; }
  void ReadEmpty() override {}
  int32_t ReadRaw(TBytes& buffer, int32_t offset, int32_t count) override {
    if (Pieces.empty()) return 0;
    std::string& p = Pieces.front();
    const int32_t n = std::min(count, static_cast<int32_t>(p.size()));
    std::memcpy(buffer.data() + offset, p.data(), static_cast<size_t>(n));
    // What did not fit stays at the front for the next raw read.
    p.erase(0, static_cast<size_t>(n));
    if (p.empty()) Pieces.erase(Pieces.begin());
    return n;
  }
};

TEST(WebHandler, LineEndSplitAcrossReadsAndNoWaitReads) {
  auto* raw = new TScriptedWebHandler;
  HandlerRef web{raw};
  // The first line end is split between two pieces and "two" is spread over two as well, so the
  // reader must keep its state from one raw read to the next.
  raw->Pieces = {"one\r", "\ntw", "o\r\nthree\r\n", "rest"};
  EXPECT_EQ(web->ReadLine(), "one");
  EXPECT_EQ(web->ReadLine(), "two");
  // "three\r\n" is buffered: a no-wait read answers from the buffer first.
  TBytes b(20);
  EXPECT_EQ(web->ReadNoWait(b, 0, 3), 3);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 3), "thr");
  // Asks for 10 and gets 8, since a no-wait read returns what it has once the input runs dry.
  EXPECT_EQ(web->ReadNoWait(b, 0, 10), 8);  // "ee\r\n" and then the raw "rest"
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "ee\r\nrest");
  EXPECT_EQ(web->Read(b, 0, 5), 0);
}

TEST(WebHandler, GatheredWrites) {
  // Gathering fills blocks of 16384 bytes. With 10000 and then 20000, the second write adds 6384
  // to complete a block, and the 13616 left over wait for EndGather. With 1000 and 31000, 15384
  // bytes complete the block and 15616 remain, too many to gather, so they go out directly.
  struct Case {
    std::vector<int32_t> Writes;     // sizes written while gathering
    std::vector<int32_t> RawWrites;  // raw writes, EndGather's included
  };
  const Case cases[] = {
      {{100, 100, 100}, {300}},
      {{20000}, {20000}},                // large into an empty buffer: direct
      {{10000, 20000}, {16384, 13616}},  // the remainder is gathered
      {{1000, 31000}, {16384, 15616}},   // a remainder above 14335: direct
      {{16384}, {16384}},
      {{16383, 1}, {16384}},
  };
  for (const Case& c : cases) {
    auto* raw = new TScriptedWebHandler;
    HandlerRef web{raw};
    TBytes expected;
    web->BeginGather();
    // Each piece gets its own seed, so swapped or repeated pieces would change the bytes and fail
    // the comparison.
    uint32_t seed = 1;
    for (int32_t n : c.Writes) {
      const TBytes piece = Pattern(static_cast<size_t>(n), seed++);
      web->Write(piece, 0, n);
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    // Sends what is still gathered, so the checks have to come after it.
    web->EndGather();
    EXPECT_EQ(raw->Writes, c.RawWrites);
    EXPECT_EQ(raw->Written, expected);
  }
}

TEST(WebHandler, ReferenceCount) {
  SocketPair pair;
  bool freed = false;
  auto* web = new TSocketWebHandler(pair.Fd[0], &freed);
  // The creator holds the first reference, so a balanced AddRef and Release leave the handler
  // alive and one more Release destroys it.
  EXPECT_EQ(web->RefCount(), 1);
  web->AddRef();
  web->Release();
  EXPECT_FALSE(freed);
  EXPECT_EQ(web->RefCount(), 1);
  web->Release();
  // The pointer is no longer valid here, so the test looks at the flag and not at the object.
  EXPECT_TRUE(freed);
}

}  // namespace
