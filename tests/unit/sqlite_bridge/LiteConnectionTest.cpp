// The SQLite connection and command over an in-memory database.
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "LiteTestUtil.h"
#include "platform/DateTime.h"
#include "platform/Interrupt.h"
#include "sqlite_bridge/LiteCollationVirtual.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"

namespace {

// A file-backed database in a folder of this test run.
std::string TempDatabase(const std::string& name) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("lite-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  // Asking for the same name again deletes the database there, so call this once per database and
  // keep the path.
  std::filesystem::remove(path);
  return path.string();
}

// Options are set before Connect so that they apply to the opening itself. TempDatabase has
// removed the file, so it must be created here. The timeout is in milliseconds.
std::unique_ptr<TSQLiteConnection> OpenFile(const std::string& path, int32_t busyTimeout) {
  std::unique_ptr<TCRConnection> c = TSQLiteConnection::Class().Create();
  c->SetOption(optDatabase, Variant(path));
  c->SetOption(optForceCreateDatabase, Variant(true));
  c->SetOption(optBusyTimeout, Variant(busyTimeout));
  c->Connect("");
  // Ownership moves from the base pointer to the derived one. The cast holds because the object
  // was created by TSQLiteConnection's own class.
  return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(c.release()));
}

// Returns 0 when fn raises nothing. Exceptions of another class are not caught here and fail the
// calling test.
int32_t ErrorCodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ESQLiteError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class LiteConnectionTest : public ::testing::Test {
protected:
  // Both are shared between tests, so statements or a refused word left by one test would change
  // the outcome of the next.
  void SetUp() override {
    RecordedStatements().clear();
    TRecordingCommand::Refused.clear();
  }
  void TearDown() override {
    std::error_code ignored;
    // TempDatabase is called just to learn the folder, which it also creates if need be. The
    // error_code form keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(std::filesystem::path(TempDatabase("none")).parent_path(), ignored);
  }
};

}  // namespace

TEST_F(LiteConnectionTest, ConnectRunsProbeAndPragmasInOrder) {
  auto c = OpenMemory(true);
  EXPECT_TRUE(c->GetConnected());
  const std::vector<std::string> expected = {"select * from sqlite_master", "PRAGMA locking_mode = NORMAL",
                                             "PRAGMA synchronous = NORMAL", "PRAGMA read_uncommitted = false",
                                             "PRAGMA foreign_keys = ON"};
  EXPECT_EQ(RecordedStatements(), expected);
  // This test registers nothing itself, so all 22 come from connecting; adding or dropping a
  // built-in function changes the number.
  EXPECT_EQ(c->GetFunctionManager().Count(), 22);
  EXPECT_EQ(c->GetServerVersionFull(), std::string(sqlite3_libversion()) + " (direct access)");
  // Options applied at once while connected; jmDefault issues nothing.
  RecordedStatements().clear();
  c->SetOption(optForeignKeys, Variant(false));
  c->SetOption(optJournalMode, Variant(int32_t(jmDefault)));
  EXPECT_EQ(RecordedStatements(), std::vector<std::string>{"PRAGMA foreign_keys = OFF"});
}

TEST_F(LiteConnectionTest, ErrorsCarryExtendedCodesAndMessages) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER UNIQUE)");
  c->ExecuteSQL("INSERT INTO t VALUES (1)");
  try {
    c->ExecuteSQL("INSERT INTO t VALUES (1)");
    FAIL();
  } catch (const ESQLiteError& e) {
    // 2067 is the extended code for a UNIQUE violation; its low byte, 19, is the general
    // constraint error that IsKeyViolation looks for.
    EXPECT_EQ(e.ErrorCode, 2067);
    EXPECT_EQ(e.Message(), "UNIQUE constraint failed: t.a");
    EXPECT_TRUE(e.IsKeyViolation());
  }
  try {
    c->ExecuteSQL("SELECT * FROM missing");
    FAIL();
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode, 1);
    EXPECT_EQ(e.Message(), "no such table: missing");
  }
  // Neither failure has changed the data or left the connection unusable.
  EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM t").AsInteger(), 1);
}

