/*
 * Cuts clauses out of the outer SELECT of an SQL text, and edits them, by running a dialect's
 * lexer over the text and working on character offsets. Each entry point makes its own lexer, sets
 * the blank and comment switches before the first scan, moves past the outer SELECT and then reads
 * lexem by lexem, counting parentheses so that subqueries are passed over. The lexer only supplies
 * positions: results are slices or edited copies of the caller's string, so layout outside the
 * edited span survives. The getters and the Add/Replace pair let the lexer skip blanks, while the
 * Set functions need blank runs as lexems to decide which spaces go with a clause. Nothing is kept
 * between calls.
 */
#include "foundation/CRParserSQL.h"

#include <algorithm>

#include "platform/Strings.h"

namespace {

// Owns the lexer for one call. Owner holds it under the base type that the class reference
// returns, and P is a non-owning view of the same object, valid only while this struct lives.
struct SQLLexer {
  std::unique_ptr<TParser> Owner;
  TSQLParser* P = nullptr;

  SQLLexer(const std::string& text, const TSQLParserClass& parserClass) : Owner(parserClass.Create(text)) {
    P = dynamic_cast<TSQLParser*>(Owner.get());
    // A class reference that makes a plain TParser ends here, because the callers need IsClause
    // and CompareClauses.
    if (!P) throw Exception("Invalid input arguments");
  }
  // Positions the lexer after the outer SELECT; false when there is none.
  bool FindOuterSelect() {
    int code = P->ToAnyLexem({lxWITH, lxSELECT}, false);
    // Both searches stop only at parenthesis depth 0, so the SELECTs inside the bracketed bodies
    // of a WITH list are passed over and the main one is found. Callers can therefore start
    // counting depth from 0.
    if (code == lxWITH) code = P->ToLexem(lxSELECT, true);
    return code != 0;
  }
};

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The offset of the first character at or after pos that is not a blank.
size_t SkipBlanks(const std::string& text, int64_t pos) {
  // A negative offset counts as 0. When only blanks follow, the result is the text size, which is
  // still a valid insertion point.
  size_t i = static_cast<size_t>(std::max<int64_t>(pos, 0));
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  return i;
}

// Tells whether the next lexem is a macro name, which the callers then do not take for a keyword.
// String literals are excluded because their lexem text can come without quotes, so a literal
// holding just the macro character would match. An empty macroChar turns the test off.
bool IsMacro(int code, const std::string& value, const std::string& macroChar) {
  return code != lkString && !macroChar.empty() && value == macroChar;
}

}  // namespace

// Notes where the text after the clause keyword starts and where the last lexem read ended, then
// copies that span. In "SELECT a FROM t" with lxFROM, the keyword ends at offset 13, start becomes
// 14 and lastEnd 15, which gives "t". Because the span comes from sql itself, comments between its
// lexems stay in the result even with omitComments.
std::string GetClauseText(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                          int clauseCode, const std::string& macroChar) {
  SQLLexer lx(sql, parserClass);
  TSQLParser& p = *lx.P;
  p.OmitBlanks = true;
  p.OmitComments = omitComments;
  if (!lx.FindOuterSelect()) return std::string();
  int64_t start = -1, lastEnd = 0;
  int depth = 0;
  bool afterMacro = false;
  std::string value;
  for (;;) {
    int code = p.GetNext(value);
    if (code == lkEnd) break;
    bool keyword = !afterMacro;
    if (code == clauseCode && depth == 0 && keyword) {
      start = static_cast<int64_t>(SkipBlanks(sql, p.CurrPos()));
    } else {
      if (code == lxLeftBracket) ++depth;
      else if (code == lxRightBracket) --depth;
      if (depth == 0 && keyword && code != clauseCode && p.IsClause(code)) break;
    }
    // Updated only after the stop test, so the lexem that ends the search is not part of the
    // result, nor are the blanks before it.
    lastEnd = p.CurrPos();
    afterMacro = IsMacro(code, value, macroChar);
  }
  // start lies past the blanks after the keyword while lastEnd is the end of the keyword itself,
  // so a keyword with nothing behind it gives start >= lastEnd. Without this test the length below
  // could be negative.
  if (start < 0 || start >= lastEnd) return std::string();
  return sql.substr(static_cast<size_t>(start), static_cast<size_t>(lastEnd - start));
}

