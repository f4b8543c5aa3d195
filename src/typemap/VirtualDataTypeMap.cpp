/*
 * Maps the virtual-table layer's codes to display names, declared type words, SQLite storage
 * classes and internal data types, and registers the fetch converters for those codes. The lookups
 * scan static tables from the top and return the first match, so row order matters wherever a key
 * repeats. A miss gives 5000 when a code is wanted and 0 when a data type is wanted. The manager's
 * constructor does the registrations, and VirtualConverterManager() builds the one shared instance
 * on first use.
 */
#include "typemap/VirtualDataTypeMap.h"

#include <algorithm>

// The len flag is true for the string, byte and array types, such as String, VarBytes and Array,
// and false for numbers, dates and long values. The codes must stay equal to the TVirtualDBType
// values.
void RegisterVirtualDBTypes(TDBTypeInfos& infos) {
  struct Row { uint16_t code; const char* name; bool len; };
  static const Row rows[] = {
      {5001, "String", true},     {5003, "WideString", true}, {5005, "Char", true},
      {5006, "WideChar", true},   {5007, "TinyInt", false},   {5008, "Byte", false},
      {5009, "SmallInt", false},  {5010, "Integer", false},   {5011, "Word", false},
      {5012, "LongWord", false},  {5013, "Int64", false},     {5014, "UInt64", false},
      {5015, "Single", false},    {5016, "Float", false},     {5017, "Extended", false},
      {5018, "Currency", false},  {5019, "Numeric", false},   {5020, "BCD", false},
      {5021, "FmtBCD", false},    {5022, "Date", false},      {5023, "Time", false},
      {5024, "DateTime", false},  {5025, "Timestamp", false}, {5026, "TimestampOffset", false},
      {5027, "Boolean", false},   {5028, "Bytes", true},      {5029, "VarBytes", true},
      {5030, "ExtVarBytes", true}, {5031, "BLOB", false},     {5032, "Memo", false},
      {5033, "WideMemo", false},  {5034, "Object", false},    {5035, "Array", true},
      {5036, "Table", false},     {5037, "GUID", false},      {5038, "Cursor", false},
      {5039, "XML", false},
  };
  for (const Row& r : rows) infos.Add(r.code, r.name, r.len, false);
}

