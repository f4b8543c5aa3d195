// DB-API exception classes and the error handler.
#include "python/Python_Error.h"

#include <new>

#include "foundation/CRTypes.h"
#include "jet/storage/JetConsts.h"
#include "platform/Strings.h"
#include "python/Python_Consts.h"
#include "python/Python_Module.h"
#include "python/Python_Types.h"

// Carries errors across the border between C++ and Python. Inside the module code throws C++
// exceptions; at a slot's edge RaiseCurrentException turns the one in flight into a pending Python
// exception, choosing a class from those that TPythonErrorType registered. Those classes must
// therefore be registered by Ready before errors are raised by name, or an ImportError naming the
// missing class appears instead. A separate path keeps a Python interrupt aside while SQL is
// running and raises it again later; it relies on the interpreter lock to protect its one shared
// pointer.
void RaiseProgrammingError(const std::string& message) { throw EPythonError("ProgrammingError", message); }
void RaiseInterfaceError(const std::string& message) { throw EPythonError("InterfaceError", message); }
void RaiseNotSupportedError(const std::string& message) { throw EPythonError("NotSupportedError", message); }

// Call with a Python exception pending. An overflow or Unicode error is taken and thrown as
// DataError; with any other the function returns and leaves it pending, so the caller still has to
// pass it on. For what "x" and the text "too large" the message is "invalid value of x: too
// large".
void RaiseUnfitValueAsDataError(const std::string& what) {
  if (!PyErr_ExceptionMatches(PyExc_OverflowError) && !PyErr_ExceptionMatches(PyExc_UnicodeError)) return;
  TPyRef raised(TakeRaisedException());
  TPyRef text(raised ? PyObject_Str(raised.Get()) : nullptr);
  // A failing str() sets an error of its own, which must not stay pending beside the C++
  // exception; the message then goes without a reason.
  if (!text) PyErr_Clear();
  std::string reason = text ? PyObjectToText(text.Get()) : std::string();
  throw EPythonError("DataError", "invalid value of " + what + (reason.empty() ? "" : ": " + reason));
}

// --- TPythonErrorType -------------------------------------------------------

TPythonErrorType::~TPythonErrorType() { ClearErrors(); }

// Bases are registered before the classes derived from them, since AddErrorByBaseName looks the
// base up by name. False means that a Python error was reported; other C++ exceptions, such as the
// one for a duplicate name, pass through.
bool TPythonErrorType::Ready() {
  try {
    PyObject* exception = PyExc_Exception;
    AddError("Warning", exception, DocString(TDoc::Warning));
    AddError("Error", exception, DocString(TDoc::Error));
    AddErrorByBaseName("InterfaceError", "Error", DocString(TDoc::InterfaceError));
    AddErrorByBaseName("DatabaseError", "Error", DocString(TDoc::DatabaseError));
    AddErrorByBaseName("DataError", "DatabaseError", DocString(TDoc::DataError));
    AddErrorByBaseName("OperationalError", "DatabaseError", DocString(TDoc::OperationalError));
    AddErrorByBaseName("IntegrityError", "DatabaseError", DocString(TDoc::IntegrityError));
    AddErrorByBaseName("InternalError", "DatabaseError", DocString(TDoc::InternalError));
    AddErrorByBaseName("ProgrammingError", "DatabaseError", DocString(TDoc::ProgrammingError));
    AddErrorByBaseName("NotSupportedError", "DatabaseError", DocString(TDoc::NotSupportedError));
    return true;
  } catch (const EPythonErrorSet&) {
    return false;
  }
}

// The list owns the class reference and the result is borrowed from it. Names are compared without
// regard to case, so "dataerror" would count as a duplicate of "DataError".
PyObject* TPythonErrorType::AddError(const std::string& name, PyObject* base, const char* doc) {
  if (FindError(name)) throw EListError("Duplicates not allowed");
  std::string full = ModuleInfo().GetModuleName() + "." + name;
  PyObject* cls = PyCheck(PyErr_NewExceptionWithDoc(full.c_str(), doc, base, nullptr));
  FErrors.emplace_back(name, cls);
  return cls;
}

