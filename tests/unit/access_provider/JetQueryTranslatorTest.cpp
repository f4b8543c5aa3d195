// Access SQL translated for SQLite: expressions written as SQLite text and
// computed both ways (SQLite over the translation, the calculator over the
// Access text); whole SELECTs with TOP, joins and unions; the Like matcher.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "JetTestUtil.h"
#include "access_provider/AccessParser.h"
#include "jet/expr/JetCalculator.h"
#include "jet/expr/JetLike.h"
#include "jet/expr/JetParser.h"
#include "jet/expr/JetQueryTranslator.h"
#include "jet/storage/JetValue.h"

namespace {

// Built once, on the first call, by the lambda and then shared as a const object. AccessCollation
// is turned off so that the expected SQL below carries no COLLATE ACCESS; the tests about
// collation and text search build a translator of their own with the setting left at its default.
const TJetQueryTranslator& Translator() {
  static const TJetQueryTranslator translator = [] {
    TJetQueryTranslator t(TAccessParser::Class());
    t.AccessCollation = false;
    return t;
  }();
  return translator;
}

// A calculator value as a tagged cell; Booleans as Access's -1 and 0, as a
// view computes them.
std::string CellOf(const Variant& v) {
  // Empty and Null share one cell, which is the text a query's NULL has in Rows. Testing them
  // first keeps them away from the conversions below.
  if (v.IsEmptyOrNull()) return "NULL";
  switch (v.VarType()) {
    // Taken before the ordinal test below, so that true gives -1 and cannot come out as 1.
    case varBoolean: return v.AsBoolean() ? "i:-1" : "i:0";
    // The translation writes dates as text in the form '1995-01-02 00:00:00', so a date of the
    // calculator has to become a text cell to be comparable with what SQLite answers.
    case varDate: return "t:" + JetDateTimeText(v.AsDateTime());
    default: break;
  }
  if (v.IsText()) return "t:" + v.AsString();
  if (v.IsOrdinal()) return "i:" + std::to_string(v.AsInt64());
  char buf[64];
  // 17 significant digits are enough to read the same double back, so no difference comes from the
  // printing itself.
  snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
  return std::string("r:") + buf;
}

// Numbers compare by value ("i:2" and "r:2" are the same number).
bool SameCell(const std::string& a, const std::string& b) {
  // Reads the number behind an "i:" or "r:" tag. For another tag, or for NULL, it returns false
  // and leaves d unset; x and y are therefore read only after both calls have returned true.
  auto number = [](const std::string& c, double& d) {
    if (c.size() < 2 || (c[0] != 'i' && c[0] != 'r') || c[1] != ':') return false;
    d = std::strtod(c.c_str() + 2, nullptr);
    return true;
  };
  double x, y;
  // The tolerance is relative above 1 and absolute below it: around 40 two cells may differ by
  // 4e-8, around 0.25 by 1e-9. It absorbs the last digits of a computed Double without hiding a
  // wrong result.
  if (number(a, x) && number(b, y)) return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
  // Whatever is not a pair of numbers must match to the letter. "t:2" is therefore not "i:2", and
  // NULL equals nothing but NULL.
  return a == b;
}

// One row of the table below: the Access text, the exact SQLite text expected for it, and the
// value. The value has three states: a tagged cell is compared as it stands, a null pointer asks
// the calculator, and an empty string means that the SQL is compared but not run.
struct ExpressionCase {
  const char* access;
  const char* sqlite;
  // The value, for what the calculator does not compute; null: the
  // calculator's value of the Access text.
  const char* value;
};

const ExpressionCase Cases[] = {
    // Literals.
    {"\"it\"\"s\"", "'it\"s'", "t:it\"s"},
    {"\"it's\"", "'it''s'", nullptr},
    {"'a''b'", "'a''b'", "t:a'b"},
    {"12.5", "12.5", nullptr},
    {"#1/2/95#", "'1995-01-02 00:00:00'", "t:1995-01-02 00:00:00"},
    {"#12/31/2029 1:05 PM#", "'2029-12-31 13:05:00'", "t:2029-12-31 13:05:00"},
    {"#1/1/30#", "'1930-01-01 00:00:00'", "t:1930-01-01 00:00:00"},
    {"#10:00:30#", "'1899-12-30 10:00:30'", "t:1899-12-30 10:00:30"},
    {"#1995-01-01 10:00#", "'1995-01-01 10:00:00'", nullptr},
    {"Yes", "(- 1)", nullptr},
    {"No", "(- 0)", nullptr},
    {"True", "(- 1)", nullptr},
    {"Off", "(- 0)", "i:0"},
    {"Null", "NULL", nullptr},
    // Arithmetic and text.
    {"1 + 2 * 3", "(1 + (2 * 3))", nullptr},
    {"7 / 2", "JET_DIVIDE(7, 2, '')", nullptr},
    {"(1 + 2) * 3", "((1 + 2) * 3)", nullptr},
    {"-2 ^ 2", "(- JET_POWER(2, 2))", "r:-4"},
    {"2 ^ -1", "JET_POWER(2, (- 1))", "r:0.5"},
    {"7 \\ 2", "JET_INTDIV(7, 2, '')", "i:3"},
    {"7.5 \\ 2", "JET_INTDIV(7.5, 2, '')", "i:4"},
    {"-7 Mod 3", "JET_MOD((- 7), 3, '')", "i:-1"},
    {"2.5 Mod 2", "JET_MOD(2.5, 2, '')", "i:0"},
    {"\"a\" & Null", "JET_CONCAT('a', NULL)", nullptr},
    {"Null & Null", "JET_CONCAT(NULL, NULL)", nullptr},
    {"1 & 2 & \"x\"", "JET_CONCAT(JET_CONCAT(JET_TEXT(1), JET_TEXT(2)), 'x')", nullptr},
    {"1 + 2 & 3", "JET_CONCAT(JET_TEXT((1 + 2)), JET_TEXT(3))", nullptr},
    // Null rules.
    {"Null + 1", "(NULL + 1)", nullptr},
    {"Null = Null", "(- (NULL = NULL))", nullptr},
    {"1 < 2 And Null", "(- ((1 < 2) AND NULL))", nullptr},
    {"Null And False", "(- (NULL AND 0))", nullptr},
    {"Null Or True", "(- (NULL OR 1))", nullptr},
    {"Not Null", "(- (NOT NULL))", nullptr},
    {"Not 1 = 2", "(- (NOT (1 = 2)))", nullptr},
    {"1 <> 2", "(- (1 <> 2))", nullptr},
    {"2 >= 2", "(- (2 >= 2))", nullptr},
    {"Null Is Null", "(- (NULL IS NULL))", "i:-1"},
    {"1 Is Not Null", "(- (1 IS NOT NULL))", "i:-1"},
    {"1 Xor 0", "JET_XOR(1, 0)", "i:1"},
    {"1 Eqv 0", "JET_EQV(1, 0)", "i:-2"},
    {"0 Imp Null", "JET_IMP(0, NULL)", "i:-1"},
    {"Null Imp 0", "JET_IMP(NULL, 0)", "NULL"},
    // Access's values: True is -1, And/Or/Not bitwise on numbers, "+" joins
    // texts, dates move by days.
    {"True + 1", "((- 1) + 1)", "i:0"},
    {"7 And 6", "JET_AND(7, 6)", "i:6"},
    {"Not 7", "JET_NOT(7)", "i:-8"},
    {"5 Or Null", "JET_OR(5, NULL)", "NULL"},
    {"0 And Null", "JET_AND(0, NULL)", "i:0"},
    {"\"Apple\" + \"x\"", "('Apple' || 'x')", "t:Applex"},
    {"\"Apple\" + Null", "JET_ADD('Apple', NULL)", "NULL"},
    {"#1/2/95# + 1.5", "JET_DATEPLUS('1995-01-02 00:00:00', 1.5)", "t:1995-01-03 12:00:00"},
    {"#1/3/95# - #1/1/95#", "JET_DATEDIFF('1995-01-03 00:00:00', '1995-01-01 00:00:00')", "r:2"},
    {"Int(#1/2/95 10:00#)", "JET_DATEINT('1995-01-02 10:00:00')", "t:1995-01-02 00:00:00"},
    {"\"on \" & #1/5/1995#", "JET_CONCAT('on ', JET_TEXT('1995-01-05 00:00:00'))", "t:on 1/5/1995"},
    {"Choose(2.4, \"a\", \"b\")", "(CASE CAST(ROUND(CAST(2.4 AS REAL)) AS INTEGER) WHEN 1 THEN 'a' WHEN 2 THEN 'b' END)",
     "t:b"},
    {"Switch(1 > 2, \"a\")", "(CASE WHEN (1 > 2) THEN 'a' END)", "NULL"},
    // Like with the Access wildcards, Between, In.
    {"\"abc\" Like \"A*\"", "(- JET_LIKE('abc', 'A*'))", "i:-1"},
    {"\"a1\" Like \"a#\"", "(- JET_LIKE('a1', 'a#'))", "i:-1"},
    {"\"ab\" Like \"a#\"", "(- JET_LIKE('ab', 'a#'))", "i:0"},
    {"\"b\" Like \"[a-c]\"", "(- JET_LIKE('b', '[a-c]'))", "i:-1"},
    {"\"b\" Like \"[!a-c]\"", "(- JET_LIKE('b', '[!a-c]'))", "i:0"},
    {"\"a*\" Like \"a[*]\"", "(- JET_LIKE('a*', 'a[*]'))", "i:-1"},
    {"\"abc\" Not Like \"?b?\"", "(- (NOT JET_LIKE('abc', '?b?')))", "i:0"},
    {"Null Like \"a\"", "(- JET_LIKE(NULL, 'a'))", "NULL"},
    // A date matches through its general date text, as "&" joins it.
    {"#1/1/2000# Like \"*/2000\"", "(- JET_LIKE(JET_TEXT('2000-01-01 00:00:00'), '*/2000'))", "i:-1"},
    {"#1/15/2004 10:30# Like \"1/15/2004 10:30:00 AM\"",
     "(- JET_LIKE(JET_TEXT('2004-01-15 10:30:00'), '1/15/2004 10:30:00 AM'))", "i:-1"},
    {"5 Between 1 And 10", "(- (5 BETWEEN 1 AND 10))", "i:-1"},
    {"5 Not Between 1 And 4", "(- (5 NOT BETWEEN 1 AND 4))", "i:-1"},
    {"3 In (1, 2, 3)", "(- (3 IN (1, 2, 3)))", "i:-1"},
    {"\"x\" Not In (\"y\")", "(- ('x' NOT IN ('y')))", "i:-1"},
    // Dates.
    {"#1995-1-1# < #1995-02-01#", "(- ('1995-01-01 00:00:00' < '1995-02-01 00:00:00'))", nullptr},
    {"Year(#1995-3-4#)", "[YEAR]('1995-03-04 00:00:00')", nullptr},
    {"Month(#1995-03-04 10:00#)", "[MONTH]('1995-03-04 10:00:00')", nullptr},
    {"DatePart(\"m\", #1995-8-1#)", "[DATEPART]('m', '1995-08-01 00:00:00')", nullptr},
    {"CDate(\"1995-01-02\")", "JET_CDATE('1995-01-02')", "t:1995-01-02 00:00:00"},
    // Functions: the library by its Access name, the conversions, choices.
    {"UCase(\"ab\") & Left$(\"xyz\", 2)", "JET_CONCAT([UCASE]('ab'), [LEFT$]('xyz', 2))", nullptr},
    {"Len(Null)", "[LEN](NULL)", nullptr},
    {"IIf(Null, 1, 2)", "(CASE WHEN NULL THEN 1 ELSE 2 END)", nullptr},
    {"IIf(1 = 1, \"y\", 1 / 0)", "(CASE WHEN (1 = 1) THEN 'y' ELSE JET_TEXT(JET_DIVIDE(1, 0, '')) END)", "t:y"},
    {"Nz(Null, 3)", "COALESCE(NULL, 3)", "i:3"},
    {"Nz(Null)", "COALESCE(NULL, '')", "t:"},
    {"CCur(1.23456)", "JET_CCUR(1.23456, '')", "r:1.2346"},
    {"CInt(2.5) + CInt(3.5)", "(JET_CINT(2.5, '') + JET_CINT(3.5, ''))", "i:6"},
    {"CLng(-2.5)", "JET_CLNG((- 2.5), '')", "i:-2"},
    {"CDbl(\"1.5\") + CSng(1)", "JET_DOUBLE((JET_CDBL('1.5', '') + JET_CSNG(1, '')), '')", "r:2.5"},
    // A text read as CDbl reads it wherever it becomes a number.
    {"CDbl(\"4-\") + CCur(\"($2.00)\")",
     "JET_CURRENCY(JET_EXACT_ADD(JET_CDBL('4-', ''), JET_CCUR('($2.00)', ''), ''), '')", "r:-6"},
    {"\"(3.5)\" * 2", "JET_DOUBLE((JET_CDBL('(3.5)', '') * 2), '')", "r:-7"},
    {"-\"1,234.5\"", "(- JET_CDBL('1,234.5', ''))", "r:-1234.5"},
    {"Abs(\" 7- \")", "[ABS](JET_CDBL(' 7- ', ''))", "r:7"},
    {"Round(2.5) + Round(1E+20)", "JET_DOUBLE((JET_ROUND(2.5, 0, '') + JET_ROUND(1E+20, 0, '')), '')", "r:1e+20"},
    {"CStr(12) & CStr(Null)", "JET_CONCAT(JET_CONCAT(JET_TEXT(12), NULL), JET_CONCAT(NULL, NULL))", "t:12"},
    {"CBool(5)", "(- ((5) <> 0))", "i:-1"},
    // Numbers with an exponent are Doubles.
    {"2E1 * 2", "JET_DOUBLE((2E1 * 2), '')", "r:40"},
    {"2.5E-1", "2.5E-1", "r:0.25"},
    {"1.5E+1 + 1", "JET_DOUBLE((1.5E+1 + 1), '')", "r:16"},
    // A value meeting a type it does not have: a date or a number handed
    // to a text function is its text, a numeric text met by a number the
    // number, a choice of numbers (dates) and texts text.
    {"Left(#3/1/1999#, 3)", "[LEFT](JET_TEXT('1999-03-01 00:00:00'), 3)", "t:3/1"},
    {"Len(-1.5) + Len(2.0)", "JET_LONG(([LEN](JET_TEXT((- 1.5))) + [LEN](JET_TEXT(2.0))))", "i:5"},
    {"Trim(5) & UCase(#3/31/1999 8:00#)", "JET_CONCAT([TRIM](JET_TEXT(5)), [UCASE](JET_TEXT('1999-03-31 08:00:00')))",
     "t:53/31/1999 8:00:00 AM"},
    {"InStr(1, 1995, 9)", "[INSTR](1, JET_TEXT(1995), JET_TEXT(9))", "i:2"},
    {"Year(#1/1/2000#) = \"2000\"", "(- ([YEAR]('2000-01-01 00:00:00') = 2000))", "i:-1"},
    {"0.5 + 0.25 = \"0.75\"", "(- (JET_DOUBLE((0.5 + 0.25), '') = 0.75))", "i:-1"},
    {"0.5 + 0.25 = Mid(\"x0.75\", 2)", "(- (JET_DOUBLE((0.5 + 0.25), '') = JET_NUMBER([MID]('x0.75', 2), '')))",
     "i:-1"},
    {"IIf(1 < 0, \"\", 12)", "(CASE WHEN (1 < 0) THEN '' ELSE JET_TEXT(12) END)", "t:12"},
    {"Nz(Null, #1/1/2000#) + 1", "JET_DATEPLUS(COALESCE(NULL, '2000-01-01 00:00:00'), 1)", "t:2000-01-02 00:00:00"},
    {"Nz(5, #1/1/2000#) + 1", "JET_DATEPLUS(COALESCE(5, '2000-01-01 00:00:00'), 1)", "i:6"},
    {"Nz(#1/1/2000#, \"none\")", "COALESCE(JET_TEXT('2000-01-01 00:00:00'), 'none')", "t:1/1/2000"},
    // Names.
    {"[Order Details].[UnitPrice]", "[Order Details].[UnitPrice]", ""},
    {"Products.*", "[Products].*", ""},
    {"[Select] + [a\"b]", "([Select] + [a\"b])", ""},
    {"Count(*)", "count(*)", ""},
    {"StDev([x])", "JET_DOUBLE(SQR(JET_VARIANCE(CAST([x] AS REAL), 1)), '')", ""},
};

// Each row is checked twice: the translated text against the table, then the value SQLite computes
// from that text. The second check also shows that the JET_ functions and the bracketed library
// functions named in the translation exist on the connection with the arguments written there.
TEST(JetQueryTranslator, ExpressionsRunInSQLiteAsTheCalculatorComputesThem) {
  // A database without data is enough, because the expressions that are run name no table; the
  // connection is needed for the functions registered on it.
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet4-empty.mdb");
  for (const ExpressionCase& e : Cases) {
    SCOPED_TRACE(e.access);
    const std::string sql = Translator().TranslateExpression(e.access);
    // An EXPECT, so that a row whose text differs still has its value computed, which tells a
    // changed spelling from a changed meaning.
    EXPECT_EQ(sql, e.sqlite);
    // The pointer is tested before it is read: null means something else here than an empty string
    // and must go on to the calculator below.
    if (e.value && !*e.value) continue;  // names: no value without a table
    Rows rows;
    // The query runs inside ErrorOf so that an SQL error shows up as its message next to the
    // Access text of the trace.
    const std::string error = ErrorOf([&] { rows = Query(*c, "SELECT " + sql); });
    ASSERT_EQ(error, "");
    // Must hold before rows[0][0] is read further down.
    ASSERT_EQ(rows.size(), 1u);
    std::string expected = e.value ? e.value : std::string();
    if (!e.value) {
      // The calculator gets the original Access text, not the SQL, so the two results come about
      // independently.
      ASSERT_EQ(ErrorOf([&] { expected = CellOf(CalculateJetExpression(e.access)); }), "");
    }
    EXPECT_TRUE(SameCell(rows[0][0], expected)) << rows[0][0] << " vs " << expected;
  }
}

// The operators and date literals both back ends know compute alike: a
// view over the translation gives what the calculator gives for the Access
// text.
TEST(JetQueryTranslator, ViewsAndTheCalculatorAgreeOnAccessOperators) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet4-empty.mdb");
  // No expected values are written here: the calculator's answer is the measure, and the test asks
  // for agreement alone. A value that has to be pinned belongs in Cases. Many entries test how
  // operators bind: "7 Mod 4 * 2" is 7 if the product is taken first (7 Mod 8) and 6 if it is not,
  // so a difference in precedence between the two sides shows.
  for (const char* access :
       {"7 \\ 2", "-7 \\ 2", "7.5 \\ 2", "-7 Mod 3", "2.5 Mod 2", "Null Mod 2", "-2 ^ 2", "2 ^ -1", "2 ^ 3 ^ 2",
        "2 * 3 ^ 2", "1 + 7 Mod 4", "7 Mod 4 * 2", "7 \\ 2 * 2", "8 Mod 3 \\ 2", "\"abc\" Like \"A*\"",
        "\"ab\" Like \"a#\"", "Null Like \"a\"", "\"abc\" Not Like \"?b?\"", "\"a\" & \"bc\" Like \"abc\"",
        "5 Between 1 And 10", "5 Not Between 1 And 4", "5 Between 1 And Null", "5 Between 6 And Null",
        "\"b\" Between \"a\" And \"c\"", "3 In (1, 2, 3)", "\"x\" Not In (\"y\")", "4 In (1, Null)",
        "1 In (1, Null)", "Null In (1)", "Null Is Null", "1 Is Not Null", "12 Xor 10", "1 Eqv 0", "0 Imp Null",
        "Null Imp 0", "Null Xor 1", "6 Imp 3 Eqv 1", "True Xor False", "True Eqv True", "#1/2/95#",
        "#12/31/29 1:05 PM#", "#10:00:30#", "#1995-3-4 10:00#"}) {
    SCOPED_TRACE(access);
    std::string expected;
    // ASSERT, because an expression that the calculator refuses would leave expected empty and the
    // comparison below without meaning.
    ASSERT_EQ(ErrorOf([&] { expected = CellOf(CalculateJetExpression(access)); }), "");
    const Rows rows = Query(*c, "SELECT " + Translator().TranslateExpression(access));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(SameCell(rows[0][0], expected)) << rows[0][0] << " vs " << expected;
  }
}

