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
    const bool matches = TJetKeyUse::IntegerSearch(JetIntegerKey(c.Type), c.Op, TJetVirtualCursor::SqlValue(value), op,
                                                   key);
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

// Literal bounds are planned by the share of the index their range spans,
// as the index estimates it (TJetVirtualData::LiteralRangeShare), at any
// row count the planner sees: a range of every row grouped by another
// index walks that index (no sort), a range of half the rows is read and
// sorted (as fast as reading it the walk of the other index is not: 700
// ms against 1,100 at a million rows); without an order to serve, a range
// of every row scans the table, and one of three quarters of them does too
// where the range would be read row by row (few rows), but reads the range
// where it would be read in stored order (many rows); a narrow range, or
// an empty one, is read. Bounds given as parameters are guessed as SQLite
// guesses them (RangeShare): the range is read. Each plan answers what a
// scan answers.
TEST(JetPlanning, LiteralBoundsArePlannedByTheShareOfTheIndexTheirRangeSpans) {
  std::unique_ptr<TJetVirtualConnection> connection = OpenData("jet3-northwind.mdb");
  auto owned = std::make_unique<TJetVirtualData>(connection.get(), "Orders");
  TJetTable& table = owned->Table();
  connection->RegisterVirtualData(std::string(), "Rec", std::move(owned));
  connection->CreatePendingTables();
  // Northwind's order dates run from 1994-08-04 to 1996-06-05, more of
  // them later.
  // (Three quarters grouped, and half unordered, lie too near the line
  // between the plans to say which.)
  enum TShare { Half, ThreeQuarters, Whole, Few };
  struct TRange {
    std::string Lo, Hi;
    TShare Share;
  };
  const TRange ranges[] = {{"'1994-12-01'", "'1996-01-01'", Half},
                           {"'1994-10-01'", "'1996-04-01'", ThreeQuarters},
                           {"'1994-01-01'", "'1997-01-01'", Whole},
                           {"'1995-03-01'", "'1995-03-08'", Few},
                           {"'1996-01-01'", "'1995-01-01'", Few},  // empty
                           {"?", "?", Few}};
  struct TCase {
    std::string Sql;  // {w}: the WHERE, {g}: the grouped column
    std::string WideIndex;  // the index a wide range walks ("" a scan)
  };
  const TCase cases[] = {
      {"SELECT ShipVia, count(*), max(ShipName) FROM Rec{w} GROUP BY {g}ShipVia", "ShippersOrders"},
      {"SELECT EmployeeID, count(*), max(ShipName) FROM Rec{w} GROUP BY {g}EmployeeID", "EmployeeID"},
      {"SELECT count(*), max(ShipName) FROM Rec{w}", ""},
  };
  auto form = [](std::string sql, const std::string& where, const std::string& group, int32_t rows) {
    sql.replace(sql.find("{w}"), 3, where);
    if (size_t at = sql.find("{g}"); at != std::string::npos) sql.replace(at, 3, group);
    return sql + " /* " + std::to_string(rows) + " */";
  };
  const int32_t stored = table.RowCount;
  for (int32_t rows : {stored, 200'000, 1'000'000, 3'000'000}) {
    table.RowCount = rows;
    for (const TRange& range : ranges)
      for (const TCase& c : cases) {
        const bool grouped = c.Sql.find("GROUP BY") != std::string::npos;
        if (range.Share == (grouped ? ThreeQuarters : Half)) continue;
        const std::string where = " WHERE OrderDate >= " + range.Lo + " AND OrderDate < " + range.Hi;
        const std::string chosen = form(c.Sql, where, "", rows);
        SCOPED_TRACE(chosen);
        const std::string plan = PlanOf(*connection, chosen);
        // (Without an order to serve, a range of three quarters of the rows
        // is read in stored order only where it holds rows enough.)
        const bool walksOther = range.Share == Whole || (!grouped && range.Share == ThreeQuarters);
        std::string index = walksOther ? c.WideIndex : "OrderDate";
        if (range.Share == ThreeQuarters && rows >= TJetVirtualData::StoredOrderRows / 0.75) index = "OrderDate";
        if (index.empty()) {
          EXPECT_EQ(plan.find(";"), std::string::npos) << plan;
        } else {
          EXPECT_NE(plan.find(";" + index + " "), std::string::npos) << plan;
        }
        EXPECT_EQ(plan.find("TEMP B-TREE") != std::string::npos, grouped && range.Share != Whole) << plan;
        if (range.Lo == "?") continue;
        const std::string scan =
            form(c.Sql, " WHERE +OrderDate >= " + range.Lo + " AND +OrderDate < " + range.Hi, "+", rows);
        EXPECT_EQ(Sorted(RecordSetRows(*connection, chosen)), Sorted(RecordSetRows(*connection, scan)));
      }
  }
  table.RowCount = stored;
}

namespace {

// A connection to a copy of Northwind whose Orders is the virtual table
// Rec, its data in `data`.
std::unique_ptr<TJetVirtualConnection> OrdersAsRec(TempFolder& folder, TJetVirtualData*& data) {
  std::unique_ptr<TJetVirtualConnection> connection = NewJetConnection(folder.Copy("jet3-northwind.mdb"), false);
  auto owned = std::make_unique<TJetVirtualData>(connection.get(), "Orders");
  data = owned.get();
  connection->RegisterVirtualData(std::string(), "Rec", std::move(owned));
  connection->CreatePendingTables();
  return connection;
}

// 24,000 orders (i from 0) of the customer and employee the SQL
// expressions of i give, ShipVia 1-3 and ShipName 'ship i', dated 41
// minutes apart from start in an order that goes round as they are added:
// the rows of a few days lie scattered over the table.
void AddOrdersDatedAtRandom(TJetVirtualConnection& connection, const std::string& customer,
                            const std::string& employee, const std::string& start) {
  Exec(connection, "INSERT INTO Orders (CustomerID, EmployeeID, OrderDate, ShipVia, ShipName) "
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 23999) "
                   "SELECT " + customer + ", " + employee + ", datetime('" + start +
                       "', '+' || (((i * 7919) % 24000) * 41) || ' minutes'), 1 + i % 3, 'ship ' || i FROM n");
}

}  // namespace

