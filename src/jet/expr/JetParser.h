// Access expressions: the Jet lexer, the expression tree and its parser.
//
// Access keeps small expressions in table definitions: a column's default
// value and a calculated column's expression. The file storage parses each
// text once into a tree of TJetExpression nodes and evaluates the tree for
// each new row with the calculator (JetCalculator.h).
//
// Grammar, loosest binding first, every binary operator left-associative
// (Access's order of operators):
//   imp     := eqv { IMP eqv }
//   eqv     := xor { EQV xor }
//   xor     := or { XOR or }
//   or      := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | compare
//   compare := concat { ( = | <> | < | > | <= | >= ) concat
//                     | [NOT] LIKE concat | [NOT] BETWEEN concat AND concat
//                     | [NOT] IN ( imp { , imp } ) | IS [NOT] NULL }
//   concat  := sum { & sum }
//   sum     := modulo { ( + | - ) modulo }
//   modulo  := intdiv { MOD intdiv }
//   intdiv  := product { \ product }
//   product := unary { ( * | / ) unary }
//   unary   := ( - | + ) unary | power
//   power   := primary { ^ exponent }
//   exponent:= ( - | + ) exponent | primary
//   primary := number | 'text' | "text" | #date# | ( imp ) | name
//            | function ( [ imp { , imp } ] ) | True | False | Yes | No | Null
//   name    := identifier or [any text but "]"], joined by "."
// A #date# is read as Access reads the date literals of its SQL
// (ParseAccessDate): month/day/year or year-month-day, a time, or both.
// So "^" binds tighter than a sign: -2 ^ 2 is -(2 ^ 2). A sign is -1 * x.
// Like, "\", Mod, "^", Xor, Eqv and Imp are operation nodes; Between (x,
// low, high), In (x, items...) and Is Null (x) function nodes; a NOT before
// Like, Between and In and the one in Is Not Null a NOT node around them.
// A tree is at most MaxJetExpressionDepth levels deep (a query-mode tree
// MaxJetQueryExpressionHeight), so that the parser, the visitors and the
// destructor never recurse deeper than that.
//
// The stored-query translator parses the expressions inside the clauses of
// Access SQL with the same grammar in query mode (ParseQuery): over the
// lexems it has read, from a given lexem to the first one that cannot
// continue the expression, which it reports. Query mode also reads
// - any function name, with any number of arguments, "*" as an argument
//   (Count(*)); the arguments are checked by the translator;
// - names joined by "." or "!" ([Forms]![Orders]![OrderID]), any number of
//   parts, "T.*" (its last part "*"), quoted in [], `` or as they stand;
// - On and Off for True and False;
// - (SELECT ...), EXISTS (SELECT ...) and x [NOT] IN (SELECT ...) as
//   subquery nodes: the translator reads the SELECT and keeps its SQL
//   under the node's Code, the lexem where the SELECT begins;
// - a sign as a negation node (joNegate, its operand on the Right);
// - numbers and function names with their text as written (Written);
// and it reports errors in the translator's words ("Syntax error near ...").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "jet/expr/JetFunctions.h"
#include "platform/Variant.h"

// The Jet lexer: the keyword list JetKeywords (JetFunctions.h), "." as the
// decimal separator, blanks and comments left out. It has no lexem of two
// symbols: "<>" comes as "<" and ">". The expression parser reads its
// lexems as TJetToken codes (below), as it reads the Access SQL lexer's.
class TJetParser : public TParser {
  ACCESS_CLASS(TJetParser, TParser)
public:
  using TParser::TParser;

protected:
  void InitParser() override;
};

enum TJetExpressionType : uint8_t {
  etNone = 0, etRoot = 1, etGroup = 2, etGroupEnd = 3, etField = 4, etConstant = 5, etOperation = 6,
  etFunction = 7, etComma = 8, etSubquery = 9
};

// Operation codes: the operator's symbol code where it has one.
constexpr int joMultiply = 10, joAdd = 11, joSubtract = 13, joDivide = 15, joLess = 18, joEqual = 19,
              joGreater = 20, joConcat = 6;
