// Expression evaluation against records and the comparison of field values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/CRTimeStamp.h"
#include "foundation/CLRMemory.h"
#include "foundation/DataUtils.h"
#include "memdata/MemData.h"
#include "memdata/MemFilter.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Numbers.h"

namespace {

// Date-times count days, so one millisecond is 1/86400000, which is this value. The evaluator
// tests with a strict less-than: values a full millisecond apart count as different, smaller
// rounding noise does not.
constexpr double EvalDateTolerance = 1.1574074074074074e-8;
constexpr double CompareDateTolerance = 1.15e-8;
// Bounds the recursion of EvaluateNode. Going past it ends in InternalError, so a runaway tree
// fails loudly instead of yielding a false result.
constexpr int MaxEvalDepth = 10000;

// Because this does not return, callers can end a branch with it and need no return value after
// it. The line passed on is that of this helper, so the text has to tell the failures apart.
[[noreturn]] void InternalError(const char* what) { MemDataAssertionFailed(what, __LINE__); }

bool IsDateType(uint16_t dt) { return dt == dtDate || dt == dtTime || dt == dtDateTime; }

bool IsDateVariant(const Variant& v) { return v.VarType() == varDate; }

// Types stored as one 64-bit float (a date-time or a number).
bool IsDoubleType(uint16_t dt) { return dt == dtFloat || dt == dtCurrency || IsDateType(dt); }

// Whether the per-type comparison of a fixed-size first value would read
// the second one in the first one's form although it is of another type.
bool NeedsConvertedCompare(uint16_t type1, uint16_t type2) {
  // Equal types go straight to the per-type switch. Doubles and date-times share one storage form,
  // so dtFloat against dtDateTime gives false here, while dtFloat against dtInt32 gives true.
  if (type1 == type2) return false;
  if (IsDoubleType(type1)) return !IsDoubleType(type2);
  // The range test relies on the numeric types from dtInt8 to dtFMTBCD being adjacent in the
  // enumeration. Text and BLOB types give false because their comparison converts the second value
  // itself.
  return (type1 >= dtInt8 && type1 <= dtFMTBCD) || type1 == dtSQLTimeStamp || type1 == dtSQLTimeStampOffset ||
         type1 == dtBoolean;
}

Variant ToDateValue(const Variant& v) {
  // Numbers, Nulls and arrays pass through untouched. Text is parsed with the default format
  // settings first, and the variant's own conversion is the fallback when that parse fails.
  if (!v.IsText()) return v;
  TDateTime dt;
  if (TryStrToDateTime(v.AsString(), dt, DefaultFormatSettings())) return Variant::Date(dt);
  return Variant::Date(v.AsDateTime());
}

// Null reads as empty text, so in a pattern match it fits the patterns "" and "%" but not "a%".
std::string TextOf(const Variant& v) { return v.IsNull() ? std::string() : VarToStr(v); }

// Arguments are widened to double, which is exact for integers up to 32 bits. A NaN on either side
// fails both tests and gives 0.
int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Ordering of two evaluator values: numbers and date-times by value,
// booleans false first, texts by code units.
int OrderValues(const Variant& a, const Variant& b) {
  // The order of these tests matters: two booleans, then two texts, then a date on either side. A
  // text facing a date therefore skips the text rule and is converted to a date-time.
  if (a.VarType() == varBoolean && b.VarType() == varBoolean) return Sign(a.AsBoolean(), b.AsBoolean());
  if (a.IsText() && b.IsText()) {
    int c = a.AsWideString().compare(b.AsWideString());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (IsDateVariant(a) || IsDateVariant(b)) return Sign(a.AsDateTime(), b.AsDateTime());
  return VarCompare(a, b);
}

bool ValuesEqual(const Variant& a, const Variant& b) {
  // Null equals only Null, and Empty equals only Empty. Both cases are settled here so that
  // neither reaches the variant comparison below.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  try {
    return VarCompareValue(a, b) == vrEqual;
  } catch (const EVariantError&) {
    // Two values that cannot be converted to a common type are simply unequal, so a filter over
    // mixed data goes on instead of stopping.
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pattern matching

namespace {
// mrExhausted says the text ran out while the pattern still needed characters. Moving a wildcard
// further right only shortens the text left, so the callers stop trying at once instead of testing
// each remaining position.
enum MatchResult { mrNoMatch, mrMatch, mrExhausted };

// A backslash before any other character is an ordinary backslash, so "a\b" matches itself.
bool Escapable(char c) { return c == '%' || c == '*' || c == '\\' || c == '_'; }

// Matches s from i against p from j, byte by byte and case-sensitively. With "abc" and "a%c", the
// "a" is consumed, then "%" tries the rest "c" at "b", which fails, and at "c", which matches.
MatchResult MatchFrom(const std::string& s, size_t i, const std::string& p, size_t j, int depth) {
  // Depth grows by one for each wildcard being expanded, not for each character, so long texts do
  // not reach this limit.
  if (depth > 10000) return mrNoMatch;
  // A wildcard is still processed when the text is used up, since it may stand for nothing: "abc"
  // matches "abc%".
  while (j < p.size() && (i < s.size() || p[j] == '*' || p[j] == '%')) {
    if (p[j] == '*' || p[j] == '%') {
      // A wildcard at the end of the pattern takes whatever text is left, so no search is needed.
      if (j + 1 == p.size()) return mrMatch;
      for (;;) {
        MatchResult r = MatchFrom(s, i, p, j + 1, depth + 1);
        if (r == mrMatch) return mrMatch;
        if (r == mrExhausted) return mrExhausted;
        // The rest of the pattern has already been tried against the empty remainder by now. This
        // test comes after the attempt for that reason.
        if (i >= s.size()) return mrExhausted;
        ++i;
      }
    }
    // The flag keeps an escaped underscore from acting as a wildcard. Escaped "%" and "*" need no
    // flag, because the comparison below follows without going back to the wildcard test at the
    // loop head.
    bool escaped = false;
    if (p[j] == '\\' && j + 1 < p.size() && Escapable(p[j + 1])) {
      ++j;
      escaped = true;
    }
    if (i < s.size() && (p[j] == s[i] || (p[j] == '_' && !escaped))) {
      ++i;
      ++j;
      continue;
    }
    return mrNoMatch;
  }
  // The pattern has to cover the whole value: "abc" does not match "ab".
  if (i < s.size()) return mrNoMatch;
  return j >= p.size() ? mrMatch : mrExhausted;
}
}  // namespace

bool TData::MatchPattern(const std::string& value, const std::string& pattern) {
  return MatchFrom(value, 0, pattern, 0, 0) == mrMatch;
}

// ---------------------------------------------------------------------------
// Functions

Variant TData::ApplyFunction(TExpressionType kind, const Variant& value) {
  // Text is parsed as a date alone or a time alone, according to the part the function needs.
  // Other values use their date-time conversion.
  auto asDateTime = [&](bool timePart) -> double {
    if (value.IsText()) return timePart ? StrToTime(value.AsString()) : StrToDate(value.AsString());
    return value.AsDateTime();
  };
  switch (kind) {
    case ntLower: {
      // The detour through wide text lets case mapping work on whole characters instead of single
      // bytes of the ANSI text. ntUpper does the same.
      std::u16string w = WideLowerCase(AnsiToWide(value.AsString()));
      return Variant(WideToAnsi(w));
    }
    case ntUpper: {
      std::u16string w = WideUpperCase(AnsiToWide(value.AsString()));
      return Variant(WideToAnsi(w));
    }
    case ntYear: case ntMonth: case ntDay: {
      int y, m, d;
      DecodeDate(asDateTime(false), y, m, d);
      return Variant(static_cast<uint16_t>(kind == ntYear ? y : kind == ntMonth ? m : d));
    }
    case ntHour: case ntMinute: case ntSecond: {
      int h, mi, s, ms;
      DecodeTime(asDateTime(true), h, mi, s, ms);
      return Variant(static_cast<uint16_t>(kind == ntHour ? h : kind == ntMinute ? mi : s));
    }
    case ntDate:
      if (value.IsText()) return Variant::Date(StrToDate(value.AsString()));
      // The whole part of a date-time is the day and the fraction is the time: 45000.75 gives
      // 45000 here, and 0.75, that is 18:00, under ntTime.
      return Variant::Date(std::trunc(value.AsDouble()));
    case ntTime: {
      if (value.IsText()) return Variant::Date(StrToTime(value.AsString()));
      double d = value.AsDateTime();
      return Variant::Date(d - std::trunc(d));
    }
    case ntTrim: case ntTrimLeft: case ntTrimRight: {
      std::u16string w = value.AsWideString();
      // Every code unit up to 32 is cut, so tabs, line breaks and other control characters go
      // along with spaces. For an all-blank text b reaches e, and the guard of the second loop
      // leaves an empty result.
      size_t b = 0, e = w.size();
      if (kind != ntTrimRight)
        while (b < e && w[b] <= 32) ++b;
      if (kind != ntTrimLeft)
        while (e > b && w[e - 1] <= 32) --e;
      return Variant(w.substr(b, e - b));
    }
    default:
      InternalError("Invalid function node");
  }
}

// ---------------------------------------------------------------------------
// Evaluation

Variant TData::GetNodeFieldValue(TFieldDesc* field, TFieldDesc* valueField, const void* value, uint16_t len) {
  // The value under test replaces the stored one for its own field. Compared by descriptor
  // address, so valueField has to be the same descriptor object as the one in the expression node.
  if (field == valueField && value)
    return GetBufferValueAsVariant(field, const_cast<void*>(value), len, FPosting, true);
  if (field->FieldDescKind == fdkCalculated && value)
    return GetFieldValueAsVariant(field, const_cast<void*>(value), FPosting, false);
  // Stored fields are read from FFilterRecBuf, which has to point to the current record before
  // evaluation starts. The constraint checks below set it themselves.
  if (!FFilterRecBuf) InternalError("No filter record");
  return GetFieldValueAsVariant(field, FFilterRecBuf, FPosting, false);
}

Variant TData::EvaluateExpression(TExpressionNode* node) {
  bool usesCalc = false;
  // Without a value field, all fields of the expression are read from FFilterRecBuf. The usesCalc
  // flag is collected but not passed on.
  return EvaluateNode(node, nullptr, nullptr, 0, usesCalc, 0);
}

bool TData::EvaluateForValue(TExpressionNode* node, TFieldDesc* valueField, const void* value, uint16_t len) {
  bool usesCalc = false;
  Variant v = EvaluateNode(node, valueField, value, len, usesCalc, 0);
  // An unknown outcome counts as false, so a caller gets true only for a definite yes.
  if (v.IsEmptyOrNull()) return false;
  return v.AsBoolean();
}

Variant TData::EvaluateNode(TExpressionNode* node, TFieldDesc* valueField, const void* value, uint16_t len,
                            bool& usesCalc, int depth) {
  if (!node) InternalError("Invalid expression node");
  if (depth > MaxEvalDepth) InternalError("Expression too deep");
  // A Null result turns into false at the end unless this is set. Null arithmetic, a Null
  // calculated field and a function on a Null field set it, so an enclosing expression can still
  // see the Null.
  bool keepNull = false;
  auto fieldValue = [&](TExpressionNode* n) {
    Variant v = GetNodeFieldValue(n->FieldDesc, valueField, value, len);
    if (n->FieldDesc->FieldDescKind == fdkCalculated || n->FieldDesc->FieldDescKind == fdkInternalCalc) {
      usesCalc = true;
      if (v.IsNull()) keepNull = true;
    }
    return v;
  };
  // Fetches a direct operand without applying its attached function, because the date conversion
  // further down has to see the raw values first.
  auto operand = [&](TExpressionNode* n, bool likeKind) -> Variant {
    switch (n->NodeType) {
      case ntField: return fieldValue(n);
      case ntValue: return n->Value;
      case ntPlus: case ntMinus: case ntMul: case ntDiv:
        return EvaluateNode(n, valueField, value, len, usesCalc, depth + 1);
      case ntNot:
        // For "NOT name LIKE 'a%'" the negation sits on the left operand. It is peeled off here to
        // get at the text, and negateMatch later inverts the match instead.
        if (likeKind) {
          TExpressionNode* inner = n->LeftOperand;
          if (!inner) InternalError("Invalid expression node");
          if (inner->NodeType == ntField) return fieldValue(inner);
          if (inner->NodeType == ntValue) return inner->Value;
          return EvaluateNode(inner, valueField, value, len, usesCalc, depth + 1);
        }
        return EvaluateNode(n, valueField, value, len, usesCalc, depth + 1);
      default:
        return Variant();
    }
  };
  auto applyFn = [&](TExpressionNode* n, Variant& v) {
    // On a field or value node, LeftOperand holds the function to apply and not an operand. Null
    // skips the function and stays Null.
    if ((n->NodeType == ntField || n->NodeType == ntValue) && n->LeftOperand && !v.IsNull())
      v = ApplyFunction(n->LeftOperand->NodeType, v);
  };

  Variant result(false);
  const TExpressionType kind = node->NodeType;
  switch (kind) {
    case ntEqual: case ntMore: case ntLess: case ntMoreEqual: case ntLessEqual: case ntNoEqual:
    case ntLike: case ntNotLike: case ntIn: case ntNotIn: case ntPlus: case ntMinus: case ntMul:
    case ntDiv: {
      TExpressionNode* ln = node->LeftOperand;
      TExpressionNode* rn = node->RightOperand;
      if (!ln || !rn) InternalError("Missing operand");
      const bool likeKind = kind == ntLike || kind == ntNotLike;
      Variant l = operand(ln, likeKind);
      Variant r = operand(rn, likeKind);
      const bool negateMatch = likeKind && ln->NodeType == ntNot;
      // Text opposite a date field becomes a date here, so that it is compared as a date with
      // tolerance and not as a text pattern. This runs before applyFn, while both sides are still
      // unmodified.
      if (ln->NodeType == ntField && IsDateType(ln->FieldDesc->DataType())) r = ToDateValue(r);
      if (rn->NodeType == ntField && IsDateType(rn->FieldDesc->DataType())) l = ToDateValue(l);
      applyFn(ln, l);
      applyFn(rn, r);
      const bool anyNull = l.IsNull() || r.IsNull();
      // Ordering against Null is false in both directions, so "x > 5" and "x <= 5" both reject a
      // Null x. Equality kinds go on, because there Null has defined outcomes.
      if (anyNull && (kind == ntMore || kind == ntLess || kind == ntMoreEqual || kind == ntLessEqual)) {
        result = Variant(false);
        break;
      }
      // The range test relies on ntPlus, ntMinus, ntMul and ntDiv being adjacent in the
      // enumeration.
      if (anyNull && kind >= ntPlus && kind <= ntDiv) {
        // Arithmetic with Null is Null, so that a comparison with it is false
        // (not a comparison with the false that a dropped Null would give).
        result = Variant::Null();
        keepNull = true;
        break;
      }
      switch (kind) {
        case ntEqual: case ntNoEqual: case ntLike: case ntNotLike: case ntIn: case ntNotIn: {
          // A single right-hand value is treated as a list of one, so equality, LIKE and IN share
          // the same loop.
          std::vector<Variant> items;
          if ((kind == ntIn || kind == ntNotIn) && r.IsArray()) {
            // Both bounds are inclusive. With no elements the loop finds nothing, so IN gives
            // false and NOT IN gives true.
            int lo = VarArrayLowBound(r, 1), hi = VarArrayHighBound(r, 1);
            for (int i = lo; i <= hi; ++i) items.push_back(VarArrayGet(r, i));
          } else {
            items.push_back(r);
          }
          bool found = false;
          for (const Variant& item : items) {
            bool m;
            // Plain equality on a text left side is a pattern match too: 'abc' = 'a%' is true.
            // With a non-text left side, a text item acts as a pattern except under ntEqual, so 12
            // = '12' goes through value comparison instead.
            if ((l.IsText() && !IsDateVariant(item)) || (item.IsText() && kind != ntEqual)) {
              m = MatchPattern(TextOf(l), TextOf(item));
              // Inverted for each item, before the inversion of the negative kinds below. A NOT
              // operand combined with ntNotLike therefore cancels out.
              if (negateMatch) m = !m;
            } else if (ln->NodeType == ntField && ln->FieldDesc->DataType() == dtBoolean) {
              // Boolean fields compare by truth, so a literal 1 equals True whatever number the
              // variant type uses for it.
              m = (l.IsNull() || item.IsNull()) ? ValuesEqual(l, item) : l.AsBoolean() == item.AsBoolean();
            } else if (IsDateVariant(l) && IsDateVariant(item)) {
              // Date-times are floating-point numbers and the same moment can differ in the last
              // bits after conversion, so exact equality would miss it.
              m = std::fabs(l.AsDateTime() - item.AsDateTime()) < EvalDateTolerance;
            } else {
              m = ValuesEqual(l, item);
            }
            if (m) {
              found = true;
              break;
            }
          }
          // The negative kinds run as their positive form and are inverted once at the end. As a
          // result Null <> 5 is true, since Null does not equal 5.
          if (kind == ntNoEqual || kind == ntNotLike || kind == ntNotIn) found = !found;
          result = Variant(found);
          break;
        }
        case ntMore: result = Variant(OrderValues(l, r) > 0); break;
        case ntLess: result = Variant(OrderValues(l, r) < 0); break;
        case ntMoreEqual: result = Variant(OrderValues(l, r) >= 0); break;
        case ntLessEqual: result = Variant(OrderValues(l, r) <= 0); break;
        case ntPlus: case ntMinus: case ntMul: {
          if (anyNull) {
            result = Variant::Null();
            break;
          }
          // Integer operands stay exact in 64 bits. Booleans are left out, and so is varUInt64,
          // whose upper half does not fit a signed 64-bit number.
          bool ints = l.IsOrdinal() && r.IsOrdinal() && l.VarType() != varBoolean && r.VarType() != varBoolean &&
                      l.VarType() != varUInt64 && r.VarType() != varUInt64;
          if (ints) {
            long long a = l.AsInt64(), b = r.AsInt64(), c;
            bool overflow = kind == ntPlus    ? __builtin_add_overflow(a, b, &c)
                            : kind == ntMinus ? __builtin_sub_overflow(a, b, &c)
                                              : __builtin_mul_overflow(a, b, &c);
            // On overflow the computation is repeated in double: 9223372036854775807 + 1 gives
            // about 9.22e18 instead of wrapping to a negative number.
            if (!overflow) {
              result = Variant(c);
              break;
            }
          }
          double a = l.AsDouble(), b = r.AsDouble();
          result = Variant(kind == ntPlus ? a + b : kind == ntMinus ? a - b : a * b);
          break;
        }
        case ntDiv: {
          if (anyNull) {
            result = Variant::Null();
            break;
          }
          // Division works in double even for integers, so 7 / 2 is 3.5. A zero divisor raises
          // nothing: 0 / 0 gives NaN, 5 / 0 positive infinity and -5 / 0 negative infinity.
          double a = l.AsDouble(), b = r.AsDouble();
          if (b == 0)
            result = Variant(a == 0 ? std::numeric_limits<double>::quiet_NaN()
                                    : (a > 0 ? std::numeric_limits<double>::infinity()
                                             : -std::numeric_limits<double>::infinity()));
          else
            result = Variant(a / b);
          break;
        }
        default:
          break;
      }
      break;
    }
    case ntAnd: {
      // The right side is evaluated only when the left one leaves the outcome open. Calculated
      // fields in a skipped branch therefore do not set usesCalc.
      bool a = EvaluateForValueNode(node->LeftOperand, valueField, value, len, usesCalc, depth);
      result = Variant(a && EvaluateForValueNode(node->RightOperand, valueField, value, len, usesCalc, depth));
      break;
    }
    case ntOr: {
      bool a = EvaluateForValueNode(node->LeftOperand, valueField, value, len, usesCalc, depth);
      result = Variant(a || EvaluateForValueNode(node->RightOperand, valueField, value, len, usesCalc, depth));
      break;
    }
    case ntNot:
      // A Null operand counts as false here, so its negation is true.
      result = Variant(!EvaluateForValueNode(node->LeftOperand, valueField, value, len, usesCalc, depth));
      break;
    case ntField: {
      result = fieldValue(node);
      if (node->LeftOperand) {
        // A function on a Null field yields Null and not false, so that a comparison above it does
        // not see a made-up value.
        if (result.IsNull())
          keepNull = true;
        else
          result = ApplyFunction(node->LeftOperand->NodeType, result);
      }
      break;
    }
    case ntValue:
      result = node->Value;
      if (node->LeftOperand && !result.IsNull()) result = ApplyFunction(node->LeftOperand->NodeType, result);
      break;
    case ntTrue: result = Variant(true); break;
    case ntFalse: result = Variant(false); break;
    default:
      InternalError("Invalid expression node");
  }
  // Makes a Null ordinary field or literal standing alone read as false.
  if (result.IsNull() && !keepNull) result = Variant(false);
  return result;
}

bool TData::EvaluateForValueNode(TExpressionNode* node, TFieldDesc* valueField, const void* value, uint16_t len,
                                 bool& usesCalc, int depth) {
  // Each AND, OR and NOT level passes through here and adds one to the depth, which is how nested
  // logic reaches the MaxEvalDepth limit.
  Variant v = EvaluateNode(node, valueField, value, len, usesCalc, depth + 1);
  if (v.IsEmptyOrNull()) return false;
  return v.AsBoolean();
}

// ---------------------------------------------------------------------------
// Constraints

void TData::CheckFieldConstraint(TFieldDesc* field, const void* value, uint16_t len, void* recBuf) {
  TFieldConstraint* c = field->Constraint;
  // Set before the early returns, so the record is current for later evaluations even if this
  // field has no constraint. A null recBuf leaves the previous record in place.
  if (recBuf) FFilterRecBuf = recBuf;
  if (!c) return;
  // The constraint text is parsed on first use, and the resulting expression serves later calls.
  // If parsing leaves no expression, there is nothing to check.
  if (!c->Expression && !c->Text.empty()) c->Parse();
  if (!c->Expression) return;
  // The value is in external form; give the evaluator the record form.
  std::vector<uint8_t> slot(static_cast<size_t>(std::max<int32_t>(field->Size, 8)) + 8, 0);
  const void* v = value;
  uint16_t l = len;
  if (value) {
    switch (field->DataType()) {
      case dtString: case dtWideString: case dtGuid: case dtBytes: case dtExtString: case dtExtWideString:
        break;  // read as inline text and bytes
      case dtVarBytes: case dtExtVarBytes:
        // The external form starts with a 16-bit length. The evaluator gets the bytes after it and
        // the length as a separate argument.
        l = ReadWord(value);
        v = static_cast<const uint8_t*>(value) + 2;
        break;
      case dtSingle:
        // A single arrives widened to a double but is read back as a 4-byte float, so it is
        // narrowed first. dtUInt32 likewise arrives as 64 bits.
        WriteUnaligned<float>(slot.data(), static_cast<float>(ReadUnaligned<double>(value)));
        v = slot.data();
        break;
      case dtUInt32:
        WriteUnaligned<uint32_t>(slot.data(), static_cast<uint32_t>(ReadUnaligned<uint64_t>(value)));
        v = slot.data();
        break;
      case dtDate:
        PutDateToBuf(slot.data(), value, field->HasParent(), dfDate);
        v = slot.data();
        break;
      case dtTime:
        PutDateToBuf(slot.data(), value, field->HasParent(), dfTime);
        v = slot.data();
        break;
      case dtDateTime:
        PutDateToBuf(slot.data(), value, field->HasParent(), dfMSecs);
        v = slot.data();
        break;
      default:
        break;
    }
  }
  bool usesCalc = false;
  Variant r = value ? EvaluateNode(c->Expression, field, v, l, usesCalc, 0) : Variant::Null();
  if (!value) {
    // A null value: evaluate with the field reading Null.
    void* saved = FFilterRecBuf;
    r = EvaluateNode(c->Expression, nullptr, nullptr, 0, usesCalc, 0);
    FFilterRecBuf = saved;
  }
  // A Null outcome breaks the constraint just as false does. CheckConstraints applies the same
  // rule.
  if (r.IsEmptyOrNull() || !r.AsBoolean()) c->RaiseConstraintError();
}

void TData::CheckConstraints(void* recBuf, const std::vector<TConstraint*>& constraints) {
  for (TConstraint* c : constraints) {
    if (!c) continue;
    // Every expression is evaluated against this record, which stays the current one after the
    // return.
    FFilterRecBuf = recBuf;
    // Text is not parsed here, so a constraint takes part only once its expression exists.
    if (!c->Expression) continue;
    Variant r = EvaluateExpression(c->Expression);
    if (r.IsEmptyOrNull() || !r.AsBoolean()) c->RaiseConstraintError();
  }
}

// ---------------------------------------------------------------------------
// Comparison

TCompareOptions TData::GetSortOptions(TSortColumn* column) {
  // Yields just the text rule of the column. Zero means case-sensitive comparison by the locale's
  // collation.
  switch (column->SortType) {
    case stCaseInsensitive: return coCaseInsensitive;
    case stBinary: return coOrdinalCompare;
    default: return 0;
  }
}

namespace {

// memcmp and the library comparisons promise only a sign, so the result is reduced to -1, 0 or 1.
int Clamp(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Ordinal: bytes (or code units) unsigned, then the shorter first. Else the
// locale's collation (case-insensitive on request), ties broken by code
// unit so that only identical texts are equal.
int CompareTextsFull(const std::string& a, const std::string& b, TCompareOptions options) {
  if (options & coOrdinalCompare) {
    size_t n = std::min(a.size(), b.size());
    // memcmp is skipped at zero length. For "ab" and "abc" the common two bytes tie, and the
    // length test then gives -1.
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return Clamp(c);
    return Clamp(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
  }
  std::u16string wa = AnsiToWide(a), wb = AnsiToWide(b);
  if (options & coCaseInsensitive) return CompareWideStringsIgnoreCase(wa, wb);
  return CompareWideStrings(wa, wb);
}

int CompareWideFull(const std::u16string& a, const std::u16string& b, TCompareOptions options) {
  if (options & coOrdinalCompare) return Clamp(a.compare(b));
  if (options & coCaseInsensitive) return CompareWideStringsIgnoreCase(a, b);
  return CompareWideStrings(a, b);
}

// Works on its own copy, so the caller's text keeps its padding. Spaces and zero characters go in
// any mix: "ab", a space and a zero become "ab".
std::string TrimTrailing(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}
std::u16string TrimTrailingW(std::u16string s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\0')) s.pop_back();
  return s;
}

}  // namespace

int TData::CompareTexts(const std::string& s1, const std::string& s2, TCompareOptions options) {
  // A substring search answers found or not found, 0 or 1, and gives no order, so it cannot serve
  // for sorting. An empty s1 is found nowhere. This option wins over coPartialKey.
  if (options & coPartialCompare) {
    if (s1.empty()) return 1;
    if (options & coCaseInsensitive)
      return WideUpperCase(AnsiToWide(s2)).find(WideUpperCase(AnsiToWide(s1))) != std::u16string::npos ? 0 : 1;
    return s2.find(s1) != std::string::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    // Compares s1 with the same number of leading bytes of s2: "ab" equals "abc", while a shorter
    // "a" gives 1 at once. An empty s1 is compared with the whole of s2 and so equals only an
    // empty text.
    size_t key = s1.empty() ? s2.size() : s1.size();
    if (s2.size() < key) return 1;
    return CompareTextsFull(s1, s2.substr(0, key), options);
  }
  return CompareTextsFull(s1, s2, options);
}

int TData::CompareWideTexts(const std::u16string& s1, const std::u16string& s2, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (s1.empty()) return 1;
    if (options & coCaseInsensitive)
      return WideUpperCase(s2).find(WideUpperCase(s1)) != std::u16string::npos ? 0 : 1;
    return s2.find(s1) != std::u16string::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    // Lengths count UTF-16 code units here. An empty s1 leaves nothing to compare and gives 0.
    if (s2.size() < s1.size()) return 1;
    return CompareWideFull(s1, s2.substr(0, s1.size()), options);
  }
  return CompareWideFull(s1, s2, options);
}

int TData::CompareBytes(const uint8_t* b1, int32_t len1, const uint8_t* b2, int32_t len2, TCompareOptions options) {
  len1 = std::max(len1, 0);
  len2 = std::max(len2, 0);
  if (options & coPartialCompare) {
    if (len2 < len1) return 1;
    // Slides the first value along the second: {2, 3} in {1, 2, 3} fails at offset 0 and is found
    // at 1. An empty first value is found at once.
    for (int32_t off = 0; off <= len2 - len1; ++off)
      if (len1 == 0 || std::memcmp(b1, b2 + off, static_cast<size_t>(len1)) == 0) return 0;
    return 1;
  }
  if (options & coPartialKey) {
    if (len2 < len1) return 1;
    return len1 ? Clamp(std::memcmp(b1, b2, static_cast<size_t>(len1))) : 0;
  }
  // The common part decides first and the shorter value sorts first on a tie: {1, 2} comes before
  // {1, 2, 0}.
  int32_t n = std::min(len1, len2);
  int c = n ? std::memcmp(b1, b2, static_cast<size_t>(n)) : 0;
  if (c != 0) return Clamp(c);
  return len1 < len2 ? -1 : (len1 > len2 ? 1 : 0);
}

std::string TData::SecondAsText(const void* value2, int32_t len2, uint16_t type2, bool hasParent, bool trim) {
  const auto* p = static_cast<const uint8_t*>(value2);
  switch (type2) {
    case dtString: case dtExtString: {
      // The Ext types store a pointer to the text in the slot, the plain ones the text itself. A
      // null pointer reads as empty text.
      const char* s = type2 == dtExtString ? static_cast<const char*>(ReadPtr(p)) : reinterpret_cast<const char*>(p);
      std::string t = s ? std::string(s, static_cast<size_t>(std::max(len2, 0))) : std::string();
      return trim ? TrimTrailing(t) : t;
    }
    case dtWideString: case dtExtWideString: {
      const uint8_t* s = type2 == dtExtWideString ? static_cast<const uint8_t*>(ReadPtr(p)) : p;
      // For wide text len2 counts characters, hence the doubled byte count in the copy. Copying
      // also avoids any need for the source to be aligned.
      std::u16string w(s ? static_cast<size_t>(std::max(len2, 0)) : 0, u'\0');
      if (!w.empty()) std::memcpy(w.data(), s, w.size() * 2);
      return WideToAnsi(trim ? TrimTrailingW(w) : w);
    }
    case dtInt8: return IntToStr(ReadUnaligned<int8_t>(p));
    case dtInt16: return IntToStr(ReadUnaligned<int16_t>(p));
    case dtInt32: return IntToStr(ReadUnaligned<int32_t>(p));
    case dtInt64: return IntToStr(ReadUnaligned<int64_t>(p));
    case dtUInt8: return UIntToStr(ReadUnaligned<uint8_t>(p));
    case dtUInt16: return UIntToStr(ReadUnaligned<uint16_t>(p));
    case dtUInt32: return UIntToStr(ReadUnaligned<uint32_t>(p));
    case dtUInt64: return UIntToStr(ReadUnaligned<uint64_t>(p));
    case dtSingle: return FloatToStr(ReadUnaligned<float>(p));
    case dtFloat: case dtCurrency: return FloatToStr(ReadUnaligned<double>(p));
    case dtBCD: return Variant(Currency::FromRaw(ReadUnaligned<int64_t>(p))).AsString();
    case dtFMTBCD: return BcdToStr(ReadUnaligned<TBcd>(p));
    case dtDate: case dtTime: case dtDateTime: {
      double dt;
      GetDateFromBuf(p, &dt, hasParent, dfDateTime);
      if (type2 == dtDate) return DateToStr(dt);
      if (type2 == dtTime) return TimeToStr(dt);
      return DateTimeToStr(dt);
    }
    case dtSQLTimeStamp: {
      const TFormatSettings& fs = DefaultFormatSettings();
      TSQLTimeStamp ts = ReadUnaligned<TSQLTimeStamp>(p);
      std::string format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
      // The fraction is written only when it is nonzero, so whole seconds compare equal to a text
      // without a decimal part.
      if (ts.Fraction != 0) format += std::string(1, fs.DecimalSeparator) + "zzz";
      return FormatSQLTimeStamp(ts, format);
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetObjectFromBuf(p));
      return obj ? VarToStr(obj->Value) : std::string();
    }
    case dtGuid:
      // The GUID text ends at its zero byte or after 40 bytes, whichever comes first.
      return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 40));
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(p));
      return blob ? blob->GetAsString() : std::string();
    }
    default:
      // Reached by types with no text form here, such as dtBoolean and dtBytes. Comparing a text
      // with them raises a conversion error instead of giving an order.
      throw EConvertError("Cannot convert type");
  }
}

