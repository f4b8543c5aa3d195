// The date and time functions of the Access function library.
//
// Dates are date-times (days since 1899-12-30, the fraction the time of
// day). Arithmetic goes along the millisecond time line of the platform, so
// the time of day stays right for dates before 1899-12-30. Intervals are
// the Access letters, compared in lower case.
#include <algorithm>
#include <cmath>

#include "jet/expr/JetFunctionLibrary.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

// The argument as a date; a value that is none raises the conversion error.
TDateTime DateOf(const Variant& v) {
  TDateTime t;
  if (!jetfn::ArgAsDate(v, t))
    throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                       VarTypeAsText(v.VarType()), VarTypeAsText(varDate)));
  return t;
}

std::string IntervalOf(const Variant& v) { return AsciiLowerCase(v.AsString()); }

[[noreturn]] void UnknownInterval(const std::string& interval, const char* function) {
  throw EJetError(Format("Unknown interval \"%s\" for function \"%s\"", interval, function));
}

// The calendar fields of a date, false outside years 1 to 9999.
struct TDateParts {
  int Year = 0, Month = 0, Day = 0, DayOfWeek = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};
bool PartsOf(TDateTime t, TDateParts& p) {
  if (!DecodeDateFully(t, p.Year, p.Month, p.Day, p.DayOfWeek)) return false;
  DecodeTime(t, p.Hour, p.Minute, p.Second, p.MSec);
  return true;
}

[[noreturn]] void OutsideCalendar(TDateTime t) {
  throw EConvertError(Format("%g is not a valid date-time value", t));
}

// The day of the week counted from the first day F (1 Sunday .. 7
// Saturday; 0 counts as Monday), always 1 to 7.
int WeekdayFrom(int dayOfWeek, const Variant& first, const char* name) {
  int f = first.AsInteger();
  if (f < 0 || f > 7) jetfn::InvalidArguments(name);
  if (f == 0) f = 2;
  return (dayOfWeek - f + 7) % 7 + 1;
}

// YEAR .. WEEKDAY: Null for Null and for what is no date. WEEKDAY's
// second argument is the first day of the week.
Variant DatePart(std::span<const Variant> args, int TDateParts::*field) {
  for (const Variant& a : args)
    if (a.IsEmptyOrNull()) return Variant::Null();
  TDateTime t;
  TDateParts p;
  if (!jetfn::ArgAsDate(args[0], t) || !PartsOf(t, p)) return Variant::Null();
  int value = p.*field;
  if (field == &TDateParts::DayOfWeek && args.size() > 1) value = WeekdayFrom(value, args[1], "WEEKDAY");
  return Variant(static_cast<uint16_t>(value));
}

Variant TimeOfDay(TDateTime t) { return Variant::Date(std::fabs(t - std::trunc(t))); }

// TIMER: the second boundaries crossed since midnight.
int64_t SecondsSinceMidnight(TDateTime t) {
  return DateTimeToMilliseconds(t) / 1000 - DateTimeToMilliseconds(std::trunc(t)) / 1000;
}

// The date moved by N units of the millisecond time line; counts far
// beyond the calendar are cut to a count that still lies beyond it, so
// the platform raises its range error instead of overflowing.
TDateTime MoveBy(TDateTime t, int64_t n, int64_t unitMs) {
  const int64_t limit = 1000000000000000LL / unitMs;
  return IncMilliSecond(t, std::clamp(n, -limit, limit) * unitMs);
}

TDateTime MoveMonths(TDateTime t, int64_t months) {
  return IncMonth(t, static_cast<int>(std::clamp<int64_t>(months, -1000000, 1000000)));
}

Variant DateAdd(std::span<const Variant> args) {
  const std::string interval = IntervalOf(args[0]);
  const int64_t n = args[1].AsInt64();
  const TDateTime t = DateOf(args[2]);
  TDateTime r;
  if (interval == "yyyy") r = MoveMonths(t, std::clamp<int64_t>(n, -1000000, 1000000) * 12);
  else if (interval == "m") r = MoveMonths(t, n);
  else if (interval == "y" || interval == "d" || interval == "w") r = MoveBy(t, n, MSecsPerDay);
  else if (interval == "ww") r = MoveBy(t, n, 7LL * MSecsPerDay);
  else if (interval == "h") r = MoveBy(t, n, 3600000);
  else if (interval == "n") r = MoveBy(t, n, 60000);
  else if (interval == "s") r = MoveBy(t, n, 1000);
  else UnknownInterval(interval, "DateAdd");
  return Variant::Date(r);
}

// The calendar day of a date-time (days since 0001-01-01).
int64_t DayNumber(TDateTime t) { return DateTimeToTimeStamp(t).Date; }

