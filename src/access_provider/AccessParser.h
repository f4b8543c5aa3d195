// The SQL lexer of the Access dialect (unit AccessParser).
//
// The provider's command splits Access SQL text with it: finding parameters,
// the tables of a FROM list and the items of a select list. It differs from
// the generic SQL lexer in
// - the keywords TOP, PERCENT and DISTINCTROW, and the select modifiers
//   they make: "SELECT TOP 10 PERCENT a" reads "a" as the first item;
// - date and time literals between "#" signs, read as one string lexem
//   ("#" never starts a name, as it does in the generic lexer);
// - quoted names between [ and ], between backquotes and between double
//   quotes;
// - names that begin with digits ("2ndQuarter", "1_a"): a digit is a letter
//   when its run of digits is followed directly by a letter or "_", so
//   "2024" and "12.5" stay numbers.
#pragma once

#include "foundation/CRParser.h"

// Lexem codes the Access keyword list adds to the SQL keywords.
constexpr int lxTOP = 1000, lxPERCENT = 1001, lxDISTINCTROW = 1002;

class TAccessParser : public TSQLParser {
  ACCESS_CLASS(TAccessParser, TSQLParser)
public:
  using TSQLParser::TSQLParser;

  // The answer for a digit depends on the text after the scan position:
  // ask it for the character at Position(), as the scanner does.
  bool IsAlpha(char ch) const override;
  bool IsStringQuote(char ch) const override;
  bool IsIdentQuote(char ch) const override;
  // TOP reads on past its count, and past PERCENT when that follows the
  // count directly; DISTINCTROW, ALL and DISTINCT read nothing.
  bool IsSelectModifier(int code) override;

protected:
  void InitParser() override;
  void ResetPosition() override;
  // "[" quotes up to "]".
  void SkipToQuote(char quote) override;

private:
  bool DigitRunBeginsName() const;
  void SkipTopCount();

  // The last digit run looked at: its absolute offsets [from, to) from the
  // scan position where it was first asked about, and whether it begins a
  // name. Every digit of a run gets the same answer, so a long run is read
  // once, not once per digit.
  mutable int64_t FDigitRunFrom = -1;
  mutable int64_t FDigitRunTo = -1;
  mutable bool FDigitRunIsName = false;
};

// The Access keyword list: the SQL keywords with TOP, PERCENT and
// DISTINCTROW (built on first use; read-only afterwards).
const TLexemList& AccessKeywordLexems();
