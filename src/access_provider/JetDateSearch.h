// Constraints on Date/Time and Date/Time Extended columns as key ranges.
//
// SQLite sees a date as its text: "YYYY-MM-DD HH:MM:SS", with a fraction
// of a second after a point where it has one (milliseconds for Date/Time,
// microseconds for Date/Time Extended, trailing zeros dropped). It compares
// that text byte by byte with a text value, while every number sorts below
// every text and every blob above it, and NULL matches nothing. The
// columns are declared with numeric affinity, so a text that reads as a
// number is compared as that number: the filter receives it converted
// (TJetVirtualData::TakesNumericAffinity). So the values SQLite hands over
// for a date column become one range of dates: where it can, the range of
// exactly the rows whose texts satisfy all of them (the plan omits such
// comparisons, TJetKeyUse::Exact), else a wider one, whose rows the cursor
// checks itself (DateItemsMatch).
//
// For years 1 to 9999 the text orders as the dates do, so a text bound is
// the first (or last) instant whose text lies on its side, and a range of
// instants from 1899-12-31 on is a range of stored numbers. Date/Time
// numbers also reach years before 1 ("0000-", "-0001-"), whose texts sort
// below all others, and after 9999 ("10000-"), whose texts sort among those
// of the years 1000 to 1011; and before 1899-12-31 the stored number orders
// the days but not the times of a day (its fraction runs forward while the
// whole part counts back; 1899-12-30 is also -0.x). A range with a lower
// bound after 1899-12-31 00:00:00 misses all of these and is exact; any
// other is widened (left open on a side whose texts may hold them) and its
// rows checked. Date/Time Extended values lie in years 1 to 9999 and are
// keyed in the order of their text: every range of them is exact.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jet/storage/JetColumn.h"
#include "jet/storage/JetValue.h"
#include "sqlite_bridge/CRVirtualData.h"

class TJetVirtualData;

// Whether the constraint is a comparison with a value on a date column,
// which AppendDateSearches turns into its column's range.
bool IsDateComparison(const TJetColumn& column, const TVirtualConstraintItem& item);

// Whether the cursor checks the comparison `op` by `collation` of the
// column on every row it answers, as SQLite would, where the index walked
// does not key the column (DateItemsMatch, on the stored date rather than
// on its text made again at every comparison): =, <, <=, >, >= by BINARY
// on a date column. The one rule of the hand-off: the planner leaves
// exactly these to the cursor (TJetVirtualData::TakeDateChecks, which has
// SQLite omit them), the cursor checks exactly these
// (TJetVirtualCursor::DatesOffIndex).
bool CursorChecksDate(const TJetColumn& column, TExpressionType op, TVirtualCollationType collation);

// Appends to entries[count..] (entries grown as needed, count advanced) the
// search of each date column the items compare with values: a lower and an
// upper bound (Date/Time values by their stored numbers, Date/Time Extended
// values by their text), one of them, or IS NOT NULL where a widened range
// bounds nothing. An empty range is a lower bound above the upper one.
// True when each range holds exactly the rows the items take; false when
// some holds more, which DateItemsMatch then checks.
bool AppendDateSearches(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                        std::vector<TJetColumnSet::Entry>& entries, size_t& count);

// Whether a row meets every date comparison of the items as SQLite compares
// it with the text the cursor hands over; `valueOf` gives the row's value
// of a field (nil: none).
bool DateItemsMatch(const TJetVirtualData& data, const std::vector<TVirtualConstraintItem>& items,
                    const std::function<const TJetValue*(int32_t)>& valueOf);

// Date/Time Extended text ("YYYY-MM-DD HH:MM:SS.fffffff") as SQLite sees
// it: the fraction cut to microseconds, its trailing zeros dropped.
std::string DateTimeExtText(const std::string& text);
