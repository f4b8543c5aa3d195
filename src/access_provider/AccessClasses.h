// The provider classes of an Access connection (unit AccessClasses): the
// option ids of the Access connection, its SQL dialect and the provider
// connection TAccessConnection.
//
// TAccessConnection works in Direct mode only: it owns a
// TJetVirtualConnection through a connector (JetEngine.h) and forwards to
// it. Its command, record set and metadata are the Jet ones, which take a
// TAccessConnection and use the engine connection behind it.
//
// The dialect quotes names with backquotes and keeps the case of names as
// written; the Access command reads statements with the Access lexer
// (AccessParser.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jet/storage/JetDatabase.h"
#include "provider/CRAccess.h"
#include "provider/CRAccessSQLInfo.h"

class TCustomJetConnector;

// Option ids of the Access connection, beside the shared ids it also reads
// (optDatabase 24, optReadOnly 30, optUseUnicode 90).
enum : int32_t {
  optSystemDatabase = 2001,
  optExtendedAnsiSQL = 2002,
  optExclusiveLock = 2003,
  optAccessForceCreateDatabase = 2004,
  optDriverVersion = 2005,
  optAccessDirect = 2006,
  optCharset = 2007,  // a TAccessCharSet (declared by the file storage)
};

// The character set of an option value (a TAccessCharSet ordinal);
// "Invalid Charset value: %d" outside the enumeration.
TAccessCharSet AccessCharSetOf(const Variant& value);

// The file format a new database gets (option 2005).
enum TDriverVersion : uint8_t { dvAuto = 0, dvMdb = 1, dvAccdb = 2 };

class TAccessSQLInfo : public TSQLInfo {
  ACCESS_CLASS(TAccessSQLInfo, TSQLInfo)
public:
  using TSQLInfo::TSQLInfo;

  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }
  TIdentCase IdentCase() const override { return icMixed; }
  // Case-less characters are the base's: everything but the ASCII letters,
  // digits included, so a name that begins with a digit is quoted.
};

constexpr const char* AccessNonDirectMessage = "Non-Direct Mode is not supported";

// The provider classes of an Access connection outside Direct mode. Only
// Direct mode exists, so nothing runs statements through them; they name
// the Access dialect, lexer, parameters and type rules.
class TAccessParamDesc : public TParamDesc {
  ACCESS_CLASS(TAccessParamDesc, TParamDesc)
};

class TAccessCommandClass : public TCRCommandClass {
public:
  using TCRCommandClass::TCRCommandClass;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClassRef GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TAccessCommand : public TCRCommand {
  ACCESS_CLASS_WITH(TAccessCommand, TCRCommand, TAccessCommandClass)
};

class TAccessRecordSet : public TCRRecordSet {
  ACCESS_CLASS(TAccessRecordSet, TCRRecordSet)
public:
  // A record set of this kind never makes its own command: an assertion.
  void CreateCommand() override;
};

class TAccessTransaction : public TCRTransaction {
  ACCESS_CLASS(TAccessTransaction, TCRTransaction)
};

class TAccessMetaData : public TCRMetaData {
  ACCESS_CLASS(TAccessMetaData, TCRMetaData)
};

class TAccessConnectionClass : public TCRConnectionClass {
public:
  using TCRConnectionClass::TCRConnectionClass;
  // The engine connection's classes: Direct is the only mode there is.
  const TCRCommandClass& GetCommandClass() const override;
  const TCRRecordSetClass& GetRecordSetClass() const override;
  const TCRTransactionClass& GetTransactionClass() const override;
  const TCRMetaDataClass& GetMetaDataClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TAccessConnection : public TCRConnection {
  ACCESS_CLASS_WITH(TAccessConnection, TCRConnection, TAccessConnectionClass)
public:
  TAccessConnection();
  // Disconnects; never throws.
  ~TAccessConnection() override;

  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;

  // Direct mode can only be switched on: False raises.
  void SetDirect(bool value);
  // The connector (Direct mode only), created on first use.
  TCustomJetConnector& GetConnector();
  // The engine connection, or nil before the first Connect.
  TCRConnection* EngineConnection() const;
  // The engine connection behind a TAccessConnection, any other as it is.
  static TCRConnection* Unwrap(TCRConnection* connection);
  [[noreturn]] void CreateJetDatabase(const std::string& fileName, bool accdb);

  bool Direct = false;
  std::string Database;
  std::string SystemDatabase;
  bool ExtendedAnsiSQL = false;
  bool ExclusiveLock = false;
  bool ForceCreateDatabase = false;
  TDriverVersion DriverVersion = dvAuto;
  TAccessCharSet Charset = acDefault;
  bool ReadOnly = false;
  bool UseUnicode = false;

private:
  void CheckOptions();
  void CheckDirect() const;
  std::unique_ptr<TCustomJetConnector> FConnector;
};
