/*
 * Checks how metadata requests are named, dispatched, restricted and returned, using a subclass
 * that implements only the table list. Each test gets a new connection and metadata object, and
 * fixed rows in the fake record set. Most requests go through Get, which passes a kind and at most
 * one restriction, and Column reads one field of the answer back as text. Answers share one result
 * object, so each must be read before the next request.
 */
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "provider/CRAccess.h"

namespace {

// Tables come from the fake record set: (ID, NAME) rows become TABLE_NAME.
class TFakeMetaData : public TCRMetaData {
  ACCESS_CLASS(TFakeMetaData, TCRMetaData)
public:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override { return TFakeRecordSet::Class().Create(); }
  TData* GetTables(const TStringList&) override {
    // The order counts: the fields are defined first, then the data is opened, and only then is a
    // record buffer allocated for that layout.
    CreateTablesFields();
    FMemData->Open();
    FMemDataHelper->AllocBuffer();
    FRecordSet->SetSQL("SELECT id, name FROM tables");
    FRecordSet->Open();
    FRecordSetHelper->AllocBuffer();
    while (FRecordSetHelper->NextRecord()) {
      // One buffer serves all the rows, so it is reset before each to keep values of the previous
      // row out of the new one.
      FMemDataHelper->InitRecord();
      // Copies source field 2, the NAME column, into result field 3, where the tests look for the
      // table name.
      CopyRecord({2}, {3});
      FMemDataHelper->SetFieldValue(4, Variant("TABLE"));
      FMemDataHelper->AppendRecord();
    }
    return FinishResult();
  }
};

std::vector<std::string> Column(TData* data, int fieldNo) {
  std::vector<std::string> r;
  TDataHelper h(data);
  h.AllocBuffer();
  // Rewinds first, so the same data can be read several times, once for each column.
  data->SetToBegin();
  while (h.NextRecord()) r.push_back(VarToStr(h.GetFieldValue(fieldNo)));
  return r;
}

class MetaDataTest : public ::testing::Test {
protected:
  void SetUp() override {
    TFakeRecordSet::Rows = {{1, "Orders", ""}, {2, "Items", ""}};
    TFakeRecordSet::FailAtRow = -1;
    TFakeRecordSet::WithMemo = false;
    conn = TFakeConnection::Class().Create();
    md = TFakeMetaData::Class().Create();
  }
  TData* Get(const std::string& kind, const std::string& restriction = std::string()) {
    TStringList r;
    if (!restriction.empty()) r.Add(restriction);
    return md->GetMetaDataFor(conn.get(), conn->GetInternalTransaction(), kind, r);
  }
  std::unique_ptr<TCRConnection> conn;
  std::unique_ptr<TCRMetaData> md;
};

TEST_F(MetaDataTest, KindsAreNormalisedAndDispatched) {
  const std::vector<std::string> kinds = {"Columns",     "ConstraintColumns", "Constraints",
                                          "IndexColumns", "Indexes",           "MetaDataKinds",
                                          "ProcedureParameters", "Procedures", "Restrictions",
                                          "Tables"};
  // A blank kind stands for MetaDataKinds, and case and outer spaces do not matter.
  for (const char* k : {"", "   ", "MetaDataKinds", " METADATAKINDS "}) EXPECT_EQ(Column(Get(k), 1), kinds) << k;
  for (const char* k : {"Tables", "TABLES", " tables "})
    EXPECT_EQ(Column(Get(k), 3), (std::vector<std::string>{"Orders", "Items"})) << k;
  TStringList none;
  for (const char* k : {"Tables", "databases", "users", "nonsense", "constraintcolumns"}) {
    try {
      // This call skips the normalising that Get goes through, so even "Tables", accepted above,
      // is refused.
      md->GetMetaData(k, none);
      ADD_FAILURE() << k;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unsupported metadata kind");
    }
  }
  // The kind is known but the subclass does not override its method, hence a different exception
  // from the one for unknown kinds.
  EXPECT_THROW(Get("columns"), EAbstractError);
}

TEST_F(MetaDataTest, Restrictions) {
  TData* all = Get("restrictions");
  // One row for each pair of kind and restriction; Tables accounts for 4 of the 35.
  EXPECT_EQ(Column(all, 1).size(), 35u);
  EXPECT_EQ(Column(all, 1).front(), "Columns");
  for (const char* r : {"METAINFO_NAME=Tables", "METADATA_NAME=Tables", "METADATA_NAME= TABLES "}) {
    TData* tables = Get("restrictions", r);
    EXPECT_EQ(Column(tables, 1), (std::vector<std::string>(4, "tables"))) << r;
    EXPECT_EQ(Column(tables, 2),
              (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}));
  }
  // A kind that takes no restrictions gives an empty answer, not an error.
  EXPECT_TRUE(Column(Get("restrictions", "METAINFO_NAME=metadatakinds"), 1).empty());
  // The same result object each time, emptied by the next call.
  TData* first = Get("tables");
  TData* second = Get("metadatakinds");
  EXPECT_EQ(first, second);
  // Ten kinds and no more: had the two table rows been kept, the count would be 12.
  EXPECT_EQ(second->GetRecordCount(), 10);
}

