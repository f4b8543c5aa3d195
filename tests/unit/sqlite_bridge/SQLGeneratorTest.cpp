// The SQL generator over the SQLite record set: the texts it writes, and
// its row statements run on a plain SQLite table.
#include "LiteTestUtil.h"
#include "platform/Classes.h"
#include "provider/DASQLGenerator.h"

namespace {

// Hands the generator the buffers and texts a test sets.
class TTestService : public TSQLGeneratorService {
  ACCESS_CLASS(TTestService, TSQLGeneratorService)
public:
  // The generator is given the service's class and not an object, so a test has no instance to
  // fill. Statics let it pass the records and the statement, and they keep their values until they
  // are set again.
  static inline void* OldRec = nullptr;
  static inline void* NewRec = nullptr;
  static inline std::string UserSQL;
  void* GetOldRecBuf() override { return OldRec; }
  void* GetNewRecBuf() override { return NewRec; }
  // Both texts are the same here, so the tests do not tell apart which of the two the generator
  // asks for.
  std::string GetOldSQL() override { return UserSQL; }
  std::string GetFinalSQL() override { return UserSQL; }
};

const char* const Select = "SELECT k1, k2, name, note FROM t";

struct GeneratorFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the generator goes before the record set it points
  // to, and the record set before its connection.
  std::unique_ptr<TSQLiteConnection> c = OpenMemory();
  std::unique_ptr<TSQLiteRecordSet> r;
  std::unique_ptr<TDASQLGenerator> g;
  void* oldRec = nullptr;
  void* newRec = nullptr;

  void SetUp() override {
    c->ExecuteSQL("CREATE TABLE t (k1 INTEGER, k2 VARCHAR(10), name VARCHAR(20), note TEXT)");
    // Two rows share k1 = 1, so a statement that searched by k1 alone would hit both. One of them
    // has a NULL in k2, which "=" cannot find, so the generator has to write IS NULL for it.
    c->ExecuteSQL("INSERT INTO t VALUES (1, 'a', 'x', 'n1'), (1, NULL, 'y', 'n2'), (2, 'b', 'z', NULL)");
    r = MakeRecordSet(*c, Select);
    // The blank after the semicolon is deliberate input: the name must still be found as k2.
    r->SetOption(optKeyFields, Variant("k1; k2"));
    r->Open();
    // Follows Open because it works on the fields and tables of the opened result; the generator
    // then takes key fields and target table from there.
    r->InitUpdatingInfo();
    oldRec = r->AllocRecBuf();
    newRec = r->AllocRecBuf();
    TTestService::OldRec = oldRec;
    TTestService::NewRec = newRec;
    TTestService::UserSQL = Select;
    g = TDASQLGenerator::Class().Create(TTestService::Class());
    g->SetRecordSet(r.get());
  }
  bool held = false;  // the two records hold references to their values
  // Frees in order: first the references the records hold, then the records themselves. References
  // are released just when TakeRow has filled the records, since before that there is nothing in
  // them to release. The generator is dropped before the record set it uses is closed.
  void TearDown() override {
    for (void* rec : {oldRec, newRec}) {
      if (held) r->FreeComplexFields(rec, true);
      TData::FreeRecBuf(rec);
    }
    g.reset();
    r->Close();
  }
  // Old and new record: row n (0-based) of the result.
  void TakeRow(int n) {
    r->SetToBegin();
    // A null buffer moves the cursor without copying. Row n takes n + 1 steps, as SetToBegin
    // stands before the first row: TakeRow(1) steps twice and reaches the row (1, NULL).
    for (int i = 0; i <= n; ++i) r->GetNextRecord(nullptr);
    for (void* rec : {oldRec, newRec}) {
      // GetRecord overwrites the buffer, so values held from an earlier call are released first.
      // AddRefComplexFields then takes hold of the new ones, which keeps releases and references
      // in balance for both records.
      if (held) r->FreeComplexFields(rec, true);
      r->GetRecord(rec);
      r->AddRefComplexFields(rec);
    }
    held = true;
  }
  TFieldDesc* F(const char* name) { return r->FieldByName(name); }
  // Runs a generated statement, binding each parameter from the record
  // the generator took it from.
  void Run(const std::string& sql, TDAParamsInfo& params) {
    std::unique_ptr<TCRCommand> cmd = c->GetCommandClass().Create();
    cmd->SetConnection(c.get());
    cmd->SetSQL(sql);
    // Parameters are matched by position below, so differing counts would bind values to the wrong
    // places. A failed ASSERT leaves just this function, and the statement is not run.
    ASSERT_EQ(cmd->Params().Count(), params.Count());
    for (int32_t i = 0; i < params.Count(); ++i) {
      TDAParamInfo* p = params.GetItem(i);
      // Old marks a value for the WHERE part. In an update that changes a key, the SET part gets
      // the new key and the WHERE part the one the row still has in the table.
      void* rec = p->Old ? oldRec : newRec;
      // A memo field is bound as an ordinary string; other types are bound as they are.
      cmd->Params()[i]->SetDataType(p->Field->DataType() == dtMemo ? dtString : p->Field->DataType());
      cmd->Params()[i]->SetValue(r->GetFieldAsVariant(p->Field, rec));
    }
    cmd->Execute();
  }
  // Reads through a new record set, so it shows what the statements did to the table and not the
  // rows r fetched earlier. Sorting by rowid keeps the order of insertion, and NULL is written out
  // to differ from empty text.
  std::string Table() {
    std::string rows;
    auto q = MakeRecordSet(*c, "SELECT k1, k2, name, note FROM t ORDER BY rowid");
    q->Open();
    TDataHelper h(q.get());
    h.AllocBuffer();
    q->SetToBegin();
    while (h.NextRecord()) {
      for (int i = 1; i <= 4; ++i) {
        Variant v = h.GetFieldValue(i);
        rows += v.IsNull() ? "NULL" : VarToStr(v);
        rows += i < 4 ? "," : ";";
      }
    }
    return rows;
  }
};

