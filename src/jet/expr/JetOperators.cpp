// The values of Access's "\", Mod, "^", Like and bitwise operators.
#include "jet/expr/JetOperators.h"

#include <cmath>

#include "jet/expr/JetLike.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"

namespace {

// An Empty value counts as Null in the operators that test through here.
bool IsNullArg(const Variant& v) { return v.IsEmptyOrNull(); }

// An operand of "\", Mod and the bitwise operators: rounded half to even
// to a whole number.
int64_t WholeArg(const Variant& v, const char* op) {
  // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double d = std::nearbyint(JetNumberOperand(v, op));
  // The negated test also catches NaN, which fails every comparison. The bound lies below 2^63
  // (about 9.223e18), so the cast is defined, and the lowest 64-bit integer can't come out, so x /
  // -1 can't overflow in JetIntDivide.
  if (!(std::fabs(d) < 9.2e18)) throw EJetError(Format("Overflow in operator \"%s\"", op));
  return static_cast<int64_t>(d);
}

// Null travels through the Bit functions as nullopt; other values go through WholeArg and may
// throw.
std::optional<int64_t> BitArg(const Variant& v, const char* op) {
  if (IsNullArg(v)) return std::nullopt;
  return WholeArg(v, op);
}

std::optional<int64_t> BitAnd(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) return *a & *b;
  // A 0 clears every bit whatever the unknown side holds, so the result is known.
  if ((a && *a == 0) || (b && *b == 0)) return 0;
  return std::nullopt;
}

std::optional<int64_t> BitOr(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) return *a | *b;
  // -1 has all bits set, so Or with it gives -1 whatever the Null side would be.
  if ((a && *a == -1) || (b && *b == -1)) return -1;
  return std::nullopt;
}

std::optional<int64_t> BitNot(std::optional<int64_t> a) {
  if (a) return ~*a;
  return std::nullopt;
}

}  // namespace

double JetNumberOperand(const Variant& v, const char* op) {
  Variant n;
  if (!CastVariant(v, varDouble, n)) throw EJetError(Format("Invalid arguments for operator \"%s\"", op));
  return n.AsDouble();
}

void JetDivisionByZero(const std::string& query) {
  if (query.empty()) throw EJetError("Division by zero");
  throw EJetError(Format("Stored query \"%s\": Division by zero", query));
}

Variant JetIntDivide(const Variant& a, const Variant& b, const std::string& query) {
  if (IsNullArg(a) || IsNullArg(b)) return Variant::Null();
  const int64_t x = WholeArg(a, "\\"), y = WholeArg(b, "\\");
  if (y == 0) JetDivisionByZero(query);
  return Variant(x / y);
}

Variant JetModulo(const Variant& a, const Variant& b, const std::string& query) {
  if (IsNullArg(a) || IsNullArg(b)) return Variant::Null();
  const int64_t x = WholeArg(a, "Mod"), y = WholeArg(b, "Mod");
  if (y == 0) JetDivisionByZero(query);
  return Variant(x % y);
}

Variant JetPower(const Variant& a, const Variant& b) {
  if (IsNullArg(a) || IsNullArg(b)) return Variant::Null();
  const double r = std::pow(JetNumberOperand(a, "^"), JetNumberOperand(b, "^"));
  // Beyond a Double's range is Access's overflow; no real power (a root of
  // a negative number) is no argument "^" takes.
  if (std::isinf(r)) throw EJetError("Overflow");
  // NaN is tested on the result, as for (-8) ^ 0.5.
  if (std::isnan(r)) throw EJetError("Invalid arguments for operator \"^\"");
  return Variant(r);
}

std::optional<bool> JetLike(const Variant& text, const Variant& pattern) {
  if (IsNullArg(text) || IsNullArg(pattern)) return std::nullopt;
  Variant t, p;
  if (!CastVariant(text, varString, t) || !CastVariant(pattern, varString, p))
    throw EJetError("Invalid arguments for operator \"Like\"");
  return JetLikeMatch(t.AsWideString(), p.AsWideString());
}

std::optional<int64_t> JetBitwise(TJetBitOperator op, const Variant& a, const Variant& b) {
  switch (op) {
    case TJetBitOperator::And: return BitAnd(BitArg(a, "And"), BitArg(b, "And"));
    case TJetBitOperator::Or: return BitOr(BitArg(a, "Or"), BitArg(b, "Or"));
    case TJetBitOperator::Not: return BitNot(BitArg(a, "Not"));
    case TJetBitOperator::Xor: {
      const auto x = BitArg(a, "Xor"), y = BitArg(b, "Xor");
      if (x && y) return *x ^ *y;
      return std::nullopt;
    }
    case TJetBitOperator::Eqv: {
      const auto x = BitArg(a, "Eqv"), y = BitArg(b, "Eqv");
      if (x && y) return ~(*x ^ *y);
      return std::nullopt;
    }
    // With a = 0, Not a is -1, so the result is -1 even when b is Null. With a Null, only b = -1
    // gives a known result.
    case TJetBitOperator::Imp: return BitOr(BitNot(BitArg(a, "Imp")), BitArg(b, "Imp"));
  }
  return std::nullopt;
}
