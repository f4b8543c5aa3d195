// Row writing on copies of the shared test files: inserts, updates and
// deletes read back (through this storage, after reopening, and by
// mdb-export), long values at their size boundaries, rows that move,
// rollback and row savepoints, and the structure check after writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>

#include "../MdbTools.h"
#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetRowUpdates.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// The rows of a table as text, in storage order.
std::vector<std::vector<std::string>> Rows(TJetTable& t) {
  std::vector<std::vector<std::string>> out;
  TJetCursor cursor(t);
  while (cursor.MoveToNextRow()) {
    std::vector<std::string> row;
    for (TJetColumn* c : t.Columns) {
      TJetValue v = cursor.GetCurrentValue(*c);
      row.push_back(v.IsNull() ? "<null>" : v.GetAsString());
    }
    out.push_back(row);
  }
  return out;
}

TJetColumnSet Image(TJetTable& t, const std::vector<std::pair<std::string, TJetValue>>& values) {
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
  for (TJetColumn* c : t.Columns) image.SetName(c->ColumnIndex, c->Name);
  for (const auto& [name, v] : values) image.SetValueByName(name, v);
  return image;
}


std::string Text(size_t n, char c = 'x') { return std::string(n, c); }


}  // namespace

TEST(JetRowWrite, InsertReadsBackAfterReopenAndInMdbExport) {
  std::string path = CopyOf("jet4-datetest.mdb");
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable("DateTest");
    int32_t before = t.RowCount;
    auto image = Image(t, {{"IDCol", TJetValue::Integer(jtLong, 77)},
                           {"DateTimeCol", TJetValue::DateTime(45000.5)},
                           {"LongTextCol", TJetValue::Text(jtText, "long text ä €")},
                           {"ShortTextCol", TJetValue::Text(jtText, "short")}});
    TJetRowId id = t.AddRow(image);
    EXPECT_GE(id.Page, 1);
    EXPECT_EQ(t.RowCount, before + 1);
  }
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& t = db.GetTable("DateTest");
  auto rows = Rows(t);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()[0], "77");
  EXPECT_EQ(rows.back()[4], "long text ä €");
  EXPECT_EQ(rows.back()[5], "short");
  EXPECT_EQ(t.RowCount, static_cast<int32_t>(rows.size()));
  std::string exported = RunMdbExport(path, "DateTest");
  EXPECT_NE(exported.find("77,"), std::string::npos) << exported;
  EXPECT_NE(exported.find("long text"), std::string::npos) << exported;
}

TEST(JetRowWrite, LongValuesAtTheirBoundaries) {
  std::string path = CopyOf("jet4-datetest.mdb");
  // Jet 4 stores text as UTF-16 (compressed when every unit fits a byte):
  // "é" and "ä" compress, so lengths are counted in the compressed form.
  std::vector<std::string> texts;
  for (size_t n : {0, 1, 62, 63, 64, 65, 66, 2000, 4074, 4075, 4076, 4077, 4078, 8144, 8145, 20000})
    texts.push_back(Text(n, static_cast<char>('a' + n % 26)));
  texts.push_back(std::string(3000, 'x') + "€");  // plain UTF-16, two pages' worth
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable("DateTest");
    int id = 1000;
    for (const std::string& s : texts)
      t.AddRow(*std::make_unique<TJetColumnSet>(Image(t, {{"IDCol", TJetValue::Integer(jtLong, id++)},
                                                           {"LongTextCol", TJetValue::Text(jtMemo, s)}})));
    ExpectStructureClean(db);
  }
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& t = db.GetTable("DateTest");
  auto rows = Rows(t);
  ASSERT_GE(rows.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& row = rows[rows.size() - texts.size() + i];
    EXPECT_EQ(row[4], texts[i].empty() ? "" : texts[i]) << "length " << texts[i].size();
  }
  EXPECT_FALSE(RunMdbExport(path, "DateTest").empty());
}

TEST(JetRowWrite, UpdateGrowsMovesShrinksAndDeletes) {
  std::string path = CopyOf("jet4-overflow.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  auto image = Image(t, {{"data1", TJetValue::Text(jtText, "a")}});
  TJetRowId id = t.AddRow(image);
  // Grow the row column by column until it has moved more than once.
  const char* names[] = {"data3", "data4", "data5", "data6", "data7", "data8", "data9", "data10"};
  for (int step = 0; step < 8; ++step) {
    std::vector<std::pair<std::string, TJetValue>> values{{"data1", TJetValue::Text(jtText, "a")}};
    for (int k = 0; k <= step; ++k) values.push_back({names[k], TJetValue::Text(jtText, Text(50, static_cast<char>('b' + k)))});
    auto update = Image(t, values);
    t.UpdateRow(id, update);
    auto state = t.CreateRowState();
    for (int k = 0; k <= step; ++k)
      EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn(names[k])).GetAsString(), Text(50, static_cast<char>('b' + k)));
  }
  // Shrinking keeps the row where it is.
  auto shrink = Image(t, {{"data1", TJetValue::Text(jtText, "z")}});
  t.UpdateRow(id, shrink);
  auto state = t.CreateRowState();
  EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("data1")).GetAsString(), "z");
  EXPECT_TRUE(t.GetRowValue(*state, id, t.GetColumn("data3")).IsNull());
  ExpectStructureClean(db);
  // The keep marker keeps the stored value.
  auto keep = Image(t, {{"data1", TJetValue::Keep()}, {"data4", TJetValue::Text(jtText, "four")}});
  t.UpdateRow(id, keep);
  EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("data1")).GetAsString(), "z");
  int32_t count = t.RowCount;
  size_t scanned = Rows(t).size();
  EXPECT_EQ(static_cast<int32_t>(scanned), count);
  t.DeleteRow(id);
  t.DeleteRow(id);  // a deleted row stays deleted, nothing else changes
  EXPECT_EQ(t.RowCount, count - 1);
  EXPECT_EQ(Rows(t).size(), scanned - 1);
  EXPECT_EQ(ErrorOf([&] { t.GetRowValue(*state, id, t.GetColumn("data1")); }),
            ::Format("Row is deleted: {%d:%d}", id.Page, id.Row));
  db.Close();
  EXPECT_FALSE(RunMdbExport(path, "Table1").empty());
}

