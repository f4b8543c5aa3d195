// Every kind of function SQLite calls back (virtual-table entries, scalar
// functions, aggregate steps and finals, collations) made to throw: the
// guard answers SQLite the C way (a result code and message, an
// interrupt), keeps the error on the connection for the caller, and the
// connection goes on working. The entries are noexcept; what reaches this
// test has been turned into a result code inside them.
#include <gtest/gtest.h>

#include "VirtualTestUtil.h"
#include "platform/Exceptions.h"
#include "sqlite_bridge/LiteCollationVirtual.h"
#include "sqlite_bridge/LiteFunctionVirtual.h"

namespace {

struct Outcome {
  int Code = SQLITE_OK;   // the first code other than OK, ROW and DONE; else DONE
  std::string Message;    // sqlite3_errmsg after that code
  std::string Kept;       // the message of the error kept on the connection
};

// Prepares and steps the statement straight through SQLite's API, so that
// what SQLite itself answered is seen before the connection raises it.
Outcome RunRaw(TCRVirtualConnection& connection, const std::string& sql) {
  connection.CreatePendingTables();
  TSQLite3API& api = connection.API();
  Outcome out;
  sqlite3_stmt* statement = nullptr;
  int rc = api.sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &statement, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) rc = api.sqlite3_step(statement);
  out.Code = rc;
  if (rc != SQLITE_DONE) out.Message = api.sqlite3_errmsg(connection.Handle());
  if (statement) api.sqlite3_finalize(statement);
  if (connection.CallbackErrors().Pending()) {
    try {
      connection.CallbackErrors().RaisePending();
    } catch (const Exception& e) {
      out.Kept = e.Message();
    }
  }
  return out;
}

std::vector<FakeColumn> Columns() { return {{"Id", dtInt32, 0, 0, true, true}, {"Name", dtString, 10}}; }

std::vector<std::vector<Variant>> TwoRows() {
  return {{Variant(1), Variant("ann")}, {Variant(2), Variant("bob")}};
}

}  // namespace

TEST(LiteEntryGuard, VirtualTableEntriesAnswerSQLiteWithACode) {
  struct Case {
    const char* Entry;  // xBestIndex, xFilter, ...
    std::vector<const char*> Throwing;
    const char* SQL;
    int Code;
    const char* Kept;
    bool CastError = false;
    const char* RowsAfter = "i:2";
  } cases[] = {
      {"xBestIndex", {"EstimateCost"}, "SELECT * FROM People WHERE Id = 1", SQLITE_ERROR, "fake failure in EstimateCost"},
      {"xFilter", {"OpenFilter"}, "SELECT * FROM People", SQLITE_ERROR, "fake failure in OpenFilter"},
      // A value that does not convert fails a filter as a constraint.
      {"xFilter", {"OpenFilter"}, "SELECT * FROM People", SQLITE_CONSTRAINT, "fake failure in OpenFilter", true},
      {"xNext", {"NextRecord"}, "SELECT * FROM People", SQLITE_ERROR, "fake failure in NextRecord"},
      {"xColumn", {"GetFieldValue"}, "SELECT Name FROM People", SQLITE_ERROR, "fake failure in GetFieldValue"},
      {"xUpdate", {"InsertRecord"}, "INSERT INTO People (Id) VALUES (9)", SQLITE_ERROR, "fake failure in InsertRecord"},
      {"xUpdate", {"DeleteRecord"}, "DELETE FROM People WHERE Id = 1", SQLITE_ERROR, "fake failure in DeleteRecord"},
      {"xBegin", {"StartTransaction"}, "INSERT INTO People (Id) VALUES (9)", SQLITE_ERROR,
       "fake failure in StartTransaction"},
      // SQLite ignores what xCommit answers (the row is in); the kept error
      // still reaches the caller.
      {"xCommit", {"Commit"}, "INSERT INTO People (Id) VALUES (9)", SQLITE_DONE, "fake failure in Commit", false,
       "i:3"},
      // A failing row rolls the statement back: both entries fail, the
      // first error is the one kept.
      {"xRollback", {"InsertRecord", "Rollback"}, "INSERT INTO People (Id) VALUES (9)", SQLITE_ERROR,
       "fake failure in InsertRecord"},
  };
  for (const auto& c : cases) {
    auto connection = NewVirtualConnection();
    TFakeRowSource* people = AddFake(*connection, "People", Columns(), TwoRows());
    // The table exists in SQLite before anything throws (its creation
    // commits too).
    connection->CreatePendingTables();
    for (const char* name : c.Throwing) {
      std::string entry = name;
      if (c.CastError)
        people->Throws[entry] = [entry] { throw EVariantTypeCastError("fake failure in " + entry); };
      else
        people->Throws[entry] = [entry] { throw EFakeSourceError("fake failure in " + entry); };
    }
    Outcome out = RunRaw(*connection, c.SQL);
    EXPECT_EQ(out.Code, c.Code) << c.Entry << ": " << c.SQL;
    if (c.Code != SQLITE_DONE) {
      EXPECT_EQ(out.Message, c.Kept) << c.Entry;
    }
    EXPECT_EQ(out.Kept, c.Kept) << c.Entry;
    people->Throws.clear();
    EXPECT_EQ(Query(*connection, "SELECT count(*) FROM People"), (Rows{{c.RowsAfter}})) << c.Entry;
  }
}

TEST(LiteEntryGuard, FunctionsAndCollationsAnswerSQLiteWithACode) {
  auto connection = NewVirtualConnection();
  AddFake(*connection, "People", Columns(), TwoRows());
  connection->GetFunctionManager().RegisterFunction("BOOM", 1, [](const TLiteFunctionArgs&) -> Variant {
    throw EConvertError("scalar failed");
  });
  connection->GetFunctionManager().RegisterAggregateFunction(
      "STEPBOOM", 1, [](const TLiteFunctionArgs&) { throw ERangeError("step failed"); },
      []() -> Variant { return Variant(int32_t(1)); });
  connection->GetFunctionManager().RegisterAggregateFunction(
      "FINALBOOM", 1, [](const TLiteFunctionArgs&) {}, []() -> Variant { throw EOverflow("final failed"); });
  connection->GetCollationManager().RegisterCollation("BAD", [](const std::string&, const std::string&) -> int {
    throw EInvalidOp("collation failed");
  });
  struct Case {
    const char* Kind;
    const char* SQL;
    int Code;
    const char* Message;  // what SQLite reports
    const char* Kept;
  } cases[] = {
      {"scalar function", "SELECT BOOM(Name) FROM People", SQLITE_ERROR, "scalar failed", "scalar failed"},
      {"aggregate step", "SELECT STEPBOOM(Name) FROM People", SQLITE_ERROR, "step failed", "step failed"},
      {"aggregate final", "SELECT FINALBOOM(Name) FROM People", SQLITE_ERROR, "final failed", "final failed"},
      // A collation cannot answer an error: it interrupts the statement.
      {"collation", "SELECT Name FROM People ORDER BY Name COLLATE BAD", SQLITE_INTERRUPT, "interrupted",
       "collation failed"},
  };
  for (const auto& c : cases) {
    Outcome out = RunRaw(*connection, c.SQL);
    EXPECT_EQ(out.Code, c.Code) << c.Kind;
    EXPECT_EQ(out.Message, c.Message) << c.Kind;
    EXPECT_EQ(out.Kept, c.Kept) << c.Kind;
    EXPECT_EQ(Query(*connection, "SELECT count(*) FROM People"), (Rows{{"i:2"}})) << c.Kind;
  }
}
