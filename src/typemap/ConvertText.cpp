// Converters from text sources (dtString, dtExtString, dtWideString,
// dtExtWideString), and the text rules that the long-text sources share.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Numbers.h"
#include "platform/Strings.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/VariantSlot.h"

namespace typemap_detail {

namespace {

TFormatSettings NumberSettings() {
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

// Number text read as an 80-bit extended float: the exact digits go to the
// correctly rounding reader (no locale is involved).
bool TryTextToExtended(std::string_view t, long double& v) {
  TDecimalText dec;
  if (!ParseDecimalText(t, '.', ',', dec)) return false;
  if (dec.Digits.empty()) {
    v = dec.Negative ? -0.0L : 0.0L;
    return true;
  }
  std::string text = dec.Digits;
  text.push_back('e');
  text.append(std::to_string(dec.Exponent));
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    const long long magnitude = static_cast<long long>(dec.Digits.size()) + dec.Exponent - 1;
    if (magnitude > 0) return false;
    v = 0;
  } else if (r.ec != std::errc() || std::isinf(v)) {
    return false;
  }
  if (dec.Negative) v = -v;
  return true;
}

}  // namespace

// Integer text first, then number text truncated toward zero; a 64-bit
// overflow of number text gives 0 and csValueOutOfRange.
TConvertStatus ParseIntegerText(std::string_view t, bool unsigned64, i128& n) {
  n = 0;
  TConvertStatus parse = csSuccess;
  bool ok;
  if (unsigned64) {
    uint64_t u;
    ok = TryStrToUInt64(t, u);
    n = u;
  } else {
    int64_t i;
    ok = TryStrToInt64(t, i);
    n = i;
  }
  if (!ok) {
    long double x;
    if (!TryTextToExtended(t, x)) {
      parse = csInvalidIntegerValue;
      n = 0;
    } else {
      FloatToInteger(x, unsigned64 ? dtUInt64 : dtInt64, n, parse);
    }
  }
  return parse;
}

namespace {

// Integer targets: the parse, then narrow targets clip by sign. The answer
// is the greater of the parse and the range status.
TConvertStatus TextToInteger(uint16_t d, TConvertInfo& info, std::string_view t) {
  i128 n = 0;
  const TConvertStatus parse = ParseIntegerText(t, d == dtUInt64, n);
  return StoreInt(d, info, n, parse, StatusCombine::Greater);
}

TConvertStatus TextToFloat(uint16_t d, TConvertInfo& info, std::string_view t) {
  double x;
  if (!TryStrToFloat(t, x, NumberSettings())) {
    if (!info.IgnoreConvertErrors) return csInvalidNumericValue;
    x = 0;
    if (d == dtSingle) Wr<float>(info.Dest, 0.0f);
    else if (d == dtExtended) WriteExtended(info.Dest, 0);
    else Wr<double>(info.Dest, 0.0);
    return csInvalidNumericValue;
  }
  if (d == dtSingle) {
    if (x < -3.4E38 || x > 3.4E38) {
      if (!info.IgnoreConvertErrors) return csValueOutOfRange;
      Wr<float>(info.Dest, static_cast<float>(x < 0 ? -3.4E38 : 3.4E38));
      return csValueOutOfRange;
    }
    Wr<float>(info.Dest, static_cast<float>(x));
  } else if (d == dtExtended) {
    long double e;
    WriteExtended(info.Dest, TryTextToExtended(t, e) ? e : x);
  } else {
    Wr<double>(info.Dest, x);
  }
  return csSuccess;
}

// The whole text is read: cutting a long number text would silently give
// another value ("0000...0012.5" read as 0).
// Leading zeros of the integer part are dropped first (they carry no digit
// of the value).
bool TextToDecimal(std::string_view t, TBcd& value) {
  std::string text(t);
  const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t zeros = 0;
  while (start + zeros + 1 < text.size() && text[start + zeros] == '0' &&
         text[start + zeros + 1] >= '0' && text[start + zeros + 1] <= '9')
    ++zeros;
  text.erase(start, zeros);
  return TryStrToBcd(text, value, NumberSettings());
}

TConvertStatus TextToBoolean(TConvertInfo& info, std::string_view t) {
  double x;
  bool b;
  if (TryStrToFloat(t, x, NumberSettings())) {
    b = x != 0;
  } else if (AsciiSameText(t, "True")) {
    b = true;
  } else if (AsciiSameText(t, "False")) {
    b = false;
  } else {
    if (!info.IgnoreConvertErrors) return csInvalidBooleanValue;
    Wr<int16_t>(info.Dest, 0);
    return csInvalidBooleanValue;
  }
  Wr<int16_t>(info.Dest, b ? -1 : 0);
  return csSuccess;
}

}  // namespace

TConvertStatus ConvertTextValue(uint16_t d, TConvertInfo& info, const std::string& text,
                                bool timeStampWithSettings) {
  const std::string_view t = TrimText(text);
  if (IsIntType(d)) return TextToInteger(d, info, t);
  switch (d) {
    case dtSingle: case dtFloat: case dtCurrency: case dtExtended:
      return TextToFloat(d, info, t);
    case dtBCD: {
      TBcd value;
      if (!TextToDecimal(t, value)) {
        if (info.IgnoreConvertErrors) Wr<int64_t>(info.Dest, 0);
        return csInvalidNumericValue;
      }
      return DecimalToBcdValue(value, info);
    }
    case dtFMTBCD: {
      TBcd value;
      if (!TextToDecimal(t, value)) {
        if (!info.IgnoreConvertErrors) return csInvalidNumericValue;
        return MaxStatus(csInvalidNumericValue, NormalizeFmtBcd(ZeroFmtBcd(), info));
      }
      return NormalizeFmtBcd(value, info);
    }
    case dtBoolean: return TextToBoolean(info, t);
    case dtDate: {
      TDateTime v;
      if (!TryTextToDateTimeValue(text, info.Format, 0, v)) {
        if (info.IgnoreConvertErrors) Wr<int32_t>(info.Dest, DateDelta);
        return csInvalidDateTimeValue;
      }
      // The day is written even when a time of day is dropped.
      const TTimeStamp ts = DateTimeToTimeStamp(v);
      Wr<int32_t>(info.Dest, ts.Date);
      return ts.Time != 0 ? csDataTruncated : csSuccess;
    }
    case dtTime: {
      TDateTime v;
      if (!TryTextToDateTimeValue(text, info.Format, 1, v)) {
        if (info.IgnoreConvertErrors) Wr<int32_t>(info.Dest, 0);
        return csInvalidDateTimeValue;
      }
      Wr<int32_t>(info.Dest, DateTimeToTimeStamp(v).Time);
      return csSuccess;
    }
    case dtDateTime: {
      TDateTime v;
      if (!TryTextToDateTimeValue(text, info.Format, 2, v)) {
        if (info.IgnoreConvertErrors) Wr<double>(info.Dest, ZeroDateTimeMSecs);
        return csInvalidDateTimeValue;
      }
      const TTimeStamp ts = DateTimeToTimeStamp(v);
      Wr<double>(info.Dest, TimeStampToMSecs(ts));
      return csSuccess;
    }
    case dtSQLTimeStamp: {
      std::string format = info.Format;
      if (timeStampWithSettings) {
        const TFormatSettings& fs = info.FormatSettings ? *info.FormatSettings : ConvertFormatSettings();
        format = fs.ShortDateFormat + " " + fs.LongTimeFormat;
      }
      TSQLTimeStamp ts;
      if (!TryTextToSQLTimeStamp(text, format, ts)) {
        // The parse fills the destination: the zero record, or with errors
        // ignored the time stamp of 1899-12-30.
        if (info.IgnoreConvertErrors) ts = TimeStampOfZero();
        Wr(info.Dest, ts);
        return csInvalidDateTimeValue;
      }
      Wr(info.Dest, ts);
      return csSuccess;
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStamp ts;
      const bool ok = TryTextToSQLTimeStamp(text, info.Format, ts);
      if (!ok) {
        if (!info.IgnoreConvertErrors) return csInvalidDateTimeValue;
        ts = TimeStampOfZero();
      }
      Wr(info.Dest, WithZone(ts, 0, 0));
      return ok ? csSuccess : csInvalidDateTimeValue;
    }
    case dtGuid:
      return TDataConverters::TextToGuidText(text, info.SourceLen, static_cast<char*>(info.Dest),
                                             info.DestLen, info.IgnoreConvertErrors);
  }
  return csInvalidDataMapping;
}

TConvertStatus ConvertFromText(uint16_t s, uint16_t d, TConvertInfo& info) {
  if (IsTextType(d)) {
    TextValue t = ReadSourceText(s, info, true);
    return WriteText(d, info, t, info.SourceOffset);
  }
  if (d == dtMemo || d == dtWideMemo || d == dtBlob) {
    TextValue t = ReadSourceText(s, info, true);
    return WriteTextToLong(d, info, t, info.SourceOffset);
  }
  if (IsBytesType(d)) {
    TextValue t = ReadSourceText(s, info, true);
    if (t.Wide)
      return WriteBytes(d, info, t.W.data(), static_cast<int32_t>(t.W.size()) * 2, info.SourceOffset);
    return WriteBytes(d, info, t.A.data(), static_cast<int32_t>(t.A.size()), info.SourceOffset);
  }
  if (d == dtVariant) {
    TextValue t = ReadSourceText(s, info, true);
    SetSlotVariant(info.Dest, t.Wide ? Variant(std::move(t.W)) : Variant(std::move(t.A)));
    return csSuccess;
  }
  // Only dtString (and long text) read time stamps with the settings'
  // formats; the other text sources use Format.
  TextValue t = ReadSourceText(s, info, true);
  return ConvertTextValue(d, info, t.AsAnsi(), s == dtString);
}

}  // namespace typemap_detail
