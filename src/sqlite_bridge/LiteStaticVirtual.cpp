/*
 * Converts values between variants and the forms SQLite stores, in both directions. Outbound, a
 * data type is mapped to a storage class, and a value becomes text or bytes, with dates written by
 * fixed patterns and fractions of a second appended separately. Inbound, date text first meets a
 * strict fast path, then a general parse under caller-supplied separators and formats, and text
 * with too few separators is read as a number. Whole seconds travel in the date-time value and
 * microseconds beside it. The parsing settings are a local copy of the process defaults, but
 * FractionText writes the process decimal separator.
 */
#include "sqlite_bridge/LiteStaticVirtual.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "memdata/MemBlob.h"
#include "memdata/MemLayout.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"

// The flag is cleared first, so it is true only for the four types that set it. Types not listed,
// dtSQLTimeStampOffset among them, are stored as text with the flag false.
int TSQLiteTypes::GetSQLiteType(uint16_t dataType, bool& isDateTime) {
  isDateTime = false;
  switch (dataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt16: case dtUInt32: case dtBoolean:
      return SQLITE_INTEGER;
    case dtFloat: case dtCurrency: case dtBCD: case dtFMTBCD:
      return SQLITE_FLOAT;
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
      isDateTime = true;
      return SQLITE_TEXT;
    case dtBytes: case dtVarBytes: case dtBlob:
      return SQLITE_BLOB;
    default:
      return SQLITE_TEXT;
  }
}

// The whole kind is compared, flags included: a blob object, whose kind is varByRef | varUnknown,
// does not match the varByRef case and gives 0, as the string kinds do.
uint16_t TSQLiteTypes::GetVarDataType(TVarType varType) {
  switch (varType) {
    case varSmallint: return dtInt16;
    case varInteger: return dtInt32;
    case varSingle: case varDouble: return dtFloat;
    case varCurrency: return dtCurrency;
    case varDate: return dtDateTime;
    case varBoolean: return dtBoolean;
    case varShortInt: case varByte: return dtInt8;
    case varWord: return dtUInt16;
    case varLongWord: return dtUInt32;
    case varInt64: return dtInt64;
    case 257: return dtBytes;
    case varArray | varByte: case varByRef: return dtVarBytes;
    default: return 0;
  }
}

namespace {

// Writes whole seconds only; callers append the fraction and the zone.
std::string TimeText(const TSQLTimeStamp& ts) {
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
}

}  // namespace

namespace {

// "yyyy-mm-dd hh:nn:ss", or the time alone, written digit by digit: what
// the format letters give, without reading a format for every value (SQL
// functions write a date per row). A value outside years 1 to 9999 goes to
// the formatter, which raises its error.
std::string DateTimeDigits(TDateTime value, bool timeOnly) {
  const TDateTimeFields f = DateTimeToFields(value);
  if (f.Year < 1 || f.Year > 9999) return FormatDateTime(timeOnly ? "hh':'nn':'ss" : "yyyy-mm-dd hh':'nn':'ss", value);
  // The longest form takes 19 characters. No terminator is written, since the string is built from
  // the length p has advanced.
  char text[20];
  char* p = text;
  // Fills the field from its last digit backwards, so short numbers get leading zeros: put(7, 2)
  // writes 7 at p[1], then 0 at p[0]. Digits beyond the width would be dropped, which is why the
  // year is checked before this runs.
  auto put = [&p](int number, int digits) {
    for (int k = digits - 1; k >= 0; --k, number /= 10) p[k] = static_cast<char>('0' + number % 10);
    p += digits;
  };
  if (!timeOnly) {
    put(f.Year, 4);
    *p++ = '-';
    put(f.Month, 2);
    *p++ = '-';
    put(f.Day, 2);
    *p++ = ' ';
  }
  put(f.Hour, 2);
  *p++ = ':';
  put(f.Minute, 2);
  *p++ = ':';
  put(f.Second, 2);
  return std::string(text, static_cast<size_t>(p - text));
}

}  // namespace

