// Which terms of a search an index's key serves: the one decision that the
// SQL planner (TJetVirtualData::ChooseIndex, before the values are known),
// the virtual table's filter and the index cursor's key range
// (TJetIndexCursor) all take from here.
//
// The key is walked column by column. A column held to one value by an
// equality (or IS NULL) extends the common key prefix and the walk goes on
// to the next column; a text equality narrows by the key of its letters
// only (texts the comparison takes as equal may differ in case), and a
// zero equality on Single, Double or Date/Time by the range of its two
// keys (HasTwoZeroKeys), so nothing after either narrows. The first column without an equality may take
// bounds, and nothing after it narrows either.
//
// Served terms:
//   IS NULL     on any column: a null's key part is one byte no value's
//               part begins with.
//   = value     a number (Byte, Integer, Long, BigInt, Currency, Single,
//               Double, a Date/Time from 1899-12-30 on), a Yes/No, bytes on
//               Binary, a text on Text (a sort order the key tables cover),
//               a Guid on a GUID column, stored text bytes on an unknown
//               type read as such. "= NULL" serves nothing: it matches no
//               row.
//   bounds      the orderable numbers above; a Date/Time at any date (a
//               stored date's number orders its days but not the times
//               of a day before 1899-12-30: JetDateKeyBound widens such a
//               bound to whole days); a Date/Time Extended value on its
//               column; on Text only where the caller
//               compares texts as their keys order them (textBoundsByKey),
//               on an ascending column, an upper bound only where the
//               column is the index's last (a key part followed by more
//               columns may sort after a longer one it begins).
// A text whose key holds a character no sort table confirms
// (TJetKeyInfo::UnknownText) serves no key, by equality or bound: another
// engine may have keyed it otherwise, and its row may lie anywhere in the
// index. An IN list goes to the filter a value at a time: a value of such
// text walks the index whole, the others narrow as their keys do.
// Without a value (planning) a term is served where a number, a text or
// bytes of the column's kind may be: a Guid is served only by a value
// known to be one, a Date/Time Extended column only by bounds.
//
// Terms of SQL (the virtual table's planner and filter) pass one more gate
// first: SQLite's value is usable only where the engine's comparison
// accepts every row SQLite's accepts, and a comparison by the keys' order
// only on an index whose keys all follow the sort tables (UnknownKeys:
// TJetVirtualData::HoldsUnknownTextKeys). TJetKeyUse::TermUsable makes
// that decision, for the planner (in DecideKeyUse) and for the filter
// where it builds its search alike. Such a term is
// exact, so that SQLite need not check its rows again, where the filter
// turns every value it may receive into the key, bound or empty range
// that holds exactly the rows SQLite's comparison takes (or checks the
// rows itself): a comparison (=, <, <=, >, >=) of an integer or a date
// column leading the index, its value read as SQLite compares it with the
// column (numeric affinity).
//
// Nulls: an index that ignores nulls has no entries for rows whose indexed
// values are all null. Such an index serves a search only when a term on
// one of its columns rules those rows out (any comparison with a value, or
// IS NOT NULL); that term is then part of the search even where it does
// not narrow the key.
//
// One row: equalities with values (not IS NULL, not text, not a zero with
// two keys) on every column of a unique index name one key, hence one row
// at most.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/index/JetIndexKey.h"
#include "jet/storage/JetTable.h"

class TJetIndexData;

// A value SQLite hands over for a term, as far as the decision needs it:
// its kind (Any while planning, before SQLite passes one) and a number's
// value.
enum class TJetTermKind : uint8_t { Any, Null, Integer, Float, Text, Blob };
struct TJetTermValue {
  TJetTermKind Kind = TJetTermKind::Any;
  int64_t Int = 0;
  double Float = 0;
};

// A term of a search: its column, its operator, and its value where known
// (nil while planning).
struct TJetKeyTerm {
  const TJetColumn* Column = nullptr;
  TExpressionType Operator = ntUnknown;
  const TJetValue* Value = nullptr;
  // A term of SQL: SQLite's value (or its kind), whether the comparison is
  // by the collation that orders text as the keys do ("ACCESS"), and
  // whether the filter reads the value as SQLite compares it with the
  // column.
  bool FromSql = false;
  TJetTermValue Sql = {};
  bool KeyOrder = false;
  bool AsCompared = false;
  // The column's index may hold keys another engine wrote for text ours
  // cover by a rule of their own, anywhere in it: no comparison by the
  // keys' order narrows its walk. Known where a filter reads it; the
  // planner reads no rows and takes the keys to be ours
  // (TJetVirtualCursor::SqlKeyTerm).
  bool UnknownKeys = false;
};

