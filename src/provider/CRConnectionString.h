// Connection strings: name=value pairs separated by ";", read into and
// written from an owner's options through two callbacks keyed by option id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CRParser.h"
#include "platform/ClassRef.h"
#include "platform/Exceptions.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessValue.h"

class EConnectionStringError : public Exception {
public:
  explicit EConnectionStringError(std::string message) : Exception(std::move(message)) {}
};

// (sic) the design's spelling
enum TConnectionStringParamPriotity : uint8_t {
  ppLowest = 0,
  ppLow = 1,
  ppNormal = 2,
  ppHigh = 3,
  ppHighest = 4,
};

// Value types of a key.
enum : uint16_t {
  cptOrdinal = 3,
  cptBoolean = 11,
  cptString = 256,
  cptEnumeration = 511,
};

// The value names of an enumeration, in ordinal order from 0.
struct TEnumTypeInfo {
  std::vector<std::string> Names;
};

// Name/value pairs in text order.
using TConnectionStringPairs = std::vector<std::pair<std::string, std::string>>;

class TConnectionStringParam {
public:
  TConnectionStringParam(TConnectionStringParamPriotity priority, const std::string& name,
                         const std::vector<std::string>& synonyms, int32_t id, uint16_t type,
                         const Variant& defaultValue, const TEnumTypeInfo* enumTypeInfo,
                         const std::string& enumPrefix);

  // `upperName` is already upper-cased (ASCII).
  bool HasName(const std::string& upperName) const;
  // Raise plain exceptions (not EConnectionStringError) on bad values.
  std::string ValueToStr(const Variant& value) const;
  Variant StrToValue(const std::string& text) const;

  TConnectionStringParamPriotity Priority;
  std::string Name;
  std::string UpperName;
  std::vector<std::string> Synonyms;
  std::vector<std::string> UpperSynonyms;
  int32_t ParamId;
  uint16_t ParamType;
  Variant DefaultValue;
  const TEnumTypeInfo* EnumTypeInfo;
  std::string EnumPrefix;
  std::vector<Variant> FurtherValues;  // values never written (AddParamWithValues)
};

using TGetParamValueFunc = std::function<Variant(int32_t id)>;
using TSetParamValueFunc = std::function<void(int32_t id, const Variant& value)>;
using TGetDefaultValueFunc = std::function<void(int32_t id, Variant& value)>;
// A text hook of a builder: (text, option id) -> text.
using TTextHook = std::function<std::string(const std::string& text, int32_t id)>;

class TConnectionStringBuilder;

class TConnectionStringBuilderClass
    : public TMetaClass<TConnectionStringBuilder, TGetParamValueFunc, TSetParamValueFunc> {
public:
  using TMetaClass::TMetaClass;
};

class TConnectionStringBuilder {
  ACCESS_CLASS_ROOT(TConnectionStringBuilder, TConnectionStringBuilderClass)
public:
  // Both callbacks are required (assertion otherwise). Build through the
  // class reference or CreateObject so that InitParams runs.
  TConnectionStringBuilder(TGetParamValueFunc getValue, TSetParamValueFunc setValue);
  virtual ~TConnectionStringBuilder();
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  void SetDefaultValueCallback(TGetDefaultValueFunc value) { FOnGetDefaultValue = std::move(value); }

  virtual bool IsParamHidden(int32_t /*id*/) const { return false; }
  virtual Variant GetParamValue(const TConnectionStringParam& param);
  virtual void SetParamValue(const TConnectionStringParam& param, const Variant& value);
  virtual std::string ValueToStr(const TConnectionStringParam& param, const Variant& value);
  virtual Variant StrToValue(const TConnectionStringParam& param, const std::string& text);
  virtual void CheckParam(const std::string& /*name*/, const std::string& /*value*/, bool /*quoted*/) {}
  virtual void ApplyConnectionString(const std::string& text);
  virtual Variant GetDefaultValue(const TConnectionStringParam& param);
  static bool IsQuotedValue(const std::string& text);
  static bool IsSeparator(char c) { return c == '"' || c == ';' || c == '='; }
  void SetExtBuilderClass(const TConnectionStringBuilderClass* cls);
  const TConnectionStringBuilderClass* GetExtBuilderClass() const { return FExtBuilderClass; }
  void EnsureExtBuilderClass(const TConnectionStringBuilderClass* cls);
  TConnectionStringBuilder* GetExtBuilder() const { return FExtBuilder.get(); }
  void FreeExtBuilder();
  virtual void ResetToDefaults();
  virtual void SetParamValueChecked(const TConnectionStringParam& param, const std::string& text);
  virtual bool IsExcludedParamName(const std::string& /*name*/, const std::string& /*value*/) { return false; }
  virtual void RemoveExcludedParams(TConnectionStringPairs& list);
  virtual void WriteParam(std::string& text, const TConnectionStringParam& param);
  virtual void AfterWriteParams(std::string& /*text*/) {}
  // Text without surrounding double quotes, trimmed, "" made ".
  static std::string UnquoteValue(const std::string& text, bool& quoted);
  static std::string QuoteValue(const std::string& text);

