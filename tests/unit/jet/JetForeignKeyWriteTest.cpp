// Relationship rules through the row operations, on copies of the shared
// files: cascaded updates, deletes and Nulls reach the referencing rows in
// the same write operation as the row that caused them, restrictions leave
// the file as it was, and the structure check stays clean.
#include <gtest/gtest.h>

#include <functional>

#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"

namespace {

// Three tables of database operations are run against scratch copies of the test files, and the
// outcome is judged from row counts, file bytes and a structure check. Small helpers build typed
// values, find a row's id by one column, and build update images. Successful changes run first
// inside a transaction that is rolled back, then again on their own, so the second run depends on
// the first leaving the file untouched. Refused changes must raise a constraint error with a given
// message and leave the bytes unchanged.
TJetValue Text(const std::string& s) { return TJetValue::Text(jtText, s); }
TJetValue Long(int32_t v) { return TJetValue::Integer(jtLong, v); }

// The value of the column in every row whose key column equals the text,
// counted; an empty key counts every row.
int32_t CountWhere(TJetTable& t, const std::string& column, const std::string& text) {
  // "<null>" is a marker that selects Null values. With other texts a Null never matches, and
  // values are compared through their text form, so a numeric OrderID is found with "10248".
  int32_t n = 0;
  TJetCursor cursor(t);
  const TJetColumn& c = t.GetColumn(column);
  while (cursor.MoveToNextRow()) {
    TJetValue v = cursor.GetCurrentValue(c);
    if (text == "<null>" ? v.IsNull() : (!v.IsNull() && v.GetAsString() == text)) ++n;
  }
  return n;
}

TJetRowId RowIdOf(TJetTable& t, const std::string& column, const TJetValue& value) {
  TJetCursor cursor(t);
  // Throwing ends the test at once when the expected row is absent, so no caller updates or
  // deletes through an id that was never found.
  if (!cursor.FindFirstByValue(t.GetColumn(column), value)) throw EJetError("test row not found");
  return cursor.CurrentRowId();
}

// An update image that keeps every stored value but the ones given.
TJetColumnSet Changes(TJetTable& t, const std::vector<std::pair<std::string, TJetValue>>& values) {
  // There is one slot per column, addressed by ColumnIndex. The names must be in place before
  // SetValueByName runs, and the given values come last so that they replace the Keep markers.
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
  for (TJetColumn* c : t.Columns) {
    image.SetName(c->ColumnIndex, c->Name);
    image.SetValue(c->ColumnIndex, TJetValue::Keep());
  }
  for (const auto& [name, v] : values) image.SetValueByName(name, v);
  return image;
}


// Sets the delete-rule byte of the referenced end of a relationship in a
// file copy: the logical-index record that names the referencing table's
// definition page and index number.
void SetDeleteRule(const std::string& path, const std::string& referenced, const std::string& referencing,
                   uint8_t rule) {
  // Page number, page size and search pattern are collected through the database object, but the
  // byte is patched in the raw file. The inner block therefore ends the object's life before the
  // file is read and rewritten.
  int32_t page = 0, pageSize = 0;
  std::vector<uint8_t> pattern;
  {
    TJetDatabase db;
    db.Open(path, true, false);
    TJetTable& t = db.GetTable(referenced);
    pageSize = t.Format.PageSize;
    for (const auto& index : t.Indexes) {
      // Only entries of related type 1 that hold a reference qualify; the same 1 becomes the first
      // byte of the pattern below.
      if (index->RelatedTableType != 1 || !index->HasReference()) continue;
      TJetIndex* other = FindReferencedIndex(*index);
      if (other->Table().Name != referencing) continue;
      page = t.DefinitionPage;
      pattern.push_back(1);
      // Both numbers are appended as four bytes, lowest first: 300 becomes 2C 01 00 00. With the
      // leading type byte the pattern is nine bytes long for the one relationship expected between
      // the two tables.
      for (int32_t v : {index->RelatedIndexNumber, index->RelatedTablePage})
        for (int b = 0; b < 4; ++b) pattern.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  ASSERT_FALSE(pattern.empty());
  std::vector<uint8_t> bytes = ReadAll(path);
  // The offset is widened before multiplying, so a high page number cannot overflow 32 bits. The
  // search stays within this one page because the same bytes could also occur elsewhere in the
  // file.
  auto start = bytes.begin() + static_cast<std::ptrdiff_t>(page) * pageSize;
  auto at = std::search(start, start + pageSize, pattern.begin(), pattern.end());
  // std::search returns the end of the range when nothing matches, so this check must come before
  // the write through the iterator.
  ASSERT_NE(at, start + pageSize);
  // With a nine-byte pattern, at[9] is the update rule and at[10] the delete rule.
  at[static_cast<std::ptrdiff_t>(pattern.size()) + 1] = rule;  // after the update-rule byte
  // Only the file name is passed on, while callers go on using the full path, so WriteTemp has to
  // write to the directory that holds the copy.
  WriteTemp(std::filesystem::path(path).filename().string(), bytes);
}

// One scenario. Change runs twice on the same copy and Expect three times: inside the transaction,
// after the standalone write, and after reopening. Both must therefore work without state kept
// between runs.
struct Cascade {
  const char* Name;
  const char* File;
  std::function<void(TJetDatabase&)> Change;
  // Checks of the reopened file.
  std::function<void(TJetDatabase&)> Expect;
  // Optional patch of the copy before any test step. The shipper case uses it to set delete rule
  // 2, which turns the deletion of a referenced shipper into Nulls; without the patch the same
  // kind of deletion is refused, as the next test shows.
  std::function<void(const std::string&)> Prepare = nullptr;
};

TEST(JetForeignKeyWrite, CascadesReachTheReferencingRows) {
  const Cascade cases[] = {
      {"Customers to Orders cascades updates", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& customers = db.GetTable("Customers");
         // The count beforehand proves that there are rows to cascade to; otherwise the later
         // check for zero would also pass on a file without such orders.
         ASSERT_EQ(CountWhere(db.GetTable("Orders"), "CustomerID", "ALFKI"), 6);
         auto image = Changes(customers, {{"CustomerID", Text("ZZZZZ")}});
         customers.UpdateRow(RowIdOf(customers, "CustomerID", Text("ALFKI")), image);
       },
       [](TJetDatabase& db) {
         EXPECT_EQ(CountWhere(db.GetTable("Orders"), "CustomerID", "ALFKI"), 0);
         EXPECT_EQ(CountWhere(db.GetTable("Orders"), "CustomerID", "ZZZZZ"), 6);
         EXPECT_EQ(CountWhere(db.GetTable("Customers"), "CustomerID", "ZZZZZ"), 1);
       }},
      {"Orders to Order Details cascades deletes", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& orders = db.GetTable("Orders");
         ASSERT_EQ(CountWhere(db.GetTable("Order Details"), "OrderID", "10248"), 3);
         orders.DeleteRow(RowIdOf(orders, "OrderID", Long(10248)));
       },
       [](TJetDatabase& db) {
         EXPECT_EQ(CountWhere(db.GetTable("Order Details"), "OrderID", "10248"), 0);
         EXPECT_EQ(CountWhere(db.GetTable("Orders"), "OrderID", "10248"), 0);
         // The neighbouring order keeps its two detail rows, so a cascade that deletes too much is
         // noticed.
         EXPECT_EQ(CountWhere(db.GetTable("Order Details"), "OrderID", "10249"), 2);
       }},
      {"Shippers to Orders.ShipVia sets Null", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& shippers = db.GetTable("Shippers");
         ASSERT_GT(CountWhere(db.GetTable("Orders"), "ShipVia", "3"), 0);
         shippers.DeleteRow(RowIdOf(shippers, "ShipperID", Long(3)));
       },
       [](TJetDatabase& db) {
         EXPECT_EQ(CountWhere(db.GetTable("Orders"), "ShipVia", "3"), 0);
         EXPECT_EQ(CountWhere(db.GetTable("Orders"), "ShipVia", "<null>"), 255);
         EXPECT_EQ(CountWhere(db.GetTable("Shippers"), "ShipperID", "3"), 0);
       },
       [](const std::string& path) { SetDeleteRule(path, "Shippers", "Orders", 2); }},
      {"Table2 to Table1.otherfk1 cascades deletes (Jet 4)", "jet4-index.mdb",
       [](TJetDatabase& db) {
         TJetTable& t2 = db.GetTable("Table2");
         t2.DeleteRow(RowIdOf(t2, "id", Long(1)));
       },
       [](TJetDatabase& db) {
         EXPECT_EQ(CountWhere(db.GetTable("Table1"), "otherfk1", "1"), 0);
         // The row that refers to the other key has to survive the cascade.
         EXPECT_EQ(CountWhere(db.GetTable("Table1"), "otherfk1", "2"), 1);
       }},
      {"Table3 to Table1.otherfk2 cascades updates (ACE)", "ace14-index.accdb",
       [](TJetDatabase& db) {
         TJetTable& t3 = db.GetTable("Table3");
         auto image = Changes(t3, {{"id", Long(21)}});
         t3.UpdateRow(RowIdOf(t3, "id", Long(11)), image);
       },
       [](TJetDatabase& db) {
         EXPECT_EQ(CountWhere(db.GetTable("Table1"), "otherfk2", "11"), 0);
         // Both referencing rows must follow the key from 11 to 21; the zero count alone would
         // also hold if they had been deleted.
         EXPECT_EQ(CountWhere(db.GetTable("Table1"), "otherfk2", "21"), 2);
       }},
      {"Table2 to Table1.otherfk1 cascades deletes (ACE)", "ace14-index.accdb",
       [](TJetDatabase& db) {
         TJetTable& t2 = db.GetTable("Table2");
         t2.DeleteRow(RowIdOf(t2, "id", Long(1)));
       },
       [](TJetDatabase& db) { EXPECT_EQ(CountWhere(db.GetTable("Table1"), "otherfk1", "1"), 0); }},
  };
  for (const Cascade& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = CopyOf(c.File);
    if (c.Prepare) c.Prepare(path);
    // Taken after Prepare, so the patched rule byte belongs to the reference state and is not seen
    // as a difference.
    std::vector<uint8_t> before = ReadAll(path);
    // In a transaction that is rolled back, nothing of parent or children
    // reaches the file.
    {
      TJetDatabase db;
      db.Open(path, false, false);
      db.StartTransaction(1);
      c.Change(db);
      // The uncommitted cascade must already be visible through the connection that made it.
      c.Expect(db);
      db.Rollback();
      EXPECT_TRUE(ReadAll(path) == before);
      // The nesting counter has to be back at zero once the operation and its rollback are over.
      EXPECT_EQ(db.CascadeDepth, 0);
    }
    // On its own, the row operation commits parent and children together.
    {
      TJetDatabase db;
      db.Open(path, false, false);
      c.Change(db);
      c.Expect(db);
    }
    TJetDatabase db;
    db.Open(path, true, false);
    // A fresh open reads the result from the file, not from anything the writing object still held
    // in memory.
    c.Expect(db);
    ExpectStructureClean(db, c.Name);
  }
}

