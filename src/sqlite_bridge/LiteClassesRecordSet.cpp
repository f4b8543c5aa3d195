/*
 * Runs a SQLite statement and turns its rows into typed records. Field descriptions are built
 * first, from column metadata, the declared type or the values themselves. FetchNextRow then reads
 * the row the statement stands on before it steps to the next, so execution has to leave the
 * statement on its first row. The arrays FValueTyped, FDetectedTypes and FHoldsMisfits, indexed by
 * SQLite column, carry the decisions made while describing over to reading. A value its field
 * cannot hold exactly may be kept as a tagged block, marked in the record's indicator byte and
 * read back by ReadValueAsHeld.
 */
#include "sqlite_bridge/LiteClassesRecordSet.h"

#include <cmath>
#include <cstring>
#include <span>

#include "foundation/CRFunctions.h"
#include "foundation/CRTimeStamp.h"
#include "foundation/DataUtils.h"
#include "platform/Classes.h"
#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Bcd.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesCommand.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesMetaData.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteStaticVirtual.h"
#include "typemap/LiteDataTypeMapVirtual.h"

// Walks whole UTF-8 sequences and returns the byte count of the longest prefix within both limits,
// so no character is cut in half. A negative maxChars sets no character limit. A character of 1
// byte followed by one of 2 and one of 3 makes 6 bytes; with maxBytes 5 the result is 3, since the
// last one would end at 6.
size_t Utf8Prefix(const char* text, size_t bytes, size_t maxBytes, int64_t maxChars) {
  size_t pos = 0;
  int64_t chars = 0;
  while (pos < bytes) {
    if (maxChars >= 0 && chars >= maxChars) break;
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
    // so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte counts as a character of 1 byte,
    // which keeps the loop moving.
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text counts as one character made of the bytes that are
    // left, so nothing past the end is counted.
    if (pos + len > bytes) len = bytes - pos;
    if (pos + len > maxBytes) break;
    pos += len;
    ++chars;
  }
  return pos;
}

