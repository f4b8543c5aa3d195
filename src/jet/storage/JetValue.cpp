/*
 * Converts Jet column values between their typed form, text, numbers and variants, and compares
 * them for searches. The factory functions set a type code, a kind and the payload; the kind then
 * tells the conversion methods which payload to read. Dates have functions of their own, because
 * before 1899-12-30 the day part counts backwards while the time still runs forwards.
 * CompareJetValues picks an ordering by the column's type, and JetValueMatches applies the
 * pattern's operator to its result. TJetColumnSet holds named values and finds them without regard
 * to ASCII case.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "foundation/CRFunctions.h"
#include "foundation/CRTimeStamp.h"
#include "jet/storage/JetValue.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Variant.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// TJetDecimal

std::string TJetDecimal::ToString() const {
  std::string digits;
  unsigned __int128 m = Magnitude;
  // Digits come out lowest first and are reversed later; the loop runs at least once so that zero
  // gets a digit.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  // The padding below leaves at least one digit before the point: magnitude 5 with scale 3 becomes
  // "5000", reversed "0005", and then "0.005".
  int scale = std::clamp(Scale, 0, 255);
  while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  // A zero with the sign set is shown without a minus.
  if (Negative && Magnitude != 0) digits.insert(digits.begin(), '-');
  return digits;
}

double TJetDecimal::ToDouble() const {
  // Goes through double, so a magnitude of more than 53 bits may lose its last digits.
  double v = static_cast<double>(Magnitude) / std::pow(10.0, Scale);
  return Negative ? -v : v;
}

int TJetDecimal::Compare(const TJetDecimal& o) const {
  // Negative zero counts as zero, so it equals a positive one.
  bool na = Negative && Magnitude != 0, nb = o.Negative && o.Magnitude != 0;
  if (na != nb) return na ? -1 : 1;
  // Same sign: compare magnitudes at a common scale where that fits.
  unsigned __int128 a = Magnitude, b = o.Magnitude;
  int sa = Scale, sb = o.Scale;
  int c;
  auto scaleUp = [](unsigned __int128& v, int by) {
    for (int i = 0; i < by; ++i) {
      // Tested before multiplying, so v never wraps round.
      if (v > (~static_cast<unsigned __int128>(0)) / 10) return false;
      v *= 10;
    }
    return true;
  };
  // The value with the smaller scale is raised: for 1.5 (15, scale 1) and 1.45 (145, scale 2) a
  // becomes 150, which is greater than 145.
  bool ok = sa < sb ? scaleUp(a, sb - sa) : scaleUp(b, sa - sb);
  if (ok)
    c = a == b ? 0 : a < b ? -1 : 1;
  else {
    // Starts again from the members, since a failed scaleUp may have multiplied a or b part of the
    // way.
    double x = static_cast<double>(Magnitude) / std::pow(10.0, Scale);
    double y = static_cast<double>(o.Magnitude) / std::pow(10.0, o.Scale);
    c = x == y ? 0 : x < y ? -1 : 1;
  }
  // For two negative values the larger magnitude is the smaller number.
  return na ? -c : c;
}

// ---------------------------------------------------------------------------
// TJetValue

TJetValue TJetValue::Boolean(bool v) {
  TJetValue r;
  r.TypeCode = jtBoolean;
  r.Kind = TJetValueKind::Boolean;
  r.Int = v ? 1 : 0;
  return r;
}

TJetValue TJetValue::Integer(uint8_t typeCode, int64_t v) {
  TJetValue r;
  r.TypeCode = typeCode;
  r.Kind = TJetValueKind::Integer;
  r.Int = v;
  return r;
}

TJetValue TJetValue::Double(uint8_t typeCode, double v) {
  TJetValue r;
  r.TypeCode = typeCode;
  r.Kind = TJetValueKind::Double;
  r.Float = v;
  return r;
}

// v counts ten-thousandths: 12.5 is passed as 125000.
TJetValue TJetValue::Currency(int64_t v) {
  TJetValue r;
  r.TypeCode = jtCurrency;
  r.Kind = TJetValueKind::Currency;
  r.Int = v;
  return r;
}

TJetValue TJetValue::DateTime(double v) {
  TJetValue r;
  r.TypeCode = jtDateTime;
  r.Kind = TJetValueKind::DateTime;
  r.Float = v;
  return r;
}

TJetValue TJetValue::Text(uint8_t typeCode, std::string v) {
  TJetValue r;
  r.TypeCode = typeCode;
  r.Kind = TJetValueKind::Text;
  r.Str = std::move(v);
  return r;
}

// Turns this value into text in place, so the memory Str already has can be used again.
void TJetValue::AssignText(uint8_t typeCode, std::string_view v) {
  // Every other member as a new value has it (v may lie in Str).
  Str.assign(v);
  TypeCode = typeCode;
  KeepStored = false;
  Operator = ntEqual;
  Kind = TJetValueKind::Text;
  Int = 0;
  Float = 0;
  // The swap gives Data's memory back, which clear would not do.
  if (Data.capacity() != 0) TBytes().swap(Data);
  Dec = TJetDecimal();
}

TJetValue TJetValue::Bytes(uint8_t typeCode, TBytes v) {
  TJetValue r;
  r.TypeCode = typeCode;
  r.Kind = TJetValueKind::Bytes;
  r.Data = std::move(v);
  return r;
}

TJetValue TJetValue::Decimal(const TJetDecimal& v) {
  TJetValue r;
  r.TypeCode = jtNumeric;
  r.Kind = TJetValueKind::Decimal;
  r.Dec = v;
  return r;
}

TJetValue TJetValue::Guid(TBytes v) {
  TJetValue r;
  r.TypeCode = jtGuid;
  r.Kind = TJetValueKind::Guid;
  r.Data = std::move(v);
  return r;
}

// The text is kept as given and Int only carries the saysTicks flag.
TJetValue TJetValue::DateTimeExt(std::string text, bool saysTicks) {
  TJetValue r;
  r.TypeCode = jtDateTimeExt;
  r.Kind = TJetValueKind::DateTimeExt;
  r.Int = saysTicks ? 1 : 0;
  r.Str = std::move(text);
  return r;
}

namespace {

// to_chars without a format gives the shortest text that reads back as the same double.
std::string ShortestDouble(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Always four decimals, unlike CurrToStr, which drops trailing zeros.
std::string CurrencyText(int64_t v) {
  bool neg = v < 0;
  // Adding 1 before negating keeps the lowest int64 from overflowing. For v = -5 this gives 4 + 1
  // = 5, and the text becomes "-0.0005".
  uint64_t m = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  std::string s = std::to_string(m / 10000);
  std::string frac = std::to_string(m % 10000);
  frac.insert(frac.begin(), 4 - frac.size(), '0');
  return (neg ? "-" : "") + s + "." + frac;
}

}  // namespace

// Takes year-month-day, alone or followed by a blank or "T" and hour:minute with optional seconds.
// Fractions of a second and surrounding blanks are refused. p may be partly filled when the result
// is false.
bool JetParseDateTime(const std::string& text, TJetDateParts& p) {
  size_t i = 0;
  auto number = [&](int digitsMin, int digitsMax, int& out) {
    int n = 0, v = 0;
    while (i < text.size() && n < digitsMax && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      ++i;
      ++n;
    }
    out = v;
    return n >= digitsMin;
  };
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  // A date without a time therefore means midnight.
  p = TJetDateParts();
  if (!number(1, 4, p.Year) || !expect('-') || !number(1, 2, p.Month) || !expect('-') || !number(1, 2, p.Day))
    return false;
  if (i < text.size()) {
    if (!expect(' ') && !expect('T')) return false;
    if (!number(1, 2, p.Hour) || !expect(':') || !number(1, 2, p.Minute)) return false;
    // Seconds may be left out, but a second colon must be followed by at least one digit.
    if (expect(':') && !number(1, 2, p.Second)) return false;
  }
  if (i != text.size()) return false;
  // The day is checked against the length of its month in that year, so 2024-2-29 passes and
  // 2023-2-29 does not.
  return p.Year >= 1 && p.Day >= 1 && p.Day <= DaysInAMonth(p.Year, p.Month) && p.Hour <= 23 &&
         p.Minute <= 59 && p.Second <= 59;
}

bool JetTextToDateTime(const std::string& text, double& value) {
  TJetDateParts p;
  return JetParseDateTime(text, p) &&
         TryEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, 0, value);
}

namespace {

// A stored date on one forward-running scale: before 1899-12-30 the whole
// part counts days back while the fraction runs forward through the day
// (-1.25 is 06:00 of 1899-12-29, earlier than -1.75 at 18:00).
double LinearDate(double v) {
  if (v >= 0) return v;
  double whole = std::trunc(v);
  // -1.25 gives -1 + 0.25 = -0.75 and -1.75 gives -0.25, so 06:00 now sorts before 18:00 of the
  // same day.
  return whole + (whole - v);
}

}  // namespace

// Joins a day number and a time of day into a stored date. A time of a full day or more moves on
// to the next day, except on the last day, where it is held at the last millisecond.
double JetDateNumber(int64_t day, int64_t ms) {
  if (ms >= MSecsPerDay) {
    if (day < JetLastDateDay) {
      ++day;
      ms -= MSecsPerDay;
    } else {
      ms = MSecsPerDay - 1;
    }
  }
  const double time = static_cast<double>(ms) / MSecsPerDay;
  // The time is taken away from a negative day because its fraction grows away from zero: day -1
  // at 06:00 is -1.25, day 2 at 06:00 is 2.25.
  return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

bool JetDayCountToDate(double days, double& stored) {
  // The limit is tested before the cast to int64_t, which is undefined for a double out of range.
  if (!std::isfinite(days) || std::fabs(days) > JetMaxDateNumber) return false;
  const double whole = std::trunc(days);
  auto day = static_cast<int64_t>(whole);
  const int64_t ms = std::llround(std::fabs(days - whole) * MSecsPerDay);
  // A time that rounds up to the next day's midnight belongs to that day.
  const int64_t roundedDay = ms >= MSecsPerDay && day < JetLastDateDay ? day + 1 : day;
  // The range is tested on the day after rounding, so a time just before midnight that rounds into
  // the first valid day is accepted. When the result is false, stored is left unchanged.
  if (roundedDay < JetFirstDateDay || roundedDay > JetLastDateDay) return false;
  stored = JetDateNumber(day, ms);
  return true;
}

void JetShownDateTime(double value, bool milliseconds, int64_t& day, int64_t& ms) {
  const double whole = std::trunc(value);
  const double frac = std::fabs(value - whole);
  day = static_cast<int64_t>(whole);
  constexpr int64_t msPerDay = 86400000;
  // Without milliseconds the time is rounded to whole seconds: 2.9999999 comes to 86400 seconds
  // and so shows as midnight of day 3. With milliseconds it stays on day 2 at 23:59:59.991.
  ms = milliseconds ? static_cast<int64_t>(std::llround(frac * static_cast<double>(msPerDay)))
                    : static_cast<int64_t>(std::llround(frac * 86400.0)) * 1000;
  // Before 1899-12-30 the whole part counts days back and the fraction
  // still runs forward through the day, so rounding up to midnight moves
  // to the next calendar day whatever the sign. 9999-12-31, the last day
  // a date holds, keeps its last millisecond (or second) instead.
  if (ms >= msPerDay && day == JetLastDateDay) {
    ms = milliseconds ? msPerDay - 1 : msPerDay - 1000;
  } else if (ms >= msPerDay) {
    ms -= msPerDay;
    day += 1;
  }
}

// Not FormatDateTime: a stored value may lie outside years 1..9999.
size_t JetDateTimeText(double value, char* buffer, bool milliseconds) {
  // The range test also protects the integer casts of the day number that follow.
  if (!std::isfinite(value) || std::fabs(value) > JetMaxDateNumber)
    throw EConvertError(Format("%g is not a valid date number", value));
  int64_t day = 0, ms = 0;
  JetShownDateTime(value, milliseconds, day, ms);
  const int64_t secs = ms / 1000;
  const int millis = static_cast<int>(ms % 1000);
  int y, m, d;
  DayNumberToDate(static_cast<int>(day), y, m, d);
  const int parts[6] = {y, m, d, static_cast<int>(secs / 3600), static_cast<int>((secs / 60) % 60),
                        static_cast<int>(secs % 60)};
  // Length of the form with a four-digit year; the fraction is appended from here.
  size_t length = 19;
  // "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", written by hand: every row's dates
  // pass here. Another year (negative or of five digits) takes Format.
  if (y < 0 || y > 9999) {
    const std::string text = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", parts[0], parts[1], parts[2], parts[3],
                                    parts[4], parts[5]);
    // Leaves 5 bytes of the buffer free for the point, up to three digits and the closing zero.
    length = std::min(text.size(), JetDateTimeTextSize - 5);
    std::memcpy(buffer, text.data(), length);
  } else {
    // Writes exactly two digits, so v must be 0 to 99; the year is therefore split, 1987 into 19
    // and 87.
    auto two = [](char* at, int v) {
      at[0] = static_cast<char>('0' + v / 10);
      at[1] = static_cast<char>('0' + v % 10);
    };
    two(buffer, y / 100);
    two(buffer + 2, y % 100);
    buffer[4] = '-';
    two(buffer + 5, m);
    buffer[7] = '-';
    two(buffer + 8, d);
    buffer[10] = ' ';
    two(buffer + 11, parts[3]);
    buffer[13] = ':';
    two(buffer + 14, parts[4]);
    buffer[16] = ':';
    two(buffer + 17, parts[5]);
  }
  if (millis != 0) {
    const char digits[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                            static_cast<char>('0' + millis % 10)};
    // Trailing zeros are dropped: 500 gives ".5", 250 gives ".25" and 5 gives ".005".
    const size_t count = millis % 100 == 0 ? 1 : millis % 10 == 0 ? 2 : 3;
    buffer[length++] = '.';
    for (size_t i = 0; i < count; ++i) buffer[length++] = digits[i];
  }
  // The closing zero is not counted in the length returned.
  buffer[length] = 0;
  return length;
}

std::string JetDateTimeText(double value) {
  char buffer[JetDateTimeTextSize];
  return std::string(buffer, JetDateTimeText(value, buffer));
}

std::string TJetValue::GuidText(bool upperCase) const {
  // Data of another length gives an empty text instead of reading past its end.
  if (Data.size() != 16) return std::string();
  // The first three fields are little-endian numbers; the last 8 bytes as
  // they stand.
  TGuid g;
  // Stored bytes 78 56 34 12 give the first field 12345678.
  g.D1 = static_cast<uint32_t>(JetReadOrdered(Data.data(), 4, joLITTLE_ENDIAN));
  g.D2 = static_cast<uint16_t>(JetReadOrdered(Data.data() + 4, 2, joLITTLE_ENDIAN));
  g.D3 = static_cast<uint16_t>(JetReadOrdered(Data.data() + 6, 2, joLITTLE_ENDIAN));
  std::memcpy(g.D4, Data.data() + 8, 8);
  const std::string text = GuidToText(g, true);
  return upperCase ? text : AsciiLowerCase(text);
}

std::string TJetValue::GetAsString() const {
  switch (Kind) {
    case TJetValueKind::Null: return std::string();
    case TJetValueKind::Boolean: return Int ? "True" : "False";
    case TJetValueKind::Integer: return std::to_string(Int);
    case TJetValueKind::Double:
      // A single is printed as a float: 0.1 held as a single would otherwise show the digits of
      // its double form, 0.10000000149011612.
      if (TypeCode == jtSingle) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(Float));
        return std::string(buf, res.ptr);
      }
      return ShortestDouble(Float);
    case TJetValueKind::Currency: return CurrencyText(Int);
    case TJetValueKind::DateTime: return JetDateTimeText(Float);
    case TJetValueKind::Text:
    case TJetValueKind::DateTimeExt: return Str;
    case TJetValueKind::Bytes: return std::string(Data.begin(), Data.end());
    case TJetValueKind::Decimal: return Dec.ToString();
    case TJetValueKind::Guid: return GuidText();
  }
  return std::string();
}

int64_t TJetValue::GetAsInt64() const {
  switch (Kind) {
    case TJetValueKind::Boolean:
    case TJetValueKind::Integer: return Int;
    // Currency is cut toward zero while doubles and decimals are rounded: 1.9999 gives 1 as
    // currency and 2 as a double.
    case TJetValueKind::Currency: return Int / 10000;
    case TJetValueKind::Double:
    case TJetValueKind::DateTime:
      // The bound lies just under 2^63, so llround gets only values that fit.
      if (!std::isfinite(Float) || std::fabs(Float) > 9.2e18) throw EConvertError("Integer overflow");
      return static_cast<int64_t>(std::llround(Float));
    case TJetValueKind::Decimal: return static_cast<int64_t>(std::llround(Dec.ToDouble()));
    case TJetValueKind::Text: {
      int64_t v = 0;
      auto res = std::from_chars(Str.data(), Str.data() + Str.size(), v);
      // The whole text has to be a number: "12a", "+12" and " 12" all throw.
      if (res.ec != std::errc() || res.ptr != Str.data() + Str.size())
        throw EConvertError(Format("'%s' is not a valid integer value", Str));
      return v;
    }
    default: return 0;
  }
}

double TJetValue::GetAsDouble() const {
  switch (Kind) {
    case TJetValueKind::Boolean:
    case TJetValueKind::Integer: return static_cast<double>(Int);
    case TJetValueKind::Currency: return static_cast<double>(Int) / 10000.0;
    case TJetValueKind::Double:
    case TJetValueKind::DateTime: return Float;
    case TJetValueKind::Decimal: return Dec.ToDouble();
    case TJetValueKind::Text: {
      double v = 0;
      // Text under another type code, such as a GUID kept as text, has no numeric value.
      if (TypeCode != jtText && TypeCode != jtMemo) return 0;
      // Dates are tried first, because from_chars would stop at the first hyphen of "2024-01-02"
      // and give 2024.
      if (JetTextToDateTime(Str, v)) return v;
      auto res = std::from_chars(Str.data(), Str.data() + Str.size(), v);
      if (res.ec != std::errc()) throw EConvertError(Format("'%s' is not a valid floating point value", Str));
      return v;
    }
    default: return 0;
  }
}

bool TJetValue::GetAsBoolean() const {
  switch (Kind) {
    case TJetValueKind::Null: return false;
    // Text is true unless it is empty, "0" or "False" in any case.
    case TJetValueKind::Text: return AsciiSameText(Str, "True") || (Str != "0" && !Str.empty() &&
                                                                    !AsciiSameText(Str, "False"));
    default: return GetAsDouble() != 0;
  }
}

TBytes TJetValue::GetAsBytes() const {
  // Only OLE values hand out their bytes here; bytes under any other type code, such as jtBinary,
  // give an empty result.
  if (TypeCode == jtOle && Kind == TJetValueKind::Bytes) return Data;
  return TBytes();
}

// Reads an integer that may be stored under another type. Null gives 0, a double such as 3.0 gives
// 3, and 2.5 or text that is no number throws an error naming what was read.
int64_t JetStoredInteger(const TJetValue& value, const std::string& what) {
  if (value.IsNull()) return 0;
  switch (value.Kind) {
    case TJetValueKind::Boolean:
    case TJetValueKind::Integer: return value.Int;
    default: break;
  }
  try {
    double d = value.GetAsDouble();
    if (std::isfinite(d) && std::fabs(d) < 9.2e18 && d == std::trunc(d)) return static_cast<int64_t>(d);
  } catch (const Exception&) {
  }
  throw EJetError(Format("Damaged value of %s", what));
}

Variant TJetValue::ToVariant() const {
  switch (Kind) {
    case TJetValueKind::Null: return Variant::Null();
    case TJetValueKind::Boolean: return Variant(Int != 0);
    case TJetValueKind::Integer:
      // The type code sets the variant's width, so callers see the column's own integer type.
      switch (TypeCode) {
        case jtByte: return Variant(static_cast<uint8_t>(Int));
        case jtInteger: return Variant(static_cast<int16_t>(Int));
        case jtLong: return Variant(static_cast<int32_t>(Int));
        case jtComplex: return Variant(static_cast<uint32_t>(Int));
        default: return Variant(static_cast<long long>(Int));
      }
    case TJetValueKind::Double: return Variant(Float);
    case TJetValueKind::Currency: return Variant(Currency::FromRaw(Int));
    case TJetValueKind::DateTime: return Variant::Date(Float);
    case TJetValueKind::Text: return Variant(Str);
    case TJetValueKind::Bytes: return VarArrayOfBytes(std::span<const uint8_t>(Data.data(), Data.size()));
    case TJetValueKind::Guid: return Variant(GuidText());
    case TJetValueKind::Decimal:
      // A zero is passed as plain "0", without the decimals its scale would add, as in "0.00".
      return VarFMTBcdCreate(StrToBcd(Dec.Magnitude == 0 ? std::string("0") : Dec.ToString()));
    case TJetValueKind::DateTimeExt: {
      TSQLTimeStamp ts;
      // Parts that sscanf does not reach stay 0, so a text without a time gives midnight. A
      // fraction of .1234567 is read as 1234567 and becomes 123456 below.
      unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, f = 0;
      std::sscanf(Str.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &se, &f);
      ts.Year = static_cast<uint16_t>(y);
      ts.Month = static_cast<uint16_t>(mo);
      ts.Day = static_cast<uint16_t>(d);
      ts.Hour = static_cast<uint16_t>(h);
      ts.Minute = static_cast<uint16_t>(mi);
      ts.Second = static_cast<uint16_t>(se);
      ts.Fraction = f / 10;  // 100-nanosecond units to microseconds
      Variant v;
      MakeSQLTimeStampVariant(v, ts);
      return v;
    }
  }
  return Variant::Null();
}

// Builds the value to store or search for from a variant, by the column's type code, and attaches
// the operator. An empty or null variant gives a null value that still carries the operator.
TJetValue TJetValue::FromVariant(uint8_t typeCode, const Variant& v, TExpressionType op) {
  TJetValue r;
  if (v.IsEmptyOrNull()) {
    r.Operator = op;
    return r;
  }
  auto bytesOf = [&]() {
    if (VarIsByteArray(v)) {
      auto span = VarArrayBytes(v);
      return TBytes(span.begin(), span.end());
    }
    std::string s = v.AsString();
    return TBytes(s.begin(), s.end());
  };
  switch (typeCode) {
    case jtBoolean: r = Boolean(v.AsBoolean()); break;
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtComplex:
      r = Integer(typeCode, v.AsInt64());
      break;
    case jtCurrency: r = Currency(v.AsCurrency().Value); break;
    case jtSingle: case jtDouble: r = Double(typeCode, v.AsDouble()); break;
    case jtDateTime: {
      // Text is kept as text for a date column; CompareJetValues parses it when it compares, and
      // falls back to comparing texts if it is no date.
      if (v.IsText()) {
        r = Text(jtText, v.AsString());
        break;
      }
      const double days = v.AsDateTime();
      double stored = 0;
      if (!JetDayCountToDate(days, stored))
        throw EConvertError(Format("%.17g is not a date of the years 1 to 9999", days));
      r = DateTime(stored);
      break;
    }
    case jtText: case jtMemo: r = Text(typeCode, v.AsString()); break;
    case jtGuid:
      // Only a 16-byte array becomes a binary GUID. Anything else is kept as text and compared by
      // its text form.
      if (VarIsByteArray(v) && VarArrayBytes(v).size() == 16)
        r = Guid(bytesOf());
      else
        r = Text(jtText, v.AsString());
      break;
    case jtNumeric: {
      // Read digit by digit so that no precision is lost through a double: "-12.50" gives a
      // negative magnitude of 1250 with scale 2.
      std::string text = VarIsFMTBcd(v) ? BcdToStr(VarToBcd(v)) : v.AsString();
      TJetDecimal d;
      size_t i = 0;
      if (i < text.size() && text[i] == '-') {
        d.Negative = true;
        ++i;
      }
      bool point = false, any = false;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
          point = true;
          continue;
        }
        // The limit leaves room for one more digit without overflow. A second point also ends up
        // here and is refused.
        if (c < '0' || c > '9' || d.Magnitude > (~static_cast<unsigned __int128>(0)) / 20)
          throw EJetError(Format("%s is not a valid decimal value", text));
        d.Magnitude = d.Magnitude * 10 + static_cast<unsigned>(c - '0');
        if (point) ++d.Scale;
        any = true;
      }
      // Catches texts without a digit, such as "-" or ".".
      if (!any) throw EJetError(Format("%s is not a valid decimal value", text));
      r = Decimal(d);
      break;
    }
    case jtDateTimeExt: r = DateTimeExt(v.AsString()); break;
    case jtBinary: case jtOle: case jtUnknown0D: case jtUnknown11: case jtUnsupported:
      r = Bytes(typeCode, bytesOf());
      break;
    default: {
      // For other type codes the variant's own type decides the kind of value.
      TVarType kind = v.VarType() & varTypeMask;
      if (VarIsByteArray(v))
        r = Bytes(typeCode, bytesOf());
      else if (v.IsText())
        r = Text(typeCode, v.AsString());
      else if (kind == varSingle || kind == varDouble || kind == varCurrency || VarIsFMTBcd(v))
        r = Double(typeCode, v.AsDouble());
      else if (kind == varDate)
        r = DateTime(v.AsDateTime());
      else
        r = Integer(typeCode, v.AsInt64());
      // Some factories set a type code of their own, as DateTime does; the column's code replaces
      // it.
      r.TypeCode = typeCode;
      break;
    }
  }
  // Set last, because the assignments to r above replace the whole value, operator included.
  r.Operator = op;
  return r;
}

void TJetValue::SetFromVariant(const Variant& value) {
  // Saved because assigning to *this below would overwrite it.
  TExpressionType op = Operator;
  if (value.IsEmptyOrNull()) {
    *this = TJetValue();
    Operator = op;
    return;
  }
  // The variant's type alone decides the result. Integers of every width become jtLong, and a true
  // boolean becomes -1 there, not the 1 that the Boolean factory stores.
  TVarType kind = value.VarType() & varTypeMask;
  if (value.IsArray()) {
    throw EJetError("Unknown variant type");  // no calculated result is an array
  } else if (value.IsText()) {
    *this = Text(jtText, value.AsString());
  } else if (kind == varCurrency) {
    *this = Currency(value.AsCurrency().Value);
  } else if (VarIsFMTBcd(value)) {
    *this = FromVariant(jtNumeric, value);
  } else if (kind == varSingle || kind == varDouble) {
    *this = Double(jtDouble, value.AsDouble());
  } else if (kind == varSmallint || kind == varInteger || kind == varBoolean || kind == varShortInt ||
             kind == varByte || kind == varWord || kind == varLongWord || kind == varInt64 ||
             kind == varUInt64) {
    *this = Integer(jtLong, kind == varBoolean ? (value.AsBoolean() ? -1 : 0) : value.AsInt64());
  } else if (kind == varDate) {
    *this = DateTime(value.AsDateTime());
  } else {
    throw EJetError("Unknown variant type");
  }
  Operator = op;
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

// Gives -1 when either side is NaN, as both tests fail.
int Sign(double a, double b) { return a == b ? 0 : a > b ? 1 : -1; }

int CompareText(const std::string& a, const std::string& b, TJetColumnMatcher matcher) {
  // Lowered texts, not AsciiCompareText's upper-cased ones: "_" sorts before letters.
  if (matcher == jmCASE_INSENSITIVE) {
    // Lowered, "a_b" sorts before "aab", since "_" is 95 and "a" 97; upper-cased, "A" is 65 and
    // the order would turn round.
    std::string la = AsciiLowerCase(a), lb = AsciiLowerCase(b);
    if (la == lb) return 0;
    return la > lb ? 1 : -1;
  }
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

bool IsExactKind(const TJetValue& v) {
  return v.Kind == TJetValueKind::Integer || v.Kind == TJetValueKind::Boolean;
}

int CompareNumbers(const TJetValue& a, const TJetValue& b) {
  // Compared as integers, since doubles cannot tell 9007199254740993 from 9007199254740992.
  if (IsExactKind(a) && IsExactKind(b)) return a.Int == b.Int ? 0 : a.Int > b.Int ? 1 : -1;
  // Both are counts of ten-thousandths, so the raw numbers compare exactly.
  if (a.Kind == TJetValueKind::Currency && b.Kind == TJetValueKind::Currency)
    return a.Int == b.Int ? 0 : a.Int > b.Int ? 1 : -1;
  if (a.Kind == TJetValueKind::Decimal && b.Kind == TJetValueKind::Decimal) return a.Dec.Compare(b.Dec);
  return Sign(a.GetAsDouble(), b.GetAsDouble());
}

const TBytes* BytesOf(const TJetValue& v) {
  return v.Kind == TJetValueKind::Bytes || v.Kind == TJetValueKind::Guid ? &v.Data : nullptr;
}

}  // namespace

int CompareJetValues(const TJetValue& a, const TJetValue& b, const TJetDataType& type,
                     TJetColumnMatcher matcher) {
  return CompareJetValues(a, b, type.TypeCode, matcher);
}

// Returns -1, 0 or 1 for an order, and -2 when the two have none, as when just one is null.
// Callers must not treat every negative result as less.
int CompareJetValues(const TJetValue& a, const TJetValue& b, uint8_t t, TJetColumnMatcher matcher) {
  bool an = a.IsNull(), bn = b.IsNull();
  if (an && bn) return 0;
  if (an || bn) return -2;
  if (TJetDataType::IsTextType(t)) return CompareText(a.GetAsString(), b.GetAsString(), matcher);
  if (t == jtGuid || TJetDataType::IsBinaryType(t)) {
    // Binary values and GUIDs compare by their bytes; a GUID given as text
    // compares by its text form.
    const TBytes* ab = BytesOf(a);
    const TBytes* bb = BytesOf(b);
    // Text on either side brings both to text, and case is ignored whatever matcher was asked for.
    if (t == jtGuid && (a.Kind == TJetValueKind::Text || b.Kind == TJetValueKind::Text)) {
      std::string x = a.Kind == TJetValueKind::Guid ? a.GuidText() : a.GetAsString();
      std::string y = b.Kind == TJetValueKind::Guid ? b.GuidText() : b.GetAsString();
      return CompareText(x, y, jmCASE_INSENSITIVE);
    }
    if (ab && bb) {
      if (*ab == *bb) return 0;
      return std::lexicographical_compare(ab->begin(), ab->end(), bb->begin(), bb->end()) ? -1 : 1;
    }
    return -2;
  }
  if (t == jtBoolean) {
    bool x = a.GetAsBoolean(), y = b.GetAsBoolean();
    return x == y ? 0 : x ? 1 : -1;
  }
  if (t == jtDateTime) {
    double x, y;
    bool okA = true, okB = true;
    if (a.Kind == TJetValueKind::Text) okA = JetTextToDateTime(a.Str, x); else x = a.GetAsDouble();
    if (b.Kind == TJetValueKind::Text) okB = JetTextToDateTime(b.Str, y); else y = b.GetAsDouble();
    // Compared on the forward-running scale, because the stored numbers of dates before 1899-12-30
    // order the times of one day backwards.
    if (okA && okB) return Sign(LinearDate(x), LinearDate(y));
    return CompareText(a.GetAsString(), b.GetAsString(), matcher);
  }
  if (TJetDataType::IsComparableWith(t, a.TypeCode)) {
    if (b.Kind == TJetValueKind::Text) {
      // Text that is no number makes GetAsDouble throw, and the two are then ordered as texts.
      try {
        return Sign(a.GetAsDouble(), b.GetAsDouble());
      } catch (const EConvertError&) {
        return CompareText(a.GetAsString(), b.GetAsString(), matcher);
      }
    }
    return CompareNumbers(a, b);
  }
  return CompareText(a.GetAsString(), b.GetAsString(), matcher);
}

bool JetValueMatches(const TJetValue& rowValue, const TJetValue& pattern, const TJetDataType& type,
                     TJetColumnMatcher matcher) {
  // The null tests have to come first, because the check after them refuses nulls for all the
  // other operators, ntNoEqual included.
  switch (pattern.Operator) {
    case ntIsNull: return rowValue.IsNull();
    case ntIsNotNull: return !rowValue.IsNull();
    default: break;
  }
  if (rowValue.IsNull() || pattern.IsNull()) return false;
  int c = CompareJetValues(rowValue, pattern, type, matcher);
  switch (pattern.Operator) {
    case ntEqual: return c == 0;
    case ntMore: return c == 1;
    case ntLess: return c == -1;
    case ntMoreEqual: return c == 0 || c == 1;
    case ntLessEqual: return c == 0 || c == -1;
    // Written as two tests and not as c != 0, so that the unordered result -2 does not match.
    case ntNoEqual: return c == 1 || c == -1;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// TJetColumnSet

int TJetColumnSet::Add(const std::string& name, TJetValue value) {
  // A name already present is not replaced; lookups by name then find the earlier entry.
  Entries.push_back(Entry{name, std::move(value)});
  return Count() - 1;
}

void TJetColumnSet::SetValueByName(const std::string& name, TJetValue value) {
  // Changes only the first entry of that name; an unknown name is ignored and nothing is added.
  for (auto& e : Entries)
    if (AsciiSameText(e.Name, name)) {
      e.Value = std::move(value);
      return;
    }
}

// The pointer leads into Entries, so a later Add, which may move the entries, can make it invalid.
const TJetValue* TJetColumnSet::FindValue(const std::string& name) const {
  for (const auto& e : Entries)
    if (AsciiSameText(e.Name, name)) return &e.Value;
  return nullptr;
}

const TJetValue* TJetColumnSet::FindValueAt(size_t index, const std::string& name) const {
  // The index is a shortcut for callers that know the position. An entry without a name is matched
  // by position alone; if the name there differs, the search by name takes over.
  if (index < Entries.size() && (Entries[index].Name.empty() || AsciiSameText(Entries[index].Name, name)))
    return &Entries[index].Value;
  return FindValue(name);
}

std::string TJetColumnSet::GetAsString(const std::string& name) const {
  const TJetValue* v = FindValue(name);
  return v ? v->GetAsString() : std::string();
}

int64_t TJetColumnSet::GetAsInt64(const std::string& name) const {
  const TJetValue* v = FindValue(name);
  // A missing column gives 0, the same as a null value.
  return v ? v->GetAsInt64() : 0;
}

TBytes TJetColumnSet::GetAsBytes(const std::string& name) const {
  const TJetValue* v = FindValue(name);
  if (!v) return TBytes();
  // Goes by the kind alone, so binary columns return their bytes here, unlike in
  // TJetValue::GetAsBytes.
  if (v->Kind == TJetValueKind::Bytes) return v->Data;
  return TBytes();
}
