// The SQLite bulk loader and the online backup.
#include <unistd.h>

#include <filesystem>

#include "LiteBackup.h"
#include "LiteTestUtil.h"
#include "VirtualTestUtil.h"
#include "memdata/MemBlob.h"
#include "platform/Strings.h"
#include "sqlite_bridge/CRVirtualQuery.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteLoader.h"

namespace {

// Asks the connection for its own loader class, so the same helper serves plain and virtual
// connections. The table name is stored as given; an empty one is refused only by later calls on
// the loader.
std::unique_ptr<TSQLiteLoader> MakeLoader(TSQLiteConnection& c, const std::string& table) {
  std::unique_ptr<TCRLoader> made = c.GetLoaderClass().Create();
  // The factory returns the base type, so ownership is released from one pointer and taken over by
  // another of the derived type.
  auto loader = std::unique_ptr<TSQLiteLoader>(dynamic_cast<TSQLiteLoader*>(made.release()));
  EXPECT_NE(loader, nullptr);
  loader->SetConnection(&c);
  loader->TableName = table;
  return loader;
}

// Every row of a query as "a|b|c" texts (NULL as "null").
std::vector<std::string> TableRows(TSQLiteConnection& c, const std::string& sql) {
  // One record buffer serves every row, so each value is turned into text before the next fetch
  // overwrites it.
  auto r = MakeRecordSet(c, sql);
  r->Open();
  std::vector<std::string> rows;
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  for (;;) {
    r->GetNextRecord(buf);
    // The end shows only after a fetch that found no row, so this check has to stand between the
    // fetch and the reading of fields.
    if (r->GetEof()) break;
    std::string row;
    for (int i = 0; i < r->Fields().Count(); ++i) {
      if (i > 0) row += "|";
      const Variant v = r->GetFieldAsVariant(r->Fields()[i], buf);
      row += v.IsEmptyOrNull() ? "null" : VarToStr(v);
    }
    rows.push_back(row);
  }
  TData::FreeRecBuf(buf);
  r->Close();
  return rows;
}

int CountOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

}  // namespace

TEST(LiteLoader, LoadsTextAndBlobsWithBalancedReferences) {
  auto c = OpenMemory();
  // The apostrophe in the table name makes every statement that names the table depend on correct
  // quoting.
  c->ExecuteSQL("CREATE TABLE [O'Brien] (id INTEGER, name VARCHAR(3), data BLOB)");
  auto loader = MakeLoader(*c, "O'Brien");
  loader->CreateColumnsFromTable();
  ASSERT_EQ(loader->Columns().Count(), 3);
  // The size of 8-bit text is room for the declared characters in UTF-8.
  EXPECT_EQ(loader->Columns().ColumnByName("NAME")->Size, 12);
  // Columns are found whatever the case of the name, and the index counts from 0: id, name, data.
  EXPECT_EQ(loader->Columns().FindIndexByName("Data"), 2);
  EXPECT_EQ(ErrorText([&] { loader->Columns().ColumnByName("none"); }), "Invalid column name");
  loader->PrepareLoad();
  EXPECT_EQ(loader->GetInsertSQL(), "INSERT INTO [O'Brien](id,name,data) VALUES (?,?,?)");

  auto* blob = new TBlob(false);
  // The zero byte in the middle would cut the value to X'01' if the blob were handled as a C
  // string.
  const char bytes[] = {'\x01', '\x00', '\xFF'};
  blob->Write(0, 3, bytes);
  // This one reference belongs to the test and is given back by the Release after Finish. Any
  // count above 1 in between is held by the loader.
  ASSERT_EQ(blob->RefCount(), 1);
  // Row 1: three characters of two UTF-8 bytes each in a column of three.
  loader->PutColumnData(0, 1, Variant(1));
  loader->PutColumnData(1, 1, Variant(std::string("\xC3\xA4\xC3\xB6\xC3\xBC")));
  loader->PutColumnData(2, 1, ProviderSharedObjectToVariant(blob));
  EXPECT_EQ(blob->RefCount(), 2);
  // Row 2 without a blob: row 1 is written and the loader lets go of it.
  loader->PutColumnData(0, 2, Variant(2));
  // The first put for row 2 is what writes row 1; no explicit flush has been called yet.
  EXPECT_EQ(loader->GetFlushedRows(), 1);
  EXPECT_EQ(blob->RefCount(), 1);
  // The parameter itself must be emptied too, or row 2, which gets no blob, would still carry the
  // object of row 1.
  EXPECT_EQ(loader->GetCommand()->Params()[2]->GetObject(), nullptr);
  loader->PutColumnData(1, 2, Variant(std::string("\xE6\x97\xA5\xE6\x9C\xAC")));
  // No third row follows to push row 2 out, so it has to be flushed by hand.
  loader->FlushRowsIfFull();
  loader->Finish();
  blob->Release();
  // The second row shows NULL in capitals because quote() returns the text NULL for a null value;
  // the helper's own "null" would mean that the result was null.
  EXPECT_EQ(TableRows(*c, "SELECT id, name, quote(data) FROM [O'Brien] ORDER BY id"),
            (std::vector<std::string>{"1|\xC3\xA4\xC3\xB6\xC3\xBC|X'0100FF'", "2|\xE6\x97\xA5\xE6\x9C\xAC|NULL"}));
}

