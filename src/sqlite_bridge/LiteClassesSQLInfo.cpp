/*
 * Adapts the inherited SQL name parsing to SQLite, where the part before the dot is a catalog, and
 * provides the helpers that quote names and text for generated SQL.
 */
#include "sqlite_bridge/LiteClassesSQLInfo.h"

#include "sqlite_bridge/LiteParserVirtual.h"

bool TSQLiteInfo::IsQuoted(const std::string& name) const {
  // A lone quote character would otherwise match as both its own opening and closing quote.
  if (name.size() < 2) return false;
  auto opens = [](char c) { return c == '"' || c == '[' || c == '`'; };
  auto closes = [](char c) { return c == '"' || c == ']' || c == '`'; };
  return opens(name.front()) && closes(name.back());
}

void TSQLiteInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  // The base call leaves the prefix in Schema, so main.Orders ends with Name Orders, Catalog main
  // and an empty Schema.
  info.Catalog = info.Schema;
  info.Schema.clear();
}

void TSQLiteInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  TSQLInfo::ParseTablesInfo(sql, tablesInfo);
  SplitTableNames(tablesInfo);
}

void TSQLiteInfo::SplitTableNames(TCRTablesInfo& tablesInfo) const {
  for (int32_t i = 0; i < tablesInfo.GetCount(); ++i) {
    TCRTableInfo* table = tablesInfo.GetItem(i);
    // A copy, taken before SetTableName shortens the name. A second pass over the same list would
    // take Orders as the provider name and lose main.
    const std::string parsed = table->TableNameField();
    table->SetProviderTableName(parsed);
    TSQLObjectInfo info;
    SplitObjectName(parsed, info);
    table->SetTableName(info.Name);
  }
}

TSQLiteInfo& LiteSQLInfo() {
  static const std::unique_ptr<TSQLInfo> info = TSQLiteInfo::Class().Create(&TLiteParser::Class());
  return static_cast<TSQLiteInfo&>(*info);
}

std::string LiteQuoteIdentifier(const std::string& name) {
  std::string result = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b".
    if (c == '"') result += '"';
    result += c;
  }
  return result + "\"";
}

std::string LiteQuoteString(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  return result + "'";
}
