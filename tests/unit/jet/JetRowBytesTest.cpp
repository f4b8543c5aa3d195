// The bytes inserted rows store, layout by layout: Jet 3 text in its code
// page, Jet 4 and ACE text compressed or as UTF-16, fixed and variable
// columns, nulls, Yes/No in the null mask, inline long values, calculated
// columns, defaults and auto numbers. The expected bytes pin the layout
// as the writer stores it today: a change shows here as the first
// differing byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "JetTestUtil.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

struct TRowCase {
  std::string Table;
  std::vector<std::pair<std::string, TJetValue>> Values;  // the rest takes its default
  std::string Hex;                                       // the stored row
};

struct TFileCases {
  std::string File;
  std::vector<TRowCase> Rows;
};

TJetValue Text(const char* s) { return TJetValue::Text(jtText, s); }
TJetValue Long(int64_t n) { return TJetValue::Integer(jtLong, n); }
TJetValue Decimal(unsigned magnitude, int32_t scale) {
  TJetDecimal d;
  d.Magnitude = magnitude;
  d.Scale = scale;
  return TJetValue::Decimal(d);
}

std::vector<TFileCases> Cases() {
  return {
      {"jet3-northwind.mdb",
       {
           // Code page 1252 text (ä, ß and € as one byte each), Currency,
           // Integer, Yes/No set, the auto number and defaults.
           {"Products",
            {{"ProductName", Text("Käse ß €")},
             {"SupplierID", Long(1)},
             {"CategoryID", Long(4)},
             {"QuantityPerUnit", Text("10 x 500 g")},
             {"UnitPrice", TJetValue::Currency(123456)},
             {"UnitsInStock", TJetValue::Integer(jtInteger, 12)},
             {"Discontinued", TJetValue::Boolean(true)}},
            "0a4e000000010000000400000040e20100000000000c00000000004be4736520df2080313020782035303020672d231b"
            "02ff03"},
           // Every column that may be Null given Null; Yes/No No.
           {"Products",
            {{"ProductName", Text("x")},
             {"SupplierID", TJetValue::Null()},
             {"CategoryID", TJetValue::Null()},
             {"QuantityPerUnit", TJetValue::Null()},
             {"UnitPrice", TJetValue::Null()},
             {"UnitsInStock", TJetValue::Null()},
             {"UnitsOnOrder", TJetValue::Null()},
             {"ReorderLevel", TJetValue::Null()},
             {"Discontinued", TJetValue::Boolean(false)}},
            "0a4f00000000000000000000000000000000000000000000000000781c1c1b020300"},
       }},
      {"jet4-unicodecomp.mdb",
       {
           {"Table", {{"ID", Long(901)}, {"Unicode", Text("plain ascii text")}},
            "020085030000fffe706c61696e206173636969207465787418000600010003"},
           // Two characters or fewer are never compressed.
           {"Table", {{"ID", Long(902)}, {"Unicode", Text("ab")}}, "020086030000610062000a000600010003"},
           {"Table", {{"ID", Long(903)}, {"Unicode", Text("Grüße, Æbleø")}},
            "020087030000fffe4772fcdf652c20c6626c65f814000600010003"},
           // A character beyond 255 keeps the whole text as UTF-16.
           {"Table", {{"ID", Long(904)}, {"Unicode", Text("price 5 €")}},
            "02008803000070007200690063006500200035002000ac2018000600010003"},
           {"Table", {{"ID", Long(905)}, {"Unicode", Text("")}}, "02008903000006000600010003"},
           {"Table", {{"ID", Long(906)}, {"Unicode", TJetValue::Null()}}, "02008a03000006000600010001"},
       }},
      {"jet4-datetest.mdb",
       {
           {"DateTest",
            {{"IDCol", Long(907)},
             {"DateTimeCol", TJetValue::DateTime(45000.5)},
             {"DateCol", TJetValue::DateTime(45000)},
             {"TimeCol", TJetValue::DateTime(0.25)},
             {"LongTextCol", TJetValue::Text(jtMemo, "inline memo")},
             {"ShortTextCol", Text("short")}},
            "06008b0300000000000010f9e5400000000000f9e540000000000000d03f16000080000000000000000069006e006c00"
            "69006e00650020006d0065006d006f00fffe73686f7274470040001e0002003f"},
       }},
      {"ace14-names.accdb",
       {
           {"keyed",
            {{"id", Long(910)},
             {"code", Text("AB-1")},
             {"amount", TJetValue::Double(jtDouble, 2.5)},
             {"price", TJetValue::Currency(-15000)},
             {"when", TJetValue::DateTime(45123.75)},
             {"flag", TJetValue::Boolean(true)},
             {"blob", TJetValue::Bytes(jtOle, TBytes{1, 2, 3})},
             {"memo", TJetValue::Text(jtMemo, "m")}},
            "08008e030000000000000000044068c5ffffffffffff000000007808e640410042002d00310003000080000000000000"
            "00000102030200008000000000000000006d004300350026001e000300ff"},
           {"keyed", {{"id", Long(911)}, {"flag", TJetValue::Boolean(false)}},
            "08008f0300000000000000000000000000000000000000000000000000001e001e001e001e00030001"},
           {"Order Details",
            {{"ID", Long(912)}, {"Unit Price", TJetValue::Currency(10000)}, {"Straße", Text("Straße")},
             {"名前", Text("名前")}},
            "04009003000010270000000000005300740072006100df0065000d544d521e001a000e0002000f"},
       }},
      {"ace14-calc.accdb",
       {
           {"Table1",
            {{"FirstName", Text("Ann")},
             {"LastName", Text("Lee")},
             {"City", Text("Oslo")},
             {"Salary", TJetValue::Currency(1200000000)},
             {"Popularity", Decimal(50325000, 6)}},
            "110005000000008c864700000000fffe416e6efffe4c6565000000000000000000000000000000000a000000fffe4c65"
            "652c20416e6e000000fffe4f736c6f000000000000000000000000000000000400000008000000000000000000000000"
            "000000000000000000000800000000e1f505000000000000000000000000000000000000000000000001000000ff0000"
            "002a00008000000000000000000000000000000000000000000000000013000000fffe4c65652c20416e6e3d4c65652c"
            "20416e6e00000000000000000000000000000000000000100000000e000b00000000004f6c0626e2d100000000000000"
            "000000000000000000000000000008000000008c86470000000000000000000000000000000000000000000000010000"
            "00ff0000000000000000000000000000000008e6ff020000000000000000000000000000000010000000000006000000"
            "000008e6ff0200000000000000000000000000000000000000000000000400000018fe9a430000000000000000000000"
            "0000000000000000100000000e001300198c4a1a5e5705783b316e260000009f0178015d01360125010d01ee00c70091"
            "0079005a003f003900180013000e000f00ffff01"},
       }},
      {"jet3-indexcodes.mdb",
       {
           {"Table13",
            {{"name", Text("g")},
             {"data", TJetValue::Guid(TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
            "020102030405060708090a0b0c0d0e0f106712110103"},
       }},
      {"ace16-bigint.accdb",
       {
           {"Table", {{"Numeric", TJetValue::Integer(jtBigInt, -1234567890123LL)}},
            "05000200000000000000000000000000000035fb048ee0feffff11"},
       }},
  };
}

// An image naming every column: the case's values, the keep marker for
// the others (their default).
TJetColumnSet ImageOf(TJetTable& t, const TRowCase& row) {
  TJetColumnSet image = t.NewRowImage();
  for (const auto& [name, v] : row.Values) image.SetValue(t.GetColumn(name).ColumnIndex, v);
  return image;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::string Hex(const TBytes& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string StoredRowHex(TJetTable& t, const TJetRowId& id) {
  auto state = t.CreateRowState();
  t.PositionAtRowData(*state, id);
  TJetByteBuffer& row = *state->RowBuffer;
  const int32_t start = row.MarkPosition();
  return Hex(row.Data() + start, static_cast<size_t>(row.Limit() - start));
}

}  // namespace

TEST(JetRowBytes, InsertedRowsKeepTheirLayout) {
  // AddRow works on a copy of the image and copies the stored values back;
  // AddRowInPlace works on the image itself. Both store the same bytes and
  // leave the image holding what the row stores.
  for (const bool inPlace : {false, true}) {
    for (const TFileCases& file : Cases()) {
      const std::string path = CopyOf(file.File);
      TJetDatabase db;
      db.Open(path, false, false);
      for (size_t i = 0; i < file.Rows.size(); ++i) {
        const TRowCase& row = file.Rows[i];
        const std::string context = file.File + " " + row.Table + " row " + std::to_string(i) +
                                    (inPlace ? " in place" : "");
        TJetTable& t = db.GetTable(row.Table);
        TJetColumnSet image = ImageOf(t, row);
        const TJetRowId id = inPlace ? t.AddRowInPlace(image) : t.AddRow(image);
        EXPECT_EQ(StoredRowHex(t, id), row.Hex) << context;
        auto state = t.CreateRowState();
        for (TJetColumn* c : t.Columns) {
          const TJetValue stored = t.GetRowValue(*state, id, *c);
          const TJetValue& held = image.GetValue(c->ColumnIndex);
          EXPECT_EQ(held.IsNull() ? "<null>" : held.GetAsString(), stored.IsNull() ? "<null>" : stored.GetAsString())
              << context << " " << c->Name;
        }
      }
      // (ace14-calc's own row count is one short already.)
      for (const TJetIndexCheck& r : CheckDatabaseIndexes(db)) EXPECT_TRUE(r.Ok()) << file.File << " " << r.ToJson();
      for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok()) << file.File << " " << r.ToJson();
    }
  }
}

TEST(JetRowBytes, TextEncodesByCharacterWhateverItsBytes) {
  // Process text is UTF-8 here. Text of one-byte characters (ASCII, and
  // 128 to 255 in two UTF-8 bytes) and text of any other characters or of
  // damaged bytes (each such sequence one "?") store alike; lengths count
  // characters (Jet 4) or code page bytes (Jet 3).
  struct TTextCase {
    std::string Text;
    int32_t Max;
    std::string Compressed, Plain, CodePage;  // hex, or the error
  };
  const std::string NotInCodePage = "Text for column \"CompanyName\" holds characters that code page 1252 cannot store";
  const std::string TooLong = "Text is wrong length. Max 3, min 0, got 4. (column \"@\")";
  const std::vector<TTextCase> cases = {
      {"abc", 10, "fffe616263", "610062006300", "616263"},
      {"ab", 10, "61006200", "61006200", "6162"},
      {"", 10, "", "", ""},
      {"a\xC3\xA9" "b", 10, "fffe61e962", "6100e9006200", "61e962"},
      {"\xC3\xBF\xC2\x80\xC2\xA0", 10, "fffeff80a0", "ff008000a000", NotInCodePage},
      {"x\xE2\x82\xAC" "y", 10, "7800ac207900", "7800ac207900", "788079"},
      {"\xC4\x80" "ab", 10, "000161006200", "000161006200", NotInCodePage},
      {"a\xC3(bc", 10, "fffe613f286263", "61003f00280062006300", "613f286263"},
      {std::string("x\0y", 3), 10, "780000007900", "780000007900", "780079"},
      {"abcd", 3, TooLong, TooLong, TooLong},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "fffee9e9e9", "e900e900e900", "e9e9e9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, TooLong, TooLong, TooLong},
  };
  TJetDatabase jet4, ace, jet3;
  jet4.Open(DataFile("jet4-unicodecomp.mdb"), true, false);
  ace.Open(DataFile("ace14-names.accdb"), true, false);
  jet3.Open(DataFile("jet3-northwind.mdb"), true, false);
  const TJetColumn& compressed = jet4.GetTable("Table").GetColumn("Unicode");
  const TJetColumn& plain = ace.GetTable("Order Details").GetColumn("Straße");
  const TJetColumn& codePage = jet3.GetTable("Shippers").GetColumn("CompanyName");
  ASSERT_TRUE(compressed.CompressedUnicode);
  ASSERT_FALSE(plain.CompressedUnicode);
  auto encoded = [](const TJetColumn& column, const TTextCase& c) {
    try {
      return Hex(column.EncodeText(TJetValue::Text(jtText, c.Text), 0, c.Max));
    } catch (const Exception& e) {
      return e.Message();
    }
  };
  // A text too long names its column ("@" stands for the name).
  auto expected = [&](const std::string& text, const TJetColumn& column) {
    return text == TooLong ? std::string(text).replace(text.find('@'), 1, column.Name) : text;
  };
  for (const TTextCase& c : cases) {
    EXPECT_EQ(encoded(compressed, c), expected(c.Compressed, compressed)) << Hex(TBytes(c.Text.begin(), c.Text.end()));
    EXPECT_EQ(encoded(plain, c), expected(c.Plain, plain)) << Hex(TBytes(c.Text.begin(), c.Text.end()));
    EXPECT_EQ(encoded(codePage, c), expected(c.CodePage, codePage)) << Hex(TBytes(c.Text.begin(), c.Text.end()));
  }
  // Under an 8-bit process code page the bytes are its characters: C3 A9
  // is "Ã©" there, not "é".
  const char* saved = std::getenv("LC_ALL");
  const std::string old = saved ? saved : "";
  ::setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
  ResetProcessCodePage();
  ASSERT_EQ(ProcessCodePage(), 28591);
  const TTextCase latin1 = {"x\xC3\xA9", 10, "fffe78c3a9", "7800c300a900", "78c3a9"};
  EXPECT_EQ(encoded(compressed, latin1), latin1.Compressed);
  EXPECT_EQ(encoded(plain, latin1), latin1.Plain);
  EXPECT_EQ(encoded(codePage, latin1), latin1.CodePage);
  if (saved)
    ::setenv("LC_ALL", old.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  ResetProcessCodePage();
}

// The compressed form read as the format defines it: after FF FE, runs
// split at every 0 byte, one byte a unit and two bytes a unit in turn; a
// two-byte run of odd length ends in U+FFFD.
std::u16string ReadCompressedByTheRule(const TBytes& b) {
  std::u16string text;
  bool wide = false;
  size_t start = 2;
  auto run = [&](size_t end) {
    for (size_t i = start; i < end; i += wide ? 2 : 1)
      text += i + 1 < end || !wide ? static_cast<char16_t>(b[i] | (wide ? b[i + 1] << 8 : 0)) : u'\uFFFD';
  };
  for (size_t i = 2; i < b.size(); ++i) {
    if (b[i] != 0) continue;
    run(i);
    wide = !wide;
    start = i + 1;
  }
  run(b.size());
  return text;
}

TEST(JetRowBytes, TextAfterAByteOrderMarkSwitchesBetweenOneAndTwoByteRuns) {
  // Text that begins with U+FEFF is stored compressed in every column
  // (its plain form would begin with the compressed form's mark): one
  // byte a unit for units 1 to 255, two bytes for the others, 0 between
  // the runs. A unit that would put a 0 byte in a run is refused.
  struct TCase {
    std::u16string Text;
    int32_t Max;
    std::string Stored;  // hex, or the error
  };
  auto cannotFollow = [](const char* unit) {
    return std::string("Text for column \"@\" begins with U+FEFF and holds U+") + unit + ", which cannot follow it";
  };
  const std::vector<TCase> cases = {
      {u"\uFEFF", 10, "fffe00fffe"},
      {u"\uFEFF\uFEFF", 10, "fffe00fffefffe"},
      {u"\uFEFFabc", 10, "fffe00fffe00616263"},                               // units 1 to 127
      {u"\uFEFF\u0001\u00E9\u00FF", 10, "fffe00fffe0001e9ff"},              // 1 and 128 to 255
      {u"\uFEFF\u4E2D\u6587\u0101", 10, "fffe00fffe2d4e87650101"},       // no 0 byte: one two-byte run
      {u"\uFEFFa\u4E2Db c", 10, "fffe00fffe0061002d4e00622063"},             // runs in turn
      {u"\uFEFF\U0001F601x", 10, "fffe00fffe3dd801de0078"},                  // a surrogate pair
      {u"\uFEFF\u0100", 10, cannotFollow("0100")},                            // low byte 0
      {u"\uFEFFab\u4E00", 10, cannotFollow("4E00")},
      {u"\uFEFF\uFF00", 10, cannotFollow("FF00")},
      {u"\uFEFF\U00010000", 10, cannotFollow("D800")},                       // its pair D800 DC00
      {u"\uFEFF\U0001F600", 10, cannotFollow("DE00")},
      {std::u16string(u"\uFEFFa\0b", 4), 10, cannotFollow("0000")},
      // Four units, but twelve bytes in this form: more than 4 units' 8.
      {u"\uFEFFa\u4E2Db", 4, "Text for column \"@\" begins with U+FEFF and takes 12 bytes in the form that keeps it, "
                            "more than the column's 8"},
      {u"\uFEFFa\u4E2Db", 6, "fffe00fffe0061002d4e0062"},
      {u"\uFEFFabcd", 4, "Text is wrong length. Max 4, min 0, got 5. (column \"@\")"},
  };
  TJetDatabase jet4, ace;
  jet4.Open(DataFile("jet4-unicodecomp.mdb"), true, false);
  ace.Open(DataFile("ace12-sample.accdb"), true, false);
  const TJetColumn& compressed = jet4.GetTable("Table").GetColumn("Unicode");
  const TJetColumn& memo = ace.GetTable("Asset Items").GetColumn("Comments");
  TJetDatabase names;
  names.Open(DataFile("ace14-names.accdb"), true, false);
  const TJetColumn& plain = names.GetTable("Order Details").GetColumn("Straße");
  ASSERT_TRUE(compressed.CompressedUnicode);
  ASSERT_FALSE(plain.CompressedUnicode);
  ASSERT_EQ(memo.TypeCode, jtMemo);
  for (const TJetColumn* column : {&compressed, &plain, &memo}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(column->Name + " " + WideToUtf8(c.Text));
      std::string expected = c.Stored;
      if (expected.find('@') != std::string::npos) expected.replace(expected.find('@'), 1, column->Name);
      TBytes stored;
      try {
        stored = column->EncodeText(TJetValue::Text(jtText, WideToUtf8(c.Text)), 0, c.Max);
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), expected);
        continue;
      }
      EXPECT_EQ(Hex(stored), expected);
      EXPECT_EQ(ReadCompressedByTheRule(stored), c.Text);
      EXPECT_EQ(column->DecodeText(stored.data(), stored.size()), c.Text);
      EXPECT_EQ(column->DecodeTextToAnsi(stored.data(), stored.size()), WideToUtf8(c.Text));
    }
  }
  // Longer than compressed text may be, in a Long Text column: still the
  // compressed form, the only one that keeps it.
  const std::u16string longText = u"\uFEFF" + std::u16string(1100, u'a') + u"\u4E2D";
  TBytes stored = memo.LongValueData(TJetValue::Text(jtText, WideToUtf8(longText)));
  EXPECT_EQ(Hex(TBytes(stored.begin(), stored.begin() + 8)), "fffe00fffe006161");
  EXPECT_EQ(stored.size(), 2 + 3 + 1 + 1100 + 1 + 2u);
  EXPECT_EQ(ReadCompressedByTheRule(stored), longText);
  EXPECT_EQ(memo.DecodeText(stored.data(), stored.size()), longText);
}
