// The SQL side of the stored-query translator: what it knows of a
// translated operand (its SQLite text and kind), the names a SELECT sees
// (its sources and aliases, scope by scope), the state the texts of one
// query share, and the writing of a SELECT's parts as one SQLite SELECT
// (DISTINCT, GROUP BY, TOP with its ties, the Access names of the items).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jet/expr/JetQueryTranslator.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace jetquery_detail {

using TKind = TJetSqlKind;

// A translated operand: its SQL and what is known of its type. A Logical
// operand's SQL is SQLite's truth (1, 0 or Null): as a condition it
// stands as it is, as a value it is Access's -1 or 0 (Value()).
struct TOperand {
  std::string Sql;
  TKind Kind = TKind::Any;
  // A column as it stands: its name and the name of its source (empty
  // when it was not resolved), and whether SQLite declares its type.
  bool Column = false;
  bool Declared = false;
  std::string Field, Source;
  // A whole number of 16 bits: a Byte or Integer column, a literal that
  // fits (TJetQueryColumn::Short).
  bool Short = false;
  // A whole number that may pass 32 bits (TJetQueryColumn::Wide).
  bool Wide = false;
  // Int or Fix of a choice of dates and numbers: as a select item a column
  // of numbers, a date its date number (in an expression each row's
  // value).
  bool DateNumberItem = false;
  // A Variant of one-argument Nz: Sql and Kind are its value, which keeps
  // its type inside expressions ('' for Null); as a column, or as a key of
  // ORDER BY or GROUP BY, it is Text: this SQL. Empty for other operands.
  std::string ColumnText;
};

// The value of an operand in an expression: Yes/No and truth values as -1
// and 0.
inline std::string Value(const TOperand& o) { return o.Kind == TKind::Logical ? "(- " + o.Sql + ")" : o.Sql; }

// An operand as a column of a select list or a key of ORDER BY or GROUP
// BY: the Text of a one-argument Nz, any other as it is.
inline TOperand AsColumn(const TOperand& o) {
  if (o.ColumnText.empty()) return o;
  TOperand text;
  text.Sql = o.ColumnText;
  text.Kind = TKind::Text;
  return text;
}

// A source of a SELECT: a table, a view or a subquery, by the name the
// query gives it.
struct TSource {
  std::string Name;
  bool Known = false;
  std::vector<TJetQueryColumn> Columns;
  // The SELECT read in place of a stored query (its value select); empty
  // when the table or view itself is read.
  std::string ValueSelect;
  const TJetQueryColumn* Find(const std::string& column) const {
    for (const auto& c : Columns)
      if (AsciiSameText(c.Name, column)) return &c;
    return nullptr;
  }
};

