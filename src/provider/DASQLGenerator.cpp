/*
 * Builds the SQL texts that read, change, lock, count and fetch the rows of a record set, and
 * records where each parameter stands in them. A row statement starts in GenerateSQL, which picks
 * the table and its fields; GenerateSQLForTable then empties the shared text buffers and lets one
 * routine per statement kind fill them, and JoinedSQL puts them together. Parameter entries hold
 * the address of the buffer they were written to and a position in it, so moving text between
 * buffers means moving the entries too. Smart fetch works in two steps:
 * GenerateSmartFetchKeyOnlySQL splits the statement around its WHERE condition, then
 * GenerateSmartFetchDataByKeySQL puts a key condition between the halves for a block of rows.
 */
#include "provider/DASQLGenerator.h"

#include <algorithm>

#include "foundation/CRParser.h"
#include "foundation/CRParserSQL.h"
#include "platform/Strings.h"
#include "provider/CRAccessCommand.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessFieldDesc.h"
#include "provider/CRAccessRecordSet.h"

namespace {

// The macro character the clause routines are called with.
const std::string MacroChar = "&";

// Compares addresses, so two descriptors with the same name still count as different fields.
bool Contains(const std::vector<TCRFieldDesc*>& fields, const TCRFieldDesc* field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// The data type a key parameter is bound with: heap-held forms as their
// inline types.
uint16_t KeyParamDataType(uint16_t dataType) {
  // Only the three types listed change, for example dtExtString to dtString; every other type
  // passes through as it is.
  switch (dataType) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dataType;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The service and the key search state

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }

// Works with a clone rather than the generator passed in, so the text buffers filled for smart
// fetch are separate from those used for row statements.
TSmartFetchInfo::TSmartFetchInfo(TSQLGenerator& generator) : Generator(generator.Clone()) {}

TSmartFetchInfo::~TSmartFetchInfo() = default;

// ---------------------------------------------------------------------------
// Construction and binding

int32_t TDASQLGeneratorClass::FieldIndexFromAlias(const std::string& alias) {
  // Accepts "_" followed by one to ten digits: "_12" gives 12, while "_", "12" and "_1a" give -1.
  // The length limit keeps the sum well inside 64 bits, so the range check at the end is reliable:
  // "_2147483648" is read completely and then answered with -1.
  if (alias.size() < 2 || alias[0] != '_' || alias.size() > 11) return -1;
  int64_t value = 0;
  for (size_t i = 1; i < alias.size(); ++i) {
    if (alias[i] < '0' || alias[i] > '9') return -1;
    value = value * 10 + (alias[i] - '0');
  }
  return value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// Keeps a pointer to the service class for Clone, so the class object must outlive the generator.
// The service gets a pointer back to this generator.
TDASQLGenerator::TDASQLGenerator(const TSQLGeneratorServiceClass& serviceClass)
    : FServiceClass(&serviceClass), FService(serviceClass.Create()) {
  FService->Generator = this;
}

TDASQLGenerator::~TDASQLGenerator() = default;

// The command is read once here and cached; when the record set gets another command, this must be
// called again. A null record set clears both, and the methods that assert on them then fail.
void TDASQLGenerator::SetRecordSet(TCRRecordSet* recordSet) {
  FRecordSet = recordSet;
  FCommand = recordSet ? recordSet->GetCommand() : nullptr;
}

// The copy has the same class and record set but its own service and empty buffers; text gathered
// so far is not carried over.
std::unique_ptr<TSQLGenerator> TDASQLGenerator::Clone() {
  std::unique_ptr<TDASQLGenerator> copy = ClassType().Create(*FServiceClass);
  copy->SetRecordSet(FRecordSet);
  return copy;
}

// Also forgets the cached record buffers, so that the next statement asks the service for the
// current row instead of testing the previous one. The strings are emptied, not replaced, so their
// addresses stay valid as TextBuilder values.
void TDASQLGenerator::Clear() {
  for (std::string* sb : {&HeaderSB, &FieldsSB, &MiddleSB, &ValuesSB, &ConditionSB, &FooterSB}) sb->clear();
  FOldRecBuf = FNewRecBuf = nullptr;
}

// Asked from the service on first use and kept until Clear. A null answer is not remembered: the
// next call asks again.
void* TDASQLGenerator::OldRecBuf() {
  if (!FOldRecBuf) FOldRecBuf = FService->GetOldRecBuf();
  return FOldRecBuf;
}

void* TDASQLGenerator::NewRecBuf() {
  if (!FNewRecBuf) FNewRecBuf = FService->GetNewRecBuf();
  return FNewRecBuf;
}

// Falls back to the default SQL info both without a command and when the command has none, so
// callers always get a usable reference.
TSQLInfo& TDASQLGenerator::GetSQLInfo() const {
  if (FCommand) {
    if (TSQLInfo* info = FCommand->GetSQLInfo()) return *info;
  }
  return DefaultSQLInfo();
}

// The command's parser class is used only when it really is an SQL parser class; otherwise the
// general SQL parser takes its place.
const TSQLParserClass& TDASQLGenerator::GetParserClass() const {
  if (FCommand) {
    if (auto* parserClass = dynamic_cast<const TSQLParserClass*>(FCommand->GetParserClass())) return *parserClass;
  }
  return TSQLParser::Class();
}

TCRConnection* TDASQLGenerator::GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }

// False without a command, and also when the command does not answer the option.
bool TDASQLGenerator::GetQuoteNames() const {
  if (!FCommand) return false;
  Variant value;
  return FCommand->GetOption(optQuoteNames, value) && value.AsBoolean();
}

// Quotes when the option asks for it, or when this particular name could not stand unquoted.
std::string TDASQLGenerator::QuoteName(const std::string& name) const {
  const TSQLInfo& info = GetSQLInfo();
  return GetQuoteNames() || info.QuotesNeeded(name) ? info.QuoteDefault(name) : name;
}

// True when either of the two options is on. Refresh statements are then built from the user's own
// statement instead of a plain SELECT on the updating table.
bool TDASQLGenerator::IsReadOnlyOrOption81() const {
  if (!FRecordSet) return false;
  Variant generatorReadOnly, readOnly;
  return (FRecordSet->GetOption(optGeneratorReadOnly, generatorReadOnly) && generatorReadOnly.AsBoolean()) ||
         (FRecordSet->GetOption(optReadOnly, readOnly) && readOnly.AsBoolean());
}

std::string TDASQLGenerator::GetTableNameOf(const TCRTableInfo& table) const {
  return GetSQLInfo().NormalizeNameDefault(table.GetTableName(), GetQuoteNames());
}

// The prefix is added only when the statement has more than one table and the field knows its
// table. The alias wins over the table name, because a table declared with an alias has to be
// addressed by it: field Name of a table with alias c becomes c.Name.
std::string TDASQLGenerator::GetActualFieldName(TCRFieldDesc* field, bool withTablePrefix) const {
  std::string name = field->GetQuotedActualName(GetSQLInfo(), GetQuoteNames());
  if (withTablePrefix && field->TableInfo && FRecordSet && FRecordSet->GetTablesInfo().GetCount() > 1) {
    const TCRTableInfo& table = *field->TableInfo;
    const std::string prefix = table.GetTableAlias().empty() ? table.GetTableName() : table.GetTableAlias();
    name = GetSQLInfo().NormalizeNameDefault(prefix, GetQuoteNames()) + "." + name;
  }
  return name;
}

std::string TDASQLGenerator::GetFieldTableName(TCRFieldDesc* field) {
  return field && field->TableInfo ? field->TableInfo->GetTableName() : std::string();
}

// The index counts all fields of the record set, not only those in a statement; -1 when the field
// is not among them. Needs a record set.
int32_t TDASQLGenerator::FieldPosition(TFieldDesc* field) const {
  TFieldDescs& fields = FRecordSet->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    if (fields[i] == field) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Field tests

bool TDASQLGenerator::FieldIsNullIn(TCRRecordSet& recordSet, TFieldDesc* field, void* oldRec, void* newRec,
                                    bool useOld) {
  // A complex field is null only when all its child fields are null, checked recursively, so one
  // filled child is enough to make it not null. Without children its own null flag decides.
  if (field->IsSpecialComplex()) {
    bool anyChild = false;
    for (const auto& f : recordSet.Fields()) {
      if (f->ParentField() != field) continue;
      anyChild = true;
      if (!FieldIsNullIn(recordSet, f.get(), oldRec, newRec, useOld)) return false;
    }
    if (anyChild) return true;
  }
  return recordSet.GetNull(field, useOld ? oldRec : newRec);
}

bool TDASQLGenerator::FieldIsNull(TFieldDesc* field, bool useOld) {
  return FieldIsNullIn(*FRecordSet, field, OldRecBuf(), NewRecBuf(), useOld);
}

bool TDASQLGenerator::FieldModifiedIn(TCRRecordSet& recordSet, TFieldDesc* field, void* oldRec, void* newRec) {
  // During cache processing the two records are compared by the blob objects they hold. Otherwise
  // a blob counts as modified when it keeps rollback data or when the service reports it.
  if (field->IsBlob()) {
    TBlob* oldBlob = recordSet.GetBlob(field, oldRec);
    TBlob* newBlob = recordSet.GetBlob(field, newRec);
    if (recordSet.FInCacheProcessing) return oldBlob != newBlob;
    return (newBlob && newBlob->HasRollback()) || FService->BlobFieldModified(field);
  }
  // A complex field is modified as soon as one of its children is; its own value is not compared.
  if (field->IsSpecialComplex()) {
    for (const auto& f : recordSet.Fields())
      if (f->ParentField() == field && FieldModifiedIn(recordSet, f.get(), oldRec, newRec)) return true;
    return false;
  }
  const bool oldNull = recordSet.GetNull(field, oldRec);
  const bool newNull = recordSet.GetNull(field, newRec);
  // Values are compared only when both records have one. Null against null is unchanged, null
  // against a value is a change.
  if (oldNull || newNull) return oldNull != newNull;
  return recordSet.CompareRecords(oldRec, newRec, field, TCompareOptions()) != 0;
}

bool TDASQLGenerator::FieldModified(TFieldDesc* field) {
  return FieldModifiedIn(*FRecordSet, field, OldRecBuf(), NewRecBuf());
}

// ---------------------------------------------------------------------------
// Row statements

std::string TDASQLGenerator::GenerateSQL(TDAParamsInfo& paramsInfo, uint8_t kind, bool modifiedFieldsOnly,
                                         int32_t index) {
  // Answers an empty text when the record set has no table to update. Key fields are taken from
  // all tables only for a refresh that will run on the user's multi-table statement; otherwise
  // they are those of the updating table.
  CRACCESS_ASSERT(FRecordSet != nullptr);
  TCRTableInfo* table = FRecordSet->GetUpdatingTableInfo();
  if (!table) return std::string();
  const bool allTables =
      kind == skRefresh && IsReadOnlyOrOption81() && FRecordSet->GetTablesInfo().GetCount() > 1;
  std::vector<TCRFieldDesc*> keyFields, dataFields;
  FRecordSet->GetKeyAndDataFields(keyFields, dataFields, allTables);
  return GenerateSQLForTable(paramsInfo, table, keyFields, dataFields, kind, modifiedFieldsOnly, index);
}

std::string TDASQLGenerator::GenerateSQLForTable(TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo,
                                                 const std::vector<TCRFieldDesc*>& keyFields,
                                                 const std::vector<TCRFieldDesc*>& dataFields, uint8_t kind,
                                                 bool modifiedFieldsOnly, int32_t index) {
  if (!tableInfo || tableInfo->GetTableName().empty()) FService->RaiseError("TableInfo name must be provided");
  // Both are cleared together: entries left from the previous statement would point into buffers
  // that now hold other text.
  Clear();
  paramsInfo.Clear();
  FTableInfo = tableInfo;
  switch (kind) {
    case skInsert: GenerateInsertSQL(paramsInfo, dataFields, modifiedFieldsOnly, index); break;
    case skUpdate: GenerateUpdateSQL(paramsInfo, keyFields, dataFields, modifiedFieldsOnly, index); break;
    case skDelete: GenerateDeleteSQL(paramsInfo, keyFields, dataFields, index); break;
    case skLock: GenerateLockSQL(); break;
    case skRefresh: GenerateRefreshSQL(paramsInfo, keyFields, dataFields); break;
    case skRefreshByStatement: GenerateRefreshByStatementSQL(paramsInfo, keyFields, dataFields); break;
    case skKeyList: GenerateKeyListSQL(keyFields); break;
    // Returns directly, since GenerateRecCountSQL clears the buffers and joins the text itself.
    case skRecordCount: return GenerateRecCountSQL(true);
    default: FService->RaiseError("Bad statement type");
  }
  return JoinedSQL();
}

void TDASQLGenerator::GenerateParamName(TDAParamsInfo& paramsInfo, std::string& buffer, TCRFieldDesc* field,
                                        uint8_t kind, TParamDirection direction, int32_t index, bool oldValue,
                                        bool allowDuplicates) {
  // Writes one parameter at the end of buffer and records it. The name is built as an optional
  // "P_<index>_", an optional "Old_" and the field name: field ID with index 3 and oldValue gives
  // P_3_Old_ID. The recorded name is without the prefix character.
  const TSQLInfo& info = GetSQLInfo();
  std::string name = field->Name;
  // Where names can't be quoted, a space would end the parameter name early; with markers the name
  // never reaches the text and stays as it is.
  if (!info.CanQuoteParamNames() && !UseParamMarkers()) std::replace(name.begin(), name.end(), ' ', '_');
  std::string prefix = oldValue ? "Old_" : "";
  // A refresh may run inside the user's statement, whose own parameters can have the same name;
  // the index then makes this one P_1_<name>.
  if (kind == skRefresh && FService->ParamNameInUse(name)) index = 1;
  if (index >= 0) prefix = "P_" + std::to_string(index) + "_" + prefix;
  std::string paramName = prefix + name;
  bool fromFieldName = true;
  // A name that is too long, or that would need quotes where none are possible, is replaced by the
  // field number: Old_ and field 5 give Old_5. The prefix stays, so old and new values remain
  // distinct.
  if (static_cast<int64_t>(paramName.size()) > GetMaxParamNameLength() ||
      (!info.CanQuoteParamNames() && info.QuotesNeeded(paramName))) {
    paramName = prefix + std::to_string(field->FieldNo);
    fromFieldName = false;
  }
  if (info.CanQuoteParamNames() && (GetQuoteNames() || (fromFieldName && info.QuotesNeeded(field->Name))))
    paramName = info.QuoteDefault(paramName);
  // Positions count from 1 and the end is the position behind the last character, the prefix
  // character included: ":ID" written into an empty buffer gives start 1 and end 4.
  const int32_t start = static_cast<int32_t>(buffer.size()) + 1;
  if (UseParamMarkers()) buffer += GenerateParamMarker();
  else buffer += GetParamPrefixChar() + paramName;
  const int32_t end = static_cast<int32_t>(buffer.size()) + 1;
  // The text has already been written at this point; only a second entry is avoided. The existing
  // entry keeps its position and is widened to input/output when this use needs that.
  if (!allowDuplicates) {
    for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
      TDAParamInfo* existing = paramsInfo.GetItem(i);
      if (existing->Field == field && existing->ParamName == paramName) {
        if (direction == pdInputOutput) existing->ParamKind = pdInputOutput;
        return;
      }
    }
  }
  TDAParamInfo* added = paramsInfo.Add();
  added->Field = field;
  added->Old = oldValue;
  added->ParamName = paramName;
  added->ParamKind = direction;
  added->TextBuilder = &buffer;
  added->StartPosition = start;
  added->EndPosition = end;
}

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index) {
  // Column list and value list grow in step, so the nth value belongs to the nth column.
  if (!FieldsSB.empty()) {
    FieldsSB += ", ";
    ValuesSB += ", ";
  }
  FieldsSB += GetActualFieldName(field, false);
  GenerateParamName(paramsInfo, ValuesSB, field, skInsert, pdInput, index, false, true);
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index) {
  if (!FieldsSB.empty()) FieldsSB += ", ";
  FieldsSB += GetActualFieldName(field, false);
  FieldsSB += " = ";
  GenerateParamName(paramsInfo, FieldsSB, field, skUpdate, pdInput, index, false, true);
}

// The alias is made from the field's position in the record set rather than its place in this
// list, so a result column can be matched to its field even when some fields are left out.
void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* field) {
  if (!FieldsSB.empty()) FieldsSB += ", ";
  FieldsSB += GetActualFieldName(field, false);
  FieldsSB += " AS ";
  FieldsSB += GetFieldAlias(std::to_string(FieldPosition(field)));
}

