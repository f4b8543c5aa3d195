// THE LIFE OF A STATEMENT
//
// What runs, class by class and file by file, for cursor.execute(sql) of an
// Access connection, from the Python method down to SQLite and back up
// into the virtual tables; the way SQLite's pager lists its transitions.
// "A > B" means A calls B; "virtual X: C (file)" names the override that
// runs. The statement is a TCRVirtualRecordSet of kind TJetVirtualRecordSet
// whose command is a TJetVirtualCommand. Every virtual-table callback from
// SQLite enters through a function of sqlite_bridge/CRVirtualModule.cpp (the
// x* entries), runs its body inside LiteCallback (LiteCallbackGuard.h) and
// is noexcept: an error is kept on the connection and raised again here,
// after prepare or step, with its own class.
//
// PREPARE (cursor.execute, first execution of a text; a text executed again
// keeps its prepared record set, on the cursor or kept on the connection
// for the next cursor, and goes straight to EXECUTE: python/Python_Cursor.h)
//   CursorExecute (python/Python_Cursor.cpp), inside PyGuard (python/Python_Error.h)
//   > Run > TPythonCursor::ExecuteOperation > PrepareStatement (python/Python_Cursor.cpp)
//       the text is set first: ResetStatement > TCRRecordSet::SetSQL
//       (provider/CRAccessRecordSet.cpp) > TCRCommand::SetSQL
//       (provider/CRAccessCommand.cpp) > virtual ParseSQL: TSQLiteCommand
//       (LiteClassesCommand.cpp), which makes the parameters and writes the
//       markers as SQLite is to see them (below)
//       with autocommit off, a text that may write first opens the
//       data-layer transaction when none is open:
//       TPythonConnection::BeginStatement (python/Python_Connection.cpp)
//       > TJetVirtualTransaction::StartTransaction (access_provider/JetCommand.cpp)
//       > TJetDatabase::StartTransaction (jet/storage/JetDatabase.cpp)
//       > TJetPageChannel::StartWrite (jet/storage/JetPageChannel.cpp)
//   > TCRRecordSet::Prepare (provider/CRAccessRecordSet.cpp)
//   > TData::Prepare (memdata/MemData.cpp)
//   > virtual InternalPrepare: TCRVirtualRecordSet (sqlite_bridge/CRVirtualQuery.cpp),
//     which gives the command's tables back when the prepare fails
//   > TSQLiteRecordSet::InternalPrepare (sqlite_bridge/LiteClassesRecordSet.cpp),
//     which then sets the command type
//   > TSQLiteCommand::Prepare (this file, LiteClassesCommand.cpp)
//       > virtual BeforePrepare: TCRVirtualCommand (sqlite_bridge/CRVirtualQuery.cpp)
//         > virtual CreateVirtualTables: TJetVirtualCommand (access_provider/JetCommand.cpp)
//         > TCRVirtualCommand::CreateVirtualTables (sqlite_bridge/CRVirtualQuery.cpp)
//         > TCRVirtualConnection::CreatePendingTables: CREATE VIRTUAL TABLE
//           (xCreate) for every registered table SQLite does not have yet, so
//           only before the connection's first statement (with the on-demand
//           creation mode: the tables the text names, AcquireTablesOf)
//       > virtual CheckStatement: TJetVirtualCommand (access_provider/JetCommand.cpp),
//         every statement of the text, before any is prepared
//   > virtual InternalPrepare: TSQLiteCommand > PrepareCurrent (LiteClassesCommand.cpp)
//   > sqlite3_prepare_v2, through TSQLite3API (sqlite_bridge/LiteCallVirtual.h)
//       > xBestIndex (CRVirtualModule.cpp) > TSQLiteVirtualTable::BestIndex
//         > PlanWithOwnIndexes (CRVirtualModule.cpp) > virtual ChooseIndex:
//         TJetVirtualData (access_provider/JetVirtualData.cpp), the index whose
//         key the terms narrow most, or a scan; a plan of an index is kept in
//         the row source (its number is idxNum) and travels as text in idxStr
//         to xFilter. SQLite checks every row against every term again (omit
//         0) except the terms the walk proves exactly (TVirtualIndexChoice::
//         Exact: a comparison on the first column of the index, of an
//         integer type). (SQLite may ask several times per table.)
//   an SQLite error of InternalPrepare is shown, before it is raised, to
//   virtual TranslatePrepareError: TJetVirtualCommand (access_provider/JetCommand.cpp),
//   which names why a linked table could not be opened instead
//   then, for a query, the fields are described: TMemData::InternalInitFields
//   (memdata/MemRows.cpp) > TData::InternalInitFields (memdata/MemData.cpp)
//   > virtual CreateFieldDescs: TCRRecordSet (provider/CRAccessRecordSetMapping.cpp)
//   > TData::CreateFieldDescs (memdata/MemData.cpp) > virtual InternalInitFieldDescs:
//     TSQLiteRecordSet (sqlite_bridge/LiteClassesRecordSet.cpp), a field per result column
//
// EXECUTE (a query: the record set opens)
//   TPythonCursor::ExecuteStatement (python/Python_Cursor.cpp)
//   > TData::Open (memdata/MemData.cpp)
//   > virtual InternalOpen: TCRVirtualRecordSet (sqlite_bridge/CRVirtualQuery.cpp)
//   > TCRRecordSet::InternalOpen > OpenCommand (provider/CRAccessRecordSet.cpp)
//   > virtual ExecuteAndInitFields: TSQLiteRecordSet (sqlite_bridge/LiteClassesRecordSet.cpp),
//     which tells ExecuteStatement whether the columns without a declared
//     type of a statement prepared and described already are described by
//     this execution's values, then TCRRecordSet::InitFieldsAndFetch
//     (provider/CRAccessRecordSet.cpp) fetches the first rows (STEP)
//   > TSQLiteRecordSet::ExecuteStatement (sqlite_bridge/LiteClassesRecordSet.cpp)
//   > TCRRecordSet::ExecuteCommand (provider/CRAccessRecordSet.cpp)
//   > virtual Execute: TSQLiteCommand (LiteClassesCommand.cpp)
//   > virtual InternalExecute: TJetVirtualCommand (access_provider/JetCommand.cpp),
//     which checks the file (TJetDatabase::CheckFileBeforeStatement, below)
//     and, in debug builds, every cached copy of it that claims to be
//     current (access_provider/JetVirtualCacheCheck.h)
//   > TSQLiteCommand::InternalExecute (LiteClassesCommand.cpp), per row of a
//     batch: BindRow, then STEP
// EXECUTE (INSERT, UPDATE, DELETE: no record set is opened)
//   TPythonCursor::ExecuteStatement
//   > virtual ExecuteCommand: TSQLiteRecordSet (sqlite_bridge/LiteClassesRecordSet.cpp)
//   > TSQLiteRecordSet::ExecuteStatement, then as above
//   (tests/unit/access_provider/JetStatementMapTest.cpp records the virtual
//   calls of both and holds them to the lines here that name an override)
//
// STEP
//   TSQLiteCommand::Step (LiteClassesCommand.cpp) > sqlite3_step; rows after
//   the first: TCRRecordSet::FetchAll / Fetch > FetchBlock
//   (provider/CRAccessRecordSet.cpp) > TSQLiteRecordSet::FetchNextRow
//   (sqlite_bridge/LiteClassesRecordSet.cpp) > sqlite3_step. SQLite then calls:
//   xOpen   > TSQLiteVirtualTable::OpenCursor (CRVirtualModule.cpp): the
//             table's spare cursor (the last one closed, none of whose
//             entries failed), else
//           > virtual CreateCursor: TJetVirtualTable (access_provider/JetVirtualTable.cpp)
//   (xFilter, xNext and xColumn first carry out the deletes and updates the
//   table's row source gathered, once it has gathered any: FlushWrites,
//   under xUpdate below)
//   xFilter > TSQLiteVirtualTableCursor::DoFilter (CRVirtualModule.cpp)
//           > virtual Filter: TJetVirtualCursor (access_provider/JetVirtualTable.cpp)
//           > TJetIndexCursor or TJetCursor::FindFirstRow (jet/index/JetIndexCursor.cpp,
//             jet/index/JetCursor.cpp)
//   xNext   > virtual Next: TJetVirtualCursor (access_provider/JetVirtualTable.cpp)
//           > FindNextRow (jet/index)
//   xEof    > virtual Eof: TJetVirtualCursor (access_provider/JetVirtualTable.h)
//   xColumn > virtual GetColumn: TJetVirtualCursor (access_provider/JetVirtualTable.cpp)
//   xRowid  > virtual GetRowId: TJetVirtualCursor (access_provider/JetVirtualTable.cpp)
//   xClose  > TSQLiteVirtualTable::CloseCursor (CRVirtualModule.cpp)
//           > virtual EndFilter: TJetVirtualCursor (access_provider/JetVirtualTable.cpp),
//             which lets go of long values read; the cursor stays as the
//             table's spare for the next xOpen (SQLite closes and opens a
//             statement's cursors at every execution), dropped when the
//             table's columns are declared again, at xDisconnect and
//             xDestroy
//   xUpdate > TSQLiteVirtualTable::Update > WriteRow (CRVirtualModule.cpp)
//           > virtual InsertRecord / UpdateRecord: TJetVirtualData
//             (access_provider/JetVirtualData.cpp) > TJetTable::AddRowInPlace /
//             UpdateRowInPlace (jet/storage/JetTable.h, JetRowWrite.cpp);
//             an update, alone or gathered (below), is planned by
//             TJetTable::PlanUpdate (checks, changed columns, their new
//             bytes) and its row made by PlannedRowBytes, with the
//             memos of the table's TJetUpdatePlanner
//           a DELETE while SQLite is in autocommit (no SQL BEGIN or SAVEPOINT
//           open; the connection's own transaction leaves SQLite so too):
//           > virtual DeferDelete: TJetVirtualData, which gathers the row
//             when the delete changes its table alone
//             (TJetTable::DeleteStaysInTable: no relationship on whose one
//             side the table stands, no complex column); the gathered rows
//             are carried out together by FlushWrites > TJetTable::DeleteRows
//             (JetRowWrite.cpp) at xSync, or sooner: at 16384 rows, before
//             an INSERT, an UPDATE or a delete of the table that is not
//             gathered, before gathered updates, at
//             xSavepoint and xRelease, and when the statement reads the
//             table again
//           an UPDATE while SQLite is in autocommit:
//           > virtual DeferUpdate: TJetVirtualData > TJetTable::GatherUpdate,
//             which checks the row and gathers its new bytes when the update
//             changes no key of a unique index or relationship, no auto
//             number, long value or complex column and the row keeps its
//             place (UpdateMayBeGathered); carried out together by
//             FlushWrites > TJetTable::UpdateRows at the same points as the
//             deletes; an update it refuses runs at once (UpdateRecord,
//             after FlushWrites). Rows given the values of the row before
//             (one value for every row of a statement) are planned from what
//             that row found of them (the planner's memo: their conversion,
//             checks and encoding), and values the bridge reads as they
//             stood are not set, nor filled into the image, again
//             (ReadRowValues' same, DeferUpdate's sameValues)
//           any other DELETE, or one DeferDelete refuses:
//           > virtual DeleteRecord: TJetVirtualData > TJetTable::DeleteRow
//           Each row (DeleteRows, UpdateRows: the rows together) runs inside the statement
//           bracket below and takes a row savepoint
//           (TJetDatabase::StartRowWrite), undone to when it fails
//
// SQLITE'S OWN TRANSACTION OF A WRITING STATEMENT (around xUpdate): the
// statement bracket of the database (TJetDatabase, jet/storage/JetDatabase.h,
// "WHERE A WRITE STANDS"). Each x* entry goes through TSQLiteVirtualTable
// (CRVirtualModule.cpp: Begin, Savepoint, ReleaseSavepoint,
// RollbackToSavepoint, Sync, Commit, Rollback) > virtual StartTransaction /
// StartSavepoint / ReleaseSavepoint / RollbackToSavepoint / FlushWrites /
// DropWrites / Commit / Rollback: TJetVirtualData
// (access_provider/JetVirtualData.cpp) > TJetDatabase:
//   xBegin      > StartStatement: with no data-layer transaction, a write
//                 operation of the statement (TJetPageChannel::StartWrite);
//                 inside one, a savepoint of it. Once per table and SQLite
//                 transaction: in autocommit that is the statement, under
//                 SQL BEGIN (or an outer SAVEPOINT) everything up to its
//                 COMMIT, ROLLBACK or RELEASE.
//   xSavepoint  > FlushWrites, StartStatementSavepoint: SAVEPOINT, or the
//                 savepoint SQLite takes for a statement that may abort
//                 inside a transaction (an UPDATE or DELETE that may write
//                 several rows, INSERT ... SELECT, several VALUES rows);
//                 the one SQLite names right after xBegin is the bracket's
//                 own start and is not taken
//   xRelease    > FlushWrites, ReleaseStatementSavepoint: RELEASE, or that
//                 statement done
//   xRollbackTo > DropWrites, RollbackToStatementSavepoint: ROLLBACK TO, or
//                 that statement failed: the pages as they were at the
//                 savepoint
//   xSync       > FlushWrites: the deletes and updates gathered in autocommit
//                 are carried out here (DeleteRows, UpdateRows), while the
//                 statement can still fail: an error here fails it, and
//                 SQLite rolls it back (xRollback)
//   xCommit     > Commit: FlushWrites (gathered deletes of a statement SQLite
//                 ended without xSync), then CommitStatement: THE FILE IS
//                 COMMITTED HERE when the statement opened the write
//                 operation (TJetDatabase::CommitWrite >
//                 TJetPageChannel::WriteJournalToFile: the rollback file, the
//                 pages, the flush); inside a data-layer transaction the
//                 statement's pages stay pending
//   xRollback   > DropWrites (the gathered writes are forgotten), then
//                 RollbackStatement: the statement's write operation is
//                 dropped (TJetPageChannel::FinishWrite), or the transaction
//                 goes back to where the statement began (to its start when
//                 a row failed under OR ROLLBACK)
//   What each table's row source is made to do, step by step, and where the
//   file is written: tests/unit/access_provider/JetStatementLifeTest.cpp.
//   In a data-layer transaction (autocommit off) the file is committed by
//   connection.commit(): ConnectionCommit (python/Python_Connection.cpp)
//   > TJetVirtualTransaction::Commit (access_provider/JetCommand.cpp)
//   > TJetDatabase::Commit > CommitWrite > TJetPageChannel::WriteJournalToFile,
//   FinishWrite; connection.rollback(): the same through Rollback >
//   RollbackWrite > FinishWrite.
//   executemany: RunAsOneBatch (LiteClassesCommand.cpp; through
//   ExecuteBatchPart when the rows bind as one batch) runs the rows between
//   BEGIN and COMMIT, or, inside an SQL transaction, between SAVEPOINT and
//   RELEASE: one bracket (or one savepoint of it) for the batch, rolled back
//   whole when a row fails. SQLite is then out of autocommit: the batch's
//   deletes and updates run row by row.
//
// WHERE THE FILE IS CHECKED: the state of the file the connection opened
// (its identity and change stamp, TJetDatabase "THE FILE BEHIND THE
// NAME") against the file now; a difference gives the file up (FileLost),
// and every later statement is refused.
//   statement start   TJetVirtualCommand::InternalExecute > TJetDatabase::
//                     CheckFileBeforeStatement: every execution, reads
//                     included (the open file alone, one fstat; the name too
//                     when it differs). CheckStatement (at prepare),
//                     TJetVirtualCursor::Filter and Next raise a file given
//                     up before (CheckFileKept) without looking at the file.
//   transaction start TJetDatabase::StartTransaction > OpenWrite >
//                     CheckFileBeforeWrite (the open file and the name)
//   before a write    the same through OpenWrite when a statement
//                     (StartStatement, at xBegin) or a row
//                     (StartRowWrite) opens the write operation
//   before a commit   TJetDatabase::CommitWrite > CheckFileBeforeWrite,
//   writes its first  when the journal holds pages; Commit first raises a
//   page              file given up (CheckFileKept)
//   pool reuse        TCRLocalConnectionPool::IsStale >
//                     TJetVirtualConnection::IsStale (access_provider/
//                     JetEngine.cpp): a broken channel, a file given up or
//                     changed is not handed out again
//
// The SQLite provider command (this file and LiteClassesCommand.cpp):
// parameters found in the SQL text, the text prepared statement by
// statement, parameter values bound by name or position with a fixed rule
// per data type, each statement stepped, changed rows counted and the last
// row id kept.
//
// A text of several statements runs from its first statement on every
// execution; "?" markers are numbered across the whole text (parameters p1,
// p2, ...), so each binds its own value. In the first statement a parameter
// made from a marker reaches SQLite by its number: "?" where SQLite's next
// number is the parameter's, else "?NNN"; a named one (":name", "$name",
// "@name") as ":name". In the statements after the first, and in a command
// whose parameters were given beforehand (CreateParams off), every marker
// goes by name, a "?" as ":pN". Before the first statement of a text is
// prepared, every statement is shown to CheckStatement with its first word
// (the text split at top-level ";"), so that a descendant can refuse a text
// before any of it runs.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FormatSettings.h"
#include "provider/CRAccess.h"

