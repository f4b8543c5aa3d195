/*
 * Exercises parameter descriptors, their list and the transport option classes without a
 * connection. The parameter tests switch a descriptor between a single value and an array, and
 * check null state, index bounds and the reference counts of the blobs it holds; a blob subclass
 * with a live counter shows when the last reference goes. The option tests check which fields
 * count in comparisons, what Assign copies and how text is parsed.
 */
#include <gtest/gtest.h>

#include "memdata/MemLayout.h"
#include "provider/CRAccessParams.h"
#include "provider/CRAccessValue.h"
#include "provider/CRVio.h"

namespace {

TEST(Params, SingleValue) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetItemNull(0));
  // A single value acts as an array of one, so the item methods with index 0 reach the same value
  // as GetValue and SetValue.
  EXPECT_EQ(p.GetArraySize(), 1);
  p.SetValue(Variant(5));
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetItemPtr(0)->AsInteger(), 5);
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetItemNull(0, false);  // no effect
  EXPECT_TRUE(p.GetNull());
  p.SetItemValue(0, Variant("x"));
  EXPECT_FALSE(p.GetNull());
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetNull());
}

TEST(Params, Arrays) {
  TParamDesc p;
  p.SetArraySize(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(p.GetItemNull(i));
    EXPECT_TRUE(p.GetItemValue(i).IsEmpty());
  }
  // 3 is the first index past the end of three items, and -1 lies before the start.
  for (int bad : {3, -1}) {
    try {
      p.GetItemPtr(bad);
      ADD_FAILURE() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "Array index out of range");
    }
  }
  p.SetItemValue(1, Variant(7));
  EXPECT_FALSE(p.GetItemNull(1));
  // Setting the type keeps the array size but drops the values: item 1 held 7 and is null again.
  p.SetDataType(dtInt32);
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_TRUE(p.GetItemNull(1));
  // The whole array travels through GetValue/SetValue.
  p.SetItemValue(2, Variant("z"));
  TParamDesc q;
  q.SetValue(p.GetValue());
  EXPECT_EQ(q.GetArraySize(), 3);
  EXPECT_EQ(q.GetItemValue(2).AsString(), "z");
  EXPECT_FALSE(q.GetNull());
  // An attached empty array has no item 0 to refer to.
  q.AttachValueArray({});
  EXPECT_EQ(q.GetArraySize(), 0);
  EXPECT_THROW(q.GetItemPtr(0), ERangeError);
  p.SetArraySize(1);
  EXPECT_EQ(p.GetItemPtr(0), p.GetItemPtr(0));
  EXPECT_NO_THROW(p.GetItemPtr(0));
}

// A blob that counts live instances.
class TCountingBlob : public TBlob {
public:
  static inline int Live = 0;
  explicit TCountingBlob(bool unicode) : TBlob(unicode) { ++Live; }

protected:
  // Protected, so a test cannot delete an instance itself; releasing the last reference has to do
  // it.
  ~TCountingBlob() override { --Live; }
};

TEST(Params, BlobItemsAreCounted) {
  {
    TParamDesc p;
    p.SetDataType(dtWideMemo);
    p.SetArraySize(2);
    // Puts a blob into each item, Unicode here because the type is dtWideMemo. The item still
    // counts as null while nothing has been written.
    p.EnsureBlobs();
    auto* b0 = dynamic_cast<TBlob*>(p.GetItemObject(0));
    ASSERT_NE(b0, nullptr);
    EXPECT_TRUE(b0->IsUnicode());
    EXPECT_EQ(b0->RefCount(), 1);
    EXPECT_TRUE(p.GetItemNull(0));
    // A new blob starts with one reference, its creator's. Storing it makes 2, and the Release
    // below leaves the parameter as sole owner, so replacing it with null destroys it.
    auto* mine = new TCountingBlob(false);
    p.SetItemObject(1, mine);
    EXPECT_EQ(mine->RefCount(), 2);
    mine->Release();
    EXPECT_EQ(TCountingBlob::Live, 1);
    p.SetItemObject(1, nullptr);
    EXPECT_EQ(TCountingBlob::Live, 0);
    EXPECT_TRUE(p.GetItemNull(1));
    // Left in the parameter on purpose: the check after the closing brace shows that the
    // destructor releases it.
    auto* again = new TCountingBlob(false);
    p.SetItemObject(0, again);
    again->Release();
  }
  EXPECT_EQ(TCountingBlob::Live, 0);
  {
    TParamDesc single;
    single.SetDataType(dtBlob);
    single.EnsureBlobs();
    ASSERT_NE(single.GetValueObject(), nullptr);
    EXPECT_EQ(single.GetObject(), single.GetValueObject());
    auto* mine = new TCountingBlob(false);
    single.SetItemObject(0, mine);
    mine->Release();
    EXPECT_EQ(single.GetObject(), mine);
    EXPECT_EQ(TCountingBlob::Live, 1);
    // A change of type drops the stored value, and with it the last reference to the blob.
    single.SetDataType(dtInt32);
    EXPECT_EQ(TCountingBlob::Live, 0);
  }
  EXPECT_THROW(ProviderSharedObjectFromVariant(Variant(1)), EVariantError);
}

