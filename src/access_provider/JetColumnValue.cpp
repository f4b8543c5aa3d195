#include "access_provider/JetColumnValue.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "memdata/MemBlob.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "foundation/CRFunctions.h"

namespace {

// The largest number of digits a Decimal column holds.
constexpr int MaxDecimalPrecision = 28;

// Numbers written with "." whatever the process settings say: SQL text and
// the digits a Python decimal is bound as.
const TFormatSettings& DotSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = DefaultFormatSettings();
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    return s;
  }();
  return settings;
}

bool IsText(const TVirtualValue& v) {
  return v.ValueType == vrString || v.ValueType == vrAnsiString || v.ValueType == vrWideString;
}

// Text in the process code page, as TJetValue holds it.
std::string TextOf(const TVirtualValue& v) {
  return v.ValueType == vrWideString ? WideToAnsi(v.WideStrValue) : v.AnsiStrValue;
}

std::string Shown(const TVirtualValue& v) {
  switch (v.ValueType) {
    case vrInteger: return std::to_string(v.IntValue);
    case vrFloat: return FloatToStrShortest(v.FloatValue, DotSettings());
    case vrBlob: return "(blob)";
    default: return Format("'%s'", TextOf(v));
  }
}

[[noreturn]] void DoesNotFit(const TJetColumn& column, const TVirtualValue& v) {
  throw EJetError(Format("The value %s does not fit the type of the column \"%s\"", Shown(v), column.Name));
}

// A number as exact decimal digits: text as written, a float by its
// shortest digits, a whole number as it is.
bool DecimalOf(const TVirtualValue& v, TDecimalText& d) {
  switch (v.ValueType) {
    case vrInteger: d = Int64ToDecimal(v.IntValue); return true;
    case vrFloat: {
      TBcd bcd;
      if (!std::isfinite(v.FloatValue) || !TryDoubleToBcd(v.FloatValue, bcd)) return false;
      d = BcdToDecimal(bcd);
      return true;
    }
    default:
      return IsText(v) && ParseDecimalText(TrimText(TextOf(v)), '.', '\0', d);
  }
}

// Whether the fraction of a decimal is exactly one half.
bool IsHalf(const TDecimalText& d) {
  size_t last = d.Digits.find_last_not_of('0');
  if (last == std::string::npos) return false;
  int exponent = d.Exponent + static_cast<int>(d.Digits.size() - 1 - last);
  return exponent == -1 && d.Digits[last] == '5';
}

// Whole digits of a decimal (0 for a value below one).
int WholeDigits(const TDecimalText& d) {
  return d.Digits.empty() ? 0 : std::max(0, static_cast<int>(d.Digits.size()) + d.Exponent);
}

TJetValue CurrencyValue(const TJetColumn& column, const TVirtualValue& v) {
  TDecimalText d;
  int64_t scaled = 0;
  if (!DecimalOf(v, d) || !DecimalToScaledInt64(d, 4, scaled)) DoesNotFit(column, v);
  return TJetValue::Currency(scaled);
}

TJetValue NumericValue(const TJetColumn& column, const TVirtualValue& v) {
  const int precision = column.Precision > 0 ? std::min(column.Precision, MaxDecimalPrecision) : MaxDecimalPrecision;
  const int scale = std::clamp(column.Scale, 0, precision);
  TDecimalText d;
  if (!DecimalOf(v, d)) DoesNotFit(column, v);
  RoundDecimalText(d, scale);
  if (WholeDigits(d) > precision - scale) DoesNotFit(column, v);
  TJetDecimal value;
  value.Negative = d.Negative && !d.Digits.empty();
  value.Scale = scale;
  for (char c : d.Digits) value.Magnitude = value.Magnitude * 10 + static_cast<unsigned>(c - '0');
  // After rounding the last digit stands at 10^Exponent, Exponent >= -scale.
  for (int i = d.Exponent; i > -scale; --i) value.Magnitude *= 10;
  return TJetValue::Decimal(value);
}

TJetValue IntegerValue(const TJetColumn& column, const TVirtualValue& v) {
  int64_t n = 0;
  if (v.ValueType == vrInteger) {
    n = v.IntValue;
  } else {
    // A fraction goes to the nearest whole number, halves to even, as
    // Access rounds when it stores a number into an integer column.
    TDecimalText d;
    if (!DecimalOf(v, d)) DoesNotFit(column, v);
    if (!DecimalToScaledInt64(d, 0, n)) DoesNotFit(column, v);
    // That rounded a half away from zero; Access takes the even neighbour.
    if (IsHalf(d) && (n & 1) != 0) n += n > 0 ? -1 : 1;
  }
  int64_t low = INT64_MIN, high = INT64_MAX;
  switch (column.TypeCode) {
    case jtByte: low = 0, high = 255; break;
    case jtInteger: low = INT16_MIN, high = INT16_MAX; break;
    case jtLong: low = INT32_MIN, high = INT32_MAX; break;
    case jtComplex: low = 0, high = UINT32_MAX; break;
    default: break;
  }
  if (n < low || n > high) DoesNotFit(column, v);
  return TJetValue::Integer(column.TypeCode, n);
}

