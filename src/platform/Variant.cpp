/*
 * Implements the Variant value: its storage, its conversions between kinds, its arrays and its
 * comparison. FType names the kind; numbers lie in FData, while text, array data and custom
 * payloads lie in FText, and the two must agree. The As... methods switch on FType and AsType
 * picks among them; kinds they do not know go through CustomCast to a descriptor found in a
 * mutex-guarded registry, where the decimal kind is also entered. Arrays are shared between copies
 * until one is written. Comparison first sorts out arrays, references, custom kinds and text, then
 * compares numbers, exactly where it can.
 */
#include "platform/Variant.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// Date text. The one place where a date Variant meets text.

namespace {

std::string DateToText(double value);
bool TextToDate(std::string_view text, double& value);

}  // namespace

// ---------------------------------------------------------------------------
// Custom kind registry.

namespace {

// A kind's code is varFirstCustom plus its place in Types, so entries must not move: a removed
// kind leaves a null that a later one may fill.
struct Registry {
  std::mutex Lock;
  std::vector<const TCustomVariantType*> Types;  // index: code - varFirstCustom
};

// Built at the first call, so a descriptor that is itself a static object can register whatever
// the order in which source files are initialised.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

TCustomVariantType::TCustomVariantType() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Takes the lowest free place. With places 0 and 2 in use and 1 emptied, the new kind gets
  // varFirstCustom + 1.
  size_t slot = 0;
  while (slot < r.Types.size() && r.Types[slot] != nullptr) ++slot;
  // Tested before the vector is touched, so a refused registration leaves the registry as it was.
  if (varFirstCustom + slot > varLastCustom) throw EVariantError("Too many custom variant types have been registered");
  if (slot == r.Types.size())
    r.Types.push_back(this);
  else
    r.Types[slot] = this;
  FVarType = static_cast<TVarType>(varFirstCustom + slot);
}

TCustomVariantType::~TCustomVariantType() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  size_t slot = FVarType - varFirstCustom;
  // Emptied, not erased: erasing would shift the later descriptors to codes that their existing
  // Variants do not carry.
  if (slot < r.Types.size() && r.Types[slot] == this) r.Types[slot] = nullptr;
}

// A kind that does not override this cannot be ordered or tested for equality with its own kind.
int TCustomVariantType::Compare(const Variant&, const Variant&) const {
  throw EVariantError("Invalid variant operation");
}

// False means "no such conversion"; CustomCast and AsType turn it into a cast error that names
// both kinds. A value that merely does not fit should raise a range error instead, as the decimal
// kind does.
bool TCustomVariantType::CastTo(const Variant&, TVarType, Variant&) const { return false; }
bool TCustomVariantType::CastFrom(const Variant&, Variant&) const { return false; }

// Gives null for a code outside the custom range, never handed out, or whose descriptor is gone.
const TCustomVariantType* FindCustomVariantType(TVarType kind) {
  if (kind < varFirstCustom || kind > varLastCustom) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  size_t slot = kind - varFirstCustom;
  return slot < r.Types.size() ? r.Types[slot] : nullptr;
}

// ---------------------------------------------------------------------------
// Messages.

std::string VarTypeAsText(TVarType kind) {
  // Flags become words in front of the base kind: varArray | varByte reads "Array Byte". A base
  // that is neither built in nor registered is shown as "$" and at least four hex digits.
  std::string prefix;
  if (kind & varArray) prefix += "Array ";
  if (kind & varByRef) prefix += "Ref ";
  TVarType base = kind & varTypeMask;
  const char* name = nullptr;
  switch (base) {
    case varEmpty: name = "Empty"; break;
    case varNull: name = "Null"; break;
    case varSmallint: name = "Smallint"; break;
    case varInteger: name = "Integer"; break;
    case varSingle: name = "Single"; break;
    case varDouble: name = "Double"; break;
    case varCurrency: name = "Currency"; break;
    case varDate: name = "Date"; break;
    case varOleStr: name = "OleStr"; break;
    case varDispatch: name = "Dispatch"; break;
    case varError: name = "Error"; break;
    case varBoolean: name = "Boolean"; break;
    case varVariant: name = "Variant"; break;
    case varUnknown: name = "Unknown"; break;
    case varShortInt: name = "ShortInt"; break;
    case varByte: name = "Byte"; break;
    case varWord: name = "Word"; break;
    case varLongWord: name = "LongWord"; break;
    case varInt64: name = "Int64"; break;
    case varUInt64: name = "UInt64"; break;
    case varString: name = "String"; break;
    case varUString: name = "UnicodeString"; break;
    default:
      if (const TCustomVariantType* t = FindCustomVariantType(base)) return prefix + t->Name();
      return prefix + Format("$%.4x", base);
  }
  return prefix + name;
}

namespace {

[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                     VarTypeAsText(from), VarTypeAsText(to)));
}

// Kept apart from CastError by exception class: here the value was readable but does not fit.
// AsInteger, AsLongWord and AsType catch this class to name the kind they were asked for, so
// changing it would change their messages.
[[noreturn]] void RangeError(TVarType from, TVarType to) {
  throw EVariantOverflowError(Format("Range check error converting variant of type (%s) into type (%s)",
                                     VarTypeAsText(from), VarTypeAsText(to)));
}

[[noreturn]] void BadIndex() {
  throw EVariantBadIndexError("Variant or safe array index out of bounds");
}

bool IsSignedKind(TVarType t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}
bool IsUnsignedKind(TVarType t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }
bool IsTextKind(TVarType t) { return t == varString || t == varUString || t == varOleStr; }
bool IsWideKind(TVarType t) { return t == varUString || t == varOleStr; }

// Round to nearest, ties to even; false when out of the int64 range.
bool FloatToInt64(double v, int64_t& out) {
  if (!std::isfinite(v)) return false;
  double r = std::nearbyint(v);
  // The upper bound is 2^63 and exclusive, because INT64_MAX has no exact double. The test comes
  // before the cast, which is undefined for a value out of range.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(r);
  return true;
}

