// The SQL lexer of SQLite's dialect (unit LiteParserVirtual): the SQL
// lexer with SQLite's identifier quotes ("...", [...] and `...`) and a
// keyword list that adds the words of SQLite's data definition (ALTER,
// CREATE, DROP, PRAGMA, ...). The command finds parameters and statement
// kinds with it, and the connection quotes table names that are keywords.
#pragma once

#include <string>
#include <vector>

#include "foundation/CRParser.h"

class TLiteParser : public TSQLParser {
  ACCESS_CLASS(TLiteParser, TSQLParser)
public:
  using TSQLParser::TSQLParser;

  bool IsIdentQuote(char ch) const override;

protected:
  void InitParser() override;
  void SkipToQuote(char quote) override;
};

// Lexem codes the SQLite keyword list adds.
constexpr int lxALTER = 1000, lxCREATE = 1001, lxPRAGMA = 1002, lxTRIGGER = 1003, lxDROP = 1004,
              lxDEFAULT = 1005, lxINDEX = 1005, lxFOREIGN = 1007, lxTABLE = 1008, lxFIELD = 1009,
              lxADD = 1010, lxUNIQUE = 1011, lxDATE = 1012, lxTYPE = 1013, lxCHECK = 1014, lxUSER = 1015;

// The shared lists (built on first use; read-only afterwards).
const TLexemList& LiteKeywordList();
const TClauseList& LiteClauseList();

// The statements of an SQL text, split at the ";" lexems outside
// parentheses, strings, quoted names and comments. Each piece keeps its
// text as written (comments included) and its first word; pieces holding
// only blanks and comments are left out.
struct TLiteStatementText {
  std::string Text;
  std::string FirstWord;  // upper case; empty when the piece starts with no word
};
std::vector<TLiteStatementText> SplitLiteStatements(const std::string& sql);

// The statement (the first of a text) begins or ends a transaction or a
// savepoint itself: it opens with BEGIN, SAVEPOINT, RELEASE, COMMIT, END or
// ROLLBACK (blanks, comments and empty statements before it aside).
bool ControlsLiteTransaction(const std::string& statement);

// What the screening before a statement runs, and the row sources while
// it runs, need to know of one statement (one piece of
// SplitLiteStatements), read with the lexer, blanks and comments aside.
struct TLiteStatementShape {
  // EXPLAIN or EXPLAIN QUERY PLAN opens the statement: what follows is
  // read as the statement (SQLite prepares it, and applies a PRAGMA's
  // setting while it does), and FirstWord is its first word, upper case.
  bool Explained = false;
  std::string FirstWord;
  // The statement's own first word, upper case, after a WITH clause when
  // it opens with one ("WITH c AS (...) INSERT ..." is an INSERT); REPLACE
  // for "REPLACE INTO"; empty when it starts with no word.
  std::string Verb;
  // INSERT and REPLACE: the target table (unquoted, without its schema)
  // and the columns the statement gives values: with a column list those
  // listed (unquoted), without one every column (InsertsAllColumns), and
  // none for DEFAULT VALUES.
  std::string InsertTable;
  std::vector<std::string> InsertColumns;
  bool InsertsAllColumns = false;
  // INSERT, REPLACE, UPDATE and DELETE: a RETURNING clause.
  bool Returning = false;
  // PRAGMA: its name (lower case, without the schema), and whether it is
  // given a value ("PRAGMA x = v", or "PRAGMA x(v)" for a PRAGMA whose
  // argument is a setting rather than the name of what to read).
  std::string PragmaName;
  bool PragmaSetsValue = false;

  bool IsInsert() const { return Verb == "INSERT" || Verb == "REPLACE"; }
  bool Writes() const { return IsInsert() || Verb == "UPDATE" || Verb == "DELETE"; }
  // Whether an INSERT gives the column a value (names compared as SQLite
  // compares them, ASCII letters without regard to case).
  bool InsertNames(const std::string& column) const;
};
TLiteStatementShape ReadLiteStatementShape(const std::string& statement);
// The statement changes rows: INSERT, REPLACE, UPDATE or DELETE, also after
// a WITH clause, and not under EXPLAIN. Only such a statement opens the
// connection's transaction while autocommit is off (PRAGMA, ANALYZE,
// REINDEX, SAVEPOINT, SELECT open none).
bool ChangesLiteRows(const std::string& statement);
// A PRAGMA (lower-case name) whose argument names what it reads
// ("table_info(t)") rather than a setting.
bool IsReadingLitePragma(const std::string& name);

// In SQLite's grammar LEFT and RIGHT are join words and ISNULL a postfix
// operator, so the Access functions of those names cannot be called as
// written ("Left(Name, 2)" is a syntax error). Every SQL text passes this
// before it is prepared: each LEFT, RIGHT or ISNULL word whose next lexem
// (blanks and comments aside) is "(" is written as a quoted name, spelled
// as it was, which SQLite reads as a function name. Words inside strings,
// comments and quoted names, and the same words not followed by "(" ("LEFT
// JOIN", "x ISNULL"), are left alone.
std::string QuoteAccessFunctionNames(const std::string& sql);

