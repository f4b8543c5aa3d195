/*
 * Gives SQLite columns numeric type codes, registers which type is fetched for a requested type,
 * and converts stored numbers to and from date-times. A column's code comes from its declared name
 * or from a SQLite storage class, and the fetch entries set up by the manager's constructor are
 * keyed by that code. The constructor also registers the date-time converters, which share one
 * helper for checked reading and one for checked writing of milliseconds. The manager is a single
 * shared object built on first use.
 */
#include "typemap/LiteDataTypeMapVirtual.h"

#include <cmath>
#include <cstring>

#include "platform/Exceptions.h"
#include "typemap/ConvertersInternal.h"

void RegisterLiteDBTypes(TDBTypeInfos& infos) {
  // The two flags go to Add unchanged: the Char, VarChar, Binary and VarBinary rows set len alone,
  // the Numeric, Decimal and Number rows set both. The rows cover every code from 601 to 633, so
  // each code the lookups below can return has a name here.
  struct Row { uint16_t code; const char* name; bool len; bool scale; };
  static const Row rows[] = {
      {601, "Integer", false, false},   {602, "Real", false, false},
      {603, "Text", false, false},      {604, "BLOB", false, false},
      {605, "Unknown", false, false},   {631, "Bit", false, false},
      {606, "TinyInt", false, false},   {608, "SmallInt", false, false},
      {607, "Int2", false, false},      {609, "Int", false, false},
      {610, "MediumInt", false, false}, {611, "BigInt", false, false},
      {612, "Unsigned BigInt", false, false}, {613, "Int8", false, false},
      {614, "Int64", false, false},     {615, "Char", true, false},
      {616, "VarChar", true, false},    {617, "CLOB", false, false},
      {618, "Float", false, false},     {619, "Double", false, false},
      {620, "Numeric", true, true},     {621, "Decimal", true, true},
      {622, "Number", true, true},      {623, "Money", false, false},
      {624, "Bool", false, false},      {625, "Binary", true, false},
      {626, "VarBinary", true, false},  {627, "Date", false, false},
      {628, "Time", false, false},      {629, "DateTime", false, false},
      {630, "Timestamp", false, false}, {632, "Timestamp with time zone", false, false},
      {633, "GUID", false, false},
  };
  for (const Row& r : rows) infos.Add(r.code, r.name, r.len, r.scale);
}

// ---------------------------------------------------------------------------
// Declared type names.

namespace {
enum class Match { Is, StartsWith, Contains };
struct NameRule { Match match; const char* word; uint16_t code; };

// The comparison is exact and the rule words are upper case, so a name in lower case matches no
// rule.
bool Matches(std::string_view name, const NameRule& r) {
  switch (r.match) {
    case Match::Is: return name == r.word;
    // substr stops at the end of the name, so a name shorter than the word compares unequal
    // instead of being read past its end.
    case Match::StartsWith: return name.substr(0, std::strlen(r.word)) == r.word;
    case Match::Contains: return name.find(r.word) != std::string_view::npos;
  }
  return false;
}

// Checked in order; the first that holds decides. "INTEGER" (601 or 611)
// is handled before the list's entry for it.
const NameRule LiteNameRules[] = {
    {Match::Is, "NULL", 605},
    {Match::Is, "INT2", 608}, {Match::StartsWith, "SMALLINT", 608},
    {Match::StartsWith, "SMALL INT", 608},
    {Match::StartsWith, "TINYINT", 606}, {Match::StartsWith, "TINY INT", 606},
    {Match::StartsWith, "BIGINT", 611}, {Match::StartsWith, "BIG INT", 611},
    {Match::StartsWith, "UNSIGNED BIGINT", 612}, {Match::StartsWith, "UNSIGNED BIG INT", 612},
    {Match::Is, "INT8", 612}, {Match::Is, "INT64", 612},
    {Match::Is, "INTEGER", 0},  // 601, or 611 with the 64-bit integer setting
    {Match::Is, "INT", 609},
    {Match::StartsWith, "MEDIUMINT", 610}, {Match::StartsWith, "MEDIUM INT", 610},
    {Match::Contains, "INT", 609},
    {Match::Contains, "VARCHAR", 616},
    {Match::Contains, "CHAR", 615},
    {Match::Contains, "TEXT", 603},
    {Match::StartsWith, "CLOB", 617},
    {Match::Contains, "BLOB", 604},
    {Match::Contains, "FLOA", 618},
    {Match::Contains, "REAL", 602},
    {Match::Contains, "DOUB", 619},
    {Match::Is, "NUMERIC", 620}, {Match::Is, "DECIMAL", 621}, {Match::Is, "NUMBER", 622},
    {Match::Is, "MONEY", 623}, {Match::Is, "CURRENCY", 623},
    {Match::StartsWith, "BOOL", 624},
    {Match::Is, "BINARY", 625}, {Match::Is, "VARBINARY", 626},
    {Match::Is, "DATE", 627}, {Match::Is, "TIME", 628}, {Match::Is, "DATETIME", 629},
    {Match::Is, "TIMESTAMP", 630}, {Match::Is, "TIMESTAMPTZ", 632}, {Match::Is, "BIT", 631},
    {Match::Is, "GUID", 633},
};
}  // namespace

