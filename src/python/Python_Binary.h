// The `binary` type: an object that holds bytes, exports them through the
// buffer protocol (read-only, one dimension, item size 1) and compares equal
// to a str (its UTF-8 text), bytes or another `binary` of the same bytes.
// Its length, indexing, slicing and `in` are those of its bytes, and it
// pickles to an equal `binary`. Fetched OLE Object (blob) columns become
// `binary` objects.
//
// A `binary` made from a str holds the str's whole UTF-8 text, embedded NUL
// characters included. One made by the type's allocation alone, without a
// value, answers None for `value` and behaves as empty elsewhere.
#pragma once

#include "python/Python_Classes.h"

struct TPyBinaryObject {
  PyObject_HEAD
  PyObject* Value;  // a bytes object, or null when no value is held
};

class TPythonBinaryType : public TPythonMappingType {
public:
  TPythonBinaryType();

private:
  PyBufferProcs FBuffer{};
};

// A new `binary` object holding a copy of the bytes.
PyObject* NewBinary(const void* data, Py_ssize_t size);
