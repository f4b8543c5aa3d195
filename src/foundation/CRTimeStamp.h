// SQL time stamps: records that keep fractions of a second as written and a
// time-zone offset, with validity checks, comparison, shifting, conversion
// to and from date-time values and text, and formatting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

// Fraction holds microseconds when the record is made from or read into a
// date-time value, and the digits as written when parsed from text.
struct TSQLTimeStamp {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fraction = 0;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// The offset is east of UTC; its sign is held by the hour alone.
struct TSQLTimeStampOffset {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fraction = 0;
  int16_t TimeZoneHour = 0;
  int16_t TimeZoneMinute = 0;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20);

extern const TSQLTimeStamp NullSQLTimeStamp;
extern const TSQLTimeStampOffset NullSQLTimeStampOffset;

// The time stamp part of the offset form, and the offset form of a time stamp.
TSQLTimeStamp TimeStampPart(const TSQLTimeStampOffset& value);
TSQLTimeStampOffset WithZone(const TSQLTimeStamp& value, int zoneHour, int zoneMinute);
// The fields the date-time formatter takes; Fraction as it stands.
TDateTimeFields SQLTimeStampFields(const TSQLTimeStamp& value);

bool IsBlankSQLTimeStamp(const TSQLTimeStamp& value);
bool IsBlankSQLTimeStampOffset(const TSQLTimeStampOffset& value);
// -1, 0 or 1, field by field.
int CompareSQLTimeStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both shifted to UTC; the difference of the first unequal field, or 0.
int CompareSQLTimeStampOffset(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);
bool IsValidSQLTimeStamp(const TSQLTimeStamp& value);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& value);
// Raise EConvertError "Invalid date/timestamp : \"%s\"" (this very text) for
// an invalid date part, "Invalid SQL date/time values" for an invalid time
// part (the offset form: for any invalid part); blank records pass.
void CheckSQLTimeStamp(const TSQLTimeStamp& value);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& value);

// Fraction := microseconds (the date-time's milliseconds times 1000).
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// With the local zone (GetUtcOffsetMinutes).
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffsetZone(TDateTime value, int zoneHour, int zoneMinute);
// 0 for a blank record; Fraction is read as microseconds (cut to
// milliseconds). An impossible date
// or time raises the date or time encoding error of the platform.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& value);

// Date-time text under the default format settings; the fraction keeps the
// digits as written (padded to fractionDigits). False and the null record
// for text that does not parse; False with the record untouched for empty
// text.
bool TryParseSQLTimeStamp(std::string_view text, TSQLTimeStamp& value, int fractionDigits);
bool TryParseSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& value, const TFormatSettings& settings,
                             int fractionDigits);
// Raises EConvertError "Could not parse SQL TimeStamp string".
TSQLTimeStamp ParseSQLTimeStamp(std::string_view text, int fractionDigits);
// "date time ±hh:mm"; a zone text that is no time raises EConvertError.
bool TryParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& value, int fractionDigits);
// The same under the given settings (separators and date order).
bool TryParseSQLTimeStampOffsetFmt(std::string_view text, TSQLTimeStampOffset& value,
                                   const TFormatSettings& settings, int fractionDigits);
// Raises EConvertError "Could not parse SQL TimeStamp Offset string".
void ParseSQLTimeStampOffset(TSQLTimeStampOffset& value, std::string_view text, int fractionDigits);
void ParseSQLTimeStampOffsetFmt(TSQLTimeStampOffset& value, std::string_view text, const TFormatSettings& settings,
                                int fractionDigits);
// The digits written after the seconds, padded on the right to at least
// minDigits; 0 when there are none. At most the first 9 digits are read.
uint32_t FractionDigitsFromText(std::string_view text, const TFormatSettings& settings, int minDigits);

