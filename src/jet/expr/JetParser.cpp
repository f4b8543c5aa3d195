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

// The base set-up runs first, so the settings made here are the ones that stand. The keyword table
// is what makes GetNext answer function ids, which Next sorts out, and the fixed "." keeps numbers
// independent of regional settings.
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
  // Moves the children of a node to the pending list and leaves the node childless.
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
    // Emptied before it goes out of scope, the node runs its own destructor with nothing left to
    // free, so the nesting of destructor calls stays constant however deep the tree is.
    take(*node);
  }
}

// ---------------------------------------------------------------------------

namespace {

// The words and symbols of the grammar: their token, and the operation (or
// function node) they make.
struct TJetTokenEntry {
  // Operator words are compared without regard to ASCII case, symbols exactly.
  const char* Text;
  TJetToken Token;
  // A jo code makes an etOperation node and a jf code an etFunction node; punctuation has 0.
  int Operation;
};

// JetTokenOf and EntryOf both search this table, so a new operator needs its entry here as well as
// a place in the precedence functions. "<>", "<=" and ">=" are missing on purpose: ParseCompare
// joins them from two symbols.
constexpr TJetTokenEntry JetTokenTable[] = {
    {"(", jtkOpen, 0},           {")", jtkClose, 0},         {",", jtkComma, 0},        {".", jtkPoint, 0},
    {"!", jtkBang, 0},           {"<", jtkLess, joLess},     {"=", jtkEqual, joEqual},  {">", jtkGreater, joGreater},
    {"+", jtkPlus, joAdd},       {"-", jtkMinus, joSubtract}, {"*", jtkStar, joMultiply}, {"/", jtkSlash, joDivide},
    {"&", jtkAmpersand, joConcat}, {"\\", jtkBackslash, joIntDivide}, {"^", jtkCaret, joPower},
    {"NOT", jtkNot, jfNot},      {"AND", jtkAnd, joAnd},     {"OR", jtkOr, joOr},       {"XOR", jtkXor, joXor},
    {"EQV", jtkEqv, joEqv},      {"IMP", jtkImp, joImp},     {"MOD", jtkMod, joMod},    {"LIKE", jtkLike, joLike},
    {"BETWEEN", jtkBetween, jfBetween}, {"IN", jtkIn, jfIn}, {"IS", jtkIs, jfIsNull}};

// Only tokens of the table may be asked for; names, constants and the end of the text have no
// entry and throw.
const TJetTokenEntry& EntryOf(TJetToken token) {
  for (const TJetTokenEntry& e : JetTokenTable)
    if (e.Token == token) return e;
  throw EJetError(Format("Token %d has no entry", static_cast<int>(token)));
}

// The operation a symbol or word token makes.
int OperationOf(TJetToken token) { return EntryOf(token).Operation; }

// Depends on the order of TJetToken: the operator words must stay together, from jtkNot to jtkIs.
bool IsOperatorWord(TJetToken code) { return code >= jtkNot && code <= jtkIs; }

// (Null, True and the like are names to the lexers; the parser knows them
// by their text where an operand stands.)
bool IsNamed(TJetToken code, const std::string& lexem, const char* word) {
  return (code == jtkName || code == jtkReserved) && AsciiSameText(lexem, word);
}

// The negation node of query mode has no left child, so a missing child counts as height 0.
int HeightOf(const std::unique_ptr<TJetExpression>& node) { return node ? node->Height : 0; }

}  // namespace

// Both modes pass their lexems through here, so the grammar functions see the same tokens.
// Operator words are looked up before a word becomes a name, while a QuotedName never reaches that
// search: [And] stays a name.
TJetToken JetTokenOf(const TJetSqlLexem& lexem) {
  switch (lexem.Kind) {
    case TJetSqlLexem::Number: return jtkNumber;
    case TJetSqlLexem::String: return jtkString;
    case TJetSqlLexem::Date: return jtkDate;
    case TJetSqlLexem::QuotedName: return jtkQuotedName;
    case TJetSqlLexem::Word:
    case TJetSqlLexem::Reserved:
      for (const TJetTokenEntry& e : JetTokenTable)
        if (IsOperatorWord(e.Token) && AsciiSameText(lexem.Text, e.Text)) return e.Token;
      return lexem.Kind == TJetSqlLexem::Word ? jtkName : jtkReserved;
    case TJetSqlLexem::Symbol:
      for (const TJetTokenEntry& e : JetTokenTable)
        if (!IsOperatorWord(e.Token) && lexem.Text == e.Text) return e.Token;
      return jtkSymbol;
  }
  return jtkSymbol;
}

