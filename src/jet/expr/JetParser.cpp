// The Jet lexer and the precedence-climbing parser of Access expressions.
#include "jet/expr/JetParser.h"

#include <algorithm>

#include "jet/expr/JetDateText.h"
#include "jet/expr/JetFunctions.h"
#include "jet/storage/JetConsts.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

void TJetParser::InitParser() {
  TParser::InitParser();
  KeywordLexems = &JetKeywords();
  DecSeparator = '.';
  OmitBlanks = true;
  OmitComments = true;
}

// ---------------------------------------------------------------------------

TJetExpression::~TJetExpression() {
  // Detach the children and free them from an explicit stack, so that a
  // deep tree never recurses here.
  std::vector<std::unique_ptr<TJetExpression>> pending;
  auto take = [&pending](TJetExpression& node) {
    if (node.Left) pending.push_back(std::move(node.Left));
    if (node.Right) pending.push_back(std::move(node.Right));
    for (auto& a : node.Arguments)
      if (a) pending.push_back(std::move(a));
    node.Arguments.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<TJetExpression> node = std::move(pending.back());
    pending.pop_back();
    take(*node);
  }
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kSymbolHash = 3, kSymbolAmp = 6, kSymbolOpen = 8, kSymbolClose = 9, kSymbolComma = 12,
              kSymbolPoint = 14, kSymbolLess = 18, kSymbolEqual = 19, kSymbolGreater = 20,
              kSymbolLeftSquare = 23;
// Query mode: a word Access SQL reserves, and "!".
constexpr int kReservedWord = 9001, kSymbolBang = 9002;

bool IsWord(int code, const std::string& lexem, const char* word) {
  return (code == lkIdentifier || code == kReservedWord) && AsciiSameText(lexem, word);
}

int SymbolCode(const std::string& text) {
  static const struct {
    const char* Text;
    int Code;
  } symbols[] = {{"(", kSymbolOpen}, {")", kSymbolClose}, {",", kSymbolComma},  {".", kSymbolPoint},
                 {"<", kSymbolLess}, {"=", kSymbolEqual}, {">", kSymbolGreater}, {"+", joAdd},
                 {"-", joSubtract},  {"*", joMultiply},   {"/", joDivide},       {"&", joConcat},
                 {"\\", joIntDivide}, {"^", joPower},   {"!", kSymbolBang}};
  for (const auto& s : symbols)
    if (text == s.Text) return s.Code;
  return lkSymbol;
}

int HeightOf(const std::unique_ptr<TJetExpression>& node) { return node ? node->Height : 0; }

}  // namespace

TJetExpressionParser::TJetExpressionParser(const std::string& text)
    : Parser(CreateObject<TJetParser>(text)), Text(text) {}

TJetExpressionParser::~TJetExpressionParser() = default;

std::unique_ptr<TJetExpression> TJetExpressionParser::Parse(const std::string& text,
                                                            std::vector<std::string>* columnNames) {
  TJetExpressionParser parser(text);
  parser.ColumnNames = columnNames;
  if (parser.Next() == lkEnd) parser.Fail("The expression is empty");
  parser.Back();
  Node root = parser.ParseImp();
  if (parser.Next() != lkEnd) parser.Fail(Format("Unexpected \"%s\"", parser.FLexem));
  root->Parent = nullptr;
  return root;
}

std::unique_ptr<TJetExpression> TJetExpressionParser::ParseQuery(const std::vector<TJetSqlLexem>& lexems,
                                                                 size_t& position,
                                                                 const TJetSubqueryReader& subquery) {
  TJetExpressionParser parser{std::string()};
  parser.Lexems = &lexems;
  parser.Subquery = &subquery;
  parser.FIndex = parser.FStartIndex = position;
  Node root = parser.ParseImp();
  root->Parent = nullptr;
  position = parser.FIndex;
  return root;
}

void TJetExpressionParser::Fail(const std::string& message) const {
  if (Query()) throw EJetError(message);
  throw EJetError(Format("%s in expression \"%s\"", message, Text));
}

void TJetExpressionParser::Syntax(const std::string& message, const std::string& expected) const {
  if (!Query()) Fail(message);
  if (FStartIndex >= Lexems->size()) throw EJetError("Syntax error at the end of the text: " + expected);
  throw EJetError(Format("Syntax error near \"%s\": %s", (*Lexems)[FStartIndex].Source, expected));
}

