/*
 * Checks a decimal record that packs two digits to a byte, along with its conversions to and from
 * text, doubles, currency and 64-bit integers. One table of values drives both the round trips and
 * the ordering test, which takes the row order as the expected result, so a new row must go where
 * its value belongs. Results are compared by text or fields where the layout matters, and by
 * BcdCompare where just the value does. The other tests cover limits and refusals: too many
 * digits, damaged records and digits lost in a conversion.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/Bcd.h"
#include "platform/Numbers.h"

namespace {

// One table of values, in ascending order.
struct Row {
  const char* text;
  // Digits stored, without the zero before the point: "-0.25" has 2 and "0.0001" has 4, but a
  // plain "0" still has 1.
  int precision;
  int scale;
  bool exactDouble;  // text -> double -> BCD gives the same value
  bool currency;     // fits a currency exactly
};

const Row kRows[] = {
    {"-12345678901234567890123456789012345678901234567890.123", 53, 3, false, false},
    {"-922337203685477.5808", 19, 4, false, true},
    {"-1.5", 2, 1, true, true},
    {"-0.25", 2, 2, true, true},
    {"0", 1, 0, true, true},
    {"0.0001", 4, 4, true, true},
    {"0.1", 1, 1, true, true},
    {"1.50", 3, 2, true, true},
    {"100", 3, 0, true, true},
    {"123.45", 5, 2, true, true},
    {"922337203685477.5807", 19, 4, false, true},
    {"1234567890123456789012345678901234567890123456789012345678901234", 64, 0, false, false},
};

TEST(BcdTest, RecordLayout) {
  TBcd b = StrToBcd("-12.3");
  EXPECT_EQ(b.Precision, 3);
  // The top bit is the sign and the low bits hold the number of decimal places, here 1.
  EXPECT_EQ(b.SignSpecialPlaces, 0x80 | 1);
  EXPECT_EQ(b.Fraction[0], 0x12);
  // The high half of a byte comes first, so 12.3 is 12 then 30; the odd last digit leaves a zero
  // half behind it.
  EXPECT_EQ(b.Fraction[1], 0x30);
  for (int i = 2; i < 32; ++i) EXPECT_EQ(b.Fraction[i], 0) << i;
}

TEST(BcdTest, TableRoundTrips) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    TBcd b;
    // An assertion that ends the test, because the checks below would otherwise read a record that
    // was not filled.
    ASSERT_TRUE(TryStrToBcd(r.text, b));
    EXPECT_EQ(b.Precision, r.precision);
    EXPECT_EQ(BcdScale(b), r.scale);
    // The text must come back unchanged, trailing zeros included ("1.50"), so table texts are
    // written just as BcdToStr writes them.
    EXPECT_EQ(BcdToStr(b), r.text);
    // Double: the nearest double, and back when the double holds the value.
    double d = BcdToDouble(b);
    EXPECT_EQ(d, StrToFloat(r.text));
    TBcd fromDouble = DoubleToBcd(d);
    if (r.exactDouble) {
      EXPECT_EQ(BcdCompare(fromDouble, b), 0) << BcdToStr(fromDouble);
    }
    // Currency: exact when it fits.
    Currency c;
    EXPECT_EQ(TryBcdToCurrency(b, c), r.currency);
    if (r.currency) {
      EXPECT_EQ(c, StrToCurr(r.text));
      TBcd back = CurrencyToBcd(c);
      // A currency becomes a record of fixed layout, 32 digits with 4 places, whatever its value.
      // That is why the next check compares values and not fields.
      EXPECT_EQ(back.Precision, 32);
      EXPECT_EQ(BcdScale(back), 4);
      EXPECT_EQ(BcdCompare(back, b), 0) << BcdToStr(back);
      EXPECT_EQ(CurrToStr(c), BcdToStr(StrToBcd(CurrToStr(c))));
    }
  }
}

TEST(BcdTest, ComparisonOrdersTheTableExactly) {
  const size_t n = sizeof kRows / sizeof kRows[0];
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      // Needs a strictly ascending table: two rows of equal value would compare as 0 where -1 is
      // expected.
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(BcdCompare(StrToBcd(kRows[i].text), StrToBcd(kRows[j].text)), expected)
          << kRows[i].text << " vs " << kRows[j].text;
    }
  // Equal values of different layout.
  EXPECT_EQ(BcdCompare(StrToBcd("1.5"), StrToBcd("1.50000")), 0);
  // The sign of a zero must not count, or a negative zero would sort below zero.
  EXPECT_EQ(BcdCompare(StrToBcd("-0.00"), StrToBcd("0")), 0);
  EXPECT_EQ(BcdCompare(StrToBcd("007"), StrToBcd("7")), 0);
  // Digits beyond the precision of a double still decide.
  EXPECT_EQ(BcdCompare(StrToBcd("0.10000000000000000000000000001"), StrToBcd("0.1")), 1);
  EXPECT_EQ(BcdCompare(StrToBcd("-10"), StrToBcd("-9")), -1);
}

TEST(BcdTest, IntegerConversions) {
  // The lowest value has no positive counterpart in 64 bits, so a plain negation before taking the
  // digits would overflow.
  EXPECT_EQ(BcdToStr(Int64ToBcd(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(BcdToStr(UInt64ToBcd(UINT64_MAX)), "18446744073709551615");
  // The fraction is cut toward zero: -123.99 gives -123, not -124.
  EXPECT_EQ(BcdToInt64(StrToBcd("-123.99")), -123);
  EXPECT_EQ(BcdToInt64(StrToBcd("0.5")), 0);
  EXPECT_EQ(BcdToInt64(StrToBcd("-9223372036854775808")), INT64_MIN);
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EBcdOverflowException);
}

TEST(BcdTest, TextErrorsAndSettings) {
  TBcd b;
  EXPECT_FALSE(TryStrToBcd("abc", b));
  EXPECT_FALSE(TryStrToBcd("1,5", b));
  EXPECT_FALSE(TryStrToBcd(std::string(65, '9'), b));   // 65 digits
  // Refused although the digits alone would fit a record of 64: the places after the point have
  // the lower limit of 63.
  EXPECT_FALSE(TryStrToBcd("0." + std::string(64, '1'), b));  // 64 fraction digits
  EXPECT_TRUE(TryStrToBcd("1" + std::string(63, '0'), b));
  // The exponent moves the point, so 1.5e3 is stored as 1500 with no exponent left in the text.
  EXPECT_TRUE(TryStrToBcd("1.5e3", b));
  EXPECT_EQ(BcdToStr(b), "1500");
  EXPECT_TRUE(TryStrToBcd("15e-3", b));
  EXPECT_EQ(BcdToStr(b), "0.015");
  try {
    StrToBcd("x");
    FAIL();
  } catch (const EBcdOverflowException& e) {
    EXPECT_EQ(e.Message(), "in StrToBCD");
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  b = StrToBcd("-3,25", comma);
  EXPECT_EQ(BcdToStr(b, comma), "-3,25");
  // The separator belongs to the settings and not to the record, so the same value prints with a
  // point here.
  EXPECT_EQ(BcdToStr(b), "-3.25");
  // A damaged record is refused, not read past its digits.
  TBcd bad{};
  bad.Precision = 65;
  EXPECT_THROW(BcdToStr(bad), EBcdException);
  bad.Precision = 2;
  // The low half is 0xA, which is no decimal digit, although the precision of 2 is in range.
  bad.Fraction[0] = 0x1A;
  EXPECT_THROW(BcdToDouble(bad), EBcdException);
}

TEST(BcdTest, DoubleConversions) {
  // The sum is not the double nearest to 0.3, so it takes 17 digits to tell the two apart.
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1 + 0.2)), "0.30000000000000004");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-2.5)), "-2.5");
  EXPECT_EQ(BcdToStr(DoubleToBcd(1e20)), "100000000000000000000");
  TBcd b;
  // Would need 101 digits before the point.
  EXPECT_FALSE(TryDoubleToBcd(1e100, b));
  EXPECT_FALSE(TryDoubleToBcd(std::numeric_limits<double>::infinity(), b));
  EXPECT_TRUE(TryDoubleToBcd(1e-70, b));  // rounds to 63 places: zero
  EXPECT_TRUE(BcdIsZero(b));
  // The shortest digits, padded to the scale asked for.
  ASSERT_TRUE(TryDoubleToBcd(50.325, b, 6));
  EXPECT_EQ(BcdToStr(b), "50.325000");
  // The scale asked for is a minimum: 4 places do not cut a value that needs 6.
  ASSERT_TRUE(TryDoubleToBcd(-1e-6, b, 4));
  EXPECT_EQ(BcdToStr(b), "-0.000001");
}

// Significant digits decide, not the length of the text: 123456789012345000000 has 21 digits but
// passes, since its six trailing zeros do not count. 1234567890123456 has 16 and is refused.
TEST(BcdTest, ExactDoubleOnlyForFifteenDigits) {
  // (decimal, whether a double gives its digits back)
  const struct {
    const char* Text;
    bool AsDouble;
  } cases[] = {
      {"20.00", true},
      {"-0.000001", true},
      {"123456789012345", true},
      {"123456789012345000000", true},
      {"0.0000000000000000000000000001", true},
      {"1234567890123456", false},
      {"922337203685477.5807", false},
      {"0.1234567890123456789", false},
  };
  for (const auto& c : cases) {
    double x = 0;
    EXPECT_EQ(TryBcdToExactDouble(StrToBcd(c.Text), x), c.AsDouble) << c.Text;
    if (!c.AsDouble) continue;
    EXPECT_EQ(x, std::strtod(c.Text, nullptr)) << c.Text;
    TBcd back;
    ASSERT_TRUE(TryDoubleToBcd(x, back));
    EXPECT_EQ(BcdCompare(back, StrToBcd(c.Text)), 0) << c.Text;
  }
}

TEST(BcdTest, NormalizeAndSignificance) {
  TBcd source = StrToBcd("123.45");
  TBcd t;
  // False means that digits were lost, yet the target is still filled. The final 5 of 123.45 is
  // dropped without rounding up.
  EXPECT_FALSE(NormalizeBcdValue(source, t, 4, 1));
  EXPECT_EQ(BcdToStr(t), "123.4");
  EXPECT_TRUE(NormalizeBcdValue(source, t, 6, 3));
  EXPECT_EQ(BcdToStr(t), "123.450");
  EXPECT_EQ(t.Precision, 6);
  EXPECT_FALSE(NormalizeBcdValue(source, t, 3, 0));
  EXPECT_EQ(BcdToStr(t), "123");
  // Four digits before the point cannot fit a precision of 3; the target is not checked after
  // this.
  EXPECT_FALSE(NormalizeBcdValue(StrToBcd("1234"), t, 3, 0));
  TBcd untouched = StrToBcd("9");
  // A precision above 64 is refused before the target is written, unlike a mere loss of digits.
  EXPECT_FALSE(NormalizeBcdValue(source, untouched, 65, 0));
  EXPECT_EQ(BcdToStr(untouched), "9");
  TBcd neg = StrToBcd("-5.5");
  // Source and target are the same record, so the source must not be overwritten while its digits
  // are still needed.
  EXPECT_TRUE(NormalizeBcdValue(neg, neg, 10, 2));  // in place
  EXPECT_EQ(BcdToStr(neg), "-5.50");

  EXPECT_EQ(BcdSignificantScale(StrToBcd("1.5")), 1);
  EXPECT_EQ(BcdSignificantScale(StrToBcd("123.40")), 1);
  EXPECT_EQ(BcdSignificantScale(StrToBcd("5.000")), 0);
  // The trailing zero drops out and leaves 3 places; the zero right after the point still counts
  // as a place, though not as a significant digit.
  EXPECT_EQ(BcdSignificantScale(StrToBcd("0.0120")), 3);
  EXPECT_EQ(BcdSignificantDigits(StrToBcd("1200")), 2);
  EXPECT_EQ(BcdSignificantDigits(StrToBcd("0.0120")), 2);
  // Zero has no significant digits, although its record has a precision of 1.
  EXPECT_EQ(BcdSignificantDigits(StrToBcd("0")), 0);
  EXPECT_TRUE(BcdIsWhole(StrToBcd("7.00")));
  EXPECT_FALSE(BcdIsWhole(StrToBcd("7.01")));
}

}  // namespace
