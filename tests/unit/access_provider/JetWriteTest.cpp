// The write road of the Access provider: values SQLite hands to a column
// turned into the column's type, the transaction kept in the Access
// database's write operation, and the refusals before a write.
#include <gtest/gtest.h>

#include <cstdio>

#include "access_provider/JetColumnValue.h"
#include "access_provider/JetVirtualData.h"
#include "JetTestUtil.h"
#include "memdata/MemBlob.h"

namespace {

// These four builders make the values a column is given, one for each storage kind SQLite has
// besides null. A null is a default-constructed TVirtualValue, as in the last case of the table
// below.
TVirtualValue Int(int64_t v) {
  TVirtualValue value;
  value.SetInteger(v);
  return value;
}
TVirtualValue Float(double v) {
  TVirtualValue value;
  value.SetFloat(v);
  return value;
}
TVirtualValue Text(const std::string& v) {
  TVirtualValue value;
  value.SetAnsiString(v);
  return value;
}
// The bytes are set through the raw pointer after the value has been given the blob, so this order
// relies on SetBlob keeping that same object and not replacing it.
TVirtualValue Blob(const std::vector<uint8_t>& bytes) {
  TVirtualValue value;
  auto* blob = new TBlob();
  value.SetBlob(blob);
  blob->SetAsBytes(bytes);
  return value;
}

// A value as "kind:content", the content exact (decimals as digits,
// dates as their day number with 10 decimals).
std::string Describe(const TJetValue& v) {
  // The longest %.17g text fits easily. A date outside the usual range could print more digits
  // with %.10f, and snprintf then cuts the text instead of writing past the end.
  char number[64];
  switch (v.Kind) {
    case TJetValueKind::Null: return "null";
    case TJetValueKind::Boolean: return v.Int ? "bool:1" : "bool:0";
    case TJetValueKind::Integer: return "int:" + std::to_string(v.Int);
    // Currency is a whole number of ten-thousandths: 12.3456 is held as 123456 and printed so,
    // with no decimal point that could hide a rounding.
    case TJetValueKind::Currency: return "cur:" + std::to_string(v.Int);
    // Seventeen significant digits tell any two doubles apart, so the trace of a pass through
    // single precision shows: 0.1 comes back as 0.10000000149011612.
    case TJetValueKind::Double: std::snprintf(number, sizeof number, "dbl:%.17g", v.Float); return number;
    // A millisecond is about 0.0000000116 of a day, so ten decimals show a time that is one
    // millisecond off.
    case TJetValueKind::DateTime: std::snprintf(number, sizeof number, "date:%.10f", v.Float); return number;
    case TJetValueKind::Text: return "text:" + v.Str;
    // Only the length is shown; a case with bytes does not compare their content.
    case TJetValueKind::Bytes: return "bytes:" + std::to_string(v.Data.size());
    case TJetValueKind::Decimal: return "dec:" + v.Dec.ToString();
    case TJetValueKind::Guid: return "guid:" + v.GuidText();
    case TJetValueKind::DateTimeExt: return "ext:" + v.Str;
  }
  return "?";
}

// Precision and scale matter to the jtNumeric cases; the other types pass 0 for both.
struct ValueCase {
  uint8_t type;
  int precision, scale;
  TVirtualValue value;
  std::string expected;  // Describe() of the result, or "!" + the error
};

}  // namespace

