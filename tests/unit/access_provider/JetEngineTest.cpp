// The Access virtual connection: connecting, registered tables, reading
// every table through SQL, stored queries as views, links, errors.
#include <gtest/gtest.h>

#include <cmath>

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

// Unsupported Fixed: the type code itself, or a fixed-length column of a
// code outside the type table.
bool IsUnsupportedFixed(const TJetColumn& column) {
  return column.TypeCode == jtUnsupportedFixed ||
         (!TJetDataType::FindTypeDesc(column.TypeCode) && !column.IsVariableLength);
}

// The cell SQLite must give for a value the storage reader read.
std::string ExpectedCell(const TJetColumn& column, const TJetValue& v) {
  if (v.IsNull() || IsUnsupportedFixed(column)) return "NULL";
  switch (v.Kind) {
    case TJetValueKind::Boolean: return v.Int ? "i:1" : "i:0";
    case TJetValueKind::Integer: return "i:" + std::to_string(v.Int);
    case TJetValueKind::Double: return RealCell(v.Float);
    case TJetValueKind::Currency: return RealCell(static_cast<double>(v.Int) / 10000.0);
    case TJetValueKind::Decimal: {
      // A number when its double gives the exact digits back at 15
      // significant digits (what the record set reads, padded to the
      // column's scale), else exact text: a calculated value with fraction
      // digits beyond the column's scale keeps its trailing zeros as text.
      double d = v.Dec.ToDouble();
      std::string digits = FloatToStrG(d, 15);
      std::string exact = v.Dec.ToString();
      bool asNumber = std::fabs(d) < 1e15 && (d == 0 || std::fabs(d) >= 1e-4) &&
                      BcdCompare(StrToBcd(digits), StrToBcd(exact)) == 0 &&
                      (v.Dec.Scale <= column.Scale || digits == exact);
      return asNumber ? RealCell(d) : "t:" + exact;
    }
    case TJetValueKind::DateTime: return "t:" + JetDateTimeText(v.Float);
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

TEST(JetEngine, UnsupportedFixedReadsNullAndCalculatedDecimalsKeepTheirDigits) {
  // A fixed-length column of an unknown type code reads as NULL; a
  // variable-length one keeps its bytes.
  std::unique_ptr<TJetVirtualConnection> u = OpenData("ace12-unsupported.accdb");
  EXPECT_EQ(Query(*u, "SELECT typeof(UnknownVar), UnknownFix FROM Test WHERE ID <= 2"),
            (Rows{{"t:blob", "NULL"}, {"t:blob", "NULL"}}));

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
        EXPECT_EQ(ErrorOf([&] { Query(*c, "SELECT count(*) FROM " + view); }), error);
      }
    }
  }
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Query(*c, "SELECT * FROM \"Ten Most Expensive Products\""),
            Query(*c, "SELECT ProductName, UnitPrice FROM Products ORDER BY UnitPrice DESC LIMIT 10"));
  EXPECT_EQ(Query(*c, "SELECT * FROM \"Customers and Suppliers by City\""),
            Query(*c, "SELECT City, CompanyName, ContactName, 'Customers' AS Relationship FROM Customers UNION "
                      "SELECT City, CompanyName, ContactName, 'Suppliers' FROM Suppliers "
                      "ORDER BY City, CompanyName"));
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
  for (const char* name : {"main.mdb", "temp.accdb"}) {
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
  const std::string* why = c->FailedLinkMessage("Table2");
  ASSERT_NE(why, nullptr);
  EXPECT_FALSE(why->empty());
  EXPECT_EQ(ErrorOf([&] { RecordSetRows(*c, "SELECT * FROM Table2"); }), *why);
  EXPECT_EQ(RecordSetRows(*c, "SELECT * FROM Table1").size(), 1u);

  // Found beside a copy under the name the link gives.
  TempFolder folder;
  std::string linker = folder.Copy("ace12-linker.accdb");
  folder.Copy("ace12-linkee.accdb", "linkeeTest.accdb");
  std::unique_ptr<TJetVirtualConnection> linked = NewJetConnection(linker);
  EXPECT_EQ(linked->FailedLinkMessage("Table2"), nullptr);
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
