/*
 * Lists the tables, linked tables and stored queries of an Access connection by running SQL on
 * that same connection. ReadTables does the work: it turns the restrictions into a query over the
 * catalog, classifies each row with KindOf and hands the kept ones to a callback. GetTables passes
 * a callback that fills the in-memory result set, GetTableList one that collects a plain vector.
 * Both need SetConnection to have stored a Jet connection first, since ReadTables throws without
 * one.
 */
#include "access_provider/JetMetaData.h"

#include "access_provider/AccessClasses.h"
#include "access_provider/JetCommand.h"
#include "access_provider/JetEngine.h"
#include "platform/Classes.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

std::string Restriction(const TStringList& r, const std::string& name) {
  return std::string(TrimText(r.Values(name)));
}

// The words of a TABLE_TYPE restriction, upper-cased, split at commas and
// blanks.
std::vector<std::string> TypeWords(const std::string& text) {
  // The added comma closes the last word, and empty words are dropped: "table, view" gives TABLE
  // and VIEW. Text of only commas and blanks gives no words, which ReadTables takes as no
  // restriction.
  std::vector<std::string> words;
  std::string word;
  for (char c : AsciiUpperCase(text) + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool Listed(const std::vector<std::string>& words, const char* word) {
  for (const auto& w : words)
    if (w == word) return true;
  return false;
}

// An SQL string literal, inner quotes doubled.
std::string QuoteLiteral(const std::string& text) {
  // Doubling keeps a quote in a name from ending the literal: O'Brien becomes 'O''Brien'.
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

}  // namespace

std::unique_ptr<TCRRecordSet> TJetVirtualMetaData::CreateRecordSet() { return TJetVirtualRecordSet::Class().Create(); }

void TJetVirtualMetaData::SetConnection(TCRConnection* connection) {
  // Unwrapping comes first because the cast below must see the inner connection. A null connection
  // is accepted and clears the field; one of another class throws before anything is changed.
  connection = TAccessConnection::Unwrap(connection);
  auto* jet = dynamic_cast<TJetVirtualConnection*>(connection);
  if (connection && !jet) throw Exception("Invalid class typecast");
  FJetConnection = jet;
  TCRVirtualMetaData::SetConnection(connection);
}

int32_t TJetVirtualMetaData::KindOf(int32_t type, uint32_t flags) {
  switch (type) {
    // One of the flag bits is enough: flags of 2 already make a system table.
    case JetObjectTable: return (flags & JetSystemObjectFlags) != 0 ? jkSystemTable : jkTable;
    case JetObjectQuery: return jkView;
    case JetObjectLinkedOdbc: case JetObjectLinkedTable: return jkLinkedTable;
    default: return jkOther;
  }
}

template <class Add>
void TJetVirtualMetaData::ReadTables(const TStringList& restrictions, Add&& add) {
  if (!FJetConnection) throw Exception("Connection is not defined");
  TJetVirtualConnection& connection = *FJetConnection;
  const std::string& schema = connection.SchemaName;
  // The name is a LIKE pattern ("%" and "_" work, a backslash makes the
  // next character literal); it goes into the text as a quoted literal.
  // Views are looked up by the name without its escapes and wildcards.
  const std::string pattern = Restriction(restrictions, "TABLE_NAME");
  std::string name = TCRVirtualMetaData::RemoveEscapes(pattern);
  std::vector<std::string> types = TypeWords(Restriction(restrictions, "TABLE_TYPE"));

  std::string condition = "ParentId = " + std::to_string(connection.GetAccessDatabase().TablesParentId);
  if (!pattern.empty()) condition += " and Name like " + QuoteLiteral(pattern) + " escape '\\'";
  FRecordSet->Close();
  FRecordSet->SetSQL("select Id, ParentId, Type, Flags, Name from MSysObjects where " + condition +
                     " order by Name");
  FRecordSet->Open();
  FRecordSetHelper->AllocBuffer();
  while (FRecordSetHelper->NextRecord()) {
    int32_t type = FRecordSetHelper->GetFieldValue(3).AsInteger();
    Variant flagsValue = FRecordSetHelper->GetFieldValue(4);
    // The cast keeps the low 32 bits, so a negative Flags value still shows its top bit to KindOf:
    // -2147483648 becomes 0x80000000. Null counts as no flags.
    uint32_t flags = flagsValue.IsEmptyOrNull() ? 0 : static_cast<uint32_t>(flagsValue.AsInt64());
    int32_t kind = KindOf(type, flags);
    // Without type words each row passes, stored queries included. With them a query's row is
    // always dropped here, so VIEW can add the views below without listing them twice.
    if (!types.empty() && !((Listed(types, "TABLE") && kind == jkTable) ||
                            (Listed(types, "LINKED_TABLE") && kind == jkLinkedTable) ||
                            (Listed(types, "SYSTEM_TABLE") && kind == jkSystemTable)))
      continue;
    add(schema, VarToStr(FRecordSetHelper->GetFieldValue(5)), kind);
  }
  FRecordSet->Close();

  if (Listed(types, "VIEW")) {
    // SQLite's built-in lower() folds only ASCII letters, so the name is folded the same way.
    std::string nameCondition =
        name.empty() ? std::string() : "lower(name) = " + QuoteLiteral(AsciiLowerCase(name)) + " and ";
    FRecordSet->SetSQL("select name from sqlite_master where " + nameCondition +
                       "lower(type) = 'view' order by name");
    FRecordSet->Open();
    FRecordSetHelper->AllocBuffer();
    while (FRecordSetHelper->NextRecord()) add(schema, VarToStr(FRecordSetHelper->GetFieldValue(1)), jkView);
    FRecordSet->Close();
  }
}

TData* TJetVirtualMetaData::GetTables(const TStringList& restrictions) {
  CreateTablesFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  ReadTables(restrictions, [&](const std::string& schema, const std::string& name, int32_t kind) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(schema));
    FMemDataHelper->SetFieldValue(3, Variant(name));
    FMemDataHelper->SetFieldValue(4, Variant(std::to_string(kind)));
    FMemDataHelper->AppendRecord();
  });
  return FinishResult();
}

std::vector<TJetTableListItem> TJetVirtualMetaData::GetTableList(const TStringList& restrictions) {
  // A metadata object of its own, so that a result being built here
  // stays as it is.
  std::unique_ptr<TJetVirtualMetaData> other(
      static_cast<TJetVirtualMetaData*>(TJetVirtualMetaData::Class().Create().release()));
  // ReadTables reopens the record set of the object it runs on, so the separate object needs the
  // connection too.
  other->SetConnection(FJetConnection);
  std::vector<TJetTableListItem> list;
  other->ReadTables(restrictions, [&](const std::string&, const std::string& name, int32_t kind) {
    list.push_back({name, kind});
  });
  return list;
}