  TConnectionStringParam* AddParam(TConnectionStringParamPriotity priority, const std::string& name,
                                   const std::vector<std::string>& synonyms, int32_t id, uint16_t type,
                                   const Variant& defaultValue, const TEnumTypeInfo* enumTypeInfo = nullptr,
                                   const std::string& enumPrefix = std::string());
  TConnectionStringParam* AddParamWithValues(TConnectionStringParamPriotity priority, const std::string& name,
                                             const std::vector<std::string>& synonyms, int32_t id,
                                             uint16_t type, const Variant& defaultValue,
                                             const std::vector<Variant>& furtherValues,
                                             const TEnumTypeInfo* enumTypeInfo = nullptr,
                                             const std::string& enumPrefix = std::string());
  void DeleteParam(int32_t id);

  std::string GetConnectionString();
  void SetConnectionString(const std::string& text);
  // Raises EConnectionStringError for a NUL anywhere in the text, a missing
  // name or (unless allowed) a name given twice.
  TConnectionStringPairs Parse(const std::string& text, bool duplicatesAllowed);
  int32_t FindParamByName(TConnectionStringParamPriotity priority, const std::string& name) const;
  int32_t IndexOfParamId(int32_t id) const;
  int32_t IndexOfParamName(const std::string& name) const;
  TConnectionStringParam* FindParamById(int32_t id) const;
  TConnectionStringParam* FindParamByNameInChain(const std::string& name) const;
  std::vector<TConnectionStringParam*> GetAllParams() const;
  void WriteParams(std::string& text);
  // Sets the keys of this builder that the list names and takes their
  // pairs out; a key named twice (under two of its names) raises
  // EConnectionStringError.
  void ApplyParams(TConnectionStringPairs& list);
  TConnectionStringParam* GetParam(int32_t index) const { return FParams.at(index).get(); }
  int32_t GetParamCount() const { return static_cast<int32_t>(FParams.size()); }
  static bool TextInList(const std::vector<std::string>& list, const std::string& text);
  // Store the hook here and in every extension builder below; answer the
  // last builder of the chain.
  TConnectionStringBuilder* SetStrToValueHook(TTextHook hook);
  TConnectionStringBuilder* SetValueToStrHook(TTextHook hook);

protected:
  virtual void AfterConstruction() { InitParams(); }
  // Registers the keys; runs during construction, before any value access.
  virtual void InitParams() = 0;

  TGetParamValueFunc FOnGetParamValue;
  TSetParamValueFunc FOnSetParamValue;
  TGetDefaultValueFunc FOnGetDefaultValue;
  TTextHook FStrToValueHook;
  TTextHook FValueToStrHook;

private:
  void ResetAndApply(const std::string& text);

  std::vector<std::unique_ptr<TConnectionStringParam>> FParams;
  const TConnectionStringBuilderClass* FExtBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtBuilder;
};

// The lexer of connection strings: only the double quote quotes. (The
// builder splits pairs with its own scanner, which keeps every character.)
class TConnectionStringParser : public TParser {
  ACCESS_CLASS(TConnectionStringParser, TParser)
public:
  using TParser::TParser;
  bool IsStringQuote(char ch) const override { return ch == '"'; }
};

// The base of the engines' builders: no keys of its own; hides the key -8.
class TCRConnectionStringBuilder : public TConnectionStringBuilder {
  ACCESS_CLASS(TCRConnectionStringBuilder, TConnectionStringBuilder)
public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  bool IsParamHidden(int32_t id) const override { return id == -8; }

protected:
  void InitParams() override {}
};