// Appends one comparison, joined with AND to what the buffer holds. A null value is written as IS
// NULL without a parameter, because "= NULL" is never true in SQL. The null test looks at the new
// record for skRefresh and at the old one for every other kind.
void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& paramsInfo, std::string& buffer, TCRFieldDesc* field,
                                          uint8_t kind, int32_t index) {
  if (!buffer.empty()) buffer += " AND ";
  // The table prefix is needed only when the condition goes into the user's statement, where
  // several tables may have a column of this name.
  buffer += GetActualFieldName(field, kind == skRefresh && IsReadOnlyOrOption81());
  if (FieldIsNull(field, kind != skRefresh)) {
    buffer += " IS NULL";
    return;
  }
  buffer += " = ";
  // Updates and deletes must find the row by the values it had before the edit. A refresh uses the
  // old value only while updates are cached and not just being processed.
  const bool oldValue = kind != skRefresh || (FRecordSet->CachedUpdates() && !FRecordSet->FInCacheProcessing);
  GenerateParamName(paramsInfo, buffer, field, kind, pdInput, index, oldValue, true);
}

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& dataFields,
                                        bool modifiedFieldsOnly, int32_t index) {
  for (TCRFieldDesc* field : dataFields) {
    // With modifiedFieldsOnly a field is left out only when it is null and was not changed; a null
    // that was set explicitly is still written.
    if (modifiedFieldsOnly && FieldIsNull(field, false) && !FRecordSet->GetChanged(field, NewRecBuf())) continue;
    AddFieldToInsertSQL(paramsInfo, field, index);
  }
  HeaderSB = "INSERT INTO " + GetTableNameOf(*FTableInfo) + "\n  (";
  MiddleSB = ")\nVALUES\n  (";
  FooterSB = ")";
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                        const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                        int32_t index) {
  // The SET parameters are recorded before those of the condition, which is the order they have in
  // the text and so the order positional markers need.
  for (TCRFieldDesc* field : dataFields)
    if (!modifiedFieldsOnly || FieldModified(field)) AddFieldToUpdateSQL(paramsInfo, field, index);
  // With nothing to set, all buffers stay empty and no statement results.
  if (FieldsSB.empty()) return;
  HeaderSB = "UPDATE " + GetTableNameOf(*FTableInfo) + "\nSET\n  ";
  MiddleSB = "\nWHERE\n  ";
  GenerateConditions(paramsInfo, ConditionSB, skUpdate, keyFields, dataFields, index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                        const std::vector<TCRFieldDesc*>& dataFields, int32_t index) {
  HeaderSB = "DELETE FROM " + GetTableNameOf(*FTableInfo) + "\nWHERE\n  ";
  GenerateConditions(paramsInfo, ConditionSB, skDelete, keyFields, dataFields, index);
}

void TDASQLGenerator::GenerateConditions(TDAParamsInfo& paramsInfo, std::string& buffer, uint8_t kind,
                                         const std::vector<TCRFieldDesc*>& keyFields,
                                         const std::vector<TCRFieldDesc*>& dataFields, int32_t index) {
  // Finds the row by the best means there is: the key fields, else the identity field, else all
  // data fields except blobs. The last choice can match several rows when they hold equal values.
  // With no field to compare an error is raised, so that no statement goes out without a
  // condition.
  if (!keyFields.empty()) {
    for (TCRFieldDesc* field : keyFields) AddFieldToCondition(paramsInfo, buffer, field, kind, index);
    return;
  }
  if (FRecordSet->IdentityField) {
    AddFieldToCondition(paramsInfo, buffer, FRecordSet->IdentityField, kind, index);
    return;
  }
  if (dataFields.empty()) FService->RaiseError("Key fields not found");
  bool any = false;
  for (TCRFieldDesc* field : dataFields) {
    if (field->IsBlob()) continue;
    AddFieldToCondition(paramsInfo, buffer, field, kind, index);
    any = true;
  }
  if (!any) FService->RaiseError("Key fields not found");
}

void TDASQLGenerator::GenerateSelectList(const std::vector<TCRFieldDesc*>& fields) {
  HeaderSB = "SELECT ";
  for (TCRFieldDesc* field : fields) AddFieldToRefreshSQL(field);
}

// Gives the name to use behind FROM, with the alias after a space when the table has one.
std::string TDASQLGenerator::GenerateFromTable() {
  std::string text = GetTableNameOf(*FTableInfo);
  if (!FTableInfo->GetTableAlias().empty()) text += " " + FTableInfo->GetTableAlias();
  return text;
}

void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const std::vector<TCRFieldDesc*>& keyFields,
                                         const std::vector<TCRFieldDesc*>& dataFields) {
  GenerateConditions(paramsInfo, ConditionSB, skRefresh, keyFields, dataFields, -1);
  // The simple case selects from the updating table alone; the key fields serve as select list
  // when there are no data fields.
  if (!IsReadOnlyOrOption81()) {
    GenerateSelectList(dataFields.empty() ? keyFields : dataFields);
    MiddleSB = " FROM " + GenerateFromTable() + "\nWHERE\n  ";
    return;
  }
  if (ConditionSB.empty()) {
    HeaderSB = FService->GetFinalSQL();
    return;
  }
  // The user's statement with the key condition: replacing its WHERE
  // condition when the row is found by key, else ANDed to it. The
  // recorded positions follow the condition into the header.
  const std::string condition = "\n  " + ConditionSB;
  const std::string userSQL = FService->GetOldSQL();
  const std::string sql = keyFields.empty()
                              ? AddWhereCondition(userSQL, condition, GetParserClass(), false, MacroChar)
                              : ReplaceWhereCondition(userSQL, condition, GetParserClass(), false, MacroChar);
  // The condition is searched in the finished text because the clause routine decides where it
  // lands. Its first three characters are the line break and two spaces put before it, so a
  // parameter at 6 in the condition, found at offset 30, moves to 30 + 3 + 6 = 39.
  const size_t at = sql.find(condition);
  for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
    TDAParamInfo* p = paramsInfo.GetItem(i);
    if (p->TextBuilder != &ConditionSB) continue;
    p->TextBuilder = &HeaderSB;
    if (at != std::string::npos) {
      p->StartPosition += static_cast<int32_t>(at + 3);
      p->EndPosition += static_cast<int32_t>(at + 3);
    }
  }
  HeaderSB = sql;
  // The condition is now part of the header; left here it would be joined into the statement a
  // second time.
  ConditionSB.clear();
}

