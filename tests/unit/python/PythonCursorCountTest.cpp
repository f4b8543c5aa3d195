// The cursor's count query: a select-like statement's count through the
// SQL generator, with the statement's parameters; -1 when it fails.
#include "../TestData.h"
#include "PythonTestUtil.h"
#include "python/Python_Cursor.h"

namespace {

TPythonCursor& Backing(PyObject* cursor) { return *reinterpret_cast<TPyCursorObject*>(cursor)->Backing; }

TEST(PythonCursorCount, CountQueryOfTheStatement) {
  EnsurePython();
  Exec(std::string("con = access.connect(Database=r'") + TestDataDir() +
       "/ace14-table1.accdb', ReadOnly=True)\n"
       "cur = con.cursor()\n");
  TPyRef cursor = Eval("cur");
  struct Case {
    const char* Statement;
    const char* Parameters;  // a Python expression, or "" for none
    int32_t Count;
  };
  const Case cases[] = {
      {"SELECT * FROM Table1 WHERE ID >= :low ORDER BY Data", "{'low': 2}", 2},
      {"SELECT * FROM Table1 WHERE ID <> ? AND Data <> ?", "(1, 'Three')", 1},
      {"SELECT * FROM Table1;", "", 3},
      {"SELECT * FROM Table1 -- every row", "", 3},
      // The wrapping parenthesis ends up inside the open comment: the
      // count fails and answers -1, raising nothing.
      {"SELECT * FROM Table1 /* open", "", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Statement);
    Exec(std::string("cur.execute(") + "'''" + k.Statement + "''', " + k.Parameters + ")");
    EXPECT_EQ(Backing(cursor.Get()).CountRows(), k.Count);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // The fetched rows are those of the statement itself.
    if (k.Count >= 0) {
      EXPECT_EQ(PyLong_AsLong(Eval("len(cur.fetchall())").Get()), k.Count);
    }
  }
  Exec("con.close()");
}

}  // namespace
