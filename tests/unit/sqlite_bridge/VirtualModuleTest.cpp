// The virtual-table module over a fake row source: planning, writing,
// errors across SQLite, registration and teardown.
#include <gtest/gtest.h>

#include "VirtualTestUtil.h"
#include "platform/Bcd.h"
#include "sqlite_bridge/LiteErrorVirtual.h"

namespace {

// Runs SQL against SQLite virtual tables whose rows come from an in-memory fake source, and checks
// both what SQLite returns and what the source was asked to do. The planning and writing tests
// build a Fixture, query through its connection, then read the source's Log for the filters,
// values and calls that reached it. Result cells are compared as text with a type tag, such as
// i:2, t:bob, r:9 or NULL. A function put in Throws under an entry's name makes that entry fail.
// The later tests register, drop and disconnect tables, and check the BCD collation.
std::vector<FakeColumn> PeopleColumns() {
  return {{"Id", dtInt32, 0, 0, true, true}, {"Name", dtString, 10}, {"Score", dtFloat}, {"Amount", dtBCD, 18, 4}};
}

// Names 2 and 3 differ only in case, so a comparison under the wrong collation changes the result.
// Name, Score and Amount each have a null in some row, and Id equals the row's position, which
// lets tests compare it with rowid.
std::vector<std::vector<Variant>> PeopleRows() {
  return {{Variant(1), Variant("ann"), Variant(1.5), VarFMTBcdCreate(StrToBcd("10"))},
          {Variant(2), Variant("bob"), Variant::Null(), VarFMTBcdCreate(StrToBcd("-1"))},
          {Variant(3), Variant("Bob"), Variant(3.0), VarFMTBcdCreate(StrToBcd("0.5"))},
          {Variant(4), Variant::Null(), Variant(-2.0), Variant::Null()}};
}

struct Fixture {
  std::unique_ptr<TCRVirtualConnection> Connection = NewVirtualConnection();
  // Initialised after Connection because AddFake needs the live connection; keep the two members
  // in this order.
  TFakeRowSource* People = AddFake(*Connection, "People", PeopleColumns(), PeopleRows());
};

// (field, operation) of the items a filter received, in argument order.
std::vector<std::pair<int, int>> ItemsOf(const TVirtualConstraint& plan) {
  // Operators are kept as plain ints, so that the pairs can be compared with a literal list and
  // printed on failure.
  std::vector<std::pair<int, int>> items;
  for (const auto& item : plan.Items) items.emplace_back(item.FieldIndex, item.Operation);
  return items;
}

}  // namespace

TEST(VirtualModuleTest, ConstraintsArriveInArgumentOrder) {
  Fixture f;
  // Only row 2 meets all three conditions: its name is exactly 'bob', its Id is 2 and its Score is
  // null.
  Rows rows = Query(*f.Connection, "SELECT Id FROM People WHERE Name = 'bob' AND Id >= 2 AND Score IS NULL");
  EXPECT_EQ(rows, (Rows{{"i:2"}}));
  ASSERT_FALSE(f.People->Log->Filters.empty());
  const TVirtualConstraint& plan = f.People->Log->Filters.back();
  EXPECT_GE(plan.PlanNo, 1);
  auto items = ItemsOf(plan);
  // Field indexes follow PeopleColumns: Name is 1, Id is 0 and Score is 2. The expected order is
  // that of the WHERE clause, not that of the columns.
  std::vector<std::pair<int, int>> expected = {{1, ntEqual}, {0, ntMoreEqual}, {2, ntIsNull}};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(plan.Items[0].Value.AnsiStrValue, "bob");
  EXPECT_EQ(plan.Items[1].Value.IntValue, 2);
  // ArgIndex counts from 1, so the item at position 0 carries 1 and the one at position 2 carries
  // 3.
  for (size_t i = 0; i < plan.Items.size(); ++i) EXPECT_EQ(plan.Items[i].ArgIndex, static_cast<int>(i + 1));
}

