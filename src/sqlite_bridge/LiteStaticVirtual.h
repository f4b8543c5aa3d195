// SQLite value conversions (unit LiteStaticVirtual), shared by the
// command, the record set, the SQL functions and the virtual-table module:
// the storage class of each internal data type, the text forms of date,
// time and time-stamp values, the reading of SQLite date text, the
// splitting of declared type names, and the per-connection TSQLiteTypes
// that turns variants into the text or bytes handed to SQLite.
//
// SQLite storage classes are numbered as SQLite does: 1 INTEGER, 2 FLOAT,
// 3 TEXT, 4 BLOB, 5 NULL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CRTimeStamp.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

class TSQLiteConnection;

// Fraction digits of bound time stamps and of fractions read from text.
constexpr int LiteFractionDigits = 6;

class TSQLiteTypes {
public:
  explicit TSQLiteTypes(TSQLiteConnection& connection) : FConnection(connection) {}
  virtual ~TSQLiteTypes() = default;

  // Storage class of an internal data type, and whether it is a date or
  // time type.
  static int GetSQLiteType(uint16_t dataType, bool& isDateTime);
  // Internal data type of a variant kind (0 for kinds without one).
  static uint16_t GetVarDataType(TVarType varType);
  // Text form of a date, time or time stamp value for SQLite (colons are
  // printed whatever the time separator). fractionDigits applies to dtTime
  // and dtDateTime (the milliseconds scaled to that many digits).
  static std::string ValueToText(uint16_t dataType, int fractionDigits, const Variant& value);
  // Bytes for sqlite3_result_blob / bind: a byte array or blob's bytes,
  // else the value's text as UTF-8. destructor is SQLITE_TRANSIENT.
  static std::vector<uint8_t> VariantToBytes(const Variant& value);
  // Text for SQLite, encoded by the connection.
  virtual std::string VariantToText(const Variant& value);

protected:
  TSQLiteConnection& FConnection;
};

// ".ddd": the fraction (in units of 10^-digits of a second) as digits,
// left-padded to `digits`, trailing zeros removed, behind the process
// decimal separator; empty for 0.
std::string FractionText(uint32_t fraction, int digits);
// "+hh:mm" / "-hh:mm"; empty when both parts are 0.
std::string ZoneOffsetText(int zoneHour, int zoneMinute, char separator);
// "NUMERIC(10,2)" gives NUMERIC, 10, 2; missing parts give -1.
void ExtractTypeLengthScale(const std::string& declared, std::string& name, int32_t& length, int32_t& scale);

// The process defaults with the given separators, the date format as short
// date format and the time format as short and long time format: the
// settings date and time text is read and written with.
TFormatSettings LiteFormatSettings(char dateSeparator, char timeSeparator, const std::string& dateFormat,
                                   const std::string& timeFormat);
// How a text reads as a date: date text (two separators or more) that
// parses, such text that does not, or no date text (a number).
enum class TLiteDateText { Parsed, Invalid, NoDate };
// Reads date text under the given separators and formats into a date-time
// value and its microseconds fraction (both 0 unless Parsed).
TLiteDateText ReadLiteDateText(std::string_view text, char dateSeparator, char timeSeparator,
                               const std::string& dateFormat, const std::string& timeFormat, TDateTime& value,
                               uint32_t& fraction);
// Whether text is in a form the module gives dates in: "yyyy-mm-dd",
// "hh:nn:ss" or "yyyy-mm-dd hh:nn:ss", the seconds with a fraction of one
// to nine digits. Only the form is judged, not the date.
bool IsLiteDateText(std::string_view text);
// Reads SQLite date text (or a number of Unix seconds or Julian days) into
// a date-time value and its microseconds fraction. error is set for text
// with two separators that does not parse.
void LiteTextToDateTime(uint16_t dataType, std::string_view text, char dateSeparator, char timeSeparator,
                        const std::string& dateFormat, const std::string& timeFormat, bool nativeDate,
                        TDateTime& value, uint32_t& fraction, bool& error);
// Time stamp with zone offset text ("date time +hh:mm", the zone written
// with the time separator) under the given separators and formats;
// fraction in microseconds. Raises EConvertError "Could not parse SQL
// TimeStamp Offset string".
TSQLTimeStampOffset LiteTextToSQLTimeStampOffset(const std::string& text, char dateSeparator, char timeSeparator,
                                                 const std::string& dateFormat, const std::string& timeFormat);
// The separator of a format: its first "-", ".", "/", ":" or "\", else def.
char FormatSeparator(const std::string& format, char def);
