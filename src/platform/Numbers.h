// Number text: parsing and formatting of integers, floats and booleans.
//
// Integer text: optional leading blanks, an optional sign, then decimal
// digits or a radix prefix: "$", "x", "X", "0x", "0X" (hexadecimal), "&"
// (octal), "%" (binary). Hexadecimal, octal and binary text may give the
// full bit pattern of the target width ("$FFFFFFFF" is -1 as a 32-bit
// integer); decimal text must lie in the target's range. Texts longer than
// 255 characters are refused. Nothing is ever silently cut.
//
// Float text: optional blanks around, an optional sign, digits with at most
// one decimal separator (of the settings given), an optional exponent "E" or
// "e" with an optional sign and digits. A text holding the thousands
// separator, "INF" or "NAN" is refused, and so is a value beyond the range
// of a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

constexpr int MaxNumberTextLength = 255;

bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToUInt64(std::string_view text, uint64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToUInt(std::string_view text, uint32_t& value);
// The raising forms: EConvertError "'%s' is not a valid integer value".
int64_t StrToInt64(std::string_view text);
uint64_t StrToUInt64(std::string_view text);
int32_t StrToInt(std::string_view text);

bool TryStrToFloat(std::string_view text, double& value,
                   const TFormatSettings& settings = DefaultFormatSettings());
// EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());

// "True"/"False" in any case, or a number (non-zero is true).
bool TryStrToBool(std::string_view text, bool& value);
// EConvertError "'%s' is not a valid boolean value".
bool StrToBool(std::string_view text);
// "True" / "False" when useBoolStrs, else "-1" / "0".
std::string BoolToStr(bool value, bool useBoolStrs = false);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);

// The general number format: at most `precision` significant digits
// (rounded), trailing fraction zeros and a trailing separator dropped; fixed
// notation unless the decimal exponent is `precision` or more or below -5,
// then mantissa "E" exponent (1E20, 1.5E-7). NaN and infinities give "NAN",
// "INF", "-INF".
std::string FloatToStrG(double value, int precision,
                        const TFormatSettings& settings = DefaultFormatSettings());
// The run-time's default float text: FloatToStrG with 15 digits.
std::string FloatToStr(double value, const TFormatSettings& settings = DefaultFormatSettings());
// The shortest text that reads back as the same double, laid out as the
// general format (scientific from exponent 15 on and below -5).
std::string FloatToStrShortest(double value,
                               const TFormatSettings& settings = DefaultFormatSettings());

// A decimal number read from text, exactly: Negative, the significant digits
// ('0'..'9', no leading zeros; empty for zero) and the decimal exponent of
// the last digit (value = digits * 10^Exponent). Used by the decimal and
// currency conversions, which must not go through a double.
struct TDecimalText {
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;
  // Decimal places as written (trailing zeros included, exponent applied).
  int WrittenScale = 0;
};
// Parses float text (the grammar above) exactly. False for text that is not
// a number or whose exponent is absurd (beyond +-100000).
bool ParseDecimalText(std::string_view text, char decimalSeparator, char thousandSeparator,
                      TDecimalText& value);
// How RoundDecimalText drops digits: halves away from zero, halves to
// the even neighbour, toward zero (cut), or down (toward minus infinity).
enum class TDecimalRounding { HalfAwayFromZero, HalfEven, TowardZero, Down };
// Rounds the value to `places` decimals (negative: tens, hundreds, ...),
// half away from zero unless another rounding is asked.
void RoundDecimalText(TDecimalText& value, int places,
                      TDecimalRounding rounding = TDecimalRounding::HalfAwayFromZero);
// value * 10^scale, rounded half away from zero, as a 64-bit integer; false
// when it does not fit.
bool DecimalToScaledInt64(const TDecimalText& value, int scale, int64_t& result);
// The decimal form of a 64-bit integer.
TDecimalText Int64ToDecimal(int64_t value);
// -1, 0 or 1 comparing two decimals by value.
int CompareDecimalText(const TDecimalText& a, const TDecimalText& b);

// Exact numbers where only doubles travel (SQLite's values): a decimal of
// at most 15 significant digits is what the shortest digits of its nearest
// double say, so it may travel as that double and be read back exactly; a
// decimal of more digits must travel as its text.
constexpr int MaxDoubleExactDigits = 15;
// The nearest double of (-1 when negative) * magnitude * 10^-scale when
// the magnitude has at most MaxDoubleExactDigits significant digits; false
// (and no double) when it has more.
bool TryExactDecimalToDouble(bool negative, unsigned __int128 magnitude, int scale, double& result);
// The same for a decimal read from text (its exponent of either sign); false
// for more digits, or a value beyond the doubles.
bool TryDecimalTextToExactDouble(const TDecimalText& value, double& result);

// The process-wide pseudo-random generator (one state for the process,
// guarded by a lock). Randomize seeds it from the current time in seconds.
void Randomize();
void RandSeed(uint32_t seed);
// A 32-bit random number.
uint32_t Random32();
// A random double in [0, 1): Random32() times 2^-32.
double RandomFloat();
