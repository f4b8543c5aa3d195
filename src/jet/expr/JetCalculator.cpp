// The visitors over Access expression trees: the normaliser and the
// calculator (JetCalculator.h).
#include "jet/expr/JetCalculator.h"

#include <optional>
#include <random>

#include "jet/expr/JetFunctions.h"
#include "jet/expr/JetOperators.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetTable.h"
#include "platform/Strings.h"

// Rewrites and computes Access expression trees. The base visitor dispatches on a node's kind and
// goes down through VisitSlot, which stores the answered node back where the visited one hung, so
// a visit may change the shape of the tree. The normaliser uses this to rotate * and / below + and
// -. The calculator keeps the shape and writes each node's result into its Value, operands before
// operators, reading fields from the Row that Calculate sets. Text therefore goes through parsing,
// normalising and calculating in that order, and a normalised tree can be calculated again for
// another row.
TJetExpression* TJetExpressionVisitor::Visit(TJetExpression& node) {
  switch (node.ExpressionType) {
    case etRoot:
    case etGroup: return VisitGroup(node);
    case etField: return VisitField(node);
    case etConstant: return VisitConstant(node);
    case etOperation: return VisitOperation(node);
    case etFunction: return VisitFunction(node);
    default: throw EJetError("Invalid expression");
  }
}

// An empty slot, such as a missing operand, raises here, so code that runs after the children were
// visited may dereference them without a test.
void TJetExpressionVisitor::VisitSlot(std::unique_ptr<TJetExpression>& slot) {
  if (!slot) throw EJetError("Invalid expression");
  TJetExpression* result = Visit(*slot);
  if (result != slot.get()) {
    // The visitor re-hung the old node below the new one, which now owns it.
    (void)slot.release();
    // Without the release above, this reset would delete the old node while its new parent still
    // owns it.
    slot.reset(result);
  }
}

TJetExpression* TJetExpressionVisitor::VisitGroup(TJetExpression& node) {
  for (auto& a : node.Arguments) VisitSlot(a);
  return &node;
}

TJetExpression* TJetExpressionVisitor::VisitFunction(TJetExpression& node) {
  for (auto& a : node.Arguments) VisitSlot(a);
  return &node;
}

TJetExpression* TJetExpressionVisitor::VisitOperation(TJetExpression& node) {
  // Children go first. Both overrides call this before looking at their own node, so the
  // normaliser sees finished subtrees and the calculator finds its operands' values ready.
  VisitSlot(node.Left);
  VisitSlot(node.Right);
  return &node;
}

// ---------------------------------------------------------------------------

namespace {

// A sum inside a group node is an etGroup, not an etOperation, so it answers false here and is
// never pulled apart.
bool IsAdditive(const std::unique_ptr<TJetExpression>& n) {
  return n && n->ExpressionType == etOperation && (n->Code == joAdd || n->Code == joSubtract);
}

// Reads only the direct children, so their heights must be right already; a node without children
// gets 1.
void UpdateHeight(TJetExpression& n) {
  int h = 0;
  if (n.Left) h = std::max(h, n.Left->Height);
  if (n.Right) h = std::max(h, n.Right->Height);
  n.Height = h + 1;
}

// Lifts node's child on side `near` above node: the child's `far` operand
// takes the child's place under node, and node becomes the child's `far`
// operand. Answers the lifted child, which now owns node.
TJetExpression* Rotate(TJetExpression& node, std::unique_ptr<TJetExpression> TJetExpression::*near,
                       std::unique_ptr<TJetExpression> TJetExpression::*far) {
  // Released rather than read, because the assignment to this slot below would otherwise delete
  // the child. The child's far operand is dereferenced after the move and must exist, which the
  // visit of the child has ensured.
  TJetExpression* child = (node.*near).release();
  child->Parent = node.Parent;
  node.*near = std::move(child->*far);
  (node.*near)->Parent = &node;
  (child->*far).reset(&node);
  node.Parent = child;
  // The lowered node is measured first, since the lifted child's height now depends on it.
  UpdateHeight(node);
  UpdateHeight(*child);
  return child;
}

}  // namespace

TJetExpression* TJetExpressionNormalizer::VisitOperation(TJetExpression& node) {
  // The operands are normalised first, so a sum lifted to the top of an operand by its own
  // rotation is seen by the tests below.
  TJetExpressionVisitor::VisitOperation(node);
  if (node.Code != joMultiply && node.Code != joDivide) return &node;
  // (a + b) * c read without its parentheses becomes a + (b * c), and
  // a * (b + c) becomes (a * b) + c.
  if (IsAdditive(node.Left)) return Rotate(node, &TJetExpression::Left, &TJetExpression::Right);
  if (IsAdditive(node.Right)) return Rotate(node, &TJetExpression::Right, &TJetExpression::Left);
  return &node;
}

