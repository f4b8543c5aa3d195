// Variant arithmetic (the kind rules, overflow, division by zero), exact
// decimal arithmetic on TBcd, and the date text reader.
#include <gtest/gtest.h>

#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

namespace {

// Builds the decimal from text, so 0.1 is exact and the number of decimals is kept, which a double
// could not do.
Variant Dec(const char* text) { return VarFMTBcdCreate(StrToBcd(text)); }
std::string DecText(const Variant& v) { return BcdToStr(VarToBcd(v)); }

}  // namespace

TEST(VariantArith, KindOfTheOperation) {
  // Integers compute in 64 bits.
  Variant big = VarMul(Variant(3000000000LL), Variant(3));
  // The product is beyond 32 bits, and the result type shows that it was not narrowed.
  EXPECT_EQ(big.VarType(), varInt64);
  EXPECT_EQ(big.AsInt64(), 9000000000LL);
  // Boolean counts -1.
  EXPECT_EQ(VarAdd(Variant(true), Variant(1)).AsInt64(), 0);
  // Currency stays Currency for + - * and becomes Double under /.
  Variant c = VarMul(Variant(Currency{199900}), Variant(3));
  // Currency counts ten-thousandths: 199900 is 19.99, and three times that is 59.97, or 599700.
  EXPECT_EQ(c.VarType(), varCurrency);
  EXPECT_EQ(c.AsCurrency().Value, 599700);
  // 1.5 times 1.5: the raw product 225000000 carries the scale twice and must be divided by 10000
  // to give 22500, which is 2.25.
  EXPECT_EQ(VarMul(Variant(Currency{15000}), Variant(Currency{15000})).AsCurrency().Value, 22500);
  EXPECT_EQ(VarDiv(Variant(Currency{10000}), Variant(4)).VarType(), varDouble);
  // A float makes it Double, unless a decimal takes part.
  EXPECT_EQ(VarAdd(Variant(Currency{10000}), Variant(0.5)).VarType(), varDouble);
  // The double enters as the decimal 0.2 and not with the long digits of its binary value, so the
  // sum is exactly 0.3.
  EXPECT_EQ(DecText(VarAdd(Dec("0.1"), Variant(0.2))), "0.3");
  EXPECT_EQ(DecText(VarDiv(Dec("1"), Variant(3))), "0.3333333333333333333333333333");
  // Division of two integers gives a fraction and does not truncate to 2.
  EXPECT_EQ(VarDiv(Variant(10), Variant(4)).AsDouble(), 2.5);
  EXPECT_TRUE(VarAdd(Variant::Null(), Variant(1)).IsNull());
}

TEST(VariantArith, OverflowAndDivisionByZeroRaise) {
  EXPECT_THROW(VarAdd(Variant(static_cast<long long>(INT64_MAX)), Variant(1)), EOverflow);
  // Negating INT64_MIN gives 2^63, one more than the largest int64_t.
  EXPECT_THROW(VarMul(Variant(static_cast<long long>(INT64_MIN)), Variant(-1)), EOverflow);
  EXPECT_THROW(VarSub(Variant(static_cast<long long>(INT64_MIN)), Variant(1)), EOverflow);
  EXPECT_THROW(VarMul(Variant(Currency{INT64_MAX}), Variant(2)), EOverflow);
  // The result 1e309 is above the largest double, and the operation raises where plain floating
  // point would give infinity.
  EXPECT_THROW(VarMul(Variant(1e308), Variant(10.0)), EOverflow);
  EXPECT_THROW(VarDiv(Variant(1), Variant(0)), EZeroDivide);
  EXPECT_THROW(VarDiv(Dec("1"), Dec("0.000")), EZeroDivide);
  // The first operand is 2^96 - 1, the largest value a 96-bit decimal can hold.
  EXPECT_THROW(VarMul(Dec("79228162514264337593543950335"), Variant(2)), EOverflow);
  EXPECT_THROW(VarAdd(Variant("text"), Variant(1)), EVariantError);
}

