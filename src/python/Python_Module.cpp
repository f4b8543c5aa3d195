// Module entry, the module type, the module object and the module
// functions.
#include "python/Python_Module.h"

#include <cmath>
#include <ctime>

#include "jet/storage/JetCacheCheck.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Interrupt.h"
#include "platform/Strings.h"
#include "python/Python_Binary.h"
#include "provider/CRConnectionPool.h"
#include "python/Python_Connection.h"
#include "python/Python_ConnectionPool.h"
#include "python/Python_Consts.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_DbTypes.h"
#include "python/Python_Description.h"
#include "typemap/JetDataTypeMap.h"
#include "typemap/VirtualDataTypeMap.h"

// Brings up the Python module and serves its module-level functions. AccessModuleInit builds the
// process-wide module type on the first import and readies its type objects, then gives each
// module object a backing TPythonModule, reached through a pointer in the module's state.
// CreateModule fills the attributes from the type objects, so ReadyTypes must have run first. The
// module functions use the same process-wide instance and the classes stored in PythonKnownTypes.
// When Python frees a module, ModuleFree deletes the backing object and releases the pool
// managers, and an exit handler covers the case where that did not happen.
TPythonModuleType* ModuleTypeInstance = nullptr;
TPythonModule* ModuleInstance = nullptr;

TPythonErrorType* ModuleErrorTypes() { return ModuleTypeInstance ? &ModuleTypeInstance->ErrorType() : nullptr; }

const TDBTypeInfos& ModuleDBTypeInfos() { return JetDBTypeInfos(); }

const TDBTypeInfo* ModuleTypeInfo(uint16_t code) {
  // Static, so the pointer handed out stays valid after the call. The row id is answered before
  // either registry is asked.
  static const TDBTypeInfo rowId(RowIdTypeCode, "Row ID", false, false);
  if (code == RowIdTypeCode) return &rowId;
  if (const TDBTypeInfo* info = ModuleDBTypeInfos().FindTypeInfo(code)) return info;
  // Only codes of the virtual tables, which are what a column reports.
  return code > vtUnknown && code < vtNull ? DBTypeInfos().FindTypeInfo(code) : nullptr;
}

// --- Module functions --------------------------------------------------------