int TJetExpressionParser::Mark() const { return Query() ? static_cast<int>(FIndex) : Parser->Position(); }

void TJetExpressionParser::Restore(int mark) {
  if (Query()) FIndex = static_cast<size_t>(mark);
  else Parser->SetPosition(mark);
}

bool TJetExpressionParser::TakeSymbol(char c) {
  if (Query()) {
    if (FIndex >= Lexems->size() || (*Lexems)[FIndex].Kind != TJetSqlLexem::Symbol ||
        (*Lexems)[FIndex].Text != std::string(1, c))
      return false;
    ++FIndex;
    return true;
  }
  if (Parser->CharAt(Parser->Position()) != c) return false;
  Parser->SetPosition(Parser->Position() + 1);
  return true;
}

bool TJetExpressionParser::PeekSelect() {
  if (!Query() || FIndex >= Lexems->size()) return false;
  const TJetSqlLexem& t = (*Lexems)[FIndex];
  return (t.Kind == TJetSqlLexem::Reserved || t.Kind == TJetSqlLexem::Word) && AsciiSameText(t.Text, "SELECT");
}

TJetExpressionParser::Node TJetExpressionParser::ParseSubquery(const char* text) {
  auto node = std::make_unique<TJetExpression>(nullptr, etSubquery);
  node->Code = static_cast<int32_t>(FIndex);
  node->Written = text;
  FIndex = (*Subquery)(FIndex);
  return node;
}

int TJetExpressionParser::Next() {
  if (Query()) {
    FStartIndex = FIndex;
    if (FIndex >= Lexems->size()) {
      FLexem.clear();
      return FCode = lkEnd;
    }
    const TJetSqlLexem& t = (*Lexems)[FIndex++];
    FLexem = t.Text;
    switch (t.Kind) {
      case TJetSqlLexem::Number: return FCode = lkNumber;
      case TJetSqlLexem::String: return FCode = lkString;
      case TJetSqlLexem::Date: FDelimited = t.Text; return FCode = kSymbolHash;
      case TJetSqlLexem::QuotedName: FDelimited = t.Text; return FCode = kSymbolLeftSquare;
      case TJetSqlLexem::Word: return FCode = lkIdentifier;
      case TJetSqlLexem::Reserved: return FCode = AsciiSameText(t.Text, "NOT") ? jfNot : kReservedWord;
      case TJetSqlLexem::Symbol: return FCode = SymbolCode(t.Text);
    }
    return FCode = lkSymbol;
  }
  FStartPos = Parser->Position();
  FCode = Parser->GetNext(FLexem);
  if (FCode == lkString) {
    // The lexer ends an unterminated string at the end of the text.
    int end = Parser->Position() - 1;
    char last = Parser->CharAt(end);
    int open = FStartPos;
    while (Parser->CharAt(open) == ' ' || Parser->CharAt(open) == '\t' || Parser->CharAt(open) == '\r' ||
           Parser->CharAt(open) == '\n')
      ++open;
    if (end <= open || last != Parser->CharAt(open)) Fail("Unterminated text constant");
  }
  return FCode;
}

void TJetExpressionParser::Back() {
  if (Query()) FIndex = FStartIndex;
  else Parser->SetPosition(FStartPos);
}

int TJetExpressionParser::HeightLimit() const {
  return Query() ? MaxJetQueryExpressionHeight : MaxJetExpressionDepth;
}

void TJetExpressionParser::Enter() {
  if (++FDepth > MaxJetExpressionDepth)
    Syntax("The expression is nested too deeply", "the expression is nested too deeply");
}

TJetExpressionParser::Node TJetExpressionParser::MakeOperation(int code, const std::string& opText, Node left,
                                                               Node right) {
  auto node = std::make_unique<TJetExpression>(nullptr, etOperation);
  node->Code = code;
  node->Text = Variant(opText);
  node->Height = 1 + std::max(HeightOf(left), HeightOf(right));
  if (node->Height > HeightLimit())
    Syntax("The expression is nested too deeply", "the expression is nested too deeply");
  left->Parent = node.get();
  right->Parent = node.get();
  node->Left = std::move(left);
  node->Right = std::move(right);
  return node;
}