TEST(JetRowWrite, AnUpdateThatChangesNothingWritesNothing) {
  std::string path = CopyOf("jet4-overflow.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  auto image = Image(t, {{"data1", TJetValue::Text(jtText, "same")}});
  TJetRowId id = t.AddRow(image);
  db.Close();
  auto bytes = ReadAll(path);
  db.Open(path, false, false);
  TJetTable& t2 = db.GetTable("Table1");
  db.StartTransaction(1);
  auto same = Image(t2, {{"data1", TJetValue::Text(jtText, "same")}});
  t2.UpdateRow(id, same);
  EXPECT_EQ(db.PageChannel().Journal().Count(), 0);
  db.Commit();
  db.Close();
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST(JetRowWrite, ADateGivenBackAsItReadsKeepsItsStoredBytes) {
  // Access stores dates a hair below the millisecond they mean, which SQL
  // reads rounded: that value given back changes nothing, one row at a
  // time and gathered with one plan for many rows (every other one stored
  // as the value it means); a millisecond more is written.
  std::string path = CopyOf("jet4-datetest.mdb");
  const double meant = 45000.5;
  const double stored = std::nextafter(meant, 0.0);
  std::vector<TJetRowId> ids;
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable("DateTest");
    for (int i = 0; i < 20; ++i) {
      auto image = Image(t, {{"IDCol", TJetValue::Integer(jtLong, 1000 + i)}, {"DateTimeCol", TJetValue::DateTime(i % 2 ? stored : meant)}});
      ids.push_back(t.AddRow(image));
    }
  }
  const auto bytes = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  for (const double given : {meant, meant + 1.0 / 86400000}) {
    SCOPED_TRACE(::Format("%.17g", given));
    const bool writes = given != meant;
    db.StartTransaction(1);
    auto image = RowImage(t, {{"DateTimeCol", TJetValue::DateTime(given)}}, true);
    t.UpdateRow(ids[0], image);
    EXPECT_EQ(db.PageChannel().Journal().Count() > 0, writes);
    db.Rollback();
    TJetUpdatePlanner planner;
    TJetRowUpdates updates;
    db.StartTransaction(1);
    for (const TJetRowId& id : ids) {
      auto row = RowImage(t, {{"DateTimeCol", TJetValue::DateTime(given)}}, true);
      ASSERT_TRUE(t.GatherUpdate(planner, id, row, updates));
    }
    t.UpdateRows(updates);
    EXPECT_EQ(db.PageChannel().Journal().Count() > 0, writes);
    db.Rollback();
  }
  db.Close();
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST(JetRowWrite, AnUpdateWritesTextOnlyWhereItsStoredBytesChange) {
  // Texts that differ as strings may still store the same bytes, and then
  // the update changes nothing: malformed UTF-8, which stores as the "?" it
  // converts to. A text that starts with U+FEFF does not (U+FEFF U+6261
  // U+6463 stored as it is would be FF FE 61 62 63 64, "abcd" compressed):
  // it is written, and reads back whole.
  struct Case {
    const char* Stored;
    const char* Given;
    bool Writes;
    bool CompressedOnly = false;
  };
  std::vector<Case> cases = {
      {"abcd", "abcd", false},
      {"abcd", "abce", true},
      {"abcd", "\xC3\xA9" "bcd", true},
      {"abcd", "\xEF\xBB\xBF\xE6\x89\xA1\xE6\x91\xA3", true, true},
  };
  if (ResolveCodePage(CP_ACP) == CP_UTF8) {
    cases.push_back({"?xyz", "\xFFxyz", false});
    cases.push_back({"?xyz", "\xC3\xBFxyz", true});
  }
  struct Column {
    const char* File;
    const char* Table;
    const char* Name;
    uint8_t Type;
  };
  for (const Column& col : {Column{"ace14-table1.accdb", "Table1", "Data", jtText},
                            Column{"ace12-sample.accdb", "Asset Items", "Comments", jtMemo}}) {
    std::string path = CopyOf(col.File);
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable(col.Table);
    const TJetColumn& c = t.GetColumn(col.Name);
    TJetCursor cursor(t);
    ASSERT_TRUE(cursor.MoveToNextRow());
    const TJetRowId id = cursor.CurrentRowId();
    auto state = t.CreateRowState();
    for (const Case& k : cases) {
      if (k.CompressedOnly && !c.CompressedUnicode) continue;
      SCOPED_TRACE(::Format("%s, \"%s\" then \"%s\"", col.Name, k.Stored, k.Given));
      auto stored = RowImage(t, {{col.Name, TJetValue::Text(col.Type, k.Stored)}}, true);
      t.UpdateRow(id, stored);
      db.StartTransaction(1);
      auto given = RowImage(t, {{col.Name, TJetValue::Text(col.Type, k.Given)}}, true);
      t.UpdateRow(id, given);
      EXPECT_EQ(db.PageChannel().Journal().Count() > 0, k.Writes);
      EXPECT_EQ(t.GetRowValue(*state, id, c).GetAsString(), k.Writes ? k.Given : k.Stored);
      db.Rollback();
    }
  }
}

TEST(JetRowWrite, RollbackLeavesTheFileByteIdentical) {
  std::string path = CopyOf("jet4-datetest.mdb");
  auto bytes = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  int32_t rows = t.RowCount;
  db.StartTransaction(1);
  for (int i = 0; i < 50; ++i) {
    auto image = Image(t, {{"IDCol", TJetValue::Integer(jtLong, i)},
                           {"LongTextCol", TJetValue::Text(jtMemo, Text(static_cast<size_t>(i) * 200))}});
    t.AddRow(image);
  }
  EXPECT_EQ(t.RowCount, rows + 50);
  db.Rollback();
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(Rows(t).size(), static_cast<size_t>(rows));
  db.Close();
  EXPECT_EQ(ReadAll(path), bytes);
}

TEST(JetRowWrite, AFailingRowInsideATransactionLeavesNothing) {
  std::string path = CopyOf("jet4-datetest.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  int32_t rows = t.RowCount;
  db.StartTransaction(1);
  auto good = Image(t, {{"IDCol", TJetValue::Integer(jtLong, 1)}, {"LongTextCol", TJetValue::Text(jtMemo, Text(5000))}});
  t.AddRow(good);
  auto journal = db.PageChannel().Journal().Images();
  int64_t size = db.PageChannel().FileSize();
  // A long value is written before the short text turns out too long.
  auto bad = Image(t, {{"IDCol", TJetValue::Integer(jtLong, 2)},
                       {"LongTextCol", TJetValue::Text(jtMemo, Text(9000))},
                       {"ShortTextCol", TJetValue::Text(jtText, Text(300))}});
  EXPECT_EQ(ErrorOf([&] { t.AddRow(bad); }), "Text is wrong length. Max 255, min 0, got 300. (column \"ShortTextCol\")");
  EXPECT_EQ(db.PageChannel().Journal().Images(), journal);
  EXPECT_EQ(db.PageChannel().FileSize(), size);
  EXPECT_EQ(t.RowCount, rows + 1);
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("DateTest");
  EXPECT_EQ(t2.RowCount, rows + 1);
  EXPECT_EQ(Rows(t2).size(), static_cast<size_t>(rows + 1));
  ExpectStructureClean(db);
}

TEST(JetRowWrite, AStatementIsAllOrNothing) {
  std::string path = CopyOf("jet4-datetest.mdb");
  auto bytes = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  const int32_t rows = t.RowCount;
  auto add = [&](int32_t id) {
    auto image =
        Image(t, {{"IDCol", TJetValue::Integer(jtLong, id)}, {"LongTextCol", TJetValue::Text(jtMemo, Text(6000))}});
    t.AddRow(image);
  };

  // Without a transaction: one write operation, nothing written until its
  // end, and a rollback leaves the file as it was. Each table a statement
  // writes begins it once; the last end counts.
  db.StartStatement();
  db.StartStatement();
  EXPECT_TRUE(db.InTransaction());
  add(100);
  add(101);
  EXPECT_EQ(t.RowCount, rows + 2);
  EXPECT_EQ(ReadAll(path), bytes);
  db.RollbackStatement();
  EXPECT_TRUE(db.InTransaction());
  db.RollbackStatement();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(ReadAll(path), bytes);
  db.CommitStatement();  // an end without a begin does nothing

  // A failing row inside the statement is undone by itself; the statement
  // commits the others at its end.
  db.StartStatement();
  add(100);
  // A long value is written before the short text turns out too long.
  auto bad = Image(t, {{"LongTextCol", TJetValue::Text(jtMemo, Text(9000))},
                       {"ShortTextCol", TJetValue::Text(jtText, Text(300))}});
  EXPECT_THROW(t.AddRow(bad), EJetError);
  add(101);
  EXPECT_EQ(ReadAll(path), bytes);
  db.CommitStatement();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(t.RowCount, rows + 2);
  EXPECT_NE(ReadAll(path), bytes);

  // Inside a transaction: a savepoint; what earlier statements wrote stays.
  db.StartTransaction(1);
  add(200);
  auto journal = db.PageChannel().Journal().Images();
  int64_t size = db.PageChannel().FileSize();
  db.StartStatement();
  add(201);
  add(202);
  db.RollbackStatement();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(db.PageChannel().Journal().Images(), journal);
  EXPECT_EQ(db.PageChannel().FileSize(), size);
  EXPECT_EQ(t.RowCount, rows + 3);
  db.StartStatement();
  add(203);
  db.CommitStatement();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(db.PageChannel().Journal().SavepointDepth(), 0);
  // A row failing under OR ROLLBACK ends the whole transaction.
  db.StartStatement();
  add(204);
  db.StatementEndsTransaction();
  db.RollbackStatement();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(t.RowCount, rows + 2);

  db.StartTransaction(1);
  add(300);
  db.StartStatement();
  add(301);
  db.CommitStatement();
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("DateTest");
  EXPECT_EQ(t2.RowCount, rows + 4);
  EXPECT_EQ(Rows(t2).size(), static_cast<size_t>(rows + 4));
  ExpectStructureClean(db);
}

// SQLite's savepoints inside the statement bracket, by SQLite's index: a
// second table naming an index shares its mark, RollbackTo keeps the mark
// open, an index with no mark (opened before the bracket began, or -1)
// stands for the bracket's start, Release keeps what was written, and the
// bracket's end commits it all. Outside a bracket they do nothing.
TEST(JetRowWrite, StatementSavepointsUndoWhatFollowedThem) {
  std::string path = CopyOf("jet4-datetest.mdb");
  auto bytes = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  const int32_t rows = t.RowCount;
  auto add = [&](int32_t id) {
    auto image =
        Image(t, {{"IDCol", TJetValue::Integer(jtLong, id)}, {"LongTextCol", TJetValue::Text(jtMemo, Text(6000))}});
    t.AddRow(image);
  };
  auto depth = [&] { return db.PageChannel().SavepointDepth(); };

  db.StartStatementSavepoint(0);  // no bracket: nothing
  EXPECT_FALSE(db.InTransaction());
  db.StartStatement();
  add(100);
  const int64_t sizeAt0 = db.PageChannel().FileSize();
  db.StartStatementSavepoint(0);
  db.StartStatementSavepoint(0);  // another table names the same savepoint
  EXPECT_EQ(depth(), 2u);
  add(101);
  db.StartStatementSavepoint(1);
  add(102);
  db.RollbackToStatementSavepoint(0);  // 1 ends with it, 0 stays open
  EXPECT_EQ(depth(), 2u);
  EXPECT_EQ(t.RowCount, rows + 1);
  EXPECT_EQ(db.PageChannel().FileSize(), sizeAt0);
  add(103);
  db.ReleaseStatementSavepoint(0);
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(t.RowCount, rows + 2);
  db.StartStatementSavepoint(2);
  add(104);
  db.RollbackToStatementSavepoint(1);  // opened before the mark of 2: the bracket's start
  EXPECT_EQ(t.RowCount, rows);
  EXPECT_EQ(depth(), 1u);
  add(105);
  db.RollbackToStatementSavepoint(-1);
  EXPECT_EQ(t.RowCount, rows);
  add(106);
  EXPECT_EQ(ReadAll(path), bytes);
  db.CommitStatement();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(t.RowCount, rows + 1);
  EXPECT_NE(ReadAll(path), bytes);

  // Inside a transaction the bracket's start is where the statement began.
  db.StartTransaction(1);
  add(200);
  db.StartStatement();
  db.StartStatementSavepoint(0);
  add(201);
  db.RollbackToStatementSavepoint(-1);
  add(202);
  db.CommitStatement();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(t.RowCount, rows + 3);
  // A commit with a bracket open commits what the bracket wrote; its
  // savepoints end, and so does the bracket at its end.
  db.StartStatement();
  db.StartStatementSavepoint(0);
  add(203);
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  db.RollbackToStatementSavepoint(0);
  db.CommitStatement();
  EXPECT_EQ(t.RowCount, rows + 4);

  // A savepoint of the channel that the database did not open is found at
  // the next entry.
  db.StartTransaction(1);
  db.PageChannel().StartSavepoint();
  EXPECT_NE(ErrorOf([&] { db.StartStatement(); }).find("Write state"), std::string::npos);
  db.Rollback();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("DateTest");
  EXPECT_EQ(t2.RowCount, rows + 4);
  EXPECT_EQ(Rows(t2).size(), static_cast<size_t>(rows + 4));
  ExpectStructureClean(db);
}

TEST(JetRowWrite, AFailingAutocommitRowLeavesTheFileAsItWas) {
  std::string path = CopyOf("jet4-datetest.mdb");
  auto bytes = ReadAll(path);
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  auto bad = Image(t, {{"LongTextCol", TJetValue::Text(jtMemo, Text(9000))},
                       {"ShortTextCol", TJetValue::Text(jtText, Text(256, 'q'))}});
  EXPECT_EQ(ErrorOf([&] { t.AddRow(bad); }), "Text is wrong length. Max 255, min 0, got 256. (column \"ShortTextCol\")");
  EXPECT_FALSE(db.InTransaction());
  // 255 characters that need two bytes each in any 8-bit code page fit.
  std::string a255;
  for (int i = 0; i < 255; ++i) a255 += "ä";
  auto good = Image(t, {{"ShortTextCol", TJetValue::Text(jtText, a255)}});
  db.Close();
  EXPECT_EQ(ReadAll(path), bytes);
  db.Open(path, false, false);
  TJetTable& t2 = db.GetTable("DateTest");
  auto good2 = Image(t2, {{"ShortTextCol", TJetValue::Text(jtText, a255)}});
  t2.AddRow(good2);
  EXPECT_EQ(Rows(t2).back()[5], a255);
}

TEST(JetRowWrite, AutoNumberFlagsAreTheFormatsOwn) {
  // Jet 3 sets bit 0x40 on ordinary columns; only 0x04 marks an auto
  // number there.
  for (const char* file : {"jet3-northwind.mdb", "jet3-indexcodes.mdb", "jet4-datetest.mdb", "jet4-unicodecomp.mdb",
                           "ace12-complex.accdb", "ace12-sample.accdb", "ace14-calc.accdb", "ace14-table1.accdb",
                           "ace16-bigint.accdb", "ace17-extdate.accdb"}) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable& t = db.GetTable(e->Name);
      for (TJetColumn* c : t.AutoNumberColumns)
        EXPECT_TRUE(c->TypeCode == jtLong || c->TypeCode == jtGuid || c->TypeCode == jtComplex)
            << file << " " << t.Name << "." << c->Name;
    }
  }
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& products = db.GetTable("Products");
  std::vector<std::string> names;
  for (TJetColumn* c : products.AutoNumberColumns) names.push_back(c->Name);
  EXPECT_EQ(names, std::vector<std::string>{"ProductID"});
}

TEST(JetRowWrite, Jet3RowsAreWrittenLikeTheOthers) {
  std::string path = CopyOf("jet3-northwind.mdb");
  TJetRowId longRow;
  std::vector<std::string> expected;
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& shippers = db.GetTable("Shippers");
    int32_t last = shippers.LastAutoNumber;
    auto a = Image(shippers, {{"CompanyName", TJetValue::Text(jtText, "Fähre & Söhne")}});
    shippers.AddRow(a);
    EXPECT_EQ(a.GetAsInteger("ShipperID"), last + 1);
    auto b = Image(shippers, {{"ShipperID", TJetValue::Integer(jtLong, 100)}, {"CompanyName", TJetValue::Text(jtText, "B")}});
    shippers.AddRow(b);
    auto c = Image(shippers, {{"CompanyName", TJetValue::Text(jtText, "C")}});
    shippers.AddRow(c);
    EXPECT_EQ(c.GetAsInteger("ShipperID"), 101);
    auto zero = Image(shippers, {{"ShipperID", TJetValue::Integer(jtLong, 0)}, {"CompanyName", TJetValue::Text(jtText, "Z")}});
    EXPECT_EQ(ErrorOf([&] { shippers.AddRow(zero); }), "Invalid auto number value 0");
    // Text the file's code page cannot hold is refused, naming the column.
    auto han = Image(shippers, {{"CompanyName", TJetValue::Text(jtText, "日本")}});
    EXPECT_EQ(ErrorOf([&] { shippers.AddRow(han); }),
              "Text for column \"CompanyName\" holds characters that code page 1252 cannot store");
    EXPECT_EQ(shippers.LastAutoNumber, 101);
    // A row longer than 256 bytes needs the trailer's jump table.
    TJetTable& suppliers = db.GetTable("Suppliers");
    std::vector<std::pair<std::string, TJetValue>> values;
    for (const char* name : {"CompanyName", "ContactName", "ContactTitle", "Address", "City", "Region",
                             "PostalCode", "Country", "Phone", "Fax"}) {
      const TJetColumn& col = suppliers.GetColumn(name);
      std::string s = (std::string(name) + ":" + Text(static_cast<size_t>(col.Length), 'y')).substr(0, static_cast<size_t>(col.Length));
      values.push_back({name, TJetValue::Text(jtText, s)});
    }
    values.push_back({"HomePage", TJetValue::Text(jtMemo, Text(3000, 'h'))});
    auto big = Image(suppliers, values);
    longRow = suppliers.AddRow(big);
    for (TJetColumn* col : suppliers.Columns) {
      TJetValue v = big.GetValue(col->ColumnIndex);
      expected.push_back(v.IsNull() ? "<null>" : v.GetAsString());
    }
    ExpectStructureClean(db);
  }
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& suppliers = db.GetTable("Suppliers");
  auto state = suppliers.CreateRowState();
  auto row = suppliers.GetRow(*state, longRow);
  for (TJetColumn* col : suppliers.Columns) {
    const TJetValue* v = row->FindValue(col->Name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->IsNull() ? "<null>" : v->GetAsString(), expected[static_cast<size_t>(col->ColumnIndex)]) << col->Name;
  }
  ExpectStructureClean(db);
  std::string exported = RunMdbExport(path, "Suppliers");
  EXPECT_NE(exported.find("Fax:yy"), std::string::npos);
  EXPECT_NE(RunMdbExport(path, "Shippers").find("101,\"C\""), std::string::npos) << RunMdbExport(path, "Shippers");
}

