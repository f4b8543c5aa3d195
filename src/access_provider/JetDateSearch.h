// Constraints on Date/Time and Date/Time Extended columns as key ranges.
//
// SQLite sees a date as its text: "YYYY-MM-DD HH:MM:SS", with a fraction
// of a second after a point where it has one (milliseconds for Date/Time,
// microseconds for Date/Time Extended, trailing zeros dropped). It compares
// that text byte by byte with a text value, while every number sorts below
// every text and every blob above it; a text that reads as a number may be
// compared as that number (the column's numeric affinity). So the values
// SQLite hands over for a date column become one range of dates that holds
// every row whose text satisfies all of them: more rows, never fewer
// (SQLite checks every row it is given again).
//
// For years 1 to 9999 the text orders as the dates do, so a text bound is
// the first (or last) date whose text lies on its side. Date/Time numbers
// also reach years before 1 ("0000-", "-0001-"), whose texts sort below all
// others, and after 9999 ("10000-"), whose texts sort among those of the
// years 1000 to 1011: a range whose texts may hold them is left open on
// that side.
#pragma once

#include <string>
#include <vector>

#include "jet/storage/JetColumn.h"
#include "jet/storage/JetValue.h"
#include "sqlite_bridge/CRVirtualData.h"

class TJetVirtualData;

// Whether the constraint is a comparison with a value on a date column,
// which AppendDateSearches turns into its column's range.
bool IsDateComparison(const TJetColumn& column, const TVirtualConstraintItem& item);

// Appends to entries[count..] (entries grown as needed, count advanced) the
// search of each date column the items compare with values: a lower and an
// upper bound (Date/Time values by their stored numbers, Date/Time Extended
// values by their text), one of them, or IS NOT NULL where the texts bound
// nothing. An empty range is a lower bound above the upper one.
void AppendDateSearches(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                        std::vector<TJetColumnSet::Entry>& entries, size_t& count);

// Date/Time Extended text ("YYYY-MM-DD HH:MM:SS.fffffff") as SQLite sees
// it: the fraction cut to microseconds, its trailing zeros dropped.
std::string DateTimeExtText(const std::string& text);