int TData::CompareAsText(const void* value1, int32_t len1, uint16_t type1, const void* value2, int32_t len2,
                         uint16_t type2, bool hasParent, bool trim, TCompareOptions options) {
  const char* s1 = type1 == dtExtString ? static_cast<const char*>(ReadPtr(value1)) : static_cast<const char*>(value1);
  std::string t1;
  // For these types the first text is read up to its terminator and len1 is ignored. Case is
  // ignored too, so a GUID with "ab" equals one with "AB".
  if (type2 == dtBCD || type2 == dtFMTBCD || type2 == dtGuid) {
    t1 = s1 ? std::string(s1) : std::string();
    options |= coCaseInsensitive;
  } else if (len1 <= 0) {
    // A length of zero or less means the text is terminated by a zero byte and has to be read up
    // to it.
    t1 = s1 ? std::string(s1) : std::string();
  } else {
    t1 = s1 ? std::string(s1, static_cast<size_t>(len1)) : std::string();
    // Padding is cut only if the second value is text as well. The test relies on the types from
    // dtString to dtExtWideString being adjacent.
    if (trim && type2 >= dtString && type2 <= dtExtWideString) t1 = TrimTrailing(t1);
  }
  return CompareTexts(t1, SecondAsText(value2, len2, type2, hasParent, trim), options);
}