// Each case goes through JetColumnValue alone, with a column built in memory. The database is
// opened read-only and only lends the table that the TJetColumn constructor asks for.
TEST(JetWrite, ValuesTakeTheirColumnsType) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet4-datetest.mdb");
  TJetTable& table = *c->GetAccessDatabase().SystemCatalog;
  // The column name is part of the message, so it must stay the same as the name given to the
  // column in the loop. Text is shown in single quotes, numbers bare and a blob as (blob).
  const std::string fits = "!The value %s does not fit the type of the column \"c\"";
  auto misfit = [&](const std::string& shown) { return ::Format(fits, shown); };
  // The limits follow from the storage. Currency ends at the largest 64-bit integer over 10000,
  // and at that size a double is too coarse for the last places, so text must not pass through
  // one. Precision 5 with scale 2 leaves three whole digits: 123.45 fits, 1234.5 does not. Before
  // day 0 the time is added away from zero: 1899-12-29 is day -1, and 06:00 makes it -1.25. A time
  // rounded up to 24:00 there moves to the following midnight, so day -3 becomes -2. The last day
  // of 9999 has no following midnight and keeps 23:59:59.999.
  const ValueCase cases[] = {
      // Currency: digits exact, four places, half away from zero.
      {jtCurrency, 0, 0, Text("12.3456"), "cur:123456"},
      {jtCurrency, 0, 0, Text("922337203685477.5807"), "cur:9223372036854775807"},
      {jtCurrency, 0, 0, Text("-922337203685477.5808"), "cur:-9223372036854775808"},
      {jtCurrency, 0, 0, Text("922337203685477.5808"), misfit("'922337203685477.5808'")},
      {jtCurrency, 0, 0, Text("1.23455"), "cur:12346"},
      {jtCurrency, 0, 0, Int(5), "cur:50000"},
      {jtCurrency, 0, 0, Float(12.34), "cur:123400"},
      {jtCurrency, 0, 0, Text("1e3"), "cur:10000000"},
      {jtCurrency, 0, 0, Text("abc"), misfit("'abc'")},
      // Decimal: rounded to the column's scale, whole digits checked.
      {jtNumeric, 18, 4, Text("12345678901234.5678"), "dec:12345678901234.5678"},
      {jtNumeric, 18, 4, Text("1.23456"), "dec:1.2346"},
      {jtNumeric, 18, 4, Text("-0.00004"), "dec:0.0000"},
      {jtNumeric, 18, 4, Float(0.1), "dec:0.1000"},
      {jtNumeric, 28, 0, Text("1234567890123456789012345678"), "dec:1234567890123456789012345678"},
      {jtNumeric, 5, 2, Text("123.45"), "dec:123.45"},
      {jtNumeric, 5, 2, Text("1234.5"), misfit("'1234.5'")},
      {jtNumeric, 5, 2, Int(-999), "dec:-999.00"},
      // Integers: ranges of the type; fractions to the even neighbour.
      {jtLong, 0, 0, Int(2147483647), "int:2147483647"},
      {jtLong, 0, 0, Int(2147483648), misfit("2147483648")},
      {jtLong, 0, 0, Float(2.5), "int:2"},
      {jtLong, 0, 0, Float(3.5), "int:4"},
      {jtLong, 0, 0, Float(-2.5), "int:-2"},
      {jtLong, 0, 0, Text("7"), "int:7"},
      {jtLong, 0, 0, Text("x"), misfit("'x'")},
      {jtByte, 0, 0, Int(255), "int:255"},
      {jtByte, 0, 0, Int(-1), misfit("-1")},
      {jtInteger, 0, 0, Int(-32769), misfit("-32769")},
      {jtBigInt, 0, 0, Int(INT64_MIN), "int:-9223372036854775808"},
      // Yes/No
      {jtBoolean, 0, 0, Int(2), "bool:1"},
      {jtBoolean, 0, 0, Int(0), "bool:0"},
      {jtBoolean, 0, 0, Text("False"), "bool:0"},
      {jtBoolean, 0, 0, Text("maybe"), misfit("'maybe'")},
      // Floats
      {jtDouble, 0, 0, Text("1.5"), "dbl:1.5"},
      {jtSingle, 0, 0, Float(0.1), "dbl:0.10000000149011612"},
      {jtSingle, 0, 0, Float(1e300), misfit("1E300")},
      // Dates: day numbers, the time away from day 0, to the millisecond;
      // a time rounded to 24:00 is the next midnight (nearer day 0 before
      // it), except on 9999-12-31.
      {jtDateTime, 0, 0, Text("1899-12-30 12:00"), "date:0.5000000000"},
      {jtDateTime, 0, 0, Text("12:00:00"), "date:0.5000000000"},
      {jtDateTime, 0, 0, Text("1899-12-29 06:00:00"), "date:-1.2500000000"},
      {jtDateTime, 0, 0, Text("2000-01-01T00:00:00.5"), "date:36526.0000057870"},
      {jtDateTime, 0, 0, Text("2020-01-01 23:59:59.9995"), "date:43832.0000000000"},
      {jtDateTime, 0, 0, Text("1899-12-29 23:59:59.9996"), "date:0.0000000000"},
      {jtDateTime, 0, 0, Text("1899-12-27 23:59:59.99999"), "date:-2.0000000000"},
      {jtDateTime, 0, 0, Text("9999-12-31 23:59:59.999999"), "date:2958465.9999999884"},
      {jtDateTime, 0, 0, Int(2), "date:2.0000000000"},
      {jtDateTime, 0, 0, Float(1.99999999999), "date:2.0000000000"},
      {jtDateTime, 0, 0, Float(-2.99999999999), "date:-1.0000000000"},
      {jtDateTime, 0, 0, Text("2020-02-30"), misfit("'2020-02-30'")},
      {jtDateTime, 0, 0, Text("soon"), misfit("'soon'")},
      {jtDateTimeExt, 0, 0, Text("2020-01-02 03:04:05.123456"), "ext:2020-01-02 03:04:05.1234560"},
      {jtDateTimeExt, 0, 0, Text("0001-01-01"), "ext:0001-01-01 00:00:00.0000000"},
      {jtDateTimeExt, 0, 0, Text("9999-12-31 23:59:59.9999999"), "ext:9999-12-31 23:59:59.9999999"},
      // Replication ID: text with or without braces; 16 bytes as stored.
      {jtGuid, 0, 0, Text("{01234567-89AB-CDEF-0123-456789ABCDEF}"), "guid:{01234567-89ab-cdef-0123-456789abcdef}"},
      {jtGuid, 0, 0, Text("01234567-89ab-cdef-0123-456789abcdef"), "guid:{01234567-89ab-cdef-0123-456789abcdef}"},
      {jtGuid, 0, 0, Text("{nope}"), misfit("'{nope}'")},
      // Text and bytes
      {jtText, 0, 0, Int(5), "text:5"},
      {jtMemo, 0, 0, Text("\xF0\x9F\x98\x80"), "text:\xF0\x9F\x98\x80"},
      {jtText, 0, 0, Blob({1, 2}), misfit("(blob)")},
      {jtOle, 0, 0, Blob({1, 2, 3}), "bytes:3"},
      {jtBinary, 0, 0, Text("ab"), misfit("'ab'")},
      {jtLong, 0, 0, TVirtualValue(), "null"},
  };
  for (const ValueCase& t : cases) {
    // A new column for each case keeps the precision and scale of one case from reaching the next.
    TJetColumn column(table, t.type);
    column.Name = "c";
    column.Precision = t.precision;
    column.Scale = t.scale;
    SCOPED_TRACE(std::to_string(t.type) + " " + t.expected);
    std::string got;
    std::string error = ErrorOf([&] { got = Describe(JetColumnValue(column, t.value)); });
    // The "!" keeps the two outcomes apart: a message can't pass for a value, nor a value for an
    // expected refusal.
    EXPECT_EQ(error.empty() ? got : "!" + error, t.expected);
  }
}

