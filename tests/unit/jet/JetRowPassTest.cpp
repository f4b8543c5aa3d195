// A pass over a table's rows that reads one column of each where it stands
// on the page gives what the cursor's row-by-row reading gives, row for
// row, on every shared file (Jet 3 and rows moved by an overflow pointer
// read the common way); and the rows of text keyed by the module's own
// rule are read once for the rows as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndexKey.h"
#include "jet/storage/JetDatabase.h"

namespace {

struct TSeen {
  TJetRowId Row;
  bool Present = false;
  std::vector<uint8_t> Bytes;
  bool operator==(const TSeen& o) const {
    return SameRowId(Row, o.Row) && Present == o.Present && Bytes == o.Bytes;
  }
};

std::vector<TSeen> ByCursor(TJetTable& table, const TJetColumn& column) {
  std::vector<TSeen> seen;
  TJetCursor cursor(table);
  auto state = table.CreateRowState();
  while (cursor.MoveToNextRow()) {
    std::span<const uint8_t> bytes;
    const bool present = table.GetRowBytesView(*state, cursor.CurrentRowId(), column, bytes);
    seen.push_back({cursor.CurrentRowId(), present, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  return seen;
}

std::vector<TSeen> ByPass(TJetTable& table, const TJetColumn& column) {
  std::vector<TSeen> seen;
  auto state = table.CreateRowState();
  table.PassRowBytes(*state, column, [&](const TJetRowId& row, bool present, std::span<const uint8_t> bytes) {
    seen.push_back({row, present, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  });
  return seen;
}

}  // namespace

TEST(JetRowPass, GivesTheCursorsBytesOfEveryColumnOfEveryFile) {
  int rows = 0, present = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    try {
      db.Open(DataFile(file), true, false);
    } catch (const Exception&) {
      continue;  // (files made to be refused)
    }
    for (const TJetCatalogEntry* e : db.UserTables()) {
      TJetTable* table = nullptr;
      try {
        table = &db.GetTable(e->Name);
      } catch (const Exception&) {
        continue;
      }
      for (TJetColumn* column : table->Columns) {
        std::vector<TSeen> cursor;
        try {
          cursor = ByCursor(*table, *column);
        } catch (const Exception&) {
          // A damaged row: the pass raises as well.
          EXPECT_THROW(ByPass(*table, *column), Exception) << file << " " << e->Name << "." << column->Name;
          continue;
        }
        const std::vector<TSeen> pass = ByPass(*table, *column);
        ASSERT_EQ(pass.size(), cursor.size()) << file << " " << e->Name << "." << column->Name;
        for (size_t i = 0; i < pass.size(); ++i)
          ASSERT_TRUE(pass[i] == cursor[i]) << file << " " << e->Name << "." << column->Name << " row " << i;
        rows += static_cast<int>(pass.size());
        for (const TSeen& s : pass) present += s.Present ? 1 : 0;
      }
    }
  }
  EXPECT_GT(rows, 10000);
  EXPECT_GT(present, 5000);
}

TEST(JetRowPass, RowsOfOwnRuleTextAreReadOnceForTheRowsAsTheyStand) {
  TJetDatabase db;
  db.Open(CopyOf("ace14-uniqkeys.accdb"), false, true);
  TJetTable& table = db.GetTable("Codes");
  const std::vector<const TJetColumn*> code = {&table.GetColumn("Code")};
  TJetPageChannel& channel = db.PageChannel();
  const std::vector<TJetRowId> first = RowsWithOwnRuleText(table, code);
  EXPECT_FALSE(first.empty());
  // Asked again (a lookup's question after a write's): nothing read.
  const uint64_t reads = channel.ReadCount();
  EXPECT_EQ(RowsWithOwnRuleText(table, code).size(), first.size());
  EXPECT_EQ(channel.ReadCount(), reads);
  // Fresh: read again, the same rows.
  const std::vector<TJetRowId> fresh = RowsWithOwnRuleText(table, code, true);
  EXPECT_GT(channel.ReadCount(), reads);
  ASSERT_EQ(fresh.size(), first.size());
  // A row added (a ligature no sort table confirms): read again, the row
  // among them; taken back: as before.
  db.StartTransaction(0);
  TJetColumnSet image = RowImage(
      table, {{"Code", TJetValue::Text(jtText, "new \xEF\xAC\x81x")}, {"Note", TJetValue::Text(jtText, "x")}},
      false);
  const TJetRowId added = table.AddRow(image);
  const std::vector<TJetRowId> more = RowsWithOwnRuleText(table, code);

  ASSERT_EQ(more.size(), first.size() + 1);
  EXPECT_TRUE(std::any_of(more.begin(), more.end(), [&](const TJetRowId& r) { return SameRowId(r, added); }));
  db.Rollback();
  EXPECT_EQ(RowsWithOwnRuleText(table, code).size(), first.size());
}

TEST(JetRowPass, ReadsMovedRowsThroughTheirPointers) {
  // Full pages, then rows lengthened: those that no longer fit move, their
  // header rows pointers to them.
  TJetDatabase db;
  db.Open(CopyOf("ace14-uniqkeys.accdb"), false, true);
  TJetTable& table = db.GetTable("Codes");
  db.StartTransaction(0);
  std::vector<TJetRowId> rows;
  for (int i = 0; i < 600; ++i) {
    TJetColumnSet image = RowImage(table, {{"Code", TJetValue::Text(jtText, "code " + std::to_string(i))}}, false);
    rows.push_back(table.AddRow(image));
  }
  for (size_t i = 0; i < rows.size(); i += 2) {
    TJetColumnSet image = RowImage(table, {{"Note", TJetValue::Text(jtText, std::string(40, 'n'))}}, true);
    table.UpdateRow(rows[i], image);
  }
  int moved = 0;
  auto state = table.CreateRowState();
  for (const TJetRowId& row : rows)
    if (table.PositionAtRowHeader(*state, row) && state->RowStatus == jrOVERFLOW) ++moved;
  EXPECT_GT(moved, 10);
  for (const char* name : {"Code", "Note"}) {
    const TJetColumn& column = table.GetColumn(name);
    const std::vector<TSeen> cursor = ByCursor(table, column), pass = ByPass(table, column);
    ASSERT_EQ(pass.size(), cursor.size());
    for (size_t i = 0; i < pass.size(); ++i) ASSERT_TRUE(pass[i] == cursor[i]) << name << " row " << i;
  }
  db.Rollback();
}