// Where the plan did not give SQLite the index's order, a walk whose key
// range spans a large share of the index reads the rows of the range in
// stored order (JetVirtualTable.h): exactly the rows the walk of the index
// answers, for bounds of each kind, nulls, a range of every row and an
// empty one, a descending order SQLite sorts, text ranges by the
// collation ACCESS, dates; an order the index serves keeps its walk. The
// table holds rows enough for several batches of row ids. At the default
// share a wide range whose rows follow the key (the numbers the rows were
// inserted by) is walked.
TEST(JetPlanning, ARangeReadInStoredOrderAnswersTheRowsOfTheIndexWalk) {
  TempFolder folder;
  TJetVirtualData* rec = nullptr;
  std::unique_ptr<TJetVirtualConnection> connection = OrdersAsRec(folder, rec);
  TJetVirtualData& data = *rec;
  // 24,000 more rows (dates, employees and customers going round), some
  // of them deleted; nulls among employees and dates.
  AddOrdersDatedAtRandom(*connection,
                         "CASE i % 5 WHEN 0 THEN 'ALFKI' WHEN 1 THEN 'BONAP' WHEN 2 THEN 'QUICK' "
                         "WHEN 3 THEN 'rattc' ELSE 'VINET' END",
                         "1 + (i * 7) % 9", "1994-08-01");
  Exec(*connection, "DELETE FROM Orders WHERE OrderID % 13 = 5");
  Exec(*connection, "UPDATE Orders SET EmployeeID = NULL WHERE OrderID % 7 = 0");
  Exec(*connection, "UPDATE Orders SET OrderDate = NULL WHERE OrderID % 11 = 0");
  struct TCase {
    std::string Sql;
    bool Stored;           // the range is read in stored order where it may
    bool Ordered = false;  // ordered by its first column
  };
  // The bounds as expressions SQLite does not know the value of while it
  // plans (as parameters): its guess keeps the walk of the index.
  const std::string select = "SELECT OrderID, ShipName, OrderDate, EmployeeID FROM Rec WHERE ";
  auto text = [](const std::string& t) { return "('" + t + "' || '')"; };
  auto number = [](const std::string& n) { return "(" + n + " + 0)"; };
  const TCase cases[] = {
      {select + "OrderDate >= " + text("1995-01-01") + " AND OrderDate < " + text("1996-01-01"), true},
      {select + "OrderDate > " + text("1995-01-01 00:41:00") + " AND OrderDate <= " + text("1996-01-01 17:05:00"),
       true},
      {select + "OrderDate >= " + text("1995-06-01"), true},
      {select + "OrderDate < " + text("1995-06-01 13:00"), true},
      {select + "OrderDate > " + text("1900-01-01"), true},  // every row but the nulls
      {select + "OrderDate >= " + text("1995-03-01") + " AND OrderDate < " + text("1995-03-01"), true},  // none
      {select + "OrderDate BETWEEN " + text("2001-01-01") + " AND " + text("2002-01-01"), true},         // none
      // (A date's equality, a range of its day's instants to the search,
      // finds few rows: read as the walk finds them.)
      {select + "OrderDate = " + text("1995-01-01"), false},
      {select + "EmployeeID >= " + number("3") + " AND EmployeeID < " + number("7"), true},
      {select + "EmployeeID > " + number("2.5") + " AND EmployeeID <= " + number("8"), true},
      {select + "EmployeeID > " + number("-1"), true},
      {"SELECT OrderDate, OrderID FROM Rec WHERE EmployeeID <= " + number("4") + " ORDER BY OrderDate DESC", true,
       true},
      {"SELECT EmployeeID, OrderID FROM Rec WHERE EmployeeID >= " + number("3") + " ORDER BY EmployeeID DESC", false,
       true},
      {"SELECT EmployeeID, OrderID FROM Rec WHERE EmployeeID < " + number("6") + " ORDER BY EmployeeID", false, true},
      {"SELECT CustomerID, OrderID FROM Rec WHERE CustomerID >= " + text("b") + " COLLATE ACCESS AND CustomerID < " +
           text("M") + " COLLATE ACCESS",
       true},
      {"SELECT CustomerID, OrderID FROM Rec WHERE CustomerID > " + text("QUICK") + " COLLATE ACCESS", true},
      {"SELECT ShipVia, count(*), max(ShipName) FROM Rec WHERE OrderDate >= " + text("1995-01-01") +
           " AND OrderDate < " + text("1995-09-01") + " GROUP BY ShipVia",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string plan = PlanOf(*connection, c.Sql);
    EXPECT_NE(plan.find(";"), std::string::npos) << plan;  // an index walk
    data.StoredOrderShare = 2;  // never
    const uint64_t before = data.StoredOrderReads;
    const Rows walked = RecordSetRows(*connection, c.Sql);
    EXPECT_EQ(data.StoredOrderReads, before);
    data.StoredOrderShare = 0;  // wherever the plan lets it
    const Rows stored = RecordSetRows(*connection, c.Sql);
    EXPECT_EQ(data.StoredOrderReads, before + (c.Stored ? 1 : 0));
    data.StoredOrderShare = TJetVirtualData::DefaultStoredOrderShare;
    EXPECT_EQ(Sorted(stored), Sorted(walked));
    EXPECT_EQ(Sorted(RecordSetRows(*connection, c.Sql)), Sorted(walked));
    if (!c.Ordered) continue;
    for (size_t r = 0; r < walked.size() && r < stored.size(); ++r) ASSERT_EQ(stored[r].front(), walked[r].front()) << r;
  }
  data.StoredOrderShare = TJetVirtualData::DefaultStoredOrderShare;
  for (const std::string& sql : {select + "OrderID >= " + number("12000") + " AND OrderID < " + number("30000"),
                                 select + "OrderID > " + number("0")}) {
    SCOPED_TRACE(sql);
    const uint64_t before = data.StoredOrderReads;
    const Rows rows = RecordSetRows(*connection, sql);
    EXPECT_EQ(data.StoredOrderReads, before);
    EXPECT_GT(rows.size(), 4096u);
  }
  // A wide range whose rows lie scattered over the table (the dates went
  // round as the rows were inserted) is read in stored order at the
  // default share, by literal bounds and by bounds SQLite cannot know.
  for (const std::string& sql : {select + "OrderDate >= '1995-01-01' AND OrderDate < '1996-01-01'",
                                 select + "OrderDate >= " + text("1995-01-01") + " AND OrderDate < " +
                                     text("1996-01-01")}) {
    SCOPED_TRACE(sql);
    const uint64_t before = data.StoredOrderReads;
    const Rows rows = RecordSetRows(*connection, sql);
    EXPECT_EQ(data.StoredOrderReads, before + 1);
    EXPECT_GT(rows.size(), 4096u);
  }
  // A statement that writes takes the rows in the walk's key order, always:
  // it changes them in the order it read them.
  data.StoredOrderShare = 0;
  for (const std::string& sql :
       {"UPDATE Rec SET ShipName = ShipName || 'x' WHERE OrderDate >= " + text("1995-01-01") + " AND OrderDate < " +
            text("1996-01-01"),
        "DELETE FROM Rec WHERE EmployeeID > " + number("2.5") + " AND EmployeeID <= " + number("8")}) {
    SCOPED_TRACE(sql);
    const uint64_t before = data.StoredOrderReads;
    Exec(*connection, sql);
    EXPECT_EQ(data.StoredOrderReads, before);
  }
  data.StoredOrderShare = TJetVirtualData::DefaultStoredOrderShare;
}

// A range read in stored order whose rows lie one to a page but for a few
// pages comes in the walk's order, each page read once: the pages holding
// several of its rows are held until the batch is done. A range of many
// rows to a page comes page by page, each page read once too.
TEST(JetPlanning, ARangeOfRowsOneToAPageComesInTheWalksOrderEachPageReadOnce) {
  TempFolder folder;
  TJetVirtualData* rec = nullptr;
  std::unique_ptr<TJetVirtualConnection> connection = OrdersAsRec(folder, rec);
  TJetVirtualData& data = *rec;
  // 24,000 rows whose dates go round, after Northwind's: a few days of
  // them lie scattered.
  AddOrdersDatedAtRandom(*connection, "'ALFKI'", "1 + i % 9", "1997-01-01");
  // And ten rows on one page, their dates spread over the days of the
  // first range below.
  Exec(*connection,
       "INSERT INTO Orders (CustomerID, OrderDate, ShipName) "
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
       "SELECT 'BONAP', datetime('1997-03-01', '+' || (i * 700 + 20) || ' minutes'), 'ten ' || i FROM n");
  const TJetPageChannel& channel = connection->GetAccessDatabase().PageChannel();
  const std::string select = "SELECT OrderID, ShipName, OrderDate FROM Rec WHERE ";
  struct TCase {
    std::string Sql;
    bool InWalksOrder;
  } cases[] = {
      // 185 rows, one to a page but for the ten.
      {select + "OrderDate >= ('1997-03-01' || '') AND OrderDate < ('1997-03-06' || '')", true},
      // Nearly every row: many to a page.
      {select + "OrderDate >= ('1994-09-01' || '')", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Reads of pages, the second time (index pages are cached by then).
    auto read = [&](double share, Rows& rows) {
      data.StoredOrderShare = share;
      RecordSetRows(*connection, c.Sql);
      const uint64_t before = channel.ReadCount();
      rows = RecordSetRows(*connection, c.Sql);
      return channel.ReadCount() - before;
    };
    Rows walked, stored;
    const uint64_t walkReads = read(2, walked);      // never in stored order
    const uint64_t storedReads = read(0, stored);    // wherever the plan lets it
    data.StoredOrderShare = TJetVirtualData::DefaultStoredOrderShare;
    ASSERT_GT(walked.size(), 150u);
    EXPECT_EQ(Sorted(stored), Sorted(walked));
    if (c.InWalksOrder) {
      EXPECT_EQ(stored, walked);
    }
    // The walk reads a page for nearly each row (the channel's copies
    // spare the file, not the reads); in stored order each page is read
    // once: the page of the ten once, not ten times.
    EXPECT_LE(storedReads + (c.InWalksOrder ? 8 : walked.size() / 2), walkReads);
  }
}

// A wide range is walked in key order where its rows lie in stored order
// at both of its ends, and read in stored order where either end says
// otherwise: rows stored in the key's order first (Northwind's orders and
// 6,000 more, dated as they were added) and 6,000 rows added after them at
// random make a range that starts in order and ends scattered.
TEST(JetPlanning, ARangeIsWalkedInKeyOrderOnlyWhereBothEndsAreInStoredOrder) {
  TempFolder folder;
  TJetVirtualData* rec = nullptr;
  std::unique_ptr<TJetVirtualConnection> connection = OrdersAsRec(folder, rec);
  TJetVirtualData& data = *rec;
  auto insert = [&](const std::string& from, const std::string& minutes) {
    Exec(*connection,
         "INSERT INTO Orders (CustomerID, EmployeeID, OrderDate, ShipVia, ShipName) "
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
         "SELECT 'ALFKI', 1 + i % 9, datetime('" +
             from + "', '+' || (" + minutes + ") || ' minutes'), 1 + i % 3, 'ship ' || i FROM n");
  };
  insert("1999-01-01", "i");
  insert("2000-01-01", "(i * 7919) % 6000");
  auto text = [](const std::string& t) { return "('" + t + "' || '')"; };
  const std::string select = "SELECT OrderID, ShipName FROM Rec WHERE ";
  const struct {
    std::string Sql;
    bool Stored;
  } cases[] = {
      {select + "OrderDate >= " + text("1990-01-01"), true},
      {select + "OrderDate < " + text("2001-01-01"), true},
      {select + "OrderDate >= " + text("1996-01-01") + " AND OrderDate < " + text("1999-12-31"), false},
      {select + "OrderDate >= " + text("2000-01-01"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const uint64_t before = data.StoredOrderReads;
    const Rows rows = RecordSetRows(*connection, c.Sql);
    EXPECT_EQ(data.StoredOrderReads, before + (c.Stored ? 1 : 0));
    EXPECT_GT(rows.size(), 4096u);
    data.StoredOrderShare = 2;  // never
    EXPECT_EQ(Sorted(rows), Sorted(RecordSetRows(*connection, c.Sql)));
    data.StoredOrderShare = TJetVirtualData::DefaultStoredOrderShare;
  }
}
