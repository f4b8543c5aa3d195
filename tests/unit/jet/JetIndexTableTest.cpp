// Indexes kept by row writes through the table, on copies of the shared
// test files: a table grown until its indexes split and their roots move
// down, changed, and emptied again, judged by the index and table checkers
// after every phase; rows that fail on a later index; index cursors that
// write the rows they stand on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "JetIndexTestUtil.h"
#include "../MdbTools.h"
#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

TJetColumnSet Image(TJetTable& t, const std::vector<std::pair<std::string, TJetValue>>& values) {
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
  for (TJetColumn* c : t.Columns) image.SetName(c->ColumnIndex, c->Name);
  for (const auto& [name, v] : values) image.SetValueByName(name, v);
  return image;
}

TJetValue Text(const std::string& s) { return TJetValue::Text(jtText, s); }
TJetValue Long(int64_t v) { return TJetValue::Integer(jtLong, v); }

// Every problem the checkers find in the file.
std::vector<std::string> Problems(TJetDatabase& db) {
  std::vector<std::string> out;
  for (const TJetIndexCheck& r : CheckDatabaseIndexes(db))
    if (!r.Ok()) out.push_back(r.ToJson());
  for (const TJetTableCheck& r : CheckDatabaseTables(db))
    if (!r.Ok() || !r.CountAgrees()) out.push_back(r.ToJson());
  return out;
}

TJetIndex& IndexNamed(TJetTable& t, const std::string& name) {
  for (auto& i : t.Indexes)
    if (i->Name == name) return *i;
  throw EJetError("no index " + name);
}

// The row ids of the table's live rows, in storage order.
std::vector<TJetRowId> LiveRows(TJetTable& t) {
  std::vector<TJetRowId> ids;
  TJetCursor cursor(t);
  while (cursor.MoveToNextRow()) ids.push_back(cursor.CurrentRowId());
  return ids;
}

// The row ids an equality search of the index finds for the values.
std::vector<TJetRowId> Find(TJetTable& t, TJetIndex& index, const TJetColumnSet& pattern) {
  std::vector<TJetRowId> out;
  TJetIndexCursor cursor(t, index);
  for (bool found = cursor.FindFirstRow(pattern); found; found = cursor.FindNextRow(pattern))
    out.push_back(cursor.CurrentRowId());
  return out;
}

std::string Key(int i) { return ::Format("row %.5d ", i) + std::string(38, 'k'); }

// Texts that differ in case, accents, combining marks and punctuation.
std::string Variant(int i) {
  static const char* const texts[] = {"abc", "ABC", "Äbc", "äbc", "a\xCC\x88" "bc", "co-op", "coop", "Straße",
                                      "STRASSE", "", "  x", "x  "};
  return std::string(texts[static_cast<size_t>(i) % std::size(texts)]) + ::Format("%d", i % 7);
}

