// CastVariant: a value read as one of the calculation kinds.
#include "jet/expr/JetValueCast.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Numbers.h"

namespace {

bool IsDateKind(const Variant& v) { return (v.VarType() & varTypeMask) == varDate; }

// The digits of a date as text: "yyyy-mm-dd", with " hh:nn:ss" when the
// value has a time of day.
std::string DateValueText(double value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  std::string text = Format("%.4d-%.2d-%.2d", y, m, d);
  if (h || n || s) text += Format(" %.2d:%.2d:%.2d", h, n, s);
  return text;
}

bool TextToBcd(const std::string& text, TBcd& r) { return TryStrToBcd(text, r); }

}  // namespace

bool CastVariant(const Variant& v, TVarType kind, Variant& r) {
  if (v.IsEmptyOrNull() || v.IsArray()) return false;
  bool text = v.IsText(), ordinal = v.IsOrdinal(), date = IsDateKind(v), bcd = VarIsFMTBcd(v);
  TVarType t = v.VarType() & varTypeMask;
  bool fl = t == varSingle || t == varDouble;
  bool cur = t == varCurrency;
  try {
    if (kind == varInt64) {
      if (ordinal) {
        if (t == varUInt64 && v.AsUInt64() > static_cast<uint64_t>(INT64_MAX)) return false;
        r = Variant(static_cast<long long>(v.AsInt64()));
        return true;
      }
      if (text) {
        int64_t n;
        if (!TryStrToInt64(v.AsString(), n)) return false;
        r = Variant(static_cast<long long>(n));
        return true;
      }
      return false;
    }
    if (kind == varDouble) {
      if (ordinal || fl || cur || bcd || date) {
        r = Variant(v.AsDouble());
        return true;
      }
      if (text) {
        double d;
        if (!TryStrToFloat(v.AsString(), d)) return false;
        r = Variant(d);
        return true;
      }
      return false;
    }
    if (kind == varCurrency) {
      Currency c;
      if (cur) c = v.AsCurrency();
      else if (ordinal) {
        if (!TryInt64ToCurrency(v.AsInt64(), c)) return false;
      } else if (fl) {
        if (!TryDoubleToCurrency(v.AsDouble(), c)) return false;
      } else if (bcd) {
        if (!TryBcdToCurrency(VarToBcd(v), c)) return false;
      } else if (text) {
        if (!TryStrToCurr(v.AsString(), c)) return false;
      } else {
        return false;
      }
      r = Variant(c);
      return true;
    }
    if (kind == VarFMTBcd()) {
      TBcd b;
      if (bcd) b = VarToBcd(v);
      else if (cur) b = CurrencyToBcd(v.AsCurrency());
      else if (ordinal) {
        if (t == varUInt64) b = UInt64ToBcd(v.AsUInt64());
        else b = Int64ToBcd(v.AsInt64());
      } else if (fl || date) {
        // A float enters a decimal with its 15 significant digits.
        double d = v.AsDouble();
        if (!std::isfinite(d) || !TextToBcd(FloatToStr(d), b)) return false;
      } else if (text) {
        if (!TextToBcd(v.AsString(), b)) return false;
      } else {
        return false;
      }
      r = VarFMTBcdCreate(b);
      return true;
    }
    if (kind == varDate) {
      if (date) {
        r = v;
        return true;
      }
      if (ordinal || fl || cur || bcd) {
        double d = v.AsDouble();
        if (!std::isfinite(d)) return false;
        r = Variant::Date(d);
        return true;
      }
      if (text) {
        TDateTime d;
        if (!ParseVirtualDateTime(v.AsString(), d)) return false;
        r = Variant::Date(d);
        return true;
      }
      return false;
    }
    if (kind == varString) {
      if (text) r = Variant(v.AsString());
      else if (date) r = Variant(DateValueText(v.AsDateTime()));
      else if (t == varBoolean) r = Variant(std::string(v.AsBoolean() ? "True" : "False"));
      else if (ordinal && t == varUInt64) r = Variant(std::to_string(v.AsUInt64()));
      else if (ordinal) r = Variant(std::to_string(v.AsInt64()));
      else if (t == varDouble) r = Variant(JetNumberText(v.AsDouble()));
      else if (t == varSingle) r = Variant(JetNumberText(v.AsDouble(), JetSingleDigits));
      else r = Variant(v.AsString());
      return true;
    }
  } catch (const EVariantError&) {
    return false;
  } catch (const EConvertError&) {
    return false;
  } catch (const EBcdException&) {
    return false;
  }
  return false;
}


