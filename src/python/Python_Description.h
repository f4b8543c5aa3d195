// The `description` type: one column of a result set, readable by member
// (name, type_code, display_size, internal_size, precision, scale, null_ok)
// and as a sequence of those seven items: indexed and sliced as the tuple of
// them is, equal to that tuple and hashed as it. A description made by
// calling the type directly has no name: its name (and item 0) is None.
#pragma once

#include "python/Python_Classes.h"

struct TPyDescriptionObject {
  PyObject_HEAD
  char* Name;  // UTF-8, private copy, null when absent
  int TypeCode;
  PyObject* DisplaySize;  // these five: owned, None when not set
  PyObject* InternalSize;
  PyObject* Precision;
  PyObject* Scale;
  PyObject* NullOk;
};

class TPythonDescriptionType : public TPythonMappingType {
public:
  TPythonDescriptionType();
};

// The type code a description gives the row id of a table (the data layer
// reads it as a Large Number, 5013): the one code of the ROWID group.
constexpr int RowIdTypeCode = 5041;

// What a column's description holds; absent numbers are None.
struct TPythonColumnInfo {
  std::string Name;
  int TypeCode = 0;
  bool HasDisplaySize = false;
  int64_t DisplaySize = 0;
  int64_t InternalSize = 0;
  bool HasPrecision = false;
  int64_t Precision = 0;
  int64_t Scale = 0;
  bool NullOk = true;
};

// A new description object.
PyObject* NewDescription(const TPythonColumnInfo& info);
