// The SQLite provider record set: runs its
// command's statement, describes the result columns as field descriptors
// (declared types, column origins, map rules) and reads the rows that
// sqlite3_step produces straight into the records of the fetch block.
//
// Text is never cut inside a UTF-8 sequence or a surrogate pair: an 8-bit
// text field declared with n characters keeps up to n characters (its
// Length leaves room for 4 bytes each), and a UTF-16 field keeps up to its
// Length units.
#pragma once

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "provider/CRAccess.h"

class TSQLiteCommand;
class TStringHeap;
class TSQLiteConnection;
struct sqlite3_stmt;

class TSQLiteRecordSet : public TCRRecordSet {
  ACCESS_CLASS(TSQLiteRecordSet, TCRRecordSet)
public:
  TSQLiteRecordSet();
  ~TSQLiteRecordSet() override;

  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TCRCommand> command) override;
  void InternalPrepare() override;
  void InternalClose() override;
  void InternalInitFieldDescs() override;
  void InitFields() override;
  bool ProvidesFieldOrigins() override;
  bool IsIdentityFieldUpdatable() override { return true; }
  bool NeedUnprepareAfterFetch() override { return !FPrepared; }
  void FetchNextRow(PBlockHeader block, bool fetchBack, int32_t& rowsFetched) override;
  void ExecuteCommand(int32_t iters = 1, int32_t offset = 0) override;
  bool SetOption(int32_t option, const Variant& value) override;
  bool GetOption(int32_t option, Variant& value) override;
  void DetectIdentityField() override;
  // Fetches every row first, then stands after the last.
  void SetToEnd() override;
  // dtSQLTimeStampOffset: the 20-byte record as a time stamp with offset
  // variant and back; other types as inherited.
  Variant GetDataAsVariant(const void* value, uint16_t len, uint16_t dataType, uint16_t subDataType, bool hasParent,
                           bool fixed, bool useRollback = false) override;
  void PutDataFromVariant(void* valueBuf, void* lenBuf, uint16_t dataType, uint16_t len, int16_t scale,
                          bool hasParent, const Variant& value, bool noRound = false) override;
  // dfMSecs of a date-time the millisecond form cannot hold (before
  // 0001-01-01) hands on the raw date-time instead of failing.
  void GetDateFromBuf(const void* buf, void* dest, bool hasParent, TDateFormat format) override;
  void DescribeFields(const std::vector<TSQLObjectInfo>& tables, TCRColumnsInfo& columns) override;

  // --- slots of the SQLite record set (overridden by the virtual one) ---
  using TCRRecordSet::CreateFieldDescs;
  virtual void CreateFieldDescs(int32_t count);
  [[noreturn]] virtual void RaiseUnknownDataType(TFieldDesc* field);
  virtual uint16_t GetDBType(const std::string& typeName, int32_t& length, int32_t& scale);
  virtual uint16_t GetDBTypeBySQLiteType(int storageClass);
  virtual uint16_t GetUnknownDBType() { return 605; }
  virtual bool IsFixedCharDBType(uint16_t dbType) { return dbType == 615; }
  virtual uint16_t GetDataType(uint16_t dbType, uint16_t& subType);

  // Data type, sub type, length, scale and fixed flag of a column.
  void DetermineFieldType(const std::string& name, uint16_t dbType, int32_t dbLength, int32_t dbScale,
                          uint16_t& dataType, uint16_t& subType, int32_t& length, int32_t& scale, bool& fixed);
  void ApplyFieldType(TCRFieldDesc* field);
  void DescribeColumn(TCRFieldDesc* field, int32_t index);

  TSQLiteCommand* Command() const { return FSQLiteCommand; }
  // Whether another execution may lay the fields out anew, so that the
  // fields of this one serve no other: a column without a declared type
  // whose field takes the type of its values (it does not hold them as
  // computed), a declared column whose kind its values decide, or fields
  // to be described again at the next open.
  bool FieldLayoutFromData() const { return FLayoutFromData || FDetectAgain; }
  // Whether a result column has no declared type: each execution of the
  // statement describes it by its own values (DBType), as a statement
  // prepared afresh would.
  bool HasValueTypedFields() const {
    return std::find_if(FValueTyped.begin(), FValueTyped.end(), [](uint8_t v) { return v != 0; }) !=
           FValueTyped.end();
  }

  bool FetchAsLiterals = false;
  bool UnsizedTextAsString = false;
  bool DetectTypesFromData = false;
  // A column without a declared type (an expression, a VALUES list, a
  // parameter) holds each value as SQLite computed it (TComputedValue):
  // an integer, a double, text or bytes. Without it the column takes the
  // type of its first value and later values are converted to that type.
  bool ValuesAsComputed = false;
  // Such a record set also keeps a value that a declared column's type
  // cannot hold exactly (text under an integer column, a longer text, a
  // number under a date: a later part of a compound SELECT may give any
  // value) as SQLite holds it, never converted, cut or refused; see
  // ReadValueAsHeld.
  bool HoldsMisfits() const { return ValuesAsComputed && !FetchAsLiterals; }

