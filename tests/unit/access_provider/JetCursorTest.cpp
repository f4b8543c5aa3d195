// The Access virtual table's cursor: index choice and page reads, WHERE
// clauses through indexes against the same clauses over a plain SQLite
// copy of the table, errors in mid-scan, refused statements and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "JetTestUtil.h"
#include "access_provider/JetVirtualData.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"

namespace {

int32_t IndexDepth(TJetIndexData& data) {
  int32_t depth = 1;
  TJetDataPage* page = &data.PageCache().GetRootPage();
  while (!page->IsLeaf) {
    page = data.PageCache().GetPage(page->Entries.empty() ? page->ChildTailPage : page->Entries[0].ChildPage);
    ++depth;
  }
  return depth;
}

uint64_t Reads(TJetVirtualConnection& c) { return c.GetAccessDatabase().PageChannel().ReadCount(); }

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// An SQL literal of a tagged cell.
std::string Literal(const std::string& cell) {
  std::string body = cell.substr(2);
  if (cell.rfind("t:", 0) == 0) {
    std::string quoted = "'";
    for (char ch : body) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return quoted + "'";
  }
  return body;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Calls body(connection, table, quoted name) for every user table of the
// files, with temp.copy a plain SQLite copy of the table whose column
// copy_rowid_ keeps the row ids.
template <typename Body>
void ForEachTableAndItsCopy(std::initializer_list<const char*> files, Body body) {
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    TSQLiteVirtualTables* tables = c->GetVirtualTables();
    for (int i = 0; i < tables->Count(); ++i) {
      auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
      if (data.TableName == "MSysObjects") continue;
      std::string name = Quoted(AnsiToUtf8(data.TableName));
      Exec(*c, "DROP TABLE IF EXISTS temp.copy");
      Exec(*c, "CREATE TEMP TABLE copy AS SELECT rowid AS copy_rowid_, * FROM " + name);
      body(*c, data.Table(), name);
    }
  }
}

}  // namespace

TEST(JetCursor, PrimaryKeyLookupReadsTheIndexPathAndOneDataPage) {
  struct Case {
    const char* table;
    const char* column;
  } cases[] = {{"Orders", "OrderID"}, {"Customers", "CustomerID"}, {"Shippers", "ShipperID"}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.table);
    int32_t depth;
    std::vector<std::string> keys;
    {
      TJetDatabase db;
      db.Open(DataFile("jet3-northwind.mdb"), true, false);
      depth = IndexDepth(*db.GetTable(t.table).GetPrimaryKey()->Data);
      std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
      for (auto& row : Query(*c, std::string("SELECT ") + t.column + " FROM " + Quoted(t.table))) keys.push_back(row[0]);
    }
    ASSERT_GE(keys.size(), 3u);
    for (size_t at : {size_t(0), keys.size() / 2, keys.size() - 1}) {
      // A fresh connection: nothing of the index is cached.
      std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
      uint64_t before = Reads(*c);
      Rows rows = Query(*c, std::string("SELECT * FROM ") + Quoted(t.table) + " WHERE " + t.column + " = " +
                                Literal(keys[at]));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_LE(Reads(*c) - before, static_cast<uint64_t>(depth + 1)) << keys[at];
    }
  }
}

// A scan reads every data page, and once: the aggregate's untyped column
// takes its type from the row the statement stands on, without a second run.
TEST(JetCursor, AScanReadsEveryDataPageOnce) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  auto& data = static_cast<TJetVirtualData&>(*c->FindVirtualData("", "Orders"));
  int32_t pages = data.Table().OwnedPages->PageCount();
  for (const char* sql : {"SELECT count(*) FROM Orders", "SELECT count(*) + 0 FROM Orders WHERE Freight IS NULL OR Freight IS NOT NULL"}) {
    SCOPED_TRACE(sql);
    uint64_t before = Reads(*c);
    EXPECT_EQ(RecordSetRows(*c, sql, true), Rows{{"830"}});
    EXPECT_GE(Reads(*c) - before, static_cast<uint64_t>(pages));
    EXPECT_LT(Reads(*c) - before, static_cast<uint64_t>(2 * pages));
  }
}

