/*
 * Implements signed integers of unlimited size as a sign flag plus a magnitude of 32-bit limbs,
 * least significant limb first. The free functions do the unsigned work on trimmed magnitudes; the
 * members settle the signs and build results through a constructor that restores the canonical
 * form. Bitwise operations pass through two's complement and back. Modular and GF(2) polynomial
 * operations keep derived data in a cache on the modulus object, created on demand and guarded by
 * its own lock, and a modulus must be prepared before BarrettReduce. Changing the value by
 * assignment drops or replaces that cache.
 */
#include "CRBigInteger.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Strings.h"

namespace {

using Mag = std::vector<uint32_t>;

const char* const SInvalidInputArgs = "Invalid input arguments";
const char* const SValueNegativeUnderflow = "Value negative underflow";
const char* const SRadixRange = "Radix must be in following range: [2..36]";
const char* const SOnlyPositiveExponent = "Only positive exponent is allowed";
const char* const SNoInverse = "The BigInteger value has no inverse";

[[noreturn]] void Raise(const char* message) { throw Exception(message); }

// Establishes the form the other helpers rely on: no zero limbs at the top, and at least one limb.
// {5, 0, 0} becomes {5} and an empty vector becomes {0}.
void Trim(Mag& a) {
  while (a.size() > 1 && a.back() == 0) a.pop_back();
  if (a.empty()) a.push_back(0);
}

// Valid only for trimmed input; {0, 0} would not be recognised as zero.
bool MagIsZero(const Mag& a) { return a.size() == 1 && a[0] == 0; }

// Because both sides are trimmed, the one with more limbs is larger. At equal length the highest
// differing limb decides.
int CmpMag(const Mag& a, const Mag& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Mag AddMag(const Mag& a, const Mag& b) {
  const Mag& lo = a.size() < b.size() ? a : b;
  const Mag& hi = a.size() < b.size() ? b : a;
  // The extra limb takes the final carry: {FFFFFFFF} + {1} gives {0, 1}. If there is no carry,
  // Trim removes it.
  Mag r(hi.size() + 1, 0);
  uint64_t carry = 0;
  for (size_t i = 0; i < hi.size(); ++i) {
    uint64_t s = static_cast<uint64_t>(hi[i]) + (i < lo.size() ? lo[i] : 0) + carry;
    r[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  r[hi.size()] = static_cast<uint32_t>(carry);
  Trim(r);
  return r;
}

// a - b for a >= b.
Mag SubMag(const Mag& a, const Mag& b) {
  // With a >= b no borrow is left at the end, and the result needs no more limbs than a.
  Mag r(a.size(), 0);
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t d = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    // Adding 2^32 after a borrow brings the limb back into range. For {0, 1} - {1} the first
    // difference is -1 and is stored as FFFFFFFF, the borrow then clears the upper limb, and Trim
    // drops it.
    r[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  Trim(r);
  return r;
}

Mag MulMag(const Mag& a, const Mag& b) {
  Mag r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      // Cannot overflow: the largest product plus the two largest 32-bit addends is exactly 2^64 -
      // 1.
      uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    // The row's carry goes just above the limbs written so far. That limb is still zero, so the
    // loop stores the carry and ends.
    size_t k = i + b.size();
    while (carry) {
      uint64_t t = static_cast<uint64_t>(r[k]) + carry;
      r[k++] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  Trim(r);
  return r;
}

// a * m + add, in place.
void MulAddSmall(Mag& a, uint32_t m, uint32_t add) {
  // The addend starts as the carry into the lowest limb, so one pass both multiplies and adds.
  // Parsing uses this to append a digit: 12 * 10 + 3 = 123.
  uint64_t carry = add;
  for (auto& limb : a) {
    uint64_t t = static_cast<uint64_t>(limb) * m + carry;
    limb = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry) a.push_back(static_cast<uint32_t>(carry));
  Trim(a);
}

uint32_t DivSmall(const Mag& a, uint32_t d, Mag& q) {
  if (d == 0) throw EZeroDivide("Division by zero");
  // This clears q before a is read, so q must not be the same vector as a.
  q.assign(a.size(), 0);
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    // rem is always below d, so the quotient of this 64-bit value fits in one limb.
    uint64_t cur = (rem << 32) | a[i];
    q[i] = static_cast<uint32_t>(cur / d);
    rem = cur % d;
  }
  Trim(q);
  return static_cast<uint32_t>(rem);
}

Mag ShlMag(const Mag& a, size_t n) {
  size_t words = n / 32, bits = n % 32;
  // The spare top limb receives the bits pushed out of the highest one. Shifting {1} by 100 means
  // 3 whole limbs and 4 bits, giving {0, 0, 0, 16}.
  Mag r(a.size() + words + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t v = static_cast<uint64_t>(a[i]) << bits;
    r[i + words] |= static_cast<uint32_t>(v);
    r[i + words + 1] |= static_cast<uint32_t>(v >> 32);
  }
  Trim(r);
  return r;
}

Mag ShrMag(const Mag& a, size_t n) {
  size_t words = n / 32, bits = n % 32;
  // The shift moves out every limb, so the result is zero.
  if (words >= a.size()) return Mag{0};
  Mag r(a.size() - words, 0);
  for (size_t i = 0; i < r.size(); ++i) {
    // Joins the limb with its upper neighbour in 64 bits. This also works when bits is 0, where
    // combining two 32-bit halves would need an undefined shift by 32.
    uint64_t v = a[i + words];
    if (i + words + 1 < a.size()) v |= static_cast<uint64_t>(a[i + words + 1]) << 32;
    r[i] = static_cast<uint32_t>(v >> bits);
  }
  Trim(r);
  return r;
}

// Long division of magnitudes (normalised schoolbook division).
void DivModMag(const Mag& a, const Mag& b, Mag& q, Mag& r) {
  if (MagIsZero(b)) throw EZeroDivide("Division by zero");
  // A smaller dividend is its own remainder. Past this point a has at least as many limbs as b,
  // which the limb counts below depend on.
  if (CmpMag(a, b) < 0) {
    q = Mag{0};
    r = a;
    return;
  }
  // The general path reads the second-highest divisor limb, so a divisor of one limb has to be
  // handled here.
  if (b.size() == 1) {
    uint32_t rem = DivSmall(a, b[0], q);
    r = Mag{rem};
    return;
  }
  // Shifting both operands until the divisor's top bit is set leaves the quotient unchanged and
  // keeps the digit estimates close. Only the remainder has to be shifted back.
  int shift = __builtin_clz(b.back());
  Mag u = ShlMag(a, shift), v = ShlMag(b, shift);
  // The dividend must have exactly one limb more than a, since the first round reads u[j + n] at
  // the very top.
  if (u.size() == a.size()) u.push_back(0);
  if (u.size() < a.size() + 1) u.resize(a.size() + 1, 0);
  size_t n = v.size(), m = u.size() - n;
  q.assign(m, 0);
  for (size_t j = m; j-- > 0;) {
    // Estimates a quotient digit from the top two dividend limbs and the top divisor limb. The
    // estimate can be too large but not too small.
    uint64_t num = (static_cast<uint64_t>(u[j + n]) << 32) | u[j + n - 1];
    uint64_t qhat = num / v[n - 1];
    uint64_t rhat = num % v[n - 1];
    // Uses the next divisor limb to lower the estimate. Once rhat needs more than 32 bits the
    // second test can no longer hold, and shifting it would overflow, so the loop stops.
    while (qhat > 0xFFFFFFFFull ||
           qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat > 0xFFFFFFFFull) break;
    }
    // u[j..j+n] -= qhat * v
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      // The difference is never below -2^32, so a borrow of 1 is enough for the next limb.
      int64_t t = static_cast<int64_t>(u[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFFull);
      u[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    int64_t t = static_cast<int64_t>(u[j + n]) - borrow - static_cast<int64_t>(carry);
    u[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      // Added back: the estimate was one too large.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s = static_cast<uint64_t>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      // The carry out of this addition cancels the earlier borrow, so it is dropped by the cast to
      // 32 bits.
      u[j + n] = static_cast<uint32_t>(u[j + n] + c);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  Trim(q);
  // What is left in the low n limbs is the remainder, still scaled by the normalising shift.
  u.resize(n);
  Trim(u);
  r = ShrMag(u, shift);
}

// Zero is handled apart because __builtin_clz is undefined for it.
int HighBit(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

size_t MagBits(const Mag& a) {
  // Limbs below the top count in full: {0, 1} has 32 + 1 = 33 bits. Untrimmed input would give a
  // wrong count.
  return MagIsZero(a) ? 0 : 32 * (a.size() - 1) + HighBit(a.back());
}

// A cache's own lock cannot protect its creation, so one lock shared by all values does that. The
// function-local static is initialised on first use.
std::mutex& CacheCreateLock() {
  static std::mutex lock;
  return lock;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer that
// is about to be freed or overwritten.
void SecureZero(Mag& a) {
  volatile uint32_t* p = a.data();
  for (size_t i = 0; i < a.size(); ++i) p[i] = 0;
}

}  // namespace

TBigInteger::TBigInteger() = default;

// Results may arrive here with zero limbs on top or with a negative flag on a zero; Normalize
// corrects both, so callers need not check.
TBigInteger::TBigInteger(bool negative, Mag mag) : FNegative(negative), FMag(std::move(mag)) {
  Normalize();
}

// The cache is not copied, so a copy of a prepared modulus has to be prepared again.
TBigInteger::TBigInteger(const TBigInteger& other) : TPersistent(), FNegative(other.FNegative), FMag(other.FMag) {}

TBigInteger::TBigInteger(TBigInteger&& other) noexcept
    : TPersistent(), FNegative(other.FNegative), FMag(std::move(other.FMag)), FCache(std::move(other.FCache)) {
  // The source is left as a proper zero with one limb, because members such as ToInt64 read
  // FMag[0] without checking the size.
  other.FNegative = false;
  other.FMag = Mag{0};
}

TBigInteger& TBigInteger::operator=(const TBigInteger& other) {
  // Without this test, self-assignment would wipe the value before copying it.
  if (this != &other) {
    SecureZero(FMag);
    FNegative = other.FNegative;
    FMag = other.FMag;
    FCache.reset();  // prepared for the old value
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& other) noexcept {
  if (this != &other) {
    // Wiped before the new limbs arrive, since the assignment may release the old buffer.
    SecureZero(FMag);
    FNegative = other.FNegative;
    FMag = std::move(other.FMag);
    FCache = std::move(other.FCache);
    other.FNegative = false;
    other.FMag = Mag{0};
  }
  return *this;
}

TBigInteger::~TBigInteger() { SecureZero(FMag); }

// Another big integer is copied directly; other source types are left to the base class.
void TBigInteger::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TBigInteger*>(&source)) {
    *this = *other;
    return;
  }
  TPersistent::Assign(source);
}

void TBigInteger::Normalize() {
  Trim(FMag);
  // Zero is never negative. Compare depends on this, as it settles differing signs without looking
  // at the magnitudes.
  if (MagIsZero(FMag)) FNegative = false;
}

// Creation is locked so that concurrent callers end up with the same cache. The contents are
// guarded separately by the cache's Lock, which the caller has to take.
TBigInteger::Cache& TBigInteger::GetCache() {
  std::lock_guard<std::mutex> guard(CacheCreateLock());
  if (!FCache) FCache = std::make_unique<Cache>();
  return *FCache;
}

// ---- constructors ----

TBigInteger TBigInteger::CreateFromInt64(int64_t value) {
  // Negating in unsigned arithmetic gives the right magnitude for INT64_MIN too, namely 2^63.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return TBigInteger(value < 0, Mag{static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32)});
}

TBigInteger TBigInteger::CreateFromUInt64(uint64_t value) {
  return TBigInteger(false, Mag{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
}

TBigInteger TBigInteger::CreateFromText(std::string_view text, int radix) {
  const std::string_view s = TrimText(text);
  if (s.empty()) Raise(SInvalidInputArgs);
  bool negative = s[0] == '-';
  size_t i = negative ? 1 : 0;
  // Catches a sign with nothing after it.
  if (i >= s.size()) Raise(SInvalidInputArgs);
  while (i + 1 < s.size() && s[i] == '0') ++i;
  Mag mag{0};
  for (; i < s.size(); ++i) {
    const char c = AsciiUpperChar(s[i]);
    // The starting value is far above the usual radixes, so a character that is neither digit nor
    // letter fails the test below. Letters continue after 9: 'A' is 65, and 65 - 55 = 10.
    long d = 9999999;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'Z') d = c - 55;
    if (d >= radix) Raise(SInvalidInputArgs);
    MulAddSmall(mag, static_cast<uint32_t>(radix), static_cast<uint32_t>(d));
  }
  // Checked after parsing, so that "-00" is refused as well as "-0".
  if (negative && MagIsZero(mag)) Raise(SValueNegativeUnderflow);
  return TBigInteger(negative, std::move(mag));
}

TBigInteger TBigInteger::CreateFromBytes(const uint8_t* bytes, size_t length, int offset, int count) {
  // The sign tests must come first, because a negative number converted to size_t would become
  // huge.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > length)
    Raise(SInvalidInputArgs);
  // Rounds up to whole limbs and adds one, so a count of 0 still yields a limb. The constructor
  // trims the surplus.
  Mag mag((count + 3) / 4 + 1, 0);
  const uint8_t* p = bytes + offset;
  for (int k = 0; k < count; ++k) {
    // The first byte has the highest weight. For the bytes 1, 0 the 1 has fromEnd 1 and is shifted
    // by 8, giving 256.
    int fromEnd = count - 1 - k;  // byte weight 256^fromEnd
    mag[fromEnd / 4] |= static_cast<uint32_t>(p[k]) << (8 * (fromEnd % 4));
  }
  return TBigInteger(false, std::move(mag));
}

TBigInteger TBigInteger::CreateFromBytes(const std::vector<uint8_t>& bytes, int offset, int count) {
  return CreateFromBytes(bytes.data(), bytes.size(), offset, count);
}

TBigInteger TBigInteger::CreateFromByteArray(const std::vector<uint8_t>& bytes) {
  return CreateFromBytes(bytes.data(), bytes.size(), 0, static_cast<int>(bytes.size()));
}

// Here words[0] is the most significant limb and highIndex is the position of the least
// significant one, so {1, 0} with index 1 is 2^32. A negative index counts as 0, and an empty
// vector gives zero.
TBigInteger TBigInteger::CreateFromLimbs(const std::vector<uint32_t>& words, int highIndex) {
  if (highIndex < 0) highIndex = 0;
  if (static_cast<size_t>(highIndex) >= words.size() && !words.empty()) Raise(SInvalidInputArgs);
  Mag mag(highIndex + 1, 0);
  for (int i = 0; i <= highIndex && !words.empty(); ++i) mag[i] = words[highIndex - i];
  return TBigInteger(false, std::move(mag));
}

// Each byte holds two decimal digits, high half first: bytes 12 30 hex with precision 3 give 123.
// Reading stops early if the bytes run out before the precision is reached.
TBigInteger TBigInteger::CreateFromBcdDigits(int precision, const uint8_t* digits, size_t digitBytes) {
  Mag mag{0};
  for (int i = 0; i < precision; ++i) {
    size_t byte = static_cast<size_t>(i) / 2;
    if (byte >= digitBytes) break;
    uint8_t d = (i % 2 == 0) ? digits[byte] >> 4 : digits[byte] & 0x0F;
    MulAddSmall(mag, 10, d);
  }
  return TBigInteger(false, std::move(mag));
}

// Only the precision, capped at 64, and the digits are used, so the result is the digit string
// read as a whole number.
TBigInteger TBigInteger::CreateFromBcd(const TBcd& value) {
  int precision = std::min<int>(value.Precision, 64);
  return CreateFromBcdDigits(precision, value.Fraction, sizeof(value.Fraction));
}

// ---- conversions ----

std::string TBigInteger::ToStringRadix(int radix) const {
  if (radix < 2 || radix > 36) Raise(SRadixRange);
  // The digit loop would produce nothing for zero.
  if (IsZero()) return "0";
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  Mag v = FMag, q;
  while (!MagIsZero(v)) {
    // Digits come out lowest first and the sign is added last, so the whole string is reversed at
    // the end. For -26 in radix 16 it grows as "A1-" and becomes "-1A".
    uint32_t rem = DivSmall(v, static_cast<uint32_t>(radix), q);
    out.push_back(digits[rem]);
    // Makes the quotient the next dividend while keeping the two vectors distinct, as DivSmall
    // requires.
    v.swap(q);
  }
  if (FNegative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

int TBigInteger::BitCount() const {
  if (FNegative) Raise(SValueNegativeUnderflow);
  return static_cast<int>(MagBits(FMag));
}

void TBigInteger::GetBytes(std::vector<uint8_t>& bytes, int length) const {
  if (length == 0 || length < -1) Raise(SInvalidInputArgs);
  // Also rejects negative values, so the byte output below deals only with magnitudes.
  int bits = BitCount();
  if (bits == 0) {
    bytes.assign(length == -1 ? 1 : length, 0);
    return;
  }
  // Rounds up to whole bytes, so 9 bits need 2.
  int needed = (bits + 7) / 8;
  if (length == -1) length = needed;
  if (needed > length) Raise(SInvalidInputArgs);
  bytes.assign(length, 0);
  // Fills from the right end, lowest byte first; the bytes in front keep the zeros assigned above.
  for (int k = 0; k < needed; ++k)
    bytes[length - 1 - k] = static_cast<uint8_t>(FMag[k / 4] >> (8 * (k % 4)));
}

// Lowest byte first and without padding. Zero gives a single zero byte.
void TBigInteger::GetRawBytes(std::vector<uint8_t>& bytes) const {
  int bits = BitCount();
  int needed = bits == 0 ? 1 : (bits + 7) / 8;
  bytes.assign(needed, 0);
  for (int k = 0; k < needed && bits; ++k) bytes[k] = static_cast<uint8_t>(FMag[k / 4] >> (8 * (k % 4)));
}

// Pads or cuts the magnitude to count limbs, then inverts and adds one if negative: -1 in two
// limbs becomes two limbs of ones. To keep the sign readable, callers ask for more limbs than the
// magnitude has.
TBigInteger::Mag TBigInteger::ToTwos(size_t count) const {
  Mag r(count, 0);
  for (size_t i = 0; i < count && i < FMag.size(); ++i) r[i] = FMag[i];
  if (FNegative) {
    uint64_t carry = 1;
    for (auto& limb : r) {
      uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~limb)) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  return r;
}

TBigInteger TBigInteger::FromTwos(Mag limbs) {
  // The top bit is taken as the sign, so a positive value needs a clear bit above it. A lone limb
  // 80000000 would be read as negative.
  bool negative = !limbs.empty() && (limbs.back() & 0x80000000u) != 0;
  if (negative) {
    uint64_t carry = 1;
    for (auto& limb : limbs) {
      uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~limb)) + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  return TBigInteger(negative, std::move(limbs));
}

// No sign limb is added, so -1 and 4294967295 both give FFFFFFFF. The sign has to be asked for
// separately.
void TBigInteger::GetLimbs(std::vector<uint32_t>& limbs) const { limbs = ToTwos(FMag.size()); }

int TBigInteger::WriteBytesReversed(std::vector<uint8_t>& bytes, int offset) const {
  std::vector<uint8_t> minimal;
  GetMinimalBytes(minimal);
  // The target is not resized, so the room after offset is checked before anything is written. The
  // return value tells how many bytes were used.
  if (offset < 0 || static_cast<size_t>(offset) + minimal.size() > bytes.size()) Raise(SInvalidInputArgs);
  std::reverse_copy(minimal.begin(), minimal.end(), bytes.begin() + offset);
  return static_cast<int>(minimal.size());
}

void TBigInteger::ReverseBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, int offset,
                               int count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > bytes.size())
    Raise(SInvalidInputArgs);
  // The highest-weight bytes are at the end of the input, so zeros there are leading zeros of the
  // reversed result and are dropped. The bytes 0, 1, 0 give 1, 0. Non-empty input keeps at least
  // one byte.
  int top = count;
  while (top > 1 && bytes[offset + top - 1] == 0) --top;
  // Cleared before bytes is read, so out must be a different vector.
  out.clear();
  if (top == 0) {
    out.push_back(0);
    return;
  }
  for (int i = top; i-- > 0;) out.push_back(bytes[offset + i]);
}

void TBigInteger::ReverseByteArray(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  ReverseBytes(out, bytes, 0, static_cast<int>(bytes.size()));
}

int64_t TBigInteger::ToInt64() const {
  // Keeps the low 64 bits only, so larger values wrap: 2^64 + 5 gives 5. The sign is then applied
  // in unsigned arithmetic, which covers INT64_MIN.
  uint64_t v = FMag[0] | (FMag.size() > 1 ? static_cast<uint64_t>(FMag[1]) << 32 : 0);
  if (FNegative) v = 0 - v;
  return static_cast<int64_t>(v);
}

int32_t TBigInteger::ToInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(ToInt64())); }

// ---- arithmetic ----

TBigInteger TBigInteger::Add(const TBigInteger& a, const TBigInteger& b) {
  if (a.FNegative == b.FNegative) return TBigInteger(a.FNegative, AddMag(a.FMag, b.FMag));
  // With opposite signs the smaller magnitude is taken from the larger, as SubMag requires, and
  // the larger one gives the sign: -7 + 2 is -(7 - 2) = -5.
  int c = CmpMag(a.FMag, b.FMag);
  if (c == 0) return TBigInteger();
  if (c > 0) return TBigInteger(a.FNegative, SubMag(a.FMag, b.FMag));
  return TBigInteger(b.FNegative, SubMag(b.FMag, a.FMag));
}

TBigInteger TBigInteger::AddInt(const TBigInteger& a, int64_t n) { return Add(a, CreateFromInt64(n)); }

TBigInteger TBigInteger::Subtract(const TBigInteger& a, const TBigInteger& b) { return Add(a, b.Negate()); }

TBigInteger TBigInteger::SubtractInt(const TBigInteger& a, int64_t n) {
  return Subtract(a, CreateFromInt64(n));
}

// Zero times a negative number sets the negative flag here, and the constructor clears it again.
TBigInteger TBigInteger::Multiply(const TBigInteger& a, const TBigInteger& b) {
  return TBigInteger(a.FNegative != b.FNegative, MulMag(a.FMag, b.FMag));
}

TBigInteger TBigInteger::MultiplyInt(const TBigInteger& a, int64_t n) { return Multiply(a, CreateFromInt64(n)); }

TBigInteger TBigInteger::Divide(const TBigInteger& a, const TBigInteger& b) {
  Mag q, r;
  DivModMag(a.FMag, b.FMag, q, r);
  // Dividing magnitudes truncates toward zero, so -7 / 2 gives -3.
  return TBigInteger(a.FNegative != b.FNegative, std::move(q));
}

TBigInteger TBigInteger::Modulo(const TBigInteger& a, const TBigInteger& b) {
  Mag q, r;
  DivModMag(a.FMag, b.FMag, q, r);
  // Lifts the remainder of a negative dividend into [0, |b|): for -3 and 5 the magnitude remainder
  // is 3, and 5 - 3 = 2. The divisor's sign plays no part.
  if (a.FNegative && !MagIsZero(r)) r = SubMag(b.FMag, r);
  return TBigInteger(false, std::move(r));
}

TBigInteger TBigInteger::ModuloInt(const TBigInteger& a, int64_t n) { return Modulo(a, CreateFromInt64(n)); }

// Works on the magnitude and ignores the sign of a. The outputs are assigned after the division,
// so either may be the same object as a.
void TBigInteger::DivModShort(const TBigInteger& a, uint32_t divisor, TBigInteger& quotient,
                              TBigInteger& remainder) {
  Mag q;
  uint32_t r = DivSmall(a.FMag, divisor, q);
  quotient = TBigInteger(false, std::move(q));
  remainder = TBigInteger(false, Mag{r});
}

void TBigInteger::DivModLong(const TBigInteger& a, const TBigInteger& b, TBigInteger& quotient,
                             TBigInteger& remainder) {
  Mag q, r;
  DivModMag(a.FMag, b.FMag, q, r);
  quotient = TBigInteger(false, std::move(q));
  remainder = TBigInteger(false, std::move(r));
}

TBigInteger TBigInteger::Negate() const { return TBigInteger(!FNegative, FMag); }

TBigInteger TBigInteger::Abs() const { return TBigInteger(false, FMag); }

int TBigInteger::Compare(const TBigInteger& a, const TBigInteger& b) {
  if (a.FNegative != b.FNegative) return a.FNegative ? -1 : 1;
  int c = CmpMag(a.FMag, b.FMag);
  // For two negative values the larger magnitude is the smaller number, so the result is turned
  // round.
  return a.FNegative ? -c : c;
}

// ---- bits ----

TBigInteger TBigInteger::ShiftLeft(const TBigInteger& a, int n) {
  if (n < 0) return ShiftRight(a, -n);
  return TBigInteger(a.FNegative, ShlMag(a.FMag, static_cast<size_t>(n)));
}

TBigInteger TBigInteger::ShiftRight(const TBigInteger& a, int n) {
  if (n < 0) return ShiftLeft(a, -n);
  if (!a.FNegative) return TBigInteger(false, ShrMag(a.FMag, static_cast<size_t>(n)));
  // floor(-m / 2^n) = -((m - 1) >> n) - 1
  Mag m1 = SubMag(a.FMag, Mag{1});
  // For -7 shifted by 1: 7 - 1 = 6, 6 >> 1 = 3, and 3 + 1 = 4 gives -4. A non-zero magnitude is
  // certain here, since zero is never negative.
  Mag s = ShrMag(m1, static_cast<size_t>(n));
  return TBigInteger(true, AddMag(s, Mag{1}));
}

// Rounds down for negative values, so -1 stays -1 and repeated halving does not bring it to zero.
void TBigInteger::HalveInPlace() { *this = ShiftRight(*this, 1); }

void TBigInteger::SetZero() {
  FNegative = false;
  SecureZero(FMag);
  FMag = Mag{0};
  FCache.reset();
}

void TBigInteger::SetBit(int n) {
  if (n < 0) Raise(SInvalidInputArgs);
  // One limb beyond both the value and the new bit keeps that bit from being read as the sign.
  // Setting bit 31 of zero uses two limbs and gives 2147483648, not a negative number.
  size_t count = std::max(FMag.size(), static_cast<size_t>(n) / 32 + 1) + 1;
  Mag t = ToTwos(count);
  t[n / 32] |= 1u << (n % 32);
  *this = FromTwos(std::move(t));
}

bool TBigInteger::TestBit(int n) const {
  // A negative index is answered with false, whereas SetBit raises for it.
  if (n < 0) return false;
  // Above the magnitude every bit repeats the sign.
  if (static_cast<size_t>(n) / 32 >= FMag.size()) return FNegative;
  Mag t = ToTwos(FMag.size() + 1);
  return (t[n / 32] >> (n % 32)) & 1;
}

TBigInteger TBigInteger::BitOr(const TBigInteger& a, const TBigInteger& b) {
  // One limb more than the longer operand leaves room for the sign and extends the shorter operand
  // with it. BitAnd and BitXor size their limbs the same way.
  size_t n = std::max(a.FMag.size(), b.FMag.size()) + 1;
  Mag x = a.ToTwos(n), y = b.ToTwos(n);
  for (size_t i = 0; i < n; ++i) x[i] |= y[i];
  return FromTwos(std::move(x));
}

TBigInteger TBigInteger::BitAnd(const TBigInteger& a, const TBigInteger& b) {
  size_t n = std::max(a.FMag.size(), b.FMag.size()) + 1;
  Mag x = a.ToTwos(n), y = b.ToTwos(n);
  for (size_t i = 0; i < n; ++i) x[i] &= y[i];
  return FromTwos(std::move(x));
}

TBigInteger TBigInteger::BitXor(const TBigInteger& a, const TBigInteger& b) {
  size_t n = std::max(a.FMag.size(), b.FMag.size()) + 1;
  Mag x = a.ToTwos(n), y = b.ToTwos(n);
  for (size_t i = 0; i < n; ++i) x[i] ^= y[i];
  return FromTwos(std::move(x));
}

void TBigInteger::XorWith(const TBigInteger& b) { *this = BitXor(*this, b); }

// ---- number theory ----

TBigInteger TBigInteger::Gcd(const TBigInteger& a, const TBigInteger& b) {
  Mag x = a.FMag, y = b.FMag, q, r;
  // Euclid's algorithm on the magnitudes. If x is the smaller one, the first round just swaps
  // them. The gcd of 0 and 0 comes out as 0.
  while (!MagIsZero(y)) {
    DivModMag(x, y, q, r);
    x.swap(y);
    y.swap(r);
  }
  return TBigInteger(false, std::move(x));
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& a, const TBigInteger& m) {
  TBigInteger mod = m.Abs();
  if (mod.IsZero()) throw EZeroDivide("Division by zero");
  // In each round r0 and r1 equal t0 * a and t1 * a modulo mod. For 3 modulo 11 the remainders run
  // 11, 3, 2, 1 and the factors 0, 1, -3, 4, so the inverse is 4.
  TBigInteger r0 = mod, r1 = Modulo(a, mod);
  TBigInteger t0, t1 = CreateFromInt64(1);
  while (!r1.IsZero()) {
    TBigInteger q = Divide(r0, r1);
    TBigInteger r2 = Subtract(r0, Multiply(q, r1));
    TBigInteger t2 = Subtract(t0, Multiply(q, t1));
    r0 = std::move(r1);
    r1 = std::move(r2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  // The last non-zero remainder is the gcd, and an inverse exists only if it is 1.
  if (!(r0.FMag.size() == 1 && r0.FMag[0] == 1)) Raise(SNoInverse);
  // The factor can be negative, so it is moved into [0, mod).
  return Modulo(t0, mod);
}

void TBigInteger::PrepareModulus() {
  Cache& cache = GetCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  // Preparing again costs only the lock.
  if (cache.ModMu) return;
  if (FNegative || IsZero()) Raise(SInvalidInputArgs);
  // With k limbs in the modulus this is 2^(64k), a single 1 above 2k zero limbs. Its quotient by
  // the modulus is the reciprocal that lets BarrettReduce multiply instead of divide.
  Mag pow(2 * FMag.size() + 1, 0);
  pow.back() = 1;
  Mag q, r;
  DivModMag(pow, FMag, q, r);
  cache.ModMu.reset(new TBigInteger(false, std::move(q)));
  cache.Prepared = true;
}

void TBigInteger::ClearModulus() {
  if (!FCache) return;
  std::lock_guard<std::mutex> guard(FCache->Lock);
  FCache->ModMu.reset();
  // The polynomial exponents stay cached, so the object still counts as prepared if it has them.
  FCache->Prepared = !FCache->FieldExponents.empty();
}

TBigInteger TBigInteger::BarrettReduce(const TBigInteger& x, TBigInteger& m) {
  if (!m.FCache) Raise(SInvalidInputArgs);
  // Held for the whole reduction, because mu below refers to data inside the cache that
  // ClearModulus would free.
  std::lock_guard<std::mutex> guard(m.FCache->Lock);
  if (!m.FCache->ModMu) Raise(SInvalidInputArgs);
  size_t k = m.FMag.size();
  // The estimate works for non-negative values of at most 2k limbs; anything else takes the
  // ordinary division.
  if (x.FNegative || x.FMag.size() > 2 * k) return Modulo(x, m);
  const Mag& mu = m.FCache->ModMu->FMag;
  Mag q1 = ShrMag(x.FMag, 32 * (k - 1));
  // q3 estimates the quotient x / m. It is never too large and at most 2 too small, so a few
  // subtractions at the end finish the job.
  Mag q3 = ShrMag(MulMag(q1, mu), 32 * (k + 1));
  // The difference still to be computed is below 3m and fits in k + 1 limbs, so higher limbs can
  // be ignored.
  auto lowLimbs = [k](Mag v) {
    if (v.size() > k + 1) v.resize(k + 1);
    Trim(v);
    return v;
  };
  Mag r1 = lowLimbs(x.FMag);
  Mag r2 = lowLimbs(MulMag(q3, m.FMag));
  Mag r;
  if (CmpMag(r1, r2) >= 0) {
    r = SubMag(r1, r2);
  } else {
    // The low parts alone may give r1 < r2. Adding 2^(32(k + 1)) makes up for the limbs cut off
    // and keeps SubMag's precondition.
    Mag b(k + 2, 0);
    b[k + 1] = 1;
    r = SubMag(AddMag(r1, b), r2);
  }
  while (CmpMag(r, m.FMag) >= 0) r = SubMag(r, m.FMag);
  return TBigInteger(false, std::move(r));
}

TBigInteger TBigInteger::ModMultiply(const TBigInteger& a, const TBigInteger& b, TBigInteger& m) {
  m.PrepareModulus();
  // Reducing both factors first keeps the product within 2k limbs, so it stays on the fast path.
  return BarrettReduce(Multiply(Modulo(a, m), Modulo(b, m)), m);
}

TBigInteger TBigInteger::ModPow(const TBigInteger& base, const TBigInteger& exponent, const TBigInteger& m) {
  if (exponent.FNegative || base.FNegative) Raise(SOnlyPositiveExponent);
  TBigInteger mod = m.Abs();
  if (mod.IsZero()) throw EZeroDivide("Division by zero");
  // The cache goes to the local copy, so the caller's modulus is left unchanged.
  mod.PrepareModulus();
  // Reducing 1 gives the right start for modulus 1, where the result must be 0. With a zero
  // exponent this value is returned as it is.
  TBigInteger result = Modulo(CreateFromInt64(1), mod);
  TBigInteger b = Modulo(base, mod);
  size_t bits = MagBits(exponent.FMag);
  for (size_t i = 0; i < bits; ++i) {
    // Takes the exponent bits from the lowest up while b is squared each round. For exponent 5,
    // binary 101, the result collects base^1 and base^4.
    if ((exponent.FMag[i / 32] >> (i % 32)) & 1) result = BarrettReduce(Multiply(result, b), mod);
    // Once b is 1 the remaining factors are 1 too, so the result is final.
    if (b.FMag.size() == 1 && b.FMag[0] == 1) break;
    b = BarrettReduce(Multiply(b, b), mod);
  }
  return result;
}

// ---- polynomials over GF(2) ----

uint64_t TBigInteger::CarrylessMul32(uint32_t a, uint32_t b) {
  // Shifted copies are combined with XOR, so nothing carries: 3 times 3 gives 5, as (x + 1)^2 =
  // x^2 + 1.
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i)
    if ((b >> i) & 1) r ^= static_cast<uint64_t>(a) << i;
  return r;
}

void TBigInteger::CarrylessMul64(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
  // Karatsuba over three 32-bit carry-less products.
  uint32_t a0 = static_cast<uint32_t>(a), a1 = static_cast<uint32_t>(a >> 32);
  uint32_t b0 = static_cast<uint32_t>(b), b1 = static_cast<uint32_t>(b >> 32);
  uint64_t lo = CarrylessMul32(a0, b0);
  uint64_t hi = CarrylessMul32(a1, b1);
  // XORing out lo and hi leaves the two cross products. They belong at bit 32, so half goes into
  // each output word.
  uint64_t mid = CarrylessMul32(a0 ^ a1, b0 ^ b1) ^ lo ^ hi;
  low = lo ^ (mid << 32);
  high = hi ^ (mid >> 32);
}

void TBigInteger::PrepareFieldExponents() {
  Cache& cache = GetCache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  // A filled list is kept. The assignments that change the value also drop or replace the cache,
  // so the list still fits.
  if (!cache.FieldExponents.empty()) return;
  std::vector<int> exps;
  if (!FNegative)
    for (size_t i = MagBits(FMag); i-- > 0;)
      if ((FMag[i / 32] >> (i % 32)) & 1) exps.push_back(static_cast<int>(i));
  // Accepts polynomials of three or five terms. A negative value has collected no exponents and
  // fails here too.
  if (exps.size() != 3 && exps.size() != 5) Raise(SInvalidInputArgs);
  cache.FieldExponents = std::move(exps);
  cache.Prepared = true;
}

std::vector<int> TBigInteger::GetFieldExponents() {
  PrepareFieldExponents();
  std::lock_guard<std::mutex> guard(FCache->Lock);
  // Returns a copy made under the lock, so the caller can use it after the lock is gone.
  return FCache->FieldExponents;
}

namespace {

Mag PolyMul(const Mag& a, const Mag& b) {
  Mag r(a.size() + b.size() + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i]) continue;
    for (size_t j = 0; j < b.size(); ++j) {
      uint64_t p = TBigInteger::CarrylessMul32(a[i], b[j]);
      // Partial products are combined with XOR, so unlike MulMag there is no carry to pass along.
      r[i + j] ^= static_cast<uint32_t>(p);
      r[i + j + 1] ^= static_cast<uint32_t>(p >> 32);
    }
  }
  Trim(r);
  return r;
}

// Bits beyond the stored limbs read as zero, while PolyFlip adds limbs as needed. PolyFlip does
// not trim, so its callers do that afterwards.
bool PolyBit(const Mag& a, size_t i) { return i / 32 < a.size() && ((a[i / 32] >> (i % 32)) & 1); }
void PolyFlip(Mag& a, size_t i) {
  if (i / 32 >= a.size()) a.resize(i / 32 + 1, 0);
  a[i / 32] ^= 1u << (i % 32);
}

Mag PolyReduceMag(Mag x, const std::vector<int>& exps) {
  if (exps.empty()) throw Exception(SInvalidInputArgs);
  size_t deg = static_cast<size_t>(exps[0]);
  // Goes from the top bit down to the degree. Each set bit is cancelled by XORing the shifted
  // polynomial, which otherwise touches only lower bits, so one pass is enough. With exponents 4,
  // 1, 0 the term x^6 flips bits 6, 3 and 2 and leaves 12.
  for (size_t i = MagBits(x); i-- > deg;) {
    if (!PolyBit(x, i)) continue;
    size_t shift = i - deg;
    for (int e : exps) PolyFlip(x, e + shift);
  }
  Trim(x);
  return x;
}

}  // namespace

TBigInteger TBigInteger::PolyReduce(const TBigInteger& x, TBigInteger& f) {
  return TBigInteger(false, PolyReduceMag(x.FMag, f.GetFieldExponents()));
}

TBigInteger TBigInteger::PolyMultiplyMod(const TBigInteger& a, const TBigInteger& b, TBigInteger& f) {
  return TBigInteger(false, PolyReduceMag(PolyMul(a.FMag, b.FMag), f.GetFieldExponents()));
}

TBigInteger TBigInteger::PolySquare(const TBigInteger& a, TBigInteger& f) {
  Mag r(a.FMag.size() * 2, 0);
  for (size_t i = 0; i < a.FMag.size(); ++i) {
    // Squaring over GF(2) makes the cross terms cancel, so it only moves bit n to bit 2n: x^3
    // becomes x^6. Each limb therefore spreads into exactly two.
    uint64_t spread = 0;
    for (int bit = 0; bit < 32; ++bit)
      if ((a.FMag[i] >> bit) & 1) spread |= 1ull << (2 * bit);
    r[2 * i] = static_cast<uint32_t>(spread);
    r[2 * i + 1] = static_cast<uint32_t>(spread >> 32);
  }
  Trim(r);
  return TBigInteger(false, PolyReduceMag(std::move(r), f.GetFieldExponents()));
}

TBigInteger TBigInteger::PolyInverse(const TBigInteger& a, TBigInteger& f) {
  std::vector<int> exps = f.GetFieldExponents();
  // Reducing first brings a below the degree of f and exposes multiples of f as zero.
  Mag u = PolyReduceMag(a.FMag, exps);
  if (MagIsZero(u)) Raise(SInvalidInputArgs);
  // Throughout the loop g1 * a equals u and g2 * a equals v modulo f, so g1 is the inverse once u
  // is 1.
  Mag v = f.FMag, g1{1}, g2{0};
  auto xorShift = [](Mag& dst, const Mag& src, size_t shift) {
    for (size_t i = MagBits(src); i-- > 0;)
      if (PolyBit(src, i)) PolyFlip(dst, i + shift);
    Trim(dst);
  };
  // Extended Euclid over GF(2)[x].
  while (!(u.size() == 1 && u[0] == 1)) {
    // u reaching zero means that a and f share a factor.
    if (MagIsZero(u)) Raise(SNoInverse);
    // The degree difference is the shift that lines up the leading terms. The swap keeps u the
    // longer one, and the XOR below then cancels its top bit.
    long j = static_cast<long>(MagBits(u)) - static_cast<long>(MagBits(v));
    if (j < 0) {
      std::swap(u, v);
      std::swap(g1, g2);
      j = -j;
    }
    xorShift(u, v, static_cast<size_t>(j));
    // Repeats the step on the factors; skipping it would break their relation to u and v.
    xorShift(g1, g2, static_cast<size_t>(j));
  }
  return TBigInteger(false, PolyReduceMag(std::move(g1), exps));
}

TBigInteger TBigInteger::PolyDivide(const TBigInteger& a, const TBigInteger& b, TBigInteger& f) {
  // Division is multiplication by the inverse, so a zero divisor raises inside PolyInverse.
  TBigInteger inv = PolyInverse(b, f);
  return PolyMultiplyMod(a, inv, f);
}
