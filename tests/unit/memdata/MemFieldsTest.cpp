#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MemTestData.h"
#include "foundation/CLRMemory.h"
#include "foundation/CRTimeStamp.h"
#include "platform/DateTime.h"

namespace {

// One field of the given type in a fresh record.
struct OneField {
  TTestData data;
  void* buf;
  TFieldDesc* f;
  OneField(uint16_t type, uint16_t len = 0, int16_t scale = 0, bool fixed = false)
      : data({{"F", type, len, fdkData, fixed, scale}}) {
    data.InitFields();
    buf = data.AllocRecBuf();
    data.InitRecord(buf);
    data.CreateComplexFields(buf, true);
    f = data.Fields()[0];
  }
  ~OneField() {
    data.FreeComplexFields(buf, true);
    TData::FreeRecBuf(buf);
  }
  std::string Put(const Variant& v) {
    return ErrorText([&] { data.PutFieldAsVariant(f, buf, v); });
  }
  Variant Get() { return data.GetFieldAsVariant(f, buf); }
};

// Byte arrays as their bytes, dates as their day numbers, else the text.
std::string Show(const Variant& v) {
  if (VarIsByteArray(v)) {
    auto b = VarArrayBytes(v);
    return std::string(b.begin(), b.end());
  }
  if (v.VarType() == varDate) return Format("date %g", v.AsDateTime());
  return VarToStr(v);
}

}  // namespace

TEST(MemFields, VariantRoundTripPerType) {
  struct Case {
    uint16_t type;
    uint16_t len;
    Variant in;
    std::string out;  // VarToStr of the value read back, or the error
  };
  const Case cases[] = {
      {dtString, 2, Variant("abc"), "ab"},
      {dtString, 10, Variant(12), "12"},
      {dtExtString, 10, Variant("heap text"), "heap text"},
      {dtWideString, 3, Variant(u"\u00e9t\u00e9s"), "\u00e9t\u00e9"},
      {dtExtWideString, 20, Variant(u"wide"), "wide"},
      {dtInt8, 0, Variant(-5), "-5"},
      {dtInt8, 0, Variant(200), "Value 200 is out of range for field F"},
      {dtInt16, 0, Variant(70000), "Value 70000 is out of range for field F"},
      {dtInt16, 0, Variant("12"), "12"},
      {dtInt32, 0, Variant("12"), "12"},
      {dtInt32, 0, Variant::Date(1.0), "Cannot convert type"},
      {dtInt32, 0, Variant("1z"), "'1z' is not a valid integer value"},
      {dtInt64, 0, Variant("5000000000"), "5000000000"},
      {dtInt64, 0, Variant(Currency::FromRaw(10000)), "1"},
      {dtUInt8, 0, Variant(255), "255"},
      {dtUInt16, 0, Variant(-1), "Value -1 is out of range for field F"},
      {dtUInt32, 0, Variant(4000000000u), "4000000000"},
      {dtUInt64, 0, Variant(Currency::FromRaw(10000)), "Cannot convert type"},
      {dtUInt64, 0, Variant("-1"), "Value -1 is out of range for field F"},
      {dtUInt64, 0, Variant("18446744073709551615"), "18446744073709551615"},
      {dtSingle, 0, Variant(1.5), "1.5"},
      {dtFloat, 0, Variant(2.25), "2.25"},
      {dtExtended, 0, Variant(0.125), "0.125"},
      {dtCurrency, 0, Variant(3.5), "3.5"},
      {dtBCD, 0, Variant(12.3456), "12.3456"},
      {dtFMTBCD, 0, Variant("123.45"), "123.45"},
      {dtBoolean, 0, Variant(2), "True"},
      {dtBoolean, 0, Variant(65536), "Value 65536 is out of range for field F"},
      {dtBoolean, 0, Variant("false"), "False"},
      {dtBoolean, 0, Variant::Date(2.0), "Cannot convert type"},
      {dtGuid, 38, Variant("{12345678-1234-1234-1234-123456789012}"), "{12345678-1234-1234-1234-123456789012}"},
      {dtMemo, 0, Variant("memo"), "memo"},
      {dtWideMemo, 0, Variant(u"w\u00e9"), "w\u00e9"},
      {dtVariant, 0, Variant(42), "42"},
      {dtObject, 0, Variant(1), "Cannot convert type"},
      {dtStringAlt, 10, Variant("a"), "Cannot convert type"},
      {dtWideStringAlt, 10, Variant("a"), "Cannot convert type"},
      {dtExtBytes, 10, Variant("a"), "Cannot convert type"},
      {dtArray, 0, Variant(1), "Cannot convert type"},
      {dtObjectRef, 0, Variant(1), "Cannot convert type"},
      {dtDate, 0, Variant::Date(45000.0), "date 45000"},
      {dtTime, 0, Variant::Date(0.75), "date 0.75"},
      {dtDateTime, 0, Variant::Date(45000.75), "date 45000.75"},
      {dtDateTime, 0, Variant("x"), "Could not convert variant of type (String) into type (Double)"},
      {dtBytes, 4, VarArrayOfBytes(std::vector<uint8_t>{'a', 'b'}), "ab"},
      {dtVarBytes, 4, VarArrayOfBytes(std::vector<uint8_t>{'x', 'y', 'z'}), "xyz"},
      {dtExtVarBytes, 4000, VarArrayOfBytes(std::vector<uint8_t>(3000, 'q')), std::string(3000, 'q')},
      {dtBlob, 0, VarArrayOfBytes(std::vector<uint8_t>{'b', 'l'}), "bl"},
      {dtSingle, 0, Variant(1e300), "Value 1E300 is out of range for field F"},
  };
  for (const Case& c : cases) {
    OneField o(c.type, c.len);
    std::string err = o.Put(c.in);
    std::string got = err != "<no error>" ? err : Show(o.Get());
    EXPECT_EQ(got, c.out) << "type " << c.type;
  }
}