void TDASQLGenerator::GenerateRefreshByStatementSQL(TDAParamsInfo& paramsInfo,
                                                    const std::vector<TCRFieldDesc*>& keyFields,
                                                    const std::vector<TCRFieldDesc*>& dataFields) {
  // Unlike GenerateRefreshSQL, the condition is always added to the final statement and never
  // replaces its WHERE. The buffer is emptied afterwards because the header already contains the
  // text.
  GenerateConditions(paramsInfo, ConditionSB, skRefreshByStatement, keyFields, dataFields, -1);
  HeaderSB = AddWhereCondition(FService->GetFinalSQL(), ConditionSB, GetParserClass(), false, MacroChar);
  ConditionSB.clear();
}

// Selects only the keys, sorted by them, under the FROM and WHERE of the final statement. The key
// names are written twice: with aliases into the select list, and without them into the footer,
// which completes the ORDER BY that ends the middle part.
void TDASQLGenerator::GenerateKeyListSQL(const std::vector<TCRFieldDesc*>& keyFields) {
  HeaderSB = "SELECT ";
  for (TCRFieldDesc* field : keyFields) {
    if (!FieldsSB.empty()) {
      FieldsSB += ", ";
      FooterSB += ", ";
    }
    const std::string name = GetActualFieldName(field, true);
    FieldsSB += name;
    FooterSB += name;
    // An alias is needed only when the field is known under another name than its column; letter
    // case makes no difference.
    if (!AsciiSameText(field->ActualName, field->Name)) FieldsSB += " AS " + QuoteName(field->Name);
  }
  const std::string sql = FService->GetFinalSQL();
  MiddleSB = " FROM " + GetFromClause(sql, GetParserClass(), false, MacroChar);
  const std::string where = GetWhereClause(sql, GetParserClass(), false, MacroChar);
  if (!where.empty()) MiddleSB += " WHERE " + where;
  MiddleSB += " ORDER BY ";
}