constexpr int joIntDivide = 24, joPower = 26;
constexpr int joNotEqual = 8000, joGreaterEqual = 8001, joLessEqual = 8002, joAnd = 8010, joOr = 8011,
              joMod = 8012, joXor = 8013, joEqv = 8014, joImp = 8015, joLike = 8016, joNegate = 8017;
// Function nodes: the function's id in the table (jfNot for NOT,
// JetFunctions.h), two functions only expressions know, and the operators
// Between, In and Is Null (the function IsNull is 7096).
constexpr int jfIIf = 7100, jfGenGUID = 7101, jfBetween = 7102, jfIn = 7103, jfIsNull = 7104;

constexpr int MaxJetExpressionDepth = 200;
// Query mode: a chain of operators (a = 1 Or a = 2 Or ...) may be as long
// as SQLite nests expressions; parentheses nest as deep as above.
constexpr int MaxJetQueryExpressionHeight = 1000;

class TJetExpression {
public:
  TJetExpression(TJetExpression* parent, TJetExpressionType type) : Parent(parent), ExpressionType(type) {}
  // Frees the subtree without recursion.
  ~TJetExpression();
  TJetExpression(const TJetExpression&) = delete;
  TJetExpression& operator=(const TJetExpression&) = delete;

  TJetExpression* Parent = nullptr;
  TJetExpressionType ExpressionType = etNone;
  // Operations: the operation code; functions: the function id.
  int32_t Code = 0;
  // Fields: the name; constants: the value; operations: the operator's
  // text; functions: the name in upper case.
  Variant Text = Variant::Null();
  // Query mode: a number's and a function's text as written; the parts of
  // a name (Code 1 when they were joined by "!", 2 for the "*" argument of
  // Count(*)); a subquery's "EXISTS" or empty text; "infix" on the NOT of
  // x Not Like, x Not Between, x Not In and x Is Not Null.
  std::string Written;
  std::vector<std::string> Parts;
  // What the calculator computed last.
  Variant Value = Variant::Null();
  std::unique_ptr<TJetExpression> Left;
  std::unique_ptr<TJetExpression> Right;
  // Groups: the one enclosed expression; functions: the arguments.
  std::vector<std::unique_ptr<TJetExpression>> Arguments;
  // Levels below and including this node (1 for a leaf).
  int Height = 1;
};

// A lexem of Access SQL as the stored-query translator hands it to the
// parser: numbers and symbols as written, texts, dates and quoted names
// without their quotes (a doubled quote inside once).
struct TJetSqlLexem {
  enum TKind : uint8_t { Number, String, Date, QuotedName, Word, Reserved, Symbol };
  TKind Kind = Symbol;
  std::string Text;
  // As written, for error messages.
  std::string Source;
};

// The token codes of Access expression text: one set, whichever lexer read
// the text (the Jet lexer for the expressions of table definitions, the
// Access SQL lexer for the clauses of stored queries). The words and
// symbols of the grammar have a code each, found by their text in one
// table; any other word is a name, or a word the lexer reserves.
enum TJetToken : int {
  jtkEnd = 0,
  jtkNumber, jtkString, jtkDate, jtkQuotedName,
  jtkName,      // a word of no meaning to the grammar: a name, or a function's
  jtkReserved,  // a word the lexer reserves that the grammar does not use
  jtkSymbol,    // a symbol the grammar does not use
  jtkOpen, jtkClose, jtkComma, jtkPoint, jtkBang,
  jtkLess, jtkEqual, jtkGreater, jtkPlus, jtkMinus, jtkStar, jtkSlash, jtkAmpersand, jtkBackslash, jtkCaret,
  jtkNot, jtkAnd, jtkOr, jtkXor, jtkEqv, jtkImp, jtkMod, jtkLike, jtkBetween, jtkIn, jtkIs
};

// The token code of a lexem.
TJetToken JetTokenOf(const TJetSqlLexem& lexem);