TEST(MemFields, NullAndRoundingRules) {
  OneField o(dtInt32);
  ASSERT_EQ(o.Put(Variant(7)), "<no error>");
  uint8_t before[4];
  std::memcpy(before, static_cast<uint8_t*>(o.buf) + o.f->DataOffset, 4);
  o.data.PutFieldAsVariant(o.f, o.buf, Variant::Null());
  EXPECT_TRUE(o.data.GetNull(o.f, o.buf));
  EXPECT_EQ(std::memcmp(before, static_cast<uint8_t*>(o.buf) + o.f->DataOffset, 4), 0);
  EXPECT_TRUE(o.Get().IsNull());

  struct R {
    Variant in;
    double out;
  };
  for (const R& r : {R{Variant(1.2345), 1.23}, R{Variant(1.235), 1.24}, R{Variant(-1.235), -1.24},
                     R{Variant(7), 7.0}}) {
    OneField f(dtFloat, 0, 2);
    f.Put(r.in);
    EXPECT_DOUBLE_EQ(f.Get().AsDouble(), r.out);
  }
  // Large values and scales never go through an integer.
  EXPECT_EQ(RoundToScale(1e15, 4), 1e15);
  EXPECT_EQ(RoundToScale(1.5, 400), 1.5);
  EXPECT_EQ(RoundToScale(123456789.123456, 3), 123456789.123);
  EXPECT_EQ(RoundToScale(0.5, 0), 0.5);
}