// Moves the record from its zone to UTC (and back), at most one day; the
// hour carries the sign, an hour of 0 counts as east of UTC. A record
// without a date only wraps its time round midnight.
TSQLTimeStamp ShiftSQLTimeStampOffsetToUtc(const TSQLTimeStampOffset& value);
TSQLTimeStamp ShiftSQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value);

// By the date-time format letters; Z writes the fraction's digits. An empty
// format means "C".
std::string FormatSQLTimeStamp(const TSQLTimeStamp& value, std::string_view format,
                               const TFormatSettings& settings = DefaultFormatSettings());
std::string FormatSQLTimeStamp(std::string_view format, const TSQLTimeStamp& value,
                               const TFormatSettings& settings = DefaultFormatSettings());
void FormatSQLTimeStampInto(std::string& out, std::string_view format, const TSQLTimeStamp& value,
                            const TFormatSettings& settings);

// ---- the two Variant kinds ----

// The payload of a SQL time stamp Variant; holds only records that passed
// CheckSQLTimeStamp.
class TSQLTimeStampData : public TPersistent {
  ACCESS_CLASS(TSQLTimeStampData, TPersistent)
public:
  explicit TSQLTimeStampData(const TSQLTimeStamp& value);
  static std::unique_ptr<TSQLTimeStampData> CreateCopy(const TSQLTimeStampData& source);
  void Assign(const TPersistent& source) override;
  TSQLTimeStamp Value;
};

class TSQLTimeStampOffsetData : public TPersistent {
  ACCESS_CLASS(TSQLTimeStampOffsetData, TPersistent)
public:
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  // Parsed with 3 fraction digits; raises "Could not parse SQL TimeStamp Offset string".
  static std::unique_ptr<TSQLTimeStampOffsetData> CreateFromText(std::string_view text);
  static std::unique_ptr<TSQLTimeStampOffsetData> CreateCopy(const TSQLTimeStampOffsetData& source);
  void Assign(const TPersistent& source) override;
  TSQLTimeStampOffset Value;
};

class TSQLTimeStampVariantType : public TCustomVariantType {
public:
  std::string Name() const override { return "SQLTimeStamp"; }
  void* CopyPayload(const void* payload) const override;
  void FreePayload(void* payload) const noexcept override;
  int Compare(const Variant& a, const Variant& b) const override;
  // The payload object of a Variant of this kind, nullptr for other kinds.
  TSQLTimeStampData* GetInstance(const Variant& v) const;
};

class TSQLTimeStampOffsetVariantType : public TCustomVariantType {
public:
  std::string Name() const override { return "SQLTimeStampOffset"; }
  void* CopyPayload(const void* payload) const override;
  void FreePayload(void* payload) const noexcept override;
  int Compare(const Variant& a, const Variant& b) const override;
  TSQLTimeStampOffsetData* GetInstance(const Variant& v) const;
};

const TSQLTimeStampVariantType& SQLTimeStampVariantType();
const TSQLTimeStampOffsetVariantType& SQLTimeStampOffsetVariantType();
TVarType VarSQLTimeStampType();
TVarType VarSQLTimeStampOffsetType();

// The Variant is cleared and then holds a checked copy of the record.
void MakeSQLTimeStampVariant(Variant& v, const TSQLTimeStamp& value);
void MakeSQLTimeStampOffsetVariant(Variant& v, const TSQLTimeStampOffset& value);
void MakeNullSQLTimeStampVariant(Variant& v);
void MakeNullSQLTimeStampOffsetVariant(Variant& v);
bool IsSQLTimeStampVariant(const Variant& v);
bool IsSQLTimeStampOffsetVariant(const Variant& v);
// Empty or Null: the null record; double or date: converted; own kind: the
// payload's record; other kinds raise EVariantError "Invalid variant type cast".
TSQLTimeStamp VariantToSQLTimeStamp(const Variant& v);
// As above; 8-bit and OLE text are parsed, dates take the local zone.
TSQLTimeStampOffset VariantToSQLTimeStampOffset(const Variant& v);
