// Signed integers of any size.
//
// Kept beside the unit tests that alone use it: the module holds none of
// it. The Access Decimal codec (JetCodecs.cpp, JetColumn.cpp, JetValue.cpp)
// keeps a Decimal's 96-bit magnitude in a 128-bit integer, which holds it
// whole.
//
// A value is a sign and a magnitude of 32-bit limbs, least significant first.
// Towards callers it shows the two's complement form: Count() significant
// limbs, and for a negative value an implied sign limb of all ones above
// them. Every operation returns a new value; only Assign, SetZero, SetBit,
// XorWith, HalveInPlace and the modulus cache change a value in place.
//
// Failures raise Exception with these messages: "Invalid input arguments",
// "Value negative underflow", "Value positive overflow",
// "Radix must be in following range: [2..36]",
// "Only positive exponent is allowed", "The BigInteger value has no inverse".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Classes.h"

class TBigInteger : public TPersistent {
  ACCESS_CLASS(TBigInteger, TPersistent)
public:
  // Zero.
  TBigInteger();
  // Values copy and move like numbers (the modulus caches are not copied).
  TBigInteger(const TBigInteger& other);
  TBigInteger(TBigInteger&& other) noexcept;
  TBigInteger& operator=(const TBigInteger& other);
  TBigInteger& operator=(TBigInteger&& other) noexcept;
  // Overwrites the limbs with zeros before releasing them.
  ~TBigInteger() override;

  // Constructors.
  static TBigInteger CreateFromInt64(int64_t value);
  static TBigInteger CreateFromUInt64(uint64_t value);
  static TBigInteger CreateCopy(const TBigInteger& other) { return other; }
  // Text in the radix, blanks (characters up to 32) around it ignored,
  // letters in either case, an optional leading "-".
  static TBigInteger CreateFromText(std::string_view text, int radix = 10);
  // An unsigned big-endian magnitude of count bytes from offset.
  static TBigInteger CreateFromBytes(const uint8_t* bytes, size_t length, int offset, int count);
  static TBigInteger CreateFromBytes(const std::vector<uint8_t>& bytes, int offset, int count);
  static TBigInteger CreateFromByteArray(const std::vector<uint8_t>& bytes);
  // Words, most significant first; highIndex is the last index used.
  static TBigInteger CreateFromLimbs(const std::vector<uint32_t>& words, int highIndex);
  // The digits of a packed decimal (two digits a byte, high nibble first) as
  // one unsigned integer; sign and decimal places are not looked at.
  static TBigInteger CreateFromBcdDigits(int precision, const uint8_t* digits, size_t digitBytes);
  static TBigInteger CreateFromBcd(const TBcd& value);

  void Assign(const TBigInteger& other) { *this = other; }
  // From another TBigInteger; other sources raise the conversion error.
  void Assign(const TPersistent& source) override;