TEST(MemFields, ExternalForms) {
  {
    OneField o(dtString, 6, 0, true);
    const char* text = "ab  ";
    o.data.PutField(o.f, o.buf, text, 4);
    char out[8];
    uint16_t len;
    bool blank;
    o.data.SetTrimFixedChar(true);
    o.data.GetField(o.f, o.buf, out, len, false, blank);
    EXPECT_EQ(len, 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(VarToStr(o.Get()), "ab");
  }
  {
    OneField o(dtBytes, 4);
    o.data.PutField(o.f, o.buf, "\x01\x02", 2);
    uint8_t out[4] = {9, 9, 9, 9};
    uint16_t len;
    bool blank;
    o.data.GetField(o.f, o.buf, out, len, false, blank);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
  }
  {
    OneField o(dtGuid, 38);
    EXPECT_EQ(VarToStr(o.data.GetDataAsVariant(static_cast<uint8_t*>(o.buf) + o.f->DataOffset, 0, dtGuid, 0,
                                               false, false)),
              "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(ErrorText([&] { o.data.GetDataAsVariant(o.buf, 0, 251, 0, false, false); }),
              "Cannot convert type 251");
  }
  {
    OneField o(dtUInt32);
    uint64_t v = 4000000000u;
    o.data.PutField(o.f, o.buf, &v, 8);  // external form is 8 bytes; stored as 4
    uint64_t out = 0;
    uint16_t len;
    bool blank;
    o.data.GetField(o.f, o.buf, &out, len, false, blank);
    EXPECT_EQ(out, 4000000000u);
  }
  {
    OneField o(dtExtVarBytes, 10);
    uint8_t src[5] = {3, 0, 'x', 'y', 'z'};
    o.data.PutField(o.f, o.buf, src, 5);
    uint8_t out[12] = {};
    uint16_t len;
    bool blank;
    o.data.GetField(o.f, o.buf, out, len, false, blank);
    EXPECT_EQ(ReadWord(out), 3);
    EXPECT_EQ(std::memcmp(out + 2, "xyz", 3), 0);
    // Clearing through a nil source frees the heap block.
    void* slot = static_cast<uint8_t*>(o.buf) + o.f->DataOffset;
    void* block = ReadPtr(slot);
    ASSERT_NE(block, nullptr);
    o.data.PutFieldData(o.f, slot, static_cast<uint8_t*>(o.buf) + o.f->Offset, nullptr, 0);
    EXPECT_EQ(ReadPtr(slot), nullptr);
    EXPECT_EQ(TStringHeap::RefCountOf(block), 100);
  }
  {
    // Heap bytes beyond the 16-bit length word are refused.
    OneField o(dtExtVarBytes, 100);
    std::vector<uint8_t> big(70000, 1);
    EXPECT_EQ(o.Put(VarArrayOfBytes(big)), "Invalid data size");
    EXPECT_EQ(o.Put(Variant("text")), "Invalid VType");
    OneField b(dtVarBytes, 2);
    EXPECT_EQ(b.Put(VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3})), "Invalid data size");
  }
}

TEST(MemFields, DateForms) {
  OneField o(dtDate);
  double zero = 0.0, half = 0.5;
  int32_t day = 0, ms = 0;
  o.data.GetDateFromBuf(&zero, &day, false, dfDate);
  EXPECT_EQ(day, 693594);
  o.data.GetDateFromBuf(&half, &ms, false, dfTime);
  EXPECT_EQ(ms, 43200000);
  double msecs = 0;
  o.data.GetDateFromBuf(&zero, &msecs, false, dfMSecs);
  EXPECT_EQ(msecs, 693594.0 * 86400000.0);
  double back = -1;
  o.data.PutDateToBuf(&back, &msecs, false, dfMSecs);
  EXPECT_EQ(back, 0.0);
  int32_t bad = -1;
  EXPECT_NE(ErrorText([&] { o.data.PutDateToBuf(&back, &bad, false, dfTime); }), "<no error>");
  // Date variants: the stored date-time is unchanged.
  OneField dt(dtDateTime);
  dt.Put(Variant::Date(45000.25));
  EXPECT_EQ(dt.Get().VarType(), varDate);
  EXPECT_DOUBLE_EQ(dt.Get().AsDateTime(), 45000.25);
}