namespace {

// A text read as VBA's CDbl reads it, step by step: the marks before the
// digits, the digits with their separators, the fraction, the exponent,
// the marks after them; then the number they make.
class TNumberTextReader {
public:
  explicit TNumberTextReader(const std::string& text) : FText(text), FEnd(text.size()) {}

  bool Read(Variant& r) {
    LeadingMarks();
    WholeDigits();
    Fraction();
    return FDigits && Exponent() && TrailingMarks() && Compose(r);
  }

private:
  bool Digit(size_t i) const { return i < FEnd && FText[i] >= '0' && FText[i] <= '9'; }
  bool At(char c) const { return FAt < FEnd && FText[FAt] == c; }

  // Blanks, "+", "-", "$" and "(" in any order, each once.
  void LeadingMarks() {
    for (; FAt < FEnd; ++FAt) {
      const char c = FText[FAt];
      if (c == ' ') continue;
      bool* seen = c == '+' ? &FPlus : c == '-' ? &FMinus : c == '$' ? &FDollar : c == '(' ? &FOpen : nullptr;
      if (!seen || *seen) break;
      *seen = true;
    }
  }

  // Digits with "," between them (thousands separators, dropped).
  void WholeDigits() {
    while (Digit(FAt) || (At(',') && FDigits && Digit(FAt + 1))) {
      if (FText[FAt] != ',') FPlain += FText[FAt];
      FDigits = true;
      ++FAt;
    }
  }

  // A "." and the digits after it.
  void Fraction() {
    if (!At('.')) return;
    FWhole = false;
    FPlain += FText[FAt++];
    while (Digit(FAt)) {
      FPlain += FText[FAt++];
      FDigits = true;
    }
  }

  // "e" or "E", a sign, and at least one digit.
  bool Exponent() {
    if (!At('e') && !At('E')) return true;
    FWhole = false;
    FPlain += FText[FAt++];
    if (At('-') || At('+')) FPlain += FText[FAt++];
    if (!Digit(FAt)) return false;
    while (Digit(FAt)) FPlain += FText[FAt++];
    return true;
  }

  // Blanks, a "+" or "-" where none came before, and the ")" that closes
  // a "("; nothing else.
  bool TrailingMarks() {
    bool close = false;
    for (; FAt < FEnd; ++FAt) {
      const char c = FText[FAt];
      if (c == ' ') continue;
      if (c == '+' && !FPlus) FPlus = true;
      else if (c == '-' && !FMinus) FMinus = true;
      else if (c == ')' && FOpen && !close) close = true;
      else return false;
    }
    return FOpen == close;
  }

  // A "-" or the parentheses make the number negative; a whole number
  // without "." or exponent is whole, any other a finite Double.
  bool Compose(Variant& r) {
    if (FMinus || FOpen) FPlain.insert(0, 1, '-');
    int64_t n;
    if (FWhole && TryStrToInt64(FPlain, n)) {
      r = Variant(static_cast<long long>(n));
      return true;
    }
    double d;
    if (!TryStrToFloat(FPlain, d) || !std::isfinite(d)) return false;
    r = Variant(d);
    return true;
  }

  const std::string& FText;
  size_t FAt = 0, FEnd;
  bool FPlus = false, FMinus = false, FDollar = false, FOpen = false;
  bool FWhole = true, FDigits = false;
  // The number without its currency sign and thousands separators.
  std::string FPlain;
};

}  // namespace

bool JetTextToNumber(const std::string& text, Variant& r) { return TNumberTextReader(text).Read(r); }

std::string JetNumberText(double value, int digits) {
  if (value == 0) return "0";
  if (!std::isfinite(value)) return FloatToStr(value);
  // The significant digits, rounded, and the exponent of the first.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, std::fabs(value));
  const std::string scientific = buffer;
  const size_t e = scientific.find('e');
  std::string mantissa;
  for (size_t i = 0; i < e; ++i)
    if (scientific[i] != '.') mantissa += scientific[i];
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string text = value < 0 ? "-" : "";
  if (exponent >= -4 && exponent < digits) {
    if (exponent < 0) {
      text.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(mantissa);
      return text;
    }
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (mantissa.size() <= whole) {
      text.append(mantissa).append(whole - mantissa.size(), '0');
      return text;
    }
    text.append(mantissa, 0, whole).append(1, '.').append(mantissa, whole, std::string::npos);
    return text;
  }
  text.append(mantissa, 0, 1);
  if (mantissa.size() > 1) text.append(1, '.').append(mantissa, 1, std::string::npos);
  text.append(Format("E%c%.2d", exponent < 0 ? '-' : '+', std::abs(exponent)));
  return text;
}
