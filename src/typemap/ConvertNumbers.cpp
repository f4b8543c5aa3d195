// Converters from integer, floating-point, currency, decimal and Boolean
// sources.
#include <cmath>
#include <cstring>

#include "platform/Numbers.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/VariantSlot.h"

namespace typemap_detail {

namespace {

// A number source read into its family's value.
struct NumberValue {
  // K says which field holds the value; the others keep their defaults, so code must switch on K
  // before it reads one.
  enum Kind { Int, Float, Bcd, FmtBcd, Bool } K = Int;
  // 128 bits cover the signed and the unsigned 64-bit range alike, so I < 0 is a reliable sign
  // test for every integer source.
  i128 I = 0;
  long double F = 0;
  int64_t Scaled = 0;  // dtBCD: value * 10000
  TBcd Dec;
  bool B = false;
};

// The caller must pass a number type: whatever the earlier tests do not match is read as a 16-bit
// Boolean, where any nonzero word is true.
NumberValue ReadNumber(uint16_t s, const void* p) {
  NumberValue v;
  if (IsIntType(s)) {
    v.K = NumberValue::Int;
    v.I = ReadInt(s, p);
  } else if (s == dtSingle) {
    v.K = NumberValue::Float;
    v.F = Rd<float>(p);
  } else if (s == dtFloat || s == dtCurrency) {
    // dtCurrency is stored as a double here, not as a scaled integer like dtBCD.
    v.K = NumberValue::Float;
    v.F = Rd<double>(p);
  } else if (s == dtExtended) {
    v.K = NumberValue::Float;
    v.F = ReadExtended(p);
  } else if (s == dtBCD) {
    v.K = NumberValue::Bcd;
    v.Scaled = Rd<int64_t>(p);
  } else if (s == dtFMTBCD) {
    v.K = NumberValue::FmtBcd;
    // The record is copied unchecked, so the functions that interpret Dec test BcdIsValid first.
    std::memcpy(&v.Dec, p, sizeof(TBcd));
  } else {
    v.K = NumberValue::Bool;
    v.B = Rd<int16_t>(p) != 0;
  }
  return v;
}

// The whole part of a decimal as a 128-bit integer; false beyond it.
bool DecimalWholePart(const TBcd& bcd, i128& n, bool& hasFraction) {
  // An invalid decimal gives the same answer as one that is too large; ToInteger therefore reports
  // both as csValueOutOfRange.
  if (!BcdIsValid(bcd)) return false;
  const TDecimalText dec = BcdToDecimal(bcd);
  n = 0;
  hasFraction = false;
  const int digits = static_cast<int>(dec.Digits.size());
  // The value is Digits times ten to the power Exponent. Digits 12345 with Exponent -2 gives whole
  // = 3, so n becomes 123 and the 4 and 5 only set hasFraction. With Exponent -7 whole is -2,
  // every digit belongs to the fraction and n stays 0.
  const int whole = digits + std::min(dec.Exponent, 0);
  for (int i = 0; i < digits; ++i) {
    if (i >= whole) {
      if (dec.Digits[static_cast<size_t>(i)] != '0') hasFraction = true;
      continue;
    }
    n = n * 10 + (dec.Digits[static_cast<size_t>(i)] - '0');
    // The limit lies well above 64 bits, yet low enough that the next multiplication by 10 cannot
    // overflow 128 bits. Callers still have to check the 64-bit range themselves.
    if (n > (i128{1} << 70)) return false;
  }
  // A positive exponent stands for trailing zeros: Digits 12 with Exponent 3 becomes 12000.
  for (int i = 0; i < dec.Exponent; ++i) {
    n *= 10;
    if (n > (i128{1} << 70)) return false;
  }
  // The sign comes last because the limit tests above look only at the upper side.
  if (dec.Negative) n = -n;
  return true;
}

long double NumberAsFloat(const NumberValue& v) {
  switch (v.K) {
    case NumberValue::Int: return static_cast<long double>(v.I);
    case NumberValue::Float: return v.F;
    // Scaled 12345 gives 1.2345. The division is done in double, so very large scaled values are
    // rounded to that precision.
    case NumberValue::Bcd: return static_cast<double>(v.Scaled) / 10000.0;
    case NumberValue::FmtBcd: return BcdIsValid(v.Dec) ? BcdToDouble(v.Dec) : 0.0;
    case NumberValue::Bool: return v.B ? 1 : 0;
  }
  return 0;
}

// The text of a number: decimal integers, the general float form with 15
// significant digits (7 for dtSingle), the decimal texts.
std::string NumberText(uint16_t s, const NumberValue& v) {
  switch (v.K) {
    case NumberValue::Int:
      // Values from 0 up take the unsigned path because the upper half of the dtUInt64 range does
      // not fit int64_t: 18446744073709551615 would print as -1.
      return v.I < 0 ? IntToStr(static_cast<int64_t>(v.I)) : UIntToStr(static_cast<uint64_t>(v.I));
    case NumberValue::Float:
      // A dtSingle holds about 7 decimal digits; with 15, a stored 0.1 would show as
      // 0.100000001490116.
      return FloatToStrG(NarrowToDouble(v.F), s == dtSingle ? 7 : 15);
    case NumberValue::Bcd: return TDataConverters::BcdToText(v.Scaled);
    case NumberValue::FmtBcd: return BcdIsValid(v.Dec) ? BcdToStr(v.Dec) : std::string("0");
    case NumberValue::Bool: return v.B ? "True" : "False";
  }
  return std::string();
}

// Each case only works out a whole number and a status; writing to the destination is left to
// StoreInt, which gets both.
TConvertStatus ToInteger(uint16_t d, const NumberValue& v, TConvertInfo& info) {
  i128 n = 0;
  TConvertStatus status = csSuccess;
  switch (v.K) {
    case NumberValue::Int: n = v.I; break;
    case NumberValue::Bool: n = v.B ? 1 : 0; break;
    case NumberValue::Float: FloatToInteger(v.F, d, n, status); break;
    case NumberValue::Bcd:
      // For example, -0.5 has Scaled -5000, which divides to 0 and would otherwise pass as 0 with
      // csFractionTruncated.
      if (d == dtUInt64 && v.Scaled < 0) {
        // A negative value is out of range before its fraction counts.
        n = 0;
        status = csValueOutOfRange;
        break;
      }
      // Division truncates toward zero: Scaled -12345 gives -1, and the remainder -2345 marks the
      // lost fraction.
      n = v.Scaled / 10000;
      if (v.Scaled % 10000 != 0) status = csFractionTruncated;
      break;
    case NumberValue::FmtBcd: {
      // Beyond 64 bits: csValueOutOfRange with the zero substitute, as for
      // float sources (never an error raised for a value).
      bool fraction = false;
      // Only the 64-bit range is tested here; a value that fits it but not a narrower destination
      // goes on to StoreInt.
      const bool fits = DecimalWholePart(v.Dec, n, fraction) &&
                        (d == dtUInt64 ? (n >= 0 && n <= i128{UINT64_MAX})
                                       : (n >= INT64_MIN && n <= INT64_MAX));
      if (!fits) {
        // DecimalWholePart can leave a partly built number in n when it gives up, so n must be
        // reset.
        n = 0;
        status = csValueOutOfRange;
      } else if (fraction) {
        status = csFractionTruncated;
      }
      break;
    }
  }
  return StoreInt(d, info, n, status);
}

TConvertStatus ToFloat(uint16_t d, const NumberValue& v, TConvertInfo& info) {
  if (d == dtSingle) {
    float f;
    if (v.K == NumberValue::Int) {
      // The cast goes through the 64-bit type that can hold the value on its side of zero; the
      // largest dtUInt64 would turn into -1 as int64_t.
      f = v.I < 0 ? static_cast<float>(static_cast<int64_t>(v.I))
                  : static_cast<float>(static_cast<uint64_t>(v.I));
    } else {
      long double x = NumberAsFloat(v);
      // Infinities are caught here too, while NaN fails both comparisons and goes on to
      // NarrowToSingle. With errors ignored the limit of the same sign is written, but the status
      // still tells of the clipping.
      if (v.K == NumberValue::Float && (x < -3.4E38L || x > 3.4E38L)) {
        if (!info.IgnoreConvertErrors) return csValueOutOfRange;
        Wr<float>(info.Dest, static_cast<float>(x < 0 ? -3.4E38 : 3.4E38));
        return csValueOutOfRange;
      }
      f = NarrowToSingle(x);
    }
    Wr<float>(info.Dest, f);
    return csSuccess;
  }
  if (d == dtExtended) {
    long double x = v.K == NumberValue::Int
                        ? (v.I < 0 ? static_cast<long double>(static_cast<int64_t>(v.I))
                                   : static_cast<long double>(static_cast<uint64_t>(v.I)))
                        : NumberAsFloat(v);
    WriteExtended(info.Dest, x);
    return csSuccess;
  }
  // What remains is dtFloat and dtCurrency, which share the double layout.
  double x;
  if (v.K == NumberValue::Int)
    x = v.I < 0 ? static_cast<double>(static_cast<int64_t>(v.I))
                : static_cast<double>(static_cast<uint64_t>(v.I));
  else
    x = NarrowToDouble(NumberAsFloat(v));
  Wr<double>(info.Dest, x);
  return csSuccess;
}

TConvertStatus ToBcd(uint16_t s, const NumberValue& v, TConvertInfo& info) {
  switch (v.K) {
    case NumberValue::Int: {
      // The bound is tested before the multiplication by 10000 below. The clip values are written
      // without that multiplication, as they are already scaled.
      if (v.I < -BcdBound || v.I > BcdBound) {
        if (!info.IgnoreConvertErrors) return csValueOutOfRange;
        Wr<int64_t>(info.Dest, v.I < 0 ? -BcdClip : BcdClip);
        return csValueOutOfRange;
      }
      Wr<int64_t>(info.Dest, static_cast<int64_t>(v.I) * 10000);
      return csSuccess;
    }
    case NumberValue::Bool: return StoreBcd(info, v.B ? 10000 : 0, csSuccess);
    // GetConvertRoutine serves dtCurrency with the dtFloat routines except for this destination,
    // so the flag can tell the two sources apart.
    case NumberValue::Float: return FloatToBcdValue(v.F, info, s == dtCurrency);
    case NumberValue::Bcd: {
      // The scale status is answered even when errors are ignored.
      int64_t value = v.Scaled;
      const TConvertStatus scale = BcdScaleCheck(value, info);
      if (scale == csSuccess || info.IgnoreConvertErrors) Wr<int64_t>(info.Dest, value);
      return scale;
    }
    case NumberValue::FmtBcd:
      // An invalid decimal writes nothing, even when errors are ignored.
      if (!BcdIsValid(v.Dec)) return csInvalidNumericValue;
      return DecimalToBcdValue(v.Dec, info);
  }
  return csInvalidDataMapping;
}

// The cases only build the decimal; NormalizeFmtBcd stores it, so a new source kind should end
// there as well.
TConvertStatus ToFmtBcd(uint16_t s, const NumberValue& v, TConvertInfo& info) {
  TBcd value;
  switch (v.K) {
    case NumberValue::Int:
      value = v.I < 0 ? Int64ToBcd(static_cast<int64_t>(v.I)) : UInt64ToBcd(static_cast<uint64_t>(v.I));
      break;
    case NumberValue::Bool: value = Int64ToBcd(v.B ? 1 : 0); break;
    case NumberValue::Bcd: value = BcdOfScaled(v.Scaled); break;
    case NumberValue::FmtBcd:
      if (!BcdIsValid(v.Dec)) return csInvalidNumericValue;
      value = v.Dec;
      break;
    case NumberValue::Float: {
      TFormatSettings fs = DefaultFormatSettings();
      // Going through the text keeps the decimal to the digits a reader would see: 0.1 becomes 0.1
      // and not the long expansion of its binary value.
      if (!TryStrToBcd(NumberText(s, v), value, fs)) {
        if (!info.IgnoreConvertErrors) return csValueOutOfRange;
        value = ZeroFmtBcd();
        const TConvertStatus fit = NormalizeFmtBcd(value, info);
        // A failure to store the zero takes precedence; otherwise the original range error is
        // reported, never csSuccess.
        return fit != csSuccess ? fit : csValueOutOfRange;
      }
      break;
    }
  }
  return NormalizeFmtBcd(value, info);
}

TConvertStatus ToBoolean(const NumberValue& v, TConvertInfo& info) {
  bool b = false;
  TConvertStatus status = csSuccess;
  switch (v.K) {
    case NumberValue::Int: b = v.I != 0; break;
    case NumberValue::Bool: b = v.B; break;
    // NaN counts as true.
    case NumberValue::Float: b = v.F != 0 || std::isnan(v.F); break;
    case NumberValue::Bcd:
      if (v.Scaled % 10000 != 0) status = csFractionTruncated;
      // Only the whole part decides: 0.5 as dtBCD is false with csFractionTruncated, whereas 0.5
      // as a float is true.
      b = v.Scaled / 10000 != 0;
      break;
    case NumberValue::FmtBcd: {
      i128 n = 0;
      bool fraction = false;
      if (!DecimalWholePart(v.Dec, n, fraction)) {
        status = csValueOutOfRange;
        // A number too large for DecimalWholePart is certainly not zero, hence true.
        b = true;
      } else {
        if (fraction) status = csFractionTruncated;
        b = n != 0;
      }
      break;
    }
  }
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  // True is stored as -1, all bits of the 16-bit word set.
  Wr<int16_t>(info.Dest, b ? -1 : 0);
  return status;
}

// The bytes of the value as the raw-bytes destinations copy them.
int RawBytes(uint16_t s, const NumberValue& v, const void* source, uint8_t (&buf)[34]) {
  // The size must not exceed the 34 bytes of buf, which the array reference in the signature fixes
  // for callers.
  const int size = FixedSize(s);
  std::memcpy(buf, source, static_cast<size_t>(size));
  // Any true Boolean is given out as 1, whatever nonzero word the source holds; -1 is not copied
  // as it stands.
  if (s == dtBoolean) {
    const int16_t one = v.B ? 1 : 0;
    std::memcpy(buf, &one, 2);
  }
  return size;
}

}  // namespace

// Gives the text that a text destination would get, before it is fitted to the destination's
// length.
std::string NumberSourceText(uint16_t s, const void* p) { return NumberText(s, ReadNumber(s, p)); }

// The source is read once into a NumberValue, and the destination type then picks the writer. s is
// still passed along where the kind alone loses a distinction, such as dtSingle against dtFloat.
TConvertStatus ConvertFromNumber(uint16_t s, uint16_t d, TConvertInfo& info) {
  const NumberValue v = ReadNumber(s, info.Source);
  if (IsIntType(d)) return ToInteger(d, v, info);
  if (d == dtSingle || d == dtFloat || d == dtCurrency || d == dtExtended) return ToFloat(d, v, info);
  if (d == dtBCD) return ToBcd(s, v, info);
  if (d == dtFMTBCD) return ToFmtBcd(s, v, info);
  if (d == dtBoolean) return ToBoolean(v, info);
  if (IsTextType(d) || d == dtMemo || d == dtWideMemo) {
    // Integers and Booleans report a cut text as csValueOverflow; floats and
    // decimals report which digits would be lost.
    const bool numberFit = v.K == NumberValue::Float || v.K == NumberValue::Bcd ||
                           v.K == NumberValue::FmtBcd;
    return WriteValueText(d, info, NumberText(s, v),
                          numberFit ? TextFitPolicy::NumberFit : TextFitPolicy::CopyOverflow);
  }
  if (IsBytesType(d) || d == dtBlob) {
    uint8_t buf[34];
    // Bytes destinations get the stored form of the number, not its text.
    const int size = RawBytes(s, v, info.Source, buf);
    return WriteRawValue(d, info, buf, size);
  }
  if (d == dtVariant) {
    Variant value;
    // The variant keeps the width and sign of the integer source, so each type needs its own cast.
    switch (s) {
      case dtInt8: value = Variant(static_cast<int8_t>(v.I)); break;
      case dtUInt8: value = Variant(static_cast<uint8_t>(v.I)); break;
      case dtInt16: value = Variant(static_cast<int16_t>(v.I)); break;
      case dtUInt16: value = Variant(static_cast<uint16_t>(v.I)); break;
      case dtInt32: value = Variant(static_cast<int32_t>(v.I)); break;
      case dtUInt32: value = Variant(static_cast<uint32_t>(v.I)); break;
      case dtInt64: value = Variant(static_cast<int64_t>(v.I)); break;
      case dtUInt64: value = Variant(static_cast<uint64_t>(v.I)); break;
      case dtBoolean: value = Variant(v.B); break;
      // Floats and both decimal types become a double, so a dtFMTBCD value with more digits than a
      // double holds is rounded.
      default: value = Variant(NarrowToDouble(NumberAsFloat(v))); break;
    }
    SetSlotVariant(info.Dest, std::move(value));
    return csSuccess;
  }
  return csInvalidDataMapping;
}

}  // namespace typemap_detail
