// Data type mapping and conversion: the converter calling convention and its
// status codes, the converter registries (fetch and on-demand) and their
// manager, database type descriptions, map rules and the error family.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/MemLayout.h"
#include "provider/CRAccessMapping.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"

class TStringHeap;

// ---------------------------------------------------------------------------
// Conversion status. A converter that combines two statuses answers the
// greater one by this order.
enum TConvertStatus : int32_t {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};
constexpr int ConvertStatusCount = 18;

// The message of each status, one "%s" for the value as text (empty for
// csSuccess).
extern const char* const ConvertStatusMessages[ConvertStatusCount];
// The status message with the value filled in.
std::string ConvertStatusMessage(TConvertStatus status, std::string_view value);
// What a record set reports for a failed field conversion:
// "Field: " + name + "\r\n" + the status message.
std::string DataMappingErrorMessage(std::string_view fieldName, TConvertStatus status,
                                    std::string_view value);

inline TConvertStatus MaxStatus(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

// ---------------------------------------------------------------------------
// Errors of the subsystem.
class EDataTypeMappingError : public Exception {
public:
  EDataTypeMappingError() : Exception("Unexpected data type mapping error") {}
  explicit EDataTypeMappingError(std::string message) : Exception(std::move(message)) {}
};
#define TYPEMAP_DECLARE_ERROR(Name)                                               \
  class Name : public EDataTypeMappingError {                                     \
  public:                                                                         \
    Name() = default;                                                             \
    explicit Name(std::string message) : EDataTypeMappingError(std::move(message)) {} \
  }
TYPEMAP_DECLARE_ERROR(EInvalidDBTypeMapping);
TYPEMAP_DECLARE_ERROR(EDataMappingError);
TYPEMAP_DECLARE_ERROR(EInvalidMapRuleExpression);
TYPEMAP_DECLARE_ERROR(EUnsupportedDataTypeMapping);
TYPEMAP_DECLARE_ERROR(EInvalidFieldTypeMapping);
#undef TYPEMAP_DECLARE_ERROR

// ---------------------------------------------------------------------------
// The record every converter receives.
//
// Value forms: each type in its record-buffer form, except the date types:
// dtDate a 32-bit day number (1 = 0001-01-01, 693594 = 1899-12-30), dtTime a
// 32-bit count of milliseconds of the day, dtDateTime a double of
// day number * 86400000 + milliseconds. dtBoolean is 16-bit (-1 true).
// dtBCD is an int64 holding the value * 10000; dtFMTBCD the 34-byte TBcd.
// Heap-held types (dtExtString, dtExtWideString, dtExtBytes, dtExtVarBytes)
// and long values (dtMemo, dtWideMemo, dtBlob) and dtVariant are reached
// through the slot that holds the pointer.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;
  void* Source = nullptr;
  int32_t SourceOffset = 0;
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestOffset = 0;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;
  const TFormatSettings* FormatSettings = nullptr;
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& info);
using TCalcSizeFunc = int32_t (*)(int32_t value);

// Length and scale functions of the registry.
struct TSizeConverters {
  static int32_t SameSize(int32_t v) { return v; }
  static int32_t DoubleSize(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * 2u); }
  static int32_t HalfSize(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) >> 1); }
  static int32_t ZeroSize(int32_t) { return 0; }
  static int32_t Size20(int32_t) { return 20; }
  static int32_t Size32(int32_t) { return 32; }
  static int32_t Size38(int32_t) { return 38; }
};

// ---------------------------------------------------------------------------
// Registry entries.
class TConverterEntry {
public:
  virtual ~TConverterEntry() = default;
  virtual uint16_t KeyA() const = 0;
  virtual uint16_t KeyB() const = 0;
};

