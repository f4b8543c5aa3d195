/*
 * Filter, constraint and comparison rules are pinned here, mostly as tables of inputs and expected
 * results. Parsing is tested apart from evaluation: a filter text is turned into a tree and the
 * tree is dumped to text, so that precedence and value types show in one string. Evaluation then
 * runs filters over rows held in memory and looks at the names that remain. The later tests call
 * the comparison functions directly on record buffers, which have to be allocated, initialized,
 * filled and freed in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "MemTestData.h"
#include "platform/Collation.h"

namespace {

// A textual dump of a parsed tree.
std::string Dump(TExpressionNode* n) {
  // An operand that is absent prints as nil, so an empty filter, which yields no tree at all, can
  // be told from one that fails to parse.
  if (!n) return "nil";
  auto val = [](const Variant& v) -> std::string {
    if (v.IsNull()) return "Null";
    if (v.IsArray()) {
      // List elements carry no quotes or type suffix. A doubled quote inside an IN list therefore
      // shows up undoubled by the parser: [O''Brien], while the same text in a plain comparison
      // prints as 'O'Brien'.
      std::string s = "[";
      for (int i = VarArrayLowBound(v, 1); i <= VarArrayHighBound(v, 1); ++i) {
        // The separator depends on the index being nonzero, so the dump reads correctly for arrays
        // whose lower bound is 0.
        if (i) s += ",";
        s += VarToStr(VarArrayGet(v, i));
      }
      return s + "]";
    }
    // The suffixes i and d expose the variant's type, which the digits alone would hide:
    // 3000000000 stays an integer and prints with i, while twenty nines overflow to a double and
    // print as 1E20d.
    if (v.VarType() == varInt64) return Format("%si", VarToStr(v));
    if (v.VarType() == varDouble) return Format("%sd", VarToStr(v));
    if (v.IsText()) return Format("'%s'", VarToStr(v));
    return VarToStr(v);
  };
  // A field or value is normally a leaf. When it has a left operand, that node is the function
  // applied to it, so UPPER(Name) prints as fn19:Name.
  std::string fn = n->LeftOperand && (n->NodeType == ntField || n->NodeType == ntValue)
                       ? Format("fn%d:", static_cast<int>(n->LeftOperand->NodeType))
                       : std::string();
  switch (n->NodeType) {
    case ntField: return fn + n->FieldDesc->Name;
    case ntValue: return fn + val(n->Value);
    case ntNot: return Format("NOT(%s)", Dump(n->LeftOperand));
    default:
      // Node types print as numbers, so the expected trees also pin the enumeration's values;
      // reordering it breaks the table even if parsing is unchanged.
      return Format("%d(%s,%s)", static_cast<int>(n->NodeType), Dump(n->LeftOperand), Dump(n->RightOperand));
  }
}

struct FilterFixture {
  TTestData d{{{"Name", dtString, 20}, {"Price", dtFloat}, {"x", dtInt32}, {"y", dtInt32},
               {"Order Date", dtDateTime}, {"Active", dtBoolean}, {"WName", dtWideString, 20}}};
  FilterFixture() { d.InitFields(); }
  std::string Parse(const std::string& text) {
    // Each text gets its own filter, so nothing carries over from an earlier parse. The tree is
    // dumped while the filter still exists, and a failure becomes text too, which lets one table
    // hold both outcomes.
    TFilter f(&d, text);
    try {
      f.Parse();
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
    return Dump(f.Expression);
  }
};

}  // namespace

TEST(MemFilter, ParseTable) {
  FilterFixture fx;
  struct Case {
    const char* text;
    const char* tree;
  };
  // BETWEEN has no node of its own: x BETWEEN 1 AND 5 becomes 7(4(x,1i),5(x,5i)), an AND of two
  // bounds, and NOT BETWEEN becomes 8(3(x,1i),2(x,5i)), an OR of the opposite comparisons. AND
  // binds tighter than OR, and NOT tighter than =, so NOT Active = TRUE compares the negated
  // field. Fields are looked up as they are met, which is why a = b = c reports the unknown field
  // and not the bad syntax. Commas in an IN list are optional, and an unclosed bracket still names
  // a field.
  const Case cases[] = {
      {"", "nil"},
      {"   ", "nil"},
      {"Name = 'O''Brien'", "1(Name,'O'Brien')"},
      {"Name = \"dq\"", "1(Name,'dq')"},
      {"Name IN ('O''Brien')", "16(Name,[O''Brien])"},
      {"x IS NULL", "1(x,Null)"},
      {"x IS NOT NULL", "6(x,Null)"},
      {"x IS 5", "error: Illegal filter expression"},
      {"x NOT BETWEEN 1 AND 5", "8(3(x,1i),2(x,5i))"},
      {"x BETWEEN 1 AND 5", "7(4(x,1i),5(x,5i))"},
      {"x BETWEEN 1 AND y", "error: Illegal filter expression"},
      {"x BETWEEN y AND 5", "7(4(x,y),5(x,5i))"},
      {"NOT Active = TRUE", "1(NOT(Active),True)"},
      {"x IN ()", "error: Illegal filter expression"},
      {"x IN (1 2,,3)", "16(x,[1,2,3])"},
      {"x IN (1.5, -2)", "16(x,[1.5,-2])"},
      {"x NOT IN (1)", "17(x,[1])"},
      {"GETDATE()", "error: Illegal filter expression"},
      {"UPPER(Name) = 'ABC'", "1(fn19:Name,'ABC')"},
      {"UPPER(UPPER(Name))", "error: Illegal filter expression"},
      {"UPPER(5)", "error: Illegal filter expression"},
      {"a = b = c", "error: Field a not found"},
      {"x = y = 1", "error: Illegal filter expression"},
      {"x y", "error: Illegal filter expression"},
      {"(x = 1", "error: Illegal filter expression"},
      {"x = 3000000000", "1(x,3000000000i)"},
      {"x = 1e20", "error: Illegal filter expression"},  // numbers have no exponent
      {"x = 2.5", "1(x,2.5d)"},
      {"x = 99999999999999999999", "1(x,1E20d)"},
      {"Foo = 1", "error: Field Foo not found"},
      {"[Order Date] > 1", "2(Order Date,1i)"},
      {"[Order Date", "Order Date"},
      {"-x = 1", "1(35(-1,x),1i)"},
      {"- 'a' = 1", "error: Illegal filter expression"},
      {"x = + -5", "1(x,35(-1,5i))"},
      {"x = 1 OR y = 2 AND x = 3", "8(1(x,1i),7(1(y,2i),1(x,3i)))"},
      {"x + y * 2 > 3", "2(33(x,35(y,2i)),3i)"},
      {"Name LIKE 'a%' /* comment */", "14(Name,'a%')"},
      {"Name NOT LIKE 'a%'", "15(Name,'a%')"},
  };
  for (const Case& c : cases) EXPECT_EQ(fx.Parse(c.text), c.tree) << c.text;
}

