// DB-API exception classes and error reporting at the Python boundary.
//
// The classes (Warning, Error, InterfaceError, DatabaseError and its six
// descendants) are created once per process by the error type and kept in a
// registry by name (case not regarded). Every backing object that can fail
// owns an error handler through which it raises them; a failure that
// carries a framework error code (ECRError) sets the instance's attribute
// `error_code` to the code as decimal text.
//
// C++ exceptions never cross a Python C frame: every entry called by Python
// runs its body through PyGuard (or PyDeallocGuard in a deallocator) and is
// itself noexcept (an exception that escaped the guard ends the process
// there instead of unwinding through CPython). The guard turns any
// exception into a Python one:
// - EPythonErrorSet: a C-API call failed and left its Python error set;
// - EPythonError: a misuse or state error of the module, raised as the
//   named module class (ProgrammingError, InterfaceError, ...) or as a
//   built-in class (BufferError, IndexError, ...);
// - std::bad_alloc: MemoryError;
// - any other exception: the entry's own class (OperationalError for the
//   data layer), with the message and, for framework errors, error_code.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

// A Python error is set already; the entry returns its failure value.
class EPythonErrorSet : public Exception {
public:
  EPythonErrorSet() : Exception("a Python exception is set") {}
};

// An error of the module raised as a module class by name, or as a built-in
// Python class when BuiltinClass is set.
class EPythonError : public Exception {
public:
  EPythonError(std::string className, std::string message)
      : Exception(std::move(message)), ClassName(std::move(className)) {}
  EPythonError(PyObject* builtinClass, std::string message)
      : Exception(std::move(message)), BuiltinClass(builtinClass) {}
  std::string ClassName;
  PyObject* BuiltinClass = nullptr;
};

[[noreturn]] void RaiseProgrammingError(const std::string& message);
[[noreturn]] void RaiseInterfaceError(const std::string& message);
[[noreturn]] void RaiseNotSupportedError(const std::string& message);
// When the Python error set says a value does not fit (OverflowError, a
// UnicodeError: an int beyond 64 bits, text UTF-8 cannot carry), raises a
// DataError "invalid value of " + what + ": " + the reason in its place;
// any other error stays set and this returns.
void RaiseUnfitValueAsDataError(const std::string& what);
// A null result of the C API: its error is set.
inline PyObject* PyCheck(PyObject* result) {
  if (!result) throw EPythonErrorSet();
  return result;
}
inline int PyCheck(int result) {
  if (result < 0) throw EPythonErrorSet();
  return result;
}

// The registry of exception classes.
class TPythonErrorType {
public:
  TPythonErrorType() = default;
  ~TPythonErrorType();
  TPythonErrorType(const TPythonErrorType&) = delete;
  TPythonErrorType& operator=(const TPythonErrorType&) = delete;

  // Creates the ten classes; false (Python error set) on failure.
  bool Ready();
  static std::string GetModulePrefix() { return std::string(); }
  PyObject* AddError(const std::string& name, PyObject* base, const char* doc);
  PyObject* AddErrorByBaseName(const std::string& name, const std::string& baseName, const char* doc);
  // Borrowed; null when not registered.
  PyObject* FindError(const std::string& name) const;
  int GetErrorCount() const { return static_cast<int>(FErrors.size()); }
  PyObject* GetError(int index) const;
  std::string GetErrorName(int index) const;
  // The class called with the message; error_code set for framework errors.
  // Null (error set) when the call fails.
  PyObject* CreateErrorInstance(PyObject* cls, const std::exception& e);
  void ClearErrors();

private:
  std::vector<std::pair<std::string, PyObject*>> FErrors;  // in creation order
};

class TPythonErrorHandler {
public:
  explicit TPythonErrorHandler(void* owner = nullptr) : FOwner(owner) {}
  ~TPythonErrorHandler();
  TPythonErrorHandler(const TPythonErrorHandler&) = delete;
  TPythonErrorHandler& operator=(const TPythonErrorHandler&) = delete;

  // These only set the Python error indicator.
  static void RaiseError(PyObject* cls, const std::string& message);
  static void RaiseErrorObject(PyObject* cls, PyObject* instance);
  static void RaiseErrorByName(const std::string& name, const std::string& message);
  static void RaiseException(const std::string& name, const std::exception& e);
  // Sets the Python error for the exception being handled (call only inside
  // a catch block); defaultClass names the class of data-layer failures.
  static void RaiseCurrentException(const char* defaultClass) noexcept;

  void SetErrorHandler(PyObject* callable);
  PyObject* GetErrorHandler() const { return FHandler; }
  void* GetOwner() const { return FOwner; }

private:
  void* FOwner;
  PyObject* FHandler = nullptr;  // None or a callable; never called by this module
};

// Takes the pending Python exception off the indicator: a new reference to
// the (normalised) exception object, or null when none is pending.
PyObject* TakeRaisedException() noexcept;

// Ctrl-C during an operation. The hook the module installs for the lower
// layers (platform/Interrupt.h) runs the Python signal handlers when the
// calling thread holds the interpreter lock; an exception they raise
// (KeyboardInterrupt) is kept aside while the operation fails through its
// own error path, and raised in place of that error when the operation
// returns to Python.
bool PythonInterruptHook();
// Sets the kept exception as the Python error (true), or answers false.
bool RaiseKeptInterrupt() noexcept;
bool InterruptKept() noexcept;

// Runs body and answers its result; any exception becomes a Python error
// (see the header comment) and the answer is failure. An interrupt kept
// during the body wins over both.
template <typename R, typename F>
R PyGuard(const char* defaultClass, R failure, F&& body) noexcept {
  try {
    R result = body();
    if (!InterruptKept()) return result;
    if constexpr (std::is_pointer_v<R>) Py_XDECREF(result);
    RaiseKeptInterrupt();
    return failure;
  } catch (...) {
    if (!RaiseKeptInterrupt()) TPythonErrorHandler::RaiseCurrentException(defaultClass);
    return failure;
  }
}

// Runs the body of a deallocator: a Python error pending on entry is kept;
// a failure of the body is reported with PyErr_WriteUnraisable.
void PyDeallocGuardReport(PyObject* where) noexcept;
template <typename F>
void PyDeallocGuard(PyObject* self, F&& body) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* pending = PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
#endif
  try {
    body();
  } catch (...) {
    TPythonErrorHandler::RaiseCurrentException("Error");
    PyDeallocGuardReport(self);
  }
  if (PyErr_Occurred()) PyDeallocGuardReport(self);
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(pending);
#else
  PyErr_Restore(type, value, traceback);
#endif
}
