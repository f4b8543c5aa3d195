// Access's date texts.
#include "jet/expr/JetDateText.h"

#include <cmath>

#include "platform/Format.h"
#include "platform/Strings.h"

// Access's general date text: the date as m/d/yyyy, the time as
// h:nn:ss AM/PM; the date alone at midnight, the time alone on day 0.
std::string JetGeneralDateText(double value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string date = Format("%d/%d/%d", month, day, year);
  const bool timeZero = hour == 0 && minute == 0 && second == 0;
  if (timeZero) return date;
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const std::string time = std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" + two(minute) + ":" + two(second) +
                           (hour < 12 ? " AM" : " PM");
  if (std::trunc(value) == 0) return time;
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
