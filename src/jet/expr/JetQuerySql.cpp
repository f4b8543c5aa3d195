// Writing a stored query's SELECT as SQLite text.
#include "jet/expr/JetQuerySql.h"

#include "jet/expr/JetQuerySqlFunctions.h"

#include "jet/storage/JetConsts.h"
#include "platform/Format.h"

namespace jetquery_detail {

std::string JoinList(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
  return s;
}

std::string ComposeSelect(const TSelectParts& p) {
  std::string body;
  if (!p.From.empty()) body += " FROM " + p.From;
  if (!p.Where.empty()) body += " WHERE " + p.Where;
  const bool byGroup = p.Distinct && p.GroupBy.empty() && p.Having.empty() && !p.Aggregate && p.NamesKnown &&
                       !p.DistinctKeys.empty() && p.DistinctKeys.size() == p.Columns.size();
  if (byGroup) body += " GROUP BY " + JoinList(p.DistinctKeys);
  if (!p.GroupBy.empty()) body += " GROUP BY " + JoinList(p.GroupBy);
  if (!p.Having.empty()) body += " HAVING " + p.Having;
  const bool distinct = p.Distinct && !byGroup;
  const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") +
                           JoinList(distinct && p.CollatedColumns.size() == p.Columns.size() ? p.CollatedColumns
                                                                                            : p.Columns);
  const std::string order = p.OrderBy.empty() ? std::string() : " ORDER BY " + JoinList(p.OrderBy);
  if (!p.Top) return head + body + order;
  // The share of a row count n percent takes, rounded up.
  auto share = [&](const std::string& count) {
    const std::string x = "(" + count + " * " + p.TopCount + " / 100.0)";
    return "(CAST(" + x + " AS INTEGER) + (" + x + " > CAST(" + x + " AS INTEGER)))";
  };
  std::string limit;
  if (p.OrderBy.empty() || distinct || byGroup) {
    // No order, no ties; after DISTINCT the rank of a row is not known.
    limit = p.Percent ? "(SELECT " + share("COUNT(*)") + " FROM (" + head + body + "))" : p.TopCount;
  } else {
    // The rows ranked within the first n, ties with the n-th included,
    // are the first rows of the order: their count is the limit.
    const std::string rank = "RANK() OVER (ORDER BY " + JoinList(p.OrderBy) + ") AS jet_rank";
    if (p.Percent)
      limit = "(SELECT COUNT(*) FROM (SELECT " + rank + ", COUNT(*) OVER () AS jet_rows" + body +
              ") WHERE jet_rank <= " + share("jet_rows") + ")";
    else
      limit = "(SELECT COUNT(*) FROM (SELECT " + rank + body + ") WHERE jet_rank <= " + p.TopCount + ")";
  }
  return head + body + order + " LIMIT " + limit;
}

std::string ValueSelect(TSelectParts p, bool grouping, std::vector<TJetQueryColumn>& columns) {
  if (grouping || p.Distinct || p.Top || !p.GroupBy.empty() || !p.Having.empty() || !p.NamesKnown ||
      p.Values.size() != p.Columns.size() || columns.size() != p.Columns.size())
    return std::string();
  bool variant = false;
  for (size_t i = 0; i < p.Values.size(); ++i) {
    const TOperand& v = p.Values[i];
    if (v.ColumnText.empty()) continue;
    variant = true;
    p.Columns[i] = (v.Column ? v.Sql : Value(v)) + " AS " + SqlName(columns[i].Name);
    columns[i].ValueKind = v.Kind;
    columns[i].Short = v.Short;
    columns[i].Wide = v.Wide;
  }
  return variant ? ComposeSelect(p) : std::string();
}

std::string ComposeUnion(const std::vector<std::string>& parts, const std::vector<bool>& all,
                         const TSelectParts& first, const TTranslationState& state) {
  // The parts up to the last UNION are made distinct together; the ones
  // after it are added as they are.
  size_t distinct = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (!all[i]) distinct = i + 2;
  const bool collated = state.Collation && first.NamesKnown && !first.Names.empty();
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += collated || all[i - 1] ? " UNION ALL " : " UNION ";
    s += parts[i];
    if (!collated || i + 1 != distinct) continue;
    // SQLite's UNION compares text by its code units: the rows are made
    // distinct by a GROUP BY of every output column, text in Access's
    // collation, which keeps the columns bare (and their declared types).
    std::vector<std::string> keys;
    for (size_t k = 0; k < first.Names.size(); ++k) {
      const TKind kind = first.Names[k].Kind;
      const std::string key = std::to_string(k + 1);
      keys.push_back(kind == TKind::Text || kind == TKind::Any || kind == TKind::Null ? state.Collate(key) : key);
    }
    s = "SELECT * FROM (" + s + ") GROUP BY " + JoinList(keys);
  }
  return s;
}

