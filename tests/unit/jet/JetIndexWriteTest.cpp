// Index maintenance driven directly with row images and row ids, on copies
// of the shared test files: the rules a prepared change checks, the tree
// through splits and back through deletes, rollbacks of chains and of
// write operations, text keys of the three sort-order families, and index
// cursors walking while the index changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

// Row ids of rows that do not exist: the index alone is under test.
TJetRowId FakeRow(int i) { return MakeRowId(0x100000 + i / 200, i % 200); }

TJetValue Text(const std::u16string& s) { return TJetValue::Text(jtText, WideToAnsi(s)); }
TJetValue Text(const std::string& s) { return TJetValue::Text(jtText, s); }
TJetValue Long(int64_t v) { return TJetValue::Integer(jtLong, v); }

TJetColumnSet Row(std::initializer_list<std::pair<std::string, TJetValue>> values) {
  TJetColumnSet row;
  for (const auto& [name, value] : values) row.Add(name, value);
  return row;
}

// A writable copy of a file, one of its tables and one of its indexes.
struct TIndexFixture {
  TJetDatabase Db;
  std::string Path;
  TJetTable* Table = nullptr;
  TJetIndex* Index = nullptr;
  TJetIndexData* Data = nullptr;

  TIndexFixture(const std::string& file, const std::string& table, const std::string& index)
      : Path(CopyOf(file)) {
    Db.Open(Path, false, true);
    Table = &Db.GetTable(table);
    for (auto& i : Table->Indexes)
      if (i->Name == index) Index = i.get();
    if (!Index) throw EJetError("no index " + index);
    Data = Index->Data;
  }
  TJetIndexData& Other(const std::string& index) {
    for (auto& i : Table->Indexes)
      if (i->Name == index) return *i->Data;
    throw EJetError("no index " + index);
  }
};

// One row's change as the storage makes it: prepared, then committed, or
// rolled back when anything raised.
void Insert(TJetIndexData& data, const TJetColumnSet& row, const TJetRowId& id) {
  TJetPendingChange change(data, nullptr);
  try {
    data.PrepareAddRow(row, id, change);
    TJetIndexData::CommitPendingChanges(&change);
  } catch (...) {
    TJetIndexData::RollbackPendingChanges(&change);
    throw;
  }
}

void Update(TJetIndexData& data, const TJetColumnSet& oldRow, const TJetColumnSet& newRow, const TJetRowId& id) {
  TJetPendingChange change(data, nullptr);
  try {
    data.PrepareUpdateRow(oldRow, id, newRow, change);
    TJetIndexData::CommitPendingChanges(&change);
  } catch (...) {
    TJetIndexData::RollbackPendingChanges(&change);
    throw;
  }
}

// Every leaf entry, in order along the leaf chain.
std::vector<TJetEntry> Entries(TJetIndexData& data) {
  data.Initialize();
  std::vector<TJetEntry> out;
  TJetDataPage* page = &data.PageCache().FindLeafPage(AlwaysFirstEntry());
  for (int hops = 0; page && hops < 100000; ++hops) {
    out.insert(out.end(), page->Entries.begin(), page->Entries.end());
    page = data.PageCache().GetPage(page->NextPage);
  }
  return out;
}

// What the checker finds wrong with the tree itself (entries of rows that
// do not exist are expected here).
std::vector<std::string> TreeErrors(TJetIndexData& data) {
  std::vector<std::string> out;
  for (const std::string& e : CheckIndexData(data).Errors)
    if (e.rfind("row {", 0) != 0) out.push_back(e);
  return out;
}

bool Holds(TJetIndexData& data, const TJetColumnSet& row, const TJetRowId& id) {
  TJetIndexPosition p = data.FindPosition(TJetEntry(data.BuildKey(row), id));
  return !p.Between;
}

std::string Padded(int i) { return ::Format("key %.5d ", i) + std::string(40, 'x'); }

TEST(JetIndexWrite, AnIndexSplitsGrowsAndShrinksBackToAnEmptyRootLeaf) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  const int32_t root = d.RootPage;
  const int32_t filePages = f.Db.PageChannel().PageCount();
  ASSERT_EQ(IndexDepth(d), 1);
  // The rows the file holds already.
  std::vector<std::pair<TJetColumnSet, TJetRowId>> existing;
  {
    TJetCursor cursor(*f.Table);
    while (cursor.MoveToNextRow()) existing.emplace_back(*cursor.GetCurrentRow(), cursor.CurrentRowId());
  }
  const size_t before = Entries(d).size();

  f.Db.StartTransaction(0);
  const int n = 6000;
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  EXPECT_EQ(Entries(d).size(), before + n);
  EXPECT_EQ(d.RootPage, root);
  EXPECT_GE(IndexDepth(d), 3);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  for (int i = 0; i < n; ++i) ASSERT_TRUE(Holds(d, Row({{"data", Text(Padded(i))}}), FakeRow(i))) << i;
  f.Db.Commit();

  // The file holds it: a fresh open finds the same tree.
  {
    TJetDatabase again;
    again.Open(WriteTemp("split-copy.mdb", ReadAll(f.Path)), true, false);
    TJetTable& t = again.GetTable("TableUnique1_temp");
    TJetIndexData* data = nullptr;
    for (auto& i : t.Indexes)
      if (i->Name == "DataIndex") data = i->Data;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Entries(*data).size(), before + n);
    EXPECT_EQ(TreeErrors(*data), std::vector<std::string>());
  }

  // Half of them away, then the rest and the file's own rows.
  f.Db.StartTransaction(0);
  std::shuffle(order.begin(), order.end(), std::mt19937(8));
  for (size_t k = 0; k < order.size(); ++k) {
    int i = order[k];
    d.DeleteRow(Row({{"data", Text(Padded(i))}}), FakeRow(i));
    if (k == order.size() / 2) {
      EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
    }
  }
  for (auto& [row, id] : existing) d.DeleteRow(row, id);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Commit();

  TJetDataPage& rootPage = d.PageCache().GetRootPage();
  EXPECT_TRUE(rootPage.IsLeaf);
  EXPECT_TRUE(rootPage.Entries.empty());
  EXPECT_EQ(d.RootPage, root);
  // Every page the index took is free again, out of the index's map.
  TJetUsageMap owned(f.Db);
  owned.Read(d.UsageMapPointer);
  auto page = f.Db.PageChannel().NewPageBuffer();
  int released = 0;
  for (int32_t p = filePages; p < f.Db.PageChannel().PageCount(); ++p) {
    f.Db.PageChannel().ReadPage(*page, p);
    EXPECT_EQ(page->GetByteAt(0), 0) << p;
    EXPECT_TRUE(f.Db.GlobalUsageMap().ContainsPage(p)) << p;
    EXPECT_FALSE(owned.ContainsPage(p)) << p;
    ++released;
  }
  EXPECT_GT(released, 20);
}

