// The `connection` type.
#include "python/Python_Connection.h"

#include <algorithm>
#include <unistd.h>

#include "platform/Format.h"
#include "platform/Strings.h"
#include "platform/Threads.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessRecordSet.h"
#include "provider/CRConnectionPool.h"
#include "provider/CRConnectionString.h"
#include "python/Python_AccessProvider.h"
#include "python/Python_ConnectionPool.h"
#include "python/Python_ConnectionString.h"
#include "python/Python_Consts.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_Module.h"
#include "typemap/CRDataTypeMap.h"

namespace {

TPyConnectionObject* AsConnection(PyObject* self) { return reinterpret_cast<TPyConnectionObject*>(self); }

[[noreturn]] void RaiseClosed() { RaiseInterfaceError("connection is closed"); }

// A keyword value as it goes into the joined string: quoted whenever the
// builder would read it otherwise (separators, a leading quote character,
// a comment opener), so that it reaches its key whole.
std::string QuoteKeywordValue(const std::string& value) {
  bool needs = TConnectionStringBuilder::QuoteValue(value) != value;
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (value[first] == '"' || value[first] == '\'')) needs = true;
  if (!needs) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Text that reaches the connection string: a NUL inside would cut a file
// name where the system reads it, so it is refused as Python's open()
// refuses it.
std::string_view NoNulText(std::string_view text, const char* what) {
  if (text.find('\0') != std::string_view::npos) {
    PyErr_Format(PyExc_ValueError, "embedded null character in %s", what);
    throw EPythonErrorSet();
  }
  return text;
}

// The connection string of connect()'s arguments.
std::string JoinConnectString(PyObject* args, PyObject* kwargs) {
  Py_ssize_t positional = args && args != Py_None ? PyTuple_GET_SIZE(args) : 0;
  Py_ssize_t keywords = kwargs && kwargs != Py_None ? PyDict_GET_SIZE(kwargs) : 0;
  if (positional == 0 && keywords == 0) RaiseProgrammingError("no arguments specified");
  if (positional > 1) RaiseProgrammingError("incorrect number of arguments");
  std::string text;
  if (positional == 1) {
    PyObject* first = PyTuple_GET_ITEM(args, 0);
    if (!PyUnicode_Check(first)) {
      PyErr_Format(PyExc_TypeError, "argument 1 must be str, not %.50s", Py_TYPE(first)->tp_name);
      throw EPythonErrorSet();
    }
    text = std::string(NoNulText(StrUtf8(first), "the connection string"));
    // A bare file name, the usual first try, is no connection string.
    if (text.find_first_not_of(" \t\r\n;") != std::string::npos && text.find('=') == std::string::npos)
      throw Exception("The connection string \"" + text +
                      "\" has no name=value item: a file is opened with Database=<file name>, as in "
                      "connect(Database=\"" + text + "\") or connect(\"Database=" + text + "\")");
  }
  if (keywords > 0) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    bool first = text.empty();
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!first) text += ';';
      first = false;
      std::string name(NoNulText(StrUtf8(key), "a keyword name"));
      text += name;
      text += '=';
      TPyRef str(PyCheck(PyObject_Str(value)));
      text += QuoteKeywordValue(std::string(NoNulText(StrUtf8(str.Get()), name.c_str())));
    }
  }
  return text;
}

// The Python-side time converters join the data layer's converter manager
// once per process (the manager is process-wide too).
void RegisterConvertersOnce(TCRConnection& connection) {
  static bool registered = false;
  if (registered) return;
  TCRMapRulesClassRef rulesClass = connection.GetMapRulesClass();
  if (!rulesClass) return;
  std::unique_ptr<TCRMapRulesIntf> rules = rulesClass();
  auto* manager = rules ? dynamic_cast<TConverterManager*>(
                              const_cast<TConverterManagerIntf*>(rules->GetConverterManager()))
                        : nullptr;
  if (!manager) return;
  RegisterPythonConverters(*manager);
  registered = true;
}

TCRMapRules& ConnectionRules(TCRConnection* connection) {
  auto* rules = connection ? dynamic_cast<TCRMapRules*>(connection->GetMapRules()) : nullptr;
  if (!rules) throw Exception("the connection has no type-cast rules");
  return *rules;
}

}  // namespace

// --- Backing object -----------------------------------------------------------

