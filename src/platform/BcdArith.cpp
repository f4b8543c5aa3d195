// Decimal arithmetic on TBcd: exact big-integer steps, then one rounding to
// the 96-bit decimal's limits.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Numbers.h"

namespace {

constexpr int kMaxScale = 28;

// An unsigned integer of any size: 32-bit limbs, least significant first,
// no high zero limbs.
class BigUnsigned {
public:
  BigUnsigned() = default;
  // Zero gets no limbs at all, which is the form that IsZero and Compare expect.
  explicit BigUnsigned(uint64_t v) {
    while (v) {
      FLimbs.push_back(static_cast<uint32_t>(v));
      v >>= 32;
    }
  }
  // Builds the number from the left, multiplying by ten before each digit: "407" is (4 * 10 + 0) *
  // 10 + 7. An empty string gives zero, and that is how BcdToDecimal reports a zero record.
  static BigUnsigned FromDigits(const std::string& digits) {
    BigUnsigned r;
    for (char c : digits) {
      r.MulSmall(10);
      r.AddSmall(static_cast<uint32_t>(c - '0'));
    }
    return r;
  }
  static BigUnsigned PowerOfTen(int n) {
    BigUnsigned r(1);
    for (int i = 0; i < n; ++i) r.MulSmall(10);
    return r;
  }
  bool IsZero() const { return FLimbs.empty(); }
  bool IsOdd() const { return !FLimbs.empty() && (FLimbs[0] & 1); }
  // Relies on the highest limb being non-zero, because __builtin_clz is undefined for 0. The limbs
  // {0, 1} give 32 + 1 = 33 bits.
  int BitLength() const {
    if (FLimbs.empty()) return 0;
    return static_cast<int>(FLimbs.size() - 1) * 32 + (32 - __builtin_clz(FLimbs.back()));
  }
  // The product plus carry fits 64 bits even for the largest limb and factor. The result is not
  // trimmed, so a factor of 0 would leave high zero limbs; the callers all pass 10.
  void MulSmall(uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& limb : FLimbs) {
      uint64_t v = static_cast<uint64_t>(limb) * m + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) FLimbs.push_back(static_cast<uint32_t>(carry));
  }
  void AddSmall(uint32_t a) {
    uint64_t carry = a;
    // Stops as soon as nothing is carried. On a zero number the loop does not run and the value
    // becomes the first limb.
    for (size_t i = 0; carry && i < FLimbs.size(); ++i) {
      uint64_t v = static_cast<uint64_t>(FLimbs[i]) + carry;
      FLimbs[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) FLimbs.push_back(static_cast<uint32_t>(carry));
  }
  // Divides in place; answers the remainder.
  uint32_t DivSmall(uint32_t d) {
    uint64_t rem = 0;
    // Goes from the highest limb down, carrying the remainder into the next one. That remainder is
    // below d, so each partial quotient fits 32 bits.
    for (size_t i = FLimbs.size(); i-- > 0;) {
      uint64_t v = (rem << 32) | FLimbs[i];
      FLimbs[i] = static_cast<uint32_t>(v / d);
      rem = v % d;
    }
    Trim();
    return static_cast<uint32_t>(rem);
  }
  // Splits off nine decimal digits at a time, lowest first, and reverses them at the end. The
  // zeros popped before that are the leading ones of the top chunk. Zero gives an empty string,
  // which Fit tests for.
  std::string ToDigits() const {
    if (IsZero()) return "";
    BigUnsigned t = *this;
    std::string out;
    while (!t.IsZero()) {
      uint32_t chunk = t.DivSmall(1000000000u);
      for (int i = 0; i < 9; ++i) {
        out.push_back(static_cast<char>('0' + chunk % 10));
        chunk /= 10;
      }
    }
    while (!out.empty() && out.back() == '0') out.pop_back();
    std::reverse(out.begin(), out.end());
    return out;
  }
  friend int Compare(const BigUnsigned& a, const BigUnsigned& b) {
    // Comparing lengths first is right only because no number keeps high zero limbs, so every
    // operation that can create them must trim.
    if (a.FLimbs.size() != b.FLimbs.size()) return a.FLimbs.size() < b.FLimbs.size() ? -1 : 1;
    for (size_t i = a.FLimbs.size(); i-- > 0;)
      if (a.FLimbs[i] != b.FLimbs[i]) return a.FLimbs[i] < b.FLimbs[i] ? -1 : 1;
    return 0;
  }
  friend BigUnsigned operator+(const BigUnsigned& a, const BigUnsigned& b) {
    BigUnsigned r;
    uint64_t carry = 0;
    for (size_t i = 0; i < std::max(a.FLimbs.size(), b.FLimbs.size()); ++i) {
      uint64_t v = carry + a.Limb(i) + b.Limb(i);
      r.FLimbs.push_back(static_cast<uint32_t>(v));
      carry = v >> 32;
    }
    if (carry) r.FLimbs.push_back(static_cast<uint32_t>(carry));
    return r;
  }
  // a - b for a >= b.
  friend BigUnsigned operator-(const BigUnsigned& a, const BigUnsigned& b) {
    BigUnsigned r;
    int64_t borrow = 0;
    for (size_t i = 0; i < a.FLimbs.size(); ++i) {
      int64_t v = static_cast<int64_t>(a.Limb(i)) - b.Limb(i) - borrow;
      // A negative difference borrows 2^32 from the next limb: 0 - 1 leaves 4294967295 here and
      // takes 1 more off the next step.
      borrow = v < 0;
      if (v < 0) v += (int64_t{1} << 32);
      r.FLimbs.push_back(static_cast<uint32_t>(v));
    }
    r.Trim();
    return r;
  }
  friend BigUnsigned operator*(const BigUnsigned& a, const BigUnsigned& b) {
    BigUnsigned r;
    if (a.IsZero() || b.IsZero()) return r;
    r.FLimbs.assign(a.FLimbs.size() + b.FLimbs.size(), 0);
    for (size_t i = 0; i < a.FLimbs.size(); ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.FLimbs.size(); ++j) {
        // The sum cannot overflow: at the largest values, (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly
        // 2^64 - 1.
        uint64_t v = static_cast<uint64_t>(a.FLimbs[i]) * b.FLimbs[j] + r.FLimbs[i + j] + carry;
        r.FLimbs[i + j] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
      // Earlier rows have not reached this limb yet, so the carry can be assigned rather than
      // added.
      r.FLimbs[i + b.FLimbs.size()] = static_cast<uint32_t>(carry);
    }
    r.Trim();
    return r;
  }
  // Quotient and remainder of a / d, d not zero (shift and subtract).
  static void DivMod(const BigUnsigned& a, const BigUnsigned& d, BigUnsigned& q, BigUnsigned& rem) {
    q = BigUnsigned();
    rem = BigUnsigned();
    int bits = a.BitLength();
    q.FLimbs.assign(a.FLimbs.size(), 0);
    for (int i = bits - 1; i >= 0; --i) {
      rem.ShiftLeftOne();
      if ((a.FLimbs[static_cast<size_t>(i / 32)] >> (i % 32)) & 1) rem.AddSmall(1);
      if (Compare(rem, d) >= 0) {
        rem = rem - d;
        q.FLimbs[static_cast<size_t>(i / 32)] |= 1u << (i % 32);
      }
    }
    q.Trim();
  }

private:
  // Limbs past the end read as zero, which lets addition and subtraction work on numbers of
  // different lengths.
  uint64_t Limb(size_t i) const { return i < FLimbs.size() ? FLimbs[i] : 0; }
  void ShiftLeftOne() {
    uint32_t carry = 0;
    for (uint32_t& limb : FLimbs) {
      uint32_t next = limb >> 31;
      limb = (limb << 1) | carry;
      carry = next;
    }
    if (carry) FLimbs.push_back(carry);
  }
  void Trim() {
    while (!FLimbs.empty() && FLimbs.back() == 0) FLimbs.pop_back();
  }
  std::vector<uint32_t> FLimbs;
};

// value = (-1)^Negative * Magnitude * 10^-Scale
struct ExactDecimal {
  bool Negative = false;
  BigUnsigned Magnitude;
  int Scale = 0;
};

ExactDecimal FromBcd(const TBcd& value) {
  TDecimalText d = BcdToDecimal(value);
  ExactDecimal r;
  r.Negative = d.Negative;
  r.Magnitude = BigUnsigned::FromDigits(d.Digits);
  // Keeps the fraction digits as written: 1.50 arrives as "15" with exponent -1 and written scale
  // 2, so the magnitude becomes 150 at scale 2. A positive exponent also ends up in the magnitude,
  // and 1200 becomes 1200 at scale 0.
  int scale = std::max(d.WrittenScale, -d.Exponent);
  // Digits * 10^Exponent with Scale fraction digits.
  int shift = d.Exponent + scale;
  for (int i = 0; i < shift; ++i) r.Magnitude.MulSmall(10);
  r.Scale = scale;
  return r;
}

// Magnitude / 10^k rounded half to even.
BigUnsigned RoundDown(const BigUnsigned& m, int k) {
  if (k <= 0) return m;
  BigUnsigned q, rem;
  BigUnsigned p = BigUnsigned::PowerOfTen(k);
  BigUnsigned::DivMod(m, p, q, rem);
  // Comparing twice the remainder with the divisor finds the half without fractions. 25 / 10 is a
  // tie with an even quotient and stays 2, while 35 / 10 goes up to 4.
  BigUnsigned twice = rem + rem;
  int c = Compare(twice, p);
  if (c > 0 || (c == 0 && q.IsOdd())) q.AddSmall(1);
  return q;
}

// Rounds to the 96-bit decimal's limits and makes the record.
TBcd Fit(const ExactDecimal& x, bool stripZeros) {
  int k = std::max(0, x.Scale - kMaxScale);
  BigUnsigned m = RoundDown(x.Magnitude, k);
  while (m.BitLength() > 96) {
    if (k >= x.Scale) throw EOverflow("Decimal overflow");
    ++k;
    // Each attempt rounds the original magnitude again, since rounding an already rounded value
    // could go wrong: 149 cut by two digits is 1, but by way of 15 it would become 2.
    m = RoundDown(x.Magnitude, k);
  }
  int scale = x.Scale - k;
  if (stripZeros) {
    while (scale > 0) {
      // DivSmall changes its object, so the division is tried on a copy, and m is replaced only
      // when the digit removed was a zero.
      BigUnsigned t = m;
      if (t.DivSmall(10) != 0) break;
      m = t;
      --scale;
    }
  }
  TDecimalText d;
  d.Digits = m.ToDigits();
  // A result that rounds or cancels to zero loses its minus sign here.
  d.Negative = x.Negative && !d.Digits.empty();
  d.Exponent = -scale;
  // Trailing zeros of Digits move into the exponent (the text form's rule).
  while (!d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
    ++d.Exponent;
  }
  if (d.Digits.empty()) d.Exponent = 0;
  d.WrittenScale = scale;
  TBcd r;
  if (!DecimalToBcd(d, scale, r)) throw EOverflow("Decimal overflow");
  return r;
}

void Align(ExactDecimal& a, ExactDecimal& b) {
  while (a.Scale < b.Scale) a.Magnitude.MulSmall(10), ++a.Scale;
  while (b.Scale < a.Scale) b.Magnitude.MulSmall(10), ++b.Scale;
}

// Takes its operands by value because Align changes them. With different signs the smaller
// magnitude is subtracted from the larger, as operator- requires, and the result takes the sign of
// the larger.
TBcd AddSigned(ExactDecimal a, ExactDecimal b) {
  Align(a, b);
  ExactDecimal r;
  r.Scale = a.Scale;
  if (a.Negative == b.Negative) {
    r.Magnitude = a.Magnitude + b.Magnitude;
    r.Negative = a.Negative;
  } else if (Compare(a.Magnitude, b.Magnitude) >= 0) {
    r.Magnitude = a.Magnitude - b.Magnitude;
    r.Negative = a.Negative;
  } else {
    r.Magnitude = b.Magnitude - a.Magnitude;
    r.Negative = b.Negative;
  }
  return Fit(r, false);
}

}  // namespace

