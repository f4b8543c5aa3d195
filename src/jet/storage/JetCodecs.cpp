// Encoding values into the bytes a row (or an index key) stores.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/CRFunctions.h"
#include "jet/storage/JetTable.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

void PutOrdered(TBytes& out, uint64_t value, int width, TJetByteOrder order) {
  out.resize(out.size() + static_cast<size_t>(width));
  JetWriteOrdered(out.data() + out.size() - width, value, width, order);
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" as its fields.
TGuid ParseGuid(const std::string& text) {
  TGuid guid;
  if (!TryTextToGuid(text, guid)) throw EConvertError(Format("\"%s\" is not a valid GUID value", text));
  return guid;
}

int64_t RangeChecked(const TJetValue& v, int64_t lo, int64_t hi, const std::string& column) {
  int64_t x = v.GetAsInt64();
  if (x < lo || x > hi)
    throw EJetError(Format("Value %s is out of range for column \"%s\"", v.GetAsString(), column));
  return x;
}

}  // namespace

int64_t TJetValue::GetAsCurrency() const {
  switch (Kind) {
    case TJetValueKind::Null: return 0;
    case TJetValueKind::Currency: return Int;
    case TJetValueKind::Boolean:
    case TJetValueKind::Integer:
      if (Int > 922337203685477LL || Int < -922337203685477LL) throw EConvertError("Currency overflow");
      return Int * 10000;
    case TJetValueKind::Text: {
      // Exact: sign, digits, an optional point and digits; the fifth
      // fraction digit rounds half away from zero.
      const std::string& s = Str;
      auto invalid = [&]() { return EConvertError(Format("'%s' is not a valid currency value", s)); };
      size_t i = 0;
      bool neg = false;
      if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
      unsigned __int128 v = 0;
      int frac = -1;  // digits after the point; -1 without a point
      bool any = false, roundUp = false;
      for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '.' && frac < 0) {
          frac = 0;
          continue;
        }
        if (c < '0' || c > '9') throw invalid();
        any = true;
        if (frac >= 4) {
          if (frac == 4 && c >= '5') roundUp = true;
          frac = 5;
          continue;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (frac >= 0) ++frac;
        if (v > (static_cast<unsigned __int128>(1) << 70)) throw EConvertError("Currency overflow");
      }
      if (!any) throw invalid();
      for (int kept = frac < 0 ? 0 : std::min(frac, 4); kept < 4; ++kept) v *= 10;
      if (roundUp) v += 1;
      if (v > static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0)) throw EConvertError("Currency overflow");
      if (neg) return v == 0 ? 0 : -static_cast<int64_t>(v - 1) - 1;
      return static_cast<int64_t>(v);
    }
    default: {
      double d = std::round(GetAsDouble() * 10000.0);
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw EConvertError("Currency overflow");
      return static_cast<int64_t>(d);
    }
  }
}

double TJetValue::GetAsDateTime() const {
  if (Kind == TJetValueKind::Text) {
    double value;
    if (!JetTextToDateTime(Str, value)) throw EConvertError(Format("'%s' is not a valid date and time", Str));
    return value;
  }
  return GetAsDouble();
}

bool TJetColumn::ValueToBoolean(const TJetValue& v) {
  if (v.IsNull()) return false;
  if (v.Kind == TJetValueKind::Boolean) return v.Int != 0;
  switch (v.TypeCode) {
    case jtByte: case jtInteger: case jtLong: case jtCurrency: case jtSingle: case jtDouble: case jtBigInt:
      return v.GetAsDouble() != 0;
    default: return v.GetAsBoolean();
  }
}

double TJetColumn::ValueToDouble(const TJetValue& v) {
  if (v.IsNull()) return 0;
  if (v.Kind == TJetValueKind::Boolean) return v.Int ? -1 : 0;
  return v.GetAsDouble();
}

std::u16string TJetColumn::ValueToUnicodeText(const TJetValue& v) {
  if (v.IsNull()) return std::u16string();
  // Text converts from its own bytes, without a copy of them first.
  if (v.Kind == TJetValueKind::Text || v.Kind == TJetValueKind::DateTimeExt) return AnsiToWide(v.Str);
  return AnsiToWide(v.GetAsString());
}

