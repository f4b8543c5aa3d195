// Typed values (unit LiteTypedValue): table-valued functions that give a
// value of an expression a declared column type.
//
// SQLite declares a type (sqlite3_column_decltype) only for a result column
// that reads a column of a table, also through views, subqueries and
// scalar subqueries; an expression column has none, so a reader cannot tell
// a Currency sum from a floating number. JET_MONEY(x), JET_DECIMAL(x) and
// JET_DATETIME(x) are one-row tables whose one column, "value", is
// declared MONEY, FMTBCD and DATETIME as the Access tables declare their
// Currency, Decimal and Date/Time columns, and holds x when it is a value
// of that type:
// - JET_MONEY: Null, a whole number or float within Currency's range, or
//   text of such a number, unchanged;
// - JET_DECIMAL: Null, a whole number, a finite float, or text of a
//   decimal number, unchanged;
// - JET_DATETIME: Null, date text ("YYYY-MM-DD HH:MM:SS" and the other
//   forms a DATETIME column is read in) unchanged, or a number as Access's
//   count of days since 1899-12-30, held as date text; dates from 1
//   January 100 to 31 December 9999 only.
// Anything else fails the statement: "JET_MONEY: x'0001' is no Currency
// value", or, when the call names the stored query and the column that
// compute x (JET_MONEY(x, query, column)), "Stored query "Q", column "C":
// ... is no date". A view column written
//   (SELECT value FROM JET_MONEY(x, 'Q', 'C'))
// has x's value and the declared type MONEY for every statement that
// selects it as it stands ("SELECT *", "SELECT col"); an expression over it
// has no declared type, as any expression.
#pragma once

class TSQLiteConnection;

constexpr const char* LiteMoneyValueTable = "JET_MONEY";
constexpr const char* LiteDateTimeValueTable = "JET_DATETIME";
constexpr const char* LiteDecimalValueTable = "JET_DECIMAL";

// Registers JET_MONEY, JET_DECIMAL and JET_DATETIME with the connection's
// database.
void RegisterLiteTypedValueTables(TSQLiteConnection& connection);
