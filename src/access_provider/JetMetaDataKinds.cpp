// The metadata kinds of an Access connection that describe the members of
// tables: columns, indexes, index columns, constraints and constraint
// columns. Each walks the tables that the kind "tables" lists for the same
// restrictions; the Access tables answer from their definitions, views
// (stored queries as SQLite made them) from SQLite. The index and
// constraint kinds skip stored queries: a query has neither. A linked
// table whose database could not be opened at connect time is skipped
// like the connection skips it (links often name another machine's
// path); a statement that names it reports why.
//
// Name restrictions (COLUMN_NAME, INDEX_NAME, CONSTRAINT_NAME) holding "%"
// or an unescaped "_" are LIKE-style patterns matched without regard to
// case; any other value must equal the name, ASCII case ignored.
#include <charconv>

#include "access_provider/JetEngine.h"
#include "access_provider/JetMetaData.h"
#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesSQLInfo.h"
#include "sqlite_bridge/LiteErrorVirtual.h"
#include "sqlite_bridge/LiteStaticVirtual.h"
#include "typemap/VirtualDataTypeMap.h"

namespace {

std::string Restriction(const TStringList& r, const std::string& name) {
  return std::string(TrimText(r.Values(name)));
}

std::string UpperName(const std::string& text) { return WideToAnsi(WideUpperCase(AnsiToWide(text))); }

// Whether a name passes a name restriction (an empty one passes all).
bool NameMatches(const std::string& restriction, const std::string& name) {
  if (restriction.empty()) return true;
  if (TCRVirtualMetaData::HasWildcards(restriction))
    return TCRVirtualMetaData::MatchesPattern(UpperName(name), UpperName(restriction));
  return AsciiSameText(TCRVirtualMetaData::RemoveEscapes(restriction), name);
}

// The UNIQUE restriction: an integer is true when its low byte is not 0,
// else "true" or "false" in any case; any other text (and none) is false.
bool UniqueOnly(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value);
  if (!text.empty() && error == std::errc() && at == end) return (value & 0xFF) != 0;
  return AsciiSameText(text, "true");
}

bool IsUniqueIndex(const TJetIndex& index) { return index.IsPrimaryKey() || index.Data->IsUnique(); }

// The text of a cascade rule set: "UPDATE", "DELETE", "NULL" joined by ",".
std::string CascadeText(const TJetJoiner& joiner) {
  std::string text;
  auto add = [&](bool on, const char* word) {
    if (!on) return;
    if (!text.empty()) text += ',';
    text += word;
  };
  add(joiner.CascadeUpdates(), "UPDATE");
  add(joiner.CascadeDeletes(), "DELETE");
  add(joiner.CascadeNull(), "NULL");
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds and restrictions

TData* TJetVirtualMetaData::GetMetaData(const std::string& kind, const TStringList& restrictions) {
  TStringList kinds;
  GetMetaDataKindsList(kinds);
  bool listed = false;
  for (int i = 0; i < kinds.Count() && !listed; ++i) listed = AsciiSameText(kinds[i], kind);
  if (!listed) throw Exception(::Format("Unsupported metadata kind \"%s\"", kind));
  return TCRVirtualMetaData::GetMetaData(kind, restrictions);
}

void TJetVirtualMetaData::GetMetaDataKindsList(TStringList& list) {
  list.SetSorted(false);
  list.Clear();
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Databases", "Tables", "Columns", "Indexes",
                           "IndexColumns", "Constraints", "ConstraintColumns"})
    list.Add(kind);
}