namespace {

// Whether the eight bytes hold only ASCII characters 1 to 127.
bool AllAsciiNonZero(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  return (w & highs) == 0 && ((w - ones) & ~w & highs) == 0;
}

// The process's 8-bit text read as code units 1 to 255 without the
// general conversion: ASCII bytes where ASCII stands for itself, and in
// UTF-8 the two-byte forms of 128 to 255. Answers the number of units, or
// -1 when the text holds anything else (a zero byte, another character,
// bytes that are no such form); `ascii` tells whether every unit is ASCII.
int32_t OneByteUnits(std::string_view text, bool& ascii) {
  const int cp = ProcessCodePage();
  if (!AsciiStandsForItself(cp)) return -1;
  const bool utf8 = cp == CP_UTF8;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  for (uint64_t w; i + 8 <= size; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (!AllAsciiNonZero(w)) break;
  }
  int32_t n = static_cast<int32_t>(i);
  ascii = true;
  while (i < size) {
    ++n;
    const unsigned c = p[i];
    if (c >= 1 && c < 0x80) {
      ++i;
      continue;
    }
    if (!utf8 || (c != 0xC2 && c != 0xC3) || i + 1 >= size || (p[i + 1] & 0xC0) != 0x80) return -1;
    ascii = false;
    i += 2;
  }
  return n;
}

// Appends the units OneByteUnits accepted, one byte each or as UTF-16LE.
void PutOneByteUnits(std::string_view text, int32_t units, bool wide, TBytes& out) {
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(units) * (wide ? 2 : 1));
  uint8_t* o = out.data() + at;
  if (!wide && static_cast<size_t>(units) == text.size()) {
    std::memcpy(o, text.data(), text.size());  // ASCII
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = p[i];
    if (c >= 0x80) c = ((c & 0x1F) << 6) | (p[++i] & 0x3F);
    *o++ = static_cast<uint8_t>(c);
    if (wide) *o++ = 0;
  }
}

// Text that begins with U+FEFF, stored plain, would begin with the mark of
// compressed text, and every reader takes the mark by those two bytes
// alone, in any column and at any length: such text is stored in the
// compressed form whatever the column says. After the mark, runs of one
// byte a unit (units 1 to 255) and of two bytes a unit (the others)
// alternate, each 0 byte switching from one to the other; a 0 byte never
// stands inside a run, so U+0000 and units whose low byte is 0 (U+0100,
// U+4E00, U+D800, ...) cannot be stored after U+FEFF. The form may take
// more bytes than plain text; it must fit the column's bytes.
void PutTextAfterMark(const std::u16string& u, int32_t hi, const std::string& column, TBytes& out) {
  out.reserve(u.size() * 2 + 8);
  out.insert(out.end(), {0xFF, 0xFE});
  bool wide = false;
  for (char16_t c : u) {
    const bool oneByte = c >= 1 && c <= 0xFF;
    if (!oneByte && (c & 0xFF) == 0)
      throw EJetError(::Format("Text for column \"%s\" begins with U+FEFF and holds U+%.4X, which cannot follow it",
                               column, static_cast<int32_t>(c)));
    if (oneByte == wide) {
      out.push_back(0x00);
      wide = !oneByte;
    }
    out.push_back(static_cast<uint8_t>(c));
    if (wide) out.push_back(static_cast<uint8_t>(c >> 8));
  }
  const int64_t room = 2 * static_cast<int64_t>(hi);
  if (static_cast<int64_t>(out.size()) > room)
    throw EJetError(::Format("Text for column \"%s\" begins with U+FEFF and takes %d bytes in the form that keeps "
                             "it, more than the column's %d",
                             column, static_cast<int64_t>(out.size()), room));
}

}  // namespace

TBytes TJetColumn::EncodeText(const TJetValue& value, int32_t lo, int32_t hi, bool noCompression) const {
  TBytes out;
  EncodeTextTo(value, lo, hi, out, noCompression);
  return out;
}

