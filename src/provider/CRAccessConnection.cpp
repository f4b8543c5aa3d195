/*
 * Gives engine connections their common base: construction in two phases, storage of options,
 * error recovery, return to the pool and single statements run through a cached command. Engine
 * behaviour comes in through the class descriptor, which supplies the classes to create, and
 * through virtual methods; operations the base cannot carry out raise an abstract error.
 * AfterConstruction must run before the internal transaction or the map rules are used. The cached
 * command and record set are shared state guarded by FCacheLock, and they leave the cache before
 * they are freed. A connection taken from a pool holds a place there, given back by ReturnToPool
 * or by the destructor.
 */
#include "provider/CRAccessConnection.h"

#include "memdata/MemData.h"
#include "platform/Threads.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRConnectionPool.h"

// ---------------------------------------------------------------------------
// Class operations: engines answer their own classes.

const TCRCommandClass& TCRConnectionClass::GetCommandClass() const { RaiseAbstractError(); }
const TCRRecordSetClass& TCRConnectionClass::GetRecordSetClass() const { RaiseAbstractError(); }
const TCRTransactionClass& TCRConnectionClass::GetTransactionClass() const { RaiseAbstractError(); }
const TCRLoaderClass& TCRConnectionClass::GetLoaderClass() const { RaiseAbstractError(); }
const TCRMetaDataClass& TCRConnectionClass::GetMetaDataClass() const { RaiseAbstractError(); }
// Asks the base command's static descriptor and not GetCommandClass(), so this default also works
// for a connection class that has not overridden the command factory.
TCRMapRulesClassRef TCRConnectionClass::GetMapRulesClass() const { return TCRCommand::Class().GetMapRulesClass(); }

// ---------------------------------------------------------------------------

TCRConnection::TCRConnection()
    : FSSLOptions(std::make_unique<TSSLOptions>()),
      FSSHOptions(std::make_unique<TSSHOptions>()),
      FHttpOptions(std::make_unique<THttpOptions>()),
      FProxyOptions(std::make_unique<TProxyOptions>()) {}

// Runs after the constructor because the class descriptor and the virtual CreateMapRules answer
// for the engine only once the object has its final type. The transaction must exist before this
// connection can be added to it.
void TCRConnection::AfterConstruction() {
  FInternalTransaction = GetTransactionClass().Create();
  FInternalTransaction->AddConnection(this);
  FMapRules = CreateMapRules();
}

// The order of the resets matters: pool place, cached objects, then the transaction, dialect and
// options they may still use. No Disconnect is called here, since a virtual call from this
// destructor would reach the base version, which raises.
TCRConnection::~TCRConnection() {
  // Destroyed while still taken: the place goes back to the pool.
  if (Pool) {
    // Moving the pointer out clears Pool first and keeps the pool alive until ReleasePlace has
    // returned, even if this was the last reference to it.
    std::shared_ptr<TCRConnectionPool> pool = std::move(Pool);
    pool->ReleasePlace();
  }
  // The cached objects refer to this connection: they go first.
  FreeInternalCache();
  FInternalTransaction.reset();
  FSQLInfo.reset();
  FSSLOptions.reset();
  FSSHOptions.reset();
  FHttpOptions.reset();
  FProxyOptions.reset();
  FMapRules.reset();
}

// Leaves both cache slots empty, so a second call finds nothing to free. That lets an engine
// destructor call it first and the base destructor call it again.
void TCRConnection::FreeInternalCache() {
  std::unique_ptr<TCRCommand> command;
  TCRRecordSetPtr recordSet;
  {
    // The lock covers only the two moves. Freeing a command or record set can run engine code,
    // which should not happen while other threads wait for the cache.
    std::lock_guard<std::recursive_mutex> guard(FCacheLock);
    command = std::move(FCachedCommand);
    recordSet = std::move(FCachedRecordSet);
  }
  // freed outside the lock, record set first (its command may refer to the
  // connection's objects)
  recordSet.reset();
  command.reset();
}

// The command class decides both the dialect class and the parser class handed to it, so an engine
// that supplies its command class gets a matching dialect object.
std::unique_ptr<TSQLInfo> TCRConnection::CreateSQLInfo() {
  const TCRCommandClass& commandClass = GetCommandClass();
  return commandClass.GetSQLInfoClass().Create(commandClass.GetParserClass());
}

