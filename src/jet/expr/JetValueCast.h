// A value read as one of the calculation kinds of Access expressions. The
// calculator, the operators (JetOperators.h), the function bodies, the
// conversion of a calculated column's result and the SQL functions of
// stored queries all read their operands through it, so that a text, a
// number or a date means the same everywhere.
#pragma once

#include <string>

#include "platform/Numbers.h"
#include "platform/Variant.h"

// Casts v to one of the calculation kinds: varInt64 (integer-like values,
// text holding a whole number), varDouble (numbers, numeric text),
// varCurrency, VarFMTBcd() (decimal), varDate (dates, numbers as day
// counts, text read as a date with its time), varString (text as is,
// numbers in decimal form, a date as its "YYYY-MM-DD" digits, with
// " HH:MM:SS" when it has a time of day). False, and r left alone, when v
// cannot be cast (Null, text that is no number or no date, a number out of
// range).
bool CastVariant(const Variant& v, TVarType kind, Variant& r);

// A text read as a number as Access reads it where a text meets a number
// in a comparison (VBA's CDbl, US locale, without OLE's prefixes): blanks
// around it, a sign before or after it, parentheses around it (a negative
// number: "(7.25)"), a "$" before or after the sign, digits with ","
// between them, a "." and an exponent ("1e3");
// a whole number without "." or exponent as varInt64, any other as
// varDouble. False for anything else (an empty text, "&H10", "0x10",
// "inf", a number beyond a Double's range).
bool JetTextToNumber(const std::string& text, Variant& r);

// What reading a text as a number found.
enum class TJetNumberText { Number, NoNumber, Overflow };
// A text read as VBA's conversions (CDbl, CLng, CCur, ...) and its
// arithmetic read it, by OLE's number reading: what JetTextToNumber reads,
// and also "&H1F" and "&O17" (hexadecimal and octal whole numbers, blanks
// around them; of 16 bits when they fit in 16, "&HFFFF" is -1, else of 32,
// beyond 32 bits Overflow); a number beyond a Double's range ("1E+400") is
// Overflow, where JetTextToNumber says it is no number. plain: when given,
// the decimal number read, as exact text ("-1234.50", "1.5E1").
TJetNumberText JetReadNumberText(const std::string& text, Variant& r, std::string* plain = nullptr);

// Exact numbers (Currency and Decimal values) as the SQL functions of
// stored queries take and give them. A value read exactly: a whole number,
// a float by its shortest digits (an exact number of at most 15
// significant digits travels as its double), Currency, a decimal, or the
// text of a decimal number; the empty text is 0 (one-argument Nz of Null
// in arithmetic). False for anything else.
bool JetExactNumber(const Variant& v, TDecimalText& d);
// An exact number as SQLite is given exact numbers, as the Access tables
// give their Currency and Decimal values: the double when it gives the
// digits back, else the decimal text ("98765432109876.5432").
Variant JetExactValue(const TDecimalText& d);

// A number's text as Access writes it (VBA's, US locale): up to `digits`
// significant digits (15 for a Double, 7 for a Single), in fixed notation
// for 1E-04 <= |x| < 10^digits ("0.0001", "123456789012.5") and otherwise
// as a mantissa with a signed exponent of two digits at least ("1E-05",
// "2.5E+16", "3.402823E+38"). Every number met as text passes here.
constexpr int JetDoubleDigits = 15;
constexpr int JetSingleDigits = 7;
std::string JetNumberText(double value, int digits = JetDoubleDigits);