int TData::CompareAsWideText(const void* value1, int32_t len1, uint16_t type1, const void* value2, int32_t len2,
                             uint16_t type2, bool hasParent, bool trim, TCompareOptions options) {
  const uint8_t* s1 = type1 == dtExtWideString ? static_cast<const uint8_t*>(ReadPtr(value1))
                                               : static_cast<const uint8_t*>(value1);
  std::u16string w1;
  if (s1) {
    if (len1 <= 0 || type2 == dtBCD || type2 == dtFMTBCD || type2 == dtGuid) {
      // Counts characters up to the 16-bit zero, for text given without a length and for the types
      // that ignore len1.
      size_t n = 0;
      while (ReadUnaligned<char16_t>(s1 + 2 * n) != 0) ++n;
      w1.assign(n, u'\0');
      if (n) std::memcpy(w1.data(), s1, 2 * n);
      if (type2 == dtBCD || type2 == dtFMTBCD || type2 == dtGuid) options |= coCaseInsensitive;
    } else {
      w1.assign(static_cast<size_t>(len1), u'\0');
      std::memcpy(w1.data(), s1, 2 * static_cast<size_t>(len1));
      if (trim && type2 >= dtString && type2 <= dtExtWideString) w1 = TrimTrailingW(w1);
    }
  }
  std::u16string w2;
  // Wide text is copied directly instead of going through SecondAsText, whose ANSI result could
  // lose characters. Wide BLOB text is fetched as wide for the same reason.
  if (type2 == dtWideString || type2 == dtExtWideString) {
    const uint8_t* s = type2 == dtExtWideString ? static_cast<const uint8_t*>(ReadPtr(value2))
                                                : static_cast<const uint8_t*>(value2);
    w2.assign(s ? static_cast<size_t>(std::max(len2, 0)) : 0, u'\0');
    if (!w2.empty()) std::memcpy(w2.data(), s, w2.size() * 2);
    if (trim) w2 = TrimTrailingW(w2);
  } else if ((type2 == dtBlob || type2 == dtMemo || type2 == dtWideMemo)) {
    auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(value2));
    if (blob) w2 = blob->GetAsWideString();
  } else {
    w2 = AnsiToWide(SecondAsText(value2, len2, type2, hasParent, trim));
  }
  return CompareWideTexts(w1, w2, options);
}