std::string GetFromClause(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                          const std::string& macroChar) {
  return GetClauseText(sql, parserClass, omitComments, lxFROM, macroChar);
}

std::string GetWhereClause(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                           const std::string& macroChar) {
  return GetClauseText(sql, parserClass, omitComments, lxWHERE, macroChar);
}

std::string GetOrderByClause(const std::string& sql, const TSQLParserClass& parserClass) {
  SQLLexer lx(sql, parserClass);
  TSQLParser& p = *lx.P;
  p.OmitBlanks = true;
  p.OmitComments = true;
  if (!lx.FindOuterSelect()) return std::string();
  // The depth-aware search passes over an ORDER BY in parentheses, such as one in a subquery or a
  // window definition.
  if (p.ToLexem(lxORDER, true) != lxORDER) return std::string();
  std::string value;
  if (p.GetNext(value) != lxBY) return std::string();
  int64_t start = static_cast<int64_t>(SkipBlanks(sql, p.CurrPos()));
  int64_t lastEnd = p.CurrPos();
  int depth = 0;
  for (;;) {
    int code = p.GetNext(value);
    if (code == lkEnd) break;
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket) --depth;
    else if (depth == 0 && (code == lxOFFSET || p.IsClause(code))) break;
    lastEnd = p.CurrPos();
  }
  if (start >= lastEnd) return std::string();
  const std::string_view clause =
      std::string_view(sql).substr(static_cast<size_t>(start), static_cast<size_t>(lastEnd - start));
  return std::string(TrimText(clause));
}

// Finds the condition of the outer WHERE and rewrites `condition` into the text to insert right
// after it. start and end are 1-based and inclusive, so `end` is also the 0-based offset just
// behind the condition. Both are -1 when there is no outer SELECT; start == end + 1 means there is
// no existing condition to wrap.
void FindWhereCondition(const std::string& sql, std::string& condition, const TSQLParserClass& parserClass,
                        bool omitComments, const std::string& macroChar, int& start, int& end) {
  start = end = -1;
  SQLLexer lx(sql, parserClass);
  TSQLParser& p = *lx.P;
  p.OmitBlanks = true;
  p.OmitComments = omitComments;
  if (!lx.FindOuterSelect()) return;
  bool afterMacro = false, fromSeen = false, whereSeen = false;
  int depth = 0, code = 0, previous = 0;
  std::string value;
  for (;;) {
    previous = code;
    code = p.GetNext(value);
    if (code == lkEnd) break;
    bool keyword = !afterMacro;
    if (code == lxWHERE && depth == 0 && keyword) {
      whereSeen = true;
      // The + 1 turns the lexer's 0-based offset into the 1-based start.
      start = static_cast<int>(SkipBlanks(sql, p.CurrPos())) + 1;
    } else if (code == lxFROM && depth == 0 && keyword) {
      fromSeen = true;
    } else if (code == lxLeftBracket) {
      ++depth;
    } else if (code == lxRightBracket) {
      // Clause keywords end the search only once FROM has been seen at depth 0; one that stands
      // before FROM is read past.
      --depth;
    } else if (fromSeen && depth == 0 && keyword && p.IsClause(code)) {
      break;
    }
    afterMacro = IsMacro(code, value, macroChar);
  }
  // PrevPos is where the scan of the stopping lexem, or of the end of the text, began. When a
  // final ";" came just before the end, one scan further back is needed, so that the new text
  // lands in front of the ";".
  end = static_cast<int>(code == lkEnd && previous == lxSemicolon ? p.PrevScanPos() : p.PrevPos());
  // The closing parenthesis goes on a new line here, since behind a line comment it would become
  // part of the comment. This case arises only when comments are returned as lexems.
  if (whereSeen && start <= end && previous == lkComment) {
    // WHERE is there but has no condition: the new one is inserted without "AND" or parentheses,
    // and start is set to end + 1 to tell the caller so.
    condition = "\n) AND " + condition + " ";
  } else if (whereSeen && start > end) {
    condition = " " + condition + " ";
    start = end + 1;
  } else if (whereSeen) {
    condition = ") AND " + condition + " ";
  } else {
    condition = "\nWHERE " + condition + " ";
    start = end + 1;
  }
}

