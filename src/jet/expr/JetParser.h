// Access expressions: the Jet lexer, the expression tree and its parser.
//
// Access keeps small expressions in table definitions: a column's default
// value and a calculated column's expression. The file storage parses each
// text once into a tree of TJetExpression nodes and evaluates the tree for
// each new row with the calculator (JetCalculator.h).
//
// Grammar, loosest binding first, every binary operator left-associative:
//   or      := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | compare
//   compare := concat { ( = | <> | < | > | <= | >= ) concat }
//   concat  := sum { & sum }
//   sum     := product { ( + | - ) product }
//   product := unary { ( * | / ) unary }
//   unary   := ( - | + ) unary | primary
//   primary := number | 'text' | "text" | #date# | ( or ) | name
//            | function ( [ or { , or } ] ) | True | False | Yes | No | Null
//   name    := identifier or [any text but "]"], joined by "."
// A tree is at most MaxJetExpressionDepth levels deep, so that the parser,
// the visitors and the destructor never recurse deeper than that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "platform/Variant.h"

// The Jet lexer: the keyword list JetKeywords (JetFunctions.h), "." as the
// decimal separator, blanks and comments left out. It has no lexem of two
// symbols: "<>" comes as "<" and ">".
class TJetParser : public TParser {
  ACCESS_CLASS(TJetParser, TParser)
public:
  using TParser::TParser;

protected:
  void InitParser() override;
};

enum TJetExpressionType : uint8_t {
  etNone = 0, etRoot = 1, etGroup = 2, etGroupEnd = 3, etField = 4, etConstant = 5, etOperation = 6,
  etFunction = 7, etComma = 8
};

// Operation codes: the operator's symbol code where it has one.
constexpr int joMultiply = 10, joAdd = 11, joSubtract = 13, joDivide = 15, joLess = 18, joEqual = 19,
              joGreater = 20, joConcat = 6;
constexpr int joNotEqual = 8000, joGreaterEqual = 8001, joLessEqual = 8002, joAnd = 8010, joOr = 8011;
// Function nodes: the function's id in the table, 130 for NOT, and two
// functions only expressions know.
constexpr int jfNot = 130, jfIIf = 7100, jfGenGUID = 7101;

constexpr int MaxJetExpressionDepth = 200;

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
  // What the calculator computed last.
  Variant Value = Variant::Null();
  std::unique_ptr<TJetExpression> Left;
  std::unique_ptr<TJetExpression> Right;
  // Groups: the one enclosed expression; functions: the arguments.
  std::vector<std::unique_ptr<TJetExpression>> Arguments;
  // Levels below and including this node (1 for a leaf).
  int Height = 1;
};

class TJetExpressionParser {
public:
  // Parses the text into a tree the caller owns. Every column name the text
  // refers to is added, in ASCII upper case, to columnNames (when given)
  // unless already there. Bad text raises EJetError naming the text.
  static std::unique_ptr<TJetExpression> Parse(const std::string& text, std::vector<std::string>* columnNames);

  explicit TJetExpressionParser(const std::string& text);
  ~TJetExpressionParser();

private:
  using Node = std::unique_ptr<TJetExpression>;
  Node ParseOr();
  Node ParseAnd();
  Node ParseNot();
  Node ParseCompare();
  Node ParseConcat();
  Node ParseSum();
  Node ParseProduct();
  Node ParseUnary();
  // operand { (code1 | code2) operand }, left-associative.
  Node ParseChain(Node (TJetExpressionParser::*operand)(), int code1, int code2);
  Node ParsePrimary();
  Node ParseFunction(int code, const std::string& name);
  Node ParseField(std::string name);
  Node MakeOperation(int code, const std::string& opText, Node left, Node right);
  std::string ReadDelimited(char close, const char* what);
  int Next();
  void Back();
  void Enter();
  void Leave() { --FDepth; }
  [[noreturn]] void Fail(const std::string& message) const;

  std::unique_ptr<TJetParser> Parser;
  std::string Text;
  std::vector<std::string>* ColumnNames = nullptr;
  int FCode = 0;
  std::string FLexem;
  int FDepth = 0;
  int FStartPos = 1;
};
