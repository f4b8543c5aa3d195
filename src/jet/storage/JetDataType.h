// The Access column types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TJetFormat;

struct TJetTypeDesc {
  uint8_t TypeCode;
  int32_t SQLType;
  const char* Name;
  uint16_t DataType;  // the record set's data type code; 0 where none
  int32_t FixedSize;
  bool IsVariable;
  bool IsLongValue;
  int32_t MinSize, DefaultSize, MaxSize;
  bool HasPrecision;
  int32_t MinScale, DefaultScale, MaxScale;
  int32_t MinPrecision, DefaultPrecision, MaxPrecision;
  int32_t UnitSize;
};

// Type codes.
constexpr uint8_t jtNull = 0x00, jtBoolean = 0x01, jtByte = 0x02, jtInteger = 0x03,
                  jtLong = 0x04, jtCurrency = 0x05, jtSingle = 0x06, jtDouble = 0x07,
                  jtDateTime = 0x08, jtBinary = 0x09, jtText = 0x0A, jtOle = 0x0B,
                  jtMemo = 0x0C, jtUnknown0D = 0x0D, jtGuid = 0x0F, jtNumeric = 0x10,
                  jtUnknown11 = 0x11, jtComplex = 0x12, jtBigInt = 0x13,
                  jtDateTimeExt = 0x14, jtUnsupportedFixed = 0xFE, jtUnsupported = 0xFF;
// A type of the value tables of complex columns that the storage reads as
// bytes; they are stored text (with a sort order in the definition), and
// index keys treat them as text.
constexpr uint8_t jtUnknown48 = 0x48;

// The table of the 22 type codes the storage knows.
extern const TJetTypeDesc TJetTypeDescs[22];

class TJetDataType {
  TJetDataType() = default;

public:
  TJetDataType(uint8_t typeCode, const TJetFormat& format);
  // A type code outside the table, read as bytes of the column's length.
  static std::unique_ptr<TJetDataType> CreateUnknown(uint8_t typeCode);

  static const TJetTypeDesc* FindTypeDesc(uint8_t code);
  static uint8_t FromDBType(int dbType);
  // The type code for a value kind of the virtual-table layer, given by its
  // ordinal: 0 null, 1 integer, 2 float, 3 string, 4 ANSI string, 5 wide
  // string, 6 blob (Long Integer, Double, Short Text, OLE Object; else Null).
  static uint8_t FromVirtualValueType(int kind);
  static bool IsRealType(uint8_t code);
  static bool IsNumericType(uint8_t code);
  static bool IsTextType(uint8_t code);
  static bool IsBinaryType(uint8_t code);

  uint8_t TypeCode = 0;
  TJetTypeDesc Desc{};

  bool IsText() const { return IsTextType(TypeCode); }
  bool IsComparableWith(uint8_t code) const { return IsComparableWith(TypeCode, code); }
  // Whether values of `code` compare directly with values of type `type`.
  static bool IsComparableWith(uint8_t type, uint8_t code);
  int32_t GetFixedLength(int32_t length = -1) const;
  int32_t BytesToUnits(int32_t bytes, const TJetFormat& format) const;
};
