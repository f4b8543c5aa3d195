/*
 * Holds the lookup side of data type mapping: hash tables of converters keyed by a pair of type
 * codes, a manager owning one table for fetch and one for on-demand conversions, the process-wide
 * list of database types, and the ordered map rules. A rule is checked against the type list when
 * it is added and may take its default format from the converter manager; later a column finds its
 * rule by name or by type. On-demand conversions run through one wrapper that carries the status
 * and lengths back. Tables and lists own their entries, so a found pointer lasts only while its
 * entry stays there.
 */
#include "typemap/CRDataTypeMap.h"

#include <climits>

#include "platform/Format.h"
#include "platform/Strings.h"
#include "typemap/AccessDataTypeMap.h"
#include "typemap/LiteDataTypeMapVirtual.h"
#include "typemap/VirtualDataTypeMap.h"

// ---------------------------------------------------------------------------
// Status messages.
const char* const ConvertStatusMessages[ConvertStatusCount] = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

// Success and codes outside the table give an empty string. For example, csValueOutOfRange (10)
// with the value "300" gives "Value is out of range: 300".
std::string ConvertStatusMessage(TConvertStatus status, std::string_view value) {
  if (status <= csSuccess || status >= ConvertStatusCount) return std::string();
  // The message texts are ours (not caller-supplied), so Format is safe.
  return Format(ConvertStatusMessages[status], std::string(value));
}

// With a status that has no message the result still holds the field line and its line break,
// followed by nothing.
std::string DataMappingErrorMessage(std::string_view fieldName, TConvertStatus status,
                                    std::string_view value) {
  return "Field: " + std::string(fieldName) + "\r\n" + ConvertStatusMessage(status, value);
}

// ---------------------------------------------------------------------------
// TConverterDictionary

TConverterDictionary::TConverterDictionary(int32_t capacity) {
  if (capacity < 0) throw EDataTypeMappingError("List capacity out of bounds");
  // Capacity 0 leaves the table without slots and the threshold at 0, so the first AddEntry
  // allocates.
  FGrowThreshold = 0;
  SetCapacity(capacity);
}

// Mixes both codes with different shifts, so (a, b) and (b, a) usually start at different slots.
// For (1, 2): 3 ^ 16 ^ 64 ^ 1024 ^ 4096 = 5203, stored as 5204; in a table of 4 slots the search
// starts at 5204 & 3 = 0.
int32_t TConverterDictionary::HashOf(uint16_t a, uint16_t b) {
  uint32_t h;
  if (a == 0 && b == 0) {
    h = 42;
  } else {
    uint32_t A = a, B = b;
    h = (A ^ B) ^ (B << 3) ^ (A << 6) ^ (B << 9) ^ (A << 12);
  }
  // Adding 1 keeps 0 free as the mark of an empty slot. Two 16-bit codes give an h below 2^28, so
  // the sum cannot wrap back to 0.
  return static_cast<int32_t>(((h & 0x7FFFFFFFu) + 1u) & 0x7FFFFFFFu);
}

// Linear search from the slot the hash selects, wrapping at the end. It ends only because the
// table keeps at least one empty slot; a full table without a match would loop forever.
template <typename Match>
int32_t TConverterDictionary::Probe(uint16_t a, uint16_t b, Match&& match) const {
  if (FItems.empty()) return INT32_MIN;
  const int32_t hash = HashOf(a, b);
  // The mask replaces a modulo and works only while the slot count is a power of two.
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  uint32_t i = static_cast<uint32_t>(hash) & mask;
  for (;;) {
    const auto& item = FItems[i];
    // Single entries are never taken out, so a run of used slots has no holes and an empty slot
    // proves the key absent. Inverting the index makes even slot 0 negative (-1), and ~ restores
    // it for the insert.
    if (item.Hash == 0) return ~static_cast<int32_t>(i);
    // Different pairs can share a hash, so equal hashes only select candidates; match compares the
    // real keys and, for fetch converters, the bounds too.
    if (item.Hash == hash && match(*item.Value)) return static_cast<int32_t>(i);
    i = (i + 1) & mask;
  }
}