// The root is handled as a slot like any other, so a rotation at the top replaces it; a null root
// raises EJetError.
std::unique_ptr<TJetExpression> TJetExpressionNormalizer::Normalize(std::unique_ptr<TJetExpression> root) {
  TJetExpressionNormalizer normalizer;
  normalizer.VisitSlot(root);
  return root;
}

// ---------------------------------------------------------------------------
// Calculator

namespace {

TVarType KindOf(const Variant& v) { return v.VarType() & varTypeMask; }
bool IsNumber(const Variant& v) { return v.IsOrdinal() || v.IsNumeric(); }
bool IsNullish(const Variant& v) { return v.IsEmptyOrNull(); }

// Null turns into empty text here, which is what lets "&" join a Null with a text.
std::string TextOf(const Variant& v) {
  if (IsNullish(v)) return std::string();
  Variant t;
  if (!CastVariant(v, varString, t)) throw EJetError("Invalid arguments for concatenation");
  return t.AsString();
}

// Text read as a number: a whole number as a 64-bit integer, else a Double.
bool TextAsNumber(const Variant& v, Variant& r) {
  // The integer is tried first because a Double has a 53-bit mantissa and would lose digits of
  // long whole numbers.
  return CastVariant(v, varInt64, r) || CastVariant(v, varDouble, r);
}

// Truth of a value for AND, OR, NOT and IIf; nullopt for Null.
std::optional<bool> TruthOf(const Variant& v) {
  if (IsNullish(v)) return std::nullopt;
  if (KindOf(v) == varBoolean) return v.AsBoolean();
  Variant n;
  // The four words are matched without regard to case before the text is read as a number, so
  // "yes" is True, "0" is False and "2" is True; text that is neither raises.
  if (v.IsText()) {
    std::string t = v.AsString();
    if (AsciiSameText(t, "True") || AsciiSameText(t, "Yes")) return true;
    if (AsciiSameText(t, "False") || AsciiSameText(t, "No")) return false;
    if (!CastVariant(v, varDouble, n)) throw EJetError(Format("Invalid arguments for a logical operation"));
    return n.AsDouble() != 0;
  }
  if (CastVariant(v, varDouble, n)) return n.AsDouble() != 0;
  throw EJetError("Invalid arguments for a logical operation");
}

const char* OperatorMessage(int code) {
  switch (code) {
    case joMultiply: return "Invalid arguments for multiplication";
    case joAdd: return "Invalid arguments for addition";
    case joSubtract: return "Invalid arguments for substraction";  // sic: the message callers know
    case joDivide: return "Invalid arguments for division";
    default: return "Invalid arguments for comparison";
  }
}

int CompareText(const Variant& a, const Variant& b) {
  // Upper-cased text is compared by UTF-16 code unit, not by a locale's collation, so "abc" equals
  // "ABC".
  std::u16string x = WideUpperCase(a.AsWideString()), y = WideUpperCase(b.AsWideString());
  return x < y ? -1 : (x == y ? 0 : 1);
}

// -1, 0 or 1 by Access's rules for two values that are not Null.
int CompareValues(const Variant& a, const Variant& b, int code) {
  // Two texts are never read as numbers: "10" sorts before "9".
  if (a.IsText() && b.IsText()) return CompareText(a, b);
  Variant x = a, y = b;
  if (a.IsText() || b.IsText()) {
    const Variant& text = a.IsText() ? a : b;
    const Variant& other = a.IsText() ? b : a;
    Variant converted;
    // The other operand decides how the text is read: as a date beside a date, else as a number.
    bool ok = KindOf(other) == varDate ? CastVariant(text, varDate, converted)
                                       : TextAsNumber(text, converted);
    if (!ok) {
      // A number against text that is no number compares as text.
      Variant otherText;
      if (!CastVariant(other, varString, otherText)) throw EJetError(OperatorMessage(code));
      // The operands keep their sides, since swapping them would turn the sign of the answer
      // round.
      return a.IsText() ? CompareText(a, otherText) : CompareText(otherText, b);
    }
    (a.IsText() ? x : y) = converted;
  }
  // Dates become their day numbers, so a date can be compared with a plain number as well as with
  // another date.
  if (KindOf(x) == varDate) x = Variant(x.AsDouble());
  if (KindOf(y) == varDate) y = Variant(y.AsDouble());
  if (!IsNumber(x) || !IsNumber(y)) throw EJetError(OperatorMessage(code));
  switch (VarCompareValue(x, y)) {
    case vrEqual: return 0;
    case vrLessThan: return -1;
    case vrGreaterThan: return 1;
    // Any other answer gives no order between the two values, so it raises instead of passing for
    // one.
    default: throw EJetError(OperatorMessage(code));
  }
}

// A comparison of two values: nullopt when either is Null.
std::optional<bool> Comparison(int code, const Variant& a, const Variant& b) {
  if (IsNullish(a) || IsNullish(b)) return std::nullopt;
  const int c = CompareValues(a, b, code);
  switch (code) {
    case joEqual: return c == 0;
    case joNotEqual: return c != 0;
    case joLess: return c < 0;
    case joGreater: return c > 0;
    case joLessEqual: return c <= 0;
    default: return c >= 0;
  }
}

// AND (decisive False) and OR (decisive True) in three-valued logic.
std::optional<bool> Logic(bool decisive, std::optional<bool> x, std::optional<bool> y) {
  // For AND, decisive is false: Null with False stops here as False, True with True reaches the
  // next line and gives True, and Null with True passes both and stays Null.
  if ((x && *x == decisive) || (y && *y == decisive)) return decisive;
  if (x && y) return !decisive;
  return std::nullopt;
}

Variant TruthValue(std::optional<bool> v) { return v ? Variant(*v) : Variant::Null(); }

// Xor, Eqv and Imp: bitwise on numbers; on Yes/No values (and Null) a
// Yes/No value again.
Variant BitwiseLogic(int code, const Variant& a, const Variant& b) {
  const TJetBitOperator op = code == joXor   ? TJetBitOperator::Xor
                             : code == joEqv ? TJetBitOperator::Eqv
                                             : TJetBitOperator::Imp;
  const std::optional<int64_t> r = JetBitwise(op, a, b);
  auto logical = [](const Variant& v) { return IsNullish(v) || KindOf(v) == varBoolean; };
  if (!r) return Variant::Null();
  // Null counts as logical, so where JetBitwise gives a number for a Null and a Yes/No value, the
  // result is still Yes/No and not an integer.
  if (logical(a) && logical(b)) return Variant(*r != 0);
  return Variant(static_cast<long long>(*r));
}

Variant Arithmetic(int code, const Variant& a, const Variant& b) {
  if (IsNullish(a) || IsNullish(b)) return Variant::Null();
  // Must come before the reading of text as numbers: "1" + "2" is "12", while "1" - "2" goes on
  // and gives -1.
  if (code == joAdd && a.IsText() && b.IsText()) return Variant(a.AsString() + b.AsString());
  // Work on copies, because the join below needs both operands as they were given: "abc" + 5
  // becomes "abc5", while "abc" * 5 raises.
  Variant x = a, y = b;
  for (Variant* v : {&x, &y}) {
    if (!v->IsText()) continue;
    Variant n;
    if (!TextAsNumber(*v, n)) {
      // Text that is no number joins the other operand's text under "+".
      if (code == joAdd) return Variant(TextOf(a) + TextOf(b));
      throw EJetError(OperatorMessage(code));
    }
    *v = n;
  }
  bool dx = KindOf(x) == varDate, dy = KindOf(y) == varDate;
  if (dx || dy) {
    // Dates count days: a date moved by a number stays a date; the
    // difference of two dates is a number of days.
    Variant nx = dx ? Variant(x.AsDouble()) : x, ny = dy ? Variant(y.AsDouble()) : y;
    if (!IsNumber(nx) || !IsNumber(ny)) throw EJetError(OperatorMessage(code));
    // Only these cases give a date. A date minus a date, a number minus a date, and any product or
    // quotient go on below as Doubles: day 36527 minus day 36526 is the number 1.
    if (code == joAdd || (code == joSubtract && dx && !dy)) {
      Variant r = code == joAdd ? VarAdd(Variant(nx.AsDouble()), Variant(ny.AsDouble()))
                                : VarSub(Variant(nx.AsDouble()), Variant(ny.AsDouble()));
      return Variant::Date(r.AsDouble());
    }
    x = Variant(nx.AsDouble());
    y = Variant(ny.AsDouble());
  }
  if (!IsNumber(x) || !IsNumber(y)) throw EJetError(OperatorMessage(code));
  switch (code) {
    case joAdd: return VarAdd(x, y);
    case joSubtract: return VarSub(x, y);
    case joMultiply: return VarMul(x, y);
    default: return VarDiv(x, y);
  }
}

Variant NewGuidText() {
  // Each thread seeds its own generator on first use, so no lock is needed.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  uint64_t hi = generator(), lo = generator();
  // The low 16 bits of hi print as the third group; clearing their top four bits and setting 4
  // makes that group read 4xxx.
  hi = (hi & ~uint64_t{0xF000}) | 0x4000;                       // version 4
  // Clears the top two bits of lo and sets them to binary 10, so the fourth group starts with 8,
  // 9, A or B.
  lo = (lo & ~(uint64_t{0xC} << 60)) | (uint64_t{0x8} << 60);  // variant 1
  return Variant(Format("{%.8X-%.4X-%.4X-%.4X-%.12X}", static_cast<uint32_t>(hi >> 32),
                        static_cast<uint32_t>((hi >> 16) & 0xFFFF), static_cast<uint32_t>(hi & 0xFFFF),
                        static_cast<uint32_t>(lo >> 48), static_cast<long long>(lo & 0xFFFFFFFFFFFFull)));
}

}  // namespace

