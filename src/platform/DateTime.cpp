/*
 * Converts a date-time held as a floating day count, where 0 is 1899-12-30 and the fraction's
 * magnitude is the time of day, to and from calendar fields, text, millisecond counts and clock
 * time. Decoding rounds to whole milliseconds in TryDateTimeToTimeStamp, so date and time parts
 * agree near midnight. Arithmetic runs on a linear millisecond count, because values before day 0
 * do not grow with time inside a day. Formatting interprets a format string in FieldFormatter;
 * parsing uses TextScanner with the caller's settings, or TDateTextReader for fixed layouts. The
 * Try functions answer false where their raising partners throw EConvertError.
 */
#include "platform/DateTime.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

namespace chr = std::chrono;

// Day number 0. Earlier dates have negative day numbers, and 1900-01-01 is day 2.
constexpr chr::sys_days kEpoch = chr::sys_days{chr::year{1899} / chr::December / 30};
// Time-stamp day numbers of 0001-01-01 and 9999-12-31.
constexpr int32_t kFirstDay = 1;
constexpr int32_t kLastDay = 3652059;

// The rounded (day, milliseconds) pair of a value; false for a value that is
// not finite or lies far outside any calendar (the day must fit 32 bits).
// The whole part names the day and the fraction's magnitude the time of day
// (for negative values too); a time that rounds up to 24:00 is midnight of
// the next calendar day.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  if (!std::isfinite(value) || std::fabs(value) > 1.0e8) return false;
  // For -1.25 the whole part is -1 (1899-12-29) and the magnitude 0.25 gives 06:00. For
  // -1.9999999999 the time rounds to a full day, so the day moves forward from -1 to 0.
  const double whole = std::trunc(value);
  long long day = static_cast<long long>(whole);
  long long ms = std::llround(std::fabs(value - whole) * MSecsPerDay);  // halves away from zero
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    ++day;
  }
  stamp.Date = static_cast<int32_t>(DateDelta + day);
  stamp.Time = static_cast<int32_t>(ms);
  return true;
}

[[noreturn]] void InvalidDateTimeValue(TDateTime value) {
  throw EConvertError(Format("%g is not a valid date-time value", value));
}

// Takes 64-bit numbers so that a day outside the int32 range can be reported before anything
// narrows it.
[[noreturn]] void InvalidTimeStamp(int64_t date, int64_t time) {
  throw EConvertError(Format("'%d.%d' is not a valid timestamp", date, time));
}

// Saturates instead of wrapping, so a year far out of range cannot turn into a valid one.
int ClampInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

// --- Calendar ---------------------------------------------------------------

bool IsLeapYear(int year) {
  // 1900 is no leap year, 2000 is one.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInAMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days for a month that does not exist, so that no day number can pass a comparison with
  // the result.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The fields must already form a real date, since nothing is checked here; TryEncodeDate does that
// before it calls.
int DateToDayNumber(int year, int month, int day) {
  chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                          chr::day{static_cast<unsigned>(day)}};
  return static_cast<int>((chr::sys_days{ymd} - kEpoch).count());
}

// The inverse of DateToDayNumber. DecodeDateFully limits the day number to years 1 to 9999 before
// it calls.
void DayNumberToDate(int dayNumber, int& year, int& month, int& day) {
  const chr::year_month_day ymd{kEpoch + chr::days{dayNumber}};
  year = static_cast<int>(ymd.year());
  month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// --- Encode and decode ------------------------------------------------------

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // The month is tested before DaysInAMonth is asked, and value is written only when all fields
  // pass.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  value = DateToDayNumber(year, month, day);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value))
    throw EConvertError(Format("%d-%d-%d is not a valid date specification", year, month, day));
  return value;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
      msec < 0 || msec >= 1000)
    return false;
  // The largest sum is 86399999, which fits an int, so the result lies in [0, 1). 06:00 is
  // 21600000 / 86400000 = 0.25. An hour of 24 and a second of 60 have been refused above.
  value = static_cast<double>(hour * 3600000 + minute * 60000 + second * 1000 + msec) /
          MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime value;
  if (!TryEncodeTime(hour, minute, second, msec, value))
    throw EConvertError(Format("%d:%d:%d.%d is not a valid time specification", hour, minute,
                               second, msec));
  return value;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int msec, TDateTime& value) {
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
    return false;
  // Before day 0 the time is subtracted, because decoding reads the fraction's magnitude:
  // 1899-12-29 06:00 is -1 - 0.25 = -1.25. Adding would give -0.75, which reads as 18:00 on
  // 1899-12-30.
  value = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec) {
  // The date is encoded first, so when both parts are bad the exception names the date.
  TDateTime date = EncodeDate(year, month, day);
  TDateTime time = EncodeTime(hour, minute, second, msec);
  return date >= 0 ? date + time : date - time;
}