// Lengths are in UTF-16 units, not bytes. When the cut would fall between the halves of a
// surrogate pair, the high half is dropped too: for D83D DE00 0061 and maxUnits 1 the result is 0,
// for maxUnits 2 it is 2.
size_t Utf16Prefix(const char16_t* text, size_t units, size_t maxUnits) {
  if (units <= maxUnits) return units;
  size_t n = maxUnits;
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

// The layout is one byte of storage class, then either 8 bytes of number (9 in all) or a 4-byte
// size and the payload. The text "abc" takes 5 + 3 = 8 bytes. WriteComputedValue and
// ReadComputedValue rely on the same layout, so the three change together.
size_t ComputedValueBytes(int storageClass, size_t size) {
  return storageClass == SQLITE_INTEGER || storageClass == SQLITE_FLOAT ? 9 : 5 + size;
}

// For an integer or a float, data must point at 8 readable bytes and size plays no part. The block
// comes from the given heap and belongs to the caller, who stores it in a slot or deallocates it.
void* WriteComputedValue(TStringHeap& heap, int storageClass, const void* data, size_t size) {
  const size_t bytes = ComputedValueBytes(storageClass, size);
  // The heap takes its size as a 32-bit signed number, so the check has to come before the cast
  // below.
  if (bytes > static_cast<size_t>(INT32_MAX)) throw Exception("A value is too large to be held");
  auto* block = static_cast<uint8_t*>(heap.Allocate(static_cast<int32_t>(bytes)));
  block[0] = static_cast<uint8_t>(storageClass);
  if (storageClass == SQLITE_INTEGER || storageClass == SQLITE_FLOAT) {
    std::memcpy(block + 1, data, 8);
  } else {
    // The size field starts at offset 1, right after the storage class, hence the unaligned write.
    WriteUnaligned<uint32_t>(block + 1, static_cast<uint32_t>(size));
    if (size) std::memcpy(block + 5, data, size);
  }
  return block;
}

// Text and bytes are not copied: Data points into the block, so the result can be used no longer
// than the block lives. With fewer than 5 bytes available there is no complete header, and a
// default value is returned.
TComputedValue ReadComputedValue(const void* block, size_t available) {
  const auto* b = static_cast<const uint8_t*>(block);
  TComputedValue v;
  if (available < 5) return v;
  v.StorageClass = b[0];
  switch (v.StorageClass) {
    case SQLITE_INTEGER: case SQLITE_FLOAT:
      if (available < 9) {
        // A number cut short has no usable value, so it reads as NULL rather than as a number made
        // of part of its bytes.
        v.StorageClass = SQLITE_NULL;
      } else if (v.StorageClass == SQLITE_INTEGER) {
        v.Integer = ReadUnaligned<int64_t>(b + 1);
      } else {
        v.Real = ReadUnaligned<double>(b + 1);
      }
      break;
    default:
      // A copy of the block may hold fewer bytes than it says.
      v.Size = std::min<size_t>(ReadUnaligned<uint32_t>(b + 1), available - 5);
      // The clipped size keeps Data within the bytes at hand: a block that says 10 but has 12
      // bytes available yields 12 - 5 = 7.
      v.Data = b + 5;
      break;
  }
  return v;
}

// This form is for blocks allocated from the string heap, whose size the heap itself can tell. A
// size of 0 or less is passed on as no bytes available, which gives a default value.
TComputedValue ReadComputedValue(const void* block) {
  const int32_t size = TStringHeap::SizeOf(block);
  return ReadComputedValue(block, size > 0 ? static_cast<size_t>(size) : 0);
}

// This pair of types is what ApplyFieldType sets for a column that holds each value as computed.
// FetchNextRow uses the test to read such a field as dtVariant instead of as plain bytes.
bool IsComputedValueField(const TFieldDesc* field) {
  return field->DataType() == dtExtVarBytes && field->SubDataType() == dtVariant;
}

namespace {

// Whether an integer value keeps its value in a field of an integer type.
bool IntegerFits(uint16_t dataType, int64_t v) {
  // The 64-bit signed type falls under default, as any int64_t fits it. For dtUInt64 a negative
  // value is the one thing that cannot be kept.
  switch (dataType) {
    case dtInt8: return v >= INT8_MIN && v <= INT8_MAX;
    case dtUInt8: return v >= 0 && v <= UINT8_MAX;
    case dtInt16: return v >= INT16_MIN && v <= INT16_MAX;
    case dtUInt16: return v >= 0 && v <= UINT16_MAX;
    case dtInt32: return v >= INT32_MIN && v <= INT32_MAX;
    case dtUInt32: return v >= 0 && v <= UINT32_MAX;
    case dtUInt64: return v >= 0;
    default: return true;
  }
}

// Whether a number (an integer, or a double) keeps its value as a T.
template <class T>
bool NumberFits(int storageClass, int64_t integer, double real) {
  // Up to 2^53 each integer has its own double; 2^53 + 1 would already round to 2^53. Larger
  // integers are refused outright, even those a double could hold exactly.
  constexpr int64_t exactInDouble = int64_t{1} << 53;
  if (storageClass == SQLITE_INTEGER) {
    if (integer < -exactInDouble || integer > exactInDouble) return false;
    real = static_cast<double>(integer);
  } else if (storageClass != SQLITE_FLOAT) {
    return false;
  }
  // The value is converted to T and back, and any change means a misfit. As a float, 0.5 comes
  // back unchanged, but 0.1 comes back as about 0.1000000015 and is refused.
  return static_cast<double>(static_cast<T>(real)) == real;
}

// Whether a date-time value lies in the years 1 to 9999 (the whole part
// counts days from 1899-12-30; before it the time runs forward).
bool DateInYears1To9999(TDateTime value) {
  constexpr double firstDay = -693593, lastDay = 2958465;
  // The limits are exclusive and one day wider than the day numbers because of the time part:
  // -693593.75 is still the first day, at 18:00, and 2958465.75 is still the last one. A NaN fails
  // both comparisons and is refused.
  return value > firstDay - 1 && value < lastDay + 1;
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Returns false when the field holds an ordinary value, which the caller then reads in the usual
// way. For a blob field the value points into the bytes argument, for other fields into the
// record's heap block, so these must outlive its use.
bool ReadValueAsHeld(TData& data, TFieldDesc* field, void* recBuf, TComputedValue& value,
                     std::vector<uint8_t>& bytes) {
  if (field->FieldDescKind != fdkData || field->HasParent()) return false;
  // The indicator of a data field (TData::IndicatorOffset).
  const auto* rec = static_cast<const uint8_t*>(recBuf);
  // Indicators lie after the record's data, one byte per field, and FieldNo counts from 1: field 1
  // has the byte at DataSize.
  if (rec[static_cast<size_t>(data.DataSize()) + field->FieldNo - 1] != HeldAsSQLiteHoldsIt) return false;
  if (field->IsBlob()) {
    TBlob* blob = data.GetBlob(field, recBuf);
    bytes = blob ? blob->GetAsBytes() : std::vector<uint8_t>();
    value = ReadComputedValue(bytes.data(), bytes.size());
  } else {
    const void* block = ReadPtr(rec + field->DataOffset);
    value = block ? ReadComputedValue(block) : TComputedValue();
  }
  return true;
}

TSQLiteRecordSet::TSQLiteRecordSet() {
  FFetchAll = false;
  // This is the number of rows FetchNextRow tries to put into one block; a block with fewer items
  // lowers it.
  FFetchRows = 25;
}

// An exception that leaves a destructor ends the program, so errors raised while closing are
// dropped here. Code that needs to see them has to call Close itself beforehand.
TSQLiteRecordSet::~TSQLiteRecordSet() {
  try {
    Close();
  } catch (...) {
  }
}

TSQLiteConnection* TSQLiteRecordSet::SQLiteConnection() const {
  return FSQLiteCommand ? FSQLiteCommand->SQLiteConnection() : nullptr;
}

void TSQLiteRecordSet::CreateCommand() { SetCommand(TSQLiteCommand::Class().Create()); }

// A typed pointer is kept beside the base class's command, so the two must be replaced together. A
// command of another class leaves FSQLiteCommand null, and SQLiteConnection then answers null.
void TSQLiteRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) {
  TCRRecordSet::SetCommand(std::move(command));
  FSQLiteCommand = dynamic_cast<TSQLiteCommand*>(GetCommand());
}

void TSQLiteRecordSet::InternalPrepare() {
  FSQLiteCommand->Prepare();
  // The command type is brought up to date right after preparing because describing and executing
  // both test it for ctCursor to learn whether the statement returns rows.
  FSQLiteCommand->UpdateCommandType();
}

// The answer decides where table names come from: from SQLite for each column when true, from
// parsing the SQL text in InternalInitFieldDescs when false.
bool TSQLiteRecordSet::ProvidesFieldOrigins() {
  TSQLiteConnection* c = SQLiteConnection();
  return c && c->API().HasColumnMetadata();
}

bool TSQLiteRecordSet::SetOption(int32_t option, const Variant& value) {
  switch (option) {
    case optFetchAsLiterals: FetchAsLiterals = value.AsBoolean(); return true;
    case optUnsizedTextAsString: UnsizedTextAsString = value.AsBoolean(); return true;
    case optDetectTypesFromData: DetectTypesFromData = value.AsBoolean(); return true;
    case optValuesAsComputed: ValuesAsComputed = value.AsBoolean(); return true;
    default: return TCRRecordSet::SetOption(option, value);
  }
}

bool TSQLiteRecordSet::GetOption(int32_t option, Variant& value) {
  switch (option) {
    case optUnsizedTextAsString: value = UnsizedTextAsString; return true;
    case optDetectTypesFromData: value = DetectTypesFromData; return true;
    case optValuesAsComputed: value = ValuesAsComputed; return true;
    default: return TCRRecordSet::GetOption(option, value);
  }
}

// While the flag is set, InternalInitFieldDescs also runs the statement, so that columns can be
// described by a value. It is cleared on failure too, since otherwise a later describing would run
// the statement unasked.
void TSQLiteRecordSet::InitFields() {
  FInInitFields = true;
  try {
    TCRRecordSet::InitFields();
  } catch (...) {
    FInInitFields = false;
    throw;
  }
  FInInitFields = false;
}

void TSQLiteRecordSet::SetToEnd() {
  // Rows still waiting in the statement are not in memory yet, so the end of the stored rows is
  // the end of the result only after all are fetched.
  FetchAll();
  TMemData::SetToEnd();
}

// Values held as computed are unpacked here, each into a variant of its own storage class, so one
// column can give a number in one row and text in the next. Offset time stamps have their own
// conversion and the rest goes to the base class.
Variant TSQLiteRecordSet::GetDataAsVariant(const void* value, uint16_t len, uint16_t dataType, uint16_t subDataType,
                                           bool hasParent, bool fixed, bool useRollback) {
  if (subDataType == dtVariant && (dataType == dtExtVarBytes || dataType == dtVarBytes)) {
    // In a dtExtVarBytes field the slot holds a pointer to the block, while dtVarBytes has the
    // block itself in place. In the second case len is the one bound on its size, as the heap
    // knows nothing of it.
    const void* block = dataType == dtExtVarBytes ? ReadPtr(value) : value;
    if (!block) return Variant::Null();
    const TComputedValue v = dataType == dtExtVarBytes ? ReadComputedValue(block) : ReadComputedValue(block, len);
    switch (v.StorageClass) {
      case SQLITE_NULL: return Variant::Null();
      case SQLITE_INTEGER: return Variant(static_cast<long long>(v.Integer));
      case SQLITE_FLOAT: return Variant(v.Real);
      case SQLITE_TEXT: return Variant(std::string_view(static_cast<const char*>(v.Data), v.Size));
      default: return VarArrayOfBytes(std::span<const uint8_t>(static_cast<const uint8_t*>(v.Data), v.Size));
    }
  }
  if (dataType != dtSQLTimeStampOffset)
    return TCRRecordSet::GetDataAsVariant(value, len, dataType, subDataType, hasParent, fixed, useRollback);
  Variant v;
  MakeSQLTimeStampOffsetVariant(v, ReadUnaligned<TSQLTimeStampOffset>(value));
  return v;
}

void TSQLiteRecordSet::PutDataFromVariant(void* valueBuf, void* lenBuf, uint16_t dataType, uint16_t len,
                                          int16_t scale, bool hasParent, const Variant& value, bool noRound) {
  if (dataType != dtSQLTimeStampOffset) {
    TCRRecordSet::PutDataFromVariant(valueBuf, lenBuf, dataType, len, scale, hasParent, value, noRound);
    return;
  }
  // This is the counterpart of the offset time stamp case in GetDataAsVariant: both sides use the
  // whole TSQLTimeStampOffset, so the offset survives a round trip.
  WriteUnaligned<TSQLTimeStampOffset>(valueBuf, VariantToSQLTimeStampOffset(value));
}

void TSQLiteRecordSet::GetDateFromBuf(const void* buf, void* dest, bool hasParent, TDateFormat format) {
  if (format != dfMSecs) {
    TCRRecordSet::GetDateFromBuf(buf, dest, hasParent, format);
    return;
  }
  try {
    TCRRecordSet::GetDateFromBuf(buf, dest, hasParent, dfMSecs);
  } catch (const std::exception&) {
    // A value for which the base class throws when asked for milliseconds is written in the
    // dfDateTime form instead. An error of this second call reaches the caller.
    TCRRecordSet::GetDateFromBuf(buf, dest, hasParent, dfDateTime);
  }
}

// The cursor state goes back to csPrepared before the base class closes. What follows depends on
// FPrepared: the statement is given up, or kept and reset for the next opening.
void TSQLiteRecordSet::InternalClose() {
  if (FSQLiteCommand->GetCursorState() > csPrepared) FSQLiteCommand->SetCursorState(csPrepared);
  TCRRecordSet::InternalClose();
  if (!FPrepared) InternalUnprepare();
  // A statement kept prepared for the next opening stops where it stands:
  // until reset SQLite counts it as running (see StepStatement).
  else FSQLiteCommand->ResetStatement();
}

// --- types --------------------------------------------------------------------

uint16_t TSQLiteRecordSet::GetDBType(const std::string& typeName, int32_t&, int32_t&) {
  // The length and scale parameters take no part and stay as they are, so callers may pass
  // placeholders of -1. The connection's integer option decides how the converter manager answers
  // for integers; without a connection it counts as off.
  TSQLiteConnection* c = SQLiteConnection();
  return LiteConverterManager().GetDBType(typeName, c && c->GetIntegerAsBigInt());
}

uint16_t TSQLiteRecordSet::GetDBTypeBySQLiteType(int storageClass) {
  TSQLiteConnection* c = SQLiteConnection();
  return LiteConverterManager().GetDBTypeBySQLiteType(storageClass, c && c->GetIntegerAsBigInt());
}

// Maps a DB type to the type of the field before its length is considered. An unlisted DB type
// gives 0, which DetermineFieldType turns into a string unless a field map rule applies.
uint16_t TSQLiteRecordSet::GetDataType(uint16_t dbType, uint16_t& subType) {
  subType = 0;
  TSQLiteConnection* c = SQLiteConnection();
  switch (dbType) {
    case 601: case 609: case 610: return dtInt32;
    case 602: {
      const uint16_t t = !c || c->GetRealAsFloat() ? dtFloat : dtSingle;
      subType = t;
      return t;
    }
    case 603: case 617: return dtMemo;
    case 604: return dtBlob;
    case 606: case 608: return dtInt16;
    case 611: case 612: return dtInt64;
    case 615: subType = dtStringAlt; return dtString;
    case 616: subType = dtString; return dtString;
    case 618: case 619: subType = dtFloat; return dtFloat;
    case 620: case 621: case 622: {
      const bool cmdFmt = FSQLiteCommand->GetEnableFMTBCD();
      const bool cmdBcd = FSQLiteCommand->GetEnableBCD();
      // It is enough that either the connection or the command asks for an exact type. FMTBCD is
      // tested first and wins when both kinds are enabled; with neither the number is read as a
      // double.
      if ((c && c->FEnableFMTBCD) || cmdFmt) return dtFMTBCD;
      if ((c && c->FEnableBCD) || cmdBcd) return dtBCD;
      return dtFloat;
    }
    case 623: return dtCurrency;
    case 624: case 631: return dtBoolean;
    case 625: case 626: return dtVarBytes;
    case 627: return dtDate;
    case 628: return dtPythonTimeStamp;
    case 629: case 630: subType = dtDateTime; return dtSQLTimeStamp;
    case 632: return dtSQLTimeStampOffset;
    case 633: return dtGuid;
    default: return 0;
  }
}

// A field map rule fixes the type; otherwise length and Unicode settings refine the type
// GetDataType gives. The second half applies in both cases: it sets length and scale and may move
// long values out of the record. Without Unicode, and with FInlineVarBytes off, a declared length
// of 100 gives dtString, then length 400, then dtExtString.
void TSQLiteRecordSet::DetermineFieldType(const std::string& name, uint16_t dbType, int32_t dbLength,
                                          int32_t dbScale, uint16_t& dataType, uint16_t& subType,
                                          int32_t& length, int32_t& scale, bool& fixed) {
  dataType = GetDataType(dbType, subType);
  TSQLiteConnection* c = SQLiteConnection();
  const bool unicode = c && c->GetUseUnicode();
  const TFetchConverterIntf* rule = FindFieldMapRule(name, dbType, dbLength, dbScale);
  if (rule) {
    dataType = rule->GetFieldType();
  } else {
    // An unknown type is made a string first, so that the length tests below apply to it: with a
    // length of -1 it ends up as a memo unless UnsizedTextAsString is set.
    if (dataType == 0) dataType = dtString;
    // Bytes without a declared length have no slot size that would fit them, so they go into a
    // blob.
    if (dataType == dtVarBytes && dbLength <= 0) dataType = dtBlob;
    if (dataType == dtString &&
        (dbLength > 8000 || (dbLength >= 255 && !FKeepLongStrings) || (dbLength < 0 && !UnsizedTextAsString)))
      dataType = dtMemo;
    // Widening comes after the choice between string and memo, so that choice is made in one place
    // for both encodings. A type set by a field map rule is not widened.
    if (unicode) {
      if (dataType == dtString) dataType = dtWideString;
      else if (dataType == dtMemo) dataType = dtWideMemo;
    }
  }
  fixed = IsFixedCharDBType(dbType);
  // A negative length means none was declared. It becomes 0 here, and the cases below replace that
  // 0 with a default where the type needs a size.
  length = dbLength < 0 ? 0 : dbLength;
  // A time stamp without a declared scale gets 6 fractional digits; other types get 0.
  scale = dbScale >= 0 ? dbScale : (dataType == dtSQLTimeStamp || dataType == dtPythonTimeStamp ? 6 : 0);
  // 8-bit text holds UTF-8: room for 4 bytes per declared character,
  // whatever the connection's text encoding says.
  if ((dataType == dtString || dataType == dtStringAlt) && length > 0) length *= 4;
  switch (dataType) {
    case dtVarBytes:
      // From 32 bytes on, the slot holds a pointer to a heap block instead of the bytes, unless
      // FInlineVarBytes asks for them in the record. Strings follow the same threshold below,
      // measured after their length was multiplied by 4.
      if (length >= 32 && !FInlineVarBytes) dataType = dtExtVarBytes;
      break;
    case dtFMTBCD:
      if (length > 32 || length <= 0) length = 32;
      // The scale cannot exceed the number of digits, so it is lowered to a length that was
      // declared or has just been set.
      if (scale > length) scale = length;
      break;
    case dtBCD:
      // The field holds a Currency: up to 19 digits, at most 4 places.
      if (length > 19 || length <= 0) length = 18;
      if (scale > 4) scale = 4;
      break;
    case dtGuid:
      length = 38;
      break;
    case dtString: case dtWideString:
      // The default is set after the multiplication by 4, so it is 8192 bytes for 8-bit text and
      // 8192 units for wide text. It is also above the threshold of 32, so such a field becomes an
      // extended string unless inlined.
      if (length <= 0) length = 8192;
      if (!FInlineVarBytes && length >= 32) dataType = dataType == dtString ? dtExtString : dtExtWideString;
      break;
    default: break;
  }
  // ApplyFieldType stores the length in 16 bits, and a larger one would wrap. With a rule that
  // asks for dtString, a declared length of 20000 becomes 80000 and is lowered to 65535 here.
  if (length > 65535) length = 65535;
}

// Works from the field's Name, DBType, DBLength, DBScale and ActualFieldNo, so these must be set
// first. It runs once while a column is described and again when detection has found a better
// DBType, each time setting the type, length and size anew.
void TSQLiteRecordSet::ApplyFieldType(TCRFieldDesc* field) {
  uint16_t dataType, subType;
  int32_t length, scale;
  bool fixed;
  DetermineFieldType(field->Name, field->DBType, field->DBLength, field->DBScale, dataType, subType, length, scale,
                     fixed);
  if (HoldsValuesAsComputed(field)) {
    // The field's DBType (its first value's type) only describes it.
    dataType = dtExtVarBytes;
    subType = dtVariant;
    length = 0;
    scale = 0;
    fixed = false;
  }
  field->SetDataType(dataType);
  field->SetSubDataType(subType);
  field->Length = static_cast<uint16_t>(length);
  field->Scale = static_cast<int16_t>(scale);
  field->Fixed = fixed;
  // The size follows from the final type and length, so it is computed after the override for
  // computed values above.
  field->Size = GetBufferSize(dataType, length);
  // A value the type cannot hold exactly is kept as SQLite holds it, the
  // slot pointing at it (HoldAsSQLiteHoldsIt): every slot takes a pointer.
  const auto index = static_cast<size_t>(field->ActualFieldNo);
  // A field without a SQLite column has a negative ActualFieldNo, which becomes a huge index here
  // and fails the test.
  if (index < FHoldsMisfits.size()) {
    // A type the user asked for (a field map rule) converts every value.
    FHoldsMisfits[index] = HoldsMisfits() && !FindFieldMapRule(field->Name, field->DBType, field->DBLength,
                                                               field->DBScale);
    if (FHoldsMisfits[index])
      field->Size = std::max<int32_t>(field->Size, (field->HasLengthPrefix() ? 2 : 0) + 8);
  }
}

// Applies to columns typed by their values, both expressions and table columns without a declared
// type. Reading everything as literals takes precedence, as all fields are then wide memos.
bool TSQLiteRecordSet::HoldsValuesAsComputed(TCRFieldDesc* field) {
  // A field map rule still types such a column.
  const auto index = static_cast<size_t>(field->ActualFieldNo);
  return ValuesAsComputed && !FetchAsLiterals && index < FValueTyped.size() && FValueTyped[index] &&
         !FindFieldMapRule(field->Name, field->DBType, field->DBLength, field->DBScale);
}

// --- describing -----------------------------------------------------------

void TSQLiteRecordSet::DescribeColumn(TCRFieldDesc* field, int32_t index) {
  TSQLiteConnection& c = *SQLiteConnection();
  TSQLite3API& api = c.API();
  sqlite3_stmt* stmt = FSQLiteCommand->Statement();
  // FieldNo counts from 1 and places the indicator byte; ActualFieldNo counts from 0 and is the
  // index given to SQLite when the value is read. Mixing them up shifts values by one column.
  field->FieldNo = static_cast<uint16_t>(index + 1);
  field->ActualFieldNo = index;
  field->Name = TSQLiteConnection::DecodeString(api.sqlite3_column_name(stmt, index));
  const bool origins = ProvidesFieldOrigins();
  field->ActualName = origins ? TSQLiteConnection::DecodeString(api.sqlite3_column_origin_name(stmt, index)) : "";
  field->TableInfo = nullptr;
  std::string declared;
  if (origins) {
    const std::string table = TSQLiteConnection::DecodeString(api.sqlite3_column_table_name(stmt, index));
    const std::string database = TSQLiteConnection::DecodeString(api.sqlite3_column_database_name(stmt, index));
    if (!table.empty()) {
      const std::string normalized = c.NormalizeTableName(table);
      TCRTableInfo* info = GetTablesInfo().FindByName(normalized);
      // Columns of one table share a single table info, so key columns can be counted per table
      // and fields compared by their TableInfo pointer.
      if (!info) {
        info = GetTablesInfo().Add();
        info->SetTableName(normalized);
        info->SetTableAlias("");
        // The provider name keeps the schema in front of the table name when SQLite tells it.
        // RowIdOrigin takes this form apart again, so both have to agree on the separating dot.
        info->SetProviderTableName(database.empty() ? table : c.NormalizeTableName(database) + "." + table);
      }
      field->TableInfo = info;
      const std::string column =
          !field->ActualName.empty() && !AsciiSameText(field->ActualName, field->Name) ? field->ActualName : field->Name;
      const char* type = nullptr;
      const char* collation = nullptr;
      int notNull = 0, primaryKey = 0, autoInc = 0;
      // An empty schema name is passed on as a null pointer, which makes SQLite look through all
      // attached databases; an empty string would be taken as a name.
      const std::string db = c.EncodeString(database);
      const std::string tb = c.EncodeString(LiteSQLInfo().UnQuote(info->TableNameField()));
      const std::string col = c.EncodeString(column);
      if (api.sqlite3_table_column_metadata(api.DatabaseHandle, db.empty() ? nullptr : db.c_str(), tb.c_str(),
                                            col.c_str(), &type, &collation, &notNull, &primaryKey,
                                            &autoInc) == SQLITE_OK) {
        declared = LiteSQLInfo().UnQuote(AsciiUpperCase(TSQLiteConnection::DecodeString(type)));
        // SQLite answers "INTEGER" for the row id of a table that declares
        // no INTEGER PRIMARY KEY column; a row id has 64 bits, whatever the
        // dialect makes of INTEGER (virtual tables: 32).
        if (primaryKey && declared == "INTEGER" &&
            (AsciiSameText(column, "rowid") || AsciiSameText(column, "oid") || AsciiSameText(column, "_rowid_")))
          declared = "BIGINT";
        field->IsKey = primaryKey != 0;
        // InternalInitFieldDescs reads this count once all columns are described, to drop the
        // auto-increment mark where the key has more than one column.
        if (primaryKey) ++info->KeyColumnCount;
        field->IsAutoIncrement = autoInc != 0;
        field->Required = notNull != 0;
      }
    }
  }
  if (FetchAsLiterals) {
    field->SetDataType(dtWideMemo);
    field->SetSubDataType(0);
    field->Length = 0;
    field->Scale = 0;
    field->Fixed = false;
    field->Size = GetBufferSize(dtWideMemo, 0);
  } else {
    // The declared type in the statement is the fallback when the metadata gave none, and the sole
    // source when SQLite cannot tell origins.
    if (declared.empty()) declared = AsciiUpperCase(TSQLiteConnection::DecodeString(api.sqlite3_column_decltype(stmt, index)));
    if (!declared.empty()) {
      std::string name;
      int32_t length, scale;
      ExtractTypeLengthScale(declared, name, length, scale);
      // The declared text is split first: VARCHAR(20) gives the name VARCHAR and the length 20,
      // and the name alone is looked up.
      field->DBType = GetDBType(std::string(TrimText(name)), length, scale);
      field->DBLength = length;
      field->DBScale = scale;
    } else {
      // An expression column is described by the type of its first value
      // (an integer one as 64 bits). Unless it holds each value as computed
      // (ValuesAsComputed), it takes that type, so that no integer wraps.
      FValueTyped[static_cast<size_t>(index)] = field->ActualName.empty() ? 1 : 2;
      DescribeByValue(field, index);
    }
    ApplyFieldType(field);
  }
  // This has to stay below the test that tells expressions from table columns, since that test
  // takes an empty ActualName as the sign of an expression.
  if (field->ActualName.empty()) field->ActualName = field->Name;
  MarkForDetection(field, index);
}

// Asks for the type of the row the statement stands on, so expressions get a useful answer after
// execution, not after a mere prepare. A table column without a declared type gets the unknown DB
// type instead, as its first value says little about the others.
void TSQLiteRecordSet::DescribeByValue(TCRFieldDesc* field, int32_t index) {
  const int storage = SQLiteConnection()->API().sqlite3_column_type(FSQLiteCommand->Statement(), index);
  int32_t noLength = -1, noScale = -1;
  field->DBType = FValueTyped[static_cast<size_t>(index)] == 2 ? GetUnknownDBType()
                  : storage == SQLITE_INTEGER                 ? GetDBType("BIGINT", noLength, noScale)
                                                              : GetDBTypeBySQLiteType(storage);
  field->DBLength = -1;
  field->DBScale = -1;
}

// Sets a column's entry in FDetectedTypes: -1 means it is not to be detected, 0 that it is still
// open, and DetectColumnTypes later puts a DB type above 0 there. With detection off the array is
// empty and nothing happens.
void TSQLiteRecordSet::MarkForDetection(TCRFieldDesc* field, int32_t index) {
  if (!DetectTypesFromData || static_cast<size_t>(index) >= FDetectedTypes.size()) return;
  // Detection is for columns of unknown type and for GUID columns, where the values decide the sub
  // type and thereby whether text or bytes are stored.
  if (FetchAsLiterals || (field->DBType != GetUnknownDBType() && field->DBType != 633)) {
    FDetectedTypes[static_cast<size_t>(index)] = -1;
  } else {
    FDetectedTypes[static_cast<size_t>(index)] = 0;
    // A column typed by a field map rule stays open, but does not by itself cause the extra work
    // of looking at the data.
    if (!FindFieldMapRule(field->Name, field->DBType, field->DBLength, field->DBScale)) FNeedsDetection = true;
  }
}

// A column typed by its values may get a different DBType at the next execution. Each DB type that
// describing or detecting can give it is tried on a probe field with the same name, and true means
// that a rule would fit at least one of them.
bool TSQLiteRecordSet::TypeCastMayReach(const TCRFieldDesc* field) {
  int32_t noLength = -1, noScale = -1;
  TCRFieldDesc probe;
  probe.Name = field->Name;
  probe.DBLength = -1;
  probe.DBScale = -1;
  for (const uint16_t type : {GetDBType("BIGINT", noLength, noScale), GetDBTypeBySQLiteType(SQLITE_INTEGER),
                              GetDBTypeBySQLiteType(SQLITE_FLOAT), GetDBTypeBySQLiteType(SQLITE_TEXT),
                              GetDBTypeBySQLiteType(SQLITE_BLOB), GetDBTypeBySQLiteType(SQLITE_NULL),
                              GetUnknownDBType()}) {
    probe.DBType = type;
    if (FindFieldDescRule(&probe)) return true;
  }
  return false;
}

void TSQLiteRecordSet::ApplyDetectedTypes() {
  for (int32_t i = 0; i < Fields().Count() && static_cast<size_t>(i) < FDetectedTypes.size(); ++i) {
    const int32_t detected = FDetectedTypes[static_cast<size_t>(i)];
    // Skips columns excluded from detection (-1) and those where no value but NULL was seen (0);
    // both keep the type they were described with.
    if (detected <= 0) continue;
    auto* field = static_cast<TCRFieldDesc*>(Fields()[i]);
    // A GUID field stays a GUID; the detected type becomes its sub type. Other fields are laid out
    // anew from the detected DB type.
    if (field->DataType() == dtGuid) {
      uint16_t sub;
      GetDataType(static_cast<uint16_t>(detected), sub);
      field->SetSubDataType(GetDataType(static_cast<uint16_t>(detected), sub));
    } else {
      field->DBType = static_cast<uint16_t>(detected);
      ApplyFieldType(field);
    }
  }
}

// The arrays get their size before the first column is described, because DescribeColumn writes to
// them by index and ApplyFieldType and MarkForDetection skip an index beyond the end.
// FDetectedTypes is left empty when detection is off, which turns the loops over it into no-ops.
void TSQLiteRecordSet::CreateFieldDescs(int32_t count) {
  FDetectedTypes.assign(DetectTypesFromData ? static_cast<size_t>(count) : 0, 0);
  FValueTyped.assign(static_cast<size_t>(count), 0);
  FHoldsMisfits.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
    DescribeColumn(static_cast<TCRFieldDesc*>(desc.get()), i);
    Fields().Add(std::move(desc));
  }
}

void TSQLiteRecordSet::InternalInitFieldDescs() {
  // Remembers whether the statement was idle on entry. If so, the preparing and running done here
  // is undone at the end; a statement already in use is left as it stands.
  const bool wasInactive = FSQLiteCommand->GetCursorState() == csInactive;
  // Describing the statement of a smart-fetch open executes it too, so
  // that expression columns see their first row.
  const bool execute = FInInitFields || SmartFetchState == sfMetaInfo;
  if (wasInactive && FSQLiteCommand->GetCommandType() != ctStatement) {
    InternalPrepare();
    if (execute) ExecuteCommand(1, 0);
  }
  if (FSQLiteCommand->GetCommandType() != ctCursor) throw Exception("SQL statement doesn't return rows");
  TCRTablesInfo& tables = GetTablesInfo();
  tables.BeginUpdate();
  try {
    if (!ProvidesFieldOrigins()) {
      tables.SetCaseSensitive(false);
      FSQLiteCommand->GetSQLInfo()->ParseTablesInfo(FSQLiteCommand->GetSQL(), tables);
    }
    const int count = SQLiteConnection()->API().sqlite3_column_count(FSQLiteCommand->Statement());
    // Both flags are cleared before the fields are created: MarkForDetection sets the first while
    // columns are described, and DetectColumnTypes the second.
    FNeedsDetection = false;
    FDetectAgain = false;
    CreateFieldDescs(count);
    // What another execution's values may change in the fields' layout:
    // a column typed by its values whose field is not one of computed
    // values or that a type cast may reach by its values' type, or a
    // declared one whose kind the values decide.
    FLayoutFromData = false;
    for (int32_t i = 0; i < Fields().Count(); ++i) {
      const auto at = static_cast<size_t>(i);
      auto* field = static_cast<TCRFieldDesc*>(Fields()[i]);
      const bool valueTyped = at < FValueTyped.size() && FValueTyped[at];
      // A field of computed values that no rule can reach keeps its layout whatever comes. Without
      // ValuesAsComputed, an expression that gives an integer now and text at the next execution
      // would need another field type.
      FLayoutFromData = FLayoutFromData ||
                        (valueTyped && (!IsComputedValueField(field) || TypeCastMayReach(field))) ||
                        (!valueTyped && at < FDetectedTypes.size() && FDetectedTypes[at] >= 0);
    }
    if (DetectTypesFromData && FNeedsDetection) {
      DetectColumnTypes();
      ApplyDetectedTypes();
    }
    for (const auto& f : Fields()) {
      auto* field = static_cast<TCRFieldDesc*>(f.get());
      // SQLite generates row ids for a key of a single INTEGER column, so a field that is one part
      // of a longer key is not generated. The test waits until each column has been counted.
      if (field->TableInfo && field->TableInfo->KeyColumnCount > 1) field->IsAutoIncrement = false;
    }
  } catch (...) {
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
  if (wasInactive) {
    InternalUnprepare();
    if (execute) ResetCommand();
  }
}

// Fills the open entries of FDetectedTypes with the type of the first value in each column that is
// not NULL. If the first row answers them all, the statement stays where it is; otherwise the rows
// are scanned from the start and the statement is executed again.
void TSQLiteRecordSet::DetectColumnTypes() {
  TSQLiteConnection& c = *SQLiteConnection();
  TSQLite3API& api = c.API();
  sqlite3_stmt* stmt = FSQLiteCommand->Statement();
  // A statement only prepared is not run for its types: its parameters are
  // not bound yet, and an aggregate would do all its work twice. The types
  // are detected again once it has run.
  if (FSQLiteCommand->GetCursorState() <= csPrepared) {
    for (int32_t t : FDetectedTypes) FDetectAgain = FDetectAgain || t == 0;
    return;
  }
  // The types of the row the statement stands on; true when a column is
  // still Null.
  auto readRow = [&] {
    bool nullLeft = false;
    for (size_t i = 0; i < FDetectedTypes.size(); ++i) {
      // An entry that is found or excluded is not looked at again, so the first non-NULL value
      // decides: a column with NULL, 5 and "x" is taken as an integer.
      if (FDetectedTypes[i] != 0) continue;
      const int sc = api.sqlite3_column_type(stmt, static_cast<int>(i));
      if (sc == SQLITE_NULL) nullLeft = true;
      else FDetectedTypes[i] = GetDBTypeBySQLiteType(sc);
    }
    return nullLeft;
  };
  // An executed statement stands on its first row, or has none.
  if (FSQLiteCommand->LastStepResult() != SQLITE_ROW || !readRow()) return;
  // A Null in the first row: the later rows are looked at, and the
  // statement runs again from its start.
  api.sqlite3_reset(stmt);
  c.Engine(SQLITE_OK);
  // The scan runs with the parameter values of the first batch row, bound again before stepping.
  FSQLiteCommand->BindRow(0);
  for (;;) {
    const int rc = c.Engine(c.StepStatement(stmt));
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) c.Check(rc);
    // The scan stops at the row that settles the last open column. A column with nothing but NULL
    // makes it run through the whole result.
    if (!readRow()) break;
  }
  c.Check(c.Engine(api.sqlite3_reset(stmt)));
  // The scan has moved past the first row, so the statement counts as merely prepared and is
  // executed once more below. Fetching then begins with the first row again.
  FSQLiteCommand->SetCursorState(csPrepared);
  bool arrays = false;
  for (int32_t i = 0; i < FSQLiteCommand->Params().Count(); ++i)
    arrays = arrays || FSQLiteCommand->Params()[i]->GetArraySize() > 1;
  if (FSQLiteCommand->BatchCount() == 1 && FSQLiteCommand->BatchOffset() == 0 && !arrays) ExecuteCommand(1, 0);
  else ExecuteCommand(FSQLiteCommand->BatchCount(), FSQLiteCommand->BatchOffset());
}

// A statement that was prepared and described before keeps its fields on reopening, so columns
// typed by their values are described again from the new values. In the other cases that pass is
// left out.
void TSQLiteRecordSet::ExecuteAndInitFields(bool disableInitFields) {
  // The fields stay when the statement is prepared and described already.
  const bool describe = FPrepared && !NeedInitFieldDescs() && SmartFetchState == sfNone && HasValueTypedFields();
  ExecuteStatement(FSQLiteCommand->BatchCount(), FSQLiteCommand->BatchOffset(), describe);
  InitFieldsAndFetch(disableInitFields);
}

// Renews the DBType of columns typed by their values after another execution. Their field type and
// slot size stay as they are, apart from columns that ApplyDetectedTypes lays out anew.
void TSQLiteRecordSet::DescribeByValuesAgain() {
  FNeedsDetection = false;
  for (int32_t i = 0; i < Fields().Count() && static_cast<size_t>(i) < FValueTyped.size(); ++i) {
    if (!FValueTyped[static_cast<size_t>(i)]) continue;
    auto* field = static_cast<TCRFieldDesc*>(Fields()[i]);
    DescribeByValue(field, i);
    MarkForDetection(field, i);
  }
  if (DetectTypesFromData && FNeedsDetection) {
    DetectColumnTypes();
    ApplyDetectedTypes();
  }
}

// Passing false keeps calls from within describing from starting it again: DescribeByValuesAgain
// calls DetectColumnTypes, which may come back here to run the statement once more.
void TSQLiteRecordSet::ExecuteCommand(int32_t iters, int32_t offset) { ExecuteStatement(iters, offset, false); }

void TSQLiteRecordSet::ExecuteStatement(int32_t iters, int32_t offset, bool describeByValues) {
  FSQLiteCommand->TakeConnectionFormats();
  FSQLiteCommand->ExecutingForRecordSet = true;
  // Records who prepared the statement. It is unprepared here after a failure, or when it returns
  // no rows, if this call prepared it; otherwise it is left to the one who did.
  const bool prepareHere = !FSQLiteCommand->GetPrepared();
  bool ok = false;
  try {
    if (prepareHere) InternalPrepare();
    TCRRecordSet::ExecuteCommand(iters, offset);
    // Execution has already taken the first step, so an empty result is known now and counts as
    // fetched. The state must be set before describing by values, because DetectColumnTypes does
    // not look at data while the state is csPrepared or lower.
    if (FSQLiteCommand->GetCommandType() == ctCursor)
      FSQLiteCommand->SetCursorState(FSQLiteCommand->LastStepResult() == SQLITE_DONE ? csFetched : csExecuted);
    // Detecting types may run the statement again (ExecuteCommand), which
    // describes nothing.
    if (describeByValues && FSQLiteCommand->GetCommandType() == ctCursor) DescribeByValuesAgain();
    if (prepareHere && FSQLiteCommand->GetCommandType() != ctCursor) InternalUnprepare();
    ok = true;
  } catch (...) {
    FSQLiteCommand->ExecutingForRecordSet = false;
    if (prepareHere) {
      // An error while cleaning up is dropped, so that the caller gets the error that made the
      // execution fail.
      try {
        InternalUnprepare();
      } catch (...) {
      }
    }
    if (FSQLiteCommand->AfterExecute) FSQLiteCommand->AfterExecute(false);
    throw;
  }
  FSQLiteCommand->ExecutingForRecordSet = false;
  // The success call stands outside the try block. An exception from the handler is therefore not
  // taken for a failed execution, and the handler is not called a second time with false.
  if (FSQLiteCommand->AfterExecute) FSQLiteCommand->AfterExecute(ok);
}

// --- fetching -----------------------------------------------------------------

void TSQLiteRecordSet::FetchNextRow(PBlockHeader block, bool, int32_t& rowsFetched) {
  // On entry the statement stands on a row that has not been read: the first one after execution,
  // or the one the previous call stopped at. Each pass stores that row and then steps.
  rowsFetched = 0;
  TSQLiteConnection* c = SQLiteConnection();
  sqlite3_stmt* stmt = FSQLiteCommand->Statement();
  if (!stmt || !c) throw Exception(LiteStatementClosedMessage);
  // What reading needs to know of each data field is gathered once per block instead of once per
  // value. Computed-value fields get the read type dtVariant, which sends them to their own case
  // in ReadValue.
  FReadFields.clear();
  for (const auto& f : Fields())
    if (f->FieldDescKind == fdkData)
      FReadFields.push_back({f.get(), IndicatorOffset(f.get()),
                             IsComputedValueField(f.get()) ? dtVariant : f->DataType(),
                             static_cast<size_t>(f->ActualFieldNo) < FHoldsMisfits.size() &&
                                 FHoldsMisfits[static_cast<size_t>(f->ActualFieldNo)] != 0});
  // At least one row is asked for even if FFetchRows is 0 or less, and never more than the block
  // has items: 25 rows wanted with 10 items gives 10.
  const int32_t limit = std::min<int32_t>(FFetchRows > 0 ? FFetchRows : 1, block->ItemCount);
  for (;;) {
    void* rec = ItemRecord(BlockManager().BlockItem(block, rowsFetched));
    // The record is initialized and gets its complex field objects before it is read, since the
    // readers of blob fields write into an object that must already be there.
    InitRecord(rec);
    if (HasComplexFields()) CreateComplexFields(rec, true);
    if (FetchAsLiterals) ReadRowAsLiterals(rec);
    else ReadRow(rec);
    ++rowsFetched;
    const int rc = c->Engine(c->StepStatement(stmt));
    if (rc == SQLITE_DONE) {
      FSQLiteCommand->SetLastStepResult(rc);
      FSQLiteCommand->SetCursorState(csFetched);
      return;
    }
    if (rc != SQLITE_ROW) c->Check(rc);
    // The step above has already moved to the next row, which stays unread in the statement for
    // the following call.
    if (rowsFetched >= limit) return;
  }
}

// --- reading a row ------------------------------------------------------------

// The value a field reads: column Col of the row the statement stands on,
// of storage class StorageClass. Text and bytes are asked for before their
// size, as SQLite requires (the size is that of the form asked for).
struct TSQLiteRecordSet::TColumnRead {
  TSQLite3API& Api;
  sqlite3_stmt* Stmt;
  int Col;
  int StorageClass;  // SQLITE_NULL for a field without a column

  // The storage class is taken before any value is asked for, because SQLite leaves the reported
  // type undefined once a value was converted. The readers test this saved copy.
  static TColumnRead Of(TSQLite3API& api, sqlite3_stmt* stmt, const TFieldDesc* field) {
    const int col = field->ActualFieldNo;
    return {api, stmt, col, col < 0 ? SQLITE_NULL : api.sqlite3_column_type(stmt, col)};
  }
  // SQLite converts when the stored class is another one: the text "12abc" gives 12 and plain
  // words give 0. A reader that must not accept this has to look at StorageClass.
  int64_t Integer() const { return Api.sqlite3_column_int64(Stmt, Col); }
  double Real() const { return Api.sqlite3_column_double(Stmt, Col); }
  // The text up to its first NUL ("" when SQLite gives none).
  const char* CText() const {
    const auto* text = reinterpret_cast<const char*>(Api.sqlite3_column_text(Stmt, Col));
    return text ? text : "";
  }
  // The whole text, NULs included.
  std::string_view Text() const {
    // The view points at SQLite's own memory, which lasts until the statement moves on or the
    // column is converted to another form. Callers copy the text before either happens; the same
    // holds for Bytes.
    const auto* text = reinterpret_cast<const char*>(Api.sqlite3_column_text(Stmt, Col));
    const int n = Api.sqlite3_column_bytes(Stmt, Col);
    return text && n > 0 ? std::string_view(text, static_cast<size_t>(n)) : std::string_view("", 0);
  }
  std::span<const uint8_t> Bytes() const {
    const auto* bytes = static_cast<const uint8_t*>(Api.sqlite3_column_blob(Stmt, Col));
    const int n = Api.sqlite3_column_bytes(Stmt, Col);
    return bytes && n > 0 ? std::span<const uint8_t>(bytes, static_cast<size_t>(n)) : std::span<const uint8_t>();
  }
  // The value as an SQL literal: a number, quoted text, X'..' bytes or NULL.
  std::string Literal() const {
    switch (StorageClass) {
      case SQLITE_INTEGER: return std::to_string(Integer());
      case SQLITE_FLOAT: {
        // Digits are written with the program's decimal separator, which may be a comma, while an
        // SQL number takes a point; hence the replacement below.
        std::string literal = FloatToStrG(Real(), 15);
        for (char& ch : literal)
          if (ch == DefaultFormatSettings().DecimalSeparator) ch = '.';
        return literal;
      }
      case SQLITE_TEXT: return LiteQuoteString(std::string(Text()));
      case SQLITE_BLOB: {
        const std::span<const uint8_t> bytes = Bytes();
        // Two hexadecimal digits per byte: 3 bytes give 6 characters, and an empty blob gives X''.
        std::string hex(bytes.size() * 2, '0');
        if (!bytes.empty()) BinToHexText(bytes.data(), hex.data(), static_cast<int>(bytes.size()));
        return "X'" + hex + "'";
      }
      default: return "NULL";
    }
  }
};

// Packs the current value into a new heap block, which the caller has to store or release. The
// bytes argument returns the block's whole size including its header, not the size of the value.
void* TSQLiteRecordSet::ComputedBlock(const TColumnRead& c, size_t& bytes) {
  const void* data = nullptr;
  // The preset of 8 is the size of both number types; text and bytes replace it with their own.
  size_t size = 8;
  int64_t integer = 0;
  double real = 0;
  switch (c.StorageClass) {
    case SQLITE_INTEGER: integer = c.Integer(); data = &integer; break;
    case SQLITE_FLOAT: real = c.Real(); data = &real; break;
    case SQLITE_TEXT: {
      const std::string_view text = c.Text();
      data = text.data();
      size = text.size();
      break;
    }
    default: {
      const std::span<const uint8_t> blob = c.Bytes();
      data = blob.data();
      size = blob.size();
      break;
    }
  }
  bytes = ComputedValueBytes(c.StorageClass, size);
  return WriteComputedValue(*StringHeap(), c.StorageClass, data, size);
}

// Keeps a value the field's type would change, as a tagged block in place of the normal value. The
// mark in the indicator byte is what tells ReadValueAsHeld to look for a block here.
void TSQLiteRecordSet::HoldAsSQLiteHoldsIt(TFieldDesc* field, void* recBuf, const TColumnRead& c) {
  auto* rec = static_cast<uint8_t*>(recBuf);
  size_t bytes = 0;
  void* block = ComputedBlock(c, bytes);
  if (field->IsBlob()) {
    // The slot holds the blob object: the blob holds the block's bytes.
    GetBlob(field, recBuf)->SetAsBytes(block, bytes);
    // The blob has been given the bytes, so the temporary block is released at once; in the other
    // branch the block stays, owned by the slot.
    StringHeap()->Deallocate(block);
  } else {
    // Slots are wide enough for a pointer (ApplyFieldType); a string-heap
    // field releases the block as it releases its own.
    WritePtr(rec + field->DataOffset, block);
    // The length word is set to 0 because the slot holds no text or bytes in the field's usual
    // form.
    if (field->HasLengthPrefix()) WriteWord(rec + field->Offset, 0);
  }
  // Replaces the 0 that ReadRow wrote before it tried the normal reader.
  rec[IndicatorOffset(field)] = HeldAsSQLiteHoldsIt;
}

void TSQLiteRecordSet::RaiseUnknownDataType(TFieldDesc* field) {
  throw Exception(Format("The %s field has unknown data type %d", field->Name, static_cast<int>(field->DataType())));
}

void TSQLiteRecordSet::ReadRow(void* recBuf) {
  TSQLite3API& api = SQLiteConnection()->API();
  sqlite3_stmt* stmt = FSQLiteCommand->Statement();
  auto* rec = static_cast<uint8_t*>(recBuf);
  for (const TReadField& rf : FReadFields) {
    const TColumnRead c = TColumnRead::Of(api, stmt, rf.Field);
    if (c.StorageClass == SQLITE_NULL) {
      // An indicator of 1 marks NULL. The slot is left as it is, but a blob object is emptied as
      // well, because it carries a state of its own.
      rec[rf.Indicator] = 1;
      if (rf.Field->IsBlob())
        if (TBlob* blob = GetBlob(rf.Field, recBuf)) blob->Clear();
      continue;
    }
    // The indicator is cleared before the value is read, not after, since ReadGuidBytes may set it
    // back to 1 for an empty blob.
    rec[rf.Indicator] = 0;
    // A reader answers false when the value would not survive in the field's type. It has to do so
    // before it allocates a block or writes to the blob, because the slot is then filled with the
    // held value.
    if (!ReadValue(rf, rec, c)) HoldAsSQLiteHoldsIt(rf.Field, recBuf, c);
  }
}

// Chooses the reader by the field's data type, not by the value's storage class; a reader that
// cares about the class checks it itself. The result is true when the field now holds the value.
inline bool TSQLiteRecordSet::ReadValue(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  switch (rf.DataType) {
    case dtGuid: return c.StorageClass == SQLITE_BLOB ? ReadGuidBytes(rf, rec, c) : ReadText(rf, rec, c);
    case dtString: case dtExtString: return ReadText(rf, rec, c);
    case dtWideString: case dtExtWideString: return ReadWideText(rf, rec, c);
    case dtInt8: case dtUInt8: case dtInt16: case dtUInt16: case dtInt32: case dtUInt32: case dtInt64:
    case dtUInt64:
      return ReadInteger(rf, rec, c);
    case dtSingle: return ReadReal<float>(rf, rec, c);
    case dtFloat: case dtCurrency: return ReadReal<double>(rf, rec, c);
    case dtExtended: return ReadExtended(rf, rec, c);
    case dtBCD: case dtFMTBCD: return ReadExactNumber(rf, rec, c);
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: case dtPythonTimeStamp:
      return ReadDate(rf, rec, c);
    case dtSQLTimeStampOffset: ReadDateWithOffset(rf, rec, c); return true;
    case dtBoolean: return ReadBoolean(rf, rec, c);
    case dtBytes: case dtVarBytes: case dtExtVarBytes: return ReadBytes(rf, rec, c);
    case dtVariant: {
      // A column without a declared type: the value as SQLite computed it.
      size_t bytes = 0;
      WritePtr(rec + rf.Field->DataOffset, ComputedBlock(c, bytes));
      // The length word has 16 bits, so larger sizes are shown as 65535. Nothing is lost, as
      // reading the value back takes the size from the heap block.
      WriteWord(rec + rf.Field->Offset, static_cast<uint16_t>(std::min<size_t>(bytes, 65535)));
      return true;
    }
    case dtBlob: case dtMemo: case dtWideMemo: return ReadLongValue(rf, rec, c);
    default:
      RaiseUnknownDataType(rf.Field);
      return true;  // not reached (GCC does not take [[noreturn]] from a virtual call)
  }
}

// Turns a 16-byte blob into the text form of a GUID. Where misfits are held, any other size is
// kept as it is. Elsewhere an empty blob reads as NULL, a shorter one raises an error, and of a
// longer one the first 16 bytes count.
bool TSQLiteRecordSet::ReadGuidBytes(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TFieldDesc* field = rf.Field;
  const std::span<const uint8_t> b = c.Bytes();
  if (rf.HoldsMisfits && b.size() != 16) return false;
  if (b.empty()) {
    // An empty blob holds no GUID.
    rec[rf.Indicator] = 1;
    return true;
  }
  if (b.size() < 16)
    throw Exception(
        Format("The %s field holds %d bytes where a GUID needs 16", field->Name, static_cast<int>(b.size())));
  TGuid guid;
  guid.D1 = ReadUnaligned<uint32_t>(b.data());
  guid.D2 = ReadUnaligned<uint16_t>(b.data() + 4);
  guid.D3 = ReadUnaligned<uint16_t>(b.data() + 6);
  std::memcpy(guid.D4, b.data() + 8, 8);
  const std::string text = GuidToText(guid, true);
  WriteText(rf, rec, text.data(), std::min<size_t>(text.size(), field->Length));
  return true;
}

inline bool TSQLiteRecordSet::ReadText(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TFieldDesc* field = rf.Field;
  const std::string_view text = c.Text();
  // The declared length limits characters while the field's Length limits bytes. For VARCHAR(3)
  // these are 3 and 12, so "abcd" is cut to "abc", or held whole where misfits are held. GUID text
  // has the byte limit alone.
  const int64_t maxChars = rf.DataType == dtGuid ? -1 : static_cast<TCRFieldDesc*>(field)->DBLength > 0
                               ? static_cast<TCRFieldDesc*>(field)->DBLength : -1;
  const size_t m = text.empty() ? 0 : Utf8Prefix(text.data(), text.size(), field->Length, maxChars);
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_TEXT || m < text.size())) return false;
  WriteText(rf, rec, text.data(), m);
  return true;
}

