// The Access function library as SQLite functions (unit JetFunctionManager).
//
// TJetFunctionManager registers every entry of the Access function table
// (JetFunctions.h) with the connection's SQLite database: one SQL function
// per name and argument count, each a TJetFunctionDesc. A descriptor looks
// up its table entries once, when it is made; a call then only checks its
// last argument (TJetFunctions::Match) and runs the entry through the
// table's call frame. An argument that fits no entry fails the statement
// with "Invalid arguments for function "NAME"".
//
// Registration replaces SQLite's own functions and the bridge's functions
// of the same name and argument count (abs, round, replace, trim, cos,
// log, ...): in this connection they have their Access meaning.
#pragma once

#include <vector>

#include "jet/expr/JetFunctions.h"
#include "jet/index/JetTextCollation.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"

class TJetFunctionDesc : public TLiteFunctionDesc {
public:
  // The entries of the table with this name and argument count.
  TJetFunctionDesc(TSQLiteConnection& connection, const std::string& name, int32_t argCount);

  void DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) override;

private:
  std::vector<const TJetFunctionInfo*> FEntries;
};

// JET_VARIANCE(x, sample): the variance of the group's non-Null values
// (of a sample when sample is 1, of the population when 0), computed the
// stable way (Welford's running mean); Null for too few values. StDev,
// StDevP, Var and VarP of stored queries use it.
class TJetVarianceDesc : public TCustomLiteFunctionDesc {
public:
  explicit TJetVarianceDesc(TSQLiteConnection& connection);

  bool IsScalar() const override { return false; }
  void DoFunction(sqlite3_context*, int, sqlite3_value**) override {}
  void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoFinal(sqlite3_context* context) override;
};

// JET_EXACT_SUM(x, average, query): the exact sum (average 0) or average
// (1) of the group's non-Null Currency or Decimal values (JetExactNumber),
// in decimal arithmetic, never through a Double; Null for no values. Beyond
// a decimal's range Access's overflow, naming the stored query. The result
// is given as the tables give exact numbers (JetExactValue). Sum and Avg of
// stored queries use it for Currency (through JET_CURRENCY, which holds
// Currency's range) and Decimal values.
class TJetExactSumDesc : public TLiteFunctionDesc {
public:
  explicit TJetExactSumDesc(TSQLiteConnection& connection);

  bool IsScalar() const override { return false; }
  void DoFunction(sqlite3_context*, int, sqlite3_value**) override {}
  void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoFinal(sqlite3_context* context) override;
};

// JET_FIRST(x), JET_LAST(x): the value of the group's first (last) row in
// the order the rows reach the aggregate, Null values included; the value
// keeps its SQLite type. First and Last of stored queries use them.
class TJetFirstLastDesc : public TCustomLiteFunctionDesc {
public:
  TJetFirstLastDesc(TSQLiteConnection& connection, bool last);

  bool IsScalar() const override { return false; }
  void DoFunction(sqlite3_context*, int, sqlite3_value**) override {}
  void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoFinal(sqlite3_context* context) override;

private:
  const bool FLast;
};

// JET_INSTR_TEXT([start,] s, find): InStr comparing text as the collation
// ACCESS does: the first place where as many code units of s as find has
// have find's key (so case is ignored; spaces count where they stand).
// Positions in UTF-16 code units, as InStr gives them. InStr of stored
// queries calls it without a compare argument or with 1 (text compare).
class TJetInStrTextDesc : public TLiteFunctionDesc {
public:
  TJetInStrTextDesc(TSQLiteConnection& connection, const TJetDatabase& database, int32_t argCount);

  void DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) override;

private:
  size_t Find(const std::u16string& s, const std::u16string& f, size_t from);
  // The keys of the pieces of a text (each short enough to be keyed
  // whole) into `keys`.
  void PieceKeys(std::u16string_view text, std::vector<TBytes>& keys);

  TJetTextCollation FOrder;
  std::vector<TBytes> FSought, FCandidate;
};

// JET_IN_QUERY(query, name, arguments...): the connection's scalar
// function `name` of that many arguments, called with them; an error it
// raises names the stored query ("Stored query "q": ..."), as the
// operators that take the query's name do. The views of stored queries
// call the functions that may fail on a row's value through it. The
// function is found once a statement (kept with the name argument).
class TJetInQueryDesc : public TLiteFunctionDesc {
public:
  TJetInQueryDesc(TSQLiteConnection& connection, const TSQLiteFunctionManager& functions);

  void DoFunction(sqlite3_context* context, int argc, sqlite3_value** argv) override;

private:
  const TSQLiteFunctionManager& FFunctions;
};

class TJetFunctionManager : public TSQLiteFunctionManager {
public:
  using TSQLiteFunctionManager::TSQLiteFunctionManager;

  // Registers every entry of the Access function table (106 functions)
  // and the functions that stored queries translated to SQLite call
  // (JetQuerySqlFunctions). The Access connection calls it once, before it
  // creates the views of the stored queries.
  void RegisterFunctions();
  // The functions that compare text in the database's text order
  // (JET_INSTR_TEXT); the Access connection calls it once it is open.
  void RegisterTextFunctions(const TJetDatabase& database);
};
