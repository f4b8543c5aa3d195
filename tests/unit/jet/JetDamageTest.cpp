// Damaged files: chains that loop and pages of the wrong kind raise a clear
// EJetError instead of hanging or reading outside the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"

namespace {

// Overwrites bytes in place and keeps the file's length. The checked access throws when a computed
// offset lies past the end, so a wrong offset fails the test instead of writing outside the
// buffer.
void Patch(std::vector<uint8_t>& file, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) file.at(at++) = b;
}

// Writes the lowest byte first, the order in which the file stores integers: 0x00012305 becomes 05
// 23 01 00.
void PatchInt(std::vector<uint8_t>& file, size_t at, int32_t v) {
  Patch(file, at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Reads every row of the table; returns the message of the error raised.
std::string ReadAllRows(const std::string& path, const std::string& table) {
  // Opening is inside the try as well, because some damage is found before the first row is read.
  // Exceptions of other types pass through and fail the calling test.
  try {
    TJetDatabase db;
    db.Open(path, true, false);
    TJetCursor cursor(db.GetTable(table));
    while (cursor.MoveToNextRow()) cursor.GetCurrentRow();
  } catch (const EJetError& e) {
    return e.Message();
  }
  // A marker that matches no expected message, so damage that goes unnoticed fails the comparison.
  return "(read)";
}

// Turns the overflow pointers of the table into pointers to themselves. The undamaged file is
// opened to find them, the changes go to the copy in memory, and the result is read from a
// temporary file.
TEST(JetDamage, OverflowPointerToItselfIsRefused) {
  auto file = ReadAll(DataFile("jet4-overflow.mdb"));
  int patched = 0;
  {
    TJetDatabase db;
    db.Open(DataFile("jet4-overflow.mdb"), true, false);
    TJetTable& t = db.GetTable("Table1");
    auto page = db.PageChannel().NewPageBuffer();
    // Passing -1 starts the walk at the first owned page; a negative result ends it.
    for (int32_t p = t.OwnedPages->GetNextPage(-1); p >= 0; p = t.OwnedPages->GetNextPage(p)) {
      db.PageChannel().ReadPage(*page, p);
      for (int32_t r = 0; r < t.GetRowCountOnPage(*page); ++r) {
        uint16_t w = page->GetWordAt(t.RowOffsetPosition(r));
        // The two top bits of a row's offset word are flags. Only 0x4000 alone marks a row that is
        // just a pointer to its data elsewhere; words with 0x8000 set are skipped too.
        if ((w & 0xC000) != 0x4000) continue;
        // The low 13 bits are the row's start within its 4096-byte page.
        size_t at = static_cast<size_t>(p) * 4096 + (w & 0x1FFF);
        // A row pointer holds the row number in its first byte and the page in the next three, low
        // byte first: row 2 of page 0x1234 is 02 34 12 00.
        Patch(file, at, {uint8_t(r), uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        ++patched;
      }
    }
  }
  // Without a single overflow row the file would be unchanged and the test would prove nothing.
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
  // Bytes 4 to 7 of a definition page name the next page of the definition. Naming the page itself
  // makes the shortest possible loop.
  PatchInt(file, static_cast<size_t>(page) * 4096 + 4, page);
  EXPECT_EQ(ReadAllRows(WriteTemp("definition-loop.mdb", file), "Table1"),
            "Damaged definition of table \"Table1\": page chain returns to page " + std::to_string(page));
}

// Makes the first row of a picture's chain its own successor. The way there is cell, 12-byte
// reference, row pointer, page and finally the row's start.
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
    // The reference has the length in its first four bytes, with the storage kind in the top two
    // bits of byte 3, and the row pointer in bytes 4 to 7.
    ASSERT_EQ(ref.size(), 12u);
    ASSERT_EQ(ref[3] & 0xC0, 0);  // stored as a chain of rows
    int32_t pointer = ref[4] | (ref[5] << 8) | (ref[6] << 16) | (ref[7] << 24);
    // The low byte is the row and the rest the page: 0x00012305 means row 5 of page 0x123.
    int32_t p = pointer >> 8, r = pointer & 0xFF;
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, p);
    size_t start = page->GetWordAt(db.Format().RowStartOffset + 2 * r) & 0x1FFF;
    // Each row of a chain begins with the pointer to the next one, so writing the row's own
    // pointer there closes the loop. Pages of this file are 2048 bytes.
    PatchInt(file, static_cast<size_t>(p) * 2048 + start, pointer);
  }
  std::string message = ReadAllRows(WriteTemp("lv-loop.mdb", file), "Categories");
  // A search limited to position 0 is a prefix test; the page number that follows is left open.
  EXPECT_EQ(message.rfind("Damaged long value in column \"Picture\": chain returns to page", 0), 0u) << message;
}

TEST(JetDamage, UsageMapsOfTheWrongKindAreRefused) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  int32_t mapPage = 0, mapStart = 0;
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    TJetTable& t = db.GetTable("Orders");
    // The type byte changed further down must start out as 0 for the damage to mean anything.
    ASSERT_EQ(t.OwnedPages->MapType(), 0);  // an inline map
    // Walking the map: ascending, with the sentinels at both ends.
    int32_t first = t.OwnedPages->GetNextPage(-1), last = t.OwnedPages->GetNextPage(-2, false);
    EXPECT_LT(first, last);
    // Stepping past the last page gives -2 and stepping back before the first gives -1. Each
    // sentinel is also the start value for a walk from that end, and both are negative, so a loop
    // over p >= 0 stops.
    EXPECT_EQ(t.OwnedPages->GetNextPage(last), -2);
    EXPECT_EQ(t.OwnedPages->GetNextPage(first, false), -1);
    int walked = 0;
    // Strictly rising page numbers rule out repeats, so the count of steps can be compared with
    // the map's own page count.
    for (int32_t p = first, prev = -1; p >= 0; prev = p, p = t.OwnedPages->GetNextPage(p)) {
      EXPECT_GT(p, prev);
      EXPECT_TRUE(t.OwnedPages->ContainsPage(p));
      ++walked;
    }
    EXPECT_EQ(walked, t.OwnedPages->PageCount());
    EXPECT_EQ(walked, 51);
    // The map is itself a row on a page, reached by the usual pointer: page in the upper bits, row
    // in the low byte.
    mapPage = t.OwnedPagesPointer >> 8;
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, mapPage);
    // The row offsets begin at byte 10 of this page, two bytes each, so row 3 has its word at byte
    // 16.
    mapStart = page->GetWordAt(10 + 2 * (t.OwnedPagesPointer & 0xFF)) & 0x1FFF;
  }
  auto badType = file;
  // The first byte of the map's row is the map type.
  badType.at(static_cast<size_t>(mapPage) * 2048 + static_cast<size_t>(mapStart)) = 2;
  const std::string damaged = "Database file damaged: table \"Orders\" (its definition at page 449): ";
  EXPECT_EQ(ReadAllRows(WriteTemp("map-type.mdb", badType), "Orders"), damaged + "unrecognized map type 2");
  auto badPage = file;
  // The first byte of the page is the page type. This starts from a fresh copy, so the bad map
  // type above does not mask the error.
  badPage.at(static_cast<size_t>(mapPage) * 2048) = 2;
  EXPECT_EQ(ReadAllRows(WriteTemp("map-page.mdb", badPage), "Orders"),
            damaged + "looking for usage map at page " + std::to_string(mapPage) + " , but page type is 2");
}

