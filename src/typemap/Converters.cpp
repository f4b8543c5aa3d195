// The value converters between the internal data types.
//
// One kernel per source family (numbers, text, long values, bytes, GUID
// text, dates and time stamps, variants) reads the source into a value of
// its family and hands it to the shared destination writers. Where families
// differ in what they report or write, the difference is a named policy
// below rather than a separate copy of the code. A converter of the
// registry is ConvertPair<S, D>, a thin entry point into the kernel of S.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/DataConverters.h"

#define TYPEMAP_ASSERT(cond, msg) \
  do { if (!(cond)) ::AssertionFailed((msg), "CRDataTypeMap", __LINE__); } while (0)

namespace typemap_detail {

// ---------------------------------------------------------------------------
// Type classes.

bool IsIntType(uint16_t t) { return t >= dtInt8 && t <= dtUInt64; }
bool IsFloatType(uint16_t t) {
  return t == dtSingle || t == dtFloat || t == dtExtended || t == dtCurrency;
}
bool IsNumberType(uint16_t t) {
  return IsIntType(t) || IsFloatType(t) || t == dtBCD || t == dtFMTBCD || t == dtBoolean;
}
bool IsTextType(uint16_t t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString;
}
bool IsWideText(uint16_t t) { return t == dtWideString || t == dtExtWideString; }
bool IsHeapText(uint16_t t) { return t == dtExtString || t == dtExtWideString; }
bool IsBytesType(uint16_t t) {
  return t == dtBytes || t == dtVarBytes || t == dtExtBytes || t == dtExtVarBytes;
}
bool IsLongType(uint16_t t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
bool IsDateType(uint16_t t) { return t >= dtDate && t <= dtSQLTimeStampOffset; }

int IntBytes(uint16_t t) {
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: return 2;
    case dtInt32: case dtUInt32: return 4;
    default: return 8;
  }
}
bool IntSigned(uint16_t t) { return t >= dtInt8 && t <= dtInt64; }

// Bytes of a value of a fixed-size type.
int FixedSize(uint16_t t) {
  if (IsIntType(t)) return IntBytes(t);
  switch (t) {
    case dtSingle: return 4;
    case dtFloat: case dtCurrency: return 8;
    case dtExtended: return 10;
    case dtBCD: return 8;
    case dtFMTBCD: return 34;
    case dtBoolean: return 2;
    case dtDate: case dtTime: return 4;
    case dtDateTime: return 8;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
  }
  return 0;
}
bool IsFixedType(uint16_t t) { return FixedSize(t) > 0; }

// ---------------------------------------------------------------------------
// Raw reads and writes (record slots are not aligned).

i128 ReadInt(uint16_t t, const void* p) {
  switch (t) {
    case dtInt8: return Rd<int8_t>(p);
    case dtUInt8: return Rd<uint8_t>(p);
    case dtInt16: return Rd<int16_t>(p);
    case dtUInt16: return Rd<uint16_t>(p);
    case dtInt32: return Rd<int32_t>(p);
    case dtUInt32: return Rd<uint32_t>(p);
    case dtInt64: return Rd<int64_t>(p);
    default: return Rd<uint64_t>(p);
  }
}

void WriteInt(uint16_t t, void* p, i128 v) {
  const uint64_t bits = static_cast<uint64_t>(v);
  std::memcpy(p, &bits, static_cast<size_t>(IntBytes(t)));
}

void IntRange(uint16_t t, i128& lo, i128& hi) {
  switch (t) {
    case dtInt8: lo = INT8_MIN; hi = INT8_MAX; break;
    case dtUInt8: lo = 0; hi = UINT8_MAX; break;
    case dtInt16: lo = INT16_MIN; hi = INT16_MAX; break;
    case dtUInt16: lo = 0; hi = UINT16_MAX; break;
    case dtInt32: lo = INT32_MIN; hi = INT32_MAX; break;
    case dtUInt32: lo = 0; hi = UINT32_MAX; break;
    case dtInt64: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = 0; hi = UINT64_MAX; break;
  }
}

long double ReadExtended(const void* p) {
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}
void WriteExtended(void* p, long double v) { std::memcpy(p, &v, 10); }

double ReadDouble(const void* p) { return Rd<double>(p); }

// Beyond the largest value plus half its unit in the last place a value
// rounds to infinity; below it, to the largest value.
float NarrowToSingle(long double v) {
  const long double limit = static_cast<long double>(FLT_MAX) + ldexpl(1.0L, 103);
  if (v >= limit) return HUGE_VALF;
  if (v <= -limit) return -HUGE_VALF;
  return static_cast<float>(v);
}
double NarrowToDouble(long double v) {
  const long double limit = static_cast<long double>(DBL_MAX) + ldexpl(1.0L, 970);
  if (v >= limit) return HUGE_VAL;
  if (v <= -limit) return -HUGE_VAL;
  return static_cast<double>(v);
}

// ---------------------------------------------------------------------------
// Text values.

TextValue TextValue::Ansi(std::string s) {
  TextValue t;
  t.A = std::move(s);
  return t;
}
TextValue TextValue::WideText(std::u16string s) {
  TextValue t;
  t.Wide = true;
  t.W = std::move(s);
  return t;
}
const std::string& TextValue::AsAnsi() {
  if (Wide) {
    A = WideToAnsi(W);
    Wide = false;
    W.clear();
  }
  return A;
}
const std::u16string& TextValue::AsWide() {
  if (!Wide) {
    W = AnsiToWide(A);
    Wide = true;
    A.clear();
  }
  return W;
}

// The text of a text source. A negative SourceLen is measured only when
// `measure` is set (the same-width copies); otherwise it is empty text.
TextValue ReadSourceText(uint16_t s, const TConvertInfo& info, bool measure) {
  const void* p = info.Source;
  int32_t len = info.SourceLen;
  // A heap value never reads past its block, also when it is measured.
  int32_t units = INT32_MAX;
  if (IsHeapText(s)) {
    p = ReadPtr(info.Source);
    if (p) {
      units = TStringHeap::Header(p).Size / (IsWideText(s) ? 2 : 1);
      if (len > units) len = units;
    }
  }
  if (IsWideText(s)) {
    auto* w = static_cast<const char16_t*>(p);
    if (!w) return TextValue::WideText(u"");
    if (len < 0) {
      if (!measure) return TextValue::WideText(u"");
      len = 0;
      while (len < units && w[len]) ++len;
    }
    return TextValue::WideText(std::u16string(w, static_cast<size_t>(len)));
  }
  auto* a = static_cast<const char*>(p);
  if (!a) return TextValue::Ansi("");
  if (len < 0) {
    if (!measure) return TextValue::Ansi("");
    len = 0;
    while (len < units && a[len]) ++len;
  }
  return TextValue::Ansi(std::string(a, static_cast<size_t>(len)));
}

// The copy rule into a text destination, from `offset` of the text, with
// the SourceLen the caller set (the text is converted to the destination's
// width first).
TConvertStatus CopyTextValue(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset) {
  if (IsWideText(d)) {
    const std::u16string& w = t.AsWide();
    if (d == dtWideString)
      return TDataConverters::CopyWideChars(w.c_str(), offset, info.SourceLen,
                                            static_cast<char16_t*>(info.Dest), info.DestOffset,
                                            info.DestLen, info.IgnoreConvertErrors);
    return TDataConverters::CopyWideCharsToHeap(info.StringHeap, w.c_str(), offset,
                                                info.SourceLen, info.Dest, info.DestOffset,
                                                info.DestLen, info.IgnoreConvertErrors);
  }
  const std::string& a = t.AsAnsi();
  if (d == dtString)
    return TDataConverters::CopyAnsiChars(a.c_str(), offset, info.SourceLen,
                                          static_cast<char*>(info.Dest), info.DestOffset,
                                          info.DestLen, info.IgnoreConvertErrors);
  return TDataConverters::CopyAnsiCharsToHeap(info.StringHeap, a.c_str(), offset, info.SourceLen,
                                              info.Dest, info.DestOffset, info.DestLen,
                                              info.IgnoreConvertErrors);
}

// The copy rule with SourceLen the whole text (in the destination's width).
TConvertStatus WriteText(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset) {
  info.SourceLen = static_cast<int32_t>(IsWideText(d) ? t.AsWide().size() : t.AsAnsi().size());
  return CopyTextValue(d, info, t, offset);
}

// Text into a long value: the 8-bit writer (dtMemo), the UTF-16 writer
// (dtWideMemo) or, for dtBlob, the 8-bit writer for 8-bit text and the byte
// writer for UTF-16 text.
TConvertStatus WriteTextToLong(uint16_t d, TConvertInfo& info, TextValue& t, int32_t offset) {
  if (d == dtWideMemo) {
    const std::u16string& w = t.AsWide();
    info.SourceLen = static_cast<int32_t>(w.size());
    return TDataConverters::CopyTextToBlob(w.data(), true, offset, info.SourceLen, info.Dest,
                                           info.DestOffset, info.DestLen,
                                           info.IgnoreConvertErrors);
  }
  if (d == dtBlob && t.Wide) {
    info.SourceLen = static_cast<int32_t>(t.W.size()) * 2;
    return TDataConverters::CopyBytesToBlob(t.W.data(), offset * 2, info.SourceLen, info.Dest,
                                            info.DestOffset, info.DestLen,
                                            info.IgnoreConvertErrors);
  }
  const std::string& a = t.AsAnsi();
  info.SourceLen = static_cast<int32_t>(a.size());
  return TDataConverters::CopyTextToBlob(a.data(), false, offset, info.SourceLen, info.Dest,
                                         info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
}

// Bytes into a byte destination by the copy rule (offsets honoured, DestLen
// updated) or into a long value by the byte writer.
TConvertStatus WriteBytes(uint16_t d, TConvertInfo& info, const void* p, int32_t len,
                          int32_t offset) {
  info.SourceLen = len;
  switch (d) {
    case dtBytes:
      return TDataConverters::CopyBytes(p, offset, info.SourceLen, info.Dest, info.DestOffset,
                                        info.DestLen, info.IgnoreConvertErrors);
    case dtVarBytes:
      return TDataConverters::CopyVarBytes(p, offset, info.SourceLen, info.Dest,
                                           info.DestOffset, info.DestLen,
                                           info.IgnoreConvertErrors);
    case dtExtBytes:
      return TDataConverters::CopyExtBytes(info.StringHeap, p, offset, info.SourceLen, info.Dest,
                                           info.DestOffset, info.DestLen,
                                           info.IgnoreConvertErrors);
    case dtExtVarBytes:
      return TDataConverters::CopyExtVarBytes(info.StringHeap, p, offset, info.SourceLen,
                                              info.Dest, info.DestOffset, info.DestLen,
                                              info.IgnoreConvertErrors);
    default:
      return TDataConverters::CopyBytesToBlob(p, offset, info.SourceLen, info.Dest,
                                              info.DestOffset, info.DestLen,
                                              info.IgnoreConvertErrors);
  }
}

// Policy of the number, date and Boolean sources for bytes destinations:
// the value's own bytes from offset 0; dtBytes and dtVarBytes keep DestLen,
// dtExtBytes updates it, dtExtVarBytes and dtBlob work on a copy of it.
TConvertStatus WriteRawValue(uint16_t d, TConvertInfo& info, const void* p, int32_t size) {
  info.SourceLen = size;
  if (d == dtBytes || d == dtVarBytes) {
    int32_t n = size;
    TConvertStatus status = csSuccess;
    int32_t cap = d == dtVarBytes ? std::min(info.DestLen, 65535) : info.DestLen;
    if (cap < size) {
      status = csBinaryTruncated;
      if (!info.IgnoreConvertErrors) return status;
      n = std::max(0, cap);
    }
    auto* dest = static_cast<uint8_t*>(info.Dest);
    if (d == dtVarBytes) {
      WriteWord(dest, static_cast<uint16_t>(n));
      dest += 2;
    }
    if (n > 0) std::memmove(dest, p, static_cast<size_t>(n));
    return status;
  }
  int32_t sourceLen = size;
  if (d == dtExtBytes)
    return TDataConverters::CopyExtBytes(info.StringHeap, p, 0, sourceLen, info.Dest, 0,
                                         info.DestLen, info.IgnoreConvertErrors);
  int32_t destLen = info.DestLen;
  if (d == dtExtVarBytes)
    return TDataConverters::CopyExtVarBytes(info.StringHeap, p, 0, sourceLen, info.Dest, 0,
                                            destLen, info.IgnoreConvertErrors);
  return TDataConverters::CopyBytesToBlob(p, 0, sourceLen, info.Dest, 0, destLen,
                                          info.IgnoreConvertErrors);
}

// Fit status of number text for a length: csValueOverflow when integer
// digits would be lost, csFractionTruncated when only fraction digits would.
TConvertStatus NumberTextFit(const std::string& text, int32_t len) {
  if (len >= static_cast<int32_t>(text.size())) return csSuccess;
  const size_t p = text.find(DefaultFormatSettings().DecimalSeparator);
  if (p == std::string::npos || len < static_cast<int32_t>(p)) return csValueOverflow;
  return csFractionTruncated;
}

// How a number, date or Boolean source reports text that does not fit:
// CopyOverflow turns the copy's csStringTruncated into csValueOverflow;
// NumberFit reports the fit status first (csValueOverflow when integer
// digits would be lost, csFractionTruncated when only fraction digits would).

TConvertStatus WriteValueText(uint16_t d, TConvertInfo& info, const std::string& text,
                              TextFitPolicy policy) {
  TextValue t = TextValue::Ansi(text);
  if (IsTextType(d)) {
    TConvertStatus fit = csSuccess;
    if (policy == TextFitPolicy::NumberFit) {
      fit = NumberTextFit(text, info.DestLen);
      if (fit != csSuccess && !info.IgnoreConvertErrors) {
        info.SourceLen = static_cast<int32_t>(text.size());
        return fit;
      }
    }
    TConvertStatus copy = WriteText(d, info, t, 0);
    if (copy == csStringTruncated) copy = csValueOverflow;
    return fit != csSuccess ? fit : copy;
  }
  // Long text: the fit status of number text against the entry DestLen
  // when it is above 0; the copy keeps csStringTruncated.
  TConvertStatus own = csSuccess;
  if (policy == TextFitPolicy::NumberFit && info.DestLen > 0) {
    own = NumberTextFit(text, info.DestLen);
    if (own != csSuccess && !info.IgnoreConvertErrors) return own;
  }
  const TConvertStatus copy = WriteTextToLong(d, info, t, info.SourceOffset);
  return own != csSuccess ? own : copy;
}

// ---------------------------------------------------------------------------
// Integer narrowing with the clip by sign.

TConvertStatus StoreInt(uint16_t d, TConvertInfo& info, i128 n, TConvertStatus status,
                        StatusCombine combine) {
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  i128 lo, hi;
  IntRange(d, lo, hi);
  TConvertStatus range = csSuccess;
  if (n < lo || n > hi) {
    range = csValueOutOfRange;
    if (info.IgnoreConvertErrors) n = n < 0 ? lo : hi;
  }
  const TConvertStatus result = combine == StatusCombine::Greater ? MaxStatus(status, range)
                                : status != csSuccess             ? status
                                                                  : range;
  if (range != csSuccess && !info.IgnoreConvertErrors) return result;
  WriteInt(d, info.Dest, n);
  return result;
}

// A float truncated to an integer for destination d: outside the 64-bit
// range of d the value 0 and csValueOutOfRange.
void FloatToInteger(long double v, uint16_t d, i128& n, TConvertStatus& status) {
  const long double two63 = 9223372036854775808.0L, two64 = 18446744073709551616.0L;
  const bool inRange = d == dtUInt64 ? (v >= 0 && v < two64) : (v >= -two63 && v < two63);
  if (!inRange) {  // NaN included
    n = 0;
    status = csValueOutOfRange;
    return;
  }
  const long double t = truncl(v);
  n = d == dtUInt64 ? static_cast<i128>(static_cast<uint64_t>(t)) : static_cast<i128>(static_cast<int64_t>(t));
  status = v - t != 0 ? csFractionTruncated : csSuccess;
}

// ---------------------------------------------------------------------------
// dtBCD destinations.

// The scale check of dtBCD destinations; a non-multiple of the step is
// refused for both signs, and cut toward zero when errors are ignored.
TConvertStatus BcdScaleCheck(int64_t& value, const TConvertInfo& info) {
  return TDataConverters::CheckBcdScale(value, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
}

// Writes a dtBCD value after the scale check; `status` is the earlier one.
TConvertStatus StoreBcd(TConvertInfo& info, int64_t value, TConvertStatus status) {
  const TConvertStatus scale = BcdScaleCheck(value, info);
  if (scale != csSuccess && !info.IgnoreConvertErrors) return status != csSuccess ? status : scale;
  Wr<int64_t>(info.Dest, value);
  return status != csSuccess ? status : scale;
}

// Float to dtBCD. `currencyNoise`: the fraction beyond the fourth decimal is
// reported only above 0.09 of its unit (representation noise of currency).
TConvertStatus FloatToBcdValue(long double v, TConvertInfo& info, bool currencyNoise) {
  TConvertStatus status = csSuccess;
  if (std::isnan(v) || v < -BcdBound || v > BcdBound) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    v = std::isnan(v) ? 0 : (v < 0 ? -static_cast<long double>(BcdBound) : BcdBound);
  }
  const long double whole = truncl(v);
  const long double q = nearbyintl((v - whole) * 10000.0L * 10000.0L);
  const long double q4 = q / 10000.0L;
  const long double extra = q4 - truncl(q4);
  const bool lost = currencyNoise ? fabsl(extra) > 0.09L : extra != 0;
  if (lost && status == csSuccess) {
    status = csFractionTruncated;
    if (!info.IgnoreConvertErrors) return status;
  }
  const int64_t value = static_cast<int64_t>(whole) * 10000 + static_cast<int64_t>(truncl(q4));
  return StoreBcd(info, value, status);
}

// A decimal (exact digits) to a dtBCD value: more than four significant
// decimals csFractionTruncated (cut), beyond the 64-bit range the clip of
// its sign (written even without IgnoreConvertErrors), then the scale check.
TConvertStatus DecimalToBcdValue(const TBcd& bcd, TConvertInfo& info) {
  TConvertStatus status = csSuccess;
  if (BcdSignificantScale(bcd) > 4) {
    status = csFractionTruncated;
    if (!info.IgnoreConvertErrors) return status;
  }
  const TDecimalText dec = BcdToDecimal(bcd);
  // value * 10000, decimals beyond the fourth cut.
  i128 v = 0;
  bool overflow = false;
  const int exp4 = dec.Exponent + 4;  // exponent of the last digit in units of 10^-4
  const int keep = static_cast<int>(dec.Digits.size()) + std::min(exp4, 0);
  for (int i = 0; i < keep && !overflow; ++i) {
    v = v * 10 + (dec.Digits[static_cast<size_t>(i)] - '0');
    if (v > (i128{1} << 64)) overflow = true;
  }
  for (int i = 0; i < exp4 && !overflow; ++i) {
    v *= 10;
    if (v > (i128{1} << 64)) overflow = true;
  }
  if (dec.Negative) v = -v;
  int64_t value;
  if (overflow || v > INT64_MAX || v < INT64_MIN) {
    value = dec.Negative ? INT64_MIN : INT64_MAX;
    if (status == csSuccess) status = csValueOutOfRange;
  } else {
    value = static_cast<int64_t>(v);
  }
  const TConvertStatus scale = BcdScaleCheck(value, info);
  if (scale != csSuccess && !info.IgnoreConvertErrors) {
    if (status == csValueOutOfRange) Wr<int64_t>(info.Dest, value);  // the clip is always written
    return status != csSuccess ? status : scale;
  }
  Wr<int64_t>(info.Dest, value);
  return status != csSuccess ? status : scale;
}

// ---------------------------------------------------------------------------
// dtFMTBCD destinations.

TBcd ZeroFmtBcd() {
  TBcd z;
  z.Precision = 8;
  z.SignSpecialPlaces = 2;
  return z;
}

TBcd NinesBcd(int p, int s, bool negative) {
  std::string t = s >= p ? std::string("0") : std::string(static_cast<size_t>(p - s), '9');
  if (s > 0) {
    t.push_back('.');
    t.append(static_cast<size_t>(s), '9');
  }
  TBcd r;
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  if (!TryStrToBcd(t, r, fs)) r = ZeroFmtBcd();
  if (negative) r.SignSpecialPlaces |= 0x80;
  return r;
}

// A decimal fitted to precision DestLen and scale DestScale.
TConvertStatus NormalizeFmtBcd(TBcd value, TConvertInfo& info) {
  const int p = info.DestLen, s = info.DestScale;
  TConvertStatus status = csSuccess;
  if (p > 0 || s > 0) {
    int d = BcdSignificantDigits(value);
    const int f = BcdSignificantScale(value);
    if (s >= 0 && s < f) {
      status = csInvalidValueScale;
      if (!info.IgnoreConvertErrors) return status;
      NormalizeBcdValue(value, value, std::max(1, std::min(MaxBcdPrecision, d + s - f)), s);
      d = BcdSignificantDigits(value);
    }
    if (p >= 0 && p < d) {
      status = csValueOutOfRange;
      if (!info.IgnoreConvertErrors) return status;
      value = p != 0 ? NinesBcd(std::min(p, MaxBcdPrecision), std::clamp(s, 0, MaxBcdScale),
                                BcdIsNegative(value))
                     : ZeroFmtBcd();
    }
  }
  std::memcpy(info.Dest, &value, sizeof(TBcd));
  return status;
}

TBcd BcdOfScaled(int64_t scaled) {  // a dtBCD value as a decimal with 4 places
  TDecimalText dec;
  dec.Negative = scaled < 0;
  const uint64_t mag = dec.Negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  dec.Digits = mag == 0 ? std::string() : std::to_string(mag);
  dec.Exponent = -4;
  dec.WrittenScale = 4;
  TBcd r;
  DecimalToBcd(dec, 4, r);
  return r;
}

// ---------------------------------------------------------------------------
// Dates. The converter forms: dtDate a day number (1 = 0001-01-01), dtTime
// milliseconds of the day, dtDateTime milliseconds since day 0.

// A day number and milliseconds as a date-time; false when invalid.
bool DayMSecsToDateTime(int64_t day, int64_t ms, TDateTime& dt) {
  if (day < 1 || day > MaxDay || ms < 0) return false;
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(day + ms / MSecsPerDay64);
  ts.Time = static_cast<int32_t>(ms % MSecsPerDay64);
  if (ts.Date > MaxDay) return false;
  dt = TimeStampToDateTime(ts);
  return true;
}

// Splits the millisecond form; a negative day becomes 693594 and negative
// milliseconds 0, each with csInvalidDateTimeValue.
TConvertStatus SplitDateTimeMSecs(double msecs, int64_t& day, int64_t& ms) {
  TConvertStatus status = csSuccess;
  if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e17) {
    day = DateDelta;
    ms = 0;
    return csInvalidDateTimeValue;
  }
  const int64_t m = static_cast<int64_t>(std::trunc(msecs));
  day = m / MSecsPerDay64;
  ms = m % MSecsPerDay64;
  if (day < 0) { day = DateDelta; status = csInvalidDateTimeValue; }
  if (ms < 0) { ms = 0; status = csInvalidDateTimeValue; }
  return status;
}

// Day number and milliseconds to a time stamp with the fraction in
// microseconds.
TSQLTimeStamp TimeStampOfDayMSecs(int64_t day, int64_t ms) {
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(day + ms / MSecsPerDay64);
  stamp.Time = static_cast<int32_t>(ms % MSecsPerDay64);
  const TDateTime whole = TimeStampToDateTime(TTimeStamp{stamp.Time / 1000 * 1000, stamp.Date});
  TSQLTimeStamp ts = DateTimeToSQLTimeStamp(whole);
  ts.Fraction = static_cast<uint32_t>(stamp.Time % 1000) * 1000;
  return ts;
}

TSQLTimeStamp TimeStampOfZero() {
  TSQLTimeStamp ts;
  ts.Year = 1899;
  ts.Month = 12;
  ts.Day = 30;
  return ts;
}

// A valid time stamp's day number (693594 for a zero date) and
// milliseconds (the fraction read as microseconds).
void DayMSecsOfTimeStamp(const TSQLTimeStamp& ts, int64_t& day, int64_t& ms) {
  if (ts.Year == 0 && ts.Month == 0 && ts.Day == 0) {
    day = DateDelta;
  } else {
    TDateTime d;
    TryEncodeDate(ts.Year, ts.Month, ts.Day, d);
    day = DateTimeToTimeStamp(d).Date;
  }
  ms = int64_t{ts.Hour} * 3600000 + int64_t{ts.Minute} * 60000 + int64_t{ts.Second} * 1000 +
       ts.Fraction / 1000 % 1000;
}

TSQLTimeStampOffset WithLocalZone(const TSQLTimeStamp& ts) {
  const int off = GetUtcOffsetMinutes();
  return WithZone(ts, off / 60, std::abs(off % 60));
}

// An offset time stamp moved to local time; its date and time are checked
// first, so an impossible value gives csInvalidSQLTimeStampValue (and
// 1899-12-30 00:00:00). With `checkZoneMinute` (the conversion to
// dtSQLTimeStamp) a zone minute outside 0..59 is set to 0 with
// csInvalidSQLTimeStampValue and the value is still shifted.
TConvertStatus OffsetToLocal(TSQLTimeStampOffset tso, TSQLTimeStamp& local, bool checkZoneMinute) {
  local = TimeStampPart(tso);
  TConvertStatus status = TDataConverters::ValidateSQLTimeStamp(local);
  if (status != csSuccess) return status;  // 1899-12-30 00:00:00, not shifted
  if (checkZoneMinute && (tso.TimeZoneMinute < 0 || tso.TimeZoneMinute > 59)) {
    tso.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  const int zone = tso.TimeZoneHour * 60 +
                   (tso.TimeZoneHour < 0 ? -tso.TimeZoneMinute : tso.TimeZoneMinute);
  const int shift = GetUtcOffsetMinutes() - zone;
  if (shift == 0) return status;
  int64_t day, ms;
  DayMSecsOfTimeStamp(local, day, ms);
  const int64_t total = day * MSecsPerDay64 + ms + int64_t{shift} * 60000;
  day = total / MSecsPerDay64;
  ms = total % MSecsPerDay64;
  if (total < 0 || day < 1 || day > MaxDay) {
    local = TimeStampOfZero();
    return csInvalidSQLTimeStampValue;
  }
  const uint32_t fraction = local.Fraction;
  local = TimeStampOfDayMSecs(day, ms / 1000 * 1000);
  local.Fraction = fraction;
  return status;
}

// The text of a time stamp: the date-time format letters (empty: "c") with
// the settings; a midnight value gets the zero time; with FractionDigits
// above 0, "." and that many digits of the microsecond fraction.
std::string SQLTimeStampToText(const TSQLTimeStamp& ts, int32_t fractionDigits,
                               std::string_view format, const TFormatSettings& settings) {
  TDateTimeFields f = SQLTimeStampFields(ts);
  f.Fraction = ts.Fraction / 1000;
  std::string text;
  FormatDateTimeFields(text, format.empty() ? std::string_view("c") : format, f, settings);
  if (ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.Fraction == 0 &&
      (format.empty() || format == "c" || format == "C")) {
    TDateTimeFields zero;
    std::string t;
    FormatDateTimeFields(t, settings.LongTimeFormat, zero, settings);
    text.push_back(' ');
    text.append(t);
  }
  if (fractionDigits > 0) {
    std::string digits = std::to_string(ts.Fraction);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    text.push_back('.');
    text.append(digits, 0, static_cast<size_t>(std::min<int32_t>(fractionDigits, 6)));
  }
  return text;
}

// The format settings of one parse with a format: a copy of the converter
// settings with this call's formats and separators.
TFormatSettings ParseSettings(std::string_view format, int kind /*0 date, 1 time, 2 both*/) {
  TFormatSettings s = ConvertFormatSettings();
  if (format.empty()) return DefaultFormatSettings();
  if (kind == 0) {
    s.ShortDateFormat = std::string(format);
  } else if (kind == 1) {
    s.LongTimeFormat = std::string(format);
  } else {
    const size_t blank = format.find(' ');
    if (blank == std::string_view::npos) {
      s.ShortDateFormat = std::string(format);
      s.LongTimeFormat.clear();
    } else {
      s.ShortDateFormat = std::string(format.substr(0, blank));
      s.LongTimeFormat = std::string(format.substr(blank + 1));
    }
  }
  // A format written with "-" or "." separates dates with it; one written
  // with the "/" placeholder keeps the settings' separator (so that the
  // default short date format still reads default date text).
  if (format.find('-') != std::string_view::npos)
    s.DateSeparator = '-';
  else if (format.find('/') == std::string_view::npos)
    s.DateSeparator = '.';
  s.DecimalSeparator = '.';
  return s;
}

bool TryTextToDateTimeValue(std::string_view text, std::string_view format, int kind,
                            TDateTime& value) {
  const TFormatSettings s = ParseSettings(format, kind);
  return TryStrToDateTime(TrimText(text), value, s);
}

// Splits "text.ffff" at a decimal separator followed only by digits up to
// the end, when a blank comes earlier; at most 6 digits are kept (padded
// with zeros). False for a fraction that is not all digits.
bool SplitTimeStampFraction(std::string_view text, const TFormatSettings& settings,
                            std::string& rest, uint32_t& fraction) {
  rest = std::string(text);
  fraction = 0;
  const size_t dot = text.rfind(settings.DecimalSeparator);
  if (dot == std::string_view::npos) return true;
  const std::string_view digits = text.substr(dot + 1);
  if (text.substr(0, dot).find(' ') == std::string_view::npos) return true;
  if (digits.find(settings.TimeSeparator) != std::string_view::npos ||
      digits.find(' ') != std::string_view::npos)
    return true;
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  std::string six(digits.substr(0, 6));
  six.resize(6, '0');
  fraction = static_cast<uint32_t>(std::stoul(six));
  rest = std::string(text.substr(0, dot));
  return true;
}

// Text to a time stamp (fraction in microseconds). The record is written
// either way: the zero record on failure.
bool TryTextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& ts) {
  ts = TSQLTimeStamp{};
  const TFormatSettings s = ParseSettings(format, 2);
  std::string rest;
  uint32_t fraction;
  if (!SplitTimeStampFraction(TrimText(text), s, rest, fraction)) return false;
  TDateTime dt;
  if (!TryStrToDateTime(TrimText(rest), dt, s)) return false;
  const TTimeStamp stamp = DateTimeToTimeStamp(dt);
  if (stamp.Date < 1) return false;
  ts = TimeStampOfDayMSecs(stamp.Date, stamp.Time / 1000 * 1000);
  ts.Fraction = fraction != 0 ? fraction : static_cast<uint32_t>(stamp.Time % 1000) * 1000;
  return true;
}

}  // namespace typemap_detail

