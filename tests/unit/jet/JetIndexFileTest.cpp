// Indexes of the shared test files: every key rebuilt, every page image
// rebuilt, index searches against table scans, and the pages a lookup
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

TEST(JetIndexFiles, EveryIndexOfEveryFileAgreesWithItsTable) {
  int indexes = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) {
      ++indexes;
      std::string details;
      for (const std::string& m : r.Mismatches) details += "\n  " + m;
      EXPECT_TRUE(r.Ok()) << file << ": " << r.ToJson() << details;
      // No test file holds text the key writer cannot rebuild, but texts
      // that another engine keyed where no sort table confirms the key:
      // names of People (a ligature before an accent, and a character
      // outside the basic plane), texts of Odd (private-use
      // characters) and codes of Codes (astral characters and
      // ligatures, in a Jet 4 and an ACE file).
      int foreignKeys = 0;
      if (file == "jet4-queries3.mdb" && r.Table == "People" && r.Index == "Name") foreignKeys = 2;
      if (file == "jet4-otherkeys.mdb" && r.Table == "Odd" && r.Index == "ixT") foreignKeys = 3;
      if (file == "jet4-uniqkeys.mdb" && r.Table == "Codes" && r.Index == "PrimaryKey") foreignKeys = 4;
      if (file == "ace14-uniqkeys.accdb" && r.Table == "Codes" && r.Index == "PrimaryKey") foreignKeys = 1;
      EXPECT_EQ(r.UnknownText, foreignKeys) << file << ": " << r.ToJson();
    }
  }
  EXPECT_GT(indexes, 200);
}

TEST(JetIndexFiles, EveryIndexPageRebuildsItsStoredImage) {
  int pages = 0, nodes = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    TJetPageChannel& channel = db.PageChannel();
    const TJetFormat& f = db.Format();
    auto stored = channel.NewPageBuffer();
    for (int32_t n = 1; n < channel.PageCount(); ++n) {
      channel.ReadPage(*stored, n);
      uint8_t type = stored->GetByteAt(0);
      if ((type != JetPageIndexLeaf && type != JetPageIndexNode) || stored->GetByteAt(1) != 1) continue;
      ++pages;
      TJetDataPage page(n);
      ReadIndexPageImage(page, *stored, f);
      // Access stores no prefix on node pages; leaves are rebuilt below
      // with the prefix Access chose for them.
      if (!page.IsLeaf) {
        ++nodes;
        EXPECT_TRUE(page.Prefix.empty()) << file << " page " << n;
      }
      auto built = channel.NewPageBuffer();
      BuildIndexPageImage(*built, page, stored->GetIntAt(4), f);
      int32_t end = built->Position();
      // The byte after the prefix length is 1 on the node pages Access
      // writes, 0 on those of another engine (jet4-queries.mdb).
      const int32_t flagAt = f.IndexPrefixLengthOffset + 2;
      if (f.EngineType != jtJet3 && !page.IsLeaf && stored->GetByteAt(flagAt) == 0) built->Data()[flagAt] = 0;
      for (int32_t i = 0; i < end; ++i)
        if (built->Data()[i] != stored->Data()[i]) {
          ADD_FAILURE() << file << " page " << n << " differs at byte " << i;
          break;
        }
    }
  }
  EXPECT_GT(pages, 700);
  EXPECT_GT(nodes, 25);
}

// ---------------------------------------------------------------------------
// Searches through an index against the same searches by a table scan.

std::set<std::pair<int32_t, int32_t>> Rows(TJetCursor& cursor, const TJetColumnSet& pattern) {
  std::set<std::pair<int32_t, int32_t>> rows;
  for (bool found = cursor.FindFirstRow(pattern); found; found = cursor.FindNextRow(pattern)) {
    auto row = cursor.GetCurrentRow({});
    if (!rows.insert({row->RowId.Page, row->RowId.Row}).second) {
      ADD_FAILURE() << "row answered twice";
      break;
    }
  }
  return rows;
}

TJetValue WithOp(TJetValue v, TExpressionType op) {
  v.Operator = op;
  return v;
}

