// The Python kind classifier and the routines over the C API.
#include "python/Python_Types.h"

#include <cstring>

#include "python/Python_Error.h"

// The kind's numeric value is the index into the table, so the names must keep the order of the
// enumeration. A kind past the end reads as "Unknown".
const char* PythonKindName(TPythonType kind) {
  static const char* const names[] = {
      "Unknown", "None",  "type",     "int",         "float",       "Unicode",     "bytes",
      "binary",  "datetime.date", "datetime.time", "datetime.datetime", "bool", "tuple",
      "list",    "dict",  "array.array", "dbtype",  "description", "callable", "iterator",
      "specific", "NaN",  "Infinity", "-Infinity",   "Object",      "decimal.Decimal",
  };
  return kind < std::size(names) ? names[kind] : "Unknown";
}

// One set of types is shared by all callers and built on the first call. The reference is
// writable, so a change to an entry affects every later classification.
TPythonKnownTypes& PythonKnownTypes() {
  static TPythonKnownTypes types;
  return types;
}

namespace {

// A null base matches nothing, so a known type that has not been filled in is skipped instead of
// failing the classification.
bool IsSub(PyTypeObject* type, PyTypeObject* base) { return base && PyType_IsSubtype(type, base); }
bool IsSub(PyTypeObject* type, PyObject* base) {
  return base && PyType_Check(base) && PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(base));
}

}  // namespace

// Takes a type, not an instance: null or a non-type object gives ptUnknown. GetPythonKind passes
// the type of a value, GetInputSize the type object given as a size.
TPythonType GetTypeKind(PyObject* typeObject) {
  if (!typeObject || !PyType_Check(typeObject)) return ptUnknown;
  auto* type = reinterpret_cast<PyTypeObject*>(typeObject);
  const TPythonKnownTypes& known = PythonKnownTypes();
  // First match wins: bool before int, datetime before date.
  if (IsSub(type, &PyType_Type)) return ptType;
  if (IsSub(type, &PyBool_Type)) return ptBool;
  if (IsSub(type, &PyLong_Type)) return ptLong;
  if (IsSub(type, &PyUnicode_Type)) return ptUnicode;
  if (IsSub(type, &PyFloat_Type)) return ptFloat;
  if (IsSub(type, &PyTuple_Type)) return ptTuple;
  if (IsSub(type, &PyList_Type)) return ptList;
  if (IsSub(type, &PyDict_Type)) return ptDict;
  if (IsSub(type, known.Binary)) return ptBinary;  // a bytes subclass
  if (IsSub(type, &PyBytes_Type)) return ptBytes;
  if (IsSub(type, known.Array)) return ptArray;
  if (IsSub(type, known.DateTime)) return ptDateTime;
  if (IsSub(type, known.Date)) return ptDate;
  if (IsSub(type, known.Time)) return ptTime;
  if (IsSub(type, known.DbType)) return ptDbType;
  if (IsSub(type, known.Description)) return ptDescription;
  if (IsSub(type, known.Specific)) return ptSpecific;
  // These three match by identity, so a subclass of one falls through to the tests below.
  if (known.NaN && type == known.NaN) return ptNaN;
  if (known.Infinity && type == known.Infinity) return ptInfinity;
  if (known.NegInfinity && type == known.NegInfinity) return ptNegInfinity;
  if (IsSub(type, known.Decimal)) return ptDecimal;
  // Comes last, so that a type matched above keeps its own kind even if it can also be iterated.
  if (type->tp_iternext) return ptIterator;
  return ptUnknown;
}

// A null value is what Python hands an attribute setter on deletion, hence the wording.
std::string TypeNameOf(PyObject* value) { return value ? Py_TYPE(value)->tp_name : "nothing (it cannot be deleted)"; }