TEST(JetForeignKeyWrite, RefusedWritesLeaveTheFileAsItWas) {
  struct Refusal {
    const char* Name;
    const char* File;
    std::function<void(TJetDatabase&)> Change;
    const char* Message;
  };
  const Refusal cases[] = {
      {"order of a missing customer", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& orders = db.GetTable("Orders");
         auto image = Changes(orders, {{"CustomerID", Text("QQQQQ")}});
         orders.UpdateRow(RowIdOf(orders, "OrderID", Long(10248)), image);
       },
       "Updating the row violates constraint"},
      {"referenced shipper deleted", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& shippers = db.GetTable("Shippers");
         shippers.DeleteRow(RowIdOf(shippers, "ShipperID", Long(1)));
       },
       "Deleting the row violates constraint"},
      {"referenced employee renumbered", "jet3-northwind.mdb",
       [](TJetDatabase& db) {
         TJetTable& employees = db.GetTable("Employees");
         auto image = Changes(employees, {{"EmployeeID", Long(1000)}});
         employees.UpdateRow(RowIdOf(employees, "EmployeeID", Long(1)), image);
       },
       "Updating the row violates constraint"},
      {"row of Table1 with a missing Table2 key", "jet4-index.mdb",
       [](TJetDatabase& db) {
         TJetTable& t1 = db.GetTable("Table1");
         // A new row has no stored values to keep, so the image carries names only and Changes,
         // with its Keep markers, is not used. Then the id and the dangling key 99 are filled in.
         TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t1.Columns.size()));
         for (TJetColumn* c : t1.Columns) image.SetName(c->ColumnIndex, c->Name);
         image.SetValueByName("id", Long(100));
         image.SetValueByName("otherfk1", Long(99));
         t1.AddRow(image);
       },
       "Adding a row violates constraint"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = CopyOf(c.File);
    std::vector<uint8_t> before = ReadAll(path);
    TJetDatabase db;
    db.Open(path, false, false);
    try {
      c.Change(db);
      // ADD_FAILURE records the failure without throwing, so the checks after the try block still
      // run. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "allowed";
    } catch (const EJetConstraintError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(db.CascadeDepth, 0);
    // No transaction is opened by the test, so the refused operation itself must leave nothing
    // behind.
    EXPECT_TRUE(ReadAll(path) == before);
    ExpectStructureClean(db, c.Name);
  }
}

// A referencing row whose foreign-key columns are all Null needs no
// referenced row (Northwind's order columns have no defaults).
TEST(JetForeignKeyWrite, NullForeignKeyNeedsNoReferencedRow) {
  std::string path = CopyOf("jet3-northwind.mdb");
  TJetDatabase db;
  db.Open(path, false, false);
  TJetTable& orders = db.GetTable("Orders");
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(orders.Columns.size()));
  for (TJetColumn* c : orders.Columns) image.SetName(c->ColumnIndex, c->Name);
  image.SetValueByName("ShipName", Text("no parents"));
  orders.AddRow(image);
  EXPECT_EQ(CountWhere(orders, "ShipName", "no parents"), 1);
  // Exactly one Null CustomerID means that the new row is the only such order.
  EXPECT_EQ(CountWhere(orders, "CustomerID", "<null>"), 1);
  ExpectStructureClean(db, "null foreign key");
}

}  // namespace