// Every clause gives through the virtual table (indexes, the engine's
// comparisons) the rows SQLite gives for it over a plain copy.
TEST(JetCursor, WhereClausesGiveTheRowsOfAPlainCopy) {
  int clauses = 0;
  ForEachTableAndItsCopy(
      {"jet4-index.mdb", "ace14-index.accdb", "jet3-northwind.mdb", "ace14-calc.accdb"},
      [&](TJetVirtualConnection& c, TJetTable& table, const std::string& name) {
      Rows all = Query(c, "SELECT * FROM " + name);
      // Indexed columns, and Currency and Decimal ones.
      std::set<int> columns;
      for (const auto& index : table.Indexes)
        for (int32_t k = 0; k < index->GetColumnCount(); ++k)
          for (size_t f = 0; f < table.DisplayColumns.size(); ++f)
            if (table.DisplayColumns[f] == index->GetColumn(k)) columns.insert(static_cast<int>(f));
      for (size_t f = 0; f < table.DisplayColumns.size(); ++f)
        if (table.DisplayColumns[f]->TypeCode == jtCurrency || table.DisplayColumns[f]->TypeCode == jtNumeric)
          columns.insert(static_cast<int>(f));
      for (int f : columns) {
        const TJetColumn& column = *table.DisplayColumns[static_cast<size_t>(f)];
        std::string col = Quoted(AnsiToUtf8(column.Name));
        std::vector<std::string> tests = {col + " IS NULL", col + " IS NOT NULL"};
        std::set<std::string> values;
        for (size_t r = 0; r < all.size(); r += std::max<size_t>(1, all.size() / 7)) values.insert(all[r][f]);
        if (!all.empty()) values.insert(all.back()[f]);
        for (const std::string& cell : values) {
          if (cell == "NULL" || cell.rfind("b:", 0) == 0) continue;
          std::string v = Literal(cell);
          for (const char* op : {" = ", " > ", " >= ", " < ", " <= ", " <> "}) tests.push_back(col + op + v);
          tests.push_back(col + " BETWEEN " + v + " AND " + v);
          if (cell.rfind("t:", 0) == 0) {
            std::string body = cell.substr(2);
            tests.push_back(col + " = " + Literal("t:" + AsciiUpperCase(body)));
            tests.push_back(col + " = " + Literal("t:" + AsciiLowerCase(body)));
            tests.push_back(col + " = " + Literal("t:" + AsciiUpperCase(body)) + " COLLATE NOCASE");
            tests.push_back(col + " > " + Literal("t:" + AsciiLowerCase(body)));
            tests.push_back(col + " = 5");
          } else {
            // Numbers as text, and near the value.
            tests.push_back(col + " = '" + v + "'");
            tests.push_back(col + " > '" + v + "'");
            tests.push_back(col + " = " + v + " + 0.5");
            tests.push_back(col + " < " + v + " - 0.00001");
            tests.push_back(col + " = " + v + " AND " + col + " > " + v + " - 1");
          }
        }
        for (const std::string& where : tests) {
          SCOPED_TRACE(where);
          ++clauses;
          EXPECT_EQ(Sorted(Query(c, "SELECT rowid FROM " + name + " WHERE " + where)),
                    Sorted(Query(c, "SELECT copy_rowid_ FROM temp.copy WHERE " + where)));
        }
      }
      });
  EXPECT_GT(clauses, 500);
}

TEST(JetCursor, TheIndexOfExactlyTheConstrainedColumnsIsWalked) {
  int32_t depth;
  {
    TJetDatabase db;
    db.Open(DataFile("jet3-northwind.mdb"), true, false);
    depth = IndexDepth(*db.GetTable("Order Details").GetPrimaryKey()->Data);
  }
  // One row of Order Details by its two-column primary key.
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  uint64_t before = Reads(*c);
  ASSERT_EQ(Query(*c, "SELECT * FROM \"Order Details\" WHERE ProductID = 11 AND OrderID = 10248").size(), 1u);
  EXPECT_LE(Reads(*c) - before, static_cast<uint64_t>(depth + 1));
  // Repeated constraints on one column still name that column's index.
  before = Reads(*c);
  EXPECT_EQ(Query(*c, "SELECT count(*) FROM Orders WHERE OrderID >= 10300 AND OrderID <= 10300"), Rows{{"i:1"}});
  EXPECT_LE(Reads(*c) - before, 4u);
}

