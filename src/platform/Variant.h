// Variant: a tagged value of the run-time's kinds.
//
// A Variant holds one value of a kind (TVarType): empty, Null, the integers,
// the floats, currency, date, Boolean, 8-bit and UTF-16 text, arrays
// (varArray | element kind) and references (varByRef | kind, a pointer the
// Variant does not own). Further kinds are registered at run time by
// TCustomVariantType descriptors (the decimal kind below is one).
//
// Variants are values: copying copies the value. Text is held as
// std::string / std::u16string; an array is shared between copies until one
// of them changes it (copy on write), so copying a large byte array is cheap.
//
// Conversions follow the run-time's rules: numbers convert among each other
// (floats to integers round to nearest, ties to even; out of range raises),
// text parses as a number, Boolean or date when one is asked for, Empty
// converts to 0, "" or False, and Null converts to nothing (it raises).
// Failures raise EVariantTypeCastError "Could not convert variant of type
// (%s) into type (%s)" or EVariantOverflowError "Range check error
// converting variant of type (%s) into type (%s)", both EVariantError.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;
// The first code handed to a registered custom kind.
constexpr TVarType varFirstCustom = 0x010F;
constexpr TVarType varLastCustom = 0x07FF;

class EVariantTypeCastError : public EVariantError {
public:
  explicit EVariantTypeCastError(std::string message) : EVariantError(std::move(message)) {}
};
class EVariantOverflowError : public EVariantError {
public:
  explicit EVariantOverflowError(std::string message) : EVariantError(std::move(message)) {}
};
class EVariantBadIndexError : public EVariantError {
public:
  explicit EVariantBadIndexError(std::string message) : EVariantError(std::move(message)) {}
};

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant;
class TCustomVariantType;

// Low and high bound of one array dimension.
struct TVarArrayBound {
  int LowBound = 0;
  int HighBound = -1;
};

// The shared storage of an array Variant. Byte arrays keep their elements
// as bytes; every other element kind keeps Variants of that kind.
struct TVarArrayData {
  TVarType ElementType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  std::vector<uint8_t> Bytes;
  std::vector<Variant> Items;
};

class Variant {
public:
  Variant() noexcept = default;
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Kind by constructor argument.
  Variant(bool v) : FType(varBoolean) { FData.B = v; }
  Variant(int8_t v) : FType(varShortInt) { FData.I = v; }
  Variant(uint8_t v) : FType(varByte) { FData.U = v; }
  Variant(int16_t v) : FType(varSmallint) { FData.I = v; }
  Variant(uint16_t v) : FType(varWord) { FData.U = v; }
  Variant(int32_t v) : FType(varInteger) { FData.I = v; }
  Variant(uint32_t v) : FType(varLongWord) { FData.U = v; }
  Variant(long v) : FType(varInt64) { FData.I = v; }
  Variant(long long v) : FType(varInt64) { FData.I = v; }
  Variant(unsigned long v) : FType(varUInt64) { FData.U = v; }
  Variant(unsigned long long v) : FType(varUInt64) { FData.U = v; }
  Variant(float v) : FType(varSingle) { FData.F = v; }
  Variant(double v) : FType(varDouble) { FData.D = v; }
  Variant(Currency v) : FType(varCurrency) { FData.I = v.Value; }
  Variant(const char* v) : FType(varString), FText(std::string(v ? v : "")) {}
  Variant(std::string v) : FType(varString), FText(std::move(v)) {}
  Variant(std::string_view v) : FType(varString), FText(std::string(v)) {}
  // UTF-16 text is an OLE string (varOleStr) unless made with UString().
  Variant(std::u16string v) : FType(varOleStr), FText(std::move(v)) {}
  Variant(std::u16string_view v) : FType(varOleStr), FText(std::u16string(v)) {}
  Variant(const char16_t* v) : FType(varOleStr), FText(std::u16string(v ? v : u"")) {}
  Variant(const TBcd& v);  // the decimal kind, VarFMTBcd()

  static Variant Null();
  static Variant Date(double dateTime);
  static Variant UString(std::u16string text);
  // A reference of kind varByRef | kind to an object the Variant does not
  // own (0x400D carries shared objects).
  static Variant ByRef(TVarType kind, void* pointer);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsEmptyOrNull() const noexcept { return FType == varEmpty || FType == varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }
  bool IsByRef() const noexcept { return (FType & varByRef) != 0; }
  // One of the text kinds, judged by the low 12 bits.
  bool IsText() const noexcept;
  bool IsOrdinal() const noexcept;  // integer kinds and Boolean
  bool IsFloat() const noexcept;    // single, double, currency
  bool IsNumeric() const noexcept;  // integers, floats, currency, decimal
  bool IsCustom() const noexcept;
  void Clear() noexcept;

