/*
 * Converts SQL time stamps between field records, date-time values, text and Variant payloads, and
 * validates, compares and shifts them. Text is parsed by the platform's date-time parser first;
 * the fraction digits are then searched for in the text itself when the parsed value has no
 * milliseconds. The offset functions mostly strip or attach a zone and reuse the plain ones.
 * Variants own heap payload objects whose constructors run the raising checks, and two single type
 * objects copy, free, compare and recognise those payloads. An all-zero record stands for "no
 * value" throughout.
 */
#include "foundation/CRTimeStamp.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Exceptions.h"

const TSQLTimeStamp NullSQLTimeStamp{};
const TSQLTimeStampOffset NullSQLTimeStampOffset{};

TSQLTimeStamp TimeStampPart(const TSQLTimeStampOffset& r) {
  return TSQLTimeStamp{r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Fraction};
}

// Attaches the zone without moving the clock fields; the zone is narrowed to 16 bits and is not
// checked here.
TSQLTimeStampOffset WithZone(const TSQLTimeStamp& r, int zoneHour, int zoneMinute) {
  return TSQLTimeStampOffset{r.Year, r.Month,  r.Day, r.Hour, r.Minute, r.Second, r.Fraction,
                             static_cast<int16_t>(zoneHour), static_cast<int16_t>(zoneMinute)};
}

TDateTimeFields SQLTimeStampFields(const TSQLTimeStamp& v) {
  TDateTimeFields fields;
  fields.Year = v.Year;
  fields.Month = v.Month;
  fields.Day = v.Day;
  fields.Hour = v.Hour;
  fields.Minute = v.Minute;
  fields.Second = v.Second;
  fields.Fraction = v.Fraction;
  return fields;
}

namespace {

// Month 0 admits only day 0, which lets a record without a date pass. The month is tested first,
// so DaysInAMonth is not asked about a month above 12.
bool ValidDatePart(int year, int month, int day) {
  return month <= 12 && day <= (month >= 1 ? DaysInAMonth(year, month) : 0);
}

// Month and year are settled before the day is looked up, because the day is the length of the
// month stepped into: 1 March 2024 becomes 29 February 2024.
void PreviousDay(TSQLTimeStamp& r) {
  if (r.Day > 1) {
    --r.Day;
    return;
  }
  if (r.Month > 1) {
    --r.Month;
  } else {
    r.Month = 12;
    --r.Year;
  }
  r.Day = static_cast<uint16_t>(DaysInAMonth(r.Year, r.Month));
}

// The month range is tested before DaysInAMonth is called. At a month's end the day restarts at 1
// and December rolls the year: 31 December 2023 becomes 1 January 2024.
void NextDay(TSQLTimeStamp& r) {
  if (r.Month >= 1 && r.Month <= 12 && r.Day < DaysInAMonth(r.Year, r.Month)) {
    ++r.Day;
    return;
  }
  r.Day = 1;
  if (r.Month < 12) {
    ++r.Month;
  } else {
    r.Month = 1;
    ++r.Year;
  }
}

// Adds minutesDelta to the time of day and carries at most one day into the date; seconds and
// fraction stay as they are. With 2024-03-01 01:30 and a delta of -120, 90 - 120 gives -30, so the
// date steps back to 29 February and -30 + 1440 = 1410 gives 23:30.
TSQLTimeStamp Shift(const TSQLTimeStampOffset& r, int minutesDelta) {
  TSQLTimeStamp out = TimeStampPart(r);
  // A zero zone returns the fields exactly as they came, without normalising them.
  if (r.TimeZoneHour == 0 && r.TimeZoneMinute == 0) return out;
  int minutes = r.Hour * 60 + r.Minute + minutesDelta;
  // A time without a date only wraps round midnight.
  bool dated = r.Year != 0 || r.Month != 0 || r.Day != 0;
  // A single correction of 1440 is enough as long as the delta is no more than a day either way,
  // which holds for zones that pass the validity checks.
  if (minutes < 0) {
    if (dated) PreviousDay(out);
    minutes += 1440;
  } else if (minutes >= 1440) {
    if (dated) NextDay(out);
    minutes -= 1440;
  }
  out.Hour = static_cast<uint16_t>(minutes / 60);
  out.Minute = static_cast<uint16_t>(minutes % 60);
  return out;
}

}  // namespace

bool IsBlankSQLTimeStamp(const TSQLTimeStamp& v) {
  return v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 && v.Second == 0 &&
         v.Fraction == 0;
}