enum class TJetKeyRole : uint8_t {
  None,         // not part of the search by this index
  Equal,        // holds its key column to one value (or to null)
  Lower,        // a lower bound of the key range (in the column's order)
  Upper,        // an upper bound
  ExcludesNull  // narrows nothing, but rules out the rows the index lacks
};

struct TJetKeyUse {
  // Whether a term may join a search at all: it has a column, and a term
  // of SQL only where the engine's comparison accepts every row SQLite's
  // accepts, for the term's value or, with the kind Any, for some value
  // SQLite may pass. A text compared by BINARY serves by equalities only
  // (equal UTF-8 texts have equal keys); only KeyOrder orders text as the
  // keys do, and not over UnknownKeys.
  static bool TermUsable(const TJetKeyTerm& term);
  // Of the usable terms, a comparison (=, <, <=, >, >=) of SQL on an
  // integer column (Byte, Integer, Long Integer, Large Number) whose value
  // the filter reads as SQLite compares it with the column (AsCompared):
  // usable whatever the value, it joins the search as IntegerSearch's
  // answer.
  static bool IntegerTerm(const TJetKeyTerm& term);
  // An integer term's comparison `op` of the column whose key rule is
  // `column` (JetIntegerKey of its type) with SQLite's value, made as
  // SQLite makes it (an integer exactly, a real by its value, text and
  // blobs above every number, NULL matching nothing), as one comparison
  // with an integer the column holds: `searchOp` is ntEqual, ntMoreEqual
  // or ntLessEqual. False when no row matches.
  static bool IntegerSearch(const TJetIntegerKey& column, TExpressionType op, const TJetTermValue& value,
                            TExpressionType& searchOp, int64_t& key) {
    // (An integer equality here: a join's inner side asks it per row of
    // the outer side.)
    if (op != ntEqual || value.Kind != TJetTermKind::Integer)
      return IntegerComparison(column, op, value, searchOp, key);
    if (!column.Holds(value.Int)) return false;
    searchOp = ntEqual;
    key = value.Int;
    return true;
  }
  // IntegerSearch but for an integer's equality.
  static bool IntegerComparison(const TJetIntegerKey& column, TExpressionType op, const TJetTermValue& value,
                                TExpressionType& searchOp, int64_t& key);

  // By term: whether it can be used at all (TermUsable), its role and the
  // index column it serves (-1 for none), and whether the walk answers it
  // exactly: SQLite need not check its rows again.
  std::vector<bool> Usable;
  std::vector<TJetKeyRole> Roles;
  std::vector<int32_t> KeyColumns;
  std::vector<bool> Exact;
  // Leading index columns held by equalities, and whether each of them
  // holds its key part whole (a text equality holds its letters only, a
  // zero either of its two keys; while planning, any value of a column
  // with two zero keys may be zero).
  int32_t EqualColumns = 0;
  bool WholeParts = true;
  // Whether an equality is IS NULL.
  bool NullEquality = false;
  // Bounds on the column after the equalities.
  bool HasLower = false, HasUpper = false;
  // Whether the index has an entry for every row the search may find.
  bool Walkable = true;
  // The search names one row at most.
  bool SingleRow = false;

  bool Narrows() const { return EqualColumns > 0 || HasLower || HasUpper; }
  bool Uses(size_t term) const { return term < Roles.size() && Roles[term] != TJetKeyRole::None; }
};

// The decision for the terms on `index` (use's storage is kept from call
// to call). `textBoundsByKey`: the caller compares texts as the keys order
// them.
void DecideKeyUse(const TJetIndexData& index, const std::vector<TJetKeyTerm>& terms, bool textBoundsByKey,
                  TJetKeyUse& use);

// Whether the key of `value` under `column` orders as the storage's value
// comparison orders the column's values, so that a range of keys holds
// every row whose value lies in the range.
bool JetOrderableBound(const TJetColumn& column, const TJetValue& value);
// Whether equal values have equal keys (text: equal letters).
bool JetEqualityBound(const TJetColumn& column, const TJetValue& value);
// Whether the key of a text value under the column holds only characters
// a sort table confirms (TJetKeyInfo::UnknownText), so that any engine
// keys it alike.
bool JetTextKeyConfirmed(const TJetColumn& column, const TJetValue& value);

// The Date/Time key bound that holds every date at or after (`lower`) or
// at or before a date bound. A stored date's whole part counts days from
// 1899-12-30 and its fraction runs forward through the day even before it
// (-1.25 is 06:00 of 1899-12-29, -1.75 its 18:00; 12:00 of 1899-12-30 is
// 0.5 or -0.5), while the key orders the numbers: before 1899-12-31 the
// bound reaches to the end of the bound's day in the numbers' order.
TJetValue JetDateKeyBound(const TJetValue& date, bool lower);