// A plan is told apart by its fields and operators, not by the values compared. Id = 1 and Id = 3
// get one number, Id < 3 gets another, so three queries leave two plans.
TEST(VirtualModuleTest, EqualPlansShareANumber) {
  Fixture f;
  Query(*f.Connection, "SELECT * FROM People WHERE Id = 1");
  int first = f.People->Log->Filters.back().PlanNo;
  Query(*f.Connection, "SELECT * FROM People WHERE Id = 3");
  EXPECT_EQ(f.People->Log->Filters.back().PlanNo, first);
  Query(*f.Connection, "SELECT * FROM People WHERE Id < 3");
  EXPECT_NE(f.People->Log->Filters.back().PlanNo, first);
  EXPECT_EQ(f.People->GetPlanCount(), 2);
}

TEST(VirtualModuleTest, ComparisonsSQLiteMakesItselfAreNotPassedDown) {
  // Each condition compares in a way that the source must not be asked to apply. NOCASE, for
  // example, has to find both 'bob' and 'Bob', and a source filtering by exact text would lose one
  // of them before SQLite saw it.
  struct Case {
    const char* Where;
    Rows Expected;
  } cases[] = {
      {"Name LIKE 'b%'", {{"i:2"}, {"i:3"}}},
      {"rowid = 2", {{"i:2"}}},
      {"Name IS 'bob'", {{"i:2"}}},
      {"Name = 'BOB' COLLATE NOCASE", {{"i:2"}, {"i:3"}}},
      {"Name = 'bob ' COLLATE RTRIM", {{"i:2"}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Rows rows = Query(*f.Connection, std::string("SELECT Id FROM People WHERE ") + c.Where + " ORDER BY Id");
    EXPECT_EQ(rows, c.Expected) << c.Where;
    // An empty item list means the source was asked for its rows unfiltered, leaving SQLite to
    // pick the matching ones.
    for (const auto& plan : f.People->Log->Filters) EXPECT_TRUE(plan.Items.empty()) << c.Where;
  }
}

TEST(VirtualModuleTest, DecimalColumnsPassTheirCollation) {
  Fixture f;
  // The amounts are 10, -1, 0.5 and null. Those below 1 are -1 in row 2 and 0.5 in row 3, and
  // sorting by value puts them in that order; the null matches nothing.
  Rows rows = Query(*f.Connection, "SELECT Id FROM People WHERE Amount < '1' ORDER BY Amount");
  EXPECT_EQ(rows, (Rows{{"i:2"}, {"i:3"}}));
  ASSERT_FALSE(f.People->Log->Filters.empty());
  auto items = ItemsOf(f.People->Log->Filters.back());
  EXPECT_EQ(items, (std::vector<std::pair<int, int>>{{3, ntLess}}));
  // The collation name travels with the constraint, so the source can tell that this text is to be
  // compared as a decimal.
  EXPECT_EQ(f.People->Log->Filters.back().Items[0].CollationName, "BCD");
}

// Planning may change how rows are found but never which rows come back. The queries mix types,
// nulls and unconvertible text, where a source's own comparison could most easily differ from
// SQLite's.
TEST(VirtualModuleTest, SameRowsWithPlanningOnOffAndIgnored) {
  const char* queries[] = {
      "SELECT Id FROM People WHERE Id = 2",
      "SELECT Id FROM People WHERE Id > 1 AND Id <= 3",
      "SELECT Id FROM People WHERE Id <> 2",
      "SELECT Id FROM People WHERE Name = 'bob'",
      "SELECT Id FROM People WHERE Name > 'Bob'",
      "SELECT Id FROM People WHERE Name IS NULL",
      "SELECT Id FROM People WHERE Name IS NOT NULL AND Score < 2",
      "SELECT Id FROM People WHERE Score >= 1.5",
      "SELECT Id FROM People WHERE Score = 3",
      "SELECT Id FROM People WHERE Id = '2'",
      "SELECT Id FROM People WHERE Amount > 0",
      "SELECT Id FROM People WHERE Amount = '0.50'",
      "SELECT Id FROM People WHERE Id IN (1, 3)",
      "SELECT a.Id, b.Id FROM People a JOIN People b ON b.Id = a.Id + 1 ORDER BY 1, 2",
      "SELECT Id FROM People WHERE Id = NULL",
      "SELECT Id FROM People WHERE Id = 'x'",
      "SELECT Id FROM People WHERE Id < 'x'",
      "SELECT Id FROM People WHERE Amount = 'abc'",
      "SELECT Id FROM People WHERE Score > '1e0'",
      "SELECT Id FROM People WHERE Name = 5",
      "SELECT Id FROM People WHERE Id = 2.0",
      "SELECT Id FROM People WHERE Id > 1.5",
  };
  for (const char* sql : queries) {
    // Planning on, planning on with indexable columns, off, and a row
    // source that ignores every constraint.
    Rows results[4];
    for (int mode = 0; mode < 4; ++mode) {
      Fixture f;
      // Mode 0 plans without indexable columns, mode 1 adds them, mode 2 refuses to plan, and mode
      // 3 plans but filters nothing. Mode 3 gives the right rows only if SQLite checks the
      // conditions again itself.
      f.People->CanPlan = mode != 2;
      f.People->Indexable = mode == 1;
      f.People->IgnoreConstraints = mode == 3;
      std::string text = sql;
      // Rows may arrive in another order when the plan changes, so a query without its own ORDER
      // BY is sorted by its first column before the modes are compared.
      if (text.find("ORDER BY") == std::string::npos) text += " ORDER BY 1";
      results[mode] = Query(*f.Connection, text);
    }
    for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(results[0], results[mode]) << sql << " mode " << mode;
  }
}

// The prepared update keeps the plan chosen when it was compiled. If its number came to mean
// another plan after the statements in between, the second run could change the wrong rows, so the
// final query lists every row rather than just row 3.
TEST(VirtualModuleTest, PreparedUpdateAfterOtherPlanningTouchesOnlyItsRows) {
  Fixture f;
  RawStatement update(*f.Connection, "UPDATE People SET Name = ?1 WHERE Id = ?2");
  update.Bind(1, Variant("x"));
  update.Bind(2, Variant(2));
  update.All();
  // Writes and other statements clear and renumber the plans.
  Exec(*f.Connection, "INSERT INTO People (Id, Name) VALUES (5, 'eve')");
  Query(*f.Connection, "SELECT * FROM People WHERE Name > 'a'");
  Query(*f.Connection, "SELECT * FROM People WHERE Score < 0 AND Id <> 1");
  // The statement is bound and run again without being prepared anew, which is what makes the old
  // plan matter.
  update.Bind(1, Variant("y"));
  update.Bind(2, Variant(3));
  update.All();
  Rows rows = Query(*f.Connection, "SELECT Id, Name FROM People ORDER BY Id");
  EXPECT_EQ(rows, (Rows{{"i:1", "t:ann"}, {"i:2", "t:x"}, {"i:3", "t:y"}, {"i:4", "NULL"}, {"i:5", "t:eve"}}));
}

TEST(VirtualModuleTest, WritesThroughXUpdate) {
  Fixture f;
  Exec(*f.Connection, "INSERT INTO People (Id, Name, Score) VALUES (7, 'zed', 0.25)");
  // The rowid is the next row position, 5 after four rows, and has nothing to do with the inserted
  // Id of 7.
  EXPECT_EQ(f.Connection->API().sqlite3_last_insert_rowid(f.Connection->Handle()), 5);
  ASSERT_EQ(f.People->Log->Inserts.size(), 1u);
  EXPECT_EQ(f.People->Log->Inserts[0][1].State, vsNew);

  Exec(*f.Connection, "UPDATE People SET Score = 9 WHERE Id = 3");
  ASSERT_EQ(f.People->Log->Updates.size(), 1u);
  const TVirtualValues& values = f.People->Log->Updates[0];
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[2].State, vsChanged);
  // The literal 9 is an integer and reaches the source as one, although Score is a float column;
  // reading it back gives r:9.
  EXPECT_EQ(values[2].IntValue, 9);
  // Columns the UPDATE does not name are marked vsNone. The state is what separates them from a
  // column set to NULL, since their value type is vrNull.
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(values[i].State, vsNone) << i;
    EXPECT_EQ(values[i].ValueType, vrNull) << i;
  }
  Rows rows = Query(*f.Connection, "SELECT rowid, Id, Name, Score, Amount FROM People WHERE Id = 3");
  // A decimal a double holds exactly goes to SQLite as that double.
  EXPECT_EQ(rows, (Rows{{"i:3", "i:3", "t:Bob", "r:9", "r:0.5"}}));

  // Text keeps an embedded NUL; an empty blob stays an empty blob.
  Exec(*f.Connection, "INSERT INTO People (Id, Name) VALUES (8, CAST(x'610062' AS TEXT)), (9, x'')");
  ASSERT_EQ(f.People->Log->Inserts.size(), 3u);
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold only "a".
  EXPECT_EQ(f.People->Log->Inserts[1][1].AnsiStrValue, std::string("a\0b", 3));
  EXPECT_EQ(f.People->Log->Inserts[2][1].ValueType, vrBlob);
  EXPECT_EQ(f.People->Log->Inserts[2][1].Blob->GetDataSize(), 0u);
  // Removes the rows with Ids 8 and 9, which makes two entries in Deletes. The delete of Id 2
  // below is therefore the third, at index 2.
  Exec(*f.Connection, "DELETE FROM People WHERE Id >= 8");

  Exec(*f.Connection, "DELETE FROM People WHERE Id = 2");
  ASSERT_EQ(f.People->Log->Deletes.size(), 3u);
  EXPECT_EQ(f.People->Log->Deletes[2][0].IntValue, 2);
  EXPECT_EQ(f.People->Log->Deletes[2][0].State, vsDeleted);
  // Four rows at the start, three inserted and three deleted, leave four.
  EXPECT_EQ(Query(*f.Connection, "SELECT count(*) FROM People"), (Rows{{"i:4"}}));
  EXPECT_GE(f.People->Log->Resets, 3);
}