TEST(BcdArith, ExactWithinTheDecimalLimits) {
  struct Case {
    char Op;
    const char* A;
    const char* B;
    const char* Result;
  };
  // Results are compared as text, so the number of decimals counts too: a sum keeps the longer
  // fraction (1.50 + 1 gives 2.50) and a product adds both (0 and 4 decimals give 4). In the
  // rounding cases half a unit of the 28th decimal goes to 0, and one and a half units go to 2.
  const Case cases[] = {
      {'+', "1.50", "1", "2.50"},
      {'-', "0.3", "0.1", "0.2"},
      {'-', "1", "2.25", "-1.25"},
      {'*', "1.5", "1.5", "2.25"},
      {'*', "-0.1", "0.1", "-0.01"},
      {'/', "1", "4", "0.25"},
      {'/', "2", "3", "0.6666666666666666666666666667"},
      {'/', "-1", "8", "-0.125"},
      // 29 digits do not fit 96 bits: the fraction gives way (halves to even).
      {'/', "10000000000", "3", "3333333333.3333333333333333333"},
      {'+', "0.00000000000000000000000000005", "0", "0.0000000000000000000000000000"},
      {'+', "0.00000000000000000000000000015", "0", "0.0000000000000000000000000002"},
      {'*', "1000000", "1000000.0000", "1000000000000.0000"},
  };
  for (const Case& c : cases) {
    TBcd a = StrToBcd(c.A), b = StrToBcd(c.B), r;
    switch (c.Op) {
      case '+': r = BcdAdd(a, b); break;
      case '-': r = BcdSubtract(a, b); break;
      case '*': r = BcdMultiply(a, b); break;
      // Division is the default branch, so a new operator in the table needs its own case or it
      // would be divided.
      default: r = BcdDivide(a, b); break;
    }
    EXPECT_EQ(BcdToStr(r), c.Result) << c.A << " " << c.Op << " " << c.B;
  }
}

TEST(ParseVirtualDateTime, ReadsDatesWithTheirTime) {
  struct Case {
    const char* Text;
    bool Ok;
    // The defaults let the refused texts leave out the date fields, which are not looked at for
    // them.
    int Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0;
  };
  // Dates with slashes are read month first unless the year leads, so 1/2/2000 is January 2 and
  // 13/1/2000 is refused. A time alone falls on 1899-12-30, the zero day. Text left over after a
  // valid date, such as the x, makes the whole reading fail.
  const Case cases[] = {
      {"2024-05-06", true, 2024, 5, 6, 0, 0, 0},
      {"2024-05-06 13:45:10", true, 2024, 5, 6, 13, 45, 10},
      {"2024-05-06T13:45", true, 2024, 5, 6, 13, 45, 0},
      {" 2024/05/06 ", true, 2024, 5, 6, 0, 0, 0},
      {"12/31/1999 11:59:59 PM", true, 1999, 12, 31, 23, 59, 59},
      {"1/2/2000", true, 2000, 1, 2, 0, 0, 0},
      {"1765-06-14 12:45:00.500", true, 1765, 6, 14, 12, 45, 0},
      {"10:30", true, 1899, 12, 30, 10, 30, 0},
      {"2024-02-30", false},
      {"13/1/2000", false},
      {"2024-05-06 25:00", false},
      {"hello", false},
      {"", false},
      {"2024-05-06x", false},
      {"12", false},
  };
  for (const Case& c : cases) {
    // A value that no case produces, so the check below can tell that a refused text left the
    // variable untouched.
    TDateTime v = -12345;
    EXPECT_EQ(ParseVirtualDateTime(c.Text, v), c.Ok) << c.Text;
    if (!c.Ok) {
      EXPECT_EQ(v, -12345) << c.Text;
      continue;
    }
    int y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    // Comparing whole vectors prints all six fields on a failure. Milliseconds are decoded but not
    // compared, so the .500 in the 1765 case is only shown to be accepted.
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s}), (std::vector<int>{c.Y, c.M, c.D, c.H, c.N, c.S})) << c.Text;
  }
}
