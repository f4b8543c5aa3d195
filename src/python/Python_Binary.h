// The `binary` type: a subclass of `bytes`, so that every use of bytes
// (hashing, `.hex()`, `+`, pandas, pyarrow, polars) takes its values as
// they are. Fetched OLE Object (blob) columns become `binary` objects.
// What it adds to bytes: `binary(value)` also takes a str (its whole UTF-8
// text, embedded NUL characters included) or any buffer exporter; it
// compares equal to a str of the same UTF-8 text, besides bytes of the
// same bytes (it hashes as its bytes); `value` answers its bytes as a
// plain bytes object (read-only: bytes do not change); its repr names the
// type and shows the bytes; it pickles to an equal `binary`.
//
// `binary()` with no argument or more than one is refused; the type's
// allocation alone (`binary.__new__(binary)`) makes an empty one.
#pragma once

#include "python/Python_Classes.h"

class TPythonBinaryType : public TPythonObjectType {
public:
  TPythonBinaryType();
};

// A new `binary` object holding a copy of the bytes.
PyObject* NewBinary(const void* data, Py_ssize_t size);
