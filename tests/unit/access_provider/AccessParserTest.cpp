#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access_provider/AccessClasses.h"
#include "access_provider/AccessParser.h"
#include "platform/Streams.h"
#include "platform/Strings.h"

namespace {

using Lexems = std::vector<std::pair<int, std::string>>;

Lexems Lex(TParser& p) {
  Lexems out;
  std::string value;
  for (;;) {
    int code = p.GetNext(value);
    if (code == lkEnd) break;
    out.emplace_back(code, value);
  }
  return out;
}

Lexems Lex(const std::string& text, bool keepQuotes = false) {
  std::unique_ptr<TParser> p = TAccessParser::Class().Create(text);
  p->KeepStringQuotes = keepQuotes;
  return Lex(*p);
}

std::string Str(const Lexems& l) {
  std::string s;
  for (const auto& [code, text] : l) {
    s.push_back('(');
    s.append(std::to_string(code)).append(1, ' ').append(text).push_back(')');
  }
  return s;
}

std::unique_ptr<TAccessParser> MakeParser(const std::string& text) {
  return CreateObject<TAccessParser>(text);
}

// The select items that the Access dialect reads from a statement: names,
// or the expression text of items that are no plain name.
std::string Columns(const std::string& sql) {
  TAccessSQLInfo info(&TAccessParser::Class());
  TCRColumnsInfo columns;
  info.ParseColumnsInfo(sql, columns);
  std::string s;
  for (int i = 0; i < columns.GetCount(); ++i) {
    const TCRColumnInfo* c = columns.GetItem(i);
    if (!s.empty()) s += ", ";
    s += c->Expr.empty() ? c->Name : "expr " + c->Expr;
    if (!c->Alias.empty()) s += " AS " + c->Alias;
  }
  return s;
}

}  // namespace