// Values of a column to search for: stored ones, ones between them and
// beyond them.
std::vector<TJetValue> Probes(TJetTable& table, const TJetColumn& column) {
  std::vector<TJetValue> stored;
  TJetCursor scan(table);
  while (scan.MoveToNextRow()) {
    TJetValue v = scan.GetCurrentValue(column);
    if (!v.IsNull()) stored.push_back(v);
  }
  std::vector<TJetValue> probes;
  if (stored.empty()) return probes;
  std::sort(stored.begin(), stored.end(), [&](const TJetValue& a, const TJetValue& b) {
    return CompareJetValues(a, b, column.TypeCode, jmSIMPLE) < 0;
  });
  for (size_t i : {size_t(0), stored.size() / 3, stored.size() / 2, stored.size() - 1}) probes.push_back(stored[i]);
  bool numeric = stored[0].Kind == TJetValueKind::Integer || stored[0].Kind == TJetValueKind::Double ||
                 stored[0].Kind == TJetValueKind::Currency || stored[0].Kind == TJetValueKind::DateTime;
  if (numeric) {
    double lo = stored.front().GetAsDouble(), mid = stored[stored.size() / 2].GetAsDouble();
    double hi = stored.back().GetAsDouble();
    probes.push_back(TJetValue::Double(jtDouble, mid + 0.5));
    probes.push_back(TJetValue::Double(jtDouble, hi + 1000));
    probes.push_back(TJetValue::Double(jtDouble, lo - 1000));
  } else if (stored[0].Kind == TJetValueKind::Text) {
    std::string mid = stored[stored.size() / 2].Str;
    probes.push_back(TJetValue::Text(jtText, mid + "a"));
    probes.push_back(TJetValue::Text(jtText, mid.substr(0, 1)));
    probes.push_back(TJetValue::Text(jtText, AsciiUpperCase(mid)));
    probes.push_back(TJetValue::Text(jtText, "zzzz"));
    probes.push_back(TJetValue::Text(jtText, ""));
  }
  return probes;
}

struct TSearchCount {
  int Searches = 0;
  int Found = 0;
};

void CompareSearches(TJetTable& table, TJetIndex& index, TSearchCount& count) {
  TJetIndexCursor byIndex(table, index);
  TJetCursor byScan(table);
  std::vector<std::vector<TJetValue>> probes;
  for (int32_t i = 0; i < index.GetColumnCount(); ++i) probes.push_back(Probes(table, *index.GetColumn(i)));
  if (probes.empty() || probes[0].empty()) return;
  const std::string first = index.GetColumn(0)->Name;

  std::vector<TJetColumnSet> patterns;
  auto one = [&](const std::string& name, const TJetValue& v, TExpressionType op) {
    TJetColumnSet p;
    p.Add(name, WithOp(v, op));
    return p;
  };
  for (const TJetValue& v : probes[0]) {
    for (TExpressionType op : {ntEqual, ntMore, ntMoreEqual, ntLess, ntLessEqual, ntNoEqual})
      patterns.push_back(one(first, v, op));
    // Closed and open ranges on both sides.
    for (const TJetValue& w : probes[0]) {
      TJetColumnSet p;
      p.Add(first, WithOp(v, ntMoreEqual));
      p.Add(first, WithOp(w, ntLess));
      patterns.push_back(p);
      TJetColumnSet q;
      q.Add(first, WithOp(v, ntMore));
      q.Add(first, WithOp(w, ntLessEqual));
      patterns.push_back(q);
    }
    // Prefixes of multi-column indexes, equality then a range or equality.
    if (probes.size() > 1)
      for (const TJetValue& w : probes[1])
        for (TExpressionType op : {ntEqual, ntMore, ntLessEqual}) {
          TJetColumnSet p;
          p.Add(first, WithOp(v, ntEqual));
          p.Add(index.GetColumn(1)->Name, WithOp(w, op));
          patterns.push_back(p);
        }
  }
  patterns.push_back(one(first, TJetValue::Null(), ntIsNull));
  patterns.push_back(one(first, TJetValue::Null(), ntIsNotNull));
  patterns.push_back(TJetColumnSet());

  for (TJetColumnMatcher matcher : {jmSIMPLE, jmCASE_INSENSITIVE}) {
    byIndex.ColumnMatcher = byScan.ColumnMatcher = matcher;
    for (const TJetColumnSet& p : patterns) {
      auto expected = Rows(byScan, p);
      auto got = Rows(byIndex, p);
      ++count.Searches;
      count.Found += static_cast<int>(got.size());
      std::string text;
      for (const auto& e : p.Entries)
        text += e.Name + " op " + std::to_string(e.Value.Operator) + " " +
                (e.Value.IsNull() ? "null" : e.Value.GetAsString()) + "; ";
      EXPECT_EQ(got, expected) << table.Name << " / " << index.Name << ": " << text;
    }
  }
}