// Makes room for a wanted number of entries; the resulting slot count is usually larger. A request
// below the current count throws, so no entry can be dropped here.
void TConverterDictionary::SetCapacity(int32_t capacity) {
  if (capacity == Capacity()) return;
  if (capacity < FCount) throw EDataTypeMappingError("List capacity out of bounds");
  if (capacity == 0) {
    Clear();
    return;
  }
  // Finds the smallest power of two, at least 4, of which the request fills no more than three
  // quarters. 3 gives 4; 256 would need 192 or less, so it becomes 512; 1024 becomes 2048. The
  // 64-bit counter keeps the doubling from overflowing before the limit check.
  int64_t c = 4;
  while (c < capacity) c *= 2;
  if (c / 2 + c / 4 < capacity) c *= 2;
  if (c > (int64_t{1} << 30)) throw EDataTypeMappingError("List capacity out of bounds");
  Rehash(static_cast<int32_t>(c));
}

// Destroys the entries and frees the table to start again from no slots; pointers handed out by
// Find dangle afterwards.
void TConverterDictionary::Clear() {
  FItems.clear();
  FCount = 0;
  FGrowThreshold = 0;
}

// Moves the entries to a new slot array. newCapacity must be a power of two greater than FCount,
// or the mask and the search for a free slot fail.
void TConverterDictionary::Rehash(int32_t newCapacity) {
  std::vector<TConverterDictionaryItem> items(static_cast<size_t>(newCapacity));
  const uint32_t mask = static_cast<uint32_t>(newCapacity) - 1;
  for (auto& old : FItems) {
    if (old.Hash == 0) continue;
    // The stored hash is reused, so the keys are not read again; no duplicate test is needed,
    // because the entries were distinct when added.
    uint32_t i = static_cast<uint32_t>(old.Hash) & mask;
    while (items[i].Hash != 0) i = (i + 1) & mask;
    // Only the owning pointer moves, not the converter itself, so pointers from an earlier Find
    // remain valid across growth.
    items[i].Hash = old.Hash;
    items[i].Value = std::move(old.Value);
  }
  FItems = std::move(items);
  // Growth is due once half the slots are used: 512 slots take 256 entries before the next
  // doubling.
  FGrowThreshold = newCapacity / 2;
}

template <typename Dup>
void TConverterDictionary::AddEntry(std::unique_ptr<TConverterEntry> entry, Dup&& isDuplicate) {
  // Growing must come before the probe, since a rehash would make the slot index stale. It also
  // guarantees that slots exist, so Probe cannot answer INT32_MIN below.
  if (FCount >= FGrowThreshold) Rehash(FItems.empty() ? 4 : Capacity() * 2);
  // The keys are read while entry still owns the converter; it is moved away further down.
  const uint16_t a = entry->KeyA(), b = entry->KeyB();
  const int32_t slot = Probe(a, b, isDuplicate);
  // The rejected converter is destroyed with the parameter, and the table keeps its earlier entry.
  if (slot >= 0) throw EDataTypeMappingError("List does not allow duplicates");
  auto& item = FItems[static_cast<size_t>(~slot)];
  item.Hash = HashOf(a, b);
  item.Value = std::move(entry);
  ++FCount;
}

// Entries for the same type pair may coexist if any of their four bounds differ; only a full match
// counts as a duplicate.
void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> converter) {
  // The reference stays good after the move below, because moving the pointer leaves the converter
  // object where it is.
  const TFetchConverter& c = *converter;
  AddEntry(std::move(converter), [&c](const TConverterEntry& e) {
    auto& f = static_cast<const TFetchConverter&>(e);
    return f.DBType == c.DBType && f.DataType == c.DataType && f.DBLengthMin == c.DBLengthMin &&
           f.DBLengthMax == c.DBLengthMax && f.DBScaleMin == c.DBScaleMin &&
           f.DBScaleMax == c.DBScaleMax;
  });
}

// -1 means "unknown" for the value and "open" for a bound, so an unknown length or scale fits
// every range. With lo 5 and hi -1, 10 fits and 3 does not.
static bool InBounds(int32_t value, int32_t lo, int32_t hi) {
  return value == -1 || ((lo == -1 || lo <= value) && (hi == -1 || hi >= value));
}

