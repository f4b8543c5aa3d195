/*
 * Checks how column values become stored bytes and how those bytes read back, then the lookups and
 * ordering rules that rest on column types. The codec tests share a fixture that opens a database
 * read-only and builds loose columns against one of its tables; a test sets the column's
 * properties, writes a value and compares the bytes, the text read back or the error message.
 * Later tests open their own databases to decode text by code page and to build columns from raw
 * descriptor bytes. The last ones cover the type table, column sets filled by position and the
 * order of calculated columns.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "JetTestUtil.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

class JetCodec : public ::testing::Test {
protected:
  void SetUp() override {
    // Table points into Db, so the database has to stay open for as long as a test uses its
    // columns.
    Db.Open(DataFile("jet4-index.mdb"), true, false);
    Table = &Db.GetTable("Table1");
  }
  // Returns a separate column object, so a test can change its Precision, Length or flags without
  // touching another test's column.
  TJetColumn Column(uint8_t type) { return TJetColumn(*Table, type); }
  // Turns the outcome of a write into text so that success and refusal compare the same way: the
  // exception's message, or "(written)" when nothing was thrown. An exception not derived from
  // Exception escapes and fails the test.
  std::string Error(const TJetColumn& c, const TJetValue& v) {
    try {
      c.WriteValue(v, joLITTLE_ENDIAN);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(written)";
  }
  TJetDatabase Db;
  TJetTable* Table = nullptr;
};

TEST_F(JetCodec, FixedSizeValuesRoundTripInBothByteOrders) {
  // The kind of the value often differs from the column's type, so the write has to convert it
  // first. Currency keeps four decimals, so -1.23456 reads back as -1.2346. Date 44000.75 is 44000
  // days after 1899-12-30 plus three quarters of a day, hence 18:00.
  struct Case {
    uint8_t type;
    TJetValue value;
    std::string text;  // what reads back
  } cases[] = {
      {jtByte, TJetValue::Integer(jtLong, 255), "255"},
      {jtInteger, TJetValue::Integer(jtLong, -32768), "-32768"},
      {jtLong, TJetValue::Text(jtText, "2147483647"), "2147483647"},
      {jtBigInt, TJetValue::Integer(jtBigInt, INT64_MIN), "-9223372036854775808"},
      {jtBigInt, TJetValue::Integer(jtBigInt, INT64_MAX), "9223372036854775807"},
      {jtCurrency, TJetValue::Text(jtText, "922337203685477.5807"), "922337203685477.5807"},
      {jtCurrency, TJetValue::Text(jtText, "-1.23456"), "-1.2346"},
      {jtCurrency, TJetValue::Double(jtDouble, 1.5), "1.5000"},
      {jtSingle, TJetValue::Double(jtDouble, 0.1), "0.1"},
      {jtDouble, TJetValue::Double(jtDouble, -2.5e-300), "-2.5e-300"},
      {jtDateTime, TJetValue::Text(jtText, "1899-12-29 06:00:00"), "1899-12-29 06:00:00"},
      {jtDateTime, TJetValue::DateTime(44000.75), "2020-06-18 18:00:00"},
      {jtGuid, TJetValue::Text(jtText, "{00112233-4455-6677-8899-AABBCCDDEEFF}"),
       "{00112233-4455-6677-8899-aabbccddeeff}"},
      {jtDateTimeExt, TJetValue::Text(jtText, "2020-06-17 01:02:03.12"), "2020-06-17 01:02:03.1200000"},
  };
  for (const auto& c : cases) {
    TJetColumn col = Column(c.type);
    for (TJetByteOrder order : {joLITTLE_ENDIAN, joBIG_ENDIAN}) {
      // Writing and reading use the same order, so a layout wrong in the same way on both sides
      // would still pass here. The literal bytes after the loop pin the layout itself.
      TBytes bytes = col.WriteValue(c.value, order);
      // The casts to int make the type print as a number; a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(col.ReadValue(bytes, order).GetAsString(), c.text) << int(c.type) << " " << int(order);
    }
  }
  TJetColumn guid = Column(jtGuid);
  TBytes g = guid.WriteValue(TJetValue::Text(jtText, "{00112233-4455-6677-8899-AABBCCDDEEFF}"), joLITTLE_ENDIAN);
  // The first three groups are stored as little-endian numbers, so 00112233 becomes 33 22 11 00,
  // while the last eight bytes keep their written order.
  EXPECT_EQ(g, (TBytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                       0xEE, 0xFF}));
  TBytes money = Column(jtCurrency).WriteValue(TJetValue::Text(jtText, "1.5"), joLITTLE_ENDIAN);
  // Currency is a 64-bit count of ten-thousandths: 1.5 * 10000 = 15000 = 0x3A98, low byte first.
  EXPECT_EQ(money, (TBytes{0x98, 0x3A, 0, 0, 0, 0, 0, 0}));  // 15000
  TBytes ext = Column(jtDateTimeExt).WriteValue(TJetValue::Text(jtText, "1899-12-30 00:00:00"), joLITTLE_ENDIAN);
  // The layout is 19 digits, a colon, 19 more characters, a colon, '7' and a zero byte: 19 + 1 +
  // 19 + 1 + 1 + 1 = 42. The size is asserted because the checks below index up to byte 41.
  ASSERT_EQ(ext.size(), 42u);
  // The first field counts days with 0001-01-01 as day 0, which makes 1899-12-30 day 693593.
  EXPECT_EQ(std::string(ext.begin(), ext.begin() + 19), "0000000000000693593");
  EXPECT_EQ(ext[19], ':');
  EXPECT_EQ(ext[39], ':');
  EXPECT_EQ(ext[40], '7');
  EXPECT_EQ(ext[41], 0);
}

TEST_F(JetCodec, DecimalsKeepTheirDigitsWithinPrecisionAndScale) {
  TJetColumn d = Column(jtNumeric);
  d.Precision = 10;
  d.Scale = 2;
  TBytes b = d.WriteValue(TJetValue::Text(jtText, "12.5"), joLITTLE_ENDIAN);
  // One sign byte, then a 16-byte magnitude.
  ASSERT_EQ(b.size(), 17u);
  EXPECT_EQ(b[0], 0);
  // 12.5 at scale 2 is stored as the integer 1250 = 0x04E2, so byte 13 holds 0xE2 and byte 14
  // holds 0x04.
  EXPECT_EQ(b[13] | (b[14] << 8), 1250);  // the least significant word comes last
  EXPECT_EQ(d.ReadValue(b, joLITTLE_ENDIAN).GetAsString(), "12.50");
  TBytes z = d.WriteValue(TJetValue::Text(jtText, "-0.00"), joLITTLE_ENDIAN);
  // The sign byte keeps the minus even for zero, but reading drops it and gives "0.00".
  EXPECT_EQ(z[0], 0x80);
  EXPECT_EQ(d.ReadValue(z, joLITTLE_ENDIAN).GetAsString(), "0.00");
  // Ten digits use up the whole precision of 10, here in big-endian order.
  EXPECT_EQ(d.ReadValue(d.WriteValue(TJetValue::Text(jtText, "-12345678.99"), joBIG_ENDIAN), joBIG_ENDIAN)
                .GetAsString(),
            "-12345678.99");
  d.Precision = 5;
  // Three decimals exceed scale 2, and the value is refused rather than rounded, unlike currency
  // above.
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "123.456")), "123.456 is not a valid decimal value");
  // Four digits before the point do not fit precision 5 with scale 2.
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "1234.5")), "1234.5 is not a valid decimal value");
  // The largest value that precision 5 and scale 2 can hold.
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "999.99")), "(written)");
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "0.5")), "(written)");
  // Empty text is not taken as zero. The message starts with a space because the refused value
  // printed before it is empty.
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "")), " is not a valid decimal value");
  EXPECT_EQ(Error(d, TJetValue::Text(jtText, "1x")), "Invalid input arguments");
}

TEST_F(JetCodec, RefusalsOfValuesThatDoNotFit) {
  EXPECT_EQ(Error(Column(jtBoolean), TJetValue::Boolean(true)), "Tried to write a boolean to data instead of null mask");
  try {
    // Called directly because Error covers writes only. A boolean has no bytes among the row's
    // data, so reading one from there is refused just as writing is.
    Column(jtBoolean).ReadValue({1}, joLITTLE_ENDIAN);
    // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Tried to read a boolean from data instead of null mask");
  }
  TJetColumn byte = Column(jtByte);
  // The range message quotes the column's name, so the column needs one.
  byte.Name = "b";
  EXPECT_EQ(Error(byte, TJetValue::Integer(jtLong, 256)), "Value 256 is out of range for column \"b\"");
  EXPECT_EQ(Error(Column(jtGuid), TJetValue::Text(jtText, "{nope}")), "\"{nope}\" is not a valid GUID value");
  // A column of type 18 can be constructed, but writing a value to it fails.
  EXPECT_EQ(Error(Column(jtComplex), TJetValue::Integer(jtLong, 1)), "Unrecognized data type 18");
  // Binary values are stored as their bytes, up to the column's length.
  TJetColumn bin = Column(jtBinary);
  bin.Length = 4;
  // Bytes of the OLE kind are accepted by a binary column, and three bytes in a column of length 4
  // are not padded.
  EXPECT_EQ(bin.WriteValue(TJetValue::Bytes(jtOle, {1, 2, 3}), joLITTLE_ENDIAN), (TBytes{1, 2, 3}));
  EXPECT_EQ(bin.ReadValue({1, 2, 3}, joLITTLE_ENDIAN).Data, (TBytes{1, 2, 3}));
  EXPECT_EQ(Error(bin, TJetValue::Bytes(jtBinary, {1, 2, 3, 4, 5})), "Value too big for column, max 4, got 5");
  try {
    // Here the constructor itself throws, since 0x0E has no entry in the type table.
    TJetColumn bad(*Table, 0x0E);
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Unrecognized data type 14");
  }
}

TEST_F(JetCodec, TextEncodingAndDecoding) {
  TJetColumn t = Column(jtText);
  // Length counts bytes, so 20 leaves room for 10 two-byte characters; the eleven-character text
  // below is refused.
  t.Length = 20;
  t.CompressedUnicode = true;
  // Captures the column by reference, so the later change of CompressedUnicode affects the calls
  // after it.
  auto enc = [&](const std::string& s) { return t.WriteValue(TJetValue::Text(jtText, s), joLITTLE_ENDIAN); };
  // Compression has to save space: "AB" takes 2 + 2 bytes with the FF FE header, no fewer than the
  // 4 plain ones. "ABC" takes 5 instead of 6 and is compressed.
  EXPECT_EQ(enc("AB"), (TBytes{0x41, 0, 0x42, 0}));
  EXPECT_EQ(enc("ABC"), (TBytes{0xFF, 0xFE, 0x41, 0x42, 0x43}));
  // One character that does not fit leaves the whole text uncompressed. The literal is split
  // because the hex escape would otherwise take in the B.
  EXPECT_EQ(enc("A\xC4\x80" "B"), (TBytes{0x41, 0, 0x00, 0x01, 0x42, 0}));  // U+0100 is not compressed
  EXPECT_EQ(Error(t, TJetValue::Text(jtText, "12345678901")), "Text is wrong length. Max 10, min 0, got 11.");
  t.CompressedUnicode = false;
  EXPECT_EQ(enc("ABC"), (TBytes{0x41, 0, 0x42, 0, 0x43, 0}));
  TJetColumn memo = Column(jtMemo);
  memo.CompressedUnicode = true;
  std::string longText(1025, 'x');
  // Text over 1024 characters is stored plain, 1025 * 2 = 2050 bytes, while 1024 characters still
  // compress to 2 + 1024 = 1026.
  EXPECT_EQ(memo.EncodeText(TJetValue::Text(jtText, longText), 0, 100000).size(), 2050u);
  EXPECT_EQ(memo.EncodeText(TJetValue::Text(jtText, std::string(1024, 'x')), 0, 100000).size(), 1026u);

  // In compressed text a zero byte switches between one-byte and two-byte characters: 41, then 00
  // switches, 42 01 is U+0142, 00 switches back, 43 is C. A single leftover byte decodes to
  // nothing.
  struct Case {
    TBytes stored;
    std::u16string text;
  } cases[] = {
      {{0xFF, 0xFE, 0x41, 0x42, 0x43}, u"ABC"},
      {{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x01, 0x00, 0x43}, u"A\u0142C"},
      {{0xFF, 0xFE}, u""},
      {{0xFF}, u""},
      {{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}, u"A\U0001F600"},
      {{0x41, 0x00, 0x3D, 0xD8, 0x42, 0x00}, u"A\xD83D" u"B"},  // a lone surrogate
      {{0x41, 0x00, 0x00, 0xDE}, u"A\xDE00"},
  };
  for (const auto& c : cases) {
    // CompressedUnicode is false by now, yet the compressed samples still expand: decoding goes by
    // the FF FE header, not by the column's flag.
    EXPECT_EQ(t.DecodeText(c.stored.data(), c.stored.size()), c.text);
    // The direct route to UTF-8 has to agree with decoding to UTF-16 and converting, lone
    // surrogates included.
    EXPECT_EQ(t.DecodeTextToAnsi(c.stored.data(), c.stored.size()), WideToUtf8(c.text));
  }
}

TEST(JetText, Jet3TextInItsCodePage) {
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  // The column stays tied to db, so each later change of the database's charset alters how this
  // same column decodes.
  TJetColumn t(db.GetTable("Shippers"), jtText);
  auto text = [&](const std::string& bytes) {
    return t.ReadValue(TBytes(bytes.begin(), bytes.end()), joLITTLE_ENDIAN).GetAsString();
  };
  EXPECT_EQ(text("Speedy"), "Speedy");
  EXPECT_EQ(text("Ums\xE4tze"), "Ums\xC3\xA4tze");
  // A 7-bit code page with escape sequences is decoded, not passed through
  // as ASCII: "\x1B$B$\"\x1B(B" is HIRAGANA LETTER A in ISO-2022-JP.
  db.SetCharset(acISO2022JP);
  EXPECT_EQ(text("\x1B$B$\"\x1B(B"), "\xE3\x81\x82");
  // Plain ASCII has to read unchanged after text with escape sequences.
  EXPECT_EQ(text("Speedy"), "Speedy");
  // Every byte of a code page, and bytes that only mean something
  // together, read as the converter reads the whole text.
  std::string bytes;
  // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  for (const std::string& sample : {bytes, std::string("\x82\xA0\x88\x9F\xE4\xA1\xD5\xF2\x81\x40")}) {
    for (int32_t codePage : {874, 932, 936, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
      SCOPED_TRACE(codePage);
      db.SetCharsetCodePage(codePage);
      // Stops the test if the code page was not taken, since the comparison below would then say
      // nothing about it.
      ASSERT_EQ(db.Format().TextCodePage(), codePage);
      const auto* data = reinterpret_cast<const uint8_t*>(sample.data());
      // The expected text comes from converting the whole sample at once, with U+FFFD passed as
      // the replacement character.
      EXPECT_EQ(t.DecodeTextToAnsi(data, sample.size()), WideToUtf8(AnsiToWide(sample, codePage, u'\uFFFD')));
    }
  }
}

TEST_F(JetCodec, CalculatedValuesAreWrapped) {
  TBytes value = {1, 2, 3};
  TBytes wrapped = TJetColumn::WrapCalculatedValue(value);
  // Wrapping adds 23 bytes: the length stands at offset 16, the value starts at offset 20, and 3
  // bytes follow it.
  ASSERT_EQ(wrapped.size(), 26u);
  EXPECT_EQ(wrapped[16], 3);
  EXPECT_EQ(TJetColumn::UnwrapCalculatedValue(wrapped), value);
  TBytes short19(19, 7);
  // 19 bytes are too few to reach the value at offset 20, so the input comes back as it is.
  EXPECT_EQ(TJetColumn::UnwrapCalculatedValue(short19), short19);
  TBytes cut = wrapped;
  cut.resize(21);  // the length says 3, one byte is there
  // The stored length is capped by what is there: 21 - 20 = 1 byte.
  EXPECT_EQ(TJetColumn::UnwrapCalculatedValue(cut), TBytes{1});
  TJetColumn calc = Column(jtDouble);
  calc.IsCalculated = true;
  TBytes stored = calc.WriteValue(TJetValue::Double(jtDouble, 2.5), joLITTLE_ENDIAN);
  // WriteValue wraps by itself once IsCalculated is set: 23 + 8 bytes of a double = 31. ReadValue
  // unwraps again.
  EXPECT_EQ(stored.size(), 31u);
  EXPECT_EQ(calc.ReadValue(stored, joLITTLE_ENDIAN).GetAsDouble(), 2.5);
}

}  // namespace

namespace {

TEST(JetColumnDefinition, SortOrdersAndFlagsFromTheDescriptor) {
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  // Builds a minimal column descriptor by hand, so a test can vary one field at a time without
  // needing a file that has such a column.
  auto column = [&](uint8_t type, int16_t sortValue, uint8_t version, uint8_t flags, uint8_t ext) {
    // The last field is a short at offset 23, so 25 bytes just hold it.
    TJetByteBuffer b(25);
    b.PutByteAt(0, type);
    b.PutShortAt(5, 7);  // column number
    b.PutShortAt(11, sortValue);
    b.PutByteAt(14, version);
    b.PutByteAt(15, flags);
    b.PutByteAt(16, ext);
    b.PutShortAt(23, 510);
    return TJetColumn::CreateFromDefinition(t, b, 0, "x", 0);
  };
  // A sort value of 0 is read as 1033 with its version kept. The two 1036 rows differ only in
  // version, and only version 0 is supported.
  struct Case {
    int16_t value;
    uint8_t version;
    TJetSortOrder order;
    TJetSortOrderType type;
    bool supported;
  } cases[] = {{0, 1, {1033, 1}, joGeneral, true},
               {1033, 2, {1033, 2}, joGeneralLegacy, true},
               {1036, 2, {1036, 2}, joGeneralLegacy, false},
               {1036, 0, {1036, 0}, joGeneralLegacy, true}};
  for (const auto& c : cases) {
    // Bit 0x01 is clear in the flags, which makes the column variable-length; the same bit in the
    // extra flags marks compressed text.
    auto col = column(jtText, c.value, c.version, 0x02, 0x01);
    EXPECT_EQ(col->SortOrder, c.order);
    EXPECT_EQ(col->SortOrderType, c.type);
    EXPECT_EQ(col->SortOrderSupported, c.supported);
    EXPECT_TRUE(col->CompressedUnicode);
    EXPECT_TRUE(col->IsVariableLength);
    EXPECT_EQ(col->ColumnNumber, 7);
  }
  // Either 0x04 or 0x40 in the flags means an auto-number, and either 0x40 or 0x80 in the extra
  // flags means calculated. Bit 0x40 thus has a different meaning in each byte.
  struct Flags {
    uint8_t flags, ext;
    bool variable, autoNumber, calculated;
  } flagCases[] = {{0x01, 0, false, false, false}, {0x00, 0, true, false, false}, {0x05, 0, false, true, false},
                   {0x41, 0, false, true, false},  {0x01, 0x40, false, false, true}, {0x01, 0x80, false, false, true}};
  for (const auto& c : flagCases) {
    auto col = column(jtLong, 0, 0, c.flags, c.ext);
    EXPECT_EQ(col->IsVariableLength, c.variable);
    EXPECT_EQ(col->IsAutoNumber, c.autoNumber);
    EXPECT_EQ(col->IsCalculated, c.calculated);
  }
  TJetDatabase jet3;
  jet3.Open(DataFile("jet3-northwind.mdb"), true, false);
  for (const TJetColumn* c : jet3.GetTable("Customers").Columns) {
    if (c->TypeCode == jtText) {
      // Text columns of a Jet 3 file get a sort order type of their own.
      EXPECT_EQ(c->SortOrderType, joGeneral97);
    }
  }
}

}  // namespace

namespace {

TEST(JetDataType, TypeTableAnswers) {
  TJetFormat jet3(jtJet3), jet4(jtJet4);
  TJetDataType text3(jtText, jet3), text4(jtText, jet4), lng(jtLong, jet4), bin(jtBinary, jet4);
  EXPECT_EQ(text3.Desc.MaxSize, 510);
  EXPECT_EQ(text4.Desc.MaxSize, 510);
  // Jet 3 stores one byte per character and Jet 4 two, so 510 bytes are 510 units in one and 255
  // in the other.
  EXPECT_EQ(text3.BytesToUnits(510, jet3), 510);
  EXPECT_EQ(text4.BytesToUnits(510, jet4), 255);
  // The type's own size is the minimum: 2 and -1 both give 4, while a larger 8 is kept.
  EXPECT_EQ(lng.GetFixedLength(2), 4);
  EXPECT_EQ(lng.GetFixedLength(8), 8);
  EXPECT_EQ(lng.GetFixedLength(-1), 4);
  EXPECT_EQ(bin.GetFixedLength(100), 100);
  try {
    // Binary has no size of its own to fall back on, so a negative length is an error.
    bin.GetFixedLength(-1);
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Unexpected fixed length -1");
  }
  struct DbType {
    int code;
    uint8_t type;
  } dbTypes[] = {{5000, jtNull}, {5001, jtText}, {5008, jtByte}, {5011, jtInteger}, {5012, jtLong},
                 {5014, jtBigInt}, {5015, jtSingle}, {5017, jtDouble}, {5018, jtCurrency}, {5020, jtNumeric},
                 {5026, jtDateTime}, {5027, jtBoolean}, {5031, jtOle}, {5033, jtMemo}, {5034, jtNull}};
  for (const auto& c : dbTypes) EXPECT_EQ(TJetDataType::FromDBType(c.code), c.type) << c.code;
  EXPECT_TRUE(TJetDataType::IsComparableWith(jtComplex, jtLong));
  EXPECT_FALSE(TJetDataType::IsComparableWith(jtGuid, jtText));
  EXPECT_TRUE(TJetDataType::IsComparableWith(jtGuid, jtBinary));
  // The relation is not reflexive: a date is not comparable even with another date.
  EXPECT_FALSE(TJetDataType::IsComparableWith(jtDateTime, jtDateTime));
  EXPECT_EQ(std::string(TJetDataType::FindTypeDesc(0x14)->Name), "Date/Time Extended");
  EXPECT_EQ(TJetDataType::FindTypeDesc(0x0E), nullptr);
  EXPECT_EQ(TJetTypeDescs[21].TypeCode, jtUnsupported);
  // Value kinds of the virtual-table layer by ordinal: null, integer, float,
  // string, ANSI string, wide string, blob.
  const uint8_t fromVirtual[] = {jtNull, jtLong, jtDouble, jtText, jtText, jtText, jtOle, jtNull};
  // Kind 7 lies past the listed kinds and maps to null.
  for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(TJetDataType::FromVirtualValueType(kind), fromVirtual[kind]) << kind;
}

TEST(JetColumnSet, FilledByPosition) {
  TJetColumnSet set = TJetColumnSet::CreateWithCount(2);
  ASSERT_EQ(set.GetCount(), 2);
  // A position reads as null until it is set, and positions may be filled in any order.
  EXPECT_TRUE(set.GetValue(1).IsNull());
  set.SetName(1, "b");
  set.SetValue(1, TJetValue::Integer(jtLong, 7));
  set.SetName(0, "a");
  EXPECT_EQ(set.GetName(0), "a");
  // Names are looked up without regard to case.
  EXPECT_EQ(set.GetAsInteger("B"), 7);
  // The count is fixed at creation; setting a name past the end throws instead of growing the set.
  EXPECT_THROW(set.SetName(2, "c"), std::out_of_range);
}

}  // namespace

namespace {

TEST(JetColumns, CalculatedColumnsFollowWhatTheyReferTo) {
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  // The caller owns the column through the returned pointer; the lists below hold raw pointers, so
  // these owners must outlive them.
  auto make = [&](const char* name, std::vector<std::string> refs) {
    auto c = std::make_unique<TJetColumn>(t, jtDouble);
    c->Name = name;
    c->ReferencedColumns = std::move(refs);
    return c;
  };
  auto names = [](const TJetColumns& cols) {
    std::string s;
    for (auto* c : cols) s += c->Name;
    return s;
  };
  // A chain of three, listed backwards, and a diamond.
  auto c1 = make("A", {"B"}), c2 = make("B", {"C"}), c3 = make("C", {"x"});
  TJetColumns chain = {c1.get(), c2.get(), c3.get()};
  // Sorts in place so that a column comes after those it refers to. C's reference "x" is not in
  // the list and does not affect the order.
  SortCalculatedColumns(chain);
  EXPECT_EQ(names(chain), "CBA");
  auto d = make("D", {"E", "F"}), e = make("E", {"G"}), f = make("F", {"G"}), g = make("G", {});
  TJetColumns diamond = {d.get(), e.get(), f.get(), g.get()};
  SortCalculatedColumns(diamond);
  // G is placed once although both E and F refer to it, and E comes before F as in D's own list.
  EXPECT_EQ(names(diamond), "GEFD");
  auto p = make("P", {"Q"}), q = make("Q", {"P"});
  TJetColumns cycle = {p.get(), q.get()};
  try {
    SortCalculatedColumns(cycle);
    ADD_FAILURE();
  } catch (const EJetError& err) {
    // P and Q refer to each other, so no order exists; the message names P, the first in the list.
    EXPECT_EQ(err.Message(), "Calculated columns refer to each other in a cycle: P");
  }
}

}  // namespace