// The index pages the running write operation changed that differ from
// the image their own entries build under the prefix the writer gives
// them ("page N"), and how many were looked at.
std::vector<std::string> PagesUnlikeTheirRebuild(TJetDatabase& db, int& looked) {
  TJetPageChannel& channel = db.PageChannel();
  const TJetFormat& f = db.Format();
  auto stored = channel.NewPageBuffer(), built = channel.NewPageBuffer();
  std::vector<std::string> out;
  looked = 0;
  for (int32_t n : channel.Journal().PageNumbers()) {
    channel.ReadPage(*stored, n);
    const uint8_t type = stored->GetByteAt(0);
    if (type != JetPageIndexLeaf && type != JetPageIndexNode) continue;
    ++looked;
    TJetDataPage page(n);
    ReadIndexPageImage(page, *stored, f);
    page.Prefix.clear();
    if (!page.Entries.empty()) {
      const TBytes& first = page.Entries.front().Key;
      page.Prefix.assign(first.begin(), first.begin() + static_cast<ptrdiff_t>(WrittenPrefixLength(page, f)));
    }
    built->FillZero(0, f.PageSize);
    BuildIndexPageImage(*built, page, stored->GetIntAt(4), f);
    if (std::memcmp(stored->Data(), built->Data(), static_cast<size_t>(f.PageSize)) != 0)
      out.push_back("page " + std::to_string(n));
  }
  return out;
}

// Pages a row write extends in place (rows in key order append to the last
// leaf) and pages it builds anew (inserts before the end, splits, deletes)
// come out the same: byte for byte the image their entries build, checked
// every few rows, in both prefix-length layouts.
TEST(JetIndexWrite, ChangedPagesAreTheImagesTheirEntriesBuild) {
  enum TOrder { Ascending, Descending, Shuffled };
  struct Case {
    const char* File;
    const char* Table;
    const char* Column;
    TOrder Order;
    int Rows;
    bool Deletes;  // every third row deleted again afterwards
  };
  const std::vector<Case> cases = {
      {"ace14-table1.accdb", "Table1", "ID", Ascending, 3000, false},
      {"ace14-table1.accdb", "Table1", "ID", Descending, 3000, false},
      {"ace14-table1.accdb", "Table1", "ID", Shuffled, 3000, true},
      {"jet4-indexprops.mdb", "TableUnique1_temp", "data", Ascending, 1500, false},
      {"jet4-indexprops.mdb", "TableUnique1_temp", "data", Shuffled, 1500, true},
      {"jet3-indexcodes.mdb", "Table1", "name", Ascending, 1500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::Format("%s %s.%s order %d", c.File, c.Table, c.Column, static_cast<int>(c.Order)));
    TJetDatabase db;
    db.Open(CopyOf(c.File), false, true);
    TJetTable& t = db.GetTable(c.Table);
    TJetIndexData* d = nullptr;
    for (auto& data : t.IndexDatas)
      if (!d && data->Columns.size() == 1 && AsciiSameText(data->Columns[0].Column->Name, c.Column)) d = data.get();
    ASSERT_NE(d, nullptr);
    const bool text = d->Columns[0].Column->TypeCode == jtText;
    auto row = [&](int i) { return Row({{c.Column, text ? Text(Padded(i)) : Long(100000 + i)}}); };
    std::vector<int> order(static_cast<size_t>(c.Rows));
    for (int i = 0; i < c.Rows; ++i) order[static_cast<size_t>(i)] = i;
    if (c.Order == Descending) std::reverse(order.begin(), order.end());
    if (c.Order == Shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(11));

    db.StartTransaction(0);
    int looked = 0, mostLooked = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      Insert(*d, row(order[k]), FakeRow(order[k]));
      if (k % 50 == 49) {
        ASSERT_EQ(PagesUnlikeTheirRebuild(db, looked), std::vector<std::string>()) << "after row " << k;
        mostLooked = std::max(mostLooked, looked);
      }
    }
    if (c.Deletes) {
      for (size_t k = 0; k < order.size(); k += 3) {
        d->DeleteRow(row(order[k]), FakeRow(order[k]));
        if (k % 150 == 0) {
          ASSERT_EQ(PagesUnlikeTheirRebuild(db, looked), std::vector<std::string>()) << "after delete " << k;
        }
      }
    }
    EXPECT_EQ(PagesUnlikeTheirRebuild(db, looked), std::vector<std::string>());
    // The pages split: more than a root and one leaf were compared.
    EXPECT_GT(mostLooked, 4);
    EXPECT_EQ(TreeErrors(*d), std::vector<std::string>());
    db.Rollback();
  }
}

