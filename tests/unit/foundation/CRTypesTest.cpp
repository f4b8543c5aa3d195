/*
 * Tests error types, an owning object list, lists of string keys with integer or string values,
 * and a buffered file stream. The list tests count live objects or change notifications, so a
 * leak, a double delete or a missed event shows up as a wrong number. The stream tests write
 * inside an inner block, then compare the bytes on disk through a separate plain stream once the
 * buffered one is destroyed.
 */
#include <gtest/gtest.h>

#include "foundation/CRTypes.h"

TEST(CRError, CodeAndMessage) {
  try {
    throw ECRError(42, "boom");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "boom");
    EXPECT_EQ(dynamic_cast<const ECRError&>(e).ErrorCode, 42);
  }
  EXPECT_EQ(ECRError("x").ErrorCode, 0);
}

TEST(CRError, SafeArrayErrors) {
  EXPECT_EQ(CheckSafeArrayResult(5), 5);
  try {
    // The cast turns the code into a negative int32_t, which raises, while the 5 above is returned
    // unchanged.
    CheckSafeArrayResult(static_cast<int32_t>(0x8002000B));
    FAIL();
  } catch (const ESafeArrayBoundsError& e) {
    EXPECT_EQ(e.Message(), "Variant array bounds error");
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode), 0x8002000Bu);
  }
  EXPECT_THROW(RaiseSafeArrayError(static_cast<int32_t>(0x8002000D)), ESafeArrayLockedError);
  try {
    RaiseSafeArrayError(static_cast<int32_t>(0x80004005));
  } catch (const ESafeArrayError& e) {
    EXPECT_EQ(e.Message(), "Unexpected variant or safe array error: $80004005");
  }
}

