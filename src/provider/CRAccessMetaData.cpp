/*
 * Answers metadata requests (tables, columns, restrictions and so on) with an in-memory data set.
 * GetMetaDataFor closes the previous result, binds the query record set to the caller's connection
 * and transaction, and GetMetaData picks one getter by the lower-cased kind. The getters written
 * out here define the result fields, open FMemData, fill one row after another through a
 * TDataHelper buffer, and rewind. The kinds and restrictions results are built from name lists;
 * the other getters raise until a derived class supplies them. FMemData is reused and stays owned
 * by the object, so a returned result lasts only until the next request.
 */
#include "provider/CRAccessMetaData.h"

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessRecordSet.h"

namespace {
[[noreturn]] void RaiseUnsupportedKind() { throw Exception("Unsupported metadata kind"); }

// GetMetaData and GetRestrictionsList compare with lower-case literals, so a kind must pass
// through here first: "Tables" becomes "tables".
std::string LowerKind(const std::string& kind) { return AsciiLowerCase(TrimControl(kind)); }

// The detour through wide characters lets letters outside ASCII be upper-cased too, which the
// AsciiLowerCase used for kinds is not meant for.
std::string AnsiUpper(const std::string& s) { return WideToAnsi(WideUpperCase(AnsiToWide(s))); }

constexpr int32_t kText100 = 100;
}  // namespace

// ---------------------------------------------------------------------------
// TDataHelper

TDataHelper::~TDataHelper() { FreeBuffer(); }

// A helper is reused for many results, so the buffer of the previous one is released first. The
// getters call this after Open, when the fields of the new result are in place.
void TDataHelper::AllocBuffer() {
  FreeBuffer();
  FRecBuf = FData->AllocRecBuf();
}

// Resetting the pointer makes a repeated call harmless; both AllocBuffer and the destructor come
// through here.
void TDataHelper::FreeBuffer() {
  if (FRecBuf) {
    TData::FreeRecBuf(FRecBuf);
    FRecBuf = nullptr;
  }
}

// Needs AllocBuffer first. One buffer serves all rows of a result, so the fill loops call this
// before setting the values of each row.
void TDataHelper::InitRecord() {
  CRACCESS_ASSERT(FRecBuf != nullptr);
  FData->InitRecord(FRecBuf);
  if (FData->HasComplexFields()) FData->CreateComplexFields(FRecBuf, true);
}

void TDataHelper::AppendRecord() { FData->AppendRecord(FRecBuf); }

// False means the fetch ran past the last row, so the buffer must not be read as a new record.
bool TDataHelper::NextRecord() {
  FData->GetNextRecord(FRecBuf);
  return !FData->GetEof();
}

// Field numbers count from 1 while the list counts from 0: with three fields, 1 to 3 are accepted
// and number 3 is the entry at index 2. The buffer is checked as well because both value accessors
// get their field here. The description stays owned by the data set.
TFieldDesc* TDataHelper::Field(int32_t fieldNo) const {
  CRACCESS_ASSERT(FRecBuf != nullptr && fieldNo >= 1 && fieldNo <= FData->Fields().Count());
  return FData->Fields()[fieldNo - 1];
}

Variant TDataHelper::GetFieldValue(int32_t fieldNo) { return FData->GetFieldAsVariant(Field(fieldNo), FRecBuf); }

void TDataHelper::SetFieldValue(int32_t fieldNo, const Variant& value) {
  FData->PutFieldAsVariant(Field(fieldNo), FRecBuf, value);
}

// ---------------------------------------------------------------------------
// TCRMetaData

TCRMetaData::TCRMetaData() : FMemData(std::make_unique<TMemData>()) { FMemData->FAutoDescribeFields = false; }

