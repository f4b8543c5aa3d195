// Module entry and module object.
//
// The first import builds the process-wide module type (ModuleTypeInstance):
// every Python type object of the module, the exception classes and the
// module definition. Every import then builds a module object
// (ModuleInstance is the newest) whose backing TPythonModule keeps that
// module's own objects (NaN, Infinity and the negative infinity). The module
// type lives until the process ends: its type objects are static types
// that every instance refers to. A module object frees only its own state
// when Python frees it; nothing here shuts the SQLite library down, which
// the interpreter's own sqlite3 module may share.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "python/Python_Classes.h"
#include "python/Python_Consts.h"

class TDBTypeInfos;
class TDBTypeInfo;
class TPythonBinaryType;
class TPythonDbTypesType;
class TPythonSpecificType;
class TPythonSpecialNumberType;
class TPythonDescriptionType;
class TPythonConnectionType;
class TPythonCursorType;
class TPythonConnectionPoolType;
class TPythonConnectionPoolingType;

// The index of a type object's code list.
enum TPythonDbType { pdString = 0, pdBinary = 1, pdNumber = 2, pdDateTime = 3, pdRowId = 4, pdSpecific = 5 };

class TPythonModuleType : public TPythonCustomType {
public:
  TPythonModuleType();
  ~TPythonModuleType() override;

  // Readies every type object; raises "`%s` type object initialization
  // failed" naming the first that fails.
  void ReadyTypes();
  PyModuleDef* ModuleDef() { return &FModuleDef; }

  TPythonErrorType& ErrorType() { return *FErrorType; }
  TPythonDescriptionType& DescriptionType() { return *FDescriptionType; }
  TPythonConnectionType& ConnectionType() { return *FConnectionType; }
  TPythonCursorType& CursorType() { return *FCursorType; }
  TPythonBinaryType& BinaryType() { return *FBinaryType; }
  TPythonDbTypesType& DbTypesType() { return *FDbTypesType; }
  TPythonSpecificType& SpecificType() { return *FSpecificType; }
  TPythonSpecialNumberType& NaNType() { return *FNaNType; }
  TPythonSpecialNumberType& InfinityType() { return *FInfinityType; }
  TPythonSpecialNumberType& NegInfinityType() { return *FNegInfinityType; }
  TPythonConnectionPoolType& ConnectionPoolType() { return *FConnectionPoolType; }
  TPythonConnectionPoolingType& ConnectionPoolingType() { return *FConnectionPoolingType; }

private:
  void BuildModuleDef();

  PyModuleDef FModuleDef{};
  std::string FName;
  std::string FDoc;
  std::unique_ptr<TPythonErrorType> FErrorType;
  std::unique_ptr<TPythonDescriptionType> FDescriptionType;
  std::unique_ptr<TPythonConnectionType> FConnectionType;
  std::unique_ptr<TPythonCursorType> FCursorType;
  std::unique_ptr<TPythonBinaryType> FBinaryType;
  std::unique_ptr<TPythonDbTypesType> FDbTypesType;
  std::unique_ptr<TPythonSpecificType> FSpecificType;
  std::unique_ptr<TPythonSpecialNumberType> FNaNType;
  std::unique_ptr<TPythonSpecialNumberType> FInfinityType;
  std::unique_ptr<TPythonSpecialNumberType> FNegInfinityType;
  std::unique_ptr<TPythonConnectionPoolType> FConnectionPoolType;
  std::unique_ptr<TPythonConnectionPoolingType> FConnectionPoolingType;
};

// The backing object of a module object.
class TPythonModule : public TPythonInformativeObject {
public:
  TPythonModule();
  ~TPythonModule() override;

  // The database type registry of the type objects and description reprs.
  virtual const TDBTypeInfos& GetDBTypeInfos() const;
  virtual std::vector<int> GetTypeCodes(TPythonDbType kind) const;
  TPythonParamStyle GetParamStyle() const { return psNamed; }

  // Makes the Python module and adds its attributes; raises on failure
  // (the half-built module is released).
  void CreateModule(PyModuleDef* def);
  PyObject* PythonModule() const { return FModule; }
  PyObject* NaN() const { return FNaN; }
  PyObject* Infinity() const { return FInfinity; }
  PyObject* NegInfinity() const { return FNegInfinity; }
  // The `connection_pool` object (borrowed; null before CreateModule).
  PyObject* ConnectionPool() const { return FConnectionPool; }

private:
  void AddErrorTypes();
  void AddTypeObjects();
  void AddTypeObject(const std::string& name, const std::vector<int>& codes);
  void AddObject(const char* name, PyObject* object);  // steals object

  PyObject* FModule = nullptr;  // borrowed: the module owns this object
  PyObject* FNaN = nullptr;
  PyObject* FInfinity = nullptr;
  PyObject* FNegInfinity = nullptr;
  PyObject* FConnectionPool = nullptr;
};

// The process-wide module type (null before the first import) and the
// newest module object (null when none is alive).
extern TPythonModuleType* ModuleTypeInstance;
extern TPythonModule* ModuleInstance;

// The exception class registry; null before the first import.
TPythonErrorType* ModuleErrorTypes();
// The Access registry of type names on virtual-table codes.
const TDBTypeInfos& ModuleDBTypeInfos();
// The name of a type code a column reports: the row id's, the Access
// registry's, else the virtual-table layer's (binary, GUID and the like);
// null when none has it.
const TDBTypeInfo* ModuleTypeInfo(uint16_t code);

// The body of PyInit_access.
PyObject* AccessModuleInit() noexcept;
