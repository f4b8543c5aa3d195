// Connection transport options and the byte-stream transport.
//
// The option objects (HTTP tunnel, proxy, SSL, SSH) are the settings every
// provider connection owns (options 50-79); the Access engine works on a
// local file, so they only hold settings.
//
// The transport layer below them moves bytes over a connected stream:
// TCRVio is the abstract transport with a 32 KiB read-ahead buffer, a
// write loop that retries short writes, and asynchronous receives served by
// a TAsyncReceiveThread; TCRVioHandler is a transport whose raw work is
// done by a pluggable TCRIOHandler that knows its client connections;
// TCRWebHandler is a reference-counted buffered transport with gathered
// writes and CR LF line reads. This system opens no socket itself: a
// concrete transport or IO handler supplies the raw reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CLREncoding.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Threads.h"

class TCRConnection;
class TScCancellationToken;

enum TCRSocksVersion : uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };
enum TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

class TProxyOptions {
public:
  TProxyOptions() = default;
  void Assign(const TProxyOptions& source);
  // Pool-parameter equality; ResolveDNS is not compared.
  bool Equals(const TProxyOptions* other) const;

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;
  uint8_t SpareSetting = 0;  // unpublished, copied and compared
};

class THttpOptions {
public:
  THttpOptions() = default;
  // Copies every field; the attached proxy options are not replaced: when
  // both sides have some, the source's are assigned into the destination's.
  void Assign(const THttpOptions& source);
  // Url, Username, Password and TrustServerCertificate; not Enabled nor
  // the proxy options.
  bool Equals(const THttpOptions* other) const;

  // Raises ArgumentException "ProxyOptions" when none are attached.
  TProxyOptions& GetProxyOptions() const;
  void SetProxyOptions(TProxyOptions* value) { FProxyOptions = value; }  // not owned
  bool HasProxyOptions() const { return FProxyOptions != nullptr; }

  // Older persisted settings "HttpOptions.ProxyOptions.<Name>" go into the
  // attached proxy options; ignored when none are attached.
  void ReadLegacyProxyProperty(const std::string& name, const std::string& value);

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;

private:
  TProxyOptions* FProxyOptions = nullptr;
};

class TSSLOptions {
public:
  TSSLOptions() = default;
  void Assign(const TSSLOptions& source);
  bool Equals(const TSSLOptions* other) const;  // every field

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  // unpublished, copied and compared
  bool SpareFlag = false;
  std::string SpareTextA;
  std::string SpareTextB;
  std::string SpareTextC;
};

class TSSHOptions {
public:
  TSSHOptions() = default;
  void Assign(const TSSHOptions& source);

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;
};