TBcd BcdAdd(const TBcd& a, const TBcd& b) { return AddSigned(FromBcd(a), FromBcd(b)); }

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  ExactDecimal nb = FromBcd(b);
  // Subtraction is addition with the second sign flipped. This also flips a zero, which does no
  // harm because Fit clears the sign of a zero result.
  nb.Negative = !nb.Negative;
  return AddSigned(FromBcd(a), nb);
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  ExactDecimal x = FromBcd(a), y = FromBcd(b);
  ExactDecimal r;
  r.Negative = x.Negative != y.Negative;
  r.Magnitude = x.Magnitude * y.Magnitude;
  // The scales add up and zeros are kept, so 1.50 * 2.0 is 3000 at scale 3, or 3.000.
  r.Scale = x.Scale + y.Scale;
  return Fit(r, false);
}

TBcd BcdDivide(const TBcd& a, const TBcd& b) {
  ExactDecimal x = FromBcd(a), y = FromBcd(b);
  if (y.Magnitude.IsZero()) throw EZeroDivide("Division by zero");
  // x / y at kMaxScale fraction digits plus one guard step: the quotient of
  // Mx * 10^(Sy + S) by My * 10^Sx, rounded once by Fit.
  int s = kMaxScale + 2;
  BigUnsigned num = x.Magnitude, den = y.Magnitude;
  // A dividend with far more places than the divisor makes the shift negative. The divisor is then
  // scaled up instead, which keeps both sides whole numbers.
  int numShift = y.Scale + s - x.Scale;
  if (numShift >= 0) num = num * BigUnsigned::PowerOfTen(numShift);
  else den = den * BigUnsigned::PowerOfTen(-numShift);
  BigUnsigned q, rem;
  BigUnsigned::DivMod(num, den, q, rem);
  // Keep the remainder's information as a sticky last digit so that the
  // rounding in Fit sees a value above the half when there was one.
  q.MulSmall(10);
  // The extra digit puts the quotient at scale 31, so Fit drops at least three digits. If these
  // are 501 the value lies above the half and rounds up; without the 1 they would be 500, a tie
  // that could round down to an even digit.
  if (!rem.IsZero()) q.AddSmall(1);
  ExactDecimal r;
  r.Negative = x.Negative != y.Negative;
  r.Magnitude = q;
  r.Scale = s + 1;
  // Zeros are stripped only for quotients, because the working scale fills them in: 6 / 4 comes
  // out as 1.5, not with 28 places.
  return Fit(r, true);
}
