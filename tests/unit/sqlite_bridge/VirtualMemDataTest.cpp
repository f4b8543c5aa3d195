// The in-memory row source: a TMemData queried as a virtual table, through
// local-index plans and scans, against the same rows in a plain SQLite
// table; writes, prepared statements run again after writes, scans that
// see writes, and filter-text mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "../memdata/MemTestData.h"
#include "CRVirtualMemData.h"
#include "LiteTestUtil.h"
#include "VirtualTestUtil.h"
#include "platform/Strings.h"

namespace {

std::vector<TestField> MemColumns() {
  return {{"Id", dtInt32},        {"Name", dtString, 20}, {"Score", dtFloat},
          {"Note", dtWideString, 10}, {"Tiny", dtInt8},  {"U", dtUInt32}};
}

const char* const PlainTable =
    "CREATE TABLE P(Id INTEGER, Name VARCHAR(20), Score FLOAT, Note WVARCHAR(10), Tiny TINYINT, U LONGWORD)";

Variant W(const char16_t* text) { return Variant(std::u16string(text)); }

std::vector<std::vector<Variant>> MemRows() {
  Variant N = Variant::Null();
  return {
      {Variant(1), Variant("ann"), Variant(1.5), W(u"\u00c4hre"), Variant(-5), Variant(3000000000LL)},
      {Variant(2), Variant("bob"), N, W(u"zebra"), Variant(7), Variant(1)},
      {Variant(3), Variant("Bob"), Variant(3.0), N, Variant(-128), Variant(2147483648LL)},
      {Variant(4), N, Variant(-2.0), W(u"\u00e9mile"), N, N},
      {Variant(5), Variant("bob"), Variant(1.5), W(u"\u00c4hre"), Variant(7), Variant(5)},
      {Variant(6), Variant("carl"), Variant(1.0000000000001), W(u"a"), Variant(0), Variant(0)},
      {Variant(7), Variant("ann"), Variant(1.5), W(u"b"), Variant(127), Variant(4294967295LL)},
      {Variant(8), Variant("zo\xc3\xab"), Variant(2.5), W(u"\U0001F600"), Variant(-1), Variant(7)},
      {Variant(9), Variant(""), Variant(0.0), W(u""), Variant(-1), Variant(7)},
  };
}

// The same rows as SQL literals for the plain table.
std::string Literal(const Variant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsText()) {
    std::string text = WideToUtf8(v.AsWideString());
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }
  if (v.IsFloat()) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
    return buf;
  }
  return std::to_string(v.AsInt64());
}

// The statement with "$T" standing for the table name.
std::string OnTable(std::string sql, const std::string& table) {
  for (size_t p; (p = sql.find("$T")) != std::string::npos;) sql.replace(p, 2, table);
  return sql;
}

struct Fixture {
  TTestData Data{MemColumns()};  // outlives the connection and its row source
  std::unique_ptr<TCRVirtualConnection> Connection = NewVirtualConnection();
  TVirtualMemData* Source = nullptr;

  Fixture() {
    Data.Source = MemRows();
    Data.Open();
    auto source = std::make_unique<TVirtualMemData>(&Data);
    Source = source.get();
    Connection->RegisterVirtualData("", "M", std::move(source));
    Exec(*Connection, PlainTable);
    for (const auto& row : MemRows()) {
      std::string sql = "INSERT INTO P VALUES(";
      for (size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + Literal(row[i]);
      Exec(*Connection, sql + ")");
    }
  }
  Rows Both(const std::string& sqlWithTable, Rows* plain) {
    *plain = Query(*Connection, OnTable(sqlWithTable, "P"));
    return Query(*Connection, OnTable(sqlWithTable, "M"));
  }
  void ExpectSame(const std::string& sql) {
    Rows plain;
    Rows mem = Both(sql, &plain);
    EXPECT_EQ(mem, plain) << sql;
  }
};

}  // namespace