using namespace typemap_detail;

bool TDataConverters::TryTextToDateValue(std::string_view text, std::string_view format, double& value) {
  return typemap_detail::TryTextToDateTimeValue(text, format, 0, value);
}
bool TDataConverters::TryTextToTimeValue(std::string_view text, std::string_view format, double& value) {
  return typemap_detail::TryTextToDateTimeValue(text, format, 1, value);
}
bool TDataConverters::TryTextToDateTimeValue(std::string_view text, std::string_view format, double& value) {
  return typemap_detail::TryTextToDateTimeValue(text, format, 2, value);
}

TConvertStatus TDataConverters::TextToDate(std::string_view text, std::string_view format,
                                           int32_t& day, bool ignore) {
  TDateTime v;
  if (!typemap_detail::TryTextToDateTimeValue(text, format, 0, v)) {
    if (ignore) day = DateDelta;
    return csInvalidDateTimeValue;
  }
  const TTimeStamp ts = DateTimeToTimeStamp(v);
  day = ts.Date;
  return ts.Time != 0 ? csDataTruncated : csSuccess;
}

TConvertStatus TDataConverters::TextToTime(std::string_view text, std::string_view format,
                                           int32_t& milliseconds, bool ignore) {
  TDateTime v;
  if (!typemap_detail::TryTextToDateTimeValue(text, format, 1, v)) {
    if (ignore) milliseconds = 0;
    return csInvalidDateTimeValue;
  }
  milliseconds = DateTimeToTimeStamp(v).Time;
  return csSuccess;
}

