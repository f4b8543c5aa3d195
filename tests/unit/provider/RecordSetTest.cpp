/*
 * Drives record sets through a fake engine and checks what callers see: fetching in blocks,
 * failures, sorting, filtering, options, field type mapping, batches and parent/child fetching. A
 * test first fills static settings of TFakeRecordSet, which act as the engine's table and its
 * planned failure, then opens a record set made by the fake connection and walks it with
 * GetNextRecord until GetEof. Those settings outlive a test, so the fixtures set the common ones
 * again and a test that changes another puts it back. Tests that create a record set let it go
 * before its connection.
 */
#include <gtest/gtest.h>

#include "CRAccessAlerter.h"
#include "FakeEngine.h"

namespace {

// Ids run from 1 and the memo grows by one character per row, so row 1 has 100 characters and row
// 60 has 159. A memo taken from the wrong row would show in its length.
std::vector<FakeRow> MakeRows(int n) {
  std::vector<FakeRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back({i + 1, "name" + std::to_string(i + 1), std::string(100 + i, 'm')});
  return rows;
}

// Each test gets a closed record set with three columns and no planned failure; the test sets Rows
// and opens it. The failure tests rely on the order here: a fault set after SetUp stays until the
// test or ExpectReopensWhole clears it.
class RecordSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    TFakeRecordSet::Rows.clear();
    TFakeRecordSet::FailAtRow = -1;
    TFakeRecordSet::WithMemo = true;
    conn = TFakeConnection::Class().Create();
    rs = conn->GetRecordSetClass().Create();
    rs->SetConnection(conn.get());
    // Blocks of 25 rows are what the expected counts in these tests rest on: 60 rows arrive as 25,
    // 25 and 10. Changing this number changes nearly every figure below.
    rs->SetOption(optFetchRows, OptFromInt(25));
    rs->SetSQL("SELECT id, name, memo FROM t");
  }
  // The record set goes first because it was given a raw pointer to the connection. Live must then
  // be 0, so a record set left behind by a test fails that same test.
  void TearDown() override {
    rs.reset();
    conn.reset();
    EXPECT_EQ(TFakeRecordSet::Live, 0);
  }
  // The cast is unchecked. It holds because the fake connection's record set class creates the
  // object.
  TFakeRecordSet& Fake() { return static_cast<TFakeRecordSet&>(*rs); }

  // Walks the whole result with GetNextRecord; answers the ids seen.
  std::vector<int32_t> ReadAll() {
    std::vector<int32_t> ids;
    void* buf = rs->AllocRecBuf();
    rs->SetToBegin();
    for (;;) {
      // The end is known only after a move past the last row, so GetEof is asked between the move
      // and the use of the buffer. Testing it before the move would take in one stale row.
      rs->GetNextRecord(buf);
      if (rs->GetEof()) break;
      ids.push_back(rs->GetFieldAsVariant(rs->Fields()[0], buf).AsInteger());
    }
    TData::FreeRecBuf(buf);
    return ids;
  }

  // After a failure: the record set closes, opens again and reads every row.
  void ExpectReopensWhole(size_t rows) {
    rs->Close();
    // The planned failure has to go before Open, or the second pass would stop at the same row
    // again.
    TFakeRecordSet::FailAtRow = -1;
    rs->Open();
    EXPECT_EQ(ReadAll().size(), rows);
  }

  // Counts by following the links rather than asking GetRecordCount, so a test can compare the two
  // and notice a chain that disagrees with the counter.
  int ChainLength() {
    int n = 0;
    for (PItemHeader it = rs->GetFirstItem(); it; it = it->Next) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so rs, declared second, still goes before conn if
  // TearDown has not already reset both.
  std::unique_ptr<TCRConnection> conn;
  std::unique_ptr<TCRRecordSet> rs;
};

// Row counts are picked around the block size of 25. With 60 rows the third block holds 10, and
// being short it proves the end, so three calls do. With 50 rows the second block is full, and a
// third call that finds nothing is needed to learn that the result is over.
TEST_F(RecordSetTest, BlocksAcrossBoundaries) {
  struct Case {
    int rows;
    bool fetchAll;
    int countAfterOpen, callsAfterOpen, totalCalls;
    // True only when the last block came back short but not empty. For 0, 25 and 50 rows the end
    // shows as an empty answer instead, and the flag stays false although IsFetchComplete is true.
    bool endReached;
  } cases[] = {
      {0, false, 0, 1, 1, false},   {10, false, 10, 1, 1, true},  {25, false, 25, 1, 2, false},
      {50, false, 25, 1, 3, false}, {60, false, 25, 1, 3, true},  {0, true, 0, 1, 1, false},
      {10, true, 10, 1, 1, true},   {25, true, 25, 2, 2, false},  {50, true, 50, 3, 3, false},
      {60, true, 60, 3, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + (c.fetchAll ? " fetch all" : ""));
    TFakeRecordSet::Rows = MakeRows(c.rows);
    rs->SetOption(optFetchAll, OptFromBool(c.fetchAll));
    // One record set serves all the cases, so the counter starts again here, before Open makes its
    // first engine call.
    Fake().EngineCalls = 0;
    rs->Open();
    EXPECT_EQ(rs->GetRecordCount(), c.countAfterOpen);
    // With fetch all, Open makes every engine call itself, so this figure equals totalCalls.
    // Otherwise Open loads one block and ReadAll causes the remaining calls.
    EXPECT_EQ(Fake().EngineCalls, c.callsAfterOpen);
    std::vector<int32_t> ids = ReadAll();
    ASSERT_EQ(static_cast<int>(ids.size()), c.rows);
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(rs->GetRecordCount(), c.rows);
    EXPECT_EQ(Fake().EngineCalls, c.totalCalls);
    EXPECT_EQ(rs->GetEndReached(), c.endReached);
    EXPECT_TRUE(rs->IsFetchComplete());
    // Once the cursor is exhausted the engine is not asked again.
    EXPECT_FALSE(rs->Fetch(false));
    EXPECT_EQ(Fake().EngineCalls, c.totalCalls);
    // Backwards over the loaded rows.
    void* buf = rs->AllocRecBuf();
    rs->SetToEnd();
    int back = 0;
    // SetToEnd stands after the last row, so the first GetPriorRecord lands on that row. With no
    // rows it reaches the beginning at once and back stays 0.
    for (rs->GetPriorRecord(buf); !rs->GetBof(); rs->GetPriorRecord(buf)) ++back;
    TData::FreeRecBuf(buf);
    EXPECT_EQ(back, c.rows);
    rs->Close();
    EXPECT_FALSE(rs->GetEndReached());
  }
}

