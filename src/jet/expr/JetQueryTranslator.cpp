// The stored-query translator: reads the clauses of Access SQL texts token
// by token, their expressions with the Access expression parser (query
// mode), and writes SQLite SQL with the emitter (JetQueryTranslator.h says
// what each form becomes).
#include "jet/expr/JetQueryTranslator.h"

#include <memory>
#include <optional>

#include "foundation/CRParser.h"
#include "jet/expr/JetParser.h"
#include "jet/expr/JetQueryEmitter.h"
#include "jet/expr/JetQuerySql.h"
#include "jet/storage/JetConsts.h"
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

// An entry of the lexer's keyword list (a word it reserves), not one of its
// symbols.
bool IsKeywordCode(int code) { return code > 0 && !TParser::IsSymbolCode(code); }

// The name inside its quotes.
std::string NameOf(const std::string& text) {
  if (text.size() >= 2 && (text[0] == '[' || text[0] == '"' || text[0] == '`')) {
    const char close = text[0] == '[' ? ']' : text[0];
    std::string inner = text.substr(1, text.back() == close ? text.size() - 2 : text.size() - 1);
    return inner;
  }
  return text;
}

// The text inside its quotes, a doubled quote inside once.
std::string Unquote(const std::string& text, char quote) {
  std::string s;
  const size_t end = text.size() >= 2 && text.back() == quote ? text.size() - 1 : text.size();
  for (size_t i = 1; i < end; ++i) {
    s += text[i];
    if (text[i] == quote && i + 1 < end && text[i + 1] == quote) ++i;
  }
  return s;
}

}  // namespace

TJetSqlLexem JetSqlLexemOf(int code, const std::string& text) {
  TJetSqlLexem l;
  l.Source = text;
  l.Text = text;
  if (code == lkNumber) {
    l.Kind = TJetSqlLexem::Number;
  } else if (code == lkString && text.size() >= 2 && text[0] == '#') {
    l.Kind = TJetSqlLexem::Date;
    l.Text = text.substr(1, text.back() == '#' ? text.size() - 2 : text.size() - 1);
  } else if (code == lkString) {
    l.Kind = TJetSqlLexem::String;
    l.Text = Unquote(text, '\'');
  } else if (code == lkIdentifier && text[0] == '"') {
    l.Kind = TJetSqlLexem::String;
    l.Text = Unquote(text, '"');
  } else if (code == lkIdentifier && IsQuotedName(text)) {
    l.Kind = TJetSqlLexem::QuotedName;
    l.Text = NameOf(text);
  } else if (code == lkIdentifier) {
    l.Kind = TJetSqlLexem::Word;
  } else if (IsKeywordCode(code)) {
    l.Kind = TJetSqlLexem::Reserved;
  } else {
    l.Kind = TJetSqlLexem::Symbol;
  }
  return l;
}

namespace {

// The select list of the innermost SELECT starts: no column or aggregate
// read in it yet.
void ClearAggregatesOf(TTranslationState& state) {
  state.Scopes.back().Bare.clear();
  state.Scopes.back().Aggregated = false;
  state.Scopes.back().ForgetRead();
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
    JoinExponents();
    for (const TToken& t : FTokens) FLexems.push_back(JetSqlLexemOf(t.Code, t.Text));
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
        if (FState.Scopes.back().Bare.empty()) FState.Scopes.back().Bare = c.Name;
      }
    }
    return items;
  }

