// Value conversion between Python objects and the framework's values, and
// the Python kinds.
#include <cstring>
#include <limits>
#include <vector>

#include "PythonTestUtil.h"
#include "foundation/CRTimeStamp.h"
#include "memdata/MemLayout.h"
#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "python/Python_DataTypeMap.h"

namespace {

// The bytes of a value as they lie in memory, which is the form ValueToPython reads.
template <typename T>
std::vector<uint8_t> Raw(const T& value) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

// repr() of the object that ValueToPython makes of a raw value, or the
// error it raises.
std::string Fetch(const std::vector<uint8_t>& raw, uint16_t dataType, int64_t length = 0,
                  uint16_t subType = 0) {
  EnsurePython();
  try {
    // The Python kind is derived from the data type and the subtype, so a case names only database
    // types. The length counts bytes for 8-bit text and code units for wide text.
    TPyRef object(ValueToPython(raw.data(), DataTypeToPythonKind(dataType, subType), dataType, subType, length));
    return Repr(object.Get());
  } catch (const EPythonErrorSet&) {
    // The Python error is still pending at this point. TakeError reads and clears it, so the next
    // case starts without one.
    return TakeError();
  } catch (const Exception& e) {
    return "Exception: " + e.Message();
  }
}

// The bytes of a literal, embedded NULs included.
template <size_t N>
std::vector<uint8_t> Text(const char (&s)[N]) {
  // N counts the terminating NUL of the literal, which is dropped. Going by the array size keeps
  // the NULs inside, where a string length would stop.
  return std::vector<uint8_t>(s, s + N - 1);
}

}  // namespace

TEST(PythonValueTest, FetchedValuesByDataType) {
  // Day number of 1753-01-01 (0001-01-01 is day 1).
  int32_t day1753 = DateToDayNumber(1753, 1, 1) + DateDelta;
  TSQLTimeStamp ts{1850, 6, 7, 8, 9, 10, 123456};
  TBcd bcd = StrToBcd("-12345678901234567890.123400");
  // Five code units: a, NUL, b and a surrogate pair. The raw value below therefore has 10 bytes,
  // while the length passed for it is 5.
  std::u16string wide(u"a\0b\U0001F600", 5);
  std::vector<uint8_t> wideRaw(wide.size() * 2);
  std::memcpy(wideRaw.data(), wide.data(), wideRaw.size());
  // A dtTime value counts milliseconds: 3723004 is 3600000 + 120000 + 3000 + 4, so 01:02:03 and
  // 4000 microseconds. A dtBCD value is an integer in ten-thousandths: -123456789 reads as
  // -12345.6789. Fixed-size types take length 0.
  struct Case {
    std::vector<uint8_t> Raw;
    uint16_t DataType;
    int64_t Length;
    const char* Expected;
  } cases[] = {
      {Raw(int8_t(-5)), dtInt8, 0, "-5"},
      {Raw(int16_t(-300)), dtInt16, 0, "-300"},
      {Raw(int32_t(INT32_MIN)), dtInt32, 0, "-2147483648"},
      {Raw(INT64_MIN), dtInt64, 0, "-9223372036854775808"},
      {Raw(uint8_t(200)), dtUInt8, 0, "200"},
      {Raw(uint32_t(4000000000u)), dtUInt32, 0, "4000000000"},
      {Raw(UINT64_MAX), dtUInt64, 0, "18446744073709551615"},
      {Raw(1.5f), dtSingle, 0, "1.5"},
      {Raw(0.1), dtFloat, 0, "0.1"},
      // Currency and decimals are exact decimal.Decimal values; Currency
      // always shows four places.
      {Raw(12.5), dtCurrency, 0, "Decimal('12.5000')"},
      {Raw(-0.0001), dtCurrency, 0, "Decimal('-0.0001')"},
      {Raw(123456789012.3456), dtCurrency, 0, "Decimal('123456789012.3456')"},
      {Raw(1e19), dtCurrency, 0, "Exception: Currency value out of range"},
      {Raw(int64_t(-123456789)), dtBCD, 0, "Decimal('-12345.6789')"},
      {Raw(bcd), dtFMTBCD, 0, "Decimal('-12345678901234567890.123400')"},
      // Text: the whole length, embedded NULs and multi-byte characters kept.
      {Text("a\0b\xC3\xA9\xF0\x9F\x98\x80"), dtString, 9, "'a\\x00bé😀'"},
      {Text("\xC3\xA9"), dtString, 2, "'é'"},
      {Text("\xC3"), dtString, 1, "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data"},
      {wideRaw, dtWideString, 5, "'a\\x00b😀'"},
      {Text("xyz"), dtGuid, 3, "'xyz'"},
      {Text("\x00\xFF"), dtBytes, 2, "b'\\x00\\xff'"},
      {Raw(day1753), dtDate, 0, "datetime.date(1753, 1, 1)"},
      {Raw(int32_t(3723004)), dtTime, 0, "datetime.time(1, 2, 3, 4000)"},
      {Raw(ts), dtSQLTimeStamp, 0, "datetime.datetime(1850, 6, 7, 8, 9, 10, 123456)"},
      {Raw(ts), dtPythonTimeStamp, 0, "datetime.time(8, 9, 10, 123456)"},
      {Raw(TPythonTime{23, 59, 58, 999999}), dtPythonTime, 0, "datetime.time(23, 59, 58, 999999)"},
      {Raw(TimeStampToMSecs(TTimeStamp{3723004, day1753})), dtDateTime, 0,
       "datetime.datetime(1753, 1, 1, 1, 2, 3, 4000)"},
      {Raw(uint16_t(0xFFFF)), dtBoolean, 0, "True"},
      {Raw(uint16_t(0)), dtBoolean, 0, "False"},
      // A year Python's dates do not hold is a value that does not fit,
      // named; the constructors' other refusals pass on unchanged.
      {Raw(TSQLTimeStamp{0, 1, 1, 0, 0, 0, 0}), dtSQLTimeStamp, 0,
       "OverflowError: 0000-01-01 00:00:00 is outside the years 1 to 9999 of Python's dates"},
      {Raw(TSQLTimeStamp{10000, 1, 1, 0, 0, 0, 0}), dtSQLTimeStamp, 0,
       "OverflowError: 10000-01-01 00:00:00 is outside the years 1 to 9999 of Python's dates"},
      {Raw(TSQLTimeStamp{2000, 1, 1, 0, 0, 0, 1000000}), dtSQLTimeStamp, 0,
       "ValueError: microsecond must be in 0..999999"},
      {Raw(int64_t(0)), dtVariant, 0, "None"},
  };
  // The data type is added to a failure message, as it tells which row went wrong.
  for (const Case& c : cases) EXPECT_EQ(Fetch(c.Raw, c.DataType, c.Length), c.Expected) << c.DataType;
}