TPythonConnection::TPythonConnection()
    : FConnection(CreateAccessDataConnection()), FPoolParameters(TCRConnectionParameters::Class().Create()) {
  RegisterConvertersOnce(*FConnection);
  FBuilder = CreateObject<TPythonAccessConnectionStringBuilder>(
      [this](int32_t id) { return GetOptionValue(id); },
      [this](int32_t id, const Variant& value) { SetOptionValue(id, value); });
}

TPythonConnection::~TPythonConnection() {
  // Close() normally ran; a connection freed without it still lets go of
  // its cursors and its file.
  try {
    Close();
  } catch (...) {
  }
}

Variant TPythonConnection::GetOptionValue(int32_t id) {
  switch (id) {
    case optPythonAutocommit: return Variant(std::string(FAutocommit ? "True" : "False"));
    case optPythonDisablePooling: return Variant(std::string(FDisablePooling ? "True" : "False"));
    case optPythonPoolId: return Variant(FPoolId);
    default: {
      Variant value;
      if (FConnection) FConnection->GetOption(id, value);
      return value;
    }
  }
}

void TPythonConnection::SetOptionValue(int32_t id, const Variant& value) {
  StatementsChanged();
  auto boolean = [&](bool otherwise) {
    bool result = otherwise;
    std::string text(TrimText(value.AsString()));
    if (AsciiSameText(text, "True")) result = true;
    else if (AsciiSameText(text, "False")) result = false;
    return result;
  };
  switch (id) {
    case optPythonAutocommit: SetAutocommit(boolean(true)); break;
    case optPythonDisablePooling: FDisablePooling = boolean(false); break;
    case optPythonPoolId: FPoolId = value.AsInteger(); break;
    default:
      if (FConnection) FConnection->SetOption(id, value);
      break;
  }
}

std::string TPythonConnection::GetConnectionString() { return FBuilder->GetConnectionString(); }

void TPythonConnection::SetConnectionString(const std::string& text) { FBuilder->SetConnectionString(text); }

void TPythonConnection::ApplyPooling() {
  TPythonConnectionPooling* pooling = ModulePooling();
  if (!pooling || !pooling->Enabled || FDisablePooling || !FConnection) return;
  TCRConnectionParameters& parameters = *FPoolParameters;
  parameters.ConnectionString = GetConnectionString();
  const TPythonConnectionPool& settings = pooling->GetPool(FPoolId);
  parameters.PoolId = FPoolId;
  parameters.MinPoolSize = settings.MinPoolSize;
  parameters.MaxPoolSize = settings.MaxPoolSize;
  parameters.ConnectionLifeTime = static_cast<uint32_t>(settings.ConnectionLifeTime);
  parameters.Validate = settings.Validate;
  std::unique_ptr<TCRConnection> pooled = GetConnectionFromPool(TPythonConnectionPoolManager::Class(), parameters);
  if (pooled) {
    FConnection = std::move(pooled);
    FPooled = true;
    parameters.Pool.reset();  // the connection holds its place itself
  } else {
    // This connection takes the place the pool counted for the request.
    FConnection->Pool = std::move(parameters.Pool);
    FConnection->PoolVersion = parameters.PoolVersion;
  }
}

void TPythonConnection::Connect() {
  // Every option is set already: the builder handed them over. A pooled
  // connection is connected already.
  if (!FPooled) {
    try {
      try {
        FConnection->Connect(std::string());
      } catch (const EFileLockedError&) {
        // A pooled connect finds the file held by idle connections of this
        // process's pools (another connection string to the same file:
        // read-only, autocommit off): they let go of it, and the connect
        // tries once more.
        if (!FConnection->Pool || !FreeIdleHolders()) throw;
        FConnection->Connect(std::string());
      }
    } catch (...) {
      if (FConnection->Pool) {
        // Never returned to the pool: freed, which gives its place back.
        try {
          FConnection->Disconnect();
        } catch (...) {
        }
        FConnection.reset();
      }
      throw;
    }
  }
  ClearConnectionTypeCasts();
  FOpenerPid = CurrentProcessId();
}

bool TPythonConnection::OpenedHere() const { return FOpenerPid == 0 || FOpenerPid == CurrentProcessId(); }

void TPythonConnection::CheckProcess() const {
  if (!OpenedHere())
    RaiseProgrammingError(Format("the connection was opened in process %d and cannot be used in process %d (after fork)",
                                 FOpenerPid, CurrentProcessId()));
}

bool TPythonConnection::FreeIdleHolders() {
  const std::optional<TFileIdentity> file = FConnection->FileIdentity();
  return file && FreeIdleHoldersOf(*file);
}

