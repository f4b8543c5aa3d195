/*
 * Tests functions that read or rewrite the FROM, WHERE and ORDER BY parts of an SQL text. They
 * take the parser class as an argument, so the dialect's clause list decides where a part ends.
 * Clauses inside brackets belong to subqueries and are left alone, and a statement that cannot be
 * edited comes back unchanged. The tables compare whole results, so blanks and line breaks are
 * part of what is fixed here. The last test swaps in a dialect with one more clause.
 */
#include <gtest/gtest.h>

#include "foundation/CRParserSQL.h"

namespace {
const TSQLParserClass& SQL() { return TSQLParser::Class(); }
}  // namespace

TEST(SQLEdit, Getters) {
  struct Case { const char *sql, *from, *where; };
  // The WHERE of a bracketed subquery or of a WITH part is not taken for the outer one. "&WHERE"
  // is a macro name because "&" is passed as the macro character, so it stays in the FROM text.
  // Results are trimmed, but a closing semicolon remains part of the condition.
  const Case cases[] = {
      {"SELECT a FROM t WHERE x = 1  GROUP BY a", "t", "x = 1"},
      {"SELECT a FROM t WHERE x=1 ORDER BY a", "t", "x=1"},
      {"SELECT a FROM (SELECT b FROM u WHERE y=2 ORDER BY b) q WHERE x=1", "(SELECT b FROM u WHERE y=2 ORDER BY b) q", "x=1"},
      {"(SELECT a FROM t WHERE x=1)", "", ""},
      {"WITH c AS (SELECT a FROM u WHERE y=2) SELECT a FROM c WHERE z=3", "c", "z=3"},
      {"SELECT a FROM t &WHERE", "t &WHERE", ""},
      {"SELECT a FROM t WHERE x=1;", "t", "x=1;"},
      {"SELECT a FROM t WHERE(x=1)", "t", "(x=1)"},
      {"SELECT a FROM t WHERE\n  x=1\n", "t", "x=1"},
      {"SELECT a FROM t WHERE x=1 /* c */ ORDER BY a", "t", "x=1 /* c */"},
      {"UPDATE t SET a=1 WHERE b=2", "", ""},
      {"SELECT a FROM t WHERE ORDER BY a", "t", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFromClause(c.sql, SQL(), false, "&"), c.from) << c.sql;
    EXPECT_EQ(GetWhereClause(c.sql, SQL(), false, "&"), c.where) << c.sql;
  }
  // With the flag set, comments are left out of the returned condition.
  EXPECT_EQ(GetWhereClause("SELECT a FROM t WHERE x=1 /* c */ ORDER BY a", SQL(), true, "&"), "x=1");
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t ORDER BY a, b DESC ", SQL()), "a, b DESC");
  // OFFSET ends the sort list even though it belongs to the same clause.
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t ORDER BY a OFFSET 5", SQL()), "a");
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t", SQL()), "");
}

