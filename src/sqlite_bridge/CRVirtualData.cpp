/*
 * Supplies the base behaviour of a row source that SQLite reads as a virtual table. The field list
 * is turned into the CREATE TABLE text that declares the table, and values coming from SQLite are
 * converted to the kind of the column they meet. A filter runs through OpenFilter and NextRecord,
 * which step the source forward and test each record against the constraints of the plan.
 * PrepareConstraints ties a plan to a sorted local index, whose binary search finds where the
 * matching records start. Plans, local indexes and the generation counter belong together and are
 * reset together by ClearLocalIndexes.
 */
#include "sqlite_bridge/CRVirtualData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CRTimeStamp.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteParserVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

// Body for methods a derived class has to override. Being noreturn, it lets those with a result
// type end without a return statement.
[[noreturn]] void RaiseAbstract() { throw EAbstractError("Abstract Error"); }

// Whatever is not vrInteger is read from FloatValue, so callers test IsNumberValue first.
std::string NumberText(const TVirtualValue& value) {
  return value.ValueType == vrInteger ? IntToStr(value.IntValue) : FloatToStr(value.FloatValue);
}

// The 8-bit text of a text value (vrString .. vrWideString).
std::string AnsiTextOf(const TVirtualValue& value) {
  // vrString and vrAnsiString share AnsiStrValue; only vrWideString keeps its text in
  // WideStrValue.
  return value.ValueType == vrWideString ? WideToAnsi(value.WideStrValue) : value.AnsiStrValue;
}

// The UTF-8 bytes of a text value.
std::string Utf8TextOf(const TVirtualValue& value) {
  return value.ValueType == vrWideString ? WideToUtf8(value.WideStrValue) : AnsiToUtf8(value.AnsiStrValue);
}

// A value with no blob and a blob of no bytes both give an empty string.
std::string BlobBytes(const TVirtualValue& value) {
  if (!value.Blob) return std::string();
  std::vector<uint8_t> bytes = value.Blob->GetAsBytes();
  return std::string(bytes.begin(), bytes.end());
}

bool IsTextValue(const TVirtualValue& value) {
  return value.ValueType == vrString || value.ValueType == vrAnsiString || value.ValueType == vrWideString;
}

bool IsNumberValue(const TVirtualValue& value) {
  return value.ValueType == vrInteger || value.ValueType == vrFloat;
}

// Number text, 8-bit text, or the bytes of a blob read as UTF-8; `wide`
// answers UTF-16 for wide-string targets where that keeps every character.
Variant TextTargetValue(const TVirtualValue& value, bool wide) {
  // The kinds are tried in turn; a value of none of them, such as vrNull, falls through to a
  // default Variant, which keeps a null apart from an empty text.
  if (IsNumberValue(value)) return Variant(NumberText(value));
  if (IsTextValue(value)) {
    if (wide && value.ValueType == vrWideString) return Variant(value.WideStrValue);
    return Variant(AnsiTextOf(value));
  }
  if (value.ValueType == vrBlob) {
    std::string bytes = BlobBytes(value);
    if (wide) return Variant(Utf8ToWide(bytes));
    return Variant(Utf8ToAnsi(bytes));
  }
  return Variant();
}

// Compares instead of subtracting, because the difference of two 64-bit numbers can overflow, as
// INT64_MIN minus 1 does.
int Sign(int64_t a, int64_t b) { return a == b ? 0 : (a > b ? 1 : -1); }

}  // namespace

// ---------------------------------------------------------------------------
// TVirtualValue

void TVirtualValue::Clear() {
  ValueType = vrNull;
  // (Every column of every row passes here: the members already empty, as
  // the typed setters leave most, are not touched.)
  if (!Value.IsEmpty()) Value.Clear();
  IntValue = 0;
  FloatValue = 0;
  // The emptied string keeps its buffer in the usual libraries, so SetTypedAnsiString can often
  // refill it without a new allocation.
  AnsiStrValue.clear();
  if (!WideStrValue.empty()) WideStrValue.clear();
  if (Blob) Blob.reset();
}

// Fills both the typed member and Value, for readers of either. The argument is a copy, so a
// caller may pass a number read from this same object although Clear zeroes the members first;
// PrepareConstraints does this with SetFloat.
void TVirtualValue::SetInteger(int64_t value) {
  Clear();
  ValueType = vrInteger;
  IntValue = value;
  Value = Variant(static_cast<long long>(value));
}

void TVirtualValue::SetFloat(double value) {
  Clear();
  ValueType = vrFloat;
  FloatValue = value;
  Value = Variant(value);
}

void TVirtualValue::SetAnsiString(std::string value) {
  Clear();
  ValueType = vrAnsiString;
  AnsiStrValue = std::move(value);
  // Built from the member, since the parameter has been moved from by now.
  Value = Variant(AnsiStrValue);
}

void TVirtualValue::SetWideString(std::u16string value) {
  Clear();
  ValueType = vrWideString;
  WideStrValue = std::move(value);
  Value = Variant(WideStrValue);
}

// Leaves Value empty and so saves building a Variant for each column read. Whoever reads the
// result has to go by ValueType and the typed member; code that reads Value needs SetInteger
// instead.
void TVirtualValue::SetTypedInteger(int64_t value) {
  Clear();
  ValueType = vrInteger;
  IntValue = value;
}

void TVirtualValue::SetTypedFloat(double value) {
  Clear();
  ValueType = vrFloat;
  FloatValue = value;
}

// The view must not point into this object's own AnsiStrValue, because Clear empties that string
// before the text is copied. The buffer is assigned to, not replaced.
void TVirtualValue::SetTypedAnsiString(std::string_view value) {
  Clear();
  ValueType = vrAnsiString;
  AnsiStrValue.assign(value);
}

// The sign bit is tested separately because -0.0 == 0 holds: a leftover FloatValue of -0.0 does
// not count as cleared.
bool TVirtualValue::IsCleared() const {
  return ValueType == vrNull && Value.IsEmpty() && IntValue == 0 && FloatValue == 0 && !std::signbit(FloatValue) &&
         AnsiStrValue.empty() && WideStrValue.empty() && !Blob;
}

