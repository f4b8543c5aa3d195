// The Access virtual connection: connecting, registered tables, reading
// every table through SQL, stored queries as views, links, errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "JetTestUtil.h"
#include "access_provider/JetMetaData.h"
#include "access_provider/JetVirtualData.h"
#include "jet/index/JetCursor.h"
#include "jet/expr/JetQuery.h"
#include "foundation/DataUtils.h"
#include "platform/Bcd.h"
#include "platform/Numbers.h"

namespace {

std::string HexOf(const TBytes& bytes) {
  std::string text(2 * bytes.size(), '0');
  BinToHexText(bytes.data(), text.data(), static_cast<int>(bytes.size()));
  return text;
}

std::string RealCell(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", v);
  return std::string("r:") + buf;
}

// Digits from the first to the last non-zero one ("-0.0120" counts 2).
int SignificantDigits(const std::string& number) {
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

// Unsupported Fixed: the type code itself (a column of a code outside the
// type table keeps its bytes, fixed-length or not).
bool IsUnsupportedFixed(const TJetColumn& column) { return column.TypeCode == jtUnsupportedFixed; }

// The cell SQLite must give for a value the storage reader read.
std::string ExpectedCell(const TJetColumn& column, const TJetValue& v) {
  if (v.IsNull() || IsUnsupportedFixed(column)) return "NULL";
  switch (v.Kind) {
    case TJetValueKind::Boolean: return v.Int ? "i:1" : "i:0";
    case TJetValueKind::Integer: return "i:" + std::to_string(v.Int);
    case TJetValueKind::Double: return RealCell(v.Float);
    case TJetValueKind::Currency: {
      // A number when a double gives its digits back (at most 15
      // significant digits), else its exact text with four places.
      const std::string exact = v.GetAsString();
      return SignificantDigits(exact) <= 15 ? RealCell(std::strtod(exact.c_str(), nullptr)) : "t:" + exact;
    }
    case TJetValueKind::Decimal: {
      // Likewise, where the record set reads the double's shortest digits
      // back padded to the column's scale: a calculated value with
      // fraction digits beyond the column's scale keeps its trailing zeros
      // as text.
      const std::string exact = v.Dec.ToString();
      bool asNumber = SignificantDigits(exact) <= 15 && (v.Dec.Scale <= column.Scale || exact.back() != '0');
      return asNumber ? RealCell(std::strtod(exact.c_str(), nullptr)) : "t:" + exact;
    }
    case TJetValueKind::DateTime: {
      // To the millisecond, without trailing zeros.
      char text[JetDateTimeTextSize];
      return "t:" + std::string(text, JetDateTimeText(v.Float, text, true));
    }
    case TJetValueKind::Text: return "t:" + AnsiToUtf8(v.Str);
    case TJetValueKind::Bytes: return "b:" + HexOf(v.Data);
    case TJetValueKind::Guid: return "t:" + v.GuidText();
    case TJetValueKind::DateTimeExt: {
      // Microseconds, without trailing zeros.
      std::string text = v.Str.substr(0, 26);
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      return "t:" + text;
    }
    default: return "?";
  }
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

TEST(JetEngine, EveryTableReadsThroughSQLAsTheStorageReadsIt) {
  int tablesRead = 0;
  for (const std::string& file : TestFiles()) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    TSQLiteVirtualTables* tables = c->GetVirtualTables();
    ASSERT_GE(tables->Count(), 1);
    for (int i = 0; i < tables->Count(); ++i) {
      auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
      SCOPED_TRACE(data.TableName);
      Rows rows = Query(*c, "SELECT * FROM " + Quoted(AnsiToUtf8(data.TableName)));
      TJetTable& table = data.Table();
      TJetCursor cursor(table);
      size_t at = 0;
      while (cursor.MoveToNextRow()) {
        auto row = cursor.GetCurrentRow();
        ASSERT_LT(at, rows.size());
        ASSERT_EQ(rows[at].size(), static_cast<size_t>(row->Count()));
        for (int k = 0; k < row->Count(); ++k)
          ASSERT_EQ(rows[at][static_cast<size_t>(k)], ExpectedCell(*table.DisplayColumns[static_cast<size_t>(k)],
                                                                   row->Entries[static_cast<size_t>(k)].Value))
              << "row " << at << " column " << row->Entries[static_cast<size_t>(k)].Name;
        ++at;
      }
      EXPECT_EQ(at, rows.size());
      ++tablesRead;
    }
  }
  EXPECT_GT(tablesRead, 60);
}

// A row's columns are read as SQLite asks for them: asked one by one, or
// from the last to the first, each gives what the whole row gives.
TEST(JetEngine, ColumnsAskedAloneOrInReverseGiveTheValuesOfTheWholeRow) {
  int columnsRead = 0;
  for (const std::string& file : TestFiles()) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    TSQLiteVirtualTables* tables = c->GetVirtualTables();
    for (int i = 0; i < tables->Count(); ++i) {
      auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
      SCOPED_TRACE(data.TableName);
      const std::string from = " FROM " + Quoted(AnsiToUtf8(data.TableName));
      Rows rows = Query(*c, "SELECT *" + from);
      if (rows.empty()) continue;
      const TJetColumns& columns = data.Table().DisplayColumns;
      std::string reversed;
      for (size_t k = columns.size(); k-- > 0;)
        reversed += (reversed.empty() ? "" : ", ") + Quoted(AnsiToUtf8(columns[k]->Name));
      Rows backwards = Query(*c, "SELECT " + reversed + from);
      ASSERT_EQ(backwards.size(), rows.size());
      for (Rows::value_type& row : backwards) std::reverse(row.begin(), row.end());
      EXPECT_EQ(backwards, rows);
      for (size_t k = 0; k < columns.size(); ++k) {
        SCOPED_TRACE(columns[k]->Name);
        Rows alone = Query(*c, "SELECT " + Quoted(AnsiToUtf8(columns[k]->Name)) + from);
        ASSERT_EQ(alone.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(alone[r][0], rows[r][k]) << "row " << r;
        ++columnsRead;
      }
    }
  }
  EXPECT_GT(columnsRead, 300);
}

TEST(JetEngine, UnknownTypesKeepTheirBytesAndCalculatedDecimalsKeepTheirDigits) {
  // A column of an unknown type code keeps its bytes, variable-length or
  // fixed-length.
  std::unique_ptr<TJetVirtualConnection> u = OpenData("ace12-unsupported.accdb");
  EXPECT_EQ(Query(*u, "SELECT typeof(UnknownVar), UnknownFix FROM Test WHERE ID <= 2 ORDER BY ID"),
            (Rows{{"t:blob", "b:37000000"}, {"t:blob", "b:F3FFFFFF"}}));
  EXPECT_EQ(Query(*u, "SELECT ID FROM Test WHERE UnknownFix IS NULL"), Rows{});

  // A calculated Decimal has no scale of its own: values whose trailing
  // zeros a double drops go as exact text, yet compare as numbers.
  std::unique_ptr<TJetVirtualConnection> c = OpenData("ace14-calc.accdb");
  EXPECT_EQ(Query(*c, "SELECT DecimalTest, BigNumTest FROM Table1 WHERE ID = 3"),
            (Rows{{"t:0.012300", "t:0.00000000"}}));
  EXPECT_EQ(Query(*c, "SELECT ID FROM Table1 WHERE DecimalTest > 40 ORDER BY ID"), (Rows{{"i:1"}, {"i:4"}}));
}

TEST(JetEngine, StoredQueriesAreViews) {
  for (const std::string& file : TestFiles()) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    for (const auto& query : c->GetAccessDatabase().Queries()) {
      SCOPED_TRACE(query->Name);
      Rows views = Query(*c, "SELECT name FROM sqlite_master WHERE type = 'view' AND name = '" +
                                 AnsiToUtf8(query->Name) + "'");
      EXPECT_EQ(views.size(), query->IsSupported() ? 1u : 0u);
      if (!query->IsSupported()) continue;
      // Rows, never one Null row; or an error that names the query, also
      // where SQLite reads no column.
      const std::string view = Quoted(AnsiToUtf8(query->Name));
      Rows rows;
      std::string error = ErrorOf([&] { rows = Query(*c, "SELECT * FROM " + view); });
      if (error.empty()) {
        EXPECT_NE(rows, Rows{{"NULL"}});
      } else {
        EXPECT_NE(error.find("Stored query \"" + query->Name + "\""), std::string::npos) << error;
        // A view that cannot run fails where no column is read too; an
        // error of a row's value (a division by zero, a date out of range,
        // a column's value that is not of its type) comes with the value,
        // so a count that reads none may answer.
        const std::string named = "Stored query \"" + query->Name + "\"";
        const bool valueError =
            error.find(named + ":") != std::string::npos || error.find(named + ", column") != std::string::npos;
        const std::string counted = ErrorOf([&] { Query(*c, "SELECT count(*) FROM " + view); });
        if (!valueError || !counted.empty()) {
          EXPECT_EQ(counted, error);
        }
      }
    }
  }
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Query(*c, "SELECT * FROM \"Ten Most Expensive Products\""),
            Query(*c, "SELECT ProductName, UnitPrice FROM Products ORDER BY UnitPrice DESC LIMIT 10"));
  EXPECT_EQ(Query(*c, "SELECT * FROM \"Customers and Suppliers by City\""),
            Query(*c, "SELECT City, CompanyName, ContactName, 'Customers' AS Relationship FROM Customers UNION "
                      "SELECT City, CompanyName, ContactName, 'Suppliers' FROM Suppliers "
                      "ORDER BY City COLLATE ACCESS, CompanyName COLLATE ACCESS"));
  EXPECT_EQ(Query(*c, "SELECT count(*) FROM \"Customers and Suppliers by City\""), Rows{{"i:120"}});
}

