// Tables of an Access file: values, columns, usage maps, property maps, row
// reading and long values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetDataType.h"
#include "jet/storage/JetFormat.h"

class TJetDatabase;
class TJetTable;
class TJetColumn;
class TJetIndexData;
class TJetIndex;
class TJetCursor;
class Variant;
class TJetExpression;
class TJetExpressionCalculator;

using TJetColumns = std::vector<TJetColumn*>;
using TJetColumnNames = std::vector<std::string>;

// Comparison operators of search patterns.
enum TExpressionType : uint8_t {
  ntNone = 0, ntEqual = 1, ntMore = 2, ntLess = 3, ntMoreEqual = 4, ntLessEqual = 5,
  ntNoEqual = 6, ntIsNull = 40, ntIsNotNull = 41
};

enum TJetColumnMatcher : uint8_t { jmDEFAULT = 0, jmSIMPLE = 1, jmCASE_INSENSITIVE = 2 };

// ---------------------------------------------------------------------------
// Values

// An exact decimal: sign, unscaled magnitude and scale.
struct TJetDecimal {
  bool Negative = false;
  unsigned __int128 Magnitude = 0;
  int32_t Scale = 0;
  // The exact value with Scale fraction digits ("-12.50").
  std::string ToString() const;
  int Compare(const TJetDecimal& other) const;
  double ToDouble() const;
};

// How the value is held.
enum class TJetValueKind : uint8_t {
  Null, Boolean, Integer, Double, Currency, DateTime, Text, Bytes, Decimal, Guid, DateTimeExt
};

// One cell: an Access type code with its value and the operator with which
// a pattern value is matched. Text is 8-bit in the process code page;
// Currency is an exact count of ten-thousandths; Date/Time a day count
// since 1899-12-30; Replication ID its 16 bytes as stored; Date/Time
// Extended its own text "YYYY-MM-DD HH:MM:SS.fffffff".
class TJetValue {
public:
  TJetValue() = default;
  static TJetValue Null() { return TJetValue(); }
  static TJetValue Boolean(bool v);
  static TJetValue Integer(uint8_t typeCode, int64_t v);
  static TJetValue Double(uint8_t typeCode, double v);
  static TJetValue Currency(int64_t tenThousandths);
  static TJetValue DateTime(double v);
  static TJetValue Text(uint8_t typeCode, std::string v);
  static TJetValue Bytes(uint8_t typeCode, TBytes v);
  static TJetValue Decimal(const TJetDecimal& v);
  static TJetValue Guid(TBytes v);
  static TJetValue DateTimeExt(std::string text);
  // A value of the given type code made from a Variant (constraint values,
  // defaults, key parts): integers, floats, currency, dates and text are
  // converted to the type; byte arrays stay bytes; text for a Date/Time or
  // Replication ID stays text and is compared as a date or GUID; another
  // code (the index code's key markers) keeps the Variant's own kind.
  static TJetValue FromVariant(uint8_t typeCode, const Variant& value, TExpressionType op = ntEqual);

  uint8_t TypeCode = 0;
  TExpressionType Operator = ntEqual;
  TJetValueKind Kind = TJetValueKind::Null;
  int64_t Int = 0;          // Boolean, Integer, Currency
  double Float = 0;         // Double, DateTime
  std::string Str;          // Text, DateTimeExt
  TBytes Data;              // Bytes, Guid
  TJetDecimal Dec;          // Decimal

  bool IsNull() const { return TypeCode == 0 || Kind == TJetValueKind::Null; }
  std::string GetAsString() const;
  int64_t GetAsInt64() const;
  int32_t GetAsInteger() const { return static_cast<int32_t>(GetAsInt64()); }
  double GetAsDouble() const;
  bool GetAsBoolean() const;
  // Ten-thousandths; text is read exactly ("1.5" is 15000).
  int64_t GetAsCurrency() const;
  // Day count since 1899-12-30; text is read as "yyyy-mm-dd hh:nn:ss".
  double GetAsDateTime() const;
  // Bytes of an OLE Object value; empty for every other type.
  TBytes GetAsBytes() const;
  // The GUID text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case).
  std::string GuidText(bool upperCase = false) const;