// True only for the exact state SetTypedInteger(value) leaves, with Value still empty. After
// SetInteger(5) the answer for 5 is therefore false, as Value is filled.
bool TVirtualValue::HoldsTypedInteger(int64_t value) const {
  return ValueType == vrInteger && IntValue == value && Value.IsEmpty() && FloatValue == 0 &&
         !std::signbit(FloatValue) && AnsiStrValue.empty() && WideStrValue.empty() && !Blob;
}

// The counterpart for SetTypedAnsiString: the same text under vrString or vrWideString, or with a
// filled Value, does not count.
bool TVirtualValue::HoldsTypedAnsiString(std::string_view value) const {
  return ValueType == vrAnsiString && AnsiStrValue == value && Value.IsEmpty() && IntValue == 0 &&
         FloatValue == 0 && !std::signbit(FloatValue) && WideStrValue.empty() && !Blob;
}

void TVirtualValue::SetBlob(TBlob* blob) {
  // The holder owns the blob from the first statement on, so the releaser runs even if a later
  // step throws. The caller gives up its reference by calling.
  std::shared_ptr<TBlob> holder(blob, TBlobReleaser());
  Clear();
  ValueType = vrBlob;
  Blob = std::move(holder);
  // Uses the member because the holder is empty after the move.
  Value = SharedObjectToVariant(Blob.get());
}

// ---------------------------------------------------------------------------
// TFieldAccessor: the base reads nothing.

int64_t TFieldAccessor::GetAsInteger(TFieldDesc*, void*) const { return 0; }
double TFieldAccessor::GetAsFloat(TFieldDesc*, void*) const { return 0; }
std::string TFieldAccessor::GetAsAnsiString(TFieldDesc*, void*) const { return std::string(); }
std::u16string TFieldAccessor::GetAsWideString(TFieldDesc*, void*) const { return std::u16string(); }

// ---------------------------------------------------------------------------
// TVirtualSQLInfo

namespace {
// The order is the order of preference in QuoteName: brackets first, the single quote last.
constexpr char QuotePairs[4][2] = {{'[', ']'}, {'"', '"'}, {'`', '`'}, {'\'', '\''}};
}

TVirtualSQLInfo::TVirtualSQLInfo() : TSQLInfo(&TLiteParser::Class()) {}

bool TVirtualSQLInfo::IsQuoted(const std::string& name) const {
  // A single quote character would otherwise match as both the opening and the closing one.
  if (name.size() < 2) return false;
  for (const auto& pair : QuotePairs)
    if (name.front() == pair[0] && name.back() == pair[1]) return true;
  return false;
}

// Removes one surrounding pair, and answers a name without one unchanged. Inside brackets the text
// is taken as it stands; for the other quotes doubled ones are folded.
std::string TVirtualSQLInfo::UnQuote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  char close = name.back();
  std::string inner = name.substr(1, name.size() - 2);
  if (close == ']') return inner;
  // A doubled closing quote inside stands for one.
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // Steps over the second of a doubled pair: the inner text a\"\"b, with the double quote as the
    // closing character, becomes a\"b, and four quotes in a row become two.
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return result;
}

std::string TVirtualSQLInfo::QuoteName(const std::string& name) const {
  // Quotes already present are taken off first, so a quoted name is not quoted a second time and
  // quotes it does not need disappear.
  std::string plain = UnQuote(name);
  // Keywords are looked up in upper case, so a name such as select is caught in whatever case it
  // is written. For names that do need quotes, the first pair with neither character in the name
  // wins: a]b skips the brackets and gets double quotes.
  if (LiteKeywordList().IndexOf(AsciiUpperCase(plain)) < 0 && !QuotesNeeded(plain)) return plain;
  for (const auto& pair : QuotePairs)
    if (plain.find(pair[0]) == std::string::npos && plain.find(pair[1]) == std::string::npos)
      return std::string(1, pair[0]) + plain + std::string(1, pair[1]);
  // Every quote character occurs: double quotes, an inner one doubled.
  std::string result = "\"";
  for (char c : plain) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + "\"";
}

// ---------------------------------------------------------------------------
// TVirtualData

TVirtualData::TVirtualData() { CreateSQLInfo(); }

// Each index keeps a pointer back to this object, so this object's references to them go before
// its own members are destroyed.
TVirtualData::~TVirtualData() { LocalIndexes.clear(); }

// The base knows no record layout. The Compare methods on a record buffer all read through this
// accessor, so a class that uses them has to supply one.
const TFieldAccessor& TVirtualData::GetFieldAccessor() const { RaiseAbstract(); }

void TVirtualData::CreateSQLInfo() { SQLInfo = CreateObject<TVirtualSQLInfo>(); }

bool TVirtualData::IsIndexableField(int32_t) const { RaiseAbstract(); }

int32_t TVirtualData::GetRecordCount() { RaiseAbstract(); }
void TVirtualData::UpdateRecord(const TVirtualValues&) { RaiseAbstract(); }
void TVirtualData::InsertRecord(const TVirtualValues&) { RaiseAbstract(); }
void TVirtualData::DeleteRecord(const TVirtualValues&) { RaiseAbstract(); }
// SQLite opens a transaction on a table even to create it; a row source
// without transactions of its own has nothing to do there.
bool TVirtualData::InTransaction() { return false; }
void TVirtualData::StartTransaction() {}
void TVirtualData::Commit() {}
void TVirtualData::Rollback() {}

// Goes the general way over a Variant. A number has no collation, so vcBinary is just a neutral
// argument; the same holds for the float version.
bool TVirtualData::CompareIntegerConstraint(int32_t fieldIndex, TExpressionType operation, int64_t value) {
  return CompareVariantConstraint(fieldIndex, operation, Variant(static_cast<long long>(value)), vcBinary);
}

bool TVirtualData::CompareFloatConstraint(int32_t fieldIndex, TExpressionType operation, double value) {
  return CompareVariantConstraint(fieldIndex, operation, Variant(value), vcBinary);
}

