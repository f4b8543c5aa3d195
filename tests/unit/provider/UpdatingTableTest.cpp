// The updating table of a record set and its identity field.
#include <gtest/gtest.h>

#include "FakeEngine.h"

// One record set goes through all the stages, so each resolve starts from the option and index the
// step before left behind. The order of the steps therefore matters.
TEST(UpdatingTable, ResolvedByNameOrAliasAndReset) {
  auto rs = TFakeRecordSet::Class().Create();
  TCRTablesInfo& tables = rs->GetTablesInfo();
  // No tables and no name: none.
  rs->ResolveUpdatingTable();
  EXPECT_EQ(rs->UpdatingTableIndex, -1);
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
  TCRTableInfo* a = tables.Add();
  a->SetTableName("ORDERS");
  TCRTableInfo* b = tables.Add();
  b->SetTableName("ITEMS");
  b->SetTableAlias("I");
  rs->ResolveUpdatingTable();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), a);  // an empty name: the first table
  // "I" is the alias of the second table, not its name, so a match on table names alone would not
  // find it.
  rs->SetOption(optUpdatingTable, Variant("I"));
  EXPECT_EQ(rs->UpdatingTableIndex, -1);  // setting the option resets
  rs->ResolveUpdatingTable();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), b);
  // The list holds tables but none called NONE, so resolving throws. With an empty list the same
  // call adds the table instead, as the next test shows.
  rs->SetOption(optUpdatingTable, Variant("NONE"));
  try {
    rs->ResolveUpdatingTable();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Wrong UpdatingTable value - table NONE is unknown");
  }
}

TEST(UpdatingTable, NamedTableAddedWhenThereAreNone) {
  auto rs = TFakeRecordSet::Class().Create();
  rs->SetOption(optUpdatingTable, Variant("T1"));
  rs->ResolveUpdatingTable();
  ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableNameField(), "T1");
  EXPECT_TRUE(rs->UpdatingTableAdded);
}

TEST(UpdatingTable, IdentityFieldIsTheFirstAutoIncrementOfTheTable) {
  TFakeRecordSet::Rows = {{1, "a", ""}};
  TFakeRecordSet::WithMemo = false;
  auto rs = TFakeRecordSet::Class().Create();
  rs->Open();
  TCRTableInfo* t = rs->GetTablesInfo().Add();
  t->SetTableName("T");
  auto* id = static_cast<TCRFieldDesc*>(rs->Fields()[0]);
  auto* name = static_cast<TCRFieldDesc*>(rs->Fields()[1]);
  // The flag sits on the second field and the first field has no table, so detection cannot pass
  // by simply taking field 0.
  name->TableInfo = t;
  name->IsAutoIncrement = true;
  id->TableInfo = nullptr;
  rs->ResolveUpdatingTable();
  rs->DetectIdentityField();
  EXPECT_EQ(rs->IdentityField, name);
  name->IsAutoIncrement = false;
  // Detecting again must clear the earlier result, not keep the old pointer.
  rs->DetectIdentityField();
  EXPECT_EQ(rs->IdentityField, nullptr);
  rs->Close();
}
