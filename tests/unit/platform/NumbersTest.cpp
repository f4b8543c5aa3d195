/*
 * Pins down how text turns into integers, floats, booleans and Currency and back, mostly through
 * tables of cases run in a loop that names the failing input. Try functions answer bad text with
 * false, and the plain StrTo functions throw EConvertError. Currency holds a 64-bit count of
 * ten-thousandths, so its tests compare the raw Value. The last two tests compare decimals digit
 * by digit through ParseDecimalText and CompareDecimalText, so that rounding to double cannot hide
 * a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/Currency.h"
#include "platform/Exceptions.h"
#include "platform/Numbers.h"

namespace {

// One row of the integer table. The value counts when ok is true; refused rows carry a 0 that is
// not compared.
struct IntCase {
  const char* text;
  bool ok;
  int64_t value;
};

// Blanks and tabs may lead but not trail, and one sign may stand before the radix prefix, not
// after it: "-$10" is -16, "$-1" is refused. "$", "x" and "0x" mean base 16, "&" base 8 and "%"
// base 2, so "&17" is 8 + 7 = 15 and "%101" is 4 + 1 = 5. Decimal text must fit the signed range,
// while hex text may fill all 64 bits and then reads as two's complement.
TEST(NumbersTest, Int64TextWithRadixPrefixesAndRange) {
  const IntCase cases[] = {
      {"0", true, 0},
      {"  12", true, 12},
      {"\t-12", true, -12},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"x10", true, 16},
      {"X10", true, 16},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"&17", true, 15},
      {"%101", true, 5},
      {"-$10", true, -16},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"$FFFFFFFFFFFFFFFF", true, -1},  // a bit pattern, as the run-time reads it
      {"$8000000000000000", true, INT64_MIN},
      // refused
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"$1FFFFFFFFFFFFFFFF", false, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1,000", false, 0},
      {"&8", false, 0},
      {"%2", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"--1", false, 0},
      {"$-1", false, 0},
  };
  for (const IntCase& c : cases) {
    // A value no row yields, which shows that a refused text leaves the output untouched.
    int64_t v = 12345;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
  }
  // Embedded NUL is not the end of the text.
  int64_t v;
  // The explicit length 4 takes in the NUL and the 3 after it. The literal is split because "\03"
  // would be read as a single octal escape.
  EXPECT_FALSE(TryStrToInt64(std::string_view("12\0" "3", 4), v));
}

TEST(NumbersTest, TextLengthLimitIs255Characters) {
  int64_t v;
  // 254 blanks and one digit make exactly 255 characters; one more blank is refused, so skipped
  // blanks count towards the limit.
  std::string ok = std::string(254, ' ') + "7";
  EXPECT_TRUE(TryStrToInt64(ok, v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(TryStrToInt64(std::string(255, ' ') + "7", v));
  double d;
  // Leading zeros count as well, although they add nothing to the value.
  EXPECT_TRUE(TryStrToFloat(std::string(254, '0') + "1", d));
  EXPECT_FALSE(TryStrToFloat(std::string(255, '0') + "1", d));
}

TEST(NumbersTest, NarrowAndUnsignedIntegers) {
  int32_t i;
  EXPECT_TRUE(TryStrToInt("2147483647", i));
  EXPECT_EQ(i, INT32_MAX);
  EXPECT_TRUE(TryStrToInt("-2147483648", i));
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_FALSE(TryStrToInt("-2147483649", i));
  // The bit pattern rule follows the width of the target: eight hex digits fill 32 bits and give
  // -1, while "$100000000" needs a 33rd bit.
  EXPECT_TRUE(TryStrToInt("$FFFFFFFF", i));
  EXPECT_EQ(i, -1);
  EXPECT_FALSE(TryStrToInt("$100000000", i));

  uint64_t u;
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", u));
  EXPECT_FALSE(TryStrToUInt64("-1", u));
  // A minus sign alone is no reason for refusal: "-0" is zero and in range, "-1" is not.
  EXPECT_TRUE(TryStrToUInt64("-0", u));
  EXPECT_EQ(u, 0u);
  uint32_t u32;
  EXPECT_FALSE(TryStrToUInt("4294967296", u32));

  EXPECT_EQ(StrToInt64("-$7F"), -127);
  try {
    StrToInt("abc");
    // Reached when nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(NumbersTest, FloatText) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {" -2.5E3 ", true, -2500},
      {"+.5", true, 0.5},
      {"5.", true, 5},
      {"1e-400", true, 0},  // underflows to zero
      {"0.1", true, 0.1},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"1e400", false, 0},  // overflow is refused
      {"INF", false, 0},
      {"NAN", false, 0},
      {"1,5", false, 0},  // the thousands separator is refused
      {"1,000.5", false, 0},
      {".", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"--1", false, 0},
      {"1.2.3", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Unlike the integer test, this one says nothing about the output after a refusal.
    double v = 42;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      // Compared exactly: the text has to give the same double as the literal in the table.
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  TFormatSettings comma;
  // With the two separators swapped, "1.25" holds a thousands separator and is refused, not read
  // as 125.
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  EXPECT_EQ(StrToFloat("1,25", comma), 1.25);
  EXPECT_THROW(StrToFloat("1.25", comma), EConvertError);
  TFormatSettings blank;
  // Blanks around the number are still skipped when the blank is also the thousands separator, but
  // one between digits is refused.
  blank.ThousandSeparator = ' ';
  EXPECT_EQ(StrToFloat("  2.5 ", blank), 2.5);
  EXPECT_THROW(StrToFloat("1 000", blank), EConvertError);
  try {
    StrToFloat("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid floating point value");
  }
}

// At most 15 significant digits, with trailing zeros dropped: 0.1 + 0.2 is 0.30000000000000004 as
// a double and prints as "0.3". The exponent form starts at 1E15, which would need 16 digits, and
// below 0.00001.
TEST(NumbersTest, GeneralFloatFormat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {100, "100"},
      {-2.5, "-2.5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {1e-5, "0.00001"},
      {1e-6, "1E-6"},
      {1e15, "1E15"},
      {999999999999999, "999999999999999"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.1 + 0.2, "0.3"},
      {2.0 / 3.0, "0.666666666666667"},
      {-1234.5678, "-1234.5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
}

TEST(NumbersTest, ShortestFloatTextReadsBackExactly) {
  // The values include the smallest subnormal and the largest finite double, where too few digits
  // would most easily read back as something else.
  const double values[] = {0.1 + 0.2, 1.0 / 3, -5e-324, 1.7976931348623157e308, 123456.789, 1e-5, 2.5e15,
                           -0.0001};
  for (double v : values) {
    std::string text = FloatToStrShortest(v);
    EXPECT_EQ(StrToFloat(text), v) << text;
  }
  // All 17 digits are needed here, where FloatToStr gives "0.3".
  EXPECT_EQ(FloatToStrShortest(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FloatToStrShortest(1e20), "1E20");
}

// Words are matched without regard to case, and numbers count too. BoolToStr writes a number
// unless its second argument asks for the word.
TEST(NumbersTest, BooleanText) {
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_FALSE(StrToBool("false"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("yes"), EConvertError);
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(true), "-1");
}

TEST(NumbersTest, CurrencyConversions) {
  Currency c;
  struct Case {
    double value;
    int64_t raw;
  } cases[] = {
      {1.2345, 12345},   // exact, although 1.2345 * 10000 is not in doubles
      {1.23455, 12346},  // half away from zero
      {-1.23455, -12346},
      {0.00005, 1},
      {-0.00004, 0},
      {922337203685477.0, 9223372036854770000},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(TryDoubleToCurrency(k.value, c)) << k.value;
    EXPECT_EQ(c.Value, k.raw) << k.value;
  }
  // 1e15 would need a raw value of 1e19, above the 64-bit limit of about 9.22e18.
  EXPECT_FALSE(TryDoubleToCurrency(1e15, c));
  EXPECT_FALSE(TryDoubleToCurrency(std::nan(""), c));
  EXPECT_THROW(DoubleToCurrency(-1e300), EOverflow);

  EXPECT_TRUE(TryStrToCurr("922337203685477.5807", c));
  EXPECT_EQ(c.Value, INT64_MAX);
  EXPECT_TRUE(TryStrToCurr("-922337203685477.5808", c));
  EXPECT_EQ(c.Value, INT64_MIN);
  EXPECT_FALSE(TryStrToCurr("922337203685477.5808", c));
  EXPECT_FALSE(TryStrToCurr("922337203685477.58075", c));  // rounds up beyond the range
  // Exponents are accepted: 1.5e2 is 150, raw 1500000.
  EXPECT_TRUE(TryStrToCurr("1.5e2", c));
  EXPECT_EQ(c.Value, 1500000);
  EXPECT_THROW(StrToCurr("1,5"), EConvertError);

  // Zeros at the end of the fraction are dropped, and the sign has to survive a whole part of 0,
  // as in "-0.5".
  EXPECT_EQ(CurrToStr(Currency{-1}), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency{5}), "0.0005");
  EXPECT_EQ(CurrToStr(Currency{120000}), "12");
  EXPECT_EQ(CurrToStr(Currency{-5000}), "-0.5");
  // The lowest value has no positive counterpart in 64 bits, so simply negating it before writing
  // the digits would overflow.
  EXPECT_EQ(CurrToStr(Currency{INT64_MIN}), "-922337203685477.5808");
  EXPECT_EQ(CurrencyToDouble(Currency{12345}), 1.2345);
  // Raw -15000 is -1.5, which is cut towards zero to -1 and not lowered to -2.
  EXPECT_EQ(CurrencyTrunc(Currency{-15000}), -1);
  // Multiplying by 10000 after dividing by 1000 gives about ten times the largest raw value.
  EXPECT_FALSE(TryInt64ToCurrency(INT64_MAX / 1000, c));
}

TEST(NumbersTest, ExactDecimalsTravelAsDoublesUpToFifteenDigits) {
  // magnitude * 10^-scale: the nearest double, whose shortest digits are
  // the decimal's, for at most 15 significant digits; nothing beyond.
  const struct {
    bool Negative;
    unsigned __int128 Magnitude;
    // A negative scale multiplies: 999999999999999 at -10 stands for 999999999999999e10.
    int Scale;
    const char* Text;  // the decimal, or nullptr when it has no such double
  } cases[] = {
      {false, 0, 4, "0"},
      {true, 0, 4, "0"},
      {false, 123456789012345, 4, "12345678901.2345"},
      {true, 1, 4, "-0.0001"},
      {false, 9223372036854770000ULL, 4, "922337203685477"},  // trailing zeros do not count
      {false, 1, 28, "1e-28"},                                 // beyond the exact powers of ten
      {false, 999999999999999, -10, "999999999999999e10"},
      {false, 9223372036854775807ULL, 4, nullptr},
      {true, 9223372036854775807ULL, 4, nullptr},
      {false, 1234567890123456, 0, nullptr},
  };
  for (const auto& c : cases) {
    double x = 42;
    const bool ok = TryExactDecimalToDouble(c.Negative, c.Magnitude, c.Scale, x);
    EXPECT_EQ(ok, c.Text != nullptr) << c.Text;
    // For refused rows the return value is all that is checked.
    if (!c.Text) continue;
    EXPECT_EQ(x, std::strtod(c.Text, nullptr)) << c.Text;
    // The comparison before cannot see a negative zero, as -0.0 == 0.0. The row with Negative set
    // and magnitude 0 must give plain zero.
    EXPECT_FALSE(std::signbit(x) && x == 0) << c.Text;
  }
  // Every 15-digit decimal comes back as its digits: a walk over many.
  uint64_t m = 100000000000007;
  for (int i = 0; i < 20000; ++i) {
    // A fixed start makes the same walk in each run. The unsigned product wraps by definition, and
    // the remainder keeps m to at most 15 digits.
    m = (m * 6364136223846793005ULL + 1442695040888963407ULL) % 1000000000000000ULL;
    // Scales run from 0 to 29, past 22, the largest power of ten a double holds exactly.
    const int scale = i % 30;
    double x = 0;
    ASSERT_TRUE(TryExactDecimalToDouble(false, m, scale, x));
    TDecimalText back, original;
    ASSERT_TRUE(ParseDecimalText(FloatToStrShortest(x), '.', ',', back));
    // Spells the decimal from its parts, so 12 at scale 3 would become "12e-3", without going
    // through a double.
    ASSERT_TRUE(ParseDecimalText(std::to_string(m) + "e-" + std::to_string(scale), '.', ',', original));
    ASSERT_EQ(CompareDecimalText(back, original), 0) << m << "e-" << scale;
  }
}

TEST(NumbersTest, DecimalRoundingModes) {
  // text, places, rounding, the result's text
  using R = TDecimalRounding;
  const struct {
    const char* Text;
    // Digits kept after the point; a negative count rounds to its left. 25 at -1 lies midway
    // between 20 and 30, and HalfEven picks 20 because 2 is even.
    int Places;
    // HalfEven looks at the parity of the last kept digit at an exact tie: "1.22500" gives 1.22,
    // but "1.2251" is past the middle and gives 1.23. Down goes towards minus infinity, so -7.5
    // becomes -8 and -0.0001 at 2 places becomes -0.01, while TowardZero just cuts.
    R Rounding;
    const char* Expected;
  } cases[] = {
      {"1.225", 2, R::HalfEven, "1.22"},       {"1.235", 2, R::HalfEven, "1.24"},
      {"-1.225", 2, R::HalfEven, "-1.22"},     {"1.2251", 2, R::HalfEven, "1.23"},
      {"1.22500", 2, R::HalfEven, "1.22"},     {"2.5", 0, R::HalfEven, "2"},
      {"0.5", 0, R::HalfEven, "0"},            {"9.5", 0, R::HalfEven, "10"},
      {"0.05", 0, R::HalfEven, "0"},           {"25", -1, R::HalfEven, "20"},
      {"1.225", 2, R::HalfAwayFromZero, "1.23"}, {"-0.05", 0, R::HalfAwayFromZero, "0"},
      {"-7.5", 0, R::TowardZero, "-7"},        {"7.9999", 0, R::TowardZero, "7"},
      {"-7.5", 0, R::Down, "-8"},              {"7.5", 0, R::Down, "7"},
      {"-0.0001", 0, R::Down, "-1"},           {"0.0001", 0, R::Down, "0"},
      {"-0.0001", 2, R::Down, "-0.01"},        {"-3", 0, R::Down, "-3"},
  };
  for (const auto& c : cases) {
    TDecimalText d, expected;
    ASSERT_TRUE(ParseDecimalText(c.Text, '.', ',', d)) << c.Text;
    // The expected text is parsed as well, so the two are compared as numbers and not by their
    // spelling.
    ASSERT_TRUE(ParseDecimalText(c.Expected, '.', ',', expected)) << c.Expected;
    // Rounds d in place.
    RoundDecimalText(d, c.Places, c.Rounding);
    EXPECT_EQ(CompareDecimalText(d, expected), 0) << c.Text << " at " << c.Places;
  }
}

}  // namespace