TEST(MemFields, SQLTimeStamps) {
  OneField o(dtSQLTimeStamp);
  ASSERT_EQ(o.Put(Variant::Date(EncodeDateTime(2021, 3, 4, 5, 6, 7, 0))), "<no error>");
  TSQLTimeStamp ts = VariantToSQLTimeStamp(o.Get());
  EXPECT_EQ(ts.Year, 2021);
  EXPECT_EQ(ts.Month, 3);
  EXPECT_EQ(ts.Day, 4);
  EXPECT_EQ(ts.Hour, 5);
  EXPECT_EQ(ts.Second, 7);
  TSQLTimeStamp later = ts;
  later.Day = 5;
  EXPECT_EQ(o.data.CompareFieldValue(&ts, 0, dtSQLTimeStamp, &later, 0, dtSQLTimeStamp, false, false, 0), -1);
}

TEST(MemFields, LineBreaks) {
  char out[4] = {9, 9, 9, 9};
  EXPECT_EQ(ExpandLineBreaksAnsi("a\nb", 3, out, 2), 2);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], '\r');
  EXPECT_EQ(out[2], 0);
  char out2[16];
  EXPECT_EQ(ExpandLineBreaksAnsi("x\r\ny\n", 5, out2, 10), 6);
  EXPECT_STREQ(out2, "x\r\ny\r\n");
  EXPECT_EQ(CollapseLineBreaksAnsi("x\r\ny", 4, out2, 10), 3);
  EXPECT_STREQ(out2, "x\ny");
  char16_t w[8];
  EXPECT_EQ(ExpandLineBreaksWide(u"a\n", 2, w, 6), 3);
  EXPECT_EQ(std::u16string(w), u"a\r\n");
  char16_t be[2] = {0x0A00, 0};  // LF in big-endian order
  EXPECT_EQ(ExpandLineBreaksWideBE(be, 1, w, 6), 2);
}

TEST(MemFields, BlobFields) {
  OneField o(dtMemo);
  // A blob field marked null whose blob holds data reads as not null.
  TBlob* blob = o.data.GetBlob(o.f, o.buf);
  blob->SetAsString("abc");
  EXPECT_FALSE(o.data.GetNull(o.f, o.buf));
  EXPECT_EQ(static_cast<uint8_t*>(o.buf)[o.data.DataSize()], 0);

  uint8_t out[16] = {};
  EXPECT_EQ(o.data.ReadBlobField(o.f, o.buf, 0, 0, out, false, true), 6u);
  EXPECT_EQ(std::memcmp(out, u"abc", 6), 0);
  o.data.TruncateBlobField(o.f, o.buf, 0);
  EXPECT_TRUE(o.data.GetNull(o.f, o.buf));
  EXPECT_EQ(o.data.GetFieldBlobSize(o.f, o.buf), 0u);
  o.data.WriteBlobField(o.f, o.buf, 0, 3, "xyz");
  EXPECT_FALSE(o.data.GetNull(o.f, o.buf));
  EXPECT_EQ(o.data.GetFieldBlobSize(o.f, o.buf, false, true), 6u);
  o.data.SetNull(o.f, o.buf, true);
  EXPECT_EQ(o.data.GetFieldBlobSize(o.f, o.buf), 0u);

  OneField w(dtWideMemo);
  TBlob* wb = w.data.GetBlob(w.f, w.buf);
  wb->SetAsWideString(u"aaaa\u00e9\u00e9\u00e9\u00e9");
  // Reading as 8-bit never delivers more than asked for.
  uint8_t guard[8];
  std::memset(guard, 0x5A, sizeof guard);
  uint32_t n = w.data.ReadBlob(wb, 4, 4, guard, false, false);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(guard, "\xc3\xa9\xc3\xa9", 4), 0);
  EXPECT_EQ(guard[4], 0x5A);
  uint8_t all[16];
  EXPECT_EQ(w.data.ReadBlob(wb, 0, 0, all, false, false), 12u);
  EXPECT_EQ(w.data.ReadBlob(wb, 2, 3, all, false, false), 3u);  // "aa" and the first byte of a character
  EXPECT_EQ(std::memcmp(all, "aa\xc3", 3), 0);
}