// The source throws while SQLite is calling into the module. The caller must still get the same
// exception type with its message, not a general SQLite error.
TEST(VirtualModuleTest, ThrowingEntriesReachTheCaller) {
  struct Case {
    const char* Entry;
    const char* SQL;
  } cases[] = {
      {"OpenFilter", "SELECT * FROM People WHERE Id = 1"},
      {"NextRecord", "SELECT * FROM People"},
      {"GetFieldValue", "SELECT Name FROM People"},
      {"InsertRecord", "INSERT INTO People (Id) VALUES (9)"},
      {"UpdateRecord", "UPDATE People SET Name = 'q' WHERE Id = 1"},
      {"DeleteRecord", "DELETE FROM People WHERE Id = 1"},
      {"StartTransaction", "INSERT INTO People (Id) VALUES (9)"},
      {"EstimateCost", "SELECT * FROM People WHERE Id = 1"},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string entry = c.Entry;
    // The name is captured by value, as the function is stored in Throws and runs later, during
    // the query.
    f.People->Throws[entry] = [entry] { throw EFakeSourceError("fake failure in " + entry); };
    try {
      Query(*f.Connection, c.SQL);
      ADD_FAILURE() << c.Entry << " did not raise";
    } catch (const EFakeSourceError& e) {
      EXPECT_EQ(e.Message(), "fake failure in " + entry);
    } catch (const std::exception& e) {
      // Reached when the failure arrives as some other type, for example turned into an SQLite
      // error, which counts as a test failure.
      ADD_FAILURE() << c.Entry << " raised another error: " << e.what();
    }
    f.People->Throws.clear();
    // With the fault removed, the same connection must work again, and a count of four shows that
    // the failed insert or delete changed nothing.
    EXPECT_EQ(Query(*f.Connection, "SELECT count(*) FROM People"), (Rows{{"i:4"}})) << c.Entry;
  }
}