// The token codes the expression parser reads from a stored query's text:
// the Access SQL lexer's lexems as the translator hands them over.
std::vector<TJetToken> QueryTokens(const std::string& text) {
  // The lexer's own codes differ from the parser's, so each lexem is mapped in two steps, first by
  // JetSqlLexemOf from its code and text, then by JetTokenOf to the code the expression parser
  // knows.
  std::unique_ptr<TParser> lexer = TAccessParser::Class().Create(text);
  lexer->KeepStringQuotes = true;
  // Blanks and comments are no tokens to the parser; left in, they would make the list longer than
  // the one TextTokens gives for the same text.
  lexer->OmitBlanks = lexer->OmitComments = true;
  std::vector<TJetToken> tokens;
  std::string lexem;
  // Stops at lkEnd without adding it, so an empty text gives an empty list.
  for (int code; (code = lexer->GetNext(lexem)) != lkEnd;) tokens.push_back(JetTokenOf(JetSqlLexemOf(code, lexem)));
  return tokens;
}

// One set of token codes: the words and symbols of the grammar reach the
// parser under the same code from the Jet lexer (column expressions) and
// from the Access SQL lexer (stored queries), in any case of letters.
TEST(JetQueryTranslator, BothLexersGiveTheExpressionParserTheSameTokens) {
  // The lists show where the grammar's tokens are smaller than its operators: "<>" arrives as
  // jtkLess and jtkGreater, "<=" as jtkLess and jtkEqual, and the parser has to put them together.
  // Null has no code of its own and comes as jtkName, while a bracketed name is told apart as
  // jtkQuotedName.
  struct Case {
    const char* Text;
    std::vector<TJetToken> Tokens;
  } cases[] = {
      {"a And b", {jtkName, jtkAnd, jtkName}},
      {"Not a Or b", {jtkNot, jtkName, jtkOr, jtkName}},
      {"and OR nOt", {jtkAnd, jtkOr, jtkNot}},
      {"a Xor b Eqv c Imp d", {jtkName, jtkXor, jtkName, jtkEqv, jtkName, jtkImp, jtkName}},
      {"7 Mod 2 \\ 3", {jtkNumber, jtkMod, jtkNumber, jtkBackslash, jtkNumber}},
      {"x Like 'a*'", {jtkName, jtkLike, jtkString}},
      {"x Not Between 1 And 2.5", {jtkName, jtkNot, jtkBetween, jtkNumber, jtkAnd, jtkNumber}},
      {"x In (1, 2)", {jtkName, jtkIn, jtkOpen, jtkNumber, jtkComma, jtkNumber, jtkClose}},
      {"x Is Not Null", {jtkName, jtkIs, jtkNot, jtkName}},
      {"a <> b <= c >= d = e", {jtkName, jtkLess, jtkGreater, jtkName, jtkLess, jtkEqual, jtkName, jtkGreater,
                                jtkEqual, jtkName, jtkEqual, jtkName}},
      {"-a + b * c / d & e ^ f", {jtkMinus, jtkName, jtkPlus, jtkName, jtkStar, jtkName, jtkSlash, jtkName,
                                  jtkAmpersand, jtkName, jtkCaret, jtkName}},
      {"[T].[a b] = #1/2/2000#", {jtkQuotedName, jtkPoint, jtkQuotedName, jtkEqual, jtkDate}},
      {"Abs(a, 1)", {jtkName, jtkOpen, jtkName, jtkComma, jtkNumber, jtkClose}},
  };
  for (const Case& k : cases) {
    // Both lexers are held against the same list rather than against each other, so a failure
    // tells which of them departs from it.
    EXPECT_EQ(TJetExpressionParser::TextTokens(k.Text), k.Tokens) << k.Text;
    EXPECT_EQ(QueryTokens(k.Text), k.Tokens) << k.Text;
  }
  // NOT's node is no lexem of the Access SQL lexer, and no function called
  // by name.
  for (int i = 0; i < AccessKeywordLexems().Count(); ++i) EXPECT_NE(AccessKeywordLexems().GetValueAt(i), jfNot);
  // The ids from jfFirstFunctionId to jfLastFunctionId, both included, are those of functions;
  // jfNot has to lie outside them on either side.
  EXPECT_TRUE(jfNot < jfFirstFunctionId || jfNot > jfLastFunctionId);
}