std::string TSQLiteTypes::ValueToText(uint16_t dataType, int fractionDigits, const Variant& value) {
  switch (dataType) {
    case dtDate:
      return FormatDateTime("yyyy-mm-dd", value.AsDateTime());
    case dtTime:
    case dtDateTime: {
      const TDateTime dt = value.AsDateTime();
      std::string text = DateTimeDigits(dt, dataType == dtTime);
      if (fractionDigits != 0) {
        int h, n, s, ms;
        DecodeTime(dt, h, n, s, ms);
        // The milliseconds in units of the digit count asked for.
        double scaled = ms * std::pow(10.0, fractionDigits - 3);
        // For 7 ms and six digits, scaled is 7000, which FractionText pads to 007000 and trims to
        // .007. Rounding matters when fewer than three digits are asked for, and also absorbs
        // floating-point error.
        text += FractionText(static_cast<uint32_t>(std::nearbyint(scaled)), fractionDigits);
      }
      return text;
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = VariantToSQLTimeStamp(value);
      // The fraction already counts microseconds, matching the six digits, so it needs no scaling
      // and fractionDigits plays no part.
      return TimeText(ts) + FractionText(ts.Fraction, LiteFractionDigits);
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset ts = VariantToSQLTimeStampOffset(value);
      // The blank is written even when the offset is zero and ZoneOffsetText gives nothing, so
      // such text ends in a blank. LiteTextToSQLTimeStampOffset trims its input before parsing.
      return TimeText(TimeStampPart(ts)) + FractionText(ts.Fraction, LiteFractionDigits) + " " +
             ZoneOffsetText(ts.TimeZoneHour, ts.TimeZoneMinute, ':');
    }
    default:
      return value.AsString();
  }
}

std::vector<uint8_t> TSQLiteTypes::VariantToBytes(const Variant& value) {
  if (VarIsByteArray(value)) {
    auto bytes = VarArrayBytes(value);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // This kind carries a shared object rather than plain data. The cast gives null for an object
  // that is not a blob, and that raises an error instead of storing something meaningless.
  if (value.VarType() == (varByRef | varUnknown)) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
    if (!blob) throw Exception("Cannot convert type");
    return blob->GetAsBytes();
  }
  // Wide strings go straight to UTF-8. Every other kind, numbers included, takes its ordinary
  // string form first and is then converted from the ANSI encoding.
  const std::string text = value.VarType() == varOleStr || value.VarType() == varUString
                               ? WideToUtf8(value.AsWideString())
                               : AnsiToUtf8(value.AsString());
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string TSQLiteTypes::VariantToText(const Variant& value) {
  const bool wide = FConnection.GetUseUnicode();
  if (value.VarType() == (varByRef | varUnknown)) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
    if (!blob) throw Exception("Cannot convert type");
    return wide ? FConnection.EncodeWideString(blob->GetAsWideString())
                : FConnection.EncodeString(blob->GetAsString());
  }
  // A wide string stays on the wide path even when the connection does not use Unicode, so it is
  // not narrowed by AsString before the connection encodes it.
  if (value.VarType() == varOleStr || value.VarType() == varUString || wide)
    return FConnection.EncodeWideString(value.AsWideString());
  return FConnection.EncodeString(value.AsString());
}

std::string FractionText(uint32_t fraction, int digits) {
  if (fraction == 0) return std::string();
  std::string text = std::to_string(fraction);
  // The leading zeros carry the magnitude and must be restored before trailing ones are removed:
  // 50000 with six digits becomes 050000, then .05. Without the padding it would read as half a
  // second.
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  while (!text.empty() && text.back() == '0') text.pop_back();
  return std::string(1, DefaultFormatSettings().DecimalSeparator) + text;
}

std::string ZoneOffsetText(int zoneHour, int zoneMinute, char separator) {
  if (zoneHour == 0 && zoneMinute == 0) return std::string();
  // The sign is written once, in front, so both parts are printed as absolute values: -5 and -30
  // with a colon give -05:30.
  return Format("%s%.2d%s%.2d", zoneHour < 0 ? "-" : "+", std::abs(zoneHour), std::string(1, separator).c_str(),
                std::abs(zoneMinute));
}

void ExtractTypeLengthScale(const std::string& declared, std::string& name, int32_t& length, int32_t& scale) {
  name = declared;
  length = -1;
  scale = -1;
  const size_t open = declared.find('(');
  const size_t close = declared.find(')');
  if (open == std::string::npos || close == std::string::npos) return;
  name = declared.substr(0, open);
  // A closing parenthesis that comes before the opening one yields an empty inner text; the
  // subtraction would otherwise wrap around to a huge length.
  const std::string inner = close > open ? declared.substr(open + 1, close - open - 1) : std::string();
  // Blanks around a number are accepted, as in "10, 2". Text that is not an integer gives -1, the
  // same as a missing part.
  auto number = [](std::string_view text) {
    int32_t v;
    return TryStrToInt(TrimText(text), v) ? v : -1;
  };
  const size_t comma = inner.find(',');
  if (comma == std::string::npos) {
    length = number(inner);
  } else {
    length = number(std::string_view(inner).substr(0, comma));
    scale = number(std::string_view(inner).substr(comma + 1));
  }
}

