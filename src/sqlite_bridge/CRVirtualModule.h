// The SQLite virtual-table module (unit CRVirtualModule).
//
// Every row source registered with a virtual connection is presented to
// SQLite as a table of the module "LiteModule". TSQLiteModule holds the
// sqlite3_module record and the tables; TSQLiteVirtualTable is one table
// (one row source) and TSQLiteVirtualTableCursor one open scan.
//
// SQLite holds plain C structs: each table and cursor owns a
// standard-layout record whose first member is the sqlite3_vtab (or
// sqlite3_vtab_cursor) SQLite is given, followed by a pointer back to the
// object; a callback reaches the object through that pointer only.
//
// Every entry runs inside the connection's callback guard: an error is
// kept on the connection, reported to SQLite as a result code and message,
// and raised again by the call that prepared or stepped the statement.
//
// Planning. xBestIndex hands a row source the constraints it can honour:
// =, >, <, >=, <=, <>, IS NULL and IS NOT NULL on a column, compared with
// the BINARY collation (or BCD on a decimal column). LIKE, GLOB, IS, the
// row id and every other collation stay with SQLite. No constraint is
// omitted but those a row source with indexes of its own proves exact
// (TVirtualIndexChoice::Exact): SQLite checks every row again for the
// others, so a row source may return more rows than match them, never
// fewer. The plan travels to xFilter in idxStr (a
// text SQLite frees), so a plan number made stale by a write or by
// clearing the row source's plans never applies another plan; idxNum is
// the 1-based number of the plan in the row source's plan list, equal
// plans sharing one number. The text names the local index by number and
// by the row source's index generation: a number of an older generation
// (the row source cleared its indexes after a write) is not used, and the
// row source finds or builds the plan's index again. A row source with
// indexes of its own (the Access tables) plans with them instead: it picks
// the index and the constraints it serves and rates the plan, and the plan
// text carries that index to xFilter.
//
// Inserts. SQLite hands xUpdate a NULL both for a column an INSERT sets to
// NULL and for one it does not name (it applies no DEFAULT of a virtual
// table), so the table reads the column list from the text of the running
// statement: a column the INSERT does not name reaches the row source as
// vsNone (left to its default), one it names as vsNew, NULL included.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "sqlite_bridge/CRVirtualData.h"
#include "sqlite_bridge/LiteParserVirtual.h"

class TCRVirtualConnection;
class TSQLiteModule;
class TSQLiteVirtualTable;
class TSQLiteVirtualTableCursor;
class TSQLite3API;

// What SQLite holds of a table and of a cursor.
struct TSQLiteVTab {
  sqlite3_vtab Base;
  TSQLiteVirtualTable* Owner;
};
struct TSQLiteVTabCursor {
  sqlite3_vtab_cursor Base;
  TSQLiteVirtualTableCursor* Owner;
};
static_assert(std::is_standard_layout_v<TSQLiteVTab> && offsetof(TSQLiteVTab, Base) == 0);
static_assert(std::is_standard_layout_v<TSQLiteVTabCursor> && offsetof(TSQLiteVTabCursor, Base) == 0);

class TSQLiteVirtualTableCursor {
public:
  explicit TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table);
  virtual ~TSQLiteVirtualTableCursor() = default;
  TSQLiteVirtualTableCursor(const TSQLiteVirtualTableCursor&) = delete;
  TSQLiteVirtualTableCursor& operator=(const TSQLiteVirtualTableCursor&) = delete;

  virtual void Open();
  virtual void Close();
  virtual void GetFieldValue(int32_t column, Variant& value, bool& isNull);
  virtual void Filter();
  virtual void EndFilter() { Close(); }
  virtual void Next();
  // Asked after every filter and step (xEof, without the entries' guard):
  // an answer of what the cursor holds, never an error.
  virtual bool Eof() const noexcept { return CurrentId == -1; }
  virtual int64_t GetRowId() const { return CurrentId; }
  // Delivers a column of the current row to SQLite.
  virtual void GetColumn(sqlite3_context* context, int32_t column);
  // xFilter: decodes the plan and the arguments, then filters.
  void DoFilter(int idxNum, const char* idxStr, int argc, sqlite3_value** argv);

  sqlite3_vtab_cursor* Handle() { return &FHandle.Base; }
  static TSQLiteVirtualTableCursor* FromHandle(sqlite3_vtab_cursor* cursor) {
    return reinterpret_cast<TSQLiteVTabCursor*>(cursor)->Owner;
  }
  TSQLiteVirtualTable* GetTable() const { return Table; }
  const TVirtualConstraint& GetConstraint() const { return Constraint; }
  // SQLite closed the cursor (xClose): the plan texts of its statement go
  // with it, whether the table keeps the cursor or not.
  void Closed() noexcept { FDecodedPlanAt = nullptr; }

  // An entry of the cursor failed: its state is not to be trusted by the
  // next statement (the table keeps only a sound cursor for it).
  void MarkFaulted() noexcept { FFaulted = true; }
  bool Faulted() const noexcept { return FFaulted; }