TEST(JetIndexWrite, NodePagesAreWrittenWithoutASharedPrefix) {
  // Keys that all begin with "key 0": node pages would share a prefix.
  for (const auto& [file, table] : {std::pair<std::string, std::string>{"jet3-indexcodes.mdb", "Table1"},
                                    {"jet4-indexprops.mdb", "TableUnique1_temp"},
                                    {"ace14-emoticons.accdb", "data"}}) {
    SCOPED_TRACE(file);
    TJetDatabase db;
    db.Open(CopyOf(file), false, true);
    TJetTable& t = db.GetTable(table);
    TJetIndexData* d = nullptr;
    for (auto& data : t.IndexDatas)
      if (!d && data->Columns.size() == 1 && data->Columns[0].Column->TypeCode == jtText) d = data.get();
    ASSERT_NE(d, nullptr);
    const std::string column = d->Columns[0].Column->Name;
    db.StartTransaction(0);
    for (int i = 0; i < 3000; ++i)
      Insert(*d, Row({{column, Text(::Format("key %.5d ", i) + std::string(20, 'x'))}}), FakeRow(i));
    db.Commit();
    EXPECT_GE(IndexDepth(*d), 2);
    EXPECT_EQ(TreeErrors(*d), std::vector<std::string>());
    TIndexPageCount pages = CountIndexPages(db);
    EXPECT_GT(pages.Nodes, 0);
    EXPECT_GT(pages.PrefixedLeaves, 0);
    EXPECT_EQ(pages.Faults, std::vector<std::string>());
  }
}

// The byte after the prefix length: Access writes 1 on node pages and 0 on
// leaves, and so does the writer (CountIndexPages above). The checker
// takes 0 on the node pages of later formats too (earlier versions of this
// module wrote it so), and reports any other value, and a node page with
// a shared prefix.
TEST(JetIndexWrite, TheCheckerJudgesTheNodeMarkAndTheNodePrefix) {
  for (const auto& [file, table] : {std::pair<std::string, std::string>{"jet3-indexcodes.mdb", "Table1"},
                                    {"jet4-indexprops.mdb", "TableUnique1_temp"},
                                    {"ace14-emoticons.accdb", "data"}}) {
    SCOPED_TRACE(file);
    TJetDatabase db;
    db.Open(CopyOf(file), false, true);
    TJetTable& t = db.GetTable(table);
    TJetIndexData* d = nullptr;
    for (auto& data : t.IndexDatas)
      if (!d && data->Columns.size() == 1 && data->Columns[0].Column->TypeCode == jtText) d = data.get();
    ASSERT_NE(d, nullptr);
    const std::string column = d->Columns[0].Column->Name;
    db.StartTransaction(0);
    for (int i = 0; i < 3000; ++i) Insert(*d, Row({{column, Text(::Format("row %.5d", i))}}), FakeRow(i));
    db.Commit();
    const TJetFormat& f = db.Format();
    const bool jet3 = f.EngineType == jtJet3;
    const int32_t flagAt = f.IndexPrefixLengthOffset + (jet3 ? 1 : 2);
    TJetPageChannel& channel = db.PageChannel();
    const int32_t root = d->RootPage;
    int32_t leaf = root;
    for (int depth = 0; depth < 8; ++depth) {
      TJetDataPage page(leaf);
      d->ReadIndexPage(page);
      if (page.IsLeaf) break;
      leaf = page.Entries.at(0).ChildPage;
    }
    ASSERT_NE(leaf, root);
    struct Case {
      int32_t Page;
      int32_t At;
      int Value;
      std::string Why;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {root, flagAt, 1, ""},
        {root, flagAt, 0, jet3 ? "header byte 21 holds 00 where Access writes 01" : ""},
        {root, flagAt, 2, ::Format("header byte %d holds 02 where Access writes 01", flagAt)},
        {leaf, flagAt, 0, ""},
        {leaf, flagAt, 1, ::Format("header byte %d holds 01 where Access writes 00", flagAt)},
        {root, f.IndexPrefixLengthOffset, 1, "node page has a shared prefix of 1 bytes"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::Format("page %d byte %d = %d", c.Page, c.At, c.Value));
      db.StartTransaction(0);
      auto page = channel.NewPageBuffer();
      channel.ReadPage(*page, c.Page);
      page->PutByteAt(c.At, static_cast<uint8_t>(c.Value));
      channel.WritePage(*page, c.Page, 0);
      std::string why;
      EXPECT_EQ(RebuildsIndexPage(*d, c.Page, why), c.Why.empty());
      EXPECT_EQ(why, c.Why);
      db.Rollback();
    }
  }
}

TEST(JetIndexWrite, PagesTakenByTheIndexAreInItsUsageMap) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  const int32_t filePages = f.Db.PageChannel().PageCount();
  f.Db.StartTransaction(0);
  for (int i = 0; i < 400; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  f.Db.Commit();
  TJetUsageMap owned(f.Db);
  owned.Read(d.UsageMapPointer);
  int taken = 0;
  for (int32_t p = filePages; p < f.Db.PageChannel().PageCount(); ++p) {
    EXPECT_TRUE(owned.ContainsPage(p)) << p;
    EXPECT_FALSE(f.Db.GlobalUsageMap().ContainsPage(p)) << p;
    ++taken;
  }
  EXPECT_GT(taken, 2);
}

TEST(JetIndexWrite, AUniqueIndexRefusesAnEqualKeyAlsoOnTheNeighbouringLeaf) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(0);
  for (int i = 0; i < 300; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(1000 + i));
  // The last entry of a leaf that has a next one: a new row with that key
  // and a higher row id goes to the start of the next leaf.
  d.Initialize();
  TJetDataPage* leaf = &d.PageCache().FindLeafPage(AlwaysFirstEntry());
  ASSERT_NE(leaf->NextPage, 0) << "one leaf only";
  ASSERT_FALSE(leaf->Entries.empty());
  const TJetEntry last = leaf->Entries.back();
  int i = static_cast<int>((last.RowId.Page - 0x100000) * 200 + last.RowId.Row) - 1000;
  ASSERT_GE(i, 0);
  const auto before = Entries(d);
  const uint64_t unique = d.UniqueEntryCount;
  for (int row : {5000, 0}) {
    try {
      Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(row));
      FAIL() << "accepted a duplicate key";
    } catch (const EJetConstraintError& e) {
      EXPECT_STREQ(e.what(), "New row violates uniqueness constraint for index");
    }
  }
  EXPECT_EQ(d.UniqueEntryCount, unique);
  EXPECT_EQ(Entries(d).size(), before.size());
  EXPECT_FALSE(d.PageCache().HasModifiedPages());
  f.Db.Rollback();
}

