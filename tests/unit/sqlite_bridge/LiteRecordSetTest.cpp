// Binding parameters and reading rows through the SQLite record set.
#include "LiteTestUtil.h"
#include "foundation/CRTimeStamp.h"
#include "memdata/MemHeap.h"
#include "platform/Classes.h"
#include "sqlite_bridge/LiteClassesMetaData.h"
#include "sqlite_bridge/LiteStaticVirtual.h"
#include "typemap/LiteDataTypeMapVirtual.h"

namespace {

// One line of the round trip. Declared and ParamType are the input side, FieldType and Read the
// output side; they are kept apart because the type read back follows the column declaration and
// may differ from the type bound.
struct RoundTrip {
  const char* Declared;  // column type
  uint16_t ParamType;    // parameter data type
  Variant Value;
  uint16_t FieldType;    // expected field data type
  std::string Read;      // expected value read back, as text
};

// Runs `sql` with its one parameter of the given type and value.
void ExecuteWith(TSQLiteConnection& c, const std::string& sql, uint16_t dataType, const Variant& value) {
  // The parameter exists once SetSQL has been given text with a placeholder in it, so its type and
  // value are set after that and before Execute.
  std::unique_ptr<TCRCommand> cmd = c.GetCommandClass().Create();
  cmd->SetConnection(&c);
  cmd->SetSQL(sql);
  cmd->Params()[0]->SetDataType(dataType);
  cmd->Params()[0]->SetValue(value);
  cmd->Execute();
}

// Stores the value in a table made anew for this case, so the first row read is the one just
// written. The field type goes out by reference because the record set that owns the field is gone
// when the function returns.
Variant ReadBack(TSQLiteConnection& c, const RoundTrip& k, uint16_t& fieldType) {
  c.ExecuteSQL("DROP TABLE IF EXISTS rt");
  c.ExecuteSQL(std::string("CREATE TABLE rt (v ") + k.Declared + ")");
  ExecuteWith(c, "INSERT INTO rt VALUES (:v)", k.ParamType, k.Value);
  auto r = MakeRecordSet(c, "SELECT v FROM rt");
  r->Open();
  fieldType = r->Fields()[0]->DataType();
  void* buf = r->AllocRecBuf();
  // SetToBegin places the cursor ahead of the first row, and GetNextRecord then steps onto that
  // row and copies it into buf. Without the step buf would hold no row.
  r->SetToBegin();
  r->GetNextRecord(buf);
  Variant v = r->GetFieldAsVariant(r->Fields()[0], buf);
  TData::FreeRecBuf(buf);
  return v;
}

}  // namespace

