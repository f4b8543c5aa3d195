#include "jet/expr/JetQueryTranslator.h"

#include <cmath>
#include <memory>
#include <optional>

#include "foundation/CRParser.h"
#include "jet/expr/JetCalculator.h"
#include "jet/expr/JetFunctionLibrary.h"
#include "jet/expr/JetFunctions.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// The SQL functions of translated text

namespace {

bool IsNullArg(const Variant& v) { return v.IsEmptyOrNull(); }

double NumberArg(const Variant& v, const char* op) {
  Variant n;
  if (!CastVariant(v, varDouble, n)) throw EJetError(Format("Invalid arguments for operator \"%s\"", op));
  return n.AsDouble();
}

// An operand of "\" and Mod: rounded half to even to a whole number.
int64_t WholeArg(const Variant& v, const char* op) {
  const double d = std::nearbyint(NumberArg(v, op));
  if (!(std::fabs(d) < 9.2e18)) throw EJetError(Format("Overflow in operator \"%s\"", op));
  return static_cast<int64_t>(d);
}

Variant SqlConcat(const std::vector<Variant>& args) { return JetConcatValues(args[0], args[1]); }

Variant SqlIntDiv(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const int64_t a = WholeArg(args[0], "\\"), b = WholeArg(args[1], "\\");
  if (b == 0) throw EJetError("Division by zero");
  return Variant(a / b);
}

Variant SqlMod(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const int64_t a = WholeArg(args[0], "Mod"), b = WholeArg(args[1], "Mod");
  if (b == 0) throw EJetError("Division by zero");
  return Variant(a % b);
}

Variant SqlPower(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const double r = std::pow(NumberArg(args[0], "^"), NumberArg(args[1], "^"));
  if (!std::isfinite(r)) throw EJetError("Invalid arguments for operator \"^\"");
  return Variant(r);
}

Variant SqlLike(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  Variant text, pattern;
  if (!CastVariant(args[0], varString, text) || !CastVariant(args[1], varString, pattern))
    throw EJetError("Invalid arguments for operator \"Like\"");
  return Variant(static_cast<int64_t>(JetLikeMatch(text.AsWideString(), pattern.AsWideString())));
}

Variant SqlCDate(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  TDateTime date;
  if (!jetfn::ArgAsDate(args[0], date)) jetfn::InvalidArguments("CDate");
  return Variant::Date(date);
}

Variant SqlQueryError(const std::vector<Variant>& args) { throw EJetError(args[0].AsString()); }

// "/" of a stored query: a floating division; division by zero fails the
// statement naming the query (the third argument).
Variant SqlDivide(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const double a = NumberArg(args[0], "/"), b = NumberArg(args[1], "/");
  if (b == 0) {
    const std::string query = IsNullArg(args[2]) ? std::string() : args[2].AsString();
    if (query.empty()) throw EJetError("Division by zero");
    throw EJetError(Format("Stored query \"%s\": Division by zero", query));
  }
  return Variant(a / b);
}

// "+" where an operand may be text: two texts join (Null when either is
// Null), anything else adds as numbers.
Variant SqlAdd(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  if (args[0].IsText() && args[1].IsText()) return Variant(args[0].AsString() + args[1].AsString());
  Variant a, b;
  if (!CastVariant(args[0], varDouble, a) || !CastVariant(args[1], varDouble, b))
    throw EJetError("Invalid arguments for operator \"+\"");
  const double r = a.AsDouble() + b.AsDouble();
  if (r == std::trunc(r) && std::fabs(r) < 9e15 && !args[0].IsText() && !args[1].IsText() &&
      args[0].IsOrdinal() && args[1].IsOrdinal())
    return Variant(static_cast<int64_t>(r));
  return Variant(r);
}

// The bitwise operators of Access on whole numbers (operands rounded half
// to even), with Access's Null rules: Null And 0 is 0, Null Or -1 is -1,
// anything else with Null is Null.
std::optional<int64_t> BitArg(const Variant& v, const char* op) {
  if (IsNullArg(v)) return std::nullopt;
  return WholeArg(v, op);
}
Variant BitResult(std::optional<int64_t> r) { return r ? Variant(*r) : Variant::Null(); }
std::optional<int64_t> BitAnd(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) return *a & *b;
  if ((a && *a == 0) || (b && *b == 0)) return 0;
  return std::nullopt;
}
std::optional<int64_t> BitOr(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) return *a | *b;
  if ((a && *a == -1) || (b && *b == -1)) return -1;
  return std::nullopt;
}
std::optional<int64_t> BitNot(std::optional<int64_t> a) {
  if (a) return ~*a;
  return std::nullopt;
}
Variant SqlBitAnd(const std::vector<Variant>& args) {
  return BitResult(BitAnd(BitArg(args[0], "And"), BitArg(args[1], "And")));
}
Variant SqlBitOr(const std::vector<Variant>& args) {
  return BitResult(BitOr(BitArg(args[0], "Or"), BitArg(args[1], "Or")));
}
Variant SqlBitNot(const std::vector<Variant>& args) { return BitResult(BitNot(BitArg(args[0], "Not"))); }
Variant SqlBitXor(const std::vector<Variant>& args) {
  const auto a = BitArg(args[0], "Xor"), b = BitArg(args[1], "Xor");
  return a && b ? Variant(*a ^ *b) : Variant::Null();
}
Variant SqlBitEqv(const std::vector<Variant>& args) {
  const auto a = BitArg(args[0], "Eqv"), b = BitArg(args[1], "Eqv");
  return a && b ? Variant(~(*a ^ *b)) : Variant::Null();
}
// a Imp b is (Not a) Or b.
Variant SqlBitImp(const std::vector<Variant>& args) {
  return BitResult(BitOr(BitNot(BitArg(args[0], "Imp")), BitArg(args[1], "Imp")));
}

bool DateArg(const Variant& v, TDateTime& date, const char* op) {
  if (IsNullArg(v)) return false;
  if (!jetfn::ArgAsDate(v, date)) throw EJetError(Format("Invalid arguments for operator \"%s\"", op));
  return true;
}

// A date moved by a number of days (whole and fractional).
Variant SqlDatePlus(const std::vector<Variant>& args) {
  TDateTime date;
  if (!DateArg(args[0], date, "+") || IsNullArg(args[1])) return Variant::Null();
  return Variant(JetDateTimeText(date + NumberArg(args[1], "+")));
}

// The days from the second date to the first.
Variant SqlDateDiff(const std::vector<Variant>& args) {
  TDateTime a, b;
  if (!DateArg(args[0], a, "-") || !DateArg(args[1], b, "-")) return Variant::Null();
  return Variant(a - b);
}

// Int and Fix of a date: the date at midnight.
Variant SqlDateInt(const std::vector<Variant>& args) {
  TDateTime date;
  if (!DateArg(args[0], date, "Int")) return Variant::Null();
  return Variant(JetDateTimeText(std::trunc(date)));
}

}  // namespace

// Access's general date text: the date as m/d/yyyy, the time as
// h:nn:ss AM/PM; the date alone at midnight, the time alone on day 0.
std::string JetGeneralDateText(double value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string date = Format("%d/%d/%d", month, day, year);
  const bool timeZero = hour == 0 && minute == 0 && second == 0;
  if (timeZero) return date;
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const std::string time = std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" + two(minute) + ":" + two(second) +
                           (hour < 12 ? " AM" : " PM");
  if (std::trunc(value) == 0) return time;
  return date + " " + time;
}

namespace {

Variant SqlDateText(const std::vector<Variant>& args) {
  TDateTime date;
  if (IsNullArg(args[0])) return Variant::Null();
  if (!jetfn::ArgAsDate(args[0], date)) return args[0];
  return Variant(JetGeneralDateText(date));
}

}  // namespace

