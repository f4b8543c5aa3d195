// The `cursor` type: one statement at a time on a connection.
//
// The Python object is a thin record; its backing TPythonCursor owns the
// data-layer record set that prepares, binds, executes and fetches. The
// record set reads every row when a query is opened (fetch-all), so
// `rowcount` of a query is its record count and fetching walks records
// already in memory; each fetched record becomes a tuple, list or dict of
// Python values (Python_DataTypeMap.h).
//
// Prepared statements: the record set of a text stays prepared, its fields
// and the description tuple built, while the cursor executes the same text
// again; a query is then only closed and opened again (its statement reset
// and bound anew). When the cursor goes on to another text or closes, it
// hands a statement that can open again that way to its connection
// (TPythonConnection::KeepStatement), and the next cursor that executes the
// same text takes it from there; a statement is in one cursor's hands at a
// time. A query whose columns have no declared type (SELECT ?, COUNT(*))
// is kept too: such a column holds each value as SQLite computed it,
// whatever its type, and its type code in the description follows the
// values of each execution. A statement is prepared afresh after a failed
// execution, after a type cast was added or cleared (the connection's or
// the cursor's own) or a connection option set, for a text of several
// statements, and for a query whose fields the values lay out (a type cast
// that reaches a column by its values' type). A cursor with type casts of
// its own neither hands its statements over nor takes others'.
//
// Lifetime: a cursor holds a strong reference to its connection's Python
// object and is listed on the connection until it is closed (by close(),
// by the connection's close, or by deallocation). A cursor closed by its
// connection refuses every method with InterfaceError "the cursor already
// closed" as one closed by close() does. The cursor type takes part in the
// cyclic garbage collector: a cycle through a cursor (its input sizes may
// hold anything) is collected, and collecting it closes the cursor.
//
// Parameter binding (Python_ParamBinding.cpp): values bind by position, or
// by name for a mapping; each parameter's data type comes from
// setinputsizes or from the first value that is not None; several rows of
// an INSERT, UPDATE or DELETE execute as one batch of parameter arrays when
// their values are of the batch's types, else row by row: every row binds
// as its own execution would bind it, whatever the rows before it.
// A statement that returns no rows takes None and the ints, floats, bools,
// str and bytes of its parameters' own types straight from the Python
// objects (the binding is its ParamValueSource); the other values, and
// every value of a query, go through the parameters' items.
#pragma once

#include <optional>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "provider/CRAccessConnection.h"
#include "provider/CRAccessParams.h"
#include "python/Python_Classes.h"

class TCRRecordSet;
class TDASQLGenerator;
struct TLiteStatementText;
class TFieldDesc;
class TParamDesc;
class TPythonConnection;

struct TPyCursorObject {
  PyObject_HEAD
  PyObject* Description;        // owned; None until a query has run
  class TPythonCursor* Backing;  // owned
  PyObject* Connection;         // owned: the connection outlives its cursors
  int ArraySize;
  char Closed;                  // set by close()
};

enum TPythonCursorState : uint8_t {
  psNew = 0,
  psPrepared = 1,
  psParamsSet = 2,
  psExecuted = 3,
  psFetching = 4,
  psFetched = 5,
  psClosing = 6,
  psClosed = 7,
};

enum TPythonCursorRowType : uint8_t { rtTuple = 0, rtList = 1, rtDict = 2, rtObject = 3 };
enum TPythonCursorScrollMode : uint8_t { smRelative = 0, smAbsolute = 1 };
enum TPythonCursorFetchMode : uint8_t { fmOne = 0, fmMany = 1, fmAll = 2 };
// The operation groups of the state check.
enum TPythonCursorGroup : uint8_t { cgExecute, cgFetch, cgOther };

// One value of one parameter row: a borrowed reference, its kind and size.
struct TPythonParamValue {
  PyObject* Value = nullptr;
  TPythonType Kind = ptUnknown;
  // Bound as it is (a None, or an int, float, bool, str or bytes of the
  // parameter's type), not from the parameter's item.
  bool Direct = false;
  int64_t Size = 0;
  union {
    int64_t Int;       // a Direct int or bool
    double Float;      // a Direct float
    const char* Data;  // a str's UTF-8 form or a bytes object's bytes (Size of them)
  };
  TPythonParamValue() : Int(0) {}
};

struct TPythonParamInfo {
  TPythonType Kind = ptUnknown;  // from setinputsizes
  uint16_t DataType = 0;
  int64_t Size = 0;
  std::vector<TPythonParamValue> Values;  // one per row
};

// The rows of one execution. As the command's ParamValueSource it hands
// the statement the values marked Direct; batch row 0 of the command is
// FirstRow here.
struct TPythonParamBinding final : TParamValueSource {
  bool GetParamValue(int32_t param, int32_t row, TParamValueView& value) override;