// This is a second construction phase because a virtual call made in the base constructor would
// not reach the CreateRecordSet of a derived class. Until it has run, FRecordSet and both helpers
// are null.
void TCRMetaData::AfterConstruction() {
  FRecordSet = CreateRecordSet();
  CRACCESS_ASSERT(FRecordSet != nullptr);
  // Mapping rules could present the columns of the metadata queries as other types than the
  // getters expect.
  FRecordSet->MapRulesEnabled = false;
  FRecordSet->SetOption(optFetchAll, OptFromBool(true));
  FRecordSet->SetOption(optInlineVarBytes, OptFromBool(false));
  FMemDataHelper = std::make_unique<TDataHelper>(FMemData.get());
  FRecordSetHelper = std::make_unique<TDataHelper>(FRecordSet.get());
}

// The helpers hold plain pointers to the data sets and free their buffers on destruction, so they
// go before the data sets they point to.
TCRMetaData::~TCRMetaData() {
  FMemDataHelper.reset();
  FRecordSetHelper.reset();
  FRecordSet.reset();
  FMemData.reset();
}

std::unique_ptr<TCRRecordSet> TCRMetaData::CreateRecordSet() { RaiseAbstractError(); }

// Both data sets are closed before the connection changes, because the previous request may have
// left them open. Closing FMemData also lets the getter define a new set of fields.
TData* TCRMetaData::GetMetaDataFor(TCRConnection* connection, TCRTransaction* transaction, const std::string& kind,
                                   const TStringList& restrictions) {
  FMemData->Close();
  FRecordSet->Close();
  FRecordSet->SetConnection(connection);
  FRecordSet->SetTransaction(transaction);
  return GetMetaData(LowerKind(kind), restrictions);
}

// Expects the kind already lower-cased. An empty kind lists the available kinds, and a name that
// matches no branch raises instead of returning an empty result.
TData* TCRMetaData::GetMetaData(const std::string& kind, const TStringList& r) {
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(r);
  if (kind == "tables") return GetTables(r);
  if (kind == "columns") return GetColumns(r);
  if (kind == "procedures") return GetProcedures(r);
  if (kind == "procedureparameters") return GetProcedureParameters(r);
  if (kind == "indexes") return GetIndexes(r);
  if (kind == "indexcolumns") return GetIndexColumns(r);
  if (kind == "constraints") return GetConstraints(r);
  if (kind == "constraintcolumns") return GetConstraintColumns(r);
  if (kind == "databases") return GetDatabases(r);
  if (kind == "datatypes") return GetDataTypes(r);
  if (kind == "users") return GetUsers(r);
  if (kind == "roles") return GetRoles(r);
  if (kind == "userdefinedtypes") return GetUserDefinedTypes(r);
  if (kind == "packages") return GetPackages(r);
  RaiseUnsupportedKind();
}

// Length is a 16-bit field, so the requested length is clamped first: 70000 becomes 65535, and a
// negative value becomes 0. Without the clamp the cast below would wrap around.
void TCRMetaData::AddField(const std::string& name, uint16_t dataType, int32_t length) {
  auto field = std::make_unique<TFieldDesc>();
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dataType);
  const int32_t len = length > 0 ? (length > 0xFFFF ? 0xFFFF : length) : 0;
  // The value slot must hold what the record set writes for the type (a
  // length word and a terminator for text).
  field->Size = GetBufferSize(dataType, len);
  field->Length = static_cast<uint16_t>(len);
  int index = FMemData->Fields().Add(std::move(field));
  // The number is the list position plus one, matching what TDataHelper::Field expects: the first
  // field added gets number 1.
  FMemData->Fields()[index]->FieldNo = static_cast<uint16_t>(index + 1);
}

// The order of the list fixes the field numbers that SetFieldValue uses later. Fields of the
// previous result are dropped first, and InternalInitFields runs once, after the whole list is in.
// Call it while FMemData is closed; the getters open it afterwards.
void TCRMetaData::SetResultFields(std::initializer_list<TResultField> fields) {
  FMemData->Fields().Clear();
  for (const TResultField& f : fields) AddField(f.Name, f.DataType, f.Length);
  FMemData->InternalInitFields();
}

