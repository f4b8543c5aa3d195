// Type objects, the `specific` type and the special numbers.
//
// The type objects STRING, BINARY, NUMBER, DATETIME, ROWID and SPECIFIC
// (instances of the `dbtype` type) group database type codes so that a
// column's type code, or its lower-cased type name, is tested with `in`.
// NaN and Infinity are the module's special numbers; negating Infinity
// gives the negative infinity, which the module does not export by name.
#pragma once

#include "python/Python_Classes.h"

struct TPyDbTypesObject {
  PyObject_HEAD
  char* Name;        // private copy, null until named
  PyObject* Values;  // dict: type code (int) -> lower-cased type name (str)
};

class TPythonDbTypesType : public TPythonSequenceType {
public:
  TPythonDbTypesType();
};

// A new type object named name (values empty).
PyObject* NewDbTypes(const std::string& name);

class TPythonSpecificType : public TPythonObjectType {
public:
  TPythonSpecificType();
  static const char* GetTypeName() { return "specific"; }
};

class TPythonSpecialNumberType : public TPythonObjectType {
public:
  explicit TPythonSpecialNumberType(TPythonType numberKind);
  TPythonType GetNumberKind() const { return FKind; }

private:
  TPythonType FKind;
  PyNumberMethods FNumber{};
};