TEST(JetRowWrite, CalculatedColumnsStoreTheBytesAccessStores) {
  std::string path = CopyOf("ace14-calc.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  TJetRowId first = cursor.CurrentRowId();
  auto stored = t.GetRow(*t.CreateRowState(), first);
  std::vector<std::pair<std::string, TJetValue>> inputs;
  for (TJetColumn* c : t.Columns)
    if (!c->IsCalculated && !c->IsAutoNumber) inputs.push_back({c->Name, *stored->FindValue(c->Name)});
  auto image = Image(t, inputs);
  // A calculated column takes no value, Null included: its entry keeps the
  // marker that leaves it to its expression.
  const std::string refused = "Column \"LastFirst\" is calculated and cannot be given a value";
  EXPECT_EQ(ErrorOf([&] { t.AddRow(image); }), refused);
  auto given = Image(t, {{"LastFirst", TJetValue::Text(jtText, "hack")}});
  for (TJetColumn* c : t.Columns)
    if (c->Name != "LastFirst") given.SetValue(c->ColumnIndex, TJetValue::Keep());
  EXPECT_EQ(ErrorOf([&] { t.UpdateRow(first, given); }), refused);
  for (TJetColumn* c : t.CalculatedColumns) image.SetValue(c->ColumnIndex, TJetValue::Keep());
  TJetRowId added = t.AddRow(image);
  auto a = t.CreateRowState();
  auto b = t.CreateRowState();
  t.PositionAtRowData(*a, first);
  t.PositionAtRowData(*b, added);
  for (TJetColumn* c : t.Columns) {
    if (!c->IsCalculated) continue;
    if (c->TypeCode == jtMemo) {
      EXPECT_EQ(t.ReadColumnValue(*a, *c).GetAsString(), t.ReadColumnValue(*b, *c).GetAsString()) << c->Name;
      continue;
    }
    EXPECT_EQ(t.ReadColumnBytes(*a, *c), t.ReadColumnBytes(*b, *c)) << c->Name;
  }
}

// Rows of a statement leave their index pages unwritten: the pages reach
// the journal once, when a savepoint begins or the transaction commits,
// and what the rows changed is all there.
TEST(JetRowWrite, AStatementWritesItsIndexPagesOnceAtItsEnd) {
  std::string path = CopyOf("ace14-bigindex.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  const int32_t rows = t.RowCount;
  ASSERT_EQ(t.IndexDatas.size(), 1u);
  const int32_t root = t.IndexDatas[0]->RootPage;
  TJetPageChannel& channel = db.PageChannel();
  db.StartTransaction(1);
  db.StartStatement();
  const uint64_t stamp = channel.PageStamp(root);
  for (int i = 0; i < 60; ++i) {
    auto image = Image(t, {{"col1", TJetValue::Text(jtText, ::Format("key %05d", (i * 37) % 60))},
                           {"col2", TJetValue::Text(jtText, "value")}});
    t.AddRow(image);
    EXPECT_EQ(channel.PageStamp(root), stamp) << "row " << i;
  }
  db.CommitStatement();
  // A savepoint finds the pages written: rolling back to it keeps them.
  db.StartStatement();
  db.StartStatementSavepoint(0);
  EXPECT_NE(channel.PageStamp(root), stamp);
  auto image = Image(t, {{"col1", TJetValue::Text(jtText, "key 99999")}, {"col2", TJetValue::Text(jtText, "gone")}});
  t.AddRow(image);
  db.RollbackToStatementSavepoint(0);
  db.CommitStatement();
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  EXPECT_EQ(db.GetTable("Table1").RowCount, rows + 60);
  ExpectStructureClean(db);
}

// A row that fails after changing an index (here an update whose memo
// cannot get its pages) takes back its own change in the unwritten index
// pages; the rows before it in the statement keep theirs.
TEST(JetRowWrite, AFailedRowTakesBackOnlyItsOwnUnwrittenIndexChanges) {
  std::string path = CopyOf("ace14-names.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("keyed");
  const int32_t rows = t.RowCount;
  TJetPageChannel& channel = db.PageChannel();
  db.StartTransaction(1);
  db.StartStatement();
  std::vector<TJetRowId> ids;
  for (int i = 0; i < 5; ++i) {
    auto image = Image(t, {{"id", TJetValue::Integer(jtLong, 1000 + i)},
                           {"code", TJetValue::Text(jtText, ::Format("code %d", 1000 + i))}});
    ids.push_back(t.AddRow(image));
  }
  // Every page the file appends from here on fails.
  auto allocated = channel.OnPageAllocated;
  channel.OnPageAllocated = [](int32_t) { throw EJetError("no more pages"); };
  auto change = Image(t, {{"id", TJetValue::Integer(jtLong, 2000)},
                          {"code", TJetValue::Text(jtText, "code 2000")},
                          {"memo", TJetValue::Text(jtMemo, Text(400000))}});
  EXPECT_EQ(ErrorOf([&] { t.UpdateRow(ids[0], change); }), "no more pages");
  channel.OnPageAllocated = allocated;
  auto last = Image(t, {{"id", TJetValue::Integer(jtLong, 1005)}, {"code", TJetValue::Text(jtText, "code 1005")}});
  t.AddRow(last);
  db.CommitStatement();
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("keyed");
  EXPECT_EQ(t2.RowCount, rows + 6);
  std::set<std::string> codes;
  for (const auto& row : Rows(t2))
    for (size_t c = 0; c < t2.Columns.size(); ++c)
      if (t2.Columns[c]->Name == "code") codes.insert(row[c]);
  EXPECT_EQ(codes.count("code 1000"), 1u);
  EXPECT_EQ(codes.count("code 2000"), 0u);
  ExpectStructureClean(db);
}

// A row whose index change splits a page writes the unwritten pages of the
// rows before it beneath its savepoint first: when the split then fails
// (no page can be had), the row is undone and the earlier rows keep their
// index changes.
TEST(JetRowWrite, ARowWhoseIndexSplitFailsLeavesTheEarlierRowsWhole) {
  std::string path = CopyOf("ace14-bigindex.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  const int32_t rows = t.RowCount;
  TJetPageChannel& channel = db.PageChannel();
  db.StartTransaction(1);
  db.StartStatement();
  // Short keys from "a" to "z" (no common prefix): one leaf with room.
  std::vector<TJetRowId> ids;
  for (int i = 0; i < 100; ++i) {
    auto image = Image(t, {{"col1", TJetValue::Text(jtText, std::string(1, static_cast<char>('a' + i % 26)))},
                           {"col2", TJetValue::Text(jtText, Text(80, 'v'))}});
    ids.push_back(t.AddRow(image));
  }
  ASSERT_TRUE(t.IndexDatas[0]->PageCache().GetRootPage().IsLeaf);
  // Longer keys in rows that do not grow: the rows stay where they are,
  // the leaf grows until it splits, which needs a new page.
  auto allocated = channel.OnPageAllocated;
  channel.OnPageAllocated = [](int32_t) { throw EJetError("no more pages"); };
  int updated = 0;
  std::string error;
  bool unwritten = false;  // the earlier rows' index pages, before the failing row
  for (; updated < 100; ++updated) {
    unwritten = t.IndexDatas[0]->PageCache().HasModifiedPages();
    const std::string key(1, static_cast<char>('a' + updated % 26));
    auto image = Image(t, {{"col1", TJetValue::Text(jtText, key + Text(70, 'w'))}, {"col2", TJetValue::Text(jtText, "v")}});
    error = ErrorOf([&] { t.UpdateRow(ids[static_cast<size_t>(updated)], image); });
    if (error != "(no error)") break;
  }
  channel.OnPageAllocated = allocated;
  EXPECT_EQ(error, "no more pages");
  EXPECT_GT(updated, 10);
  EXPECT_TRUE(unwritten);
  db.CommitStatement();
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("Table1");
  EXPECT_EQ(t2.RowCount, rows + 100);
  int longer = 0;
  for (const auto& row : Rows(t2))
    for (const std::string& v : row)
      if (v.size() == 71 && v.back() == 'w') ++longer;
  EXPECT_EQ(longer, updated);
  ExpectStructureClean(db);
}

TEST(JetRowWrite, AnInsertFailingOnItsSecondIndexLeavesTheFirstUnchanged) {
  std::string path = CopyOf("jet4-indexprops.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("TableUnique1_temp");
  auto rows = Rows(t);
  ASSERT_FALSE(rows.empty());
  std::string takenData = rows[0][1];
  db.StartTransaction(1);
  auto ok = Image(t, {{"row", TJetValue::Text(jtText, "new1")}, {"data", TJetValue::Text(jtText, "fresh")}});
  t.AddRow(ok);
  auto journal = db.PageChannel().Journal().Images();
  auto dup = Image(t, {{"row", TJetValue::Text(jtText, "new2")}, {"data", TJetValue::Text(jtText, takenData)}});
  EXPECT_EQ(ErrorOf([&] { t.AddRow(dup); }), "New row violates uniqueness constraint for index");
  EXPECT_EQ(db.PageChannel().Journal().Images(), journal);
  db.Commit();
  ExpectStructureClean(db);
  EXPECT_EQ(Rows(t).size(), rows.size() + 1);
}

TEST(JetRowWrite, DefaultsAutoNumbersAndExactNumbers) {
  std::string path = CopyOf("jet3-northwind.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  // Umsätze has no relationships; Freight defaults to 0.
  TJetTable& t = db.GetTable("Umsätze");
  int32_t last = t.LastAutoNumber;
  // A column the image leaves out, or gives the keep marker, takes its
  // default; a Null given stays Null.
  TJetColumnSet omitted;
  omitted.Add("CustomerID", TJetValue::Text(jtText, "ALFKI"));
  TJetRowId id = t.AddRow(omitted);
  auto state = t.CreateRowState();
  EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("OrderID")).GetAsInteger(), last + 1);
  EXPECT_FALSE(t.GetRowValue(*state, id, t.GetColumn("Freight")).IsNull());
  EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("Freight")).GetAsCurrency(), 0);
  auto kept = Image(t, {{"CustomerID", TJetValue::Text(jtText, "ALFKI")}, {"Freight", TJetValue::Keep()}});
  TJetRowId keptId = t.AddRow(kept);
  EXPECT_FALSE(t.GetRowValue(*state, keptId, t.GetColumn("Freight")).IsNull());
  auto null = Image(t, {{"CustomerID", TJetValue::Text(jtText, "ALFKI")}, {"Freight", TJetValue::Null()}});
  TJetRowId nullId = t.AddRow(null);
  EXPECT_TRUE(t.GetRowValue(*state, nullId, t.GetColumn("Freight")).IsNull());
  EXPECT_EQ(t.GetRowValue(*state, nullId, t.GetColumn("OrderID")).GetAsInteger(), last + 3);
  // A decimal reaches a Currency column exactly, text too.
  TJetDecimal d;
  d.Magnitude = static_cast<unsigned __int128>(1234567890123456789ULL);
  d.Scale = 4;
  auto exact = Image(t, {{"Freight", TJetValue::Decimal(d)}});
  TJetRowId id2 = t.AddRow(exact);
  EXPECT_EQ(t.GetRowValue(*state, id2, t.GetColumn("Freight")).GetAsCurrency(), 1234567890123456789LL);
  auto text = Image(t, {{"Freight", TJetValue::Text(jtText, "-922337203685477.5807")}});
  TJetRowId id3 = t.AddRow(text);
  EXPECT_EQ(t.GetRowValue(*state, id3, t.GetColumn("Freight")).GetAsCurrency(), -9223372036854775807LL);
  // Jet 3 text counts the bytes of its code page: 255 "ä" fit Text(255)
  // of 1 byte each, 256 do not.
  TJetTable& s = db.GetTable("Shippers");
  std::string a255, a256;
  for (int i = 0; i < 255; ++i) a255 += "ä";
  a256 = a255 + "ä";
  const TJetColumn& phone = s.GetColumn("Phone");
  EXPECT_EQ(ErrorOf([&] { phone.EncodeText(TJetValue::Text(jtText, a256), 0, 255); }),
            "Text is wrong length. Max 255, min 0, got 256. (column \"Phone\")");
  EXPECT_EQ(phone.EncodeText(TJetValue::Text(jtText, a255), 0, 255).size(), 255u);
  ExpectStructureClean(db);
}

TEST(JetRowWrite, JetCheckFindsWhatBrokenWritesLeave) {
  std::string path = CopyOf("jet4-datetest.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("DateTest");
  auto image = Image(t, {{"LongTextCol", TJetValue::Text(jtMemo, Text(6000, 'c'))}});
  TJetRowId id = t.AddRow(image);
  auto state = t.CreateRowState();
  t.PositionAtRowData(*state, id);
  TBytes ref = t.ReadColumnBytes(*state, t.GetColumn("LongTextCol"));
  ASSERT_EQ(ref.size(), 12u);
  int32_t lvRow = ref[4];
  int32_t lvPage = ref[5] | (ref[6] << 8) | (ref[7] << 16);
  auto errorsOf = [&]() {
    std::vector<int32_t> free;
    for (int32_t p = db.GlobalUsageMap().GetNextPage(-1); p >= 0; p = db.GlobalUsageMap().GetNextPage(p)) free.push_back(p);
    return CheckTableStorage(t, free);
  };
  EXPECT_TRUE(errorsOf().Ok()) << errorsOf().ToJson();

  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string expected;
  } cases[] = {
      {"chain pointing at itself",
       [&] {
         auto page = db.PageChannel().NewPageBuffer();
         db.PageChannel().ReadPage(*page, lvPage);
         int32_t start = t.GetRowStart(*page, lvRow);
         page->PutByteAt(start, static_cast<uint8_t>(lvRow));
         page->PutByteAt(start + 1, static_cast<uint8_t>(lvPage));
         page->PutByteAt(start + 2, static_cast<uint8_t>(lvPage >> 8));
         page->PutByteAt(start + 3, static_cast<uint8_t>(lvPage >> 16));
         db.PageChannel().WritePage(*page, lvPage, 0);
       },
       ::Format("is read twice")},
      {"long-value page in the owned map", [&] { t.OwnedPages->AddPage(lvPage); },
       ::Format("table owned-pages map lists page %d", lvPage)},
      {"data page in the free-page map", [&] { db.GlobalUsageMap().AddPage(id.Page); },
       ::Format("owned page %d is in the free-page map", id.Page)},
  };
  for (const auto& c : cases) {
    db.StartTransaction(1);
    c.damage();
    TJetTableCheck r = errorsOf();
    std::string json = r.ToJson();
    EXPECT_NE(json.find(c.expected), std::string::npos) << c.what << ": " << json;
    db.Rollback();
    EXPECT_TRUE(errorsOf().Ok()) << c.what << ": " << errorsOf().ToJson();
  }
  // A row count that differs from the live rows is a note: Access leaves
  // such counts, and no reader depends on them.
  db.StartTransaction(1);
  ++t.RowCount;
  t.UpdateTableDefinition(0);
  EXPECT_TRUE(errorsOf().Ok()) << errorsOf().ToJson();
  EXPECT_FALSE(errorsOf().CountAgrees());
  EXPECT_EQ(errorsOf().Notes.size(), 1u) << errorsOf().ToJson();
  db.Rollback();
  EXPECT_TRUE(errorsOf().CountAgrees());

  // A long value that no row references.
  db.StartTransaction(1);
  TBytes orphan = t.GetColumn("LongTextCol").WriteLongValue(TBytes(3000, 'o'), 0);
  ASSERT_EQ(orphan.size(), 12u);
  const int32_t orphanPage = orphan[5] | (orphan[6] << 8) | (orphan[7] << 16);
  std::string found;
  for (const TJetTableCheck& r : CheckDatabaseTables(db))
    if (!r.Ok()) found += r.ToJson();
  EXPECT_TRUE(found.find(::Format("page %d is referenced by no row", orphanPage)) != std::string::npos ||
              found.find(::Format("row {%d:%d} is referenced by no row", orphanPage, orphan[4])) != std::string::npos)
      << found;
  // The same page in no column's map (as Access leaves the values of a
  // table it dropped): the file's pages are searched, and the page is
  // named in a note.
  t.GetColumn("LongTextCol").OwnedPages->RemovePage(orphanPage, true);
  found.clear();
  for (const TJetTableCheck& r : CheckDatabaseTables(db)) {
    EXPECT_TRUE(r.Ok()) << r.ToJson();
    if (r.Table == "(long-value pages)") found += r.ToJson();
  }
  EXPECT_NE(found.find("1 long-value pages in no column's map hold rows that no row references"), std::string::npos)
      << found;
  EXPECT_TRUE(found.find(::Format("page %d is referenced by no row", orphanPage)) != std::string::npos ||
              found.find(::Format("row {%d:%d} is referenced by no row", orphanPage, orphan[4])) != std::string::npos)
      << found;
  db.Rollback();
  for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok()) << r.ToJson();
}

TEST(JetRowWrite, AnUpdateKeepsTheBytesOfColumnsItCannotRead) {
  std::string path = CopyOf("ace12-unsupported.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Test");
  TJetCursor cursor(t);
  ASSERT_TRUE(cursor.MoveToNextRow());
  TJetRowId id = cursor.CurrentRowId();
  auto before = t.CreateRowState();
  t.PositionAtRowData(*before, id);
  std::vector<TBytes> stored;
  for (TJetColumn* c : t.Columns) stored.push_back(t.ReadColumnBytes(*before, *c));
  // Only the auto number changes; a column the image leaves out keeps its
  // value.
  TJetColumnSet image;
  image.Add("ID", TJetValue::Integer(jtLong, 5000));
  t.UpdateRow(id, image);
  auto after = t.CreateRowState();
  t.PositionAtRowData(*after, id);
  for (TJetColumn* c : t.Columns) {
    if (c->Name == "ID") continue;
    EXPECT_EQ(t.ReadColumnBytes(*after, *c), stored[static_cast<size_t>(c->ColumnIndex)]) << c->Name;
  }
  EXPECT_EQ(t.ReadColumnValue(*after, t.GetColumn("ID")).GetAsInteger(), 5000);
  EXPECT_EQ(t.LastAutoNumber, 5000);
  ExpectStructureClean(db);
}

TEST(JetRowWrite, Jet3RowsWithBytesTheCodePageLeavesUndefinedAreUpdatedAndDeleted) {
  // Rows Access wrote whose text holds a byte code page 1252 leaves
  // undefined (read as a stand-in character): an update of another column
  // keeps those bytes, and a delete finds their index entries.
  std::string path = CopyOf("jet3-indexcodes.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  auto undefinedByte = [](const TBytes& b) {
    return std::any_of(b.begin(), b.end(), [](uint8_t x) {
      return x == 0x81 || x == 0x8D || x == 0x8F || x == 0x90 || x == 0x9D;
    });
  };
  std::map<std::string, int> found;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    TJetTable& t = db.GetTable(e->Name);
    std::vector<TJetRowId> ids;
    TJetColumn* other = nullptr;
    {
      TJetCursor cursor(t);
      auto state = t.CreateRowState();
      while (cursor.MoveToNextRow()) {
        t.PositionAtRowData(*state, cursor.CurrentRowId());
        for (TJetColumn* c : t.Columns)
          if (c->TypeCode == jtText && undefinedByte(t.ReadColumnBytes(*state, *c))) {
            ids.push_back(cursor.CurrentRowId());
            break;
          }
      }
    }
    if (ids.empty()) continue;
    found[t.Name] = static_cast<int>(ids.size());
    // The first such row: another column outside the undefined bytes
    // changes, every other column keeps its stored bytes.
    const TJetRowId id = ids.front();
    auto before = t.CreateRowState();
    t.PositionAtRowData(*before, id);
    std::vector<TBytes> stored;
    for (TJetColumn* c : t.Columns) {
      stored.push_back(t.ReadColumnBytes(*before, *c));
      if (!other && !undefinedByte(stored.back()) && (c->TypeCode == jtText || c->TypeCode == jtLong)) other = c;
    }
    ASSERT_NE(other, nullptr) << t.Name;
    TJetColumnSet image;
    image.Add(other->Name, other->TypeCode == jtText ? TJetValue::Text(jtText, "changed")
                                                     : TJetValue::Integer(jtLong, 987654));
    EXPECT_EQ(ErrorOf([&] { t.UpdateRow(id, image); }), "(no error)") << t.Name;
    auto after = t.CreateRowState();
    t.PositionAtRowData(*after, id);
    for (TJetColumn* c : t.Columns) {
      if (c == other) continue;
      EXPECT_EQ(t.ReadColumnBytes(*after, *c), stored[static_cast<size_t>(c->ColumnIndex)]) << t.Name;
    }
    for (const TJetRowId& row : ids) EXPECT_EQ(ErrorOf([&] { t.DeleteRow(row); }), "(no error)") << t.Name;
  }
  EXPECT_EQ(found, (std::map<std::string, int>{{"Table1", 5}, {"Table1_desc", 5}, {"Table14", 5}, {"Table14_desc", 5}}));
  ExpectStructureClean(db);
  db.Close();
  // mdb-export reads every table, less the deleted rows.
  for (const auto& [table, count] : found) {
    std::string shipped = RunMdbExport(DataFile("jet3-indexcodes.mdb"), table);
    std::string out = RunMdbExport(path, table);
    if (shipped.empty()) continue;  // no mdbtools
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(shipped.begin(), shipped.end(), '\n') - count)
        << table;
  }
}

