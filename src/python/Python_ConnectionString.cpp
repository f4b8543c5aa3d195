// Connection-string keys of the module.
#include "python/Python_ConnectionString.h"

#include "platform/Strings.h"
#include "provider/CRAccessOptions.h"
#include "python/Python_AccessProvider.h"

namespace {

const TEnumTypeInfo& TimeKindNames() {
  // Static because InitParams hands the address of this table to AddParam, so it has to outlive
  // that call.
  static const TEnumTypeInfo info{{"tkLocal", "tkUTC"}};
  return info;
}

}  // namespace

void TPythonConnectionStringBuilder::InitParams() {
  // The inherited keys are registered here; without this call the builder would know just the four
  // below.
  TCRConnectionStringBuilder::InitParams();
  // Pooling: DisablePooling keeps this connection out of the pool even
  // while pooling is enabled; PoolId picks the pool settings it goes by.
  AddParam(ppLow, "DisablePooling", {"disable_pooling"}, optPythonDisablePooling, cptBoolean, Variant(false));
  AddParam(ppLow, "PoolId", {"pool_id"}, optPythonPoolId, cptOrdinal, Variant(int32_t(0)));
  if (SupportsAutocommit()) AddParam(ppNormal, "Autocommit", {}, optPythonAutocommit, cptBoolean, Variant(true));
  AddParam(ppNormal, "TimeKind", {}, optTimeKind, cptEnumeration, Variant(int32_t(tkLocal)), &TimeKindNames(), "tk");
}

Variant TPythonConnectionStringBuilder::StrToValue(const TConnectionStringParam& param, const std::string& text) {
  // Every other key keeps the inherited conversion and its messages.
  if (param.ParamId != optPythonPoolId) return TCRConnectionStringBuilder::StrToValue(param, text);
  const std::string accepts = "PoolId accepts an integer from -2147483648 to 2147483647";
  Variant value;
  try {
    value = TCRConnectionStringBuilder::StrToValue(param, text);
  } catch (const Exception& e) {
    // The original message stays in front, so the text names both the failure and the accepted
    // range.
    throw Exception(e.Message() + ": " + accepts);
  }
  // Read as 64 bits so that 2147483648 is still seen as too large instead of wrapping to
  // -2147483648.
  const int64_t id = value.AsInt64();
  if (id < INT32_MIN || id > INT32_MAX) throw Exception(std::to_string(id) + " is out of range: " + accepts);
  return value;
}

bool TPythonConnectionStringBuilder::IsExcludedParamName(const std::string& name, const std::string& value) {
  // A pair with a value is never excluded: HOST= is dropped, HOST=x is not.
  if (!value.empty()) return false;
  // Upper-casing makes the match ignore ASCII case, so "Host" equals "HOST".
  std::string upper = AsciiUpperCase(name);
  for (const char* key : {"DSN", "HOST", "PORT", "USER", "PASSWORD", "DATABASE"})
    if (upper == key) return true;
  return false;
}

TPythonAccessConnectionStringBuilder::TPythonAccessConnectionStringBuilder(TGetParamValueFunc getValue,
                                                                           TSetParamValueFunc setValue)
    : TPythonConnectionStringBuilder(std::move(getValue), std::move(setValue)) {
  // Chained after the base constructor has taken both callbacks.
  SetExtBuilderClass(AccessConnectionStringBuilderClass());
}
