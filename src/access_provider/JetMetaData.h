// The metadata of an Access connection (unit JetEngine):
// TJetVirtualMetaData.
//
// Table lists come from SQL over the catalog's virtual table
// "MSysObjects": the rows of the "Tables" folder, each with its kind
// (TABLE_TYPE): 1 a user table, 2 a system table (a flag of 0x80000002
// set), 3 a stored query, 4 a linked table, 0 anything else. With a
// TABLE_TYPE restriction naming VIEW, the views come from SQLite's own
// schema instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_bridge/CRVirtualQuery.h"

class TJetVirtualConnection;
class TJetIndex;
class TJetJoiner;
class TJetTable;

// Table kinds of the TABLE_TYPE column.
enum TJetTableKind : int32_t {
  jkOther = 0, jkTable = 1, jkSystemTable = 2, jkView = 3, jkLinkedTable = 4
};

struct TJetTableListItem {
  std::string Name;
  int32_t Kind = jkOther;
};

class TJetVirtualMetaData : public TCRVirtualMetaData {
  ACCESS_CLASS(TJetVirtualMetaData, TCRVirtualMetaData)
public:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  void SetConnection(TCRConnection* connection) override;
  TData* GetTables(const TStringList& restrictions) override;

  // The kind of a catalog row of the "Tables" folder.
  static int32_t KindOf(int32_t type, uint32_t flags);
  // The tables the kind "tables" lists for the restrictions, in order,
  // with their kinds (the names in full, never cut to a column's size).
  std::vector<TJetTableListItem> GetTableList(const TStringList& restrictions);

  TJetVirtualConnection* JetConnection() const { return FJetConnection; }

  // The kinds that describe the members of tables (JetMetaDataKinds.cpp).
  TData* GetMetaData(const std::string& kind, const TStringList& restrictions) override;
  void GetMetaDataKindsList(TStringList& list) override;
  void GetRestrictionsList(TStringList& list, const std::string& kind) override;
  TData* GetColumns(const TStringList& restrictions) override;
  TData* GetIndexes(const TStringList& restrictions) override;
  TData* GetIndexColumns(const TStringList& restrictions) override;
  void CreateConstraintsFields() override;
  TData* GetConstraints(const TStringList& restrictions) override;
  TData* GetConstraintColumns(const TStringList& restrictions) override;

private:
  // Runs the table query; `add` receives catalog, name and kind of each
  // table kept.
  template <class Add>
  void ReadTables(const TStringList& restrictions, Add&& add);

  // Helpers of the member kinds.
  std::string SchemaName() const;
  void BeginResult();
  void SetText(int32_t fieldNo, const std::string& text);
  // The Access tables of the table list (stored queries skipped) with
  // their names in the list.
  template <class Visit>
  void ForEachAccessTable(const TStringList& restrictions, Visit&& visit);
  // A table SQLite does not have: a linked table whose database could not
  // be opened at connect time, or a table that cannot be read or declared.
  bool IsUnusableTable(const TJetTableListItem& item) const;
  TJetTable& AccessTable(const TJetTableListItem& item) const;
  void AddTableColumns(const std::string& schema, const std::string& tableName, TJetTable& table,
                       const std::string& column);
  void AddViewColumns(const std::string& schema, const std::string& viewName, const std::string& column);
  template <class Visit>
  void ForEachIndex(const TStringList& restrictions, Visit&& visit);
  void SetIndexColumns(const std::string& schema, const std::string& tableName, const TJetIndex& index);
  template <class Visit>
  void ForEachConstraint(const TStringList& restrictions, const std::string& type, Visit&& visit);

  TJetVirtualConnection* FJetConnection = nullptr;
};