// The lines mdb-export prints for a table, its header included.
int MdbExportLines(const std::string& file, const std::string& table) {
  std::string out = RunMdbExport(file, table);
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

TEST(JetIndexTable, IndexesSplitAndShrinkWithTheRowsOfTheirTable) {
  std::string path = CopyOf("jet4-indexprops.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("TableUnique2_temp");
  TJetIndex& pk = IndexNamed(t, "PrimaryKey");
  TJetIndex& data = IndexNamed(t, "DataIndex");
  const int32_t pkRoot = pk.Data->RootPage, dataRoot = data.Data->RootPage;
  const int32_t rows = t.RowCount;
  std::vector<std::string> none;

  // Grow: in a few transactions, the last one rolled back.
  std::map<int, TJetRowId> ids;
  const int n = 4000;
  const int rolledBack = 4;
  for (int batch = 0; batch <= rolledBack; ++batch) {
    db.StartTransaction(1);
    for (int i = batch * 1000; i < (batch + 1) * 1000; ++i) {
      auto image = Image(t, {{"row", Text(Key(i))},
                             {"data1", i % 5 == 0 ? TJetValue() : Text(Variant(i))},
                             {"data2", Long(100000 + i)}});
      ids[i] = t.AddRow(image);
    }
    if (batch != rolledBack) {
      db.Commit();
    } else {
      db.Rollback();
    }
    ASSERT_EQ(Problems(db), none) << "batch " << batch;
  }
  EXPECT_EQ(t.RowCount, rows + n);
  EXPECT_GE(IndexDepth(*pk.Data), 3);
  EXPECT_GE(IndexDepth(*data.Data), 2);
  EXPECT_EQ(pk.Data->RootPage, pkRoot);
  EXPECT_EQ(data.Data->RootPage, dataRoot);
  for (int i : {0, 1, 777, 2500, n - 1}) {
    TJetColumnSet pattern;
    pattern.Add("row", Text(Key(i)));
    EXPECT_EQ(Find(t, pk, pattern).size(), 1u) << i;
  }

  // Change: keys move within and between pages.
  db.StartTransaction(1);
  std::mt19937 random(11);
  std::vector<int> order;
  for (int i = 0; i < n; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), random);
  for (int k = 0; k < 1500; ++k) {
    int i = order[static_cast<size_t>(k)];
    auto image = Image(t, {{"row", Text(Key(i + n))}, {"data1", Text(Variant(k))}, {"data2", Long(-100000 - k)}});
    t.UpdateRow(ids.at(i), image);
  }
  db.Commit();
  ASSERT_EQ(Problems(db), none);
  EXPECT_EQ(MdbExportLines(path, "TableUnique2_temp"), 1 + rows + n);

  // Shrink: every row goes, the file's own ones too.
  db.StartTransaction(1);
  {
    std::vector<TJetRowId> all = LiveRows(t);
    std::shuffle(all.begin(), all.end(), random);
    for (size_t k = 0; k < all.size(); ++k) {
      t.DeleteRow(all[k]);
      if (k == all.size() / 2) {
        db.Commit();
        ASSERT_EQ(Problems(db), none);
        db.StartTransaction(1);
      }
    }
  }
  db.Commit();
  ASSERT_EQ(Problems(db), none);
  EXPECT_EQ(t.RowCount, 0);
  for (TJetIndex* index : {&pk, &data}) {
    TJetDataPage& root = index->Data->PageCache().GetRootPage();
    EXPECT_TRUE(root.IsLeaf);
    EXPECT_TRUE(root.Entries.empty());
  }
}

}  // namespace

namespace {

// Every entry of an index, in order.
std::vector<std::pair<TBytes, TJetRowId>> EntriesOf(TJetTable& t, TJetIndex& index) {
  std::vector<std::pair<TBytes, TJetRowId>> out;
  TJetIndexCursor cursor(t, index);
  while (cursor.MoveToNextEntry()) out.emplace_back(cursor.CurrentEntry().Key, cursor.CurrentEntry().RowId);
  return out;
}

bool SameEntries(const std::vector<std::pair<TBytes, TJetRowId>>& a, const std::vector<std::pair<TBytes, TJetRowId>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !SameRowId(a[i].second, b[i].second)) return false;
  return true;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(JetIndexTable, ARowFailingOnAnyIndexChangesNoIndex) {
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(mode ? "in a transaction" : "autocommit");
    std::string path = CopyOf("jet4-indexprops.mdb");
    const auto bytes = ReadAll(path);
    TJetDatabase db;
    db.Open(path, false, true);
    TJetTable& t = db.GetTable("TableUnique2_temp");
    TJetIndex& pk = IndexNamed(t, "PrimaryKey");
    TJetIndex& data = IndexNamed(t, "DataIndex");
    const auto pkBefore = EntriesOf(t, pk), dataBefore = EntriesOf(t, data);
    const int32_t rows = t.RowCount;
    // row0 holds ("stuff", 13), row4 ("some", 0).
    TJetRowId row0;
    {
      TJetColumnSet pattern;
      pattern.Add("row", Text("row0"));
      row0 = Find(t, pk, pattern).at(0);
    }
    if (mode) db.StartTransaction(1);
    const std::string unique = "New row violates uniqueness constraint for index";
    // A new key for one index, a taken one for the other, in both orders.
    auto dupData = Image(t, {{"row", Text("new row")}, {"data1", Text("some")}, {"data2", Long(0)}});
    EXPECT_EQ(ErrorOf([&] { t.AddRow(dupData); }), unique);
    auto dupPk = Image(t, {{"row", Text("row4")}, {"data1", Text("fresh")}, {"data2", Long(1)}});
    EXPECT_EQ(ErrorOf([&] { t.AddRow(dupPk); }), unique);
    auto nullPk = Image(t, {{"row", TJetValue()}, {"data1", Text("fresh")}, {"data2", Long(2)}});
    EXPECT_EQ(ErrorOf([&] { t.AddRow(nullPk); }), "Null value found in row for primary key or required index");
    auto update = Image(t, {{"row", Text("renamed")}, {"data1", Text("some")}, {"data2", Long(0)}});
    EXPECT_EQ(ErrorOf([&] { t.UpdateRow(row0, update); }), unique);
    auto update2 = Image(t, {{"row", Text("row4")}, {"data1", Text("fresh")}, {"data2", Long(3)}});
    EXPECT_EQ(ErrorOf([&] { t.UpdateRow(row0, update2); }), unique);
    EXPECT_TRUE(SameEntries(EntriesOf(t, pk), pkBefore));
    EXPECT_TRUE(SameEntries(EntriesOf(t, data), dataBefore));
    EXPECT_EQ(t.RowCount, rows);
    if (mode) db.Commit();
    EXPECT_EQ(Problems(db), std::vector<std::string>());
    db.Close();
    EXPECT_EQ(ReadAll(path), bytes);
  }
}