PyObject* TPythonErrorType::AddErrorByBaseName(const std::string& name, const std::string& baseName,
                                               const char* doc) {
  PyObject* base = FindError(baseName);
  if (!base) throw Exception("exception class \"" + baseName + "\" does not exist");
  return AddError(name, base, doc);
}

// Returns a borrowed reference, valid until ClearErrors, or null with no Python error set.
PyObject* TPythonErrorType::FindError(const std::string& name) const {
  for (const auto& [n, cls] : FErrors)
    if (AsciiSameText(n, name)) return cls;
  return nullptr;
}

PyObject* TPythonErrorType::GetError(int index) const {
  return index >= 0 && index < GetErrorCount() ? FErrors[index].second : nullptr;
}

std::string TPythonErrorType::GetErrorName(int index) const {
  return index >= 0 && index < GetErrorCount() ? FErrors[index].first : std::string();
}

// Returns a new instance, or null with a Python error set. The message is converted first because
// the "s" format expects UTF-8. Errors of the data layer's ECRError kind also get an error_code
// attribute; if setting that fails, the instance is given up.
PyObject* TPythonErrorType::CreateErrorInstance(PyObject* cls, const std::exception& e) {
  PyObject* instance = PyObject_CallFunction(cls, "s", AnsiToUtf8(e.what()).c_str());
  if (!instance) return nullptr;
  if (auto* cr = dynamic_cast<const ECRError*>(&e)) {
    if (!SetAttrString(instance, "error_code", std::to_string(cr->ErrorCode))) {
      Py_DECREF(instance);
      return nullptr;
    }
  }
  return instance;
}

void TPythonErrorType::ClearErrors() {
  for (auto& entry : FErrors) Py_XDECREF(entry.second);
  FErrors.clear();
}

// --- TPythonErrorHandler -----------------------------------------------------

TPythonErrorHandler::~TPythonErrorHandler() { Py_XDECREF(FHandler); }

// The new handler is retained before the old one is released, so the field never holds an object
// without a reference. Null removes the handler.
void TPythonErrorHandler::SetErrorHandler(PyObject* callable) {
  if (callable == FHandler) return;
  Py_XINCREF(callable);
  Py_XSETREF(FHandler, callable);
}

namespace {

// The class registered under name (the module prefix first), or null.
PyObject* FindClass(const std::string& name) {
  TPythonErrorType* errors = ModuleErrorTypes();
  if (!errors) return nullptr;
  PyObject* cls = errors->FindError(TPythonErrorType::GetModulePrefix() + name);
  return cls ? cls : errors->FindError(name);
}

std::string MissingClassText(const std::string& name) {
  return "exception class \"" + name + "\" does not exist";
}

}  // namespace

void TPythonErrorHandler::RaiseError(PyObject* cls, const std::string& message) {
  std::string text = AnsiToUtf8(message);
  // A message that is not valid UTF-8 still raises, with its bytes replaced.
  PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  // The failed decoding has already set its own Python error, which stays pending in place of the
  // message.
  if (!value) return;
  PyErr_SetObject(cls, value);
  Py_DECREF(value);
}

void TPythonErrorHandler::RaiseErrorObject(PyObject* cls, PyObject* instance) { PyErr_SetObject(cls, instance); }

void TPythonErrorHandler::RaiseErrorByName(const std::string& name, const std::string& message) {
  // ImportError is a Python built-in that Ready does not register, so it is answered before the
  // lookup.
  if (AsciiSameText(name, "ImportError")) return RaiseError(PyExc_ImportError, message);
  PyObject* cls = FindClass(name);
  // The original message is lost in this case; the text names the class that was not found.
  if (!cls) return RaiseError(PyExc_ImportError, MissingClassText(name));
  RaiseError(cls, message);
}