TJetExpressionParser::TJetExpressionParser(const std::string& text)
    : Parser(CreateObject<TJetParser>(text)), Text(text) {}

TJetExpressionParser::~TJetExpressionParser() = default;

// Parses a whole text, which must be used up to its end. The first token is read only to tell an
// empty text from a missing operand, then put back. columnNames, when given, receives the names
// that ParseField meets.
std::unique_ptr<TJetExpression> TJetExpressionParser::Parse(const std::string& text,
                                                            std::vector<std::string>* columnNames) {
  TJetExpressionParser parser(text);
  parser.ColumnNames = columnNames;
  if (parser.Next() == jtkEnd) parser.Fail("The expression is empty");
  parser.Back();
  Node root = parser.ParseImp();
  if (parser.Next() != jtkEnd) parser.Fail(Format("Unexpected \"%s\"", parser.FLexem));
  root->Parent = nullptr;
  return root;
}

// Lists the tokens of a text without parsing it. An error ends the list quietly, and the tokens
// read before it are still returned.
std::vector<TJetToken> TJetExpressionParser::TextTokens(const std::string& text) {
  TJetExpressionParser parser(text);
  std::vector<TJetToken> tokens;
  try {
    for (TJetToken code; (code = parser.Next()) != jtkEnd;) {
      tokens.push_back(code);
      // The inside of a date or a name must be skipped here, or the next call would read its
      // characters as tokens. The opening token is already in the list, so it is kept even when
      // the closing character is missing.
      if (code == jtkDate) parser.ReadDelimited('#', "a date");
      else if (code == jtkQuotedName) parser.ReadDelimited(']', "a name");
    }
  } catch (const EJetError&) {
  }
  return tokens;
}

// Parses one expression out of a lexem list, starting at position. Parsing stops at the first
// lexem that can't continue the expression, and position is set to it for the caller to go on
// from. The parser keeps only pointers to lexems and subquery, and lives no longer than this call.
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

// In query mode there is no expression text to quote, so the message goes out alone.
void TJetExpressionParser::Fail(const std::string& message) const {
  if (Query()) throw EJetError(message);
  throw EJetError(Format("%s in expression \"%s\"", message, Text));
}

// Text mode reports message and query mode reports expected, so a caller that runs only in query
// mode can pass an empty message. The lexem named is the one last read by Next, at FStartIndex.
void TJetExpressionParser::Syntax(const std::string& message, const std::string& expected) const {
  if (!Query()) Fail(message);
  if (FStartIndex >= Lexems->size()) throw EJetError("Syntax error at the end of the text: " + expected);
  throw EJetError(Format("Syntax error near \"%s\": %s", (*Lexems)[FStartIndex].Source, expected));
}

// A mark is a lexem index in query mode and a character position in text mode. Unlike Back,
// Restore can undo several tokens.
int TJetExpressionParser::Mark() const { return Query() ? static_cast<int>(FIndex) : Parser->Position(); }

void TJetExpressionParser::Restore(int mark) {
  if (Query()) FIndex = static_cast<size_t>(mark);
  else Parser->SetPosition(mark);
}

// Takes c only if it comes immediately next; in text mode no blank is skipped, so "< >" doesn't
// become "<>". FStartIndex and FStartPos stay as they were, so a Back after it returns to before
// the last token read by Next.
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

// Answers false in text mode, which has no subquery reader to call. Nothing is consumed.
bool TJetExpressionParser::PeekSelect() {
  if (!Query() || FIndex >= Lexems->size()) return false;
  const TJetSqlLexem& t = (*Lexems)[FIndex];
  return (t.Kind == TJetSqlLexem::Reserved || t.Kind == TJetSqlLexem::Word) && AsciiSameText(t.Text, "SELECT");
}