// SQLite derives a column's affinity from the declared type name: one containing INT gives integer
// affinity, one containing CHAR or TEXT gives text affinity. Changing a name here can therefore
// change how SQLite compares and converts the column. A type not listed is declared as BLOB.
std::string TVirtualData::GetDataTypeName(const TVirtualFieldDesc& field) {
  switch (field.DataType) {
    case 0: return "NULL";
    case dtString: return "VARCHAR";
    case dtExtString: return "EXTVARCHAR";
    case dtWideString: return "WVARCHAR";
    case dtExtWideString: return "EXTWVARCHAR";
    case dtStringAlt: return "CHAR";
    case dtWideStringAlt: return "WCHAR";
    case dtInt8: return "TINYINT";
    case dtInt16: return "SMALLINT";
    case dtInt32: return "INTEGER";
    case dtInt64: return "BIGINT";
    case dtUInt8: return "BYTE";
    case dtUInt16: return "WORD";
    case dtUInt32: return "LONGWORD";
    case dtUInt64: return "UBIGINT";
    case dtSingle: return "REAL";
    case dtFloat: return field.Scale != 0 ? "NUMERIC" : "FLOAT";
    case dtExtended: return "EXTENDED";
    case dtCurrency: return "MONEY";
    case dtBCD: return "BCD";
    case dtFMTBCD: return "FMTBCD";
    case dtDate: return "DATE";
    case dtTime: return "TIME";
    case dtDateTime: return "DATETIME";
    case dtSQLTimeStamp: return "TIMESTAMP";
    case dtSQLTimeStampOffset: return "TIMESTAMPOFFSET";
    case dtBoolean: return "BOOLEAN";
    case dtBytes: return "BYTES";
    case dtVarBytes: return "VARBYTES";
    case dtExtVarBytes: return "EXTVARBYTES";
    case dtBlob: return "BLOB";
    case dtMemo: return "TEXT";
    case dtWideMemo: return "WTEXT";
    case dtObject: return "OBJECT";
    case dtArray: return "ARRAY";
    case dtObjectRef: return "ATABLE";
    case dtGuid: return "GUID";
    case 40: return "CURSOR";
    case 41: return "XML";
    default: return "BLOB";
  }
}

std::string TVirtualData::GetFieldDefinition(const TVirtualFieldDesc& field) const {
  std::string name = GetDataTypeName(field);
  switch (field.DataType) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtStringAlt:
    case dtWideStringAlt: case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtGuid: {
      // DBLength takes precedence over Length, and if both are 0 the parentheses are left out. A
      // dtString with DBLength 0 and Length 20 becomes VARCHAR(20).
      int size = field.DBLength != 0 ? field.DBLength : field.Length;
      return size != 0 ? name + "(" + IntToStr(size) + ")" : name;
    }
    case dtFloat:
      // The same test on Scale chose the name, so the numbers appear only with NUMERIC: Length 10
      // and Scale 2 give NUMERIC(10, 2), while Scale 0 gives plain FLOAT.
      return field.Scale != 0 ? name + "(" + IntToStr(field.Length) + ", " + IntToStr(field.Scale) + ")" : name;
    case dtCurrency:
      return field.Length != 0 ? name + "(" + IntToStr(field.Length) + ", " + IntToStr(field.Scale) + ")" : name;
    case dtBCD: case dtFMTBCD:
      // BCD is not one of SQLite's built-in collations, so the connection needs a collation of
      // that name before a comparison on such a column can use it.
      return name + "(" + IntToStr(field.Length) + ", " + IntToStr(field.Scale) + ") COLLATE BCD";
    case dtTime: case dtDateTime: case dtSQLTimeStamp:
      return field.Scale > 0 ? name + "(" + IntToStr(field.Scale) + ")" : name;
    default:
      return name;
  }
}

// Collects the distinct key names first, since their number decides where the key is declared. A
// required dtInt32 key Id and a dtString Name of Length 20, neither needing quotes, give CREATE
// TABLE VT(Id INTEGER PRIMARY KEY, Name VARCHAR(20)). Without fields the text is empty.
std::string TVirtualData::GetCreateTableSQL() const {
  if (Fields.empty()) return std::string();
  std::vector<std::string> keys;
  for (const auto& field : Fields) {
    if (!field.IsKey) continue;
    // Names are compared without case, as SQLite compares column names, so one key column listed
    // twice does not turn into a composite key.
    bool seen = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return AsciiSameText(k, field.Name); });
    if (!seen) keys.push_back(field.Name);
  }
  std::string sql = "CREATE TABLE VT(";
  for (size_t i = 0; i < Fields.size(); ++i) {
    const TVirtualFieldDesc& field = Fields[i];
    if (i > 0) sql += ", ";
    sql += SQLInfo->QuoteName(field.Name);
    sql += ' ';
    // In the declaration of a virtual table SQLite takes this word in the type as a mark that
    // keeps the column out of SELECT *, and removes it from the type.
    if (field.Hidden) sql += "HIDDEN ";
    sql += GetFieldDefinition(field);
    // A sole dtInt32 key is written INTEGER PRIMARY KEY, without NOT NULL even when the field is
    // required. In an ordinary SQLite table that form stands for the row id, where inserting NULL
    // asks for a new number.
    bool singleIntKey = field.IsKey && keys.size() == 1 && field.DataType == dtInt32;
    if (field.Required && !singleIntKey) sql += " NOT NULL";
    if (field.IsKey && keys.size() == 1) sql += " PRIMARY KEY";
  }
  // SQLite accepts one PRIMARY KEY per table, so several key columns have to share a clause after
  // the column list instead of carrying it each.
  if (keys.size() > 1) {
    sql += ", PRIMARY KEY(";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += SQLInfo->QuoteName(keys[i]);
    }
    sql += ")";
  }
  return sql + ")";
}

// Prepare runs only when needed, InitFields on every call. FieldsReady is set last, so it is not
// set by a call in which InitFields throws.
void TVirtualData::PrepareFields(const std::vector<const TSpecificTypeDesc*>& specificTypes) {
  if (!GetPrepared()) Prepare();
  InitFields(specificTypes);
  FieldsReady = true;
}

void TVirtualData::AutoOpenSource() {
  if (AutoOpen && !IsActive()) InternalOpen();
}

// Planning needs the field list. Once PrepareFields has completed it, the source is not opened for
// planning alone.
void TVirtualData::PrepareForPlanning() {
  if (!FieldsReady) AutoOpenSource();
}

uint16_t TVirtualData::ValueTargetType(int32_t fieldIndex) const {
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for it just as for
  // one past the end. A specific type, where the field has one, overrides the field's own data
  // type.
  const TVirtualFieldDesc& field = Fields.at(static_cast<size_t>(fieldIndex));
  return field.SpecificType ? field.SpecificType->DataType : field.DataType;
}