TEST(JetIndexWrite, NullRulesOfUniqueIgnoreNullsAndRequiredIndexes) {
  struct Case {
    const char* Table;
    const char* Index;
    uint8_t Flags;  // 0: as the file has them
    TJetColumnSet First, Second;
    const char* Error;  // for the second row; nullptr: accepted
    int NewEntries;
    bool FirstHasEntry;
  };
  const TJetValue null;
  const std::vector<Case> cases = {
      // Rows whose indexed values are all null are exempt from uniqueness.
      {"TableUnique2_temp", "DataIndex", 0, Row({{"data1", null}, {"data2", null}}),
       Row({{"data1", null}, {"data2", null}}), nullptr, 2, true},
      // One null and one equal value: equal keys.
      {"TableUnique2_temp", "DataIndex", 0, Row({{"data1", null}, {"data2", Long(5)}}),
       Row({{"data1", null}, {"data2", Long(5)}}), "New row violates uniqueness constraint for index", 1, true},
      {"TableUnique2_temp", "PrimaryKey", 0, Row({{"row", Text("pk1")}}), Row({{"row", null}}),
       "Null value found in row for primary key or required index", 1, true},
      // An index that ignores nulls gives an all-null row no entry.
      {"TableIgnoreNulls2", "DataIndex", 0, Row({{"data1", null}, {"data2", null}}),
       Row({{"data1", Text("a")}, {"data2", null}}), nullptr, 1, false},
      // Required: no null at all, unless all are and nulls are ignored.
      {"TableIgnoreNulls2", "DataIndex", 0x08, Row({{"data1", Text("a")}, {"data2", Long(1)}}),
       Row({{"data1", Text("a")}, {"data2", null}}), "Null value found in row for primary key or required index", 1,
       true},
      {"TableIgnoreNulls2", "DataIndex", 0x0A, Row({{"data1", null}, {"data2", null}}),
       Row({{"data1", Text("b")}, {"data2", null}}), "Null value found in row for primary key or required index", 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + "." + c.Index);
    TIndexFixture f("jet4-indexprops.mdb", c.Table, c.Index);
    TJetIndexData& d = *f.Data;
    if (c.Flags) d.IndexFlags = c.Flags;
    const size_t before = Entries(d).size();
    f.Db.StartTransaction(0);
    Insert(d, c.First, FakeRow(1));
    if (c.Error) {
      try {
        Insert(d, c.Second, FakeRow(2));
        ADD_FAILURE() << "accepted";
      } catch (const EJetConstraintError& e) {
        EXPECT_STREQ(e.what(), c.Error);
      }
    } else {
      Insert(d, c.Second, FakeRow(2));
    }
    EXPECT_EQ(Entries(d).size(), before + static_cast<size_t>(c.NewEntries));
    EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
    // Deleting the first row takes its entry, or finds it has none.
    d.DeleteRow(c.First, FakeRow(1));
    EXPECT_EQ(Entries(d).size(), before + static_cast<size_t>(c.NewEntries) - (c.FirstHasEntry ? 1 : 0));
    f.Db.Rollback();
  }
}

TEST(JetIndexWrite, UniqueEntryCountCountsNewKeysOfInserts) {
  TIndexFixture f("jet3-northwind.mdb", "Orders", "CustomerID");
  TJetIndexData& d = *f.Data;
  const int32_t start = d.UniqueEntryCount;
  f.Db.StartTransaction(0);
  Insert(d, Row({{"CustomerID", Text("ZZZZ1")}}), FakeRow(1));
  EXPECT_EQ(d.UniqueEntryCount, start + 1);
  Insert(d, Row({{"CustomerID", Text("ZZZZ1")}}), FakeRow(2));
  Insert(d, Row({{"CustomerID", Text("ALFKI")}}), FakeRow(3));
  EXPECT_EQ(d.UniqueEntryCount, start + 1);
  Update(d, Row({{"CustomerID", Text("ZZZZ1")}}), Row({{"CustomerID", Text("ZZZZ2")}}), FakeRow(2));
  EXPECT_EQ(d.UniqueEntryCount, start + 1);
  EXPECT_TRUE(Holds(d, Row({{"CustomerID", Text("ZZZZ2")}}), FakeRow(2)));
  EXPECT_FALSE(Holds(d, Row({{"CustomerID", Text("ZZZZ1")}}), FakeRow(2)));
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Rollback();
  // The rollback restores the count the file holds.
  EXPECT_EQ(d.UniqueEntryCount, start);
}

TEST(JetIndexWrite, AnUpdateThatKeepsTheKeyKeepsTheEntryInPlace) {
  TIndexFixture f("jet3-northwind.mdb", "Customers", ".rF");
  TJetIndexData& d = *f.Data;
  const auto before = Entries(d);
  ASSERT_GT(before.size(), 10u);
  const TJetEntry& e = before[5];
  auto state = f.Table->CreateRowState();
  auto row = f.Table->GetRow(*state, e.RowId);
  f.Db.StartTransaction(0);
  // A unique index: the row's own old key is no duplicate.
  Update(d, *row, *row, e.RowId);
  EXPECT_EQ(Entries(d).size(), before.size());
  TJetIndexPosition p = d.FindPosition(e);
  EXPECT_FALSE(p.Between);
  const auto after = Entries(d);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(SameEntry(after[i], before[i])) << i;
  // Another row's key is one.
  TJetColumnSet other = *f.Table->GetRow(*state, before[6].RowId);
  try {
    Update(d, *row, other, e.RowId);
    ADD_FAILURE() << "accepted";
  } catch (const EJetConstraintError& ex) {
    EXPECT_STREQ(ex.what(), "New row violates uniqueness constraint for index");
  }
  EXPECT_TRUE(SameEntry(Entries(d)[5], before[5]));
  f.Db.Rollback();
}

