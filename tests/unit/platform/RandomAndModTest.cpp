// The variant modulus, the process-wide random generator and the Unix and
// Julian date conversions.
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Variant.h"

// The remainder takes the sign of the dividend, so -7 by 3 gives -1 while 7 by -3 gives 1.
// INT64_MIN by -1 must come out as 0: the quotient would be 2^63, which int64_t cannot hold, and a
// plain C++ % is undefined for that pair.
TEST(VarMod, SixtyFourBitRemainderWithDividendSign) {
  struct Case {
    Variant A, B;
    int64_t R;
  } cases[] = {{Variant(int32_t(7)), Variant(int32_t(3)), 1},
               {Variant(int32_t(-7)), Variant(int32_t(3)), -1},
               {Variant(int32_t(7)), Variant(int32_t(-3)), 1},
               {Variant(7.6), Variant(int32_t(3)), 2},  // 7.6 rounds to 8
               {Variant("10"), Variant(int32_t(4)), 2},
               {Variant(int64_t(9000000000LL)), Variant(int32_t(7)), 9000000000LL % 7},
               {Variant(int64_t(INT64_MIN)), Variant(int32_t(-1)), 0}};
  for (const auto& c : cases) EXPECT_EQ(VarMod(c.A, c.B).AsInt64(), c.R);
  EXPECT_TRUE(VarMod(Variant::Null(), Variant(int32_t(2))).IsNull());
  EXPECT_THROW(VarMod(Variant(int32_t(1)), Variant(int32_t(0))), EZeroDivide);
}

TEST(Random, SeededSequenceRepeatsAndStaysInRange) {
  RandSeed(42);
  const uint32_t a = Random32();
  const double f = RandomFloat();
  // Both generators draw from the one seeded sequence, so after reseeding the calls must come in
  // the same order as before for the values to match.
  RandSeed(42);
  EXPECT_EQ(Random32(), a);
  EXPECT_EQ(RandomFloat(), f);
  for (int i = 0; i < 1000; ++i) {
    const double x = RandomFloat();
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

TEST(DateTimeConversions, UnixAndJulian) {
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 0)), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 0, 0, 0)), -3600);
  EXPECT_EQ(UnixToDateTime(86400), EncodeDate(1970, 1, 2));
  // Before 1899-12-30 the time of day counts forward from its day.
  EXPECT_DOUBLE_EQ(UnixToDateTime(-2209161600LL - 18 * 3600), -1.25);  // 1899-12-29 06:00
  // Julian days begin at noon, so noon is a whole number and midnight would end in .5.
  EXPECT_DOUBLE_EQ(DateTimeToJulianDate(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0)), 2451545.0);
  EXPECT_EQ(JulianDateToDateTime(2451545.0), EncodeDateTime(2000, 1, 1, 12, 0, 0, 0));
  // The value is finite but far beyond any calendar date, so the conversion has to refuse it
  // instead of returning a wrong date.
  EXPECT_THROW(JulianDateToDateTime(1e300), EConvertError);
}
