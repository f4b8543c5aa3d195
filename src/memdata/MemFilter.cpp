// The expression language of filters and constraints: lexer, parser and
// condition classes.
#include "memdata/MemFilter.h"

#include <algorithm>
#include <cctype>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Numbers.h"

namespace {
// Turns the text of a condition into a tree of TExpressionNode by recursive descent; nothing here
// evaluates the tree. TCondition::Parse creates a TBoolParser for the length of the call, and Next
// loads its current lexem into FCode and FLexemText, the state that the parsing methods share.
// They call each other from the loosest binding to the tightest: OR, AND, comparison, additive,
// multiplicative, primary. Syntax errors and unknown fields end in exceptions, and Parse then
// discards the partial tree. The constraint classes add bookkeeping about which field names the
// text mentions.
constexpr int MaxParseDepth = 200;

// The numbers have to agree with the BoolLexem constants that the parsing methods compare with
// FCode, so a new word needs an entry here and a matching constant. Both lists are filled and
// sorted before their length index is built.
struct BoolLexemTables {
  TLexemList Symbols, Keywords;
  BoolLexemTables() {
    const std::pair<const char*, int> symbols[] = {{"=", 1}, {">", 2}, {"<", 3}, {">=", 4}, {"<=", 5},
                                                   {"<>", 6}, {"(", 7}, {")", 9}, {"-", 10}, {"+", 11},
                                                   {"*", 12}, {"/", 13}, {"[", 14}, {"]", 15}};
    for (const auto& [text, code] : symbols) Symbols.Add(text, code);
    Symbols.Sort();
    const std::pair<const char*, int> keywords[] = {
        {"AND", 16}, {"FALSE", 17}, {"IS", 18}, {"LIKE", 19}, {"NOT", 20}, {"NULL", 21},
        {"OR", 22}, {"TRUE", 23}, {"IN", 24}, {"LOWER", 25}, {"UPPER", 26}, {"BETWEEN", 27},
        {"YEAR", 28}, {"MONTH", 29}, {"DAY", 30}, {"HOUR", 31}, {"MINUTE", 32}, {"SECOND", 33},
        {"GETDATE", 34}, {"DATE", 35}, {"TIME", 36}, {"TRIM", 37}, {"TRIMLEFT", 38}, {"TRIMRIGHT", 39}};
    for (const auto& [text, code] : keywords) Keywords.Add(text, code);
    Keywords.Sort();
    Symbols.BuildLengthIndex();
    Keywords.BuildLengthIndex();
  }
};

const BoolLexemTables& Tables() {
  // A function-local static is built once, on the first call, so the tables are ready even if
  // another unit's static initialiser asks for them first.
  static const BoolLexemTables tables;
  return tables;
}

// The lists are built when the unit is loaded.
[[maybe_unused]] const BoolLexemTables& LoadTables = Tables();
}  // namespace

// ---------------------------------------------------------------------------
// TBoolParser

const TLexemList& TBoolParser::BoolSymbolLexems() { return Tables().Symbols; }
const TLexemList& TBoolParser::BoolKeywordLexems() { return Tables().Keywords; }

std::unique_ptr<TBoolParser> TBoolParser::New(const std::string& text) { return CreateObject<TBoolParser>(text); }

// The table pointers refer to the shared static lists, so a parser must not free or change them.
void TBoolParser::InitParser() {
  TParser::InitParser();
  SymbolLexems = &BoolSymbolLexems();
  KeywordLexems = &BoolKeywordLexems();
  OmitComments = true;
}

// NoStringQuotes is switched on while a bracketed field name is read, so that a quote inside the
// name is an ordinary character.
bool TBoolParser::IsStringQuote(char ch) const { return !NoStringQuotes && (ch == '\'' || ch == '"'); }

// Positions count from 1. For 'it''s' scanned from position 2, the pair at 4 and 5 is jumped over
// and the scan stops on the closing quote at 7. If no closing quote exists, the position ends just
// past the text.
void TBoolParser::SkipToQuote(char quote) {
  // Every pair of apostrophes is stepped over, also in a string opened by a
  // double quote.
  while (Position() <= TextLength()) {
    char c = CharAt(Position());
    if (c == '\'' && CharAt(Position() + 1) == '\'') {
      SetPosition(Position() + 2);
      continue;
    }
    if (c == quote) return;
    SetPosition(Position() + 1);
  }
}