TEST_F(LiteConnectionTest, MultiStatementTextRunsWholeEachTime) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  std::unique_ptr<TCRCommand> cmd = c->GetCommandClass().Create();
  cmd->SetConnection(c.get());
  cmd->SetSQL("INSERT INTO t VALUES (?); INSERT INTO t VALUES (?)");
  // Parameters are numbered across the whole text, so the marker in the second statement is
  // parameter 1, counting from 0.
  ASSERT_EQ(cmd->Params().Count(), 2);
  cmd->Params()[0]->SetValue(Variant(int32_t(1)));
  cmd->Params()[1]->SetValue(Variant(int32_t(2)));
  cmd->Prepare();
  cmd->Execute();
  Variant rows;
  cmd->GetOption(optRowsAffected, rows);
  // One row from each INSERT: the count is summed over the statements and not taken from the last
  // one.
  EXPECT_EQ(rows.AsInteger(), 2);
  cmd->Execute();
  cmd->Unprepare();
  cmd->Execute();  // unprepared: prepares for itself
  Variant last;
  cmd->GetOption(optLastInsertId, last);
  // Three executions of two inserts fill rowids 1 to 6. The list below also shows that the
  // parameter values survive Unprepare.
  EXPECT_EQ(last.AsInt64(), 6);
  EXPECT_EQ(QueryValue(*c, "SELECT group_concat(a, ',') FROM t").AsString(), "1,2,1,2,1,2");
}

// The text SQLite is given for each form of parameter marker, and where the
// values given by position land.
TEST_F(LiteConnectionTest, MarkersReachSQLiteByNumberInTheFirstStatement) {
  struct MarkerCase {
    const char* Text;
    const char* ForSQLite;
    const char* Values;  // the parameters' values 1, 2, ... as the statement returns them
  } cases[] = {
      // By position: plain "?" where SQLite's next number is the parameter's,
      // "?NNN" where it is not.
      {"SELECT ?, ?", "SELECT ?, ?", "1,2"},
      {"SELECT ?2, ?", "SELECT ?2, ?", "2,3"},
      {"SELECT ?, ?1", "SELECT ?, ?1", "1,1"},
      // By name: ":name", whichever of ":", "$" and "@" it was written with.
      {"SELECT :a, ?", "SELECT :a, ?", "1,2"},
      {"SELECT $a, @b, :a", "SELECT :a, :b, :a", "1,2,1"},
      // After the first statement every marker goes by name, "?" as ":pN".
      {"SELECT 0; SELECT ?, ?", "SELECT 0; SELECT :p1, :p2", "1,2"},
      {"SELECT ?; SELECT ?", "SELECT ?; SELECT :p2", "2"},
  };
  auto c = OpenMemory();
  for (const MarkerCase& k : cases) {
    SCOPED_TRACE(k.Text);
    auto r = MakeRecordSet(*c, k.Text);
    TCRCommand& command = *r->GetCommand();
    EXPECT_EQ(command.GetSQL(), k.ForSQLite);
    // Parameter i gets the value i + 1, so the returned values tell which parameter a marker took.
    // In "SELECT ?2, ?" the plain marker takes the number after the highest so far, 3, which gives
    // "2,3" and leaves parameter 1 unused.
    for (int32_t i = 0; i < command.Params().Count(); ++i) command.Params()[i]->SetValue(Variant(i + 1));
    r->Open();
    void* buffer = r->AllocRecBuf();
    r->SetToBegin();
    r->GetNextRecord(buffer);
    std::string values;
    for (TFieldDesc* field : r->Fields()) {
      if (!values.empty()) values += ',';
      values += VarToStr(r->GetFieldAsVariant(field, buffer));
    }
    TData::FreeRecBuf(buffer);
    // Where the text has two statements, the row comes from the second, so "SELECT ?; SELECT ?"
    // shows 2 and not 1.
    EXPECT_EQ(values, k.Values);
    r->Close();
  }
}

