#include "jet/index/JetKeyUse.h"

#include <cmath>

#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexKey.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

namespace {

bool IsNumberKind(const TJetValue& v) {
  return v.Kind == TJetValueKind::Integer || v.Kind == TJetValueKind::Double ||
         v.Kind == TJetValueKind::Currency;
}

// Whether stored text bytes hold only the compressed form's one-byte code
// units: a case-insensitive comparison of such bytes then differs from an
// exact one only in the case of ASCII letters, as for text.
bool CompressedTextOnly(const TBytes& b) {
  return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE && std::find(b.begin() + 2, b.end(), 0) == b.end();
}

bool IsTextKey(const TJetColumn& column) { return column.TypeCode == jtText || column.TypeCode == jtUnknown48; }

bool IsEqualityOperator(TExpressionType op) { return op == ntEqual || op == ntIsNull; }
bool IsBoundOperator(TExpressionType op) { return op >= ntMore && op <= ntLessEqual; }
bool IsLowerOperator(TExpressionType op) { return op == ntMore || op == ntMoreEqual; }

// Whether a text value's key, where the term has one, is one a sort table
// confirms: another engine may have keyed the same text otherwise, so that
// its row lies anywhere in the index.
bool KeyConfirmed(const TJetColumn& column, const TJetKeyTerm& term) {
  return column.TypeCode != jtText || !term.Value || term.Value->Kind != TJetValueKind::Text ||
         JetTextKeyConfirmed(column, *term.Value);
}

// Whether the term holds its column to one key value (or to null).
bool ServesEquality(const TJetColumn& column, const TJetKeyTerm& term) {
  if (term.Operator == ntIsNull) return true;
  if (term.Operator != ntEqual) return false;
  if (column.TypeCode == jtText && !column.SortOrderSupported) return false;
  if (!KeyConfirmed(column, term)) return false;
  if (term.Value) return !term.Value->IsNull() && JetEqualityBound(column, *term.Value);
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtCurrency: case jtSingle: case jtDouble:
    case jtDateTime: case jtBoolean: case jtBinary: case jtText: case jtUnknown48:
      return true;
    case jtDateTimeExt:
      // A value reaches the column as bounds.
      return true;
    default:
      return false;
  }
}

// Whether the bound term narrows the key range of column k.
bool ServesBound(const TJetIndexData& index, size_t k, const TJetKeyTerm& term, bool textBoundsByKey) {
  const TJetIndexData::IndexColumn& c = index.Columns[k];
  if (term.Value && term.Value->IsNull()) return false;
  if (c.Column->TypeCode == jtText) {
    const bool lastColumn = k + 1 == index.Columns.size();
    return textBoundsByKey && c.Column->SortOrderSupported && c.Ascending &&
           (IsLowerOperator(term.Operator) || lastColumn) &&
           (!term.Value || term.Value->Kind == TJetValueKind::Text) && KeyConfirmed(*c.Column, term);
  }
  if (term.Value) return JetOrderableBound(*c.Column, *term.Value);
  switch (c.Column->TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtCurrency: case jtSingle: case jtDouble:
    case jtDateTime: case jtDateTimeExt:
      return true;
    default:
      return false;
  }
}

bool IsDateKind(const TJetValue& v) { return IsNumberKind(v) || v.Kind == TJetValueKind::DateTime; }

// Integers a double holds exactly: a number beyond them is left to SQLite,
// which compares integers with doubles exactly.
constexpr int64_t ExactDoubleInteger = int64_t(1) << 53;

// Currency values below this magnitude have at most 15 significant digits
// (four after the point): they go to SQLite as numbers, compared as the
// engine compares them. A larger one goes as its exact text, which SQLite
// compares with a number as the nearest double (an IN list hands the row
// source its values as numbers even when they were given as text).
constexpr double MaxNumberCurrency = 1e11;