TEST(JetCursor, ADamagedPageFailsTheScanAndTheConnectionGoesOn) {
  TempFolder folder;
  std::string copy = folder.Copy("jet3-northwind.mdb");
  TJetRowId row;
  {
    TJetDatabase db;
    db.Open(copy, true, false);
    TJetTable& t = db.GetTable("Orders");
    TJetCursor cursor(t);
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(cursor.MoveToNextRow());
    row = cursor.CurrentRowId();
    auto page = db.PageChannel().NewPageBuffer();
    db.PageChannel().ReadPage(*page, row.Page);
    // The row keeps 3 bytes: its variable-length offsets lie beyond it.
    int32_t start = t.GetRowEnd(*page, row.Row) - 3;
    int64_t at = static_cast<int64_t>(row.Page) * db.Format().PageSize + t.RowOffsetPosition(row.Row);
    db.Close();
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at + 1);
    char high = 0;
    f.read(&high, 1);
    char bytes[2] = {static_cast<char>(start & 0xFF), static_cast<char>((high & 0xE0) | (start >> 8))};
    f.seekp(at);
    f.write(bytes, 2);
  }
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(copy);
  std::string message = ErrorOf([&] { RecordSetRows(*c, "SELECT * FROM Orders"); });
  EXPECT_EQ(message.rfind(::Format("Damaged row {%d:%d} in table \"Orders\"", row.Page, row.Row), 0), 0u)
      << message;
  EXPECT_EQ(RecordSetRows(*c, "SELECT * FROM Shippers").size(), 3u);
  EXPECT_EQ(RecordSetRows(*c, "SELECT count(*) FROM Orders WHERE OrderID = 10330").size(), 1u);
}

TEST(JetCursor, DataDefinitionIsRefusedBeforeAnythingRuns) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  for (const char* sql : {"SELECT 1; DROP TABLE Shippers", "drop table Shippers", "  \n CREATE VIEW v AS SELECT 1",
                          "/* first */ Alter table Shippers RENAME TO s", "-- x\nDROP VIEW Invoices",
                          "SELECT 1; ; create table x(a)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf([&] { RecordSetRows(*c, sql); }), JetDataDefinitionMessage);
  }
  EXPECT_EQ(RecordSetRows(*c, "SELECT * FROM Shippers").size(), 3u);
  EXPECT_EQ(RecordSetRows(*c, "SELECT 1"), Rows{{"1"}});
  EXPECT_EQ(ErrorOf([&] { RecordSetRows(*c, "PRAGMA table_info(Shippers)"); }), "");
  EXPECT_TRUE(IsDataDefinitionWord("drop"));
  EXPECT_FALSE(IsDataDefinitionWord("DROPS"));
}

TEST(JetCursor, WritesAreRefusedWithClearErrors) {
  const char* statements[] = {"INSERT INTO %s (%s) VALUES (99)", "UPDATE %s SET %s = 99", "DELETE FROM %s"};
  struct Target {
    const char* table;
    const char* column;
  } targets[] = {{"Shippers", "ShipperID"}, {"MSysObjects", "Id"}};
  std::unique_ptr<TJetVirtualConnection> readOnly = OpenData("jet3-northwind.mdb");
  TempFolder folder;
  std::unique_ptr<TJetVirtualConnection> writable = NewJetConnection(folder.Copy("jet3-northwind.mdb"), false);
  for (const Target& t : targets)
    for (const char* statement : statements) {
      std::string sql = ::Format(statement, t.table, t.column);
      SCOPED_TRACE(sql);
      EXPECT_EQ(ErrorOf([&] { RecordSetRows(*readOnly, sql); }), "Database is read-only");
      if (std::string(t.table) == "MSysObjects") {
        EXPECT_EQ(ErrorOf([&] { RecordSetRows(*writable, sql); }), "Cannot modify system table");
      }
    }
  EXPECT_EQ(RecordSetRows(*writable, "SELECT * FROM Shippers").size(), 3u);
}

TEST(JetCursor, RecordIdsPackPageAndRow) {
  TJetRowId id;
  id.Page = 3;
  id.Row = 5;
  EXPECT_EQ(TJetVirtualData::RowIdToRecordId(id), 12884901893);
  TJetRowId back = TJetVirtualData::RecordIdToRowId(12884901893);
  EXPECT_EQ(back.Page, 3);
  EXPECT_EQ(back.Row, 5);
  EXPECT_EQ(back.Kind, jiNORMAL);
  EXPECT_EQ(TJetVirtualData::RowIdToRecordId(JetFirstRowId), -1);
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  Rows ids = Query(*c, "SELECT rowid FROM Shippers");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(Query(*c, "SELECT ShipperID FROM Shippers WHERE rowid = " + ids[1][0].substr(2)), Rows{{"i:2"}});
}