// On failure all four results are zero. Year 0 is no valid year, and callers that go through
// DecodeDate, which drops the bool, test for it.
bool DecodeDateFully(TDateTime value, int& year, int& month, int& day, int& dayOfWeek) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp) || stamp.Date < kFirstDay || stamp.Date > kLastDay) {
    year = month = day = dayOfWeek = 0;
    return false;
  }
  DayNumberToDate(stamp.Date - DateDelta, year, month, day);
  // Sunday is 1 and Saturday 7: day 1 gives 1 % 7 + 1 = 2, day 7 gives 1.
  dayOfWeek = stamp.Date % 7 + 1;  // day 1 (0001-01-01) was a Monday
  return true;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int dow;
  DecodeDateFully(value, year, month, day, dow);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  TTimeStamp stamp;
  // Only the wide limit of TryDateTimeToTimeStamp applies here, so a value outside years 1 to 9999
  // can still give a time while DecodeDate gives zeros.
  if (!TryDateTimeToTimeStamp(value, stamp)) {
    hour = minute = second = msec = 0;
    return;
  }
  int t = stamp.Time;
  // 45296789 ms splits into 12 hours, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds and 789 ms.
  hour = t / 3600000;
  minute = t / 60000 % 60;
  second = t / 1000 % 60;
  msec = t % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  // Both calls round the same value the same way, so a time just short of midnight gives the next
  // date together with 00:00, never the old date with 00:00.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
}

int DayOfWeek(TDateTime value) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  int r = stamp.Date % 7;
  // The remainder of a negative day is negative in C++. Day -1 gives -1, then 6, and the answer 7,
  // a Saturday. Unlike DecodeDateFully, this accepts days outside years 1 to 9999.
  if (r < 0) r += 7;
  return r + 1;
}

// --- Time stamps ------------------------------------------------------------

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) InvalidDateTimeValue(value);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  // Day 0 and earlier are refused, so the earliest stamp accepted is 0001-01-01.
  if (stamp.Time < 0 || stamp.Date <= 0) InvalidTimeStamp(stamp.Date, stamp.Time);
  const double days = static_cast<double>(stamp.Date) - DateDelta;
  const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
  // The same sign rule as in EncodeDateTime: before 1899-12-30 the time of day makes the value
  // smaller.
  return days >= 0 ? days + fraction : days - fraction;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // 9.0e15 ms is about 104 million days, so the day below fits 32 bits. The error shows the count
  // converted to days.
  if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e15) InvalidDateTimeValue(msecs / MSecsPerDay);
  const long long total = static_cast<long long>(msecs);
  // Division truncates toward zero, so a negative count can leave a negative Time: -1 ms gives day
  // 0 and Time -1, a stamp that TimeStampToDateTime refuses.
  const long long date = total / MSecsPerDay;
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(date);
  stamp.Time = static_cast<int32_t>(total - date * MSecsPerDay);
  return stamp;
}

// --- Date arithmetic --------------------------------------------------------