bool IsBlankSQLTimeStampOffset(const TSQLTimeStampOffset& v) {
  return IsBlankSQLTimeStamp(TimeStampPart(v)) && v.TimeZoneHour == 0 && v.TimeZoneMinute == 0;
}

// The fields are compared from the most significant down, so the first difference decides.
// Fraction is compared apart because it is unsigned 32-bit and may not fit the int arrays.
int CompareSQLTimeStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  const int fa[] = {a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second};
  const int fb[] = {b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second};
  for (int i = 0; i < 6; ++i)
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  if (a.Fraction != b.Fraction) return a.Fraction < b.Fraction ? -1 : 1;
  return 0;
}

TSQLTimeStamp ShiftSQLTimeStampOffsetToUtc(const TSQLTimeStampOffset& r) {
  // The hour carries the sign; an hour of 0 with minutes is an offset east of
  // UTC, as in the shift to local time, so that the two shifts undo each other.
  int zone = r.TimeZoneHour >= 0 ? -(r.TimeZoneHour * 60) - r.TimeZoneMinute : -(r.TimeZoneHour * 60) + r.TimeZoneMinute;
  // The minutes take the sign of the hour: +5:30 gives a delta of -330, and -3:30 gives 180 + 30 =
  // 210.
  return Shift(r, zone);
}

// Takes the clock fields as UTC and applies the opposite delta: +5:30 adds 330 minutes, -3:30
// subtracts 210.
TSQLTimeStamp ShiftSQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& r) {
  int zone = r.TimeZoneHour >= 0 ? r.TimeZoneHour * 60 + r.TimeZoneMinute : r.TimeZoneHour * 60 - r.TimeZoneMinute;
  return Shift(r, zone);
}

// Two records naming the same moment in different zones are equal: 10:00 +02:00 and 08:00 +00:00
// both become 08:00. Callers should test the sign of the result, since 12:00 +02:00 against 08:00
// +00:00 returns 2.
int CompareSQLTimeStampOffset(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  TSQLTimeStamp x = ShiftSQLTimeStampOffsetToUtc(a), y = ShiftSQLTimeStampOffsetToUtc(b);
  const int fa[] = {x.Year, x.Month, x.Day, x.Hour, x.Minute, x.Second};
  const int fb[] = {y.Year, y.Month, y.Day, y.Hour, y.Minute, y.Second};
  for (int i = 0; i < 6; ++i)
    if (fa[i] != fb[i]) return fa[i] - fb[i];
  if (x.Fraction != y.Fraction) {
    // The subtraction is done in 64 bits because unsigned 32-bit values would wrap below zero; the
    // clamp then keeps the sign when the difference does not fit an int.
    int64_t d = int64_t(x.Fraction) - int64_t(y.Fraction);
    return static_cast<int>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  }
  return 0;
}

// Looser on dates than CheckSQLTimeStamp: a partial date such as year 2024, month 5, day 0 passes
// here and raises there. Second 60 is refused, and Fraction is not examined.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& v) {
  return ValidDatePart(v.Year, v.Month, v.Day) && v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59;
}

// The zone runs from -12:59 to +14:00, so +14:00 passes and +14:30 does not.
// CheckSQLTimeStampOffset has a different lower limit, -14:00.
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& v) {
  return IsValidSQLTimeStamp(TimeStampPart(v)) && v.TimeZoneHour >= -12 && v.TimeZoneHour <= 14 &&
         v.TimeZoneMinute >= 0 && v.TimeZoneMinute <= 59 && !(v.TimeZoneHour == 14 && v.TimeZoneMinute > 0);
}

void CheckSQLTimeStamp(const TSQLTimeStamp& v) {
  if (v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 && v.Second == 0) return;
  // Date and time are checked apart, so a date alone or a time alone is accepted. Once one date
  // field is set, all three must be.
  if (v.Year != 0 || v.Month != 0 || v.Day != 0) {
    if (!(v.Year > 0 && v.Month > 0 && v.Day > 0 && v.Month <= 12 && v.Day <= DaysInAMonth(v.Year, v.Month)))
      throw EConvertError("Invalid date/timestamp : \"%s\"");
  }
  if (v.Hour != 0 || v.Minute != 0 || v.Second != 0) {
    if (!(v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59)) throw EConvertError("Invalid SQL date/time values");
  }
}