TEST(JetCursor, DisconnectInTheMiddleOfAScan) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  TCRRecordSetPtr recordSet(c->GetRecordSetClass().Create().release());
  recordSet->SetConnection(c.get());
  recordSet->SetOption(optFetchAll, Variant(false));
  recordSet->SetSQL("SELECT * FROM Orders WHERE OrderID > 10300");
  recordSet->Open();
  void* buffer = recordSet->AllocRecBuf();
  recordSet->SetToBegin();
  recordSet->GetNextRecord(buffer);
  EXPECT_FALSE(recordSet->GetEof());
  c->Disconnect();
  EXPECT_FALSE(c->GetAccessDatabase().IsOpen());
  // Whatever the record set still holds, nothing reads the closed file.
  ErrorOf([&] { recordSet->GetNextRecord(buffer); });
  TData::FreeRecBuf(buffer);
  recordSet.reset();
  c->Connect("");
  EXPECT_EQ(Query(*c, "SELECT count(*) FROM Shippers"), Rows{{"i:3"}});
}

// A long value (OLE, Memo) is read only when SQLite asks for its column:
// a query that tests or counts rows never reads the photos' pages, however
// often IN makes it look rows up again.
TEST(JetCursor, LongValuesAreReadOnlyWhenTheirColumnIsAsked) {
  const std::string where = " FROM Employees WHERE EmployeeID IN (1, 2, 3, 1, 2, 3)";
  uint64_t without, with;
  Rows ids, photos;
  {
    std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
    const uint64_t before = Reads(*c);
    ids = Query(*c, "SELECT EmployeeID" + where);
    without = Reads(*c) - before;
  }
  {
    std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
    const uint64_t before = Reads(*c);
    photos = Query(*c, "SELECT EmployeeID, length(Photo), length(Notes)" + where);
    with = Reads(*c) - before;
  }
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(photos.size(), 3u);
  for (const auto& row : photos) EXPECT_NE(row[1], "i:0");
  // Each photo spans several pages.
  EXPECT_GE(with, without + 6) << without;
}

// A row is located without reading its columns; a column is read when
// SQLite first asks for it, once per row however often it is asked.
TEST(JetCursor, AScanReadsOnlyTheColumnsAskedFor) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  TSQLiteVirtualTables* tables = c->GetVirtualTables();
  TJetTable* orders = nullptr;
  for (int i = 0; i < tables->Count(); ++i) {
    auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
    if (data.TableName == "Orders") orders = &data.Table();
  }
  ASSERT_TRUE(orders);
  const uint64_t rows = std::stoull(Query(*c, "SELECT COUNT(*) FROM Orders")[0][0].substr(2));
  ASSERT_GT(rows, 800u);
  const uint64_t columns = orders->DisplayColumns.size();
  struct Case {
    const char* sql;
    uint64_t perRow;
  } cases[] = {
      {"SELECT COUNT(*) FROM Orders", 0},
      {"SELECT SUM(Freight) FROM Orders", 1},
      {"SELECT SUM(Freight), MIN(Freight + 1), MAX(ShipName) FROM Orders", 2},
      {"SELECT ShipName, ShipName || ShipCity, ShipCity FROM Orders", 2},
      {"SELECT * FROM Orders", columns},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.sql);
    const uint64_t before = orders->ValuesRead;
    Query(*c, t.sql);
    EXPECT_EQ(orders->ValuesRead - before, rows * t.perRow);
  }
}

// The values a cursor has read for its row are read again once the table
// has been written (here: the very row, while the cursor stands on it).
TEST(JetCursor, ARowsValuesAreReadAgainAfterAWriteOfTheTable) {
  TempFolder folder;
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(folder.Copy("jet3-northwind.mdb"), false);
  TSQLiteVirtualTables* tables = c->GetVirtualTables();
  TSQLiteVirtualTable* shippers = nullptr;
  for (int i = 0; i < tables->Count(); ++i)
    if (static_cast<TJetVirtualData&>(*tables->Items(i)->GetData()).TableName == "Shippers")
      shippers = tables->Items(i);
  ASSERT_TRUE(shippers);
  std::unique_ptr<TSQLiteVirtualTableCursor> cursor = shippers->CreateCursor();
  cursor->Open();
  cursor->Filter();
  ASSERT_FALSE(cursor->Eof());
  auto text = [&](int32_t column) {
    Variant value;
    bool isNull = true;
    cursor->GetFieldValue(column, value, isNull);
    return isNull ? std::string("NULL") : value.AsString();
  };
  const int64_t rowId = cursor->GetRowId();
  EXPECT_EQ(text(0), "1");
  EXPECT_EQ(text(1), "Speedy Express");
  // Long enough that the row moves off its page.
  const std::string name(40, 'n');
  Exec(*c, "UPDATE Shippers SET CompanyName = '" + name + "', Phone = NULL WHERE ShipperID = 1");
  EXPECT_EQ(text(1), name);
  EXPECT_EQ(text(2), "NULL");
  EXPECT_EQ(cursor->GetRowId(), rowId);
  cursor->Next();
  ASSERT_FALSE(cursor->Eof());
  EXPECT_EQ(text(0), "2");
  cursor->Close();
}