int64_t DateTimeToMilliseconds(TDateTime value) {
  // The count starts at day 0 of the time stamps, the day before 0001-01-01. It rises steadily
  // with time, also before 1899-12-30, so sums and differences of it are plain integer arithmetic.
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  return static_cast<int64_t>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TDateTime MillisecondsToDateTime(int64_t msecs) {
  int64_t date = msecs / MSecsPerDay;
  int64_t time = msecs % MSecsPerDay;
  // Brings the remainder into 0 to one day less a millisecond, which rounds the day down for
  // negative counts: -1 becomes day -1 with 86399999 ms.
  if (time < 0) {
    time += MSecsPerDay;
    --date;
  }
  // Checked while date is still 64 bits wide; the narrowing below relies on it.
  if (date < kFirstDay || date > kLastDay) InvalidTimeStamp(date, time);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(date);
  stamp.Time = static_cast<int32_t>(time);
  return TimeStampToDateTime(stamp);
}

namespace {
TDateTime IncBy(TDateTime value, int64_t count, int64_t unitMs) {
  // Counts beyond +-10^12 units cannot land inside years 1..9999 for any unit.
  constexpr int64_t kLimit = 1000000000000LL;
  if (count > kLimit || count < -kLimit) InvalidTimeStamp(count > 0 ? INT32_MAX : 0, 0);
  // The step is added to the linear count, not to the value. 1899-12-29 06:00 is -1.25, and one
  // hour later must be about -1.2917 (07:00); adding 1/24 to the value would give 05:00.
  return MillisecondsToDateTime(DateTimeToMilliseconds(value) + count * unitMs);
}
}  // namespace

TDateTime IncHour(TDateTime value, int64_t hours) { return IncBy(value, hours, 3600000); }
TDateTime IncMinute(TDateTime value, int64_t minutes) { return IncBy(value, minutes, 60000); }
TDateTime IncSecond(TDateTime value, int64_t seconds) { return IncBy(value, seconds, 1000); }
TDateTime IncMilliSecond(TDateTime value, int64_t msecs) { return IncBy(value, msecs, 1); }

TDateTime IncMonth(TDateTime value, int months) {
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  int year, month, day;
  DecodeDate(value, year, month, day);
  // DecodeDate reports a value outside the calendar only through year 0.
  if (year == 0) InvalidDateTimeValue(value);
  // Months are counted from year 0 with January as 0. 2024-01-31 plus one month is 24289, which is
  // year 2024 with remainder 1, so February, and the day is cut from 31 to 29.
  const long long total = static_cast<long long>(year) * 12 + (month - 1) + months;
  // Rounds down for negative totals so that the month stays in 1 to 12: -1 gives year -1 and month
  // 12. EncodeDate then refuses any year below 1.
  const long long newYear = total >= 0 ? total / 12 : -((-total + 11) / 12);
  const int newMonth = static_cast<int>(total - newYear * 12) + 1;
  const int y = ClampInt(newYear);
  const int d = std::min(day, DaysInAMonth(y, newMonth));
  TDateTime date = EncodeDate(y, newMonth, d);
  TTimeStamp result;
  result.Date = static_cast<int32_t>(static_cast<int64_t>(date) + DateDelta);
  // The time comes from the stamp as whole milliseconds, so moving the date cannot shift it by a
  // rounding error.
  result.Time = stamp.Time;
  return TimeStampToDateTime(result);
}

double DaySpan(TDateTime a, TDateTime b) {
  // The values themselves cannot be subtracted across day 0: 1899-12-29 06:00 (-1.25) and
  // 1899-12-30 06:00 (0.25) differ by 1.5 but lie one day apart.
  const int64_t diff = DateTimeToMilliseconds(a) - DateTimeToMilliseconds(b);
  return static_cast<double>(diff < 0 ? -diff : diff) / MSecsPerDay;
}

int DayOfTheYear(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  if (year == 0) InvalidDateTimeValue(value);
  // The added 1 makes January 1 day 1; December 31 is 365 or 366.
  return DateToDayNumber(year, month, day) - DateToDayNumber(year, 1, 1) + 1;
}

int WeekOfTheYear(TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  if (year == 0) InvalidDateTimeValue(value);
  const chr::sys_days date = kEpoch + chr::days{DateToDayNumber(year, month, day)};
  const unsigned isoDay = chr::weekday{date}.iso_encoding();  // Monday 1 .. Sunday 7
  // An ISO week belongs to the year that holds its Thursday. Friday 2021-01-01 has isoDay 5, so
  // its Thursday is 2020-12-31, 365 days after January 1 of 2020: 365 / 7 + 1 = week 53. The year
  // taken below is therefore the Thursday's, which can differ from that of the date.
  const chr::sys_days thursday = date - chr::days{isoDay} + chr::days{4};
  const chr::year_month_day ty{thursday};
  const chr::sys_days jan1 = chr::sys_days{ty.year() / chr::January / 1};
  return static_cast<int>((thursday - jan1).count() / 7 + 1);
}

// --- Formatting -------------------------------------------------------------

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWithText(std::string_view text, size_t pos, std::string_view word) {
  // pos must not exceed text.size(), or the unsigned subtraction wraps.
  return text.size() - pos >= word.size() && AsciiSameText(text.substr(pos, word.size()), word);
}

// Lead bytes of the double-byte code pages: the byte after one belongs to
// the same character and is never read as a format letter.
bool IsDbcsLeadByte(unsigned char c) {
  // ASCII bytes are answered here without asking for the code page.
  if (c < 0x81 || c > 0xFE) return false;
  switch (ProcessCodePage()) {
    case 932: return c <= 0x9F || c >= 0xE0;
    case 936: case 949: case 950: return true;
    default: return false;
  }
}

void AppendNumber(std::string& out, long long value, int minDigits) {
  // The sign is not counted in minDigits: -5 with three digits gives "-005". Longer numbers are
  // never cut.
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < minDigits)
    out.append(static_cast<size_t>(minDigits) - digits.size(), '0');
  out += digits;
}

// Interprets one format string for one set of fields and appends to the caller's string. It keeps
// references to the output, the fields and the settings, so all three must outlive it.
class FieldFormatter {
public:
  FieldFormatter(std::string& out, const TDateTimeFields& f, const TFormatSettings& s,
                 TFractionStyle style)
      : FOut(out), F(f), S(s), FStyle(style) {
    // The clamps keep the fields within what the chrono types can hold. When they form no real
    // date the weekday falls back to 1, so the name lookups by FDayOfWeek - 1 stay inside 0 to 6.
    chr::year_month_day ymd{chr::year{std::clamp(f.Year, -32767, 32767)},
                            chr::month{static_cast<unsigned>(std::clamp(f.Month, 0, 255))},
                            chr::day{static_cast<unsigned>(std::clamp(f.Day, 0, 255))}};
    FDayOfWeek = ymd.ok() ? static_cast<int>(chr::weekday{chr::sys_days{ymd}}.c_encoding()) + 1 : 1;
  }