class ESQLiteError;
class TSQLiteConnection;

class TSQLiteParamDesc : public TParamDesc {
  ACCESS_CLASS(TSQLiteParamDesc, TParamDesc)
public:
  // The name as written in the rewritten text (binding by name compares it).
  std::string SQLName;
};

class TSQLiteCommandClass : public TCRCommandClass {
public:
  using TCRCommandClass::TCRCommandClass;
  const TCRTableInfoClass& GetTableInfoClass() const override;
  const TSQLInfoClass& GetSQLInfoClass() const override;
  TSQLParserClassRef GetParserClass() const override;
  const TParamDescClass& GetParamDescClass() const override;
  TCRMapRulesClassRef GetMapRulesClass() const override;
};

class TSQLiteCommand : public TCRCommand {
  ACCESS_CLASS_WITH(TSQLiteCommand, TCRCommand, TSQLiteCommandClass)
public:
  TSQLiteCommand();
  // Finalises its statement; never throws.
  ~TSQLiteCommand() override;

  bool NeedBatchTransaction() override { return true; }
  bool NeedBatchSavepoint() override { return true; }
  void ExecuteBatchPart(int32_t iters, int32_t offset) override;
  // Runs body, which executes the command for rows of one batch, in one
  // SQLite transaction when there are several rows and no transaction is
  // open in SQLite: a failing row undoes the rows before it.
  void RunAsOneBatch(int32_t rows, const std::function<void()>& body);
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return FStmt != nullptr; }
  void Execute() override;
  void FinalizeStatement() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState value) override { FCursorState = value; }
  void SetSQL(const std::string& value) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params, const std::string& renamePrefix) override;
  void ParseSQLTypeOf(const std::string& sql) override;
  std::string CreateProcedureCall(const std::string& name, bool needDescribe, bool isQuery) override;
  bool GetOption(int32_t option, Variant& value) override;
  void BreakExec() override;

  // Binds the values of one batch row: each from ParamValueSource where it
  // has the value, else from the parameter's item.
  void BindRow(int32_t row);
  virtual void BindParams(int32_t index, uint16_t dataType, uint16_t subDataType, bool isNull, const Variant& value);
  void Check(int32_t code);

  // Shown every statement of a text before its first statement is
  // prepared; a descendant raises to refuse the text. Nothing here.
  virtual void CheckStatement(const std::string& firstWord, const std::string& text);

  // The connection's date and time formats for binding.
  void InitFormats();
  void TakeConnectionFormats();
  // The settings of date and time text: the command's separators and
  // formats.
  TFormatSettings MakeFormatSettings() const;
  // The command type by the statement's result columns.
  void UpdateCommandType();

  // Called by the connection before it closes the database: the statement
  // is finalised and the command reports that on use.
  void ReleaseStatementOnClose() noexcept;
  // Raises when the statement was finalised by the connection's close.
  void CheckStatementAlive() const;
  // Stops the statement where it stands (sqlite3_reset), so that SQLite no
  // longer counts it as running; it stays prepared.
  void ResetStatement() noexcept;

  // The user's transaction kept apart from SQLite's (a caller's own, such
  // as the Python connection's with autocommit off): called when a
  // statement of the text that ends a transaction whole (COMMIT, END, or
  // ROLLBACK without TO) has ended SQLite's, or before it runs while SQLite
  // has none open; with True to commit, False to roll back. It answers
  // whether it had a transaction to end. A statement that ended the
  // caller's transaction while SQLite had none is not run (SQLite would
  // refuse it); one that ended neither is, and fails as SQLite fails it.
  std::function<bool(bool commit)> EndUserTransaction;
  // Called before a statement of a text of several that may write runs
  // (from the second on: the caller begins its own before the text; never
  // for one that begins or ends a transaction or a savepoint itself), so
  // that each runs as it would alone: it answers whether it began the
  // user's transaction, which stays open when that statement fails.
  std::function<bool()> BeginUserWrite;
  // What the prepared statement does to a transaction as a whole: ends it
  // keeping its work (COMMIT, END), ends it dropping it (ROLLBACK without
  // TO), or neither.
  enum TTransactionEnd : uint8_t { teNone, teCommit, teRollback };

  TSQLiteConnection* SQLiteConnection() const { return FSQLiteConnection; }
  sqlite3_stmt* Statement() const { return FStmt; }
  int32_t LastStepResult() const { return FLastStepResult; }
  void SetLastStepResult(int32_t value) { FLastStepResult = value; }
  int32_t RowsAffected() const { return FRowsAffected; }
  bool IsMetadataPragma() const { return FMetadataPragma; }
  // The text holds more than one statement (known once it was prepared).
  bool IsMultiStatement() const { return FMultiStatement; }
  // The statements of the text the last execution ran to their end (the
  // number of the failed one, less one, after a failure).
  int32_t StatementsDone() const { return FStatementsDone; }
  bool GetEnableBCD() const { return FEnableBCD; }
  bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
  bool ExecutingForRecordSet = false;

  char DateSeparator = '-';
  std::string DateFormat = "yyyy-mm-dd";
  char TimeSeparator = ':';
  std::string TimeFormat = "hh:nn:ss";

