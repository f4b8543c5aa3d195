// CastVariant: a value read as one of the calculation kinds.
#include "jet/expr/JetValueCast.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Bcd.h"
#include "platform/Currency.h"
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

  // prefixes: whether "&H" and "&O" numbers are read.
  TJetNumberText Read(Variant& r, bool prefixes) {
    if (prefixes && Prefixed()) return PrefixedNumber(r);
    LeadingMarks();
    WholeDigits();
    Fraction();
    if (!FDigits || !Exponent() || !TrailingMarks()) return TJetNumberText::NoNumber;
    return Compose(r);
  }

  // The decimal number read (after Read).
  const std::string& Plain() const { return FPlain; }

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
  // without "." or exponent is whole, any other a finite Double; a number
  // beyond a Double's range is an overflow.
  TJetNumberText Compose(Variant& r) {
    if (FMinus || FOpen) FPlain.insert(0, 1, '-');
    int64_t n;
    if (FWhole && TryStrToInt64(FPlain, n)) {
      r = Variant(static_cast<long long>(n));
      return TJetNumberText::Number;
    }
    double d;
    if (TryStrToFloat(FPlain, d) && std::isfinite(d)) {
      r = Variant(d);
      return TJetNumberText::Number;
    }
    // Beyond a Double's range (a magnitude of 1 and more) an overflow;
    // below its smallest numbers 0.
    TDecimalText exact;
    if (!ParseDecimalText(FPlain, '.', ',', exact) || exact.Digits.empty()) return TJetNumberText::NoNumber;
    if (static_cast<long long>(exact.Digits.size()) + exact.Exponent > 0) return TJetNumberText::Overflow;
    r = Variant(0.0);
    return TJetNumberText::Number;
  }

  // Blanks, then "&H" or "&O" (in either case).
  bool Prefixed() {
    while (At(' ')) ++FAt;
    if (!At('&') || FAt + 1 >= FEnd) return false;
    const char radix = static_cast<char>(FText[FAt + 1] & ~0x20);
    return radix == 'H' || radix == 'O';
  }

  // The digits after "&H" (0-9, A-F in either case) or "&O" (0-7), then
  // blanks: a whole number of 16 bits when its bits fit in 16 (the top bit
  // the sign), else of 32; beyond 32 bits an overflow.
  TJetNumberText PrefixedNumber(Variant& r) {
    const bool hex = (FText[FAt + 1] & ~0x20) == 'H';
    FAt += 2;
    uint64_t bits = 0;
    bool digits = false, beyond = false;
    for (; FAt < FEnd && FText[FAt] != ' '; ++FAt) {
      const char c = FText[FAt];
      const int upper = c & ~0x20;
      int digit = c >= '0' && c <= '9' ? c - '0' : hex && upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
      if (digit < 0 || (!hex && digit > 7)) return TJetNumberText::NoNumber;
      bits = bits * (hex ? 16 : 8) + static_cast<uint64_t>(digit);
      beyond = beyond || bits > 0xFFFFFFFFu;
      digits = true;
    }
    while (At(' ')) ++FAt;
    if (!digits || FAt != FEnd) return TJetNumberText::NoNumber;
    if (beyond) return TJetNumberText::Overflow;
    const int64_t value = bits <= 0xFFFF ? static_cast<int16_t>(static_cast<uint16_t>(bits))
                                         : static_cast<int32_t>(static_cast<uint32_t>(bits));
    r = Variant(static_cast<long long>(value));
    FPlain = std::to_string(value);
    return TJetNumberText::Number;
  }

  const std::string& FText;
  size_t FAt = 0, FEnd;
  bool FPlus = false, FMinus = false, FDollar = false, FOpen = false;
  bool FWhole = true, FDigits = false;
  // The number without its currency sign and thousands separators.
  std::string FPlain;
};

}  // namespace

bool JetTextToNumber(const std::string& text, Variant& r) {
  return TNumberTextReader(text).Read(r, false) == TJetNumberText::Number;
}

TJetNumberText JetReadNumberText(const std::string& text, Variant& r, std::string* plain) {
  TNumberTextReader reader(text);
  const TJetNumberText read = reader.Read(r, true);
  if (plain && read == TJetNumberText::Number) *plain = reader.Plain();
  return read;
}

bool JetExactNumber(const Variant& v, TDecimalText& d) {
  const TVarType t = v.VarType() & varTypeMask;
  if (v.IsOrdinal() && t != varUInt64) {
    d = Int64ToDecimal(v.AsInt64());
    return true;
  }
  if (VarIsFMTBcd(v)) {
    d = BcdToDecimal(v.AsBcd());
    return true;
  }
  if (t == varCurrency) return ParseDecimalText(CurrToStr(v.AsCurrency()), '.', ',', d);
  if (t == varDouble || t == varSingle) {
    const double x = v.AsDouble();
    return std::isfinite(x) && ParseDecimalText(FloatToStrShortest(x), '.', ',', d);
  }
  if (v.IsText()) {
    const std::string text = v.AsString();
    if (text.empty()) {
      d = TDecimalText();
      return true;
    }
    return ParseDecimalText(text, '.', ',', d);
  }
  return false;
}

Variant JetExactValue(const TDecimalText& d) {
  double x = 0;
  if (TryDecimalTextToExactDouble(d, x)) return Variant(x);
  // The digits with the decimal point where the exponent puts it.
  std::string text = d.Negative && !d.Digits.empty() ? "-" : "";
  if (d.Digits.empty()) return Variant(std::string("0"));
  const long long point = static_cast<long long>(d.Digits.size()) + d.Exponent;  // digits before it
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-point), '0');
    text += d.Digits;
  } else if (d.Exponent >= 0) {
    text += d.Digits;
    text.append(static_cast<size_t>(d.Exponent), '0');
  } else {
    text.append(d.Digits, 0, static_cast<size_t>(point));
    text += '.';
    text.append(d.Digits, static_cast<size_t>(point), std::string::npos);
  }
  return Variant(text);
}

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