std::unique_ptr<TCRMapRulesIntf> TCRConnection::CreateMapRules() {
  TCRMapRulesClassRef rulesClass = GetMapRulesClass();
  // A class without map rules gives null here, and GetMapRules then answers null, so callers have
  // to allow for it.
  return rulesClass ? rulesClass() : nullptr;
}

// Created on first use and kept until the destructor. The connection owns the object; callers must
// neither free it nor hold it longer than the connection.
TSQLInfo* TCRConnection::GetSQLInfo() {
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

void TCRConnection::Connect(const std::string&) {
  // A millisecond count since system start, not a date: use it for differences, such as the age of
  // the connection. FConnected is not touched by this base version.
  FConnectTime = GetTickCount64();
  PoolValid = true;
}

// An engine must override the operations from here to GetClientVersion before they are called;
// SetConnected(false) and ProcessFailover both rely on Disconnect.
void TCRConnection::Disconnect() { RaiseAbstractError(); }
void TCRConnection::Ping() { RaiseAbstractError(); }
void TCRConnection::AssignConnect(TCRConnection*) { RaiseAbstractError(); }
bool TCRConnection::IsValid() { RaiseAbstractError(); }
std::string TCRConnection::GetServerVersion() { RaiseAbstractError(); }
std::string TCRConnection::GetServerVersionFull() { RaiseAbstractError(); }
std::string TCRConnection::GetClientVersion() { RaiseAbstractError(); }

// Does not compare with FConnected first: setting True twice calls Connect twice, so any check for
// an open connection has to be in the engine's Connect.
void TCRConnection::SetConnected(bool value) {
  if (value) Connect(std::string());
  else Disconnect();
}

// Copies login data and settings, not the session: connection state, transaction, pool membership
// and caches stay as they are. The isolation level, auto-commit flag and default sort type are not
// copied either. A null source or the connection itself changes nothing.
void TCRConnection::Assign(TCRConnection* source) {
  if (!source || source == this) return;
  // The fields are written directly, so overrides of SetServer, SetUsername and SetPassword are
  // not called here.
  FServer = source->FServer;
  FUsername = source->FUsername;
  FPassword = source->FPassword;
  FEnableBCD = source->FEnableBCD;
  FEnableFMTBCD = source->FEnableFMTBCD;
  FOption47 = source->FOption47;
  FTimeKind = source->FTimeKind;
  OnError = source->OnError;
  IOHandler = source->IOHandler;
  // The contents go into the option objects this connection already owns, so references obtained
  // earlier from SSLOptions() and its siblings stay valid.
  FSSLOptions->Assign(*source->FSSLOptions);
  FSSHOptions->Assign(*source->FSSHOptions);
  FHttpOptions->Assign(*source->FHttpOptions);
  FProxyOptions->Assign(*source->FProxyOptions);
}

// Asks OnError what to do, reconnects while it wants that, and ends in one of three ways: a plain
// return, EFailOver to have the operation run again, or an exception from the handler itself.
// Example: if Connect fails twice and then succeeds, OnError is called with attempts 0, 1 and 2.
void TCRConnection::ProcessFailover(const Exception& e, bool& fail) {
  int32_t attempt = 0;
  // InProcessError is set around the handlers and the reconnect, so an error raised inside them
  // that comes back to this method returns at once and does not start a nested recovery.
  while (!InProcessError) {
    // The first call starts with no reconnect asked for; later calls start with True, so a handler
    // that leaves the argument alone keeps trying and must set False to give up.
    bool retry = attempt > 0;
    bool reconnect = false;
    bool retryFlag = false;
    if (OnError) {
      InProcessError = true;
      try {
        // The arguments follow the order of TErrorProc: the local retry is its reconnect, which
        // drives the Disconnect and Connect below, and the local reconnect is its reexecute, which
        // leads to EFailOver.
        OnError(e, fail, retry, reconnect, attempt, retryFlag);
      } catch (...) {
        InProcessError = false;
        throw;
      }
      InProcessError = false;
    }
    if (retry) {
      Reconnected = false;
      InProcessError = true;
      // Only the first attempt disconnects; later ones start from a connection already taken down.
      if (attempt == 0) {
        try {
          // FFailoverDisconnect is 1 just for this Disconnect, so an engine can tell it from an
          // ordinary one. The old value comes back on both paths, and a failing Disconnect does
          // not stop the reconnect.
          int32_t old = FFailoverDisconnect;
          FFailoverDisconnect = 1;
          try {
            Disconnect();
          } catch (...) {
            FFailoverDisconnect = old;
            throw;
          }
          FFailoverDisconnect = old;
        } catch (...) {
        }
      }
      try {
        Connect(std::string());
        // Called before Reconnected is set: an exception from this handler is swallowed and counts
        // as a failed attempt, although Connect itself succeeded.
        if (OnReconnected) OnReconnected();
        Reconnected = true;
      } catch (...) {
      }
      InProcessError = false;
      // Thrown outside the try blocks and after InProcessError is cleared, so it reaches the
      // caller and leaves recovery ready for the next error.
      if (Reconnected && reconnect) throw EFailOver(retryFlag);
      ++attempt;
    }
    // Reached when the handler gives up after at least one failed reconnect. Refusing the very
    // first attempt does not report a lost connection.
    if (!retry && attempt > 0 && !Reconnected && OnConnectionLost) {
      InProcessError = true;
      // OnConnectionLost sees the connection as still connected; it is marked disconnected as soon
      // as the handler ends, whether or not it threw.
      FConnected = true;
      try {
        OnConnectionLost();
      } catch (...) {
      }
      FConnected = false;
      InProcessError = false;
    }
    // Without OnError, retry is still False on the first pass, so the loop ends here having
    // changed nothing.
    if (!retry || Reconnected) break;
  }
}

bool TCRConnection::InAnyTransaction() {
  TCRTransaction* transaction = GetInternalTransaction();
  return (transaction && transaction->GetInTransaction()) || InSQLTransaction();
}

void TCRConnection::CheckNoFailedCommit() {
  const std::string failed = FailedCommit();
  if (!failed.empty()) throw Exception(failed);
}

// May end the connection's life: the caller must not use it after this call. Pool has to be set,
// so this is only for a connection that was taken from one.
void TCRConnection::ReturnToPool() {
  CRACCESS_ASSERT(Pool != nullptr);
  // The event handler and the component belong to the user giving the connection up. They are
  // cleared before the pool can queue it for someone else.
  OnError = nullptr;
  Component = nullptr;
  // Read now because the members may be gone after ReturnConnection. Later only the pointer value
  // of this connection is passed on, and only when ReturnConnection answers True.
  TCRIOHandler* handler = IOHandler;
  // Held for the call: the pool forgets this connection's reference, and
  // may free the connection.
  std::shared_ptr<TCRConnectionPool> pool = Pool;
  if (TCRConnectionPool::ReturnConnection(*pool, this) && handler) handler->UnregisterClient(this);
}

bool TCRConnection::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    // Login strings and the isolation level go through virtual setters, so an engine can react to
    // a change; the other options are stored directly.
    case optUsername: SetUsername(OptToStr(value)); return true;
    case optPassword: SetPassword(OptToStr(value)); return true;
    case optServer: SetServer(OptToStr(value)); return true;
    // These three are accepted without being stored, so setting them on the base has no effect and
    // raises no error.
    case optFailoverDisconnect:
    case optDatabase:
    case optConnectionOption25:
      return true;
    case optProviderAutoCommit: FProviderAutoCommit = OptToBool(value); return true;
    case optConvertEOL: FConvertEOL = OptToBool(value); return true;
    case optConnectionOption19: FOption19 = OptToBool(value); return true;
    case optIsolationLevel: SetIsolationLevel(static_cast<TCRIsolationLevel>(OptToOrdinal(value, ilCustom))); return true;
    case optEnableBCD: FEnableBCD = OptToBool(value); return true;
    case optEnableFMTBCD: FEnableFMTBCD = OptToBool(value); return true;
    case optDefaultSortType: FDefaultSortType = OptToOrdinal(value, stBinary); return true;
    case optConnectionOption47: FOption47 = OptToBool(value); return true;
    case optTimeKind: FTimeKind = static_cast<TTimeKind>(OptToOrdinal(value, tkUTC)); return true;

    case optHttpEnabled: FHttpOptions->Enabled = OptToBool(value); return true;
    case optHttpUrl: FHttpOptions->Url = OptToStr(value); return true;
    case optHttpUsername: FHttpOptions->Username = OptToStr(value); return true;
    case optHttpPassword: FHttpOptions->Password = OptToStr(value); return true;
    case optHttpTrustServerCertificate: FHttpOptions->TrustServerCertificate = OptToBool(value); return true;
    case optProxyHostname: FProxyOptions->Hostname = OptToStr(value); return true;
    case optProxyPort: FProxyOptions->Port = OptToInt(value); return true;
    case optProxyUsername: FProxyOptions->Username = OptToStr(value); return true;
    case optProxyPassword: FProxyOptions->Password = OptToStr(value); return true;
    case optProxySocksVersion:
      FProxyOptions->SocksVersion = static_cast<TCRSocksVersion>(OptToOrdinal(value, svSocks5));
      return true;
    case optProxyResolveDNS: FProxyOptions->ResolveDNS = OptToBool(value); return true;
    case optSSLEnabled: FSSLOptions->Enabled = OptToBool(value); return true;
    case optSSLCA: FSSLOptions->CA = OptToStr(value); return true;
    case optSSLCert: FSSLOptions->Cert = OptToStr(value); return true;
    case optSSLKey: FSSLOptions->Key = OptToStr(value); return true;
    case optSSLCipher: FSSLOptions->Cipher = OptToStr(value); return true;
    case optSSLIgnoreServerCertificateValidity:
      FSSLOptions->IgnoreServerCertificateValidity = OptToBool(value);
      return true;
    case optSSLIgnoreServerCertificateConstraints:
      FSSLOptions->IgnoreServerCertificateConstraints = OptToBool(value);
      return true;
    case optSSLTrustServerCertificate: FSSLOptions->TrustServerCertificate = OptToBool(value); return true;
    case optSSLIgnoreServerCertificateInsecurity:
      FSSLOptions->IgnoreServerCertificateInsecurity = OptToBool(value);
      return true;
    case optSSHEnabled: FSSHOptions->Enabled = OptToBool(value); return true;
    case optSSHHostname: FSSHOptions->Hostname = OptToStr(value); return true;
    case optSSHPort: FSSHOptions->Port = OptToInt(value); return true;
    case optSSHUsername: FSSHOptions->Username = OptToStr(value); return true;
    case optSSHPassword: FSSHOptions->Password = OptToStr(value); return true;
    case optSSHClientKey: FSSHOptions->ClientKey = OptToStr(value); return true;
    case optSSHServerKey: FSSHOptions->ServerKey = OptToStr(value); return true;
    case optSSHPath: FSSHOptions->Path = OptToStr(value); return true;
    case optSSHClientKeyPassword: FSSHOptions->ClientKeyPassword = OptToStr(value); return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

// Not a mirror of SetOption: optEnableBCD, for one, can be set but has no case here, while
// optMaxStringSize and optLastInsertId can only be read.
bool TCRConnection::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optUsername: value = OptFromStr(FUsername); return true;
    case optPassword: value = OptFromStr(FPassword); return true;
    case optServer: value = OptFromStr(FServer); return true;
    // Answers 1 while ProcessFailover is inside its Disconnect, and the stored value otherwise.
    case optFailoverDisconnect: value = Variant(static_cast<int8_t>(FFailoverDisconnect)); return true;
    // The base has no figure for either, so it answers zero.
    case optMaxStringSize:
    case optLastInsertId:
      value = Variant(static_cast<int8_t>(0));
      return true;
    case optIsolationLevel: value = OptFromInt64(FIsolationLevel); return true;
    case optConnectionOption47: value = OptFromBool(FOption47); return true;
    case optTimeKind: value = OptFromInt64(FTimeKind); return true;

    case optHttpEnabled: value = OptFromBool(FHttpOptions->Enabled); return true;
    case optHttpUrl: value = OptFromStr(FHttpOptions->Url); return true;
    case optHttpUsername: value = OptFromStr(FHttpOptions->Username); return true;
    case optHttpPassword: value = OptFromStr(FHttpOptions->Password); return true;
    case optHttpTrustServerCertificate: value = OptFromBool(FHttpOptions->TrustServerCertificate); return true;
    case optProxyHostname: value = OptFromStr(FProxyOptions->Hostname); return true;
    case optProxyPort: value = OptFromInt(FProxyOptions->Port); return true;
    case optProxyUsername: value = OptFromStr(FProxyOptions->Username); return true;
    case optProxyPassword: value = OptFromStr(FProxyOptions->Password); return true;
    case optProxySocksVersion: value = OptFromInt(FProxyOptions->SocksVersion); return true;
    case optProxyResolveDNS: value = OptFromBool(FProxyOptions->ResolveDNS); return true;
    case optSSLEnabled: value = OptFromBool(FSSLOptions->Enabled); return true;
    case optSSLCA: value = OptFromStr(FSSLOptions->CA); return true;
    case optSSLCert: value = OptFromStr(FSSLOptions->Cert); return true;
    case optSSLKey: value = OptFromStr(FSSLOptions->Key); return true;
    case optSSLCipher: value = OptFromStr(FSSLOptions->Cipher); return true;
    case optSSLIgnoreServerCertificateValidity:
      value = OptFromBool(FSSLOptions->IgnoreServerCertificateValidity);
      return true;
    case optSSLIgnoreServerCertificateConstraints:
      value = OptFromBool(FSSLOptions->IgnoreServerCertificateConstraints);
      return true;
    case optSSLTrustServerCertificate: value = OptFromBool(FSSLOptions->TrustServerCertificate); return true;
    case optSSLIgnoreServerCertificateInsecurity:
      value = OptFromBool(FSSLOptions->IgnoreServerCertificateInsecurity);
      return true;
    case optSSHEnabled: value = OptFromBool(FSSHOptions->Enabled); return true;
    case optSSHHostname: value = OptFromStr(FSSHOptions->Hostname); return true;
    case optSSHPort: value = OptFromInt(FSSHOptions->Port); return true;
    case optSSHUsername: value = OptFromStr(FSSHOptions->Username); return true;
    case optSSHPassword: value = OptFromStr(FSSHOptions->Password); return true;
    case optSSHClientKey: value = OptFromStr(FSSHOptions->ClientKey); return true;
    case optSSHServerKey: value = OptFromStr(FSSHOptions->ServerKey); return true;
    case optSSHPath: value = OptFromStr(FSSHOptions->Path); return true;
    case optSSHClientKeyPassword: value = OptFromStr(FSSHOptions->ClientKeyPassword); return true;
    default:
      ACCESS_UNKNOWN_OPTION(option);
  }
}

