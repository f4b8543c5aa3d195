// Date-time values: encode/decode, time stamps, text formatting and parsing,
// the local UTC offset.
//
// A TDateTime is a double: the whole part counts days since 1899-12-30, the
// fraction is the time of day. For values before 1899-12-30 the fraction
// still counts forward from midnight: -1.25 is 1899-12-29 06:00, that is the
// day -1 plus a quarter of a day. Years 1 to 9999 are supported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

using TDateTime = double;

// Days between 0001-01-01 and 1899-12-30, plus one (the time-stamp day of
// date-time 0).
constexpr int DateDelta = 693594;
constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = 24 * 60 * 60;
constexpr int MSecsPerDay = 24 * 60 * 60 * 1000;

// A date-time as (day number, milliseconds of the day). Date 1 is
// 0001-01-01; Date 693594 is 1899-12-30.
struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, plus one
};

// --- Calendar -------------------------------------------------------------

bool IsLeapYear(int year);
// Days of the month (1..12) in the year; 0 for a month out of range.
int DaysInAMonth(int year, int month);
// The proleptic Gregorian calendar without the year range of the encode and
// decode functions (years -32767..32767): the day number of a valid date
// (0 = 1899-12-30) and the date of a day number.
int DateToDayNumber(int year, int month, int day);
void DayNumberToDate(int dayNumber, int& year, int& month, int& day);

// --- Encode and decode ----------------------------------------------------

// False unless year is 1..9999, month 1..12 and day within the month.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
// Raises EConvertError "%d-%d-%d is not a valid date specification"
// (year, month, day).
TDateTime EncodeDate(int year, int month, int day);
// False unless hour < 24, minute < 60, second < 60 and msec < 1000.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
// Raises EConvertError "%d:%d:%d.%d is not a valid time specification".
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The date plus the time; for dates before 1899-12-30 the time is
// subtracted so that the fraction still counts forward from midnight.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int msec, TDateTime& value);
// Raises the date or the time error of EncodeDate / EncodeTime.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec);

// Decoding rounds to the nearest millisecond, as DateTimeToTimeStamp. A value outside years 1..9999
// (or not finite) gives all zeros (DecodeDate) and false (DecodeDateFully).
void DecodeDate(TDateTime value, int& year, int& month, int& day);
// Also answers the day of the week (1 = Sunday .. 7 = Saturday); false
// (and zeros) for a value outside years 1..9999.
bool DecodeDateFully(TDateTime value, int& year, int& month, int& day, int& dayOfWeek);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
// 1 = Sunday .. 7 = Saturday; raises as DateTimeToTimeStamp does.
int DayOfWeek(TDateTime value);

// --- Time stamps ----------------------------------------------------------