  // Conversions (see the header comment).
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint32_t AsLongWord() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  float AsSingle() const;
  Currency AsCurrency() const;
  TBcd AsBcd() const;
  bool AsBoolean() const;
  double AsDateTime() const;
  std::string AsString() const;      // 8-bit text in the process code page
  std::u16string AsWideString() const;
  // The same value converted to another kind; varByRef is not a target.
  Variant AsType(TVarType kind) const;

  // Raw access, valid for the matching kinds only.
  // The 8-bit text held, without a copy; nullptr unless the kind is
  // varString.
  const std::string* StringData() const noexcept;
  // The UTF-16 text held, without a copy; nullptr unless the kind is
  // varOleStr or varUString.
  const std::u16string* WideStringData() const noexcept;
  void* ByRefPointer() const noexcept;
  // The payload of a custom kind, nullptr for other kinds.
  void* CustomPayload() const noexcept;
  const TCustomVariantType* CustomType() const noexcept;
  // The array storage, nullptr for other kinds.
  const TVarArrayData* ArrayData() const noexcept;
  // The array storage for changes (made private to this Variant first).
  TVarArrayData& MutableArrayData();

  // Format("%s", v): the text form; Null and Empty give "".
  operator FormatArg() const;

  // Used by TCustomVariantType::MakeVariant.
  static Variant MakeCustom(const TCustomVariantType& type, void* payload);

private:
  struct CustomValue {
    const TCustomVariantType* Type = nullptr;
    void* Payload = nullptr;
    CustomValue() = default;
    CustomValue(const TCustomVariantType* type, void* payload) : Type(type), Payload(payload) {}
    CustomValue(const CustomValue& other);
    CustomValue(CustomValue&& other) noexcept
        : Type(other.Type), Payload(std::exchange(other.Payload, nullptr)) {}
    CustomValue& operator=(const CustomValue& other);
    CustomValue& operator=(CustomValue&& other) noexcept;
    ~CustomValue();
  };
  using Storage = std::variant<std::monostate, std::string, std::u16string,
                               std::shared_ptr<TVarArrayData>, CustomValue>;

  TVarType FType = varEmpty;
  union {
    int64_t I;
    uint64_t U;
    double D;
    float F;
    bool B;
    void* P;
  } FData{};
  Storage FText;

  friend class VariantAccess;
  friend class VariantArrayAccess;
};

// ---------------------------------------------------------------------------
// Custom kinds.

// One descriptor per custom kind; constructing it registers a new kind code,
// destroying it gives the code back. The payload of a custom Variant is an
// object the descriptor copies and frees. Descriptors are made once at start
// up and live as long as Variants of their kind may exist.
class TCustomVariantType {
public:
  TCustomVariantType();
  virtual ~TCustomVariantType();
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  TVarType VarType() const noexcept { return FVarType; }
  // The name used in conversion messages.
  virtual std::string Name() const = 0;

  // A copy of a payload (for a copied Variant), and freeing one.
  virtual void* CopyPayload(const void* payload) const = 0;
  virtual void FreePayload(void* payload) const noexcept = 0;
  // <0, 0, >0 for two Variants of this kind.
  virtual int Compare(const Variant& a, const Variant& b) const;
  // Converts a Variant of this kind to a standard kind; false when the
  // kind cannot be reached (the caller raises the conversion error).
  virtual bool CastTo(const Variant& source, TVarType kind, Variant& dest) const;
  // Converts a Variant of another kind to this kind; false when not possible.
  virtual bool CastFrom(const Variant& source, Variant& dest) const;
  // True when Variants of this kind compare and convert as numbers.
  virtual bool IsNumeric() const { return false; }

  // A Variant of this kind holding `payload` (ownership passes to it).
  Variant MakeVariant(void* payload) const { return Variant::MakeCustom(*this, payload); }

private:
  TVarType FVarType;
};

