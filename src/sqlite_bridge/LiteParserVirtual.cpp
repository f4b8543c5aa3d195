#include "sqlite_bridge/LiteParserVirtual.h"

#include <cctype>

#include "platform/Strings.h"

namespace {

struct TLiteTables {
  TLexemList Keywords;
  TClauseList Clauses;
  TLiteTables() {
    // Starts from a copy of the general SQL keywords, so the additions below do not alter the list
    // other parsers use.
    Keywords.Assign(SQLKeywordLexems());
    static const struct {
      const char* Word;
      int Code;
    } added[] = {{"ALTER", lxALTER},   {"CREATE", lxCREATE}, {"PRAGMA", lxPRAGMA}, {"TRIGGER", lxTRIGGER},
                 {"DROP", lxDROP},     {"DEFAULT", lxDEFAULT}, {"INDEX", lxINDEX}, {"FOREIGN", lxFOREIGN},
                 {"TABLE", lxTABLE},   {"FIELD", lxFIELD},   {"ADD", lxADD},       {"UNIQUE", lxUNIQUE},
                 {"ORDER", lxORDER},   {"DATE", lxDATE},     {"TYPE", lxTYPE},     {"CHECK", lxCHECK},
                 {"USER", lxUSER}};
    // A word the base list already holds keeps its base code; only missing words get the code
    // given here.
    for (const auto& a : added)
      if (Keywords.IndexOf(a.Word) < 0) Keywords.Add(a.Word, a.Code);
    Keywords.Sort();
    const TClauseList& base = SQLClauseList();
    for (int i = 0; i < base.Count(); ++i) Clauses.AddClause(base.GetClause(i));
    Clauses.AddClause(lxLIMIT);
  }
};

// The local static is built once, on the first call, and lives until the program ends, so parsers
// may keep pointers into it.
const TLiteTables& Tables() {
  static const TLiteTables tables;
  return tables;
}

}  // namespace

const TLexemList& LiteKeywordList() { return Tables().Keywords; }
const TClauseList& LiteClauseList() { return Tables().Clauses; }

void TLiteParser::InitParser() {
  // The base call goes first so that the SQLite lists set below are the ones that stay.
  TSQLParser::InitParser();
  KeywordLexems = &LiteKeywordList();
  ClauseList = &LiteClauseList();
}

bool TLiteParser::IsIdentQuote(char ch) const { return ch == '"' || ch == '[' || ch == '`'; }

// Only the bracket form closes with a different character; the other quotes end with the character
// that opened them.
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
  // Adds the piece from start up to end if it held any real lexem, then resets the state for the
  // next one. Pieces of blanks and comments alone are dropped here.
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
    // An unmatched closing parenthesis does not take the depth below 0, so later semicolons still
    // split the text.
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket && depth > 0) --depth;
    if (code == lxSemicolon && depth == 0) {
      // The position is already past the semicolon. In "SELECT 1;SELECT 2" it is 9, so the first
      // piece covers offsets 0 to 7 and the next starts at 9.
      flush(parser->CurrPos() - 1);
      start = parser->CurrPos();
      continue;
    }
    if (!hasCode) {
      hasCode = true;
      // A piece opening with a number or a symbol has code but leaves the first word empty.
      if (code == lkIdentifier || code >= 100) firstWord = AsciiUpperCase(text);
    }
  }
  // The last statement needs no semicolon. After a trailing one nothing has been seen since, and
  // nothing is added.
  flush(static_cast<int64_t>(sql.size()));
  return result;
}

bool ControlsLiteTransaction(const std::string& statement) {
  std::unique_ptr<TParser> parser = TLiteParser::Class().Create(statement);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  std::string word;
  int code;
  // Steps over leading semicolons, so ";;BEGIN" is judged by BEGIN. An empty text ends the loop
  // with the end code and gives false.
  while ((code = parser->GetNext(word)) == lxSemicolon) {
  }
  return code == lxBEGIN || code == lxSAVEPOINT || code == lxRELEASE || code == lxCOMMIT || code == lxEND ||
         code == lxROLLBACK;
}

