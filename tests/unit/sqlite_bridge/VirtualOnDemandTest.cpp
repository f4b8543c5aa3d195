// Tables created for the statements that name them (cmOnDemand), and
// connections that take over another's database.
#include <gtest/gtest.h>

#include "LiteTestUtil.h"
#include "VirtualTestUtil.h"

namespace {

// Checks tables that exist in SQLite only while a statement naming them is held, and connections
// that work on a database another one opened. The on-demand tests register fakes, prepare or open
// statements, and read sqlite_master to see tables come and go while their registrations stay. The
// sharing tests then disconnect the borrower and query the owner again, to show that its database
// survived. The last test runs virtual tables with the direct option off.
std::unique_ptr<TCRVirtualConnection> OnDemandConnection() {
  auto connection = NewVirtualConnection();
  connection->SetOption(optTableCreationMode, Variant(int32_t(cmOnDemand)));
  AddFake(*connection, "alpha", {{"a"}}, {{Variant(1)}, {Variant(2)}});
  AddFake(*connection, "beta", {{"b"}}, {{Variant(3)}});
  AddFake(*connection, "gamma", {{"g"}}, {{Variant(4)}}, "s");
  return connection;
}

// The tables SQLite has in the main schema.
Rows Created(TCRVirtualConnection& connection) {
  // This query names no registered table, so looking does not create or hold one.
  return Query(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

// The command is prepared but not run, which is enough to create the tables it names. The caller
// ends the hold with Unprepare.
std::unique_ptr<TCRCommand> PreparedCommand(TCRVirtualConnection& connection, const std::string& sql) {
  std::unique_ptr<TCRCommand> command = connection.GetCommandClass().Create();
  command->SetConnection(&connection);
  command->SetSQL(sql);
  command->Prepare();
  return command;
}

TCRRecordSetPtr OpenRecordSet(TCRVirtualConnection& connection, const std::string& sql) {
  // Ownership moves from the created object to the returned pointer, so the release must stay
  // inside this expression.
  TCRRecordSetPtr r(connection.GetRecordSetClass().Create().release());
  r->SetConnection(&connection);
  r->SetSQL(sql);
  r->Open();
  return r;
}

}  // namespace

TEST(VirtualOnDemand, StatementsCreateAndDropTheTablesTheyName) {
  auto c = OnDemandConnection();
  Variant mode;
  c->GetOption(optTableCreationMode, mode);
  EXPECT_EQ(mode.AsInteger(), cmOnDemand);
  EXPECT_EQ(Created(*c), Rows{});
  // A prepared statement holds the tables it names until it is unprepared.
  auto first = PreparedCommand(*c, "SELECT a FROM alpha WHERE a > (SELECT count(*) FROM \"beta\")");
  EXPECT_EQ(Created(*c), (Rows{{"t:alpha"}, {"t:beta"}}));
  auto second = PreparedCommand(*c, "SELECT * FROM ALPHA");
  // Alpha is held by both statements and beta only by this one, so beta goes while alpha waits for
  // the second to let go. The second spelled it ALPHA, so holds ignore case.
  first->Unprepare();
  EXPECT_EQ(Created(*c), Rows{{"t:alpha"}});
  second->Unprepare();
  EXPECT_EQ(Created(*c), Rows{});
  // The registrations stay: the next statement creates them again.
  EXPECT_NE(c->FindVirtualData("", "alpha"), nullptr);
  auto again = OpenRecordSet(*c, "SELECT a FROM alpha");
  EXPECT_EQ(again->GetRecordCount(), 2);
  again->Close();
  EXPECT_EQ(Created(*c), Rows{});
  // A schema-qualified table; names no table registers are SQLite's.
  auto gamma = PreparedCommand(*c, "SELECT g FROM s.gamma, sqlite_master");
  // Gamma was registered in schema s, so it appears in that schema's own table list and not in the
  // one Created reads.
  EXPECT_EQ(Query(*c, "SELECT name FROM s.sqlite_master"), Rows{{"t:gamma"}});
  gamma->Unprepare();
  EXPECT_EQ(Query(*c, "SELECT name FROM s.sqlite_master"), Rows{});
  auto joined = OpenRecordSet(*c, "SELECT g FROM s.gamma, alpha");
  // One gamma row joined with two alpha rows gives two.
  EXPECT_EQ(joined->GetRecordCount(), 2);
  joined->Close();
  // A statement run without a record set lets go when it is done.
  c->ExecuteSQL("SELECT count(*) FROM beta");
  EXPECT_EQ(Created(*c), Rows{});
  // On-demand creation does not go through this counter, which stays at zero after all the
  // statements above.
  EXPECT_EQ(c->CreatedCount, 0);
}

// A hold belongs to the connect under which it was taken. If the old command's Unprepare counted
// against the new alpha, it would drop the table while the fresh command still uses it.
TEST(VirtualOnDemand, DisconnectForgetsWhatStatementsHeld) {
  auto c = OnDemandConnection();
  auto before = PreparedCommand(*c, "SELECT a FROM alpha");
  c->Disconnect();
  c->Connect("");
  AddFake(*c, "alpha", {{"a"}}, {{Variant(5)}});
  auto fresh = PreparedCommand(*c, "SELECT a FROM alpha");
  // The statement of the first connect gives nothing back to this one.
  before->Unprepare();
  EXPECT_EQ(Created(*c), Rows{{"t:alpha"}});
  fresh->Unprepare();
  EXPECT_EQ(Created(*c), Rows{});
}

TEST(LiteAssign, AssignConnectSharesTheDatabaseWithoutClosingIt) {
  auto owner = OpenMemory();
  // An unusual value, so that finding it on another connection shows it was copied from here.
  owner->SetOption(optBusyTimeout, Variant(77));
  owner->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  owner->ExecuteSQL("INSERT INTO t VALUES (1)");
  auto shared = TSQLiteConnection::Class().Create();
  auto* lite = static_cast<TSQLiteConnection*>(shared.get());
  // Assigning a connection to itself does nothing and leaves it unconnected.
  lite->AssignConnect(lite);
  EXPECT_FALSE(lite->GetConnected());
  lite->AssignConnect(owner.get());
  EXPECT_TRUE(lite->GetConnected());
  EXPECT_EQ(lite->Handle(), owner->Handle());
  EXPECT_EQ(lite->GetBusyTimeout(), 77);
  EXPECT_EQ(QueryValue(*lite, "SELECT count(*) FROM t").AsInteger(), 1);
  // The borrower lets go of the handle without closing it, so the owner can still count its row.
  lite->Disconnect();
  EXPECT_FALSE(lite->GetConnected());
  EXPECT_EQ(QueryValue(*owner, "SELECT count(*) FROM t").AsInteger(), 1);
  lite->AssignConnect(owner.get());
  // Assigning null ends the sharing just as Disconnect does, and the owner's database again stays
  // open.
  lite->AssignConnect(nullptr);
  EXPECT_FALSE(lite->GetConnected());
  EXPECT_EQ(QueryValue(*owner, "SELECT a FROM t").AsInteger(), 1);

  // Assign copies the options, not the open database.
  auto copy = TSQLiteConnection::Class().Create();
  auto* other = static_cast<TSQLiteConnection*>(copy.get());
  other->Assign(owner.get());
  EXPECT_EQ(other->Handle(), nullptr);
  EXPECT_EQ(other->GetBusyTimeout(), 77);
  EXPECT_EQ(other->GetDatabase(), ":memory:");
  other->Connect("");
  // The copied name ":memory:" opens a separate, empty database, so the owner's table t is not
  // there.
  EXPECT_EQ(QueryValue(*other, "SELECT count(*) FROM sqlite_master").AsInteger(), 0);
}

TEST(LiteAssign, VirtualConnectionSharesModuleAndTables) {
  auto owner = NewVirtualConnection();
  owner->SetOption(optTableCreationMode, Variant(int32_t(cmOnDemand)));
  AddFake(*owner, "alpha", {{"a"}}, {{Variant(1)}});
  auto shared = CreateObject<TCRVirtualConnection>();
  shared->AssignConnect(owner.get());
  EXPECT_TRUE(shared->GetConnected());
  EXPECT_EQ(shared->TableCreationMode, cmOnDemand);
  // Both connections return the same registration object, not a copy of it.
  EXPECT_EQ(shared->FindVirtualData("", "alpha"), owner->FindVirtualData("", "alpha"));
  auto r = OpenRecordSet(*shared, "SELECT a FROM alpha");
  EXPECT_EQ(r->GetRecordCount(), 1);
  // Closed before the borrower disconnects, so no statement of its own still holds alpha.
  r->Close();
  shared->Disconnect();
  // The borrower gives up its link to the table list, while the owner's list goes on working
  // below.
  EXPECT_EQ(shared->GetVirtualTables(), nullptr);
  // The owner keeps its database, its registrations and their tables.
  EXPECT_NE(owner->FindVirtualData("", "alpha"), nullptr);
  auto again = OpenRecordSet(*owner, "SELECT a FROM alpha");
  EXPECT_EQ(again->GetRecordCount(), 1);
}

TEST(VirtualLibraryMode, VirtualTablesThroughTheLoadedLibrary) {
  auto c = CreateObject<TCRVirtualConnection>();
  // Set before Connect, so that the connection opens through a loaded library; the handle checked
  // below confirms it.
  c->SetOption(optDirect, Variant(false));
  c->Connect("");
  EXPECT_FALSE(c->API().GetDirect());
  EXPECT_NE(c->API().GetLibraryHandle(), nullptr);
  AddFake(*c, "alpha", {{"a"}}, {{Variant(1)}, {Variant(2)}});
  // An aggregate gives one row however many it reads; the next query checks the rows themselves.
  auto r = OpenRecordSet(*c, "SELECT sum(a) FROM alpha WHERE a > 0");
  EXPECT_EQ(r->GetRecordCount(), 1);
  r->Close();
  EXPECT_EQ(Query(*c, "SELECT a FROM alpha ORDER BY a DESC"), (Rows{{"i:2"}, {"i:1"}}));
}