// A float holding NaN is still ptFloat here, as only the type is looked at; BindableValue tests
// the number itself.
TPythonType GetPythonKind(PyObject* object) {
  if (!object) return ptUnknown;
  if (object == Py_None) return ptNone;
  // The exact types of the usual values, which no earlier kind can match.
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyLong_Type) return ptLong;
  if (type == &PyUnicode_Type) return ptUnicode;
  if (type == &PyFloat_Type) return ptFloat;
  if (type == &PyBool_Type) return ptBool;
  if (type == &PyBytes_Type) return ptBytes;
  if (type == &PyTuple_Type) return ptTuple;
  if (type == &PyList_Type) return ptList;
  // Subclasses get here: an IntEnum member is not exactly an int, but its type derives from int,
  // so it becomes ptLong.
  TPythonType kind = GetTypeKind(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  // The iteration slot may be the interpreter's "not an iterator" stand-in.
  if (kind == ptIterator && !PyIter_Check(object)) kind = ptUnknown;
  // Callable is the last resort. A class never gets this far, since its own type derives from
  // `type` and gives ptType.
  if (kind == ptUnknown) {
    int has = PyObject_HasAttrString(object, "__call__");
    if (has > 0) kind = ptCallable;
  }
  return kind;
}

// Answers a new reference the caller must release, or null with no encoding error left pending.
// Bytes come back as they are, without a check that they hold UTF-8.
PyObject* ToUTF8Bytes(PyObject* object) {
  if (!object) return nullptr;
  if (PyUnicode_Check(object)) {
    PyObject* bytes = PyUnicode_AsUTF8String(object);
    if (!bytes) PyErr_Clear();
    return bytes;
  }
  if (PyBytes_Check(object)) return Py_NewRef(object);
  return nullptr;
}

// Null, None, other types and text that cannot be encoded all give an empty string, so the result
// cannot tell them apart. Copying by size keeps embedded zero bytes.
std::string PyObjectToText(PyObject* object) {
  if (!object || object == Py_None) return std::string();
  TPyRef bytes(ToUTF8Bytes(object));
  if (!bytes) return std::string();
  return std::string(PyBytes_AS_STRING(bytes.Get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.Get())));
}

// The view points into the UTF-8 form cached in the str object, so it is valid only while that
// object lives; TakeParamSize keeps such a pointer in its slot. On failure the Python error stays
// pending for ForParameter to turn into a DataError.
std::string_view StrUtf8(PyObject* str) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &size);
  if (!text) throw EPythonErrorSet();
  return std::string_view(text, static_cast<size_t>(size));
}

// Invalid UTF-8 gives null with the Python error pending, which SetAttrString reports as false.
PyObject* Utf8ToStr(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// The copy comes from new[], so its owner must release it with delete[].
char* StrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

// Counts positional and keyword arguments together: f(1, a=2) gives 2.
Py_ssize_t ArgumentCount(PyObject* args, PyObject* kwargs) {
  Py_ssize_t n = 0;
  if (args && args != Py_None && PyTuple_Check(args)) n += PyTuple_GET_SIZE(args);
  if (kwargs && kwargs != Py_None && PyDict_Check(kwargs)) n += PyDict_GET_SIZE(kwargs);
  return n;
}

bool SetAttrBool(PyObject* object, const char* name, bool value) {
  return PyObject_SetAttrString(object, name, value ? Py_True : Py_False) == 0;
}

// The attribute takes its own reference, so the temporary number is released here. On false the
// Python error is still pending.
bool SetAttrInt(PyObject* object, const char* name, int value) {
  TPyRef v(PyLong_FromLong(value));
  return v && PyObject_SetAttrString(object, name, v.Get()) == 0;
}

bool SetAttrString(PyObject* object, const char* name, const std::string& value) {
  TPyRef v(Utf8ToStr(value));
  return v && PyObject_SetAttrString(object, name, v.Get()) == 0;
}

// Answers a new reference, or null with the error cleared: a module that fails to import and a
// missing attribute look the same to the caller.
PyObject* ImportAttribute(const char* module, const char* name) {
  TPyRef m(PyImport_ImportModule(module));
  PyObject* attribute = m ? PyObject_GetAttrString(m.Get(), name) : nullptr;
  if (!attribute) PyErr_Clear();
  return attribute;
}