bool TDataConverters::TryTextToSQLTimeStamp(std::string_view text, std::string_view format,
                                            TSQLTimeStamp& timeStamp) {
  return typemap_detail::TryTextToSQLTimeStamp(text, format, timeStamp);
}

bool TDataConverters::SplitTimeStampFraction(std::string_view text, const TFormatSettings& settings,
                                             std::string& rest, uint32_t& fraction) {
  return typemap_detail::SplitTimeStampFraction(text, settings, rest, fraction);
}

std::string TDataConverters::SQLTimeStampToText(const TSQLTimeStamp& timeStamp,
                                                int32_t fractionDigits, std::string_view format,
                                                const TFormatSettings& settings) {
  return typemap_detail::SQLTimeStampToText(timeStamp, fractionDigits, format, settings);
}

namespace {
// The record of a decimal fit into `dest` with a precision (or length) and
// scale.
TConvertInfo DecimalFitInfo(void* dest, int32_t destLen, int32_t destScale, bool ignore) {
  TConvertInfo info;
  info.Dest = dest;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  return info;
}
}  // namespace

TConvertStatus TDataConverters::FmtBcdToBcd(const TBcd& value, int64_t& dest, int32_t destLen,
                                            int32_t destScale, bool ignore) {
  if (!BcdIsValid(value)) return csInvalidNumericValue;
  TConvertInfo info = DecimalFitInfo(&dest, destLen, destScale, ignore);
  return DecimalToBcdValue(value, info);
}

TConvertStatus TDataConverters::NormalizeFmtBcd(TBcd& dest, int32_t destLen, int32_t destScale,
                                                bool ignore, const TBcd& value) {
  if (!BcdIsValid(value)) return csInvalidNumericValue;
  TConvertInfo info = DecimalFitInfo(&dest, destLen, destScale, ignore);
  return typemap_detail::NormalizeFmtBcd(value, info);
}

TConvertStatus TDataConverters::GetVariantData(const Variant& value, std::vector<uint8_t>& data) {
  return VariantToRawBytes(value, data);
}
