/*
 * Rebuilds the SQL text of a stored query from its MSysQueries rows. Rows are first grouped by
 * attribute in the order they arrive; the text is then assembled clause by clause from those
 * groups, so loading must come before GetSQL. SELECT queries take the longer path, where the FROM
 * clause is built as a small tree of tables and joins that is folded together row by row and then
 * written out recursively. Union queries join two stored SELECT texts instead.
 */
#include "jet/expr/JetQuery.h"

#include <list>
#include <memory>

#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

// RowsOf returns a reference, so an attribute without rows needs an empty vector that outlives the
// call.
const std::vector<TJetQueryRow> NoRows;

// Decides whether a name can stand without brackets. An empty name cannot, nor can one with a
// blank, punctuation or a byte from 0x80 up. The loop variable is unsigned because std::isalnum
// must not be given a negative value.
bool IsPlainName(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_') || c >= 0x80) return false;
  return true;
}

// Text already in brackets is returned as it is, so brackets are not doubled.
std::string Quoted(const std::string& text) {
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') return text;
  return "[" + text + "]";
}

// With split, each dotted part is judged by itself: "Order Details.Price" becomes "[Order
// Details].Price". Without it a dot belongs to the name, so "a.b" becomes "[a.b]".
std::string NameText(const std::string& name, bool split) {
  std::vector<std::string> parts;
  if (split) {
    size_t start = 0;
    for (;;) {
      size_t dot = name.find('.', start);
      parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  } else {
    parts.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ".";
    out += IsPlainName(parts[i]) ? parts[i] : Quoted(parts[i]);
  }
  return out;
}

std::string AliasText(const std::string& alias) {
  return alias.empty() ? std::string() : " AS " + NameText(alias, false);
}

// A source of the FROM clause: a table or a join of two sources.
class TJetTableSource {
public:
  virtual ~TJetTableSource() = default;
  virtual bool Contains(const std::string& name) const = 0;
  virtual std::string GetSQL(bool topLevel) const = 0;
  // False means the condition was not taken; a plain table has no ON clause to put it in.
  virtual bool AddJoinCondition(int32_t, const std::string&) { return false; }
};

class TJetSimpleTable : public TJetTableSource {
public:
  // Name is what join rows are matched against, ignoring ASCII case; Text is what gets written.
  // They differ when the table has an alias or a prefix.
  TJetSimpleTable(std::string name, std::string text) : Name(std::move(name)), Text(std::move(text)) {}
  bool Contains(const std::string& name) const override { return AsciiSameText(Name, name); }
  std::string GetSQL(bool) const override { return Text; }
  std::string Name, Text;
};

class TJetJoin : public TJetTableSource {
public:
  TJetJoin(std::unique_ptr<TJetTableSource> left, std::unique_ptr<TJetTableSource> right, int32_t type,
           const std::string& condition)
      : Left(std::move(left)), Right(std::move(right)), JoinType(type) {
    Conditions.push_back(condition);
  }
  bool Contains(const std::string& name) const override {
    return Left->Contains(name) || Right->Contains(name);
  }
  bool AddJoinCondition(int32_t type, const std::string& condition) override {
    // Conditions of one join share its single JOIN word, so a row of another type is refused and
    // the caller raises the error.
    if (type != JoinType) return false;
    // Later rows go in front: condition A followed by B is written "(B) AND (A)".
    Conditions.insert(Conditions.begin(), condition);
    return true;
  }
  std::string GetSQL(bool topLevel) const override {
    const char* word;
    switch (JoinType) {
      case 1: word = " INNER JOIN "; break;
      case 2: word = " LEFT JOIN "; break;
      case 3: word = " RIGHT JOIN "; break;
      default: throw EJetError(Format("Unsupported JOIN type %d", JoinType));
    }
    // Nested joins are put in parentheses to fix their grouping; the outermost one goes without.
    std::string s = topLevel ? "" : "(";
    s += Left->GetSQL(false) + word + Right->GetSQL(false) + " ON ";
    if (!Conditions.empty()) {
      s += "(";
      for (size_t i = 0; i < Conditions.size(); ++i) s += (i ? ") AND (" : "") + Conditions[i];
      s += ")";
    }
    if (!topLevel) s += ")";
    return s;
  }
  std::unique_ptr<TJetTableSource> Left, Right;
  int32_t JoinType;
  std::vector<std::string> Conditions;
};

}  // namespace

