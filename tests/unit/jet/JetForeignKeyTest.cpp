// Foreign keys as the table definitions store them, checked against the
// relationships of MSysRelationships and against damaged references.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "platform/Strings.h"

namespace {

// One relationship as "referencing table (columns) -> referenced table
// (columns)" with its cascade rules.
struct Relation {
  // The column lists are joined by commas in key order, so the n-th referencing column belongs to
  // the n-th referenced one.
  std::string Table, Columns, Referenced, ReferencedColumns;
  bool CascadeUpdates = false, CascadeDeletes = false;
  // Compares all six members, because std::set treats two relations as the same when neither is
  // less. Leaving out a cascade rule would hide a difference in it.
  bool operator<(const Relation& o) const {
    return std::tie(Table, Columns, Referenced, ReferencedColumns, CascadeUpdates, CascadeDeletes) <
           std::tie(o.Table, o.Columns, o.Referenced, o.ReferencedColumns, o.CascadeUpdates, o.CascadeDeletes);
  }
  // Derived from the ordering so that the two cannot disagree; comparing two sets with EXPECT_EQ
  // needs it.
  bool operator==(const Relation& o) const { return !(*this < o) && !(o < *this); }
};

// Lets googletest print a failed set comparison as readable relations instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Relation& r) {
  return out << r.Table << "(" << r.Columns << ") -> " << r.Referenced << "(" << r.ReferencedColumns << ")"
             << (r.CascadeUpdates ? " update" : "") << (r.CascadeDeletes ? " delete" : "");
}

// Follows the order of the index, which EnforcedRelationships has to reproduce for the two texts
// to be equal.
std::string ColumnList(const TJetIndex& index) {
  std::string s;
  for (int32_t i = 0; i < index.GetColumnCount(); ++i) s += (i ? "," : "") + index.GetColumn(i)->Name;
  return s;
}

// The foreign keys of every table of the catalog (system tables too).
std::set<Relation> ForeignKeysOf(TJetDatabase& db) {
  // A set, so the order of the catalog does not matter, and equal relations fold into one.
  std::set<Relation> out;
  for (const TJetCatalogEntry& e : db.Catalog()) {
    if (e.Type != JetObjectTable) continue;
    TJetTable& table = db.GetTable(e.Name);
    for (int32_t k = 0; k < table.GetForeignKeyCount(); ++k) {
      TJetJoiner& j = table.GetForeignKey(k);
      // Each joiner is seen from the referencing side: Index belongs to this table, and
      // RelatedIndex is the index it points to, possibly in another table.
      EXPECT_EQ(&j.Index.Table(), &table);
      EXPECT_TRUE(j.Index.IsForeignKey());
      EXPECT_NE(j.Index.RelatedTableType, 1) << "a foreign key is the referencing end";
      // The columns of both ends are paired by position, so the counts have to agree.
      EXPECT_EQ(j.GetColumnCount(), j.RelatedIndex.GetColumnCount());
      out.insert({table.Name, ColumnList(j.Index), j.RelatedIndex.Table().Name, ColumnList(j.RelatedIndex),
                  j.CascadeUpdates(), j.CascadeDeletes()});
    }
  }
  return out;
}

// The enforced relationships of MSysRelationships (bit 2 of grbit marks
// one that is not enforced; 256 cascades updates, 4096 deletes).
std::set<Relation> EnforcedRelationships(TJetDatabase& db) {
  struct Column { int32_t Position; std::string Name, Referenced; };
  // MSysRelationships has one row for each column of a relationship, so the rows are gathered
  // under the relationship's name before the column lists can be built.
  std::map<std::string, std::pair<Relation, std::vector<Column>>> byName;
  // A file without the system table simply has no relationships to compare with, which is not an
  // error.
  if (!db.FindCatalogEntry(db.TablesParentId, "MSysRelationships")) return {};
  TJetCursor cursor(db.GetTable("MSysRelationships"));
  while (cursor.MoveToNextRow()) {
    auto row = cursor.GetCurrentRow();
    int32_t grbit = row->GetAsInteger("grbit");
    if (grbit & 2) continue;
    // The first row of a relationship creates its entry; later rows set the table names and rules
    // again and add one more column pair.
    auto& [relation, columns] = byName[row->GetAsString("szRelationship")];
    relation.Table = row->GetAsString("szObject");
    relation.Referenced = row->GetAsString("szReferencedObject");
    relation.CascadeUpdates = (grbit & 256) != 0;
    relation.CascadeDeletes = (grbit & 4096) != 0;
    columns.push_back({row->GetAsInteger("icolumn"), row->GetAsString("szColumn"),
                       row->GetAsString("szReferencedColumn")});
  }
  std::set<Relation> out;
  for (auto& [name, entry] : byName) {
    auto& [relation, columns] = entry;
    // The rows of a relationship may be stored in any order. Sorting by icolumn restores the key
    // order that ColumnList reads from the index; without it a key of several columns could fail
    // to match.
    std::sort(columns.begin(), columns.end(), [](auto& a, auto& b) { return a.Position < b.Position; });
    for (size_t i = 0; i < columns.size(); ++i) {
      relation.Columns += (i ? "," : "") + columns[i].Name;
      relation.ReferencedColumns += (i ? "," : "") + columns[i].Referenced;
    }
    out.insert(relation);
  }
  return out;
}