// Blanks around the text are accepted, but every part inside must have its full number of digits
// and lie in its range.
TEST(JetWrite, DateTextIsReadStrictly) {
  TJetDateText p;
  EXPECT_TRUE(JetParseDateText(" 2020-01-02 03:04:05.123456789 ", p));
  // The fraction counts units of 100 nanoseconds and is cut, not rounded: .123456789 gives
  // 1234567, where rounding would give 1234568.
  EXPECT_EQ(p.Fraction, 1234567);
  // Each text breaks one rule, among them a one-digit month or hour, a point without digits, the
  // year 0 and a separator other than a blank or T. In the last one the stray letter comes after
  // the seven digits that are kept, so the digits cut off must still be checked.
  for (const char* text : {"2020-1-02", "2020-01-02 3:04", "24:00", "2020-01-02 03:04:05.", "0000-01-01",
                           "2020-01-02x03:04", "12:60", "2020-01-02 03:04:05.12345678x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(JetParseDateText(text, p));
  }
}

// The provider's transaction and the Access database each keep their own state, so both are asked
// after each change. The folder is declared before the connection, so the connection is destroyed
// first and the file is no longer in use when the folder is removed.
TEST(JetWrite, TransactionFollowsTheDatabasesWriteOperation) {
  TempFolder folder;
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(folder.Copy("jet3-northwind.mdb"), false);
  TCRTransaction& transaction = *c->GetInternalTransaction();
  // Without this check the rest could pass on a general transaction object that never reaches the
  // Access database.
  ASSERT_NE(dynamic_cast<TJetVirtualTransaction*>(&transaction), nullptr);
  EXPECT_EQ(ErrorOf([&] { transaction.Commit(); }), "Can't perform operation on inactive transaction");
  EXPECT_EQ(ErrorOf([&] { transaction.Rollback(); }), "Can't perform operation on inactive transaction");
  transaction.StartTransaction();
  EXPECT_TRUE(transaction.GetInTransaction());
  EXPECT_TRUE(c->GetAccessDatabase().InTransaction());
  EXPECT_EQ(c->GetAccessDatabase().TransactionMode(), 1);
  // The refused second start must leave the first one open; the checks and the rollback below
  // depend on it.
  EXPECT_EQ(ErrorOf([&] { transaction.StartTransaction(); }), "Can't perform operation on active transaction");
  // Statements run while it is open do not end it.
  EXPECT_EQ(RecordSetRows(*c, "SELECT count(*) FROM Shippers"), Rows{{"3"}});
  EXPECT_TRUE(transaction.DetectInTransaction());
  transaction.Rollback();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_FALSE(c->GetAccessDatabase().InTransaction());
  // The same object can be started again after a rollback.
  transaction.StartTransaction();
  transaction.Commit();
  EXPECT_FALSE(c->GetAccessDatabase().InTransaction());

  // The last argument leaves the connection unopened, though its path is set. That is a different
  // refusal from a transaction that has no connection at all, tested after it.
  auto unconnected = NewJetConnection(folder.Copy("jet3-northwind.mdb", "other.mdb"), false, false);
  EXPECT_EQ(ErrorOf([&] { unconnected->GetInternalTransaction()->StartTransaction(); }),
            "One of the connections in the transaction is not active");
  TJetVirtualTransaction alone;
  EXPECT_EQ(ErrorOf([&] { alone.StartTransaction(); }), "There are no connections in the transaction");
}

// The main file is opened writable, so the refusal can only come from the link and not from the
// connection's own read-only option.
TEST(JetWrite, LinkedTablesAreRefusedBeforeAnyWrite) {
  TempFolder folder;
  folder.Copy("ace12-linkee.accdb", "linkeeTest.accdb");  // where the link finds it
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(folder.Copy("ace12-linker.accdb"), false);
  Rows linked = RecordSetRows(*c, "SELECT Name FROM MSysObjects WHERE Type = 6");
  // Stops the test here when no row is found, since linked[0][0] would then read past the end.
  ASSERT_FALSE(linked.empty());
  const std::string name = linked[0][0];
  const std::string message = ::Format("Cannot modify linked table \"%s\": its database file is open read-only", name);
  // The brackets let SQLite take a table name with blanks or other special characters. DEFAULT
  // VALUES spares the test from knowing the linked table's columns.
  for (const char* statement : {"INSERT INTO [%s] DEFAULT VALUES", "DELETE FROM [%s]"}) {
    std::string sql = ::Format(statement, name);
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf([&] { RecordSetRows(*c, sql); }), message);
  }
}