namespace {

bool IsAccessFunctionWord(std::string_view word) {
  return AsciiSameText(word, "LEFT") || AsciiSameText(word, "RIGHT") || AsciiSameText(word, "ISNULL");
}

// True when the text holds one of the words anywhere, in any case: most
// texts do not, and skip the lexer.
bool MayHoldAccessFunctionWord(const std::string& sql) {
  // A plain substring test: a name such as "RIGHTS" passes too, which costs only a lexer pass and
  // changes no result.
  const std::string upper = AsciiUpperCase(sql);
  return upper.find("LEFT") != std::string::npos || upper.find("RIGHT") != std::string::npos ||
         upper.find("ISNULL") != std::string::npos;
}

}  // namespace

// Works one lexem behind: a matching word is remembered, and quoted only if the next lexem is an
// opening parenthesis. For "SELECT Left(Name, 2)" the word ends at position 11 and has 4 letters,
// so it starts at 7; the text before it is copied, the quoted word added, and copying resumes at
// 11.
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
    // Forgotten after one lexem, so in "LEFT JOIN (" the JOIN clears the word before the
    // parenthesis arrives.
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
  // Any rewrite moves this past the quoted word, so 0 means nothing was changed.
  if (copied == 0) return sql;
  result.append(sql, copied, std::string::npos);
  return result;
}

// ---------------------------------------------------------------------------
// The shape of one statement

namespace {

constexpr int lxEqual = 19;  // "=" in the SQL symbol list

struct TLiteLexem {
  int Code;
  std::string Text;  // keywords upper case; quoted names with their quotes
};

// Quoted names keep their quotes in the text, so a column written as "default" in quotes does not
// match the word DEFAULT.
bool IsWord(const TLiteLexem& lexem, const char* word) {
  return (lexem.Code == lkIdentifier || lexem.Code >= 100) && AsciiSameText(lexem.Text, word);
}

bool IsNameLexem(const TLiteLexem& lexem) { return lexem.Code == lkIdentifier || lexem.Code >= 100; }

// A name as SQLite reads it: without its quotes, a doubled closing quote
// inside taken once.
std::string UnquotedName(const std::string& name) {
  if (name.size() < 2) return name;
  const char open = name.front();
  const char close = open == '[' ? ']' : open;
  // A name without matching quotes at both ends is returned as it stands.
  if ((open != '"' && open != '`' && open != '[') || name.back() != close) return name;
  std::string result;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    result += name[i];
    // Skips the second of a doubled quote, so "a""b" becomes a"b. The bound keeps the final
    // closing quote from being taken as half of a pair, and "]" has no doubled form.
    if (name[i] == close && close != ']' && i + 2 < name.size() && name[i + 1] == close) ++i;
  }
  return result;
}

// PRAGMAs whose argument names what they read (a table, an index, a row
// limit) instead of setting a value.
}  // namespace