// Messages are compared whole, so their wording is part of what is tested. Syntax errors say where
// reading stopped: in "1 2" the first number is already a complete expression, and the message
// names the second one.
TEST(JetQueryTranslator, RefusedTextSaysWhy) {
  struct Case {
    const char* access;
    const char* message;
  } cases[] = {{"First([x], 1)", "Wrong number of arguments for function \"First\""},
               {"#32/1/95#", "Invalid date \"#32/1/95#\""},
               {"1 +", "Syntax error at the end of the text: an operand expected"},
               {"(1", "Syntax error at the end of the text: \")\" expected"},
               {"1 2", "Syntax error near \"2\": end of text expected"},
               {"[Forms]![Orders]![OrderID] = 1", "Parameters: Forms!Orders!OrderID"},
               {"IIf(1, 2)", "Wrong number of arguments for function \"IIf\""}};
  // ErrorOf gives the message of what was thrown and an empty text when nothing was, which the
  // loop over accepted statements further down relies on.
  for (const auto& k : cases)
    EXPECT_EQ(ErrorOf([&] { Translator().TranslateExpression(k.access); }), k.message) << k.access;
  // A column beside an aggregate needs a GROUP BY, in a subquery or a part
  // of a union too; a column of the WHERE clause, an inner SELECT's or one
  // inside the aggregate is none.
  const std::string beside = "You tried to execute a query that does not include the specified expression 'Kind' as "
                             "part of an aggregate function";
  // The message names the column Kind in all four, also where it stands inside a larger expression
  // such as Kind & "" or Max(ID) + Kind.
  for (const char* text : {"SELECT Kind, Count(*) FROM t", "SELECT Kind & \"\", Sum(ID) FROM t",
                           "SELECT ID FROM t UNION SELECT Max(ID) + Kind FROM t",
                           "SELECT * FROM (SELECT Count(*), Kind FROM t)"})
    EXPECT_EQ(ErrorOf([&] { Translator().TranslateSelect(text); }), beside) << text;
  // The accepted counterparts of the statements above. In the third one Kind stands inside Max,
  // and the inner SELECT has an aggregate of its own that must not count for the outer one.
  for (const char* text : {"SELECT Kind, Count(*) FROM t GROUP BY Kind", "SELECT Count(*) FROM t WHERE Kind = 'a'",
                           "SELECT Max(ID & Kind), (SELECT Min(x) FROM u WHERE u.y = 1) FROM t", "SELECT Kind FROM t"})
    EXPECT_EQ(ErrorOf([&] { Translator().TranslateSelect(text); }), "") << text;
  // Nesting from a damaged file ends in an error, not in a stack overflow.
  std::string deep;
  // 600,000 characters in which Not, the sign and the parenthesis each open a further level, so a
  // parser that recurses without a limit would use up its stack.
  for (int i = 0; i < 100000; ++i) deep += "Not -(";
  // Two separate recursions are tried, that of expressions and that of the parentheses around
  // joins in FROM; a limit in one of them does not protect the other.
  for (const std::string& text : {"SELECT " + deep, "SELECT * FROM " + std::string(100000, '(')}) {
    const std::string error = ErrorOf([&] { Translator().TranslateSelect(text); });
    EXPECT_NE(error.find("the expression is nested too deeply"), std::string::npos) << error;
  }
  // A long chain of operators is no deep nesting: it reads as far as
  // SQLite nests expressions.
  std::string chain = "a = 0";
  // With the first comparison this makes 500 of them. Read from the left, each Or becomes the
  // parent of all before it, so the tree is as deep as the chain is long although no parenthesis
  // is written.
  for (int i = 1; i < 500; ++i) chain += " Or a = " + std::to_string(i);
  EXPECT_EQ(ErrorOf([&] { Translator().TranslateSelect("SELECT a FROM t WHERE " + chain); }), "");
  // The chain grows to 1,100 comparisons, past SQLite's default limit of 1,000 levels for an
  // expression. The translator is expected to refuse it itself rather than hand over SQL that
  // SQLite would reject.
  for (int i = 500; i < 1100; ++i) chain += " Or a = " + std::to_string(i);
  EXPECT_NE(ErrorOf([&] { Translator().TranslateExpression(chain); }).find("the expression is nested too deeply"),
            std::string::npos);
}