TData* TCRMetaData::FinishResult() {
  FMemData->SetToBegin();
  return FMemData.get();
}

// The names are collected in a temporary list because GetMetaDataKindsList changes the sorting of
// the list it gets. The caller's list is also left untouched if collecting raises.
void TCRMetaData::FillMetaDataKinds(TStringList& list) {
  TStringList temp;
  GetMetaDataKindsList(temp);
  list.Clear();
  list.AddStrings(temp);
}

// Accepts the kind in any letter case. A kind without restrictions gives an empty list, not an
// error.
void TCRMetaData::FillRestrictions(TStringList& list, const std::string& kind) {
  TStringList temp;
  GetRestrictionsList(temp, LowerKind(kind));
  list.Clear();
  list.AddStrings(temp);
}

// Sorting is off while the names are added and switched on at the end, so MetaDataKinds, added
// first, ends up after Indexes. Kinds such as Databases and Users are dispatched by GetMetaData
// but not listed here.
void TCRMetaData::GetMetaDataKindsList(TStringList& list) {
  list.SetSorted(false);
  list.Clear();
  for (const char* n : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures", "ProcedureParameters",
                        "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"})
    list.Add(n);
  list.SetSorted(true);
}

// The kind must be lower-case. One that matches no branch, such as "metadatakinds", leaves the
// list empty. A kind added to GetMetaData needs a branch here for its restrictions to be reported.
void TCRMetaData::GetRestrictionsList(TStringList& list, const std::string& kind) {
  list.Clear();
  std::vector<const char*> names;
  if (kind == "restrictions") names = {"METADATA_NAME"};
  else if (kind == "tables") names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns") names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "procedures")
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  else if (kind == "procedureparameters")
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (kind == "indexes" || kind == "indexcolumns")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  else if (kind == "constraints")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  for (const char* n : names) list.Add(n);
}

void TCRMetaData::CreateMetaDataKindsFields() {
  SetResultFields({
      {"METADATA_NAME", dtString, 50},
  });
}

TData* TCRMetaData::GetMetaDataKinds() {
  TStringList list;
  FillMetaDataKinds(list);
  CreateMetaDataKindsFields();
  // The order matters: fields defined, data set opened, buffer allocated, then rows. InitRecord
  // asserts when the buffer is missing.
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  for (int i = 0; i < list.Count(); ++i) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(list[i]));
    FMemDataHelper->AppendRecord();
  }
  return FinishResult();
}

void TCRMetaData::CreateRestrictionsFields() {
  SetResultFields({
      {"METADATA_NAME", dtString, 50},
      {"RESTRICTION_NAME", dtString, 50},
  });
}

TData* TCRMetaData::GetRestrictions(const TStringList& restrictions) {
  // The advertised restriction name, and the one older callers use.
  std::string requested = restrictions.Values("METADATA_NAME");
  if (TrimControl(requested).empty()) requested = restrictions.Values("METAINFO_NAME");
  // When one kind is requested, the first result column shows it in lower case; the full listing
  // further down keeps the spelling of the kinds list.
  requested = LowerKind(requested);
  CreateRestrictionsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  // Appends one row per restriction name, so "tables" gives four rows and a kind without
  // restrictions gives none.
  auto addRows = [this](const std::string& kindText, const std::string& kind) {
    TStringList names;
    FillRestrictions(names, kind);
    for (int i = 0; i < names.Count(); ++i) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, Variant(kindText));
      FMemDataHelper->SetFieldValue(2, Variant(names[i]));
      FMemDataHelper->AppendRecord();
    }
  };
  if (!requested.empty()) {
    addRows(requested, requested);
  } else {
    TStringList kinds;
    FillMetaDataKinds(kinds);
    // With the lists defined in this class, the ten kinds give 35 rows in total; MetaDataKinds
    // adds none.
    for (int i = 0; i < kinds.Count(); ++i) addRows(kinds[i], AsciiLowerCase(kinds[i]));
  }
  return FinishResult();
}

