// The SQL dialect of SQLite: identifiers quoted
// with [ and ] (a name is taken as quoted when it opens with ", [ or ` and
// closes with one of them), mixed case, two-part names split into name
// and catalog (main.Orders: name Orders, catalog main); and the table of a
// statement with a separate provider table name.
#pragma once

#include <string>

#include "provider/CRAccess.h"

class TSQLiteInfo : public TSQLInfo {
  ACCESS_CLASS(TSQLiteInfo, TSQLInfo)
public:
  using TSQLInfo::TSQLInfo;

  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  TIdentCase IdentCase() const override { return icMixed; }
  bool CanQuoteParamNames() const override { return false; }
  bool IsQuoted(const std::string& name) const override;
  void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const override;
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const override;

protected:
  // Each table's name as parsed becomes its provider table name; its table
  // name keeps the last part (main.Orders: Orders).
  void SplitTableNames(TCRTablesInfo& tablesInfo) const;
};

// The process-wide SQLite dialect object (with the SQLite lexer).
TSQLiteInfo& LiteSQLInfo();

// A name as an SQLite identifier in double quotes, inner double quotes
// doubled: safe for any name in generated SQL.
std::string LiteQuoteIdentifier(const std::string& name);
// Text as an SQL string literal in single quotes, inner quotes doubled.
std::string LiteQuoteString(const std::string& text);

class TSQLiteTableInfo : public TCRTableInfo {
  ACCESS_CLASS(TSQLiteTableInfo, TCRTableInfo)
public:
  using TCRTableInfo::TCRTableInfo;
  std::string GetTableName() const override { return FProviderTableName; }
  void SetProviderTableName(const std::string& value) override { FProviderTableName = value; }

private:
  std::string FProviderTableName;
};