// The kind usually follows from the data type, but a subtype or an explicitly chosen kind can
// change it. Pairs that do not go together are refused.
TEST(PythonValueTest, FetchedKindOverrides) {
  EnsurePython();
  TSQLTimeStamp ts{2024, 2, 29, 13, 5, 7, 250000};
  // The same time stamp gives a time or a full date and time, depending on the subtype.
  EXPECT_EQ(Fetch(Raw(ts), dtSQLTimeStamp, 0, dtTime), "datetime.time(13, 5, 7, 250000)");
  EXPECT_EQ(Fetch(Raw(ts), dtSQLTimeStamp, 0, dtDateTime), "datetime.datetime(2024, 2, 29, 13, 5, 7, 250000)");
  std::vector<uint8_t> bytes = Text("ab");
  // ptBinary wraps the bytes in the module's own Binary object, whose value attribute holds them;
  // plain dtBytes gives a bytes object.
  TPyRef binary(ValueToPython(bytes.data(), ptBinary, dtBytes, 0, 2));
  EXPECT_EQ(GetPythonKind(binary.Get()), ptBinary);
  EXPECT_EQ(Repr(PyObject_GetAttrString(binary.Get(), "value")), "b'ab'");
  std::vector<uint8_t> bcd = Raw(StrToBcd("1.5"));
  try {
    // The data type is known here but cannot become a float, so the message names the kind. The
    // second call asks for a date and time from a boolean and gets the general message.
    ValueToPython(bcd.data(), ptFloat, dtFMTBCD, 0, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "cannot create `float` from the value");
  }
  try {
    ValueToPython(bcd.data(), ptDateTime, dtBoolean, 0, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "unsupported value type");
  }
}

