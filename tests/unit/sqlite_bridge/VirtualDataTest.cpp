// The row-source contract: declarations, value conversion, constraint
// checks and plans, without SQLite.
#include <gtest/gtest.h>

#include "FakeRowSource.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "sqlite_bridge/CRVirtualQuery.h"

namespace {

// Columns and rows are moved in, and the fields are prepared before the source is returned, so a
// test can ask for its declaration, convert values or scan at once. With no rows given, the source
// has columns alone.
std::unique_ptr<TFakeRowSource> Source(std::vector<FakeColumn> columns, std::vector<std::vector<Variant>> rows = {}) {
  auto source = std::make_unique<TFakeRowSource>(std::move(columns), std::move(rows));
  source->PrepareFields({});
  return source;
}

}  // namespace

// The expected text depends on how the key is made up. One integer key column becomes INTEGER
// PRIMARY KEY and drops its NOT NULL, one text key column keeps NOT NULL in front of PRIMARY KEY,
// and a key of two columns moves to a clause at the end of the table.
TEST(VirtualDataTest, Declarations) {
  struct Case {
    // Each column gives name, type, length, scale, key flag and not-null flag, in that order;
    // flags left out count as unset. For dtDateTime the scale gives the digits in brackets, so 0,
    // 3 becomes DATETIME(3).
    std::vector<FakeColumn> Columns;
    const char* Expected;
  } cases[] = {
      {{}, ""},
      {{{"Id", dtInt32, 0, 0, true, true}, {"Name", dtString, 20, 0, false, true}},
       "CREATE TABLE VT(Id INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL)"},
      {{{"Code", dtString, 8, 0, true, true}}, "CREATE TABLE VT(Code VARCHAR(8) NOT NULL PRIMARY KEY)"},
      {{{"A", dtInt32, 0, 0, true, true}, {"B", dtInt16, 0, 0, true, false}},
       "CREATE TABLE VT(A INTEGER NOT NULL, B SMALLINT, PRIMARY KEY(A, B))"},
      {{{"Order", dtInt32}, {"a]b", dtFloat, 10, 2}, {"x y", dtBCD, 18, 4}},
       "CREATE TABLE VT([Order] INTEGER, \"a]b\" NUMERIC(10, 2), [x y] BCD(18, 4) COLLATE BCD)"},
      {{{"T", dtDateTime, 0, 3}, {"D", dtDate}, {"G", dtGuid, 38}, {"M", dtMemo}, {"W", dtWideMemo}},
       "CREATE TABLE VT(T DATETIME(3), D DATE, G GUID(38), M TEXT, W WTEXT)"},
      // Every quote pair occurs in the name: double quotes, the inner one doubled.
      {{{"a[\"`']", dtInt32}}, "CREATE TABLE VT(\"a[\"\"`']\" INTEGER)"},
  };
  for (const auto& c : cases) {
    auto source = Source(c.Columns);
    EXPECT_EQ(source->GetCreateTableSQL(), c.Expected);
  }
}