// Leaves the subquery itself to the reader: Code records the index of its first lexem, and the
// reader answers the index to go on from. The closing parenthesis is left for the caller to check.
TJetExpressionParser::Node TJetExpressionParser::ParseSubquery(const char* text) {
  auto node = std::make_unique<TJetExpression>(nullptr, etSubquery);
  node->Code = static_cast<int32_t>(FIndex);
  node->Written = text;
  FIndex = (*Subquery)(FIndex);
  return node;
}

// Reads one token and remembers where it began, so that Back can return there. FLexem,
// FFunctionId, FReserved and the start position are overwritten on each call; a caller that needs
// them after reading further must copy them first.
TJetToken TJetExpressionParser::Next() {
  FFunctionId = 0;
  FReserved = false;
  if (Query()) {
    FStartIndex = FIndex;
    if (FIndex >= Lexems->size()) {
      FLexem.clear();
      return FCode = jtkEnd;
    }
    const TJetSqlLexem& t = (*Lexems)[FIndex++];
    FLexem = t.Text;
    FReserved = t.Kind == TJetSqlLexem::Reserved;
    // Query lexems carry the whole date or name, so its content is kept for ReadDelimited to hand
    // out.
    if (t.Kind == TJetSqlLexem::Date || t.Kind == TJetSqlLexem::QuotedName) FDelimited = t.Text;
    return FCode = JetTokenOf(t);
  }
  FStartPos = Parser->Position();
  const int code = Parser->GetNext(FLexem);
  // The Jet lexer's lexem as the Access SQL lexer would hand it over: "#"
  // and "[" begin a date and a name, read by ReadDelimited.
  TJetSqlLexem lexem;
  lexem.Text = FLexem;
  if (code == lkEnd) return FCode = jtkEnd;
  if (code == lkNumber) {
    lexem.Kind = TJetSqlLexem::Number;
  } else if (code == lkString) {
    // The lexer ends an unterminated string at the end of the text.
    int end = Parser->Position() - 1;
    // FStartPos may lie on blanks before the constant, so the opening quote is searched from there
    // and compared with the last character read.
    char last = Parser->CharAt(end);
    int open = FStartPos;
    while (Parser->CharAt(open) == ' ' || Parser->CharAt(open) == '\t' || Parser->CharAt(open) == '\r' ||
           Parser->CharAt(open) == '\n')
      ++open;
    // A closed constant has at least two characters and ends with the quote it began with. A lone
    // quote fails the first test, and 'ab fails the second because its last character is b.
    if (end <= open || last != Parser->CharAt(open)) Fail("Unterminated text constant");
    lexem.Kind = TJetSqlLexem::String;
  } else if (code == lkIdentifier) {
    lexem.Kind = TJetSqlLexem::Word;
  } else if (code >= jfFirstFunctionId && code <= jfLastFunctionId) {
    lexem.Kind = TJetSqlLexem::Word;
    // A function name is still a name token; the id is only noted, and ParseWord decides by the
    // "(" after it whether this is a call or a column.
    FFunctionId = code;
  } else if (code == lkSymbol || TParser::IsSymbolCode(code)) {
    lexem.Kind = FLexem == "#" ? TJetSqlLexem::Date : FLexem == "[" ? TJetSqlLexem::QuotedName : TJetSqlLexem::Symbol;
  } else {
    // The lexer's other keywords: NOT and the statement words.
    lexem.Kind = TJetSqlLexem::Reserved;
  }
  return FCode = JetTokenOf(lexem);
}

// Tells whether a token may serve as a name where one is expected. afterDot is true for a later
// part of a dotted name, the one place where NOT is accepted, and only in query mode.
bool TJetExpressionParser::IsNameToken(TJetToken code, bool afterDot) const {
  if (code == jtkName) return true;
  // Query mode: a reserved word stands as a name where the grammar allows
  // it (a call, a part of a name); the Jet lexer's reserved words never do.
  if (code == jtkReserved) return Query();
  if (code == jtkNot) return Query() && afterDot;
  // Operator words other than NOT pass as names here, since an operator can't stand where an
  // operand begins: in "Mod + 1" the first word is a column.
  return IsOperatorWord(code);
}