TEST(JetEngine, SelectQueryGivesTheRowsOfTheSameQueryByHand) {
  for (const char* file : {"jet4-query.mdb", "ace14-query.accdb"}) {
    SCOPED_TRACE(file);
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    EXPECT_EQ(Query(*c, "SELECT * FROM SelectQuery"),
              Query(*c, "SELECT DISTINCT Table1.*, Table2.col1, Table2.col2, Table3.col3 "
                        "FROM (Table1 LEFT JOIN Table3 ON (Table1.col1 = Table3.col1)) INNER JOIN Table2 "
                        "ON (Table3.col1 = Table2.col2) AND (Table3.col1 = Table2.col1) "
                        "WHERE (Table2.col2 = 'foo' OR Table2.col2 IN ('buzz', 'bazz')) ORDER BY Table2.col1"));
  }
}

TEST(JetEngine, StoredQueryTextRunsOnlyAsOneSelect) {
  EXPECT_TRUE(TJetVirtualConnection::IsSingleSelect("SELECT 1"));
  EXPECT_TRUE(TJetVirtualConnection::IsSingleSelect("select a FROM [t;x] WHERE b = ';'"));
  for (const char* text : {"SELECT 1; DROP TABLE t", "SELECT 1; SELECT 2", "ATTACH DATABASE 'x' AS y",
                           "PRAGMA writable_schema = 1", "DELETE FROM t", "", "/* SELECT */"})
    EXPECT_FALSE(TJetVirtualConnection::IsSingleSelect(text)) << text;
}

