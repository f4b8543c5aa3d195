// A fake row source read through the virtual record set into TMemData.
#include <gtest/gtest.h>

#include "VirtualTestUtil.h"
#include "foundation/CRTimeStamp.h"
#include "memdata/MemBlob.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteErrorVirtual.h"

namespace {

// A virtual connection whose text encoding is UTF-8, as the Access
// connection's is: an 8-bit text field of n characters has room for n.
class TUtf8VirtualConnection : public TCRVirtualConnection {
  ACCESS_CLASS(TUtf8VirtualConnection, TCRVirtualConnection)
public:
  // 1 is the value sqlite3.h gives SQLITE_UTF8.
  int32_t GetTextEncoding() override { return 1; }
};

// Hands the connection out as its base type and already connected, so a test can register row
// sources on it at once.
std::unique_ptr<TCRVirtualConnection> NewUtf8Connection() {
  std::unique_ptr<TCRVirtualConnection> connection = CreateObject<TUtf8VirtualConnection>();
  connection->Connect("");
  return connection;
}

// Owns the record set and one record buffer. The accessors read that same buffer, so a value
// belongs to the record Next() fetched last and must be read before the next call. The tests
// declare the connection first, so it is destroyed after the record set that uses it.
struct Opened {
  TCRRecordSetPtr RecordSet;
  void* Buffer = nullptr;
  Opened() = default;
  Opened(Opened&&) = default;
  ~Opened() {
    // Buffer is still null when Open() throws before AllocRecBuf, for example when the row source
    // refuses the scan.
    if (Buffer) TData::FreeRecBuf(Buffer);
  }
  TFieldDesc* Field(int i) const { return RecordSet->Fields()[i]; }
  // The next record, or false at the end.
  bool Next() {
    // The end is known only after a fetch was tried, so GetEof is asked second. On false the
    // buffer holds no new record.
    RecordSet->GetNextRecord(Buffer);
    return !RecordSet->GetEof();
  }
  Variant Value(int i) { return RecordSet->GetFieldAsVariant(Field(i), Buffer); }
  bool IsNull(int i) { return RecordSet->GetNull(Field(i), Buffer); }
  // Blob contents are read through the blob object that belongs to the field, not through the
  // record's variant.
  std::vector<uint8_t> Bytes(int i) { return RecordSet->GetBlob(Field(i), Buffer)->GetAsBytes(); }
};

// Two upper-case digits per byte, the high half first: 0xAB gives "AB" and 0 gives "00", so
// leading zeros stay visible.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Opens a SELECT and stops before its first record, so a test begins with Next(). Parameters go by
// position: params[0] is the first one in the text, as a pair of data type and value. An exception
// from opening passes to the caller, and o releases what it holds.
Opened Open(TCRVirtualConnection& connection, const std::string& sql,
            std::vector<std::pair<uint16_t, Variant>> params = {}) {
  Opened o;
  o.RecordSet = TCRRecordSetPtr(connection.GetRecordSetClass().Create().release());
  o.RecordSet->SetConnection(&connection);
  o.RecordSet->SetSQL(sql);
  // The parameter descriptions are fetched from the command after SetSQL has given it the text
  // they come from. The type is set before the value.
  for (size_t i = 0; i < params.size(); ++i) {
    TParamDesc* param = o.RecordSet->GetCommand()->Params().GetItem(static_cast<int32_t>(i));
    param->SetDataType(params[i].first);
    param->SetValue(params[i].second);
  }
  o.RecordSet->Open();
  o.Buffer = o.RecordSet->AllocRecBuf();
  // Puts the position in front of the first record; the first Next() then delivers record one.
  o.RecordSet->SetToBegin();
  return o;
}

}  // namespace