TEST(LiteRecordSet, BindAndReadRoundTrip) {
  auto c = OpenMemory();
  const TDateTime moment = EncodeDateTime(2024, 1, 31, 13, 45, 10, 0);
  // In most rows the bound type comes back unchanged. Two differ: a string bound to a TEXT column
  // is read as dtMemo, while VARCHAR(10) keeps dtString, and a dtDateTime value bound to a
  // DATETIME column is read as dtSQLTimeStamp.
  const RoundTrip cases[] = {
      {"INTEGER", dtInt32, Variant(int32_t(-7)), dtInt32, "-7"},
      {"BIGINT", dtInt64, Variant(int64_t(9000000000LL)), dtInt64, "9000000000"},
      {"SMALLINT", dtInt16, Variant(int16_t(300)), dtInt16, "300"},
      {"REAL", dtFloat, Variant(2.5), dtFloat, "2.5"},
      {"BOOL", dtBoolean, Variant(true), dtBoolean, "True"},
      {"VARCHAR(10)", dtString, Variant("héllo"), dtString, "héllo"},
      {"TEXT", dtString, Variant("long text"), dtMemo, "long text"},
      {"BLOB", dtBlob, VarArrayOfBytes(std::vector<uint8_t>{0, 255, 7}), dtBlob, "\x00\xff\x07"},
      {"DATE", dtDate, Variant::Date(EncodeDate(2024, 1, 31)), dtDate, "2024-01-31"},
      {"DATETIME", dtDateTime, Variant::Date(moment), dtSQLTimeStamp, "2024-01-31 13:45:10"},
      {"MONEY", dtCurrency, Variant(12.25), dtCurrency, "12.25"},
      {"GUID", dtGuid, Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"), dtGuid,
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  for (const auto& k : cases) {
    uint16_t type = 0;
    const Variant v = ReadBack(*c, k, type);
    EXPECT_EQ(type, k.FieldType) << k.Declared;
    // For a blob the check ends with the kind of value: a byte array or text is accepted, and the
    // bytes are not compared.
    if (k.FieldType == dtBlob) {
      ASSERT_TRUE(VarIsByteArray(v) || v.IsText()) << k.Declared;
      continue;
    }
    // Dates are formatted with a fixed pattern before the comparison, so the expected text does
    // not hang on how VarToStr writes a date.
    if (k.FieldType == dtDate) {
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd", v.AsDateTime()), k.Read);
      continue;
    }
    if (k.FieldType == dtSQLTimeStamp) {
      // A stamp whose Year is 0 is not converted but replaced by date 0, which then fails the text
      // comparison instead of going through the conversion. In the pattern, nn stands for minutes.
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", VariantToSQLTimeStamp(v).Year ? SQLTimeStampToDateTime(VariantToSQLTimeStamp(v)) : 0), k.Read);
      continue;
    }
    EXPECT_EQ(VarToStr(v), k.Read) << k.Declared;
  }
}

// Lengths in declarations count characters, while the buffer and the prefix helpers count bytes or
// UTF-16 units. Cutting at a raw unit count could leave half a character at the end, so the cut
// has to move back to a character boundary.
TEST(LiteRecordSet, TextIsNeverCutInsideACharacter) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (s VARCHAR(3), w VARCHAR(10))");
  c->ExecuteSQL("INSERT INTO t VALUES ('äöüß', 'ÄÖÜäöüßéèê')");
  auto r = MakeRecordSet(*c, "SELECT s, w FROM t");
  r->Open();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  // The column is declared for 3 characters and the stored text has 4, each two bytes long in
  // UTF-8. The result keeps three characters, which are 6 bytes, not 3 bytes.
  EXPECT_EQ(VarToStr(r->GetFieldAsVariant(r->Fields()[0], buf)), "äöü");
  // Ten characters in a VARCHAR(10) come back whole although they take 20 bytes.
  EXPECT_EQ(VarToStr(r->GetFieldAsVariant(r->Fields()[1], buf)), "ÄÖÜäöüßéèê");
  TData::FreeRecBuf(buf);
  // With room for 2 of the 3 bytes, the cut would fall between C3 and A4, the two bytes of one
  // character, so just the "a" fits and the prefix is 1.
  EXPECT_EQ(Utf8Prefix("a\xc3\xa4", 3, 2, -1), 1u);
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00};
  // The same rule for UTF-16: units D83D and DE00 form one surrogate pair, so a limit of 2 units
  // leaves 1 and drops the pair as a whole.
  EXPECT_EQ(Utf16Prefix(pair, 3, 2), 1u);
}

TEST(LiteRecordSet, GuidBlobTooShortIsAnError) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE g (id GUID)");
  c->ExecuteSQL("INSERT INTO g VALUES (x'0102030405')");
  // The stored blob has 5 bytes. Its length is checked against the 16 of a binary GUID and
  // reported with the field name, rather than being padded or read past its end.
  EXPECT_EQ(ErrorText([&] { QueryValue(*c, "SELECT id FROM g"); }), "The id field holds 5 bytes where a GUID needs 16");
  // QueryValue returns the first row, so the short blob has to go before the next one can be read.
  c->ExecuteSQL("DELETE FROM g");
  // The first three groups of a binary GUID are stored with their low byte first: 67 45 23 01
  // reads as 01234567, AB 89 as 89AB and EF CD as CDEF. The last eight bytes are taken in the
  // order they stand.
  c->ExecuteSQL("INSERT INTO g VALUES (x'67452301AB89EFCD0123456789ABCDEF')");
  EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT id FROM g")), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

// Follows one fraction through the layers: text in the database, microseconds in TSQLTimeStamp,
// milliseconds when a TDateTime is formatted, and the same way back for a bound value.
TEST(LiteRecordSet, TimeStampFractionsAcrossLayers) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE d (t DATETIME)");
  c->ExecuteSQL("INSERT INTO d VALUES ('2024-01-02 03:04:05.123456')");
  auto r = MakeRecordSet(*c, "SELECT t FROM d");
  r->Open();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  // Stops the test if the field has another type, since the bytes copied below are taken to be a
  // TSQLTimeStamp.
  ASSERT_EQ(r->Fields()[0]->DataType(), dtSQLTimeStamp);
  TSQLTimeStamp ts;
  // Reads the field straight from the record at its offset, without going through a variant, so
  // the check sees the fraction as the record set stored it. memcpy is used because a byte address
  // in a record need not be aligned for the structure.
  std::memcpy(&ts, static_cast<uint8_t*>(buf) + r->Fields()[0]->DataOffset, sizeof(ts));
  EXPECT_EQ(ts.Fraction, 123456u);
  const TDateTime dt = SQLTimeStampToDateTime(ts);
  // The stamp keeps all six digits, 123456 microseconds; formatted with zzz the TDateTime shows
  // the first three, 123.
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", dt), "03:04:05.123");
  TData::FreeRecBuf(buf);
  r->Close();
  // A date-time with 500 ms written to a time-stamp column keeps its
  // milliseconds as microseconds.
  c->ExecuteSQL("DELETE FROM d");
  ExecuteWith(*c, "INSERT INTO d VALUES (:t)", dtSQLTimeStamp,
              Variant::Date(EncodeDateTime(2024, 1, 2, 12, 0, 0, 500)));
  // The CAST result has no declared date type, so this is the text as stored. The 500 milliseconds
  // are written as ".5", with trailing zeros left out.
  EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT CAST(t AS TEXT) FROM d")), "2024-01-02 12:00:00.5");
  const TSQLTimeStamp back = VariantToSQLTimeStamp(QueryValue(*c, "SELECT t FROM d"));
  // Read through the DATETIME column, ".5" is scaled to microseconds: 500000, not 5 or 500.
  EXPECT_EQ(back.Fraction, 500000u);
  EXPECT_EQ(FormatDateTime("zzz", SQLTimeStampToDateTime(back)), "500");
}