// Every operator on every kind of column, with values present once, more
// than once, absent, NULL and of another kind: the virtual table answers
// what the plain table answers, through local indexes where one serves.
TEST(VirtualMemData, LocalIndexPlansAnswerAsAPlainTable) {
  Fixture f;
  struct Column {
    const char* Name;
    std::vector<const char*> Values;
  } columns[] = {
      {"Id", {"3", "0", "9", "100", "2.5", "'5'", "'abc'", "NULL"}},
      {"Name", {"'bob'", "'ann'", "'Bob'", "''", "'zz'", "'b'", "'zo\xc3\xab'", "5", "NULL"}},
      {"Score", {"1.5", "1", "1.0000000000001", "-2", "3", "0", "'1.5'", "NULL"}},
      {"Note", {"'\xc3\x84hre'", "'a'", "''", "'zebra'", "'\xf0\x9f\x98\x80'", "'\xc3\xa9mile'", "NULL"}},
      {"Tiny", {"7", "-1", "-128", "127", "0", "200", "NULL"}},
      {"U", {"7", "2147483648", "4294967295", "0", "3000000000", "-1", "NULL"}},
  };
  const char* ops[] = {"=", ">", "<", ">=", "<=", "<>"};
  for (const auto& column : columns) {
    for (const char* value : column.Values)
      for (const char* op : ops)
        f.ExpectSame(std::string("SELECT Id FROM $T WHERE ") + column.Name + " " + op + " " + value + " ORDER BY Id");
    f.ExpectSame(std::string("SELECT Id FROM $T WHERE ") + column.Name + " IS NULL ORDER BY Id");
    f.ExpectSame(std::string("SELECT Id FROM $T WHERE ") + column.Name + " IS NOT NULL ORDER BY Id");
  }
  // Several constraints: one served by the index, the others checked.
  for (const char* where : {"Name = 'bob' AND Tiny > 0", "Score >= 1.5 AND Id < 6", "Tiny = 7 AND Name <> 'bob'",
                            "Id > 2 AND Id <= 7 AND Score IS NOT NULL", "Note > 'a' AND U < 10",
                            "Name >= 'ann' AND Name < 'bob'"})
    f.ExpectSame(std::string("SELECT Id FROM $T WHERE ") + where + " ORDER BY Id");
  // A join probes the virtual table with a value per row.
  f.ExpectSame("SELECT a.Id, b.Id FROM P a JOIN $T b ON b.Name = a.Name ORDER BY 1, 2");
  f.ExpectSame("SELECT a.Id, b.Id FROM P a JOIN $T b ON b.Tiny < a.Tiny ORDER BY 1, 2");
  // Local indexes were built and used.
  Query(*f.Connection, "SELECT Id FROM M WHERE Tiny = 7");
  EXPECT_GE(f.Source->GetLocalIndexCount(), 1);
}

TEST(VirtualMemData, AllColumnsReadBack) {
  Fixture f;
  f.ExpectSame("SELECT * FROM $T ORDER BY Id");
  EXPECT_EQ(f.Source->GetCreateTableSQL(),
            "CREATE TABLE VT(Id INTEGER, Name VARCHAR(20), Score FLOAT, Note WVARCHAR(10), Tiny TINYINT, U LONGWORD)");
}

// A prepared UPDATE that ran once keeps its plan text; after writes cleared
// the local indexes and another plan took the first index number, running
// it again changes its own rows only.
TEST(VirtualMemData, UpdateRunAgainAfterWritesChangesOnlyItsRows) {
  Fixture f;
  RawStatement updateM(*f.Connection, "UPDATE M SET Score = 100 + Id WHERE Name = ?");
  RawStatement updateP(*f.Connection, "UPDATE P SET Score = 100 + Id WHERE Name = ?");
  for (const char* name : {"bob", "ann", "carl"}) {
    updateM.Bind(1, Variant(name));
    updateM.All();
    updateP.Bind(1, Variant(name));
    updateP.All();
    f.ExpectSame("SELECT * FROM $T ORDER BY Id");
    // A write and a query with another plan between the runs.
    f.ExpectSame("INSERT INTO $T(Id, Name, Tiny) VALUES (20, 'bob', 3)");
    f.ExpectSame("SELECT Id FROM $T WHERE Tiny > 0 ORDER BY Id");
    f.ExpectSame("SELECT Id FROM $T WHERE U = 7 ORDER BY Id");
  }
  RawStatement deleteM(*f.Connection, "DELETE FROM M WHERE Tiny = ?");
  RawStatement deleteP(*f.Connection, "DELETE FROM P WHERE Tiny = ?");
  for (int tiny : {7, -1, 3}) {
    deleteM.Bind(1, Variant(tiny));
    deleteM.All();
    deleteP.Bind(1, Variant(tiny));
    deleteP.All();
    f.ExpectSame("SELECT * FROM $T ORDER BY Id");
    f.ExpectSame("SELECT Id FROM $T WHERE Id >= 3 ORDER BY Id");
  }
}

