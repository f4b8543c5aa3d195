// The `binary` type.
#include "python/Python_Binary.h"

#include <cstring>

#include "python/Python_Consts.h"
#include "python/Python_Module.h"

namespace {

TPyBinaryObject* AsBinary(PyObject* self) { return reinterpret_cast<TPyBinaryObject*>(self); }

// The bytes object a value sets: a str's whole UTF-8 text, or a copy of a
// buffer exporter's bytes.
PyObject* MakeValue(PyObject* value) {
  if (PyUnicode_Check(value)) {
    std::string_view text = StrUtf8(value);
    return PyCheck(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  }
  if (value && PyObject_CheckBuffer(value)) {
    Py_buffer view;
    PyCheck(PyObject_GetBuffer(value, &view, PyBUF_ND));
    PyObject* bytes = PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len);
    PyBuffer_Release(&view);
    return PyCheck(bytes);
  }
  throw EPythonError(PyExc_BufferError, "incorrect argument type");
}

int BinaryInit(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard("ProgrammingError", -1, [&] {
    PyObject* value = nullptr;
    Py_ssize_t n = ArgumentCount(args, kwargs);
    if (n == 1 && args && PyTuple_GET_SIZE(args) == 1) {
      value = PyTuple_GET_ITEM(args, 0);
    } else if (n == 1 && kwargs) {
      value = PyDict_GetItemString(kwargs, "value");
    }
    if (!value) RaiseProgrammingError("incorrect number of arguments");
    Py_XSETREF(AsBinary(self)->Value, MakeValue(value));
    return 0;
  });
}

void BinaryDealloc(PyObject* self) noexcept {
  PyDeallocGuard(self, [&] { Py_CLEAR(AsBinary(self)->Value); });
  Py_TYPE(self)->tp_free(self);
}

PyObject* BinaryGetValue(PyObject* self, void*) noexcept {
  PyObject* value = AsBinary(self)->Value;
  return Py_NewRef(value ? value : Py_None);
}

int BinarySetValue(PyObject* self, PyObject* value, void*) noexcept {
  return PyGuard("ProgrammingError", -1, [&] {
    // Deleting the attribute clears the value.
    Py_XSETREF(AsBinary(self)->Value, value ? MakeValue(value) : nullptr);
    return 0;
  });
}

PyObject* BinaryRepr(PyObject* self) noexcept {
  PyObject* value = AsBinary(self)->Value;
  if (!value) return PyUnicode_FromFormat("<%s object at %p; value=b''>", Py_TYPE(self)->tp_name, self);
  return PyUnicode_FromFormat("<%s object at %p; value=%R>", Py_TYPE(self)->tp_name, self, value);
}

PyObject* BinaryStr(PyObject* self) noexcept {
  PyObject* value = AsBinary(self)->Value;
  return value ? PyObject_Repr(value) : PyUnicode_FromString("b''");
}

// The bytes of a comparison operand; false when it has none to compare.
bool OperandBytes(PyObject* other, std::string_view& bytes) {
  if (PyUnicode_Check(other)) {
    bytes = StrUtf8(other);
    return true;
  }
  if (PyBytes_Check(other)) {
    bytes = std::string_view(PyBytes_AS_STRING(other), static_cast<size_t>(PyBytes_GET_SIZE(other)));
    return true;
  }
  if (GetPythonKind(other) == ptBinary) {
    PyObject* value = AsBinary(other)->Value;
    bytes = value ? std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)))
                  : std::string_view();
    return true;
  }
  return false;
}

PyObject* BinaryCompare(PyObject* self, PyObject* other, int op) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    std::string_view mine, theirs;
    if ((op != Py_EQ && op != Py_NE) || !OperandBytes(self, mine) || !OperandBytes(other, theirs))
      Py_RETURN_NOTIMPLEMENTED;
    bool equal = mine == theirs;
    return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
  });
}

int BinaryGetBuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
  if (!view) {
    PyErr_SetObject(PyExc_BufferError, self);
    return -1;
  }
  PyObject* value = AsBinary(self)->Value;
  static char empty[1] = {0};
  if (!value) return PyBuffer_FillInfo(view, self, empty, 0, 1, flags);
  // The view's owner is the held bytes object, so it outlives a later
  // change of the value.
  return PyBuffer_FillInfo(view, value, PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), 1, flags);
}

// The held bytes object (an empty one when no value is held), new
// reference: length, indexing, slicing and `in` are those of bytes.
PyObject* HeldBytes(PyObject* self) {
  PyObject* value = AsBinary(self)->Value;
  return value ? Py_NewRef(value) : PyCheck(PyBytes_FromStringAndSize(nullptr, 0));
}

Py_ssize_t BinaryLength(PyObject* self) noexcept {
  PyObject* value = AsBinary(self)->Value;
  return value ? PyBytes_GET_SIZE(value) : 0;
}

PyObject* BinarySubscript(PyObject* self, PyObject* key) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyRef bytes(HeldBytes(self));
    return PyCheck(PyObject_GetItem(bytes.Get(), key));
  });
}

int BinaryContains(PyObject* self, PyObject* item) noexcept {
  return PyGuard("ProgrammingError", -1, [&] {
    TPyRef bytes(HeldBytes(self));
    const int found = PySequence_Contains(bytes.Get(), item);
    if (found < 0) throw EPythonErrorSet();
    return found;
  });
}

// Pickled as a call of the type with its bytes: an equal `binary`.
PyObject* BinaryReduce(PyObject* self, PyObject*) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyRef bytes(HeldBytes(self));
    return PyCheck(Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(Py_TYPE(self)), bytes.Get()));
  });
}

}  // namespace

TPythonBinaryType::TPythonBinaryType()
    : TPythonMappingType(ModuleInfo().GetModuleName() + ".binary", sizeof(TPyBinaryObject),
                        DocString(TDoc::BinaryType)) {
  AddGetSet("value", BinaryGetValue, BinarySetValue, DocString(TDoc::BinaryValue));
  FBuffer.bf_getbuffer = BinaryGetBuffer;
  FType->tp_as_buffer = &FBuffer;
  FSequence.sq_length = BinaryLength;
  FSequence.sq_contains = BinaryContains;
  FType->tp_as_sequence = &FSequence;
  FMapping.mp_length = BinaryLength;
  FMapping.mp_subscript = BinarySubscript;
  FType->tp_as_mapping = &FMapping;
  AddMethod("__reduce__", BinaryReduce, METH_NOARGS, "Pickling support: the type called with the bytes.");
  FType->tp_new = PyType_GenericNew;
  FType->tp_init = BinaryInit;
  FType->tp_dealloc = BinaryDealloc;
  FType->tp_repr = BinaryRepr;
  FType->tp_str = BinaryStr;
  FType->tp_richcompare = BinaryCompare;
}

PyObject* NewBinary(const void* data, Py_ssize_t size) {
  TPyRef bytes(PyCheck(PyBytes_FromStringAndSize(static_cast<const char*>(data), size < 0 ? 0 : size)));
  return PyCheck(PyObject_CallOneArg(ModuleTypeInstance->BinaryType().TypeObject(), bytes.Get()));
}
