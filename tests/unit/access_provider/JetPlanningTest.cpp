// Where the plans of an Access table come from: its own indexes
// (TJetVirtualData::ChooseIndex), for every statement. The general planning
// of the virtual-table module (the row source's cost estimate and local
// indexes built on demand) serves other row sources only; an Access table
// must never reach it, whatever its WHERE and ORDER BY.
#include <gtest/gtest.h>

#include <string>

#include "JetTestUtil.h"
#include "access_provider/JetVirtualData.h"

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