// Row 30 lies in the second block, so Open succeeds and the error comes out of the GetNextRecord
// that needs row 26. The 25 rows already read must stay linked and counted, and the block that
// failed must add nothing to either.
TEST_F(RecordSetTest, EngineFailsInSecondBlock) {
  TFakeRecordSet::Rows = MakeRows(60);
  TFakeRecordSet::FailAtRow = 30;
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  void* buf = rs->AllocRecBuf();
  rs->SetToBegin();
  int read = 0;
  try {
    for (;;) {
      rs->GetNextRecord(buf);
      if (rs->GetEof()) break;
      ++read;
    }
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "engine failed at row 30");
  }
  // The error was caught above, so this line runs on both paths and the buffer is not lost.
  TData::FreeRecBuf(buf);
  EXPECT_EQ(read, 25);
  EXPECT_EQ(ChainLength(), 25);
  PItemHeader afterLast = rs->GetLastItem()->Next;
  EXPECT_EQ(afterLast, nullptr);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_TRUE(rs->GetEof());
  // The first block's rows are intact.
  int32_t expected = 1;
  for (PItemHeader it = rs->GetFirstItem(); it; it = it->Next) {
    // EXPECT_EQ takes its arguments by reference, and fields of a packed header may lie at
    // unaligned addresses, so they are copied into locals before being compared.
    uint8_t mark = it->ItemMark;
    int32_t order = it->Order;
    EXPECT_EQ(mark, ItemMarkUsed);
    // Order counts from 1 without gaps, which shows that the failed block did not renumber the
    // rows kept.
    EXPECT_EQ(order, expected);
    ++expected;
  }
  ExpectReopensWhole(60);
}

TEST_F(RecordSetTest, EngineFailureOfAnyKindLeavesTheChainWhole) {
  // An engine error that is no std::exception still leaves the record set
  // consistent: rows of the first block kept, nothing fetching, reopenable.
  TFakeRecordSet::Rows = MakeRows(60);
  TFakeRecordSet::FailAtRow = 30;
  // Makes the fake engine throw an int. Cleanup that ran only in a handler for Exception or
  // std::exception would be passed by, and InFetch would stay true.
  TFakeRecordSet::FailPlain = true;
  rs->Open();
  bool raised = false;
  try {
    rs->Fetch(false);
  } catch (int) {
    raised = true;
  }
  // SetUp does not touch this flag, so it is put back here, ahead of the checks, and cannot leak
  // into the next test.
  TFakeRecordSet::FailPlain = false;
  EXPECT_TRUE(raised);
  EXPECT_FALSE(rs->InFetch());
  EXPECT_EQ(ChainLength(), 25);
  PItemHeader afterLast = rs->GetLastItem()->Next;  // packed header: copy first
  EXPECT_EQ(afterLast, nullptr);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  ExpectReopensWhole(60);
}

TEST_F(RecordSetTest, FailureWhileLinkingABlockLeavesNoTraceOfIt) {
  // A filter that fails on a row of the second (partial) block: the block
  // is dropped with its free slots and its rows leave the count.
  TFakeRecordSet::Rows = MakeRows(40);
  TFakeRecordSet::WithMemo = false;
  // The 40 rows come as 25 and 15, and the filter throws on id 30, the fifth row of the second
  // block. The engine has delivered the block by then, so the failure strikes while its rows are
  // being linked, not while they are fetched.
  rs->FFilterFunc = [this](void* rec) {
    int32_t id = rs->GetFieldAsVariant(rs->Fields()[0], rec).AsInteger();
    if (id == 30) throw Exception("filter failed");
    return true;
  };
  rs->Open();
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_THROW(rs->Fetch(false), Exception);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  EXPECT_EQ(ChainLength(), 25);
  // Every slot on the free list lies in a block that is still allocated.
  TBlockManager& bm = rs->BlockManager();
  // Walks the free list and looks each slot up in the blocks still held. A slot of the dropped
  // block left on this list would point into released memory and be handed out for a later row.
  for (PItemHeader it = bm.FirstFree; it; it = it->Next) {
    bool inLiveBlock = false;
    for (PBlockHeader b = bm.FirstBlock; b; b = b->Next) {
      auto* first = reinterpret_cast<uint8_t*>(bm.BlockItem(b, 0));
      // Item number ItemCount is one past the last slot, so first and end form a half-open range,
      // and a slot lying exactly at end belongs to no row of this block.
      auto* end = reinterpret_cast<uint8_t*>(bm.BlockItem(b, b->ItemCount));
      auto* p = reinterpret_cast<uint8_t*>(it);
      if (p >= first && p < end) inLiveBlock = true;
    }
    ASSERT_TRUE(inLiveBlock);
  }
  // The filter is taken off before Close so that nothing after this point can run into its throw.
  rs->FFilterFunc = nullptr;
  rs->Close();
}