namespace {

// Whole seconds and microseconds of a number of seconds: floor, and the
// fraction rounded to the nearest microsecond, ties to even (1000000 when
// it rounds up to the next second: the datetime constructor refuses it).
bool SplitSeconds(double seconds, int& whole, int& microseconds) {
  // Floor, not truncation, keeps the fraction from being negative: 5.25 gives 5 and 250000, while
  // -0.25 gives -1 and 750000, and the datetime constructor then refuses the second -1.
  double w = std::floor(seconds);
  // Rejects NaN, the infinities and anything an int cannot hold before the cast below, because
  // converting an out-of-range double to int is undefined behaviour.
  if (!std::isfinite(w) || w < INT32_MIN || w > INT32_MAX) return false;
  whole = static_cast<int>(w);
  microseconds = static_cast<int>(std::nearbyint((seconds - w) * 1000000.0));
  return true;
}

// Used when the seconds do not even fit an int. A value such as 75.0 passes SplitSeconds and is
// refused by the datetime constructor instead, so both cases end in a ValueError.
PyObject* SecondsOutOfRange() {
  PyErr_SetString(PyExc_ValueError, "second must be in 0..59");
  return nullptr;
}

// Runs without PyGuard since it makes plain C-API calls that report failure by returning null with
// the Python error set. A date out of range therefore reaches the caller as the error of
// datetime.date, not as a DB-API class.
PyObject* ModuleDate(PyObject*, PyObject* args) noexcept {
  int year, month, day;
  if (!PyArg_ParseTuple(args, "iii", &year, &month, &day)) return nullptr;
  return PyObject_CallFunction(PythonKnownTypes().Date, "iii", year, month, day);
}

PyObject* ModuleTime(PyObject*, PyObject* args) noexcept {
  int hour, minute, second, us;
  double seconds;
  PyObject* zone = nullptr;
  // Seconds are read as a double so that a fraction becomes microseconds: Time(10, 30, 5.25) calls
  // datetime.time(10, 30, 5, 250000).
  if (!PyArg_ParseTuple(args, "iid|O", &hour, &minute, &seconds, &zone)) return nullptr;
  if (!SplitSeconds(seconds, second, us)) return SecondsOutOfRange();
  // The zone is passed on as the fifth positional argument, tzinfo. When it was not given, the
  // call leaves it out and the constructor's default applies.
  if (zone) return PyObject_CallFunction(PythonKnownTypes().Time, "iiiiO", hour, minute, second, us, zone);
  return PyObject_CallFunction(PythonKnownTypes().Time, "iiii", hour, minute, second, us);
}

PyObject* ModuleTimestamp(PyObject*, PyObject* args) noexcept {
  // The optional parts start at zero because PyArg_ParseTuple leaves the variables of absent
  // arguments untouched: Timestamp(2024, 3, 1) gives midnight.
  int year, month, day, hour = 0, minute = 0, second, us;
  double seconds = 0;
  PyObject* zone = nullptr;
  if (!PyArg_ParseTuple(args, "iii|iidO", &year, &month, &day, &hour, &minute, &seconds, &zone)) return nullptr;
  if (!SplitSeconds(seconds, second, us)) return SecondsOutOfRange();
  if (zone)
    return PyObject_CallFunction(PythonKnownTypes().DateTime, "iiiiiiiO", year, month, day, hour, minute, second,
                                 us, zone);
  return PyObject_CallFunction(PythonKnownTypes().DateTime, "iiiiiii", year, month, day, hour, minute, second, us);
}

// The local date and time of a number of seconds since the epoch, with the
// UTC offset in force at that instant (not the one of today).
bool TicksToLocal(PyObject* args, std::tm& local, int& microseconds) {
  double ticks;
  // Parsed outside the guard: on failure Python's own error is already set and is kept as it is.
  if (!PyArg_ParseTuple(args, "d", &ticks)) return false;
  // An exception thrown in this body becomes a ProgrammingError, and the answer is then false.
  // Callers can thus return null on false without setting an error themselves.
  return PyGuard("ProgrammingError", false, [&] {
    int whole = 0;
    // Floor keeps the microseconds non-negative for instants before the epoch: -0.5 gives second
    // -1 and 500000 microseconds, which is the same instant.
    double w = std::floor(ticks);
    // time_t covers the years the datetime types allow many times over;
    // beyond +-2^53 seconds a double holds no exact count anyway.
    if (!std::isfinite(w) || std::fabs(w) > 9007199254740992.0)
      throw Exception(Format("%g is not a valid ticks value", ticks));
    (void)whole;
    std::time_t t = static_cast<std::time_t>(w);
    // localtime_r answers null when the year does not fit its int field, which the limit above
    // does not rule out.
    if (!localtime_r(&t, &local)) throw Exception(Format("%g is not a valid ticks value", ticks));
    microseconds = static_cast<int>(std::nearbyint((ticks - w) * 1000000.0));
    return true;
  });
}

PyObject* ModuleDateFromTicks(PyObject*, PyObject* args) noexcept {
  std::tm t{};
  int us = 0;
  if (!TicksToLocal(args, t, us)) return nullptr;
  // std::tm counts years from 1900 and months from 0, so March 2024 is held as 124 and 2. The
  // microseconds are dropped, as a date has no place for them.
  return PyObject_CallFunction(PythonKnownTypes().Date, "iii", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

PyObject* ModuleTimeFromTicks(PyObject*, PyObject* args) noexcept {
  std::tm t{};
  int us = 0;
  if (!TicksToLocal(args, t, us)) return nullptr;
  // Keeps the local time of day alone; the result is a naive time, with no tzinfo attached.
  return PyObject_CallFunction(PythonKnownTypes().Time, "iiii", t.tm_hour, t.tm_min, t.tm_sec, us);
}

PyObject* ModuleTimestampFromTicks(PyObject*, PyObject* args) noexcept {
  std::tm t{};
  int us = 0;
  if (!TicksToLocal(args, t, us)) return nullptr;
  return PyObject_CallFunction(PythonKnownTypes().DateTime, "iiiiiii", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                               t.tm_hour, t.tm_min, t.tm_sec, us);
}

// Hands the argument tuple unchanged to the binary type, so the type itself judges the number and
// kind of the arguments.
PyObject* ModuleBinary(PyObject*, PyObject* args) noexcept {
  return PyObject_Call(ModuleTypeInstance->BinaryType().TypeObject(), args, nullptr);
}

// Declared ahead because BuildModuleDef needs its address; the body stands beside the module entry
// below.
PyObject* ModuleConnect(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

#ifndef NDEBUG
// Debug builds only: the counts of the cache check's comparisons made in
// this process, by kind, for tests that must see a comparison made (a
// comparison that never runs fails nothing).
PyObject* ModuleCacheCheckCounts(PyObject*, PyObject*) noexcept {
  return Py_BuildValue("{s:K,s:K}", "kept_maps", static_cast<unsigned long long>(TJetCacheCheck::KeptMapsCompared),
                       "kept_map_pages", static_cast<unsigned long long>(TJetCacheCheck::KeptMapPagesCompared));
}
#endif

// Called by CPython when a module object is freed. The state slot is still null if CreateModule
// failed before AccessModuleInit stored the backing object; there is nothing to delete then, and
// the unique_ptr in AccessModuleInit frees the backing object instead.
void ModuleFree(void* module) noexcept {
  auto** state = static_cast<TPythonModule**>(PyModule_GetState(static_cast<PyObject*>(module)));
  if (!state || !*state) return;
  TPythonModule* owned = *state;
  *state = nullptr;
  // An older module object may be freed while a newer one is alive, so the global is reset only if
  // it refers to this one.
  if (ModuleInstance == owned) ModuleInstance = nullptr;
  // Deleting the backing object drops Python references, which can run other code. The guard keeps
  // an error pending on entry and reports a failure here as unraisable, since a deallocator cannot
  // return one.
  PyDeallocGuard(static_cast<PyObject*>(module), [&] {
    delete owned;
    // The pool managers go with the module: their threads stop, idle
    // connections are freed, and connections still open are freed when
    // they are closed.
    FreePoolManagerList();
  });
}

// Stops the pool managers' threads at exit when no module release did,
// before the run-time they use is finalised.
void FreePoolManagersAtExit() noexcept {
  // The interpreter is gone: nothing asks it for signals any more.
  SetInterruptHook(nullptr);
  // An exception must not leave this noexcept function, and with the interpreter finalised there
  // is no Python error to turn it into.
  try {
    FreePoolManagerList();
  } catch (...) {
  }
}

}  // namespace

// --- Module type ---------------------------------------------------------------

TPythonModuleType::TPythonModuleType()
    : FErrorType(std::make_unique<TPythonErrorType>()),
      FDescriptionType(std::make_unique<TPythonDescriptionType>()),
      FConnectionType(std::make_unique<TPythonConnectionType>()),
      FCursorType(std::make_unique<TPythonCursorType>()),
      FBinaryType(std::make_unique<TPythonBinaryType>()),
      FDbTypesType(std::make_unique<TPythonDbTypesType>()),
      FSpecificType(std::make_unique<TPythonSpecificType>()),
      FNaNType(std::make_unique<TPythonSpecialNumberType>(ptNaN)),
      FInfinityType(std::make_unique<TPythonSpecialNumberType>(ptInfinity)),
      FNegInfinityType(std::make_unique<TPythonSpecialNumberType>(ptNegInfinity)),
      FConnectionPoolType(std::make_unique<TPythonConnectionPoolType>()),
      FConnectionPoolingType(std::make_unique<TPythonConnectionPoolingType>()) {
  BuildModuleDef();
}

// Defined here rather than in the header, where most of the owned types are only forward declared:
// unique_ptr needs the complete type to delete it.
TPythonModuleType::~TPythonModuleType() = default;

void TPythonModuleType::BuildModuleDef() {
  // ModuleConnect takes a third parameter, the keywords, so its type differs from PyCFunction.
  // METH_KEYWORDS makes Python call it with all three; the flag and the signature must change
  // together.
  AddMethod("connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ModuleConnect)),
            METH_VARARGS | METH_KEYWORDS, DocString(TDoc::Connect));
  AddMethod("Date", ModuleDate, METH_VARARGS, DocString(TDoc::Date));
  AddMethod("Time", ModuleTime, METH_VARARGS, DocString(TDoc::Time));
  AddMethod("Timestamp", ModuleTimestamp, METH_VARARGS, DocString(TDoc::Timestamp));
  AddMethod("DateFromTicks", ModuleDateFromTicks, METH_VARARGS, DocString(TDoc::DateFromTicks));
  AddMethod("TimeFromTicks", ModuleTimeFromTicks, METH_VARARGS, DocString(TDoc::TimeFromTicks));
  AddMethod("TimestampFromTicks", ModuleTimestampFromTicks, METH_VARARGS, DocString(TDoc::TimestampFromTicks));
  AddMethod("Binary", ModuleBinary, METH_VARARGS, DocString(TDoc::Binary));
#ifndef NDEBUG
  AddMethod("_cache_check_counts", ModuleCacheCheckCounts, METH_NOARGS,
            "_cache_check_counts() -> dict: the debug cache check's comparisons made, by kind");
#endif
  const TPythonModuleInfo& info = ModuleInfo();
  FName = info.GetModuleName();
  FDoc = GetModuleDoc(info);
  if (FName.empty()) throw Exception("the TPythonModuleInfo.GetModuleName method must be overriden");
  // The definition stores raw pointers into FName and FDoc, so neither string may change or be
  // destroyed while the definition is in use. The state size reserves one pointer per module
  // object, the slot that leads to its backing TPythonModule.
  FModuleDef = PyModuleDef{PyModuleDef_HEAD_INIT, FName.c_str(), FDoc.c_str(),
                           static_cast<Py_ssize_t>(sizeof(TPythonModule*)), Methods(), nullptr, nullptr,
                           nullptr, ModuleFree};
}

// Must succeed before a module object is built: CreateModule instantiates several of these types,
// and the module functions call the classes stored in PythonKnownTypes here.
void TPythonModuleType::ReadyTypes() {
  struct Step {
    const char* Name;
    bool (*Ready)(TPythonModuleType&);
  };
  static const Step steps[] = {
      {"Error", [](TPythonModuleType& m) { return m.ErrorType().Ready(); }},
      {"description", [](TPythonModuleType& m) { return m.DescriptionType().Ready(); }},
      {"connection", [](TPythonModuleType& m) { return m.ConnectionType().Ready(); }},
      {"cursor", [](TPythonModuleType& m) { return m.CursorType().Ready(); }},
      {"binary", [](TPythonModuleType& m) { return m.BinaryType().Ready(); }},
      {"typecast", [](TPythonModuleType& m) { return m.DbTypesType().Ready(); }},
      {"specific", [](TPythonModuleType& m) { return m.SpecificType().Ready(); }},
      {"NaN", [](TPythonModuleType& m) { return m.NaNType().Ready(); }},
      {"infinity", [](TPythonModuleType& m) { return m.InfinityType().Ready(); }},
      {"neginfinity", [](TPythonModuleType& m) { return m.NegInfinityType().Ready(); }},
      {"connection_pool", [](TPythonModuleType& m) { return m.ConnectionPoolType().Ready(); }},
      {"connection_pool", [](TPythonModuleType& m) { return m.ConnectionPoolingType().Ready(); }},
  };
  for (const Step& step : steps) {
    if (!step.Ready(*this)) {
      // The Python error is dropped in favour of a C++ exception naming the step, for instance
      // "`cursor` type object initialization failed", which AccessModuleInit turns into an
      // ImportError.
      PyErr_Clear();
      throw Exception(Format("`%s` type object initialization failed", step.Name));
    }
  }
  TPythonKnownTypes& known = PythonKnownTypes();
  known.Binary = BinaryType().Type();
  known.DbType = DbTypesType().Type();
  known.Description = DescriptionType().Type();
  known.Specific = SpecificType().Type();
  known.NaN = NaNType().Type();
  known.Infinity = InfinityType().Type();
  known.NegInfinity = NegInfinityType().Type();
  // The standard types are process-wide too: imported once, kept.
  auto import = [](PyObject*& slot, const char* module, const char* name) {
    // A slot already filled is left alone, so the class is imported at most once and its reference
    // is kept.
    if (!slot) slot = ImportAttribute(module, name);
    if (!slot) throw Exception(Format("cannot import %s.%s", module, name));
  };
  import(known.Date, "datetime", "date");
  import(known.DateTime, "datetime", "datetime");
  import(known.Time, "datetime", "time");
  import(known.Array, "array", "array");
  import(known.Decimal, "decimal", "Decimal");
}

// --- Module object -------------------------------------------------------------

TPythonModule::TPythonModule() = default;

// Drops this object's own references; the module's attributes hold separate ones. FModule is not
// released because it is borrowed, and releasing it here would be one decrement too many.
TPythonModule::~TPythonModule() {
  Py_CLEAR(FNaN);
  Py_CLEAR(FInfinity);
  Py_CLEAR(FNegInfinity);
  Py_CLEAR(FConnectionPool);
}

const TDBTypeInfos& TPythonModule::GetDBTypeInfos() const { return ModuleDBTypeInfos(); }

std::vector<int> TPythonModule::GetTypeCodes(TPythonDbType kind) const {
  switch (kind) {
    // After the Access types, the other codes a column can report: a
    // replication ID (GUID), binary, Yes/No, a calculated number and the
    // values of complex columns.
    case pdString: return {5001, 5032, 5037};
    case pdBinary: return {5031, 5029};
    case pdNumber: return {5008, 5009, 5010, 5013, 5015, 5016, 5019, 5018, 5027, 5021, 5012};
    case pdDateTime: return {5024, 5025};
    case pdRowId: return {RowIdTypeCode};
    // pdSpecific ends here, so its type object is created with no codes.
    default: return {};
  }
}

void TPythonModule::AddObject(const char* name, PyObject* object) {
  // Lets callers pass the result of a C-API constructor unchecked: null means that its error is
  // already set.
  if (!object) throw EPythonErrorSet();
  if (PyModule_AddObject(FModule, name, object) < 0) {
    // PyModule_AddObject takes over the reference only on success, so on failure it must be
    // released here to keep the promise that this method steals the object.
    Py_DECREF(object);
    throw EPythonErrorSet();
  }
}

void TPythonModule::AddErrorTypes() {
  TPythonErrorType& errors = ModuleTypeInstance->ErrorType();
  // Each class is published under its registry name. Py_NewRef gives the module its own reference,
  // because AddObject consumes one while the registry keeps its own.
  for (int i = 0; i < errors.GetErrorCount(); ++i)
    AddObject(errors.GetErrorName(i).c_str(), Py_NewRef(errors.GetError(i)));
}

void TPythonModule::AddTypeObject(const std::string& name, const std::vector<int>& codes) {
  TPyRef object(NewDbTypes(name));
  // Borrowed from the object, and valid while the TPyRef above holds it.
  PyObject* values = reinterpret_cast<TPyDbTypesObject*>(object.Get())->Values;
  for (int code : codes) {
    const TDBTypeInfo* info = GetDBTypeInfos().FindTypeInfo(static_cast<uint16_t>(code));
    // The Access registry is asked first; ModuleTypeInfo then adds the row id and the
    // virtual-table codes. A code unknown to both makes the import fail, so a new entry in
    // GetTypeCodes needs a name in one of them.
    if (!info) info = ModuleTypeInfo(static_cast<uint16_t>(code));
    if (!info) throw Exception("cannot find type info for " + std::to_string(code));
    // PyDict_SetItem takes its own references to key and value, so the TPyRef holders release
    // these on each pass, also when a later call throws.
    TPyRef key(PyCheck(PyLong_FromLong(code)));
    TPyRef typeName(PyCheck(Utf8ToStr(AnsiToUtf8(AsciiLowerCase(info->Name)))));
    PyCheck(PyDict_SetItem(values, key.Get(), typeName.Get()));
  }
  // Release hands the reference to AddObject, which owns it from here on whether or not it
  // succeeds.
  AddObject(name.c_str(), object.Release());
}

void TPythonModule::AddTypeObjects() {
  static const std::pair<const char*, TPythonDbType> groups[] = {
      {"STRING", pdString}, {"BINARY", pdBinary}, {"NUMBER", pdNumber}, {"DATETIME", pdDateTime}, {"ROWID", pdRowId}};
  for (const auto& [name, kind] : groups) AddTypeObject(name, GetTypeCodes(kind));
  AddObject("binary", Py_NewRef(ModuleTypeInstance->BinaryType().TypeObject()));
  AddTypeObject(AsciiUpperCase(TPythonSpecificType::GetTypeName()), GetTypeCodes(pdSpecific));
  // The backing object keeps the reference from the call and the module gets a second one, so
  // NaN() stays valid even if a script deletes or rebinds the attribute.
  FNaN = PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->NaNType().TypeObject()));
  AddObject("NaN", Py_NewRef(FNaN));
  FInfinity = PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->InfinityType().TypeObject()));
  AddObject("Infinity", Py_NewRef(FInfinity));
  // Unlike the other two, this one is not published as a module attribute; it is reached through
  // NegInfinity().
  FNegInfinity = PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->NegInfinityType().TypeObject()));
}