TEST(MemFilter, LexemLists) {
  // The counts guard the two lexem lists against an entry being added or dropped unnoticed.
  EXPECT_EQ(TBoolParser::BoolSymbolLexems().Count(), 14);
  EXPECT_EQ(TBoolParser::BoolKeywordLexems().Count(), 24);
  auto p = TBoolParser::New("a >= 'it''s' \"q\" trimright [");
  std::string t;
  std::vector<std::pair<int, std::string>> got;
  // Code 0 marks the end of the text. String lexems lose their outer quotes but keep doubled inner
  // ones, and a keyword comes back in upper case however it was typed.
  for (int code = p->GetNext(t); code != 0; code = p->GetNext(t)) got.emplace_back(code, t);
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {lkIdentifier, "a"}, {4, ">="}, {lkString, "it''s"}, {lkString, "q"}, {39, "TRIMRIGHT"}, {14, "["}}));
}

namespace {

struct EvalFixture {
  TTestData d{{{"Name", dtString, 20}, {"Price", dtFloat}, {"x", dtInt32}, {"D", dtDateTime},
               {"B", dtBoolean}}};
  std::vector<std::string> Keep(const std::string& filter) {
    // Setting the text comes first and FilterUpdated then applies it to the open data. A null name
    // is returned as an empty string, so two of the rows below look alike in the results.
    d.SetFilterText(filter);
    d.FilterUpdated();
    return d.Column("Name");
  }
};

}  // namespace