// Compares the SQL text alone; nothing is run, so the tables and columns need not exist. What TOP
// answers on real rows is tested in TopCountsTiesWithTheLastRow.
TEST(JetQueryTranslator, SelectsWithTopJoinsAndUnions) {
  // With ORDER BY, TOP n becomes a LIMIT whose number counts the rows of rank n or less. For TOP 2
  // over 1, 2, 2, 3 the ranks are 1, 2, 2, 4, so the limit is 3 and the tie comes along; without
  // ORDER BY a plain LIMIT is enough. A column without a name gets Expr and 1000 plus its position
  // from 0, so the second one is Expr1001. In WHERE a comparison has no (- ...) around it, as its
  // truth alone counts there.
  struct Case {
    const char* access;
    const char* sqlite;
  } cases[] = {
      {"SELECT DISTINCT a AS [x y] FROM t WHERE b Like \"*z\" ORDER BY a DESC",
       "SELECT [a] AS [x y] FROM [t] WHERE JET_LIKE([b], '*z') GROUP BY [a] ORDER BY [a] DESC"},
      {"SELECT TOP 2 a FROM t ORDER BY a",
       "SELECT [a] AS [a] FROM [t] ORDER BY [a] LIMIT (SELECT COUNT(*) FROM (SELECT RANK() OVER (ORDER BY [a]) AS jet_rank FROM [t]) WHERE jet_rank <= 2)"},
      {"SELECT TOP 5 * FROM t", "SELECT * FROM [t] LIMIT 5"},
      {"SELECT * FROM (A INNER JOIN B ON A.x = B.x) LEFT OUTER JOIN [C D] AS c ON B.y = c.y",
       "SELECT * FROM ([A] INNER JOIN [B] ON ([A].[x] = [B].[x])) LEFT JOIN [C D] AS [c] ON ([B].[y] = [c].[y])"},
      {"SELECT a FROM t WHERE a > (SELECT Avg(a) FROM t) UNION ALL SELECT \"b\" FROM u ORDER BY 1;",
       "SELECT [a] AS [a] FROM [t] WHERE ([a] > (SELECT JET_DOUBLE(avg([a]), '') AS [Expr1000] FROM [t])) UNION ALL "
       "SELECT 'b' AS [Expr1000] FROM [u] ORDER BY 1"},
      {"SELECT a FROM t WHERE Exists (SELECT * FROM u WHERE u.k = t.k)",
       "SELECT [a] AS [a] FROM [t] WHERE EXISTS (SELECT * FROM [u] WHERE ([u].[k] = [t].[k]))"},
      // Backquoted and three-part names, In over a subquery, Not before Between.
      {"SELECT `a b`, db.t.c FROM t WHERE k In (SELECT k FROM u) And Not x Between 1 And 2",
       "SELECT [a b] AS [a b], [db].[t].[c] AS [Expr1001] FROM [t] WHERE (([k] IN (SELECT [k] AS [k] FROM [u])) AND "
       "(NOT ([x] BETWEEN 1 AND 2)))"},
      {"SELECT Count(*) AS n FROM t WHERE x Not In (SELECT y FROM u WHERE u.z Is Not Null) Or On",
       "SELECT count(*) AS [n] FROM [t] WHERE (([x] NOT IN (SELECT [y] AS [y] FROM [u] WHERE ([u].[z] IS NOT NULL))) "
       "OR 1)"},
      {"SELECT t.*, (SELECT Max(y) FROM u) + 1 FROM t ORDER BY -(a), \"it\"\"s\" & b DESC",
       "SELECT [t].*, ((SELECT max([y]) AS [Expr1000] FROM [u]) + 1) AS [Expr1001] FROM [t] ORDER BY (- [a]), "
       "JET_CONCAT('it\"s', [b]) DESC"},
  };
  for (const auto& k : cases) EXPECT_EQ(Translator().TranslateSelect(k.access), k.sqlite) << k.access;
}

