// The SQL back end of Access expressions: writes the tree the parser reads
// from a clause of a stored query (TJetExpressionParser::ParseQuery) as
// SQLite SQL with Access's meaning (JetQueryTranslator.h says what each
// form becomes).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  TOperand EmitNode(const TJetExpression& node);
  TOperand Operation(const TJetExpression& node);
  TOperand Logic(const TOperand& a, const TOperand& b, const char* logical, const char* bitwise);
  TOperand Not(const TJetExpression& node);
  TOperand Met(const TOperand& other, const TJetExpression& node, const TOperand& o) const;
  TOperand Converted(const TOperand& o, TKind to, const TJetExpression* node = nullptr) const;
  TOperand DateNumber(const TOperand& o) const;
  TOperand Number(const TOperand& o) const;
  TOperand Compare(const TJetExpression& node, const std::string& op);
  TOperand Between(const TJetExpression& node, bool negate);
  TOperand In(const TJetExpression& node, bool negate);
  TOperand Constant(const TJetExpression& node);
  TOperand Name(const TJetExpression& node);
  std::optional<TOperand> SourceColumn(const TScope& scope, const std::string& qualifier,
                                       const std::string& column) const;
  TOperand Parameter(const std::string& name, const std::string& field);
  TOperand Function(const TJetExpression& node);
  // A function call with its arguments translated.
  struct TCall {
    std::string Name, Upper;
    std::vector<TOperand> Args;
    // "Wrong number of arguments" unless low to high arguments are given.
    void Count(size_t low, size_t high) const;
    // The arguments from the given one on, as values.
    std::vector<std::string> Values(size_t from) const;
  };
  std::optional<TOperand> Aggregate(const TCall& call);
  std::optional<TOperand> Choice(const TCall& call);
  std::optional<TOperand> Conversion(const TCall& call);
  TOperand Library(TCall call);
  std::string Left(const TOperand& a, bool text) const;

  TTranslationState& FState;
  TSubqueryOf FSubquery;
};

TOperand MakeOperand(std::string sql, TKind kind);
// A column of a source as an operand.
TOperand ColumnOperand(const TSource& s, const TJetQueryColumn& c);

}  // namespace jetquery_detail