std::string JetQuoteName(const std::string& name) { return NameText(name, true); }

void TJetQuery::AddRow(const TJetQueryRow& row) {
  // A type row (attribute 1) carries nothing the SQL text needs; it is
  // passed over whatever the query type.
  if (row.Attribute == jaTYPE) return;
  // Arrival order is kept and matters: it gives the order of columns and sort keys, the nesting of
  // joins, and which WHERE row wins.
  Rows[row.Attribute].push_back(row);
}

TJetQueryRow TJetQuery::RowFrom(const TJetColumnSet& row) {
  // A missing column reads as 0, which is why HasFlag separately records whether Flag held a
  // value.
  auto integer = [&](const char* name) {
    const TJetValue* v = row.FindValue(name);
    return v ? static_cast<int32_t>(JetStoredInteger(*v, Format("\"%s\" in MSysQueries", name))) : 0;
  };
  TJetQueryRow q;
  q.ObjectId = integer("ObjectId");
  q.Attribute = integer("Attribute");
  const TJetValue* flag = row.FindValue("Flag");
  q.HasFlag = flag && !flag->IsNull();
  q.Flag = integer("Flag");
  q.Expression = row.GetAsString("Expression");
  q.Name1 = row.GetAsString("Name1");
  q.Name2 = row.GetAsString("Name2");
  return q;
}

// Rows are appended to those already held, so loading twice into the same object would repeat
// columns and joins.
void TJetQuery::LoadRows(TJetTable& queries) {
  TJetCursor cursor(queries);
  TJetColumnSet pattern;
  pattern.AddInteger("ObjectId", ObjectId);
  for (bool found = cursor.FindFirstRow(pattern); found; found = cursor.FindNextRow(pattern))
    AddRow(RowFrom(*cursor.GetCurrentRow(JetQueryColumns)));
}

const std::vector<TJetQueryRow>& TJetQuery::RowsOf(int attribute) const {
  auto it = Rows.find(attribute);
  return it == Rows.end() ? NoRows : it->second;
}

std::string TJetQuery::GetSQL() const {
  if (QueryType == 0) return BuildSelectSQL();
  if (QueryType == 128) return BuildUnionSQL();
  throw EJetError("Query type is not supported");
}

namespace {

// Name1 of "D", in either case, marks a descending key; with anything else no direction is
// written.
std::string OrderByList(const std::vector<TJetQueryRow>& rows) {
  std::string s;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) s += ", ";
    s += rows[i].Expression;
    if (AsciiSameText(rows[i].Name1, "D")) s += " DESC";
  }
  return s;
}

// WHERE and HAVING rows: a later row replaces an earlier one.
std::string LastExpression(const std::vector<TJetQueryRow>& rows) {
  return rows.empty() ? std::string() : rows.back().Expression;
}

}  // namespace

std::string TJetQuery::BuildSelectSQL() const {
  const auto& flags = RowsOf(jaFLAG);
  const auto& columns = RowsOf(jaCOLUMN);
  std::string s = "SELECT ";
  if (!flags.empty()) {
    // The first flag row decides the modifiers. A Flag of 50 (2 + 16 + 32) with Name1 "10" gives
    // "DISTINCT TOP 10 PERCENT".
    int32_t f = flags.front().Flag;
    std::string modifier;
    if (f & 2)
      modifier = "DISTINCT";
    else if (f & 8)
      modifier = "DISTINCTROW";
    // TOP goes with either of them ("SELECT DISTINCTROW TOP 10 ..."): dropping
    // it would make the query return every row.
    if ((f & 16) && (modifier.empty() || !flags.front().Name1.empty())) {
      if (!modifier.empty()) modifier += ' ';
      modifier += "TOP ";
      modifier += flags.front().Name1;
      if (f & 32) modifier += " PERCENT";
    }
    if (!modifier.empty()) s += modifier + " ";
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) s += ", ";
    s += columns[i].Expression + AliasText(columns[i].Name1);
  }
  // Bit 1 adds a star after the listed columns, or alone when there are none.
  if (!flags.empty() && (flags.front().Flag & 1)) s += (columns.empty() ? "" : ", ") + std::string("*");
  std::string from = BuildFromClause();
  if (!from.empty()) s += "\r\nFROM " + from;
  std::string where = LastExpression(RowsOf(jaWHERE));
  if (!where.empty()) s += "\r\nWHERE " + where;
  const auto& groups = RowsOf(jaGROUPBY);
  std::string group;
  for (size_t i = 0; i < groups.size(); ++i) group += (i ? ", " : "") + groups[i].Expression;
  if (!group.empty()) s += "\r\nGROUP BY " + group;
  std::string having = LastExpression(RowsOf(jaHAVING));
  if (!having.empty()) s += "\r\nHAVING " + having;
  std::string order = OrderByList(RowsOf(jaORDERBY));
  if (!order.empty()) s += "\r\nORDER BY " + order;
  return s;
}

