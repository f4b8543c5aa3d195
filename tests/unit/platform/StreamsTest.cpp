/*
 * Checks the memory and file streams through the operations they share: reading, writing, seeking
 * and resizing. Read reports how much it got, while ReadBuffer demands the full count and raises,
 * and the tests keep these two contracts apart. Every transfer moves the stream's position, so
 * most steps set it first and depend on the size left by the step before. The file tests run in a
 * fresh temporary directory and also cover open errors and the locks that the share modes take.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

// Allocates count bytes, then cuts the string to what the stream delivered, so a short read shows
// up as a shorter string. A negative count must not be passed, because it would become a huge
// size_t.
std::string Read(TStream& s, int64_t count) {
  std::string out(static_cast<size_t>(count), '\0');
  out.resize(static_cast<size_t>(s.Read(out.data(), count)));
  return out;
}

TEST(MemoryStream, ReadsStopAtSizeNotCapacity) {
  TMemoryStream m;
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(Read(m, 10), "");
  m.WriteBuffer("hello", 5);
  // The buffer is larger than the text, so a read limited by capacity would return bytes after
  // "hello" that were never written.
  EXPECT_GT(m.Capacity(), 5);
  EXPECT_EQ(m.Position(), 5);
  EXPECT_EQ(Read(m, 10), "");  // at the end
  m.SetPosition(1);
  EXPECT_EQ(Read(m, 100), "ello");
  m.SetPosition(0);
  char buf[8];
  EXPECT_THROW(m.ReadBuffer(buf, 6), EReadError);
  m.SetPosition(0);
  m.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // Shrinking keeps capacity but reads stop at the new size; old bytes do
  // not come back when it grows again.
  m.SetSize(2);
  // The position was 5 and is pulled back to the new end.
  EXPECT_EQ(m.Position(), 2);
  m.SetPosition(0);
  EXPECT_EQ(Read(m, 10), "he");
  m.SetSize(4);
  m.SetPosition(0);
  EXPECT_EQ(Read(m, 10), std::string("he\0\0", 4));

  // Writing past the end leaves a zero gap.
  m.Seek(2, soEnd);
  m.WriteBuffer("Z", 1);
  EXPECT_EQ(m.Size(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 7), std::string("he\0\0\0\0Z", 7));

  // Offsets count from the size of 7: -3 gives 4, and one further gives 5. Below, -8 would give -1
  // and is refused.
  EXPECT_EQ(m.Seek(-3, soEnd), 4);
  EXPECT_EQ(m.Seek(1, soCurrent), 5);
  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
  EXPECT_THROW(m.Seek(-8, soEnd), EStreamError);
  EXPECT_EQ(m.Position(), 5);  // a refused seek does not move
  EXPECT_EQ(m.Write("x", 0), 0);
  EXPECT_EQ(m.Read(buf, -1), 0);

  m.SetCapacity(1);  // never below the size
  EXPECT_EQ(m.Capacity(), 7);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, CopyFromAndLoad) {
  TMemoryStream a;
  std::string big(200000, 'x');
  // Changing letters, unlike a single fill character, let the comparison notice blocks copied in
  // the wrong order.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  a.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));

  TMemoryStream b;
  EXPECT_EQ(b.CopyFrom(a, 0), 200000);  // 0: whole source from its start
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Memory()), 200000), big);

  // Ten bytes remain from here, half of what the copy asks for.
  a.SetPosition(199990);
  TMemoryStream c;
  EXPECT_THROW(c.CopyFrom(a, 20), EReadError);  // the source ends early

  TMemoryStream d;
  // The whole source is loaded although its position no longer stands at the start, and the target
  // is left rewound to 0.
  d.LoadFromStream(a);
  EXPECT_EQ(d.Size(), 200000);
  EXPECT_EQ(d.Position(), 0);
  TMemoryStream e;
  d.SaveToStream(e);
  EXPECT_EQ(e.Size(), 200000);
}

class FileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/streamtestXXXXXX";
    // mkdtemp writes the final name into the array itself, so tmpl must be writable and FDir may
    // be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    FName = FDir + "/data.bin";
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string FDir, FName;
};

TEST_F(FileStreamTest, ShortReadsAreReported) {
  {
    TFileStream f(FName, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
  }
  TFileStream f(FName, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(f.Seek(6, soBeginning), 6);
  EXPECT_EQ(Read(f, 100), "6789");
  EXPECT_EQ(Read(f, 100), "");
  f.SetPosition(8);
  char buf[4];
  try {
    f.ReadBuffer(buf, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_THROW(f.Seek(-1, soBeginning), EStreamError);
  // Writing to a file opened for reading fails with the system's reason.
  EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
}

TEST_F(FileStreamTest, SizeChangesAndReadWrite) {
  { TFileStream f(FName, fmCreate); }
  TFileStream f(FName, fmOpenReadWrite);
  EXPECT_EQ(f.Size(), 0);
  f.SetSize(100);
  EXPECT_EQ(f.Size(), 100);
  EXPECT_EQ(f.Position(), 100);
  // Four bytes from 98 run two past the old end, which gives 102. After the cut to 99, byte 97 is
  // still a zero from the extension and byte 98 is the 'a'.
  f.SetPosition(98);
  f.WriteBuffer("abcd", 4);
  EXPECT_EQ(f.Size(), 102);
  f.SetSize(99);
  f.SetPosition(97);
  EXPECT_EQ(Read(f, 10), std::string("\0a", 2));
  TMemoryStream m;
  f.SetPosition(0);
  m.CopyFrom(f, 99);
  EXPECT_EQ(m.Size(), 99);
}

TEST_F(FileStreamTest, OpenErrorsAndLocks) {
  struct Case {
    std::string name;
    uint16_t mode;
    std::string prefix;
  };
  // On Linux a directory can be opened for reading, so the second case needs a check beyond a
  // successful open. In the last name the zero byte would end the path early for the system and
  // create "a" instead.
  const Case cases[] = {
      {FDir + "/missing.bin", fmOpenRead, "Unable to open file \"" + FDir + "/missing.bin\": "},
      {FDir, fmOpenRead, "Unable to open file \"" + FDir + "\": "},
      {FDir + "/no/such/dir.bin", fmCreate, "Unable to create file \"" + FDir + "/no/such/dir.bin\": "},
      {FDir + std::string("/a\0b", 4), fmCreate, "Unable to create file"},
  };
  for (const Case& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.name;
    } catch (const EFOpenError& e) {
      // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
      // system's own wording open.
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
    }
  }

  { TFileStream f(FName, fmCreate); }
  {
    // The locks conflict between two handles even inside one process, which lets a single test
    // play both sides.
    TFileStream exclusive(FName, fmOpenReadWrite | fmShareExclusive);
    EXPECT_THROW(TFileStream(FName, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(FName, fmOpenRead | fmShareExclusive), EFOpenError);
    TFileStream unlocked(FName, fmOpenRead | fmShareDenyNone);  // takes no lock
  }
  {
    // Two deny-write readers can share the file, but an exclusive open has to wait until both are
    // gone.
    TFileStream reader1(FName, fmOpenRead | fmShareDenyWrite);
    TFileStream reader2(FName, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(FName, fmOpenReadWrite | fmShareExclusive), EFOpenError);
  }
  TFileStream again(FName, fmOpenReadWrite | fmShareExclusive);  // locks went with the handles
}

}  // namespace