TEST(JetRowWrite, AFailedCommitRefusesLaterWrites) {
  // A child process whose files may not grow: the commit of a row that
  // needs new pages fails, and the database then refuses every write.
  std::string path = CopyOf("jet4-datetest.mdb");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(ReadAll(path).size());
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 0;
    try {
      TJetDatabase db;
      db.Open(path, false, false);
      TJetTable& t = db.GetTable("DateTest");
      auto big = Image(t, {{"LongTextCol", TJetValue::Text(jtMemo, Text(30000))}});
      std::string first = ErrorOf([&] { t.AddRow(big); });
      if (first != "Stream write error: File too large; the transaction is lost and the connection accepts no "
                   "further writes" ||
          db.FailedCommit() != first) {
        std::fprintf(stderr, "first: %s\n", first.c_str());
        status |= 1;
      }
      auto small = Image(t, {{"ShortTextCol", TJetValue::Text(jtText, "s")}});
      if (ErrorOf([&] { t.AddRow(small); }) != "A commit failed to write the database file; it accepts no further writes")
        status |= 2;
      if (db.InTransaction()) status |= 4;
      // The pages the file had were not touched: it reads as before.
      if (Rows(t).size() != static_cast<size_t>(t.RowCount)) status |= 8;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status |= 16;
    } catch (...) {
      status |= 32;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The failed commit left the file as it was, and no rollback file.
  EXPECT_EQ(ReadAll(path), ReadAll(DataFile("jet4-datetest.mdb")));
  EXPECT_FALSE(FileExists(TJetPageChannel::RollbackFileName(path)));
  TJetDatabase db;
  db.Open(path, true, false);
  EXPECT_EQ(Rows(db.GetTable("DateTest")).size(), 6u);
}

TEST(JetRowWrite, TheTableCursorUpdatesTheRowItStandsOn) {
  std::string path = CopyOf("jet4-overflow.mdb");
  const char* names[] = {"data3", "data4", "data5", "data6", "data7", "data8", "data9", "data10"};
  // "€" keeps the text uncompressed: eight such values outgrow the page.
  auto value = [](size_t i) { return Text(49, static_cast<char>('a' + i)) + "€"; };
  size_t before = 0;
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable("Table1");
    before = Rows(t).size();
    TJetCursor cursor(t);
    EXPECT_EQ(ErrorOf([&] { cursor.UpdateCurrentRow(Image(t, {})); }), "No current row");
    // Every row grows past its page's room while the walk goes on: the
    // rows that move are neither lost nor met twice.
    int n = 0;
    while (cursor.MoveToNextRow()) {
      std::vector<std::pair<std::string, TJetValue>> values{{"data1", TJetValue::Keep()}};
      for (const char* name : names) values.push_back({name, TJetValue::Text(jtText, value(static_cast<size_t>(n)))});
      cursor.UpdateCurrentRow(Image(t, values));
      EXPECT_EQ(cursor.GetCurrentValue(t.GetColumn("data10")).GetAsString(), value(static_cast<size_t>(n)));
      ++n;
    }
    EXPECT_EQ(static_cast<size_t>(n), before);
    EXPECT_EQ(ErrorOf([&] { cursor.UpdateCurrentRow(Image(t, {})); }), "No current row");
    ExpectStructureClean(db);
  }
  TJetDatabase db;
  db.Open(path, true, false);
  auto rows = Rows(db.GetTable("Table1"));
  ASSERT_EQ(rows.size(), before);
  EXPECT_EQ(rows[0][0], "row1col1");  // the kept column
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), value(i));
  db.Close();
  EXPECT_NE(RunMdbExport(path, "Table1").find(value(0)), std::string::npos);
}

