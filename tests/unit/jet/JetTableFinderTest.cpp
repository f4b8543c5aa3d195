// Catalog lookups through the catalog's indexes and by scanning.
#include <gtest/gtest.h>


#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetTableFinder.h"
#include "platform/Strings.h"

namespace {

// Checks that catalog lookups give the same answers by index and by scanning, and that each takes
// the path it should. The finders count their index and scan lookups, so a lookup that quietly
// falls back to scanning fails here even when its id is right.
TEST(JetTableFinder, LaterFormatsLookTablesUpThroughTheCatalogIndex) {
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    // The counters read below need lookups to count, so every user table is fetched by name first.
    for (const TJetCatalogEntry* e : db.UserTables()) db.GetTable(e->Name);
    TJetTableFinder& finder = db.TableFinder();
    if (db.Format().EngineType == jtJet3) {
      EXPECT_NE(dynamic_cast<TJetFallbackTableFinder*>(&finder), nullptr) << file;
      EXPECT_EQ(finder.IndexLookups(), 0) << file;
    } else {
      EXPECT_NE(dynamic_cast<TJetDefaultTableFinder*>(&finder), nullptr) << file;
      EXPECT_EQ(finder.ScanLookups(), 0) << file;
      EXPECT_GT(finder.IndexLookups(), 0) << file;
    }
  }
}

TEST(JetTableFinder, BothFindersAgreeOnEveryCatalogName) {
  int names = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    // Built directly, so both kinds run on every file, whichever one the database itself picked.
    TJetDefaultTableFinder byIndex(db);
    TJetFallbackTableFinder byScan(db);
    for (const TJetCatalogEntry& e : db.Catalog()) {
      ++names;
      EXPECT_EQ(byIndex.FindObjectId(e.ParentId, e.Name), e.Id) << file << ": " << e.Name;
      EXPECT_EQ(byScan.FindObjectId(e.ParentId, e.Name), e.Id) << file << ": " << e.Name;
      // Names are compared without regard to case.
      EXPECT_EQ(byIndex.FindObjectId(e.ParentId, AsciiUpperCase(e.Name)), e.Id) << file << ": " << e.Name;
      auto a = byIndex.GetRowById(e.Id, {"Name"});
      auto b = byScan.GetRowById(e.Id, {"Name"});
      // Both rows are dereferenced next, so a missing one has to end the test.
      ASSERT_TRUE(a && b) << file << ": " << e.Name;
      EXPECT_EQ(a->GetAsString("Name"), b->GetAsString("Name"));
    }
    EXPECT_EQ(byIndex.FindObjectId(db.TablesParentId, "No such table"), 0);
    EXPECT_EQ(byScan.FindObjectId(db.TablesParentId, "No such table"), 0);
    EXPECT_EQ(byIndex.GetRowById(-12345, {"Name"}), nullptr);
    // The count includes the missing name and id above: the index alone must settle those too.
    if (db.Format().EngineType != jtJet3) {
      EXPECT_EQ(byIndex.ScanLookups(), 0) << file;
    }
  }
  // Keeps the loops from passing on few or no names.
  EXPECT_GT(names, 500);
}

TEST(JetTableFinder, NamesTheKeyTablesDoNotCoverAreLookedUpByScanning) {
  TJetDatabase db;
  db.Open(DataFile("ace14-table1.accdb"), true, false);
  TJetDefaultTableFinder finder(db);
  EXPECT_EQ(finder.FindObjectId(db.TablesParentId, WideToUtf8(u"Table1\uFA00")), 0);
  EXPECT_EQ(finder.ScanLookups(), 1);
  EXPECT_NE(finder.FindObjectId(db.TablesParentId, "Table1"), 0);
  // Still 1: the scan was for that one name, and the next lookup used the index again.
  EXPECT_EQ(finder.ScanLookups(), 1);
}

}  // namespace