TEST(VirtualDataTest, ValueToVariantByTargetType) {
  auto source = Source({{"I", dtInt32}, {"F", dtFloat}, {"S", dtString, 10}, {"W", dtWideString, 10},
                        {"N", dtFMTBCD, 32, 4}, {"B", dtBoolean}, {"Y", dtBlob}, {"D", dtDateTime},
                        {"C", dtCurrency}});
  TVirtualValue text;
  // 24 significant digits, more than a double can hold, so a conversion that went through floating
  // point would fail the comparison.
  text.SetAnsiString("12345678901234567890.1234");
  Variant v;
  // A decimal column keeps every digit of text and of integers.
  ASSERT_TRUE(source->VirtualValueToVariant(4, text, v));
  ASSERT_TRUE(VarIsFMTBcd(v));
  EXPECT_EQ(BcdToStr(VarToBcd(v)), "12345678901234567890.1234");
  TVirtualValue big;
  // This is 2^53 + 1; as a double it would round to 9007199254740992.
  big.SetInteger(9007199254740993LL);  // not a double
  ASSERT_TRUE(source->VirtualValueToVariant(4, big, v));
  ASSERT_TRUE(VarIsFMTBcd(v));
  EXPECT_EQ(BcdToStr(VarToBcd(v)), "9007199254740993");
  TVirtualValue bad;
  bad.SetAnsiString("abc");
  // A decimal column throws on text that is no number, where the number and Boolean columns below
  // answer false.
  EXPECT_THROW(source->VirtualValueToVariant(4, bad, v), EVariantTypeCastError);

  // Text that is no number answers false for number and Boolean columns.
  EXPECT_FALSE(source->VirtualValueToVariant(0, bad, v));
  EXPECT_FALSE(source->VirtualValueToVariant(1, bad, v));
  EXPECT_FALSE(source->VirtualValueToVariant(5, bad, v));
  EXPECT_FALSE(source->VirtualValueToVariant(8, bad, v));
  TVirtualValue n;
  // Blanks around the number do not matter.
  n.SetAnsiString(" 42 ");
  ASSERT_TRUE(source->VirtualValueToVariant(0, n, v));
  EXPECT_EQ(v.AsInt64(), 42);
  // The same value object is reused: the float replaces the text. 2.5 reads as text in column 2
  // and, being nonzero, as true in column 5.
  n.SetFloat(2.5);
  ASSERT_TRUE(source->VirtualValueToVariant(2, n, v));
  EXPECT_EQ(v.AsString(), "2.5");
  ASSERT_TRUE(source->VirtualValueToVariant(5, n, v));
  EXPECT_TRUE(v.AsBoolean());
  // Text to a blob column: its UTF-8 bytes.
  TVirtualValue wide;
  // One UTF-16 unit that takes two bytes in UTF-8, hence the size of 2 below.
  wide.SetWideString(u"\u00e4");
  ASSERT_TRUE(source->VirtualValueToVariant(6, wide, v));
  ASSERT_TRUE(VarIsByteArray(v));
  EXPECT_EQ(VarArrayBytes(v).size(), 2u);
  ASSERT_TRUE(source->VirtualValueToVariant(3, wide, v));
  EXPECT_EQ(v.AsWideString(), u"\u00e4");
  // Date text.
  TVirtualValue date;
  date.SetAnsiString("2024-01-31 13:45:10");
  ASSERT_TRUE(source->VirtualValueToVariant(7, date, v));
  EXPECT_DOUBLE_EQ(v.AsDateTime(), EncodeDateTime(2024, 1, 31, 13, 45, 10, 0));
}

TEST(VirtualDataTest, ConstraintChecksAndScan) {
  auto source = Source({{"Id", dtInt32}, {"Name", dtString, 10}},
                       {{Variant(1), Variant("a")}, {Variant(2), Variant::Null()}, {Variant(3), Variant("c")}});
  // OpenFilter gives the first matching row id, and NextRecord goes on from the id it is handed;
  // -1 ends the scan, also when nothing matches at the start. The plan is taken by value, so both
  // calls see the same copy for the whole scan.
  auto scan = [&](TVirtualConstraint plan) {
    std::vector<int64_t> ids;
    for (int64_t id = source->OpenFilter(&plan); id != -1; id = source->NextRecord(id, &plan)) ids.push_back(id);
    return ids;
  };
  // Without a value, the item's Value keeps its default state, which the checks treat as NULL.
  auto item = [](int32_t field, TExpressionType op, std::optional<int64_t> value) {
    TVirtualConstraintItem it;
    it.FieldIndex = field;
    it.Operation = op;
    if (value) it.Value.SetInteger(*value);
    return it;
  };
  TVirtualConstraint plan;
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{1, 2, 3}));
  plan.Items = {item(0, ntMore, 1)};
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{2, 3}));
  plan.Items = {item(1, ntIsNull, std::nullopt)};
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{2}));
  // A comparison with NULL never holds.
  plan.Items = {item(0, ntEqual, std::nullopt)};
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{}));
  // Items are joined by AND. Row 2 fails both: its Id is 2 and its Name is NULL.
  plan.Items = {item(0, ntNoEqual, 2), item(1, ntIsNotNull, std::nullopt)};
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{1, 3}));
  // A text that is no number, against an integer column, is left to SQLite.
  plan.Items = {item(0, ntEqual, std::nullopt)};
  // The source lets all three rows through: SQLite can still reject a row it receives, but cannot
  // get back one dropped here.
  plan.Items[0].Value.SetAnsiString("x");
  EXPECT_EQ(scan(plan), (std::vector<int64_t>{1, 2, 3}));
}