// Long values belong to their row: an update keeps the pages of the ones
// it leaves alone, a replaced or deleted one gives its pages back, and
// later writes take them again, so the file stays within a page or two of
// its size however often a row with large long values is written.
TEST(JetRowWrite, LongValuesGiveTheirPagesBack) {
  // An update's image names only the columns it sets.
  auto Changes = [](const std::vector<std::pair<std::string, TJetValue>>& values) {
    TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      image.SetName(static_cast<int>(i), values[i].first);
      image.SetValue(static_cast<int>(i), values[i].second);
    }
    return image;
  };
  struct Case {
    const char* file;
    const char* table;
    const char* shortColumn;
    const char* memo;
    const char* ole;  // nullptr: the table has none
  } cases[] = {
      // The first employee's photo (21 KB) and notes as Access wrote them.
      {"jet3-northwind.mdb", "Employees", "Title", "Notes", "Photo"},
      {"jet4-datetest.mdb", "DateTest", "ShortTextCol", "LongTextCol", nullptr},
      {"ace14-names.accdb", "keyed", "code", "memo", "blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = CopyOf(c.file);
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable(c.table);
    const int64_t page = db.Format().PageSize;
    auto check = [&](const std::string& when) {
      for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok()) << when << " " << r.ToJson();
      TJetTableCheck own = CheckTableStorage(t, {});
      EXPECT_TRUE(own.CountAgrees()) << when << " " << own.ToJson();
      for (const TJetIndexCheck& r : CheckTableIndexes(t)) EXPECT_TRUE(r.Ok()) << when << " " << r.ToJson();
    };
    auto read = [&](const TJetRowId& id, const char* column) {
      auto state = t.CreateRowState();
      return t.GetRowValue(*state, id, t.GetColumn(column));
    };
    TJetRowId id;
    {
      TJetCursor cursor(t);
      ASSERT_TRUE(cursor.MoveToNextRow());
      id = cursor.CurrentRowId();
    }
    TBytes photo(21000);
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (std::string(c.file) != "jet3-northwind.mdb") {
      std::vector<std::pair<std::string, TJetValue>> large{{c.memo, TJetValue::Text(jtMemo, Text(9000, 'n'))}};
      if (c.ole) large.emplace_back(c.ole, TJetValue::Bytes(jtOle, photo));
      auto image = Changes(large);
      t.UpdateRow(id, image);
    }
    const TJetValue memo = read(id, c.memo);
    const TJetValue ole = c.ole ? read(id, c.ole) : TJetValue::Null();
    if (c.ole) {
      EXPECT_GE(ole.Data.size(), 20000u);
    }
    const int64_t size = db.PageChannel().FileSize();

    for (int i = 0; i < 40; ++i) {
      auto image = Changes({{c.shortColumn, TJetValue::Text(jtText, ::Format("title %d", i))}});
      t.UpdateRow(id, image);
      check(::Format("short update %d", i));
    }
    EXPECT_LE(db.PageChannel().FileSize(), size + 2 * page) << "after 40 updates of a short column";
    EXPECT_EQ(read(id, c.memo).GetAsString(), memo.GetAsString());
    if (c.ole) {
      EXPECT_EQ(read(id, c.ole).Data, ole.Data);
    }

    // Replaced values: each one's pages serve the next.
    std::string text;
    for (int i = 0; i < 10; ++i) {
      text = Text(8000 + static_cast<size_t>(i) * 300, static_cast<char>('a' + i));
      std::vector<std::pair<std::string, TJetValue>> values{{c.memo, TJetValue::Text(jtMemo, text)}};
      if (c.ole) {
        photo[static_cast<size_t>(i)] ^= 0xFF;
        values.emplace_back(c.ole, TJetValue::Bytes(jtOle, photo));
      }
      auto image = Changes(values);
      t.UpdateRow(id, image);
      check(::Format("long update %d", i));

    }
    EXPECT_LE(db.PageChannel().FileSize(), size + 4 * page) << "after 10 updates of the long values";
    EXPECT_EQ(read(id, c.memo).GetAsString(), text);
    if (c.ole) {
      EXPECT_EQ(read(id, c.ole).Data, photo);
    }

    // Rows inserted and deleted with their long values: after the first,
    // each takes the pages the one before gave back.
    int64_t before = 0;
    for (int i = 0; i < 10; ++i) {
      if (i == 1) before = db.PageChannel().FileSize();
      std::vector<std::pair<std::string, TJetValue>> values{{c.memo, TJetValue::Text(jtMemo, Text(6000, 'd'))}};
      if (c.ole) values.emplace_back(c.ole, TJetValue::Bytes(jtOle, photo));
      // The columns the table requires.
      if (std::string(c.file) == "jet3-northwind.mdb") {
        values.emplace_back("LastName", TJetValue::Text(jtText, "L"));
        values.emplace_back("FirstName", TJetValue::Text(jtText, "F"));
      }
      if (std::string(c.file) == "ace14-names.accdb") values.emplace_back("id", TJetValue::Integer(jtLong, 1000 + i));
      auto image = Image(t, values);
      TJetRowId added = t.AddRow(image);
      t.DeleteRow(added);
      check(::Format("insert and delete %d", i));
    }
    EXPECT_LE(db.PageChannel().FileSize(), before + 2 * page) << "after 9 more rows inserted and deleted";

    // Such writes rolled back leave the file as it was.
    db.Close();
    auto bytes = ReadAll(path);
    db.Open(path, false, false);
    TJetTable& again = db.GetTable(c.table);
    db.StartTransaction(1);
    auto image = Changes({{c.shortColumn, TJetValue::Text(jtText, "rollback")},
                               {c.memo, TJetValue::Text(jtMemo, Text(7000, 'r'))}});
    again.UpdateRow(id, image);
    auto cleared = Changes({{c.memo, TJetValue::Null()}});
    again.UpdateRow(id, cleared);
    db.Rollback();
    db.Close();
    EXPECT_TRUE(ReadAll(path) == bytes) << "after the rollback";

    // mdb-export reads the written row.
    std::string exported = RunMdbExport(path, c.table);
    if (!exported.empty()) {
      EXPECT_NE(exported.find("title 39"), std::string::npos);
      EXPECT_NE(exported.find(text), std::string::npos);
    }
  }
}