TEST(JetIndexCursor, SearchesAnswerWhatAScanAnswers) {
  // ace14-bigindex's table has no rows left: its searches find nothing.
  for (const char* file : {"jet4-index.mdb", "ace14-index.accdb", "ace14-bigindex.accdb", "jet3-indexcodes.mdb"}) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    TSearchCount count;
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable& table = db.GetTable(e->Name);
      for (auto& index : table.Indexes) CompareSearches(table, *index, count);
    }
    if (std::string(file) == "ace14-bigindex.accdb") {
      EXPECT_EQ(count.Found, 0);
      continue;
    }
    EXPECT_GT(count.Searches, 100) << file;
    EXPECT_GT(count.Found, 100) << file;
  }
}

// Numbers, with nulls in a non-unique index whose bounds must pass over
// them.
TEST(JetIndexCursor, SearchesOfNumberIndexesWithNullsAnswerWhatAScanAnswers) {
  const std::string path = CopyOf("jet3-northwind.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& orders = db.GetTable("Orders");
  db.StartTransaction(0);
  TJetCursor scan(orders);
  int nulls = 0;
  for (int i = 0; scan.MoveToNextRow(); ++i) {
    if (i % 7 != 0) continue;
    auto row = scan.GetCurrentRow();
    row->SetValueByName("EmployeeID", TJetValue::Null());
    orders.UpdateRow(scan.CurrentRowId(), *row);
    ++nulls;
  }
  db.Commit();
  ASSERT_GT(nulls, 100);
  TSearchCount count;
  for (auto& index : orders.Indexes)
    if (index->GetColumn(0)->TypeCode != jtText) CompareSearches(orders, *index, count);
  EXPECT_GT(count.Found, 1000);
}

TEST(JetIndexCursor, SearchesOfSurrogatePairsAndTextReadAsBytesUseTheIndex) {
  // Text outside the Basic Multilingual Plane, and the value column of a
  // complex column's table whose type reads as its stored text bytes.
  struct Case {
    const char* File;
    const char* Table;
    const char* Column;
  } cases[] = {{"ace14-emoticons.accdb", "data", "data"},
               {"ace12-unsupported.accdb", "f_3A10F39A50E2459E86B84E69EA5F753E_UnknownComplex", "Value"}};
  for (const Case& c : cases) {
    TJetDatabase db;
    db.Open(DataFile(c.File), true, false);
    TJetTable& table = db.GetTable(c.Table);
    TSearchCount count;
    for (auto& index : table.Indexes) CompareSearches(table, *index, count);
    EXPECT_GT(count.Found, 0) << c.File;

    // Each row found again by the values of an index over the column: the
    // search key is exact and bounds the walk.
    int lookups = 0;
    for (auto& index : table.Indexes) {
      if (index->IndexOfColumn(c.Column) < 0) continue;
      TJetIndexCursor cursor(table, *index);
      TJetColumnNames names;
      for (int32_t i = 0; i < index->GetColumnCount(); ++i) names.push_back(index->GetColumn(i)->Name);
      TJetCursor scan(table);
      while (scan.MoveToNextRow()) {
        auto row = scan.GetCurrentRow(names);
        TJetColumnSet pattern;
        for (const auto& e : row->Entries) pattern.Add(e.Name, e.Value);
        TJetKeyInfo info;
        TBytes key = index->Data->BuildKey(pattern, &info);
        EXPECT_TRUE(info.Exact()) << c.File;
        ASSERT_TRUE(cursor.FindFirstRow(pattern)) << c.File;
        EXPECT_FALSE(cursor.ScansTable());
        EXPECT_TRUE(cursor.HasLowerBound() && cursor.HasUpperBound());
        EXPECT_EQ(cursor.CurrentEntry().Key, key) << c.File;
        EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), scan.CurrentRowId()));
        EXPECT_FALSE(cursor.FindNextRow(pattern));
        ++lookups;
      }
    }
    EXPECT_GT(lookups, 2) << c.File;
  }
}

