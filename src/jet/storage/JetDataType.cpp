/*
 * Maps type codes to their descriptors and answers size and comparison questions about them. A
 * TJetDataType holds its own copy of a row of the constant table, so the constructor can fit text
 * sizes to the file's format without touching what other columns see. The static tests work on
 * bare codes and need no object, while GetFixedLength and BytesToUnits read the copied descriptor.
 */
#include "jet/storage/JetDataType.h"

#include <algorithm>

#include "jet/storage/JetConsts.h"
#include "jet/storage/JetFormat.h"
#include "platform/Format.h"

namespace {

// One below 2^30; the table uses it as the size limit of the long-value types and of the 0xFF row.
constexpr int32_t MaxLong = 1073741823;

}  // namespace

// code, sql, name, dt, fixed, var, lv, min/def/max size, prec?, scales, precisions, unit
const TJetTypeDesc TJetTypeDescs[22] = {
    {0x00, 0, "Null", 0, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x01, 16, "Yes/No", 1, 0, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x02, -6, "Byte", 2, 1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x03, 5, "Integer", 3, 2, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x04, 4, "Long Integer", 4, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x05, 3, "Currency", 5, 8, false, false, 0, 0, 0, false, 4, 4, 4, 19, 19, 19, 1},
    {0x06, 6, "Single", 6, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x07, 8, "Double", 7, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x08, 93, "Date/Time", 8, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x09, -2, "Binary", 9, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {0x0A, 12, "Short Text", 10, -1, true, false, 0, 0, 255, false, 0, 0, 0, 0, 0, 0, -1},
    {0x0B, -4, "OLE Object", 11, -1, true, true, 0, 0, MaxLong, false, 0, 0, 0, 0, 0, 0, 1},
    {0x0C, -1, "Long Text", 12, -1, true, true, 0, 0, MaxLong, false, 0, 0, 0, 0, 0, 0, -1},
    {0x0D, 0, "Unknown", 9, -1, true, false, 0, 255, 255, false, 0, 0, 0, 0, 0, 0, 1},
    {0x0F, 0, "Replication ID", 15, 16, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x10, 2, "Decimal", 16, 17, true, false, 17, 17, 17, true, 0, 0, 28, 1, 18, 28, 1},
    {0x11, 0, "Unknown", 17, 3992, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x12, 0, "Complex", 18, 4, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x13, -5, "Large Number", 19, 8, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0x14, 0, "Date/Time Extended", 20, 42, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 1},
    {0xFE, 0, "Unsupported Fixed", 0, -1, false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {0xFF, 0, "Unsupported", 11, -1, true, false, 0, 0, MaxLong, false, 0, 0, 0, 0, 0, 0, 1},
};

uint8_t TJetDataType::FromVirtualValueType(int kind) {
  switch (kind) {
    case 1: return jtLong;                  // integer
    case 2: return jtDouble;                // float
    case 3: case 4: case 5: return jtText;  // string, ANSI string, wide string
    case 6: return jtOle;                   // blob
    default: return jtNull;
  }
}

// Returns null for a code without a row, which the constructor turns into an error. A found
// pointer leads into the constant table and stays valid.
const TJetTypeDesc* TJetDataType::FindTypeDesc(uint8_t code) {
  for (const auto& d : TJetTypeDescs)
    if (d.TypeCode == code) return &d;
  return nullptr;
}

TJetDataType::TJetDataType(uint8_t typeCode, const TJetFormat& format) : TypeCode(typeCode) {
  const TJetTypeDesc* d = FindTypeDesc(typeCode);
  if (!d) throw EJetError(Format("Unrecognized data type %d", typeCode));
  // Copied before the text sizes are set: the table's -1 unit for text is only a placeholder until
  // the format supplies the real one. Long Text takes the unit too but keeps its MaxLong limit.
  Desc = *d;
  if (typeCode == jtText) {
    Desc.DefaultSize = format.TextMaxSize;
    Desc.MaxSize = format.TextMaxSize;
    Desc.UnitSize = format.TextUnitSize;
  } else if (typeCode == jtMemo) {
    Desc.UnitSize = format.TextUnitSize;
  }
}

std::unique_ptr<TJetDataType> TJetDataType::CreateUnknown(uint8_t typeCode) {
  std::unique_ptr<TJetDataType> t(new TJetDataType());
  t->TypeCode = typeCode;
  // Dereferenced unchecked, so the table must keep its 0xFF row. That row's fixed size is -1, so
  // GetFixedLength on this type needs the column's length.
  t->Desc = *FindTypeDesc(jtUnsupported);
  t->Desc.TypeCode = typeCode;
  // The borrowed row is variable; these columns are treated as fixed instead.
  t->Desc.IsVariable = false;
  return t;
}

// The ranges cover 5001 to 5033 without a gap; a number outside them gives jtNull rather than an
// error.
uint8_t TJetDataType::FromDBType(int t) {
  if (t >= 5001 && t <= 5006) return jtText;
  if (t == 5007 || t == 5008) return jtByte;
  if (t == 5009 || t == 5011) return jtInteger;
  if (t == 5010 || t == 5012) return jtLong;
  if (t == 5013 || t == 5014) return jtBigInt;
  if (t == 5015) return jtSingle;
  if (t == 5016 || t == 5017) return jtDouble;
  if (t == 5018) return jtCurrency;
  if (t >= 5019 && t <= 5021) return jtNumeric;
  if (t >= 5022 && t <= 5026) return jtDateTime;
  if (t == 5027) return jtBoolean;
  if (t >= 5028 && t <= 5031) return jtOle;
  if (t == 5032 || t == 5033) return jtMemo;
  return jtNull;
}

// Currency (0x05) and Decimal (0x10) count as real here, next to Single and Double.
bool TJetDataType::IsRealType(uint8_t c) { return (c >= 0x05 && c <= 0x07) || c == 0x10; }
bool TJetDataType::IsNumericType(uint8_t c) {
  return (c >= 0x02 && c <= 0x04) || c == 0x13 || IsRealType(c);
}
bool TJetDataType::IsTextType(uint8_t c) { return c == jtText || c == jtMemo; }
bool TJetDataType::IsBinaryType(uint8_t c) {
  switch (c) {
    case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x14: case 0xFE: case 0xFF:
      return true;
    default: return false;
  }
}

// The order of the arguments matters: type jtDateTime accepts code jtLong, but type jtLong does
// not accept jtDateTime, which IsNumericType leaves out. Null and Yes/No compare with nothing, and
// a type not listed, such as 0x48, falls to the binary test.
bool TJetDataType::IsComparableWith(uint8_t type, uint8_t code) {
  switch (type) {
    case 0x00: case 0x01: return false;
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x10: case 0x12: case 0x13:
      return IsNumericType(code);
    case 0x0A: case 0x0C: return IsTextType(code);
    default: return IsBinaryType(code);
  }
}

// A length of -1 means none was given. A type with a size of its own never yields less than that:
// Long Integer gives 4 for -1 or 2, and 8 for 8. A type without one returns the given length and
// throws when there is none.
int32_t TJetDataType::GetFixedLength(int32_t length) const {
  if (Desc.FixedSize == -1) {
    if (length == -1) throw EJetError(Format("Unexpected fixed length %d", length));
    return length;
  }
  return length == -1 ? Desc.FixedSize : std::max(Desc.FixedSize, length);
}

int32_t TJetDataType::BytesToUnits(int32_t bytes, const TJetFormat& format) const {
  // Text divides by the format's character size, not by the descriptor's unit; with two-byte
  // characters 11 bytes make 5 units, the odd byte dropped.
  if (IsText()) return bytes / format.TextCharSize;
  // Many rows have unit 0, so this test also prevents a division by zero; their byte count is
  // returned unchanged.
  if (Desc.UnitSize >= 1) return bytes / Desc.UnitSize;
  return bytes;
}