uint16_t TVirtualData::GetFieldType(int32_t fieldIndex) const {
  return Fields.at(static_cast<size_t>(fieldIndex)).DataType;
}

int32_t TVirtualData::GetFieldScale(int32_t fieldIndex) const {
  return Fields.at(static_cast<size_t>(fieldIndex)).Scale;
}

// For a null the field is not read, and value stays cleared.
void TVirtualData::GetFieldValue(Variant& value, int32_t fieldIndex, bool& isNull) {
  value.Clear();
  isNull = GetFieldIsNull(fieldIndex);
  if (!isNull) GetFieldAsVariant(value, fieldIndex);
}

// Converts by the column's target type. False means the text could not be read as the number or
// boolean the column needs, as with abc for dtInt32; MatchConstraint then keeps the row. True with
// an empty result means this kind of value has no conversion to the target.
bool TVirtualData::VirtualValueToVariant(int32_t fieldIndex, const TVirtualValue& value, Variant& result) const {
  result.Clear();
  uint16_t target = ValueTargetType(fieldIndex);
  bool number = IsNumberValue(value);
  bool text = IsTextValue(value);
  switch (target) {
    case dtUnknown:
      if (value.ValueType == vrInteger) {
        // Picks the narrower Variant where the number fits: 7 becomes a 32-bit integer, 3000000000
        // a 64-bit one.
        if (value.IntValue >= INT32_MIN && value.IntValue <= INT32_MAX)
          result = Variant(static_cast<int32_t>(value.IntValue));
        else
          result = Variant(static_cast<long long>(value.IntValue));
      } else if (value.ValueType == vrFloat) {
        result = Variant(value.FloatValue);
      } else {
        result = TextTargetValue(value, false);
      }
      return true;
    case dtString: case dtExtString: case dtStringAlt: case dtMemo:
      result = TextTargetValue(value, false);
      return true;
    case dtWideString: case dtExtWideString: case dtWideStringAlt: case dtWideMemo:
      result = TextTargetValue(value, true);
      return true;
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64:
      if (value.ValueType == vrInteger) result = Variant(static_cast<long long>(value.IntValue));
      else if (value.ValueType == vrFloat) result = Variant(value.FloatValue);
      else if (text) {
        int64_t n;
        // Surrounding blanks are cut before parsing, so 42 with blanks around it is accepted.
        if (!TryStrToInt64(TrimText(AnsiTextOf(value)), n)) return false;
        result = Variant(static_cast<long long>(n));
      }
      return true;
    case dtSingle: case dtFloat: case dtExtended:
      if (value.ValueType == vrInteger) result = Variant(static_cast<long long>(value.IntValue));
      else if (value.ValueType == vrFloat) result = Variant(value.FloatValue);
      else if (text) {
        double d;
        if (!TryStrToFloat(TrimText(AnsiTextOf(value)), d)) return false;
        result = Variant(d);
      }
      return true;
    case dtCurrency:
      if (value.ValueType == vrInteger) result = Variant(static_cast<long long>(value.IntValue));
      else if (value.ValueType == vrFloat) result = Variant(Variant(value.FloatValue).AsCurrency());
      else if (text) {
        TBcd bcd;
        Currency c;
        // Text goes through an exact decimal and not a double, so no binary rounding enters. Both
        // steps have to succeed: text that is no number and a decimal that does not convert to
        // Currency are answered alike.
        if (!TryStrToBcd(TrimText(AnsiTextOf(value)), bcd) || !TryBcdToCurrency(bcd, c)) return false;
        result = Variant(c);
      }
      return true;
    case dtBCD: case dtFMTBCD:
      // Integers and text become exact decimals; only a float stays a double.
      if (value.ValueType == vrInteger) result = VarFMTBcdCreate(Int64ToBcd(value.IntValue));
      else if (value.ValueType == vrFloat) result = Variant(value.FloatValue);
      else if (text || value.ValueType == vrBlob) {
        // A blob is accepted as well, its bytes being read as the digits of the number.
        std::string digits(TrimText(value.ValueType == vrBlob ? BlobBytes(value) : AnsiTextOf(value)));
        TBcd bcd;
        // Unlike the other numeric targets, unreadable text raises an exception here instead of
        // answering false.
        if (!TryStrToBcd(digits, bcd))
          throw EVariantTypeCastError("Could not convert variant of type (String) into type (FMTBcd)");
        result = VarFMTBcdCreate(bcd);
      }
      return true;
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
      // Numbers are taken as day counts with the time as the fraction: 1.5 is noon of day 1.
      if (value.ValueType == vrInteger) result = Variant::Date(static_cast<double>(value.IntValue));
      else if (value.ValueType == vrFloat) result = Variant::Date(value.FloatValue);
      else if (text) result = Variant::Date(ParseVirtualDateTime(target, AnsiTextOf(value)));
      return true;
    case dtSQLTimeStampOffset:
      // Only text is converted for this type; a number or blob leaves the result empty.
      if (text) MakeSQLTimeStampOffsetVariant(result, LiteTextToSQLTimeStampOffset(AnsiTextOf(value), '-', ':', "yyyy-mm-dd", "hh:nn:ss"));
      return true;
    case dtBoolean:
      if (number) result = Variant(value.ValueType == vrInteger ? value.IntValue != 0 : value.FloatValue != 0);
      else if (text) {
        bool b;
        if (!TryStrToBool(TrimText(AnsiTextOf(value)), b)) return false;
        result = Variant(b);
      }
      return true;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob:
      if (text) {
        // A binary column receives text as its UTF-8 bytes, whichever of the string kinds it came
        // in.
        std::string bytes = Utf8TextOf(value);
        result = VarArrayOfBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      } else if (value.ValueType == vrBlob) {
        // The Variant that SetBlob made from the blob object is passed on.
        result = value.Value;
      }
      return true;
    default:
      return true;
  }
}