TEST(LiteRecordSet, ValueTextForms) {
  // The second argument is the number of digits the value stands for: 5 out of 3 digits is padded
  // to 005, and 120 loses its trailing zero to become .12. A zero fraction gives no text, not even
  // the point.
  EXPECT_EQ(FractionText(5, 3), ".005");
  EXPECT_EQ(FractionText(120, 3), ".12");
  EXPECT_EQ(FractionText(123, 6), ".000123");
  EXPECT_EQ(FractionText(0, 6), "");
  // The sign is carried by the hour and the minute stays positive, so -5 and 30 mean minus five
  // and a half hours. A zero offset gives empty text instead of +00:00.
  EXPECT_EQ(ZoneOffsetText(-5, 30, ':'), "-05:30");
  EXPECT_EQ(ZoneOffsetText(0, 0, ':'), "");
  std::string name;
  int32_t length, scale;
  ExtractTypeLengthScale("NUMERIC(10,2)", name, length, scale);
  EXPECT_EQ(name, "NUMERIC");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(scale, 2);
  ExtractTypeLengthScale("TEXT", name, length, scale);
  // Without parentheses in the type there is no length, which is reported as -1 and so stays
  // distinct from a declared length of 0.
  EXPECT_EQ(length, -1);
  TDateTime value;
  uint32_t fraction;
  bool error;
  // The closing Z is accepted and the ".5" comes back apart from the value, as 500000
  // microseconds.
  LiteTextToDateTime(dtDateTime, "2024-01-31 13:45:10.5Z", '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, value, fraction,
                     error);
  EXPECT_FALSE(error);
  EXPECT_EQ(fraction, 500000u);
  // Text that is a plain whole number is read as seconds since 1970-01-01, so 3600 is one hour
  // past midnight on that day. The call to DateTimeToUnix further down checks the opposite
  // direction with the same numbers.
  LiteTextToDateTime(dtDateTime, "3600", '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, value, fraction, error);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", value), "1970-01-01 01:00:00");
  // A number with a decimal point is read as a Julian day instead. Julian days begin at noon,
  // which is why midnight at the start of 2024-01-31 ends in .5.
  LiteTextToDateTime(dtDateTime, "2460340.5", '-', ':', "yyyy-mm-dd", "hh:nn:ss", true, value, fraction, error);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", value), "2024-01-31 00:00:00");
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 1, 0, 0, 0)), 3600);
  // This date is day 0 of TDateTime, so the result is the constant distance between the two
  // scales: 2415018.5 plus day 45322 gives the 2460340.5 used above.
  EXPECT_DOUBLE_EQ(DateTimeToJulianDate(EncodeDate(1899, 12, 30)), 2415018.5);
}

TEST(LiteRecordSet, FetchesInBlocksAndDescribesTypes) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(300), c VARCHAR(9000), d NUMERIC(10,2))");
  // Just b is filled in. SQLite numbers the INTEGER PRIMARY KEY itself, and c and d stay NULL.
  for (int i = 0; i < 60; ++i) c->ExecuteSQL("INSERT INTO t (b) VALUES ('x')");
  auto r = MakeRecordSet(*c, "SELECT a, b, c, d, rowid FROM t");
  r->Open();
  EXPECT_EQ(r->Fields()[1]->DataType(), dtString);
  // The length is in bytes, with four allowed for a character: 300 * 4 = 1200. A column declared
  // with 9000 characters is no longer kept as a string field but becomes a memo.
  EXPECT_EQ(r->Fields()[1]->Length, 1200);
  EXPECT_EQ(r->Fields()[2]->DataType(), dtMemo);
  EXPECT_EQ(r->Fields()[3]->DataType(), dtFloat);
  EXPECT_TRUE(r->Fields()[0]->IsKey);
  // The count is taken after FetchAll, so it covers the 60 rows however many of them Open had
  // already brought in.
  r->FetchAll();
  EXPECT_EQ(r->GetRecordCount(), 60);
}

