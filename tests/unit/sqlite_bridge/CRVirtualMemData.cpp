// The in-memory row source (TVirtualMemData), its local index and its field
// reader (CRVirtualMemData.h).
#include "CRVirtualMemData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CRFunctions.h"
#include "memdata/MemData.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessFieldDesc.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRAccessTransaction.h"

namespace {

bool IsAnsiTextType(uint16_t dt) { return dt == dtString || dt == dtExtString || dt == dtStringAlt || dt == dtMemo; }
bool IsWideTextType(uint16_t dt) {
  return dt == dtWideString || dt == dtExtWideString || dt == dtWideStringAlt || dt == dtWideMemo;
}
bool IsTextType(uint16_t dt) { return IsAnsiTextType(dt) || IsWideTextType(dt); }
// Integer columns whose values SQLite receives as they are (UBIGINT values
// above the 64-bit signed range do not reach it unchanged).
bool IsIntegerType(uint16_t dt) { return dt >= dtInt8 && dt <= dtUInt32; }
bool IsFloatType(uint16_t dt) { return dt == dtSingle || dt == dtFloat; }
bool IsDateType(uint16_t dt) { return dt == dtDate || dt == dtTime || dt == dtDateTime; }
// Columns the virtual table delivers as a value of their own (the others
// reach SQLite as NULL).
bool IsDeliveredType(uint16_t dt) { return (dt >= dtString && dt <= dtWideMemo && dt != dtExtBytes) || dt == dtGuid; }

bool IsTextValue(const TVirtualValue& v) {
  return v.ValueType == vrString || v.ValueType == vrAnsiString || v.ValueType == vrWideString;
}
bool IsNumberValue(const TVirtualValue& v) { return v.ValueType == vrInteger || v.ValueType == vrFloat; }

// With a NaN on either side both tests fail and the answer is -1.
int Sign(long double a, long double b) { return a == b ? 0 : (a > b ? 1 : -1); }

// The UTF-8 bytes SQLite compares for a text: 8-bit text is in the process
// code page.
std::string Utf8OfAnsi(const std::string& text) {
  return ProcessCodePage() == CP_UTF8 ? text : AnsiToUtf8(text);
}

int CompareUtf8(const std::string& a, const std::string& b) { return CompareTextByCollation(a, b, vcBinary); }

// 8-bit text cut to at most `bytes` bytes, never inside a character.
std::string CutAnsiText(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // keep is the end of the last whole character that fits. In UTF-8, "aé" has 3 bytes; cut to 2,
  // the first character ends at 1 and the second at 3, so "a" remains. Character indexes start at
  // 1, which is why next - 1 is a byte count.
  size_t keep = 0;
  int index = 1;
  while (static_cast<size_t>(index) <= text.size()) {
    int next = NextCharIndex(text, index);
    if (static_cast<size_t>(next - 1) > bytes) break;
    keep = static_cast<size_t>(next - 1);
    index = next;
  }
  return text.substr(0, keep);
}

// UTF-16 text cut to at most `units` code units, never inside a pair.
std::u16string CutWideText(const std::u16string& text, size_t units) {
  if (text.size() <= units) return text;
  size_t keep = units;
  // The text is longer than units here, so text[keep] exists. For "a" and a surrogate pair cut to
  // 2 units, the cut would fall between the halves, so keep drops to 1.
  if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF && text[keep] >= 0xDC00 &&
      text[keep] <= 0xDFFF)
    --keep;
  return text.substr(0, keep);
}