std::vector<std::string> ParamNames(TDAParamsInfo& params) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params.GetItem(i)->ParamName);
  return names;
}

// The SQLite record set names a table by its schema too (main.t), and
// quotes names with brackets.
TEST_F(GeneratorFixture, TextsOfEveryKind) {
  TakeRow(1);  // k1 = 1, k2 NULL
  TDAParamsInfo p;
  struct Case {
    const char* What;
    std::function<std::string()> Make;
    std::string Expected;
  };
  // The texts are made by functions called in the loop, so a change of UserSQL takes effect in its
  // own case and stays for those after it. The "no rows" and "key-only meta" cases come after such
  // changes and still build on Select, so their text comes from the record set and not from the
  // service.
  const Case cases[] = {
      {"insert", [&] { return g->GenerateSQL(p, skInsert, false); },
       "INSERT INTO main.t\n  (k1, k2, name, note)\nVALUES\n  (?, ?, ?, ?)"},
      {"update", [&] { return g->GenerateSQL(p, skUpdate, false); },
       "UPDATE main.t\nSET\n  k1 = ?, k2 = ?, name = ?, note = ?\nWHERE\n  k1 = ? AND k2 IS NULL"},
      {"delete with IS NULL", [&] { return g->GenerateSQL(p, skDelete, false); },
       "DELETE FROM main.t\nWHERE\n  k1 = ? AND k2 IS NULL"},
      {"refresh", [&] { return g->GenerateSQL(p, skRefresh, false); },
       "SELECT k1 AS _0, k2 AS _1, name AS _2, note AS _3 FROM main.t\nWHERE\n  k1 = ? AND k2 IS NULL"},
      {"lock", [&] { return g->GenerateSQL(p, skLock, false); }, ""},
      {"key list", [&] { return g->GenerateSQL(p, skKeyList, false); },
       "SELECT k1, k2 FROM t ORDER BY k1, k2"},
      {"modified only, nothing modified", [&] { return g->GenerateSQL(p, skUpdate, true); }, ""},
      {"count keeps ORDER BY",
       [&] {
         // The subquery is wrapped as it stands. Its ORDER BY has no effect on the count.
         TTestService::UserSQL = "SELECT * FROM t ORDER BY name";
         return g->GenerateRecCountSQL(true);
       },
       "SELECT COUNT(*) FROM (SELECT * FROM t ORDER BY name)"},
      {"count drops a closing semicolon",
       [&] {
         // The semicolon inside the quotes belongs to a string and stays; the closing one would
         // end the statement inside the parentheses and has to go.
         TTestService::UserSQL = "SELECT * FROM t WHERE name <> ';' ; ";
         return g->GenerateRecCountSQL(true);
       },
       "SELECT COUNT(*) FROM (SELECT * FROM t WHERE name <> ';'  )"},
      {"count after an open line comment",
       [&] {
         // The closing parenthesis goes on a new line, as it would otherwise become part of the
         // comment and leave the subquery open.
         TTestService::UserSQL = "SELECT * FROM t; -- all rows";
         return g->GenerateRecCountSQL(true);
       },
       "SELECT COUNT(*) FROM (SELECT * FROM t -- all rows\n)"},
      {"table", [&] { return g->GenerateTableSQL("t", " name, k1 \n"); }, "SELECT * FROM t\nORDER BY name, k1\n"},
      {"table, blank order", [&] { return g->GenerateTableSQL("my t", "  \t"); }, "SELECT * FROM [my t]\n"},
      {"empty table", [&] { return g->GenerateEmptyTableSQL("t"); }, "DELETE FROM t"},
      {"select values", [&] { return g->GenerateSelectValues("1, 2"); }, "SELECT 1, 2"},
      {"no rows", [&] { return g->GenerateSelectNoRowsSQL(); }, std::string(Select) + "\nWHERE 1=0 "},
      {"key-only meta", [&] { return g->GenerateSmartFetchMetaInfoSQL({static_cast<TCRFieldDesc*>(F("name"))}); },
       "SELECT k1, k2, name FROM t"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    EXPECT_EQ(k.Make(), k.Expected);
  }
  // Parameter names of the update: new values, then the old key value.
  g->GenerateSQL(p, skUpdate, false);
  // Although p was passed to several calls before, it holds just the parameters of the last one.
  // The old k2 is missing from the names because IS NULL needs no parameter.
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"k1", "k2", "name", "note", "Old_k1"}));
  g->GenerateSQL(p, skDelete, false, 2);
  // The last argument, 2, becomes part of the name, so parameters for several rows can stand in
  // one statement without clashing.
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"P_2_Old_k1"}));
  // Positions are 1-based, end exclusive, in the buffer written.
  TDAParamInfo* key = p.GetItem(0);
  // StartPosition counts from 1 and substr from 0, hence the subtraction. The single character
  // found there must be the placeholder itself.
  EXPECT_EQ(static_cast<std::string*>(key->TextBuilder)->substr(static_cast<size_t>(key->StartPosition - 1), 1), "?");
  EXPECT_EQ(key->EndPosition - key->StartPosition, 1);
}

