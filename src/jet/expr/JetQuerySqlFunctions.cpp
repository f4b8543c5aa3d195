// The SQL functions of translated stored queries: Access's operators and
// date arithmetic where SQLite's differ, and the error of a view that
// cannot run.
#include "jet/expr/JetQuerySqlFunctions.h"

#include <cmath>
#include <limits>
#include <optional>

#include "jet/expr/JetCalculator.h"
#include "jet/expr/JetDateText.h"
#include "jet/expr/JetFunctionLibrary.h"
#include "jet/expr/JetFunctions.h"
#include "jet/expr/JetOperators.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Format.h"

namespace {

bool IsNullArg(const Variant& v) { return v.IsEmptyOrNull(); }

Variant SqlConcat(const std::vector<Variant>& args) { return JetConcatValues(args[0], args[1]); }

// The stored query a view's operator names in its errors (its last
// argument); empty when the text is no view's.
std::string QueryOf(const Variant& arg) { return IsNullArg(arg) ? std::string() : arg.AsString(); }

}  // namespace

void JetQueryFailure(const Variant& queryArg, const char* message) {
  const std::string query = QueryOf(queryArg);
  throw EJetError(query.empty() ? std::string(message) : Format("Stored query \"%s\": %s", query, message));
}

namespace {

[[noreturn]] void Overflow(const Variant& queryArg) { JetQueryFailure(queryArg, "Overflow"); }

// A text where a number is taken, read as VBA's conversions read it
// (JetReadNumberText): the number, and its exact text in plain when
// given. A text that is no number is Access's type mismatch, one beyond a
// Double's range its overflow, naming the query.
Variant TextNumber(const std::string& text, const Variant& queryArg, std::string* plain = nullptr) {
  Variant number;
  switch (JetReadNumberText(text, number, plain)) {
    case TJetNumberText::Number: return number;
    case TJetNumberText::Overflow: Overflow(queryArg);
    case TJetNumberText::NoNumber: break;
  }
  JetQueryFailure(queryArg, "Type mismatch");
}

// A value where a number is taken, read as VBA's CDbl reads it: a number
// as it is (a whole number whole), a text by the one reader of numeric
// text (TextNumber); anything else is Access's type mismatch, naming the
// query.
Variant NumberOf(const Variant& v, const Variant& queryArg) {
  if (v.IsOrdinal()) return Variant(v.AsInt64());
  const TVarType t = v.VarType() & varTypeMask;
  if (t == varDouble || t == varSingle || t == varCurrency) return Variant(v.AsDouble());
  if (v.IsText()) return TextNumber(v.AsString(), queryArg);
  JetQueryFailure(queryArg, "Type mismatch");
}

// A Currency or Decimal operand read exactly (JetExactNumber); a value
// that is no number is Access's type mismatch, naming the query.
TDecimalText ExactOf(const Variant& v, const Variant& queryArg) {
  TDecimalText d;
  if (!JetExactNumber(v, d)) JetQueryFailure(queryArg, "Type mismatch");
  return d;
}

// A Currency result: the exact value rounded half to even to four places;
// beyond Currency's range Access's overflow, naming the query.
Variant CurrencyResult(TDecimalText d, const Variant& queryArg) {
  RoundDecimalText(d, 4, TDecimalRounding::HalfEven);
  int64_t units;
  if (!DecimalToScaledInt64(d, 4, units)) Overflow(queryArg);
  return JetExactValue(d);
}

// An operand of "\" or Mod: a text read as CDbl reads it, naming the query
// when it is no number.
Variant WholeOperand(const Variant& v, const Variant& queryArg) {
  return IsNullArg(v) || !v.IsText() ? v : NumberOf(v, queryArg);
}

// "\" and Mod of a stored query: their errors name the query (the third
// argument).
template <Variant (*op)(const Variant&, const Variant&, const std::string&)>
Variant SqlWholeOperator(const std::vector<Variant>& args) {
  const Variant a = WholeOperand(args[0], args[2]), b = WholeOperand(args[1], args[2]);
  try {
    return op(a, b, QueryOf(args[2]));
  } catch (const EJetError& e) {
    if (QueryOf(args[2]).empty() || e.Message().rfind("Stored query", 0) == 0) throw;
    JetQueryFailure(args[2], e.Message().c_str());
  }
}

Variant SqlPower(const std::vector<Variant>& args) { return JetPower(args[0], args[1]); }

Variant SqlLike(const std::vector<Variant>& args) {
  const std::optional<bool> match = JetLike(args[0], args[1]);
  return match ? Variant(static_cast<int64_t>(*match)) : Variant::Null();
}

Variant SqlCDate(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  TDateTime date;
  if (!jetfn::ArgAsDate(args[0], date)) jetfn::InvalidArguments("CDate");
  return Variant::Date(date);
}

Variant SqlQueryError(const std::vector<Variant>& args) { throw EJetError(args[0].AsString()); }

// "/" of a stored query: a floating division; division by zero fails the
// statement naming the query (the third argument), as "\" and Mod do, and
// so does a quotient beyond a Double's range (Overflow).
Variant SqlDivide(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const double a = NumberOf(args[0], args[2]).AsDouble(), b = NumberOf(args[1], args[2]).AsDouble();
  if (b == 0) JetDivisionByZero(QueryOf(args[2]));
  if (!std::isfinite(a / b)) Overflow(args[2]);
  return Variant(a / b);
}

// "+" where an operand may be text: two texts join (Null when either is
// Null), anything else adds as numbers, a text read as CDbl reads it.
Variant SqlAdd(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  if (args[0].IsText() && args[1].IsText()) return Variant(args[0].AsString() + args[1].AsString());
  const double r = NumberOf(args[0], Variant::Null()).AsDouble() + NumberOf(args[1], Variant::Null()).AsDouble();
  if (r == std::trunc(r) && std::fabs(r) < 9e15 && !args[0].IsText() && !args[1].IsText() &&
      args[0].IsOrdinal() && args[1].IsOrdinal())
    return Variant(static_cast<int64_t>(r));
  return Variant(r);
}

// The bitwise operators of Access (JetBitwise).
Variant BitResult(std::optional<int64_t> r) { return r ? Variant(*r) : Variant::Null(); }
template <TJetBitOperator op>
Variant SqlBitwise(const std::vector<Variant>& args) {
  return BitResult(JetBitwise(op, args[0], args.size() > 1 ? args[1] : Variant::Null()));
}

bool DateArg(const Variant& v, TDateTime& date, const char* op) {
  if (IsNullArg(v)) return false;
  if (!jetfn::ArgAsDate(v, date)) throw EJetError(Format("Invalid arguments for operator \"%s\"", op));
  return true;
}

// A date moved by a number of days (whole and fractional). The value of a
// choice of dates and numbers may be a number: that is added as a number.
Variant SqlDatePlus(const std::vector<Variant>& args) {
  if (!IsNullArg(args[0]) && !args[0].IsText() && !IsNullArg(args[1])) {
    if (args[0].IsOrdinal() && args[1].IsOrdinal()) return Variant(args[0].AsInt64() + args[1].AsInt64());
    return Variant(JetNumberOperand(args[0], "+") + JetNumberOperand(args[1], "+"));
  }
  TDateTime date;
  if (!DateArg(args[0], date, "+") || IsNullArg(args[1])) return Variant::Null();
  return Variant(JetDateTimeText(date + JetNumberOperand(args[1], "+")));
}

// The days from the second date to the first.
Variant SqlDateDiff(const std::vector<Variant>& args) {
  TDateTime a, b;
  if (!DateArg(args[0], a, "-") || !DateArg(args[1], b, "-")) return Variant::Null();
  return Variant(a - b);
}

// Int and Fix of a date: the date at midnight; of a number (a choice of
// dates and numbers that chose one) the number's whole part.
template <bool floor>
Variant SqlDateInt(const std::vector<Variant>& args) {
  if (!IsNullArg(args[0]) && !args[0].IsText()) return jetfn::WholePart(args[0], floor, true);
  TDateTime date;
  if (!DateArg(args[0], date, "Int")) return Variant::Null();
  return Variant(JetDateTimeText(std::trunc(date)));
}

// A date where a number is taken: its date number; a number (a choice of
// dates and numbers that chose one) as it is, and so the empty text of
// one-argument Nz of a Null date (0 in arithmetic, as Nz of a number).
Variant SqlDateNumber(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || !args[0].IsText() || args[0].AsString().empty()) return args[0];
  TDateTime date;
  DateArg(args[0], date, "*");
  return Variant(static_cast<double>(date));
}