// The names one SELECT sees: its sources, and the aliases of its select
// list (Access lets the other clauses use them).
struct TScope {
  std::vector<TSource> Sources;
  std::vector<std::pair<std::string, TOperand>> Aliases;
  // Of the expressions read since the last reset (the select list): the
  // first column of these sources read outside an aggregate, and whether
  // an aggregate was read; aggregates being read now.
  std::string Bare;
  bool Aggregated = false;
  int AggregateDepth = 0;
  // Every column of these sources read outside an aggregate since the
  // last reset: its name as written and its SQL.
  std::vector<std::pair<std::string, std::string>> BareColumns;
  // The expressions read since the last reset that read such columns
  // (the column itself too), each after those inside it: the hash of its
  // SQL, its columns (BareColumns[From, To)), and a call's text as
  // written (for the message; empty for other expressions).
  struct TReadExpression {
    size_t Hash = 0, From = 0, To = 0;
    std::string Call;
  };
  std::vector<TReadExpression> ReadExpressions;
  // Whether the SELECT groups (GROUP BY, or an aggregate in its list), and
  // the hashes of the SQL of its GROUP BY keys.
  bool Grouping = false;
  std::set<size_t> Grouped;
  // Forgets the columns and expressions read.
  void ForgetRead() {
    BareColumns.clear();
    ReadExpressions.clear();
  }
  // Access refuses a column beside an aggregate without GROUP BY: the
  // select list just read, with the query's GROUP BY keys.
  void CheckAggregate(bool grouped) const {
    if (Aggregated && !grouped && !Bare.empty())
      throw EJetError(Format("You tried to execute a query that does not include the specified expression '%s' as "
                             "part of an aggregate function",
                             Bare));
  }
  // The GROUP BY keys just read are the expressions read that are inside
  // no other.
  void KeepGrouped() {
    for (size_t i = 0; i < ReadExpressions.size(); ++i) {
      const TReadExpression& e = ReadExpressions[i];
      bool inner = false;
      for (size_t j = i + 1; j < ReadExpressions.size() && !inner; ++j)
        inner = ReadExpressions[j].From <= e.From && e.To <= ReadExpressions[j].To;
      if (!inner) Grouped.insert(e.Hash);
    }
    ForgetRead();
  }
  // Access refuses, in a query that groups or aggregates, an expression of
  // its select list, ORDER BY or HAVING (the columns and expressions this
  // scope, or `read`, read since the last reset) that is not grouped: a
  // column is grouped inside an aggregate or inside an expression that is
  // a GROUP BY key (the key itself, or built of keys and constants). The
  // message names the innermost call around the column, or the column.
  void CheckGrouped() const { CheckGrouped(*this); }
  void CheckGrouped(const TScope& read) const {
    if (!Grouping) return;
    for (size_t i = 0; i < read.BareColumns.size(); ++i) {
      const std::string* named = nullptr;
      bool grouped = false;
      for (const TReadExpression& e : read.ReadExpressions) {
        if (e.From > i || i >= e.To) continue;
        if (Grouped.count(e.Hash)) {
          grouped = true;
          break;
        }
        if (!named && !e.Call.empty()) named = &e.Call;
      }
      if (!grouped)
        throw EJetError(Format("You tried to execute a query that does not include the specified expression '%s' "
                               "as part of an aggregate function",
                               named ? *named : read.BareColumns[i].first));
    }
  }
};

// What the texts of one query share while they are translated.
struct TTranslationState {
  std::string QueryName;
  const TJetColumnsOf* ColumnsOf = nullptr;
  bool Collation = true;
  std::vector<std::string> Parameters;
  std::set<std::string> Sources;
  std::vector<TScope> Scopes;
  // Of the names read since the last reset: the upper-case names of their
  // sources, and whether a name had none.
  std::set<std::string> Qualifiers;
  bool Unqualified = false;
  bool Aggregate = false;
  // Expression nodes being written, subqueries within them included: the
  // emitter stops at a bound, so that a damaged text never overflows the
  // stack.
  int EmitDepth = 0;
  // A parameter as Access names it in its PARAMETERS list: the parts of a
  // form reference joined by "!" without brackets.
  void AddParameter(const std::string& name) {
    std::string plain;
    for (char c : name)
      if (c != '[' && c != ']') plain += c;
    for (const auto& p : Parameters)
      if (AsciiSameText(p, plain)) return;
    Parameters.push_back(plain);
  }
  // A table or view of the FROM clause in the innermost scope.
  void AddSource(const std::string& table, const std::string& alias) {
    TSource source;
    source.Name = alias.empty() ? table : alias;
    if (ColumnsOf && *ColumnsOf) {
      if (auto known = (*ColumnsOf)(table)) {
        source.Known = true;
        source.Columns = std::move(known->Columns);
        source.ValueSelect = std::move(known->ValueSelect);
      }
    }
    // Read as it stands, a stored query's Nz columns are its view's Text.
    if (source.ValueSelect.empty())
      for (TJetQueryColumn& c : source.Columns) c.ValueKind = TJetSqlKind::Any;
    Scopes.back().Sources.push_back(std::move(source));
  }
  // A table or view of the FROM clause in the innermost scope as the FROM
  // writes it: its name, or the SELECT read in its place, with its alias.
  std::string SourceSql(const std::string& table, const std::string& alias) const;
  // Whether every source of every scope has known columns: only then is a
  // name that is none of them a parameter.
  bool AllKnown() const {
    if (!ColumnsOf || !*ColumnsOf) return false;
    for (const auto& scope : Scopes)
      for (const auto& source : scope.Sources)
        if (!source.Known) return false;
    return true;
  }
  // A call of a function that may fail on a row's value (`written`: its
  // name as the SQL writes it); in a view, through JET_IN_QUERY, so that
  // the error names the query.
  std::string Call(const std::string& name, const std::string& written, const std::string& arguments) const;
  std::string Call(const std::string& name, const std::string& arguments) const {
    return Call(name, name, arguments);
  }
  // A text comparison in the order of the Access text index keys.
  std::string Collate(const std::string& sql) const { return Collation ? sql + " COLLATE ACCESS" : sql; }
};