TJetExpressionParser::Node TJetExpressionParser::MakeNode(TJetExpressionType type, int code, const std::string& text,
                                                          std::vector<Node> arguments) {
  auto node = std::make_unique<TJetExpression>(nullptr, type);
  node->Code = code;
  node->Text = Variant(text);
  for (Node& a : arguments) {
    node->Height = std::max(node->Height, 1 + a->Height);
    a->Parent = node.get();
    node->Arguments.push_back(std::move(a));
  }
  if (node->Height > HeightLimit())
    Syntax("The expression is nested too deeply", "the expression is nested too deeply");
  return node;
}

TJetExpressionParser::Node TJetExpressionParser::MakeNot(Node operand) {
  std::vector<Node> arguments;
  arguments.push_back(std::move(operand));
  return MakeNode(etFunction, jfNot, "NOT", std::move(arguments));
}

TJetExpressionParser::Node TJetExpressionParser::ParseWordChain(Node (TJetExpressionParser::*operand)(),
                                                              const char* word, int code) {
  Node left = (this->*operand)();
  while (IsWord(Next(), FLexem, word)) left = MakeOperation(code, word, std::move(left), (this->*operand)());
  Back();
  return left;
}

TJetExpressionParser::Node TJetExpressionParser::ParseImp() {
  return ParseWordChain(&TJetExpressionParser::ParseEqv, "IMP", joImp);
}

TJetExpressionParser::Node TJetExpressionParser::ParseEqv() {
  return ParseWordChain(&TJetExpressionParser::ParseXor, "EQV", joEqv);
}

TJetExpressionParser::Node TJetExpressionParser::ParseXor() {
  return ParseWordChain(&TJetExpressionParser::ParseOr, "XOR", joXor);
}

TJetExpressionParser::Node TJetExpressionParser::ParseOr() {
  return ParseWordChain(&TJetExpressionParser::ParseAnd, "OR", joOr);
}

TJetExpressionParser::Node TJetExpressionParser::ParseAnd() {
  return ParseWordChain(&TJetExpressionParser::ParseNot, "AND", joAnd);
}

TJetExpressionParser::Node TJetExpressionParser::ParseNot() {
  if (Next() != jfNot) {
    Back();
    return ParseCompare();
  }
  Enter();
  Node operand = ParseNot();
  Leave();
  return MakeNot(std::move(operand));
}

TJetExpressionParser::Node TJetExpressionParser::ParseCompare() {
  Node left = ParseConcat();
  for (;;) {
    const int start = Mark();
    int code = Next();
    if (code == kSymbolLess || code == kSymbolEqual || code == kSymbolGreater) {
      // Two-symbol operators come as two lexems (with nothing between them
      // in text mode).
      int op = code;
      std::string text = FLexem;
      if (code == kSymbolLess && TakeSymbol('>')) op = joNotEqual, text = "<>";
      else if (code == kSymbolLess && TakeSymbol('=')) op = joLessEqual, text = "<=";
      else if (code == kSymbolGreater && TakeSymbol('=')) op = joGreaterEqual, text = ">=";
      left = MakeOperation(op, text, std::move(left), ParseConcat());
      continue;
    }
    // x [Not] Like p, x [Not] Between a And b, x [Not] In (...), x Is [Not] Null.
    bool negate = code == jfNot;
    if (negate) code = Next();
    const std::string word = code == lkIdentifier || code == kReservedWord ? AsciiUpperCase(FLexem) : std::string();
    std::vector<Node> arguments;
    arguments.push_back(std::move(left));
    if (word == "LIKE") {
      left = MakeOperation(joLike, "LIKE", std::move(arguments[0]), ParseConcat());
    } else if (word == "BETWEEN") {
      arguments.push_back(ParseConcat());
      if (!IsWord(Next(), FLexem, "AND")) Syntax("Missing AND after BETWEEN", "AND expected");
      arguments.push_back(ParseConcat());
      left = MakeNode(etFunction, jfBetween, "BETWEEN", std::move(arguments));
    } else if (word == "IN") {
      if (Next() != kSymbolOpen) Syntax("Missing \"(\" after IN", "\"(\" expected");
      Enter();
      int c;
      if (PeekSelect()) {
        arguments.push_back(ParseSubquery(""));
        c = Next();
      } else {
        do arguments.push_back(ParseImp());
        while ((c = Next()) == kSymbolComma);
      }
      if (c != kSymbolClose) Syntax(c == lkEnd ? std::string("Missing \")\" after the list of IN")
                                               : Format("Unexpected \"%s\"", FLexem),
                                    "\")\" expected");
      Leave();
      left = MakeNode(etFunction, jfIn, "IN", std::move(arguments));
    } else if (word == "IS" && !negate) {
      negate = Next() == jfNot;
      if (!negate) Back();
      if (!IsWord(Next(), FLexem, "NULL")) Syntax("Missing Null after IS", "NULL expected");
      left = MakeNode(etFunction, jfIsNull, "IS NULL", std::move(arguments));
    } else {
      Restore(start);
      return std::move(arguments[0]);
    }
    if (negate) {
      left = MakeNot(std::move(left));
      left->Written = "infix";
    }
  }
}