const std::vector<TJetQuerySqlFunction>& JetQuerySqlFunctions() {
  static const std::vector<TJetQuerySqlFunction> functions = {
      {"JET_CONCAT", 2, SqlConcat},     {"JET_INTDIV", 2, SqlIntDiv},     {"JET_MOD", 2, SqlMod},
      {"JET_POWER", 2, SqlPower},       {"JET_LIKE", 2, SqlLike},         {"JET_CDATE", 1, SqlCDate},
      {"JET_DIVIDE", 3, SqlDivide},     {"JET_ADD", 2, SqlAdd},           {"JET_AND", 2, SqlBitAnd},
      {"JET_OR", 2, SqlBitOr},          {"JET_NOT", 1, SqlBitNot},        {"JET_XOR", 2, SqlBitXor},
      {"JET_EQV", 2, SqlBitEqv},        {"JET_IMP", 2, SqlBitImp},        {"JET_DATEPLUS", 2, SqlDatePlus},
      {"JET_DATEDIFF", 2, SqlDateDiff}, {"JET_DATEINT", 1, SqlDateInt},   {"JET_DATETEXT", 1, SqlDateText},
      {JetQueryErrorFunction, 1, SqlQueryError}};
  return functions;
}

namespace {

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  const std::u16string lower = WideLowerCase(std::u16string_view(&c, 1));
  return lower.size() == 1 ? lower[0] : c;
}

// The end of the [...] set starting at `at` (the "["), or npos when the
// bracket is not closed.
size_t SetEnd(std::u16string_view p, size_t at) {
  size_t i = at + 1;
  if (i < p.size() && p[i] == u'!') ++i;
  if (i < p.size() && p[i] == u']') ++i;  // "[]" or "[!]...]": a "]" first is a member
  while (i < p.size() && p[i] != u']') ++i;
  return i < p.size() ? i : std::u16string_view::npos;
}

bool InSet(std::u16string_view set, char16_t c) {
  bool negate = !set.empty() && set[0] == u'!';
  if (negate) set.remove_prefix(1);
  bool found = false;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i + 2 < set.size() && set[i + 1] == u'-') {
      if (FoldCase(set[i]) <= c && c <= FoldCase(set[i + 2])) found = true;
      i += 2;
    } else if (FoldCase(set[i]) == c) {
      found = true;
    }
  }
  return found != negate;
}

}  // namespace

bool JetLikeMatch(std::u16string_view text, std::u16string_view pattern) {
  // Backtracking over the last "*" only: linear in practice, never
  // exponential.
  size_t t = 0, p = 0, starP = std::u16string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char16_t pc = pattern[p];
      const char16_t tc = FoldCase(text[t]);
      if (pc == u'*') {
        starP = ++p;
        starT = t;
        continue;
      }
      if (pc == u'[') {
        const size_t end = SetEnd(pattern, p);
        if (end != std::u16string_view::npos) {
          if (InSet(pattern.substr(p + 1, end - p - 1), tc)) {
            p = end + 1;
            ++t;
            continue;
          }
        } else if (tc == u'[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == u'?' || (pc == u'#' && tc >= u'0' && tc <= u'9') || (pc != u'#' && FoldCase(pc) == tc)) {
        ++p;
        ++t;
        continue;
      }
    }
    if (starP == std::u16string_view::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// ---------------------------------------------------------------------------
// The translator

namespace {

struct TToken {
  int Code = lkEnd;
  std::string Text;
  int64_t End = 0;  // offset just past the lexem
};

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
};

// The value of an operand in an expression: Yes/No and truth values as -1
// and 0.
std::string Value(const TOperand& o) { return o.Kind == TKind::Logical ? "(- " + o.Sql + ")" : o.Sql; }

// A source of a SELECT: a table, a view or a subquery, by the name the
// query gives it.
struct TSource {
  std::string Name;
  bool Known = false;
  std::vector<TJetQueryColumn> Columns;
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
      if (auto columns = (*ColumnsOf)(table)) {
        source.Known = true;
        source.Columns = std::move(*columns);
      }
    }
    Scopes.back().Sources.push_back(std::move(source));
  }
  // Whether every source of every scope has known columns: only then is a
  // name that is none of them a parameter.
  bool AllKnown() const {
    if (!ColumnsOf || !*ColumnsOf) return false;
    for (const auto& scope : Scopes)
      for (const auto& source : scope.Sources)
        if (!source.Known) return false;
    return true;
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
};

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

bool IsQuotedName(const std::string& text) {
  return !text.empty() && (text[0] == '[' || text[0] == '"' || text[0] == '`');
}

// The name inside its quotes.
std::string NameOf(const std::string& text) {
  if (text.size() >= 2 && (text[0] == '[' || text[0] == '"' || text[0] == '`')) {
    const char close = text[0] == '[' ? ']' : text[0];
    std::string inner = text.substr(1, text.back() == close ? text.size() - 2 : text.size() - 1);
    return inner;
  }
  return text;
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
    const TOperand& v = item.Value;
    const std::string sql = v.Column ? v.Sql : Value(v);
    const std::string key = v.Kind == TKind::Text || v.Kind == TKind::Any ? state.Collate(sql) : sql;
    if (p.Distinct) {
      p.DistinctKeys.push_back(key);
      p.CollatedColumns.push_back(key + " AS " + SqlName(names[i]));
    }
    p.Columns.push_back(sql + " AS " + SqlName(names[i]));
    const TKind kind = v.Column || v.Kind != TKind::Logical ? v.Kind : TKind::Integer;
    p.Names.push_back({names[i], kind, v.Column && v.Declared});
  }
}

// The text between the "#" signs of an Access date literal: a date as
// month/day/year (a year of two digits is 1930 to 2029) or year-month-day,
// a time h:nn[:ss] [AM|PM], or both.
bool ParseAccessDate(const std::string& text, TDateTime& value) {
  size_t at = 0;
  auto blanks = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  auto number = [&](int& n, int& digits) {
    n = 0;
    digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
      n = n * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits > 0;
  };
  blanks();
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  const size_t start = at;
  int a, b, c, da, db, dc;
  if (number(a, da) && at < text.size() && (text[at] == '/' || text[at] == '-')) {
    const char separator = text[at++];
    if (!number(b, db) || at >= text.size() || text[at] != separator) return false;
    ++at;
    if (!number(c, dc)) return false;
    if (da >= 3) {
      year = a, month = b, day = c;
    } else {
      month = a, day = b, year = c;
      if (dc <= 2) year += year < 30 ? 2000 : 1900;
    }
    blanks();
  } else {
    at = start;
  }
  if (at < text.size()) {
    if (!number(hour, a) || at >= text.size() || text[at] != ':') return false;
    ++at;
    if (!number(minute, a)) return false;
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!number(second, a)) return false;
    }
    blanks();
    const std::string rest = AsciiUpperCase(text.substr(at));
    if (rest == "AM" || rest == "PM") {
      if (hour < 1 || hour > 12) return false;
      hour = hour % 12 + (rest == "PM" ? 12 : 0);
    } else if (!rest.empty()) {
      return false;
    }
  }
  return TryEncodeDateTime(year, month, day, hour, minute, second, 0, value);
}

// One text (an expression or a SELECT) read and written as SQLite SQL.
class TTextTranslator {
public:
  TTextTranslator(const TParserClass& lexer, const std::string& text, TTranslationState& state) : FState(state) {
    std::unique_ptr<TParser> parser = lexer.Create(text);
    parser->KeepStringQuotes = true;
    parser->OmitBlanks = true;
    parser->OmitComments = true;
    for (;;) {
      TToken t;
      t.Code = parser->GetNext(t.Text);
      if (t.Code == lkEnd) break;
      t.End = parser->CurrPos();
      // The lexer ends a quoted text at the first quote: "a""b" comes as
      // "a" and "b" side by side, which are one text with a quote inside.
      const char quote = t.Text.empty() ? 0 : t.Text[0];
      if ((quote == '"' || quote == '\'') && !FTokens.empty() && FTokens.back().Text[0] == quote &&
          FTokens.back().Code == t.Code && FTokens.back().End == t.End - static_cast<int64_t>(t.Text.size())) {
        FTokens.back().Text += t.Text;
        FTokens.back().End = t.End;
        continue;
      }
      FTokens.push_back(std::move(t));
    }
    // Statement ends.
    while (!FTokens.empty() && FTokens.back().Text == ";") FTokens.pop_back();
  }