// Joins the condition to the existing one with AND. For "SELECT a FROM t WHERE x=1" and "y=2",
// start is 23 and end 25, and the result ends in "WHERE (x=1) AND y=2 ". The parentheses keep an
// OR in the old condition from binding differently. A blank condition or a text without an outer
// SELECT comes back unchanged.
std::string AddWhereCondition(const std::string& sql, const std::string& condition,
                              const TSQLParserClass& parserClass, bool omitComments, const std::string& macroChar) {
  std::string result = sql;
  if (TrimText(condition).empty()) return result;
  std::string text = condition;
  int start, end;
  FindWhereCondition(sql, text, parserClass, omitComments, macroChar, start, end);
  if (start == -1) return result;
  // The later position is filled first; inserting "(" before it would shift `end` by one.
  result.insert(static_cast<size_t>(end), text);
  if (end >= start) result.insert(static_cast<size_t>(start - 1), "(");
  return result;
}

// Swaps the old condition for the new one. FindWhereCondition gets a copy to rewrite, because its
// ") AND ..." form fits only when the old condition stays; the caller's text is used as it is when
// there is one to replace.
std::string ReplaceWhereCondition(const std::string& sql, const std::string& condition,
                                  const TSQLParserClass& parserClass, bool omitComments,
                                  const std::string& macroChar) {
  std::string result = sql;
  if (TrimText(condition).empty()) return result;
  std::string rewritten = condition;
  int start, end;
  FindWhereCondition(sql, rewritten, parserClass, omitComments, macroChar, start, end);
  if (start == -1) return result;
  std::string text;
  if (start > end) {
    // Nothing to erase: the rewritten text already brings the leading blank or the "WHERE" it
    // needs.
    text = rewritten;
  } else {
    result.erase(static_cast<size_t>(start - 1), static_cast<size_t>(end - start + 1));
    // The old condition may have followed the keyword directly: replacing "(a=1)" in "WHERE(a=1)"
    // with "b=2" needs a blank to avoid "WHEREb=2".
    bool blankBefore = start >= 2 && IsBlankChar(result[static_cast<size_t>(start - 2)]);
    text = blankBefore ? condition : " " + condition;
  }
  result.insert(static_cast<size_t>(start - 1), text);
  return result;
}

namespace {

// Where the removal of a clause starts: with the blank run before its
// keyword, unless that run holds a line break (which may end a line comment
// before it).
int64_t RemovalStart(const std::string& text, TParser& p, int previous) {
  // Call this right after reading the clause keyword and before any further scan. The lexer must
  // return blanks as lexems: then the last two scans are the blank run and the keyword, and
  // PrevScanPos and PrevPos enclose exactly that run.
  if (previous != lkBlank) return p.PrevPos();
  int64_t from = p.PrevScanPos(), to = p.PrevPos();
  for (int64_t i = from; i < to; ++i)
    if (text[static_cast<size_t>(i)] == '\n' || text[static_cast<size_t>(i)] == '\r') return to;
  return from;
}

// Text before `at` holds a carriage return.
bool HasCR(const std::string& text, size_t at) {
  // find gives npos when there is no carriage return, and that is never below the bounded offset,
  // so the answer is then false.
  return text.find('\r') < std::min(at, text.size());
}

// Common part of SetWhereCondition and SetOrderByClause: the lexer has
// blanks as lexems. Tracks the point after the last lexem that is neither a
// blank run nor a final ";".
struct Tracker {
  int64_t LastEnd = 0;        // after the last significant lexem
  int64_t BlankStart = -1;    // where the current blank run began, -1 when none
  // Call it once for each lexem, right after the scan, as it reads the lexer's current positions.
  // A ";" counts as a significant lexem here, so callers save LastEnd before passing one in.
  void Lexem(TParser& p, int code) {
    if (code == lkBlank) {
      if (BlankStart < 0) BlankStart = p.PrevPos();
    } else {
      BlankStart = -1;
      LastEnd = p.CurrPos();
    }
  }
};

}  // namespace

