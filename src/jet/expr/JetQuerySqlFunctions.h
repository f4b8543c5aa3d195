// The SQL functions that translated stored queries call besides the Access
// function library (JetQueryTranslator.h says which operation each
// serves): JET_CONCAT, JET_DIVIDE, JET_ADD, JET_INTDIV, JET_MOD, JET_POWER,
// JET_LIKE, the bitwise JET_AND, JET_OR, JET_NOT, JET_XOR, JET_EQV and
// JET_IMP, the dates' JET_CDATE, JET_DATEPLUS, JET_DATEDIFF, JET_DATEINT,
// JET_DATEFIX and JET_DATENUMBER, the conversions where a value meets a
// type it does not have (JET_TEXT, JET_SINGLE_TEXT, JET_NUMBER), the
// conversions CDbl, CSng, CLng, CInt and CCur (JET_CDBL, JET_CSNG,
// JET_CLNG, JET_CINT, JET_CCUR: text read by JetReadNumberText, CCur's
// exactly), Int, Fix and Round keeping their argument's type (JET_INT,
// JET_FIX, JET_ROUND), the exact arithmetic of Currency and Decimal values
// (JET_EXACT_ADD, JET_EXACT_SUB, JET_EXACT_MUL, JET_EXACT_INT,
// JET_EXACT_FIX, JET_EXACT_ABS, JET_EXACT_ROUND), the ranges of Currency,
// Double and Single (JET_CURRENCY, JET_DOUBLE, JET_SINGLE), a Long beyond
// its range as a Double (JET_LONG), and JET_QUERY_ERROR. The provider
// registers them with the library.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Variant.h"

// The SQL functions translated text calls besides the Access function
// library; the provider registers them with the library.
struct TJetQuerySqlFunction {
  const char* Name;
  int32_t ArgCount;
  Variant (*Body)(const std::vector<Variant>& args);
};
const std::vector<TJetQuerySqlFunction>& JetQuerySqlFunctions();

// Access's error of a view's value (EJetError "Stored query "q": message"),
// naming the stored query its functions are given as their last argument;
// the message alone for a text that is no view's (a Null query).
[[noreturn]] void JetQueryFailure(const Variant& queryArg, const char* message);
// A Currency or Decimal operand read exactly (JetExactNumber) as a decimal
// record: a value that is no number is Access's type mismatch, one beyond
// the record's digits its overflow, naming the query.
TBcd JetExactBcd(const Variant& v, const Variant& queryArg);

// The function a view that cannot run calls from its WHERE clause: it
// raises EJetError with its one argument as the message.
constexpr const char* JetQueryErrorFunction = "JET_QUERY_ERROR";

// The function through which a view calls a function that may fail on a
// row's value: JET_IN_QUERY(query, name, arguments...) names the stored
// query in the error (the provider registers it).
constexpr const char* JetInQueryFunction = "JET_IN_QUERY";