TEST(MemFilter, EvaluationTable) {
  EvalFixture fx;
  // The fraction .5 is noon; adding 1 moves to the same time on the next day, which the DAY(D) = 2
  // case relies on.
  double d2020 = 43831.5;  // 2020-01-01 12:00
  // Each column has a null in some row. The fourth row has an empty name and a null x, the fifth a
  // null name and x = 3, so their other columns tell which of the two a filter kept.
  fx.d.Source = {
      {Variant("Abc"), Variant(10.0), Variant(1), Variant::Date(d2020), Variant(true)},
      {Variant("abc"), Variant(-3.0), Variant(2), Variant::Date(d2020 + 1), Variant(false)},
      {Variant("100%"), Variant::Null(), Variant(4), Variant::Null(), Variant::Null()},
      {Variant(""), Variant(0.0), Variant::Null(), Variant::Date(d2020), Variant(true)},
      {Variant::Null(), Variant(5.0), Variant(3), Variant::Date(d2020), Variant(false)},
      {Variant("1000"), Variant(6.0), Variant(5), Variant::Date(d2020), Variant(false)},
  };
  fx.d.Open();
  using V = std::vector<std::string>;
  struct Case {
    const char* filter;
    V kept;
  };
  // A null fails =, > and IN but passes <> and NOT IN: Price <> 5 keeps the row with no price. The
  // = operator honours wildcards just as LIKE does, and text matching is case-sensitive unless
  // UPPER or LOWER is applied. NOT (x = 1) keeps five rows, whereas NOT x = 1 compares the negated
  // x with 1 and keeps none.
  const Case cases[] = {
      {"Name = 'A_c'", {"Abc"}},
      {"Name LIKE 'A_c'", {"Abc"}},
      {"Name = 'a%'", {"abc"}},
      {"Name LIKE '100\\%'", {"100%"}},
      {"Name LIKE '%'", {"Abc", "abc", "100%", "", "", "1000"}},
      {"Name LIKE ''", {"", ""}},
      {"Name NOT LIKE 'a%'", {"Abc", "100%", "", "", "1000"}},
      {"Price > 5", {"Abc", "1000"}},
      {"Price <> 5", {"Abc", "abc", "100%", "", "1000"}},
      {"Price IS NULL", {"100%"}},
      {"x IN (1, 2, 3)", {"Abc", "abc", ""}},
      {"x NOT IN (1, 2, 3)", {"100%", "", "1000"}},
      {"x BETWEEN 2 AND 4", {"abc", "100%", ""}},
      {"x > 1 AND Price > 0", {"", "1000"}},
      {"x = 1 OR x = 5", {"Abc", "1000"}},
      {"NOT (x = 1)", {"abc", "100%", "", "", "1000"}},
      {"NOT x = 1", {}},
      {"B = TRUE", {"Abc", ""}},
      {"D = '01-01-2020 12:00:00'", {"Abc", "", "", "1000"}},
      {"D > '01-01-2020'", {"Abc", "abc", "", "", "1000"}},
      {"YEAR(D) = 2020", {"Abc", "abc", "", "", "1000"}},
      {"DAY(D) = 2", {"abc"}},
      {"UPPER(Name) = 'ABC'", {"Abc", "abc"}},
      {"LOWER(Name) = 'abc'", {"Abc", "abc"}},
      {"x * 2 = 10", {"1000"}},
      {"x - 1 = 0", {"Abc"}},
      {"Price / 2 = 5", {"Abc"}},
      {"", {"Abc", "abc", "100%", "", "", "1000"}},
  };
  // One data set serves all the cases, so each filter must fully replace the one before it; the
  // final empty filter has to bring back all six rows.
  for (const Case& c : cases) EXPECT_EQ(fx.Keep(c.filter), c.kept) << c.filter;
}

