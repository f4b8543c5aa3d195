// Stored queries: the rows of MSysQueries turned back into SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetTable.h"

// MSysQueries attributes.
enum TJetQueryAttribute : int {
  jaTYPE = 1, jaPARAMETER = 2, jaFLAG = 3, jaREMOTEDB = 4, jaTABLE = 5, jaCOLUMN = 6,
  jaJOIN = 7, jaWHERE = 8, jaGROUPBY = 9, jaHAVING = 10, jaORDERBY = 11, jaEND = 255
};

struct TJetQueryRow {
  int32_t ObjectId = 0;
  int32_t Attribute = 0;
  int32_t Flag = 0;
  std::string Expression;
  std::string Name1;
  std::string Name2;
  bool HasFlag = false;
};

// How the FROM clause writes its parts: the text of a table row, of a join
// condition and of a joined name that no table row holds. Without one the
// clause is Access text, the parts copied as stored.
struct TJetFromForm {
  std::function<std::string(const TJetQueryRow&)> Table;
  std::function<std::string(const std::string&)> Condition;
  std::function<std::string(const std::string&)> Name;
};

class TJetQuery {
public:
  TJetQuery(std::string name, int32_t objectId, uint32_t flags)
      : Name(std::move(name)), ObjectId(objectId), Flags(flags), QueryType(flags & 0xF0) {}

  std::string Name;
  int32_t ObjectId;
  uint32_t Flags;
  uint32_t QueryType;  // 0 select, 128 union; others are not turned into SQL
  std::map<int, std::vector<TJetQueryRow>> Rows;  // by attribute

  // Reads the query's rows of MSysQueries.
  void LoadRows(TJetTable& queries);
  void AddRow(const TJetQueryRow& row);
  // The fields of one MSysQueries row.
  static TJetQueryRow RowFrom(const TJetColumnSet& row);
  // The SQL text; "Query type is not supported" for other query types.
  std::string GetSQL() const;
  bool IsSupported() const { return QueryType == 0 || QueryType == 128; }
  // The FROM clause, joins nested as the join rows nest them.
  std::string BuildFromClause(const TJetFromForm* form = nullptr) const;
  const std::vector<TJetQueryRow>& RowsOf(int attribute) const;
  // The Expression of the union part with this alias ("X7YZ_____1" the
  // first, "X7YZ_____2" the second); empty when there is none.
  std::string UnionPart(const char* alias) const;

private:
  std::string BuildSelectSQL() const;
  std::string BuildUnionSQL() const;
};

// "[name]" unless the name is a plain identifier or a dotted name.
std::string JetQuoteName(const std::string& name);