  // The value as a Variant: Byte, Integer, Long Integer, Large Number and
  // Complex as 8-bit unsigned, 16-bit, 32-bit, 64-bit and 32-bit unsigned
  // integers; Single and Double as double; Currency as currency; Date/Time
  // as date; text as 8-bit text; Binary and OLE Object as a byte array;
  // Replication ID as its lower-case GUID text; Decimal as an FMTBCD;
  // Date/Time Extended as an SQL time stamp (fraction in microseconds).
  Variant ToVariant() const;
  // Takes a calculated result: Null or Empty give type 0; text gives 10;
  // single and double give 7; currency 5 and decimal 16, exactly; integers
  // and Boolean give 4; date gives 8; any other kind raises "Unknown
  // variant type".
  void SetFromVariant(const Variant& value);
};

// -1, 0, 1, or -2 when the values cannot be compared (exactly one null).
int CompareJetValues(const TJetValue& a, const TJetValue& b, const TJetDataType& type,
                     TJetColumnMatcher matcher);
int CompareJetValues(const TJetValue& a, const TJetValue& b, uint8_t typeCode, TJetColumnMatcher matcher);
// The pattern's operator applied to a row value: a null row value fails
// every comparison operator; only ntIsNull / ntIsNotNull look at nullness.
bool JetValueMatches(const TJetValue& rowValue, const TJetValue& pattern,
                     const TJetDataType& type, TJetColumnMatcher matcher);

// A value read from the file taken as an integer (0 for null); a value that
// is no integer in range raises EJetError "Damaged value of <what>".
int64_t JetStoredInteger(const TJetValue& value, const std::string& what);

struct TJetDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
// Parses "yyyy-mm-dd[ hh:nn[:ss]]" (the storage's date text); false for
// anything else or a date that does not exist.
bool JetParseDateTime(const std::string& text, TJetDateParts& parts);
// The date text as a date-time value (the time subtracted before
// 1899-12-30); false when JetParseDateTime refuses it.
bool JetTextToDateTime(const std::string& text, double& value);

// The farthest a date number read from a file may lie from 1899-12-30, in
// days (about the years -6300 and 10100): beyond it, or not finite, the
// stored date is damaged.
constexpr double JetMaxDateNumber = 3e6;

// Date/Time as "YYYY-MM-DD HH:MM:SS", rounded to the nearest second; a
// number beyond JetMaxDateNumber raises EConvertError.
std::string JetDateTimeText(double value);

// ---------------------------------------------------------------------------
// Column sets and rows

class TJetColumnSet {
public:
  struct Entry {
    std::string Name;
    TJetValue Value;
  };
  TJetColumnSet() = default;
  // A set of n entries with empty names and Null values, to be named and
  // filled by position.
  static TJetColumnSet CreateWithCount(int n) {
    TJetColumnSet s;
    s.Entries.resize(static_cast<size_t>(std::max(0, n)));
    return s;
  }
  int Count() const { return static_cast<int>(Entries.size()); }
  int GetCount() const { return Count(); }
  void SetName(int i, const std::string& name) { Entries.at(static_cast<size_t>(i)).Name = name; }
  void SetValue(int i, TJetValue value) { Entries.at(static_cast<size_t>(i)).Value = std::move(value); }
  const std::string& GetName(int i) const { return Entries.at(static_cast<size_t>(i)).Name; }
  TJetValue& GetValue(int i) { return Entries.at(static_cast<size_t>(i)).Value; }
  // Replaces the value of the first entry of that name; nothing when none.
  void SetValueByName(const std::string& name, TJetValue value);
  int Add(const std::string& name, TJetValue value);
  int AddInteger(const std::string& name, int32_t v) { return Add(name, TJetValue::Integer(jtLong, v)); }
  int AddString(const std::string& name, const std::string& v) {
    return Add(name, TJetValue::Text(jtText, v));
  }
  bool Contains(const std::string& name) const { return FindValue(name) != nullptr; }
  const TJetValue* FindValue(const std::string& name) const;
  std::string GetAsString(const std::string& name) const;
  int64_t GetAsInt64(const std::string& name) const;
  int32_t GetAsInteger(const std::string& name) const { return static_cast<int32_t>(GetAsInt64(name)); }
  TBytes GetAsBytes(const std::string& name) const;
  std::vector<Entry> Entries;
};

