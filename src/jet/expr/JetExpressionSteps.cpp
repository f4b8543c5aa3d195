// What the file storage does with expressions: default values, calculated
// columns, and the conversion of a calculated result to its column's type.
#include <cmath>

#include "jet/expr/JetCalculator.h"
#include "jet/expr/JetValueCast.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetTable.h"
#include "platform/Format.h"
#include "platform/Numbers.h"

// Computes default values and calculated columns with one calculator per table and converts each
// result to its column's type. Expressions are parsed on first use and the trees are kept on the
// columns, so later rows only calculate. Defaults are computed without a row; calculated columns
// read the row image and write their results back into it, one after another. Both end in
// ValueOfColumnType, which passes Null through and raises EJetError for a value that does not fit.
TJetColumn::~TJetColumn() = default;

namespace {

std::string ExpressionText(const TJetValue& value) { return value.GetAsString(); }

// A decimal rounded (halves to even) to `scale` fraction digits.
TBcd RoundBcd(const TBcd& value, int scale) {
  TDecimalText d = BcdToDecimal(value);
  // The value is Digits times ten to the Exponent; with no more than scale fraction digits there
  // is nothing to drop.
  if (d.Digits.empty() || -d.Exponent <= scale) return value;
  // Round by dividing by a power of ten and multiplying back: BcdDivide
  // rounds halves to even at its own scale, so take the digits directly.
  int drop = -d.Exponent - scale;
  // Splits off the dropped digits: 12.345 at scale 2 is "12345" with exponent -3, so keep is
  // "1234" and rest "5". The tie goes to the even 4 and gives 12.34, while 12.355 gives 12.36.
  std::string keep = static_cast<int>(d.Digits.size()) > drop ? d.Digits.substr(0, d.Digits.size() - drop) : "";
  // The padding below restores zeros between the point and the first digit: 0.006 at scale 1 has
  // rest "06", not "6", and so rounds to 0 and not to 0.1.
  std::string rest = d.Digits.substr(keep.size());
  while (static_cast<int>(rest.size()) < drop) rest.insert(rest.begin(), '0');
  bool up = false;
  if (rest[0] > '5') up = true;
  else if (rest[0] == '5') {
    bool beyond = rest.find_first_not_of('0', 1) != std::string::npos;
    // An empty keep counts as an even zero, so 0.5 at scale 0 becomes 0 and 0.51 becomes 1.
    bool odd = !keep.empty() && ((keep.back() - '0') & 1);
    up = beyond || odd;
  }
  if (up) {
    // The carry runs through trailing nines: 9.99 at scale 1 turns "99" into "100", which is 10.0.
    // An empty keep becomes "1".
    int i = static_cast<int>(keep.size()) - 1;
    while (i >= 0 && keep[static_cast<size_t>(i)] == '9') keep[static_cast<size_t>(i--)] = '0';
    if (i < 0) keep.insert(keep.begin(), '1');
    else ++keep[static_cast<size_t>(i)];
  }
  TDecimalText r;
  r.Negative = d.Negative;
  r.Digits = keep;
  r.Exponent = -scale;
  while (!r.Digits.empty() && r.Digits.front() == '0') r.Digits.erase(r.Digits.begin());
  while (!r.Digits.empty() && r.Digits.back() == '0') r.Digits.pop_back(), ++r.Exponent;
  // A value rounded to nothing starts afresh, so no sign or exponent is left over from the digits;
  // WrittenScale is set after this for the same reason.
  if (r.Digits.empty()) r = TDecimalText();
  r.WrittenScale = scale;
  TBcd out;
  if (!DecimalToBcd(r, scale, out)) throw EJetError("Decimal overflow");
  return out;
}

}  // namespace

