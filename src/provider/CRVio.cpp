/*
 * Copies and compares the option sets that describe a connection, and moves bytes over it. TCRVio
 * layers a read-ahead buffer, a retrying write loop and a receive thread over ReadDirect and
 * WriteDirect, which TCRVioHandler forwards to a TCRIOHandler with its connection handle. An
 * asynchronous receive goes from BeginReceive to a completion on the receive thread and then to
 * EndReceive, which does the actual read; TCRVio's FLock guards the thread pointer, the closing
 * step and the last error. The first call of TCRVio::Close takes the transport down. TCRWebHandler
 * is a separate reference-counted stream with its own gathering write buffer and read buffer.
 */
#include "provider/CRVio.h"

#include <algorithm>
#include <cstring>

#include "foundation/CLRExceptions.h"
#include "platform/Exceptions.h"
#include "platform/Numbers.h"

void TProxyOptions::Assign(const TProxyOptions& source) {
  if (&source == this) return;
  Hostname = source.Hostname;
  Port = source.Port;
  Username = source.Username;
  Password = source.Password;
  SocksVersion = source.SocksVersion;
  ResolveDNS = source.ResolveDNS;
  SpareSetting = source.SpareSetting;
}

bool TProxyOptions::Equals(const TProxyOptions* other) const {
  return other && Hostname == other->Hostname && Port == other->Port &&
         Username == other->Username && Password == other->Password &&
         SocksVersion == other->SocksVersion && SpareSetting == other->SpareSetting;
}

