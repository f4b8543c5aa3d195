// Registries, managers, type descriptions and map rules.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "typemap/AccessDataTypeMap.h"
#include "typemap/CRDataTypeMap.h"
#include "typemap/DataConverters.h"
#include "typemap/JetDataTypeMap.h"
#include "typemap/LiteDataTypeMapVirtual.h"
#include "typemap/VirtualDataTypeMap.h"

namespace {

// Checks the converter registries from the hash table up to the provider interfaces: lookups by
// type pair, fetch lookups by database type, length and scale, type names, and map rules. A fetch
// entry names the type to read, and an on-demand converter then turns it into the requested one,
// so the tests cover both steps and their agreement. Some tests build their own managers, while
// the layer managers are shared objects whose registered counts are pinned. Expected errors go
// through one helper that turns a thrown message into a string to compare, or gives "(none)" when
// the call returns.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(none)";
}

TEST(ConverterDictionary, HashAndCapacities) {
  EXPECT_EQ(TConverterDictionary::HashOf(0, 0), 43);
  // Slot counts are powers of two with spare room: 6 fits into 8, but 7 already takes 16 and 256
  // takes 512. The smallest table made for a positive request here has 4 slots.
  for (auto [request, slots] : std::vector<std::pair<int, int>>{{6, 8}, {7, 16}, {256, 512}, {1024, 2048}, {1, 4}}) {
    TOnDemandConverterDictionary d(request);
    EXPECT_EQ(d.Capacity(), slots) << request;
    // The threshold is half the slots, so a table made for 6 entries (8 slots, threshold 4) still
    // grows before all six are in.
    EXPECT_EQ(d.GrowThreshold(), slots / 2);
  }
  EXPECT_EQ(ErrorOf([] { TOnDemandConverterDictionary d(-1); }), "List capacity out of bounds");
  // A table made for nothing has no slots at all, so a lookup must answer without probing; the
  // first Add allocates four.
  TOnDemandConverterDictionary empty(0);
  EXPECT_EQ(empty.Capacity(), 0);
  EXPECT_EQ(empty.Find(1, 2), nullptr);
  empty.Add(std::make_unique<TOnDemandConverter>(0, 0, nullptr, nullptr));
  EXPECT_EQ(empty.Capacity(), 4);
  // Type pair 0, 0 is an ordinary key and must not be mistaken for an empty slot.
  ASSERT_NE(empty.Find(0, 0), nullptr);
  // Growth at half load keeps every entry findable.
  for (uint16_t i = 1; i < 200; ++i) empty.Add(std::make_unique<TOnDemandConverter>(i, i + 1, nullptr, nullptr));
  EXPECT_EQ(empty.Count(), 200);
  // 200 entries pass the threshold of 256 slots, which is 128, and so need 512.
  EXPECT_EQ(empty.Capacity(), 512);
  for (uint16_t i = 1; i < 200; ++i) EXPECT_NE(empty.Find(i, i + 1), nullptr);
  // A capacity below the 200 entries held is refused, since it would lose some of them.
  EXPECT_EQ(ErrorOf([&] { empty.SetCapacity(100); }), "List capacity out of bounds");
}

TEST(ConverterDictionary, DuplicatesAndFetchBounds) {
  TConverterManager m;
  // The constructor has already registered this pair; a second registration raises an error and
  // does not replace the first.
  EXPECT_EQ(ErrorOf([&] { m.RegisterOnDemandConverter(dtBoolean, dtInt8, nullptr, nullptr); }),
            "List does not allow duplicates");
  // The refused entry leaves the count as it was.
  EXPECT_EQ(m.OnDemandConverters().Count(), 756);
  // The numbers after the database type are the lowest and highest length, then the lowest and
  // highest scale, with -1 for no limit. Then come the requested type and the type to fetch.
  m.RegisterFetchConverterRangeFunc(616, 1, 255, -1, -1, dtString, dtString, nullptr, nullptr);
  m.RegisterFetchConverterRangeFunc(616, 256, 8000, -1, -1, dtString, dtMemo, nullptr, nullptr);
  EXPECT_EQ(m.FindFetchConverter(616, 300, -1, dtString)->FieldType, dtMemo);
  EXPECT_EQ(m.FindFetchConverter(616, 10, -1, dtString)->FieldType, dtString);
  // An unknown length (-1) takes the range registered first, 1 to 255, so the order of
  // registration matters.
  EXPECT_EQ(m.FindFetchConverter(616, -1, -1, dtString)->FieldType, dtString);
  // No range covers 9000, and the answer is null rather than the nearest range.
  EXPECT_EQ(m.FindFetchConverter(616, 9000, -1, dtString), nullptr);
  // The other registration method shares the same table, so the same range for the same requested
  // type is a duplicate there too.
  EXPECT_EQ(ErrorOf([&] { m.RegisterFetchConverterRange(616, 1, 255, -1, -1, dtString); }),
            "List does not allow duplicates");
}