// Where several ranges fit, the first one met on the probe is returned, not the narrowest. The
// table keeps ownership; null means that none fits.
TFetchConverter* TFetchConverterDictionary::Find(uint16_t dbType, int32_t dbLength,
                                                 int32_t dbScale, uint16_t dataType) const {
  const int32_t slot = Probe(dbType, dataType, [&](const TConverterEntry& e) {
    auto& f = static_cast<const TFetchConverter&>(e);
    return f.DBType == dbType && f.DataType == dataType &&
           InBounds(dbLength, f.DBLengthMin, f.DBLengthMax) &&
           InBounds(dbScale, f.DBScaleMin, f.DBScaleMax);
  });
  if (slot < 0) return nullptr;
  return static_cast<TFetchConverter*>(FItems[static_cast<size_t>(slot)].Value.get());
}

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> converter) {
  // The keys are copied out first, as converter is handed over in the next statement and may not
  // be read there.
  const uint16_t s = converter->SourceType, d = converter->DestType;
  AddEntry(std::move(converter), [s, d](const TConverterEntry& e) {
    auto& o = static_cast<const TOnDemandConverter&>(e);
    return o.SourceType == s && o.DestType == d;
  });
}

TOnDemandConverter* TOnDemandConverterDictionary::Find(uint16_t sourceType,
                                                       uint16_t destType) const {
  const int32_t slot = Probe(sourceType, destType, [&](const TConverterEntry& e) {
    auto& o = static_cast<const TOnDemandConverter&>(e);
    return o.SourceType == sourceType && o.DestType == destType;
  });
  if (slot < 0) return nullptr;
  return static_cast<TOnDemandConverter*>(FItems[static_cast<size_t>(slot)].Value.get());
}

// Does nothing when the pair to copy is not registered, but throws when the new pair already is.
void TOnDemandConverterDictionary::CloneSourceConverter(uint16_t sourceType, uint16_t destType,
                                                        uint16_t newSourceType) {
  if (TOnDemandConverter* c = Find(sourceType, destType)) {
    auto copy = c->Clone();
    copy->SourceType = newSourceType;
    Add(std::move(copy));
  }
}

void TOnDemandConverterDictionary::CloneDestConverter(uint16_t sourceType, uint16_t destType,
                                                      uint16_t newDestType) {
  if (TOnDemandConverter* c = Find(sourceType, destType)) {
    auto copy = c->Clone();
    copy->DestType = newDestType;
    Add(std::move(copy));
  }
}

// Gives newType a copy of each conversion that has oldType on either side.
void TOnDemandConverterDictionary::CloneTypeConverters(uint16_t oldType, uint16_t newType) {
  // The copies are collected first, because Add fills slots of FItems or replaces the whole array,
  // which would upset the loop over it.
  std::vector<std::unique_ptr<TOnDemandConverter>> copies;
  for (const auto& item : FItems) {
    if (item.Hash == 0) continue;
    auto& o = static_cast<const TOnDemandConverter&>(*item.Value);
    if (o.SourceType != oldType && o.DestType != oldType) continue;
    auto copy = o.Clone();
    // Only one side is changed: an entry from oldType to itself yields newType to oldType, and no
    // entry from newType to itself.
    if (copy->SourceType == oldType)
      copy->SourceType = newType;
    else
      copy->DestType = newType;
    copies.push_back(std::move(copy));
  }
  // A pair that exists already throws here, and the copies added before it stay in the table.
  for (auto& c : copies) Add(std::move(c));
}

// ---------------------------------------------------------------------------
// TConverterManager

TConverterManager::TConverterManager()
    : FFetchConverters(std::make_unique<TFetchConverterDictionary>(256)),
      FOnDemandConverters(std::make_unique<TOnDemandConverterDictionary>(1024)) {
  // Runs when both tables exist but before any derived constructor, so virtual calls made on the
  // manager here reach the base versions.
  RegisterDefaultOnDemandConverters(*this);
}

// Releases the fetch entries before the on-demand ones; plain member destruction would go the
// other way round.
TConverterManager::~TConverterManager() {
  FFetchConverters->Clear();
  FFetchConverters.reset();
  FOnDemandConverters->Clear();
  FOnDemandConverters.reset();
}

void TConverterManager::AddFetchConverter(std::unique_ptr<TFetchConverter> converter) {
  FFetchConverters->Add(std::move(converter));
}

// The four -1 bounds accept any length and scale. The field type equals the data type, and with no
// routines given both converter pointers are null.
void TConverterManager::RegisterFetchConverter(uint16_t dbType, uint16_t dataType) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, -1, -1, -1, -1, dataType, dataType));
}

