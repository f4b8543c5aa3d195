/*
 * Finds which tables a SELECT reads and what its select list yields, by walking lexems instead of
 * building a syntax tree. ParseTablesInfo moves the lexer to the first SELECT, then its FROM, and
 * hands over to ParseFromList, which runs Scanner::FromList; ParseColumnsInfo reads the select
 * list itself. A Scanner holds the lexer and the text of the current lexem, while the lexem's code
 * travels in local variables and return values. Code and text must therefore stay in step: text
 * has to be copied before the next read replaces it.
 */
#include <memory>

#include "foundation/CRParser.h"
#include "provider/CRAccessOptions.h"
#include "provider/CRAccessSQLInfo.h"

// Statement scanners of the SQL info. They read with the dialect's lexer and
// never fail on SQL they cannot follow: they just find less.

namespace {
constexpr int lxStar = 10;
constexpr int lxGROUPcode = lxGROUP;

struct Scanner {
  TParser& parser;
  // Null when the lexer is not a TSQLParser; the word tests below then fall back on their own
  // short lists.
  TSQLParser* sqlParser;
  const TSQLInfo& info;
  std::string text;

  int Next() { return parser.GetNext(text); }

  bool IsClause(int code) const {
    if (sqlParser) return sqlParser->IsClause(code);
    return code == lxWHERE || code == lxGROUPcode || code == lxHAVING || code == lxUNION || code == lxMINUS ||
           code == lxORDER;
  }
  bool IsJoinWord(int code) const {
    if (sqlParser) return sqlParser->IsJoinWord(code);
    return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
           code == lxRIGHT;
  }
  // The lexer may read on past the modifier's own words.
  bool IsSelectModifier(int code) {
    if (sqlParser) return sqlParser->IsSelectModifier(code);
    return code == lxALL || code == lxDISTINCT;
  }
  bool IsNullName(const std::string& name) const {
    return sqlParser ? sqlParser->IsNullName(name) : name == "NULL";
  }
  static bool IsKeyword(int code) { return code >= 100; }

  // Skips to the ")" that closes the `depth` "(" already read; answers the
  // code after it.
  int SkipParenthesized(int depth = 1) {
    const int code = TSQLInfo::SkipParenthesis(parser, depth);
    // SkipParenthesis reads codes without filling text, so text is fetched here; otherwise a
    // caller would pair the new code with an old lexem.
    text = parser.LexemValue();
    return code;
  }

  // Nested table lists deeper than this are stepped over (the scan finds
  // less, and the stack stays bounded whatever the text).
  static constexpr int kMaxNesting = 32;