TEST(ConverterManager, BaseRegistry) {
  TConverterManager m;
  EXPECT_EQ(m.GetDBProvider(), 0);
  EXPECT_EQ(m.OnDemandConverters().Count(), 756);
  // 1024 slots would allow 512 entries at half load; 756 need the next size.
  EXPECT_EQ(m.OnDemandConverters().Capacity(), 2048);
  EXPECT_EQ(m.FetchConverters().Capacity(), 512);
  // Every registered entry has its converter and back-converter.
  int missing = 0;
  for (const auto& item : m.OnDemandConverters().Items()) {
    // The list holds the raw slots of the hash table, including the unoccupied ones.
    if (!item.Value) continue;
    auto& c = static_cast<TOnDemandConverter&>(*item.Value);
    if (!c.Converter || !c.BackConverter) {
      // Counts on and names each incomplete pair, so one run shows them all.
      ++missing;
      ADD_FAILURE() << "pair " << c.SourceType << " -> " << c.DestType;
    }
  }
  EXPECT_EQ(missing, 0);

  struct Presence { uint16_t s, d; bool present; };
  // Absent pairs are pinned as well. A type paired with itself is not registered as a rule:
  // dtString and dtBCD have such an entry, dtInt32 and dtCurrency have none. Nor does one
  // direction imply the other, as dtExtBytes to dtInt8 shows.
  for (const Presence& p : std::vector<Presence>{
           {dtInt32, dtInt32, false}, {dtSQLTimeStamp, dtVariant, false}, {dtMemo, dtVariant, false},
           {dtInt8, dtExtBytes, false}, {dtBlob, dtVariant, true}, {dtExtBytes, dtInt8, true},
           {dtString, dtString, true}, {dtGuid, dtString, true}, {dtGuid, dtInt32, false},
           {dtDate, dtTime, false}, {dtDateTime, dtDate, true}, {dtVariant, dtSQLTimeStamp, false},
           {dtMemo, dtExtBytes, true}, {dtBlob, dtExtBytes, false}, {dtBCD, dtBCD, true},
           {dtCurrency, dtCurrency, false}, {dtString, dtBlob, false}, {dtBytes, dtBlob, true}}) {
    EXPECT_EQ(m.FindOnDemandConverter(p.s, p.d) != nullptr, p.present) << p.s << " -> " << p.d;
  }
  // Size functions.
  auto len = [&](uint16_t s, uint16_t d) { return m.FindOnDemandConverter(s, d)->CalcLengthFunc; };
  EXPECT_FALSE(m.FindOnDemandConverter(dtInt32, dtString)->HasCalcLength());
  // The text length counts 16-bit units, so 10 units are 20 bytes.
  EXPECT_EQ(len(dtWideString, dtBytes)(10), 20);
  // Two bytes make one unit, and the odd eleventh byte is not counted.
  EXPECT_EQ(len(dtBytes, dtWideString)(11), 5);
  // The text form has a fixed size whatever length is passed in: 32 digits, 4 hyphens and 2
  // braces.
  EXPECT_EQ(len(dtGuid, dtString)(5), 38);
  EXPECT_EQ(len(dtString, dtGuid)(5), 38);
  EXPECT_EQ(len(dtString, dtString)(77), 77);
  auto* bcd = m.FindOnDemandConverter(dtInt16, dtBCD);
  // The length and scale functions exist here and answer 0 for any of these inputs, which differs
  // from having no function at all.
  EXPECT_EQ(bcd->CalcLength(12), 0);
  EXPECT_EQ(bcd->CalcScale(3), 0);
  EXPECT_TRUE(bcd->HasCalcScale());
  EXPECT_EQ(m.FindOnDemandConverter(dtBCD, dtFMTBCD)->CalcScale(3), 3);

  // Routine identity: currency takes the float routines except the copy and
  // its own conversion to dtBCD; back-converters are the reverse routines.
  EXPECT_EQ(m.FindOnDemandConverter(dtCurrency, dtInt32)->Converter,
            m.FindOnDemandConverter(dtFloat, dtInt32)->Converter);
  EXPECT_NE(m.FindOnDemandConverter(dtCurrency, dtBCD)->Converter,
            m.FindOnDemandConverter(dtFloat, dtBCD)->Converter);
  // The way back from dtBCD to dtCurrency uses the float routine, not the one registered for
  // dtCurrency to dtBCD, which the check above shows to be a different routine.
  EXPECT_EQ(m.FindOnDemandConverter(dtBCD, dtCurrency)->BackConverter,
            m.FindOnDemandConverter(dtFloat, dtBCD)->Converter);
  // Both types hold eight bytes of the same form, so a plain copy is enough.
  EXPECT_EQ(m.FindOnDemandConverter(dtFloat, dtCurrency)->Converter, TDataConverters::Copy8Bytes);
  EXPECT_EQ(m.FindOnDemandConverter(dtExtBytes, dtInt8)->BackConverter, GetConvertRoutine(dtInt8, dtExtBytes));
  EXPECT_EQ(m.FindOnDemandConverter(dtMemo, dtBoolean)->BackConverter, GetConvertRoutine(dtBoolean, dtMemo));
  EXPECT_EQ(m.FindOnDemandConverter(dtBlob, dtMemo)->Converter, TDataConverters::CopyBlobReference);
  // Blob and memo sources share their readers, so a change to one routine affects both
  // registrations.
  EXPECT_EQ(m.FindOnDemandConverter(dtBlob, dtString)->Converter, m.FindOnDemandConverter(dtMemo, dtString)->Converter);
  EXPECT_EQ(m.FindOnDemandConverter(dtWideMemo, dtBytes)->Converter, m.FindOnDemandConverter(dtBlob, dtBytes)->Converter);
}

