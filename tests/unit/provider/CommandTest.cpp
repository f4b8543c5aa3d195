/*
 * Runs the base command, connection and transaction classes through a fake engine that writes its
 * steps to a shared log. The SQL tests check how markers are rewritten and bound, the batch tests
 * compare the logged order of transaction, savepoint and row steps, and the connection tests cover
 * options, copying, failover and the cached command. Static members such as FailValue, FailSQL and
 * AdjustBy steer the fake. They outlive a test, so a test that depends on them has to set them
 * first.
 */
#include <gtest/gtest.h>

#include "FakeEngine.h"

namespace {

// Flattens the markers into one text, so a single comparison covers their names, order and ranges.
// "(nil)" marks a marker with no parameter object bound to it.
std::string Positions(TCRCommand& cmd) {
  std::string r;
  for (int i = 0; i < cmd.ParamsInfo().Count(); ++i) {
    TDAParamInfo* p = cmd.ParamsInfo().GetItem(i);
    if (i) r += ";";
    r += p->ParamName + "@" + std::to_string(p->StartPosition) + "-" + std::to_string(p->EndPosition);
    if (!p->ParamRef) r += "(nil)";
  }
  return r;
}

// Positions count from 1 in the rewritten text, with the end exclusive: in "SELECT ?, ? FROM t"
// the markers are at 8-9 and 11-12, though :b began at 12 in the input. Unnamed markers are called
// p0, p1 and so on. Colons in quotes, comments, "::" and ":=" are left alone.
TEST(Command, ParseSQLRewritesMarkers) {
  struct Case {
    std::string sql, rewritten, params;
    TParsedSQLType type;
  } cases[] = {
      {"SELECT :a, :b FROM t", "SELECT ?, ? FROM t", "a@8-9;b@11-12", qtSelect},
      {"UPDATE t SET a = ? WHERE b = ?", "UPDATE t SET a = ? WHERE b = ?", "p0@18-19;p1@30-31", qtUpdate},
      {"SELECT a::int, x := 1 FROM t", "SELECT a::int, x := 1 FROM t", "", qtSelect},
      {"SELECT * FROM t WHERE a = :\"my name\"", "SELECT * FROM t WHERE a = ?", "my name@27-28", qtSelect},
      {"INSERT INTO t VALUES (:1abc, :@v)", "INSERT INTO t VALUES (?, ?)", "1abc@23-24;@v@26-27", qtInsert},
      {"DELETE FROM t WHERE s = ':x' -- :y\n AND b = :b", "DELETE FROM t WHERE s = ':x' -- :y\n AND b = ?",
       "b@45-46", qtDelete},
      {"WITH x AS (SELECT 1) DELETE FROM t WHERE a = :a", "WITH x AS (SELECT 1) DELETE FROM t WHERE a = ?",
       "a@46-47", qtSelect},
      {"SELECT * FROM t WHERE d = :select", "SELECT * FROM t WHERE d = ?", "SELECT@27-28", qtSelect},
      // A "?" right before an operator or ";" is still a parameter.
      {"SELECT ?+1, ?||'x' FROM t WHERE a = ?;", "SELECT ?+1, ?||'x' FROM t WHERE a = ?;",
       "p0@8-9;p1@13-14;p2@37-38", qtSelect},
      {"SELECT a:+1, b:;", "SELECT a:+1, b:;", "", qtSelect},
  };
  for (const auto& c : cases) {
    TFakeCommand cmd;
    cmd.SetSQL(c.sql);
    EXPECT_EQ(cmd.GetSQL(), c.rewritten) << c.sql;
    EXPECT_EQ(Positions(cmd), c.params) << c.sql;
    // With markers present the statement type is known right after SetSQL. It follows the first
    // word, so WITH followed by DELETE still counts as a select.
    EXPECT_EQ(cmd.GetSQLType(), c.type) << c.sql;
    EXPECT_EQ(cmd.Params().Count(), cmd.ParamsInfo().Count());
    // The text as given is kept beside the rewritten one.
    EXPECT_EQ(cmd.GetInputSQL(), c.sql);
  }
}

// Without markers the type is worked out late. A select without FROM counts as qtSelectProc, and
// INTO makes it qtSelectInto on either side of FROM.
TEST(Command, NoMarkersKeepsTextAndTypeOnDemand) {
  struct Case {
    std::string sql;
    TParsedSQLType type;
    bool dml;
  } cases[] = {
      {"SELECT a FROM t", qtSelect, false},
      {"SELECT 1", qtSelectProc, false},
      {"SELECT a INTO b FROM t", qtSelectInto, false},
      {"SELECT a FROM t INTO b", qtSelectInto, false},
      {"WITH x AS (SELECT 1) DELETE FROM t", qtSelect, false},
      {"insert into t values (1)", qtInsert, true},
      {"update t set a = 1", qtUpdate, true},
      {"delete from t", qtDelete, true},
      {"CREATE TABLE t (a int)", qtUnknown, false},
  };
  for (const auto& c : cases) {
    TFakeCommand cmd;
    cmd.SetSQL(c.sql);
    EXPECT_EQ(cmd.GetSQL(), c.sql);
    // This check has to come before IsDMLStatement, since that call classifies the text and stores
    // the type read two lines below.
    EXPECT_EQ(cmd.GetSQLType(), qtUnparsed);
    EXPECT_EQ(cmd.IsDMLStatement(), c.dml) << c.sql;
    EXPECT_EQ(cmd.GetSQLType(), c.type) << c.sql;
    EXPECT_EQ(cmd.IsQuery(), c.dml);
  }
}

TEST(Command, ExistingParametersBoundByPosition) {
  TFakeCommand cmd;
  cmd.SetSQL("SELECT :x, :y FROM t");
  TParamDesc* x = cmd.Params()[0];
  // With creation off, parsing leaves the parameter list as it is and ties markers to it by index.
  // Three markers meet two parameters, so the third stays unbound.
  cmd.SetOption(optCreateParams, OptFromBool(false));
  cmd.SetSQL("SELECT ?, ?, ? FROM t");
  EXPECT_EQ(cmd.Params().Count(), 2);
  // The same object, not an equal one: pointers held by callers survive the new text.
  EXPECT_EQ(cmd.Params()[0], x);
  EXPECT_EQ(Positions(cmd), "p0@8-9;p1@11-12;p2@14-15(nil)");
  // Switching creation back on reparses the text.
  cmd.SetOption(optCreateParams, OptFromBool(true));
  EXPECT_EQ(cmd.Params().Count(), 3);
  // With scanning disabled the text is kept.
  cmd.SetOption(optDisableParamScan, OptFromBool(true));
  cmd.SetSQL("SELECT :z");
  EXPECT_EQ(cmd.GetSQL(), "SELECT :z");
}

TEST(Command, ParseSQLWithoutListRenames) {
  TFakeCommand cmd;
  // Without a list no positions are recorded and the last argument replaces the marker sign. The
  // unnamed marker is named by its index among all markers, so as the second one it becomes p1.
  EXPECT_EQ(cmd.ParseSQL("SELECT :a, ? FROM t", nullptr, "$"), "SELECT $a, $p1 FROM t");
}

TEST(Command, OptionTable) {
  TFakeCommand cmd;
  Variant v;
  for (int32_t id : {5, 7, 20, 21, 27, 28, 29, 31, 88, 89, 92, 93, 94})
    EXPECT_TRUE(cmd.SetOption(id, OptFromInt(id == 93 ? 1 : 0))) << id;
  for (int32_t id : {7, 20, 21, 29, 32, 40, 88, 89, 92}) EXPECT_TRUE(cmd.GetOption(id, v)) << id;
  cmd.GetOption(29, v);
  // Id 29 was given 0 in the loop above and still reads as true.
  EXPECT_TRUE(OptToBool(v));
  // Most of these ids can be set, as the first loop shows, but none can be read.
  for (int32_t id : {5, 27, 28, 93, 94, 6, 1}) {
    try {
      cmd.GetOption(id, v);
      // ADD_FAILURE lets the loop go on to the remaining ids, where FAIL would leave the test.
      ADD_FAILURE() << id;
    } catch (const EAssertionFailed& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that leaves the line number open.
      EXPECT_EQ(e.Message().rfind(std::to_string(id) + " (CRAccess, line ", 0), 0u) << e.Message();
    }
  }
  EXPECT_THROW(cmd.SetOption(6, OptFromInt(0)), EAssertionFailed);
  // The base command has no lexer of its own.
  try {
    TCRCommand::Class().GetParserClass();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Must be overrided (CRAccess", 0), 0u);
  }
}

// Gives each test a connection and an insert command whose one parameter holds the five values v0
// to v4. The static switches of the fake are reset first, because an earlier test may have left
// them set.
class BatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    Log().Lines.clear();
    TFakeCommand::FailValue.clear();
    TFakeCommand::FailSQL.clear();
    TFakeCommand::AdjustBy = 0;
    conn = TFakeConnection::Class().Create();
    cmd = conn->GetCommandClass().Create();
    cmd->SetConnection(conn.get());
    // Collects the outcome passed for each finished batch: true for success, false for failure.
    cmd->OnBatchDone = [this](bool ok) { done.push_back(ok); };
    cmd->SetSQL("INSERT INTO t VALUES (:a)");
    TParamDesc* p = cmd->Params()[0];
    p->SetArraySize(5);
    for (int i = 0; i < 5; ++i) {
      std::string v = "v";
      v += std::to_string(i);
      p->SetItemValue(i, OptFromStr(v));
    }
  }
  // The cast relies on the fake connection's command class creating a TFakeCommand.
  TFakeCommand& Fake() { return static_cast<TFakeCommand&>(*cmd); }
  // Declared before cmd so that it is destroyed after it: the command keeps a pointer to its
  // connection.
  std::unique_ptr<TCRConnection> conn;
  std::unique_ptr<TCRCommand> cmd;
  std::vector<bool> done;
};