void UniteUnionColumns(std::vector<std::string>& parts, const std::vector<TSelectParts>& columns,
                       TSelectParts& first) {
  const size_t count = first.Names.size();
  for (const TSelectParts& c : columns)
    if (!c.NamesKnown || c.Names.size() != count) return;
  // What a Text column of the union takes as its text: dates, numbers
  // (Currency among them) and Yes/No values.
  auto converted = [](TKind k) {
    return k == TKind::Date || k == TKind::DateOrNumber || k == TKind::Integer || k == TKind::Single ||
           k == TKind::Number || k == TKind::Currency || k == TKind::Decimal || k == TKind::Logical;
  };
  auto textOf = [](TKind k, const std::string& name) {
    if (k == TKind::Single) return "JET_SINGLE_TEXT(" + name + ")";
    if (k == TKind::Logical) return "JET_TEXT((- " + name + "))";
    return "JET_TEXT(" + name + ")";
  };
  std::vector<bool> toText(count, false);
  for (size_t k = 0; k < count; ++k) {
    bool text = false, other = false;
    for (const TSelectParts& c : columns) {
      text = text || c.Names[k].Kind == TKind::Text;
      other = other || converted(c.Names[k].Kind);
    }
    toText[k] = text && other;
  }
  for (size_t i = 0; i < parts.size() && i < columns.size(); ++i) {
    const std::vector<TJetQueryColumn>& names = columns[i].Names;
    std::set<std::string> distinct;
    bool wrap = false;
    for (size_t k = 0; k < count; ++k) {
      distinct.insert(AsciiUpperCase(names[k].Name));
      wrap = wrap || (toText[k] && converted(names[k].Kind));
    }
    if (!wrap) continue;
    // A part whose columns share a name is read by place: its columns
    // are given names of their own first.
    const bool byPlace = distinct.size() != count;
    std::vector<std::string> places, items;
    for (size_t k = 0; k < count; ++k) {
      const std::string name = SqlName(names[k].Name);
      const std::string column = byPlace ? "[jet_column_" + std::to_string(k + 1) + "]" : name;
      places.push_back(column);
      items.push_back((toText[k] && converted(names[k].Kind) ? textOf(names[k].Kind, column) : column) + " AS " +
                      name);
    }
    parts[i] = "SELECT " + JoinList(items) + " FROM (" +
               (byPlace ? "WITH [jet_part](" + JoinList(places) + ") AS (" + parts[i] + ") SELECT * FROM [jet_part]"
                        : parts[i]) +
               ")";
    if (i == 0)
      for (size_t k = 0; k < count; ++k)
        if (toText[k] && converted(names[k].Kind)) first.Names[k].Declared = false;
  }
  for (size_t k = 0; k < count; ++k)
    if (toText[k]) first.Names[k].Kind = TKind::Text;
}

// A name as SQLite can read only a name: in brackets (Access names hold
// none), in backquotes when it does hold one.
std::string SqlName(const std::string& name) {
  if (name.find(']') == std::string::npos) return "[" + name + "]";
  std::string s = "`";
  for (char c : name) {
    if (c == '`') s += '`';
    s += c;
  }
  return s + "`";
}

std::string TTranslationState::SourceSql(const std::string& table, const std::string& alias) const {
  const std::string& name = alias.empty() ? table : alias;
  for (const TSource& s : Scopes.back().Sources)
    if (AsciiSameText(s.Name, name) && !s.ValueSelect.empty()) return "(" + s.ValueSelect + ") AS " + SqlName(name);
  return SqlName(table) + (alias.empty() ? "" : " AS " + SqlName(alias));
}

std::string TTranslationState::Call(const std::string& name, const std::string& written,
                                    const std::string& arguments) const {
  if (QueryName.empty()) return written + "(" + arguments + ")";
  return std::string(JetInQueryFunction) + "(" + SqlString(QueryName) + ", " + SqlString(name) +
         (arguments.empty() ? "" : ", " + arguments) + ")";
}

std::string SqlString(const std::string& text) {
  std::string s = "'";
  for (char c : text) {
    if (c == '\'') s += '\'';
    s += c;
  }
  return s + "'";
}

// A number of the TOP modifier: digits with at most one ".".
bool IsTopCount(const std::string& text) {
  if (text.empty() || text[0] == '.') return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots <= 1 && text.back() != '.';
}

// The select items with their Access names: an alias as given; a column
// by its field's name, qualified by its source where two items share it;
// an expression without alias Expr1000, Expr1001, ... by its place in the
// list. An alias that is another item's name is refused, as Access does.
void NameItems(const std::vector<TSelectItem>& items, const TTranslationState& state, TSelectParts& p) {
  p.Aggregate = state.Aggregate;
  std::vector<std::string> names(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TSelectItem& item = items[i];
    if (item.Star) continue;
    if (!item.Alias.empty()) names[i] = item.Alias;
    else if (item.Value.Column) names[i] = item.Value.Field;
    else names[i] = "Expr" + std::to_string(1000 + i);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Star || !items[i].Alias.empty() || !items[i].Value.Column || items[i].Value.Source.empty()) continue;
    for (size_t j = 0; j < items.size(); ++j) {
      if (j == i || items[j].Star || !items[j].Alias.empty() || !AsciiSameText(items[j].Value.Field, names[i]))
        continue;
      names[i] = items[i].Value.Source + "." + items[i].Value.Field;
      break;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Alias.empty()) continue;
    for (size_t j = 0; j < items.size(); ++j)
      if (j != i && AsciiSameText(names[j], names[i]))
        throw EJetError(Format("the name \"%s\" is given to two columns", names[i]));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const TSelectItem& item = items[i];
    if (item.Star) {
      p.Columns.push_back(item.Value.Sql);
      p.NamesKnown = false;
      continue;
    }
    // A Yes/No column as it stands keeps its values; other truth values
    // are Access's -1 and 0. Text of a DISTINCT list compares as Access's.
    const TOperand v = AsColumn(item.Value);
    const std::string sql = v.Column ? v.Sql : Value(v);
    const std::string key = v.Kind == TKind::Text || v.Kind == TKind::Any ? state.Collate(sql) : sql;
    if (p.Distinct) {
      p.DistinctKeys.push_back(key);
      p.CollatedColumns.push_back(key + " AS " + SqlName(names[i]));
    }
    p.Columns.push_back(sql + " AS " + SqlName(names[i]));
    p.Values.push_back(item.Value);
    const TKind kind = v.Column || v.Kind != TKind::Logical ? v.Kind : TKind::Integer;
    p.Names.push_back({names[i], kind, v.Column && v.Declared, v.Short, v.Wide});
  }
}

}  // namespace jetquery_detail
