// The numeric and conversion functions of the Access function library.
//
// Whole-number results are 64-bit. Integers, Currency and Decimal values
// are handled exactly where the result is exact (ABS, FIX, INT, SGN, HEX);
// other values are read as a Double, and a float becomes an integer only
// through the range-checked Variant conversion.
#include <cmath>
#include <limits>

#include "jet/expr/JetFunctionLibrary.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "platform/Bcd.h"
#include "platform/Format.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

namespace {

bool IsSignedWhole(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64 || t == varBoolean;
}
bool IsUnsignedWhole(TVarType t) { return t == varByte || t == varWord || t == varLongWord || t == varUInt64; }

Variant Overflow(const Variant& v) {
  throw EVariantOverflowError(Format("Range check error converting variant of type (%s) into type (%s)",
                                     VarTypeAsText(v.VarType()), VarTypeAsText(varInt64)));
}

// The whole part of a decimal, truncated toward zero or rounded down.
Variant DecimalWhole(const Variant& v, bool floor) {
  TDecimalText d = BcdToDecimal(v.AsBcd());
  bool dropped = false;
  if (d.Exponent < 0) {
    const size_t keep = d.Digits.size() > static_cast<size_t>(-d.Exponent)
                            ? d.Digits.size() - static_cast<size_t>(-d.Exponent) : 0;
    dropped = d.Digits.find_first_not_of('0', keep) != std::string::npos;
    d.Digits.resize(keep);
    d.Exponent = 0;
  }
  int64_t whole;
  if (!DecimalToScaledInt64(d, 0, whole)) Overflow(v);
  if (floor && d.Negative && dropped) {
    if (whole == std::numeric_limits<int64_t>::min()) Overflow(v);
    --whole;
  }
  return Variant(whole);
}

}  // namespace

namespace jetfn {

// FIX (toward zero) and INT (down): an integer, Currency or Decimal gives
// a 64-bit integer; anything else (a Double, a number as text) a 64-bit
// integer too, range-checked, or with keepFloat the whole Double.
Variant WholePart(const Variant& v, bool floor, bool keepFloat) {
  const TVarType t = v.VarType();
  if (IsSignedWhole(t) || t == varByte || t == varWord || t == varLongWord) return Variant(v.AsInt64());
  if (t == varUInt64) return Variant(v.AsInt64());  // raises beyond the signed range
  if (t == varCurrency) {
    const int64_t raw = v.AsCurrency().Value;
    int64_t whole = raw / Currency::Scale;
    if (floor && raw % Currency::Scale < 0) --whole;
    return Variant(whole);
  }
  if (VarIsFMTBcd(v)) return DecimalWhole(v, floor);
  const double x = v.AsDouble();
  // Adding 0 makes the -0 that truncating -0.5 gives a plain 0.
  const double whole = (floor ? std::floor(x) : std::trunc(x)) + 0.0;
  return keepFloat ? Variant(whole) : Variant(Variant(whole).AsInt64());
}

double RoundHalfEven(double x, int32_t places) {
  if (places < -308 || places > 308) InvalidArguments("ROUND");
  const double scale = std::pow(10.0, std::abs(places));
  // Scaled by a power of ten that is exact, so that the division at the
  // end is the one rounding step.
  const double scaled = places >= 0 ? x * scale : x / scale;
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0) return x;
  const double r = std::nearbyint(scaled);
  return places >= 0 ? r / scale : r * scale;
}

}  // namespace jetfn