// Unlike the plain form, the field may have another type than the fetched data, with routines for
// reading and writing.
void TConverterManager::RegisterFetchConverterFunc(uint16_t dbType, uint16_t dataType,
                                                   uint16_t fieldType,
                                                   TConvertProcedure getDataConverter,
                                                   TConvertProcedure putDataConverter) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, -1, -1, -1, -1, dataType, fieldType,
                                                      getDataConverter, putDataConverter));
}

void TConverterManager::RegisterFetchConverterRange(uint16_t dbType, int32_t dbLengthMin,
                                                    int32_t dbLengthMax, int32_t dbScaleMin,
                                                    int32_t dbScaleMax, uint16_t dataType) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, dbLengthMin, dbLengthMax,
                                                      dbScaleMin, dbScaleMax, dataType, dataType));
}

void TConverterManager::RegisterFetchConverterRangeFunc(
    uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
    int32_t dbScaleMax, uint16_t dataType, uint16_t fieldType,
    TConvertProcedure getDataConverter, TConvertProcedure putDataConverter) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, dbLengthMin, dbLengthMax,
                                                      dbScaleMin, dbScaleMax, dataType,
                                                      fieldType, getDataConverter,
                                                      putDataConverter));
}

// Destroys the converters, so pointers obtained from FindFetchConverter must not be used
// afterwards.
void TConverterManager::ClearFetchConverters() { FFetchConverters->Clear(); }

void TConverterManager::AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> converter) {
  FOnDemandConverters->Add(std::move(converter));
}

void TConverterManager::RegisterOnDemandConverter(uint16_t sourceType, uint16_t destType,
                                                  TConvertProcedure converter,
                                                  TConvertProcedure backConverter,
                                                  TCalcSizeFunc calcLength,
                                                  TCalcSizeFunc calcScale) {
  AddOnDemandConverter(std::make_unique<TOnDemandConverter>(sourceType, destType, converter,
                                                            backConverter, calcLength, calcScale));
}

void TConverterManager::ClearOnDemandConverters() { FOnDemandConverters->Clear(); }

void TConverterManager::CloneSourceConverter(uint16_t sourceType, uint16_t destType,
                                             uint16_t newSourceType) {
  FOnDemandConverters->CloneSourceConverter(sourceType, destType, newSourceType);
}
void TConverterManager::CloneDestConverter(uint16_t sourceType, uint16_t destType,
                                           uint16_t newDestType) {
  FOnDemandConverters->CloneDestConverter(sourceType, destType, newDestType);
}
void TConverterManager::CloneTypeConverters(uint16_t oldType, uint16_t newType) {
  FOnDemandConverters->CloneTypeConverters(oldType, newType);
}

TFetchConverter* TConverterManager::FindFetchConverter(uint16_t dbType, int32_t dbLength,
                                                       int32_t dbScale, uint16_t dataType) const {
  return FFetchConverters->Find(dbType, dbLength, dbScale, dataType);
}

TOnDemandConverter* TConverterManager::FindOnDemandConverter(uint16_t sourceType,
                                                             uint16_t destType) const {
  return FOnDemandConverters->Find(sourceType, destType);
}

// Returns the raw template with its "%s" still in place, unlike ConvertStatusMessage, which fills
// in a value.
std::string TConverterManager::StatusMessage(TConvertStatusCode status) const {
  if (status < 0 || status >= ConvertStatusCount) return std::string();
  return ConvertStatusMessages[status];
}

// Shared by Convert and BackConvert: copies the caller's record into the form converters take,
// runs the routine, and copies results back. The offsets keep their default of 0, so Source and
// Dest must already point at the value.
static TConvertStatusCode RunConverter(TConvertProcedure proc, TFieldConversion& f) {
  // A pair may be registered without a routine for one direction; that is reported as a status,
  // with f left unchanged.
  if (!proc) return csInvalidDataMapping;
  TConvertInfo info;
  info.StringHeap = f.StringHeap;
  info.Source = f.Source;
  info.SourceLen = f.SourceLen;
  info.SourceScale = f.SourceScale;
  info.Dest = f.Dest;
  info.DestLen = f.DestLen;
  info.DestScale = f.DestScale;
  info.IgnoreConvertErrors = f.IgnoreConvertErrors;
  info.Format = f.Format;
  info.FormatSettings = &ConvertFormatSettings();
  const TConvertStatus status = proc(info);
  // Only the two lengths travel back. Whatever a routine changes in the scales or the format stays
  // in the local record.
  f.SourceLen = info.SourceLen;
  f.DestLen = info.DestLen;
  return status;
}

