/*
 * Converts between text and numbers, with Try forms that return false and StrTo forms that throw
 * EConvertError. Integer text goes through ParseIntegerText and then a range check for the wanted
 * width. Decimal text becomes a TDecimalText, whose value is Digits times ten to the Exponent
 * without leading or trailing zeros, and the rounding, scaling and comparing functions rely on
 * that form. Doubles are written by splitting them into digits and exponent and laying these out.
 * The random functions share one generator behind a mutex.
 */
#include "platform/Numbers.h"

#include <charconv>
#include <ctime>
#include <mutex>
#include <random>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The pieces of integer text: sign, whether a radix prefix was used, and
// the magnitude (false when it does not fit 64 bits or the text is bad).
struct IntegerText {
  bool Negative = false;
  bool Decimal = true;
  uint64_t Magnitude = 0;
};

// Skips leading blanks, then takes a sign, a radix prefix and digits up to the end, so a trailing
// blank fails. `$`, `x` and `0x` mean hexadecimal, `&` octal and `%` binary: "-$1F" gives Negative
// and 31. On failure `out` may be partly filled, so callers pass a local.
bool ParseIntegerText(std::string_view text, IntegerText& out) {
  if (text.size() > static_cast<size_t>(MaxNumberTextLength)) return false;
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    out.Negative = text[i] == '-';
    ++i;
  }
  unsigned radix = 10;
  if (i < text.size()) {
    char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16;
      ++i;
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      radix = 16;
      i += 2;
    } else if (c == '&') {
      radix = 8;
      ++i;
    } else if (c == '%') {
      radix = 2;
      ++i;
    }
  }
  out.Decimal = radix == 10;
  // A sign or a prefix with no digits after it is refused.
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    if (d >= radix) return false;
    // The test comes before the multiplication because unsigned arithmetic wraps silently. In
    // decimal, after 1844674407370955161 a digit 5 still fits and a 6 does not.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / radix) return false;
    value = value * radix + d;
  }
  out.Magnitude = value;
  return true;
}

// Signed result of `bits` width from parsed text; decimal text is
// range-checked, other radixes may give the full unsigned bit pattern.
bool ToSigned(const IntegerText& t, int bits, int64_t& value) {
  const uint64_t limitPos = (uint64_t{1} << (bits - 1)) - 1;
  const uint64_t limitNeg = uint64_t{1} << (bits - 1);
  // Shifting a 64-bit value by 64 is undefined, so the full width has its own branch.
  const uint64_t fullMask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  if (t.Negative) {
    // The negative side reaches one further than the positive: 2147483648 passes here for 32 bits.
    // At 64 bits that magnitude has no positive int64_t to negate, so the minimum is named
    // directly.
    if (t.Magnitude > limitNeg) return false;
    value = t.Magnitude == limitNeg ? (bits == 64 ? std::numeric_limits<int64_t>::min()
                                                  : -static_cast<int64_t>(limitNeg))
                                    : -static_cast<int64_t>(t.Magnitude);
    return true;
  }
  if (t.Magnitude <= limitPos) {
    value = static_cast<int64_t>(t.Magnitude);
    return true;
  }
  // Above the positive limit only a radix form passes: in 32 bits "$FFFFFFFF" becomes 4294967295 -
  // 4294967296 = -1, while decimal 4294967295 is refused.
  if (t.Decimal || t.Magnitude > fullMask) return false;
  // Bit pattern: sign-extend from `bits`.
  if (bits == 64)
    value = static_cast<int64_t>(t.Magnitude);
  else
    value = static_cast<int64_t>(t.Magnitude) - static_cast<int64_t>(uint64_t{1} << bits);
  return true;
}

bool ToUnsigned(const IntegerText& t, int bits, uint64_t& value) {
  const uint64_t fullMask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  // "-0" passes as zero; other negative text is refused.
  if (t.Negative && t.Magnitude != 0) return false;
  if (t.Magnitude > fullMask) return false;
  value = t.Magnitude;
  return true;
}

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError(Format("'%s' is not a valid integer value", text));
}