// Reads the SELECT that begins at the given lexem (query mode) and returns
// the lexem after it.
using TJetSubqueryReader = std::function<size_t(size_t)>;

class TJetExpressionParser {
public:
  // Query mode: parses the expression that begins at lexems[position] and
  // sets position to the first lexem after it. Bad text raises EJetError
  // in the translator's words.
  static std::unique_ptr<TJetExpression> ParseQuery(const std::vector<TJetSqlLexem>& lexems, size_t& position,
                                                    const TJetSubqueryReader& subquery);

  // Parses the text into a tree the caller owns. Every column name the text
  // refers to is added, in ASCII upper case, to columnNames (when given)
  // unless already there. Bad text raises EJetError naming the text.
  static std::unique_ptr<TJetExpression> Parse(const std::string& text, std::vector<std::string>* columnNames);
  // The token codes the parser reads in the text (a #date# and a [name]
  // one token each), up to the end or the first bad lexem.
  static std::vector<TJetToken> TextTokens(const std::string& text);

  explicit TJetExpressionParser(const std::string& text);
  ~TJetExpressionParser();

private:
  using Node = std::unique_ptr<TJetExpression>;
  Node ParseImp();
  Node ParseEqv();
  Node ParseXor();
  Node ParseOr();
  Node ParseAnd();
  Node ParseNot();
  Node ParseCompare();
  Node ParseConcat();
  Node ParseSum();
  Node ParseModulo();
  Node ParseIntDivide();
  Node ParseProduct();
  Node ParseUnary();
  Node ParsePower();
  Node ParseExponent();
  // operand { (token1 | token2) operand }, left-associative; each node
  // gets the operation its token makes.
  Node ParseChain(Node (TJetExpressionParser::*operand)(), TJetToken token1, TJetToken token2);
  // operand { word operand }, left-associative.
  Node ParseWordChain(Node (TJetExpressionParser::*operand)(), TJetToken word);
  // A sign before an operand: -x as -1 * x.
  Node ParseSigned(Node (TJetExpressionParser::*operand)(), Node (TJetExpressionParser::*unsigned_)());
  Node ParsePrimary();
  // A word where an operand stands: a constant, a call or a name.
  Node ParseWord(int functionId, const std::string& lexem);
  Node MakeNode(TJetExpressionType type, int code, const std::string& text, std::vector<Node> arguments);
  Node MakeNot(Node operand);
  Node ParseFunction(int code, const std::string& name);
  Node ParseField(std::string name);
  Node MakeOperation(int code, const std::string& opText, Node left, Node right);
  std::string ReadDelimited(char close, const char* what);
  Node ParseSubquery(const char* text);
  bool PeekSelect();
  // The next token; its text in FLexem.
  TJetToken Next();
  void Back();
  // Whether the token is a word that can stand as a name here (query mode
  // takes NOT too, as a part after "." or "!").
  bool IsNameToken(TJetToken code, bool afterDot) const;
  // A place to come back to.
  int Mark() const;
  void Restore(int mark);
  // Whether the next lexem is the symbol c (text mode: right after the last
  // one); takes it when it is.
  bool TakeSymbol(char c);
  void Enter();
  void Leave() { --FDepth; }
  int HeightLimit() const;
  // Text mode: the message; query mode: "Syntax error near" the last lexem
  // read, with what was expected.
  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void Syntax(const std::string& message, const std::string& expected) const;

  std::unique_ptr<TJetParser> Parser;
  std::string Text;
  std::vector<std::string>* ColumnNames = nullptr;
  TJetToken FCode = jtkEnd;
  std::string FLexem;
  // Text mode: the function id of a name the lexer knows as a function.
  int FFunctionId = 0;
  // Query mode: the lexer reserves the word.
  bool FReserved = false;
  int FDepth = 0;
  int FStartPos = 1;
  // Query mode.
  const std::vector<TJetSqlLexem>* Lexems = nullptr;
  const TJetSubqueryReader* Subquery = nullptr;
  size_t FIndex = 0, FStartIndex = 0;
  std::string FDelimited;
  bool Query() const { return Lexems != nullptr; }
};