uint16_t TLiteConverterManager::LiteDBType(std::string_view name, bool integerAsBigInt) {
  // Order matters because later rules are broader. "BIGINT" must meet its own rule (611) before
  // the one for any name containing "INT" (609), and "NVARCHAR(50)" must meet "VARCHAR" (616)
  // before "CHAR" (615). The Is rules allow no suffix: "INTEGER" takes the rule with code 0, while
  // "INTEGER(10)" falls through to 609.
  for (const NameRule& r : LiteNameRules) {
    if (!Matches(name, r)) continue;
    // Code 0 is only a marker in the rule list and is never returned; it means that the setting
    // chooses between 601 and 611.
    if (r.code == 0) return integerAsBigInt ? 611 : 601;
    return r.code;
  }
  // An empty name, or one that no rule matches such as "DATETIME2", is treated as Unknown.
  return 605;
}

uint16_t TLiteConverterManager::LiteDBTypeBySQLiteType(int storageClass, bool integerAsBigInt) {
  // The cases are SQLite's own storage class numbers: 1 integer, 2 float, 3 text, 4 blob, 5 null.
  // A null says nothing about the column's type, hence 605.
  switch (storageClass) {
    case 1: return integerAsBigInt ? 611 : 601;
    case 2: return 618;
    case 3: return 603;
    case 4: return 604;
    case 5: return 605;
  }
  ACCESS_ASSERT_MSG(false, "Unknown SQLite storage class");
  return 605;
}

uint16_t TLiteConverterManager::GetDBType(std::string_view typeName, bool integerAsBigInt) const {
  // No state of the manager is used, so the same name and setting give the same code through any
  // instance.
  return LiteDBType(typeName, integerAsBigInt);
}

uint16_t TLiteConverterManager::GetDBTypeBySQLiteType(int storageClass,
                                                      bool integerAsBigInt) const {
  return LiteDBTypeBySQLiteType(storageClass, integerAsBigInt);
}

// ---------------------------------------------------------------------------
// Fetch entries.

void RegisterIntegerFetchConverters(TConverterManager& m, uint16_t dbType, int width);
void RegisterDecimalFetchConverters(TConverterManager& m, uint16_t dbType, bool withText);
void RegisterTextFetchConverters(TConverterManager& m, uint16_t dbType, bool withAlt);
void RegisterUnknownFetchConverters(TConverterManager& m, uint16_t dbType);

// The result is signed even when the request was unsigned, and any width other than 8, 16 or 32
// gives dtInt64.
static uint16_t SignedOfWidth(int bits) {
  switch (bits) {
    case 8: return dtInt8;
    case 16: return dtInt16;
    case 32: return dtInt32;
    default: return dtInt64;
  }
}

// A request for an n-bit integer fetches the signed integer of max(n, width).
void RegisterIntegerFetchConverters(TConverterManager& m, uint16_t dbType, int width) {
  static const struct { uint16_t dt; int bits; } ints[] = {
      {dtInt8, 8},   {dtUInt8, 8},   {dtInt16, 16}, {dtUInt16, 16},
      {dtInt32, 32}, {dtUInt32, 32}, {dtInt64, 64}, {dtUInt64, 64}};
  // Taking the larger width keeps a wide column from being fetched into a narrow integer just
  // because the request is narrow. For code 609 (width 32), a dtInt8 request fetches dtInt32,
  // while a dtInt64 request still fetches dtInt64.
  for (const auto& i : ints)
    m.RegisterFetchConverterFunc(dbType, i.dt, SignedOfWidth(std::max(i.bits, width)), nullptr,
                                 nullptr);
  m.RegisterFetchConverterFunc(dbType, dtCurrency, dtFloat, nullptr, nullptr);
  for (uint16_t dt : {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob})
    m.RegisterFetchConverter(dbType, dt);
}