TEST(ConverterManager, CloneOperations) {
  TConverterManager m;
  // The existing entry is registered again with 251 as its source type, and the routine is the
  // same one.
  m.CloneSourceConverter(dtInt32, dtString, 251);
  auto* c = m.FindOnDemandConverter(251, dtString);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Converter, m.FindOnDemandConverter(dtInt32, dtString)->Converter);
  m.CloneDestConverter(dtInt32, dtInt32, 252);  // nothing: pair absent
  EXPECT_EQ(m.FindOnDemandConverter(dtInt32, 252), nullptr);
  // The count is taken after the first clone, so the sum below measures just the next call.
  const int before = m.OnDemandConverters().Count();
  m.CloneTypeConverters(dtGuid, 253);
  EXPECT_EQ(m.OnDemandConverters().Count(), before + 7 + 8);  // 7 from dtGuid, 8 to it
  EXPECT_NE(m.FindOnDemandConverter(253, dtString), nullptr);
  EXPECT_NE(m.FindOnDemandConverter(dtBytes, 253), nullptr);
}

TEST(LayerManagers, FetchCountsAndLookups) {
  // These managers are shared by the whole process, so an entry registered on one here would
  // change the counts for other tests.
  TLiteConverterManager& lite = LiteConverterManager();
  EXPECT_EQ(lite.GetDBProvider(), 600);
  EXPECT_EQ(lite.FetchConverters().Count(), 333);
  // Three more than the 756 of the base registry.
  EXPECT_EQ(lite.OnDemandConverters().Count(), 759);
  TVirtualConverterManager& virt = VirtualConverterManager();
  EXPECT_EQ(virt.GetDBProvider(), 5000);
  EXPECT_EQ(virt.FetchConverters().Count(), 598);
  EXPECT_GE(virt.OnDemandConverters().Count(), 759);
  EXPECT_EQ(AccessConverterManager().GetDBProvider(), 2100);
  EXPECT_EQ(AccessConverterManager().FetchConverters().Count(), 0);
  // This manager has the base conversions alone and no fetch entries of its own.
  EXPECT_EQ(AccessConverterManager().OnDemandConverters().Count(), 756);

  struct Fetch { uint16_t db; int len, scale; uint16_t asked; int fetched; };  // -1: none
  // For type 620 length and scale choose the fetched type: 3, 0 is read as dtInt16 and 12, 0 as
  // dtInt64, both wider than the requested dtInt8. With scale 2 a request for dtInt32 finds
  // nothing, while dtBCD is served as it is.
  for (const Fetch& f : std::vector<Fetch>{
           {601, -1, -1, dtInt8, dtInt32}, {620, 3, 0, dtInt8, dtInt16}, {620, 12, 0, dtInt8, dtInt64},
           {620, 10, 2, dtInt32, -1}, {620, 10, 2, dtBCD, dtBCD}, {603, -1, -1, dtBoolean, dtMemo},
           {605, -1, -1, dtBoolean, dtUInt16}, {616, 70000, -1, dtString, dtMemo},
           {616, 100, -1, dtString, dtString}, {606, -1, -1, dtUInt64, dtInt64},
           {608, -1, -1, dtCurrency, dtFloat}, {633, -1, -1, dtString, dtGuid}, {602, -1, -1, dtFloat, -1}}) {
    TFetchConverter* c = lite.FindFetchConverter(f.db, f.len, f.scale, f.asked);
    // The type code is unsigned, so a missing entry is turned into -1, which no code can equal.
    EXPECT_EQ(c ? c->FieldType : -1, f.fetched) << f.db << " " << f.asked;
  }
  // The same lookup on the virtual codes: 5019 with 5, 0 is read as dtInt32 for a dtUInt16
  // request, and a length of 70000 moves 5001 from string to memo types.
  for (const Fetch& f : std::vector<Fetch>{
           {5040, -1, -1, dtBoolean, dtUInt16}, {5001, -1, -1, dtString, dtString},
           {5033, -1, -1, dtWideString, dtMemo}, {5001, 70000, -1, dtWideString, dtWideMemo},
           {5025, -1, -1, dtDate, dtSQLTimeStamp}, {5019, 5, 0, dtUInt16, dtInt32},
           {5019, -1, -1, dtString, dtString}, {5017, -1, -1, dtCurrency, dtExtended}}) {
    TFetchConverter* c = virt.FindFetchConverter(f.db, f.len, f.scale, f.asked);
    EXPECT_EQ(c ? c->FieldType : -1, f.fetched) << f.db << " " << f.asked;
  }
}