// ---------------------------------------------------------------------------

TEST(JetIndexCursor, PrimaryKeyLookupReadsTheIndexPathAndOneDataPage) {
  // Northwind's Order Details: its primary key spans index node pages.
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& table = db.GetTable("Order Details");
  TJetIndex* pk = table.GetPrimaryKey();
  ASSERT_NE(pk, nullptr);
  int32_t depth = IndexDepth(*pk->Data);
  EXPECT_GE(depth, 2);

  std::vector<TJetRowId> rows;
  TJetCursor scan(table);
  while (scan.MoveToNextRow()) rows.push_back(scan.CurrentRowId());
  ASSERT_GT(rows.size(), 1000u);
  TJetColumnNames names;
  for (int32_t i = 0; i < pk->GetColumnCount(); ++i) names.push_back(pk->GetColumn(i)->Name);
  for (size_t at : {size_t(0), rows.size() / 2, rows.size() - 1}) {
    auto row = table.GetRow(*table.CreateRowState(), rows[at], names);
    TJetColumnSet pattern;
    for (const auto& e : row->Entries) pattern.Add(e.Name, e.Value);
    // A fresh database: nothing of the index is cached.
    TJetDatabase fresh;
    fresh.Open(DataFile("jet3-northwind.mdb"), true, false);
    TJetTable& t = fresh.GetTable("Order Details");
    uint64_t before = fresh.PageChannel().ReadCount();
    TJetIndexCursor cursor(t, *t.GetPrimaryKey());
    ASSERT_TRUE(cursor.FindFirstRow(pattern));
    EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), rows[at]));
    uint64_t reads = fresh.PageChannel().ReadCount() - before;
    EXPECT_LE(reads, static_cast<uint64_t>(depth + 1)) << at;

    // The same search by a scan reads every data page up to the row.
    before = fresh.PageChannel().ReadCount();
    TJetCursor slow(t);
    ASSERT_TRUE(slow.FindFirstRow(pattern));
    if (at == rows.size() - 1) {
      EXPECT_GE(fresh.PageChannel().ReadCount() - before, 10u);
    }
  }
}

TEST(JetIndexCursor, EqualityWalksEqualKeysAndStops) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& table = db.GetTable("Order Details");
  TJetIndex* byOrder = nullptr;
  for (auto& i : table.Indexes)
    if (i->GetColumnCount() == 1 && AsciiSameText(i->GetColumn(0)->Name, "OrderID")) byOrder = i.get();
  ASSERT_NE(byOrder, nullptr);
  TJetIndexCursor cursor(table, *byOrder);
  TJetColumnSet pattern;
  pattern.AddInteger("OrderID", 10248);
  EXPECT_EQ(Rows(cursor, pattern).size(), 3u);
  EXPECT_TRUE(cursor.HasLowerBound() && cursor.HasUpperBound());
  EXPECT_FALSE(cursor.ScansTable());
  // An empty search walks the whole index in key order.
  cursor.Reset();
  int entries = 0;
  TBytes previous;
  while (cursor.MoveToNextEntry()) {
    EXPECT_LE(previous, cursor.CurrentEntry().Key);
    previous = cursor.CurrentEntry().Key;
    ++entries;
  }
  EXPECT_GT(entries, 2000);
  // A failed search leaves the cursor where it stood.
  ASSERT_TRUE(cursor.FindFirstRow(pattern));
  TJetRowId at = cursor.CurrentRowId();
  TJetColumnSet none;
  none.AddInteger("OrderID", 1);
  EXPECT_FALSE(cursor.FindFirstRow(none));
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  EXPECT_TRUE(cursor.FindNextRow(pattern));
  // A search that raises too.
  at = cursor.CurrentRowId();
  TJetColumnSet wrong;
  wrong.AddInteger("NoSuchColumn", 1);
  EXPECT_THROW(cursor.FindFirstRow(wrong), EJetError);
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  EXPECT_EQ(cursor.GetCurrentRow({"OrderID"})->GetAsInteger("OrderID"), 10248);
}