// Undoes just the last Next; a second Back has no further effect. FLexem and FCode keep the values
// of the token put back.
void TJetExpressionParser::Back() {
  if (Query()) FIndex = FStartIndex;
  else Parser->SetPosition(FStartPos);
}

int TJetExpressionParser::HeightLimit() const {
  return Query() ? MaxJetQueryExpressionHeight : MaxJetExpressionDepth;
}

// Limits the recursion of the parser, while HeightLimit limits the tree. Both are needed: a + b +
// c + d is parsed in a loop without Enter, yet each operator adds a level to the tree.
void TJetExpressionParser::Enter() {
  if (++FDepth > MaxJetExpressionDepth)
    Syntax("The expression is nested too deeply", "the expression is nested too deeply");
}

// Takes over two operands, neither of which may be null, and links them to the new node. The
// height is checked before the operands are attached.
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

// Takes over the arguments in their order; the height becomes one more than that of the highest
// argument.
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

// Parses operands joined by one operator word into a tree that leans left: a And b And c becomes
// (a And b) And c. The token that ends the chain is put back for the level above.
TJetExpressionParser::Node TJetExpressionParser::ParseWordChain(Node (TJetExpressionParser::*operand)(),
                                                              TJetToken word) {
  const TJetTokenEntry& entry = EntryOf(word);
  Node left = (this->*operand)();
  while (Next() == word) left = MakeOperation(entry.Operation, entry.Text, std::move(left), (this->*operand)());
  Back();
  return left;
}

// The weakest operator, and so the entry point for a whole expression. Each level takes the next
// tighter one as its operand, down to ParsePrimary: a Or b And c becomes a Or (b And c).
TJetExpressionParser::Node TJetExpressionParser::ParseImp() {
  return ParseWordChain(&TJetExpressionParser::ParseEqv, jtkImp);
}

TJetExpressionParser::Node TJetExpressionParser::ParseEqv() {
  return ParseWordChain(&TJetExpressionParser::ParseXor, jtkEqv);
}

TJetExpressionParser::Node TJetExpressionParser::ParseXor() {
  return ParseWordChain(&TJetExpressionParser::ParseOr, jtkXor);
}

TJetExpressionParser::Node TJetExpressionParser::ParseOr() {
  return ParseWordChain(&TJetExpressionParser::ParseAnd, jtkOr);
}

TJetExpressionParser::Node TJetExpressionParser::ParseAnd() {
  return ParseWordChain(&TJetExpressionParser::ParseNot, jtkAnd);
}

// Not takes a whole comparison, so Not a = b means Not (a = b). Repeated Nots recurse, which is
// why Enter counts them.
TJetExpressionParser::Node TJetExpressionParser::ParseNot() {
  if (Next() != jtkNot) {
    Back();
    return ParseCompare();
  }
  Enter();
  Node operand = ParseNot();
  Leave();
  return MakeNot(std::move(operand));
}