TEST_F(GeneratorFixture, FailuresAndAliases) {
  TakeRow(0);
  TDAParamsInfo p;
  // No statement kind has the number 9, so the call must fail and not return an empty text, which
  // is the valid answer for a lock.
  EXPECT_EQ(ErrorText([&] { g->GenerateSQL(p, 9, false); }), "Bad statement type");
  TTestService::UserSQL = " ";
  EXPECT_EQ(ErrorText([&] { g->GenerateRecCountSQL(true); }), "No SQL statement provided");
  // A table entry without a name would leave the INSERT with no target, so this is checked before
  // text is built.
  TCRTableInfo unnamed(nullptr);
  EXPECT_EQ(ErrorText([&] { g->GenerateSQLForTable(p, &unnamed, {}, {}, skInsert, false); }),
            "TableInfo name must be provided");
  // No key fields, no identity field, no data field.
  EXPECT_EQ(ErrorText([&] { g->GenerateSQLForTable(p, r->GetUpdatingTableInfo(), {}, {}, skDelete, false); }),
            "Key fields not found");
  TTestService::UserSQL = "SELECT 1";
  TSmartFetchInfo info(*g);
  EXPECT_EQ(ErrorText([&] { g->GenerateSmartFetchKeyOnlySQL("DELETE FROM t", info); }),
            "Only SELECT statement is allowed");
  // Reads back the aliases the refresh statement gives its columns, such as _0 and _1. An
  // underscore and digits are needed, and a number too large for 32 bits gives -1 like any other
  // text that is not an alias.
  for (auto [alias, index] : std::vector<std::pair<std::string, int32_t>>{
           {"_12", 12}, {"_", -1}, {"12", -1}, {"_a", -1}, {"_99999999999", -1}})
    EXPECT_EQ(TDASQLGeneratorClass::FieldIndexFromAlias(alias), index) << alias;
}