// First and Last depend on the order in which rows reach them, so the tests go from fixed rows,
// through no rows at all, to a real table whose expected pairs are collected by reading it.
TEST(JetQueryTranslator, FirstAndLastTakeTheGroupsFirstAndLastRowAsRead) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Translator().TranslateExpression("First([x]) & Last([y])"),
            "JET_CONCAT(JET_FIRST([x]), JET_LAST([y]))");
  // The values as they stand, Null among them, of every type.
  const std::string values = "(VALUES (1, NULL), (1, 2.5), (1, x'00FF'), (2, 'Tee'), (2, NULL), (3, 7))";
  // Group 1 starts with a Null and ends with a blob. An aggregate that skipped Nulls, as SQLite's
  // min and max do, would answer 2.5 as its first value; group 2 tests the same for the last one.
  EXPECT_EQ(Query(*c, "SELECT g, JET_FIRST(column2), JET_LAST(column2) FROM (SELECT column1 AS g, column2 FROM " +
                          values + ") GROUP BY g"),
            (Rows{{"i:1", "NULL", "b:00FF"}, {"i:2", "t:Tee", "NULL"}, {"i:3", "i:7", "i:7"}}));
  // Without GROUP BY an aggregate query answers one row even when no row was read, so both
  // functions must give NULL without having seen a value.
  EXPECT_EQ(Query(*c, "SELECT JET_FIRST(1), JET_LAST(1) FROM Products WHERE 0"), (Rows{{"NULL", "NULL"}}));
  // A stored query's First and Last over a table: the first and last row of
  // each category in the order the table is read.
  std::map<std::string, std::pair<std::string, std::string>> expected;
  for (const auto& row : Query(*c, "SELECT CategoryID, ProductName FROM Products")) {
    // The first product seen of a category sets both values, and later ones replace the second
    // alone. A category with a single product would keep the same name in both places.
    auto found = expected.find(row[0]);
    if (found == expected.end()) expected[row[0]] = {row[1], row[1]};
    else found->second.second = row[1];
  }
  // Makes sure that the plain read above found the categories, so the comparison below is not one
  // of nothing with nothing.
  ASSERT_EQ(expected.size(), 8u);
  const Rows rows = Query(*c, Translator().TranslateSelect("SELECT CategoryID, First(ProductName) AS f, "
                                                           "Last(ProductName) AS l FROM Products GROUP BY CategoryID"));
  ASSERT_EQ(rows.size(), expected.size());
  // The sizes were compared first; a category missing from the map would be added here with two
  // empty names and fail the comparison.
  for (const auto& row : rows) EXPECT_EQ(std::make_pair(row[1], row[2]), expected[row[0]]) << row[0];
}

TEST(JetQueryTranslator, VariancesLeaveOutNullValues) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  // The second argument of JET_VARIANCE chooses the divisor: 1 for a sample (count less one), 0
  // for a population (count). The result is the one row with both values, in that order.
  auto variances = [&](const std::string& values) {
    return Query(*c, "SELECT JET_VARIANCE(column1, 1), JET_VARIANCE(column1, 0) FROM (VALUES " + values + ")")[0];
  };
  // By hand: the mean of 1, 2 and 4 is 7/3 and the squared deviations add up to 14/3. Divided by 2
  // that is 2.333, by 3 it is 1.556. Counting the Null as a value would change both.
  const std::vector<std::string> some = variances("(1.0), (2.0), (NULL), (4.0)");
  EXPECT_TRUE(SameCell(some[0], "r:2.3333333333333335")) << some[0];
  EXPECT_TRUE(SameCell(some[1], "r:1.5555555555555556")) << some[1];
  // Too few values: Null (a sample needs two, a population one).
  EXPECT_EQ(variances("(NULL), (NULL)"), (std::vector<std::string>{"NULL", "NULL"}));
  // A single value has no deviation, so the population's variance is 0, while a sample would
  // divide by zero and is Null instead.
  const std::vector<std::string> one = variances("(NULL), (3.0)");
  EXPECT_EQ(one[0], "NULL");
  EXPECT_TRUE(SameCell(one[1], "i:0")) << one[1];
  // StDev and StDevP over a LEFT JOIN: the customers without orders have
  // only Null, those with one order one value.
  const std::string join = " FROM Customers LEFT JOIN Orders ON Customers.CustomerID = Orders.CustomerID";
  std::map<std::string, std::vector<double>> freight;
  for (const auto& row : Query(*c, "SELECT Customers.CustomerID, Orders.Freight" + join)) {
    // The entry is made before the Null test, on purpose: a customer without orders gets an empty
    // list, and the map then has one entry for each group that the query below answers.
    auto& values = freight[row[0]];
    // Skips the two characters of the type tag, so whole and fractional freights are read alike.
    if (row[1] != "NULL") values.push_back(std::strtod(row[1].c_str() + 2, nullptr));
  }
  const Rows rows = Query(*c, Translator().TranslateSelect("SELECT Customers.CustomerID, StDev(Orders.Freight) AS s, "
                                                           "StDevP(Orders.Freight) AS p" + join +
                                                           " GROUP BY Customers.CustomerID"));
  ASSERT_EQ(rows.size(), freight.size());
  // Count the customers with no value and with exactly one, the two cases where the answers differ
  // in kind from the rest.
  int none = 0, single = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    const std::vector<double>& v = freight[row[0]];
    none += v.empty();
    single += v.size() == 1;
    // The expected deviations are computed anew from the single rows. Two passes are needed
    // because the deviations are taken from the finished mean; for an empty list neither loop
    // runs, so nothing is divided.
    double mean = 0, squares = 0;
    for (double x : v) mean += x / static_cast<double>(v.size());
    for (double x : v) squares += (x - mean) * (x - mean);
    // The flag decides before the number does. The callers compute the number in any case, and for
    // too few values it is meaningless (0 divided by 0 with one value in a sample), so it must not
    // reach the result.
    auto cell = [](bool null, double value) {
      char buf[64];
      snprintf(buf, sizeof buf, "r:%.17g", value);
      return null ? std::string("NULL") : std::string(buf);
    };
    EXPECT_TRUE(SameCell(row[1], cell(v.size() < 2, std::sqrt(squares / static_cast<double>(v.size() - 1)))))
        << row[1];
    EXPECT_TRUE(SameCell(row[2], cell(v.empty(), std::sqrt(squares / static_cast<double>(v.size()))))) << row[2];
  }
  // Without such customers in the data the Null answers above would not have been tested at all;
  // the same goes for those with a single order below.
  EXPECT_GT(none, 0);
  EXPECT_GT(single, 0);
}