// Works with 0-based offsets and half-open spans, unlike FindWhereCondition. A blank condition
// selects removal instead of replacement.
std::string SetWhereCondition(const std::string& sql, const std::string& condition,
                              const TSQLParserClass& parserClass, bool omitComments) {
  std::string result = sql;
  SQLLexer lx(sql, parserClass);
  TSQLParser& p = *lx.P;
  p.OmitBlanks = false;
  p.OmitComments = omitComments;
  if (!lx.FindOuterSelect()) return result;
  bool set = !TrimText(condition).empty();
  int64_t whereFrom = -1;   // start of the removal (blank run before WHERE, or WHERE)
  int64_t condStart = -1;   // first character after WHERE and its blanks
  bool blankAfterWhere = false;
  int64_t clauseEnd = -1;   // where the kept text after the WHERE clause begins
  int depth = 0, code = 0, previous = 0;
  Tracker t;
  std::string value;
  int64_t lastBeforeSemicolon = -1;
  for (;;) {
    previous = code;
    code = p.GetNext(value);
    if (code == lkEnd) break;
    if (depth == 0 && code != lxWHERE && p.IsClause(code)) {
      clauseEnd = t.BlankStart >= 0 ? t.BlankStart : p.PrevPos();
      break;
    }
    if (code == lxWHERE && depth == 0) {
      whereFrom = RemovalStart(sql, p, previous);
      condStart = static_cast<int64_t>(SkipBlanks(sql, p.CurrPos()));
      blankAfterWhere = condStart > p.CurrPos();
    } else if (code == lxLeftBracket) {
      // An unmatched ")" leaves depth at 0, so keywords behind it still count as outer ones.
      ++depth;
    } else if (code == lxRightBracket && depth > 0) {
      --depth;
    }
    // Taken before the tracker sees the ";", so it is the end of the lexem in front of it.
    if (code == lxSemicolon && depth == 0) lastBeforeSemicolon = t.LastEnd;
    t.Lexem(p, code);
  }
  if (clauseEnd < 0) {
    // The end of the text: before a final ";" and trailing blanks.
    bool endsWithSemicolon = lastBeforeSemicolon >= 0 && t.LastEnd > 0 && sql[t.LastEnd - 1] == ';';
    clauseEnd = endsWithSemicolon ? lastBeforeSemicolon
                                  : (t.BlankStart >= 0 ? t.BlankStart : static_cast<int64_t>(sql.size()));
  }
  if (whereFrom >= 0) {
    if (!set) {
      // clauseEnd lies before the blanks that follow the clause, so these remain as the separator
      // to whatever comes next.
      result.erase(static_cast<size_t>(whereFrom), static_cast<size_t>(clauseEnd - whereFrom));
      return result;
    }
    // condStart has skipped the trailing blanks while clauseEnd stands before them. Erasing here
    // would turn a negative length into a huge unsigned count.
    if (condStart > clauseEnd) {
      // WHERE without a condition.
      result.insert(static_cast<size_t>(clauseEnd), " " + condition);
      return result;
    }
    result.erase(static_cast<size_t>(condStart), static_cast<size_t>(clauseEnd - condStart));
    result.insert(static_cast<size_t>(condStart), blankAfterWhere ? condition : " " + condition);
    return result;
  }
  if (!set) return result;
  std::string text = " WHERE " + condition;
  // A text with a carriage return before the insertion point is taken as multi-line, and the new
  // clause starts on its own line.
  if (HasCR(sql, static_cast<size_t>(clauseEnd))) text = "\n " + text;
  result.insert(static_cast<size_t>(clauseEnd), text);
  return result;
}