  int32_t RowCount = 1;
  int32_t FirstRow = 0;
  std::vector<TPythonParamInfo> Params;
  // A tuple row, or a tuple of a list row's items, kept with the binding:
  // the values it lends stay alive whatever Python code that runs while
  // the rows are bound does to the list.
  PyObject* KeepRow(PyObject* row);
  // The data type a parameter binds with for rows first to last: its input
  // size's, or that of the first value that is not None (the longest text
  // or bytes choosing between the short and the long type).
  uint16_t DataType(int32_t param, int32_t first, int32_t last) const;
  // Whether every row binds in one batch as it binds alone: each value is
  // None or of the type the batch takes, so none is converted into a type
  // its own execution would not give it.
  bool BindsAsOneBatch() const;

  // Keep the parameter containers (and so the borrowed values) alive: rows
  // that are tuples or lists (KeepRow), other rows through an adapter.
  std::vector<TPyRef> Rows;
  std::vector<std::unique_ptr<TPythonSequence>> Holders;
  // Values made in place of given ones (bytes of a bytearray, a float of
  // Infinity).
  std::vector<TPyRef> Made;
};

class TPythonCursor : public TPythonDbObject {
public:
  TPythonCursor(TPythonConnection& connection, std::string name);
  ~TPythonCursor() override;

  // An operation in progress (execute, fetch, scroll). Python code it runs
  // (a generator of rows, a parameter's own methods, a collection freeing
  // objects) may close the cursor or its connection: the cursor then
  // closes at once for Python, but what the operation still uses (the
  // record set, the connection's data-layer objects) is freed only when
  // the operation ends, and the operation raises at its next check.
  class TOperation {
  public:
    explicit TOperation(TPythonCursor& cursor);
    ~TOperation();
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

  private:
    TPythonCursor& FCursor;
    TPythonConnection* FConnection;
  };
  bool Busy() const { return FOperations > 0; }
  // Raises InterfaceError when the cursor (or its connection) was closed
  // since the operation began.
  void CheckOpen() const;

  // Raises the refusal of the state check for an operation of the group.
  void CheckState(TPythonCursorGroup group);
  TPythonCursorState State() const { return FState; }
  const char* StateName() const;

  // Runs a statement with parameters (null: none; many: a sequence of
  // rows); the description tuple of a query, or null. A transaction the
  // connection began for the statement stays open when it fails, empty
  // (the failed statement is undone), as sqlite3's legacy transaction
  // control leaves the one it began before a write that fails.
  void ExecuteOperation(const std::string& text, PyObject* parameters, bool many);
  // A fetched row (fmOne; None at the end) or a list of rows.
  PyObject* Fetch(TPythonCursorFetchMode mode, int32_t count);
  // False when the target is outside the rows.
  bool ScrollTo(int32_t value, TPythonCursorScrollMode mode);
  void SetInputSizes(PyObject* sizes);
  void SetRowTypeName(const std::string& name);
  TPythonCursorRowType RowType() const { return FRowType; }

  PyObject* Description() const { return FDescription.Get(); }
  // The record count of a query (fetch-all), else the count query of a
  // select-like statement, else the rows the last execution affected.
  int32_t GetRowCount();
  // The count query: the statement as it was set, wrapped by the SQL
  // generator as SELECT COUNT(*) FROM (...), run with the statement's
  // parameter values in a second record set; -1, raising nothing, when it
  // fails.
  int32_t CountRows();
  int32_t RowNumber() const { return FRowNumber; }
  PyObject* GetLastRowId();
  void Close();
  // Visits the Python objects the cursor holds (the cyclic collector's
  // traversal).
  int Traverse(visitproc visit, void* arg) const;
  // Close, by the connection's close.
  void CloseWithConnection();

  void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) override;
  void AddTypeCast(const std::string& columnName, uint16_t dataType, int32_t length) override;
  void ClearTypeCast() override;