  void Run(std::string_view fmt, int level) {
    // The caller's format runs at level 0 and a settings format at level 1. A settings format that
    // names itself or another one therefore cannot recurse without end.
    if (level >= 2) return;  // a format named inside a nested format adds nothing
    bool twelveHour = false;
    char last = 0;
    size_t i = 0;
    while (i < fmt.size()) {
      const char c = fmt[i];
      // The pair is copied whole, because the second byte may equal an ASCII letter or a quote.
      if (IsDbcsLeadByte(static_cast<unsigned char>(c)) && i + 1 < fmt.size()) {
        FOut.append(fmt.substr(i, 2));
        i += 2;
        continue;
      }
      char token = AsciiUpperChar(c);
      if (IsAsciiLetter(c)) {
        // M means minutes when the last format letter was H, so "hh:mm" works. Separators and
        // quoted text do not change last. The token is stored as N, so a further M is the month
        // again.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      size_t count = 1;
      // A run of one letter in either case is a single token, and its length picks the form. Other
      // characters are taken one at a time.
      if (IsAsciiLetter(c))
        while (i + count < fmt.size() && AsciiUpperChar(fmt[i + count]) == AsciiUpperChar(c)) ++count;
      // The cap only keeps n small for the int; i still advances by the full count.
      const int n = static_cast<int>(std::min<size_t>(count, 100));
      switch (token) {
        case '"':
        case '\'': {
          // Quoted text is copied without its quotes. A missing closing quote takes the rest of
          // the format.
          size_t end = fmt.find(c, i + 1);
          if (end == std::string_view::npos) end = fmt.size();
          FOut.append(fmt.substr(i + 1, end - i - 1));
          i = end < fmt.size() ? end + 1 : end;
          continue;
        }
        case '/':
          // A separator of '\0' in the settings means none, and nothing is written.
          if (S.DateSeparator != '\0') FOut.push_back(S.DateSeparator);
          ++i;
          continue;
        case ':':
          if (S.TimeSeparator != '\0') FOut.push_back(S.TimeSeparator);
          ++i;
          continue;
        case 'A':
          i += AmPm(fmt, i, twelveHour);
          continue;
        case 'C':
          Run(S.ShortDateFormat, level + 1);
          // At midnight sharp only the date is written. The blank is left out where the nested
          // level would write nothing.
          if (F.Hour != 0 || F.Minute != 0 || F.Second != 0 || F.Fraction != 0) {
            if (level + 1 < 2) FOut.push_back(' ');
            Run(S.LongTimeFormat, level + 1);
          }
          break;
        case 'D':
          // Up to two letters give the number, three and four the day names, five the short date
          // format and more the long one.
          if (n <= 2) AppendNumber(FOut, F.Day, n);
          else if (n == 3) FOut += S.ShortDayNames[FDayOfWeek - 1];
          else if (n == 4) FOut += S.LongDayNames[FDayOfWeek - 1];
          else if (n == 5) Run(S.ShortDateFormat, level + 1);
          else Run(S.LongDateFormat, level + 1);
          break;
        case 'M':
          // A name is written only for months 1 to 12, since the month is used as an index and the
          // fields may come straight from a caller.
          if (n <= 2) AppendNumber(FOut, F.Month, n);
          else if (F.Month >= 1 && F.Month <= 12)
            FOut += n == 3 ? S.ShortMonthNames[F.Month - 1] : S.LongMonthNames[F.Month - 1];
          break;
        case 'Y':
          // Three or more letters write at least four digits. One or two write the year within its
          // century, so 2005 becomes "05".
          if (n > 2) AppendNumber(FOut, F.Year, 4);
          else AppendNumber(FOut, F.Year % 100, 2);
          break;
        case 'H': {
          int hour = F.Hour;
          // A 12-hour clock applies when a marker came earlier in this format or follows before
          // the next H. Hour 0 becomes 12, 13 becomes 1, and 12 stays.
          if (twelveHour || AmPmFollows(fmt, i + count)) {
            if (hour == 0) hour = 12;
            else if (hour > 12) hour -= 12;
          }
          AppendNumber(FOut, hour, std::min(n, 2));
          break;
        }
        case 'N':
          AppendNumber(FOut, F.Minute, std::min(n, 2));
          break;
        case 'S':
          AppendNumber(FOut, F.Second, std::min(n, 2));
          break;
        case 'Z':
          if (FStyle == TFractionStyle::Milliseconds) {
            // One or two letters write 7 ms as "7", three or more as "007".
            AppendNumber(FOut, F.Fraction, n <= 2 ? 1 : 3);
          } else {
            std::string digits;
            AppendNumber(digits, F.Fraction, std::min(n, 7));
            FOut += digits.substr(0, static_cast<size_t>(n));
          }
          break;
        case 'T':
          Run(n == 1 ? S.ShortTimeFormat : S.LongTimeFormat, level + 1);
          break;
        default:
          // Letters with no meaning are copied as the whole run, other characters singly.
          FOut.append(fmt.substr(i, count));
          break;
      }
      i += count;
    }
  }

private:
  // Handles the letters starting with A at pos; answers how many format
  // characters were used.
  size_t AmPm(std::string_view fmt, size_t pos, bool& twelveHour) {
    // The markers are tried in a fixed order, and only the AM/PM forms turn on the 12-hour clock
    // for the hours that follow in the same format.
    const bool am = F.Hour < 12;
    if (StartsWithText(fmt, pos, "am/pm")) {
      // The text comes from the format itself, so its case is kept: "AM/PM" gives "AM" or "PM",
      // and "am/pm" gives "am" or "pm". In the afternoon the two letters after the slash are
      // taken.
      FOut.append(fmt.substr(am ? pos : pos + 3, 2));
      twelveHour = true;
      return 5;
    }
    if (StartsWithText(fmt, pos, "a/p")) {
      FOut.push_back(fmt[am ? pos : pos + 2]);
      twelveHour = true;
      return 3;
    }
    if (StartsWithText(fmt, pos, "ampm")) {
      FOut += am ? S.TimeAMString : S.TimePMString;
      twelveHour = true;
      return 4;
    }
    // Four letters are tried before three; otherwise "aaaa" would give the short name and leave an
    // A behind.
    if (StartsWithText(fmt, pos, "aaaa")) {
      FOut += S.LongDayNames[FDayOfWeek - 1];
      return 4;
    }
    if (StartsWithText(fmt, pos, "aaa")) {
      FOut += S.ShortDayNames[FDayOfWeek - 1];
      return 3;
    }
    // An A that starts no marker is copied alone, and Run looks at the next character afresh.
    FOut.push_back(fmt[pos]);
    return 1;
  }

  // True when an AM/PM, A/P or AMPM marker comes before the next H
  // (quoted text skipped).
  static bool AmPmFollows(std::string_view fmt, size_t pos) {
    while (pos < fmt.size()) {
      const char c = fmt[pos];
      if (IsDbcsLeadByte(static_cast<unsigned char>(c))) {
        // This may step past the end, which only ends the loop.
        pos += 2;
        continue;
      }
      if (c == '"' || c == '\'') {
        size_t end = fmt.find(c, pos + 1);
        if (end == std::string_view::npos) return false;
        pos = end + 1;
        continue;
      }
      const char u = AsciiUpperChar(c);
      // A marker behind the next H belongs to that hour, not to the one being written.
      if (u == 'H') return false;
      if (u == 'A' && (StartsWithText(fmt, pos, "am/pm") || StartsWithText(fmt, pos, "a/p") ||
                       StartsWithText(fmt, pos, "ampm")))
        return true;
      ++pos;
    }
    return false;
  }

  std::string& FOut;
  const TDateTimeFields& F;
  const TFormatSettings& S;
  TFractionStyle FStyle;
  int FDayOfWeek = 1;
};

}  // namespace

