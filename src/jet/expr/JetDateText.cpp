// Access's date texts.
#include "jet/expr/JetDateText.h"

#include <cmath>

#include "jet/storage/JetValue.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// Access's general date text: the date as m/d/yyyy, the time as
// h:nn:ss AM/PM rounded to the nearest second (a half up); the date alone
// at midnight, the time alone on day 0 (midnight of day 0 is 12:00:00 AM).
std::string JetGeneralDateText(double value) {
  // To the millisecond first, so that a half second stored a little below
  // its half still rounds up.
  int64_t day = 0, ms = 0;
  JetShownDateTime(value, true, day, ms);
  ms = (ms + 500) / 1000 * 1000;
  if (ms >= MSecsPerDay && day < JetLastDateDay) {
    ++day;
    ms = 0;
  } else if (ms >= MSecsPerDay) {
    ms = MSecsPerDay - 1000;
  }
  int year, month, d;
  DayNumberToDate(static_cast<int>(day), year, month, d);
  const std::string date = Format("%d/%d/%d", month, d, year);
  const int64_t seconds = ms / 1000;
  const int hour = static_cast<int>(seconds / 3600), minute = static_cast<int>(seconds / 60 % 60),
            second = static_cast<int>(seconds % 60);
  if (seconds == 0 && day != 0) return date;
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const std::string time = std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" + two(minute) + ":" + two(second) +
                           (hour < 12 ? " AM" : " PM");
  if (day == 0) return time;
  return date + " " + time;
}

bool ParseAccessDate(const std::string& text, TDateTime& value) {
  size_t at = 0;
  auto blanks = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  auto number = [&](int& n, int& digits) {
    n = 0;
    digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
      n = n * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits > 0;
  };
  blanks();
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  const size_t start = at;
  int a, b, c, da, db, dc;
  if (number(a, da) && at < text.size() && (text[at] == '/' || text[at] == '-')) {
    const char separator = text[at++];
    if (!number(b, db) || at >= text.size() || text[at] != separator) return false;
    ++at;
    if (!number(c, dc)) return false;
    if (da >= 3) {
      year = a, month = b, day = c;
    } else {
      month = a, day = b, year = c;
      if (dc <= 2) year += year < 30 ? 2000 : 1900;
    }
    blanks();
  } else {
    at = start;
  }
  if (at < text.size()) {
    if (!number(hour, a) || at >= text.size() || text[at] != ':') return false;
    ++at;
    if (!number(minute, a)) return false;
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!number(second, a)) return false;
    }
    blanks();
    const std::string rest = AsciiUpperCase(text.substr(at));
    if (rest == "AM" || rest == "PM") {
      if (hour < 1 || hour > 12) return false;
      hour = hour % 12 + (rest == "PM" ? 12 : 0);
    } else if (!rest.empty()) {
      return false;
    }
  }
  return TryEncodeDateTime(year, month, day, hour, minute, second, 0, value);
}
