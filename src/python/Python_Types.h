// Python kinds and the small routines over the Python C API that the whole
// module uses.
//
// Every Python object the module receives (connection-string values,
// parameters, type-cast rules, containers) is first classified into a
// Python kind (TPythonType); the kind decides how it is read and which data
// type it gets. The kinds of the module's own objects are recognised by
// their types, which the module registers in PythonKnownTypes() when it is
// readied; the types of the standard modules (datetime, array, decimal) are
// registered when they are imported.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

enum TPythonType : uint8_t {
  ptUnknown = 0,
  ptNone = 1,
  ptType = 2,
  ptLong = 3,
  ptFloat = 4,
  ptUnicode = 5,
  ptBytes = 6,
  ptBinary = 7,
  ptDate = 8,
  ptTime = 9,
  ptDateTime = 10,
  ptBool = 11,
  ptTuple = 12,
  ptList = 13,
  ptDict = 14,
  ptArray = 15,
  ptDbType = 16,
  ptDescription = 17,
  ptCallable = 18,
  ptIterator = 19,
  ptSpecific = 20,
  ptNaN = 21,
  ptInfinity = 22,
  ptNegInfinity = 23,
  ptObject = 24,
  // decimal.Decimal: exact numbers (Access Decimal and Currency) in both
  // directions.
  ptDecimal = 25,
};

// The display name of a kind ("int", "Unicode", "array.array", ...).
const char* PythonKindName(TPythonType kind);

// The types the classifier recognises besides the built-in ones; null until
// registered.
struct TPythonKnownTypes {
  PyTypeObject* Binary = nullptr;
  PyTypeObject* DbType = nullptr;
  PyTypeObject* Description = nullptr;
  PyTypeObject* Specific = nullptr;
  PyTypeObject* NaN = nullptr;
  PyTypeObject* Infinity = nullptr;
  PyTypeObject* NegInfinity = nullptr;
  PyObject* Array = nullptr;     // array.array
  PyObject* Date = nullptr;      // datetime.date
  PyObject* DateTime = nullptr;  // datetime.datetime
  PyObject* Time = nullptr;      // datetime.time
  PyObject* Decimal = nullptr;   // decimal.Decimal
};
TPythonKnownTypes& PythonKnownTypes();

// The kind of an object (null allowed: ptUnknown).
TPythonType GetPythonKind(PyObject* object);
// The kind of a type object.
TPythonType GetTypeKind(PyObject* type);
// The name of a value's type, for messages ("str", "float"); no value (an
// attribute being deleted) is named as such.
std::string TypeNameOf(PyObject* value);

// --- Routines over the C API ------------------------------------------------

// Owns one strong reference (or none).
class TPyRef {
public:
  TPyRef() = default;
  explicit TPyRef(PyObject* object) : FObject(object) {}  // takes over the reference
  ~TPyRef() { Py_XDECREF(FObject); }
  TPyRef(TPyRef&& other) noexcept : FObject(other.Release()) {}
  TPyRef& operator=(TPyRef&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  TPyRef(const TPyRef&) = delete;
  TPyRef& operator=(const TPyRef&) = delete;
  PyObject* Get() const { return FObject; }
  PyObject* Release() {
    PyObject* o = FObject;
    FObject = nullptr;
    return o;
  }
  void Reset(PyObject* object = nullptr) { Py_XSETREF(FObject, object); }
  explicit operator bool() const { return FObject != nullptr; }

private:
  PyObject* FObject = nullptr;
};

// A str as UTF-8 bytes, bytes with a new reference; null (no error set)
// for anything else.
PyObject* ToUTF8Bytes(PyObject* object);
// None, or a value ToUTF8Bytes refuses, gives ""; otherwise the UTF-8 text,
// embedded NULs included.
std::string PyObjectToText(PyObject* object);
// The UTF-8 text of a str, all of it (embedded NULs included); raises the
// Python error (EPythonErrorSet) when it cannot be encoded.
std::string_view StrUtf8(PyObject* str);
// A str from UTF-8 bytes, strictly; null with the Python error set.
PyObject* Utf8ToStr(std::string_view text);
// A private heap copy of a text (null for null); free with delete[].
char* StrDup(const char* text);
// Positional plus keyword arguments (null or None count 0).
Py_ssize_t ArgumentCount(PyObject* args, PyObject* kwargs);
// Attribute setters; false with the Python error set on failure.
bool SetAttrBool(PyObject* object, const char* name, bool value);
bool SetAttrInt(PyObject* object, const char* name, int value);
bool SetAttrString(PyObject* object, const char* name, const std::string& value);

// Imports `module` and answers a new reference to its attribute `name`;
// null (error cleared) when either fails.
PyObject* ImportAttribute(const char* module, const char* name);
