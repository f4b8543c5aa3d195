/*
 * Checks the small helpers of DataUtils and CRFunctions: date encoding, trimming, bounded copies,
 * hex, text comparison, decimals, GUIDs, hashing, mail header dates and class membership. The
 * tests are mostly independent calls compared with literal results, and ErrorOf turns a thrown
 * Exception into its message for that purpose. The collation locale is the exception, since it
 * outlasts the call that sets it; the test that changes it sets it again at its end. A small
 * hierarchy of toy classes near the end serves the membership test, which sets identity of class
 * descriptors against equality of names.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/CRFunctions.h"
#include "foundation/DataUtils.h"
#include "platform/Bcd.h"
#include "platform/Collation.h"

namespace {
template <class F>
std::string ErrorOf(F f) {
  // Exceptions not derived from Exception pass through and fail the test.
  try { f(); } catch (const Exception& e) { return e.Message(); }
  return "(no error)";
}
TBcd Bcd(const char* text) { return StrToBcd(text); }
// True if a call of t.Start() compiles for T, which lets a test demand at compile time that a
// class has no such method.
template <class T>
concept CanStart = requires(T& t) { t.Start(); };
}  // namespace

TEST(DataUtils, TimeStamps) {
  // The day goes in the upper 32 bits and the milliseconds of the day in the lower. The cast to
  // unsigned matters for negative times: -1 widened as a signed value would set all the upper bits
  // and erase the day, and the message '5.-1' below could not come out.
  auto pack = [](int64_t date, int64_t time) { return (date << 32) | static_cast<uint32_t>(time); };
  // Day 693594 is 1899-12-30, the zero of TDateTime; 12 of 24 hours give 0.5. The day before it at
  // 06:00 is -1.25, since the fraction counts forward from midnight on negative days too.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(pack(693594, 12 * 3600000)), 0.5);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(pack(693593, 6 * 3600000)), -1.25);
  EXPECT_EQ(ErrorOf([&] { TimeStampToDateTime(pack(0, 0)); }), "'0.0' is not a valid timestamp");
  EXPECT_EQ(ErrorOf([&] { TimeStampToDateTime(pack(5, -1)); }), "'5.-1' is not a valid timestamp");
}

TEST(DataUtils, DateEncoding) {
  TDateTime v = 99;
  // 1900 is divisible by 100 but not by 400 and has no February 29; 2000 has one.
  EXPECT_FALSE(TryEncodeDateValue(1900, 2, 29, v));
  EXPECT_TRUE(TryEncodeDateValue(2000, 2, 29, v));
  EXPECT_EQ(v, 36585);
  EXPECT_TRUE(TryEncodeDateValue(1899, 12, 30, v));
  EXPECT_EQ(v, 0);
  // Years 0 and 10000 lie just outside the accepted range.
  EXPECT_FALSE(TryEncodeDateValue(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDateValue(10000, 1, 1, v));
  EXPECT_TRUE(TryEncodeDateTimeValue(1899, 12, 29, 6, 0, 0, 0, v));
  EXPECT_DOUBLE_EQ(v, -1.25);
  EXPECT_TRUE(TryEncodeTimeValue(23, 59, 59, 999, v));
  EXPECT_FALSE(TryEncodeTimeValue(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTimeValue(0, 0, 0, 1000, v));
  // The form without Try reports the same kind of bad value, hour 24, by an exception instead of
  // false.
  EXPECT_EQ(ErrorOf([] { EncodeDateTimeValue(2000, 1, 1, 24, 0, 0, 0); }), "Invalid argument to date encode");
}

TEST(DataUtils, Trim) {
  char a[] = "ab  ";
  // The result is the new length, and a zero is written at that index. The array therefore needs
  // room for one element more than the length passed in.
  EXPECT_EQ(TrimTrailingInPlace(a, 4), 2);
  EXPECT_EQ(a[2], 0);
  char b[] = "    ";
  EXPECT_EQ(TrimTrailingInPlace(b, 4), 0);
  // Trailing zeros are cut just like blanks: of the four characters two remain.
  char c[] = {'a', 'b', 0, 0, 0};
  EXPECT_EQ(TrimTrailingInPlace(c, 4), 2);
  char d[] = "abc";  // nothing cut: the zero goes at index 3
  EXPECT_EQ(TrimTrailingInPlace(d, 3), 3);
  // With length -1 the text ends at its first zero, so "zz" is not seen and the two blanks before
  // the zero are trimmed.
  EXPECT_EQ(CopyTrimTrailing("xy  \0zz", -1), "xy");
  EXPECT_EQ(CopyTrimTrailing("  ", 2), "");
  char16_t w[] = u"ab \0";
  EXPECT_EQ(TrimTrailingInPlaceW(w, 4), 2);
  EXPECT_EQ(CopyTrimTrailingW(u"q  ", -1), u"q");
  EXPECT_EQ(WideStrLength(u"abc"), 3);
  EXPECT_EQ(WideStrLength(nullptr), 0);
}

TEST(DataUtils, CopiesStayInsideTheirArrays) {
  std::vector<uint8_t> src{1, 2, 3, 4}, dst(4, 0);
  CopyByteArray(src, 1, dst, 2, 2);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 2, 3}));
  // Index 3 plus 2 bytes would end at 5 in an array of 4. The next two calls break the limit of
  // the target and the lower bound of the source.
  EXPECT_THROW(CopyByteArray(src, 3, dst, 0, 2), ERangeError);
  EXPECT_THROW(CopyByteArray(src, 0, dst, 3, 2), ERangeError);
  EXPECT_THROW(CopyByteArray(src, -1, dst, 0, 1), ERangeError);
  // A refused copy has written nothing; the target is as the first call left it.
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 2, 3}));
  char buf[8] = {'x', 'x', 'x', 'x'};
  // The count may include the terminating zero but not go past it: "ab" allows 3 and refuses 4.
  MoveFromAnsiText("ab", buf, 3);
  EXPECT_STREQ(buf, "ab");
  EXPECT_THROW(MoveFromAnsiText("ab", buf, 4), ERangeError);
  // 7 is more than the source holds with its terminator, whether counted as 3 units or 6 bytes.
  EXPECT_THROW(MoveFromWideText(u"ab", buf, 7), ERangeError);
}

TEST(DataUtils, Hex) {
  // The filler shows which bytes the conversion left alone.
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // "0a" makes one byte; the lone "F" is half a pair and is not converted, so out[1] keeps its
  // filler.
  EXPECT_EQ(HexTextToBin("0aF", out, 2), 1);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(HexTextToBin("G1", out, 2), 0);  // not read as 0x01
  // ":" comes right after "9" in ASCII, so a loose digit test would take it for 10. Conversion
  // ends at the bad pair, and the valid "ab" behind it is not used.
  EXPECT_EQ(HexTextToBin("1:ab", out, 2), 0);
  EXPECT_EQ(HexTextToBin("00ff7F", out, 2), 2);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(HexTextToBinW(u"7f\u00e9", out, 4), 1);
  const uint8_t bytes[] = {0x0A, 0xFF};
  // Four digits need a fifth element for the zero, which the initializer already supplies.
  char text[5] = {};
  BinToHexText(bytes, text, 2);
  EXPECT_EQ(std::string(text), "0AFF");
}

TEST(DataUtils, WideComparison) {
  EXPECT_EQ(CompareWideStringsIgnoreCase(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareWideStringsIgnoreCase(u"\u00e9", u"\u00c9"), 0);
  EXPECT_LT(CompareWideStrings(u"ABC", u"abc"), 0);
  EXPECT_LT(CompareWideStrings(u"ab", u"abc"), 0);
  // The limit of two units stops the comparison before X and Y.
  EXPECT_EQ(CompareWideBuf(u"abX", u"abY", 2), 0);
  EXPECT_EQ(AnsiCompareTextValue("Abc", "aBC"), 0);
}

// The text comparisons use the locale's collation; where it holds two
// texts equal, code units decide, so only identical texts are equal.
TEST(DataUtils, CollationTiesBrokenByCodeUnit) {
  // The C locale orders by character code, which makes the signs in the table the same on every
  // machine.
  ASSERT_TRUE(SetCollationLocale("C"));
  struct Case {
    const char* A;
    const char* B;
    int Sensitive, Insensitive;
  } cases[] = {
      {"abc", "abc", 0, 0}, {"abc", "abd", -1, -1}, {"ABC", "abc", -1, 0},
      {"b", "A", 1, 1},     {"", "a", -1, -1},       {"a", "", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiStrComp(c.A, c.B), c.Sensitive) << c.A << " " << c.B;
    EXPECT_EQ(AnsiStrIComp(c.A, c.B), c.Insensitive) << c.A << " " << c.B;
    // Swapping the arguments must flip the sign, or the comparison could not serve as a sort
    // order.
    EXPECT_EQ(AnsiStrComp(c.B, c.A), -c.Sensitive);
    EXPECT_EQ(AnsiStrIComp(c.B, c.A), -c.Insensitive);
  }
  EXPECT_EQ(AnsiStrComp(nullptr, ""), 0);
  // A character beyond U+FFFF orders by its code point, after U+FFFD.
  EXPECT_LT(CompareWideStrings(u"\uFFFD", u"\U0001F600"), 0);
  // This locale may not be installed, so the block is optional. In it "a" comes before "B",
  // whereas by character code 97 comes after 66.
  if (SetCollationLocale("en_US.UTF-8")) {
    EXPECT_EQ(AnsiStrComp("a", "B"), -1);
    // A collation may ignore the soft hyphen and call the texts equal; the code units then have to
    // tell them apart.
    EXPECT_NE(CompareWideStrings(u"ab", u"a\u00ADb"), 0);
  }
  // The checks in between are EXPECT, which carry on after a failure, so this line is still
  // reached and later tests do not inherit the locale set above.
  ASSERT_TRUE(SetCollationLocale(""));
}

TEST(CRFunctions, FakeThreadIsNeverStarted) {
  TFakeThread thread;
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.WaitFor(), 0);  // returns at once
  // Checked when the test is compiled: giving TFakeThread a Start method breaks the build.
  static_assert(!CanStart<TFakeThread>);
}

TEST(DataUtils, VariantsEqual) {
  EXPECT_TRUE(VariantsEqual(Variant(u"abc"), Variant("abc")));
  // Empty text and Null are different values, yet two Nulls count as equal here, unlike in SQL.
  EXPECT_FALSE(VariantsEqual(Variant(""), Variant::Null()));
  EXPECT_TRUE(VariantsEqual(Variant::Null(), Variant::Null()));
  EXPECT_TRUE(VariantsEqual(Variant(""), Variant(u"")));
  EXPECT_TRUE(VariantsEqual(VarArrayOfBytes(std::vector<uint8_t>{1, 2}), VarArrayOfBytes(std::vector<uint8_t>{1, 2})));
  EXPECT_FALSE(VariantsEqual(VarArrayOfBytes(std::vector<uint8_t>{1, 2}), VarArrayOfBytes(std::vector<uint8_t>{1})));
  // An array is not equal to a scalar, even if its one element has the same value.
  EXPECT_FALSE(VariantsEqual(VarArrayOfBytes(std::vector<uint8_t>{1}), Variant(int32_t(1))));
  EXPECT_TRUE(VariantsEqual(Variant(int32_t(3)), Variant(3.0)));
}

TEST(CRFunctions, BcdHelpers) {
  TBcd out;
  // The last two arguments limit the total digits and the decimals. False tells that the value did
  // not fit unchanged, but out is still written with the shortened value: 123.45 with one decimal
  // becomes 123.4.
  EXPECT_FALSE(NormalizeBcdValue(Bcd("123.45"), out, 4, 1));
  EXPECT_EQ(BcdToStr(out), "123.4");
  // The value fits, and its scale is extended from 2 to the 3 asked for.
  EXPECT_TRUE(NormalizeBcdValue(Bcd("123.45"), out, 6, 3));
  EXPECT_EQ(BcdScale(out), 3);
  EXPECT_FALSE(NormalizeBcdValue(Bcd("123.45"), out, 3, 0));
  EXPECT_EQ(BcdToStr(out), "123");
  EXPECT_FALSE(NormalizeBcdValue(Bcd("1234"), out, 3, 0));
  TBcd untouched = Bcd("9");
  // A precision of 65 is refused before the target is written, unlike the lossy cases above.
  EXPECT_FALSE(NormalizeBcdValue(Bcd("1"), untouched, 65, 0));
  EXPECT_EQ(BcdToStr(untouched), "9");
  EXPECT_EQ(BcdSignificantScale(Bcd("1.5")), 1);
  // Trailing zeros of a whole number are not counted: 1200 and 12000 both have 2 significant
  // digits.
  EXPECT_EQ(BcdSignificantDigits(Bcd("1200")), 2);
  EXPECT_EQ(BcdSignificantDigits(Bcd("12000")), 2);
  EXPECT_TRUE(BcdIsWhole(Bcd("7")));
}

TEST(CRFunctions, TextHelpers) {
  struct Case { const char *in, *out; };
  // A doubled quote inside gives one quote. Without a closing quote the text comes back unchanged,
  // opening quote included, and whatever follows the closing quote is dropped.
  const Case dq[] = {{"'abc'", "abc"}, {"'a''b'", "a'b"}, {"abc", "abc"}, {"'abc", "'abc"}, {"'ab'cd", "ab"},
                     {"''", ""},        {"", ""}};
  for (const auto& c : dq) EXPECT_EQ(DequoteText(c.in, '\''), c.out) << c.in;
  TGuid g;
  EXPECT_TRUE(TryTextToGuid("{01234567-89AB-CDEF-0123-456789abcdef}", g));
  EXPECT_EQ(g.D1, 0x01234567u);
  EXPECT_EQ(g.D4[7], 0xEF);
  EXPECT_EQ(GuidToText(g, true), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Refused for lack of braces; the next two fail on a character that is no hex digit and on a
  // wrong separator.
  EXPECT_FALSE(TryTextToGuid("01234567-89AB-CDEF-0123-456789abcdef", g));
  EXPECT_FALSE(TryTextToGuid("{0123456G-89AB-CDEF-0123-456789abcdef}", g));
  EXPECT_FALSE(TryTextToGuid("{01234567-89AB-CDEF-0123+456789abcdef}", g));
  EXPECT_EQ(MakeCharString('x', 3), "xxx");
  EXPECT_EQ(MakeCharString('x', -1), "");
  // Positions count from 1 and the result is measured from the start of the text. The match at 3
  // lies before the start position 4, so the one at 5 is found.
  EXPECT_EQ(PosFrom("ab", "xxabab", 4), 5);
  EXPECT_EQ(PosFrom("", "xx", 1), 0);
  int units;
  EXPECT_EQ(ErrorOf([&] { CharCodeAt("abc", 4, units); }), "String index out of range (4).  Must be >= 1 and <= 3");
  // Two delimiters in a row enclose an empty item, which is kept.
  EXPECT_EQ(SplitByDelimiters("a,,b;c", TCharSet(",;")), (std::vector<std::string>{"a", "", "b", "c"}));
  std::string tok, rest = "k=v=w";
  // Splits at the first delimiter only, so a value may itself contain "=".
  ExtractToken(tok, rest, '=');
  EXPECT_EQ(tok, "k");
  EXPECT_EQ(rest, "v=w");
  EXPECT_EQ(IntervalKindText(4), "True");
  EXPECT_TRUE(IsNumber("-12"));
  EXPECT_TRUE(IsNumber("$FF"));
  EXPECT_FALSE(IsNumber("1.5"));
}

TEST(CRFunctions, Numbers) {
  // The 32-bit tick counter wraps: 6 ticks from 4294967290 to 2^32 and 5 more make 11.
  EXPECT_EQ(GetTickInterval(4294967290u, 5), 11u);
  EXPECT_EQ(GetTickInterval64(5, 16), 11u);
  EXPECT_EQ(PowerOfTen(0), 1);
  EXPECT_EQ(PowerOfTen(20), 1e20);
  EXPECT_EQ(PowerOfTen(40), 1e40);
  // 90 divides 360 and stays within the limit of 100; the next larger divisor, 120, does not.
  EXPECT_EQ(SmallFactorProduct(360, 100), 90);
  EXPECT_EQ(SmallFactorProduct(35, 35), 35);
  uint8_t buf[] = {1, 2, 3, 4, 5};
  // Only whole pairs are swapped, giving 2, 1, 4, 3; the fifth byte has no partner and stays.
  SwapBytePairs(buf, 5);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[4], 5);
  // -1234.5 and 2.5 are exact in binary, so the round trips can be compared without a tolerance.
  EXPECT_EQ(CRBitConverter::BytesToExtended(CRBitConverter::ExtendedToBytes(-1234.5).data()), -1234.5);
  EXPECT_EQ(CRBitConverter::Int32BitsToSingle(CRBitConverter::SingleToInt32Bits(2.5f)), 2.5f);
}

TEST(CRFunctions, HexAndHash) {
  EXPECT_EQ(HashBytes("", 0, 0), 0xDEADBEEFu);
  // The start value takes 4 x length; with the seed making up the difference
  // the published hashlittle test values come out.
  const char* text = "Four score and seven years ago";
  // The text has 30 bytes. 4 x 30 - 90 is 30, the plain length that hashlittle adds for seed 0;
  // with -89 the sum is 31, which matches seed 1.
  EXPECT_EQ(HashBytes(text, 30, static_cast<uint32_t>(-90)), 0x17770551u);
  EXPECT_EQ(HashBytes(text, 30, static_cast<uint32_t>(-89)), 0xCD628161u);
  EXPECT_EQ(HashText(text, 7), HashBytes(text, 30, 7));
  EXPECT_EQ(BytesToHexLower({0x0A, 0xFF}), "0aff");
  EXPECT_EQ(BytesToHexSeparated({0x0A, 0xFF}, ":-"), "0a:ff");
  EXPECT_EQ(BytesToHexSeparated({}, ":"), "");
  EXPECT_EQ(ErrorOf([] { BytesToHexSeparated({1}, ""); }), "Invalid input arguments");
  // With an odd number of digits the first one stands alone: "abc" is read as 0A BC.
  EXPECT_EQ(HexToBytes("abc"), (std::vector<uint8_t>{0x0A, 0xBC}));
  // The result has its full size from the start. The bad pair "G1" ends the conversion, so it and
  // the valid "ff" after it remain zero.
  EXPECT_EQ(HexToBytes("0aG1ff"), (std::vector<uint8_t>{0x0A, 0, 0}));
}

TEST(CRFunctions, HeaderDates) {
  EXPECT_EQ(ZoneOffsetText("est"), "+1100");
  // An unknown zone gives "-0000", which a caller can tell from the "+0000" of GMT.
  EXPECT_EQ(ZoneOffsetText("XYZ"), "-0000");
  EXPECT_EQ(ZoneOffsetText("GMT"), "+0000");
  EXPECT_EQ(ZoneOffsetText("M"), "+1200");
  EXPECT_EQ(ZoneOffsetText("Y"), "-1200");
  EXPECT_EQ(ZoneOffsetText("PST"), "-0800");
  EXPECT_EQ(ZoneOffsetText("AST"), "-0400");
  EXPECT_DOUBLE_EQ(ZoneOffsetToDateTime("-08:00"), -8 / 24.0);
  EXPECT_DOUBLE_EQ(ZoneOffsetToDateTime("+05"), 5 / 24.0);
  // The hour needs two digits; a shorter offset gives 0 rather than an error.
  EXPECT_EQ(ZoneOffsetToDateTime("+5"), 0);
  EXPECT_EQ(MonthNameIndex("sept"), 9);
  EXPECT_EQ(MonthNameIndex("Okt"), 10);
  // The escape is the letter u with circumflex as one Latin-1 byte: the table also knows month
  // names of other languages.
  EXPECT_EQ(MonthNameIndex("ao\xfbt"), 8);
  EXPECT_EQ(MonthNameIndex(""), 0);
  EXPECT_EQ(DayNameIndex("sat"), 7);
  std::string text = "Tue, 5 Mar 2024 13:20:30 +0100";
  TDateTime v;
  ASSERT_TRUE(TryParseRfc822Date(text, v));
  EXPECT_DOUBLE_EQ(v, EncodeDateTime(2024, 3, 5, 13, 20, 30, 0));
  // The parser takes the date off the front of its argument and leaves the zone. It does not apply
  // it: the value stays 13:20:30 despite +0100, and that step is up to the caller.
  EXPECT_EQ(text, "+0100");
  text = "05-Mar-99 1:02:03 PM GMT";
  ASSERT_TRUE(TryParseRfc822Date(text, v));
  // The year 99 is read as 1999, and 1 PM becomes hour 13.
  EXPECT_DOUBLE_EQ(v, EncodeDateTime(1999, 3, 5, 13, 2, 3, 0));
  text = "garbage";
  EXPECT_FALSE(TryParseRfc822Date(text, v));
  // A failed parse resets the output, which still held the date from before.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(FormatRfc1123Date(EncodeDateTime(2024, 3, 5, 1, 2, 3, 0)), "Tue, 05 Mar 2024 01:02:03 GMT");
  // The first 24 characters end after the seconds; the zone behind them could differ from machine
  // to machine.
  EXPECT_EQ(FormatRfc822Date(EncodeDateTime(2024, 3, 5, 1, 2, 3, 0), true).substr(0, 24), "Tue, 5 Mar 2024 01:02:03");
  EXPECT_DOUBLE_EQ(EncodeTransitionDate(2024, 3, 0, 2, 2, 0, 0, 0), EncodeDateTime(2024, 3, 10, 2, 0, 0, 0));
  EXPECT_DOUBLE_EQ(EncodeTransitionDate(2024, 10, 0, 5, 3, 0, 0, 0), EncodeDateTime(2024, 10, 27, 3, 0, 0, 0));
  // Plain addition would give -0.75, which is 18:00 on December 30, a day too late.
  EXPECT_DOUBLE_EQ(IncDateTimeBy(-1.25, 0.5), -1.75);  // 1899-12-29 06:00 plus 12 hours
  EXPECT_DOUBLE_EQ(IncDateTimeBy(1.5, 0.75), 2.25);
  // The list holds a low and a high bound for each dimension: 0 to 2 and 1 to 3.
  Variant arr = CreateVariantArray({0, 2, 1, 3}, 3, varInteger);
  EXPECT_EQ(VarArrayDimCount(arr), 2);
  EXPECT_EQ(VarArrayHighBound(arr, 2), 3);
}

namespace {
// Declared ahead because the descriptor class below names it as a template argument, while
// TToyBase in turn needs that descriptor class.
class TToyBase;
class TToyBaseClass : public TMetaClass<TToyBase> {
public:
  using TMetaClass::TMetaClass;
};
class TToyBase {
  ACCESS_CLASS_ROOT(TToyBase, TToyBaseClass)
public:
  virtual ~TToyBase() = default;
};
class TToyMiddle : public TToyBase {
  ACCESS_CLASS(TToyMiddle, TToyBase)
};
class TToyLeaf : public TToyMiddle {
  ACCESS_CLASS(TToyLeaf, TToyMiddle)
};
}  // namespace

TEST(CRFunctions, ClassMembershipByIdentityAndByName) {
  auto leaf = TToyLeaf::Class().Create();
  auto middle = TToyMiddle::Class().Create();
  // A descriptor of another copy of TToyMiddle (as a second loaded module
  // would have): the same name, another object.
  const TClass copyOfMiddle("TToyMiddle", nullptr);
  // Has no parent, like the other two hand-made descriptors, so a match can come only from the
  // object's own chain of ancestors.
  const TClass lowerCase("ttoymiddle", nullptr);
  const TClass unrelated("TOther", nullptr);
  struct Case {
    const TToyBase* object;
    const TClass* cls;
    bool byIdentity, byName;
  };
  // The rows with copyOfMiddle are where the two tests part: identity fails on another descriptor
  // object, while the name matches, for the leaf by way of its parent. A null object belongs to no
  // class under either test.
  const Case cases[] = {
      {leaf.get(), &TToyLeaf::Class(), true, true},
      {leaf.get(), &TToyMiddle::Class(), true, true},
      {leaf.get(), &TToyBase::Class(), true, true},
      {middle.get(), &TToyLeaf::Class(), false, false},
      {leaf.get(), &copyOfMiddle, false, true},
      {middle.get(), &copyOfMiddle, false, true},
      {leaf.get(), &lowerCase, false, false},  // names compare case-sensitively
      {leaf.get(), &unrelated, false, false},
      {nullptr, &TToyBase::Class(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls->ClassName());
    EXPECT_EQ(InheritsFromClass(c.object, *c.cls), c.byIdentity);
    // Must agree with InheritsFromClass in every row, including the null object.
    EXPECT_EQ(ClassMembershipTest(c.object, *c.cls), c.byIdentity);
    EXPECT_EQ(InheritsFromClassByName(c.object, *c.cls), c.byName);
  }
}