class TJetRow : public TJetColumnSet {
public:
  TJetRowId RowId;
};

// ---------------------------------------------------------------------------
// Usage maps

// A set of page numbers stored as a bitmap in one row (inline, type 0) or
// in map pages named by the row (reference, type 1). Changes are written
// through the page channel inside the running write operation.
class TJetUsageMap {
public:
  explicit TJetUsageMap(TJetDatabase& database, bool tolerant = false);
  // Loads the map from the row that the 4-byte row pointer names (row
  // byte, 3-byte page).
  void Read(int32_t rowPointer);
  // The same with the row pointer read at the buffer's position.
  void Read(TJetByteBuffer& buffer) { Read(buffer.GetInt()); }
  void Load(int32_t page, int32_t row);
  // True when the page is in range and its bit is set.
  bool ContainsPage(int32_t page) const;
  // The next member after page (forward) or before it (backward): forward
  // from -1 the first member (-1 when empty), -2 after the last; backward
  // from -2 the last member, -1 before the first. Walks pass over pages the
  // file does not have.
  int32_t GetNextPage(int32_t page, bool forward = true) const;
  // The number of members the walk visits.
  int32_t PageCount() const;
  void AddPage(int32_t page) { UpdatePage(page, true, false); }
  void RemovePage(int32_t page, bool forced) { UpdatePage(page, false, forced); }
  void UpdatePage(int32_t page, bool add, bool forced);
  int32_t StartPage() const { return FStartPage; }
  int32_t EndPage() const { return FEndPage; }
  uint8_t MapType() const { return FMapType; }
  int32_t MapPage() const { return FMapPage; }
  int32_t MapRow() const { return FMapRow; }

private:
  bool Bit(int64_t i) const { return (FBits[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; }
  void SetBit(int64_t i, bool on);
  void ResetBits(int64_t count);
  void ProcessBitmap(const uint8_t* bytes, int32_t count, int64_t bitOffset);
  TJetByteBuffer& ReadRowPage();
  void WriteBit(int32_t page, int64_t bit, TJetByteBuffer& buffer, int32_t bufferPage,
                int32_t bitmapStart, bool add, bool forced);
  void UpdateOutOfRange(int32_t page, bool add, bool forced);
  void ClearInlineRow(TJetByteBuffer& row);
  void MoveInline(int32_t newStart, int32_t extraPage);
  void PromoteToReference(int32_t extraPage);
  void ExtendFreeMap(int32_t page);
  std::vector<int32_t> Members() const;

  TJetDatabase& FDatabase;
  bool FTolerant;
  uint8_t FMapType = 0;
  int32_t FMapPage = 0, FMapRow = 0;
  int32_t FRowStart = 0, FRowEnd = 0;
  int32_t FBitmapStart = 0;
  int32_t FInlineCapacity = 0;
  int32_t FStartPage = 0, FEndPage = 0;
  int32_t FPagesPerMapPage = 0;
  int64_t FBitCount = 0;
  std::vector<uint8_t> FBits;  // bit i: page FStartPage + i
  std::unique_ptr<TJetByteBuffer> FRowBuffer;
  std::unique_ptr<TJetByteBuffer> FMapPageBuffer;
};

// ---------------------------------------------------------------------------
// Property maps

struct TJetProperty {
  std::string Name;
  uint8_t TypeCode = 0;
  TJetValue Value;
  bool DdlFlag = false;
};

class TJetPropertyMap {
public:
  TJetPropertyMap(std::string name, int32_t mapType) : Name(std::move(name)), MapType(mapType) {}
  std::string Name;
  int32_t MapType;
  std::vector<TJetProperty> Properties;
  void AddProperty(TJetProperty property);
  const TJetProperty* Find(const std::string& name) const;
  // The property's value, or nullptr when absent.
  const TJetValue* GetValue(const std::string& name) const;
};

class TJetPropertyMaps {
public:
  explicit TJetPropertyMaps(TJetTable& owner) : FOwner(owner) {}
  // Decodes a property blob; "Unknown property map type" for a bad
  // signature, "Damaged property data" for chunks or records that do not
  // fit the blob.
  void Load(const TBytes& blob);
  TJetPropertyMap& GetOrAddMap(const std::string& name, int32_t mapType);
  const TJetPropertyMap* Find(const std::string& name) const;
  int Count() const { return static_cast<int>(FMaps.size()); }
  const std::vector<std::unique_ptr<TJetPropertyMap>>& Maps() const { return FMaps; }

private:
  TJetTable& FOwner;
  std::vector<std::unique_ptr<TJetPropertyMap>> FMaps;
  std::map<std::string, TJetPropertyMap*> FByName;  // upper-cased names
};

// ---------------------------------------------------------------------------
// Columns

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
  // Encodes a value for this column's type (the value converted to it);
  // index keys pass joBIG_ENDIAN. A value outside the type's range raises.
  // Long values (OLE Object, Long Text) are written with row writing.
  TBytes WriteValue(const TJetValue& value, TJetByteOrder order) const;
  // The stored form of text: Jet 3 8-bit text in the file's code page;
  // from Jet 4 on UTF-16LE, or the compressed form when the column allows
  // it and every code unit is 1 to 255. "Text is wrong length. Max %d, min
  // %d, got %d." outside [minLength, maxLength] code units.
  TBytes EncodeText(const TJetValue& value, int32_t minLength, int32_t maxLength,
                    bool noCompression = false) const;
  static bool ValueToBoolean(const TJetValue& value);
  static double ValueToDouble(const TJetValue& value);
  static std::u16string ValueToUnicodeText(const TJetValue& value);
  // Text decoding of the file (Jet 3: 8-bit code page; later: UTF-16 with
  // optional compression).
  std::u16string DecodeText(const uint8_t* data, size_t size) const;
  // The same as 8-bit text in the process code page.
  std::string DecodeTextToAnsi(const uint8_t* data, size_t size) const;
  // Long Text and OLE values from their 12-byte reference.
  TBytes ReadLongValue(std::span<const uint8_t> reference) const;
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

// ---------------------------------------------------------------------------
// Rows

enum TJetRowStateStatus : uint8_t { jsINIT, jsAT_HEADER, jsAT_FINAL };
enum TJetRowStatus : uint8_t {
  jrINIT, jrINVALID_PAGE, jrINVALID_ROW, jrVALID, jrDELETED, jrNORMAL, jrOVERFLOW
};

class TJetNullMask {
public:
  explicit TJetNullMask(int32_t columnCount = 0)
      : ColumnCount(columnCount), Bytes(static_cast<size_t>((columnCount + 7) / 8), 0) {}
  int32_t ColumnCount;
  TBytes Bytes;
  bool IsNull(int32_t columnNumber) const;
};

// A page buffer that knows which page it holds.
class TJetPageHolder {
public:
  explicit TJetPageHolder(TJetDatabase& database) : FDatabase(database) {}
  // The held buffer, made when there is none yet.
  TJetByteBuffer& GetPageBuffer();
  // Reads page n unless it is held already (and its table has not changed).
  TJetByteBuffer& LoadPage(int32_t n, uint64_t modCount = 0);
  int32_t PageNumber() const { return FPage; }
  void Invalidate() { FPage = -1; }
  TJetByteBuffer* Page() { return FBuffer.get(); }

private:
  TJetDatabase& FDatabase;
  std::unique_ptr<TJetByteBuffer> FBuffer;
  int32_t FPage = -1;
  uint64_t FModCount = 0;
};

class TJetRowState {
public:
  explicit TJetRowState(TJetTable& table);
  void Reset();
  TJetTable& Table;
  TJetRowStateStatus Status = jsINIT;
  TJetRowStatus RowStatus = jrINIT;
  TJetRowId HeaderRowId = JetFirstRowId;
  TJetRowId FinalRowId = JetFirstRowId;
  TJetPageHolder HeaderPageHolder;
  TJetPageHolder OverflowPageHolder;
  TJetByteBuffer* CurrentPage = nullptr;
  int32_t RowsOnPage = 0;
  // The current row's bytes (position and mark at its start, limit at its
  // end), its null mask and, for Jet 3, its variable-column offsets. The
  // buffer and the mask keep their storage from row to row: the buffer holds
  // the current row only at jsAT_FINAL, the mask only while NullMaskLoaded.
  std::unique_ptr<TJetByteBuffer> RowBuffer;
  std::unique_ptr<TJetNullMask> NullMask;  // kept between rows; valid while NullMaskLoaded
  bool NullMaskLoaded = false;
  std::vector<int32_t> VarOffsets;
  int32_t RowColumnCount = 0;

  bool IsValid() const { return RowStatus > jrINVALID_ROW; }
  bool IsPageValid() const { return RowStatus > jrINVALID_PAGE; }
  bool IsDeleted() const { return RowStatus == jrDELETED; }
  bool IsAtHeader() const { return Status > jsINIT; }
  bool IsAtFinal() const { return Status == jsAT_FINAL; }
};

// ---------------------------------------------------------------------------
// Tables

enum TJetIndexFeature : uint8_t { jfEXACT_MATCH, jfEXACT_UNIQUE_ONLY, jfANY_MATCH };

class TJetTable {
public:
  // Reads the definition that starts in the given buffer (a copy of the
  // first definition page).
  TJetTable(TJetDatabase& database, std::unique_ptr<TJetByteBuffer> definition, std::string name,
            int32_t definitionPage, uint32_t flags, int32_t catalogId);
  virtual ~TJetTable();
  TJetTable(const TJetTable&) = delete;
  TJetTable& operator=(const TJetTable&) = delete;

  TJetDatabase& Database;
  const TJetFormat& Format;
  std::string Name;
  int32_t DefinitionPage;
  uint32_t Flags;
  int32_t CatalogId;
  uint64_t ModCount = 0;

  int32_t RowCount = 0;
  int32_t LastAutoNumber = 0;
  int32_t LastComplexAutoNumber = 0;
  uint8_t TableType = 0;
  int32_t MaxColumnCount = 0;
  int32_t VarColumnCount = 0;
  int32_t ColumnCount = 0;
  int32_t IndexCount = 0;
  int32_t IndexDataCount = 0;
  int32_t IndexBlockPosition = 0;
  std::unique_ptr<TJetUsageMap> OwnedPages;
  std::unique_ptr<TJetUsageMap> FreeSpacePages;
  int32_t OwnedPagesPointer = 0;
  int32_t FreeSpacePagesPointer = 0;
  std::unique_ptr<TJetPropertyMaps> Properties;
  std::vector<std::unique_ptr<TJetColumn>> OwnedColumns;
  TJetColumns Columns;         // by column number
  TJetColumns VarColumns;      // by variable-length index
  TJetColumns DisplayColumns;  // in descriptor order
  TJetColumns AutoNumberColumns;
  TJetColumns CalculatedColumns;
  std::vector<std::unique_ptr<TJetIndexData>> IndexDatas;
  std::vector<std::unique_ptr<TJetIndex>> Indexes;
  // Evaluates defaults and calculated columns (made on first use).
  std::unique_ptr<TJetExpressionCalculator> Calculator;

  virtual bool HasDataAccess() const { return true; }
  // Expressions of the table definition: drops one leading "=", parses and
  // normalises; referenced column names go to `names` when given.
  std::unique_ptr<TJetExpression> ParseExpression(const std::string& text, std::vector<std::string>* names);
  // Stores the value of every calculated column into the row image, each
  // after the columns it refers to, so that later columns read earlier
  // results in their column's type. Writes nothing to the file.
  void ComputeCalculatedColumns(TJetColumnSet& image);
  TJetExpressionCalculator& GetCalculator();
  // After a rollback: counters and usage maps as the file holds them. The
  // table, its columns and indexes stay the same objects, so cursors and
  // other holders of them stay valid.
  void RefreshFromFile();
  TJetColumn* FindColumn(const std::string& name) const;
  TJetColumn& GetColumn(const std::string& name) const;  // raises when absent
  TJetIndex* FindIndex(const std::vector<std::string>& names, TJetIndexFeature feature) const;
  TJetIndex* GetPrimaryKey() const;
  bool IsColumnUnique(const TJetColumn& column, bool primaryKeyOnly) const;
  const TJetPropertyMap* ColumnProperties(const std::string& columnName) const;

  // Row reading.
  std::unique_ptr<TJetRowState> CreateRowState();
  // Positions the state at the row's offset word; false when the row does
  // not exist (page not owned or row beyond the page's rows).
  bool PositionAtRowHeader(TJetRowState& state, const TJetRowId& rowId);
  // Follows overflow pointers to the row's data; the state's RowBuffer then
  // holds the row.
  void PositionAtRowData(TJetRowState& state, const TJetRowId& rowId);
  // All columns (names empty) or the named ones, of the row.
  std::unique_ptr<TJetRow> GetRow(TJetRowState& state, const TJetRowId& rowId,
                                  const std::vector<std::string>& names = {});
  TJetValue GetRowValue(TJetRowState& state, const TJetRowId& rowId, const TJetColumn& column);
  TJetValue ReadColumnValue(TJetRowState& state, const TJetColumn& column);
  // The bytes the row holds for a column that is not null (for a long value
  // its reference); empty for a null column or a Yes/No column.
  TBytes ReadColumnBytes(TJetRowState& state, const TJetColumn& column);
  bool MatchesConstraint(TJetColumnMatcher matcher, const std::string& columnName,
                         const TJetValue& pattern, const TJetValue& rowValue) const;

  // Data-page helpers.
  int32_t GetRowCountOnPage(TJetByteBuffer& page) const;
  int32_t RowOffsetPosition(int32_t row) const { return Format.RowStartOffset + 2 * row; }
  int32_t GetRowStart(TJetByteBuffer& page, int32_t row) const;
  int32_t GetRowEnd(TJetByteBuffer& page, int32_t row) const;

private:
  void ReadDefinition(std::unique_ptr<TJetByteBuffer> definition);
  void ReadDefinitionPages(std::unique_ptr<TJetByteBuffer>& definition);
  void ReadColumns(TJetByteBuffer& buffer);
  void ReadIndexes(TJetByteBuffer& buffer);
  bool ReadColumnUsageMap(TJetByteBuffer& buffer);
  std::string ReadName(TJetByteBuffer& buffer);
  const std::vector<int32_t>& ReadJet3VarOffsets(TJetRowState& state);
  // Where the row holds the column's bytes; false when the row has no
  // place for the column (it predates it).
  bool LocateColumnData(TJetRowState& state, const TJetColumn& column, int32_t& start, int32_t& length);
  TJetNullMask& GetNullMask(TJetRowState& state);

  std::unique_ptr<TJetByteBuffer> FDefinition;
};

// A table known only by its definition: it has no rows to read.
class TJetTableDefinition : public TJetTable {
public:
  using TJetTable::TJetTable;
  bool HasDataAccess() const override { return false; }
};