TEST(JetForeignKey, NorthwindRelationships) {
  // As mdb-schema --relations lists them.
  const std::set<Relation> expected = {
      {"Products", "CategoryID", "Categories", "CategoryID", false, false},
      {"Orders", "CustomerID", "Customers", "CustomerID", true, false},
      {"Orders", "EmployeeID", "Employees", "EmployeeID", false, false},
      {"Order Details", "OrderID", "Orders", "OrderID", false, true},
      {"Order Details", "ProductID", "Products", "ProductID", false, false},
      {"Orders", "ShipVia", "Shippers", "ShipperID", false, false},
      {"Products", "SupplierID", "Suppliers", "SupplierID", false, false},
  };
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  EXPECT_EQ(ForeignKeysOf(db), expected);
  // The foreign key is named after the relationship; the referenced table
  // lists none of its own.
  TJetTable& orders = db.GetTable("Orders");
  ASSERT_EQ(orders.GetForeignKeyCount(), 3);
  EXPECT_EQ(orders.GetForeignKey(0).Index.Name, "CustomersOrders");
  // The joiner has to hold the very index object that the lookup finds, not an equal copy, hence
  // the comparison of addresses.
  EXPECT_EQ(&orders.GetForeignKey(0).RelatedIndex, FindReferencedIndex(orders.GetForeignKey(0).Index));
  EXPECT_EQ(db.GetTable("Customers").GetForeignKeyCount(), 0);
  // With three keys the valid positions are 0 to 2, so the count itself and -1 are the nearest
  // values outside.
  EXPECT_THROW(orders.GetForeignKey(3), EJetError);
  EXPECT_THROW(orders.GetForeignKey(-1), EJetError);
}

TEST(JetForeignKey, EveryFileMatchesItsEnforcedRelationships) {
  int files = 0;
  for (const std::string& file : OpenableTestFiles()) {
    TJetDatabase db;
    db.Open(DataFile(file), true, false);
    // The two sides come from different places, the rows of a system table and the index
    // definitions of the tables, so their agreement is a real check on both readers.
    std::set<Relation> expected = EnforcedRelationships(db);
    EXPECT_EQ(ForeignKeysOf(db), expected) << file;
    // Only files that have enforced relationships are counted. Where both sets are empty the
    // comparison proves little, and the final check demands at least five files where it does not.
    if (!expected.empty()) ++files;
  }
  EXPECT_GE(files, 5);
}

TEST(JetForeignKey, RelationshipWithoutIntegrityIsNoForeignKey) {
  // Table1Table2 of the linker file is kept in MSysRelationships only.
  TJetDatabase db;
  db.Open(DataFile("ace12-linker.accdb"), true, false);
  EXPECT_EQ(db.GetTable("Table1").GetForeignKeyCount(), 0);
}

