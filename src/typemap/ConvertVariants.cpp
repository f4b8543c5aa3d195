// Converters from dtVariant sources. The variant conversions of the run-time
// layer raise for values they cannot convert; every such error is caught
// here and becomes the status of the target.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/Variant.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/VariantSlot.h"

namespace typemap_detail {

namespace {

// Runs f and turns a raised Exception into false; other exception types pass through. The callers
// assign their result inside f, so after a failure the variable normally still has its initial
// value.
template <typename F>
bool TryConvert(F&& f) {
  try {
    f();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

// The bytes that hold a variant's value; csInvalidDataMapping (and no
// bytes) for a kind without them.
TConvertStatus VariantToRawBytes(const Variant& v, std::vector<uint8_t>& bytes) {
  // Cleared first, so that a kind without bytes leaves nothing of an earlier call behind.
  bytes.clear();
  auto put = [&bytes](const void* p, size_t n) {
    bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  const TVarType kind = v.VarType();
  // The array flag is combined with the element type, so arrays must be sorted out before the
  // switch compares whole kinds.
  if (kind & varArray) {
    if (!VarIsByteArray(v)) return csInvalidDataMapping;
    const auto span = VarArrayBytes(v);
    bytes.assign(span.begin(), span.end());
    return csSuccess;
  }
  switch (kind) {
    // Success with no bytes, which the caller must tell apart from a kind that has no byte form.
    case varEmpty: case varNull: return csSuccess;
    case varBoolean: { const uint8_t b = v.AsBoolean() ? 0xFF : 0; put(&b, 1); return csSuccess; }
    case varShortInt: case varByte: { const int64_t i = v.AsInt64(); put(&i, 1); return csSuccess; }
    // Copying the first bytes of the 64-bit value takes its low part on a little-endian machine:
    // -2 gives FE FF.
    case varSmallint: case varWord: { const int64_t i = v.AsInt64(); put(&i, 2); return csSuccess; }
    case varInteger: case varLongWord: { const int64_t i = v.AsInt64(); put(&i, 4); return csSuccess; }
    case varSingle: { const float f = v.AsSingle(); put(&f, 4); return csSuccess; }
    case varDouble: case varDate: { const double d = v.AsDouble(); put(&d, 8); return csSuccess; }
    case varCurrency: { const int64_t c = v.AsCurrency().Value; put(&c, 8); return csSuccess; }
    case varInt64: { const int64_t i = v.AsInt64(); put(&i, 8); return csSuccess; }
    case varUInt64: { const uint64_t u = v.AsUInt64(); put(&u, 8); return csSuccess; }
    case varOleStr: case varUString: {
      const std::u16string w = v.AsWideString();
      // The terminating zero is part of the bytes: "AB" gives 6 bytes here and 3 as varString, and
      // an empty string still gives its terminator.
      put(w.c_str(), (w.size() + 1) * 2);
      return csSuccess;
    }
    case varString: {
      const std::string a = v.AsString();
      put(a.c_str(), a.size() + 1);
      return csSuccess;
    }
  }
  return csInvalidDataMapping;
}

// Each target first converts the variant under TryConvert, then checks the range, then writes.
// Without IgnoreConvertErrors a failed numeric, Boolean or date conversion returns before anything
// is written.
TConvertStatus ConvertFromVariant(uint16_t d, TConvertInfo& info) {
  const Variant v = GetSlotVariant(info.Source);
  const bool ignore = info.IgnoreConvertErrors;
  if (IsIntType(d)) {
    i128 n = 0;
    bool ok;
    if (d == dtUInt64) ok = TryConvert([&] { n = v.AsUInt64(); });
    else if (d == dtUInt32 || d == dtInt64) ok = TryConvert([&] { n = v.AsInt64(); });
    else ok = TryConvert([&] { n = v.AsInteger(); });
    if (!ok) {
      if (ignore) WriteInt(d, info.Dest, 0);
      return csInvalidIntegerValue;
    }
    // dtInt32, dtInt64 and dtUInt64 take the converted value as it is;
    // dtUInt32 checks the upper 32 bits of the 64-bit value.
    bool inRange = true;
    if (d == dtUInt32) {
      // 5000000000 leaves 1 after the shift and is refused; a negative value has its upper bits
      // set and is refused too.
      inRange = (static_cast<uint64_t>(static_cast<int64_t>(n)) >> 32) == 0;
    } else if (d != dtInt32 && d != dtInt64 && d != dtUInt64) {
      i128 lo, hi;
      IntRange(d, lo, hi);
      inRange = n >= lo && n <= hi;
    }
    if (!inRange) {
      if (!ignore) return csValueOutOfRange;
      i128 lo, hi;
      IntRange(d, lo, hi);
      // Out-of-range values clip to the nearer end: for dtUInt8, 300 becomes 255 and -5 becomes 0.
      WriteInt(d, info.Dest, n < 0 ? lo : hi);
      return csValueOutOfRange;
    }
    WriteInt(d, info.Dest, n);
    return csSuccess;
  }
  switch (d) {
    case dtSingle: case dtFloat: case dtCurrency: case dtExtended: {
      double x = 0;
      const bool ok = TryConvert([&] { x = v.AsDouble(); });
      // With errors ignored the code goes on with x still 0, so zero is written along with the
      // error status.
      if (!ok && !ignore) return csInvalidNumericValue;
      if (d == dtSingle) Wr<float>(info.Dest, NarrowToSingle(x));
      else if (d == dtExtended) WriteExtended(info.Dest, x);
      else Wr<double>(info.Dest, x);
      return ok ? csSuccess : csInvalidNumericValue;
    }
    case dtBCD: {
      double x = 0;
      if (!TryConvert([&] { x = v.AsDouble(); })) {
        if (!ignore) return csInvalidNumericValue;
        // csSuccess is passed so that the substitute zero is stored as an ordinary value; the real
        // status is returned after it.
        StoreBcd(info, 0, csSuccess);
        return csInvalidNumericValue;
      }
      return FloatToBcdValue(x, info, false);
    }
    case dtFMTBCD: {
      TBcd value;
      const bool ok = TryConvert([&] { value = v.AsBcd(); });
      if (!ok) {
        if (!ignore) return csInvalidNumericValue;
        // The greater status wins, so storing the zero cannot hide the failed conversion.
        return MaxStatus(csInvalidNumericValue, NormalizeFmtBcd(ZeroFmtBcd(), info));
      }
      return NormalizeFmtBcd(value, info);
    }
    case dtBoolean: {
      bool b = false;
      if (!TryConvert([&] { b = v.AsBoolean(); })) {
        if (ignore) Wr<int16_t>(info.Dest, 0);
        return csInvalidBooleanValue;
      }
      Wr<int16_t>(info.Dest, b ? -1 : 0);
      return csSuccess;
    }
    case dtDate: case dtTime: case dtDateTime: {
      double dt = 0;
      // NaN, infinities and days outside the limits are stopped before DateTimeToTimeStamp sees
      // them. Both limits are exclusive.
      const bool ok = TryConvert([&] { dt = v.AsDateTime(); }) && std::isfinite(dt) &&
                      dt > -693594.0 && dt < 2958466.0;
      if (!ok) {
        // The substitutes are valid values: 1899-12-30, midnight.
        if (ignore) {
          if (d == dtDate) Wr<int32_t>(info.Dest, DateDelta);
          else if (d == dtTime) Wr<int32_t>(info.Dest, 0);
          else Wr<double>(info.Dest, ZeroDateTimeMSecs);
        }
        return csInvalidDateTimeValue;
      }
      const TTimeStamp ts = DateTimeToTimeStamp(dt);
      if (d == dtDate) {
        // A value such as 45000.5 carries a time of day that dtDate cannot hold. Unlike text
        // sources, the day is then written only when errors are ignored.
        const TConvertStatus st = ts.Time != 0 ? csDataTruncated : csSuccess;
        if (st != csSuccess && !ignore) return st;
        Wr<int32_t>(info.Dest, ts.Date);
        return st;
      }
      if (d == dtTime) {
        // A pure time has day 0, which appears as DateDelta, so 0.25 is 06:00 with nothing lost,
        // while 45000.25 reports the dropped day.
        const TConvertStatus st = ts.Date != 0 && ts.Date != DateDelta ? csDataTruncated : csSuccess;
        if (st != csSuccess && !ignore) return st;
        Wr<int32_t>(info.Dest, ts.Time);
        return st;
      }
      // dtDateTime is stored as a count of milliseconds, not as the day number the variant gives.
      Wr<double>(info.Dest, TimeStampToMSecs(ts));
      return csSuccess;
    }
  }
  if (IsTextType(d)) {
    TextValue t;
    bool ok;
    // Wide destinations ask for wide text directly, which avoids a detour through 8-bit
    // characters.
    if (IsWideText(d)) {
      t.Wide = true;
      ok = TryConvert([&] { t.W = v.AsWideString(); });
    } else {
      ok = TryConvert([&] { t.A = v.AsString(); });
    }
    if (!ok) {
      if (!ignore) return csInvalidDataMapping;
      t.A.clear();
      t.W.clear();
    }
    return WriteText(d, info, t, info.SourceOffset);
  }
  if (IsBytesType(d) || d == dtBlob) {
    std::vector<uint8_t> bytes;
    const TConvertStatus status = VariantToRawBytes(v, bytes);
    // The length is known only once the variant has been turned into bytes, so it is set here for
    // the write that follows.
    info.SourceLen = static_cast<int32_t>(bytes.size());
    if (bytes.empty()) {
      // With nothing to copy, the length ends at the offset already reached. The status separates
      // an empty value (csSuccess) from an unsupported kind.
      info.DestLen = info.DestOffset;
      return status;
    }
    return WriteBytes(d, info, bytes.data(), static_cast<int32_t>(bytes.size()), info.SourceOffset);
  }
  return csInvalidDataMapping;
}

}  // namespace typemap_detail