// The position in this list is the field number a getter writes to: TABLE_CATALOG is 1 and
// TABLE_TYPE is 4. Inserting a field in the middle shifts the numbers after it, here and in the
// other field lists.
void TCRMetaData::CreateTablesFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"TABLE_TYPE", dtString, 50},
  });
}

// DEFAULT_VALUE is a memo with no declared length, since a default expression may be longer than
// the names.
void TCRMetaData::CreateColumnsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"COLUMN_NAME", dtString, kText100},
      {"POSITION", dtInt32, 0},
      {"DATA_TYPE", dtString, 50},
      {"DATA_LENGTH", dtInt32, 0},
      {"DATA_PRECISION", dtInt32, 0},
      {"DATA_SCALE", dtInt32, 0},
      {"NULLABLE", dtInt32, 0},
      {"DEFAULT_VALUE", dtMemo, 0},
  });
}

void TCRMetaData::CreateProceduresFields() {
  SetResultFields({
      {"PROCEDURE_CATALOG", dtString, kText100},
      {"PROCEDURE_SCHEMA", dtString, kText100},
      {"PROCEDURE_NAME", dtString, kText100},
      {"PROCEDURE_TYPE", dtString, 50},
  });
}

void TCRMetaData::CreateProcedureParametersFields() {
  SetResultFields({
      {"PROCEDURE_CATALOG", dtString, kText100},
      {"PROCEDURE_SCHEMA", dtString, kText100},
      {"PROCEDURE_NAME", dtString, kText100},
      {"PARAMETER_NAME", dtString, kText100},
      {"POSITION", dtInt32, 0},
      {"DIRECTION", dtString, 10},
      {"DATA_TYPE", dtString, 50},
      {"DATA_LENGTH", dtInt32, 0},
      {"DATA_PRECISION", dtInt32, 0},
      {"DATA_SCALE", dtInt32, 0},
  });
}

// The index has a catalog and schema of its own beside those of the table, so index fields start
// at number 4.
void TCRMetaData::CreateIndexesFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"INDEX_CATALOG", dtString, kText100},
      {"INDEX_SCHEMA", dtString, kText100},
      {"INDEX_NAME", dtString, kText100},
      {"UNIQUE", dtInt32, 0},
  });
}

void TCRMetaData::CreateIndexColumnsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"INDEX_CATALOG", dtString, kText100},
      {"INDEX_SCHEMA", dtString, kText100},
      {"INDEX_NAME", dtString, kText100},
      {"COLUMN_NAME", dtString, kText100},
      {"COLUMN_POSITION", dtInt32, 0},
      {"SORT_ORDER", dtString, 4},
  });
}

void TCRMetaData::CreateConstraintsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"CONSTRAINT_NAME", dtString, kText100},
      {"CONSTRAINT_TYPE", dtString, kText100},
      {"INDEX_CATALOG", dtString, kText100},
      {"INDEX_SCHEMA", dtString, kText100},
      {"INDEX_NAME", dtString, kText100},
  });
}

void TCRMetaData::CreateConstraintColumnsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, kText100},
      {"TABLE_SCHEMA", dtString, kText100},
      {"TABLE_NAME", dtString, kText100},
      {"CONSTRAINT_NAME", dtString, kText100},
      {"COLUMN_NAME", dtString, kText100},
      {"COLUMN_POSITION", dtInt32, 0},
  });
}

void TCRMetaData::CreateDatabasesFields() {
  SetResultFields({
      {"DATABASE_NAME", dtString, kText100},
  });
}

