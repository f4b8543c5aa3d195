// The expression parser and calculator: the table of expressions with known
// results (data/expressions.tsv), bad expressions and their messages, and a
// seeded fuzz run over random token strings.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "jet/expr/JetCalculator.h"
#include "jet/expr/JetFunctions.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetTable.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

namespace {

// Kind chooses the branch that FieldValue and Mismatch take; Value is the text that branch
// converts.
struct Expected {
  std::string Kind;
  std::string Value;
};

// Cuts at the first colon only, so a later colon stays in the value: "date:2024-01-01 10:00" gives
// Kind "date" and Value "2024-01-01 10:00". A field without a colon becomes the Kind with an empty
// Value, which is how a plain "null" is read.
Expected SplitExpected(const std::string& field) {
  size_t colon = field.find(':');
  if (colon == std::string::npos) return {field, ""};
  return {field.substr(0, colon), field.substr(colon + 1)};
}

// Builds the value of an @field column from its kind and text. A kind without a branch here,
// "null" among them, ends at the last line and gives a Null field.
TJetValue FieldValue(const Expected& e) {
  if (e.Kind == "int") return TJetValue::Integer(jtBigInt, std::stoll(e.Value));
  if (e.Kind == "currency") {
    Currency c = StrToCurr(e.Value);
    return TJetValue::Currency(c.Value);
  }
  if (e.Kind == "decimal") {
    TDecimalText d;
    // EXPECT rather than ASSERT, here and for the date below: a fatal assertion returns without a
    // value and does not compile in a function that returns one.
    EXPECT_TRUE(ParseDecimalText(e.Value, '.', ',', d));
    TJetDecimal r;
    r.Negative = d.Negative;
    // The exponent is split over scale and magnitude, since the scale may not go below zero.
    // Digits 1250 with exponent -2 give magnitude 1250 and scale 2; digits 12 with exponent 3 give
    // scale 0, and the loop over the exponent raises the magnitude to 12000.
    int scale = std::max(0, -d.Exponent);
    for (char ch : d.Digits) r.Magnitude = r.Magnitude * 10 + static_cast<unsigned>(ch - '0');
    for (int i = d.Exponent; i > 0; --i) r.Magnitude *= 10;
    r.Scale = scale;
    return TJetValue::Decimal(r);
  }
  if (e.Kind == "text") return TJetValue::Text(jtText, e.Value);
  if (e.Kind == "bool") return TJetValue::Boolean(e.Value == "true");
  if (e.Kind == "date") {
    TDateTime v = 0;
    EXPECT_TRUE(ParseVirtualDateTime(e.Value, v));
    return TJetValue::DateTime(v);
  }
  return TJetValue::Null();
}

// Empty when the value matches, else what differs.
std::string Mismatch(const Variant& v, const Expected& e) {
  // The mask drops the flag bits, so the comparisons below see the bare type.
  TVarType kind = v.VarType() & varTypeMask;
  // Built before the checks so that each failing branch can report it. The type name is part of it
  // because a value can print the same as the expected text and still fail for its type.
  std::string got = v.IsNull() ? "Null" : VarTypeAsText(v.VarType()) + " " + VarToStr(v);
  auto fail = [&]() { return "got " + got; };
  // Null has to be settled first: the next line turns down Null and empty values for the other
  // kinds, so that the conversions further down do not meet them.
  if (e.Kind == "null") return v.IsNull() ? "" : fail();
  if (v.IsEmptyOrNull()) return fail();
  if (e.Kind == "int") {
    // An integer of a different width still passes, because only the value is compared. Boolean is
    // ruled out by name, so that True cannot stand in for a number.
    if (!v.IsOrdinal() || kind == varBoolean || v.AsInt64() != std::stoll(e.Value)) return fail();
  } else if (e.Kind == "double") {
    if (kind != varDouble && kind != varSingle) return fail();
    double want = std::stod(e.Value);
    // The tolerance is relative above 1 and absolute below it: 1e-9 for an expected 1000, but
    // 1e-12 for an expected 0.001. Without the lower bound of 1, an expected 0 would allow no
    // rounding error.
    if (std::fabs(v.AsDouble() - want) > 1e-12 * std::max(1.0, std::fabs(want))) return fail();
  } else if (e.Kind == "currency") {
    if (kind != varCurrency || v.AsCurrency() != StrToCurr(e.Value)) return fail();
  } else if (e.Kind == "decimal") {
    // Compared as numbers, not as text, so the way a decimal is printed does not decide the
    // result.
    if (!VarIsFMTBcd(v) || BcdCompare(VarToBcd(v), StrToBcd(e.Value)) != 0) return fail();
  } else if (e.Kind == "text") {
    if (!v.IsText() || v.AsString() != e.Value) return fail();
  } else if (e.Kind == "bool") {
    if (kind != varBoolean || v.AsBoolean() != (e.Value == "true")) return fail();
  } else if (e.Kind == "date") {
    TDateTime want = 0;
    ParseVirtualDateTime(e.Value, want);
    // A TDateTime counts days, so 1e-9 allows for roughly 86 microseconds of rounding in the time
    // part.
    if (kind != varDate || std::fabs(v.AsDouble() - want) > 1e-9) return fail();
  } else if (e.Kind == "guid") {
    // The value differs from run to run, so only its form can be checked: braces, upper-case
    // hexadecimal, a 4 opening the third group and 8, 9, A or B opening the fourth, as in a random
    // GUID. Static, so the pattern is compiled once and not for each row.
    static const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    if (!v.IsText() || !std::regex_match(v.AsString(), guid)) return fail();
  } else {
    // A misspelt kind in the table makes its row fail instead of passing unchecked.
    return "unknown kind " + e.Kind;
  }
  return "";
}

// An empty field between two tabs is kept, but one after the last tab is not: "a\t\tb" gives three
// fields and "a\tb\t" gives two. The last column of a table row therefore has to hold some text,
// or the count checks in the test below fail.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) fields.push_back(f);
  return fields;
}

}  // namespace

