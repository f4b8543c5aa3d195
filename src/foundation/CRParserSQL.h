// Reading and rewriting the clauses of the outer SELECT of a statement:
// the first SELECT at parenthesis depth 0 (after a leading WITH). The text
// is lexed with a fresh lexer of the class the caller passes, and results
// are cut from and inserted into the given text; it is never rebuilt from
// lexems. A lexem equal to the macro character (not a string) makes the
// lexem after it a macro name, not a keyword.
//
// A keyword's clause starts after the blanks that follow it (a keyword
// glued to the next character keeps that character in the clause), and an
// inserted condition or list is always separated from its keyword by a
// blank.
#pragma once

#include <string>

#include "foundation/CRParser.h"

std::string GetClauseText(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                          int clauseCode, const std::string& macroChar);
std::string GetFromClause(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                          const std::string& macroChar);
std::string GetWhereClause(const std::string& sql, const TSQLParserClass& parserClass, bool omitComments,
                           const std::string& macroChar);
// The ORDER BY list, trimmed, or empty.
std::string GetOrderByClause(const std::string& sql, const TSQLParserClass& parserClass);

// Where a condition goes: start is the 1-based index of the first character
// of the existing condition (or end + 1 when there is none), end the number
// of characters before the insertion point; both -1 without an outer
// SELECT. condition is rewritten into the text to insert at end.
void FindWhereCondition(const std::string& sql, std::string& condition, const TSQLParserClass& parserClass,
                        bool omitComments, const std::string& macroChar, int& start, int& end);
// "(c0) AND c", or a new "\nWHERE c "; an empty condition changes nothing.
std::string AddWhereCondition(const std::string& sql, const std::string& condition,
                              const TSQLParserClass& parserClass, bool omitComments, const std::string& macroChar);
std::string ReplaceWhereCondition(const std::string& sql, const std::string& condition,
                                  const TSQLParserClass& parserClass, bool omitComments,
                                  const std::string& macroChar);
// Sets the WHERE condition; an empty condition removes the WHERE clause.
std::string SetWhereCondition(const std::string& sql, const std::string& condition,
                              const TSQLParserClass& parserClass, bool omitComments);
// Sets the ORDER BY list (";" between fields becomes ","); an empty list
// removes the ORDER BY clause.
std::string SetOrderByClause(const std::string& sql, const std::string& fields,
                             const TSQLParserClass& parserClass);
