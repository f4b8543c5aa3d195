// Stored queries as SQLite SQL (unit JetQueryTranslator).
//
// A stored query keeps Access SQL: its rows (TJetQuery) hold Access
// expressions, and each part of a union query is a whole Access SELECT.
// The translator reads every text token by token with the Access SQL lexer
// its caller names (the provider's TAccessParser) and keeps the clause
// structure (SELECT, FROM and its joins, WHERE, GROUP BY, HAVING, ORDER BY,
// UNION, TOP, PARAMETERS) itself; the expressions inside the clauses are
// parsed by the parser of all Access expressions (JetParser.h, query mode)
// into trees the SQL emitter (JetQueryEmitter.h) writes. The result is one
// SQLite SELECT that means what the query means in Access:
// - literals: "text" and 'text' (a doubled quote inside stands for one);
//   #date# as the date text the Access tables give SQLite
//   ("YYYY-MM-DD HH:MM:SS"), so that it compares with date columns; Yes,
//   True and On true, No, False and Off false;
// - types: each operand has a kind (TJetSqlKind), its Access type, computed
//   once from the columns of the sources (tables, and views with the kinds
//   of their columns) and the operation or function that makes it: IIf,
//   Switch, Choose and Nz the type common to their choices (Null gives
//   way; numbers go by Access's order of precision: whole, Single,
//   Double, Currency, Decimal; the other mixtures as the table below
//   says), "+" and "-" the higher of their operands in that order, "*"
//   the same except that Currency times a Double or Single is a Double; a
//   Single
//   with a Byte, Integer or Yes/No (a literal of 16 bits) is a Single
//   (rounded to one: JET_SINGLE), with a Long a Double; Longs beyond a
//   Long's range give a Double (JET_LONG). Every rule below asks the
//   kinds, so it holds for a column, a function of it, a nested
//   expression and a view over a view alike:
//   Yes/No values and truth values are Access's -1 and 0 inside
//   expressions, comparisons, aggregates and ORDER BY (a Yes/No column
//   selected as it stands keeps its values); And, Or, Not, Xor, Eqv, Imp
//   are SQLite's logic on truth values and Access's bitwise operators on
//   numbers (JET_AND, ...); "+" joins two texts; a date plus or minus a
//   number is a date (JET_DATEPLUS), a date minus a date days
//   (JET_DATEDIFF); Currency and Decimal arithmetic is exact, in decimal
//   digits, never through a Double (JET_EXACT_ADD, JET_EXACT_SUB,
//   JET_EXACT_MUL; Sum and Avg JET_EXACT_SUM); a Currency result keeps
//   four places, halves to even, and beyond Currency's range fails naming
//   the query (JET_CURRENCY); Int, Fix, Round and Abs of them keep their
//   type, exact (JET_EXACT_INT, JET_EXACT_FIX, JET_EXACT_ROUND,
//   JET_EXACT_ABS);
//   a Double beyond a Double's range fails the same way (JET_DOUBLE; "/"
//   in JET_DIVIDE; "^", Sum, Avg, StDev, StDevP, Var, VarP and Exp too),
//   and a Single beyond a Single's range is a Double (JET_SINGLE);
//   text compares, groups, orders, takes its Min and Max and is made
//   distinct (DISTINCT, UNION) in the collation of the Access text index
//   keys (COLLATE ACCESS, when AccessCollation is on). A select item of
//   kind Currency, Decimal or Date reaches the caller as those columns of
//   the tables do (the provider reads it through its typed value tables);
// - conversions: where a value of one known kind meets an operator,
//   function or choice that needs another, it is converted once, as
//   Access converts it, by one step of the emitter
//   (TExpressionEmitter::Converted) that every meeting point calls:
//
//   | meeting                                  | result                      |
//   |------------------------------------------|-----------------------------|
//   | a choice (IIf, Switch, Choose, Nz) of    | Text: each date its general |
//   | dates and texts                          | date text (JET_TEXT)        |
//   | a choice of numbers and texts            | Text: each number its text, |
//   |                                          | ordered and compared as text|
//   | a choice of dates and numbers            | DateOrNumber: each row the  |
//   |                                          | value it chose; "+" and "-" |
//   |                                          | follow that row's type; Int |
//   |                                          | and Fix too (JET_DATEINT,   |
//   |                                          | JET_DATEFIX; Fix as a select|
//   |                                          | item a number: a date its   |
//   |                                          | date number)                |
//   | a date (or DateOrNumber) at "*", "/",    | its date number (12/31/1999 |
//   | "\", Mod, "^" or compared with a number  | is 36525: JET_DATENUMBER)   |
//   | Nz(x) without a second argument, x a     | a Variant: x itself inside  |
//   | number, a Yes/No or a date               | expressions ('' for Null, 0 |
//   |                                          | in arithmetic); a text met  |
//   |                                          | by it stays text (a number  |
//   |                                          | below any string); Text as a|
//   |                                          | column, an ORDER BY or GROUP|
//   |                                          | BY key; of others Nz(x, "") |
//   | a date (or DateOrNumber) at "&", Like,   | its general date text       |
//   | CStr or a text function's text argument  | ("3/1/1999": JET_TEXT)      |
//   | a number or a Yes/No at "&", Like, CStr  | its text ("2", "-1.5"; a    |
//   | or a text function's text argument       | Yes/No "-1", "0": JET_TEXT; |
//   |                                          | a Single of 7 digits:       |
//   |                                          | JET_SINGLE_TEXT)            |
//   | a text literal met by a date (=, <>, <,  | the date CDate reads in it, |
//   | <=, >, >=, Between, In)                  | written as a #date# is      |
//   | a text literal met by a number (of any   | the number it reads as      |
//   | source: a column, Year(...), Units + 0)  |                             |
//   | another text met by a number             | each row's text read as a   |
//   |                                          | number (JET_NUMBER)         |
//   | a text at "*", "/", "-", "\", Mod, "^", a | the Double CDbl reads in    |
//   | sign, a numeric function, CDbl, CCur,    | each row's text (JET_CDBL,  |
//   | CLng, CInt, CSng                         | JET_CCUR, ...; "&H1F" and   |
//   |                                          | "&O17" too; CCur its exact  |
//   |                                          | digits)                     |
//
//   A text that is no date met by a date, or no number met by a number, is
//   Access's "Data type mismatch in criteria expression" (a literal when
//   the query is translated, a value when its row is read, naming the
//   query); one that is no number where arithmetic or a conversion takes
//   a number is Access's "Type mismatch", one beyond a Double's range
//   ("1E+400") its "Overflow", naming the query. A comparison converts
//   the text, never the date or number. A value of an unknown kind (Any,
//   below) is converted nowhere;
// - unknown types: where a kind cannot be known (a column of a source
//   whose columns are not known, "*" over such a source, a name SQLite
//   judges, a function that is not Access's, a choice of which one is
//   such) the operand is Any: it compares, groups, orders and takes
//   its Min and Max as text does (the collation leaves numbers as they
//   are), and no date or Currency rule applies to it; what SQLite does
//   with the value stands;
// - operators: "/" divides as floating numbers and fails on a zero divisor
//   naming the query (JET_DIVIDE); "&" joins text with Null as empty text
//   (JET_CONCAT); "\", Mod and "^" (JET_INTDIV, JET_MOD, JET_POWER:
//   operands of "\" and Mod rounded half to even, as Access does); Like
//   with the Access wildcards * ? # [a-z] [!a-z], ignoring case (JET_LIKE);
//   Is [Not] Null, [Not] Between, [Not] In (list or subquery);
// - numbers: 12, 2.5, and with an exponent 2E1, 2.5E-1, 1.5E+1 (Doubles);
// - names: resolved against the columns of the SELECT's sources (inner
//   SELECTs see the outer ones; the other clauses see the select list's
//   aliases) and written in brackets, so that SQLite reads only a name; a
//   name without its source that two sources of one SELECT have is refused,
//   as Access refuses it; a name that is no column of known sources is a
//   parameter; every select
//   item gets its Access name (the field's name, qualified where two items
//   share it; the alias; Expr1000 + its place for an expression);
// - stored queries read by another: Access merges a stored SELECT into
//   the one that reads it, so a column of one-argument Nz of a select
//   query without GROUP BY, an aggregate, DISTINCT or TOP is its value
//   there, of its own type, as the Nz would be in the reading query itself
//   (Nz(Rise) AS NR, a Single: NR * 2 is a Single; Nz(Baked) AS NB
//   compares as a date), and Text again where that query makes a column of
//   it: such a query is read through its value select (ValueSQL) in place
//   of its view. Any other query, and a union, is read as its view, whose
//   Nz columns are Text;
// - functions: the Access function library by its Access name (upper
//   case, in brackets); Int and Fix keeping the argument's type (a whole
//   number, Currency or Double: JET_INT, JET_FIX, where the function
//   table's INT and FIX give 64-bit integers; a Single a Single), of a date
//   the date at midnight (JET_DATEINT); Round the same way (JET_ROUND,
//   halves to even, a Double beyond 2^63 too); InStr
//   comparing text as the collation does (JET_INSTR_TEXT) unless its
//   compare argument is 0; the aggregates Sum, Count, Avg, Min, Max, StDev,
//   StDevP, Var, VarP (JET_VARIANCE, a stable running variance), First
//   and Last (JET_FIRST, JET_LAST: the group's first and last row as read,
//   Null or not); a column beside an aggregate in a select list without
//   GROUP BY is refused, as Access refuses it; IIf (one branch
//   evaluated), Switch, Choose, Nz, CStr, CDate (JET_CDATE) and CBool as
//   SQLite expressions; CDbl, CSng, CCur (4 places), CLng and CInt (halves
//   to even; beyond their range Overflow, naming the query) as JET_CDBL,
//   JET_CSNG, JET_CCUR, JET_CLNG and JET_CINT;
// - DISTINCTROW: when the select list takes columns of only some tables of
//   a join, each record of those tables once (GROUP BY their row ids);
//   otherwise nothing;
// - TOP n [PERCENT]: the first n rows (n percent of the rows, rounded up)
//   by the ORDER BY together with the rows that tie with the last of them
//   (a LIMIT counted with RANK() over the same ORDER BY).
// A query whose text refers to parameters (a PARAMETERS row, [Forms]! or
// [Reports]! references) or that cannot be translated gets no SELECT but
// the reason, which the provider turns into a view that raises it
// (JET_QUERY_ERROR in its WHERE clause).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/expr/JetQuery.h"
#include "platform/Variant.h"

