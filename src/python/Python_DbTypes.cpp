// Type objects, the `specific` type and the special numbers.
#include "python/Python_DbTypes.h"

#include "python/Python_Consts.h"
#include "python/Python_Module.h"

namespace {

// Implements the groups of database type codes and the special number objects as hand-filled
// Python type slots. A group wraps one dict of code to type name, created by NewDbTypes after the
// plain allocation, and the length, item, membership and equality slots all read that dict. Until
// it exists the slots treat the group as empty, so an instance made straight from the type still
// works. The special numbers carry no data: their kind comes from their type, and comparison, repr
// and negation are decided from that or from object identity.
TPyDbTypesObject* AsDbTypes(PyObject* self) { return reinterpret_cast<TPyDbTypesObject*>(self); }

void DbTypesDealloc(PyObject* self) noexcept {
  PyDeallocGuard(self, [&] {
    delete[] AsDbTypes(self)->Name;
    AsDbTypes(self)->Name = nullptr;
    Py_CLEAR(AsDbTypes(self)->Values);
  });
  // Comes last and outside the guarded cleanup: the name and the dict are reached through this
  // memory, so they must be released first.
  Py_TYPE(self)->tp_free(self);
}

PyObject* DbTypesStr(PyObject* self) noexcept {
  PyObject* values = AsDbTypes(self)->Values;
  return values ? PyObject_Str(values) : PyUnicode_FromString("{}");
}

Py_ssize_t DbTypesLength(PyObject* self) noexcept {
  PyObject* values = AsDbTypes(self)->Values;
  return values ? PyDict_GET_SIZE(values) : 0;
}

// Walks the dict from its start to the wanted entry, so access costs time in proportion to the
// index. Python adds the length to a negative index before calling this slot: with three entries
// -1 arrives as 2, while -4 arrives as -1 and is refused here.
PyObject* DbTypesItem(PyObject* self, Py_ssize_t index) noexcept {
  PyObject* values = AsDbTypes(self)->Values;
  Py_ssize_t pos = 0, i = 0;
  PyObject *key, *value;
  while (values && index >= 0 && PyDict_Next(values, &pos, &key, &value)) {
    if (i++ == index) return PyTuple_Pack(2, key, value);
  }
  // IndexError is also what ends a for loop over the group, since iteration runs through this
  // slot.
  PyErr_SetNone(PyExc_IndexError);
  return nullptr;
}

// An int is looked up as a key, a str is searched among the values. The str comparison is exact,
// so a name must be given in the lower case in which the dict holds it.
int DbTypesContains(PyObject* self, PyObject* item) noexcept {
  return PyGuard("ProgrammingError", -1, [&] {
    PyObject* values = AsDbTypes(self)->Values;
    switch (GetPythonKind(item)) {
      case ptLong: return values ? PyCheck(PyDict_Contains(values, item)) : 0;
      case ptUnicode: {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (values && PyDict_Next(values, &pos, &key, &value)) {
          int same = PyUnicode_Check(value) ? PyUnicode_Compare(value, item) : -1;
          // PyUnicode_Compare returns -1 both for "less than" and for failure; the pending error
          // tells them apart.
          if (same == -1 && PyErr_Occurred()) throw EPythonErrorSet();
          if (same == 0) return 1;
        }
        return 0;
      }
      default: RaiseNotSupportedError("incorrect argument type");
    }
  });
}

// A type object equals each type code it holds (so that a column's type
// code compares equal to its group), and itself.
PyObject* DbTypesCompare(PyObject* self, PyObject* other, int op) noexcept {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  int equal;
  if (self == other) {
    equal = 1;
  } else if (PyLong_Check(other) && !PyBool_Check(other)) {
    PyObject* values = AsDbTypes(self)->Values;
    equal = values ? PyDict_Contains(values, other) : 0;
    // A failed dict lookup gives -1, which would otherwise count as equal below.
    if (equal < 0) return nullptr;
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  // Equality is worked out once and turned round for !=: with equal 1 and Py_NE, true == false
  // gives False.
  return Py_NewRef((equal != 0) == (op == Py_EQ) ? Py_True : Py_False);
}

// The infinities compare by identity, so a second instance of the same type is not equal to the
// first. The ordering operators match neither test below and answer False.
PyObject* SpecialNumberCompare(PyObject* self, PyObject* other, int op) noexcept {
  // NaN equals only NaN objects; every other comparison is False.
  bool otherIsNaN = GetPythonKind(other) == ptNaN;
  bool selfIsNaN = GetPythonKind(self) == ptNaN;
  bool result = false;
  if (op == Py_EQ) result = selfIsNaN ? otherIsNaN : self == other;
  if (op == Py_NE) result = selfIsNaN ? !otherIsNaN : self != other;
  return Py_NewRef(result ? Py_True : Py_False);
}

PyObject* InfinityNegative(PyObject*) noexcept {
  // Hands out the module's shared object where there is one, because identity comparison makes
  // -Infinity == -Infinity hold only if both negations return the same object.
  if (ModuleInstance && ModuleInstance->NegInfinity()) return Py_NewRef(ModuleInstance->NegInfinity());
  return PyObject_CallNoArgs(ModuleTypeInstance->NegInfinityType().TypeObject());
}

PyObject* SpecialNumberRepr(PyObject* self) noexcept {
  return PyUnicode_FromString(PythonKindName(GetPythonKind(self)));
}

const char* SpecialNumberDoc(TPythonType kind) {
  switch (kind) {
    case ptNaN: return DocString(TDoc::NaN);
    case ptInfinity: return DocString(TDoc::Infinity);
    default: return DocString(TDoc::NegInfinity);
  }
}

}  // namespace

TPythonDbTypesType::TPythonDbTypesType()
    : TPythonSequenceType(ModuleInfo().GetModuleName() + ".dbtype", sizeof(TPyDbTypesObject),
                          DocString(TDoc::DbTypes)) {
  // The members are read-only, and a null field reads as None, which is what an instance not made
  // by NewDbTypes shows.
  AddMember("name", T_STRING, offsetof(TPyDbTypesObject, Name), READONLY, nullptr);
  AddMember("values", T_OBJECT, offsetof(TPyDbTypesObject, Values), READONLY, nullptr);
  FSequence.sq_length = DbTypesLength;
  FSequence.sq_item = DbTypesItem;
  FSequence.sq_contains = DbTypesContains;
  FType->tp_as_sequence = &FSequence;
  FType->tp_new = PyType_GenericNew;
  FType->tp_dealloc = DbTypesDealloc;
  FType->tp_str = DbTypesStr;
  FType->tp_richcompare = DbTypesCompare;
  // Equality with the codes does not make the groups unhashable: they stay
  // keys by identity, as they were.
  FType->tp_hash = PyBaseObject_Type.tp_hash;
}

// Returns a new reference. The local reference owns the object until Release, so a failure on the
// way frees it through DbTypesDealloc. The name is a private copy because that function frees it
// with delete[].
PyObject* NewDbTypes(const std::string& name) {
  TPyRef object(PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->DbTypesType().TypeObject())));
  auto* self = AsDbTypes(object.Get());
  Py_XSETREF(self->Values, PyCheck(PyDict_New()));
  delete[] self->Name;
  self->Name = StrDup(name.c_str());
  return object.Release();
}

TPythonSpecificType::TPythonSpecificType()
    : TPythonObjectType(ModuleInfo().GetModuleName() + "." + GetTypeName(), sizeof(PyObject),
                        DocString(TDoc::Specific)) {
  FType->tp_new = PyType_GenericNew;
}

TPythonSpecialNumberType::TPythonSpecialNumberType(TPythonType numberKind)
    : TPythonObjectType(ModuleInfo().GetModuleName() + "." + PythonKindName(numberKind), sizeof(PyObject),
                        SpecialNumberDoc(numberKind)),
      FKind(numberKind) {
  FType->tp_new = PyType_GenericNew;
  FType->tp_richcompare = SpecialNumberCompare;
  FType->tp_repr = SpecialNumberRepr;
  // Only positive Infinity gets a number table here; the slots of FNumber other than negation stay
  // null.
  if (numberKind == ptInfinity) {
    FNumber.nb_negative = InfinityNegative;
    FType->tp_as_number = &FNumber;
  }
}
