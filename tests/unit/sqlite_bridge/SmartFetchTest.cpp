// Smart fetch over an SQLite table: the open reads only the keys, complete
// rows come by key in batches around the row touched, and a row deleted
// meanwhile is dropped.
#include "LiteTestUtil.h"
#include "provider/DASQLGenerator.h"

namespace {

class TNoBuffersService : public TSQLGeneratorService {
  ACCESS_CLASS(TNoBuffersService, TSQLGeneratorService)
public:
  void* GetOldRecBuf() override { return nullptr; }
  void* GetNewRecBuf() override { return nullptr; }
  std::string GetOldSQL() override { return Generator->GetCommand()->GetInputSQL(); }
  std::string GetFinalSQL() override { return Generator->GetCommand()->GetSQL(); }
};

// A record set whose command records the statements it prepares.
class TRecordingRecordSet : public TSQLiteRecordSet {
  ACCESS_CLASS(TRecordingRecordSet, TSQLiteRecordSet)
public:
  void CreateCommand() override { SetCommand(TRecordingCommand::Class().Create()); }
};

std::unique_ptr<TSQLiteRecordSet> MakeRecording(TSQLiteConnection& c, const std::string& sql) {
  std::unique_ptr<TCRRecordSet> r = TRecordingRecordSet::Class().Create();
  r->SetConnection(&c);
  r->SetSQL(sql);
  return std::unique_ptr<TSQLiteRecordSet>(static_cast<TSQLiteRecordSet*>(r.release()));
}

struct SmartFetchFixture : ::testing::Test {
  std::unique_ptr<TSQLiteConnection> c = OpenMemory(true);
  std::unique_ptr<TSQLiteRecordSet> r;
  std::unique_ptr<TDASQLGenerator> g;
  int removedCalls = 0;

  void SetUp() override {
    c->ExecuteSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), note TEXT)");
    for (int i = 1; i <= 10; ++i)
      c->ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', 'memo " +
                    std::to_string(i) + "')");
  }
  // A smart-fetch record set over the statement, keyed by id; with a
  // parameter value when given.
  void MakeSmart(const std::string& sql, int fetchRows, bool releaseRows = true, const Variant& param = Variant()) {
    r = MakeRecording(*c, sql);
    if (!param.IsEmpty()) {
      r->GetCommand()->Params()[0]->SetDataType(dtInt32);
      r->GetCommand()->Params()[0]->SetValue(param);
    }
    r->SetOption(optKeyFields, Variant("id"));
    r->SetOption(optFetchRows, Variant(int32_t(fetchRows)));
    r->SetOption(optSmartFetchReleaseRows, Variant(releaseRows));
    g = TDASQLGenerator::Class().Create(TNoBuffersService::Class());
    g->SetRecordSet(r.get());
    r->SQLGenerator = g.get();
    r->SmartFetchState = sfMetaInfo;
    r->ByKeyRowsRemoved = [this] { ++removedCalls; };
    RecordedStatements().clear();
  }
  void OpenSmart(const std::string& sql, int fetchRows, bool releaseRows = true) {
    MakeSmart(sql, fetchRows, releaseRows);
    r->Open();
  }
  void TearDown() override {
    if (r) r->Close();
  }
  // Every row as "id:name:note", reading each field of a copy of the row.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> rows;
    void* buf = r->AllocRecBuf();
    r->SetToBegin();
    for (;;) {
      r->GetNextRecord(buf);
      if (r->GetEof()) break;
      std::string row;
      for (int i = 0; i < 3; ++i) {
        if (i) row += ":";
        row += VarToStr(r->GetFieldAsVariant(r->Fields()[i], buf));
      }
      rows.push_back(row);
    }
    TData::FreeRecBuf(buf);
    return rows;
  }
  // The by-key statements run since the last call.
  std::vector<std::string> ByKeyStatements() {
    std::vector<std::string> found;
    for (const std::string& s : RecordedStatements())
      if (s.find("=?") != std::string::npos) found.push_back(s);
    RecordedStatements().clear();
    return found;
  }
  int FetchedRows() {
    int n = 0;
    for (PItemHeader it = r->GetFirstItem(); it; it = it->Next)
      if (r->GetFetchedStatus(ItemRecord(it)) != fsNotFetched) ++n;
    return n;
  }
};