class TParserClass;
struct TJetSqlLexem;

// What the translator knows of the type of a value: it chooses the SQL of
// an operation by the types of its operands.
enum class TJetSqlKind : uint8_t {
  Any,       // not known
  Null,      // the literal Null
  Text,      // Text, Memo
  Integer,   // Byte, Integer, Long, BigInt; whole-number literals
  Single,    // Single: written as text with 7 significant digits
  Number,    // Double; other numbers
  Currency,  // Currency: four places, exact
  Decimal,   // Decimal: exact, the most precise
  Logical,   // Yes/No columns, comparisons, True and False (SQLite's 1 and 0)
  Date,      // Date/Time: SQLite's date text
  Binary,
  // A choice of dates and numbers: each row the value it chose, a date as
  // SQLite's date text, a number as a number.
  DateOrNumber
};

// A column of a table or a view: its Access name and its kind.
struct TJetQueryColumn {
  std::string Name;
  TJetSqlKind Kind = TJetSqlKind::Any;
  // Whether SQLite gives the column a declared type: a column of a table,
  // or a select item that is such a column as it stands (also through a
  // view or a subquery). A computed item has none.
  bool Declared = false;
  // A whole number of Access's Byte or Integer (16 bits): with a Single it
  // makes a Single, where a Long makes a Double.
  bool Short = false;
  // A whole number that may pass 32 bits (a Large Number): its arithmetic
  // stays whole, where a Long's beyond a Long's range is a Double.
  bool Wide = false;
  // A column of one-argument Nz (Text, each value its text) of a query
  // that has a value select (TJetQueryTranslation::ValueSQL): the kind of
  // its values there, which a query reading it takes (Short and Wide are
  // theirs); Any for every other column.
  TJetSqlKind ValueKind = TJetSqlKind::Any;
};