// Does not call Clear: a condition already in ConditionSB is kept and put behind WHERE, while the
// other buffers are overwritten.
std::string TDASQLGenerator::SelectAllFieldsSQL() {
  CRACCESS_ASSERT(FRecordSet != nullptr);
  std::string selectList;
  std::vector<const TCRTableInfo*> tables;
  TFieldDescs& fields = FRecordSet->Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(fields[i]);
    if (!field || !field->TableInfo || field->ExcludeFromUpdate) continue;
    if (!selectList.empty()) selectList += ", ";
    // The alias uses the index among all fields, so skipped fields leave gaps: with field 1 left
    // out, the aliases are made from 0 and 2.
    selectList += GetActualFieldName(field, true) + " AS " + GetFieldAlias(std::to_string(i));
    // Each table is listed once, in the order its first field appears.
    if (std::find(tables.begin(), tables.end(), field->TableInfo) == tables.end()) tables.push_back(field->TableInfo);
  }
  if (tables.empty()) return std::string();
  // A table known by its alias is declared with it: the select list names
  // its fields that way when the statement has several tables.
  std::string fromList;
  for (const TCRTableInfo* table : tables) {
    if (!fromList.empty()) fromList += ", ";
    fromList += GetSQLInfo().NormalizeNameDefault(table->GetTableName(), true);
    if (!table->GetTableAlias().empty()) fromList += " " + table->GetTableAlias();
  }
  HeaderSB = "SELECT " + selectList + " FROM " + fromList;
  FieldsSB.clear();
  MiddleSB = ConditionSB.empty() ? "" : " WHERE ";
  ValuesSB.clear();
  FooterSB.clear();
  return JoinedSQL();
}

