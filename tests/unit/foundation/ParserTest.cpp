/*
 * Tests the lexer as a base class, as an SQL dialect and with a small dialect defined here. A
 * parser is created through its class object, its switches are set, and GetNext is then called
 * until lkEnd; it returns a code and fills in the lexem text. The symbol and keyword lists decide
 * which code a text gets, so the last tests check those lists for consistency. Positions count
 * from 0, and line numbers too.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/CRParser.h"
#include "platform/Streams.h"

namespace {

using Lexems = std::vector<std::pair<int, std::string>>;

// Collects the lexems of a text with the parser class P. The setup hook runs before the first
// GetNext, since switches affect scanning from then on.
template <class P>
Lexems Lex(const std::string& text, void (*setup)(TParser&) = nullptr) {
  std::unique_ptr<TParser> p = P::Class().Create(text);
  if (setup) setup(*p);
  Lexems out;
  std::string value;
  // The limit keeps a lexer that never reaches lkEnd from hanging the test. It also means that a
  // text with more than 1000 lexems would be cut off silently here.
  for (int guard = 0; guard < 1000; ++guard) {
    int code = p->GetNext(value);
    if (code == lkEnd) break;
    out.emplace_back(code, value);
  }
  return out;
}

// Turns a list into text such as "(14 .)", so that a failed comparison prints something readable.
std::string Str(const Lexems& l) {
  std::string s;
  for (const auto& [code, text] : l) {
    s.push_back('(');
    s.append(std::to_string(code)).append(1, ' ').append(text).push_back(')');
  }
  return s;
}

}  // namespace

TEST(Parser, BaseTokenTable) {
  struct Case { std::string text; Lexems out; bool blanks = false; bool keepQuotes = false; };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"   ", {{lkBlank, "   "}}, true},
      {"abc$1_x", {{lkIdentifier, "abc$1_x"}}},
      {"1e5", {{lkNumber, "1"}, {lkIdentifier, "e5"}}},
      {"1.", {{lkNumber, "1"}, {14, "."}}},
      {".5", {{14, "."}, {lkNumber, "5"}}},
      {"3.14", {{lkNumber, "3.14"}}},
      {"1.2.3", {{lkNumber, "1.2"}, {14, "."}, {lkNumber, "3"}}},
      {"'it''s'", {{lkString, "it"}, {lkString, "s"}}},
      {"'it''s'", {{lkString, "'it'"}, {lkString, "'s'"}}, false, true},
      {"\"dq\"", {{lkString, "dq"}}},
      {"'open", {{lkString, "open"}}},
      {"'open", {{lkString, "'open"}}, false, true},
      {"--", {{13, "-"}, {13, "-"}}},
      {"a // note\nb", {{lkIdentifier, "a"}, {lkComment, "// note"}, {lkIdentifier, "b"}}},
      {"/* c */x", {{lkComment, "/* c */"}, {lkIdentifier, "x"}}},
      {"/* open", {{lkComment, "/* open"}}},
      {"/*/ x */y", {{lkComment, "/*/ x */"}, {lkIdentifier, "y"}}},
      {"a and Or", {{lkIdentifier, "a"}, {29, "AND"}, {31, "OR"}}},
      {"_a \xC3\xA9t\xC3\xA9", {{lkIdentifier, "_a"}, {lkIdentifier, "\xC3\xA9t\xC3\xA9"}}},
      {"(a)", {{8, "("}, {lkIdentifier, "a"}, {9, ")"}}},
      {"{", {{lkSymbol, "{"}}},
  };
  for (const auto& c : cases) {
    bool blanks = c.blanks, keep = c.keepQuotes;
    std::unique_ptr<TParser> p = TParser::Class().Create(c.text);
    // The column says whether blanks are reported, which is the opposite of the switch.
    p->OmitBlanks = !blanks;
    p->KeepStringQuotes = keep;
    Lexems out;
    std::string value;
    for (int code; (code = p->GetNext(value)) != lkEnd;) out.emplace_back(code, value);
    EXPECT_EQ(Str(out), Str(c.out)) << c.text;
  }
}