// The (day, milliseconds) pair of a date-time, rounded to the millisecond
// (halves away from zero; a time that rounds to 24:00 is midnight of the
// next day). A value that is not finite or beyond 10^8 days raises
// EConvertError "%g is not a valid date-time value".
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Date - 693594 days plus Time as a fraction of a day (the fraction
// subtracted for days before 1899-12-30). Date <= 0 or Time < 0 raises
// EConvertError "'%d.%d' is not a valid timestamp" (Date, Time).
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Milliseconds since 0001-01-01 plus one day: Date * 86400000 + Time.
double TimeStampToMSecs(const TTimeStamp& stamp);
// The reverse (whole milliseconds); raises EConvertError for a count that is
// not finite or lies far outside any calendar.
TTimeStamp MSecsToTimeStamp(double msecs);

// --- Date arithmetic --------------------------------------------------------
// These work on the linear time line (milliseconds since 0001-01-01), so the
// time of day stays right for values before 1899-12-30. Results outside
// years 1..9999 raise EConvertError like TimeStampToDateTime.

// Milliseconds since 0001-01-01 00:00 plus one day (TimeStampToMSecs of the
// rounded time stamp).
int64_t DateTimeToMilliseconds(TDateTime value);
TDateTime MillisecondsToDateTime(int64_t msecs);
// Unix time (seconds since 1970-01-01 00:00, read as UTC) and Julian day
// numbers (day 2415018.5 is 1899-12-30 00:00), on the millisecond line
// (MSecs forms) and as date-time values. The date-time forms raise
// EConvertError outside years 1..9999; the MSecs forms do no range check.
constexpr double UnixEpochMSecs = (DateDelta + 25569.0) * MSecsPerDay;
constexpr double JulianDayOfDayZero = 2415018.5 - DateDelta;
constexpr double UnixToMSecs(double seconds) { return UnixEpochMSecs + seconds * 1000.0; }
constexpr double MSecsToUnix(double msecs) { return (msecs - UnixEpochMSecs) / 1000.0; }
constexpr double JulianDateToMSecs(double julianDay) { return (julianDay - JulianDayOfDayZero) * MSecsPerDay; }
constexpr double MSecsToJulianDate(double msecs) { return msecs / MSecsPerDay + JulianDayOfDayZero; }
TDateTime UnixToDateTime(int64_t seconds);
// Whole seconds, rounded to nearest.
int64_t DateTimeToUnix(TDateTime value);
TDateTime JulianDateToDateTime(double julianDay);
double DateTimeToJulianDate(TDateTime value);
TDateTime IncHour(TDateTime value, int64_t hours);
TDateTime IncMinute(TDateTime value, int64_t minutes);
TDateTime IncSecond(TDateTime value, int64_t seconds);
TDateTime IncMilliSecond(TDateTime value, int64_t msecs);
// Moves by whole calendar months; the day is cut to the last day of the new
// month (2024-01-31 plus one month is 2024-02-29). The time is kept.
TDateTime IncMonth(TDateTime value, int months);
// The absolute distance of two date-times in days, fraction included.
double DaySpan(TDateTime a, TDateTime b);
// 1..366.
int DayOfTheYear(TDateTime value);
// The ISO 8601 week number (weeks start on Monday; week 1 holds the year's
// first Thursday).
int WeekOfTheYear(TDateTime value);

// --- Text -----------------------------------------------------------------

// The format letters, case-insensitive:
//   d dd        day of the month (at least one / two digits)
//   ddd dddd    short / long day name
//   ddddd       short date format, dddddd long date format
//   m mm        month (one / two digits); an m right after an h means minutes
//   mmm mmmm    short / long month name
//   yy yyyy     two-digit year / year with at least four digits
//   h hh        hour; n nn minute; s ss second
//   z zz        milliseconds without padding, zzz (and longer) three digits
//   am/pm a/p   the marker as written; ampm the settings' AM/PM strings;
//               any of them makes h count on a 12-hour clock
//   aaa aaaa    short / long day name
//   c           short date, then a blank and the long time unless midnight
//   t tt        short / long time format
//   / :         the settings' date / time separator
//   "..." '...' literal text
// Anything else is copied as it stands.

// The decoded fields a format is applied to. Fraction is milliseconds for
// a date-time; a caller with finer fractions (SQL time stamps) passes its
// own fraction and TFractionStyle::Digits.
struct TDateTimeFields {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0;
  uint32_t Fraction = 0;
};
enum class TFractionStyle {
  Milliseconds,  // z: no padding; zzz: three digits
  Digits,        // z..z (n letters): the fraction with at least n (at most 7)
                 // digits, cut to its first n characters
};
// Applies the format letters to the fields and appends the text to out.
// Day and month names come from the settings; the day of the week is
// computed from the date (an impossible date gives Sunday).
void FormatDateTimeFields(std::string& out, std::string_view format,
                          const TDateTimeFields& fields, const TFormatSettings& settings,
                          TFractionStyle style = TFractionStyle::Milliseconds);
// The fields of a date-time (all zero for a value outside years 1..9999).
TDateTimeFields DateTimeToFields(TDateTime value);


// Formats by the format letters above; an empty format is "c". A value that
// is not finite or lies outside years 1..9999 raises EConvertError
// "%g is not a valid date-time value".
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = DefaultFormatSettings());
// "c": short date, plus a blank and the long time unless it is midnight.
std::string DateTimeToStr(TDateTime value,
                          const TFormatSettings& settings = DefaultFormatSettings());
// Short date.
std::string DateToStr(TDateTime value,
                      const TFormatSettings& settings = DefaultFormatSettings());
// Long time.
std::string TimeToStr(TDateTime value,
                      const TFormatSettings& settings = DefaultFormatSettings());

// Parsing: a date, a time, or a date followed by a time; blanks around the
// numbers and separators are allowed. The Try forms never raise.
// - A date is two or three numbers joined by the settings' date separator,
//   in the order of the first of the letters y, m, d in the short date
//   format (month first when there is none). A first number of more than
//   two digits is always the year ("2024-03-05" under "d/m/y"). Without a
//   year the current year is taken; a year of one or two digits falls
//   within TwoDigitYearCenturyWindow years before now and after.
// - A time is hours and minutes joined by the time separator, optional
//   seconds, optional fraction of a second after the decimal separator
//   (".5" is 500 ms; digits past the third are dropped), and an optional
//   AM/PM marker (the settings' strings or "AM"/"PM", before or after). A
//   lone number is a time only with a marker ("10 PM").
bool TryStrToDate(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = DefaultFormatSettings());
// Raise EConvertError "'%s' is not a valid date" / "'%s' is not a valid time"
// / "'%s' is not a valid date and time".
TDateTime StrToDate(std::string_view text,
                    const TFormatSettings& settings = DefaultFormatSettings());
TDateTime StrToTime(std::string_view text,
                    const TFormatSettings& settings = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view text,
                        const TFormatSettings& settings = DefaultFormatSettings());

// Date text as SQL and Access expressions write it, read with its time:
// "yyyy-mm-dd" or "yyyy/mm/dd", or "m/d/yyyy" (month first, as Access writes
// dates in expressions), each optionally followed by a blank or "T" and a
// time; or a time alone (day 0). A time is "h:nn", "h:nn:ss" or
// "h:nn:ss.fff" (any number of fraction digits, kept to the millisecond)
// with an optional "AM"/"PM". Blanks around the text are allowed. False,
// and value left alone, for any other text or a date or time that does not
// exist.
bool ParseVirtualDateTime(std::string_view text, TDateTime& value);

// --- Clock and time zone --------------------------------------------------

// The local date and time now.
TDateTime Now();
// The local date today, at midnight.
TDateTime Date();
// The local UTC offset in minutes now (positive east of UTC).
int GetUtcOffsetMinutes();
// The local UTC offset in minutes in effect at the given local date-time.
int GetUtcOffsetMinutes(TDateTime local);