// The hour's absolute value is used, so the zone limit is the same on both sides, 14:00. A zone
// that is not zero counts as part of the time and is checked even when the clock fields are all 0.
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& v) {
  int absHour = std::abs(static_cast<int>(v.TimeZoneHour));
  if (v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 && v.Second == 0 &&
      v.TimeZoneMinute == 0 && absHour == 0)
    return;
  if (v.Year != 0 || v.Month != 0 || v.Day != 0) {
    if (!(v.Year > 0 && v.Month > 0 && v.Day > 0 && v.Month <= 12 && v.Day <= DaysInAMonth(v.Year, v.Month)))
      throw EConvertError("Invalid SQL date/time values");
  }
  if (v.Hour != 0 || v.Minute != 0 || v.Second != 0 || v.TimeZoneMinute != 0 || absHour != 0) {
    if (!(v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59 && absHour <= 14 && v.TimeZoneMinute >= 0 &&
          v.TimeZoneMinute < 60 && !(absHour == 14 && v.TimeZoneMinute > 0)))
      throw EConvertError("Invalid SQL date/time values");
  }
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  // Milliseconds become microseconds: 250 ms is stored as 250000.
  return TSQLTimeStamp{static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d),
                       static_cast<uint16_t>(h), static_cast<uint16_t>(n), static_cast<uint16_t>(s),
                       static_cast<uint32_t>(ms) * 1000u};
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffsetZone(TDateTime value, int zoneHour, int zoneMinute) {
  return WithZone(DateTimeToSQLTimeStamp(value), zoneHour, zoneMinute);
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value) {
  int m = GetUtcOffsetMinutes();
  // Division and remainder both truncate toward zero, so the remainder carries the sign and needs
  // abs: -210 minutes gives hour -3 and remainder -30, stored as -3 and 30.
  return DateTimeToSQLTimeStampOffsetZone(value, m / 60, std::abs(m % 60));
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  // A blank record has month 0 and day 0, which cannot be encoded as a date, so it is answered
  // before EncodeDateTime.
  if (IsBlankSQLTimeStamp(v)) return 0;
  // The fraction is in microseconds; the date-time keeps milliseconds.
  int ms = static_cast<int>(v.Fraction / 1000u);
  return EncodeDateTime(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, ms);
}

// Drops the zone without shifting, so the result shows the record's own clock time, not UTC.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& v) {
  return SQLTimeStampToDateTime(TimeStampPart(v));
}

// Parses the text to learn the hour, minute and second, then finds those numbers in turn to reach
// the end of the seconds. In "10:20:05.123" the hour's separator is at index 2, the minute's at 5,
// ":05" matches there, and the digits start at 5 + 3 + 1 = 9, giving 123. Leading zeros of hour
// and minute do not matter, since "9:" is also found inside "09:".
uint32_t FractionDigitsFromText(std::string_view text, const TFormatSettings& settings, int minDigits) {
  TDateTime dt;
  if (!TryStrToDateTime(text, dt, settings)) return 0;
  int h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  const std::string sep(1, settings.TimeSeparator);
  size_t p = text.find(std::to_string(h) + sep);
  size_t len = std::to_string(h).size();
  // In 12-hour text the hour is written smaller than the decoded one: 15 is looked for as "3:".
  if (p == std::string_view::npos && h > 12) {
    p = text.find(std::to_string(h - 12) + sep);
    len = std::to_string(h - 12).size();
  }
  if (p == std::string_view::npos) return 0;
  p += len;  // on the separator after the hour
  std::string minutePattern = std::to_string(n) + sep;
  size_t q = text.find(minutePattern, p);
  if (q == std::string_view::npos) return 0;
  q += minutePattern.size() - 1;  // on the separator after the minute
  std::string secondPattern = sep + std::to_string(s);
  size_t r = text.find(secondPattern, q);
  if (r == std::string_view::npos && s < 10) {
    // A second below 10 may be written with a leading zero, so 5 is tried as ":5" first and then
    // as ":05".
    secondPattern = sep + (s < 10 ? "0" : "") + std::to_string(s);
    r = text.find(secondPattern, q);
  } else if (r == q && s == 0 && text.substr(q, sep.size() + 2) == sep + "00") {
    // ":0" also matches the first half of ":00"; without the longer pattern the scan would start
    // on the decimal separator and find no digits.
    secondPattern = sep + "00";
  }
  if (r == std::string_view::npos) return 0;
  // This may point past the end when nothing follows the seconds; the loop's size test covers
  // that.
  size_t i = r + secondPattern.size() + 1;  // past the decimal separator
  std::string digits;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Further digits are skipped. Nine digits give at most 999999999, which fits 32 bits; the
    // padding width is capped at 9 for the same reason.
    if (digits.size() < 9) digits.push_back(text[i]);
    ++i;
  }
  if (digits.empty()) return 0;
  int want = std::min(minDigits, 9);
  while (static_cast<int>(digits.size()) < want) digits.push_back('0');
  // The digits are read as a whole number after padding: with minDigits 3, ".5" becomes 500 and
  // ".05" becomes 50.
  return static_cast<uint32_t>(std::stoul(digits));
}

