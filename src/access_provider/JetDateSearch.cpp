#include "access_provider/JetDateSearch.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "access_provider/JetVirtualData.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"

namespace {

// The dates whose texts order as the dates do, counted in units of the
// column's text (milliseconds or microseconds) from 0001-01-01 00:00.
struct TDateScale {
  int64_t UnitsPerSecond;
  bool Extended;  // Date/Time Extended: no dates outside years 1 to 9999
  int64_t UnitsPerDay() const { return UnitsPerSecond * SecsPerDay; }
};
constexpr TDateScale DateTimeScale{1000, false};
constexpr TDateScale ExtendedScale{1000000, true};

int32_t FirstDay() { return DateToDayNumber(1, 1, 1); }
int32_t LastDay() { return DateToDayNumber(9999, 12, 31); }

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The stored number of the Date/Time at instant i (its fraction runs
// forward through the day before 1899-12-30 too).
double StoredDate(int64_t i) {
  const int64_t ms = i - FloorDiv(i, MSecsPerDay) * MSecsPerDay;
  const double day = static_cast<double>(FirstDay() + FloorDiv(i, MSecsPerDay));
  const double fraction = static_cast<double>(ms) / MSecsPerDay;
  return day >= 0 ? day + fraction : day - fraction;
}

// Date/Time Extended value text of instant i; `last` fills the digit after
// the microseconds with 9 (the last value whose text is that instant's).
std::string ExtendedValueText(int64_t i, bool last) {
  const int64_t perDay = ExtendedScale.UnitsPerDay();
  const int64_t us = i - FloorDiv(i, perDay) * perDay;
  int y, m, d;
  DayNumberToDate(static_cast<int>(FirstDay() + FloorDiv(i, perDay)), y, m, d);
  const int64_t secs = us / 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d%d", y, m, d, static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60), static_cast<int>(us % 1000000),
                last ? 9 : 0);
  return text;
}

// The column's text of instant i, as the cursor hands it to SQLite.
std::string InstantText(const TDateScale& scale, int64_t i) {
  if (scale.Extended) return DateTimeExtText(ExtendedValueText(i, false));
  char text[JetDateTimeTextSize];
  return std::string(text, JetDateTimeText(StoredDate(i), text, true));
}

int64_t LastInstant(const TDateScale& scale) {
  return (static_cast<int64_t>(LastDay()) - FirstDay() + 1) * scale.UnitsPerDay() - 1;
}

// A text in the column's own form, or a date alone: "YYYY-MM-DD" and
// optionally " HH:MM:SS", then optionally "." and digits, years 1 to 9999.
// Its instant, with the fraction cut to the scale's units, is the first
// whose text is not below it or one before, and the last whose text is
// not above it or one after.
bool CanonicalInstant(const TDateScale& scale, std::string_view text, int64_t& instant) {
  auto digits = [&](size_t at, size_t n, int& out) {
    out = 0;
    if (text.size() < at + n) return false;
    for (size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      out = out * 10 + (text[k] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
      !digits(8, 2, d) || y < 1 || mo < 1 || mo > 12 || d < 1 || d > DaysInAMonth(y, mo))
    return false;
  int64_t fraction = 0;
  if (text.size() > 10) {
    if (text.size() < 19 || text[10] != ' ' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) ||
        text[16] != ':' || !digits(17, 2, s) || h > 23 || mi > 59 || s > 59)
      return false;
    if (text.size() > 19) {
      if (text[19] != '.' || text.size() == 20) return false;
      int64_t unit = scale.UnitsPerSecond;
      for (size_t k = 20; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        unit /= 10;
        fraction += (text[k] - '0') * unit;
      }
    }
  }
  instant = (static_cast<int64_t>(DateToDayNumber(y, mo, d)) - FirstDay()) * scale.UnitsPerDay() +
            ((h * 60 + mi) * 60 + s) * scale.UnitsPerSecond + fraction;
  return true;
}

// The first instant whose text is not below (`above`: is above) the text;
// LastInstant + 1 when none is. The texts rise with the instants.
int64_t FirstTextFrom(const TDateScale& scale, std::string_view text, bool above) {
  int64_t lo = 0, hi = LastInstant(scale) + 1;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const std::string t = InstantText(scale, mid);
    if (above ? std::string_view(t) > text : std::string_view(t) >= text)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Whether SQLite may take the text for a number (spaces around a decimal
// number with an optional exponent).
bool MayReadAsNumber(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0, n = text.size();
  while (i < n && space(text[i])) ++i;
  while (n > i && space(text[n - 1])) --n;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  bool anyDigit = false;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, anyDigit = true;
  if (i < n && text[i] == '.') ++i;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, anyDigit = true;
  if (!anyDigit) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n || text[i] < '0' || text[i] > '9') return false;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  }
  return i == n;
}

bool IsTextValue(const TVirtualValue& v) {
  return v.ValueType == vrString || v.ValueType == vrAnsiString || v.ValueType == vrWideString;
}

// Texts of Date/Time years before 1 sort below this one; texts of years
// from 10000 on (up to JetMaxDateNumber) lie from the first to the second
// of these.
constexpr std::string_view FirstYearText = "0001-01-01 00:00:00";
constexpr std::string_view FiveDigitYearsFrom = "10000", FiveDigitYearsBelow = "1012";

// The search of the items on one date column.
class TDateRange {
public:
  explicit TDateRange(const TJetColumn& column)
      : FScale(column.TypeCode == jtDateTimeExt ? ExtendedScale : DateTimeScale) {}

  void Add(const TVirtualConstraintItem& item) {
    const TExpressionType op = item.Operation;
    const bool lower = op == ntMore || op == ntMoreEqual || op == ntEqual;
    const bool upper = op == ntLess || op == ntLessEqual || op == ntEqual;
    const TVirtualValue& v = item.Value;
    if (v.ValueType == vrInteger || v.ValueType == vrFloat) {
      // Every text is above a number.
      FEmpty = FEmpty || upper;
    } else if (v.ValueType == vrBlob) {
      FEmpty = FEmpty || lower;
    } else if (IsTextValue(v)) {
      std::string wide;
      if (v.ValueType == vrWideString) wide = WideToUtf8(v.WideStrValue);
      const std::string& text = v.ValueType == vrWideString ? wide : v.AnsiStrValue;
      if (upper && (!FHasHigh || text < FHigh)) {
        FHigh = text;
        FHasHigh = true;
      }
      // Read as a number, it bounds nothing from below.
      if (lower && !MayReadAsNumber(text) && (!FHasLow || text > FLow)) {
        FLow = text;
        FHasLow = true;
      }
    }
  }

  void Append(const TJetColumn& column, std::vector<TJetColumnSet::Entry>& entries, size_t& count) const {
    auto add = [&](TJetValue value, TExpressionType op) {
      if (count == entries.size()) entries.emplace_back();
      entries[count].Name = column.Name;
      entries[count].Value = std::move(value);
      entries[count].Value.Operator = op;
      ++count;
    };
    const bool outside = !FScale.Extended;
    // Texts below every date's of years 1 to 9999, and texts among them
    // of years after 9999, may lie in the range: it stays open there.
    const bool openLow = !FHasLow || (outside && std::string_view(FLow) < FirstYearText);
    const bool openHigh = !FHasHigh || (outside && std::string_view(FHigh) >= FiveDigitYearsFrom &&
                                        (!FHasLow || std::string_view(FLow) < FiveDigitYearsBelow));
    int64_t low = 0, high = 0;
    if (!openLow && !CanonicalInstant(FScale, FLow, low)) low = FirstTextFrom(FScale, FLow, false);
    if (!openHigh && !CanonicalInstant(FScale, FHigh, high)) high = FirstTextFrom(FScale, FHigh, true) - 1;
    if (FEmpty || (!openLow && !openHigh && low > high)) {
      // No row: a lower bound above the upper one.
      if (FScale.Extended) {
        add(TJetValue::DateTimeExt(ExtendedValueText(1, false)), ntMoreEqual);
        add(TJetValue::DateTimeExt(ExtendedValueText(0, true)), ntLessEqual);
      } else {
        add(TJetValue::DateTime(1), ntMoreEqual);
        add(TJetValue::DateTime(0), ntLessEqual);
      }
      return;
    }
    if (openLow && openHigh) {
      // The comparisons hold for no null.
      add(TJetValue(), ntIsNotNull);
      return;
    }
    if (FScale.Extended) {
      if (!openLow) add(TJetValue::DateTimeExt(ExtendedValueText(low, false)), ntMoreEqual);
      if (!openHigh) add(TJetValue::DateTimeExt(ExtendedValueText(high, true)), ntLessEqual);
      return;
    }
    // A stored date's text is rounded to the millisecond: a millisecond
    // more on each side holds every number whose text lies in the range.
    if (!openLow) add(TJetValue::DateTime(StoredDate(low - 1)), ntMoreEqual);
    if (!openHigh) add(TJetValue::DateTime(StoredDate(high + 1)), ntLessEqual);
  }

private:
  TDateScale FScale;
  bool FEmpty = false;
  bool FHasLow = false, FHasHigh = false;
  std::string FLow, FHigh;  // the greatest text below the range's texts, the least above
};

}  // namespace

bool IsDateComparison(const TJetColumn& column, const TVirtualConstraintItem& item) {
  return (column.TypeCode == jtDateTime || column.TypeCode == jtDateTimeExt) && item.Operation >= ntEqual &&
         item.Operation <= ntNoEqual && item.Value.ValueType != vrNull;
}

void AppendDateSearches(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                        std::vector<TJetColumnSet::Entry>& entries, size_t& count) {
  auto dateItem = [&](const TVirtualConstraintItem& item) {
    return item.FieldIndex >= 0 && item.FieldIndex < data.FieldCount() &&
           IsDateComparison(data.ColumnOf(item.FieldIndex), item);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (!dateItem(items[i])) continue;
    // Each column once, at its first item.
    const int32_t field = items[i].FieldIndex;
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = items[j].FieldIndex == field && dateItem(items[j]);
    if (seen) continue;
    const TJetColumn& column = data.ColumnOf(field);
    TDateRange range(column);
    for (size_t j = i; j < items.size(); ++j)
      if (items[j].FieldIndex == field && dateItem(items[j])) range.Add(items[j]);
    range.Append(column, entries, count);
  }
}

std::string DateTimeExtText(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string result = text.substr(0, std::min(text.size(), dot + 7));
  while (result.size() > dot + 1 && result.back() == '0') result.pop_back();
  if (result.size() == dot + 1) result.pop_back();
  return result;
}