TJetValue FloatValue(const TJetColumn& column, const TVirtualValue& v) {
  double x = 0;
  if (v.ValueType == vrInteger) {
    x = static_cast<double>(v.IntValue);
  } else if (v.ValueType == vrFloat) {
    x = v.FloatValue;
  } else {
    if (!IsText(v) || !TryStrToFloat(std::string(TrimText(TextOf(v))), x, DotSettings()))
      DoesNotFit(column, v);
  }
  if (std::isnan(x) || (column.TypeCode == jtSingle && std::isfinite(x) && std::fabs(x) > FLT_MAX))
    DoesNotFit(column, v);
  if (column.TypeCode == jtSingle) x = static_cast<double>(static_cast<float>(x));
  return TJetValue::Double(column.TypeCode, x);
}

TJetValue BooleanValue(const TJetColumn& column, const TVirtualValue& v) {
  switch (v.ValueType) {
    case vrInteger: return TJetValue::Boolean(v.IntValue != 0);
    case vrFloat: return TJetValue::Boolean(v.FloatValue != 0);
    default: {
      bool b = false;
      std::string text(TrimText(TextOf(v)));
      if (IsText(v) && TryStrToBool(text, b)) return TJetValue::Boolean(b);
      TDecimalText d;
      if (IsText(v) && ParseDecimalText(text, '.', '\0', d)) return TJetValue::Boolean(!d.Digits.empty());
      DoesNotFit(column, v);
    }
  }
}

// A date-time value of parts, to the millisecond (half a millisecond
// rounds up).
bool DateTimeOf(const TJetDateText& p, double& value) {
  TDateTime date = 0;
  if (!TryEncodeDate(p.Year, p.Month, p.Day, date) || p.Hour > 23 || p.Minute > 59 || p.Second > 59) return false;
  const int64_t ms = ((int64_t{p.Hour} * 60 + p.Minute) * 60 + p.Second) * 1000 + (p.Fraction + 5000) / 10000;
  value = JetDateNumber(static_cast<int64_t>(date), ms);
  return true;
}

TJetValue DateTimeValue(const TJetColumn& column, const TVirtualValue& v) {
  double value = 0;
  if (v.ValueType == vrInteger || v.ValueType == vrFloat) {
    // A day count outside the years the text form takes is no date.
    const double days = v.ValueType == vrInteger ? static_cast<double>(v.IntValue) : v.FloatValue;
    if (!JetDayCountToDate(days, value)) DoesNotFit(column, v);
    return TJetValue::DateTime(value);
  }
  TJetDateText parts;
  if (!IsText(v) || !JetParseDateText(TextOf(v), parts) || !DateTimeOf(parts, value)) DoesNotFit(column, v);
  return TJetValue::DateTime(value);
}

// The unit of a Date/Time Extended, 100 ns, in a day; it holds the days a
// Date/Time holds.
constexpr int64_t ExtendedTicksPerDay = int64_t{MSecsPerDay} * 10000;

// A day count as the parts of a Date/Time Extended, to its 100 ns: its
// whole part is the day, its fraction the time, whatever the sign. A time
// rounded up to 24:00 is the next day's midnight. False outside the years
// 1 to 9999.
bool ExtendedDateOf(double days, TJetDateText& p) {
  if (!std::isfinite(days) || std::fabs(days) > JetMaxDateNumber) return false;
  const double whole = std::trunc(days);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ticks = std::llround(std::fabs(days - whole) * static_cast<double>(ExtendedTicksPerDay));
  if (ticks >= ExtendedTicksPerDay) {
    ++day;
    ticks -= ExtendedTicksPerDay;
  }
  if (day < JetFirstDateDay || day > JetLastDateDay) return false;
  DayNumberToDate(static_cast<int>(day), p.Year, p.Month, p.Day);
  const int64_t seconds = ticks / 10000000;
  p.Hour = static_cast<int>(seconds / 3600);
  p.Minute = static_cast<int>(seconds / 60 % 60);
  p.Second = static_cast<int>(seconds % 60);
  p.Fraction = static_cast<int32_t>(ticks % 10000000);
  return true;
}

TJetValue DateTimeExtValue(const TJetColumn& column, const TVirtualValue& v) {
  TJetDateText p;
  if (v.ValueType == vrInteger || v.ValueType == vrFloat) {
    const double days = v.ValueType == vrInteger ? static_cast<double>(v.IntValue) : v.FloatValue;
    if (!ExtendedDateOf(days, p)) DoesNotFit(column, v);
  } else if (!IsText(v) || !JetParseDateText(TextOf(v), p)) {
    DoesNotFit(column, v);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%07d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second, static_cast<int>(p.Fraction));
  // A text of seven fraction digits or more says the 100 ns digit; a
  // shorter one, a number or a date says the value to the microsecond.
  return TJetValue::DateTimeExt(text, p.FractionDigits >= 7);
}