TEST(LayerManagers, UnixAndJulianDates) {
  TLiteConverterManager& lite = LiteConverterManager();
  auto* c = lite.FindOnDemandConverter(dtInt32, dtDateTime);
  ASSERT_NE(c, nullptr);
  int32_t zero = 0;
  // A dtDateTime value in the record buffer is a double counting milliseconds.
  double ms = 0;
  TConvertInfo info;
  info.Source = &zero;
  info.Dest = &ms;
  EXPECT_EQ(c->Converter(info), csSuccess);
  // Second 0 is 1970-01-01, day 719163 when 0001-01-01 is day 1, and 719163 * 86400000 gives this
  // number.
  EXPECT_EQ(ms, 62135683200000.0);
  // Starts at a wrong value, because the expected 0 must be written by the call.
  int32_t back = -1;
  info.Source = &ms;
  info.Dest = &back;
  EXPECT_EQ(c->BackConverter(info), csSuccess);
  EXPECT_EQ(back, 0);
  // The Julian day number of the same midnight; it ends in .5 because Julian days begin at noon.
  double jd = 2440587.5, ms2 = 0;
  info.Source = &jd;
  info.Dest = &ms2;
  EXPECT_EQ(lite.FindOnDemandConverter(dtFloat, dtDateTime)->Converter(info), csSuccess);
  EXPECT_EQ(ms2, 62135683200000.0);
  // A day before day 1 is a status, never an error raised.
  double bad = -5;
  info.Source = &bad;
  info.Dest = &back;
  EXPECT_EQ(c->BackConverter(info), csInvalidDateTimeValue);
  // Every second up to 9999-12-31 23:59:59 converts (the limit is the day
  // after the last time-stamp day, not a date-time number).
  auto* c64 = lite.FindOnDemandConverter(dtInt64, dtDateTime);
  ASSERT_NE(c64, nullptr);
  // The second row is the last second of the year 9999; one second more is refused with a status.
  for (const auto& [seconds, status] : std::vector<std::pair<int64_t, TConvertStatus>>{
           {32503680000, csSuccess}, {253402300799, csSuccess}, {253402300800, csInvalidDateTimeValue}}) {
    int64_t s = seconds;
    double out = 0;
    info.Source = &s;
    info.Dest = &out;
    EXPECT_EQ(c64->Converter(info), status) << seconds;
    // A refused value has no result to convert back.
    if (status != csSuccess) continue;
    int64_t again = 0;
    info.Source = &out;
    info.Dest = &again;
    EXPECT_EQ(c64->BackConverter(info), csSuccess) << seconds;
    EXPECT_EQ(again, seconds);
  }
}

