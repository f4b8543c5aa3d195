// The Access function table: every function of Access expressions (Abs,
// Left, DateAdd, ...) once per argument count, with its id, the kind of each
// argument, its Null rule and the body that computes it.
//
// The table is process-wide, built on first use and read-only afterwards.
// Expressions reach it through the calculator; SQL through the Access
// provider's function manager. Both find an entry by name and arguments,
// and run it through CallFunction, which applies the entry's Null rule and
// the check of the last argument before the body runs.
//
// A body receives one TJetFunctionCall: the entry, the argument values (as
// many as the entry's ArgCount; each may be Null or Empty unless the Null
// rule already answered) and the result, which starts as Null. Names that
// differ only by a trailing "$" share one body.
//
// JetKeywords is the keyword list of the Jet lexer: the statement keywords
// CREATE ALTER DROP VIRTUAL TABLE VIEW (8003-8008) and every function name
// under its id, sorted, compared without regard to case.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Variant.h"

class TLexemList;
class TJetFunctionInfo;

enum TJetArgumentType : uint8_t { atString = 0, atOrdinal = 1, atNumeric = 2, atBoolean = 3, atDate = 4, atAny = 5 };

// caFirst: a Null or Empty first argument gives Null without running the
// body; caAll: any Null or Empty argument does; caNone: the body decides.
enum TJetCheckArgumentNull : uint8_t { caFirst = 0, caAll = 1, caNone = 2 };

// Keyword codes of the Jet lexer besides the function ids.
constexpr int jkCREATE = 8003, jkALTER = 8004, jkDROP = 8005, jkVIRTUAL = 8006, jkTABLE = 8007, jkVIEW = 8008;
// The ids of the functions called by name span this range. NOT, an
// operator whose value the table also computes, has the id after them: its
// expression node carries it (JetParser.h), and no name reaches it as a
// function.
constexpr int jfFirstFunctionId = 7000, jfLastFunctionId = 7096, jfNot = 7097;

// The frame of one call.
class TJetFunctionCall {
public:
  TJetFunctionCall(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result)
      : Info(info), Args(args), Result(result) {}
  const TJetFunctionInfo& Info;
  std::span<const Variant> Args;
  Variant& Result;

  int Count() const { return static_cast<int>(Args.size()); }
  // The argument at a 0-based index; Empty beyond the arguments given.
  const Variant& Arg(int index) const;
};

using TJetFunctionBody = void (*)(TJetFunctionCall& call);

class TJetFunctionInfo {
public:
  std::string Name;  // upper case, as called
  int32_t Id = 0;
  int32_t ArgCount = 0;
  std::vector<TJetArgumentType> ArgTypes;
  TJetCheckArgumentNull CheckNull = caNone;
  TJetFunctionBody Body = nullptr;
};

class TJetFunctions {
public:
  TJetFunctions();
  TJetFunctions(const TJetFunctions&) = delete;
  TJetFunctions& operator=(const TJetFunctions&) = delete;

  int GetCount() const { return static_cast<int>(Items.size()); }
  const TJetFunctionInfo& GetItem(int index) const { return Items.at(static_cast<size_t>(index)); }

  // Every entry of that name (any argument count), in table order; names
  // compare without regard to ASCII case. An SQL function looks its entries
  // up once with this and then calls Match per call.
  std::vector<const TJetFunctionInfo*> EntriesNamed(std::string_view name) const;
  // The first entry of that name and argument count whose last argument
  // fits; nullptr when none.
  const TJetFunctionInfo* FindFunction(std::string_view name, std::span<const Variant> args) const;
  // Among entries found by EntriesNamed, the first of args' count whose
  // last argument fits; nullptr when none.
  static const TJetFunctionInfo* Match(std::span<const TJetFunctionInfo* const> entries,
                                       std::span<const Variant> args);
  // The check of the last argument alone (True without arguments): Null and
  // Empty pass; otherwise by its kind (text; integer-like; numeric;
  // Boolean; date or number or text; any of those).
  static bool ArgumentsMatch(const TJetFunctionInfo& info, std::span<const Variant> args);
  // Null rule, argument check (EJetError "Invalid arguments for function
  // "%s"" with the name), then the body. `result` is set to Null first.
  static void CallFunction(const TJetFunctionInfo& info, std::span<const Variant> args, Variant& result);

private:
  void AddFunction(const char* name, int32_t id, std::initializer_list<TJetArgumentType> argTypes,
                   TJetCheckArgumentNull checkNull, TJetFunctionBody body);
  std::vector<TJetFunctionInfo> Items;
};