// With fetch all, row 40 is reached inside Open, so Open itself raises. Unlike a failure in a
// later Fetch, no earlier rows are kept: the first block goes too and the record set ends up
// closed.
TEST_F(RecordSetTest, FetchAllFailureLeavesNothingBehind) {
  TFakeRecordSet::Rows = MakeRows(60);
  TFakeRecordSet::FailAtRow = 40;
  rs->SetOption(optFetchAll, OptFromBool(true));
  EXPECT_THROW(rs->Open(), Exception);
  EXPECT_FALSE(rs->Active());
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
  // Not prepared: the command is unprepared again after the failed open.
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csInactive);
  // Close on a record set whose Open failed must be harmless, since callers may close in their
  // cleanup whether or not the open worked.
  EXPECT_NO_THROW(rs->Close());
}

// A failed Open undoes only what it did itself. Prepare was called separately, so the command goes
// back to csPrepared and not to csInactive as in the test above, and the next Open works without
// another Prepare.
TEST_F(RecordSetTest, FailedOpenOfPreparedRecordSetKeepsItPrepared) {
  TFakeRecordSet::Rows = MakeRows(5);
  TFakeRecordSet::FailAtRow = 0;
  rs->Prepare();
  EXPECT_TRUE(rs->Prepared());
  EXPECT_THROW(rs->Open(), Exception);
  EXPECT_EQ(rs->GetCommand()->GetCursorState(), csPrepared);
  EXPECT_TRUE(rs->Prepared());
  TFakeRecordSet::FailAtRow = -1;
  rs->Open();
  EXPECT_EQ(ReadAll().size(), 5u);
  rs->Close();
  rs->Unprepare();
  // The table list belongs to the prepared state: closing alone is not enough to judge it, so the
  // count is read after Unprepare.
  EXPECT_EQ(rs->GetTablesInfo().GetCount(), 0);
}

TEST_F(RecordSetTest, CancelAndExecuteOnly) {
  TFakeRecordSet::Rows = MakeRows(60);
  rs->Open();
  // The cancel raises nothing by itself. It is noticed by the next Fetch, which throws instead of
  // asking the engine for the second block.
  rs->CancelOpen();
  try {
    rs->Fetch(false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Query opening was canceled during data fetching");
  }
  rs->Close();
  Fake().EngineCalls = 0;
  // Runs the command without opening a cursor for reading: no rows are asked for and the record
  // set stays inactive. It also clears the cancel left from above, so an old cancel does not stop
  // a new run.
  rs->ExecuteCommand();
  EXPECT_FALSE(rs->IsCanceled());
  EXPECT_FALSE(rs->Active());
  EXPECT_EQ(Fake().EngineCalls, 0);
  EXPECT_TRUE(rs->IsCursorCommand());
}

TEST_F(RecordSetTest, ReopenSortAndFilter) {
  TFakeRecordSet::Rows = MakeRows(60);
  rs->Prepare();
  rs->Open();
  // Keeps the address of the descriptor. On a prepared record set Reopen must reuse the field
  // descriptors, because callers may hold pointers to them.
  TFieldDesc* first = rs->Fields()[0];
  rs->Reopen();
  EXPECT_EQ(rs->Fields()[0], first);
  EXPECT_EQ(rs->GetRecordCount(), 25);
  // Sorting a partly fetched result fetches every row first.
  rs->SetIndexFieldNames("ID DESC");
  // Only 25 rows are loaded at this point, and sorting those alone would give 25 as the first id.
  // Loading the rest first makes it 60.
  rs->SortItems();
  EXPECT_EQ(rs->GetRecordCount(), 60);
  std::vector<int32_t> ids = ReadAll();
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(ids.front(), 60);
  rs->Close();
  rs->SetIndexFieldNames("");
  rs->Open();
  rs->SetFilterText("ID > 20");
  // The new text is applied to the open record set here. ids 21 to 60 pass, which gives the 40
  // rows; the filter must also count rows that had not been fetched when it was set.
  rs->FilterUpdated();
  EXPECT_FALSE(rs->GetEof());
  EXPECT_EQ(ReadAll().size(), 40u);
}

// Setting and reading are separate sets: ids such as 10 or 33 can be set but raise when read,
// while 13 is unknown to both. Option 17 is given a string, the others a number.
TEST_F(RecordSetTest, OptionTable) {
  Variant v;
  for (int32_t id : {10, 11, 12, 14, 15, 17, 30, 33, 37, 38, 39, 41, 42, 81, 82, 83, 84, 86, 87, 91})
    EXPECT_TRUE(rs->SetOption(id, id == 17 ? OptFromStr("") : OptFromInt(0))) << id;
  for (int32_t id : {12, 30, 37, 38, 39, 81, 82, 83, 91}) EXPECT_TRUE(rs->GetOption(id, v)) << id;
  for (int32_t id : {10, 11, 14, 15, 17, 33, 41, 84, 13}) {
    try {
      rs->GetOption(id, v);
      ADD_FAILURE() << id;
    } catch (const EAssertionFailed& e) {
      // rfind with position 0 is a starts-with test. The message has to begin with the option id,
      // and whatever follows the unit name is left open.
      EXPECT_EQ(e.Message().rfind(std::to_string(id) + " (CRAccess", 0), 0u);
    }
  }
  EXPECT_THROW(rs->SetOption(13, OptFromInt(0)), EAssertionFailed);
  // UniDirectional and LockFetchAll each win over FetchAll: a request to turn it on is dropped
  // without an error and it reads back as false. Both are tried in turn, with UniDirectional
  // switched off between them so that the second result is due to the lock alone.
  rs->SetOption(optUniDirectional, OptFromBool(true));
  rs->SetOption(optFetchAll, OptFromBool(true));
  rs->GetOption(optFetchAll, v);
  EXPECT_FALSE(OptToBool(v));
  rs->SetOption(optUniDirectional, OptFromBool(false));
  rs->SetOption(optLockFetchAll, OptFromBool(true));
  rs->SetOption(optFetchAll, OptFromBool(true));
  rs->GetOption(optFetchAll, v);
  EXPECT_FALSE(OptToBool(v));
  // A block size that is too large raises instead of being cut to something that fits.
  EXPECT_THROW(rs->SetOption(optFetchRows, OptFromInt(70000)), ERangeError);
  rs->SetOption(optUniDirectional, OptFromBool(true));
  try {
    rs->CheckIndexFieldNames();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "IndexFieldNames must be empty when UniDirectional is True");
  }
}