void TJetColumn::EncodeTextTo(const TJetValue& value, int32_t lo, int32_t hi, TBytes& out, bool noCompression) const {
  out.clear();
  auto wrongLength = [&](int32_t got) {
    std::string message = ::Format("Text is wrong length. Max %d, min %d, got %d.", hi, lo, got);
    if (!Name.empty()) message += " (column \"" + Name + "\")";
    return EJetValueError(message);
  };
  // Access compresses the results of calculated text columns too; a text
  // of a unit outside 1 to 255 is never compressed.
  auto compressible = [&](int32_t n) {
    return !noCompression && (CompressedUnicode || IsCalculated) && n <= Format.MaxCompressedTextSize && n > 2;
  };
  const int32_t cp = Format.TextCodePage();
  // Text of one-byte characters goes straight to its stored form.
  bool ascii = false;
  const int32_t units = value.Kind == TJetValueKind::Text || value.Kind == TJetValueKind::DateTimeExt
                            ? OneByteUnits(value.Str, ascii)
                            : -1;
  if (units >= 0 && cp == CP_UTF16LE) {
    if (units > hi || units < lo) throw wrongLength(units);
    const bool compress = compressible(units);
    if (compress) out.insert(out.end(), {0xFF, 0xFE});
    PutOneByteUnits(value.Str, units, !compress, out);
    return;
  }
  if (units >= 0 && ascii && AsciiStandsForItself(cp)) {
    if (units > hi || units < lo) throw wrongLength(units);
    out.assign(value.Str.begin(), value.Str.end());
    return;
  }
  std::u16string u = ValueToUnicodeText(value);
  int32_t n = static_cast<int32_t>(u.size());
  if (cp != CP_UTF16LE) {
    // 8-bit text (Jet 3): the length is what the file stores, and text the
    // code page cannot hold is refused, never stored as "?".
    std::string bytes = WideToAnsi(u, cp);
    if (AnsiToWide(bytes, cp) != u)
      throw EJetError(::Format("Text for column \"%s\" holds characters that code page %d cannot store", Name, cp));
    int32_t m = static_cast<int32_t>(bytes.size());
    if (m > hi || m < lo) throw wrongLength(m);
    out.assign(bytes.begin(), bytes.end());
    return;
  }
  if (n > hi || n < lo) throw wrongLength(n);
  bool compress = compressible(n);
  for (char16_t c : u)
    if (c < 1 || c > 255) compress = false;
  if (compress) {
    out.reserve(static_cast<size_t>(n) + 2);
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t c : u) out.push_back(static_cast<uint8_t>(c));
    return;
  }
  if (n > 0 && u[0] == 0xFEFF) {
    PutTextAfterMark(u, hi, Name, out);
    return;
  }
  out.reserve(static_cast<size_t>(n) * 2);
  for (char16_t c : u) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

TBytes TJetColumn::WriteValue(const TJetValue& v, TJetByteOrder order) const {
  TBytes out;
  WriteValueTo(v, order, out);
  return out;
}

