#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Collation.h"

using namespace std::string_literals;

namespace {

struct CollationCase {
  std::u16string A, B;
  int Expected;  // sign of CollateWide(A, B)
  int ExpectedIgnoreCase;
};

}  // namespace

// Under the C locale the collation is the code-point order: a character
// beyond U+FFFF (a surrogate pair, code units D800..) sorts after U+FFFD,
// where a code-unit order would put it first. Texts equal to the collation
// are ordered by code unit, so only identical texts are equal.
TEST(Collation, OrderAndTies) {
  ASSERT_TRUE(SetCollationLocale("C"));
  const std::u16string pair = u"\U00010000";
  const CollationCase cases[] = {
      {u"", u"", 0, 0},
      {u"abc", u"abc", 0, 0},
      {u"a", u"b", -1, -1},
      {u"ab", u"a", 1, 1},
      {u"a", u"A", 1, 0},
      {u"\uFFFD", pair, -1, -1},
      {u"a\u0000b"s, u"a\u0000b"s, 0, 0},
      {u"a\u0000b"s, u"a\u0000c"s, -1, -1},  // compared past an embedded zero
      {u"a", u"a\u0000"s, -1, -1},
      {std::u16string{u'x', char16_t(0xD800)}, std::u16string{u'x', char16_t(0xD800)}, 0, 0},
      {std::u16string{char16_t(0xD800)}, u"\uFFFD", -1, -1},  // a lone surrogate compares as itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollateWide(c.A, c.B), c.Expected);
    EXPECT_EQ(CollateWide(c.B, c.A), -c.Expected);
    EXPECT_EQ(CollateWideIgnoreCase(c.A, c.B), c.ExpectedIgnoreCase);
    EXPECT_EQ(CollateWideIgnoreCase(c.B, c.A), -c.ExpectedIgnoreCase);
  }
  EXPECT_FALSE(SetCollationLocale("xx_NOT_A_LOCALE.UTF-8"));
  ASSERT_TRUE(SetCollationLocale(""));
}

// Under a language locale, letters sort by the language's rules and texts
// the collation holds equal (an ignorable soft hyphen) still differ.
TEST(Collation, LanguageLocaleWhenInstalled) {
  if (!SetCollationLocale("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not installed";
  EXPECT_EQ(CollateWide(u"a", u"B"), -1);
  EXPECT_EQ(CollateWide(u"B", u"a"), 1);
  std::u16string plain = u"ab", hyphen = u"a\u00ADb";
  EXPECT_NE(CollateWide(plain, hyphen), 0);
  EXPECT_EQ(CollateWide(plain, hyphen), -CollateWide(hyphen, plain));
  std::vector<std::u16string> words = {u"b", u"A", u"a", u"B"};
  std::sort(words.begin(), words.end(), [](const auto& x, const auto& y) { return CollateWide(x, y) < 0; });
  EXPECT_EQ(words, (std::vector<std::u16string>{u"a", u"A", u"b", u"B"}));
  ASSERT_TRUE(SetCollationLocale(""));
}