// A custom kind whose payload is a copyable T.
template <typename T>
class TTypedVariantType : public TCustomVariantType {
public:
  void* CopyPayload(const void* payload) const override {
    return new T(*static_cast<const T*>(payload));
  }
  void FreePayload(void* payload) const noexcept override { delete static_cast<T*>(payload); }
  Variant Make(T value) const { return MakeVariant(new T(std::move(value))); }
  // The payload of v when v is of this kind, else nullptr.
  T* Payload(const Variant& v) const {
    return v.CustomType() == this ? static_cast<T*>(v.CustomPayload()) : nullptr;
  }
};

// The descriptor registered for a kind code, nullptr when none is.
const TCustomVariantType* FindCustomVariantType(TVarType kind);

// ---------------------------------------------------------------------------
// The decimal kind (a TBcd payload); numeric in comparisons.

TVarType VarFMTBcd();
Variant VarFMTBcdCreate(const TBcd& value);
bool VarIsFMTBcd(const Variant& v);
// Any numeric or text Variant as a decimal (the same as v.AsBcd()).
TBcd VarToBcd(const Variant& v);

// ---------------------------------------------------------------------------
// Arrays.

// An array with the given bounds (one per dimension) of element kind
// `elementType` (varByte for a byte array, varVariant for Variants, or a
// simple kind whose elements start as that kind's zero).
Variant VarArrayCreate(const std::vector<TVarArrayBound>& bounds, TVarType elementType);
// A one-dimensional varVariant array indexed from 0.
Variant VarArrayOf(std::vector<Variant> items);
// A one-dimensional byte array (varArray | varByte) indexed from 0.
Variant VarArrayOfBytes(std::span<const uint8_t> bytes);
Variant VarArrayOfBytes(std::vector<uint8_t>&& bytes);
// True for a one-dimensional array of bytes.
bool VarIsByteArray(const Variant& v);
// The bytes of a byte array (EVariantError for other Variants).
std::span<const uint8_t> VarArrayBytes(const Variant& v);
int VarArrayDimCount(const Variant& v);
// dim is 1-based. EVariantBadIndexError "Variant or safe array index out
// of bounds" for a dimension outside the array.
int VarArrayLowBound(const Variant& v, int dim);
int VarArrayHighBound(const Variant& v, int dim);
// Element access by one index per dimension.
Variant VarArrayGet(const Variant& v, std::span<const int> indices);
void VarArrayPut(Variant& v, const Variant& value, std::span<const int> indices);
Variant VarArrayGet(const Variant& v, int index);
void VarArrayPut(Variant& v, const Variant& value, int index);

// ---------------------------------------------------------------------------
// Helpers.

// The kind's name in messages ("Integer", "String", "Array Byte", ...).
std::string VarTypeAsText(TVarType kind);
// Text of any Variant; Null and Empty give "".
std::string VarToStr(const Variant& v);
std::u16string VarToWideStr(const Variant& v);
// Three-way comparison by the run-time's rules: numbers numerically (exact
// for integers, currency and decimals), text with text by code units, text
// with a number as numbers, dates as day numbers. Null or Empty on one side
// only: vrNotEqual. Values that cannot be compared raise EVariantError.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
bool VarSameValue(const Variant& a, const Variant& b);
// Ordering for sorting: Empty, then Null, before every value; otherwise
// VarCompareValue (-1, 0, 1; a vrNotEqual of kinds that do not order raises).
int VarCompare(const Variant& a, const Variant& b);
bool operator==(const Variant& a, const Variant& b);

// The modulus operator of the run-time: both operands converted to 64-bit
// integers by the integer conversion (floats round to nearest, ties to
// even; text is parsed), the remainder carrying the dividend's sign. A
// zero divisor raises EZeroDivide "Division by zero"; Null on either side
// gives Null.
Variant VarMod(const Variant& a, const Variant& b);

// Arithmetic of numeric Variants (integers, Boolean as -1 and 0, floats,
// currency, decimal). Null on either side gives Null. The kind of the
// operation: decimal when either operand is one (a float enters at its 15
// significant digits; see BcdAdd for the limits); else Double when either
// is a float; else Currency when either is Currency (for + - *); else a
// 64-bit integer. "/" gives a Double unless a decimal takes part. Overflow
// raises EOverflow "Arithmetic overflow" (an integer or currency result out
// of range, an infinite Double from finite operands); a zero divisor raises
// EZeroDivide "Division by zero". Other kinds raise EVariantTypeCastError.
Variant VarAdd(const Variant& a, const Variant& b);
Variant VarSub(const Variant& a, const Variant& b);
Variant VarMul(const Variant& a, const Variant& b);
Variant VarDiv(const Variant& a, const Variant& b);
