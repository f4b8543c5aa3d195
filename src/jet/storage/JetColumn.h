// Columns of an Access table as the table definition describes them: type,
// layout in the row, flags, sort order of text, defaults and calculated
// expressions, and complex-column links; the value codecs that turn a
// column's stored bytes into a TJetValue and back.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetDataType.h"
#include "jet/storage/JetFormat.h"
#include "jet/storage/JetUsageMap.h"
#include "jet/storage/JetValue.h"

class TJetTable;
class TJetColumn;
class TJetExpression;

using TJetColumns = std::vector<TJetColumn*>;
using TJetColumnNames = std::vector<std::string>;

enum TJetSortOrderType : uint8_t { joGeneralLegacy = 0, joGeneral = 1, joGeneral97 = 2 };

enum class TJetComplexKind : uint8_t { None, MultiValue, Attachment, VersionHistory, Other };

class TJetColumn {
public:
  // A type code outside the type table raises "Unrecognized data type"
  // unless acceptUnknownType: a column of a table then reads its bytes.
  TJetColumn(TJetTable& table, uint8_t typeCode, bool acceptUnknownType = false);
  ~TJetColumn();
  static std::unique_ptr<TJetColumn> CreateFromDefinition(TJetTable& table, TJetByteBuffer& buffer,
                                                         int32_t offset, std::string name,
                                                         int32_t displayIndex);
  static TJetSortOrder ReadSortOrder(TJetByteBuffer& buffer, int32_t position,
                                     const TJetFormat& format);
  // The table family whose keys a text of that sort order has in a file of
  // that format; false for a sort order none of them covers (the family is
  // then General legacy, which reads rows but builds no sound key).
  static bool SortOrderFamily(const TJetSortOrder& sortOrder, const TJetFormat& format, TJetSortOrderType& family);

  TJetTable& Table;
  const TJetFormat& Format;
  std::string Name;
  int32_t DescriptorOffset = 0;
  int32_t ColumnIndex = 0;
  int32_t DisplayIndex = 0;
  int32_t ColumnNumber = 0;
  int32_t Length = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
  int32_t VariableIndex = 0;
  int32_t FixedOffset = 0;
  uint8_t TypeCode = 0;
  uint8_t Flags = 0;
  uint8_t ExtendedFlags = 0;
  std::unique_ptr<TJetDataType> DataType;
  bool IsVariableLength = false;
  bool IsAutoNumber = false;
  bool IsCalculated = false;
  bool HasFlag02 = false;
  bool Required = false;
  bool AllowZeroLength = true;
  TJetValue DefaultValue;
  TJetValue Expression;
  // Names of the columns a calculated column's expression refers to (filled
  // when the expression is parsed).
  std::vector<std::string> ReferencedColumns;
  // The parsed DefaultValue and Expression, built on first use.
  std::unique_ptr<TJetExpression> DefaultExpression;
  std::unique_ptr<TJetExpression> CalcExpression;
  // Computes the default value, in the column's type, into `value`; leaves
  // it alone when the column has none. A default that refers to a field
  // raises EJetError.
  void ComputeDefaultValue(TJetValue& value);
  // A computed value (a default or a calculated result) as a value of the
  // column's type (Currency to four decimals, a float into a Decimal at 15
  // significant digits, a Decimal column with a precision to its scale);
  // EJetError naming the column when the result does not convert.
  TJetValue ValueOfColumnType(const Variant& result) const;
  TJetSortOrder SortOrder;
  TJetSortOrderType SortOrderType = joGeneralLegacy;
  // False for a sort order outside the three known ones: the column reads,
  // but index keys of its text cannot be built.
  bool SortOrderSupported = true;
  int32_t CodePage = 0;
  bool CompressedUnicode = false;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  std::unique_ptr<TJetUsageMap> FreeSpacePages;
  int32_t OwnedPagesPointer = 0;
  int32_t FreeSpacePagesPointer = 0;
  // Complex columns: the supporting tables come from the database's table
  // cache, which owns them.
  int32_t ComplexId = 0;
  TJetComplexKind ComplexKind = TJetComplexKind::None;
  TJetTable* FlatTable = nullptr;
  TJetColumns ComplexTypeColumns;
  TJetColumn* ComplexValueIdColumn = nullptr;
  TJetColumn* ComplexOwnerColumn = nullptr;
  TJetColumn* ComplexValueColumn = nullptr;
  TJetColumn* VersionDateColumn = nullptr;
  TJetColumn* AttachmentLongTextColumn = nullptr;
  TJetColumn* AttachmentFileNameColumn = nullptr;
  TJetColumn* AttachmentFileTypeColumn = nullptr;
  TJetColumn* AttachmentOleColumn = nullptr;
  TJetColumn* AttachmentDateColumn = nullptr;
  TJetColumn* AttachmentIntegerColumn = nullptr;