void RegisterDecimalFetchConverters(TConverterManager& m, uint16_t dbType, bool withText) {
  // Each band is a precision range with the signed width that holds all its values: 4 digits reach
  // 9999 (16 bits), 9 digits reach 999999999 (32 bits), and 10 or more take 64 bits. An upper
  // bound of -1 leaves the range open.
  static const struct { int32_t lo, hi; int width; } bands[] = {{1, 4, 16}, {5, 9, 32}, {10, -1, 64}};
  static const struct { uint16_t dt; int bits; } ints[] = {
      {dtInt8, 8}, {dtInt16, 16}, {dtUInt16, 16}, {dtInt32, 32},
      {dtUInt32, 32}, {dtInt64, 64}, {dtUInt64, 64}};
  // These entries apply to scale 0 only, so a column with decimals is not matched to an integer
  // fetch here. With precision 6, a dtInt8 request gives max(8, 32) and fetches dtInt32.
  for (const auto& b : bands)
    for (const auto& i : ints)
      m.RegisterFetchConverterRangeFunc(dbType, b.lo, b.hi, 0, 0, i.dt,
                                        SignedOfWidth(std::max(i.bits, b.width)), nullptr,
                                        nullptr);
  // The counterpart for columns with decimals: any precision, scale 1 or more.
  for (uint16_t dt : {dtFloat, dtCurrency, dtBCD, dtFMTBCD})
    m.RegisterFetchConverterRange(dbType, -1, -1, 1, -1, dt);
  if (withText)
    for (uint16_t dt : {dtString, dtWideString}) m.RegisterFetchConverter(dbType, dt);
  for (uint16_t dt : {dtMemo, dtWideMemo, dtBlob}) m.RegisterFetchConverter(dbType, dt);
}

// Short text up to 65535 characters, long text from 65536 on.
void RegisterTextFetchConverters(TConverterManager& m, uint16_t dbType, bool withAlt) {
  struct Req { uint16_t dt, shortType, longType; };
  const Req reqs[] = {{dtString, dtString, dtMemo},
                      {dtStringAlt, dtString, dtMemo},
                      {dtWideString, dtWideString, dtWideMemo},
                      {dtWideStringAlt, dtWideString, dtWideMemo}};
  for (const Req& r : reqs) {
    if (!withAlt && (r.dt == dtStringAlt || r.dt == dtWideStringAlt)) continue;
    // The two length ranges meet at 65535 and 65536 without overlap, so a given length matches one
    // entry of the pair. Change both bounds together.
    m.RegisterFetchConverterRangeFunc(dbType, -1, 65535, -1, -1, r.dt, r.shortType, nullptr, nullptr);
    m.RegisterFetchConverterRangeFunc(dbType, 65536, -1, -1, -1, r.dt, r.longType, nullptr, nullptr);
  }
}

// "as" pairs: request, fetched type.
static void RegisterPairs(TConverterManager& m, uint16_t dbType,
                          std::initializer_list<std::pair<uint16_t, uint16_t>> pairs) {
  for (const auto& p : pairs) m.RegisterFetchConverterFunc(dbType, p.first, p.second, nullptr, nullptr);
}

// With no declared type to rely on, requests are widened: the 8, 16 and 32-bit integer requests
// listed fetch dtInt32, and string requests fetch the memo type of the same character width.
void RegisterUnknownFetchConverters(TConverterManager& m, uint16_t dbType) {
  RegisterPairs(m, dbType,
                {{0, 0}, {dtBoolean, dtUInt16}, {dtMemo, dtMemo}, {dtWideMemo, dtWideMemo},
                 {dtBlob, dtBlob}, {dtString, dtMemo}, {dtWideString, dtWideMemo},
                 {dtInt8, dtInt32}, {dtInt16, dtInt32}, {dtUInt16, dtInt32}, {dtInt32, dtInt32},
                 {dtUInt32, dtInt32}, {dtInt64, dtInt64}, {dtUInt64, dtInt64}, {dtBCD, dtBCD},
                 {dtFMTBCD, dtFMTBCD}, {dtFloat, dtFloat}, {dtCurrency, dtCurrency},
                 {dtDate, dtDate}, {dtTime, dtTime}, {dtDateTime, dtDateTime},
                 {dtBytes, dtBytes}, {dtVarBytes, dtVarBytes}, {dtExtended, dtExtended}});
}

