// The value converters' shared helpers: destination writers for text,
// bytes and long values, long-value readers, and the value text and parsing
// helpers. The converters themselves are reached through the registry
// (GetConvertRoutine, TConverterManager::FindOnDemandConverter).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CRTimeStamp.h"
#include "typemap/CRDataTypeMap.h"

class TBlob;
class Variant;
struct TBcd;
struct TTimeStamp;

struct TDataConverters {
  // --- Text into the record and into the string heap. Lengths count
  // characters (bytes of 8-bit text, code units of UTF-16 text).
  static TConvertStatus CopyAnsiChars(const char* source, int32_t sourceOffset,
                                      int32_t& sourceLen, char* dest, int32_t destOffset,
                                      int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyWideChars(const char16_t* source, int32_t sourceOffset,
                                      int32_t& sourceLen, char16_t* dest, int32_t destOffset,
                                      int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyAnsiCharsToHeap(TStringHeap* heap, const char* source,
                                            int32_t sourceOffset, int32_t& sourceLen,
                                            void* destSlot, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyWideCharsToHeap(TStringHeap* heap, const char16_t* source,
                                            int32_t sourceOffset, int32_t& sourceLen,
                                            void* destSlot, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);

  // --- Bytes.
  static TConvertStatus CopyBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                  void* dest, int32_t destOffset, int32_t& destLen,
                                  bool ignoreConvertErrors);
  static TConvertStatus CopyVarBytes(const void* source, int32_t sourceOffset,
                                     int32_t& sourceLen, void* dest, int32_t destOffset,
                                     int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyExtBytes(TStringHeap* heap, const void* source, int32_t sourceOffset,
                                     int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                     int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyExtVarBytes(TStringHeap* heap, const void* source,
                                        int32_t sourceOffset, int32_t& sourceLen,
                                        void* destSlot, int32_t destOffset, int32_t& destLen,
                                        bool ignoreConvertErrors);
  // Bytes into the long value of a slot (DestLen 0 or below: no limit).
  static TConvertStatus CopyBytesToBlob(const void* source, int32_t sourceOffset,
                                        int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                        int32_t& destLen, bool ignoreConvertErrors);
  // Text into the long value of a slot: 8-bit text (wide = false) or UTF-16
  // text (wide = true, counts in code units). An empty blob takes the
  // writer's content kind; a non-empty blob of the other kind is an
  // internal error.
  static TConvertStatus CopyTextToBlob(const void* text, bool wide, int32_t sourceOffset,
                                       int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                       int32_t& destLen, bool ignoreConvertErrors);

  // --- Long-value readers. Source is the slot holding the blob.
  static TConvertStatus BlobToAnsiText(void* source, int32_t& sourceOffset, int32_t& sourceLen,
                                       int32_t destOffset, int32_t destLen, std::string& text);
  static TConvertStatus BlobToWideText(void* source, int32_t& sourceOffset, int32_t& sourceLen,
                                       int32_t destOffset, int32_t destLen, std::u16string& text,
                                       bool checkUnicode);
  static TConvertStatus AnsiBlobToWideText(void* source, int32_t& sourceOffset,
                                           int32_t& sourceLen, int32_t destOffset,
                                           int32_t destLen, std::u16string& text);
  static TConvertStatus WideBlobToAnsiText(void* source, int32_t& sourceOffset,
                                           int32_t& sourceLen, int32_t destOffset,
                                           int32_t destLen, std::string& text,
                                           bool checkUnicode);

  // --- Plain copies.
  static TConvertStatus Copy8Bytes(TConvertInfo& info);
  // Long value to long value: the destination slot takes a reference of its
  // own to the source's blob (the slot's previous blob is released).
  static TConvertStatus CopyBlobReference(TConvertInfo& info);

  // --- Value text.
  static std::string BcdToText(int64_t value);
  static std::string ShortenDateTimeFormat(std::string_view format, int32_t len);
  // GUID text validated and stored as text (38 characters and a NUL).
  static TConvertStatus TextToGuidText(std::string_view text, int32_t& sourceLen, char* dest,
                                       int32_t& destLen, bool ignoreConvertErrors);
  // GUID text to 16 bytes in text order.
  static TConvertStatus GuidTextToBytes(const char* source, int32_t sourceLen, uint8_t* dest,
                                        int32_t destLen, bool ignoreConvertErrors);
  // Whether the text is a GUID in registry form (38 characters with braces).
  static bool IsGuidText(std::string_view text);
  // Date and time text. A Format applies to this call only: the parse
  // works on a copy of ConvertFormatSettings with the format's separators.
  static bool TryTextToDateValue(std::string_view text, std::string_view format, double& value);
  static bool TryTextToTimeValue(std::string_view text, std::string_view format, double& value);
  static bool TryTextToDateTimeValue(std::string_view text, std::string_view format, double& value);
  // Day number (csDataTruncated when a time of day is dropped; the day is
  // written all the same) and milliseconds of the day from text.
  static TConvertStatus TextToDate(std::string_view text, std::string_view format, int32_t& day,
                                   bool ignoreConvertErrors);
  static TConvertStatus TextToTime(std::string_view text, std::string_view format,
                                   int32_t& milliseconds, bool ignoreConvertErrors);
  // Text to a time stamp with the fraction in microseconds; the record is
  // the zero record when the text is no time stamp.
  static bool TryTextToSQLTimeStamp(std::string_view text, std::string_view format,
                                    TSQLTimeStamp& timeStamp);
  // Cuts a trailing ".digits" (after a blank in the text) into a fraction of
  // at most 6 digits (microseconds); false when the fraction holds anything
  // but digits.
  static bool SplitTimeStampFraction(std::string_view text, const TFormatSettings& settings,
                                     std::string& rest, uint32_t& fraction);
  // Time stamp text: the format letters (empty: "c") with the settings, the
  // zero time at midnight, and FractionDigits digits of the microseconds.
  static std::string SQLTimeStampToText(const TSQLTimeStamp& timeStamp,
                                        int32_t fractionDigits, std::string_view format,
                                        const TFormatSettings& settings);
  // A decimal to a dtBCD value (the value * 10000) with DestLen/DestScale.
  static TConvertStatus FmtBcdToBcd(const TBcd& value, int64_t& dest, int32_t destLen,
                                    int32_t destScale, bool ignoreConvertErrors);
  // A decimal fitted to precision destLen and scale destScale.
  static TConvertStatus NormalizeFmtBcd(TBcd& dest, int32_t destLen, int32_t destScale,
                                        bool ignoreConvertErrors, const TBcd& value);
  // The bytes that hold a variant's value (csInvalidDataMapping for a kind
  // without bytes): strings with their NUL, byte arrays their bytes.
  static TConvertStatus GetVariantData(const Variant& value, std::vector<uint8_t>& data);
  // Replaces an invalid time stamp (impossible date or time, or a fraction
  // of a million microseconds or more) by 1899-12-30 00:00:00.
  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& ts);
  static TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts);

  // ------------------------------------------------------------------------
  // Helpers of the same rules that no registered converter calls. Where one
  // takes IgnoreConvertErrors, a failure without it writes nothing; with it
  // the substitute named below is written and the status still answered.

  // --- Bytes and long values.
  // CopyBytes and CopyVarBytes with both offsets 0.
  static TConvertStatus CopyBytes(const void* source, int32_t& sourceLen, void* dest,
                                  int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyVarBytes(const void* source, int32_t& sourceLen, void* dest,
                                     int32_t& destLen, bool ignoreConvertErrors);
  // Copies only when the bytes left (SourceLen - SourceOffset) equal the
  // room (DestLen - DestOffset): csInvalidBinaryValue otherwise, with
  // IgnoreConvertErrors the smaller count copied. DestLen becomes
  // DestOffset + the bytes copied.
  static TConvertStatus CopyBytesExact(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                       void* dest, int32_t destOffset, int32_t& destLen,
                                       bool ignoreConvertErrors);
  // The same with a source that starts with its 16-bit length word
  // (SourceLen is read from it).
  static TConvertStatus CopyVarBytesExact(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                          void* dest, int32_t destOffset, int32_t& destLen,
                                          bool ignoreConvertErrors);
  // CopyBytesToBlob with both offsets 0.
  static TConvertStatus WriteBytesToBlob(const void* source, int32_t& sourceLen, void* destSlot,
                                         int32_t& destLen, bool ignoreConvertErrors);
  // A whole string into the long value of a slot (SourceLen becomes the
  // string's length in characters); the text rules of CopyTextToBlob.
  static TConvertStatus CopyAnsiTextToBlob(std::string_view text, int32_t sourceOffset,
                                           int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                           int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus CopyWideTextToBlob(std::u16string_view text, int32_t sourceOffset,
                                           int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                           int32_t& destLen, bool ignoreConvertErrors);
  // The whole blob of a slot into count bytes: an empty blob zero-fills
  // them; csInvalidBlobValue when the sizes differ (with
  // IgnoreConvertErrors the smaller size is read, the rest kept).
  static TConvertStatus BlobToFixedBytes(void* sourceSlot, void* dest, int32_t count,
                                         bool ignoreConvertErrors);
  // The blob's bytes from SourceOffset into the four binary forms
  // (csBinaryTruncated); the heap forms replace the slot's block keeping
  // its first DestOffset bytes. SourceLen becomes the bytes left.
  static TConvertStatus BlobToBytes(void* sourceSlot, int32_t sourceOffset, int32_t& sourceLen,
                                    void* dest, int32_t destOffset, int32_t& destLen,
                                    bool ignoreConvertErrors);
  static TConvertStatus BlobToVarBytes(void* sourceSlot, int32_t sourceOffset, int32_t& sourceLen,
                                       void* dest, int32_t destOffset, int32_t& destLen,
                                       bool ignoreConvertErrors);
  static TConvertStatus BlobToExtBytes(TStringHeap* heap, void* sourceSlot, int32_t sourceOffset,
                                       int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                       int32_t& destLen, bool ignoreConvertErrors);
  static TConvertStatus BlobToExtVarBytes(TStringHeap* heap, void* sourceSlot, int32_t sourceOffset,
                                          int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                          int32_t& destLen, bool ignoreConvertErrors);
  // Bytes as text: a fixed-size value without its trailing NUL characters
  // (an odd count whose last byte is not 0 keeps it as the low half of a
  // last UTF-16 character); a length-prefixed value as it is.
  static std::string BytesToAnsiString(const void* source, int32_t count);
  static std::u16string BytesToWideString(const void* source, int32_t count);
  static std::string VarBytesToAnsiString(const void* source);
  static std::u16string VarBytesToWideString(const void* source);
  // A string of count elements at an address, or at the address held in a
  // slot; empty for a nil address or a count below 1.
  static std::string AnsiStringFromBuffer(const char* buffer, int32_t count);
  static std::string AnsiStringFromBuffer(const char* const* address, int32_t count);
  static std::u16string WideStringFromBuffer(const char16_t* buffer, int32_t count);
  static std::u16string WideStringFromBuffer(const char16_t* const* address, int32_t count);
  // Plain copies of 1, 2 and 4 bytes from Source to Dest.
  static TConvertStatus Copy1Byte(TConvertInfo& info);
  static TConvertStatus Copy2Bytes(TConvertInfo& info);
  static TConvertStatus Copy4Bytes(TConvertInfo& info);

  // --- Number text. The fit status of a number text for a length:
  // csSuccess when it fits; csValueOverflow when integer digits would be
  // lost (no decimal separator, or the length ends before it);
  // csFractionTruncated when only decimals would.
  static TConvertStatus CheckNumericTextFit(std::string_view text, int32_t len);
  // For a precision and scale: csSuccess when the text, or the text less a
  // leading "-" and a leading "0", has at most `precision` characters;
  // otherwise csValueOverflow when the integer digits exceed precision -
  // scale (or there is no separator), csFractionTruncated when the
  // decimals exceed the scale.
  static TConvertStatus CheckNumericTextPrecision(std::string_view text, int32_t precision,
                                                  int32_t scale);
  // Pads the text with the decimal separator and zeros to at least `scale`
  // decimals, then answers its fit status for len.
  static TConvertStatus PadNumericTextScale(std::string& text, int32_t scale, int32_t len);
  static std::string Int8ToText(int8_t value);
  static std::string UInt8ToText(uint8_t value);
  static std::string Int16ToText(int16_t value);
  static std::string UInt16ToText(uint16_t value);
  static std::string Int32ToText(int32_t value);
  static std::string UInt32ToText(uint32_t value);
  static std::string Int64ToText(int64_t value);
  static std::string UInt64ToText(uint64_t value);
  // The general text of a float (7 significant digits for Single, 15
  // otherwise) and its fit status for len; the second forms answer as
  // CheckNumericTextPrecision.
  static TConvertStatus SingleToText(float value, std::string& text, int32_t len);
  static TConvertStatus SingleToText(float value, std::string& text, int32_t precision, int32_t scale);
  static TConvertStatus FloatToText(double value, std::string& text, int32_t len);
  static TConvertStatus FloatToText(double value, std::string& text, int32_t precision, int32_t scale);
  static TConvertStatus ExtendedToText(long double value, std::string& text, int32_t len);
  static TConvertStatus ExtendedToText(long double value, std::string& text, int32_t precision,
                                       int32_t scale);
  static TConvertStatus BcdToTextChecked(int64_t value, std::string& text, int32_t len);
  static TConvertStatus BcdToTextChecked(int64_t value, std::string& text, int32_t precision,
                                         int32_t scale);
  // An invalid decimal gives "0" and csInvalidNumericValue.
  static TConvertStatus FmtBcdToText(const TBcd& value, std::string& text, int32_t len);
  static TConvertStatus FmtBcdToText(const TBcd& value, std::string& text, int32_t precision,
                                     int32_t scale);
  // "True" for a non-zero 16-bit Boolean, else "False".
  static std::string BooleanToText(int16_t value);

  // --- Date text. A day number, milliseconds of the day, or milliseconds
  // since day 0 as text: with a format its date-time format, without one
  // the short date, long time or date-and-time text. An invalid value gives
  // empty text and csInvalidDateTimeValue.
  static TConvertStatus DateToText(int32_t day, std::string_view format, std::string& text);
  static TConvertStatus TimeToText(int32_t milliseconds, std::string_view format, std::string& text);
  static TConvertStatus DateTimeToText(double msecs, std::string_view format, std::string& text);
  // SQLTimeStampToText with the default settings, then " +hh:mm" / " -hh:mm".
  static std::string SQLTimeStampOffsetToText(const TSQLTimeStampOffset& timeStamp,
                                              int32_t fractionDigits, std::string_view format);

  // --- Values from text.
  // An integer text exactly; otherwise the trimmed text read as a number,
  // truncated toward zero (csFractionTruncated), 0 and csValueOutOfRange
  // outside the type; text that is no number 0 and csInvalidIntegerValue.
  // The value is always written.
  static TConvertStatus ParseInt64Text(std::string_view text, int64_t& value);
  static TConvertStatus ParseUInt64Text(std::string_view text, uint64_t& value);
  // The parse of ParseInt64Text, then the narrowing (clip by sign); the
  // greater status.
  static TConvertStatus TextToInt8(std::string_view text, int8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToUInt8(std::string_view text, uint8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToInt16(std::string_view text, int16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToUInt16(std::string_view text, uint16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToInt32(std::string_view text, int32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToUInt32(std::string_view text, uint32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToInt64(std::string_view text, int64_t& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToUInt64(std::string_view text, uint64_t& dest, bool ignoreConvertErrors);
  // Beyond +-3.4E38 csValueOutOfRange (the bound); no number
  // csInvalidNumericValue (0).
  static TConvertStatus TextToSingle(std::string_view text, float& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToFloat(std::string_view text, double& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToExtended(std::string_view text, long double& dest,
                                       bool ignoreConvertErrors);
  // The text as a decimal, fitted as by FmtBcdToBcd / NormalizeFmtBcd.
  static TConvertStatus TextToBcd(std::string_view text, int64_t& dest, int32_t destLen,
                                  int32_t destScale, bool ignoreConvertErrors);
  static TConvertStatus TextToFmtBcd(std::string_view text, TBcd& dest, int32_t destLen,
                                     int32_t destScale, bool ignoreConvertErrors);
  // -1 for true, 0 for false; otherwise csInvalidBooleanValue (0).
  static TConvertStatus TextToBoolean(std::string_view text, int16_t& dest, bool ignoreConvertErrors);
  // Milliseconds since day 0; csInvalidDateTimeValue (date-time 0).
  static TConvertStatus TextToDateTime(std::string_view text, std::string_view format, double& dest,
                                       bool ignoreConvertErrors);
  // csInvalidDateTimeValue (1899-12-30 00:00:00); the parse leaves the
  // zero record without IgnoreConvertErrors. The offset form has zone 0.
  static TConvertStatus TextToSQLTimeStamp(std::string_view text, std::string_view format,
                                           TSQLTimeStamp& dest, bool ignoreConvertErrors);
  static TConvertStatus TextToSQLTimeStampOffset(std::string_view text, std::string_view format,
                                                 TSQLTimeStampOffset& dest, bool ignoreConvertErrors);
  // 16 bytes as upper-case GUID text stored by TextToGuidText; another
  // source length csInvalidGUIDValue (the zero GUID text).
  static TConvertStatus BytesToGuidText(const void* source, int32_t& sourceLen, char* dest,
                                        int32_t& destLen, bool ignoreConvertErrors);

  // --- Integer narrowing: the value inside the destination's range;
  // outside it csValueOutOfRange and the destination's lowest value for a
  // negative source, its highest otherwise.
  static TConvertStatus Int32ToInt8(int32_t value, int8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int32ToUInt8(int32_t value, uint8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int32ToInt16(int32_t value, int16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int32ToUInt16(int32_t value, uint16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int32ToUInt32(int32_t value, uint32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int32ToUInt64(int32_t value, uint64_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToInt8(int64_t value, int8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToUInt8(int64_t value, uint8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToInt16(int64_t value, int16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToUInt16(int64_t value, uint16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToInt32(int64_t value, int32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToUInt32(int64_t value, uint32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus Int64ToUInt64(int64_t value, uint64_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToInt8(uint64_t value, int8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToUInt8(uint64_t value, uint8_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToInt16(uint64_t value, int16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToUInt16(uint64_t value, uint16_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToInt32(uint64_t value, int32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToUInt32(uint64_t value, uint32_t& dest, bool ignoreConvertErrors);
  static TConvertStatus UInt64ToInt64(uint64_t value, int64_t& dest, bool ignoreConvertErrors);

  // --- Floats and decimals to 64-bit integers, always written: outside
  // the destination's range 0 and csValueOutOfRange; a dropped fraction
  // csFractionTruncated.
  static TConvertStatus SingleToInt64(float value, int64_t& dest);
  static TConvertStatus SingleToUInt64(float value, uint64_t& dest);
  static TConvertStatus FloatToInt64(double value, int64_t& dest);
  static TConvertStatus FloatToUInt64(double value, uint64_t& dest);
  static TConvertStatus ExtendedToInt64(long double value, int64_t& dest);
  static TConvertStatus ExtendedToUInt64(long double value, uint64_t& dest);
  // A dtBCD value divided by 10000 (a negative one to UInt64: 0 and
  // csValueOutOfRange).
  static TConvertStatus BcdToInt64(int64_t value, int64_t& dest);
  static TConvertStatus BcdToUInt64(int64_t value, uint64_t& dest);
  static TConvertStatus FmtBcdToInt64(const TBcd& value, int64_t& dest);
  static TConvertStatus FmtBcdToUInt64(const TBcd& value, uint64_t& dest);
  // A float to a dtBCD value with DestLen/DestScale; the currency form
  // ignores representation noise below 0.09 of the fourth decimal.
  static TConvertStatus FloatToBcd(long double value, int64_t& dest, int32_t destLen,
                                   int32_t destScale, bool ignoreConvertErrors);
  static TConvertStatus CurrencyToBcd(long double value, int64_t& dest, int32_t destLen,
                                      int32_t destScale, bool ignoreConvertErrors);
  // The scale check of dtBCD destinations: with DestLen or DestScale above
  // 0 and DestScale 0 to 3, a value that is no multiple of 10^(4 -
  // DestScale) gives csInvalidValueScale (with IgnoreConvertErrors it is
  // cut toward zero to one).
  static TConvertStatus CheckBcdScale(int64_t& value, int32_t destLen, int32_t destScale,
                                      bool ignoreConvertErrors);
  static TConvertStatus CheckBcdScaleUInt64(uint64_t& value, int32_t destLen, int32_t destScale,
                                            bool ignoreConvertErrors);

  // --- Time stamps (fractions in microseconds).
  // A day number and milliseconds as a time stamp; the second form in the
  // local zone. csInvalidDateTimeValue (1899-12-30) for an impossible one.
  static TConvertStatus TimeStampToSQLTimeStamp(const TTimeStamp& value, TSQLTimeStamp& dest);
  static TConvertStatus TimeStampToSQLTimeStamp(const TTimeStamp& value, TSQLTimeStampOffset& dest);
  // The offset form moved to local time (validated first; Fraction kept).
  static TConvertStatus SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value,
                                                  TSQLTimeStamp& dest);
  // A validated time stamp as a day number and milliseconds (an invalid
  // one: day 693594, time 0, csInvalidSQLTimeStampValue); the offset form
  // moved to local time first.
  static TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& dest);
  static TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& dest);
  // The day number only (csDataTruncated when the time is not 0) and the
  // milliseconds only (csDataTruncated when the day is neither 0 nor
  // 693594); always written.
  static TConvertStatus SQLTimeStampToDate(const TSQLTimeStamp& value, int32_t& day);
  static TConvertStatus SQLTimeStampToTime(const TSQLTimeStamp& value, int32_t& milliseconds);
  // Milliseconds since day 0; a negative day becomes 693594 and a negative
  // time 0, each with csInvalidDateTimeValue.
  static TConvertStatus DateTimeMSecsToTimeStamp(double msecs, TTimeStamp& dest);
  // A validated copy.
  static TConvertStatus CopyValidSQLTimeStamp(const TSQLTimeStamp& source, TSQLTimeStamp& dest);
  static TConvertStatus CopyValidSQLTimeStamp(const TSQLTimeStampOffset& source,
                                              TSQLTimeStampOffset& dest);
  // Replaces the first "," or "." by the separator (default: the process's
  // decimal separator).
  static void ReplaceDecimalSeparator(std::string& text, char separator);
  static void ReplaceDecimalSeparator(std::string& text);
};

// The zero GUID text.
constexpr const char ZeroGuidText[] = "{00000000-0000-0000-0000-000000000000}";
