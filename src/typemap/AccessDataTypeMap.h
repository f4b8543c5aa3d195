// Type map of the Access provider: its database type codes and names, its
// converter manager (on-demand conversions only) and map rules.
#pragma once

#include "typemap/CRDataTypeMap.h"

enum TAccessDBType : uint16_t {
  accShortText = 2103, accLongText = 2105, accInteger = 2107, accByte = 2108,
  accLongInteger = 2109, accDouble = 2113, accSingle = 2114, accDecimal = 2115,
  accDateTime = 2119, accYesNo = 2120, accBinary = 2121, accVarBinary = 2122,
  accOLEObject = 2123, accHyperlink = 2151, accReplicationID = 2152, accAttachment = 2153,
};

void RegisterAccessDBTypes(TDBTypeInfos& infos);

class TAccessConverterManager : public TConverterManager {
public:
  int32_t GetDBProvider() const override { return 2100; }
};

TAccessConverterManager& AccessConverterManager();

class TAccessMapRules : public TCRMapRules {
public:
  TConverterManager* GetConverterManager() const override { return &AccessConverterManager(); }
  static std::unique_ptr<TCRMapRulesIntf> Create() { return std::make_unique<TAccessMapRules>(); }
};