private:
  // --- tokens
  // Access reads 2E1, 2.5E-1 and 1.5E+1 as Doubles; the lexer gives them as
  // a name (2E1, a name may begin with digits), or as a number, a name and
  // a sign and a number side by side: joined here into one number.
  void JoinExponents() {
    auto adjacent = [&](size_t i) {
      return FTokens[i].End - static_cast<int64_t>(FTokens[i].Text.size()) == FTokens[i - 1].End;
    };
    std::vector<TToken> joined;
    for (size_t i = 0; i < FTokens.size(); ++i) {
      const TToken& t = FTokens[i];
      if ((t.Code == lkNumber || t.Code == lkIdentifier) && !t.Text.empty() && t.Text[0] >= '0' && t.Text[0] <= '9') {
        std::string text = t.Text;
        size_t last = 0;
        for (size_t n = 0; n < 4 && i + n < FTokens.size(); ++n) {
          if (n) {
            if (!adjacent(i + n)) break;
            text += FTokens[i + n].Text;
          }
          if (IsExponentNumber(text)) last = n + 1;
        }
        if (last) {
          TToken number = FTokens[i + last - 1];
          number.Code = lkNumber;
          number.Text.clear();
          for (size_t n = 0; n < last; ++n) number.Text += FTokens[i + n].Text;
          joined.push_back(std::move(number));
          i += last - 1;
          continue;
        }
      }
      joined.push_back(t);
    }
    FTokens = std::move(joined);
  }
  // Digits, an optional fraction, E and a signed whole exponent.
  static bool IsExponentNumber(const std::string& text) {
    size_t i = 0;
    auto digits = [&] {
      const size_t from = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      return i > from;
    };
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i >= text.size() || (text[i] != 'E' && text[i] != 'e')) return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return digits() && i == text.size();
  }

  const TToken& Peek(size_t ahead = 0) const {
    static const TToken end;
    return FPos + ahead < FTokens.size() ? FTokens[FPos + ahead] : end;
  }
  TToken Take() { return FPos < FTokens.size() ? FTokens[FPos++] : TToken(); }
  bool AtEnd() const { return FPos >= FTokens.size(); }
  // A word (keyword or plain identifier, not a quoted name).
  bool IsWord(const TToken& t, const char* word) const {
    return (t.Code == lkIdentifier || IsKeywordCode(t.Code)) && !IsQuotedName(t.Text) && AsciiSameText(t.Text, word);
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

  std::string Key(const TOperand& operand) const {
    const TOperand o = AsColumn(operand);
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
      if (Peek().Code == lxORDER) {
        FState.Scopes.back().ForgetRead();
        cores[0].OrderBy = OrderByList();
        FState.Scopes.back().CheckGrouped();
      }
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
    std::vector<std::string> parts;
    for (const TSelectParts& core : cores) {
      // SQLite takes a LIMIT only at the end of a compound.
      parts.push_back(core.Top ? "SELECT * FROM (" + ComposeSelect(core) + ")" : ComposeSelect(core));
    }
    TSelectParts first = cores[0];
    UniteUnionColumns(parts, cores, first);
    std::string s = ComposeUnion(parts, all, first, FState);
    if (!order.empty()) s += " ORDER BY " + JoinList(order);
    return {s, first};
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
    if ((Peek().Code == lkIdentifier || IsKeywordCode(Peek().Code)) && PeekSymbol(".", 1) && PeekSymbol("*", 2)) {
      const std::string source = NameOf(Take().Text);
      FPos += 2;
      for (auto& item : Star(source)) items.push_back(std::move(item));
      return;
    }
    TSelectItem item;
    item.Value = Expression();
    if (item.Value.DateNumberItem)
      item.Value = MakeOperand(FState.Call("JET_DATENUMBER", item.Value.Sql), TKind::Number);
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
    ClearAggregatesOf(FState);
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
    const TScope listed = FState.Scopes.back();
    if (Peek().Code == lxWHERE) {
      ++FPos;
      p.Where = Expression().Sql;
    }
    FState.Scopes.back().ForgetRead();
    if (Peek().Code == lxGROUP) {
      ++FPos;
      ExpectWord("BY");
      do p.GroupBy.push_back(Key(Expression()));
      while (TakeSymbol(","));
    }
    listed.CheckAggregate(!p.GroupBy.empty());
    FState.Scopes.back().Grouping = !p.GroupBy.empty() || listed.Aggregated;
    FState.Scopes.back().KeepGrouped();
    FState.Scopes.back().CheckGrouped(listed);
    if (Peek().Code == lxHAVING) {
      ++FPos;
      p.Having = Expression().Sql;
    }
    FState.Scopes.back().CheckGrouped();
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
      table = name;
    }
    std::string alias;
    if (Peek().Code == lxAS) {
      ++FPos;
      alias = NameOf(Take().Text);
    } else if (Peek().Code == lkIdentifier && !IsReservedAfterSource(Peek())) {
      alias = NameOf(Take().Text);
    }
    if (!table.empty()) {
      FState.AddSource(table, alias);
      return FState.SourceSql(table, alias);
    }
    if (!alias.empty()) s += " AS " + SqlName(alias);
    if (subquery) {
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

  // --- expressions: parsed into a tree by the Access expression parser
  // (query mode), written by the SQL emitter
  // Counts a level of nesting while it lives: text from a file nests
  // only so deep, and the stack never overflows.
  struct TLevel {
    explicit TLevel(TTextTranslator& owner) : Owner(owner) {
      if (++Owner.FDepth > MaxJetExpressionDepth) Owner.Fail("the expression is nested too deeply");
    }
    ~TLevel() { --Owner.FDepth; }
    TTextTranslator& Owner;
  };

  TOperand Expression() {
    TLevel level(*this);
    size_t end = FPos;
    const TJetSubqueryReader closing = [this](size_t at) { return ClosingOf(at); };
    const std::unique_ptr<TJetExpression> tree = TJetExpressionParser::ParseQuery(FLexems, end, closing);
    TExpressionEmitter emitter(FState, [this](const TJetExpression& node) { return Subquery(node); });
    TOperand o = emitter.Emit(*tree);
    FPos = end;
    return o;
  }

  // The ")" that closes the parenthesis before the lexem; the end when
  // none does.
  size_t ClosingOf(size_t at) const {
    int depth = 0;
    for (size_t i = at; i < FTokens.size(); ++i) {
      if (PeekSymbol("(", i - FPos)) {
        ++depth;
      } else if (PeekSymbol(")", i - FPos)) {
        if (depth == 0) return i;
        --depth;
      }
    }
    return FTokens.size();
  }

  // The SELECT a subquery node stands for, read where it begins.
  std::pair<std::string, TSelectParts> Subquery(const TJetExpression& node) {
    const size_t saved = FPos;
    FPos = static_cast<size_t>(node.Code);
    auto result = CompoundSelect();
    if (FPos != ClosingOf(static_cast<size_t>(node.Code))) Fail("\")\" expected");
    FPos = saved;
    return result;
  }

  TTranslationState& FState;
  std::vector<TToken> FTokens;
  // The same as the expression parser reads them.
  std::vector<TJetSqlLexem> FLexems;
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

namespace {

// The texts of one stored query, read with one lexer into one state.
struct TQueryText {
  const TParserClass& Lexer;
  TTranslationState& State;
  TTextTranslator operator()(const std::string& text) const { return TTextTranslator(Lexer, text, State); }
};

// The ORDER BY rows of a query as SQLite's order keys.
std::vector<std::string> OrderKeys(const TJetQuery& query, const TQueryText& text) {
  std::vector<std::string> order;
  for (const auto& r : query.RowsOf(jaORDERBY))
    order.push_back(text(r.Expression).WholeKey() + (AsciiSameText(r.Name1, "D") ? " DESC" : ""));
  return order;
}

// A union query: its two parts, each a whole SELECT, and the order of the
// whole, which names the output columns.
std::string UnionSql(const TJetQuery& query, const TQueryText& text, TJetQueryTranslation& result) {
  TTranslationState& state = text.State;
  const auto& flags = query.RowsOf(jaFLAG);
  const bool distinct = !flags.empty() && (flags.front().Flag & 2);
  std::vector<std::string> parts;
  std::vector<TSelectParts> columns;
  for (const char* alias : {"X7YZ_____1", "X7YZ_____2"}) {
    const std::string part = query.UnionPart(alias);
    if (part.empty()) throw EJetError("a part of the union is missing");
    TSelectParts names;
    parts.push_back(text(part).WholeSelect(names));
    columns.push_back(names);
  }
  TSelectParts first = columns[0];
  UniteUnionColumns(parts, columns, first);
  result.Columns = first.NamesKnown ? first.Names : std::vector<TJetQueryColumn>();
  state.Scopes.emplace_back();
  TSource output;
  output.Known = first.NamesKnown;
  output.Columns = first.Names;
  state.Scopes.back().Sources.push_back(output);
  const std::vector<std::string> order = OrderKeys(query, text);
  state.Scopes.pop_back();
  std::string s = ComposeUnion(parts, {!distinct}, first, state);
  if (!order.empty()) s += " ORDER BY " + JoinList(order);
  return s;
}

// A select query: its flags, tables and joins, select list, WHERE, GROUP
// BY, HAVING and ORDER BY rows.
std::string SelectSql(const TJetQuery& query, const TQueryText& text,
                      const std::function<bool(const std::string&)>& isView, TJetQueryTranslation& result) {
  TTranslationState& state = text.State;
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
  // The sources first: the names of the other clauses, the conditions of
  // the joins too, are theirs.
  for (const auto& r : query.RowsOf(jaTABLE)) {
    if (!r.Expression.empty()) throw EJetError(Format("table \"%s\" is in another database", r.Name1));
    state.Sources.insert(r.Name1);
    state.AddSource(r.Name1, r.Name2);
  }
  TJetFromForm form;
  form.Table = [&](const TJetQueryRow& r) { return state.SourceSql(r.Name1, r.Name2); };
  form.Condition = [&](const std::string& t) { return text(t).WholeCondition(); };
  form.Name = [&](const std::string& name) {
    bool seen = false;
    for (const auto& s : state.Scopes.back().Sources) seen = seen || AsciiSameText(s.Name, name);
    if (!seen) state.AddSource(name, std::string());
    state.Sources.insert(name);
    return state.SourceSql(name, std::string());
  };
  p.From = query.BuildFromClause(&form);
  state.Qualifiers.clear();
  state.Unqualified = false;
  ClearAggregatesOf(state);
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
  const TScope listed = state.Scopes.back();
  const std::set<std::string> selected = state.Qualifiers;
  const bool unqualified = state.Unqualified;
  NameItems(items, state, p);
  result.Columns = p.NamesKnown ? p.Names : std::vector<TJetQueryColumn>();
  // (Subqueries add scopes while a text is read: the SELECT's own is the
  // last one again after each.)
  state.Scopes.back().CheckAggregate(!query.RowsOf(jaGROUPBY).empty());
  state.Scopes.back().Grouping = !query.RowsOf(jaGROUPBY).empty() || state.Scopes.back().Aggregated;
  const auto& where = query.RowsOf(jaWHERE);
  if (!where.empty()) p.Where = text(where.back().Expression).WholeCondition();
  state.Scopes.back().ForgetRead();
  for (const auto& r : query.RowsOf(jaGROUPBY)) p.GroupBy.push_back(text(r.Expression).WholeKey());
  state.Scopes.back().KeepGrouped();
  state.Scopes.back().CheckGrouped(listed);
  const auto& having = query.RowsOf(jaHAVING);
  if (!having.empty()) p.Having = text(having.back().Expression).WholeCondition();
  p.OrderBy = OrderKeys(query, text);
  state.Scopes.back().CheckGrouped();
  // DISTINCTROW over the tables whose columns are selected, when those are
  // only some of the tables: each of their records once.
  if (!p.Distinct && (f & 8) && !unqualified && p.GroupBy.empty() && !state.Aggregate) {
    std::vector<std::string> keys;
    bool rowIds = true;
    const auto& tables = query.RowsOf(jaTABLE);
    for (const auto& r : tables) {
      const std::string& name = r.Name2.empty() ? r.Name1 : r.Name2;
      if (!selected.count(AsciiUpperCase(name))) continue;
      if (isView && isView(r.Name1)) rowIds = false;
      keys.push_back(SqlName(name) + ".rowid");
    }
    if (rowIds && !keys.empty() && keys.size() < tables.size()) p.GroupBy = keys;
  }
  result.ValueSQL = ValueSelect(p, state.Scopes.back().Grouping, result.Columns);
  return ComposeSelect(p);
}

}  // namespace

TJetQueryTranslation TJetQueryTranslator::Translate(const TJetQuery& query) const {
  TJetQueryTranslation result;
  TTranslationState state;
  state.QueryName = query.Name;
  state.ColumnsOf = &FColumnsOf;
  state.Collation = AccessCollation;
  for (const auto& r : query.RowsOf(jaPARAMETER))
    if (!r.Name1.empty()) state.AddParameter(r.Name1);
  const TQueryText text{FLexer, state};
  try {
    if (query.QueryType == 128) result.SQL = UnionSql(query, text, result);
    else if (query.QueryType == 0) result.SQL = SelectSql(query, text, FIsView, result);
    else throw EJetError("Query type is not supported");
  } catch (const Exception& e) {
    result.SQL.clear();
    result.ValueSQL.clear();
    if (state.Parameters.empty())
      result.Error = Format("Stored query \"%s\" cannot run: %s", query.Name, e.Message());
  }
  if (!state.Parameters.empty()) {
    result.SQL.clear();
    result.ValueSQL.clear();
    result.Error = ParametersMessage(query, state.Parameters);
  }
  result.Sources = std::move(state.Sources);
  return result;
}