TEST(JetCursor, ASearchThatRaisesLeavesThePosition) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& table = db.GetTable("Customers");
  TJetCursor cursor(table);
  ASSERT_TRUE(cursor.MoveToNextRow());
  ASSERT_TRUE(cursor.MoveToNextRow());
  TJetRowId at = cursor.CurrentRowId();
  TJetColumnSet wrong;
  wrong.AddInteger("NoSuchColumn", 1);
  EXPECT_THROW(cursor.FindNextRow(wrong), EJetError);
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  TJetColumnSet none;
  none.AddString("CustomerID", "NOBODY");
  EXPECT_FALSE(cursor.FindNextRow(none));
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), at));
  // The walk goes on from there.
  ASSERT_TRUE(cursor.MoveToNextRow());
  EXPECT_FALSE(SameRowId(cursor.CurrentRowId(), at));
  EXPECT_FALSE(cursor.TestColumnNames({"CustomerID"}));
  EXPECT_EQ(cursor.GetDefaultColumnMatcher(), jmSIMPLE);
}

}  // namespace

namespace {

TJetIndex* IndexOn(TJetTable& table, const std::string& column) {
  for (auto& i : table.Indexes)
    if (i->GetColumnCount() == 1 && AsciiSameText(i->GetColumn(0)->Name, column)) return i.get();
  return nullptr;
}

TEST(JetIndexCursor, ACursorLocatesItsEntryAgainAfterThePagesWereDropped) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& table = db.GetTable("Order Details");
  TJetIndex* index = IndexOn(table, "ProductID");
  ASSERT_NE(index, nullptr);
  auto walk = [&](bool dropPages) {
    std::vector<std::pair<TBytes, int64_t>> entries;
    TJetIndexCursor cursor(table, *index);
    while (true) {
      if (dropPages) index->Data->PageCache().Refresh(0);
      if (!cursor.MoveToNextEntry()) break;
      const TJetEntry& e = cursor.CurrentEntry();
      entries.emplace_back(e.Key, int64_t(e.RowId.Page) << 8 | e.RowId.Row);
    }
    return entries;
  };
  uint64_t version = index->Data->PageCache().Version();
  auto plain = walk(false);
  auto relocated = walk(true);
  EXPECT_GT(index->Data->PageCache().Version(), version + 1000);
  EXPECT_EQ(plain.size(), 2155u);
  EXPECT_EQ(relocated, plain);
}

// The leaves a search reads are kept as images beside the decoded pages;
// an image is read again once its page changed: by a delete rolled back
// (the image then came from the write's journal) and by one committed.
TEST(JetIndexCursor, LeafImagesFollowTheirPagesThroughWritesAndRollbacks) {
  TJetDatabase db;
  db.Open(CopyOf("jet3-northwind.mdb"), false, true);
  TJetTable& table = db.GetTable("Order Details");
  TJetIndex* pk = table.GetPrimaryKey();
  ASSERT_NE(pk, nullptr);
  ASSERT_GE(IndexDepth(*pk->Data), 2);
  TJetIndexPageCache& cache = pk->Data->PageCache();
  TJetIndexCursor cursor(table, *pk);
  auto find = [&] {
    TJetColumnSet pattern;
    pattern.AddInteger("OrderID", 10248);
    pattern.AddInteger("ProductID", 11);
    // Without decoded pages: the leaf comes from its image.
    cache.Refresh(0);
    EXPECT_FALSE(cache.HasModifiedPages());
    return cursor.FindFirstRow(pattern);
  };
  ASSERT_TRUE(find());
  EXPECT_TRUE(cursor.NamesOneRow());
  EXPECT_GT(cache.LeafImageCount(), 0u);
  const TJetRowId row = cursor.CurrentRowId();

  db.StartTransaction(0);
  table.DeleteRow(row);
  // A row's index pages may wait in the cache until a savepoint or the
  // commit; write them now, as a savepoint would.
  pk->Data->WritePages();
  EXPECT_FALSE(find());
  db.Rollback();
  EXPECT_TRUE(find());
  EXPECT_TRUE(SameRowId(cursor.CurrentRowId(), row));

  db.StartTransaction(0);
  table.DeleteRow(row);
  db.Commit();
  EXPECT_FALSE(find());
}

