// One golden table of conversions: source, destination type, DestLen,
// DestScale and ignore flag to status, destination value and DestLen. "="
// means the destination was left as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "ConvertHarness.h"
#include "platform/DateTime.h"

using namespace th;

namespace {

// Marks a row that does not check DestLen. 0 cannot serve for this, because some rows expect
// exactly 0, such as the empty text of an impossible date.
constexpr int32_t AnyLen = INT32_MIN;

// One row of a table. The rows fill the members by position, so reordering them would silently
// change what a row means. The last two have defaults and are left out where they do not matter.
struct Case {
  Src Source;
  uint16_t DestType;
  // Room in the destination for text and bytes, precision for decimals. 0 sets no limit for the
  // memo, blob and dtBCD rows that use it.
  int32_t DestLen;
  int32_t DestScale;
  // With false a failing conversion normally leaves the destination alone. With true it writes the
  // nearest value it can and normally still reports the same status. Rows that depart from either
  // rule are in the tables on purpose.
  bool Ignore;
  TConvertStatus Status;
  // The form that ConvRun::Dest() prints: 'x' for text, A'x' and W'x' for 8-bit and wide memos,
  // hexadecimal pairs for bytes, and digits/precision,scale for dtFMTBCD, such as 99.9/3,1.
  std::string Expect;
  int32_t ExpectDestLen = AnyLen;
  // The date pattern handed to the conversion, used for writing dates as text and for reading
  // them.
  std::string Format = std::string();
};

std::string Digits(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// The day number in which dtDate values are stored. 1899-12-30 is day 693594 and 2024-03-01 is day
// 738946.
int32_t DayOf(int y, int m, int d) {
  return DateTimeToTimeStamp(EncodeDate(y, m, d)).Date;
}

// Runs the rows in order and checks status, destination and, where asked, DestLen. The three
// checks are independent, so one wrong row can report several failures, and later rows still run.
// Row numbers in the messages count from 0 within the one table.
void RunCases(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TConvertProcedure proc = GetConvertRoutine(c.Source.Type, c.DestType);
    // Without a routine there is nothing to call, so this ends the table at that row; the
    // remaining rows are not tried.
    ASSERT_NE(proc, nullptr) << "row " << i;
    // A new run per row, so a destination left as it was cannot show the result of the row before.
    ConvRun run;
    const TConvertStatus status =
        run.Convert(proc, c.Source, c.DestType, c.DestLen, c.DestScale, c.Ignore, c.Format);
    EXPECT_EQ(status, c.Status) << "row " << i << " (" << c.Source.Type << " -> " << c.DestType
                                << "), dest " << run.Dest();
    EXPECT_EQ(run.Dest(), c.Expect) << "row " << i << " (" << c.Source.Type << " -> " << c.DestType << ")";
    if (c.ExpectDestLen != AnyLen) {
      EXPECT_EQ(run.Info.DestLen, c.ExpectDestLen) << "row " << i;
    }
  }
}

// Integers out of range stop at the nearest limit: -200 gives -128 in dtInt8, and -1 gives 0 in
// dtUInt64. dtBCD is printed as its count of ten-thousandths in an Int64, so the largest whole
// number is 922337203685477, stored as 9223372036854770000; one more would pass
// 9223372036854775807. True is stored as -1 and false as 0.
TEST(Conversions, IntegerSources) {
  // Text too short for a number is an overflow: "-12345" in 4 characters is refused, or cut to
  // "-123" when errors are ignored. A decimal of precision 3 and scale 1 ends at 99.9, while
  // precision 0 and scale 0 take the number's own digits, 12345/5,0. Bytes are written low byte
  // first: 258 is 0x0102 and gives 02 01. For that value dtVarBytes leaves DestLen at 10, whereas
  // dtExtBytes sets it to 2.
  RunCases({
      {I(dtInt16, -200), dtInt8, 0, 0, false, csValueOutOfRange, "="},
      {I(dtInt16, -200), dtInt8, 0, 0, true, csValueOutOfRange, "-128"},
      {U64(UINT64_MAX), dtInt64, 0, 0, true, csValueOutOfRange, "9223372036854775807"},
      {U64(UINT64_MAX), dtUInt8, 0, 0, true, csValueOutOfRange, "255"},
      {I(dtUInt8, 200), dtInt8, 0, 0, true, csValueOutOfRange, "127"},
      {I(dtInt8, -1), dtUInt64, 0, 0, true, csValueOutOfRange, "0"},
      {I(dtUInt32, 4000000000), dtInt64, 0, 0, false, csSuccess, "4000000000"},
      {I(dtInt64, 922337203685477), dtBCD, 0, 0, false, csSuccess, "9223372036854770000"},
      {I(dtInt64, 922337203685478), dtBCD, 0, 0, false, csValueOutOfRange, "="},
      {I(dtInt64, -922337203685478), dtBCD, 0, 0, true, csValueOutOfRange, "-9223372036854770000"},
      {I(dtInt32, -12345), dtString, 4, 0, false, csValueOverflow, "="},
      {I(dtInt32, -12345), dtString, 4, 0, true, csValueOverflow, "'-123'", 4},
      {I(dtInt32, -12345), dtWideString, 10, 0, false, csSuccess, "'-12345'", 6},
      {I(dtInt32, -12345), dtExtString, 10, 0, false, csSuccess, "'-12345'", 6},
      {I(dtInt32, 12345), dtFMTBCD, 3, 1, true, csValueOutOfRange, "99.9/3,1"},
      {I(dtInt32, -12345), dtFMTBCD, 3, 1, true, csValueOutOfRange, "-99.9/3,1"},
      {I(dtInt32, 12345), dtFMTBCD, 0, 0, false, csSuccess, "12345/5,0"},
      {I(dtInt32, 12345), dtFMTBCD, 0, 2, true, csValueOutOfRange, "0.00/8,2"},
      {I(dtInt32, 12000), dtFMTBCD, 3, 0, false, csSuccess, "12000/5,0"},
      {I(dtInt16, 1), dtBytes, 1, 0, false, csBinaryTruncated, "="},
      {I(dtInt16, 1), dtBytes, 1, 0, true, csBinaryTruncated, "01", 1},
      {I(dtInt16, 258), dtVarBytes, 10, 0, false, csSuccess, "02 01", 10},
      {I(dtInt16, 258), dtExtBytes, 10, 0, false, csSuccess, "02 01", 2},
      {I(dtInt32, 5), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {I(dtUInt64, 0), dtBoolean, 0, 0, false, csSuccess, "0"},
      {I(dtInt64, -3), dtSingle, 0, 0, false, csSuccess, "-3"},
      {I(dtInt32, 42), dtMemo, 0, 0, false, csSuccess, "A'42'", 2},
      {I(dtInt32, 12345), dtMemo, 3, 0, false, csStringTruncated, "="},
      {I(dtInt32, 12345), dtWideMemo, 3, 0, true, csStringTruncated, "W'123'", 3},
  });
}

// Fractions are cut toward zero, so 1.5 gives 1 and -1.5 gives -1. Limits are exact: 2^63 is
// refused for dtInt64 and 2^64 for dtUInt64, while 1e19 still fits the latter. A value outside its
// type stops at the limit, 1000 giving 127 in dtInt8, but 1e19 is beyond Int64 as well and gives 0
// there, as NaN does for dtInt32. As a Boolean, NaN is true and -0.0 is false.
TEST(Conversions, FloatSources) {
  // Text has two degrees of too short. For 1234.5, three characters lose whole digits and are an
  // overflow; four or five lose only the fraction, and five give "1234."; six hold it all. In
  // dtBCD 1.23456 is 12345.6 ten-thousandths, so a fraction is lost. 12.5 with precision 10 and
  // scale 0 breaks the scale and becomes 12, printed 120000, but with precision and scale both 0
  // no scale is checked. A currency source tolerates 1.234501, which a plain double does not.
  RunCases({
      {F(1.5), dtInt32, 0, 0, false, csFractionTruncated, "="},
      {F(1.5), dtInt32, 0, 0, true, csFractionTruncated, "1"},
      {F(-1.5), dtInt32, 0, 0, true, csFractionTruncated, "-1"},
      {F(300), dtUInt8, 0, 0, true, csValueOutOfRange, "255"},
      {F(-3), dtUInt8, 0, 0, true, csValueOutOfRange, "0"},
      {F(-1), dtUInt16, 0, 0, false, csValueOutOfRange, "="},
      {F(40000), dtUInt16, 0, 0, false, csSuccess, "40000"},
      {F(1e19), dtInt8, 0, 0, true, csValueOutOfRange, "0"},
      {F(1000), dtInt8, 0, 0, true, csValueOutOfRange, "127"},
      {F(9223372036854775808.0), dtInt64, 0, 0, false, csValueOutOfRange, "="},
      {F(1e19), dtUInt64, 0, 0, false, csSuccess, "10000000000000000000"},
      {F(18446744073709551616.0), dtUInt64, 0, 0, false, csValueOutOfRange, "="},
      {F(std::numeric_limits<double>::quiet_NaN()), dtInt32, 0, 0, true, csValueOutOfRange, "0"},
      {F(3.5e38), dtSingle, 0, 0, true, csValueOutOfRange, "3.4E38"},
      {F(3.3e38), dtSingle, 0, 0, false, csSuccess, "3.3E38"},
      {F(1.23456), dtBCD, 0, 0, false, csFractionTruncated, "="},
      {F(1.23456), dtBCD, 0, 0, true, csFractionTruncated, "12345"},
      {F(1.234501), dtBCD, 0, 0, false, csFractionTruncated, "="},
      {Cur(1.234501), dtBCD, 0, 0, false, csSuccess, "12345"},
      {Cur(1.23451), dtBCD, 0, 0, false, csFractionTruncated, "="},
      {F(12.5), dtBCD, 10, 0, false, csInvalidValueScale, "="},
      {F(12.5), dtBCD, 10, 0, true, csInvalidValueScale, "120000"},
      {F(-12.5), dtBCD, 10, 0, true, csInvalidValueScale, "-120000"},
      {F(12.5), dtBCD, 10, 4, false, csSuccess, "125000"},
      {F(12.5), dtBCD, 0, 0, false, csSuccess, "125000"},
      {F(1e15), dtBCD, 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      {F(123.456), dtFMTBCD, 5, 2, false, csInvalidValueScale, "="},
      {F(123.456), dtFMTBCD, 5, 2, true, csInvalidValueScale, "123.45/5,2"},
      {F(12345.6), dtFMTBCD, 5, 2, true, csValueOutOfRange, "999.99/5,2"},
      {F(2.5), dtFMTBCD, 0, 2, true, csValueOutOfRange, "0.00/8,2"},
      {F(1234.5), dtString, 3, 0, false, csValueOverflow, "="},
      {F(1234.5), dtString, 4, 0, false, csFractionTruncated, "="},
      {F(1234.5), dtString, 5, 0, true, csFractionTruncated, "'1234.'", 5},
      {F(1234.5), dtString, 6, 0, false, csSuccess, "'1234.5'", 6},
      {F(1e20), dtString, 20, 0, false, csSuccess, "'1E20'"},
      {F(1.5e-7), dtString, 20, 0, false, csSuccess, "'1.5E-7'"},
      {F(0.00001), dtString, 20, 0, false, csSuccess, "'0.00001'"},
      {F(1e-6), dtString, 20, 0, false, csSuccess, "'1E-6'"},
      {F(1e20), dtString, 3, 0, true, csValueOverflow, "'1E2'"},
      {F(1.5), dtBytes, 8, 0, false, csSuccess, "00 00 00 00 00 00 F8 3F", 8},
      {F(1.5), dtBytes, 4, 0, false, csBinaryTruncated, "="},
      {F(1.5), dtBytes, 4, 0, true, csBinaryTruncated, "00 00 00 00", 4},
      {F(0.0), dtBoolean, 0, 0, false, csSuccess, "0"},
      {F(-0.0), dtBoolean, 0, 0, false, csSuccess, "0"},
      {F(std::numeric_limits<double>::quiet_NaN()), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {Cur(2.5), dtInt32, 0, 0, true, csFractionTruncated, "2"},
      {F(2.5), dtCurrency, 0, 0, false, csSuccess, "2.5"},
      {Sgl(0.1f), dtString, 20, 0, false, csSuccess, "'0.1'"},
      {Ext(2.5L), dtFloat, 0, 0, false, csSuccess, "2.5"},
      {F(12.5), dtMemo, 0, 0, false, csSuccess, "A'12.5'"},
      {F(12.5), dtMemo, 3, 0, false, csFractionTruncated, "="},
  });
}

// Bcd(n) holds n ten-thousandths, so Bcd(15000) is 1.5 and gives 1 when the lost fraction is
// ignored. Scale 2 turns 1.2345 into 1.23, printed 12300. Cutting goes toward zero for negative
// values too. 0.5 as a Boolean is a lost fraction and becomes false, although it is not zero.
TEST(Conversions, DecimalSources) {
  // Text from dtBCD drops trailing zeros, 120000 giving '12', but dtFMTBCD keeps the digits it was
  // given, '12.50'. Twenty nines do not fit an Int64: dtInt64 gets 0 when errors are ignored,
  // while dtBCD gets the largest or smallest raw value even when they are not. A caller must
  // therefore look at the status and not at whether the destination changed.
  RunCases({
      {Bcd(15000), dtInt16, 0, 0, false, csFractionTruncated, "="},
      {Bcd(15000), dtInt16, 0, 0, true, csFractionTruncated, "1"},
      {Bcd(-15000), dtInt16, 0, 0, true, csFractionTruncated, "-1"},
      {Bcd(3000000), dtUInt8, 0, 0, true, csValueOutOfRange, "255"},
      {Bcd(-10000), dtUInt64, 0, 0, true, csValueOutOfRange, "0"},
      {Bcd(-15000), dtUInt64, 0, 0, false, csValueOutOfRange, "="},
      {Bcd(12345), dtBCD, 10, 2, false, csInvalidValueScale, "="},
      {Bcd(12345), dtBCD, 10, 2, true, csInvalidValueScale, "12300"},
      {Bcd(-12345), dtBCD, 10, 2, true, csInvalidValueScale, "-12300"},
      {Bcd(12345), dtBCD, 10, 4, false, csSuccess, "12345"},
      {Bcd(5000), dtBoolean, 0, 0, false, csFractionTruncated, "="},
      {Bcd(5000), dtBoolean, 0, 0, true, csFractionTruncated, "0"},
      {Bcd(20000), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {Bcd(12345), dtString, 10, 0, false, csSuccess, "'1.2345'"},
      {Bcd(120000), dtString, 10, 0, false, csSuccess, "'12'"},
      {Bcd(-5000), dtString, 10, 0, false, csSuccess, "'-0.5'"},
      {Bcd(10), dtString, 10, 0, false, csSuccess, "'0.001'"},
      {Bcd(-1), dtString, 10, 0, false, csSuccess, "'-0.0001'"},
      {Bcd(12345), dtString, 3, 0, false, csFractionTruncated, "="},
      {Bcd(12345), dtFMTBCD, 0, 0, false, csSuccess, "1.2345/5,4"},
      {Bcd(12345), dtFloat, 0, 0, false, csSuccess, "1.2344999999999999"},
      {FBcd("2.5"), dtInt32, 0, 0, true, csFractionTruncated, "2"},
      {FBcd("-2.5"), dtInt32, 0, 0, true, csFractionTruncated, "-2"},
      {FBcd("-3"), dtUInt64, 0, 0, false, csValueOutOfRange, "="},
      {FBcd("99999999999999999999"), dtInt64, 0, 0, true, csValueOutOfRange, "0"},
      {FBcd("1.23456"), dtBCD, 0, 0, false, csFractionTruncated, "="},
      {FBcd("1.23456"), dtBCD, 0, 0, true, csFractionTruncated, "12345"},
      {FBcd("-1.25"), dtBCD, 0, 1, false, csInvalidValueScale, "="},
      {FBcd("-1.25"), dtBCD, 0, 1, true, csInvalidValueScale, "-12000"},
      {FBcd("99999999999999999999"), dtBCD, 0, 0, false, csValueOutOfRange, "9223372036854775807"},
      {FBcd("-99999999999999999999"), dtBCD, 0, 0, false, csValueOutOfRange, "-9223372036854775808"},
      {FBcd("123.456"), dtFMTBCD, 5, 2, true, csInvalidValueScale, "123.45/5,2"},
      {FBcd("0.5"), dtBoolean, 0, 0, true, csFractionTruncated, "0"},
      {FBcd("12.50"), dtString, 10, 0, false, csSuccess, "'12.50'"},
      {FBcd("2.5"), dtFloat, 0, 0, false, csSuccess, "2.5"},
  });
}

// Dates are day numbers, times are milliseconds since midnight, and dtDateTime is day times
// 86400000 plus milliseconds, held in a double. A time alone falls on 1899-12-30: 12:30 is
// 45000000, and with 59926521600000 for that day makes 59926566600000. Any Boolean but 0 counts as
// true and becomes 1 in dtInt32, whatever number it was stored as.
TEST(Conversions, BooleanAndDateSources) {
  // Day 738946 is 0x0B4682, which the dtBytes row expects low byte first as 82 46 0B 00.
  const int32_t d2024 = DayOf(2024, 3, 1);
  // Midnight of that day as a dtDateTime value, 63844934400000, far beyond 32 bits.
  const double msD = static_cast<double>(d2024) * 86400000.0;
  // Dropping a part is reported: one millisecond past midnight cannot become a dtDate unnoticed,
  // and a dtTime is taken only from day 693594. A negative time is invalid, but 90000000, 25
  // hours, passes and prints as 01:00:00. Default text leaves the time out at midnight. In a
  // pattern "/" stands for the date separator, here "-". A day no calendar has gives 693594 in
  // dtDate and empty text in dtString when errors are ignored.
  RunCases({
      {Bool(5), dtInt32, 0, 0, false, csSuccess, "1"},
      {Bool(5), dtString, 10, 0, false, csSuccess, "'True'", 4},
      {Bool(0), dtString, 10, 0, false, csSuccess, "'False'", 5},
      {Bool(5), dtString, 3, 0, false, csValueOverflow, "="},
      {Bool(5), dtBCD, 0, 0, false, csSuccess, "10000"},
      {Bool(1), dtFMTBCD, 0, 0, false, csSuccess, "1/1,0"},
      {Bool(7), dtBytes, 2, 0, false, csSuccess, "01 00"},
      {Date(d2024), dtDateTime, 0, 0, false, csSuccess, Format("%.17g", msD)},
      {Date(0), dtDateTime, 0, 0, false, csInvalidDateTimeValue, "="},
      {Date(0), dtDateTime, 0, 0, true, csInvalidDateTimeValue, "59926521600000"},
      {Date(d2024), dtSQLTimeStamp, 0, 0, false, csSuccess, "2024-03-01 00:00:00.000000"},
      {Time(45000000), dtDateTime, 0, 0, false, csSuccess, "59926566600000"},
      {Time(45000000), dtSQLTimeStamp, 0, 0, false, csSuccess, "1899-12-30 12:30:00.000000"},
      {Time(-1), dtDateTime, 0, 0, false, csInvalidDateTimeValue, "="},
      {DT(msD + 1), dtDate, 0, 0, false, csDataTruncated, "="},
      {DT(msD + 1), dtDate, 0, 0, true, csDataTruncated, std::to_string(d2024)},
      {DT(msD + 1), dtTime, 0, 0, false, csDataTruncated, "="},
      {DT(693594.0 * 86400000.0 + 5000), dtTime, 0, 0, false, csSuccess, "5000"},
      {DT(-5), dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
      // Milliseconds become microseconds in the time stamp and back.
      {DT(msD + 45000500), dtSQLTimeStamp, 0, 0, false, csSuccess, "2024-03-01 12:30:00.500000"},
      {DT(msD), dtString, 40, 0, false, csSuccess, "'1-3-24'"},
      {DT(msD + 45000000), dtString, 40, 0, false, csSuccess, "'1-3-24 12:30:00'"},
      {DT(msD + 45000000), dtString, 5, 0, false, csValueOverflow, "="},
      {DT(msD + 45000000), dtString, 8, 0, false, csSuccess, "'12:30:00'", 8, "hh:nn:ss.zzz"},
      {Date(d2024), dtString, 40, 0, false, csSuccess, "'2024-03-01'", AnyLen, "yyyy/mm/dd"},
      {Time(45000000), dtWideString, 40, 0, false, csSuccess, "'12:30:00'"},
      {Date(d2024), dtBytes, 4, 0, false, csSuccess, "82 46 0B 00"},
      // Values outside the calendar are statuses, never errors raised.
      {Date(5000000), dtString, 40, 0, false, csInvalidDateTimeValue, "="},
      {Date(5000000), dtString, 40, 0, true, csInvalidDateTimeValue, "''", 0},
      {DT(-5), dtMemo, 0, 0, true, csInvalidDateTimeValue, "="},
      {DT(1e18), dtSQLTimeStamp, 0, 0, true, csInvalidDateTimeValue, "1899-12-30 00:00:00.000000"},
      {Time(90000000), dtDateTime, 0, 0, false, csSuccess, "59926611600000"},
      {Time(90000000), dtString, 40, 0, false, csSuccess, "'01:00:00'"},
  });
}

// The fields of a time stamp are checked when it becomes a date: 30 February is refused, and gives
// day 693594 when errors are ignored. A dtTime is accepted when the date part is 1899-12-30 or all
// zeros; with another day the date would be lost, which is csDataTruncated. The fraction counts
// microseconds, so 500000 adds 500 milliseconds: noon becomes 43200500.
TEST(Conversions, TimeStampSources) {
  const int32_t d2024 = DayOf(2024, 3, 1);
  // Text is printed from the fields as they stand, so 30-2-24 and an offset of +02:75 appear
  // unchanged. Unlike dtDateTime, midnight is printed as 00:00:00. A fraction appears only with a
  // scale: at scale 3, 123 microseconds print as .000 and 123456 as .123, cut and not rounded. An
  // offset minute of 75 does stop the conversion to dtSQLTimeStamp.
  RunCases({
      {TS(2024, 2, 30, 10, 0, 0), dtDate, 0, 0, false, csInvalidSQLTimeStampValue, "="},
      {TS(2024, 2, 30, 10, 0, 0), dtDate, 0, 0, true, csInvalidSQLTimeStampValue, "693594"},
      {TS(2024, 3, 1, 10, 0, 0), dtDate, 0, 0, false, csDataTruncated, "="},
      {TS(2024, 3, 1, 10, 0, 0), dtDate, 0, 0, true, csDataTruncated, std::to_string(d2024)},
      {TS(2024, 3, 1, 0, 0, 0), dtDate, 0, 0, false, csSuccess, std::to_string(d2024)},
      {TS(1899, 12, 30, 10, 0, 0), dtTime, 0, 0, false, csSuccess, "36000000"},
      {TS(2024, 3, 1, 10, 0, 0), dtTime, 0, 0, false, csDataTruncated, "="},
      {TS(0, 0, 0, 0, 0, 0), dtDateTime, 0, 0, false, csSuccess, "59926521600000"},
      {TS(0, 0, 0, 10, 0, 0), dtTime, 0, 0, false, csSuccess, "36000000"},
      {TS(2024, 3, 1, 12, 0, 0, 500000), dtDateTime, 0, 0, false, csSuccess,
       Format("%.17g", d2024 * 86400000.0 + 43200500)},
      // Microsecond fractions read as microseconds, never raising.
      {TS(2024, 3, 1, 0, 0, 0, 250000), dtDateTime, 0, 0, false, csSuccess,
       Format("%.17g", d2024 * 86400000.0 + 250)},
      {TS(2024, 3, 1, 0, 0, 0, 250000), dtDate, 0, 0, false, csDataTruncated, "="},
      {TS(2024, 3, 1, 10, 0, 0, 123456), dtSQLTimeStampOffset, 0, 0, false, csSuccess,
       "2024-03-01 10:00:00.123456 0:0"},
      {TSO(2024, 3, 1, 10, 0, 0, 0, 0, 75), dtSQLTimeStamp, 0, 0, false, csInvalidSQLTimeStampValue, "="},
      {TS(2024, 3, 1, 0, 0, 0), dtString, 40, 0, false, csSuccess, "'1-3-24 00:00:00'"},
      {WithScale(TS(2024, 3, 1, 10, 0, 0, 123), 3), dtString, 40, 0, false, csSuccess,
       "'1-3-24 10:00:00.000'"},
      {WithScale(TS(2024, 3, 1, 10, 0, 0, 123456), 3), dtString, 40, 0, false, csSuccess,
       "'1-3-24 10:00:00.123'"},
      {TSO(2024, 3, 1, 10, 0, 0, 0, -8, 0), dtString, 40, 0, false, csSuccess,
       "'1-3-24 10:00:00 -08:00'"},
      {TSO(2024, 3, 1, 10, 0, 0, 0, 14, 0), dtString, 40, 0, false, csSuccess,
       "'1-3-24 10:00:00 +14:00'"},
      {TS(2024, 3, 1, 10, 0, 0), dtString, 5, 0, false, csValueOverflow, "="},
      // Time stamp text is not validated.
      {TS(2024, 2, 30, 10, 0, 0), dtString, 40, 0, false, csSuccess, "'30-2-24 10:00:00'"},
      {TSO(2024, 3, 1, 10, 0, 0, 0, 2, 75), dtString, 40, 0, false, csSuccess, "'1-3-24 10:00:00 +02:75'"},
  });
}

// Number text may have blanks or tabs around it and a base prefix: $ or 0x for hexadecimal, & for
// octal and % for binary, so "&17" is 15 and "%101" is 5. "1e3" counts as an integer because it
// has no fraction; "1,000" is refused. Out of range outranks a lost fraction, so "99999.5" reports
// the range and gives 32767 in dtInt16.
TEST(Conversions, TextSources) {
  // Still readable as a number but beyond Int64, so the status is csValueOutOfRange and the
  // ignored result is 0, not the nearest limit.
  const std::string nines20 = Digits(20, '9');
  // Too long to be read as a number at all: the status is an invalid integer or numeric value, not
  // a range error.
  const std::string digits300 = Digits(300, '1');
  // Booleans accept true and false in any case and numbers, but not "yes". Wide text into bytes
  // copies two bytes per character, 61 00 62 00 for "ab". GUID text gains missing braces and keeps
  // the case of its digits. Dates are read day first by default, "1-3-2024" being 1 March. Reading
  // "2024-05-06 10:00" as a dtDate reports csDataTruncated and still writes the day without being
  // told to ignore errors.
  RunCases({
      {S(" 42 "), dtInt8, 0, 0, false, csSuccess, "42"},
      {S("$7F"), dtInt8, 0, 0, false, csSuccess, "127"},
      {S("0x80"), dtInt8, 0, 0, false, csValueOutOfRange, "="},
      {S("0x80"), dtInt8, 0, 0, true, csValueOutOfRange, "127"},
      {S("12.7"), dtInt16, 0, 0, false, csFractionTruncated, "="},
      {S("12.7"), dtInt16, 0, 0, true, csFractionTruncated, "12"},
      {S("-12.7"), dtInt16, 0, 0, true, csFractionTruncated, "-12"},
      {S("1e3"), dtInt32, 0, 0, false, csSuccess, "1000"},
      {S("&17"), dtInt32, 0, 0, false, csSuccess, "15"},
      {S("%101"), dtInt32, 0, 0, false, csSuccess, "5"},
      {S("\t-0x10 "), dtInt32, 0, 0, false, csSuccess, "-16"},
      {S("$FFFFFFFFFFFFFFFF"), dtInt64, 0, 0, false, csSuccess, "-1"},
      {W(" 77 "), dtUInt8, 0, 0, false, csSuccess, "77"},
      {S("1,000"), dtInt32, 0, 0, false, csInvalidIntegerValue, "="},
      {S("1,000"), dtInt32, 0, 0, true, csInvalidIntegerValue, "0"},
      {S("-1"), dtUInt16, 0, 0, true, csValueOutOfRange, "0"},
      {S("-1"), dtUInt64, 0, 0, true, csValueOutOfRange, "0"},
      {S("18446744073709551615"), dtUInt64, 0, 0, false, csSuccess, "18446744073709551615"},
      {S("1.5e19"), dtUInt64, 0, 0, false, csSuccess, "15000000000000000000"},
      {S(nines20), dtInt64, 0, 0, false, csValueOutOfRange, "="},
      {S(nines20), dtInt64, 0, 0, true, csValueOutOfRange, "0"},
      {S("99999.5"), dtInt16, 0, 0, true, csValueOutOfRange, "32767"},
      // Number text is read in extended precision: no rounding up to 2^63.
      {S("9223372036854775807.5"), dtInt64, 0, 0, true, csFractionTruncated, "9223372036854775807"},
      {S("9223372036854775808.5"), dtInt64, 0, 0, true, csValueOutOfRange, "0"},
      {S(digits300), dtInt32, 0, 0, false, csInvalidIntegerValue, "="},
      {S(digits300), dtFloat, 0, 0, false, csInvalidNumericValue, "="},
      {S("5e38"), dtSingle, 0, 0, true, csValueOutOfRange, "3.4E38"},
      {S("1e300"), dtFloat, 0, 0, false, csSuccess, "1.0000000000000001E300"},
      {S("3,5"), dtFloat, 0, 0, false, csInvalidNumericValue, "="},
      {S("INF"), dtFloat, 0, 0, true, csInvalidNumericValue, "0"},
      {S("12.34"), dtBCD, 0, 0, false, csSuccess, "123400"},
      {S("-12.35"), dtBCD, 0, 1, false, csInvalidValueScale, "="},
      {S("-12.35"), dtBCD, 0, 1, true, csInvalidValueScale, "-123000"},
      {S("x"), dtBCD, 0, 0, true, csInvalidNumericValue, "0"},
      {S("12.345"), dtFMTBCD, 5, 2, true, csInvalidValueScale, "12.34/4,2"},
      {S("x"), dtFMTBCD, 5, 2, false, csInvalidNumericValue, "="},
      {S("TRUE"), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {S("false"), dtBoolean, 0, 0, false, csSuccess, "0"},
      {S("0"), dtBoolean, 0, 0, false, csSuccess, "0"},
      {S("2.5"), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {S("yes"), dtBoolean, 0, 0, false, csInvalidBooleanValue, "="},
      {S("yes"), dtBoolean, 0, 0, true, csInvalidBooleanValue, "0"},
      {S("abc"), dtString, 2, 0, false, csStringTruncated, "=", 2},
      {S("abc"), dtString, 2, 0, true, csStringTruncated, "'ab'", 2},
      {W("ab"), dtString, 10, 0, false, csSuccess, "'ab'", 2},
      {S("ab"), dtExtWideString, 10, 0, false, csSuccess, "'ab'", 2},
      {W("ab"), dtBytes, 10, 0, false, csSuccess, "61 00 62 00", 4},
      {S("abc"), dtBytes, 2, 0, false, csBinaryTruncated, "="},
      {S("abc"), dtVarBytes, 10, 0, false, csSuccess, "61 62 63", 3},
      {S("0123abcd-0000-0000-0000-000000000000"), dtGuid, 38, 0, false, csSuccess,
       "'{0123abcd-0000-0000-0000-000000000000}'", 38},
      {S("{0123abcd-0000-0000-0000-0000000000001}"), dtGuid, 38, 0, false, csInvalidGUIDValue, "="},
      {S("nope"), dtGuid, 38, 0, true, csInvalidGUIDValue, "'{00000000-0000-0000-0000-000000000000}'"},
      {S("x"), dtMemo, 0, 0, false, csSuccess, "A'x'", 1},
      {S("xy"), dtWideMemo, 0, 0, false, csSuccess, "W'xy'", 2},
      {W("xy"), dtBlob, 0, 0, false, csSuccess, "78 00 79 00", 4},
      {S("2024-05-06 10:00"), dtDate, 0, 0, false, csDataTruncated, std::to_string(DayOf(2024, 5, 6)),
       AnyLen, "yyyy-mm-dd"},
      {S("10:00"), dtTime, 0, 0, false, csSuccess, "36000000"},
      {S("1-3-2024 10:00:00"), dtDateTime, 0, 0, false, csSuccess,
       Format("%.17g", DayOf(2024, 3, 1) * 86400000.0 + 36000000)},
      {S("nonsense"), dtDateTime, 0, 0, true, csInvalidDateTimeValue, "59926521600000"},
      {S("nonsense"), dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
      {S("1-3-2024 10:00:00.5"), dtSQLTimeStamp, 0, 0, false, csSuccess, "2024-03-01 10:00:00.500000"},
      {S("1-3-2024 10:00:00.123456"), dtSQLTimeStamp, 0, 0, false, csSuccess, "2024-03-01 10:00:00.123456"},
      {S("1-3-2024 10:00:00.5x"), dtSQLTimeStamp, 0, 0, true, csInvalidDateTimeValue, "1899-12-30 00:00:00.000000"},
      {S("1-3-2024 10:00"), dtSQLTimeStampOffset, 0, 0, false, csSuccess, "2024-03-01 10:00:00.000000 0:0"},
  });
}

// Memos are read as text and then converted like strings, starting at the source offset: " 123 "
// from offset 2 gives 23. Blobs are taken as the raw bytes of the destination type, so their size
// matters. An empty blob gives 0 in dtInt32, and three bytes for a dtInt32 are csInvalidBlobValue.
TEST(Conversions, LongValueSources) {
  const std::string long300 = Digits(300, 'x');
  // The quotes belong to the expected text, because the harness prints strings within them; the
  // value itself has 100 characters.
  const std::string cut100 = "'" + Digits(100, 'x') + "'";
  // With errors ignored, the bytes 01 02 03 give -1442643455, which is 0xAA030201: the top byte
  // was not supplied by the blob. A time stamp blob is checked field by field; E807 is the year
  // 2024 low byte first, and 0D00 is month 13, which is refused. An offset minute of 4B, 75, is
  // reported too, yet the date is still written. From offset 3, a blob of five bytes yields its
  // last two, 04 05.
  RunCases({
      {Memo(" 123 "), dtInt32, 0, 0, false, csSuccess, "123"},
      {WithOffset(Memo(" 123 "), 2), dtInt32, 0, 0, false, csSuccess, "23"},
      {Memo("12.34"), dtBCD, 0, 0, false, csSuccess, "123400"},
      {WMemo("12.5"), dtFloat, 0, 0, false, csSuccess, "12.5"},
      {Memo(long300), dtString, 100, 0, false, csStringTruncated, "="},
      {Memo(long300), dtString, 100, 0, true, csStringTruncated, cut100, 100},
      // The converting reader cuts first: the cut text is written either way.
      {WMemo(long300), dtString, 100, 0, false, csStringTruncated, cut100, 100},
      {Memo("abc"), dtWideString, 10, 0, false, csSuccess, "'abc'", 3},
      {WMemo("abc"), dtExtWideString, 10, 0, false, csSuccess, "'abc'", 3},
      {Blob(""), dtInt32, 0, 0, false, csSuccess, "0"},
      {Blob("010203"), dtInt32, 0, 0, false, csInvalidBlobValue, "="},
      {Blob("010203"), dtInt32, 0, 0, true, csInvalidBlobValue, "-1442643455"},
      {Blob("01"), dtBoolean, 0, 0, false, csInvalidBlobValue, "="},
      {Blob("01"), dtBoolean, 0, 0, true, csInvalidBlobValue, "-1"},
      {Blob("FFFFFFFF"), dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
      {Blob("E8070D00010000000000000000000000"), dtSQLTimeStamp, 0, 0, false,
       csInvalidSQLTimeStampValue, "="},
      {Blob("E8070D00010000000000000000000000"), dtSQLTimeStamp, 0, 0, true,
       csInvalidSQLTimeStampValue, "1899-12-30 00:00:00.000000"},
      {Blob("E80703000100000000000000000000000000" "4B00"), dtSQLTimeStampOffset, 0, 0, true,
       csInvalidSQLTimeStampValue, "2024-03-01 00:00:00.000000 0:0"},
      {Blob("4142"), dtString, 10, 0, false, csSuccess, "'AB'", 2},
      {Blob("41004200"), dtWideString, 10, 0, false, csSuccess, "'AB'", 2},
      {WMemo("ab"), dtBytes, 10, 0, false, csSuccess, "61 00 62 00", 4},
      {WithOffset(Blob("0102030405"), 3), dtVarBytes, 10, 0, false, csSuccess, "04 05", 2},
      {Blob("0102030405"), dtBytes, 3, 0, false, csBinaryTruncated, "="},
      {Blob("0102030405"), dtExtVarBytes, 3, 0, true, csBinaryTruncated, "01 02 03", 3},
  });
}

// Fixed binary must have exactly the size of the destination value: four bytes make a dtInt32,
// three do not. A dtVarBytes source begins with a length word, so "0400 41420000" holds four bytes
// of data. As text both binary kinds print 'AB', but DestLen differs: dtBytes does not count the
// trailing zeros and gives 2, while dtVarBytes goes by its length word and gives 4.
TEST(Conversions, BytesAndGuidSources) {
  // The sixteen bytes of the binary rows in the same order, with no swapping within the first
  // three groups: 00 11 22 33 reads as 00112233.
  const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  // For GUIDs, ignoring errors changes the status as well. Fifteen bytes are csInvalidGUIDValue,
  // but with errors ignored they give csSuccess and a GUID of zeros. Likewise a GUID into eight
  // bytes is csBinaryTruncated, or csSuccess with eight zero bytes rather than a cut value. As
  // text a GUID is cut like other strings: ten wide characters hold '{00112233-'. An odd number of
  // bytes into wide text still yields the last character, 41 00 42 giving 'AB'.
  RunCases({
      {Bin(dtBytes, "01000000"), dtInt32, 0, 0, false, csSuccess, "1"},
      {Bin(dtBytes, "010000"), dtInt32, 0, 0, false, csInvalidBinaryValue, "="},
      {Bin(dtBytes, "010000"), dtInt32, 0, 0, true, csInvalidBinaryValue, "-1442840575"},
      {Bin(dtBytes, "0001"), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {Bin(dtBytes, "0000"), dtBoolean, 0, 0, false, csSuccess, "0"},
      {Bin(dtBytes, "FFFFFFFF"), dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
      {Bin(dtBytes, "E80702001E000A000000000000000000"), dtSQLTimeStamp, 0, 0, true,
       csInvalidSQLTimeStampValue, "1899-12-30 00:00:00.000000"},
      {Bin(dtBytes, "00000000000000000000000000000000"), dtSQLTimeStamp, 0, 0, false, csSuccess,
       "0000-00-00 00:00:00.000000"},
      {Bin(dtBytes, "41420000"), dtString, 10, 0, false, csSuccess, "'AB'", 2},
      {Bin(dtVarBytes, "0400 41420000"), dtString, 10, 0, false, csSuccess, "'AB'", 4},
      {Bin(dtExtBytes, "41420000"), dtString, 10, 0, false, csSuccess, "'AB'", 2},
      {Bin(dtBytes, "410042000000"), dtWideString, 10, 0, false, csSuccess, "'AB'", 2},
      {Bin(dtBytes, "410042"), dtWideString, 10, 0, false, csSuccess, "'AB'", 2},
      {Bin(dtBytes, "0102"), dtExtBytes, 10, 0, false, csSuccess, "01 02", 2},
      {Bin(dtBytes, "0102"), dtMemo, 0, 0, false, csSuccess, "A'\x01\x02'", 2},
      {Bin(dtBytes, "00112233445566778899AABBCCDDEEFF"), dtGuid, 38, 0, false, csSuccess,
       "'" + guid + "'", 38},
      {Bin(dtBytes, "00112233445566778899AABBCCDDEE"), dtGuid, 38, 0, false, csInvalidGUIDValue, "="},
      {Bin(dtBytes, "00112233445566778899AABBCCDDEE"), dtGuid, 38, 0, true, csSuccess,
       "'{00000000-0000-0000-0000-000000000000}'"},
      {G(guid), dtBytes, 16, 0, false, csSuccess, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
      {G(guid), dtBytes, 8, 0, false, csBinaryTruncated, "="},
      {G(guid), dtBytes, 8, 0, true, csSuccess, "00 00 00 00 00 00 00 00"},
      // The length word never claims more than was written.
      {G(guid), dtVarBytes, 8, 0, true, csSuccess, "00 00 00 00 00 00 00 00"},
      {G(guid), dtVarBytes, 16, 0, false, csSuccess, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
      {G(guid), dtString, 38, 0, false, csSuccess, "'" + guid + "'", 38},
      {G(guid), dtWideString, 10, 0, true, csStringTruncated, "'{00112233-'", 10},
      {G(guid), dtExtVarBytes, 16, 0, false, csSuccess, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
  });
}

// A variant prints as its type number and value: 5:2.5 for a double, 256:abc for 8-bit text, 8:ab
// for wide text. Byte arrays print their bounds, and an empty one is [0..-1], also when the source
// offset stands at the end of the blob. The remaining rows read variants, which follow the range
// rules of the plain types: 300 gives 127 in dtInt8, and 5000000000 gives 4294967295 in dtUInt32.
TEST(Conversions, VariantTargetsAndSources) {
  // Has a time of day, so turning it into a dtDate loses something and is reported.
  const double may1 = EncodeDateTime(2024, 5, 1, 10, 0, 0, 0);
  // A time with no day lies on 1899-12-30, the one day a dtTime is accepted from.
  const double tenOClock = EncodeTime(10, 0, 0, 0);
  // 12.34567 is 123456.7 ten-thousandths and is cut to 123456 when the error is ignored. An empty
  // variant into bytes succeeds and writes nothing. Text into bytes takes its closing zero byte
  // along, so "abc" has length 4.
  RunCases({
      {I(dtUInt32, 7), dtVariant, 0, 0, false, csSuccess, "19:7"},
      {I(dtInt8, -7), dtVariant, 0, 0, false, csSuccess, "16:-7"},
      {F(2.5), dtVariant, 0, 0, false, csSuccess, "5:2.5"},
      {Bcd(25000), dtVariant, 0, 0, false, csSuccess, "5:2.5"},
      {S("abc"), dtVariant, 0, 0, false, csSuccess, "256:abc"},
      {W("ab"), dtVariant, 0, 0, false, csSuccess, "8:ab"},
      {Bin(dtBytes, "0102"), dtVariant, 0, 0, false, csSuccess, "bytes[0..1] 01 02"},
      {Bin(dtBytes, ""), dtVariant, 0, 0, false, csSuccess, "bytes[0..-1] "},
      {Blob("0102030405"), dtVariant, 0, 0, false, csSuccess, "bytes[0..4] 01 02 03 04 05"},
      {WithOffset(Blob("0102030405"), 5), dtVariant, 0, 0, false, csSuccess, "bytes[0..-1] "},
      {Var(Variant(int32_t{300})), dtInt8, 0, 0, false, csValueOutOfRange, "="},
      {Var(Variant(int32_t{300})), dtInt8, 0, 0, true, csValueOutOfRange, "127"},
      {Var(Variant(int32_t{-300})), dtInt8, 0, 0, true, csValueOutOfRange, "-128"},
      {Var(Variant(int32_t{-1})), dtUInt16, 0, 0, true, csValueOutOfRange, "0"},
      {Var(Variant(int64_t{5000000000})), dtUInt32, 0, 0, true, csValueOutOfRange, "4294967295"},
      {Var(Variant(int32_t{-1})), dtUInt32, 0, 0, true, csValueOutOfRange, "0"},
      {Var(Variant("abc")), dtInt32, 0, 0, false, csInvalidIntegerValue, "="},
      {Var(Variant("abc")), dtInt32, 0, 0, true, csInvalidIntegerValue, "0"},
      {Var(Variant("abc")), dtString, 10, 0, false, csSuccess, "'abc'", 3},
      {Var(Variant(12.34567)), dtBCD, 0, 0, false, csFractionTruncated, "="},
      {Var(Variant(12.34567)), dtBCD, 0, 0, true, csFractionTruncated, "123456"},
      {Var(Variant(12.35)), dtBCD, 0, 1, true, csInvalidValueScale, "123000"},
      // Negative values take the scale check like positive ones.
      {Var(Variant(-12.35)), dtBCD, 0, 1, false, csInvalidValueScale, "="},
      {Var(Variant(-12.35)), dtBCD, 0, 1, true, csInvalidValueScale, "-123000"},
      {Var(Variant(1e15)), dtBCD, 0, 0, true, csValueOutOfRange, "9223372036854770000"},
      {Var(Variant::Date(may1)), dtDate, 0, 0, false, csDataTruncated, "="},
      {Var(Variant::Date(may1)), dtDate, 0, 0, true, csDataTruncated,
       std::to_string(DayOf(2024, 5, 1))},
      {Var(Variant::Date(tenOClock)), dtTime, 0, 0, false, csSuccess, "36000000"},
      // A failed date conversion writes a valid day, not day 0.
      {Var(Variant("abc")), dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
      {Var(Variant("abc")), dtDate, 0, 0, false, csInvalidDateTimeValue, "="},
      {Var(VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3})), dtBytes, 2, 0, false, csBinaryTruncated, "="},
      {Var(VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3})), dtBytes, 2, 0, true, csBinaryTruncated, "01 02", 2},
      {Var(Variant()), dtBytes, 2, 0, false, csSuccess, "="},
      {Var(Variant("abc")), dtBytes, 10, 0, false, csSuccess, "61 62 63 00", 4},
      {Var(Variant(true)), dtBoolean, 0, 0, false, csSuccess, "-1"},
      {Var(Variant(2.5)), dtFMTBCD, 0, 0, false, csSuccess, "2.5/2,1"},
  });
}

// Values at the edges of their types: statuses and well-defined results,
// never a value that silently changes.
TEST(Conversions, EdgesOfTheValueForms) {
  const int32_t d2024 = DayOf(2024, 3, 1);
  // The narrower float gets an infinity and csSuccess, not a range error, for these sources.
  // 999999 microseconds become 999 milliseconds, hence 36000999 for ten o'clock. In the last row
  // the offset of 75 minutes is applied in full by the conversion to dtDateTime: 10:00 less 75
  // minutes is 08:45, or 31500000 milliseconds.
  RunCases({
      // Beyond the range of the narrower float: the infinity of its sign.
      {FBcd("1e60"), dtSingle, 0, 0, false, csSuccess, "INF"},
      {FBcd("-1e60"), dtSingle, 0, 0, false, csSuccess, "-INF"},
      {Var(Variant(1e300)), dtSingle, 0, 0, false, csSuccess, "INF"},
      {Ext(1e4000L), dtFloat, 0, 0, false, csSuccess, "INF"},
      {Ext(-1e4000L), dtInt64, 0, 0, true, csValueOutOfRange, "0"},
      // A scale below 0 means no decimals in the largest value of a precision.
      {I(dtInt32, 12345), dtFMTBCD, 3, INT32_MIN, true, csValueOutOfRange, "999/3,0"},
      // Long number text is read whole, never cut to another value.
      {S(Digits(280, '0') + "12.5"), dtBCD, 0, 0, false, csSuccess, "125000"},
      {S("0." + Digits(300, '0') + "1"), dtFMTBCD, 0, 0, false, csInvalidNumericValue, "="},
      {S("0." + Digits(300, '0') + "1"), dtBCD, 0, 0, false, csInvalidNumericValue, "="},
      // A fraction of a million microseconds or more is no valid time stamp
      // (it would lose whole seconds).
      {TS(2024, 3, 1, 10, 0, 0, 1500000), dtDateTime, 0, 0, false, csInvalidSQLTimeStampValue, "="},
      {TS(2024, 3, 1, 10, 0, 0, 1500000), dtDateTime, 0, 0, true, csInvalidSQLTimeStampValue,
       "59926521600000"},
      {TS(2024, 3, 1, 10, 0, 0, 999999), dtTime, 0, 0, true, csDataTruncated, "36000999"},
      // The zone minute is checked by the conversion to dtSQLTimeStamp only;
      // with errors ignored the value is shifted with minute 0 (here from
      // UTC to UTC).
      {TSO(2024, 3, 1, 10, 0, 0, 7, 0, 75), dtSQLTimeStamp, 0, 0, true, csInvalidSQLTimeStampValue,
       "2024-03-01 10:00:00.000007"},
      {TSO(2024, 3, 1, 10, 0, 0, 0, 0, 75), dtDateTime, 0, 0, false, csSuccess,
       Format("%.17g", d2024 * 86400000.0 + 31500000)},
  });
}

// A cut of UTF-8 text never splits a character (the cut text stays valid).
TEST(Conversions, CutUtf8TextEndsOnAWholeCharacter) {
  // The literals below are UTF-8 bytes, which are these characters only when the process code page
  // is UTF-8.
  if (ProcessCodePage() != CP_UTF8) GTEST_SKIP() << "process code page is not UTF-8";
  // DestLen counts bytes here. "a" and a two-byte character need 3; with room for 2 the whole
  // character is dropped and the length becomes 1. Two three-byte characters in 5 bytes leave one,
  // length 3. A four-byte character after "ab" does not fit in 5 and leaves 2. Memo sources follow
  // the same rule: with room for 4, "x" and two two-byte characters are cut to 3.
  RunCases({
      {S("a\xC3\xA9"), dtString, 2, 0, true, csStringTruncated, "'a'", 1},
      {S("a\xC3\xA9"), dtString, 3, 0, false, csSuccess, "'a\xC3\xA9'", 3},
      {S("\xE2\x82\xAC\xE2\x82\xAC"), dtExtString, 5, 0, true, csStringTruncated, "'\xE2\x82\xAC'", 3},
      {S("ab\xF0\x9F\x98\x80"), dtString, 5, 0, true, csStringTruncated, "'ab'", 2},
      {WMemo("x\xC3\xA9\xC3\xA9"), dtString, 2, 0, true, csStringTruncated, "'x'", 1},
      {Memo("x\xC3\xA9\xC3\xA9"), dtString, 4, 0, true, csStringTruncated, "'x\xC3\xA9'", 3},
  });
}

// Pairs checked one by one against the rules of their source family.
TEST(Conversions, SpotChecksAcrossFamilies) {
  // Used for the dtDate, dtSQLTimeStampOffset and memo rows; msD below is its midnight in
  // milliseconds.
  const int32_t d2024 = DayOf(2024, 3, 1);
  const double msD = static_cast<double>(d2024) * 86400000.0;
  // Binary results are low byte first: 25000 is 0x61A8 and begins A8 61, and 45000000 is
  // 0x02AEA540 and gives 40 A5 AE 02. A blob with DestLen 0 takes all eight bytes of a dtInt64,
  // but with 3 it is too small. An offset is removed before the time is taken: 10:00 at -02:00 is
  // 12:00, or 43200000. Overflow into dtSingle depends on the source: 1e39 from an extended value
  // is refused, whereas the decimal and variant rows of the edge table give an infinity.
  RunCases({
      {I(dtUInt16, 40000), dtInt16, 0, 0, true, csValueOutOfRange, "32767"},
      {I(dtInt8, 5), dtVarBytes, 0, 0, true, csBinaryTruncated, "", 0},
      // Number sources: dtExtVarBytes and dtBlob leave DestLen as it was.
      {I(dtInt32, 0x04030201), dtExtVarBytes, 2, 0, true, csBinaryTruncated, "01 02", 2},
      {I(dtInt64, 1), dtBlob, 0, 0, false, csSuccess, "01 00 00 00 00 00 00 00", 0},
      {I(dtInt64, 1), dtBlob, 3, 0, false, csBinaryTruncated, "="},
      {Sgl(1.5f), dtExtended, 0, 0, false, csSuccess, "1.5"},
      {Ext(1e39L), dtSingle, 0, 0, false, csValueOutOfRange, "="},
      {Cur(2.5), dtString, 10, 0, false, csSuccess, "'2.5'", 3},
      {Bcd(25000), dtCurrency, 0, 0, false, csSuccess, "2.5"},
      {Bcd(25000), dtVarBytes, 10, 0, false, csSuccess, "A8 61 00 00 00 00 00 00", 10},
      {FBcd("300"), dtUInt8, 0, 0, true, csValueOutOfRange, "255"},
      {FBcd("2.5"), dtSingle, 0, 0, false, csSuccess, "2.5"},
      {Bool(-1), dtFloat, 0, 0, false, csSuccess, "1"},
      {Bool(-1), dtVariant, 0, 0, false, csSuccess, "11:True"},
      {Date(d2024), dtSQLTimeStampOffset, 0, 0, false, csSuccess, "2024-03-01 00:00:00.000000 0:0"},
      {Time(45000000), dtBytes, 4, 0, false, csSuccess, "40 A5 AE 02"},
      {DT(msD + 1), dtVariant, 0, 0, false, csSuccess, "7:1-3-24 00:00:00"},
      {TS(2024, 3, 1, 10, 0, 0, 5), dtSQLTimeStampOffset, 0, 0, false, csSuccess,
       "2024-03-01 10:00:00.000005 0:0"},
      {TSO(1899, 12, 30, 10, 0, 0, 0, -2, 0), dtTime, 0, 0, false, csSuccess, "43200000"},
      {Text(dtExtString, " 12 "), dtInt16, 0, 0, false, csSuccess, "12"},
      {Text(dtExtWideString, "2.5"), dtFloat, 0, 0, false, csSuccess, "2.5"},
      {W("00112233-4455-6677-8899-aabbccddeeff"), dtGuid, 38, 0, false, csSuccess,
       "'{00112233-4455-6677-8899-aabbccddeeff}'"},
      {Memo("1-3-2024"), dtDate, 0, 0, false, csSuccess, std::to_string(d2024)},
      {Bin(dtVarBytes, "0300 010203"), dtBytes, 10, 0, false, csSuccess, "01 02 03", 3},
      {Bin(dtExtVarBytes, "0400 41420000"), dtString, 10, 0, false, csSuccess, "'AB'", 4},
      {Bin(dtExtBytes, "00112233445566778899AABBCCDDEEFF"), dtGuid, 38, 0, false, csSuccess,
       "'{00112233-4455-6677-8899-AABBCCDDEEFF}'"},
      {Var(Variant("abc")), dtWideString, 10, 0, false, csSuccess, "'abc'", 3},
      {Var(Variant(int64_t{5})), dtBlob, 0, 0, false, csSuccess, "05 00 00 00 00 00 00 00"},
      {G("{00112233-4455-6677-8899-AABBCCDDEEFF}"), dtExtString, 38, 0, false, csSuccess,
       "'{00112233-4455-6677-8899-AABBCCDDEEFF}'", 38},
  });
}

// The main road of writes: long text and binary parameters into blobs.
TEST(Conversions, WritesIntoLongValues) {
  // More than 65535 characters, so a length kept in 16 bits anywhere on the way would be noticed.
  std::string text(70000, 'a');
  ConvRun run;
  EXPECT_EQ(run.Convert(GetConvertRoutine(dtString, dtMemo), S(text), dtMemo, 0, 0, false), csSuccess);
  EXPECT_EQ(run.DstBlob->GetDataSize(), 70000u);
  EXPECT_FALSE(run.DstBlob->IsUnicode());
  // DestLen went in as 0, which sets no limit for a memo, and comes out as the length written.
  EXPECT_EQ(run.Info.DestLen, 70000);

  std::string hex;
  std::vector<uint8_t> bytes(100000);
  // The values repeat only after 256 bytes, and neighbours differ by 7, so shifted or swapped
  // parts would show in the comparison: index 36 holds 252 and index 37 holds 3.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  Src b;
  b.Type = dtBytes;
  b.Bytes = bytes;
  // Len is set by hand, since this source is filled directly and not through one of the row
  // helpers.
  b.Len = static_cast<int32_t>(bytes.size());
  ConvRun run2;
  // The room equals the size exactly, which must not count as truncation.
  EXPECT_EQ(run2.Convert(GetConvertRoutine(dtBytes, dtBlob), b, dtBlob, static_cast<int32_t>(bytes.size()), 0, false),
            csSuccess);
  EXPECT_EQ(run2.DstBlob->GetAsBytes(), bytes);
  EXPECT_FALSE(run2.DstBlob->IsUnicode());

  // A variable-length value of more than 32767 bytes keeps its length.
  Src v;
  v.Type = dtVarBytes;
  // Two bytes for the length word and 40000 bytes of data.
  v.Bytes.assign(40002, 0x5A);
  // The length word is stored low byte first. Read as a signed 16-bit number, 0x9C40 would be
  // -25536, so the conversion has to treat it as unsigned.
  v.Bytes[0] = 0x40;  // 40000 = 0x9C40
  v.Bytes[1] = 0x9C;
  ConvRun run3;
  EXPECT_EQ(run3.Convert(GetConvertRoutine(dtVarBytes, dtBlob), v, dtBlob, 0, 0, false), csSuccess);
  // The length word itself is not part of the value: 40000 bytes arrive, not 40002.
  EXPECT_EQ(run3.DstBlob->GetDataSize(), 40000u);
}

}  // namespace