namespace {
int CompareVariantValues(const Variant& a, const Variant& b, TCompareOptions options) {
  if (VarIsByteArray(a) || VarIsByteArray(b)) {
    if (a.IsNull() && b.IsNull()) return 0;
    if (a.IsNull()) return -1;
    if (b.IsNull()) return 1;
    if (a.VarType() != b.VarType()) return a.VarType() < b.VarType() ? -1 : 1;
    auto x = VarArrayBytes(a), y = VarArrayBytes(b);
    // Length decides before content, unlike in CompareBytes: {9} sorts before {1, 2}. The bytes
    // are looked at only for arrays of equal size.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return TData::CompareBytes(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()),
                               options);
  }
  if (a.VarType() == b.VarType() || (a.IsNumeric() && b.IsNumeric())) return VarCompare(a, b);
  // If just one side is text, both are compared as text, so the number 10 and the text "9" are
  // ordered by characters and not by value.
  if (a.IsText() || b.IsText()) return TData::CompareTexts(VarToStr(a), VarToStr(b), options);
  // Unrelated types fall back to the order of their type codes, which keeps the result consistent
  // when the sides are swapped.
  return a.VarType() < b.VarType() ? -1 : (a.VarType() > b.VarType() ? 1 : 0);
}
}  // namespace