// Handles comparisons and the word operators in one loop, so they group from the left: a < b < c
// compares the result of a < b with c.
TJetExpressionParser::Node TJetExpressionParser::ParseCompare() {
  Node left = ParseConcat();
  for (;;) {
    // Marked before the operator, because a Not and the word after it may both have to be put
    // back, and Back undoes only one token.
    const int start = Mark();
    TJetToken code = Next();
    if (code == jtkLess || code == jtkEqual || code == jtkGreater) {
      // Two-symbol operators come as two lexems (with nothing between them
      // in text mode).
      int op = OperationOf(code);
      // Copied because parsing the right operand overwrites FLexem.
      std::string text = FLexem;
      if (code == jtkLess && TakeSymbol('>')) op = joNotEqual, text = "<>";
      else if (code == jtkLess && TakeSymbol('=')) op = joLessEqual, text = "<=";
      else if (code == jtkGreater && TakeSymbol('=')) op = joGreaterEqual, text = ">=";
      left = MakeOperation(op, text, std::move(left), ParseConcat());
      continue;
    }
    // x [Not] Like p, x [Not] Between a And b, x [Not] In (...), x Is [Not] Null.
    bool negate = code == jtkNot;
    if (negate) code = Next();
    std::vector<Node> arguments;
    // From here the left operand lives in arguments[0]; each branch below must move it on, into a
    // new node or back to the caller.
    arguments.push_back(std::move(left));
    if (code == jtkLike) {
      left = MakeOperation(joLike, "LIKE", std::move(arguments[0]), ParseConcat());
    } else if (code == jtkBetween) {
      // The bounds are read below the level of And, so the And between them is left for the next
      // check. In x Between 1 And 5 And y, the second And joins the whole test with y.
      arguments.push_back(ParseConcat());
      if (Next() != jtkAnd) Syntax("Missing AND after BETWEEN", "AND expected");
      arguments.push_back(ParseConcat());
      left = MakeNode(etFunction, jfBetween, "BETWEEN", std::move(arguments));
    } else if (code == jtkIn) {
      if (Next() != jtkOpen) Syntax("Missing \"(\" after IN", "\"(\" expected");
      Enter();
      TJetToken c;
      if (PeekSelect()) {
        // A subquery becomes the single argument after the tested value; a list adds one argument
        // for each item.
        arguments.push_back(ParseSubquery(""));
        c = Next();
      } else {
        // The loop reads an item first, so an empty list fails in ParsePrimary for want of an
        // operand.
        do arguments.push_back(ParseImp());
        while ((c = Next()) == jtkComma);
      }
      if (c != jtkClose) Syntax(c == jtkEnd ? std::string("Missing \")\" after the list of IN")
                                            : Format("Unexpected \"%s\"", FLexem),
                                "\")\" expected");
      Leave();
      left = MakeNode(etFunction, jfIn, "IN", std::move(arguments));
    } else if (code == jtkIs && !negate) {
      // Here Not comes after Is, and negate is set anew for it. The condition above keeps out x
      // Not Is Null, which ends the comparison instead.
      negate = Next() == jtkNot;
      if (!negate) Back();
      // IsNamed takes FLexem by reference, so it sees the lexem of this Next whichever argument is
      // evaluated first.
      if (!IsNamed(Next(), FLexem, "NULL")) Syntax("Missing Null after IS", "NULL expected");
      left = MakeNode(etFunction, jfIsNull, "IS NULL", std::move(arguments));
    } else {
      // Puts back the token read and also a Not before it, then hands out the operand unchanged.
      Restore(start);
      return std::move(arguments[0]);
    }
    if (negate) {
      left = MakeNot(std::move(left));
      left->Written = "infix";
    }
  }
}

// Like ParseWordChain, but for one or two symbols of equal rank; a level with a single symbol
// passes it twice. Equal rank groups from the left, so 8 / 2 * 4 is 16.
TJetExpressionParser::Node TJetExpressionParser::ParseChain(Node (TJetExpressionParser::*operand)(),
                                                          TJetToken token1, TJetToken token2) {
  Node left = (this->*operand)();
  for (TJetToken code; (code = Next()) == token1 || code == token2;) {
    // The operand call reads further tokens, so the operator's text must be copied out of FLexem
    // first.
    std::string text = FLexem;
    left = MakeOperation(OperationOf(code), text, std::move(left), (this->*operand)());
  }
  Back();
  return left;
}

TJetExpressionParser::Node TJetExpressionParser::ParseConcat() {
  return ParseChain(&TJetExpressionParser::ParseSum, jtkAmpersand, jtkAmpersand);
}

TJetExpressionParser::Node TJetExpressionParser::ParseSum() {
  return ParseChain(&TJetExpressionParser::ParseModulo, jtkPlus, jtkMinus);
}

TJetExpressionParser::Node TJetExpressionParser::ParseModulo() {
  return ParseWordChain(&TJetExpressionParser::ParseIntDivide, jtkMod);
}

TJetExpressionParser::Node TJetExpressionParser::ParseIntDivide() {
  return ParseChain(&TJetExpressionParser::ParseProduct, jtkBackslash, jtkBackslash);
}

TJetExpressionParser::Node TJetExpressionParser::ParseProduct() {
  return ParseChain(&TJetExpressionParser::ParseUnary, jtkStar, jtkSlash);
}