namespace {

// ABS keeps integers, Currency and Decimal exact; everything else is a
// Double.
Variant Abs(const Variant& v) {
  const TVarType t = v.VarType();
  if (IsSignedWhole(t)) {
    const int64_t i = v.AsInt64();
    if (i == std::numeric_limits<int64_t>::min()) Overflow(v);
    return Variant(i < 0 ? -i : i);
  }
  if (IsUnsignedWhole(t)) return v;
  if (t == varCurrency) {
    const int64_t raw = v.AsCurrency().Value;
    if (raw == std::numeric_limits<int64_t>::min()) Overflow(v);
    return Variant(Currency{raw < 0 ? -raw : raw});
  }
  if (VarIsFMTBcd(v)) {
    TBcd b = v.AsBcd();
    b.SignSpecialPlaces &= 0x7F;
    return Variant(b);
  }
  return Variant(std::fabs(v.AsDouble()));
}

Variant Sgn(const Variant& v) {
  const TVarType t = v.VarType();
  int sign;
  if (IsSignedWhole(t)) {
    const int64_t i = v.AsInt64();
    sign = (i > 0) - (i < 0);
  } else if (IsUnsignedWhole(t)) {
    sign = v.AsUInt64() > 0;
  } else if (t == varCurrency) {
    const int64_t raw = v.AsCurrency().Value;
    sign = (raw > 0) - (raw < 0);
  } else if (VarIsFMTBcd(v)) {
    const TBcd b = v.AsBcd();
    sign = BcdIsZero(b) ? 0 : BcdIsNegative(b) ? -1 : 1;
  } else {
    const double x = v.AsDouble();
    sign = (x > 0) - (x < 0);
  }
  return Variant(static_cast<int8_t>(sign));
}

// A Double result of a mathematical function; a value outside the
// function's domain (a NaN) is refused instead of reaching SQL as NULL.
Variant MathResult(double value, const char* name) {
  if (std::isnan(value)) jetfn::InvalidArguments(name);
  return Variant(value);
}

// ROUND (X, D): X rounded to D decimals, halves to the even neighbour.
Variant RoundTo(const Variant& value, const Variant& places) {
  return Variant(jetfn::RoundHalfEven(value.AsDouble(), places.AsInteger()));
}

// RND (N): a pseudo-random integer from 0 to N - 1; 0 when N is not above 0.
Variant Rnd(const Variant& v) {
  const int32_t n = v.AsInteger();
  if (n <= 0) return Variant(int32_t{0});
  return Variant(static_cast<int32_t>((static_cast<uint64_t>(Random32()) * static_cast<uint64_t>(n)) >> 32));
}

// HEX: the value rounded to a 64-bit integer (halves to even), in
// upper-case hexadecimal, two's complement below 0.
Variant Hex(const Variant& v) {
  if (v.IsNull()) return Variant::Null();
  const uint64_t bits = v.VarType() == varUInt64 ? v.AsUInt64() : static_cast<uint64_t>(v.AsInt64());
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  uint64_t rest = bits;
  do {
    text.insert(text.begin(), digits[rest & 15]);
    rest >>= 4;
  } while (rest != 0);
  return Variant(std::move(text));
}

// STR: the value's text with one blank in front of a number above 0.
Variant Str(const Variant& v) {
  Variant t;
  std::string text = CastVariant(v, varString, t) ? t.AsString() : v.AsString();
  if (v.AsDouble() > 0) text.insert(text.begin(), ' ');
  return Variant(std::move(text));
}

// VAL: the number in a text, blanks and line breaks ignored; "&H" starts
// a hexadecimal number. Text that is not a complete number gives 0.
Variant Val(const Variant& v) {
  std::string t;
  for (char c : v.AsString())
    if (c != ' ' && c != '\r' && c != '\n' && c != '\b') t += c;
  if (t.size() > 2 && t[0] == '&' && t[1] == 'H') {
    t.erase(0, 1);
    t[0] = '$';
  }
  if (t.find('.') != std::string::npos) {
    double d;  // the default settings read "." as the decimal separator
    return Variant(TryStrToFloat(t, d) ? d : 0.0);
  }
  int64_t i;
  return Variant(TryStrToInt64(t, i) ? i : int64_t{0});
}

Variant Log(const Variant& v) {
  const double x = v.AsDouble();
  if (!(x > 0)) jetfn::InvalidArguments("LOG");
  return Variant(std::log(x));
}

Variant Sqr(const Variant& v) {
  const double x = v.AsDouble();
  if (x < 0) jetfn::InvalidArguments("SQR");
  return Variant(std::sqrt(x));
}

// NOT: the Boolean negation; Null stays Null.
Variant Not(const Variant& v) {
  if (v.IsNull()) return Variant::Null();
  return Variant(!v.AsBoolean());
}

}  // namespace

ACCESS_BODY(JetFnAbs, Abs(call.Arg(0)))
ACCESS_BODY(JetFnAtn, MathResult(std::atan(call.Arg(0).AsDouble()), "ATN"))
ACCESS_BODY(JetFnCos, MathResult(std::cos(call.Arg(0).AsDouble()), "COS"))
ACCESS_BODY(JetFnExp, MathResult(std::exp(call.Arg(0).AsDouble()), "EXP"))
ACCESS_BODY(JetFnFix, jetfn::WholePart(call.Arg(0), false, false))
ACCESS_BODY(JetFnInt, jetfn::WholePart(call.Arg(0), true, false))
ACCESS_BODY(JetFnLog, Log(call.Arg(0)))
ACCESS_BODY(JetFnRnd, Rnd(call.Arg(0)))
// One argument: a 64-bit integer, halves to even (the range-checked
// Variant conversion).
ACCESS_BODY(JetFnRound, call.Count() > 1 ? RoundTo(call.Arg(0), call.Arg(1)) : Variant(call.Arg(0).AsInt64()))
ACCESS_BODY(JetFnSgn, Sgn(call.Arg(0)))
ACCESS_BODY(JetFnSin, MathResult(std::sin(call.Arg(0).AsDouble()), "SIN"))
ACCESS_BODY(JetFnSqr, Sqr(call.Arg(0)))
ACCESS_BODY(JetFnTan, MathResult(std::tan(call.Arg(0).AsDouble()), "TAN"))
ACCESS_BODY(JetFnHex, Hex(call.Arg(0)))
ACCESS_BODY(JetFnStr, Str(call.Arg(0)))
ACCESS_BODY(JetFnVal, Val(call.Arg(0)))
ACCESS_BODY(JetFnIsNull, Variant(call.Arg(0).IsNull()))
ACCESS_BODY(JetFnNot, Not(call.Arg(0)))