// ---------------------------------------------------------------------------
// TCondition

TCondition::TCondition(TData* owner, std::string text) : Owner(owner), Text(std::move(text)) {}

TCondition::~TCondition() { TCondition::FreeExpression(); }

// Puts the node at the head of the FirstNode list, which owns it; operand pointers own nothing. A
// node may therefore be shared by two parents or never be linked into the tree, and it is still
// freed exactly once.
TExpressionNode* TCondition::NewNode() {
  auto* node = new TExpressionNode();
  node->NextNode = FirstNode;
  FirstNode = node;
  return node;
}

// Walks the ownership list and not the tree, so shared operands are not deleted twice and deep
// trees need no recursion. Calling it again on an empty condition does nothing.
void TCondition::FreeExpression() {
  TExpressionNode* node = FirstNode;
  while (node) {
    TExpressionNode* next = node->NextNode;
    delete node;
    node = next;
  }
  FirstNode = nullptr;
  Expression = nullptr;
}

TFieldDesc* TCondition::FindField(const std::string& name) { return Owner ? Owner->FindField(name) : nullptr; }

// Used while parsing, so an unknown name stops the parse and a field node never holds a null
// FieldDesc.
TFieldDesc* TCondition::FieldOrRaise(const std::string& name) {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(Format("Field %s not found", name));
  return f;
}

void TCondition::Next() { FCode = FParser->GetNext(FLexemText); }

// Replaces the previous tree. Text made up only of blanks and control characters gives a null
// Expression and no error, so callers must allow for null. On an exception the condition is left
// empty, without the earlier tree.
void TCondition::Parse() {
  FreeExpression();
  size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) < 33) --e;
  if (b == e) return;
  std::unique_ptr<TBoolParser> parser = TBoolParser::New(Text);
  // FParser only borrows the parser; it is reset on both ways out because the object dies with
  // this call.
  FParser = parser.get();
  FDepth = 0;
  try {
    Next();
    Expression = ParseOr();
    // The ownership list reaches every field node without walking the tree. The flag is put on the
    // root node alone, so one test there tells whether any calculated field is involved.
    for (TExpressionNode* n = FirstNode; n; n = n->NextNode)
      if (n->NodeType == ntField && n->FieldDesc &&
          (n->FieldDesc->FieldDescKind == fdkCalculated || n->FieldDesc->FieldDescKind == fdkInternalCalc)) {
        Expression->UsesCalcFields = true;
        break;
      }
    // Whatever the grammar could not consume is an error: in a = b = c the second = is still
    // current here.
    if (FCode != BoolLexem::End) Illegal();
  } catch (...) {
    FParser = nullptr;
    FreeExpression();
    throw;
  }
  FParser = nullptr;
}

// Builds a left-leaning tree: a OR b OR c becomes (a OR b) OR c. ParseAnd supplies the operands,
// so AND binds tighter.
TExpressionNode* TCondition::ParseOr() {
  // The limit bounds recursion, not the length of a chain. Each parenthesis costs two levels, one
  // here and one in ParsePrimary, so 99 nested pairs around a value reach exactly 200 and pass,
  // while 100 fail. An exception skips the decrement below, which is harmless because Parse starts
  // again from 0.
  if (++FDepth > MaxParseDepth) Illegal();
  TExpressionNode* left = ParseAnd();
  while (FCode == BoolLexem::Or) {
    Next();
    TExpressionNode* node = NewNode();
    node->NodeType = ntOr;
    node->LeftOperand = left;
    node->RightOperand = ParseAnd();
    left = node;
  }
  --FDepth;
  return left;
}

TExpressionNode* TCondition::ParseAnd() {
  TExpressionNode* left = ParseComparison();
  while (FCode == BoolLexem::And) {
    Next();
    TExpressionNode* node = NewNode();
    node->NodeType = ntAnd;
    node->LeftOperand = left;
    node->RightOperand = ParseComparison();
    left = node;
  }
  return left;
}