void TJetColumn::WriteValueTo(const TJetValue& v, TJetByteOrder order, TBytes& out) const {
  out.clear();
  switch (TypeCode) {
    case jtBoolean:
      // Only a calculated Yes/No column stores a byte (0xFF for Yes).
      if (!IsCalculated) throw EJetError("Tried to write a boolean to data instead of null mask");
      out.push_back(ValueToBoolean(v) ? 0xFF : 0x00);
      break;
    case jtByte: PutOrdered(out, static_cast<uint64_t>(RangeChecked(v, 0, 255, Name)), 1, order); break;
    case jtInteger:
      PutOrdered(out, static_cast<uint64_t>(RangeChecked(v, INT16_MIN, INT16_MAX, Name)), 2, order);
      break;
    case jtLong:
      PutOrdered(out, static_cast<uint64_t>(RangeChecked(v, INT32_MIN, INT32_MAX, Name)), 4, order);
      break;
    case jtBigInt: PutOrdered(out, static_cast<uint64_t>(v.GetAsInt64()), 8, order); break;
    case jtCurrency: PutOrdered(out, static_cast<uint64_t>(v.GetAsCurrency()), 8, order); break;
    case jtSingle: {
      float f = static_cast<float>(v.GetAsDouble());
      uint32_t u;
      std::memcpy(&u, &f, 4);
      PutOrdered(out, u, 4, order);
      break;
    }
    case jtDouble:
    case jtDateTime: {
      double d = TypeCode == jtDouble ? v.GetAsDouble() : v.GetAsDateTime();
      uint64_t u;
      std::memcpy(&u, &d, 8);
      PutOrdered(out, u, 8, order);
      break;
    }
    case jtText: EncodeTextTo(v, 0, DataType->BytesToUnits(Length, Format), out); break;
    case jtGuid: {
      if (v.Kind == TJetValueKind::Guid && v.Data.size() == 16) {
        out.assign(v.Data.begin(), v.Data.end());
        if (order != joLITTLE_ENDIAN) JetSwapGuidFields(out.data());
        return;
      }
      const TGuid g = ParseGuid(v.GetAsString());
      PutOrdered(out, g.D1, 4, order);
      PutOrdered(out, g.D2, 2, order);
      PutOrdered(out, g.D3, 2, order);
      out.insert(out.end(), g.D4, g.D4 + 8);
      break;
    }
    case jtNumeric: {
      std::string text = v.Kind == TJetValueKind::Text ? v.Str : v.GetAsString();
      auto invalid = [&]() { return EJetError(::Format("%s is not a valid decimal value", text)); };
      size_t i = 0;
      bool negative = false;
      if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
      }
      std::string whole, fraction;
      bool point = false;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
          point = true;
        } else if (c >= '0' && c <= '9') {
          (point ? fraction : whole) += c;
        } else {
          throw EJetError("Invalid input arguments");
        }
      }
      if (whole.empty() && fraction.empty()) throw invalid();
      size_t lead = whole.find_first_not_of('0');
      whole = lead == std::string::npos ? std::string() : whole.substr(lead);
      // Digits before the point may fill precision - scale places, digits
      // after it the scale.
      if (IsCalculated ? whole.size() + fraction.size() > 29
                       : static_cast<int32_t>(whole.size()) > Precision - Scale ||
                             static_cast<int32_t>(fraction.size()) > Scale)
        throw invalid();
      if (IsCalculated && order == joLITTLE_ENDIAN) {
        // A computed decimal is stored as the DECIMAL of a variant: its
        // variant type (14) in the 16-bit reserved field, its own scale,
        // sign, then the magnitude's high 32 and low 64 bits. An expression
        // that only names a Decimal column passes that column's value on,
        // whose reserved field Access leaves 0.
        std::string expr = Expression.IsNull() ? std::string() : Expression.GetAsString();
        bool copied = false;
        if (expr.size() > 2 && expr.front() == '[' && expr.back() == ']' &&
            expr.find(']') == expr.size() - 1) {
          const TJetColumn* source = Table.FindColumn(expr.substr(1, expr.size() - 2));
          copied = source && source->TypeCode == jtNumeric && !source->IsCalculated;
        }
        unsigned __int128 m = 0;
        for (char c : whole + fraction) m = m * 10 + static_cast<unsigned>(c - '0');
        if (m >> 96) throw invalid();
        out.push_back(copied ? 0 : 14);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(fraction.size()));
        out.push_back(negative ? 0x80 : 0x00);
        PutOrdered(out, static_cast<uint32_t>(m >> 64), 4, order);
        PutOrdered(out, static_cast<uint64_t>(m), 8, order);
        break;
      }
      fraction.append(static_cast<size_t>(Scale) - fraction.size(), '0');
      unsigned __int128 m = 0;
      for (char c : whole + fraction) m = m * 10 + static_cast<unsigned>(c - '0');  // at most 28 digits
      out.push_back(negative ? 0x80 : 0x00);
      for (int w = 3; w >= 0; --w) PutOrdered(out, static_cast<uint32_t>(m >> (32 * w)), 4, order);
      break;
    }
    case jtDateTimeExt: {
      std::string text = v.GetAsString();
      std::string fractionText = "0";
      size_t dot = text.find('.');
      if (dot != std::string::npos) {
        fractionText = text.substr(dot + 1);
        text = text.substr(0, dot);
      }
      fractionText = fractionText.substr(0, 7);
      fractionText.append(7 - fractionText.size(), '0');
      for (char c : fractionText)
        if (c < '0' || c > '9') throw EConvertError(::Format("'%s' is not a valid integer value", fractionText));
      TJetDateParts p;
      if (!JetParseDateTime(text, p)) throw EConvertError(::Format("'%s' is not a valid date and time", text));
      int64_t days = DateToDayNumber(p.Year, p.Month, p.Day) + (DateDelta - 1);  // since 0001-01-01
      int64_t seconds = p.Hour * 3600 + p.Minute * 60 + p.Second;
      std::string record = ::Format("%.19d:%.12d%s:7", days, seconds, fractionText);
      out.assign(record.begin(), record.end());
      out.push_back(0);
      break;
    }
    case jtBinary: {
      // The bytes as they are, whatever the value's own type.
      if (v.Kind == TJetValueKind::Bytes || v.Kind == TJetValueKind::Guid) {
        out.assign(v.Data.begin(), v.Data.end());
      } else {
        std::string text = v.GetAsString();
        out.assign(text.begin(), text.end());
      }
      int32_t max = Length > 0 ? Length : DataType->Desc.MaxSize;
      if (static_cast<int64_t>(out.size()) > max)
        throw EJetError(::Format("Value too big for column, max %d, got %d", max, out.size()));
      break;
    }
    case jtOle:
    case jtMemo:
      throw EJetError(::Format("Long values of column \"%s\" are written with the row", Name));
    default:
      // A type this storage does not know keeps the bytes it was read with.
      if (v.Kind != TJetValueKind::Bytes) throw EJetError(::Format("Unrecognized data type %d", TypeCode));
      out.assign(v.Data.begin(), v.Data.end());
      break;
  }
  if (IsCalculated && TypeCode != jtMemo) out = WrapCalculatedValue(out);
}