// In this mode each fetch refills the one block, so memory stays constant, but rows already passed
// are gone. That is why stepping back after the end leads straight to the beginning.
TEST_F(RecordSetTest, UniDirectionalKeepsOneBlock) {
  TFakeRecordSet::Rows = MakeRows(60);
  rs->SetOption(optUniDirectional, OptFromBool(true));
  rs->Open();
  std::vector<int32_t> ids = ReadAll();
  ASSERT_EQ(ids.size(), 60u);
  EXPECT_EQ(ids[59], 60);
  int blocks = 0;
  for (PBlockHeader b = rs->BlockManager().FirstBlock; b; b = b->Next) ++blocks;
  EXPECT_EQ(blocks, 1);
  // A null buffer moves the position without copying a row.
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->GetBof());
  // A failure while the reused block is refilled leaves an empty, valid chain.
  rs->Close();
  TFakeRecordSet::FailAtRow = 30;
  rs->Open();
  void* buf = rs->AllocRecBuf();
  int read = 0;
  try {
    for (;;) {
      rs->GetNextRecord(buf);
      if (rs->GetEof()) break;
      ++read;
    }
    ADD_FAILURE();
  } catch (const Exception&) {
  }
  TData::FreeRecBuf(buf);
  EXPECT_EQ(read, 25);
  // Compare EngineFailsInSecondBlock, where 25 rows survive. Here the second load had already
  // taken over the block of the first, so there is nothing left to keep.
  EXPECT_EQ(rs->GetFirstItem(), nullptr);
  rs->Close();
}

TEST_F(RecordSetTest, ChangedBitsAndLayout) {
  // Set before Open, because the option adds room to the record: the bits lie after the field data
  // and the null indicators, and the offsets are laid down when the fields are known.
  rs->SetOption(optChangedBits, OptFromBool(true));
  TFakeRecordSet::Rows = MakeRows(1);
  rs->Open();
  EXPECT_EQ(rs->RecordSize() % 2, 0);
  EXPECT_EQ(rs->GetChangedBitsOffset(), rs->DataSize() + rs->GetIndicatorSize());
  void* buf = rs->AllocRecBuf();
  rs->InitRecord(buf);
  TFieldDesc* name = rs->Fields()[1];
  EXPECT_FALSE(rs->GetChanged(name, buf));
  rs->SetChanged(name, buf, true);
  EXPECT_TRUE(rs->GetChanged(name, buf));
  EXPECT_FALSE(rs->GetChanged(rs->Fields()[0], buf));
  // A descriptor numbered past the record's fields has no bit to touch.
  TCRFieldDesc stranger;
  // The number lies beyond the bit area, so writing its bit would change memory after it.
  // SetChanged must ignore such a field and GetChanged must answer false.
  stranger.FieldNo = static_cast<uint16_t>(rs->Fields().Count() + 40);
  rs->SetChanged(&stranger, buf, true);
  EXPECT_FALSE(rs->GetChanged(&stranger, buf));
  // InitRecord set up the complex fields of a record with a memo column, so these are released
  // before the raw buffer that refers to them.
  rs->FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
}

TEST(FieldDesc, AssignReadOnlyAndQuotedNames) {
  TCRFieldDesc a;
  a.Name = "x";
  a.SetDataType(dtInt32);
  a.Length = 4;
  a.DBType = 601;
  a.DBLength = 10;
  TCRTablesInfo tables;
  TCRTableInfo* t = tables.Add();
  TCRTableInfo* other = tables.Add();
  a.TableInfo = t;
  TCRFieldDesc b;
  b.Assign(a);
  EXPECT_EQ(b.DBType, 601);
  EXPECT_EQ(b.DBLength, 10);
  EXPECT_EQ(b.MappedLength, 4);
  // The table link is not taken over, since it points into a list the copy has no part in.
  EXPECT_EQ(b.TableInfo, nullptr);
  TFieldDesc plain;
  plain.Name = "p";
  // A plain descriptor lacks the extra fields, so Assign raises, but only after the common part
  // has been copied. The name "p" shows that the target is changed even though the call failed.
  EXPECT_THROW(b.Assign(plain), EAssertionFailed);
  EXPECT_EQ(b.Name, "p");

  // The table passed is the one being updated: its own fields stay writable and fields of another
  // table become read-only. Passing false lifts the mark and also clears Required. Calculated
  // fields are left alone.
  a.SetReadOnlyForTable(true, t);
  EXPECT_FALSE(a.ReadOnly);
  a.SetReadOnlyForTable(true, other);
  EXPECT_TRUE(a.ReadOnly);
  a.Required = true;
  a.SetReadOnlyForTable(false, other);
  EXPECT_FALSE(a.ReadOnly);
  EXPECT_FALSE(a.Required);
  a.FieldDescKind = fdkCalculated;
  a.SetReadOnlyForTable(true, other);
  EXPECT_FALSE(a.ReadOnly);

  TSQLInfo info(nullptr);
  a.ActualName = "col";
  EXPECT_EQ(a.GetQuotedActualName(info, false), "col");
  EXPECT_EQ(a.GetQuotedActualName(info, true), "\"col\"");
  a.ActualName = "my col";
  EXPECT_EQ(a.GetQuotedActualName(info, false), "\"my col\"");
}

}  // namespace