Variant JetConcatValues(const Variant& a, const Variant& b) {
  if (IsNullish(a) && IsNullish(b)) return Variant::Null();
  return Variant(TextOf(a) + TextOf(b));
}

TJetExpression* TJetExpressionCalculator::Calculate(TJetExpression& root, const TJetColumnSet* row) {
  // Row stays set after the call and belongs to the calculator, so one calculator must not serve
  // two calculations at once. The answer points into the caller's tree and hands over no
  // ownership.
  Row = row;
  try {
    return Visit(root);
  } catch (const EJetError&) {
    throw;
  } catch (const EVariantError& e) {
    // Failures of the platform's arithmetic and conversions leave as EJetError with their message
    // kept; ComputeCalculatedColumns catches only that type when it adds the column's name.
    throw EJetError(e.Message());
  } catch (const EConvertError& e) {
    throw EJetError(e.Message());
  } catch (const EOverflow& e) {
    throw EJetError(e.Message());
  } catch (const EZeroDivide& e) {
    throw EJetError(e.Message());
  } catch (const ERangeError& e) {
    throw EJetError(e.Message());
  } catch (const EBcdException& e) {
    throw EJetError(e.Message());
  }
}

TJetExpression* TJetExpressionCalculator::VisitGroup(TJetExpression& node) {
  TJetExpressionVisitor::VisitGroup(node);
  // The group takes its first argument's value, which is how a result climbs through a root node
  // to Calculate's caller.
  if (!node.Arguments.empty()) node.Value = node.Arguments.front()->Value;
  return &node;
}

