// SQLite metadata: the metadata kinds answered
// from sqlite_master and PRAGMA statements, and the reader of CREATE TABLE
// text that names the constraints of a table. Every name placed in a
// metadata statement is quoted and escaped, so any table name works.
#pragma once

#include <string>
#include <vector>

#include "provider/CRAccess.h"

enum TConstraintType { ctPrimaryKey, ctUnique, ctCheck, ctForeignKey };

struct TTableMembers {
  struct TConstraintColumn {
    int32_t Column;
    bool Descending;
  };
  struct TConstraint {
    TConstraintType Type;
    std::string Name;
    std::vector<TConstraintColumn> Columns;
  };
  std::vector<std::string> Columns;
  std::vector<TConstraint> Constraints;
};

// Reads the columns and constraints of CREATE TABLE text; constraint
// names are generated from the table and column names (pk_t, u_t_a_b).
TTableMembers ParseTableMembers(const std::string& sql, const std::string& tableName);

class TSQLiteMetaData : public TCRMetaData {
  ACCESS_CLASS(TSQLiteMetaData, TCRMetaData)
public:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  void GetMetaDataKindsList(TStringList& list) override;
  void CreateColumnsFields() override;
  TData* GetTables(const TStringList& restrictions) override;
  TData* GetColumns(const TStringList& restrictions) override;
  TData* GetProcedures(const TStringList& restrictions) override;
  TData* GetProcedureParameters(const TStringList& restrictions) override;
  TData* GetIndexes(const TStringList& restrictions) override;
  TData* GetIndexColumns(const TStringList& restrictions) override;
  TData* GetConstraints(const TStringList& restrictions) override;
  TData* GetConstraintColumns(const TStringList& restrictions) override;

protected:
  // Runs a statement on the provider record set; False when it has no rows.
  bool OpenProvider(const std::string& sql);
  std::string RequiredTable(const TStringList& restrictions);
  // The CREATE TABLE text of a table (empty when there is none).
  std::string CreateTableText(const std::string& table);
};