// Decimal digits and exponent of a finite non-zero double rounded to
// `precision` significant digits (0: shortest round-trip).
void DecimalDigits(double value, int precision, std::string& digits, int& exponent) {
  char buf[64];
  std::to_chars_result r;
  if (precision > 0)
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
  else
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars does not accept a leading '+', so it is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  exponent = exp;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Uses plain form while the exponent is at least -5 and below `scientificFrom`: 0.00001234 stays
// plain, 0.000001 becomes 1E-6. Zero returns early as "0", so -0.0 loses its sign.
std::string LayoutGeneral(double value, int precision, int scientificFrom,
                          const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  std::string digits;
  int exp = 0;
  DecimalDigits(value, precision, digits, exp);
  std::string out;
  if (value < 0) out += '-';
  if (exp >= scientificFrom || exp < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += settings.DecimalSeparator;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    if (exp < 0) out += '-';
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
  }
  if (exp < 0) {
    out += '0';
    out += settings.DecimalSeparator;
    // Exponent -3 puts the first digit in the third decimal, so two zeros come first: digits "12"
    // give 0.0012.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t intDigits = static_cast<size_t>(exp) + 1;
  // Digits that end before the units place are filled up with zeros: "12" with exponent 3 gives
  // 1200.
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, intDigits);
    out += settings.DecimalSeparator;
    out.append(digits, intDigits, std::string::npos);
  }
  return out;
}

}  // namespace

// The result passes through a local, so `value` is untouched when the text is refused; the other
// TryStrTo functions keep the same rule.
bool TryStrToInt64(std::string_view text, int64_t& value) {
  IntegerText t;
  int64_t v;
  if (!ParseIntegerText(text, t) || !ToSigned(t, 64, v)) return false;
  value = v;
  return true;
}

bool TryStrToUInt64(std::string_view text, uint64_t& value) {
  IntegerText t;
  uint64_t v;
  if (!ParseIntegerText(text, t) || !ToUnsigned(t, 64, v)) return false;
  value = v;
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  IntegerText t;
  int64_t v;
  if (!ParseIntegerText(text, t) || !ToSigned(t, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToUInt(std::string_view text, uint32_t& value) {
  IntegerText t;
  uint64_t v;
  if (!ParseIntegerText(text, t) || !ToUnsigned(t, 32, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) InvalidInteger(text);
  return v;
}

uint64_t StrToUInt64(std::string_view text) {
  uint64_t v;
  if (!TryStrToUInt64(text, v)) InvalidInteger(text);
  return v;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) InvalidInteger(text);
  return v;
}

// "-12.340e2" has three fraction digits and exponent 2, so WrittenScale is 1 and the digits
// "12340" start with Exponent -1, ending as "1234" with Exponent 0. A zero ends with empty Digits
// and Exponent 0, but a minus sign stays in Negative.
bool ParseDecimalText(std::string_view text, char decimalSeparator, char thousandSeparator,
                      TDecimalText& value) {
  if (text.size() > static_cast<size_t>(MaxNumberTextLength)) return false;
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  // A thousands separator anywhere in the number refuses it (a blank one
  // still allows the blanks around the number).
  if (thousandSeparator != decimalSeparator &&
      text.substr(i, n - i).find(thousandSeparator) != std::string_view::npos)
    return false;
  TDecimalText out;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    out.Negative = text[i] == '-';
    ++i;
  }
  bool anyDigit = false, seenSeparator = false;
  int fractionDigits = 0;
  std::string digits;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (seenSeparator) ++fractionDigits;
      // A leading zero is skipped only after it was counted as a fraction digit, so 0.05 gives "5"
      // with Exponent -2.
      if (c == '0' && digits.empty()) continue;  // leading zero
      digits += c;
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return false;
  long long exponent = 0;
  if (i < n) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    bool negExp = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
      negExp = text[i] == '-';
      ++i;
    }
    if (i >= n) return false;
    for (; i < n; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return false;
      exponent = exponent * 10 + (c - '0');
      // Checking at each digit keeps the sum from overflowing and lets the exponent fit an int
      // later.
      if (exponent > 100000) return false;
    }
    if (negExp) exponent = -exponent;
  }
  {
    long long scale = fractionDigits - exponent;
    out.WrittenScale = scale < 0 ? 0 : static_cast<int>(scale);
  }
  out.Exponent = static_cast<int>(exponent) - fractionDigits;
  // Drop trailing zeros of the significant digits into the exponent.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++out.Exponent;
  }
  if (digits.empty()) out.Exponent = 0;
  out.Digits = std::move(digits);
  value = std::move(out);
  return true;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  TDecimalText t;
  if (!ParseDecimalText(text, settings.DecimalSeparator, settings.ThousandSeparator, t)) return false;
  if (t.Digits.empty()) {
    // There are no digits to hand to from_chars here, and "-0" keeps its sign as -0.0.
    value = t.Negative ? -0.0 : 0.0;
    return true;
  }
  // The exact digits go to the correctly rounding reader.
  std::string s = t.Digits;
  s += 'e';
  s += std::to_string(t.Exponent);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow and underflow with the same code, so the decimal size tells them
  // apart: "1e400" is refused, "1e-400" becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Magnitude of the value: digits * 10^Exponent ~ 10^(len + Exponent - 1).
    long long magnitude = static_cast<long long>(t.Digits.size()) + t.Exponent - 1;
    if (magnitude > 0) return false;  // overflow
    v = 0;                             // underflow
  } else if (r.ec != std::errc() || std::isinf(v)) {
    return false;
  }
  value = t.Negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double v;
  if (!TryStrToFloat(text, v, settings))
    throw EConvertError(Format("'%s' is not a valid floating point value", text));
  return v;
}