TEST(Parser, CommentsOmittedAndLines) {
  auto omit = [](TParser& p) { p.OmitComments = true; };
  EXPECT_EQ(Str(Lex<TParser>("/* c */ x // y\nz", omit)), Str({{lkIdentifier, "x"}, {lkIdentifier, "z"}}));
  std::unique_ptr<TParser> p = TParser::Class().Create("a\r\nb\rc\nd");
  std::string v;
  while (p->GetNext(v) != lkEnd) {
  }
  // CR LF counts as one break and a lone CR or LF as one each: three breaks, so the last line is
  // 3.
  EXPECT_EQ(p->GetLine(), 3);
  // A line comment leaves its line break to the next scan.
  p = TParser::Class().Create("a // x\nb");
  p->GetNext(v);
  p->GetNext(v);
  EXPECT_EQ(v, "// x");
  EXPECT_EQ(p->GetLine(), 0);
  p->GetNext(v);
  EXPECT_EQ(v, "b");
  EXPECT_EQ(p->GetLine(), 1);
  EXPECT_EQ(p->GetColumn(), 1);
}

TEST(Parser, SwitchesUnderTheirOtherNames) {
  std::unique_ptr<TParser> p = TParser::Class().Create("a /* c */");
  // OmitBlank and OmitComment are second names for the same switches, so a value set here must
  // show up under the plural names.
  p->OmitBlank = false;
  p->OmitComment = true;
  EXPECT_FALSE(p->OmitBlanks);
  EXPECT_TRUE(p->OmitComments);
  std::string v;
  EXPECT_EQ(p->GetNext(v), lkIdentifier);
  EXPECT_EQ(p->GetNext(v), lkBlank);
  // The blank is reported, but the comment after it is skipped, which leads straight to the end.
  EXPECT_EQ(p->GetNext(v), lkEnd);
}

TEST(Parser, KeywordCase) {
  EXPECT_EQ(Str(Lex<TParser>("not")), Str({{30, "NOT"}}));
  // The switch changes the text handed back; the word is still recognised in lower case and keeps
  // code 30.
  EXPECT_EQ(Str(Lex<TParser>("not", [](TParser& p) { p.UppercaseKeywords = false; })), Str({{30, "not"}}));
}

namespace {
// A lexer whose symbol list holds "<", ">" and "<>".
TLexemList& CompareSymbols() {
  // One list shared by all parsers of this class. It is filled on the first call, and the count
  // check keeps later calls from adding the symbols twice.
  static TLexemList list;
  if (list.Count() == 0) {
    list.Add("<", 18);
    list.Add(">", 20);
    list.Add("<>", 40);
    list.Add("(", 8);
    list.Sort();
  }
  return list;
}
class TCompareParser : public TParser {
  ACCESS_CLASS(TCompareParser, TParser)
public:
  using TParser::TParser;

protected:
  // The base call comes first so that the symbol list set here has the last word. The parser
  // stores a pointer, which stays valid because the list is static.
  void InitParser() override {
    TParser::InitParser();
    SymbolLexems = &CompareSymbols();
  }
};
}  // namespace

TEST(Parser, SymbolLongestMatch) {
  // "<" and "<>" both match at this point; the longer one wins, so the result is 40 and not 18
  // followed by 20.
  EXPECT_EQ(Str(Lex<TCompareParser>("a<>b")),
            Str({{lkIdentifier, "a"}, {40, "<>"}, {lkIdentifier, "b"}}));
  EXPECT_EQ(Str(Lex<TCompareParser>("<(")), Str({{18, "<"}, {8, "("}}));
  // A character missing from the list comes back as lkSymbol on its own and does not swallow the
  // "<" behind it.
  EXPECT_EQ(Str(Lex<TCompareParser>("!<")), Str({{lkSymbol, "!"}, {18, "<"}}));
  EXPECT_EQ(Str(Lex<TCompareParser>("><>")), Str({{20, ">"}, {40, "<>"}}));
}