// The apostrophe in O'Brien would end an SQL string literal, and the blank in the index name needs
// quoting too. Each metadata kind that puts such a name into a query or reads it back has to keep
// it intact.
TEST(LiteMetaData, KindsWorkWithQuotesInNames) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE [O'Brien] (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, amount NUMERIC(10,2), "
                "UNIQUE (name, amount))");
  c->ExecuteSQL("CREATE INDEX [ix O'B] ON [O'Brien] (name)");
  c->ExecuteSQL("CREATE TABLE child (pid INTEGER REFERENCES [O'Brien](id), qid INTEGER REFERENCES [O'Brien](id))");
  std::unique_ptr<TCRMetaData> meta = TSQLiteMetaData::Class().Create();
  TStringList r;
  // The restriction takes the bare name, without the brackets that the SQL statement needs.
  r.Add("TABLE_NAME=O'Brien");
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "tables", r), 3), std::vector<std::string>{"O'Brien"});
  // ColumnTexts rewinds the data before reading, so the same result can be read for several
  // columns. The pointer is not freed here.
  TData* cols = meta->GetMetaDataFor(c.get(), nullptr, "columns", r);
  EXPECT_EQ(ColumnTexts(cols, 4), (std::vector<std::string>{"id", "name", "amount"}));
  // Only name is declared NOT NULL and gives 0. The INTEGER PRIMARY KEY still gives 1, as its
  // declaration does not say NOT NULL.
  EXPECT_EQ(ColumnTexts(cols, 10), (std::vector<std::string>{"1", "0", "1"}));
  // Field 8 holds the 10 of NUMERIC(10,2). The 20 of VARCHAR(20) does not appear in it.
  EXPECT_EQ(ColumnTexts(cols, 8), (std::vector<std::string>{"", "", "10"}));
  // The two are the named index and the one SQLite makes for the UNIQUE constraint. An INTEGER
  // PRIMARY KEY is the row id itself and gets no index.
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "indexes", r), 6).size(), 2u);
  // One row comes from the named index over name, two from the UNIQUE index over name and amount.
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "indexcolumns", r), 7),
            (std::vector<std::string>{"name", "name", "amount"}));
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "constraints", r), 4),
            (std::vector<std::string>{"pk_o'brien", "u_o'brien_name_amount"}));
  TStringList child;
  child.Add("TABLE_NAME=child");
  // Both foreign keys point to the same table and column, so they are told apart by a number, 0
  // and 1, and not by what they refer to.
  EXPECT_EQ(ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, "constraints", child), 4),
            (std::vector<std::string>{"fk_child_0", "fk_child_1"}));
  TStringList none;
  // Columns are listed for a named table, so a request without TABLE_NAME is refused. The "tables"
  // kind, in contrast, also works without it.
  EXPECT_EQ(ErrorText([&] { meta->GetMetaDataFor(c.get(), nullptr, "columns", none); }),
            "TABLE_NAME restriction must be set");
}

namespace {

// The record set of `sql`, opened, with its updating table resolved and
// its identity field detected.
std::unique_ptr<TSQLiteRecordSet> OpenForUpdates(TSQLiteConnection& c, const std::string& sql) {
  auto r = MakeRecordSet(c, sql);
  r->Open();
  // Detection looks for the row id of the updating table, so that table must be resolved first,
  // and resolving it needs the fields that Open creates.
  r->ResolveUpdatingTable();
  r->DetectIdentityField();
  return r;
}

std::string IdentityName(const TSQLiteRecordSet& r) { return r.IdentityField ? r.IdentityField->Name : "(none)"; }

}  // namespace

// What counts is where a result column comes from, not its name or position: the key often stands
// second, an alias still qualifies, and a constant called rowid does not. Expected names are those
// of the result, so "rowid AS r" is found as r.
TEST(LiteRecordSet, IdentityFieldIsTheRowIdOfTheUpdatingTable) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE auto (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)");
  c->ExecuteSQL("CREATE TABLE ipk (id INTEGER PRIMARY KEY, v TEXT)");
  c->ExecuteSQL("CREATE TABLE pair (a INT, b INT, PRIMARY KEY (a, b))");
  c->ExecuteSQL("CREATE TABLE norowid (id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID");
  c->ExecuteSQL("CREATE TABLE [O'Brien] (Key INTEGER PRIMARY KEY, v TEXT)");
  struct Case {
    const char* Sql;
    const char* Identity;
  } cases[] = {
      {"SELECT v, id FROM auto", "id"},           // AUTOINCREMENT
      {"SELECT v, id FROM ipk", "id"},            // INTEGER PRIMARY KEY: the row id itself
      {"SELECT v, rowid AS r FROM ipk", "r"},     // its row id by another name
      {"SELECT v FROM ipk", "(none)"},
      {"SELECT a, b, rowid FROM pair", "rowid"},  // two key columns: the row id alone
      {"SELECT a, b FROM pair", "(none)"},
      {"SELECT id, v FROM norowid", "(none)"},    // no row id at all
      {"SELECT v, Key FROM [O'Brien]", "Key"},
      {"SELECT 1 AS rowid", "(none)"},            // no table
  };
  for (const auto& k : cases) {
    auto r = OpenForUpdates(*c, k.Sql);
    EXPECT_EQ(IdentityName(*r), k.Identity) << k.Sql;
  }
  // Only the updating table's row id counts.
  auto r = MakeRecordSet(*c, "SELECT ipk.id, auto.v FROM ipk, auto");
  // The statement does return ipk.id, a row id, but updates go to auto, of which just v is
  // selected. Taking ipk.id as identity would address rows of the wrong table.
  r->SetOption(optUpdatingTable, Variant("auto"));
  r->Open();
  r->ResolveUpdatingTable();
  r->DetectIdentityField();
  EXPECT_EQ(IdentityName(*r), "(none)");
}

