// Values of an Access table: one typed cell (TJetValue) with the operator a
// search pattern matches it by, comparison of values under a column type,
// the date text helpers of the storage, and ordered sets of named values
// (TJetColumnSet), which serve as row images and as search patterns.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetDataType.h"
#include "memdata/MemExpression.h"

class Variant;

enum TJetColumnMatcher : uint8_t { jmDEFAULT = 0, jmSIMPLE = 1, jmCASE_INSENSITIVE = 2 };

// An exact decimal: sign, unscaled magnitude and scale.
struct TJetDecimal {
  bool Negative = false;
  unsigned __int128 Magnitude = 0;
  int32_t Scale = 0;
  // The exact value with Scale fraction digits ("-12.50").
  std::string ToString() const;
  int Compare(const TJetDecimal& other) const;
  double ToDouble() const;
};

// How the value is held.
enum class TJetValueKind : uint8_t {
  Null, Boolean, Integer, Double, Currency, DateTime, Text, Bytes, Decimal, Guid, DateTimeExt
};

// One cell: an Access type code with its value and the operator with which
// a pattern value is matched. Text is 8-bit in the process code page;
// Currency is an exact count of ten-thousandths; Date/Time a day count
// since 1899-12-30; Replication ID its 16 bytes as stored; Date/Time
// Extended its own text "YYYY-MM-DD HH:MM:SS.fffffff".
class TJetValue {
public:
  TJetValue() = default;
  static TJetValue Null() { return TJetValue(); }
  static TJetValue Boolean(bool v);
  static TJetValue Integer(uint8_t typeCode, int64_t v);
  static TJetValue Double(uint8_t typeCode, double v);
  static TJetValue Currency(int64_t tenThousandths);
  static TJetValue DateTime(double v);
  static TJetValue Text(uint8_t typeCode, std::string v);
  // Makes this value Text(typeCode, v), keeping the storage of Str.
  void AssignText(uint8_t typeCode, std::string_view v);
  static TJetValue Bytes(uint8_t typeCode, TBytes v);
  static TJetValue Decimal(const TJetDecimal& v);
  static TJetValue Guid(TBytes v);
  // `saysTicks`: the value was given to its 100 ns (a text of seven
  // fraction digits), not to the microsecond or less.
  static TJetValue DateTimeExt(std::string text, bool saysTicks = false);
  // Whether a Date/Time Extended value was given to its 100 ns.
  bool SaysTicks() const { return Kind == TJetValueKind::DateTimeExt && Int != 0; }
  // A value of the given type code made from a Variant (constraint values,
  // defaults, key parts): integers, floats, currency, dates and text are
  // converted to the type; byte arrays stay bytes; text for a Date/Time or
  // Replication ID stays text and is compared as a date or GUID; another
  // code (the index code's key markers) keeps the Variant's own kind.
  static TJetValue FromVariant(uint8_t typeCode, const Variant& value, TExpressionType op = ntEqual);

  // The marker an update passes for a column whose stored value stays as
  // it is (type code 0 with KeepStored set); an insert takes it for an
  // auto-number column as "give it a new number".
  static TJetValue Keep() {
    TJetValue v;
    v.KeepStored = true;
    return v;
  }
  // Whether this is Keep() in every member.
  bool IsKeepMarker() const {
    return KeepStored && TypeCode == 0 && Kind == TJetValueKind::Null && Operator == ntEqual && Int == 0 &&
           Float == 0 && !std::signbit(Float) && Str.empty() && Data.empty() && !Dec.Negative && Dec.Magnitude == 0 &&
           Dec.Scale == 0;
  }

  uint8_t TypeCode = 0;
  bool KeepStored = false;
  TExpressionType Operator = ntEqual;
  TJetValueKind Kind = TJetValueKind::Null;
  int64_t Int = 0;          // Boolean, Integer, Currency; DateTimeExt: SaysTicks
  double Float = 0;         // Double, DateTime
  std::string Str;          // Text, DateTimeExt
  TBytes Data;              // Bytes, Guid
  TJetDecimal Dec;          // Decimal

  bool IsNull() const { return TypeCode == 0 || Kind == TJetValueKind::Null; }
  std::string GetAsString() const;
  int64_t GetAsInt64() const;
  int32_t GetAsInteger() const { return static_cast<int32_t>(GetAsInt64()); }
  double GetAsDouble() const;
  bool GetAsBoolean() const;
  // Ten-thousandths; text is read exactly ("1.5" is 15000).
  int64_t GetAsCurrency() const;
  // Day count since 1899-12-30; text is read as "yyyy-mm-dd hh:nn:ss".
  double GetAsDateTime() const;
  // Bytes of an OLE Object value; empty for every other type.
  TBytes GetAsBytes() const;
  // The GUID text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case).
  std::string GuidText(bool upperCase = false) const;

  // The value as a Variant: Byte, Integer, Long Integer, Large Number and
  // Complex as 8-bit unsigned, 16-bit, 32-bit, 64-bit and 32-bit unsigned
  // integers; Single and Double as double; Currency as currency; Date/Time
  // as date; text as 8-bit text; Binary and OLE Object as a byte array;
  // Replication ID as its lower-case GUID text; Decimal as an FMTBCD;
  // Date/Time Extended as an SQL time stamp (fraction in microseconds).
  Variant ToVariant() const;
  // Takes a calculated result: Null or Empty give type 0; text gives 10;
  // single and double give 7; currency 5 and decimal 16, exactly; integers
  // and Boolean give 4; date gives 8; any other kind raises "Unknown
  // variant type".
  void SetFromVariant(const Variant& value);
};

