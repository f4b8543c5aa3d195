// The arithmetic operators of numeric Variants.
#include <cmath>
#include <cstdint>

#include "platform/Numbers.h"
#include "platform/Variant.h"

namespace {

// Ordered from narrowest to widest: Arith takes the larger of the two kinds, so Integer with
// Currency gives Currency, and Currency with Double gives Double. Reordering the values would
// change result types.
enum class ArithKind { Integer, Currency, Double, Decimal };
enum class ArithOp { Add, Sub, Mul, Div };

bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble; }

ArithKind KindOf(const Variant& v) {
  TVarType t = v.VarType() & varTypeMask;
  if (VarIsFMTBcd(v)) return ArithKind::Decimal;
  if (IsFloatKind(t)) return ArithKind::Double;
  if (t == varCurrency) return ArithKind::Currency;
  if (v.IsOrdinal()) return ArithKind::Integer;
  throw EVariantTypeCastError(
      Format("Could not convert variant of type (%s) into type (%s)", VarTypeAsText(v.VarType()), "Double"));
}

[[noreturn]] void RaiseOverflow() { throw EOverflow("Arithmetic overflow"); }

// A float goes through its decimal text, so 0.1 enters as the digits FloatToStr writes and not as
// its binary expansion. NaN and infinity have no such form and raise the overflow error.
TBcd DecimalOperand(const Variant& v) {
  TVarType t = v.VarType() & varTypeMask;
  if (IsFloatKind(t)) {
    double d = v.AsDouble();
    TBcd r;
    if (!std::isfinite(d) || !TryStrToBcd(FloatToStr(d), r)) RaiseOverflow();
    return r;
  }
  if (t == varCurrency) return CurrencyToBcd(v.AsCurrency());
  // Tested before the ordinals because values above INT64_MAX do not fit the Int64 conversion.
  if (t == varUInt64) return UInt64ToBcd(v.AsUInt64());
  if (v.IsOrdinal()) return Int64ToBcd(v.AsInt64());
  return VarToBcd(v);
}

int64_t IntegerOperand(const Variant& v) {
  if ((v.VarType() & varTypeMask) == varUInt64 && v.AsUInt64() > static_cast<uint64_t>(INT64_MAX))
    RaiseOverflow();
  return v.AsInt64();
}

// Brings either operand to ten-thousandths, so the integer 3 becomes 30000; a scaled value beyond
// 64 bits raises instead of wrapping.
int64_t CurrencyOperand(const Variant& v) {
  if ((v.VarType() & varTypeMask) == varCurrency) return v.AsCurrency().Value;
  int64_t i = IntegerOperand(v), r;
  if (__builtin_mul_overflow(i, int64_t{10000}, &r)) RaiseOverflow();
  return r;
}

// The product of two counts of ten-thousandths, rounded half to even.
int64_t CurrencyProduct(int64_t a, int64_t b) {
  // The raw product counts hundred-millionths and may need more than 64 bits; dividing by 10000
  // returns it to ten-thousandths. A product of 15000 gives q 1 and rem 5000, a tie on an odd q,
  // so 2; a product of 5000 ties on q 0 and stays 0.
  __int128 p = static_cast<__int128>(a) * b;
  __int128 q = p / 10000, rem = p % 10000;
  __int128 absRem = rem < 0 ? -rem : rem;
  // The direction comes from p because q may already be 0: -6000 has q 0 and rounds to -1.
  if (absRem > 5000 || (absRem == 5000 && (q & 1))) q += p < 0 ? -1 : 1;
  if (q > INT64_MAX || q < INT64_MIN) RaiseOverflow();
  return static_cast<int64_t>(q);
}

// Only a non-finite result from finite operands is an overflow; an infinity or NaN passed in
// carries through.
double CheckedDouble(double r, double a, double b) {
  if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b)) RaiseOverflow();
  return r;
}

Variant Arith(const Variant& a, const Variant& b, ArithOp op) {
  // Null wins before the types are examined, so Null with an unsupported type gives Null and no
  // cast error.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  ArithKind ka = KindOf(a), kb = KindOf(b);
  ArithKind k = std::max(ka, kb);
  // Integer and Currency division is done in Double, so 7 / 2 gives 3.5.
  if (op == ArithOp::Div && k != ArithKind::Decimal) k = ArithKind::Double;
  switch (k) {
    case ArithKind::Decimal: {
      TBcd x = DecimalOperand(a), y = DecimalOperand(b);
      switch (op) {
        case ArithOp::Add: return VarFMTBcdCreate(BcdAdd(x, y));
        case ArithOp::Sub: return VarFMTBcdCreate(BcdSubtract(x, y));
        case ArithOp::Mul: return VarFMTBcdCreate(BcdMultiply(x, y));
        case ArithOp::Div: return VarFMTBcdCreate(BcdDivide(x, y));
      }
      break;
    }
    case ArithKind::Double: {
      double x = a.AsDouble(), y = b.AsDouble();
      switch (op) {
        case ArithOp::Add: return Variant(CheckedDouble(x + y, x, y));
        case ArithOp::Sub: return Variant(CheckedDouble(x - y, x, y));
        case ArithOp::Mul: return Variant(CheckedDouble(x * y, x, y));
        case ArithOp::Div:
          if (y == 0) throw EZeroDivide("Division by zero");
          return Variant(CheckedDouble(x / y, x, y));
      }
      break;
    }
    case ArithKind::Currency: {
      int64_t r;
      if (op == ArithOp::Mul) {
        // Currency times an integer is exact; Currency times Currency
        // keeps four decimals.
        if (ka == ArithKind::Currency && kb == ArithKind::Currency)
          r = CurrencyProduct(a.AsCurrency().Value, b.AsCurrency().Value);
        else {
          // Only the Currency side is scaled: 2.50 * 3 is 25000 * 3 = 75000, which already means
          // 7.50. Scaling the integer too would make the result 10000 times too large.
          int64_t c = ka == ArithKind::Currency ? a.AsCurrency().Value : b.AsCurrency().Value;
          int64_t i = ka == ArithKind::Currency ? IntegerOperand(b) : IntegerOperand(a);
          if (__builtin_mul_overflow(c, i, &r)) RaiseOverflow();
        }
      } else {
        // Sums need both sides in the same unit: 1.25 + 2 is 12500 + 20000 = 32500, or 3.25.
        int64_t x = CurrencyOperand(a), y = CurrencyOperand(b);
        if (op == ArithOp::Add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r))
          RaiseOverflow();
      }
      return Variant(Currency{r});
    }
    case ArithKind::Integer: {
      int64_t x = IntegerOperand(a), y = IntegerOperand(b), r = 0;
      bool over = false;
      switch (op) {
        case ArithOp::Add: over = __builtin_add_overflow(x, y, &r); break;
        case ArithOp::Sub: over = __builtin_sub_overflow(x, y, &r); break;
        case ArithOp::Mul: over = __builtin_mul_overflow(x, y, &r); break;
        // Not reached, since division was moved to Double above.
        case ArithOp::Div: break;
      }
      if (over) RaiseOverflow();
      return Variant(static_cast<long long>(r));
    }
  }
  return Variant::Null();
}

}  // namespace

Variant VarAdd(const Variant& a, const Variant& b) { return Arith(a, b, ArithOp::Add); }
Variant VarSub(const Variant& a, const Variant& b) { return Arith(a, b, ArithOp::Sub); }
Variant VarMul(const Variant& a, const Variant& b) { return Arith(a, b, ArithOp::Mul); }
Variant VarDiv(const Variant& a, const Variant& b) { return Arith(a, b, ArithOp::Div); }
