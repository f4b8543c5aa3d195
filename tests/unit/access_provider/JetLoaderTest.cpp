// The bulk loader of an Access connection: rows loaded into a copy of a
// file arrive in the table with its indexes in step, as the structure
// check and mdb-export see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "../MdbTools.h"
#include "JetTestUtil.h"
#include "access_provider/JetCommand.h"
#include "access_provider/JetEngine.h"
#include "jet/index/JetCheck.h"
#include "jet/storage/JetDatabase.h"


TEST(JetLoader, LoadsRowsIntoAnIndexedTable) {
  TempFolder folder;
  std::string path = folder.Copy("jet4-index.mdb");
  {
    auto connection = NewJetConnection(path, false);
    std::unique_ptr<TCRLoader> made = connection->GetLoaderClass().Create();
    ASSERT_NE(dynamic_cast<TJetVirtualLoader*>(made.get()), nullptr);
    TCRLoader& loader = *made;
    loader.SetConnection(connection.get());
    loader.TableName = "Table2";
    loader.CreateColumnsFromTable();
    ASSERT_EQ(loader.Columns().Count(), 2);
    loader.PrepareLoad();
    for (int32_t row = 1; row <= 40; ++row) {
      loader.PutColumnData(0, row, Variant(int32_t(100 + row)));
      loader.PutColumnData(1, row, Variant(std::string("loaded ") + std::to_string(row) + " ä"));
    }
    loader.FlushRowsIfFull();
    loader.Finish();
    // A key already present is refused with the index's message; the rows
    // before it stay.
    loader.PrepareLoad();
    loader.PutColumnData(0, 1, Variant(int32_t(101)));
    loader.PutColumnData(1, 1, Variant(std::string("again")));
    EXPECT_EQ(ErrorOf([&] { loader.FlushRowsIfFull(); }), "New row violates uniqueness constraint for index");
    loader.Finish();
  }
  TJetDatabase db;
  db.Open(path, true, false);
  for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) EXPECT_TRUE(r.Ok()) << r.ToJson();
  for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok() && r.CountAgrees()) << r.ToJson();
  std::string exported = RunMdbExport(path, "Table2");
  EXPECT_NE(exported.find("101,\"loaded 1 ä\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("140,\"loaded 40 ä\""), std::string::npos) << exported;
  EXPECT_EQ(exported.find("again"), std::string::npos);
}