TConvertStatusCode TOnDemandConverter::Convert(TFieldConversion& info) const {
  return RunConverter(Converter, info);
}

// Runs the opposite direction: Source holds a value of DestType and Dest receives one of
// SourceType.
TConvertStatusCode TOnDemandConverter::BackConvert(TFieldConversion& info) const {
  return RunConverter(BackConverter, info);
}

// ---------------------------------------------------------------------------
// TDBTypeInfos

TDBTypeInfo* TDBTypeInfos::Items(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)].get();
}

// The first registration of a code wins; a later one with another name or flags is ignored without
// an error.
void TDBTypeInfos::Add(uint16_t code, std::string name, bool hasLength, bool hasScale) {
  if (FindTypeInfo(code)) return;
  FItems.push_back(std::make_unique<TDBTypeInfo>(code, std::move(name), hasLength, hasScale));
}

void TDBTypeInfos::Delete(int32_t index) {
  // Called only for its range check, which throws before erase could get a bad iterator.
  Items(index);
  FItems.erase(FItems.begin() + index);
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t code) const {
  for (const auto& t : FItems)
    if (t->Code == code) return t.get();
  return nullptr;
}

// Without a provider the first equal name in registration order is returned. A provider is a code
// rounded down to hundreds, so 2100 limits the search to codes 2100 to 2199.
TDBTypeInfo* TDBTypeInfos::FindTypeInfoByName(std::string_view name, int32_t provider) const {
  const std::string_view n = TrimText(name);
  for (const auto& t : FItems) {
    if (provider != 0 && t->GetProvider() != provider) continue;
    if (AsciiSameText(t->Name, n)) return t.get();
  }
  return nullptr;
}

// Returns the error instead of throwing it, so that the caller can choose between raising it and
// dropping the rule.
std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::CheckDBType(uint16_t dbType,
                                                                 int32_t dbLengthMin,
                                                                 int32_t dbLengthMax,
                                                                 int32_t dbScaleMin,
                                                                 int32_t dbScaleMax,
                                                                 bool required) const {
  // Code 0 means "no type given". That is acceptable when the rule has a field name to go by, and
  // the bounds are then not looked at.
  if (dbType == 0) {
    if (required) return std::make_unique<EInvalidDBTypeMapping>("Database type is not defined");
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (!info)
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Unsupported database type: %d", static_cast<int>(dbType)));
  // Any bound other than -1 counts as specified. Access Date/Time has no length, so a minimum of
  // 10 alone is enough to be refused.
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Length can't be specified for the \"%s\" database type", info->Name));
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        Format("Scale can't be specified for the \"%s\" database type", info->Name));
  return nullptr;
}

// The registration functions get the list as an argument and must not call DBTypeInfos themselves,
// as that would re-enter the initialisation of the static.
TDBTypeInfos& DBTypeInfos() {
  static TDBTypeInfos* infos = [] {
    // Never deleted, so the list is still usable while other static objects are destroyed at exit.
    auto* p = new TDBTypeInfos();
    // The order matters when two units use the same code, because the list keeps the first.
    RegisterLiteDBTypes(*p);
    RegisterVirtualDBTypes(*p);
    RegisterAccessDBTypes(*p);
    return p;
  }();
  return *infos;
}

const TFormatSettings& ConvertFormatSettings() {
  // Converters always parse and format with the fixed process defaults.
  return DefaultFormatSettings();
}

// ---------------------------------------------------------------------------
// Map rules

void TMapRule::AssignTo(TMapRule& dest) const {
  dest.FieldName = FieldName;
  dest.DBType = DBType;
  dest.DBLengthMin = DBLengthMin;
  dest.DBLengthMax = DBLengthMax;
  dest.DBScaleMin = DBScaleMin;
  dest.DBScaleMax = DBScaleMax;
  dest.FieldLength = FieldLength;
  dest.FieldScale = FieldScale;
  dest.Format = Format;
  dest.IgnoreErrors = IgnoreErrors;
}

// The field type is copied only if the target is a TCRMapRule too; a plain TMapRule gets just the
// common fields.
void TCRMapRule::AssignTo(TMapRule& dest) const {
  TMapRule::AssignTo(dest);
  if (auto* d = dynamic_cast<TCRMapRule*>(&dest)) d->FieldType = FieldType;
}