protected:
  TSQLiteConnection* SQLiteConnection() const;
  // The row the statement stands on into the record: a NULL as null, any
  // other value by the field's type (ReadValue), and a value that type
  // cannot hold exactly, in a field that keeps misfits, as SQLite holds it.
  void ReadRow(void* rec);
  // Each value as its SQL literal, into the field's blob.
  void ReadRowAsLiterals(void* rec);
  void DetectColumnTypes();
  // A kept statement opened again: its fields stay, and the columns
  // without a declared type are described by this execution's values
  // (ExecuteStatement, describeByValues).
  void ExecuteAndInitFields(bool disableInitFields) override;
  // ExecuteCommand's work; with describeByValues, a query's columns
  // without a declared type are then described by the values of its
  // first row (DescribeByValuesAgain).
  void ExecuteStatement(int32_t iters, int32_t offset, bool describeByValues);
  // The DBType of a column without a declared type, from the value of the
  // row the statement stands on, and whether its type is then looked for
  // among the later rows (DetectColumnTypes).
  void DescribeByValue(TCRFieldDesc* field, int32_t index);
  void MarkForDetection(TCRFieldDesc* field, int32_t index);
  // Whether a type cast (a rule by name or by type) may apply to a column
  // without a declared type for one kind of value or another.
  bool TypeCastMayReach(const TCRFieldDesc* field);
  // The types DetectColumnTypes found, given to their fields.
  void ApplyDetectedTypes();
  // The columns without a declared type described again (see
  // ExecuteAndInitFields); the statement stands on its first row.
  void DescribeByValuesAgain();
  // Fields are described again at the next open when a column without a
  // declared type saw only NULL while the statement's parameters were not
  // yet bound (SELECT Len(?) is an integer once ? has a value).
  bool NeedInitFieldDescs() override { return TCRRecordSet::NeedInitFieldDescs() || FDetectAgain; }
  // The column origin SQLite gives the row id of a table: its INTEGER
  // PRIMARY KEY column, else "rowid"; empty when the table has no row id
  // (a view, a WITHOUT ROWID table) or origins are not provided.
  std::string RowIdOrigin(const TCRTableInfo& table);

  TSQLiteCommand* FSQLiteCommand = nullptr;
  bool FNeedsDetection = false;
  bool FDetectAgain = false;
  // By column: 0 a declared type; 1 no declared type, 2 none either but
  // a column of a table as origin.
  std::vector<uint8_t> FValueTyped;
  bool FLayoutFromData = false;
  std::vector<uint8_t> FHoldsMisfits;  // by column: see HoldsMisfits
  // Whether the field holds its values as computed (see ValuesAsComputed).
  bool HoldsValuesAsComputed(TCRFieldDesc* field);
  std::vector<int32_t> FDetectedTypes;
  bool FInInitFields = false;
  // Per-field reading state, built when a fetch starts.
  struct TReadField {
    TFieldDesc* Field;
    int64_t Indicator;
    uint16_t DataType;
    bool HoldsMisfits;  // keeps a value its type cannot hold as SQLite holds it
  };
  std::vector<TReadField> FReadFields;
  // The value a field reads: the statement's column and its storage class.
  struct TColumnRead;
  // The column's current value as SQLite holds it, in a string-heap block
  // (see ReadComputedValue); `bytes` is its size.
  void* ComputedBlock(const TColumnRead& c, size_t& bytes);
  // Keeps the column's value in the field as SQLite holds it.
  void HoldAsSQLiteHoldsIt(TFieldDesc* field, void* recBuf, const TColumnRead& c);
  // ReadRow's parts: a value that is not NULL read into the field by the
  // field's type. Each answers false, having written nothing, when the
  // field keeps misfits (TReadField::HoldsMisfits) and its type cannot hold
  // the value exactly; ReadRow then holds it as SQLite holds it. The parts
  // for the common types are forced inline: every fetched value passes
  // through them.
  [[gnu::always_inline]] inline bool ReadValue(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // A GUID's 16 bytes, as its text; an empty blob is a NULL.
  bool ReadGuidBytes(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // 8-bit text, up to the field's length and declared characters (a GUID
  // field that is not given bytes reads the value's text).
  [[gnu::always_inline]] inline bool ReadText(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // UTF-16 text, up to the field's length.
  [[gnu::always_inline]] inline bool ReadWideText(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // m characters of text (char, char16_t) into the field: a string-heap
  // copy for a string-heap field, else in the slot with a zero after them.
  template <class Char>
  [[gnu::always_inline]] inline void WriteText(const TReadField& rf, uint8_t* rec, const Char* text, size_t m);
  [[gnu::always_inline]] inline bool ReadInteger(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // A float or a double (T).
  template <class T>
  [[gnu::always_inline]] inline bool ReadReal(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  bool ReadExtended(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // Currency (as its count of ten-thousandths) and BCD.
  [[gnu::always_inline]] inline bool ReadExactNumber(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // A date, time, date-time or time stamp from the value's text.
  [[gnu::always_inline]] inline bool ReadDate(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // A time stamp with offset from the value's text (no misfits).
  void ReadDateWithOffset(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  [[gnu::always_inline]] inline bool ReadBoolean(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // Bytes, up to the field's length (65535 for string-heap bytes).
  [[gnu::always_inline]] inline bool ReadBytes(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  // A long value (bytes, text, UTF-16 text) into the field's blob.
  bool ReadLongValue(const TReadField& rf, uint8_t* rec, const TColumnRead& c);
  std::u16string FWideBuffer;
};

// A value of a column without a declared type as the record holds it (see
// ValuesAsComputed): the field is a dtExtVarBytes field of sub type
// dtVariant whose slot points at a string-heap block: the storage class
// (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB), then the 64-bit
// integer or the double, or a 32-bit length and the text (UTF-8) or bytes.
// The field's length word holds the block's size up to 65535 (the length in
// the block counts).
struct TComputedValue {
  int StorageClass = 5;  // SQLITE_NULL
  int64_t Integer = 0;
  double Real = 0;
  const void* Data = nullptr;
  size_t Size = 0;
};
bool IsComputedValueField(const TFieldDesc* field);
size_t ComputedValueBytes(int storageClass, size_t size);
void* WriteComputedValue(TStringHeap& heap, int storageClass, const void* data, size_t size);
// The value of a string-heap block, and of `available` bytes holding one;
// never reads past the block or those bytes.
TComputedValue ReadComputedValue(const void* block);
TComputedValue ReadComputedValue(const void* block, size_t available);

// The indicator of a field whose value the record keeps as SQLite held it
// (0: a value of the field's type, 1: Null).
constexpr uint8_t HeldAsSQLiteHoldsIt = 2;
// Whether the record keeps the field's value as SQLite held it, because
// the field's type could not hold it exactly; `value` is then that value
// (`bytes` keeps a blob field's copy of it).
bool ReadValueAsHeld(TData& data, TFieldDesc* field, void* recBuf, TComputedValue& value,
                     std::vector<uint8_t>& bytes);

// The longest prefix of UTF-8 text of at most maxBytes bytes and maxChars
// characters (maxChars < 0: no limit) that ends on a character boundary.
size_t Utf8Prefix(const char* text, size_t bytes, size_t maxBytes, int64_t maxChars);
// At most maxUnits UTF-16 units, not splitting a surrogate pair.
size_t Utf16Prefix(const char16_t* text, size_t units, size_t maxUnits);