namespace {

// The Access index the plan of a statement walks (its name), or "" when it
// scans the table: the plan text SQLite shows names the index by number.
std::string PlannedIndex(TJetVirtualConnection& c, TJetTable& table, const std::string& sql) {
  for (const auto& row : Query(c, "EXPLAIN QUERY PLAN " + sql)) {
    const std::string& detail = row.back();
    size_t at = detail.find("VIRTUAL TABLE INDEX ");
    if (at == std::string::npos) continue;
    size_t colon = detail.find(':', at);
    if (colon == std::string::npos) return "";
    std::istringstream text(detail.substr(colon + 1));
    int64_t generation = 0, local = 0, indexed = 0, source = -1;
    if (!(text >> generation >> local >> indexed >> source) || source < 0) return "";
    return table.Indexes.at(static_cast<size_t>(source))->Name;
  }
  return "";
}

bool IsNumberColumn(const TJetColumn& column) {
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtCurrency: case jtSingle: case jtDouble:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Named shapes: the index each one walks, and the rows of a plain copy.
TEST(JetCursor, ThePlanWalksTheIndexWithTheLongestKeyPrefix) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  auto table = [&](const char* name) -> TJetTable& {
    return static_cast<TJetVirtualData&>(*c->FindVirtualData("", name)).Table();
  };
  auto primaryKey = [&](const char* name) { return table(name).GetPrimaryKey()->Name; };
  struct Case {
    const char* table;
    const char* where;
    std::string index;  // "" a scan
  } cases[] = {
      {"Orders", "OrderID = 10300", primaryKey("Orders")},
      {"Orders", "OrderID = 10300 AND Freight > 1", primaryKey("Orders")},
      {"Orders", "Freight > 1 AND OrderID = 10300 AND ShipCity <> 'x'", primaryKey("Orders")},
      {"Orders", "OrderID > 11000", primaryKey("Orders")},
      {"Orders", "OrderID > 10300 AND OrderID <= 10310", primaryKey("Orders")},
      {"Orders", "Freight > 1", ""},
      // A date compares as text in SQLite: the range of dates of such texts.
      {"Orders", "OrderDate > '1996-05-01'", "OrderDate"},
      {"Order Details", "OrderID = 10248 AND ProductID = 11", primaryKey("Order Details")},
      {"Order Details", "OrderID = 10248 AND ProductID > 11", primaryKey("Order Details")},
      {"Order Details", "ProductID = 11 AND OrderID = 10248 AND Quantity > 1", primaryKey("Order Details")},
      {"Customers", "CustomerID = 'ALFKI'", primaryKey("Customers")},
      {"Customers", "CustomerID > 'ALFKI'", ""},  // text keys narrow equalities only
  };
  for (const Case& k : cases) {
    std::string name = Quoted(k.table);
    std::string sql = "SELECT rowid FROM " + name + " WHERE " + k.where;
    SCOPED_TRACE(sql);
    EXPECT_EQ(PlannedIndex(*c, table(k.table), sql), k.index);
    Exec(*c, "DROP TABLE IF EXISTS temp.copy");
    Exec(*c, "CREATE TEMP TABLE copy AS SELECT rowid AS copy_rowid_, * FROM " + name);
    EXPECT_EQ(Sorted(Query(*c, sql)), Sorted(Query(*c, std::string("SELECT copy_rowid_ FROM temp.copy WHERE ") + k.where)));
  }
  // The key and another condition read the index path and one data page.
  int32_t depth = IndexDepth(*table("Orders").GetPrimaryKey()->Data);
  std::unique_ptr<TJetVirtualConnection> fresh = OpenData("jet3-northwind.mdb");
  uint64_t before = Reads(*fresh);
  EXPECT_EQ(Query(*fresh, "SELECT count(*) FROM Orders WHERE OrderID = 10300 AND Freight > 1"), Rows{{"i:1"}});
  EXPECT_LE(Reads(*fresh) - before, static_cast<uint64_t>(depth + 1));

  // A text column whose sort order the key tables do not cover serves no
  // equality: the walk would not narrow.
  table("Customers").GetColumn("CustomerID").SortOrderSupported = false;
  EXPECT_EQ(PlannedIndex(*c, table("Customers"), "SELECT * FROM Customers WHERE CustomerID = 'ALFKI'"), "");
  EXPECT_EQ(Query(*c, "SELECT count(*) FROM Customers WHERE CustomerID = 'ALFKI'"), Rows{{"i:1"}});
}

// Every index of the test files, by the shapes of its key: equality on a
// prefix, a prefix and a range on the next column, and either with a
// condition on a column outside the key. Each walks an index led by one of
// the constrained columns and gives the rows of a plain copy.
TEST(JetCursor, KeyShapesOfEveryIndexWalkAnIndexAndGiveTheRowsOfAPlainCopy) {
  int shapes = 0, descending = 0, multiColumn = 0;
  ForEachTableAndItsCopy(
      {"jet4-index.mdb", "ace14-index.accdb", "jet3-northwind.mdb", "jet3-indexcodes.mdb"},
      [&](TJetVirtualConnection& c, TJetTable& table, const std::string& name) {
      Rows all = Query(c, "SELECT * FROM " + name);
      if (all.empty()) return;
      auto field = [&](const TJetColumn* column) {
        for (size_t f = 0; f < table.DisplayColumns.size(); ++f)
          if (table.DisplayColumns[f] == column) return f;
        return table.DisplayColumns.size();
      };
      for (const auto& index : table.Indexes) {
        // The leading number columns of the key.
        std::vector<const TJetColumn*> key;
        for (int32_t k = 0; k < index->GetColumnCount() && IsNumberColumn(*index->GetColumn(k)); ++k)
          key.push_back(index->GetColumn(k));
        if (key.empty()) continue;
        const TJetColumn* outside = nullptr;
        for (const TJetColumn* column : table.DisplayColumns)
          if (!index->FindColumn(column->Name) && IsNumberColumn(*column)) outside = column;
        for (size_t r = 0; r < all.size(); r += std::max<size_t>(1, all.size() / 3)) {
          const auto& row = all[r];
          for (size_t length = 1; length <= key.size(); ++length) {
            std::string prefix, range;
            bool nulls = false;
            for (size_t k = 0; k < length; ++k) {
              const std::string& cell = row[field(key[k])];
              nulls = nulls || cell == "NULL";
              std::string col = Quoted(AnsiToUtf8(key[k]->Name));
              if (k + 1 < length) {
                prefix += (prefix.empty() ? "" : " AND ") + col + " = " + Literal(cell);
              } else {
                range = col + " >= " + Literal(cell) + " AND " + col + " < " + Literal(cell) + " + 100";
                prefix += (prefix.empty() ? "" : " AND ") + col + " = " + Literal(cell);
              }
            }
            if (nulls) continue;
            std::string rangeShape = range;
            for (size_t k = 0; k + 1 < length; ++k)
              rangeShape += " AND " + Quoted(AnsiToUtf8(key[k]->Name)) + " = " + Literal(row[field(key[k])]);
            std::vector<std::string> wheres = {prefix, rangeShape};
            if (outside) {
              std::string extra = Quoted(AnsiToUtf8(outside->Name)) + " IS NOT NULL";
              wheres.push_back(prefix + " AND " + extra);
              wheres.push_back(extra + " AND " + rangeShape);
            }
            for (const std::string& where : wheres) {
              std::string sql = "SELECT rowid FROM " + name + " WHERE " + where;
              SCOPED_TRACE(sql);
              ++shapes;
              descending += index->IsColumnAscending(static_cast<int32_t>(length - 1)) ? 0 : 1;
              multiColumn += length > 1 ? 1 : 0;
              std::string chosen = PlannedIndex(c, table, sql);
              ASSERT_NE(chosen, "");
              TJetIndex* walked = nullptr;
              for (const auto& other : table.Indexes)
                if (other->Name == chosen) walked = other.get();
              ASSERT_TRUE(walked);
              EXPECT_NE(std::find(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(length), walked->GetColumn(0)),
                        key.begin() + static_cast<std::ptrdiff_t>(length));
              EXPECT_EQ(Sorted(Query(c, sql)),
                        Sorted(Query(c, "SELECT copy_rowid_ FROM temp.copy WHERE " + where)));
            }
          }
        }
      }
      });
  EXPECT_GT(shapes, 100);
  EXPECT_GT(multiColumn, 10);
  EXPECT_GT(descending, 0);
}

// ORDER BY the leading integer columns of an index: walked in the index's
// direction, or backwards for the reverse of every term, the rows come in
// key order (a bound or a LIMIT included; nulls first going up and last
// going down, as SQLite orders them) and SQLite sorts nothing; terms that
// go partly along the index and partly against it, or an IN list before
// the ordered column, leave SQLite its sort. Either way the order is the
// plain copy's.
TEST(JetCursor, AnIndexWalkServesAnOrderByOfItsIntegerColumnsInEitherDirection) {
  auto isInteger = [](const TJetColumn& column) {
    return column.TypeCode == jtByte || column.TypeCode == jtInteger || column.TypeCode == jtLong ||
           column.TypeCode == jtBigInt;
  };
  auto sorts = [](TJetVirtualConnection& c, const std::string& sql) {
    for (const auto& row : Query(c, "EXPLAIN QUERY PLAN " + sql))
      if (row.back().find("TEMP B-TREE FOR ORDER BY") != std::string::npos) return true;
    return false;
  };
  int consumed = 0, reversed = 0, sorted = 0, prefixed = 0, bounds = 0;
  ForEachTableAndItsCopy(
      {"jet4-index.mdb", "ace14-index.accdb", "jet3-northwind.mdb", "jet3-indexcodes.mdb"},
      [&](TJetVirtualConnection& c, TJetTable& table, const std::string& name) {
      for (const auto& index : table.Indexes) {
        std::vector<const TJetColumn*> key;
        for (int32_t k = 0; k < index->GetColumnCount() && isInteger(*index->GetColumn(k)); ++k)
          key.push_back(index->GetColumn(k));
        if (key.empty()) continue;
        const bool walkable = !index->Data->IgnoresNulls();
        // Along the index, against it, and (two columns or more) the first
        // term along and the others against.
        for (int way : {0, 1, 2}) {
          if (way == 2 && key.size() < 2) continue;
          std::string columns, order;
          for (size_t k = 0; k < key.size(); ++k) {
            std::string col = Quoted(AnsiToUtf8(key[k]->Name));
            const bool along = way == 0 || (way == 2 && k == 0);
            bool descending = index->IsColumnAscending(static_cast<int32_t>(k)) != along;
            columns += (k ? ", " : "") + col;
            order += (k ? ", " : "") + col + (descending ? " DESC" : "");
          }
          for (const char* limit : {"", " LIMIT 3"}) {
            std::string sql = "SELECT " + columns + " FROM " + name + " ORDER BY " + order + limit;
            SCOPED_TRACE(sql);
            EXPECT_EQ(Query(c, sql), Query(c, "SELECT " + columns + " FROM temp.copy ORDER BY " + order + limit));
            if (way == 2) {
              EXPECT_TRUE(sorts(c, sql));
              ++sorted;
            } else if (walkable) {
              EXPECT_FALSE(sorts(c, sql));
              ++(way == 0 ? consumed : reversed);
            }
          }
          if (way == 2) continue;
          // A bound on the first column: the walk still goes in key order.
          std::string first = Quoted(AnsiToUtf8(key[0]->Name));
          Rows middle = Query(c, "SELECT " + first + " FROM temp.copy WHERE " + first + " IS NOT NULL ORDER BY " +
                                      first + " LIMIT 1 OFFSET (SELECT count(*) / 2 FROM temp.copy)");
          if (middle.empty()) continue;
          for (const char* op : {" <= ", " < ", " > ", " >= "}) {
            std::string where = " WHERE " + first + op + Literal(middle[0][0]);
            std::string bounded = "SELECT " + columns + " FROM " + name + where + " ORDER BY " + order;
            SCOPED_TRACE(bounded);
            EXPECT_EQ(Query(c, bounded), Query(c, "SELECT " + columns + " FROM temp.copy" + where + " ORDER BY " + order));
            ++bounds;
          }
        }
        if (key.size() < 2) continue;
        // One value of the first column: the walk orders by the second, in
        // either direction; an IN list of values does not.
        Rows firsts = Query(c, "SELECT DISTINCT " + Quoted(AnsiToUtf8(key[0]->Name)) + " FROM temp.copy WHERE " +
                                   Quoted(AnsiToUtf8(key[0]->Name)) + " IS NOT NULL LIMIT 2");
        if (firsts.size() < 2) continue;
        std::string first = Quoted(AnsiToUtf8(key[0]->Name)), second = Quoted(AnsiToUtf8(key[1]->Name));
        for (bool along : {true, false}) {
          std::string order = second + (index->IsColumnAscending(1) == along ? "" : " DESC");
          for (const std::string& where : {first + " = " + Literal(firsts[0][0]),
                                           first + " IN (" + Literal(firsts[0][0]) + ", " + Literal(firsts[1][0]) + ")"}) {
            for (const char* limit : {"", " LIMIT 2"}) {
              std::string sql = "SELECT " + second + " FROM " + name + " WHERE " + where + " ORDER BY " + order + limit;
              SCOPED_TRACE(sql);
              EXPECT_EQ(Query(c, sql),
                        Query(c, "SELECT " + second + " FROM temp.copy WHERE " + where + " ORDER BY " + order + limit));
              EXPECT_EQ(sorts(c, sql), where.find(" IN ") != std::string::npos);
              ++prefixed;
            }
          }
        }
      }
      });
  EXPECT_GT(consumed, 5);
  EXPECT_GT(reversed, 5);
  EXPECT_GT(sorted, 1);
  EXPECT_GT(prefixed, 1);
  EXPECT_GT(bounds, 40);
}

// An index that ignores nulls lacks the rows whose key is all null: it
// serves a search only with a term that rules them out (a comparison with
// a value, IS NOT NULL, <>), which then reaches the filter too, and never
// IS NULL alone. Either way the rows are the plain copy's. (The integer
// indexes of the files are taken as ignoring nulls: the rows they hold
// beyond such an index's are rows the filter turns away.)
TEST(JetCursor, AnIndexThatIgnoresNullsServesOnlySearchesThatRuleNullsOut) {
  int indexes = 0, walked = 0, ruledOutByTheirOwnTerm = 0;
  ForEachTableAndItsCopy(
      {"jet4-index.mdb", "jet3-northwind.mdb"},
      [&](TJetVirtualConnection& c, TJetTable& table, const std::string& name) {
      for (const auto& index : table.Indexes) {
        const TJetColumn& column = *index->GetColumn(0);
        if (index->GetColumnCount() != 1 || (column.TypeCode != jtLong && column.TypeCode != jtInteger)) continue;
        ++indexes;
        const uint8_t flags = index->Data->IndexFlags;
        index->Data->IndexFlags |= 0x02;
        const std::string col = Quoted(AnsiToUtf8(column.Name));
        Rows values = Query(c, "SELECT " + col + " FROM temp.copy WHERE " + col + " IS NOT NULL LIMIT 1");
        const std::string v = values.empty() ? "1" : Literal(values[0][0]);
        struct Shape {
          std::string where;
          bool mayWalk;  // the index may serve it
        } shapes[] = {
            {col + " IS NULL", false},
            {col + " IS NOT NULL", true},
            {col + " <> " + v, true},
            {col + " = " + v, true},
            {col + " >= " + v, true},
            {col + " IS NULL OR " + col + " = " + v, false},
        };
        for (const Shape& shape : shapes) {
          for (const std::string& order : {std::string(), " ORDER BY " + col}) {
            std::string sql = "SELECT rowid, " + col + " FROM " + name + " WHERE " + shape.where + order;
            SCOPED_TRACE(sql);
            const bool onIndex = PlannedIndex(c, table, sql) == index->Name;
            if (!shape.mayWalk) {
              EXPECT_FALSE(onIndex);
            }
            walked += onIndex ? 1 : 0;
            const bool narrows = shape.where.find(" = ") != std::string::npos || shape.where.find(">=") != std::string::npos;
            ruledOutByTheirOwnTerm += onIndex && !narrows ? 1 : 0;
            EXPECT_EQ(Sorted(Query(c, sql)),
                      Sorted(Query(c, "SELECT copy_rowid_, " + col + " FROM temp.copy WHERE " + shape.where)));
          }
        }
        index->Data->IndexFlags = flags;
      }
      });
  EXPECT_GT(indexes, 3);
  EXPECT_GT(walked, 10);
  EXPECT_GT(ruledOutByTheirOwnTerm, 0);
}