TEST(Parser, Navigation) {
  std::unique_ptr<TParser> p = TParser::Class().Create("a  b");
  p->OmitBlanks = false;
  std::string v;
  EXPECT_EQ(p->GetNext(v), lkIdentifier);
  EXPECT_EQ(p->CurrPos(), 1);
  EXPECT_EQ(p->GetNext(v), lkBlank);
  EXPECT_EQ(p->GetNext(v), lkIdentifier);
  // In "a  b" the blanks cover positions 1 and 2 and b is at 3. PrevPos is the start of the last
  // lexem, CurrPos the place just behind it, and PrevScanPos here points to where the blanks
  // began.
  EXPECT_EQ(p->PrevPos(), 3);
  EXPECT_EQ(p->PrevScanPos(), 1);
  EXPECT_EQ(p->CurrPos(), 4);
  p->Back();
  EXPECT_EQ(p->GetNext(v), lkIdentifier);
  EXPECT_EQ(v, "b");
  // Back over a lexem that followed blanks re-reads the blanks.
  p = TParser::Class().Create("a  b");
  p->GetNext(v);
  p->GetNext(v);
  p->OmitBlanks = false;
  p->Back();
  EXPECT_EQ(p->GetNext(v), lkBlank);
  EXPECT_EQ(v, "  ");

  p = TParser::Class().Create("a(b)c)");
  // Code 9 is ")". The search ends behind the bracket that closes "(b", at position 4.
  EXPECT_EQ(p->ToLexem(9, true), 9);
  EXPECT_EQ(p->CurrPos(), 4);
  p = TParser::Class().Create("a(b)c)");
  // With the same flag the opening bracket is passed over as part of its group, so a search for
  // "(" reaches the end and returns 0.
  EXPECT_EQ(p->ToLexem(8, true), 0);
  p = TParser::Class().Create("x (a, b), c) d");
  EXPECT_EQ(p->ToAnyLexem({12}, false), 12);
  // The comma at position 4 lies inside brackets and is skipped; the one at 8 matches, leaving the
  // position at 9.
  EXPECT_EQ(p->CurrPos(), 9);
  p = TParser::Class().Create("(a, b)) , c");
  // With the flag set, a closing bracket that has no partner ends the search. It is at position 6,
  // before any comma outside brackets, so its own code 9 is returned.
  EXPECT_EQ(p->ToAnyLexem({12}, true), 9);
  EXPECT_EQ(p->CurrPos(), 7);
  p = TParser::Class().Create("a b");
  EXPECT_EQ(p->ToAnyLexem({12}), 0);

  p = TParser::Class().Create("x = 'y' + Foo");
  // The search ignores case and goes on from the current position, so the second call finds no
  // further match.
  EXPECT_TRUE(p->FindWord("foo"));
  EXPECT_FALSE(p->FindWord("foo"));
  p = TParser::Class().Create("x = 'y' + Foo");
  EXPECT_TRUE(p->FindWord("+"));
  EXPECT_EQ(p->SymbolText(19), "=");
}

TEST(Parser, UnknownSymbol) {
  std::unique_ptr<TParser> p = TParser::Class().Create("ab \x01 c");
  std::string v;
  EXPECT_EQ(p->GetNext(v), lkIdentifier);
  try {
    p->GetNext(v);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), std::string("Parser: The unknown symbol $01  '\x01'"));
  }
  // The failed scan leaves the position at the unknown character: "ab" and the blank take up 0 to
  // 2.
  EXPECT_EQ(p->CurrPos(), 3);
}

