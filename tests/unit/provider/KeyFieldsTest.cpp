// Key fields, data fields and select-list column resolution of the record
// set, over an engine that gives no field origins.
#include <gtest/gtest.h>

#include "FakeEngine.h"

namespace {

class TNoOriginsRecordSet : public TFakeRecordSet {
  ACCESS_CLASS(TNoOriginsRecordSet, TFakeRecordSet)
public:
  bool ProvidesFieldOrigins() override { return false; }
};

struct KeyFieldsTest : ::testing::Test {
  std::unique_ptr<TCRRecordSet> rs;

  void SetUp() override {
    TFakeRecordSet::Rows = {{1, "a", ""}};
    TFakeRecordSet::WithMemo = true;
    TFakeRecordSet::MemoType = dtMemo;
  }
  void TearDown() override {
    if (rs) rs->Close();
    TFakeRecordSet::WithMemo = false;
  }
  // Opens the statement; its FROM list becomes the tables info.
  void Open(const std::string& sql) {
    rs = TNoOriginsRecordSet::Class().Create();
    rs->SetSQL(sql);
    rs->Open();
    rs->GetCommand()->GetSQLInfo()->ParseTablesInfo(sql, rs->GetTablesInfo());
  }
  TCRFieldDesc* F(int i) { return static_cast<TCRFieldDesc*>(rs->Fields()[i]); }
  std::string Names(const std::vector<TCRFieldDesc*>& fields) {
    std::string s;
    for (TCRFieldDesc* f : fields) s += (s.empty() ? "" : ",") + f->Name;
    return s;
  }
  std::string TableOf(int i) { return F(i)->TableInfo ? F(i)->TableInfo->GetTableName() : "-"; }
};

TEST_F(KeyFieldsTest, ColumnsResolveToTheirTables) {
  struct Case {
    const char* SQL;
    bool FieldsInfoForJoins;
    const char* Tables;  // of ID, NAME, MEMO
  };
  const Case cases[] = {
      // By alias, and by table name.
      {"SELECT o.ID, i.NAME, i.MEMO FROM ORDERS o, ITEMS i", false, "ORDERS,ITEMS,ITEMS"},
      // An unqualified column over two tables: without field information
      // for joins it is taken for the first table's.
      {"SELECT ORDERS.ID, ITEMS.NAME, MEMO FROM ORDERS, ITEMS", false, "ORDERS,ITEMS,ORDERS"},
      // One table: an unqualified column belongs to it; a differently
      // cased alias matches under mixed identifier case.
      {"SELECT ID, Name AS NAME, MEMO FROM T", false, "T,T,T"},
      // Two stars over different tables: without field information for
      // joins the mark is dropped, and the first star's table is taken.
      {"SELECT a.*, b.* FROM A a, B b", false, "A,A,A"},
      {"SELECT a.*, b.* FROM A a, B b", true, "-,-,-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.SQL);
    Open(k.SQL);
    rs->SetOption(optFieldsInfoForJoins, Variant(k.FieldsInfoForJoins));
    rs->InitUpdatingInfo();
    EXPECT_EQ(TableOf(0) + "," + TableOf(1) + "," + TableOf(2), k.Tables);
    rs->Close();
  }
  // An aliased column: the field's actual name is the source column's.
  Open("SELECT o.ID, i.NAME, i.x AS MEMO FROM ORDERS o, ITEMS i");
  rs->InitUpdatingInfo();
  EXPECT_EQ(F(2)->ActualName, "x");
  EXPECT_EQ(TableOf(2), "ITEMS");
}

TEST_F(KeyFieldsTest, KeyAndDataFields) {
  Open("SELECT o.ID, i.NAME, i.MEMO FROM ORDERS o, ITEMS i");
  std::string asked;
  rs->KeyFieldNamesHandler = [&](const std::string& table, bool) {
    asked = table;
    return std::string("name;missing");
  };
  rs->SetOption(optUpdatingTable, Variant("i"));
  rs->InitUpdatingInfo();
  std::vector<TCRFieldDesc*> keys, data;
  // From the owner's names: a name without a field is skipped.
  rs->GetKeyAndDataFields(keys, data, false);
  EXPECT_EQ(asked, "ITEMS");
  EXPECT_EQ(Names(keys), "NAME");
  EXPECT_EQ(Names(data), "NAME,MEMO");  // fields of the updating table only
  rs->GetKeyAndDataFields(keys, data, true);
  EXPECT_EQ(Names(data), "ID,NAME,MEMO");
  // optKeyFields: in its order, blanks trimmed, a trailing ";" adds
  // nothing; a missing name fails.
  rs->SetOption(optKeyFields, Variant("memo; name;"));
  rs->GetKeyFields(keys, false);
  EXPECT_EQ(Names(keys), "MEMO,NAME");
  rs->ParseKeyFields();
  EXPECT_EQ(rs->FirstKeyField, F(2));
  rs->SetOption(optKeyFields, Variant("name;nope"));
  try {
    rs->GetKeyFields(keys, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field nope not found");
  }
  // The identity field is the key when no names are given, and no data
  // field; read-only fields are no data fields either.
  rs->SetOption(optKeyFields, Variant(""));
  rs->SetOption(optUpdatingTable, Variant("o"));
  F(0)->IsAutoIncrement = true;
  rs->InitUpdatingInfo();
  EXPECT_EQ(rs->IdentityField, F(0));
  rs->GetKeyAndDataFields(keys, data, true);
  EXPECT_EQ(Names(keys), "ID");
  EXPECT_EQ(Names(data), "NAME,MEMO");
  F(2)->ReadOnly = true;
  rs->ResetUpdatingTable();
  rs->InitUpdatingInfo();
  rs->GetKeyAndDataFields(keys, data, true);
  EXPECT_EQ(Names(data), "NAME");
  // Other tables' fields become read-only on demand.
  rs->SetOption(optOtherTablesReadOnly, Variant(true));
  rs->MarkReadOnlyFields();
  EXPECT_FALSE(F(0)->ReadOnly);
  EXPECT_TRUE(F(1)->ReadOnly);
}

}  // namespace