// Losing the catalog entry for stored queries must not make Open throw: the query list is empty,
// the reason is kept, and ordinary tables stay readable.
TEST(JetDamage, ACatalogWithoutStoredQueriesCostsTheQueriesAndSaysSo) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  const std::string name = "MSysQueries";
  auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
  ASSERT_NE(at, file.end());
  // Index 10 is the last of the name's 11 letters. Keeping the length leaves the row's offsets
  // valid, so only the lookup by name fails.
  at[10] = 'X';  // the catalog row now names "MSysQuerieX"
  TJetDatabase db;
  db.Open(WriteTemp("no-queries.mdb", file), true, false);
  EXPECT_TRUE(db.Queries().empty());
  // The loop below would pass on an empty list, so at least one error is required first.
  ASSERT_FALSE(db.QueryErrors().empty());
  for (const auto& [query, why] : db.QueryErrors())
    EXPECT_EQ(why, "Database file damaged: the system catalog (its definition at page 2) has no \"MSysQueries\" entry")
        << query;
  EXPECT_GT(db.GetTable("Orders").RowCount, 0);  // the tables still read
}

// Here the query table is found but one of its rows is broken. The queries are counted in the
// undamaged file first, to compare with the errors reported later.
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
    // The damage needs a row 1 whose start can be moved.
    ASSERT_GT(t.GetRowCountOnPage(*page), 1);
    // Row 1 now starts where row 0 ends: an empty row.
    uint16_t end = page->GetWordAt(t.RowOffsetPosition(0)) & 0x1FFF;
    // Rows fill a page from its end downwards, so the start of row 0 is also the end of row 1.
    // Storing that offset as row 1's start leaves it a length of zero.
    size_t at = static_cast<size_t>(p) * 2048 + static_cast<size_t>(t.RowOffsetPosition(1));
    Patch(file, at, {uint8_t(end), uint8_t(end >> 8)});
  }
  ASSERT_GT(queries, 0u);
  TJetDatabase db;
  db.Open(WriteTemp("damaged-queries.mdb", file), true, false);
  EXPECT_TRUE(db.Queries().empty());
  // One unreadable row costs all queries, and each is listed with an error of its own.
  ASSERT_EQ(db.QueryErrors().size(), queries);
  EXPECT_NE(db.QueryErrors().front().second.find("invalid row bounds"), std::string::npos)
      << db.QueryErrors().front().second;
  EXPECT_GT(db.GetTable("Orders").RowCount, 0);  // the tables still read
}

