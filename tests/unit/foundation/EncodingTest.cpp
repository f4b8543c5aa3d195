/*
 * Checks conversion between UTF-8, UTF-16 and code pages at three levels: free functions on
 * strings, free functions on raw buffers, and the shared Encoding objects looked up by code page
 * number. Malformed input is expected to yield "?" or to be dropped rather than throw, while a bad
 * range or a short array does throw. The last part maps locale names to ANSI code pages, directly
 * and through LC_ALL.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/CLREncoding.h"
#include "foundation/CRFunctions.h"
#include "platform/Strings.h"

namespace {

// Takes ints so that values above 0x7F can be listed without a cast, and appends them one by one
// so that a zero byte would not end the string.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TBytes Bytes(std::initializer_list<int> bytes) {
  TBytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace

TEST(Utf8, DecodeTable) {
  struct Case { std::string in; std::u16string out; };
  // A worked case: E4 B8 AD carries the bits 4, 38 and 2D, and 0x4000 + 0xE00 + 0x2D gives U+4E2D.
  // A malformed sequence gives one "?" for the whole sequence, not one for each byte, so the five
  // bytes starting with F8 still make a single "?".
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {B({0xC3, 0xA9}), u"\u00E9"},
      {B({0xE4, 0xB8, 0xAD}), u"\u4E2D"},
      {B({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {B({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
      {B({0xC0, 0x80}), u"?"},                    // overlong
      {B({0xED, 0xA0, 0x80}), u"?"},              // surrogate
      {B({0xEF, 0xBF, 0xBE}), u"?"},              // above U+FFFD
      {B({0xF4, 0x90, 0x80, 0x80}), u"?"},        // above U+10FFFF
      {B({0x80}), u"?"},                          // stray continuation
      {B({0x41, 0x80, 0x42}), u"A?B"},
      {B({0xF8, 0x88, 0x80, 0x80, 0x80}), u"?"},  // five-byte form
      // Cut short: one "?", then the interrupting byte.
      {B({0xE4, 0xB8, 0x41}), u"?A"},
      {B({0xE4, 0x41}), u"?A"},
      {B({0xF4, 0x8F, 0xBF}), u"?"},
      {B({0x61, 0xE4, 0xB8}), u"a?"},
      {B({0xC3}), u"?"},
      {B({0xC3, 0xC3, 0xA9}), u"?\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Utf8, EncodeTable) {
  EXPECT_EQ(EncodeUtf8(u"\U0001F600"), B({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(EncodeUtf8(u"a\u00E9\u4E2D"), "a" + B({0xC3, 0xA9, 0xE4, 0xB8, 0xAD}));
  std::u16string lone = u"a";
  lone.push_back(char16_t(0xD800));
  lone += u"b";
  lone.push_back(char16_t(0xDC00));
  EXPECT_EQ(EncodeUtf8(lone), "ab");
  EXPECT_EQ(EncodeUtf8(u""), "");
}

TEST(Utf8, IncompleteTail) {
  const uint8_t cut[] = {'a', 0xE4, 0xB8};
  const uint8_t whole[] = {'a', 0xE4, 0xB8, 0xAD};
  const uint8_t ascii[] = {'a', 'b'};
  const uint8_t lead[] = {'a', 0xF0};
  // The result is the number of bytes at the end to hold back until more input arrives. E4
  // announces three bytes and two are there, so 2; a lone F0 gives 1, and a complete character
  // gives 0.
  EXPECT_EQ(IncompleteUtf8Tail(cut, 3), 2);
  EXPECT_EQ(IncompleteUtf8Tail(whole, 4), 0);
  EXPECT_EQ(IncompleteUtf8Tail(ascii, 2), 0);
  EXPECT_EQ(IncompleteUtf8Tail(lead, 2), 1);
  EXPECT_EQ(IncompleteUtf8Tail(cut, 0), 0);
}

TEST(Encodings, SharedObjects) {
  // These compare pointers: asking by number or by name must reach the same object, and code page
  // 0 means UTF-8 here.
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::Default());
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_EQ(Encoding::GetEncoding(0), Encoding::UTF8());
  Encoding* a = Encoding::GetEncoding(1252);
  ASSERT_NE(a, nullptr);
  // A code page without a named accessor is also created once and then reused.
  EXPECT_EQ(a, Encoding::GetEncoding(1252));
  EXPECT_TRUE(a->IsSingleByte);
  EXPECT_FALSE(Encoding::Default()->IsSingleByte);
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte);
  // An unknown code page gives null rather than an exception, so callers have to check the result.
  EXPECT_EQ(Encoding::GetEncoding(12345), nullptr);
}

TEST(Encodings, Utf16) {
  // Five bytes hold two whole UTF-16 units; the odd last byte is ignored.
  EXPECT_EQ(Encoding::Unicode()->GetWideStringRange(Bytes({0x41, 0, 0x42, 0, 0x43}), 0, 5), u"AB");
  TBytes be = Bytes({0x00, 0x41, 0x00, 0x42});
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideStringRange(be, 0, 4), u"AB");
  // Offset and count are in bytes, so 2, 2 selects the second character.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideStringRange(be, 2, 2), u"B");
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytesFromWide(u"AB"), be);
  EXPECT_EQ(Encoding::Unicode()->GetBytesFromWide(u"A\u4E2D"), Bytes({0x41, 0, 0x2D, 0x4E}));
  // Upper bounds for sizing buffers: three bytes for each UTF-16 unit, 10 * 3 = 30, and 7 / 2
  // rounded down gives 3 units.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(10), 30);
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(7), 3);
  // 8-bit text (UTF-8 process code page) through UTF-16 bytes and back.
  std::string text = "x" + B({0xC3, 0xA9});
  EXPECT_EQ(Encoding::Unicode()->GetString(Encoding::Unicode()->GetBytes(text)), text);
  // Offset 2 plus count 4 needs six bytes and the array has four.
  EXPECT_THROW(Encoding::Unicode()->GetWideStringRange(be, 2, 4), ERangeError);
}

TEST(Encodings, Utf8Object) {
  TBytes bad = Bytes({0x61, 0xFF, 0xE4, 0xB8});
  // 8-bit text is passed through byte for byte, even when it is not valid UTF-8. The wide
  // conversion of the same bytes below does replace: one "?" for FF and one for the cut-off E4 B8.
  EXPECT_EQ(Encoding::UTF8()->GetStringRange(bad, 0, 4), B({0x61, 0xFF, 0xE4, 0xB8}));
  EXPECT_EQ(Encoding::UTF8()->GetWideStringRange(bad, 0, 4), u"a??");
  EXPECT_EQ(Encoding::UTF8()->BytesRangeToString(Bytes({'a', 'b', 'c'}), 1, 2), "bc");
  TBytes small(3, 0xEE);
  EXPECT_THROW(
      {
        try {
          // The character index counts from 1. Both characters need 3 + 1 = 4 bytes and the array
          // has 3. The exception is thrown on after its message is checked, so that EXPECT_THROW
          // still sees it.
          Encoding::UTF8()->GetBytesFromWideInto(u"\u4E2Dx", 1, 2, small, 0);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Invalid buffer length");
          throw;
        }
      },
      Exception);
  // The size is checked before anything is stored, so a refused call leaves the array as it was.
  EXPECT_EQ(small, TBytes(3, 0xEE));
  EXPECT_EQ(Encoding::UTF8()->GetBytesFromWideInto(u"\u4E2Dx", 1, 1, small, 0), 3);
  EXPECT_EQ(small, Bytes({0xE4, 0xB8, 0xAD}));
}

TEST(Encodings, CodePages) {
  Encoding* cp1252 = Encoding::GetEncoding(1252);
  EXPECT_EQ(cp1252->GetBytesFromWide(u"\u20AC"), Bytes({0x80}));
  EXPECT_EQ(cp1252->GetWideString(Bytes({0x80, 0x41})), u"\u20ACA");
  // A character that the code page lacks, here a Cyrillic letter, becomes "?".
  EXPECT_EQ(cp1252->GetBytesFromWide(u"\u0416"), Bytes({'?'}));
  Encoding* cp932 = Encoding::GetEncoding(932);
  ASSERT_NE(cp932, nullptr);
  EXPECT_FALSE(cp932->IsSingleByte);
  // 0x82 opens a two-byte character in this code page; with no second byte it turns into "?".
  EXPECT_EQ(cp932->GetWideString(Bytes({0x41, 0x82})), u"A?");
  EXPECT_EQ(cp932->GetWideString(Bytes({0x82, 0xA0})), u"\u3042");
  // Double-byte and Unicode code pages are not single-byte, whatever their family.
  for (int cp : {932, 936, 20936, 52936, 54936, 1200, 65001}) EXPECT_FALSE(IsSingleByteCodePage(cp)) << cp;
  for (int cp : {1252, 1251, 28591, 20127, 437}) EXPECT_TRUE(IsSingleByteCodePage(cp)) << cp;
  // Convert between two encodings.
  EXPECT_EQ(Encoding::Convert(cp1252, Encoding::UTF8(), Bytes({0x80})), Bytes({0xE2, 0x82, 0xAC}));
  // Index 1 and count 2 select part of the input, and the range applies even when source and
  // target are the same encoding.
  EXPECT_EQ(Encoding::Convert(cp1252, cp1252, Bytes({1, 2, 3}), 1, 2), Bytes({2, 3}));
}

TEST(Encodings, LocaleAnsiCodePage) {
  struct Case { const char* id; int cp; };
  // The script decides before the region: zh-Hans_HK gives 936. A region counts where it is known,
  // as in zh_TW; zh_XX falls back to 936 and an unknown language to 1252.
  const Case cases[] = {{"ru_RU", 1251}, {"sr-Latn_RS", 1250}, {"zh_TW", 950}, {"zh-Hans_HK", 936},
                        {"de_DE", 1252}, {"zh_XX", 936},       {"", 1252},     {"ja_JP", 932},
                        {"C", 1252},     {"POSIX", 1252},      {"el", 1253},   {"zz_ZZ", 1252}};
  for (const auto& c : cases) EXPECT_EQ(GetLocaleAnsiCodePageFor(c.id), c.cp) << c.id;
  // Through the environment: codeset and modifier are dropped.
  const char* saved = getenv("LC_ALL");
  // Copied because setenv may invalidate the text that getenv returned; afterwards the old pointer
  // is used just to tell whether the variable was set.
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "zh_TW.UTF-8", 1);
  EXPECT_EQ(GetLocaleAnsiCodePage(), 950);
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_EQ(GetLocaleAnsiCodePage(), 1251);
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(GetLocaleAnsiCodePage(), 1252);
  if (saved) setenv("LC_ALL", keep.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(Utf8, IntoBuffers) {
  const std::u16string w = u"a\u00e9\u4e2d";  // 1 + 2 + 3 bytes
  char buf[8];
  // A null buffer asks for the size needed: 1 + 2 + 3 = 6 bytes.
  EXPECT_EQ(WideBufToUtf8Buf(nullptr, 0, w.data(), 3), 6);
  EXPECT_EQ(WideBufToUtf8Buf(buf, 8, w.data(), 3), 6);
  EXPECT_EQ(std::string(buf, 6), "a\xC3\xA9\xE4\xB8\xAD");
  // The last character does not fit: one "?" instead.
  EXPECT_EQ(WideBufToUtf8Buf(buf, 4, w.data(), 3), 4);
  // Three of the four bytes are used, and the last character needs three more, so "?" fills the
  // remaining one.
  EXPECT_EQ(std::string(buf, 4), "a\xC3\xA9?");
  // Too small even for the others: cut at a character boundary.
  EXPECT_EQ(WideBufToUtf8Buf(buf, 2, w.data(), 3), 2);
  EXPECT_EQ(std::string(buf, 2), "a?");
  // A negative size writes nothing and returns 0; it does not act as a size query.
  EXPECT_EQ(WideBufToUtf8Buf(buf, -1, w.data(), 3), 0);
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Utf8BufToWideBuf(nullptr, 0, "a\xC3\xA9", 3), 2);
  EXPECT_EQ(Utf8BufToWideBuf(wide, 4, "a\xC3\xA9", 3), 2);
  EXPECT_EQ(wide[1], u'\u00e9');
  EXPECT_EQ(Utf8BufToWideBuf(wide, 1, "a\xC3\xA9", 3), 1);
  EXPECT_EQ(Utf8BufToWideBuf(wide, -1, "a\xC3\xA9", 3), 0);
  EXPECT_EQ(wide[1], u'\u00e9');
}
