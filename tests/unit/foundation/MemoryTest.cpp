/*
 * Checks the string builders, raw memory access, array copies and the memory stream, with most
 * cases placed at the edge of a buffer. Length and capacity are separate in the builder, as are
 * size, position and allocated data in the stream, and the tests move one while watching the
 * others. Array arguments are checked against their length and raise ERangeError, without a
 * partial write.
 */
#include <gtest/gtest.h>

#include "foundation/CLRMemory.h"

TEST(StringBuilder, Growth) {
  // Growth has to work from a capacity of zero, where multiplying alone would stay at zero.
  AnsiStringBuilder b(0);
  b.AppendChar('a');
  EXPECT_EQ(b.Capacity(), 1);
  b.AppendChar('b');
  EXPECT_EQ(b.Capacity(), 2);
  AnsiStringBuilder c(4);
  c.Append("0123456789");
  EXPECT_EQ(c.Capacity(), 12);
  EXPECT_EQ(c.GetText(), "0123456789");
  // Appending an empty string changes nothing; a null builder further down is accepted in the same
  // way.
  c.Append("");
  c.AppendRepeated('x', 3);
  c.Insert(0, "<");
  EXPECT_EQ(c.GetText(), "<0123456789xxx");
  AnsiStringBuilder d(1024);
  d.AppendBuilder(&c);
  d.AppendBuilder(nullptr);
  EXPECT_EQ(d.GetText(), c.GetText());
}

TEST(StringBuilder, Replace) {
  struct Case { const char *text, *from, *to, *out; };
  // Replaced text is not scanned again: "aab" with ab->b gives "ab", not "b", and a->aa ends after
  // two replacements instead of running on. An empty search text leaves the content alone. The
  // lengths cover equal, shorter and longer replacements, which shift the tail differently.
  const Case cases[] = {
      {"aab", "ab", "b", "ab"},   {"aa", "a", "aa", "aaaa"},   {"abc", "", "x", "abc"},
      {"xyab", "ab", "cd", "xycd"}, {"xyab", "ab", "c", "xyc"}, {"xyab", "ab", "cde", "xycde"},
      {"abab", "ab", "", ""},     {"a", "abc", "x", "a"},
  };
  for (const auto& k : cases) {
    AnsiStringBuilder b(2);
    b.Append(k.text);
    b.Replace(k.from, k.to);
    EXPECT_EQ(b.GetText(), k.out) << k.text << " " << k.from << "->" << k.to;
  }
  WideStringBuilder w(0);
  w.Append(u"aab");
  w.Replace(u"ab", u"b");
  EXPECT_EQ(w.GetText(), u"ab");
}

TEST(StringBuilder, SetLengthAndGetChar) {
  AnsiStringBuilder b(8);
  b.Append("a, b, ");
  // The usual way to drop a trailing separator: 6 - 2 = 4 keeps "a, b".
  b.SetLength(b.Length() - 2);
  EXPECT_EQ(b.GetText(), "a, b");
  // GetChar is limited by capacity, not by length, so shortened content is still readable; outside
  // the capacity it returns 0.
  EXPECT_EQ(b.GetChar(4), ',');  // left over from earlier content
  EXPECT_EQ(b.GetChar(-1), 0);
  EXPECT_EQ(b.GetChar(b.Capacity()), 0);
  b.SetLength(0);
  EXPECT_EQ(b.GetText(), "");
}

TEST(Marshal, TypedAccess) {
  // The two leading bytes are equal, so the 16-bit results do not depend on byte order.
  uint8_t buf[16] = {0xFF, 0xFF, 0, 0};
  EXPECT_EQ(Marshal::ReadInt8(buf), -1);
  EXPECT_EQ(Marshal::ReadByte(buf), 255);
  EXPECT_EQ(Marshal::ReadInt16(buf), -1);
  EXPECT_EQ(Marshal::ReadUInt16(buf), 65535);
  Marshal::WriteInt64At(buf, 8, -2);
  EXPECT_EQ(Marshal::ReadInt64At(buf, 8), -2);
  // -2 is FE FF FF ... with the low byte first.
  EXPECT_EQ(buf[8], 0xFE);
  Marshal::WriteDouble(buf, 1.5);
  EXPECT_EQ(Marshal::ReadDouble(buf), 1.5);
  const char* p = Marshal::StringToPtrAnsi(std::string());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(*Marshal::StringToPtrUni(std::u16string()), 0);
  void* block = Marshal::AllocMemory(4);
  block = Marshal::ReallocMemory(block, 64);
  Marshal::FreeMemory(block);
  TBytes bytes = {1, 2, 3, 4, 5};
  // Source and target overlap by three bytes. A plain forward byte copy would spread the first
  // value and give all ones, so the copy must behave like memmove.
  Buffer::BlockCopy(bytes.data(), 0, bytes.data(), 1, 4);  // overlapping
  EXPECT_EQ(bytes, (TBytes{1, 1, 2, 3, 4}));
  EXPECT_EQ(BitConverter::ToInt32(BitConverter::GetBytes<int32_t>(-7), 0), -7);
}

