/*
 * Builds property blobs byte by byte, loads them and checks which maps, values or errors come out.
 * Small writers produce the integers and strings, MakeBlob joins them into a whole blob, and the
 * loader turns that into maps looked up by owner and then by property name. The damage test
 * patches single fields of a good blob by their offsets, so those offsets depend on the layout
 * MakeBlob writes. A last test reads columns of a real file, where the properties have already
 * been applied.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "JetTestUtil.h"
#include "jet/storage/JetDatabase.h"

namespace {

// Appends in little-endian order whatever the host's own: U16 of 0x0180 gives 80 01. U16 drops
// bits above the sixteenth, so longer lengths would be cut silently.
struct Blob {
  TBytes bytes;
  void U16(uint32_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  // The length in front counts bytes, not characters: "Required" has 8 characters and is written
  // as 16 followed by 16 bytes.
  void Text(const std::u16string& s) {
    U16(static_cast<uint32_t>(s.size() * 2));
    for (char16_t c : s) U16(c);
  }
};

// No length in front, unlike Text, because a record stores the length of its value itself.
TBytes Utf16(const std::u16string& s) {
  Blob b;
  for (char16_t c : s) b.U16(c);
  return b.bytes;
}

// "MR2\0", a name pool, then one map for `owner` with the given records
// (name index, type, value bytes).
TBytes MakeBlob(const char* signature, const std::u16string& owner,
                const std::vector<std::tuple<int, uint8_t, TBytes>>& records) {
  // Records refer to these names by position: 0 is Required, 1 DefaultValue, 2 AllowZeroLength.
  Blob pool;
  for (const char16_t* n : {u"Required", u"DefaultValue", u"AllowZeroLength"}) pool.Text(n);
  Blob map;
  // Counts itself (4), the name's length field (2) and the name: "MyColumn" gives 4 + 2 + 16 = 22.
  map.U32(static_cast<uint32_t>(4 + 2 + owner.size() * 2));
  map.Text(owner);
  for (const auto& [index, type, value] : records) {
    // The 8 is the record's own header: length 2, flag 1, type 1, name index 2, value length 2. A
    // one-byte Boolean makes a record of 9.
    map.U16(static_cast<uint32_t>(8 + value.size()));
    map.bytes.push_back(0);
    map.bytes.push_back(type);
    map.U16(static_cast<uint32_t>(index));
    map.U16(static_cast<uint32_t>(value.size()));
    map.bytes.insert(map.bytes.end(), value.begin(), value.end());
  }
  Blob blob;
  // Copies exactly four bytes, the zero written in the literal included.
  blob.bytes.assign(signature, signature + 4);
  // A chunk's length includes its own 4 bytes and the 2 of the chunk type. The pool comes before
  // the map whose records refer to it.
  blob.U32(static_cast<uint32_t>(6 + pool.bytes.size()));
  blob.U16(0x80);
  blob.bytes.insert(blob.bytes.end(), pool.bytes.begin(), pool.bytes.end());
  blob.U32(static_cast<uint32_t>(6 + map.bytes.size()));
  blob.U16(0);
  blob.bytes.insert(blob.bytes.end(), map.bytes.begin(), map.bytes.end());
  return blob.bytes;
}

// Returns a text in both outcomes, so a blob that loads against expectation shows up as "(loaded)"
// in the failed comparison.
std::string LoadError(TJetTable& t, const TBytes& blob) {
  TJetPropertyMaps maps(t);
  try {
    maps.Load(blob);
  } catch (const EJetError& e) {
    return e.Message();
  }
  return "(loaded)";
}

TEST(JetPropertyMaps, DecodesOwnersAndPropertiesFirstNameWins) {
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  TJetPropertyMaps empty(t);
  empty.Load({});
  EXPECT_EQ(empty.Count(), 0);

  TJetPropertyMaps maps(t);
  maps.Load(MakeBlob("MR2\0", u"MyColumn",
                     {{0, jtBoolean, {1}}, {0, jtBoolean, {0}}, {1, jtMemo, Utf16(u"=5")}, {2, jtBoolean, {0}}}));
  // Owners are found without regard to case, while Name keeps the spelling of the blob.
  const TJetPropertyMap* m = maps.Find("MYCOLUMN");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Name, "MyColumn");
  EXPECT_TRUE(m->GetValue("required")->GetAsBoolean());  // the first of two wins
  EXPECT_EQ(m->Find("Required")->TypeCode, jtBoolean);
  EXPECT_EQ(m->GetValue("DefaultValue")->GetAsString(), "=5");
  EXPECT_FALSE(m->GetValue("AllowZeroLength")->GetAsBoolean());
  EXPECT_EQ(m->GetValue("Nothing"), nullptr);

  TJetPropertyMaps kkd(t);  // the Jet 3 signature is accepted in any version
  kkd.Load(MakeBlob("KKD\0", u"", {{0, jtBoolean, {1}}}));
  ASSERT_NE(kkd.Find(""), nullptr);
  EXPECT_EQ(LoadError(t, MakeBlob("XYZ\0", u"c", {})), "Unknown property map type");
}

TEST(JetPropertyMaps, DamagedBlobsRaiseInsteadOfLooping) {
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  TBytes good = MakeBlob("MR2\0", u"c", {{0, jtBoolean, {1}}});
  // Works on a fresh copy each time, so one damage never adds to another. An offset past the end
  // throws from at().
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    TBytes b = good;
    for (uint8_t x : bytes) b.at(at++) = x;
    return b;
  };
  // Offset 4 is the length of the first chunk, right behind the signature.
  EXPECT_EQ(LoadError(t, with(4, {0, 0, 0, 0})), "Damaged property data");        // chunk length 0
  EXPECT_EQ(LoadError(t, with(4, {0xFF, 0xFF, 0, 0})), "Damaged property data");  // beyond the blob
  // The map chunk's length still promises the three bytes cut off here.
  TBytes cut(good.begin(), good.end() - 3);
  EXPECT_EQ(LoadError(t, cut), "Damaged property data");
  size_t record = good.size() - 9;  // the one record: length, flag, type, name, value length, value
  EXPECT_EQ(LoadError(t, with(record, {0, 0})), "Damaged property data");  // record length 0
  // The pool has three names, so index 9 points at none.
  EXPECT_EQ(LoadError(t, with(record + 4, {9, 0})), "Damaged property data");  // name outside the pool
  EXPECT_EQ(LoadError(t, with(record + 3, {0x0E})), "Unrecognized data type 14");
  // A value that does not decode: a date that is not finite, a number
  // shorter than its type.
  TBytes infinity = {0, 0, 0, 0, 0, 0, 0xF0, 0x7F};
  EXPECT_EQ(LoadError(t, MakeBlob("MR2\0", u"c", {{1, jtDateTime, infinity}})), "Damaged property data");
  EXPECT_EQ(LoadError(t, MakeBlob("MR2\0", u"c", {{1, jtLong, {1, 2}}})), "Damaged property data");
}

TEST(JetPropertyMaps, ColumnsTakeTheirPropertiesFromTheFile) {
  TJetDatabase db;
  db.Open(DataFile("ace14-calc.accdb"), true, false);
  TJetTable& t = db.GetTable("Table1");
  const TJetColumn& first = t.GetColumn("FirstName");
  EXPECT_FALSE(first.Required);
  EXPECT_TRUE(first.AllowZeroLength);
  const TJetColumn& popularity = t.GetColumn("Popularity");
  EXPECT_EQ(popularity.DefaultValue.GetAsString(), "0");
  // A calculated column takes its type from "ResultType".
  const TJetColumn& weekly = t.GetColumn("WeeklySalary");
  EXPECT_TRUE(weekly.IsCalculated);
  EXPECT_EQ(weekly.TypeCode, jtNumeric);
  EXPECT_EQ(weekly.Expression.GetAsString(), "[Salary]/52");
}

}  // namespace