// A decimal with more than four places reaches a Currency column rounded
// at the fifth place, half away from zero, whatever digits follow.
TEST(JetRowWrite, DecimalsRoundIntoCurrencyAtTheFifthPlace) {
  std::string path = CopyOf("jet3-northwind.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Umsätze");
  auto decimal = [](bool negative, uint64_t magnitude, int32_t scale) {
    TJetDecimal d;
    d.Negative = negative;
    d.Magnitude = magnitude;
    d.Scale = scale;
    return TJetValue::Decimal(d);
  };
  struct Case {
    TJetValue value;
    int64_t tenThousandths;
  } cases[] = {
      {decimal(false, 123456, 5), 12346},       // 1.23456
      {decimal(false, 123454, 5), 12345},       // 1.23454
      {decimal(true, 123456, 5), -12346},       // -1.23456
      {decimal(true, 123454, 5), -12345},       // -1.23454
      {decimal(false, 123449999, 8), 12345},    // 1.23449999: the fifth place decides
      {decimal(false, 123455001, 8), 12346},    // 1.23455001
      {decimal(true, 9, 5), -1},                // -0.00009
      {decimal(false, 4, 5), 0},                // 0.00004
      {decimal(false, 99999, 5), 10000},        // 0.99999
  };
  auto state = t.CreateRowState();
  for (const Case& c : cases) {
    auto image = Image(t, {{"Freight", c.value}});
    TJetRowId id = t.AddRow(image);
    EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("Freight")).GetAsCurrency(), c.tenThousandths)
        << c.value.Dec.ToString();
  }
}

