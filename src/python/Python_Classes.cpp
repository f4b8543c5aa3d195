// Type wrappers, backing objects, the container adapter and the type-cast
// argument parser.
#include "python/Python_Classes.h"

#include <cstring>

#include "python/Python_DataTypeMap.h"
#include "python/Python_DbTypes.h"
#include "python/Python_Description.h"
#include "python/Python_Module.h"
#include "typemap/CRDataTypeMap.h"

// --- Type wrappers -------------------------------------------------------------

TPythonCustomType::TPythonCustomType() { FMethods.push_back(PyMethodDef{}); }

// Copies go into a deque because growing it at the end leaves earlier strings where they are, so
// pointers handed out before stay valid. Null passes through, which is how an entry goes without a
// docstring.
const char* TPythonCustomType::Keep(const char* text) {
  if (!text) return nullptr;
  FTexts.emplace_back(text);
  return FTexts.back().c_str();
}

// The entry goes in just before the closing zero entry, so the table ends properly after each
// call. The insert may reallocate the vector, so an address taken from Methods() earlier no longer
// holds.
void TPythonCustomType::AddMethod(const char* name, PyCFunction function, int flags, const char* doc) {
  FMethods.insert(FMethods.end() - 1, PyMethodDef{Keep(name), function, flags, Keep(doc)});
}

TPythonObjectType::TPythonObjectType(const std::string& name, Py_ssize_t basicSize, const char* doc)
    : FType(std::make_unique<PyTypeObject>()) {
  std::memset(FType.get(), 0, sizeof(PyTypeObject));
  PyObject* header = reinterpret_cast<PyObject*>(FType.get());
  Py_SET_REFCNT(header, 1);  // never released: the type lives as long as the process
  Py_SET_TYPE(header, &PyType_Type);
  FType->tp_name = Keep(name.c_str());
  FType->tp_basicsize = basicSize;
  // Py_TPFLAGS_BASETYPE lets Python code subclass the type, so an instance may be larger than
  // basicSize and of a type other than this one.
  FType->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  FType->tp_doc = Keep(doc);
  // The closing zero entries go in first; AddMember and AddGetSet insert before them. A size of 1
  // therefore means an empty table, which is what Ready tests.
  FMembers.push_back(PyMemberDef{});
  FGetSets.push_back(PyGetSetDef{});
}

// A readied static type is referred to by every instance and by the
// interpreter's caches; it is kept until the process ends, so the
// destructor leaves the type object alive.
TPythonObjectType::~TPythonObjectType() {
  if (FReady) (void)FType.release();
}

void TPythonObjectType::AddMember(const char* name, int type, Py_ssize_t offset, int flags, const char* doc) {
  FMembers.insert(FMembers.end() - 1, PyMemberDef{Keep(name), type, offset, flags, Keep(doc)});
}

// Name and docstring are copied, but closure is stored as given, so what it points to must live as
// long as the type.
void TPythonObjectType::AddGetSet(const char* name, getter get, setter set, const char* doc, void* closure) {
  FGetSets.insert(FGetSets.end() - 1, PyGetSetDef{Keep(name), get, set, Keep(doc), closure});
}

// The table addresses are taken here, so every Add call has to come before it: a later insert
// could move a vector and leave the type pointing at freed memory. Empty tables stay null.
bool TPythonObjectType::Ready() {
  if (Methods()[0].ml_name) FType->tp_methods = Methods();
  if (FMembers.size() > 1) FType->tp_members = FMembers.data();
  if (FGetSets.size() > 1) FType->tp_getset = FGetSets.data();
  if (PyType_Ready(FType.get()) < 0) return false;
  // Set only on success: the destructor then gives up the type object, while one that failed to
  // ready is still deleted with its owner.
  FReady = true;
  return true;
}

// --- Backing objects -------------------------------------------------------

void TPythonDbObject::AddTypeCast(uint16_t, uint16_t, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}
void TPythonDbObject::AddTypeCast(const std::string&, uint16_t, int32_t) {
  throw Exception("The AddTypeCast procedure must be overriden");
}
void TPythonDbObject::ClearTypeCast() { throw Exception("The ClearTypeCast procedure must be overriden"); }

