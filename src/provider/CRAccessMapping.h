// What the provider record set needs of data type mapping: map rules, the
// converters they lead to, and the converter manager that finds them. The
// data type mapping layer (built on this one) implements these interfaces;
// the provider only calls them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"

class TStringHeap;

// A value that failed to convert for a mapped field: "Field: <name>\r\n"
// and the converter's status text with the value.
class EProviderDataMappingError : public Exception {
public:
  using Exception::Exception;
};

// The answer of a converter (0 success). The messages are the converter
// protocol's ("Value is out of range: %s", ...).
using TConvertStatusCode = int32_t;
constexpr TConvertStatusCode csSuccessCode = 0;

// One rule: present a column as FieldType (with an optional length, scale,
// format), chosen by field name and/or database type.
class TCRMapRuleIntf {
public:
  virtual ~TCRMapRuleIntf() = default;
  virtual uint16_t GetFieldType() const = 0;
  virtual int32_t GetFieldLength() const = 0;  // -1: derived
  virtual int32_t GetFieldScale() const = 0;   // -1: derived
  virtual bool GetIgnoreErrors() const = 0;
  virtual std::string GetFormat() const = 0;
};

// One value conversion, as the record set hands it to a converter. The
// data type mapping layer copies it into its converter record; DestLen
// comes back as the converter leaves it.
struct TFieldConversion {
  TStringHeap* StringHeap = nullptr;
  void* Source = nullptr;
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;
};

// An on-demand converter between two internal data types.
class TOnDemandConverterIntf {
public:
  virtual ~TOnDemandConverterIntf() = default;
  virtual uint16_t GetSourceType() const = 0;
  virtual uint16_t GetDestType() const = 0;
  virtual TConvertStatusCode Convert(TFieldConversion& info) const = 0;
  virtual TConvertStatusCode BackConvert(TFieldConversion& info) const = 0;
  virtual bool HasCalcLength() const = 0;
  virtual int32_t CalcLength(int32_t value) const = 0;
  virtual bool HasCalcScale() const = 0;
  virtual int32_t CalcScale(int32_t value) const = 0;
};

// A fetch registry entry: the internal type the buffer holds for a column
// of a database type when a rule asks for a type.
class TFetchConverterIntf {
public:
  virtual ~TFetchConverterIntf() = default;
  virtual uint16_t GetFieldType() const = 0;
};

class TConverterManagerIntf {
public:
  virtual ~TConverterManagerIntf() = default;
  virtual const TOnDemandConverterIntf* FindOnDemandConverter(uint16_t sourceType, uint16_t destType) const = 0;
  virtual const TFetchConverterIntf* FindFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                        uint16_t dataType) const = 0;
  // The message of a failed status with one "%s" for the value text.
  virtual std::string StatusMessage(TConvertStatusCode status) const = 0;
  // Raises the mapping error with the full message; a manager raises its
  // own error class here.
  [[noreturn]] virtual void RaiseMappingError(const std::string& message) const {
    throw EProviderDataMappingError(message);
  }
};

// A collection of rules of one provider.
class TCRMapRulesIntf {
public:
  virtual ~TCRMapRulesIntf() = default;
  virtual int32_t GetRuleCount() const = 0;
  virtual const TCRMapRuleIntf* FindFieldRule(const std::string& fieldName, uint16_t dbType, int32_t dbLength,
                                              int32_t dbScale) const = 0;
  virtual const TCRMapRuleIntf* FindDBTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const = 0;
  virtual const TConverterManagerIntf* GetConverterManager() const = 0;
};

// The class reference of a rules class: makes an empty collection.
using TCRMapRulesClassRef = std::unique_ptr<TCRMapRulesIntf> (*)();
