#include "access_provider/AccessParser.h"

namespace {

struct TAccessKeywords {
  TLexemList Keywords;
  TAccessKeywords() {
    Keywords.Assign(SQLKeywordLexems());
    Keywords.Add("TOP", lxTOP);
    Keywords.Add("PERCENT", lxPERCENT);
    Keywords.Add("DISTINCTROW", lxDISTINCTROW);
    Keywords.Sort();
    // Built now, while only one thread runs.
    Keywords.BuildLengthIndex();
  }
};

}  // namespace

const TLexemList& AccessKeywordLexems() {
  static const TAccessKeywords keywords;
  return keywords.Keywords;
}

void TAccessParser::InitParser() {
  TSQLParser::InitParser();
  KeywordLexems = &AccessKeywordLexems();
}

void TAccessParser::ResetPosition() {
  TSQLParser::ResetPosition();
  FDigitRunFrom = FDigitRunTo = -1;
}

bool TAccessParser::IsAlpha(char ch) const {
  if (ch == '#') return false;
  if (TSQLParser::IsAlpha(ch)) return true;
  return IsNumber(ch) && DigitRunBeginsName();
}

bool TAccessParser::DigitRunBeginsName() const {
  const int64_t at = CurrPos();
  if (at >= FDigitRunFrom && at < FDigitRunTo) return FDigitRunIsName;
  // Reading characters ahead may load the next block of a stream; the scan
  // position does not move.
  auto* self = const_cast<TAccessParser*>(this);
  int position = Position() + 1;
  while (IsNumber(self->CharAt(position))) ++position;
  const char next = self->CharAt(position);  // 0 past the end
  FDigitRunIsName = next != '#' && TSQLParser::IsAlpha(next);
  FDigitRunFrom = at;
  FDigitRunTo = at + (position - Position());
  return FDigitRunIsName;
}

bool TAccessParser::IsStringQuote(char ch) const { return ch == '#' || ch == '\''; }

bool TAccessParser::IsIdentQuote(char ch) const { return ch == '"' || ch == '[' || ch == ']' || ch == '`'; }

void TAccessParser::SkipToQuote(char quote) { TSQLParser::SkipToQuote(quote == '[' ? ']' : quote); }

bool TAccessParser::IsSelectModifier(int code) {
  if (code == lxTOP) {
    SkipTopCount();
    return true;
  }
  return code == lxDISTINCTROW || TSQLParser::IsSelectModifier(code);
}

void TAccessParser::SkipTopCount() {
  ToLexem(lkNumber);
  // PERCENT belongs to the modifier only right after the count; a PERCENT
  // further on (a subquery's "TOP 5 PERCENT", a column of that name) is not
  // this modifier's, and the select list must not be skipped up to it.
  struct Restore {
    TAccessParser& p;
    bool blanks, comments;
    ~Restore() {
      p.OmitBlanks = blanks;
      p.OmitComments = comments;
    }
  } restore{*this, OmitBlanks, OmitComments};
  OmitBlanks = OmitComments = true;
  if (GetNextCode() != lxPERCENT) Back();
}