TEST(Params, ItemValuesKeepObjectReferencesBalanced) {
  // Overwriting an item that holds a blob gives its reference back; a blob
  // stored as a value is held with a reference of its own.
  auto* mine = new TCountingBlob(false);
  {
    TParamDesc p;
    p.SetDataType(dtMemo);
    p.SetArraySize(2);
    // The count goes from 1 to 2 here, back to 1 when text replaces the item, to 2 through item 1
    // and to 3 through the second parameter. The end of the block returns it to 1.
    p.SetItemObject(0, mine);
    EXPECT_EQ(mine->RefCount(), 2);
    p.SetItemValue(0, OptFromStr("text"));
    EXPECT_EQ(mine->RefCount(), 1);
    EXPECT_EQ(OptToStr(p.GetItemValue(0)), "text");
    p.SetItemValue(1, ProviderSharedObjectToVariant(mine));
    EXPECT_EQ(mine->RefCount(), 2);
    EXPECT_EQ(p.GetItemObject(1), mine);
    TParamDesc single;
    single.SetDataType(dtMemo);
    single.SetItemValue(0, ProviderSharedObjectToVariant(mine));
    EXPECT_EQ(mine->RefCount(), 3);
    EXPECT_FALSE(single.GetNull());
  }
  EXPECT_EQ(mine->RefCount(), 1);
  mine->Release();
  EXPECT_EQ(TCountingBlob::Live, 0);
}

TEST(Params, AssignAndList) {
  TParamDesc a;
  a.SetName("ID");
  a.SetDataType(dtInt32);
  a.SetParamDirection(pdInput);
  a.SetSize(4);
  a.SetPrecision(9);
  a.SetValue(Variant(3));
  TParamDesc b;
  b.SetValue(Variant(8));
  // Copies name, type, direction and size, but neither precision nor value: b keeps its 8 and a
  // precision of 0.
  b.Assign(a);
  EXPECT_EQ(b.GetName(), "ID");
  EXPECT_EQ(b.GetDataType(), dtInt32);
  EXPECT_EQ(b.GetParamDirection(), pdInput);
  EXPECT_EQ(b.GetSize(), 4);
  EXPECT_EQ(b.GetPrecision(), 0);
  EXPECT_EQ(b.GetValue().AsInteger(), 8);

  TParamDescs list;
  auto p = std::make_unique<TParamDesc>();
  p->SetName("ID");
  list.Add(std::move(p));
  auto q = std::make_unique<TParamDesc>();
  q->SetName("\xc3\x89t\xc3\xa9");
  list.Add(std::move(q));
  EXPECT_EQ(list.IndexOfName("id"), 0);
  // Only ASCII letters ignore case. This name differs from the stored one in a byte of a two-byte
  // UTF-8 letter and is not found; the next differs in t and T alone and is.
  EXPECT_EQ(list.IndexOfName("\xc3\xa9t\xc3\xa9"), -1);
  EXPECT_EQ(list.IndexOfName("\xc3\x89T\xc3\xa9"), 1);
  // The two lookups treat an unknown name differently: FindParam returns null, ParamByName throws.
  EXPECT_EQ(list.FindParam("nope"), nullptr);
  EXPECT_THROW(list.ParamByName("nope"), EAssertionFailed);
}

TEST(TransportOptions, DefaultsAndComparison) {
  TProxyOptions p1, p2;
  EXPECT_TRUE(p1.ResolveDNS);
  EXPECT_EQ(p1.Port, 0);
  EXPECT_EQ(p1.SocksVersion, svNoSocks);
  p2.ResolveDNS = false;
  // ResolveDNS is left out of the comparison, while Port counts.
  EXPECT_TRUE(p1.Equals(&p2));
  p2.Port = 1;
  EXPECT_FALSE(p1.Equals(&p2));
  EXPECT_FALSE(p1.Equals(nullptr));

  THttpOptions h1, h2;
  h2.Enabled = true;
  // Enabled does not take part in the comparison either, but Url does.
  EXPECT_TRUE(h1.Equals(&h2));
  h2.Url = "u";
  EXPECT_FALSE(h1.Equals(&h2));
  try {
    h1.GetProxyOptions();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "ProxyOptions");
  }
  TProxyOptions attached1, attached2;
  // The proxy options stay owned by the test, here on its stack, so they must outlive their use
  // through h1 and h2.
  h1.SetProxyOptions(&attached1);
  h2.SetProxyOptions(&attached2);
  attached2.Hostname = "h";
  // Copies the proxy settings into the object already attached to h1 and does not swap the
  // pointer, as the two checks below confirm.
  h1.Assign(h2);
  EXPECT_EQ(attached1.Hostname, "h");
  EXPECT_EQ(&h1.GetProxyOptions(), &attached1);
  h1.ReadLegacyProxyProperty("HttpOptions.ProxyOptions.Port", "3128");
  EXPECT_EQ(attached1.Port, 3128);
  // Trailing characters, a number too large for 32 bits and empty text all fail, and the port
  // keeps its earlier value.
  for (const char* bad : {"3128x", "99999999999", ""}) {
    EXPECT_THROW(h1.ReadLegacyProxyProperty("HttpOptions.ProxyOptions.Port", bad), EConvertError) << bad;
    EXPECT_EQ(attached1.Port, 3128);
  }

  TSSLOptions s1, s2;
  EXPECT_TRUE(s1.Equals(&s2));
  s2.SpareTextB = "x";
  EXPECT_FALSE(s1.Equals(&s2));
  // Equality after Assign shows that the field compared above is copied as well.
  s1.Assign(s2);
  EXPECT_TRUE(s1.Equals(&s2));
}

}  // namespace
