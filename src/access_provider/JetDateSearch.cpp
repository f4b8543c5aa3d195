#include "access_provider/JetDateSearch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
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

// The first instant whose text is not below (`above`: is above) the text,
// as FirstTextFrom: for a text in the column's own form found next to its
// instant.
int64_t FirstInstantOf(const TDateScale& scale, std::string_view text, bool above) {
  int64_t guess = 0;
  if (CanonicalInstant(scale, text, guess)) {
    auto onSide = [&](int64_t i) {
      const std::string t = InstantText(scale, i);
      return above ? std::string_view(t) > text : std::string_view(t) >= text;
    };
    int64_t i = std::max<int64_t>(guess - 1, 0);
    if (i == 0 || !onSide(i - 1))
      for (const int64_t end = std::min(guess + 2, LastInstant(scale)); i <= end; ++i)
        if (onSide(i)) return i;
  }
  return FirstTextFrom(scale, text, above);
}

// The instant a stored date shows in its text, as JetDateTimeText writes
// it to the millisecond.
int64_t ShownInstant(double date) {
  int64_t day = 0, ms = 0;
  JetShownDateTime(date, true, day, ms);
  return (day - FirstDay()) * MSecsPerDay + ms;
}

// Positive doubles order as their bits.
uint64_t BitsOf(double x) { return std::bit_cast<uint64_t>(x); }
double OfBits(uint64_t b) { return std::bit_cast<double>(b); }

// The least stored number (`last`: the greatest) whose text shows the
// instant i (after 1899-12-30), found between the numbers of the instants
// on either side.
double StoredDateOf(int64_t i, bool last) {
  uint64_t lo = BitsOf(StoredDate(last ? i : i - 1)), hi = BitsOf(StoredDate(last ? i + 1 : i));
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const int64_t shown = ShownInstant(OfBits(mid));
    if (last ? shown <= i : shown < i)
      lo = mid;
    else
      hi = mid;
  }
  return OfBits(last ? lo : hi);
}

// SQLite's comparison `text op value` of a date's text with a value of
// the constraint.
bool SqlTextComparison(std::string_view text, const TVirtualConstraintItem& item) {
  const TVirtualValue& v = item.Value;
  int order = 0;  // the text against the value
  switch (v.ValueType) {
    case vrInteger: case vrFloat:
      order = 1;  // every text is above a number
      break;
    case vrBlob:
      order = -1;  // and below every blob
      break;
    case vrString: case vrAnsiString:
      order = text.compare(v.AnsiStrValue);
      break;
    case vrWideString:
      order = text.compare(WideToUtf8(v.WideStrValue));
      break;
    default:
      return false;  // NULL
  }
  switch (item.Operation) {
    case ntEqual: return order == 0;
    case ntNoEqual: return order != 0;
    case ntMore: return order > 0;
    case ntMoreEqual: return order >= 0;
    case ntLess: return order < 0;
    case ntLessEqual: return order <= 0;
    default: return false;
  }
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
    const bool strict = op == ntMore || op == ntLess;
    const TVirtualValue& v = item.Value;
    if (v.ValueType == vrInteger || v.ValueType == vrFloat) {
      // Every text is above a number.
      FEmpty = FEmpty || upper;
    } else if (v.ValueType == vrBlob) {
      FEmpty = FEmpty || lower;
    } else if (v.ValueType == vrString || v.ValueType == vrAnsiString || v.ValueType == vrWideString) {
      std::string wide;
      if (v.ValueType == vrWideString) wide = WideToUtf8(v.WideStrValue);
      const std::string& text = v.ValueType == vrWideString ? wide : v.AnsiStrValue;
      // The tightest bound of each side; at the same text a strict one.
      if (upper && (!FHasHigh || text < FHigh || (text == FHigh && strict))) {
        FHigh = text;
        FHighStrict = strict;
        FHasHigh = true;
      }
      if (lower && (!FHasLow || text > FLow || (text == FLow && strict))) {
        FLow = text;
        FLowStrict = strict;
        FHasLow = true;
      }
    } else {
      FEmpty = true;  // NULL matches nothing
    }
  }

  // Appends the column's search; true when it holds exactly the rows of
  // the items.
  bool Append(const TJetColumn& column, std::vector<TJetColumnSet::Entry>& entries, size_t& count) const {
    auto add = [&](TJetValue value, TExpressionType op) {
      if (count == entries.size()) entries.emplace_back();
      entries[count].Name = column.Name;
      entries[count].Value = std::move(value);
      entries[count].Value.Operator = op;
      ++count;
    };
    auto empty = [&] {
      // No row: a lower bound above the upper one.
      if (FScale.Extended) {
        add(TJetValue::DateTimeExt(ExtendedValueText(1, false)), ntMoreEqual);
        add(TJetValue::DateTimeExt(ExtendedValueText(0, true)), ntLessEqual);
      } else {
        add(TJetValue::DateTime(1), ntMoreEqual);
        add(TJetValue::DateTime(0), ntLessEqual);
      }
      return true;
    };
    if (FEmpty) return empty();
    const int64_t last = LastInstant(FScale);
    // The first instant whose text the lower bound takes, the last one the
    // upper bound takes (the ends of years 1 to 9999 without them).
    auto low = [&] { return FHasLow ? FirstInstantOf(FScale, FLow, FLowStrict) : 0; };
    auto high = [&] { return FHasHigh ? FirstInstantOf(FScale, FHigh, !FHighStrict) - 1 : last; };
    if (FScale.Extended) {
      const int64_t from = low(), to = high();
      if (from > to) return empty();
      add(TJetValue::DateTimeExt(ExtendedValueText(from, false)), ntMoreEqual);
      add(TJetValue::DateTimeExt(ExtendedValueText(to, true)), ntLessEqual);
      return true;
    }
    if (!FHasLow && !FHasHigh) {
      // Every date (the items compared it with numbers or blobs only).
      add(TJetValue::DateTime(std::numeric_limits<double>::lowest()), ntMoreEqual);
      return true;
    }
    if (FHasLow) {
      // After 1899-12-31 00:00:00: stored numbers from 1 on, in order.
      const int64_t from = low();
      if (from > (1 - FirstDay()) * FScale.UnitsPerDay()) {
        const int64_t to = high();
        if (from > to) return empty();
        add(TJetValue::DateTime(StoredDateOf(from, false)), ntMoreEqual);
        add(TJetValue::DateTime(StoredDateOf(to, true)), ntLessEqual);
        return true;
      }
    }
    AppendWidened(add);
    return false;
  }