TEST_F(GeneratorFixture, RowStatementsChangeExactlyTheirRow) {
  const std::string before = Table();
  EXPECT_EQ(before, "1,a,x,n1;1,NULL,y,n2;2,b,z,NULL;");
  TDAParamsInfo p;
  // Update the row whose second key is NULL.
  TakeRow(1);
  r->PutFieldAsVariant(F("name"), newRec, Variant("changed"));
  // With the modified-only flag set, the SET part has just the name, as the other fields are equal
  // in both records. WHERE uses k1 = 1 and k2 IS NULL, so the row (1, 'a') is left alone.
  Run(g->GenerateSQL(p, skUpdate, true), p);
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"name", "Old_k1"}));
  EXPECT_EQ(Table(), "1,a,x,n1;1,NULL,changed,n2;2,b,z,NULL;");
  // Insert a copy of row 0 with new keys and a NULL note.
  TakeRow(0);
  // Changes go into the new record alone. An insert takes its values from there, so k1 becomes 7
  // while k2 and name are those of row 0.
  r->PutFieldAsVariant(F("k1"), newRec, Variant(int32_t(7)));
  r->SetNull(F("note"), newRec, true);
  Run(g->GenerateSQL(p, skInsert, false), p);
  EXPECT_EQ(Table(), "1,a,x,n1;1,NULL,changed,n2;2,b,z,NULL;7,a,x,NULL;");
  // Delete the row (1, 'a'): its neighbour (1, NULL) stays.
  TakeRow(0);
  // r has not been opened again since SetUp, so row 0 is still (1, 'a'). The copy with k1 = 7 has
  // the same k2 and must survive, which it does because both keys are compared.
  Run(g->GenerateSQL(p, skDelete, false), p);
  EXPECT_EQ(Table(), "1,NULL,changed,n2;2,b,z,NULL;7,a,x,NULL;");
}

TEST_F(GeneratorFixture, CountStatementsRunOnSQLite) {
  // Runs the wrapped texts for real: a semicolon left in place or a parenthesis lost in a comment
  // would be a syntax error in SQLite, not just a different string.
  for (const char* sql : {"SELECT * FROM t ORDER BY name", "SELECT * FROM t;", "SELECT * FROM t -- all",
                          "SELECT * FROM t; -- all", "SELECT * FROM t /* c */ ;"}) {
    TTestService::UserSQL = sql;
    EXPECT_EQ(QueryValue(*c, g->GenerateRecCountSQL(true)).AsInteger(), 3) << sql;
  }
}

