// Index keys and index pages on small, hand-made cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "JetTestUtil.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexKey.h"
#include "jet/index/JetIndexPage.h"
#include "jet/index/JetSortOrderTables.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Strings.h"

namespace {

TBytes Hex(const std::string& text) {
  TBytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class JetKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    Jet4.Open(DataFile("jet4-index.mdb"), true, false);
    Ace.Open(DataFile("ace14-index.accdb"), true, false);
  }
  TBytes Key(TJetDatabase& db, uint8_t type, const TJetValue& v, bool ascending = true,
             TJetSortOrderType family = joGeneral) {
    TJetColumn column(*db.SystemCatalog, type);
    column.SortOrderType = family;
    TBytes key;
    WriteColumnKey(column, ascending ? 1 : 2, v, key);
    return key;
  }
  TBytes Text(const std::u16string& s, TJetSortOrderType family, bool ascending = true) {
    return Key(Jet4, jtText, TJetValue::Text(jtText, WideToUtf8(s)), ascending, family);
  }
  TJetDatabase Jet4, Ace;
};

// An integer column's value comes back from its key part, in both orders
// and at the ends of its range; other types and cut keys give nothing.
TEST_F(JetKeyTest, IntegerKeyPartsReadBackTheirValues) {
  struct Case {
    uint8_t type;
    int64_t value;
  } cases[] = {
      {jtByte, 0},           {jtByte, 255},         {jtInteger, INT16_MIN}, {jtInteger, -1},
      {jtInteger, INT16_MAX}, {jtLong, INT32_MIN},  {jtLong, -2},           {jtLong, 0},
      {jtLong, INT32_MAX},   {jtBigInt, INT64_MIN}, {jtBigInt, -1},         {jtBigInt, INT64_MAX},
  };
  for (const Case& c : cases)
    for (bool ascending : {true, false}) {
      TJetColumn column(*Ace.SystemCatalog, c.type);
      const uint8_t flags = ascending ? 1 : 2;
      for (const TJetValue& written : {TJetValue::Integer(c.type, c.value), TJetValue::Null()}) {
        TBytes key;
        WriteColumnKey(column, flags, written, key);
        key.push_back(0x42);  // a further column's part
        TJetValue read;
        ASSERT_TRUE(ReadIntegerKeyPart(column, flags, key, read)) << c.value;
        EXPECT_EQ(read.IsNull(), written.IsNull());
        if (!written.IsNull()) {
          EXPECT_EQ(read.TypeCode, c.type);
          EXPECT_EQ(read.Int, c.value) << static_cast<int>(c.type) << (ascending ? " asc" : " desc");
        }
      }
      TBytes cut;
      WriteColumnKey(column, flags, TJetValue::Integer(c.type, c.value), cut);
      cut.pop_back();
      TJetValue read;
      EXPECT_FALSE(ReadIntegerKeyPart(column, flags, cut, read));
    }
  TJetColumn other(*Ace.SystemCatalog, jtDouble);
  TBytes key;
  WriteColumnKey(other, 1, TJetValue::Double(jtDouble, 1.0), key);
  TJetValue read;
  EXPECT_FALSE(ReadIntegerKeyPart(other, 1, key, read));
}

// An integer column's key rule (TJetIntegerKey), which the index cursor's
// replanned probes and the virtual table's filter take without building
// the key: every integer the column holds has WriteColumnKey's key as its
// part (a Byte's own unsigned one too), in both orders; one beyond the
// column's range has none; a column of another type holds no integer.
TEST_F(JetKeyTest, IntegerKeyRuleGivesTheKeysOfTheColumn) {
  struct Case {
    uint8_t type;
    int64_t lo, hi;
  } cases[] = {{jtByte, 0, UINT8_MAX},
               {jtInteger, INT16_MIN, INT16_MAX},
               {jtLong, INT32_MIN, INT32_MAX},
               {jtBigInt, INT64_MIN, INT64_MAX}};
  for (const Case& c : cases) {
    TJetColumn column(*Ace.SystemCatalog, c.type);
    const TJetIntegerKey rule = JetIntegerKey(c.type);
    std::vector<int64_t> values = {c.lo, c.lo + 1, -1, 0, 1, 200, c.hi - 1, c.hi, -300, 70000, int64_t{1} << 40};
    if (c.lo > INT64_MIN) values.push_back(c.lo - 1);
    if (c.hi < INT64_MAX) values.push_back(c.hi + 1);
    for (const int64_t x : values)
      for (const uint8_t flags : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << x << " flags " << int(flags));
        const bool held = x >= c.lo && x <= c.hi;
        EXPECT_EQ(rule.Holds(x), held);
        uint8_t part[9];
        const size_t length = rule.Part(flags, x, part);
        if (!held) {
          EXPECT_EQ(length, 0u);
          continue;
        }
        TBytes key;
        WriteColumnKey(column, flags, TJetValue::Integer(c.type, x), key);
        EXPECT_EQ(TBytes(part, part + length), key);
      }
  }
  uint8_t part[9];
  EXPECT_FALSE(JetIntegerKey(jtDouble).Holds(0));
  EXPECT_EQ(JetIntegerKey(jtDouble).Part(1, 0, part), 0u);
}