inline bool TSQLiteRecordSet::ReadWideText(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TFieldDesc* field = rf.Field;
  const std::string_view text = c.Text();
  // The buffer is a member, so its content lasts until the next wide value is read; WriteText
  // copies from it right away.
  FWideBuffer = text.empty() ? std::u16string() : Utf8ToWide(text);
  // For wide text the field's Length counts UTF-16 units, and the declared number of characters is
  // not tested separately.
  const size_t m = Utf16Prefix(FWideBuffer.data(), FWideBuffer.size(), field->Length);
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_TEXT || m < FWideBuffer.size())) return false;
  WriteText(rf, rec, FWideBuffer.data(), m);
  return true;
}

// Expects m already clipped to the field's Length, counted in units of Char and not in bytes. An
// extended field gets a pointer to a heap copy. An inline one gets the text and a terminating
// zero, so its slot needs room for m + 1 units.
template <class Char>
inline void TSQLiteRecordSet::WriteText(const TReadField& rf, uint8_t* rec, const Char* text, size_t m) {
  uint8_t* slot = rec + rf.Field->DataOffset;
  if (rf.DataType == (sizeof(Char) == 1 ? dtExtString : dtExtWideString)) {
    if constexpr (sizeof(Char) == 1) WritePtr(slot, StringHeap()->AllocStr(text, static_cast<int32_t>(m)));
    else WritePtr(slot, StringHeap()->AllocWideStr(text, static_cast<int32_t>(m)));
  } else {
    if (m) std::memcpy(slot, text, m * sizeof(Char));
    WriteUnaligned<Char>(slot + m * sizeof(Char), Char(0));
  }
  // The length word stands at Offset, in front of the text at DataOffset. As m is at most the
  // field's Length, it fits in 16 bits.
  WriteWord(rec + rf.Field->Offset, static_cast<uint16_t>(m));
}

