/*
 * Checks complex columns, whose values sit in a separate flat table and are tied to their row by
 * an integer key. The first test looks at the kind and role columns found when the table is
 * loaded, then at the key that a row itself yields. The second deletes a row in a copy of the
 * database and compares the owner keys left in the flat tables. The last classifies sets of
 * columns built by hand, with no flat table behind them.
 */
#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"

namespace {

TEST(JetComplex, KindsAndRoleColumnsOfComplexColumns) {
  TJetDatabase db;
  db.Open(DataFile("ace12-complex.accdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  const TJetColumn& history = t.GetColumn("VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880");
  const TJetColumn& multi = t.GetColumn("multi-value-data");
  const TJetColumn& attach = t.GetColumn("attach-data");
  EXPECT_EQ(history.ComplexKind, TJetComplexKind::VersionHistory);
  ASSERT_NE(history.VersionDateColumn, nullptr);
  ASSERT_NE(history.ComplexValueColumn, nullptr);
  EXPECT_EQ(history.ComplexValueColumn->TypeCode, jtMemo);
  EXPECT_EQ(multi.ComplexKind, TJetComplexKind::MultiValue);
  ASSERT_NE(multi.ComplexValueColumn, nullptr);
  EXPECT_EQ(attach.ComplexKind, TJetComplexKind::Attachment);
  ASSERT_NE(attach.AttachmentFileNameColumn, nullptr);
  EXPECT_EQ(attach.AttachmentFileNameColumn->Name, "FileName");
  ASSERT_NE(attach.AttachmentFileTypeColumn, nullptr);
  EXPECT_EQ(attach.AttachmentFileTypeColumn->Name, "FileType");
  EXPECT_NE(attach.AttachmentOleColumn, nullptr);
  // These three are needed whatever the kind, unlike the role columns above, which depend on it.
  for (const TJetColumn* c : {&history, &multi, &attach}) {
    ASSERT_NE(c->FlatTable, nullptr);
    EXPECT_NE(c->ComplexValueIdColumn, nullptr);
    EXPECT_NE(c->ComplexOwnerColumn, nullptr);
  }
  // The rows read, each complex column as its integer key.
  TJetCursor cursor(t);
  int rows = 0;
  while (cursor.MoveToNextRow()) {
    auto row = cursor.GetCurrentRow();
    EXPECT_EQ(row->FindValue("multi-value-data")->Kind, TJetValueKind::Integer);
    ++rows;
  }
  EXPECT_EQ(rows, 4);
}

TEST(JetComplex, ADeletedRowsComplexValuesGoWithIt) {
  // Row "row3" owns, by its key 3, one multi-value list of four entries,
  // three versions of its append-only memo and no attachment.
  std::string path = CopyOf("ace12-complex.accdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& t = db.GetTable("Table1");
  // Lists the owner key of each flat-table row in cursor order, duplicates included: one entry per
  // stored value, not per owner.
  auto owners = [&](const char* column) {
    const TJetColumn& c = t.GetColumn(column);
    std::vector<int64_t> keys;
    TJetCursor cursor(*c.FlatTable);
    while (cursor.MoveToNextRow()) keys.push_back(cursor.GetCurrentValue(*c.ComplexOwnerColumn).Int);
    return keys;
  };
  const char* history = "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880";
  EXPECT_EQ(owners("multi-value-data"), (std::vector<int64_t>{2, 2, 3, 3, 3, 3}));
  // The keys are not sorted: two versions owned by key 3 come after the one owned by 4, so the
  // comparison depends on cursor order.
  EXPECT_EQ(owners(history), (std::vector<int64_t>{2, 3, 4, 3, 3}));
  TJetCursor cursor(t);
  TJetColumnSet row3;
  row3.Add("id", TJetValue::Text(jtText, "row3"));
  ASSERT_TRUE(cursor.FindFirstRow(row3));
  t.DeleteRow(cursor.CurrentRowId());
  EXPECT_EQ(owners("multi-value-data"), (std::vector<int64_t>{2, 2}));
  // Dropping the three 3s from 2, 3, 4, 3, 3 leaves 2, 4 in their old order.
  EXPECT_EQ(owners(history), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(owners("attach-data"), (std::vector<int64_t>{2, 2, 4}));
  ExpectStructureClean(db);
}

TEST(JetComplex, ComplexKindOfTypeTables) {
  TJetDatabase db;
  db.Open(DataFile("ace12-complex.accdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  // The columns differ only in type code, so the kinds expected below rest on the types alone.
  TJetColumn yesNo(t, jtBoolean), text(t, jtText), memo(t, jtMemo), date(t, jtDateTime);
  EXPECT_EQ(TJetColumn::ComplexKindOf({&yesNo}), TJetComplexKind::Other);
  EXPECT_EQ(TJetColumn::ComplexKindOf({&text}), TJetComplexKind::MultiValue);
  EXPECT_EQ(TJetColumn::ComplexKindOf({&memo, &date}), TJetComplexKind::VersionHistory);
}

}  // namespace