// Decimals of a column that goes to SQLite as numbers only: every value
// has at most 15 significant digits and its scale is at most 4.
constexpr int32_t MaxNumberDecimalPrecision = MaxDoubleExactDigits;
constexpr int32_t MaxNumberDecimalScale = 4;

// The columns whose filter turns every value SQLite may hand over into
// the key range of exactly the rows SQLite's comparison takes.
bool AnswersEveryValue(uint8_t typeCode) {
  switch (typeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtDateTime: case jtDateTimeExt:
      return true;
    default:
      return false;
  }
}

// The term decision for a term of SQL on the column, by the kind of
// SQLite's value. With the kind Any: whether some value of the kind a rule
// asks for may come (the rules with their value conditions left out).

bool IsIntegerColumn(uint8_t typeCode) {
  return typeCode == jtByte || typeCode == jtInteger || typeCode == jtLong || typeCode == jtBigInt;
}

// Integers a double holds exactly (see ExactDoubleInteger).
bool ExactInteger(int64_t v) { return v >= -ExactDoubleInteger && v <= ExactDoubleInteger; }

// A Decimal column whose values go to SQLite as numbers only.
bool NumberDecimal(const TJetColumn& column) {
  const int32_t precision = column.Precision > 0 ? column.Precision : column.DataType->Desc.DefaultPrecision;
  return precision <= MaxNumberDecimalPrecision && column.Scale <= MaxNumberDecimalScale;
}

// Text on a text column: equal UTF-8 texts have equal keys, and only
// "ACCESS" orders text as the keys do.
bool TextComparable(const TJetKeyTerm& term) {
  const TExpressionType op = term.Operator;
  return ResolveCodePage(CP_ACP) == CP_UTF8 && (op == ntEqual || op == ntNoEqual || term.KeyOrder);
}

// Bytes on a Binary column: equal or not.
bool BytesComparable(const TJetKeyTerm& term) { return term.Operator == ntEqual || term.Operator == ntNoEqual; }

// An integer SQLite passes.
bool IntegerUsable(const TJetColumn& column, int64_t v) {
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: return true;
    // SQLite sees 0 and 1; the engine takes any other number as True.
    case jtBoolean: return v == 0 || v == 1;
    case jtSingle: case jtDouble: return ExactInteger(v);
    case jtCurrency: return ExactInteger(v) && std::fabs(static_cast<double>(v)) < MaxNumberCurrency;
    case jtNumeric: return NumberDecimal(column) && ExactInteger(v);
    default: return false;
  }
}

// A real SQLite passes (against a 64-bit integer: SQLite's exact rule).
bool FloatUsable(const TJetColumn& column, double f) {
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtSingle: case jtDouble: return true;
    case jtCurrency: return std::fabs(f) < MaxNumberCurrency;
    case jtNumeric: return NumberDecimal(column);
    default: return false;
  }
}

// Text SQLite passes.
bool TextUsable(const TJetColumn& column, const TJetKeyTerm& term) {
  switch (column.TypeCode) {
    case jtText: case jtMemo: return TextComparable(term);
    case jtGuid: return term.Operator == ntEqual;  // the engine ignores letter case
    default: return false;
  }
}

// Some value SQLite may pass (planning).
bool AnyUsable(const TJetColumn& column, const TJetKeyTerm& term) {
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtBoolean: case jtSingle: case jtDouble:
    case jtCurrency:
      return true;
    case jtNumeric: return NumberDecimal(column);
    case jtText: case jtMemo: case jtGuid: return TextUsable(column, term);
    case jtBinary: return BytesComparable(term);
    default: return false;
  }
}