  TOperand WholeOperand() {
    TOperand o = Expression();
    ExpectEnd();
    return o;
  }
  // An expression as a value (Yes/No and truth values -1 and 0).
  std::string WholeExpression() { return Value(WholeOperand()); }
  // An expression as a condition (WHERE, HAVING, ON).
  std::string WholeCondition() { return WholeOperand().Sql; }
  // An expression as a key of GROUP BY or ORDER BY: text in Access's order.
  std::string WholeKey() { return Key(WholeOperand()); }

  std::string WholeSelect() {
    std::string s = CompoundSelect().first;
    ExpectEnd();
    return s;
  }
  // A whole SELECT with its output columns.
  std::string WholeSelect(TSelectParts& names) {
    auto [s, parts] = CompoundSelect();
    ExpectEnd();
    names.Names = parts.Names;
    names.NamesKnown = parts.NamesKnown;
    return s;
  }

  // One item of a stored query's select list: an expression, "*" or
  // "T.*" (a star over known columns becomes one item per column).
  std::vector<TSelectItem> WholeSelectItem() {
    std::vector<TSelectItem> items;
    SelectItem(items);
    ExpectEnd();
    return items;
  }

  // The items of "*" (source empty) or "T.*" over the innermost scope.
  std::vector<TSelectItem> Star(const std::string& source) {
    std::vector<TSelectItem> items;
    const TScope& scope = FState.Scopes.back();
    bool known = !scope.Sources.empty();
    bool found = source.empty();
    for (const TSource& s : scope.Sources) {
      if (!source.empty() && !AsciiSameText(s.Name, source)) continue;
      found = true;
      if (!s.Known) known = false;
    }
    if (!found && !source.empty() && FState.AllKnown()) throw EJetError(Format("no source named \"%s\"", source));
    if (!known) {
      TSelectItem item;
      item.Star = true;
      item.Value.Sql = source.empty() ? "*" : SqlName(source) + ".*";
      items.push_back(item);
      if (source.empty()) FState.Unqualified = true;
      else FState.Qualifiers.insert(AsciiUpperCase(source));
      return items;
    }
    for (const TSource& s : scope.Sources) {
      if (!source.empty() && !AsciiSameText(s.Name, source)) continue;
      FState.Qualifiers.insert(AsciiUpperCase(s.Name));
      for (const TJetQueryColumn& c : s.Columns) {
        TSelectItem item;
        item.Value = ColumnOperand(s, c);
        items.push_back(item);
      }
    }
    return items;
  }

private:
  // --- tokens
  const TToken& Peek(size_t ahead = 0) const {
    static const TToken end;
    return FPos + ahead < FTokens.size() ? FTokens[FPos + ahead] : end;
  }
  TToken Take() { return FPos < FTokens.size() ? FTokens[FPos++] : TToken(); }
  bool AtEnd() const { return FPos >= FTokens.size(); }
  // A word (keyword or plain identifier, not a quoted name).
  bool IsWord(const TToken& t, const char* word) const {
    return (t.Code == lkIdentifier || t.Code >= 100 || t.Code == 29 || t.Code == 30 || t.Code == 31) &&
           !IsQuotedName(t.Text) && AsciiSameText(t.Text, word);
  }
  bool PeekWord(const char* word, size_t ahead = 0) const { return IsWord(Peek(ahead), word); }
  bool TakeWord(const char* word) {
    if (!PeekWord(word)) return false;
    ++FPos;
    return true;
  }
  bool PeekSymbol(const char* symbol, size_t ahead = 0) const {
    const TToken& t = Peek(ahead);
    return t.Code != lkEnd && t.Code != lkString && t.Code != lkIdentifier && t.Code != lkNumber && t.Code < 100 &&
           t.Text == symbol;
  }
  bool TakeSymbol(const char* symbol) {
    if (!PeekSymbol(symbol)) return false;
    ++FPos;
    return true;
  }
  void ExpectSymbol(const char* symbol) {
    if (!TakeSymbol(symbol)) Fail(Format("\"%s\" expected", symbol));
  }
  void ExpectWord(const char* word) {
    if (!TakeWord(word)) Fail(Format("%s expected", word));
  }
  void ExpectEnd() {
    if (!AtEnd()) Fail("end of text expected");
  }
  [[noreturn]] void Fail(const std::string& what) const {
    if (AtEnd()) throw EJetError("Syntax error at the end of the text: " + what);
    throw EJetError(Format("Syntax error near \"%s\": %s", Peek().Text, what));
  }

  std::string Key(const TOperand& o) const {
    return o.Kind == TKind::Text || o.Kind == TKind::Any ? FState.Collate(Value(o)) : Value(o);
  }

  // --- SELECT
  bool PeekSelect(size_t ahead = 0) const { return Peek(ahead).Code == lxSELECT; }

  // SELECT parts joined by UNION [ALL], then the order of the whole; with
  // the output columns of the first part.
  std::pair<std::string, TSelectParts> CompoundSelect() {
    std::vector<TSelectParts> cores{SelectCore()};
    std::vector<bool> all;
    if (Peek().Code != lxUNION) {
      // A lone SELECT keeps its order itself (TOP counts by it), and its
      // order sees its sources.
      if (Peek().Code == lxORDER) cores[0].OrderBy = OrderByList();
      FState.Scopes.pop_back();
      return {ComposeSelect(cores[0]), cores[0]};
    }
    FState.Scopes.pop_back();
    while (Peek().Code == lxUNION) {
      ++FPos;
      all.push_back(Peek().Code == lxALL);
      if (all.back()) ++FPos;
      cores.push_back(SelectCore());
      FState.Scopes.pop_back();
    }
    // The order of a union names its output columns.
    std::vector<std::string> order;
    if (Peek().Code == lxORDER) {
      FState.Scopes.emplace_back();
      TSource output;
      output.Known = cores[0].NamesKnown;
      output.Columns = cores[0].Names;
      FState.Scopes.back().Sources.push_back(output);
      order = OrderByList();
      FState.Scopes.pop_back();
    }
    std::string s;
    for (size_t i = 0; i < cores.size(); ++i) {
      if (i) s += all[i - 1] ? " UNION ALL " : " UNION ";
      // SQLite takes a LIMIT only at the end of a compound.
      s += cores[i].Top ? "SELECT * FROM (" + ComposeSelect(cores[i]) + ")" : ComposeSelect(cores[i]);
    }
    if (!order.empty()) s += " ORDER BY " + JoinList(order);
    return {s, cores[0]};
  }

  std::vector<std::string> OrderByList() {
    ++FPos;
    ExpectWord("BY");
    std::vector<std::string> items;
    do {
      std::string item = Key(Expression());
      if (Peek().Code == lxDESC) {
        ++FPos;
        item += " DESC";
      } else {
        TakeWord("ASC");
      }
      items.push_back(item);
    } while (TakeSymbol(","));
    return items;
  }

  void SelectItem(std::vector<TSelectItem>& items) {
    if (TakeSymbol("*")) {
      for (auto& item : Star("")) items.push_back(std::move(item));
      return;
    }
    if ((Peek().Code == lkIdentifier || Peek().Code >= 100) && PeekSymbol(".", 1) && PeekSymbol("*", 2)) {
      const std::string source = NameOf(Take().Text);
      FPos += 2;
      for (auto& item : Star(source)) items.push_back(std::move(item));
      return;
    }
    TSelectItem item;
    item.Value = Expression();
    if (Peek().Code == lxAS) {
      ++FPos;
      item.Alias = NameOf(Take().Text);
    }
    items.push_back(std::move(item));
  }