  // Returns at ")" without consuming it, so the caller that opened the bracket steps past it.
  // Clause keywords end the list only when not nested.
  int FromList(int code, bool nested, TCRTablesInfo& tables, int nesting = 0) {
    while (code != lkEnd) {
      if (code == lxRightBracket || (!nested && IsClause(code))) return code;
      if (IsJoinWord(code) || code == lxComma) {
        code = Next();
        continue;
      }
      if (code == lxLeftBracket) {
        code = Next();
        if (code == lxSELECT || code == lxWITH) {
          // Tables inside a subquery are not collected. An alias after its ")" is stepped over by
          // the skip loop at the end of the pass.
          code = SkipParenthesized();
        } else if (nesting >= kMaxNesting) {
          // the code just read is inside the "(" and counts
          int depth = 1 + (code == lxLeftBracket ? 1 : 0) - (code == lxRightBracket ? 1 : 0);
          // For "((" the second bracket has been read already, so depth is 2 and two closing
          // brackets are needed. For "()" depth is 0 and one read moves past the pair.
          code = code == lkEnd ? code : depth == 0 ? Next() : SkipParenthesized(depth);
        } else {
          // The nested call shares the lexer and tables, so its finds land in the same list. It
          // stops at ")" or at the end of the text, and only the former needs another read.
          code = FromList(code, true, tables, nesting + 1);
          if (code == lxRightBracket) code = Next();
        }
      } else {
        if (info.SkipKeywordBeforeTableName() && code == 133) code = Next();
        std::string name;
        // Joins a dotted name: "s", ".", "t" becomes "s.t". Keywords count as parts too, and the
        // loop leaves code at the lexem after the name.
        while (code == lkIdentifier || IsKeyword(code)) {
          name += text;
          code = Next();
          if (code != lxPoint) break;
          name += '.';
          code = Next();
        }
        if (!name.empty()) {
          if (info.SkipAsBeforeTableAlias() && code == lxAS) code = Next();
          // Code, text and name go by reference, so a dialect can change all three before the
          // alias is looked for.
          info.TableNameHook(parser, code, text, name);
          std::string alias;
          // In "emp e JOIN dept" e becomes the alias; in "emp JOIN dept" the join word is refused,
          // so the alias stays empty.
          if (code == lkIdentifier ||
              (IsKeyword(code) && !IsJoinWord(code) && code != lxON && !IsClause(code))) {
            alias = text;
            code = Next();
          }
          // A name followed by "(" is not added as a table; the loop below skips the bracket with
          // its contents.
          if (code != lxLeftBracket) {
            // Normalised before the look-up, because stored names and aliases are normalised too
            // and would otherwise not match.
            name = info.NormalizeNameDefault(name, false, false);
            alias = info.NormalizeNameDefault(alias, false, false);
            if (!tables.FindByNameAndAlias(name, alias, false)) {
              TCRTableInfo* table = tables.Add();
              table->SetTableName(name);
              table->SetTableAlias(alias);
            }
          }
        } else if (code != lkEnd && code != lxRightBracket && !(!nested && IsClause(code)) &&
                   !IsJoinWord(code) && code != lxComma && code != lxLeftBracket) {
          code = Next();  // something this scan does not know; step over it
        }
      }
      // Skip to the next list item (ON conditions and the like).
      while (code != lkEnd && code != lxComma && !IsJoinWord(code) && code != lxRightBracket &&
             !(!nested && IsClause(code))) {
        if (code == lxLeftBracket) code = SkipParenthesized();
        else code = Next();
      }
      if (code == lxComma || IsJoinWord(code)) code = Next();
    }
    return code;
  }
};

std::unique_ptr<TParser> MakeLexer(TSQLParserClassRef parserClass, const std::string& sql) {
  return parserClass->Create(sql);
}
}  // namespace

// Counts brackets: after the first "(" of "(a(b)c) d", depth goes 1, 2, 1, 0 and the code of d is
// returned.
int TSQLInfo::SkipParenthesis(TParser& lexer, int depth) {
  while (depth > 0) {
    const int code = lexer.GetNextCode();
    if (code == lkEnd) return code;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket) --depth;
  }
  return lexer.GetNextCode();
}

int TSQLInfo::ParseFromList(TParser& lexer, int code, bool nested, TCRTablesInfo& tablesInfo) const {
  // The first lexem was read by the caller, so its text is taken from the lexer; FromList would
  // otherwise start the first name with an empty part.
  Scanner scan{lexer, dynamic_cast<TSQLParser*>(&lexer), *this, lexer.LexemValue()};
  return scan.FromList(code, nested, tablesInfo);
}

void TSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  CRACCESS_ASSERT(FParserClass != nullptr);
  std::unique_ptr<TParser> parser = MakeLexer(FParserClass, sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  parser->KeepStringQuotes = false;
  Scanner scan{*parser, dynamic_cast<TSQLParser*>(parser.get()), *this, {}};
  tablesInfo.BeginUpdate();
  // Ends the update on the early returns below as well, and when an exception passes through.
  struct EndUpdate {
    TCRTablesInfo& t;
    ~EndUpdate() { t.EndUpdate(); }
  } endUpdate{tablesInfo};

  int code;
  // Leading words are passed over, so "INSERT INTO t SELECT * FROM u" yields u and not t. Tables
  // already in tablesInfo are kept.
  do code = scan.Next();
  while (code != lkEnd && code != lxWITH && code != lxSELECT);
  if (code == lxWITH) code = parser->ToLexem(lxSELECT, true);
  if (code != lxSELECT) return;
  if (parser->ToLexem(lxFROM, true) == lkEnd) return;
  ParseFromList(*parser, scan.Next(), false, tablesInfo);
}