TEST(LiteLoader, BlobPutTwiceOrLeftUnwrittenIsReleasedOnce) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (data BLOB)");
  auto* first = new TBlob(false);
  auto* second = new TBlob(false);
  first->Write(0, 1, "a");
  second->Write(0, 1, "b");
  {
    // The inner block destroys the loader while the test still holds both blobs, so the counts can
    // be read afterwards.
    auto loader = MakeLoader(*c, "t");
    loader->CreateColumnsFromTable();
    loader->PrepareLoad();
    loader->PutColumnData(0, 1, ProviderSharedObjectToVariant(first));
    loader->PutColumnData(0, 1, ProviderSharedObjectToVariant(second));
    // A second put into the same cell replaces the first value: the first blob falls back to 1 and
    // the second rises to 2.
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 2);
    loader->FlushRowsIfFull();
    EXPECT_EQ(second->RefCount(), 1);
    // The next row does not write the flushed row again. A value put and
    // never written is given back when the loader goes.
    loader->PutColumnData(0, 2, ProviderSharedObjectToVariant(first));
    EXPECT_EQ(first->RefCount(), 2);
  }
  EXPECT_EQ(first->RefCount(), 1);
  first->Release();
  second->Release();
  // Only "b" is in the table: the first blob was replaced before the flush, and its later put for
  // row 2 was never written.
  EXPECT_EQ(TableRows(*c, "SELECT CAST(data AS TEXT) FROM t"), std::vector<std::string>{"b"});
}

TEST(LiteLoader, RowSequence) {
  struct Put {
    int32_t Column, Row;
  };
  struct Case {
    const char* Name;
    bool Prepare;
    std::vector<Put> Puts;  // the last one gives Error
    const char* Error;
    int RowsWritten;        // rows in the table after the refused call
  };
  // The table has columns 0 and 1, so column 2 is one past the end. In the case that goes back,
  // the put for row 2 has already written row 1, hence one row in the table although the third put
  // is refused.
  const Case cases[] = {
      {"first row must be 1, not 0", true, {{0, 0}}, "Invalid row number", 0},
      {"first row must be 1, not 2", true, {{0, 2}}, "Invalid row number", 0},
      {"column past the last", true, {{2, 1}}, "Invalid column number", 0},
      {"negative column", true, {{-1, 1}}, "Invalid column number", 0},
      {"back to row 1 while filling row 2", true, {{0, 1}, {0, 2}, {1, 1}}, "Invalid row number", 1},
      // The refused call writes nothing: row 1 stays unwritten.
      {"skipping a row", true, {{0, 1}, {1, 1}, {0, 3}}, "Invalid row number", 0},
      {"before PrepareLoad", false, {{0, 1}},
       "The PutColumnData method must be called from the OnPutData event only", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    auto c = OpenMemory();
    c->ExecuteSQL("CREATE TABLE t (a INTEGER, b INTEGER)");
    auto loader = MakeLoader(*c, "t");
    loader->CreateColumnsFromTable();
    if (test.Prepare) loader->PrepareLoad();
    // The same text ErrorText gives when nothing is thrown. If no put is refused it stays in place
    // and fails the comparison below.
    std::string error = "(no error)";
    for (const Put& put : test.Puts) {
      error = ErrorText([&] { loader->PutColumnData(put.Column, put.Row, Variant(put.Row)); });
      if (error != "(no error)") break;
    }
    EXPECT_EQ(error, test.Error);
    EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM t").AsInteger(), test.RowsWritten);
  }
}

TEST(LiteLoader, LastRowNeedsFlushAndFinishEndsTheLoad) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER, b TEXT)");
  auto loader = MakeLoader(*c, "");
  // An empty name is accepted on assignment and refused here, so it can still be set before the
  // next attempt.
  EXPECT_EQ(ErrorText([&] { loader->PrepareLoad(); }), "TableName must be defined");
  loader->TableName = "t";
  loader->CreateColumnsFromTable();
  loader->PrepareLoad();
  loader->PutColumnData(0, 1, Variant(1));
  loader->PutColumnData(1, 1, Variant("x"));
  loader->PutColumnData(0, 2, Variant(2));
  loader->Finish();  // row 2 was never flushed
  // Row 1 was written when row 2 began. Finish writes no pending row, so row 2 is lost.
  EXPECT_EQ(TableRows(*c, "SELECT a, b FROM t"), std::vector<std::string>{"1|x"});
  EXPECT_EQ(ErrorText([&] { loader->PutColumnData(0, 1, Variant(3)); }),
            "The PutColumnData method must be called from the OnPutData event only");
  // A name of blanks counts as no name.
  loader->TableName = "  ";
  EXPECT_EQ(ErrorText([&] { loader->CreateColumnsFromTable(); }), "TableName must be defined");
}