protected:
  TSQLiteVTabCursor FHandle{};
  TSQLiteVirtualTable* Table;
  TVirtualData* Data = nullptr;
  TVirtualConstraint Constraint;
  int64_t CurrentId = -1;

private:
  // The plan text Constraint was decoded from, while it is a plan on the
  // row source's own index: a filter with the same plan (the inner side of
  // a join, once per outer row) reads only the new values.
  std::string FDecodedPlan;
  bool FHasDecodedPlan = false;
  // Where SQLite held that text, until the cursor closes: its statement
  // keeps a plan's text in place while its cursors are open, so the same
  // address is the same text without comparing it.
  const char* FDecodedPlanAt = nullptr;
  bool FFaulted = false;
};

// The refusal of INSERT OR REPLACE, REPLACE INTO and UPDATE OR REPLACE.
constexpr const char* VirtualReplaceMessage =
    "OR REPLACE is not supported: update or delete the conflicting rows instead";

class TSQLiteVirtualTable {
public:
  TSQLiteVirtualTable(TSQLiteModule* module, std::string schemaName, std::string tableName,
                      std::unique_ptr<TVirtualData> data);
  virtual ~TSQLiteVirtualTable();
  TSQLiteVirtualTable(const TSQLiteVirtualTable&) = delete;
  TSQLiteVirtualTable& operator=(const TSQLiteVirtualTable&) = delete;

  // Prepares the row source's fields and declares the table to SQLite.
  virtual void PrepareFields();
  virtual std::unique_ptr<TSQLiteVirtualTableCursor> CreateCursor();
  // The SQLite result code of a failed write.
  virtual int GetErrorCode(const std::exception_ptr& error) const;

  void BestIndex(sqlite3_index_info* info);
  sqlite3_vtab_cursor* OpenCursor();
  void CloseCursor(TSQLiteVirtualTableCursor* cursor);
  // xUpdate: deletes, inserts or updates one row through the row source.
  // An error without a code of its own leaves with GetErrorCode's code. A
  // violated rule under OR IGNORE returns SQLITE_CONSTRAINT without an
  // error (SQLite skips the row); OR REPLACE is refused before the write.
  int Update(int argc, sqlite3_value** argv, sqlite3_int64* rowId);
  // Frees a message left in zErrMsg that SQLite did not take.
  void FreeErrorMessage() noexcept;
  // Reads one value SQLite passes (text as its bytes, blobs copied);
  // typed: numbers and 8-bit text without Value (SetTyped...).
  void ReadValue(TVirtualValue& value, sqlite3_value* source, bool typed = false) const;
  // A filter's value of the item, read as the item asks (NumericAffinity).
  void ReadFilterValue(TVirtualConstraintItem& item, sqlite3_value* source) const;

  sqlite3_vtab* Handle() { return &FHandle.Base; }
  static TSQLiteVirtualTable* FromHandle(sqlite3_vtab* vtab) { return reinterpret_cast<TSQLiteVTab*>(vtab)->Owner; }

  TSQLiteModule* GetModule() const { return Module; }
  inline TCRVirtualConnection* GetConnection() const;
  TSQLite3API& API() const;
  const std::string& GetSchemaName() const { return SchemaName; }
  const std::string& GetTableName() const { return TableName; }
  TVirtualData* GetData() const { return Data.get(); }
  int CursorCount() const { return static_cast<int>(Cursors.size()); }
  // The cursor closed last, while the table keeps it for the next open.
  const TSQLiteVirtualTableCursor* SpareCursor() const { return FSpareCursor.get(); }
  void DropSpareCursor() noexcept { FSpareCursor.reset(); }

