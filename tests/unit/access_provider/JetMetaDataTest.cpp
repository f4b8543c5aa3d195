// The metadata kinds of an Access connection over the shared test files:
// kinds and restrictions, tables, columns of tables and views, indexes and
// their columns, constraints with the relationships of jet3-northwind.mdb.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "JetMetaDataTestUtil.h"
#include "jet/expr/JetQuery.h"
#include "platform/Exceptions.h"

namespace {

using TTextRow = std::vector<std::string>;

// Asks Access connections for their metadata and compares the answers as rows of strings. MetaRows
// fetches one kind under "NAME=value" restrictions; Column and Pick then select fields by numbers
// counted from 1, whereas direct subscripts on a row count from 0, so field 3 is row[2]. The
// fixture's tests share a single connection to the northwind file, and the other tests open their
// own. The last test checks that a provider connection answers like a directly opened one.
std::string MetaError(TJetVirtualConnection& c, const std::string& kind) {
  return ErrorOf([&] { MetaRows(c, kind); });
}

// The distinct values of one field, in result order.
std::vector<std::string> Column(const Rows& rows, int fieldNo) {
  // at() throws for a field number outside the row. That includes 0, which wraps to a huge index
  // after the subtraction.
  std::vector<std::string> out;
  for (const TTextRow& row : rows) out.push_back(row.at(static_cast<size_t>(fieldNo - 1)));
  return out;
}

// The connection is opened once for the whole suite, so a test must not change its state or close
// it: later tests use the same one.
class NorthwindMetaData : public ::testing::Test {
protected:
  // release() hands ownership to the static raw pointer, and TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { Connection = OpenData("jet3-northwind.mdb").release(); }
  static void TearDownTestSuite() {
    delete Connection;
    Connection = nullptr;
  }
  static Rows Meta(const std::string& kind, const std::vector<std::string>& restrictions = {}) {
    return MetaRows(*Connection, kind, restrictions);
  }
  static TJetVirtualConnection* Connection;
};

TJetVirtualConnection* NorthwindMetaData::Connection = nullptr;

// ---------------------------------------------------------------------------
// Kinds and restrictions

TEST_F(NorthwindMetaData, KindsAndTheirRestrictions) {
  // Vectors are compared, so the order of the kinds is checked along with their names.
  EXPECT_EQ(Column(Meta("MetaDataKinds"), 1),
            (std::vector<std::string>{"MetaDataKinds", "Restrictions", "Databases", "Tables", "Columns", "Indexes",
                                      "IndexColumns", "Constraints", "ConstraintColumns"}));
  const struct {
    const char* Kind;
    std::vector<std::string> Names;
  } cases[] = {
      {"Tables", {"TABLE_NAME", "TABLE_TYPE"}},
      {"Columns", {"TABLE_NAME", "COLUMN_NAME"}},
      {"Indexes", {"TABLE_NAME", "INDEX_NAME", "UNIQUE"}},
      {"IndexColumns", {"TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "UNIQUE"}},
      {"Constraints", {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
      {"ConstraintColumns", {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Column(Meta("Restrictions", {std::string("METADATA_NAME=") + c.Kind}), 2), c.Names) << c.Kind;
  // Kinds are accepted in any case.
  EXPECT_FALSE(Meta("cOnStRaInTs", {"TABLE_NAME=Orders"}).empty());
}

TEST_F(NorthwindMetaData, UnlistedKindsAreRefused) {
  // The message carries the kind in lower case, whatever case the caller used.
  EXPECT_EQ(MetaError(*Connection, "Procedures"), "Unsupported metadata kind \"procedures\"");
  EXPECT_EQ(MetaError(*Connection, "no such kind"), "Unsupported metadata kind \"no such kind\"");
  // Listed, but without an answer of its own.
  EXPECT_EQ(MetaError(*Connection, "Databases"), "Unsupported metadata kind");
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(NorthwindMetaData, TablesOfEveryKindOrderedByName) {
  Rows all = Meta("Tables");
  std::vector<std::string> names = Column(all, 3);
  // std::string compares bytes, so the order expected here is case-sensitive and places non-ASCII
  // letters after the ASCII ones.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Gives the type code of a name, or "absent", so that a missing table fails with a readable
  // value.
  auto kindOf = [&](const std::string& name) {
    for (const TTextRow& row : all)
      if (row[2] == name) return row[3];
    return std::string("absent");
  };
  // The type codes are 1 for a table, 2 for a system table and 3 for a view; linked tables, tested
  // further down, have 4.
  EXPECT_EQ(kindOf("Orders"), "1");
  EXPECT_EQ(kindOf("Umsätze"), "1");
  EXPECT_EQ(kindOf("MSysObjects"), "2");
  EXPECT_EQ(kindOf("Orders Qry"), "3");
  EXPECT_EQ(all.front()[0], "jet3-northwind");  // the catalog is the schema
  EXPECT_EQ(all.front()[1], "");
}

TEST_F(NorthwindMetaData, TableTypeRestriction) {
  // The expected number of views comes from the file's own query list. Stored queries of any type
  // other than these two must not be listed as views, or the sizes differ.
  size_t selectQueries = 0;
  for (const auto& q : Connection->GetAccessDatabase().Queries())
    if (q->QueryType == 0 || q->QueryType == 128) ++selectQueries;
  Rows views = Meta("Tables", {"TABLE_TYPE=VIEW"});
  EXPECT_EQ(views.size(), selectQueries);
  for (const TTextRow& row : views) EXPECT_EQ(row[3], "3") << row[2];

  // The type is matched without regard to case.
  Rows tables = Meta("Tables", {"TABLE_TYPE=table"});
  EXPECT_EQ(tables.size(), 9u);
  for (const TTextRow& row : tables) EXPECT_EQ(row[3], "1") << row[2];

  // Several types form a union, and a comma and a space separate them equally well. The underscore
  // in SYSTEM_TABLE therefore belongs to the word.
  Rows both = Meta("Tables", {"TABLE_TYPE=TABLE,VIEW"});
  EXPECT_EQ(both.size(), tables.size() + views.size());
  EXPECT_EQ(Meta("Tables", {"TABLE_TYPE=TABLE VIEW"}), both);
  EXPECT_EQ(Column(Meta("Tables", {"TABLE_TYPE=SYSTEM_TABLE"}), 4), std::vector<std::string>(10, "2"));
}

TEST_F(NorthwindMetaData, TableNameRestriction) {
  // "%" matches any run of characters, and the pattern covers stored queries as well as tables.
  EXPECT_EQ(Column(Meta("Tables", {"TABLE_NAME=Order%"}), 3),
            (std::vector<std::string>{"Order Details", "Order Details Extended", "Order Subtotals", "Orders",
                                      "Orders Qry"}));
  // Blanks around the value are dropped and case is ignored.
  EXPECT_EQ(Column(Meta("Tables", {"TABLE_NAME=  orders  "}), 3), std::vector<std::string>{"Orders"});
  // An unescaped "_" matches any single character, here the space. With the backslash on the next
  // line it matches only a real underscore, which no such table has.
  EXPECT_EQ(Column(Meta("Tables", {"TABLE_NAME=Order_Details"}), 3), std::vector<std::string>{"Order Details"});
  EXPECT_TRUE(Meta("Tables", {"TABLE_NAME=Order\\_Details"}).empty());
  // The same patterns work for Columns, where each of the table's five columns gives a row.
  EXPECT_EQ(Column(Meta("Columns", {"TABLE_NAME=%tails"}), 3), std::vector<std::string>(5, "Order Details"));
  // Quotes in the name are data, not SQL.
  EXPECT_TRUE(Meta("Tables", {"TABLE_NAME=O'Brien"}).empty());
  // Pasted into a condition as it stands, this text would be true for each row and list
  // everything. The empty result shows that it is compared as a name.
  EXPECT_TRUE(Meta("Tables", {"TABLE_NAME=x' or '1'='1"}).empty());
  EXPECT_TRUE(Meta("Columns", {"TABLE_NAME=x' or '1'='1"}).empty());
}

// ---------------------------------------------------------------------------
// Columns

TEST_F(NorthwindMetaData, ColumnsOfATable) {
  Rows rows = Meta("Columns", {"TABLE_NAME=Orders"});
  ASSERT_EQ(rows.size(), 14u);
  // TABLE_NAME, COLUMN_NAME, POSITION, DATA_TYPE, DATA_LENGTH,
  // DATA_PRECISION, DATA_SCALE, NULLABLE, DEFAULT_VALUE, PRIMARY_KEY
  const Rows expected = {
      {"Orders", "OrderID", "1", "Long Integer", "", "", "", "1", "", "1"},
      {"Orders", "CustomerID", "2", "Short Text", "5", "", "", "1", "", "0"},
      {"Orders", "OrderDate", "4", "Date/Time", "", "", "", "1", "", "0"},
      {"Orders", "Freight", "8", "Currency", "", "19", "4", "1", "0", "0"},
      {"Orders", "ShipName", "9", "Short Text", "40", "", "", "1", "", "0"},
  };
  // Each expected row must occur with all ten fields equal, wherever it stands in the result. The
  // columns not spelled out are covered only by the count of 14.
  Rows picked = Pick(rows, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (const TTextRow& e : expected)
    EXPECT_NE(std::find(picked.begin(), picked.end(), e), picked.end()) << e[1];
  EXPECT_EQ(rows[0][0], "jet3-northwind");
  // A required column is not nullable.
  Rows company = Meta("Columns", {"TABLE_NAME=Customers", "COLUMN_NAME=CompanyName"});
  // Stops the test before company[0] is read from an empty result. Index 9 below is field 10,
  // NULLABLE.
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0][9], "0");
  // Non-ASCII table names.
  EXPECT_EQ(Meta("Columns", {"TABLE_NAME=Umsätze"}).size(), 14u);
}

TEST_F(NorthwindMetaData, ColumnNameRestriction) {
  // The matching columns are identified by their position in Orders. "ship%" finds 6, 7 and 9 to
  // 14 but not 8, which is Freight, and "SHIPV_A" finds ShipVia because "_" takes the "i".
  const struct {
    const char* Restriction;
    std::vector<std::string> Positions;
  } cases[] = {
      {"COLUMN_NAME=ship%", {"6", "7", "9", "10", "11", "12", "13", "14"}},
      {"COLUMN_NAME=SHIPV_A", {"7"}},
      {"COLUMN_NAME=orderid", {"1"}},
      {"COLUMN_NAME=%date", {"4", "5", "6"}},
      {"COLUMN_NAME=Ship\\_Via", {}},  // an escaped "_" is a literal
      {"COLUMN_NAME=nothing", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Column(Meta("Columns", {"TABLE_NAME=Orders", c.Restriction}), 5), c.Positions) << c.Restriction;
}

TEST(JetMetaData, DecimalAndCurrencyPrecision) {
  auto c = OpenData("ace14-calc.accdb");
  // The restriction ignores case, while the row returns the name as the file spells it. Currency
  // reports precision 19 and scale 4, as Freight does in the northwind file.
  EXPECT_EQ(Pick(MetaRows(*c, "Columns", {"TABLE_NAME=Table1", "COLUMN_NAME=salary"}), {4, 6, 8, 9}),
            (Rows{{"Salary", "Currency", "19", "4"}}));
  EXPECT_EQ(Pick(MetaRows(*c, "Columns", {"TABLE_NAME=Table1", "COLUMN_NAME=Popularity"}), {6, 8, 9}),
            (Rows{{"Decimal", "18", "6"}}));
  // Single and Double have no default precision: 0 stays.
  auto n = OpenData("jet3-northwind.mdb");
  EXPECT_EQ(Pick(MetaRows(*n, "Columns", {"TABLE_NAME=Order Details", "COLUMN_NAME=Discount"}), {6, 7, 8, 9}),
            (Rows{{"Single", "", "0", "0"}}));
}

TEST(JetMetaData, ColumnsOfAView) {
  auto c = OpenData("jet4-query.mdb");
  Rows rows = MetaRows(*c, "Columns", {"TABLE_NAME=SelectQuery"});
  // Only the first row is compared in full, so a lower bound on the number of columns is enough.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(Pick({rows[0]}, {1, 3, 4, 5, 6, 7, 10, 12}),
            (Rows{{"jet4-query", "SelectQuery", "Table1.col1", "1", "Short Text", "50", "1", "0"}}));
  // Column names of views are matched exactly, ignoring case, never as
  // patterns. The view's columns have Access's names: Table1.* and
  // Table2.col1 share "col1", so both are qualified.
  EXPECT_EQ(Column(MetaRows(*c, "Columns", {"TABLE_NAME=SelectQuery", "COLUMN_NAME=TABLE1.COL2"}), 4),
            std::vector<std::string>{"Table1.col2"});
  EXPECT_EQ(Column(MetaRows(*c, "Columns", {"TABLE_NAME=SelectQuery", "COLUMN_NAME=TABLE3.COL3"}), 4),
            std::vector<std::string>{"Table3.col3"});
  EXPECT_TRUE(MetaRows(*c, "Columns", {"TABLE_NAME=SelectQuery", "COLUMN_NAME=col%"}).empty());
}

TEST_F(NorthwindMetaData, ViewsSQLiteCannotCompileDoNotEndTheListing) {
  // Several stored queries use Access constants and functions SQLite does
  // not know; the columns of every table are listed all the same.
  Rows rows = Meta("Columns");
  // No restriction is given, so the listing runs over the tables and views of the whole file, and
  // a view that fails to compile must not cut off what follows. The set reduces the row per column
  // to one entry per table.
  std::set<std::string> tables;
  for (const TTextRow& row : rows) tables.insert(row[2]);
  for (const char* name : {"Orders", "Order Details", "Umsätze", "MSysObjects", "Customers and Suppliers by City"})
    EXPECT_TRUE(tables.count(name)) << name;
}

// ---------------------------------------------------------------------------
// Indexes and index columns

TEST_F(NorthwindMetaData, IndexesFromLastToFirst) {
  // The comparison fixes the order as well: the foreign key indexes come first and CustomerID
  // last. Field 7 is the unique flag, set for two of the ten.
  Rows rows = Meta("Indexes", {"TABLE_NAME=Orders"});
  EXPECT_EQ(Pick(rows, {6, 7}), (Rows{{"ShippersOrders", "0"},
                                      {".rI", "1"},
                                      {"EmployeesOrders", "0"},
                                      {"CustomersOrders", "0"},
                                      {"ShipPostalCode", "0"},
                                      {"ShippedDate", "0"},
                                      {"PrimaryKey", "1"},
                                      {"OrderDate", "0"},
                                      {"EmployeeID", "0"},
                                      {"CustomerID", "0"}}));
  // Fields 1 to 3 locate the table. Fields 4 and 5 give the catalog and the empty schema once
  // more, in front of the index name.
  EXPECT_EQ(Pick({rows[0]}, {1, 2, 3, 4, 5}), (Rows{{"jet3-northwind", "", "Orders", "jet3-northwind", ""}}));
}

TEST_F(NorthwindMetaData, UniqueRestriction) {
  const std::vector<std::string> unique = {".rI", "PrimaryKey"};
  // Numbers behave as if only their low byte counted: 256 leaves 0 and is false, 257 leaves 1 and
  // is true, and -1 leaves 255 and is true. Text that is neither a whole number nor "true", such
  // as "yes" or "1x", is false; blanks around a number do not matter.
  const struct {
    const char* Value;
    bool UniqueOnly;
  } cases[] = {
      {"", false}, {"0", false}, {"yes", false}, {"false", false}, {"256", false}, {"1x", false},
      {"1", true}, {"true", true}, {"TRUE", true}, {"257", true}, {"-1", true}, {" 1 ", true},
  };
  for (const auto& c : cases) {
    Rows rows = Meta("Indexes", {"TABLE_NAME=Orders", std::string("UNIQUE=") + c.Value});
    // False switches the filter off instead of selecting the non-unique indexes, so all ten rows
    // come back.
    if (c.UniqueOnly)
      EXPECT_EQ(Column(rows, 6), unique) << c.Value;
    else
      EXPECT_EQ(rows.size(), 10u) << c.Value;
  }
  // Both unique indexes have a single column, so the list of index columns shows the same two
  // names once each.
  EXPECT_EQ(Column(Meta("IndexColumns", {"TABLE_NAME=Orders", "UNIQUE=1"}), 6), unique);
}

TEST_F(NorthwindMetaData, IndexNameRestriction) {
  // The restriction filters the rows without reordering them: the three names stand in the same
  // sequence as in the full listing.
  EXPECT_EQ(Column(Meta("Indexes", {"TABLE_NAME=Orders", "INDEX_NAME=%orders"}), 6),
            (std::vector<std::string>{"ShippersOrders", "EmployeesOrders", "CustomersOrders"}));
  // Without a table name the search covers the indexes of the whole file.
  EXPECT_EQ(Column(Meta("Indexes", {"INDEX_NAME=categoryname"}), 3), std::vector<std::string>{"Categories"});
}

TEST_F(NorthwindMetaData, IndexColumnsOfATwoColumnKey) {
  Rows rows = Meta("IndexColumns", {"TABLE_NAME=Order Details", "INDEX_NAME=PrimaryKey"});
  // Positions inside an index count from 0, unlike column positions in a table, which count from
  // 1. The last field is 1 for a descending column.
  EXPECT_EQ(Pick(rows, {3, 6, 7, 8, 9}), (Rows{{"Order Details", "PrimaryKey", "OrderID", "0", "0"},
                                               {"Order Details", "PrimaryKey", "ProductID", "1", "0"}}));
  // Filtering by column does not renumber: ProductID keeps position 1 although it is the only row
  // left.
  EXPECT_EQ(Pick(Meta("IndexColumns", {"TABLE_NAME=Order Details", "INDEX_NAME=PrimaryKey", "COLUMN_NAME=product%"}),
                 {7, 8}),
            (Rows{{"ProductID", "1"}}));
}

TEST(JetMetaData, DescendingIndexColumns) {
  auto c = OpenData("jet3-indexcodes.mdb");
  EXPECT_EQ(Pick(MetaRows(*c, "IndexColumns", {"TABLE_NAME=Table10_desc", "INDEX_NAME=DataIndex"}), {7, 8, 9}),
            (Rows{{"data", "0", "1"}}));
}

// ---------------------------------------------------------------------------
// Constraints and constraint columns

TEST_F(NorthwindMetaData, ForeignKeysAreTheFileRelationships) {
  // As mdb-schema --relations lists them: referencing table, column,
  // cascade rules.
  const std::set<TTextRow> expected = {
      {"Products", "CategoryID", ""},     {"Orders", "CustomerID", "UPDATE"}, {"Orders", "EmployeeID", ""},
      {"Order Details", "OrderID", "DELETE"}, {"Order Details", "ProductID", ""}, {"Orders", "ShipVia", ""},
      {"Products", "SupplierID", ""},
  };
  // The constraints carry the cascade rule and their columns come from a second kind, so the two
  // results are joined below to rebuild each relationship.
  Rows constraints = Meta("Constraints", {"CONSTRAINT_TYPE=foreign key"});
  Rows columns = Meta("ConstraintColumns");
  // A set, because only the content matters here and not the order in which the relationships are
  // listed.
  std::set<TTextRow> found;
  for (const TTextRow& c : constraints) {
    EXPECT_EQ(c[4], "FOREIGN KEY");
    EXPECT_NE(c[7], c[3]) << "the index named is the referenced one";
    // The join needs both table and constraint name, since a constraint name is unique only within
    // its table: Orders and Order Details each have a "PrimaryKey".
    for (const TTextRow& col : columns)
      if (col[2] == c[2] && col[3] == c[3]) found.insert({c[2], col[4], c[8]});
  }
  EXPECT_EQ(found, expected);
  // The set would hide a duplicate, and a constraint without columns would never enter it.
  // Comparing the counts catches both.
  EXPECT_EQ(constraints.size(), expected.size());
}

TEST_F(NorthwindMetaData, ConstraintsOfATable) {
  // Primary key, unique and foreign keys follow in that order. Of the ten indexes of Orders only
  // five appear, because plain ones such as OrderDate are no constraints. For a foreign key, field
  // 8 names the index on the referenced side and field 9 the cascade rule, empty when there is
  // none.
  EXPECT_EQ(Pick(Meta("Constraints", {"TABLE_NAME=Orders"}), {3, 4, 5, 6, 7, 8, 9}),
            (Rows{{"Orders", "PrimaryKey", "PRIMARY KEY", "jet3-northwind", "", "PrimaryKey", ""},
                  {"Orders", ".rI", "UNIQUE", "jet3-northwind", "", ".rI", ""},
                  {"Orders", "CustomersOrders", "FOREIGN KEY", "jet3-northwind", "", ".rF", "UPDATE"},
                  {"Orders", "EmployeesOrders", "FOREIGN KEY", "jet3-northwind", "", ".rD", ""},
                  {"Orders", "ShippersOrders", "FOREIGN KEY", "jet3-northwind", "", ".rB", ""}}));
  // The position counts from 0 within each constraint, so only the second column of the primary
  // key has 1.
  EXPECT_EQ(Pick(Meta("ConstraintColumns", {"TABLE_NAME=Order Details"}), {4, 5, 6}),
            (Rows{{"PrimaryKey", "OrderID", "0"},
                  {"PrimaryKey", "ProductID", "1"},
                  {"OrdersOrder Details", "OrderID", "0"},
                  {"ProductsOrder Details", "ProductID", "0"}}));
}

TEST_F(NorthwindMetaData, ConstraintRestrictions) {
  // Names and types ignore case, and several restrictions must all hold. CHECK and an unknown type
  // give no rows and no error.
  const struct {
    std::vector<std::string> Restrictions;
    std::vector<std::string> Names;
  } cases[] = {
      {{"TABLE_NAME=Categories", "CONSTRAINT_TYPE=primary key"}, {"PrimaryKey"}},
      {{"TABLE_NAME=Categories", "CONSTRAINT_TYPE=UNIQUE"}, {"CategoryName", ".rC"}},
      {{"TABLE_NAME=Orders", "CONSTRAINT_TYPE=FOREIGN KEY", "CONSTRAINT_NAME=c%"}, {"CustomersOrders"}},
      {{"TABLE_NAME=Orders", "CONSTRAINT_NAME=primarykey"}, {"PrimaryKey"}},
      {{"CONSTRAINT_TYPE=CHECK"}, {}},
      {{"CONSTRAINT_TYPE=nonsense"}, {}},
  };
  for (const auto& c : cases) {
    // Joins the restrictions into one text that identifies the failing case.
    std::string text;
    for (const std::string& line : c.Restrictions) text += line + "; ";
    EXPECT_EQ(Column(Meta("Constraints", c.Restrictions), 4), c.Names) << text;
  }
  // "%Orders" alone fits the three foreign keys of Orders. The column pattern then leaves the one
  // that uses ShipVia.
  EXPECT_EQ(Pick(Meta("ConstraintColumns", {"TABLE_NAME=Orders", "CONSTRAINT_NAME=%Orders", "COLUMN_NAME=Ship%"}),
                 {4, 5}),
            (Rows{{"ShippersOrders", "ShipVia"}}));
}

TEST(JetMetaData, IndexAndConstraintKindsSkipStoredQueries) {
  auto c = OpenData("jet4-query.mdb");
  std::set<std::string> queries;
  for (const auto& q : c->GetAccessDatabase().Queries()) queries.insert(q->Name);
  // Without any stored query the loop below would have nothing to exclude and would pass without
  // testing anything.
  ASSERT_FALSE(queries.empty());
  for (const char* kind : {"Indexes", "IndexColumns", "Constraints", "ConstraintColumns"}) {
    Rows rows = MetaRows(*c, kind);
    EXPECT_FALSE(rows.empty()) << kind;
    for (const TTextRow& row : rows) EXPECT_FALSE(queries.count(row[2])) << kind << ": " << row[2];
    // Naming a stored query gives an empty result and not an error, although Columns does list
    // rows for the same name.
    EXPECT_TRUE(MetaRows(*c, kind, {"TABLE_NAME=SelectQuery"}).empty()) << kind;
  }
}

TEST(JetMetaData, LinkedTableThatCannotBeOpenedIsSkipped) {
  // Table2 links to a file under a Windows path.
  auto c = OpenData("ace12-linker.accdb");
  // The link is still listed as a table of type 4, even though its target cannot be opened.
  EXPECT_EQ(Pick(MetaRows(*c, "Tables", {"TABLE_TYPE=LINKED_TABLE"}), {3, 4}), (Rows{{"Table2", "4"}}));
  for (const char* kind : {"Columns", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"}) {
    std::set<std::string> tables;
    // Linked tables are asked for explicitly, so Table2 is within the restriction and its absence
    // means that it was skipped.
    for (const TTextRow& row : MetaRows(*c, kind, {"TABLE_TYPE=TABLE,LINKED_TABLE"})) tables.insert(row[2]);
    // Table1 must still be there: the failed link neither raises an error nor ends the listing.
    EXPECT_EQ(tables, std::set<std::string>{"Table1"}) << kind;
  }
}

}  // namespace

namespace {

TEST(JetMetaData, ThroughTheProviderConnection) {
  auto connection = CreateObject<TAccessConnection>();
  // The options are set before Connect, which opens the file with them.
  connection->SetOption(optAccessDirect, Variant(true));
  connection->SetOption(optDatabase, Variant(DataFile("jet3-northwind.mdb")));
  connection->SetOption(optReadOnly, Variant(true));
  connection->Connect("");
  // A second connection to the same file, open at the same time, supplies the expected rows.
  auto engine = OpenData("jet3-northwind.mdb");
  // Whole results are compared, so both connections must agree on each field and on the order of
  // the rows.
  for (const char* kind : {"Columns", "Constraints"})
    EXPECT_EQ(MetaRows(*connection, kind, {"TABLE_NAME=Orders"}), MetaRows(*engine, kind, {"TABLE_NAME=Orders"}))
        << kind;
}

}  // namespace