// A transport error with a 32-bit error code.
class SocketException : public Exception {
public:
  explicit SocketException(std::string message, int32_t errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  // The message is Format(format, args...).
  template <typename... Args>
  SocketException(int32_t errorCode, std::string_view format, const Args&... args)
      : Exception(Format(format, args...)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

// ---------------------------------------------------------------------------
// Byte-stream transport

// A notification without arguments (close, receive, completion of an
// asynchronous receive).
using TVioNotify = std::function<void()>;

class TCRVio;

// Raises ArgumentException unless offset and count lie inside buffer.
void CheckBufferRange(const TBytes& buffer, int32_t offset, int32_t count);

// The thread behind asynchronous receives. Arming stores the transport's
// buffer and completion and sets the event; disarming resets the event
// and clears the completion under the lock.
class TAsyncThread : public TThread {
public:
  TAsyncThread(TCRVio* vio, size_t stackSize);
  // Terminates, sets the event and waits for the thread.
  ~TAsyncThread() override;

  void Arm(TBytes* buffer, int32_t offset, int32_t count, TVioNotify completion);
  void Disarm();
  // Terminate and wake the thread (without waiting for it).
  void Stop();
  // Stop, then wait for the thread unless this is that thread.
  void StopAndWait();
  bool IsCurrentThread() const { return FThreadId.load() == std::this_thread::get_id(); }

  TBytes* Buffer() const { return FBuffer; }
  int32_t Offset() const { return FOffset; }
  int32_t Count() const { return FCount; }

protected:
  TCriticalSection FLock;
  TEvent FEvent{true, false};
  TCRVio* FVio;
  TVioNotify FCompletion;
  TBytes* FBuffer = nullptr;
  int32_t FOffset = 0;
  int32_t FCount = 0;
  std::atomic<std::thread::id> FThreadId{};
};

// Waits until it is armed and the transport has data, then calls the
// completion; at the end it closes the transport and sets the transport's
// signal event. Runs with a 4 MiB stack.
class TAsyncReceiveThread final : public TAsyncThread {
public:
  explicit TAsyncReceiveThread(TCRVio* vio) : TAsyncThread(vio, 4u << 20) {}
  // Waits here: a thread that has not entered Execute yet must find this
  // class's Execute.
  ~TAsyncReceiveThread() override { StopAndWait(); }

protected:
  void Execute() override;
};

// The abstract transport. Reads go through a 32768-byte read-ahead buffer
// when fewer than 2048 bytes are still wanted, straight into the caller's
// buffer otherwise. Buffers are TBytes with an offset and a count that
// must lie inside them (ArgumentException otherwise).
//
// A descendant calls Close() in its own destructor: the receive thread
// calls the descendant's WaitForData, and Close's steps are its overrides.
class TCRVio : public TObject {
public:
  static constexpr int32_t ReadAheadSize = 32768;
  static constexpr int32_t DirectReadThreshold = 2048;

  TCRVio();
  ~TCRVio() override;

  virtual int32_t GetTimeout() { return GetReceiveTimeout(); }
  virtual void SetTimeout(int32_t value);
  virtual int32_t GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int32_t) {}
  virtual int32_t GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int32_t) {}
  virtual int32_t GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int32_t) {}
  virtual bool GetConnected() { return !FClosed.load(); }
  virtual void PrepareClose() {}
  virtual void FinishClose() {}
  virtual bool IsDataAvailable() { return WaitForData(0); }
  // Clears the closed flag and the read-ahead buffer; answers False.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  // Once: sets the closed flag, runs PrepareClose and FinishClose, stops
  // the receive thread and calls the close notification (its errors are
  // swallowed). A second Close only stops the receive thread.
  virtual void Close();
  // One raw read or write; the bytes moved, 0 when none.
  virtual int32_t ReadDirect(TBytes& buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteDirect(TBytes& buffer, int32_t offset, int32_t count) = 0;
  // Reads until count bytes arrived or a raw read gives nothing.
  virtual int32_t Read(TBytes& buffer, int32_t offset, int32_t count);
  // Writes until count bytes are written; gives up after three raw writes
  // in a row that wrote nothing (10 ms apart), or at once after one that
  // recorded an error code.
  virtual int32_t Write(TBytes& buffer, int32_t offset, int32_t count);
  // Whether data can be read within timeout ms (-1: without limit). The
  // base fails an assertion: a transport overrides it.
  virtual bool WaitForData(int32_t timeout);
  // Starts an asynchronous receive into buffer: the receive thread calls
  // completion when data (or the end of the stream) is there; completion
  // then calls EndReceive. Raises "Input/Output error" when one is pending.
  virtual void BeginReceive(TBytes& buffer, int32_t offset, int32_t count, TVioNotify completion);
  // The bytes of the pending receive; 0 at the end of the stream (the
  // receive thread then stops and closes the transport). Raises
  // "Input/Output error" when none is pending, SocketException when the
  // read failed with a recorded error on an open transport.
  virtual int32_t EndReceive();

  // Asynchronous-receive mode: while on, the receive thread calls the
  // receive notification whenever data is there.
  bool GetAsyncReceive() const { return FAsyncReceive.load(); }
  void SetAsyncReceive(bool value);
  void SetOnReceive(TVioNotify value) { FOnReceive = std::move(value); }
  void SetOnClose(TVioNotify value);
  // Waits without limit until the receive thread has ended.
  void WaitForSignal() { FSignalEvent.WaitFor(INFINITE); }

  std::string LastError() const;
  int32_t LastErrorCode() const;

protected:
  friend class TAsyncReceiveThread;

  void SetLastError(std::string text, int32_t code);
  void ClearLastError() { SetLastError(std::string(), 0); }
  // Arms the receive thread (creating it when there is none or the one
  // there has stopped).
  void ArmReceiveThread(TBytes* buffer, int32_t offset, int32_t count, TVioNotify completion);
  // Stops the receive thread: waits for it and frees it, or only asks it
  // to stop when called on that thread.
  void StopReceiveThread();
  TAsyncReceiveThread* ReceiveThread();
  bool Closed() const { return FClosed.load(); }

  std::atomic<bool> FClosed{false};
  TVioNotify FOnClose;
  std::unique_ptr<TAsyncReceiveThread> FReceiveThread;
  // Threads asked to stop from their own thread, freed by the next stop.
  std::vector<std::unique_ptr<TAsyncReceiveThread>> FStoppedThreads;
  std::atomic<bool> FAsyncReceive{false};
  std::atomic<bool> FReceivePending{false};
  std::shared_ptr<TVioNotify> FAsyncCompletion;
  TVioNotify FOnReceive;
  TEvent FSignalEvent{true, false};
  mutable TCriticalSection FLock;
  std::string FLastError;
  int32_t FLastErrorCode = 0;
  TBytes FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

// What an IO handler returns on connect: the state of one connected
// stream, owned by the transport.
class TCRIOHandle {
public:
  virtual ~TCRIOHandle() = default;
};

// A pluggable IO handler: connects streams and does their raw work. It
// keeps the list of its client connections. Every operation but Connect
// has a base: Disconnect, Read, Write, WaitForData, GetTimeout, SetTimeout,
// SetIsSecure, Renegotiate and ShutdownSend fail an assertion "Not
// overriden in an inherited class"; AfterConnect does nothing,
// GetIsSecure answers False, GetHandlerType an empty text.
class TCRIOHandler : public TObject {
public:
  TCRIOHandler() = default;

  virtual std::unique_ptr<TCRIOHandle> Connect(const std::string& hostname, int32_t port,
                                               THttpOptions* httpOptions,
                                               TProxyOptions* proxyOptions,
                                               TSSLOptions* sslOptions, TSSHOptions* sshOptions,
                                               TIPVersion ipVersion) = 0;
  virtual void AfterConnect(TCRIOHandle& /*handle*/) {}
  virtual void Disconnect(TCRIOHandle& handle);
  virtual int32_t Read(TCRIOHandle& handle, TBytes& buffer, int32_t offset, int32_t count);
  virtual int32_t Write(TCRIOHandle& handle, TBytes& buffer, int32_t offset, int32_t count);
  virtual bool WaitForData(TCRIOHandle& handle, int32_t timeout);
  virtual int32_t GetTimeout(TCRIOHandle& handle);
  virtual void SetTimeout(TCRIOHandle& handle, int32_t value);
  virtual void SetIsSecure(TCRIOHandle& handle, bool value);
  virtual bool GetIsSecure(TCRIOHandle& /*handle*/) { return false; }
  virtual void Renegotiate(TCRIOHandle& handle);
  virtual void ShutdownSend(TCRIOHandle& handle);
  virtual std::string GetHandlerType() { return std::string(); }

  // The client connections (TCRIOHandlerUtils keeps the list).
  void RegisterClient(TCRConnection* connection);
  void UnregisterClient(TCRConnection* connection);
  std::vector<TCRConnection*> Clients() const;

private:
  mutable std::mutex FClientsLock;
  std::vector<TCRConnection*> FClients;
};

struct TCRIOHandlerUtils {
  static void RegisterClient(TCRIOHandler* handler, TCRConnection* connection) {
    if (handler) handler->RegisterClient(connection);
  }
  static void UnregisterClient(TCRIOHandler* handler, TCRConnection* connection) {
    if (handler) handler->UnregisterClient(connection);
  }
};

// A transport over an IO handler (which must be given). Without a handle
// (before Connect) reads, writes and waits answer 0 or False and the
// timeout is stored, to be applied on connect.
class TCRVioHandler : public TCRVio {
public:
  TCRVioHandler(TCRIOHandler* ioHandler, std::string hostname, int32_t port,
                const THttpOptions* httpOptions = nullptr,
                const TProxyOptions* proxyOptions = nullptr,
                const TSSLOptions* sslOptions = nullptr, const TSSHOptions* sshOptions = nullptr,
                TIPVersion ipVersion = ivIPv4);
  ~TCRVioHandler() override;

  void Connect() override;
  int32_t GetTimeout() override;
  void SetTimeout(int32_t value) override;
  int32_t GetReceiveTimeout() override { return GetTimeout(); }
  void SetReceiveTimeout(int32_t value) override { SetTimeout(value); }
  int32_t ReadDirect(TBytes& buffer, int32_t offset, int32_t count) override;
  int32_t WriteDirect(TBytes& buffer, int32_t offset, int32_t count) override;
  int32_t Read(TBytes& buffer, int32_t offset, int32_t count) override;
  int32_t Write(TBytes& buffer, int32_t offset, int32_t count) override;
  bool WaitForData(int32_t timeout) override;
  // Raise "Input/Output error": this transport has no receive thread.
  void BeginReceive(TBytes& buffer, int32_t offset, int32_t count, TVioNotify completion) override;
  int32_t EndReceive() override;

  void SetIsSecure(bool value);
  bool GetIsSecure();
  void Renegotiate();
  void ShutdownSend();

  TCRIOHandler* IOHandler() const { return FIOHandler; }
  TCRIOHandle* Handle() const { return FHandle.get(); }
  const std::string& Hostname() const { return FHostname; }
  int32_t Port() const { return FPort; }
  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }
  TSSLOptions& SSLOptions() { return *FSSLOptions; }
  TSSHOptions& SSHOptions() { return *FSSHOptions; }

protected:
  // Closing disconnects the handle (it stays until the next Connect or
  // destruction).
  void FinishClose() override;

private:
  TCRIOHandler* FIOHandler;  // not owned
  std::unique_ptr<TCRIOHandle> FHandle;
  std::string FHostname;
  int32_t FPort;
  int32_t FTimeout = 0;
  TIPVersion FIPVersion;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;
  std::unique_ptr<TSSHOptions> FSSHOptions;
};

// A buffered, reference-counted web transport base. Writes are gathered
// in a 16384-byte buffer while gathering is on; reads keep a buffer from
// which CR LF terminated lines are cut. A descendant supplies the raw
// operations.
class TCRWebHandler : public TObject {
public:
  static constexpr int32_t WriteBufferSize = 16384;
  static constexpr int32_t ReadCompactAt = 32768;
  static constexpr int32_t MaxLineBuffer = 3276799;

