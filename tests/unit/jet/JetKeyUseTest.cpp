// Which terms of a search an index key serves (DecideKeyUse), case by
// case: each with its values (the filter and the index cursor) and
// without them (the planner), which must agree wherever the values are
// of the kinds the planner expects.
#include <gtest/gtest.h>

#include <memory>

#include "JetTestUtil.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetKeyUse.h"
#include "jet/storage/JetDatabase.h"

namespace {

// Column indexes the case's own Columns, not the table's. Terms may come out of key order or name
// a column twice; the expected roles follow the order of the terms.
struct TermSpec {
  int Column;  // position in the case's columns
  TExpressionType Op;
  TJetValue Value;
};

// Only the type is required, so {jtLong} is an ascending column whose sort order is supported.
// Text cases override the later fields to turn key tables off or to change the sort order family.
struct KeyColumnSpec {
  uint8_t Type;
  bool Ascending = true;
  bool SortOrderSupported = true;
  TJetSortOrderType Family = joGeneralLegacy;
};

// Filled by position, so a new field must go at the end with a default or every row below shifts.
// The last two fields are given just by the cases where a value changes the answer.
struct Case {
  const char* Name;
  std::vector<KeyColumnSpec> Columns;
  uint8_t Flags;  // 0x01 unique, 0x02 ignores nulls
  std::vector<TermSpec> Terms;
  // Handed to DecideKeyUse in both runs. On an ascending text column, > "a" and < "m" give ".."
  // when it is false and "<>" when it is true; equalities do not need it.
  bool TextBoundsByKey;
  // Per term: '=' equal, '<' lower, '>' upper, 'n' excludes null only,
  // '.' not served.
  std::string Roles;
  // Leading key columns pinned to one value, IS NULL included: = 1 on the first and IS NULL on the
  // second of two columns gives 2. A range ends the count, so =, >=, < and = over three columns
  // give 1.
  int32_t EqualColumns;
  // Expected only when the key is unique and every column of it has an equality with a value. IS
  // NULL on a unique key gives false, because several rows may hold null there.
  bool SingleRow;
  // False when the index could miss rows the search wants: it ignores nulls, and the terms either
  // ask for null alone or do not mention its columns at all.
  bool Walkable;
  // Without values the planner sees the same (false: only the values
  // tell, the planner serves more).
  bool SameWithoutValues = true;
  // Read only when SameWithoutValues is false; otherwise Roles is expected of both runs.
  std::string RolesWithoutValues = "";
};

TJetValue Long(int64_t v) { return TJetValue::Integer(jtLong, v); }
TJetValue Text(const char* v) { return TJetValue::Text(jtText, v); }

// The default covers None and also a role added later, which would then pass as "not served" until
// it gets a letter of its own here.
char RoleChar(TJetKeyRole role) {
  switch (role) {
    case TJetKeyRole::Equal: return '=';
    case TJetKeyRole::Lower: return '<';
    case TJetKeyRole::Upper: return '>';
    case TJetKeyRole::ExcludesNull: return 'n';
    default: return '.';
  }
}

}  // namespace