// Only the sign of c counts. The index code's -2, for values that cannot be compared, would pass
// here as less, so callers test for it first.
bool CompareResultMatches(TExpressionType operation, int c) {
  switch (operation) {
    case ntEqual: return c == 0;
    case ntMore: return c > 0;
    case ntLess: return c < 0;
    case ntMoreEqual: return c >= 0;
    case ntLessEqual: return c <= 0;
    case ntNoEqual: return c != 0;
    default: return false;
  }
}

bool TVirtualData::CheckConstraint(TVirtualConstraintItem& item) {
  // A value that does not compare with the column's kind (text that is no
  // number against a number column) is left to SQLite, which checks every
  // row again: the row is kept.
  try {
    return MatchConstraint(item);
  } catch (const EVariantError&) {
    return true;
  }
}

// Settles the row id first, then NULL, then columns that are not indexable, whose value still has
// to be converted. The remaining items go to a typed comparison if PrepareConstraints has marked
// them prepared, and otherwise to the variant one.
bool TVirtualData::MatchConstraint(TVirtualConstraintItem& item) {
  TVirtualValue& v = item.Value;
  if (item.FieldIndex == VirtualRowIdField) {
    if (item.Operation == ntIsNull || item.Operation == ntIsNotNull)
      return CompareVariantConstraint(-1, item.Operation, Variant::Null(), vcBinary);
    // Only a vrInteger value is read from its typed member; for the other kinds Value has to be
    // filled.
    int64_t id = v.ValueType == vrInteger ? v.IntValue : v.Value.AsInt64();
    return CompareResultMatches(item.Operation, Sign(GetRecordId(), id));
  }
  if (v.ValueType == vrNull) {
    if (item.Operation == ntIsNull || item.Operation == ntIsNotNull)
      return CompareVariantConstraint(item.FieldIndex, item.Operation, Variant::Null(), vcBinary);
    // In SQL a comparison with NULL is not true, so the row is rejected.
    return false;
  }
  if (!item.IsIndexable) {
    Variant converted;
    // A failed conversion decides nothing about the row, so it is kept.
    if (!VirtualValueToVariant(item.FieldIndex, v, converted)) return true;
    return CompareVariantConstraint(item.FieldIndex, item.Operation, converted, vcBinary);
  }
  if (!item.IsPrepared) return CompareVariantConstraint(item.FieldIndex, item.Operation, v.Value, vcBinary);
  if (v.ValueType == vrInteger) return CompareIntegerConstraint(item.FieldIndex, item.Operation, v.IntValue);
  if (v.ValueType == vrFloat) return CompareFloatConstraint(item.FieldIndex, item.Operation, v.FloatValue);
  // What is left is mostly prepared text, the case in which the item's own collation matters.
  return CompareVariantConstraint(item.FieldIndex, item.Operation, v.Value, item.Collation);
}

// The constraints are joined by AND, so the first that fails omits the record. skipItem names one
// that need not be tested, such as the one an index has already met; -1 tests them all.
bool TVirtualData::OmitRecord(TVirtualConstraint& plan, int32_t skipItem) {
  for (size_t i = 0; i < plan.Items.size(); ++i) {
    if (static_cast<int32_t>(i) == skipItem) continue;
    if (!CheckConstraint(plan.Items[i])) return true;
  }
  return false;
}

// Moves on before it tests, so the record the source stands on at the call is not examined.
// NextRecord relies on this to get past the record it was given.
bool TVirtualData::SkipUnmatched(TVirtualConstraint& plan) {
  for (;;) {
    if (IsEof(&plan)) return false;
    FetchNext();
    // Checked again after the move, because FetchNext may have run past the last record and there
    // would be nothing to test.
    if (IsEof(&plan)) return false;
    if (!OmitRecord(plan, -1)) {
      // Called only for a record that passed all constraints, not for the ones skipped.
      FetchCurrent();
      return true;
    }
  }
}

// Answers the id of the first matching record, or -1 if there is none or no plan is given. A
// single equality on the row id goes straight to that record; with a second constraint the records
// are scanned.
int64_t TVirtualData::OpenFilter(TVirtualConstraint* plan) {
  if (!plan) return -1;
  if (plan->Items.size() == 1 && plan->Items[0].FieldIndex == VirtualRowIdField &&
      plan->Items[0].Operation == ntEqual) {
    const TVirtualValue& v = plan->Items[0].Value;
    int64_t id = v.ValueType == vrInteger ? v.IntValue : v.Value.AsInt64();
    GotoRecord(id);
    FetchCurrent();
    return id;
  }
  // The scan starts with FetchNext, so the source has to stand before its first record for that
  // record to be tested.
  return SkipUnmatched(*plan) ? GetRecordId() : -1;
}

int64_t TVirtualData::NextRecord(int64_t recordId, TVirtualConstraint* plan) {
  if (recordId == -1) return -1;
  // Returns to the given record first, since the source may have been moved elsewhere between two
  // calls. An id of -1 marks the end and stays -1.
  GotoRecord(recordId);
  if (!plan) return -1;
  return SkipUnmatched(*plan) ? GetRecordId() : -1;
}

void TVirtualData::EnsureOpen() {
  if (!IsActive()) OpenFilter(nullptr);
}