// --- Container adapter -----------------------------------------------------

TPythonSequence::TPythonSequence(PyObject* object) : FKind(GetPythonKind(object)) {
  Py_XINCREF(object);
  FContainer = object;
  switch (FKind) {
    // A null object makes an empty sequence; a value of unknown kind counts as a single item.
    case ptUnknown:
      FCount = object ? 1 : 0;
      break;
    case ptTuple: FCount = PyTuple_GET_SIZE(object); break;
    case ptDict: FCount = PyDict_GET_SIZE(object); break;
    case ptList: FCount = PyList_GET_SIZE(object); break;
    case ptArray: {
      PyObject* list = PyCheck(PyObject_CallMethod(object, "tolist", nullptr));
      // Drops the reference to the array and keeps the list in its place. FKind stays ptArray, so
      // the later switches handle that kind as a list.
      Py_SETREF(FContainer, list);
      if (!PyList_Check(list)) throw Exception("cannot add an item to the array.array");
      FCount = PyList_GET_SIZE(list);
      break;
    }
    // The list replaces the iterator in FContainer before the loop runs, so from then on only the
    // caller's reference is sure to keep the iterator alive.
    case ptIterator: {
      PyObject* list = PyCheck(PyList_New(0));
      Py_SETREF(FContainer, list);
      while (PyObject* item = PyIter_Next(object)) {
        int rc = PyList_Append(list, item);
        Py_DECREF(item);
        if (rc < 0) {
          PyErr_Clear();
          throw Exception("cannot add an item to the iterator");
        }
      }
      // PyIter_Next returns null both at the end and on an error; only a pending Python error
      // tells them apart.
      PyCheck(PyErr_Occurred() ? -1 : 0);
      FCount = PyList_GET_SIZE(list);
      break;
    }
    default:
      FCount = 1;
      break;
  }
}

TPythonSequence::TPythonSequence(TPythonType kind, Py_ssize_t count, Py_ssize_t rowWidth)
    : FKind(kind), FCount(count < 1 ? 1 : count), FRowWidth(rowWidth < 0 ? 0 : rowWidth) {
  switch (kind) {
    case ptTuple:
      FContainer = PyCheck(PyTuple_New(FCount));
      // Placeholders keep a partly filled row a valid tuple, with no null slots, and give Append
      // and SetItem a reference to release when they store.
      for (Py_ssize_t i = 0; i < FCount; ++i) PyTuple_SET_ITEM(FContainer, i, Py_NewRef(Py_None));
      break;
    case ptList:
      FContainer = PyCheck(PyList_New(FCount));
      for (Py_ssize_t i = 0; i < FCount; ++i) PyList_SET_ITEM(FContainer, i, Py_NewRef(Py_None));
      break;
    case ptDict: FContainer = PyCheck(PyDict_New()); break;
    default: throw Exception("unsupported seqence type");
  }
}

TPythonSequence::~TPythonSequence() {
  Py_XDECREF(FKeys);
  Py_XDECREF(FValues);
  Py_XDECREF(FContainer);
}

PyObject* TPythonSequence::GetItem(Py_ssize_t index) {
  std::string name;
  return GetItem(index, name);
}

// The result is borrowed and the adapter's container, or its list of dict values, holds it. The
// name comes back empty for kinds other than a dict.
PyObject* TPythonSequence::GetItem(Py_ssize_t index, std::string& name) {
  name.clear();
  auto checked = [&](Py_ssize_t size) {
    // The bound is the container's size now, not FCount: a wrapped list is the caller's own and
    // may have shrunk since. With three items, 0 to 2 pass.
    if (index < 0 || index >= size) throw EPythonError(PyExc_IndexError, "index out of range");
  };
  switch (FKind) {
    case ptNone: return Py_None;
    case ptTuple: checked(PyTuple_GET_SIZE(FContainer)); return PyTuple_GET_ITEM(FContainer, index);
    case ptList: case ptArray: case ptIterator:
      checked(PyList_GET_SIZE(FContainer));
      return PyList_GET_ITEM(FContainer, index);
    case ptDict: {
      // Keys and values are listed together once, so one index reads both halves of an entry, and
      // later changes to the dict do not show.
      if (!FKeys) {
        FKeys = PyCheck(PyDict_Keys(FContainer));
        FValues = PyCheck(PyDict_Values(FContainer));
      }
      checked(PyList_GET_SIZE(FKeys));
      name = PyObjectToText(PyList_GET_ITEM(FKeys, index));
      return PyList_GET_ITEM(FValues, index);
    }
    default: return FContainer;
  }
}