// The field tests on records the caller gives, beside the service's.
TEST_F(GeneratorFixture, FieldTestsOnGivenRecords) {
  TakeRow(0);
  r->PutFieldAsVariant(F("name"), newRec, Variant("changed"));
  // From here on name differs between the records, k2 is null in the new one alone, and k1 is
  // equal in both. The cases below rest on these three states.
  r->SetNull(F("k2"), newRec, true);
  struct Case {
    const char* What;
    bool Got, Expected;
  };
  // The last argument of FieldIsNullIn picks the record: true takes the first one given, false the
  // second. So "old given as new" passes newRec in first place and finds the null. For
  // FieldModifiedIn, a null on one side counts as a change and a null on both sides does not.
  const Case cases[] = {
      {"changed in the service's records", g->FieldModified(F("name")), true},
      {"same record twice", g->FieldModifiedIn(*r, F("name"), oldRec, oldRec), false},
      {"given records", g->FieldModifiedIn(*r, F("name"), newRec, oldRec), true},
      {"unchanged field", g->FieldModifiedIn(*r, F("k1"), oldRec, newRec), false},
      {"null in one only", g->FieldModifiedIn(*r, F("k2"), newRec, oldRec), true},
      {"null in both", g->FieldModifiedIn(*r, F("k2"), newRec, newRec), false},
      {"null in the new", g->FieldIsNullIn(*r, F("k2"), oldRec, newRec, false), true},
      {"not null in the old", g->FieldIsNullIn(*r, F("k2"), oldRec, newRec, true), false},
      {"old given as new", g->FieldIsNullIn(*r, F("k2"), newRec, oldRec, true), true},
      {"the service's new record", g->FieldIsNull(F("k2"), false), true},
  };
  for (const Case& k : cases) EXPECT_EQ(k.Got, k.Expected) << k.What;
}