// Calls DescribeFields on hand-made lists in place of a parsed statement, to see how it fills in
// table index and default value and how it expands a star. Results are written as "name/table
// index/default".
TEST(LiteRecordSet, DescribeFieldsFromColumnMetadata) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE orders (id INTEGER PRIMARY KEY, name TEXT DEFAULT 'x', qty INTEGER DEFAULT 3)");
  c->ExecuteSQL("CREATE TABLE [it'ems] (oid INTEGER, sku TEXT DEFAULT 'none')");
  std::vector<TSQLObjectInfo> tables(2);
  tables[0].Name = "orders";
  tables[1].Name = "it'ems";
  auto describe = [&](bool all, bool defaults) {
    // The record set is not opened. Its own statement plays no part in the description, so the
    // updating table index has to be set by hand as well.
    auto r = MakeRecordSet(*c, "SELECT 1");
    r->SetOption(optDescribeAllTables, Variant(int32_t(all ? 1 : 0)));
    r->SetOption(optReadDefaultValues, Variant(defaults));
    r->UpdatingTableIndex = 0;
    TCRColumnsInfo columns;
    // Three requests: a star, a column whose table is not known yet (-1) and one already tied to
    // table 0. SKU is in capitals while the table declares sku, and stays in capitals in the
    // results even where it is found.
    for (auto [name, index] : {std::pair<const char*, int32_t>{"*", -1}, {"SKU", -1}, {"name", 0}}) {
      auto info = std::make_unique<TCRColumnInfo>();
      info->Name = name;
      info->Table = "o";
      info->TableIndex = index;
      columns.Add(std::move(info));
    }
    r->DescribeFields(tables, columns);
    std::vector<std::string> seen;
    for (int32_t i = 0; i < columns.GetCount(); ++i) {
      const TCRColumnInfo* col = columns.GetItem(i);
      seen.push_back(col->Name + "/" + std::to_string(col->TableIndex) + "/" + col->DefaultValue);
    }
    return seen;
  };
  // The updating table only: the star stands for its columns, in table
  // order; a column of another table stays unresolved.
  EXPECT_EQ(describe(false, false),
            (std::vector<std::string>{"*/-1/", "id/0/", "name/0/", "qty/0/", "SKU/-1/", "name/0/"}));
  // With default values: those of the updating table's columns.
  EXPECT_EQ(describe(false, true),
            (std::vector<std::string>{"*/-1/", "id/0/", "name/0/'x'", "qty/0/3", "SKU/-1/", "name/0/'x'"}));
  // Every table: the star stands for the columns of each, and a column
  // is found in its table whatever the case.
  EXPECT_EQ(describe(true, false), (std::vector<std::string>{"*/-1/", "oid/1/", "sku/1/", "id/0/", "name/0/", "qty/0/",
                                                             "SKU/1/", "name/0/"}));
}

