// Zero-length values against NULL on every road through the record sets:
// an empty text, wide text, memo or blob is a value of its own, never Null.
#include <gtest/gtest.h>

#include <functional>

#include "LiteTestUtil.h"
#include "VirtualTestUtil.h"
#include "platform/Strings.h"

namespace {

// What the first field of the first row reads as: "NULL" when both the
// null mark and the variant say Null; else the variant's kind and value
// ("text:", "wide:", "bytes:" with the bytes in hexadecimal). A null mark
// and a variant that disagree show as "mark:..." so that the test sees it.
std::string FirstValue(TCRRecordSet& r, uint16_t& dataType) {
  r.Open();
  TFieldDesc* field = r.Fields()[0];
  dataType = field->DataType();
  void* buf = r.AllocRecBuf();
  r.SetToBegin();
  r.GetNextRecord(buf);
  std::string text = "(no row)";
  if (!r.GetEof()) {
    const bool isNull = r.GetNull(field, buf);
    const Variant v = r.GetFieldAsVariant(field, buf);
    if (v.IsNull()) {
      text = "NULL";
    } else if (VarIsByteArray(v)) {
      text = "bytes:";
      static const char digits[] = "0123456789ABCDEF";
      for (uint8_t b : VarArrayBytes(v)) {
        text += digits[b >> 4];
        text += digits[b & 15];
      }
    } else if (v.VarType() == varOleStr || v.VarType() == varUString) {
      text = "wide:" + WideToUtf8(v.AsWideString());
    } else {
      text = "text:" + v.AsString();
    }
    if (isNull != v.IsNull()) text = std::string("mark:") + (isNull ? "null," : "value,") + text;
  }
  TData::FreeRecBuf(buf);
  r.Close();
  return text;
}

// A value of an SQLite table column or expression, read through the SQLite
// record set.
std::string ThroughSQLite(const std::string& declared, const std::string& literal, bool unicode, bool inlineValues,
                          uint16_t& dataType) {
  std::unique_ptr<TSQLiteConnection> c = OpenMemory();
  c->SetOption(optUseUnicode, Variant(unicode));
  std::string sql = "SELECT " + literal;
  if (!declared.empty()) {
    c->ExecuteSQL("CREATE TABLE t (v " + declared + ")");
    c->ExecuteSQL("INSERT INTO t VALUES (" + literal + ")");
    sql = "SELECT v FROM t";
  }
  auto r = MakeRecordSet(*c, sql);
  r->SetOption(optInlineVarBytes, Variant(inlineValues));
  return FirstValue(*r, dataType);
}

// A value of a row source read through a virtual table and the virtual
// record set.
std::string ThroughVirtualTable(const FakeColumn& column, const Variant& value, bool inlineValues,
                                uint16_t& dataType) {
  std::unique_ptr<TCRVirtualConnection> c = NewVirtualConnection();
  AddFake(*c, "T", {column}, {{value}});
  TCRRecordSetPtr r(c->GetRecordSetClass().Create().release());
  r->SetConnection(c.get());
  r->SetSQL("SELECT c FROM T");
  r->SetOption(optInlineVarBytes, Variant(inlineValues));
  return FirstValue(*r, dataType);
}

}  // namespace

TEST(EmptyValue, ZeroLengthValuesAreNotNullOnEveryRoad) {
  const Variant noBytes = VarArrayOfBytes(std::vector<uint8_t>{});
  struct Case {
    std::string Name;
    std::function<std::string(uint16_t&)> Read;
    uint16_t DataType;     // of the record set's field
    std::string Expected;  // as FirstValue shows it
  };
  auto lite = [](std::string declared, std::string literal, bool unicode, bool inlineValues = true) {
    return [=](uint16_t& dataType) { return ThroughSQLite(declared, literal, unicode, inlineValues, dataType); };
  };
  auto fake = [](FakeColumn column, Variant value, bool inlineValues = true) {
    return [=](uint16_t& dataType) { return ThroughVirtualTable(column, value, inlineValues, dataType); };
  };
  std::vector<Case> cases;
  // (name, empty reader, null reader, field type, empty value as shown)
  auto add = [&](std::string name, std::function<std::string(uint16_t&)> empty,
                 std::function<std::string(uint16_t&)> null, uint16_t dataType, std::string shown) {
    cases.push_back({name + " empty", std::move(empty), dataType, shown});
    cases.push_back({name + " NULL", std::move(null), dataType, "NULL"});
  };
  // SQLite record set: expressions and table columns of every text and
  // blob field type.
  add("expression", lite("", "''", false), lite("", "CAST(NULL AS TEXT)", false), dtMemo, "text:");
  add("wide expression", lite("", "''", true), lite("", "CAST(NULL AS TEXT)", true), dtWideMemo, "wide:");
  add("TEXT", lite("TEXT", "''", false), lite("TEXT", "NULL", false), dtMemo, "text:");
  add("TEXT unicode", lite("TEXT", "''", true), lite("TEXT", "NULL", true), dtWideMemo, "wide:");
  add("VARCHAR(5)", lite("VARCHAR(5)", "''", false), lite("VARCHAR(5)", "NULL", false), dtString, "text:");
  add("VARCHAR(5) unicode", lite("VARCHAR(5)", "''", true), lite("VARCHAR(5)", "NULL", true), dtWideString,
      "wide:");
  add("VARCHAR(40) heap", lite("VARCHAR(40)", "''", false, false), lite("VARCHAR(40)", "NULL", false, false),
      dtExtString, "text:");
  add("VARCHAR(40) unicode heap", lite("VARCHAR(40)", "''", true, false), lite("VARCHAR(40)", "NULL", true, false),
      dtExtWideString, "wide:");
  add("BLOB", lite("BLOB", "X''", false), lite("BLOB", "NULL", false), dtBlob, "bytes:");
  // Virtual record set over a row source.
  add("row source text", fake({"c", dtString, 10}, Variant("")), fake({"c", dtString, 10}, Variant::Null()),
      dtString, "text:");
  add("row source text heap", fake({"c", dtString, 40}, Variant(""), false),
      fake({"c", dtString, 40}, Variant::Null(), false), dtExtString, "text:");
  add("row source wide text", fake({"c", dtWideString, 10}, Variant(u"")),
      fake({"c", dtWideString, 10}, Variant::Null()), dtWideString, "wide:");
  add("row source wide text heap", fake({"c", dtWideString, 40}, Variant(u""), false),
      fake({"c", dtWideString, 40}, Variant::Null(), false), dtExtWideString, "wide:");
  add("row source memo", fake({"c", dtMemo}, Variant("")), fake({"c", dtMemo}, Variant::Null()), dtMemo, "text:");
  add("row source wide memo", fake({"c", dtWideMemo}, Variant(u"")), fake({"c", dtWideMemo}, Variant::Null()),
      dtWideMemo, "wide:");
  add("row source blob", fake({"c", dtBlob}, noBytes), fake({"c", dtBlob}, Variant::Null()), dtBlob, "bytes:");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    uint16_t dataType = 0;
    EXPECT_EQ(k.Read(dataType), k.Expected);
    EXPECT_EQ(dataType, k.DataType);
  }
}
