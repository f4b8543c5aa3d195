// The value an INSERT or UPDATE hands to an Access column: SQLite's value
// (integer, float, text or blob, as the virtual-table module read it)
// turned into a TJetValue of the column's own type before the row reaches
// the Access engine.
//
// Numbers stay exact where the column is exact: text reaches Currency and
// Decimal columns digit by digit (a Python decimal.Decimal is bound as its
// text), whole numbers are scaled without a double, and a float takes the
// shortest decimal digits that give the same double back (so 12.34 stays
// 12.34). Currency keeps four fraction digits and Decimal its column's
// scale, both rounded half away from zero beyond that; a value with more
// whole digits than the column holds is refused.
//
// Date text is read as "YYYY-MM-DD[ HH:MM[:SS[.fraction]]]" (a "T" may stand
// for the blank) or "HH:MM[:SS[.fraction]]" (a time on 1899-12-30, Access's
// day 0); Date/Time keeps the fraction within its double, Date/Time Extended
// keeps seven fraction digits. A number given for a date is a day count
// since 1899-12-30.
//
// A value that does not fit the column (text that is no number for a
// number column, a blob for a text column, a whole number outside the
// column's range) raises EJetError "The value %s does not fit the type of
// the column "%s"".
#pragma once

#include "jet/storage/JetTable.h"
#include "sqlite_bridge/CRVirtualData.h"

TJetValue JetColumnValue(const TJetColumn& column, const TVirtualValue& value);
// The same into `out`; text keeps the storage out's text had.
void AssignJetColumnValue(const TJetColumn& column, const TVirtualValue& value, TJetValue& out);

// The parts of date text as above; false for anything else, or a date or
// time that does not exist. Fraction is in units of 100 nanoseconds.
struct TJetDateText {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0;
  int32_t Fraction = 0;
  int FractionDigits = 0;  // as the text gave them
};
bool JetParseDateText(const std::string& text, TJetDateText& parts);
