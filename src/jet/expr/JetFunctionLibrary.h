// The Access function library: the bodies of the Access function table
// (JetFunctions.h), in three units: numbers and conversion, text and
// character codes, dates and times. The call frame runs a body after the
// entry's Null rule and argument check; each reads the argument Variants
// it needs and sets the call's result. This header holds what the three
// units share.
//
// Text is counted in UTF-16 code units, as Access counts it (LEN of an
// emoji is 2), and no result holds half a surrogate pair: a cut that would
// fall between the two halves of a pair leaves the whole pair out. Text
// results keep the kind of the text they came from (8-bit text in the
// process code page, or UTF-16 text), so nothing is lost on the way.
//
// Whole numbers are 64-bit; every conversion of a float to an integer is
// range-checked (EVariantOverflowError), and no result longer than
// JetMaxTextBytes is ever allocated.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/expr/JetFunctions.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

// The longest text result, in bytes of its own representation: SQLite's
// length limit, so that a result SQLite would refuse is refused before it
// is built.
constexpr int64_t JetMaxTextBytes = 1000000000;

// A function body whose result is one expression of the call.
#define ACCESS_BODY(Name, expression) \
  void Name(TJetFunctionCall& call) { call.Result = expression; }

// Helpers the topic parts share.
namespace jetfn {

// EJetError "Invalid arguments for function "%s"".
[[noreturn]] void InvalidArguments(const std::string& name);
// EJetError naming the function when a text result would pass the limit.
void CheckTextSize(int64_t units, int64_t bytesPerUnit, const char* name);

// The value as a date-time (CastVariant's reading: a date, a number of
// days, or date text with its time); false when it is none.
bool ArgAsDate(const Variant& value, TDateTime& result);

// INT (floor) or FIX of a number: a 64-bit integer, as the function table
// gives it, range-checked; with keepFloat a float stays a whole float (the
// form of stored queries, where Int of a Double is a Double).
Variant WholePart(const Variant& v, bool floor, bool keepFloat);
// X rounded to D decimals (D below 0 rounds to tens, hundreds, ...),
// halves to the even neighbour; a value too large to have decimals is
// already whole and stays as it is. EJetError for D beyond +-308.
double RoundHalfEven(double x, int32_t places);

// The 8-bit code page of ASC and CHR: the process code page, or Windows
// 1252 when that is UTF-8.
int CharCodePage();

}  // namespace jetfn
