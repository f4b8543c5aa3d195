// Shared pieces of the converter kernels (not part of the public interface).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "typemap/CRDataTypeMap.h"
#include "typemap/DataConverters.h"

namespace typemap_detail {

using i128 = __int128;

bool IsIntType(uint16_t t);
bool IsFloatType(uint16_t t);
bool IsNumberType(uint16_t t);
bool IsTextType(uint16_t t);
bool IsWideText(uint16_t t);
bool IsHeapText(uint16_t t);
bool IsBytesType(uint16_t t);
bool IsLongType(uint16_t t);
bool IsDateType(uint16_t t);
int IntBytes(uint16_t t);
bool IntSigned(uint16_t t);
int FixedSize(uint16_t t);
bool IsFixedType(uint16_t t);

template <typename T>
T Rd(const void* p) { return ReadUnaligned<T>(p); }
template <typename T>
void Wr(void* p, T v) { WriteUnaligned<T>(p, v); }

i128 ReadInt(uint16_t t, const void* p);
void WriteInt(uint16_t t, void* p, i128 v);
void IntRange(uint16_t t, i128& lo, i128& hi);
long double ReadExtended(const void* p);
void WriteExtended(void* p, long double v);
double ReadDouble(const void* p);
// A float rounded to the narrower type; a finite value beyond that type's
// range becomes the infinity of its sign (what the hardware rounds it to),
// never an out-of-range conversion.
float NarrowToSingle(long double v);
double NarrowToDouble(long double v);

struct TextValue {
  bool Wide = false;
  std::string A;
  std::u16string W;

  static TextValue Ansi(std::string s);
  static TextValue WideText(std::u16string s);
  const std::string& AsAnsi();
  const std::u16string& AsWide();
};

TextValue ReadSourceText(uint16_t s, const TConvertInfo& info, bool measure);
TConvertStatus CopyTextValue(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset);
TConvertStatus WriteText(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset);
TConvertStatus WriteTextToLong(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset);
TConvertStatus WriteBytes(uint16_t d, TConvertInfo& info, const void* p, int32_t len,
                          int32_t offset);
TConvertStatus WriteRawValue(uint16_t d, TConvertInfo& info, const void* p, int32_t size);
TConvertStatus NumberTextFit(const std::string& text, int32_t len);

enum class TextFitPolicy { CopyOverflow, NumberFit };
TConvertStatus WriteValueText(uint16_t d, TConvertInfo& info, const std::string& text,
                              TextFitPolicy policy);

// Integer narrowing with the clip by sign. How the status of the value
// (`status`) and the range status combine: number sources answer the first
// failure, text sources the greater status.
enum class StatusCombine { First, Greater };
TConvertStatus StoreInt(uint16_t d, TConvertInfo& info, i128 n, TConvertStatus status,
                        StatusCombine combine = StatusCombine::First);
void FloatToInteger(long double v, uint16_t d, i128& n, TConvertStatus& status);

constexpr int64_t BcdBound = 922337203685477;
constexpr int64_t BcdClip = 9223372036854770000;
TConvertStatus BcdScaleCheck(int64_t& value, const TConvertInfo& info);
TConvertStatus StoreBcd(TConvertInfo& info, int64_t value, TConvertStatus status);
TConvertStatus FloatToBcdValue(long double v, TConvertInfo& info, bool currencyNoise);
TConvertStatus DecimalToBcdValue(const TBcd& bcd, TConvertInfo& info);
TBcd ZeroFmtBcd();
TConvertStatus NormalizeFmtBcd(TBcd value, TConvertInfo& info);
TBcd BcdOfScaled(int64_t scaled);

constexpr int64_t MSecsPerDay64 = MSecsPerDay;
constexpr int64_t MaxDay = 3652059;  // the time-stamp day of 9999-12-31
constexpr double ZeroDateTimeMSecs = static_cast<double>(DateDelta) * MSecsPerDay;
bool DayMSecsToDateTime(int64_t day, int64_t ms, TDateTime& dt);
TConvertStatus SplitDateTimeMSecs(double msecs, int64_t& day, int64_t& ms);
TSQLTimeStamp TimeStampOfDayMSecs(int64_t day, int64_t ms);
TSQLTimeStamp TimeStampOfZero();
void DayMSecsOfTimeStamp(const TSQLTimeStamp& ts, int64_t& day, int64_t& ms);
TSQLTimeStampOffset WithLocalZone(const TSQLTimeStamp& ts);
TConvertStatus OffsetToLocal(TSQLTimeStampOffset tso, TSQLTimeStamp& local, bool checkZoneMinute);
std::string SQLTimeStampToText(const TSQLTimeStamp& ts, int32_t fractionDigits,
                               std::string_view format, const TFormatSettings& settings);
TFormatSettings ParseSettings(std::string_view format, int kind);
bool TryTextToDateTimeValue(std::string_view text, std::string_view format, int kind,
                            TDateTime& value);
bool SplitTimeStampFraction(std::string_view text, const TFormatSettings& settings,
                            std::string& rest, uint32_t& fraction);
bool TryTextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& ts);

