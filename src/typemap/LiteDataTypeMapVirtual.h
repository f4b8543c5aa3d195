// Type map of the SQLite layer: its database type codes and names, the
// declared-type and storage-class parsers, its converter manager (fetch
// entries and the Unix-time / Julian-date converters) and its map rules.
#pragma once

#include <string_view>

#include "typemap/CRDataTypeMap.h"

// SQLite database type codes.
enum TLiteDBType : uint16_t {
  liteInteger = 601, liteReal = 602, liteText = 603, liteBlob = 604, liteNull = 605,
  liteTinyInt = 606, liteInt2 = 607, liteSmallInt = 608, liteInt = 609, liteMediumInt = 610,
  liteBigInt = 611, liteUBigInt = 612, liteInt8 = 613, liteInt64 = 614, liteChar = 615,
  liteVarChar = 616, liteClob = 617, liteFloat = 618, liteDouble = 619, liteNumeric = 620,
  liteDecimal = 621, liteNumber = 622, liteMoney = 623, liteBool = 624, liteBinary = 625,
  liteVarBinary = 626, liteDate = 627, liteTime = 628, liteDateTime = 629,
  liteTimestamp = 630, liteBit = 631, liteTimestampTZ = 632, liteGuid = 633,
};

void RegisterLiteDBTypes(TDBTypeInfos& infos);

class TLiteConverterManager : public TConverterManager {
public:
  TLiteConverterManager();
  int32_t GetDBProvider() const override { return 600; }
  // Declared column type name (upper case, without length and scale) to code.
  virtual uint16_t GetDBType(std::string_view typeName, bool integerAsBigInt) const;
  // SQLite storage class (1 INTEGER .. 5 NULL) to code.
  virtual uint16_t GetDBTypeBySQLiteType(int storageClass, bool integerAsBigInt) const;

  static uint16_t LiteDBType(std::string_view typeName, bool integerAsBigInt);
  static uint16_t LiteDBTypeBySQLiteType(int storageClass, bool integerAsBigInt);
};

// Date converters of the SQLite layer: Unix seconds and Julian days to and
// from the millisecond form of dtDateTime.
struct TLiteDataConverters {
  static TConvertStatus Int32ToDateTime(TConvertInfo& info);
  static TConvertStatus Int64ToDateTime(TConvertInfo& info);
  static TConvertStatus FloatToDateTime(TConvertInfo& info);
  static TConvertStatus DateTimeToInt32(TConvertInfo& info);
  static TConvertStatus DateTimeToInt64(TConvertInfo& info);
  static TConvertStatus DateTimeToFloat(TConvertInfo& info);
};

TLiteConverterManager& LiteConverterManager();

class TLiteMapRules : public TCRMapRules {
public:
  TConverterManager* GetConverterManager() const override { return &LiteConverterManager(); }
  static std::unique_ptr<TCRMapRulesIntf> Create() { return std::make_unique<TLiteMapRules>(); }
};