// ---------------------------------------------------------------------------
// Statement-level texts

std::string TDASQLGenerator::GenerateRecCountSQL(bool fromUserSQL) {
  // Wraps the statement as a subquery and counts its rows. The text is a local copy, so the Clear
  // further down does not affect it.
  std::string sql = fromUserSQL ? FService->GetOldSQL() : FService->GetFinalSQL();
  if (TrimText(sql).empty()) FService->RaiseError("No SQL statement provided");
  // The statement is wrapped as it stands, comments and ORDER BY included;
  // only what would break the wrapping changes: a closing ";" is dropped,
  // and a text that ends inside a "--" comment gets a line break before the
  // closing parenthesis, so that the parenthesis is not commented out.
  std::unique_ptr<TParser> lexer = GetParserClass().Create(sql);
  // Blanks and comments must be delivered as tokens: the position read before each token is then
  // exactly where the token starts, and a comment at the very end can be noticed.
  lexer->OmitBlanks = false;
  lexer->OmitComments = false;
  std::vector<size_t> semicolons;  // trailing ";" positions
  bool endsInLineComment = false;
  std::string value;
  for (;;) {
    const int64_t start = lexer->CurrPos();
    const int code = lexer->GetNext(value);
    if (code == lkEnd) break;
    if (code == lkBlank) {
      endsInLineComment = false;
      continue;
    }
    if (code == lkComment) {
      endsInLineComment = value.starts_with("--") && !value.ends_with("\n");
      continue;
    }
    // Any real token behind a semicolon shows that it did not close the statement, so the
    // positions gathered so far are dropped. Blanks and comments leave them: "SELECT 1; -- x"
    // loses its semicolon and ends up as "(SELECT 1 -- x", a line break and ")".
    endsInLineComment = false;
    if (code == lxSemicolon && start >= 0) semicolons.push_back(static_cast<size_t>(start));
    else semicolons.clear();
  }
  // Erased from the back, so that the earlier positions still fit.
  for (auto it = semicolons.rbegin(); it != semicolons.rend(); ++it)
    if (*it < sql.size() && sql[*it] == ';') sql.erase(*it, 1);
  Clear();
  HeaderSB = "SELECT COUNT(*) FROM (";
  MiddleSB = sql;
  FooterSB = endsInLineComment ? "\n)" : ")";
  return JoinedSQL();
}

