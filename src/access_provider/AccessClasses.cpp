/*
 * Keeps an Access connection's options in plain fields and turns them into an open engine
 * connection through a connector it owns. SetOption only fills the fields; Connect checks them,
 * copies them into the connector and then opens it, so options belong before Connect and Direct
 * must be on first. Commands, record sets, transactions and metadata come from the Jet classes,
 * which reach the engine through Unwrap. FConnected tells whether the connection is open, while
 * the connector itself outlives a Disconnect and serves the next Connect.
 */
#include "access_provider/AccessClasses.h"

#include "access_provider/AccessParser.h"
#include "access_provider/JetCommand.h"
#include "access_provider/JetEngine.h"
#include "access_provider/JetMetaData.h"
#include "platform/Format.h"
#include "typemap/AccessDataTypeMap.h"

TAccessCharSet AccessCharSetOf(const Variant& value) {
  int64_t ordinal = value.AsInt64();
  // Compared as int64 before the cast, so a huge value cannot wrap into the range. The last
  // ordinal is 59 (acGB18030), so 60 throws.
  if (ordinal < acDefault || ordinal > acGB18030)
    throw Exception(Format("Invalid Charset value: %d", static_cast<int>(ordinal)));
  return static_cast<TAccessCharSet>(ordinal);
}

const TCRCommandClass& TAccessConnectionClass::GetCommandClass() const { return TJetVirtualCommand::Class(); }
const TCRRecordSetClass& TAccessConnectionClass::GetRecordSetClass() const { return TJetVirtualRecordSet::Class(); }
const TCRTransactionClass& TAccessConnectionClass::GetTransactionClass() const {
  return TJetVirtualTransaction::Class();
}
const TCRMetaDataClass& TAccessConnectionClass::GetMetaDataClass() const { return TJetVirtualMetaData::Class(); }
TCRMapRulesClassRef TAccessConnectionClass::GetMapRulesClass() const { return &TAccessMapRules::Create; }

const TSQLInfoClass& TAccessCommandClass::GetSQLInfoClass() const { return TAccessSQLInfo::Class(); }
TSQLParserClassRef TAccessCommandClass::GetParserClass() const { return &TAccessParser::Class(); }
const TParamDescClass& TAccessCommandClass::GetParamDescClass() const { return TAccessParamDesc::Class(); }
TCRMapRulesClassRef TAccessCommandClass::GetMapRulesClass() const { return &TAccessMapRules::Create; }

void TAccessRecordSet::CreateCommand() { AssertionFailed(std::string(), "AccessClasses", 719); }

// Constructor and destructor are defined here because the header only forward-declares
// TCustomJetConnector, and the unique_ptr needs the full type to delete it.
TAccessConnection::TAccessConnection() = default;

TAccessConnection::~TAccessConnection() {
  // An exception leaving a destructor would end the program, so a failing Disconnect is swallowed
  // and the connector is still released.
  try {
    Disconnect();
  } catch (...) {
  }
  FConnector.reset();
}

void TAccessConnection::CheckDirect() const {
  if (!Direct) throw Exception(AccessNonDirectMessage);
}

// False throws even when Direct is already off, so the mode never goes back through this call.
void TAccessConnection::SetDirect(bool value) {
  if (!value) throw Exception(AccessNonDirectMessage);
  Direct = true;
}

TCustomJetConnector& TAccessConnection::GetConnector() {
  CRACCESS_ASSERT(Direct);
  if (!FConnector) FConnector = std::make_unique<TJetConnector>(this);
  return *FConnector;
}

// The pointer is borrowed from the connector; callers must not delete it.
TCRConnection* TAccessConnection::EngineConnection() const { return FConnector ? FConnector->Connection : nullptr; }

// Null in gives null out. A TAccessConnection that has no engine connection yet also gives null,
// so callers must check the result.
TCRConnection* TAccessConnection::Unwrap(TCRConnection* connection) {
  auto* access = dynamic_cast<TAccessConnection*>(connection);
  if (!access) return connection;
  return access->EngineConnection();
}

// Throws on every call, so outside Direct mode ForceCreateDatabase makes Connect fail with this
// message instead of AccessNonDirectMessage.
void TAccessConnection::CreateJetDatabase(const std::string&, bool) { throw Exception("Feature is not supported"); }

// Options that the current mode cannot honour raise an error instead of being ignored. Only the
// first one found is named: with ExtendedAnsiSQL and SystemDatabase both set, the message speaks
// of ExtendedAnsiSQL.
void TAccessConnection::CheckOptions() {
  const char* option = nullptr;
  if (Direct) {
    if (ForceCreateDatabase) option = "ForceCreateDatabase";
    else if (ExtendedAnsiSQL) option = "ExtendedAnsiSQL";
    else if (!SystemDatabase.empty()) option = "SystemDatabase";
    else if (DriverVersion != dvAuto) option = "DriverVersion";
  } else {
    if (ReadOnly) option = "ReadOnly";
    else if (Charset != acDefault) option = "Charset";
  }
  if (option) throw Exception(Format("The %s option is not supported", option));
}

void TAccessConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  CheckOptions();
  if (!Direct) {
    if (ForceCreateDatabase) CreateJetDatabase(Database, DriverVersion == dvAccdb);
    // Only the engine connection of Direct mode can open a file.
    throw Exception(AccessNonDirectMessage);
  }
  try {
    TCustomJetConnector& connector = GetConnector();
    // Copied on each Connect, because a connector kept from an earlier connection would otherwise
    // still hold the old values.
    connector.SetOption(optUseUnicode, Variant(UseUnicode));
    connector.SetOption(optDatabase, Variant(Database));
    connector.SetOption(optCharset, Variant(static_cast<int32_t>(Charset)));
    connector.SetOption(optReadOnly, Variant(ReadOnly));
    connector.SetOption(optExclusiveLock, Variant(ExclusiveLock));
    connector.CreateConnection();
    connector.SetMapRules(GetMapRules());
    connector.Connect();
    TCRConnection::Connect(connectString);
    FConnected = true;
    // Marks a connection opened here, as opposed to one taken over in AssignConnect.
    NativeConnection = true;
  } catch (const EFailOver&) {
    // EFailOver is not passed on: Connect then returns normally with FConnected false, so a return
    // alone does not prove that the connection is open.
    FConnected = false;
  } catch (...) {
    FConnected = false;
    throw;
  }
}

void TAccessConnection::Disconnect() {
  // FConnected is cleared only after the connector has disconnected; if that throws, the flag
  // stays true.
  if (Direct && FConnected && FConnector) FConnector->Disconnect();
  FConnected = false;
}

// Copies settings only, neither the connector nor FConnected. A source of another class gives just
// what the base copies.
void TAccessConnection::Assign(TCRConnection* source) {
  TCRConnection::Assign(source);
  auto* other = dynamic_cast<TAccessConnection*>(source);
  if (!other || other == this) return;
  Direct = other->Direct;
  Database = other->Database;
  SystemDatabase = other->SystemDatabase;
  ExtendedAnsiSQL = other->ExtendedAnsiSQL;
  ExclusiveLock = other->ExclusiveLock;
  ForceCreateDatabase = other->ForceCreateDatabase;
  DriverVersion = other->DriverVersion;
  Charset = other->Charset;
  ReadOnly = other->ReadOnly;
  UseUnicode = other->UseUnicode;
}

// Shares the source's open connection instead of opening a second one. The own connection is
// closed first, while FConnected still describes it; a source that is not a TAccessConnection
// therefore leaves this one disconnected. Assign must run before GetConnector, since it also
// copies Direct, which GetConnector asserts.
void TAccessConnection::AssignConnect(TCRConnection* source) {
  if (!Direct || source == this) return;
  Disconnect();
  auto* other = dynamic_cast<TAccessConnection*>(source);
  if (!other) return;
  Assign(other);
  if (other->FConnector) GetConnector().AssignConnection(other->FConnector.get());
  FConnected = other->FConnected;
  NativeConnection = false;
}

// A fixed text, with no call to the engine. The full and client versions come through here too, so
// they also throw outside Direct mode.
std::string TAccessConnection::GetServerVersion() {
  CheckDirect();
  return "Direct connection";
}

std::string TAccessConnection::GetServerVersionFull() { return GetServerVersion(); }

std::string TAccessConnection::GetClientVersion() { return GetServerVersion(); }

bool TAccessConnection::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optAccessDirect: SetDirect(value.AsBoolean()); return true;
    case optDatabase: Database = value.AsString(); return true;
    case optSystemDatabase: SystemDatabase = value.AsString(); return true;
    case optExtendedAnsiSQL: ExtendedAnsiSQL = value.AsBoolean(); return true;
    case optExclusiveLock: ExclusiveLock = value.AsBoolean(); return true;
    case optAccessForceCreateDatabase: ForceCreateDatabase = value.AsBoolean(); return true;
    case optDriverVersion: {
      int64_t v = value.AsInt64();
      // Checked before the cast to the one-byte enumeration, where 256 would otherwise become 0,
      // dvAuto.
      if (v < dvAuto || v > dvAccdb) throw Exception(Format("Invalid DriverVersion value: %d", static_cast<int>(v)));
      DriverVersion = static_cast<TDriverVersion>(v);
      return true;
    }
    case optCharset: Charset = AccessCharSetOf(value); return true;
    case optReadOnly: ReadOnly = value.AsBoolean(); return true;
    case optUseUnicode: UseUnicode = value.AsBoolean(); return true;
    default: return TCRConnection::SetOption(option, value);
  }
}

// Enumerations go out as their ordinals, the form SetOption takes back.
bool TAccessConnection::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optAccessDirect: value = Variant(Direct); return true;
    case optDatabase: value = Variant(Database); return true;
    case optSystemDatabase: value = Variant(SystemDatabase); return true;
    case optExtendedAnsiSQL: value = Variant(ExtendedAnsiSQL); return true;
    case optExclusiveLock: value = Variant(ExclusiveLock); return true;
    case optAccessForceCreateDatabase: value = Variant(ForceCreateDatabase); return true;
    case optDriverVersion: value = Variant(static_cast<int32_t>(DriverVersion)); return true;
    case optCharset: value = Variant(static_cast<int32_t>(Charset)); return true;
    case optReadOnly: value = Variant(ReadOnly); return true;
    case optUseUnicode: value = Variant(UseUnicode); return true;
    // Answered as a constant with no field behind it; SetOption leaves this id to the base class.
    case optMaxStringSize: value = Variant(int32_t(255)); return true;
    default: return TCRConnection::GetOption(option, value);
  }
}