// TJetKeyUse::TermUsable for a term of SQL on the column.
bool SqlTermUsable(const TJetColumn& column, const TJetKeyTerm& term) {
  const TExpressionType op = term.Operator;
  // A column SQLite always sees as NULL is not null to the engine.
  if (op == ntIsNull || op == ntIsNotNull) return column.TypeCode != jtUnsupportedFixed;
  // No comparison by the keys' order on an index that holds keys another
  // engine wrote for text ours cover by a rule of their own.
  if (term.KeyOrder && term.UnknownKeys && column.TypeCode == jtText) return false;
  // Every value of a date column: the filter turns it into the range of
  // dates whose texts SQLite may take; of an integer term, into
  // IntegerSearch's answer.
  if (column.TypeCode == jtDateTime || column.TypeCode == jtDateTimeExt || TJetKeyUse::IntegerTerm(term)) return true;
  const TJetTermValue& v = term.Sql;
  switch (v.Kind) {
    case TJetTermKind::Any: return AnyUsable(column, term);
    // Nothing compares with NULL, in SQLite or in the engine.
    case TJetTermKind::Null: return true;
    case TJetTermKind::Integer: return IntegerUsable(column, v.Int);
    case TJetTermKind::Float: return FloatUsable(column, v.Float);
    case TJetTermKind::Text: return TextUsable(column, term);
    case TJetTermKind::Blob: return column.TypeCode == jtBinary && BytesComparable(term);
  }
  return false;
}

// A comparison (=, <, <=, >, >=) of an integer column with the integer n
// (a bound: the nearest integer it takes, inclusive), as IntegerSearch
// answers it.
bool IntegerBound(const TJetIntegerKey& column, TExpressionType op, int64_t n, TExpressionType& searchOp,
                  int64_t& key) {
  if (op == ntMore) {
    if (n == INT64_MAX) return false;
    ++n;
    op = ntMoreEqual;
  } else if (op == ntLess) {
    if (n == INT64_MIN) return false;
    --n;
    op = ntLessEqual;
  }
  if (op == ntEqual) {
    // An integer the column holds: its key decides the equality.
    if (!column.Holds(n)) return false;
    searchOp = ntEqual;
    key = n;
  } else if (op == ntMoreEqual) {
    if (n > column.Hi) return false;
    searchOp = ntMoreEqual;
    key = std::max(n, column.Lo);
  } else {
    if (n < column.Lo) return false;
    searchOp = ntLessEqual;
    key = std::min(n, column.Hi);
  }
  return true;
}

// The same comparison with a real.
bool RealBound(const TJetIntegerKey& column, TExpressionType op, double f, TExpressionType& searchOp,
               int64_t& key) {
  if (std::isnan(f)) return false;
  if (op == ntEqual && std::floor(f) != f) return false;  // (also an infinity)
  const bool lower = op == ntMore || op == ntMoreEqual;
  const double whole = op == ntEqual || op == ntMore || op == ntLessEqual ? std::floor(f) : std::ceil(f);
  // Beyond the 64-bit integers: every value or none.
  constexpr double Limit = 9223372036854775808.0;  // 2^63
  if (whole >= Limit || whole < -Limit) {
    if (op == ntEqual || lower != (whole < 0)) return false;
    searchOp = ntMoreEqual;
    key = column.Lo;
    return true;
  }
  int64_t n = static_cast<int64_t>(whole);
  // A strict bound of a fraction takes the integer beyond it; of a whole
  // number it excludes the number (IntegerBound).
  if (std::floor(f) != f && op == ntMore) {
    op = ntMoreEqual;
    ++n;
  } else if (std::floor(f) != f && op == ntLess) {
    op = ntLessEqual;
    --n;
  }
  return IntegerBound(column, op, n, searchOp, key);
}

}  // namespace

bool TJetKeyUse::TermUsable(const TJetKeyTerm& term) {
  return term.Column && (!term.FromSql || SqlTermUsable(*term.Column, term));
}

bool TJetKeyUse::IntegerTerm(const TJetKeyTerm& term) {
  return term.Column && term.FromSql && term.AsCompared && term.Operator >= ntEqual &&
         term.Operator <= ntLessEqual && IsIntegerColumn(term.Column->TypeCode);
}