TEST_F(JetKeyTest, NumbersNullsAndBinaryValues) {
  struct Case {
    uint8_t type;
    TJetValue value;
    bool ascending;
    const char* key;
  } cases[] = {
      {jtLong, TJetValue::Integer(jtLong, 1), true, "7F80000001"},
      {jtLong, TJetValue::Integer(jtLong, -1), true, "7F7FFFFFFF"},
      {jtLong, TJetValue::Integer(jtLong, 1), false, "807FFFFFFE"},
      {jtLong, TJetValue::Null(), true, "00"},
      {jtLong, TJetValue::Null(), false, "FF"},
      {jtDouble, TJetValue::Double(jtDouble, 0.0), true, "7F8000000000000000"},
      {jtDouble, TJetValue::Double(jtDouble, -2.0), true, "7F3FFFFFFFFFFFFFFF"},
      // Each zero has its own key: -0 by the rule of negative numbers.
      {jtDouble, TJetValue::Double(jtDouble, -0.0), true, "7F7FFFFFFFFFFFFFFF"},
      {jtDouble, TJetValue::Double(jtDouble, -0.0), false, "808000000000000000"},
      {jtDouble, TJetValue::Double(jtDouble, 0.0), false, "807FFFFFFFFFFFFFFF"},
      {jtSingle, TJetValue::Double(jtDouble, -0.0), true, "7F7FFFFFFF"},
      {jtSingle, TJetValue::Double(jtDouble, 0.0), true, "7F80000000"},
      {jtDateTime, TJetValue::DateTime(-0.0), true, "7F7FFFFFFFFFFFFFFF"},
      {jtSingle, TJetValue::Double(jtDouble, -2.0), true, "7F3FFFFFFF"},
      {jtByte, TJetValue::Integer(jtByte, 5), false, "80FA"},
      {jtBoolean, TJetValue::Boolean(true), true, "7F00"},
      {jtBoolean, TJetValue::Boolean(false), false, "8000"},
      {jtBinary, TJetValue::Bytes(jtBinary, Hex("0102030405060708")), true, "7F010203040506070808"},
      {jtBinary, TJetValue::Bytes(jtBinary, Hex("010203040506070809")), true,
       "7F010203040506070809090000000000000001"},
      {jtBinary, TJetValue::Bytes(jtBinary, {}), true, "7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(Jet4, c.type, c.value, c.ascending), Hex(c.key)) << c.key;
  EXPECT_THROW(Key(Jet4, jtMemo, TJetValue::Text(jtMemo, "x")), EJetError);
}

// The two zeros' keys lie side by side: nothing between -0 and +0, the
// smallest negative number below both, the smallest positive above.
TEST_F(JetKeyTest, ZerosHaveTwoNeighbouringKeys) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  for (uint8_t type : {jtDouble, jtSingle, jtDateTime})
    for (bool ascending : {true, false}) {
      TJetColumn column(*Jet4.SystemCatalog, type);
      const uint8_t flags = ascending ? 1 : 2;
      TBytes lower, upper;
      AppendZeroKeyParts(column, flags, lower, upper);
      const TBytes minus = Key(Jet4, type, TJetValue::Double(jtDouble, -0.0), ascending);
      const TBytes plus = Key(Jet4, type, TJetValue::Double(jtDouble, 0.0), ascending);
      EXPECT_EQ(lower, ascending ? minus : plus);
      EXPECT_EQ(upper, ascending ? plus : minus);
      EXPECT_LT(lower, upper);
      const double small = type == jtSingle ? std::numeric_limits<float>::denorm_min() : tiny;
      const TBytes below = Key(Jet4, type, TJetValue::Double(jtDouble, ascending ? -small : small), ascending);
      const TBytes above = Key(Jet4, type, TJetValue::Double(jtDouble, ascending ? small : -small), ascending);
      EXPECT_LT(below, lower) << int(type);
      EXPECT_GT(above, upper) << int(type);
    }
  TJetColumn d(*Jet4.SystemCatalog, jtDouble), l(*Jet4.SystemCatalog, jtLong);
  EXPECT_TRUE(HasTwoZeroKeys(d, TJetValue::Integer(jtLong, 0)));
  EXPECT_TRUE(HasTwoZeroKeys(d, TJetValue::Double(jtDouble, -0.0)));
  EXPECT_FALSE(HasTwoZeroKeys(d, TJetValue::Double(jtDouble, tiny)));
  EXPECT_FALSE(HasTwoZeroKeys(d, TJetValue::Null()));
  EXPECT_FALSE(HasTwoZeroKeys(l, TJetValue::Integer(jtLong, 0)));
}

TEST_F(JetKeyTest, TextKeysOfTheThreeFamilies) {
  // The same letters in both cases give the same key; à carries its accent
  // as an extra byte; descending complements all but the flag and the end.
  EXPECT_EQ(Text(u"A", joGeneralLegacy), Hex("7F4A0100"));
  EXPECT_EQ(Text(u"a", joGeneralLegacy), Hex("7F4A0100"));
  EXPECT_EQ(Text(u"\u00E0", joGeneralLegacy), Hex("7F4A010F00"));
  EXPECT_EQ(Text(u"\u00E0", joGeneralLegacy, false), Hex("80B5FEF0FF00"));
  EXPECT_EQ(Text(u"a  ", joGeneral), Text(u"a", joGeneral));
  std::u16string longText(300, u'b');
  EXPECT_EQ(Text(longText, joGeneral), Text(longText.substr(0, 255), joGeneral));
  EXPECT_EQ(Text(u"", joGeneral), Hex("7F0100"));
  EXPECT_EQ(Text(u"\u0000", joGeneralLegacy), Text(u"", joGeneralLegacy));

  // Code units the tables do not cover are reported.
  TJetKeyInfo info;
  TBytes key;
  WriteTextKey(joGeneral, u"a\uF900", true, key, &info);
  EXPECT_TRUE(info.UnknownText);
  TJetCharEntry e;
  // General 97 ignores the units above 255 its map does not list.
  EXPECT_TRUE(JetLookupCharEntry(joGeneral97, u'\u0400', e));
  EXPECT_EQ(e.Type, jhIGNORED);
  EXPECT_EQ(Text(u"a\u0400", joGeneral97), Text(u"a", joGeneral97));
  EXPECT_TRUE(JetLookupCharEntry(joGeneral97, u'\u20AC', e));
  EXPECT_EQ(e.Type, jhSIMPLE);
  EXPECT_FALSE(JetLookupCharEntry(joGeneral, char16_t(0xD83D), e));
}

TEST_F(JetKeyTest, SurrogatePairsAreKeyedWhereStoredKeysSettleThem) {
  // U+1F600 to U+1F64F under General, as Access stores them: B0 3F, a
  // weight whose second byte counts 02 to FF, and the extra byte 3F per
  // code unit.
  EXPECT_EQ(Text(u"a\U0001F600a", joGeneral), Hex("7F0E02B03FB6FC0E0201023F3F00"));
  EXPECT_EQ(Text(u"a\U0001F603a", joGeneral), Hex("7F0E02B03FB6FF0E0201023F3F00"));
  EXPECT_EQ(Text(u"a\U0001F604a", joGeneral), Hex("7F0E02B03FB7020E0201023F3F00"));
  EXPECT_EQ(Text(u"a\U0001F64Fa", joGeneral), Hex("7F0E02B03FB74D0E0201023F3F00"));
  // The units of other pairs continue those runs (the writer's own keys,
  // reported as such): code point order among the pairs, a lone or
  // swapped surrogate keyed as in a pair.
  const std::u16string ordered[] = {u"\U00010000", u"\U0001F44D", u"\U0001F5FF", u"\U0001F600",
                                    u"\U0001F64F", u"\U0001F650", u"\U00020000", u"\U0010FFFF"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(Text(ordered[i], joGeneral), Text(ordered[i + 1], joGeneral)) << i;
  const std::u16string unconfirmed[] = {u"\U0001F650", u"\U0001F5FF", u"\U0001F44D", u"\U00020000"};
  for (const std::u16string& s : unconfirmed) {
    TJetKeyInfo info;
    TBytes key;
    WriteTextKey(joGeneral, s, true, key, &info);
    EXPECT_TRUE(info.UnknownText) << WideToUtf8(s);
  }
  auto bare = [](std::u16string s) {
    TBytes key;
    WriteTextKey(joGeneral, s, true, key);
    return key;
  };
  EXPECT_EQ(bare({u'a', char16_t(0xD83D)}), Hex("0E02B03F01023F00"));
  EXPECT_EQ(bare({char16_t(0xDE00), char16_t(0xD83D)}), Hex("B6FCB03F013F3F00"));
  // Under General legacy every surrogate has a weight after the table's.
  TJetKeyInfo legacyInfo;
  TBytes legacyKey;
  WriteTextKey(joGeneralLegacy, u"\U0001F600", true, legacyKey, &legacyInfo);
  EXPECT_TRUE(legacyInfo.UnknownText);
  EXPECT_GT(legacyKey, Text(u"\u30A2", joGeneralLegacy));
  EXPECT_LT(Text(u"\U0001F600", joGeneralLegacy), Text(u"\U0001F601", joGeneralLegacy));
  // General 97 ignores them.
  EXPECT_EQ(Text(u"a\U0001F600", joGeneral97), Text(u"a", joGeneral97));
  TJetKeyInfo info;
  TBytes key;
  WriteTextKey(joGeneral, u"\U0001F600", false, key, &info);
  EXPECT_TRUE(info.Exact());
}

TEST_F(JetKeyTest, CodeUnitsF800ToFFFFAreKeyedAsWhatTheyStandFor) {
  for (TJetSortOrderType family : {joGeneral, joGeneralLegacy}) {
    // Width and presentation variants as their characters (the tables key
    // U+3000 as U+0020), ligatures as their letters, format characters
    // ignored.
    EXPECT_EQ(Text(u"\uFF21\uFF42\uFF43", family), Text(u"Abc", family)) << family;
    EXPECT_EQ(Text(u"\uFB01x", family), Text(u"fix", family)) << family;
    EXPECT_EQ(Text(u"\uF900", family), Text(u"\u8C48", family)) << family;
    EXPECT_EQ(Text(u"\uFEFFabc\uFEFF", family), Text(u"abc", family)) << family;
    EXPECT_EQ(Text(u"\uFF76", family), Text(u"\u30AB", family)) << family;
    // The rest after every character the table covers, in code unit order.
    EXPECT_LT(Text(u"\u9FA5", family), Text(u"\uF8FF", family)) << family;
    EXPECT_LT(Text(u"\uF8FF", family), Text(u"\uFFFD", family)) << family;
    EXPECT_LT(Text(u"\uFFFD", family), Text(u"\uFFFF", family)) << family;
    EXPECT_LT(Text(u"a\uFFFD", family), Text(u"b", family)) << family;
    EXPECT_GT(Text(u"a\uFFFD", family), Text(u"a", family)) << family;
    for (const char16_t* s : {u"\uFF21", u"\uFFFD", u"\uFEFF"}) {
      TJetKeyInfo info;
      TBytes key;
      WriteTextKey(family, s, true, key, &info);
      EXPECT_TRUE(info.UnknownText) << family;
    }
  }
  // A descending key is the reverse order.
  EXPECT_GT(Text(u"a", joGeneral, false), Text(u"a\uFFFD", joGeneral, false));
}

TEST_F(JetKeyTest, DecimalKeysFollowTheFormatsNumericRule) {
  TJetColumn legacy(*Jet4.SystemCatalog, jtNumeric), ace(*Ace.SystemCatalog, jtNumeric);
  legacy.Precision = ace.Precision = 18;
  legacy.Scale = ace.Scale = 0;
  auto key = [](TJetColumn& c, const char* text) {
    TJetValue v = TJetValue::Text(jtText, text);
    TBytes k;
    WriteColumnKey(c, 1, v, k);
    return k;
  };
  // Larger values give larger keys in both rules, negatives before positives.
  for (TJetColumn* c : {&legacy, &ace}) {
    TBytes minus = key(*c, "-5"), zero = key(*c, "0"), one = key(*c, "1"), two = key(*c, "2");
    EXPECT_LT(minus, zero);
    EXPECT_LT(zero, one);
    EXPECT_LT(one, two);
    EXPECT_EQ(one.size(), 18u);
  }
}

// Pages built in memory: the image holds what reading gives back.
TEST_F(JetKeyTest, PageImagesRoundTripWithPrefixes) {
  const TJetFormat& f = Jet4.Format();
  TJetDataPage page(10);
  page.IsLeaf = true;
  page.NextPage = 11;
  for (int i = 0; i < 3; ++i) page.Entries.emplace_back(Hex("7F0102030" + std::to_string(i)), MakeRowId(0x123456, i));
  for (const TJetEntry& e : page.Entries) page.DataSize += e.StoredSize();
  page.Prefix = Hex("7F010203");
  TJetByteBuffer image(f.PageSize);
  BuildIndexPageImage(image, page, 77, f);
  EXPECT_EQ(page.CompressedSize(), page.DataSize - 4 * 2);
  TJetDataPage back(10);
  ReadIndexPageImage(back, image, f);
  ASSERT_EQ(back.Entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameEntry(back.Entries[i], page.Entries[i]));
  EXPECT_EQ(back.Prefix, page.Prefix);
  EXPECT_EQ(back.NextPage, 11);
  EXPECT_EQ(image.GetIntAt(4), 77);

  // A prefix that reaches 2 bytes into the row page number of a 4-byte key.
  TJetDataPage deep(12);
  deep.Entries.emplace_back(Hex("7F010203"), MakeRowId(0x000102, 1));
  deep.Entries.emplace_back(Hex("7F010203"), MakeRowId(0x000103, 2));
  deep.Prefix = Hex("7F0102030001");
  TJetByteBuffer deepImage(f.PageSize);
  BuildIndexPageImage(deepImage, deep, 1, f);
  TJetDataPage deepBack(12);
  ReadIndexPageImage(deepBack, deepImage, f);
  ASSERT_EQ(deepBack.Entries.size(), 2u);
  EXPECT_EQ(deepBack.Entries[1].RowId.Page, 0x103);
  // The second entry is stored as the last page-number byte and the row.
  int32_t area = IndexEntryAreaStart(f);
  EXPECT_EQ(deepImage.GetByteAt(area + 8), 0x03);
  EXPECT_EQ(deepImage.GetByteAt(area + 9), 2);

  // A prefix longer than a key and its page number cannot be written.
  TJetDataPage bad(13);
  bad.Entries.emplace_back(Hex("7F"), MakeRowId(1, 1));
  bad.Prefix = Hex("7F0102030405");
  TJetByteBuffer badImage(f.PageSize);
  try {
    BuildIndexPageImage(badImage, bad, 1, f);
    ADD_FAILURE();
  } catch (const EJetError& e) {
    EXPECT_EQ(e.Message(), "Prefix should never be this length");
  }
}

// A leaf image answers searches and entries as the decoded page does:
// pages without a prefix, with one, with a key equal to the prefix, with a
// prefix reaching into the row ids; probes at, between and around every
// entry, keys that are a prefix of the stored ones, and the bounds.
TEST_F(JetKeyTest, LeafImagesSearchAsTheDecodedPage) {
  const TJetFormat& f = Jet4.Format();
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, TJetRowId>> Entries;
  };
  const std::vector<Case> cases = {
      {"no prefix", {{"7F01", MakeRowId(9, 1)}, {"7F0102", MakeRowId(3, 4)}, {"8005", MakeRowId(1, 1)}}},
      {"prefix", {{"7F010200", MakeRowId(0x123456, 0)}, {"7F010201", MakeRowId(0x123456, 1)},
                  {"7F010202", MakeRowId(0x123456, 2)}}},
      {"key equal to the prefix", {{"7F0102", MakeRowId(7, 1)}, {"7F010203", MakeRowId(2, 2)},
                                   {"7F01020304", MakeRowId(1, 3)}, {"7F0102FF", MakeRowId(5, 5)}}},
      {"prefix into the row ids", {{"7F010203", MakeRowId(0x000102, 1)}, {"7F010203", MakeRowId(0x000102, 7)},
                                   {"7F010203", MakeRowId(0x000103, 2)}}},
      {"one entry", {{"7F42", MakeRowId(4, 4)}}},
  };
  for (const Case& c : cases) {
    TJetDataPage page(10);
    page.PrevPage = 9;
    page.NextPage = 11;
    for (const auto& [key, row] : c.Entries) page.Entries.emplace_back(Hex(key), row);
    page.Prefix.assign(page.Entries.front().Key.begin(),
                       page.Entries.front().Key.begin() + static_cast<std::ptrdiff_t>(WrittenPrefixLength(page, f)));
    if (std::string(c.Name) == "prefix into the row ids") page.Prefix = Hex("7F0102030001");
    TJetByteBuffer image(f.PageSize);
    BuildIndexPageImage(image, page, 77, f);
    TJetDataPage decoded(10);
    ReadIndexPageImage(decoded, image, f);
    TJetLeafImage leaf;
    leaf.Read(image, f);
    ASSERT_EQ(leaf.EntryCount(), static_cast<int32_t>(decoded.Entries.size())) << c.Name;
    EXPECT_EQ(leaf.PrevPage, 9);
    EXPECT_EQ(leaf.NextPage, 11);
    TJetEntry got;
    std::vector<TJetEntry> probes = {AlwaysFirstEntry(), AlwaysLastEntry()};
    for (const TJetEntry& e : decoded.Entries) {
      leaf.GetEntry(static_cast<int32_t>(&e - decoded.Entries.data()), got);
      EXPECT_TRUE(SameEntry(got, e) && got.Key == e.Key) << c.Name;
      probes.push_back(e);
      for (int d : {-1, 1}) probes.emplace_back(e.Key, MakeRowId(e.RowId.Page, e.RowId.Row + d));
      for (size_t n = 1; n <= e.Key.size(); ++n)
        for (const TJetRowId& row : {JetFirstRowId, JetLastRowId, e.RowId})
          probes.emplace_back(TBytes(e.Key.begin(), e.Key.begin() + static_cast<std::ptrdiff_t>(n)), row);
      TBytes longer = e.Key;
      longer.push_back(0);
      probes.emplace_back(longer, JetFirstRowId);
    }
    for (const TJetEntry& probe : probes)
      EXPECT_EQ(leaf.FindEntry(probe), decoded.FindEntry(probe))
          << c.Name << ", probe of " << probe.Key.size() << " bytes, row " << probe.RowId.Page << "/" << probe.RowId.Row;
  }
}

// A page's last image extended by the entries added at its end, or by one
// inserted before others (and its links set), is the image a full build
// gives; an image whose mask, free space or prefix
// disagree with the page is refused (the writer then builds it anew).
TEST_F(JetKeyTest, AnImageExtendedByNewEntriesIsTheFullBuild) {
  const TJetFormat& f = Jet4.Format();
  TJetDataPage page(10);
  page.NextPage = 11;
  page.Prefix = Hex("7F0102");
  auto add = [&](int i) {
    page.Entries.emplace_back(Hex("7F01020" + std::to_string(i)), MakeRowId(0x123456, i));
    page.DataSize += page.Entries.back().StoredSize();
  };
  for (int i = 0; i < 3; ++i) add(i);
  TJetByteBuffer before(f.PageSize);
  BuildIndexPageImage(before, page, 77, f);
  // Since: entries at the end, and new neighbours.
  for (int i = 3; i < 6; ++i) add(i);
  page.PrevPage = 9;
  page.NextPage = 14;
  TJetByteBuffer whole(f.PageSize);
  BuildIndexPageImage(whole, page, 77, f);

  const int32_t mask = f.IndexEntryMaskOffset;
  const int32_t free = before.GetWordAt(2);
  // The entry-area offset where the third entry ends: its bit in the mask.
  const int32_t end = f.PageSize - free - IndexEntryAreaStart(f);
  auto flip = [&](TJetByteBuffer& b, int32_t bit) {
    b.PutByteAt(mask + bit / 8, static_cast<uint8_t>(b.GetByteAt(mask + bit / 8) ^ (1u << (bit % 8))));
  };
  struct Case {
    const char* Name;
    std::function<void(TJetByteBuffer&)> Change;
    bool Extends;
  };
  const std::vector<Case> cases = {
      {"as built", [](TJetByteBuffer&) {}, true},
      {"a mask bit just after the last entry's", [&](TJetByteBuffer& b) { flip(b, end + 1); }, false},
      {"a mask bit some words on", [&](TJetByteBuffer& b) { flip(b, end + 8 * 45); }, false},
      {"a mask bit in the mask's last byte", [&](TJetByteBuffer& b) { flip(b, f.IndexEntryMaskSize * 8 - 1); }, false},
      {"the last entry's bit cleared", [&](TJetByteBuffer& b) { flip(b, end); }, false},
      {"more free space than the mask says", [&](TJetByteBuffer& b) { b.PutShortAt(2, static_cast<int16_t>(free + 1)); }, false},
      {"less free space than the mask says", [&](TJetByteBuffer& b) { b.PutShortAt(2, static_cast<int16_t>(free - 1)); }, false},
      {"another prefix length", [&](TJetByteBuffer& b) { b.PutShortAt(f.IndexPrefixLengthOffset, 2); }, false},
      {"another prefix", [&](TJetByteBuffer& b) { b.PutByteAt(IndexEntryAreaStart(f) + 2, 0x09); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TJetByteBuffer image = before;
    c.Change(image);
    const bool extended = AppendToIndexPageImage(image, page, 3, f);
    EXPECT_EQ(extended, c.Extends);
    if (extended) {
      EXPECT_EQ(std::memcmp(image.Data(), whole.Data(), static_cast<size_t>(f.PageSize)), 0);
    }
  }

  // One entry inserted anywhere (the others move), into the image of the
  // page without it, and into one whose mask disagrees.
  for (int32_t at : {0, 2, 5}) {
    SCOPED_TRACE(at);
    TJetDataPage without(page.PageNumber);
    without.PrevPage = page.PrevPage;
    without.NextPage = page.NextPage;
    without.Prefix = page.Prefix;
    without.Entries = page.Entries;
    without.Entries.erase(without.Entries.begin() + at);
    TJetByteBuffer image(f.PageSize);
    BuildIndexPageImage(image, without, 77, f);
    TJetByteBuffer damaged = image;
    ASSERT_TRUE(InsertIntoIndexPageImage(image, page, at, f));
    EXPECT_EQ(std::memcmp(image.Data(), whole.Data(), static_cast<size_t>(f.PageSize)), 0);
    flip(damaged, f.IndexEntryMaskSize * 8 - 1);
    EXPECT_FALSE(InsertIntoIndexPageImage(damaged, page, at, f));

    // The same entry taken out of the whole page's image gives the image
    // of the page without it; not when the mask misses the end of the
    // entry, or of the one before it, or marks one inside it.
    TJetByteBuffer shrunk(f.PageSize);
    BuildIndexPageImage(shrunk, without, 77, f);
    const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
    const int32_t removedSize = page.Entries[static_cast<size_t>(at)].StoredSize();
    TJetByteBuffer cut = whole;
    ASSERT_TRUE(RemoveFromIndexPageImage(cut, without, at, removedSize, f));
    EXPECT_EQ(std::memcmp(cut.Data(), shrunk.Data(), static_cast<size_t>(f.PageSize)), 0);
    int32_t start = prefixLength;
    for (int32_t i = 0; i < at; ++i) start += page.Entries[static_cast<size_t>(i)].StoredSize() - prefixLength;
    std::vector<int32_t> bits = {start + removedSize - prefixLength, start + 1};
    if (at > 0) bits.push_back(start);
    for (int32_t bit : bits) {
      TJetByteBuffer wrong = whole;
      flip(wrong, bit);
      EXPECT_FALSE(RemoveFromIndexPageImage(wrong, without, at, removedSize, f));
    }
  }

  // An image without entries grows from its first one, unless its mask
  // says it holds some.
  TJetDataPage fresh(12);
  TJetByteBuffer empty(f.PageSize);
  BuildIndexPageImage(empty, fresh, 77, f);
  fresh.Entries.emplace_back(Hex("7F05"), MakeRowId(3, 1));
  fresh.DataSize = fresh.Entries.back().StoredSize();
  TJetByteBuffer one(f.PageSize);
  BuildIndexPageImage(one, fresh, 77, f);
  TJetByteBuffer image = empty;
  ASSERT_TRUE(AppendToIndexPageImage(image, fresh, 0, f));
  EXPECT_EQ(std::memcmp(image.Data(), one.Data(), static_cast<size_t>(f.PageSize)), 0);
  image = empty;
  flip(image, 20);
  EXPECT_FALSE(AppendToIndexPageImage(image, fresh, 0, f));
}

TEST_F(JetKeyTest, DamagedPagesAreRefused) {
  const TJetFormat& f = Jet4.Format();
  TJetDataPage page(10);
  page.Entries.emplace_back(Hex("7F02"), MakeRowId(5, 1));
  page.Entries.emplace_back(Hex("7F03"), MakeRowId(5, 2));
  TJetByteBuffer image(f.PageSize);
  BuildIndexPageImage(image, page, 1, f);
  // A leaf image refuses what decoding refuses, with the same message.
  auto readError = [&](TJetByteBuffer& b) {
    std::string decoded = "(read)", leaf = "(read)";
    TJetDataPage p(10);
    try {
      ReadIndexPageImage(p, b, f);
    } catch (const EJetError& e) {
      decoded = e.Message();
    }
    TJetLeafImage image;
    try {
      image.Read(b, f);
    } catch (const EJetError& e) {
      leaf = e.Message();
    }
    EXPECT_EQ(leaf, decoded);
    return decoded;
  };
  EXPECT_EQ(readError(image), "(read)");
  TJetByteBuffer swapped = image;
  int32_t area = IndexEntryAreaStart(f);
  swapped.PutByteAt(area + 1, 0x04);  // the first key now sorts after the second
  EXPECT_EQ(readError(swapped), "Unexpected order in index entries, prev entry >= entry");
  // Later entries, which share the page's prefix: the rest of the key
  // decides, or on equal keys the row id; a key no longer than the
  // prefix too.
  const std::vector<std::pair<std::vector<std::pair<const char*, int32_t>>, bool>> later = {
      {{{"7F000102", 1}, {"7F000103", 1}, {"7F000105", 1}, {"7F000104", 1}}, false},
      {{{"7F000102", 1}, {"7F000103", 1}, {"7F000103", 3}, {"7F000103", 2}}, false},
      {{{"7F000102", 1}, {"7F000103", 1}, {"7F000103", 1}, {"7F000104", 1}}, false},
      {{{"7F000102", 1}, {"7F000103", 1}, {"7F000103", 2}, {"7F000104", 1}}, true},
      {{{"7F0001", 1}, {"7F000103", 1}, {"7F0001", 2}, {"7F000104", 1}}, false},
      {{{"7F0001", 1}, {"7F0001", 2}, {"7F000103", 2}, {"7F000104", 1}}, true},
  };
  for (const auto& [entries, ordered] : later) {
    TJetDataPage p(10);
    for (const auto& [key, row] : entries) p.Entries.emplace_back(Hex(key), MakeRowId(5, row));
    TJetByteBuffer b(f.PageSize);
    BuildIndexPageImage(b, p, 1, f);
    EXPECT_EQ(readError(b), ordered ? "(read)" : "Unexpected order in index entries, prev entry >= entry")
        << entries[2].first << " " << entries[3].first;
  }
  TJetByteBuffer data = image;
  data.PutByteAt(0, 1);
  EXPECT_EQ(readError(data), "Unexpected page type 1");
  TJetByteBuffer prefix = image;
  prefix.PutShortAt(f.IndexPrefixLengthOffset, 9);
  EXPECT_EQ(readError(prefix), "Prefix length 9 is longer than the first entry");
  TJetByteBuffer shortEntry = image;
  shortEntry.PutByteAt(f.IndexEntryMaskOffset, 0x04);  // an entry of 2 bytes
  EXPECT_NE(readError(shortEntry).find("too short"), std::string::npos);
}

TEST(JetEntry, Ordering) {
  TJetEntry a(Hex("7F01"), MakeRowId(3, 1)), b(Hex("7F01"), MakeRowId(2, 9)), c(Hex("7F0100"), MakeRowId(1, 1));
  TJetEntry first(Hex("7F01"), JetFirstRowId);
  EXPECT_GT(CompareEntries(a, b), 0);  // equal keys: by row id
  EXPECT_LT(CompareEntries(a, c), 0);  // a key that is a prefix sorts first
  EXPECT_LT(CompareEntries(first, b), 0);
  EXPECT_LT(CompareEntries(AlwaysFirstEntry(), first), 0);
  EXPECT_GT(CompareEntries(AlwaysLastEntry(), c), 0);
  EXPECT_THROW(TJetEntry(TBytes(), MakeRowId(1, 1)), EJetError);
}

}  // namespace