namespace {

// Covers rules that give a field another type than the one fetched. The ids are chosen by size:
// 300 fits 16 bits, 70000 does not, so a rule to dtInt16 converts two rows and fails on the third.
class MappingTest : public ::testing::Test {
protected:
  void SetUp() override {
    TFakeRecordSet::Rows = {{1, "a", ""}, {300, "b", ""}, {70000, "c", ""}};
    TFakeRecordSet::FailAtRow = -1;
    TFakeRecordSet::WithMemo = false;
    conn = TFakeConnection::Class().Create();
    rs = conn->GetRecordSetClass().Create();
    rs->SetConnection(conn.get());
    rs->SetOption(optFetchRows, OptFromInt(25));
    rs->SetSQL("SELECT id, name FROM t");
  }
  FakeRules& Own() { return static_cast<FakeRules&>(*rs->GetOwnMapRules()); }
  FakeRules& Conn() { return static_cast<FakeRules&>(*conn->GetMapRules()); }
  std::vector<Variant> Ids() {
    std::vector<Variant> r;
    // Reading may throw from a converter, so the buffer is held by an owner that frees it while
    // the exception passes through.
    std::unique_ptr<void, void (*)(void*)> holder(rs->AllocRecBuf(), &TData::FreeRecBuf);
    void* buf = holder.get();
    rs->SetToBegin();
    for (rs->GetNextRecord(buf); !rs->GetEof(); rs->GetNextRecord(buf))
      r.push_back(rs->GetFieldAsVariant(rs->Fields()[0], buf));
    return r;
  }
  std::unique_ptr<TCRConnection> conn;
  std::unique_ptr<TCRRecordSet> rs;
};

// Four rounds settle the order. A rule naming the field beats one naming its database type,
// wherever either is stored; between rules of the same kind the record set's own beats the
// connection's. So a name rule on the connection wins over a type rule on the record set.
TEST_F(MappingTest, RulePrecedence) {
  FakeRule byName;
  byName.FieldName = "id";
  byName.FieldType = dtString;
  FakeRule byType;
  byType.DBType = 5001;
  byType.FieldType = dtInt16;
  TCRFieldDesc f;
  f.Name = "ID";
  f.DBType = 5001;
  Conn().Rules = {byType};
  EXPECT_EQ(rs->FindFieldDescRule(&f), &Conn().Rules[0]);
  Own().Rules = {byType};
  EXPECT_EQ(rs->FindFieldDescRule(&f), &Own().Rules[0]);
  Conn().Rules = {byName};
  EXPECT_EQ(rs->FindFieldDescRule(&f), &Conn().Rules[0]);
  Own().Rules = {byName, byType};
  EXPECT_EQ(rs->FindFieldDescRule(&f), &Own().Rules[0]);
  rs->MapRulesEnabled = false;
  EXPECT_EQ(rs->FindFieldDescRule(&f), nullptr);
  // The relation has a direction: a plain string may become an extended one without counting as a
  // change of family, but not the other way round.
  EXPECT_TRUE(TCRRecordSet::SameTypeFamily(dtString, dtExtString));
  EXPECT_TRUE(TCRRecordSet::SameTypeFamily(dtWideString, dtExtWideString));
  EXPECT_FALSE(TCRRecordSet::SameTypeFamily(dtExtString, dtString));
}

TEST_F(MappingTest, ConvertedReads) {
  FakeRule rule;
  rule.FieldName = "ID";
  rule.FieldType = dtString;
  Conn().Rules = {rule};
  rs->Open();
  auto* id = static_cast<TCRFieldDesc*>(rs->Fields()[0]);
  EXPECT_NE(id->Converter, nullptr);
  // GetDataType answers the mapped type that callers see, DataType the type stored in the record.
  // Code that touches the buffer needs the second.
  EXPECT_EQ(id->GetDataType(), dtString);
  EXPECT_EQ(id->DataType(), dtInt32);
  EXPECT_EQ(id->GetLength(), 32);
  std::vector<Variant> ids = Ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1].AsString(), "300");
  // Writing converts back into the fetch form.
  void* buf = rs->AllocRecBuf();
  rs->InitRecord(buf);
  uint16_t len = 0;
  rs->PutFieldData(id, static_cast<uint8_t*>(buf) + id->DataOffset, nullptr, "42", 2, true);
  // The record now holds the four bytes of the integer, not the text. They are read unaligned
  // because a field's offset need not be a multiple of four.
  EXPECT_EQ(ReadUnaligned<int32_t>(static_cast<uint8_t*>(buf) + id->DataOffset), 42);
  // Zeroed so that the comparison below stops after the two characters, whether or not a
  // terminator is written.
  char text[40] = {};
  rs->GetFieldData(id, static_cast<uint8_t*>(buf) + id->DataOffset, len, text, true);
  EXPECT_STREQ(text, "42");
  EXPECT_EQ(len, 2);
  TData::FreeRecBuf(buf);
}

TEST_F(MappingTest, FailuresAndIgnoredErrors) {
  FakeRule rule;
  rule.FieldName = "ID";
  rule.FieldType = dtInt16;
  Conn().Rules = {rule};
  rs->Open();
  try {
    Ids();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field: ID\r\nValue is out of range: 70000");
  }
  rs->Close();
  // With Ignore set the same row no longer raises and yields the nearest value the type holds,
  // 32767 for 70000. The rule is changed while closed, as it is bound to the field on Open.
  Conn().Rules[0].Ignore = true;
  rs->Open();
  std::vector<Variant> ids = Ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2].AsInteger(), 32767);
}

