// The error boundary, error_code, the type-cast argument parser and the
// connection-string keys of the module.
#include <map>
#include <vector>

#include "PythonTestUtil.h"
#include "access_provider/AccessClasses.h"
#include "foundation/CRTypes.h"
#include "memdata/MemLayout.h"
#include "python/Python_Classes.h"
#include "python/Python_ConnectionString.h"
#include "python/Python_Description.h"

namespace {

// What a guarded body raises, as "ClassName: message [error_code]".
template <typename F>
std::string Raised(F&& body) {
  EnsurePython();
  // The null argument is what PyGuard answers when the body throws, so a null result here means
  // that the thrown C++ exception is now a pending Python exception.
  PyObject* r = PyGuard("OperationalError", static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    body();
    Py_RETURN_NONE;
  });
  if (r) {
    Py_DECREF(r);
    return "no error";
  }
  // TakeRaisedException hands over the pending exception as an object. Its class name and its
  // str() make up the text the tests compare.
  TPyRef value(TakeRaisedException());
  TPyRef text(PyObject_Str(value.Get()));
  std::string result = std::string(Py_TYPE(value.Get())->tp_name) + ": " + PyUnicode_AsUTF8(text.Get());
  TPyRef code(PyObject_GetAttrString(value.Get(), "error_code"));
  // Where the exception has no error_code, the lookup itself sets an AttributeError and no suffix
  // is added. The PyErr_Clear below drops that error, so that it does not leak into the next
  // check.
  if (code) result += " [" + std::string(PyUnicode_AsUTF8(code.Get())) + "]";
  PyErr_Clear();
  return result;
}

// Stands in for a real target of type-cast rules: it writes each rule down as "key:data
// type:length". Overriding both overloads shows which of them the argument parser chose, by code
// or by name, and in what order.
class TRecordingDbObject : public TPythonDbObject {
public:
  void AddTypeCast(uint16_t dbType, uint16_t dataType, int32_t length) override {
    Rules.push_back(std::to_string(dbType) + ":" + std::to_string(dataType) + ":" + std::to_string(length));
  }
  void AddTypeCast(const std::string& name, uint16_t dataType, int32_t length) override {
    // One name fails on purpose, to show that a framework error from the target reaches Python as
    // an exception instead of escaping the parser.
    if (name == "fails") throw ECRError(7, "the rule cannot be added");
    Rules.push_back(name + ":" + std::to_string(dataType) + ":" + std::to_string(length));
  }
  std::vector<std::string> Rules;
};

}  // namespace

// The first argument of PyGuard names the class for errors that bring no Python class of their
// own. ECRError also hands on its code, while errors that name a Python class keep that class.
TEST(PythonModelTest, ErrorsBecomeDbApiExceptions) {
  // The code is attached even when it is 0 or, as below, negative: neither is taken to mean "no
  // code".
  EXPECT_EQ(Raised([] { throw ECRError(0, "engine failed"); }), "OperationalError: engine failed [0]");
  EXPECT_EQ(Raised([] { throw ECRError(-1, "x"); }), "OperationalError: x [-1]");
  // A framework exception other than ECRError has no code to pass on, so the text ends without
  // brackets.
  EXPECT_EQ(Raised([] { throw EConvertError("not a framework error"); }),
            "OperationalError: not a framework error");
  EXPECT_EQ(Raised([] { RaiseProgrammingError("invalid python type"); }),
            "ProgrammingError: invalid python type");
  EXPECT_EQ(Raised([] { RaiseInterfaceError("connection is closed"); }),
            "InterfaceError: connection is closed");
  EXPECT_EQ(Raised([] { throw EPythonError(PyExc_IndexError, "index out of range"); }),
            "IndexError: index out of range");
  // The class is looked up by name when the error is raised. An unknown name becomes an
  // ImportError, and the message "m" is lost.
  EXPECT_EQ(Raised([] { throw EPythonError("NoSuchClass", "m"); }),
            "ImportError: exception class \"NoSuchClass\" does not exist");
  // MemoryError is raised without a message, so nothing follows the colon.
  EXPECT_EQ(Raised([] { throw std::bad_alloc(); }), "MemoryError: ");
  // A thrown value that is no exception object has no text to read, so a fixed message is used.
  EXPECT_EQ(Raised([] { throw 42; }), "OperationalError: unknown error");
  // EPythonErrorSet says that a Python exception is already pending, and the guard leaves it as it
  // is. The quotes come from Python: str() of a KeyError is the repr of its key.
  EXPECT_EQ(Raised([] {
              PyErr_SetString(PyExc_KeyError, "k");
              throw EPythonErrorSet();
            }),
            "KeyError: 'k'");
  // A message that is not valid UTF-8 is still raised.
  EXPECT_EQ(Raised([] { throw ECRError(3, "bad \xFF byte"); }), "OperationalError: bad \xEF\xBF\xBD byte");
}

