/*
 * Turns a format text and a list of tagged arguments into a string in one pass from left to right.
 * FormatArgs copies plain characters, parses each directive, takes the argument that `next` points
 * at and checks its kind against the type letter before reading it, because the numeric kinds
 * share one union. The helpers build the piece, which is then padded to the width and appended. A
 * mismatch ends in BadFormat, which throws, so no partial output reaches the caller.
 */
#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Strings.h"

FormatArg::FormatArg(const std::u16string& v) : FKind(Kind::Text), FInt(0), FText(WideToAnsi(v)) {}
FormatArg::FormatArg(std::u16string_view v) : FKind(Kind::Text), FInt(0), FText(WideToAnsi(v)) {}
// A null pointer becomes empty text, since a string_view cannot be built from null.
FormatArg::FormatArg(const char16_t* v)
    : FKind(Kind::Text), FInt(0), FText(v ? WideToAnsi(std::u16string_view(v)) : std::string()) {}

namespace {

[[noreturn]] void BadFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Precision counts digits without the sign: "-42" at precision 4 gives "-0042". A precision of
// zero or less, or enough digits already, returns the text unchanged.
std::string ZeroPad(const std::string& digits, int precision) {
  bool neg = !digits.empty() && digits[0] == '-';
  size_t len = digits.size() - (neg ? 1 : 0);
  if (precision <= 0 || len >= static_cast<size_t>(precision)) return digits;
  std::string out;
  if (neg) out.push_back('-');
  out.append(static_cast<size_t>(precision) - len, '0');
  out.append(digits, neg ? 1 : 0, std::string::npos);
  return out;
}

// Rewrites the exponent of printf's "1.5E+05": three digits with its sign
// (scientific form), or no leading zeros and no "+" (general form).
std::string WithExponent(const std::string& s, bool scientific) {
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // atoi takes the sign and the leading zeros, so "+05" reads as 5 and the exponent can be written
  // afresh: "1.5E+05" becomes "1.5E+005" or "1.5E5".
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits = std::to_string(exp < 0 ? -exp : exp);
  std::string out(s, 0, e + 1);
  if (scientific) {
    out.push_back(exp < 0 ? '-' : '+');
    if (digits.size() < 3) out.append(3 - digits.size(), '0');
  } else if (exp < 0) {
    out.push_back('-');
  }
  out.append(digits);
  return out;
}

std::string FloatText(char type, double v, int precision) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[512];
  switch (type) {
    case 'f':
    case 'n': {
      // The cap of 18 decimals keeps the longest double, 309 integer digits plus sign and point,
      // well inside `buf`.
      int p = precision < 0 ? 2 : std::min(precision, 18);
      std::snprintf(buf, sizeof buf, "%.*f", p, v);
      std::string s = buf;
      if (type == 'n') {
        size_t start = (s[0] == '-') ? 1 : 0;
        size_t dot = s.find('.');
        if (dot == std::string::npos) dot = s.size();
        std::string grouped(s, 0, start);
        for (size_t i = start; i < dot; ++i) {
          // A comma goes where the digits left before the point are a multiple of three, but not
          // before the first digit: 1234567.50 gets them at i = 1 and i = 4, giving 1,234,567.50.
          if (i > start && (dot - i) % 3 == 0) grouped.push_back(',');
          grouped.push_back(s[i]);
        }
        grouped.append(s, dot, std::string::npos);
        s = std::move(grouped);
      }
      return s;
    }
    case 'e': {
      // %E counts the decimals after the first digit, so `p` significant digits need p - 1 of
      // them.
      int p = precision < 0 ? 15 : std::clamp(precision, 1, 18);
      // d.dddE+ddd with `p` significant digits and a 3-digit exponent
      std::snprintf(buf, sizeof buf, "%.*E", p - 1, v);
      std::string s = buf;
      return WithExponent(s, true);
      return s;
    }
    default: {  // 'g'
      int p = precision < 0 ? 15 : std::clamp(precision, 1, 18);
      std::snprintf(buf, sizeof buf, "%.*G", p, v);
      std::string s = buf;
      return WithExponent(s, false);
      return s;
    }
  }
}

}  // namespace

std::string FormatArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) BadFormat(fmt);
    if (fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Reads digits at `i` and tells whether there were any; with none it still stores 0. The cap
    // is tested at each digit, so the value cannot outgrow an int.
    auto readNumber = [&](int& value) -> bool {
      size_t start = i;
      long v = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        v = v * 10 + (fmt[i] - '0');
        if (v > 100000) BadFormat(fmt);
        ++i;
      }
      value = static_cast<int>(v);
      return i > start;
    };
    int number = 0;
    size_t save = i;
    // Digits are an argument index only if a ':' follows; otherwise `i` goes back and the same
    // digits are read as the width. An index also moves the sequence: after "%1:s" the next plain
    // directive takes argument 2, counting from 0.
    if (readNumber(number) && i < fmt.size() && fmt[i] == ':') {
      next = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= fmt.size()) BadFormat(fmt);
    char type = fmt[i++];
    // Setting bit 0x20 lowers an ASCII letter, so both cases of a type act alike.
    char lower = static_cast<char>(type | 0x20);
    if (next >= args.size()) BadFormat(fmt);
    const FormatArg& a = args[next++];
    std::string piece;
    using K = FormatArg::Kind;
    switch (lower) {
      case 'd':
        if (a.kind() == K::Int || a.kind() == K::Char) piece = std::to_string(a.AsInt());
        else if (a.kind() == K::UInt) piece = std::to_string(a.AsUInt());
        else BadFormat(fmt);
        piece = ZeroPad(piece, precision);
        break;
      case 'u':
        // A signed argument is cut to its low 32 bits, so -1 prints as 4294967295; a UInt keeps
        // all 64.
        if (a.kind() == K::Int || a.kind() == K::Char) piece = std::to_string(static_cast<uint32_t>(a.AsInt()));
        else if (a.kind() == K::UInt) piece = std::to_string(a.AsUInt());
        else BadFormat(fmt);
        piece = ZeroPad(piece, precision);
        break;
      case 'x': {
        uint64_t v;
        // A negative value shows its 64-bit two's complement pattern: -1 gives sixteen F digits.
        if (a.kind() == K::Int || a.kind() == K::Char) v = static_cast<uint64_t>(a.AsInt());
        else if (a.kind() == K::UInt) v = a.AsUInt();
        else BadFormat(fmt);
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
        piece.assign(buf, r.ptr);
        for (auto& ch : piece) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        piece = ZeroPad(piece, precision);
        break;
      }
      case 's':
        if (a.kind() == K::Text) piece = a.AsText();
        else if (a.kind() == K::Char) piece = std::string(1, static_cast<char>(a.AsInt()));
        else BadFormat(fmt);
        if (precision >= 0 && static_cast<int>(piece.size()) > precision) piece.resize(precision);
        break;
      case 'c':
        if (a.kind() == K::Char || a.kind() == K::Int) piece = std::string(1, static_cast<char>(a.AsInt()));
        else if (a.kind() == K::Text) piece = a.AsText();
        else BadFormat(fmt);
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        double v;
        if (a.kind() == K::Float) v = a.AsFloat();
        else if (a.kind() == K::Int) v = static_cast<double>(a.AsInt());
        else if (a.kind() == K::UInt) v = static_cast<double>(a.AsUInt());
        else BadFormat(fmt);
        piece = FloatText(lower, v, precision);
        break;
      }
      default:
        BadFormat(fmt);
    }
    if (static_cast<int>(piece.size()) < width) {
      std::string pad(width - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}