TEST(MemFilter, DivisionByZero) {
  TTestData d({{"P", dtFloat}});
  d.InitFields();
  TFilter f(&d, "P / 0");
  f.Parse();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  // EvaluateExpression is given only the tree and takes field values from this buffer, so it must
  // be set before the first evaluation.
  d.FFilterRecBuf = buf;
  // Division follows floating-point rules instead of raising an error: 3 / 0 is plus infinity, -3
  // / 0 is minus infinity and 0 / 0 is not a number.
  for (double p : {3.0, -3.0, 0.0}) {
    d.PutFieldAsVariant(d.Fields()[0], buf, Variant(p));
    double r = d.EvaluateExpression(f.Expression).AsDouble();
    if (p > 0) {
      EXPECT_TRUE(std::isinf(r) && r > 0);
    } else if (p < 0) {
      EXPECT_TRUE(std::isinf(r) && r < 0);
    } else {
      EXPECT_TRUE(std::isnan(r));
    }
  }
  TData::FreeRecBuf(buf);
}

TEST(MemFilter, MatchPattern) {
  struct Case {
    const char* s;
    const char* p;
    bool m;
  };
  // An asterisk works like %, an underscore takes exactly one character, and a backslash makes the
  // next wildcard literal, so 100\% matches 100% but not 1000. For %bc%bc on abcabc, each % takes
  // one a. An empty pattern matches only empty text.
  const Case cases[] = {{"abc", "a*", true},   {"abc", "a_c", true},  {"abc", "a_", false},
                        {"", "%", true},       {"", "", true},        {"a", "", false},
                        {"100%", "100\\%", true}, {"1000", "100\\%", false}, {"a_b", "a\\_b", true},
                        {"axb", "a\\_b", false}, {"abcabc", "%bc%bc", true}, {"abc", "%x%", false}};
  for (const Case& c : cases) EXPECT_EQ(TData::MatchPattern(c.s, c.p), c.m) << c.s << " " << c.p;
}

TEST(MemFilter, Constraints) {
  TTestData d({{"Qty", dtInt32}, {"Other", dtInt32}});
  d.InitFields();
  TFieldDesc* qty = d.Fields()[0];
  // Value stands for the constrained field itself, so this expression does not count as referring
  // to other fields, while naming Other does.
  TFieldConstraint c(&d, "Value > 0", "Qty must be positive", qty, true);
  EXPECT_FALSE(c.RefersOtherFields);
  // From here on PutField checks the constraint for this field.
  qty->Constraint = &c;
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  int32_t good = 5, bad = -1;
  d.PutField(qty, buf, &good, 4);
  EXPECT_EQ(d.GetFieldAsVariant(qty, buf).AsInteger(), 5);
  EXPECT_EQ(ErrorText([&] { d.PutField(qty, buf, &bad, 4); }), "Qty must be positive");
  // The refused write must leave the earlier 5 in the buffer.
  EXPECT_EQ(d.GetFieldAsVariant(qty, buf).AsInteger(), 5);
  // The constraint is declared after the data object and so is destroyed before it; unlinking
  // keeps the descriptor from pointing to a dead object.
  qty->Constraint = nullptr;
  TFieldConstraint other(&d, "Other > 1", "x", qty, true);
  EXPECT_TRUE(other.RefersOtherFields);
  TConstraint rec(&d, "Qty < Other", "Qty must be below Other", true);
  // Qty is still 5, so 5 < 3 fails here, and 5 < 30 passes after the next change.
  d.PutFieldAsVariant(d.Fields()[1], buf, Variant(3));
  EXPECT_EQ(ErrorText([&] { d.CheckConstraints(buf, {&rec}); }), "Qty must be below Other");
  d.PutFieldAsVariant(d.Fields()[1], buf, Variant(30));
  // Null entries in the list are skipped.
  d.CheckConstraints(buf, {nullptr, &rec});
  // Constructing a constraint from a malformed expression raises nothing in this form; the error
  // appears when Parse is called.
  TConstraint broken(&d, "Qty <", "m");
  EXPECT_EQ(ErrorText([&] { broken.Parse(); }), "Illegal constraint expression");
  TData::FreeRecBuf(buf);
}