int TData::CompareFieldValue(const void* value1, int32_t len1, uint16_t type1, const void* value2, int32_t len2,
                             uint16_t type2, bool hasParent, bool fixed, TCompareOptions options) {
  // One flag covers both values, chosen by whether the field has a fixed length.
  const bool trim = fixed ? FTrimFixedChar : FTrimVarChar;
  if (NeedsConvertedCompare(type1, type2)) {
    // Values of different fixed-size types compare by value, each read in
    // its own form.
    return OrderValues(GetDataAsVariant(value1, static_cast<uint16_t>(len1), type1, 0, hasParent, fixed),
                       GetDataAsVariant(value2, static_cast<uint16_t>(len2), type2, 0, hasParent, fixed));
  }
  const auto* p1 = static_cast<const uint8_t*>(value1);
  const auto* p2 = static_cast<const uint8_t*>(value2);
  switch (type1) {
    case dtString: case dtExtString: case dtGuid:
      // Untrimmed texts are read up to their terminators, so len1 and len2 play no part. Partial
      // comparisons take the other path, as do trimmed ones.
      if ((type2 == dtString || type2 == dtExtString) && !trim && !(options & (coPartialKey | coPartialCompare))) {
        const char* a = type1 == dtExtString ? static_cast<const char*>(ReadPtr(p1)) : reinterpret_cast<const char*>(p1);
        const char* b = type2 == dtExtString ? static_cast<const char*>(ReadPtr(p2)) : reinterpret_cast<const char*>(p2);
        return CompareTextsFull(a ? std::string(a) : std::string(), b ? std::string(b) : std::string(), options);
      }
      // Length 0 makes CompareAsText read the GUID up to its terminator.
      return CompareAsText(value1, type1 == dtGuid ? 0 : len1, type1, value2, len2, type2, hasParent, trim, options);
    case dtWideString: case dtExtWideString:
      return CompareAsWideText(value1, len1, type1, value2, len2, type2, hasParent, trim, options);
    case dtInt8: return Sign(ReadUnaligned<int8_t>(p1), ReadUnaligned<int8_t>(p2));
    case dtInt16: return Sign(ReadUnaligned<int16_t>(p1), ReadUnaligned<int16_t>(p2));
    case dtInt32: return Sign(ReadUnaligned<int32_t>(p1), ReadUnaligned<int32_t>(p2));
    case dtInt64: {
      // Compared as integers because a double is exact only up to 2^53: 9007199254740993 and
      // 9007199254740992 would tie in Sign.
      int64_t a = ReadUnaligned<int64_t>(p1), b = ReadUnaligned<int64_t>(p2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case dtUInt8: return Sign(ReadUnaligned<uint8_t>(p1), ReadUnaligned<uint8_t>(p2));
    case dtUInt16: return Sign(ReadUnaligned<uint16_t>(p1), ReadUnaligned<uint16_t>(p2));
    case dtUInt32: return Sign(ReadUnaligned<uint32_t>(p1), ReadUnaligned<uint32_t>(p2));
    case dtUInt64: {
      uint64_t a = ReadUnaligned<uint64_t>(p1), b = ReadUnaligned<uint64_t>(p2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case dtSingle: return Sign(ReadUnaligned<float>(p1), ReadUnaligned<float>(p2));
    case dtFloat: case dtCurrency: {
      double a = ReadUnaligned<double>(p1);
      // A date field's slot may use its own encoding, so the second value is decoded to a
      // date-time double first. The first is already a plain double.
      if (IsDateType(type2)) {
        double b;
        GetDateFromBuf(p2, &b, hasParent, dfDateTime);
        if (std::fabs(a - b) <= CompareDateTolerance) return 0;
        return Sign(a, b);
      }
      return Sign(a, ReadUnaligned<double>(p2));
    }
    case dtBCD: {
      // Compared exactly as 64-bit integers.
      int64_t a = ReadUnaligned<int64_t>(p1), b = ReadUnaligned<int64_t>(p2);
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    case dtFMTBCD: return Clamp(BcdCompare(ReadUnaligned<TBcd>(p1), ReadUnaligned<TBcd>(p2)));
    case dtDate: case dtTime: case dtDateTime: {
      double a, b;
      GetDateFromBuf(p1, &a, hasParent, dfDateTime);
      GetDateFromBuf(p2, &b, hasParent, dfDateTime);
      // Values within the tolerance are equal, so the same moment reached by different conversions
      // does not split into two sort positions.
      if (std::fabs(a - b) <= CompareDateTolerance) return 0;
      return Sign(a, b);
    }
    case dtSQLTimeStamp:
      return Clamp(CompareSQLTimeStamp(ReadUnaligned<TSQLTimeStamp>(p1), ReadUnaligned<TSQLTimeStamp>(p2)));
    case dtSQLTimeStampOffset:
      return CompareSQLTimeStampOffset(ReadUnaligned<TSQLTimeStampOffset>(p1),
                                       ReadUnaligned<TSQLTimeStampOffset>(p2));
    case dtBoolean: {
      // By the whole 16-bit value, as the value reads.
      bool a = ReadUnaligned<uint16_t>(p1) != 0, b = ReadUnaligned<uint16_t>(p2) != 0;
      return Sign(a, b);
    }
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
      const uint8_t* a = type1 == dtExtVarBytes ? static_cast<const uint8_t*>(ReadPtr(p1)) : p1;
      const uint8_t* b = type2 == dtExtVarBytes ? static_cast<const uint8_t*>(ReadPtr(p2)) : p2;
      // A null pointer stands for no bytes. Setting the length to zero keeps the code below from
      // reading through it.
      if (!a) len1 = 0;
      if (!b) len2 = 0;
      // Trailing zeros of a fixed-size value count as padding, but only down to the other value's
      // length. {1, 2, 0, 0} equals {1, 2}, while {1, 2, 0, 3} stays longer and sorts after it.
      if (type1 == dtBytes) {
        while (len1 > len2 && a[len1 - 1] == 0) --len1;
        while (len2 > len1 && b[len2 - 1] == 0) --len2;
      }
      return CompareBytes(a, len1, b, len2, options);
    }
    case dtVariant: {
      auto* a = static_cast<TVariantObject*>(GetObjectFromBuf(p1));
      auto* b = static_cast<TVariantObject*>(GetObjectFromBuf(p2));
      // A slot without an object takes part as an Empty variant.
      return CompareVariantValues(a ? a->Value : Variant(), b ? b->Value : Variant(), options);
    }
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = dynamic_cast<TBlob*>(GetObjectFromBuf(p1));
      if (!blob) InternalError("Invalid BLOB");
      // Unicode BLOBs stay wide to keep all their characters. Trimming is off for both sides,
      // whatever the field's setting.
      if (blob->IsUnicode()) {
        std::u16string w = blob->GetAsWideString();
        return CompareAsWideText(w.c_str(), static_cast<int32_t>(w.size()), dtWideString, value2, len2, type2,
                                 hasParent, false, options);
      }
      // The local copy has to outlive the call, which gets a pointer into it. For an empty BLOB
      // the length is 0, so the terminator from c_str is what ends the read.
      std::string s = blob->GetAsString();
      return CompareAsText(s.c_str(), static_cast<int32_t>(s.size()), dtString, value2, len2, type2, hasParent,
                           false, options);
    }
    default:
      InternalError("Unsupported data type in comparison");
  }
}

int TData::CompareFieldToValue(const void* value, uint16_t len, uint16_t dataType, TFieldDesc* field, void* recBuf,
                               TCompareOptions options, bool locateThrough) {
  void* v2 = nullptr;
  uint16_t l2 = 0;
  bool native = true;
  // Frees a located value that is a copy, on normal return and on an exception alike. It holds
  // references because v2 and native get their final values only after it is created.
  struct Guard {
    void*& p;
    bool& native;
    ~Guard() {
      if (!native) Marshal::FreeMemory(p);
    }
  } guard{v2, native};
  // The type of the located value: a record set that converts values on
  // reading answers a copy in the converted type.
  uint16_t type2 = field->DataType();
  // GetFieldBuf may change type2, so the comparison below uses that variable and not the field's
  // declared type.
  if (locateThrough) {
    bool hasParent, fixed, blank;
    GetFieldBuf(field, recBuf, v2, l2, type2, hasParent, fixed, blank, native);
  } else if (!field->HasParent()) {
    // An ordinary field is compared in place inside the record, so native stays true and nothing
    // is freed.
    v2 = static_cast<uint8_t*>(recBuf) + field->DataOffset;
    l2 = SlotLength(field, recBuf);
  } else {
    bool blank;
    GetObjectAttributeValue(field, recBuf, v2, l2, blank, native);
  }
  if (!v2) InternalError("No field value");
  return CompareFieldValue(value, len, dataType, v2, l2, type2, field->HasParent(), field->Fixed, options);
}

int TData::CompareRecordToValue(const void* value, uint16_t len, bool valueIsNull, uint16_t dataType, void* recBuf,
                                TFieldDesc* field, TCompareOptions options, bool locateThrough) {
  bool recNull = GetNull(field, recBuf);
  // Nulls sort before values, and the option flips that. A Null record against a given value
  // yields 1, or -1 when inverted. Two Nulls are equal either way, and no value is located when a
  // Null is involved.
  const int inv = (options & coInvertNullOrder) ? -1 : 1;
  if (valueIsNull && recNull) return 0;
  if (valueIsNull) return -1 * inv;
  if (recNull) return 1 * inv;
  return CompareFieldToValue(value, len, dataType, field, recBuf, options, locateThrough);
}

int TData::CompareRecords(void* rec1, void* rec2, TFieldDesc* field, TCompareOptions options, bool locateThrough) {
  void* v1 = nullptr;
  uint16_t l1 = 0;
  bool native = true, blank = false;
  // The value of record 1 has to live until the final comparison returns, so its release is tied
  // to the end of this method.
  struct Guard {
    void*& p;
    bool& native;
    ~Guard() {
      if (!native) Marshal::FreeMemory(p);
    }
  } guard{v1, native};
  // Record 1 is located as record 2 is, so both values have one type.
  uint16_t type1 = field->DataType();
  if (locateThrough) {
    bool hasParent, fixed;
    GetFieldBuf(field, rec1, v1, l1, type1, hasParent, fixed, blank, native);
  } else if (field->HasParent()) {
    GetObjectAttributeValue(field, rec1, v1, l1, blank, native);
  } else {
    // For a field inside the record the address is valid even when the value is null, so the null
    // flag has to be asked for separately.
    blank = GetNull(field, rec1);
    v1 = static_cast<uint8_t*>(rec1) + field->DataOffset;
    l1 = SlotLength(field, rec1);
  }
  // A value without an address (an object that answers none) is null.
  return CompareRecordToValue(v1, l1, blank || !v1, type1, rec2, field, options, locateThrough);
}
