/*
 * Checks SQL time stamps with and without a zone offset: shifting and comparing, range checks,
 * conversion to and from TDateTime, parsing, formatting and storage in variants. Small builders
 * make the input records, Str renders a result and ErrorOf turns a thrown Exception into its
 * message, so many expectations come down to comparing two texts. Tests that depend on the local
 * zone, or must not, hold a ZoneGuard, which changes the TZ variable of the whole process until
 * its scope ends. Such tests must therefore not share the process with other threads that read
 * local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/CRTimeStamp.h"
#include "platform/Exceptions.h"

namespace {

// The casts are needed because brace initialization refuses to narrow an int. They do not check
// the range: -1 would arrive as 65535. Time parts left out are zero, so TS(2025, 1, 1) is
// midnight.
TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
  return TSQLTimeStamp{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), f};
}

// Seconds and fraction are fixed at zero. The zone parts are signed, and the sign sits on the hour
// while the minutes are given as a positive count: zh -5 with zm 30 means -05:30.
TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int zh, int zm) {
  return TSQLTimeStampOffset{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), 0, 0,
                             int16_t(zh), int16_t(zm)};
}

std::string Str(const TSQLTimeStamp& t) {
  char buf[64];
  // The fraction is printed as a plain number without padding, so ".5" means five units of the
  // Fraction field and not half a second. Six 16-bit fields and a 32-bit fraction take at most 46
  // characters, which fits the buffer.
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
           t.Second, t.Fraction);
  return buf;
}

template <class F>
std::string ErrorOf(F f) {
  // Catches Exception and what derives from it; anything else escapes and fails the test. The
  // fixed text for the normal path makes a missing throw show up as an ordinary mismatch.
  try { f(); } catch (const Exception& e) { return e.Message(); }
  return "(no error)";
}

// Pins the local zone for a test and restores it afterwards.
class ZoneGuard {
public:
  explicit ZoneGuard(const char* tz) {
    const char* old = getenv("TZ");
    // An unset TZ and an empty one are different states, so the flag remembers which it was.
    FHad = old != nullptr;
    // The text is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (old) FOld = old;
    setenv("TZ", tz, 1);
    // The C library keeps its own zone state; tzset makes it read the changed variable.
    tzset();
  }
  ~ZoneGuard() {
    // Putting back an empty value where there was none would change the zone for later tests,
    // hence unsetenv.
    if (FHad) setenv("TZ", FOld.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

}  // namespace

TEST(SQLTimeStamp, ShiftAndCompare) {
  // 10:00 at +02:00 and 08:00 at +00:00 are the same instant, so they compare equal although their
  // fields differ.
  EXPECT_EQ(CompareSQLTimeStampOffset(TSO(2024, 5, 1, 10, 0, 2, 0), TSO(2024, 5, 1, 8, 0, 0, 0)), 0);
  struct Case { TSQLTimeStampOffset in; const char* utc; };
  // Going to UTC subtracts the offset, and the cases make that carry across a day, a month, a leap
  // day and a year in both directions. The minutes follow the sign of the hour: 23:00 at -05:30 is
  // 23:00 + 5:30 = 28:30, which is 04:30 on the next day, February 29 in 2024.
  const Case cases[] = {
      {TSO(2024, 1, 1, 0, 30, 1, 0), "2023-12-31 23:30:00.0"},
      {TSO(2024, 3, 1, 0, 30, 1, 0), "2024-02-29 23:30:00.0"},
      {TSO(2023, 3, 1, 0, 30, 1, 0), "2023-02-28 23:30:00.0"},
      {TSO(2024, 5, 1, 23, 30, -1, 0), "2024-05-02 00:30:00.0"},
      {TSO(2023, 12, 31, 23, 30, -1, 0), "2024-01-01 00:30:00.0"},
      {TSO(2024, 2, 28, 23, 0, -5, 30), "2024-02-29 04:30:00.0"},
      {TSO(2024, 5, 1, 10, 0, 5, 45), "2024-05-01 04:15:00.0"},
      {TSO(2024, 5, 1, 10, 0, 0, 0), "2024-05-01 10:00:00.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToUtc(c.in)), c.utc);
  // The way to local time adds the offset: 23:30 + 1:00 passes midnight and takes the year along.
  EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToLocal(TSO(2023, 12, 31, 23, 30, 1, 0))), "2024-01-01 00:30:00.0");
  // An offset of 0 hours and 30 minutes lies east of UTC both ways: the two
  // shifts undo each other, and 10:30 +00:30 is 10:00 UTC.
  EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToUtc(TSO(2024, 5, 1, 0, 10, 0, 30))), "2024-04-30 23:40:00.0");
  EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToLocal(TSO(2024, 4, 30, 23, 40, 0, 30))), "2024-05-01 00:10:00.0");
  EXPECT_EQ(CompareSQLTimeStampOffset(TSO(2024, 5, 1, 10, 30, 0, 30), TSO(2024, 5, 1, 10, 0, 0, 0)), 0);
  // A time without a date keeps its blank date when it wraps.
  EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToUtc(TSO(0, 0, 0, 0, 30, 1, 0))), "0000-00-00 23:30:00.0");
  // 23:30 + 1:00 gives 24:30, which wraps to 00:30; there is no day to carry into.
  EXPECT_EQ(Str(ShiftSQLTimeStampOffsetToUtc(TSO(0, 0, 0, 23, 30, -1, 0))), "0000-00-00 00:30:00.0");
  // The same clock time further west is later: 10:00 at -01:00 is 11:00 UTC.
  EXPECT_LT(CompareSQLTimeStampOffset(TSO(2024, 5, 1, 10, 0, 0, 0), TSO(2024, 5, 1, 10, 0, -1, 0)), 0);
  EXPECT_EQ(CompareSQLTimeStamp(TS(2024, 1, 1, 0, 0, 0, 5), TS(2024, 1, 1, 0, 0, 0, 5)), 0);
  // The second fraction lies above the signed 32-bit range. Read as signed it would be negative
  // and sort before 5, so the comparison has to be unsigned.
  EXPECT_EQ(CompareSQLTimeStamp(TS(2024, 1, 1, 0, 0, 0, 5), TS(2024, 1, 1, 0, 0, 0, 4000000000u)), -1);
  // The larger year decides, although the other stamp has the larger month, day and hour.
  EXPECT_EQ(CompareSQLTimeStamp(TS(2025, 1, 1), TS(2024, 12, 31, 23)), 1);
}

TEST(SQLTimeStamp, Checks) {
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 0, 0, 0, 5)));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(2024, 2, 29, 23, 59, 59)));
  EXPECT_NO_THROW(CheckSQLTimeStamp(TS(0, 0, 0, 10, 0, 0)));  // a time alone
  EXPECT_EQ(ErrorOf([] { CheckSQLTimeStamp(TS(2024, 13, 1)); }), "Invalid date/timestamp : \"%s\"");
  EXPECT_EQ(ErrorOf([] { CheckSQLTimeStamp(TS(2023, 2, 29)); }), "Invalid date/timestamp : \"%s\"");
  EXPECT_EQ(ErrorOf([] { CheckSQLTimeStamp(TS(2024, 1, 1, 24)); }), "Invalid SQL date/time values");
  EXPECT_THROW(CheckSQLTimeStamp(TS(2024, 1, 1, 0, 60)), EConvertError);
  // The offset bounds are uneven: +14:00 and -12:30 pass, while +14:30, +15:00 and -13:00 are
  // refused.
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 1, 0, 14, 0)));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset(TSO(2024, 1, 1, 1, 0, -12, 30)));
  // Besides offsets out of range, the list holds a day that does not exist and 60 zone minutes. In
  // the offset check even the bad date gives the general message, unlike in CheckSQLTimeStamp.
  const TSQLTimeStampOffset bad[] = {TSO(2024, 1, 1, 1, 0, 15, 0), TSO(2024, 1, 1, 1, 0, 14, 30),
                                     TSO(2024, 2, 30, 1, 0, 1, 0), TSO(2024, 1, 1, 1, 0, 1, 60)};
  for (const auto& r : bad) EXPECT_EQ(ErrorOf([&] { CheckSQLTimeStampOffset(r); }), "Invalid SQL date/time values");
  // A date is valid when year, month and day are all zero; zero in just one of them, as in the
  // next case, is not.
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(0, 0, 0)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2024, 0, 5)));  // no month, a day
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2024, 1, 1, 0, 0, -13, 0)));
}

TEST(SQLTimeStamp, DateTimeConversion) {
  EXPECT_EQ(Str(DateTimeToSQLTimeStamp(0)), "1899-12-30 00:00:00.0");
  TDateTime dt = EncodeDateTime(2024, 3, 5, 10, 20, 30, 123);
  // The fraction of a time stamp made from a date-time is in microseconds.
  EXPECT_EQ(Str(DateTimeToSQLTimeStamp(dt)), "2024-03-05 10:20:30.123000");
  // The way back divides the fraction by 1000: 123000 microseconds are the 123 milliseconds of dt.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(2024, 3, 5, 10, 20, 30, 123000)), dt);
  // Microseconds below a millisecond are cut.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(2024, 3, 5, 10, 20, 30, 123999)), dt);
  // A blank stamp and 1899-12-30 00:00 both convert to 0, so the difference is lost on the way
  // back.
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0);
  // Before day zero the whole part counts days down while the fraction still counts forward from
  // midnight. December 29 is day -1 and 06:00 is a quarter day, which is written -1.25 and not
  // -0.75.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  EXPECT_EQ(ErrorOf([] { SQLTimeStampToDateTime(TS(2023, 2, 29)); }), "2023-2-29 is not a valid date specification");
  // A fraction of a second or more is no valid time.
  EXPECT_EQ(ErrorOf([] { SQLTimeStampToDateTime(TS(2023, 2, 28, 1, 2, 3, 1000000)); }),
            "1:2:3.1000 is not a valid time specification");
  // 65536005 / 1000 is 65536 milliseconds, which would become 0 if cut to 16 bits. The range has
  // to be checked on the full value for this to be refused.
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2023, 2, 28, 1, 2, 3, 65536000 + 5)), EConvertError);
  {
    // In a POSIX TZ text a positive number lies west of UTC, so EST5 is expected as hour -5 and
    // IST-5:30 below as +5 and 30.
    ZoneGuard zone("EST5");
    TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(dt);
    EXPECT_EQ(o.TimeZoneHour, -5);
    EXPECT_EQ(o.TimeZoneMinute, 0);
  }
  {
    ZoneGuard zone("IST-5:30");
    TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(dt);
    EXPECT_EQ(o.TimeZoneHour, 5);
    EXPECT_EQ(o.TimeZoneMinute, 30);
  }
  {
    ZoneGuard zone("XXX3:30");
    TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(dt);
    EXPECT_EQ(o.TimeZoneHour, -3);
    // West of UTC the minutes stay positive, -03:30 being hour -3 and minute 30, the same form
    // that TSO takes.
    EXPECT_EQ(o.TimeZoneMinute, 30);
  }
}

TEST(SQLTimeStamp, Parsing) {
  const TFormatSettings& fs = DefaultFormatSettings();
  // The last argument is the least number of digits: "5" is padded to 500. More digits are kept as
  // they are, up to nine, so the twelve digits below are cut to 123456789.
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:30.5", fs, 3), 500u);
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:30.1234567", fs, 3), 1234567u);
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:30.123456789012", fs, 3), 123456789u);
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:30", fs, 3), 0u);
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:05.25", fs, 6), 250000u);
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 10:20:00.25", fs, 2), 25u);
  // What follows the seconds here is no fraction, so the result is 0, as for text that holds no
  // time.
  EXPECT_EQ(FractionDigitsFromText("2024-03-05 1:20:07 PM", fs, 2), 0u);
  EXPECT_EQ(FractionDigitsFromText("nonsense", fs, 3), 0u);

  TSQLTimeStamp t = TS(1, 1, 1);
  EXPECT_FALSE(TryParseSQLTimeStamp("", t, 3));
  EXPECT_EQ(t.Year, 1);  // untouched
  // Text that is not empty but fails blanks the target, while empty text leaves it alone. A caller
  // cannot count on keeping its old value after a false result.
  EXPECT_FALSE(TryParseSQLTimeStamp("not a date", t, 3));
  EXPECT_TRUE(IsBlankSQLTimeStamp(t));
  EXPECT_TRUE(TryParseSQLTimeStamp("2024-03-05 10:20:30", t, 3));
  EXPECT_EQ(Str(t), "2024-03-05 10:20:30.0");
  EXPECT_TRUE(TryParseSQLTimeStamp("2024-03-05 10:20:30.0001", t, 6));
  EXPECT_EQ(t.Fraction, 100u);  // the digits as written, padded to six
  EXPECT_EQ(ErrorOf([] { ParseSQLTimeStamp("x", 3); }), "Could not parse SQL TimeStamp string");
}

TEST(SQLTimeStamp, ParsingOffset) {
  // Pinned so that the zero offset expected below for text without one cannot depend on the
  // machine's zone.
  ZoneGuard zone("UTC0");
  TSQLTimeStampOffset o;
  EXPECT_TRUE(TryParseSQLTimeStampOffset("2024-03-05 10:20:30 -03:30", o, 3));
  EXPECT_EQ(o.TimeZoneHour, -3);
  EXPECT_EQ(o.TimeZoneMinute, 30);
  EXPECT_EQ(o.Hour, 10);
  EXPECT_TRUE(TryParseSQLTimeStampOffset("2024-03-05 10:20:30 +05:45", o, 3));
  EXPECT_EQ(o.TimeZoneHour, 5);
  EXPECT_EQ(o.TimeZoneMinute, 45);
  // The record still holds +05:45 from the parse before, so this also shows that an old offset
  // does not linger.
  EXPECT_TRUE(TryParseSQLTimeStampOffset("2024-03-05 10:20:30", o, 3));
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  EXPECT_TRUE(TryParseSQLTimeStampOffset("2024-03-05", o, 3));
  EXPECT_EQ(o.Day, 5);
  TSQLTimeStampOffset keep = TSO(7, 7, 7, 7, 7, 7, 7);
  EXPECT_FALSE(TryParseSQLTimeStampOffset("", keep, 3));
  EXPECT_EQ(keep.Year, 7);
  EXPECT_FALSE(TryParseSQLTimeStampOffset("2024-13-05 10:00:00 +01:00", keep, 3));
  EXPECT_TRUE(IsBlankSQLTimeStampOffset(keep));
  // The offset is well formed but above +14:00, which gives false rather than an exception.
  EXPECT_FALSE(TryParseSQLTimeStampOffset("2024-03-05 10:00:00 +15:00", keep, 3));
  EXPECT_EQ(ErrorOf([&] { ParseSQLTimeStampOffset(o, "rubbish", 3); }),
            "Could not parse SQL TimeStamp Offset string");
  // An offset that is not a number throws even from the Try form, so its callers must be ready for
  // EConvertError.
  EXPECT_THROW(TryParseSQLTimeStampOffset("2024-03-05 10:00:00 +xx", o, 3), EConvertError);
}

TEST(SQLTimeStamp, Formatting) {
  struct Case { TSQLTimeStamp t; const char* fmt; const char* out; };
  // An empty format gives the short date and adds the time as soon as a time field is not zero,
  // even a fraction of 1. "mm" is the month unless it follows an hour, where it means minutes. ZZZ
  // gives three digits: 1234567 is cut to 123 and 5 is padded to 005. "/" comes out as the date
  // separator of the settings, here "-".
  const Case cases[] = {
      {TS(2024, 3, 5), "", "5-3-24"},
      {TS(2024, 3, 5, 10, 20, 30), "", "5-3-24 10:20:30"},
      {TS(2024, 3, 5, 0, 0, 0, 1), "", "5-3-24 00:00:00"},
      {TS(2024, 3, 5, 10, 7), "hh:mm", "10:07"},
      {TS(2024, 3, 5, 0, 0, 0, 1234567), "ZZZ", "123"},
      {TS(2024, 3, 5, 0, 0, 0, 5), "ZZZ", "005"},
      {TS(2024, 3, 5, 13, 5), "h AM/PM", "1 PM"},
      {TS(2024, 3, 5, 0, 5), "h a/p", "12 a"},
      {TS(2024, 3, 5, 13, 5), "h ampm", "1 PM"},
      {TS(2024, 3, 5), "'d' yyyy \"m\"", "d 2024 m"},
      {TS(2024, 3, 5), "dddd mmmm", "Tuesday March"},
      {TS(2024, 3, 5), "ddddd", "5-3-24"},
      {TS(2024, 3, 5, 10, 20, 30), "t", "10:20"},
      {TS(2024, 3, 5, 10, 20, 30), "yyyy/mm/dd tt", "2024-03-05 10:20:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSQLTimeStamp(c.t, c.fmt), c.out) << c.fmt;
  // A format named inside a nested format adds nothing.
  TFormatSettings fs = DefaultFormatSettings();
  fs.ShortDateFormat = "dd c";
  // "ddddd" stands for the short date format: its "dd" gives 05, the blank is copied and "c"
  // yields nothing, which leaves the trailing blank.
  EXPECT_EQ(FormatSQLTimeStamp("ddddd", TS(2024, 3, 5, 10), fs), "05 ");
}

TEST(SQLTimeStamp, Variants) {
  Variant v;
  EXPECT_TRUE(IsBlankSQLTimeStamp(VariantToSQLTimeStamp(v)));
  EXPECT_TRUE(IsBlankSQLTimeStamp(VariantToSQLTimeStamp(Variant::Null())));
  // 4 milliseconds become 4000 microseconds, shown by Str without leading zeros.
  EXPECT_EQ(Str(VariantToSQLTimeStamp(Variant(EncodeDateTime(2024, 3, 5, 1, 2, 3, 4)))), "2024-03-05 01:02:03.4000");
  EXPECT_EQ(Str(VariantToSQLTimeStamp(Variant::Date(EncodeDate(2024, 3, 5)))), "2024-03-05 00:00:00.0");
  // Text is not parsed on this path, though VariantToSQLTimeStampOffset below does accept it.
  EXPECT_EQ(ErrorOf([] { VariantToSQLTimeStamp(Variant("2024-01-01")); }), "Invalid variant type cast");
  EXPECT_THROW(VariantToSQLTimeStamp(Variant(int32_t(5))), EVariantError);

  MakeSQLTimeStampVariant(v, TS(2024, 3, 5, 1, 2, 3, 123456));
  EXPECT_TRUE(IsSQLTimeStampVariant(v));
  EXPECT_FALSE(IsSQLTimeStampOffsetVariant(v));
  Variant copy = v;  // an independent payload
  // Each variant must have its own payload, or clearing v would take the value away from the copy.
  EXPECT_NE(copy.CustomPayload(), v.CustomPayload());
  v.Clear();
  EXPECT_EQ(Str(VariantToSQLTimeStamp(copy)), "2024-03-05 01:02:03.123456");
  Variant other;
  MakeSQLTimeStampVariant(other, TS(2024, 3, 5, 1, 2, 4));
  EXPECT_LT(SQLTimeStampVariantType().Compare(copy, other), 0);
  EXPECT_EQ(ErrorOf([&] { MakeSQLTimeStampVariant(v, TS(2024, 13, 1)); }), "Invalid date/timestamp : \"%s\"");

  ZoneGuard zone("UTC0");
  Variant o;
  MakeSQLTimeStampOffsetVariant(o, TSO(2024, 3, 5, 10, 0, 2, 0));
  EXPECT_EQ(VariantToSQLTimeStampOffset(o).TimeZoneHour, 2);
  EXPECT_EQ(VariantToSQLTimeStampOffset(Variant("2024-03-05 10:00:00 -01:00")).TimeZoneHour, -1);
  EXPECT_EQ(VariantToSQLTimeStampOffset(Variant(u"2024-03-05 10:00:00 +03:00")).TimeZoneHour, 3);
  EXPECT_EQ(VariantToSQLTimeStampOffset(Variant(EncodeDate(2024, 3, 5))).Day, 5);
  // This string kind is refused by its type before its text matters; the other two text forms
  // above are parsed.
  EXPECT_EQ(ErrorOf([] { VariantToSQLTimeStampOffset(Variant::UString(u"2024-03-05")); }), "Invalid variant type cast");
  EXPECT_EQ(ErrorOf([] { VariantToSQLTimeStampOffset(Variant("junk")); }), "Could not parse SQL TimeStamp Offset string");
  EXPECT_THROW(MakeSQLTimeStampOffsetVariant(o, TSO(2024, 3, 5, 10, 0, 15, 0)), EConvertError);
  // A refused stamp does not leave the earlier value in place: o held 10:00 +02:00 and is now
  // empty, so it has to be filled again before the comparison.
  EXPECT_TRUE(o.IsEmpty());
  MakeSQLTimeStampOffsetVariant(o, TSO(2024, 3, 5, 10, 0, 2, 0));
  Variant o2;
  MakeSQLTimeStampOffsetVariant(o2, TSO(2024, 3, 5, 8, 0, 0, 0));
  // Variants compare by instant too: 10:00 +02:00 equals 08:00 UTC.
  EXPECT_EQ(SQLTimeStampOffsetVariantType().Compare(o, o2), 0);
}