// The text of a number source (integers, floats, decimals, Boolean).
std::string NumberSourceText(uint16_t s, const void* p);
// The text of a date source at info.Source with info.Format (shortened to
// info.DestLen) and the settings; `status` csInvalidDateTimeValue (and
// empty text) for an invalid date, time or date-time.
std::string DateSourceText(uint16_t s, const TConvertInfo& info, TConvertStatus& status);
TConvertStatus ParseIntegerText(std::string_view t, bool unsigned64, i128& n);
std::string GuidTextOfBytes(const uint8_t* p);
TextValue BytesAsText(const uint8_t* p, int32_t len, bool wide, bool fixedSource);

// Kernels, one per source family. Each answers csInvalidDataMapping for a
// destination it has no conversion to (the registry never asks for one).
TConvertStatus ConvertFromNumber(uint16_t s, uint16_t d, TConvertInfo& info);
TConvertStatus ConvertFromText(uint16_t s, uint16_t d, TConvertInfo& info);
// Text already read (numbers, dates, Boolean and GUID targets of the text
// and long-text sources).
TConvertStatus ConvertTextValue(uint16_t d, TConvertInfo& info, const std::string& text,
                                bool timeStampWithSettings);
TConvertStatus ConvertFromLong(uint16_t s, uint16_t d, TConvertInfo& info);
TConvertStatus ConvertFromBytes(uint16_t s, uint16_t d, TConvertInfo& info);
TConvertStatus ConvertFromGuid(uint16_t d, TConvertInfo& info);
TConvertStatus ConvertFromDate(uint16_t s, uint16_t d, TConvertInfo& info);
TConvertStatus ConvertFromVariant(uint16_t d, TConvertInfo& info);
TConvertStatus VariantToRawBytes(const Variant& v, std::vector<uint8_t>& bytes);
// The pairs that write a value even when they fail without
// IgnoreConvertErrors (the listed exceptions of the protocol).
bool WritesOnFailure(uint16_t s, uint16_t d, TConvertStatus status);

// Runs `convert` (a conversion from s to d on info) so that a fixed-size
// destination is restored when it fails without IgnoreConvertErrors,
// unless the pair is one of the listed exceptions. (Text, byte, heap and
// long-value destinations are refused by the copy helpers before anything
// is written.)
template <typename Convert>
TConvertStatus RestoreOnFailure(uint16_t s, uint16_t d, TConvertInfo& info, Convert&& convert) {
  const int width = info.IgnoreConvertErrors ? 0 : FixedSize(d);
  uint8_t saved[40];
  if (width > 0) std::memcpy(saved, info.Dest, static_cast<size_t>(width));
  const TConvertStatus status = convert();
  if (width > 0 && status != csSuccess && !WritesOnFailure(s, d, status))
    std::memcpy(info.Dest, saved, static_cast<size_t>(width));
  return status;
}
// Whether the kernel of s has a conversion to d.
bool KernelHasPair(uint16_t s, uint16_t d);

}  // namespace typemap_detail