// ---------------------------------------------------------------------------
// Internal command and record set

std::unique_ptr<TCRCommand> TCRConnection::CreateInternalCommand() {
  // The command gets its connection and component before InitInternalCommand, so an engine's
  // override works on a command already attached.
  std::unique_ptr<TCRCommand> command = GetInternalCommandClass().Create();
  command->SetConnection(this);
  command->Component = Component;
  InitInternalCommand(command.get());
  return command;
}

// Takes the command out of the cache, so the caller is its only owner while using it. A nested
// ExecuteSQL finds the slot empty and gets a command of its own, leaving the outer statement
// undisturbed.
std::unique_ptr<TCRCommand> TCRConnection::AcquireInternalCommand() {
  std::unique_ptr<TCRCommand> command;
  std::unique_ptr<TCRCommand> stale;
  {
    std::lock_guard<std::recursive_mutex> guard(FCacheLock);
    if (FCachedCommand) {
      if (CanReuseInternalCommand(FCachedCommand.get())) command = std::move(FCachedCommand);
      else stale = std::move(FCachedCommand);
    }
  }
  // A command the engine refuses to reuse is freed here, after the lock is released.
  stale.reset();
  if (!command) command = CreateInternalCommand();
  return command;
}

void TCRConnection::ReleaseInternalCommand(std::unique_ptr<TCRCommand> command) {
  std::lock_guard<std::recursive_mutex> guard(FCacheLock);
  // One command is kept. If a nested call has already filled the slot, this one is freed with the
  // parameter, which happens after the guard has let go of the lock.
  if (!FCachedCommand) FCachedCommand = std::move(command);
}

void TCRConnection::ExecuteSQL(const std::string& sql) {
  std::unique_ptr<TCRCommand> command = AcquireInternalCommand();
  try {
    command->SetSQL(sql);
    command->Execute();
  } catch (...) {
    // A failed statement does not cost the command: it goes back to the cache, and the next SetSQL
    // replaces its text. The bare throw passes on the original exception.
    ReleaseInternalCommand(std::move(command));
    throw;
  }
  ReleaseInternalCommand(std::move(command));
}