// Takes at most one comparison; there is no loop, so comparisons cannot be chained without
// parentheses. A NOT found here follows a left operand and must begin NOT LIKE, NOT IN or NOT
// BETWEEN; the prefix NOT belongs to ParsePrimary.
TExpressionNode* TCondition::ParseComparison() {
  TExpressionNode* left = ParseAdditive();
  switch (FCode) {
    case BoolLexem::Equal: case BoolLexem::More: case BoolLexem::Less: case BoolLexem::MoreEqual:
    case BoolLexem::LessEqual: case BoolLexem::NoEqual: case BoolLexem::Is: case BoolLexem::Like:
    case BoolLexem::Not: case BoolLexem::In: case BoolLexem::Between: {
      int code = FCode;
      // The lexem after the operator must be loaded first, because LexemToOperator looks at it to
      // settle IS, IN and NOT.
      Next();
      TExpressionType op = LexemToOperator(code);
      TExpressionNode* node = NewNode();
      node->NodeType = op;
      node->LeftOperand = left;
      if (op == ntBetween || op == ntNotBetween) return ParseBetween(node);
      node->RightOperand = ParseAdditive();
      return node;
    }
    default:
      return left;
  }
}

TExpressionNode* TCondition::ParseAdditive() {
  TExpressionNode* left = ParseMultiplicative();
  while (FCode == BoolLexem::Plus || FCode == BoolLexem::Minus) {
    TExpressionType op = FCode == BoolLexem::Plus ? ntPlus : ntMinus;
    Next();
    TExpressionNode* node = NewNode();
    node->NodeType = op;
    node->LeftOperand = left;
    node->RightOperand = ParseMultiplicative();
    left = node;
  }
  return left;
}

TExpressionNode* TCondition::ParseMultiplicative() {
  TExpressionNode* left = ParsePrimary();
  while (FCode == BoolLexem::Mul || FCode == BoolLexem::Div) {
    TExpressionType op = FCode == BoolLexem::Mul ? ntMul : ntDiv;
    Next();
    TExpressionNode* node = NewNode();
    node->NodeType = op;
    node->LeftOperand = left;
    node->RightOperand = ParsePrimary();
    left = node;
  }
  return left;
}

// Expects the operator in code and the lexem after it in FCode, and may consume the second word of
// a two-word operator. The cases that end in Illegal rely on it not returning, or control would
// fall into the next case.
TExpressionType TCondition::LexemToOperator(int code) {
  switch (code) {
    case BoolLexem::Equal: return ntEqual;
    case BoolLexem::More: return ntMore;
    case BoolLexem::Less: return ntLess;
    case BoolLexem::MoreEqual: return ntMoreEqual;
    case BoolLexem::LessEqual: return ntLessEqual;
    case BoolLexem::NoEqual: return ntNoEqual;
    case BoolLexem::Plus: return ntPlus;
    case BoolLexem::Minus: return ntMinus;
    case BoolLexem::Mul: return ntMul;
    case BoolLexem::Div: return ntDiv;
    case BoolLexem::And: return ntAnd;
    case BoolLexem::Or: return ntOr;
    case BoolLexem::Like: return ntLike;
    case BoolLexem::Between: return ntBetween;
    case BoolLexem::Is:
      // NULL is left unconsumed, so ParseComparison reads it as the right operand: x IS NULL
      // becomes x = NULL, and x IS NOT NULL becomes x <> NULL.
      if (FCode == BoolLexem::Null) return ntEqual;
      if (FCode == BoolLexem::Not) {
        Next();
        if (FCode == BoolLexem::Null) return ntNoEqual;
      }
      Illegal();
    case BoolLexem::Not:
      if (FCode == BoolLexem::Like) {
        Next();
        return ntNotLike;
      }
      if (FCode == BoolLexem::In) {
        Next();
        if (FCode != BoolLexem::LeftParen) Illegal();
        // Relabels the current parenthesis so that ParsePrimary reads a value list and not a
        // parenthesised expression. No Next may come between this and the parsing of the right
        // operand.
        FCode = BoolLexem::InListOpen;
        return ntNotIn;
      }
      if (FCode == BoolLexem::Between) {
        Next();
        if (FCode != BoolLexem::Minus && FCode != BoolLexem::String && FCode != BoolLexem::Number)
          Illegal();
        return ntNotBetween;
      }
      Illegal();
    case BoolLexem::In:
      if (FCode != BoolLexem::LeftParen) Illegal();
      FCode = BoolLexem::InListOpen;
      return ntIn;
    default:
      Illegal();
  }
}