TJetExpressionParser::Node TJetExpressionParser::ParseChain(Node (TJetExpressionParser::*operand)(), int code1,
                                                          int code2) {
  Node left = (this->*operand)();
  for (int code; (code = Next()) == code1 || code == code2;) {
    std::string text = FLexem;
    left = MakeOperation(code, text, std::move(left), (this->*operand)());
  }
  Back();
  return left;
}

TJetExpressionParser::Node TJetExpressionParser::ParseConcat() {
  return ParseChain(&TJetExpressionParser::ParseSum, joConcat, joConcat);
}

TJetExpressionParser::Node TJetExpressionParser::ParseSum() {
  return ParseChain(&TJetExpressionParser::ParseModulo, joAdd, joSubtract);
}

TJetExpressionParser::Node TJetExpressionParser::ParseModulo() {
  return ParseWordChain(&TJetExpressionParser::ParseIntDivide, "MOD", joMod);
}

TJetExpressionParser::Node TJetExpressionParser::ParseIntDivide() {
  return ParseChain(&TJetExpressionParser::ParseProduct, joIntDivide, joIntDivide);
}

TJetExpressionParser::Node TJetExpressionParser::ParseProduct() {
  return ParseChain(&TJetExpressionParser::ParseUnary, joMultiply, joDivide);
}

TJetExpressionParser::Node TJetExpressionParser::ParseSigned(Node (TJetExpressionParser::*operand)(),
                                                           Node (TJetExpressionParser::*unsigned_)()) {
  int code = Next();
  if (code != joAdd && code != joSubtract) {
    Back();
    return (this->*unsigned_)();
  }
  Enter();
  Node value = (this->*operand)();
  Leave();
  if (code == joAdd) return value;
  if (Query()) {
    auto node = std::make_unique<TJetExpression>(nullptr, etOperation);
    node->Code = joNegate;
    node->Text = Variant(std::string("-"));
    node->Height = 1 + value->Height;
    if (node->Height > HeightLimit())
      Syntax("The expression is nested too deeply", "the expression is nested too deeply");
    value->Parent = node.get();
    node->Right = std::move(value);
    return node;
  }
  // -x is -1 * x.
  auto minusOne = std::make_unique<TJetExpression>(nullptr, etConstant);
  minusOne->Text = Variant(static_cast<int8_t>(-1));
  return MakeOperation(joMultiply, "*", std::move(minusOne), std::move(value));
}

TJetExpressionParser::Node TJetExpressionParser::ParseUnary() {
  return ParseSigned(&TJetExpressionParser::ParseUnary, &TJetExpressionParser::ParsePower);
}

TJetExpressionParser::Node TJetExpressionParser::ParsePower() {
  Node left = ParsePrimary();
  while (Next() == joPower) left = MakeOperation(joPower, "^", std::move(left), ParseExponent());
  Back();
  return left;
}

TJetExpressionParser::Node TJetExpressionParser::ParseExponent() {
  return ParseSigned(&TJetExpressionParser::ParseExponent, &TJetExpressionParser::ParsePrimary);
}

std::string TJetExpressionParser::ReadDelimited(char close, const char* what) {
  if (Query()) return FDelimited;
  int start = Parser->Position();
  int end = start;
  while (end <= Parser->TextLength() && Parser->CharAt(end) != close) ++end;
  if (end > Parser->TextLength()) Fail(Format("Missing \"%s\" after %s", std::string(1, close), what));
  std::string inner;
  for (int i = start; i < end; ++i) inner.push_back(Parser->CharAt(i));
  Parser->SetPosition(end + 1);
  return inner;
}