TJetExpression* TJetExpressionCalculator::VisitField(TJetExpression& node) {
  std::string name = node.Text.AsString();
  if (!Row) throw EJetError(Format("A default value cannot refer to the field \"%s\"", name));
  const TJetValue* value = Row->FindValue(name);
  // A field missing from the row raises and is not taken for Null; a field that is present and
  // holds Null yields Null.
  if (!value) throw EJetError(Format("Unknown field \"%s\"", name));
  node.Value = value->ToVariant();
  return &node;
}

TJetExpression* TJetExpressionCalculator::VisitConstant(TJetExpression& node) {
  // Text keeps the literal as parsed, so every calculation starts again from the same value.
  node.Value = node.Text;
  return &node;
}

TJetExpression* TJetExpressionCalculator::VisitOperation(TJetExpression& node) {
  // Both operands are computed even when the left one would settle an AND or OR, so a failing
  // right operand raises whatever the left one is.
  TJetExpressionVisitor::VisitOperation(node);
  const Variant& a = node.Left->Value;
  const Variant& b = node.Right->Value;
  // Cleared first, so an operator that raises leaves Null here and not the result of an earlier
  // row.
  node.Value = Variant::Null();
  switch (node.Code) {
    case joAnd:
    case joOr:
      node.Value = TruthValue(Logic(node.Code == joOr, TruthOf(a), TruthOf(b)));
      return &node;
    case joXor:
    case joEqv:
    case joImp:
      node.Value = BitwiseLogic(node.Code, a, b);
      return &node;
    case joLike:
      node.Value = TruthValue(JetLike(a, b));
      return &node;
    case joIntDivide:
      node.Value = JetIntDivide(a, b);
      return &node;
    case joMod:
      node.Value = JetModulo(a, b);
      return &node;
    case joPower:
      node.Value = JetPower(a, b);
      return &node;
    case joConcat:
      node.Value = JetConcatValues(a, b);
      return &node;
    case joEqual:
    case joNotEqual:
    case joLess:
    case joGreater:
    case joLessEqual:
    case joGreaterEqual:
      node.Value = TruthValue(Comparison(node.Code, a, b));
      return &node;
    case joAdd:
    case joSubtract:
    case joMultiply:
    case joDivide:
      node.Value = Arithmetic(node.Code, a, b);
      return &node;
    default:
      throw EJetError("Invalid expression");
  }
}

