/*
 * Turns query definition rows into SQL text and compares it with the exact text expected, line
 * breaks included. The first test makes its rows by hand and feeds them through Sql or, for
 * definitions that must be refused, through Error. The second takes the stored queries of a real
 * database, converts each, and then loads one of them again by its object id to see that both ways
 * give the same text.
 */
#include <gtest/gtest.h>

#include <map>

#include "JetTestUtil.h"
#include "jet/expr/JetQuery.h"
#include "jet/storage/JetDatabase.h"

namespace {

// What a row's fields mean depends on its attribute: for a join, the expression is the condition,
// the names are the two tables and the flag is the join type; for a column, the first name is its
// alias.
TJetQueryRow Row(int attribute, const std::string& expression, const std::string& name1 = "",
                 const std::string& name2 = "", int32_t flag = 0) {
  TJetQueryRow r;
  r.Attribute = attribute;
  r.Expression = expression;
  r.Name1 = name1;
  r.Name2 = name2;
  r.Flag = flag;
  return r;
}

// The flags choose the kind of query: 0 builds a SELECT, 128 a UNION, and 0x30 is refused. Rows
// are added in the order given, which is also the order of columns and tables in the text.
std::string Sql(uint32_t flags, const std::vector<TJetQueryRow>& rows) {
  TJetQuery q("q", 1, flags);
  for (const auto& r : rows) q.AddRow(r);
  return q.GetSQL();
}

// The text is dropped, as only the error matters. Other exception types are not caught and fail
// the test.
std::string Error(uint32_t flags, const std::vector<TJetQueryRow>& rows) {
  try {
    Sql(flags, rows);
  } catch (const EJetError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(JetQuery, SelectTextFromRows) {
  // In a flag row the bits add up: 1 adds *, 2 DISTINCT, 8 DISTINCTROW, 16 TOP with the count from
  // the first name, 32 PERCENT. So 2 + 16 + 32 with "5" gives DISTINCT TOP 5 PERCENT, while 2 + 16
  // without a count gives plain DISTINCT.
  struct Case {
    std::vector<TJetQueryRow> rows;
    std::string sql;
  } cases[] = {
      {{Row(jaCOLUMN, "Orders.Id"), Row(jaCOLUMN, "[Total]*2", "Double Total"), Row(jaTABLE, "", "Orders"),
        Row(jaWHERE, "Orders.Id>5"), Row(jaORDERBY, "Orders.Id", "D")},
       "SELECT Orders.Id, [Total]*2 AS [Double Total]\r\nFROM Orders\r\nWHERE Orders.Id>5\r\nORDER BY Orders.Id DESC"},
      {{Row(jaTABLE, "", "A"), Row(jaTABLE, "", "B"), Row(jaTABLE, "", "C"), Row(jaJOIN, "c1", "A", "B", 1),
        Row(jaJOIN, "c2", "B", "C", 2), Row(jaFLAG, "", "", "", 1)},
       "SELECT *\r\nFROM (A INNER JOIN B ON (c1)) LEFT JOIN C ON (c2)"},
      {{Row(jaTABLE, "", "A"), Row(jaTABLE, "", "B"), Row(jaJOIN, "c1", "A", "B", 2), Row(jaJOIN, "c2", "A", "B", 2),
        Row(jaCOLUMN, "a")},
       "SELECT a\r\nFROM A LEFT JOIN B ON (c2) AND (c1)"},
      {{Row(jaTABLE, "", "A"), Row(jaJOIN, "c", "A", "Other Table", 1), Row(jaCOLUMN, "a")},
       "SELECT a\r\nFROM A INNER JOIN Other Table ON (c)"},
      {{Row(jaFLAG, "", "", "", 2 | 16), Row(jaCOLUMN, "a")}, "SELECT DISTINCT a"},
      {{Row(jaFLAG, "", "10", "", 16 | 32), Row(jaCOLUMN, "a")}, "SELECT TOP 10 PERCENT a"},
      {{Row(jaFLAG, "", "10", "", 8 | 16), Row(jaCOLUMN, "a")}, "SELECT DISTINCTROW TOP 10 a"},
      {{Row(jaFLAG, "", "5", "", 2 | 16 | 32), Row(jaCOLUMN, "a")}, "SELECT DISTINCT TOP 5 PERCENT a"},
      {{Row(jaFLAG, "", "", "", 1), Row(jaCOLUMN, "a")}, "SELECT a, *"},
      {{Row(jaCOLUMN, "a"), Row(jaTABLE, "", "Order Details"), Row(jaTABLE, "", "db.Orders"),
        Row(jaTABLE, "C:\\x.mdb", "T")},
       "SELECT a\r\nFROM [Order Details], db.Orders, [C:\\x.mdb].T"},
      // A type row of a select query is passed over.
      {{Row(jaTYPE, ""), Row(jaCOLUMN, "a")}, "SELECT a"},
  };
  // Two joins of the same pair merge into one ON, the later condition first: c1 then c2 gives (c2)
  // AND (c1). Joins over different pairs nest in parentheses instead.
  for (const auto& c : cases) EXPECT_EQ(Sql(0, c.rows), c.sql);
  // A flag row of 0 gives UNION ALL; without any flag row, as in the next check, the duplicates
  // are removed by a plain UNION.
  EXPECT_EQ(Sql(128, {Row(jaTABLE, "SELECT 1", "", "X7YZ_____1"), Row(jaTABLE, "SELECT 2", "", "X7YZ_____2"),
                      Row(jaFLAG, "", "", "", 0)}),
            "SELECT 1\r\nUNION ALL \r\nSELECT 2");
  EXPECT_EQ(Sql(128, {Row(jaTABLE, "SELECT 1", "", "X7YZ_____1"), Row(jaTABLE, "SELECT 2", "", "X7YZ_____2")}),
            "SELECT 1\r\nUNION \r\nSELECT 2");
  // Conditions on one pair can only merge when their join types agree; here 1 (inner) meets 2
  // (left).
  EXPECT_EQ(Error(0, {Row(jaTABLE, "", "A"), Row(jaTABLE, "", "B"), Row(jaJOIN, "c1", "A", "B", 1),
                      Row(jaJOIN, "c2", "A", "B", 2)}),
            "Inconsistent join types for A and B");
  // A table joined to itself under one name is refused with the same message, though there is only
  // one join.
  EXPECT_EQ(Error(0, {Row(jaTABLE, "", "A"), Row(jaJOIN, "c1", "A", "A", 1)}), "Inconsistent join types for A and A");
  EXPECT_EQ(Error(0, {Row(jaTABLE, "", "A"), Row(jaTABLE, "", "B"), Row(jaJOIN, "c1", "A", "B", 4)}),
            "Unsupported JOIN type 4");
  EXPECT_EQ(Error(0x30, {}), "Query type is not supported");
}

TEST(JetQuery, EveryStoredQueryOfNorthwindLoads) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  EXPECT_TRUE(db.QueryErrors().empty());
  ASSERT_GE(db.Queries().size(), 20u);
  std::map<std::string, std::string> texts;
  // A query may be refused only for its type. Any other message fails the check in the handler,
  // with the query's name beside it.
  int converted = 0, refused = 0;
  for (const auto& q : db.Queries()) {
    try {
      texts[q->Name] = q->GetSQL();
      ++converted;
    } catch (const EJetError& e) {
      EXPECT_EQ(e.Message(), "Query type is not supported") << q->Name;
      ++refused;
    }
  }
  EXPECT_EQ(converted + refused, static_cast<int>(db.Queries().size()));
  // Looking up a name that was not converted yields an empty string, so a missing query fails here
  // as a plain text difference.
  EXPECT_EQ(texts["Order Subtotals"],
            "SELECT DISTINCTROW [Order Details].OrderID, Sum(CCur([UnitPrice]*[Quantity]*(1-[Discount])/100)*100) "
            "AS Subtotal\r\nFROM [Order Details]\r\nGROUP BY [Order Details].OrderID");
  EXPECT_EQ(texts["Current Product List"],
            "SELECT [Product List].ProductID, [Product List].ProductName\r\nFROM Products AS [Product List]\r\n"
            "WHERE ((([Product List].Discontinued)=No))\r\nORDER BY [Product List].ProductName");
  EXPECT_EQ(texts["Ten Most Expensive Products"],
            "SELECT DISTINCTROW TOP 10 Products.ProductName AS TenMostExpensiveProducts, Products.UnitPrice\r\n"
            "FROM Products\r\nORDER BY Products.UnitPrice DESC");
  // Only the FROM clause is checked: a join may stand as the right side of another, and it keeps
  // its own parentheses.
  EXPECT_NE(texts["Employee Sales by Country"].find(
                "\r\nFROM Employees INNER JOIN (Orders INNER JOIN [Order Subtotals] ON (Orders.OrderID = "
                "[Order Subtotals].OrderID)) ON (Employees.EmployeeID = Orders.EmployeeID)\r\n"),
            std::string::npos);
  // The same query's rows read through its own cursor search.
  TJetQuery again("Order Subtotals", 0, 0);
  // The id has to be set before LoadRows, which uses it to pick this query's rows out of the
  // table. The flags can stay 0 because this is a select query.
  for (const auto& q : db.Queries())
    if (q->Name == "Order Subtotals") again.ObjectId = q->ObjectId;
  again.LoadRows(*db.QueriesTable);
  EXPECT_EQ(again.GetSQL(), texts["Order Subtotals"]);
}

}  // namespace