TEST(DBTypeInfos, RegistriesAndParsers) {
  EXPECT_EQ(DBTypeInfos().Count(), 86);
  std::map<int, int> perProvider;
  for (int i = 0; i < DBTypeInfos().Count(); ++i) ++perProvider[DBTypeInfos().Items(i)->GetProvider()];
  // The three groups add up to the total: 33 + 16 + 37 = 86.
  EXPECT_EQ(perProvider, (std::map<int, int>{{600, 33}, {2100, 16}, {5000, 37}}));
  EXPECT_EQ(JetDBTypeInfos().Count(), 15);
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(632)->Name, "Timestamp with time zone");
  // Not every code has a description; 5040 has none although the virtual manager has fetch entries
  // for it.
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(5002), nullptr);
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(5040), nullptr);
  // Blanks and tabs around the name and its letter case are ignored.
  EXPECT_EQ(DBTypeInfos().FindTypeInfoByName(" \tinteger ", 600)->Code, 601);
  EXPECT_EQ(DBTypeInfos().FindTypeInfoByName("integer", 5000)->Code, 5010);
  // Provider 0 searches all providers, so a name that several of them use gives one match, here
  // 601. Callers that know the provider must pass it.
  EXPECT_EQ(DBTypeInfos().FindTypeInfoByName("integer", 0)->Code, 601);
  EXPECT_EQ(DBTypeInfos().FindTypeInfoByName("Byte", 2100)->Code, 2108);
  EXPECT_EQ(DBTypeInfos().FindTypeInfoByName("nothing", 0), nullptr);
  // The first registration of a code stays.
  TDBTypeInfos infos;
  infos.Add(601, "Integer", false, false);
  infos.Add(601, "Other", true, true);
  // A repeated code is dropped without an error, unlike in the converter registries, and the later
  // flags are not merged in.
  EXPECT_EQ(infos.Count(), 1);
  EXPECT_EQ(infos.Items(0)->Name, "Integer");
  EXPECT_FALSE(infos.Items(0)->HasLength);
  // Names on virtual codes of the Access road.
  std::set<uint16_t> jet;
  for (int i = 0; i < JetDBTypeInfos().Count(); ++i) jet.insert(JetDBTypeInfos().Items(i)->Code);
  // The list has 13 codes for 15 entries, so two of them are not checked by this loop.
  for (uint16_t code : {5001, 5032, 5031, 5008, 5009, 5010, 5013, 5015, 5016, 5019, 5018, 5024, 5025})
    EXPECT_TRUE(jet.count(code)) << code;
  EXPECT_EQ(JetDBTypeInfos().FindTypeInfo(5001)->Name, "Short Text");

  struct Name { const char* name; bool big; uint16_t code; };
  // The whole name decides, and word order counts: BIGINT UNSIGNED gives 611 but UNSIGNED BIGINT
  // gives 612. FLOATING POINT shares the code of POINT, not that of DOUBLE PRECISION. TIMESTAMP
  // WITH TIME ZONE gets 605, the code for unknown names, while TIMESTAMPTZ gets 632. The flag
  // moves INTEGER from 601 to 611.
  for (const Name& n : std::vector<Name>{
           {"INT8", false, 612}, {"INT64", false, 612}, {"BIGINT UNSIGNED", false, 611},
           {"UNSIGNED BIGINT", false, 612}, {"POINT", false, 609}, {"FLOATING POINT", false, 609},
           {"CHARACTER VARYING", false, 615}, {"NCHAR", false, 615}, {"NVARCHAR", false, 616},
           {"VARCHAR2", false, 616}, {"DOUBLE PRECISION", false, 619}, {"BOOLEAN", false, 624},
           {"TIMESTAMP WITH TIME ZONE", false, 605}, {"TIMESTAMPTZ", false, 632},
           {"INTEGER", false, 601}, {"INTEGER", true, 611}, {"NULL", false, 605},
           {"SMALL INT", false, 608}, {"TEXT", false, 603}, {"CLOB", false, 617},
           {"GUID", false, 633}, {"whatever", false, 605}}) {
    EXPECT_EQ(TLiteConverterManager::LiteDBType(n.name, n.big), n.code) << n.name;
  }
  // The storage types agree with the declared names: 1 with the flag gives 611 like INTEGER, and 5
  // gives 605 like NULL.
  EXPECT_EQ(TLiteConverterManager::LiteDBTypeBySQLiteType(1, true), 611);
  EXPECT_EQ(TLiteConverterManager::LiteDBTypeBySQLiteType(5, false), 605);
  EXPECT_EQ(TVirtualConverterManager::VirtualDBType("TABLE"), 5000);
  // Names are matched as a whole, so one more letter in front of TABLE leads to another code.
  EXPECT_EQ(TVirtualConverterManager::VirtualDBType("ATABLE"), 5036);
  // This parser distinguishes letter case, unlike the search by type name; a lower-case name ends
  // up at 5000, the code for names without a match.
  EXPECT_EQ(TVirtualConverterManager::VirtualDBType("double"), 5000);
  EXPECT_EQ(TVirtualConverterManager::VirtualDBType("DOUBLE"), 5016);
  EXPECT_EQ(TVirtualConverterManager::VirtualDBTypeBySQLiteType(5), 5040);
  // 5019 has no single internal type; its fetch entries choose one by length and scale.
  EXPECT_EQ(TVirtualConverterManager::GetDataType(5019), 0);
  EXPECT_EQ(TVirtualConverterManager::GetDataType(5005), dtString);
  EXPECT_EQ(TVirtualConverterManager::GetDBTypeOfDataType(dtExtBytes), 5000);
  EXPECT_EQ(TVirtualConverterManager::GetDBTypeOfDataType(dtVariant), 5000);
  // The mapping does not run back to the same type: dtStringAlt gives 5005, and 5005 gives
  // dtString.
  EXPECT_EQ(TVirtualConverterManager::GetDBTypeOfDataType(dtStringAlt), 5005);
  EXPECT_EQ(TJetVirtualMapRules::ConvertAccessDBType(2115), 5019);
  EXPECT_EQ(ErrorOf([] { TJetVirtualMapRules::ConvertAccessDBType(2121); }), "Unsupported data type");
}

