/*
 * Drives TBlob and its reference-counted base through their public calls and compares the result
 * with literal text, sizes or piece lists. A blob's content is a linked chain of pieces, each with
 * a capacity and a used count, so several tests build the chain by hand and others let Write or
 * SetAsString lay it out. The helpers read that chain back, hold the references, and switch the
 * process code page for tests whose results depend on the 8-bit encoding. That code page is
 * process-wide state, so it has to be put back before the next test runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "memdata/MemBlob.h"
#include "platform/Exceptions.h"

namespace {

// Owns one reference of a shared object for the length of a test.
template <typename T>
struct Ref {
  T* p;
  // Takes over the caller's reference without adding one, so an object passed in must not be freed
  // by the test as well.
  explicit Ref(T* obj) : p(obj) {}
  ~Ref() { TSharedObject::FreeObject(p); }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// Follows Next from the first piece and lists the bytes in use. An emptied piece still in the
// chain shows up as 0, while a blob without pieces gives an empty vector.
std::vector<int32_t> Used(TCRBlobData* d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d->FirstPiece(); p; p = p->Next) v.push_back(p->Used);
  return v;
}
// Lists capacities rather than content, so comparing it with Used shows how much room each piece
// has left.
std::vector<int32_t> Sizes(TCRBlobData* d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d->FirstPiece(); p; p = p->Next) v.push_back(p->Size);
  return v;
}

class CodePageGuard {
public:
  explicit CodePageGuard(const char* lcAll) {
    const char* old = std::getenv("LC_ALL");
    FHad = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer getenv returned.
    if (old) FOld = old;
    setenv("LC_ALL", lcAll, 1);
    // Has to follow setenv, so that a code page determined from the earlier locale is not carried
    // into the test.
    ResetProcessCodePage();
  }
  ~CodePageGuard() {
    // An unset variable and an empty one are different states, hence the separate flag instead of
    // a test for an empty string.
    if (FHad)
      setenv("LC_ALL", FOld.c_str(), 1);
    else
      unsetenv("LC_ALL");
    ResetProcessCodePage();
  }

private:
  bool FHad;
  std::string FOld;
};

}  // namespace

TEST(MemBlob, NullStateAndEmptyWrites) {
  Ref<TBlob> b(new TBlob(false));
  EXPECT_TRUE(b->IsNull());
  // A write of zero bytes still turns null into an empty value, and does so without allocating a
  // piece.
  b->Write(0, 0, "");
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->GetFirstPiece(), nullptr);
  b->SetAsString("x");
  b->Clear();
  EXPECT_TRUE(b->IsNull());

  // Appending a used piece makes the blob non-null though the mark stays.
  Ref<TBlob> c(new TBlob(false));
  PPieceHeader p = TBlob::AllocPiece(4);
  std::memcpy(PieceData(p), "abcd", 4);
  // Only three of the four copied bytes count as content, so the "d" must not appear in the text.
  p->Used = 3;
  c->AppendPiece(p);
  EXPECT_TRUE(c->GetData()->IsNullMark());
  EXPECT_FALSE(c->IsNull());
  EXPECT_EQ(c->GetAsString(), "abc");
  EXPECT_EQ(c->FirstPieceUsed(), 3);
}

TEST(MemBlob, WritePieceSizes) {
  Ref<TBlob> b(new TBlob(false));
  std::string big(2000000, 'q');
  b->Write(0, 100000, big.data());
  EXPECT_EQ(Sizes(b->GetData()), (std::vector<int32_t>{100000}));
  EXPECT_EQ(Used(b->GetData()), (std::vector<int32_t>{100000}));
  b->Clear();
  b->Write(0, 2000000, big.data());
  // The write is split over two pieces of equal capacity: the first is filled, and the second
  // holds the remaining 2000000 - 1114078 = 885922 bytes.
  EXPECT_EQ(Sizes(b->GetData()), (std::vector<int32_t>{1114078, 1114078}));
  EXPECT_EQ(Used(b->GetData()), (std::vector<int32_t>{1114078, 885922}));
  // Writing beyond the size appends at the end.
  b->Write(5000000, 3, "xyz");
  EXPECT_EQ(b->GetDataSize(), 2000003u);
  char tail[4] = {};
  // A count of 0 reads to the end, here 2000003 - 2000000 = 3 bytes. The zeroed fourth byte of
  // tail terminates the string.
  EXPECT_EQ(b->Read(2000000, 0, tail), 3u);
  EXPECT_STREQ(tail, "xyz");
}

TEST(MemBlob, TruncateReadAndOverwrite) {
  Ref<TBlob> b(new TBlob(false));
  for (int i = 0; i < 3; ++i) {
    PPieceHeader p = TBlob::AllocPiece(8);
    std::memset(PieceData(p), 'a' + i, 8);
    p->Used = 8;
    b->AppendPiece(p);
  }
  b->Truncate(10);
  // 10 bytes keep the first piece whole and 2 bytes of the second. The third stays in the chain
  // with nothing used, ready for later growth.
  EXPECT_EQ(Used(b->GetData()), (std::vector<int32_t>{8, 2, 0}));
  EXPECT_EQ(b->GetDataSize(), 10u);
  EXPECT_EQ(b->GetAsString(), "aaaaaaaabb");
  // Overwrite across the short middle piece does not lengthen it.
  b->Write(7, 3, "XYZ");
  // Offset 7 is the last byte of the first piece, so X lands there and YZ replace the two used
  // bytes of the second.
  EXPECT_EQ(b->GetAsString(), "aaaaaaaXYZ");
  // Growth after the truncate continues in the last piece.
  b->Write(10, 4, "1234");
  EXPECT_EQ(b->GetAsString(), "aaaaaaaXYZ1234");
  char buf[8] = {};
  // The text is now 14 bytes long, so reading from 11 to the end gives 3. A start beyond the end
  // gives 0 instead of an error.
  EXPECT_EQ(b->Read(11, 0, buf), 3u);
  EXPECT_STREQ(buf, "234");
  EXPECT_EQ(b->Read(20, 0, buf), 0u);
  // SetSize works in both directions: from 14 up to 16, then down to 4, where only the start of
  // the text survives.
  b->GetData()->SetSize(16);
  EXPECT_EQ(b->GetDataSize(), 16u);
  b->GetData()->SetSize(4);
  EXPECT_EQ(b->GetAsString(), "aaaa");
}

TEST(MemBlob, CompactPieces) {
  Ref<TBlob> b(new TBlob(false));
  const char* parts[] = {"ab", "", "cde", "f"};
  for (const char* s : parts) {
    PPieceHeader p = TBlob::AllocPiece(4);
    std::memcpy(PieceData(p), s, std::strlen(s));
    p->Used = static_cast<int32_t>(std::strlen(s));
    b->AppendPiece(p);
  }
  b->CompactPieces(0);
  // The used counts 2, 0, 3 and 1 merge into a single piece of 6, and the empty piece leaves no
  // trace.
  EXPECT_EQ(Used(b->GetData()), (std::vector<int32_t>{6}));
  EXPECT_EQ(b->GetAsString(), "abcdef");
}

TEST(MemBlob, UnicodeAndEncodings) {
  Ref<TBlob> b(new TBlob(false));
  b->SetAsString("abc");
  b->SetIsUnicode(true);
  // Switching the flag converts the stored content: three 8-bit characters become three UTF-16
  // units, or 6 bytes.
  EXPECT_EQ(b->GetDataSize(), 6u);
  EXPECT_EQ(b->GetAsWideString(), u"abc");
  EXPECT_EQ(b->GetAsString(), "abc");
  // An odd byte count leaves no uninitialised unit.
  Ref<TBlob> odd(new TBlob(true));
  odd->Write(0, 3, "a\0b");
  // The bytes 61 00 form the unit "a", and the lone 62 is completed with a zero high byte to give
  // "b".
  EXPECT_EQ(odd->GetAsWideString(), std::u16string(u"a") + char16_t(u'b'));
}

TEST(MemBlob, EightBitTextRoundTripInEveryCodePage) {
  for (const char* loc : {"C.UTF-8", "de_DE.ISO-8859-1"}) {
    // Declared before the blob, so the blob is released before the old locale returns at the end
    // of each pass.
    CodePageGuard g(loc);
    Ref<TBlob> b(new TBlob(false));
    b->SetAsWideString(u"\u00e9t\u00e9");
    EXPECT_EQ(b->GetAsWideString(), u"\u00e9t\u00e9") << loc;
  }
}

TEST(MemBlob, PositionTranslation) {
  CodePageGuard g("C.UTF-8");
  Ref<TBlob> w(new TBlob(true));
  w->SetAsWideString(u"a\u00e9\U0001F600b");
  // Both kinds of position are byte offsets. In UTF-8 the four characters start at 0, 1, 3 and 7,
  // in UTF-16 at 0, 2, 4 and 8, the emoji taking 4 bytes in either form.
  EXPECT_EQ(w->AnsiPosToWidePos(1), 2u);
  EXPECT_EQ(w->AnsiPosToWidePos(3), 4u);
  EXPECT_EQ(w->AnsiPosToWidePos(7), 8u);
  EXPECT_EQ(w->GetAnsiTextSize(), 8u);
  EXPECT_THROW(
      {
        try {
          // Offset 2 falls between the two UTF-8 bytes of the accented letter, so it has no
          // counterpart in the wide text.
          w->AnsiPosToWidePos(2);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Invalid BLOB position");
          // Rethrown so that the surrounding EXPECT_THROW sees the exception after its message has
          // been checked.
          throw;
        }
      },
      Exception);
  Ref<TBlob> a(new TBlob(false));
  // The literal is split because a "b" directly after \xa9 would be read as another hex digit.
  a->SetAsString("a\xc3\xa9" "b");
  EXPECT_EQ(a->WidePosToAnsiPos(4), 3u);
  EXPECT_EQ(a->GetWideTextSize(), 6u);
}

TEST(MemBlob, PositionTranslationAcrossPieces) {
  CodePageGuard g("C.UTF-8");
  // A character split across two pieces is counted once.
  Ref<TBlob> a(new TBlob(false));
  PPieceHeader p1 = TBlob::AllocPiece(2);
  std::memcpy(PieceData(p1), "a\xc3", 2);
  p1->Used = 2;
  PPieceHeader p2 = TBlob::AllocPiece(1);
  std::memcpy(PieceData(p2), "\xa9", 1);
  p2->Used = 1;
  a->AppendPiece(p1);
  a->AppendPiece(p2);
  EXPECT_EQ(a->GetWideTextSize(), 4u);
  EXPECT_EQ(a->WidePosToAnsiPos(4), 3u);
}

TEST(MemBlob, Rollback) {
  Ref<TBlob> b(new TBlob(false));
  b->SetAsString("old");
  try {
    b->SaveRollback();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Blob must be in cached mode");
  }
  b->EnableRollback();
  // With rollback enabled, the write itself keeps the old content; no SaveRollback call is needed.
  b->Write(0, 3, "new");
  EXPECT_TRUE(b->HasRollback());
  // Only selects which version reads return. The new content is still there once the switch is
  // turned back.
  b->SetUseRollback(true);
  EXPECT_EQ(b->GetAsString(), "old");
  b->SetUseRollback(false);
  EXPECT_EQ(b->GetAsString(), "new");
  b->Cancel();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_EQ(b->GetAsString(), "old");
  b->Write(0, 3, "NEW");
  b->Commit();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_EQ(b->GetAsString(), "NEW");
}

TEST(MemBlob, SharingCloneAndCopy) {
  Ref<TBlob> a(new TBlob(false));
  a->SetAsString("shared");
  Ref<TBlob> b(new TBlob(false));
  b->AssignData(a.get());
  EXPECT_EQ(b->GetAsString(), "shared");
  // Copying onto a blob that shows the same content keeps it.
  b->CopyFrom(a.get());
  a->CopyFrom(a.get());
  EXPECT_EQ(a->GetAsString(), "shared");
  Ref<TBlob> c(new TBlob(true));
  c->CopyFrom(a.get());
  // The copy takes over the source's 8-bit form along with its content, although c was created as
  // Unicode.
  EXPECT_FALSE(c->IsUnicode());
  EXPECT_EQ(c->GetAsString(), "shared");
  Ref<TBlob> d(a->Clone());
  // A plain Clone shares the very same data object, while the variant with two false arguments
  // starts out null.
  EXPECT_EQ(d->GetData(), a->GetData());
  Ref<TBlob> e(a->Clone(false, false));
  EXPECT_TRUE(e->IsNull());
}

TEST(MemBlob, LineBreaks) {
  Ref<TBlob> b(new TBlob(false));
  b->SetAsString("a\nb\r\nc\r");
  b->AddCR();
  // The lone LF gains a CR, the existing pair is left alone, and the CR at the very end is
  // completed with an LF.
  EXPECT_EQ(b->GetAsString(), "a\r\nb\r\nc\r\n");
  b->RemoveCR();
  EXPECT_EQ(b->GetAsString(), "a\nb\nc\n");
  Ref<TBlob> w(new TBlob(true));
  w->SetAsWideString(u"x\ny");
  w->AddCR();
  EXPECT_EQ(w->GetAsWideString(), u"x\r\ny");
}

TEST(MemBlob, FileRoundTrip) {
  std::string path = ::testing::TempDir() + "memblob_file.bin";
  Ref<TBlob> b(new TBlob(false));
  std::string data(200000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zero included,
  // before it repeats.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  b->SetAsString(data);
  b->SaveToFile(path);
  Ref<TBlob> c(new TBlob(false));
  c->LoadFromFile(path);
  EXPECT_EQ(c->GetAsString(), data);
  std::remove(path.c_str());
  EXPECT_THROW(c->LoadFromFile(path), EFOpenError);
}

namespace {
// Makes destruction observable through a static counter, which the test resets first, and lets the
// reference count be forced to values that normal use would not reach.
struct Probe : TSharedObject {
  static inline int destroyed = 0;
  const char* ClassName() const override { return "TProbe"; }
  void ForceCount(int32_t n) { FRefCount = n; }
  ~Probe() override { ++destroyed; }
};
}  // namespace

TEST(MemBlob, SharedObjectCounting) {
  Probe::destroyed = 0;
  auto* p = new Probe();
  p->AddRef();
  // The count goes from 1 to 2 with AddRef and back to 1 here, so the object must survive.
  p->Free();
  EXPECT_EQ(Probe::destroyed, 0);
  EXPECT_EQ(p->RefCount(), 1);
  p->ForceCount(0);
  try {
    p->Free();
    FAIL();
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 is a starts-with test; the source line that follows in the message is
    // left open.
    EXPECT_EQ(e.Message().rfind("TProbe.Free RefCount = 0 (MemData, line ", 0), 0u) << e.Message();
  }
  // Puts back a valid count, so the last Free destroys the object instead of raising the assertion
  // again.
  p->ForceCount(1);
  p->Free();
  EXPECT_EQ(Probe::destroyed, 1);
}

namespace {
// A stream that claims more bytes than it delivers.
struct ShortStream : TMemoryStream {
  int64_t Size() override { return TMemoryStream::Size() + 100; }
};
}  // namespace

TEST(MemBlob, Streams) {
  TMemoryStream ms;
  std::string data(150000, 'z');
  data[0] = 'a';
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  Ref<TBlob> b(new TBlob(false));
  b->LoadFromStream(ms);
  // The stream was not rewound after WriteBuffer, yet the whole content is expected: loading does
  // not depend on the current position.
  EXPECT_EQ(b->GetAsString(), data);
  TMemoryStream out;
  b->SaveToStream(out);
  EXPECT_EQ(out.Size(), 150000);
  EXPECT_EQ(out.Memory()[0], 'a');

  ShortStream shortStream;
  shortStream.WriteBuffer("abc", 3);
  // The stream claims 103 bytes but delivers 3, so loading fails partway.
  EXPECT_THROW(b->LoadFromStream(shortStream), EReadError);
  EXPECT_EQ(b->GetAsString(), "abc");  // what was read is kept, nothing stale
}