// Checks the text parser by itself first, then the whole path through a connection with its own
// date format: bind, store, fetch and write into a record.
TEST(LiteRecordSet, OffsetTimeStampsFollowTheFormats) {
  struct Case {
    const char* Text;
    char DateSeparator;
    const char* DateFormat;
    const char* Read;  // year-month-day hour:minute:second.fraction zone
  } cases[] = {
      {"2024-01-31 13:45:10 +05:30", '-', "yyyy-mm-dd", "2024-1-31 13:45:10.0 5:30"},
      {"2024-01-31 13:45:10.5 -03:00", '-', "yyyy-mm-dd", "2024-1-31 13:45:10.500000 -3:0"},
      {"31.01.2024 13:45:10.25 +01:00", '.', "dd.mm.yyyy", "2024-1-31 13:45:10.250000 1:0"},
      {"2024-01-31 13:45:10.123456 +00:00", '-', "yyyy-mm-dd", "2024-1-31 13:45:10.123456 0:0"},
      {"01/02/2024 00:00:01 ", '/', "mm/dd/yyyy", "2024-1-2 0:0:1.0 0:0"},
  };
  for (const auto& k : cases) {
    // The fraction is scaled to microseconds, so .25 becomes 250000. In the last row the format
    // puts the month first, making 01/02 the second of January, and the missing zone is taken as
    // offset zero.
    const TSQLTimeStampOffset t = LiteTextToSQLTimeStampOffset(k.Text, k.DateSeparator, ':', k.DateFormat, "hh:nn:ss");
    EXPECT_EQ(Format("%d-%d-%d %d:%d:%d.%d %d:%d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fraction,
                     t.TimeZoneHour, t.TimeZoneMinute),
              k.Read)
        << k.Text;
  }
  // The text has dots where the format asks for dashes. It is rejected with an error instead of
  // being read with guessed positions.
  EXPECT_EQ(ErrorText([] { LiteTextToSQLTimeStampOffset("31.01.2024 13:45:10", '-', ':', "yyyy-mm-dd", "hh:nn:ss"); }),
            "Could not parse SQL TimeStamp Offset string");
  EXPECT_EQ(DefaultFormatSettings().DateSeparator, '-');  // the process defaults stay as they are

  // Written and read back through a connection whose dates are dd.mm.yyyy.
  auto c = OpenMemory();
  c->SetOption(optDateFormat, Variant("dd.mm.yyyy"));
  c->ExecuteSQL("CREATE TABLE z (t TIMESTAMPTZ)");
  Variant stamp;
  MakeSQLTimeStampOffsetVariant(stamp, TSQLTimeStampOffset{2024, 1, 31, 13, 45, 10, 500000, -3, 30});
  ExecuteWith(*c, "INSERT INTO z VALUES (:t)", dtSQLTimeStampOffset, stamp);
  // Shows the stored text: the date in the connection's format, the fraction without trailing
  // zeros, and the zone -3 and 30 as -03:30, where the sign of the hour covers the minutes too.
  EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT CAST(t AS TEXT) FROM z")), "31.01.2024 13:45:10.5 -03:30");
  auto r = MakeRecordSet(*c, "SELECT t FROM z");
  r->Open();
  TFieldDesc* field = r->Fields()[0];
  // The type must be right before the value is read, as the checks below rely on a stamp that
  // carries a zone.
  ASSERT_EQ(field->DataType(), dtSQLTimeStampOffset);
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  const Variant v = r->GetFieldAsVariant(field, buf);
  ASSERT_TRUE(IsSQLTimeStampOffsetVariant(v));
  TSQLTimeStampOffset back = VariantToSQLTimeStampOffset(v);
  EXPECT_EQ(back.Day, 31);
  EXPECT_EQ(back.Fraction, 500000u);
  EXPECT_EQ(back.TimeZoneHour, -3);
  EXPECT_EQ(back.TimeZoneMinute, 30);
  // And a variant of that kind written into the field keeps its zone.
  MakeSQLTimeStampOffsetVariant(stamp, TSQLTimeStampOffset{2000, 2, 29, 1, 2, 3, 0, 9, 0});
  // The new zone, +9, differs from the -3 read before, so a leftover from the old value in the
  // buffer would show.
  r->PutFieldAsVariant(field, buf, stamp);
  back = VariantToSQLTimeStampOffset(r->GetFieldAsVariant(field, buf));
  EXPECT_EQ(back.Year, 2000);
  EXPECT_EQ(back.TimeZoneHour, 9);
  TData::FreeRecBuf(buf);
}

TEST(LiteRecordSet, SetToEndFetchesEveryRow) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (a INTEGER)");
  // The recursive query counts from 1 and stops once i reaches 60, filling the table in one
  // statement.
  c->ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                "INSERT INTO t SELECT i FROM n");
  auto r = MakeRecordSet(*c, "SELECT a FROM t ORDER BY a");
  r->Open();
  r->SetToEnd();
  // No FetchAll is called here: going to the end has to bring in the remaining rows itself, or the
  // count would fall short.
  EXPECT_EQ(r->GetRecordCount(), 60);
  void* buf = r->AllocRecBuf();
  // SetToEnd leaves the cursor behind the last row, so one step back lands on that row, which
  // holds 60 because of the ORDER BY.
  r->GetPriorRecord(buf);
  EXPECT_EQ(r->GetFieldAsVariant(r->Fields()[0], buf).AsInteger(), 60);
  TData::FreeRecBuf(buf);
}