void FormatDateTimeFields(std::string& out, std::string_view format,
                          const TDateTimeFields& fields, const TFormatSettings& settings,
                          TFractionStyle style) {
  FieldFormatter formatter(out, fields, settings, style);
  // An empty format means "C", the short date followed by the long time unless that is midnight.
  formatter.Run(format.empty() ? std::string_view("C") : format, 0);
}

TDateTimeFields DateTimeToFields(TDateTime value) {
  TDateTimeFields f;
  int msec = 0;
  // The fields are zero for a value outside the calendar and no error is raised, so callers that
  // need one check first, as FormatDateTime does.
  DecodeDate(value, f.Year, f.Month, f.Day);
  DecodeTime(value, f.Hour, f.Minute, f.Second, msec);
  f.Fraction = static_cast<uint32_t>(msec);
  return f;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp) || stamp.Date < kFirstDay || stamp.Date > kLastDay)
    InvalidDateTimeValue(value);
  std::string out;
  FormatDateTimeFields(out, format, DateTimeToFields(value), settings);
  return out;
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("", value, settings);
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  // Five letters select the settings' short date format.
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  // Two letters select the settings' long time format.
  return FormatDateTime("tt", value, settings);
}

// --- Parsing ----------------------------------------------------------------

namespace {

enum class DateOrder { DMY, MDY, YMD };

// The order of day, month and year in a short date format: the first of
// the letters y, m and d decides (month first when there is none).
DateOrder GetDateOrder(std::string_view fmt) {
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    // Quoted text is skipped so that its letters cannot decide the order. An unclosed quote ends
    // the search with month first.
    if (c == '"' || c == '\'') {
      size_t end = fmt.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    switch (AsciiUpperChar(c)) {
      // E counts as a year letter too.
      case 'E': case 'Y': return DateOrder::YMD;
      case 'M': return DateOrder::MDY;
      case 'D': return DateOrder::DMY;
      default: break;
    }
  }
  return DateOrder::MDY;
}

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // A fixed year stands in when the local time cannot be had.
  if (!localtime_r(&now, &local)) return 2000;
  return local.tm_year + 1900;
}

// A cursor over the text for the parsers that follow the settings. Most reads skip blanks first
// and leave them skipped even when they fail, so a caller that cares about blanks saves Pos and
// restores it. The text is only viewed and must outlive the scanner.
class TextScanner {
public:
  explicit TextScanner(std::string_view text) : FText(text) {}

  void Blanks() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }
  bool AtEnd() {
    Blanks();
    return FPos >= FText.size();
  }
  // Decimal digits (at most 9 are kept as value; more make the number
  // too large for any field). length = number of digits read.
  bool Number(int& value, int& length) {
    Blanks();
    const size_t start = FPos;
    long long v = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      // Stops adding digits once nine are held, so v stays below 10^9 and fits an int. The length
      // still counts every digit, leading zeros included, which lets ScanDate tell the year "0024"
      // from "24".
      if (v < 100000000) v = v * 10 + (FText[FPos] - '0');
      ++FPos;
    }
    if (FPos == start) return false;
    length = static_cast<int>(FPos - start);
    value = static_cast<int>(v);
    return true;
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t pos) { FPos = pos; }
  bool AtBlank() const { return FPos < FText.size() && FText[FPos] == ' '; }
  // A month name of the settings, long or short, ASCII case ignored, not
  // followed by another letter; the longest that matches is taken.
  bool MonthName(const TFormatSettings& s, int& month) {
    Blanks();
    size_t best = 0;
    for (int m = 0; m < 12; ++m)
      for (const std::string* name : {&s.LongMonthNames[m], &s.ShortMonthNames[m]}) {
        // Only a name longer than the best so far is tried, so an empty name never matches.
        if (name->size() <= best || !StartsWithText(FText, FPos, *name)) continue;
        size_t end = FPos + name->size();
        // Without this test "Mar" would match the beginning of a longer word. Only ASCII letters
        // count as a continuation.
        if (end < FText.size() && IsAsciiLetter(FText[end])) continue;
        best = name->size();
        month = m + 1;
      }
    FPos += best;
    return best > 0;
  }
  bool Char(char c) {
    Blanks();
    // A separator of '\0' never matches, in line with the formatter, which writes none.
    if (c == '\0' || FPos >= FText.size() || FText[FPos] != c) return false;
    ++FPos;
    return true;
  }
  bool Word(std::string_view word) {
    Blanks();
    // An empty word is refused; otherwise an empty AM text in the settings would match everywhere.
    if (word.empty() || !StartsWithText(FText, FPos, word)) return false;
    FPos += word.size();
    return true;
  }
  // Fraction digits right after the decimal separator, as milliseconds
  // (".5" is 500 ms; digits past the third are dropped).
  bool Fraction(int& msec) {
    const size_t start = FPos;
    int value = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      if (FPos - start < 3) value = value * 10 + (FText[FPos] - '0');
      ++FPos;
    }
    const size_t digits = FPos - start;
    if (digits == 0) return false;
    // Missing places are filled with zeros: ".05" reads 5 from two digits and becomes 50 ms.
    for (size_t d = digits; d < 3; ++d) value *= 10;
    msec = value;
    return true;
  }