// Codes 602, 618, 619, 623, 624 and 631 get no fetch entries here. A new type code needs its
// entries added in this constructor as well as a row in the name table.
TLiteConverterManager::TLiteConverterManager() {
  TConverterManager& m = *this;
  for (uint16_t code : {604, 617})
    RegisterPairs(m, code, {{dtMemo, dtMemo}, {dtWideMemo, dtWideMemo}, {dtString, dtMemo},
                            {dtWideString, dtWideMemo}});
  RegisterTextFetchConverters(m, 615, true);
  RegisterTextFetchConverters(m, 616, false);
  RegisterPairs(m, 603,
                {{dtMemo, dtMemo}, {dtWideMemo, dtWideMemo}, {dtString, dtMemo},
                 {dtWideString, dtWideMemo}, {0, 0}, {dtBoolean, dtMemo}, {dtInt8, dtInt8},
                 {dtInt16, dtInt16}, {dtUInt16, dtUInt16}, {dtInt32, dtInt32},
                 {dtUInt32, dtUInt32}, {dtInt64, dtInt64}, {dtBCD, dtBCD}, {dtFMTBCD, dtFMTBCD},
                 {dtFloat, dtFloat}, {dtCurrency, dtCurrency}, {dtDate, dtDate},
                 {dtTime, dtTime}, {dtDateTime, dtDateTime}, {dtBytes, dtBytes},
                 {dtVarBytes, dtVarBytes}});
  static const struct { uint16_t code; int width; } ints[] = {
      {601, 32}, {606, 8}, {608, 16}, {607, 16}, {609, 32},
      {610, 32}, {611, 64}, {612, 64}, {613, 64}, {614, 64}};
  // The width is the column's storage size in bits and acts as the lower limit for the fetched
  // integer.
  for (const auto& i : ints) RegisterIntegerFetchConverters(m, i.code, i.width);
  for (uint16_t code : {620, 621, 622}) RegisterDecimalFetchConverters(m, code, false);
  for (uint16_t code : {625, 626})
    for (uint16_t dt : {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob})
      m.RegisterFetchConverter(code, dt);
  for (uint16_t code : {627, 628})
    for (uint16_t dt : {dtDateTime, dtMemo, dtWideMemo, dtBlob}) m.RegisterFetchConverter(code, dt);
  for (uint16_t dt : {dtTime, dtDate, dtMemo, dtWideMemo, dtBlob}) m.RegisterFetchConverter(629, dt);
  for (uint16_t code : {630, 632})
    for (uint16_t dt : {dtTime, dtDate, dtDateTime, dtFloat, dtExtended, dtMemo, dtWideMemo, dtBlob})
      m.RegisterFetchConverter(code, dt);
  // Text, memo and blob requests all fetch the value as dtGuid, not as the requested type.
  for (uint16_t dt : {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob})
    m.RegisterFetchConverterFunc(633, dt, dtGuid, nullptr, nullptr);
  RegisterUnknownFetchConverters(m, 605);

  // Each call registers both directions, first type to second and then back. Integers are read as
  // Unix seconds, floats as Julian days.
  RegisterOnDemandConverter(dtInt32, dtDateTime, TLiteDataConverters::Int32ToDateTime,
                            TLiteDataConverters::DateTimeToInt32);
  RegisterOnDemandConverter(dtInt64, dtDateTime, TLiteDataConverters::Int64ToDateTime,
                            TLiteDataConverters::DateTimeToInt64);
  RegisterOnDemandConverter(dtFloat, dtDateTime, TLiteDataConverters::FloatToDateTime,
                            TLiteDataConverters::DateTimeToFloat);
}

TLiteConverterManager& LiteConverterManager() {
  static TLiteConverterManager* manager = [] {
    // The result is discarded; the call matters for its effect, which has to come before the
    // manager is constructed.
    DBTypeInfos();
    return new TLiteConverterManager();
  }();
  return *manager;
}

// ---------------------------------------------------------------------------
// Unix seconds and Julian days, on the platform's millisecond line (the
// millisecond form of dtDateTime counts from 0001-01-01 as day 1).