// Int and Fix of a stored query: the whole part keeping the argument's
// type (a whole number stays whole, a Double a Double), where the function
// table's INT and FIX give a 64-bit integer.
template <bool floor>
Variant SqlWhole(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  return jetfn::WholePart(args[0], floor, true);
}

// A Currency result of "+", "-", "*", Abs, Sum or Avg (JET_CURRENCY(x,
// query)): the exact value rounded half to even to four places; beyond
// Currency's range it is Access's overflow error, naming the query.
Variant SqlCurrency(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  return CurrencyResult(ExactOf(args[0], args[1]), args[1]);
}

// A Double result of "+", "-" or "*": beyond a Double's range (SQLite's
// infinity) it is Access's overflow error, naming the query.
Variant SqlDouble(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (!IsNullArg(v) && !v.IsText() && !v.IsOrdinal() && !std::isfinite(v.AsDouble())) Overflow(args[1]);
  return v;
}

// Whether a Single result is beyond a Single's range: a Double then, as a
// Variant's Single becomes.
bool BeyondSingle(double x) { return std::fabs(x) > std::numeric_limits<float>::max(); }

// A Single result of "+", "-" or "*": the value rounded to a Single, as
// Access computes it; beyond a Single's range the Double it is, and
// beyond a Double's Access's overflow error, naming the query.
Variant SqlSingle(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (IsNullArg(v) || v.IsText() || v.IsOrdinal()) return v;
  const double x = v.AsDouble();
  if (!std::isfinite(x)) Overflow(args[1]);
  if (BeyondSingle(x)) return Variant(x);
  return Variant(static_cast<double>(static_cast<float>(x)));
}