// An index cursor that deletes and changes the rows it stands on walks on
// over every row once.
TEST(JetIndexTable, AnIndexCursorWritesTheRowsItStandsOn) {
  std::string path = CopyOf("jet4-indexprops.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("TableUnique2_temp");
  TJetIndex& pk = IndexNamed(t, "PrimaryKey");
  db.StartTransaction(1);
  for (int i = 0; i < 600; ++i) {
    auto image = Image(t, {{"row", Text(Key(i))}, {"data2", Long(100000 + i)}});
    t.AddRow(image);
  }
  const size_t total = EntriesOf(t, pk).size();
  TJetIndexCursor cursor(t, pk);
  size_t seen = 0, deleted = 0;
  std::vector<TBytes> keys;
  while (cursor.MoveToNextEntry()) {
    ++seen;
    keys.push_back(cursor.CurrentEntry().Key);
    if (keys.size() > 1) {
      ASSERT_LT(CompareKeyBytes(keys[keys.size() - 2], keys.back()), 0);
    }
    TJetRowId id = cursor.CurrentRowId();
    if (seen % 3 == 0) {
      cursor.DeleteRowAt(id);
      ++deleted;
    } else if (seen % 3 == 1) {
      // A key that sorts before the cursor: not met again.
      auto row = cursor.ReadRow(id);
      auto image = Image(t, {{"row", Text("  " + row->GetAsString("row"))}, {"data2", Long(200000 + static_cast<int64_t>(seen))}});
      cursor.UpdateRowAt(id, image);
    }
  }
  EXPECT_EQ(seen, total);
  EXPECT_EQ(EntriesOf(t, pk).size(), total - deleted);
  db.Commit();
  EXPECT_EQ(Problems(db), std::vector<std::string>());
}

// Short ranges, strict or not at either end, walked up and down from every
// key and every gap between keys of an index of several leaf pages: each
// range starts and ends at every place in a leaf, its ends included, and
// the walk's first entry may lie outside it. The integer keys prove the
// bounds, so the rows answered are the walk's own, unchecked.
TEST(JetIndexTable, ShortKeyRangesAnswerTheirRowsFromEveryPlaceOfTheLeaves) {
  std::string path = CopyOf("ace14-table1.accdb");
  {
    TJetDatabase db;
    db.Open(path, false, true);
    TJetTable& t = db.GetTable("Table1");
    db.StartTransaction(1);
    for (int i = 0; i < 3000; ++i) {
      auto image = Image(t, {{"ID", Long(5000 + 7 * i)}});
      t.AddRow(image);
    }
    db.Commit();
  }
  // Read anew: the walks step through leaves as read from the file.
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& t = db.GetTable("Table1");
  TJetIndex* byId = nullptr;
  for (auto& i : t.Indexes)
    if (!byId && i->GetColumnCount() == 1 && i->GetColumn(0)->Name == "ID") byId = i.get();
  ASSERT_NE(byId, nullptr);
  TJetIndexCursor cursor(t, *byId);
  std::vector<int64_t> keys;
  for (const TJetRowId& id : LiveRows(t)) keys.push_back(cursor.ReadRow(id)->FindValue("ID")->Int);
  std::sort(keys.begin(), keys.end());
  auto bound = [](int64_t v, TExpressionType op) {
    TJetValue b = Long(v);
    b.Operator = op;
    return b;
  };
  struct TShape {
    TExpressionType Lo, Hi;
  };
  cursor.InKeyOrder = true;
  for (int64_t lo = 4993; lo < keys.back() + 7; lo += 3) {
    const int64_t hi = lo + 14;
    for (const TShape& shape : {TShape{ntMore, ntLessEqual}, TShape{ntMoreEqual, ntLess}}) {
      std::vector<int64_t> expected;
      for (int64_t k : keys)
        if ((shape.Lo == ntMore ? k > lo : k >= lo) && (shape.Hi == ntLess ? k < hi : k <= hi)) expected.push_back(k);
      TJetColumnSet pattern;
      pattern.Add("ID", bound(lo, shape.Lo));
      pattern.Add("ID", bound(hi, shape.Hi));
      for (bool backward : {false, true}) {
        cursor.ReverseKeyOrder = backward;
        std::vector<int64_t> got;
        for (bool found = cursor.FindFirstRow(pattern); found; found = cursor.FindNextRow(pattern))
          got.push_back(cursor.GetCurrentRow()->FindValue("ID")->Int);
        if (backward) std::reverse(got.begin(), got.end());
        ASSERT_EQ(got, expected) << "from " << lo << (shape.Lo == ntMore ? " strict" : "")
                                 << (backward ? ", backward" : "");
      }
    }
  }
}

}  // namespace

