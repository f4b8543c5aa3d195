/*
 * Converts packed decimal records to and from text, integers, currency and doubles, and inspects
 * or re-lays their digits. Most conversions pass through TDecimalText: BcdToDecimal checks a
 * record and reduces it to digits and an exponent, and DecimalToBcd lays such digits out again.
 * BcdToStr, NormalizeBcdValue and the digit counts read the packed digits directly. The functions
 * share no state. A value that does not fit makes the Try forms return false and their plain
 * partners throw, while a malformed record throws EBcdException wherever BcdToDecimal reads it.
 */
#include "platform/Bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/Numbers.h"

namespace {

int Places(const TBcd& v) { return v.SignSpecialPlaces & 0x3F; }

void CheckValid(const TBcd& v) {
  if (!BcdIsValid(v)) throw EBcdException("Invalid BCD value");
}

[[noreturn]] void Overflow(const char* where) { throw EBcdOverflowException(where); }

}  // namespace

int BcdDigit(const TBcd& value, int index) {
  if (index < 0 || index >= 64) return 0;
  uint8_t b = value.Fraction[index / 2];
  return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

// Only the addressed half of the byte changes. An index outside the 64 digits is ignored, matching
// the 0 that BcdDigit answers there.
void SetBcdDigit(TBcd& value, int index, int digit) {
  if (index < 0 || index >= 64) return;
  uint8_t& b = value.Fraction[index / 2];
  if (index % 2 == 0)
    b = static_cast<uint8_t>((b & 0x0F) | (digit << 4));
  else
    b = static_cast<uint8_t>((b & 0xF0) | (digit & 0x0F));
}

bool BcdIsNegative(const TBcd& value) { return (value.SignSpecialPlaces & 0x80) != 0; }
int BcdScale(const TBcd& value) { return Places(value); }
int BcdPrecision(const TBcd& value) { return value.Precision; }

// Places may exceed Precision in a valid record: one digit 5 with three places is 0.005. Code that
// subtracts the two must therefore expect a negative result.
bool BcdIsValid(const TBcd& value) {
  if (value.Precision > MaxBcdPrecision) return false;
  for (int i = 0; i < value.Precision; ++i)
    if (BcdDigit(value, i) > 9) return false;
  return true;
}

// Zeros at both ends are stripped, and each one removed at the right raises the exponent. The
// digits 01200 with 3 places become "12" with exponent -1 and a written scale of 3, which is 1.2.
TDecimalText BcdToDecimal(const TBcd& value) {
  CheckValid(value);
  TDecimalText d;
  int precision = value.Precision;
  int places = Places(value);
  std::string digits;
  for (int i = 0; i < precision; ++i) {
    int digit = BcdDigit(value, i);
    if (digit == 0 && digits.empty()) continue;
    digits += static_cast<char>('0' + digit);
  }
  int exponent = -places;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // Zero returns before sign and scale are copied, so -0.00 comes back as a default TDecimalText,
  // without its sign or its two places.
  if (digits.empty()) return d;
  d.Negative = BcdIsNegative(value);
  d.Digits = std::move(digits);
  d.Exponent = exponent;
  d.WrittenScale = places;
  return d;
}

// Works out the fraction and integer digits from the exponent, then places each digit by its power
// of ten. "15" with exponent -1 and minScale 2 needs one integer digit and two places, so
// precision is 3 and the digits are 150. On failure the result is left untouched.
bool DecimalToBcd(const TDecimalText& value, int minScale, TBcd& result) {
  const long long len = static_cast<long long>(value.Digits.size());
  long long needed = value.Digits.empty() ? 0 : std::max<long long>(0, -static_cast<long long>(value.Exponent));
  long long intDigits = value.Digits.empty() ? 0 : std::max<long long>(0, len + value.Exponent);
  if (needed > MaxBcdScale || intDigits + needed > MaxBcdPrecision) return false;
  // Trailing zeros as written are kept while they fit.
  long long places = std::max<long long>(needed, minScale);
  // The requested scale gives way to the integer digits: with 60 of them and minScale 10, only 4
  // places are kept. Needed digits are not lost here, because the check above has already made
  // room for them.
  places = std::min<long long>(places, std::min<long long>(MaxBcdScale, MaxBcdPrecision - intDigits));
  long long precision = intDigits + places;
  // Zero without places still holds one digit, so Precision is at least 1.
  if (precision == 0) precision = 1;
  TBcd r;
  r.Precision = static_cast<uint8_t>(precision);
  r.SignSpecialPlaces = static_cast<uint8_t>(places);
  if (value.Negative && !value.Digits.empty()) r.SignSpecialPlaces |= 0x80;
  // Digit k of the record has the exponent (precision - places - 1 - k).
  for (long long j = 0; j < len; ++j) {
    long long exp = value.Exponent + (len - 1 - j);
    long long k = precision - places - 1 - exp;
    SetBcdDigit(r, static_cast<int>(k), value.Digits[static_cast<size_t>(j)] - '0');
  }
  result = r;
  return true;
}

bool TryStrToBcd(std::string_view text, TBcd& result, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ParseDecimalText(text, settings.DecimalSeparator, settings.ThousandSeparator, d)) return false;
  return DecimalToBcd(d, d.WrittenScale, result);
}