// Rewrites the range as two comparisons: x BETWEEN 2 AND 5 becomes x >= 2 AND x <= 5, and NOT
// BETWEEN becomes x < 2 OR x > 5. Both ends are thus inside the range.
TExpressionNode* TCondition::ParseBetween(TExpressionNode* node) {
  // ParseAdditive stops before AND, which leaves the word here as the separator of the bounds and
  // not as a logical operator.
  node->RightOperand = ParseAdditive();
  if (FCode != BoolLexem::And) Illegal();
  const bool between = node->NodeType == ntBetween;
  TExpressionNode* m = NewNode();
  // Both comparisons share one left operand node; this works because the node list, not the tree,
  // owns it.
  m->LeftOperand = node->LeftOperand;
  node->NodeType = between ? ntMoreEqual : ntLess;
  m->NodeType = between ? ntLessEqual : ntMore;
  Next();
  if (FCode != BoolLexem::Minus && FCode != BoolLexem::String && FCode != BoolLexem::Number)
    Illegal();
  m->RightOperand = ParseAdditive();
  TExpressionNode* result = NewNode();
  result->NodeType = between ? ntAnd : ntOr;
  result->LeftOperand = node;
  result->RightOperand = m;
  return result;
}

// Joins qualified names: a . b . c is looked up as the single name a.b.c.
std::string TCondition::ParseDottedName() {
  std::string name = FLexemText;
  Next();
  while (FLexemText == ".") {
    Next();
    if (FCode != BoolLexem::Identifier) break;
    name += "." + FLexemText;
    Next();
  }
  return name;
}

TExpressionType TCondition::LexemToFunction(int code) {
  switch (code) {
    case BoolLexem::Lower: return ntLower;
    case BoolLexem::Upper: return ntUpper;
    case BoolLexem::Year: return ntYear;
    case BoolLexem::Month: return ntMonth;
    case BoolLexem::Day: return ntDay;
    case BoolLexem::Hour: return ntHour;
    case BoolLexem::Minute: return ntMinute;
    case BoolLexem::Second: return ntSecond;
    case BoolLexem::Date: return ntDate;
    case BoolLexem::Time: return ntTime;
    case BoolLexem::Trim: return ntTrim;
    case BoolLexem::TrimLeft: return ntTrimLeft;
    case BoolLexem::TrimRight: return ntTrimRight;
    default: return ntUnknown;
  }
}

namespace {
// Keeps one apostrophe of each pair, so it''s becomes it's and three in a row become two.
std::string ReduceApostrophes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  return out;
}

// Text that does not convert to a 64-bit integer is read as a float, using the default format
// settings for the decimal separator.
Variant NumberValue(const std::string& text) {
  int64_t i;
  if (TryStrToInt64(text, i)) return Variant(static_cast<long long>(i));
  return Variant(StrToFloat(text, DefaultFormatSettings()));
}
}  // namespace

// The link is reversed: the argument node is returned and the function node hangs below it as
// LeftOperand, so a field node with a left operand is a field with a function applied. Only a
// plain identifier or a string is accepted, which rules out nested functions. The closing
// parenthesis stays current for ParsePrimary to skip.
TExpressionNode* TCondition::ParseFunction() {
  TExpressionType fn = LexemToFunction(FCode);
  TExpressionNode* fnode = NewNode();
  fnode->NodeType = fn;
  Next();
  if (FCode != BoolLexem::LeftParen) Illegal();
  Next();
  if (FCode != BoolLexem::Identifier && FCode != BoolLexem::String) Illegal();
  TExpressionNode* arg = ParsePrimary();
  if (FCode != BoolLexem::RightParen) Illegal();
  arg->LeftOperand = fnode;
  return arg;
}

