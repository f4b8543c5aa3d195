// The CREATE TABLE reader and the table kinds of the SQLite metadata.
#include "LiteTestUtil.h"
#include "sqlite_bridge/LiteClassesMetaData.h"

// Runs the parser over whole statements and turns each constraint it returns into one line of
// text, so that the name, column order and sort direction are compared together. Expected names
// are in lower case and built from a prefix, the table and the columns; the written name "mine"
// does not appear in them.
TEST(LiteMetaData, CreateTableParser) {
  struct Case {
    const char* Table;
    const char* Sql;
    std::vector<std::string> Columns;
    // "name: column,column-" ("-" marks a descending column)
    std::vector<std::string> Constraints;
  };
  // The second row refers to [A b] as [a B] and "A B", so columns must be matched whatever their
  // case, with doubled quotes undone. The last two rows stop early: a missing column list gives
  // empty results, and an unclosed PRIMARY KEY still yields pk_x.
  const Case cases[] = {
      {"t", "CREATE TABLE t (a INTEGER PRIMARY KEY, b NUMERIC(10, 2) UNIQUE, c INT CHECK (c > 0))",
       {"a", "b", "c"},
       {"pk_t: a", "u_t_b: b"}},
      {"T",
       "create table T ([A b] text, \"c\"\"d\" int, CONSTRAINT mine PRIMARY KEY ([a B], \"c\"\"d\" DESC), "
       "FOREIGN KEY (\"c\"\"d\") REFERENCES p (x), CHECK (length([A b]) > 1), UNIQUE (\"A B\"))",
       {"A b", "c\"d"},
       {"pk_t: A b,c\"d-", "fk_t_c\"d: c\"d", "c_t_a b: A b", "u_t_a b: A b"}},
      {"x", "CREATE TABLE x (a)", {"a"}, {}},
      {"x", "CREATE TABLE x", {}, {}},
      {"x", "CREATE TABLE x (a, PRIMARY KEY (a", {"a"}, {"pk_x: a"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Sql);
    const TTableMembers members = ParseTableMembers(test.Sql, test.Table);
    EXPECT_EQ(members.Columns, test.Columns);
    std::vector<std::string> constraints;
    for (const auto& c : members.Constraints) {
      std::string text = c.Name + ":";
      for (size_t i = 0; i < c.Columns.size(); ++i) {
        text += i == 0 ? " " : ",";
        // Column is a position in members.Columns, so a constraint written with [a B] prints as "A
        // b", the spelling of the declaration.
        text += members.Columns[static_cast<size_t>(c.Columns[i].Column)];
        if (c.Columns[i].Descending) text += "-";
      }
      constraints.push_back(text);
    }
    EXPECT_EQ(constraints, test.Constraints);
  }
}

TEST(LiteMetaData, TablesByType) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE b (x)");
  c->ExecuteSQL("CREATE VIEW a AS SELECT 1");
  std::unique_ptr<TCRMetaData> meta = TSQLiteMetaData::Class().Create();
  // An empty type lets tables and views through, a list is split at commas with blanks and case
  // ignored, and an unknown type gives no rows. View a comes before table b although it was
  // created later, so the result is sorted by name.
  const struct {
    const char* Type;
    std::vector<std::string> Names;
  } cases[] = {{"", {"a", "b"}}, {"VIEW", {"a"}}, {" table , view", {"a", "b"}}, {"index", {}}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Type);
    TStringList r;
    r.Add(std::string("TABLE_TYPE=") + test.Type);
    EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "tables", r), 3), test.Names);
  }
  TStringList none;
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "metadatakinds", none), 1).size(), 8u);
  EXPECT_EQ(ErrorText([&] { meta->GetMetaDataFor(c.get(), nullptr, "procedures", none); }),
            "Unsupported metadata kind");
}