bool FreeIdleHoldersOf(const TFileIdentity& file) {
  TCRConnectionPoolManager* manager = FindPoolManager(TPythonConnectionPoolManager::Class());
  if (!manager) return false;
  return manager->FreeIdleConnections([&](TCRConnection* idle) { return idle->HoldsFile(file); }) > 0;
}

bool TPythonConnection::Connected() const { return FConnection && FConnection->GetConnected(); }

void TPythonConnection::Close() {
  std::exception_ptr failure;
  // Each cursor leaves the list as it closes; a temporary reference keeps
  // its Python object alive meanwhile.
  while (!FCursors.empty()) {
    TPythonCursor* cursor = FCursors.front();
    TPyRef hold(Py_XNewRef(cursor->Self));
    try {
      cursor->CloseWithConnection();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // A cursor whose close failed half-way leaves the list all the same.
    auto it = std::find(FCursors.begin(), FCursors.end(), cursor);
    if (it != FCursors.end()) FCursors.erase(it);
  }
  // A cursor's operation still uses the data-layer connection: the rest
  // waits for its end (EndOperation).
  if (FOperations > 0) {
    if (failure) std::rethrow_exception(failure);
    return;
  }
  FClosing = true;
  DropStatements();
  if (FConnection && !OpenedHere()) {
    // A forked child's copy: its transaction, file, lock and pool place are
    // the parent's. Nothing is rolled back or returned; the file lets go of
    // its descriptor alone.
    try {
      FConnection->Disconnect();
    } catch (...) {
    }
    FConnection.reset();
    return;
  }
  if (FConnection) {
    // Both kinds of transaction end unkept: an SQL one (BEGIN, SAVEPOINT
    // with autocommit on, or nested in the connection's), then the
    // connection's own.
    try {
      if (FConnection->GetConnected()) FConnection->RollbackSQLTransaction();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    try {
      if (FConnection->GetConnected() && InTransaction()) Rollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (FConnection->Pool && !failure && FConnection->GetConnected()) {
      // The next user gets the connection as connect() makes it: what a
      // statement may set for the connection (PRAGMA query_only) is undone,
      // or the pool frees it.
      try {
        FConnection->ExecuteSQL("PRAGMA query_only = 0");
      } catch (...) {
        FConnection->PoolValid = false;
      }
      // The pool queues it idle or frees it.
      try {
        FConnection.release()->ReturnToPool();
      } catch (...) {
        failure = std::current_exception();
      }
    } else {
      try {
        FConnection->Disconnect();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      FConnection.reset();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TPythonConnection::StatementsChanged() {
  ++FStatementGeneration;
  DropStatements();
}

namespace {

void FreeStatement(TPythonPreparedStatement& statement) noexcept {
  try {
    if (statement.RecordSet) statement.RecordSet->Unprepare();
  } catch (...) {
    // freed all the same
  }
  statement.RecordSet.reset();
}

}  // namespace

void TPythonConnection::DropStatements() noexcept {
  for (auto it = FStatements.rbegin(); it != FStatements.rend(); ++it) FreeStatement(*it);
  FStatements.clear();
}

void TPythonConnection::KeepStatement(TPythonPreparedStatement statement) {
  constexpr size_t kept = 16;
  if (FClosing || !Connected() || statement.Generation != FStatementGeneration) {
    FreeStatement(statement);
    return;
  }
  FStatements.push_back(std::move(statement));
  if (FStatements.size() <= kept) return;
  FreeStatement(FStatements.front());
  FStatements.erase(FStatements.begin());
}

bool TPythonConnection::TakeStatement(const std::string& text, TPythonPreparedStatement& statement) {
  for (auto it = FStatements.rbegin(); it != FStatements.rend(); ++it) {
    if (it->Text != text || it->Generation != FStatementGeneration) continue;
    statement = std::move(*it);
    FStatements.erase(std::next(it).base());
    return true;
  }
  return false;
}

bool TPythonConnection::InTransaction() {
  TCRTransaction* transaction = FConnection ? FConnection->GetInternalTransaction() : nullptr;
  return transaction && transaction->GetInTransaction();
}

void TPythonConnection::StartTransaction() { FConnection->GetInternalTransaction()->StartTransaction(); }
void TPythonConnection::Commit() { FConnection->GetInternalTransaction()->Commit(); }
void TPythonConnection::Rollback() { FConnection->GetInternalTransaction()->Rollback(); }

TPythonConnection::TTransactionState TPythonConnection::Transaction() {
  if (!Connected()) return tsNone;
  if (InTransaction()) return tsConnection;
  return FConnection->InSQLTransaction() ? tsSQL : tsNone;
}

void TPythonConnection::CommitOpen() {
  switch (Transaction()) {
    case tsNone: return;
    case tsSQL: FConnection->ExecuteSQL("COMMIT"); return;
    case tsConnection:
      // An SQL transaction inside it first.
      if (FConnection->InSQLTransaction()) FConnection->ExecuteSQL("COMMIT");
      Commit();
      return;
  }
}

void TPythonConnection::RollbackOpen() {
  if (Transaction() == tsNone) return;
  FConnection->RollbackSQLTransaction();
  if (Transaction() == tsConnection) Rollback();
}

void TPythonConnection::SetAutocommit(bool value) {
  // Setting it on commits what is open, an SQL transaction too; a commit
  // that raises leaves the setting as it was. Turning it on after a commit
  // that failed once it began raises that commit's error, as commit() does,
  // rather than returning as if the lost transaction were committed.
  if (value && !FAutocommit) FConnection->CheckNoFailedCommit();
  if (value) CommitOpen();
  FAutocommit = value;
}

void TPythonConnection::CommitTransactions() {
  // After a commit that failed once it began, none returns as if it
  // committed: each raises that commit's error again.
  FConnection->CheckNoFailedCommit();
  // With autocommit on an SQL transaction is SQL's to end.
  if (FAutocommit && Transaction() == tsSQL) return;
  CommitOpen();
}

void TPythonConnection::RollbackTransactions() {
  if (FAutocommit && Transaction() == tsSQL) return;
  RollbackOpen();
}

bool TPythonConnection::EndTransactionBySQL(bool commit) {
  if (FAutocommit || Transaction() != tsConnection) return false;
  if (commit) Commit();
  else Rollback();
  return true;
}

bool TPythonConnection::BeginStatement() {
  // An SQL transaction open without the connection's (autocommit switched
  // off inside it) stands for it.
  if (FAutocommit || Transaction() != tsNone) return false;
  StartTransaction();
  return true;
}

void TPythonConnection::AbortStatement() {
  if (InTransaction()) Rollback();
}

void TPythonConnection::EndStatement() {
  // With autocommit on no transaction is started here; nothing to finish.
}

void TPythonConnection::CloseWhenIdle() {
  FFreeWhenIdle = true;
  Close();
}

void TPythonConnection::EndOperation() noexcept {
  if (--FOperations > 0 || !FFreeWhenIdle) return;
  try {
    Close();
  } catch (...) {
    // closed by a Python call whose own result was given already
  }
  delete this;
}

void TPythonConnection::UpdateCursorList(TPythonCursor* cursor, TPythonListOperation operation) {
  auto it = std::find(FCursors.begin(), FCursors.end(), cursor);
  if (operation == olAdd) {
    if (it == FCursors.end()) FCursors.push_back(cursor);
  } else if (it != FCursors.end()) {
    FCursors.erase(it);
  }
}

void TPythonConnection::AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) {
  StatementsChanged();
  TCRMapRules& rules = ConnectionRules(FConnection.get());
  rules.AddRule("", dbType, -1, -1, -1, -1, dataType, length, -1, true, "");
  rules.Move(rules.Count() - 1, rules.Count() - FRuleBase - 1);
}

void TPythonConnection::AddTypeCast(const std::string& columnName, uint16_t dataType, int32_t length) {
  StatementsChanged();
  TCRMapRules& rules = ConnectionRules(FConnection.get());
  rules.AddRule(columnName, 0, -1, -1, -1, -1, dataType, length, -1, true, "");
  rules.Move(rules.Count() - 1, rules.Count() - FRuleBase - 1);
}

void TPythonConnection::ClearTypeCast() { ClearConnectionTypeCasts(); }

void TPythonConnection::ClearConnectionTypeCasts() {
  auto* rules = FConnection ? dynamic_cast<TCRMapRules*>(FConnection->GetMapRules()) : nullptr;
  if (!rules) return;
  StatementsChanged();
  rules->Clear();
  FRuleBase = rules->Count();
}

TPythonConnection* ConnectionBacking(PyObject* object) {
  if (!object || !ModuleTypeInstance ||
      !PyObject_TypeCheck(object, ModuleTypeInstance->ConnectionType().Type()))
    return nullptr;
  return AsConnection(object)->Backing;
}

TPythonConnection& CheckConnected(PyObject* connection) {
  TPythonConnection* backing = ConnectionBacking(connection);
  if (!backing || !backing->Connected()) RaiseClosed();
  backing->CheckProcess();
  return *backing;
}

// --- Python entries -------------------------------------------------------------

namespace {

constexpr const char* Failure = "OperationalError";

PyObject* ConnectionNew(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  AsConnection(self)->Backing = nullptr;
  AsConnection(self)->ConnectString = nullptr;
  bool ok = PyGuard(Failure, false, [&] {
    auto backing = std::make_unique<TPythonConnection>();
    backing->Self = self;
    AsConnection(self)->Backing = backing.release();
    return true;
  });
  if (!ok) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

int ConnectionInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard(Failure, -1, [&] {
    TPyConnectionObject* c = AsConnection(self);
    if (!c->Backing) RaiseClosed();
    std::string text = JoinConnectString(args, kwargs);
    delete[] c->ConnectString;
    c->ConnectString = StrDup(text.c_str());
    c->Backing->SetConnectionString(text);
    c->Backing->ApplyPooling();
    c->Backing->Connect();
    return 0;
  });
}

// Closes the connection of a Python object and frees its backing object.
void CloseConnection(TPyConnectionObject* c) {
  std::unique_ptr<TPythonConnection> backing(c->Backing);
  c->Backing = nullptr;
  if (backing->Busy()) {
    // Closed by Python code that an operation of one of its cursors runs:
    // the backing object frees itself when that operation ends.
    backing.release()->CloseWhenIdle();
    return;
  }
  backing->Close();
}

// The connection holds no Python object that could lead back to it (the
// descriptions of the statements it keeps hold numbers and text): its part
// in a cycle is what a subclass adds, which the collector visits itself.
int ConnectionTraverse(PyObject*, visitproc, void*) noexcept { return 0; }

// Breaks a reference cycle through the connection: it closes, which ends
// its transaction and releases its file.
int ConnectionClear(PyObject* self) noexcept {
  PyDeallocGuard(self, [&] {
    TPyConnectionObject* c = AsConnection(self);
    if (c->Backing) CloseConnection(c);
  });
  return 0;
}

void ConnectionDealloc(PyObject* self) noexcept {
  PyObject_GC_UnTrack(self);
  PyDeallocGuard(self, [&] {
    TPyConnectionObject* c = AsConnection(self);
    if (c->Backing) CloseConnection(c);
    delete[] c->ConnectString;
    c->ConnectString = nullptr;
  });
  Py_TYPE(self)->tp_free(self);
}

PyObject* ConnectionRepr(PyObject* self) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyConnectionObject* c = AsConnection(self);
    const char* text = c->ConnectString && *c->ConnectString ? c->ConnectString : "<unintialized>";
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(self));
    std::string repr = "<connection object at ";
    repr += address;
    repr += "; connectstring=\"";
    repr += text;
    repr += "\", connected=";
    repr += c->Backing && c->Backing->Connected() ? "True" : "False";
    repr += ">";
    return PyCheck(PyUnicode_DecodeUTF8(repr.data(), static_cast<Py_ssize_t>(repr.size()), "replace"));
  });
}

TPythonConnection& OpenBacking(PyObject* self) {
  TPythonConnection* backing = AsConnection(self)->Backing;
  if (!backing) RaiseClosed();
  return *backing;
}

PyObject* ConnectionClose(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyConnectionObject* c = AsConnection(self);
    if (!c->Backing) RaiseClosed();
    CloseConnection(c);
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionCommit(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    CheckConnected(self).CommitTransactions();
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionRollback(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    CheckConnected(self).RollbackTransactions();
    Py_RETURN_NONE;
  });
}

PyObject* ConnectionCursor(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    static const char* keywords[] = {"name", nullptr};
    PyObject* name = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O", const_cast<char**>(keywords), &name))
      throw EPythonErrorSet();
    CheckConnected(self);
    return PyCheck(PyObject_CallFunctionObjArgs(ModuleTypeInstance->CursorType().TypeObject(), self, name, nullptr));
  });
}

PyObject* ConnectionAddTypeCast(PyObject* self, PyObject* args) noexcept {
  TPythonConnection* backing = ConnectionBacking(self);
  if (!backing || !backing->Connected())
    return PyGuard(Failure, static_cast<PyObject*>(nullptr), []() -> PyObject* { RaiseClosed(); });
  return AddTypeCastFromArgs(*backing, args);
}

PyObject* ConnectionClearTypeCast(PyObject* self, PyObject*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    CheckConnected(self).ClearTypeCast();
    Py_RETURN_NONE;
  });
}

