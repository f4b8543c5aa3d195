// The provider connection of an Access file: Direct mode, options, the
// connector that owns the engine connection, and the Jet classes taking a
// provider connection.
#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "access_provider/AccessClasses.h"
#include "access_provider/AccessConnectionString.h"
#include "access_provider/AccessParser.h"
#include "typemap/AccessDataTypeMap.h"
#include "access_provider/JetMetaData.h"

namespace {

// Returns a connection that is configured but not yet open; the caller still has to call Connect.
// The test file is opened in place rather than copied, with the read-only option set.
std::unique_ptr<TAccessConnection> NewAccessConnection(const std::string& file) {
  auto connection = CreateObject<TAccessConnection>();
  connection->SetOption(optAccessDirect, Variant(true));
  connection->SetOption(optDatabase, Variant(DataFile(file)));
  connection->SetOption(optReadOnly, Variant(true));
  return connection;
}

}  // namespace

TEST(AccessConnection, DirectModeOnly) {
  auto connection = CreateObject<TAccessConnection>();
  // A new connection starts outside Direct mode, so the version query fails before any option has
  // been touched. Turning the option off is refused in SetOption itself, not held back until
  // Connect.
  EXPECT_EQ(ErrorOf([&] { connection->GetServerVersion(); }), AccessNonDirectMessage);
  EXPECT_EQ(ErrorOf([&] { connection->SetOption(optAccessDirect, Variant(false)); }), AccessNonDirectMessage);
  EXPECT_EQ(ErrorOf([&] { connection->Connect(""); }), AccessNonDirectMessage);
  connection->SetOption(optAccessDirect, Variant(true));
  EXPECT_EQ(connection->GetServerVersion(), "Direct connection");
  Variant value;
  ASSERT_TRUE(connection->GetOption(optMaxStringSize, value));
  EXPECT_EQ(value.AsInteger(), 255);
  EXPECT_EQ(&connection->GetCommandClass(), &TJetVirtualCommand::Class());
}

// When several unsupported options are set, only one is named: with both SystemDatabase and
// ForceCreateDatabase present, the error is for ForceCreateDatabase.
TEST(AccessConnection, UnsupportedOptionsFailConnectByName) {
  struct Case {
    std::vector<std::pair<int32_t, Variant>> options;
    // False leaves the connection outside Direct mode, where even ReadOnly and Charset are
    // unsupported. The option's name is then reported instead of the general non-direct message,
    // so the options are checked first.
    bool direct;
    const char* name;
  } cases[] = {
      {{{optSystemDatabase, Variant(std::string("system.mdw"))}}, true, "SystemDatabase"},
      {{{optSystemDatabase, Variant(std::string("system.mdw"))}, {optAccessForceCreateDatabase, Variant(true)}},
       true, "ForceCreateDatabase"},
      {{{optExtendedAnsiSQL, Variant(true)}}, true, "ExtendedAnsiSQL"},
      {{{optDriverVersion, Variant(int32_t(dvAccdb))}}, true, "DriverVersion"},
      {{{optReadOnly, Variant(true)}}, false, "ReadOnly"},
      {{{optCharset, Variant(int32_t(acCP1252))}}, false, "Charset"},
  };
  for (const Case& c : cases) {
    auto connection = CreateObject<TAccessConnection>();
    if (c.direct) connection->SetOption(optAccessDirect, Variant(true));
    connection->SetOption(optDatabase, Variant(DataFile("jet3-northwind.mdb")));
    // These calls stand outside ErrorOf, so each value must be accepted here; the refusal comes
    // only from Connect.
    for (const auto& [id, value] : c.options) connection->SetOption(id, value);
    EXPECT_EQ(ErrorOf([&] { connection->Connect(""); }), ::Format("The %s option is not supported", c.name));
    EXPECT_FALSE(connection->GetConnected());
  }
}