TEST_F(BatchTest, Checks) {
  try {
    // Ten rows are asked for, but the parameter holds five.
    cmd->ExecuteBatch(10, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid batch parameters count");
  }
  cmd->SetSQL("SELECT :a FROM t");
  try {
    cmd->ExecuteBatch(1, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The SQL statement is not allowable for a bulk operation");
  }
  // Both refusals come before any work, so nothing was logged and the callback was not called
  // either.
  EXPECT_TRUE(Log().Lines.empty());
  EXPECT_TRUE(done.empty());
}

TEST_F(BatchTest, OwnTransactionCommitsOrRollsBack) {
  Fake().NeedTx = true;
  // The arguments are count and offset: three rows from index 1 are v1 to v3.
  cmd->ExecuteBatch(3, 1);
  EXPECT_EQ(Log().Joined(), "BEGIN|ROW v1|ROW v2|ROW v3|COMMIT");
  EXPECT_EQ(cmd->GetBatchCommand()->BatchExecuted(), 3);
  Log().Lines.clear();
  TFakeCommand::FailValue = "v3";
  EXPECT_THROW(cmd->ExecuteBatch(5, 0), Exception);
  // The failing row leaves no entry, v4 is never reached, and the rows already run are undone with
  // the transaction.
  EXPECT_EQ(Log().Joined(), "BEGIN|ROW v0|ROW v1|ROW v2|ROLLBACK");
  EXPECT_EQ(done, (std::vector<bool>{true, false}));
  // The batch opened this transaction, so it must also close it when it fails.
  EXPECT_FALSE(conn->GetInternalTransaction()->GetInTransaction());
}

// A batch inside a transaction the caller opened must not end it. It sets a savepoint instead, so
// a failure undoes the batch's own rows and nothing earlier.
TEST_F(BatchTest, SavepointInsideOpenTransaction) {
  Fake().NeedSavepoint = true;
  conn->GetInternalTransaction()->StartTransaction();
  // Drops what starting the transaction logged, leaving only the steps of the batch.
  Log().Lines.clear();
  cmd->ExecuteBatch(2, 0);
  EXPECT_EQ(Log().Joined(), "SAVEPOINT SAVEPOINT_BU_|ROW v0|ROW v1|RELEASE SAVEPOINT_BU_");
  Log().Lines.clear();
  TFakeCommand::FailValue = "v1";
  EXPECT_THROW(cmd->ExecuteBatch(2, 0), Exception);
  // Rolled back to the savepoint, which is then released (no stack of
  // savepoints grows over repeated failures).
  EXPECT_EQ(Log().Joined(), "SAVEPOINT SAVEPOINT_BU_|ROW v0|ROLLBACK TO SAVEPOINT_BU_|RELEASE SAVEPOINT_BU_");
  EXPECT_TRUE(conn->GetInternalTransaction()->GetInTransaction());
  // The real name is the 13 characters of "SAVEPOINT_BU_" plus 16 more. The log entries above show
  // the fixed part alone.
  EXPECT_EQ(cmd->BatchSavepointName().size(), 13u + 16u);
  EXPECT_EQ(done, (std::vector<bool>{true, false}));
}

TEST_F(BatchTest, AdjustedCountRollsBackWhatItOpened) {
  // The engine's batch flags are off; only its adjusted row count makes the
  // batch open a transaction or a savepoint, which a failure must undo.
  TFakeCommand::AdjustBy = 1;
  // The second row fails, so there is exactly one finished row to undo in both runs.
  TFakeCommand::FailValue = "v1";
  TCRTransaction* tx = conn->GetInternalTransaction();
  EXPECT_THROW(cmd->ExecuteBatch(3, 0), Exception);
  EXPECT_EQ(Log().Joined(), "BEGIN|ROW v0|ROLLBACK");
  EXPECT_FALSE(tx->GetInTransaction());
  // The same batch now finds a transaction open and must choose a savepoint, after which the
  // transaction is still active.
  tx->StartTransaction();
  Log().Lines.clear();
  EXPECT_THROW(cmd->ExecuteBatch(3, 0), Exception);
  EXPECT_EQ(Log().Joined(), "SAVEPOINT SAVEPOINT_BU_|ROW v0|ROLLBACK TO SAVEPOINT_BU_|RELEASE SAVEPOINT_BU_");
  EXPECT_TRUE(tx->GetInTransaction());
  tx->Rollback();
  EXPECT_EQ(done, (std::vector<bool>{false, false}));
  // Negative counts or offsets are refused before anything runs.
  TFakeCommand::AdjustBy = 0;
  Log().Lines.clear();
  // The pair -2 and 3 adds up to 1, which is within the array, so checking the sum alone would let
  // it pass. Count and offset each need their own test.
  for (auto [count, offset] : {std::pair{-1, 0}, std::pair{1, -1}, std::pair{-2, 3}}) {
    try {
      cmd->ExecuteBatch(count, offset);
      ADD_FAILURE() << count << "," << offset;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid batch parameters count");
    }
  }
  EXPECT_TRUE(Log().Lines.empty());
}

TEST(Connection, OptionsReadBackWhatWasSet) {
  auto conn = TFakeConnection::Class().Create();
  conn->Connect("");
  // Every id the base connection both sets and reads, with a value other
  // than its default.
  std::vector<std::pair<int32_t, Variant>> cases = {
      {1, OptFromStr("u")}, {2, OptFromStr("p")}, {3, OptFromStr("s")}, {22, OptFromInt64(ilSnapshot)},
      {47, OptFromBool(false)}, {98, OptFromInt64(tkUTC)},
  };
  for (int32_t id : {50, 54, 60, 61, 66, 67, 68, 69, 71}) cases.push_back({id, OptFromBool(id != 60)});
  // The id is part of the text, "51v" for 51, so two ids that shared a field would show up as a
  // wrong value.
  for (int32_t id : {51, 52, 53, 55, 57, 58, 62, 63, 64, 65, 72, 74, 75, 76, 77, 78, 79})
    cases.push_back({id, OptFromStr(std::to_string(id) + "v")});
  // Id 59 is an enumeration and gets a small ordinal; the other two get distinct numbers such as
  // 1056.
  for (int32_t id : {56, 59, 73}) cases.push_back({id, OptFromInt(id == 59 ? 2 : 1000 + id)});
  // Six listed by hand plus 9 flags, 17 texts and 3 numbers. An id dropped from a list is noticed
  // here.
  ASSERT_EQ(cases.size(), 6u + 29u);
  // All ids are set before the first one is read, so an id that overwrites the field of another is
  // caught.
  for (const auto& [id, value] : cases) ASSERT_TRUE(conn->SetOption(id, value)) << id;
  Variant v;
  for (const auto& [id, value] : cases) {
    ASSERT_TRUE(conn->GetOption(id, v)) << id;
    if (OptIsString(value)) EXPECT_EQ(OptToStr(v), OptToStr(value)) << id;
    else if (OptIsBoolean(value)) EXPECT_EQ(OptToBool(v), OptToBool(value)) << id;
    else EXPECT_EQ(OptToInt64(v), OptToInt64(value)) << id;
  }
  // Enumerations are kept by ordinal: an ordinal the enumeration does not
  // have is refused (not cut, not stored), and the old value stays.
  for (auto [id, bad] : {std::pair{59, 258}, std::pair{59, 3}, std::pair{22, 6}, std::pair{98, 2},
                         std::pair{34, 3}, std::pair{22, -1}}) {
    Variant before;
    // Id 34 can be set but not read, so for it only the exception is checked.
    if (id != 34) conn->GetOption(id, before);
    // Cut to a byte, 258 would become 2, a valid ordinal, so the range has to be checked on the
    // full number.
    EXPECT_THROW(conn->SetOption(id, OptFromInt(bad)), ERangeError) << id << "=" << bad;
    if (id != 34) {
      conn->GetOption(id, v);
      EXPECT_EQ(OptToInt64(v), OptToInt64(before)) << id;
    }
  }
  EXPECT_THROW(conn->GetInternalTransaction()->SetOption(22, OptFromInt(6)), ERangeError);
  conn->Disconnect();
  EXPECT_FALSE(conn->GetConnected());
}

TEST(Connection, OptionDispatch) {
  auto conn = TFakeConnection::Class().Create();
  Variant v;
  // Every id the base handles on the set side.
  std::vector<int32_t> settable = {1, 2, 3, 4, 5, 16, 19, 22, 24, 25, 27, 28, 34, 47, 98};
  for (int32_t id = 50; id <= 79; ++id)
    if (id != 70) settable.push_back(id);
  // The number 1 is accepted by all of these ids, whether the field behind it is a text, a flag or
  // an ordinal.
  for (int32_t id : settable) EXPECT_TRUE(conn->SetOption(id, OptFromInt(1))) << id;
  // Set-only ids and unknown ids fail on the get side.
  for (int32_t id : {5, 16, 19, 24, 25, 27, 28, 34, 6, 70, 99}) {
    try {
      conn->GetOption(id, v);
      ADD_FAILURE() << id;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message().rfind(std::to_string(id) + " (CRAccess, line ", 0), 0u) << e.Message();
    }
  }
  for (int32_t id : {6, 70, 1001}) EXPECT_THROW(conn->SetOption(id, OptFromInt(0)), EAssertionFailed) << id;
  for (int32_t id : {4, 26, 35}) {
    ASSERT_TRUE(conn->GetOption(id, v));
    // Id 4 was set to 1 above and still reads as 0.
    EXPECT_EQ(OptToInt(v), 0) << id;
  }
  conn->SetOption(22, OptFromInt(3));
  conn->GetOption(22, v);
  EXPECT_EQ(OptToInt64(v), ilIsolated);
  // The option and the getter must show the same level.
  EXPECT_EQ(conn->GetIsolationLevel(), ilIsolated);
  EXPECT_THROW(conn->SetOption(22, OptFromInt(300)), ERangeError);
  conn->SetOption(optUsername, OptFromStr("joe"));
  conn->GetOption(optUsername, v);
  EXPECT_EQ(OptToStr(v), "joe");
  // Transport ids land in the option objects (68/69 swapped, 79 after 78).
  conn->SetOption(68, OptFromBool(true));
  // Ids 68 and 69 get opposite values, since equal ones would hide a mix-up of the two fields.
  conn->SetOption(69, OptFromBool(false));
  conn->SetOption(76, OptFromStr("key"));
  conn->SetOption(79, OptFromStr("pass"));
  conn->SetOption(56, OptFromInt(8080));
  EXPECT_TRUE(conn->SSLOptions().TrustServerCertificate);
  EXPECT_FALSE(conn->SSLOptions().IgnoreServerCertificateInsecurity);
  EXPECT_EQ(conn->SSHOptions().ClientKey, "key");
  EXPECT_EQ(conn->SSHOptions().ClientKeyPassword, "pass");
  conn->GetOption(56, v);
  EXPECT_EQ(OptToInt(v), 8080);
  // 2^40 does not fit 32 bits. Cut off it would be 0, a plausible number, so it must be refused.
  EXPECT_THROW(conn->SetOption(56, OptFromInt64(1LL << 40)), ERangeError);
}

TEST(Connection, LifecycleAndAssign) {
  auto a = TFakeConnection::Class().Create();
  EXPECT_FALSE(a->GetConnected());
  EXPECT_TRUE(a->NativeConnection);
  // A new connection already has its internal transaction and is the first entry in that
  // transaction's list.
  EXPECT_EQ(a->GetInternalTransaction()->GetConnections().GetItem(0), a.get());
  EXPECT_TRUE(a->GetInternalTransaction()->InheritsFrom(TFakeTransaction::Class()));
  a->SetConnected(true);
  EXPECT_TRUE(a->GetConnected());
  EXPECT_TRUE(a->PoolValid);
  a->SetOption(optServer, OptFromStr("srv"));
  a->SetOption(optPassword, OptFromStr("pw"));
  a->SetOption(optEnableBCD, OptFromBool(true));
  a->SetOption(47, OptFromBool(false));
  a->SetOption(optTimeKind, OptFromInt(tkUTC));
  a->SetOption(optConvertEOL, OptFromBool(true));
  a->SetOption(optProviderAutoCommit, OptFromBool(true));
  a->SetOption(optDefaultSortType, OptFromInt(1));
  a->SetOption(optIsolationLevel, OptFromInt(2));
  a->SetOption(optProxyHostname, OptFromStr("proxy"));
  auto b = TFakeConnection::Class().Create();
  b->Assign(a.get());
  EXPECT_EQ(b->GetServer(), "srv");
  EXPECT_EQ(b->GetPassword(), "pw");
  EXPECT_TRUE(b->FEnableBCD);
  EXPECT_FALSE(b->FOption47);
  EXPECT_EQ(b->FTimeKind, tkUTC);
  EXPECT_EQ(b->ProxyOptions().Hostname, "proxy");
  // Assign does not carry over these settings: they were changed on a, while b still has its
  // initial values.
  EXPECT_FALSE(b->FConvertEOL);
  EXPECT_FALSE(b->FProviderAutoCommit);
  EXPECT_EQ(b->FDefaultSortType, 0);
  EXPECT_EQ(b->GetIsolationLevel(), ilReadCommitted);
  try {
    b->ReturnToPool();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Assertion failed (CRAccess", 0), 0u);
  }
  bool fail = true;
  b->ProcessFailover(Exception("x"), fail);
  // b has no error handler and was never connected, so the failover step leaves the flag as the
  // caller set it.
  EXPECT_TRUE(fail);
}

TEST(Connection, FailoverRetriesThroughReconnect) {
  auto conn = TFakeConnection::Class().Create();
  conn->Connect("");
  int calls = 0;
  // The handler decides through its reference arguments. Here it asks for a reconnect followed by
  // a retry; attempts are numbered from 0.
  conn->OnError = [&](const Exception&, bool& fail, bool& retry, bool& reconnect, int32_t attempt, bool& flag) {
    ++calls;
    EXPECT_EQ(attempt, 0);
    fail = false;
    retry = true;
    reconnect = true;
    flag = true;
  };
  bool fail = true;
  try {
    // A granted retry does not return normally. It leaves by EFailOver, which takes control back
    // to a caller that can run the operation again.
    conn->ProcessFailover(Exception("lost"), fail);
    FAIL();
  } catch (const EFailOver& e) {
    EXPECT_TRUE(e.Retry());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fail);
  EXPECT_TRUE(conn->Reconnected);
  // The flag must be cleared although the call ended in an exception.
  EXPECT_FALSE(conn->InProcessError);
}

TEST(Connection, ExecuteSQLCachesOneCommand) {
  Log().Lines.clear();
  TFakeCommand::FailSQL.clear();
  // Commands are counted from this baseline, so others that are still alive do not matter.
  int before = TFakeCommand::Live;
  auto conn = TFakeConnection::Class().Create();
  conn->ExecuteSQL("PRAGMA a");
  conn->ExecuteSQL("PRAGMA b");
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  // A nested call while the cached command is in use makes a second one;
  // afterwards one stays cached.
  conn->ExecuteSQL("NEST");
  // The extra command made for the nested call is gone again, and the cached one remains.
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  TFakeCommand::FailSQL = "BAD";
  EXPECT_THROW(conn->ExecuteSQL("BAD"), Exception);
  EXPECT_EQ(TFakeCommand::Live, before + 1);
  // INNER comes before NEST because an entry is written once its statement has finished, and the
  // failed statement leaves none.
  EXPECT_EQ(Log().Joined(), "EXEC PRAGMA a|EXEC PRAGMA b|EXEC INNER|EXEC NEST");
  // An engine frees the cached command before it closes its handle.
  conn->Connect("");
  // Cleared first, so that a true value can only come from a command freed during the reset below.
  TFakeCommand::ConnectedAtFree = false;
  conn.reset();
  EXPECT_EQ(TFakeCommand::Live, before);
  EXPECT_TRUE(TFakeCommand::ConnectedAtFree);
  // Static state again: a leftover value would make the same statement fail in a later test.
  TFakeCommand::FailSQL.clear();
}

TEST(Transaction, ConnectionsOptionsAndChecks) {
  TCRTransaction tx;
  auto conn = TFakeConnection::Class().Create();
  EXPECT_TRUE(tx.AddConnection(conn.get()));
  // Adding a connection twice is refused by the result, not by an exception, and the list keeps
  // one entry.
  EXPECT_FALSE(tx.AddConnection(conn.get()));
  EXPECT_EQ(tx.GetConnections().Count(), 1);
  EXPECT_TRUE(tx.RemoveConnection(conn.get()));
  EXPECT_FALSE(tx.RemoveConnection(conn.get()));
  Variant v;
  tx.SetOption(22, OptFromInt(4));
  tx.GetOption(22, v);
  EXPECT_EQ(OptToInt64(v), 4);
  tx.SetOption(23, OptFromBool(true));
  tx.GetOption(23, v);
  EXPECT_TRUE(OptToBool(v));
  EXPECT_THROW(tx.SetOption(21, OptFromInt(0)), EAssertionFailed);
  EXPECT_THROW(tx.GetOption(1, v), EAssertionFailed);
  try {
    tx.CheckActive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't perform operation on inactive transaction");
  }
  EXPECT_NO_THROW(tx.CheckInactive());
  // Member pointers let one loop check both calls, which the base class does not support.
  for (auto op : {&TCRTransaction::CommitRetaining, &TCRTransaction::RollbackRetaining}) {
    try {
      (tx.*op)();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Operation is not supported by the database");
    }
  }
  EXPECT_THROW(tx.Savepoint("x"), Exception);
  EXPECT_THROW(tx.StartTransaction(), EAssertionFailed);
  TFakeTransaction active;
  // The base class cannot start a transaction, as the assertion just above shows, so an active one
  // has to come from the fake.
  active.StartTransaction();
  try {
    active.CheckInactive();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't perform operation on active transaction");
  }
  TCRTransaction copy;
  TCRTransaction inactive;
  copy.AssignConnect(&inactive);
  EXPECT_TRUE(copy.GetNativeTransaction());
  // Taking over an active transaction makes the copy active without starting one. It then no
  // longer counts as native, while taking over an inactive one left that unchanged.
  copy.AssignConnect(&active);
  EXPECT_TRUE(copy.GetInTransaction());
  EXPECT_FALSE(copy.GetNativeTransaction());
}

}  // namespace