// An object can be destroyed while an exception is on its way to the caller. The guard has to keep
// that exception and must not replace it with an error of the cleanup.
TEST(PythonModelTest, DeallocatorKeepsThePendingException) {
  EnsurePython();
  TPyRef object = Eval("object()");
  PyErr_SetString(PyExc_ValueError, "pending");
  PyDeallocGuard(object.Get(), [] { throw ECRError(1, "dealloc failed"); });  // reported as unraisable
  EXPECT_EQ(TakeError(), "ValueError: pending");
}

// The arguments are a key and a Python type or a length. The key is a code, a name, a database
// type object or a tuple of keys; a dict of names and types stands alone.
TEST(PythonModelTest, AddTypeCastArguments) {
  EnsurePython();
  // Answers the rules recorded, each followed by a space, and then the error if the call failed. A
  // call that fails halfway therefore shows both. The target is new for each call, so no rules
  // carry over.
  auto add = [](const char* args) {
    TRecordingDbObject target;
    TPyRef tuple = Eval(args);
    TPyRef r(AddTypeCastFromArgs(target, tuple.Get()));
    std::string out;
    for (const auto& rule : target.Rules) out += rule + " ";
    if (!r) out += TakeError();
    return out;
  };
  std::string str = std::to_string(dtString), flt = std::to_string(dtFloat);
  EXPECT_EQ(add("()"), "ProgrammingError: incorrect number of arguments");
  EXPECT_EQ(add("(1, 2, 3)"), "ProgrammingError: incorrect number of arguments");
  // A lone code says nothing about the Python type wanted, so it is refused for its type and not
  // for the number of arguments.
  EXPECT_EQ(add("(5001,)"), "ProgrammingError: invalid python type");
  // An integer in second place is a length, and the type is then text: 20 gives a string rule of
  // length 20.
  EXPECT_EQ(add("(5001, 20)"), "5001:" + str + ":20 ");
  // Without a length the rule gets -1.
  EXPECT_EQ(add("({'Name': str},)"), "Name:" + str + ":-1 ");
  EXPECT_EQ(add("({'Name': set},)"), "ProgrammingError: invalid python type");
  EXPECT_EQ(add("((5001, 'Col'), float)"), "5001:" + flt + ":-1 Col:" + flt + ":-1 ");
  // The members of a tuple are added as they are read: the rule for 5001 stays although the next
  // member, 3.5, is refused.
  EXPECT_EQ(add("((5001, 3.5), float)"), "5001:" + flt + ":-1 ProgrammingError: incorrect argument type");
  // 65000 would fit into 16 bits, so more is checked than the range of the number.
  EXPECT_EQ(add("(65000, str)"), "ProgrammingError: invalid database type");
  // A code out of the 16-bit range is refused, not truncated (70001 would
  // wrap to 4465).
  EXPECT_EQ(add("(70001, str)"), "ProgrammingError: invalid database type");
  // Cut to 16 bits, -1 would become 65535; it is refused instead.
  EXPECT_EQ(add("(-1, str)"), "ProgrammingError: invalid database type");
  EXPECT_EQ(add("(1.5, str)"), "ProgrammingError: incorrect argument type");
  // One database type object can stand for several codes: access.STRING yields three rules, in a
  // fixed order.
  EXPECT_EQ(add("(access.STRING, str)"), "5001:" + str + ":-1 5032:" + str + ":-1 5037:" + str + ":-1 ");
  EXPECT_EQ(add("('fails', str)"), "OperationalError: the rule cannot be added");
}

