// The SQL emitter of the stored-query translator: an Access expression
// tree as SQLite SQL, each operation chosen by the kinds of its operands.
#include "jet/expr/JetQueryEmitter.h"

#include <cctype>
#include <cmath>
#include <set>

#include "jet/expr/JetDateText.h"
#include "jet/expr/JetFunctionLibrary.h"
#include "jet/expr/JetFunctions.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace jetquery_detail {

namespace {

bool Truth(const TOperand& o) { return o.Kind == TKind::Logical || o.Kind == TKind::Null; }

// Whether two operands compare as text (in the collation of the Access
// text keys): unless either is known to be no text.
bool TextPair(const TOperand& a, const TOperand& b) {
  auto text = [](TKind k) { return k == TKind::Text || k == TKind::Any || k == TKind::Null; };
  return text(a.Kind) && text(b.Kind) && (a.Kind == TKind::Text || b.Kind == TKind::Text);
}

// A sign keeps the kind; Yes/No and truth values become whole numbers.
TKind Signed(TKind k) { return k == TKind::Logical ? TKind::Integer : k; }

// Access's order of precision for "+" and "-" (and for the value a column
// of IIf, Switch, Choose or Nz takes): a whole number, then a Single, a
// Double, Currency, Decimal; 0 for what is no number.
int AdditiveRank(TKind k) {
  switch (k) {
    case TKind::Integer: return 1;
    case TKind::Single: return 2;
    case TKind::Number: return 3;
    case TKind::Currency: return 4;
    case TKind::Decimal: return 5;
    default: return 0;
  }
}

// Currency and Decimal: exact numbers, computed in decimal digits.
bool Exact(TKind k) { return k == TKind::Currency || k == TKind::Decimal; }

// An exact result (of JET_EXACT_... functions): a Currency one held to
// Currency's four places and range (JET_CURRENCY).
TOperand ExactResult(const std::string& sql, TKind kind, const std::string& query) {
  if (kind != TKind::Currency) return MakeOperand(sql, kind);
  return MakeOperand("JET_CURRENCY(" + sql + ", " + SqlString(query) + ")", kind);
}

// The kind of the result of "+", "-" (additive) or "*" on numbers: the
// higher of the two in the order of precision, except that Currency
// times a Double (or a Single) is a Double, and that a Single with a
// whole number stays a Single only when that is a Byte or Integer (a
// Yes/No, a literal of 16 bits), as Access's variants do: with a Long it
// is a Double.
TKind NumberKind(const TOperand& a, const TOperand& b, bool additive) {
  const TKind x = Signed(a.Kind), y = Signed(b.Kind);
  if (x == TKind::Any || y == TKind::Any) return TKind::Any;
  if (x == TKind::Null || y == TKind::Null) return TKind::Null;
  if (!AdditiveRank(x) || !AdditiveRank(y)) return TKind::Number;
  auto floating = [](TKind k) { return k == TKind::Number || k == TKind::Single; };
  if (!additive && (floating(x) || floating(y)) && (x == TKind::Currency || y == TKind::Currency))
    return TKind::Number;
  auto shortWhole = [](const TOperand& o) { return o.Short || o.Kind == TKind::Logical; };
  if ((x == TKind::Single && y == TKind::Integer && !shortWhole(b)) ||
      (y == TKind::Single && x == TKind::Integer && !shortWhole(a)))
    return TKind::Number;
  return AdditiveRank(x) >= AdditiveRank(y) ? x : y;
}

// A date, or a choice that may hold one.
bool Dated(TKind k) { return k == TKind::Date || k == TKind::DateOrNumber; }

// The kind of Int, Fix or Round of a number: its own (a Yes/No a whole
// number); of anything else a Double.
TKind KeptNumberKind(const TOperand& o) {
  const TKind k = Signed(o.Kind);
  return AdditiveRank(k) ? k : TKind::Number;
}

// A value as Text: a date (or a choice that may be one) its general date
// text, a number its text (a Yes/No "-1" or "0"; a Single its own 7
// digits); any other as it is.
TOperand TextOf(const TOperand& o) {
  if (o.Kind == TKind::Single) return MakeOperand("JET_SINGLE_TEXT(" + o.Sql + ")", TKind::Text);
  if (Dated(o.Kind) || AdditiveRank(Signed(o.Kind))) return MakeOperand("JET_TEXT(" + Value(o) + ")", TKind::Text);
  return o;
}

// The Variant of one-argument Nz whose value is o: o inside expressions,
// its text as a column.
TOperand NzVariant(TOperand o) {
  o.ColumnText = Value(TextOf(o));
  return o;
}

// Whether o is a text met by the Variant of one-argument Nz.
bool VariantWithText(const TOperand& variant, const TOperand& o) {
  return !variant.ColumnText.empty() && o.Kind == TKind::Text;
}

// The one kind of the values IIf, Switch, Choose or Nz may give, as a
// column of them has it: Null gives way to the other; two numbers the
// higher in the order of precision; a text with a date or a number a text;
// a date with a number a date or a number, each row its own; anything with
// an unknown kind is not known.
TKind CommonKind(TKind a, TKind b) {
  if (a == TKind::Null) return b;
  if (b == TKind::Null || a == b) return a;
  const TKind x = Signed(a), y = Signed(b);
  if (x == y) return x;
  auto number = [](TKind k) { return AdditiveRank(k) > 0; };
  if (x == TKind::Any || y == TKind::Any) return TKind::Any;
  if ((x == TKind::Text && (Dated(y) || number(y))) || (y == TKind::Text && (Dated(x) || number(x))))
    return TKind::Text;
  if ((Dated(x) && (Dated(y) || number(y))) || (Dated(y) && number(x))) return TKind::DateOrNumber;
  if (!number(x) || !number(y)) return TKind::Any;
  return AdditiveRank(x) >= AdditiveRank(y) ? x : y;
}

// The result of "+", "-" or "*" (op) on a and b. Currency and Decimal
// results are exact (JET_EXACT_ADD, ...), Currency ones of four places,
// as Access computes them, and beyond Currency's range Access's overflow
// error naming the query; a Double beyond a Double's range is the same
// error, and so is a Single beyond a Single's, which is rounded to a
// Single first (JET_SINGLE). Whole numbers of 16 bits give one of 16
// bits; whole numbers of up to 32 bits give a Long, which beyond a Long's
// range is a Double, as a Variant's Long becomes (JET_LONG).
TOperand Arithmetic(char op, const TOperand& a, const TOperand& b, const std::string& query) {
  const TKind kind = NumberKind(a, b, op != '*');
  if (Exact(kind)) {
    const char* name = op == '+' ? "JET_EXACT_ADD(" : op == '-' ? "JET_EXACT_SUB(" : "JET_EXACT_MUL(";
    return ExactResult(name + Value(a) + ", " + Value(b) + ", " + SqlString(query) + ")", kind, query);
  }
  const std::string sql = "(" + Value(a) + " " + op + " " + Value(b) + ")";
  if (kind == TKind::Number) return MakeOperand("JET_DOUBLE(" + sql + ", " + SqlString(query) + ")", kind);
  if (kind == TKind::Single) return MakeOperand("JET_SINGLE(" + sql + ", " + SqlString(query) + ")", kind);
  if (kind != TKind::Integer) return MakeOperand(sql, kind);
  auto shortWhole = [](const TOperand& o) { return o.Short || o.Kind == TKind::Logical; };
  TOperand o = MakeOperand(sql, kind);
  o.Short = shortWhole(a) && shortWhole(b);
  o.Wide = a.Wide || b.Wide;
  if (!o.Short && !o.Wide) o.Sql = "JET_LONG(" + sql + ")";
  return o;
}

TKind NumberLiteralKind(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return TKind::Number;
  return TKind::Integer;
}

std::string Real(const std::string& x) { return "CAST(" + x + " AS REAL)"; }

// The kind of a result of the Access function library.
TKind LibraryKind(const std::string& upper) {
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

// The arguments of a library function that take text (bit i for argument
// i): a text function's text, InStr's two texts after its optional start.
unsigned TextArguments(const std::string& upper, size_t count) {
  static const std::set<std::string> one = {
      "ASC",   "ASCW",   "LCASE", "LCASE$", "LEFT",  "LEFT$",  "LEN",        "LTRIM", "LTRIM$", "MID",
      "MID$",  "RIGHT",  "RIGHT$", "RTRIM", "RTRIM$", "STRCONV", "STRREVERSE", "TRIM",  "TRIM$",  "UCASE",
      "UCASE$", "VAL"};
  if (one.count(upper)) return 1;
  if (upper == "INSTR") return count >= 3 ? 6 : 3;
  if (upper == "INSTRREV" || upper == "STRCOMP") return 3;
  if (upper == "REPLACE") return 7;
  return 0;
}

}  // namespace

TOperand MakeOperand(std::string sql, TKind kind) {
  TOperand o;
  o.Sql = std::move(sql);
  o.Kind = kind;
  return o;
}

TOperand ColumnOperand(const TSource& s, const TJetQueryColumn& c) {
  TOperand o;
  o.Sql = (s.Name.empty() ? std::string() : SqlName(s.Name) + ".") + SqlName(c.Name);
  o.Kind = c.Kind;
  o.Column = true;
  o.Declared = c.Declared;
  o.Short = c.Short;
  o.Wide = c.Wide;
  o.Field = c.Name;
  o.Source = s.Name;
  // A column of one-argument Nz read through its query's value select:
  // the Variant, as the Nz is in the query itself.
  if (c.ValueKind != TKind::Any) {
    o.Kind = c.ValueKind;
    return NzVariant(o);
  }
  return o;
}

std::string TExpressionEmitter::Left(const TOperand& a, bool text) const {
  return text ? FState.Collate(Value(a)) : Value(a);
}

namespace {

// An expression as the query writes it, for messages: names, calls and
// operators as written, with blanks around an operator's word.
std::string WrittenText(const TJetExpression& node) {
  switch (node.ExpressionType) {
    case etGroup: return "(" + WrittenText(*node.Arguments[0]) + ")";
    case etField: {
      std::string s;
      for (const auto& part : node.Parts) s += (s.empty() ? "" : node.Code == 1 ? "!" : ".") + part;
      return s;
    }
    case etConstant:
      if (!node.Written.empty()) return node.Written;
      if (node.Text.IsEmptyOrNull()) return "Null";
      if (node.Text.VarType() == varBoolean) return node.Text.AsBoolean() ? "True" : "False";
      if (node.Text.VarType() == varDate) return "#" + JetDateTimeText(node.Text.AsDateTime()) + "#";
      return "\"" + node.Text.AsString() + "\"";
    case etOperation: {
      const std::string op = node.Text.AsString();
      const bool word = !op.empty() && std::isalpha(static_cast<unsigned char>(op[0]));
      const std::string joint = word ? " " + op + " " : op;
      if (!node.Left) return op + (node.Right ? WrittenText(*node.Right) : std::string());
      return WrittenText(*node.Left) + joint + (node.Right ? WrittenText(*node.Right) : std::string());
    }
    case etFunction: {
      std::string s = node.Written.empty() ? node.Text.AsString() : node.Written;
      s += "(";
      for (size_t i = 0; i < node.Arguments.size(); ++i)
        s += (i ? ", " : "") + WrittenText(*node.Arguments[i]);
      return s + ")";
    }
    default: return std::string();
  }
}

}  // namespace

// Each expression that reads columns of the innermost SELECT outside an
// aggregate is noted, for the grouping check (TScope::CheckGrouped).
TOperand TExpressionEmitter::Emit(const TJetExpression& node) {
  const size_t scopes = FState.Scopes.size();
  const size_t from = scopes ? FState.Scopes.back().BareColumns.size() : 0;
  TOperand o = EmitNode(node);
  if (scopes && FState.Scopes.size() == scopes && FState.Scopes.back().BareColumns.size() > from) {
    TScope::TReadExpression e;
    e.Hash = std::hash<std::string>()(o.Sql);
    e.From = from;
    e.To = FState.Scopes.back().BareColumns.size();
    // A call of the library; not Between, In, Is Null or Not.
    if (node.ExpressionType == etFunction && node.Code != jfNot && node.Code != jfBetween && node.Code != jfIn &&
        node.Code != jfIsNull)
      e.Call = WrittenText(node);
    FState.Scopes.back().ReadExpressions.push_back(std::move(e));
  }
  return o;
}

TOperand TExpressionEmitter::EmitNode(const TJetExpression& node) {
  struct TDepth {
    explicit TDepth(int& depth) : Depth(depth) {
      if (++Depth > 2 * MaxJetQueryExpressionHeight) {
        --Depth;
        throw EJetError("the expression is nested too deeply");
      }
    }
    ~TDepth() { --Depth; }
    int& Depth;
  } depth(FState.EmitDepth);
  switch (node.ExpressionType) {
    case etGroup: {
      const TJetExpression& inner = *node.Arguments[0];
      if (inner.ExpressionType == etSubquery) {
        auto [sql, parts] = FSubquery(inner);
        TKind kind = TKind::Any;
        if (parts.NamesKnown && parts.Names.size() == 1) kind = parts.Names[0].Kind;
        return MakeOperand("(" + sql + ")", kind);
      }
      // Every operation is written in parentheses of its own already.
      TOperand o = Emit(inner);
      o.Column = false;
      return o;
    }
    case etSubquery: return MakeOperand("EXISTS (" + FSubquery(node).first + ")", TKind::Logical);
    case etConstant: return Constant(node);
    case etField: return node.Code == 2 ? MakeOperand("*", TKind::Any) : Name(node);
    case etOperation: return Operation(node);
    case etFunction:
      switch (node.Code) {
        case jfNot: return Not(node);
        case jfBetween: return Between(node, false);
        case jfIn: return In(node, false);
        case jfIsNull: return MakeOperand("(" + Emit(*node.Arguments[0]).Sql + " IS NULL)", TKind::Logical);
        default: return Function(node);
      }
    default: throw EJetError("an expression the translator does not know");
  }
}

TOperand TExpressionEmitter::Constant(const TJetExpression& node) {
  if (!node.Written.empty()) {
    TOperand o = MakeOperand(node.Written, NumberLiteralKind(node.Written));
    // A whole literal of 16 bits is Access's Integer.
    o.Short = o.Kind == TKind::Integer && node.Written.size() <= 5 && std::stoi(node.Written) <= 32767;
    return o;
  }
  const Variant& v = node.Text;
  if (v.IsEmptyOrNull()) return MakeOperand("NULL", TKind::Null);
  if (v.VarType() == varBoolean) return MakeOperand(v.AsBoolean() ? "1" : "0", TKind::Logical);
  if (v.VarType() == varDate) return MakeOperand(SqlString(JetDateTimeText(v.AsDateTime())), TKind::Date);
  return MakeOperand(SqlString(v.AsString()), TKind::Text);
}

// And, Or, Xor, Eqv, Imp: on truth values SQLite's logic (which has
// Access's Null rules); on numbers Access's bitwise operators.
TOperand TExpressionEmitter::Logic(const TOperand& a, const TOperand& b, const char* logical, const char* bitwise) {
  if (Truth(a) && Truth(b)) {
    const std::string op = logical;
    if (op == "IMP") return MakeOperand("((NOT " + a.Sql + ") OR " + b.Sql + ")", TKind::Logical);
    return MakeOperand("(" + a.Sql + " " + op + " " + b.Sql + ")", TKind::Logical);
  }
  return MakeOperand(FState.Call(bitwise, Value(a) + ", " + Value(b)), TKind::Integer);
}

TOperand TExpressionEmitter::Not(const TJetExpression& node) {
  const TJetExpression& inner = *node.Arguments[0];
  // x Not Between, x Not In, x Is Not Null as SQLite writes them.
  if (node.Written == "infix" && inner.ExpressionType == etFunction) {
    if (inner.Code == jfBetween) return Between(inner, true);
    if (inner.Code == jfIn) return In(inner, true);
    if (inner.Code == jfIsNull)
      return MakeOperand("(" + Emit(*inner.Arguments[0]).Sql + " IS NOT NULL)", TKind::Logical);
  }
  const TOperand o = Emit(inner);
  if (Truth(o)) return MakeOperand("(NOT " + o.Sql + ")", TKind::Logical);
  return MakeOperand(FState.Call("JET_NOT", Value(o)), TKind::Integer);
}

// The one place where a value meets a type it does not have and is
// converted as Access converts it (the table in JetQueryTranslator.h): to
// Text, a date (or a date-or-number) is its general date text and a number
// its text; to a date, a text literal is the date CDate reads in it,
// written as the tables give dates to SQLite (so that an index of a date
// column serves it); to a number, a text literal is the number it reads as
// and any other text the number each row's value reads as (JET_NUMBER). A
// text that is neither is Access's type mismatch. Every other meeting
// (unknown kinds among them) leaves the operand as it is.
TOperand TExpressionEmitter::Converted(const TOperand& o, TKind to, const TJetExpression* node) const {
  if (to == TKind::Text) return TextOf(o);
  if (o.Kind != TKind::Text) return o;
  const bool literal = node && node->ExpressionType == etConstant && !node->Text.IsEmptyOrNull();
  if (Dated(to)) {
    if (!literal) return o;
    TDateTime date;
    if (!jetfn::ArgAsDate(node->Text, date)) throw EJetError("Data type mismatch in criteria expression");
    return MakeOperand(SqlString(JetDateTimeText(date)), TKind::Date);
  }
  if (!AdditiveRank(to)) return o;
  if (!literal) return MakeOperand("JET_NUMBER(" + o.Sql + ", " + SqlString(FState.QueryName) + ")", TKind::Number);
  Variant number;
  if (!JetTextToNumber(node->Text.AsString(), number)) throw EJetError("Data type mismatch in criteria expression");
  if (number.IsOrdinal()) return MakeOperand(std::to_string(number.AsInt64()), TKind::Integer);
  return MakeOperand(Format("%.17g", number.AsDouble()), TKind::Number);
}

// An operand compared with another (=, <, Between, In ...): a text meeting
// a date or a number takes that type (never the other way round); a date
// (or a choice that may be one) meeting a number is its date number; a
// text meeting the Variant of one-argument Nz stays text (VBA puts a
// number below any string).
TOperand TExpressionEmitter::Met(const TOperand& other, const TJetExpression& node, const TOperand& o) const {
  if (VariantWithText(other, o)) return o;
  if (Dated(o.Kind) && AdditiveRank(Signed(other.Kind))) return DateNumber(o);
  return other.Kind == TKind::Text ? o : Converted(o, other.Kind, &node);
}

// A text where arithmetic or a numeric function takes a number: the
// Double CDbl reads in it, each row's (JET_CDBL; a text that is no number
// is Access's type mismatch, naming the query); other operands as they
// are.
TOperand TExpressionEmitter::Number(const TOperand& o) const {
  if (o.Kind != TKind::Text) return o;
  return MakeOperand("JET_CDBL(" + o.Sql + ", " + SqlString(FState.QueryName) + ")", TKind::Number);
}

// A date, or a choice that may hold one, where a number is taken (in
// arithmetic, compared with a number): its date number (12/31/1999 is
// 36525), as Access computes with a date; other operands as they are.
TOperand TExpressionEmitter::DateNumber(const TOperand& o) const {
  if (!Dated(o.Kind)) return o;
  return MakeOperand(FState.Call("JET_DATENUMBER", o.Sql), TKind::Number);
}

TOperand TExpressionEmitter::Compare(const TJetExpression& node, const std::string& op) {
  const TOperand left = Emit(*node.Left);
  const TOperand right = Emit(*node.Right);
  const TOperand s = Met(right, *node.Left, left);
  const TOperand r = Met(left, *node.Right, right);
  std::string sql = "(";
  sql += Left(s, TextPair(s, r) || VariantWithText(s, r) || VariantWithText(r, s));
  sql += " " + op + " ";
  sql += Value(r);
  sql += ")";
  return MakeOperand(std::move(sql), TKind::Logical);
}

TOperand TExpressionEmitter::Between(const TJetExpression& node, bool negate) {
  TOperand s = Emit(*node.Arguments[0]);
  TOperand low = Emit(*node.Arguments[1]);
  TOperand high = Emit(*node.Arguments[2]);
  // A date between numbers is its date number.
  if (AdditiveRank(Signed(low.Kind)) || AdditiveRank(Signed(high.Kind))) s = DateNumber(s);
  low = Met(s, *node.Arguments[1], low);
  high = Met(s, *node.Arguments[2], high);
  const bool text = TextPair(s, low) || TextPair(s, high);
  std::string sql = "(";
  sql += Left(s, text);
  sql += negate ? " NOT BETWEEN " : " BETWEEN ";
  sql += Value(low);
  sql += " AND ";
  sql += Value(high);
  sql += ")";
  return MakeOperand(std::move(sql), TKind::Logical);
}

TOperand TExpressionEmitter::In(const TJetExpression& node, bool negate) {
  TOperand s = Emit(*node.Arguments[0]);
  std::string list;
  bool text = s.Kind == TKind::Text;
  if (node.Arguments.size() == 2 && node.Arguments[1]->ExpressionType == etSubquery) {
    auto [sql, parts] = FSubquery(*node.Arguments[1]);
    list = sql;
    if (parts.NamesKnown && !parts.Names.empty() && parts.Names[0].Kind == TKind::Text) text = true;
    // A date in the numbers of a subquery is its date number.
    if (parts.NamesKnown && !parts.Names.empty() && AdditiveRank(Signed(parts.Names[0].Kind))) s = DateNumber(s);
  } else {
    std::vector<TOperand> items;
    for (size_t i = 1; i < node.Arguments.size(); ++i) {
      items.push_back(Emit(*node.Arguments[i]));
      // A date in a list that holds a number is its date number.
      if (AdditiveRank(Signed(items.back().Kind))) s = DateNumber(s);
    }
    for (size_t i = 1; i < node.Arguments.size(); ++i) {
      const TOperand item = Met(s, *node.Arguments[i], items[i - 1]);
      if (item.Kind == TKind::Text) text = true;
      list += (list.empty() ? "" : ", ") + Value(item);
    }
  }
  text = text && (s.Kind == TKind::Text || s.Kind == TKind::Any);
  std::string sql = "(";
  sql += Left(s, text);
  sql += negate ? " NOT IN (" : " IN (";
  sql += list;
  sql += "))";
  return MakeOperand(std::move(sql), TKind::Logical);
}

TOperand TExpressionEmitter::Operation(const TJetExpression& node) {
  if (node.Code == joNegate) {
    const TOperand o = Number(Emit(*node.Right));
    // An exact number negated exactly (-922337203685477.5808 has no
    // Currency opposite).
    if (Exact(o.Kind))
      return ExactResult("JET_EXACT_SUB(0, " + Value(o) + ", " + SqlString(FState.QueryName) + ")", o.Kind,
                         FState.QueryName);
    TOperand negated = MakeOperand("(- " + Value(o) + ")", Signed(o.Kind));
    negated.Short = o.Short;
    negated.Wide = o.Wide;
    return negated;
  }
  switch (node.Code) {
    case joEqual:
    case joLess:
    case joGreater:
    case joNotEqual:
    case joLessEqual:
    case joGreaterEqual: return Compare(node, node.Text.AsString());
    default: break;
  }
  TOperand s = Emit(*node.Left);
  TOperand r = Emit(*node.Right);
  // "*", "/", "\", Mod and "^" take a date as its number, and they and
  // "-" a text as the number CDbl reads in it.
  const bool numeric = node.Code == joMultiply || node.Code == joDivide || node.Code == joIntDivide ||
                       node.Code == joMod || node.Code == joPower;
  if (numeric) {
    s = DateNumber(s);
    r = DateNumber(r);
  }
  if (numeric || node.Code == joSubtract) {
    s = Number(s);
    r = Number(r);
  }
  switch (node.Code) {
    case joImp: return Logic(s, r, "IMP", "JET_IMP");
    case joEqv: return Logic(s, r, "=", "JET_EQV");
    case joXor: return Logic(s, r, "<>", "JET_XOR");
    case joOr: return Logic(s, r, "OR", "JET_OR");
    case joAnd: return Logic(s, r, "AND", "JET_AND");
    case joLike:
      return MakeOperand(
          FState.Call("JET_LIKE", Value(Converted(s, TKind::Text)) + ", " + Value(Converted(r, TKind::Text))),
          TKind::Logical);
    case joConcat:
      return MakeOperand(
          "JET_CONCAT(" + Value(Converted(s, TKind::Text)) + ", " + Value(Converted(r, TKind::Text)) + ")",
          TKind::Text);
    case joAdd:
      // A date moved by days; a date-or-number each row as its value is.
      if (Dated(s.Kind) && !Dated(r.Kind))
        return MakeOperand(FState.Call("JET_DATEPLUS", s.Sql + ", " + Value(r)), s.Kind);
      if (Dated(r.Kind) && !Dated(s.Kind))
        return MakeOperand(FState.Call("JET_DATEPLUS", r.Sql + ", " + Value(s)), r.Kind);
      if (s.Kind == TKind::Text && r.Kind == TKind::Text)
        return MakeOperand("(" + s.Sql + " || " + r.Sql + ")", TKind::Text);
      if (s.Kind == TKind::Text || r.Kind == TKind::Text)
        return MakeOperand(FState.Call("JET_ADD", Value(s) + ", " + Value(r)), TKind::Any);
      return Arithmetic('+', s, r, FState.QueryName);
    case joSubtract:
      if (s.Kind == TKind::Date && r.Kind == TKind::Date)
        return MakeOperand(FState.Call("JET_DATEDIFF", s.Sql + ", " + r.Sql), TKind::Number);
      if (Dated(s.Kind) && !Dated(r.Kind))
        return MakeOperand(FState.Call("JET_DATEPLUS", s.Sql + ", - " + Value(r)), s.Kind);
      return Arithmetic('-', s, r, FState.QueryName);
    case joMod:
      return MakeOperand("JET_MOD(" + Value(s) + ", " + Value(r) + ", " + SqlString(FState.QueryName) + ")",
                         TKind::Integer);
    case joIntDivide:
      return MakeOperand("JET_INTDIV(" + Value(s) + ", " + Value(r) + ", " + SqlString(FState.QueryName) + ")",
                         TKind::Integer);
    case joMultiply:
      return Arithmetic('*', s, r, FState.QueryName);
    case joDivide:
      return MakeOperand("JET_DIVIDE(" + Value(s) + ", " + Value(r) + ", " + SqlString(FState.QueryName) + ")",
                         TKind::Number);
    case joPower: return MakeOperand(FState.Call("JET_POWER", Value(s) + ", " + Value(r)), TKind::Number);
    default: throw EJetError("an operator the translator does not know");
  }
}

// A name that is no column: a parameter (its value is not known: Null
// stands for it while the rest is translated).
TOperand TExpressionEmitter::Parameter(const std::string& name, const std::string& field) {
  FState.AddParameter(name);
  TOperand o = MakeOperand("NULL", TKind::Null);
  o.Column = true;
  o.Field = field;
  return o;
}

// The column of a source of the scope: of the source named by the
// qualifier, or of the one source that has it when there is none (a column
// two sources have must be qualified, as Access requires). A qualified name
// of a source whose columns are not known is taken as one of them.
std::optional<TOperand> TExpressionEmitter::SourceColumn(const TScope& scope, const std::string& qualifier,
                                                         const std::string& column) const {
  std::optional<TOperand> found;
  for (const TSource& s : scope.Sources) {
    if (!qualifier.empty() && !AsciiSameText(s.Name, qualifier)) continue;
    if (!s.Known) {
      if (!qualifier.empty()) return ColumnOperand(s, {column, TKind::Any});
      continue;
    }
    const TJetQueryColumn* c = s.Find(column);
    if (!c) continue;
    if (!qualifier.empty()) return ColumnOperand(s, *c);
    if (found)
      throw EJetError(Format("The specified field '%s' could refer to more than one table listed in the FROM clause "
                             "of your SQL statement",
                             column));
    found = ColumnOperand(s, *c);
  }
  return found;
}

// A column, Table.column or a [Forms]!... reference, resolved against the
// sources of the SELECTs it is in, innermost first.
TOperand TExpressionEmitter::Name(const TJetExpression& node) {
  const std::vector<std::string>& parts = node.Parts;
  const bool bang = node.Code == 1;
  if (parts.back() == "*") {
    std::string s;
    for (size_t i = 0; i + 1 < parts.size(); ++i) s += SqlName(parts[i]) + ".";
    return MakeOperand(s + "*", TKind::Any);
  }
  const std::string written = node.Text.AsString();
  if (bang && (AsciiSameText(parts[0], "Forms") || AsciiSameText(parts[0], "Reports")))
    return Parameter(written, parts.back());
  for (const auto& p : FState.Parameters)
    if (AsciiSameText(p, written)) return Parameter(written, parts.back());
  if (parts.size() > 2) {
    // db.table.column and the like: left for SQLite to judge.
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "." : "") + SqlName(parts[i]);
    return MakeOperand(s, TKind::Any);
  }
  const std::string qualifier = parts.size() == 2 ? parts[0] : std::string();
  const std::string& column = parts.back();
  for (auto scope = FState.Scopes.rbegin(); scope != FState.Scopes.rend(); ++scope) {
    if (const auto found = SourceColumn(*scope, qualifier, column)) {
      if (scope == FState.Scopes.rbegin()) {
        FState.Qualifiers.insert(AsciiUpperCase(found->Source));
        // A column of this SELECT's sources, perhaps beside an aggregate.
        if (!scope->AggregateDepth && scope->Bare.empty()) scope->Bare = column;
        if (!scope->AggregateDepth) scope->BareColumns.emplace_back(column, found->Sql);
      }
      return *found;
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
  // Taken for a column of the innermost SELECT's sources.
  if (!FState.Scopes.empty()) {
    TScope& scope = FState.Scopes.back();
    if (!scope.AggregateDepth && scope.Bare.empty()) scope.Bare = column;
  }
  TOperand o;
  o.Sql = (qualifier.empty() ? std::string() : SqlName(qualifier) + ".") + SqlName(column);
  o.Column = true;
  o.Field = column;
  o.Source = qualifier;
  return o;
}

// A call: the arguments first, then the form the name takes in SQLite.
TOperand TExpressionEmitter::Function(const TJetExpression& node) {
  TCall call{node.Written, AsciiUpperCase(node.Written), {}};
  static const std::set<std::string> aggregates = {"COUNT", "SUM",    "AVG", "MIN",  "MAX",  "STDEV",
                                                   "STDEVP", "VAR", "VARP", "FIRST", "LAST"};
  // The columns inside an aggregate are no columns beside it.
  const size_t scope = FState.Scopes.size();
  const bool aggregate = scope && aggregates.count(call.Upper);
  if (aggregate) ++FState.Scopes[scope - 1].AggregateDepth;
  for (const auto& argument : node.Arguments) call.Args.push_back(Emit(*argument));
  if (aggregate) {
    --FState.Scopes[scope - 1].AggregateDepth;
    FState.Scopes[scope - 1].Aggregated = true;
  }
  if (auto o = Aggregate(call)) return *o;
  if (auto o = Choice(call)) return *o;
  if (auto o = Conversion(call)) return *o;
  return Library(call);
}

void TExpressionEmitter::TCall::Count(size_t low, size_t high) const {
  if (Args.size() < low || Args.size() > high)
    throw EJetError(Format("Wrong number of arguments for function \"%s\"", Name));
}

std::vector<std::string> TExpressionEmitter::TCall::Values(size_t from) const {
  std::vector<std::string> v;
  for (size_t i = from; i < Args.size(); ++i) v.push_back(Args[i].Sql == "*" ? "*" : Value(Args[i]));
  return v;
}

// The aggregates: Count, Sum, Avg, Min, Max, StDev, StDevP, Var, VarP,
// First and Last.
std::optional<TOperand> TExpressionEmitter::Aggregate(const TCall& call) {
  const std::string& upper = call.Upper;
  const std::vector<TOperand>& a = call.Args;
  if (upper == "COUNT") {
    call.Count(1, 1);
    FState.Aggregate = true;
    return MakeOperand("count(" + (a[0].Sql == "*" ? a[0].Sql : Value(a[0])) + ")", TKind::Integer);
  }
  if (upper == "SUM" || upper == "AVG") {
    call.Count(1, 1);
    FState.Aggregate = true;
    if (Exact(a[0].Kind)) {
      // Currency and Decimal sums are exact, as in Access; a Currency one
      // beyond Currency's range is Access's overflow naming the query.
      const std::string query = SqlString(FState.QueryName);
      return ExactResult("JET_EXACT_SUM(" + a[0].Sql + ", " + (upper == "AVG" ? "1" : "0") + ", " + query + ")",
                         a[0].Kind, FState.QueryName);
    }
    // The sum of Singles is a Double; a Double beyond a Double's range is
    // Access's overflow error naming the query.
    const TKind kind = upper == "AVG" || a[0].Kind == TKind::Single ? TKind::Number : Signed(a[0].Kind);
    const std::string sql = AsciiLowerCase(upper) + "(" + Value(a[0]) + ")";
    if (kind != TKind::Number) return MakeOperand(sql, kind);
    return MakeOperand("JET_DOUBLE(" + sql + ", " + SqlString(FState.QueryName) + ")", kind);
  }
  if (upper == "MIN" || upper == "MAX") {
    call.Count(1, 1);
    FState.Aggregate = true;
    // Text, and what may be text, in Access's text order, as ORDER BY
    // takes it (the collation leaves numbers as they are).
    const bool text = a[0].Kind == TKind::Text || a[0].Kind == TKind::Any;
    return MakeOperand(AsciiLowerCase(upper) + "(" + (text ? FState.Collate(a[0].Sql) : Value(a[0])) + ")",
                       Signed(a[0].Kind));
  }
  if (upper == "STDEV" || upper == "STDEVP" || upper == "VAR" || upper == "VARP") {
    call.Count(1, 1);
    FState.Aggregate = true;
    const bool sample = upper == "STDEV" || upper == "VAR";
    // Beyond a Double's range (infinity) Access's overflow error, naming
    // the query.
    const std::string v = "JET_VARIANCE(" + Real(Value(a[0])) + ", " + (sample ? "1" : "0") + ")";
    return MakeOperand("JET_DOUBLE(" + (upper[0] == 'S' ? "SQR(" + v + ")" : v) + ", " +
                           SqlString(FState.QueryName) + ")",
                       TKind::Number);
  }
  if (upper == "FIRST" || upper == "LAST") {
    // The value of the group's first (last) row as read, Null or not.
    call.Count(1, 1);
    FState.Aggregate = true;
    return MakeOperand((upper == "FIRST" ? "JET_FIRST(" : "JET_LAST(") + Value(a[0]) + ")", Signed(a[0].Kind));
  }
  return std::nullopt;
}

// IIf, Switch, Choose and Nz: a value chosen among the arguments, of the
// kind common to the choices, each choice converted to it (truth values
// stay truth values only when every choice is one).
std::optional<TOperand> TExpressionEmitter::Choice(const TCall& call) {
  const std::string& upper = call.Upper;
  std::vector<TOperand> a = call.Args;
  // Without a second argument Nz gives a Variant: a zero-length text for
  // Null, a number or a date that is not Null itself, of its own type,
  // inside expressions; as a column (and what it is sorted or grouped by)
  // Text, each value its text.
  if (upper == "NZ" && a.size() == 1) {
    const TKind kind = Signed(a[0].Kind);
    if (kind == TKind::Date || AdditiveRank(kind)) {
      TOperand o = MakeOperand("COALESCE(" + Value(a[0]) + ", '')", kind);
      o.Short = a[0].Short || a[0].Kind == TKind::Logical;
      o.Wide = a[0].Wide;
      return NzVariant(o);
    }
    a.push_back(MakeOperand("''", TKind::Text));
  }
  auto common = [&](size_t from, size_t step) {
    TKind kind = TKind::Null;
    for (size_t i = from; i < a.size(); i += step) kind = CommonKind(kind, a[i].Kind);
    return kind;
  };
  auto choice = [&](const TOperand& o, TKind kind) {
    return kind == TKind::Logical ? o.Sql : Value(Converted(o, kind));
  };
  if (upper == "IIF") {
    call.Count(3, 3);
    const TKind kind = common(1, 1);
    return MakeOperand("(CASE WHEN " + a[0].Sql + " THEN " + choice(a[1], kind) + " ELSE " + choice(a[2], kind) +
                           " END)",
                       kind);
  }
  if (upper == "SWITCH") {
    // Pairs of a condition and a value: the value of the first true
    // condition; Null when none is.
    if (a.empty() || a.size() % 2) throw EJetError(Format("Wrong number of arguments for function \"%s\"", call.Name));
    const TKind kind = common(1, 2);
    std::string s = "(CASE";
    for (size_t i = 0; i < a.size(); i += 2) s += " WHEN " + a[i].Sql + " THEN " + choice(a[i + 1], kind);
    return MakeOperand(s + " END)", kind);
  }
  if (upper == "CHOOSE") {
    // The index rounded to a whole number picks one of the choices; Null
    // when it is below 1 or beyond them.
    if (a.size() < 2) throw EJetError(Format("Wrong number of arguments for function \"%s\"", call.Name));
    const TKind kind = common(1, 1);
    std::string s = "(CASE CAST(ROUND(" + Real(Value(a[0])) + ") AS INTEGER)";
    for (size_t i = 1; i < a.size(); ++i) s += " WHEN " + std::to_string(i) + " THEN " + choice(a[i], kind);
    return MakeOperand(s + " END)", kind);
  }
  if (upper == "NZ") {
    call.Count(1, 2);
    const TKind kind = Signed(common(0, 1));
    return MakeOperand("COALESCE(" + Value(Converted(a[0], kind)) + ", " + Value(Converted(a[1], kind)) + ")", kind);
  }
  return std::nullopt;
}

// The conversions CCur, CInt, CLng, CDbl, CSng, CStr, CDate, CVDate, CBool
// and CVar.
std::optional<TOperand> TExpressionEmitter::Conversion(const TCall& call) {
  const std::string& upper = call.Upper;
  const std::vector<TOperand>& a = call.Args;
  // The numbers: the value read as CDbl reads it (a date its date number,
  // a text by the reader of numeric text), then of the type, rounded half
  // to even (JET_CDBL, JET_CSNG, JET_CLNG, JET_CINT, JET_CCUR).
  static const std::pair<const char*, TKind> numbers[] = {{"CDBL", TKind::Number},   {"CSNG", TKind::Single},
                                                          {"CLNG", TKind::Integer},  {"CINT", TKind::Integer},
                                                          {"CCUR", TKind::Currency}};
  for (const auto& [name, kind] : numbers) {
    if (upper != name) continue;
    call.Count(1, 1);
    TOperand o = MakeOperand(
        "JET_" + upper + "(" + Value(DateNumber(a[0])) + ", " + SqlString(FState.QueryName) + ")", kind);
    o.Short = upper == "CINT";
    return o;
  }
  if (upper == "CSTR")
    return call.Count(1, 1), MakeOperand("JET_CONCAT(" + Value(Converted(a[0], TKind::Text)) + ", NULL)", TKind::Text);
  if (upper == "CDATE" || upper == "CVDATE")
    return call.Count(1, 1), MakeOperand(FState.Call("JET_CDATE", Value(a[0])), TKind::Date);
  if (upper == "CBOOL") return call.Count(1, 1), MakeOperand("((" + Value(a[0]) + ") <> 0)", TKind::Logical);
  if (upper == "CVAR") return call.Count(1, 1), a[0];
  return std::nullopt;
}

// The Access function library, registered under the upper-case names (in
// brackets: Left, Right and IsNull are SQLite words); anything else is left
// for SQLite to judge.
TOperand TExpressionEmitter::Library(TCall call) {
  const std::string& upper = call.Upper;
  // A date or a number handed to a text function is its text.
  const unsigned text = TextArguments(upper, call.Args.size());
  for (size_t i = 0; i < call.Args.size() && i < 8; ++i)
    if (text & (1u << i)) call.Args[i] = Converted(call.Args[i], TKind::Text);
  // A text handed to a numeric function is the number CDbl reads in it.
  static const std::set<std::string> numeric = {"ABS", "ATN", "COS", "EXP", "FIX", "INT", "LOG",
                                                "ROUND", "SGN", "SIN", "SQR", "TAN"};
  if (numeric.count(upper) && !call.Args.empty()) call.Args[0] = Number(call.Args[0]);
  const std::vector<TOperand>& a = call.Args;
  if ((upper == "STR" || upper == "STR$") && a.size() == 1 && a[0].Kind == TKind::Single) {
    // A Single's text has its own digits (SQLite holds it as a double).
    return MakeOperand("(CASE WHEN " + a[0].Sql + " > 0 THEN ' ' ELSE '' END || " +
                           Converted(a[0], TKind::Text).Sql + ")",
                       TKind::Text);
  }
  if ((upper == "INT" || upper == "FIX") && a.size() == 1) {
    // The whole part keeps the argument's type: a date at midnight, a
    // Currency value as Currency, a Single as a Single, a Double as a
    // Double (the function table's INT and FIX give 64-bit integers); of
    // a choice of dates and numbers each row's value so (as a select item
    // a number: a date's at midnight as its date number).
    if (a[0].Kind == TKind::Date) return MakeOperand(FState.Call("JET_DATEINT", a[0].Sql), TKind::Date);
    if (a[0].Kind == TKind::DateOrNumber) {
      TOperand o = MakeOperand(FState.Call(upper == "INT" ? "JET_DATEINT" : "JET_DATEFIX", a[0].Sql), a[0].Kind);
      o.DateNumberItem = true;
      return o;
    }
    if (Exact(a[0].Kind))
      return MakeOperand("JET_EXACT_" + upper + "(" + a[0].Sql + ", " + SqlString(FState.QueryName) + ")",
                         a[0].Kind);
    TOperand o = MakeOperand(FState.Call("JET_" + upper, Value(a[0])), KeptNumberKind(a[0]));
    o.Short = a[0].Short || a[0].Kind == TKind::Logical;
    o.Wide = a[0].Wide;
    return o;
  }
  if (upper == "ROUND" && (a.size() == 1 || a.size() == 2)) {
    // Rounded half to even, keeping the argument's type as Int does (a
    // Single rounded to a Single again; the function table's one-argument
    // ROUND gives a 64-bit integer and fails beyond its range).
    const TKind kind = KeptNumberKind(a[0]);
    const std::string places = a.size() == 2 ? Value(Number(DateNumber(a[1]))) : std::string("0");
    const std::string query = SqlString(FState.QueryName);
    // A Currency or Decimal value halves to even on its exact digits.
    if (Exact(kind))
      return ExactResult("JET_EXACT_ROUND(" + a[0].Sql + ", " + places + ", " + query + ")", kind, FState.QueryName);
    std::string sql = "JET_ROUND(" + Value(DateNumber(a[0])) + ", " + places + ", " + query + ")";
    if (kind == TKind::Single) sql = "JET_SINGLE(" + sql + ", " + query + ")";
    TOperand o = MakeOperand(sql, kind);
    o.Short = a[0].Short || a[0].Kind == TKind::Logical;
    o.Wide = a[0].Wide;
    return o;
  }
  if (upper == "INSTR" && FState.Collation && a.size() >= 2 && a.size() <= 4) {
    // Access's InStr compares text as the database orders it unless the
    // compare argument is 0 (binary: the library's InStr).
    std::vector<std::string> v = call.Values(0);
    const std::string compare = a.size() == 4 ? v.back() : std::string("1");
    const std::string binary = FState.Call(upper, SqlName(upper), JoinList(v));
    if (a.size() == 4) v.pop_back();
    const std::string text = FState.Call("JET_INSTR_TEXT", JoinList(v));
    if (compare == "1") return MakeOperand(text, TKind::Integer);
    if (compare != "0")
      return MakeOperand("(CASE WHEN " + compare + " = 0 THEN " + binary + " ELSE " + text + " END)", TKind::Integer);
  }
  const bool library = !JetFunctions().EntriesNamed(upper).empty();
  const TKind kind = library ? LibraryKind(upper) : TKind::Any;
  // A call of a count no entry takes is left for SQLite to refuse when the
  // view is made.
  bool takes = false;
  for (const TJetFunctionInfo* info : JetFunctions().EntriesNamed(upper))
    takes = takes || info->ArgCount == static_cast<int32_t>(a.size());
  if (!library || !takes)
    return MakeOperand((library ? SqlName(upper) : SqlName(call.Name)) + "(" + JoinList(call.Values(0)) + ")", kind);
  TOperand o = MakeOperand(FState.Call(upper, SqlName(upper), JoinList(call.Values(0))), kind);
  // Abs keeps a Single a Single, a Currency or Decimal value exact and of
  // its type; Exp beyond a Double's range is Access's overflow error
  // naming the query.
  if (upper == "ABS" && a.size() == 1 && Exact(a[0].Kind))
    return ExactResult("JET_EXACT_ABS(" + a[0].Sql + ", " + SqlString(FState.QueryName) + ")", a[0].Kind,
                       FState.QueryName);
  if (upper == "ABS" && a[0].Kind == TKind::Single) o.Kind = TKind::Single;
  if (upper == "EXP") o.Sql = "JET_DOUBLE(" + o.Sql + ", " + SqlString(FState.QueryName) + ")";
  return o;
}

}  // namespace jetquery_detail
