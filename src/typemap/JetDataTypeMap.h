// Access type names on virtual-table codes, and the map rules of the Access
// engine's virtual connection (which translate Access codes to virtual ones).
#pragma once

#include "typemap/VirtualDataTypeMap.h"

void RegisterJetDBTypes(TDBTypeInfos& infos);
// The registry of Access type names on virtual codes (15 entries).
TDBTypeInfos& JetDBTypeInfos();

class TJetVirtualMapRules : public TVirtualMapRules {
public:
  static std::unique_ptr<TCRMapRulesIntf> Create() { return std::make_unique<TJetVirtualMapRules>(); }
  // Access provider code to virtual code; raises Exception
  // "Unsupported data type" for codes it does not translate.
  static uint16_t ConvertAccessDBType(uint16_t accessDBType);
};