TEST(AccessParser, Lexems) {
  struct Case {
    std::string text;
    Lexems out;
    bool keepQuotes = false;
  };
  const Case cases[] = {
      // Keywords in any letter case, upper-cased.
      {"top Percent distinctrow Select",
       {{lxTOP, "TOP"}, {lxPERCENT, "PERCENT"}, {lxDISTINCTROW, "DISTINCTROW"}, {lxSELECT, "SELECT"}}},
      // Dates and times between "#" signs are one string lexem.
      {"#1/2/2024#", {{lkString, "1/2/2024"}}},
      {"#1/2/2024 12:30:00 PM#", {{lkString, "#1/2/2024 12:30:00 PM#"}}, true},
      {"d >= #2024-01-02#", {{lkIdentifier, "d"}, {lkSymbol, ">"}, {19, "="}, {lkString, "2024-01-02"}}},
      // "#" never starts or continues a name (it does in the generic lexer).
      {"#temp", {{lkString, "temp"}}},
      {"a#b#", {{lkIdentifier, "a"}, {lkString, "b"}}},
      {"'it''s'", {{lkString, "it"}, {lkString, "s"}}},
      // Quoted names: brackets, backquotes, double quotes.
      {"[Order Details].[Unit Price]",
       {{lkIdentifier, "[Order Details]"}, {14, "."}, {lkIdentifier, "[Unit Price]"}}},
      {"[select]", {{lkIdentifier, "[select]"}}},
      {"`a b` \"c d\"", {{lkIdentifier, "`a b`"}, {lkIdentifier, "\"c d\""}}},
      {"[open", {{lkIdentifier, "[open"}}},
      // Names that begin with digits; numbers stay numbers.
      {"2ndQuarter 1_a 2024 12.5", {{lkIdentifier, "2ndQuarter"}, {lkIdentifier, "1_a"}, {lkNumber, "2024"},
                                    {lkNumber, "12.5"}}},
      {"12.5e3", {{lkNumber, "12.5"}, {lkIdentifier, "e3"}}},
      {"10$ 7#1#", {{lkIdentifier, "10$"}, {lkNumber, "7"}, {lkString, "1"}}},
      {"x=3,4", {{lkIdentifier, "x"}, {19, "="}, {lkNumber, "3"}, {12, ","}, {lkNumber, "4"}}},
      {"a1 b22c", {{lkIdentifier, "a1"}, {lkIdentifier, "b22c"}}},
      {"1ère", {{lkIdentifier, "1ère"}}},
      {"-- note\nx", {{lkComment, "-- note"}, {lkIdentifier, "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(Lex(c.text, c.keepQuotes)), Str(c.out)) << c.text;
}

TEST(AccessParser, KeywordListAndClass) {
  const TLexemList& k = AccessKeywordLexems();
  EXPECT_EQ(k.Count(), SQLKeywordLexems().Count() + 3);
  for (int i = 0; i < k.Count(); ++i) {
    std::string value;
    EXPECT_EQ(MakeParser(AsciiLowerCase(k.GetKey(i)))->GetNext(value), k.GetValueAt(i)) << k.GetKey(i);
  }
  // The generic lexer does not know the Access words.
  std::string value;
  EXPECT_EQ(TSQLParser::Class().Create("TOP")->GetNext(value), lkIdentifier);

  std::unique_ptr<TParser> p = TAccessParser::Class().Create("");
  EXPECT_EQ(p->ClassName(), "TAccessParser");
  EXPECT_TRUE(p->InheritsFrom(TSQLParser::Class()));
  EXPECT_EQ(p->DecSeparator, '.');
}

TEST(AccessParser, LongDigitRuns) {
  // Every digit of a run asks whether the run begins a name; the answer is
  // read once per run, so these stay fast, and they lex whole.
  const std::string digits(200000, '7');
  EXPECT_EQ(Str(Lex(digits)), Str({{lkNumber, digits}}));
  EXPECT_EQ(Str(Lex(digits + "x")), Str({{lkIdentifier, digits + "x"}}));
  EXPECT_EQ(Str(Lex("a" + digits + " 1b")), Str({{lkIdentifier, "a" + digits}, {lkIdentifier, "1b"}}));
}

TEST(AccessParser, StreamModeMatchesTextMode) {
  // Digit runs whose look-ahead crosses the stream's 64 KiB blocks.
  std::string text;
  for (int i = 0; text.size() < 200000; ++i)
    text += std::string(static_cast<size_t>(i % 7), ' ') + "12345Name " + std::to_string(i) +
            " #1/2/2024# [x y] 99_z 1.5;\n";
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  std::unique_ptr<TAccessParser> s =
      CreateObject<TAccessParser>(static_cast<TStream*>(&stream), int64_t(-1), static_cast<const Encoding*>(nullptr));
  std::unique_ptr<TAccessParser> t = MakeParser(text);
  std::string a, b;
  for (int n = 0;; ++n) {
    int cs = s->GetNext(a), ct = t->GetNext(b);
    ASSERT_EQ(cs, ct) << n;
    ASSERT_EQ(a, b) << n;
    if (cs == lkEnd) break;
  }
}

TEST(AccessParser, SelectModifiers) {
  // The lexem read after the modifier, and the code it has.
  auto after = [](const std::string& sql, bool omitComments = true) {
    std::unique_ptr<TAccessParser> p = MakeParser(sql);
    p->OmitComments = omitComments;
    std::string value;
    EXPECT_EQ(p->GetNext(value), lxSELECT);
    int code = p->GetNext(value);
    bool modifier = p->IsSelectModifier(code);
    code = p->GetNext(value);
    return std::string(modifier ? "modifier, then " : "no modifier, then ") + value;
  };
  EXPECT_EQ(after("SELECT TOP 10 PERCENT a FROM t"), "modifier, then a");
  EXPECT_EQ(after("SELECT top 10 percent\n a FROM t"), "modifier, then a");
  EXPECT_EQ(after("SELECT TOP 10 a FROM t"), "modifier, then a");
  EXPECT_EQ(after("SELECT TOP 10 /* n */ PERCENT a", false), "modifier, then a");
  // A comment after the count is still returned when comments are.
  EXPECT_EQ(after("SELECT TOP 10 /* n */ a", false), "modifier, then /* n */");
  EXPECT_EQ(after("SELECT TOP 10"), "modifier, then ");
  EXPECT_EQ(after("SELECT DISTINCTROW a"), "modifier, then a");
  EXPECT_EQ(after("SELECT DISTINCT a"), "modifier, then a");
  EXPECT_EQ(after("SELECT ALL a"), "modifier, then a");
  EXPECT_EQ(after("SELECT a, b"), "no modifier, then ,");
}

TEST(AccessParser, SelectListAfterModifiers) {
  struct Case {
    std::string sql, columns;
  };
  const Case cases[] = {
      {"SELECT TOP 10 PERCENT a FROM t", "a"},
      {"SELECT TOP 10 a, b FROM t", "a, b"},
      {"SELECT DISTINCTROW TOP 5 a FROM t", "a"},
      {"SELECT TOP 3 `Unit Price` AS p FROM t", "Unit Price AS p"},
      // A PERCENT further on belongs to something else: the select list is
      // not skipped up to it.
      {"SELECT TOP 1 x, y FROM (SELECT TOP 50 PERCENT a FROM t) AS s", "x, y"},
      {"SELECT TOP 5 Name, Percent FROM t", "Name, PERCENT"},
      {"SELECT a FROM t WHERE d > #1/1/2024#", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Columns(c.sql), c.columns) << c.sql;
}

TEST(AccessSQLInfo, Dialect) {
  TAccessSQLInfo info(&TAccessParser::Class());
  EXPECT_EQ(info.LeftQuote(), '`');
  EXPECT_EQ(info.RightQuote(), '`');
  EXPECT_EQ(info.IdentCase(), icMixed);
  struct Case {
    std::string name, quoted;
  };
  const Case cases[] = {
      {"Orders", "Orders"},
      {"Order Details", "`Order Details`"},
      {"2ndQuarter", "`2ndQuarter`"},
      {"_x1$", "`_x1$`"},
      {"a_1$", "a_1$"},
      {"`done`", "`done`"},
  };
  for (const auto& c : cases) EXPECT_EQ(info.QuoteIfNeeded(c.name), c.quoted) << c.name;
  EXPECT_EQ(info.UnQuote("`a b`"), "a b");
  EXPECT_TRUE(TAccessSQLInfo::Class().InheritsFrom(TSQLInfo::Class()));
}