// Tries the two words first, then a number, where anything but zero is true. The -1 and 0 that
// BoolToStr writes are therefore read back as true and false.
bool TryStrToBool(std::string_view text, bool& value) {
  if (AsciiSameText(text, "true")) {
    value = true;
    return true;
  }
  if (AsciiSameText(text, "false")) {
    value = false;
    return true;
  }
  double d;
  if (TryStrToFloat(text, d)) {
    value = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view text) {
  bool v;
  if (!TryStrToBool(text, v)) throw EConvertError(Format("'%s' is not a valid boolean value", text));
  return v;
}

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

std::string IntToStr(int64_t value) { return std::to_string(value); }
std::string UIntToStr(uint64_t value) { return std::to_string(value); }

// The precision is also the exponent from which scientific form starts, so 1234 at precision 3
// gives 1.23E3. Seventeen digits are enough to tell any two doubles apart.
std::string FloatToStrG(double value, int precision, const TFormatSettings& settings) {
  if (precision < 1) precision = 1;
  if (precision > 17) precision = 17;
  return LayoutGeneral(value, precision, precision, settings);
}

// Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3, where FloatToStrShortest
// gives 0.30000000000000004.
std::string FloatToStr(double value, const TFormatSettings& settings) {
  return FloatToStrG(value, 15, settings);
}

std::string FloatToStrShortest(double value, const TFormatSettings& settings) {
  return LayoutGeneral(value, 0, 15, settings);
}

void RoundDecimalText(TDecimalText& value, int places, TDecimalRounding rounding) {
  if (value.Digits.empty() || value.Exponent >= -places) return;
  // Digits to drop at the right.
  long long drop = static_cast<long long>(-places) - value.Exponent;
  // When more places are dropped than there are digits, the value is under a tenth of the last
  // kept unit, so it cannot reach a half. The rounding tests must then not look at Digits[keep],
  // which is not the first dropped place.
  const bool beyond = drop > static_cast<long long>(value.Digits.size());
  size_t keep = beyond ? 0 : value.Digits.size() - static_cast<size_t>(drop);
  bool up = false;
  switch (rounding) {
    case TDecimalRounding::HalfAwayFromZero: up = !beyond && value.Digits[keep] >= '5'; break;
    case TDecimalRounding::HalfEven: {
      // Exactly a half: a 5 with nothing but zeros after it.
      const bool half = !beyond && value.Digits[keep] == '5' &&
                        value.Digits.find_first_not_of('0', keep + 1) == std::string::npos;
      const bool odd = keep > 0 && (value.Digits[keep - 1] - '0') % 2 == 1;
      up = !beyond && (value.Digits[keep] > '5' || (value.Digits[keep] == '5' && (!half || odd)));
      break;
    }
    case TDecimalRounding::TowardZero: break;
    // Down means toward minus infinity, so a negative value grows in magnitude even when all its
    // digits are dropped: -0.004 to 1 place gives -0.1.
    case TDecimalRounding::Down: up = value.Negative; break;
  }
  if (beyond && !up) {
    value.Digits.clear();
    value.Exponent = 0;
    return;
  }
  std::string digits = value.Digits.substr(0, keep);
  int exponent = -places;
  if (up) {
    // Add one at the last kept place.
    size_t i = digits.size();
    // Nines carry to the left: 9.99 to one place keeps "99", turns it into "00" and gains a
    // leading 1. The trailing zeros then move into the exponent, leaving "1" with Exponent 1.
    while (i > 0 && digits[i - 1] == '9') {
      digits[i - 1] = '0';
      --i;
    }
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  // With nothing kept and no rounding up, `digits` is empty and the result takes the zero form.
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    value.Digits.clear();
    value.Exponent = 0;
    return;
  }
  digits.erase(0, lead);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  value.Digits = std::move(digits);
  value.Exponent = exponent;
}

// Gives the value times 10^scale as an integer: 12.3 at scale 4 is "123" with Exponent -1, so the
// shift is 3 and the result 123000. Returns false and leaves `result` alone when that does not
// fit.
bool DecimalToScaledInt64(const TDecimalText& value, int scale, int64_t& result) {
  TDecimalText v = value;
  RoundDecimalText(v, scale);
  if (v.Digits.empty()) {
    result = 0;
    return true;
  }
  long long shift = static_cast<long long>(v.Exponent) + scale;  // >= 0 after rounding
  // No int64_t has more than 19 digits. This also bounds the shift loop and keeps the digits read
  // below within 64 bits.
  if (static_cast<long long>(v.Digits.size()) + shift > 19) return false;
  uint64_t mag = 0;
  for (char c : v.Digits) mag = mag * 10 + static_cast<uint64_t>(c - '0');
  for (long long i = 0; i < shift; ++i) {
    if (mag > std::numeric_limits<uint64_t>::max() / 10) return false;
    mag *= 10;
  }
  // A magnitude of exactly 2^63 fits only with a minus sign.
  const uint64_t limit = uint64_t{1} << 63;
  if (v.Negative) {
    if (mag > limit) return false;
    result = mag == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  } else {
    if (mag >= limit) return false;
    result = static_cast<int64_t>(mag);
  }
  return true;
}

// Computes magnitude / 10^scale and returns false if more than 15 significant digits remain once
// trailing zeros are gone. A negative scale multiplies instead, through the general path.
bool TryExactDecimalToDouble(bool negative, unsigned __int128 magnitude, int scale, double& result) {
  constexpr uint64_t limit = 1000000000000000;  // 10^MaxDoubleExactDigits
  static_assert(MaxDoubleExactDigits == 15);
  // Below 2^53 the digits are an exact double, and so is 10^k up to
  // k = 22: one multiplication or division rounds once, to the nearest.
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (magnitude < limit && scale >= 0 && scale <= 22) {
    // The common case (currency, small decimals) without 128-bit division:
    // dropping trailing zeros first would round to the same double.
    const double value = static_cast<double>(static_cast<uint64_t>(magnitude)) / powers[scale];
    result = negative && value != 0 ? -value : value;
    return true;
  }
  long long exponent = -static_cast<long long>(scale);
  // Moving trailing zeros into the exponent lets long magnitudes qualify: 2500000000000000000 at
  // scale 18 becomes 25 with exponent -1, which is 2.5.
  while (magnitude != 0 && magnitude % 10 == 0) {
    magnitude /= 10;
    ++exponent;
  }
  if (magnitude >= limit) return false;
  const uint64_t digits = static_cast<uint64_t>(magnitude);
  double value = 0;
  if (digits != 0) {
    if (exponent >= 0 && exponent <= 22) {
      value = static_cast<double>(digits) * powers[exponent];
    } else if (exponent < 0 && exponent >= -22) {
      value = static_cast<double>(digits) / powers[-exponent];
    } else {
      const std::string text = std::to_string(digits) + "e" + std::to_string(exponent);
      // Correctly rounded; a value beyond the doubles travels as text.
      if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return false;
    }
  }
  // The test for zero keeps a negative flag from producing -0.0.
  result = negative && value != 0 ? -value : value;
  return true;
}

// The digit limit comes first, so the 128-bit sum cannot overflow. Empty Digits give magnitude 0
// and thus the result 0.
bool TryDecimalTextToExactDouble(const TDecimalText& value, double& result) {
  if (value.Digits.size() > static_cast<size_t>(MaxDoubleExactDigits)) return false;
  // (Exponents past a few hundred give no finite double, nor a nonzero one.)
  if (value.Exponent < -400 || value.Exponent > 400) return false;
  unsigned __int128 magnitude = 0;
  for (char c : value.Digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  return TryExactDecimalToDouble(value.Negative, magnitude, -value.Exponent, result);
}

TDecimalText Int64ToDecimal(int64_t value) {
  TDecimalText d;
  d.Negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  uint64_t mag = d.Negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Zero leaves early because stripping its only digit would empty the string, and back() needs a
  // character. For other values the zeros are counted: -1500 becomes "15" with Exponent 2.
  if (mag == 0) {
    d.Negative = false;
    return d;
  }
  d.Digits = std::to_string(mag);
  while (d.Digits.back() == '0') {
    d.Digits.pop_back();
    ++d.Exponent;
  }
  return d;
}

int CompareDecimalText(const TDecimalText& a, const TDecimalText& b) {
  bool az = a.Digits.empty(), bz = b.Digits.empty();
  bool an = a.Negative && !az, bn = b.Negative && !bz;
  if (an != bn) return an ? -1 : 1;
  if (az && bz) return 0;
  int sign = an ? -1 : 1;
  if (az) return -1;  // b is positive here
  if (bz) return 1;   // a is positive here
  // Magnitude order: position of the leading digit.
  long long ma = static_cast<long long>(a.Digits.size()) + a.Exponent;
  long long mb = static_cast<long long>(b.Digits.size()) + b.Exponent;
  int mag = 0;
  if (ma != mb) {
    mag = ma < mb ? -1 : 1;
  } else {
    int c = a.Digits.compare(b.Digits);  // no trailing zeros: lexicographic works
    mag = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Among negative values the larger magnitude is the smaller number, so the sign turns the order
  // round.
  return sign * mag;
}

namespace {
struct TRandomState {
  std::mutex Lock;
  std::mt19937 Engine{5489u};
};
// The local static is built on first use, once even if threads race for it. Its fixed seed makes
// each run draw the same sequence until RandSeed or Randomize is called.
TRandomState& RandomState() {
  static TRandomState state;
  return state;
}
}  // namespace

void RandSeed(uint32_t seed) {
  TRandomState& s = RandomState();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Engine.seed(seed);
}

void Randomize() { RandSeed(static_cast<uint32_t>(std::time(nullptr))); }

// The lock covers the draw because every draw changes the engine's state.
uint32_t Random32() {
  TRandomState& s = RandomState();
  std::lock_guard<std::mutex> guard(s.Lock);
  return static_cast<uint32_t>(s.Engine());
}

// Scaling by 2^-32 gives values from 0 up to but not including 1; the largest is 4294967295 /
// 4294967296, which a double holds exactly.
double RandomFloat() { return static_cast<double>(Random32()) * (1.0 / 4294967296.0); }