TEST(LiteRecordSet, MillisecondFormOfAnEarlyDateHandsOnTheDate) {
  auto c = OpenMemory();
  auto r = MakeRecordSet(*c, "SELECT 1");
  // In TDateTime days, 0001-01-01 is -693593, so this value lies before the first date the
  // time-stamp form can express.
  const double early = -700000.0;  // before 0001-01-01
  double out = 0;
  r->GetDateFromBuf(&early, &out, false, dfMSecs);
  // The value is handed on unchanged, in days, whereas the ordinary date below is converted to
  // milliseconds.
  EXPECT_EQ(out, early);
  const double moment = EncodeDateTime(2024, 1, 31, 0, 0, 1, 0);
  r->GetDateFromBuf(&moment, &out, false, dfMSecs);
  EXPECT_EQ(out, TimeStampToMSecs(DateTimeToTimeStamp(moment)));
  TMemData plain;
  // The base class keeps the strict behaviour: the same early date throws there, so the tolerance
  // belongs to the SQLite record set.
  EXPECT_THROW(plain.GetDateFromBuf(&early, &out, false, dfMSecs), std::exception);
}

// A closing bracket cannot be written inside a bracketed name and a quote must be doubled inside a
// quoted one. With both characters in one name, neither way of quoting works without care, so each
// kind is asked for such a table.
TEST(LiteMetaData, NamesWithQuotesAndBrackets) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE \"we\"\"ird]\" (\"co]l\" INTEGER PRIMARY KEY, [x\"y] TEXT UNIQUE)");
  c->ExecuteSQL("CREATE INDEX \"i\"\"x]\" ON \"we\"\"ird]\" ([x\"y])");
  std::unique_ptr<TCRMetaData> meta = TSQLiteMetaData::Class().Create();
  auto column = [&](const char* kind, int fieldNo) {
    TStringList r;
    r.Add("TABLE_NAME=we\"ird]");
    return ColumnTexts(meta->GetMetaDataFor(c.get(), nullptr, kind, r), fieldNo);
  };
  EXPECT_EQ(column("tables", 3), std::vector<std::string>{"we\"ird]"});
  EXPECT_EQ(column("columns", 4), (std::vector<std::string>{"co]l", "x\"y"}));
  EXPECT_EQ(column("indexes", 6).size(), 2u);
  // The UNIQUE index and the named index both cover the same column, hence the name twice.
  EXPECT_EQ(column("indexcolumns", 7), (std::vector<std::string>{"x\"y", "x\"y"}));
  EXPECT_EQ(column("constraints", 4), (std::vector<std::string>{"pk_we\"ird]", "u_we\"ird]_x\"y"}));
}

TEST(LiteRecordSet, DatesOfAnyCommandFollowTheConnectionFormats) {
  auto c = OpenMemory();
  c->SetOption(optDateFormat, Variant("dd.mm.yyyy"));
  c->ExecuteSQL("CREATE TABLE d (v DATE)");
  // The format is set on the connection, while the value is bound through a separate command. The
  // stored text shows that the command took the format over, and the typed read after it shows
  // that the same format is used for parsing.
  ExecuteWith(*c, "INSERT INTO d VALUES (?)", dtDate, Variant::Date(EncodeDate(2024, 1, 31)));
  EXPECT_EQ(VarToStr(QueryValue(*c, "SELECT CAST(v AS TEXT) FROM d")), "31.01.2024");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", QueryValue(*c, "SELECT v FROM d").AsDateTime()), "2024-01-31");
}

TEST(LiteRecordSet, LiteralsAndTypesFoundInTheData) {
  auto c = OpenMemory();
  // Every value read as the SQL literal that writes it, none of them null.
  auto r = MakeRecordSet(*c, "SELECT 1, 2.5, 'it''s', x'00FF', NULL");
  r->SetOption(optFetchAsLiterals, Variant(true));
  r->Open();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  std::vector<std::string> texts;
  for (int i = 0; i < r->Fields().Count(); ++i) {
    EXPECT_EQ(r->Fields()[i]->DataType(), dtWideMemo);
    // The SQL NULL in the last column is delivered as the text NULL, so its field must not be
    // flagged as null.
    EXPECT_FALSE(r->GetNull(r->Fields()[i], buf));
    texts.push_back(VarToStr(r->GetFieldAsVariant(r->Fields()[i], buf)));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "2.5", "'it''s'", "X'00FF'", "NULL"}));
  TData::FreeRecBuf(buf);
  r->Close();
  // A column without a declared type takes the type of its first value
  // that is not NULL, also when that is not in the first row.
  const char* sql = "SELECT NULL AS a, 'x' AS b UNION ALL SELECT 5, 'y'";
  // Both settings run over the same statement. The first row has NULL in column a, so with
  // detection on the type must come from the 5 in the second row; with it off the field must not
  // be an integer.
  for (bool detect : {false, true}) {
    auto d = MakeRecordSet(*c, sql);
    d->SetOption(optDetectTypesFromData, Variant(detect));
    d->Open();
    EXPECT_EQ(d->Fields()[0]->DataType() == dtInt32 || d->Fields()[0]->DataType() == dtInt64, detect) << detect;
    // Looking ahead for a value must not use up rows: both are still counted.
    EXPECT_EQ(d->GetRecordCount(), 2);
    d->Close();
  }
}