bool TJetKeyUse::IntegerComparison(const TJetIntegerKey& column, TExpressionType op, const TJetTermValue& value,
                                   TExpressionType& searchOp, int64_t& key) {
  const bool upper = op == ntLess || op == ntLessEqual;
  if (op != ntEqual && op != ntMore && op != ntMoreEqual && !upper) return false;
  switch (value.Kind) {
    case TJetTermKind::Integer: return IntegerBound(column, op, value.Int, searchOp, key);
    case TJetTermKind::Float: return RealBound(column, op, value.Float, searchOp, key);
    case TJetTermKind::Text: case TJetTermKind::Blob:
      // Text (which would have become a number if it looked like one) and
      // blobs sort above every number.
      if (!upper) return false;
      searchOp = ntMoreEqual;
      key = column.Lo;
      return true;
    default:
      return false;  // NULL
  }
}

bool JetOrderableBound(const TJetColumn& column, const TJetValue& value) {
  switch (column.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtBigInt: case jtCurrency: case jtSingle: case jtDouble:
      return IsNumberKind(value) && !std::isnan(value.GetAsDouble());
    case jtDateTime:
      // Before 1899-12-31 widened to whole days (JetDateKeyBound).
      return IsDateKind(value) && std::isfinite(value.GetAsDouble());
    // Keyed by its digits: days, seconds, fraction.
    case jtDateTimeExt: return value.Kind == TJetValueKind::DateTimeExt;
    default: return false;
  }
}

bool JetEqualityBound(const TJetColumn& column, const TJetValue& value) {
  switch (column.TypeCode) {
    // One key per date from 1899-12-30 on (its two zeros aside).
    case jtDateTime: return IsDateKind(value) && value.GetAsDouble() >= 0;
    case jtDateTimeExt: return false;
    default: break;
  }
  if (JetOrderableBound(column, value)) return true;
  switch (column.TypeCode) {
    case jtText: return true;
    // Text read as its stored bytes: their matching compares bytes.
    case jtUnknown48: return value.Kind == TJetValueKind::Bytes && CompressedTextOnly(value.Data);
    case jtBoolean: return value.Kind == TJetValueKind::Boolean || value.Kind == TJetValueKind::Integer;
    case jtBinary: return value.Kind == TJetValueKind::Bytes;
    case jtGuid: return value.Kind == TJetValueKind::Guid && value.Data.size() == 16;
    default: return false;
  }
}

bool JetTextKeyConfirmed(const TJetColumn& column, const TJetValue& value) {
  TBytes key;
  TJetKeyInfo info;
  try {
    WriteColumnKey(column, 1, value, key, &info);
  } catch (const Exception&) {
    return false;  // no key of ours
  }
  return !info.UnknownText;
}

TJetValue JetDateKeyBound(const TJetValue& date, bool lower) {
  const double v = date.GetAsDouble();
  // The date on one forward-running scale of days.
  const double whole = std::trunc(v);
  const double t = v >= 0 ? v : whole + (whole - v);
  double bound = t;
  if (lower && t < 1)
    // 1899-12-30 is also written -0.x; an earlier day d spans (d - 1, d].
    bound = t >= 0 ? -1 : std::floor(t) - 1;
  else if (!lower && t < 0)
    bound = std::floor(t);
  TJetValue result = TJetValue::DateTime(bound);
  result.Operator = date.Operator;
  return result;
}

