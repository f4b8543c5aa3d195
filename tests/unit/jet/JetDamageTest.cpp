// Damaged files: chains that loop and pages of the wrong kind raise a clear
// EJetError instead of hanging or reading outside the data.
#include <gtest/gtest.h>

#include <algorithm>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"

namespace {

void Patch(std::vector<uint8_t>& file, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) file.at(at++) = b;
}

void PatchInt(std::vector<uint8_t>& file, size_t at, int32_t v) {
  Patch(file, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Reads every row of the table; returns the message of the error raised.
std::string ReadAllRows(const std::string& path, const std::string& table) {
  try {
    TJetDatabase db;
    db.Open(path, true, false);
    TJetCursor cursor(db.GetTable(table));
    while (cursor.MoveToNextRow()) cursor.GetCurrentRow();
  } catch (const EJetError& e) {
    return e.Message();
  }
  return "(read)";
}

TEST(JetDamage, OverflowPointerToItselfIsRefused) {
  auto file = ReadAll(DataFile("jet4-overflow.mdb"));
  int patched = 0;
  {
    TJetDatabase db;
    db.Open(DataFile("jet4-overflow.mdb"), true, false);
    TJetTable& t = db.GetTable("Table1");
    auto page = db.PageChannel().NewPageBuffer();
    for (int32_t p = t.OwnedPages->GetNextPage(-1); p >= 0; p = t.OwnedPages->GetNextPage(p)) {
      db.PageChannel().ReadPage(*page, p);
      for (int32_t r = 0; r < t.GetRowCountOnPage(*page); ++r) {
        uint16_t w = page->GetWordAt(t.RowOffsetPosition(r));
        if ((w & 0xC000) != 0x4000) continue;
        size_t at = static_cast<size_t>(p) * 4096 + (w & 0x1FFF);
        Patch(file, at, {uint8_t(r), uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        ++patched;
      }
    }
  }
  ASSERT_GT(patched, 0);
  EXPECT_EQ(ReadAllRows(WriteTemp("overflow-loop.mdb", file), "Table1"), "Invalid overflow row info");
}

TEST(JetDamage, DefinitionChainThatReturnsIsRefused) {
  auto file = ReadAll(DataFile("jet4-index.mdb"));
  int32_t page;
  {
    TJetDatabase db;
    db.Open(DataFile("jet4-index.mdb"), true, false);
    page = db.GetTable("Table1").DefinitionPage;
  }
  PatchInt(file, static_cast<size_t>(page) * 4096 + 4, page);
  EXPECT_EQ(ReadAllRows(WriteTemp("definition-loop.mdb", file), "Table1"),
            "Damaged definition of table \"Table1\": page chain returns to page " + std::to_string(page));
}

TEST(JetDamage, LongValueChainThatReturnsIsRefused) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    TJetTable& t = db.GetTable("Categories");
    TJetCursor cursor(t);
    ASSERT_TRUE(cursor.MoveToNextRow());
    auto state = t.CreateRowState();
    t.PositionAtRowData(*state, cursor.CurrentRowId());
    TBytes ref = t.ReadColumnBytes(*state, t.GetColumn("Picture"));
    ASSERT_EQ(ref.size(), 12u);
    ASSERT_EQ(ref[3] & 0xC0, 0);  // stored as a chain of rows
    int32_t pointer = ref[4] | (ref[5] << 8) | (ref[6] << 16) | (ref[7] << 24);
    int32_t p = pointer >> 8, r = pointer & 0xFF;
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, p);
    size_t start = page->GetWordAt(db.Format().RowStartOffset + 2 * r) & 0x1FFF;
    PatchInt(file, static_cast<size_t>(p) * 2048 + start, pointer);
  }
  std::string message = ReadAllRows(WriteTemp("lv-loop.mdb", file), "Categories");
  EXPECT_EQ(message.rfind("Damaged long value in column \"Picture\": chain returns to page", 0), 0u) << message;
}

TEST(JetDamage, UsageMapsOfTheWrongKindAreRefused) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  int32_t mapPage = 0, mapStart = 0;
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    TJetTable& t = db.GetTable("Orders");
    ASSERT_EQ(t.OwnedPages->MapType(), 0);  // an inline map
    // Walking the map: ascending, with the sentinels at both ends.
    int32_t first = t.OwnedPages->GetNextPage(-1), last = t.OwnedPages->GetNextPage(-2, false);
    EXPECT_LT(first, last);
    EXPECT_EQ(t.OwnedPages->GetNextPage(last), -2);
    EXPECT_EQ(t.OwnedPages->GetNextPage(first, false), -1);
    int walked = 0;
    for (int32_t p = first, prev = -1; p >= 0; prev = p, p = t.OwnedPages->GetNextPage(p)) {
      EXPECT_GT(p, prev);
      EXPECT_TRUE(t.OwnedPages->ContainsPage(p));
      ++walked;
    }
    EXPECT_EQ(walked, t.OwnedPages->PageCount());
    EXPECT_EQ(walked, 51);
    mapPage = t.OwnedPagesPointer >> 8;
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, mapPage);
    mapStart = page->GetWordAt(10 + 2 * (t.OwnedPagesPointer & 0xFF)) & 0x1FFF;
  }
  auto badType = file;
  badType.at(static_cast<size_t>(mapPage) * 2048 + static_cast<size_t>(mapStart)) = 2;
  EXPECT_EQ(ReadAllRows(WriteTemp("map-type.mdb", badType), "Orders"), "Unrecognized map type 2");
  auto badPage = file;
  badPage.at(static_cast<size_t>(mapPage) * 2048) = 2;
  EXPECT_EQ(ReadAllRows(WriteTemp("map-page.mdb", badPage), "Orders"),
            "Looking for usage map at page " + std::to_string(mapPage) + " , but page type is 2");
}

TEST(JetDamage, ACatalogWithoutStoredQueriesIsRefused) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  const std::string name = "MSysQueries";
  auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
  ASSERT_NE(at, file.end());
  at[10] = 'X';  // the catalog row now names "MSysQuerieX"
  std::string message;
  try {
    TJetDatabase db;
    db.Open(WriteTemp("no-queries.mdb", file), true, false);
  } catch (const EJetError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Table \"MSysQueries\" is not found in the system catalog");
}

TEST(JetDamage, ADamagedQueryTableCostsTheQueriesNotTheDatabase) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  size_t queries = 0;
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    queries = db.Queries().size();
    TJetTable& t = *db.QueriesTable;
    int32_t p = t.OwnedPages->GetNextPage(-1);
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, p);
    ASSERT_GT(t.GetRowCountOnPage(*page), 1);
    // Row 1 now starts where row 0 ends: an empty row.
    uint16_t end = page->GetWordAt(t.RowOffsetPosition(0)) & 0x1FFF;
    size_t at = static_cast<size_t>(p) * 2048 + static_cast<size_t>(t.RowOffsetPosition(1));
    Patch(file, at, {uint8_t(end), uint8_t(end >> 8)});
  }
  ASSERT_GT(queries, 0u);
  TJetDatabase db;
  db.Open(WriteTemp("damaged-queries.mdb", file), true, false);
  EXPECT_TRUE(db.Queries().empty());
  ASSERT_EQ(db.QueryErrors().size(), queries);
  EXPECT_NE(db.QueryErrors().front().second.find("invalid row bounds"), std::string::npos)
      << db.QueryErrors().front().second;
  EXPECT_GT(db.GetTable("Orders").RowCount, 0);  // the tables still read
}

}  // namespace