TEST(SQLEdit, AddWhereCondition) {
  struct Case { const char *sql, *out; };
  // An existing condition is put in brackets, because otherwise an OR inside it would bind more
  // weakly than the added AND. If it ends in a line comment, the closing bracket goes on a new
  // line, or it would become part of the comment. A WHERE with nothing behind it just receives the
  // condition. New text goes before GROUP BY, ORDER BY or a semicolon.
  const Case cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t\nWHERE c=1 "},
      {"SELECT a FROM t ORDER BY a", "SELECT a FROM t\nWHERE c=1  ORDER BY a"},
      {"SELECT a FROM t GROUP BY a", "SELECT a FROM t\nWHERE c=1  GROUP BY a"},
      {"SELECT a FROM t;", "SELECT a FROM t\nWHERE c=1 ;"},
      {"SELECT a FROM t WHERE x=1 GROUP BY a", "SELECT a FROM t WHERE (x=1) AND c=1  GROUP BY a"},
      {"SELECT a FROM t WHERE x=1", "SELECT a FROM t WHERE (x=1) AND c=1 "},
      {"SELECT a FROM t WHERE x=1;", "SELECT a FROM t WHERE (x=1) AND c=1 ;"},
      {"SELECT a FROM t WHERE x=1 -- note", "SELECT a FROM t WHERE (x=1 -- note\n) AND c=1 "},
      {"SELECT a FROM t WHERE(x=1)", "SELECT a FROM t WHERE((x=1)) AND c=1 "},
      {"SELECT a FROM t WHERE", "SELECT a FROM t WHERE c=1 "},
      {"SELECT a FROM t WHERE ORDER BY a", "SELECT a FROM t WHERE c=1  ORDER BY a"},
      {"SELECT a FROM (SELECT b FROM u WHERE y=2) q", "SELECT a FROM (SELECT b FROM u WHERE y=2) q\nWHERE c=1 "},
      {"SELECT a FROM t &WHERE", "SELECT a FROM t &WHERE\nWHERE c=1 "},
      {"(SELECT a FROM t)", "(SELECT a FROM t)"},
      {"DELETE FROM t", "DELETE FROM t"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddWhereCondition(c.sql, "c=1", SQL(), false, "&"), c.out) << c.sql;
  // A condition of blanks counts as empty, so no WHERE is added.
  EXPECT_EQ(AddWhereCondition("SELECT a FROM t", "  ", SQL(), false, "&"), "SELECT a FROM t");
  std::string cond = "c=1";
  int start, end;
  FindWhereCondition("select 1", cond, SQL(), false, "&", start, end);
  // Positions count from 1. The text has eight characters, so 9 is the place to insert, and an end
  // one below the start means that nothing gets replaced.
  EXPECT_EQ(start, 9);
  EXPECT_EQ(end, 8);
  // Filled again because the call above may have rewritten it. For a statement that takes no
  // condition, start is -1 and the text must come back untouched.
  cond.assign(1, 'c');
  FindWhereCondition("insert into t values (1)", cond, SQL(), false, "&", start, end);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(cond, "c");
}