// The Access road: every declared type of the row source maps back to the
// right internal type through its virtual code.
TEST(DBTypeInfos, AccessRoadRoundTrip) {
  // The first column just labels failures; the lookup starts from the declared name.
  struct Row { const char* access; const char* declared; uint16_t code; uint16_t dataType; };
  for (const Row& r : std::vector<Row>{
           {"Yes/No", "BOOLEAN", 5027, dtBoolean}, {"Byte", "BYTE", 5008, dtUInt8},
           {"Integer", "SMALLINT", 5009, dtInt16}, {"Long Integer", "INTEGER", 5010, dtInt32},
           {"Large Number", "BIGINT", 5013, dtInt64}, {"Single", "REAL", 5015, dtSingle},
           {"Double", "FLOAT", 5016, dtFloat}, {"Currency", "MONEY", 5018, dtCurrency},
           {"Decimal", "BCD", 5020, dtBCD}, {"Decimal (large)", "FMTBCD", 5021, dtFMTBCD},
           {"Date/Time", "DATETIME", 5024, dtDateTime},
           {"Date/Time Extended", "TIMESTAMP", 5025, dtSQLTimeStamp},
           {"Short Text", "VARCHAR", 5001, dtString}, {"Long Text", "TEXT", 5032, dtMemo},
           {"Binary", "VARBYTES", 5029, dtVarBytes}, {"Binary fixed", "BYTES", 5028, dtBytes},
           {"OLE Object", "BLOB", 5031, dtBlob}, {"Replication ID", "GUID", 5037, dtGuid},
           {"complex", "LONGWORD", 5012, dtUInt32}, {"unsupported", "NULL", 5000, 0}}) {
    // First the declared name becomes a virtual code, then the code an internal type. NULL ends at
    // 5000 and type 0, meaning no type.
    const uint16_t code = VirtualConverterManager().GetDBType(r.declared);
    EXPECT_EQ(code, r.code) << r.access;
    EXPECT_EQ(TVirtualConverterManager::GetDataType(code), r.dataType) << r.access;
  }
}