TEST(JetEngine, SchemaNameOfTheFile) {
  struct Case {
    const char* file;
    const char* schema;
  } cases[] = {{"/x/y/Orders.mdb", "Orders"}, {"/x/y/archive", "archive"},   {"/x/y.d/file", "file"},
               {"/x/.hidden", ".hidden"},     {"C:\\data\\Sales.2020.accdb", "Sales.2020"},
               {"/data/main.mdb", "main_db"}, {"TEMP.accdb", "TEMP_db"},     {"", ""}};
  for (const Case& c : cases) {
    auto connection = CreateObject<TJetVirtualConnection>();
    connection->SetOption(optDatabase, Variant(std::string(c.file)));
    EXPECT_EQ(connection->SchemaName, c.schema) << c.file;
  }
}

TEST(JetEngine, FilesNamedLikeSQLiteSchemasOpen) {
  TempFolder folder;
  // A name in brackets or quotes is the name with them.
  for (const char* name : {"main.mdb", "temp.accdb", "[main].mdb", "\"temp\".accdb", "`x`.mdb", "[a]]b].mdb"}) {
    SCOPED_TRACE(name);
    auto c = NewJetConnection(folder.Copy(std::string(name).find("mdb") != std::string::npos ? "jet3-northwind.mdb"
                                                                                             : "ace14-table1.accdb",
                                          name));
    EXPECT_TRUE(c->GetConnected());
    EXPECT_FALSE(Query(*c, "SELECT * FROM sqlite_master").empty());
  }
}