bool TryParseSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& value, const TFormatSettings& settings,
                             int fractionDigits) {
  if (text.empty()) return false;
  TDateTime dt;
  if (!TryStrToDateTime(text, dt, settings)) {
    value = NullSQLTimeStamp;
    return false;
  }
  TSQLTimeStamp r = DateTimeToSQLTimeStamp(dt);
  // The digits in the text are consulted only when the parsed date-time has no milliseconds;
  // otherwise the fraction stays in microseconds.
  if (r.Fraction == 0) r.Fraction = FractionDigitsFromText(text, settings, fractionDigits);
  if (!IsValidSQLTimeStamp(r)) {
    value = NullSQLTimeStamp;
    return false;
  }
  value = r;
  return true;
}

bool TryParseSQLTimeStamp(std::string_view text, TSQLTimeStamp& value, int fractionDigits) {
  return TryParseSQLTimeStampFmt(text, value, DefaultFormatSettings(), fractionDigits);
}

TSQLTimeStamp ParseSQLTimeStamp(std::string_view text, int fractionDigits) {
  TSQLTimeStamp r;
  // Empty text also ends here, since the parser returns false for it.
  if (!TryParseSQLTimeStamp(text, r, fractionDigits)) throw EConvertError("Could not parse SQL TimeStamp string");
  return r;
}

bool TryParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& value, int fractionDigits) {
  return TryParseSQLTimeStampOffsetFmt(text, value, DefaultFormatSettings(), fractionDigits);
}

// Splits the zone from the date-time, parses both, and joins them in one record. In "2024-05-01
// 10:20:30 +02:00" the first time separator is at 13 and the next blank at 19, so the text before
// 19 is the date-time, "+" the sign and "02:00" the zone.
bool TryParseSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& value,
                                   const TFormatSettings& settings, int fractionDigits) {
  if (text.empty()) return false;
  std::string_view dateTimeText = text;
  int zoneHour = 0, zoneMinute = 0;
  // The search for the blank starts from the time separator, so that the blank between date and
  // time is not taken for the one before the zone.
  size_t sep = text.find(settings.TimeSeparator);
  if (sep != std::string_view::npos) {
    size_t blank = text.find(' ', sep);
    if (blank != std::string_view::npos) {
      size_t i = blank;
      while (i < text.size() && text[i] == ' ') ++i;
      // Trailing blanks alone are not a zone; the whole text is then parsed with a zone of 0.
      if (i < text.size()) {
        dateTimeText = text.substr(0, blank);
        char sign = text[i];
        // The character before this text is taken as the sign, and only "-" makes the hour
        // negative. If this call raises, value has not been touched yet.
        TDateTime zone = StrToDateTime(text.substr(i + 1), settings);
        int h, n, s, ms;
        DecodeTime(zone, h, n, s, ms);
        zoneHour = sign == '-' ? -h : h;
        zoneMinute = n;
      }
    }
  }
  TDateTime dt;
  if (!TryStrToDateTime(dateTimeText, dt, settings)) {
    value = NullSQLTimeStampOffset;
    return false;
  }
  // This attaches the local zone, which is replaced below by the one from the text; text without a
  // zone therefore ends as +00:00, not local time.
  TSQLTimeStampOffset r = DateTimeToSQLTimeStampOffset(dt);
  if (r.Fraction == 0) r.Fraction = FractionDigitsFromText(text, settings, fractionDigits);
  r.TimeZoneHour = static_cast<int16_t>(zoneHour);
  r.TimeZoneMinute = static_cast<int16_t>(zoneMinute);
  // Also refuses zones that parse as a time but lie out of range, such as +15:00.
  if (!IsValidSQLTimeStampOffset(r)) {
    value = NullSQLTimeStampOffset;
    return false;
  }
  value = r;
  return true;
}