// The pending Python error is cleared so that the exception thrown here is the one reported.
void TPythonSequence::StoreFailed() {
  PyErr_Clear();
  throw Exception(std::string("cannot add an item to the ") + PythonKindName(FKind));
}

// The caller's reference is used up on every path, failures included; kinds that cannot be
// appended to just release it. For a tuple FFilled is the next slot: a tuple of 3 takes three
// calls and the fourth throws.
void TPythonSequence::Append(PyObject* object) {
  switch (FKind) {
    case ptTuple:
      if (FFilled >= PyTuple_GET_SIZE(FContainer)) {
        Py_XDECREF(object);
        StoreFailed();
      }
      Py_SETREF(PyTuple_GET_ITEM(FContainer, FFilled), object);
      ++FFilled;
      break;
    case ptList: case ptArray: {
      // PyList_Append takes a reference of its own, so the caller's is released whether it
      // succeeds or not.
      int rc = PyList_Append(FContainer, object);
      Py_XDECREF(object);
      if (rc < 0) StoreFailed();
      ++FFilled;
      break;
    }
    default: Py_XDECREF(object); break;
  }
}

void TPythonSequence::SetItem(Py_ssize_t /*row*/, Py_ssize_t column, PyObject* object) {
  int rc = 0;
  switch (FKind) {
    case ptTuple:
      if (column < 0 || column >= PyTuple_GET_SIZE(FContainer)) {
        Py_XDECREF(object);
        StoreFailed();
      }
      Py_SETREF(PyTuple_GET_ITEM(FContainer, column), object);
      break;
    case ptList: case ptArray: case ptIterator:
      // No release on failure here: PyList_SetItem drops the object itself even when the index is
      // out of range.
      rc = PyList_SetItem(FContainer, column, object);  // steals object
      if (rc < 0) StoreFailed();
      break;
    default: Py_XDECREF(object); return;
  }
  // Counts stores, not distinct columns: writing column 0 twice adds 2. Append uses the same
  // counter as its tuple position, so the two do not mix on one tuple.
  ++FFilled;
}

void TPythonSequence::SetNamedItem(const std::string& name, PyObject* object) {
  if (FKind != ptDict) {
    Py_XDECREF(object);
    return;
  }
  // The dict takes its own reference, hence the release below. A repeated name replaces the
  // earlier value, and FFilled does not change.
  int rc = PyDict_SetItemString(FContainer, name.c_str(), object);
  Py_XDECREF(object);
  if (rc < 0) StoreFailed();
}

// --- Type-cast argument parser -----------------------------------------------

namespace {

// A Python type (or an int: text of at most n characters) as data type and
// length; false when it does not resolve.
bool ResolvePythonType(PyObject* type, uint16_t& dataType, int32_t& length) {
  // Both results are set before any return: data type 0 means unresolved and length -1 means none
  // was given.
  dataType = 0;
  length = -1;
  if (!type) return false;
  if (GetPythonKind(type) == ptLong) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(type, &overflow);
    if (n == -1 && PyErr_Occurred()) throw EPythonErrorSet();
    // An int too large for long long sets overflow without raising, so it is refused here along
    // with negatives. For example, 50 gives dtString with length 50, while 2147483648 returns
    // false.
    if (overflow || n < 0 || n > INT32_MAX) return false;
    dataType = dtString;
    length = static_cast<int32_t>(n);
    return true;
  }
  uint16_t subType = 0;
  dataType = PythonKindToDataType(GetTypeKind(type), 0, subType);
  return dataType != 0;
}