inline bool TSQLiteRecordSet::ReadInteger(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  const int64_t v = c.Integer();
  // Where misfits are not held, the casts below keep the low bits alone: 70000 read into a 16-bit
  // field becomes 70000 - 65536 = 4464.
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_INTEGER || !IntegerFits(rf.DataType, v))) return false;
  uint8_t* slot = rec + rf.Field->DataOffset;
  switch (rf.DataType) {
    case dtInt32: WriteUnaligned<int32_t>(slot, static_cast<int32_t>(v)); break;
    case dtUInt32: WriteUnaligned<uint32_t>(slot, static_cast<uint32_t>(v)); break;
    case dtInt64: case dtUInt64: WriteUnaligned<int64_t>(slot, v); break;
    // The 8-bit types share this case with the 16-bit ones, so their slots are written as 2 bytes.
    default: WriteUnaligned<uint16_t>(slot, static_cast<uint16_t>(v)); break;
  }
  return true;
}

// T is the type stored in the slot, float for dtSingle and double otherwise. Where misfits are
// held, text is kept as text even if it looks like a number, because NumberFits accepts the two
// numeric classes alone.
template <class T>
inline bool TSQLiteRecordSet::ReadReal(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  const double v = c.Real();
  if (rf.HoldsMisfits && !NumberFits<T>(c.StorageClass, c.Integer(), v)) return false;
  WriteUnaligned<T>(rec + rf.Field->DataOffset, static_cast<T>(v));
  return true;
}

