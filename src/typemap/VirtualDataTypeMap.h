// Type map of the virtual-table layer: its database type codes and names,
// the declared-type parser, the translations between virtual codes and
// internal data types, its converter manager and map rules.
#pragma once

#include "typemap/LiteDataTypeMapVirtual.h"

enum TVirtualDBType : uint16_t {
  vtUnknown = 5000, vtString = 5001, vtExtString = 5002, vtWideString = 5003,
  vtExtWideString = 5004, vtChar = 5005, vtWideChar = 5006, vtTinyInt = 5007, vtByte = 5008,
  vtSmallInt = 5009, vtInteger = 5010, vtWord = 5011, vtLongWord = 5012, vtInt64 = 5013,
  vtUInt64 = 5014, vtSingle = 5015, vtFloat = 5016, vtExtended = 5017, vtCurrency = 5018,
  vtNumeric = 5019, vtBCD = 5020, vtFmtBCD = 5021, vtDate = 5022, vtTime = 5023,
  vtDateTime = 5024, vtTimestamp = 5025, vtTimestampOffset = 5026, vtBoolean = 5027,
  vtBytes = 5028, vtVarBytes = 5029, vtExtVarBytes = 5030, vtBlob = 5031, vtMemo = 5032,
  vtWideMemo = 5033, vtObject = 5034, vtArray = 5035, vtTable = 5036, vtGuid = 5037,
  vtCursor = 5038, vtXML = 5039, vtNull = 5040,
};

void RegisterVirtualDBTypes(TDBTypeInfos& infos);

class TVirtualConverterManager : public TLiteConverterManager {
public:
  TVirtualConverterManager();
  int32_t GetDBProvider() const override { return 5000; }
  uint16_t GetDBType(std::string_view typeName, bool integerAsBigInt = false) const override;
  uint16_t GetDBTypeBySQLiteType(int storageClass, bool integerAsBigInt = false) const override;

  static uint16_t VirtualDBType(std::string_view typeName);
  static uint16_t VirtualDBTypeBySQLiteType(int storageClass);
  // Virtual code to internal data type (0 when none), and back (5000 when none).
  static uint16_t GetDataType(uint16_t dbType);
  static uint16_t GetDBTypeOfDataType(uint16_t dataType);
};

TVirtualConverterManager& VirtualConverterManager();

class TVirtualMapRules : public TCRMapRules {
public:
  TConverterManager* GetConverterManager() const override { return &VirtualConverterManager(); }
  static std::unique_ptr<TCRMapRulesIntf> Create() { return std::make_unique<TVirtualMapRules>(); }
};