// First the shape of the SQL, then the effect on real rows. SQLite's own UNION would compare texts
// by their bytes, so the translation joins the parts with UNION ALL and removes duplicates by a
// GROUP BY over the column positions under the collation ACCESS.
TEST(JetQueryTranslator, UnionsLeaveOutRowsEqualInTheCollation) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  // Unlike the shared translator this one keeps its default setting, under which COLLATE ACCESS is
  // written.
  const TJetQueryTranslator translator(TAccessParser::Class());
  // The parts up to the last UNION are made distinct together; the parts
  // after it are added as they are.
  EXPECT_EQ(translator.TranslateSelect("SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v"),
            "SELECT * FROM (SELECT [a] AS [a] FROM [t] UNION ALL SELECT [b] AS [b] FROM [u] UNION ALL "
            "SELECT [c] AS [c] FROM [v]) GROUP BY 1 COLLATE ACCESS");
  // The part after the last UNION stays outside the grouped subquery, so its duplicates survive.
  // Column 2 is a number in each part and is grouped without a collation; column 1 may be text and
  // gets one.
  EXPECT_EQ(translator.TranslateSelect("SELECT a, 1 FROM t UNION SELECT b, 2 FROM u UNION ALL SELECT c, 3 FROM v "
                                       "ORDER BY a"),
            "SELECT * FROM (SELECT [a] AS [a], 1 AS [Expr1001] FROM [t] UNION ALL SELECT [b] AS [b], 2 AS [Expr1001] "
            "FROM [u]) GROUP BY 1 COLLATE ACCESS, 2 UNION ALL SELECT [c] AS [c], 3 AS [Expr1001] FROM [v] "
            "ORDER BY [a] COLLATE ACCESS");
  // With UNION ALL alone nothing has to be made distinct, so there is neither a subquery nor a
  // grouping.
  EXPECT_EQ(translator.TranslateSelect("SELECT a FROM t UNION ALL SELECT b FROM u"),
            "SELECT [a] AS [a] FROM [t] UNION ALL SELECT [b] AS [b] FROM [u]");
  // The expected counts come from plain SQL on the same connection: the cities that differ under
  // the collation, and the number of all customers.
  const std::string cities =
      Query(*c, "SELECT count(*) FROM (SELECT DISTINCT City COLLATE ACCESS FROM Customers)")[0][0];
  const std::string all = Query(*c, "SELECT count(*) FROM Customers")[0][0];
  auto count = [&](const std::string& access) {
    return Query(*c, "SELECT count(*) FROM (" + translator.TranslateSelect(access) + ")")[0][0];
  };
  // The second part repeats the same cities in capitals. They are equal under the collation, so
  // the union must be no larger than the distinct cities alone.
  EXPECT_EQ(count("SELECT City FROM Customers UNION SELECT UCase(City) FROM Customers"), cities);
  // The part added by UNION ALL counts in full, so the result is the sum of both numbers;
  // substr(2) takes off the "i:" tag before they are added.
  EXPECT_EQ(count("SELECT City FROM Customers UNION SELECT UCase(City) FROM Customers UNION ALL "
                  "SELECT City FROM Customers"),
            "i:" + std::to_string(std::stoi(cities.substr(2)) + std::stoi(all.substr(2))));
}

// The fourth argument of InStr decides the comparison. A literal 0 gives the plain function and a
// literal 1 the text search; an expression such as 1 - 1 cannot be decided while translating, so
// the SQL chooses by a CASE at run time.
TEST(JetQueryTranslator, InStrComparesTextInTheDatabasesOrderUnlessBinary) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet4-empty.mdb");
  const TJetQueryTranslator translator(TAccessParser::Class());
  // A null sqlite leaves the SQL unchecked and tests the value alone. Positions count UTF-16
  // units: the character between a and b takes two, so b is found at 4, not at 3. Case is ignored
  // for accented letters too, but an accent is not, and a blank at the end of the searched text
  // has to be found like any other character. The literals are split after an escape because a
  // following b or c would be read as another hex digit.
  struct Case {
    const char* access;
    const char* sqlite;
    const char* value;
  } cases[] = {
      {"InStr(\"APPLE\", \"p\")", "JET_INSTR_TEXT('APPLE', 'p')", "i:2"},
      {"InStr(3, \"aPpLe\", \"P\", 1)", "JET_INSTR_TEXT(3, 'aPpLe', 'P')", "i:3"},
      {"InStr(1, \"APPLE\", \"p\", 0)", "[INSTR](1, 'APPLE', 'p', 0)", "i:0"},
      {"InStr(1, \"APPLE\", \"p\", 1 - 1)",
       "(CASE WHEN (1 - 1) = 0 THEN [INSTR](1, 'APPLE', 'p', (1 - 1)) ELSE JET_INSTR_TEXT(1, 'APPLE', 'p') END)", "i:0"},
      {"InStr(\"a\xF0\x9F\x98\x80" "b\", \"B\")", nullptr, "i:4"},
      {"InStr(\"\xC3\x89" "clair\", \"\xC3\xA9" "c\")", nullptr, "i:1"},
      {"InStr(\"eclair\", \"\xC3\xA9\")", nullptr, "i:0"},
      {"InStr(\"ab \", \"B \")", nullptr, "i:2"},
      {"InStr(\"abc\", \"b \")", nullptr, "i:0"},
      {"InStr(\"abc\", \"\")", nullptr, "i:1"},
      {"InStr(5, \"abc\", \"c\")", nullptr, "i:0"},
      {"InStr(Null, \"c\")", nullptr, "NULL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.access);
    const std::string sql = translator.TranslateExpression(k.access);
    if (k.sqlite) {
      EXPECT_EQ(sql, k.sqlite);
    }
    // Comparing with a whole Rows value also checks that there is exactly one row with one cell.
    EXPECT_EQ(Query(*c, "SELECT " + sql), Rows{{k.value}});
  }
  // SQL given to execute keeps InStr's case.
  EXPECT_EQ(Query(*c, "SELECT InStr('APPLE', 'p')"), Rows{{"i:0"}});
}

TEST(JetQueryTranslator, TopCountsTiesWithTheLastRow) {
  std::unique_ptr<TJetVirtualConnection> c = OpenData("jet3-northwind.mdb");
  // Wraps the translated statement as a subquery, so the row count shows how many rows its LIMIT
  // let through.
  auto count = [&](const std::string& access) {
    return Query(*c, "SELECT count(*) FROM (" + Translator().TranslateSelect(access) + ")")[0][0];
  };
  // Category 1 holds 12 products: the first 3 by category tie with 9 more.
  EXPECT_EQ(Query(*c, "SELECT count(*) FROM Products WHERE CategoryID = 1"), Rows{{"i:12"}});
  // All 12 products of the lowest category share rank 1, so counting the ranks up to 3 gives 12
  // and not 3.
  EXPECT_EQ(count("SELECT TOP 3 ProductID FROM Products ORDER BY CategoryID"), "i:12");
  // 10 percent of 77 rows is 7.7, so 8; the ties of the 8th come too.
  EXPECT_EQ(count("SELECT TOP 10 PERCENT ProductID FROM Products ORDER BY CategoryID"), "i:12");
  // ProductID has no duplicates, so no ties are added and the rounded-up 8 stands as it is.
  EXPECT_EQ(count("SELECT TOP 10 PERCENT ProductID FROM Products ORDER BY ProductID"), "i:8");
  EXPECT_EQ(count("SELECT TOP 3 ProductID FROM Products"), "i:3");
  // 1 percent of 77 rows is 0.77, which is rounded up, so a small percentage of a table with rows
  // still answers one.
  EXPECT_EQ(count("SELECT TOP 1 PERCENT ProductID FROM Products"), "i:1");
}