PyObject* GetAutocommit(PyObject* self, void*) noexcept {
  return PyGuard(Failure, static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    return Py_NewRef(OpenBacking(self).GetAutocommit() ? Py_True : Py_False);
  });
}

int SetAutocommitAttr(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard(Failure, -1, [&] {
    TPythonConnection& backing = OpenBacking(self);
    backing.CheckProcess();
    if (!value || GetPythonKind(value) != ptBool)
      RaiseProgrammingError("invalid param type: connection.autocommit accepts True or False, not " +
                            TypeNameOf(value));
    backing.SetAutocommit(value == Py_True);
    return 0;
  });
}

PyObject* GetId(PyObject* self, void*) noexcept {
  TPythonConnection* backing = AsConnection(self)->Backing;
  if (!backing || !backing->DataConnection()) Py_RETURN_NONE;
  return PyLong_FromVoidPtr(backing->DataConnection());
}

PyObject* GetPooled(PyObject* self, void*) noexcept {
  TPythonConnection* backing = AsConnection(self)->Backing;
  if (!backing) Py_RETURN_NONE;
  return Py_NewRef(backing->Pooled() ? Py_True : Py_False);
}

PyObject* GetPoolId(PyObject* self, void*) noexcept {
  TPythonConnection* backing = AsConnection(self)->Backing;
  if (!backing) Py_RETURN_NONE;
  return PyLong_FromLong(backing->PoolId());
}

