#include "sqlite_bridge/LiteParserVirtual.h"

#include <cctype>

#include "platform/Strings.h"

namespace {

struct TLiteTables {
  TLexemList Keywords;
  TClauseList Clauses;
  TLiteTables() {
    Keywords.Assign(SQLKeywordLexems());
    static const struct {
      const char* Word;
      int Code;
    } added[] = {{"ALTER", lxALTER},   {"CREATE", lxCREATE}, {"PRAGMA", lxPRAGMA}, {"TRIGGER", lxTRIGGER},
                 {"DROP", lxDROP},     {"DEFAULT", lxDEFAULT}, {"INDEX", lxINDEX}, {"FOREIGN", lxFOREIGN},
                 {"TABLE", lxTABLE},   {"FIELD", lxFIELD},   {"ADD", lxADD},       {"UNIQUE", lxUNIQUE},
                 {"ORDER", lxORDER},   {"DATE", lxDATE},     {"TYPE", lxTYPE},     {"CHECK", lxCHECK},
                 {"USER", lxUSER}};
    for (const auto& a : added)
      if (Keywords.IndexOf(a.Word) < 0) Keywords.Add(a.Word, a.Code);
    Keywords.Sort();
    const TClauseList& base = SQLClauseList();
    for (int i = 0; i < base.Count(); ++i) Clauses.AddClause(base.GetClause(i));
    Clauses.AddClause(lxLIMIT);
  }
};

const TLiteTables& Tables() {
  static const TLiteTables tables;
  return tables;
}

}  // namespace

const TLexemList& LiteKeywordList() { return Tables().Keywords; }
const TClauseList& LiteClauseList() { return Tables().Clauses; }

void TLiteParser::InitParser() {
  TSQLParser::InitParser();
  KeywordLexems = &LiteKeywordList();
  ClauseList = &LiteClauseList();
}

bool TLiteParser::IsIdentQuote(char ch) const { return ch == '"' || ch == '[' || ch == '`'; }

void TLiteParser::SkipToQuote(char quote) { TSQLParser::SkipToQuote(quote == '[' ? ']' : quote); }

std::vector<TLiteStatementText> SplitLiteStatements(const std::string& sql) {
  std::vector<TLiteStatementText> result;
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = false;
  parser->OmitComments = false;
  int depth = 0;
  int64_t start = 0;
  std::string firstWord;
  bool hasCode = false;
  auto flush = [&](int64_t end) {
    if (hasCode) result.push_back({sql.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                                   firstWord});
    hasCode = false;
    firstWord.clear();
  };
  std::string text;
  for (;;) {
    int code = parser->GetNext(text);
    if (code == lkEnd) break;
    if (code == lkBlank || code == lkComment) continue;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket && depth > 0) --depth;
    if (code == lxSemicolon && depth == 0) {
      flush(parser->CurrPos() - 1);
      start = parser->CurrPos();
      continue;
    }
    if (!hasCode) {
      hasCode = true;
      if (code == lkIdentifier || code >= 100) firstWord = AsciiUpperCase(text);
    }
  }
  flush(static_cast<int64_t>(sql.size()));
  return result;
}

namespace {

bool IsAccessFunctionWord(std::string_view word) {
  return AsciiSameText(word, "LEFT") || AsciiSameText(word, "RIGHT") || AsciiSameText(word, "ISNULL");
}

// True when the text holds one of the words anywhere, in any case: most
// texts do not, and skip the lexer.
bool MayHoldAccessFunctionWord(const std::string& sql) {
  const std::string upper = AsciiUpperCase(sql);
  return upper.find("LEFT") != std::string::npos || upper.find("RIGHT") != std::string::npos ||
         upper.find("ISNULL") != std::string::npos;
}

}  // namespace

std::string QuoteAccessFunctionNames(const std::string& sql) {
  if (!MayHoldAccessFunctionWord(sql)) return sql;
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  std::string result;
  size_t copied = 0;
  // The word waiting for its next lexem: start offset and length.
  int64_t wordStart = -1;
  size_t wordLength = 0;
  std::string text;
  for (;;) {
    const int code = parser->GetNext(text);
    if (wordStart >= 0 && code == lxLeftBracket) {
      const size_t at = static_cast<size_t>(wordStart);
      result.append(sql, copied, at - copied);
      result += '"';
      result.append(sql, at, wordLength);
      result += '"';
      copied = at + wordLength;
    }
    wordStart = -1;
    if (code == lkEnd) break;
    // A bare word ends with its last letter; a quoted name ends with its
    // closing quote.
    const int64_t end = parser->CurrPos();
    if ((code == lkIdentifier || code == lxLEFT || code == lxRIGHT) && IsAccessFunctionWord(text) &&
        end >= static_cast<int64_t>(text.size()) && static_cast<size_t>(end) <= sql.size() &&
        std::isalpha(static_cast<unsigned char>(sql[static_cast<size_t>(end) - 1]))) {
      wordStart = end - static_cast<int64_t>(text.size());
      wordLength = text.size();
    }
  }
  if (copied == 0) return sql;
  result.append(sql, copied, std::string::npos);
  return result;
}