TEST(JetExpression, TableOfKnownResults) {
  std::ifstream in(std::string(ACCESS_TEST_SOURCE) + "/data/expressions.tsv");
  ASSERT_TRUE(in) << "expressions.tsv not found";
  // One row serves the whole table and grows as @field lines are met, so a field has to be
  // declared above the expressions that use it.
  TJetColumnSet row;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitTabs(line);
    if (line.rfind("@field ", 0) == 0) {
      // A field line has two columns, "@field name" and "kind:value". The seven characters of the
      // "@field " prefix are cut off to get the name. A line with another number of columns ends
      // the test, as later expressions may depend on it.
      ASSERT_EQ(f.size(), 2u) << line;
      row.Add(f[0].substr(7), FieldValue(SplitExpected(f[1])));
      continue;
    }
    // Expression, expected result and a third column, which must be present but is not looked at.
    ASSERT_EQ(f.size(), 3u) << line;
    ++cases;
    Expected e = SplitExpected(f[1]);
    // Caught inside the loop, so an expression that raises is reported with its text and the
    // remaining rows still run.
    try {
      Variant v = CalculateJetExpression(f[0], &row);
      std::string m = Mismatch(v, e);
      EXPECT_EQ(m, "") << f[0];
    } catch (const Exception& x) {
      ADD_FAILURE() << f[0] << ": " << x.Message();
    }
  }
  // A table that was emptied or cut short would otherwise pass with hardly a comparison made.
  EXPECT_GT(cases, 50);
}