// Borrows the index data of a real table and gives it each case's columns and flags in turn, so
// that many key shapes are tried with one file. DecideKeyUse runs twice per case, with the values
// and without them.
TEST(JetKeyUse, TheTermsAnIndexServes) {
  const uint8_t unique = 0x01, ignoresNulls = 0x02;
  const KeyColumnSpec L{jtLong}, T{jtText}, Ldesc{jtLong, false}, Tdesc{jtText, false};
  const KeyColumnSpec Tunsupported{jtText, true, false};
  const KeyColumnSpec Tace{jtText, true, true, joGeneral};
  // U+E001 (private use): a character no sort table confirms.
  const char* const privateUse = "\xEE\x80\x81x";
  // One character per term in the order listed, not in key order: the case with the second
  // column's equality first still expects "==" and two equal columns.
  const Case cases[] = {
      // Equalities and the single row.
      {"unique key, equal", {L}, unique, {{0, ntEqual, Long(5)}}, false, "=", 1, true, true},
      {"plain index, equal", {L}, 0, {{0, ntEqual, Long(5)}}, false, "=", 1, false, true},
      {"unique key, IS NULL: nulls repeat", {L}, unique, {{0, ntIsNull, TJetValue()}}, false, "=", 1, false, true},
      {"= NULL matches nothing and serves nothing", {L}, unique, {{0, ntEqual, TJetValue::Null()}}, false, ".", 0,
       false, true, false, "="},
      {"two-column unique key, both equal", {L, L}, unique, {{1, ntEqual, Long(2)}, {0, ntEqual, Long(1)}}, false,
       "==", 2, true, true},
      {"two-column unique key, one equal", {L, L}, unique, {{0, ntEqual, Long(1)}}, false, "=", 1, false, true},
      {"two-column unique key, second IS NULL", {L, L}, unique, {{0, ntEqual, Long(1)}, {1, ntIsNull, TJetValue()}},
       false, "==", 2, false, true},
      {"second column only: no prefix", {L, L}, 0, {{1, ntEqual, Long(1)}}, false, ".", 0, false, true},
      {"first equality of a column serves, the second not", {L}, 0, {{0, ntEqual, Long(1)}, {0, ntEqual, Long(2)}},
       false, "=.", 1, false, true},
      // A prefix of equalities, then a range.
      {"equal then range", {L, L, L}, 0,
       {{0, ntEqual, Long(1)}, {1, ntMoreEqual, Long(2)}, {1, ntLess, Long(9)}, {2, ntEqual, Long(3)}}, false,
       "=<>.", 1, false, true},
      {"range on a descending column: lower value, upper key", {Ldesc}, 0,
       {{0, ntMore, Long(2)}, {0, ntLessEqual, Long(9)}}, false, "><", 0, false, true},
      {"two lower bounds both serve", {L}, 0, {{0, ntMore, Long(2)}, {0, ntMoreEqual, Long(3)}}, false, "<<", 0,
       false, true},
      {"<> and IS NOT NULL narrow nothing", {L}, 0, {{0, ntNoEqual, Long(2)}, {0, ntIsNotNull, TJetValue()}}, false,
       "..", 0, false, true},
      {"a bound against NULL serves nothing", {L}, 0, {{0, ntMore, TJetValue::Null()}}, false, ".", 0, false, true,
       false, "<"},
      {"a text bound on a number column serves nothing", {L}, 0, {{0, ntMore, Text("a")}}, false, ".", 0, false,
       true, false, "<"},
      // Text.
      {"text equal: letters only, nothing after", {T, L}, unique, {{0, ntEqual, Text("a")}, {1, ntEqual, Long(1)}},
       false, "=.", 1, false, true},
      {"text bounds need the key order (BINARY)", {T}, 0, {{0, ntMore, Text("a")}, {0, ntLess, Text("m")}}, false,
       "..", 0, false, true},
      {"text bounds in the key order (ACCESS)", {T}, 0, {{0, ntMore, Text("a")}, {0, ntLess, Text("m")}}, true,
       "<>", 0, false, true},
      {"text upper bound only on the last column", {T, L}, 0, {{0, ntMore, Text("a")}, {0, ntLess, Text("m")}},
       true, "<.", 0, false, true},
      {"no text bounds on a descending column", {Tdesc}, 0, {{0, ntMore, Text("a")}}, true, ".", 0, false, true},
      {"a sort order without key tables serves no text", {Tunsupported}, 0, {{0, ntEqual, Text("a")}}, false, ".", 0,
       false, true},
      {"but its IS NULL", {Tunsupported}, 0, {{0, ntIsNull, TJetValue()}}, false, "=", 1, false, true},
      // Text no sort table confirms: another engine may have keyed it
      // otherwise.
      {"unconfirmed text serves no equality", {T}, 0, {{0, ntEqual, Text(privateUse)}}, false, ".", 0, false, true,
       false, "="},
      {"nor on an ACE file", {Tace}, 0, {{0, ntEqual, Text(privateUse)}}, false, ".", 0, false, true, false, "="},
      {"confirmed text on an ACE file serves", {Tace}, 0, {{0, ntEqual, Text("a")}}, false, "=", 1, false, true},
      {"unconfirmed text serves no bound, a confirmed one does", {T}, 0,
       {{0, ntMore, Text(privateUse)}, {0, ntLess, Text("m")}}, true, ".>", 0, false, true, false, "<>"},
      {"ignores nulls: unconfirmed text rules them out", {T}, ignoresNulls, {{0, ntEqual, Text(privateUse)}}, false,
       "n", 0, false, true, false, "="},
      // Indexes that ignore nulls.
      {"ignores nulls: IS NULL finds rows it lacks", {L}, ignoresNulls, {{0, ntIsNull, TJetValue()}}, false, "=", 1,
       false, false},
      {"ignores nulls: an equality rules them out", {L}, ignoresNulls, {{0, ntEqual, Long(1)}}, false, "=", 1, false,
       true},
      {"ignores nulls: a range rules them out", {L}, ignoresNulls, {{0, ntMore, Long(1)}}, false, "<", 0, false,
       true},
      {"ignores nulls: IS NOT NULL joins the search", {L}, ignoresNulls, {{0, ntIsNotNull, TJetValue()}}, false, "n",
       0, false, true},
      {"ignores nulls: <> joins the search", {L}, ignoresNulls, {{0, ntNoEqual, Long(1)}}, false, "n", 0, false,
       true},
      {"ignores nulls: a term on the second column", {L, L}, ignoresNulls,
       {{0, ntIsNull, TJetValue()}, {1, ntEqual, Long(1)}}, false, "==", 2, false, true},
      {"ignores nulls: nothing on its columns", {L}, ignoresNulls, {}, false, "", 0, false, false},
  };

  TJetDatabase db;
  db.Open(DataFile("ace14-table1.accdb"), true, false);
  TJetTable& table = db.GetTable("Table1");
  // A reference into the table's own data, not a copy. What the loop writes is seen by whatever
  // else uses this index, hence the saved values put back at the end.
  TJetIndexData& index = *table.GetPrimaryKey()->Data;
  const auto savedColumns = index.Columns;
  const uint8_t savedFlags = index.IndexFlags;
  const bool savedBacked = index.IsPrimaryKeyBacked;
  // Cleared so that what a case expects of uniqueness and nulls rests on its Flags, not on this
  // index having been found as the table's primary key.
  index.IsPrimaryKeyBacked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The index keeps plain pointers to these columns. Holding each through a unique_ptr keeps its
    // address fixed while the vector grows, and this vector owns them for the one case.
    std::vector<std::unique_ptr<TJetColumn>> columns;
    index.Columns.clear();
    for (const KeyColumnSpec& k : c.Columns) {
      columns.push_back(std::make_unique<TJetColumn>(table, k.Type));
      // The size already counts the column just added, so the names start at "b": three columns
      // are "b", "c" and "d". They only need to differ from each other.
      columns.back()->Name = std::string(1, static_cast<char>('a' + columns.size()));
      columns.back()->SortOrderSupported = k.SortOrderSupported;
      columns.back()->SortOrderType = k.Family;
      // The last member is the same direction as a byte, 1 for ascending and 0 for descending; the
      // two must agree.
      index.Columns.push_back({columns.back().get(), k.Ascending, static_cast<uint8_t>(k.Ascending ? 1 : 0)});
    }
    index.IndexFlags = c.Flags;
    std::vector<TJetKeyTerm> terms, planned;
    for (const TermSpec& t : c.Terms) {
      // The term points at the value inside the cases array, which outlives the call. A wrong
      // position in a case throws from at() instead of reading past the columns.
      terms.push_back({columns.at(static_cast<size_t>(t.Column)).get(), t.Op, &t.Value});
      // The planner's form of the same term: same column and operator, with a null pointer where
      // the value would be.
      planned.push_back({terms.back().Column, t.Op, nullptr});
    }
    TJetKeyUse use;
    DecideKeyUse(index, terms, c.TextBoundsByKey, use);
    std::string roles;
    for (TJetKeyRole role : use.Roles) roles += RoleChar(role);
    // Comparing whole strings also checks that there is one role per term; a case without terms
    // expects an empty string.
    EXPECT_EQ(roles, c.Roles);
    EXPECT_EQ(use.EqualColumns, c.EqualColumns);
    EXPECT_EQ(use.SingleRow, c.SingleRow);
    EXPECT_EQ(use.Walkable, c.Walkable);

    TJetKeyUse plan;
    DecideKeyUse(index, planned, c.TextBoundsByKey, plan);
    std::string plannedRoles;
    for (TJetKeyRole role : plan.Roles) plannedRoles += RoleChar(role);
    // For "= NULL" the run with the value expects "." while the planner, which cannot see the
    // null, expects "=".
    EXPECT_EQ(plannedRoles, c.SameWithoutValues ? c.Roles : c.RolesWithoutValues);
    // Where the roles differ, the other answers may differ as well, since an equality the planner
    // counts can drop out once its value is known. They are compared only when the roles must
    // agree.
    if (c.SameWithoutValues) {
      EXPECT_EQ(plan.EqualColumns, use.EqualColumns);
      EXPECT_EQ(plan.SingleRow, use.SingleRow);
      EXPECT_EQ(plan.Walkable, use.Walkable);
    }
  }
  // Must happen before the table is used again or closed: the columns of the last case are already
  // destroyed and the index still points at them. The checks in the loop are EXPECTs, so a failed
  // one still gets here.
  index.Columns = savedColumns;
  index.IndexFlags = savedFlags;
  index.IsPrimaryKeyBacked = savedBacked;
}