  // The transaction entries (sqlite3_module version 2). SQLite begins a
  // table once per transaction (xBegin, the row source's StartTransaction)
  // and, when savepoints are open then, names the innermost right after
  // (xSavepoint): that one was opened before the table joined, so for the
  // row source it holds the state at the begin, which the begin itself
  // marks; that call is not passed on. Every later xSavepoint opens a
  // savepoint (SAVEPOINT, or the statement savepoint SQLite takes for a
  // statement that may abort inside a transaction). xRelease ends the
  // savepoints from that index on; xRollbackTo gives back the state at
  // that savepoint, which stays open (-1: the transaction's start). A
  // failing statement inside a transaction is rolled back to its
  // statement savepoint and released.
  // Deletes and updates the row source deferred (TVirtualData::DeferDelete,
  // DeferUpdate) are carried out before the statement ends (xSync, which
  // SQLite calls before it commits and whose error fails the statement),
  // before a savepoint begins or ends, before the table is read and before
  // any other write of it; a rollback drops them.
  void Begin();
  void Savepoint(int index);
  void ReleaseSavepoint(int index);
  void RollbackToSavepoint(int index);
  void Sync();
  void Commit();
  void Rollback();

protected:
  // Plans with the row source's own indexes (TVirtualData::ChooseIndex);
  // false when it has none.
  bool PlanWithOwnIndexes(sqlite3_index_info* info, TVirtualConstraint& plan);
  // The general planning, for row sources without indexes of their own:
  // the row source's cost estimate (EstimateCost) and a local index on the
  // first indexable term (TVirtualData::FindLocalIndex), built on demand.
  // Reached by the row sources of the unit tests (the in-memory one,
  // TVirtualMemData, among them); never by an Access table, whose
  // ChooseIndex always answers.
  void PlanWithLocalIndexes(sqlite3_index_info* info, TVirtualConstraint& plan, int32_t usedCount,
                            int32_t firstIndexable);
  // Numbers the plan and hands it to xFilter in idxNum and idxStr.
  // `label` (an index name, say) follows the numbers for EXPLAIN QUERY PLAN.
  void StorePlan(sqlite3_index_info* info, const TVirtualConstraint& plan, int32_t indexedDecoded,
                 const std::string& label = {});
  int WriteRow(int argc, sqlite3_value** argv, sqlite3_int64* rowId);
  // WriteRow's update of the record it went to: its values (argv[2...])
  // deferred or written. `deferred`: the last row written was an update
  // whose values the row source's DeferUpdate took (FValuesDeferred).
  void UpdateRow(int argc, sqlite3_value** argv, bool deferred);
  // The values of the row an INSERT or UPDATE writes (argv[2...]) as the
  // row source takes them: a column the statement leaves alone or does not
  // name is vsNone. The values live on with the table, row after row.
  // `same` receives whether every value is, member for member, as the last
  // row left it (a value that would read so is not set again).
  TVirtualValues& ReadRowValues(int argc, sqlite3_value** argv, bool inserting, bool* same = nullptr);
  // ReadValue, unless the value holds already what it would read from the
  // source (a typed integer, or text taken as it is): false then.
  bool ReadChangedValue(TVirtualValue& value, sqlite3_value* source, bool typed) const;
  void ReleaseRowValues();
  // For the statement inserting into this table now (the running statement
  // that writes, read from its text), whether it gives each field a value;
  // nil when none can be told (every column then counts as given).
  const std::vector<bool>* RunningInsertColumns();

  TSQLiteModule* Module;
  TSQLiteVTab FHandle{};
  std::string SchemaName;
  std::string TableName;
  std::unique_ptr<TVirtualData> Data;
  std::vector<std::unique_ptr<TSQLiteVirtualTableCursor>> Cursors;
  // The cursor closed last and sound, kept for the next open: SQLite opens
  // a statement's cursors anew at every execution, and the kept one brings
  // what it built for the last filters along (its decoded plan, a row
  // source's walk and the storage of its values). Dropped when the
  // table's columns are declared again or SQLite lets go of the table.
  std::unique_ptr<TSQLiteVirtualTableCursor> FSpareCursor;
  // The last statement text RunningInsertColumns read, whether it inserts
  // into this table, and the fields it gives values.
  std::string FInsertText;
  bool FInsertsHere = false;
  std::vector<bool> FInsertColumns;
  TVirtualValues FRowValues;
  // The last row written was an update whose values (FRowValues) the row
  // source's DeferUpdate took over.
  bool FValuesDeferred = false;
  // Between xBegin and xCommit or xRollback: only then may the row source
  // hold writes that wait, or the table wait for the begin's savepoint.
  bool FBegun = false;
  // Begun, and the begin's xSavepoint (if any) not yet seen: any other
  // entry (a cursor opened, a row written, a savepoint ended) ends the wait.
  bool FAwaitingBeginSavepoint = false;
  // Raises an assertion error when either waits outside a transaction.
  void CheckWriteState() const;
};

// The registered tables in registration order; owns them.
class TSQLiteVirtualTables {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TSQLiteVirtualTable* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void Add(std::unique_ptr<TSQLiteVirtualTable> table) { FItems.push_back(std::move(table)); }
  void Remove(TSQLiteVirtualTable* table);
  void Clear();
  // The first table of that name (ASCII case ignored) and, when the schema
  // is not empty, of that schema; an empty schema matches any schema.
  TSQLiteVirtualTable* Find(const std::string& schemaName, const std::string& tableName) const;

private:
  std::vector<std::unique_ptr<TSQLiteVirtualTable>> FItems;
};

class TSQLiteModule {
public:
  TSQLiteModule(TCRVirtualConnection* connection, std::string name);
  ~TSQLiteModule();
  TSQLiteModule(const TSQLiteModule&) = delete;
  TSQLiteModule& operator=(const TSQLiteModule&) = delete;

  // Registers the module with the connection's open database.
  void RegisterModule();
  // The body of xCreate and xConnect: finds the registered table.
  int CreateVirtualTable(bool create, int argc, const char* const* argv, sqlite3_vtab** vtab, char** message);

  TCRVirtualConnection* GetConnection() const { return Connection; }
  const std::string& GetName() const { return Name; }
  TSQLiteVirtualTables Tables;

private:
  TCRVirtualConnection* Connection;
  sqlite3_module FModule{};
  std::string Name;
};

inline TCRVirtualConnection* TSQLiteVirtualTable::GetConnection() const { return Module->GetConnection(); }
