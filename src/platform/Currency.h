// Currency: a fixed-point number held as a 64-bit integer count of
// ten-thousandths (1.5 is held as 15000). Conversions from text and doubles
// are exact where the value has at most four decimals and otherwise round
// half away from zero to the fourth decimal; a value beyond the 64-bit range
// is refused, never wrapped.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

struct Currency {
  static constexpr int64_t Scale = 10000;
  int64_t Value = 0;  // the amount times 10000

  static constexpr Currency FromRaw(int64_t raw) { return Currency{raw}; }
  friend constexpr bool operator==(Currency a, Currency b) = default;
  friend constexpr auto operator<=>(Currency a, Currency b) = default;
};

// Integer amounts; false when value * 10000 does not fit.
bool TryInt64ToCurrency(int64_t value, Currency& result);
// Doubles: the shortest decimal text of the double, rounded half away from
// zero to four decimals; false for NaN, infinities and values out of range.
bool TryDoubleToCurrency(double value, Currency& result);
// The raising forms: EOverflow "Currency value out of range".
Currency Int64ToCurrency(int64_t value);
Currency DoubleToCurrency(double value);
// The nearest double.
double CurrencyToDouble(Currency value);
// The whole part, truncated toward zero.
int64_t CurrencyTrunc(Currency value);

// Decimal text with up to four decimals, trailing zeros dropped ("1.5",
// "-0.0001", "12"), with the settings' decimal separator.
std::string CurrToStr(Currency value, const TFormatSettings& settings = DefaultFormatSettings());
// Float text (Numbers.h grammar); more than four decimals round half away
// from zero. False for text that is no number or out of range.
bool TryStrToCurr(std::string_view text, Currency& result,
                  const TFormatSettings& settings = DefaultFormatSettings());
// EConvertError "'%s' is not a valid floating point value".
Currency StrToCurr(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());
