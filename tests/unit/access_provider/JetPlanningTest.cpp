// Where the plans of an Access table come from: its own indexes
// (TJetVirtualData::ChooseIndex), for every statement. The general planning
// of the virtual-table module (the row source's cost estimate and local
// indexes built on demand) serves other row sources only; an Access table
// must never reach it, whatever its WHERE and ORDER BY.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "JetTestUtil.h"
#include "access_provider/JetVirtualData.h"
#include "access_provider/JetVirtualTable.h"

namespace {

class TPlanCountingData : public TJetVirtualData {
public:
  using TJetVirtualData::TJetVirtualData;

  mutable int Choices = 0;
  mutable int Estimates = 0;
  int LocalIndexLookups = 0;

  bool ChooseIndex(const std::vector<TVirtualPlanTerm>& terms, const std::vector<TVirtualOrderTerm>& orderBy,
                   TVirtualIndexChoice& choice) const override {
    ++Choices;
    return TJetVirtualData::ChooseIndex(terms, orderBy, choice);
  }
  void EstimateCost(const TVirtualConstraint& plan, double& cost) const override {
    ++Estimates;
    TJetVirtualData::EstimateCost(plan, cost);
  }
  int32_t FindLocalIndex(TVirtualConstraint& plan) override {
    ++LocalIndexLookups;
    return TJetVirtualData::FindLocalIndex(plan);
  }
};

}  // namespace

TEST(JetPlanning, AnAccessTablePlansWithItsOwnIndexesOnly) {
  std::unique_ptr<TJetVirtualConnection> connection = OpenData("jet3-northwind.mdb");
  auto owned = std::make_unique<TPlanCountingData>(connection.get(), "Orders");
  TPlanCountingData& data = *owned;
  connection->RegisterVirtualData(std::string(), "Rec", std::move(owned));
  connection->CreatePendingTables();
  // Keys and other columns, bounds, inequalities, nulls, a text term, an
  // order the index serves and one it does not, and a join.
  for (const char* sql : {"SELECT count(*) FROM Rec",
                          "SELECT OrderID FROM Rec WHERE OrderID = 10248",
                          "SELECT OrderID FROM Rec WHERE OrderID > 11000 ORDER BY OrderID DESC",
                          "SELECT OrderID FROM Rec WHERE ShipVia <> 1 AND Freight >= 10",
                          "SELECT OrderID FROM Rec WHERE ShippedDate IS NULL",
                          "SELECT OrderID FROM Rec WHERE CustomerID = 'VINET' ORDER BY ShipName",
                          "SELECT a.OrderID FROM Rec a JOIN Rec b ON b.OrderID = a.OrderID + 1"}) {
    const int before = data.Choices;
    RecordSetRows(*connection, sql);
    EXPECT_GT(data.Choices, before) << sql;
  }
  EXPECT_EQ(data.Estimates, 0);
  EXPECT_EQ(data.LocalIndexLookups, 0);
}

// A comparison of an integer column with any value SQLite passes, as one
// inclusive bound or key within the column's range, or no row; the ranges
// of Byte and Integer columns, which the files at hand index nowhere.
TEST(JetPlanning, IntegerComparisonsBecomeOneKeyOrBoundWithinTheColumnsRange) {
  enum TKind { Int, Real, Text, Null };
  struct TCase {
    uint8_t Type;
    TExpressionType Op;
    TKind Kind;
    double Value;
    bool Matches;
    TExpressionType SearchOp;
    int64_t Key;
  };
  const TCase cases[] = {
      {jtByte, ntEqual, Int, 255, true, ntEqual, 255},
      {jtByte, ntEqual, Int, 256, false, ntUnknown, 0},
      {jtByte, ntEqual, Int, -1, false, ntUnknown, 0},
      {jtByte, ntLess, Int, 0, false, ntUnknown, 0},
      {jtByte, ntLess, Int, 1000, true, ntLessEqual, 255},
      {jtByte, ntMore, Int, 255, false, ntUnknown, 0},
      {jtByte, ntMore, Int, -7, true, ntMoreEqual, 0},
      {jtByte, ntMoreEqual, Real, 2.5, true, ntMoreEqual, 3},
      {jtByte, ntLessEqual, Real, -0.5, false, ntUnknown, 0},
      {jtByte, ntLess, Real, 0.5, true, ntLessEqual, 0},
      {jtInteger, ntMore, Real, 2.5, true, ntMoreEqual, 3},
      {jtInteger, ntMore, Real, 2.0, true, ntMoreEqual, 3},
      {jtInteger, ntLess, Real, -2.5, true, ntLessEqual, -3},
      {jtInteger, ntLess, Real, 40000.5, true, ntLessEqual, INT16_MAX},
      {jtInteger, ntMoreEqual, Real, -1e300, true, ntMoreEqual, INT16_MIN},
      {jtInteger, ntEqual, Real, 16.0, true, ntEqual, 16},
      {jtInteger, ntEqual, Real, 16.5, false, ntUnknown, 0},
      {jtInteger, ntEqual, Real, 40000.0, false, ntUnknown, 0},
      {jtInteger, ntLess, Text, 0, true, ntMoreEqual, INT16_MIN},
      {jtInteger, ntMoreEqual, Text, 0, false, ntUnknown, 0},
      {jtInteger, ntEqual, Null, 0, false, ntUnknown, 0},
      {jtInteger, ntLessEqual, Null, 0, false, ntUnknown, 0},
      {jtBigInt, ntMore, Int, static_cast<double>(INT64_MAX), false, ntUnknown, 0},
      {jtBigInt, ntLess, Real, 9223372036854775808.0, true, ntMoreEqual, INT64_MIN},
      {jtBigInt, ntMoreEqual, Real, 9223372036854775808.0, false, ntUnknown, 0},
      {jtBigInt, ntMoreEqual, Real, -9223372036854775808.0, true, ntMoreEqual, INT64_MIN},
      {jtBigInt, ntLess, Real, -9223372036854775808.0, false, ntUnknown, 0},
  };
  for (const TCase& c : cases) {
    TVirtualValue value;
    switch (c.Kind) {
      case Int: value.SetInteger(c.Value >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(c.Value)); break;
      case Real: value.SetFloat(c.Value); break;
      case Text: value.SetAnsiString("x"); break;
      case Null: break;
    }
    TExpressionType op = ntUnknown;
    int64_t key = 0;
    const bool matches = TJetVirtualCursor::IntegerSearch(c.Type, c.Op, value, op, key);
    SCOPED_TRACE(testing::Message() << int(c.Type) << " op " << int(c.Op) << " kind " << int(c.Kind) << " " << c.Value);
    EXPECT_EQ(matches, c.Matches);
    if (!matches || !c.Matches) continue;
    EXPECT_EQ(op, c.SearchOp);
    EXPECT_EQ(key, c.Key);
  }
}

