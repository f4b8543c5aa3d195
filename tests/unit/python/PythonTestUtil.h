// An embedded interpreter with the module imported, for the tests of the
// Python layer's C++ functions (value conversion, kinds, the error
// boundary, the connection-string keys, the type-cast parser).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <string>

#include "python/Python_Module.h"
#include "python/Python_Types.h"

// Starts the interpreter once and imports `access` (and decimal, datetime)
// into the evaluation namespace.
void EnsurePython();
// Evaluates a Python expression in that namespace; a new reference (the
// test fails on a Python error).
TPyRef Eval(const std::string& expression);
// Runs Python statements in that namespace.
void Exec(const std::string& statements);
// repr() of an object as UTF-8.
std::string Repr(PyObject* object);
// The pending Python exception as "ClassName: message", cleared; "" when
// none is pending.
std::string TakeError();
