// The Python object model of the module.
//
// Every Python type of the module is built the same way: a type wrapper
// owns a PyTypeObject (a static type, not a heap type: it lives until the
// process ends) and the method, member and get-set tables it points into;
// the tables are filled before Ready and stay at fixed addresses from then
// on. Instances whose state lives on the C++ side point to a backing object
// (TPythonObject and descendants) that the instance's deallocation frees.
//
// Also here: the container adapter TPythonSequence, through which
// parameter sequences are read and rows are built, and the parser of the
// addtypecast arguments shared by connections and cursors.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "python/Python_Error.h"
#include "python/Python_Types.h"

class TPythonCustomType {
public:
  TPythonCustomType();
  virtual ~TPythonCustomType() = default;
  TPythonCustomType(const TPythonCustomType&) = delete;
  TPythonCustomType& operator=(const TPythonCustomType&) = delete;

  void AddMethod(const char* name, PyCFunction function, int flags, const char* doc);
  // The table, ending with a zero entry.
  PyMethodDef* Methods() { return FMethods.data(); }

protected:
  // Private copies of names and docstrings (a deque keeps addresses).
  const char* Keep(const char* text);

private:
  std::vector<PyMethodDef> FMethods;
  std::deque<std::string> FTexts;
};

class TPythonObjectType : public TPythonCustomType {
public:
  // name: the type's tp_name; basicSize: the instance layout's size.
  TPythonObjectType(const std::string& name, Py_ssize_t basicSize, const char* doc);
  ~TPythonObjectType() override;

  void AddMember(const char* name, int type, Py_ssize_t offset, int flags, const char* doc);
  void AddGetSet(const char* name, getter get, setter set, const char* doc, void* closure = nullptr);
  // Points the type at its tables and readies it; false with the Python
  // error set when PyType_Ready fails.
  virtual bool Ready();
  PyTypeObject* Type() const { return FType.get(); }
  PyObject* TypeObject() const { return reinterpret_cast<PyObject*>(FType.get()); }
  bool IsReady() const { return FReady; }

protected:
  std::unique_ptr<PyTypeObject> FType;

private:
  std::vector<PyMemberDef> FMembers;
  std::vector<PyGetSetDef> FGetSets;
  bool FReady = false;
};

class TPythonSequenceType : public TPythonObjectType {
public:
  using TPythonObjectType::TPythonObjectType;
  PySequenceMethods* SequenceMethods() { return &FSequence; }

protected:
  PySequenceMethods FSequence{};
};

class TPythonMappingType : public TPythonSequenceType {
public:
  using TPythonSequenceType::TPythonSequenceType;
  PyMappingMethods* MappingMethods() { return &FMapping; }

protected:
  PyMappingMethods FMapping{};
};

// The backing object of a Python instance.
class TPythonObject {
public:
  TPythonObject() = default;
  virtual ~TPythonObject() = default;
  TPythonObject(const TPythonObject&) = delete;
  TPythonObject& operator=(const TPythonObject&) = delete;
  // The Python instance (a plain pointer: the instance owns this object).
  PyObject* Self = nullptr;
};

class TPythonInformativeObject : public TPythonObject {
public:
  TPythonInformativeObject() : FErrorHandler(std::make_unique<TPythonErrorHandler>(this)) {}
  TPythonErrorHandler& ErrorHandler() { return *FErrorHandler; }

private:
  std::unique_ptr<TPythonErrorHandler> FErrorHandler;
};

// An object that keeps type-cast rules (connections and cursors).
class TPythonDbObject : public TPythonInformativeObject {
public:
  virtual void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length);
  virtual void AddTypeCast(const std::string& columnName, uint16_t dataType, int32_t length);
  virtual void ClearTypeCast();
};

// Parses the arguments of addtypecast and adds the rules; a new reference
// to None, or null with the Python error set.
PyObject* AddTypeCastFromArgs(TPythonDbObject& target, PyObject* args);

// A container adapter: wraps a tuple, list, dict, array.array, iterator or
// single value for reading, or makes a new tuple, list or dict for writing.
class TPythonSequence {
public:
  // Wraps object (new reference taken); an iterator is drained into a list
  // and an array.array turned into a list once.
  explicit TPythonSequence(PyObject* object);
  // A new container of count items (at least 1): a tuple or list of None,
  // or an empty dict; other kinds raise "unsupported seqence type".
  TPythonSequence(TPythonType kind, Py_ssize_t count, Py_ssize_t rowWidth);
  ~TPythonSequence();
  TPythonSequence(const TPythonSequence&) = delete;
  TPythonSequence& operator=(const TPythonSequence&) = delete;

  TPythonType Kind() const { return FKind; }
  Py_ssize_t Count() const { return FCount; }
  Py_ssize_t Filled() const { return FFilled; }
  // Borrowed. For a dict, name receives the key as text.
  PyObject* GetItem(Py_ssize_t index);
  PyObject* GetItem(Py_ssize_t index, std::string& name);
  // Take over the caller's reference.
  void Append(PyObject* object);
  void SetItem(Py_ssize_t row, Py_ssize_t column, PyObject* object);
  void SetNamedItem(const std::string& name, PyObject* object);
  // Borrowed.
  PyObject* Container() const { return FContainer; }

private:
  [[noreturn]] void StoreFailed();

  TPythonType FKind = ptUnknown;
  PyObject* FContainer = nullptr;
  Py_ssize_t FCount = 0;
  Py_ssize_t FRowWidth = 0;
  Py_ssize_t FFilled = 0;
  PyObject* FKeys = nullptr;    // dict keys, made on the first keyed read
  PyObject* FValues = nullptr;  // dict values
};