  // The position of the FROM of the SELECT whose list starts here, or
  // npos when it has none.
  size_t FindFrom() const {
    int depth = 0;
    for (size_t i = FPos; i < FTokens.size(); ++i) {
      const TToken& t = FTokens[i];
      if (PeekSymbol("(", i - FPos)) ++depth;
      else if (PeekSymbol(")", i - FPos)) {
        if (depth == 0) return std::string::npos;
        --depth;
      } else if (depth == 0 && (t.Code == lxFROM)) {
        return i;
      } else if (depth == 0 && (t.Code == lxWHERE || t.Code == lxGROUP || t.Code == lxHAVING ||
                                t.Code == lxORDER || t.Code == lxUNION)) {
        return std::string::npos;
      }
    }
    return std::string::npos;
  }

  // One SELECT up to its ORDER BY; its scope stays for the caller to end.
  TSelectParts SelectCore() {
    if (Peek().Code != lxSELECT) Fail("SELECT expected");
    ++FPos;
    FState.Scopes.emplace_back();
    TSelectParts p;
    for (;;) {
      if (Peek().Code == lxDISTINCT) {
        p.Distinct = true;
      } else if (Peek().Code == lxALL || PeekWord("DISTINCTROW")) {
        // DISTINCTROW in a text changes nothing SQLite can see.
      } else if (PeekWord("TOP")) {
        ++FPos;
        if (Peek().Code != lkNumber || !IsTopCount(Peek().Text)) Fail("a number expected after TOP");
        p.Top = true;
        p.TopCount = Peek().Text;
        if (PeekWord("PERCENT", 1)) {
          p.Percent = true;
          ++FPos;
        }
      } else {
        break;
      }
      ++FPos;
    }
    // The sources first: the select list's names are theirs.
    const size_t list = FPos, from = FindFrom();
    size_t after = std::string::npos;
    if (from != std::string::npos) {
      FPos = from + 1;
      p.From = FromList();
      after = FPos;
      FPos = list;
    }
    std::vector<TSelectItem> items;
    do {
      SelectItem(items);
      if (!items.empty() && !items.back().Alias.empty())
        FState.Scopes.back().Aliases.emplace_back(items.back().Alias, items.back().Value);
    } while (TakeSymbol(","));
    if (Peek().Code == lxINTO) Fail("SELECT ... INTO makes a table");
    NameItems(items, FState, p);
    if (from != std::string::npos) {
      if (FPos != from) Fail("FROM expected");
      FPos = after;
    }
    if (Peek().Code == lxWHERE) {
      ++FPos;
      p.Where = Expression().Sql;
    }
    if (Peek().Code == lxGROUP) {
      ++FPos;
      ExpectWord("BY");
      do p.GroupBy.push_back(Key(Expression()));
      while (TakeSymbol(","));
    }
    if (Peek().Code == lxHAVING) {
      ++FPos;
      p.Having = Expression().Sql;
    }
    return p;
  }

  std::string FromList() {
    std::string s = JoinedSource();
    while (TakeSymbol(",")) s += ", " + JoinedSource();
    return s;
  }

  std::string JoinedSource() {
    std::string s = SourcePrimary();
    for (;;) {
      const int code = Peek().Code;
      const char* word = code == lxLEFT ? " LEFT JOIN " : code == lxRIGHT ? " RIGHT JOIN " : " INNER JOIN ";
      if (code == lxINNER || code == lxLEFT || code == lxRIGHT) ++FPos;
      else if (code != lxJOIN) break;
      if (Peek().Code == lxOUTER) ++FPos;
      if (Peek().Code != lxJOIN) Fail("JOIN expected");
      ++FPos;
      std::string right = SourcePrimary();
      if (Peek().Code != lxON) Fail("ON expected");
      ++FPos;
      s += word + right + " ON " + Expression().Sql;
    }
    return s;
  }

  std::string SourcePrimary() {
    TLevel level(*this);
    std::string s;
    std::string table;
    bool subquery = false;
    TSelectParts derived;
    if (TakeSymbol("(")) {
      if (PeekSelect()) {
        subquery = true;
        auto [sql, parts] = CompoundSelect();
        derived = parts;
        s = "(" + sql + ")";
      } else {
        s = "(" + FromList() + ")";
      }
      ExpectSymbol(")");
    } else {
      const TToken t = Take();
      if (t.Code != lkIdentifier && t.Code < 100) Fail("a table name expected");
      std::string name = NameOf(t.Text);
      // db.table: the file's own tables have no schema part worth keeping.
      while (TakeSymbol(".")) name = NameOf(Take().Text);
      if (PeekWord("IN")) Fail("a table of another database");
      FState.Sources.insert(name);
      s = SqlName(name);
      table = name;
    }
    std::string alias;
    if (Peek().Code == lxAS) {
      ++FPos;
      alias = NameOf(Take().Text);
    } else if (Peek().Code == lkIdentifier && !IsReservedAfterSource(Peek())) {
      alias = NameOf(Take().Text);
    }
    if (!alias.empty()) s += " AS " + SqlName(alias);
    if (!table.empty()) {
      FState.AddSource(table, alias);
    } else if (subquery) {
      TSource source;
      source.Name = alias;
      source.Known = derived.NamesKnown;
      source.Columns = derived.Names;
      FState.Scopes.back().Sources.push_back(source);
    }
    return s;
  }
  bool IsReservedAfterSource(const TToken& t) const {
    return IsWord(t, "IN") || IsWord(t, "INNER") || IsWord(t, "LEFT") || IsWord(t, "RIGHT");
  }

  // --- expressions, loosest binding first
  // Counts a level of nesting while it lives: text from a file nests
  // only so deep, and the stack never overflows.
  struct TLevel {
    explicit TLevel(TTextTranslator& owner) : Owner(owner) {
      if (++Owner.FDepth > MaxJetExpressionDepth) Owner.Fail("the expression is nested too deeply");
    }
    ~TLevel() { --Owner.FDepth; }
    TTextTranslator& Owner;
  };

  static TOperand Make(std::string sql, TKind kind) {
    TOperand o;
    o.Sql = std::move(sql);
    o.Kind = kind;
    return o;
  }
  static bool Truth(const TOperand& o) { return o.Kind == TKind::Logical || o.Kind == TKind::Null; }

  TOperand Expression() {
    TLevel level(*this);
    return Imp();
  }

  // And, Or, Xor, Eqv, Imp: on truth values SQLite's logic (which has
  // Access's Null rules); on numbers Access's bitwise operators.
  TOperand Logic(const TOperand& a, const TOperand& b, const char* logical, const char* bitwise) {
    if (Truth(a) && Truth(b)) {
      const std::string op = logical;
      if (op == "IMP") return Make("((NOT " + a.Sql + ") OR " + b.Sql + ")", TKind::Logical);
      return Make("(" + a.Sql + " " + op + " " + b.Sql + ")", TKind::Logical);
    }
    return Make(std::string(bitwise) + "(" + Value(a) + ", " + Value(b) + ")", TKind::Integer);
  }
  TOperand Imp() {
    TOperand s = Eqv();
    while (TakeWord("IMP")) s = Logic(s, Eqv(), "IMP", "JET_IMP");
    return s;
  }
  TOperand Eqv() {
    TOperand s = Xor();
    while (TakeWord("EQV")) s = Logic(s, Xor(), "=", "JET_EQV");
    return s;
  }
  TOperand Xor() {
    TOperand s = Or();
    while (TakeWord("XOR")) s = Logic(s, Or(), "<>", "JET_XOR");
    return s;
  }
  TOperand Or() {
    TOperand s = And();
    while (TakeWord("OR")) s = Logic(s, And(), "OR", "JET_OR");
    return s;
  }
  TOperand And() {
    TOperand s = Not();
    while (TakeWord("AND")) s = Logic(s, Not(), "AND", "JET_AND");
    return s;
  }
  TOperand Not() {
    if (!TakeWord("NOT")) return Compare();
    TLevel level(*this);
    TOperand o = Not();
    if (Truth(o)) return Make("(NOT " + o.Sql + ")", TKind::Logical);
    return Make("JET_NOT(" + Value(o) + ")", TKind::Integer);
  }