TEST_F(LiteConnectionTest, DescendantRefusesTextBeforeAnythingRuns) {
  auto c = OpenMemory(true);
  c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  c->ExecuteSQL("INSERT INTO t VALUES (1)");
  TRecordingCommand::Refused = "DROP";
  EXPECT_EQ(ErrorText([&] { c->ExecuteSQL("SELECT 1; /* x */ drop table t"); }), "DROP statements are not allowed");
  EXPECT_EQ(ErrorText([&] { c->ExecuteSQL("INSERT INTO t VALUES (2);drop table t"); }),
            "DROP statements are not allowed");
  TRecordingCommand::Refused.clear();
  // Still one row: the INSERT standing before the refused DROP did not run either, because the
  // whole text is checked first.
  EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM t").AsInteger(), 1);
}

TEST_F(LiteConnectionTest, CommentOnlyTextExecutes) {
  // SQLite prepares no statement from such a text and reports no error, so execution has to accept
  // that there is nothing to step.
  auto c = OpenMemory();
  EXPECT_EQ(ErrorText([&] { c->ExecuteSQL("-- nothing here"); }), "(no error)");
}

// A C++ exception must not unwind through SQLite's C code. These cases check that message and
// class still arrive from a scalar function, both halves of an aggregate, a collation and a
// built-in function.
TEST_F(LiteConnectionTest, CallbackErrorsReachTheCallerWithTheirClass) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a TEXT)");
  c->ExecuteSQL("INSERT INTO t VALUES ('x'), ('y')");
  int steps = 0;
  c->GetFunctionManager().RegisterFunction("BOOM", 1, [](const TLiteFunctionArgs&) -> Variant {
    throw EConvertError("scalar failed");
  });
  // The final function returns a normal value, so the error can come from the step alone.
  c->GetFunctionManager().RegisterAggregateFunction(
      "STEPBOOM", 1, [](const TLiteFunctionArgs&) { throw ERangeError("step failed"); },
      []() -> Variant { return Variant(int32_t(1)); });
  // Here the step succeeds and counts its calls, which shows at the end that rows were passed
  // before the final function failed.
  c->GetFunctionManager().RegisterAggregateFunction(
      "FINALBOOM", 1, [&](const TLiteFunctionArgs&) { ++steps; },
      []() -> Variant { throw EOverflow("final failed"); });
  c->GetCollationManager().RegisterCollation("BAD", [](const std::string&, const std::string&) -> int {
    throw EInvalidOp("collation failed");
  });
  struct Case {
    const char* Sql;
    const char* Message;
  } cases[] = {{"SELECT BOOM(a) FROM t", "scalar failed"},
               {"SELECT STEPBOOM(a) FROM t", "step failed"},
               {"SELECT FINALBOOM(a) FROM t", "final failed"},
               {"SELECT a FROM t ORDER BY a COLLATE BAD", "collation failed"},
               {"SELECT MOD(1, 0)", "Division by zero"}};
  for (const auto& k : cases) {
    EXPECT_EQ(ErrorText([&] { QueryValue(*c, k.Sql); }), k.Message) << k.Sql;
    // A plain query after each failure shows that the error does not linger and strike the next
    // statement.
    EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM t").AsInteger(), 2) << k.Sql;
  }
  // ErrorText compares the message alone, so the exception classes are checked separately.
  EXPECT_THROW(QueryValue(*c, "SELECT BOOM(1)"), EConvertError);
  EXPECT_THROW(QueryValue(*c, "SELECT STEPBOOM(a) FROM t"), ERangeError);
  EXPECT_THROW(QueryValue(*c, "SELECT FINALBOOM(a) FROM t"), EOverflow);
  EXPECT_THROW(QueryValue(*c, "SELECT a FROM t ORDER BY a COLLATE BAD"), EInvalidOp);
  EXPECT_THROW(QueryValue(*c, "SELECT MOD(1, 0)"), EZeroDivide);
  EXPECT_GT(steps, 0);
}

