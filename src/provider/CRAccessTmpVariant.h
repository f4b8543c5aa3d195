// Stand-in used only until the platform's Variant is merged into this tree.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Holds one value of a fixed set of types. A default-constructed Variant is unassigned, which
// differs from Null(), and equality needs the same stored type: int32_t 1 is not equal to int64_t
// 1.
class Variant {
public:
  struct NullTag { bool operator==(const NullTag&) const = default; };
  using Data = std::variant<std::monostate, NullTag, bool, int32_t, int64_t, double, std::string>;
  Variant() = default;
  Variant(bool v) : FData(v) {}
  Variant(int32_t v) : FData(v) {}
  Variant(int64_t v) : FData(v) {}
  Variant(double v) : FData(v) {}
  // Without this overload a string literal would convert to bool. The pointer must not be null.
  Variant(const char* v) : FData(std::string(v)) {}
  Variant(std::string v) : FData(std::move(v)) {}
  static Variant Null() { Variant v; v.FData = NullTag{}; return v; }
  const Data& GetData() const { return FData; }
  bool operator==(const Variant& other) const { return FData == other.FData; }

private:
  Data FData;
};