TEST(JetEngine, LinkedTablesFollowTheirDatabase) {
  // The link names a Windows path: Connect goes on without the table.
  std::unique_ptr<TJetVirtualConnection> c = OpenData("ace12-linker.accdb");
  const std::string* why = c->UnusableTableMessage("Table2");
  ASSERT_NE(why, nullptr);
  EXPECT_FALSE(why->empty());
  EXPECT_EQ(ErrorOf([&] { RecordSetRows(*c, "SELECT * FROM Table2"); }), *why);
  EXPECT_EQ(RecordSetRows(*c, "SELECT * FROM Table1").size(), 1u);

  // Found beside a copy under the name the link gives.
  TempFolder folder;
  std::string linker = folder.Copy("ace12-linker.accdb");
  folder.Copy("ace12-linkee.accdb", "linkeeTest.accdb");
  std::unique_ptr<TJetVirtualConnection> linked = NewJetConnection(linker);
  EXPECT_EQ(linked->UnusableTableMessage("Table2"), nullptr);
  std::unique_ptr<TJetVirtualConnection> target = OpenData("ace12-linkee.accdb");
  Rows rows = Query(*linked, "SELECT * FROM Table2");
  EXPECT_FALSE(rows.empty());
  EXPECT_TRUE(rows == Query(*target, "SELECT * FROM Table1") || rows == Query(*target, "SELECT * FROM Table2"));
}

TEST(JetEngine, AFailedConnectNamesTheCauseAndLeavesNothingOpen) {
  TempFolder folder;
  std::string missing = folder.Path() + "/missing.mdb";
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {{missing, "Database file does not exist: " + missing},
               {DataFile("ace14-encrypted.accdb"), "Encrypted databases are not supported yet"}};
  for (const Case& c : cases) {
    auto connection = NewJetConnection(c.path, true, false);
    EXPECT_EQ(ErrorOf([&] { connection->Connect(""); }), c.message);
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_FALSE(connection->GetAccessDatabase().IsOpen());
    EXPECT_FALSE(connection->Busy);
    // The same object connects to a good file afterwards.
    connection->SetOption(optDatabase, Variant(DataFile("ace14-table1.accdb")));
    connection->Connect("");
    EXPECT_EQ(Query(*connection, "SELECT count(*) FROM Table1"), Rows{{"i:3"}});
  }
}

TEST(JetEngine, ReadOnlyConnectionsShareAFileAWritableOneHoldsItAlone) {
  std::unique_ptr<TJetVirtualConnection> a = OpenData("jet3-northwind.mdb");
  std::unique_ptr<TJetVirtualConnection> b = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Query(*a, "SELECT count(*) FROM Shippers"), Query(*b, "SELECT count(*) FROM Shippers"));

  TempFolder folder;
  std::string copy = folder.Copy("jet3-northwind.mdb");
  std::unique_ptr<TJetVirtualConnection> writer = NewJetConnection(copy, false);
  for (bool readOnly : {true, false}) {
    auto other = NewJetConnection(copy, readOnly, false);
    EXPECT_FALSE(ErrorOf([&] { other->Connect(""); }).empty()) << readOnly;
    EXPECT_FALSE(other->GetConnected());
  }
  writer->Disconnect();
  EXPECT_TRUE(NewJetConnection(copy, true)->GetConnected());
}

namespace {

// A decimal text without trailing fraction zeros ("12.50" -> "12.5").
std::string Trimmed(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
}

}  // namespace

TEST(JetEngine, CurrencyAndDecimalReachTheRecordSetExactlyAndCompareAsNumbers) {
  int cells = 0;
  for (const std::string& file : TestFiles()) {
    std::unique_ptr<TJetVirtualConnection> c = OpenData(file);
    TSQLiteVirtualTables* tables = c->GetVirtualTables();
    for (int i = 0; i < tables->Count(); ++i) {
      auto& data = static_cast<TJetVirtualData&>(*tables->Items(i)->GetData());
      TJetTable& table = data.Table();
      for (const TJetColumn* column : table.DisplayColumns) {
        if (column->TypeCode != jtCurrency && column->TypeCode != jtNumeric) continue;
        SCOPED_TRACE(file + " " + data.TableName + "." + column->Name);
        std::string name = Quoted(AnsiToUtf8(column->Name)), from = " FROM " + Quoted(AnsiToUtf8(data.TableName));
        Rows got = RecordSetRows(*c, "SELECT " + name + from);
        TJetCursor cursor(table);
        size_t at = 0;
        while (cursor.MoveToNextRow()) {
          TJetValue v = cursor.GetCurrentValue(*column);
          ASSERT_LT(at, got.size());
          std::string exact = v.IsNull() ? "NULL" : Trimmed(v.GetAsString());
          EXPECT_EQ(Trimmed(got[at][0]), exact);
          ++at;
          ++cells;
        }
        // Numbers, not text: every value lies below a number far beyond it.
        EXPECT_EQ(Query(*c, "SELECT count(*)" + from + " WHERE " + name + " > 1e30"), Rows{{"i:0"}});
      }
    }
  }
  EXPECT_GT(cells, 100);
}

