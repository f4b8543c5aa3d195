/*
 * Converts amounts between a 64-bit count of ten-thousandths and integers, doubles and text. The
 * Try functions write their result only after the last check, so a refused input leaves it alone;
 * the raising functions wrap them. Doubles go through their shortest decimal text, so 0.1 is read
 * as the digits 0.1 and not as its binary neighbour.
 */
#include "platform/Currency.h"

#include <cmath>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Numbers.h"

bool TryInt64ToCurrency(int64_t value, Currency& result) {
  int64_t raw;
  if (__builtin_mul_overflow(value, Currency::Scale, &raw)) return false;
  result.Value = raw;
  return true;
}

bool TryDoubleToCurrency(double value, Currency& result) {
  if (!std::isfinite(value)) return false;
  // A coarse bound that keeps huge exponents out of the text step; DecimalToScaledInt64 decides
  // the exact limit.
  if (std::fabs(value) >= 1e15) return false;  // beyond +-922337203685477.5807
  TDecimalText d;
  if (!ParseDecimalText(FloatToStrShortest(value), '.', ',', d)) return false;
  int64_t raw;
  if (!DecimalToScaledInt64(d, 4, raw)) return false;
  result.Value = raw;
  return true;
}

Currency Int64ToCurrency(int64_t value) {
  Currency c;
  if (!TryInt64ToCurrency(value, c)) throw EOverflow("Currency value out of range");
  return c;
}

Currency DoubleToCurrency(double value) {
  Currency c;
  if (!TryDoubleToCurrency(value, c)) throw EOverflow("Currency value out of range");
  return c;
}

double CurrencyToDouble(Currency value) {
  // A count held exactly, divided once, gives the nearest double.
  if (value.Value > -(int64_t{1} << 53) && value.Value < (int64_t{1} << 53))
    return static_cast<double>(value.Value) / static_cast<double>(Currency::Scale);
  // From 2^53 on, the cast and the division could each round; the decimal text is exact.
  return StrToFloat(CurrToStr(value));
}

int64_t CurrencyTrunc(Currency value) { return value.Value / Currency::Scale; }

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  bool negative = value.Value < 0;
  // Negating as unsigned also works for the lowest int64, whose magnitude has no int64 form.
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(value.Value) : static_cast<uint64_t>(value.Value);
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / 10000);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    // Adding 10000 keeps the leading zeros: 50 becomes "10050", then "0050", then "005".
    std::string f = std::to_string(10000 + frac).substr(1);
    while (f.back() == '0') f.pop_back();
    out += settings.DecimalSeparator;
    out += f;
  }
  return out;
}

bool TryStrToCurr(std::string_view text, Currency& result, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ParseDecimalText(text, settings.DecimalSeparator, settings.ThousandSeparator, d)) return false;
  int64_t raw;
  if (!DecimalToScaledInt64(d, 4, raw)) return false;
  result.Value = raw;
  return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency c;
  if (!TryStrToCurr(text, c, settings))
    throw EConvertError(Format("'%s' is not a valid floating point value", text));
  return c;
}