TEST(MemFields, BlobAndObjectErrors) {
  OneField o(dtInt32);
  EXPECT_EQ(ErrorText([&] { o.data.GetBlob(o.f, o.buf); }), "Field is not BLOB");
  TTestData d({{"Memo1", dtMemo}});
  d.InitFields();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  EXPECT_EQ(ErrorText([&] { d.GetBlob(d.Fields()[0], buf); }), "Object for field Memo1 (0) = nil");
  TData::FreeRecBuf(buf);
  Variant v = Variant::ByRef(varByRef | varInteger, nullptr);
  EXPECT_EQ(ErrorText([&] { SharedObjectFromVariant(v); }), "Invalid SharedObject");
  EXPECT_EQ(SharedObjectFromVariant(Variant::Null()), nullptr);
  auto* blob = new TBlob();
  Variant sv = SharedObjectToVariant(blob);
  EXPECT_EQ(sv.VarType(), 0x400D);
  EXPECT_EQ(SharedObjectFromVariant(sv), blob);
  blob->Free();
}

namespace {

// A descriptor whose values are read converted (text stored, answered as
// an integer or as short UTF-16 text), as a record set with a type mapping
// answers them.
class TMappedFieldDesc : public TFieldDesc {
public:
  uint16_t Mapped = dtInt32;
  uint16_t MappedLength = 0;
  uint16_t GetDataType() const override { return Mapped; }
  uint16_t GetLength() const override { return MappedLength; }
};

// Hands back a copy of the value in the mapped form, as a converting
// record set does; the copy is allocated exactly for the mapped type.
class TMappedData : public TTestData {
public:
  using TTestData::TTestData;
  std::unique_ptr<TFieldDesc> CreateFieldDesc() override { return std::make_unique<TMappedFieldDesc>(); }
  void GetFieldValueBuffer(TFieldDesc* field, void* value, uint16_t& len, uint16_t&, bool&, bool&,
                           void*& outValue, bool& native) override {
    auto* f = static_cast<TMappedFieldDesc*>(field);
    auto* copy = static_cast<uint8_t*>(
        Marshal::AllocMemory(static_cast<size_t>(GetBufferSize(f->Mapped, f->MappedLength))));
    std::string text(static_cast<const char*>(value), len);
    if (f->Mapped == dtInt32) {
      WriteUnaligned<int32_t>(copy, std::atoi(text.c_str()));
    } else {  // dtWideString of at most MappedLength units
      text.resize(std::min<size_t>(text.size(), f->MappedLength));
      for (size_t i = 0; i <= text.size(); ++i)
        WriteUnaligned<char16_t>(copy + 2 * i, i < text.size() ? static_cast<char16_t>(text[i]) : u'\0');
    }
    outValue = copy;
    native = false;
  }
};

}  // namespace

TEST(MemFields, ConvertedFieldsReadInTheirAnsweredType) {
  TMappedData d({{"F", dtString, 10}, {"G", dtString, 40}});
  d.InitFields();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  // Stored as the text "123", answered as the integer 123.
  TFieldDesc* f = d.Fields()[0];
  d.PutFieldAsVariant(f, buf, Variant("123"));
  Variant v = d.GetFieldValueAsVariant(f, buf);
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.AsInteger(), 123);
  int32_t key = 123;
  EXPECT_EQ(d.CompareFieldToValue(&key, 0, dtInt32, f, buf, 0, true), 0);

  // 40 stored characters answered as UTF-16 text of at most 2 units: the
  // copy is read no further than the converted length (the sanitizer tree
  // catches an over-read).
  auto* g = static_cast<TMappedFieldDesc*>(d.Fields()[1]);
  g->Mapped = dtWideString;
  g->MappedLength = 2;
  d.PutFieldAsVariant(g, buf, Variant(std::string(40, '7')));
  EXPECT_EQ(VarToStr(d.GetFieldValueAsVariant(g, buf)), "77");
  TData::FreeRecBuf(buf);
}