TEST(JetQueryTranslator, LikeMatchesAccessWildcards) {
  // The matcher is called directly, without SQL. Rows to keep in mind: "[" without a closing
  // bracket stands for itself, a wildcard inside brackets is an ordinary character, and a "-" at
  // the end of a set is a member of it, not a range. The pattern with four stars is tried on a
  // text that matches and on one that fails at its last letter, where the stars have to be tried
  // in other positions before the answer is no.
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } cases[] = {{u"", u"*", true},           {u"", u"?", false},          {u"abc", u"a*c", true},
               {u"abc", u"*b*", true},       {u"abc", u"*d*", false},     {u"ABC", u"abc", true},
               {u"Ärger", u"ä*", true},      {u"a-1", u"?-#", true},      {u"a-x", u"?-#", false},
               {u"x", u"[a-z]", true},       {u"X", u"[a-z]", true},      {u"5", u"[!a-z]", true},
               {u"[", u"[", true},           {u"a[b", u"a[[]b", true},    {u"a*b", u"a[*]b", true},
               {u"axb", u"a[*]b", false},    {u"a?b", u"a[?]b", true},    {u"aaaaaaaaab", u"*a*a*a*b", true},
               {u"aaaaaaaaaa", u"*a*a*a*b", false}, {u"#", u"[#]", true}, {u"-", u"[a-]", true}};
  for (const auto& k : cases) {
    EXPECT_EQ(JetLikeMatch(k.text, k.pattern), k.match)
        << WideToUtf8(k.text) << " Like " << WideToUtf8(k.pattern);
  }
}

}  // namespace

// The translator asks the callback for the columns of each source and works out the type of an
// expression from them. The type matters because it decides the SQL written, for instance
// JET_DATEPLUS or a plain +, and what a query reading the result may assume.
TEST(JetQueryTranslator, ExpressionsOverAViewTakeTheTypesOfItsColumns) {
  // A view's columns as the provider gives them to a query reading it: a
  // date, a text, a Currency value and a Yes/No value, whatever computed
  // them.
  const TJetQueryTranslator translator(TAccessParser::Class(), {},
                                       [](const std::string& name) -> std::optional<TJetQuerySource> {
                                         // Nothing but the view v is known; for other names the
                                         // translator gets no column types.
                                         if (name != "v") return std::nullopt;
                                         return TJetQuerySource{{{"D", TJetSqlKind::Date, true},
                                                                 {"T", TJetSqlKind::Text, false},
                                                                 {"C", TJetSqlKind::Currency, true},
                                                                 {"Y", TJetSqlKind::Logical, true},
                                                                 {"N", TJetSqlKind::Decimal, true}}};
                                       });
  // The type is that of the value the whole expression may give. Nz(v.D, 0) can be a date or a
  // number, so subtracting 1 leaves DateOrNumber, while Null as the other choice leaves the date
  // as it is. Nz with one argument may answer an empty text and is therefore Text. Currency times
  // 2 stays Currency, times 0.5 it becomes Number, yet Decimal survives both. A function that is
  // not known makes the whole choice Any.
  const struct {
    const char* access;
    TJetSqlKind kind;
  } cases[] = {
      {"v.D + 1", TJetSqlKind::Date},
      {"IIf(v.Y, v.D, Null)", TJetSqlKind::Date},
      {"Nz(v.D, 0) - 1", TJetSqlKind::DateOrNumber},
      {"Nz(v.D, Null) - 1", TJetSqlKind::Date},
      {"Nz(Null, v.D) + 1", TJetSqlKind::Date},
      {"Nz(v.D, v.T)", TJetSqlKind::Text},
      {"Nz(v.C)", TJetSqlKind::Text},
      {"Switch(v.Y, v.C, True, 0)", TJetSqlKind::Currency},
      {"Choose(2, 0.5, v.C) - 0.05", TJetSqlKind::Currency},
      {"v.C * 0.5", TJetSqlKind::Number},
      {"v.C * 2", TJetSqlKind::Currency},
      {"IIf(v.Y, v.T, Null)", TJetSqlKind::Text},
      {"IIf(v.Y, v.T, 1)", TJetSqlKind::Text},
      {"IIf(v.Y, v.T, NotAccess(1))", TJetSqlKind::Any},
      {"Int(v.C)", TJetSqlKind::Currency},
      {"Fix(v.C / 3)", TJetSqlKind::Number},
      // Currency and Decimal keep their type through arithmetic, a sign,
      // Int, Round, Abs, Sum and Avg; Decimal is the most precise.
      {"-v.C", TJetSqlKind::Currency},
      {"Abs(v.C)", TJetSqlKind::Currency},
      {"Round(v.C, 2)", TJetSqlKind::Currency},
      {"Sum(v.C)", TJetSqlKind::Currency},
      {"v.N * 2", TJetSqlKind::Decimal},
      {"v.N * 0.5", TJetSqlKind::Decimal},
      {"v.N + v.C", TJetSqlKind::Decimal},
      {"Int(v.N)", TJetSqlKind::Decimal},
      {"Abs(v.N)", TJetSqlKind::Decimal},
      {"Avg(v.N)", TJetSqlKind::Decimal},
  };
  for (const auto& k : cases) {
    // A stored query is built from its rows: one names the source v, the other holds the
    // expression as the single output column.
    TJetQuery query("q", 1, 0);
    query.AddRow({1, jaTABLE, 0, "", "v", "", false});
    query.AddRow({1, jaCOLUMN, 0, k.access, "", "", false});
    const TJetQueryTranslation t = translator.Translate(query);
    // Translate reports a refusal in Error instead of throwing it, so this has to be tested before
    // the columns are used.
    ASSERT_EQ(t.Error, "") << k.access;
    ASSERT_EQ(t.Columns.size(), 1u) << k.access;
    EXPECT_EQ(static_cast<int>(t.Columns[0].Kind), static_cast<int>(k.kind)) << k.access;
  }
  // A text met by a date column of the view is a date; one that is no
  // date is Access's type mismatch.
  TJetQuery query("q", 1, 0);
  query.AddRow({1, jaTABLE, 0, "", "v", "", false});
  query.AddRow({1, jaCOLUMN, 0, "v.T", "", "", false});
  query.AddRow({1, jaWHERE, 0, "v.D >= \"1/2/2000\" And v.D In (\"2000-01-05\")", "", "", false});
  // Dates are compared as text in SQLite, so a literal like "1/2/2000" left as written would sort
  // by its first digits. It must be rewritten in the stored form, in the list of In as well as
  // beside an operator.
  EXPECT_NE(translator.Translate(query).SQL.find("([v].[D] >= '2000-01-02 00:00:00') AND ([v].[D] IN "
                                                 "('2000-01-05 00:00:00'))"),
            std::string::npos);
  // Replaces the condition of the same query and leaves its source and column rows alone. The
  // message carries the query's name, which the expression errors above do not have.
  query.Rows[jaWHERE][0].Expression = "v.D < \"later\"";
  EXPECT_EQ(translator.Translate(query).Error,
            "Stored query \"q\" cannot run: Data type mismatch in criteria expression");
}

// All results here are of the kind Integer, so the kind alone does not tell the widths apart. The
// difference is in the SQL, where JET_LONG watches over the range of a Long, and in the column's
// Short flag, which a query reading the result can build on.
TEST(JetQueryTranslator, WholeNumbersKeepTheirWidthThroughArithmetic) {
  // A Long (L), an Integer (I: 16 bits) and a Large Number (B) column.
  const TJetQueryTranslator translator(TAccessParser::Class(), {},
                                       [](const std::string& name) -> std::optional<TJetQuerySource> {
                                         if (name != "v") return std::nullopt;
                                         return TJetQuerySource{{
                                             {"L", TJetSqlKind::Integer, true, false, false},
                                             {"I", TJetSqlKind::Integer, true, true, false},
                                             {"B", TJetSqlKind::Integer, true, false, true}}};
                                       });
  // The widest operand decides. An Integer with small literals stays short and needs no JET_LONG;
  // with a Long the result is a Long and is wrapped; with a Large Number it is neither short nor
  // wrapped, even when the other side is a Long.
  const struct {
    const char* access;
    bool toDouble;  // beyond a Long's range a Double (JET_LONG)
    bool shortWhole;
  } cases[] = {
      {"v.L * 1000000", true, false}, {"v.L + v.I", true, false},  {"v.I * 2 + 1", false, true},
      {"-v.I - 3", false, true},      {"v.B * 1000000", false, false}, {"v.B + v.L", false, false},
  };
  for (const auto& k : cases) {
    TJetQuery query("q", 1, 0);
    query.AddRow({1, jaTABLE, 0, "", "v", "", false});
    query.AddRow({1, jaCOLUMN, 0, k.access, "", "", false});
    const TJetQueryTranslation t = translator.Translate(query);
    ASSERT_EQ(t.Error, "") << k.access;
    ASSERT_EQ(t.Columns.size(), 1u) << k.access;
    EXPECT_EQ(static_cast<int>(t.Columns[0].Kind), static_cast<int>(TJetSqlKind::Integer)) << k.access;
    EXPECT_EQ(t.SQL.find("JET_LONG(") != std::string::npos, k.toDouble) << t.SQL;
    EXPECT_EQ(t.Columns[0].Short, k.shortWhole) << k.access;
  }
}

