// The SQL back end of Access expressions: writes the tree the parser reads
// from a clause of a stored query (TJetExpressionParser::ParseQuery) as
// SQLite SQL with Access's meaning (JetQueryTranslator.h says what each
// form becomes).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "jet/expr/JetParser.h"
#include "jet/expr/JetQuerySql.h"

namespace jetquery_detail {

// The SQL of the SELECT a subquery node stands for, with its parts.
using TSubqueryOf = std::function<std::pair<std::string, TSelectParts>(const TJetExpression&)>;

class TExpressionEmitter {
public:
  TExpressionEmitter(TTranslationState& state, TSubqueryOf subquery)
      : FState(state), FSubquery(std::move(subquery)) {}

  TOperand Emit(const TJetExpression& node);

private:
  TOperand Operation(const TJetExpression& node);
  TOperand Logic(const TOperand& a, const TOperand& b, const char* logical, const char* bitwise);
  TOperand Not(const TJetExpression& node);
  TOperand Compare(const TJetExpression& node, const std::string& op);
  TOperand Between(const TJetExpression& node, bool negate);
  TOperand In(const TJetExpression& node, bool negate);
  TOperand Constant(const TJetExpression& node);
  TOperand Name(const TJetExpression& node);
  TOperand Parameter(const std::string& name, const std::string& field);
  TOperand Function(const TJetExpression& node);
  std::string Left(const TOperand& a, bool text) const;

  TTranslationState& FState;
  TSubqueryOf FSubquery;
};

TOperand MakeOperand(std::string sql, TKind kind);
// A column of a source as an operand.
TOperand ColumnOperand(const TSource& s, const TJetQueryColumn& c);

}  // namespace jetquery_detail