// Runs one column and one row per case through SQLite and back. The declared type goes in with the
// fake column, and the test checks the field type that results and the value as text.
TEST(VirtualRecordSetTest, FieldTypesAndValuesByDeclaredType) {
  struct Case {
    FakeColumn Column;
    Variant Value;
    uint16_t DataType;   // of the TMemData field
    std::string Text;    // the value read back, as text
  };
  TDateTime moment = EncodeDateTime(2024, 1, 31, 13, 45, 10, 0);
  std::vector<Case> cases;
  auto add = [&](FakeColumn column, Variant value, uint16_t dataType, std::string text) {
    cases.push_back(Case{std::move(column), std::move(value), dataType, std::move(text)});
  };
  add({"c", dtString, 10}, Variant("abc"), dtString, "abc");
  add({"c", dtWideString, 10}, Variant(std::u16string(u"wide")), dtWideString, "wide");
  // The one string case whose field type differs from the declared type: dtStringAlt is expected
  // to come back as dtString.
  add({"c", dtStringAlt, 4}, Variant("ab"), dtString, "ab");
  add({"c", dtInt8}, Variant(int8_t(-5)), dtInt8, "-5");
  add({"c", dtUInt8}, Variant(uint8_t(200)), dtUInt8, "200");
  add({"c", dtInt16}, Variant(int16_t(-300)), dtInt16, "-300");
  add({"c", dtUInt16}, Variant(uint16_t(60000)), dtUInt16, "60000");
  add({"c", dtInt32}, Variant(int32_t(-70000)), dtInt32, "-70000");
  // 4000000000 is above the largest Int32, 2147483647, so a signed 32-bit step on the way would
  // show as a negative number.
  add({"c", dtUInt32}, Variant(uint32_t(4000000000u)), dtUInt32, "4000000000");
  add({"c", dtInt64}, Variant(static_cast<long long>(-9000000000LL)), dtInt64, "-9000000000");
  add({"c", dtFloat}, Variant(2.5), dtFloat, "2.5");
  // Currency reads as its exact count of ten-thousandths (the BCD field).
  add({"c", dtCurrency}, Variant(DoubleToCurrency(12.34)), dtBCD, "12.34");
  // Beyond the digits a double holds: as exact text, read back exactly.
  add({"c", dtCurrency}, Variant(Currency::FromRaw(INT64_MIN)), dtBCD, "-922337203685477.5808");
  // Expected with the six decimals of the column's scale, 0.250000, although the value was given
  // with two.
  add({"c", dtFMTBCD, 32, 6}, VarFMTBcdCreate(StrToBcd("0.25")), dtFMTBCD, "0.250000");
  add({"c", dtBoolean}, Variant(true), dtBoolean, "True");
  add({"c", dtDate}, Variant::Date(EncodeDate(2024, 1, 31)), dtDate, "2024-01-31");
  add({"c", dtDateTime}, Variant::Date(moment), dtDateTime, "2024-01-31 13:45:10");
  add({"c", dtMemo}, Variant("long text"), dtMemo, "long text");
  add({"c", dtBCD, 18, 4}, VarFMTBcdCreate(StrToBcd("12.5")), dtBCD, "12.5");
  add({"c", dtSingle}, Variant(0.25f), dtSingle, "0.25");
  add({"c", dtExtended}, Variant(-1.5), dtExtended, "-1.5");
  add({"c", dtUInt64}, Variant(static_cast<long long>(1LL << 40)), dtUInt64, "1099511627776");
  add({"c", dtTime}, Variant::Date(EncodeTime(13, 45, 10, 0)), dtTime, "13:45:10");
  add({"c", dtSQLTimeStamp}, Variant::Date(moment), dtSQLTimeStamp, "2024-01-31 13:45:10");
  // 21 significant digits, more than a double or an Int64 can hold, so the value survives only if
  // it never passes through either.
  add({"c", dtFMTBCD, 32, 4}, VarFMTBcdCreate(StrToBcd("-12345678901234567890.5")), dtFMTBCD,
      "-12345678901234567890.5");
  add({"c", dtWideMemo}, Variant(std::u16string(u"wide memo")), dtWideMemo, "wide memo");
  add({"c", dtBytes, 4}, VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3, 4}), dtBytes, "01020304");
  // The value ends in a zero byte and is shorter than the column. Both bytes must return, with no
  // trimming and no padding to 8.
  add({"c", dtVarBytes, 8}, VarArrayOfBytes(std::vector<uint8_t>{0xAB, 0}), dtVarBytes, "AB00");
  add({"c", dtBlob}, VarArrayOfBytes(std::vector<uint8_t>{0, 0xFF}), dtBlob, "00FF");
  add({"c", dtGuid, 38}, Variant("{00000000-0000-0000-0000-000000000001}"), dtGuid,
      "{00000000-0000-0000-0000-000000000001}");
  for (const auto& c : cases) {
    // A new connection per case, since the cases all register their table under the name T.
    auto connection = NewUtf8Connection();
    connection->FEnableFMTBCD = true;
    AddFake(*connection, "T", {c.Column}, {{c.Value}});
    Opened o = Open(*connection, "SELECT c FROM T");
    // The column name and the checking lines are the same for all cases; the declared type number
    // in the trace tells which one failed.
    SCOPED_TRACE(std::to_string(c.Column.DataType));
    // The field type is already settled by Open, before a record is fetched.
    EXPECT_EQ(o.Field(0)->DataType(), c.DataType);
    ASSERT_TRUE(o.Next());
    Variant v = o.Value(0);
    std::string text;
    // Picks the rendering by field type first, then by the kind of variant. Dates and times use
    // fixed patterns, so the expected text does not hang on the default date format. Memos and
    // blobs are read through their blob object. dtBytes and dtVarBytes reach the byte array
    // branch, and plain numbers end at AsString.
    if (c.DataType == dtDate) text = FormatDateTime("yyyy-mm-dd", v.AsDateTime());
    else if (c.DataType == dtDateTime) text = FormatDateTime("yyyy-mm-dd hh:nn:ss", v.AsDateTime());
    else if (c.DataType == dtBoolean) text = v.AsBoolean() ? "True" : "False";
    else if (c.DataType == dtTime) text = FormatDateTime("hh:nn:ss", v.AsDateTime());
    else if (c.DataType == dtSQLTimeStamp)
      text = FormatDateTime("yyyy-mm-dd hh:nn:ss", SQLTimeStampToDateTime(VariantToSQLTimeStamp(v)));
    else if (c.DataType == dtMemo) text = o.RecordSet->GetBlob(o.Field(0), o.Buffer)->GetAsString();
    else if (c.DataType == dtWideMemo) text = WideToAnsi(o.RecordSet->GetBlob(o.Field(0), o.Buffer)->GetAsWideString());
    else if (c.DataType == dtBlob) text = Hex(o.Bytes(0));
    else if (VarIsByteArray(v)) text = Hex(std::vector<uint8_t>(VarArrayBytes(v).begin(), VarArrayBytes(v).end()));
    else if (VarIsFMTBcd(v)) text = BcdToStr(VarToBcd(v));
    else text = v.AsString();
    EXPECT_EQ(text, c.Text);
    EXPECT_FALSE(o.Next());
  }
}