TJetExpressionParser::Node TJetExpressionParser::ParsePrimary() {
  int code = Next();
  std::string lexem = FLexem;
  switch (code) {
    case lkEnd:
      Syntax("Missing operand at the end", "an operand expected");
    case lkNumber: {
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Written = lexem;
      int64_t whole;
      double d;
      if (lexem.find('.') == std::string::npos && TryStrToInt64(lexem, whole)) {
        if (whole >= INT32_MIN && whole <= INT32_MAX) node->Text = Variant(static_cast<int32_t>(whole));
        else node->Text = Variant(static_cast<long long>(whole));
      } else if (TryStrToFloat(lexem, d)) {
        node->Text = Variant(d);
      } else if (!Query()) {
        Fail(Format("Invalid number \"%s\"", lexem));
      }
      return node;
    }
    case lkString: {
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Text = Variant(lexem);
      return node;
    }
    case kSymbolHash: {
      std::string inner = ReadDelimited('#', "a date");
      TDateTime value;
      if (!ParseAccessDate(inner, value))
        Fail(Query() ? Format("Invalid date \"%s\"", (*Lexems)[FStartIndex].Source)
                     : Format("Invalid date \"#%s#\"", inner));
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Text = Variant::Date(value);
      return node;
    }
    case kSymbolOpen: {
      Enter();
      auto node = std::make_unique<TJetExpression>(nullptr, etGroup);
      Node inner = PeekSelect() ? ParseSubquery("") : ParseImp();
      Leave();
      if (Next() != kSymbolClose) Syntax("Missing \")\"", "\")\" expected");
      node->Height = 1 + inner->Height;
      inner->Parent = node.get();
      node->Arguments.push_back(std::move(inner));
      return node;
    }
    case kSymbolLeftSquare: {
      std::string name = ReadDelimited(']', "a name");
      if (name.empty() && !Query()) Fail("Empty name \"[]\"");
      return ParseField(name);
    }
    case kReservedWord:
    case lkIdentifier: {
      if (Query()) {
        const size_t at = FStartIndex;
        const bool call = TakeSymbol('(');
        if (call && AsciiSameText(lexem, "EXISTS")) {
          Enter();
          Node node = ParseSubquery("EXISTS");
          Leave();
          if (Next() != kSymbolClose) Syntax("", "\")\" expected");
          return node;
        }
        if (call) {
          FIndex = at + 1;
          return ParseFunction(0, lexem);
        }
        const bool dotted = FIndex < Lexems->size() && (*Lexems)[FIndex].Kind == TJetSqlLexem::Symbol &&
                            ((*Lexems)[FIndex].Text == "." || (*Lexems)[FIndex].Text == "!");
        if (!dotted) {
          for (const char* word : {"TRUE", "YES", "ON", "FALSE", "NO", "OFF"})
            if (AsciiSameText(lexem, word)) {
              auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
              node->Text = Variant(word[0] == 'T' || word[0] == 'Y' || word[1] == 'N');
              return node;
            }
          if (AsciiSameText(lexem, "NULL")) return std::make_unique<TJetExpression>(nullptr, etConstant);
        }
        if (code == kReservedWord) Syntax("", "an operand expected");
        return ParseField(lexem);
      }
      for (const char* word : {"TRUE", "YES", "FALSE", "NO"})
        if (AsciiSameText(lexem, word)) {
          auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
          node->Text = Variant(word[0] == 'T' || word[0] == 'Y');
          return node;
        }
      if (AsciiSameText(lexem, "NULL")) return std::make_unique<TJetExpression>(nullptr, etConstant);
      if (AsciiSameText(lexem, "IIF") || AsciiSameText(lexem, "GENGUID")) {
        int open = Next();
        Back();
        if (open == kSymbolOpen) return ParseFunction(AsciiSameText(lexem, "IIF") ? jfIIf : jfGenGUID,
                                                      AsciiUpperCase(lexem));
      }
      return ParseField(lexem);
    }
    default:
      if (Query()) Syntax("", "an operand expected");
      if (code >= jfFirstFunctionId && code <= jfLastFunctionId) {
        int open = Next();
        Back();
        // A function name without "(" names a column.
        if (open != kSymbolOpen) return ParseField(lexem);
        return ParseFunction(code, lexem);
      }
      // An operator with no left operand: only + and - are unary.
      if (code == joMultiply || code == joDivide || code == joIntDivide || code == joPower ||
          (code >= kSymbolLess && code <= kSymbolGreater))
        Fail(Format("Illegal unary operation %d", code));
      if (code == lkSymbol || (code > 0 && code < 100))
        Fail(code == kSymbolClose || code == kSymbolComma || code == jfNot ||
                     (code >= kSymbolLess && code <= kSymbolGreater) || code == joMultiply ||
                     code == joDivide || code == kSymbolAmp
                 ? Format("Missing operand before \"%s\"", lexem)
                 : Format("Unexpected \"%s\"", lexem));
      Fail(Format("Unexpected \"%s\"", lexem));
  }
}