// DATEDIFF: Date2 - Date1 in boundaries crossed (new years, months,
// midnights, hours, minutes, seconds), or in whole weeks for "w".
Variant DateDiff(std::span<const Variant> args) {
  const std::string interval = IntervalOf(args[0]);
  const TDateTime t1 = DateOf(args[1]);
  const TDateTime t2 = DateOf(args[2]);
  auto byUnit = [&](int64_t unitMs) {
    return DateTimeToMilliseconds(t2) / unitMs - DateTimeToMilliseconds(t1) / unitMs;
  };
  int64_t r;
  if (interval == "yyyy" || interval == "m") {
    TDateParts a, b;
    if (!PartsOf(t1, a)) OutsideCalendar(t1);
    if (!PartsOf(t2, b)) OutsideCalendar(t2);
    r = interval == "m" ? (int64_t{b.Year} - a.Year) * 12 + (b.Month - a.Month) : int64_t{b.Year} - a.Year;
  } else if (interval == "y" || interval == "d") {
    r = DayNumber(t2) - DayNumber(t1);
  } else if (interval == "w") {
    r = (DayNumber(t2) - DayNumber(t1)) / 7;
  } else if (interval == "h") {
    r = byUnit(3600000);
  } else if (interval == "n") {
    r = byUnit(60000);
  } else if (interval == "s") {
    r = byUnit(1000);
  } else {
    UnknownInterval(interval, "DateDiff");
  }
  return Variant(r);
}

Variant DatePartOf(std::span<const Variant> args) {
  const std::string interval = IntervalOf(args[0]);
  const TDateTime t = DateOf(args[1]);
  TDateParts p;
  if (!PartsOf(t, p)) OutsideCalendar(t);
  int value;
  if (interval == "yyyy") value = p.Year;
  else if (interval == "m") value = p.Month;
  else if (interval == "d") value = p.Day;
  else if (interval == "h") value = p.Hour;
  else if (interval == "n") value = p.Minute;
  else if (interval == "s") value = p.Second;
  else if (interval == "w")
    value = args.size() > 2 && !args[2].IsEmptyOrNull() ? WeekdayFrom(p.DayOfWeek, args[2], "DATEPART") : p.DayOfWeek;
  else if (interval == "y") value = DayOfTheYear(t);
  else if (interval == "ww") value = WeekOfTheYear(t);
  else UnknownInterval(interval, "DatePart");
  return Variant(static_cast<int32_t>(value));
}

// DATEVALUE and TIMEVALUE: the text read as a date, its day or its time.
Variant DateOrTimeValue(const Variant& v, bool date) {
  TDateTime t;
  if (!jetfn::ArgAsDate(v, t))
    throw EConvertError(Format(date ? "'%s' is not a valid date" : "'%s' is not a valid time", v.AsString()));
  return date ? Variant::Date(std::trunc(t)) : TimeOfDay(t);
}

Variant IsDate(const Variant& v) {
  if (v.VarType() == varDate) return Variant(true);
  if (v.IsText()) {
    TDateTime t;
    return Variant(jetfn::ArgAsDate(v, t));
  }
  return Variant(v.IsOrdinal() || v.IsNumeric());
}

}  // namespace

ACCESS_BODY(JetFnDate, Variant::Date(std::trunc(Now())))
ACCESS_BODY(JetFnTime, TimeOfDay(Now()))
ACCESS_BODY(JetFnNow, Variant::Date(Now()))
ACCESS_BODY(JetFnYear, DatePart(call.Args, &TDateParts::Year))
ACCESS_BODY(JetFnMonth, DatePart(call.Args, &TDateParts::Month))
ACCESS_BODY(JetFnDay, DatePart(call.Args, &TDateParts::Day))
ACCESS_BODY(JetFnHour, DatePart(call.Args, &TDateParts::Hour))
ACCESS_BODY(JetFnMinute, DatePart(call.Args, &TDateParts::Minute))
ACCESS_BODY(JetFnSecond, DatePart(call.Args, &TDateParts::Second))
ACCESS_BODY(JetFnWeekday, DatePart(call.Args, &TDateParts::DayOfWeek))
ACCESS_BODY(JetFnDateSerial,
            Variant::Date(EncodeDate(call.Arg(0).AsInteger(), call.Arg(1).AsInteger(), call.Arg(2).AsInteger())))
ACCESS_BODY(JetFnTimeSerial,
            Variant::Date(EncodeTime(call.Arg(0).AsInteger(), call.Arg(1).AsInteger(), call.Arg(2).AsInteger(), 0)))
ACCESS_BODY(JetFnDateAdd, DateAdd(call.Args))
ACCESS_BODY(JetFnDateDiff, DateDiff(call.Args))
ACCESS_BODY(JetFnDatePart, DatePartOf(call.Args))
ACCESS_BODY(JetFnDateValue, DateOrTimeValue(call.Arg(0), true))
ACCESS_BODY(JetFnTimeValue, DateOrTimeValue(call.Arg(0), false))
ACCESS_BODY(JetFnTimer, Variant(SecondsSinceMidnight(Now())))
ACCESS_BODY(JetFnIsDate, IsDate(call.Arg(0)))

void JetFnWeekdayName(TJetFunctionCall&) { JetFunctionNotSupported("WeekdayName"); }
void JetFnMonthName(TJetFunctionCall&) { JetFunctionNotSupported("MonthName"); }