// After a sign the value is read by operand, which accepts further signs; without one it is read
// by unsigned_. A plus leaves no trace in the tree. A minus becomes a joNegate node in query mode
// and a multiplication by -1 in text mode.
TJetExpressionParser::Node TJetExpressionParser::ParseSigned(Node (TJetExpressionParser::*operand)(),
                                                           Node (TJetExpressionParser::*unsigned_)()) {
  const TJetToken code = Next();
  if (code != jtkPlus && code != jtkMinus) {
    Back();
    return (this->*unsigned_)();
  }
  Enter();
  Node value = (this->*operand)();
  Leave();
  if (code == jtkPlus) return value;
  if (Query()) {
    auto node = std::make_unique<TJetExpression>(nullptr, etOperation);
    node->Code = joNegate;
    node->Text = Variant(std::string("-"));
    node->Height = 1 + value->Height;
    if (node->Height > HeightLimit())
      Syntax("The expression is nested too deeply", "the expression is nested too deeply");
    value->Parent = node.get();
    // The value goes to Right and Left stays null, so code that walks operations must not expect
    // two operands for joNegate.
    node->Right = std::move(value);
    return node;
  }
  // -x is -1 * x.
  auto minusOne = std::make_unique<TJetExpression>(nullptr, etConstant);
  minusOne->Text = Variant(static_cast<int8_t>(-1));
  return MakeOperation(joMultiply, "*", std::move(minusOne), std::move(value));
}

// The sign takes a whole power as its value, so -2 ^ 2 is -(2 ^ 2), that is -4.
TJetExpressionParser::Node TJetExpressionParser::ParseUnary() {
  return ParseSigned(&TJetExpressionParser::ParseUnary, &TJetExpressionParser::ParsePower);
}

// Powers group from the left: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, that is 64.
TJetExpressionParser::Node TJetExpressionParser::ParsePower() {
  Node left = ParsePrimary();
  while (Next() == jtkCaret) left = MakeOperation(joPower, "^", std::move(left), ParseExponent());
  Back();
  return left;
}

// Allows a sign directly after "^". It reads one primary and no further power, so 2 ^ -1 ^ 2 is (2
// ^ -1) ^ 2, that is 0.25.
TJetExpressionParser::Node TJetExpressionParser::ParseExponent() {
  return ParseSigned(&TJetExpressionParser::ParseExponent, &TJetExpressionParser::ParsePrimary);
}

// Must follow the Next that read the opening character. In text mode it copies the raw characters
// up to the first closing one, blanks included and with no escape, and moves past it; in query
// mode Next has already stored the content.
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
  const TJetToken code = Next();
  // Id and lexem are copied before any further Next replaces them.
  const int functionId = FFunctionId;
  std::string lexem = FLexem;
  if (IsNameToken(code, false)) return ParseWord(functionId, lexem);
  switch (code) {
    case jtkEnd:
      // Syntax throws in both modes, so control doesn't run into the next case.
      Syntax("Missing operand at the end", "an operand expected");
    case jtkNumber: {
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Written = lexem;
      int64_t whole;
      double d;
      // A number without a point becomes the smallest fitting integer of 32 or 64 bits: 5 takes 32
      // and 3000000000 takes 64. One with a point, or too large for 64 bits, is read as a Double.
      // Written keeps the original digits in each case.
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
    case jtkString: {
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Text = Variant(lexem);
      return node;
    }
    case jtkDate: {
      std::string inner = ReadDelimited('#', "a date");
      TDateTime value;
      if (!ParseAccessDate(inner, value))
        Fail(Query() ? Format("Invalid date \"%s\"", (*Lexems)[FStartIndex].Source)
                     : Format("Invalid date \"#%s#\"", inner));
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Text = Variant::Date(value);
      return node;
    }
    case jtkOpen: {
      Enter();
      // Parentheses keep a node of their own, which adds one to the height.
      auto node = std::make_unique<TJetExpression>(nullptr, etGroup);
      Node inner = PeekSelect() ? ParseSubquery("") : ParseImp();
      Leave();
      if (Next() != jtkClose) Syntax("Missing \")\"", "\")\" expected");
      node->Height = 1 + inner->Height;
      inner->Parent = node.get();
      node->Arguments.push_back(std::move(inner));
      return node;
    }
    case jtkQuotedName: {
      std::string name = ReadDelimited(']', "a name");
      // Query mode lets an empty quoted name through to ParseField.
      if (name.empty() && !Query()) Fail("Empty name \"[]\"");
      return ParseField(name);
    }
    default:
      if (Query()) Syntax("", "an operand expected");
      // An operator with no left operand: only + and - are unary.
      if (code == jtkStar || code == jtkSlash || code == jtkBackslash || code == jtkCaret || code == jtkLess ||
          code == jtkEqual || code == jtkGreater)
        Fail(Format("Illegal unary operation %d", OperationOf(code)));
      Fail(code == jtkClose || code == jtkComma || code == jtkAmpersand ? Format("Missing operand before \"%s\"", lexem)
                                                                       : Format("Unexpected \"%s\"", lexem));
  }
}