TEST(VirtualDataTest, PlansAndCost) {
  auto source = Source({{"Id", dtInt32, 0, 0, true}, {"Name", dtString, 10}});
  TVirtualConstraint a;
  TVirtualConstraintItem key;
  key.FieldIndex = 0;
  key.ArgIndex = 1;
  key.Operation = ntEqual;
  TVirtualConstraintItem other;
  other.FieldIndex = 1;
  other.ArgIndex = 2;
  other.Operation = ntLess;
  // Left at its defaults and placed between the two real items, so the used constraints are not
  // next to each other in the plan.
  TVirtualConstraintItem unused;
  a.Items = {key, unused, other};
  double cost = 0;
  source->EstimateCost(a, cost);
  EXPECT_EQ(cost, 15);
  TVirtualConstraint none;
  source->EstimateCost(none, cost);
  EXPECT_EQ(cost, 20);
  // The first AddPlan answers 1, while FindPlan below gives 0 for the same plan and -1 for one it
  // does not know.
  EXPECT_EQ(source->AddPlan(a), 1);
  TVirtualConstraint b = a;
  b.Items[2].Value.SetInteger(7);  // values do not make plans differ
  EXPECT_EQ(source->FindPlan(b), 0);
  // The operation is part of what identifies a plan, so ntMore in place of ntLess is a different
  // one.
  b.Items[2].Operation = ntMore;
  EXPECT_EQ(source->FindPlan(b), -1);
  // Read before Reset, which drops the plans and changes the generation; plan numbers from before
  // can thus be told from later ones.
  uint32_t generation = source->GetIndexGeneration();
  source->Reset({});
  EXPECT_EQ(source->GetPlanCount(), 0);
  EXPECT_NE(source->GetIndexGeneration(), generation);
}

TEST(VirtualDataTest, DateTimeText) {
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtDate, "2024-01-31"), EncodeDate(2024, 1, 31));
  // The fraction of a second is kept, also before 1899-12-30 (where the
  // time counts away from day 0).
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtDateTime, "2024-01-31 13:45:10.123"),
                   EncodeDateTime(2024, 1, 31, 13, 45, 10, 123));
  // A fraction of .5 means 500 ms. The day number here is -18109, and noon is -18109.5, not
  // -18108.5.
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtDateTime, "1850-06-01 12:00:00.5"),
                   EncodeDateTime(1850, 6, 1, 12, 0, 0, 500));
  // The target type picks the part that is kept: dtDate drops the time, and dtTime yields the
  // fraction of a day.
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtDate, "2024-01-31 13:45:10.5"), EncodeDate(2024, 1, 31));
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtTime, "13:45:10"), EncodeTime(13, 45, 10, 0));
  // Month and day out of range give 0 instead of an exception, and the valid time after them is
  // not used either.
  EXPECT_DOUBLE_EQ(ParseVirtualDateTime(dtDateTime, "2024-99-99 1:2:3"), 0);
}

// "%" stands for any run of characters, also an empty one, and "_" for exactly one; a backslash
// makes the next character literal, and case counts. So a\_b matches a_b but not axb.
TEST(VirtualDataTest, NamePatterns) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool Matches;
  } cases[] = {
      {"Customers", "Cus%", true},   {"Customers", "cus%", false}, {"Customers", "Customers", true},
      {"Customers", "Customer", false}, {"Customers", "C_stomers", true}, {"a_b", "a\\_b", true},
      {"axb", "a\\_b", false},       {"abc", "abc%%", true},       {"abc", "%%", true},
      {"abc", "a%c%", true},         {"abc", "%b", false},         {"", "%", true},
      {"", "", true},                {"a%", "a\\%", true},         {"ab", "a\\%", false},
      {"a\\b", "a\\\\b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCRVirtualMetaData::MatchesPattern(c.Value, c.Pattern), c.Matches) << c.Value << " / " << c.Pattern;
  // No fixed buffer: long names and patterns match in full.
  std::string longName(1000, 'x');
  EXPECT_TRUE(TCRVirtualMetaData::MatchesPattern(longName + "y", longName + "%"));
  EXPECT_FALSE(TCRVirtualMetaData::MatchesPattern(longName, longName + "y"));
  // Many "%" do not make the match slow.
  EXPECT_FALSE(TCRVirtualMetaData::MatchesPattern(std::string(200, 'a'), std::string(50, '%') + "b"));

  EXPECT_FALSE(TCRVirtualMetaData::HasWildcards("a\\_b"));
  EXPECT_TRUE(TCRVirtualMetaData::HasWildcards("a\\%b"));
  EXPECT_TRUE(TCRVirtualMetaData::HasWildcards("_ab"));
  // The backslash goes and the underscore it escaped stays, while the bare "%" at the end is
  // dropped.
  EXPECT_EQ(TCRVirtualMetaData::RemoveEscapes("a\\_b%"), "a_b");
}