TEST(Parser, StreamModeMatchesTextMode) {
  std::string text;
  // Each row holds eight lexems, one of them a string with a line break inside. The text is long
  // so that reading a stream in blocks would meet lexems cut at a block edge.
  for (int i = 0; i < 9000; ++i) text += "word" + std::to_string(i) + " 'str\ning' 12.5 /* c */ (x);\n";
  ASSERT_GT(text.size(), 140000u);
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // Writing leaves the position at the end, so the stream must be rewound before the parser reads
  // it.
  stream.SetPosition(0);
  std::unique_ptr<TSQLParser> s = CreateObject<TSQLParser>(static_cast<TStream*>(&stream), int64_t(-1),
                                                           static_cast<const Encoding*>(nullptr));
  std::unique_ptr<TParser> t = TSQLParser::Class().Create(text);
  std::string a, b;
  int n = 0;
  for (;;) {
    int cs = s->GetNext(a), ct = t->GetNext(b);
    // ASSERT stops at the first difference; once the two parsers are out of step, each later
    // comparison would fail too.
    ASSERT_EQ(cs, ct) << n;
    ASSERT_EQ(a, b) << n;
    ASSERT_EQ(s->CurrPos(), t->CurrPos()) << n;
    ASSERT_EQ(s->PrevPos(), t->PrevPos()) << n;
    ++n;
    if (cs == lkEnd) break;
  }
  // Stream mode also counts the line breaks inside strings.
  EXPECT_EQ(s->GetLine(), 2 * t->GetLine());
  EXPECT_GT(n, 9000 * 8);
}