namespace {
// Several words may share one code: FLOAT and DOUBLE both give 5016, MONEY and CURRENCY both give
// 5018. A code therefore doesn't tell which word declared the column.
struct Word { const char* name; uint16_t code; };
// Whole-name, case-sensitive; the words a row source declares its columns in.
const Word VirtualWords[] = {
    {"BOOLEAN", 5027},  {"TINYINT", 5007},   {"BYTE", 5008},       {"SMALLINT", 5009},
    {"INTEGER", 5010},  {"WORD", 5011},      {"LONGWORD", 5012},   {"BIGINT", 5013},
    {"UBIGINT", 5014},  {"EXTVARCHAR", 5002}, {"CHAR", 5005},      {"WCHAR", 5006},
    {"VARCHAR", 5001},  {"WVARCHAR", 5003},  {"EXTWVARCHAR", 5004}, {"TEXT", 5032},
    {"WTEXT", 5033},    {"REAL", 5015},      {"FLOAT", 5016},      {"DOUBLE", 5016},
    {"EXTENDED", 5017}, {"MONEY", 5018},     {"CURRENCY", 5018},   {"DATE", 5022},
    {"TIME", 5023},     {"DATETIME", 5024},  {"TIMESTAMP", 5025},  {"TIMESTAMPOFFSET", 5026},
    {"BCD", 5020},      {"NUMERIC", 5019},   {"FMTBCD", 5021},     {"BLOB", 5031},
    {"BYTES", 5028},    {"VARBYTES", 5029},  {"EXTVARBYTES", 5030}, {"ARRAY", 5035},
    {"OBJECT", 5034},   {"GUID", 5037},      {"CURSOR", 5038},     {"XML", 5039},
    {"ATABLE", 5036},
};

// Virtual code <-> internal data type.
struct Pair { uint16_t code; uint16_t dataType; };
// Not reversible, because 5001 and 5005 both give dtString, and 5003 and 5006 both give
// dtWideString. That is why the way back has its own table. The 0 for 5019 reads the same as a
// code without a row.
const Pair CodeToData[] = {
    {5001, dtString},      {5002, dtExtString},   {5003, dtWideString},
    {5004, dtExtWideString}, {5005, dtString},    {5006, dtWideString},
    {5007, dtInt8},        {5008, dtUInt8},       {5009, dtInt16},
    {5010, dtInt32},       {5011, dtUInt16},      {5012, dtUInt32},
    {5013, dtInt64},       {5014, dtUInt64},      {5015, dtSingle},
    {5016, dtFloat},       {5017, dtExtended},    {5018, dtCurrency},
    {5019, 0},             {5020, dtBCD},         {5021, dtFMTBCD},
    {5022, dtDate},        {5023, dtTime},        {5024, dtDateTime},
    {5025, dtSQLTimeStamp}, {5026, dtSQLTimeStampOffset}, {5027, dtBoolean},
    {5028, dtBytes},       {5029, dtVarBytes},    {5030, dtExtVarBytes},
    {5031, dtBlob},        {5032, dtMemo},        {5033, dtWideMemo},
    {5034, dtObject},      {5035, dtArray},       {5036, dtObjectRef},
    {5037, dtGuid},        {5038, 40},            {5039, 41},
};
// Here 5005 and 5006 pair with the Alt string types, so dtString leads to 5001 and dtWideString to
// 5003. A round trip can change the type: dtStringAlt gives 5005, which CodeToData turns into
// dtString. No row leads back to 5019.
const Pair DataToCode[] = {
    {5001, dtString},      {5002, dtExtString},   {5003, dtWideString},
    {5004, dtExtWideString}, {5005, dtStringAlt}, {5006, dtWideStringAlt},
    {5007, dtInt8},        {5008, dtUInt8},       {5009, dtInt16},
    {5010, dtInt32},       {5011, dtUInt16},      {5012, dtUInt32},
    {5013, dtInt64},       {5014, dtUInt64},      {5015, dtSingle},
    {5016, dtFloat},       {5017, dtExtended},    {5018, dtCurrency},
    {5020, dtBCD},         {5021, dtFMTBCD},      {5022, dtDate},
    {5023, dtTime},        {5024, dtDateTime},    {5025, dtSQLTimeStamp},
    {5026, dtSQLTimeStampOffset}, {5027, dtBoolean}, {5028, dtBytes},
    {5029, dtVarBytes},    {5030, dtExtVarBytes}, {5031, dtBlob},
    {5032, dtMemo},        {5033, dtWideMemo},    {5034, dtObject},
    {5035, dtArray},       {5036, dtObjectRef},   {5037, dtGuid},
    {5038, 40},            {5039, 41},
};
}  // namespace

// The caller must pass the bare upper-case word: "VARCHAR" gives 5001, but "varchar" and
// "VARCHAR(20)" match no row and give 5000.
uint16_t TVirtualConverterManager::VirtualDBType(std::string_view typeName) {
  for (const Word& w : VirtualWords)
    if (typeName == w.name) return w.code;
  return 5000;
}

// Integers take the 64-bit code 5013, since a storage class says nothing about the declared width.
// Class 5, NULL, has its own code 5040, distinct from the 5000 of an unknown type.
uint16_t TVirtualConverterManager::VirtualDBTypeBySQLiteType(int storageClass) {
  switch (storageClass) {
    case 1: return 5013;
    case 2: return 5016;
    case 3: return 5001;
    case 4: return 5031;
    case 5: return 5040;
  }
  // Unlike an unknown type name, which quietly gives 5000, a class outside 1 to 5 is treated as a
  // programming error.
  ACCESS_ASSERT_MSG(false, "Unknown SQLite storage class");
  return 5000;
}

// The integerAsBigInt flag has no effect in this layer: "INTEGER" gives 5010 whether it is set or
// not.
uint16_t TVirtualConverterManager::GetDBType(std::string_view typeName, bool) const {
  return VirtualDBType(typeName);
}

uint16_t TVirtualConverterManager::GetDBTypeBySQLiteType(int storageClass, bool) const {
  return VirtualDBTypeBySQLiteType(storageClass);
}