void THttpOptions::Assign(const THttpOptions& source) {
  if (&source == this) return;
  Enabled = source.Enabled;
  Url = source.Url;
  Username = source.Username;
  Password = source.Password;
  TrustServerCertificate = source.TrustServerCertificate;
  // Proxy settings are copied in place when both sides have them; otherwise this object's proxy
  // settings, or their absence, stay as they were.
  if (FProxyOptions && source.FProxyOptions) FProxyOptions->Assign(*source.FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* other) const {
  return other && Url == other->Url && Username == other->Username &&
         Password == other->Password && TrustServerCertificate == other->TrustServerCertificate;
}

// Hands out a reference, so an object without proxy options has to be reported by exception here.
TProxyOptions& THttpOptions::GetProxyOptions() const {
  if (!FProxyOptions) throw ArgumentException("ProxyOptions");
  return *FProxyOptions;
}

// Names other than the four below are ignored, and so is the whole call when there are no proxy
// options. A port that StrToInt refuses leaves by exception before the assignment, so the old port
// stays.
void THttpOptions::ReadLegacyProxyProperty(const std::string& name, const std::string& value) {
  if (!FProxyOptions) return;
  if (name == "HttpOptions.ProxyOptions.Hostname") FProxyOptions->Hostname = value;
  else if (name == "HttpOptions.ProxyOptions.Port") {
    // A value that is not a whole 32-bit number is refused, never cut.
    FProxyOptions->Port = StrToInt(value);
  } else if (name == "HttpOptions.ProxyOptions.Username") FProxyOptions->Username = value;
  else if (name == "HttpOptions.ProxyOptions.Password") FProxyOptions->Password = value;
}

void TSSLOptions::Assign(const TSSLOptions& source) {
  if (&source != this) *this = source;
}

bool TSSLOptions::Equals(const TSSLOptions* other) const {
  return other && Enabled == other->Enabled && CA == other->CA && Cert == other->Cert &&
         Key == other->Key && Cipher == other->Cipher &&
         IgnoreServerCertificateValidity == other->IgnoreServerCertificateValidity &&
         IgnoreServerCertificateConstraints == other->IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == other->IgnoreServerCertificateInsecurity &&
         TrustServerCertificate == other->TrustServerCertificate && SpareFlag == other->SpareFlag &&
         SpareTextA == other->SpareTextA && SpareTextB == other->SpareTextB &&
         SpareTextC == other->SpareTextC;
}

void TSSHOptions::Assign(const TSSHOptions& source) {
  if (&source != this) *this = source;
}

// ---------------------------------------------------------------------------
// Byte-stream transport

namespace {

const char* const IOErrorText = "Input/Output error";
const char* const NotOverriddenText = "Not overriden in an inherited class";

// [[noreturn]] lets the value-returning stubs of TCRIOHandler end without a return statement.
[[noreturn]] void RaiseNotOverridden() { AssertionFailed(NotOverriddenText, "CRVio", __LINE__); }

}  // namespace

// --- TAsyncThread

TAsyncThread::TAsyncThread(TCRVio* vio, size_t stackSize) : TThread(stackSize), FVio(vio) {}

TAsyncThread::~TAsyncThread() { StopAndWait(); }

// Execute uses this object's members: a destructor waits while they exist.
// A thread never frees itself (TCRVio keeps a thread stopped from itself
// until another thread stops it).
void TAsyncThread::StopAndWait() {
  Stop();
  // A thread waiting for itself would hang, so one that stops itself gets the flag and the event
  // but no wait.
  if (!IsCurrentThread()) WaitFor();
}

// Sets the event while still holding FLock, because Execute resets it under the same lock. A new
// arming thus falls wholly before that reset, and its completion is the one picked up, or wholly
// after it, and the event stays set for the next round.
void TAsyncThread::Arm(TBytes* buffer, int32_t offset, int32_t count, TVioNotify completion) {
  TCriticalSectionGuard guard(FLock);
  FBuffer = buffer;
  FOffset = offset;
  FCount = count;
  FCompletion = std::move(completion);
  FEvent.SetEvent();
}

// Clearing the completion under FLock covers a thread that has already passed its event wait: it
// finds no completion and calls nothing. From another thread this blocks until a running
// completion has returned.
void TAsyncThread::Disarm() {
  FEvent.ResetEvent();
  TCriticalSectionGuard guard(FLock);
  FCompletion = nullptr;
}

void TAsyncThread::Stop() {
  // The flag goes up before the event, so that a thread woken by the event sees it and leaves the
  // loop.
  Terminate();
  FEvent.SetEvent();
}

void TAsyncReceiveThread::Execute() {
  FThreadId.store(std::this_thread::get_id());
  FVio->FSignalEvent.ResetEvent();
  // Nothing may escape a thread entry: an error of the transport or of a
  // completion ends the loop, and the transport is closed as at any end.
  try {
    while (!Terminated() && !FVio->Closed()) {
      FEvent.WaitFor(INFINITE);
      if (Terminated() || FVio->Closed()) break;
      // Waits before taking FLock, so Arm and Disarm are not held up while no data arrives. The
      // result is ignored: the completion runs either way, and EndReceive finds out by reading.
      FVio->WaitForData(-1);
      if (Terminated()) break;
      TCriticalSectionGuard guard(FLock);
      // One call per arming: EndReceive (or the asynchronous mode) arms
      // the thread again when more is wanted.
      FEvent.ResetEvent();
      // Works on a copy, because the completion may arm or disarm this same thread and so replace
      // FCompletion while it is running. It runs with FLock held, so the lock has to be
      // re-entrant.
      TVioNotify completion = FCompletion;
      if (completion) completion();
    }
  } catch (...) {
  }
  try {
    // On this thread, Close cannot free the thread object; StopReceiveThread parks it in
    // FStoppedThreads instead.
    FVio->Close();
  } catch (...) {
  }
  FVio->FSignalEvent.SetEvent();
  TCriticalSectionGuard guard(FLock);
  FCompletion = nullptr;
}

// --- TCRVio

TCRVio::TCRVio() = default;

TCRVio::~TCRVio() {
  // A descendant has closed already (its overrides are gone by now); this
  // stops and frees the receive thread in any case.
  try {
    Close();
  } catch (...) {
  }
  // Close can leave by exception in PrepareClose or FinishClose, before it reaches the thread, so
  // the thread is stopped here once more.
  StopReceiveThread();
}

void TCRVio::SetTimeout(int32_t value) {
  SetReceiveTimeout(value);
  SetConnectionTimeout(value);
}

// Resets state without connecting, hence the false result. Marks the transport open and drops
// read-ahead bytes of an earlier connection, which would otherwise be delivered as data of the new
// one. TCRVioHandler::Connect calls it first and ignores the result.
bool TCRVio::TryConnect() {
  FClosed.store(false);
  FBufferLen = 0;
  FBufferPos = 0;
  FBuffer.assign(static_cast<size_t>(ReadAheadSize), 0);
  return false;
}

void TCRVio::SetOnClose(TVioNotify value) {
  TCriticalSectionGuard guard(FLock);
  FOnClose = std::move(value);
}

void TCRVio::Close() {
  bool first = false;
  {
    // Test and set happen under one lock, so of several threads closing at once exactly one does
    // the teardown.
    TCriticalSectionGuard guard(FLock);
    if (!FClosed.load()) {
      FClosed.store(true);
      first = true;
    }
  }
  if (!first) {
    // A later call still has work to do: if the receive thread closed the transport itself, its
    // object is parked and waits for another thread to free it.
    StopReceiveThread();
    return;
  }
  PrepareClose();
  // Comes before the thread is stopped, because Stop wakes a thread waiting for its event but not
  // one sitting in WaitForData.
  FinishClose();
  StopReceiveThread();
  TVioNotify notify;
  {
    TCriticalSectionGuard guard(FLock);
    // Moved out under the lock and called outside it, so the handler runs at most once per
    // SetOnClose and may call back into the transport.
    notify = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (notify) {
    try {
      notify();
    } catch (...) {
    }
  }
}

void TCRVio::SetLastError(std::string text, int32_t code) {
  TCriticalSectionGuard guard(FLock);
  FLastError = std::move(text);
  FLastErrorCode = code;
}

std::string TCRVio::LastError() const {
  TCriticalSectionGuard guard(FLock);
  return FLastError;
}

int32_t TCRVio::LastErrorCode() const {
  TCriticalSectionGuard guard(FLock);
  return FLastErrorCode;
}

void CheckBufferRange(const TBytes& buffer, int32_t offset, int32_t count) {
  // The sum is taken in 64 bits: offset 2147483647 with count 1 gives 2147483648 and is refused,
  // where a 32-bit sum would overflow. Negative values are tested first, since the cast would turn
  // them into huge ones. A count of 0 at the very end of the buffer is accepted.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > buffer.size())
    throw ArgumentException(Format("Offset %d and count %d lie outside a buffer of %d bytes", offset,
                                   count, static_cast<int64_t>(buffer.size())));
}

// Keeps reading until count bytes are there or the raw reads give nothing more, so a short result
// means the end of the data or an error. With 10 bytes buffered and 100 asked for, 10 are copied
// first; the other 90 go through FBuffer if that is below DirectReadThreshold, otherwise straight
// into the destination.
int32_t TCRVio::Read(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  int32_t done = 0;
  // What the read-ahead buffer holds.
  const int32_t buffered = std::min(FBufferLen - FBufferPos, count);
  if (buffered > 0) {
    std::memcpy(buffer.data() + offset, FBuffer.data() + FBufferPos, static_cast<size_t>(buffered));
    FBufferPos += buffered;
    done = buffered;
  }
  if (FBufferPos >= FBufferLen) FBufferPos = FBufferLen = 0;
  // A small rest: one raw read of up to 32 KiB into the read-ahead buffer.
  const int32_t rest = count - done;
  if (rest > 0 && rest < DirectReadThreshold) {
    // Holds because a rest above 0 means that the buffer had fewer bytes than asked for; it was
    // drained and both positions went back to 0.
    ACCESS_ASSERT(FBufferPos == 0);
    if (FBuffer.size() < static_cast<size_t>(ReadAheadSize)) FBuffer.resize(static_cast<size_t>(ReadAheadSize));
    const int32_t got = ReadDirect(FBuffer, 0, ReadAheadSize);
    // An error ends the read with what has been copied so far. An empty result without an error
    // code goes on to the loop below, which tries once more.
    if (got <= 0 && LastErrorCode() != 0) return done;
    FBufferLen = std::max(0, std::min(got, ReadAheadSize));
    const int32_t n = std::min(FBufferLen, rest);
    if (n > 0) std::memcpy(buffer.data() + offset + done, FBuffer.data(), static_cast<size_t>(n));
    // The surplus stays for the next Read: if 1000 bytes came in and 90 were needed, 910 remain.
    FBufferPos = n;
    done += n;
    if (FBufferPos >= FBufferLen) FBufferPos = FBufferLen = 0;
  }
  // The rest straight into the destination.
  while (done < count) {
    const int32_t got = ReadDirect(buffer, offset + done, count - done);
    if (got <= 0) break;
    // The clamp keeps done within count even if the transport reports more than it was asked for.
    done += std::min(got, count - done);
  }
  return done;
}

// Repeats raw writes until the whole range is out. An empty write without an error code is retried
// after 10 ms; the third in a row gives up, and progress sets the count back to 3. The result may
// therefore be less than count.
int32_t TCRVio::Write(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  int32_t done = 0;
  int attempts = 3;
  while (done < count) {
    const int32_t n = WriteDirect(buffer, offset + done, count - done);
    if (n > 0) {
      done += std::min(n, count - done);
      attempts = 3;
      continue;
    }
    if (LastErrorCode() != 0 || --attempts == 0) break;
    TThread::Sleep(10);
  }
  return done;
}

bool TCRVio::WaitForData(int32_t /*timeout*/) {
  AssertionFailed(NotOverriddenText, "CRVio", __LINE__);
}

// The receive thread is created, armed and stopped by the transport's user
// (one thread at a time) and may stop itself from a completion. Its
// pointer moves under FLock; waiting for a thread and calling into it
// happen outside FLock, because the thread takes FLock when it closes the
// transport. Only a user thread frees a thread object.
void TCRVio::ArmReceiveThread(TBytes* buffer, int32_t offset, int32_t count, TVioNotify completion) {
  std::unique_ptr<TAsyncReceiveThread> old;
  TAsyncReceiveThread* thread = nullptr;
  {
    TCriticalSectionGuard guard(FLock);
    // A thread that was told to stop, or has ended, leaves its loop for good and cannot serve
    // another arming, so it is replaced.
    if (FReceiveThread && (FReceiveThread->Terminated() || FReceiveThread->Finished())) {
      // Destroying a thread object on its own thread would free members that Execute still uses,
      // so it is parked for a later StopReceiveThread from another thread.
      if (FReceiveThread->IsCurrentThread())
        FStoppedThreads.push_back(std::move(FReceiveThread));
      else
        old = std::move(FReceiveThread);
    }
    thread = FReceiveThread.get();
  }
  // A stopped thread ends (and closes the transport) before another starts.
  old.reset();
  if (thread) {
    thread->Arm(buffer, offset, count, std::move(completion));
    return;
  }
  auto created = std::make_unique<TAsyncReceiveThread>(this);
  // Armed before it starts, so the first wait in Execute passes at once.
  created->Arm(buffer, offset, count, std::move(completion));
  TAsyncReceiveThread* started = created.get();
  {
    TCriticalSectionGuard guard(FLock);
    FReceiveThread = std::move(created);
  }
  // Started after the pointer is stored: a thread that ends at once calls Close, which must find
  // it in FReceiveThread to park it.
  started->Start();
}

// Takes the objects out under FLock and destroys them outside it. Their destructors wait for
// threads that need FLock to close the transport, so waiting under the lock would deadlock.
void TCRVio::StopReceiveThread() {
  std::unique_ptr<TAsyncReceiveThread> thread;
  std::vector<std::unique_ptr<TAsyncReceiveThread>> stopped;
  {
    TCriticalSectionGuard guard(FLock);
    if (FReceiveThread) {
      FReceiveThread->Stop();
      if (FReceiveThread->IsCurrentThread()) {
        FStoppedThreads.push_back(std::move(FReceiveThread));
        return;
      }
      thread = std::move(FReceiveThread);
    }
    bool onStoppedThread = false;
    // A call from a parked thread must not clear the list, since that would destroy the caller's
    // own thread object. The list is left for a later call from another thread.
    for (const auto& t : FStoppedThreads) onStoppedThread = onStoppedThread || t->IsCurrentThread();
    if (!onStoppedThread) stopped.swap(FStoppedThreads);
  }
  // The destructors wait for the threads.
  thread.reset();
  stopped.clear();
}

// The lock covers reading the pointer, not using it. The object lives until a user thread stops
// it, so callers depend on there being one such user at a time.
TAsyncReceiveThread* TCRVio::ReceiveThread() {
  TCriticalSectionGuard guard(FLock);
  return FReceiveThread.get();
}

// Keeps the address of the buffer, not a copy, so the buffer must outlive the receive and stay
// large enough until EndReceive has returned.
void TCRVio::BeginReceive(TBytes& buffer, int32_t offset, int32_t count, TVioNotify completion) {
  CheckBufferRange(buffer, offset, count);
  // A closed transport has no receive thread to complete the receive; the
  // asynchronous mode holds the receive thread.
  if (FReceivePending || FAsyncReceive || Closed()) throw Exception(IOErrorText);
  // Set before arming, because the completion may run at once on the receive thread and call
  // EndReceive, which insists on a pending receive.
  FReceivePending = true;
  try {
    ArmReceiveThread(&buffer, offset, count, std::move(completion));
  } catch (...) {
    // Without this, a failed arming would make later receives look like overlapping ones and be
    // refused.
    FReceivePending = false;
    throw;
  }
}

// The completion merely says that it is time to read; the bytes are fetched here, in a single raw
// read into the range given to BeginReceive. The result can be less than the count asked for.
int32_t TCRVio::EndReceive() {
  if (!FReceivePending) throw Exception(IOErrorText);
  // The receive stays pending until it has ended, so that a BeginReceive
  // of another thread cannot arm a receive thread that is being stopped.
  struct PendingEnds {
    std::atomic<bool>& Pending;
    ~PendingEnds() { Pending.store(false); }
  } pendingEnds{FReceivePending};
  TBytes* buffer = nullptr;
  int32_t offset = 0, count = 0;
  if (TAsyncReceiveThread* thread = ReceiveThread()) {
    buffer = thread->Buffer();
    offset = thread->Offset();
    count = thread->Count();
    thread->Disarm();
  }
  int32_t got = 0;
  if (GetConnected() && buffer && count > 0) got = std::max(0, ReadDirect(*buffer, offset, count));
  // Nothing read counts as the end of the stream, so the receive thread is stopped. The last error
  // is raised if there is one and the transport is still open; after a close the caller just gets
  // 0.
  if (got == 0) {
    StopReceiveThread();
    const std::string error = LastError();
    if (!error.empty() && !Closed()) throw SocketException(error, LastErrorCode());
  }
  return got;
}

void TCRVio::SetAsyncReceive(bool value) {
  if (value == FAsyncReceive) return;
  // The receive thread serves one client at a time.
  if (value && FReceivePending) throw Exception(IOErrorText);
  // Set before arming, because the completion tests it to decide whether to arm again.
  FAsyncReceive = value;
  if (value) {
    // Each arming calls once; the notification re-arms while the mode is on.
    auto completion = std::make_shared<TVioNotify>();
    *completion = [this, weak = std::weak_ptr<TVioNotify>(completion)]() {
      // The handler may turn the mode off itself, so the conditions for arming again are tested
      // after it returns.
      if (FOnReceive) FOnReceive();
      if (auto self = weak.lock(); self && FAsyncReceive && !FReceivePending)
        if (TAsyncReceiveThread* thread = ReceiveThread()) thread->Arm(nullptr, 0, 0, *self);
    };
    // This member keeps the function alive beyond this call. The lambda holds itself weakly, since
    // a strong pointer would form a cycle and never be freed; once the member is reset, lock()
    // fails and no further arming follows.
    FAsyncCompletion = completion;
    ArmReceiveThread(nullptr, 0, 0, *completion);
  } else {
    // Disarms without stopping, so the thread stays available for the next arming.
    if (TAsyncReceiveThread* thread = ReceiveThread(); thread && !FReceivePending) thread->Disarm();
    FAsyncCompletion.reset();
  }
}

// --- TCRIOHandler

void TCRIOHandler::Disconnect(TCRIOHandle&) { RaiseNotOverridden(); }
int32_t TCRIOHandler::Read(TCRIOHandle&, TBytes&, int32_t, int32_t) { RaiseNotOverridden(); }
int32_t TCRIOHandler::Write(TCRIOHandle&, TBytes&, int32_t, int32_t) { RaiseNotOverridden(); }
bool TCRIOHandler::WaitForData(TCRIOHandle&, int32_t) { RaiseNotOverridden(); }
int32_t TCRIOHandler::GetTimeout(TCRIOHandle&) { RaiseNotOverridden(); }
void TCRIOHandler::SetTimeout(TCRIOHandle&, int32_t) { RaiseNotOverridden(); }
void TCRIOHandler::SetIsSecure(TCRIOHandle&, bool) { RaiseNotOverridden(); }
void TCRIOHandler::Renegotiate(TCRIOHandle&) { RaiseNotOverridden(); }
void TCRIOHandler::ShutdownSend(TCRIOHandle&) { RaiseNotOverridden(); }

// A connection already listed is not added again, so one UnregisterClient undoes repeated
// registrations. The list holds plain pointers and keeps no connection alive.
void TCRIOHandler::RegisterClient(TCRConnection* connection) {
  std::lock_guard<std::mutex> guard(FClientsLock);
  if (std::find(FClients.begin(), FClients.end(), connection) == FClients.end())
    FClients.push_back(connection);
}

void TCRIOHandler::UnregisterClient(TCRConnection* connection) {
  std::lock_guard<std::mutex> guard(FClientsLock);
  FClients.erase(std::remove(FClients.begin(), FClients.end(), connection), FClients.end());
}

// Returns a copy, so the caller can walk it without the lock while clients come and go.
std::vector<TCRConnection*> TCRIOHandler::Clients() const {
  std::lock_guard<std::mutex> guard(FClientsLock);
  return FClients;
}

// --- TCRVioHandler

TCRVioHandler::TCRVioHandler(TCRIOHandler* ioHandler, std::string hostname, int32_t port,
                             const THttpOptions* httpOptions, const TProxyOptions* proxyOptions,
                             const TSSLOptions* sslOptions, const TSSHOptions* sshOptions,
                             TIPVersion ipVersion)
    : FIOHandler(ioHandler), FHostname(std::move(hostname)), FPort(port), FIPVersion(ipVersion),
      FHttpOptions(std::make_unique<THttpOptions>()), FProxyOptions(std::make_unique<TProxyOptions>()),
      FSSLOptions(std::make_unique<TSSLOptions>()), FSSHOptions(std::make_unique<TSSHOptions>()) {
  ACCESS_ASSERT(ioHandler != nullptr);
  // A null argument leaves the default set in place. The options are copied, so later changes to
  // the caller's objects do not reach a later Connect.
  if (httpOptions) FHttpOptions->Assign(*httpOptions);
  if (proxyOptions) FProxyOptions->Assign(*proxyOptions);
  if (sslOptions) FSSLOptions->Assign(*sslOptions);
  if (sshOptions) FSSHOptions->Assign(*sshOptions);
}

TCRVioHandler::~TCRVioHandler() {
  try {
    // Closing here still reaches this class's FinishClose; by the time ~TCRVio runs, the override
    // is gone and the handle would not be disconnected.
    Close();
  } catch (...) {
  }
}

void TCRVioHandler::Connect() {
  TryConnect();
  // Drops the old handle first, so a Connect that throws leaves no handle rather than the previous
  // connection's.
  FHandle.reset();
  FHandle = FIOHandler->Connect(FHostname, FPort, FHttpOptions.get(), FProxyOptions.get(),
                                FSSLOptions.get(), FSSHOptions.get(), FIPVersion);
  // Applies a timeout set before there was a handle. Below 1, the handler's own setting is left
  // alone.
  if (FHandle && FTimeout >= 1) FIOHandler->SetTimeout(*FHandle, FTimeout);
}

void TCRVioHandler::FinishClose() {
  // Disconnects but keeps the handle object until the next Connect or destruction, so a receive
  // thread still inside a forwarded call does not lose it.
  if (FHandle) FIOHandler->Disconnect(*FHandle);
}

int32_t TCRVioHandler::GetTimeout() { return FHandle ? FIOHandler->GetTimeout(*FHandle) : FTimeout; }

// Without a handle the value waits in FTimeout for Connect; with one it goes to the handle, and
// FTimeout keeps its earlier value.
void TCRVioHandler::SetTimeout(int32_t value) {
  if (FHandle)
    FIOHandler->SetTimeout(*FHandle, value);
  else
    FTimeout = value;
}

int32_t TCRVioHandler::ReadDirect(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  // Without a handle the answer is 0, which TCRVio::Read takes as the end of the data.
  return FHandle ? FIOHandler->Read(*FHandle, buffer, offset, count) : 0;
}

int32_t TCRVioHandler::WriteDirect(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  return FHandle ? FIOHandler->Write(*FHandle, buffer, offset, count) : 0;
}

int32_t TCRVioHandler::Read(TBytes& buffer, int32_t offset, int32_t count) {
  return FHandle ? TCRVio::Read(buffer, offset, count) : 0;
}

int32_t TCRVioHandler::Write(TBytes& buffer, int32_t offset, int32_t count) {
  // Makes a single raw write, without the retry loop of TCRVio::Write, so callers must check for a
  // short count.
  return WriteDirect(buffer, offset, count);
}

bool TCRVioHandler::WaitForData(int32_t timeout) {
  return FHandle ? FIOHandler->WaitForData(*FHandle, timeout) : false;
}

void TCRVioHandler::BeginReceive(TBytes&, int32_t, int32_t, TVioNotify) { throw Exception(IOErrorText); }
int32_t TCRVioHandler::EndReceive() { throw Exception(IOErrorText); }

void TCRVioHandler::SetIsSecure(bool value) {
  if (FHandle) FIOHandler->SetIsSecure(*FHandle, value);
}
bool TCRVioHandler::GetIsSecure() { return FHandle ? FIOHandler->GetIsSecure(*FHandle) : false; }
void TCRVioHandler::Renegotiate() {
  if (FHandle) FIOHandler->Renegotiate(*FHandle);
}
void TCRVioHandler::ShutdownSend() {
  if (FHandle) FIOHandler->ShutdownSend(*FHandle);
}

// --- TCRWebHandler

TCRWebHandler::TCRWebHandler()
    : FWriteBuffer(static_cast<size_t>(ReadCompactAt)), FReadBuffer(static_cast<size_t>(ReadCompactAt)) {}

TCRWebHandler::~TCRWebHandler() = default;

void TCRWebHandler::Release() {
  const int32_t count = FRefCount.load();
  if (count <= 0)
    AssertionFailed(Format("TCRWebHandler.Free RefCount = %d", count), "CRVio", __LINE__);
  // fetch_sub returns the count before the decrement, so 1 marks the last reference, and exactly
  // one caller sees it. The object must have been created with new.
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

// Sends the whole range or raises; when it raises, part of the data may already have gone out.
void TCRWebHandler::SendAll(const TBytes& buffer, int32_t offset, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t n = WriteRaw(buffer, offset + done, count - done);
    if (n <= 0) throw SocketException("Cannot write to the connection");
    done += std::min(n, count - done);
  }
}

void TCRWebHandler::FlushWriteBuffer() {
  const int32_t n = FWriteLen;
  // Cleared before sending, so that bytes of a failed send are dropped and a later flush cannot
  // send some of them twice.
  FWriteLen = 0;
  SendAll(FWriteBuffer, 0, n);
}

void TCRWebHandler::EndGather() {
  FGathering = false;
  FlushWriteBuffer();
}

// While gathering: a large write into an empty buffer goes out directly;
// otherwise bytes are copied in and the full buffer is sent; a remainder
// that would nearly fill the buffer again goes out directly.
void TCRWebHandler::Write(const TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  if (!FGathering) {
    SendAll(buffer, offset, count);
    return;
  }
  while (count > 0) {
    // Going around the buffer requires it to be empty; otherwise these bytes would overtake the
    // ones already gathered.
    if (FWriteLen == 0 && count >= WriteBufferSize) {
      SendAll(buffer, offset, count);
      return;
    }
    const int32_t n = std::min(count, WriteBufferSize - FWriteLen);
    std::memcpy(FWriteBuffer.data() + FWriteLen, buffer.data() + offset, static_cast<size_t>(n));
    FWriteLen += n;
    offset += n;
    count -= n;
    if (FWriteLen > WriteBufferSize - 1) FlushWriteBuffer();
    // Any count left here means that the copy filled the buffer and it was flushed, so order is
    // kept. With S for WriteBufferSize and S-100 bytes gathered, a write of S copies 100, flushes,
    // and sends the remaining S-100 directly, as that is at least S-2048.
    if (count > WriteBufferSize - 2048 - 1) {
      SendAll(buffer, offset, count);
      return;
    }
  }
}

void TCRWebHandler::WriteLine(const std::string& text, const Encoding* encoding) {
  const Encoding* e = encoding ? encoding : Encoding::Default();
  // The line end is added before encoding, so it is written in the same encoding as the text.
  const TBytes bytes = e->GetBytes(text + "\r\n");
  Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

// Makes one raw read behind the unread bytes and answers 0 at the end or on failure. It may move
// those bytes and reallocate the buffer, so pointers and absolute indexes taken before the call
// are stale afterwards; distances from FReadPos still hold.
int32_t TCRWebHandler::Fill() {
  // Everything consumed: start again at the front; unread bytes past the
  // compaction point move to the front.
  if (FReadPos >= FReadLen) {
    FReadPos = FReadLen = 0;
  } else if (FReadPos >= ReadCompactAt) {
    // memmove, because the unread part can be longer than the distance it moves and the two ranges
    // then overlap.
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPos, static_cast<size_t>(FReadLen - FReadPos));
    FReadLen -= FReadPos;
    FReadPos = 0;
  }
  const int32_t free = static_cast<int32_t>(FReadBuffer.size()) - FReadLen;
  if (free < 4096) {
    const size_t step = FReadBuffer.size() >= static_cast<size_t>(ReadCompactAt) ? ReadCompactAt : 4096;
    FReadBuffer.resize(FReadBuffer.size() + step);
  }
  const int32_t room = static_cast<int32_t>(FReadBuffer.size()) - FReadLen;
  const int32_t got = ReadRaw(FReadBuffer, FReadLen, room);
  if (got <= 0) return 0;
  FReadLen += std::min(got, room);
  return got;
}

int32_t TCRWebHandler::Read(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  int32_t done = 0;
  while (done < count) {
    if (FReadPos >= FReadLen) {
      // The result is not used: after the wait Fill tries to read in either case, and an empty
      // Fill ends the loop with a short count.
      IsDataAvailable(ReadTimeout);
      if (Fill() == 0) break;
    }
    const int32_t n = std::min(count - done, FReadLen - FReadPos);
    std::memcpy(buffer.data() + offset + done, FReadBuffer.data() + FReadPos, static_cast<size_t>(n));
    FReadPos += n;
    done += n;
  }
  return done;
}

// Takes what is buffered, then makes at most one raw read straight into the destination, without
// calling IsDataAvailable first. The result may be short, and a negative raw result counts as 0.
int32_t TCRWebHandler::ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) {
  CheckBufferRange(buffer, offset, count);
  const int32_t n = std::min(count, FReadLen - FReadPos);
  if (n > 0) {
    std::memcpy(buffer.data() + offset, FReadBuffer.data() + FReadPos, static_cast<size_t>(n));
    FReadPos += n;
  }
  if (n == count) return n;
  // Fewer bytes than asked for means that the buffer was drained; reading on with bytes left in it
  // would deliver data out of order.
  if (FReadPos < FReadLen) throw Exception("ReadNoWait internal error");
  FReadPos = FReadLen = 0;
  const int32_t got = ReadRaw(buffer, offset + n, count - n);
  return n + std::max(0, std::min(got, count - n));
}

std::string TCRWebHandler::ReadLine(TScCancellationToken* cancellationToken, const Encoding* encoding) {
  // An empty result also stands for a blank line, so callers have to ask IsReady to tell the two
  // apart.
  if (!IsReady()) return std::string();
  size_t searchFrom = static_cast<size_t>(FReadPos);
  for (;;) {
    const uint8_t* begin = FReadBuffer.data();
    for (size_t i = std::max(searchFrom, static_cast<size_t>(FReadPos)); i + 1 < static_cast<size_t>(FReadLen); ++i) {
      if (begin[i] == '\r' && begin[i + 1] == '\n') {
        const Encoding* e = encoding ? encoding : Encoding::Default();
        const int32_t start = FReadPos;
        // Steps over the CR and LF, while the text returned stops before them.
        FReadPos = static_cast<int32_t>(i) + 2;
        const std::string line = e->GetStringRange(FReadBuffer, start, static_cast<int32_t>(i) - start);
        if (FReadPos >= FReadLen) FReadPos = FReadLen = 0;
        return line;
      }
    }
    // Limits how far the buffer grows for a peer that sends no line end.
    if (FReadLen - FReadPos > MaxLineBuffer) throw Exception("Read string is too large to process");
    if (cancellationToken) cancellationToken->ThrowIfCanceled();
    // Search again from the last byte already looked at (a CR may end it).
    const int32_t seen = std::max(0, FReadLen - FReadPos - 1);
    IsDataAvailable(ReadTimeout);
    if (Fill() == 0) {
      // An empty Fill does not end the call by itself: the search goes on while the connection is
      // ready. Bytes of an unfinished line stay in the buffer when it is not.
      ReadEmpty();
      if (!IsReady()) return std::string();
    }
    // Counted from FReadPos, because Fill may have moved the data. With 10 unread bytes ending in
    // a CR, seen is 9, so the search resumes at that CR and matches it with an LF that has just
    // arrived.
    searchFrom = static_cast<size_t>(FReadPos + seen);
  }
}