// One item of a select list.
struct TSelectItem {
  TOperand Value;
  std::string Alias;
  bool Star = false;  // "*" or "T.*" over a source whose columns are not known
};

// The parts of one SELECT, in SQLite text.
struct TSelectParts {
  bool Distinct = false;
  bool Top = false;
  bool Percent = false;
  std::string TopCount;
  std::vector<std::string> Columns;
  // The output columns: names and kinds; NamesKnown false after a "*" of
  // unknown columns.
  std::vector<TJetQueryColumn> Names;
  bool NamesKnown = true;
  std::string From, Where, Having;
  std::vector<std::string> GroupBy, OrderBy;
  // DISTINCT: the items as keys, text under Access's collation, and
  // whether an item holds an aggregate. A collated item would lose its
  // column's declared type (the type the caller reads it as), so a
  // DISTINCT over rows that are not grouped is written as a GROUP BY of
  // these keys, which keeps the items bare.
  std::vector<std::string> DistinctKeys, CollatedColumns;
  bool Aggregate = false;
  // The select items as read, one per output column (when NamesKnown).
  std::vector<TOperand> Values;
};

// The value select of a stored SELECT (TJetQueryTranslation::ValueSQL):
// the parts with each column of one-argument Nz as its value, that
// column's ValueKind (and Short and Wide) in `columns` (the output columns)
// set to its value's; empty, and `columns` as they are, when no column is
// one, or the SELECT is DISTINCT or TOP, has GROUP BY or HAVING, or
// aggregates (`grouping`).
std::string ValueSelect(TSelectParts p, bool grouping, std::vector<TJetQueryColumn>& columns);
// The items joined by ", ".
std::string JoinList(const std::vector<std::string>& items);
// The SELECT of the parts, with its DISTINCT, GROUP BY and TOP as SQLite
// writes them.
std::string ComposeSelect(const TSelectParts& p);
// SELECTs joined by UNION (all[i] false) or UNION ALL (all[i] true: part
// i + 1 joins the parts before it), as Access joins them: a UNION leaves
// out the rows equal to another as Access compares them, text in the
// collation of the Access text keys (columns: the output columns of the
// first part; a union of parts whose columns are not known compares as
// SQLite does).
std::string ComposeUnion(const std::vector<std::string>& parts, const std::vector<bool>& all,
                         const TSelectParts& first, const TTranslationState& state);
// The columns of a union as Access types them: a column that is text in
// one part and a date, a number or a Yes/No in another is Text, each date
// its general date text and each number its text (a part that gives them
// there is read through a SELECT that converts them: JET_TEXT, by place
// when its columns share a name), and user text stays as it is. parts:
// the SQL of each part, columns: the output columns of each part; first
// (the union's columns) takes the kinds.
void UniteUnionColumns(std::vector<std::string>& parts, const std::vector<TSelectParts>& columns,
                       TSelectParts& first);
// A name as SQLite can read only a name: in brackets (Access names hold
// none), in backquotes when it does hold one.
std::string SqlName(const std::string& name);
// A text as an SQL string literal.
std::string SqlString(const std::string& text);
// A number of the TOP modifier: digits with at most one ".".
bool IsTopCount(const std::string& text);
// The select items with their Access names: an alias as given; a column
// by its field's name, qualified by its source where two items share it;
// an expression without alias Expr1000, Expr1001, ... by its place in the
// list. An alias that is another item's name is refused, as Access does.
void NameItems(const std::vector<TSelectItem>& items, const TTranslationState& state, TSelectParts& p);

}  // namespace jetquery_detail
