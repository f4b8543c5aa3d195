// The values of Access's operators beyond the calculator's arithmetic and
// comparisons: "\", Mod, "^", Like and the bitwise And, Or, Not, Xor, Eqv
// and Imp. The calculator and the SQL functions of stored queries compute
// them here alike. Operands of the wrong kind raise EJetError naming the
// operator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Variant.h"

// An operand read as a Double; EJetError "Invalid arguments for operator
// "op"" when it is no number.
double JetNumberOperand(const Variant& v, const char* op);

// "\" and Mod: both operands rounded half to even to whole numbers, a
// 64-bit integer (the quotient truncated; the remainder with the sign of
// the dividend); Null when either is Null; JetDivisionByZero(query) by 0.
Variant JetIntDivide(const Variant& a, const Variant& b, const std::string& query = {});
Variant JetModulo(const Variant& a, const Variant& b, const std::string& query = {});
// The error of "/", "\" and Mod by zero: EJetError "Division by zero",
// naming the stored query whose view divided (Stored query "q": ...) when
// there is one.
[[noreturn]] void JetDivisionByZero(const std::string& query);
// "^": a Double; Null when either is Null; EJetError "Overflow" beyond a
// Double's range.
Variant JetPower(const Variant& a, const Variant& b);
// Like (JetLikeMatch) on both values as text; nullopt when either is Null.
std::optional<bool> JetLike(const Variant& text, const Variant& pattern);

enum class TJetBitOperator : uint8_t { And, Or, Not, Xor, Eqv, Imp };
// The bitwise operators on whole numbers (operands rounded half to even)
// with Access's Null rules: Null And 0 is 0, Null Or -1 is -1, a Imp b is
// (Not a) Or b; anything else with Null is Null (nullopt). Not reads only
// its first operand.
std::optional<int64_t> JetBitwise(TJetBitOperator op, const Variant& a, const Variant& b);
