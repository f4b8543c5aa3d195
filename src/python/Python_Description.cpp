// The `description` type.
#include "python/Python_Description.h"

#include "platform/Strings.h"
#include "python/Python_Consts.h"
#include "python/Python_Module.h"
#include "typemap/CRDataTypeMap.h"

namespace {

// Presents one result set column both as an object with named members and as a sequence of seven
// items. NewDescription creates the object through its Python type, so DescriptionInit first puts
// the fields into a known empty state, and then fills them from the column information.
// DescriptionItem is the single place that turns fields into items; slices, comparison and hashing
// go through a tuple built from it, which keeps them consistent with one another. Plain indexes
// and iteration reach DescriptionItem without building the tuple.
constexpr Py_ssize_t DescriptionItems = 7;

TPyDescriptionObject* AsDescription(PyObject* self) { return reinterpret_cast<TPyDescriptionObject*>(self); }

// Numbers the five owned object fields 0 to 4 so that they can be cleared and indexed in a loop.
// An index of 4 or above gives NullOk, so callers must stay within the range.
PyObject*& ObjectField(TPyDescriptionObject* d, int index) {
  switch (index) {
    case 0: return d->DisplaySize;
    case 1: return d->InternalSize;
    case 2: return d->Precision;
    case 3: return d->Scale;
    default: return d->NullOk;
  }
}

// Works on a freshly allocated object, whose fields are zero, and on one already filled: delete[]
// and Py_XSETREF both accept null and release what was there.
void ClearDescription(TPyDescriptionObject* d) {
  delete[] d->Name;
  d->Name = nullptr;
  d->TypeCode = 0;
  for (int i = 0; i < 5; ++i) Py_XSETREF(ObjectField(d, i), Py_NewRef(Py_None));
}

// Ignores its arguments. Calling __init__ again on a filled description resets it to the empty
// state.
int DescriptionInit(PyObject* self, PyObject*, PyObject*) noexcept {
  ClearDescription(AsDescription(self));
  return 0;
}

void DescriptionDealloc(PyObject* self) noexcept {
  PyDeallocGuard(self, [&] {
    auto* d = AsDescription(self);
    delete[] d->Name;
    d->Name = nullptr;
    for (int i = 0; i < 5; ++i) Py_CLEAR(ObjectField(d, i));
  });
  Py_TYPE(self)->tp_free(self);
}

Py_ssize_t DescriptionLength(PyObject*) noexcept { return DescriptionItems; }

// Returns a new reference. Items 2 to 6 are the object fields 0 to 4, so item 4, the precision, is
// field 2.
PyObject* DescriptionItem(PyObject* self, Py_ssize_t index) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    auto* d = AsDescription(self);
    switch (index) {
      case 0: return d->Name ? PyCheck(Utf8ToStr(d->Name)) : Py_NewRef(Py_None);
      case 1: return PyCheck(PyLong_FromLong(d->TypeCode));
      case 2: case 3: case 4: case 5: case 6: {
        PyObject* value = ObjectField(d, static_cast<int>(index - 2));
        return Py_NewRef(value ? value : Py_None);
      }
      // Besides refusing bad indexes, this IndexError stops iteration after item 6.
      default: throw EPythonError(PyExc_IndexError, "index out of range");
    }
  });
}

// The seven items as a tuple: what slicing and comparison work on.
PyObject* DescriptionTuple(PyObject* self) {
  TPyRef tuple(PyCheck(PyTuple_New(DescriptionItems)));
  // PyTuple_SET_ITEM takes over the new reference that DescriptionItem returns. If an item fails,
  // the partly filled tuple is dropped; its unset slots are null, which tuple deallocation allows.
  for (Py_ssize_t i = 0; i < DescriptionItems; ++i) PyTuple_SET_ITEM(tuple.Get(), i, PyCheck(DescriptionItem(self, i)));
  return tuple.Release();
}

// An index (negative ones from the end) or a slice, as a tuple answers it.
PyObject* DescriptionSubscript(PyObject* self, PyObject* key) noexcept {
  if (PyIndex_Check(key)) {
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    // -1 is a valid index as well as the error result, so the pending error decides.
    if (index == -1 && PyErr_Occurred()) return nullptr;
    // The mapping slot receives negative indexes unchanged, so the length is added here: -1
    // becomes 6, while -8 becomes -1 and ends in IndexError.
    return DescriptionItem(self, index < 0 ? index + DescriptionItems : index);
  }
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    TPyRef tuple(DescriptionTuple(self));
    return PyCheck(PyObject_GetItem(tuple.Get(), key));
  });
}

// Equal to the tuple of its items (and to a description of the same
// items); ordered as that tuple.
PyObject* DescriptionCompare(PyObject* self, PyObject* other, int op) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const bool description = GetPythonKind(other) == ptDescription;
    // For other types Python goes on to try the other operand, so == with a list is simply False
    // instead of an error.
    if (!description && !PyTuple_Check(other)) Py_RETURN_NOTIMPLEMENTED;
    TPyRef mine(DescriptionTuple(self));
    // Both branches yield a new reference, because TPyRef releases what it holds.
    TPyRef theirs(description ? DescriptionTuple(other) : Py_NewRef(other));
    return PyCheck(PyObject_RichCompare(mine.Get(), theirs.Get(), op));
  });
}