void TVirtualData::PrepareConstraints(TVirtualConstraint& plan) {
  plan.LocalIndex.reset();
  if (plan.LocalIndexNo < 0 || plan.LocalIndexNo >= static_cast<int32_t>(LocalIndexes.size())) {
    // A number that no longer names an index, for example after ClearLocalIndexes, is reset, and
    // the plan runs without a local index.
    plan.LocalIndexNo = -1;
    return;
  }
  std::shared_ptr<TVirtualLocalIndex> index = LocalIndexes[static_cast<size_t>(plan.LocalIndexNo)].second;
  // The shared pointer keeps the index alive for this plan even when LocalIndexes drops it.
  plan.LocalIndex = index;
  // Values are converted to the kind of their column, so that the index
  // compares like with like.
  for (TVirtualConstraintItem& item : plan.Items) {
    // Items on the row id, or on no column at all, have no field to convert to.
    if (item.FieldIndex < 0 || item.FieldIndex >= FieldCount()) continue;
    TFieldDesc* field = index->GetFieldDesc(Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
    if (!field) continue;
    TVirtualValue& v = item.Value;
    bool text = v.ValueType == vrAnsiString || v.ValueType == vrWideString || v.ValueType == vrString;
    if (index->IsIntegerField(field)) {
      // A float value against an integer column stays unprepared and is compared as a Variant.
      // Text is parsed below: 42 as text becomes the integer 42, while abc keeps its text and the
      // item stays unprepared.
      item.IsPrepared = v.ValueType == vrInteger;
      int64_t n;
      if (text && TryStrToInt64(TrimText(AnsiTextOf(v)), n)) {
        v.SetInteger(n);
        item.IsPrepared = true;
      }
    } else if (index->IsFloatField(field)) {
      item.IsPrepared = v.ValueType == vrFloat;
      if (v.ValueType == vrInteger) {
        // An integer 3 becomes 3.0, because CompareWithValue takes the typed path for a float
        // field only with a vrFloat value.
        v.SetFloat(static_cast<double>(v.IntValue));
        item.IsPrepared = true;
      } else if (text && !index->IsDateField(field)) {
        double d;
        if (TryStrToFloat(TrimText(AnsiTextOf(v)), d)) {
          v.SetFloat(d);
          item.IsPrepared = true;
        }
      }
      // Date text stays text: SQLite compares a date column's text with
      // it, which a day number cannot stand for.
    } else if (index->IsAnsiStringField(field) || index->IsWideStringField(field)) {
      // The text is only marked, not converted; CompareWithValue turns it into the width of the
      // column. A number against a text column stays unprepared.
      item.IsPrepared = text;
    }
  }
}

// ---------------------------------------------------------------------------
// Comparisons with a record buffer.

int TVirtualData::CompareInteger(TFieldDesc* field, void* recBuf, int64_t value) const {
  return Sign(GetFieldAccessor().GetAsInteger(field, recBuf), value);
}

int TVirtualData::CompareFloat(TFieldDesc* field, void* recBuf, double value) const {
  double f = GetFieldAccessor().GetAsFloat(field, recBuf);
  // The tolerance is 1e-12 while the smaller magnitude is up to 1 and grows in proportion above
  // that. At 1000000 it is about 1e-6, so 1000000.0000005 compares as equal to 1000000.
  double e = std::max(1e-12, 1e-12 * std::min(std::fabs(f), std::fabs(value)));
  if (std::fabs(f - value) <= e) return 0;
  return f > value ? 1 : -1;
}

namespace {
// Cuts the characters with codes 0 to 32 from both ends. The cast to unsigned char keeps bytes
// from 128 up from counting as negative, and so as below 33, where char is signed.
std::string TrimBelow33(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}
}  // namespace

int CompareTextByCollation(const std::string& a, const std::string& b, TVirtualCollationType collation) {
  int c = 0;
  switch (collation) {
    case vcNocase: c = AsciiCompareText(a, b); break;
    case vcRTrim: c = TrimBelow33(a).compare(TrimBelow33(b)); break;
    case vcBinary: case vcCustom: case vcAccess: c = a.compare(b); break;
  }
  // compare() promises only a sign, so the result is reduced to -1, 0 or 1. This also keeps it
  // clear of -2, which the index code reads as not comparable.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int TVirtualData::CompareAnsiString(TFieldDesc* field, void* recBuf, const std::string& value,
                                    TVirtualCollationType collation) const {
  return CompareTextByCollation(GetFieldAccessor().GetAsAnsiString(field, recBuf), value, collation);
}

int TVirtualData::CompareWideString(TFieldDesc* field, void* recBuf, const std::u16string& value,
                                    TVirtualCollationType collation) const {
  // Both sides are brought to 8-bit text the same way, so one routine applies the collations for
  // both string widths.
  return CompareTextByCollation(WideToAnsi(GetFieldAccessor().GetAsWideString(field, recBuf)), WideToAnsi(value),
                            collation);
}

// The base cannot compare a field with a Variant and answers the not comparable mark: FindFirst
// then gives up on the index with -2, and CheckPosition answers -1.
int TVirtualData::CompareFieldWithValue(TFieldDesc*, void*, const Variant&) const { return -2; }

// ---------------------------------------------------------------------------
// Plans and local indexes.

void TVirtualData::DropLocalIndex(const std::string& name) {
  for (auto it = LocalIndexes.begin(); it != LocalIndexes.end(); ++it)
    if (it->first == name) {
      LocalIndexes.erase(it);
      // Leaving at once is necessary, as erase invalidates the iterator the loop would go on with.
      return;
    }
}

void TVirtualData::RemoveFromLocalIndexes(int64_t record) {
  for (auto& entry : LocalIndexes) entry.second->RemoveItem(record);
}

void TVirtualData::ClearLocalIndexes() {
  // Open filters keep the indexes they walk (their plans hold them); the
  // new generation marks those stale and makes every local index number
  // handed out before name nothing.
  LocalIndexes.clear();
  // Recorded plans carry numbers of local indexes, which mean nothing once the list is empty.
  Plans.clear();
  ++FIndexGeneration;
}

// Builds the name an index is found by: for each used item the column name, an underscore, the
// number of the operation and a semicolon. Constraint values are left out, so the same query shape
// with other values leads to the same index.
std::string TVirtualData::LocalIndexKey(const TVirtualConstraint& plan) const {
  std::string key;
  for (const auto& item : plan.Items) {
    if (item.FieldIndex == VirtualUnusedField) continue;
    std::string name = item.FieldIndex >= 0 && item.FieldIndex < FieldCount()
                           ? Fields[static_cast<size_t>(item.FieldIndex)].Name
                           : std::string("rowid");
    key += name + "_" + IntToStr(static_cast<int>(item.Operation)) + ";";
  }
  return key;
}

// Looks for the exact key first. If that entry is marked invalid, the later entries are searched
// for a valid one, this time without regard to case. The answer is a position in LocalIndexes, or
// -1, and it shifts when DropLocalIndex removes an earlier entry.
int32_t TVirtualData::FindLocalIndexByPlan(const TVirtualConstraint& plan) const {
  std::string key = LocalIndexKey(plan);
  size_t found = LocalIndexes.size();
  for (size_t i = 0; i < LocalIndexes.size(); ++i)
    if (LocalIndexes[i].first == key) {
      found = i;
      break;
    }
  if (found == LocalIndexes.size()) return -1;
  if (LocalIndexes[found].second->State != vsInvalid) return static_cast<int32_t>(found);
  for (size_t i = found + 1; i < LocalIndexes.size(); ++i)
    if (AsciiSameText(LocalIndexes[i].first, key) && LocalIndexes[i].second->State != vsInvalid)
      return static_cast<int32_t>(i);
  return -1;
}

void TVirtualData::Reset(const TVirtualValues&) { ClearLocalIndexes(); }

void TVirtualData::EstimateCost(const TVirtualConstraint& plan, double& cost) const {
  int64_t sum = 0;
  for (const auto& item : plan.Items) {
    if (item.FieldIndex == VirtualUnusedField) continue;
    if (item.FieldIndex == VirtualRowIdField) {
      sum += 1;
      continue;
    }
    const TVirtualFieldDesc& field = Fields.at(static_cast<size_t>(item.FieldIndex));
    // A row id item counts 1, a key or auto-increment column 5, another column 10: one key item
    // plus one plain item gives 15.
    sum += field.IsKey || field.IsAutoIncrement ? 5 : 10;
  }
  // Without a usable constraint every column counts 10, so a table of four fields costs 40.
  if (sum == 0) sum = static_cast<int64_t>(Fields.size()) * 10;
  cost = static_cast<double>(sum);
}

// Compares the shape of two plans: indexes, order flags, and the column, argument and operation of
// each item. The constraint values are not looked at, so plans that differ only in them are the
// same plan.
bool TVirtualData::SamePlan(const TVirtualConstraint& a, const TVirtualConstraint& b) {
  if (a.LocalIndexNo != b.LocalIndexNo || a.IndexedItem != b.IndexedItem || a.SourceIndexNo != b.SourceIndexNo ||
      a.SourceReverse != b.SourceReverse || a.SourceOrdered != b.SourceOrdered ||
      a.Items.size() != b.Items.size())
    return false;
  for (size_t i = 0; i < a.Items.size(); ++i) {
    const auto& x = a.Items[i];
    const auto& y = b.Items[i];
    if (x.FieldIndex != y.FieldIndex || x.ArgIndex != y.ArgIndex || x.Operation != y.Operation) return false;
  }
  return true;
}

// Answers the position of the first plan of the same shape, or -1.
int32_t TVirtualData::FindPlan(const TVirtualConstraint& plan) const {
  for (size_t i = 0; i < Plans.size(); ++i)
    if (SamePlan(Plans[i], plan)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TVirtualData::AddPlan(const TVirtualConstraint& plan) {
  Plans.push_back(plan);
  return static_cast<int32_t>(Plans.size());
}

// ---------------------------------------------------------------------------
// TVirtualLocalIndex

TVirtualLocalIndex::TVirtualLocalIndex(TVirtualData* data, size_t capacity)
    : Data(data), Generation(data->GetIndexGeneration()) {
  // Only makes room; the index starts without entries. The generation noted above ties it to the
  // present state of its data.
  Items.reserve(capacity);
}

TVirtualLocalIndex::~TVirtualLocalIndex() { Clear(); }

// ClearLocalIndexes raises the data's generation, so an index that an open plan still holds can be
// told from one built later.
bool TVirtualLocalIndex::IsStale() const { return Generation != Data->GetIndexGeneration(); }

void TVirtualLocalIndex::RemoveItem(int64_t record) {
  // A linear search, because the entries are ordered by the indexed field and not by record
  // number.
  auto it = std::find(Items.begin(), Items.end(), record);
  if (it == Items.end()) return;
  // Positions below FirstNonNull hold the nulls, so removing one of them moves the boundary: with
  // FirstNonNull 3, removing position 1 leaves 2, while removing position 3 changes nothing. It
  // has to happen before erase, which invalidates the iterator.
  if (it - Items.begin() < FirstNonNull) --FirstNonNull;
  Items.erase(it);
}

// Sorts the entries already in Items by the column of the plan's indexed item. An empty list, or
// an item that names no real column, leaves the index as it is.
void TVirtualLocalIndex::Build(TVirtualConstraint& plan) {
  if (Items.empty() || plan.IndexedItem < 0 || plan.IndexedItem >= static_cast<int32_t>(plan.Items.size())) return;
  const TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(plan.IndexedItem)];
  if (item.FieldIndex < 0 || item.FieldIndex >= Data->FieldCount()) return;
  TFieldDesc* field = GetFieldDesc(Data->Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
  if (!field) return;
  // With the boundary at 0 a search covers the whole list until something raises it again.
  FirstNonNull = 0;
  QuickSort(0, Count() - 1, field, item);
}

void TVirtualLocalIndex::QuickSort(int32_t lo, int32_t hi, TFieldDesc* field, const TVirtualConstraintItem& item) {
  // Recurses into the smaller part and loops over the larger one, so the
  // depth stays logarithmic.
  while (lo < hi) {
    int32_t i = lo, j = hi;
    // Points to the data of the middle record. The swaps below move record numbers within Items
    // and not the data, so the pivot stays the same record throughout the pass.
    void* pivot = GetRecordData(Items[static_cast<size_t>(lo + (hi - lo) / 2)]);
    do {
      // Stops at a record equal to the pivot too. Such records and those already swapped act as
      // barriers, so neither scan leaves the range as long as Compare orders the records
      // consistently.
      while (Compare(field, GetRecordData(Items[static_cast<size_t>(i)]), pivot, item.Collation,
                     item.CollationName) < 0)
        ++i;
      while (Compare(field, GetRecordData(Items[static_cast<size_t>(j)]), pivot, item.Collation,
                     item.CollationName) > 0)
        --j;
      if (i <= j) {
        if (i < j) std::swap(Items[static_cast<size_t>(i)], Items[static_cast<size_t>(j)]);
        // Both ends move even when they met on one record; without that step the loop would not
        // end.
        ++i;
        --j;
      }
    } while (i <= j);
    // Now lo to j holds records not above the pivot and i to hi records not below it; anything
    // between is in place.
    if (j - lo < hi - i) {
      QuickSort(lo, j, field, item);
      lo = i;
    } else {
      QuickSort(i, hi, field, item);
      hi = j;
    }
  }
}

// Widens the strict operators for float columns, because CompareFloat calls nearly equal numbers
// equal. For a column > 1000000, a stored 1000000.0000005 compares as 0 and would be lost under
// ntMore; ntMoreEqual keeps it. The index may therefore offer a few records too many, but does not
// drop one at the edge.
TExpressionType TVirtualLocalIndex::ServedOperation(const TVirtualConstraintItem& item, TFieldDesc* field) const {
  if (IsFloatField(field)) {
    if (item.Operation == ntMore) return ntMoreEqual;
    if (item.Operation == ntLess) return ntLessEqual;
  }
  return item.Operation;
}

// Answers -1, 0 or 1 for the record being below, equal to or above the value, and -2 when the two
// cannot be compared. Callers have to handle -2 before they use the sign.
int TVirtualLocalIndex::CompareWithValue(void* record, TVirtualConstraintItem& item) {
  if (!record) return -2;
  TFieldDesc* field = GetFieldDesc(Data->Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
  if (!field) return -2;
  const TVirtualValue& v = item.Value;
  if (item.IsPrepared) {
    if (IsIntegerField(field) && v.ValueType == vrInteger) return Data->CompareInteger(field, record, v.IntValue);
    if (IsFloatField(field) && v.ValueType == vrFloat) return Data->CompareFloat(field, record, v.FloatValue);
    // The text results are clamped so that a comparison answering, say, -5 comes out as -1 and is
    // not confused with the mark -2.
    if (IsAnsiStringField(field))
      return std::clamp(Data->CompareAnsiString(field, record, AnsiTextOf(v), item.Collation), -1, 1);
    if (IsWideStringField(field)) {
      std::u16string wide = v.ValueType == vrWideString ? v.WideStrValue : AnsiToWide(v.AnsiStrValue);
      return std::clamp(Data->CompareWideString(field, record, wide, item.Collation), -1, 1);
    }
    // The item was prepared, but its value does not have the kind this field needs.
    return -2;
  }
  return Data->CompareFieldWithValue(field, record, v.Value);
}

// Answers the first matching position, -1 when no record matches, and -2 when the index cannot
// serve the constraint, which is not the same as an empty result. The position is also kept in the
// plan.
int32_t TVirtualLocalIndex::FindFirst(TVirtualConstraint& plan) {
  plan.IndexPosition = -1;
  if (plan.IndexedItem < 0 || plan.IndexedItem >= static_cast<int32_t>(plan.Items.size())) return -2;
  TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(plan.IndexedItem)];
  if (item.Value.ValueType == vrNull) return -1;  // a comparison with NULL never holds
  if (item.FieldIndex < 0 || item.FieldIndex >= Data->FieldCount()) return -2;
  TFieldDesc* field = GetFieldDesc(Data->Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
  if (!field) return -2;
  TExpressionType op = ServedOperation(item, field);
  // Relies on the comparison operators lying together in the enumeration, from ntEqual to
  // ntLessEqual; one outside that range cannot be searched.
  if (op < ntEqual || op > ntLessEqual) return -2;
  // The matching records form one run in index order; the search finds
  // where it starts (a lower bound by the operator).
  int32_t lo = FirstNonNull, hi = Count() - 1, found = -1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = CompareWithValue(GetRecordData(Items[static_cast<size_t>(mid)]), item);
    if (c == -2) return -2;
    // A match may not be the first, so the search goes on to its left. For 10, 20, 20, 30 and
    // equality with 20, position 1 matches, then position 0 is too low, and the answer is 1.
    if (CompareResultMatches(op, c)) {
      found = mid;
      hi = mid - 1;
      continue;
    }
    bool right;
    switch (op) {
      // A record below the value lies before the run, one above it lies behind, so only the former
      // sends the search to the right.
      case ntEqual: case ntMoreEqual: right = c < 0; break;
      case ntMore: right = true; break;  // not above the value: the run is further on
      default: right = false; break;     // ntLess, ntLessEqual: the run starts at FirstNonNull
    }
    if (right) lo = mid + 1;
    else hi = mid - 1;
  }
  plan.IndexPosition = found;
  return found;
}

// Tells whether the record at a position still belongs to the run FindFirst located, which is how
// a walk along the index notices its end. Answers the position, or -1.
int32_t TVirtualLocalIndex::CheckPosition(int32_t position, TVirtualConstraint& plan) {
  plan.IndexPosition = -1;
  if (position < 0 || position >= Count() || plan.IndexedItem < 0 ||
      plan.IndexedItem >= static_cast<int32_t>(plan.Items.size()))
    return -1;
  // Noted before the record is tested, so the plan keeps the position even when the answer is -1
  // because the record does not match.
  plan.IndexPosition = position;
  TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(plan.IndexedItem)];
  if (item.Value.ValueType == vrNull) return -1;
  TFieldDesc* field = GetFieldDesc(Data->Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
  if (!field) return -1;
  int c = CompareWithValue(GetRecordData(Items[static_cast<size_t>(position)]), item);
  if (c == -2) return -1;
  // Uses the same widened operator as FindFirst, so both agree on where the run ends.
  return CompareResultMatches(ServedOperation(item, field), c) ? position : -1;
}

// ---------------------------------------------------------------------------

double ParseVirtualDateTime(uint16_t dataType, const std::string& text) {
  TDateTime value = 0;
  uint32_t fraction = 0;  // microseconds
  bool error = false;
  // The fixed ISO-like layout is tried first, so that text in this form reads the same under every
  // locale; the regional settings serve only as a second attempt.
  LiteTextToDateTime(dataType, text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", false, value, fraction, error);
  if (error) {
    const TFormatSettings& settings = DefaultFormatSettings();
    LiteTextToDateTime(dataType, text, settings.DateSeparator, settings.TimeSeparator, settings.ShortDateFormat,
                       settings.LongTimeFormat, false, value, fraction, error);
    // Text that neither layout can read gives day 0, with no exception.
    if (error) return 0;
  }
  // The fraction of a second counts away from day 0, as the time does.
  if (dataType != dtDate && fraction != 0) {
    // Turns microseconds into a part of a day: 500000 is half a second, about 0.0000058 of a day.
    const double part = static_cast<double>(fraction) / (86400.0 * 1e6);
    // In a negative TDateTime the fraction still counts forward in time: -1.25 is 06:00 on day -1,
    // so half a second later is slightly below -1.25, and the part has to be subtracted.
    value += value < 0 ? -part : part;
  }
  return value;
}