// TPythonSequence gives tuples, dicts, arrays, iterators and single objects the same access by
// position.
TEST(PythonModelTest, ContainerAdapter) {
  EnsurePython();
  TPyRef exhausted = Eval("iter([])");
  EXPECT_EQ(TPythonSequence(exhausted.Get()).Count(), 0);
  TPythonSequence none(Py_None);
  // An object that is no container counts as a sequence of one item, the object itself.
  EXPECT_EQ(none.Count(), 1);
  EXPECT_EQ(none.GetItem(0), Py_None);
  // Made with zeros, the new tuple still has one item, which is None.
  TPythonSequence tuple(ptTuple, 0, 0);
  EXPECT_EQ(Repr(tuple.Container()), "(None,)");
  // A date is no container kind, so no sequence can be made of it.
  EXPECT_THROW(TPythonSequence(ptDate, 1, 0), Exception);
  TPyRef dict = Eval("{'a': 1, 'b': 2}");
  TPythonSequence items(dict.Get());
  std::string name;
  // A dict is read by position in insertion order. The value is returned and its key goes to the
  // second argument: position 1 is 'b' with 2.
  EXPECT_EQ(Repr(items.GetItem(1, name)), "2");
  EXPECT_EQ(name, "b");
  TPyRef arr = Eval("array.array('i', [4, 5])");
  TPythonSequence array(arr.Get());
  EXPECT_EQ(array.Count(), 2);
  EXPECT_EQ(Repr(array.GetItem(1)), "5");
}