// The hash of the tuple it equals.
Py_hash_t DescriptionHash(PyObject* self) noexcept {
  return PyGuard("ProgrammingError", static_cast<Py_hash_t>(-1), [&] {
    TPyRef tuple(DescriptionTuple(self));
    const Py_hash_t hash = PyObject_Hash(tuple.Get());
    // -1 is reserved for failure as a hash result; Python never gives it as a real hash.
    if (hash == -1) throw EPythonErrorSet();
    return hash;
  });
}

std::string ObjectText(PyObject* value) {
  if (!value || value == Py_None) return "None";
  TPyRef text(PyCheck(PyObject_Str(value)));
  return std::string(StrUtf8(text.Get()));
}

PyObject* DescriptionRepr(PyObject* self) noexcept {
  return PyGuard("ProgrammingError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    auto* d = AsDescription(self);
    std::string typeName;
    // The lookup takes a 16-bit code. Without the range test a code of 65537 would wrap to 1 and
    // show the name of another type.
    if (d->TypeCode >= 0 && d->TypeCode <= UINT16_MAX)
      if (const TDBTypeInfo* info = ModuleTypeInfo(static_cast<uint16_t>(d->TypeCode)))
        typeName = " (" + AsciiUpperCase(info->Name) + ")";
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(self));
    // Appended piece by piece (a chain of operator+ trips a false -Wrestrict
    // of GCC 12).
    std::string text = "<description object at ";
    text += address;
    text += "; name=\"";
    text += d->Name ? d->Name : "";
    text += "\", type_code=";
    text += std::to_string(d->TypeCode);
    text += typeName;
    text += ", display_size=";
    text += ObjectText(d->DisplaySize);
    text += ", internal_size=";
    text += ObjectText(d->InternalSize);
    text += ", precision=";
    text += ObjectText(d->Precision);
    text += ", scale=";
    text += ObjectText(d->Scale);
    text += ", null_ok=";
    text += d->NullOk && PyObject_IsTrue(d->NullOk) == 1 ? "True" : "False";
    text += ">";
    // Decoding with "replace" lets a column name with invalid UTF-8 still be shown.
    return PyCheck(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  });
}

}  // namespace

TPythonDescriptionType::TPythonDescriptionType()
    : TPythonMappingType("description", sizeof(TPyDescriptionObject), DocString(TDoc::Description)) {
  AddMember("name", T_STRING, offsetof(TPyDescriptionObject, Name), READONLY, DocString(TDoc::DescriptionName));
  AddMember("type_code", T_INT, offsetof(TPyDescriptionObject, TypeCode), READONLY,
            DocString(TDoc::DescriptionTypeCode));
  AddMember("display_size", T_OBJECT, offsetof(TPyDescriptionObject, DisplaySize), READONLY,
            DocString(TDoc::DescriptionDisplaySize));
  AddMember("internal_size", T_OBJECT, offsetof(TPyDescriptionObject, InternalSize), READONLY,
            DocString(TDoc::DescriptionInternalSize));
  AddMember("precision", T_OBJECT, offsetof(TPyDescriptionObject, Precision), READONLY,
            DocString(TDoc::DescriptionPrecision));
  AddMember("scale", T_OBJECT, offsetof(TPyDescriptionObject, Scale), READONLY, DocString(TDoc::DescriptionScale));
  AddMember("null_ok", T_OBJECT, offsetof(TPyDescriptionObject, NullOk), READONLY,
            DocString(TDoc::DescriptionNullOk));
  // Both tables are needed: subscripts such as d[1:3] go to the mapping slot, which accepts
  // slices, while iteration uses the sequence slot. The tables are members of this type object, so
  // it must live as long as the Python type.
  FSequence.sq_length = DescriptionLength;
  FSequence.sq_item = DescriptionItem;
  FType->tp_as_sequence = &FSequence;
  FMapping.mp_length = DescriptionLength;
  FMapping.mp_subscript = DescriptionSubscript;
  FType->tp_as_mapping = &FMapping;
  FType->tp_richcompare = DescriptionCompare;
  FType->tp_hash = DescriptionHash;
  FType->tp_new = PyType_GenericNew;
  FType->tp_init = DescriptionInit;
  FType->tp_dealloc = DescriptionDealloc;
  FType->tp_repr = DescriptionRepr;
}

// Returns a new reference.
PyObject* NewDescription(const TPythonColumnInfo& info) {
  TPyRef object(PyCheck(PyObject_CallNoArgs(ModuleTypeInstance->DescriptionType().TypeObject())));
  auto* d = AsDescription(object.Get());
  // Assigned without freeing an earlier name: DescriptionInit has just run and left it null.
  d->Name = StrDup(info.Name.c_str());
  d->TypeCode = info.TypeCode;
  // Gives a new reference in both cases, which Py_XSETREF stores while releasing the None left by
  // DescriptionInit.
  auto number = [](bool has, int64_t v) { return has ? PyCheck(PyLong_FromLongLong(v)) : Py_NewRef(Py_None); };
  Py_XSETREF(d->DisplaySize, number(info.HasDisplaySize, info.DisplaySize));
  Py_XSETREF(d->InternalSize, number(true, info.InternalSize));
  Py_XSETREF(d->Precision, number(info.HasPrecision, info.Precision));
  // Scale depends on HasPrecision too: precision 10 and scale 2 give 10 and 2, but without a
  // precision both are None whatever Scale holds.
  Py_XSETREF(d->Scale, number(info.HasPrecision, info.Scale));
  Py_XSETREF(d->NullOk, Py_NewRef(info.NullOk ? Py_True : Py_False));
  return object.Release();
}
