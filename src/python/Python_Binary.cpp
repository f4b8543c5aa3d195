// The `binary` type.
#include "python/Python_Binary.h"

#include "python/Python_Consts.h"
#include "python/Python_Module.h"

namespace {

std::string_view BytesOf(PyObject* bytes) {
  return std::string_view(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
}

// The bytes object a value makes: a str's whole UTF-8 text, or a copy of
// a buffer exporter's bytes.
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

// An instance of the type (or of a subclass) holding the bytes of `bytes`.
PyObject* MakeBinary(PyTypeObject* type, PyObject* bytes) {
  TPyRef args(PyCheck(PyTuple_Pack(1, bytes)));
  return PyCheck(PyBytes_Type.tp_new(type, args.Get(), nullptr));
}

// The one value given, positionally or as "value"; null when the call
// gives another number of arguments.
PyObject* GivenValue(PyObject* args, PyObject* kwargs) {
  if (ArgumentCount(args, kwargs) != 1) return nullptr;
  if (args && PyTuple_GET_SIZE(args) == 1) return PyTuple_GET_ITEM(args, 0);
  return kwargs ? PyDict_GetItemString(kwargs, "value") : nullptr;
}

PyObject* BinaryNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // Without arguments (the allocation alone) an empty value; a wrong
    // number of arguments is refused when the instance is initialised.
    PyObject* value = GivenValue(args, kwargs);
    TPyRef bytes(value ? MakeValue(value) : PyCheck(PyBytes_FromStringAndSize(nullptr, 0)));
    return MakeBinary(type, bytes.Get());
  });
}

int BinaryInit(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return PyGuard("ProgrammingError", -1, [&] {
    if (!GivenValue(args, kwargs)) RaiseProgrammingError("incorrect number of arguments");
    return 0;
  });
}

// The bytes as a plain bytes object.
PyObject* PlainBytes(PyObject* self) {
  return PyCheck(PyBytes_FromStringAndSize(PyBytes_AS_STRING(self), PyBytes_GET_SIZE(self)));
}

PyObject* BinaryGetValue(PyObject* self, void*) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&] { return PlainBytes(self); });
}

PyObject* BinaryRepr(PyObject* self) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&] {
    TPyRef bytes(PlainBytes(self));
    return PyCheck(PyUnicode_FromFormat("<%s object at %p; value=%R>", Py_TYPE(self)->tp_name, self, bytes.Get()));
  });
}

// The bytes of an equality operand; false when it has none to compare.
bool OperandBytes(PyObject* other, std::string_view& bytes) {
  if (PyUnicode_Check(other)) {
    bytes = StrUtf8(other);
    return true;
  }
  if (PyBytes_Check(other)) {
    bytes = BytesOf(other);
    return true;
  }
  return false;
}

// Equality as bytes, and with a str of the same UTF-8 text; order as
// bytes.
PyObject* BinaryCompare(PyObject* self, PyObject* other, int op) noexcept {
  if (op != Py_EQ && op != Py_NE) return PyBytes_Type.tp_richcompare(self, other, op);
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    std::string_view theirs;
    if (!PyBytes_Check(self) || !OperandBytes(other, theirs)) Py_RETURN_NOTIMPLEMENTED;
    return Py_NewRef((op == Py_EQ) == (BytesOf(self) == theirs) ? Py_True : Py_False);
  });
}

// Pickled as a call of the type with its bytes: an equal `binary`.
PyObject* BinaryReduce(PyObject* self, PyObject*) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyRef bytes(PlainBytes(self));
    return PyCheck(Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(Py_TYPE(self)), bytes.Get()));
  });
}

}  // namespace

TPythonBinaryType::TPythonBinaryType()
    : TPythonObjectType(ModuleInfo().GetModuleName() + ".binary", PyBytes_Type.tp_basicsize,
                        DocString(TDoc::BinaryType)) {
  FType->tp_base = &PyBytes_Type;
  FType->tp_itemsize = PyBytes_Type.tp_itemsize;
  AddGetSet("value", BinaryGetValue, nullptr, DocString(TDoc::BinaryValue));
  AddMethod("__reduce__", BinaryReduce, METH_NOARGS, "Pickling support: the type called with the bytes.");
  FType->tp_new = BinaryNew;
  FType->tp_init = BinaryInit;
  FType->tp_repr = BinaryRepr;
  FType->tp_str = PyBytes_Type.tp_repr;
  FType->tp_richcompare = BinaryCompare;
  // It hashes as its bytes (a type that compares by a rule of its own
  // inherits no hash): equal to bytes, equal hashes; a str it equals
  // hashes otherwise, as bytes and str do.
  FType->tp_hash = PyBytes_Type.tp_hash;
}

PyObject* NewBinary(const void* data, Py_ssize_t size) {
  TPyRef bytes(PyCheck(PyBytes_FromStringAndSize(static_cast<const char*>(data), size < 0 ? 0 : size)));
  return MakeBinary(ModuleTypeInstance->BinaryType().Type(), bytes.Get());
}