// The database type code of an int, known to the registry.
uint16_t CheckedDBType(PyObject* code) {
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(code, &overflow);
  if (n == -1 && PyErr_Occurred()) throw EPythonErrorSet();
  // The range is tested before the cast, which would otherwise wrap: 65537 would become 1 and
  // could pass as another type's code.
  if (overflow || n < 0 || n > UINT16_MAX || !ModuleTypeInfo(static_cast<uint16_t>(n)))
    RaiseProgrammingError("invalid database type");
  return static_cast<uint16_t>(n);
}

// Only an int, a str or a description names a rule, so a list nested inside a list is refused.
void AddOneRule(TPythonDbObject& target, PyObject* item, uint16_t dataType, int32_t length) {
  switch (GetPythonKind(item)) {
    case ptLong: {
      uint16_t code = CheckedDBType(item);
      target.AddTypeCast(code, dataType, length);
      break;
    }
    case ptUnicode: {
      std::string name(StrUtf8(item));
      target.AddTypeCast(name, dataType, length);
      break;
    }
    case ptDescription: {
      int code = reinterpret_cast<TPyDescriptionObject*>(item)->TypeCode;
      if (code < 0 || code > UINT16_MAX || !ModuleTypeInfo(static_cast<uint16_t>(code)))
        RaiseProgrammingError("invalid database type");
      target.AddTypeCast(static_cast<uint16_t>(code), dataType, length);
      break;
    }
    default: RaiseProgrammingError("incorrect argument type");
  }
}

}  // namespace

PyObject* AddTypeCastFromArgs(TPythonDbObject& target, PyObject* args) {
  return PyGuard("OperationalError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
    if (n < 1 || n > 2) RaiseProgrammingError("incorrect number of arguments");
    PyObject* first = PyTuple_GET_ITEM(args, 0);
    PyObject* pythonType = n == 2 ? PyTuple_GET_ITEM(args, 1) : nullptr;
    uint16_t dataType = 0;
    int32_t length = -1;
    bool resolved = ResolvePythonType(pythonType, dataType, length);
    TPythonType kind = GetPythonKind(first);
    // Only a dict may come without a usable second argument, since each of its values gives the
    // type for its own key.
    if (!resolved && kind != ptDict) RaiseProgrammingError("invalid python type");
    switch (kind) {
      case ptLong: case ptUnicode: case ptDescription:
        AddOneRule(target, first, dataType, length);
        break;
      case ptTuple: case ptList: {
        TPythonSequence items(first);
        // Rules are added as the items are read: if the third item is refused, nothing here takes
        // back the first two.
        for (Py_ssize_t i = 0; i < items.Count(); ++i) AddOneRule(target, items.GetItem(i), dataType, length);
        break;
      }
      case ptDict: {
        // The key itself (a code, a name or a description) names the rule.
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        TPyRef copy(PyCheck(PyDict_Copy(first)));  // the rules may run Python code
        while (PyDict_Next(copy.Get(), &pos, &key, &value)) {
          uint16_t itemType = 0;
          int32_t itemLength = -1;
          if (!ResolvePythonType(value, itemType, itemLength)) RaiseProgrammingError("invalid python type");
          AddOneRule(target, key, itemType, itemLength);
        }
        break;
      }
      case ptDbType: {
        PyObject* values = reinterpret_cast<TPyDbTypesObject*>(first)->Values;
        // An object without values adds no rule, and the call still succeeds.
        if (!values) break;
        // PyDict_Next needs a dict that does not change while it is walked; the copy also holds
        // the borrowed keys.
        TPyRef copy(PyCheck(PyDict_Copy(values)));
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(copy.Get(), &pos, &key, &value)) {
          // Only the keys matter here: each is a type code, and all of them get the one data type
          // and length from the second argument.
          uint16_t code = CheckedDBType(key);
          target.AddTypeCast(code, dataType, length);
        }
        break;
      }
      default: RaiseProgrammingError("incorrect argument type");
    }
    Py_RETURN_NONE;
  });
}