TEST(JetIndexWrite, RollingBackAChainPutsAnUpdatesOldEntryBack) {
  // Two indexes of one table, as one row update changes them.
  TIndexFixture f("jet3-northwind.mdb", "Customers", "City");
  TJetIndexData& city = *f.Data;
  TJetIndexData& region = f.Other("Region");
  auto cityBefore = Entries(city), regionBefore = Entries(region);
  const TJetRowId id = cityBefore[3].RowId;
  auto state = f.Table->CreateRowState();
  TJetColumnSet oldRow = *f.Table->GetRow(*state, id);
  TJetColumnSet newRow = oldRow;
  newRow.SetValueByName("City", Text("Zzyzx"));
  newRow.SetValueByName("Region", Text("ZZ"));
  auto same = [](const std::vector<TJetEntry>& a, const std::vector<TJetEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!SameEntry(a[i], b[i])) return false;
    return true;
  };

  f.Db.StartTransaction(0);
  {
    // Committed, then rolled back (a later step of the row failed).
    auto chain = std::make_unique<TJetPendingChange>(city, nullptr);
    chain = std::make_unique<TJetPendingChange>(region, std::move(chain));
    region.PrepareUpdateRow(oldRow, id, newRow, *chain);
    city.PrepareUpdateRow(oldRow, id, newRow, *chain->Next);
    TJetIndexData::CommitPendingChanges(chain.get());
    EXPECT_FALSE(same(Entries(city), cityBefore));
    TJetIndexData::RollbackPendingChanges(chain.get());
  }
  EXPECT_TRUE(same(Entries(city), cityBefore));
  EXPECT_TRUE(same(Entries(region), regionBefore));
  {
    // The commit fails on its second change: the first is taken back.
    auto chain = std::make_unique<TJetPendingChange>(city, nullptr);
    chain = std::make_unique<TJetPendingChange>(region, std::move(chain));
    region.PrepareUpdateRow(oldRow, id, newRow, *chain);
    city.PrepareUpdateRow(oldRow, id, newRow, *chain->Next);
    // Someone else's entry where the city change goes.
    Insert(city, newRow, id);
    EXPECT_THROW(TJetIndexData::CommitPendingChanges(chain.get()), EJetError);
    TJetIndexData::RollbackPendingChanges(chain.get());
    city.DeleteRow(newRow, id);
  }
  EXPECT_TRUE(same(Entries(city), cityBefore));
  EXPECT_TRUE(same(Entries(region), regionBefore));
  EXPECT_EQ(TreeErrors(city), std::vector<std::string>());
  EXPECT_EQ(TreeErrors(region), std::vector<std::string>());
  f.Db.Rollback();
}