// Statements that make SQLite reset its schema, run straight on the
// connection's database: afterwards SQLite connects a virtual table again
// on its next use, dropping it included, and reads its definition from the
// file. Disconnecting (and freeing) must still drop the tables before the
// file's tables go.
TEST(JetEngine, DisconnectAfterASchemaResetDropsTheTablesBeforeTheFileCloses) {
  const char* const resets[] = {"PRAGMA schema_version = 4242", "ATTACH DATABASE '/nonexistent/folder/x.db' AS x",
                                "VACUUM"};
  for (const char* reset : resets) {
    SCOPED_TRACE(reset);
    std::unique_ptr<TJetVirtualConnection> connection = OpenData("jet3-northwind.mdb");
    EXPECT_EQ(Query(*connection, "SELECT count(*) FROM Shippers"), Rows{{"i:3"}});
    ErrorOf([&] { Exec(*connection, reset); });
    connection->Disconnect();
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_FALSE(connection->GetAccessDatabase().IsOpen());
    // The same object connects again, and is freed after another reset
    // without a disconnect of its own.
    connection->Connect("");
    EXPECT_EQ(Query(*connection, "SELECT count(*) FROM Shippers"), Rows{{"i:3"}});
    ErrorOf([&] { Exec(*connection, reset); });
    connection.reset();
  }
}

// SQLite refuses to drop the virtual tables of a query_only database;
// closing it takes them all the same, and nothing is left to raise.
TEST(JetEngine, DisconnectOfAQueryOnlyDatabaseClosesWithoutAnError) {
  std::unique_ptr<TJetVirtualConnection> connection = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Query(*connection, "SELECT count(*) FROM Shippers"), Rows{{"i:3"}});
  Exec(*connection, "PRAGMA query_only = ON");
  EXPECT_NO_THROW(connection->Disconnect());
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_FALSE(connection->GetAccessDatabase().IsOpen());
}

// Damaged table definitions (a column name's length or characters, and
// bytes of the definition page) through the whole SQL road: each copy connects or is
// refused, every table is queried (each may fail alone), and then the
// connection disconnects and is freed. The sanitizer build runs the same
// loop, so a disconnect that frees the file's tables before the virtual
// tables that point at them shows as bad memory.
TEST(JetEngine, DamagedDefinitionsConnectQueryAndDisconnectCleanly) {
  std::ifstream in(DataFile("ace14-table1.accdb"), std::ios::binary);
  const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name("D\0a\0t\0a\0", 8);
  const size_t at = std::string_view(original.data(), original.size()).find(std::string("\x08\0", 2) + name);
  ASSERT_NE(at, std::string::npos);
  const size_t page = at / 4096 * 4096;
  std::mt19937 rng(2112);
  TempFolder folder;
  int connected = 0, refused = 0;
  for (int n = 0; n < 40; ++n) {
    std::vector<char> bytes = original;
    if (n < 8) {
      const uint16_t lengths[] = {9, 10, 14, 1, 0, 0xFFFF, 0x7F00, 200};
      bytes[at] = static_cast<char>(lengths[n] & 0xFF);
      bytes[at + 1] = static_cast<char>(lengths[n] >> 8);
    } else if (n < 12) {
      // A zero character in the name: SQLite cannot read the declaration.
      bytes[at + 2 + 2 * static_cast<size_t>(n - 8)] = 0;
    } else {
      for (int k = 0; k < 3; ++k) bytes[page + rng() % 4096] = static_cast<char>(rng());
    }
    const std::string path = folder.Path() + "/copy" + std::to_string(n) + ".accdb";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE("copy " + std::to_string(n));
    std::unique_ptr<TJetVirtualConnection> connection = NewJetConnection(path, true, false);
    try {
      connection->Connect("");
    } catch (const Exception&) {
      ++refused;
      continue;
    }
    ++connected;
    for (const char* sql : {"SELECT * FROM Table1", "SELECT count(*) FROM MSysObjects", "SELECT 1"}) {
      try {
        Query(*connection, sql);
      } catch (const Exception&) {
        // a damaged table fails alone, or every statement does
      }
    }
    if (n % 2 == 0) {
      EXPECT_NO_THROW(connection->Disconnect());
    }
    connection.reset();
  }
  EXPECT_GT(connected, 0);
  EXPECT_EQ(connected + refused, 40);
}
