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
};

// The zero GUID text.
constexpr const char ZeroGuidText[] = "{00000000-0000-0000-0000-000000000000}";