// Decides what a word in operand position stands for: a call, a constant or a field. The order of
// the tests matters, since a call is recognised before the constants and a field is what remains.
TJetExpressionParser::Node TJetExpressionParser::ParseWord(int functionId, const std::string& lexem) {
  if (Query()) {
    const size_t at = FStartIndex;
    const bool reserved = FReserved;
    const bool call = TakeSymbol('(');
    if (call && AsciiSameText(lexem, "EXISTS")) {
      Enter();
      Node node = ParseSubquery("EXISTS");
      Leave();
      if (Next() != jtkClose) Syntax("", "\")\" expected");
      return node;
    }
    if (call) {
      // Steps back to the "(" just taken, because ParseFunction reads it itself.
      FIndex = at + 1;
      // Query mode gives no function id; the node carries code 0 and the name.
      return ParseFunction(0, lexem);
    }
    // A word followed by "." or "!" is the first part of a name, so it isn't tried as a constant.
    const bool dotted = FIndex < Lexems->size() && (*Lexems)[FIndex].Kind == TJetSqlLexem::Symbol &&
                        ((*Lexems)[FIndex].Text == "." || (*Lexems)[FIndex].Text == "!");
    if (!dotted) {
      for (const char* word : {"TRUE", "YES", "ON", "FALSE", "NO", "OFF"})
        if (AsciiSameText(lexem, word)) {
          auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
          // Of the six words only TRUE, YES and ON pass: the first two by their first letter, ON
          // by its second, while NO, OFF and FALSE fail all three tests.
          node->Text = Variant(word[0] == 'T' || word[0] == 'Y' || word[1] == 'N');
          return node;
        }
      // A constant node whose Text is left unset stands for Null.
      if (AsciiSameText(lexem, "NULL")) return std::make_unique<TJetExpression>(nullptr, etConstant);
    }
    // Tested only now, because a reserved word may still be a call or one of the constants above;
    // it may not begin a field name.
    if (reserved) Syntax("", "an operand expected");
    return ParseField(lexem);
  }
  if (functionId != 0) {
    // A function name without "(" names a column.
    const TJetToken open = Next();
    Back();
    if (open != jtkOpen) return ParseField(lexem);
    return ParseFunction(functionId, lexem);
  }
  // ON and OFF are constants in query mode only; here they are read as column names.
  for (const char* word : {"TRUE", "YES", "FALSE", "NO"})
    if (AsciiSameText(lexem, word)) {
      auto node = std::make_unique<TJetExpression>(nullptr, etConstant);
      node->Text = Variant(word[0] == 'T' || word[0] == 'Y');
      return node;
    }
  if (AsciiSameText(lexem, "NULL")) return std::make_unique<TJetExpression>(nullptr, etConstant);
  // These two arrive as plain names without a function id, so their codes are supplied here.
  // Without a "(" they name columns like any other word.
  if (AsciiSameText(lexem, "IIF") || AsciiSameText(lexem, "GENGUID")) {
    const TJetToken open = Next();
    Back();
    if (open == jtkOpen) return ParseFunction(AsciiSameText(lexem, "IIF") ? jfIIf : jfGenGUID, AsciiUpperCase(lexem));
  }
  return ParseField(lexem);
}

