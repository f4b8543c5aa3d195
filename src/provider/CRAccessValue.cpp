#include "provider/CRAccessValue.h"

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

#if __has_include("platform/Variant.h")
std::string OptToStr(const Variant& value) { return value.IsEmptyOrNull() ? std::string() : value.AsString(); }
int64_t OptToInt64(const Variant& value) { return value.AsInt64(); }
bool OptToBool(const Variant& value) { return value.AsBoolean(); }
bool OptIsNull(const Variant& value) { return value.IsNull(); }
bool OptIsEmpty(const Variant& value) { return value.IsEmpty(); }
bool OptIsString(const Variant& value) { return value.IsText(); }
bool OptIsInteger(const Variant& value) { return value.IsOrdinal() && (value.VarType() & varTypeMask) != varBoolean; }
bool OptIsBoolean(const Variant& value) { return (value.VarType() & varTypeMask) == varBoolean; }
Variant OptFromStr(const std::string& text) { return Variant(text); }
Variant OptFromBool(bool value) { return Variant(value); }
Variant OptFromInt(int32_t value) { return Variant(value); }
Variant OptFromInt64(int64_t value) { return Variant(static_cast<long long>(value)); }
Variant OptNull() { return Variant::Null(); }
#else
namespace {
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;
}  // namespace

std::string OptToStr(const Variant& value) {
  return std::visit(Overload{
      [](std::monostate) { return std::string(); },
      [](Variant::NullTag) { return std::string(); },
      [](bool b) { return std::string(b ? "True" : "False"); },
      [](int32_t i) { return std::to_string(i); },
      [](int64_t i) { return std::to_string(i); },
      [](double d) { return Format("%g", d); },
      [](const std::string& s) { return s; }}, value.GetData());
}

int64_t OptToInt64(const Variant& value) {
  return std::visit(Overload{
      [](std::monostate) -> int64_t { return 0; },
      [](Variant::NullTag) -> int64_t { throw EVariantError("Could not convert variant of type (Null) into type (Int64)"); },
      [](bool b) -> int64_t { return b ? -1 : 0; },
      [](int32_t i) -> int64_t { return i; },
      [](int64_t i) -> int64_t { return i; },
      [](double d) -> int64_t { return static_cast<int64_t>(d); },
      [](const std::string& s) -> int64_t {
        try { size_t n = 0; int64_t r = std::stoll(s, &n); if (n == s.size()) return r; } catch (...) {}
        throw EVariantError("Could not convert variant of type (String) into type (Int64)");
      }}, value.GetData());
}

bool OptToBool(const Variant& value) {
  if (auto* b = std::get_if<bool>(&value.GetData())) return *b;
  if (auto* s = std::get_if<std::string>(&value.GetData())) {
    if (AsciiSameText(*s, "True")) return true;
    if (AsciiSameText(*s, "False")) return false;
  }
  return OptToInt64(value) != 0;
}

bool OptIsNull(const Variant& value) { return std::holds_alternative<Variant::NullTag>(value.GetData()); }
bool OptIsEmpty(const Variant& value) { return std::holds_alternative<std::monostate>(value.GetData()); }
bool OptIsString(const Variant& value) { return std::holds_alternative<std::string>(value.GetData()); }
bool OptIsInteger(const Variant& value) {
  return std::holds_alternative<int32_t>(value.GetData()) || std::holds_alternative<int64_t>(value.GetData());
}
bool OptIsBoolean(const Variant& value) { return std::holds_alternative<bool>(value.GetData()); }

Variant OptFromStr(const std::string& text) { return Variant(text); }
Variant OptFromBool(bool value) { return Variant(value); }
Variant OptFromInt(int32_t value) { return Variant(value); }
Variant OptFromInt64(int64_t value) { return Variant(value); }
Variant OptNull() { return Variant::Null(); }
#endif

int32_t OptToInt(const Variant& value) {
  int64_t v = OptToInt64(value);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw ERangeError(Format("Value %d is out of range for a 32-bit integer", v));
  return static_cast<int32_t>(v);
}

uint8_t OptToByte(const Variant& value) {
  int64_t v = OptToInt64(value);
  if (v < 0 || v > 255) throw ERangeError(Format("Value %d is out of range for an ordinal", v));
  return static_cast<uint8_t>(v);
}