  // Whether two operands compare as text (in the collation of the Access
  // text keys): unless either is known to be no text.
  static bool TextPair(const TOperand& a, const TOperand& b) {
    auto text = [](TKind k) { return k == TKind::Text || k == TKind::Any || k == TKind::Null; };
    return text(a.Kind) && text(b.Kind) && (a.Kind == TKind::Text || b.Kind == TKind::Text);
  }
  // The left operand of a comparison.
  std::string Left(const TOperand& a, bool text) const { return text ? FState.Collate(Value(a)) : Value(a); }

  TOperand Compare() {
    TOperand s = Concat();
    for (;;) {
      const char* op = nullptr;
      if (PeekSymbol("=")) {
        ++FPos;
        op = " = ";
      } else if (PeekSymbol("<")) {
        ++FPos;
        op = TakeSymbol(">") ? " <> " : TakeSymbol("=") ? " <= " : " < ";
      } else if (PeekSymbol(">")) {
        ++FPos;
        op = TakeSymbol("=") ? " >= " : " > ";
      }
      if (op) {
        const TOperand r = Concat();
        std::string sql = "(";
        sql += Left(s, TextPair(s, r));
        sql += op;
        sql += Value(r);
        sql += ")";
        s = Make(std::move(sql), TKind::Logical);
      } else if (PeekWord("IS")) {
        ++FPos;
        const bool negate = TakeWord("NOT");
        ExpectWord("NULL");
        s = Make("(" + s.Sql + (negate ? " IS NOT NULL)" : " IS NULL)"), TKind::Logical);
      } else if (PeekWord("LIKE") || (PeekWord("NOT") && PeekWord("LIKE", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        std::string like = "JET_LIKE(" + Value(s) + ", " + Value(Concat()) + ")";
        s = Make(negate ? "(NOT " + like + ")" : like, TKind::Logical);
      } else if (PeekWord("BETWEEN") || (PeekWord("NOT") && PeekWord("BETWEEN", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        const TOperand low = Concat();
        ExpectWord("AND");
        const TOperand high = Concat();
        const bool text = TextPair(s, low) || TextPair(s, high);
        s = Make("(" + Left(s, text) + (negate ? " NOT BETWEEN " : " BETWEEN ") + Value(low) + " AND " +
                     Value(high) + ")",
                 TKind::Logical);
      } else if (PeekWord("IN") || (PeekWord("NOT") && PeekWord("IN", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        ExpectSymbol("(");
        std::string list;
        bool text = s.Kind == TKind::Text;
        if (PeekSelect()) {
          auto [sql, parts] = CompoundSelect();
          list = sql;
          if (parts.NamesKnown && !parts.Names.empty() && parts.Names[0].Kind == TKind::Text) text = true;
        } else {
          do {
            const TOperand item = Expression();
            if (item.Kind == TKind::Text) text = true;
            list += (list.empty() ? "" : ", ") + Value(item);
          } while (TakeSymbol(","));
        }
        ExpectSymbol(")");
        text = text && (s.Kind == TKind::Text || s.Kind == TKind::Any);
        s = Make("(" + Left(s, text) + (negate ? " NOT IN (" : " IN (") + list + "))", TKind::Logical);
      } else {
        return s;
      }
    }
  }

  // An operand of "&": a date as Access's general date text.
  static std::string TextPart(const TOperand& o) {
    return o.Kind == TKind::Date ? "JET_DATETEXT(" + o.Sql + ")" : Value(o);
  }
  TOperand Concat() {
    TOperand s = Sum();
    while (TakeSymbol("&")) {
      const TOperand r = Sum();
      s = Make("JET_CONCAT(" + TextPart(s) + ", " + TextPart(r) + ")", TKind::Text);
    }
    return s;
  }

  // The kind of the result of "+", "-" or "*" on numbers.
  static TKind NumberKind(const TOperand& a, const TOperand& b) {
    auto k = [](TKind x) { return x == TKind::Logical ? TKind::Integer : x; };
    const TKind x = k(a.Kind), y = k(b.Kind);
    if (x == TKind::Any || y == TKind::Any) return TKind::Any;
    if (x == TKind::Null || y == TKind::Null) return TKind::Null;
    if (x == TKind::Currency && (y == TKind::Currency || y == TKind::Integer)) return TKind::Currency;
    if (y == TKind::Currency && x == TKind::Integer) return TKind::Currency;
    if (x == TKind::Integer && y == TKind::Integer) return TKind::Integer;
    return TKind::Number;
  }
  // Currency results keep four places, as Access computes them.
  static TOperand Arithmetic(const std::string& sql, TKind kind) {
    return Make(kind == TKind::Currency ? "ROUND(" + sql + ", 4)" : sql, kind);
  }

  TOperand Sum() {
    TOperand s = Modulo();
    for (;;) {
      if (TakeSymbol("+")) {
        const TOperand r = Modulo();
        if (s.Kind == TKind::Date && r.Kind != TKind::Date)
          s = Make("JET_DATEPLUS(" + s.Sql + ", " + Value(r) + ")", TKind::Date);
        else if (r.Kind == TKind::Date && s.Kind != TKind::Date)
          s = Make("JET_DATEPLUS(" + r.Sql + ", " + Value(s) + ")", TKind::Date);
        else if (s.Kind == TKind::Text && r.Kind == TKind::Text)
          s = Make("(" + s.Sql + " || " + r.Sql + ")", TKind::Text);
        else if (s.Kind == TKind::Text || r.Kind == TKind::Text)
          s = Make("JET_ADD(" + Value(s) + ", " + Value(r) + ")", TKind::Any);
        else
          s = Arithmetic("(" + Value(s) + " + " + Value(r) + ")", NumberKind(s, r));
      } else if (TakeSymbol("-")) {
        const TOperand r = Modulo();
        if (s.Kind == TKind::Date && r.Kind == TKind::Date)
          s = Make("JET_DATEDIFF(" + s.Sql + ", " + r.Sql + ")", TKind::Number);
        else if (s.Kind == TKind::Date)
          s = Make("JET_DATEPLUS(" + s.Sql + ", - " + Value(r) + ")", TKind::Date);
        else
          s = Arithmetic("(" + Value(s) + " - " + Value(r) + ")", NumberKind(s, r));
      } else {
        return s;
      }
    }
  }
  TOperand Modulo() {
    TOperand s = IntDiv();
    while (TakeWord("MOD")) s = Make("JET_MOD(" + Value(s) + ", " + Value(IntDiv()) + ")", TKind::Integer);
    return s;
  }
  TOperand IntDiv() {
    TOperand s = Product();
    while (TakeSymbol("\\")) s = Make("JET_INTDIV(" + Value(s) + ", " + Value(Product()) + ")", TKind::Integer);
    return s;
  }
  TOperand Product() {
    TOperand s = Negation();
    for (;;) {
      if (TakeSymbol("*")) {
        const TOperand r = Negation();
        s = Arithmetic("(" + Value(s) + " * " + Value(r) + ")", NumberKind(s, r));
      } else if (TakeSymbol("/")) {
        s = Make("JET_DIVIDE(" + Value(s) + ", " + Value(Negation()) + ", " + SqlString(FState.QueryName) + ")",
                 TKind::Number);
      } else {
        return s;
      }
    }
  }
  // "^" binds tighter than a sign: -2^2 is -4.
  TOperand Negation() {
    TLevel level(*this);
    if (TakeSymbol("-")) {
      const TOperand o = Negation();
      const TKind k = o.Kind == TKind::Logical ? TKind::Integer : o.Kind;
      return Make("(- " + Value(o) + ")", k);
    }
    if (TakeSymbol("+")) return Negation();
    return Power();
  }
  TOperand Power() {
    TOperand s = Primary();
    while (TakeSymbol("^")) s = Make("JET_POWER(" + Value(s) + ", " + Value(PowerOperand()) + ")", TKind::Number);
    return s;
  }
  TOperand PowerOperand() {
    TLevel level(*this);
    if (TakeSymbol("-")) {
      const TOperand o = PowerOperand();
      return Make("(- " + Value(o) + ")", o.Kind == TKind::Logical ? TKind::Integer : o.Kind);
    }
    if (TakeSymbol("+")) return PowerOperand();
    return Primary();
  }

  static TKind NumberLiteralKind(const std::string& text) {
    for (char c : text)
      if (c < '0' || c > '9') return TKind::Number;
    return TKind::Integer;
  }

  TOperand Primary() {
    const TToken& t = Peek();
    if (t.Code == lkEnd) Fail("an operand expected");
    if (t.Code == lkNumber) {
      ++FPos;
      return Make(t.Text, NumberLiteralKind(t.Text));
    }
    if (t.Code == lkString) {
      ++FPos;
      if (t.Text.size() >= 2 && t.Text[0] == '#') return Make(DateLiteral(t.Text), TKind::Date);
      return Make(SqlString(Unquote(t.Text, '\'')), TKind::Text);
    }
    if (t.Code == lkIdentifier && t.Text[0] == '"') {
      ++FPos;
      return Make(SqlString(Unquote(t.Text, '"')), TKind::Text);
    }
    if (TakeSymbol("(")) {
      // Every operation is written in parentheses of its own already.
      if (PeekSelect()) {
        auto [sql, parts] = CompoundSelect();
        ExpectSymbol(")");
        TKind kind = TKind::Any;
        if (parts.NamesKnown && parts.Names.size() == 1) kind = parts.Names[0].Kind;
        return Make("(" + sql + ")", kind);
      }
      TOperand o = Expression();
      ExpectSymbol(")");
      o.Column = false;
      return o;
    }
    if (PeekWord("EXISTS") && PeekSymbol("(", 1)) {
      FPos += 2;
      std::string s = CompoundSelect().first;
      ExpectSymbol(")");
      return Make("EXISTS (" + s + ")", TKind::Logical);
    }
    if (t.Code == lkIdentifier || (t.Code >= 100 && PeekSymbol("(", 1))) {
      if (!IsQuotedName(t.Text)) {
        if (PeekSymbol("(", 1)) return Function();
        if (!PeekSymbol(".", 1) && !PeekSymbol("!", 1)) {
          const std::string upper = AsciiUpperCase(t.Text);
          if (upper == "NULL") return ++FPos, Make("NULL", TKind::Null);
          if (upper == "TRUE" || upper == "YES" || upper == "ON") return ++FPos, Make("1", TKind::Logical);
          if (upper == "FALSE" || upper == "NO" || upper == "OFF") return ++FPos, Make("0", TKind::Logical);
        }
      }
      return Name();
    }
    Fail("an operand expected");
  }

  static std::string Unquote(const std::string& text, char quote) {
    std::string s;
    const size_t end = text.size() >= 2 && text.back() == quote ? text.size() - 1 : text.size();
    for (size_t i = 1; i < end; ++i) {
      s += text[i];
      if (text[i] == quote && i + 1 < end && text[i + 1] == quote) ++i;
    }
    return s;
  }

  std::string DateLiteral(const std::string& text) {
    const std::string inner = text.substr(1, text.back() == '#' ? text.size() - 2 : text.size() - 1);
    TDateTime value;
    if (!ParseAccessDate(inner, value)) throw EJetError(Format("Invalid date \"%s\"", text));
    return SqlString(JetDateTimeText(value));
  }

  static TOperand ColumnOperand(const TSource& s, const TJetQueryColumn& c) {
    TOperand o;
    o.Sql = (s.Name.empty() ? std::string() : SqlName(s.Name) + ".") + SqlName(c.Name);
    o.Kind = c.Kind;
    o.Column = true;
    o.Declared = c.Declared;
    o.Field = c.Name;
    o.Source = s.Name;
    return o;
  }

  // A name that is no column: a parameter (its value is not known: Null
  // stands for it while the rest is translated).
  TOperand Parameter(const std::string& name, const std::string& field) {
    FState.AddParameter(name);
    TOperand o = Make("NULL", TKind::Null);
    o.Column = true;
    o.Field = field;
    return o;
  }

  // A column, Table.column or a [Forms]!... reference, resolved against
  // the sources of the SELECTs it is in, innermost first.
  TOperand Name() {
    std::vector<std::string> parts;
    bool bang = false;
    parts.push_back(NameOf(Take().Text));
    for (;;) {
      if (PeekSymbol("!")) {
        bang = true;
      } else if (!PeekSymbol(".")) {
        break;
      }
      ++FPos;
      if (!bang && TakeSymbol("*")) {
        std::string s;
        for (const auto& part : parts) s += SqlName(part) + ".";
        return Make(s + "*", TKind::Any);
      }
      const TToken n = Take();
      if (n.Code != lkIdentifier && n.Code < 100) Fail("a name expected");
      parts.push_back(NameOf(n.Text));
    }
    std::string written;
    for (size_t i = 0; i < parts.size(); ++i) written += (i ? (bang ? "!" : ".") : "") + parts[i];
    if (bang && (AsciiSameText(parts[0], "Forms") || AsciiSameText(parts[0], "Reports"))) return Parameter(written, parts.back());
    for (const auto& p : FState.Parameters)
      if (AsciiSameText(p, written)) return Parameter(written, parts.back());
    if (parts.size() > 2) {
      // db.table.column and the like: left for SQLite to judge.
      std::string s;
      for (size_t i = 0; i < parts.size(); ++i) s += (i ? "." : "") + SqlName(parts[i]);
      return Make(s, TKind::Any);
    }
    const std::string qualifier = parts.size() == 2 ? parts[0] : std::string();
    const std::string& column = parts.back();
    for (auto scope = FState.Scopes.rbegin(); scope != FState.Scopes.rend(); ++scope) {
      for (const TSource& s : scope->Sources) {
        if (!qualifier.empty() && !AsciiSameText(s.Name, qualifier)) continue;
        if (s.Known) {
          if (const TJetQueryColumn* c = s.Find(column)) {
            if (scope == FState.Scopes.rbegin()) FState.Qualifiers.insert(AsciiUpperCase(s.Name));
            return ColumnOperand(s, *c);
          }
        } else if (!qualifier.empty()) {
          // A source whose columns are not known: the name is taken as
          // one of them.
          FState.Qualifiers.insert(AsciiUpperCase(s.Name));
          TSource named = s;
          return ColumnOperand(named, {column, TKind::Any});
        }
      }
      if (qualifier.empty()) {
        for (const auto& [alias, value] : scope->Aliases) {
          if (!AsciiSameText(alias, column)) continue;
          TOperand o = value;
          o.Column = false;
          return o;
        }
      }
    }
    if (FState.AllKnown() && !FState.Scopes.empty()) return Parameter(written, parts.back());
    if (qualifier.empty()) FState.Unqualified = true;
    else FState.Qualifiers.insert(AsciiUpperCase(qualifier));
    TOperand o;
    o.Sql = (qualifier.empty() ? std::string() : SqlName(qualifier) + ".") + SqlName(column);
    o.Column = true;
    o.Field = column;
    o.Source = qualifier;
    return o;
  }

  std::vector<TOperand> Arguments() {
    std::vector<TOperand> args;
    ExpectSymbol("(");
    if (TakeSymbol(")")) return args;
    do {
      if (PeekSymbol("*") && (PeekSymbol(")", 1) || PeekSymbol(",", 1))) {
        ++FPos;
        args.push_back(Make("*", TKind::Any));
      } else {
        args.push_back(Expression());
      }
    } while (TakeSymbol(","));
    ExpectSymbol(")");
    return args;
  }

  // The kind of a result of the Access function library.
  static TKind LibraryKind(const std::string& upper) {
    static const std::set<std::string> text = {
        "CHR",  "CHR$",  "CHRW",  "CHRW$", "FORMAT",   "FORMAT$",  "HEX",           "HEX$",       "LCASE",
        "LCASE$", "LEFT", "LEFT$", "LTRIM", "LTRIM$",  "MID",      "MID$",          "MONTHNAME",  "REPLACE",
        "RIGHT", "RIGHT$", "RTRIM", "RTRIM$", "SPACE", "SPACE$",   "STR",           "STR$",       "STRCONV",
        "STRINGFROMGUID", "STRREVERSE", "TRIM", "TRIM$", "UCASE", "UCASE$", "WEEKDAYNAME", "DATE$", "TIME$",
        "PLAINTEXT", "HTMLENCODE"};
    static const std::set<std::string> date = {"DATE",      "NOW",        "TIME",      "DATEADD",
                                               "DATESERIAL", "DATEVALUE", "TIMESERIAL", "TIMEVALUE"};
    static const std::set<std::string> whole = {"ASC",   "ASCW",   "ASCB",     "DAY",      "HOUR",     "MINUTE",
                                                "MONTH", "SECOND", "WEEKDAY",  "YEAR",     "INSTR",    "INSTRREV",
                                                "LEN",   "DATEDIFF", "DATEPART", "SGN",    "STRCOMP"};
    if (text.count(upper)) return TKind::Text;
    if (date.count(upper)) return TKind::Date;
    if (whole.count(upper)) return TKind::Integer;
    if (upper == "ISNULL" || upper == "ISDATE") return TKind::Logical;
    return TKind::Number;
  }

  TOperand Function() {
    const std::string name = Take().Text;
    const std::string upper = AsciiUpperCase(name);
    // DISTINCT inside an aggregate is no Access form.
    std::vector<TOperand> a = Arguments();
    auto count = [&](size_t low, size_t high) {
      if (a.size() < low || a.size() > high) throw EJetError(Format("Wrong number of arguments for function \"%s\"", name));
    };
    auto real = [](const std::string& x) { return "CAST(" + x + " AS REAL)"; };
    auto values = [&](size_t from) {
      std::vector<std::string> v;
      for (size_t i = from; i < a.size(); ++i) v.push_back(a[i].Sql == "*" ? "*" : Value(a[i]));
      return v;
    };
    if (upper == "COUNT") {
      count(1, 1);
      FState.Aggregate = true;
      return Make("count(" + (a[0].Sql == "*" ? a[0].Sql : Value(a[0])) + ")", TKind::Integer);
    }
    if (upper == "SUM" || upper == "AVG") {
      count(1, 1);
      FState.Aggregate = true;
      if (a[0].Kind == TKind::Currency) {
        // Currency sums over whole ten-thousandths, exact as in Access.
        const std::string scaled = "sum(CAST(ROUND(" + a[0].Sql + " * 10000) AS INTEGER))";
        if (upper == "SUM") return Make("(" + scaled + " / 10000.0)", TKind::Currency);
        return Make("ROUND(" + scaled + " / 10000.0 / count(" + a[0].Sql + "), 4)", TKind::Currency);
      }
      const TKind kind = upper == "AVG"                 ? TKind::Number
                         : a[0].Kind == TKind::Logical ? TKind::Integer
                                                       : a[0].Kind;
      return Make(AsciiLowerCase(upper) + "(" + Value(a[0]) + ")", kind);
    }
    if (upper == "MIN" || upper == "MAX") {
      count(1, 1);
      FState.Aggregate = true;
      const bool text = a[0].Kind == TKind::Text;
      const TKind kind = a[0].Kind == TKind::Logical ? TKind::Integer : a[0].Kind;
      return Make(AsciiLowerCase(upper) + "(" + (text ? FState.Collate(a[0].Sql) : Value(a[0])) + ")", kind);
    }
    if (upper == "STDEV" || upper == "STDEVP" || upper == "VAR" || upper == "VARP") {
      count(1, 1);
      FState.Aggregate = true;
      const bool sample = upper == "STDEV" || upper == "VAR";
      const std::string v = "JET_VARIANCE(" + real(Value(a[0])) + ", " + (sample ? "1" : "0") + ")";
      return Make(upper[0] == 'S' ? "SQR(" + v + ")" : v, TKind::Number);
    }
    if (upper == "FIRST" || upper == "LAST") {
      // The value of the group's first (last) row as read, Null or not.
      count(1, 1);
      FState.Aggregate = true;
      const TKind kind = a[0].Kind == TKind::Logical ? TKind::Integer : a[0].Kind;
      return Make((upper == "FIRST" ? "JET_FIRST(" : "JET_LAST(") + Value(a[0]) + ")", kind);
    }
    if (upper == "IIF") {
      count(3, 3);
      const bool same = a[1].Kind == a[2].Kind;
      return Make("(CASE WHEN " + a[0].Sql + " THEN " + (same ? a[1].Sql : Value(a[1])) + " ELSE " +
                      (same ? a[2].Sql : Value(a[2])) + " END)",
                  same ? a[1].Kind : TKind::Any);
    }
    if (upper == "SWITCH") {
      // Pairs of a condition and a value: the value of the first true
      // condition; Null when none is.
      if (a.empty() || a.size() % 2) throw EJetError(Format("Wrong number of arguments for function \"%s\"", name));
      std::string s = "(CASE";
      for (size_t i = 0; i < a.size(); i += 2) s += " WHEN " + a[i].Sql + " THEN " + Value(a[i + 1]);
      return Make(s + " END)", TKind::Any);
    }
    if (upper == "CHOOSE") {
      // The index rounded to a whole number picks one of the choices;
      // Null when it is below 1 or beyond them.
      if (a.size() < 2) throw EJetError(Format("Wrong number of arguments for function \"%s\"", name));
      std::string s = "(CASE CAST(ROUND(" + real(Value(a[0])) + ") AS INTEGER)";
      for (size_t i = 1; i < a.size(); ++i) s += " WHEN " + std::to_string(i) + " THEN " + Value(a[i]);
      return Make(s + " END)", TKind::Any);
    }
    if (upper == "NZ") {
      count(1, 2);
      return Make("COALESCE(" + Value(a[0]) + ", " + (a.size() == 2 ? Value(a[1]) : std::string("''")) + ")",
                  a[0].Kind == TKind::Logical ? TKind::Integer : a[0].Kind);
    }
    if (upper == "CCUR") return count(1, 1), Make("ROUND(" + real(Value(a[0])) + ", 4)", TKind::Currency);
    if (upper == "CINT" || upper == "CLNG")
      return count(1, 1), Make("CAST(ROUND(" + real(Value(a[0])) + ") AS INTEGER)", TKind::Integer);
    if (upper == "CDBL" || upper == "CSNG") return count(1, 1), Make(real(Value(a[0])), TKind::Number);
    if (upper == "CSTR") return count(1, 1), Make("JET_CONCAT(" + TextPart(a[0]) + ", NULL)", TKind::Text);
    if (upper == "CDATE" || upper == "CVDATE") return count(1, 1), Make("JET_CDATE(" + Value(a[0]) + ")", TKind::Date);
    if (upper == "CBOOL") return count(1, 1), Make("((" + Value(a[0]) + ") <> 0)", TKind::Logical);
    if (upper == "CVAR") return count(1, 1), a[0];
    if ((upper == "INT" || upper == "FIX") && a.size() == 1 && a[0].Kind == TKind::Date)
      return Make("JET_DATEINT(" + a[0].Sql + ")", TKind::Date);
    if (upper == "INSTR" && FState.Collation && a.size() >= 2 && a.size() <= 4) {
      // Access's InStr compares text as the database orders it unless the
      // compare argument is 0 (binary: the library's InStr).
      std::vector<std::string> v = values(0);
      const std::string compare = a.size() == 4 ? v.back() : std::string("1");
      const std::string binary = SqlName(upper) + "(" + JoinList(v) + ")";
      if (a.size() == 4) v.pop_back();
      std::string text = "JET_INSTR_TEXT(";
      text += JoinList(v);
      text += ")";
      if (compare == "1") return Make(text, TKind::Integer);
      if (compare != "0")
        return Make("(CASE WHEN " + compare + " = 0 THEN " + binary + " ELSE " + text + " END)", TKind::Integer);
    }
    // The Access function library, registered under the upper-case names
    // (in brackets: Left, Right and IsNull are SQLite words); anything
    // else is left for SQLite to judge.
    const bool library = !JetFunctions().EntriesNamed(upper).empty();
    const TKind kind = library ? LibraryKind(upper) : TKind::Any;
    return Make((library ? SqlName(upper) : SqlName(name)) + "(" + JoinList(values(0)) + ")", kind);
  }

  TTranslationState& FState;
  std::vector<TToken> FTokens;
  size_t FPos = 0;
  int FDepth = 0;
};

std::string ParametersMessage(const TJetQuery& query, const std::vector<std::string>& parameters) {
  return Format("Stored query \"%s\" has parameters (%s) and cannot run as a view", query.Name,
                JoinList(parameters));
}

}  // namespace

TJetQueryTranslator::TJetQueryTranslator(const TParserClass& lexer, std::function<bool(const std::string&)> isView,
                                         TJetColumnsOf columnsOf)
    : FLexer(lexer), FIsView(std::move(isView)), FColumnsOf(std::move(columnsOf)) {}

std::string TJetQueryTranslator::TranslateExpression(const std::string& text) const {
  TTranslationState state;
  state.Collation = AccessCollation;
  std::string s = TTextTranslator(FLexer, text, state).WholeExpression();
  if (!state.Parameters.empty()) throw EJetError("Parameters: " + JoinList(state.Parameters));
  return s;
}

std::string TJetQueryTranslator::TranslateSelect(const std::string& text) const {
  TTranslationState state;
  state.Collation = AccessCollation;
  std::string s = TTextTranslator(FLexer, text, state).WholeSelect();
  if (!state.Parameters.empty()) throw EJetError("Parameters: " + JoinList(state.Parameters));
  return s;
}

TJetQueryTranslation TJetQueryTranslator::Translate(const TJetQuery& query) const {
  TJetQueryTranslation result;
  TTranslationState state;
  state.QueryName = query.Name;
  state.ColumnsOf = &FColumnsOf;
  state.Collation = AccessCollation;
  for (const auto& r : query.RowsOf(jaPARAMETER))
    if (!r.Name1.empty()) state.AddParameter(r.Name1);
  auto text = [&](const std::string& t) { return TTextTranslator(FLexer, t, state); };
  try {
    if (query.QueryType == 128) {
      const auto& flags = query.RowsOf(jaFLAG);
      const bool distinct = !flags.empty() && (flags.front().Flag & 2);
      std::string s;
      TSelectParts first;
      for (const char* alias : {"X7YZ_____1", "X7YZ_____2"}) {
        const std::string part = query.UnionPart(alias);
        if (part.empty()) throw EJetError("a part of the union is missing");
        if (!s.empty()) s += distinct ? " UNION " : " UNION ALL ";
        TSelectParts names;
        s += text(part).WholeSelect(names);
        if (first.Names.empty() && first.NamesKnown) first = names;
      }
      result.Columns = first.NamesKnown ? first.Names : std::vector<TJetQueryColumn>();
      // The order of a union names its output columns.
      std::vector<std::string> order;
      state.Scopes.emplace_back();
      TSource output;
      output.Known = first.NamesKnown;
      output.Columns = first.Names;
      state.Scopes.back().Sources.push_back(output);
      for (const auto& r : query.RowsOf(jaORDERBY))
        order.push_back(text(r.Expression).WholeKey() + (AsciiSameText(r.Name1, "D") ? " DESC" : ""));
      state.Scopes.pop_back();
      if (!order.empty()) s += " ORDER BY " + JoinList(order);
      result.SQL = s;
    } else if (query.QueryType == 0) {
      const auto& flags = query.RowsOf(jaFLAG);
      const int32_t f = flags.empty() ? 0 : flags.front().Flag;
      TSelectParts p;
      p.Distinct = (f & 2) != 0;
      if (f & 16) {
        p.Top = true;
        p.Percent = (f & 32) != 0;
        p.TopCount = flags.front().Name1;
        if (!IsTopCount(p.TopCount)) throw EJetError(Format("TOP %s is no count of rows", p.TopCount));
      }
      state.Scopes.emplace_back();
      // The sources first: the names of the other clauses, the conditions
      // of the joins too, are theirs.
      for (const auto& r : query.RowsOf(jaTABLE)) {
        if (!r.Expression.empty()) throw EJetError(Format("table \"%s\" is in another database", r.Name1));
        state.Sources.insert(r.Name1);
        state.AddSource(r.Name1, r.Name2);
      }
      TJetFromForm form;
      form.Table = [&](const TJetQueryRow& r) {
        return SqlName(r.Name1) + (r.Name2.empty() ? "" : " AS " + SqlName(r.Name2));
      };
      form.Condition = [&](const std::string& t) { return text(t).WholeCondition(); };
      form.Name = [&](const std::string& name) {
        bool seen = false;
        for (const auto& s : state.Scopes.back().Sources) seen = seen || AsciiSameText(s.Name, name);
        if (!seen) state.AddSource(name, std::string());
        state.Sources.insert(name);
        return SqlName(name);
      };
      p.From = query.BuildFromClause(&form);
      state.Qualifiers.clear();
      state.Unqualified = false;
      std::vector<TSelectItem> items;
      if (f & 1) items = text("*").WholeSelectItem();
      for (const auto& r : query.RowsOf(jaCOLUMN)) {
        std::vector<TSelectItem> got = text(r.Expression).WholeSelectItem();
        if (!r.Name1.empty() && got.size() == 1 && !got[0].Star) {
          got[0].Alias = r.Name1;
          state.Scopes.back().Aliases.emplace_back(r.Name1, got[0].Value);
        }
        for (auto& item : got) items.push_back(std::move(item));
      }
      if (items.empty()) throw EJetError("the query selects no column");
      const std::set<std::string> selected = state.Qualifiers;
      const bool unqualified = state.Unqualified;
      NameItems(items, state, p);
      result.Columns = p.NamesKnown ? p.Names : std::vector<TJetQueryColumn>();
      const auto& where = query.RowsOf(jaWHERE);
      if (!where.empty()) p.Where = text(where.back().Expression).WholeCondition();
      for (const auto& r : query.RowsOf(jaGROUPBY)) p.GroupBy.push_back(text(r.Expression).WholeKey());
      const auto& having = query.RowsOf(jaHAVING);
      if (!having.empty()) p.Having = text(having.back().Expression).WholeCondition();
      for (const auto& r : query.RowsOf(jaORDERBY))
        p.OrderBy.push_back(text(r.Expression).WholeKey() + (AsciiSameText(r.Name1, "D") ? " DESC" : ""));
      // DISTINCTROW over the tables whose columns are selected, when those
      // are only some of the tables: each of their records once.
      if (!p.Distinct && (f & 8) && !unqualified && p.GroupBy.empty() && !state.Aggregate) {
        std::vector<std::string> keys;
        bool rowIds = true;
        const auto& tables = query.RowsOf(jaTABLE);
        for (const auto& r : tables) {
          const std::string& name = r.Name2.empty() ? r.Name1 : r.Name2;
          if (!selected.count(AsciiUpperCase(name))) continue;
          if (FIsView && FIsView(r.Name1)) rowIds = false;
          keys.push_back(SqlName(name) + ".rowid");
        }
        if (rowIds && !keys.empty() && keys.size() < tables.size()) p.GroupBy = keys;
      }
      result.SQL = ComposeSelect(p);
    } else {
      throw EJetError("Query type is not supported");
    }
  } catch (const Exception& e) {
    result.SQL.clear();
    if (state.Parameters.empty())
      result.Error = Format("Stored query \"%s\" cannot run: %s", query.Name, e.Message());
  }
  if (!state.Parameters.empty()) {
    result.SQL.clear();
    result.Error = ParametersMessage(query, state.Parameters);
  }
  result.Sources = std::move(state.Sources);
  return result;
}