std::string TJetQuery::UnionPart(const char* alias) const {
  for (const auto& r : RowsOf(jaTABLE))
    if (AsciiSameText(r.Name2, alias)) return r.Expression;
  return std::string();
}

std::string TJetQuery::BuildUnionSQL() const {
  const auto& flags = RowsOf(jaFLAG);
  std::string s = UnionPart("X7YZ_____1") + "\r\nUNION ";
  // ALL needs a flag row with bit 2 clear; without a flag row a plain UNION is written.
  if (!flags.empty() && !(flags.front().Flag & 2)) s += "ALL ";
  s += "\r\n" + UnionPart("X7YZ_____2");
  std::string order = OrderByList(RowsOf(jaORDERBY));
  if (!order.empty()) s += "\r\nORDER BY " + order;
  return s;
}

// Each join row takes its two sides out of the source list and puts back one combined source, so
// later rows can join onto it. With tables A, B, C and joins A-B, then B-C, the second row finds B
// inside the first join and gives "(A ... B ON ...) ... C ON ...". Sources left unjoined are
// separated by commas.
std::string TJetQuery::BuildFromClause(const TJetFromForm* form) const {
  std::list<std::unique_ptr<TJetTableSource>> sources;
  for (const auto& r : RowsOf(jaTABLE)) {
    std::string text;
    if (form) {
      text = form->Table(r);
    } else {
      if (!r.Expression.empty()) text += Quoted(r.Expression) + ".";
      if (!r.Name1.empty()) text += NameText(r.Name1, true);
      text += AliasText(r.Name2);
    }
    // An alias replaces the table name for matching, so join rows must refer to the alias where
    // there is one.
    sources.push_back(std::make_unique<TJetSimpleTable>(r.Name2.empty() ? r.Name1 : r.Name2, text));
  }
  for (const auto& j : RowsOf(jaJOIN)) {
    std::unique_ptr<TJetTableSource> left, right;
    TJetTableSource* same = nullptr;
    // Erasing yields the next iterator, so the loop advances by hand only when a source is kept.
    for (auto it = sources.begin(); it != sources.end();) {
      TJetTableSource* src = it->get();
      if (!left && !same && src->Contains(j.Name1)) {
        if (!right && src->Contains(j.Name2)) {
          // Both names lie in one source already, so this row adds a condition to that source's
          // outermost join instead of making a new join.
          same = src;
          break;
        }
        left = std::move(*it);
        it = sources.erase(it);
      } else if (!right && src->Contains(j.Name2)) {
        right = std::move(*it);
        it = sources.erase(it);
      } else {
        ++it;
      }
      if (left && right) break;
    }
    const std::string condition = form ? form->Condition(j.Expression) : j.Expression;
    if (same) {
      if (!same->AddJoinCondition(j.Flag, condition))
        throw EJetError(Format("Inconsistent join types for %s and %s", j.Name1, j.Name2));
      continue;
    }
    // A name found in no source still becomes a side of the join, written from the join row
    // itself.
    if (!left) left = std::make_unique<TJetSimpleTable>(j.Name1, form ? form->Name(j.Name1) : j.Name1);
    if (!right) right = std::make_unique<TJetSimpleTable>(j.Name2, form ? form->Name(j.Name2) : j.Name2);
    // The new join goes to the end of the list: tables A, B, C with a join A-B come out as C, then
    // the join.
    sources.push_back(std::make_unique<TJetJoin>(std::move(left), std::move(right), j.Flag, condition));
  }
  std::string s;
  bool first = true;
  for (const auto& src : sources) {
    if (!first) s += ", ";
    s += src->GetSQL(true);
    first = false;
  }
  return s;
}