TEST(MapRules, AddAndFind) {
  TVirtualMapRules rules;
  // A rule needs a field name or a database type; with neither it could not be matched.
  EXPECT_EQ(ErrorOf([&] { rules.AddRule("", 0, -1, -1, -1, -1, dtString, -1, -1, false, ""); }),
            "Database type is not defined");
  // Length limits are checked against the type's description, and "Integer" has no length.
  EXPECT_EQ(ErrorOf([&] { rules.AddRule("", 601, 1, -1, -1, -1, dtString, -1, -1, false, ""); }),
            "Length can't be specified for the \"Integer\" database type");
  EXPECT_EQ(ErrorOf([&] { rules.AddRule("", 616, 1, 10, 1, -1, dtString, -1, -1, false, ""); }),
            "Scale can't be specified for the \"VarChar\" database type");
  EXPECT_EQ(ErrorOf([&] { rules.AddRule("", 65000, -1, -1, -1, -1, dtString, -1, -1, false, ""); }),
            "Unsupported database type: 65000");
  // A refused rule is not kept, not even in part.
  EXPECT_EQ(rules.Count(), 0);
  // With this flag the same bad rule gives null instead of an error; it is switched back so that
  // the later calls would fail loudly.
  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddRule("", 65000, -1, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  rules.IgnoreInvalidRules = false;

  ASSERT_NE(rules.AddRule("NAME", 0, -1, -1, -1, -1, dtMemo, -1, -1, true, ""), nullptr);
  // The leading blank stays part of the name, so a search for "lead" misses it although letter
  // case does not count.
  ASSERT_NE(rules.AddRule(" LEAD", 0, -1, -1, -1, -1, dtMemo, -1, -1, true, ""), nullptr);
  // The narrower rule comes first on purpose of the search order: the first match wins, so length
  // 10 gives dtInt32 while length 9 falls through to the general rule and gives dtInt64.
  ASSERT_NE(rules.AddRule("", 5001, 10, -1, -1, -1, dtInt32, -1, -1, false, ""), nullptr);
  ASSERT_NE(rules.AddRule("", 5001, -1, -1, -1, -1, dtInt64, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.FindFieldRule("name", 5010, -1, -1)->FieldType, dtMemo);
  EXPECT_EQ(rules.FindFieldRule("lead", 5010, -1, -1), nullptr);
  EXPECT_EQ(rules.FindDBTypeRule(5001, 10, -1)->FieldType, dtInt32);
  // With an unknown length the rule for length 10 still matches, and as the first one it wins.
  EXPECT_EQ(rules.FindDBTypeRule(5001, -1, -1)->FieldType, dtInt32);
  EXPECT_EQ(rules.FindDBTypeRule(5001, 9, -1)->FieldType, dtInt64);
  // The two rules bound to field names are not offered in a search by database type.
  EXPECT_EQ(rules.FindDBTypeRule(5010, -1, -1), nullptr);
  // Compares addresses: the rules hand out the shared manager, not a copy.
  EXPECT_EQ(rules.GetConverterManager(), &VirtualConverterManager());
  EXPECT_EQ(TLiteMapRules().GetConverterManager(), &LiteConverterManager());
  EXPECT_EQ(TAccessMapRules().GetConverterManager(), &AccessConverterManager());
  // The base class has no manager of its own; a derived class must supply it.
  EXPECT_THROW(TCRMapRules().GetConverterManager(), EAssertionFailed);
}

// What the provider record set sees: rules made through the class
// reference, their manager and converters through the provider interfaces.
TEST(MapRules, ThroughTheProviderInterfaces) {
  // The class reference is a pointer to a creating function, and the caller owns the object it
  // returns.
  TCRMapRulesClassRef rulesClass = &TJetVirtualMapRules::Create;
  std::unique_ptr<TCRMapRulesIntf> rules = rulesClass();
  // Rules are added through the concrete class, since the provider interface is used here for
  // reading. The cast throws if the object is of another kind.
  auto& typed = dynamic_cast<TCRMapRules&>(*rules);
  typed.AddRule("N", 0, -1, -1, -1, -1, dtInt8, -1, -1, false, "");
  EXPECT_EQ(rules->GetRuleCount(), 1);
  const TCRMapRuleIntf* rule = rules->FindFieldRule("n", 5010, -1, -1);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->GetFieldType(), dtInt8);
  EXPECT_EQ(rule->GetFieldLength(), -1);
  const TConverterManagerIntf* manager = rules->GetConverterManager();
  // The two steps meet here: a dtInt8 request on 5010 is fetched as dtInt32, and the converter
  // found next narrows it.
  EXPECT_EQ(manager->FindFetchConverter(5010, -1, -1, dtInt8)->GetFieldType(), dtInt32);
  const TOnDemandConverterIntf* conv = manager->FindOnDemandConverter(dtInt32, dtInt8);
  ASSERT_NE(conv, nullptr);
  // 300 is beyond the 8-bit maximum of 127. Without the ignore flag the 5 in the target stays;
  // with it 127 is stored and the status still reports the range.
  int32_t source = 300;
  int8_t dest = 5;
  TFieldConversion f;
  f.Source = &source;
  f.Dest = &dest;
  EXPECT_EQ(conv->Convert(f), csValueOutOfRange);
  EXPECT_EQ(dest, 5);
  f.IgnoreConvertErrors = true;
  EXPECT_EQ(conv->Convert(f), csValueOutOfRange);
  EXPECT_EQ(dest, 127);
  dest = -3;
  // The record is replaced as a whole, so the settings of the earlier calls are gone. The 8-bit
  // variable is now read and the 32-bit one written.
  EXPECT_EQ(conv->BackConvert(f = TFieldConversion{nullptr, &dest, 0, 0, &source, 0, 0, false, ""}), csSuccess);
  EXPECT_EQ(source, -3);
  EXPECT_EQ(manager->StatusMessage(csValueOutOfRange), "Value is out of range: %s");
}

TEST(StatusMessages, TableAndFieldText) {
  // The position is the status value, so the rows must keep the order of the status codes.
  const char* expected[] = {"", "Binary value is too long: %s", "String value is too long: %s",
                            "Date or time value was truncated: %s", "Fractional part was truncated: %s",
                            "Invalid binary value: %s", "Invalid blob value: %s",
                            "Value can't be converted: %s", "%s has invalid scale",
                            "Value is too long: %s", "Value is out of range: %s",
                            "%s is an invalid boolean value", "%s is an invalid GUID value",
                            "%s is an invalid Interval value", "%s is an invalid date or time value",
                            "%s is an invalid SQLTimeStamp value", "%s is an invalid integer value",
                            "%s is an invalid numeric value"};
  // The bound comes from the status count, so a new status needs a row above, or this loop reads
  // past the array.
  for (int i = 0; i < ConvertStatusCount; ++i) EXPECT_STREQ(ConvertStatusMessages[i], expected[i]);
  EXPECT_EQ(DataMappingErrorMessage("N", csValueOutOfRange, "300"), "Field: N\r\nValue is out of range: 300");
  // The placeholder may stand at the start of a message; the value replaces it wherever it is.
  EXPECT_EQ(ConvertStatusMessage(csInvalidValueScale, "1.5"), "1.5 has invalid scale");
  EXPECT_EQ(EDataTypeMappingError().Message(), "Unexpected data type mapping error");
}

}  // namespace