TEST(JetForeignKey, SelfReferenceJoinsTwoIndexesOfOneTable) {
  TJetDatabase db;
  db.Open(DataFile("ace12-sample.accdb"), true, false);
  TJetTable& storage = db.GetTable("MSysAccessStorage");
  ASSERT_EQ(storage.GetForeignKeyCount(), 1);
  TJetJoiner& j = storage.GetForeignKey(0);
  EXPECT_EQ(&j.RelatedIndex.Table(), &storage);
  // Same table but different indexes: ParentId is the referencing end and Id the referenced one,
  // so the table plays both parts.
  EXPECT_NE(&j.RelatedIndex, &j.Index);
  EXPECT_EQ(ColumnList(j.Index), "ParentId");
  EXPECT_EQ(ColumnList(j.RelatedIndex), "Id");
  // The referenced end is sorted by its rules: deletes cascade.
  TJetForeignKeyEnforcer& rules = *storage.ForeignKeys;
  ASSERT_EQ(rules.CascadeDeleteJoiners.size(), 1u);
  // Seen from the referenced end the roles are swapped: the Index of this joiner is the
  // RelatedIndex of the foreign key above.
  EXPECT_EQ(&rules.CascadeDeleteJoiners[0]->Index, &j.RelatedIndex);
  // Updates and deletes are sorted separately, so one relationship can cascade deletes and still
  // refuse a change of the referenced key.
  EXPECT_EQ(rules.RestrictUpdateJoiners.size(), 1u);
  EXPECT_TRUE(rules.CascadeUpdateJoiners.empty());
}

// The referencing end of Orders.CustomersOrders in a copy of the file, its
// relationship bytes (related-table type 2, related index 5, related table
// page 77) changed.
TEST(JetForeignKey, DamagedReferencesRaiseEveryTime) {
  struct Case {
    int32_t RelatedIndex, RelatedPage;
    std::string Message;
  };
  // In turn: an index number the referenced table does not have, a page that holds no table, and
  // an index that exists but is not the counterpart of this key. Each case changes one of the two
  // numbers and keeps the original value of the other.
  const Case cases[] = {
      {99, 77, "Reference to missing index 99 on table \"Customers\""},
      {5, 1, "Reference to missing table from index \"CustomersOrders\""},
      {3, 77, "Found unexpected reference index \"PrimaryKey\" on table \"Customers\""},
  };
  std::vector<uint8_t> original = ReadAll(DataFile("jet3-northwind.mdb"));
  // A type byte followed by two 32-bit little-endian numbers, so the low byte of the related index
  // is at offset 1 and that of the page at offset 5.
  const uint8_t pattern[] = {2, 5, 0, 0, 0, 77, 0, 0, 0};
  const size_t pageSize = 2048, orders = 449;
  // The search is confined to page 449, which starts at byte 449 * 2048 = 919552, so the same
  // bytes elsewhere in the file are not taken for the definition.
  auto page = original.begin() + static_cast<std::ptrdiff_t>(orders * pageSize);
  auto at = std::search(page, page + pageSize, std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, page + pageSize);
  // Searches again from one byte further on and must find nothing: with a second match it would be
  // unclear which one belongs to the relationship.
  ASSERT_EQ(std::search(at + 1, page + pageSize, std::begin(pattern), std::end(pattern)), page + pageSize);
  size_t offset = static_cast<size_t>(at - original.begin());
  for (const Case& c : cases) {
    // A new copy for each case, so the damage of one does not carry over into the next.
    std::vector<uint8_t> bytes = original;
    // Only the low byte is written. That is enough because the numbers in the cases are below 256
    // and the upper bytes are already zero.
    bytes[offset + 1] = static_cast<uint8_t>(c.RelatedIndex);
    bytes[offset + 5] = static_cast<uint8_t>(c.RelatedPage);
    TJetDatabase db;
    db.Open(WriteTemp("fk-damaged.mdb", bytes), true, false);
    TJetTable& t = db.GetTable("Orders");
    // Tried twice because a first failure could leave half-built state behind, and the second call
    // would then return a count as if nothing were wrong.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        t.GetForeignKeyCount();
        ADD_FAILURE() << c.Message;
      } catch (const EJetError& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
    // The failed attempts must not leave a joiner behind, not even one for the table's undamaged
    // relationships.
    EXPECT_TRUE(t.ForeignKeys->ReferenceJoiners.empty());
    // The relationships of other tables still read.
    EXPECT_EQ(db.GetTable("Products").GetForeignKeyCount(), 2);
  }
}

}  // namespace