// Fresh fetch blocks are filled with a pattern: a value read from bytes no
// one wrote would show it. The column takes its GUID type from the first
// part of the compound SELECT; the other parts give other kinds of value.
TEST(LiteRecordSet, CompoundSelectValuesAreWrittenWhole) {
  // The fill value is a static shared by the whole process. Restoring it in the destructor also
  // covers a failed ASSERT, which leaves the test early, and declaring it ahead of the record set
  // means the blocks of this result are filled with it.
  struct FillScope {
    FillScope() { TBlockManager::FreshBlockFill = 0xA5; }
    ~FillScope() { TBlockManager::FreshBlockFill = -1; }
  } fill;
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE g (id GUID, n INTEGER)");
  c->ExecuteSQL("INSERT INTO g VALUES ('{01234567-89AB-CDEF-0123-456789ABCDEF}', 1)");
  auto r = MakeRecordSet(*c,
                         "SELECT id, n FROM g UNION ALL SELECT 12345, 2 UNION ALL SELECT x'', 3 "
                         "UNION ALL SELECT 2.5, 4 UNION ALL SELECT NULL, 5 UNION ALL SELECT 'abc', 6");
  r->Open();
  ASSERT_EQ(r->Fields()[0]->DataType(), dtGuid);
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  std::vector<std::string> values;
  // End of data is known after a step that finds no further row, so the test for it follows
  // GetNextRecord and precedes the read.
  for (r->GetNextRecord(buf); !r->GetEof(); r->GetNextRecord(buf)) {
    const Variant v = r->GetFieldAsVariant(r->Fields()[0], buf);
    values.push_back(v.IsNull() ? "<null>" : VarToStr(v));
  }
  TData::FreeRecBuf(buf);
  // Values that are not GUIDs come back as their text. The empty blob reads as null, unlike the
  // 5-byte blob of the earlier test, which is an error.
  EXPECT_EQ(values, (std::vector<std::string>{"{01234567-89AB-CDEF-0123-456789ABCDEF}", "12345", "<null>", "2.5",
                                               "<null>", "abc"}));
}

// With ValuesAsComputed a column without a declared type gives every row's
// value in its own kind; a declared column keeps its type.
TEST(LiteRecordSet, ValuesAsComputedKeepEachRowsKind) {
  auto c = OpenMemory();
  c->ExecuteSQL("CREATE TABLE t (k INTEGER, v REAL)");
  c->ExecuteSQL("INSERT INTO t VALUES (1, 1), (2, 2.5), (3, NULL), (4, 4), (5, 5), (6, 6), (7, 7)");
  auto r = MakeRecordSet(*c,
                         "SELECT v, CASE k WHEN 1 THEN 1 WHEN 2 THEN '1' WHEN 3 THEN 2.5 WHEN 4 THEN NULL "
                         "WHEN 5 THEN x'00FF' WHEN 6 THEN '' ELSE 9223372036854775807 END FROM t ORDER BY k");
  r->SetOption(optDetectTypesFromData, Variant(true));
  r->SetOption(optValuesAsComputed, Variant(true));
  r->Open();
  // v is declared REAL and stays a float field even though both options are on; the CASE
  // expression has no declaration and takes the other path.
  EXPECT_EQ(r->Fields()[0]->DataType(), dtFloat);
  EXPECT_TRUE(IsComputedValueField(r->Fields()[1]));
  EXPECT_EQ(static_cast<TCRFieldDesc*>(r->Fields()[1])->DBType, liteBigInt);  // its first value's type
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  std::vector<std::string> values;
  for (r->GetNextRecord(buf); !r->GetEof(); r->GetNextRecord(buf)) {
    const Variant v = r->GetFieldAsVariant(r->Fields()[1], buf);
    // The order of the tests matters: null is sorted out first, and a byte array is recognised
    // before the text and number tests get to see it.
    std::string kind = v.IsNull() ? "null" : VarIsByteArray(v) ? "bytes" : v.IsText() ? "text"
                     : v.IsFloat() ? "real" : v.IsOrdinal() ? "integer" : "?";
    if (VarIsByteArray(v)) kind += ":" + std::to_string(VarArrayBytes(v).size());
    else if (!v.IsNull()) kind += ":" + VarToStr(v);
    values.push_back(kind);
  }
  TData::FreeRecBuf(buf);
  // Integer 1 and text '1' stay apart, and an empty string is text, not null. The last value is
  // the largest 64-bit integer, which a double could not hold exactly.
  EXPECT_EQ(values, (std::vector<std::string>{"integer:1", "text:1", "real:2.5", "null", "bytes:2", "text:",
                                               "integer:9223372036854775807"}));
}