TEST(MemFields, FieldObjectsOnlyFromObjectSlots) {
  // Reading the object of a field never copies a longer value into the
  // 8-byte handle (the sanitizer tree catches an overflow).
  TTestData d({{"S", dtString, 100}, {"V", dtVariant}, {"M", dtMemo}});
  d.InitFields();
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  d.CreateComplexFields(buf, true);
  d.PutFieldAsVariant(d.Fields()[0], buf, Variant(std::string(100, 'x')));
  d.PutFieldAsVariant(d.Fields()[1], buf, Variant(5));
  EXPECT_EQ(ErrorText([&] { d.GetFieldObject(d.Fields()[0], buf); }), "Field S does not hold an object");
  auto* holder = dynamic_cast<TVariantObject*>(d.GetFieldObject(d.Fields()[1], buf));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Value.AsInteger(), 5);
  EXPECT_EQ(d.GetFieldObject(d.Fields()[2], buf), d.GetBlob(d.Fields()[2], buf));
  d.FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
}

TEST(MemFields, ExternalValuesBeyondTheStoredRangeAreRefused) {
  // 32-bit unsigned and single fields take 64-bit external values; one the
  // stored type cannot hold is refused, naming the field, and the slot
  // keeps its old value.
  OneField u(dtUInt32);
  uint64_t ok = 4294967295u, big = 4294967296u;
  u.data.PutField(u.f, u.buf, &ok, 8);
  EXPECT_EQ(ErrorText([&] { u.data.PutField(u.f, u.buf, &big, 8); }),
            "Value 4294967296 is out of range for field F");
  EXPECT_EQ(VarToStr(u.Get()), "4294967295");

  OneField s(dtSingle);
  double fine = 1.5, huge = 1e300;
  s.data.PutField(s.f, s.buf, &fine, 8);
  EXPECT_EQ(ErrorText([&] { s.data.PutField(s.f, s.buf, &huge, 8); }), "Value 1E300 is out of range for field F");
  EXPECT_EQ(VarToStr(s.Get()), "1.5");
}

TEST(MemFields, ConvertedFieldsCompareInTheirAnsweredType) {
  // Located through the record set, both records answer the converted
  // integers: 123 > 45, although the stored texts order the other way.
  TMappedData d({{"F", dtString, 10}});
  d.InitFields();
  void* r1 = d.AllocRecBuf();
  void* r2 = d.AllocRecBuf();
  d.InitRecord(r1);
  d.InitRecord(r2);
  TFieldDesc* f = d.Fields()[0];
  d.PutFieldAsVariant(f, r1, Variant("123"));
  d.PutFieldAsVariant(f, r2, Variant("45"));
  EXPECT_EQ(d.CompareRecords(r1, r2, f, 0, true), 1);
  EXPECT_EQ(d.CompareRecords(r1, r2, f, 0, false), -1);
  TData::FreeRecBuf(r1);
  TData::FreeRecBuf(r2);
}

TEST(MemFields, HeapWideTextFromAnUnalignedSource) {
  // External UTF-16 text may sit at an odd address; it is stored and read
  // back whole, with its terminating unit, and replacing it frees the old
  // heap block.
  OneField o(dtExtWideString, 10);
  alignas(2) uint8_t raw[16] = {};
  std::memcpy(raw + 1, u"h\u00e9llo", 10);
  o.data.PutField(o.f, o.buf, raw + 1, 5);
  void* slot = static_cast<uint8_t*>(o.buf) + o.f->DataOffset;
  void* first = ReadPtr(slot);
  EXPECT_EQ(TStringHeap::SizeOf(first), 16);  // 12 bytes asked, one 8-byte class up
  EXPECT_EQ(VarToStr(o.Get()), "h\u00e9llo");
  char16_t out[12];
  uint16_t len = 0;
  bool blank = true;
  o.data.GetField(o.f, o.buf, out, len, false, blank);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::u16string(out), u"h\u00e9llo");
  o.data.PutField(o.f, o.buf, raw + 1, 2);
  EXPECT_EQ(TStringHeap::RefCountOf(first), 100);
  EXPECT_EQ(VarToStr(o.Get()), "h\u00e9");
}