TEST_F(LiteConnectionTest, MathFunctions) {
  auto c = OpenMemory();
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. SIGN and MOD round their
  // arguments first, so SIGN(0.5) is the sign of 0, and MOD(7.6, 3) is 8 mod 3 = 2. The remainder
  // takes the sign of the dividend, as -7 mod 3 = -1 shows. Values above 2147483647 check that
  // results are not cut to 32 bits, and a NULL argument gives NULL.
  struct Case {
    const char* Sql;
    const char* Text;
  } cases[] = {
      {"SELECT ROUND(2.5, 0)", "2"},          {"SELECT ROUND(3.5, 0)", "4"},
      {"SELECT TRUNCATE(-1.25, 1)", "-1.2"},  {"SELECT SIGN(0.4)", "0"},
      {"SELECT SIGN(0.5)", "0"},              {"SELECT SIGN(0.6)", "1"},
      {"SELECT SIGN(-7)", "-1"},              {"SELECT MOD(7, 3)", "1"},
      {"SELECT MOD(-7, 3)", "-1"},            {"SELECT MOD(7.6, 3)", "2"},
      {"SELECT CEILING(1.2)", "2"},           {"SELECT CEILING(3000000000.5)", "3000000001"},
      {"SELECT FLOOR(-3000000000.5)", "-3000000001"}, {"SELECT typeof(CEILING(1.2))", "integer"},
      {"SELECT SIGN(3000000000.5)", "1"},     {"SELECT SIGN(-3000000000)", "-1"},
      {"SELECT MOD(10000000001, 3)", "2"},    {"SELECT MOD(-10000000001, 3)", "-2"},
      {"SELECT MOD(7, NULL) IS NULL", "1"},
      {"SELECT LOG(NULL) IS NULL", "1"},      {"SELECT MOD(NULL, 2) IS NULL", "1"},
      {"SELECT ATAN2(NULL, 1) IS NULL", "1"}, {"SELECT POWER(2, 10)", "1024"},
      {"SELECT RAND() >= 0 AND RAND() < 1", "1"},
  };
  for (const auto& k : cases) EXPECT_EQ(VarToStr(QueryValue(*c, k.Sql)), k.Text) << k.Sql;
  // LOG is the natural logarithm; base 10 would give 2.
  EXPECT_NEAR(QueryValue(*c, "SELECT LOG(100)").AsDouble(), 4.605170, 1e-6);
}

TEST_F(LiteConnectionTest, UniNoCaseCollation) {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string the pointer refers to.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  auto c = OpenMemory();
  EXPECT_EQ(QueryValue(*c, "SELECT 'é' = 'É' COLLATE UniNoCase").AsInteger(), 1);
  EXPECT_EQ(QueryValue(*c, "SELECT 'abc' = 'ABC' COLLATE UniNoCase").AsInteger(), 1);
  // The collation compares in upper case: 'Z' (0x5A) sorts before '_' (0x5F), whereas the plain
  // byte comparison below sees 'z' (0x7A) after it.
  EXPECT_EQ(QueryValue(*c, "SELECT 'z' < '_' COLLATE UniNoCase").AsInteger(), 1);
  EXPECT_EQ(QueryValue(*c, "SELECT 'z' < '_'").AsInteger(), 0);
  EXPECT_EQ(QueryValue(*c, "SELECT 'a' < 'ab' COLLATE UniNoCase").AsInteger(), 1);
  // Connecting has registered the collation already; registering it again replaces the entry and
  // leaves the count at 1.
  c->GetCollationManager().RegisterDefaultCollations();
  EXPECT_EQ(c->GetCollationManager().Count(), 1);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(LiteConnectionTest, LibraryMode) {
  std::unique_ptr<TCRConnection> c = TSQLiteConnection::Class().Create();
  c->SetOption(optDatabase, Variant(":memory:"));
  c->SetOption(optDirect, Variant(false));
  c->SetOption(optClientLibrary, Variant("libsqlite3-missing.so.9"));
  EXPECT_EQ(ErrorText([&] { c->Connect(""); }), "Cannot load client library: libsqlite3-missing.so.9");
  // A failed load leaves the connection closed but reusable: the same object connects below once
  // the library name is changed.
  EXPECT_FALSE(c->GetConnected());
  c->SetOption(optClientLibrary, Variant(""));
  c->Connect("");
  auto* lite = static_cast<TSQLiteConnection*>(c.get());
  EXPECT_FALSE(lite->API().GetDirect());
  EXPECT_NE(lite->API().GetLibraryHandle(), nullptr);
  EXPECT_EQ(QueryValue(*lite, "SELECT 40 + 2").AsInteger(), 42);
  // Library mode reports the bare version, without the " (direct access)" suffix of direct mode.
  EXPECT_EQ(lite->GetServerVersionFull(), std::string(sqlite3_libversion()));
}

TEST_F(LiteConnectionTest, DisconnectFinalizesStatementsHandedOut) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  // More than one block of 25, so after Open 35 rows are unread and the statement cannot have
  // finished.
  for (int i = 0; i < 60; ++i) c->ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ")");
  auto r = MakeRecordSet(*c, "SELECT a FROM t");
  r->Open();  // one block of 25 rows read, the statement still open
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->Handle(), nullptr);
  // Disconnect has finalized the statement under the record set, which must answer with this
  // message and not step a freed statement.
  EXPECT_EQ(ErrorText([&] { r->FetchAll(); }), LiteStatementClosedMessage);
  // Closing discards an in-memory database, so table t is gone and the check uses a query without
  // a table.
  c->Connect("");
  EXPECT_EQ(QueryValue(*c, "SELECT 1").AsInteger(), 1);
}