struct TJetQueryTranslation {
  // The SQLite SELECT; empty when the query cannot be a view.
  std::string SQL;
  // Why not, naming the query.
  std::string Error;
  // The names in its FROM clauses (tables and stored queries), as written.
  std::set<std::string> Sources;
  // The view's columns with their Access names; empty when they are not
  // known (the query failed before its select list, or "*" over a source
  // whose columns are not known). A view that cannot run keeps them.
  std::vector<TJetQueryColumn> Columns;
  // Of a select query with a column of one-argument Nz and without GROUP
  // BY, an aggregate, DISTINCT or TOP: the same SELECT with those columns
  // as their values (of the column's ValueKind), which a query reading
  // this one reads in its place, as Access reads the stored SELECT merged
  // into its own; empty for every other query (it is read as its view).
  std::string ValueSQL;
};

// A table or stored query as a query reading it sees it: its columns, and
// the SELECT read in its place (a stored query's ValueSQL as a view of the
// provider writes it; empty: the table or view itself).
struct TJetQuerySource {
  std::vector<TJetQueryColumn> Columns;
  std::string ValueSelect{};
};

// A table or stored query by its name; nullopt when the name is neither or
// its columns are not known.
using TJetColumnsOf = std::function<std::optional<TJetQuerySource>(const std::string&)>;

// A lexem of the Access SQL lexer (its code, and its text as read with the
// quotes kept) as the expression parser takes it: a number, a text ('..'
// or ".."), a date (#..#), a quoted name ([..] or `..`), a word, a word the
// lexer's keyword list holds, or a symbol.
TJetSqlLexem JetSqlLexemOf(int code, const std::string& text);

class TJetQueryTranslator {
public:
  // lexer: the class of the Access SQL lexer. isView: whether a name is a
  // stored query (a view has no row ids for DISTINCTROW); may be empty.
  // columnsOf: the columns of the sources; without them every name is
  // taken for a column and "*" stays "*".
  explicit TJetQueryTranslator(const TParserClass& lexer, std::function<bool(const std::string&)> isView = {},
                               TJetColumnsOf columnsOf = {});

  // Whether text comparisons, groupings and orders use the collation of
  // the Access text index keys (COLLATE ACCESS).
  bool AccessCollation = true;

  // The query (select or union) as SQLite SQL, or the reason it cannot be.
  TJetQueryTranslation Translate(const TJetQuery& query) const;
  // One Access expression; a whole Access SELECT (with UNION parts and an
  // ORDER BY). Untranslatable text raises EJetError saying why.
  std::string TranslateExpression(const std::string& text) const;
  std::string TranslateSelect(const std::string& text) const;

private:
  const TParserClass& FLexer;
  std::function<bool(const std::string&)> FIsView;
  TJetColumnsOf FColumnsOf;
};