TJetValue TJetColumn::ValueOfColumnType(const Variant& result) const {
  if (result.IsEmptyOrNull()) return TJetValue::Null();
  Variant v;
  bool ok = true;
  try {
    switch (TypeCode) {
      case jtCurrency: ok = CastVariant(result, varCurrency, v); break;
      case jtNumeric:
        ok = CastVariant(result, VarFMTBcd(), v);
        if (ok && Precision > 0) v = VarFMTBcdCreate(RoundBcd(VarToBcd(v), Scale));
        break;
      case jtSingle:
        ok = CastVariant(result, varDouble, v);
        // The detour through float gives the value the precision of a Single at once: 0.1 becomes
        // about 0.100000001.
        if (ok) v = Variant(static_cast<double>(static_cast<float>(v.AsDouble())));
        break;
      case jtDouble: ok = CastVariant(result, varDouble, v); break;
      case jtByte:
      case jtInteger:
      case jtLong:
      case jtBigInt: {
        Variant d;
        // Whole results stay exact 64-bit integers; only the others go through a Double, where 2.5
        // becomes 2 and 3.5 becomes 4.
        if (CastVariant(result, varInt64, v)) break;
        // A fraction is rounded to the nearest whole number, halves to even.
        ok = CastVariant(result, varDouble, d);
        if (ok) {
          double x = std::nearbyint(d.AsDouble());
          // The limits lie just inside the 64-bit range of about 9.22e18, since casting a Double
          // beyond that range to an integer is undefined.
          ok = std::isfinite(x) && x >= -9.2e18 && x <= 9.2e18;
          if (ok) v = Variant(static_cast<long long>(x));
        }
        break;
      }
      case jtBoolean:
        if (result.IsText() || (result.VarType() & varTypeMask) == varBoolean) v = Variant(result.AsBoolean());
        else {
          Variant d;
          ok = CastVariant(result, varDouble, d);
          if (ok) v = Variant(d.AsDouble() != 0);
        }
        break;
      case jtDateTime: ok = CastVariant(result, varDate, v); break;
      case jtText:
      case jtMemo: ok = CastVariant(result, varString, v); break;
      default: v = result; break;
    }
    // Kept inside the try, so a failure in FromVariant gets the same message with value and column
    // as a failed cast.
    if (ok) return TJetValue::FromVariant(TypeCode, v);
  } catch (const Exception&) {
    ok = false;
  }
  throw EJetError(::Format("The value %s does not fit the type of the column \"%s\"", VarToStr(result),
                           Name));
}

void TJetColumn::ComputeDefaultValue(TJetValue& value) {
  // Without a default the caller's value stays as it was.
  if (DefaultValue.IsNull()) return;
  if (!DefaultExpression) DefaultExpression = Table.ParseExpression(ExpressionText(DefaultValue), nullptr);
  // The null row makes a default that refers to a field raise.
  TJetExpression* answer = Table.GetCalculator().Calculate(*DefaultExpression, nullptr);
  value = ValueOfColumnType(answer->Value);
}

// ---------------------------------------------------------------------------

TJetExpressionCalculator& TJetTable::GetCalculator() {
  if (!Calculator) Calculator = std::make_unique<TJetExpressionCalculator>();
  return *Calculator;
}

std::unique_ptr<TJetExpression> TJetTable::ParseExpression(const std::string& text, std::vector<std::string>* names) {
  return ParseJetExpression(text, names);
}

void TJetTable::ComputeCalculatedColumns(TJetColumnSet& image, const std::function<bool(const TJetColumn&)>& wanted) {
  if (CalculatedColumns.empty()) return;
  for (TJetColumn* column : CalculatedColumns) {
    // Parsed columns are passed over; one without an expression never gets a tree and is skipped
    // again in the second loop.
    if (column->CalcExpression || column->Expression.IsNull()) continue;
    std::vector<std::string> references;
    auto expression = ParseExpression(ExpressionText(column->Expression), &references);
    // The expression was saved with the table: a field it reads that the
    // table lacks is a damaged name, in the column or in the expression.
    for (const std::string& name : references)
      if (!FindColumn(name))
        RaiseDamagedDefinition(::Format("calculated column \"%s\" (%s) reads field \"%s\", which the table does "
                                        "not have", column->Name, ExpressionText(column->Expression), name));
    // Stored only after every name was found, so a column whose check raises stays unparsed and is
    // checked again next time.
    column->ReferencedColumns = std::move(references);
    column->CalcExpression = std::move(expression);
  }
  SortCalculatedColumns(CalculatedColumns);
  TJetExpressionCalculator& calculator = GetCalculator();
  for (TJetColumn* column : CalculatedColumns) {
    // An empty wanted selects every column that has a tree.
    if (!column->CalcExpression || (wanted && !wanted(*column))) continue;
    TJetValue value;
    try {
      // Reads the same image that is written below, so a column can use the results of those
      // computed before it.
      value = column->ValueOfColumnType(calculator.Calculate(*column->CalcExpression, &image)->Value);
    } catch (const EJetError& e) {
      throw EJetError(::Format("Calculated column \"%s\" (%s): %s", column->Name,
                               ExpressionText(column->Expression), e.Message()));
    }
    if (image.Contains(column->Name)) image.SetValueByName(column->Name, std::move(value));
    else image.Add(column->Name, std::move(value));
  }
}