// The way back: a Python parameter becomes the raw bytes that a database type expects.
TEST(PythonValueTest, ParametersToRawValues) {
  EnsurePython();
  std::vector<uint8_t> scratch;
  // A data type of 0 means that it is derived from the kind of the object. The bytes are copied
  // into a string before scratch is used again, and the object is returned with them.
  auto raw = [&](const char* expression, uint16_t dataType = 0) {
    TPyRef object = Eval(expression);
    TPythonType kind = GetPythonKind(object.Get());
    uint16_t sub = 0;
    if (!dataType) dataType = PythonKindToDataType(kind, 0, sub);
    TPythonRawValue v = PythonToValue(object.Get(), kind, dataType, scratch);
    return std::pair<std::string, TPyRef>(std::string(static_cast<const char*>(v.Data), v.Size), std::move(object));
  };
  // The smallest 64-bit integer still fits and gives its 8 bytes.
  EXPECT_EQ(raw("-2**63").first, std::string(reinterpret_cast<const char*>(Raw(INT64_MIN).data()), 8));
  // Text is the str's whole UTF-8 text; embedded NULs are kept.
  EXPECT_EQ(raw("'a\\x00é'").first, std::string("a\0\xC3\xA9", 4));
  EXPECT_EQ(raw("access.Binary(b'\\x00x')").first, std::string("\0x", 2));
  // Reads the bytes back as a time stamp and lists its parts. The size is checked first, because
  // the copy takes the size of the structure for granted.
  auto ts = [&](const char* expression, uint16_t dataType = 0) {
    TSQLTimeStamp t;
    std::string bytes = raw(expression, dataType).first;
    EXPECT_EQ(bytes.size(), sizeof t);
    std::memcpy(&t, bytes.data(), sizeof t);
    return std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction)};
  };
  EXPECT_EQ(ts("datetime.datetime(1850, 6, 7, 8, 9, 10, 123456)"), (std::vector<int>{1850, 6, 7, 8, 9, 10, 123456}));
  // A time has no date, so the date part is filled with 1 January of year 1.
  EXPECT_EQ(ts("datetime.time(8, 9, 10, 123456)"), (std::vector<int>{1, 1, 1, 8, 9, 10, 123456}));
  TBcd bcd;
  // The exponent is written out: -1E+30 becomes a 1 followed by 30 zeros.
  std::string bytes = raw("Decimal('-1E+30')").first;
  std::memcpy(&bcd, bytes.data(), sizeof bcd);
  EXPECT_EQ(BcdToStr(bcd), "-1000000000000000000000000000000");
  bytes = raw("Decimal('0.000000000000000000000000000123')").first;
  std::memcpy(&bcd, bytes.data(), sizeof bcd);
  EXPECT_EQ(BcdToStr(bcd), "0.000000000000000000000000000123");
  // NaN and infinity have no decimal digits to store, and 1E+70 would need 71. They share one
  // message.
  for (const char* bad : {"Decimal('NaN')", "Decimal('-Infinity')", "Decimal('1E+70')"}) {
    try {
      raw(bad);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "invalid parameter value") << bad;
    }
  }
  // These kinds have no database type. The module's NaN and Infinity belong here too, unlike
  // float('nan'), which is an ordinary float.
  for (const char* unsupported : {"access.NaN", "access.Infinity", "[1]", "{1}", "object()"}) {
    TPyRef object = Eval(unsupported);
    try {
      PythonToValue(object.Get(), GetPythonKind(object.Get()), 0, scratch);
      ADD_FAILURE() << unsupported;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "unsupported value type") << unsupported;
    }
  }
}

TEST(PythonValueTest, VariantRoundTrips) {
  EnsurePython();
  // Python -> Variant -> Python gives the same value, of the same type.
  for (const char* expression :
       {"None", "True", "0", "-2**63", "2**63 - 1", "2**64 - 1", "1.25", "''", "'a\\x00b\\U0001F600'",
        "b'\\x00\\xff'", "Decimal('12345678901234567890.1234500000')", "Decimal('-0.5')",
        "datetime.datetime(1753, 1, 1, 0, 0, 0, 1)", "datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)"}) {
    TPyRef object = Eval(expression);
    Variant v = PythonToVariant(object.Get());
    TPyRef back(VariantToPython(v));
    // Comparing reprs also compares type and scale: Decimal values with and without trailing zeros
    // are equal to Python but print differently.
    EXPECT_EQ(Repr(back.Get()), Repr(object.Get())) << expression;
  }
  // The raw number of a Currency counts ten-thousandths: 123456 is 12.3456.
  TPyRef currency(VariantToPython(Variant(Currency::FromRaw(123456))));
  EXPECT_EQ(Repr(currency.Get()), "Decimal('12.3456')");
  // The whole part counts days from 1899-12-30 and the fraction is the time of day, counted
  // forward even for negative values: -1.25 is one day earlier, 29 December, at 06:00.
  TPyRef date(VariantToPython(Variant::Date(-1.25)));
  EXPECT_EQ(Repr(date.Get()), "datetime.datetime(1899, 12, 29, 6, 0)");
  // One above the largest unsigned 64-bit integer. The range accepted runs from -2**63 to 2**64 -
  // 1, so the failure at each end is checked one step outside it.
  TPyRef big = Eval("2**64");
  EXPECT_THROW(PythonToVariant(big.Get()), EPythonErrorSet);
  EXPECT_EQ(TakeError(), "OverflowError: int too big to convert");
  TPyRef negative = Eval("-2**63 - 1");
  // The exception type says that a Python error is pending, which TakeError then fetches. The two
  // ends of the range have different messages.
  EXPECT_THROW(PythonToVariant(negative.Get()), EPythonErrorSet);
  EXPECT_EQ(TakeError(), "OverflowError: Python int too large to convert to a 64-bit integer");
}