// The order fields go into the text as given; when they are empty or only blanks, there is no
// ORDER BY.
std::string TDASQLGenerator::GenerateTableSQL(const std::string& tableName, const std::string& orderFields) {
  std::string sql = "SELECT * FROM " + GetSQLInfo().NormalizeNameDefault(tableName, GetQuoteNames()) + "\n";
  const std::string order(TrimText(orderFields));
  if (!order.empty()) sql += "ORDER BY " + order + "\n";
  return sql;
}

std::string TDASQLGenerator::GenerateSelectValues(const std::string& values) { return "SELECT " + values; }

std::string TDASQLGenerator::GenerateEmptyTableSQL(const std::string& tableName) {
  return "DELETE FROM " + GetSQLInfo().NormalizeNameDefault(tableName, GetQuoteNames());
}

// The statement saved in the record set has priority over the command's current one. Needs a
// command.
std::string TDASQLGenerator::RecordSetSQL() const {
  CRACCESS_ASSERT(FCommand != nullptr);
  if (FRecordSet && !FRecordSet->SavedSQL.empty()) return FRecordSet->SavedSQL;
  return FCommand->GetSQL();
}

// The condition 1=0 is never true, so the statement describes its columns without returning rows.
std::string TDASQLGenerator::GenerateSelectNoRowsSQL() {
  return AddWhereCondition(RecordSetSQL(), "1=0", GetParserClass(), false, MacroChar);
}