namespace {

// Builds a partial row that holds just the named columns. In the cases below a new order with only
// ShipVia is allowed, so a foreign key whose columns are absent does not stop the row.
TJetColumnSet Image(std::initializer_list<std::pair<std::string, TJetValue>> values) {
  TJetColumnSet s;
  for (const auto& [name, value] : values) s.Add(name, value);
  return s;
}
TJetValue Text(const std::string& s) { return TJetValue::Text(jtText, s); }
TJetValue Long(int32_t v) { return TJetValue::Integer(jtLong, v); }

// The checks that only look at the other table, on Northwind's
// relationships: Orders.CustomerID -> Customers (cascading updates),
// Orders.EmployeeID -> Employees, Orders.ShipVia -> Shippers.ShipperID
// (columns named differently).
TEST(JetForeignKey, ChecksOfReferencesAndReferencedRows) {
  enum Op { Add, Update, Delete };
  struct Case {
    const char* Name;
    const char* Table;
    Op Operation;
    // An added row uses only New, a deleted one only Old, and an update both, so that the rules
    // can tell whether a key column changed.
    TJetColumnSet Old, New;
    const char* Message;  // nullptr: allowed
  };
  // The cases keep pointers into these strings, so the strings have to outlive the array and stay
  // unchanged.
  const std::string add = "Adding a row violates constraint", update = "Updating the row violates constraint",
                    del = "Deleting the row violates constraint";
  // The outcome depends on the side of the relationship. A new or changed reference needs its
  // target, with text matched regardless of case and Null exempt. A referenced row may not be
  // deleted or renumbered while orders use it: employee 1 cannot become 1000, but 900 can become
  // 901, and a change of City leaves the key alone.
  const Case cases[] = {
      {"existing customer", "Orders", Add, {}, Image({{"CustomerID", Text("ALFKI")}}), nullptr},
      {"customer in another case", "Orders", Add, {}, Image({{"CustomerID", Text("alfki")}}), nullptr},
      {"missing customer", "Orders", Add, {}, Image({{"CustomerID", Text("ZZZZZ")}}), add.c_str()},
      {"null foreign keys", "Orders", Add, {}, Image({{"CustomerID", TJetValue::Null()}}), nullptr},
      {"differently named columns", "Orders", Add, {}, Image({{"ShipVia", Long(1)}}), nullptr},
      {"missing shipper", "Orders", Add, {}, Image({{"ShipVia", Long(99)}}), add.c_str()},
      {"order moved to a missing employee", "Orders", Update, Image({{"EmployeeID", Long(1)}}),
       Image({{"EmployeeID", Long(999)}}), update.c_str()},
      {"order moved to another employee", "Orders", Update, Image({{"EmployeeID", Long(1)}}),
       Image({{"EmployeeID", Long(2)}}), nullptr},
      {"referenced employee renumbered", "Employees", Update, Image({{"EmployeeID", Long(1)}}),
       Image({{"EmployeeID", Long(1000)}}), update.c_str()},
      {"employee changed elsewhere", "Employees", Update, Image({{"EmployeeID", Long(1)}, {"City", Text("a")}}),
       Image({{"EmployeeID", Long(1)}, {"City", Text("b")}}), nullptr},
      {"unreferenced employee renumbered", "Employees", Update, Image({{"EmployeeID", Long(900)}}),
       Image({{"EmployeeID", Long(901)}}), nullptr},
      {"referenced shipper deleted", "Shippers", Delete, Image({{"ShipperID", Long(1)}}), {}, del.c_str()},
      {"unreferenced shipper deleted", "Shippers", Delete, Image({{"ShipperID", Long(77)}}), {}, nullptr},
      {"referenced customer deleted", "Customers", Delete, Image({{"CustomerID", Text("ALFKI")}}), {},
       del.c_str()},
  };
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  for (const Case& c : cases) {
    TJetTable& table = db.GetTable(c.Table);
    // The count is not needed; the call makes the table resolve its foreign keys before
    // ForeignKeys is dereferenced on the next line.
    table.GetForeignKeyCount();
    TJetForeignKeyEnforcer& rules = *table.ForeignKeys;
    // One lambda for both outcomes, so allowed and refused cases go through the same call.
    auto run = [&] {
      switch (c.Operation) {
        case Add: rules.AddRow(c.New); break;
        case Update: rules.UpdateRow(c.Old, c.New); break;
        case Delete: rules.DeleteRow(c.Old); break;
      }
    };
    if (!c.Message) {
      EXPECT_NO_THROW(run()) << c.Name;
    } else {
      // Only the constraint error is expected. Another exception type leaves the test instead of
      // counting as a refusal.
      try {
        run();
        ADD_FAILURE() << c.Name << ": allowed";
      } catch (const EJetConstraintError& e) {
        EXPECT_EQ(e.Message(), c.Message) << c.Name;
      }
    }
    // Checked after refusals too: the depth has to return to zero when a check raises, or later
    // operations would start as if inside a cascade.
    EXPECT_EQ(db.CascadeDepth, 0) << c.Name;
  }
}

}  // namespace