TEST(LiteLoader, NullParamsAfterFlush) {
  for (bool nullAfter : {true, false}) {
    SCOPED_TRACE(nullAfter);
    auto c = OpenMemory();
    c->ExecuteSQL("CREATE TABLE t (a INTEGER, b TEXT)");
    auto loader = MakeLoader(*c, "t");
    // Decides what a column without a put receives in the next row: NULL when true, the value of
    // the previous row when false.
    loader->SetOption(optNullParamsAfterFlush, Variant(nullAfter));
    loader->CreateColumnsFromTable();
    loader->PrepareLoad();
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(1, 1, Variant("kept"));
    // Column b gets no value for row 2, so what the table shows there comes from the option alone.
    loader->PutColumnData(0, 2, Variant(2));
    loader->FlushRowsIfFull();
    loader->Finish();
    EXPECT_EQ(TableRows(*c, "SELECT a, b FROM t ORDER BY a"),
              (std::vector<std::string>{"1|kept", nullAfter ? "2|null" : "2|kept"}));
  }
}

TEST(LiteLoader, OptionsAndHandMadeColumns) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, [select] TEXT)");
  auto loader = MakeLoader(*c, "t");
  Variant v;
  EXPECT_TRUE(loader->GetOption(optNullParamsAfterFlush, v));
  EXPECT_TRUE(v.AsBoolean());
  // An unknown option raises an error that names its number.
  EXPECT_NE(ErrorText([&] { loader->SetOption(77, Variant(true)); }).find("77"), std::string::npos);
  EXPECT_EQ(ErrorText([&] { loader->SetOption(optCommitInterval, Variant(-1)); }),
            "CommitInterval must not be negative");
  // A column added by hand is matched with the table's field by name.
  auto column = std::make_unique<TCRLoaderColumn>();
  column->Name = "SELECT";
  column->SetDataType(dtString);
  loader->Columns().Add(std::move(column));
  loader->CheckColumnsFromTable();
  // FieldNo is the zero-based position in the table: id is 0 and select is 1. The match ignores
  // case.
  EXPECT_EQ(loader->Columns().GetItem(0)->FieldNo, 1);
  loader->SetOption(optQuoteNames, Variant(true));
  loader->PrepareLoad();
  // The column keeps the spelling given by hand. The id column is left out of the statement, and
  // SQLite assigns the integer primary key itself.
  EXPECT_EQ(loader->GetInsertSQL(), "INSERT INTO t([SELECT]) VALUES (?)");
  // Column 0 is the position in the loader's own list, not the FieldNo 1 of the table.
  loader->PutColumnData(0, 1, Variant("word"));
  loader->FlushRowsIfFull();
  loader->Finish();
  EXPECT_EQ(TableRows(*c, "SELECT [select] FROM t"), std::vector<std::string>{"word"});
}