TBcd StrToBcd(std::string_view text, const TFormatSettings& settings) {
  TBcd r;
  if (!TryStrToBcd(text, r, settings)) Overflow("in StrToBCD");
  return r;
}

std::string BcdToStr(const TBcd& value, const TFormatSettings& settings) {
  CheckValid(value);
  int precision = value.Precision;
  int places = Places(value);
  int intDigits = precision - places;
  std::string integer, fraction;
  for (int i = 0; i < intDigits; ++i) {
    int digit = BcdDigit(value, i);
    if (digit == 0 && integer.empty()) continue;
    integer += static_cast<char>('0' + digit);
  }
  if (integer.empty()) integer.push_back('0');
  if (places > 0) {
    // With more places than digits, the missing zeros after the point are added: precision 1,
    // places 3 and digit 5 give "0.005".
    if (intDigits < 0) fraction.assign(static_cast<size_t>(-intDigits), '0');
    for (int i = std::max(0, intDigits); i < precision; ++i)
      fraction += static_cast<char>('0' + BcdDigit(value, i));
  }
  // A zero is written without a minus sign even if the sign bit is set.
  bool zero = integer == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string out = BcdIsNegative(value) && !zero ? "-" : "";
  out += integer;
  if (!fraction.empty()) {
    out += settings.DecimalSeparator;
    out += fraction;
  }
  return out;
}

TBcd Int64ToBcd(int64_t value) {
  TBcd r;
  // The result needs no check, since an int64_t has at most 19 digits.
  DecimalToBcd(Int64ToDecimal(value), 0, r);
  return r;
}

TBcd UInt64ToBcd(uint64_t value) {
  TDecimalText d;
  // Zero is left out because stripping "0" would empty the string, and back() must not be called
  // on an empty one. For 1200 the loop leaves "12" with exponent 2.
  if (value != 0) {
    d.Digits = std::to_string(value);
    while (d.Digits.back() == '0') {
      d.Digits.pop_back();
      ++d.Exponent;
    }
  }
  TBcd r;
  DecimalToBcd(d, 0, r);
  return r;
}

bool TryBcdToInt64(const TBcd& value, int64_t& result) {
  TDecimalText d = BcdToDecimal(value);
  // Cuts the fraction digits off before the conversion, so no fraction is left to round: 12.75 is
  // "1275" with exponent -2 and becomes "12". When all digits lie behind the point, as in 0.05,
  // the answer is 0.
  if (d.Exponent < 0) {
    size_t drop = static_cast<size_t>(-d.Exponent);
    if (drop >= d.Digits.size()) {
      result = 0;
      return true;
    }
    d.Digits.resize(d.Digits.size() - drop);
    d.Exponent = 0;
  }
  return DecimalToScaledInt64(d, 0, result);
}

int64_t BcdToInt64(const TBcd& value) {
  int64_t r;
  if (!TryBcdToInt64(value, r)) Overflow("BCD overflow");
  return r;
}

bool TryDoubleToBcd(double value, TBcd& result, int minScale) {
  if (!std::isfinite(value)) return false;
  TDecimalText d;
  if (!ParseDecimalText(FloatToStrShortest(value), '.', ',', d)) return false;
  // Without this step DecimalToBcd would refuse very small values: 1e-70 needs 70 places, and the
  // limit is 63.
  RoundDecimalText(d, MaxBcdScale);
  return DecimalToBcd(d, std::clamp(minScale, 0, MaxBcdScale), result);
}

