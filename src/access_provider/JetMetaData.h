// The metadata of an Access connection (unit JetEngine):
// TJetVirtualMetaData.
//
// Table lists come from SQL over the catalog's virtual table
// "MSysObjects": the rows of the "Tables" folder, each with its kind
// (TABLE_TYPE): 1 a user table, 2 a system table (a flag of 0x80000002
// set), 3 a stored query, 4 a linked table, 0 anything else. With a
// TABLE_TYPE restriction naming VIEW, the views come from SQLite's own
// schema instead. The connection reads its list of tables to register
// through GetTableList.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite_bridge/CRVirtualQuery.h"

class TJetVirtualConnection;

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

private:
  // Runs the table query; `add` receives catalog, name and kind of each
  // table kept.
  template <class Add>
  void ReadTables(const TStringList& restrictions, Add&& add);

  TJetVirtualConnection* FJetConnection = nullptr;
};