namespace {
using typemap_detail::Rd;
using typemap_detail::Wr;
using typemap_detail::ZeroDateTimeMSecs;
constexpr double MSecsPerDayD = MSecsPerDay;
constexpr double MaxMSecs = (typemap_detail::MaxDay + 1.0) * MSecsPerDayD;  // day after 9999-12-31

TConvertStatus WriteMSecs(TConvertInfo& info, double msecs) {
  // Valid values run from the start of day 1 up to, but not including, MaxMSecs. For scale,
  // 1970-01-01 is day 719163, so its midnight is 719163 * 86400000 = 62135683200000. The finite
  // test is needed because NaN would pass both comparisons.
  if (!std::isfinite(msecs) || msecs < MSecsPerDayD || msecs >= MaxMSecs) {
    // The substitute is written only when errors are ignored; otherwise the destination keeps its
    // old content. The status is an error either way.
    if (info.IgnoreConvertErrors) Wr<double>(info.Dest, ZeroDateTimeMSecs);
    return csInvalidDateTimeValue;
  }
  // Rounding removes the noise of Julian day input: near today's dates a double resolves only
  // about 0.04 ms of a day count.
  Wr<double>(info.Dest, std::nearbyint(msecs));
  return csSuccess;
}

// The source's millisecond form, refused when its day is below 1 or its
// milliseconds negative.
bool ReadMSecs(const TConvertInfo& info, double& msecs) {
  // Truncation comes before the range test, so a value a fraction below day 1 is refused rather
  // than rounded up into it.
  msecs = std::trunc(Rd<double>(info.Source));
  return std::isfinite(msecs) && msecs >= MSecsPerDayD && msecs < MaxMSecs;
}
}  // namespace

TConvertStatus TLiteDataConverters::Int32ToDateTime(TConvertInfo& info) {
  const int32_t s = Rd<int32_t>(info.Source);
  // 32-bit seconds span only 1901 to 2038, so the range check in WriteMSecs matters for the other
  // two sources.
  return WriteMSecs(info, UnixToMSecs(static_cast<double>(s)));
}

TConvertStatus TLiteDataConverters::Int64ToDateTime(TConvertInfo& info) {
  const int64_t s = Rd<int64_t>(info.Source);
  // The cast to double is inexact beyond 2^53, but seconds that large lie far past year 9999 and
  // are refused anyway.
  return WriteMSecs(info, UnixToMSecs(static_cast<double>(s)));
}

TConvertStatus TLiteDataConverters::FloatToDateTime(TConvertInfo& info) {
  const double jd = Rd<double>(info.Source);
  return WriteMSecs(info, JulianDateToMSecs(jd));
}

TConvertStatus TLiteDataConverters::DateTimeToInt32(TConvertInfo& info) {
  double ms;
  // An unreadable source leaves the destination untouched even with IgnoreConvertErrors, unlike
  // the overflow case below.
  if (!ReadMSecs(info, ms)) return csInvalidDateTimeValue;
  // Rounds to the nearest second, with ties going to the even one in the default rounding mode:
  // 1.5 and 2.5 both give 2.
  const double s = std::nearbyint(MSecsToUnix(ms));
  // The test must precede the cast, since converting an out-of-range double to int32_t is
  // undefined. 2038-01-19 03:14:08 is 2147483648 seconds, one too many, and is clipped to
  // INT32_MAX when errors are ignored.
  if (s < -2147483648.0 || s > 2147483647.0) {
    if (info.IgnoreConvertErrors) {
      Wr<int32_t>(info.Dest, s < 0 ? INT32_MIN : INT32_MAX);
    }
    return csValueOutOfRange;
  }
  Wr<int32_t>(info.Dest, static_cast<int32_t>(s));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::DateTimeToInt64(TConvertInfo& info) {
  double ms;
  if (!ReadMSecs(info, ms)) return csInvalidDateTimeValue;
  // No overflow test is needed: ReadMSecs limits the date to years 1 to 9999, which is at most
  // about 2.5E11 seconds.
  Wr<int64_t>(info.Dest, static_cast<int64_t>(std::nearbyint(MSecsToUnix(ms))));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::DateTimeToFloat(TConvertInfo& info) {
  double ms;
  if (!ReadMSecs(info, ms)) return csInvalidDateTimeValue;
  // Left unrounded, because the fraction carries the time of day. Julian days start at noon, so a
  // midnight ends in .5, as 1970-01-01 does with 2440587.5.
  Wr<double>(info.Dest, MSecsToJulianDate(ms));
  return csSuccess;
}