class TFetchConverter : public TConverterEntry, public TFetchConverterIntf {
public:
  TFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                  int32_t dbScaleMax, uint16_t dataType, uint16_t fieldType,
                  TConvertProcedure getDataConverter = nullptr,
                  TConvertProcedure putDataConverter = nullptr)
      : DBType(dbType), DBLengthMin(dbLengthMin), DBLengthMax(dbLengthMax),
        DBScaleMin(dbScaleMin), DBScaleMax(dbScaleMax), DataType(dataType),
        FieldType(fieldType), GetDataConverter(getDataConverter),
        PutDataConverter(putDataConverter) {}
  uint16_t KeyA() const override { return DBType; }
  uint16_t KeyB() const override { return DataType; }
  uint16_t GetFieldType() const override { return FieldType; }

  uint16_t DBType;
  int32_t DBLengthMin, DBLengthMax, DBScaleMin, DBScaleMax;
  uint16_t DataType;
  uint16_t FieldType;
  TConvertProcedure GetDataConverter;
  TConvertProcedure PutDataConverter;
};

class TOnDemandConverter : public TConverterEntry, public TOnDemandConverterIntf {
public:
  TOnDemandConverter(uint16_t sourceType, uint16_t destType, TConvertProcedure converter,
                     TConvertProcedure backConverter, TCalcSizeFunc calcLength = nullptr,
                     TCalcSizeFunc calcScale = nullptr)
      : SourceType(sourceType), DestType(destType), CalcLengthFunc(calcLength),
        CalcScaleFunc(calcScale), Converter(converter), BackConverter(backConverter) {}
  uint16_t KeyA() const override { return SourceType; }
  uint16_t KeyB() const override { return DestType; }
  std::unique_ptr<TOnDemandConverter> Clone() const {
    return std::make_unique<TOnDemandConverter>(*this);
  }

  // The record set's view: offsets 0, the converter format settings.
  uint16_t GetSourceType() const override { return SourceType; }
  uint16_t GetDestType() const override { return DestType; }
  TConvertStatusCode Convert(TFieldConversion& info) const override;
  TConvertStatusCode BackConvert(TFieldConversion& info) const override;
  bool HasCalcLength() const override { return CalcLengthFunc != nullptr; }
  int32_t CalcLength(int32_t value) const override { return CalcLengthFunc ? CalcLengthFunc(value) : value; }
  bool HasCalcScale() const override { return CalcScaleFunc != nullptr; }
  int32_t CalcScale(int32_t value) const override { return CalcScaleFunc ? CalcScaleFunc(value) : value; }

  uint16_t SourceType;
  uint16_t DestType;
  TCalcSizeFunc CalcLengthFunc;
  TCalcSizeFunc CalcScaleFunc;
  TConvertProcedure Converter;
  TConvertProcedure BackConverter;
};

// ---------------------------------------------------------------------------
// Open-addressing hash table of converter entries (power-of-two capacity,
// linear probing, load kept at or below one half). Owns its entries.
class TConverterDictionary {
public:
  struct TConverterDictionaryItem {
    int32_t Hash = 0;  // 0 = empty slot
    std::unique_ptr<TConverterEntry> Value;
  };

  TConverterDictionary() : TConverterDictionary(0) {}
  explicit TConverterDictionary(int32_t capacity);
  virtual ~TConverterDictionary() = default;
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
  int32_t GrowThreshold() const { return FGrowThreshold; }
  const std::vector<TConverterDictionaryItem>& Items() const { return FItems; }

  void SetCapacity(int32_t capacity);
  void Clear();
  virtual void Rehash(int32_t newCapacity);

  // The stored hash of a key pair; never 0.
  static int32_t HashOf(uint16_t a, uint16_t b);
  // Probe result: the slot index when found; when absent the bit-inverted
  // index of the empty slot where the search ended (negative), or
  // INT32_MIN when the table has no slots.
  template <typename Match>
  int32_t Probe(uint16_t a, uint16_t b, Match&& match) const;

protected:
  // Adds an entry after the duplicate test `isDuplicate`.
  template <typename Dup>
  void AddEntry(std::unique_ptr<TConverterEntry> entry, Dup&& isDuplicate);