// Every row is at least 4 bytes long, so that a row that grows can move
// and leave a 4-byte pointer in its place. A table whose only column is a
// Yes/No column would store rows of 3 bytes otherwise: the table (one Text
// column, no index) is read so for the insert, then as the file defines it
// (as after its column was changed), and the update moves the row.
TEST(JetRowWrite, ShortRowsStayMovable) {
  std::string path = CopyOf("jet4-dbapi20.mdb");
  TJetRowId id;
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& t = db.GetTable("dbapi20test_booze");
    ASSERT_TRUE(t.IndexDatas.empty());
    TJetColumn& c = t.GetColumn("name");
    c.TypeCode = jtBoolean;
    c.IsVariableLength = false;
    t.VarColumns.clear();
    t.VarColumnCount = 0;
    auto image = Image(t, {});
    id = t.AddRow(image);
  }
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("dbapi20test_booze");
  auto image = Image(t, {{"name", TJetValue::Text(jtText, "a longer name")}});
  t.UpdateRow(id, image);
  auto state = t.CreateRowState();
  EXPECT_EQ(t.GetRowValue(*state, id, t.GetColumn("name")).GetAsString(), "a longer name");
  ExpectStructureClean(db);
}

// Many deletes as one write: the rows of each data page go at once and the
// index entries of all of them together. A batch that fails leaves every
// row of it: on a row id that names no row (after the rows before it were
// flagged and their long values freed), and on an index entry that is
// missing (after the other index wrote its removals); the row the
// statement added before it keeps the index changes it had not written.
TEST(JetRowWrite, DeleteRowsIsAllOrNothingAndKeepsTheEarlierRowsUnwrittenPages) {
  std::string path = CopyOf("ace14-names.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("keyed");
  ASSERT_EQ(t.IndexDatas.size(), 2u);
  ASSERT_TRUE(t.DeleteStaysInTable());
  const int32_t before = t.RowCount;
  db.StartTransaction(1);
  db.StartStatement();
  std::vector<TJetRowId> ids;
  for (int i = 0; i < 400; ++i) {
    // Every tenth memo long enough for pages of its own.
    auto image = Image(t, {{"id", TJetValue::Integer(jtLong, 5000 + i)},
                           {"code", TJetValue::Text(jtText, std::to_string(1000 + i))},
                           {"flag", TJetValue::Boolean(i % 2 == 0)},
                           {"memo", TJetValue::Text(jtMemo, Text(i % 10 == 0 ? 5000 : 20, 'm'))}});
    ids.push_back(t.AddRow(image));
  }
  // The last index loses the entry of one row of the batch.
  TJetIndexPageCache& cache = t.IndexDatas[1]->PageCache();
  std::optional<TJetEntry> lost;
  for (TJetDataPage* page = &cache.FindLeafPage(AlwaysFirstEntry()); page && !lost; page = cache.GetPage(page->NextPage))
    for (const TJetEntry& e : page->Entries)
      if (SameRowId(e.RowId, ids[300])) lost = e;
  ASSERT_TRUE(lost);
  ASSERT_TRUE(cache.RemoveEntry(*lost));
  t.IndexDatas[1]->WritePages();
  db.CommitStatement();

  db.StartStatement();
  auto added = Image(t, {{"id", TJetValue::Integer(jtLong, 9000)}, {"code", TJetValue::Text(jtText, "late")}});
  t.AddRow(added);
  bool unwritten = true;
  for (auto& d : t.IndexDatas) unwritten = unwritten && d->PageCache().HasModifiedPages();
  EXPECT_TRUE(unwritten);
  std::vector<TJetRowId> batch(ids.begin() + 50, ids.end());
  const auto rowsBefore = Rows(t);
  EXPECT_EQ(ErrorOf([&] { t.DeleteRows(batch); }), "Index entry was not found");
  EXPECT_EQ(Rows(t), rowsBefore);
  batch.erase(batch.begin() + 250);  // ids[300]: it stays
  batch.push_back(TJetRowId{ids.back().Page, 250});  // no such row on that page
  EXPECT_EQ(ErrorOf([&] { t.DeleteRows(batch); }),
            ::Format("Given RowId is invalid: {%d:%d}", ids.back().Page, 250));
  EXPECT_EQ(Rows(t), rowsBefore);
  EXPECT_EQ(t.RowCount, before + 401);
  // Now whole, in an order of its own: rows out of page order, one twice.
  batch.pop_back();
  std::reverse(batch.begin(), batch.end());
  batch.push_back(batch.front());
  t.DeleteRows(batch);
  EXPECT_EQ(t.RowCount, before + 52);
  // The row that lost its entry goes back to the index, for the check.
  cache.AddEntry(*lost);
  t.IndexDatas[1]->WritePages();
  db.CommitStatement();
  db.Commit();
  db.Close();
  db.Open(path, true, false);
  TJetTable& t2 = db.GetTable("keyed");
  EXPECT_EQ(t2.RowCount, before + 52);
  std::set<std::string> codes;
  for (const auto& row : Rows(t2)) codes.insert(row[static_cast<size_t>(t2.GetColumn("code").ColumnIndex)]);
  for (const char* kept : {"late", "1049", "1300"}) EXPECT_TRUE(codes.count(kept)) << kept;
  for (const char* gone : {"1050", "1299", "1399"}) EXPECT_FALSE(codes.count(gone)) << gone;
  ExpectStructureClean(db);
}

TEST(JetRowWrite, EachZeroIsKeyedByItsOwnSign) {
  // -0.0 by the rule of negative numbers (all bits of the value turned
  // round, descending the flag byte only), as Access keys it; +0.0 as ever.
  std::string path = CopyOf("jet3-indexcodes.mdb");
  struct Case {
    const char* table;
    double value;
    const char* key;
  } cases[] = {
      {"Table4", -0.0, "7F7FFFFFFFFFFFFFFF"},    {"Table4", 0.0, "7F8000000000000000"},
      {"Table4_desc", -0.0, "808000000000000000"}, {"Table4_desc", 0.0, "807FFFFFFFFFFFFFFF"},
      {"Table5", -0.0, "7F7FFFFFFF"},            {"Table5", 0.0, "7F80000000"},
  };
  std::vector<TJetRowId> ids;
  {
    TJetDatabase db;
    db.Open(path, false, false);
    for (const Case& c : cases) {
      TJetTable& t = db.GetTable(c.table);
      const uint8_t type = t.GetColumn("data").TypeCode;
      auto image = Image(t, {{"name", TJetValue::Text(jtText, Format("z%d", static_cast<int>(ids.size())))},
                             {"data", TJetValue::Double(type, c.value)}});
      ids.push_back(t.AddRow(image));
    }
  }
  TJetDatabase db;
  db.Open(path, true, false);
  for (size_t k = 0; k < std::size(cases); ++k) {
    TJetTable& t = db.GetTable(cases[k].table);
    TJetIndexData* data = nullptr;
    for (auto& d : t.IndexDatas)
      if (d->Columns.size() == 1 && d->Columns[0].Column->Name == "data") data = d.get();
    ASSERT_TRUE(data) << cases[k].table;
    TJetIndexPageCache& cache = data->PageCache();
    std::optional<std::string> key;
    for (TJetDataPage* page = &cache.FindLeafPage(AlwaysFirstEntry()); page && !key; page = cache.GetPage(page->NextPage))
      for (const TJetEntry& e : page->Entries)
        if (SameRowId(e.RowId, ids[k])) {
          key.emplace();
          for (uint8_t b : e.Key) *key += Format("%.2X", b);
        }
    ASSERT_TRUE(key) << cases[k].table;
    EXPECT_EQ(*key, cases[k].key) << cases[k].table << " " << cases[k].value;
  }
  ExpectStructureClean(db);
}

// Idle means that nothing of a write waits: an index page changed in its
// cache outside any write operation, or changes of a failed row dropped
// while none runs, are found at the next entry as an internal error (the
// same entry raises nothing on a clean state). A failed row's undo raises
// nothing of its own: the entry after it does.
TEST(JetRowWrite, AnUnwrittenIndexPageOutsideAWriteOperationIsAnInternalError) {
  std::string path = CopyOf("ace14-names.accdb");
  TJetDatabase db;
  const auto changePage = [&] {
    TJetTable& t = db.GetTable("keyed");
    TJetIndexData& index = *t.IndexDatas.at(0);
    auto image = Image(t, {{"id", TJetValue::Integer(jtLong, 3000)}, {"code", TJetValue::Text(jtText, "code")}});
    std::vector<TJetEntry> entries;
    index.GatherEntry(image, MakeRowId(4000, 1), entries);
    index.PageCache().AddEntry(entries.at(0));
  };
  struct Case {
    const char* Name;
    std::function<void()> Break;
    std::function<void()> Entry;
  };
  const Case cases[] = {
      {"a changed page, then a row", changePage, [&] { db.StartRowWrite(); }},
      {"a changed page, then a statement", changePage, [&] { db.StartStatement(); }},
      {"a changed page, then a transaction", changePage, [&] { db.StartTransaction(1); }},
      {"pages lost while idle", [&] { db.LoseUnwrittenPages(); }, [&] { db.StartTransaction(1); }},
      {"a changed page, then a row's undo",
       [&] {
         db.StartStatement();
         db.StartRowWrite();
         db.RollbackStatement();
         changePage();
         db.UndoRowWrite();
       },
       [&] { db.StartRowWrite(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    db.Open(path, false, false);
    EXPECT_EQ(ErrorOf(c.Entry), "(no error)");
    db.Close();
    db.Open(path, false, false);
    c.Break();
    EXPECT_NE(ErrorOf(c.Entry).find("Write state: unwritten index pages outside a write operation"),
              std::string::npos);
    db.Close();
  }
}