// SQLite opens a statement's table cursor anew at every execution: the
// table keeps the one closed last for the next, unless an entry of it
// failed (its state is then not to be trusted).
TEST(VirtualModuleTest, AClosedCursorServesTheNextStatementUnlessItFailed) {
  Fixture f;
  TSQLiteVirtualTable* table = f.Connection->GetVirtualTables()->Find("", "People");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Query(*f.Connection, "SELECT Name FROM People WHERE Id = 2"), (Rows{{"t:bob"}}));
  // Kept only to compare addresses: finding the same pointer after the next query shows that the
  // cursor was used again, not replaced.
  const TSQLiteVirtualTableCursor* kept = table->SpareCursor();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Query(*f.Connection, "SELECT Name FROM People WHERE Name = 'Bob'"), (Rows{{"t:Bob"}}));
  EXPECT_EQ(table->SpareCursor(), kept);
  // The spare is not counted as an open cursor.
  EXPECT_EQ(table->CursorCount(), 0);
  for (const char* entry : {"OpenFilter", "NextRecord", "GetFieldValue"}) {
    f.People->Throws[entry] = [] { throw EFakeSourceError("fake failure"); };
    EXPECT_THROW(Query(*f.Connection, "SELECT Name FROM People WHERE Id >= 1"), EFakeSourceError) << entry;
    EXPECT_EQ(table->SpareCursor(), nullptr) << entry;
    f.People->Throws.clear();
    // A working query after the failure leaves a new spare behind, so the next entry in the loop
    // also starts with a kept cursor to lose.
    EXPECT_EQ(Query(*f.Connection, "SELECT Name FROM People WHERE Id = 1"), (Rows{{"t:ann"}})) << entry;
    EXPECT_NE(table->SpareCursor(), nullptr) << entry;
  }
}