namespace {

// The plan EXPLAIN QUERY PLAN shows: its steps joined.
std::string PlanOf(TJetVirtualConnection& connection, const std::string& sql) {
  std::string plan;
  for (const auto& row : RecordSetRows(connection, "EXPLAIN QUERY PLAN " + sql)) plan += row.back() + " | ";
  return plan;
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

// A two-sided range of one indexed column grouped or ordered by another
// indexed column: the range is read and its rows sorted, however many rows
// the table holds (an ordered walk of the other index reads them all);
// without a range the walk of the index serves the order. Each plan, at
// each row count the planner sees, answers what a scan answers.
TEST(JetPlanning, ARangeGroupedByAnotherIndexReadsTheRangeAtEveryRowCount) {
  std::unique_ptr<TJetVirtualConnection> connection = OpenData("jet3-northwind.mdb");
  auto owned = std::make_unique<TJetVirtualData>(connection.get(), "Orders");
  TJetTable& table = owned->Table();
  connection->RegisterVirtualData(std::string(), "Rec", std::move(owned));
  connection->CreatePendingTables();
  const std::string range = " WHERE OrderDate >= '1995-01-01' AND OrderDate < '1995-03-01'";
  const std::string scanned = " WHERE +OrderDate >= '1995-01-01' AND +OrderDate < '1995-03-01'";
  struct TCase {
    std::string Sql;          // {w}: the WHERE, {g}: the grouped or ordered column
    std::string Index;        // the index the plan walks ("" for a scan)
    bool Sorts;               // SQLite sorts the rows
  };
  const TCase cases[] = {
      {"SELECT ShipVia, count(*), max(ShipName) FROM Rec{w} GROUP BY {g}ShipVia", "OrderDate", true},
      {"SELECT EmployeeID, count(*), max(ShipName) FROM Rec{w} GROUP BY {g}EmployeeID", "OrderDate", true},
      {"SELECT ShipVia, ShipName, OrderID FROM Rec{w} ORDER BY {g}ShipVia", "OrderDate", true},
      {"SELECT OrderID, ShipName FROM Rec ORDER BY {g}OrderID", "PrimaryKey", false},
      {"SELECT EmployeeID, OrderID FROM Rec WHERE Freight > 10 ORDER BY {g}EmployeeID", "EmployeeID", false},
  };
  auto form = [](std::string sql, const std::string& where, const std::string& group, int32_t rows) {
    if (size_t at = sql.find("{w}"); at != std::string::npos) sql.replace(at, 3, where);
    sql.replace(sql.find("{g}"), 3, group);
    // (The row count in a comment: a statement of its own.)
    return sql + " /* " + std::to_string(rows) + " */";
  };
  const int32_t stored = table.RowCount;
  for (int32_t rows : {stored, 200'000, 1'000'000, 3'000'000, 100'000'000}) {
    table.RowCount = rows;
    for (const TCase& c : cases) {
      const std::string chosen = form(c.Sql, range, "", rows);
      SCOPED_TRACE(chosen);
      const std::string plan = PlanOf(*connection, chosen);
      EXPECT_NE(plan.find(";" + c.Index + " "), std::string::npos) << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE") != std::string::npos, c.Sorts) << plan;
      const std::string scan = form(c.Sql, scanned, "+", rows);
      EXPECT_EQ(PlanOf(*connection, scan).find(";"), std::string::npos);
      const Rows ours = RecordSetRows(*connection, chosen), theirs = RecordSetRows(*connection, scan);
      EXPECT_FALSE(ours.empty());
      // The same rows; ordered ones in the order asked for (of the first
      // column).
      EXPECT_EQ(Sorted(ours), Sorted(theirs));
      for (size_t r = 0; r < ours.size() && r < theirs.size() && c.Sql.find("ORDER BY") != std::string::npos; ++r)
        ASSERT_EQ(ours[r].front(), theirs[r].front()) << r;
    }
  }
  table.RowCount = stored;
}