TEST_F(MappingTest, EveryVariantReadSeesTheMappedType) {
  // Filters and expressions read fields through GetFieldValueAsVariant and
  // GetBufferValueAsVariant; a converted field must read in its mapped
  // type there too, not as its stored fetch type.
  TFakeRecordSet::Rows = {{-5, "a", ""}, {300, "b", ""}};
  struct Case {
    uint16_t type;
    std::vector<std::string> expected;
  } cases[] = {{dtInt16, {"-5", "300"}}, {dtString, {"-5", "300"}}};
  for (const auto& c : cases) {
    FakeRule rule;
    rule.FieldName = "ID";
    rule.FieldType = c.type;
    Conn().Rules = {rule};
    rs->Open();
    TFieldDesc* id = rs->Fields()[0];
    std::unique_ptr<void, void (*)(void*)> holder(rs->AllocRecBuf(), &TData::FreeRecBuf);
    void* buf = holder.get();
    rs->SetToBegin();
    size_t row = 0;
    for (rs->GetNextRecord(buf); !rs->GetEof(); rs->GetNextRecord(buf), ++row) {
      SCOPED_TRACE(std::to_string(c.type) + " row " + std::to_string(row));
      ASSERT_LT(row, c.expected.size());
      auto* rec = static_cast<uint8_t*>(buf);
      for (const Variant& v : {rs->GetFieldAsVariant(id, buf), rs->GetFieldValueAsVariant(id, buf, false, true),
                               rs->GetBufferValueAsVariant(id, rec + id->DataOffset, 0, false, true)}) {
        EXPECT_EQ(v.AsString(), c.expected[row]);
        // Both mappings give the same text for a number, so the string comparison alone could not
        // tell them apart. This check shows which type was really returned.
        EXPECT_EQ(v.IsText(), c.type == dtString);
      }
    }
    EXPECT_EQ(row, c.expected.size());
    rs->Close();
  }
}

TEST_F(MappingTest, LocateThroughSeesTheConvertedValue) {
  // A locate-through comparison reads the converted value with its
  // converted length and type, not the stored value's length word.
  FakeRule rule;
  rule.FieldName = "ID";
  rule.FieldType = dtString;
  Conn().Rules = {rule};
  rs->Open();
  TFieldDesc* id = rs->Fields()[0];
  std::unique_ptr<void, void (*)(void*)> holder(rs->AllocRecBuf(), &TData::FreeRecBuf);
  void* buf = holder.get();
  rs->SetToBegin();
  rs->GetNextRecord(buf);
  rs->GetNextRecord(buf);  // ID 300
  void* value = nullptr;
  uint16_t len = 0, type = 0;
  // All flags start as true, so the checks below pass only if the call sets native to false
  // itself.
  bool hasParent = true, fixed = true, blank = true, native = true;
  rs->GetFieldBuf(id, buf, value, len, type, hasParent, fixed, blank, native);
  ASSERT_FALSE(native);
  EXPECT_EQ(type, dtString);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(static_cast<const char*>(value), len), "300");
  // With native false the value is a converted copy outside the record, and the caller frees it.
  std::free(value);
  EXPECT_EQ(rs->CompareFieldToValue("300", 3, dtString, id, buf, 0, true), 0);
  // "30" is a prefix of "300" and "3000" extends it, so a comparison with a wrong length would
  // take one of them for equal.
  EXPECT_NE(rs->CompareFieldToValue("30", 2, dtString, id, buf, 0, true), 0);
  EXPECT_NE(rs->CompareFieldToValue("3000", 4, dtString, id, buf, 0, true), 0);
}

namespace {
// A repeating alphabet rather than a single letter, so that shifted or misplaced content differs
// as well as content of the wrong length.
std::string Pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}
}  // namespace