bool FloatToUInt64(double v, uint64_t& out) {
  if (!std::isfinite(v)) return false;
  double r = std::nearbyint(v);
  // Tested after rounding, so -0.4 becomes -0 and passes as 0, while -0.6 becomes -1 and is
  // refused.
  if (r < 0 || r >= 18446744073709551616.0) return false;
  out = static_cast<uint64_t>(r);
  return true;
}

// A decimal to an integer, ties to even like the other kinds.
bool BcdToInt64Even(const TBcd& v, int64_t& out) {
  TDecimalText d = BcdToDecimal(v);
  // The value is Digits times ten to the Exponent: 2.5 is "25" with -1. Just this form, one
  // decimal place ending in 5, is handled as a tie here; 2.5 gives 2, 3.5 gives 4 and -3.5 gives
  // -4.
  if (d.Exponent == -1 && !d.Digits.empty() && d.Digits.back() == '5') {
    // Exactly half: truncate, then step away from zero when that is odd.
    TDecimalText t = d;
    t.Digits.pop_back();
    t.Exponent = 0;
    // Moves trailing zeros into the exponent: 10.5 is "105", loses the 5 to become "10", and ends
    // as "1" with exponent 1.
    while (!t.Digits.empty() && t.Digits.back() == '0') {
      t.Digits.pop_back();
      ++t.Exponent;
    }
    // 0.5 leaves no digits at all, which stands for zero; the exponent is reset to match.
    if (t.Digits.empty()) t.Exponent = 0;
    int64_t q;
    if (!DecimalToScaledInt64(t, 0, q)) return false;
    if (q % 2 != 0) {
      // The step away from zero must not leave the int64 range.
      if (d.Negative ? q == INT64_MIN : q == INT64_MAX) return false;
      q += d.Negative ? -1 : 1;
    }
    out = q;
    return true;
  }
  return DecimalToScaledInt64(d, 0, out);
}

// Currency to integer, ties to even.
int64_t RoundCurrency(int64_t raw) {
  // Currency is an integer count of ten-thousandths. 2.5 is 25000: q is 2, the rest 5000, and q
  // stays as it is even. 35000 gives 4, and -35000 gives q -3 and then -4, since division
  // truncates toward zero.
  int64_t q = raw / 10000, r = raw % 10000;
  int64_t ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2 != 0))) q += raw < 0 ? -1 : 1;
  return q;
}

}  // namespace

// ---------------------------------------------------------------------------
// The decimal kind.

namespace {

// The descriptor that lets a TBcd live in a Variant. IsNumeric makes comparisons treat it as a
// number, so it meets other numbers in CompareValues and not through CastFrom.
class TFMTBcdVariantType final : public TTypedVariantType<TBcd> {
public:
  std::string Name() const override { return "FMTBcdVariantType"; }
  bool IsNumeric() const override { return true; }
  int Compare(const Variant& a, const Variant& b) const override {
    return BcdCompare(*Payload(a), *Payload(b));
  }
  // Returns false just for kinds it has no conversion to; a decimal too large for the target
  // raises the range error from here, so the caller can tell the two apart.
  bool CastTo(const Variant& source, TVarType kind, Variant& dest) const override {
    const TBcd& v = *Payload(source);
    switch (kind) {
      case varEmpty: dest = Variant(); return true;
      case varNull: dest = Variant::Null(); return true;
      case varSingle: dest = Variant(static_cast<float>(BcdToDouble(v))); return true;
      case varDouble: dest = Variant(BcdToDouble(v)); return true;
      case varDate: dest = Variant::Date(BcdToDouble(v)); return true;
      case varCurrency: {
        Currency c;
        if (!TryBcdToCurrency(v, c)) RangeError(VarType(), kind);
        dest = Variant(c);
        return true;
      }
      case varBoolean: dest = Variant(!BcdIsZero(v)); return true;
      case varString: dest = Variant(BcdToStr(v)); return true;
      case varOleStr: dest = Variant(AnsiToWide(BcdToStr(v))); return true;
      case varUString: dest = Variant::UString(AnsiToWide(BcdToStr(v))); return true;
      case varUInt64: {
        TDecimalText d = BcdToDecimal(v);
        int64_t i;
        // A negative decimal is accepted just when it rounds to zero, as -0.4 does.
        if (d.Negative) {
          if (!BcdToInt64Even(v, i) || i != 0) RangeError(VarType(), kind);
          dest = Variant(uint64_t{0});
          return true;
        }
        if (!DecimalToScaledInt64(d, 0, i)) {
          // Above the signed range: through the unsigned text.
          RoundDecimalText(d, 0);
          // Writes the exponent out as zeros, since the integer reader wants plain digits: "1844"
          // with exponent 3 becomes "1844000".
          std::string s = d.Digits + std::string(static_cast<size_t>(std::max(0, d.Exponent)), '0');
          uint64_t u;
          if (!TryStrToUInt64(s, u)) RangeError(VarType(), kind);
          dest = Variant(u);
          return true;
        }
        dest = Variant(static_cast<uint64_t>(i));
        return true;
      }
      default:
        if (IsSignedKind(kind) || IsUnsignedKind(kind)) {
          int64_t i;
          if (!BcdToInt64Even(v, i)) RangeError(VarType(), kind);
          // The int64 is an intermediate step; AsType narrows it to the requested width and does
          // that range check.
          dest = Variant(i).AsType(kind);
          return true;
        }
        return false;
    }
  }
  bool CastFrom(const Variant& source, Variant& dest) const override {
    // AsBcd raises when the source has no decimal form, so this never returns false.
    dest = Make(source.AsBcd());
    return true;
  }
};

// Never destroyed: Variants of this kind may outlive every other static.
const TFMTBcdVariantType& FMTBcdType() {
  static const TFMTBcdVariantType* type = new TFMTBcdVariantType;
  return *type;
}

}  // namespace

// The first call of any of these functions registers the kind. Its code depends on which kinds
// registered earlier, so it holds for this run and must not be stored.
TVarType VarFMTBcd() { return FMTBcdType().VarType(); }
Variant VarFMTBcdCreate(const TBcd& value) { return FMTBcdType().Make(value); }
bool VarIsFMTBcd(const Variant& v) { return v.CustomType() == &FMTBcdType(); }
TBcd VarToBcd(const Variant& v) { return v.AsBcd(); }