// A scan that walks a local index while other statements write: the
// index it walks stays alive, no row comes twice, and every row that still
// matches comes.
TEST(VirtualMemData, ScansGoOnAcrossWrites) {
  for (bool indexed : {true, false}) {
    Fixture f;
    std::string where = indexed ? "Tiny >= -1" : "Tiny + 0 >= -1";
    RawStatement scan(*f.Connection, "SELECT Id FROM M WHERE " + where);
    ASSERT_TRUE(scan.Step());
    std::vector<std::string> seen = {scan.Cell(0)};
    // The rows of Tiny >= -1 are 2, 5, 6, 7, 8 and 9; of those not read yet,
    // one is deleted, one stops matching and one is changed but matches.
    std::vector<int> rest;
    for (int id : {2, 5, 6, 7, 8, 9})
      if (seen[0] != "i:" + std::to_string(id)) rest.push_back(id);
    int deleted = rest[0], leaves = rest[1], stays = rest[2];
    Exec(*f.Connection, "DELETE FROM M WHERE Id = " + std::to_string(deleted));
    Exec(*f.Connection, "UPDATE M SET Tiny = -50 WHERE Id = " + std::to_string(leaves));
    Exec(*f.Connection, "UPDATE M SET Tiny = 1, Name = 'x' WHERE Id = " + std::to_string(stays));
    while (scan.Step()) seen.push_back(scan.Cell(0));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a row came twice";
    for (int id : rest) {
      bool found = std::find(seen.begin(), seen.end(), "i:" + std::to_string(id)) != seen.end();
      EXPECT_EQ(found, id != deleted && id != leaves) << id << (indexed ? " indexed" : " scan");
    }
  }
}

// Text longer than its field is cut at a character boundary.
TEST(VirtualMemData, TextIsCutAtCharacterBoundaries) {
  Fixture f;
  std::string longName = "abcdefghijklmnopqr\xc3\xa9\xc3\xa9";  // 18 letters and two 2-byte letters
  Exec(*f.Connection, "INSERT INTO M(Id, Name, Note) VALUES (30, '" + longName +
                          "', 'abcdefghi\xf0\x9f\x98\x80x')");
  Rows rows = Query(*f.Connection, "SELECT Name, Note FROM M WHERE Id = 30");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "t:abcdefghijklmnopqr\xc3\xa9");  // 20 bytes, the second letter dropped whole
  EXPECT_EQ(rows[0][1], "t:abcdefghi");                   // the pair does not fit in 10 units
}

TEST(VirtualMemData, FilterTextMode) {
  auto text = [](const std::string& s) {
    TVirtualValue v;
    v.SetAnsiString(s);
    return v;
  };
  auto number = [](int64_t n) {
    TVirtualValue v;
    v.SetInteger(n);
    return v;
  };
  Fixture f;
  f.Source->PrepareFields({});
  auto plan = [&](std::vector<std::tuple<int, TExpressionType, TVirtualValue>> items) {
    TVirtualConstraint c;
    for (auto& [field, op, value] : items) {
      TVirtualConstraintItem item;
      item.FieldIndex = field;
      item.Operation = op;
      item.Value = value;
      c.Items.push_back(item);
    }
    return c;
  };
  EXPECT_EQ(f.Source->FilterTextOf(plan({{1, ntEqual, text("O'Brien")}})), "Name = 'O''Brien'");
  EXPECT_EQ(f.Source->FilterTextOf(plan({{0, ntIsNull, TVirtualValue()}})), "Id IS NULL");
  EXPECT_EQ(f.Source->FilterTextOf(plan({{0, ntEqual, number(1)}, {4, ntMore, number(2)}})), "Id = 1 AND Tiny > 2");
  // Text ordering is SQLite's to decide (the record set orders by locale).
  EXPECT_EQ(f.Source->FilterTextOf(plan({{1, ntLess, text("b")}, {0, ntLessEqual, number(4)}})), "Id <= 4");

  f.Source->UseFilterText = true;
  for (const char* where : {"Name = 'bob'", "Id > 3 AND Tiny < 7", "Score IS NULL", "Name < 'b'", "Id = 'x'"})
    f.ExpectSame(std::string("SELECT Id FROM $T WHERE ") + where + " ORDER BY Id");
}