void ParseSQLTimeStampOffset(TSQLTimeStampOffset& value, std::string_view text, int fractionDigits) {
  ParseSQLTimeStampOffsetFmt(value, text, DefaultFormatSettings(), fractionDigits);
}

void ParseSQLTimeStampOffsetFmt(TSQLTimeStampOffset& value, std::string_view text, const TFormatSettings& settings,
                                int fractionDigits) {
  // When this raises, value already holds the null record, or its former content if the text was
  // empty.
  if (!TryParseSQLTimeStampOffsetFmt(text, value, settings, fractionDigits))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
}

void FormatSQLTimeStampInto(std::string& out, std::string_view format, const TSQLTimeStamp& v,
                            const TFormatSettings& settings) {
  FormatDateTimeFields(out, format.empty() ? std::string_view("C") : format, SQLTimeStampFields(v), settings,
                       TFractionStyle::Digits);
}

std::string FormatSQLTimeStamp(const TSQLTimeStamp& value, std::string_view format,
                               const TFormatSettings& settings) {
  std::string out;
  FormatSQLTimeStampInto(out, format, value, settings);
  return out;
}

std::string FormatSQLTimeStamp(std::string_view format, const TSQLTimeStamp& value,
                               const TFormatSettings& settings) {
  return FormatSQLTimeStamp(value, format, settings);
}

// ---- Variant kinds ----

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& value) {
  // The check comes before the store, so an invalid record raises and no payload object comes into
  // being.
  CheckSQLTimeStamp(value);
  Value = value;
}

std::unique_ptr<TSQLTimeStampData> TSQLTimeStampData::CreateCopy(const TSQLTimeStampData& source) {
  return std::make_unique<TSQLTimeStampData>(source.Value);
}

// Copies the record without checking it again; a source of another class is left to the base
// class.
void TSQLTimeStampData::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TSQLTimeStampData*>(&source)) {
    Value = s->Value;
    return;
  }
  TPersistent::Assign(source);
}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value) {
  CheckSQLTimeStampOffset(value);
  Value = value;
}

std::unique_ptr<TSQLTimeStampOffsetData> TSQLTimeStampOffsetData::CreateFromText(std::string_view text) {
  TSQLTimeStampOffset value;
  ParseSQLTimeStampOffset(value, text, 3);
  // The constructor applies CheckSQLTimeStampOffset on top of the parser's own validity test.
  return std::make_unique<TSQLTimeStampOffsetData>(value);
}

std::unique_ptr<TSQLTimeStampOffsetData> TSQLTimeStampOffsetData::CreateCopy(
    const TSQLTimeStampOffsetData& source) {
  return std::make_unique<TSQLTimeStampOffsetData>(source.Value);
}

void TSQLTimeStampOffsetData::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TSQLTimeStampOffsetData*>(&source)) {
    Value = s->Value;
    return;
  }
  TPersistent::Assign(source);
}

// Returns an owning raw pointer, to be released through FreePayload of the same type object.
void* TSQLTimeStampVariantType::CopyPayload(const void* payload) const {
  return TSQLTimeStampData::CreateCopy(*static_cast<const TSQLTimeStampData*>(payload)).release();
}

void TSQLTimeStampVariantType::FreePayload(void* payload) const noexcept {
  // The cast restores the real class, because deleting through void* would not run the destructor.
  delete static_cast<TSQLTimeStampData*>(payload);
}

// Both sides go through the conversion, so a double or date can be compared with a time stamp, an
// empty or Null side counts as the all-zero record, and an unsupported kind raises.
int TSQLTimeStampVariantType::Compare(const Variant& a, const Variant& b) const {
  return CompareSQLTimeStamp(VariantToSQLTimeStamp(a), VariantToSQLTimeStamp(b));
}

// A kind is recognised by the address of its type object, so payloads must be made through the one
// instance SQLTimeStampVariantType returns. The pointer is borrowed; the Variant keeps ownership.
TSQLTimeStampData* TSQLTimeStampVariantType::GetInstance(const Variant& v) const {
  return v.CustomType() == this ? static_cast<TSQLTimeStampData*>(v.CustomPayload()) : nullptr;
}

void* TSQLTimeStampOffsetVariantType::CopyPayload(const void* payload) const {
  return TSQLTimeStampOffsetData::CreateCopy(*static_cast<const TSQLTimeStampOffsetData*>(payload)).release();
}

