// The life of a statement as an Access table's row source sees it: which
// of SQLite's callbacks reach it, in what order, and where the file is
// written. A row source that records its calls stands beside a table of
// jet3-northwind.mdb under another name ("Rec"); the statements run through
// the provider's record set, as the Python cursor runs them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JetTestUtil.h"
#include "access_provider/JetVirtualData.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Files.h"

namespace {

class TRecordingJetData : public TJetVirtualData {
public:
  TRecordingJetData(TJetVirtualConnection* connection, const std::string& table, std::vector<std::string>& log)
      : TJetVirtualData(connection, table), Log(log) {}

  std::vector<std::string>& Log;
  mutable int Plans = 0;        // ChooseIndex calls
  bool FailAfterFlush = false;  // the gathered deletes fail once carried out
  bool KeepDropped = false;     // DropWrites forgets nothing
  bool PretendWaiting = false;  // HasDeferredWrites says writes wait

  void StartTransaction() override {
    Log.push_back("begin");
    TJetVirtualData::StartTransaction();
  }
  void Commit() override {
    Log.push_back("commit");
    const int64_t before = FileWriteCount();
    TJetVirtualData::Commit();
    if (FileWriteCount() != before) Log.push_back("file written");
  }
  void Rollback() override {
    Log.push_back("rollback");
    TJetVirtualData::Rollback();
  }
  void StartSavepoint(int32_t index) override {
    Log.push_back("savepoint " + std::to_string(index));
    TJetVirtualData::StartSavepoint(index);
  }
  void ReleaseSavepoint(int32_t index) override {
    Log.push_back("release " + std::to_string(index));
    TJetVirtualData::ReleaseSavepoint(index);
  }
  void RollbackToSavepoint(int32_t index) override {
    Log.push_back("rollback to " + std::to_string(index));
    TJetVirtualData::RollbackToSavepoint(index);
  }
  void InsertRecord(const TVirtualValues& values) override {
    Log.push_back("insert");
    TJetVirtualData::InsertRecord(values);
  }
  void UpdateRecord(const TVirtualValues& values) override {
    Log.push_back("update");
    TJetVirtualData::UpdateRecord(values);
  }
  void DeleteRecord(const TVirtualValues& values) override {
    Log.push_back("delete");
    TJetVirtualData::DeleteRecord(values);
  }
  bool DeferUpdate(const TVirtualValues& values, bool sameValues) override {
    try {
      const bool deferred = TJetVirtualData::DeferUpdate(values, sameValues);
      Log.push_back(deferred ? "defer update" : "update not deferred");
      return deferred;
    } catch (const Exception&) {
      Log.push_back("update refused");
      throw;
    }
  }
  bool DeferDelete() override {
    const bool deferred = TJetVirtualData::DeferDelete();
    Log.push_back(deferred ? "defer" : "not deferred");
    return deferred;
  }
  // Only a flush or a drop that has deletes to carry out or forget.
  void FlushWrites() override {
    if (!HasDeferredWrites()) return TJetVirtualData::FlushWrites();
    Log.push_back("flush");
    TJetVirtualData::FlushWrites();
    if (FailAfterFlush) throw EJetError("Read error on page 4");
  }
  void DropWrites() override {
    if (HasDeferredWrites()) Log.push_back("drop");
    if (!KeepDropped) TJetVirtualData::DropWrites();
  }
  bool HasDeferredWrites() const override { return PretendWaiting || TJetVirtualData::HasDeferredWrites(); }
  bool ChooseIndex(const std::vector<TVirtualPlanTerm>& terms, const std::vector<TVirtualOrderTerm>& orderBy,
                   TVirtualIndexChoice& choice) const override {
    ++Plans;
    return TJetVirtualData::ChooseIndex(terms, orderBy, choice);
  }
};

// A writable copy of jet3-northwind.mdb with a recording row source over
// one of its tables, registered as "Rec".
struct TRecordedFile {
  explicit TRecordedFile(const std::string& table) {
    Connection = NewJetConnection(Folder.Copy("jet3-northwind.mdb"), false);
    auto data = std::make_unique<TRecordingJetData>(Connection.get(), table, Log);
    Data = data.get();
    Connection->RegisterVirtualData(std::string(), "Rec", std::move(data));
    // (The statement that creates the table ends it with a commit.)
    Connection->CreatePendingTables();
    Log.clear();
  }
  // Runs a statement through the provider's command, as the cursor runs
  // one that returns no rows.
  void Run(const std::string& sql) {
    std::unique_ptr<TCRCommand> command = Connection->GetCommandClass().Create();
    command->SetConnection(Connection.get());
    command->SetSQL(sql);
    command->Execute();
  }
  int64_t Count(const std::string& where) {
    return std::stoll(RecordSetRows(*Connection, "SELECT count(*) FROM Rec WHERE " + where).at(0).at(0));
  }

