// Connection-string keys of the module.
#include "python/Python_ConnectionString.h"

#include "platform/Strings.h"
#include "provider/CRAccessOptions.h"
#include "python/Python_AccessProvider.h"

namespace {

const TEnumTypeInfo& TimeKindNames() {
  static const TEnumTypeInfo info{{"tkLocal", "tkUTC"}};
  return info;
}

}  // namespace

void TPythonConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  // Pooling: DisablePooling keeps this connection out of the pool even
  // while pooling is enabled; PoolId picks the pool settings it goes by.
  AddParam(ppLow, "DisablePooling", {"disable_pooling"}, optPythonDisablePooling, cptBoolean, Variant(false));
  AddParam(ppLow, "PoolId", {"pool_id"}, optPythonPoolId, cptOrdinal, Variant(int32_t(0)));
  if (SupportsAutocommit()) AddParam(ppNormal, "Autocommit", {}, optPythonAutocommit, cptBoolean, Variant(true));
  AddParam(ppNormal, "TimeKind", {}, optTimeKind, cptEnumeration, Variant(int32_t(tkLocal)), &TimeKindNames(), "tk");
}

bool TPythonConnectionStringBuilder::IsExcludedParamName(const std::string& name, const std::string& value) {
  if (!value.empty()) return false;
  std::string upper = AsciiUpperCase(name);
  for (const char* key : {"DSN", "HOST", "PORT", "USER", "PASSWORD", "DATABASE"})
    if (upper == key) return true;
  return false;
}

TPythonAccessConnectionStringBuilder::TPythonAccessConnectionStringBuilder(TGetParamValueFunc getValue,
                                                                           TSetParamValueFunc setValue)
    : TPythonConnectionStringBuilder(std::move(getValue), std::move(setValue)) {
  SetExtBuilderClass(AccessConnectionStringBuilderClass());
}
