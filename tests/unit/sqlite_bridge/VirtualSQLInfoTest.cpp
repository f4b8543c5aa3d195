// The tables the SQL information of the virtual command finds in a
// statement: those of every SELECT, the outer one's first.
#include <gtest/gtest.h>

#include "sqlite_bridge/CRVirtualQuery.h"
#include "sqlite_bridge/LiteParserVirtual.h"

namespace {

// "name alias;name ..." in the order found; the provider names after "|".
std::string Tables(const std::string& sql) {
  std::unique_ptr<TSQLInfo> info = TCRVirtualSQLInfo::Class().Create(&TLiteParser::Class());
  TCRTablesInfo tables(&TSQLiteTableInfo::Class());
  info->ParseTablesInfo(sql, tables);
  std::string names, providerNames;
  for (int i = 0; i < tables.GetCount(); ++i) {
    const TCRTableInfo& t = *tables.GetItem(i);
    if (i) {
      names += ";";
      providerNames += ";";
    }
    names += t.TableNameField();
    if (!t.GetTableAlias().empty()) names += " " + t.GetTableAlias();
    providerNames += t.GetTableName();
  }
  return names + "|" + providerNames;
}

TEST(VirtualSQLInfo, TablesOfEverySelect) {
  struct Case {
    const char* SQL;
    const char* Expected;
  } cases[] = {
      {"SELECT * FROM a x JOIN b ON x.id = b.id WHERE x.v > 1", "a x;b|a;b"},
      {"SELECT * FROM (SELECT * FROM q) s, t", "t;q|t;q"},
      {"SELECT * FROM (SELECT * FROM (SELECT * FROM z) y) x", "z|z"},
      {"SELECT * FROM a WHERE a.i IN (SELECT i FROM b WHERE EXISTS (SELECT 1 FROM c))", "a;b;c|a;b;c"},
      {"SELECT (SELECT max(i) FROM b) AS m, a.i FROM a", "a;b|a;b"},
      {"SELECT (SELECT 1) + i FROM t", "t|t"},
      {"SELECT i FROM a UNION ALL SELECT i FROM b ORDER BY 1", "a;b|a;b"},
      {"SELECT * FROM a UNION SELECT * FROM a", "a|a"},
      {"WITH w AS (SELECT * FROM t) SELECT * FROM w", "t;w|t;w"},
      {"SELECT * FROM s.t AS u, \"my table\"", "t u;\"my table\"|s.t;\"my table\""},
      {"SELECT 'SELECT x FROM y' FROM t /* SELECT * FROM c */", "t|t"},
      {"SELECT * FROM f(1)", "|"},
      {"SELECT 1", "|"},
      {"DELETE FROM t", "|"},
      {"SELECT * FROM (", "|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tables(c.SQL), c.Expected) << c.SQL;
}

TEST(VirtualSQLInfo, DeeplyNestedSelectsEndTheScan) {
  // Every SELECT looks ahead for its FROM; with thousands nested the looks
  // share a budget, so the scan ends (finding less) instead of reading the
  // text once per SELECT.
  std::string sql = "SELECT ";
  for (int i = 0; i < 20000; ++i) sql += "(SELECT ";
  sql += "1" + std::string(20000, ')') + " FROM t";
  const std::string found = Tables(sql);
  EXPECT_TRUE(found == "t|t" || found == "|") << found;
}

}  // namespace