// The exception classes as attributes (closure: the class name).
PyObject* GetErrorClass(PyObject*, void* closure) noexcept {
  TPythonErrorType* errors = ModuleErrorTypes();
  PyObject* cls = errors ? errors->FindError(static_cast<const char*>(closure)) : nullptr;
  if (!cls) {
    PyErr_SetString(PyExc_AttributeError, static_cast<const char*>(closure));
    return nullptr;
  }
  return Py_NewRef(cls);
}

}  // namespace

TPythonConnectionType::TPythonConnectionType()
    : TPythonObjectType("connection", sizeof(TPyConnectionObject), DocString(TDoc::Connection)) {
  AddMethod("close", ConnectionClose, METH_NOARGS, DocString(TDoc::ConnectionClose));
  AddMethod("cursor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ConnectionCursor)),
            METH_VARARGS | METH_KEYWORDS, DocString(TDoc::ConnectionCursor));
  AddMethod("commit", ConnectionCommit, METH_NOARGS, DocString(TDoc::ConnectionCommit));
  AddMethod("rollback", ConnectionRollback, METH_NOARGS, DocString(TDoc::ConnectionRollback));
  AddMethod("addtypecast", ConnectionAddTypeCast, METH_VARARGS, DocString(TDoc::ConnectionAddTypeCast));
  AddMethod("cleartypecast", ConnectionClearTypeCast, METH_NOARGS, DocString(TDoc::ConnectionClearTypeCast));
  AddMember("connectstring", T_STRING, offsetof(TPyConnectionObject, ConnectString), READONLY,
            DocString(TDoc::ConnectionConnectString));
  AddGetSet("autocommit", GetAutocommit, SetAutocommitAttr, DocString(TDoc::ConnectionAutocommit));
  AddGetSet("id", GetId, nullptr, DocString(TDoc::ConnectionId));
  AddGetSet("pooled", GetPooled, nullptr, DocString(TDoc::ConnectionPooled));
  AddGetSet("pool_id", GetPoolId, nullptr, DocString(TDoc::ConnectionPoolId));
  for (const char* name : {"Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                           "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"})
    AddGetSet(name, GetErrorClass, nullptr, nullptr, const_cast<char*>(name));
  FType->tp_new = ConnectionNew;
  FType->tp_init = ConnectionInit;
  FType->tp_dealloc = ConnectionDealloc;
  FType->tp_flags |= Py_TPFLAGS_HAVE_GC;
  FType->tp_traverse = ConnectionTraverse;
  FType->tp_clear = ConnectionClear;
  FType->tp_free = PyObject_GC_Del;
  FType->tp_repr = ConnectionRepr;
}