// Where a column's descriptor lies in the file: the first definition page
// holds the descriptors of these small tables.
size_t DescriptorAt(const std::string& file, const std::string& table, const std::string& column) {
  TJetDatabase db;
  db.Open(DataFile(file), true, false);
  TJetTable& t = db.GetTable(table);
  const TJetColumn& c = t.GetColumn(column);
  // The offset returned is counted from the first definition page, so it is right only when the
  // whole descriptor lies on that page.
  EXPECT_LT(c.DescriptorOffset + db.Format().ColumnDescriptorSize, db.Format().PageSize);
  return static_cast<size_t>(t.DefinitionPage) * static_cast<size_t>(db.Format().PageSize) +
         static_cast<size_t>(c.DescriptorOffset);
}

// A damaged column descriptor is refused when the definition is read, with
// the table and the column named, before any row is read past its end.
TEST(JetDamage, ColumnDescriptorsOutsideTheRowAreRefused) {
  const std::string file = "ace17-extdate.accdb";
  TJetFormat f(jtJet17);
  // The patched bytes are little-endian: F0 7F is 0x7FF0, or 32752, and FF FF reads as a signed
  // -1. D8 0F is 4056, and with the date's 8 bytes the value would end at 4064, past the row size
  // of 4060.
  struct Case {
    const char* column;
    int32_t field;  // offset in the descriptor
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      // A variable text column made fixed with a negative length: the row
      // reader took the length as the size of the value.
      {"Field1", -1, {}, "column \"Field1\" has length -16"},
      {"DateExt", f.ColumnLengthOffset, {0xF0, 0x7F}, "column \"DateExt\" has length 32752"},
      {"DateExt", f.ColumnFixedOffsetOffset, {0xFF, 0xFF},
       "column \"DateExt\" has fixed data at -1 of length 42 beyond the row size 4060"},
      {"DateNormal", f.ColumnFixedOffsetOffset, {0xD8, 0x0F},
       "column \"DateNormal\" has fixed data at 4056 of length 8 beyond the row size 4060"},
      {"DateNormal", f.ColumnNumberOffset, {0xC8, 0x00}, "column \"DateNormal\" has column number 200 of 7"},
      {"DateNormal", f.ColumnNumberOffset, {0x02, 0x00}, "column \"DateNormal\" has column number 2 twice"},
      {"Field1", f.ColumnVariableIndexOffset, {0xFF, 0xFF}, "column \"Field1\" has variable column number -1 of 7"},
  };
  for (const Case& c : cases) {
    // Each case starts from the undamaged file, so the message can come only from its own change.
    auto bytes = ReadAll(DataFile(file));
    size_t at = DescriptorAt(file, "Table1", c.column);
    // A field of -1 marks the one case that needs two changes: bit 0x01 of the flags makes the
    // column fixed, and F0 FF gives it the length 0xFFF0, a signed -16.
    if (c.field < 0) {
      bytes.at(at + static_cast<size_t>(f.ColumnFlagsOffset)) |= 0x01;
      Patch(bytes, at + static_cast<size_t>(f.ColumnLengthOffset), {0xF0, 0xFF});
    } else {
      for (size_t i = 0; i < c.bytes.size(); ++i) bytes.at(at + static_cast<size_t>(c.field) + i) = c.bytes[i];
    }
    EXPECT_EQ(ReadAllRows(WriteTemp("descriptor.accdb", bytes), "Table1"),
              std::string("Damaged definition of table \"Table1\": ") + c.message);
  }
  // The precision and scale of a decimal column.
  auto bytes = ReadAll(DataFile("ace14-calc.accdb"));
  size_t at = DescriptorAt("ace14-calc.accdb", "Table1", "Popularity");
  // Only the scale byte changes; the precision of 18 in the message is the column's own.
  bytes.at(at + static_cast<size_t>(TJetFormat(jtJet14).ColumnScaleOffset)) = 200;
  EXPECT_EQ(ReadAllRows(WriteTemp("scale.accdb", bytes), "Table1"),
            "Damaged definition of table \"Table1\": column \"Popularity\" has precision 18 and scale 200");
}