TEST(SQLEdit, ReplaceWhereCondition) {
  struct Case { const char *sql, *out; };
  // The old condition is dropped, not combined. Brackets that touch WHERE go with it, and a blank
  // is put in so that the word and the condition stay apart.
  const Case cases[] = {
      {"SELECT a FROM t WHERE x=1 ORDER BY a", "SELECT a FROM t WHERE c=1 ORDER BY a"},
      {"SELECT a FROM t WHERE(x=1) ORDER BY a", "SELECT a FROM t WHERE c=1 ORDER BY a"},
      {"SELECT a FROM t", "SELECT a FROM t\nWHERE c=1 "},
      {"SELECT a FROM t WHERE", "SELECT a FROM t WHERE c=1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceWhereCondition(c.sql, "c=1", SQL(), false, "&"), c.out) << c.sql;
}

TEST(SQLEdit, SetWhereCondition) {
  struct Case { const char *sql, *cond, *out; };
  // An empty condition removes the whole clause, including the word WHERE. A new clause follows on
  // the same line, or, when the statement already spans several lines, on its own line indented by
  // two blanks. No blank is left at the end, unlike with AddWhereCondition.
  const Case cases[] = {
      {"SELECT a FROM t WHERE x=1 ORDER BY a", "c=1", "SELECT a FROM t WHERE c=1 ORDER BY a"},
      {"SELECT a FROM t WHERE x=1 ORDER BY a", "", "SELECT a FROM t ORDER BY a"},
      {"SELECT a FROM t WHERE x=1", "", "SELECT a FROM t"},
      {"SELECT a FROM t ORDER BY a", "c=1", "SELECT a FROM t WHERE c=1 ORDER BY a"},
      {"SELECT a FROM t", "c=1", "SELECT a FROM t WHERE c=1"},
      {"SELECT a FROM t;", "c=1", "SELECT a FROM t WHERE c=1;"},
      {"SELECT a\r\nFROM t", "c=1", "SELECT a\r\nFROM t\n  WHERE c=1"},
      {"SELECT a FROM t WHERE(x=1)", "c=1", "SELECT a FROM t WHERE c=1"},
      {"SELECT a FROM t WHERE x=1 ORDER BY a", "", "SELECT a FROM t ORDER BY a"},
      // The line break that ends a comment stays.
      {"SELECT a FROM t -- c\n WHERE x=1 ORDER BY a", "", "SELECT a FROM t -- c\n  ORDER BY a"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetWhereCondition(c.sql, c.cond, SQL(), false), c.out) << c.sql;
}

TEST(SQLEdit, SetOrderByClause) {
  struct Case { const char *sql, *fields, *out; };
  // Field names arrive separated by semicolons and are written with commas. The old list is
  // replaced as a whole, even when it contains a CASE expression, but FOR UPDATE and a closing
  // semicolon stay. The break after "-- c" is kept too, since it ends the comment.
  const Case cases[] = {
      {"SELECT a FROM t", "a;b", "SELECT a FROM t ORDER BY a,b"},
      {"SELECT a FROM t ORDER BY x", "a", "SELECT a FROM t ORDER BY a"},
      {"SELECT a FROM t ORDER BY x DESC", "", "SELECT a FROM t"},
      {"SELECT a FROM t ORDER BY CASE WHEN a=1 THEN 0 ELSE 1 END, b", "c", "SELECT a FROM t ORDER BY c"},
      {"SELECT a FROM t ORDER BY x;", "a", "SELECT a FROM t ORDER BY a;"},
      {"SELECT a FROM t;", "a", "SELECT a FROM t ORDER BY a;"},
      {"SELECT a\r\nFROM t", "a", "SELECT a\r\nFROM t\n  ORDER BY a"},
      {"SELECT a FROM t ORDER BY x FOR UPDATE", "a", "SELECT a FROM t ORDER BY a FOR UPDATE"},
      {"(SELECT a FROM t)", "a", "(SELECT a FROM t)"},
      {"SELECT a FROM t -- c\nORDER BY x", "", "SELECT a FROM t -- c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetOrderByClause(c.sql, c.fields, SQL()), c.out) << c.sql;
}

namespace {
// A dialect whose clause list puts LIMIT after ORDER.
const TClauseList& LimitClauses() {
  // Built once, on the first call. The standard clauses are copied in their order and LIMIT is
  // added last, because the place in the list is the place in the statement.
  static TClauseList list = [] {
    TClauseList l;
    for (int i = 0; i < SQLClauseList().Count(); ++i) l.AddClause(SQLClauseList().GetClause(i));
    l.AddClause(lxLIMIT);
    return l;
  }();
  return list;
}
// Differs from its base just in the clause list, which is enough to teach the editing functions a
// new clause.
class TLimitParser : public TSQLParser {
  ACCESS_CLASS(TLimitParser, TSQLParser)
public:
  using TSQLParser::TSQLParser;

protected:
  // The base sets up first, so that the list assigned here stays in force.
  void InitParser() override {
    TSQLParser::InitParser();
    ClauseList = &LimitClauses();
  }
};
}  // namespace

TEST(SQLEdit, DialectClauseAfterOrder) {
  // LIMIT ranks behind ORDER, so a new ORDER BY must go in front of it and not at the end of the
  // text.
  EXPECT_EQ(SetOrderByClause("SELECT a FROM t LIMIT 5", "a", TLimitParser::Class()),
            "SELECT a FROM t ORDER BY a LIMIT 5");
  EXPECT_EQ(SetOrderByClause("SELECT a FROM t ORDER BY b LIMIT 5", "a", TLimitParser::Class()),
            "SELECT a FROM t ORDER BY a LIMIT 5");
  // The added clause also ends the condition, so "LIMIT 5" is not returned with it.
  EXPECT_EQ(GetWhereClause("SELECT a FROM t WHERE x=1 LIMIT 5", TLimitParser::Class(), false, "&"), "x=1");
}