// The map takes the place of a connection: the builder reads and writes options by id through the
// two callbacks, so the test sees what a connection string sets, defaults included.
TEST(PythonModelTest, ConnectionStringKeys) {
  std::map<int32_t, std::string> options;
  // Each call starts with an empty map. The answer is the error message, or "" when the string was
  // accepted.
  auto parse = [&](const std::string& text) -> std::string {
    options.clear();
    auto builder = CreateObject<TPythonAccessConnectionStringBuilder>(
        [&](int32_t id) { return options.count(id) ? Variant(options[id]) : Variant::Null(); },
        [&](int32_t id, const Variant& v) { options[id] = v.AsString(); });
    try {
      builder->SetConnectionString(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  };
  // Keys are accepted with underscores and, as further down, without: pool_id and PoolId set the
  // same option.
  EXPECT_EQ(parse("disable_pooling=True;pool_id=3;TimeKind=utc"), "");
  EXPECT_EQ(options[optPythonDisablePooling], "True");
  EXPECT_EQ(options[optPythonPoolId], "3");
  // The name of a time kind is stored as a number: utc gives "1" and tkLocal, with its prefix,
  // gives "0".
  EXPECT_EQ(options[98], "1");
  EXPECT_EQ(options[optPythonAutocommit], "True");  // the default
  EXPECT_EQ(parse("TimeKind=tkLocal;Autocommit=False;PoolId=2;DisablePooling=true"), "");
  EXPECT_EQ(options[98], "0");
  EXPECT_EQ(options[optPythonAutocommit], "False");
  // These keys are accepted while they are empty. With a value, as in User=x below, the key is
  // reported as unknown.
  EXPECT_EQ(parse("User=;Password=;DSN="), "");
  EXPECT_EQ(parse("TimeKind=GMT"), "Invalid connection parameter or value:\r\n  TimeKind=GMT\r\n"
                                   "'GMT' is not a valid value of TimeKind");
  EXPECT_EQ(parse("User=x"), "Connection parameter name is unknown: User");
  // Text that is no number and a number that is too large get different messages. 2147483648 is
  // one above the largest 32-bit integer, while -2147483648, the smallest, is accepted.
  EXPECT_EQ(parse("PoolId=many"), "Invalid connection parameter or value:\r\n  PoolId=many\r\n"
                                  "'many' is not a valid integer value: PoolId accepts an integer from "
                                  "-2147483648 to 2147483647");
  EXPECT_EQ(parse("PoolId=2147483648"), "Invalid connection parameter or value:\r\n  PoolId=2147483648\r\n"
                                        "2147483648 is out of range: PoolId accepts an integer from "
                                        "-2147483648 to 2147483647");
  EXPECT_EQ(parse("PoolId=-2147483648"), "");

  // The Access keys, chained behind the module's own.
  EXPECT_EQ(parse("Database=/data/n.mdb;Read Only=True;ExclusiveLock=true;Character Set=acCP1252;TimeKind=utc"),
            "");
  EXPECT_EQ(options[optDatabase], "/data/n.mdb");
  EXPECT_EQ(options[optReadOnly], "True");
  EXPECT_EQ(options[optExclusiveLock], "True");
  EXPECT_EQ(options[optCharset], std::to_string(acCP1252));
  EXPECT_EQ(options[optTimeKind], "1");
  // The value 1 is stored as "True", so readers of the option meet one spelling.
  EXPECT_EQ(parse("ReadOnly=1;Charset=acLatin1;Autocommit=False"), "");
  EXPECT_EQ(options[optReadOnly], "True");
  EXPECT_EQ(options[optCharset], std::to_string(acLATIN1));
  EXPECT_EQ(options[optExclusiveLock], "False");  // the default
  EXPECT_EQ(parse("Database=;User="), "");
  EXPECT_EQ(options[optDatabase], "");
  // Charset needs the full constant name: acCP1252 is accepted above and CP1252 is not, whereas
  // TimeKind also takes its names without the prefix.
  EXPECT_EQ(parse("Charset=CP1252"), "Invalid connection parameter or value:\r\n  Charset=CP1252\r\n"
                                     "'CP1252' is not a valid value of Charset");
  EXPECT_EQ(parse("ReadOnly=sure"), "Invalid connection parameter or value:\r\n  ReadOnly=sure\r\n"
                                    "'sure' is not a valid boolean value: ReadOnly accepts True, False, 1 or 0");
  EXPECT_EQ(parse("Data Source=x.mdb"), "Connection parameter name is unknown: Data Source");
}

// A description can be read as a sequence of seven items and by attribute, and both views have to
// agree.
TEST(PythonModelTest, DescriptionObjects) {
  EnsurePython();
  TPythonColumnInfo info;
  info.Name = "Naïve";
  info.TypeCode = 5001;
  info.HasDisplaySize = true;
  info.DisplaySize = 50;
  info.InternalSize = 153;
  info.NullOk = false;
  TPyRef d(NewDescription(info));
  // The expressions run in a dictionary of their own, so that d does not enter the namespace
  // shared by the other tests.
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "d", d.Get());
  auto eval = [&](const char* expression) {
    TPyRef r(PyRun_String(expression, Py_eval_input, globals, globals));
    return r ? Repr(r.Get()) : TakeError();
  };
  // Precision and scale were not set in info, so they come out as None; the display size is
  // present because HasDisplaySize is set.
  EXPECT_EQ(eval("tuple(d)"), "('Naïve', 5001, 50, 153, None, None, False)");
  EXPECT_EQ(eval("(d.name, d.type_code, d[-1], d[1] == d.type_code, len(d))"), "('Naïve', 5001, False, True, 7)");
  // The last of the seven items has index 6. Index -1 above reaches the same item, null_ok.
  EXPECT_EQ(eval("d[7]"), "IndexError: index out of range");
  // The text before the first "; " is left out of the comparison. The outer quotes in the expected
  // text come from Repr, which is applied to a str here.
  EXPECT_EQ(eval("repr(d).split('; ', 1)[1]"),
            "'name=\"Naïve\", type_code=5001 (SHORT TEXT), display_size=50, internal_size=153, "
            "precision=None, scale=None, null_ok=False>'");
  // A description made by calling the type answers None.
  EXPECT_EQ(eval("tuple(type(d)())"), "(None, 0, None, None, None, None, None)");
  EXPECT_EQ(eval("type(d)().name"), "None");
  // repr() shows a missing name as "" and a missing null_ok as False, although the items
  // themselves are None.
  EXPECT_EQ(eval("repr(type(d)()).split('; ', 1)[1]"),
            "'name=\"\", type_code=0, display_size=None, internal_size=None, precision=None, scale=None, "
            "null_ok=False>'");
  // __new__ alone, without __init__, must already give an object whose items can be read.
  EXPECT_EQ(eval("type(d).__new__(type(d))[0]"), "None");
  // PyDict_New returned an owned reference in a plain pointer, so it is released by hand.
  Py_DECREF(globals);
}