  bool IsNullMaskBoolean() const { return TypeCode == jtBoolean && !IsCalculated; }
  static TBytes UnwrapCalculatedValue(std::span<const uint8_t> bytes);
  static TBytes WrapCalculatedValue(const TBytes& bytes);
  // Decodes the bytes a row holds for this column.
  TJetValue ReadValue(std::span<const uint8_t> bytes, TJetByteOrder order) const;
  TJetValue ReadValue(const TBytes& bytes, TJetByteOrder order) const {
    return ReadValue(std::span<const uint8_t>(bytes), order);
  }
  // The same into `into`, keeping the storage of its text where a Text
  // column's value reads as it stands (a reader of many rows' values).
  void ReadValueInto(std::span<const uint8_t> bytes, TJetByteOrder order, TJetValue& into) const;
  // Encodes a value for this column's type (the value converted to it);
  // index keys pass joBIG_ENDIAN. A value outside the type's range raises.
  // Long values (OLE Object, Long Text) are written with row writing.
  TBytes WriteValue(const TJetValue& value, TJetByteOrder order) const;
  // The same into `out` (replaced; its storage kept for the next value).
  void WriteValueTo(const TJetValue& value, TJetByteOrder order, TBytes& out) const;
  // The stored form of text: Jet 3 8-bit text in the file's code page;
  // from Jet 4 on UTF-16LE, or the compressed form when the column allows
  // it and every code unit is 1 to 255, and always for text that begins
  // with U+FEFF (whose plain form would begin with the compressed form's
  // mark). EJetValueError "Text is wrong
  // length. Max %d, min %d, got %d. (column "<name>")" outside [minLength,
  // maxLength] code units.
  TBytes EncodeText(const TJetValue& value, int32_t minLength, int32_t maxLength,
                    bool noCompression = false) const;
  void EncodeTextTo(const TJetValue& value, int32_t minLength, int32_t maxLength, TBytes& out,
                    bool noCompression = false) const;
  static bool ValueToBoolean(const TJetValue& value);
  static double ValueToDouble(const TJetValue& value);
  static std::u16string ValueToUnicodeText(const TJetValue& value);
  // Text decoding of the file (Jet 3: 8-bit code page; later: UTF-16 with
  // optional compression).
  std::u16string DecodeText(const uint8_t* data, size_t size) const;
  // The same into out (its storage kept).
  void DecodeTextInto(const uint8_t* data, size_t size, std::u16string& out) const;
  // The same as 8-bit text in the process code page.
  std::string DecodeTextToAnsi(const uint8_t* data, size_t size) const;
  // Stored text that reads as it stands in the process code page (ASCII
  // where both code pages agree on it, compressed or 8-bit): those bytes;
  // false for every other text.
  bool AsciiTextView(const uint8_t* data, size_t size, std::string_view& text) const;
  // Long Text and OLE values from their 12-byte reference.
  TBytes ReadLongValue(std::span<const uint8_t> reference) const;
  // The bytes a Long Text or OLE Object value stores: encoded text (wrapped
  // for a calculated column) or the value's bytes.
  TBytes LongValueData(const TJetValue& value) const;
  // Stores a long value inside the running write operation and answers the
  // reference the row holds: inline (12 + n bytes) when `room` allows it
  // and n is at most 64, else 12 bytes naming one long-value row or the
  // first row of a chain.
  TBytes WriteLongValue(const TBytes& data, int32_t room);
  // Gives back the long-value rows a stored reference names (an inline
  // value has none) inside the running write operation: each row is marked
  // deleted, and a page left without a live row leaves the column's maps
  // and goes to the file's free pages. A reference that leads nowhere
  // valid frees what it reached up to there.
  void FreeLongValue(const TBytes& reference);
  // True when the reference names long-value rows (not an inline value).
  bool IsStoredOnPages(const TBytes& reference) const;
  // The long-value page last written to; -1 when none (a hint, checked
  // before use).
  int32_t LastLongValuePage = -1;
  // Reads what "MSysComplexColumns" tells about this complex column.
  void ReadComplexInfo();
  static void SplitComplexColumns(const TJetTable& typeTable, const TJetTable& flatTable,
                                  TJetColumns& typeColumns, TJetColumns& otherColumns);
  static TJetComplexKind ComplexKindOf(const TJetColumns& typeColumns);
};

TJetColumn* FindColumnByName(const TJetColumns& columns, const std::string& name);
// Orders calculated columns so that each comes after the columns of the
// list it refers to, keeping the given order otherwise; a cycle raises
// "Calculated columns refer to each other in a cycle: %s".
void SortCalculatedColumns(TJetColumns& columns);
TJetColumn* FindColumnByNumber(const TJetColumns& columns, int32_t number);