// -1, 0, 1, or -2 when the values cannot be compared (exactly one null).
int CompareJetValues(const TJetValue& a, const TJetValue& b, const TJetDataType& type,
                     TJetColumnMatcher matcher);
int CompareJetValues(const TJetValue& a, const TJetValue& b, uint8_t typeCode, TJetColumnMatcher matcher);
// The pattern's operator applied to a row value: a null row value fails
// every comparison operator; only ntIsNull / ntIsNotNull look at nullness.
bool JetValueMatches(const TJetValue& rowValue, const TJetValue& pattern,
                     const TJetDataType& type, TJetColumnMatcher matcher);

// A value read from the file taken as an integer (0 for null); a value that
// is no integer in range raises EJetError "Damaged value of <what>".
int64_t JetStoredInteger(const TJetValue& value, const std::string& what);

struct TJetDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
// Parses "yyyy-mm-dd[ hh:nn[:ss]]" (the storage's date text); false for
// anything else or a date that does not exist.
bool JetParseDateTime(const std::string& text, TJetDateParts& parts);
// The date text as a date-time value (the time subtracted before
// 1899-12-30); false when JetParseDateTime refuses it.
bool JetTextToDateTime(const std::string& text, double& value);

// The farthest a date number read from a file may lie from 1899-12-30, in
// days (about the years -6300 and 10100): beyond it, or not finite, the
// stored date is damaged.
constexpr double JetMaxDateNumber = 3e6;

// The first and last days a Date/Time holds, 0001-01-01 and 9999-12-31
// (the years its text form accepts), in days since 1899-12-30.
constexpr int64_t JetFirstDateDay = -693593;
constexpr int64_t JetLastDateDay = 2958465;

// The stored number of a day and a time of day in milliseconds: the time
// counts away from day 0, so before it the time is subtracted. A time
// rounded up to 24:00 is the next day's midnight; the last day has none,
// and keeps its last millisecond.
double JetDateNumber(int64_t day, int64_t ms);
// A day count given as a number (its whole part the day, its fraction the
// time, whatever the sign) as the Date/Time it stores, to the millisecond.
// False when it is not finite or its day, rounded, lies outside the years
// 1 to 9999: such a number is no date a column holds. Every write of a
// number to a Date/Time column goes through it.
bool JetDayCountToDate(double days, double& stored);

// Date/Time as "YYYY-MM-DD HH:MM:SS", rounded to the nearest second (on
// 9999-12-31, which has no next day, never past 23:59:59); a number beyond
// JetMaxDateNumber raises EConvertError.
std::string JetDateTimeText(double value);
// The same text written into a buffer of JetDateTimeTextSize bytes, without
// allocating; answers its length. With milliseconds, the value is rounded
// to the nearest millisecond instead, and a fraction of a second follows
// the seconds as ".f" to ".fff" (trailing zeros dropped).
constexpr size_t JetDateTimeTextSize = 48;
size_t JetDateTimeText(double value, char* buffer, bool milliseconds = false);
// The day number and the time of day (in milliseconds) that the text of a
// finite stored value shows: the time rounded to the second, or with
// milliseconds to the millisecond, a midnight it reaches moving to the
// next day, except on 9999-12-31, which keeps its last second (or
// millisecond).
void JetShownDateTime(double value, bool milliseconds, int64_t& day, int64_t& ms);

// ---------------------------------------------------------------------------
// Column sets

class TJetColumnSet {
public:
  struct Entry {
    std::string Name;
    TJetValue Value;
  };
  TJetColumnSet() = default;
  // A set of n entries with empty names and Null values, to be named and
  // filled by position.
  static TJetColumnSet CreateWithCount(int n) {
    TJetColumnSet s;
    s.Entries.resize(static_cast<size_t>(std::max(0, n)));
    return s;
  }
  int Count() const { return static_cast<int>(Entries.size()); }
  int GetCount() const { return Count(); }
  void SetName(int i, const std::string& name) { Entries.at(static_cast<size_t>(i)).Name = name; }
  void SetValue(int i, TJetValue value) { Entries.at(static_cast<size_t>(i)).Value = std::move(value); }
  const std::string& GetName(int i) const { return Entries.at(static_cast<size_t>(i)).Name; }
  TJetValue& GetValue(int i) { return Entries.at(static_cast<size_t>(i)).Value; }
  // Replaces the value of the first entry of that name; nothing when none.
  void SetValueByName(const std::string& name, TJetValue value);
  int Add(const std::string& name, TJetValue value);
  int AddInteger(const std::string& name, int32_t v) { return Add(name, TJetValue::Integer(jtLong, v)); }
  int AddString(const std::string& name, const std::string& v) {
    return Add(name, TJetValue::Text(jtText, v));
  }
  bool Contains(const std::string& name) const { return FindValue(name) != nullptr; }
  const TJetValue* FindValue(const std::string& name) const;
  // The value of the entry at `index` when it has that name (or none), else
  // FindValue: row images hold their columns in column order, so a
  // column's value is looked for at its index first.
  const TJetValue* FindValueAt(size_t index, const std::string& name) const;
  std::string GetAsString(const std::string& name) const;
  int64_t GetAsInt64(const std::string& name) const;
  int32_t GetAsInteger(const std::string& name) const { return static_cast<int32_t>(GetAsInt64(name)); }
  TBytes GetAsBytes(const std::string& name) const;
  std::vector<Entry> Entries;
};
