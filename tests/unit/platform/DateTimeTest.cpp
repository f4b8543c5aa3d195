/*
 * Checks date-time values, which count days from 1899-12-30 with the time of day as the fraction.
 * Below zero the fraction still runs forward from midnight, so -1.25 is 06:00 on 1899-12-29, and
 * many cases sit on that boundary. The tests go from encoding and decoding through time stamps and
 * date arithmetic to formatting and parsing, and several write a value as text and read it back.
 * Some results depend on the current date or the time zone; those tests read the clock themselves
 * or pin the zone for their duration.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. When nothing
// is thrown it returns a text that no expected message equals.
std::string ConvertErrorText(void (*fn)()) {
  try {
    fn();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

// --- Encode / decode ---------------------------------------------------------

TEST(DateTimeEncode, EveryDayOfTheRangeRoundTrips) {
  // Walk every calendar day from 0001-01-01 to 9999-12-31 and check that the
  // values are consecutive, decode back, keep their time of day (also before
  // 1899-12-30, where the fraction counts forward from midnight) and pass
  // through the time stamp form unchanged.
  int year = 1, month = 1, day = 1;
  // Days of the week run from 1 for Sunday to 7 for Saturday.
  int expectedDow = 2;  // 0001-01-01 was a Monday
  TDateTime previous = EncodeDate(1, 1, 1);
  EXPECT_EQ(previous, -693593);
  int days = 0;
  while (true) {
    const TDateTime date = EncodeDate(year, month, day);
    // A time one millisecond short of a full minute, so an error in the fraction tends to show as
    // a carry into other fields.
    const TDateTime dt = EncodeDateTime(year, month, day, 18, 59, 58, 999);
    int y, m, d, yy, mm, dd, h, n, s, ms;
    DecodeDate(date, y, m, d);
    DecodeDateTime(dt, yy, mm, dd, h, n, s, ms);
    const TTimeStamp stamp = DateTimeToTimeStamp(dt);
    // All conditions go into one flag, so each day makes a single assertion. The stamp counts
    // 0001-01-01 as day 1, and its time is in milliseconds: 64800000 for 18 hours, 3540000 for 59
    // minutes, 58000 for 58 seconds and 999 more give 68398999.
    const bool ok = (days == 0 || date == previous + 1) && y == year && m == month && d == day &&
                    DayOfWeek(date) == expectedDow && yy == year && mm == month && dd == day &&
                    h == 18 && n == 59 && s == 58 && ms == 999 && stamp.Date == days + 1 &&
                    stamp.Time == 68398999 &&
                    std::fabs(TimeStampToDateTime(stamp) - dt) < 1e-9;
    ASSERT_TRUE(ok) << year << "-" << month << "-" << day << " value " << date << " decoded " << y
                    << "-" << m << "-" << d << " " << h << ":" << n << ":" << s << "." << ms
                    << " stamp " << stamp.Date << "." << stamp.Time;
    previous = date;

    ++days;
    // Wraps from 7 back to 1.
    expectedDow = expectedDow % 7 + 1;
    if (++day > DaysInAMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        // Leaves before the year 10000 is encoded, so previous still holds 9999-12-31.
        if (++year > 9999) break;
      }
    }
  }
  // Both ends count: 2958465 + 693593 + 1 = 3652059 days.
  EXPECT_EQ(days, 3652059);
  EXPECT_EQ(previous, 2958465);
}

TEST(DateTimeEncode, KnownValues) {
  // A marker value: a failed attempt must leave it as it is.
  TDateTime v = 99;
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
  EXPECT_EQ(v, 99);
  ASSERT_TRUE(TryEncodeDate(2000, 2, 29, v));
  EXPECT_EQ(v, 36585);
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  // Day -1 with a quarter day is written as -1.25, not -0.75, since the fraction is a distance
  // from midnight and the sign belongs to the day.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);

  int y, m, d, h, n, s, ms;
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
            (std::array<int, 7>{1899, 12, 29, 6, 0, 0, 0}));
  // -0.25 lies on day "minus zero": 1899-12-30 06:00.
  DecodeDateTime(-0.25, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
            (std::array<int, 7>{1899, 12, 30, 6, 0, 0, 0}));
  // Decoding rounds to the millisecond, carrying into the next day.
  DecodeDateTime(1.0 - 0.4 / MSecsPerDay, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
            (std::array<int, 7>{1899, 12, 31, 0, 0, 0, 0}));
  // Before 1899-12-30 the fraction also rounds forward: a time just short
  // of midnight on 1899-12-29 is midnight of 1899-12-30, not of 12-28.
  DecodeDateTime(-1.9999999999, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
            (std::array<int, 7>{1899, 12, 30, 0, 0, 0, 0}));
  DecodeDateTime(-1.0000000001, y, m, d, h, n, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}),
            (std::array<int, 7>{1899, 12, 29, 0, 0, 0, 0}));
  // Outside the calendar, and not a number: zeros, no fault.
  for (double bad : {-693594.0, 2958466.0, std::nan(""), 1e300,
                     std::numeric_limits<double>::infinity()}) {
    // The bounds are one day outside each end of the calendar, so this also catches a limit that
    // is off by one.
    DecodeDate(bad, y, m, d);
    EXPECT_EQ(y + m + d, 0) << bad;
  }
}

// Day numbers run past the encode range (stored dates of any year are
// shown as text).
TEST(DateTimeEncode, DayNumbersBeyondTheEncodeRange) {
  struct Case { int y, m, d, day; };
  // There is a year 0 here, and it lies directly before year 1: its last day is -693594, one less
  // than 0001-01-01. The leap rule goes on below it, so -6000, a multiple of 400, has a February
  // 29.
  for (const Case& c : {Case{1899, 12, 30, 0}, Case{1970, 1, 1, 25569}, Case{1, 1, 1, -693593},
                        Case{0, 12, 31, -693594}, Case{10000, 1, 1, 2958466},
                        Case{-6000, 2, 29, -2885355}, Case{10100, 3, 1, 2995050}}) {
    EXPECT_EQ(DateToDayNumber(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    // The reverse conversion must agree as well, or a day number stored from one could not be
    // shown through the other.
    DayNumberToDate(c.day, y, m, d);
    EXPECT_EQ((std::array<int, 3>{y, m, d}), (std::array<int, 3>{c.y, c.m, c.d})) << c.day;
  }
}

TEST(DateTimeEncode, ExactErrorTexts) {
  struct Case {
    int y, m, d;
    const char* text;
  } dates[] = {
      {1900, 2, 29, "1900-2-29 is not a valid date specification"},
      {0, 1, 1, "0-1-1 is not a valid date specification"},
      {10000, 1, 1, "10000-1-1 is not a valid date specification"},
      {2024, 13, 1, "2024-13-1 is not a valid date specification"},
      {2024, 4, 31, "2024-4-31 is not a valid date specification"},
      {2024, 1, 0, "2024-1-0 is not a valid date specification"},
  };
  for (const auto& c : dates) {
    try {
      EncodeDate(c.y, c.m, c.d);
      // Records the missing error and goes on, so one bad row does not hide the rest.
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
  struct TimeCase {
    int h, n, s, ms;
    const char* text;
  } times[] = {
      {24, 0, 0, 0, "24:0:0.0 is not a valid time specification"},
      {1, 60, 0, 0, "1:60:0.0 is not a valid time specification"},
      {1, 2, 60, 0, "1:2:60.0 is not a valid time specification"},
      {1, 2, 3, 1000, "1:2:3.1000 is not a valid time specification"},
      {-1, 0, 0, 0, "-1:0:0.0 is not a valid time specification"},
  };
  for (const auto& c : times) {
    try {
      EncodeTime(c.h, c.n, c.s, c.ms);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
  // EncodeDateTime reports the date first, then the time.
  EXPECT_EQ(ConvertErrorText([] { EncodeDateTime(2023, 2, 29, 24, 0, 0, 0); }),
            "2023-2-29 is not a valid date specification");
  EXPECT_EQ(ConvertErrorText([] { EncodeDateTime(2023, 2, 28, 24, 0, 0, 0); }),
            "24:0:0.0 is not a valid time specification");
}

// --- Time stamps -------------------------------------------------------------

TEST(DateTimeTimeStamp, ConversionsAndErrors) {
  // The time comes first in the braces and the date second. 1899-12-30 is stamp day 693594, so
  // noon on it is 0.5.
  EXPECT_EQ(TimeStampToDateTime({12 * 3600000, 693594}), 0.5);
  // One stamp day earlier at 06:00 gives -1.25, so the fraction must be subtracted for days below
  // zero.
  EXPECT_EQ(TimeStampToDateTime({6 * 3600000, 693593}), -1.25);
  EXPECT_EQ(TimeStampToDateTime({0, 1}), -693593);

  // The message puts the date before the time, the reverse of the field order: {5, -3} is reported
  // as -3.5.
  struct Bad {
    TTimeStamp stamp;
    const char* text;
  } bad[] = {
      {{0, 0}, "'0.0' is not a valid timestamp"},
      {{5, -3}, "'-3.5' is not a valid timestamp"},
      {{-1, 693594}, "'693594.-1' is not a valid timestamp"},
  };
  for (const auto& c : bad) {
    try {
      TimeStampToDateTime(c.stamp);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }

  // Rounded to the millisecond, halves away from zero; the time counts
  // forward from midnight for negative values.
  struct Split {
    double value;
    int32_t date, time;
  } splits[] = {
      {0, 693594, 0},
      {0.5, 693594, 43200000},
      {-1.25, 693593, 21600000},
      {1.5 / MSecsPerDay, 693594, 2},
      {1.4 / MSecsPerDay, 693594, 1},
      {36585.75, 693594 + 36585, 64800000},
      {-1.9999999999, 693594, 0},
      {-2.5 / MSecsPerDay, 693594, 3},
  };
  for (const auto& c : splits) {
    TTimeStamp s = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(s.Date, c.date) << c.value;
    EXPECT_EQ(s.Time, c.time) << c.value;
  }
  // A stamp has no way to say "no date", so these values raise an error here, where DecodeDate
  // gives zeros.
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);

  TTimeStamp s{5000, 693594};
  // One running count of milliseconds; dividing by the length of a day gives the two fields back.
  EXPECT_EQ(TimeStampToMSecs(s), 693594.0 * MSecsPerDay + 5000);
  TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(s));
  EXPECT_EQ(back.Date, 693594);
  EXPECT_EQ(back.Time, 5000);
}

// --- Date arithmetic -----------------------------------------------------------

TEST(DateTimeArithmetic, MonthsHoursAndSpans) {
  // A day the target month does not have is cut to its last day: January 31 plus one month is
  // February 29 in 2024. The time of day must survive, also when the result crosses to the other
  // side of 1899-12-30.
  struct MonthCase {
    int y, m, d, months, ry, rm, rd;
  } months[] = {
      {2024, 1, 31, 1, 2024, 2, 29},  {2024, 3, 31, -1, 2024, 2, 29},
      {2024, 2, 29, 12, 2025, 2, 28}, {2023, 12, 15, 1, 2024, 1, 15},
      {2024, 1, 15, -13, 2022, 12, 15}, {1899, 12, 29, 1, 1900, 1, 29},
  };
  for (const auto& c : months) {
    TDateTime r = IncMonth(EncodeDateTime(c.y, c.m, c.d, 6, 30, 0, 0), c.months);
    EXPECT_EQ(r, EncodeDateTime(c.ry, c.rm, c.rd, 6, 30, 0, 0)) << c.y << "-" << c.m << "-" << c.d;
  }
  // The result would be in the year 10000.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);

  // Hour arithmetic keeps the time of day right across 1899-12-30.
  EXPECT_EQ(IncHour(-1.25, 24), 0.25);
  // 06:00 plus 18 hours is midnight of 1899-12-30, which is 0. Plain addition of 0.75 would give
  // -0.5, noon on that day.
  EXPECT_EQ(IncHour(-1.25, 18), 0);
  // 18 hours before 06:00 on 1899-12-30 is noon of the day before: day -1 and a half, hence -1.5.
  EXPECT_EQ(IncHour(0.25, -18), -1.5);
  EXPECT_EQ(IncMinute(-1.25, -360), -1);
  EXPECT_NEAR(IncSecond(EncodeDate(2024, 1, 1), 86400), EncodeDate(2024, 1, 2), 1e-12);
  EXPECT_THROW(IncHour(EncodeDate(1, 1, 1), -1), EConvertError);
  // From 06:00 to 06:00 of the next day is one day, though the raw numbers differ by 1.5.
  EXPECT_DOUBLE_EQ(DaySpan(-1.25, 0.25), 1.0);
  // The later moment comes first here, and the span is still positive.
  EXPECT_DOUBLE_EQ(DaySpan(0.25, -1.5), 0.75);

  EXPECT_EQ(DayOfTheYear(EncodeDate(2024, 12, 31)), 366);
  // 31 days of January, 28 of February and one more.
  EXPECT_EQ(DayOfTheYear(EncodeDate(2023, 3, 1)), 60);
  // Weeks start on Monday and belong to the year that holds most of their days. Sunday 2021-01-03
  // is therefore still in week 53, while Monday 2024-12-30 is already in week 1.
  struct Week {
    int y, m, d, week;
  } weeks[] = {{2021, 1, 3, 53}, {2021, 1, 4, 1}, {2024, 12, 30, 1}, {2020, 12, 31, 53},
               {2024, 6, 15, 24}};
  for (const auto& c : weeks)
    EXPECT_EQ(WeekOfTheYear(EncodeDate(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;
}

// --- Formatting ------------------------------------------------------------------

TEST(DateTimeFormat, FormatLettersUnderDefaultSettings) {
  const TDateTime afternoon = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);  // a Tuesday
  // Five minutes past midnight, for the case where hour 0 reads as 12 on the 12-hour clock.
  const TDateTime morning = EncodeDateTime(2024, 3, 5, 0, 5, 0, 0);
  const TDateTime midnight = EncodeDate(2024, 3, 5);
  // The letter m means minutes right after an hour and months elsewhere, while n means minutes in
  // either place. An AM/PM mark before or after the hour turns it to the 12-hour clock, so 14
  // becomes 2, but the same letters inside quotes are plain text and leave it at 14.
  struct Case {
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"", afternoon, "5-3-24 14:07:09"},
      {"c", afternoon, "5-3-24 14:07:09"},
      {"c", midnight, "5-3-24"},
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2024-03-05 14:07:09.045"},
      {"d/m/y", afternoon, "5-3-24"},
      {"dd/mm/yyyy", afternoon, "05-03-2024"},
      {"ddd dddd", afternoon, "Tue Tuesday"},
      {"aaa aaaa", afternoon, "Tue Tuesday"},
      {"mmm mmmm MMMMM", afternoon, "Mar March March"},
      {"h:n:s", afternoon, "14:7:9"},
      {"hh:mm", afternoon, "14:07"},
      {"HH:MM:SS", afternoon, "14:07:09"},
      {"h AM/PM", afternoon, "2 PM"},
      {"h am/pm", morning, "12 am"},
      {"h a/p", afternoon, "2 p"},
      {"hh ampm", afternoon, "02 PM"},
      {"ampm h", afternoon, "PM 2"},
      {"h 'x' h", afternoon, "14 x 14"},
      {"h 'am/pm' h", afternoon, "14 am/pm 14"},
      {"z zz zzz", afternoon, "45 45 045"},
      {"t", afternoon, "14:07"},
      {"tt", afternoon, "14:07:09"},
      {"ddddd", afternoon, "5-3-24"},
      {"dddddd", afternoon, "5-3-24"},
      {"'at' hh\"h\"nn", afternoon, "at 14h07"},
      {"'unterminated", afternoon, "unterminated"},
      {"dd.mm x", afternoon, "05.03 x"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"yyyy", EncodeDate(5, 1, 1), "0005"},
      {"yy", EncodeDate(2005, 1, 1), "05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, c.value), c.text) << "format " << c.format;

  for (double bad : {std::nan(""), 2958466.0, -693594.0, 1e300}) {
    try {
      FormatDateTime("yyyy", bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      // Checks just the fixed part of the message, because the text of the number in front of it
      // varies.
      EXPECT_NE(e.Message().find("is not a valid date-time value"), std::string::npos);
    }
  }

  EXPECT_EQ(DateTimeToStr(afternoon), "5-3-24 14:07:09");
  // A value with no time of day is written without one.
  EXPECT_EQ(DateTimeToStr(midnight), "5-3-24");
  EXPECT_EQ(DateTimeToStr(-1.25), "29-12-99 06:00:00");
  EXPECT_EQ(DateToStr(afternoon), "5-3-24");
  EXPECT_EQ(TimeToStr(afternoon), "14:07:09");
}

TEST(DateTimeFormat, OtherSettingsAndNesting) {
  // A copy, so the changes below do not reach the other tests.
  TFormatSettings s = DefaultFormatSettings();
  s.DateSeparator = '/';
  s.TimeSeparator = '.';
  s.ShortDateFormat = "mm/dd/yyyy";
  s.LongTimeFormat = "hh:nn:ss AMPM";
  s.TimeAMString = "vm";
  s.TimePMString = "nm";
  const TDateTime v = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  // The letter c stands for the short date, a blank and the long time. The long time has an AMPM
  // mark, so 14 is written as 02 and followed by the afternoon word set above.
  EXPECT_EQ(FormatDateTime("c", v, s), "03/05/2024 02.07.09 nm");
  s.DateSeparator = '\0';
  // A zero character as separator writes nothing, so day 5 and month 3 stand side by side.
  EXPECT_EQ(FormatDateTime("d/m", v, s), "53");

  // A format named inside a nested format adds nothing: no endless nesting.
  s.ShortDateFormat = "yyyy ddddd";
  s.LongTimeFormat = "c";
  // The date part gives "2024 " and its inner ddddd adds nothing. Then comes the blank between
  // date and time, and the time format, being c itself, adds nothing either, which leaves two
  // blanks.
  EXPECT_EQ(FormatDateTime("c", v, s), "2024  ");
  EXPECT_EQ(FormatDateTime("ddddd", v, s), "2024 ");
}

TEST(DateTimeFormat, FieldsWithDigitFractions) {
  TDateTimeFields f;
  f.Year = 2024;
  f.Month = 3;
  f.Day = 5;
  f.Hour = 10;
  f.Minute = 20;
  f.Second = 30;
  struct Case {
    // Read as a row of digits and not as milliseconds. It is padded on the left to the number of z
    // letters, up to seven, and then the leading digits are taken: 5 under zzz gives 005, and
    // 1234567 under zzz gives 123.
    uint32_t fraction;
    const char* format;
    const char* text;
  } cases[] = {
      {1234567, "hh:mm:ss.ZZZ", "10:20:30.123"},
      {5, "hh:mm:ss.ZZZ", "10:20:30.005"},
      {5, "z", "5"},
      {1234567, "z", "1"},
      {123456, "zzzzzz", "123456"},
      {5, "zzzzzzzzz", "0000005"},
  };
  for (const auto& c : cases) {
    f.Fraction = c.fraction;
    std::string out;
    FormatDateTimeFields(out, c.format, f, DefaultFormatSettings(), TFractionStyle::Digits);
    EXPECT_EQ(out, c.text) << c.format;
  }
  // "C" shows the time when only the fraction is set.
  f.Hour = f.Minute = f.Second = 0;
  f.Fraction = 7;
  std::string out;
  FormatDateTimeFields(out, "", f, DefaultFormatSettings(), TFractionStyle::Digits);
  EXPECT_EQ(out, "5-3-24 00:00:00");
  // An impossible date does not fault: names fall back, numbers are shown.
  TDateTimeFields bad;
  // The other fields stay at zero, so the day is out of range too. The month name comes out empty,
  // which leaves the blank at the end of the expected text.
  bad.Month = 13;
  out.clear();
  FormatDateTimeFields(out, "yyyy-mm-dd ddd mmm", bad, DefaultFormatSettings());
  EXPECT_EQ(out, "0000-13-00 Sun ");
}

// --- Parsing -------------------------------------------------------------------------

TEST(DateTimeParse, TextUnderDefaultSettings) {
  // Day comes before month by default, but a four-digit first number is taken as the year. A lone
  // 14 is refused, while 10 PM is clearly a time. With an AM/PM mark the hour must be 1 to 12, so
  // 13:00 PM and 0:30 AM fail. A year written as 0 is a short year, but 0000 is taken literally
  // and is out of range.
  struct Case {
    const char* text;
    // Empty for a text that must be refused.
    std::optional<TDateTime> value;
  } cases[] = {
      {"5-3-2024", EncodeDate(2024, 3, 5)},
      {"  05-03-2024  ", EncodeDate(2024, 3, 5)},
      {"5-3-24", EncodeDate(2024, 3, 5)},
      {"5 - 3 - 2024", EncodeDate(2024, 3, 5)},
      {"2024-03-05", EncodeDate(2024, 3, 5)},
      {"5-3-2024 14:07:09", EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)},
      {"5-3-2024 14:07:09.045", EncodeDateTime(2024, 3, 5, 14, 7, 9, 45)},
      {"5-3-2024 14:07:09.5", EncodeDateTime(2024, 3, 5, 14, 7, 9, 500)},
      {"5-3-2024 14:07:09.1234567", EncodeDateTime(2024, 3, 5, 14, 7, 9, 123)},
      {"5-3-2024 2:07 PM", EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
      {"5-3-2024 PM 2:07", EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
      {"29-12-1899 06:00", -1.25},
      {"14:07", EncodeTime(14, 7, 0, 0)},
      {"12:00 AM", 0.0},
      {"12:00 pm", 0.5},
      {"10 PM", EncodeTime(22, 0, 0, 0)},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"14", std::nullopt},
      {"30-2-2024", std::nullopt},
      {"24:00", std::nullopt},
      {"13:00 PM", std::nullopt},
      {"0:30 AM", std::nullopt},
      {"5-3-2024 x", std::nullopt},
      {"5-3-2024 14:07 x", std::nullopt},
      {"5/3/2024", std::nullopt},
      {"5-3-", std::nullopt},
      {"14:07:09.", std::nullopt},
      {"5-3-0", EncodeDate(2000, 3, 5)},
      {"5-3-0000", std::nullopt},
      {"99999999999999999999-1-1", std::nullopt},
  };
  for (const auto& c : cases) {
    // Not the value of any row, so it shows whether a refused text changed the result.
    TDateTime v = -99;
    bool ok = TryStrToDateTime(c.text, v);
    EXPECT_EQ(ok, c.value.has_value()) << "'" << c.text << "'";
    if (ok && c.value) {
      // Compared with a tolerance, since the fraction may be built up differently by the parser
      // and by the encoder.
      EXPECT_NEAR(v, *c.value, 1e-10) << "'" << c.text << "'";
    }
    if (!ok) {
      EXPECT_EQ(v, -99) << "'" << c.text << "'";
    }
  }

  TDateTime v;
  // The narrower calls want one part alone: a date with a time is refused as a date, and a time is
  // no date.
  EXPECT_TRUE(TryStrToDate("5-3-2024", v));
  EXPECT_FALSE(TryStrToDate("5-3-2024 10:00", v));
  EXPECT_FALSE(TryStrToDate("10:00", v));
  EXPECT_TRUE(TryStrToTime("10:00:01", v));
  EXPECT_FALSE(TryStrToTime("5-3-2024", v));

  EXPECT_EQ(ConvertErrorText([] { StrToDateTime("abc"); }), "'abc' is not a valid date and time");
  // Day and month are enough for a date.
  EXPECT_NO_THROW(StrToDate("1-1"));
  EXPECT_EQ(ConvertErrorText([] { StrToDate("x"); }), "'x' is not a valid date");
  EXPECT_EQ(ConvertErrorText([] { StrToTime("x"); }), "'x' is not a valid time");
}

TEST(DateTimeParse, TwoDigitYearsAndShortDates) {
  // Two-digit years fall in the window of 50 years before and after now;
  // a date without a year is in the current year.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own structure. The year in it counts from 1900, hence the addition on the
  // next line.
  localtime_r(&now, &local);
  const int current = local.tm_year + 1900;
  for (int yy : {0, 24, 49, 50, 75, 76, 99}) {
    TDateTime v;
    ASSERT_TRUE(TryStrToDate("1-1-" + std::to_string(yy), v));
    int y, m, d;
    DecodeDate(v, y, m, d);
    EXPECT_EQ(y % 100, yy);
    // The window takes in its lower end and leaves out its upper one, so it spans exactly 100
    // years and each two-digit year has one match in it.
    EXPECT_GE(y, current - 50);
    EXPECT_LT(y, current + 50);
  }
  TDateTime v;
  ASSERT_TRUE(TryStrToDate("7-8", v));
  // Day first by default, so 7-8 is August 7.
  EXPECT_EQ(v, EncodeDate(current, 8, 7));
}

TEST(DateTimeParse, OrderAndSeparatorsFollowTheSettings) {
  TFormatSettings iso = DefaultFormatSettings();
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.LongTimeFormat = "hh:mm:ss";
  TDateTime v;
  ASSERT_TRUE(TryStrToDateTime("2024-05-06 10:00:00", v, iso));
  // The order of year, month and day is taken from the short date format.
  EXPECT_NEAR(v, EncodeDateTime(2024, 5, 6, 10, 0, 0, 0), 1e-10);

  TFormatSettings us = DefaultFormatSettings();
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  ASSERT_TRUE(TryStrToDateTime("3/5/2024", v, us));
  EXPECT_EQ(v, EncodeDate(2024, 3, 5));
  // A hyphen is not accepted once the separator is a slash.
  EXPECT_FALSE(TryStrToDateTime("3-5-2024", v, us));

  TFormatSettings dotted = DefaultFormatSettings();
  // The quoted word contains d and y, which must not be taken for the day and the year when the
  // order is worked out.
  dotted.ShortDateFormat = "'day' dd.mm.yyyy";
  dotted.DateSeparator = '.';
  ASSERT_TRUE(TryStrToDateTime("05.03.2024 10:00", v, dotted));
  EXPECT_NEAR(v, EncodeDateTime(2024, 3, 5, 10, 0, 0, 0), 1e-10);

  // Formatting with a four-digit year and parsing back gives the value.
  for (TDateTime x : {-693593.5, -1.25, 0.0, 36585.999988426, 2958465.75}) {
    std::string text = FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", x);
    ASSERT_TRUE(TryStrToDateTime(text, v)) << text;
    // The tolerance is a little under one millisecond, the smallest unit in the text.
    EXPECT_NEAR(v, x, 1e-8) << text;
  }
}

// What the month-name formats write reads back, under the settings that
// wrote it (names are matched without case; long names before short ones).
TEST(DateTimeParse, MonthNamesRoundTrip) {
  struct Case {
    std::string ShortDateFormat;
    char Separator;
    std::string Format;  // written with these settings
  };
  const Case cases[] = {
      {"dd-mmm-yyyy", '-', "dd-mmm-yyyy"},
      {"dd-mmm-yyyy", '-', "dd mmm yyyy"},
      {"d mmmm yyyy", '/', "d mmmm yyyy"},
      {"mmmm d yyyy", '/', "mmmm d yyyy"},
      {"mmm/dd/yyyy", '/', "mmm/dd/yyyy"},
      {"yyyy mmmm dd", '-', "yyyy mmmm dd"},
      {"dd-mmm-yy", '-', "dd-mmm-yy"},
      {"dd-mmm-yyyy", '-', "dd-mmm-yyyy hh:nn:ss"},
  };
  for (const auto& c : cases) {
    TFormatSettings s = DefaultFormatSettings();
    s.ShortDateFormat = c.ShortDateFormat;
    s.DateSeparator = c.Separator;
    for (int month = 1; month <= 12; ++month) {
      // The day runs from 10 to 21 and exists in each month. Day, month and hour change together,
      // so a mix-up of two fields shows in most rows.
      TDateTime x = EncodeDateTime(2024, month, month + 9, month, 5, 7, 0);
      // Formats without an hour lose the time of day, so the expected value is cut back to the
      // date.
      bool withTime = c.Format.find('h') != std::string::npos;
      if (!withTime) x = EncodeDate(2024, month, month + 9);
      std::string text = FormatDateTime(c.Format, x, s);
      TDateTime v = 0;
      ASSERT_TRUE(TryStrToDateTime(text, v, s)) << text;
      EXPECT_NEAR(v, x, 1e-9) << text;
    }
  }
  TFormatSettings s = DefaultFormatSettings();
  s.ShortDateFormat = "dd-mmm-yyyy";
  TDateTime v = 0;
  // The full name is accepted although the format asks for the short one, and in capitals.
  ASSERT_TRUE(TryStrToDate("05-SEPTEMBER-2024", v, s));
  EXPECT_EQ(v, EncodeDate(2024, 9, 5));
  // Blanks may stand in for the separator around a month name.
  ASSERT_TRUE(TryStrToDate("5 june 2024", v, s));
  EXPECT_EQ(v, EncodeDate(2024, 6, 5));
  EXPECT_FALSE(TryStrToDate("05-Marc-2024", v, s));  // a name followed by a letter
  EXPECT_FALSE(TryStrToDate("05-Mar-Apr", v, s));    // two names
  // The name is read, but February has no day 31.
  EXPECT_FALSE(TryStrToDate("31-Feb-2024", v, s));
  // Numeric dates keep reading as before.
  ASSERT_TRUE(TryStrToDate("2024-03-05", v, s));
  EXPECT_EQ(v, EncodeDate(2024, 3, 5));
}

TEST(DateTimeClock, DateIsTodayAtMidnight) {
  // The clock is read on both sides because midnight may pass between the calls; today must then
  // match one of the two readings.
  TDateTime before = Now();
  TDateTime today = Date();
  TDateTime after = Now();
  EXPECT_EQ(today, std::floor(today));
  EXPECT_TRUE(today == std::floor(before) || today == std::floor(after));
}

// --- Clock and time zone -----------------------------------------------------------

class PinnedTimeZone {
public:
  explicit PinnedTimeZone(const char* tz) {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    // Makes the C library read the changed variable; the restoring destructor needs the same call.
    tzset();
  }
  ~PinnedTimeZone() {
    // A variable that was set goes back to its old text, even an empty one; one that was not set
    // is removed again.
    if (FOld) setenv("TZ", FOld->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> FOld;
};

TEST(DateTimeZone, UtcOffsetForAGivenDate) {
  {
    // In this notation the number is what must be added to local time to get UTC, so CET-1 lies
    // east and gives +60. The rules after it start summer time on the last Sunday of March and end
    // it on the last Sunday of October.
    PinnedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(GetUtcOffsetMinutes(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), 60);
    EXPECT_EQ(GetUtcOffsetMinutes(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), 120);
    const int now = GetUtcOffsetMinutes();
    // Which of the two it is depends on the day the test runs.
    EXPECT_TRUE(now == 60 || now == 120) << now;
  }
  {
    PinnedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    // A positive number lies west of UTC, so the five hours become -300, and an hour less in July.
    EXPECT_EQ(GetUtcOffsetMinutes(EncodeDateTime(2024, 1, 15, 12, 0, 0, 0)), -300);
    EXPECT_EQ(GetUtcOffsetMinutes(EncodeDateTime(2024, 7, 15, 12, 0, 0, 0)), -240);
  }
  {
    PinnedTimeZone tz("IST-5:30");
    EXPECT_EQ(GetUtcOffsetMinutes(), 330);
    // A date before 1970 must work as well, where the system's count of seconds is negative.
    EXPECT_EQ(GetUtcOffsetMinutes(-1.25), 330);
  }
  {
    PinnedTimeZone tz("NST3:30");
    // The half hour takes the sign of the whole: -210, not -150.
    EXPECT_EQ(GetUtcOffsetMinutes(), -210);
  }
  {
    PinnedTimeZone tz("UTC0");
    EXPECT_EQ(GetUtcOffsetMinutes(), 0);
    // Now() is the local clock, to the millisecond: the clock it reads
    // (CLOCK_REALTIME), read just before and just after, brackets it. (The
    // whole seconds of time() come from a coarser clock, which need not
    // keep within a second of this one.)
    auto millis = [](const std::timespec& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    std::timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const TDateTime now = Now();
    clock_gettime(CLOCK_REALTIME, &after);
    const double unixDay = 25569;  // 1970-01-01
    // Rounded and not cut, because the day fraction is a double and may fall just short of the
    // whole millisecond it stands for.
    const int64_t nowMillis = std::llround((now - unixDay) * SecsPerDay * 1000);
    EXPECT_GE(nowMillis, millis(before));
    EXPECT_LE(nowMillis, millis(after));
  }
}

}  // namespace
