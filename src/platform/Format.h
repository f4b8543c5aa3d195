// Type-safe printf-style formatting.
//
// Format("%s has %d rows", name, n) formats the directives
//   %[index:][-][width][.precision]type
// with type d (signed integer), u (unsigned), x/X (hexadecimal), s (text),
// f (fixed, 2 decimals by default), e (scientific), g (general, 15
// significant digits by default), n (fixed with thousands separators),
// c (character) and %% for a percent sign. Precision on d/u/x pads with
// zeros to at least that many digits; on s it cuts the text.
// A directive that does not match its argument, or a missing argument,
// raises EConvertError; the format text is never handed to the C library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class FormatArg {
public:
  enum class Kind { Int, UInt, Float, Text, Char };

  FormatArg(bool v) : FKind(Kind::Int), FInt(v ? 1 : 0) {}
  FormatArg(char v) : FKind(Kind::Char), FInt(static_cast<unsigned char>(v)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> &&
                                             !std::is_same_v<T, char> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) : FKind(Kind::Int), FInt(static_cast<int64_t>(v)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool> && !std::is_same_v<T, char16_t> &&
                                             !std::is_same_v<T, char32_t>, int> = 0>
  FormatArg(T v) : FKind(Kind::UInt), FUInt(static_cast<uint64_t>(v)) {}
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  FormatArg(T v) : FKind(Kind::Int), FInt(static_cast<int64_t>(v)) {}
  FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(float v) : FKind(Kind::Float), FFloat(v) {}
  FormatArg(long double v) : FKind(Kind::Float), FFloat(static_cast<double>(v)) {}
  FormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
  FormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
  FormatArg(const std::string& v) : FKind(Kind::Text), FText(v) {}
  // UTF-16 text is formatted in the process code page.
  FormatArg(const std::u16string& v);
  FormatArg(std::u16string_view v);
  FormatArg(const char16_t* v);

  Kind kind() const { return FKind; }
  int64_t AsInt() const { return FInt; }
  uint64_t AsUInt() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  const std::string& AsText() const { return FText; }

private:
  Kind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
  };
  std::string FText;
};

std::string FormatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  std::vector<FormatArg> list;
  list.reserve(sizeof...(Args));
  (list.emplace_back(args), ...);
  return FormatArgs(fmt, list);
}