TEST(AccessConnection, ConnectsThroughTheConnectorAndTheJetClassesTakeIt) {
  std::unique_ptr<TAccessConnection> connection = NewAccessConnection("jet3-northwind.mdb");
  connection->Connect("");
  ASSERT_TRUE(connection->GetConnected());
  auto* engine = dynamic_cast<TJetVirtualConnection*>(connection->EngineConnection());
  ASSERT_NE(engine, nullptr);
  // The option was set on the provider connection, so this shows it was handed on to the engine
  // connection.
  EXPECT_TRUE(engine->ReadOnly);
  EXPECT_EQ(RecordSetRows(*connection, "SELECT CompanyName FROM Shippers WHERE ShipperID = 2"),
            Rows{{"United Package"}});
  auto metaData = CreateObject<TJetVirtualMetaData>();
  metaData->SetConnection(connection.get());
  EXPECT_EQ(metaData->JetConnection(), engine);

  // A second provider connection shares the engine connection.
  auto shared = CreateObject<TAccessConnection>();
  shared->SetOption(optAccessDirect, Variant(true));
  // No database option is set on this connection; the open engine connection comes entirely from
  // the one assigned.
  shared->AssignConnect(connection.get());
  EXPECT_TRUE(shared->GetConnected());
  EXPECT_EQ(shared->EngineConnection(), engine);
  // Destroying one sharer must not close the engine connection while the first connection still
  // uses it.
  shared.reset();
  EXPECT_TRUE(engine->GetConnected());

  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  // The raw engine pointer is read after Disconnect, so disconnecting may close the engine
  // connection but must not destroy it.
  EXPECT_FALSE(engine->GetConnected());
}

TEST(AccessConnection, ConnectorOptions) {
  TJetConnector connector(nullptr);
  // An id the connector does not handle raises an error carrying that id; it is not silently
  // ignored.
  EXPECT_EQ(ErrorOf([&] { connector.SetOption(25, Variant(1)); }), "Unknown prop 25");
  connector.SetOption(optDatabase, Variant(DataFile("ace14-table1.accdb")));
  connector.SetOption(optReadOnly, Variant(true));
  connector.Connect();
  ASSERT_NE(connector.JetConnection(), nullptr);
  // Query prefixes each cell with a type tag, so a count of 3 reads "i:3", while RecordSetRows
  // returns bare text.
  EXPECT_EQ(Query(*connector.JetConnection(), "SELECT count(*) FROM Table1"), Rows{{"i:3"}});
}

TEST(AccessConnection, ConnectionStringKeysSetTheOptions) {
  auto connection = CreateObject<TAccessConnection>();
  connection->SetOption(optAccessDirect, Variant(true));
  // The builder reaches the options only through these two callbacks. They capture the connection
  // by reference, so it must outlive the builder; being declared first, it is destroyed last.
  auto builder = TAccessConnectionStringBuilder::Class().Create(
      [&](int32_t id) {
        Variant value;
        connection->GetOption(id, value);
        return value;
      },
      [&](int32_t id, const Variant& value) { connection->SetOption(id, value); });
  // Text becomes typed option values: "True" turns into a boolean and "accp1252" matches acCP1252
  // despite its letter case. Nothing connects, so x.mdb need not exist.
  builder->SetConnectionString("Database=x.mdb;Read Only=True;Character Set=accp1252");
  EXPECT_EQ(connection->Database, "x.mdb");
  EXPECT_TRUE(connection->ReadOnly);
  EXPECT_EQ(connection->Charset, acCP1252);
}

TEST(AccessConnection, ProviderClassesNameTheAccessDialect) {
  const TAccessCommandClass& command = TAccessCommand::Class();
  // Class objects are compared by address, so an equal but separate descriptor would fail.
  EXPECT_EQ(&command.GetSQLInfoClass(), &TAccessSQLInfo::Class());
  EXPECT_EQ(command.GetParserClass(), &TAccessParser::Class());
  EXPECT_EQ(&command.GetParamDescClass(), &TAccessParamDesc::Class());
  // The map rules class is represented by its Create function, so the cast gives that function the
  // reference type being compared.
  EXPECT_EQ(command.GetMapRulesClass(), static_cast<TCRMapRulesClassRef>(&TAccessMapRules::Create));
  // The record set never makes a command of its own, so none can be made.
  EXPECT_EQ(ErrorOf([] { CreateObject<TAccessRecordSet>(); }), "Assertion failed (AccessClasses, line 719)");
}
