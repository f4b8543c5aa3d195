// The Access function library: what each function of the Access function
// table computes (numbers, text, conversion, dates and times). The table
// and its call frame (Null rule, argument check, dispatch by id) run one of
// these after they have checked the call; each reads the argument Variants
// it needs and answers one Variant.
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

#include "platform/DateTime.h"
#include "platform/Variant.h"

// The longest text result, in bytes of its own representation: SQLite's
// length limit, so that a result SQLite would refuse is refused before it
// is built.
constexpr int64_t JetMaxTextBytes = 1000000000;

// Runs the implementation of a function id on the arguments (as many as the
// table entry says). False, with result untouched, when the id has none.
bool JetRunFunction(int32_t id, std::span<const Variant> args, Variant& result);

// The topic parts of JetRunFunction.
bool JetRunNumberFunction(int32_t id, std::span<const Variant> args, Variant& result);
bool JetRunTextFunction(int32_t id, std::span<const Variant> args, Variant& result);
bool JetRunDateFunction(int32_t id, std::span<const Variant> args, Variant& result);

// Helpers the topic parts share.
namespace jetfn {

// EJetError "Invalid arguments for function "%s"".
[[noreturn]] void InvalidArguments(const std::string& name);
// EJetError "The "%s" function is not supported yet".
[[noreturn]] void NotSupported(const std::string& name);
// EJetError naming the function when a text result would pass the limit.
void CheckTextSize(int64_t units, int64_t bytesPerUnit, const char* name);

// The value as a date-time; false when it is none (Null, Empty, text that
// is no date, ...).
bool ArgAsDate(const Variant& value, TDateTime& result);

// The 8-bit code page of ASC and CHR: the process code page, or Windows
// 1252 when that is UTF-8.
int CharCodePage();

}  // namespace jetfn
