/*
 * Keeps one embedded interpreter for the whole test process and runs Python source in one shared
 * namespace, so a name set through Exec is visible to later Eval calls. Both start the interpreter
 * when needed and turn a Python error into a test failure.
 */
#include "PythonTestUtil.h"

namespace {

PyObject* Globals = nullptr;

PyObject* InitAccess() { return AccessModuleInit(); }

}  // namespace

void EnsurePython() {
  if (Py_IsInitialized()) return;
  // The module has to be in the table of built-in modules before the interpreter starts; the
  // import below would not find it otherwise.
  PyImport_AppendInittab("access", InitAccess);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyConfig_SetBytesString(&config, &config.home, ACCESS_PYTHON_HOME);
  config.install_signal_handlers = 0;
  Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  Globals = PyDict_New();
  PyDict_SetItemString(Globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* r = PyRun_String("import access, datetime, decimal, array\nfrom decimal import Decimal\n",
                             Py_file_input, Globals, Globals);
  if (!r) PyErr_Print();
  ASSERT_NE(r, nullptr);
  Py_DECREF(r);
}

TPyRef Eval(const std::string& expression) {
  EnsurePython();
  PyObject* r = PyRun_String(expression.c_str(), Py_eval_input, Globals, Globals);
  // ADD_FAILURE does not stop the test: the caller goes on with an empty reference.
  if (!r) ADD_FAILURE() << expression << ": " << TakeError();
  return TPyRef(r);
}

void Exec(const std::string& statements) {
  EnsurePython();
  PyObject* r = PyRun_String(statements.c_str(), Py_file_input, Globals, Globals);
  if (!r) ADD_FAILURE() << statements << ": " << TakeError();
  Py_XDECREF(r);
}

std::string Repr(PyObject* object) {
  if (!object) return "<null>";
  TPyRef r(PyObject_Repr(object));
  if (!r) return "<repr failed: " + TakeError() + ">";
  return PyUnicode_AsUTF8(r.Get());
}

std::string TakeError() {
  if (!PyErr_Occurred()) return std::string();
  TPyRef value(TakeRaisedException());
  std::string text = Py_TYPE(value.Get())->tp_name;
  TPyRef s(PyObject_Str(value.Get()));
  if (s) text += std::string(": ") + PyUnicode_AsUTF8(s.Get());
  PyErr_Clear();
  return text;
}