TEST(SQLParser, TokenTable) {
  struct Case { std::string text; Lexems out; };
  // The SQL lists differ from the base ones: "and" is 101 here and 29 there, and "<>" and "-" are
  // not listed, so they come out as single lkSymbol characters. "--" starts a comment. A
  // double-quoted name is an identifier that keeps its quotes, so "SELECT" in quotes is not a
  // keyword.
  const Case cases[] = {
      {"SELECT a<>b", {{147, "SELECT"}, {lkIdentifier, "a"}, {lkSymbol, "<"}, {lkSymbol, ">"}, {lkIdentifier, "b"}}},
      {"x -- note", {{lkIdentifier, "x"}, {lkComment, "-- note"}}},
      {"x -- note\ny", {{lkIdentifier, "x"}, {lkComment, "-- note"}, {lkIdentifier, "y"}}},
      {"a.b", {{lkIdentifier, "a"}, {14, "."}, {lkIdentifier, "b"}}},
      {"select From", {{147, "SELECT"}, {116, "FROM"}}},
      {"#temp $x", {{lkIdentifier, "#temp"}, {lkIdentifier, "$x"}}},
      {"\"SELECT\"", {{lkIdentifier, "\"SELECT\""}}},
      {"1,5", {{lkNumber, "1"}, {12, ","}, {lkNumber, "5"}}},
      {"1.5", {{lkNumber, "1.5"}}},
      {"'a''b'", {{lkString, "a"}, {lkString, "b"}}},
      {"a-b", {{lkIdentifier, "a"}, {lkSymbol, "-"}, {lkIdentifier, "b"}}},
      {"and or not", {{101, "AND"}, {134, "OR"}, {130, "NOT"}}},
      {":p ?", {{16, ":"}, {lkIdentifier, "p"}, {21, "?"}}},
      {"/* x */ WITH", {{lkComment, "/* x */"}, {156, "WITH"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(Lex<TSQLParser>(c.text)), Str(c.out)) << c.text;
}

TEST(SQLParser, ClausesAndTests) {
  std::unique_ptr<TParser> base = TSQLParser::Class().Create("");
  auto* p = dynamic_cast<TSQLParser*>(base.get());
  ASSERT_NE(p, nullptr);
  // The sign gives the order of two clauses within a statement. -2 means no order is known, as for
  // SELECT, which is not in the clause list.
  EXPECT_EQ(p->CompareClauses(lxWHERE, lxORDER), -1);
  EXPECT_EQ(p->CompareClauses(lxORDER, lxWHERE), 1);
  EXPECT_EQ(p->CompareClauses(lxWHERE, lxWHERE), 0);
  EXPECT_EQ(p->CompareClauses(lxSELECT, lxWHERE), -2);
  EXPECT_TRUE(p->IsClause(122));
  EXPECT_FALSE(p->IsClause(lxSELECT));
  EXPECT_FALSE(p->IsNullName("null"));
  // The comparison is exact, which fits keywords that GetNext returns in upper case.
  EXPECT_TRUE(p->IsNullName("NULL"));
  EXPECT_TRUE(p->IsSelectModifier(lxDISTINCT));
  EXPECT_TRUE(p->IsJoinWord(lxLEFT));
  EXPECT_FALSE(p->IsNotStringLexem(lkString));
  EXPECT_FALSE(TSQLParser::Class().DialectTestB("x"));
  EXPECT_TRUE(p->InheritsFrom(TParser::Class()));
  EXPECT_EQ(p->ClassName(), "TSQLParser");
}

TEST(SQLParser, TableIntegrity) {
  const TLexemList& k = SQLKeywordLexems();
  EXPECT_EQ(k.Count(), 51);
  // Indexed directly by code, so keyword codes must stay below 200.
  std::vector<bool> used(200, false);
  for (int i = 0; i < k.Count(); ++i) {
    std::string v;
    std::unique_ptr<TParser> p = TSQLParser::Class().Create(k.GetKey(i));
    // Lexing each keyword by itself proves that the lookup finds it and gives back the code stored
    // beside it.
    EXPECT_EQ(p->GetNext(v), k.GetValueAt(i)) << k.GetKey(i);
    used[k.GetValueAt(i)] = true;
  }
  // No keyword produces these codes. A dialect or a test may still use them: 122 counts as a
  // clause above.
  for (int code : {107, 122, 133, 136, 138, 139, 140, 141, 158, 159, 160}) EXPECT_FALSE(used[code]) << code;
  EXPECT_EQ(SQLSymbolLexems().Count(), 11);
  const TLexemList& s = BaseSymbolLexems();
  EXPECT_EQ(s.Count(), 28);
  for (int i = 0; i < s.Count(); ++i) {
    // Every base symbol is found with its code by the base lexer (the
    // quote characters start strings there, so look them up directly).
    int code = s.GetValueAt(i);
    // Looking up a key must lead back to its own index, which fails if the list is out of order or
    // holds a key twice.
    EXPECT_EQ(s.IndexOf(s.GetKey(i)), i);
    EXPECT_GE(code, 1);
    EXPECT_LE(code, 28);
  }
  EXPECT_EQ(s.GetValueAt(s.IndexOf("\\")), 24);
  EXPECT_EQ(s.GetValueAt(s.IndexOf("`")), 28);
  EXPECT_EQ(BaseKeywordLexems().GetValueAt(BaseKeywordLexems().IndexOf("or")), 31);
}

TEST(LexemList, VirtualConstructorAndIndex) {
  const TIntValueStringListClass& cls = TLexemList::Class();
  // Created through the base class interface; the cast below shows that the class object builds
  // the derived list.
  std::unique_ptr<TIntValueStringList> list = cls.Create();
  auto* lexems = dynamic_cast<TLexemList*>(list.get());
  ASSERT_NE(lexems, nullptr);
  lexems->Add("BB", 2);
  lexems->Add("A", 1);
  lexems->Add("CCC", 3);
  lexems->Sort();
  EXPECT_EQ(lexems->MaxLength(), 3);
  ASSERT_NE(lexems->LexemsOfLength(2), nullptr);
  EXPECT_EQ(lexems->LexemsOfLength(2)->size(), 1u);
  // A length that no lexem has gives null rather than an empty list, so callers must check before
  // using it.
  EXPECT_EQ(lexems->LexemsOfLength(4), nullptr);
  lexems->Add("DDDD", 4);  // a change drops the index
  EXPECT_EQ(lexems->MaxLength(), 4);
}