  TempFolder Folder;
  std::vector<std::string> Log;
  std::unique_ptr<TJetVirtualConnection> Connection;
  TRecordingJetData* Data = nullptr;
};

using TLog = std::vector<std::string>;

struct LifeCase {
  const char* Name;
  const char* Table;
  bool DataLayerTransaction;       // autocommit off: the connection's transaction is open
  std::vector<const char*> Steps;  // statements run in order
  TLog Expected;                   // what the row source was made to do, in order
  const char* Remaining;           // a condition that counts the rows left ...
  int64_t Count;                   // ... and how many
};

// "Order Details" is referred to by no other table: its deletes change it
// alone. "Shippers" is the one side of a relationship with Orders.
const LifeCase LifeCases[] = {
    // In autocommit the deletes are gathered row by row and carried out
    // together at xSync, before xCommit writes the file.
    {"AutocommitDeletesAreGatheredAndCarriedOutAtSync", "Order Details", false,
     {"DELETE FROM Rec WHERE OrderID = 10248"},
     {"begin", "defer", "defer", "defer", "flush", "commit", "file written"}, "OrderID = 10248", 0},
    // A delete that must check another table runs at once.
    {"ADeleteThatChecksOtherTablesRunsAtOnce", "Shippers", false,
     {"INSERT INTO Rec (CompanyName) VALUES ('gone')", "DELETE FROM Rec WHERE CompanyName = 'gone'"},
     {"begin", "insert", "commit", "file written", "begin", "not deferred", "delete", "commit", "file written"},
     "CompanyName = 'gone'", 0},
    // Inside the connection's transaction the deletes are still gathered
    // (SQLite itself stays in autocommit), and the statement's pages stay
    // pending: the file is written by the transaction's commit.
    {"InTheConnectionsTransactionTheStatementsPagesStayPending", "Order Details", true,
     {"DELETE FROM Rec WHERE OrderID = 10248"}, {"begin", "defer", "defer", "defer", "flush", "commit"},
     "OrderID = 10248", 0},
    // Under SQL BEGIN every delete runs at once; the file is written by
    // COMMIT. The statement's own savepoint (0) begins with the bracket,
    // which stands for it, and is released at the statement's end.
    {"UnderSQLBeginDeletesRunAtOnceAndCommitWritesTheFile", "Order Details", false,
     {"BEGIN", "DELETE FROM Rec WHERE OrderID = 10248", "COMMIT"},
     {"begin", "delete", "delete", "delete", "release 0", "commit", "file written"}, "OrderID = 10248", 0},
    // SAVEPOINT, the savepoint of a statement that may fail part-way (1),
    // ROLLBACK TO and RELEASE reach the bracket by SQLite's numbers.
    {"SavepointsReachTheBracket", "Order Details", false,
     {"BEGIN", "DELETE FROM Rec WHERE OrderID = 10248 AND ProductID = 11", "SAVEPOINT a",
      "DELETE FROM Rec WHERE OrderID = 10248", "ROLLBACK TO a", "RELEASE a", "COMMIT"},
     {"begin", "delete", "savepoint 0", "savepoint 1", "delete", "delete", "release 1", "rollback to 0", "release 0",
      "commit", "file written"},
     "OrderID = 10248", 2},
    // A statement whose write fails is rolled back: the file keeps its
    // bytes.
    {"AFailedWriteRollsTheStatementBack", "Shippers", false,
     {"UPDATE Rec SET CompanyName = NULL WHERE ShipperID = 1"}, {"begin", "update refused", "rollback"},
     "CompanyName IS NULL", 0},
    // Updates are gathered as deletes are, each row checked as it comes.
    {"AutocommitUpdatesAreGatheredAndCarriedOutAtSync", "Order Details", false,
     {"UPDATE Rec SET Discount = 0.5 WHERE OrderID = 10248"},
     {"begin", "defer update", "defer update", "defer update", "flush", "commit", "file written"},
     "OrderID = 10248 AND Discount = 0.5", 3},
    // An update of a key of a unique index or of a relationship runs at
    // once: its checks see the rows before it.
    {"AnUpdateOfAKeyRunsAtOnce", "Order Details", false,
     {"UPDATE Rec SET ProductID = 12 WHERE OrderID = 10248 AND ProductID = 11"},
     {"begin", "update not deferred", "update", "commit", "file written"}, "OrderID = 10248 AND ProductID = 12", 1},
};

class JetStatementLife : public testing::TestWithParam<LifeCase> {};

TEST_P(JetStatementLife, TheRowSourceSeesTheStepsInOrder) {
  const LifeCase& k = GetParam();
  TRecordedFile file(k.Table);
  TCRTransaction& transaction = *file.Connection->GetInternalTransaction();
  if (k.DataLayerTransaction) transaction.StartTransaction();
  const int64_t before = FileWriteCount();
  for (const char* step : k.Steps) {
    SCOPED_TRACE(step);
    try {
      file.Run(step);
    } catch (const Exception&) {
      // a failing step shows in the log
    }
  }
  EXPECT_EQ(file.Log, k.Expected);
  if (k.DataLayerTransaction) {
    EXPECT_EQ(FileWriteCount(), before) << "the file is written before the transaction commits";
    transaction.Commit();
    EXPECT_NE(FileWriteCount(), before);
  }
  EXPECT_EQ(file.Count(k.Remaining), k.Count);
}

INSTANTIATE_TEST_SUITE_P(Steps, JetStatementLife, testing::ValuesIn(LifeCases),
                         [](const testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.Name); });