TEST(MemFields, ExternalDateForms) {
  // dtDate: 32-bit day number; dtTime: 32-bit milliseconds of the day;
  // dtDateTime: 64-bit float milliseconds since 0001-01-01 plus one day.
  // Each is written back into the same stored date-time.
  struct Case {
    uint16_t type;
    double stored;
    double external;
  };
  for (const Case& c : {Case{dtDate, 45000.0, 693594.0 + 45000.0}, Case{dtTime, 0.75, 64800000.0},
                        Case{dtDateTime, 1.5, (693594.0 + 1.0) * 86400000.0 + 43200000.0}}) {
    OneField o(c.type);
    o.Put(Variant::Date(c.stored));
    uint8_t out[8] = {};
    uint16_t len = 0;
    bool blank = true;
    o.data.GetField(o.f, o.buf, out, len, false, blank);
    const double got = c.type == dtDateTime ? ReadUnaligned<double>(out) : ReadUnaligned<int32_t>(out);
    EXPECT_EQ(got, c.external) << c.type;
    OneField back(c.type);
    back.data.PutField(back.f, back.buf, out, 0);
    EXPECT_DOUBLE_EQ(back.Get().AsDateTime(), c.stored) << c.type;
  }
}

TEST(MemFields, LengthWordsBeyondTheSlotAreCut) {
  // A length word that claims more than the inline slot holds (written by
  // a layer that fills records directly) is read as the slot's capacity:
  // nothing past the slot is read, nothing past the field's length is
  // written to the destination (the sanitizer tree checks both).
  struct Case {
    uint16_t type;
    uint16_t length;
    Variant value;
    std::string shown;
  };
  for (const Case& c : {Case{dtString, 4, Variant("abcd"), "abcd"}, Case{dtWideString, 3, Variant(u"xyz"), "xyz"},
                        Case{dtBytes, 2, VarArrayOfBytes(std::vector<uint8_t>{'p', 'q'}), "pq"},
                        Case{dtVarBytes, 2, VarArrayOfBytes(std::vector<uint8_t>{'r', 's'}), "rs"},
                        Case{dtGuid, 38, Variant(std::string(38, 'g')), std::string(38, 'g')},
                        // heap blocks of 8 bytes: 7 characters, 3 units, 8 bytes
                        Case{dtExtString, 7, Variant("abcdefg"), "abcdefg"},
                        Case{dtExtWideString, 3, Variant(u"uvw"), "uvw"},
                        Case{dtExtVarBytes, 8, VarArrayOfBytes(std::vector<uint8_t>(8, 'z')), std::string(8, 'z')}}) {
    OneField o(c.type, c.length);
    ASSERT_EQ(o.Put(c.value), "<no error>");
    WriteWord(static_cast<uint8_t*>(o.buf) + o.f->Offset, 60000);
    EXPECT_EQ(Show(o.Get()), c.shown) << c.type;
    EXPECT_EQ(Show(o.data.GetFieldValueAsVariant(o.f, o.buf)), c.shown) << c.type;
    std::vector<uint8_t> dest(static_cast<size_t>(2 * c.length + 4), 0xEE);
    uint16_t len = 0;
    bool blank = true;
    o.data.GetField(o.f, o.buf, dest.data(), len, false, blank);
    EXPECT_LE(len, c.length) << c.type;
  }
}
