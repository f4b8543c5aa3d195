/*
 * Checks the Variant value type: the kind code a constructor yields, conversions between kinds,
 * their failures, arrays, custom kinds and comparison. The tests use no fixture and do not depend
 * on one another. Two failures are kept apart throughout: EVariantTypeCastError means the value
 * has no meaning in the target kind, EVariantOverflowError means it has one that does not fit.
 * Custom kinds are covered by the decimal kind and by a local one whose payload counts its live
 * instances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Variant.h"

namespace {

// Checked at compile time, so a changed code stops the build. Arrays and references are flags
// combined with an element kind: 8192 | 17 gives 8209 for a byte array.
static_assert(varSmallint == 2 && varInteger == 3 && varSingle == 4 && varDouble == 5 && varCurrency == 6 &&
              varDate == 7 && varOleStr == 8 && varBoolean == 11 && varShortInt == 16 && varByte == 17 &&
              varWord == 18 && varLongWord == 19 && varInt64 == 20 && varUInt64 == 21 && varString == 256 &&
              varUString == 258 && (varArray | varByte) == 8209 && (varByRef | varUnknown) == 0x400D);

// E is named by the caller and F is deduced from the lambda. An exception of another class is not
// caught here and fails the test by itself.
template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  // No expected message equals this text, so a call that wrongly succeeds fails the comparison
  // with a readable reason.
  return "<no error>";
}

// The braced fixed-width types pick the constructor, and with it the kind. UTF-16 text becomes
// varOleStr by default; varUString has to be asked for through UString.
TEST(VariantTest, KindsOfConstructedValues) {
  EXPECT_EQ(Variant().VarType(), varEmpty);
  EXPECT_EQ(Variant::Null().VarType(), varNull);
  EXPECT_EQ(Variant(int16_t{1}).VarType(), varSmallint);
  EXPECT_EQ(Variant(1).VarType(), varInteger);
  EXPECT_EQ(Variant(int64_t{1}).VarType(), varInt64);
  EXPECT_EQ(Variant(uint64_t{1}).VarType(), varUInt64);
  EXPECT_EQ(Variant(uint8_t{1}).VarType(), varByte);
  EXPECT_EQ(Variant(int8_t{1}).VarType(), varShortInt);
  EXPECT_EQ(Variant(1.0f).VarType(), varSingle);
  EXPECT_EQ(Variant(1.0).VarType(), varDouble);
  EXPECT_EQ(Variant(Currency{1}).VarType(), varCurrency);
  EXPECT_EQ(Variant::Date(1.0).VarType(), varDate);
  EXPECT_EQ(Variant(true).VarType(), varBoolean);
  EXPECT_EQ(Variant("a").VarType(), varString);
  EXPECT_EQ(Variant(u"a").VarType(), varOleStr);
  EXPECT_EQ(Variant::UString(u"a").VarType(), varUString);
  int object = 0;
  // The reference keeps the caller's address, not a copy of the object, so the pointer read back
  // must be the same one.
  Variant ref = Variant::ByRef(varUnknown, &object);
  EXPECT_EQ(ref.VarType(), 0x400D);
  EXPECT_EQ(ref.ByRefPointer(), &object);
  // A text passed by reference counts as text by its low 12 bits.
  EXPECT_TRUE(Variant::ByRef(varOleStr, nullptr).IsText());
}

TEST(VariantTest, NumberConversions) {
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant(" -7").AsInt64(), -7);
  // A leading $ marks hexadecimal text, so $10 is 16.
  EXPECT_EQ(Variant(u"$10").AsInteger(), 16);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);  // float text rounds, ties to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  // True is -1 as a number, which is also why it sorts below False in the Comparison test.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant().AsInteger(), 0);
  // Currency counts ten-thousandths: 25000 is 2.5 and goes to the even 2, while 35000 is 3.5 and
  // goes to the even 4.
  EXPECT_EQ(Variant(Currency{25000}).AsInt64(), 2);
  EXPECT_EQ(Variant(Currency{35000}).AsInt64(), 4);
  EXPECT_EQ(Variant(uint64_t{UINT64_MAX}).AsUInt64(), UINT64_MAX);
  // No double holds 2^64 - 1 exactly, so these digits must be read as an integer and not by way of
  // floating point.
  EXPECT_EQ(Variant("18446744073709551615").AsUInt64(), UINT64_MAX);
  EXPECT_DOUBLE_EQ(Variant("1.25").AsDouble(), 1.25);
  EXPECT_EQ(Variant(Currency{12345}).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(1.2345).AsCurrency().Value, 12345);
  // 1.00005 is 10000.5 ten-thousandths and comes out as 10001, so here the tie goes up, unlike the
  // rounding to even for integers above.
  EXPECT_EQ(Variant("1.00005").AsCurrency().Value, 10001);
  EXPECT_EQ(Variant(7).AsCurrency().Value, 70000);
  EXPECT_TRUE(Variant("true").AsBoolean());
  EXPECT_TRUE(Variant(2).AsBoolean());
  EXPECT_FALSE(Variant(0.0).AsBoolean());
}

TEST(VariantTest, ConversionErrors) {
  // The message names both kinds by their short names, the source first and the target second.
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { Variant("abc").AsInteger(); }),
            "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { Variant::Null().AsDouble(); }),
            "Could not convert variant of type (Null) into type (Double)");
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { Variant::Null().AsString(); }),
            "Could not convert variant of type (Null) into type (String)");
  // 3e10 is a valid number above the Integer limit of 2147483647, so the wording is that of a
  // range error, not of a failed cast.
  EXPECT_EQ(MessageOf<EVariantOverflowError>([] { Variant(3e10).AsInteger(); }),
            "Range check error converting variant of type (Double) into type (Integer)");
  EXPECT_THROW(Variant(uint64_t{UINT64_MAX}).AsInt64(), EVariantOverflowError);
  // This is INT64_MAX + 1. The text parses as a number, so the failure is an overflow and not a
  // type cast error.
  EXPECT_THROW(Variant("9223372036854775808").AsInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(-1).AsUInt64(), EVariantOverflowError);
  // NaN counts as out of range rather than as a value of the wrong type.
  EXPECT_THROW(Variant(std::nan("")).AsInt64(), EVariantOverflowError);
  // 40000 fits the source Integer but not a 16-bit target, whose limit is 32767. AsType applies
  // the range of the kind asked for.
  EXPECT_THROW(Variant(40000).AsType(varSmallint), EVariantOverflowError);
  EXPECT_THROW(Variant(-1).AsType(varByte), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsSingle(), EVariantOverflowError);
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantTypeCastError);
  // The decimal separator is a point; a comma makes the text no number at all.
  EXPECT_THROW(Variant("1,5").AsDouble(), EVariantTypeCastError);
  // An array, like the reference below, has no single value to convert. Only the base error class
  // is required for both.
  EXPECT_THROW(VarArrayOfBytes(std::vector<uint8_t>{1}).AsString(), EVariantError);
  EXPECT_THROW(Variant::ByRef(varUnknown, nullptr).AsInteger(), EVariantError);
  // Every conversion error is a variant error.
  EXPECT_THROW(Variant("x").AsInt64(), EVariantError);
}

TEST(VariantTest, TextConversions) {
  EXPECT_EQ(Variant(-12).AsString(), "-12");
  EXPECT_EQ(Variant(uint64_t{UINT64_MAX}).AsString(), "18446744073709551615");
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_EQ(Variant(1e20).AsString(), "1E20");
  // Widened to a double, 0.1f would print as 0.10000000149, so the digits have to be chosen for
  // single precision.
  EXPECT_EQ(Variant(0.1f).AsString(), "0.1");
  EXPECT_EQ(Variant(Currency{-5000}).AsString(), "-0.5");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant(u"abc").AsString(), "abc");
  EXPECT_EQ(Variant("abc").AsWideString(), u"abc");
  EXPECT_EQ(Variant(12).AsWideString(), u"12");
  // Null gives an empty text here and in Format, while AsString on the same value throws, as
  // ConversionErrors checks.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(Format("<%s|%s|%s>", Variant(12), Variant::Null(), Variant(u"x")), "<12||x>");
  // AsType returns a value of exactly the kind asked for: varUString here, not the other UTF-16
  // kind varOleStr.
  Variant s = Variant(42).AsType(varUString);
  EXPECT_EQ(s.VarType(), varUString);
  EXPECT_EQ(s.AsWideString(), u"42");
  // The UTF-16 text itself, only for the two UTF-16 kinds.
  ASSERT_NE(s.WideStringData(), nullptr);
  EXPECT_EQ(*s.WideStringData(), u"42");
  ASSERT_NE(Variant(u"x\u00e9").WideStringData(), nullptr);
  // The temporary lives until the end of the full expression, so the pointer is read while its
  // Variant still exists.
  EXPECT_EQ(*Variant(u"x\u00e9").WideStringData(), u"x\u00e9");
  EXPECT_EQ(Variant("abc").WideStringData(), nullptr);
  EXPECT_EQ(Variant(12).WideStringData(), nullptr);
}

TEST(VariantTest, DateConversions) {
  // Date and time are added into one double, so a single number carries both.
  const double day = EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0);
  Variant d = Variant::Date(day);
  EXPECT_EQ(d.AsString(), DateTimeToStr(day));
  // With no time part the text is the date alone, the same as DateToStr gives.
  EXPECT_EQ(Variant::Date(EncodeDate(2024, 3, 5)).AsString(), DateToStr(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(d.AsDouble(), day);
  // The trip through text must give back the identical double; the comparison allows no tolerance.
  EXPECT_EQ(Variant(d.AsString()).AsDateTime(), day);
  EXPECT_EQ(Variant("2024-03-05").AsType(varDate).AsDateTime(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Variant(45000).AsDateTime(), 45000.0);
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { Variant("no date").AsDateTime(); }),
            "Could not convert variant of type (String) into type (Date)");
  // The value can be built, since a date is just a double. It fails only when turned into text,
  // and then with the converter's own error class.
  EXPECT_THROW(Variant::Date(1e300).AsString(), EConvertError);
  // A date against a date text compares as dates.
  EXPECT_EQ(VarCompareValue(Variant::Date(EncodeDate(2024, 3, 5)), Variant("2024-03-06")), vrLessThan);
}

// The decimal kind is a custom kind: its code comes from VarFMTBcd() and is known only to lie at
// or above varFirstCustom.
TEST(VariantTest, DecimalKind) {
  Variant d = VarFMTBcdCreate(StrToBcd("-123.45"));
  EXPECT_EQ(d.VarType(), VarFMTBcd());
  EXPECT_GE(d.VarType(), varFirstCustom);
  EXPECT_TRUE(VarIsFMTBcd(d));
  EXPECT_TRUE(d.IsNumeric());
  EXPECT_EQ(d.AsString(), "-123.45");
  EXPECT_EQ(d.AsDouble(), -123.45);
  // -123.45 times 10000 gives -1234500 ten-thousandths.
  EXPECT_EQ(d.AsCurrency().Value, -1234500);
  EXPECT_EQ(d.AsInt64(), -123);
  EXPECT_EQ(d.AsWideString(), u"-123.45");
  EXPECT_EQ(BcdToStr(d.AsBcd()), "-123.45");
  EXPECT_EQ(VarTypeAsText(d.VarType()), "FMTBcdVariantType");
  Variant copy = d;  // payload copied, not shared
  // Overwriting d releases its payload. The copy must still print its value, which it could not do
  // if both held the same one.
  d = Variant(1);
  EXPECT_EQ(copy.AsString(), "-123.45");
  // Twenty decimal places are more than a double can keep, so the text has to become a decimal
  // directly.
  Variant fromText = Variant("0.10000000000000000001").AsType(VarFMTBcd());
  EXPECT_EQ(fromText.AsString(), "0.10000000000000000001");
  EXPECT_THROW(Variant("abc").AsType(VarFMTBcd()), EVariantTypeCastError);
  EXPECT_THROW(VarFMTBcdCreate(StrToBcd("1e30")).AsInt64(), EVariantOverflowError);
  EXPECT_EQ(VarFMTBcdCreate(StrToBcd("200")).AsType(varByte).AsInteger(), 200);
  // Ties to even, as for doubles and currency.
  EXPECT_EQ(VarFMTBcdCreate(StrToBcd("2.5")).AsInt64(), 2);
  EXPECT_EQ(VarFMTBcdCreate(StrToBcd("-3.5")).AsInt64(), -4);
  EXPECT_EQ(VarFMTBcdCreate(StrToBcd("2.51")).AsInt64(), 3);
  // Rounding comes before the range check: -0.5 goes to the even 0, which an unsigned integer can
  // hold although the source is negative.
  EXPECT_EQ(VarFMTBcdCreate(StrToBcd("-0.5")).AsUInt64(), 0u);
  EXPECT_THROW(VarFMTBcdCreate(StrToBcd("300")).AsType(varByte), EVariantOverflowError);
}

// A custom kind with a counted payload, to see that copies and frees pair up.
struct Stamp {
  // Constructions minus destructions. The declared copy constructor suppresses the implicit move,
  // so moving a Stamp also copies it and is counted.
  static inline int Live = 0;
  int Day;
  explicit Stamp(int day) : Day(day) { ++Live; }
  Stamp(const Stamp& other) : Day(other.Day) { ++Live; }
  ~Stamp() { --Live; }
};

// A small custom kind: it supplies a name for messages, an order, and conversions out of and into
// itself. Make and Payload come from the base template. An instance owns one kind code while it
// lives, so it must outlive the Variants made with it.
class StampType : public TTypedVariantType<Stamp> {
public:
  std::string Name() const override { return "Stamp"; }
  // The sign of the difference is the order. Both operands must already be of this kind, since
  // Payload gives null for another one.
  int Compare(const Variant& a, const Variant& b) const override { return Payload(a)->Day - Payload(b)->Day; }
  bool CastTo(const Variant& source, TVarType kind, Variant& dest) const override {
    // Returning false declines the conversion, and the caller then raises the type cast error
    // naming both kinds.
    if (kind != varString && kind != varOleStr) return false;
    // The text is built once as narrow text and then converted, so one path serves both text
    // kinds.
    dest = Variant("day " + std::to_string(Payload(source)->Day)).AsType(kind);
    return true;
  }
  bool CastFrom(const Variant& source, Variant& dest) const override {
    // Ordinals alone can become a Stamp. Comparing one with the text "x" is therefore an error and
    // not an inequality.
    if (!source.IsOrdinal()) return false;
    dest = Make(Stamp(source.AsInteger()));
    return true;
  }
};

TEST(VariantTest, CustomKinds) {
  {
    // The inner scope ends the lives of the Variants before those of the two descriptors, as
    // locals are destroyed in reverse order. Only after it can the live count be checked.
    StampType type;
    StampType second;
    EXPECT_NE(type.VarType(), second.VarType());
    EXPECT_EQ(FindCustomVariantType(type.VarType()), &type);
    Variant a = type.Make(Stamp(3));
    Variant b = type.Make(Stamp(5));
    EXPECT_EQ(a.VarType(), type.VarType());
    EXPECT_EQ(type.Payload(a)->Day, 3);
    // Both descriptors are of the same class, yet the payload is refused: the match goes by kind
    // code, not by C++ type.
    EXPECT_EQ(second.Payload(a), nullptr);
    EXPECT_EQ(a.AsString(), "day 3");
    EXPECT_EQ(a.AsWideString(), u"day 3");
    EXPECT_EQ(MessageOf<EVariantTypeCastError>([&] { a.AsDouble(); }),
              "Could not convert variant of type (Stamp) into type (Double)");
    EXPECT_EQ(VarCompareValue(a, b), vrLessThan);
    EXPECT_EQ(VarCompareValue(a, Variant(3)), vrEqual);  // through CastFrom
    EXPECT_EQ(Variant(5).AsType(type.VarType()).VarType(), type.VarType());
    EXPECT_THROW(VarCompareValue(a, Variant("x")), EVariantError);
    // Ten copies, one overwritten and one moved from, run a payload through copy, assignment and
    // move. A missed or doubled release would leave the count off zero.
    std::vector<Variant> many(10, a);
    many[3] = b;
    Variant moved = std::move(many[4]);
    EXPECT_EQ(type.Payload(moved)->Day, 3);
  }
  EXPECT_EQ(Stamp::Live, 0);
  // A freed descriptor gives its code back to the next one.
  StampType again;
  EXPECT_EQ(FindCustomVariantType(again.VarType()), &again);
}

TEST(VariantTest, ByteArrays) {
  Variant a = VarArrayOfBytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(a.VarType(), 8209);
  EXPECT_TRUE(a.IsArray());
  EXPECT_TRUE(VarIsByteArray(a));
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 0);
  // Bounds are inclusive, so three bytes span 0 to 2, and the empty array further down has the
  // high bound -1.
  EXPECT_EQ(VarArrayHighBound(a, 1), 2);
  EXPECT_EQ(VarArrayGet(a, 1).AsInteger(), 2);
  Variant b = a;  // shared until changed
  // Equal data pointers show that the copy shares its storage. The write through b must then give
  // b its own bytes, leaving a unchanged.
  EXPECT_EQ(VarArrayBytes(a).data(), VarArrayBytes(b).data());
  VarArrayPut(b, Variant(200), 1);
  EXPECT_EQ(VarArrayGet(a, 1).AsInteger(), 2);
  EXPECT_EQ(VarArrayGet(b, 1).AsInteger(), 200);
  EXPECT_THROW(VarArrayPut(b, Variant(300), 1), EVariantOverflowError);
  // 300 does not fit a byte and is refused before anything is stored, so the earlier 200 is still
  // there.
  EXPECT_EQ(VarArrayGet(b, 1).AsInteger(), 200);
  EXPECT_EQ(MessageOf<EVariantBadIndexError>([&] { VarArrayGet(a, 3); }),
            "Variant or safe array index out of bounds");
  EXPECT_THROW(VarArrayGet(a, -1), EVariantBadIndexError);
  // Dimensions are numbered from 1, and this array has just one.
  EXPECT_THROW(VarArrayHighBound(a, 2), EVariantBadIndexError);
  EXPECT_THROW(VarArrayBytes(Variant(1)), EVariantError);
  Variant empty = VarArrayOfBytes(std::vector<uint8_t>{});
  EXPECT_EQ(VarArrayHighBound(empty, 1), -1);
  EXPECT_TRUE(VarArrayBytes(empty).empty());
}

TEST(VariantTest, OtherArrays) {
  Variant list = VarArrayOf({Variant(1), Variant("two"), Variant::Null()});
  EXPECT_EQ(list.VarType(), varArray | varVariant);
  EXPECT_EQ(VarArrayGet(list, 1).AsString(), "two");
  EXPECT_TRUE(VarArrayGet(list, 2).IsNull());

  // One low and high pair for each dimension: 1 to 2 by 0 to 2, six elements in all.
  Variant grid = VarArrayCreate({{1, 2}, {0, 2}}, varInteger);
  EXPECT_EQ(VarArrayDimCount(grid), 2);
  const int at[] = {2, 1};
  // A stored value is converted to the element kind, so the text "7" reads back as an Integer.
  VarArrayPut(grid, Variant("7"), at);
  EXPECT_EQ(VarArrayGet(grid, at).VarType(), varInteger);
  EXPECT_EQ(VarArrayGet(grid, at).AsInteger(), 7);
  const int origin[] = {1, 0};
  // An element never written reads as zero, or as empty text in the text arrays below.
  EXPECT_EQ(VarArrayGet(grid, origin).AsInteger(), 0);
  const int outside[] = {3, 0};
  EXPECT_THROW(VarArrayGet(grid, outside), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(grid, 1), EVariantBadIndexError);  // wrong number of indexes
  EXPECT_THROW(VarArrayCreate({{0, -2}}, varByte), EVariantError);
  Variant texts = VarArrayCreate({{0, 1}}, varOleStr);
  EXPECT_EQ(VarArrayGet(texts, 0).VarType(), varOleStr);
  EXPECT_EQ(VarArrayGet(texts, 0).AsWideString(), u"");
  EXPECT_EQ(VarArrayGet(VarArrayCreate({{0, 0}}, varString), 0).AsString(), "");
}

// Each row gives the relation of a to b. Mixed kinds must compare without loss: INT64_MAX turned
// into a double would round to 2^63 and wrongly equal it.
TEST(VariantTest, Comparison) {
  struct Case {
    Variant a, b;
    // vrNotEqual marks pairs without an order, such as Null against 0 or NaN against 1.
    TVariantRelationship expected;
  } cases[] = {
      {Variant(1), Variant(1.0), vrEqual},
      {Variant(2), Variant(Currency{15000}), vrGreaterThan},
      {Variant(uint64_t{UINT64_MAX}), Variant(int64_t{-1}), vrGreaterThan},
      {Variant(int64_t{INT64_MAX}), Variant(uint64_t{UINT64_MAX}), vrLessThan},
      {Variant("10"), Variant(9), vrGreaterThan},  // text against a number: as numbers
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("b"), Variant("B"), vrGreaterThan},  // case-sensitive
      {Variant(u"abc"), Variant("abc"), vrEqual},
      {Variant::Null(), Variant::Null(), vrEqual},
      {Variant(), Variant(), vrEqual},
      {Variant::Null(), Variant(0), vrNotEqual},
      {Variant(), Variant::Null(), vrNotEqual},
      {VarFMTBcdCreate(StrToBcd("1.50")), Variant(1.5), vrEqual},
      {VarFMTBcdCreate(StrToBcd("0.1")), Variant(Currency{1000}), vrEqual},
      {VarFMTBcdCreate(StrToBcd("9223372036854775808")), Variant(int64_t{INT64_MAX}), vrGreaterThan},
      {Variant(Currency{1}), Variant(Currency{2}), vrLessThan},
      {Variant(std::nan("")), Variant(1), vrNotEqual},
      {Variant(true), Variant(false), vrLessThan},  // True is -1
      {Variant::Date(2.5), Variant(2.5), vrEqual},
      {Variant(int64_t{INT64_MAX}), Variant(9223372036854775808.0), vrLessThan},  // no rounding of the integer
      {Variant(uint64_t{UINT64_MAX}), Variant(18446744073709551616.0), vrLessThan},
      {Variant(int64_t{-3}), Variant(-2.5), vrLessThan},
      {Variant(int64_t{3}), Variant(2.9999999), vrGreaterThan},
      {Variant(uint64_t{1} << 63), Variant(-1.0), vrGreaterThan},
      {Variant("True"), Variant(true), vrEqual},
      {Variant("0.10000000000000000001"), Variant(Currency{1000}), vrGreaterThan},  // exact
      {Variant("12"), Variant(int64_t{12}), vrEqual},
      {VarArrayOfBytes(std::vector<uint8_t>{1, 2}), VarArrayOfBytes(std::vector<uint8_t>{1, 2}), vrEqual},
      {VarArrayOfBytes(std::vector<uint8_t>{1, 2}), VarArrayOfBytes(std::vector<uint8_t>{1, 3}), vrLessThan},
      {VarArrayOfBytes(std::vector<uint8_t>{1}), VarArrayOfBytes(std::vector<uint8_t>{1, 0}), vrLessThan},
  };
  for (const auto& c : cases) {
    // The texts after << are built only when the check fails.
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.expected) << VarToStr(c.a) << " vs " << VarToStr(c.b);
    // The reverse order gives the reverse answer.
    TVariantRelationship reverse =
        c.expected == vrLessThan ? vrGreaterThan : (c.expected == vrGreaterThan ? vrLessThan : c.expected);
    EXPECT_EQ(VarCompareValue(c.b, c.a), reverse) << VarToStr(c.a) << " vs " << VarToStr(c.b);
  }
  // Text meeting a number is read as a number, so text that is none raises an error instead of
  // comparing unequal.
  EXPECT_THROW(VarCompareValue(Variant("abc"), Variant(1)), EVariantTypeCastError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({Variant(1)}), Variant(1)), EVariantError);
  EXPECT_TRUE(Variant(3) == Variant(3.0));
  EXPECT_FALSE(Variant(3) == Variant::Null());
  // Ordering for sorting: Empty, then Null, then values.
  EXPECT_LT(VarCompare(Variant(), Variant::Null()), 0);
  // VarCompareValue calls Null and a number merely unequal. A sort needs an order for them, so
  // VarCompare puts Null below even -5.
  EXPECT_LT(VarCompare(Variant::Null(), Variant(-5)), 0);
  EXPECT_GT(VarCompare(Variant(2), Variant::Null()), 0);
  EXPECT_EQ(VarCompare(Variant(2), Variant(2)), 0);
}

}  // namespace