TEST_F(LiteConnectionTest, TransactionsFollowSQLite) {
  auto c = OpenMemory();
  TCRTransaction* tx = c->GetInternalTransaction();
  // The transaction begins and ends in plain SQL, behind the transaction object, so
  // DetectInTransaction has to learn the state from SQLite.
  c->ExecuteSQL("BEGIN");
  EXPECT_TRUE(tx->DetectInTransaction(false));
  c->ExecuteSQL("COMMIT");
  EXPECT_FALSE(tx->DetectInTransaction(false));
  // SQLite has already committed, and the object refuses a second commit itself.
  EXPECT_EQ(ErrorText([&] { tx->Commit(); }), "Can't perform operation on inactive transaction");
  tx->StartTransaction();
  EXPECT_TRUE(tx->GetInTransaction());
  tx->Savepoint("sp1");
  // Returning to a savepoint leaves the transaction open, so there is still one for Rollback to
  // end.
  tx->RollbackToSavepoint("sp1");
  tx->Rollback();
  EXPECT_FALSE(tx->DetectInTransaction(false));
}

TEST_F(LiteConnectionTest, LockedDatabaseWaitsItsBusyTimeoutInMilliseconds) {
  const std::string path = TempDatabase("locked.db");
  auto owner = OpenFile(path, 0);
  owner->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  owner->ExecuteSQL("INSERT INTO t VALUES (1)");
  auto waiter = OpenFile(path, 50);
  auto impatient = OpenFile(path, 0);
  // The exclusive lock keeps the other two connections from reading as well as writing, so even
  // their SELECT is refused.
  owner->ExecuteSQL("BEGIN EXCLUSIVE");
  owner->ExecuteSQL("INSERT INTO t VALUES (2)");
  // The 50 ms timeout bounds both the engine's wait and the retries of
  // prepare and step (a timeout taken as seconds would keep this test
  // waiting for minutes); without one the lock is reported at once.
  EXPECT_EQ(ErrorCodeOf([&] { QueryValue(*waiter, "SELECT count(*) FROM t"); }), SQLITE_BUSY);
  EXPECT_EQ(ErrorCodeOf([&] { QueryValue(*impatient, "SELECT count(*) FROM t"); }), SQLITE_BUSY);
  EXPECT_EQ(ErrorCodeOf([&] { waiter->ExecuteSQL("INSERT INTO t VALUES (3)"); }), SQLITE_BUSY);
  owner->ExecuteSQL("COMMIT");
  // Rows 1 and 2 are there; the refused INSERT of 3 has left nothing behind, and the waiter works
  // again once the lock is gone.
  EXPECT_EQ(QueryValue(*waiter, "SELECT count(*) FROM t").AsInteger(), 2);
}