TEST(JetIndexWrite, ARolledBackWriteLeavesTheFileAndTheCachedTreeAsBefore) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  const auto bytes = ReadAll(f.Path);
  const size_t before = Entries(d).size();
  f.Db.StartTransaction(0);
  for (int i = 0; i < 500; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  EXPECT_EQ(Entries(d).size(), before + 500);
  f.Db.Rollback();
  f.Table->RefreshFromFile();
  EXPECT_EQ(Entries(d).size(), before);
  EXPECT_FALSE(Holds(d, Row({{"data", Text(Padded(7))}}), FakeRow(7)));
  EXPECT_EQ(ReadAll(f.Path), bytes);
  // The same writes again give a sound tree.
  f.Db.StartTransaction(0);
  for (int i = 0; i < 500; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  f.Db.Commit();
  EXPECT_EQ(Entries(d).size(), before + 500);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
}

// The page cache keeps what it decoded across searches: trimmed, it drops
// the leaves used longest ago and keeps the node pages and the page objects
// of the pages it keeps.
TEST(JetIndexPageCache, TrimmingDropsTheLeavesUsedLongestAgoAndKeepsNodePages) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  TJetIndexPageCache& cache = d.PageCache();
  f.Db.StartTransaction(0);
  for (int i = 0; i < 1500; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  f.Db.Commit();
  ASSERT_EQ(IndexDepth(d), 2);
  const auto all = Entries(d);
  ASSERT_GT(cache.CachedPageCount(), 16u);
  TJetDataPage* root = &cache.GetRootPage();
  TJetDataPage* last = &cache.FindLeafPage(AlwaysLastEntry());
  const uint64_t version = cache.Version();
  cache.Refresh();  // under the default limit: nothing goes
  EXPECT_EQ(cache.Version(), version);
  cache.Refresh(8);
  EXPECT_EQ(cache.CachedPageCount(), 6u);
  EXPECT_GT(cache.Version(), version);
  EXPECT_EQ(&cache.GetRootPage(), root);
  EXPECT_EQ(&cache.FindLeafPage(AlwaysLastEntry()), last);
  const auto again = Entries(d);
  ASSERT_EQ(again.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(SameEntry(again[i], all[i])) << i;
}

// Rows written one by one in random key order keep the decoded pages of
// the whole index: a row's flush drops none of them, so the next row finds
// its leaf without reading and decoding it again.
TEST(JetIndexPageCache, AFlushKeepsTheDecodedPagesOfALargeIndex) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  TJetIndexPageCache& cache = d.PageCache();
  std::vector<int> keys(6000);
  for (int i = 0; i < 6000; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937(33));
  const size_t before = Entries(d).size();
  f.Db.StartTransaction(0);
  for (size_t i = 0; i + 1 < keys.size(); ++i)
    Insert(d, Row({{"data", Text(Padded(keys[i]))}}), FakeRow(keys[i]));
  const size_t held = cache.CachedPageCount();
  ASSERT_GT(held, 100u);
  Insert(d, Row({{"data", Text(Padded(keys.back()))}}), FakeRow(keys.back()));
  EXPECT_GE(cache.CachedPageCount(), held);
  f.Db.Commit();
  EXPECT_EQ(Entries(d).size(), before + keys.size());
  EXPECT_TRUE(TreeErrors(d).empty());
}

// A cached page whose bytes a write changed behind the cache (here the
// page written directly) is decoded again in place, and read as the file
// holds it after the write is rolled back.
TEST(JetIndexPageCache, APageChangedByAWriteIsDecodedAgain) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  TJetIndexPageCache& cache = d.PageCache();
  f.Db.StartTransaction(0);
  for (int i = 0; i < 50; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  f.Db.Commit();
  TJetDataPage* leaf = &cache.FindLeafPage(AlwaysFirstEntry());
  const int32_t number = leaf->PageNumber;
  const size_t count = leaf->Entries.size();
  ASSERT_GE(count, 2u);

  // The same page without its last entry, written into a write operation.
  TJetPageChannel& channel = f.Db.PageChannel();
  auto buffer = channel.NewPageBuffer();
  channel.ReadPage(*buffer, number);
  TJetDataPage shorter(number);
  ReadIndexPageImage(shorter, *buffer, d.Format);
  shorter.DataSize -= shorter.Entries.back().StoredSize();
  shorter.Entries.pop_back();
  buffer->FillZero(0, d.Format.PageSize);
  BuildIndexPageImage(*buffer, shorter, f.Table->DefinitionPage, d.Format);
  f.Db.StartTransaction(0);
  channel.WritePage(*buffer, number);

  uint64_t version = cache.Version();
  EXPECT_EQ(cache.GetPage(number), leaf);
  EXPECT_EQ(leaf->Entries.size(), count - 1);
  EXPECT_GT(cache.Version(), version);
  // A rollback may drop the cache's pages: the page is found again by number.
  version = cache.Version();
  f.Db.Rollback();
  EXPECT_EQ(cache.GetPage(number)->Entries.size(), count);
  EXPECT_GT(cache.Version(), version);
  // Unchanged since: used as it is.
  version = cache.Version();
  EXPECT_EQ(cache.GetPage(number)->Entries.size(), count);
  EXPECT_EQ(cache.Version(), version);
}

// Text keys of the three families: case and accent variants, combining
// marks, surrogate pairs, texts over 255 units; each found afterwards, in
// an order the checker accepts.
TEST(JetIndexWrite, TextKeysOfEverySortOrderFamily) {
  struct Family {
    const char* File;
    const char* Table;
    const char* Index;
    const char* Column;
    TJetSortOrderType Order;
  };
  const std::vector<Family> families = {
      {"jet4-indexprops.mdb", "TableIgnoreNulls1", "DataIndex", "data", joGeneralLegacy},
      {"ace14-emoticons.accdb", "data", "data", "data", joGeneral},
      {"jet3-northwind.mdb", "Customers", "City", "City", joGeneral97},
  };
  std::vector<std::u16string> texts = {u"abc", u"ABC", u"Abc", u"\u00e0bc", u"\u00c0BC", u"a\u0301bc", u"a\u0300bc",
                                       u"\u00df", u"ss", u"SS", u"co-op", u"coop", u"O'Neil", u"oneil", u"  ", u""};
  texts.push_back(std::u16string(300, u'e'));
  texts.push_back(std::u16string(254, u'e') + u"\u00e9\u00e9");
  texts.push_back(std::u16string(256, u'\u00e9'));
  for (const Family& fam : families) {
    SCOPED_TRACE(fam.File);
    TIndexFixture f(fam.File, fam.Table, fam.Index);
    TJetIndexData& d = *f.Data;
    ASSERT_EQ(d.Columns.front().Column->SortOrderType, fam.Order);
    std::vector<std::u16string> all = texts;
    if (fam.Order == joGeneral) {
      all.push_back(u"\U0001F600");
      all.push_back(u"a\U0001F64Fb");
    }
    if (fam.Order != joGeneral97) all.push_back(u"\u0416\u0436");
    f.Db.StartTransaction(0);
    int i = 0;
    for (const auto& t : all) {
      // Jet 3 keeps its code page's text only.
      if (fam.Order == joGeneral97 && AnsiToWide(WideToAnsi(t, 1252), 1252) != t) continue;
      Insert(d, Row({{fam.Column, Text(t)}}), FakeRow(i++));
    }
    i = 0;
    for (const auto& t : all) {
      if (fam.Order == joGeneral97 && AnsiToWide(WideToAnsi(t, 1252), 1252) != t) continue;
      EXPECT_TRUE(Holds(d, Row({{fam.Column, Text(t)}}), FakeRow(i++))) << WideToUtf8(t);
    }
    EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
    // Text beyond the tables (F800-FFFF, surrogate pairs they do not
    // settle) is keyed by the writer's own rule and found again; Jet 3
    // refuses text its code page cannot hold, naming table, index and
    // column, and nothing changes.
    if (fam.Order != joGeneral97) {
      const std::u16string beyond[] = {u"a\uF800", u"\U0001F680", u"\uFF21\uFB01", u"\uFEFFx\uFFFD"};
      int row = 900;
      for (const auto& t : beyond) Insert(d, Row({{fam.Column, Text(t)}}), FakeRow(row++));
      row = 900;
      for (const auto& t : beyond) EXPECT_TRUE(Holds(d, Row({{fam.Column, Text(t)}}), FakeRow(row++))) << WideToUtf8(t);
      EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
      f.Db.Commit();
      continue;
    }
    const size_t count = Entries(d).size();
    for (const std::u16string t : {u"a\u0416"}) {
      try {
        Insert(d, Row({{fam.Column, Text(t)}}), FakeRow(900));
        ADD_FAILURE() << "accepted " << WideToUtf8(t);
      } catch (const EJetConstraintError&) {
        ADD_FAILURE() << "a constraint error";
      } catch (const EJetError& e) {
        EXPECT_EQ(std::string(e.what()),
                  ::Format("Cannot build the key of index \"%s\" of table \"%s\": column \"%s\" holds text its "
                           "sort order does not cover",
                           fam.Index, fam.Table, fam.Column));
      }
    }
    EXPECT_EQ(Entries(d).size(), count);
    f.Db.Commit();
    EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  }
}

TEST(JetIndexWrite, AnUnsupportedSortOrderRefusesTheWrite) {
  TIndexFixture f("jet4-indexprops.mdb", "TableIgnoreNulls1", "DataIndex");
  TJetIndexData& d = *f.Data;
  d.Columns.front().Column->SortOrderSupported = false;
  f.Db.StartTransaction(0);
  try {
    Insert(d, Row({{"data", Text("abc")}}), FakeRow(1));
    ADD_FAILURE() << "accepted";
  } catch (const EJetError& e) {
    EXPECT_STREQ(e.what(), "Cannot build the key of index \"DataIndex\" of table \"TableIgnoreNulls1\": the sort "
                           "order of column \"data\" is not supported");
  }
  f.Db.Rollback();
}

TEST(JetIndexWrite, AKeyTwoOfWhichDoNotFitAPageIsRefused) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  // As if pages were small: a 40-byte key is then too long to split.
  d.MaxEntriesSize = 100;
  f.Db.StartTransaction(0);
  Insert(d, Row({{"data", Text(std::string(30, 'a'))}}), FakeRow(1));
  try {
    Insert(d, Row({{"data", Text(std::string(40, 'b'))}}), FakeRow(2));
    ADD_FAILURE() << "accepted";
  } catch (const EJetError& e) {
    EXPECT_STREQ(e.what(), "Key of 43 bytes is too long for index \"DataIndex\" of table \"TableUnique1_temp\"");
  }
  f.Db.Rollback();
}