  std::vector<TConverterDictionaryItem> FItems;
  int32_t FCount = 0;
  int32_t FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TFetchConverter> converter);
  TFetchConverter* Find(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                        uint16_t dataType) const;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  void Add(std::unique_ptr<TOnDemandConverter> converter);
  TOnDemandConverter* Find(uint16_t sourceType, uint16_t destType) const;
  void CloneSourceConverter(uint16_t sourceType, uint16_t destType, uint16_t newSourceType);
  void CloneDestConverter(uint16_t sourceType, uint16_t destType, uint16_t newDestType);
  void CloneTypeConverters(uint16_t oldType, uint16_t newType);
};

// ---------------------------------------------------------------------------
// The converter manager: a fetch registry and an on-demand registry. The
// constructor fills the on-demand registry with the 756 conversions between
// the internal data types; provider managers add their fetch entries.
class TConverterManager : public TConverterManagerIntf {
public:
  TConverterManager();
  virtual ~TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  virtual std::string GetDateFormat() const { return std::string(); }
  virtual std::string GetTimeFormat() const { return std::string(); }
  virtual std::string GetDateTimeFormat() const { return std::string(); }
  // The base of the provider's database type codes (0 here).
  virtual int32_t GetDBProvider() const { return 0; }

  void AddFetchConverter(std::unique_ptr<TFetchConverter> converter);
  void RegisterFetchConverter(uint16_t dbType, uint16_t dataType);
  void RegisterFetchConverterFunc(uint16_t dbType, uint16_t dataType, uint16_t fieldType,
                                  TConvertProcedure getDataConverter,
                                  TConvertProcedure putDataConverter);
  void RegisterFetchConverterRange(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                   int32_t dbScaleMin, int32_t dbScaleMax, uint16_t dataType);
  void RegisterFetchConverterRangeFunc(uint16_t dbType, int32_t dbLengthMin,
                                       int32_t dbLengthMax, int32_t dbScaleMin,
                                       int32_t dbScaleMax, uint16_t dataType,
                                       uint16_t fieldType, TConvertProcedure getDataConverter,
                                       TConvertProcedure putDataConverter);
  void ClearFetchConverters();

  void AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> converter);
  void RegisterOnDemandConverter(uint16_t sourceType, uint16_t destType,
                                 TConvertProcedure converter, TConvertProcedure backConverter,
                                 TCalcSizeFunc calcLength = nullptr,
                                 TCalcSizeFunc calcScale = nullptr);
  void ClearOnDemandConverters();
  void CloneSourceConverter(uint16_t sourceType, uint16_t destType, uint16_t newSourceType);
  void CloneDestConverter(uint16_t sourceType, uint16_t destType, uint16_t newDestType);
  void CloneTypeConverters(uint16_t oldType, uint16_t newType);

  TFetchConverter* FindFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                      uint16_t dataType) const override;
  TOnDemandConverter* FindOnDemandConverter(uint16_t sourceType, uint16_t destType) const override;
  std::string StatusMessage(TConvertStatusCode status) const override;
  [[noreturn]] void RaiseMappingError(const std::string& message) const override {
    throw EDataMappingError(message);
  }

  TFetchConverterDictionary& FetchConverters() { return *FFetchConverters; }
  TOnDemandConverterDictionary& OnDemandConverters() { return *FOnDemandConverters; }
  const TFetchConverterDictionary& FetchConverters() const { return *FFetchConverters; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return *FOnDemandConverters; }

private:
  std::unique_ptr<TFetchConverterDictionary> FFetchConverters;
  std::unique_ptr<TOnDemandConverterDictionary> FOnDemandConverters;
};

// Registers the conversions between the internal data types (the constructor
// of TConverterManager calls it).
void RegisterDefaultOnDemandConverters(TConverterManager& manager);
// The registered routine of a type pair: what the registry uses as converter
// for (source, dest) and as back-converter for (dest, source); nil when the
// pair has none.
TConvertProcedure GetConvertRoutine(uint16_t sourceType, uint16_t destType);

// ---------------------------------------------------------------------------
// Database type descriptions.
class TDBTypeInfo {
public:
  TDBTypeInfo(uint16_t code, std::string name, bool hasLength, bool hasScale)
      : Code(code), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}
  int32_t GetProvider() const { return Code / 100 * 100; }

  uint16_t Code;
  std::string Name;
  bool HasLength;
  bool HasScale;
};