bool TSQLiteRecordSet::ReadExtended(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  if (rf.HoldsMisfits && c.StorageClass != SQLITE_INTEGER && c.StorageClass != SQLITE_FLOAT) return false;
  // An integer goes straight to long double: by way of a double it would lose digits above 2^53.
  const long double v = c.StorageClass == SQLITE_INTEGER ? static_cast<long double>(c.Integer())
                                                         : static_cast<long double>(c.Real());
  // The slot takes the 10 bytes of the extended value, without the padding that long double has in
  // memory.
  std::memcpy(rec + rf.Field->DataOffset, &v, 10);
  return true;
}

inline bool TSQLiteRecordSet::ReadExactNumber(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  // Text gives its digits, a whole number itself, and a double its
  // shortest round-trip digits (the digits it was made from, when it
  // carried an exact number) padded to the field's scale.
  TFieldDesc* field = rf.Field;
  uint8_t* slot = rec + field->DataOffset;
  const bool holdMisfits = rf.HoldsMisfits;
  const int sc = c.StorageClass;
  TBcd bcd;
  bool ok = false;
  if (sc == SQLITE_TEXT) {
    std::string_view text = c.CText();
    // Text longer than 255 characters is not parsed as a whole: it is held as it is, or cut to 255
    // before it is converted.
    if (text.size() > 255) {
      if (holdMisfits) return false;
      text = text.substr(0, 255);
    }
    ok = TryStrToBcd(text, bcd);
  } else if (holdMisfits && sc != SQLITE_INTEGER && sc != SQLITE_FLOAT) {
    return false;
  } else if (sc == SQLITE_INTEGER) {
    bcd = Int64ToBcd(c.Integer());
    ok = true;
  } else {
    const double v = c.Real();
    // A shortcut for common amounts that avoids going through decimal digits. 12.34 gives 123400,
    // and 123400 / 10000 is 12.34 again, so 123400 is stored. 0.00005 rounds to a count of 0,
    // fails the comparison and takes the long way below.
    if (rf.DataType == dtBCD && std::fabs(v) < 1e11) {
      // Below 10^11 a count of ten-thousandths has at most 15 digits:
      // when its nearest double is v, it is v's shortest digits.
      const double scaled = std::nearbyint(v * 10000.0);
      if (scaled / 10000.0 == v) {
        WriteUnaligned<int64_t>(slot, static_cast<int64_t>(scaled));
        return true;
      }
    }
    ok = TryDoubleToBcd(v, bcd, rf.DataType == dtFMTBCD ? field->Scale : 0);
  }
  // Text that is no number, and a number Currency holds only rounded or
  // not at all.
  Currency exact;
  // The way back through Currency shows whether anything was lost: 1.23456 has five decimal
  // places, Currency has four, so the comparison differs and the value is held instead.
  if (holdMisfits && (!ok || (rf.DataType == dtBCD && (!TryBcdToCurrency(bcd, exact) ||
                                                        BcdCompare(CurrencyToBcd(exact), bcd) != 0))))
    return false;
  if (rf.DataType == dtFMTBCD) {
    if (!ok) bcd = StrToBcd(c.CText());
    std::memcpy(slot, &bcd, sizeof(bcd));
    return true;
  }
  // Reached for Currency fields where misfits are not held, or where the number fits. A value that
  // is no number or out of range raises an error naming the field, so no wrong amount is stored.
  if (!ok || !TryBcdToCurrency(bcd, exact))
    throw Exception(Format("The %s field holds a value out of the Currency range", field->Name));
  WriteUnaligned<int64_t>(slot, exact.Value);
  return true;
}