TEST_F(MetaDataTest, FieldsAndHelpers) {
  md->Result().Fields().Clear();
  md->AddField("S", dtString, 100);
  // A length of -1 is stored as 0, and the size comes from the type.
  md->AddField("I", dtInt32, -1);
  md->AddField("W", dtWideString, 50);
  md->AddField("M", dtMemo, 0);
  TFieldDescs& f = md->Result().Fields();
  EXPECT_EQ(f[0]->Length, 100);
  EXPECT_EQ(f[0]->Size, GetBufferSize(dtString, 100));
  EXPECT_EQ(f[1]->Length, 0);
  EXPECT_EQ(f[1]->Size, 4);
  EXPECT_EQ(f[2]->Size, GetBufferSize(dtWideString, 50));
  EXPECT_EQ(f[3]->Size, 8);
  EXPECT_EQ(f[3]->FieldNo, 4);

  std::string cond;
  // An empty value adds no condition, unless the last argument is true, which turns it into IS
  // NULL as below.
  md->AddWhere(cond, "TABLE_NAME", "");
  EXPECT_EQ(cond, "");
  md->AddWhere(cond, "TABLE_NAME", "it's");
  EXPECT_EQ(cond, "TABLE_NAME = 'it''s'");
  md->AddWhere(cond, "TABLE_TYPE", "", true);
  EXPECT_EQ(cond, "TABLE_NAME = 'it''s' AND TABLE_TYPE IS NULL");

  std::vector<bool> sel;
  // The flags follow the order of the list given last. Case and blanks are ignored, and "other",
  // which is not in that list, changes nothing.
  TCRMetaData::ParseRestrictionValues(sel, "table, VIEW,other", {"TABLE", "VIEW", "SYSTEM TABLE"});
  EXPECT_EQ(sel, (std::vector<bool>{true, true, false}));
  TCRMetaData::ParseRestrictionValues(sel, "", {"TABLE", "VIEW", "SYSTEM TABLE"});
  EXPECT_EQ(sel, (std::vector<bool>{true, true, true}));
  // Empty items are skipped, but the text itself is not empty, so this does not select everything
  // as "" does.
  TCRMetaData::ParseRestrictionValues(sel, ",,view", {"TABLE", "VIEW"});
  EXPECT_EQ(sel, (std::vector<bool>{false, true}));

  TStringList names;
  // Names are upper-cased and sorted, b and B merge, and the empty item is dropped, leaving A and
  // B.
  ParseNameList("b, a,,B", names);
  EXPECT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "A");
  // A list with nothing but blanks yields one empty name, which also replaces the earlier
  // contents.
  ParseNameList(" , ", names);
  EXPECT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "");
}

}  // namespace