void TPythonErrorHandler::RaiseException(const std::string& name, const std::exception& e) {
  if (AsciiSameText(name, "ImportError")) return RaiseError(PyExc_ImportError, e.what());
  PyObject* cls = FindClass(name);
  if (!cls) return RaiseError(PyExc_ImportError, MissingClassText(name));
  // ModuleErrorTypes cannot be null here, since FindClass found a class through it.
  PyObject* instance = ModuleErrorTypes()->CreateErrorInstance(cls, e);
  if (instance) {
    PyErr_SetObject(cls, instance);
    Py_DECREF(instance);
  } else {
    // The failure to build the instance gives way to the original error, raised with its message
    // alone and without error_code.
    PyErr_Clear();
    RaiseError(cls, e.what());
  }
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and without one the program terminates. The specific handlers stand before
// std::exception, which would otherwise take those derived from it. defaultClass serves exceptions
// that do not settle their class themselves.
void TPythonErrorHandler::RaiseCurrentException(const char* defaultClass) noexcept {
  try {
    try {
      throw;
    } catch (const EPythonErrorSet&) {
      // Normally the Python error is already pending and is left as it is. This covers the case
      // where none is, because returning failure to Python without an exception is itself an
      // error.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "an error was reported without a Python exception");
    } catch (const EPythonError& e) {
      if (e.BuiltinClass)
        RaiseError(e.BuiltinClass, e.Message());
      else
        RaiseErrorByName(e.ClassName, e.Message());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const EJetValueError& e) {
      // Value errors from the storage engine become DataError whatever default the caller gave.
      RaiseException("DataError", e);
    } catch (const std::exception& e) {
      RaiseException(defaultClass, e);
    } catch (...) {
      RaiseErrorByName(defaultClass, "unknown error");
    }
  } catch (...) {
    // Raising itself failed (out of memory while building the message).
    PyErr_NoMemory();
  }
}

void PyDeallocGuardReport(PyObject* where) noexcept {
  // The type, not the object: the object is half torn down.
  PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(Py_TYPE(where)));
}

namespace {

PyObject* KeptInterrupt = nullptr;  // owned; only touched with the lock held

}  // namespace

// Returns true when the running work should stop. The interrupt is taken out of Python's error
// state and kept, so that the C++ code can unwind with no Python error pending; RaiseKeptInterrupt
// puts it back.
bool PythonInterruptHook() {
  // The pool's validation thread runs SQL too, without the lock.
  if (!PyGILState_Check()) return false;
  // Answers true on repeated calls until the kept interrupt is raised, and so never overwrites the
  // reference it owns.
  if (KeptInterrupt) return true;
  // Signal handlers are Python code and must not run while another exception is pending.
  if (PyErr_Occurred()) return false;
  // Nonzero means that a handler raised, as Python's default one does with KeyboardInterrupt on
  // Ctrl+C.
  if (PyErr_CheckSignals() == 0) return false;
  KeptInterrupt = TakeRaisedException();
  return KeptInterrupt != nullptr;
}

bool InterruptKept() noexcept { return KeptInterrupt != nullptr; }

// Returns true with the exception pending, or false with nothing changed. The pointer is emptied
// first, so an interrupt is raised once; PyErr_SetObject takes its own reference, after which the
// kept one is released.
bool RaiseKeptInterrupt() noexcept {
  if (!KeptInterrupt) return false;
  PyObject* raised = KeptInterrupt;
  KeptInterrupt = nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised)), raised);
  Py_DECREF(raised);
  return true;
}

// Clears the error state and returns the exception as a new reference the caller must release, or
// null if none was pending.
PyObject* TakeRaisedException() noexcept {
  if (!PyErr_Occurred()) return nullptr;
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Before Python 3.12 the fetched value may be null or a bare argument instead of an exception
  // object. Normalizing makes it an instance, and the traceback is then attached to it because
  // only the value is returned.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}