inline bool TSQLiteRecordSet::ReadDate(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TFieldDesc* field = rf.Field;
  const std::string_view text = c.CText();
  // Where a misfit is kept, only text in a form the module gives dates in
  // is a date: a number, or text such as "7" or "0x10", is no day count.
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_TEXT || !IsLiteDateText(text))) return false;
  TDateTime value;
  uint32_t fraction;
  bool error = false;
  try {
    // A dtPythonTimeStamp field is parsed as a dtDateTime; the two part again when the slot is
    // written. The fraction comes back separately from value and has to be added in either form.
    LiteTextToDateTime(rf.DataType == dtPythonTimeStamp ? dtDateTime : rf.DataType, text,
                       FSQLiteCommand->DateSeparator, FSQLiteCommand->TimeSeparator, FSQLiteCommand->DateFormat,
                       FSQLiteCommand->TimeFormat, SQLiteConnection()->GetNativeDate(), value, fraction, error);
  } catch (const EConvertError&) {
    // Text that is no date at all.
    if (!rf.HoldsMisfits) throw;
    error = true;
  }
  // A value that is no date the field holds (a year past 9999 among them)
  // is kept as it is, or refused, never read as day 0.
  if (rf.HoldsMisfits && (error || !DateInYears1To9999(value))) return false;
  if (error)
    throw Exception(
        Format("The %s field holds \"%s\", which is not a date it can hold", field->Name, std::string(text)));
  uint8_t* slot = rec + field->DataOffset;
  if (rf.DataType == dtSQLTimeStamp || rf.DataType == dtPythonTimeStamp) {
    TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
    // The fraction is put in from its own variable, because a day count in a double is too coarse
    // to give back each microsecond.
    ts.Fraction = fraction;
    std::memcpy(slot, &ts, sizeof(ts));
  } else {
    // A dtDate field has no time of day, so the fraction is left out there.
    if (rf.DataType != dtDate && fraction) {
      // The division by 1000 is one of whole numbers, so digits below a millisecond are dropped:
      // 250999 gives 250 ms, which is 250 / 86400000 of a day.
      const double ms = static_cast<double>(fraction / 1000) / MSecsPerDay;
      // Before day 0 the time part still runs forward, so a later time lies further from zero:
      // -1.25 is day -1 at 06:00, and adding time means subtracting.
      value += value < 0 ? -ms : ms;
    }
    WriteUnaligned<double>(slot, value);
  }
  return true;
}