TEST_F(SmartFetchFixture, KeysFirstThenRowsByKeyInBatches) {
  const std::string sql = "SELECT id, name, note FROM t WHERE id > :low ORDER BY id";
  MakeSmart(sql, 3, true, Variant(int32_t(0)));
  r->Open();
  // The open described the statement without rows, then read the keys
  // (SQLite keeps the named parameter in the text it runs).
  ASSERT_EQ(RecordedStatements().size(), 2u);
  EXPECT_EQ(RecordedStatements()[0], "SELECT id, name, note FROM t WHERE (id > :low) AND 1=0  ORDER BY id");
  EXPECT_EQ(RecordedStatements()[1], "SELECT id FROM t WHERE id > :low ORDER BY id");
  RecordedStatements().clear();
  EXPECT_EQ(r->SmartFetchState, sfDataByKey);
  EXPECT_EQ(r->GetRecordCount(), 10);
  EXPECT_EQ(FetchedRows(), 0);
  // A row deleted after the open is dropped when its batch is read.
  c->ExecuteSQL("DELETE FROM t WHERE id = 5");
  const std::vector<std::string> rows = ReadAll();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], "1:n1:memo 1");
  EXPECT_EQ(rows[3], "4:n4:memo 4");
  EXPECT_EQ(rows[4], "6:n6:memo 6");
  EXPECT_EQ(rows[8], "10:n10:memo 10");
  EXPECT_EQ(r->GetRecordCount(), 9);
  EXPECT_EQ(removedCalls, 1);
  // Batches of three from the row touched: 1-3, 4-6 (5 is gone), 7-9;
  // then 10 and, backward, the rows 8 and 9 that the release before it
  // gave back. The statement's own parameter stays in front.
  const std::vector<std::string> batches = ByKeyStatements();
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0], "SELECT id, name, note FROM t WHERE (id > :low) AND  ((id=?) OR (id=?) OR (id=?))  ORDER BY id");
  EXPECT_EQ(r->GetCommand()->Params().Count(), 4);  // :low and three keys
  EXPECT_EQ(r->GetCommand()->Params()[1]->GetValue().AsInteger(), 8);
  // Earlier batches were given back: about one batch of complete rows.
  EXPECT_LE(FetchedRows(), 6);
  // Reading again reads by key again and finds the same rows.
  EXPECT_EQ(ReadAll(), rows);
  EXPECT_FALSE(ByKeyStatements().empty());
  // Closing gives the command its text back.
  r->Close();
  EXPECT_EQ(r->GetCommand()->GetInputSQL(), sql);
  EXPECT_EQ(r->GetCommand()->Params().Count(), 1);
  r.reset();
}

TEST_F(SmartFetchFixture, RowsAreKeptWithoutRelease) {
  OpenSmart("SELECT id, name, note FROM t", 4, false);
  EXPECT_EQ(ReadAll().size(), 10u);
  EXPECT_EQ(ByKeyStatements().size(), 3u);
  EXPECT_EQ(FetchedRows(), 10);
  EXPECT_EQ(ReadAll().size(), 10u);
  EXPECT_TRUE(ByKeyStatements().empty());
}

TEST_F(SmartFetchFixture, ARowGoneWhileItsItemIsReadFails) {
  OpenSmart("SELECT id, name FROM t", 2);
  c->ExecuteSQL("DELETE FROM t WHERE id = 1");
  // The item's own record: its row is gone, the item is not refilled with
  // a neighbour.
  PItemHeader first = r->GetFirstItem();
  EXPECT_EQ(ErrorText([&] { r->GetNull(r->Fields()[1], ItemRecord(first)); }), "Record is not found");
  EXPECT_EQ(r->GetRecordCount(), 9);
}

TEST_F(SmartFetchFixture, FailuresLeaveTheCommandAsGiven) {
  // No key fields: the open fails and the command keeps its text.
  MakeSmart("SELECT name FROM t", 25);
  EXPECT_EQ(ErrorText([&] { r->Open(); }), "Field id not found");
  EXPECT_EQ(r->GetCommand()->GetInputSQL(), "SELECT name FROM t");
  EXPECT_TRUE(r->SavedSQL.empty());
  // A statement that is no SELECT.
  r->SetSQL("DELETE FROM t");
  r->SetOption(optKeyFields, Variant(""));
  EXPECT_NE(ErrorText([&] { r->Open(); }), "(no error)");
  EXPECT_EQ(r->GetCommand()->GetInputSQL(), "DELETE FROM t");
  r.reset();
}

}  // namespace