private:
  std::string_view FText;
  size_t FPos = 0;
};

// One part of a date: a number, or a month name as "mmm" and "mmmm" write it.
struct DatePart {
  int Value = 0;
  int Length = 0;
  bool Name = false;
};

bool ScanDatePart(TextScanner& sc, const TFormatSettings& s, DatePart& part) {
  // A month name leaves Length at 0; for a number, Length is the count of digits typed.
  part.Name = sc.MonthName(s, part.Value);
  return part.Name || sc.Number(part.Value, part.Length);
}

// The separator between two parts: the settings' date separator, or blanks
// in a date with a month name ("05 Mar 2024", "March 5 2024").
bool ScanDateSeparator(TextScanner& sc, const TFormatSettings& s, bool nameBefore) {
  size_t pos = sc.Pos();
  if (sc.Char(s.DateSeparator)) return true;
  // Char has skipped the blanks, so the position goes back for AtBlank to see them.
  sc.SetPos(pos);
  if (!sc.AtBlank()) return false;
  if (nameBefore) return true;
  int month;
  bool nameFollows = sc.MonthName(s, month);
  // The name was only looked at; the next ScanDatePart reads it again.
  sc.SetPos(pos);
  return nameFollows;
}

bool ScanDate(TextScanner& sc, const TFormatSettings& s, TDateTime& value) {
  DatePart parts[3];
  int count = 0;
  // Two parts are the least a date can have; a missing year becomes the current one.
  if (!ScanDatePart(sc, s, parts[0]) || !ScanDateSeparator(sc, s, parts[0].Name) || !ScanDatePart(sc, s, parts[1]))
    return false;
  count = 2;
  size_t afterTwo = sc.Pos();
  if (ScanDateSeparator(sc, s, parts[0].Name || parts[1].Name)) {
    // After a second separator the third part is required.
    if (!ScanDatePart(sc, s, parts[2])) return false;
    count = 3;
  } else {
    // A time may follow a two-part date, so its text stays unread.
    sc.SetPos(afterTwo);
  }
  int names = 0;
  for (int i = 0; i < count; ++i) names += parts[i].Name ? 1 : 0;
  // With at most one name, the array below receives one number for two parts and two numbers for
  // three.
  if (names > 1) return false;
  DateOrder order = GetDateOrder(s.ShortDateFormat);
  int year = 0, month = 0, day = 0, yearLength = 4;
  if (names == 1) {
    // The name is the month; the numbers are the day and the year, the year
    // first when the format puts it first or the first number has more
    // than two digits.
    const DatePart* numbers[2] = {nullptr, nullptr};
    int n = 0;
    for (int i = 0; i < count; ++i)
      if (parts[i].Name) month = parts[i].Value;
      else numbers[n++] = &parts[i];
    if (count == 2) {
      year = CurrentYear();
      day = numbers[0]->Value;
    } else if (order == DateOrder::YMD || numbers[0]->Length > 2) {
      year = numbers[0]->Value;
      yearLength = numbers[0]->Length;
      day = numbers[1]->Value;
    } else {
      day = numbers[0]->Value;
      year = numbers[1]->Value;
      yearLength = numbers[1]->Length;
    }
  } else if (count == 3) {
    const int n1 = parts[0].Value, n2 = parts[1].Value, n3 = parts[2].Value;
    // A first number of more than two digits can only be a year.
    if (parts[0].Length > 2) order = DateOrder::YMD;
    switch (order) {
      case DateOrder::MDY: year = n3; yearLength = parts[2].Length; month = n1; day = n2; break;
      case DateOrder::DMY: year = n3; yearLength = parts[2].Length; month = n2; day = n1; break;
      default: year = n1; yearLength = parts[0].Length; month = n2; day = n3; break;
    }
  } else {
    // Without a year, year-first formats read month then day, the same as month-first ones.
    year = CurrentYear();
    if (order == DateOrder::DMY) {
      day = parts[0].Value;
      month = parts[1].Value;
    } else {
      month = parts[0].Value;
      day = parts[1].Value;
    }
  }
  // Only a typed year of one or two digits is moved into a century. With the current year 2024 and
  // a window of 50, base is 1974: 80 becomes 1980, while 30 becomes 1930, lies below base and ends
  // as 2030. With a window of 0 the year stays in the current century.
  if (count == 3 && yearLength <= 2) {
    const int window = s.TwoDigitYearCenturyWindow;
    const int base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window > 0 && year < base) year += 100;
  }
  sc.Blanks();
  // Impossible dates such as February 30 are refused here, not while scanning.
  return TryEncodeDate(year, month, day, value);
}