  TCRWebHandler();

  void AddRef() { FRefCount.fetch_add(1); }
  // Frees the object when the count was 1; a count at 0 or below fails an
  // assertion naming the class and the count.
  void Release();
  int32_t RefCount() const { return FRefCount.load(); }

  // Gathering: writes collect in the buffer until EndGather sends it.
  void BeginGather() { FGathering = true; }
  void EndGather();
  void Write(const TBytes& buffer, int32_t offset, int32_t count);
  // The text and CR LF, encoded (nullptr: Encoding::Default()).
  void WriteLine(const std::string& text, const Encoding* encoding = nullptr);

  // Reads until count bytes arrived or a raw read gives nothing.
  int32_t Read(TBytes& buffer, int32_t offset, int32_t count);
  // What is buffered, then one raw read for the rest.
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count);
  // The next line without its CR LF, decoded (nullptr: Encoding::Default());
  // empty when the handler is not ready. Raises "Read string is too large
  // to process" when the buffer grows past MaxLineBuffer without a line
  // end, OperationCanceledException when the token was cancelled.
  std::string ReadLine(TScCancellationToken* cancellationToken = nullptr,
                       const Encoding* encoding = nullptr);

  int32_t BufferedCount() const { return FReadLen - FReadPos; }
  int32_t ReadTimeout = -1;  // handed to IsDataAvailable before a refill

protected:
  ~TCRWebHandler() override;

  // The raw operations.
  virtual int32_t WriteRaw(const TBytes& buffer, int32_t offset, int32_t count) = 0;
  virtual bool IsReady() = 0;
  // Called when a raw read during a line read gave nothing.
  virtual void ReadEmpty() = 0;
  virtual int32_t ReadRaw(TBytes& buffer, int32_t offset, int32_t count) = 0;
  // Called with a timeout before the read buffer is refilled; the base
  // answers whether unread bytes are buffered.
  virtual bool IsDataAvailable(int32_t /*timeout*/) { return FReadLen > FReadPos; }

private:
  void SendAll(const TBytes& buffer, int32_t offset, int32_t count);
  void FlushWriteBuffer();
  // Reads more into the read buffer; the bytes read.
  int32_t Fill();

  std::atomic<int32_t> FRefCount{1};
  bool FGathering = false;
  TBytes FWriteBuffer;
  int32_t FWriteLen = 0;
  TBytes FReadBuffer;
  int32_t FReadPos = 0;
  int32_t FReadLen = 0;
};