// SelectAllFieldsSQL: every table field of the statement from every table,
// runnable on SQLite as written.
TEST_F(GeneratorFixture, SelectOfAllFields) {
  c->ExecuteSQL("CREATE TABLE u (k1 INTEGER, v TEXT)");
  c->ExecuteSQL("INSERT INTO u VALUES (1, 'u1'), (2, 'u2')");
  const char* const join = "SELECT a.k1, b.v, 1 + 1 AS two FROM t a JOIN u b ON a.k1 = b.k1";
  struct Case {
    const char* SQL;
    const char* Condition;
    const char* Excluded;
    bool Aliases;  // the tables are known by the aliases a and b
    std::string Expected;
    int Rows;
  };
  // Row counts follow from the data: t has 3 rows and u has 2, so both tables without a condition
  // give 3 * 2 = 6, and a.k1 = 2 leaves 1 * 2 = 2. With name excluded the aliases run _0, _1, _3,
  // since the number is the field's position and not a running count.
  const Case cases[] = {
      {Select, "", "", false, "SELECT k1 AS _0, k2 AS _1, name AS _2, note AS _3 FROM [main].[t]", 3},
      {Select, "k1 = 1", "", false,
       "SELECT k1 AS _0, k2 AS _1, name AS _2, note AS _3 FROM [main].[t] WHERE k1 = 1", 2},
      {Select, "", "name", false, "SELECT k1 AS _0, k2 AS _1, note AS _3 FROM [main].[t]", 3},
      // Two tables; an expression has no table and stays out.
      {join, "", "", false, "SELECT main.t.k1 AS _0, main.u.v AS _1 FROM [main].[t], [main].[u]", 6},
      {join, "a.k1 = 2", "", true, "SELECT a.k1 AS _0, b.v AS _1 FROM [main].[t] a, [main].[u] b WHERE a.k1 = 2", 2},
      {"SELECT 1 AS one", "", "", false, "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.SQL);
    auto q = MakeRecordSet(*c, k.SQL);
    q->Open();
    // The flag is set on the field of this case's own record set, so the cases after it are not
    // affected.
    if (*k.Excluded) q->FieldByName(k.Excluded)->ExcludeFromUpdate = true;
    if (k.Aliases) {
      // Makes sure both tables were recognised before they are addressed by position.
      ASSERT_EQ(q->GetTablesInfo().GetCount(), 2);
      q->GetTablesInfo().GetItem(0)->SetTableAlias("a");
      q->GetTablesInfo().GetItem(1)->SetTableAlias("b");
    }
    g->SetRecordSet(q.get());
    // The generator is shared by the cases, so text from the previous one is cleared first. The
    // condition is set after that, to apply to this statement.
    g->Clear();
    g->ConditionSB = k.Condition;
    const std::string sql = g->SelectAllFieldsSQL();
    EXPECT_EQ(sql, k.Expected);
    // An expression alone has no table to select from, which gives an empty text and nothing to
    // run.
    if (!sql.empty()) {
      EXPECT_EQ(QueryValue(*c, "SELECT COUNT(*) FROM (" + sql + ")").AsInteger(), k.Rows);
    }
    // q ends with this pass of the loop, so the generator is pointed back at the fixture's record
    // set before q is closed.
    g->SetRecordSet(r.get());
    q->Close();
  }
}

TEST_F(GeneratorFixture, KeySearchOverThreeRows) {
  TSmartFetchInfo info(*g);
  r->GetKeyFields(info.KeyFields, false);
  // One key field.
  r->SetOption(optKeyFields, Variant("k1"));
  // The list still holds the two keys set up by the fixture and has to be emptied before it is
  // filled for the new option. The size check after it guards against leftovers.
  info.KeyFields.clear();
  r->GetKeyFields(info.KeyFields, false);
  ASSERT_EQ(info.KeyFields.size(), 1u);
  g->GenerateSmartFetchKeyOnlySQL(Select, info);
  TDAParamsInfo p;
  r->SetToBegin();
  r->GetNextRecord(nullptr);
  // The key values are read from the fetched rows themselves, beginning with this item and going
  // on for as many rows as the call asks for.
  PItemHeader first = r->GetFirstItem();
  const std::string sql = g->GenerateSmartFetchDataByKeySQL(info, p, first, 3);
  EXPECT_EQ(sql, std::string(Select) + "\nWHERE  ((k1=?) OR (k1=?) OR (k1=?)) ");
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"P_0_k1", "P_1_k1", "P_2_k1"}));
  ASSERT_EQ(r->GetCommand()->Params().Count(), 3);
  // The generator also puts the values into the parameters of the record set's command. The three
  // rows have k1 = 1, 1 and 2, so the third parameter, at index 2, holds 2.
  EXPECT_EQ(r->GetCommand()->Params()[2]->GetValue().AsInteger(), 2);
  // Two key fields, an existing condition and an ORDER BY; a NULL key is
  // searched with IS NULL.
  r->SetOption(optKeyFields, Variant("k1;k2"));
  info.KeyFields.clear();
  r->GetKeyFields(info.KeyFields, false);
  // Three values from the first search are still in the command and would mix with those of the
  // next one.
  r->GetCommand()->ClearParams();
  g->GenerateSmartFetchKeyOnlySQL("SELECT k1, k2 FROM t WHERE k1 > 0 ORDER BY k1", info);
  // The statement comes from info, as left by the call just before. The existing condition is put
  // in parentheses so that the added AND applies to the whole of it, and the ORDER BY stays behind
  // the new condition. The second row has a NULL k2, so P_1_k2 does not appear among the names.
  EXPECT_EQ(g->GenerateSmartFetchDataByKeySQL(info, p, first, 2),
            "SELECT k1, k2 FROM t WHERE (k1 > 0) AND  (((k1=?) AND (k2=?)) OR ((k1=?) AND (k2 IS NULL)))  ORDER BY k1");
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"P_0_k1", "P_0_k2", "P_1_k1"}));
}

}  // namespace