// An error raised in the engine passes through SQLite on its way to the caller. It must arrive
// with its own class and message, and with SQLite's result code added.
TEST(JetWrite, ViolatedRulesKeepTheirClassAndTakeSQLitesCode) {
  TempFolder folder;
  std::unique_ptr<TJetVirtualConnection> c = NewJetConnection(folder.Copy("ace14-table1.accdb"), false);
  // Neither outcome tested here gives -1, so an insert that raises nothing fails the check of the
  // code below.
  int32_t code = -1;
  bool constraint = false;
  try {
    RecordSetRows(*c, "INSERT INTO Table1 (ID, Data) VALUES (1, 'again')");
  } catch (const ECRError& e) {
    code = e.ErrorCode;
    // The error is caught by reference, so its real class is still there to be tested; a copy into
    // ECRError would lose it.
    constraint = dynamic_cast<const EJetConstraintError*>(&e) != nullptr;
    EXPECT_EQ(e.Message(), "New row violates uniqueness constraint for index");
  }
  // 19 is SQLITE_CONSTRAINT, SQLite's result code for a violated constraint.
  EXPECT_EQ(code, 19);
  EXPECT_TRUE(constraint);
  // Other errors of the engine keep code 0; the connection goes on.
  try {
    // Here the value fails to convert to the column's type, which is no constraint violation, so
    // the code stays 0.
    RecordSetRows(*c, "INSERT INTO Table1 (ID) VALUES ('one')");
  } catch (const ECRError& e) {
    EXPECT_EQ(e.ErrorCode, 0);
  }
  // A refused insert that left its row behind would raise this count, and the query also shows
  // that the connection still runs statements after both errors.
  EXPECT_EQ(RecordSetRows(*c, "SELECT count(*) FROM Table1"), Rows{{"3"}});
}