namespace {

// The row behind the error, IIf and fuzz tests: a number, a text and a Null, so that a short
// expression can reach each of these cases. Tests rely on [a] being 2, for example in "[a] > 1".
TJetColumnSet SmallRow() {
  TJetColumnSet row;
  row.Add("a", TJetValue::Integer(jtLong, 2));
  row.Add("s", TJetValue::Text(jtText, "abc"));
  row.Add("n", TJetValue::Null());
  return row;
}

// Returns the message instead of asserting, so that callers can compare it or search in it. Only
// EJetError is caught; another exception type escapes and fails the test. An expression that
// succeeds gives "(no error)", which matches none of the expected messages.
std::string ErrorOf(const std::string& text, bool withRow) {
  TJetColumnSet row = SmallRow();
  try {
    // A null row is how a default value is calculated, where there are no fields to refer to.
    CalculateJetExpression(text, withRow ? &row : nullptr);
  } catch (const EJetError& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

TEST(JetExpression, BadExpressionsRaiseClearErrors) {
  struct Case {
    const char* Text;
    const char* Message;
  };
  // Parser errors end with "in expression" and the source text; errors raised while calculating,
  // such as a division by zero or an unknown field, have no such ending. The number in the
  // "Illegal unary operation" messages is the code of the symbol: 18 for "<" is the code
  // LexerAndFunctionTable expects from the lexer too.
  const Case cases[] = {
      {"", "The expression is empty in expression \"\""},
      {"1 +", "Missing operand at the end in expression \"1 +\""},
      {"* 2", "Illegal unary operation 10 in expression \"* 2\""},
      {"< 1", "Illegal unary operation 18 in expression \"< 1\""},
      {"a b", "Unexpected \"b\" in expression \"a b\""},
      {"1 2", "Unexpected \"2\" in expression \"1 2\""},
      {"(1 + 2", "Missing \")\" in expression \"(1 + 2\""},
      {"1 + 2)", "Unexpected \")\" in expression \"1 + 2)\""},
      {"^ 2", "Illegal unary operation 26 in expression \"^ 2\""},
      {"2 Mod", "Missing operand at the end in expression \"2 Mod\""},
      {"5 Between 1", "Missing AND after BETWEEN in expression \"5 Between 1\""},
      {"5 Not Between 1 Or 2", "Missing AND after BETWEEN in expression \"5 Not Between 1 Or 2\""},
      {"1 In 2", "Missing \"(\" after IN in expression \"1 In 2\""},
      {"1 In (2", "Missing \")\" after the list of IN in expression \"1 In (2\""},
      {"1 In (2 3)", "Unexpected \"3\" in expression \"1 In (2 3)\""},
      {"1 Is 2", "Missing Null after IS in expression \"1 Is 2\""},
      {"1 Is Not", "Missing Null after IS in expression \"1 Is Not\""},
      {"7 Mod 0", "Division by zero"},
      {"7 \\ 0.4", "Division by zero"},
      {"'x' Mod 2", "Invalid arguments for operator \"Mod\""},
      {"'x' Xor 2", "Invalid arguments for operator \"Xor\""},
      {"10 ^ 400", "Overflow"},
      {"[a]![b]", "Unexpected \"!\" in expression \"[a]![b]\""},
      {"#13/45/2000#", "Invalid date \"#13/45/2000#\" in expression \"#13/45/2000#\""},
      {"#2/30/2024#", "Invalid date \"#2/30/2024#\" in expression \"#2/30/2024#\""},
      {"#1/1/2000", "Missing \"#\" after a date in expression \"#1/1/2000\""},
      {"[abc", "Missing \"]\" after a name in expression \"[abc\""},
      {"[]", "Empty name \"[]\" in expression \"[]\""},
      {"'abc", "Unterminated text constant in expression \"'abc\""},
      {"Foo(1)", "Unknown function \"Foo\" in expression \"Foo(1)\""},
      {"Left('a')", "Wrong number of arguments (1) for function \"LEFT\" in expression \"Left('a')\""},
      {"IIf(1, 2)", "Wrong number of arguments (2) for function \"IIF\" in expression \"IIf(1, 2)\""},
      {"GenGUID(1)", "Wrong number of arguments (1) for function \"GENGUID\" in expression \"GenGUID(1)\""},
      {"Left('a', 1", "Missing \")\" after the arguments of LEFT in expression \"Left('a', 1\""},
      {"1 / 0", "Division by zero"},
      {"[a] / 0.0", "Division by zero"},
      {"9223372036854775807 + 1", "Arithmetic overflow"},
      {"2147483647 * 2147483647 * 2147483647", "Arithmetic overflow"},
      {"'x' * 2", "Invalid arguments for multiplication"},
      {"'x' - 2", "Invalid arguments for substraction"},
      {"[missing] + 1", "Unknown field \"missing\""},
      {"Left$('abc', 1.5)", "Invalid arguments for function \"LEFT$\""},
      {"'x' AND True", "Invalid arguments for a logical operation"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Text, true), c.Message) << c.Text;
  // A default value has no row: any field in it is an error naming the field.
  EXPECT_EQ(ErrorOf("[a] + 1", false), "A default value cannot refer to the field \"a\"");
}

TEST(JetExpression, NestingIsBoundedWithoutRecursionTrouble) {
  // Parentheses, unary signs, NOT and operator chains all count.
  for (const std::string& text :
       {std::string(100000, '(') + "1", std::string(100000, '-') + "1", std::string("1") + std::string(50000, '+'),
        [] {
          // Left-associative chain: each further "+ 1" puts the tree built so far one level
          // deeper, although the text has no parentheses.
          std::string s = "1";
          for (int i = 0; i < 50000; ++i) s += " + 1";
          return s;
        }(),
        [] {
          std::string s;
          for (int i = 0; i < 50000; ++i) s += "NOT ";
          return s + "True";
        }()}) {
    std::string message = ErrorOf(text, true);
    // Either message will do, because some of these texts are also incomplete: the run of plus
    // signs has no last operand, and the parser may notice that before it reaches the limit. What
    // matters is that an ordinary error comes back and the stack does not overflow. The message is
    // cut to 80 characters because it can repeat the whole text.
    EXPECT_TRUE(message.find("nested too deeply") != std::string::npos ||
                message.find("Missing operand") != std::string::npos)
        << message.substr(0, 80);
  }
  // Just below the limit works, and the tree is freed without recursion.
  std::string s = "1";
  // Starts at 1 because the text already holds one operand. The result is MaxJetExpressionDepth
  // ones joined by one fewer plus signs, so the sum equals the limit: with a limit of 4 it would
  // be "1 + 1 + 1 + 1" = 4.
  for (int i = 1; i < MaxJetExpressionDepth; ++i) s += " + 1";
  EXPECT_EQ(CalculateJetExpression(s).AsInt64(), MaxJetExpressionDepth);
}

TEST(JetExpression, ParserCollectsColumnNamesAndKeepsGroups) {
  std::vector<std::string> names;
  auto tree = ParseJetExpression("=[First Name] & ' ' & LastName & [First Name] & t.x", &names);
  // Names come out in upper case, without brackets, in order of first appearance and once each,
  // although [First Name] is used twice. The leading "=" is skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST NAME", "LASTNAME", "T.X"}));
  tree = ParseJetExpression("(a)");
  ASSERT_EQ(tree->ExpressionType, etGroup);
  EXPECT_EQ(tree->Arguments.at(0)->Text.AsString(), "a");
  // A function name without "(" names a column.
  tree = ParseJetExpression("Date");
  EXPECT_EQ(tree->ExpressionType, etField);
  tree = ParseJetExpression("Left([Name], 3)");
  EXPECT_EQ(tree->ExpressionType, etFunction);
  // The same number as the Id of LEFT in the function table, so the node's code leads to the
  // function.
  EXPECT_EQ(tree->Code, 7028);
  EXPECT_EQ(tree->Arguments.size(), 2u);
  // Not Like, Not Between, Not In and Is Not Null are NOT nodes around the
  // test; -2 ^ 2 is -1 * (2 ^ 2).
  tree = ParseJetExpression("a Not Like 'x' Or b Is Not Null", &names);
  ASSERT_EQ(tree->Code, joOr);
  EXPECT_EQ(tree->Left->Code, jfNot);
  // The operator that was negated sits in the NOT node as its only argument, so the test itself
  // keeps its usual code.
  EXPECT_EQ(tree->Left->Arguments.at(0)->Code, joLike);
  EXPECT_EQ(tree->Right->Code, jfNot);
  EXPECT_EQ(tree->Right->Arguments.at(0)->Code, jfIsNull);
  tree = ParseJetExpression("x In (1, y) And z Between 1 And 2", &names);
  EXPECT_EQ(tree->Left->Code, jfIn);
  // The tested operand comes first and the list after it: x, 1 and y.
  EXPECT_EQ(tree->Left->Arguments.size(), 3u);
  EXPECT_EQ(tree->Right->Code, jfBetween);
  // The names vector is not cleared between calls, so each parse adds only what is new to it. The
  // trees parsed without the vector leave no trace here, which is why NAME and DATE are missing.
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST NAME", "LASTNAME", "T.X", "A", "B", "X", "Y", "Z"}));
  tree = ParseJetExpression("-2 ^ 2");
  ASSERT_EQ(tree->Code, joMultiply);
  EXPECT_EQ(tree->Right->Code, joPower);
  // The normaliser keeps the precedence parser's trees as they are.
  tree = ParseJetExpression("a * b + c");
  EXPECT_EQ(tree->Code, joAdd);
  EXPECT_EQ(tree->Left->Code, joMultiply);
}

TEST(JetExpression, IIfComputesOnlyTheBranchTaken) {
  TJetColumnSet row = SmallRow();
  // The branch not taken would fail (unknown field, division by zero).
  EXPECT_EQ(CalculateJetExpression("IIf([a] > 1, 'big', [nowhere])", &row).AsString(), "big");
  // A Null condition counts as false, so the third argument is the one computed.
  EXPECT_EQ(CalculateJetExpression("IIf([n], 1 / 0, 'null is false')", &row).AsString(), "null is false");
  // The counterpart of the two checks above: once the failing branch is the one taken, its error
  // does come through. This shows that they pass because the other branch is skipped, not because
  // its error is swallowed.
  EXPECT_THROW(CalculateJetExpression("IIf([a] > 1, 1 / 0, 0)", &row), EJetError);
}

TEST(JetExpression, GenGuidGivesANewGuidEachCall) {
  // One tree and one calculator serve both calls, so the test would catch a result remembered in
  // either of them.
  auto tree = ParseJetExpression("GenGUID()");
  TJetExpressionCalculator calculator;
  std::string first = calculator.Calculate(*tree, nullptr)->Value.AsString();
  std::string second = calculator.Calculate(*tree, nullptr)->Value.AsString();
  // 32 hexadecimal digits, 4 hyphens and 2 braces.
  EXPECT_EQ(first.size(), 38u);
  EXPECT_NE(first, second);
}

TEST(JetExpression, FuzzedTokenStringsEndInAValueOrAnError) {
  // Besides whole operands and operators the list holds fragments that rarely fit together: lone
  // quotes and brackets, calls that are opened but not closed, eight parentheses at once, and
  // 9999999999999999999, which is too large for a signed 64-bit integer.
  const char* tokens[] = {"'",    "\"",       "[",       "]",     "#",      "(",       ")",    ",",
                          "+",    "-",        "*",       "/",     "&",      "<",       ">",    "=",
                          "<>",   ">=",       "AND",     "OR",    "NOT",    "1",       "2.5",  "0",
                          "'s'",  "[a]",      "[s]",     "[n]",   "Left(",  "Mid(",    "IIf(", "GenGUID(",
                          "Len(", "DateAdd(", "True",    "Null",  "#1/1/2000#", "x",   " ",    ".",
                          "!",    "^",        "((((((((", "))))", "9999999999999999999", "Not(", "Abs(",
                          "#2024-01-01 10:00#", "'a''b'", "-", "IIf([a], 1, 2)", "Format(",
                          " Mod ", " Like ", " Not ", " Between ", " In ", " Is ", " Xor ", " Eqv ", " Imp ",
                          "\\", " Null "};
  // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing text
  // turns up again on the next run and on other platforms. The plain remainder below keeps that
  // property; the results of the standard distributions differ between libraries.
  std::mt19937 random(20240611);
  TJetColumnSet row = SmallRow();
  int values = 0, errors = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Between 1 and 24 tokens, so the text is not empty by construction.
    int length = 1 + static_cast<int>(random() % 24);
    for (int j = 0; j < length; ++j) text += tokens[random() % std::size(tokens)];
    try {
      // The value is dropped: random text has no known result, and the test asks only that the
      // call ends in a value or in an EJetError.
      CalculateJetExpression(text, &row);
      ++values;
    } catch (const EJetError&) {
      ++errors;
    } catch (const std::exception& e) {
      // Another exception type means that a low-level failure got past the calculator's own error
      // handling. The text is logged so that the case can be repeated by itself.
      ADD_FAILURE() << "not an EJetError for " << text << ": " << e.what();
    }
  }
  // Both outcomes have to occur. A parser that refused everything, or one that accepted
  // everything, would otherwise pass.
  EXPECT_GT(values, 0);
  EXPECT_GT(errors, 0);
}

TEST(JetExpression, NormaliserLiftsSumsOutOfProducts) {
  // A tree read right-greedily: 2 * (3 + 1) without a group node, as
  // '2 * 3 + 1' would have been read; the normaliser makes it (2 * 3) + 1.
  auto constant = [](int v) {
    // The trees are built by hand because the parser would not produce these shapes from a text
    // without parentheses.
    auto n = std::make_unique<TJetExpression>(nullptr, etConstant);
    n->Text = Variant(v);
    return n;
  };
  auto operation = [](int code, std::unique_ptr<TJetExpression> l, std::unique_ptr<TJetExpression> r) {
    auto n = std::make_unique<TJetExpression>(nullptr, etOperation);
    n->Code = code;
    // The parents are set before the moves below, since l and r are null afterwards.
    l->Parent = r->Parent = n.get();
    n->Left = std::move(l);
    n->Right = std::move(r);
    return n;
  };
  // Normalize takes the tree over and hands back the root, which need not be the node passed in:
  // here the product goes in on top and the sum comes out on top.
  auto tree = TJetExpressionNormalizer::Normalize(
      operation(joMultiply, constant(2), operation(joAdd, constant(3), constant(1))));
  ASSERT_EQ(tree->Code, joAdd);
  EXPECT_EQ(tree->Left->Code, joMultiply);
  // The parent links have to follow when nodes change places; a stale one would still point to the
  // old position.
  EXPECT_EQ(tree->Left->Parent, tree.get());
  TJetExpressionCalculator calculator;
  // 2 * 3 + 1 = 7; the tree as it was built would have given 2 * (3 + 1) = 8.
  EXPECT_EQ(calculator.Calculate(*tree, nullptr)->Value.AsInt64(), 7);
  // And (2 + 3) * 4 read as such becomes 2 + (3 * 4).
  tree = TJetExpressionNormalizer::Normalize(
      operation(joMultiply, operation(joAdd, constant(2), constant(3)), constant(4)));
  // 2 + 3 * 4 = 14, where the tree as built would have given 20.
  EXPECT_EQ(calculator.Calculate(*tree, nullptr)->Value.AsInt64(), 14);
}

TEST(JetExpression, LexerAndFunctionTable) {
  const TJetFunctions& functions = JetFunctions();
  // Overloads are separate entries under one name, so 106 entries share 81 names; FORMAT alone has
  // four. Adding a function or an overload means changing these counts.
  EXPECT_EQ(functions.GetCount(), 106);
  std::set<std::string> names;
  for (int i = 0; i < functions.GetCount(); ++i) names.insert(functions.GetItem(i).Name);
  EXPECT_EQ(names.size(), 81u);
  EXPECT_EQ(functions.EntriesNamed("format").size(), 4u);
  // Only the last argument is checked: LEFT(12345, 2) finds its entry,
  // LEFT('abc', 1.5) none.
  std::vector<Variant> args{Variant(12345), Variant(2)};
  const TJetFunctionInfo* left = functions.FindFunction("left", args);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->Id, 7028);
  args[1] = Variant(1.5);
  EXPECT_EQ(functions.FindFunction("LEFT", args), nullptr);
  // Null rules: a Null first argument of a caFirst function gives Null
  // without running the body.
  Variant result = Variant(1);
  std::vector<Variant> nullArg{Variant::Null()};
  TJetFunctions::CallFunction(*functions.FindFunction("ABS", nullArg), nullArg, result);
  EXPECT_TRUE(result.IsNull());

  auto lexer = CreateObject<TJetParser>(std::string("CREATE VIEW x AS SELECT left(a) <> /* c */ NOT"));
  std::string text;
  std::vector<int> codes;
  // lkEnd stops the loop and is not stored, so the expected list ends with the code of NOT.
  for (int code; (code = lexer->GetNext(text)) != lkEnd;) codes.push_back(code);
  // "<>" arrives as two symbols, 18 and 20, so joining them is not the lexer's work. The comment
  // between them and NOT yields nothing, AS and SELECT are plain identifiers here, and "left"
  // gives its function code 7028 whatever its case.
  EXPECT_EQ(codes, (std::vector<int>{jkCREATE, jkVIEW, lkIdentifier, lkIdentifier, lkIdentifier, 7028, 8, lkIdentifier,
                                     9, 18, 20, jfNot}));
}

namespace {

// Lexems as the stored-query translator hands them over: "[x]" a quoted
// name, "'x'" a text, "#x#" a date, a word in upper case Access reserves,
// digits a number, anything else a word or a symbol.
std::vector<TJetSqlLexem> SqlLexems(const std::vector<std::string>& texts) {
  std::vector<TJetSqlLexem> lexems;
  for (const std::string& t : texts) {
    TJetSqlLexem l;
    // Source keeps the text with its marks, while Text loses them below for quoted names, strings
    // and dates.
    l.Source = l.Text = t;
    // The length test keeps one-character lexems such as "(" whole; for them size() - 2 would wrap
    // around to a huge length.
    const std::string inner = t.size() >= 2 ? t.substr(1, t.size() - 2) : t;
    // The order of the tests matters only for the last ones. A word is Reserved when it is longer
    // than one letter and entirely upper case, so "SELECT" is Reserved while "Count" and "T" are
    // ordinary words.
    if (t[0] == '[') l.Kind = TJetSqlLexem::QuotedName, l.Text = inner;
    else if (t[0] == '\'') l.Kind = TJetSqlLexem::String, l.Text = inner;
    else if (t[0] == '#') l.Kind = TJetSqlLexem::Date, l.Text = inner;
    else if (isdigit(static_cast<unsigned char>(t[0]))) l.Kind = TJetSqlLexem::Number;
    else if (isalpha(static_cast<unsigned char>(t[0])))
      l.Kind = t == AsciiUpperCase(t) && t.size() > 1 ? TJetSqlLexem::Reserved : TJetSqlLexem::Word;
    else l.Kind = TJetSqlLexem::Symbol;
    lexems.push_back(l);
  }
  return lexems;
}

// The tree in prefix form: operations by their text, functions by name,
// fields by their parts, numbers as written, subqueries by the lexem they
// begin at.
std::string Shape(const TJetExpression& e) {
  switch (e.ExpressionType) {
    case etConstant:
      // The written form goes first so that a number keeps its digits: 12.50 stays "12.50" and
      // does not become 12.5.
      if (!e.Written.empty()) return e.Written;
      if (e.Text.IsEmptyOrNull()) return "Null";
      if (e.Text.VarType() == varBoolean) return e.Text.AsBoolean() ? "True" : "False";
      return "'" + e.Text.AsString() + "'";
    // The leading "!" tells a name with Code 1 from a dotted one: [Forms]![Orders]![OrderID] gives
    // "!Forms!Orders!OrderID", while db.t.[c d] gives "db.t.c d".
    case etField: return (e.Code == 1 ? "!" : "") + e.Text.AsString();
    case etGroup: return "(" + Shape(*e.Arguments[0]) + ")";
    case etSubquery: return e.Written + "sub@" + std::to_string(e.Code);
    case etOperation:
      // A negation is handled before the general case because it has only a right operand, and the
      // line below dereferences both.
      if (e.Code == joNegate) return "neg(" + Shape(*e.Right) + ")";
      return e.Text.AsString() + "(" + Shape(*e.Left) + ", " + Shape(*e.Right) + ")";
    default: {
      // The infix mark tells "a NOT BETWEEN 1 AND 2" from "NOT a BETWEEN 1 AND 2", which otherwise
      // give the same tree.
      std::string s = (e.Written == "infix" ? "infix " : "") + e.Text.AsString() + "(";
      for (size_t i = 0; i < e.Arguments.size(); ++i) s += (i ? ", " : "") + Shape(*e.Arguments[i]);
      return s + ")";
    }
  }
}

}  // namespace

// The stored-query translator's expressions: the same grammar over lexems it
// hands over, from a given lexem to the first that cannot continue the
// expression; the forms of Access SQL and the translator's messages.
TEST(JetExpression, QueryModeReadsClauseExpressionsUpToWhereTheyEnd) {
  struct Case {
    std::vector<std::string> lexems;
    // Index of the lexem where reading begins; the first case starts at 1 to step over SELECT.
    size_t start;
    const char* shape;
    // Index of the first lexem left unread, equal to the number of lexems when the expression
    // takes them to the end. In the first case it is 4, the AS after "a + 1".
    size_t end;
  } cases[] = {
      // The expression ends before a clause word, an alias or a comma.
      {{"SELECT", "a", "+", "1", "AS", "x", "FROM", "t"}, 1, "+(a, 1)", 4},
      {{"a", ",", "b"}, 0, "a", 1},
      {{"x", "ORDER", "BY"}, 0, "x", 1},
      // Any function, any number of arguments, "*" as one; text as written.
      {{"Count", "(", "*", ")"}, 0, "Count(*)", 4},
      {{"MyFunc", "(", "1", ",", "2", ",", "3", ")"}, 0, "MyFunc(1, 2, 3)", 8},
      {{"LEFT", "(", "a", ",", "2", ")"}, 0, "LEFT(a, 2)", 6},
      {{"12.50", "*", "2"}, 0, "*(12.50, 2)", 3},
      // Names: parts joined by "." or "!", "T.*", quoted parts.
      {{"[Forms]", "!", "[Orders]", "!", "[OrderID]", "=", "1"}, 0, "=(!Forms!Orders!OrderID, 1)", 7},
      {{"db", ".", "t", ".", "[c d]"}, 0, "db.t.c d", 5},
      {{"T", ".", "*", "FROM"}, 0, "T.*", 3},
      // On and Off; a sign as a negation; Not forms.
      {{"On", "And", "Off"}, 0, "AND(True, False)", 3},
      {{"-", "2", "^", "2"}, 0, "neg(^(2, 2))", 4},
      {{"a", "NOT", "BETWEEN", "1", "AND", "2"}, 0, "infix NOT(BETWEEN(a, 1, 2))", 6},
      {{"NOT", "a", "BETWEEN", "1", "AND", "2"}, 0, "NOT(BETWEEN(a, 1, 2))", 6},
      {{"a", "<", ">", "'x'"}, 0, "<>(a, 'x')", 4},
      // Subqueries: the reader tells where the SELECT ends.
      {{"(", "SELECT", "x", ")", "+", "1"}, 0, "+((sub@1), 1)", 6},
      {{"EXISTS", "(", "SELECT", "x", ")"}, 0, "EXISTSsub@2", 5},
      {{"a", "IN", "(", "SELECT", "x", ")", "WHERE"}, 0, "IN(a, sub@3)", 6},
      {{"a", "IN", "(", "1", ",", "'b'", ")"}, 0, "IN(a, 1, 'b')", 7},
  };
  // The reader skips "SELECT x" to the ")" that closes the subquery.
  const TJetSubqueryReader reader = [](size_t at) { return at + 2; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shape);
    const std::vector<TJetSqlLexem> lexems = SqlLexems(k.lexems);
    // Passed by reference: it goes in as the start and comes back as the end, which is how a
    // caller knows where to carry on.
    size_t position = k.start;
    auto tree = TJetExpressionParser::ParseQuery(lexems, position, reader);
    EXPECT_EQ(Shape(*tree), k.shape);
    EXPECT_EQ(position, k.end);
  }
  // The translator's messages, naming the lexem where the text goes wrong.
  struct Bad {
    std::vector<std::string> lexems;
    const char* message;
  } bad[] = {
      {{"1", "+"}, "Syntax error at the end of the text: an operand expected"},
      {{"(", "1"}, "Syntax error at the end of the text: \")\" expected"},
      {{"(", "1", "FROM"}, "Syntax error near \"FROM\": \")\" expected"},
      {{"FROM"}, "Syntax error near \"FROM\": an operand expected"},
      {{"a", "IS", "NOT", "x"}, "Syntax error near \"x\": NULL expected"},
      {{"a", "BETWEEN", "1", "OR", "2"}, "Syntax error near \"OR\": AND expected"},
      {{"a", ".", "+"}, "Syntax error near \"+\": a name expected"},
      {{"#32/1/95#"}, "Invalid date \"#32/1/95#\""},
  };
  for (const Bad& k : bad) {
    const std::vector<TJetSqlLexem> lexems = SqlLexems(k.lexems);
    size_t position = 0;
    // Empty at first, so a text that parses without an error fails the comparison below.
    std::string message;
    try {
      TJetExpressionParser::ParseQuery(lexems, position, reader);
    } catch (const EJetError& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, k.message);
  }
}