TJetExpressionParser::Node TJetExpressionParser::ParseFunction(int code, const std::string& name) {
  Next();  // "("
  Enter();
  auto node = std::make_unique<TJetExpression>(nullptr, etFunction);
  node->Code = code;
  node->Text = Variant(name);
  node->Written = name;
  if (Next() != kSymbolClose) {
    Back();
    for (;;) {
      Node arg;
      const int mark = Mark();
      if (Query() && TakeSymbol('*') && (TakeSymbol(')') || TakeSymbol(','))) {
        // Count(*): "*" as an argument.
        Restore(mark + 1);
        arg = std::make_unique<TJetExpression>(nullptr, etField);
        arg->Code = 2;
        arg->Text = Variant(std::string("*"));
        arg->Parts.push_back("*");
      } else {
        Restore(mark);
        arg = ParseImp();
      }
      node->Height = std::max(node->Height, 1 + arg->Height);
      arg->Parent = node.get();
      node->Arguments.push_back(std::move(arg));
      int c = Next();
      if (c == kSymbolClose) break;
      if (c != kSymbolComma) Syntax(c == lkEnd ? Format("Missing \")\" after the arguments of %s", name)
                                               : Format("Unexpected \"%s\"", FLexem),
                                    "\")\" expected");
    }
  }
  Leave();
  // Query mode: the translator checks the arguments.
  if (Query()) return node;
  int count = static_cast<int>(node->Arguments.size());
  bool known;
  if (code == jfIIf) known = count == 3;
  else if (code == jfGenGUID) known = count == 0;
  else {
    known = false;
    for (const TJetFunctionInfo* info : JetFunctions().EntriesNamed(name)) known |= info->ArgCount == count;
  }
  if (!known) Fail(Format("Wrong number of arguments (%d) for function \"%s\"", count, name));
  return node;
}

TJetExpressionParser::Node TJetExpressionParser::ParseField(std::string name) {
  if (Query()) {
    // Parts joined by "." or "!"; "T.*".
    auto node = std::make_unique<TJetExpression>(nullptr, etField);
    node->Parts.push_back(name);
    for (;;) {
      const bool bang = TakeSymbol('!');
      if (!bang && !TakeSymbol('.')) break;
      if (bang) node->Code = 1;
      if (node->Code == 0 && TakeSymbol('*')) {
        node->Parts.push_back("*");
        break;
      }
      const int code = Next();
      if (code == kSymbolLeftSquare) node->Parts.push_back(FDelimited);
      else if (code == lkIdentifier || code == kReservedWord || code == jfNot ||
               (code == lkString && (*Lexems)[FStartIndex].Source[0] == '"'))
        node->Parts.push_back(FLexem);
      else Syntax("", "a name expected");
    }
    std::string written;
    for (size_t i = 0; i < node->Parts.size(); ++i)
      written += (i ? (node->Code == 1 ? "!" : ".") : "") + node->Parts[i];
    node->Text = Variant(written);
    return node;
  }
  // Name parts joined by "." form one name ("Table.Column").
  for (;;) {
    int save = Parser->Position();
    if (Next() != kSymbolPoint) {
      Back();
      break;
    }
    int code = Next();
    if (code == lkIdentifier || (code >= jfFirstFunctionId && code <= jfLastFunctionId)) {
      name.append(".").append(FLexem);
    } else if (code == kSymbolLeftSquare) {
      name.append(".").append(ReadDelimited(']', "a name"));
    } else {
      Parser->SetPosition(save);
      break;
    }
  }
  if (Next() == kSymbolOpen) Fail(Format("Unknown function \"%s\"", name));
  Back();
  auto node = std::make_unique<TJetExpression>(nullptr, etField);
  node->Text = Variant(name);
  if (ColumnNames) {
    std::string upper = AsciiUpperCase(name);
    if (std::find(ColumnNames->begin(), ColumnNames->end(), upper) == ColumnNames->end())
      ColumnNames->push_back(upper);
  }
  return node;
}