TExpressionNode* TCondition::ParseInList() {
  TExpressionNode* node = NewNode();
  const char savedSep = FParser->DecSeparator;
  // Commas separate the items, so numbers in the list always use a point, whatever the locale.
  // This must be set before the Next that reads the first item, and it is restored on both ways
  // out.
  FParser->DecSeparator = '.';
  try {
    std::vector<std::pair<std::string, int>> items;
    Next();
    if (FCode == BoolLexem::RightParen || FCode == BoolLexem::End) Illegal();
    while (FCode != BoolLexem::RightParen && FCode != BoolLexem::End) {
      if (FLexemText == ",") {
        Next();
        continue;
      }
      std::string sign;
      if (FCode == BoolLexem::Minus || FCode == BoolLexem::Plus) {
        sign = FLexemText;
        Next();
      }
      if (FCode != BoolLexem::Number && FCode != BoolLexem::String) Illegal();
      items.emplace_back(sign + FLexemText, FCode);
      Next();
    }
    if (FCode != BoolLexem::RightParen) Illegal();
    std::vector<Variant> values;
    values.reserve(items.size());
    const char dec = DefaultFormatSettings().DecimalSeparator;
    for (auto& [text, code] : items) {
      if (code == BoolLexem::String) {
        values.emplace_back(text);
      } else {
        int64_t i;
        if (TryStrToInt64(text, i)) {
          values.emplace_back(static_cast<long long>(i));
        } else {
          std::string t = text;
          // StrToFloat expects the default separator, so with a decimal comma the item 1.5 is
          // turned into 1,5 before conversion.
          if (auto p = t.find('.'); p != std::string::npos) t[p] = dec;
          values.emplace_back(StrToFloat(t, DefaultFormatSettings()));
        }
      }
    }
    node->NodeType = ntValue;
    node->Value = VarArrayOf(std::move(values));
  } catch (...) {
    FParser->DecSeparator = savedSep;
    throw;
  }
  FParser->DecSeparator = savedSep;
  return node;
}

// Starts on the first lexem of the operand and, on success, leaves the one after it current. The
// node made up front goes unused in some cases, such as parentheses, and simply waits in the
// ownership list.
TExpressionNode* TCondition::ParsePrimary() {
  if (++FDepth > MaxParseDepth) Illegal();
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } guard{FDepth};
  TExpressionNode* node = NewNode();
  switch (FCode) {
    case BoolLexem::String:
      node->NodeType = ntValue;
      node->Value = Variant(FLexemText.empty() ? std::string() : ReduceApostrophes(FLexemText));
      Next();
      return node;
    case BoolLexem::Number:
      node->NodeType = ntValue;
      node->Value = NumberValue(FLexemText);
      Next();
      return node;
    case BoolLexem::Identifier: {
      std::string name = ParseDottedName();
      node->FieldDesc = FieldOrRaise(name);
      node->NodeType = ntField;
      node->Value = Variant(name);
      return node;
    }
    case BoolLexem::LeftParen: {
      Next();
      TExpressionNode* inner = ParseOr();
      if (FCode != BoolLexem::RightParen) Illegal();
      Next();
      return inner;
    }
    case BoolLexem::InListOpen: {
      TExpressionNode* list = ParseInList();
      Next();
      return list;
    }
    case BoolLexem::Minus: {
      Next();
      if (FCode != BoolLexem::Identifier && FCode != BoolLexem::Number && FCode != BoolLexem::LeftParen &&
          FCode != BoolLexem::Plus)
        Illegal();
      node->NodeType = ntValue;
      // Negation is stored as a product: -x becomes (-1) * x. Only the next primary is taken, so
      // -a + b is ((-1) * a) + b.
      node->Value = Variant(static_cast<int8_t>(-1));
      TExpressionNode* mul = NewNode();
      mul->NodeType = ntMul;
      mul->LeftOperand = node;
      mul->RightOperand = ParsePrimary();
      return mul;
    }
    case BoolLexem::Plus:
      Next();
      if (FCode != BoolLexem::Identifier && FCode != BoolLexem::Number && FCode != BoolLexem::LeftParen &&
          FCode != BoolLexem::Plus && FCode != BoolLexem::Minus)
        Illegal();
      return ParsePrimary();
    case BoolLexem::LeftBracket: {
      std::string name;
      // Both switches must be set before the first Next, so that blanks and quotes stay part of
      // the name, as in [Unit Price]. They are put back before the Next that moves past the
      // bracket, so the text after it is read normally.
      FParser->OmitBlanks = false;
      FParser->NoStringQuotes = true;
      try {
        Next();
        while (FCode != BoolLexem::RightBracket && FCode != BoolLexem::End) {
          name += FLexemText;
          Next();
        }
      } catch (...) {
        FParser->OmitBlanks = true;
        FParser->NoStringQuotes = false;
        throw;
      }
      FParser->OmitBlanks = true;
      FParser->NoStringQuotes = false;
      node->FieldDesc = FieldOrRaise(name);
      node->NodeType = ntField;
      node->Value = Variant(name);
      Next();
      return node;
    }
    case BoolLexem::False: case BoolLexem::True:
      node->NodeType = ntValue;
      node->Value = Variant(FCode == BoolLexem::True);
      Next();
      return node;
    case BoolLexem::Null:
      node->NodeType = ntValue;
      node->Value = Variant::Null();
      Next();
      return node;
    case BoolLexem::Not:
      Next();
      node->NodeType = ntNot;
      // NOT takes just the next primary, so NOT a = 1 groups as (NOT a) = 1; parentheses are
      // needed to negate a whole comparison.
      node->LeftOperand = ParsePrimary();
      return node;
    case BoolLexem::GetDate:
      node->NodeType = ntValue;
      // The time is fixed when the text is parsed; the value does not move on until Parse runs
      // again.
      node->Value = Variant::Date(Now());
      Next();
      return node;
    case BoolLexem::Lower: case BoolLexem::Upper: case BoolLexem::Year: case BoolLexem::Month:
    case BoolLexem::Day: case BoolLexem::Hour: case BoolLexem::Minute: case BoolLexem::Second:
    case BoolLexem::Date: case BoolLexem::Time: case BoolLexem::Trim: case BoolLexem::TrimLeft:
    case BoolLexem::TrimRight: {
      TExpressionNode* arg = ParseFunction();
      Next();
      return arg;
    }
    default:
      Illegal();
  }
}