// Replaces the select list of the statement by the key fields and the extra fields. Answers an
// empty text when the outer SELECT and FROM can't be found, and raises ESmartFetchError when there
// are no key fields.
std::string TDASQLGenerator::GenerateSmartFetchMetaInfoSQL(const std::vector<TCRFieldDesc*>& extraFields) {
  CRACCESS_ASSERT(FRecordSet != nullptr && FCommand != nullptr);
  Clear();
  std::vector<TCRFieldDesc*> keyFields;
  FRecordSet->GetKeyFields(keyFields, false);
  if (keyFields.empty()) throw ESmartFetchError("Key fields not found");
  // Keys come first; an extra field that is also a key is not selected twice.
  std::vector<TCRFieldDesc*> items = keyFields;
  for (TCRFieldDesc* field : extraFields)
    if (!Contains(keyFields, field)) items.push_back(field);
  for (TCRFieldDesc* field : items) {
    if (!FieldsSB.empty()) FieldsSB += ", ";
    FieldsSB += GetActualFieldName(field, true);
    if (!AsciiSameText(field->ActualName, field->Name)) FieldsSB += " AS " + QuoteName(field->Name);
  }
  // The outer SELECT and its FROM, at parenthesis depth 0.
  const std::string sql = RecordSetSQL();
  std::unique_ptr<TParser> lexer = GetParserClass().Create(sql);
  lexer->OmitBlanks = false;
  lexer->OmitComments = true;
  int64_t selectEnd = -1, fromStart = -1;
  int depth = 0;
  bool afterWith = false;
  std::string value;
  for (;;) {
    const int code = lexer->GetNext(value);
    if (code == lkEnd) break;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket) --depth;
    // Everything in parentheses is skipped, so a FROM in a subquery or in the body of a WITH query
    // is not taken for the outer one.
    if (depth != 0) continue;
    if (selectEnd < 0) {
      // After WITH, names and commas may stand before the outer SELECT. Without it, any other
      // first word ends the search, as does a statement that is wholly in parentheses.
      if (code == lxWITH) afterWith = true;
      else if (code == lxSELECT) selectEnd = lexer->CurrPos();
      else if (!afterWith && code != lkBlank && code != lkComment) break;
    } else if (code == lxFROM) {
      fromStart = lexer->PrevPos();
      break;
    }
  }
  if (selectEnd < 0 || fromStart < 0) {
    Clear();
    return std::string();
  }
  // For "SELECT a, b FROM t" the SELECT ends at 6 and FROM starts at 12, so with key ID the result
  // is "SELECT ID FROM t". Text before the SELECT, such as a WITH part, is kept.
  HeaderSB = sql.substr(0, static_cast<size_t>(selectEnd)) + " ";
  MiddleSB = " " + sql.substr(static_cast<size_t>(fromStart));
  return JoinedSQL();
}

// Splits the statement where the key condition will go and stores both halves in info. Positions
// from FindWhereCondition count from 1, and start greater than end means that there is no
// condition yet.
void TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const std::string& sql, TSmartFetchInfo& info) {
  std::string insert;
  int start = -1, end = -1;
  FindWhereCondition(sql, insert, GetParserClass(), false, MacroChar, start, end);
  if (start == -1) throw ESmartFetchError("Only SELECT statement is allowed");
  // The statement's own parameters behind the condition go to the footer
  // (positions relative to it); those inside an existing condition move
  // one on for the "(" put before it.
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) {
    TDAParamInfo* p = info.ParamsInfo.GetItem(i);
    if (p->StartPosition > end) {
      // Records the address of this generator's own footer, so GenerateSmartFetchDataByKeySQL must
      // be called on the same generator to recognise these entries. With end 25, a parameter at 40
      // becomes 15.
      p->TextBuilder = &FooterSB;
      p->StartPosition -= end;
      p->EndPosition -= end;
    } else if (p->StartPosition >= start && start <= end && p->StartPosition != p->EndPosition) {
      ++p->StartPosition;
      ++p->EndPosition;
    }
  }
  std::string before = sql.substr(0, static_cast<size_t>(end)) + insert;
  // The existing condition is bracketed so that an OR in it can't bind with the key condition
  // added behind. With start 23, the "(" goes in at offset 22, right before the condition's first
  // character.
  if (start <= end) before.insert(static_cast<size_t>(start - 1), "(");
  info.SQLBeforeCondition = before;
  info.SQLAfterCondition = sql.substr(static_cast<size_t>(end));
}

