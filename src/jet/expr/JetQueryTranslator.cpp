#include "jet/expr/JetQueryTranslator.h"

#include <cmath>
#include <memory>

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

}  // namespace

const std::vector<TJetQuerySqlFunction>& JetQuerySqlFunctions() {
  static const std::vector<TJetQuerySqlFunction> functions = {
      {"JET_CONCAT", 2, SqlConcat}, {"JET_INTDIV", 2, SqlIntDiv},   {"JET_MOD", 2, SqlMod},
      {"JET_POWER", 2, SqlPower},   {"JET_LIKE", 2, SqlLike},       {"JET_CDATE", 1, SqlCDate},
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

// What the texts of one query share while they are translated.
struct TTranslationState {
  std::vector<std::string> Parameters;
  std::set<std::string> Sources;
  // Of the names read since the last reset: the upper-case qualifiers, and
  // whether a name had none.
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
};

// The parts of one SELECT, in SQLite text.
struct TSelectParts {
  bool Distinct = false;
  bool Top = false;
  bool Percent = false;
  std::string TopCount;
  std::vector<std::string> Columns;
  std::string From, Where, Having;
  std::vector<std::string> GroupBy, OrderBy;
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
  if (!p.GroupBy.empty()) body += " GROUP BY " + JoinList(p.GroupBy);
  if (!p.Having.empty()) body += " HAVING " + p.Having;
  const std::string head = std::string("SELECT ") + (p.Distinct ? "DISTINCT " : "") + JoinList(p.Columns);
  const std::string order = p.OrderBy.empty() ? std::string() : " ORDER BY " + JoinList(p.OrderBy);
  if (!p.Top) return head + body + order;
  // The share of a row count n percent takes, rounded up.
  auto share = [&](const std::string& count) {
    const std::string x = "(" + count + " * " + p.TopCount + " / 100.0)";
    return "(CAST(" + x + " AS INTEGER) + (" + x + " > CAST(" + x + " AS INTEGER)))";
  };
  std::string limit;
  if (p.OrderBy.empty() || p.Distinct) {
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

std::string SqlName(const std::string& name) {
  std::string s = "\"";
  for (char c : name) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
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

  std::string WholeExpression() {
    std::string s = Expression();
    ExpectEnd();
    return s;
  }

  std::string WholeSelect() {
    std::string s = CompoundSelect();
    ExpectEnd();
    return s;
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

  // --- SELECT
  bool PeekSelect(size_t ahead = 0) const { return Peek(ahead).Code == lxSELECT; }

  // SELECT parts joined by UNION [ALL], then the order of the whole.
  std::string CompoundSelect() {
    std::vector<TSelectParts> cores{SelectCore()};
    std::vector<bool> all;
    while (Peek().Code == lxUNION) {
      ++FPos;
      all.push_back(Peek().Code == lxALL);
      if (all.back()) ++FPos;
      cores.push_back(SelectCore());
    }
    std::vector<std::string> order;
    if (Peek().Code == lxORDER) order = OrderByList();
    if (cores.size() == 1) {
      // A lone SELECT keeps its order itself: TOP counts by it.
      cores[0].OrderBy = order;
      return ComposeSelect(cores[0]);
    }
    std::string s;
    for (size_t i = 0; i < cores.size(); ++i) {
      if (i) s += all[i - 1] ? " UNION ALL " : " UNION ";
      // SQLite takes a LIMIT only at the end of a compound.
      s += cores[i].Top ? "SELECT * FROM (" + ComposeSelect(cores[i]) + ")" : ComposeSelect(cores[i]);
    }
    if (!order.empty()) s += " ORDER BY " + JoinList(order);
    return s;
  }

  std::vector<std::string> OrderByList() {
    ++FPos;
    ExpectWord("BY");
    std::vector<std::string> items;
    do {
      std::string item = Expression();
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

  // One SELECT up to its ORDER BY.
  TSelectParts SelectCore() {
    if (Peek().Code != lxSELECT) Fail("SELECT expected");
    ++FPos;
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
    do {
      if (TakeSymbol("*")) {
        p.Columns.push_back("*");
        continue;
      }
      std::string column = Expression();
      if (Peek().Code == lxAS) {
        ++FPos;
        column += " AS " + SqlName(NameOf(Take().Text));
      }
      p.Columns.push_back(column);
    } while (TakeSymbol(","));
    if (Peek().Code == lxINTO) Fail("SELECT ... INTO makes a table");
    if (Peek().Code == lxFROM) {
      ++FPos;
      p.From = FromList();
    }
    if (Peek().Code == lxWHERE) {
      ++FPos;
      p.Where = Expression();
    }
    if (Peek().Code == lxGROUP) {
      ++FPos;
      ExpectWord("BY");
      do p.GroupBy.push_back(Expression());
      while (TakeSymbol(","));
    }
    if (Peek().Code == lxHAVING) {
      ++FPos;
      p.Having = Expression();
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
      s += word + right + " ON " + Expression();
    }
    return s;
  }

  std::string SourcePrimary() {
    TLevel level(*this);
    std::string s;
    if (TakeSymbol("(")) {
      s = PeekSelect() ? "(" + CompoundSelect() + ")" : "(" + FromList() + ")";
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
    }
    if (Peek().Code == lxAS) {
      ++FPos;
      s += " AS " + SqlName(NameOf(Take().Text));
    } else if (Peek().Code == lkIdentifier && !IsReservedAfterSource(Peek())) {
      s += " AS " + SqlName(NameOf(Take().Text));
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

  std::string Expression() {
    TLevel level(*this);
    return Imp();
  }

  std::string Imp() {
    std::string s = Eqv();
    while (TakeWord("IMP")) s = "(NOT ((" + s + ") <> 0) OR ((" + Eqv() + ") <> 0))";
    return s;
  }
  std::string Eqv() {
    std::string s = Xor();
    while (TakeWord("EQV")) s = "(((" + s + ") <> 0) = ((" + Xor() + ") <> 0))";
    return s;
  }
  std::string Xor() {
    std::string s = Or();
    while (TakeWord("XOR")) s = "(((" + s + ") <> 0) <> ((" + Or() + ") <> 0))";
    return s;
  }
  std::string Or() {
    std::string s = And();
    while (TakeWord("OR")) s = "(" + s + " OR " + And() + ")";
    return s;
  }
  std::string And() {
    std::string s = Not();
    while (TakeWord("AND")) s = "(" + s + " AND " + Not() + ")";
    return s;
  }
  std::string Not() {
    if (!TakeWord("NOT")) return Compare();
    TLevel level(*this);
    return "(NOT " + Not() + ")";
  }

  std::string Compare() {
    std::string s = Concat();
    for (;;) {
      if (PeekSymbol("=")) {
        ++FPos;
        s = "(" + s + " = " + Concat() + ")";
      } else if (PeekSymbol("<")) {
        ++FPos;
        const char* op = TakeSymbol(">") ? " <> " : TakeSymbol("=") ? " <= " : " < ";
        s = "(" + s + op + Concat() + ")";
      } else if (PeekSymbol(">")) {
        ++FPos;
        const char* op = TakeSymbol("=") ? " >= " : " > ";
        s = "(" + s + op + Concat() + ")";
      } else if (PeekWord("IS")) {
        ++FPos;
        const bool negate = TakeWord("NOT");
        ExpectWord("NULL");
        s = "(" + s + (negate ? " IS NOT NULL)" : " IS NULL)");
      } else if (PeekWord("LIKE") || (PeekWord("NOT") && PeekWord("LIKE", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        std::string like = "JET_LIKE(" + s + ", " + Concat() + ")";
        s = negate ? "(NOT " + like + ")" : like;
      } else if (PeekWord("BETWEEN") || (PeekWord("NOT") && PeekWord("BETWEEN", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        std::string low = Concat();
        ExpectWord("AND");
        s = "(" + s + (negate ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + Concat() + ")";
      } else if (PeekWord("IN") || (PeekWord("NOT") && PeekWord("IN", 1))) {
        const bool negate = TakeWord("NOT");
        ++FPos;
        ExpectSymbol("(");
        std::string list;
        if (PeekSelect()) {
          list = CompoundSelect();
        } else {
          do list += (list.empty() ? "" : ", ") + Expression();
          while (TakeSymbol(","));
        }
        ExpectSymbol(")");
        s = "(" + s + (negate ? " NOT IN (" : " IN (") + list + "))";
      } else {
        return s;
      }
    }
  }

  std::string Concat() {
    std::string s = Sum();
    while (TakeSymbol("&")) s = "JET_CONCAT(" + s + ", " + Sum() + ")";
    return s;
  }
  std::string Sum() {
    std::string s = Modulo();
    for (;;) {
      if (TakeSymbol("+")) s = "(" + s + " + " + Modulo() + ")";
      else if (TakeSymbol("-")) s = "(" + s + " - " + Modulo() + ")";
      else return s;
    }
  }
  std::string Modulo() {
    std::string s = IntDiv();
    while (TakeWord("MOD")) s = "JET_MOD(" + s + ", " + IntDiv() + ")";
    return s;
  }
  std::string IntDiv() {
    std::string s = Product();
    while (TakeSymbol("\\")) s = "JET_INTDIV(" + s + ", " + Product() + ")";
    return s;
  }
  std::string Product() {
    std::string s = Negation();
    for (;;) {
      if (TakeSymbol("*")) s = "(" + s + " * " + Negation() + ")";
      else if (TakeSymbol("/")) s = "(CAST(" + s + " AS REAL) / " + Negation() + ")";
      else return s;
    }
  }
  // "^" binds tighter than a sign: -2^2 is -4.
  std::string Negation() {
    TLevel level(*this);
    if (TakeSymbol("-")) return "(- " + Negation() + ")";
    if (TakeSymbol("+")) return Negation();
    return Power();
  }
  std::string Power() {
    std::string s = Primary();
    while (TakeSymbol("^")) s = "JET_POWER(" + s + ", " + PowerOperand() + ")";
    return s;
  }
  std::string PowerOperand() {
    TLevel level(*this);
    if (TakeSymbol("-")) return "(- " + PowerOperand() + ")";
    if (TakeSymbol("+")) return PowerOperand();
    return Primary();
  }

  std::string Primary() {
    const TToken& t = Peek();
    if (t.Code == lkEnd) Fail("an operand expected");
    if (t.Code == lkNumber) {
      ++FPos;
      return t.Text;
    }
    if (t.Code == lkString) {
      ++FPos;
      if (t.Text.size() >= 2 && t.Text[0] == '#') return DateLiteral(t.Text);
      return SqlString(Unquote(t.Text, '\''));
    }
    if (t.Code == lkIdentifier && t.Text[0] == '"') {
      ++FPos;
      return SqlString(Unquote(t.Text, '"'));
    }
    if (TakeSymbol("(")) {
      // Every operation is written in parentheses of its own already.
      const bool select = PeekSelect();
      std::string s = select ? CompoundSelect() : Expression();
      ExpectSymbol(")");
      return select ? "(" + s + ")" : s;
    }
    if (PeekWord("EXISTS") && PeekSymbol("(", 1)) {
      FPos += 2;
      std::string s = CompoundSelect();
      ExpectSymbol(")");
      return "EXISTS (" + s + ")";
    }
    if (t.Code == lkIdentifier || (t.Code >= 100 && PeekSymbol("(", 1))) {
      if (!IsQuotedName(t.Text)) {
        if (PeekSymbol("(", 1)) return Function();
        if (!PeekSymbol(".", 1) && !PeekSymbol("!", 1)) {
          const std::string upper = AsciiUpperCase(t.Text);
          if (upper == "NULL") return ++FPos, "NULL";
          if (upper == "TRUE" || upper == "YES" || upper == "ON") return ++FPos, "1";
          if (upper == "FALSE" || upper == "NO" || upper == "OFF") return ++FPos, "0";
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

  // A column, Table.column, Table.* or a [Forms]!... reference.
  std::string Name() {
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
      if (PeekSymbol("*")) {
        ++FPos;
        parts.push_back("*");
        break;
      }
      const TToken n = Take();
      if (n.Code != lkIdentifier && n.Code < 100) Fail("a name expected");
      parts.push_back(NameOf(n.Text));
    }
    if (bang && (AsciiSameText(parts[0], "Forms") || AsciiSameText(parts[0], "Reports"))) {
      std::string reference;
      for (size_t i = 0; i < parts.size(); ++i) reference += (i ? "!" : "") + parts[i];
      FState.AddParameter(reference);
      return "NULL";
    }
    if (parts.size() == 1) FState.Unqualified = true;
    else FState.Qualifiers.insert(AsciiUpperCase(parts[parts.size() - 2]));
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "." : "") + (parts[i] == "*" ? "*" : SqlName(parts[i]));
    return s;
  }

  std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    ExpectSymbol("(");
    if (TakeSymbol(")")) return args;
    do {
      if (PeekSymbol("*") && (PeekSymbol(")", 1) || PeekSymbol(",", 1))) {
        ++FPos;
        args.push_back("*");
      } else {
        args.push_back(Expression());
      }
    } while (TakeSymbol(","));
    ExpectSymbol(")");
    return args;
  }

  std::string Function() {
    const std::string name = Take().Text;
    const std::string upper = AsciiUpperCase(name);
    // DISTINCT inside an aggregate is no Access form.
    std::vector<std::string> a = Arguments();
    auto count = [&](size_t low, size_t high) {
      if (a.size() < low || a.size() > high) throw EJetError(Format("Wrong number of arguments for function \"%s\"", name));
    };
    auto real = [](const std::string& x) { return "CAST(" + x + " AS REAL)"; };
    if (upper == "SUM" || upper == "COUNT" || upper == "AVG" || upper == "MIN" || upper == "MAX") {
      count(1, 1);
      FState.Aggregate = true;
      return AsciiLowerCase(upper) + "(" + a[0] + ")";
    }
    if (upper == "STDEV" || upper == "STDEVP" || upper == "VAR" || upper == "VARP") {
      count(1, 1);
      FState.Aggregate = true;
      const std::string x = real(a[0]);
      const bool sample = upper == "STDEV" || upper == "VAR";
      // A sample of one value has no spread: Null, as in Access.
      std::string var = "((sum(" + x + " * " + x + ") - sum(" + x + ") * sum(" + x + ") / count(" + x + ")) / " +
                        (sample ? "(count(" + x + ") - 1)" : "count(" + x + ")") + ")";
      return upper[0] == 'S' ? "SQR(max(0.0, " + var + "))" : var;
    }
    if (upper == "FIRST" || upper == "LAST")
      throw EJetError(Format("the aggregate %s is not supported", name));
    if (upper == "IIF") {
      count(3, 3);
      return "(CASE WHEN " + a[0] + " THEN " + a[1] + " ELSE " + a[2] + " END)";
    }
    if (upper == "NZ") {
      count(1, 2);
      return "COALESCE(" + a[0] + ", " + (a.size() == 2 ? a[1] : std::string("''")) + ")";
    }
    if (upper == "CCUR") return count(1, 1), "ROUND(" + real(a[0]) + ", 4)";
    if (upper == "CINT" || upper == "CLNG") return count(1, 1), "CAST(ROUND(" + real(a[0]) + ") AS INTEGER)";
    if (upper == "CDBL" || upper == "CSNG") return count(1, 1), real(a[0]);
    if (upper == "CSTR") return count(1, 1), "JET_CONCAT(" + a[0] + ", NULL)";
    if (upper == "CDATE" || upper == "CVDATE") return count(1, 1), "JET_CDATE(" + a[0] + ")";
    if (upper == "CBOOL") return count(1, 1), "((" + a[0] + ") <> 0)";
    if (upper == "CVAR") return count(1, 1), a[0];
    // The Access function library, registered under the upper-case names;
    // anything else is left for SQLite to judge.
    const std::string called = JetFunctions().EntriesNamed(upper).empty() ? SqlName(name) : upper;
    return called + "(" + JoinList(a) + ")";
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

TJetQueryTranslator::TJetQueryTranslator(const TParserClass& lexer, std::function<bool(const std::string&)> isView)
    : FLexer(lexer), FIsView(std::move(isView)) {}

std::string TJetQueryTranslator::TranslateExpression(const std::string& text) const {
  TTranslationState state;
  std::string s = TTextTranslator(FLexer, text, state).WholeExpression();
  if (!state.Parameters.empty()) throw EJetError("Parameters: " + JoinList(state.Parameters));
  return s;
}

std::string TJetQueryTranslator::TranslateSelect(const std::string& text) const {
  TTranslationState state;
  std::string s = TTextTranslator(FLexer, text, state).WholeSelect();
  if (!state.Parameters.empty()) throw EJetError("Parameters: " + JoinList(state.Parameters));
  return s;
}

TJetQueryTranslation TJetQueryTranslator::Translate(const TJetQuery& query) const {
  TJetQueryTranslation result;
  TTranslationState state;
  for (const auto& r : query.RowsOf(jaPARAMETER))
    if (!r.Name1.empty()) state.AddParameter(r.Name1);
  auto expression = [&](const std::string& text) {
    return TTextTranslator(FLexer, text, state).WholeExpression();
  };
  try {
    if (query.QueryType == 128) {
      const auto& flags = query.RowsOf(jaFLAG);
      const bool distinct = !flags.empty() && (flags.front().Flag & 2);
      std::string s;
      for (const char* alias : {"X7YZ_____1", "X7YZ_____2"}) {
        const std::string part = query.UnionPart(alias);
        if (part.empty()) throw EJetError("a part of the union is missing");
        if (!s.empty()) s += distinct ? " UNION " : " UNION ALL ";
        s += TTextTranslator(FLexer, part, state).WholeSelect();
      }
      std::vector<std::string> order;
      for (const auto& r : query.RowsOf(jaORDERBY))
        order.push_back(expression(r.Expression) + (AsciiSameText(r.Name1, "D") ? " DESC" : ""));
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
      for (const auto& r : query.RowsOf(jaCOLUMN))
        p.Columns.push_back(expression(r.Expression) + (r.Name1.empty() ? "" : " AS " + SqlName(r.Name1)));
      const std::set<std::string> selected = state.Qualifiers;
      const bool unqualified = state.Unqualified || (f & 1);
      if (f & 1) p.Columns.push_back("*");
      if (p.Columns.empty()) throw EJetError("the query selects no column");
      TJetFromForm form;
      form.Table = [&](const TJetQueryRow& r) {
        if (!r.Expression.empty()) throw EJetError(Format("table \"%s\" is in another database", r.Name1));
        state.Sources.insert(r.Name1);
        return SqlName(r.Name1) + (r.Name2.empty() ? "" : " AS " + SqlName(r.Name2));
      };
      form.Condition = [&](const std::string& text) { return expression(text); };
      form.Name = [&](const std::string& name) {
        state.Sources.insert(name);
        return SqlName(name);
      };
      p.From = query.BuildFromClause(&form);
      const auto& where = query.RowsOf(jaWHERE);
      if (!where.empty()) p.Where = expression(where.back().Expression);
      for (const auto& r : query.RowsOf(jaGROUPBY)) p.GroupBy.push_back(expression(r.Expression));
      const auto& having = query.RowsOf(jaHAVING);
      if (!having.empty()) p.Having = expression(having.back().Expression);
      for (const auto& r : query.RowsOf(jaORDERBY))
        p.OrderBy.push_back(expression(r.Expression) + (AsciiSameText(r.Name1, "D") ? " DESC" : ""));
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