bool ScanTime(TextScanner& sc, const TFormatSettings& s, TDateTime& value) {
  // -1 means no marker seen. The marker may stand before or after the digits, and the later place
  // is tried only when the first had none.
  int baseHour = -1;
  if (sc.Word(s.TimeAMString) || sc.Word("AM")) baseHour = 0;
  else if (sc.Word(s.TimePMString) || sc.Word("PM")) baseHour = 12;
  int hour, minute = 0, second = 0, msec = 0, length;
  if (!sc.Number(hour, length)) return false;
  bool hasMinutes = false;
  if (sc.Char(s.TimeSeparator)) {
    if (!sc.Number(minute, length)) return false;
    hasMinutes = true;
    if (sc.Char(s.TimeSeparator)) {
      if (!sc.Number(second, length)) return false;
      // After a decimal separator at least one digit must follow directly.
      if (sc.Char(s.DecimalSeparator) && !sc.Fraction(msec)) return false;
    }
  }
  if (baseHour < 0) {
    if (sc.Word(s.TimeAMString) || sc.Word("AM")) baseHour = 0;
    else if (sc.Word(s.TimePMString) || sc.Word("PM")) baseHour = 12;
  }
  // A lone number is a time only with an AM/PM marker ("10 PM").
  if (!hasMinutes && baseHour < 0) return false;
  if (baseHour >= 0) {
    // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM becomes 12, and "13 PM" is
    // refused.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TextScanner sc(text);
  TDateTime date;
  // The whole text must be used up apart from trailing blanks, and value is written only then.
  if (!ScanDate(sc, settings, date) || !sc.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TextScanner sc(text);
  TDateTime time;
  if (!ScanTime(sc, settings, time) || !sc.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings) {
  TextScanner sc(text);
  TDateTime date;
  // Tries a date alone, then a date with a time after it. If neither uses up the text, the whole
  // of it is read again as a time, so "10:30" gives a value on day 0, 1899-12-30.
  if (ScanDate(sc, settings, date)) {
    if (sc.AtEnd()) {
      value = date;
      return true;
    }
    TDateTime time;
    if (ScanTime(sc, settings, time) && sc.AtEnd()) {
      value = date >= 0 ? date + time : date - time;
      return true;
    }
  }
  return TryStrToTime(text, value, settings);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(text, value, settings))
    throw EConvertError(Format("'%s' is not a valid date", text));
  return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(text, value, settings))
    throw EConvertError(Format("'%s' is not a valid time", text));
  return value;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings))
    throw EConvertError(Format("'%s' is not a valid date and time", text));
  return value;
}

// --- Clock and time zone ----------------------------------------------------

TDateTime Now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  // A result of 0 reads as midnight on 1899-12-30.
  if (!localtime_r(&ts.tv_sec, &local)) return 0;
  // The clock may report second 60 in a leap second, which EncodeTime would refuse, so it is held
  // at 59. Milliseconds are cut, not rounded.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, std::min(local.tm_sec, 59),
                        static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int GetUtcOffsetMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is in seconds east of UTC, so two hours ahead gives 120 and five hours behind gives
  // -300.
  return static_cast<int>(local.tm_gmtoff / 60);
}

int GetUtcOffsetMinutes(TDateTime localValue) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(localValue, year, month, day, hour, minute, second, msec);
  // A value outside the calendar has no local date to look up, so the present offset is used.
  if (year == 0) return GetUtcOffsetMinutes();
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative tm_isdst lets mktime decide whether daylight saving time applies on that date, so a
  // summer value gets the summer offset even when asked in winter.
  t.tm_isdst = -1;
  std::time_t when = std::mktime(&t);
  std::tm local{};
  if (!localtime_r(&when, &local)) return GetUtcOffsetMinutes();
  return static_cast<int>(local.tm_gmtoff / 60);
}

TDateTime UnixToDateTime(int64_t seconds) {
  return MillisecondsToDateTime(static_cast<int64_t>(UnixToMSecs(static_cast<double>(seconds))));
}

int64_t DateTimeToUnix(TDateTime value) {
  // In the default rounding mode halves go to the even second: 1.5 and 2.5 both give 2.
  return static_cast<int64_t>(std::nearbyint(MSecsToUnix(static_cast<double>(DateTimeToMilliseconds(value)))));
}

TDateTime JulianDateToDateTime(double julianDay) {
  const double msecs = JulianDateToMSecs(julianDay);
  // Checked before the cast, since a double beyond the int64 range has no defined conversion.
  // MillisecondsToDateTime then applies the narrower calendar limits.
  if (!std::isfinite(msecs) || msecs < -9.0e18 || msecs > 9.0e18)
    throw EConvertError(Format("%g is not a valid date-time value", julianDay));
  return MillisecondsToDateTime(static_cast<int64_t>(std::nearbyint(msecs)));
}