TEST(LiteLoader, CommitsEveryIntervalAndAtFinish) {
  struct Case {
    bool InTransactions;
    int32_t Interval;
    int32_t Rows;
    int Begins;
    int Commits;
  };
  // Each commit at an interval is followed by a new BEGIN. With interval 2 and 5 rows there is one
  // BEGIN at the start and two after rows 2 and 4, making 3, and Finish adds the third COMMIT.
  // With interval 1 and 3 rows the fourth transaction is empty.
  const Case cases[] = {
      {false, 2, 5, 0, 0},
      {true, 0, 5, 1, 1},  // 0: only at Finish
      {true, 2, 5, 3, 3},  // after rows 2 and 4, and at Finish
      {true, 1, 3, 4, 4},
      {true, 10, 5, 1, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.InTransactions << " " << test.Interval << " " << test.Rows);
    auto c = OpenMemory(true);
    c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
    auto loader = MakeLoader(*c, "t");
    loader->SetOption(optLoadInTransactions, Variant(test.InTransactions));
    loader->SetOption(optCommitInterval, Variant(test.Interval));
    Variant v;
    loader->GetOption(optCommitInterval, v);
    EXPECT_EQ(v.AsInteger(), test.Interval);
    loader->CreateColumnsFromTable();
    // Forgets the statements that set up the table, so that the counts below cover the load only.
    RecordedStatements().clear();
    loader->PrepareLoad();
    for (int32_t row = 1; row <= test.Rows; ++row) loader->PutColumnData(0, row, Variant(row));
    loader->FlushRowsIfFull();
    loader->Finish();
    EXPECT_EQ(CountOf(RecordedStatements(), "BEGIN DEFERRED"), test.Begins);
    EXPECT_EQ(CountOf(RecordedStatements(), "COMMIT"), test.Commits);
    EXPECT_FALSE(c->GetInternalTransaction()->DetectInTransaction(false));
    EXPECT_EQ(QueryValue(*c, "SELECT count(*) FROM t").AsInteger(), test.Rows);
  }
}

TEST(LiteLoader, OpenTransactionIsCommittedBeforeTheLoad) {
  auto c = OpenMemory(true);
  c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  c->GetInternalTransaction()->StartTransaction();
  c->ExecuteSQL("INSERT INTO t VALUES (0)");
  auto loader = MakeLoader(*c, "t");
  loader->SetOption(optLoadInTransactions, Variant(true));
  loader->CreateColumnsFromTable();
  RecordedStatements().clear();
  loader->PrepareLoad();
  // SQLite refuses a BEGIN inside an open transaction, so the caller's own must be committed
  // first. The row inserted above is thereby permanent, whatever becomes of the load.
  EXPECT_EQ(RecordedStatements(),
            (std::vector<std::string>{"INSERT INTO t(a) VALUES (?)", "COMMIT", "BEGIN DEFERRED"}));
  loader->Finish();
}

TEST(LiteLoader, LoadsIntoAVirtualTable) {
  auto lite = OpenMemory();
  EXPECT_EQ(&lite->GetLoaderClass(), &TSQLiteLoader::Class());
  auto virt = NewVirtualConnection();
  EXPECT_EQ(&virt->GetLoaderClass(), &TSQLiteLoader::Class());
  TFakeRowSource* source = AddFake(*virt, "target", {{"a"}, {"b", dtString, 10}}, {});
  auto loader = MakeLoader(*virt, "target");
  loader->CreateColumnsFromTable();
  loader->PrepareLoad();
  // The loader class is the same for both connections; the difference lies in the command, which
  // here is the virtual one.
  EXPECT_TRUE(loader->GetCommand()->InheritsFrom(TCRVirtualCommand::Class()));
  loader->PutColumnData(0, 1, Variant(7));
  loader->PutColumnData(1, 1, Variant("seven"));
  loader->FlushRowsIfFull();
  loader->Finish();
  // Reads the fake source directly, so the row is shown to have reached it and not only SQLite.
  ASSERT_EQ(source->Rows.size(), 1u);
  EXPECT_EQ(source->Rows[0].Values[0].AsInteger(), 7);
  EXPECT_EQ(VarToStr(source->Rows[0].Values[1]), "seven");
}

// --- backup -------------------------------------------------------------------

namespace {

// An in-memory database of exactly `pages` pages of 1024 bytes.
std::unique_ptr<TSQLiteConnection> DatabaseOfPages(int32_t pages) {
  // Tries ever larger blobs, each in a new database, until the page count fits. A step of 500
  // bytes is less than half a page, which keeps the growth small. If the count passes the wanted
  // number the result is null, which the caller must check.
  for (int32_t size = 1000; size < 200000; size += 500) {
    auto c = OpenMemory();
    c->ExecuteSQL("PRAGMA page_size = 1024");
    c->ExecuteSQL("CREATE TABLE t (b BLOB)");
    c->ExecuteSQL("INSERT INTO t VALUES (zeroblob(" + std::to_string(size) + "))");
    const int64_t count = QueryValue(*c, "PRAGMA page_count").AsInt64();
    if (count == pages) return c;
    if (count > pages) break;
  }
  return nullptr;
}

}  // namespace