TEST(VirtualModuleTest, NoFieldsDeclaresAnIdColumn) {
  auto connection = NewVirtualConnection();
  AddFake(*connection, "Empty", {}, {});
  EXPECT_EQ(Query(*connection, "SELECT count(*) FROM Empty"), (Rows{{"i:0"}}));
  RawStatement statement(*connection, "SELECT * FROM Empty");
  // SQLite cannot declare a table without columns, so a source with no fields shows up with a
  // single column of this name.
  EXPECT_STREQ(connection->API().sqlite3_column_name(statement.Handle(), 0), "_id");
}

TEST(VirtualModuleTest, RegistrationAndQuotedNames) {
  auto connection = NewVirtualConnection();
  // The names hold a closing bracket, a double quote or a keyword, so the SQL that creates the
  // tables works only if it quotes and escapes them properly.
  AddFake(*connection, "a]b", {{"x", dtInt32}}, {{Variant(1)}});
  AddFake(*connection, "q\"t", {{"x", dtInt32}}, {{Variant(2)}}, "s]1");
  AddFake(*connection, "Order", {{"x", dtInt32}}, {{Variant(3)}}, "MAIN");
  AddFake(*connection, "t2", {{"x", dtInt32}}, {{Variant(4)}}, "s]1");
  EXPECT_EQ(Query(*connection, "SELECT x FROM \"a]b\""), (Rows{{"i:1"}}));
  EXPECT_EQ(Query(*connection, "SELECT x FROM \"s]1\".\"q\"\"t\""), (Rows{{"i:2"}}));
  EXPECT_EQ(Query(*connection, "SELECT x FROM [Order]"), (Rows{{"i:3"}}));
  EXPECT_EQ(Query(*connection, "SELECT x FROM \"s]1\".t2"), (Rows{{"i:4"}}));
  EXPECT_EQ(connection->CreatedCount, 4);
  // Registered under "MAIN" and "Order", found as "main" and "ORDER": lookup ignores case in both
  // schema and table name.
  ASSERT_NE(connection->FindVirtualData("main", "ORDER"), nullptr);
  EXPECT_EQ(connection->FindVirtualData("", "nothing"), nullptr);

  auto expectError = [&](const std::string& schema, const std::string& name, const std::string& message) {
    try {
      AddFake(*connection, name, {}, {}, schema);
      ADD_FAILURE() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  expectError("", "order", "Table order already registered");
  // A main-schema name matches a table of any schema.
  expectError("", "T2", "Table T2 already registered");
  expectError("", "", "Table name cannot be empty");
  EXPECT_THROW(connection->CreateVirtualTable("", "nothing"), EVirtualQueryError);
  connection->DropVirtualTable("", "nothing");  // nothing happens
  connection->DropVirtualTable("", "a]b");
  EXPECT_EQ(connection->FindVirtualData("", "a]b"), nullptr);
  // Dropping removes SQLite's table as well as the registration, so the name no longer resolves.
  EXPECT_THROW(Query(*connection, "SELECT x FROM \"a]b\""), ESQLiteError);
}

// One table's failing close must not stop the disconnect: the other tables are still dropped, the
// database is closed, and only then does the error reach the caller.
TEST(VirtualModuleTest, DisconnectAfterAFailingDropClosesAndRaises) {
  auto connection = NewVirtualConnection();
  TFakeRowSource* first = AddFake(*connection, "First", {{"x", dtInt32}}, {{Variant(1)}});
  TFakeRowSource* failing = AddFake(*connection, "Failing", {{"x", dtInt32}}, {{Variant(1)}});
  TFakeRowSource* last = AddFake(*connection, "Last", {{"x", dtInt32}}, {{Variant(1)}});
  Query(*connection, "SELECT count(*) FROM Failing");
  // The logs are taken beforehand so that the close counts can be read after the tables have been
  // dropped.
  auto log1 = first->Log;
  auto log3 = last->Log;
  failing->Throws["CloseSource"] = [] { throw EFakeSourceError("cannot close"); };
  try {
    connection->Disconnect();
    ADD_FAILURE() << "Disconnect did not raise";
  } catch (const EFakeSourceError& e) {
    EXPECT_EQ(e.Message(), "cannot close");
  }
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->Handle(), nullptr);
  EXPECT_EQ(connection->GetVirtualTables()->Count(), 0);
  // The tables on both sides of the failing one were dropped.
  EXPECT_EQ(log1->CloseSourceCalls, 1);
  EXPECT_EQ(log3->CloseSourceCalls, 1);

  connection->Connect("");
  // A new connect starts without registrations, so the name First is free to be used again with
  // other rows.
  EXPECT_EQ(connection->FindVirtualData("", "First"), nullptr);
  AddFake(*connection, "First", {{"x", dtInt32}}, {{Variant(7)}});
  EXPECT_EQ(Query(*connection, "SELECT x FROM First"), (Rows{{"i:7"}}));
}

TEST(VirtualModuleTest, BCDCollation) {
  auto connection = NewVirtualConnection();
  EXPECT_EQ(Query(*connection, "SELECT x FROM (SELECT '10' AS x UNION ALL SELECT '-1' UNION ALL SELECT '0.5') "
                               "ORDER BY x COLLATE BCD"),
            (Rows{{"t:-1"}, {"t:0.5"}, {"t:10"}}));
  EXPECT_EQ(Query(*connection, "SELECT '1.50' = '1.5' COLLATE BCD"), (Rows{{"i:1"}}));
  try {
    // Text that is no number fails inside the comparison, and the conversion's own exception comes
    // out of the query.
    Query(*connection, "SELECT 'abc' < '1' COLLATE BCD");
    ADD_FAILURE();
  } catch (const EBcdOverflowException& e) {
    EXPECT_EQ(e.Message(), "in StrToBCD");
  }
  // Compared as text, '2' would sort after '10'. The query also shows that the collation still
  // works after the failed comparison.
  EXPECT_EQ(Query(*connection, "SELECT '2' < '10' COLLATE BCD"), (Rows{{"i:1"}}));
}