char FormatSeparator(const std::string& format, char def) {
  for (char c : format)
    if (c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') return c;
  return def;
}

namespace {

// A plain range test accepts any char value and ignores the locale, whereas std::isdigit requires
// a value representable as unsigned char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text begins with the pattern, each '0' of it standing for a digit.
bool StartsWithPattern(std::string_view text, std::string_view pattern) {
  // Makes the indexing below valid. Longer text still passes, so callers must judge whatever
  // follows the pattern.
  if (text.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '0' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  return true;
}

// "YYYY-MM-DD HH:MM:SS" exactly, under the separators '-' and ':': the text
// the tables hand over for every date. A four-digit first number is a year
// whatever the date format, so this reads what the general parse reads;
// anything else (or a date or time out of range) is left to it.
bool PlainDateTimeText(std::string_view text, char dateSeparator, char timeSeparator, TDateTime& value) {
  static constexpr std::string_view Pattern = "0000-00-00 00:00:00";
  // The exact length keeps text with a fraction, a trailing Z or a zone out of this path, as it
  // has no code to read them.
  if (dateSeparator != '-' || timeSeparator != ':' || text.size() != Pattern.size() ||
      !StartsWithPattern(text, Pattern))
    return false;
  auto number = [&](size_t at, size_t length) {
    int v = 0;
    for (size_t i = at; i < at + length; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  TDateTime date, time;
  if (!TryEncodeDate(number(0, 4), number(5, 2), number(8, 2), date) ||
      !TryEncodeTime(number(11, 2), number(14, 2), number(17, 2), 0, time))
    return false;
  // Before 1899-12-30 the day number is negative and the time counts away from zero: 1899-12-29
  // 06:00 is day -1 and time 0.25, giving -1.25. Adding would give -0.75, another moment.
  value = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace

bool IsLiteDateText(std::string_view text) {
  if (StartsWithPattern(text, "0000-00-00")) {
    if (text.size() == 10) return true;
    // A longer text must go on with a blank and a full time; the size test above guarantees that
    // index 10 exists.
    if (text[10] != ' ') return false;
    text.remove_prefix(11);
  }
  if (!StartsWithPattern(text, "00:00:00")) return false;
  text.remove_prefix(8);
  if (text.empty()) return true;
  // The fraction of a second, after the decimal separator FractionText
  // writes.
  if (text.size() < 2 || text.size() > 10 || (text[0] != '.' && text[0] != ',')) return false;
  return std::all_of(text.begin() + 1, text.end(), IsDigit);
}

namespace {

bool IsDateSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// The separators of a text, counted from its end (the first character is
// never one), at most two.
int DateSeparators(std::string_view text) {
  int separators = 0;
  // The text must not be empty, or size() - 1 would wrap; both callers check the size first.
  // Leaving out index 0 keeps a leading minus sign from counting, so -5.5 has one separator.
  for (size_t i = text.size() - 1; i >= 1 && separators < 2; --i)
    if (IsDateSeparator(text[i])) ++separators;
  return separators;
}

}  // namespace

TLiteDateText ReadLiteDateText(std::string_view source, char dateSeparator, char timeSeparator,
                               const std::string& dateFormat, const std::string& timeFormat, TDateTime& value,
                               uint32_t& fraction) {
  value = 0;
  fraction = 0;
  if (PlainDateTimeText(source, dateSeparator, timeSeparator, value)) return TLiteDateText::Parsed;
  // Two separators are the least a date or time needs. A Julian day such as 2451545.5 has one and
  // is left to the caller as a number.
  if (source.size() < 2 || DateSeparators(source) < 2) return TLiteDateText::NoDate;
  std::string text(source);
  const TFormatSettings settings = LiteFormatSettings(dateSeparator, timeSeparator, dateFormat, timeFormat);
  int separators = 0;
  size_t last = 0, before = 0;
  size_t digitsEnd = std::string::npos;  // index after the last digit or Z
  for (size_t i = text.size() - 1; i >= 1 && separators < 2; --i) {
    const char c = text[i];
    if (digitsEnd == std::string::npos && ((c >= '0' && c <= '9') || c == 'Z')) digitsEnd = i + 1;
    if (IsDateSeparator(c)) {
      if (separators == 0) last = i;
      else before = i;
      ++separators;
    }
  }
  // Only a point or comma preceded by the time separator starts a fraction, so 01.02.2003 stays
  // whole. In "2024-01-02 10:20:30.25" last is 19, before is 16 and digitsEnd is 22: "25" is cut
  // out and becomes 250000 microseconds.
  if ((text[last] == '.' || text[last] == ',') && text[before] == timeSeparator) {
    // When no digit or Z follows the separator, just the separator is removed.
    size_t end = digitsEnd == std::string::npos || digitsEnd <= last ? last + 1 : digitsEnd;
    std::string digits = text.substr(last + 1, end - last - 1);
    if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
    text.erase(last, end - last);
    if (!digits.empty()) {
      // These are decimal places, so zeros are added on the right. Digits past the sixth are cut
      // off, not rounded.
      if (digits.size() < 6) digits.append(6 - digits.size(), '0');
      digits.resize(6);
      uint32_t f;
      if (!TryStrToUInt(digits, f)) return TLiteDateText::Invalid;
      fraction = f;
    }
  }
  while (!text.empty() && text.back() == 'Z') text.pop_back();
  // The fraction and any closing Z are gone by now. Z is simply dropped, with no shift between
  // time zones.
  if (!TryStrToDateTime(TrimText(text), value, settings)) {
    value = 0;
    fraction = 0;
    return TLiteDateText::Invalid;
  }
  return TLiteDateText::Parsed;
}

void LiteTextToDateTime(uint16_t dataType, std::string_view source, char dateSeparator, char timeSeparator,
                        const std::string& dateFormat, const std::string& timeFormat, bool nativeDate,
                        TDateTime& value, uint32_t& fraction, bool& error) {
  error = false;
  switch (ReadLiteDateText(source, dateSeparator, timeSeparator, dateFormat, timeFormat, value, fraction)) {
    case TLiteDateText::Parsed: break;
    case TLiteDateText::Invalid: error = true; return;
    case TLiteDateText::NoDate: {
      // Empty or one-character text leaves value and fraction at 0 without setting error.
      if (source.size() < 2) return;
      // A number: seconds since 1970 or a Julian day in native mode, else
      // a date-time number.
      const std::string text(source);
      // Without a separator the text is read as an integer: "86400" is 1970-01-02 in native mode,
      // else day number 86400. The error flag is not set for text that is no number.
      if (DateSeparators(text) == 0) {
        const int32_t number = StrToInt(text);
        value = nativeDate ? UnixToDateTime(number) : static_cast<TDateTime>(number);
      } else {
        const TFormatSettings settings = LiteFormatSettings(dateSeparator, timeSeparator, dateFormat, timeFormat);
        // One separator means a number with decimals: "2451545.0" in native mode is noon on
        // 2000-01-01. The decimal separator is still the process default, since LiteFormatSettings
        // leaves it alone.
        const double number = StrToFloat(text, settings);
        value = nativeDate ? JulianDateToDateTime(number) : number;
      }
      break;
    }
  }
  // Truncation towards zero suits negative values: -1.25 gives date -1, where rounding down would
  // give the day before. For a time, the distance from the whole day is taken, 0.25 or 06:00. The
  // separate fraction is not changed.
  if (dataType == dtDate) value = std::trunc(value);
  else if (dataType == dtTime) value = std::fabs(value - std::trunc(value));
}

TFormatSettings LiteFormatSettings(char dateSeparator, char timeSeparator, const std::string& dateFormat,
                                   const std::string& timeFormat) {
  TFormatSettings settings = DefaultFormatSettings();
  settings.DateSeparator = dateSeparator;
  settings.TimeSeparator = timeSeparator;
  settings.ShortDateFormat = dateFormat;
  settings.ShortTimeFormat = timeFormat;
  settings.LongTimeFormat = timeFormat;
  return settings;
}

TSQLTimeStampOffset LiteTextToSQLTimeStampOffset(const std::string& text, char dateSeparator, char timeSeparator,
                                                 const std::string& dateFormat, const std::string& timeFormat) {
  // Local settings in place of the process defaults: the same parse, and
  // nothing global changes while it runs.
  const TFormatSettings settings = LiteFormatSettings(dateSeparator, timeSeparator, dateFormat, timeFormat);
  const std::string_view trimmed = TrimText(text);
  TSQLTimeStampOffset result;
  ParseSQLTimeStampOffsetFmt(result, trimmed, settings, LiteFractionDigits);
  // The parse keeps milliseconds; the microseconds come from the digits as
  // written, read as nanoseconds (nine digits) from the text before the zone.
  std::string_view stamp = trimmed;
  // The last blank may stand before the zone or between date and time; only a sign after it marks
  // a zone to cut off.
  const size_t blank = stamp.rfind(' ');
  if (blank != std::string_view::npos && blank + 1 < stamp.size() &&
      (stamp[blank + 1] == '+' || stamp[blank + 1] == '-'))
    stamp = stamp.substr(0, blank);
  // Nine digits divided by 1000 cut the value to microseconds: .1234567 is 123456700, then 123456.
  // With a result of zero, the fraction from the parse is kept.
  if (const uint32_t nanoseconds = FractionDigitsFromText(stamp, settings, 9)) result.Fraction = nanoseconds / 1000;
  return result;
}