TEST_F(MappingTest, LongValuesReadAsTextOrBytesKeepTheirLength) {
  // A long value cast to text or bytes gets room for its own length; a
  // value past what a 16-bit length word holds is cut at 65535 and the cut
  // reported (an error, or the cut value when the rule ignores errors).
  struct Case {
    uint16_t source, dest;
  } cases[] = {{dtMemo, dtString}, {dtWideMemo, dtWideString}, {dtMemo, dtExtString},
               {dtBlob, dtBytes},  {dtBlob, dtVarBytes},       {dtBlob, dtExtVarBytes}};
  const size_t sizes[] = {10, 40, 1000, 70000};
  // SetUp turned the memo column off, so it is switched on again here and the SQL is set to match.
  TFakeRecordSet::WithMemo = true;
  TFakeRecordSet::Rows.clear();
  for (size_t n : sizes) TFakeRecordSet::Rows.push_back({1, "n", Pattern(n)});
  rs->SetSQL("SELECT id, name, memo FROM t");
  for (const auto& c : cases) {
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.dest) + (ignore ? " ignoring" : ""));
      TFakeRecordSet::MemoType = c.source;
      FakeRule rule;
      rule.FieldName = "MEMO";
      rule.FieldType = c.dest;
      rule.Ignore = ignore;
      Conn().Rules = {rule};
      rs->Open();
      auto* memo = static_cast<TCRFieldDesc*>(rs->Fields()[2]);
      ASSERT_NE(memo->Converter, nullptr);
      EXPECT_EQ(memo->GetLength(), 0xFFFF);
      const bool text = c.dest == dtString || c.dest == dtWideString || c.dest == dtExtString;
      std::unique_ptr<void, void (*)(void*)> holder(rs->AllocRecBuf(), &TData::FreeRecBuf);
      void* buf = holder.get();
      // A caller's buffer for GetField holds the field's length.
      std::vector<uint8_t> scratch(static_cast<size_t>(TData::GetBufferSize(memo->GetDataType(), memo->GetLength())));
      rs->SetToBegin();
      size_t row = 0;
      for (rs->GetNextRecord(buf); !rs->GetEof(); rs->GetNextRecord(buf), ++row) {
        ASSERT_LT(row, std::size(sizes));
        const size_t n = sizes[row];
        SCOPED_TRACE(n);
        if (n > 0xFFFF && !ignore) {
          try {
            rs->GetFieldValueAsVariant(memo, buf);
            ADD_FAILURE() << "no error";
          } catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind(text ? "Field: MEMO\r\nString value is too long: "
                                             : "Field: MEMO\r\nBinary value is too long: ",
                                        0),
                      0u);
          }
          // Leaves the remaining checks out for the row that raised; the loop header still moves
          // on and counts it, so row reaches 4 at the end.
          continue;
        }
        const std::string expected = Pattern(std::min<size_t>(n, 0xFFFF));
        // Reset before each read, so the length found below comes from this conversion and not
        // from an earlier row. It must be the value's own size, 40 for the second row, and 65535
        // for the row of 70000 when errors are ignored.
        FakeLongConverter::LastDestLen = -1;
        Variant v = rs->GetFieldValueAsVariant(memo, buf);
        EXPECT_EQ(FakeLongConverter::LastDestLen, static_cast<int32_t>(expected.size()));
        auto content = [&](const Variant& value) {
          if (c.dest == dtWideString) return WideToAnsi(value.AsWideString());
          if (text) return value.AsString();
          auto b = VarArrayBytes(value);
          return std::string(b.begin(), b.end());
        };
        std::string got = content(v);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        // Every variant reader and the external form agree.
        EXPECT_TRUE(content(rs->GetFieldAsVariant(memo, buf)) == expected);
        auto* rec = static_cast<uint8_t*>(buf);
        EXPECT_TRUE(content(rs->GetBufferValueAsVariant(memo, rec + memo->DataOffset, 0)) == expected);
        // The external form is compared just for the types whose buffer holds plain content with
        // the length returned in len. For wide text len counts characters, not bytes.
        if (c.dest == dtString || c.dest == dtWideString || c.dest == dtBytes) {
          uint16_t len = 0;
          bool blank = true;
          rs->GetField(memo, buf, scratch.data(), len, true, blank);
          EXPECT_EQ(len, expected.size());
          std::string external;
          if (c.dest == dtWideString)
            external = WideToAnsi(std::u16string(reinterpret_cast<const char16_t*>(scratch.data()), len));
          else
            external.assign(reinterpret_cast<const char*>(scratch.data()), len);
          EXPECT_TRUE(external == expected);
        }
      }
      EXPECT_EQ(row, std::size(sizes));
      rs->Close();
    }
  }
  // SetUp leaves the memo type as it finds it, so the usual one is put back for the tests that
  // follow.
  TFakeRecordSet::MemoType = dtMemo;
}

TEST_F(MappingTest, ConverterNeverGetsMoreRoomThanTheBuffer) {
  // A rule length past what a field length can hold is cut to 65535 in
  // GetLength; the converter is told that capacity, not the rule's.
  FakeRule rule;
  rule.FieldName = "ID";
  rule.FieldType = dtString;
  rule.Length = 200000;
  Conn().Rules = {rule};
  rs->Open();
  auto* id = static_cast<TCRFieldDesc*>(rs->Fields()[0]);
  EXPECT_EQ(id->GetLength(), 0xFFFF);
  std::unique_ptr<void, void (*)(void*)> holder(rs->AllocRecBuf(), &TData::FreeRecBuf);
  rs->SetToBegin();
  rs->GetNextRecord(holder.get());
  // The converter now fills all the room it is told about. If it were told 200000, it would write
  // far past a buffer made for 65535.
  FakeConverter::FillDest = true;
  Variant v;
  EXPECT_NO_THROW(v = rs->GetFieldAsVariant(id, holder.get()));
  FakeConverter::FillDest = false;
  EXPECT_EQ(FakeConverter::LastDestLen, 0xFFFF);
  EXPECT_EQ(v.AsString().size(), 0xFFFFu);
}

// A rule to the type the field already has is dropped, so MapRule is null. A rule for which no
// converter exists stays attached, but the field is read as stored, and the second id is still the
// integer 300.
TEST_F(MappingTest, RulesThatChangeNothingOrHaveNoConverter) {
  FakeRule same;
  same.FieldName = "NAME";
  same.FieldType = dtString;
  FakeRule none;
  none.FieldName = "ID";
  none.FieldType = dtFloat;
  Own().Rules = {same, none};
  rs->Open();
  auto* id = static_cast<TCRFieldDesc*>(rs->Fields()[0]);
  auto* name = static_cast<TCRFieldDesc*>(rs->Fields()[1]);
  EXPECT_EQ(name->MapRule, nullptr);
  EXPECT_EQ(name->Converter, nullptr);
  EXPECT_NE(id->MapRule, nullptr);
  EXPECT_EQ(id->Converter, nullptr);
  EXPECT_EQ(Ids()[1].AsInteger(), 300);
}