// Builds the statement that reads up to rowCount rows by their keys, starting at item first, and
// adds one command parameter for each key value that is not null. Rows are joined by OR; for key
// ID, ":" as prefix character and two rows the condition is "((ID=:P_0_ID) OR (ID=:P_1_ID)) ".
std::string TDASQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                            PItemHeader first, int32_t rowCount) {
  CRACCESS_ASSERT(FRecordSet != nullptr && FCommand != nullptr);
  Clear();
  // The statement's own parameters first, as the info keeps them.
  paramsInfo.Clear();
  // Entries are copied, so those in info keep their relative positions and can serve for the next
  // block of rows.
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) *paramsInfo.Add() = *info.ParamsInfo.GetItem(i);
  const int32_t ownCount = paramsInfo.Count();
  const size_t keyCount = info.KeyFields.size();
  ConditionSB = "(";
  PItemHeader item = first;
  // Stops at the end of the item list even when fewer than rowCount rows are there.
  for (int32_t row = 0; row < rowCount && item; ++row, item = item->Next) {
    void* rec = ItemRecord(item);
    if (row > 0) ConditionSB += " OR ";
    // With a key of several fields, each row gets its own brackets around the parts joined by AND.
    if (keyCount > 1) ConditionSB += "(";
    for (size_t k = 0; k < keyCount; ++k) {
      TCRFieldDesc* key = info.KeyFields[k];
      if (k > 0) ConditionSB += " AND ";
      ConditionSB += '(';
      ConditionSB += GetActualFieldName(key, true);
      if (FRecordSet->GetNull(key, rec)) {
        ConditionSB += " IS NULL";
      } else {
        ConditionSB += "=";
        // The row number makes the names differ between rows. Duplicates are allowed, so an entry
        // is added every time, and the next line can rely on the last one being the one just
        // written.
        GenerateParamName(paramsInfo, ConditionSB, key, skKeySearch, pdInput, row, false, true);
        TDAParamInfo* written = paramsInfo.GetItem(paramsInfo.Count() - 1);
        std::unique_ptr<TParamDesc> param = FCommand->GetParamDescClass().Create();
        param->SetName(written->ParamName);
        param->SetParamDirection(pdInput);
        param->SetDataType(KeyParamDataType(key->DataType()));
        param->SetSubDataType(key->SubDataType());
        param->SetSize(key->Length);
        param->SetConvertEOL(FRecordSet->NeedConvertEOL());
        // Blob-like values are handed over as objects, all others as variants.
        if (key->IsBlobLike()) param->SetObject(FRecordSet->GetFieldObject(key, rec));
        else param->SetValue(FRecordSet->GetFieldAsVariant(key, rec));
        param->Owner = FCommand;
        // The plain pointer must be taken before the move, which hands the parameter over to the
        // command's list and leaves param empty.
        written->ParamRef = param.get();
        FCommand->Params().Add(std::move(param));
      }
      ConditionSB += ")";
    }
    if (keyCount > 1) ConditionSB += ")";
  }
  ConditionSB += ") ";
  HeaderSB = info.SQLBeforeCondition;
  FooterSB = info.SQLAfterCondition;
  const std::string sql = JoinedSQL();
  // Positions become absolute in the joined text.
  const int32_t conditionAt = static_cast<int32_t>(HeaderSB.size() + FieldsSB.size() + MiddleSB.size() +
                                                   ValuesSB.size());
  const int32_t footerAt = conditionAt + static_cast<int32_t>(ConditionSB.size());
  for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
    TDAParamInfo* p = paramsInfo.GetItem(i);
    int32_t offset = 0;
    if (p->TextBuilder == &ConditionSB) offset = conditionAt;
    else if (p->TextBuilder == &FooterSB) offset = footerAt;
    p->StartPosition += offset;
    p->EndPosition += offset;
  }
  // Markers bind by position: the statement's parameters behind the
  // condition follow the key parameters, in the command and in the info.
  std::vector<TDAParamInfo> moved;
  TDAParamsInfo reordered;
  for (int32_t i = 0; i < paramsInfo.Count(); ++i) {
    TDAParamInfo* p = paramsInfo.GetItem(i);
    // Only the statement's own entries, those before ownCount, can move. Own parameters A before
    // and B behind the condition with keys K0 and K1 end up as A, K0, K1, B.
    if (i < ownCount && p->TextBuilder == &FooterSB) moved.push_back(*p);
    else *reordered.Add() = *p;
  }
  if (!moved.empty()) {
    for (const TDAParamInfo& p : moved) {
      FCommand->Params().MoveToEnd(p.ParamRef);
      *reordered.Add() = p;
    }
    paramsInfo.Clear();
    for (int32_t i = 0; i < reordered.Count(); ++i) *paramsInfo.Add() = *reordered.GetItem(i);
  }
  return sql;
}