void TSQLTimeStampOffsetVariantType::FreePayload(void* payload) const noexcept {
  delete static_cast<TSQLTimeStampOffsetData*>(payload);
}

// Text is accepted on either side too, and the result can lie outside -1 to 1.
int TSQLTimeStampOffsetVariantType::Compare(const Variant& a, const Variant& b) const {
  return CompareSQLTimeStampOffset(VariantToSQLTimeStampOffset(a), VariantToSQLTimeStampOffset(b));
}

TSQLTimeStampOffsetData* TSQLTimeStampOffsetVariantType::GetInstance(const Variant& v) const {
  return v.CustomType() == this ? static_cast<TSQLTimeStampOffsetData*>(v.CustomPayload()) : nullptr;
}

// The object is built on the first call, which keeps it usable from other static initialisers, and
// there is one for the whole program.
const TSQLTimeStampVariantType& SQLTimeStampVariantType() {
  static const TSQLTimeStampVariantType type;
  return type;
}

const TSQLTimeStampOffsetVariantType& SQLTimeStampOffsetVariantType() {
  static const TSQLTimeStampOffsetVariantType type;
  return type;
}

TVarType VarSQLTimeStampType() { return SQLTimeStampVariantType().VarType(); }
TVarType VarSQLTimeStampOffsetType() { return SQLTimeStampOffsetVariantType().VarType(); }

void MakeSQLTimeStampVariant(Variant& v, const TSQLTimeStamp& value) {
  // Clearing comes first, so v stays cleared if the record fails its check.
  v.Clear();
  auto payload = std::make_unique<TSQLTimeStampData>(value);
  // The payload leaves the unique_ptr only here, when it is handed to the Variant.
  v = SQLTimeStampVariantType().MakeVariant(payload.release());
}

void MakeSQLTimeStampOffsetVariant(Variant& v, const TSQLTimeStampOffset& value) {
  v.Clear();
  auto payload = std::make_unique<TSQLTimeStampOffsetData>(value);
  v = SQLTimeStampOffsetVariantType().MakeVariant(payload.release());
}

// The result holds a payload with the all-zero record, which passes the check; it is a time stamp
// Variant, not an Empty or Null one.
void MakeNullSQLTimeStampVariant(Variant& v) { MakeSQLTimeStampVariant(v, NullSQLTimeStamp); }
void MakeNullSQLTimeStampOffsetVariant(Variant& v) { MakeSQLTimeStampOffsetVariant(v, NullSQLTimeStampOffset); }

bool IsSQLTimeStampVariant(const Variant& v) { return v.VarType() == VarSQLTimeStampType(); }
bool IsSQLTimeStampOffsetVariant(const Variant& v) { return v.VarType() == VarSQLTimeStampOffsetType(); }

namespace {
// Being noreturn, it can end the conversion functions below without a return statement after it.
[[noreturn]] void InvalidVariantTypeCast() { throw EVariantError("Invalid variant type cast"); }
}  // namespace

// Text is not converted here, unlike in the offset form; it raises. The record is returned by
// value, so it outlives the Variant.
TSQLTimeStamp VariantToSQLTimeStamp(const Variant& v) {
  if (v.IsEmptyOrNull()) return NullSQLTimeStamp;
  TVarType kind = v.VarType();
  if (kind == varDouble || kind == varDate) return DateTimeToSQLTimeStamp(v.AsDouble());
  if (TSQLTimeStampData* data = SQLTimeStampVariantType().GetInstance(v)) return data->Value;
  InvalidVariantTypeCast();
}

TSQLTimeStampOffset VariantToSQLTimeStampOffset(const Variant& v) {
  if (v.IsEmptyOrNull()) return NullSQLTimeStampOffset;
  TVarType kind = v.VarType();
  // The temporary payload lives until the end of the return expression, after its record has been
  // copied out.
  if (kind == varString || kind == varOleStr) return TSQLTimeStampOffsetData::CreateFromText(v.AsString())->Value;
  if (kind == varDouble || kind == varDate) return DateTimeToSQLTimeStampOffset(v.AsDouble());
  // A plain time stamp Variant is a different kind, so it gives nullptr here and raises rather
  // than being given a zone.
  if (TSQLTimeStampOffsetData* data = SQLTimeStampOffsetVariantType().GetInstance(v)) return data->Value;
  InvalidVariantTypeCast();
}