TEST_F(LiteConnectionTest, ConnectToAFileThatIsNoDatabaseFails) {
  const std::string path = TempDatabase("text.db");
  // The file must have content, since SQLite takes an empty file for a new database; 4096 letters
  // cannot pass for its header.
  std::ofstream(path) << std::string(4096, 'x');
  std::unique_ptr<TCRConnection> c = TSQLiteConnection::Class().Create();
  c->SetOption(optDatabase, Variant(path));
  EXPECT_EQ(ErrorCodeOf([&] { c->Connect(""); }), SQLITE_NOTADB);
  EXPECT_FALSE(c->GetConnected());
  // A failed Connect must also give up the handle it had opened.
  EXPECT_EQ(static_cast<TSQLiteConnection*>(c.get())->Handle(), nullptr);
}

TEST_F(LiteConnectionTest, FailingCloseKeepsTheConnection) {
  auto c = OpenMemory();
  // A statement the connection does not know of keeps SQLite from closing.
  sqlite3_stmt* foreign = nullptr;
  // Prepared straight through the entry table, so Disconnect cannot find and finalize it, and
  // SQLite refuses the close with SQLITE_BUSY.
  ASSERT_EQ(c->API().sqlite3_prepare_v2(c->Handle(), "SELECT 1", -1, &foreign, nullptr), SQLITE_OK);
  EXPECT_EQ(ErrorCodeOf([&] { c->Disconnect(); }), SQLITE_BUSY);
  EXPECT_TRUE(c->GetConnected());
  ASSERT_NE(c->Handle(), nullptr);
  // The handle is not just kept but still usable, and once the statement is finalized the same
  // Disconnect succeeds.
  EXPECT_EQ(QueryValue(*c, "SELECT 7").AsInteger(), 7);
  c->API().sqlite3_finalize(foreign);
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->Handle(), nullptr);
}

TEST_F(LiteConnectionTest, FunctionsTakeAndGiveVariants) {
  auto c = OpenMemory();
  TSQLiteFunctionManager& m = c->GetFunctionManager();
  TLiteFunctionArgs seen;
  // An argument count of -1 accepts calls with any number of arguments. The arguments are copied
  // to seen so that they can be checked after the query.
  m.RegisterFunction("ARGS", -1, [&](const TLiteFunctionArgs& a) -> Variant {
    seen = a;
    return Variant::Null();
  });
  QueryValue(*c, "SELECT ARGS(5, 2.5, 'é', x'00FF', NULL)");
  ASSERT_EQ(seen.size(), 5u);
  // Integers arrive as 64-bit variants even when small, and text arrives as wide text unless
  // optAnsiText is set.
  EXPECT_EQ(seen[0].VarType(), varInt64);
  EXPECT_EQ(seen[0].AsInt64(), 5);
  EXPECT_EQ(seen[1].AsDouble(), 2.5);
  EXPECT_EQ(seen[2].AsWideString(), u"é");
  ASSERT_TRUE(VarIsByteArray(seen[3]));
  EXPECT_EQ(VarArrayBytes(seen[3]).size(), 2u);
  EXPECT_TRUE(seen[4].IsNull());

  Variant result;
  // Captures result by reference, so the loop below changes what the function returns without
  // registering it again.
  m.RegisterFunction("RESULT", 0, [&](const TLiteFunctionArgs&) { return result; });
  struct Case {
    Variant Value;
    const char* Quoted;  // typeof and quote() of the result in SQL
  } cases[] = {
      {Variant(int64_t(5000000000LL)), "integer 5000000000"},
      {Variant(int32_t(-7)), "integer -7"},
      {Variant(true), "integer -1"},  // the variant conversion of True, as Access has it
      {Variant(2.5), "real 2.5"},
      {Variant("abc"), "text 'abc'"},
      {Variant::Date(EncodeDateTime(2024, 1, 31, 13, 45, 10, 0)), "text '2024-01-31 13:45:10'"},
      {VarArrayOfBytes(std::vector<uint8_t>{}), "blob X''"},
      {VarArrayOfBytes(std::vector<uint8_t>{1, 171}), "blob X'01AB'"},
      {Variant::Null(), "null NULL"},
  };
  for (const auto& k : cases) {
    result = k.Value;
    EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT typeof(RESULT()) || ' ' || quote(RESULT())")), k.Quoted) << k.Quoted;
  }

  // The same name and count replaces a function; another count is another.
  const int32_t count = m.Count();
  m.RegisterFunction("PICK", 1, [](const TLiteFunctionArgs&) { return Variant(int32_t(1)); });
  m.RegisterFunction("PICK", 1, [](const TLiteFunctionArgs&) { return Variant(int32_t(2)); });
  m.RegisterFunction("PICK", 2, [](const TLiteFunctionArgs&) { return Variant(int32_t(3)); });
  // Three registrations add two functions, because the second PICK with one argument replaces the
  // first.
  EXPECT_EQ(m.Count(), count + 2);
  EXPECT_EQ(QueryValue(*c, "SELECT PICK(0)").AsInteger(), 2);
  EXPECT_EQ(QueryValue(*c, "SELECT PICK(0, 0)").AsInteger(), 3);
  m.UnregisterFunctionByName("PICK", 1);
  // The two-argument PICK still exists, so SQLite complains about the number of arguments and not
  // about an unknown function.
  EXPECT_EQ(ErrorText([&] { QueryValue(*c, "SELECT PICK(0)"); }), "wrong number of arguments to function PICK()");
}

