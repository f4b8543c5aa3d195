// Typed values (unit LiteTypedValue): table-valued functions that give a
// value of an expression a declared column type.
//
// SQLite declares a type (sqlite3_column_decltype) only for a result column
// that reads a column of a table, also through views, subqueries and
// scalar subqueries; an expression column has none, so a reader cannot tell
// a Currency sum from a floating number. JET_MONEY(x) and JET_DATETIME(x)
// are one-row tables whose one column, "value", is declared MONEY and
// DATETIME as the Access tables declare their Currency and Date/Time
// columns, and holds x unchanged. A view column written
//   (SELECT value FROM JET_MONEY(x))
// has x's value and the declared type MONEY for every statement that
// selects it as it stands ("SELECT *", "SELECT col"); an expression over it
// has no declared type, as any expression.
#pragma once

class TSQLiteConnection;

constexpr const char* LiteMoneyValueTable = "JET_MONEY";
constexpr const char* LiteDateTimeValueTable = "JET_DATETIME";

// Registers JET_MONEY and JET_DATETIME with the connection's database.
void RegisterLiteTypedValueTables(TSQLiteConnection& connection);