double DateTimeToJulianDate(TDateTime value) {
  return MSecsToJulianDate(static_cast<double>(DateTimeToMilliseconds(value)));
}

namespace {

// A small cursor over date text for ParseVirtualDateTime.
class TDateTextReader {
public:
  explicit TDateTextReader(std::string_view text) : FText(text) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  // Gives '\0' at the end, so callers can compare without testing for it. Take must therefore not
  // be given '\0' there, as it would match and step past the end.
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++FPos;
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && FText[FPos] == ' ') ++FPos;
  }
  // 1 to maxDigits decimal digits; false when there is none.
  bool Number(int maxDigits, int& value, int* digits = nullptr) {
    int n = 0, v = 0;
    // Stops at maxDigits without refusing. In "20240-01-01" the fifth digit stays unread and fails
    // the separator test that follows.
    while (!AtEnd() && n < maxDigits && FText[FPos] >= '0' && FText[FPos] <= '9') {
      v = v * 10 + (FText[FPos] - '0');
      ++FPos;
      ++n;
    }
    if (digits) *digits = n;
    value = v;
    return n > 0;
  }
  bool TakeWord(std::string_view word) {
    if (FText.size() - FPos < word.size()) return false;
    // Only the text is upper-cased, so word must be given in capitals.
    for (size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(FText[FPos + i])) != word[i]) return false;
    FPos += word.size();
    return true;
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t pos) { FPos = pos; }

private:
  std::string_view FText;
  size_t FPos = 0;
};

// Writes year, month and day only on success; ParseVirtualDateTime relies on that to keep its
// default date when the text turns out to be a time.
bool ReadDatePart(TDateTextReader& r, int& year, int& month, int& day) {
  int first, firstDigits;
  if (!r.Number(4, first, &firstDigits)) return false;
  char sep = r.Peek();
  if (sep != '-' && sep != '/') return false;
  r.Take(sep);
  int second, third, thirdDigits;
  // The second separator must equal the first, so "2024-03/05" is refused.
  if (!r.Number(2, second) || !r.Take(sep) || !r.Number(4, third, &thirdDigits)) return false;
  // The length of the first number picks the layout. A year first may use either separator, a
  // month first only slashes and a four-digit year.
  if (firstDigits > 2) {
    // yyyy-mm-dd
    if (thirdDigits > 2) return false;
    year = first, month = second, day = third;
  } else {
    // m/d/yyyy
    if (sep != '/' || thirdDigits != 4) return false;
    month = first, day = second, year = third;
  }
  return true;
}

bool ReadTimePart(TDateTextReader& r, int& hour, int& minute, int& second, int& msec) {
  if (!r.Number(2, hour) || !r.Take(':') || !r.Number(2, minute)) return false;
  second = msec = 0;
  if (r.Take(':')) {
    if (!r.Number(2, second)) return false;
    if (r.Take('.')) {
      int digits = 0;
      int scale = 100;
      while (r.Peek() >= '0' && r.Peek() <= '9') {
        // Each digit is worth a tenth of the one before: ".25" gives 200 + 50 = 250. Digits past
        // the third are read but dropped.
        if (digits < 3) msec += (r.Peek() - '0') * scale;
        scale /= 10;
        ++digits;
        r.Take(r.Peek());
      }
      if (digits == 0) return false;
    }
  }
  size_t before = r.Pos();
  r.SkipBlanks();
  if (r.TakeWord("AM")) {
    // The 1 to 12 limit holds only with a marker. Without one, an hour such as 99 passes here and
    // is refused by TryEncodeDateTime.
    if (hour < 1 || hour > 12) return false;
    if (hour == 12) hour = 0;
  } else if (r.TakeWord("PM")) {
    if (hour < 1 || hour > 12) return false;
    if (hour != 12) hour += 12;
  } else {
    // No marker followed, so the skipped blanks are given back.
    r.SetPos(before);
  }
  return true;
}

}  // namespace

bool ParseVirtualDateTime(std::string_view text, TDateTime& value) {
  TDateTextReader r(text);
  r.SkipBlanks();
  // The default date is day 0, so a time alone gives just its fraction: "18:00" is 0.75.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, msec = 0;
  size_t start = r.Pos();
  bool hasDate = ReadDatePart(r, year, month, day);
  if (hasDate) {
    if (!r.AtEnd() && (r.Peek() == 'T' || r.Peek() == ' ')) {
      size_t before = r.Pos();
      r.Take(r.Peek());
      r.SkipBlanks();
      // Blanks after a lone date are accepted below. A lone T is put back and then fails the end
      // test.
      if (r.AtEnd()) r.SetPos(before);
      else if (!ReadTimePart(r, hour, minute, second, msec)) return false;
    }
  } else {
    r.SetPos(start);
    if (!ReadTimePart(r, hour, minute, second, msec)) return false;
  }
  r.SkipBlanks();
  if (!r.AtEnd()) return false;
  TDateTime result;
  // The readers check only the layout; ranges such as month 13 or minute 75 are refused here,
  // before value is touched.
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, result)) return false;
  value = result;
  return true;
}