namespace {

// Runs `body` (database, table, its live rows) inside a transaction of its
// own on every table with indexes of a writable copy of every file, then
// checks the copy's indexes.
template <typename Body>
void OnEveryIndexedTable(Body body) {
  for (const std::string& file : OpenableTestFiles()) {
    SCOPED_TRACE(file);
    TJetDatabase db;
    db.Open(CopyOf(file), false, true);
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable& t = db.GetTable(e->Name);
      if (t.IndexDatas.empty()) continue;
      const std::vector<TJetRowId> ids = LiveRows(t);
      db.StartTransaction(1);
      body(t, ids);
      db.Commit();
    }
    for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) EXPECT_TRUE(r.Ok()) << r.ToJson();
  }
}

// Every row of every indexed table of every file deleted, then the
// indexes checked: each entry is found from the row's stored values (Jet 3
// text the code page does not define included) and every index ends an
// empty root leaf. Rows a relationship governs are left.
TEST(JetIndexTable, DeletingEveryRowEmptiesEveryIndex) {
  int emptied = 0;
  OnEveryIndexedTable([&](TJetTable& t, const std::vector<TJetRowId>& ids) {
    int refused = 0;
    for (const TJetRowId& id : ids) {
      try {
        t.DeleteRow(id);
      } catch (const EJetError&) {
        ++refused;  // a relationship governs the row
      }
    }
    if (refused > 0) return;
    ++emptied;
    for (auto& d : t.IndexDatas) {
      TJetDataPage& root = d->PageCache().GetRootPage();
      EXPECT_TRUE(root.IsLeaf && root.Entries.empty()) << t.Name << " " << d->DisplayName();
    }
  });
  EXPECT_GT(emptied, 40);
}

// Every row of every indexed table of every file updated with its indexed
// text in upper case: the indexes follow. None is refused (the sort orders
// ignore case) but the rows Access wrote with bytes their code page leaves
// undefined: they read as U+FFFD, which the code page cannot store, so a
// changed text holding it is refused like any text the code page cannot
// hold (their deletes and their updates of other columns are tested with
// the row writes).
TEST(JetIndexTable, UpdatingEveryRowsIndexedTextKeepsEveryIndexClean) {
  int updated = 0, refused = 0, undefinedRefused = 0;
  OnEveryIndexedTable([&](TJetTable& t, const std::vector<TJetRowId>& ids) {
    std::set<std::string> texts;
    for (auto& d : t.IndexDatas)
      for (auto& c : d->Columns)
        if (c.Column->TypeCode == jtText) texts.insert(c.Column->Name);
    auto state = t.CreateRowState();
    for (const TJetRowId& id : texts.empty() ? std::vector<TJetRowId>() : ids) {
      TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
      for (TJetColumn* c : t.Columns) {
        image.SetName(c->ColumnIndex, c->Name);
        image.SetValue(c->ColumnIndex, texts.count(c->Name) ? t.GetRowValue(*state, id, *c) : TJetValue::Keep());
      }
      bool undefined = false;
      for (const std::string& name : texts) {
        TJetValue v = *image.FindValue(name);
        if (v.IsNull()) continue;
        std::u16string s = Utf8ToWide(AnsiToUtf8(v.GetAsString()));
        if (s.find(u'\uFFFD') != std::u16string::npos) undefined = true;
        for (char16_t& ch : s)
          if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
        image.SetValueByName(name, Text(Utf8ToAnsi(WideToUtf8(s))));
      }
      try {
        t.UpdateRow(id, image);
        ++updated;
      } catch (const EJetError&) {
        ++(undefined ? undefinedRefused : refused);
      }
    }
  });
  EXPECT_GT(updated, 1000);
  EXPECT_EQ(refused, 0);
  // Five rows in each of jet3-indexcodes' two tables whose indexed text
  // holds such bytes.
  EXPECT_EQ(undefinedRefused, 10);
}

}  // namespace