TEST(JetIndexWrite, AMissingEntryAndAPresentOneAreIndexErrors) {
  TIndexFixture f("jet3-northwind.mdb", "Orders", "CustomerID");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(0);
  try {
    d.DeleteRow(Row({{"CustomerID", Text("NOBODY")}}), FakeRow(1));
    ADD_FAILURE() << "accepted";
  } catch (const EJetError& e) {
    EXPECT_STREQ(e.what(), "Index entry was not found");
  }
  Insert(d, Row({{"CustomerID", Text("NOBODY")}}), FakeRow(1));
  try {
    Insert(d, Row({{"CustomerID", Text("NOBODY")}}), FakeRow(1));
    ADD_FAILURE() << "accepted";
  } catch (const EJetError& e) {
    EXPECT_STREQ(e.what(), "Index commit error");
  }
  f.Db.Rollback();
}

// A cursor walking an index while entries come and go before and after
// it, through splits: it never reads a stale page, answers each entry in
// order, and meets the entries inserted ahead of it.
TEST(JetIndexWrite, ACursorWalksOnWhileTheIndexChanges) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(0);
  for (int i = 0; i < 1000; i += 2) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  TJetIndexCursor cursor(*f.Table, *f.Index);
  std::vector<TJetEntry> seen;
  std::set<int> inserted;
  while (cursor.MoveToNextEntry()) {
    const TJetEntry e = cursor.CurrentEntry();
    if (!seen.empty()) {
      ASSERT_LT(CompareEntries(seen.back(), e), 0);
    }
    seen.push_back(e);
    int i = static_cast<int>((e.RowId.Page - 0x100000) * 200 + e.RowId.Row);
    if (e.RowId.Page < 0x100000 || i % 2 != 0) continue;
    // The current entry goes, its odd neighbour ahead comes, and one
    // behind goes too.
    d.DeleteRow(Row({{"data", Text(Padded(i))}}), FakeRow(i));
    Insert(d, Row({{"data", Text(Padded(i + 1))}}), FakeRow(i + 1));
    inserted.insert(i + 1);
    if (i >= 10 && i % 10 == 0) d.DeleteRow(Row({{"data", Text(Padded(i - 9))}}), FakeRow(i - 9));
  }
  int odd = 0;
  for (const TJetEntry& e : seen)
    if (e.RowId.Page >= 0x100000 && inserted.count(static_cast<int>((e.RowId.Page - 0x100000) * 200 + e.RowId.Row)))
      ++odd;
  EXPECT_EQ(odd, 500);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Rollback();
}

// The same searches again and again while keys come and go around them
// (entries shifting within a page, pages splitting): each finds exactly
// the key that is there now, never a place an earlier search found.
TEST(JetIndexWrite, RepeatedSearchesFindTheKeysAsTheyAreNow) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(0);
  constexpr int Keys = 240;  // within the cursor's memory of plans
  std::set<int> present;
  for (int i = 0; i < Keys; i += 2) {
    Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
    present.insert(i);
  }
  TJetIndexCursor cursor(*f.Table, *f.Index);
  cursor.RowsCheckedByCaller = true;  // the rows are not there, only their entries
  cursor.InKeyOrder = true;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < Keys; ++i) {
      TJetColumnSet pattern = Row({{"data", Text(Padded(i))}});
      const bool found = cursor.FindFirstRow(pattern);
      ASSERT_EQ(found, present.count(i) > 0) << "round " << round << " key " << i;
      if (!found) continue;
      ASSERT_TRUE(SameRowId(cursor.CurrentEntry().RowId, FakeRow(i))) << "round " << round << " key " << i;
      ASSERT_FALSE(cursor.FindNextRow(pattern)) << "round " << round << " key " << i;
    }
    // Every third key goes, keys come in between.
    for (int i = round % 3; i < Keys; i += 3)
      if (present.erase(i)) d.DeleteRow(Row({{"data", Text(Padded(i))}}), FakeRow(i));
    for (int i = 1 + round; i < Keys; i += 4)
      if (present.insert(i).second) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  }
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Rollback();
}

