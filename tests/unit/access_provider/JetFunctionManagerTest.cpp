// The Access function library as SQL functions of a plain in-memory SQLite
// connection whose function manager is the Access one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../sqlite_bridge/LiteTestUtil.h"
#include "access_provider/JetFunctionManager.h"
#include "platform/DateTime.h"

namespace {

// Runs the Access functions as SQL functions and compares what comes back with expected text. The
// connection class here puts the Access function manager into a SQLite connection, and OpenJet
// connects it and then registers the functions, unless a test wants to do that later itself. Most
// tests loop over a table of statements and turn each result, NULL included, into a string, so
// that one comparison serves them. The last test takes its statements from a tab-separated file
// and compares by the kind of value named there.
class TJetTestConnectionClass : public TSQLiteConnectionClass {
public:
  using TSQLiteConnectionClass::TSQLiteConnectionClass;
  std::unique_ptr<TSQLiteFunctionManager> CreateFunctionManager(TSQLiteConnection& connection) const override {
    return std::make_unique<TJetFunctionManager>(connection);
  }
};

class TJetTestConnection : public TSQLiteConnection {
  ACCESS_CLASS_WITH(TJetTestConnection, TSQLiteConnection, TJetTestConnectionClass)
};

// With registered = false the connection is open but lacks the Access functions, for a test that
// must create schema objects before they exist.
std::unique_ptr<TSQLiteConnection> OpenJet(bool registered = true) {
  std::unique_ptr<TCRConnection> c = TJetTestConnection::Class().Create();
  c->SetOption(optDatabase, Variant(":memory:"));
  c->Connect("");
  // Create returns a pointer to the base type. Ownership moves to a pointer of the derived type in
  // one step, so there is one owner throughout.
  auto connection = std::unique_ptr<TSQLiteConnection>(static_cast<TSQLiteConnection*>(c.release()));
  // The unchecked cast holds because CreateFunctionManager above returns a TJetFunctionManager.
  if (registered) static_cast<TJetFunctionManager&>(connection->GetFunctionManager()).RegisterFunctions();
  return connection;
}

// The first value of a statement with one parameter.
Variant QueryWith(TSQLiteConnection& c, const std::string& sql, const Variant& param) {
  auto r = MakeRecordSet(c, sql);
  TCRCommand* cmd = r->GetCommand();
  // The value has to be set before Open, which runs the statement with it.
  cmd->Params()[0]->SetValue(param);
  r->Open();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  // The end flag is read after the first fetch, so a result without rows also gives Null and looks
  // the same as a NULL value.
  Variant v = r->GetEof() ? Variant::Null() : r->GetFieldAsVariant(r->Fields()[0], buf);
  TData::FreeRecBuf(buf);
  r->Close();
  return v;
}

std::string Text(const Variant& v) { return v.IsNull() ? "NULL" : v.AsString(); }

TEST(JetFunctionManagerTest, RegistersTheTable) {
  auto c = OpenJet();
  EXPECT_EQ(c->GetFunctionManager().Count() >= JetFunctions().GetCount(), true);
  // Lengths count UTF-16 units: the emoji is a surrogate pair, so Len gives 2, yet StrReverse
  // keeps the pair together. True comes back as -1. Halves round to the even neighbour: 2.5 gives
  // 2 and 3.5 gives 4.
  const struct {
    const char* Sql;
    const char* Expected;
  } cases[] = {
      {"SELECT Left('abc', 2)", "ab"},
      {"SELECT left$('abc', 2)", "ab"},
      {"SELECT Right$('abc', 1)", "c"},
      {"SELECT Mid('abcdef', 3, 2)", "cd"},
      {"SELECT Len('日本語')", "3"},
      {"SELECT Len('😀')", "2"},
      {"SELECT Left('äöü', 2)", "äö"},
      {"SELECT StrReverse('😀a')", "a😀"},
      {"SELECT Left(12345, 2)", "12"},
      {"SELECT IsNull(NULL)", "-1"},
      {"SELECT abs(NULL)", "NULL"},
      {"SELECT Len(NULL)", "NULL"},
      {"SELECT Replace('aXb', NULL, '-')", "NULL"},
      {"SELECT DateAdd('d', 1, '2024-01-31')", "2024-02-01 00:00:00"},
      {"SELECT DateAdd('h', 1, '2024-01-31 23:30:00')", "2024-02-01 00:30:00"},
      {"SELECT DateDiff('d', '2024-01-10', '2024-01-01')", "-9"},
      {"SELECT Hour('2024-01-31 13:30:00')", "13"},
      // Registration replaces SQLite's and the bridge's functions of the
      // same name and argument count with their Access meaning.
      {"SELECT round(2.5)", "2"},
      {"SELECT round(3.5)", "4"},
      {"SELECT log(1)", "0"},
      {"SELECT trim(' a ')", "a"},
      {"SELECT hex(255)", "FF"},
      {"SELECT instr('abcabc', 'c')", "3"},
      {"SELECT replace('aXbXc', 'X', '-')", "a-b-c"},
      {"SELECT substr(date(), 11)", " 00:00:00"},
      {"SELECT substr(time(), 1, 11)", "1899-12-30 "},
      // Functions the table does not have keep SQLite's meaning, and so do
      // other argument counts.
      {"SELECT date('2024-01-31', '+1 day')", "2024-02-01"},
      {"SELECT substr('abc', 2)", "bc"},
      {"SELECT length('abc')", "3"},
  };
  for (const auto& k : cases) {
    std::string got;
    // An exception becomes the compared text, so a failing statement is reported with its SQL and
    // the remaining cases still run.
    try {
      got = Text(QueryValue(*c, k.Sql));
    } catch (const std::exception& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, k.Expected) << k.Sql;
  }
}

TEST(JetFunctionManagerTest, Parameters) {
  auto c = OpenJet();
  EXPECT_EQ(Text(QueryWith(*c, "SELECT Left(?, 2)", Variant("äöü"))), "äö");
  EXPECT_EQ(Text(QueryWith(*c, "SELECT Right$(?, 1)", Variant("abc"))), "c");
  // A UTF-16 parameter is counted like a literal: two units for the emoji and one for the letter
  // make 3.
  EXPECT_EQ(Text(QueryWith(*c, "SELECT Len(?)", Variant(std::u16string(u"😀a")))), "3");
  EXPECT_EQ(Text(QueryWith(*c, "SELECT Left(?, 2)", Variant::Null())), "NULL");
}

// Errors inside a function fail the statement with their own message; the
// connection stays usable.
TEST(JetFunctionManagerTest, ErrorsFailTheStatementOnly) {
  auto c = OpenJet();
  // Messages are compared whole. The function's name in them is the library's spelling, not the
  // statement's: Left$ is reported as LEFT$.
  const struct {
    const char* Sql;
    const char* Message;
  } cases[] = {
      {"SELECT Left$('abc', 1.5)", "Invalid arguments for function \"LEFT$\""},
      {"SELECT DateAdd('q', 1, '2024-01-01')", "Unknown interval \"q\" for function \"DateAdd\""},
      {"SELECT format('x')", "The \"Format\" function is not supported yet"},
      {"SELECT Asc('')", "Invalid arguments for function \"Asc\""},
      {"SELECT Space(2000000000)", "The result of function \"SPACE\" is too long"},
      {"SELECT Round(1e300)", "Range check error converting variant of type (Double) into type (Int64)"},
      {"SELECT Int(1e300)", "Range check error converting variant of type (Double) into type (Int64)"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ErrorText([&] { QueryValue(*c, k.Sql); }), k.Message) << k.Sql;
    EXPECT_EQ(Text(QueryValue(*c, "SELECT Left('next', 2)")), "ne") << k.Sql;
  }
  // Here SQLite itself refuses the call while preparing the statement, because no Left with one
  // argument exists, so the name appears as the statement spells it.
  EXPECT_EQ(ErrorText([&] { QueryValue(*c, "SELECT Left('abc')"); }),
            "wrong number of arguments to function Left()");
}

// A view made before the functions are registered (as the Access
// connection makes the views of the stored queries) works once they are.
TEST(JetFunctionManagerTest, ViewBeforeRegistration) {
  auto c = OpenJet(false);
  c->ExecuteSQL("CREATE TABLE t (a TEXT)");
  c->ExecuteSQL("INSERT INTO t VALUES ('abc'), ('日本語'), (NULL)");
  // SQLite stores the view's text without resolving its functions, so this succeeds although Len
  // and Left are still unknown.
  c->ExecuteSQL("CREATE VIEW v AS SELECT Len(a) AS n, Left(a, 2) AS l FROM t");
  static_cast<TJetFunctionManager&>(c->GetFunctionManager()).RegisterFunctions();
  // group_concat leaves out NULLs, so two values from three rows show that Len(NULL) is NULL and
  // not 0.
  EXPECT_EQ(QueryValue(*c, "SELECT group_concat(n, ',') FROM v").AsString(), "3,3");
  EXPECT_EQ(QueryValue(*c, "SELECT group_concat(l, ',') FROM v").AsString(), "ab,日本");
}

// The SQL forms of the expression table (the third field of each row that
// has one) give the expression's value through SQL. Dates reach SQL as
// text, Booleans as the integers -1 and 0.
std::string SqlMismatch(const Variant& v, const std::string& kind, const std::string& value) {
  // Returns an empty string on a match, otherwise a description of the value found, which then
  // shows up in the failure output.
  const std::string got = v.IsNull() ? "Null" : VarTypeAsText(v.VarType()) + " " + VarToStr(v);
  bool same = false;
  // Null is settled first, so no later branch converts one. The tolerance for doubles is relative
  // above 1 and absolute below: 1000 may be off by 1e-9, 0.5 by 1e-12.
  if (kind == "null") same = v.IsNull();
  else if (v.IsNull()) same = false;
  else if (kind == "int") same = v.IsOrdinal() && v.AsInt64() == std::stoll(value);
  else if (kind == "double") same = std::fabs(v.AsDouble() - std::stod(value)) <= 1e-12 * std::max(1.0, std::stod(value));
  else if (kind == "text") same = v.IsText() && v.AsString() == value;
  else if (kind == "bool") same = v.IsOrdinal() && (v.AsInt64() != 0) == (value == "true");
  else if (kind == "date") {
    TDateTime want = 0, have = 0;
    same = ParseVirtualDateTime(value, want) && ParseVirtualDateTime(v.AsString(), have) && want == have;
  } else {
    return "no SQL comparison for kind " + kind;
  }
  return same ? "" : "got " + got;
}

TEST(JetFunctionManagerTest, ExpressionTableThroughSql) {
  std::ifstream in(std::string(ACCESS_TEST_SOURCE) + "/../jet/data/expressions.tsv");
  ASSERT_TRUE(in) << "expressions.tsv not found";
  auto c = OpenJet();
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    // getline yields no field after a trailing tab, so a row must fill its third column; "-"
    // stands there when the row has no SQL form.
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    ASSERT_EQ(f.size(), 3u) << line;
    if (f[2] == "-") continue;
    ++cases;
    // The first colon splits kind from value, so a time keeps its own colons. Without a colon find
    // gives npos, and both substr calls return the whole field: "null" becomes the kind "null",
    // whose value is not looked at.
    const size_t colon = f[1].find(':');
    const std::string sql = "SELECT " + f[2];
    try {
      EXPECT_EQ(SqlMismatch(QueryValue(*c, sql), f[1].substr(0, colon), f[1].substr(colon + 1)), "") << sql;
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }
  // Guards against a pass with hardly any rows compared, as when the file's layout changes and its
  // rows are skipped.
  EXPECT_GT(cases, 30);
}

}  // namespace