TEST(MemFilter, Comparison) {
  TTestData d({{"S", dtString, 10}, {"B", dtBytes, 3}, {"W", dtWideString, 10}, {"N", dtInt32}});
  d.InitFields();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  TFieldDesc* s = d.Fields()[0];
  TFieldDesc* b = d.Fields()[1];
  TFieldDesc* w = d.Fields()[2];
  // One byte goes into a three-byte field and compares as if padded with zeros. The sign of a
  // result describes the given value against the field, so a value ending in 1 is greater.
  d.PutField(b, buf, "A", 1);
  EXPECT_EQ(d.CompareFieldToValue("A\0\0", 3, dtBytes, b, buf, 0), 0);
  EXPECT_EQ(d.CompareFieldToValue("A\0\1", 3, dtBytes, b, buf, 0), 1);

  d.PutField(s, buf, "abc  ", 5);
  EXPECT_EQ(d.CompareFieldToValue("abc", 3, dtString, s, buf, 0), -1);
  // The text was stored before the switch was set, so the trailing blanks are ignored at
  // comparison time, not removed on writing.
  d.SetTrimVarChar(true);
  EXPECT_EQ(d.CompareFieldToValue("abc", 3, dtString, s, buf, 0), 0);
  d.SetTrimVarChar(false);
  d.PutField(s, buf, "abcd", 4);
  // Partial comparison looks for the value anywhere in the field, so bc is found inside abcd. A
  // partial key must match from the start, and a key longer than the field, such as abcde, is
  // greater.
  EXPECT_EQ(d.CompareFieldToValue("bc", 2, dtString, s, buf, coPartialCompare), 0);
  EXPECT_EQ(d.CompareFieldToValue("bd", 2, dtString, s, buf, coPartialCompare), 1);
  EXPECT_EQ(d.CompareFieldToValue("ab", 2, dtString, s, buf, coPartialKey), 0);
  EXPECT_EQ(d.CompareFieldToValue("abcde", 5, dtString, s, buf, coPartialKey), 1);
  EXPECT_EQ(d.CompareFieldToValue("ABCD", 4, dtString, s, buf, coCaseInsensitive), 0);
  EXPECT_EQ(d.CompareFieldToValue("", 0, dtString, s, buf, coPartialKey), -1);  // against the whole text

  // Wide lengths count characters, not bytes. Unlike the narrow case above, an empty wide key
  // matches whatever the field holds.
  d.PutField(w, buf, u"xyz", 3);
  EXPECT_EQ(d.CompareFieldToValue(u"", 0, dtWideString, w, buf, coPartialKey), 0);
  EXPECT_EQ(d.CompareFieldToValue(u"xy", 2, dtWideString, w, buf, coPartialKey), 0);
  EXPECT_EQ(d.CompareFieldToValue(u"xz", 2, dtWideString, w, buf, 0), 1);

  // Nulls first unless the order is inverted.
  void* buf2 = d.AllocRecBuf();
  // A freshly initialized record has null in its fields, which is what the null-order checks need.
  d.InitRecord(buf2);
  TFieldDesc* n = d.Fields()[3];
  d.PutFieldAsVariant(n, buf, Variant(1));
  EXPECT_EQ(d.CompareRecords(buf2, buf, n, 0), -1);
  EXPECT_EQ(d.CompareRecords(buf2, buf, n, coInvertNullOrder), 1);
  EXPECT_EQ(d.CompareRecords(buf2, buf2, n, 0), 0);

  // Large BCD values compare exactly.
  int64_t a = (1LL << 62) + 1, c = (1LL << 62);
  // As doubles both numbers would round to 2^62 and look equal, so this catches a comparison that
  // goes through floating point.
  EXPECT_EQ(d.CompareFieldValue(&a, 0, dtBCD, &c, 0, dtBCD, false, false, 0), 1);
  // Any nonzero 16-bit value is true. The low byte of 256 is zero, so reading one byte only would
  // wrongly give false.
  uint16_t t256 = 256, t1 = 1;
  EXPECT_EQ(d.CompareFieldValue(&t256, 0, dtBoolean, &t1, 0, dtBoolean, false, false, 0), 0);
  // NaN is neither less nor greater than 1, and the comparison reports that as equal.
  float nan = NAN, one = 1;
  EXPECT_EQ(d.CompareFieldValue(&nan, 0, dtSingle, &one, 0, dtSingle, false, false, 0), 0);
  EXPECT_EQ(ErrorText([&] { d.CompareFieldValue("a", 1, dtString, &t1, 0, dtBoolean, false, false, 0); }),
            "Cannot convert type");
  TData::FreeRecBuf(buf);
  TData::FreeRecBuf(buf2);
}