void TFilter::RaiseIllegalExpression() { throw Exception("Illegal filter expression"); }
void TAggregateExpression::RaiseIllegalExpression() { throw Exception("Illegal aggregate expression"); }
void TInternalCalcExpression::RaiseIllegalExpression() { throw Exception("Illegal internal calc expression"); }

TConstraint::TConstraint(TData* owner, std::string text, std::string errorMessage, bool parseNow)
    : TCondition(owner, std::move(text)), ErrorMessage(std::move(errorMessage)) {
  // During this constructor virtual calls do not reach a derived class, so a subclass with its own
  // FindField must pass false and parse in its own constructor.
  if (parseNow) TConstraint::Parse();
}

void TConstraint::RaiseIllegalExpression() { throw Exception("Illegal constraint expression"); }

void TConstraint::Parse() {
  RefersOtherFields = false;
  TCondition::Parse();
}

void TConstraint::FreeExpression() {
  TCondition::FreeExpression();
  RefersOtherFields = false;
  // Forgetting the alias lets the next parse choose a new one.
  AliasName.clear();
}

void TConstraint::RaiseConstraintError() const { throw Exception(ErrorMessage); }

TFieldConstraint::TFieldConstraint(TData* owner, std::string text, std::string errorMessage, TFieldDesc* ownField,
                                   bool parseNow)
    : TConstraint(owner, std::move(text), std::move(errorMessage), false), OwnField(ownField) {
  // Parsing waits until here because OwnField is now set and name lookups can reach this class's
  // FindField.
  if (parseNow) Parse();
}

// Names known to the owner win. The first unknown name becomes an alias of the constrained field,
// and later uses match it regardless of case: with own field Price and no field called v, v > 0
// AND V < 10 tests Price twice. A second, different unknown name gives null, which FieldOrRaise
// turns into an error.
TFieldDesc* TFieldConstraint::FindField(const std::string& name) {
  if (TFieldDesc* f = Owner ? Owner->FindField(name) : nullptr) {
    // Without an OwnField, any field found counts as another field.
    if (!OwnField || !AsciiSameText(name, OwnField->Name)) RefersOtherFields = true;
    return f;
  }
  if (AliasName.empty()) AliasName = name;
  if (AsciiSameText(name, AliasName)) return OwnField;
  return nullptr;
}