// Rows of Table1 (ace14-table1.accdb) with the keys from..to-1.
void AddNumberedRows(TJetTable& table, int32_t from, int32_t to) {
  for (int32_t id = from; id < to; ++id) {
    auto image =
        RowImage(table, {{"ID", TJetValue::Integer(jtLong, id)}, {"Data", TJetValue::Text(jtText, "r")}}, false);
    table.AddRow(image);
  }
}

// A transaction that adds many leaves (a load) leaves few of them parsed
// after its commit, trimmed by the commit itself so that the first read
// after it does not pay for freeing them: later reads take the leaves as
// images. The index stays whole, rows are found, and the next transaction
// writes the leaves again.
TEST(JetIndexCursor, ACommitReleasesTheLeavesALargeWriteLeftParsed) {
  TJetDatabase db;
  db.Open(CopyOf("ace14-table1.accdb"), false, true);
  TJetTable& table = db.GetTable("Table1");
  TJetIndex* pk = table.GetPrimaryKey();
  ASSERT_NE(pk, nullptr);
  TJetIndexPageCache& cache = pk->Data->PageCache();
  constexpr int32_t First = 100000, Rows = 150000;
  auto add = [&](int32_t from, int32_t to) {
    db.StartTransaction(0);
    AddNumberedRows(table, from, to);
  };
  add(First, First + Rows);
  EXPECT_GT(cache.CachedPageCount(), TJetIndexPageCache::CommittedPageLimit);
  db.Commit();
  EXPECT_LE(cache.CachedPageCount(), TJetIndexPageCache::CommittedPageLimit);

  TJetIndexCursor cursor(table, *pk);
  cursor.RowsCheckedByCaller = true;
  TJetColumnSet first;
  first.AddInteger("ID", First);
  EXPECT_TRUE(cursor.FindFirstRow(first));
  EXPECT_LE(cache.CachedPageCount(), TJetIndexPageCache::CommittedPageLimit);
  for (int32_t id : {First - 1, First, First + 1, First + Rows / 2, First + Rows - 1, First + Rows}) {
    TJetColumnSet pattern;
    pattern.AddInteger("ID", id);
    const bool found = cursor.FindFirstRow(pattern);
    EXPECT_EQ(found, id >= First && id < First + Rows) << id;
    if (found) {
      EXPECT_EQ(cursor.GetCurrentValue(table.GetColumn("ID")).Int, id);
    }
  }
  add(First + Rows, First + Rows + 1000);
  db.Commit();
  TJetColumnSet pattern;
  pattern.AddInteger("ID", First + Rows + 999);
  EXPECT_TRUE(cursor.FindFirstRow(pattern));
  TJetIndexCheck check = CheckIndexData(*pk->Data);
  EXPECT_TRUE(check.Ok()) << check.ToJson();
}