// Over a provider record set, SQLite's transactions reach the internal
// transaction of the record set's connection: one the row source starts
// it ends; one already running is left to whoever started it.
TEST(VirtualMemData, TransactionsOfAProviderRecordSet) {
  std::unique_ptr<TSQLiteConnection> lite = OpenMemory();
  lite->ExecuteSQL("CREATE TABLE S(Id INTEGER, Name TEXT)");
  lite->ExecuteSQL("INSERT INTO S VALUES (1, 'a'), (2, 'b')");
  std::unique_ptr<TSQLiteRecordSet> records = MakeRecordSet(*lite, "SELECT Id, Name FROM S");
  records->Open();
  std::unique_ptr<TCRVirtualConnection> connection = NewVirtualConnection();
  auto source = std::make_unique<TVirtualMemData>(records.get());
  TVirtualMemData* raw = source.get();
  connection->RegisterVirtualData("", "R", std::move(source));
  TCRTransaction* transaction = lite->GetInternalTransaction();
  ASSERT_NE(transaction, nullptr);

  EXPECT_EQ(Query(*connection, "SELECT Id FROM R WHERE Id > 1"), (Rows{{"i:2"}}));
  EXPECT_FALSE(raw->InTransaction());
  raw->StartTransaction();
  EXPECT_TRUE(raw->InTransaction());
  raw->Commit();
  EXPECT_FALSE(transaction->GetInTransaction());

  transaction->StartTransaction();
  raw->StartTransaction();  // already running: not the row source's
  raw->Commit();
  raw->Rollback();
  EXPECT_TRUE(transaction->GetInTransaction());
  transaction->Rollback();
  connection.reset();
}

// Object fields, attributes and calculated fields are no columns; a source
// neither open nor prepared has none to give.
TEST(VirtualMemData, ColumnsOfTheRecordSet) {
  TTestData data({{"Id", dtInt32}, {"Obj", dtObject}, {"Name", dtExtString, 8}, {"Calc", dtInt32, 0, fdkCalculated}});
  TVirtualMemData closed(&data);
  EXPECT_EQ(ErrorText([&] { closed.InitFields({}); }), "Source dataset is not active");
  data.Source = {{Variant(1), Variant::Null(), Variant("x"), Variant(5)}};
  data.Open();
  TVirtualMemData source(&data);
  source.PrepareFields({});
  EXPECT_EQ(source.GetCreateTableSQL(), "CREATE TABLE VT(Id INTEGER, Name EXTVARCHAR(8))");
  EXPECT_EQ(source.Fields[1].FieldNo, 2);
}

// Long values: text and bytes written through the virtual table, read
// back, searched through a local index and compared with a plain table.
TEST(VirtualMemData, LongValues) {
  TTestData data({{"Id", dtInt32}, {"Memo", dtMemo}, {"Wide", dtWideMemo}, {"Bin", dtBlob}});
  data.Open();
  std::unique_ptr<TCRVirtualConnection> connection = NewVirtualConnection();
  connection->RegisterVirtualData("", "L", std::make_unique<TVirtualMemData>(&data));
  Exec(*connection, "CREATE TABLE Q(Id INTEGER, Memo TEXT, Wide WTEXT, Bin BLOB)");
  const char* writes[] = {
      "INSERT INTO $T VALUES (1, 'alpha', 'gr\xc3\xbc\xc3\x9f', x'00FF10')",
      "INSERT INTO $T VALUES (2, 'beta', NULL, x'')",
      "INSERT INTO $T VALUES (3, NULL, 'zeta', NULL)",
      "INSERT INTO $T VALUES (4, 'alpha', '\xf0\x9f\x98\x80', x'01')",
      "UPDATE $T SET Memo = 'gamma', Bin = x'0203' WHERE Id = 2",
      "UPDATE $T SET Wide = NULL WHERE Id = 1",
      "DELETE FROM $T WHERE Id = 3",
  };
  auto both = [&](const std::string& sql) {
    Rows plain = Query(*connection, OnTable(sql, "Q"));
    EXPECT_EQ(Query(*connection, OnTable(sql, "L")), plain) << sql;
  };
  for (const char* sql : writes) {
    both(sql);
    both("SELECT * FROM $T ORDER BY Id");
  }
  for (const char* where : {"Memo = 'alpha'", "Memo > 'b'", "Wide >= 'a'", "Memo IS NULL", "Bin IS NOT NULL"})
    both(std::string("SELECT Id FROM $T WHERE ") + where + " ORDER BY Id");
  connection.reset();
}