// The file offset of a fixed column's bytes in the first row of a table.
size_t FixedCellAt(TJetDatabase& db, TJetTable& t, const TJetColumn& c, TJetRowId& row) {
  TJetCursor cursor(t);
  // Non-fatal checks are used because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(cursor.MoveToNextRow());
  row = cursor.CurrentRowId();
  auto page = db.PageChannel().NewPageBuffer();
  db.PageChannel().ReadPage(*page, row.Page);
  uint16_t w = page->GetWordAt(t.RowOffsetPosition(row.Row));
  // A row with a flag set might hold a pointer instead of its data, and the offset computed below
  // would then hit the wrong bytes.
  EXPECT_EQ(w & 0xC000, 0);  // a plain row
  // The sum is page start, row start within the page, the offset of the fixed area within a row,
  // and the column's place in that area.
  return static_cast<size_t>(row.Page) * static_cast<size_t>(db.Format().PageSize) + (w & 0x1FFF) +
         static_cast<size_t>(db.Format().ColumnFixedRowOffset + c.FixedOffset);
}

// Stored dates that no calendar holds are damaged cells, named by table,
// row and column: never text such as "invalid date", never an overflow.
TEST(JetDamage, DatesOutsideTheCalendarAreDamagedCells) {
  const std::string file = "ace17-extdate.accdb";
  size_t extAt = 0, dateAt = 0;
  TJetRowId row;
  {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    TJetTable& t = db.GetTable("Table1");
    // Both calls find the same first row, so one row id serves all the messages below.
    extAt = FixedCellAt(db, t, t.GetColumn("DateExt"), row);
    dateAt = FixedCellAt(db, t, t.GetColumn("DateNormal"), row);
  }
  const std::string where = "Damaged row {" + std::to_string(row.Page) + ":" + std::to_string(row.Row) +
                            "} in table \"Table1\": ";
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Copies the raw bytes of the double, which also carries infinity and NaN into the file
  // unchanged.
  auto number = [](double d) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &d, 8);
    return out;
  };
  // The extended date is stored as digits: the day in bytes 0 to 18, the second of the day in
  // bytes 20 to 31, more digits from byte 32. Day 3652059 and second 86400 are each one past the
  // last valid value. The plain date counts days from 1899-12-30 and reaches the end of year 9999
  // at 2958465, so 3500000 is too large.
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      // 19 digits overflowed the signed 64-bit day count.
      {extAt, text("9999999999999999999"), "invalid Date/Time Extended value of column \"DateExt\""},
      {extAt, text("0000000000003652059"), "invalid Date/Time Extended value of column \"DateExt\""},
      {extAt + 20, text("000000086400"), "invalid Date/Time Extended value of column \"DateExt\""},
      {extAt + 32, text("12x4567"), "invalid Date/Time Extended value of column \"DateExt\""},
      {dateAt, number(std::numeric_limits<double>::infinity()), "invalid date number INF of column \"DateNormal\""},
      {dateAt, number(std::numeric_limits<double>::quiet_NaN()), "invalid date number NAN of column \"DateNormal\""},
      {dateAt, number(-1e300), "invalid date number -1E300 of column \"DateNormal\""},
      {dateAt, number(3.5e6), "invalid date number 3500000 of column \"DateNormal\""},
  };
  for (const Case& c : cases) {
    auto bytes = ReadAll(DataFile(file));
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes.at(c.at + i) = c.bytes[i];
    EXPECT_EQ(ReadAllRows(WriteTemp("dates.accdb", bytes), "Table1"), where + c.message);
  }
  // The largest day and second still read.
  auto bytes = ReadAll(DataFile(file));
  // Day 3652058 and second 86399 are the upper limits, one below the values refused above. They
  // guard against a range check that is too strict by one.
  for (size_t i = 0; i < 19; ++i) bytes.at(extAt + i) = "0000000000003652058"[i];
  for (size_t i = 0; i < 12; ++i) bytes.at(extAt + 20 + i) = "000000086399"[i];
  TJetDatabase db;
  db.Open(WriteTemp("last-day.accdb", bytes), true, false);
  TJetTable& t = db.GetTable("Table1");
  auto state = t.CreateRowState();
  // The first 19 characters are the date and time to the second; any fraction after them is not
  // compared.
  EXPECT_EQ(t.GetRowValue(*state, row, t.GetColumn("DateExt")).GetAsString().substr(0, 19), "9999-12-31 23:59:59");
  // Text of a date number no calendar holds is an error, not a value.
  EXPECT_THROW(JetDateTimeText(std::numeric_limits<double>::infinity()), EConvertError);
}