// ---------------------------------------------------------------------------
// Variant: lifetime.

Variant::CustomValue::CustomValue(const CustomValue& other)
    : Type(other.Type), Payload(other.Payload ? other.Type->CopyPayload(other.Payload) : nullptr) {}

Variant::CustomValue& Variant::CustomValue::operator=(const CustomValue& other) {
  if (this != &other) {
    // Copies first, because copying the payload may throw; the value held so far is given up only
    // once the copy exists.
    CustomValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant::CustomValue& Variant::CustomValue::operator=(CustomValue&& other) noexcept {
  if (this != &other) {
    // The old payload must be freed by the old Type, so this comes before Type is overwritten.
    if (Payload) Type->FreePayload(Payload);
    Type = other.Type;
    // The source is left without a payload, otherwise both destructors would free the same one.
    Payload = std::exchange(other.Payload, nullptr);
  }
  return *this;
}

Variant::CustomValue::~CustomValue() {
  if (Payload) Type->FreePayload(Payload);
}

Variant::Variant(const TBcd& v) : Variant(VarFMTBcdCreate(v)) {}

// Text and custom payloads are duplicated, but array data is held by shared pointer, so copying an
// array Variant costs no element copies. MutableArrayData separates the two at the first write.
Variant::Variant(const Variant& other) : FType(other.FType), FData(other.FData), FText(other.FText) {}

Variant::Variant(Variant&& other) noexcept
    : FType(std::exchange(other.FType, varEmpty)), FData(other.FData), FText(std::move(other.FText)) {
  // A moved-from std::variant keeps its alternative, so without this the source would be varEmpty
  // by FType and yet still answer IsCustom or ArrayData by FText.
  other.FText = std::monostate{};
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    Storage text = other.FText;  // may throw; leaves *this unchanged
    // Nothing from here on can throw, so kind and storage change together.
    FType = other.FType;
    FData = other.FData;
    FText = std::move(text);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    FType = std::exchange(other.FType, varEmpty);
    FData = other.FData;
    FText = std::move(other.FText);
    other.FText = std::monostate{};
  }
  return *this;
}

Variant::~Variant() = default;

void Variant::Clear() noexcept {
  FType = varEmpty;
  FData.I = 0;
  FText = std::monostate{};
}

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant Variant::Date(double dateTime) {
  // Stored just like a Double, in FData.D; the kind alone makes it a date.
  Variant v(dateTime);
  v.FType = varDate;
  return v;
}

Variant Variant::UString(std::u16string text) {
  // The constructor from UTF-16 text gives varOleStr; both kinds share the same storage, so
  // changing the label is enough.
  Variant v(std::move(text));
  v.FType = varUString;
  return v;
}

// Keeps the bare pointer and owns nothing: the target must outlive the Variant and all its copies.
Variant Variant::ByRef(TVarType kind, void* pointer) {
  Variant v;
  v.FType = static_cast<TVarType>(kind | varByRef);
  v.FData.P = pointer;
  return v;
}

// Takes over the payload, which is later freed through type.FreePayload; the caller must not free
// it. The descriptor is kept by address and so must outlive the Variant.
Variant Variant::MakeCustom(const TCustomVariantType& type, void* payload) {
  Variant v;
  v.FType = type.VarType();
  v.FText = CustomValue(&type, payload);
  return v;
}

bool Variant::IsText() const noexcept { return IsTextKind(FType & varTypeMask); }
bool Variant::IsOrdinal() const noexcept {
  return IsSignedKind(FType) || IsUnsignedKind(FType) || FType == varBoolean;
}
// Differs from IsFloatKind on purpose of use: Currency counts here and Date does not, while
// IsFloatKind takes Date and leaves out Currency, which is an integer inside.
bool Variant::IsFloat() const noexcept {
  return FType == varSingle || FType == varDouble || FType == varCurrency;
}
// Date and Boolean do not count as numbers here, although both convert to them. A custom kind
// decides for itself.
bool Variant::IsNumeric() const noexcept {
  if (IsSignedKind(FType) || IsUnsignedKind(FType) || IsFloat()) return true;
  const TCustomVariantType* t = CustomType();
  return t != nullptr && t->IsNumeric();
}
bool Variant::IsCustom() const noexcept { return std::holds_alternative<CustomValue>(FText); }

const std::string* Variant::StringData() const noexcept {
  return FType == varString ? std::get_if<std::string>(&FText) : nullptr;
}

const std::u16string* Variant::WideStringData() const noexcept {
  return FType == varOleStr || FType == varUString ? std::get_if<std::u16string>(&FText) : nullptr;
}

void* Variant::ByRefPointer() const noexcept { return IsByRef() ? FData.P : nullptr; }

void* Variant::CustomPayload() const noexcept {
  auto* c = std::get_if<CustomValue>(&FText);
  return c ? c->Payload : nullptr;
}

const TCustomVariantType* Variant::CustomType() const noexcept {
  auto* c = std::get_if<CustomValue>(&FText);
  return c ? c->Type : nullptr;
}

const TVarArrayData* Variant::ArrayData() const noexcept {
  auto* a = std::get_if<std::shared_ptr<TVarArrayData>>(&FText);
  return a ? a->get() : nullptr;
}

// Every write to array elements must come through here: data shared with another Variant is cloned
// first, so after b = a a write to b leaves a alone. Do not keep the reference across a copy of
// the Variant, since a write through it would then show in both.
TVarArrayData& Variant::MutableArrayData() {
  auto* a = std::get_if<std::shared_ptr<TVarArrayData>>(&FText);
  if (!a || !*a) throw EVariantError("Variant is not an array");
  if (a->use_count() > 1) *a = std::make_shared<TVarArrayData>(**a);
  return **a;
}

// ---------------------------------------------------------------------------
// Variant: conversions.

namespace {

// The converted value of a custom Variant, or the conversion error.
Variant CustomCast(const Variant& v, TVarType kind) {
  const TCustomVariantType* t = v.CustomType();
  Variant out;
  // A Variant without a descriptor, such as Null or an array, also ends here as a cast error. The
  // result must have exactly the requested kind: callers apply the same As... method to it, and
  // another custom value would send them round again.
  if (!t || !t->CastTo(v, kind, out) || out.VarType() != kind) CastError(v.VarType(), kind);
  return out;
}

}  // namespace

// Raw access to the storage for the helpers in this unit. The number readers do not look at the
// kind, so the caller must have tested it; the two text readers give null when other storage is
// held.
class VariantAccess {
public:
  static const std::string* Ansi(const Variant& v) { return std::get_if<std::string>(&v.FText); }
  static const std::u16string* Wide(const Variant& v) { return std::get_if<std::u16string>(&v.FText); }
  static int64_t I(const Variant& v) { return v.FData.I; }
  static uint64_t U(const Variant& v) { return v.FData.U; }
  static double D(const Variant& v) { return v.FData.D; }
  static float F(const Variant& v) { return v.FData.F; }
  static bool B(const Variant& v) { return v.FData.B; }
};

namespace {

using VA = VariantAccess;

// The text of a text Variant in 8-bit form.
std::string AnsiText(const Variant& v) {
  if (const std::string* s = VA::Ansi(v)) return *s;
  if (const std::u16string* w = VA::Wide(v)) return WideToAnsi(*w);
  return std::string();
}

// Tries the integer form first, because a double cannot hold every integer above 2^53. Failing
// that, a text that reads as 2.5 is rounded like a Double and gives 2. The target kind is used
// just in the error message.
int64_t TextToInt64(const Variant& v, TVarType target) {
  std::string text = AnsiText(v);
  int64_t i;
  if (TryStrToInt64(text, i)) return i;
  double d;
  if (TryStrToFloat(text, d)) {
    if (!FloatToInt64(d, i)) RangeError(v.VarType(), target);
    return i;
  }
  CastError(v.VarType(), target);
}

}  // namespace

int64_t Variant::AsInt64() const {
  switch (FType) {
    case varEmpty: return 0;
    // Signed kinds of every width are held widened to 64 bits, so one field serves them all.
    case varSmallint: case varInteger: case varShortInt: case varInt64: return FData.I;
    case varByte: case varWord: case varLongWord: return static_cast<int64_t>(FData.U);
    case varUInt64:
      if (FData.U > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) RangeError(FType, varInt64);
      return static_cast<int64_t>(FData.U);
    case varSingle: case varDouble: case varDate: {
      int64_t i;
      if (!FloatToInt64(FType == varSingle ? FData.F : FData.D, i)) RangeError(FType, varInt64);
      return i;
    }
    case varCurrency: return RoundCurrency(FData.I);
    // True is -1, all bits set, and this carries over to AsDouble, AsCurrency and AsBcd.
    case varBoolean: return FData.B ? -1 : 0;
    case varString: case varUString: case varOleStr: return TextToInt64(*this, varInt64);
    default:
      // Null gets here too and raises a cast error, whereas Empty counts as 0.
      return CustomCast(*this, varInt64).AsInt64();
  }
}

int32_t Variant::AsInteger() const {
  // Text takes its own path so that both its errors, unreadable and out of range, name varInteger
  // and not the varInt64 used on the way.
  if (IsText()) {
    int64_t v = TextToInt64(*this, varInteger);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      RangeError(FType, varInteger);
    return static_cast<int32_t>(v);
  }
  int64_t v;
  try {
    v = AsInt64();
  } catch (const EVariantOverflowError&) {
    // Raised afresh so that the message names the requested kind and not varInt64.
    RangeError(FType, varInteger);
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(FType, varInteger);
  return static_cast<int32_t>(v);
}

uint64_t Variant::AsUInt64() const {
  switch (FType) {
    case varUInt64: case varByte: case varWord: case varLongWord: return FData.U;
    case varSingle: case varDouble: case varDate: {
      uint64_t u;
      if (!FloatToUInt64(FType == varSingle ? FData.F : FData.D, u)) RangeError(FType, varUInt64);
      return u;
    }
    case varString: case varUString: case varOleStr: {
      std::string text = AnsiText(*this);
      uint64_t u;
      // The unsigned reader comes first, so text between INT64_MAX and UINT64_MAX keeps all its
      // digits instead of passing through a double.
      if (TryStrToUInt64(text, u)) return u;
      double d;
      if (TryStrToFloat(text, d)) {
        if (!FloatToUInt64(d, u)) RangeError(FType, varUInt64);
        return u;
      }
      CastError(FType, varUInt64);
    }
    default:
      if (IsCustom()) return CustomCast(*this, varUInt64).AsUInt64();
      // Empty, signed kinds, Currency and Boolean: a negative result has no unsigned form and
      // raises.
      int64_t i = AsInt64();
      if (i < 0) RangeError(FType, varUInt64);
      return static_cast<uint64_t>(i);
  }
}

uint32_t Variant::AsLongWord() const {
  uint64_t v;
  try {
    v = AsUInt64();
  } catch (const EVariantOverflowError&) {
    RangeError(FType, varLongWord);
  }
  if (v > std::numeric_limits<uint32_t>::max()) RangeError(FType, varLongWord);
  return static_cast<uint32_t>(v);
}

double Variant::AsDouble() const {
  switch (FType) {
    case varEmpty: return 0;
    case varSmallint: case varInteger: case varShortInt: case varInt64:
      return static_cast<double>(FData.I);
    case varByte: case varWord: case varLongWord: case varUInt64: return static_cast<double>(FData.U);
    case varSingle: return FData.F;
    case varDouble: case varDate: return FData.D;
    case varCurrency: return CurrencyToDouble(Currency{FData.I});
    case varBoolean: return FData.B ? -1 : 0;
    case varString: case varUString: case varOleStr: {
      double d;
      if (!TryStrToFloat(AnsiText(*this), d)) CastError(FType, varDouble);
      return d;
    }
    default:
      return CustomCast(*this, varDouble).AsDouble();
  }
}

float Variant::AsSingle() const {
  if (FType == varSingle) return FData.F;
  double d = AsDouble();
  // Only finite values are tested; infinity and NaN have a Single form and pass through.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) RangeError(FType, varSingle);
  return static_cast<float>(d);
}

Currency Variant::AsCurrency() const {
  Currency c;
  switch (FType) {
    case varEmpty: return c;
    case varCurrency: return Currency{FData.I};
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
      if (!TryInt64ToCurrency(AsInt64(), c)) RangeError(FType, varCurrency);
      return c;
    case varByte: case varWord: case varLongWord: case varUInt64:
      // Tested before the cast to signed, which would turn a huge unsigned value into a negative
      // amount.
      if (FData.U > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
          !TryInt64ToCurrency(static_cast<int64_t>(FData.U), c))
        RangeError(FType, varCurrency);
      return c;
    case varSingle: case varDouble: case varDate:
      if (!TryDoubleToCurrency(AsDouble(), c)) RangeError(FType, varCurrency);
      return c;
    case varString: case varUString: case varOleStr: {
      std::string text = AnsiText(*this);
      if (TryStrToCurr(text, c)) return c;
      double d;
      // The amount could not be read, and the float reader serves just to choose the error: a
      // valid number was out of range, anything else is not a number at all.
      if (TryStrToFloat(text, d)) RangeError(FType, varCurrency);
      CastError(FType, varCurrency);
    }
    default:
      return CustomCast(*this, varCurrency).AsCurrency();
  }
}

TBcd Variant::AsBcd() const {
  TBcd r;
  switch (FType) {
    case varEmpty: return Int64ToBcd(0);
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varBoolean:
      return Int64ToBcd(AsInt64());
    case varByte: case varWord: case varLongWord: case varUInt64: return UInt64ToBcd(FData.U);
    case varSingle: case varDouble: case varDate:
      if (!TryDoubleToBcd(AsDouble(), r)) RangeError(FType, VarFMTBcd());
      return r;
    case varCurrency: return CurrencyToBcd(Currency{FData.I});
    case varString: case varUString: case varOleStr:
      if (!TryStrToBcd(AnsiText(*this), r)) CastError(FType, VarFMTBcd());
      return r;
    default:
      // The decimal is read straight from the payload; going through CustomCast would mean a
      // detour over double and a loss of digits, which is what other custom kinds get on the next
      // line.
      if (VarIsFMTBcd(*this)) return *static_cast<const TBcd*>(CustomPayload());
      if (IsCustom()) return CustomCast(*this, varDouble).AsBcd();
      CastError(FType, VarFMTBcd());
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FData.B;
    case varSmallint: case varInteger: case varShortInt: case varInt64: case varCurrency:
      // Tests the stored value without rounding it: a Currency of 0.0001 is stored as 1 and is
      // true, although AsInt64 gives 0 for it.
      return FData.I != 0;
    case varByte: case varWord: case varLongWord: case varUInt64: return FData.U != 0;
    case varSingle: return FData.F != 0;
    case varDouble: case varDate: return FData.D != 0;
    case varString: case varUString: case varOleStr: {
      bool b;
      if (!TryStrToBool(AnsiText(*this), b)) CastError(FType, varBoolean);
      return b;
    }
    default:
      return CustomCast(*this, varBoolean).AsBoolean();
  }
}

double Variant::AsDateTime() const {
  switch (FType) {
    case varDate: return FData.D;
    case varString: case varUString: case varOleStr: {
      double d;
      // Text is read as a date, never as a day number; the other built-in kinds count as the
      // number of days through AsDouble.
      if (!TextToDate(AnsiText(*this), d)) CastError(FType, varDate);
      return d;
    }
    default:
      if (IsCustom()) return CustomCast(*this, varDate).AsDateTime();
      try {
        return AsDouble();
      } catch (const EVariantTypeCastError&) {
        CastError(FType, varDate);
      }
  }
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return std::string();
    case varSmallint: case varInteger: case varShortInt: case varInt64: return IntToStr(FData.I);
    case varByte: case varWord: case varLongWord: case varUInt64: return UIntToStr(FData.U);
    // Seven digits suit a Single. Written as the double it widens to, 0.1 would show as
    // 0.100000001490116.
    case varSingle: return FloatToStrG(FData.F, 7);
    case varDouble: return FloatToStr(FData.D);
    case varCurrency: return CurrToStr(Currency{FData.I});
    case varDate: return DateToText(FData.D);
    case varBoolean: return BoolToStr(FData.B, true);
    // Dereferenced without a test: a varString always holds a std::string in FText, which whoever
    // sets FType must keep true.
    case varString: return *VA::Ansi(*this);
    case varUString: case varOleStr: return WideToAnsi(*VA::Wide(*this));
    default:
      return CustomCast(*this, varString).AsString();
  }
}

std::u16string Variant::AsWideString() const {
  // Wide text is returned as it is. By way of AsString it would pass through the process code
  // page, and characters missing there would become "?".
  if (const std::u16string* w = VA::Wide(*this)) return *w;
  if (FType == varString) return AnsiToWide(*VA::Ansi(*this));
  if (IsCustom()) return CustomCast(*this, varOleStr).AsWideString();
  try {
    return AnsiToWide(AsString());
  } catch (const EVariantTypeCastError&) {
    CastError(FType, varOleStr);
  }
}

// Converts to any kind by calling the matching As... method, so the rounding and range rules are
// theirs. Asking for the kind already held gives a plain copy, and that includes Null and arrays.
Variant Variant::AsType(TVarType kind) const {
  if (kind == FType) return *this;
  // For the signed kinds without a method of their own: reads an int64 and tests the limits, so
  // 300 to varShortInt raises a range error naming the original source and target.
  auto narrow = [&](int64_t lo, int64_t hi) {
    int64_t v;
    try {
      v = AsInt64();
    } catch (const EVariantOverflowError&) {
      RangeError(FType, kind);
    }
    if (v < lo || v > hi) RangeError(FType, kind);
    return v;
  };
  switch (kind) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<int16_t>(narrow(INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(AsInteger());
    case varShortInt: return Variant(static_cast<int8_t>(narrow(INT8_MIN, INT8_MAX)));
    case varInt64: return Variant(AsInt64());
    case varByte: {
      uint64_t u = AsUInt64();
      if (u > UINT8_MAX) RangeError(FType, kind);
      return Variant(static_cast<uint8_t>(u));
    }
    case varWord: {
      uint64_t u = AsUInt64();
      if (u > UINT16_MAX) RangeError(FType, kind);
      return Variant(static_cast<uint16_t>(u));
    }
    case varLongWord: return Variant(AsLongWord());
    case varUInt64: return Variant(AsUInt64());
    case varSingle: return Variant(AsSingle());
    case varDouble: return Variant(AsDouble());
    case varCurrency: return Variant(AsCurrency());
    case varDate: return Date(AsDateTime());
    case varBoolean: return Variant(AsBoolean());
    case varString: return Variant(AsString());
    case varOleStr: return Variant(AsWideString());
    case varUString: return UString(AsWideString());
    default:
      break;
  }
  // Null is refused before a custom kind can see it, so CastFrom need not handle it.
  if (FType == varNull) CastError(FType, kind);
  // Between two custom kinds just the target is asked, through CastFrom; the source's CastTo is
  // not tried.
  if (const TCustomVariantType* t = FindCustomVariantType(kind)) {
    Variant out;
    if (t->CastFrom(*this, out)) return out;
  }
  CastError(FType, kind);
}

Variant::operator FormatArg() const {
  // Empty and Null format as empty text, and numbers are passed on as text too. Wide text stays
  // wide, so nothing is lost before formatting.
  if (IsEmptyOrNull()) return FormatArg(std::string());
  if (const std::u16string* w = VA::Wide(*this)) return FormatArg(*w);
  return FormatArg(AsString());
}

// The lenient reading: Null gives an empty text here, while AsString raises for it.
std::string VarToStr(const Variant& v) { return v.IsEmptyOrNull() ? std::string() : v.AsString(); }
std::u16string VarToWideStr(const Variant& v) {
  return v.IsEmptyOrNull() ? std::u16string() : v.AsWideString();
}

// ---------------------------------------------------------------------------
// Arrays.

namespace {

const TVarArrayData& ArrayOf(const Variant& v) {
  const TVarArrayData* a = v.ArrayData();
  if (!a) throw EVariantError("Variant is not an array");
  return *a;
}

// Flat element position of the indices (row-major).
size_t ElementIndex(const TVarArrayData& a, std::span<const int> indices) {
  // The number of indices must equal the number of dimensions. With bounds 0..1 and 1..3, indices
  // (1, 2) give 1 after the first dimension and 1 * 3 + (2 - 1) = 4 after the second, so the last
  // index runs fastest.
  if (indices.size() != a.Bounds.size()) BadIndex();
  size_t flat = 0;
  for (size_t d = 0; d < indices.size(); ++d) {
    const TVarArrayBound& b = a.Bounds[d];
    if (indices[d] < b.LowBound || indices[d] > b.HighBound) BadIndex();
    // Computed in 64 bits, since the distance between two int bounds can exceed the int range.
    size_t count = static_cast<size_t>(static_cast<int64_t>(b.HighBound) - b.LowBound + 1);
    flat = flat * count + static_cast<size_t>(static_cast<int64_t>(indices[d]) - b.LowBound);
  }
  return flat;
}

}  // namespace

class VariantArrayAccess {
public:
  static Variant Make(std::shared_ptr<TVarArrayData> data) {
    Variant v;
    // Reads the element kind before the next line moves data away.
    v.FType = static_cast<TVarType>(varArray | data->ElementType);
    v.FText = std::move(data);
    return v;
  }
};

namespace {

Variant MakeArray(std::shared_ptr<TVarArrayData> data);

}  // namespace

Variant VarArrayCreate(const std::vector<TVarArrayBound>& bounds, TVarType elementType) {
  // An array needs at least one dimension, and its elements cannot be arrays or references by
  // kind; nested arrays are possible as varVariant elements.
  if (bounds.empty() || (elementType & (varArray | varByRef)) != 0)
    throw EVariantError("Invalid variant array creation");
  if (elementType != varVariant && elementType != varByte && FindCustomVariantType(elementType) == nullptr &&
      !(elementType >= varSmallint && elementType <= varDate) && elementType != varBoolean &&
      elementType != varOleStr && !(elementType >= varShortInt && elementType <= varUInt64) &&
      elementType != varString && elementType != varUString)
    throw EVariantError("Invalid variant array creation");
  auto data = std::make_shared<TVarArrayData>();
  data->ElementType = elementType;
  data->Bounds = bounds;
  uint64_t total = 1;
  for (const TVarArrayBound& b : bounds) {
    // A high bound one below the low bound gives an empty dimension, as in 0..-1; anything lower
    // is refused.
    int64_t count = static_cast<int64_t>(b.HighBound) - b.LowBound + 1;
    if (count < 0) throw EVariantError("Invalid variant array creation");
    total *= static_cast<uint64_t>(count);
    // Checked after each dimension, which also keeps the product from overflowing: at most 2^31 so
    // far times at most 2^32 stays within 64 bits.
    if (total > (uint64_t{1} << 31)) throw EVariantError("Invalid variant array creation");
  }
  // Bytes are packed in Bytes and all other kinds lie in Items as Variants; just one of the two is
  // filled, and readers choose by ElementType.
  if (elementType == varByte) {
    data->Bytes.assign(total, 0);
  } else {
    // Each element starts as the zero of its kind. For a custom kind this converts the integer 0,
    // so the array cannot be created when its CastFrom refuses or raises for that.
    Variant zero;  // the empty Variant for varVariant elements
    if (elementType == varString)
      zero = Variant(std::string());
    else if (elementType == varOleStr || elementType == varUString)
      zero = Variant(std::u16string()).AsType(elementType);
    else if (elementType != varVariant)
      zero = Variant(int32_t{0}).AsType(elementType);
    data->Items.assign(total, zero);
  }
  return MakeArray(std::move(data));
}

Variant VarArrayOf(std::vector<Variant> items) {
  auto data = std::make_shared<TVarArrayData>();
  data->ElementType = varVariant;
  // An empty list gets the bounds 0..-1, a dimension with no valid index.
  data->Bounds = {TVarArrayBound{0, static_cast<int>(items.size()) - 1}};
  data->Items = std::move(items);
  return MakeArray(std::move(data));
}

Variant VarArrayOfBytes(std::vector<uint8_t>&& bytes) {
  auto data = std::make_shared<TVarArrayData>();
  data->ElementType = varByte;
  data->Bounds = {TVarArrayBound{0, static_cast<int>(bytes.size()) - 1}};
  data->Bytes = std::move(bytes);
  return MakeArray(std::move(data));
}

Variant VarArrayOfBytes(std::span<const uint8_t> bytes) {
  return VarArrayOfBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool VarIsByteArray(const Variant& v) {
  // A byte array of two or more dimensions does not count, so VarArrayBytes refuses it and it
  // cannot be compared.
  return v.VarType() == (varArray | varByte) && v.ArrayData() && v.ArrayData()->Bounds.size() == 1;
}

// The span points into the array's own storage. Keep the Variant alive and unchanged while using
// it.
std::span<const uint8_t> VarArrayBytes(const Variant& v) {
  if (!VarIsByteArray(v)) throw EVariantError("Variant is not an array of bytes");
  return v.ArrayData()->Bytes;
}

// Gives 0 for a Variant that is no array, where the bound functions below raise; those count
// dimensions from 1.
int VarArrayDimCount(const Variant& v) {
  const TVarArrayData* a = v.ArrayData();
  return a ? static_cast<int>(a->Bounds.size()) : 0;
}

int VarArrayLowBound(const Variant& v, int dim) {
  const TVarArrayData& a = ArrayOf(v);
  if (dim < 1 || dim > static_cast<int>(a.Bounds.size())) BadIndex();
  return a.Bounds[static_cast<size_t>(dim - 1)].LowBound;
}

int VarArrayHighBound(const Variant& v, int dim) {
  const TVarArrayData& a = ArrayOf(v);
  if (dim < 1 || dim > static_cast<int>(a.Bounds.size())) BadIndex();
  return a.Bounds[static_cast<size_t>(dim - 1)].HighBound;
}

Variant VarArrayGet(const Variant& v, std::span<const int> indices) {
  const TVarArrayData& a = ArrayOf(v);
  size_t i = ElementIndex(a, indices);
  if (a.ElementType == varByte) return Variant(a.Bytes[i]);
  return a.Items[i];
}

void VarArrayPut(Variant& v, const Variant& value, std::span<const int> indices) {
  // Index and element kind are checked first, so a bad index raises before the value is converted
  // or shared data cloned.
  size_t i = ElementIndex(ArrayOf(v), indices);
  TVarType element = ArrayOf(v).ElementType;
  // Convert before touching the array, so that a failed conversion leaves it as it was.
  Variant converted = element == varVariant ? value : value.AsType(element);
  // The position found above still fits, as a clone has the same bounds. When an array is stored
  // into itself, the converted copy shares the data, which forces a clone here; the element then
  // holds the old array and no cycle arises.
  TVarArrayData& a = v.MutableArrayData();
  if (element == varByte)
    a.Bytes[i] = static_cast<uint8_t>(VariantAccess::U(converted));
  else
    a.Items[i] = std::move(converted);
}

Variant VarArrayGet(const Variant& v, int index) { return VarArrayGet(v, std::span<const int>(&index, 1)); }
void VarArrayPut(Variant& v, const Variant& value, int index) {
  VarArrayPut(v, value, std::span<const int>(&index, 1));
}

// ---------------------------------------------------------------------------
// Comparison.

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

template <typename T>
int Cmp(T a, T b) {
  // Uses just the less-than operator, so NaN would come out as equal; float callers that care test
  // for it first.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An integer Variant against a double, exactly (no rounding of either).
int CompareIntegerToFloat(const Variant& i, double d, bool& ordered) {
  if (std::isnan(d)) {
    ordered = false;
    return 1;
  }
  const bool big = i.VarType() == varUInt64 && VA::U(i) > static_cast<uint64_t>(INT64_MAX);
  // These limits dispose of doubles beyond both integer ranges and of the infinities, so the casts
  // below stay defined.
  if (d >= 18446744073709551616.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double whole = std::trunc(d);
  int c;
  if (big) {
    c = whole < 0 ? 1 : Cmp(VA::U(i), static_cast<uint64_t>(whole));
  } else if (whole >= 9223372036854775808.0) {
    // The integer is at most INT64_MAX here and the double at least 2^63.
    c = -1;
  } else {
    c = Cmp(i.AsInt64(), static_cast<int64_t>(whole));
  }
  if (c != 0) return c;
  // 3 against 3.5 ties at 3 and the fraction makes the integer smaller; -3 against -3.5 ties at -3
  // and makes it larger.
  return d > whole ? -1 : (d < whole ? 1 : 0);
}

// -1, 0, 1; `ordered` false when the two are only equal or not.
int CompareValues(const Variant& a, const Variant& b, bool& ordered) {
  // Expects that the caller has dealt with Empty and Null. The order of the tests matters: each
  // group returns or raises, so the number rules at the end see just numbers and kinds without any
  // order.
  ordered = true;
  TVarType ta = a.VarType(), tb = b.VarType();
  // Arrays: byte arrays by their bytes, then length; others do not compare.
  if (a.IsArray() || b.IsArray()) {
    if (VarIsByteArray(a) && VarIsByteArray(b)) {
      auto x = VarArrayBytes(a), y = VarArrayBytes(b);
      auto order = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    throw EVariantError("Invalid variant operation");
  }
  if (a.IsByRef() || b.IsByRef()) {
    // A reference is compared by kind and address, not by what it points to, so it can be equal or
    // different but not smaller.
    ordered = false;
    return ta == tb && a.ByRefPointer() == b.ByRefPointer() ? 0 : 1;
  }
  // Custom kinds that are not numbers compare through their descriptor.
  const TCustomVariantType* ca = a.CustomType();
  const TCustomVariantType* cb = b.CustomType();
  // Two values of one kind go to its Compare directly. Otherwise a non-numeric kind tries to
  // convert the other operand, a's descriptor first. The arguments keep their order, so the sign
  // needs no turning; Sign reduces whatever Compare returns to -1, 0 or 1.
  if ((ca && !ca->IsNumeric()) || (cb && !cb->IsNumeric())) {
    if (ca && cb && ca == cb) return Sign(ca->Compare(a, b));
    Variant other;
    if (ca && !ca->IsNumeric() && ca->CastFrom(b, other)) return Sign(ca->Compare(a, other));
    if (cb && !cb->IsNumeric() && cb->CastFrom(a, other)) return Sign(cb->Compare(other, b));
    throw EVariantError("Invalid variant operation");
  }
  const bool textA = IsTextKind(ta), textB = IsTextKind(tb);
  if (textA && textB) {
    // One wide operand is enough to compare both as UTF-16, by code unit; two 8-bit texts compare
    // by byte. Neither way folds case or follows a locale.
    if (IsWideKind(ta) || IsWideKind(tb)) {
      std::u16string x = a.AsWideString(), y = b.AsWideString();
      return Sign(x.compare(y));
    }
    return Sign(VA::Ansi(a)->compare(*VA::Ansi(b)));
  }
  // The kind of the other operand decides how the text is read, so a text that cannot be read that
  // way raises a cast error instead of comparing as different.
  if (textA || textB) {
    const Variant& other = textA ? b : a;
    // True counts as -1 and therefore sorts before false.
    if (other.VarType() == varBoolean) return Cmp(a.AsBoolean() ? -1 : 0, b.AsBoolean() ? -1 : 0);
    if (other.VarType() == varDate) return Cmp(a.AsDateTime(), b.AsDateTime());
    if (!IsFloatKind(other.VarType())) return BcdCompare(a.AsBcd(), b.AsBcd());  // exact
    double x = a.AsDouble(), y = b.AsDouble();
    if (std::isnan(x) || std::isnan(y)) {
      ordered = false;
      return 1;
    }
    return Cmp(x, y);
  }
  // Numbers. Integers against floats exactly; currency and decimals against
  // floats as doubles; integers, currency and decimals among each other exactly.
  auto isInt = [](TVarType t) { return IsSignedKind(t) || IsUnsignedKind(t) || t == varBoolean; };
  // The helper wants the integer first, so the operands are swapped and the sign turned back. An
  // unordered result stays non-zero, which is all the callers test then.
  if (IsFloatKind(ta) && isInt(tb)) return -CompareIntegerToFloat(b, a.AsDouble(), ordered);
  if (isInt(ta) && IsFloatKind(tb)) return CompareIntegerToFloat(a, b.AsDouble(), ordered);
  if (IsFloatKind(ta) || IsFloatKind(tb)) {
    double x = a.AsDouble(), y = b.AsDouble();
    if (std::isnan(x) || std::isnan(y)) {
      ordered = false;
      return 1;
    }
    return Cmp(x, y);
  }
  // Custom kinds that get here are numeric. Two Currency values share one scale, so their stored
  // integers compare directly; other mixtures meet as decimals.
  if (ta == varCurrency || tb == varCurrency || ca || cb) {
    if (ta == varCurrency && tb == varCurrency) return Cmp(VA::I(a), VA::I(b));
    return BcdCompare(a.AsBcd(), b.AsBcd());
  }
  if (!isInt(ta) || !isInt(tb)) throw EVariantError("Invalid variant operation");
  // A value above INT64_MAX is greater than anything in the signed range and would raise in
  // AsInt64, so it is settled before that call.
  const bool ua = ta == varUInt64 && VA::U(a) > static_cast<uint64_t>(INT64_MAX);
  const bool ub = tb == varUInt64 && VA::U(b) > static_cast<uint64_t>(INT64_MAX);
  if (ua || ub) {
    if (ua && ub) return Cmp(VA::U(a), VA::U(b));
    return ua ? 1 : -1;
  }
  return Cmp(a.AsInt64(), b.AsInt64());
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Empty equals Empty and Null equals Null, unlike in SQL; one against the other, or against a
  // value, is different and has no order.
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return a.VarType() == b.VarType() ? vrEqual : vrNotEqual;
  bool ordered;
  int c = CompareValues(a, b, ordered);
  if (!ordered) return c == 0 ? vrEqual : vrNotEqual;
  return c < 0 ? vrLessThan : (c > 0 ? vrGreaterThan : vrEqual);
}

// Can raise, as can operator==: arrays other than byte arrays have no comparison, not even for
// equality.
bool VarSameValue(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }

int VarCompare(const Variant& a, const Variant& b) {
  // Gives Empty and Null a place for sorting: Empty comes before Null, and Null before every
  // value, so Null against 5 is 1 against 2 and gives -1.
  auto rank = [](const Variant& v) { return v.IsEmpty() ? 0 : (v.IsNull() ? 1 : 2); };
  int ra = rank(a), rb = rank(b);
  if (ra != 2 || rb != 2) return Cmp(ra, rb);
  bool ordered;
  int c = CompareValues(a, b, ordered);
  if (!ordered) {
    if (c == 0) return 0;
    // NaN against a number sorts as equal; other unordered kinds raise.
    if (a.IsNumeric() || b.IsNumeric() || a.VarType() == varDate || b.VarType() == varDate) return 0;
    // Two different references end here: they are unequal, but neither comes first.
    throw EVariantError("Invalid variant operation");
  }
  return c;
}

bool operator==(const Variant& a, const Variant& b) { return VarSameValue(a, b); }

// ---------------------------------------------------------------------------

namespace {

Variant MakeArray(std::shared_ptr<TVarArrayData> data) { return VariantArrayAccess::Make(std::move(data)); }

// A value outside the calendar raises the date formatter's EConvertError.
std::string DateToText(double value) { return DateTimeToStr(value); }

bool TextToDate(std::string_view text, double& value) { return TryStrToDateTime(text, value); }

}  // namespace

// Works on int64, so operands are rounded first: 7.5 mod 2 is 8 mod 2, which is 0. The result
// takes the sign of the dividend, so -7 mod 3 is -1. An Empty divisor counts as 0 and raises.
Variant VarMod(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  const int64_t dividend = a.AsInt64();
  const int64_t divisor = b.AsInt64();
  if (divisor == 0) throw EZeroDivide("Division by zero");
  // The remainder by -1 is 0 for every dividend, and INT64_MIN % -1 overflows in C++, which stops
  // the program on some processors.
  if (divisor == -1) return Variant(static_cast<int64_t>(0));
  return Variant(static_cast<int64_t>(dividend % divisor));
}