// Takes no account of HoldsMisfits and has no result, so ReadValue reports success for it whenever
// no exception is thrown.
void TSQLiteRecordSet::ReadDateWithOffset(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  const TSQLTimeStampOffset ts =
      LiteTextToSQLTimeStampOffset(c.CText(), FSQLiteCommand->DateSeparator, FSQLiteCommand->TimeSeparator,
                                   FSQLiteCommand->DateFormat, FSQLiteCommand->TimeFormat);
  std::memcpy(rec + rf.Field->DataOffset, &ts, sizeof(ts));
}

inline bool TSQLiteRecordSet::ReadBoolean(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  const int64_t v = c.Integer();
  // -1 is accepted beside 0 and 1 as a way to write true, though it is stored as 1. Where misfits
  // are held, other numbers such as 2 are kept; elsewhere any number but 0 is true.
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_INTEGER || v < -1 || v > 1)) return false;
  WriteUnaligned<int16_t>(rec + rf.Field->DataOffset, v != 0 ? 1 : 0);
  return true;
}

inline bool TSQLiteRecordSet::ReadBytes(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TFieldDesc* field = rf.Field;
  const std::span<const uint8_t> b = c.Bytes();
  // An extended field is bounded by what its 16-bit length word can say, not by the declared
  // length; an inline field by the size of its slot.
  const size_t limit = rf.DataType == dtExtVarBytes ? 65535 : field->Length;
  if (rf.HoldsMisfits && (c.StorageClass != SQLITE_BLOB || b.size() > limit)) return false;
  const size_t n = std::min(b.size(), limit);
  uint8_t* slot = rec + field->DataOffset;
  if (rf.DataType == dtExtVarBytes) {
    void* block = StringHeap()->Allocate(static_cast<int32_t>(n));
    if (n) std::memcpy(block, b.data(), n);
    WritePtr(slot, block);
  } else if (n) {
    std::memcpy(slot, b.data(), n);
  }
  WriteWord(rec + field->Offset, static_cast<uint16_t>(n));
  return true;
}