// A whole result of "+", "-" or "*" on Longs: beyond a Long's range it is
// a Double, as a Variant's Long becomes.
Variant SqlLong(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (!v.IsOrdinal()) return v;
  const int64_t x = v.AsInt64();
  if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) return v;
  return Variant(static_cast<double>(x));
}

// Whether a text is a date as SQLite is given dates: "YYYY-MM-DD HH:MM:SS",
// with a fraction of a second (".4", ".25") when it has milliseconds.
bool IsSqlDateText(const std::string& text) {
  static const char pattern[] = "0000-00-00 00:00:00";
  constexpr size_t length = sizeof(pattern) - 1;
  if (text.size() < length) return false;
  if (text.size() > length) {
    if (text.size() > length + 4 || text[length] != '.' || text.size() == length + 1) return false;
    for (size_t i = length + 1; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') return false;
  }
  for (size_t i = 0; i < length; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '0' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// A value met where Access takes text: a date (SQLite's date text) as
// Access's general date text, a number as its text; other text as it is.
Variant SqlText(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (IsNullArg(v)) return Variant::Null();
  TDateTime date;
  if (v.IsText()) {
    const std::string text = v.AsString();
    if (!IsSqlDateText(text) || !jetfn::ArgAsDate(v, date)) return v;
    return Variant(JetGeneralDateText(date));
  }
  Variant text;
  if (!CastVariant(v, varString, text)) return v;
  return text;
}

// A Single met where Access takes text: its text of 7 significant digits
// (SQLite holds the Single as a double); one beyond a Single's range is a
// Double, of 15.
Variant SqlSingleText(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (IsNullArg(v) || v.IsText() || v.IsOrdinal()) return SqlText(args);
  const double x = v.AsDouble();
  return Variant(JetNumberText(x, BeyondSingle(x) ? JetDoubleDigits : JetSingleDigits));
}

// A text met by a number (JET_NUMBER(x, query)): the number it reads as;
// a text that is no number is Access's type mismatch, naming the query.
Variant SqlNumber(const std::vector<Variant>& args) {
  const Variant& v = args[0];
  if (IsNullArg(v) || !v.IsText()) return v;
  Variant number;
  if (JetTextToNumber(v.AsString(), number)) return number;
  JetQueryFailure(args[1], "Data type mismatch in criteria expression");
}

// The conversions of a stored query (CDbl, CSng, CLng, CInt and CCur of x:
// JET_CDBL(x, query) ...): the value read as CDbl reads it (NumberOf),
// then brought to the type; beyond the type's range Access's overflow
// error, naming the query.
Variant SqlCDbl(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  return Variant(NumberOf(args[0], args[1]).AsDouble());
}

Variant SqlCSng(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  const double x = NumberOf(args[0], args[1]).AsDouble();
  if (BeyondSingle(x)) Overflow(args[1]);
  return Variant(static_cast<double>(static_cast<float>(x)));
}

// CLng and CInt: whole numbers as they are, others rounded half to even.
template <int64_t low, int64_t high>
Variant SqlWholeConversion(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  const Variant n = NumberOf(args[0], args[1]);
  const double x = n.IsOrdinal() ? 0 : std::nearbyint(n.AsDouble());
  if (!n.IsOrdinal() && !(x >= static_cast<double>(low) && x <= static_cast<double>(high))) Overflow(args[1]);
  const int64_t whole = n.IsOrdinal() ? n.AsInt64() : static_cast<int64_t>(x);
  if (whole < low || whole > high) Overflow(args[1]);
  return Variant(whole);
}

// CCur: four places, halves to even; a text read exactly (its digits as
// written, never through a Double), a Double rounded on its binary value
// (1.00005 is a hair below the half), as VBA rounds it.
Variant SqlCCur(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  if (args[0].IsText()) {
    std::string plain;
    TextNumber(args[0].AsString(), args[1], &plain);
    return CurrencyResult(ExactOf(Variant(plain), args[1]), args[1]);
  }
  const Variant n = NumberOf(args[0], args[1]);
  if (n.IsOrdinal()) return CurrencyResult(ExactOf(n, args[1]), args[1]);
  const double x = jetfn::RoundHalfEven(n.AsDouble(), 4);
  if (!std::isfinite(x)) Overflow(args[1]);
  return CurrencyResult(ExactOf(Variant(x), args[1]), args[1]);
}

// "+", "-" and "*" of Currency and Decimal values (JET_EXACT_ADD(a, b,
// query), ...): exact, in decimal arithmetic (a Double operand by its
// shortest digits); beyond a decimal's range Access's overflow, naming the
// query. A Currency result goes through JET_CURRENCY.
template <TBcd (*op)(const TBcd&, const TBcd&)>
Variant SqlExactArithmetic(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const TBcd a = JetExactBcd(args[0], args[2]), b = JetExactBcd(args[1], args[2]);
  try {
    return JetExactValue(BcdToDecimal(op(a, b)));
  } catch (const EOverflow&) {
    Overflow(args[2]);
  } catch (const EBcdException&) {
    Overflow(args[2]);
  }
}

// Int and Fix of a Currency or Decimal value (JET_EXACT_INT(x, query),
// JET_EXACT_FIX): exact, of the same type; Int rounds down, Fix toward
// zero.
template <TDecimalRounding rounding>
Variant SqlExactWhole(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  TDecimalText d = ExactOf(args[0], args[1]);
  RoundDecimalText(d, 0, rounding);
  return JetExactValue(d);
}

// Abs of a Currency or Decimal value (JET_EXACT_ABS(x, query)): exact, of
// the same type (a Currency's goes through JET_CURRENCY, which holds its
// range).
Variant SqlExactAbs(const std::vector<Variant>& args) {
  if (IsNullArg(args[0])) return Variant::Null();
  TDecimalText d = ExactOf(args[0], args[1]);
  d.Negative = false;
  return JetExactValue(d);
}

// Round of a Currency or Decimal value (JET_EXACT_ROUND(x, places,
// query)): halves to even on the exact value, of the same type.
Variant SqlExactRound(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  TDecimalText d = ExactOf(args[0], args[2]);
  const int64_t places = NumberOf(args[1], args[2]).AsInt64();
  if (places < -308 || places > 308) JetQueryFailure(args[2], "Invalid procedure call or argument");
  RoundDecimalText(d, static_cast<int>(places), TDecimalRounding::HalfEven);
  return JetExactValue(d);
}

// Round of a stored query (JET_ROUND(x, places, query)): the value rounded
// half to even, keeping its type: a whole number stays whole, any other a
// Double (the function table's one-argument ROUND gives a 64-bit
// integer).
Variant SqlRound(const std::vector<Variant>& args) {
  if (IsNullArg(args[0]) || IsNullArg(args[1])) return Variant::Null();
  const Variant n = NumberOf(args[0], args[2]);
  const int64_t places = NumberOf(args[1], args[2]).AsInt64();
  if (n.IsOrdinal() && places >= 0) return n;
  if (places < -308 || places > 308) JetQueryFailure(args[2], "Invalid procedure call or argument");
  const double r = jetfn::RoundHalfEven(n.AsDouble(), static_cast<int32_t>(places));
  if (n.IsOrdinal() && std::fabs(r) < 9.2e18) return Variant(static_cast<int64_t>(r));
  return Variant(r);
}

}  // namespace

TBcd JetExactBcd(const Variant& v, const Variant& queryArg) {
  TBcd bcd;
  if (!DecimalToBcd(ExactOf(v, queryArg), 0, bcd)) JetQueryFailure(queryArg, "Overflow");
  return bcd;
}

const std::vector<TJetQuerySqlFunction>& JetQuerySqlFunctions() {
  static const std::vector<TJetQuerySqlFunction> functions = {
      {"JET_CONCAT", 2, SqlConcat},
      {"JET_INTDIV", 3, SqlWholeOperator<JetIntDivide>},
      {"JET_MOD", 3, SqlWholeOperator<JetModulo>},
      {"JET_POWER", 2, SqlPower},
      {"JET_LIKE", 2, SqlLike},
      {"JET_CDATE", 1, SqlCDate},
      {"JET_DIVIDE", 3, SqlDivide},
      {"JET_ADD", 2, SqlAdd},
      {"JET_AND", 2, SqlBitwise<TJetBitOperator::And>},
      {"JET_OR", 2, SqlBitwise<TJetBitOperator::Or>},
      {"JET_NOT", 1, SqlBitwise<TJetBitOperator::Not>},
      {"JET_XOR", 2, SqlBitwise<TJetBitOperator::Xor>},
      {"JET_EQV", 2, SqlBitwise<TJetBitOperator::Eqv>},
      {"JET_IMP", 2, SqlBitwise<TJetBitOperator::Imp>},
      {"JET_DATEPLUS", 2, SqlDatePlus},
      {"JET_DATEDIFF", 2, SqlDateDiff},
      {"JET_DATEINT", 1, SqlDateInt<true>},
      {"JET_DATEFIX", 1, SqlDateInt<false>},
      {"JET_DATENUMBER", 1, SqlDateNumber},
      {"JET_TEXT", 1, SqlText},
      {"JET_SINGLE_TEXT", 1, SqlSingleText},
      {"JET_NUMBER", 2, SqlNumber},
      {"JET_CDBL", 2, SqlCDbl},
      {"JET_CSNG", 2, SqlCSng},
      {"JET_CLNG", 2, SqlWholeConversion<std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()>},
      {"JET_CINT", 2, SqlWholeConversion<std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()>},
      {"JET_CCUR", 2, SqlCCur},
      {"JET_ROUND", 3, SqlRound},
      {"JET_EXACT_ADD", 3, SqlExactArithmetic<BcdAdd>},
      {"JET_EXACT_SUB", 3, SqlExactArithmetic<BcdSubtract>},
      {"JET_EXACT_MUL", 3, SqlExactArithmetic<BcdMultiply>},
      {"JET_EXACT_INT", 2, SqlExactWhole<TDecimalRounding::Down>},
      {"JET_EXACT_FIX", 2, SqlExactWhole<TDecimalRounding::TowardZero>},
      {"JET_EXACT_ABS", 2, SqlExactAbs},
      {"JET_EXACT_ROUND", 3, SqlExactRound},
      {"JET_INT", 1, SqlWhole<true>},
      {"JET_FIX", 1, SqlWhole<false>},
      {"JET_CURRENCY", 2, SqlCurrency},
      {"JET_DOUBLE", 2, SqlDouble},
      {"JET_SINGLE", 2, SqlSingle},
      {"JET_LONG", 1, SqlLong},
      {JetQueryErrorFunction, 1, SqlQueryError}};
  return functions;
}