TEST(MemoryStream, ReadsStopAtSize) {
  MemoryStream s(0);
  s.Write(TBytes{1, 2, 3}, 0, 3);
  EXPECT_EQ(s.ToArray(), (TBytes{1, 2, 3}));
  s.Seek(1, MemoryStream::soBeginning);
  // ToArray stops at the position, not at the size, so moving back to 1 leaves one byte.
  EXPECT_EQ(s.ToArray(), (TBytes{1}));
  TBytes out(10, 0xEE);
  // The position is 1 and the size 3, so two bytes remain, whatever was asked for.
  EXPECT_EQ(s.Read(out, 0, 10), 2);  // not the allocated size
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 0xEE);
  EXPECT_EQ(s.Read(out, 0, 10), 0);
  EXPECT_EQ(s.Seek(-1, MemoryStream::soEnd), 2);
  EXPECT_EQ(s.ReadByte(), 3);
  EXPECT_EQ(s.ReadByte(), -1);
  // A seek past the end is cut to the size.
  EXPECT_EQ(s.Seek(100, MemoryStream::soBeginning), 3);
}

TEST(MemoryStream, ReleasedDataIsNeverReadOrWrittenPast) {
  MemoryStream s(0);
  s.Write(TBytes{1, 2, 3, 4}, 0, 4);
  s.Seek(1, MemoryStream::soBeginning);
  s.ReleaseData();  // Size and Position stay
  EXPECT_EQ(s.Size(), 4);
  TBytes out(4, 0xEE);
  // Size still says 4 and the position 1, but there is no data behind them, so reads must report
  // the end.
  EXPECT_EQ(s.Read(out, 0, 4), 0);
  EXPECT_EQ(s.ReadByte(), -1);
  EXPECT_TRUE(s.ToArray().empty());
  s.WriteByte(9);  // allocates again
  s.Write(TBytes{7, 8}, 0, 2);
  s.Seek(1, MemoryStream::soBeginning);
  // The writes put 9, 7 and 8 at positions 1 to 3 and the size is still 4, so three bytes follow
  // position 1.
  EXPECT_EQ(s.Read(out, 0, 4), 3);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[2], 8);
}

TEST(MemoryBounds, ArraySidesAreChecked) {
  TBytes four = {1, 2, 3, 4}, two(2, 0);
  uint8_t raw[8] = {};
  // Source side: 3 + 2 = 5 exceeds four elements. The next line breaks the target side instead,
  // with 1 + 2 = 3 over two.
  EXPECT_THROW(Buffer::BlockCopyBytes(four, 3, two, 0, 2), ERangeError);
  EXPECT_THROW(Buffer::BlockCopyBytes(four, 0, two, 1, 2), ERangeError);
  EXPECT_THROW(Buffer::BlockCopyBytesToPtr(four, -1, raw, 0, 1), ERangeError);
  EXPECT_THROW(Buffer::BlockCopyPtrToBytes(raw, 0, two, 0, 3), ERangeError);
  EXPECT_THROW(Buffer::GetByte(two, 2), ERangeError);
  EXPECT_THROW(Buffer::SetByte(two, -1, 0), ERangeError);
  EXPECT_THROW(Marshal::CopyFromArray(four, 2, raw, 3), ERangeError);
  EXPECT_THROW(Marshal::CopyToArray(raw, two, 1, 2), ERangeError);
  // Four bytes from index 1 would end one past the array.
  EXPECT_THROW(BitConverter::ToInt32(four, 1), ERangeError);
  // None of the refused copies above stored anything.
  EXPECT_EQ(two, (TBytes{0, 0}));
  MemoryStream s(0);
  EXPECT_THROW(s.Write(four, 2, 3), ERangeError);
  EXPECT_EQ(s.Size(), 0);
  s.Write(four, 0, 4);
  s.Seek(0, MemoryStream::soBeginning);
  EXPECT_THROW(s.Read(two, 1, 4), ERangeError);
  AnsiStringBuilder b(4);
  // The start counts from 0: 2 + 2 passes the three characters, while 1, 2 selects "bc".
  EXPECT_THROW(b.AppendRange("abc", 2, 2), ERangeError);
  b.AppendRange("abc", 1, 2);
  EXPECT_EQ(b.GetText(), "bc");
}