// A row undone to its savepoint inside a transaction takes back the index
// pages it changed, also those it split off; the cache notices and a
// cursor standing on a page that is gone walks on from its entry.
TEST(JetIndexWrite, UndoingARowToItsSavepointTakesItsIndexPagesBack) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(1);
  for (int i = 0; i < 1000; i += 2) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  const auto before = Entries(d);
  TJetIndexCursor cursor(*f.Table, *f.Index);
  f.Db.StartRowWrite();  // a row savepoint inside the transaction
  for (int i = 1; i < 1000; i += 2) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  for (int i = 0; i < 500; i += 2) d.DeleteRow(Row({{"data", Text(Padded(i))}}), FakeRow(i));
  // The cursor stands on an entry of the undone row, on a page split off.
  ASSERT_TRUE(cursor.MoveToNextEntry());
  while (!SameRowId(cursor.CurrentEntry().RowId, FakeRow(301)))
    ASSERT_TRUE(cursor.MoveToNextEntry());
  f.Db.UndoRowWrite();
  const auto after = Entries(d);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_TRUE(SameEntry(after[i], before[i])) << i;
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  // On from Padded(301): the next is Padded(302).
  ASSERT_TRUE(cursor.MoveToNextEntry());
  EXPECT_TRUE(SameRowId(cursor.CurrentEntry().RowId, FakeRow(302)));
  for (int i = 1; i < 1000; i += 2) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  f.Db.Commit();
  EXPECT_EQ(Entries(d).size(), before.size() + 500);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
}

// A row that takes the last entry out of leaves (each keeps others) and is
// then undone puts each entry back at the end of its own leaf: a search
// for it would lead to the front of the next leaf, which is full and would
// split. The leaves are what they were, page for page.
TEST(JetIndexWrite, UndoingARowPutsEntriesTakenFromLeafEndsBackInTheirLeaves) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(1);
  for (int i = 0; i < 1000; ++i) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  // Each leaf as its page number and its entries' keys (the numbers i).
  auto leaves = [&] {
    std::vector<std::string> out;
    std::vector<std::vector<int>> keys;
    TJetDataPage* page = &d.PageCache().FindLeafPage(AlwaysFirstEntry());
    for (int hops = 0; page && hops < 1000; ++hops) {
      keys.emplace_back();
      for (const TJetEntry& e : page->Entries) keys.back().push_back((e.RowId.Page - 0x100000) * 200 + e.RowId.Row);
      out.push_back(::Format("page %d: %d to %d", page->PageNumber, keys.back().front(), keys.back().back()));
      page = d.PageCache().GetPage(page->NextPage);
    }
    return std::make_pair(out, keys);
  };
  const auto [before, keys] = leaves();
  ASSERT_GT(before.size(), 3u);
  f.Db.StartRowWrite();
  // The last two entries of every leaf but the last.
  for (size_t k = 0; k + 1 < keys.size(); ++k)
    for (size_t n = 1; n <= 2; ++n) {
      const int i = keys[k][keys[k].size() - n];
      d.DeleteRow(Row({{"data", Text(Padded(i))}}), FakeRow(i));
    }
  f.Db.UndoRowWrite();
  EXPECT_EQ(leaves().first, before);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Commit();
  EXPECT_EQ(leaves().first, before);
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
}

}  // namespace

// The shift rule of the remembered paths: a removal from a leaf moves the
// other remembered path's place in that leaf, each way it can stand there
// (the removed entry found twice, a present entry after it, an absent
// entry's place after it). Each path is then taken by the change that
// follows; a place not moved would take out or put in the wrong entry.
TEST(JetIndexPageCache, ARemovalMovesTheOtherRememberedPlaceInItsLeaf) {
  TIndexFixture f("jet4-indexprops.mdb", "TableUnique1_temp", "DataIndex");
  TJetIndexData& d = *f.Data;
  f.Db.StartTransaction(0);
  for (int i = 0; i < 20; i += 2) Insert(d, Row({{"data", Text(Padded(i))}}), FakeRow(i));
  auto entry = [&](int i) { return TJetEntry(d.BuildKey(Row({{"data", Text(Padded(i))}})), FakeRow(i)); };
  auto keys = [](const std::vector<TJetEntry>& entries) {
    std::vector<std::pair<TBytes, int32_t>> out;
    for (const TJetEntry& e : entries) out.emplace_back(e.Key, e.RowId.Page * 256 + e.RowId.Row);
    return out;
  };
  TJetIndexPageCache& cache = d.PageCache();
  int32_t index = 0;
  ASSERT_EQ(cache.FindPathFor(entry(4), index).back().Page, cache.FindPathFor(entry(10), index).back().Page);
  struct TCase {
    const char* Name;
    int First, Second;  // searched in this order, then the second removed
    bool AddFirst;      // the first then added, else removed
  };
  const TCase cases[] = {
      {"the removed entry found twice", 6, 6, false},
      {"a present entry after the removed one", 12, 2, false},
      {"an absent entry's place after the removed one", 9, 8, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TJetEntry> expected = Entries(d);
    cache.FindPathFor(entry(c.First), index);
    cache.FindPathFor(entry(c.Second), index);
    ASSERT_TRUE(cache.RemoveEntry(entry(c.Second)));
    auto drop = [&](int i) {
      const TJetEntry e = entry(i);
      expected.erase(std::find_if(expected.begin(), expected.end(), [&](const TJetEntry& x) { return SameEntry(x, e); }));
    };
    drop(c.Second);
    if (c.AddFirst) {
      cache.AddEntry(entry(c.First));
      expected.insert(std::upper_bound(expected.begin(), expected.end(), entry(c.First),
                                       [](const TJetEntry& a, const TJetEntry& b) { return CompareEntries(a, b) < 0; }),
                      entry(c.First));
    } else if (c.First == c.Second) {
      EXPECT_FALSE(cache.RemoveEntry(entry(c.First)));
    } else {
      ASSERT_TRUE(cache.RemoveEntry(entry(c.First)));
      drop(c.First);
    }
    EXPECT_EQ(keys(Entries(d)), keys(expected));
  }
  EXPECT_EQ(TreeErrors(d), std::vector<std::string>());
  f.Db.Rollback();
}