TEST(PythonValueTest, PythonKinds) {
  EnsurePython();
  Exec("class S(str): pass\nclass I(int): pass\ndef gen():\n    yield 1\n");
  // Some kinds overlap in Python: bool is a subclass of int and datetime of date. The table
  // expects the more specific kind, so the checks for those have to come first.
  struct Case {
    const char* Expression;
    TPythonType Kind;
  } cases[] = {
      {"True", ptBool}, {"1", ptLong}, {"I(3)", ptLong}, {"1.5", ptFloat}, {"float('nan')", ptFloat},
      {"'x'", ptUnicode}, {"S('x')", ptUnicode}, {"b''", ptBytes}, {"access.Binary(b'')", ptBinary},
      {"datetime.date(2000, 1, 1)", ptDate}, {"datetime.datetime(2000, 1, 1)", ptDateTime},
      {"datetime.time()", ptTime}, {"()", ptTuple}, {"[]", ptList}, {"{}", ptDict},
      {"array.array('i')", ptArray}, {"access.STRING", ptDbType}, {"len", ptCallable},
      {"gen()", ptIterator}, {"iter([])", ptIterator}, {"{1}", ptUnknown}, {"access.NaN", ptNaN},
      {"access.Infinity", ptInfinity}, {"-access.Infinity", ptNegInfinity}, {"None", ptNone},
      {"int", ptType}, {"Decimal(1)", ptDecimal},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPythonKind(Eval(c.Expression).Get()), c.Kind) << c.Expression;
  // A null pointer has a kind too, ptUnknown, so asking for it does not fail.
  EXPECT_EQ(GetPythonKind(nullptr), ptUnknown);
  // GetTypeKind looks at a type object and tells the kind of its instances, while GetPythonKind of
  // a type answers ptType.
  EXPECT_EQ(GetTypeKind(Eval("datetime.datetime").Get()), ptDateTime);
  EXPECT_EQ(GetTypeKind(Eval("bool").Get()), ptBool);
  uint16_t sub = 0;
  // The second argument is the size of the value: up to 65535 a text is a plain string, from 65536
  // on a memo.
  EXPECT_EQ(PythonKindToDataType(ptUnicode, 65535, sub), dtString);
  EXPECT_EQ(PythonKindToDataType(ptUnicode, 65536, sub), dtMemo);
  EXPECT_EQ(PythonKindToDataType(ptTime, 0, sub), dtPythonTimeStamp);
  EXPECT_EQ(PythonKindToDataType(ptDecimal, 0, sub), dtFMTBCD);
  // 0 means that there is no data type for the kind; PythonToValue refuses such a value.
  EXPECT_EQ(PythonKindToDataType(ptNaN, 0, sub), 0);
}

TEST(PythonValueTest, ConvertBetweenKinds) {
  EnsurePython();
  auto convert = [](const char* expression, TPythonType to) {
    TPyRef object = Eval(expression);
    TPyRef result(ConvertPythonValue(object.Get(), GetPythonKind(object.Get()), to));
    if (!result) return "<none> " + TakeError();
    return Repr(result.Get());
  };
  // The prefix selects base 16: 0x1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(convert("'0x1F'", ptLong), "31");
  EXPECT_EQ(convert("' 2.5 '", ptFloat), "2.5");
  EXPECT_EQ(convert("12", ptUnicode), "'12'");
  EXPECT_EQ(convert("' 1850-06-07 '", ptDate), "datetime.date(1850, 6, 7)");
  // The fraction is a part of a second, not a count: .25 gives 250000 microseconds.
  EXPECT_EQ(convert("'13:05:07.25'", ptTime), "datetime.time(13, 5, 7, 250000)");
  EXPECT_EQ(convert("'2024-02-29 13:05:07.123456'", ptDateTime), "datetime.datetime(2024, 2, 29, 13, 5, 7, 123456)");
  EXPECT_EQ(convert("'no date'", ptDate), "<none> ");
  // A number is not taken as a day count, so it gives no date.
  EXPECT_EQ(convert("1.5", ptDate), "<none> ");
}