void TPythonModule::CreateModule(PyModuleDef* def) {
  PyObject* module = PyModule_Create2(def, PYTHON_API_VERSION);
  if (!module) throw EPythonErrorSet();
  // Set before anything is added, because AddObject works on FModule.
  FModule = module;
  try {
    AddErrorTypes();
    AddTypeObjects();
    CreatePoolManagerList();
    // A linked table's file held by idle pooled connections alone opens
    // once they let go of it.
    TJetDatabase::OnLinkedFileLocked() = FreeIdleHoldersOf;
    FConnectionPool = PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->ConnectionPoolingType().TypeObject()));
    AddObject("connection_pool", Py_NewRef(FConnectionPool));
    AddObject("apilevel", PyUnicode_FromString("2.0"));
    AddObject("threadsafety", PyLong_FromLong(2));
    AddObject("paramstyle", PyUnicode_FromString(ParamStyleName(GetParamStyle())));
    AddObject("version", Utf8ToStr(ModuleInfo().GetVersion()));
  } catch (...) {
    // Cleared first so that PythonModule() does not return a dangling pointer once the module is
    // released. Objects already made, such as FNaN, are freed by the destructor of this object.
    FModule = nullptr;
    Py_DECREF(module);
    throw;
  }
}

// --- Entry -----------------------------------------------------------------