TEST(LiteBackup, ReportsProgressPerStep) {
  auto source = DatabaseOfPages(35);
  ASSERT_NE(source, nullptr);
  for (int32_t perStep : {10, -1}) {
    SCOPED_TRACE(perStep);
    auto destination = OpenMemory();
    TSQLiteBackup backup(source.get(), destination.get());
    backup.PagesPerStep = perStep;
    std::vector<int32_t> remaining;
    backup.OnProgress = [&](int32_t pageCount, int32_t left) {
      EXPECT_EQ(pageCount, 35);
      remaining.push_back(left);
    };
    backup.Backup();
    // Of 35 pages, steps of 10 leave 25, 15 and 5; the step that copies the last 5 reports
    // nothing. With -1 everything is copied in one step, so there is no progress call at all.
    EXPECT_EQ(remaining, perStep == 10 ? (std::vector<int32_t>{25, 15, 5}) : std::vector<int32_t>{});
    EXPECT_EQ(QueryValue(*destination, "SELECT length(b) FROM t").AsInt64(),
              QueryValue(*source, "SELECT length(b) FROM t").AsInt64());
    EXPECT_EQ(QueryValue(*destination, "PRAGMA page_count").AsInt64(), 35);
  }
}

TEST(LiteBackup, RefusedConnectionsAndSchemas) {
  auto a = OpenMemory();
  auto b = OpenMemory();
  // Created but never connected, to be told apart from a null pointer, though both give the same
  // message.
  std::unique_ptr<TCRConnection> closed = TSQLiteConnection::Class().Create();
  auto* closedLite = static_cast<TSQLiteConnection*>(closed.get());
  EXPECT_EQ(ErrorText([&] { TSQLiteBackup(nullptr, b.get()); }), "Source connection is not connected");
  EXPECT_EQ(ErrorText([&] { TSQLiteBackup(closedLite, b.get()); }), "Source connection is not connected");
  EXPECT_EQ(ErrorText([&] { TSQLiteBackup(a.get(), nullptr); }), "Destination connection is not connected");
  EXPECT_EQ(ErrorText([&] { TSQLiteBackup(a.get(), a.get()); }), "Source and destination connections are equal");
  TSQLiteBackup backup(a.get(), b.get());
  backup.SourceDatabase = "nowhere";
  // The schema name is not checked by the constructor or on assignment; the error comes when the
  // backup runs.
  EXPECT_NE(ErrorText([&] { backup.Backup(); }), "(no error)");
}

TEST(LiteBackup, BusyDestinationIsAnError) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("lite-backup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "dest.db").string();
  std::filesystem::remove(path);
  auto open = [&] {
    std::unique_ptr<TCRConnection> c = TSQLiteConnection::Class().Create();
    c->SetOption(optDatabase, Variant(path));
    c->SetOption(optForceCreateDatabase, Variant(true));
    c->Connect("");
    return std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(c.release()));
  };
  auto destination = open();
  destination->ExecuteSQL("CREATE TABLE old (a INTEGER)");
  auto holder = open();
  // The exclusive lock, held by a second connection to the same file, keeps the destination from
  // being written until the ROLLBACK.
  holder->ExecuteSQL("BEGIN EXCLUSIVE");
  auto source = OpenMemory();
  source->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  // Without waiting the backup fails at once; with waiting it tries again until the timeout. Both
  // must end in the busy error, since the lock is not released meanwhile.
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    TSQLiteBackup backup(source.get(), destination.get());
    backup.WaitWhenLocked = wait;
    backup.WaitDelay = 5;
    backup.WaitTimeout = 20;
    int32_t code = 0;
    try {
      backup.Backup();
    } catch (const ESQLiteError& e) {
      code = e.ErrorCode;
    }
    // The low byte is the primary result code. An extended one such as 261 gives 261 & 0xFF = 5,
    // which is SQLITE_BUSY. If nothing was thrown, code is still 0 and the check fails.
    EXPECT_EQ(code & 0xFF, SQLITE_BUSY);
  }
  holder->ExecuteSQL("ROLLBACK");
  // Once the lock is gone, the same two connections must work again after the failed attempts.
  TSQLiteBackup backup(source.get(), destination.get());
  backup.Backup();
  EXPECT_EQ(QueryValue(*destination, "SELECT count(*) FROM sqlite_master WHERE name = 't'").AsInteger(), 1);
  // Both connections to the file are closed before its directory is removed. The error_code
  // overload keeps a failed cleanup from throwing.
  destination.reset();
  holder.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