// Terms of SQL: whether SQLite's value may be used (the engine compares as
// SQLite does), and which terms the walk answers exactly, so that SQLite
// need not check them again: comparisons of an integer or a date column
// leading the index whose values the filter reads as SQLite compares them.
TEST(JetKeyUse, TermsOfSqlAreUsableAndExactByTheirColumnsType) {
  // Exact is expected only together with Usable, and only for a term on the first key column: the
  // integer > on column 1 is usable but not exact.
  struct SqlCase {
    const char* Name;
    uint8_t Type;     // of the index's first column (the second is a Long)
    int Column;       // the term's: 0 or 1
    TExpressionType Op;
    TJetTermKind Kind;
    bool KeyOrder, AsCompared;
    bool Usable, Exact;
    // Matters here for text. Terms that go by the keys' order become unusable, the equality
    // included, while a BINARY equality stays usable and is left to its value.
    bool UnknownKeys = false;  // the index holds keys another engine wrote
  };
  using K = TJetTermKind;
  const SqlCase cases[] = {
      {"integer key, any value, read as compared", jtLong, 0, ntEqual, K::Any, false, true, true, true},
      {"integer bound, exact", jtLong, 0, ntLessEqual, K::Any, false, true, true, true},
      {"integer, not read as compared", jtLong, 0, ntEqual, K::Any, false, false, true, false},
      {"integer on the second key column", jtLong, 1, ntMore, K::Any, false, true, true, false},
      {"not-equal serves no key", jtLong, 0, ntNoEqual, K::Any, false, true, true, false},
      {"Large Number and a real: SQLite's rule", jtBigInt, 0, ntEqual, K::Float, false, false, false, false},
      {"date equality", jtDateTime, 0, ntEqual, K::Any, false, true, true, true},
      {"date bound with text", jtDateTime, 0, ntMore, K::Text, false, true, true, true},
      {"date bound, value not read as compared", jtDateTime, 0, ntMore, K::Text, false, false, true, false},
      {"Date/Time Extended bound", jtDateTimeExt, 0, ntLess, K::Any, false, true, true, true},
      {"Double: served, not exact", jtDouble, 0, ntEqual, K::Float, false, true, true, false},
      {"Yes/No with 2", jtBoolean, 0, ntEqual, K::Integer, false, false, false, false},
      {"text equality by BINARY", jtText, 0, ntEqual, K::Text, false, false, true, false},
      {"text bound by BINARY", jtText, 0, ntLess, K::Text, false, false, false, false},
      {"text bound by the keys' order", jtText, 0, ntLess, K::Text, true, false, true, false},
      {"text against a number", jtText, 0, ntEqual, K::Integer, false, false, false, false},
      {"Binary with a blob", jtBinary, 0, ntEqual, K::Blob, false, false, true, false},
      {"keys' order over keys another engine wrote", jtText, 0, ntLess, K::Text, true, false, false, false, true},
      {"its equality too", jtText, 0, ntEqual, K::Text, true, false, false, false, true},
      {"BINARY equality there: the value decides", jtText, 0, ntEqual, K::Text, false, false, true, false, true},
  };
  TJetDatabase db;
  db.Open(DataFile("ace14-table1.accdb"), true, false);
  TJetTable& table = db.GetTable("Table1");
  TJetIndexData& index = *table.GetPrimaryKey()->Data;
  // Only the columns are saved because only they are replaced; the flags stay as the file has
  // them, and nothing below checks a result such as SingleRow.
  const auto savedColumns = index.Columns;
  for (const SqlCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TJetColumn first(table, c.Type), second(table, jtLong);
    first.Name = std::string(1, 'a');
    // Without this a text key would serve no text at all, and the usable text cases would fail for
    // the wrong reason.
    first.SortOrderSupported = true;
    second.Name = std::string(1, 'b');
    index.Columns = {{&first, true, 1}, {&second, true, 1}};
    TJetKeyTerm term;
    term.Column = c.Column == 0 ? &first : &second;
    term.Operator = c.Op;
    // Marks the term as described by its Sql member instead of by a value pointer as in the test
    // above.
    term.FromSql = true;
    term.Sql.Kind = c.Kind;
    // The same number is set for every case, whatever its kind. The Yes/No case depends on it: 2
    // is neither of the values such a column holds, so the term is not usable.
    term.Sql.Int = 2;
    term.KeyOrder = c.KeyOrder;
    term.AsCompared = c.AsCompared;
    term.UnknownKeys = c.UnknownKeys;
    TJetKeyUse use;
    // Text bounds are allowed by the argument, so the refusal of the BINARY text bound comes from
    // the term's own KeyOrder being false.
    DecideKeyUse(index, {term}, true, use);
    EXPECT_EQ(use.Usable[0], c.Usable);
    EXPECT_EQ(use.Exact[0], c.Exact);
    // An unusable term may have no role. The reverse is not checked, since a usable term can still
    // serve no key, as <> shows.
    if (!c.Usable) {
      EXPECT_EQ(use.Roles[0], TJetKeyRole::None);
    }
  }
  index.Columns = savedColumns;
}