TEST(JetQueryTranslator, AnNzColumnOfAPlainStoredQueryIsItsValueWhereAnotherReadsIt) {
  // The table Bakes, and the stored query q (ID and an Nz column V of it),
  // whose translation a query reading q sees as the provider gives it.
  const std::vector<TJetQueryColumn> bakes = {
      {"ID", TJetSqlKind::Integer, true},    {"Rise", TJetSqlKind::Single, true},
      {"Baked", TJetSqlKind::Date, true},    {"Takings", TJetSqlKind::Currency, true},
      {"Ratio", TJetSqlKind::Number, true},  {"Item", TJetSqlKind::Text, true}};
  // The callback below holds this map by reference, so a translation stored later is seen by the
  // next query that names it. A query must be stored before one that reads it is translated.
  std::map<std::string, TJetQueryTranslation> stored;
  const TJetQueryTranslator translator(TAccessParser::Class(), {},
                                       [&](const std::string& name) -> std::optional<TJetQuerySource> {
                                         if (name == "Bakes") return TJetQuerySource{bakes};
                                         auto q = stored.find(name);
                                         if (q == stored.end()) return std::nullopt;
                                         // Passes on the columns of the stored query together with
                                         // its ValueSQL, the second form of the query in which an
                                         // Nz column keeps the type of its value. It is empty
                                         // where there is no such form.
                                         return TJetQuerySource{q->second.Columns, q->second.ValueSQL};
                                       });
  // The shapes of the inner query q. In all but Plain, replacing the empty text of Nz by a typed
  // value could change which rows there are or how they are grouped, so the column is expected to
  // stay Text.
  enum Form { Plain, GroupBy, Aggregate, Distinct, Top, Union };
  const struct {
    const char* nz;
    Form form;
    TJetSqlKind kind;  // of the value V in the reading query
  } cases[] = {
      {"Nz(Bakes.Rise)", Plain, TJetSqlKind::Single},      {"Nz(Bakes.Baked)", Plain, TJetSqlKind::Date},
      {"Nz(Bakes.Takings)", Plain, TJetSqlKind::Currency}, {"Nz(Bakes.Ratio)", Plain, TJetSqlKind::Number},
      {"Nz(Bakes.Item)", Plain, TJetSqlKind::Text},        {"Nz(Bakes.Rise)", GroupBy, TJetSqlKind::Text},
      {"Nz(Max(Bakes.Rise))", Aggregate, TJetSqlKind::Text}, {"Nz(Bakes.Baked)", Distinct, TJetSqlKind::Text},
      {"Nz(Bakes.Takings)", Top, TJetSqlKind::Text},       {"Nz(Rise)", Union, TJetSqlKind::Text},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.nz) + " form " + std::to_string(k.form));
    TJetQuery q("q", 1, k.form == Union ? 128 : 0);
    // A union is stored differently from the other forms: each part is a source row whose
    // expression is a whole SELECT, and there are no column rows.
    if (k.form == Union) {
      const std::string part = std::string("SELECT ID, ") + k.nz + " AS V FROM Bakes";
      q.AddRow({1, jaTABLE, 0, part, "", "X7YZ_____1", false});
      q.AddRow({1, jaTABLE, 0, part, "", "X7YZ_____2", false});
    } else {
      q.AddRow({1, jaTABLE, 0, "", "Bakes", "", false});
      // The aggregate form takes the ID through Max too; a bare column beside an aggregate would
      // be refused for want of a GROUP BY.
      q.AddRow({1, jaCOLUMN, 0, k.form == Aggregate ? "Max(Bakes.ID)" : "Bakes.ID", "ID", "", false});
      q.AddRow({1, jaCOLUMN, 0, k.nz, "V", "", false});
    }
    // Both output columns have to be grouped, the Nz expression included, for the same reason.
    if (k.form == GroupBy) {
      q.AddRow({1, jaGROUPBY, 0, "Bakes.ID", "", "", false});
      q.AddRow({1, jaGROUPBY, 0, k.nz, "", "", false});
    }
    if (k.form == Distinct) q.AddRow({1, jaFLAG, 2, "", "", "", true});
    if (k.form == Top) q.AddRow({1, jaFLAG, 16, "", "3", "", true});
    // Replaces the q of the case before, so the outer query below reads the form under test.
    stored["q"] = translator.Translate(q);
    const TJetQueryTranslation& inner = stored["q"];
    ASSERT_EQ(inner.Error, "");
    ASSERT_EQ(inner.Columns.size(), 2u);
    // The view's own column is Text, whatever reads it.
    EXPECT_EQ(static_cast<int>(inner.Columns[1].Kind), static_cast<int>(TJetSqlKind::Text));
    // A second form is worth having when the value's type is lost by Nz. For the text column Item
    // the result is Text either way, so ValueSQL stays empty although the query is plain.
    const bool merged = k.form == Plain && k.kind != TJetSqlKind::Text;
    EXPECT_EQ(inner.ValueSQL.empty(), !merged) << inner.ValueSQL;
    TJetQuery o("o", 2, 0);
    o.AddRow({2, jaTABLE, 0, "", "q", "", false});
    // V is used twice by the outer query: here inside an expression, where its value counts and
    // its type is to be kept, and in the next row as a bare column.
    o.AddRow({2, jaCOLUMN, 0, "IIf(q.ID > 0, q.V, Null)", "X", "", false});
    o.AddRow({2, jaCOLUMN, 0, "q.V", "", "", false});
    const TJetQueryTranslation outer = translator.Translate(o);
    ASSERT_EQ(outer.Error, "");
    ASSERT_EQ(outer.Columns.size(), 2u);
    EXPECT_EQ(static_cast<int>(outer.Columns[0].Kind), static_cast<int>(k.kind));
    // The column as it stands is a column of Nz again: Text.
    EXPECT_EQ(static_cast<int>(outer.Columns[1].Kind), static_cast<int>(TJetSqlKind::Text));
    // Where ValueSQL exists, the outer query reads it as a subquery in place of the view, so FROM
    // [q] must be gone; in the other cases the view is read by its name.
    EXPECT_EQ(outer.SQL.find("FROM [q]") == std::string::npos, merged) << outer.SQL;
  }
  // Through a plain query over q, as it stands, the value keeps its type.
  TJetQuery q("q", 1, 0);
  q.AddRow({1, jaTABLE, 0, "", "Bakes", "", false});
  q.AddRow({1, jaCOLUMN, 0, "Nz(Bakes.Rise)", "V", "", false});
  stored["q"] = translator.Translate(q);
  // The query in the middle hands V on unchanged. Its own output column is Text, so the type can
  // reach the third query only through the value form.
  TJetQuery m("m", 2, 0);
  m.AddRow({2, jaTABLE, 0, "", "q", "", false});
  m.AddRow({2, jaCOLUMN, 0, "q.V", "", "", false});
  stored["m"] = translator.Translate(m);
  TJetQuery o("o", 3, 0);
  o.AddRow({3, jaTABLE, 0, "", "m", "", false});
  // Doubling a Single gives a Single. Had the type been lost on the way through m, the product
  // would start from a Text and not have this kind.
  o.AddRow({3, jaCOLUMN, 0, "m.V * 2", "", "", false});
  const TJetQueryTranslation outer = translator.Translate(o);
  ASSERT_EQ(outer.Columns.size(), 1u);
  EXPECT_EQ(static_cast<int>(outer.Columns[0].Kind), static_cast<int>(TJetSqlKind::Single)) << outer.SQL;
}
