// The stored-query translator: reads Access SQL texts token by token and
// writes SQLite SQL (JetQueryTranslator.h says what each form becomes).
#include "jet/expr/JetQueryTranslator.h"

#include <memory>
#include <optional>

#include "foundation/CRParser.h"
#include "jet/expr/JetDateText.h"
#include "jet/expr/JetFunctions.h"
#include "jet/expr/JetParser.h"
#include "jet/expr/JetQuerySql.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Strings.h"

using namespace jetquery_detail;

namespace {

struct TToken {
  int Code = lkEnd;
  std::string Text;
  int64_t End = 0;  // offset just past the lexem
};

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