class TDBTypeInfos {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TDBTypeInfo* Items(int32_t index) const;
  // Appends unless the code is registered already (the first one stays).
  void Add(uint16_t code, std::string name, bool hasLength, bool hasScale);
  void Delete(int32_t index);
  void Clear() { FItems.clear(); }
  TDBTypeInfo* FindTypeInfo(uint16_t code) const;
  // Name compared without leading/trailing blanks and control characters,
  // case-insensitively; provider 0 searches all.
  TDBTypeInfo* FindTypeInfoByName(std::string_view name, int32_t provider = 0) const;
  // What is wrong with a rule's type and bounds, or nil. Raises nothing.
  std::unique_ptr<EInvalidDBTypeMapping> CheckDBType(uint16_t dbType, int32_t dbLengthMin,
                                                     int32_t dbLengthMax, int32_t dbScaleMin,
                                                     int32_t dbScaleMax, bool required) const;

private:
  std::vector<std::unique_ptr<TDBTypeInfo>> FItems;
};

// The process-wide registry of SQLite, virtual-table and Access type codes
// (filled on first use, in the start-up order of the type-map units).
TDBTypeInfos& DBTypeInfos();

// Format settings of the date and time parses of the converters: the fixed
// process defaults (separators, short date and long time formats, AM/PM).
// A parse with a Format works on a copy of them, so nothing one call sets is
// seen by the next.
const TFormatSettings& ConvertFormatSettings();

// ---------------------------------------------------------------------------
// Map rules.
class TMapRule {
public:
  virtual ~TMapRule() = default;
  int32_t GetDBProvider() const { return DBType / 100 * 100; }
  virtual void AssignTo(TMapRule& dest) const;

  std::string FieldName;
  uint16_t DBType = 0;
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;
  int32_t FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;
};

class TCRMapRule : public TMapRule, public TCRMapRuleIntf {
public:
  void AssignTo(TMapRule& dest) const override;
  uint16_t GetFieldType() const override { return FieldType; }
  int32_t GetFieldLength() const override { return FieldLength; }
  int32_t GetFieldScale() const override { return FieldScale; }
  bool GetIgnoreErrors() const override { return IgnoreErrors; }
  std::string GetFormat() const override { return Format; }

  uint16_t FieldType = 0;
};

class TCRMapRules : public TCRMapRulesIntf {
public:
  TCRMapRules() = default;
  virtual ~TCRMapRules() = default;
  TCRMapRules(const TCRMapRules&) = delete;
  TCRMapRules& operator=(const TCRMapRules&) = delete;

  virtual std::unique_ptr<TCRMapRule> NewMapRule() const { return std::make_unique<TCRMapRule>(); }
  // The converter manager of the rules' provider; the base has none.
  TConverterManager* GetConverterManager() const override;
  // A new empty collection of this class (the class reference of a rules
  // class is its Create).
  static std::unique_ptr<TCRMapRulesIntf> Create() { return std::make_unique<TCRMapRules>(); }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  int32_t GetRuleCount() const override { return Count(); }
  TCRMapRule* GetRule(int32_t index) const;
  void SetRule(int32_t index, const TCRMapRule& rule);
  void Clear() { FItems.clear(); }
  void Delete(int32_t index);
  // Moves the rule at `from` to position `to`.
  void Move(int32_t from, int32_t to);

  // Validates and appends a rule; nil when an invalid rule was dropped
  // (IgnoreInvalidRules), else EInvalidDBTypeMapping is raised.
  TCRMapRule* AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                      int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                      uint16_t fieldType, int32_t fieldLength, int32_t fieldScale,
                      bool ignoreErrors, std::string_view format);
  TCRMapRule* FindFieldRule(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                            int32_t dbScale) const override;
  TCRMapRule* FindDBTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const override;

  bool IgnoreInvalidRules = false;

private:
  std::vector<std::unique_ptr<TCRMapRule>> FItems;
};