TEST(MemFilter, ValuesOfDifferentFixedSizeTypesCompareByValue) {
  // A wider value against a narrower field is never read in the wider form
  // from the narrower slot (that read would take in the bytes after it).
  TTestData d({{"S", dtInt16}, {"B", dtBoolean}, {"F", dtFloat}});
  d.InitFields();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  TFieldDesc* s = d.Fields()[0];
  d.PutFieldAsVariant(s, buf, Variant(5));
  d.PutFieldAsVariant(d.Fields()[1], buf, Variant(true));
  d.PutFieldAsVariant(d.Fields()[2], buf, Variant(2.5));
  struct Case {
    int64_t value;
    uint16_t type;
    int field;
    int expected;
  };
  // The third number picks the field: 0 holds the 16-bit 5 and 2 holds 2.5. Against 2.5, 2 is less
  // and 3 is greater, so neither side is rounded to an integer first. The 32-bit cases pass the
  // address of a 64-bit value, whose first four bytes are the number on a little-endian machine.
  for (const Case& c : {Case{5, dtInt64, 0, 0}, Case{6, dtInt64, 0, 1}, Case{-7, dtInt64, 0, -1},
                        Case{5, dtInt32, 0, 0}, Case{2, dtInt32, 2, -1}, Case{3, dtInt64, 2, 1}}) {
    EXPECT_EQ(d.CompareFieldToValue(&c.value, 0, c.type, d.Fields()[c.field], buf, 0), c.expected)
        << c.value << " type " << c.type << " field " << c.field;
  }
  double half = 2.5;
  EXPECT_EQ(d.CompareFieldToValue(&half, 0, dtFloat, d.Fields()[2], buf, 0), 0);
  TData::FreeRecBuf(buf);
}

// Text order of the record set: ordinal by bytes, or the locale's
// collation with ties broken by code unit, so only identical texts are
// equal (case-insensitively: texts equal after upper-casing).
TEST(MemFilter, TextComparisonTable) {
  // The locale is fixed so that the expected order does not depend on the machine's settings.
  ASSERT_TRUE(SetCollationLocale("C"));
  // The two-byte text C3 A9 sorts after z (7A) only if bytes are compared as unsigned. With equal
  // letters, a (97) follows A (65) once ties are broken by code.
  struct Case {
    std::string A, B;
    TCompareOptions Options;
    int Expected;
  } cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 0, 1},
      {"abc", "ABC", coCaseInsensitive, 0},
      {"abc", "abd", coCaseInsensitive, -1},
      {"ab", "abc", 0, -1},
      {"b", "a", coOrdinalCompare, 1},
      {"\xc3\xa9", "z", coOrdinalCompare, 1},
      {"ab", "abc", coPartialKey, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TData::CompareTexts(c.A, c.B, c.Options), c.Expected) << c.A << " " << c.B << " " << c.Options;
    // Swapping the arguments must flip the sign, except for partial keys: ab is a prefix of abc,
    // but abc is no prefix of ab.
    if (!(c.Options & coPartialKey)) {
      EXPECT_EQ(TData::CompareTexts(c.B, c.A, c.Options), -c.Expected) << c.A << " " << c.B;
    }
  }
  // UTF-16: a character beyond U+FFFF sorts after U+FFFD by the collation
  // and before it by code unit.
  EXPECT_EQ(TData::CompareWideTexts(u"\uFFFD", u"\U0001F600", 0), -1);
  // U+1F600 is stored as the pair D83D DE00, and FFFD is greater than D83D, so code unit order is
  // the reverse of character order.
  EXPECT_EQ(TData::CompareWideTexts(u"\uFFFD", u"\U0001F600", coOrdinalCompare), 1);
  EXPECT_EQ(TData::CompareWideTexts(u"a", u"A", coCaseInsensitive), 0);
  EXPECT_EQ(TData::CompareWideTexts(u"a", u"A", 0), 1);
  // The locale is not tied to an object of this test, so it is set again before leaving.
  ASSERT_TRUE(SetCollationLocale(""));
}