TJetValue GuidValue(const TJetColumn& column, const TVirtualValue& v) {
  if (v.ValueType == vrBlob) {
    std::vector<uint8_t> bytes = v.Blob ? v.Blob->GetAsBytes() : std::vector<uint8_t>();
    if (bytes.size() != 16) DoesNotFit(column, v);
    return TJetValue::Guid(TBytes(bytes.begin(), bytes.end()));
  }
  std::string text(TrimText(TextOf(v)));
  if (!text.empty() && text.front() != '{') text = Format("{%s}", text);
  TGuid guid;
  if (!IsText(v) || !TryTextToGuid(text, guid)) DoesNotFit(column, v);
  // Stored as three little-endian numbers and eight bytes as they stand.
  TBytes bytes(16);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(guid.D1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(guid.D2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[static_cast<size_t>(6 + i)] = static_cast<uint8_t>(guid.D3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(8 + i)] = guid.D4[i];
  return TJetValue::Guid(std::move(bytes));
}

void AssignTextValue(const TJetColumn& column, const TVirtualValue& v, TJetValue& out) {
  switch (v.ValueType) {
    case vrInteger: out.AssignText(column.TypeCode, std::to_string(v.IntValue)); return;
    case vrFloat: out.AssignText(column.TypeCode, FloatToStrShortest(v.FloatValue, DotSettings())); return;
    case vrWideString: out.AssignText(column.TypeCode, WideToAnsi(v.WideStrValue)); return;
    default:
      if (!IsText(v)) DoesNotFit(column, v);
      out.AssignText(column.TypeCode, v.AnsiStrValue);
  }
}

TJetValue BytesValue(const TJetColumn& column, const TVirtualValue& v) {
  if (v.ValueType != vrBlob) DoesNotFit(column, v);
  std::vector<uint8_t> bytes = v.Blob ? v.Blob->GetAsBytes() : std::vector<uint8_t>();
  return TJetValue::Bytes(column.TypeCode, TBytes(bytes.begin(), bytes.end()));
}

// Reads digits [from, from + count) of text as a number; false when any is
// not a digit.
bool Digits(const std::string& text, size_t from, size_t count, int& value) {
  if (from + count > text.size()) return false;
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "HH:MM[:SS[.fraction]]" at text[from...] up to its end.
bool ParseTime(const std::string& text, size_t from, TJetDateText& p) {
  if (!Digits(text, from, 2, p.Hour) || from + 2 >= text.size() || text[from + 2] != ':' ||
      !Digits(text, from + 3, 2, p.Minute))
    return false;
  size_t at = from + 5;
  if (at < text.size()) {
    if (text[at] != ':' || !Digits(text, at + 1, 2, p.Second)) return false;
    at += 3;
  }
  if (at < text.size()) {
    if (text[at] != '.' && text[at] != ',') return false;
    size_t digits = text.size() - at - 1;
    if (digits == 0 || digits > 9) return false;
    int fraction = 0;
    if (!Digits(text, at + 1, std::min<size_t>(digits, 7), fraction)) return false;
    for (size_t i = digits; i < 7; ++i) fraction *= 10;
    int rest = 0;  // digits beyond the seventh are dropped, but must be digits
    if (digits > 7 && !Digits(text, at + 8, digits - 7, rest)) return false;
    p.Fraction = fraction;
    p.FractionDigits = static_cast<int>(digits);
  }
  return p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

// The value a column of any type other than text takes.
TJetValue ColumnValue(const TJetColumn& column, const TVirtualValue& value) {
  if (value.ValueType == vrNull) return TJetValue::Null();
  switch (column.TypeCode) {
    case jtBoolean: return BooleanValue(column, value);
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtComplex: return IntegerValue(column, value);
    case jtCurrency: return CurrencyValue(column, value);
    case jtSingle: case jtDouble: return FloatValue(column, value);
    case jtDateTime: return DateTimeValue(column, value);
    case jtGuid: return GuidValue(column, value);
    case jtNumeric: return NumericValue(column, value);
    case jtDateTimeExt: return DateTimeExtValue(column, value);
    default: return BytesValue(column, value);
  }
}

}  // namespace

bool JetParseDateText(const std::string& source, TJetDateText& p) {
  const std::string text(TrimText(source));
  p = TJetDateText();
  if (text.size() >= 5 && text[2] == ':') return ParseTime(text, 0, p);
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, p.Year) ||
      !Digits(text, 5, 2, p.Month) || !Digits(text, 8, 2, p.Day))
    return false;
  TDateTime check;
  if (p.Year < 1 || !TryEncodeDate(p.Year, p.Month, p.Day, check)) return false;
  if (text.size() == 10) return true;
  if (text[10] != ' ' && text[10] != 'T') return false;
  return ParseTime(text, 11, p);
}

TJetValue JetColumnValue(const TJetColumn& column, const TVirtualValue& value) {
  TJetValue out;
  AssignJetColumnValue(column, value, out);
  return out;
}

void AssignJetColumnValue(const TJetColumn& column, const TVirtualValue& value, TJetValue& out) {
  // Text keeps the storage the value had; the other types are made anew.
  if (value.ValueType != vrNull && (column.TypeCode == jtText || column.TypeCode == jtMemo)) {
    AssignTextValue(column, value, out);
    return;
  }
  out = ColumnValue(column, value);
}