// A long value whose rows hold fewer bytes than its reference states is
// damaged, not a shorter value.
TEST(JetDamage, LongValuesShorterThanTheirLengthAreRefused) {
  auto file = ReadAll(DataFile("jet3-northwind.mdb"));
  struct Found {
    std::string table, column;
    std::vector<uint8_t> ref;
  };
  std::vector<Found> found;  // the first single-row value and the first chain
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    for (const char* name : {"Employees", "Categories"}) {
      TJetTable& t = db.GetTable(name);
      auto state = t.CreateRowState();
      TJetCursor cursor(t);
      // Two finds are enough, one for each way of storing a value outside its row.
      while (cursor.MoveToNextRow() && found.size() < 2) {
        t.PositionAtRowData(*state, cursor.CurrentRowId());
        for (TJetColumn* c : t.Columns) {
          if (c->TypeCode != jtMemo && c->TypeCode != jtOle) continue;
          TBytes ref = t.ReadColumnBytes(*state, *c);
          // Only a bare 12-byte reference is useful here, since its value lies wholly in other
          // rows.
          if (ref.size() != 12) continue;
          uint8_t kind = ref[3] & 0xC0;
          // Kind 0x40 is a value in a single row and 0 a chain. The single-row value must be found
          // first, because the expected messages below are matched by index.
          bool want = found.empty() ? kind == 0x40 : kind == 0 && (found[0].ref[3] & 0xC0) == 0x40;
          if (want) found.push_back({name, c->Name, ref});
        }
      }
    }
  }
  ASSERT_EQ(found.size(), 2u);
  const char* expected[] = {"Damaged long value in column \"%s\": row ", "Damaged long value in column \"%s\": chain ends after "};
  for (size_t k = 0; k < found.size(); ++k) {
    // Finds the cell by its content. The reference includes a row pointer, which makes the 12
    // bytes distinctive enough to search for.
    auto at = std::search(file.begin(), file.end(), found[k].ref.begin(), found[k].ref.end());
    ASSERT_NE(at, file.end());
    auto bytes = file;
    size_t i = static_cast<size_t>(at - file.begin());
    // The fourth byte is widened to unsigned before the shift, since shifting a high byte by 24
    // could overflow a signed int.
    uint32_t word = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (uint32_t(bytes[i + 3]) << 24);
    // Length and kind share this word, and adding a small number leaves the kind bits alone:
    // 0x400001F4, a length of 500, becomes 0x400005DC, a length of 1500.
    PatchInt(bytes, i, static_cast<int32_t>(word + 1000));  // a length beyond the stored bytes
    std::string message = ReadAllRows(WriteTemp("lv-short.mdb", bytes), found[k].table);
    // Only the start of the message is compared, as the row or byte count after it depends on the
    // file.
    std::string prefix = ::Format(expected[k], found[k].column);
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  }
}