namespace {

PyObject* ModuleConnect(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard("OperationalError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // Without this check an empty call would go straight to the connection type; here it fails as
    // a ProgrammingError. Other C++ failures take the guard's default class, OperationalError,
    // unless they name their own.
    if (ArgumentCount(args, kwargs) == 0) RaiseProgrammingError("no arguments specified");
    return PyCheck(PyObject_Call(ModuleTypeInstance->ConnectionType().TypeObject(), args, kwargs));
  });
}

}  // namespace

PyObject* AccessModuleInit() noexcept {
  try {
    if (!ModuleTypeInstance) {
      // Kept for the life of the process even when readying fails: the type
      // objects it owns may already be referred to.
      ModuleTypeInstance = new TPythonModuleType();
      ModuleTypeInstance->ReadyTypes();
      Py_AtExit(FreePoolManagersAtExit);
      SetInterruptHook(&PythonInterruptHook);
    }
    // Held by the unique_ptr until the module's state refers to it, so an exception from
    // CreateModule frees it.
    auto backing = std::make_unique<TPythonModule>();
    backing->CreateModule(ModuleTypeInstance->ModuleDef());
    PyObject* module = backing->PythonModule();
    backing->Self = module;
    *static_cast<TPythonModule**>(PyModule_GetState(module)) = backing.get();
    // From here the module object owns the backing object, and ModuleFree deletes it. The pointer
    // is already in the state slot, and nothing after CreateModule is left to fail in between.
    ModuleInstance = backing.release();
    return module;
  } catch (const EPythonErrorSet&) {
    // An import reports its failures as ImportError, so the pending exception is replaced by one
    // carrying its text. This handler must stand before the one for std::exception, which would
    // report the fixed text of EPythonErrorSet instead of the real cause.
    TPyRef raised(TakeRaisedException());
    PyObject* message = raised ? PyObject_Str(raised.Get()) : nullptr;
    if (message) {
      PyErr_SetObject(PyExc_ImportError, message);
      Py_DECREF(message);
    } else {
      // Reached when no exception was pending or its str() failed; the clear removes the error
      // that a failed str() left behind.
      PyErr_Clear();
      PyErr_SetString(PyExc_ImportError, "");
    }
    return nullptr;
  } catch (const std::exception& e) {
    TPythonErrorHandler::RaiseError(PyExc_ImportError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "unknown error");
    return nullptr;
  }
}