// This getter and the six after it raise an abstract error, so a derived class has to override
// those it wants to serve.
TData* TCRMetaData::GetTables(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetColumns(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetProcedures(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetProcedureParameters(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetIndexes(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetIndexColumns(const TStringList&) { RaiseAbstractError(); }
TData* TCRMetaData::GetConstraints(const TStringList&) { RaiseAbstractError(); }
// From here on the default is the same "Unsupported metadata kind" error that an unknown name
// gets, so an engine without the feature can leave these alone.
TData* TCRMetaData::GetConstraintColumns(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetDatabases(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetDataTypes(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUsers(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetRoles(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetUserDefinedTypes(const TStringList&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::GetPackages(const TStringList&) { RaiseUnsupportedKind(); }

// Copies values pairwise from the current query row to the result row: sources {1, 3} with targets
// {2, 5} put query field 1 into result field 2 and query field 3 into result field 5. Surplus
// targets are ignored. Both helpers need an allocated buffer, and the caller does InitRecord
// before and AppendRecord after.
void TCRMetaData::CopyRecord(const std::vector<int32_t>& sourceFieldNos, const std::vector<int32_t>& targetFieldNos) {
  CRACCESS_ASSERT(targetFieldNos.size() >= sourceFieldNos.size());
  for (size_t i = 0; i < sourceFieldNos.size(); ++i)
    FMemDataHelper->SetFieldValue(targetFieldNos[i], FRecordSetHelper->GetFieldValue(sourceFieldNos[i]));
}

namespace {
// The items of a comma-separated list, trimmed (empty items kept).
std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    items.push_back(TrimControl(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return items;
    // After a trailing comma, start equals the text length, which find and substr still accept, so
    // "a," gives "a" and an empty item. Empty text gives a single empty item.
    start = comma + 1;
  }
}
}  // namespace

// Sets one flag per entry of names, in the same order. Empty text means no restriction and selects
// everything; otherwise "view" against {"TABLE", "VIEW"} gives {false, true}. Items that match no
// name are skipped, so text made up only of such items selects nothing.
void TCRMetaData::ParseRestrictionValues(std::vector<bool>& selected, const std::string& text,
                                         const std::vector<std::string>& names) {
  selected.assign(names.size(), text.empty());
  if (text.empty()) return;
  for (const std::string& item : SplitCommaList(text)) {
    std::string piece = AnsiUpper(item);
    for (size_t i = 0; i < names.size(); ++i)
      if (!piece.empty() && AnsiUpper(names[i]) == piece) {
        selected[i] = true;
        break;
      }
  }
}

// Appends one comparison to a condition that holds no WHERE keyword. An empty value is left out,
// or becomes IS NULL when addEmpty is set.
void TCRMetaData::AddWhere(std::string& condition, const std::string& fieldName, const std::string& value,
                           bool addEmpty) {
  if (value.empty() && !addEmpty) return;
  // The value is normalized as an identifier before it is quoted as a string, so that it can be
  // compared with names as the database stores them.
  std::string normalized = FRecordSet->GetCommand()->GetSQLInfo()->NormalizeNameDefault(value, false, true);
  if (normalized.empty() && !addEmpty) return;
  // The joining AND is added only now, after the early returns, so a skipped value leaves no
  // dangling AND.
  if (!condition.empty()) condition += " AND ";
  if (!value.empty()) condition += fieldName + " " + Operator + " " + TSQLInfo::QuoteString(normalized);
  else condition += fieldName + " IS NULL";
}

void ParseNameList(const std::string& text, TStringList& list) {
  list.Clear();
  list.SetSorted(true);
  // A string list drops duplicates only while it is sorted, hence the sorting set just before. "b,
  // a,B" ends up as A, B.
  list.SetDuplicates(dupIgnore);
  bool added = false;
  for (const std::string& piece : SplitCommaList(text)) {
    if (piece.empty()) continue;
    list.Add(AnsiUpper(piece));
    added = true;
  }
  // Blank text or bare commas give one empty name, so a caller looping over the list runs at least
  // once.
  if (!added) list.Add(std::string());
}
