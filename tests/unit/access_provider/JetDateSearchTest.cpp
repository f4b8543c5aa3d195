// Date comparisons served through a Date/Time index, on stored numbers that
// lie off the millisecond their text shows (a file's writer need not round
// them as this module does): the key range must hold every number whose
// text satisfies the comparison, on both sides of 1899-12-30.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "JetTestUtil.h"
#include "jet/storage/JetDatabase.h"

namespace {

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Numbers a millisecond's text stands for: the millisecond's own number
// and its neighbours within the half millisecond that rounds to it.
std::vector<double> NumbersOfTheirText() {
  constexpr double ms = 1.0 / 86400000;
  std::vector<double> exact = {35250.0, 35250 + 36000123 * ms, 35250 + 86399999 * ms, 0.5, 1.0,
                               -1.0, -1.25, -1.75, -2 - 86399999 * ms, -0.5};
  std::vector<double> numbers;
  for (double v : exact) {
    numbers.push_back(std::nextafter(v, -INFINITY));
    numbers.push_back(std::nextafter(v, INFINITY));
    numbers.push_back(v + 0.4 * ms);
    numbers.push_back(v - 0.4 * ms);
  }
  return numbers;
}

}  // namespace

TEST(JetDateSearch, NumbersOffTheMillisecondAreFoundByTheirText) {
  TempFolder folder;
  const std::string path = folder.Copy("jet3-northwind.mdb");
  {
    TJetDatabase db;
    db.Open(path, false, false);
    TJetTable& orders = db.GetTable("Orders");
    for (double number : NumbersOfTheirText()) {
      TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(orders.Columns.size()));
      for (TJetColumn* c : orders.Columns) image.SetName(c->ColumnIndex, c->Name);
      image.SetValueByName("OrderDate", TJetValue::DateTime(number));
      orders.AddRow(image);
    }
  }
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(path);
  Rows texts = Query(*c, "SELECT DISTINCT CAST(OrderDate AS TEXT) FROM Orders WHERE OrderID > 11077");
  ASSERT_FALSE(texts.empty());
  for (const auto& row : texts) {
    const std::string text = row.at(0).substr(2);  // the cell's tag aside
    for (const std::string& value : {text, text.substr(0, 10), text.substr(0, 16)})
      for (const char* op : {"=", "<", "<=", ">", ">="}) {
        // The value as a parameter, which the plan does not know: the walk
        // of the index (a literal of a wide range may be planned as a scan).
        const std::string condition = std::string("OrderDate ") + op + " ?";
        SCOPED_TRACE(condition + " " + value);
        auto rows = [&](const std::string& sql) {
          RawStatement statement(*c, sql);
          statement.Bind(1, Variant(value));
          return Sorted(statement.All());
        };
        Rows plan = Query(*c, "EXPLAIN QUERY PLAN SELECT OrderID FROM Orders WHERE " + condition);
        ASSERT_NE(plan.at(0).back().find(";OrderDate"), std::string::npos);
        EXPECT_EQ(rows("SELECT OrderID FROM Orders WHERE " + condition),
                  rows("SELECT OrderID FROM Orders WHERE (" + condition + ") = 1"));
      }
  }
}