// Replaces, adds or, for a blank list, removes the outer ORDER BY. "SELECT a ORDER BY b LIMIT 1"
// with "c;d" has its list at offsets 18 to 19 when LIMIT is a keyword, and becomes "SELECT a ORDER
// BY c,d LIMIT 1"; with an empty list, offsets 8 to 19 go, leaving "SELECT a LIMIT 1".
std::string SetOrderByClause(const std::string& sql, const std::string& fieldList,
                             const TSQLParserClass& parserClass) {
  std::string fields = fieldList;
  // Field lists may be separated by semicolons; every ";" becomes a comma, also one inside a
  // quoted name.
  std::replace(fields.begin(), fields.end(), ';', ',');
  std::string result = sql;
  SQLLexer lx(sql, parserClass);
  TSQLParser& p = *lx.P;
  p.OmitBlanks = false;
  p.OmitComments = true;
  if (!lx.FindOuterSelect()) return result;
  bool set = !TrimText(fields).empty();
  int64_t orderFrom = -1, listStart = -1, listEnd = -1;
  bool blankAfterBy = false;
  int64_t insertAt = -1;
  int depth = 0, code = 0, previous = 0;
  Tracker t;
  int64_t lastBeforeSemicolon = -1;
  std::string value;
  for (;;) {
    previous = code;
    code = p.GetNext(value);
    if (code == lkEnd) break;
    // A clause that must follow ORDER BY marks the place for a new one. CompareClauses gives -2
    // for codes that are not clauses, so ordinary lexems do not pass this test.
    if (depth == 0 && p.CompareClauses(code, lxORDER) > 0) {
      insertAt = t.BlankStart >= 0 ? t.BlankStart : p.PrevPos();
      break;
    }
    if (code == lxORDER && depth == 0) {
      // Computed before looking for BY, because each further scan moves PrevPos and PrevScanPos
      // away from ORDER.
      int64_t from = RemovalStart(sql, p, previous);
      int next = p.GetNext(value);
      while (next == lkBlank) next = p.GetNext(value);
      if (next != lxBY) {
        // Hands the lexem after ORDER back to the outer loop, which still has to check it as a
        // bracket or clause.
        if (next != lkEnd) p.Back();
        t.Lexem(p, code);
        continue;
      }
      orderFrom = from;
      listStart = static_cast<int64_t>(SkipBlanks(sql, p.CurrPos()));
      blankAfterBy = listStart > p.CurrPos();
      // The field list runs to a keyword at depth 0 outside CASE ... END.
      int listDepth = 0, caseDepth = 0;
      Tracker lt;
      // Starting at the end of BY gives "ORDER BY;" a valid position before the ";" although the
      // list has no lexem.
      lt.LastEnd = p.CurrPos();
      int c = 0;
      int64_t beforeSemicolon = -1;
      for (;;) {
        c = p.GetNext(value);
        if (c == lkEnd) break;
        if (c == lxLeftBracket) ++listDepth;
        else if (c == lxRightBracket) --listDepth;
        else if (c == lxCASE) ++caseDepth;
        else if (c == lxEND && caseDepth > 0) --caseDepth;
        else if (c >= 100 && listDepth == 0 && caseDepth == 0 && c != lxDESC && c != lxEND) {
          listEnd = lt.BlankStart >= 0 ? lt.BlankStart : p.PrevPos();
          break;
        }
        if (c == lxSemicolon && listDepth == 0) beforeSemicolon = lt.LastEnd;
        lt.Lexem(p, c);
      }
      if (listEnd < 0) {
        bool endsWithSemicolon = beforeSemicolon >= 0 && lt.LastEnd > 0 && sql[lt.LastEnd - 1] == ';';
        listEnd = endsWithSemicolon ? beforeSemicolon
                                    : (lt.BlankStart >= 0 ? lt.BlankStart : static_cast<int64_t>(sql.size()));
      }
      // The inner loop has already found the end of the list, so the outer scan has nothing left
      // to look for.
      break;
    }
    if (code == lxLeftBracket) ++depth;
    else if (code == lxRightBracket && depth > 0) --depth;
    if (code == lxSemicolon && depth == 0) lastBeforeSemicolon = t.LastEnd;
    t.Lexem(p, code);
  }
  if (orderFrom >= 0) {
    if (!set) {
      result.erase(static_cast<size_t>(orderFrom), static_cast<size_t>(listEnd - orderFrom));
      return result;
    }
    // An empty list followed by blanks, as in "ORDER BY ;": listStart is behind the blank and
    // listEnd right after BY, so there is nothing to erase.
    if (listStart > listEnd) {
      result.insert(static_cast<size_t>(listEnd), " " + fields);
      return result;
    }
    result.erase(static_cast<size_t>(listStart), static_cast<size_t>(listEnd - listStart));
    result.insert(static_cast<size_t>(listStart), blankAfterBy ? fields : " " + fields);
    return result;
  }
  if (!set) return result;
  // No later clause was met, so the new one goes to the end: before a final ";", else before
  // trailing blanks. "SELECT a;" gives offset 8 and, for "b", "SELECT a ORDER BY b;".
  if (insertAt < 0) {
    bool endsWithSemicolon = lastBeforeSemicolon >= 0 && t.LastEnd > 0 && sql[t.LastEnd - 1] == ';';
    insertAt = endsWithSemicolon ? lastBeforeSemicolon
                                 : (t.BlankStart >= 0 ? t.BlankStart : static_cast<int64_t>(sql.size()));
  }
  std::string text = " ORDER BY " + fields;
  if (HasCR(sql, static_cast<size_t>(insertAt))) text = "\n " + text;
  result.insert(static_cast<size_t>(insertAt), text);
  return result;
}
