/*
 * Checks TBigInteger against two tables of precomputed values and a set of hand-picked edge cases.
 * Operands enter as decimal text, bytes or 64-bit integers, and results are mostly compared as
 * decimal strings, so parsing and printing sit in the path of most checks. Expected failures are
 * compared by exact message text through ErrorOf, which makes those messages part of the tested
 * contract. Some tests change or prepare one object step by step, so the order of statements
 * inside them matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CRBigInteger.h"
#include "platform/Exceptions.h"

namespace {

// The first pair of digits becomes the first byte, so "F94D" gives F9 then 4D. Testing i + 1
// against the size keeps an empty string out of the loop, where size() - 1 would wrap around. A
// lone last digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes two upper-case digits per byte, high half first. Leading zero bytes stay visible, so
// comparing these strings also checks the length of the output.
std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) { s += d[b >> 4]; s += d[b & 15]; }
  return s;
}

// Relies on the default radix being decimal, as the tables below are written in decimal.
TBigInteger T(const char* text) { return TBigInteger::CreateFromText(text); }

// Turns an expected exception into a string that EXPECT_EQ can compare. If nothing is thrown the
// result is "(no error)", so a missing failure shows up as a mismatch. An exception that is not an
// Exception passes through and fails the test.
template <class F>
std::string ErrorOf(F f) {
  try { f(); } catch (const Exception& e) { return e.Message(); }
  return "(no error)";
}

// Generated once with Python integers (int.from_bytes(b, "big")).
struct BytesCase { const char* hex; const char* dec; };
// The hex is read most significant byte first. No row may be longer than 16 bytes, because the
// test pads to that width with an unsigned subtraction. The lengths fall on both sides of 4, 8 and
// 12 bytes, where one more 32-bit limb is needed.
const BytesCase kBytes[] = {
    {"", "0"},
    {"45", "69"},
    {"F94D", "63821"},
    {"4819E6", "4725222"},
    {"E228B0A5", "3794317477"},
    {"F27CA38A9D", "1041473178269"},
    {"A5C90315215DBE", "46664386233851326"},
    {"763BBDDA7EEAD160", "8519611866231263584"},
    {"4B9519826E8CC77D6E", "1394249567325605297518"},
    {"A844DB554F931817CBECAA8F", "52076724377686714288314296975"},
    {"C4B8BCA72D105760A0EE20EA24", "15585893162123508849884386093604"},
    {"D29E96E73D011AEB031A421D29686C", "1093598916798854868212466862709631084"},
    {"FF9CC5C442B2EB8285F7A7C4E1880959", "339767148419139064483358995010095155545"},
    {"FF44B2FC6B6772A9CA32355AD7D6BF14", "339309845379180276353312201469475602196"},
    {"5CF041FD46477CD444D275F75E3973FF", "123536465281360346315252105192314336255"},
    {"FF218C5116828480DFAEE2B256FFD435", "339127330683277328093779547347237196853"},
};

// Generated once with Python integers: a, b, a+b, a-b, a*b, a/b truncated
// toward zero, a mod b in [0, |b|) ("-" for a zero divisor).
struct ArithCase { const char *a, *b, *sum, *diff, *prod, *quot, *mod; };
// The last two columns follow different rules and do not combine into a = quot * b + mod when a is
// negative. For -7 and 2 the quotient is -3, which leaves -1, but the modulus column holds 1. Many
// operands sit on or next to powers of two such as 2^32, 2^64 and 2^128, where carries and borrows
// run through whole limbs.
const ArithCase kArith[] = {
    {"0", "506017991412912086248080420655", "506017991412912086248080420655", "-506017991412912086248080420655", "0", "0", "0"},
    {"1", "0", "1", "1", "0", "-", "-"},
    {"1", "-4294967296", "-4294967295", "4294967297", "-4294967296", "0", "1"},
    {"1", "79228162514264337593543962681", "79228162514264337593543962682", "-79228162514264337593543962680", "79228162514264337593543962681", "0", "1"},
    {"-1", "-233267143653", "-233267143654", "233267143652", "233267143653", "0", "233267143652"},
    {"4294967295", "79228162514264337593543962681", "79228162514264337597838929976", "-79228162514264337589248995386", "340282366841710300949110322859595517895", "0", "4294967295"},
    {"4294967295", "340282366920938463463374607431768211455", "340282366920938463463374607436063178750", "-340282366920938463463374607427473244160", "1461501636990620551282746369252908412219869364225", "0", "4294967295"},
    {"4294967295", "-2", "4294967293", "4294967297", "-8589934590", "-2147483647", "1"},
    {"4294967296", "4294967296", "8589934592", "0", "18446744073709551616", "1", "0"},
    {"4294967296", "79228162514264337593543962681", "79228162514264337597838929977", "-79228162514264337589248995385", "340282366920938463463374660453139480576", "0", "4294967296"},
    {"4294967296", "-170141183460469231731687303715884105728", "-170141183460469231731687303711589138432", "170141183460469231731687303720179073024", "-730750818665451459101842416358141509827966271488", "0", "4294967296"},
    {"4294967296", "2", "4294967298", "4294967294", "8589934592", "2147483648", "0"},
    {"-4294967296", "1", "-4294967295", "-4294967297", "-4294967296", "-4294967296", "0"},
    {"-4294967296", "-2", "-4294967298", "-4294967294", "8589934592", "2147483648", "0"},
    {"18446744073709551615", "-1", "18446744073709551614", "18446744073709551616", "-18446744073709551615", "-18446744073709551615", "0"},
    {"18446744073709551615", "-18446744073709551615", "0", "36893488147419103230", "-340282366920938463426481119284349108225", "-1", "0"},
    {"-18446744073709551615", "506017991412912086248080420655", "506017991394465342174370869040", "-506017991431358830321789972270", "-9334384384286546805692930209995312780940634607825", "0", "506017991394465342174370869040"},
    {"-18446744073709551615", "2", "-18446744073709551613", "-18446744073709551617", "-36893488147419103230", "-9223372036854775807", "1"},
    {"79228162514264337593543962681", "-233267143653", "79228162514264337360276819028", "79228162514264337826811106334", "-18481327166578128899048107868079698013693", "-339645615209835835", "132051757426"},
    {"-170141183460469231731687303715884105728", "-4294967296", "-170141183460469231731687303720179073024", "-170141183460469231731687303711589138432", "730750818665451459101842416358141509827966271488", "39614081257132168796771975168", "0"},
    {"340282366920938463463374607431768211455", "-170141183460469231731687303715884105728", "170141183460469231731687303715884105727", "510423550381407695195061911147652317183", "-57896044618658097711785492504343953926464851149359812787997104700240680714240", "-1", "170141183460469231731687303715884105727"},
    {"340282366920938463463374607431768211455", "9394692406981061734", "340282366920938463472769299838749273189", "340282366920938463453979915024787149721", "3196848168741684194033754013445137917167070518946120962970", "36220703369498238940", "9003532787345489495"},
    {"506017991412912086248080420655", "79228162514264337593543962681", "585246153927176423841624383336", "426789828898647748654536457974", "40090875658803814825397738841438450942389179240138101576055", "6", "30649016327326060686816644569"},
    {"506017991412912086248080420655", "506017991412912086248080420655", "1012035982825824172496160841310", "0", "256054207633557969856241155102298212248370967772361750629025", "1", "0"},
    {"-758481052449728356855399019", "18446744073709551615", "-758481034002984283145847404", "-758481070896472430564950634", "-13991505859298010152994965233706309082400865685", "-41117340", "13968716411855656696"},
    {"-758481052449728356855399019", "506017991412912086248080420655", "505259510360462357891225021636", "-506776472465361814604935819674", "-383805058685363165378357133610841767306812975641394337445", "0", "505259510360462357891225021636"},
    {"-758481052449728356855399019", "-233267143653", "-758481052449728590122542672", "-758481052449728123588255366", "176928708619869412179416010313708276407", "3251555450852598", "35406005128"},
    {"9394692406981061734", "-4294967296", "9394692402686094438", "9394692411276029030", "-40349896643963182238887051264", "-2187372280", "204106854"},
    {"9394692406981061734", "-18446744073709551615", "-9052051666728489881", "27841436480690613349", "-173301486482802023534713252209774400410", "0", "9394692406981061734"},
    {"9394692406981061734", "-758481052449728356855399019", "-758481043055035949874337285", "758481061844420763836460753", "-7125696184288467427434750653504678262842038946", "0", "9394692406981061734"},
    {"9394692406981061734", "7", "9394692406981061741", "9394692406981061727", "65762846848867432138", "1342098915283008819", "1"},
    {"-233267143653", "-1", "-233267143654", "-233267143652", "233267143653", "233267143653", "0"},
    {"-233267143653", "-4294967296", "-237562110949", "-228972176357", "1001874753220968972288", "54", "2956057627"},
    {"-233267143653", "-170141183460469231731687303715884105728", "-170141183460469231731687303949151249381", "170141183460469231731687303482616962075", "39688347883564703925142048227969378388752816144384", "0", "170141183460469231731687303482616962075"},
    {"-233267143653", "340282366920938463463374607431768211455", "340282366920938463463374607198501067802", "-340282366920938463463374607665035355108", "-79376695767129407850284096455938756777272365145115", "0", "340282366920938463463374607198501067802"},
    {"-233267143653", "-233267143653", "-466534287306", "0", "54413560308029338184409", "1", "0"},
    {"7", "4294967296", "4294967303", "-4294967289", "30064771072", "0", "7"},
    {"7", "9394692406981061734", "9394692406981061741", "-9394692406981061727", "65762846848867432138", "0", "7"},
    {"7", "2", "9", "5", "14", "3", "1"},
    {"-7", "1", "-6", "-8", "-7", "-7", "0"},
    {"-7", "4294967296", "4294967289", "-4294967303", "-30064771072", "0", "4294967289"},
    {"2", "-1", "1", "3", "-2", "-2", "0"},
    {"2", "-233267143653", "-233267143651", "233267143655", "-466534287306", "0", "2"},
    {"2", "2", "4", "0", "4", "1", "0"},
    {"-2", "1", "-1", "-3", "-2", "-2", "0"},
    {"-2", "-4294967296", "-4294967298", "4294967294", "8589934592", "0", "4294967294"},
    {"-2", "7", "5", "-9", "-14", "0", "5"},
    {"-7", "2", "-5", "-9", "-14", "-3", "1"},
    {"-3", "5", "2", "-8", "-15", "0", "2"},
    {"18446744073709551616", "-4294967296", "18446744069414584320", "18446744078004518912", "-79228162514264337593543950336", "-4294967296", "0"},
    {"-18446744073709551615", "4294967297", "-18446744069414584318", "-18446744078004518912", "-79228162532711081662958534655", "-4294967295", "0"},
};

}  // namespace

// Tests both directions separately: v is built from the bytes and printed, while back is built
// from the decimal text and written as bytes. An error in one conversion can therefore not cancel
// out in the other.
TEST(BigInteger, BytesToDecimalAndBack) {
  for (const auto& c : kBytes) {
    // EXPECT checks do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> bytes = FromHex(c.hex);
    TBigInteger v = TBigInteger::CreateFromByteArray(bytes);
    EXPECT_EQ(v.ToString(), c.dec);
    EXPECT_FALSE(v.IsNegative());
    TBigInteger back = T(c.dec);
    std::vector<uint8_t> out;
    back.GetBytes(out, 16);
    // GetBytes aligns the value to the right, so the expected bytes get zeros in front. The two
    // bytes F9 4D come after fourteen zero bytes.
    std::vector<uint8_t> padded(16 - bytes.size(), 0);
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(ToHex(out), ToHex(padded));
    int bits = 0;
    // Works out the bit length from the first non-zero byte. __builtin_clz sees the byte widened
    // to 32 bits and counts 24 extra zeros, which the + 24 takes back: 45 hex has 25 leading
    // zeros, so 8 - 25 + 24 = 7 bits. Zero bytes are skipped because the builtin is undefined for
    // 0, and an empty input leaves bits at 0.
    for (size_t i = 0; i < bytes.size() && bits == 0; ++i)
      if (bytes[i]) bits = static_cast<int>(8 * (bytes.size() - i) - __builtin_clz(bytes[i]) + 24);
    EXPECT_EQ(v.BitCount(), bits);
  }
}

TEST(BigInteger, ArithmeticAgainstTable) {
  for (const auto& c : kArith) {
    SCOPED_TRACE(std::string(c.a) + " , " + c.b);
    TBigInteger a = T(c.a), b = T(c.b);
    // Confirms the round trip of the operand first, so that a parsing error can be told apart from
    // an arithmetic one.
    EXPECT_EQ(a.ToString(), c.a);
    EXPECT_EQ(TBigInteger::Add(a, b).ToString(), c.sum);
    EXPECT_EQ(TBigInteger::Subtract(a, b).ToString(), c.diff);
    EXPECT_EQ(TBigInteger::Multiply(a, b).ToString(), c.prod);
    // A dash marks a zero divisor. Such a row has no quotient to compare, and Divide must throw
    // EZeroDivide instead.
    if (std::string(c.quot) != "-") {
      EXPECT_EQ(TBigInteger::Divide(a, b).ToString(), c.quot);
      EXPECT_EQ(TBigInteger::Modulo(a, b).ToString(), c.mod);
    } else {
      EXPECT_THROW(TBigInteger::Divide(a, b), EZeroDivide);
    }
    // Compare must return exactly -1, 0 or 1. The expected sign comes from the table's difference,
    // not from Subtract, so a wrong subtraction cannot hide a wrong comparison.
    int cmp = TBigInteger::Compare(a, b);
    TBigInteger diff = T(c.diff);
    EXPECT_EQ(cmp, diff.IsZero() ? 0 : (diff.IsNegative() ? -1 : 1));
  }
}

// Outer blanks and leading zeros are accepted, and lower-case letters count as digits: "1a" in
// radix 16 is 1 * 16 + 10 = 26.
TEST(BigInteger, TextInput) {
  EXPECT_EQ(T(" 007 ").ToString(), "7");
  EXPECT_EQ(T("000").ToString(), "0");
  EXPECT_EQ(TBigInteger::CreateFromText("1a", 16).ToString(), "26");
  EXPECT_EQ(T("-0012").ToString(), "-12");
  // Covers a blank between digits, a character that is no decimal digit, text that is empty before
  // or after trimming, a sign without digits, and a sign at the end.
  const char* bad[] = {"1 2", "1x", "", "   ", "-", "12-"};
  for (const char* text : bad) EXPECT_EQ(ErrorOf([&] { T(text); }), "Invalid input arguments") << text;
  // Negative zero is well-formed text but has no representation, so it fails with a different
  // message from malformed input.
  EXPECT_EQ(ErrorOf([] { T("-00"); }), "Value negative underflow");
  // A digit has to be smaller than the radix, so 9 is refused in radix 8.
  EXPECT_EQ(ErrorOf([] { TBigInteger::CreateFromText("9", 8); }), "Invalid input arguments");
}

TEST(BigInteger, TextOutput) {
  // A default-constructed value is zero and can be used without further setup.
  EXPECT_EQ(TBigInteger().ToString(), "0");
  // Output is a sign followed by the magnitude, not two's complement: 26 is 1 * 16 + 10, hence
  // "-1A".
  EXPECT_EQ(TBigInteger::CreateFromInt64(-26).ToStringRadix(16), "-1A");
  EXPECT_EQ(TBigInteger::CreateFromInt64(35).ToStringRadix(36), "Z");
  // The two values lie just outside the ends of the accepted range.
  for (int radix : {1, 37})
    EXPECT_EQ(ErrorOf([&] { TBigInteger::CreateFromInt64(5).ToStringRadix(radix); }),
              "Radix must be in following range: [2..36]");
}

TEST(BigInteger, Bytes) {
  std::vector<uint8_t> out;
  // Leading zero bytes add nothing to the value, and the next check shows that an empty array is
  // zero rather than an error.
  EXPECT_EQ(TBigInteger::CreateFromByteArray({0, 0, 1, 0}).ToString(), "256");
  EXPECT_EQ(TBigInteger::CreateFromByteArray({}).ToString(), "0");
  // Offset 1 and count 2 select the bytes 1, 0, which is 256. The 9 and the 7 around them must not
  // leak into the result.
  EXPECT_EQ(TBigInteger::CreateFromBytes(std::vector<uint8_t>{9, 1, 0, 7}, 1, 2).ToString(), "256");
  // The range ends at 1 + 2 = 3, one past the two bytes supplied.
  EXPECT_EQ(ErrorOf([] { TBigInteger::CreateFromBytes(std::vector<uint8_t>{1, 2}, 1, 2); }),
            "Invalid input arguments");
  TBigInteger v256 = TBigInteger::CreateFromInt64(256);
  v256.GetBytes(out, 16);
  EXPECT_EQ(ToHex(out), "00000000000000000000000000000100");
  // A length of -1 asks for the shortest form. 256 has 9 bits and so takes two bytes.
  v256.GetBytes(out, -1);
  EXPECT_EQ(ToHex(out), "0100");
  // One byte is too short for 9 bits, while 0 and -2 are not valid lengths at all. The same
  // message covers these cases.
  for (int len : {1, 0, -2}) EXPECT_EQ(ErrorOf([&] { v256.GetBytes(out, len); }), "Invalid input arguments");
  // Zero has a bit count of 0 but still has to produce one byte in the shortest form.
  TBigInteger zero;
  zero.GetBytes(out, -1);
  EXPECT_EQ(ToHex(out), "00");
  zero.GetBytes(out, 4);
  EXPECT_EQ(ToHex(out), "00000000");
  EXPECT_EQ(ErrorOf([&] { TBigInteger::CreateFromInt64(-1).GetBytes(out, 4); }), "Value negative underflow");
  // The raw form runs from the least significant byte up, the reverse of GetBytes, so 256 becomes
  // 00 01.
  v256.GetRawBytes(out);
  EXPECT_EQ(ToHex(out), "0001");
}

TEST(BigInteger, BitCount) {
  EXPECT_EQ(TBigInteger().BitCount(), 0);
  EXPECT_EQ(TBigInteger::CreateFromInt64(1).BitCount(), 1);
  EXPECT_EQ(TBigInteger::CreateFromInt64(2).BitCount(), 2);
  EXPECT_EQ(TBigInteger::CreateFromInt64(255).BitCount(), 8);
  // 2^32 is the smallest value that needs a second limb, so this checks that full lower limbs are
  // counted as 32 bits each.
  EXPECT_EQ(TBigInteger::CreateFromInt64(int64_t(1) << 32).BitCount(), 33);
  EXPECT_EQ(ErrorOf([] { TBigInteger::CreateFromInt64(-5).BitCount(); }), "Value negative underflow");
}

// Negative values built in different ways are the same value.
TEST(BigInteger, NegativeValuesCompareByValue) {
  TBigInteger a = TBigInteger::CreateFromInt64(-1);
  TBigInteger b = TBigInteger::CreateFromInt64(1).Negate();
  EXPECT_TRUE(TBigInteger::Equals(a, b));
  EXPECT_EQ(a.ToInt64(), -1);
  EXPECT_EQ(b.ToInt64(), -1);
  EXPECT_EQ(b.ToInt32(), -1);
  // The magnitude 2^63 does not fit a signed 64-bit integer, so this value fails if a negation is
  // done in signed arithmetic.
  EXPECT_EQ(TBigInteger::CreateFromInt64(INT64_MIN).ToInt64(), INT64_MIN);
  EXPECT_EQ(TBigInteger::CreateFromInt64(INT64_MIN).ToString(), "-9223372036854775808");
  EXPECT_EQ(TBigInteger::CreateFromUInt64(UINT64_MAX).ToString(), "18446744073709551615");
  std::vector<uint32_t> limbs;
  // GetLimbs gives two's complement without an extra sign limb, so -1 is a single limb of ones.
  b.GetLimbs(limbs);
  EXPECT_EQ(limbs, std::vector<uint32_t>{0xFFFFFFFFu});
  // Among negative numbers the larger magnitude is the smaller value. These two also differ in
  // limb count.
  EXPECT_TRUE(TBigInteger::Less(T("-18446744073709551616"), T("-18446744073709551615")));
}

TEST(BigInteger, BitsAndShifts) {
  EXPECT_EQ(TBigInteger::ShiftLeft(T("1"), 100).ToString(), "1267650600228229401496703205376");
  EXPECT_EQ(TBigInteger::ShiftRight(T("1267650600228229401496703205377"), 100).ToString(), "1");
  // Right shifts round toward minus infinity, so -1 stays -1 and -7 shifted by one gives -4, where
  // Divide by 2 gives -3.
  EXPECT_EQ(TBigInteger::ShiftRight(T("-1"), 5).ToString(), "-1");
  EXPECT_EQ(TBigInteger::ShiftRight(T("-7"), 1).ToString(), "-4");
  // Bit 32 lies above the single limb that stores -1, so the result is right only if the negative
  // operand is extended with ones.
  EXPECT_EQ(TBigInteger::BitAnd(T("-1"), T("4294967296")).ToString(), "4294967296");
  // In two's complement -8 ends in 1000. Setting the two low bits gives 1011, which is -5.
  EXPECT_EQ(TBigInteger::BitOr(T("-8"), T("3")).ToString(), "-5");
  EXPECT_EQ(TBigInteger::BitXor(T("12"), T("10")).ToString(), "6");
  TBigInteger v;
  // Bit 70 falls in the third limb, so a value of one limb has to grow. Halving it afterwards
  // leaves 2^69.
  v.SetBit(70);
  EXPECT_EQ(v.ToString(), "1180591620717411303424");
  EXPECT_TRUE(v.TestBit(70));
  EXPECT_FALSE(v.TestBit(69));
  v.HalveInPlace();
  EXPECT_EQ(v.ToString(), "590295810358705651712");
}

TEST(BigInteger, NumberTheory) {
  EXPECT_EQ(TBigInteger::Modulo(T("-3"), T("5")).ToString(), "2");
  EXPECT_EQ(TBigInteger::Divide(T("-7"), T("2")).ToString(), "-3");
  // The signs of the operands are ignored and the result is positive.
  EXPECT_EQ(TBigInteger::Gcd(T("-48"), T("180")).ToString(), "12");
  // 3 * 4 = 12, which leaves 1 modulo 11. In the next check 2 and 4 share the factor 2, so no
  // inverse exists.
  EXPECT_EQ(TBigInteger::ModInverse(T("3"), T("11")).ToString(), "4");
  EXPECT_EQ(ErrorOf([] { TBigInteger::ModInverse(T("2"), T("4")); }), "The BigInteger value has no inverse");
  // pow(0x1234567890abcdef1234, 65537, 2**127 - 1) computed with Python.
  EXPECT_EQ(TBigInteger::ModPow(TBigInteger::CreateFromText("1234567890abcdef1234", 16), T("65537"),
                                T("170141183460469231731687303715884105727")).ToString(),
            "167431732220341155451729781498647018428");
  EXPECT_EQ(ErrorOf([] { TBigInteger::ModPow(T("2"), T("-1"), T("7")); }), "Only positive exponent is allowed");
  TBigInteger m = T("1000000007");
  // BarrettReduce needs a prepared modulus and m is still fresh here. This check must stay ahead
  // of ModMultiply, which prepares m in place.
  EXPECT_EQ(ErrorOf([&] { TBigInteger::BarrettReduce(T("5"), m); }), "Invalid input arguments");
  EXPECT_EQ(TBigInteger::ModMultiply(T("123456789123"), T("987654321987"), m).ToString(), "187830321");
}

TEST(BigInteger, BinaryFieldPolynomials) {
  // x^4 + x + 1 (a field of 16 elements): x * x^3 = x^4 = x + 1.
  TBigInteger f = T("19");
  // 19 is 10011 in binary, so bits 4, 1 and 0 are set and are listed from the highest down.
  EXPECT_EQ(f.GetFieldExponents(), (std::vector<int>{4, 1, 0}));
  EXPECT_EQ(TBigInteger::PolyMultiplyMod(T("2"), T("8"), f).ToString(), "3");
  EXPECT_EQ(TBigInteger::PolySquare(T("8"), f).ToString(), "12");  // x^6 = x^3 + x^2
  // Multiplying back checks the inverse without fixing its value in the test.
  TBigInteger inv = TBigInteger::PolyInverse(T("7"), f);
  EXPECT_EQ(TBigInteger::PolyMultiplyMod(inv, T("7"), f).ToString(), "1");
  // Dividing x + 1 by x gives x^3, the reverse of the product checked above.
  EXPECT_EQ(TBigInteger::PolyDivide(T("3"), T("2"), f).ToString(), "8");
  // Binary 11 has only two terms, while a field polynomial must have three or five.
  TBigInteger notField = T("3");
  EXPECT_EQ(ErrorOf([&] { notField.GetFieldExponents(); }), "Invalid input arguments");
  // Zero is reported as invalid input, not as a value without an inverse.
  EXPECT_EQ(ErrorOf([&] { TBigInteger::PolyInverse(T("0"), f); }), "Invalid input arguments");
}
