// TBcd: the 34-byte packed decimal record and its operations.
//
// Layout: Precision (number of digits held, 1 to 64), SignSpecialPlaces
// (bit 7 the sign, the low six bits the number of fraction digits) and 32
// bytes of digits, two per byte, the first digit in the high half of byte 0.
// The value is the Precision digits with the last Places of them behind the
// decimal point. Every conversion is exact and goes digit by digit, never
// through a double, except the conversions from and to double themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Currency.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"

struct TDecimalText;

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34, "TBcd is a 34-byte record");

constexpr int MaxBcdPrecision = 64;
constexpr int MaxBcdScale = 63;

// A record that is not a valid decimal, or a conversion that does not fit.
ACCESS_DECLARE_ERROR(EBcdException, Exception);
ACCESS_DECLARE_ERROR(EBcdOverflowException, EBcdException);

// Digit i (0-based from the left) of the record; 0 beyond the 64 digits.
int BcdDigit(const TBcd& value, int index);
void SetBcdDigit(TBcd& value, int index, int digit);
bool BcdIsNegative(const TBcd& value);
// Fraction digits (Places).
int BcdScale(const TBcd& value);
// Digits held (Precision).
int BcdPrecision(const TBcd& value);
// True when the record is well formed: precision at most 64, every digit
// 0 to 9. Operations raise EBcdException "Invalid BCD value" otherwise.
bool BcdIsValid(const TBcd& value);

// Exact decimal form of a record and back. DecimalToBcd keeps at least
// `minScale` fraction digits (the scale as written); false when the value
// needs more than 64 digits or 63 fraction digits.
TDecimalText BcdToDecimal(const TBcd& value);
bool DecimalToBcd(const TDecimalText& value, int minScale, TBcd& result);

// Text: the Numbers.h float grammar under the settings' decimal separator;
// the fraction digits are kept as written ("1.50" has precision 3, places 2).
bool TryStrToBcd(std::string_view text, TBcd& result,
                 const TFormatSettings& settings = DefaultFormatSettings());
// Raises EBcdOverflowException "in StrToBCD" for text that is no number or
// does not fit.
TBcd StrToBcd(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());
// All held fraction digits are written ("123.450"); "-" for negative values;
// an integer part of zero is written "0".
std::string BcdToStr(const TBcd& value, const TFormatSettings& settings = DefaultFormatSettings());

TBcd Int64ToBcd(int64_t value);
TBcd UInt64ToBcd(uint64_t value);
// The integer part (fraction truncated toward zero); EBcdOverflowException
// when it does not fit.
int64_t BcdToInt64(const TBcd& value);
bool TryBcdToInt64(const TBcd& value, int64_t& result);

// The shortest decimal text of the double, with at least minScale fraction
// digits (zeros appended); values with more than 63 fraction digits are
// rounded half away from zero to 63. False for NaN, infinities and values of
// more than 64 integer digits.
bool TryDoubleToBcd(double value, TBcd& result, int minScale = 0);
TBcd DoubleToBcd(double value);  // EBcdOverflowException
// The nearest double.
double BcdToDouble(const TBcd& value);
// The nearest double when it gives the value's digits back (at most
// MaxDoubleExactDigits significant digits, Numbers.h); false otherwise.
bool TryBcdToExactDouble(const TBcd& value, double& result);

// The run-time's conversions: precision 32, 4 places by default.
TBcd CurrencyToBcd(Currency value, int precision = 32, int places = 4);
// Rounded half away from zero to four decimals; false when out of range.
bool TryBcdToCurrency(const TBcd& value, Currency& result);
Currency BcdToCurrency(const TBcd& value);  // EBcdOverflowException

// -1, 0 or 1; exact, digit by digit ("1.50" equals "1.5", -0 equals 0).
int BcdCompare(const TBcd& a, const TBcd& b);

// True when all 32 digit bytes are zero.
bool BcdIsZero(const TBcd& value);
// True when every fraction digit is zero.
bool BcdIsWhole(const TBcd& value);
// Digits from the first to the last non-zero digit, both included; 0 for
// zero (12000 counts 2, 0.0120 counts 2).
int BcdSignificantDigits(const TBcd& value);
// Fraction digits up to and including the last non-zero one; 0 when the
// value is whole or the places exceed the precision.
int BcdSignificantScale(const TBcd& value);
// Re-lays Source to Precision digits and Places fraction digits, cutting
// (not rounding) what does not fit; false when a non-zero digit was lost or
// Precision exceeds 64 (then Target is untouched). Target may be Source.
bool NormalizeBcdValue(const TBcd& source, TBcd& target, int precision, int places);

// Decimal arithmetic with the limits of the 96-bit decimal: a magnitude
// below 2^96 and at most 28 fraction digits. An exact result that does not
// fit is rounded (halves to even) to fewer fraction digits; when even its
// whole part does not fit, EOverflow "Decimal overflow" is raised. Sums and
// products keep their fraction digits (1.50 + 1 is 2.50); a quotient has as
// many as it needs, at most 28. A zero divisor raises EZeroDivide "Division
// by zero". Operands beyond those limits are taken exactly.
TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);
TBcd BcdDivide(const TBcd& a, const TBcd& b);
