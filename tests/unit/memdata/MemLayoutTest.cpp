/*
 * Record layout is checked from single slot sizes up to whole records, followed by field naming
 * and object types. Fields are described, InitFields assigns their offsets, and the record ends
 * with one null indicator per field, where 1 means null. The object tests build types by hand,
 * expand them to child fields and follow reference counts, so each creation there needs a matching
 * Free.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MemTestData.h"

TEST(MemLayout, BufferSizes) {
  struct Case {
    uint16_t type;
    int32_t len;
    int32_t size;
  };
  // A string slot has a 2-byte length, the text and a terminator: 2 + 10 + 1 = 13, or 2 + 11 * 2 =
  // 24 for wide text. The 8-bit integers take 2 bytes, and type numbers that are not known take 8.
  const Case cases[] = {
      {dtString, 10, 13}, {dtExtString, 10, 10}, {dtWideString, 10, 24}, {dtExtWideString, 5, 10},
      {dtStringAlt, 10, 8}, {dtWideStringAlt, 10, 8}, {dtInt8, 0, 2}, {dtInt16, 0, 2}, {dtInt32, 0, 4},
      {dtInt64, 0, 8}, {dtUInt8, 0, 2}, {dtUInt16, 0, 2}, {dtUInt32, 0, 4}, {dtUInt64, 0, 8},
      {dtSingle, 0, 4}, {dtFloat, 0, 8}, {dtExtended, 0, 10}, {dtCurrency, 0, 8}, {dtBCD, 0, 8},
      {dtFMTBCD, 0, 34}, {dtDate, 0, 8}, {dtTime, 0, 8}, {dtDateTime, 0, 8}, {dtSQLTimeStamp, 0, 16},
      {dtSQLTimeStampOffset, 0, 20}, {dtBoolean, 0, 2}, {dtBytes, 10, 12}, {dtVarBytes, 10, 12},
      {dtExtBytes, 10, 8}, {dtExtVarBytes, 10, 10}, {dtBlob, 0, 8}, {dtMemo, 0, 8}, {dtWideMemo, 0, 8},
      {dtVariant, 0, 8}, {dtObject, 0, 8}, {36, 0, 8}, {dtArray, 0, 8}, {dtObjectRef, 0, 8}, {dtGuid, 0, 41},
      {0, 0, 8}, {200, 0, 8}, {251, 0, 12}, {252, 0, 16}};
  for (const Case& c : cases) EXPECT_EQ(GetBufferSize(c.type, c.len), c.size) << c.type;
  // Lengths whose size a 32-bit offset cannot take are refused, not wrapped.
  EXPECT_EQ(GetBufferSize(dtWideString, 65535), 131074);
  EXPECT_EQ(ErrorText([] { GetBufferSize(dtWideString, 0x7FFFFFFF); }), "Invalid length 2147483647 for data type 3");
  EXPECT_EQ(ErrorText([] { GetBufferSize(dtString, -10); }), "Invalid length -10 for data type 1");
}

TEST(MemLayout, TypeClasses) {
  for (uint16_t t = 0; t < 60; ++t) {
    // The expected classes are written as plain numbers, so a renumbered type constant fails here
    // instead of changing both sides at once.
    bool complex = t == 2 || t == 4 || t == 30 || (t >= 31 && t <= 34);
    bool prefix = (t >= 1 && t <= 6) || t == 27 || t == 28 || t == 30 || t == 39;
    EXPECT_EQ(IsComplexDataType(t), complex) << t;
    EXPECT_EQ(HasLengthPrefix(t), prefix) << t;
    EXPECT_EQ(IsBlobDataType(t), t >= 31 && t <= 33) << t;
    EXPECT_FALSE(IsSpecialComplexDataType(t));
    EXPECT_FALSE(SpareTypeQuery(t));
  }
  TFieldDesc f;
  f.SetDataType(dtMemo);
  EXPECT_TRUE(f.IsBlob());
  EXPECT_TRUE(f.IsComplex());
  EXPECT_FALSE(f.HasLengthPrefix());
  EXPECT_TRUE(f.Updateable);
  // Until a layout is made, the field has no position, which is shown by -1.
  EXPECT_EQ(f.ActualFieldNo, -1);
}

TEST(MemLayout, WorkedExample) {
  // Both lengths must give the same layout. B starts at 4 and takes 2 + 5 + 1 = 8 bytes, ending at
  // 12; with length 4 it ends at 11 and one byte of padding follows, because wide text needs an
  // even offset. C takes 8 bytes up to 20, D takes 10 up to 30, and four indicators make 34.
  for (uint16_t bLen : {5, 4}) {
    TTestData d({{"A", dtInt32}, {"B", dtString, bLen}, {"C", dtWideString, 2}, {"D", dtExtString, 10}});
    d.InitFields();
    auto& f = d.Fields();
    EXPECT_EQ(f[0]->Offset, 0);
    EXPECT_EQ(f[1]->Offset, 4);
    EXPECT_EQ(f[1]->DataOffset, 6);
    EXPECT_EQ(f[2]->Offset, 12);
    EXPECT_EQ(f[2]->DataOffset, 14);
    EXPECT_EQ(f[3]->Offset, 20);
    EXPECT_EQ(f[3]->DataOffset, 22);
    EXPECT_EQ(d.DataSize(), 30);
    EXPECT_EQ(d.RecordSize(), 34);
    EXPECT_EQ(d.CalcDataSize(), 0);
    EXPECT_EQ(d.CalcRecordSize(), 0);
    EXPECT_EQ(d.BlockManager().RecordSize, 34);
  }
}

TEST(MemLayout, PaddingAndCalculatedArea) {
  TTestData odd({{"A", dtInt8}});
  odd.InitFields();
  EXPECT_EQ(odd.DataSize(), 2);
  // Two data bytes and one indicator make 3, rounded up to an even 4. With two such fields the sum
  // is 4 + 2 = 6 and needs no padding.
  EXPECT_EQ(odd.RecordSize(), 4);
  TTestData even({{"A", dtInt8}, {"B", dtInt8}});
  even.InitFields();
  EXPECT_EQ(even.RecordSize(), 6);

  TTestData calc({{"A", dtInt8}, {"C1", dtInt8, 0, fdkCalculated}, {"C2", dtWideString, 1, fdkCalculated}});
  calc.InitFields();
  auto& f = calc.Fields();
  EXPECT_EQ(calc.DataSize(), 2);
  EXPECT_EQ(calc.RecordSize(), 6);  // 2 + 3 indicators, rounded up
  EXPECT_EQ(f[1]->ActualFieldNo, 1);
  EXPECT_EQ(f[2]->ActualFieldNo, 2);
  // Calculated fields lie behind the whole stored record, so their offsets start at its size of 6.
  // C2 takes 2 + 2 * 2 = 6 bytes, which with C1's 2 gives the calculated data size of 8.
  EXPECT_EQ(f[1]->Offset, 6);
  EXPECT_EQ(f[2]->Offset, 8);  // 6 + 2 is even already
  EXPECT_EQ(calc.CalcDataSize(), 8);
  EXPECT_EQ(calc.CalcRecordSize(), 10);
  TTestData calcOdd({{"A", dtInt8}, {"C1", dtString, 0, fdkCalculated}, {"C2", dtWideString, 1, fdkCalculated}});
  calcOdd.InitFields();
  EXPECT_EQ(calcOdd.Fields()[2]->Offset % 2, 0);  // padded after the 3-byte slot
}

TEST(MemLayout, SizesThatCannotBeLaidOutAreRefused) {
  // Slot sizes from a describing layer are checked: a negative one would
  // make slots overlap, a huge one would wrap the 32-bit offsets.
  TTestData d({{"A", dtInt32}, {"B", dtInt32}});
  d.InitFields();
  // The size is changed after a valid setup and the layout is computed again, so the check must
  // sit in InitRecordLayout itself.
  d.Fields()[0]->Size = -8;
  EXPECT_EQ(ErrorText([&] { d.InitRecordLayout(); }), "Invalid size of field A");
  d.Fields()[0]->Size = 0x7FFFFFF0;
  EXPECT_EQ(ErrorText([&] { d.InitRecordLayout(); }), "Record size is too large");
}

TEST(MemLayout, InitRecord) {
  TTestData withBlob({{"A", dtInt32}, {"M", dtMemo}});
  withBlob.InitFields();
  // The filler value shows which bytes InitRecord really writes.
  std::vector<uint8_t> buf(withBlob.RecordSize(), 0xAB);
  withBlob.InitRecord(buf.data());
  // With a blob field the data area is cleared, since leftover bytes would otherwise be taken for
  // a pointer.
  for (int i = 0; i < withBlob.DataSize(); ++i) EXPECT_EQ(buf[i], 0) << i;
  EXPECT_EQ(buf[withBlob.DataSize()], 1);
  EXPECT_EQ(buf[withBlob.DataSize() + 1], 1);

  TTestData ints({{"A", dtInt32}, {"B", dtInt16}});
  ints.InitFields();
  std::vector<uint8_t> b2(ints.RecordSize(), 0xAB);
  ints.InitRecord(b2.data());
  // Without such fields the data bytes stay as they were. A value may therefore be read only after
  // its indicator has been checked.
  for (int i = 0; i < ints.DataSize(); ++i) EXPECT_EQ(b2[i], 0xAB);
  EXPECT_EQ(b2[ints.DataSize()], 1);
  void* value;
  void* lenPtr;
  ints.GetFieldDataPtrs(ints.Fields()[1], b2.data(), value, lenPtr);
  EXPECT_EQ(value, b2.data() + 4);
  // Integers have no length prefix, so no length address is returned for them.
  EXPECT_EQ(lenPtr, nullptr);
}

TEST(MemLayout, UniqueNamesAndLookup) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Names are compared without regard to case, and the first holder keeps its name. A suffix that
  // is taken is passed over even if its owner comes later: the second ID becomes ID_2 because the
  // third field is already called ID_1. Empty names are numbered from 0.
  const Case cases[] = {{{"A", "a", "A"}, {"A", "a_1", "A_2"}},
                        {{"ID", "ID", "ID_1"}, {"ID", "ID_2", "ID_1"}},
                        {{"", ""}, {"_0", "_1"}},
                        {{""}, {"_0"}},
                        {{"X", "Y"}, {"X", "Y"}}};
  for (const Case& c : cases) {
    std::vector<TestField> specs;
    for (const auto& n : c.in) specs.push_back({n, dtInt32});
    TTestData d(specs);
    d.InitFields();
    std::vector<std::string> names;
    for (TFieldDesc* f : d.Fields()) names.push_back(f->Name);
    EXPECT_EQ(names, c.out);
  }
  TTestData d({{"A", dtInt32}, {"A", dtInt32}});
  d.InitFields();
  // The flag marks every field of the clashing group, including the one that kept its name.
  EXPECT_TRUE(d.Fields()[0]->DuplicateName);
  EXPECT_TRUE(d.Fields()[1]->DuplicateName);

  // Top-level names win over child names; ActualName is the fallback.
  TFieldDescs list;
  auto parent = std::make_unique<TFieldDesc>();
  parent->Name = "P";
  TFieldDesc* p = parent.get();
  list.Add(std::move(parent));
  auto child = std::make_unique<TFieldDesc>();
  child->Name = "Name";
  // The child precedes the top-level field in the list, so the lookup below cannot succeed just by
  // taking the first match.
  child->SetParentField(p);
  TFieldDesc* c = child.get();
  list.Add(std::move(child));
  auto top = std::make_unique<TFieldDesc>();
  top->Name = "name";
  top->ActualName = "SRC_COL";
  TFieldDesc* t = top.get();
  list.Add(std::move(top));
  EXPECT_EQ(list.FindField("NAME"), t);
  EXPECT_EQ(list.FindField("src_col"), t);
  EXPECT_EQ(list.FindField("nope"), nullptr);
  EXPECT_EQ(ErrorText([&] { list.FieldByName("Nope"); }), "Field Nope not found");
  (void)c;
}

TEST(MemLayout, CreateFieldDescsRestoresHandler) {
  struct Failing : TTestData {
    using TTestData::TTestData;
    bool fail = false;
    // This makes the rebuild fail halfway, at a point where the change handler must not be lost.
    void ClearFields() override {
      if (fail) throw Exception("clear failed");
      TTestData::ClearFields();
    }
  } d({{"A", dtInt32}});
  int calls = 0;
  d.OnFieldsChanged = [&] { ++calls; };
  d.InitFields();
  // Setting up the fields reports one change, however many steps it takes.
  EXPECT_EQ(calls, 1);
  d.fail = true;
  EXPECT_EQ(ErrorText([&] { d.CreateFieldDescs(); }), "clear failed");
  EXPECT_TRUE(static_cast<bool>(d.OnFieldsChanged));
  d.fail = false;
}

TEST(MemLayout, ObjectFieldsAndPaths) {
  auto* lines = new TObjectType();
  lines->DataType = dtArray;
  // The size decides how many element fields are created, here [0] and [1].
  lines->Size = 2;
  lines->AddAttribute("AMOUNT", dtInt32);
  auto* person = new TObjectType();
  person->DataType = dtObject;
  person->AddAttribute("NAME", dtString);
  person->AddAttribute("LINES", dtArray, lines);
  TTestData d({{"P", dtObject}});
  d.InitFields();
  d.Fields()[0]->SetObjectType(person);
  // Each attribute's field is followed directly by its own children, which gives the order
  // expected below.
  d.CreateObjectFields(person, d.Fields()[0]);
  std::vector<std::string> names;
  for (TFieldDesc* f : d.Fields()) names.push_back(f->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"P", "NAME", "LINES", "[0]", "[1]"}));
  std::string path;
  TFieldDesc* top = nullptr;
  d.GetFieldFullName(d.Fields()[4], path, top);
  // The path leaves out the top-level field, which is returned separately, whereas ActualName
  // includes it. An index follows its array without a dot.
  EXPECT_EQ(path, "LINES[1]");
  EXPECT_EQ(top, d.Fields()[0]);
  EXPECT_EQ(d.Fields()[4]->ActualName, "P.LINES[1]");

  // A child field of a record without an object reads as null; a value for
  // it is refused, never written through a nil address.
  void* buf = d.AllocRecBuf();
  d.InitRecord(buf);
  // The object slot is set to nil explicitly, so the record certainly has no object.
  std::memset(static_cast<uint8_t*>(buf) + d.Fields()[0]->DataOffset, 0, 8);
  TFieldDesc* name = d.Fields()[1];
  EXPECT_TRUE(d.GetNull(name, buf));
  EXPECT_TRUE(d.GetFieldAsVariant(name, buf).IsNull());
  EXPECT_EQ(ErrorText([&] { d.PutFieldAsVariant(name, buf, Variant("x")); }),
            "Field NAME has no object to hold its value");
  // An object that calls an attribute present but answers no address for
  // it: read as null, never through nil.
  struct NoAddress : TDBObject {
    bool GetAttributeIsNull(const std::string&) override { return false; }
  };
  auto* obj = new NoAddress();
  TData::PutObjectToBuf(static_cast<uint8_t*>(buf) + d.Fields()[0]->DataOffset, obj);
  TFieldDesc* element = d.Fields()[3];
  ASSERT_EQ(element->DataType(), dtInt32);
  // GetNull says the value is present, yet reading it gives null. Code that uses the address must
  // check it and not rely on GetNull alone.
  EXPECT_FALSE(d.GetNull(element, buf));
  EXPECT_TRUE(d.GetFieldAsVariant(element, buf).IsNull());
  EXPECT_TRUE(d.GetFieldValueAsVariant(element, buf).IsNull());
  EXPECT_EQ(d.CompareRecords(buf, buf, element, 0), -1);  // null first
  EXPECT_EQ(ErrorText([&] { d.PutFieldAsVariant(name, buf, Variant("x")); }),
            "Field NAME has no object to hold its value");
  obj->Free();
  TData::FreeRecBuf(buf);

  // Attribute names match in any case and the path shows them as declared. Parsing does not check
  // the index against the array's size: 2 is accepted although the elements are 0 and 1.
  TAttributeChain* chain = person->ParseAttributeChain("lines[2].amount");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->GetPath(), "LINES[2].AMOUNT");
  TAttributeChain* middle = chain->Next();
  TAttributeChain::FreeChain(middle);  // frees the whole chain
  // The dot after an index may be left out.
  TAttributeChain* c2 = person->ParseAttributeChain("LINES[2]AMOUNT");
  ASSERT_NE(c2, nullptr);
  TAttributeChain::FreeChain(c2);
  // A bad index, a missing bracket or a step into a plain string gives no chain instead of an
  // exception; AttributeByName, by contrast, raises one.
  EXPECT_EQ(person->ParseAttributeChain("LINES[x]"), nullptr);
  EXPECT_EQ(person->ParseAttributeChain("LINES[2"), nullptr);
  EXPECT_EQ(person->ParseAttributeChain("NAME.X"), nullptr);
  EXPECT_EQ(ErrorText([&] { person->AttributeByName("NOPE"); }), "Attribute NOPE not found");
  // This gives up only the creator's reference; person's LINES attribute holds its own until
  // person is freed.
  lines->Free();
  person->Free();
}

TEST(MemLayout, ObjectTypeReferencesAreCounted) {
  auto* address = new TObjectType();
  address->DataType = dtObject;
  address->AddAttribute("STREET", dtString);
  auto* lines = new TObjectType();
  lines->DataType = dtArray;
  lines->AddAttribute("AMOUNT", dtObject, address);
  // A new type starts with one reference for its creator, and the attribute adds the second.
  EXPECT_EQ(address->RefCount(), 2);

  // An attribute holds one reference: to the new type, none to the old.
  TAttribute* amount = lines->Attributes(0);
  auto* other = new TObjectType();
  amount->SetObjectType(other);
  EXPECT_EQ(address->RefCount(), 1);
  EXPECT_EQ(other->RefCount(), 2);
  // Assigning the same type must neither add a reference nor release the one held.
  amount->SetObjectType(other);  // the same type: no change
  EXPECT_EQ(other->RefCount(), 2);
  amount->SetObjectType(address);
  EXPECT_EQ(other->RefCount(), 1);
  other->Free();

  // The array's element step takes the first attribute's type, one more
  // reference; emptying the list releases both and leaves no attribute.
  TAttributeChain* chain = lines->ParseAttributeChain("[1].AMOUNT.STREET");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->GetPath(), "[1].AMOUNT.STREET");
  TAttributeChain::FreeChain(chain);
  // The extra reference belongs to the array's element attribute, not to the chain, so it remains
  // after the chain is freed: creator, AMOUNT and element make three.
  EXPECT_EQ(address->RefCount(), 3);
  lines->ClearAttributes();
  EXPECT_EQ(lines->AttributeCount(), 0);
  EXPECT_EQ(address->RefCount(), 1);
  EXPECT_EQ(lines->FindAttribute("AMOUNT"), nullptr);

  // An object value holds one reference to its type and releases it when
  // it is freed; a type that only the old one kept alive survives the swap.
  auto* value = new TDBObject();
  value->SetObjectType(lines);
  EXPECT_EQ(lines->RefCount(), 2);
  value->SetObjectType(lines);
  EXPECT_EQ(lines->RefCount(), 2);
  // The object value now holds the last reference, so the type lives until the next assignment
  // replaces it.
  lines->Free();
  value->SetObjectType(address);
  EXPECT_EQ(value->ObjectType(), address);
  EXPECT_EQ(address->RefCount(), 2);
  value->Free();
  EXPECT_EQ(address->RefCount(), 1);

  auto* outer = new TObjectType();
  outer->AddAttribute("INNER", dtObject, address);
  address->Free();  // only outer keeps it
  auto* holder = new TDBObject();
  holder->SetObjectType(outer);
  outer->Free();  // only holder keeps it
  // The new type must be referenced before the old one is released. Releasing outer frees it and
  // with it the only reference to address, so the opposite order would store a destroyed type.
  holder->SetObjectType(address);
  EXPECT_EQ(address->RefCount(), 1);
  // Reading an attribute shows that the type is still intact, beyond what its count says.
  EXPECT_EQ(address->Attributes(0)->GetName(), "STREET");
  holder->Free();
}
