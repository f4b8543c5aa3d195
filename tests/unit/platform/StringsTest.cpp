/*
 * Checks text conversion between UTF-8, UTF-16 and code pages, the choice of the process code page
 * from the locale, ASCII case and trimming helpers, Format, and assertion messages. Conversions
 * replace what they cannot represent, while an unknown code page or a bad format raises
 * EConvertError. The locale tests change environment variables that the whole process shares, so
 * their fixture saves and restores them and resets the code page after each change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

TEST(Strings, Utf8RoundTripAndCutShortSequences) {
  // The text holds characters of one to four UTF-8 bytes; the last one is a surrogate pair in
  // UTF-16.
  std::u16string w = u"Grüße 中文 \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(w)), w);
  // E4 B8 is the start of a 3-byte sequence cut short by 'A'.
  EXPECT_EQ(Utf8ToWide("\xE4\xB8" "A"), u"?A");
  EXPECT_EQ(Utf8ToWide("\xFF" "b"), u"?b");
  EXPECT_EQ(Utf8ToWide("\xC3"), u"?");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "?");
  const char16_t loneLow[] = {u'a', 0xDC00, u'b'};
  // With the second argument given, the unpaired surrogate disappears instead of becoming a
  // question mark as in the call above.
  EXPECT_EQ(WideToUtf8(std::u16string_view(loneLow, 3), ""), "ab");
  // Runs of ASCII before, between and after other characters.
  EXPECT_EQ(WideToUtf8(u"ab\u00e9cd\U0001F600e"), "ab\xC3\xA9" "cd\xF0\x9F\x98\x80" "e");
  EXPECT_EQ(Utf8ToWide("ab\xC3\xA9" "cd\xF0\x9F\x98\x80" "e"), u"ab\u00e9cd\U0001F600e");
  EXPECT_EQ(Utf8ToWide("abc\xC3"), u"abc?");
  const char16_t loneHigh[] = {u'a', u'b', 0xD800, u'c', u'd'};
  EXPECT_EQ(WideToUtf8(std::u16string_view(loneHigh, 5)), "ab?cd");
  // The readers' differences: lead bytes outside C2..F4 and the top of the
  // three-byte range.
  TUtf8DecodeRules strict;
  // By default C0 and 80 are each replaced, giving two marks. With this rule the high bits of the
  // lead byte set the length, so C0 80 is taken as one sequence of two bytes and F8 as one of
  // five, with a single mark each.
  strict.SequenceByLeadingBits = true;
  // EF BF BE encodes U+FFFE, just above this limit, so the strict reader replaces it while the
  // default one lets it through.
  strict.MaxThreeByte = 0xFFFD;
  EXPECT_EQ(Utf8ToWide("\xC0\x80" "a"), u"??a");
  EXPECT_EQ(Utf8ToWide("\xC0\x80" "a", strict), u"?a");
  EXPECT_EQ(Utf8ToWide("\xF8\x88\x80\x80\x80" "a", strict), u"?a");
  EXPECT_EQ(Utf8ToWide("\xEF\xBF\xBE"), std::u16string(1, char16_t(0xFFFE)));
  EXPECT_EQ(Utf8ToWide("\xEF\xBF\xBE", strict), u"?");
}

// Each pair is checked in both directions, so only text that converts without loss belongs here.
struct CodePageCase {
  int codePage;
  std::u16string wide;
  std::string bytes;
};

TEST(Strings, WellFormedUtf8IsTheUtf8ThatConvertsOneToOne) {
  struct Case {
    const char* text;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"plain ascii, longer than a word", true},
      {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
      {"\xC0\x80", false},                                    // overlong
      {"\xE0\x80\xAF", false},                               // overlong, 3 bytes
      {"\xED\xA0\x80", false},                               // a surrogate
      {"\xF4\x90\x80\x80", false},                          // beyond U+10FFFF
      {"abcdefgh\xE2\x82", false},                            // cut short at the end
      {"\xE2\x82x", false},                                   // cut short inside
      {"\x80", false},                                         // stray continuation
      {"\xFF", false},
  };
  // The text is passed as a plain C string and ends at its first zero byte, so a case with an
  // embedded zero would be cut short.
  for (const Case& c : cases) EXPECT_EQ(IsWellFormedUtf8(c.text), c.wellFormed) << c.text;
}

TEST(Strings, CodePageRoundTrips) {
  const CodePageCase cases[] = {
      {1252, u"Caf\u00e9 \u20ac", "Caf\xE9 \x80"},
      {936, u"\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},
      {65001, u"\u00e9", "\xC3\xA9"},
      {28591, u"\u00ff", "\xFF"},
  };
  for (const auto& c : cases) {
    // Adds the code page to the message of a failed check, as the loop alone would not show which
    // case it was.
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(WideToAnsi(c.wide, c.codePage), c.bytes);
    EXPECT_EQ(AnsiToWide(c.bytes, c.codePage), c.wide);
  }
}

TEST(Strings, UnconvertibleCharactersBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"a\u4e2db", 1252), "a?b");
  // The emoji takes two UTF-16 units but becomes one question mark, so replacement works by
  // character and not by unit.
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y", 1252), "x?y");
  // Code page 936 does contain this letter, as two bytes, so it is converted and not replaced.
  EXPECT_EQ(WideToAnsi(u"\u00e9", 936), "\xA8\xA6");
  // 0x81 is unassigned in 1252; a lone lead byte in 936 cannot be read.
  EXPECT_EQ(AnsiToWide("a\x81z", 1252), u"a?z");
  EXPECT_EQ(AnsiToWide("a\xD6", 936), u"a?");
  EXPECT_EQ(ConvertCodePage("\xE9t\xE9", 1252, 65001), "\xC3\xA9t\xC3\xA9");
}

TEST(Strings, UnknownCodePageIsAnError) {
  EXPECT_THROW(CodePageName(4711), EConvertError);
  EXPECT_THROW(AnsiToWide("x", 4711), EConvertError);
  // The query answers false where the conversions raise, so it can be used to test a number first.
  EXPECT_FALSE(IsKnownCodePage(4711));
  EXPECT_TRUE(IsKnownCodePage(1252));
}

// Text converts by copying only where the code page keeps ASCII as it is.
TEST(Strings, AsciiStandsForItselfOnlyWhereTheConverterSaysSo) {
  const std::pair<int, bool> cases[] = {
      {1252, true}, {65001, true}, {932, true}, {20866, true}, {28591, true},
      {1200, false},   // two bytes a character
      {50220, false},  // escape sequences switch character sets
      {37, false},     // EBCDIC
      {4711, false},   // unknown
  };
  for (auto [codePage, expected] : cases) {
    EXPECT_EQ(AsciiStandsForItself(codePage), expected) << codePage;
    // The second call must agree with the first, so an answer kept from the first call cannot
    // differ from a fresh one.
    EXPECT_EQ(AsciiStandsForItself(codePage), expected) << codePage << ", asked again";
  }
}

// Clears the three locale variables before each test, so the outcome does not depend on the
// machine's settings, and puts them back afterwards.
class LocaleEnv : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(n);
      // The value is copied before unsetenv, since the pointer from getenv may not survive a
      // change of the environment. nullopt marks a variable that was not set, which TearDown must
      // remove and not set to empty text.
      FSaved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (auto& [n, v] : FSaved) {
      if (v) setenv(n, v->c_str(), 1);
      else unsetenv(n);
    }
    // Without this, a code page chosen from the test's variables could stay in force for later
    // tests.
    ResetProcessCodePage();
  }
  // A null value leaves the variable as it is, which after SetUp means unset. Variables set by
  // earlier calls remain, and that is how the test can check which one takes precedence.
  int CodePageWith(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    ResetProcessCodePage();
    return ProcessCodePage();
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> FSaved;
};

TEST_F(LocaleEnv, ProcessCodePageFollowsTheLocale) {
  EXPECT_EQ(CodePageWith("LANG", nullptr), CP_UTF8);
  EXPECT_EQ(CodePageWith("LANG", "C"), CP_UTF8);
  EXPECT_EQ(CodePageWith("LANG", "POSIX"), CP_UTF8);
  // ANSI_X3.4-1968 is a formal name of ASCII, so it is treated like the C locale.
  EXPECT_EQ(CodePageWith("LANG", "en_US.ANSI_X3.4-1968"), CP_UTF8);
  EXPECT_EQ(CodePageWith("LANG", "de_DE.ISO-8859-1"), 28591);
  EXPECT_EQ(LocaleIdentifier(), "de_DE");
  // LC_CTYPE wins over LANG, LC_ALL over both.
  EXPECT_EQ(CodePageWith("LC_CTYPE", "zh_CN.GBK"), 936);
  EXPECT_EQ(CodePageWith("LC_ALL", "de_DE.UTF-8@euro"), CP_UTF8);
  // Both the encoding and the modifier after @ are cut off the name.
  EXPECT_EQ(LocaleIdentifier(), "de_DE");
}

TEST(Strings, AsciiCaseOnlyTouchesAsciiLetters) {
  EXPECT_EQ(AsciiUpperCase("abc\xE9z"), "ABC\xE9Z");
  EXPECT_EQ(AsciiCompareText("abc", "ABD"), -1);
  EXPECT_TRUE(AsciiSameText("Select", "SELECT"));
  // These bytes are the two cases of one letter in code page 1252, but outside ASCII they count as
  // different.
  EXPECT_FALSE(AsciiSameText("\xE9", "\xC9"));
  // The wide version does go beyond ASCII, yet ß stays, so the length does not change.
  EXPECT_EQ(WideUpperCase(u"straße é"), u"STRAßE É");
}

TEST(Strings, TrimTextDropsBlanksAndControlsAtTheEnds) {
  EXPECT_EQ(TrimText(" \t\r\n a b\x01 "), "a b");
  // The explicit length is needed because the text itself starts and ends with a zero byte.
  EXPECT_EQ(TrimText(std::string_view("\0x\0", 3)), "x");
  EXPECT_EQ(TrimText("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 stay
  EXPECT_EQ(TrimText(" \t "), "");
}

TEST(Format, Directives) {
  EXPECT_EQ(Format("%s (%s, line %d)", "msg", "Unit", 12), "msg (Unit, line 12)");
  EXPECT_EQ(Format("%d-%d-%d", 2020, 2, 30), "2020-2-30");
  // Precision pads a number with zeros on the left, whereas for %s it is a maximum length: "abc"
  // under %.2s gives "ab".
  EXPECT_EQ(Format("%.2d:%.3d", 5, 7), "05:007");
  EXPECT_EQ(Format("%x %.8X %u", 255, 0xABCDu, -1), "FF 0000ABCD 4294967295");
  EXPECT_EQ(Format("[%5s][%-5s][%.2s]", "ab", "ab", "abc"), "[   ab][ab   ][ab]");
  // Without a precision %f and %n show two decimals, and %n also groups the thousands.
  EXPECT_EQ(Format("%f %.3f %g %n", 1.5, 2.0, 0.1, 1234567.891), "1.50 2.000 0.1 1,234,567.89");
  EXPECT_EQ(Format("%g %e", 1e20, 12.5), "1E20 1.25000000000000E+001");
  // The number before the colon picks the argument, counted from 0.
  EXPECT_EQ(Format("100%% %1:s %0:s", "a", "b"), "100% b a");
  // The expected text is computed and not spelled out in bytes, so the check does not fix the
  // default code page.
  EXPECT_EQ(Format("%s", std::u16string(u"\u00e9")), WideToAnsi(u"\u00e9"));
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
  EXPECT_EQ(Format("%d", int64_t(-9223372036854775807LL - 1)), "-9223372036854775808");
}

// Covers a wrong argument type, too few arguments, an unknown directive and a percent sign at the
// end of the text.
TEST(Format, MismatchRaisesInsteadOfReadingGarbage) {
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s %s", "one"), EConvertError);
  EXPECT_THROW(Format("%q", 1), EConvertError);
  EXPECT_THROW(Format("50%", 1), EConvertError);
}

TEST(Exceptions, AssertionMessage) {
  try {
    AssertionFailed("", "src/memdata/MemData.cpp", 42);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failed (MemData.cpp, line 42)");
  }
  try {
    ACCESS_ASSERT_MSG(1 == 2, "Bad state");
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
    FAIL();
  } catch (const Exception& e) {
    // The macro adds file and line itself, so only the part before them is compared.
    EXPECT_NE(e.Message().find("Bad state ("), std::string::npos);
  }
}

}  // namespace