// Checks that NULL, an empty blob, text with a zero byte inside and text beyond ASCII stay
// distinct and whole on the way through SQLite.
TEST(VirtualRecordSetTest, NullEmptyBlobEmbeddedNulAndWideText) {
  auto connection = NewUtf8Connection();
  // The length is given because the constructor without it would stop at the zero byte and yield
  // just "a".
  std::string withNul("a\0b", 3);
  // Ten characters of two UTF-8 bytes each, 20 bytes in all. Fields v and w are declared with size
  // 10, so they are exactly full when counted in characters and would cut the text if v were
  // counted in bytes.
  std::string umlauts = "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA";
  AddFake(*connection, "T",
          {{"n", dtInt32}, {"b", dtBlob}, {"m", dtMemo}, {"v", dtString, 10}, {"w", dtWideString, 10}},
          {{Variant::Null(), VarArrayOfBytes(std::vector<uint8_t>{}), Variant(withNul), Variant(Utf8ToAnsi(umlauts)),
            Variant(Utf8ToWide(umlauts))}});
  // typeof and length are computed by SQLite itself, so they show that the engine received a blob
  // of length 0 and not NULL.
  Opened o = Open(*connection, "SELECT n, b, m, v, w, typeof(b), length(b) FROM T");
  ASSERT_TRUE(o.Next());
  EXPECT_TRUE(o.IsNull(0));
  EXPECT_FALSE(o.IsNull(1));
  EXPECT_TRUE(o.Bytes(1).empty());
  EXPECT_EQ(o.Value(5).AsString(), "blob");
  EXPECT_EQ(o.Value(6).AsInteger(), 0);
  EXPECT_EQ(o.RecordSet->GetBlob(o.Field(2), o.Buffer)->GetAsString(), withNul);
  EXPECT_EQ(o.Field(3)->DataType(), dtString);
  // Compared as UTF-8, because the 8-bit form of the text depends on the process code page.
  EXPECT_EQ(AnsiToUtf8(o.Value(3).AsString()), umlauts);
  EXPECT_EQ(WideToUtf8(o.Value(4).AsWideString()), umlauts);
}