TBcd DoubleToBcd(double value) {
  TBcd r;
  if (!TryDoubleToBcd(value, r)) Overflow("BCD overflow");
  return r;
}

double BcdToDouble(const TBcd& value) {
  TDecimalText d = BcdToDecimal(value);
  if (d.Digits.empty()) return 0.0;
  // The digits and exponent are joined as "1275e-2" and parsed in one go, so the value is rounded
  // to a double only once.
  std::string s = d.Digits + "e" + std::to_string(d.Exponent);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);  // within range: at most 64 digits
  return d.Negative ? -v : v;
}

bool TryBcdToExactDouble(const TBcd& value, double& result) {
  return TryDecimalTextToExactDouble(BcdToDecimal(value), result);
}

TBcd CurrencyToBcd(Currency value, int precision, int places) {
  TDecimalText d = Int64ToDecimal(value.Value);
  // The raw currency value counts ten-thousandths, so 12345 stands for 1.2345. Zero has no digits
  // and its exponent is left alone.
  if (!d.Digits.empty()) d.Exponent -= 4;
  TBcd r;
  DecimalToBcd(d, 4, r);
  // Throws if the requested layout would cut a non-zero digit, as with 1.2345 at two places.
  if (!NormalizeBcdValue(r, r, precision, places)) Overflow("BCD overflow");
  return r;
}

bool TryBcdToCurrency(const TBcd& value, Currency& result) {
  int64_t raw;
  if (!DecimalToScaledInt64(BcdToDecimal(value), 4, raw)) return false;
  result.Value = raw;
  return true;
}

Currency BcdToCurrency(const TBcd& value) {
  Currency c;
  if (!TryBcdToCurrency(value, c)) Overflow("BCD overflow");
  return c;
}

int BcdCompare(const TBcd& a, const TBcd& b) { return CompareDecimalText(BcdToDecimal(a), BcdToDecimal(b)); }

bool BcdIsZero(const TBcd& value) {
  for (uint8_t b : value.Fraction)
    if (b != 0) return false;
  return true;
}

bool BcdIsWhole(const TBcd& value) {
  // Malformed records are not rejected here, so the precision is limited to the digits the record
  // can hold.
  int precision = std::min<int>(value.Precision, MaxBcdPrecision);
  for (int i = std::max(0, precision - Places(value)); i < precision; ++i)
    if (BcdDigit(value, i) != 0) return false;
  return true;
}

int BcdSignificantDigits(const TBcd& value) {
  int precision = std::min<int>(value.Precision, MaxBcdPrecision);
  int first = -1, last = -1;
  for (int i = 0; i < precision; ++i) {
    if (BcdDigit(value, i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

int BcdSignificantScale(const TBcd& value) {
  int precision = std::min<int>(value.Precision, MaxBcdPrecision);
  int places = Places(value);
  if (places > precision) return 0;
  // For 1.2300, with precision 5 and places 4, the last non-zero digit has index 2, and 2 - 1 + 1
  // gives a scale of 2.
  for (int i = precision - 1; i >= precision - places; --i)
    if (BcdDigit(value, i) != 0) return i - (precision - places) + 1;
  return 0;
}

bool NormalizeBcdValue(const TBcd& source, TBcd& target, int precision, int places) {
  if (precision > MaxBcdPrecision || precision < 0 || places < 0 || places > MaxBcdScale) return false;
  const int sourcePrecision = std::min<int>(source.Precision, MaxBcdPrecision);
  TBcd r;
  bool ok = true;
  // Target digit t and source digit t + shift stand for the same power of ten.
  const int shift = (sourcePrecision - Places(source)) - (precision - places);
  for (int s = 0; s < sourcePrecision; ++s) {
    int t = s - shift;
    int digit = BcdDigit(source, s);
    if (t >= 0 && t < precision)
      SetBcdDigit(r, t, digit);
    else if (digit != 0)
      ok = false;
  }
  r.Precision = static_cast<uint8_t>(precision);
  r.SignSpecialPlaces = static_cast<uint8_t>((source.SignSpecialPlaces & 0x80) | places);
  // The result is built in a local record so that source and target may be the same object. Target
  // is also written when digits were lost; only the range check at the top leaves it unchanged.
  target = r;
  return ok;
}