void TJetVirtualMetaData::GetRestrictionsList(TStringList& list, const std::string& kind) {
  std::vector<const char*> names;
  if (kind == "tables") names = {"TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns") names = {"TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "indexes") names = {"TABLE_NAME", "INDEX_NAME", "UNIQUE"};
  else if (kind == "indexcolumns") names = {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "UNIQUE"};
  else if (kind == "constraints") names = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns") names = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  else return TCRVirtualMetaData::GetRestrictionsList(list, kind);
  list.Clear();
  for (const char* name : names) list.Add(name);
}

// ---------------------------------------------------------------------------
// Walking tables

std::string TJetVirtualMetaData::SchemaName() const {
  if (!JetConnection()) throw Exception("Connection is not defined");
  return JetConnection()->SchemaName;
}

template <class Visit>
void TJetVirtualMetaData::ForEachAccessTable(const TStringList& restrictions, Visit&& visit) {
  for (const TJetTableListItem& item : GetTableList(restrictions))
    if (item.Kind != jkView && !IsUnusableTable(item)) visit(item.Name, AccessTable(item));
}

bool TJetVirtualMetaData::IsUnusableTable(const TJetTableListItem& item) const {
  return JetConnection()->UnusableTableMessage(item.Name) != nullptr;
}

TJetTable& TJetVirtualMetaData::AccessTable(const TJetTableListItem& item) const {
  return JetConnection()->GetAccessDatabase().GetTable(item.Name);
}

void TJetVirtualMetaData::BeginResult() {
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
}

void TJetVirtualMetaData::SetText(int32_t fieldNo, const std::string& text) {
  FMemDataHelper->SetFieldValue(fieldNo, Variant(text));
}

// ---------------------------------------------------------------------------
// Columns

TData* TJetVirtualMetaData::GetColumns(const TStringList& restrictions) {
  const std::string schema = SchemaName();
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  BeginResult();
  for (const TJetTableListItem& item : GetTableList(restrictions)) {
    if (item.Kind == jkView)
      AddViewColumns(schema, item.Name, column);
    else if (!IsUnusableTable(item))
      AddTableColumns(schema, item.Name, AccessTable(item), column);
  }
  return FinishResult();
}

void TJetVirtualMetaData::AddTableColumns(const std::string& schema, const std::string& tableName,
                                          TJetTable& table, const std::string& column) {
  const TJetFormat& format = table.Format;
  // Display order: the order of the table's virtual-table columns.
  for (size_t j = 0; j < table.DisplayColumns.size(); ++j) {
    const TJetColumn& c = *table.DisplayColumns[j];
    if (!NameMatches(column, c.Name)) continue;
    const TJetDataType& type = *c.DataType;
    FMemDataHelper->InitRecord();
    SetText(1, schema);
    SetText(3, tableName);
    SetText(4, c.Name);
    FMemDataHelper->SetFieldValue(5, Variant(static_cast<int32_t>(j + 1)));
    SetText(6, type.Desc.Name);
    if ((type.IsText() || TJetDataType::IsBinaryType(c.TypeCode)) && c.Length > 0)
      FMemDataHelper->SetFieldValue(7, Variant(type.BytesToUnits(c.Length, format)));
    if (c.TypeCode == jtCurrency || c.TypeCode == jtSingle || c.TypeCode == jtDouble || c.TypeCode == jtNumeric) {
      auto orDefault = [](int32_t value, int32_t fallback) { return value == 0 && fallback > 0 ? fallback : value; };
      FMemDataHelper->SetFieldValue(8, Variant(orDefault(c.Precision, type.Desc.DefaultPrecision)));
      FMemDataHelper->SetFieldValue(9, Variant(orDefault(c.Scale, type.Desc.DefaultScale)));
    }
    FMemDataHelper->SetFieldValue(10, Variant(c.Required ? 0 : 1));
    if (!c.DefaultValue.IsNull()) SetText(11, c.DefaultValue.GetAsString());
    FMemDataHelper->SetFieldValue(12, Variant(table.IsColumnUnique(c, false) ? 1 : 0));
    FMemDataHelper->AppendRecord();
  }
}

// A stored query's text is Access SQL, and SQLite may accept it as a view
// yet fail to compile it when it is used (an Access constant or function
// it lacks): such a view has no columns to describe, and the listing goes
// on with the next table instead of failing as a whole. Using the view
// reports the error.
void TJetVirtualMetaData::AddViewColumns(const std::string& schema, const std::string& viewName,
                                         const std::string& column) {
  FRecordSet->Close();
  FRecordSet->SetSQL("PRAGMA table_info(" + LiteQuoteIdentifier(viewName) + ")");
  try {
    FRecordSet->Open();
  } catch (const ESQLiteError&) {
    FRecordSet->Close();
    return;
  }
  FRecordSetHelper->AllocBuffer();
  while (FRecordSetHelper->NextRecord()) {
    const std::string name = VarToStr(FRecordSetHelper->GetFieldValue(2));
    if (!column.empty() && !AsciiSameText(column, name)) continue;
    std::string typeName;
    int32_t length = -1, scale = -1;
    ExtractTypeLengthScale(VarToStr(FRecordSetHelper->GetFieldValue(3)), typeName, length, scale);
    const uint8_t code = TJetDataType::FromDBType(VirtualConverterManager().GetDBType(TrimText(typeName)));
    const TJetTypeDesc* desc = TJetDataType::FindTypeDesc(code);
    FMemDataHelper->InitRecord();
    SetText(1, schema);
    SetText(3, viewName);
    SetText(4, name);
    FMemDataHelper->SetFieldValue(5, Variant(FRecordSetHelper->GetFieldValue(1).AsInteger() + 1));
    SetText(6, desc ? desc->Name : std::string(TrimText(typeName)));
    if ((TJetDataType::IsTextType(code) || TJetDataType::IsBinaryType(code)) && length > 0)
      FMemDataHelper->SetFieldValue(7, Variant(length));
    if (code == jtSingle || code == jtDouble) {
      if (length > 0) FMemDataHelper->SetFieldValue(8, Variant(length));
      if (scale > 0) FMemDataHelper->SetFieldValue(9, Variant(scale));
    } else if (code == jtCurrency || code == jtNumeric) {
      if (length != -1) FMemDataHelper->SetFieldValue(8, Variant(length));
      if (scale != -1) FMemDataHelper->SetFieldValue(9, Variant(scale));
    }
    FMemDataHelper->SetFieldValue(10, Variant(1 - FRecordSetHelper->GetFieldValue(4).AsInteger()));
    const Variant defaultValue = FRecordSetHelper->GetFieldValue(5);
    if (!defaultValue.IsEmptyOrNull()) SetText(11, VarToStr(defaultValue));
    FMemDataHelper->SetFieldValue(12, Variant(FRecordSetHelper->GetFieldValue(6).AsInteger()));
    FMemDataHelper->AppendRecord();
  }
  FRecordSet->Close();
}

// ---------------------------------------------------------------------------
// Indexes and index columns

template <class Visit>
void TJetVirtualMetaData::ForEachIndex(const TStringList& restrictions, Visit&& visit) {
  const bool uniqueOnly = UniqueOnly(Restriction(restrictions, "UNIQUE"));
  const std::string indexName = Restriction(restrictions, "INDEX_NAME");
  ForEachAccessTable(restrictions, [&](const std::string& tableName, TJetTable& table) {
    for (auto i = table.Indexes.rbegin(); i != table.Indexes.rend(); ++i) {
      const TJetIndex& index = **i;
      if (uniqueOnly && !IsUniqueIndex(index)) continue;
      if (!NameMatches(indexName, index.Name)) continue;
      visit(tableName, index);
    }
  });
}

void TJetVirtualMetaData::SetIndexColumns(const std::string& schema, const std::string& tableName,
                                          const TJetIndex& index) {
  SetText(1, schema);
  SetText(3, tableName);
  SetText(4, schema);
  SetText(6, index.Name);
}

TData* TJetVirtualMetaData::GetIndexes(const TStringList& restrictions) {
  const std::string schema = SchemaName();
  CreateIndexesFields();
  BeginResult();
  ForEachIndex(restrictions, [&](const std::string& tableName, const TJetIndex& index) {
    FMemDataHelper->InitRecord();
    SetIndexColumns(schema, tableName, index);
    FMemDataHelper->SetFieldValue(7, Variant(IsUniqueIndex(index) ? 1 : 0));
    FMemDataHelper->AppendRecord();
  });
  return FinishResult();
}

TData* TJetVirtualMetaData::GetIndexColumns(const TStringList& restrictions) {
  const std::string schema = SchemaName();
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateIndexColumnsFields();
  BeginResult();
  ForEachIndex(restrictions, [&](const std::string& tableName, const TJetIndex& index) {
    for (int32_t k = 0; k < index.GetColumnCount(); ++k) {
      const std::string& name = index.GetColumn(k)->Name;
      if (!NameMatches(column, name)) continue;
      FMemDataHelper->InitRecord();
      SetIndexColumns(schema, tableName, index);
      SetText(7, name);
      FMemDataHelper->SetFieldValue(8, Variant(k));
      SetText(9, index.IsColumnAscending(k) ? "0" : "1");
      FMemDataHelper->AppendRecord();
    }
  });
  return FinishResult();
}

// ---------------------------------------------------------------------------
// Constraints and constraint columns

void TJetVirtualMetaData::CreateConstraintsFields() {
  SetResultFields({
      {"TABLE_CATALOG", dtString, 100},
      {"TABLE_SCHEMA", dtString, 100},
      {"TABLE_NAME", dtString, 100},
      {"CONSTRAINT_NAME", dtString, 100},
      {"CONSTRAINT_TYPE", dtString, 100},
      {"INDEX_CATALOG", dtString, 100},
      {"INDEX_SCHEMA", dtString, 100},
      {"INDEX_NAME", dtString, 100},
      {"CASCADE", dtString, 100},
  });
}

// Visits the primary-key and unique indexes (first to last) whose names
// pass, then the foreign keys whose own index names pass; `type` ("",
// "PRIMARY KEY", "UNIQUE" or "FOREIGN KEY") keeps only that kind.
template <class Visit>
void TJetVirtualMetaData::ForEachConstraint(const TStringList& restrictions, const std::string& type,
                                            Visit&& visit) {
  const std::string name = Restriction(restrictions, "CONSTRAINT_NAME");
  ForEachAccessTable(restrictions, [&](const std::string& tableName, TJetTable& table) {
    for (const auto& index : table.Indexes) {
      if (!IsUniqueIndex(*index) || !NameMatches(name, index->Name)) continue;
      const char* kind = index->IsPrimaryKey() ? "PRIMARY KEY" : "UNIQUE";
      if (!type.empty() && type != kind) continue;
      visit(tableName, kind, *index, nullptr);
    }
    if (!type.empty() && type != "FOREIGN KEY") return;
    for (int32_t k = 0; k < table.GetForeignKeyCount(); ++k) {
      const TJetJoiner& joiner = table.GetForeignKey(k);
      if (NameMatches(name, joiner.Index.Name)) visit(tableName, "FOREIGN KEY", joiner.Index, &joiner);
    }
  });
}

TData* TJetVirtualMetaData::GetConstraints(const TStringList& restrictions) {
  const std::string schema = SchemaName();
  const std::string type = AsciiUpperCase(Restriction(restrictions, "CONSTRAINT_TYPE"));
  CreateConstraintsFields();
  BeginResult();
  ForEachConstraint(restrictions, type,
                    [&](const std::string& tableName, const char* kind, const TJetIndex& index,
                        const TJetJoiner* joiner) {
                      FMemDataHelper->InitRecord();
                      SetText(1, schema);
                      SetText(3, tableName);
                      SetText(4, index.Name);
                      SetText(5, kind);
                      SetText(6, schema);
                      SetText(8, joiner ? joiner->RelatedIndex.Name : index.Name);
                      if (joiner) SetText(9, CascadeText(*joiner));
                      FMemDataHelper->AppendRecord();
                    });
  return FinishResult();
}

TData* TJetVirtualMetaData::GetConstraintColumns(const TStringList& restrictions) {
  const std::string schema = SchemaName();
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateConstraintColumnsFields();
  BeginResult();
  ForEachConstraint(restrictions, "",
                    [&](const std::string& tableName, const char*, const TJetIndex& index, const TJetJoiner*) {
                      for (int32_t k = 0; k < index.GetColumnCount(); ++k) {
                        const std::string& name = index.GetColumn(k)->Name;
                        if (!NameMatches(column, name)) continue;
                        FMemDataHelper->InitRecord();
                        SetText(1, schema);
                        SetText(3, tableName);
                        SetText(4, index.Name);
                        SetText(5, name);
                        FMemDataHelper->SetFieldValue(6, Variant(k));
                        FMemDataHelper->AppendRecord();
                      }
                    });
  return FinishResult();
}