namespace {
// The list holds items as TObject pointers, so alive falls on deletion only if the destructor is
// reached through the base class.
struct Counted : TObject {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(CRObjectList, OwnsItems) {
  {
    TCRObjectList list;
    for (int i = 0; i < 4; ++i) list.Add(std::make_unique<Counted>());
    EXPECT_EQ(Counted::alive, 4);
    list.Delete(0);
    EXPECT_EQ(Counted::alive, 3);
    // Extract hands ownership to the caller: the list drops to 2 items while 3 objects stay alive.
    // Resetting taken then leaves 2, and Remove, which deletes its item, leaves 1.
    std::unique_ptr<TObject> taken = list.Extract(list[0]);
    EXPECT_EQ(Counted::alive, 3);
    EXPECT_EQ(list.Count(), 2);
    taken.reset();
    list.Remove(list[1]);
    EXPECT_EQ(Counted::alive, 1);
    list.Add(std::make_unique<Counted>());
    list.Clear();
    EXPECT_EQ(Counted::alive, 0);
    // Left in the list on purpose, so that the check after the block proves the list's destructor
    // frees it.
    list.Add(std::make_unique<Counted>());
    EXPECT_THROW(list.Items(5), EListError);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(KeyedList, KeyComparison) {
  EXPECT_EQ(CompareKeys("abc", "ABC"), 0);
  EXPECT_LT(CompareKeys("AB", "ABC"), 0);
  EXPECT_LT(CompareKeys("\xC9", "\xE9"), 0);  // no folding outside a-z
  EXPECT_LT(CompareKeys("Z", "\x80"), 0);     // unsigned bytes
  // Shows that folding goes to upper case: "_" is 0x5F, above "Z" (0x5A) but below "z" (0x7A).
  EXPECT_GT(CompareKeys("_", "Z"), 0);
}

TEST(KeyedList, SortedAddRefusesDuplicates) {
  TIntValueStringList list;
  list.Add("ABC", 1);
  list.Add("\xC9", 2);
  list.Sort();
  try {
    list.Add("abc", 3);
    FAIL();
  } catch (const Exception& e) {
    // The message quotes the key as passed in, not the stored "ABC".
    EXPECT_EQ(e.Message(), "String \"abc\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Add("\xE9", 4), 2);  // a different key
  EXPECT_EQ(list.Add("AAA", 5), 0);   // inserted in order
  EXPECT_EQ(list.GetKey(1), "ABC");
  int32_t v;
  EXPECT_TRUE(list.TryGetValue("abc", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(list.TryGetValue("x", v));
  // A failed lookup overwrites the output with 0 rather than leaving the earlier 1.
  EXPECT_EQ(v, 0);
}

TEST(KeyedList, FindAndIndexOf) {
  TIntValueStringList list;
  list.Add("C", 1);
  list.Add("A", 2);
  list.Add("C", 3);  // unsorted: duplicates allowed, appended
  EXPECT_EQ(list.IndexOf("c"), 0);
  EXPECT_EQ(list.IndexOf("B"), -1);
  list.Sort();
  int index;
  EXPECT_FALSE(list.Find("B", index));
  // On a miss, index is the insertion point: in A, C, C the key B belongs at 1.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf("B"), -1);
  // Equal keys at indexes 3 and 4 report 3, whatever the list length.
  for (int extra = 0; extra <= 3; ++extra) {
    TIntValueStringList l;
    const char* keys[] = {"A", "B", "C", "D", "D", "E", "F", "G"};
    for (int i = 0; i < 3; ++i) l.Add(keys[i], i);
    l.Sort();
    // Insert accepts the duplicate that Add refuses in a sorted list. The positions given keep the
    // keys in order, as Find needs.
    l.Insert(3, "D", 3);
    l.Insert(4, "D", 4);
    for (int i = 0; i < extra; ++i) l.Insert(l.Count(), keys[5 + i], 5 + i);
    EXPECT_TRUE(l.Find("d", index));
    EXPECT_EQ(index, 3) << "length " << l.Count();
  }
}

namespace {
class CountingList : public TIntValueStringList {
public:
  int changes = 0;

protected:
  void Changed() override { ++changes; }
};
}  // namespace

TEST(KeyedList, IntListChangeHook) {
  CountingList list;
  list.Add("a", 1);
  list.Add("b", 2);
  list.SetValueAt(0, 5);
  // Only the two adds count; SetValueAt does not call the hook.
  EXPECT_EQ(list.changes, 2);
  list.Sort();
  list.Delete(0);
  list.Clear();
  EXPECT_EQ(list.changes, 5);
  CountingList copy;
  TIntValueStringList src;
  src.Add("x", 1);
  src.Add("y", 2);
  copy.Assign(src);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetValueAt(1), 2);
  EXPECT_EQ(copy.changes, 3);  // clear, then one per add
}

TEST(KeyedList, StrListEvents) {
  int fired = 0;
  {
    TStrValueStringList list;
    list.OnChange = [&](TStrValueStringList*) { ++fired; };
    list.BeginUpdate();
    list.Add("a", "1");
    list.Add("b", "2");
    // Updates nest: the inner EndUpdate stays silent, and the outer one fires once for all three
    // adds.
    list.BeginUpdate();
    list.Add("c", "3");
    list.EndUpdate();
    EXPECT_EQ(fired, 0);
    list.EndUpdate();
    EXPECT_EQ(fired, 1);
    list.SetValue("A", "x");
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(list.GetValue("a"), "x");
    EXPECT_EQ(list.GetValue("zz"), "");
    list.Remove("zz");
    EXPECT_EQ(fired, 2);
  }
  EXPECT_EQ(fired, 2);  // destruction fires nothing
}

TEST(KeyedList, StrListAssign) {
  TStrValueStringList list;
  list.AssignStrings({"a=1", "b", "c=x=y"});
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetKey(0), "a");
  EXPECT_EQ(list.GetValueAt(0), "1");
  // An entry without "=" still takes a slot, with key and value both empty. Otherwise the first
  // "=" splits, so "c=x=y" keeps "x=y" as its value.
  EXPECT_EQ(list.GetKey(1), "");
  EXPECT_EQ(list.GetValueAt(1), "");
  EXPECT_EQ(list.GetKey(2), "c");
  EXPECT_EQ(list.GetValueAt(2), "x=y");
  TStrValueStringList dest;
  dest.Add("old", "v");
  int fired = 0;
  dest.OnChange = [&](TStrValueStringList*) { ++fired; };
  dest.Assign(list);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dest.Count(), 3);
  // AssignList appends where Assign replaces, so 3 entries become 6, repeated keys included, as
  // dest is unsorted.
  dest.AssignList(list);
  EXPECT_EQ(dest.Count(), 6);
  TStringList lines;
  lines.Add("k=v");
  TStrValueStringList fromLines;
  fromLines.AssignStrings(lines);
  EXPECT_EQ(fromLines.GetValue("K"), "v");
  EXPECT_THROW(lines.Assign(fromLines), EConvertError);
  // In a sorted list a new key set by SetValue goes to its place.
  TStrValueStringList sorted;
  sorted.Add("b", "2");
  sorted.Add("d", "4");
  sorted.Sort();
  sorted.SetValue("c", "3");
  EXPECT_EQ(sorted.GetKey(1), "c");
  EXPECT_EQ(sorted.IndexOf("d"), 2);
}

namespace {
std::string TempFile(const char* name) {
  std::string path = ::testing::TempDir() + name;
  // Removes any leftover from an earlier run.
  std::remove(path.c_str());
  return path;
}
std::string ReadAll(const std::string& path) {
  TFileStream f(path, fmOpenRead);
  std::string s(static_cast<size_t>(f.Size()), '\0');
  f.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
  return s;
}
}  // namespace

TEST(BufferedFileStream, SeekThenWriteKeepsOtherBytes) {
  std::string path = TempFile("buffered1.bin");
  {
    TBufferedFileStream s(path, fmCreate, 64);
    std::string big(200, 'a');
    s.WriteBuffer(big.data(), 200);  // straight to the file
    s.Seek(100, soBeginning);
    s.WriteBuffer("XYZWV", 5);
    s.Seek(10, soBeginning);
    s.WriteBuffer("Q", 1);
    s.Flush();
  }
  std::string expected(200, 'a');
  expected.replace(100, 5, "XYZWV");
  expected[10] = 'Q';
  EXPECT_EQ(ReadAll(path), expected);
}

TEST(BufferedFileStream, ReadsAndSmallWrites) {
  std::string path = TempFile("buffered2.bin");
  {
    // Forty single bytes overrun the 16-byte buffer more than once, so Size has to include bytes
    // still held in memory.
    TBufferedFileStream s(path, fmCreate, 16);
    for (int i = 0; i < 40; ++i) {
      char c = static_cast<char>('A' + i % 26);
      s.WriteBuffer(&c, 1);
    }
    EXPECT_EQ(s.Size(), 40);
    s.Seek(0, soBeginning);
    char buf[41] = {};
    EXPECT_EQ(s.Read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "ABCDEFGHIJ");
    EXPECT_EQ(s.Read(buf, 30), 30);  // bypasses the buffer
    EXPECT_EQ(buf[0], 'K');
    EXPECT_EQ(s.Read(buf, 5), 0);
    // Offsets 38 and 39 hold "M" and "N" (38 % 26 = 12), and a request for 5 bytes returns just
    // these 2.
    s.Seek(-2, soEnd);
    EXPECT_EQ(s.Read(buf, 5), 2);
    EXPECT_EQ(std::string(buf, 2), "MN");
    // Cuts the file while the position is still at 40; the final check proves that closing writes
    // nothing back past byte 5.
    s.SetSize(5);
    EXPECT_EQ(s.Size(), 5);
  }
  EXPECT_EQ(ReadAll(path), "ABCDE");
}