TEST(VirtualRecordSetTest, DecimalParameterRoundTripsExactly) {
  auto connection = NewUtf8Connection();
  connection->FEnableFMTBCD = true;
  TFakeRowSource* fake = AddFake(*connection, "T", {{"id", dtInt32}, {"d", dtFMTBCD, 32, 4}}, {});
  // 24 significant digits; a double keeps about 17, so a detour through floating point would
  // change the text.
  const char* digits = "12345678901234567890.1234";
  {
    auto command = connection->GetCommandClass().Create();
    command->SetConnection(connection.get());
    command->SetSQL("INSERT INTO T (id, d) VALUES (1, :d)");
    TParamDesc* param = command->Params().GetItem(0);
    param->SetDataType(dtFMTBCD);
    param->SetValue(VarFMTBcdCreate(StrToBcd(digits)));
    command->Execute();
    Variant lastId;
    ASSERT_TRUE(command->GetOption(optLastInsertId, lastId));
    EXPECT_EQ(lastId.AsInt64(), 1);
  }
  // Stops the test here if nothing was inserted, since the next lines index the first row.
  ASSERT_EQ(fake->Rows.size(), 1u);
  // The row source must receive a decimal variant. Text or a double would already mean that the
  // exact type was lost on the way in.
  ASSERT_TRUE(VarIsFMTBcd(fake->Rows[0].Values[1]));
  EXPECT_EQ(BcdToStr(VarToBcd(fake->Rows[0].Values[1])), digits);
  // The same digits serve as the search value, so the row is found only if the bound parameter and
  // the stored decimal compare equal.
  Opened o = Open(*connection, "SELECT d FROM T WHERE d = :d", {{dtFMTBCD, VarFMTBcdCreate(StrToBcd(digits))}});
  EXPECT_EQ(o.Field(0)->DataType(), dtFMTBCD);
  ASSERT_TRUE(o.Next());
  EXPECT_EQ(BcdToStr(VarToBcd(o.Value(0))), digits);
}

TEST(VirtualRecordSetTest, DisconnectMidFetchClosesSQLite) {
  auto connection = NewUtf8Connection();
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({Variant(i), Variant(std::string(50, 'x'))});
  TFakeRowSource* fake = AddFake(*connection, "T", {{"id", dtInt32}, {"s", dtMemo}}, rows);
  // Taken before the disconnect, because the connection owns the source and the count of closes is
  // read afterwards.
  auto log = fake->Log;
  Opened o = Open(*connection, "SELECT id, s FROM T");
  ASSERT_TRUE(o.Next());  // one block of 25 fetched, the statement stands inside
  connection->Disconnect();
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->Handle(), nullptr);
  EXPECT_EQ(log->CloseSourceCalls, 1);
  // Only the rows fetched before remain; the statement is gone.
  int more = 0;
  // Reading on may end quietly or raise an Exception; both are accepted. What counts is how many
  // records still come.
  try {
    while (o.Next()) ++more;
  } catch (const Exception&) {
  }
  // A block holds 25 rows and one was read above, which leaves at most 24.
  EXPECT_LE(more, 24);
  // The same object connects again and takes a new table named T, now with one column, so nothing
  // of the old one may linger.
  connection->Connect("");
  AddFake(*connection, "T", {{"id", dtInt32}}, {{Variant(1)}});
  Opened again = Open(*connection, "SELECT id FROM T");
  ASSERT_TRUE(again.Next());
  EXPECT_EQ(again.Value(0).AsInteger(), 1);
}

