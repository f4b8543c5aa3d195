// The mathematical SQL functions every SQLite connection registers at
// connect (COS ... LOG10, MOD, RAND). A Null argument gives Null; numbers
// are taken as doubles by the variant conversion (text is parsed) except
// where a function says otherwise. Integer results are 64-bit.
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/Numbers.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"

namespace {

using Args = TLiteFunctionArgs;

bool AnyNull(const Args& args) {
  for (const Variant& v : args)
    if (v.IsNull()) return true;
  return false;
}

// A one-argument function of a double giving a double.
TLiteScalarFunc Unary(double (*f)(double)) {
  return [f](const Args& a) -> Variant {
    if (AnyNull(a)) return Variant::Null();
    return Variant(f(a[0].AsDouble()));
  };
}

TLiteScalarFunc Binary(double (*f)(double, double)) {
  return [f](const Args& a) -> Variant {
    if (AnyNull(a)) return Variant::Null();
    return Variant(f(a[0].AsDouble(), a[1].AsDouble()));
  };
}

// A whole double as a 64-bit integer; beyond that range the double stays.
Variant WholeNumber(double v) {
  if (std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
    return Variant(static_cast<int64_t>(v));
  return Variant(v);
}

// x * 10^n brought to a whole number by `whole`, then divided again.
double Scaled(double x, double n, double (*whole)(double)) {
  const double factor = std::pow(10.0, n);
  double scaled = whole(x * factor);
  if (std::isfinite(scaled) && std::fabs(scaled) < 9.2e18) scaled = static_cast<double>(static_cast<int64_t>(scaled));
  return scaled / factor;
}

double RoundHalfEven(double v) { return std::nearbyint(v); }

}  // namespace

void TSQLiteConnection::RegisterMathFunctions() {
  TSQLiteFunctionManager& m = GetFunctionManager();
  m.RegisterFunction("COS", 1, Unary([](double x) { return std::cos(x); }));
  m.RegisterFunction("SIN", 1, Unary([](double x) { return std::sin(x); }));
  m.RegisterFunction("TAN", 1, Unary([](double x) { return std::tan(x); }));
  m.RegisterFunction("COT", 1, Unary([](double x) { return 1.0 / std::tan(x); }));
  m.RegisterFunction("ACOS", 1, Unary([](double x) { return std::acos(x); }));
  m.RegisterFunction("ASIN", 1, Unary([](double x) { return std::asin(x); }));
  m.RegisterFunction("ATAN", 1, Unary([](double x) { return std::atan(x); }));
  m.RegisterFunction("ATAN2", 2, Binary([](double y, double x) { return std::atan2(y, x); }));
  m.RegisterFunction("DEGREES", 1, Unary([](double x) { return x * 180.0 / std::numbers::pi; }));
  m.RegisterFunction("RADIANS", 1, Unary([](double x) { return x * std::numbers::pi / 180.0; }));
  m.RegisterFunction("TRUNCATE", 2, Binary([](double x, double n) { return Scaled(x, n, &std::trunc); }));
  m.RegisterFunction("ROUND", 2, Binary([](double x, double n) { return Scaled(x, n, &RoundHalfEven); }));
  m.RegisterFunction("CEILING", 1, [](const Args& a) -> Variant {
    if (AnyNull(a)) return Variant::Null();
    return WholeNumber(std::ceil(a[0].AsDouble()));
  });
  m.RegisterFunction("FLOOR", 1, [](const Args& a) -> Variant {
    if (AnyNull(a)) return Variant::Null();
    return WholeNumber(std::floor(a[0].AsDouble()));
  });
  m.RegisterFunction("MOD", 2, [](const Args& a) -> Variant { return VarMod(a[0], a[1]); });
  m.RegisterFunction("POWER", 2, Binary([](double x, double y) { return std::pow(x, y); }));
  m.RegisterFunction("SQRT", 1, Unary([](double x) { return std::sqrt(x); }));
  m.RegisterFunction("SIGN", 1, [](const Args& a) -> Variant {
    if (AnyNull(a)) return Variant::Null();
    // The argument rounded to a whole number (halves to even) first.
    const int64_t v = a[0].AsInt64();
    return Variant(static_cast<int8_t>(v > 0 ? 1 : v < 0 ? -1 : 0));
  });
  m.RegisterFunction("RAND", 0, [](const Args&) -> Variant { return Variant(RandomFloat()); });
  m.RegisterFunction("EXP", 1, Unary([](double x) { return std::exp(x); }));
  m.RegisterFunction("LOG", 1, Unary([](double x) { return std::log(x); }));
  m.RegisterFunction("LOG10", 1, Unary([](double x) { return std::log10(x); }));
  Randomize();
}
