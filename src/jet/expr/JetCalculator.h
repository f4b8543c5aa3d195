// The visitors over Access expression trees: the normaliser, which gives *
// and / precedence over + and - in trees whose parser did not, and the
// calculator, which computes a tree's value against one row.
//
// Values follow Access: Null propagates through arithmetic and
// comparisons; "&" joins text and treats Null as empty text (Null only when
// both sides are); AND, OR and NOT use three-valued logic (Null AND False is
// False, Null OR True is True, NOT Null is Null). Arithmetic follows the
// Variant arithmetic (VarAdd and the others): decimal, then float, then
// currency, then 64-bit integers. A date plus or minus a number is a date
// moved by that many days; a date minus a date is a number of days. Text
// with text under "+" is joined; text with a number is read as a number.
// "\", Mod, "^", Like and the bitwise Xor, Eqv and Imp compute as the SQL
// of stored queries does (JetOperators.h); Xor, Eqv and Imp of two Yes/No
// values (or Null) give a Yes/No value. Between is low <= x And x <= high,
// In x = item Or x = item ..., both in three-valued logic; Is Null is never
// Null.
#pragma once

#include <memory>
#include <string>

#include "jet/expr/JetParser.h"

class TJetColumnSet;

class TJetExpressionVisitor {
public:
  virtual ~TJetExpressionVisitor() = default;
  // Each answers the node that takes the visited node's place; the caller
  // stores it where the visited node was.
  virtual TJetExpression* VisitGroup(TJetExpression& node);
  virtual TJetExpression* VisitField(TJetExpression& node) { return &node; }
  virtual TJetExpression* VisitConstant(TJetExpression& node) { return &node; }
  virtual TJetExpression* VisitOperation(TJetExpression& node);
  virtual TJetExpression* VisitFunction(TJetExpression& node);
  // By kind; EJetError "Invalid expression" for a kind no parser makes.
  TJetExpression* Visit(TJetExpression& node);

protected:
  // Visits the node that `slot` owns and stores the answer in the slot.
  void VisitSlot(std::unique_ptr<TJetExpression>& slot);
};

class TJetExpressionNormalizer : public TJetExpressionVisitor {
public:
  // Normalises a whole tree; answers its (possibly new) root.
  static std::unique_ptr<TJetExpression> Normalize(std::unique_ptr<TJetExpression> root);
  TJetExpression* VisitOperation(TJetExpression& node) override;
};

class TJetExpressionCalculator : public TJetExpressionVisitor {
public:
  // Computes the tree against the row (nil for a default value, which then
  // may refer to no field); the answer's Value is the result. A field the
  // row does not hold raises EJetError naming it; failures of the
  // arithmetic and of the functions raise EJetError with their message.
  TJetExpression* Calculate(TJetExpression& root, const TJetColumnSet* row);

  TJetExpression* VisitGroup(TJetExpression& node) override;
  TJetExpression* VisitField(TJetExpression& node) override;
  TJetExpression* VisitConstant(TJetExpression& node) override;
  TJetExpression* VisitOperation(TJetExpression& node) override;
  TJetExpression* VisitFunction(TJetExpression& node) override;

  const TJetColumnSet* Row = nullptr;
};

// Parses an expression as the file storage keeps it (a leading "=" is
// dropped) and normalises it; column names go to columnNames when given.
std::unique_ptr<TJetExpression> ParseJetExpression(const std::string& text,
                                                   std::vector<std::string>* columnNames = nullptr);
// Access "&": both texts joined, Null counting as empty text; Null when
// both are Null.
Variant JetConcatValues(const Variant& a, const Variant& b);
// Parses and computes a text without a row (tests, tools).
Variant CalculateJetExpression(const std::string& text, const TJetColumnSet* row = nullptr);