TEST(VirtualRecordSetTest, ErrorsOfTheRowSourceReachOpenAndFetch) {
  auto connection = NewUtf8Connection();
  TFakeRowSource* fake = AddFake(*connection, "T", {{"id", dtInt32}}, {{Variant(1)}, {Variant(2)}});
  // The entry is keyed by the name of the row source method that is to throw.
  fake->Throws["OpenFilter"] = [] { throw EFakeSourceError("no scan today"); };
  try {
    Open(*connection, "SELECT id FROM T");
    ADD_FAILURE();
  } catch (const EFakeSourceError& e) {
    // Catching this class, with its own message, shows that the error crossed SQLite's C code
    // without becoming a general database error.
    EXPECT_EQ(e.Message(), "no scan today");
  }
  // With the fault removed, the same connection and table must work: a failed scan leaves neither
  // unusable.
  fake->Throws.clear();
  Opened o = Open(*connection, "SELECT id FROM T");
  ASSERT_TRUE(o.Next());
  EXPECT_EQ(o.Value(0).AsInteger(), 1);
  EXPECT_EQ(connection->CreatedCount, 1);  // created once, by the first statement
}

TEST(VirtualRecordSetTest, MetadataSeesTheVirtualTables) {
  auto connection = NewUtf8Connection();
  AddFake(*connection, "O'Brien", {{"id", dtInt32, 0, 0, true, true}, {"name", dtString, 20}}, {});
  // Registered tables are created in SQLite by the first statement, so one runs before the
  // metadata is asked. The brackets let the apostrophe stand in the name unescaped.
  Open(*connection, "SELECT count(*) FROM [O'Brien]");
  std::unique_ptr<TCRMetaData> created = connection->GetMetaDataClass().Create();
  auto* meta = dynamic_cast<TCRVirtualMetaData*>(created.get());
  ASSERT_NE(meta, nullptr);
  TStringList restrictions;
  restrictions.Add("TABLE_NAME=O'Brien");
  // The kind is given with blanks around it and must still be recognised; the restriction holds
  // the table name with its bare apostrophe.
  TData* columns = meta->GetMetaDataFor(connection.get(), nullptr, " Columns ", restrictions);
  std::vector<std::string> names;
  TDataHelper helper(columns);
  helper.AllocBuffer();
  columns->SetToBegin();
  while (helper.NextRecord()) names.push_back(VarToStr(helper.GetFieldValue(4)));
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name"}));
}

namespace {

// A command that refuses data definition, as the Access command does.
class TRefusingCommand : public TCRVirtualCommand {
  ACCESS_CLASS(TRefusingCommand, TCRVirtualCommand)
public:
  // firstWord is compared in upper case only, yet the test below writes "drop" and expects a
  // refusal, so the caller has to pass the word in upper case and without a comment before it.
  // text is the single statement, not the whole script.
  void CheckStatement(const std::string& firstWord, const std::string& text) override {
    if (firstWord == "CREATE" || firstWord == "DROP" || firstWord == "ALTER")
      throw Exception("Refused: " + TrimControl(text));
  }
};

class TRefusingConnectionClass : public TCRVirtualConnectionClass {
public:
  using TCRVirtualConnectionClass::TCRVirtualConnectionClass;
  // The link that makes a connection of this class create refusing commands:
  // GetConnectionClass-style lookups end here, and GetCommandClass() in the test answers
  // TRefusingCommand.
  const TCRCommandClass& GetCommandClass() const override { return TRefusingCommand::Class(); }
};

class TRefusingConnection : public TCRVirtualConnection {
  ACCESS_CLASS_WITH(TRefusingConnection, TCRVirtualConnection, TRefusingConnectionClass)
};

}  // namespace

TEST(VirtualRecordSetTest, RefusedDataDefinitionLeavesTheTablesToTheConnection) {
  std::unique_ptr<TCRVirtualConnection> connection = CreateObject<TRefusingConnection>();
  connection->Connect("");
  AddFake(*connection, "T", {{"id", dtInt32}}, {{Variant(1)}});
  auto command = connection->GetCommandClass().Create();
  command->SetConnection(connection.get());
  // The connection creates its tables itself; the statement is checked.
  command->SetSQL("SELECT 1; /* x */ drop table T");
  // SELECT 1 passes the check and the second statement is refused, although a comment stands
  // before its keyword.
  try {
    command->Execute();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Refused: /* x */ drop table T");
  }
  // The row is still there, so the DROP did not run, and creating T for the connection was not
  // refused either.
  Opened o = Open(*connection, "SELECT id FROM T");
  ASSERT_TRUE(o.Next());
  EXPECT_EQ(o.Value(0).AsInteger(), 1);
  connection->Disconnect();  // its own DROP is not refused
  EXPECT_FALSE(connection->GetConnected());
}