TEST_F(LiteConnectionTest, AnsiTextReachesFunctionsAndCollationsAsBytes) {
  std::unique_ptr<TCRConnection> base = TSQLiteConnection::Class().Create();
  base->SetOption(optDatabase, Variant(":memory:"));
  base->SetOption(optAnsiText, Variant(true));
  base->Connect("");
  // A reference suffices, as base keeps ownership and outlives it.
  auto& c = static_cast<TSQLiteConnection&>(*base);
  Variant seen;
  c.GetFunctionManager().RegisterFunction("SEEN", 1, [&](const TLiteFunctionArgs& a) {
    seen = a[0];
    return a[0];
  });
  EXPECT_EQ(VarToStr(QueryValue(c, "SELECT SEEN('a''b')")), "a'b");
  // With optAnsiText the function receives a byte string, not the wide text seen in the test
  // above.
  EXPECT_EQ(seen.VarType(), varString);
  // The byte form of the collation must agree with the wide one: case is ignored, and 'z' sorts
  // before '_' because it is compared as 'Z'.
  EXPECT_EQ(QueryValue(c, "SELECT 'abc' = 'ABC' COLLATE UniNoCase").AsInteger(), 1);
  EXPECT_EQ(QueryValue(c, "SELECT 'z' < '_' COLLATE UniNoCase").AsInteger(), 1);
}

// A statement stops when the interrupt hook says so (Ctrl-C in the module):
// it fails with SQLITE_INTERRUPT, and the connection runs the next one.
TEST(LiteConnection, AStatementStopsWhenTheInterruptHookSaysSo) {
  // Static, so that the hook can read it without a capture.
  static bool stop = false;
  SetInterruptHook([] { return stop; });
  auto c = OpenMemory();
  const std::string longQuery =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) SELECT count(*) FROM n";
  // Run first with the hook installed but answering no, which shows that the hook alone does not
  // disturb a statement. The recursion is long enough for the hook to be asked while it runs.
  EXPECT_EQ(VarToStr(QueryValue(*c, longQuery)), "100000");
  stop = true;
  // Stays 0 if nothing is thrown, so a statement that runs to its end fails the check below.
  int code = 0;
  try {
    QueryValue(*c, longQuery);
  } catch (const ESQLiteError& e) {
    code = e.ErrorCode;
  }
  // The hook is global: left in place with stop set, it would interrupt the last query here and
  // statements of later tests.
  stop = false;
  SetInterruptHook(nullptr);
  EXPECT_EQ(code, SQLITE_INTERRUPT);
  EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT 7")), "7");
}