// A result of 0 covers codes without a row, such as 5000 and 5040, as well as 5019, so callers
// can't tell these cases apart.
uint16_t TVirtualConverterManager::GetDataType(uint16_t dbType) {
  for (const Pair& p : CodeToData)
    if (p.code == dbType) return p.dataType;
  return 0;
}

uint16_t TVirtualConverterManager::GetDBTypeOfDataType(uint16_t dataType) {
  for (const Pair& p : DataToCode)
    if (p.dataType == dataType) return p.code;
  return 5000;
}

// A changed parameter list has to be repeated in these declarations; otherwise the calls below
// still compile against the old overload and fail at link time.
void RegisterIntegerFetchConverters(TConverterManager& m, uint16_t dbType, int width);
void RegisterDecimalFetchConverters(TConverterManager& m, uint16_t dbType, bool withText);
void RegisterTextFetchConverters(TConverterManager& m, uint16_t dbType, bool withAlt);
void RegisterUnknownFetchConverters(TConverterManager& m, uint16_t dbType);

TVirtualConverterManager::TVirtualConverterManager() {
  TConverterManager& m = *this;
  for (uint16_t code : {5001, 5003, 5005, 5006}) RegisterTextFetchConverters(m, code, true);
  // Signed and unsigned codes of one size share a width, for example 5010 and 5012 with 32.
  static const struct { uint16_t code; int width; } ints[] = {
      {5007, 8}, {5008, 8}, {5009, 16}, {5011, 16}, {5010, 32}, {5012, 32}, {5013, 64}, {5014, 64}};
  for (const auto& i : ints) RegisterIntegerFetchConverters(m, i.code, i.width);

  const uint16_t textAndLong[] = {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob};
  // Registers each listed pair for the code with null for the last two arguments, then, if asked,
  // the five text and long types on top. Code 5015 thus gets 3 + 5 = 8 registrations, and 5022
  // gets 1 + 5 = 6.
  auto pairs = [&](uint16_t code, std::initializer_list<std::pair<uint16_t, uint16_t>> list,
                   bool withTextAndLong) {
    for (const auto& p : list) m.RegisterFetchConverterFunc(code, p.first, p.second, nullptr, nullptr);
    if (withTextAndLong)
      for (uint16_t dt : textAndLong) m.RegisterFetchConverter(code, dt);
  };
  pairs(5015, {{dtFloat, dtFloat}, {dtExtended, dtExtended}, {dtCurrency, dtFloat}}, true);
  pairs(5016, {{dtSingle, dtFloat}, {dtExtended, dtExtended}, {dtCurrency, dtFloat}}, true);
  pairs(5017, {{dtSingle, dtExtended}, {dtFloat, dtExtended}, {dtCurrency, dtExtended}}, true);
  pairs(5018, {{dtSingle, dtSingle}, {dtFloat, dtFloat}, {dtCurrency, dtCurrency}}, true);
  RegisterDecimalFetchConverters(m, 5019, true);
  pairs(5022, {{dtDateTime, dtDateTime}}, true);
  pairs(5023, {{dtDateTime, dtDateTime}}, true);
  pairs(5024, {{dtTime, dtDateTime}, {dtDate, dtDateTime}}, true);
  pairs(5025, {{dtTime, dtSQLTimeStamp}, {dtDate, dtSQLTimeStamp}, {dtDateTime, dtSQLTimeStamp}},
        true);
  // The flag is false because these lists already name both string and both memo targets; passing
  // true would register those four again and add dtBlob.
  for (uint16_t code : {5032, 5033})
    pairs(code, {{dtMemo, dtMemo}, {dtWideMemo, dtWideMemo}, {dtString, dtMemo}, {dtWideString, dtMemo}},
          false);
  // 5040 is what storage class 5 maps to, so a value that is NULL in SQLite still finds
  // converters.
  RegisterUnknownFetchConverters(m, 5040);
}

// The static initializer runs once, even with several threads calling, and DBTypeInfos() runs
// before the constructor starts registering. The instance is never deleted, so the reference stays
// usable while other statics are destroyed at exit.
TVirtualConverterManager& VirtualConverterManager() {
  static TVirtualConverterManager* manager = [] {
    DBTypeInfos();
    return new TVirtualConverterManager();
  }();
  return *manager;
}
