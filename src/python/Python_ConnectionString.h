// Connection-string keys of the module.
//
// The string a `connection` joins from its arguments is parsed by one
// builder per connection: this builder takes the keys of the Python layer
// (DisablePooling, PoolId, Autocommit, TimeKind) and chains the Access
// provider's builder, which takes the keys of the database itself
// (Database, ReadOnly, ExclusiveLock, Charset). Empty DSN, HOST, PORT, USER,
// PASSWORD and DATABASE pairs that a generic caller passes are dropped;
// with a value they are unknown keys. An unknown TimeKind name fails with a
// message naming the key and the value.
#pragma once

#include <cstdint>

#include "provider/CRConnectionString.h"

// Option ids held by the Python connection itself.
constexpr int32_t optPythonAutocommit = 50002;
constexpr int32_t optPythonDisablePooling = 50003;
constexpr int32_t optPythonPoolId = 50004;

class TPythonConnectionStringBuilder : public TCRConnectionStringBuilder {
  ACCESS_CLASS(TPythonConnectionStringBuilder, TCRConnectionStringBuilder)
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;
  static bool SupportsAutocommit() { return true; }
  bool IsExcludedParamName(const std::string& name, const std::string& value) override;
  // A PoolId that is no 32-bit integer says what the key accepts.
  Variant StrToValue(const TConnectionStringParam& param, const std::string& text) override;

protected:
  void InitParams() override;
};

// The module's builder with the Access provider's builder chained behind it.
class TPythonAccessConnectionStringBuilder : public TPythonConnectionStringBuilder {
  ACCESS_CLASS(TPythonAccessConnectionStringBuilder, TPythonConnectionStringBuilder)
public:
  TPythonAccessConnectionStringBuilder(TGetParamValueFunc getValue, TSetParamValueFunc setValue);
};