// Writes spread over commits keep their leaves parsed: the trim a commit
// leaves due waits for a read, and a write before that read cancels it.
TEST(JetIndexCursor, WritesOverCommitsKeepTheLeavesParsedUntilAReadComesFirst) {
  TJetDatabase db;
  db.Open(CopyOf("ace14-table1.accdb"), false, true);
  TJetTable& table = db.GetTable("Table1");
  TJetIndex* pk = table.GetPrimaryKey();
  ASSERT_NE(pk, nullptr);
  TJetIndexPageCache& cache = pk->Data->PageCache();
  constexpr int32_t First = 100000, Rows = 150000;
  TJetIndexCursor cursor(table, *pk);
  cursor.RowsCheckedByCaller = true;
  auto found = [&](int32_t id) {
    TJetColumnSet pattern;
    pattern.AddInteger("ID", id);
    return cursor.FindFirstRow(pattern);
  };
  // Loaded over several commits, none adding so many pages that its commit
  // trims them: each next write comes first and keeps them parsed.
  for (int32_t from = First; from < First + Rows; from += Rows / 6) {
    db.StartTransaction(0);
    AddNumberedRows(table, from, from + Rows / 6);
    db.Commit();
  }
  const size_t parsed = cache.CachedPageCount();
  ASSERT_GT(parsed, TJetIndexPageCache::CommittedPageLimit);
  // A write, then a read in the same transaction: the leaves stay.
  db.StartTransaction(0);
  AddNumberedRows(table, First + Rows, First + Rows + 10);
  pk->Data->WritePages();
  EXPECT_TRUE(found(First + Rows + 9));
  db.Commit();
  EXPECT_GE(cache.CachedPageCount(), parsed);
  // A read first after this commit trims them.
  EXPECT_TRUE(found(First + Rows / 2));
  EXPECT_LE(cache.CachedPageCount(), TJetIndexPageCache::CommittedPageLimit);
  EXPECT_FALSE(found(First + Rows + 10));
  TJetIndexCheck check = CheckIndexData(*pk->Data);
  EXPECT_TRUE(check.Ok()) << check.ToJson();
}

TEST(JetIndexCursor, AnUnsupportedSortOrderSearchesWithoutKeys) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& table = db.GetTable("Customers");
  TJetIndex* index = IndexOn(table, "CompanyName");
  ASSERT_NE(index, nullptr);
  index->GetColumn(0)->SortOrderSupported = false;
  TJetIndexCursor cursor(table, *index);
  TJetColumnSet pattern;
  pattern.AddString("CompanyName", "Around the Horn");
  ASSERT_TRUE(cursor.FindFirstRow(pattern));
  EXPECT_FALSE(cursor.HasLowerBound());
  EXPECT_EQ(cursor.GetCurrentRow({"CustomerID"})->GetAsString("CustomerID"), "AROUT");
  EXPECT_FALSE(cursor.FindNextRow(pattern));
  TJetIndexCheck check = CheckIndexData(*index->Data);
  EXPECT_TRUE(check.Ok()) << check.ToJson();
}

TEST(JetIndexCursor, SearchesOfAnIndexThatIgnoresNullsScanForNulls) {
  TJetDatabase db;
  db.Open(DataFile("jet4-indexprops.mdb"), true, false);
  int checked = 0;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    TJetTable& table = db.GetTable(e->Name);
    for (auto& index : table.Indexes) {
      if (!index->Data->IgnoresNulls()) continue;
      TJetIndexCursor byIndex(table, *index);
      TJetCursor byScan(table);
      TJetColumnSet nulls;
      TJetValue v;
      v.Operator = ntIsNull;
      nulls.Add(index->GetColumn(0)->Name, v);
      auto expected = Rows(byScan, nulls);
      EXPECT_EQ(Rows(byIndex, nulls), expected) << table.Name << " / " << index->Name;
      if (!expected.empty()) {
        ASSERT_TRUE(byIndex.FindFirstRow(nulls));
        EXPECT_TRUE(byIndex.ScansTable());
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

TEST(JetIndex, RelationshipEndsFindEachOther) {
  int pairs = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable& table = db.GetTable(e->Name);
      for (auto& index : table.Indexes) {
        EXPECT_EQ(index->IndexOfColumn(AsciiUpperCase(index->GetColumn(0)->Name)), 0);
        EXPECT_EQ(index->IndexOfColumn("no such column"), -1);
        if (!index->HasReference()) {
          EXPECT_EQ(FindReferencedIndex(*index), nullptr);
          continue;
        }
        TJetIndex* other = FindReferencedIndex(*index);
        ASSERT_NE(other, nullptr) << file << ": " << index->Name;
        EXPECT_EQ(FindReferencedIndex(*other), index.get());
        EXPECT_EQ(other->GetColumnCount(), index->GetColumnCount());
        ++pairs;
      }
    }
  }
  EXPECT_GT(pairs, 10);
}

}  // namespace
