// Numbers, memory, time and module routines of CRFunctions.
#include "foundation/CRFunctions.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

namespace {
// The index is the exponent, so PowerOfTen may look up 0 to 18 directly.
const double kPowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
}  // namespace

// Exponents above 18 are split into steps of 18: for 40, r starts at 1e18 with 22 left, one pass
// makes it 1e36 with 4 left, and the result is 1e36 * 1e4. Results too large for a double become
// infinity.
double PowerOfTen(unsigned n) {
  if (n <= 18) return kPowersOfTen[n];
  n -= 18;
  double r = kPowersOfTen[18];
  while (n > 18) {
    n -= 18;
    r *= kPowersOfTen[18];
  }
  return r * kPowersOfTen[n];
}

void* PtrOffset(void* address, int32_t offset) { return static_cast<uint8_t*>(address) + offset; }
const void* PtrOffset(const void* address, int32_t offset) {
  return static_cast<const uint8_t*>(address) + offset;
}

int64_t PtrDiff(const void* a, const void* b) {
  // The unsigned subtraction wraps and the cast restores the sign: if a lies 8 bytes below b, the
  // result is -8.
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(a) - reinterpret_cast<uintptr_t>(b));
}

int ComparePointers(const void* a, const void* b) {
  // Compared as integers because ordering pointers into unrelated objects with < is not specified
  // by the language.
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareOffsetPointers(const void* a, int32_t offsetA, const void* b, int32_t offsetB) {
  return ComparePointers(PtrOffset(a, offsetA), PtrOffset(b, offsetB));
}

// Unsigned wrap-around keeps the interval right across a counter overflow: from 0xFFFFFFF0 to 0x10
// gives 32.
uint32_t GetTickInterval(uint32_t start, uint32_t finish) { return finish - start; }

uint64_t GetTickInterval64(uint64_t start, uint64_t finish) { return finish - start; }

// Follows the system clock, so a clock adjustment between two calls distorts the interval.
uint64_t GetTickCountMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

int GetUtcOffsetSeconds() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff);
}


uint32_t SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }

// Takes the largest factors first. For n = 360 and limit 50 it takes 5, 3 and 3, refuses 2 because
// 90 exceeds 50, and returns 45. The result can equal limit, and is 1 when no factor is taken.
int SmallFactorProduct(int n, int limit) {
  int product = 1;
  for (int f : {7, 5, 3, 2}) {
    while (n > 0 && n % f == 0) {
      if (product * static_cast<int64_t>(f) >= limit) {
        if (product * static_cast<int64_t>(f) == limit) return limit;
        // Leaves only the while loop, so smaller factors still get their turn.
        break;
      }
      product *= f;
      n /= f;
      if (product == limit) return product;
    }
  }
  return product;
}

std::string GetModuleFileName() {
  Dl_info info;
  // Looks up the module by the address of this function, so inside a shared library it finds the
  // library and not the executable.
  if (dladdr(reinterpret_cast<void*>(&GetModuleFileName), &info) == 0 || !info.dli_fname) return std::string();
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return std::string();
  return resolved;
}

std::string GetModuleFolder() {
  std::string name = GetModuleFileName();
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// On Linux the main thread's id equals the process id.
bool IsMainThread() { return getpid() == static_cast<pid_t>(gettid()); }

float CRBitConverter::Int32BitsToSingle(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

int32_t CRBitConverter::SingleToInt32Bits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

double CRBitConverter::BytesToExtended(const uint8_t* bytes) {
  uint64_t mantissa;
  std::memcpy(&mantissa, bytes, 8);
  // Bytes 8 and 9 hold the sign in the top bit and a 15-bit exponent biased by 16383. The mantissa
  // has an explicit integer bit, so 1.0 is 0x8000000000000000 with exponent 0x3FFF, or 2^63 scaled
  // by 2^-63.
  unsigned se = bytes[8] | (bytes[9] << 8);
  bool negative = se & 0x8000;
  int exponent = static_cast<int>(se & 0x7FFF);
  double v;
  // Infinity and NaN share the top exponent; shifting out the integer bit leaves the fraction,
  // which is zero only for infinity.
  if (exponent == 0 && mantissa == 0) v = 0.0;
  else if (exponent == 0x7FFF) v = (mantissa << 1) ? NAN : INFINITY;
  else v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -v : v;
}

std::vector<uint8_t> CRBitConverter::ExtendedToBytes(double value) {
  std::vector<uint8_t> out(10, 0);
  bool negative = std::signbit(value);
  double a = std::fabs(value);
  uint64_t mantissa = 0;
  unsigned exponent = 0;
  if (std::isnan(a)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(a)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (a != 0) {
    int e;
    double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
    // Scaling m by 2^64 gives a value from 2^63 up to below 2^64, so it fits and has the integer
    // bit set. For 1.0, m is 0.5 and e is 1, giving 2^63 and exponent 16383.
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    exponent = static_cast<unsigned>(e - 1 + 16383);
  }
  std::memcpy(out.data(), &mantissa, 8);
  // The sign is added separately, so negative zero keeps it too.
  unsigned se = exponent | (negative ? 0x8000 : 0);
  out[8] = static_cast<uint8_t>(se);
  out[9] = static_cast<uint8_t>(se >> 8);
  return out;
}