bool TSQLiteRecordSet::ReadLongValue(const TReadField& rf, uint8_t* rec, const TColumnRead& c) {
  TBlob* blob = GetBlob(rf.Field, rec);
  const bool isBlob = rf.DataType == dtBlob;
  // The test comes before the blob is touched, since a held value is written into the same blob
  // object. Memo fields expect text and dtBlob expects bytes.
  if (rf.HoldsMisfits && c.StorageClass != (isBlob ? SQLITE_BLOB : SQLITE_TEXT)) return false;
  const std::span<const uint8_t> bytes = isBlob ? c.Bytes() : AsBytes(c.Text());
  if (bytes.empty()) {
    // A zero-length text or blob is a value, not NULL: Clear alone would
    // mark the blob null, and the field would read as Null although its
    // indicator says it holds a value.
    blob->SetAsBytes(nullptr, 0);
    return true;
  }
  PPieceHeader piece;
  if (rf.DataType == dtWideMemo) {
    const std::u16string wide =
        Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Blob sizes are in bytes: a text of 5 UTF-16 units needs a piece of 10.
    const auto size = static_cast<int32_t>(wide.size() * 2);
    piece = TBlob::AllocPiece(size);
    std::memcpy(PieceData(piece), wide.data(), static_cast<size_t>(size));
    piece->Used = size;
  } else {
    const auto size = static_cast<int32_t>(bytes.size());
    piece = TBlob::AllocPiece(size);
    std::memcpy(PieceData(piece), bytes.data(), bytes.size());
    piece->Used = size;
  }
  // The piece is appended, not put in place of earlier content, which relies on the blob of a
  // freshly initialized record being empty.
  blob->AppendPiece(piece);
  return true;
}

void TSQLiteRecordSet::ReadRowAsLiterals(void* recBuf) {
  TSQLite3API& api = SQLiteConnection()->API();
  sqlite3_stmt* stmt = FSQLiteCommand->Statement();
  auto* rec = static_cast<uint8_t*>(recBuf);
  for (const TReadField& rf : FReadFields) {
    // The indicator is 0 for NULL as well, because in this mode NULL is the four letters of the
    // literal and not a missing value.
    rec[rf.Indicator] = 0;
    const std::string literal = TColumnRead::Of(api, stmt, rf.Field).Literal();
    if (TBlob* blob = GetBlob(rf.Field, recBuf)) {
      const std::u16string wide = Utf8ToWide(literal);
      if (!wide.empty()) blob->Write(0, static_cast<uint32_t>(wide.size() * 2), wide.data());
    }
  }
}

// --- updates ------------------------------------------------------------------

std::string TSQLiteRecordSet::RowIdOrigin(const TCRTableInfo& table) {
  // Finds out which column stands for the row id by preparing a SELECT of rowid and asking for the
  // origin of its column; the statement is not stepped, so no row is read. The result is empty
  // when that cannot be told, as for a WITHOUT ROWID table, where preparing fails.
  TSQLiteConnection* c = SQLiteConnection();
  if (!c || !c->GetConnected() || !ProvidesFieldOrigins()) return std::string();
  // The provider name is the schema, ".", and the table's name.
  const std::string name = LiteSQLInfo().UnQuote(table.TableNameField());
  const std::string provider = table.GetTableName();
  std::string sql = "SELECT rowid FROM ";
  // Splits off the schema by the known table name rather than at the first dot, so a dot within a
  // name does no harm. "main.t" with the name "t" leaves 6 - 1 - 1 = 4 characters, "main".
  if (provider.size() > name.size() + 1 && provider.ends_with("." + name))
    sql += LiteQuoteIdentifier(LiteSQLInfo().UnQuote(provider.substr(0, provider.size() - name.size() - 1))) + ".";
  sql += LiteQuoteIdentifier(name);
  const std::string text = c->EncodeString(sql);
  TSQLite3API& api = c->API();
  sqlite3_stmt* stmt = nullptr;
  const int rc = api.sqlite3_prepare_v2(api.DatabaseHandle, text.c_str(), static_cast<int>(text.size()), &stmt,
                                        nullptr);
  std::string origin;
  if (rc == SQLITE_OK && stmt) origin = TSQLiteConnection::DecodeString(api.sqlite3_column_origin_name(stmt, 0));
  // The origin name belongs to the statement, so it is copied into a string before the statement
  // is finalized.
  if (stmt) api.sqlite3_finalize(stmt);
  c->Engine(SQLITE_OK);
  return origin;
}

// Looks for the field that carries the row id of the updating table: one marked as auto-increment,
// one that selects rowid by that name, or one of the column standing for it. The first match in
// field order wins; without a match IdentityField stays null.
void TSQLiteRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  // Without an updating table no field is its row id.
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  // An INTEGER PRIMARY KEY column holds the row id itself: SQLite names it
  // as the origin of "rowid", and a field of that column is the row id too.
  const std::string alias = RowIdOrigin(*table);
  for (const auto& f : Fields()) {
    auto* field = dynamic_cast<TCRFieldDesc*>(f.get());
    if (!field || field->FieldDescKind != fdkData || field->TableInfo != table) continue;
    if (field->IsAutoIncrement || AsciiSameText(field->ActualName, "rowid") ||
        (!alias.empty() && AsciiSameText(field->ActualName, alias))) {
      IdentityField = field;
      return;
    }
  }
}

// Completes the parsed column list from the tables' metadata: a star is expanded, columns without
// a table are assigned to one, and default values are added when asked for. Unless all tables are
// to be described, the updating table is the one looked at.
void TSQLiteRecordSet::DescribeFields(const std::vector<TSQLObjectInfo>& tables, TCRColumnsInfo& columns) {
  TSQLiteConnection* c = SQLiteConnection();
  if (!c) return;
  Variant all;
  const bool describeAll = GetOption(optDescribeAllTables, all) && all.AsInteger() != 0;
  Variant defaults;
  const bool readDefaults = GetOption(optReadDefaultValues, defaults) && defaults.AsBoolean();
  for (size_t t = 0; t < tables.size(); ++t) {
    const bool updating = static_cast<int32_t>(t) == UpdatingTableIndex;
    if (!describeAll && !updating) continue;
    std::unique_ptr<TCRMetaData> meta = TSQLiteMetaData::Class().Create();
    TStringList restrictions;
    restrictions.Add("TABLE_NAME=" + tables[t].Name);
    TData* rows = meta->GetMetaDataFor(c, c->GetInternalTransaction(), "columns", restrictions);
    // The names and defaults are copied out first, as the list is searched again for each entry of
    // columns.
    std::vector<std::pair<std::string, Variant>> found;  // name, default
    {
      TDataHelper helper(rows);
      helper.AllocBuffer();
      rows->SetToBegin();
      while (helper.NextRecord()) found.emplace_back(VarToStr(helper.GetFieldValue(4)), helper.GetFieldValue(11));
    }
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      TCRColumnInfo* column = columns.GetItem(i);
      // -1 marks a column not yet assigned to a table. One that belongs to another table is left
      // for that table's turn.
      if (column->TableIndex != -1 && column->TableIndex != static_cast<int32_t>(t)) continue;
      if (column->Name == "*") {
        // The star stands for every column of the table; the new entries
        // follow it and are not looked at again.
        for (size_t k = 0; k < found.size(); ++k) {
          auto info = std::make_unique<TCRColumnInfo>();
          info->Table = column->Table;
          info->TableIndex = static_cast<int32_t>(t);
          info->Name = info->ActualName = found[k].first;
          if (readDefaults && updating) info->DefaultValue = VarToStr(found[k].second);
          columns.Insert(i + 1 + static_cast<int32_t>(k), std::move(info));
        }
        // Moves past the inserted entries: a star at index 2 with 3 columns puts them at 3, 4 and
        // 5, i becomes 5, and the loop goes on at 6.
        i += static_cast<int32_t>(found.size());
        continue;
      }
      // A column already assigned to this table is looked up again just for its default value,
      // which is wanted for the updating table.
      if (column->TableIndex != -1 && !(readDefaults && updating)) continue;
      for (const auto& [name, def] : found) {
        if (!AsciiSameText(name, column->Name)) continue;
        // The first table that has a column of this name gets it, since the assigned index keeps
        // later tables from claiming it.
        column->TableIndex = static_cast<int32_t>(t);
        if (readDefaults) column->DefaultValue = VarToStr(def);
        break;
      }
    }
  }
}