private:
  // A Date/Time range that holds every row whose text the items take (and
  // more).
  template <class TAdd>
  void AppendWidened(TAdd& add) const {
    // Texts below every date's of years 1 to 9999, and texts among them
    // of years after 9999, may lie in the range: it stays open there.
    const bool openLow = !FHasLow || std::string_view(FLow) < FirstYearText;
    const bool openHigh = !FHasHigh || (std::string_view(FHigh) >= FiveDigitYearsFrom &&
                                        (!FHasLow || std::string_view(FLow) < FiveDigitYearsBelow));
    if (openLow && openHigh) {
      // The comparisons hold for no null.
      add(TJetValue(), ntIsNotNull);
      return;
    }
    int64_t low = 0, high = 0;
    if (!openLow && !CanonicalInstant(FScale, FLow, low)) low = FirstTextFrom(FScale, FLow, false);
    if (!openHigh && !CanonicalInstant(FScale, FHigh, high)) high = FirstTextFrom(FScale, FHigh, true) - 1;
    // A stored date's text is rounded to the millisecond: a millisecond
    // more on each side holds every number whose text lies in the range.
    if (!openLow) add(TJetValue::DateTime(StoredDate(low - 1)), ntMoreEqual);
    if (!openHigh) add(TJetValue::DateTime(StoredDate(high + 1)), ntLessEqual);
  }

  TDateScale FScale;
  bool FEmpty = false;
  bool FHasLow = false, FHasHigh = false;
  bool FLowStrict = false, FHighStrict = false;
  std::string FLow, FHigh;  // the bounds' texts
};

}  // namespace

bool IsDateComparison(const TJetColumn& column, const TVirtualConstraintItem& item) {
  return (column.TypeCode == jtDateTime || column.TypeCode == jtDateTimeExt) && item.Operation >= ntEqual &&
         item.Operation <= ntNoEqual;
}

bool CursorChecksDate(const TJetColumn& column, TExpressionType op, TVirtualCollationType collation) {
  return (column.TypeCode == jtDateTime || column.TypeCode == jtDateTimeExt) && collation == vcBinary &&
         op >= ntEqual && op <= ntLessEqual;
}

bool AppendDateSearches(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                        std::vector<TJetColumnSet::Entry>& entries, size_t& count) {
  bool exact = true;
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
    exact = range.Append(column, entries, count) && exact;
  }
  return exact;
}

bool DateItemsMatch(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                    const std::function<const TJetValue*(int32_t)>& valueOf) {
  char buffer[JetDateTimeTextSize];
  for (const TVirtualConstraintItem& item : items) {
    if (item.FieldIndex < 0 || item.FieldIndex >= data.FieldCount() ||
        !IsDateComparison(data.ColumnOf(item.FieldIndex), item))
      continue;
    const TJetValue* value = valueOf(item.FieldIndex);
    if (!value || value->IsNull()) return false;
    // The text the cursor hands SQLite.
    std::string extended;
    std::string_view text;
    if (value->Kind == TJetValueKind::DateTimeExt) {
      extended = DateTimeExtText(value->Str);
      text = extended;
    } else {
      text = std::string_view(buffer, std::min(JetDateTimeText(value->GetAsDouble(), buffer, true),
                                               JetDateTimeTextSize - 1));
    }
    if (!SqlTextComparison(text, item)) return false;
  }
  return true;
}

std::string DateTimeExtText(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string result = text.substr(0, std::min(text.size(), dot + 7));
  while (result.size() > dot + 1 && result.back() == '0') result.pop_back();
  if (result.size() == dot + 1) result.pop_back();
  return result;
}