// An error of the gathered deletes, raised at xSync, fails the statement:
// SQLite rolls it back, nothing of it reaches the file, and the error the
// engine raised is the one the caller sees.
TEST(JetStatementLifeErrors, AnErrorOfTheGatheredDeletesAtSyncFailsTheStatement) {
  TRecordedFile file("Order Details");
  file.Data->FailAfterFlush = true;
  const int64_t before = FileWriteCount();
  EXPECT_EQ(ErrorOf([&] { file.Run("DELETE FROM Rec WHERE OrderID = 10248"); }), "Read error on page 4");
  EXPECT_EQ(file.Log, (TLog{"begin", "defer", "defer", "defer", "flush", "rollback"}));
  EXPECT_EQ(FileWriteCount(), before);
  file.Data->FailAfterFlush = false;
  EXPECT_EQ(file.Count("OrderID = 10248"), 3);
  EXPECT_FALSE(file.Connection->GetAccessDatabase().InTransaction());
}

// Writes wait only inside a statement that holds the file's bracket, and
// only between the virtual table's begin and its end: a state out of step
// is an internal error at the next entry (and the same steps in step
// raise nothing).
TEST(JetStatementLifeErrors, WritesWaitingOutsideAStatementAreAnInternalError) {
  const auto rowIdOf = [](TRecordedFile& file) {
    return std::stoll(RecordSetRows(*file.Connection, "SELECT rowid FROM Rec WHERE OrderID = 10248").at(0).at(0));
  };
  // A rollback that leaves a gathered delete behind.
  for (bool keep : {false, true}) {
    TRecordedFile file("Order Details");
    file.Data->RecordId = rowIdOf(file);
    file.Data->KeepDropped = keep;
    file.Data->StartTransaction();
    ASSERT_TRUE(file.Data->DeferDelete());
    const std::string error = ErrorOf([&] { file.Data->Rollback(); });
    if (keep)
      EXPECT_NE(error.find("Write state: writes wait outside a statement"), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
  }
  // A statement whose bracket the file no longer holds.
  for (bool ended : {false, true}) {
    TRecordedFile file("Order Details");
    file.Data->StartTransaction();
    if (ended) file.Connection->GetAccessDatabase().RollbackStatement();
    const std::string error = ErrorOf([&] { file.Data->StartSavepoint(0); });
    if (ended)
      EXPECT_NE(error.find("Write state: a statement outside the file's statement bracket"), std::string::npos)
          << error;
    else
      EXPECT_EQ(error, "");
    file.Data->Rollback();
  }
  // Writes that wait when the virtual table is not begun.
  for (bool waiting : {false, true}) {
    TRecordedFile file("Order Details");
    file.Data->PretendWaiting = waiting;
    const std::string error = ErrorOf([&] { file.Count("OrderID = 10248"); });
    if (waiting)
      EXPECT_NE(error.find("Write state: writes wait outside a transaction"), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
  }
}

// Planning asks the row source's own index choice; the rows then come
// through the index it chose.
TEST(JetStatementLifePlan, PlanningAsksTheTablesOwnIndexes) {
  TRecordedFile file("Order Details");
  EXPECT_EQ(file.Count("OrderID = 10248"), 3);
  EXPECT_GE(file.Data->Plans, 1);
  const int planned = file.Data->Plans;
  EXPECT_EQ(file.Count("1"), 2155);
  EXPECT_GT(file.Data->Plans, planned);
  EXPECT_TRUE(file.Log.empty()) << "a query begins nothing";
}

}  // namespace