private:
  // The statements are the text's (SplitLiteStatements).
  bool ReturnsRows(const std::vector<TLiteStatementText>& statements);
  // Whether a statement that returns rows may still change some (WITH ...
  // INSERT, a text of several statements): one of its words is INSERT,
  // UPDATE or DELETE, or REPLACE before INTO.
  static bool MayWrite(const std::string& text);
  // Whether a statement of a text of several gives rows (SELECT, VALUES,
  // EXPLAIN, a WITH that only reads, a PRAGMA that is given no value).
  static bool StatementGivesRows(const TLiteStatementText& statement);
  // For a text of several statements, whether its last one gives rows;
  // nothing for a text of one.
  static std::optional<bool> LastStatementGivesRows(const std::vector<TLiteStatementText>& statements);
  // Whether the connection begins a transaction before the text runs
  // (FMayWrite), for its first statement: one that changes rows
  // (ChangesLiteRows). Each later statement of a text of several that
  // changes rows begins one as it runs (TSQLiteCommand::BeginUserWrite).
  static bool FirstStatementMayWrite(const std::string& text, const std::vector<TLiteStatementText>& statements);
  // Sets the statement on the record set (resetting the previous one);
  // answers whether the connection started a transaction for it.
  bool PrepareStatement(const std::string& text);
  // Whether the statement prepared for the last text serves this text
  // again as it stands: the same text, prepared, with result columns that
  // are described the same way on every execution.
  bool KeepsStatement(const std::string& text);
  // Whether the prepared record set serves another execution as it stands:
  // one statement, its columns described the same way every time.
  bool OpensAgain();
  // Hands a statement that opens again to the connection, for the next
  // cursor that runs its text; the cursor is left without a record set.
  void LetGoOfStatement() noexcept;
  // Takes the connection's kept statement of the text, if there is one.
  bool TakeStatement(const std::string& text);
  TCRRecordSetPtr NewRecordSet();
  void ResetStatement(const std::string& text);
  void ExecuteStatement(TPythonParamBinding& binding);
  // The visible fields, their dict keys and the description tuple.
  void BuildDescription();
  // The description tuple of the visible fields.
  void DescribeColumns();
  // A kept statement run again: the description made anew when a column
  // without a declared type now has values of another type.
  void DescribeAgain();
  static int TypeCode(TFieldDesc* field);
  void FreeRecordBuffer();
  PyObject* FieldToPython(TFieldDesc* field, uint16_t dataType);
  PyObject* ReadRow();

  // Parameter binding.
  void GetInputSize(PyObject* size, TPythonParamInfo& info);
  void BindParameters(TPythonParamBinding& binding, PyObject* parameters, bool many);
  // Matches one row of values to the parameters: by position, or by name
  // for the keys of a mapping. A parameter left without a value is
  // refused, naming it (a mapping) or giving the numbers (a sequence).
  void FillParamValues(TPythonParamBinding& binding, int32_t row, TPythonSequence& values);
  // The same for the items of a tuple (or of a list no Python code can
  // reach), all by position.
  void FillParamValues(TPythonParamBinding& binding, int32_t row, PyObject* items);
  [[noreturn]] static void RaiseParameterCount(int32_t expected, int32_t given);
  // row -1: every row of the binding as one batch. direct: the values that
  // can are left for the binding to hand over as they are (the command
  // runs with the binding as its ParamValueSource).
  void BindParamsToCommand(TPythonParamBinding& binding, int32_t row, bool direct);
  void WriteParamValue(TParamDesc& param, int32_t item, const TPythonParamValue& given);
  // Grows the scratch buffer to at least size bytes.
  uint8_t* Scratch(size_t size);

  // The record sets and what hangs on them (Close, or the end of the
  // operation that was running when it closed).
  void ReleaseResources();
  // Closes, unprepares and frees the record set (and the record buffer);
  // the failure of the close, if any.
  std::exception_ptr FreeRecordSet();

  TPythonConnection* FConnection;  // null once closed
  int32_t FOperations = 0;
  bool FReleasePending = false;       // closed during an operation
  bool FClosedByConnection = false;  // closed by its connection's close
  TCRRecordSetPtr FRecordSet;
  std::unique_ptr<TDASQLGenerator> FGenerator;  // made at the first count query
  TCRRecordSetPtr FCountRecordSet;               // made at the first count query
  bool FRowCountKnown = false;
  TPyRef FDescription;  // the description tuple of the current query
  TPyRef FInputSizes;   // a tuple, or null
  std::string FName;
  std::string FSQL;
  TPythonCursorState FState = psNew;
  TPythonCursorRowType FRowType = rtTuple;
  bool FReturnsRows = false;
  // The statement may change rows: each execution asks the connection for
  // a transaction (BeginStatement). A text whose first statement begins or
  // ends a transaction or a savepoint itself asks for none, as sqlite3's
  // legacy transaction control begins none before it: a SAVEPOINT with
  // nothing open opens SQLite's transaction, which its RELEASE commits.
  bool FMayWrite = false;
  // The connection's statement generation when the statement was prepared;
  // FStale: this cursor's type casts changed since.
  uint64_t FGeneration = 0;
  bool FStale = false;
  bool FOwnTypeCasts = false;  // addtypecast on this cursor: its statements stay its own
  std::vector<uint8_t> FScratch;
  int32_t FColumnCount = 0;
  int32_t FRowCount = -1;
  int32_t FRowNumber = 0;
  // The fetch position is past the last record (the record set's end).
  bool FAtEnd = false;
  void* FRecBuf = nullptr;
  // A query's rows are fetched in blocks, every slot of a block made ready
  // and cleared whatever it holds: a query run again for a row or a few (a
  // lookup by key) fetches into a block one row larger than what its last
  // execution gave, one that gave many rows in blocks of the usual size
  // (the block shrinks to half at most from one execution to the next).
  // FFetchRows is the size set on FFetchRecordSet (0: none set), FLastRows
  // the rows its last execution gave (-1: none yet).
  static constexpr int32_t UsualFetchRows = 25;
  void SizeFetchBlock();
  const TCRRecordSet* FFetchRecordSet = nullptr;
  int32_t FFetchRows = 0;
  int32_t FLastRows = -1;
  // The visible fields of the current query and their dict keys.
  std::vector<TFieldDesc*> FVisible;
  std::vector<TPyRef> FKeys;
};

class TPythonCursorType : public TPythonObjectType {
public:
  TPythonCursorType();
};