// Expects the "(" to be the next token. Each argument is a full expression, and the count is
// checked only after the closing parenthesis.
TJetExpressionParser::Node TJetExpressionParser::ParseFunction(int code, const std::string& name) {
  Next();  // "("
  Enter();
  auto node = std::make_unique<TJetExpression>(nullptr, etFunction);
  node->Code = code;
  node->Text = Variant(name);
  node->Written = name;
  if (Next() != jtkClose) {
    Back();
    for (;;) {
      Node arg;
      const int mark = Mark();
      // A "*" counts as an argument only when ")" or "," follows directly. The test consumes both
      // symbols, so on success the position is set just behind the "*", and on failure back to the
      // mark.
      if (Query() && TakeSymbol('*') && (TakeSymbol(')') || TakeSymbol(','))) {
        // Count(*): "*" as an argument.
        Restore(mark + 1);
        arg = std::make_unique<TJetExpression>(nullptr, etField);
        // Sets this node apart from the fields of ParseField, which have 0 for names joined by "."
        // and 1 once a "!" occurs.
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
      const TJetToken c = Next();
      if (c == jtkClose) break;
      if (c != jtkComma) Syntax(c == jtkEnd ? Format("Missing \")\" after the arguments of %s", name)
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
    // A name may have several entries that differ in their number of arguments; one that fits is
    // enough.
    for (const TJetFunctionInfo* info : JetFunctions().EntriesNamed(name)) known |= info->ArgCount == count;
  }
  if (!known) Fail(Format("Wrong number of arguments (%d) for function \"%s\"", count, name));
  return node;
}

// Builds a field node from its first part and what follows. Query mode keeps the parts separately
// in Parts; text mode joins them into one name and may record it as a column.
TJetExpressionParser::Node TJetExpressionParser::ParseField(std::string name) {
  if (Query()) {
    // Parts joined by "." or "!"; "T.*".
    auto node = std::make_unique<TJetExpression>(nullptr, etField);
    node->Parts.push_back(name);
    for (;;) {
      const bool bang = TakeSymbol('!');
      if (!bang && !TakeSymbol('.')) break;
      // One "!" marks the whole name, and from then on a "*" is no longer accepted as its last
      // part.
      if (bang) node->Code = 1;
      if (node->Code == 0 && TakeSymbol('*')) {
        node->Parts.push_back("*");
        break;
      }
      const TJetToken code = Next();
      if (code == jtkQuotedName) node->Parts.push_back(FDelimited);
      else if (IsNameToken(code, true) || (code == jtkString && (*Lexems)[FStartIndex].Source[0] == '"'))
        node->Parts.push_back(FLexem);
      else Syntax("", "a name expected");
    }
    std::string written;
    // All parts are joined with the same sign, so A!B.C is written as A!B!C.
    for (size_t i = 0; i < node->Parts.size(); ++i)
      written += (i ? (node->Code == 1 ? "!" : ".") : "") + node->Parts[i];
    node->Text = Variant(written);
    return node;
  }
  // Name parts joined by "." form one name ("Table.Column").
  for (;;) {
    // Taken before the ".", so that the point can be given back together with the token after it
    // when that is no name.
    int save = Parser->Position();
    if (Next() != jtkPoint) {
      Back();
      break;
    }
    const TJetToken code = Next();
    if (IsNameToken(code, true)) {
      name.append(".").append(FLexem);
    } else if (code == jtkQuotedName) {
      name.append(".").append(ReadDelimited(']', "a name"));
    } else {
      Parser->SetPosition(save);
      break;
    }
  }
  // Known functions with a "(" have gone to ParseFunction, so a "(" after a name here belongs to a
  // function that isn't known.
  if (Next() == jtkOpen) Fail(Format("Unknown function \"%s\"", name));
  Back();
  auto node = std::make_unique<TJetExpression>(nullptr, etField);
  node->Text = Variant(name);
  if (ColumnNames) {
    // Names are stored in upper case, so Price and PRICE give one entry; the list keeps the order
    // of first appearance.
    std::string upper = AsciiUpperCase(name);
    if (std::find(ColumnNames->begin(), ColumnNames->end(), upper) == ColumnNames->end())
      ColumnNames->push_back(upper);
  }
  return node;
}
