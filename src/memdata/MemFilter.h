// Filter and constraint expressions: the expression tree, the conditions
// that parse text into it, and the lexer of the expression language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "memdata/MemData.h"
#include "platform/Exceptions.h"

class TExpressionNode {
public:
  TExpressionNode* NextNode = nullptr;
  TExpressionType NodeType = ntUnknown;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UsesCalcFields = false;
};

// Lexem codes of the expression language.
namespace BoolLexem {
constexpr int End = lkEnd;
constexpr int Identifier = lkIdentifier;
constexpr int Number = lkNumber;
constexpr int String = lkString;
constexpr int Symbol = lkSymbol;  // a symbol character outside the lists
constexpr int Blank = lkBlank;
constexpr int Equal = 1, More = 2, Less = 3, MoreEqual = 4, LessEqual = 5, NoEqual = 6;
constexpr int LeftParen = 7, InListOpen = 8, RightParen = 9, Minus = 10, Plus = 11, Mul = 12, Div = 13;
constexpr int LeftBracket = 14, RightBracket = 15;
constexpr int And = 16, False = 17, Is = 18, Like = 19, Not = 20, Null = 21, Or = 22, True = 23, In = 24;
constexpr int Lower = 25, Upper = 26, Between = 27, Year = 28, Month = 29, Day = 30, Hour = 31;
constexpr int Minute = 32, Second = 33, GetDate = 34, Date = 35, Time = 36, Trim = 37;
constexpr int TrimLeft = 38, TrimRight = 39;
}  // namespace BoolLexem

// The lexer of filter texts and index field names: the lexer of the
// system with 14 symbols and 24 keywords; apostrophes and double quotes
// both open strings, and a doubled apostrophe never ends one.
class TBoolParser : public TParser {
  ACCESS_CLASS(TBoolParser, TParser)
public:
  using TParser::TParser;

  // While set, quote characters are plain symbols (bracketed names).
  bool NoStringQuotes = false;

  bool IsStringQuote(char ch) const override;

  // The process-wide lexem lists (built once).
  static const TLexemList& BoolSymbolLexems();
  static const TLexemList& BoolKeywordLexems();
  // A lexer over the text, made through the class reference.
  static std::unique_ptr<TBoolParser> New(const std::string& text);

protected:
  void InitParser() override;
  void SkipToQuote(char quote) override;
};

class TCondition {
public:
  TCondition(TData* owner, std::string text);
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  TData* Owner;
  TExpressionNode* Expression = nullptr;
  TExpressionNode* FirstNode = nullptr;
  std::string Text;

  [[noreturn]] virtual void RaiseIllegalExpression() = 0;
  virtual TFieldDesc* FindField(const std::string& name);
  virtual void Parse();
  virtual void FreeExpression();
  TExpressionNode* NewNode();

protected:
  void Next();
  TExpressionNode* ParseOr();
  TExpressionNode* ParseAnd();
  TExpressionNode* ParseComparison();
  TExpressionNode* ParseAdditive();
  TExpressionNode* ParseMultiplicative();
  TExpressionNode* ParsePrimary();
  TExpressionNode* ParseBetween(TExpressionNode* node);
  TExpressionNode* ParseFunction();
  TExpressionNode* ParseInList();
  std::string ParseDottedName();
  TExpressionType LexemToOperator(int code);
  static TExpressionType LexemToFunction(int code);
  TFieldDesc* FieldOrRaise(const std::string& name);
  [[noreturn]] void Illegal() {
    RaiseIllegalExpression();
    throw Exception("Illegal expression");
  }

  TBoolParser* FParser = nullptr;
  int FCode = 0;
  std::string FLexemText;
  int FDepth = 0;
};

class TFilter : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseIllegalExpression() override;
};

class TAggregateExpression : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseIllegalExpression() override;
};

class TInternalCalcExpression : public TCondition {
public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseIllegalExpression() override;
};

class TConstraint : public TCondition {
public:
  TConstraint(TData* owner, std::string text, std::string errorMessage, bool parseNow = false);
  std::string ErrorMessage;
  std::string AliasName;
  bool RefersOtherFields = false;
  [[noreturn]] void RaiseIllegalExpression() override;
  void Parse() override;
  void FreeExpression() override;
  [[noreturn]] void RaiseConstraintError() const;
};

class TFieldConstraint : public TConstraint {
public:
  TFieldConstraint(TData* owner, std::string text, std::string errorMessage, TFieldDesc* ownField,
                   bool parseNow = false);
  TFieldDesc* OwnField;
  TFieldDesc* FindField(const std::string& name) override;
};