void TSQLInfo::ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columnsInfo) const {
  CRACCESS_ASSERT(FParserClass != nullptr);
  std::unique_ptr<TParser> parser = MakeLexer(FParserClass, sql);
  parser->OmitBlanks = true;
  parser->OmitComments = true;
  // Literals keep their quotes here because their text is copied into Expr.
  parser->KeepStringQuotes = true;
  Scanner scan{*parser, dynamic_cast<TSQLParser*>(parser.get()), *this, {}};

  int code;
  do code = scan.Next();
  while (code != lkEnd && code != lxWITH && code != lxSELECT);
  if (code == lkEnd) return;
  // Puts SELECT back so that the ToLexem call below can find it.
  if (code != lxWITH) parser->Back();
  code = parser->ToLexem(lxSELECT, true);
  if (code != lxSELECT) return;

  for (;;) {
    code = scan.Next();
    while (scan.IsSelectModifier(code)) code = scan.Next();
    std::string name, table, alias, expr;
    bool isExpr = false;
    int previous = code;
    if (code == lkIdentifier || code == lxStar || (Scanner::IsKeyword(code) && code != lxFROM)) {
      name = scan.text;
      previous = code;
      code = scan.Next();
      // Each dot moves the name read so far into table: "a.b.c" ends with table "a.b" and name
      // "c". At most three dots are followed.
      for (int dots = 0; code == lxPoint && dots < 3; ++dots) {
        int next = scan.Next();
        if (next == lkIdentifier || next == lxStar || Scanner::IsKeyword(next)) {
          table = table.empty() ? name : table + "." + name;
          name = scan.text;
          previous = next;
          code = scan.Next();
        } else {
          code = next;
          break;
        }
      }
      ColumnNameHook(*parser, code, name);
      if (code == lxAS) {
        code = scan.Next();
        alias = scan.text;
        previous = code;
        code = scan.Next();
      } else if (code == lkIdentifier || (Scanner::IsKeyword(code) && code != lxFROM)) {
        alias = scan.text;
        previous = code;
        code = scan.Next();
      }
    }
    // The rest of the item makes it an expression.
    int depth = 0;
    std::string held;
    // A plain column, with or without alias, is already at its comma, FROM or the end, so this
    // loop does not run. Commas and FROM inside brackets belong to the expression.
    while (code != lkEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
      if (!isExpr) {
        isExpr = true;
        expr = table.empty() ? name : table + "." + name;
        // The word taken for an alias was part of the expression, so it goes back into the text.
        if (!alias.empty()) expr += " " + alias;
        alias.clear();
      }
      if (!held.empty()) {
        expr += " " + held;
        held.clear();
      }
      if (code == lxLeftBracket) ++depth;
      if (depth == 0 && code == lxAS) {
        // skipped
      } else if (depth == 0 && (code == lkIdentifier || Scanner::IsKeyword(code)) &&
                 (previous == lkIdentifier || previous == lkNumber || previous == lkString ||
                  Scanner::IsKeyword(previous) || previous == lxRightBracket)) {
        // A word that follows an operand may be the alias, so it is held until the next lexem
        // shows whether the item goes on. "count(x) n" ends with n held, giving Expr "count(x)"
        // and Alias "n".
        held = scan.text;
      } else {
        expr += scan.text;
      }
      if (code == lxRightBracket && depth > 0) --depth;
      previous = code;
      code = scan.Next();
    }
    if (!held.empty()) alias = held;
    // A bare NULL looks like a column name but is recorded as an expression.
    if (!isExpr && table.empty() && !name.empty() && scan.IsNullName(name)) {
      isExpr = true;
      expr = name;
    }
    // An empty item, as in "SELECT FROM t", adds no column.
    if (isExpr || !name.empty()) {
      auto column = std::make_unique<TCRColumnInfo>();
      if (isExpr) {
        column->Expr = expr;
      } else {
        column->Name = NormalizeNameDefault(name, false, true);
        column->Table = NormalizeNameDefault(table, false, true);
      }
      column->TableIndex = -1;
      column->Alias = NormalizeNameDefault(alias, false, true);
      columnsInfo.Add(std::move(column));
    }
    if (code != lxComma) break;
  }
}