bool IsReadingLitePragma(const std::string& name) {
  static const char* const names[] = {"table_info",       "table_xinfo",       "table_list",     "index_list",
                                      "index_info",       "index_xinfo",       "foreign_key_list",
                                      "foreign_key_check", "integrity_check", "quick_check"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

namespace {

void ReadInsert(const std::vector<TLiteLexem>& lexems, size_t at, TLiteStatementShape& shape) {
  size_t i = at + 1;
  // Reading past the end yields the end code, so the lookups below need no bounds checks of their
  // own.
  auto code = [&](size_t k) { return k < lexems.size() ? lexems[k].Code : lkEnd; };
  if (code(i) == lxOR) i += 2;  // INSERT OR REPLACE, OR IGNORE, ...
  if (code(i) == lxINTO) ++i;
  if (i >= lexems.size()) return;
  shape.InsertTable = UnquotedName(lexems[i].Text);
  // The name read first was the schema: for "main.t" the table becomes t.
  if (code(i + 1) == lxPoint && i + 2 < lexems.size()) {
    i += 2;
    shape.InsertTable = UnquotedName(lexems[i].Text);
  }
  ++i;
  if (code(i) == lxAS) i += 2;
  if (code(i) == lxLeftBracket) {
    // Commas are not names and are passed over; the list ends at the first closing parenthesis.
    for (++i; i < lexems.size() && lexems[i].Code != lxRightBracket; ++i)
      if (IsNameLexem(lexems[i])) shape.InsertColumns.push_back(UnquotedName(lexems[i].Text));
    return;
  }
  // Without a column list, VALUES or a SELECT supplies every column, while DEFAULT VALUES supplies
  // none.
  shape.InsertsAllColumns = !(i < lexems.size() && IsWord(lexems[i], "DEFAULT"));
}

void ReadPragma(const std::vector<TLiteLexem>& lexems, TLiteStatementShape& shape) {
  size_t i = 1;
  if (i >= lexems.size()) return;
  if (i + 2 < lexems.size() && lexems[i + 1].Code == lxPoint) i += 2;  // the schema
  shape.PragmaName = AsciiLowerCase(UnquotedName(lexems[i].Text));
  const bool given = i + 1 < lexems.size() && (lexems[i + 1].Code == lxEqual || lexems[i + 1].Code == lxLeftBracket);
  shape.PragmaSetsValue = given && !IsReadingLitePragma(shape.PragmaName);
}

}  // namespace

bool TLiteStatementShape::InsertNames(const std::string& column) const {
  if (InsertsAllColumns) return true;
  for (const std::string& name : InsertColumns)
    if (AsciiSameText(name, column)) return true;
  return false;
}

TLiteStatementShape ReadLiteStatementShape(const std::string& statement) {
  TLiteStatementShape shape;
  std::vector<TLiteLexem> lexems;
  {
    std::unique_ptr<TParser> parser = TLiteParser::Class().Create(statement);
    parser->OmitBlanks = true;
    parser->OmitComments = true;
    std::string text;
    for (int code; (code = parser->GetNext(text)) != lkEnd;) lexems.push_back({code, text});
  }
  // EXPLAIN and EXPLAIN QUERY PLAN: the statement they explain.
  if (!lexems.empty() && IsWord(lexems[0], "EXPLAIN")) {
    shape.Explained = true;
    size_t prefix = 1;
    if (lexems.size() > 2 && IsWord(lexems[1], "QUERY") && IsWord(lexems[2], "PLAN")) prefix = 3;
    // With the prefix gone, the explained statement starts at index 0 for everything below.
    // "EXPLAIN QUERY PLAN DELETE FROM t" loses three lexems and is read as a DELETE.
    lexems.erase(lexems.begin(), lexems.begin() + static_cast<std::ptrdiff_t>(std::min(prefix, lexems.size())));
  }
  if (lexems.empty() || !IsNameLexem(lexems[0])) return shape;
  shape.FirstWord = AsciiUpperCase(lexems[0].Text);
  // The verb: the first word, or after a WITH clause the first word of the
  // statement proper at parenthesis depth 0.
  size_t verb = 0;
  if (lexems[0].Code == lxWITH) {
    int depth = 0;
    // Words inside the parentheses of a common table expression are ignored: in "WITH c AS (SELECT
    // 1) INSERT INTO t" the SELECT is at depth 1 and INSERT is the verb. REPLACE counts only
    // before INTO, since it can also be a plain name.
    for (verb = 1; verb < lexems.size(); ++verb) {
      const TLiteLexem& l = lexems[verb];
      if (l.Code == lxLeftBracket) ++depth;
      else if (l.Code == lxRightBracket) --depth;
      else if (depth == 0 && (l.Code == lxINSERT || l.Code == lxUPDATE || l.Code == lxDELETE ||
                              l.Code == lxSELECT || l.Code == lxVALUES ||
                              (IsWord(l, "REPLACE") && verb + 1 < lexems.size() && lexems[verb + 1].Code == lxINTO)))
        break;
    }
    // No verb was found, so it stays empty and the statement does not count as writing.
    if (verb == lexems.size()) return shape;
  }
  shape.Verb = AsciiUpperCase(lexems[verb].Text);
  if (shape.IsInsert()) ReadInsert(lexems, verb, shape);
  if (shape.Verb == "PRAGMA") ReadPragma(lexems, shape);
  if (shape.Writes()) {
    int depth = 0;
    // Only a RETURNING outside parentheses belongs to the statement itself; the scan stops at the
    // first one.
    for (size_t i = verb + 1; i < lexems.size() && !shape.Returning; ++i) {
      if (lexems[i].Code == lxLeftBracket) ++depth;
      else if (lexems[i].Code == lxRightBracket) --depth;
      else if (depth == 0 && lexems[i].Code == lxRETURNING) shape.Returning = true;  // a reserved word
    }
  }
  return shape;
}

bool ChangesLiteRows(const std::string& statement) {
  const TLiteStatementShape shape = ReadLiteStatementShape(statement);
  // An explained INSERT still has INSERT as its verb, so the flag must be tested separately.
  return !shape.Explained && shape.Writes();
}