// A row cut so short that its variable-offset table would start before the
// row: the offsets are refused, not read from the bytes of the row before.
TEST(JetDamage, VariableOffsetsBelowTheRowAreRefused) {
  // With 5 or 3 bytes kept, the row is too short for the offsets that its variable columns need.
  struct Case {
    const char* file;
    const char* table;
    const char* column;
    int32_t keep;  // bytes left in the row
    const char* message;
  } cases[] = {
      {"jet4-index.mdb", "Table2", "data", 5, "variable offsets beyond the row of column \"data\""},
      {"jet3-northwind.mdb", "Shippers", "CompanyName", 3, "variable offsets beyond the row"},
  };
  for (const Case& c : cases) {
    auto bytes = ReadAll(DataFile(c.file));
    TJetRowId row;
    {
      TJetDatabase db;
      db.Open(DataFile(c.file), true, false);
      TJetTable& t = db.GetTable(c.table);
      TJetCursor cursor(t);
      ASSERT_TRUE(cursor.MoveToNextRow());
      row = cursor.CurrentRowId();
      auto page = db.PageChannel().NewPageBuffer();
      db.PageChannel().ReadPage(*page, row.Page);
      // A row's end is fixed by its neighbour, so the row is shortened by moving its start up: an
      // end of 2048 with 3 bytes kept gives 2045.
      int32_t start = t.GetRowEnd(*page, row.Row) - c.keep;
      size_t at = static_cast<size_t>(row.Page) * static_cast<size_t>(db.Format().PageSize) +
                  static_cast<size_t>(t.RowOffsetPosition(row.Row));
      // The top three bits of the offset word are flags and are carried over; the start fills the
      // 13 bits below them.
      Patch(bytes, at, {uint8_t(start), uint8_t((bytes[at + 1] & 0xE0) | (start >> 8))});
    }
    std::string message;
    try {
      TJetDatabase db;
      db.Open(WriteTemp("short-row.mdb", bytes), true, false);
      TJetTable& t = db.GetTable(c.table);
      auto state = t.CreateRowState();
      // Asks for one cell by row id instead of walking the table, so the message concerns this row
      // and column.
      t.GetRowValue(*state, row, t.GetColumn(c.column));
    } catch (const EJetError& e) {
      message = e.Message();
    }
    // If nothing is thrown the message stays empty and the comparison fails.
    EXPECT_EQ(message, ::Format("Damaged row {%d:%d} in table \"%s\": %s", row.Page, row.Row, c.table, c.message));
  }
}

}  // namespace