void DecideKeyUse(const TJetIndexData& index, const std::vector<TJetKeyTerm>& terms, bool textBoundsByKey,
                  TJetKeyUse& use) {
  use.Usable.assign(terms.size(), true);
  use.Roles.assign(terms.size(), TJetKeyRole::None);
  use.KeyColumns.assign(terms.size(), -1);
  use.Exact.assign(terms.size(), false);
  use.EqualColumns = 0;
  use.WholeParts = true;
  use.NullEquality = false;
  use.HasLower = use.HasUpper = false;
  use.Walkable = true;
  use.SingleRow = false;

  for (size_t t = 0; t < terms.size(); ++t) use.Usable[t] = TJetKeyUse::TermUsable(terms[t]);
  // The column of a usable term, else nil.
  auto columnOf = [&](size_t t) { return use.Usable[t] ? terms[t].Column : nullptr; };
  auto keyColumnOf = [&](const TJetColumn* column) -> int32_t {
    for (size_t k = 0; k < index.Columns.size(); ++k)
      if (index.Columns[k].Column == column) return static_cast<int32_t>(k);
    return -1;
  };
  for (size_t k = 0; k < index.Columns.size(); ++k) {
    const TJetColumn& column = *index.Columns[k].Column;
    // The first equality the key serves holds the column.
    size_t equal = terms.size();
    for (size_t t = 0; t < terms.size() && equal == terms.size(); ++t)
      if (columnOf(t) == &column && IsEqualityOperator(terms[t].Operator) && ServesEquality(column, terms[t]))
        equal = t;
    if (equal < terms.size()) {
      use.Roles[equal] = TJetKeyRole::Equal;
      use.KeyColumns[equal] = static_cast<int32_t>(k);
      ++use.EqualColumns;
      if (terms[equal].Operator == ntIsNull) {
        use.NullEquality = true;
        continue;
      }
      if (IsTextKey(column)) {
        use.WholeParts = false;
        break;
      }
      // Zero has two keys (HasTwoZeroKeys): the range of both ends what the
      // key narrows. Without the value (planning) it may be zero.
      if (HasTwoZeroKeys(column)) {
        const TJetValue* value = terms[equal].Value;
        if (!value || HasTwoZeroKeys(column, *value)) use.WholeParts = false;
        if (value && !use.WholeParts) break;
      }
      continue;
    }
    for (size_t t = 0; t < terms.size(); ++t) {
      const TJetKeyTerm& term = terms[t];
      if (columnOf(t) != &column || !IsBoundOperator(term.Operator) || !ServesBound(index, k, term, textBoundsByKey))
        continue;
      // Lower and upper in the column's order (a descending column's key
      // order is the reverse of its values').
      const bool lower = IsLowerOperator(term.Operator) == index.Columns[k].Ascending;
      use.Roles[t] = lower ? TJetKeyRole::Lower : TJetKeyRole::Upper;
      use.KeyColumns[t] = static_cast<int32_t>(k);
      (lower ? use.HasLower : use.HasUpper) = true;
    }
    break;
  }

  // Rows whose indexed values are all null: ruled out by a served term
  // that compares with a value, or else by any comparison on an index
  // column (which then joins the search).
  if (index.IgnoresNulls()) {
    bool excluded = false;
    for (size_t t = 0; t < terms.size() && !excluded; ++t)
      excluded = use.Roles[t] != TJetKeyRole::None && terms[t].Operator != ntIsNull;
    for (size_t t = 0; t < terms.size() && !excluded; ++t) {
      const TExpressionType op = terms[t].Operator;
      if (!((op >= ntEqual && op <= ntNoEqual) || op == ntIsNotNull) || keyColumnOf(columnOf(t)) < 0) continue;
      use.Roles[t] = TJetKeyRole::ExcludesNull;
      use.KeyColumns[t] = keyColumnOf(columnOf(t));
      excluded = true;
    }
    use.Walkable = excluded;
  }

  // Exact: the filter maps every value of the comparison to the range of
  // the first key column that holds exactly its rows.
  for (size_t t = 0; t < terms.size(); ++t) {
    const TJetKeyRole role = use.Roles[t];
    const TExpressionType op = terms[t].Operator;
    use.Exact[t] = use.Walkable && terms[t].FromSql && terms[t].AsCompared && use.KeyColumns[t] == 0 &&
                   op >= ntEqual && op <= ntLessEqual && AnswersEveryValue(terms[t].Column->TypeCode) &&
                   (role == TJetKeyRole::Equal || role == TJetKeyRole::Lower || role == TJetKeyRole::Upper);
  }

  use.SingleRow = index.IsUnique() && use.EqualColumns == static_cast<int32_t>(index.Columns.size()) &&
                  use.WholeParts && !use.NullEquality;
}