// Reaching this is a programming error: a rules class for a provider must override it, as AddRule
// may need the manager's date formats.
TConverterManager* TCRMapRules::GetConverterManager() const {
  AssertionFailed("TCRMapRules has no converter manager", "CRDataTypeMap", __LINE__);
}

TCRMapRule* TCRMapRules::GetRule(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)].get();
}

// Overwrites the fields of the existing rule object, so pointers to it stay valid and see the new
// values.
void TCRMapRules::SetRule(int32_t index, const TCRMapRule& rule) { rule.AssignTo(*GetRule(index)); }

void TCRMapRules::Delete(int32_t index) {
  GetRule(index);
  FItems.erase(FItems.begin() + index);
}

// The position matters because the searches below return the first rule that fits. Both indexes
// are checked before the list is touched.
void TCRMapRules::Move(int32_t from, int32_t to) {
  GetRule(from);
  GetRule(to);
  auto rule = std::move(FItems[static_cast<size_t>(from)]);
  FItems.erase(FItems.begin() + from);
  // to is the position after the removal, hence the final one: Move(0, 2) on A B C D gives B C A
  // D.
  FItems.insert(FItems.begin() + to, std::move(rule));
}

TCRMapRule* TCRMapRules::AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                                 uint16_t fieldType, int32_t fieldLength, int32_t fieldScale,
                                 bool ignoreErrors, std::string_view format) {
  // The last argument makes the database type mandatory when there is no field name, since such a
  // rule could match nothing.
  auto error = DBTypeInfos().CheckDBType(dbType, dbLengthMin, dbLengthMax, dbScaleMin,
                                         dbScaleMax, fieldName.empty());
  if (error) {
    if (IgnoreInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(*error);
  }
  auto rule = NewMapRule();
  rule->FieldName = std::string(fieldName);
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  rule->Format = std::string(format);
  // Only date and time rules without a format of their own ask the manager. This happens before
  // the rule is appended, so a failure here leaves the list as it was.
  if (rule->Format.empty()) {
    switch (fieldType) {
      case dtDate: rule->Format = GetConverterManager()->GetDateFormat(); break;
      case dtTime: rule->Format = GetConverterManager()->GetTimeFormat(); break;
      case dtDateTime:
      case dtSQLTimeStamp:
      case dtSQLTimeStampOffset: rule->Format = GetConverterManager()->GetDateTimeFormat(); break;
      default: break;
    }
  }
  FItems.push_back(std::move(rule));
  // The list owns the rule; the pointer survives further additions, as only the owning pointers
  // are relocated.
  return FItems.back().get();
}

// A column of unknown length or scale (-1) passes the bounds. A rule for lengths 1 to 10 takes a
// column of length 8 and refuses one of 12.
static bool RuleMatchesType(const TCRMapRule& r, uint16_t dbType, int32_t dbLength,
                            int32_t dbScale) {
  return r.DBType == dbType && InBounds(dbLength, r.DBLengthMin, r.DBLengthMax) &&
         InBounds(dbScale, r.DBScaleMin, r.DBScaleMax);
}

// Names are compared without regard to ASCII case, and the first fitting rule in list order wins,
// so a specific rule has to stand before a general one for the same field.
TCRMapRule* TCRMapRules::FindFieldRule(const std::string& fieldName, uint16_t dbType,
                                       int32_t dbLength, int32_t dbScale) const {
  const std::string upper = AsciiUpperCase(fieldName);
  for (const auto& r : FItems) {
    // Rules without a name are meant for a type and must not match a column whose name is empty.
    if (r->FieldName.empty()) continue;
    if (AsciiUpperCase(r->FieldName) != upper) continue;
    // A rule without a database type applies on its name alone; its bounds are not tested.
    if (r->DBType == 0 || RuleMatchesType(*r, dbType, dbLength, dbScale)) return r.get();
  }
  return nullptr;
}

// Takes the first rule whose type and bounds fit. Rules with type 0 are skipped, so a column with
// code 0 finds nothing here; null means no rule applies.
TCRMapRule* TCRMapRules::FindDBTypeRule(uint16_t dbType, int32_t dbLength,
                                        int32_t dbScale) const {
  for (const auto& r : FItems)
    if (r->DBType != 0 && RuleMatchesType(*r, dbType, dbLength, dbScale)) return r.get();
  return nullptr;
}