TEST(DateBuffers, RoundTrip) {
  TFakeRecordSet::Rows.clear();
  auto conn = TFakeConnection::Class().Create();
  auto rs = conn->GetRecordSetClass().Create();
  // The whole part counts days and the fraction is the time of day, so .5 is noon. The date case
  // carries no fraction and the time case no days, because each type keeps only its own part.
  double when = 45000.5;  // a date-time
  struct Case {
    uint16_t type;
    double value;
  } cases[] = {{dtDate, 45000.0}, {dtTime, 0.5}, {dtDateTime, when}};
  for (const auto& c : cases) {
    double source = c.value;
    void* buf = rs->AllocStringBuffer(&source, c.type, false, true);
    // For date types a new buffer comes back, which the caller frees. The test stops here if it
    // gets its own variable instead, as std::free on that would be an error.
    ASSERT_NE(buf, static_cast<void*>(&source));
    double back = 0;
    rs->ConvertStringBuffer(buf, &back, c.type, false);
    EXPECT_DOUBLE_EQ(back, c.value) << c.type;
    std::free(buf);
  }
  int32_t plain = 5;
  // A type that needs no conversion gives back the source pointer, and there is nothing to free.
  EXPECT_EQ(rs->AllocStringBuffer(&plain, dtInt32, false, true), static_cast<void*>(&plain));
}

// An internal query loads all its rows at once and answers null when there are none. The inner
// scope ends the connection before the last check, which shows that the record set it kept and the
// one whose open failed are both gone.
TEST(InternalQuery, OpensCachesAndReleases) {
  TFakeRecordSet::Rows = {{1, "a", ""}};
  TFakeRecordSet::WithMemo = false;
  TFakeRecordSet::FailAtRow = -1;
  {
    auto conn = TFakeConnection::Class().Create();
    TCRRecordSet* q = conn->OpenInternalQuery("SELECT 1");
    ASSERT_NE(q, nullptr);
    Variant v;
    q->GetOption(optFetchAll, v);
    EXPECT_TRUE(OptToBool(v));
    EXPECT_EQ(q->GetRecordCount(), 1);
    conn->ReleaseInternalRecordSet(q);
    // The call takes the pointer by reference and clears it, so the caller cannot go on using a
    // record set it has given back.
    EXPECT_EQ(q, nullptr);
    TFakeRecordSet::Rows.clear();
    EXPECT_EQ(conn->OpenInternalQuery("SELECT 2"), nullptr);
    // One record set is still alive although none is in the caller's hands: the connection holds
    // it for the next query.
    EXPECT_EQ(TFakeRecordSet::Live, 1);
    TFakeRecordSet::Rows = {{1, "a", ""}};
    TFakeRecordSet::FailAtRow = 0;
    EXPECT_THROW(conn->OpenInternalQuery("SELECT 3"), Exception);
    TFakeRecordSet::FailAtRow = -1;
  }
  EXPECT_EQ(TFakeRecordSet::Live, 0);
}

TEST(Alerter, Options) {
  TCRAlerter alerter;
  EXPECT_TRUE(alerter.SetOption(5, OptFromBool(true)));
  Variant v;
  try {
    alerter.SetOption(1, v);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("1 (CRAccess", 0), 0u);
  }
  // Option 5 was accepted by SetOption above, yet reading it raises, so the two directions are
  // handled apart.
  EXPECT_THROW(alerter.GetOption(5, v), EAssertionFailed);
  EXPECT_FALSE(alerter.GetActive());
}

}  // namespace

namespace {

TEST(RecordSetExecute, ParameterArraysGoThroughTheBatch) {
  Log().Lines.clear();
  TFakeCommand::FailValue.clear();
  TFakeRecordSet::Rows.clear();
  auto conn = TFakeConnection::Class().Create();
  auto rs = conn->GetRecordSetClass().Create();
  rs->SetConnection(conn.get());
  rs->SetSQL("INSERT INTO t VALUES (:a)");
  TParamDesc* p = rs->GetCommand()->Params()[0];
  p->SetArraySize(3);
  for (int i = 0; i < 3; ++i) p->SetItemValue(i, Variant(i));
  // The first argument is the number of array rows to run, so an array of three with a count of 1
  // sends just row 0.
  rs->ExecuteCommand(1, 0);
  EXPECT_EQ(Log().Joined(), "ROW 0");
  Log().Lines.clear();
  rs->ExecuteCommand(3, 0);
  EXPECT_EQ(Log().Joined(), "ROW 0|ROW 1|ROW 2");
  Log().Lines.clear();
  p->SetArraySize(1);
  p->SetValue(Variant(9));
  // A batch count left over from an earlier setting must not force the batch path: with a single
  // value and one iteration the statement is executed in the ordinary way, and the count reads 1
  // afterwards.
  rs->GetCommand()->SetOption(optBatchCount, OptFromInt(5));
  rs->ExecuteCommand(1, 0);
  EXPECT_EQ(Log().Joined(), "EXEC INSERT INTO t VALUES (?)");
  EXPECT_EQ(rs->GetCommand()->BatchCount(), 1);
}

TEST(RecordSetChild, FetchesThroughItsParent) {
  TFakeRecordSet::Rows.clear();
  for (int i = 0; i < 30; ++i) TFakeRecordSet::Rows.push_back({i + 1, "n", ""});
  TFakeRecordSet::FailAtRow = -1;
  TFakeRecordSet::WithMemo = false;
  auto conn = TFakeConnection::Class().Create();
  auto parent = conn->GetRecordSetClass().Create();
  parent->SetConnection(conn.get());
  parent->SetOption(optFetchRows, OptFromInt(25));
  parent->SetSQL("SELECT 1");
  parent->Open();
  auto child = conn->GetRecordSetClass().Create();
  // The child has no SQL of its own and walks its parent's rows. Its step past row 25 makes the
  // parent fetch the second block, which is why the parent's count rises to 30.
  child->AttachToParent(parent.get());
  int seen = 0;
  child->SetToBegin();
  for (child->GetNextRecord(nullptr); !child->GetEof(); child->GetNextRecord(nullptr)) ++seen;
  EXPECT_EQ(seen, 30);
  EXPECT_EQ(parent->GetRecordCount(), 30);
  // The child is detached and destroyed while the parent is still open, so it never refers to rows
  // that are gone.
  child->DetachFromParent();
  child.reset();
  parent->Close();
}

}  // namespace