protected:
  virtual void InternalPrepare();
  virtual void InternalExecute();
  // Runs when a text is prepared, before its statements are shown to
  // CheckStatement: a descendant makes what the text needs in SQLite (the
  // virtual command creates the tables it names). Nothing here.
  virtual void BeforePrepare() {}
  // Shown the SQLite error of a failed InternalPrepare: a descendant may
  // raise its own error instead; when it returns, the SQLite error is
  // raised. Nothing here.
  virtual void TranslatePrepareError(const ESQLiteError& error);
  // Prepares from the statement start; answers False when nothing but
  // blanks and comments remained (no statement).
  bool PrepareCurrent();
  // True after a 1 ms sleep when a busy or locked result may be tried
  // again (BusyTimeout milliseconds from started).
  bool RetryBusy(int32_t code, std::chrono::steady_clock::time_point started);
  // Steps with the busy retry.
  int32_t Step();
  // InternalExecute's steps for one row of parameters: every statement of
  // the text in turn (RunStatement), its changed rows counted; then the
  // next one prepared (false: the text ended). A statement of a text of
  // several that fails has its place in the text, and what ran before it,
  // added to its error's message (NameFailedStatement).
  void RunStatements(int32_t row, int32_t rows);
  void RunStatement(int32_t row);
  bool PrepareNextStatement();
  void NameFailedStatement() noexcept;
  // BeginUserWrite for the prepared statement: true when it began the
  // user's transaction.
  bool BeginUserWriteOf();
  // The prepared statement ends a transaction whole, and the user's is
  // kept apart (EndUserTransaction).
  bool EndsTransactionWhole() const;
  // With SQLite in no transaction, the statement ended the user's
  // (EndUserTransaction answered true).
  bool EndsUserTransactionAlone();
  bool SQLiteInTransaction() const;
  // The connection's transaction follows what the text left open.
  void NoteTransactionState() noexcept;
  void SetStatement(sqlite3_stmt* stmt);
  void BindText(int32_t index, const std::string& utf8);
  void BindView(int32_t index, const TParamValueView& value);
  // A text or blob length as SQLite takes it; SQLITE_TOOBIG beyond.
  int BindLength(size_t size);
  // Finds the parameter each SQLite parameter number of the statement binds.
  void MapParameters();

  TSQLiteConnection* FSQLiteConnection = nullptr;
  sqlite3_stmt* FStmt = nullptr;
  std::string FStatementText;   // the text being run
  size_t FStatementStart = 0;   // offset of the statement being prepared
  size_t FTail = 0;             // offset after the prepared statement
  bool FWalking = false;        // a walk through the text has begun
  bool FMultiStatement = false; // the text holds more than one statement
  TTransactionEnd FTransactionEnd = teNone;
  bool FControlsTransaction = false;  // BEGIN, SAVEPOINT, RELEASE, COMMIT, END, ROLLBACK
  int32_t FStatementsDone = 0;
  bool FMetadataPragma = false;
  TCursorState FCursorState = csInactive;
  int32_t FLastStepResult = 0;
  int32_t FRowsAffected = 0;
  bool FStatementClosed = false;
  // The index in FParams bound at each SQLite parameter number (-1: none,
  // refused when a row is bound), for the statement FBindMapStmt with
  // FBindMapParams parameters; made again when either changes.
  std::vector<int32_t> FBindMap;
  sqlite3_stmt* FBindMapStmt = nullptr;
  int32_t FBindMapParams = -1;
};

// The message of a command whose statement its connection finalised.
constexpr const char* LiteStatementClosedMessage =
    "The statement was finalized because its connection was closed";