// The process-wide table and keyword list (built together on first use).
const TJetFunctions& JetFunctions();
const TLexemList& JetKeywords();

// ---------------------------------------------------------------------------

// Raises EJetError "The "%s" function is not supported yet" with the name.
[[noreturn]] void JetFunctionNotSupported(const std::string& name);

// ---------------------------------------------------------------------------
// Function bodies, one per implementation (a name and its "$" form share
// one). They live in their own units.

// Numbers.
void JetFnAbs(TJetFunctionCall& call);
void JetFnAtn(TJetFunctionCall& call);
void JetFnCos(TJetFunctionCall& call);
void JetFnExp(TJetFunctionCall& call);
void JetFnFix(TJetFunctionCall& call);
void JetFnInt(TJetFunctionCall& call);
void JetFnLog(TJetFunctionCall& call);
void JetFnRnd(TJetFunctionCall& call);
void JetFnRound(TJetFunctionCall& call);
void JetFnSgn(TJetFunctionCall& call);
void JetFnSin(TJetFunctionCall& call);
void JetFnSqr(TJetFunctionCall& call);
void JetFnTan(TJetFunctionCall& call);
// Character codes.
void JetFnAsc(TJetFunctionCall& call);
void JetFnAscW(TJetFunctionCall& call);
void JetFnAscB(TJetFunctionCall& call);
void JetFnChr(TJetFunctionCall& call);
void JetFnChrW(TJetFunctionCall& call);
// Text.
void JetFnFormat(TJetFunctionCall& call);
void JetFnGuidFromString(TJetFunctionCall& call);
void JetFnHtmlEncode(TJetFunctionCall& call);
void JetFnInStr(TJetFunctionCall& call);
// Where a search finds f in s at or after index `from` (npos: nowhere).
using TJetTextFinder = std::function<size_t(const std::u16string& s, const std::u16string& f, size_t from)>;
// INSTR ([Start,] String1, String2 [, Compare]) with the search given (the
// Compare argument is not read): 1-based positions in UTF-16 code units.
Variant JetInStr(std::span<const Variant> args, const TJetTextFinder& search);
void JetFnInStrRev(TJetFunctionCall& call);
void JetFnLCase(TJetFunctionCall& call);
void JetFnLeft(TJetFunctionCall& call);
void JetFnLen(TJetFunctionCall& call);
void JetFnLTrim(TJetFunctionCall& call);
void JetFnMid(TJetFunctionCall& call);
void JetFnPlainText(TJetFunctionCall& call);
void JetFnReplace(TJetFunctionCall& call);
void JetFnRight(TJetFunctionCall& call);
void JetFnRTrim(TJetFunctionCall& call);
void JetFnSpace(TJetFunctionCall& call);
void JetFnStrComp(TJetFunctionCall& call);
void JetFnStrConv(TJetFunctionCall& call);
void JetFnStringFromGuid(TJetFunctionCall& call);
void JetFnStrReverse(TJetFunctionCall& call);
void JetFnTrim(TJetFunctionCall& call);
void JetFnUCase(TJetFunctionCall& call);
// Dates and times.
void JetFnDate(TJetFunctionCall& call);
void JetFnTime(TJetFunctionCall& call);
void JetFnNow(TJetFunctionCall& call);
void JetFnYear(TJetFunctionCall& call);
void JetFnMonth(TJetFunctionCall& call);
void JetFnDay(TJetFunctionCall& call);
void JetFnHour(TJetFunctionCall& call);
void JetFnMinute(TJetFunctionCall& call);
void JetFnSecond(TJetFunctionCall& call);
void JetFnWeekday(TJetFunctionCall& call);
void JetFnWeekdayName(TJetFunctionCall& call);
void JetFnMonthName(TJetFunctionCall& call);
void JetFnDateSerial(TJetFunctionCall& call);
void JetFnTimeSerial(TJetFunctionCall& call);
void JetFnDateAdd(TJetFunctionCall& call);
void JetFnDateDiff(TJetFunctionCall& call);
void JetFnDatePart(TJetFunctionCall& call);
void JetFnDateValue(TJetFunctionCall& call);
void JetFnTimeValue(TJetFunctionCall& call);
void JetFnTimer(TJetFunctionCall& call);
void JetFnIsDate(TJetFunctionCall& call);
// Conversion.
void JetFnHex(TJetFunctionCall& call);
void JetFnStr(TJetFunctionCall& call);
void JetFnVal(TJetFunctionCall& call);
void JetFnIsNull(TJetFunctionCall& call);
void JetFnNot(TJetFunctionCall& call);