// Answers null for an operation that the filter text cannot express; FilterTextOf then leaves the
// item out.
const char* OperatorText(TExpressionType op) {
  switch (op) {
    case ntEqual: return "=";
    case ntMore: return ">";
    case ntLess: return "<";
    case ntMoreEqual: return ">=";
    case ntLessEqual: return "<=";
    case ntNoEqual: return "<>";
    case ntIsNull: return "IS NULL";
    case ntIsNotNull: return "IS NOT NULL";
    default: return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TMemDataFieldAccessor: each integer type is read with its own size and
// signedness, as the record set stores it.

int64_t TMemDataFieldAccessor::GetAsInteger(TFieldDesc* field, void* recBuf) const {
  const uint8_t* p = static_cast<const uint8_t*>(recBuf) + field->DataOffset;
  switch (field->DataType()) {
    case dtInt8: return ReadUnaligned<int8_t>(p);
    case dtInt16: return ReadUnaligned<int16_t>(p);
    case dtInt32: return ReadUnaligned<int32_t>(p);
    case dtInt64: return ReadUnaligned<int64_t>(p);
    case dtUInt8: return ReadUnaligned<uint8_t>(p);
    case dtUInt16: return ReadUnaligned<uint16_t>(p);
    case dtUInt32: return ReadUnaligned<uint32_t>(p);
    // A value above the signed range comes out negative: 2^64 - 1 reads as -1. For this reason
    // dtUInt64 is not among the types of IsIntegerType, whose comparisons stand in for SQLite's.
    case dtUInt64: return static_cast<int64_t>(ReadUnaligned<uint64_t>(p));
    default: return 0;
  }
}

double TMemDataFieldAccessor::GetAsFloat(TFieldDesc* field, void* recBuf) const {
  uint16_t dt = field->DataType();
  const uint8_t* p = static_cast<const uint8_t*>(recBuf) + field->DataOffset;
  // Integers go through GetAsInteger, so that size and signedness are handled in one place.
  if (dt >= dtInt8 && dt <= dtUInt64) return static_cast<double>(GetAsInteger(field, recBuf));
  switch (dt) {
    case dtSingle: return ReadUnaligned<float>(p);
    case dtFloat: case dtCurrency: return ReadUnaligned<double>(p);
    case dtDate: case dtTime: case dtDateTime:
      // Stored as days, milliseconds or a millisecond count: read as a date-time.
      return FSource->GetFieldAsVariant(field, recBuf).AsDouble();
    default: return 0;
  }
}

std::string TMemDataFieldAccessor::GetAsAnsiString(TFieldDesc* field, void* recBuf) const {
  // The record holds a blob object for a memo, not the text itself. A missing blob and a null
  // field both read as empty text, so callers have to test for null before they compare.
  if (field->DataType() == dtMemo) {
    TBlob* blob = FSource->GetBlob(field, recBuf);
    return blob ? blob->GetAsString() : std::string();
  }
  Variant v = FSource->GetFieldAsVariant(field, recBuf);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

std::u16string TMemDataFieldAccessor::GetAsWideString(TFieldDesc* field, void* recBuf) const {
  if (field->DataType() == dtWideMemo) {
    TBlob* blob = FSource->GetBlob(field, recBuf);
    return blob ? blob->GetAsWideString() : std::u16string();
  }
  Variant v = FSource->GetFieldAsVariant(field, recBuf);
  return v.IsEmptyOrNull() ? std::u16string() : v.AsWideString();
}

// ---------------------------------------------------------------------------
// TVirtualMemDataIndex

TVirtualMemDataIndex::TVirtualMemDataIndex(TVirtualMemData* data, size_t capacity)
    : TVirtualLocalIndex(data, capacity), FOwner(data) {}

// fieldNo is a position in the source's field list, not an index into the row source's Fields. The
// answer is null when the source no longer has such a field.
TFieldDesc* TVirtualMemDataIndex::GetFieldDesc(int32_t fieldNo) const {
  TMemData* source = FOwner->GetSource();
  if (fieldNo < 0 || fieldNo >= source->Fields().Count()) return nullptr;
  return source->Fields()[fieldNo];
}

// The index keeps record ids and looks the record up anew each time, so it holds no pointer to a
// record that may be gone. A removed or filtered record gives null, which Compare treats like a
// null value.
void* TVirtualMemDataIndex::GetRecordData(int64_t record) const {
  PItemHeader item = FOwner->ItemOfId(record);
  return item ? ItemRecord(item) : nullptr;
}

// Covers dtUInt64 as well, unlike IsIntegerType.
bool TVirtualMemDataIndex::IsIntegerField(TFieldDesc* field) const {
  return field->DataType() >= dtInt8 && field->DataType() <= dtUInt64;
}
bool TVirtualMemDataIndex::IsDateField(TFieldDesc* field) const { return IsDateType(field->DataType()); }
// Dates count as floating point because GetAsFloat turns them into date-time numbers, and Compare
// orders them by these.
bool TVirtualMemDataIndex::IsFloatField(TFieldDesc* field) const {
  return IsDateField(field) || IsFloatType(field->DataType());
}
bool TVirtualMemDataIndex::IsAnsiStringField(TFieldDesc* field) const { return IsAnsiTextType(field->DataType()); }
bool TVirtualMemDataIndex::IsWideStringField(TFieldDesc* field) const { return IsWideTextType(field->DataType()); }

// Orders two records by one column. Nulls come first and are equal to each other; NullA and NullB
// keep what was found. Otherwise the value of b is read and record a is compared with it, through
// the same functions that compare a record with a constraint's value.
int TVirtualMemDataIndex::Compare(TFieldDesc* field, void* a, void* b, TVirtualCollationType collation,
                                  const std::string&) {
  TMemData* source = FOwner->GetSource();
  NullA = !a || source->GetNull(field, a);
  NullB = !b || source->GetNull(field, b);
  if (NullA && NullB) return 0;
  if (NullA) return -1;
  if (NullB) return 1;
  const TFieldAccessor& accessor = FOwner->GetFieldAccessor();
  uint16_t dt = field->DataType();
  if (IsAnsiTextType(dt)) return FOwner->CompareAnsiString(field, a, accessor.GetAsAnsiString(field, b), collation);
  if (IsWideTextType(dt)) return FOwner->CompareWideString(field, a, accessor.GetAsWideString(field, b), collation);
  if (dt >= dtInt8 && dt <= dtUInt64) return FOwner->CompareInteger(field, a, accessor.GetAsInteger(field, b));
  if (IsFloatType(dt) || IsDateType(dt)) return FOwner->CompareFloat(field, a, accessor.GetAsFloat(field, b));
  // For other types the records count as equal, so no useful order results. FindLocalIndex builds
  // no index on such columns.
  return 0;
}

// After the base class has built the index, counts the null entries at its front, which Compare
// sorts first. For the values null, null, 3, 7 FirstNonNull becomes 2; when no value is present it
// ends at Count().
void TVirtualMemDataIndex::Build(TVirtualConstraint& plan) {
  TVirtualLocalIndex::Build(plan);
  // Reset before the checks below, so an index without a usable served column starts at 0 and not
  // at an older value.
  FirstNonNull = 0;
  if (plan.IndexedItem < 0 || plan.IndexedItem >= static_cast<int32_t>(plan.Items.size())) return;
  const TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(plan.IndexedItem)];
  if (item.FieldIndex < 0 || item.FieldIndex >= Data->FieldCount()) return;
  TFieldDesc* field = GetFieldDesc(Data->Fields[static_cast<size_t>(item.FieldIndex)].FieldNo);
  if (!field) return;
  TMemData* source = FOwner->GetSource();
  while (FirstNonNull < Count()) {
    void* record = GetRecordData(Items[static_cast<size_t>(FirstNonNull)]);
    if (record && !source->GetNull(field, record)) break;
    ++FirstNonNull;
  }
}

// ---------------------------------------------------------------------------
// TVirtualMemData: construction, fields and record ids

TVirtualMemData::TVirtualMemData(TMemData* source) : FSource(source), FAccessor(source) { CanPlan = true; }

TVirtualMemData::~TVirtualMemData() {
  // Indexes refer to this row source; they go before it.
  LocalIndexes.clear();
  FreeRecBuf();
}

// Translates an index into Fields into the source's field. An index out of range throws from at();
// a FieldNo that the source does not have means that its fields are gone.
TFieldDesc* TVirtualMemData::SourceField(int32_t fieldIndex) const {
  int32_t no = Fields.at(static_cast<size_t>(fieldIndex)).FieldNo;
  if (no < 0 || no >= FSource->Fields().Count()) throw EVirtualQueryError("Source dataset is not active");
  return FSource->Fields()[no];
}

void TVirtualMemData::CheckIdIteration() {
  // A reopened record set has new records: the ids start over.
  if (FSource->GetRefreshIteration() == FIdIteration) return;
  // FNextId is not set back, so an id given out before the reopening is not given to a new record:
  // it is simply not found.
  FIds.clear();
  FItems.clear();
  FFollowers.clear();
  FIdIteration = FSource->GetRefreshIteration();
}

PItemHeader TVirtualMemData::ItemOfId(int64_t recordId) {
  CheckIdIteration();
  auto it = FItems.find(recordId);
  if (it == FItems.end()) return nullptr;
  PItemHeader item = it->second;
  // The stored pointer may belong to a record that no longer exists, so membership in the chain is
  // tested before the item is asked for its state. A record hidden by a filter answers null but
  // keeps its id, and is found again once the filter shows it.
  if (!FSource->IsChainItem(item)) {
    // Removed from the record set behind the row source's back.
    FIds.erase(item);
    FItems.erase(it);
    return nullptr;
  }
  return FSource->IsItemOmitted(item) ? nullptr : item;
}

// Gives a record its id when it is first asked for. FIds and FItems map both ways and have to
// change together; -1 stands for no record.
int64_t TVirtualMemData::IdOfItem(PItemHeader item) {
  if (!item) return -1;
  CheckIdIteration();
  auto it = FIds.find(item);
  if (it != FIds.end()) return it->second;
  int64_t id = FNextId++;
  FIds.emplace(item, id);
  FItems.emplace(id, item);
  return id;
}

// Lists the source's fields that SQLite gets as columns. Skipped fields make the column index
// differ from the source position, which is why FieldNo is kept: of A, an object field B and C,
// column 1 is C with FieldNo 2.
void TVirtualMemData::InitFields(const std::vector<const TSpecificTypeDesc*>& specificTypes) {
  if (!FSource->Active() && !FSource->Prepared()) throw EVirtualQueryError("Source dataset is not active");
  Fields.clear();
  for (int i = 0; i < FSource->Fields().Count(); ++i) {
    TFieldDesc* field = FSource->Fields()[i];
    uint16_t dt = field->DataType();
    if (dt == dtObject || dt == dtArray) continue;
    // Attributes of object fields and calculated fields have no slot of
    // their own in a stored record.
    if (field->HasParent() || field->FieldDescKind == fdkCalculated || field->FieldDescKind == fdkInternalCalc)
      continue;
    auto* provider = dynamic_cast<TCRFieldDesc*>(field);
    if (provider && provider->Hidden) continue;
    TVirtualFieldDesc desc;
    desc.Name = field->ActualName.empty() ? field->Name : field->ActualName;
    if (provider) {
      desc.DBType = provider->DBType;
      // The description has 16 bits for the length: 70000 becomes 65535 and a negative length 0,
      // instead of wrapping.
      desc.DBLength = static_cast<uint16_t>(std::clamp<int32_t>(provider->DBLength, 0, UINT16_MAX));
    }
    desc.DataType = dt;
    desc.Length = field->Length;
    desc.Scale = static_cast<uint16_t>(std::max<int16_t>(field->Scale, 0));
    desc.IsKey = field->IsKey;
    desc.IsAutoIncrement = field->IsAutoIncrement;
    desc.Required = field->Required;
    // ExtraFlag carries the read-only mark, by which WriteValues passes the column over.
    desc.ExtraFlag = field->ReadOnly;
    desc.FieldNo = i;
    uint16_t typeCode = 0;
    std::string typeName;
    int length = -1, scale = -1;
    if (FSource->GetSpecificTypeInfo(field, typeCode, typeName, length, scale) && !typeName.empty()) {
      const TSpecificTypeDesc* type = nullptr;
      // The caller's types are searched first. The loop goes through to the end, so the last type
      // of that name wins; the row source's own types are asked only if none was found.
      for (const TSpecificTypeDesc* t : specificTypes)
        if (t && AsciiSameText(t->Name, typeName)) type = t;
      for (const auto& t : FOwnSpecificTypes)
        if (!type && AsciiSameText(t->Name, typeName)) type = t.get();
      if (!type) {
        // The description keeps a plain pointer. The types are held through unique_ptr, so they
        // stay in place when the vector grows, and a later InitFields finds them again by name.
        FOwnSpecificTypes.push_back(std::make_unique<TSpecificTypeDesc>(typeName, typeCode, length, scale));
        type = FOwnSpecificTypes.back().get();
      }
      desc.SpecificType = type;
    }
    Fields.push_back(std::move(desc));
  }
}

// A specific type is declared with its own name and sizes: length 10 and scale 2 give "(10, 2)"
// after the name, length 10 alone gives "(10)", and -1 for both gives the bare name.
std::string TVirtualMemData::GetFieldDefinition(const TVirtualFieldDesc& field) const {
  if (!field.SpecificType) return TVirtualData::GetFieldDefinition(field);
  const TSpecificTypeDesc& type = *field.SpecificType;
  std::string text = type.Name;
  if (type.Length != -1 || type.Scale != -1) {
    text += '(';
    text += IntToStr(type.Length);
    if (type.Scale != -1) {
      text += ", ";
      text += IntToStr(type.Scale);
    }
    text += ')';
  }
  return text;
}

// The specific type's data type takes precedence when deciding about comparisons. Reading and
// writing go by the source field's own type instead.
uint16_t TVirtualMemData::GetFieldType(int32_t fieldIndex) const {
  const TVirtualFieldDesc& field = Fields.at(static_cast<size_t>(fieldIndex));
  return field.SpecificType ? field.SpecificType->DataType : field.DataType;
}

bool TVirtualMemData::IsSupportedDataType(uint16_t dataType) const {
  return FSource->SupportsDataType(dataType) || TVirtualData::IsSupportedDataType(dataType);
}

// A first, wide answer for planning. FindLocalIndex is stricter: a date column passes here, yet
// gets no index there.
bool TVirtualMemData::IsIndexableField(int32_t fieldIndex) const {
  uint16_t dt = Fields.at(static_cast<size_t>(fieldIndex)).DataType;
  return (dt >= dtString && dt <= dtFloat) || IsDateType(dt) || dt == dtMemo || dt == dtWideMemo;
}

// ---------------------------------------------------------------------------
// Opening and scanning

bool TVirtualMemData::IsActive() { return FSource->Active(); }

void TVirtualMemData::InternalOpen() { FSource->Open(); }

void TVirtualMemData::Prepare() {
  TVirtualData::Prepare();
  if (!FSource->Active() && !FSource->Prepared()) FSource->Prepare();
}

void TVirtualMemData::AllocRecBuf() {
  if (!FRecordBuffer) FRecordBuffer = FSource->AllocRecBuf();
}

void TVirtualMemData::FreeRecBuf() {
  if (!FRecordBuffer) return;
  TData::FreeRecBuf(FRecordBuffer);
  FRecordBuffer = nullptr;
}

void TVirtualMemData::FetchCurrent() {
  PItemHeader item = FSource->GetCurrentItem();
  FRecordId = item && !FSource->GetEof() ? IdOfItem(item) : -1;
}

void TVirtualMemData::FetchNext() { FSource->GetNextRecord(nullptr); }

// While a local index serves the plan, the end is told by its position. The source's own end mark
// says nothing then, as records are reached by id and not in turn.
bool TVirtualMemData::IsEof(TVirtualConstraint* plan) {
  if (plan && plan->LocalIndex && !UseFilterText) return plan->IndexPosition == -1;
  return FSource->GetEof();
}

int64_t TVirtualMemData::GetRecordId() {
  PItemHeader item = FSource->GetCurrentItem();
  FRecordId = item && !FSource->GetEof() && !FSource->GetBof() ? IdOfItem(item) : -1;
  return FRecordId;
}

// The id is cleared first, so a failed move leaves -1. GetFieldIsNull then answers true and
// GetFieldAsVariant gives an empty value.
void TVirtualMemData::GotoRecord(int64_t recordId) {
  FRecordId = -1;
  PItemHeader item = recordId >= 0 ? ItemOfId(recordId) : nullptr;
  if (item && FSource->SetCurrentItem(item)) {
    FRecordId = recordId;
    return;
  }
  // No such record: nothing is current, so nothing is read from another.
  FSource->SetToBegin();
}

int32_t TVirtualMemData::GetRecordCount() { return FSource->GetRecordCount(); }

// Tells whether the row source may judge a constraint itself, which it may where its answer is the
// one SQLite would give. OmitRecord, FilterTextOf and OpenFilter ask it, and what it refuses is
// left to SQLite.
bool TVirtualMemData::CanDecide(const TVirtualConstraintItem& item) const {
  if (item.FieldIndex == VirtualRowIdField) return true;
  if (item.FieldIndex < 0 || item.FieldIndex >= FieldCount()) return false;
  uint16_t dt = GetFieldType(item.FieldIndex);
  // A column that is not delivered reaches SQLite as NULL whatever the record holds, so the
  // record's null mark would give the wrong answer.
  if (item.Operation == ntIsNull || item.Operation == ntIsNotNull)
    return IsDeliveredType(dt) && IsSupportedDataType(dt);
  const TVirtualValue& v = item.Value;
  if (v.ValueType == vrNull) return true;  // a comparison with NULL never holds
  // Comparisons under another collation are left to SQLite, even for numbers.
  if (item.Collation != vcBinary) return false;
  // A number column against a text, or the reverse, is left to SQLite, which has its own rules for
  // mixed kinds. Dates, Currency and dtUInt64 fall through to false as well.
  if (IsIntegerType(dt) || IsFloatType(dt)) return IsNumberValue(v);
  if (IsTextType(dt)) return IsTextValue(v);
  return false;
}

// True means that the current record fails a constraint and is to be passed over. skipItem names
// an item that the index has already matched; -1 skips none.
bool TVirtualMemData::OmitRecord(TVirtualConstraint& plan, int32_t skipItem) {
  // With filter text in use, the record set does the filtering and nothing is tested twice.
  if (UseFilterText || plan.Items.empty()) return false;
  if (!FSource->GetCurrentItem()) return true;
  for (size_t i = 0; i < plan.Items.size(); ++i) {
    if (static_cast<int32_t>(i) == skipItem) continue;
    TVirtualConstraintItem& c = plan.Items[i];
    if (!CanDecide(c)) continue;  // left to SQLite
    if (!CheckConstraint(c)) return true;
  }
  return false;
}

// Joins the usable constraints into a filter for the record set, such as "ID >= 2 AND Price IS NOT
// NULL". Leaving an item out lets more records through but loses none, so each doubtful one is
// passed over. Empty text means no filter.
std::string TVirtualMemData::FilterTextOf(const TVirtualConstraint& plan) const {
  std::string text;
  for (const TVirtualConstraintItem& item : plan.Items) {
    // Only comparisons the record set's filter makes as SQLite does: numbers
    // with numbers, text equality (only identical texts are equal) and
    // null tests. The rest stays with SQLite.
    if (item.FieldIndex < 0 || item.FieldIndex >= FieldCount() || !CanDecide(item)) continue;
    const char* op = OperatorText(item.Operation);
    if (!op) continue;
    uint16_t dt = GetFieldType(item.FieldIndex);
    bool nullTest = item.Operation == ntIsNull || item.Operation == ntIsNotNull;
    // Such a comparison never holds, and it is not written into the filter.
    if (!nullTest && item.Value.ValueType == vrNull) continue;
    if (!nullTest && IsTextType(dt) && item.Operation != ntEqual && item.Operation != ntNoEqual) continue;
    // The record set's filter knows its fields by their names.
    std::string part = SourceField(item.FieldIndex)->Name;
    part += ' ';
    part += op;
    if (!nullTest) {
      const TVirtualValue& v = item.Value;
      std::string value = v.ValueType == vrInteger ? IntToStr(v.IntValue)
                          : v.ValueType == vrFloat ? FloatToStr(v.FloatValue)
                          : v.ValueType == vrWideString ? WideToAnsi(v.WideStrValue)
                                                        : v.AnsiStrValue;
      part += ' ';
      // The value is quoted if either side is text or the column is a date; numbers are written
      // bare.
      part += IsTextType(dt) || IsDateType(dt) || IsTextValue(v) ? TSQLInfo::QuoteString(value) : value;
    }
    if (!text.empty()) text += " AND ";
    text += part;
  }
  return text;
}

// Starts a scan of the source from its beginning. The bookmark has to be taken before the source
// moves, as RestorePosition returns to it.
int64_t TVirtualMemData::RefreshFilter(TVirtualConstraint* plan) {
  FSource->GetBookmark(FSavedPosition);
  FHasSavedPosition = true;
  FSource->SetToBegin();
  return TVirtualData::OpenFilter(plan);
}

// Starts reading for a plan, by local index if one can serve it and by a scan otherwise. The
// answer is the id of the first matching record or -1.
int64_t TVirtualMemData::OpenFilter(TVirtualConstraint* plan) {
  PrepareForPlanning();
  if (!IsActive()) InternalOpen();
  AllocRecBuf();
  if (UseFilterText) {
    std::string text = plan ? FilterTextOf(*plan) : std::string();
    // The filter is set again only when its text differs, so an unchanged one does not make the
    // source filter its records anew. Without a plan the text is empty, which removes an earlier
    // filter.
    if (text != FSource->GetFilterText()) {
      FSource->SetFilterText(text);
      FSource->FilterUpdated();
    }
  }
  if (!plan || !plan->LocalIndex || UseFilterText) return RefreshFilter(plan);
  FSource->GetBookmark(FSavedPosition);
  FHasSavedPosition = true;
  bool served = plan->IndexedItem >= 0 && plan->IndexedItem < static_cast<int32_t>(plan->Items.size()) &&
                CanDecide(plan->Items[static_cast<size_t>(plan->IndexedItem)]);
  // FindFirst answers a position, -1 when nothing matches, or -2 when the index cannot judge the
  // value. A constraint that CanDecide refuses is treated like the last case.
  int32_t position = served ? plan->LocalIndex->FindFirst(*plan) : -2;
  if (position == -2) {
    // The index cannot compare this value the way SQLite does: scan.
    plan->LocalIndex.reset();
    // IsEof, SkipUnmatched and NextRecord choose between index and scan by looking at LocalIndex,
    // so index, number and position are cleared together.
    plan->LocalIndexNo = -1;
    plan->IndexPosition = -1;
    return RefreshFilter(plan);
  }
  plan->IndexPosition = position;
  if (position == -1) return -1;
  // The first entry matches the served item; look on from it itself.
  --plan->IndexPosition;
  // SkipUnmatched begins one after IndexPosition. With a first match at 4 the position is now 3,
  // so entry 4 itself is tested against the remaining constraints.
  return SkipUnmatched(*plan) ? FRecordId : -1;
}

// Moves to the next entry of the index whose record exists, is visible and meets the other
// constraints. IndexPosition carries the place from call to call; at the end it is negative and
// FRecordId is -1.
bool TVirtualMemData::SkipUnmatched(TVirtualConstraint& plan) {
  if (!plan.LocalIndex || UseFilterText) return TVirtualData::SkipUnmatched(plan);
  TVirtualLocalIndex& index = *plan.LocalIndex;
  // A stale index's order no longer holds: every later entry is checked.
  bool stale = index.IsStale();
  // In an index that is up to date, CheckPosition has already matched the served item, so
  // OmitRecord need not repeat it. For a stale index -1 has that item tested like the others.
  int32_t skip = stale ? -1 : plan.IndexedItem;
  int32_t position = plan.IndexPosition + 1;
  for (;;) {
    if (stale) {
      plan.IndexPosition = position < index.Count() ? position : -1;
    } else {
      // The matching entries form one run: the first that does not match ends it.
      plan.IndexPosition = index.CheckPosition(position, plan);
    }
    if (plan.IndexPosition < 0) {
      FRecordId = -1;
      return false;
    }
    int64_t id = index.GetItem(plan.IndexPosition);
    PItemHeader item = ItemOfId(id);
    // The source has to stand on the record before OmitRecord runs, because the constraints are
    // tested on the current item.
    if (item && FSource->SetCurrentItem(item) && !OmitRecord(plan, skip)) {
      FRecordId = id;
      return true;
    }
    position = plan.IndexPosition + 1;
  }
}

// Places the source so that one step forward reaches the record after recordId. It answers false
// when there is nothing to go on to.
bool TVirtualMemData::PositionForNext(int64_t recordId) {
  if (PItemHeader item = ItemOfId(recordId)) return FSource->SetCurrentItem(item);
  // The record was deleted through this row source: go on before the
  // record that followed it (following deleted followers in turn).
  int64_t id = recordId;
  // Say record 5 was deleted when 6 followed it, and 6 later when 7 did: from 5 the path leads
  // over 6 to 7. The number of steps is limited, so a circle in the map could not keep the loop
  // running.
  for (size_t steps = 0; steps <= FFollowers.size(); ++steps) {
    auto it = FFollowers.find(id);
    if (it == FFollowers.end()) return false;
    id = it->second;
    if (id == -1) return false;
    if (PItemHeader next = ItemOfId(id)) {
      // The caller moves forward by one, so the source stands on the item before the follower. If
      // there is none, it stands before the first record.
      PItemHeader prev = next->Prev;
      if (prev && FSource->IsChainItem(prev)) return FSource->SetCurrentItem(prev);
      FSource->SetToBegin();
      return true;
    }
  }
  return false;
}

// With an index the place is kept in the plan, and recordId is merely checked for -1. A scan first
// returns to recordId, since the source may have been moved in between, by another cursor for
// example.
int64_t TVirtualMemData::NextRecord(int64_t recordId, TVirtualConstraint* plan) {
  if (recordId == -1 || !plan) return -1;
  if (plan->LocalIndex && !UseFilterText) return SkipUnmatched(*plan) ? FRecordId : -1;
  if (!PositionForNext(recordId)) return -1;
  return TVirtualData::SkipUnmatched(*plan) ? GetRecordId() : -1;
}

// Drops what belongs to one use of the source. The saved position is forgotten too, so
// RestorePosition has to be called before this.
void TVirtualMemData::CloseSource() {
  FRecordId = -1;
  ClearLocalIndexes();
  FreeRecBuf();
  FStartedTransaction = false;
  FHasSavedPosition = false;
  // Without AutoOpen the source stays open for whoever else uses it.
  if (AutoOpen) FSource->Close();
}

void TVirtualMemData::RestorePosition() {
  if (FHasSavedPosition && FSource->Active()) FSource->SetToBookmark(&FSavedPosition);
}

// Answers the number of an index that fits the plan, building one if none exists yet; -1 means
// that the plan has to scan.
int32_t TVirtualMemData::FindLocalIndex(TVirtualConstraint& plan) {
  int32_t found = FindLocalIndexByPlan(plan);
  if (found >= 0) return found;
  if (!IsActive() || plan.IndexedItem < 0 || plan.IndexedItem >= static_cast<int32_t>(plan.Items.size()))
    return -1;
  const TVirtualConstraintItem& served = plan.Items[static_cast<size_t>(plan.IndexedItem)];
  if (served.FieldIndex < 0 || served.FieldIndex >= FieldCount()) return -1;
  // Only columns whose index order is SQLite's order get an index.
  uint16_t dt = GetFieldType(served.FieldIndex);
  // Binary order of plain numbers and texts is the order kept here. A specific type or another
  // collation could sort differently and would break the run of matching entries that
  // SkipUnmatched relies on.
  if (Fields[static_cast<size_t>(served.FieldIndex)].SpecificType || served.Collation != vcBinary ||
      !(IsIntegerType(dt) || IsFloatType(dt) || IsTextType(dt)))
    return -1;
  // The count is raised to at least 0 before the cast, as a negative one would turn into a huge
  // capacity.
  auto index = std::make_shared<TVirtualMemDataIndex>(this, static_cast<size_t>(std::max(GetRecordCount(), 0)));
  // Walks the chain directly, so the source's current record does not move. Records hidden by a
  // filter are left out.
  for (PItemHeader item = FSource->GetFirstItem(); item; item = item->Next)
    if (!FSource->IsItemOmitted(item)) index->Items.push_back(IdOfItem(item));
  index->Build(plan);
  // Stored under the key of the plan, so that a later plan of the same form can take this index
  // over instead of building its own.
  LocalIndexes.emplace_back(LocalIndexKey(plan), std::move(index));
  return static_cast<int32_t>(LocalIndexes.size()) - 1;
}

// ---------------------------------------------------------------------------
// Values and comparisons of the current record

bool TVirtualMemData::GetFieldIsNull(int32_t fieldIndex) {
  PItemHeader item = FSource->GetCurrentItem();
  // With FRecordId at -1 the source may still stand on some record, but it is not one of this
  // scan, so its values are not shown.
  if (!item || FRecordId == -1) return true;
  return FSource->GetNull(SourceField(fieldIndex), ItemRecord(item));
}

void TVirtualMemData::GetFieldAsVariant(Variant& value, int32_t fieldIndex) {
  value.Clear();
  PItemHeader item = FSource->GetCurrentItem();
  if (!item || FRecordId == -1) return;
  TFieldDesc* field = SourceField(fieldIndex);
  // A column of an unsupported type keeps the empty value set above.
  if (!IsSupportedDataType(field->DataType())) return;
  void* record = ItemRecord(item);
  if (field->IsBlobLike()) {
    // The record holds the blob; the value refers to it without a count.
    value = SharedObjectToVariant(FSource->GetBlob(field, record));
    return;
  }
  value = FSource->GetFieldAsVariant(field, record);
}

int TVirtualMemData::CompareAnsiString(TFieldDesc* field, void* recBuf, const std::string& value,
                                       TVirtualCollationType collation) const {
  // Both sides are turned into UTF-8, since that is the form in which SQLite compares text; the
  // order of a code page could differ.
  return CompareTextByCollation(Utf8OfAnsi(FAccessor.GetAsAnsiString(field, recBuf)), Utf8OfAnsi(value), collation);
}

int TVirtualMemData::CompareWideString(TFieldDesc* field, void* recBuf, const std::u16string& value,
                                       TVirtualCollationType collation) const {
  // Comparing UTF-16 units would order some texts differently: U+1F600 starts with the unit D83D,
  // below U+FFFD, but in UTF-8 it starts with F0, above EF.
  return CompareTextByCollation(WideToUtf8(FAccessor.GetAsWideString(field, recBuf)), WideToUtf8(value), collation);
}

// Answers -1, 0 or 1, or -2 when the two cannot be compared. Text is compared in binary order
// here, without regard to a collation.
int TVirtualMemData::CompareFieldWithValue(TFieldDesc* field, void* recBuf, const Variant& value) const {
  if (value.IsEmptyOrNull()) return -2;
  uint16_t dt = field->DataType();
  if ((IsIntegerType(dt) || IsFloatType(dt)) && (value.IsOrdinal() || value.IsFloat())) {
    // Neither side is cut to an integer, so a column value of 3 is less than 3.5. Where long
    // double is wider than double, integers beyond 2^53 also keep their exact value.
    long double f = IsIntegerType(dt) ? static_cast<long double>(FAccessor.GetAsInteger(field, recBuf))
                                      : static_cast<long double>(FAccessor.GetAsFloat(field, recBuf));
    long double v = value.IsOrdinal() ? static_cast<long double>(value.AsInt64()) : value.AsDouble();
    return Sign(f, v);
  }
  if (IsAnsiTextType(dt) && value.IsText())
    return CompareUtf8(Utf8OfAnsi(FAccessor.GetAsAnsiString(field, recBuf)), WideToUtf8(value.AsWideString()));
  if (IsWideTextType(dt) && value.IsText())
    return CompareUtf8(WideToUtf8(FAccessor.GetAsWideString(field, recBuf)), WideToUtf8(value.AsWideString()));
  return -2;
}

// Tests one constraint on the current record. The null tests come first, because each other
// comparison with a null on either side is false.
bool TVirtualMemData::CompareVariantConstraint(int32_t fieldIndex, TExpressionType operation, const Variant& value,
                                               TVirtualCollationType collation) {
  PItemHeader item = FSource->GetCurrentItem();
  if (!item) return false;
  if (fieldIndex < 0) return operation == ntIsNotNull;  // the row id is never null
  TFieldDesc* field = SourceField(fieldIndex);
  void* record = ItemRecord(item);
  bool isNull = FSource->GetNull(field, record);
  if (operation == ntIsNull) return isNull;
  if (operation == ntIsNotNull) return !isNull;
  if (isNull || value.IsEmptyOrNull()) return false;
  uint16_t dt = field->DataType();
  // Text is handled here and not in CompareFieldWithValue, which knows nothing of the collation.
  if (IsTextType(dt) && value.IsText()) {
    std::string a = IsAnsiTextType(dt) ? Utf8OfAnsi(FAccessor.GetAsAnsiString(field, record))
                                       : WideToUtf8(FAccessor.GetAsWideString(field, record));
    return CompareResultMatches(operation, CompareTextByCollation(a, WideToUtf8(value.AsWideString()), collation));
  }
  int c = CompareFieldWithValue(field, record, value);
  // A comparison the row source cannot make keeps the record for SQLite.
  return c == -2 ? true : CompareResultMatches(operation, c);
}

bool TVirtualMemData::CompareIntegerConstraint(int32_t fieldIndex, TExpressionType operation, int64_t value) {
  return CompareVariantConstraint(fieldIndex, operation, Variant(static_cast<long long>(value)), vcBinary);
}

bool TVirtualMemData::CompareFloatConstraint(int32_t fieldIndex, TExpressionType operation, double value) {
  return CompareVariantConstraint(fieldIndex, operation, Variant(value), vcBinary);
}

// ---------------------------------------------------------------------------
// Writing

void TVirtualMemData::WriteValues(const TVirtualValues& values, void* recBuf) {
  // Values beyond the columns are ignored, and columns without a value stay as they are.
  size_t count = std::min(values.size(), Fields.size());
  for (size_t i = 0; i < count; ++i) {
    const TVirtualFieldDesc& desc = Fields[i];
    const TVirtualValue& v = values[i];
    if (desc.ExtraFlag || v.State == vsNone) continue;  // read-only, or left as it is
    TFieldDesc* field = SourceField(static_cast<int32_t>(i));
    Variant value;
    if (!VirtualValueToVariant(static_cast<int32_t>(i), v, value))
      throw EVirtualQueryError("Invalid value for column " + desc.Name);
    // Null is marked in the record before the blob branch, so the old content of a blob is not
    // touched.
    if (value.IsEmptyOrNull()) {
      FSource->SetNull(field, recBuf, true);
      FSource->SetChanged(field, recBuf, true);
      continue;
    }
    if (field->IsBlobLike()) {
      // The record's own blob object is kept and refilled, so the buffer must already have one.
      TBlob* blob = FSource->GetBlob(field, recBuf);
      if (!blob) throw EVirtualQueryError("Invalid value for column " + desc.Name);
      blob->Clear();
      // A reference in the value has to point to a blob, such as one that GetFieldAsVariant handed
      // out. Its content is copied, so the two records do not share one object.
      if (TSharedObject* object = value.VarType() == (varByRef | varUnknown) ? SharedObjectFromVariant(value) : nullptr) {
        auto* source = dynamic_cast<TBlob*>(object);
        if (!source) throw EVirtualQueryError("Invalid value for column " + desc.Name);
        blob->CopyFrom(source);
      } else if (VarIsByteArray(value)) {
        std::span<const uint8_t> bytes = VarArrayBytes(value);
        blob->SetAsBytes(bytes.data(), bytes.size());
      } else if (blob->IsUnicode()) {
        blob->SetAsWideString(value.AsWideString());
      } else {
        blob->SetAsString(value.AsString());
      }
      // Filling the blob goes past PutFieldAsVariant, so a null mark from an earlier value is
      // removed here.
      FSource->SetNull(field, recBuf, false);
      FSource->SetChanged(field, recBuf, true);
      continue;
    }
    // Text longer than the field is cut at a character boundary, never
    // inside a UTF-8 sequence or a surrogate pair.
    uint16_t dt = field->DataType();
    // A length of 0 sets no limit. 8-bit text is measured in bytes and wide text in UTF-16 code
    // units.
    if (value.IsText() && field->Length > 0) {
      if (dt == dtString || dt == dtExtString || dt == dtStringAlt)
        value = Variant(CutAnsiText(value.AsString(), field->Length));
      else if (dt == dtWideString || dt == dtExtWideString || dt == dtWideStringAlt)
        value = Variant(CutWideText(value.AsWideString(), field->Length));
    }
    FSource->PutFieldAsVariant(field, recBuf, value);
    FSource->SetChanged(field, recBuf, true);
  }
}

// Changes the record that FRecordId names. The buffer is first filled with the stored record, so
// that columns without a new value keep their content.
void TVirtualMemData::UpdateRecord(const TVirtualValues& values) {
  PItemHeader item = FRecordId >= 0 ? ItemOfId(FRecordId) : nullptr;
  if (!item || !FSource->SetCurrentItem(item)) throw EVirtualQueryError("Record not found");
  AllocRecBuf();
  FSource->GetRecord(FRecordBuffer);
  FSource->EditRecord(FRecordBuffer);
  try {
    WriteValues(values, FRecordBuffer);
    FSource->PostRecord(FRecordBuffer);
  } catch (...) {
    // Gives up the edit begun above before the error goes on, so the source is not left in the
    // middle of it.
    FSource->CancelRecord(FRecordBuffer);
    throw;
  }
}

void TVirtualMemData::InsertRecord(const TVirtualValues& values) {
  AllocRecBuf();
  FSource->InitRecord(FRecordBuffer);
  // The blob objects have to exist before WriteValues runs, because it asks the buffer for them
  // and throws if there is none.
  FSource->CreateComplexFields(FRecordBuffer, true);
  try {
    WriteValues(values, FRecordBuffer);
    FSource->AppendRecord(FRecordBuffer);
  } catch (...) {
    // The record was not appended, so the objects created for it are released here.
    FSource->FreeComplexFields(FRecordBuffer, true);
    throw;
  }
  // Sets FRecordId from the item on which the source now stands.
  GetRecordId();
}

void TVirtualMemData::DeleteRecord(const TVirtualValues&) {
  int64_t id = FRecordId;
  PItemHeader item = id >= 0 ? ItemOfId(id) : nullptr;
  if (!item || !FSource->SetCurrentItem(item)) throw EVirtualQueryError("Record not found");
  // The next visible record is looked up before the deletion, while the links of the item can
  // still be read.
  PItemHeader next = item->Next;
  while (next && FSource->IsItemOmitted(next)) next = next->Next;
  // Asking for the id also registers the follower, so PositionForNext can find it later even if it
  // had not been read yet.
  int64_t follower = next ? IdOfItem(next) : -1;
  FSource->DeleteRecord();
  // From here on the pointer serves as a key and is not followed. Both entries have to go: a new
  // record could be placed at the same address and would take over the old id.
  FIds.erase(item);
  FItems.erase(id);
  // A scan that stood on this record goes on from the follower; -1 says that it was the last one.
  FFollowers[id] = follower;
  RemoveFromLocalIndexes(id);
  FRecordId = -1;
}

// ---------------------------------------------------------------------------
// Transactions: those of a provider record set's connection.

TCRTransaction* TVirtualMemData::SourceTransaction() const {
  auto* recordSet = dynamic_cast<TCRRecordSet*>(FSource);
  TCRConnection* connection = recordSet ? recordSet->GetConnection() : nullptr;
  return connection ? connection->GetInternalTransaction() : nullptr;
}

bool TVirtualMemData::InTransaction() {
  TCRTransaction* transaction = SourceTransaction();
  return transaction && transaction->GetInTransaction();
}

void TVirtualMemData::StartTransaction() {
  TCRTransaction* transaction = SourceTransaction();
  // A running transaction is joined, not nested. FStartedTransaction stays false for it, so Commit
  // and Rollback will not end it.
  if (!transaction || transaction->GetInTransaction()) return;
  transaction->StartTransaction();
  // Set after the call, so a start that throws does not leave the mark behind.
  FStartedTransaction = true;
}

// A transaction the row source did not start belongs to whoever started
// it: SQLite's commit or rollback of a statement leaves it running.
void TVirtualMemData::Commit() {
  TCRTransaction* transaction = SourceTransaction();
  if (!transaction || !transaction->GetInTransaction() || !FStartedTransaction) return;
  FStartedTransaction = false;
  transaction->Commit();
}

void TVirtualMemData::Rollback() {
  TCRTransaction* transaction = SourceTransaction();
  if (!transaction || !transaction->GetInTransaction() || !FStartedTransaction) return;
  FStartedTransaction = false;
  transaction->Rollback();
}