  // Conversions.
  std::string ToString() const { return ToStringRadix(10); }
  std::string ToStringRadix(int radix) const;
  // Big-endian magnitude, left-padded with zeros to length; length -1 gives
  // the minimal bytes (one zero byte for zero).
  void GetBytes(std::vector<uint8_t>& bytes, int length) const;
  void GetMinimalBytes(std::vector<uint8_t>& bytes) const { GetBytes(bytes, -1); }
  // The magnitude's bytes, least significant first, as many as BitCount needs;
  // one zero byte for zero.
  void GetRawBytes(std::vector<uint8_t>& bytes) const;
  // The two's complement limbs below the sign limb.
  void GetLimbs(std::vector<uint32_t>& limbs) const;
  // Writes the minimal bytes least significant first at offset; answers the
  // count.
  int WriteBytesReversed(std::vector<uint8_t>& bytes, int offset) const;
  // A little-endian byte range turned into big-endian bytes, high zero bytes
  // dropped (one byte kept at least).
  static void ReverseBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, int offset, int count);
  static void ReverseByteArray(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes);
  // Bits of a non-negative value; raises "Value negative underflow" for a
  // negative one.
  int BitCount() const;
  // The low 64 bits and the lowest limb of the two's complement form.
  int64_t ToInt64() const;
  int32_t ToInt32() const;

  // Number of significant limbs of the two's complement form (at least 1).
  int Count() const { return static_cast<int>(FMag.size()); }

  // Arithmetic.
  static TBigInteger Add(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger AddInt(const TBigInteger& a, int64_t n);
  static TBigInteger Subtract(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger SubtractInt(const TBigInteger& a, int64_t n);
  static TBigInteger Multiply(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger MultiplyInt(const TBigInteger& a, int64_t n);
  // Quotient truncated toward zero.
  static TBigInteger Divide(const TBigInteger& a, const TBigInteger& b);
  // Remainder in [0, |b|).
  static TBigInteger Modulo(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger ModuloInt(const TBigInteger& a, int64_t n);
  // Magnitude division by one limb; raises EZeroDivide for 0.
  static void DivModShort(const TBigInteger& a, uint32_t divisor, TBigInteger& quotient, TBigInteger& remainder);
  // Magnitude division; raises EZeroDivide for 0.
  static void DivModLong(const TBigInteger& a, const TBigInteger& b, TBigInteger& quotient, TBigInteger& remainder);
  TBigInteger Negate() const;
  TBigInteger Abs() const;

  // Comparison (by value).
  static bool Equals(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) == 0; }
  static bool NotEquals(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) != 0; }
  static bool Greater(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) > 0; }
  static bool Less(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) < 0; }
  static bool GreaterOrEqual(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) >= 0; }
  static bool LessOrEqual(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) <= 0; }
  static int Compare(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Max(const TBigInteger& a, const TBigInteger& b) { return Less(a, b) ? b : a; }
  static TBigInteger Min(const TBigInteger& a, const TBigInteger& b) { return Greater(a, b) ? b : a; }
  bool IsNegative() const { return FNegative; }
  bool IsNotPositive() const { return FNegative || IsZero(); }
  bool IsZero() const { return FMag.size() == 1 && FMag[0] == 0; }
  bool IsOdd() const { return (FMag[0] & 1) != 0; }

  // Bits (two's complement semantics for negative values).
  static TBigInteger ShiftLeft(const TBigInteger& a, int n);
  // Floor division by 2^n: a negative value stays negative.
  static TBigInteger ShiftRight(const TBigInteger& a, int n);
  void HalveInPlace();
  void SetZero();
  void SetBit(int n);
  bool TestBit(int n) const;
  static TBigInteger BitOr(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger BitAnd(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger BitXor(const TBigInteger& a, const TBigInteger& b);
  void XorWith(const TBigInteger& b);

  // Number theory.
  static TBigInteger Gcd(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger ModInverse(const TBigInteger& a, const TBigInteger& m);
  static TBigInteger ModMultiply(const TBigInteger& a, const TBigInteger& b, TBigInteger& m);
  static TBigInteger ModPow(const TBigInteger& base, const TBigInteger& exponent, const TBigInteger& m);
  // The modulus cache for Barrett reduction (built once, under the value's lock).
  void PrepareModulus();
  void ClearModulus();
  // x mod m for 0 <= x < m^2, m prepared; raises "Invalid input arguments"
  // when m was not prepared.
  static TBigInteger BarrettReduce(const TBigInteger& x, TBigInteger& m);

  // Arithmetic on polynomials over GF(2) held in the bits of non-negative
  // values, reduced modulo a trinomial or pentanomial f.
  // The exponents of the set bits of f, highest first (3 or 5 of them, else
  // "Invalid input arguments").
  std::vector<int> GetFieldExponents();
  void PrepareFieldExponents();
  static TBigInteger PolyMultiplyMod(const TBigInteger& a, const TBigInteger& b, TBigInteger& f);
  static TBigInteger PolySquare(const TBigInteger& a, TBigInteger& f);
  static TBigInteger PolyReduce(const TBigInteger& x, TBigInteger& f);
  static TBigInteger PolyInverse(const TBigInteger& a, TBigInteger& f);
  static TBigInteger PolyDivide(const TBigInteger& a, const TBigInteger& b, TBigInteger& f);
  static uint64_t CarrylessMul32(uint32_t a, uint32_t b);
  static void CarrylessMul64(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low);

private:
  using Mag = std::vector<uint32_t>;
  TBigInteger(bool negative, Mag mag);
  void Normalize();
  static TBigInteger FromTwos(Mag limbs);
  Mag ToTwos(size_t count) const;

  struct Cache {
    std::mutex Lock;
    bool Prepared = false;
    std::unique_ptr<TBigInteger> ModMu;
    std::vector<int> FieldExponents;
  };
  Cache& GetCache();

  bool FNegative = false;
  Mag FMag{0};
  std::unique_ptr<Cache> FCache;
};
