// The Access function library through the function table's call frame:
// tables of calls with their results (kind and value) and their errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "jet/expr/JetFunctions.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"

namespace {

// Access functions are called by name with Variant arguments, and their results or error messages
// are compared with tables of expectations. Each call is looked up by name and arguments together,
// because one name may accept several argument lists, and then run through the table's call frame.
// Results are compared as a description that contains the kind as well as the value, so a correct
// number of the wrong integer width fails. An unknown name raises its own error, which shows up in
// the failure text.
Variant Call(const std::string& name, const std::vector<Variant>& args) {
  const TJetFunctionInfo* info = JetFunctions().FindFunction(name, args);
  if (!info) throw std::runtime_error("no entry for " + name);
  Variant result;
  TJetFunctions::CallFunction(*info, args, result);
  return result;
}

// Turns a raised error into its message so that it can be compared like a value. The text "(no
// error)" stands for a call that returned normally, which lets a test demand some error without
// fixing its wording.
std::string ErrorOf(const std::string& name, const std::vector<Variant>& args) {
  try {
    Call(name, args);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The time defaults to midnight and the milliseconds are always zero, so expected dates are exact
// to the second.
Variant D(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  return Variant::Date(EncodeDateTime(y, m, d, h, n, s, 0));
}
// Gives UTF-16 text, whereas a plain literal in a case table gives 8-bit text.
Variant U(const char16_t* text) { return Variant(std::u16string(text)); }

// The kind group and value of a result, as one text for messages.
std::string Describe(const Variant& v) {
  // Null and Empty are settled before any value is read. 8-bit and UTF-16 text get the same
  // description, so tests that care about the text kind must check VarType themselves. Dates are
  // shown to the second, which hides smaller fractions. Numbers carry their type name, so 3 as
  // Int64 and 3 as Int32 differ.
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  if (v.IsText()) return "text '" + WideToUtf8(v.AsWideString()) + "'";
  if (v.VarType() == varDate) return "date " + FormatDateTime("yyyy-mm-dd hh:nn:ss", v.AsDateTime());
  return VarTypeAsText(v.VarType()) + " " + v.AsString();
}

// The C++ type of each literal matters, in the arguments as well as in the result: 7 is passed as
// an integer, 7.5 as a Double, and Expected must have the exact type the function returns.
struct TCase {
  const char* Name;
  std::vector<Variant> Args;
  Variant Expected;
};

void RunCases(const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    std::string args;
    // The trace shows the call with its described arguments, which tells apart the many cases that
    // share a function name.
    for (const Variant& a : c.Args) args += (args.empty() ? "" : ", ") + Describe(a);
    SCOPED_TRACE(std::string(c.Name) + "(" + args + ")");
    Variant got;
    try {
      got = Call(c.Name, c.Args);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised " << e.what();
      // A call that raises is reported and skipped, so the remaining cases of the table still run
      // and no empty result is compared.
      continue;
    }
    EXPECT_EQ(Describe(got), Describe(c.Expected));
  }
}

// INT rounds down and FIX rounds towards zero: -2.5 gives -3 and -2. Currency counts
// ten-thousandths, so Currency{-25000} is the same -2.5. The long BCD values and 9007199254740993,
// which is 2^53 + 1, have more digits than a Double can hold and would change if they passed
// through one. ROUND takes halves to the even neighbour, 2.5 to 2 and 3.5 to 4, and returns a
// Double once a digit count is given.
TEST(JetFunctionsTest, Numbers) {
  // 1.005 rounds to 1.0 because the nearest Double lies just below 1.005. HEX shows negative
  // numbers as 64-bit two's complement, so -1 is sixteen F's. STR puts a space before positive
  // numbers but not before zero. VAL ignores the blank in "1 2" and yields 12, but trailing
  // letters make the whole result 0, not 12.
  RunCases({
      {"INT", {-2.5}, Variant(int64_t{-3})},
      {"INT", {2.5}, Variant(int64_t{2})},
      {"INT", {-5000000000.5}, Variant(int64_t{-5000000001})},
      {"FIX", {-2.5}, Variant(int64_t{-2})},
      {"FIX", {-0.5}, Variant(int64_t{0})},
      {"FIX", {7}, Variant(int64_t{7})},
      {"INT", {Variant(true)}, Variant(int64_t{-1})},
      {"FIX", {Variant(Currency{-25000})}, Variant(int64_t{-2})},
      {"INT", {Variant(Currency{-25000})}, Variant(int64_t{-3})},
      {"INT", {Variant(StrToBcd("-12345678901234567.5"))}, Variant(int64_t{-12345678901234568})},
      {"FIX", {Variant(StrToBcd("-12345678901234567.5"))}, Variant(int64_t{-12345678901234567})},
      {"INT", {Variant(int64_t{9007199254740993})}, Variant(int64_t{9007199254740993})},
      {"ROUND", {2.5}, Variant(int64_t{2})},
      {"ROUND", {3.5}, Variant(int64_t{4})},
      {"ROUND", {2.5, 0}, Variant(2.0)},
      {"ROUND", {1234.5678, -2}, Variant(1200.0)},
      {"ROUND", {1.005, 2}, Variant(1.0)},
      {"ROUND", {2.345, 1}, Variant(2.3)},
      {"ROUND", {1e300, 2}, Variant(1e300)},
      {"SGN", {-7}, Variant(int8_t{-1})},
      {"SGN", {0}, Variant(int8_t{0})},
      {"SGN", {Variant(StrToBcd("0.001"))}, Variant(int8_t{1})},
      {"ABS", {-7}, Variant(int64_t{7})},
      {"ABS", {-7.5}, Variant(7.5)},
      {"ABS", {Variant(Currency{-12345})}, Variant(Currency{12345})},
      {"ABS", {Variant::Null()}, Variant::Null()},
      {"SQR", {9}, Variant(3.0)},
      {"EXP", {0}, Variant(1.0)},
      {"LOG", {1}, Variant(0.0)},
      {"HEX", {255}, Variant("FF")},
      {"HEX", {0}, Variant("0")},
      {"HEX", {-1}, Variant("FFFFFFFFFFFFFFFF")},
      {"HEX$", {2.5}, Variant("2")},
      {"HEX", {Variant::Null()}, Variant::Null()},
      {"STR", {5}, Variant(" 5")},
      {"STR", {-5}, Variant("-5")},
      {"STR", {0}, Variant("0")},
      {"STR$", {1.5}, Variant(" 1.5")},
      {"STR", {1e16}, Variant(" 1E+16")},
      {"STR", {-2.5e-6}, Variant("-2.5E-06")},
      {"STR", {Variant(0.1f)}, Variant(" 0.1")},
      {"VAL", {"1 2"}, Variant(int64_t{12})},
      {"VAL", {"&H1F"}, Variant(int64_t{31})},
      {"VAL", {"3.5"}, Variant(3.5)},
      {"VAL", {"12abc"}, Variant(int64_t{0})},
      {"ISNULL", {Variant::Null()}, Variant(true)},
      {"ISNULL", {0}, Variant(false)},
      {"NOT", {true}, Variant(false)},
      {"NOT", {Variant::Null()}, Variant::Null()},
  });
}

// A number's text as Access writes it, wherever a number meets text: 15
// significant digits for a Double, 7 for a Single; fixed notation from
// 1E-04 up to 10^digits, otherwise a mantissa and an exponent of two
// digits at least.
TEST(JetFunctionsTest, NumberText) {
  // The cases sit on both sides of the switch in notation. 999999999999999 fits in 15 digits and
  // stays fixed, while 999999999999999.9 rounds up to 10^15 at that precision and so needs the
  // exponent; the choice must follow the rounded value. For a Single the same happens between
  // 1234567 and 12345678. Negative zero loses its sign.
  const struct {
    Variant Value;
    const char* Text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.0001, "0.0001"},
      {0.00015, "0.00015"},
      {1e-05, "1E-05"},
      {-1e-05, "-1E-05"},
      {2.5e-05, "2.5E-05"},
      {0.0001 / 4, "2.5E-05"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E+15"},
      {1e15, "1E+15"},
      {1.5e300, "1.5E+300"},
      {-1e-07, "-1E-07"},
      {123456789012.5, "123456789012.5"},
      {2.0 / 3 * 1e17, "6.66666666666667E+16"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {Variant(0.1f), "0.1"},
      {Variant(1.0f / 3), "0.3333333"},
      {Variant(3.4028235e38f), "3.402823E+38"},
      {Variant(1234567.0f), "1234567"},
      {Variant(12345678.0f), "1.234568E+07"},
      {Variant(-0.75f), "-0.75"},
      {Variant(2.5e-6f), "2.5E-06"},
  };
  for (const auto& c : cases) {
    Variant text;
    // The cast's success is checked first, since its output is only meaningful afterwards. The
    // expected text is the message that identifies the case.
    ASSERT_TRUE(CastVariant(c.Value, varString, text)) << c.Text;
    EXPECT_EQ(text.AsString(), c.Text);
  }
  // The digit count is a parameter: the same Double printed with the Single's count has seven
  // digits instead of fifteen.
  EXPECT_EQ(JetNumberText(1.0 / 3, JetSingleDigits), "0.3333333");
}

TEST(JetFunctionsTest, NumberErrors) {
  // Floats beyond 64 bits are refused, never converted unchecked.
  const std::string overflow = "Range check error converting variant of type (Double) into type (Int64)";
  EXPECT_EQ(ErrorOf("INT", {1e19}), overflow);
  EXPECT_EQ(ErrorOf("FIX", {-1e300}), overflow);
  // 9.3e18 lies just above the largest 64-bit integer, about 9.22e18, so this tests the limit
  // closely and not only with huge values.
  EXPECT_EQ(ErrorOf("ROUND", {9.3e18}), overflow);
  EXPECT_EQ(ErrorOf("HEX", {1e19}), overflow);
  // The smallest Int64 has no positive counterpart, so ABS has to raise an error where a plain
  // negation would overflow.
  EXPECT_EQ(ErrorOf("ABS", {Variant(INT64_MIN)}),
            "Range check error converting variant of type (Int64) into type (Int64)");
  EXPECT_EQ(ErrorOf("LOG", {0}), "Invalid arguments for function \"LOG\"");
  EXPECT_EQ(ErrorOf("SQR", {-1}), "Invalid arguments for function \"SQR\"");
  // Only the last argument is checked; a text where a number is read
  // raises the conversion error.
  EXPECT_EQ(ErrorOf("ROUND", {"abc", 1}), "Could not convert variant of type (String) into type (Double)");
  // RND is random, so the test checks the range over many draws: 0 is allowed, 10 is not. The
  // first value out of range ends the test and is printed.
  for (int i = 0; i < 200; ++i) {
    const int64_t r = Call("RND", {10}).AsInt64();
    ASSERT_TRUE(r >= 0 && r < 10) << r;
  }
}

// Counts are clamped: too large gives the whole text, negative gives none. 5000000000 must not be
// cut to 32 bits, and MID with start 2 and length INT64_MAX must not overflow when the two are
// added. MID treats start 0 like 1. INSTR's optional start comes first, and the position still
// counts from the beginning of the text: searching "abcabc" for "c" from 4 gives 6. An empty
// search text returns the start itself, even 5 in "abc", but 0 if both texts are empty.
TEST(JetFunctionsTest, Text) {
  // STRCOMP ignores case by default and with mode 1; with mode 0 "abc" sorts after "ABC" because
  // lower-case letters have higher codes. REPLACE with a start drops the text before it, so
  // "aXbXc" from 3 gives "b-c". A count of -1 replaces all matches, and matches do not overlap:
  // "aaa" with "aa" replaced leaves "ba". UCASE changes only ASCII letters, so "äb" becomes "äB".
  RunCases({
      {"LEFT", {"abc", 5}, Variant("abc")},
      {"LEFT", {"abc", 0}, Variant("")},
      {"LEFT", {"abc", -1}, Variant("")},
      {"LEFT", {12345, 2}, Variant("12")},
      {"LEFT$", {"abc", 2}, Variant("ab")},
      {"LEFT", {Variant::Null(), 2}, Variant::Null()},
      {"LEFT", {"abc", Variant(int64_t{5000000000})}, Variant("abc")},
      {"RIGHT", {"abc", 2}, Variant("bc")},
      {"RIGHT$", {"abc", 9}, Variant("abc")},
      {"MID", {"abcdef", 3}, Variant("cdef")},
      {"MID", {"abcdef", 3, 2}, Variant("cd")},
      {"MID", {"abcdef", 0, 2}, Variant("ab")},
      {"MID", {"abcdef", 7, 2}, Variant("")},
      {"MID$", {"abcdef", 2, Variant(INT64_MAX)}, Variant("bcdef")},
      {"LEN", {"abc"}, Variant(int64_t{3})},
      {"LEN", {Variant::Null()}, Variant::Null()},
      {"LEN", {""}, Variant(int64_t{0})},
      {"LTRIM", {" \t a \n"}, Variant("a \n")},
      {"RTRIM$", {" \t a \n"}, Variant(" \t a")},
      {"TRIM", {" \t a \n"}, Variant("a")},
      {"LCASE", {"AbC"}, Variant("abc")},
      {"UCASE", {"äb"}, Variant("äB")},
      {"SPACE", {3}, Variant("   ")},
      {"SPACE$", {-3}, Variant("")},
      {"STRREVERSE", {"abc"}, Variant("cba")},
      {"INSTR", {"abcabc", "c"}, Variant(int64_t{3})},
      {"INSTR", {4, "abcabc", "c"}, Variant(int64_t{6})},
      {"INSTR", {"abc", ""}, Variant(int8_t{1})},
      {"INSTR", {"", ""}, Variant(int8_t{0})},
      {"INSTR", {5, "abc", ""}, Variant(int32_t{5})},
      {"INSTR", {"abc", "x"}, Variant(int64_t{0})},
      {"INSTR", {9, "abc", "c"}, Variant(int64_t{0})},
      {"INSTR", {"abc", Variant::Null()}, Variant::Null()},
      {"STRCOMP", {"abc", "ABC"}, Variant(int64_t{0})},
      {"STRCOMP", {"abc", "ABC", 1}, Variant(int64_t{0})},
      {"STRCOMP", {"abc", "ABC", 0}, Variant(int8_t{1})},
      {"STRCOMP", {"ab", "abc"}, Variant(int8_t{-1})},
      {"REPLACE", {"aXbXc", "X", "-"}, Variant("a-b-c")},
      {"REPLACE", {"aXbXc", "X", "-", 3}, Variant("b-c")},
      {"REPLACE", {"aXbXc", "X", "-", 1, 1}, Variant("a-bXc")},
      {"REPLACE", {"aXbXcX", "X", "-", 1, 2}, Variant("a-b-cX")},
      {"REPLACE", {"aXbXc", "X", "-", 1, -1}, Variant("a-b-c")},
      {"REPLACE", {"aXbXc", "", "-"}, Variant("aXbXc")},
      {"REPLACE", {"aaa", "aa", "b"}, Variant("ba")},
      {"REPLACE", {"abc", "b", Variant::Null()}, Variant::Null()},
  });
}

// Text counts UTF-16 code units and never splits a surrogate pair or a
// UTF-8 sequence, whether the text comes as 8-bit (UTF-8) or UTF-16 text.
TEST(JetFunctionsTest, NonAsciiText) {
  // The 8-bit literals below are UTF-8, so their expected results hold only under this code page;
  // the test stops here under another one.
  ASSERT_EQ(ProcessCodePage(), CP_UTF8);
  // An emoji takes two code units, and half of one is dropped, not returned. In "a😀b" the emoji
  // holds units 2 and 3 and b is unit 4, so MID from 3 for 2 units yields only "b", and MID from 2
  // for 1 unit yields nothing. REPLACE starting at unit 2 of "😀b" likewise loses the remaining
  // half and returns "c". INSTR counts both units, which puts the character after an emoji at 3.
  RunCases({
      {"LEFT", {"äöü", 2}, Variant("äö")},
      {"LEN", {"日本語"}, Variant(int64_t{3})},
      {"LEN", {"😀"}, Variant(int64_t{2})},
      {"LEN", {U(u"😀")}, Variant(int64_t{2})},
      {"STRREVERSE", {"😀a"}, Variant("a😀")},
      {"STRREVERSE", {U(u"😀a")}, U(u"a😀")},
      {"LEFT", {"😀a", 1}, Variant("")},
      {"LEFT", {"😀a", 2}, Variant("😀")},
      {"RIGHT", {"a😀", 1}, Variant("")},
      {"MID", {"a😀b", 3, 2}, Variant("b")},
      {"MID", {"a😀b", 2, 1}, Variant("")},
      {"MID", {"äöü", 2, 1}, Variant("ö")},
      {"RIGHT", {U(u"äöü"), 1}, U(u"ü")},
      {"INSTR", {"日本語", "語"}, Variant(int64_t{3})},
      {"INSTR", {"😀語", "語"}, Variant(int64_t{3})},
      {"REPLACE", {"a😀b😀", "😀", "ü"}, Variant("aübü")},
      {"REPLACE", {"😀b", "b", "c", 2}, Variant("c")},
      {"TRIM", {" 日本 "}, Variant("日本")},
  });
  // UTF-16 text keeps its kind.
  EXPECT_EQ(Call("LEFT", {U(u"äöü"), 2}).VarType(), varOleStr);
  // The text kind is checked directly because the case tables describe both kinds alike.
  EXPECT_EQ(Call("LEFT", {"äöü", 2}).VarType(), varString);
}

// ASC and CHR use the 8-bit code page (Windows 1252 under UTF-8); ASCW
// and CHRW the whole UTF-16 code unit.
TEST(JetFunctionsTest, CharacterCodes) {
  // A character outside the 8-bit page becomes a question mark, hence 63 for the emoji. CHR uses
  // the low byte only: 321 - 256 = 65, which is "A". CHRW(-1) likewise yields the code unit
  // 0xFFFF. The result kinds differ too: ASC returns one byte and ASCW a 16-bit number.
  RunCases({
      {"ASC", {"A"}, Variant(uint8_t{65})},
      {"ASC", {"é"}, Variant(uint8_t{233})},
      {"ASC", {"€"}, Variant(uint8_t{128})},
      {"ASC", {"😀"}, Variant(uint8_t{63})},
      {"ASCB", {"é"}, Variant(uint8_t{233})},
      {"ASCW", {"é"}, Variant(uint16_t{233})},
      {"ASCW", {"日"}, Variant(uint16_t{0x65E5})},
      {"CHR", {65}, Variant("A")},
      {"CHR", {321}, Variant("A")},
      {"CHR", {233}, Variant("é")},
      {"CHR$", {128}, Variant("€")},
      {"CHRW", {0x65E5}, U(u"日")},
      {"CHRW$", {233}, U(u"é")},
      {"CHRW", {-1}, U(u"\uFFFF")},
  });
  // The five bytes Windows 1252 leaves undefined map to the control
  // characters of the same code, both ways.
  EXPECT_EQ(Call("ASC", {Call("CHR", {129})}).AsInteger(), 129);
  // An empty text has no first character, so all three functions raise an error instead of
  // returning 0. The messages spell the names in mixed case, unlike the names used for the call.
  EXPECT_EQ(ErrorOf("ASC", {""}), "Invalid arguments for function \"Asc\"");
  EXPECT_EQ(ErrorOf("ASCB", {""}), "Invalid arguments for function \"AscB\"");
  EXPECT_EQ(ErrorOf("ASCW", {""}), "Invalid arguments for function \"AscW\"");
  // 0xD83D is the first half of a surrogate pair and no character by itself.
  EXPECT_EQ(ErrorOf("CHRW", {0xD83D}), "Invalid arguments for function \"ChrW\"");
  // 70000 does not fit in one UTF-16 code unit and is refused, not reduced to its low 16 bits.
  EXPECT_EQ(ErrorOf("CHRW", {70000}), "Invalid arguments for function \"ChrW\"");
}

// Under an 8-bit process code page, 8-bit text is in that code page and
// ASC and CHR use it.
TEST(JetFunctionsTest, EightBitCodePage) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied before setenv, which may invalidate the pointer returned by getenv.
  // Afterwards the pointer only tells whether the variable was set at all.
  const std::string old = saved ? saved : "";
  ::setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
  // The reset makes the changed environment take effect; the next check confirms the code page of
  // ISO 8859-1.
  ResetProcessCodePage();
  ASSERT_EQ(ProcessCodePage(), 28591);
  EXPECT_EQ(Call("CHR", {233}).AsString(), "\xE9");
  EXPECT_EQ(Call("ASC", {"\xE9"}).AsInteger(), 233);
  // Each byte is one character here. Read as UTF-8, these three bytes would not form valid text.
  EXPECT_EQ(Call("LEN", {"\xE4\xF6\xFC"}).AsInteger(), 3);
  EXPECT_EQ(Call("LEFT", {"\xE4\xF6\xFC", 2}).AsString(), "\xE4\xF6");
  // The expected literal is split because "a" is a hex digit and would otherwise be read as part
  // of the \xE4 escape.
  EXPECT_EQ(Call("STRREVERSE", {"a\xE4"}).AsString(), "\xE4" "a");
  // An unset variable is different from an empty one, so it is removed again and not set to an
  // empty text.
  if (saved) ::setenv("LC_ALL", old.c_str(), 1);
  else ::unsetenv("LC_ALL");
  // The second reset must follow the restored environment, or later tests in this process would
  // still run under the 8-bit code page.
  ResetProcessCodePage();
}

TEST(JetFunctionsTest, TextErrors) {
  // These names are found in the table and fail only when called, so the message names the
  // function instead of reporting a missing entry. It leaves out the dollar sign of the name that
  // was called.
  EXPECT_EQ(ErrorOf("FORMAT$", {"x", "y"}), "The \"Format\" function is not supported yet");
  EXPECT_EQ(ErrorOf("INSTRREV", {"x", "y"}), "The \"InStrRev\" function is not supported yet");
  EXPECT_EQ(ErrorOf("STRCONV", {"x", 1}), "The \"StrConv\" function is not supported yet");
  EXPECT_EQ(ErrorOf("STRINGFROMGUID", {"x"}), "The \"StringFromGUID\" function is not supported yet");
  // Results beyond SQLite's length limit are refused before they are built.
  EXPECT_EQ(ErrorOf("SPACE", {2000000000}), "The result of function \"SPACE\" is too long");
  const Variant big = Call("SPACE", {100000});
  // The input of 100000 blanks is accepted by itself, but replacing each blank by 100000 more
  // would give 10,000,000,000 characters. The size must therefore be worked out before the result
  // is built.
  EXPECT_EQ(ErrorOf("REPLACE", {big, " ", big}), "The result of function \"REPLACE\" is too long");
}

// WEEKDAY's second argument names the first day of the week: counted from Monday (2) a Sunday is
// 7, from Tuesday (3) it is 6. With 0 a Monday gives 1. The week number follows ISO 8601, where
// 2021-01-01 still belongs to week 53 of the year before.
TEST(JetFunctionsTest, DateParts) {
  // Unreadable text makes YEAR return Null, while ISDATE answers False for it and for Null. A
  // plain number counts as a date. Pure times lie on 1899-12-30, day zero of the date scale.
  // 1899-12-29 06:00 is stored as -1.25, and HOUR must read the fraction without its sign to get
  // 6.
  RunCases({
      {"YEAR", {"2024-05-06"}, Variant(uint16_t{2024})},
      {"YEAR", {Variant::Null()}, Variant::Null()},
      {"YEAR", {"no date"}, Variant::Null()},
      {"MONTH", {D(2024, 5, 6)}, Variant(uint16_t{5})},
      {"DAY", {D(2024, 5, 6)}, Variant(uint16_t{6})},
      {"HOUR", {"2024-05-06 13:14:15"}, Variant(uint16_t{13})},
      {"MINUTE", {"2024-05-06 13:14:15"}, Variant(uint16_t{14})},
      {"SECOND", {"2024-05-06 13:14:15"}, Variant(uint16_t{15})},
      {"HOUR", {D(1899, 12, 29, 6)}, Variant(uint16_t{6})},
      // 2024-05-05 is a Sunday.
      {"WEEKDAY", {D(2024, 5, 5)}, Variant(uint16_t{1})},
      {"WEEKDAY", {D(2024, 5, 5), 2}, Variant(uint16_t{7})},
      {"WEEKDAY", {D(2024, 5, 5), 3}, Variant(uint16_t{6})},
      {"WEEKDAY", {D(2024, 5, 6), 0}, Variant(uint16_t{1})},
      {"WEEKDAY", {D(2024, 5, 5), Variant::Null()}, Variant::Null()},
      {"DATEPART", {"w", D(2024, 5, 5)}, Variant(int32_t{1})},
      {"DATEPART", {"w", D(2024, 5, 5), 2}, Variant(int32_t{7})},
      {"DATEPART", {"ww", D(2021, 1, 1)}, Variant(int32_t{53})},
      {"DATEPART", {"y", D(2024, 12, 31)}, Variant(int32_t{366})},
      {"DATEPART", {"YYYY", "2024-05-06"}, Variant(int32_t{2024})},
      {"DATEPART", {"h", "2024-05-06 13:14:15"}, Variant(int32_t{13})},
      {"ISDATE", {"2024-05-06"}, Variant(true)},
      {"ISDATE", {"no date"}, Variant(false)},
      {"ISDATE", {3}, Variant(true)},
      {"ISDATE", {Variant::Null()}, Variant(false)},
      {"DATEVALUE", {"2024-05-06 13:14:15"}, D(2024, 5, 6)},
      {"TIMEVALUE", {"2024-05-06 13:14:15"}, D(1899, 12, 30, 13, 14, 15)},
      {"DATESERIAL", {2024, 2, 29}, D(2024, 2, 29)},
      {"TIMESERIAL", {13, 14, 15}, D(1899, 12, 30, 13, 14, 15)},
  });
  // A day beyond the end of the month is an error and does not roll over into March.
  EXPECT_EQ(ErrorOf("DATESERIAL", {2024, 2, 30}), "2024-2-30 is not a valid date specification");
  EXPECT_EQ(ErrorOf("TIMESERIAL", {24, 0, 0}), "24:0:0.0 is not a valid time specification");
  // DATEVALUE raises an error for the same text for which YEAR returns Null.
  EXPECT_EQ(ErrorOf("DATEVALUE", {"no date"}), "'no date' is not a valid date");
  EXPECT_EQ(ErrorOf("WEEKDAY", {D(2024, 5, 5), 8}), "Invalid arguments for function \"WEEKDAY\"");
  // The message repeats the interval as it was given, which shows the caller the unsupported code.
  EXPECT_EQ(ErrorOf("DATEPART", {"q", D(2024, 5, 5)}), "Unknown interval \"q\" for function \"DatePart\"");
  EXPECT_EQ(ErrorOf("MONTHNAME", {1, false}), "The \"MonthName\" function is not supported yet");
  EXPECT_EQ(ErrorOf("WEEKDAYNAME", {1, false, 1}), "The \"WeekdayName\" function is not supported yet");
}

// Adding months or years keeps the day where possible and otherwise takes the last day of the
// month: January 31 plus one month is February 29, 2024. In DATEADD "w" counts days and "ww"
// weeks, so 3 gives January 4 or January 22. Before day zero the stored number cannot simply be
// added to: 1899-12-29 06:00 is -1.25, and adding 20/24 gives about -0.417, which reads as 10:00
// instead of 02:00 on the 30th.
TEST(JetFunctionsTest, DateArithmetic) {
  // DATEDIFF counts the boundaries crossed, not elapsed time: 23:00 to 01:00 is one day, and
  // December 31 to January 1 one year. The "w" interval is different and counts full weeks, so 13
  // days give 1. Swapped dates give negative results. The seconds between years 1 and 9999 are
  // 3,652,058 days times 86,400, far beyond 32 bits.
  RunCases({
      {"DATEADD", {"yyyy", 1, D(2024, 2, 29)}, D(2025, 2, 28)},
      {"DATEADD", {"m", 1, D(2024, 1, 31)}, D(2024, 2, 29)},
      {"DATEADD", {"M", -1, D(2024, 3, 31)}, D(2024, 2, 29)},
      {"DATEADD", {"w", 3, D(2024, 1, 1)}, D(2024, 1, 4)},
      {"DATEADD", {"ww", 3, D(2024, 1, 1)}, D(2024, 1, 22)},
      {"DATEADD", {"d", 1, "2024-01-01 10:00:00"}, D(2024, 1, 2, 10)},
      {"DATEADD", {"h", 25, D(2024, 1, 1)}, D(2024, 1, 2, 1)},
      {"DATEADD", {"n", -1, D(2024, 1, 1)}, D(2023, 12, 31, 23, 59)},
      {"DATEADD", {"s", 90, D(2024, 1, 1)}, D(2024, 1, 1, 0, 1, 30)},
      // Before 1899-12-30 the time of day stays right.
      {"DATEADD", {"d", -1, D(1899, 12, 30, 6)}, D(1899, 12, 29, 6)},
      {"DATEADD", {"h", 20, D(1899, 12, 29, 6)}, D(1899, 12, 30, 2)},
      {"DATEDIFF", {"d", D(2024, 1, 10), D(2024, 1, 1)}, Variant(int64_t{-9})},
      {"DATEDIFF", {"d", D(2024, 1, 1), D(2024, 1, 10)}, Variant(int64_t{9})},
      {"DATEDIFF", {"d", D(2024, 1, 1, 23), D(2024, 1, 2, 1)}, Variant(int64_t{1})},
      {"DATEDIFF", {"yyyy", D(2023, 12, 31), D(2024, 1, 1)}, Variant(int64_t{1})},
      {"DATEDIFF", {"yyyy", D(2024, 1, 1), D(2024, 12, 31)}, Variant(int64_t{0})},
      {"DATEDIFF", {"m", D(2024, 1, 31), D(2024, 2, 1)}, Variant(int64_t{1})},
      {"DATEDIFF", {"m", D(2024, 3, 1), D(2023, 1, 31)}, Variant(int64_t{-14})},
      {"DATEDIFF", {"w", D(2024, 1, 1), D(2024, 1, 14)}, Variant(int64_t{1})},
      {"DATEDIFF", {"w", D(2024, 1, 14), D(2024, 1, 1)}, Variant(int64_t{-1})},
      {"DATEDIFF", {"h", D(2024, 1, 1, 10, 59), D(2024, 1, 1, 11, 1)}, Variant(int64_t{1})},
      {"DATEDIFF", {"n", D(2024, 1, 1, 10, 0, 59), D(2024, 1, 1, 10, 1, 0)}, Variant(int64_t{1})},
      {"DATEDIFF", {"s", D(1, 1, 1), D(9999, 12, 31)}, Variant(int64_t{315537811200})},
      {"DATEDIFF", {"d", D(1899, 12, 29, 18), D(1899, 12, 30, 6)}, Variant(int64_t{1})},
      {"DATEDIFF", {"d", "2024-01-01", "2024-03-01", 1, 1}, Variant(int64_t{60})},
  });
  EXPECT_EQ(ErrorOf("DATEADD", {"q", 1, D(2024, 1, 1)}), "Unknown interval \"q\" for function \"DateAdd\"");
  // "ww" is accepted by DATEADD but not by DATEDIFF, so the two functions have separate sets of
  // intervals.
  EXPECT_EQ(ErrorOf("DATEDIFF", {"ww", D(2024, 1, 1), D(2024, 1, 1)}),
            "Unknown interval \"ww\" for function \"DateDiff\"");
  EXPECT_EQ(ErrorOf("DATEADD", {"d", 1, "no date"}), "Could not convert variant of type (String) into type (Date)");
  // Only the fact that an error is raised matters for results outside the date range; its wording
  // is left open.
  EXPECT_NE(ErrorOf("DATEADD", {"yyyy", 2147483647, D(2024, 1, 1)}), "(no error)");
  EXPECT_NE(ErrorOf("DATEADD", {"s", Variant(INT64_MAX), D(2024, 1, 1)}), "(no error)");
}

TEST(JetFunctionsTest, Clock) {
  // Read before the call, so NOW can never be earlier than this value.
  const double before = Now();
  const double now = Call("NOW", {}).AsDateTime();
  EXPECT_GE(now, before);
  // The whole part of a date value is the day, so cutting off the fraction of NOW must give DATE.
  EXPECT_EQ(Call("DATE", {}).AsDateTime(), static_cast<double>(static_cast<int64_t>(now)));
  const double time = Call("TIME$", {}).AsDateTime();
  // A time of day is a fraction of one day, so it stays below 1.
  EXPECT_TRUE(time >= 0 && time < 1);
  const int64_t timer = Call("TIMER", {}).AsInt64();
  // TIMER counts seconds since midnight, and a day has 86,400 of them.
  EXPECT_TRUE(timer >= 0 && timer < 86400);
}

}  // namespace
