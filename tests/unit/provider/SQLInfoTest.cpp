/*
 * Checks how SQL names are normalized, quoted, split and listed, and how tables and columns are
 * picked out of a SELECT. Work on names needs no parser, so those tests build TSQLInfo with
 * nullptr; the parsing tests pass the class of TSQLParser. Two small subclasses change the
 * identifier case and the quote characters to show that the base code asks these virtual methods.
 * The tests share no state, and those that reuse one result object also show that each call
 * replaces its content.
 */
#include <gtest/gtest.h>

#include "foundation/CRParser.h"
#include "provider/CRAccessSQLInfo.h"

namespace {

// Folds unquoted names to upper case, which makes it visible which parts of a name are folded and
// which are kept.
class TUpperSQLInfo : public TSQLInfo {
  ACCESS_CLASS(TUpperSQLInfo, TSQLInfo)
public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
};

// Uses different left and right quotes, so code that assumes the same character on both sides
// would fail.
class TBracketSQLInfo : public TSQLInfo {
  ACCESS_CLASS(TBracketSQLInfo, TSQLInfo)
public:
  using TSQLInfo::TSQLInfo;
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
};

TEST(SQLInfo, NormalizeName) {
  TUpperSQLInfo upper(nullptr);
  TSQLInfo mixed(nullptr);
  // Quoted parts keep their case and unquoted ones are folded, part by part: "x y".b becomes "x
  // y".B. Forced quoting keeps the case as written, so a.b turns into "a"."b". When both flags are
  // set, quoting wins over unquoting.
  struct Case {
    const TSQLInfo* info;
    std::string name;
    bool quote, unquote;
    std::string expected;
  } cases[] = {
      {&upper, "a.b", false, false, "A.B"},
      {&upper, "a.b", true, false, "\"a\".\"b\""},
      {&upper, "\"x y\".b", false, false, "\"x y\".B"},
      {&upper, "\"Ab\"", false, false, "\"Ab\""},
      {&upper, "\"Ab\"", false, true, "Ab"},
      {&mixed, "Ab", false, false, "Ab"},
      {&mixed, "a b", false, false, "\"a b\""},
      {&mixed, "\"a b\"", false, true, "a b"},
      {&mixed, "\"a b\"", true, true, "\"a b\""},
      {&mixed, "", true, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.info->NormalizeName(c.name, '"', '"', c.quote, c.unquote), c.expected) << c.name;
}

TEST(SQLInfo, QuotesNeededAndQuoting) {
  TSQLInfo info(nullptr);
  EXPECT_FALSE(info.QuotesNeeded(""));
  EXPECT_FALSE(info.QuotesNeeded("abc_1$"));
  // A name needs quotes if it starts with a digit or underscore, or holds a space, a hyphen or
  // bytes outside ASCII. A digit, underscore or dollar sign later in the name is fine.
  for (const char* n : {"1abc", "_abc", "a b", "a-b", "\xc3\xa9t\xc3\xa9"}) EXPECT_TRUE(info.QuotesNeeded(n)) << n;
  EXPECT_EQ(info.QuoteDefault("x"), "\"x\"");
  // Quoting is not applied twice, and UnQuote leaves a lone quote character as it is, since it has
  // no partner.
  EXPECT_EQ(info.QuoteDefault("\"x\""), "\"x\"");
  EXPECT_EQ(info.UnQuote("\"x\""), "x");
  EXPECT_EQ(info.UnQuote("\""), "\"");
  EXPECT_EQ(TSQLInfo::QuoteString("it's"), "'it''s'");
  EXPECT_EQ(info.QuoteIfNeeded("a b"), "\"a b\"");
  // The process-wide default info behaves as an info without a parser class.
  EXPECT_EQ(DefaultSQLInfo().NormalizeNameDefault("a b"), "\"a b\"");
  EXPECT_EQ(DefaultSQLInfo().GetParserClass(), nullptr);
}

TEST(SQLInfo, SplitObjectName) {
  TSQLInfo info(nullptr);
  TBracketSQLInfo brackets(nullptr);
  TSQLObjectInfo o;
  info.SplitObjectName("a.b.c", o);
  EXPECT_EQ(o.Catalog + "|" + o.Schema + "|" + o.Name, "a|b|c");
  // Just the last three parts have a place, so the leading w is dropped. Quotes stay on the parts,
  // and a dot inside them does not split.
  info.SplitObjectName("w.x.y.z", o);
  EXPECT_EQ(o.Catalog + "|" + o.Schema + "|" + o.Name, "x|y|z");
  info.SplitObjectName("\"a.b\".c", o);
  EXPECT_EQ(o.Catalog + "|" + o.Schema + "|" + o.Name, "|\"a.b\"|c");
  brackets.SplitObjectName("[main.db].t", o);
  EXPECT_EQ(o.Catalog + "|" + o.Schema + "|" + o.Name, "|[main.db]|t");
  // The object still holds values from the calls above; empty catalog and schema show that they
  // are cleared for a one-part name.
  info.SplitObjectName("t", o);
  EXPECT_EQ(o.Catalog + "|" + o.Schema + "|" + o.Name, "||t");
}

TEST(SQLInfo, NamesFromListAndListToNames) {
  TSQLInfo info(nullptr);
  std::vector<std::string> list;
  // Both separators count, blanks are trimmed and the empty item between the two commas is
  // skipped.
  info.NamesFromList(" a; b,,c ", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  info.NamesFromList("\"x\";y", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(info.ListToNames({"a", "b c"}, true, ", "), "a, \"b c\"");
  // Positions count from 1. The semicolon is character 4, so the next item starts at 5; after the
  // last item the position is 6, one past the text, and further calls return an empty item without
  // moving it.
  int32_t pos = 1;
  EXPECT_EQ(ExtractSemicolonItem(" a ;b", pos), "a");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(ExtractSemicolonItem(" a ;b", pos), "b");
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(ExtractSemicolonItem(" a ;b", pos), "");
  EXPECT_EQ(pos, 6);
}

TEST(SQLInfo, TablesInfoLookups) {
  TCRTablesInfo tables;
  TCRTableInfo* a = tables.Add();
  a->SetTableName("Orders");
  a->SetTableAlias("o");
  TCRTableInfo* b = tables.Add();
  b->SetTableName("Items");
  EXPECT_EQ(tables.IndexByName("ORDERS"), 0);
  EXPECT_EQ(tables.IndexByAlias("O"), 0);
  EXPECT_EQ(tables.FindByName("items"), b);
  // Items has no alias, so a lookup with alias "x" falls back to the name. The third argument
  // demands that the alias match as well.
  EXPECT_EQ(tables.FindByNameAndAlias("items", "x"), b);
  EXPECT_EQ(tables.FindByNameAndAlias("items", "x", true), nullptr);
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.FindByNameAndAlias("items", ""), nullptr);
  try {
    tables.GetItem(5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "List index (5) out of bounds");
  }
  tables.Clear();
  EXPECT_EQ(tables.GetCount(), 0);
  EXPECT_EQ(tables.IndexByName("Orders"), -1);
}

// Joins the result into one string, with a blank before an alias and a semicolon between tables,
// so order, count and aliases are compared in one go.
std::string Tables(const std::string& sql) {
  TSQLInfo info(&TSQLParser::Class());
  TCRTablesInfo tables;
  info.ParseTablesInfo(sql, tables);
  std::string r;
  for (int i = 0; i < tables.GetCount(); ++i) {
    if (i) r += ";";
    r += tables.GetItem(i)->GetTableName();
    if (!tables.GetItem(i)->GetTableAlias().empty()) r += " " + tables.GetItem(i)->GetTableAlias();
  }
  return r;
}

TEST(SQLInfo, ParseTablesInfo) {
  // Names inside a subquery are not listed, nor are function calls, while a bracketed join is
  // followed. The same table with the same alias appears once, and a name defined by WITH is
  // reported like a table.
  struct Case {
    std::string sql, expected;
  } cases[] = {
      {"SELECT * FROM a x JOIN b ON x.id = b.id WHERE x.v > 1", "a x;b"},
      {"select * from a, b as c left outer join d on (c.i = d.i) order by 1", "a;b c;d"},
      {"SELECT * FROM (SELECT 1 FROM q) s, t", "t"},
      {"SELECT * FROM a x, a x", "a x"},
      {"SELECT * FROM s.t", "s.t"},
      {"SELECT * FROM \"my table\" m", "\"my table\" m"},
      {"WITH w AS (SELECT 1) SELECT * FROM w", "w"},
      {"SELECT * FROM (a JOIN b ON a.i = b.i) WHERE 1", "a;b"},
      {"SELECT * FROM f(1)", ""},
      {"SELECT 1", ""},
      {"DELETE FROM t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Tables(c.sql), c.expected) << c.sql;
  TSQLInfo noParser(nullptr);
  TCRTablesInfo t;
  EXPECT_THROW(noParser.ParseTablesInfo("SELECT 1", t), EAssertionFailed);
}

TEST(SQLInfo, ParseColumnsInfo) {
  TSQLInfo info(&TSQLParser::Class());
  TCRColumnsInfo cols;
  info.ParseColumnsInfo("SELECT DISTINCT t.a, b AS c, f(x) y, NULL, s.t.u, * FROM t", cols);
  // Stops the test on a wrong count, as the item lookups below would raise on an index out of
  // range. DISTINCT is not taken for a column.
  ASSERT_EQ(cols.GetCount(), 6);
  EXPECT_EQ(cols.GetItem(0)->Name, "a");
  EXPECT_EQ(cols.GetItem(0)->Table, "t");
  EXPECT_EQ(cols.GetItem(1)->Name, "b");
  EXPECT_EQ(cols.GetItem(1)->Alias, "c");
  EXPECT_FALSE(cols.GetItem(2)->Expr.empty());
  EXPECT_EQ(cols.GetItem(2)->Alias, "y");
  EXPECT_EQ(cols.GetItem(3)->Expr, "NULL");
  EXPECT_EQ(cols.GetItem(4)->Name, "u");
  EXPECT_EQ(cols.GetItem(4)->Table, "s.t");
  EXPECT_EQ(cols.GetItem(5)->Name, "*");
  // No table list was given to resolve against, so the index stays at -1 although the table name
  // is known.
  EXPECT_EQ(cols.GetItem(0)->TableIndex, -1);
}

TEST(SQLInfo, LongAndDeepTextKeepsTheStackBounded) {
  // Untrusted SQL: a name of many parts and a deeply nested FROM list are
  // handled without recursion that grows with the text.
  TSQLInfo info(&TSQLParser::Class());
  std::string name;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    name += i ? ".a" : "a";
    expected += i ? ".a" : "a";
  }
  EXPECT_EQ(info.NormalizeNameDefault(name), expected);
  TBracketSQLInfo bracket(nullptr);
  // The closing dot survives, and the dot inside the brackets is not taken for a separator even
  // after the brackets are removed.
  EXPECT_EQ(bracket.NormalizeNameDefault("[x.y].b.", false, true), "x.y.b.");
  EXPECT_EQ(bracket.NormalizeNameDefault("[x.y].b c"), "[x.y].[b c]");

  std::string sql = "SELECT * FROM " + std::string(100000, '(') + "t" + std::string(100000, ')') + ", u";
  TCRTablesInfo tables(nullptr);
  info.ParseTablesInfo(sql, tables);
  // The table inside 100000 brackets is passed over, yet the scan finds its way past the closing
  // ones and still reports u.
  ASSERT_EQ(tables.GetCount(), 1);
  EXPECT_EQ(tables.GetItem(0)->GetTableName(), "u");
  // Shallow nesting is still followed.
  TCRTablesInfo shallow(nullptr);
  info.ParseTablesInfo("SELECT * FROM ((a JOIN b ON a.x = b.x)), c", shallow);
  EXPECT_EQ(shallow.GetCount(), 3);
}

}  // namespace
