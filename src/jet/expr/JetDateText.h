// Access's date texts: the #...# literals of Access SQL, and the general
// date text Access gives a date joined to text.
#pragma once

#include <string>

#include "platform/DateTime.h"

// Access's general date text of a date: "1/5/1995", with the time
// ("1/5/1995 3:04:05 PM", rounded to the nearest second) only when it is
// not midnight; on day 0 (12/30/1899) the time alone ("12:00:00 AM" at
// midnight).
std::string JetGeneralDateText(double value);

// The text between the "#" signs of an Access date literal: a date as
// month/day/year (a year of two digits is 1930 to 2029) or year-month-day,
// a time h:nn[:ss] [AM|PM], or both. False when it is none.
bool ParseAccessDate(const std::string& text, TDateTime& value);