TJetExpression* TJetExpressionCalculator::VisitFunction(TJetExpression& node) {
  node.Value = Variant::Null();
  // Handled before the general visit of the arguments, which would compute both branches: IIf(x =
  // 0, 0, 1 / x) must not divide when x is 0. A Null condition takes the third argument, like
  // False.
  if (node.Code == jfIIf) {
    if (node.Arguments.size() != 3) throw EJetError("Invalid expression");
    VisitSlot(node.Arguments[0]);
    std::optional<bool> condition = TruthOf(node.Arguments[0]->Value);
    // Only the branch taken is computed.
    auto& branch = node.Arguments[condition.value_or(false) ? 1 : 2];
    VisitSlot(branch);
    node.Value = branch->Value;
    return &node;
  }
  if (node.Code == jfGenGUID) {
    node.Value = NewGuidText();
    return &node;
  }
  TJetExpressionVisitor::VisitFunction(node);
  if (node.Code == jfNot) {
    if (node.Arguments.size() != 1) throw EJetError("Invalid expression");
    std::optional<bool> v = TruthOf(node.Arguments[0]->Value);
    // A Null operand leaves the Null stored at the top.
    if (v) node.Value = Variant(!*v);
    return &node;
  }
  if (node.Code == jfIsNull) {
    if (node.Arguments.size() != 1) throw EJetError("Invalid expression");
    node.Value = Variant(IsNullish(node.Arguments[0]->Value));
    return &node;
  }
  if (node.Code == jfBetween) {
    // low <= x And x <= high.
    if (node.Arguments.size() != 3) throw EJetError("Invalid expression");
    const Variant& x = node.Arguments[0]->Value;
    // A Null bound matters only when the other bound does not settle the answer: 5 Between 10 And
    // Null is False, 15 Between 10 And Null is Null.
    node.Value = TruthValue(Logic(false, Comparison(joGreaterEqual, x, node.Arguments[1]->Value),
                                  Comparison(joLessEqual, x, node.Arguments[2]->Value)));
    return &node;
  }
  if (node.Code == jfIn) {
    // x = item Or x = item ...
    if (node.Arguments.size() < 2) throw EJetError("Invalid expression");
    // False is the neutral start for OR. For 3 In (1, Null, 3) found goes False, Null, True;
    // without the last item it ends as Null. The loop does not stop at a match, so a later item
    // that cannot be compared still raises.
    std::optional<bool> found = false;
    for (size_t i = 1; i < node.Arguments.size(); ++i)
      found = Logic(true, found, Comparison(joEqual, node.Arguments[0]->Value, node.Arguments[i]->Value));
    node.Value = TruthValue(found);
    return &node;
  }
  std::vector<Variant> args;
  args.reserve(node.Arguments.size());
  for (const auto& a : node.Arguments) args.push_back(a->Value);
  std::string name = node.Text.AsString();
  // The lookup takes the argument values as well as the name, so they have to be computed before
  // it.
  const TJetFunctionInfo* info = JetFunctions().FindFunction(name, args);
  if (!info) throw EJetError(Format("Invalid arguments for function \"%s\"", name));
  Variant result;
  TJetFunctions::CallFunction(*info, args, result);
  node.Value = std::move(result);
  return &node;
}

std::unique_ptr<TJetExpression> ParseJetExpression(const std::string& text, std::vector<std::string>* columnNames) {
  std::string body = text;
  size_t start = body.find_first_not_of(" \t\r\n");
  // Blanks before the "=" go with it, and only this first "=" is dropped; an expression without
  // one is passed on unchanged.
  if (start != std::string::npos && body[start] == '=') body.erase(0, start + 1);
  return TJetExpressionNormalizer::Normalize(TJetExpressionParser::Parse(body, columnNames));
}

Variant CalculateJetExpression(const std::string& text, const TJetColumnSet* row) {
  // Parsing runs outside Calculate, so its exceptions are not rewrapped there.
  std::unique_ptr<TJetExpression> tree = ParseJetExpression(text);
  TJetExpressionCalculator calculator;
  return calculator.Calculate(*tree, row)->Value;
}
