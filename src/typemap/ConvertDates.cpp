// Converters from date, time, date-time and SQL time-stamp sources.
#include <cmath>
#include <cstring>

#include "platform/Format.h"
#include "typemap/ConvertersInternal.h"
#include "typemap/VariantSlot.h"

namespace typemap_detail {

namespace {

// A date source as a day number (1 = 0001-01-01) and milliseconds of the
// day; time stamps keep their microsecond fraction.
struct DateValue {
  // Stays in place for a source that has no date or whose date is refused, so a caller that
  // ignores errors still gets a usable day.
  int64_t Day = DateDelta;
  int64_t MSecs = 0;
  bool HasTimeStamp = false;
  TSQLTimeStamp Stamp;  // the time stamp sources, validated
  TConvertStatus Status = csSuccess;
};

// `d` is the destination: only the conversion to dtSQLTimeStamp checks the
// zone minute of an offset source.
DateValue ReadDate(uint16_t s, uint16_t d, const void* p) {
  DateValue v;
  switch (s) {
    case dtDate: {
      const int32_t day = Rd<int32_t>(p);
      if (day <= 0 || day > MaxDay) v.Status = csInvalidDateTimeValue;
      else v.Day = day;
      break;
    }
    case dtTime: {
      // A time has no upper bound: more than a day spills into the next days.
      const int32_t ms = Rd<int32_t>(p);
      if (ms < 0) {
        v.Status = csInvalidDateTimeValue;
      } else {
        // With 86,400,000 ms in a day, a time of 90,000,000 ms gives Day = DateDelta + 1 and MSecs
        // = 3,600,000.
        v.Day += ms / MSecsPerDay64;
        v.MSecs = ms % MSecsPerDay64;
      }
      break;
    }
    case dtDateTime:
      v.Status = SplitDateTimeMSecs(Rd<double>(p), v.Day, v.MSecs);
      // Checked whatever the split returned, so Day ends within 1 to MaxDay; only the day is
      // replaced, MSecs keeps what the split left.
      if (v.Day < 1 || v.Day > MaxDay) {
        v.Day = DateDelta;
        v.Status = csInvalidDateTimeValue;
      }
      break;
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      v.HasTimeStamp = true;
      if (s == dtSQLTimeStamp) {
        v.Stamp = Rd<TSQLTimeStamp>(p);
        v.Status = TDataConverters::ValidateSQLTimeStamp(v.Stamp);
      } else {
        v.Status = OffsetToLocal(Rd<TSQLTimeStampOffset>(p), v.Stamp, d == dtSQLTimeStamp);
      }
      // Runs even when validation failed, because with IgnoreConvertErrors the caller goes on to
      // use Day and MSecs.
      DayMSecsOfTimeStamp(v.Stamp, v.Day, v.MSecs);
      break;
    }
  }
  return v;
}

// A time stamp source is handed on whole, since rebuilding it from Day and MSecs would lose the
// digits below a millisecond.
TSQLTimeStamp StampOf(const DateValue& v) {
  if (v.HasTimeStamp) return v.Stamp;
  TSQLTimeStamp ts = TimeStampOfDayMSecs(v.Day, v.MSecs);
  return ts;
}

// Both parts print as magnitudes so the sign appears once: 5 and 30 give " +05:30", -3 and -30
// give " -03:30".
std::string ZoneSuffix(int16_t hour, int16_t minute) {
  return Format(" %s%.2d:%.2d", hour >= 0 ? "+" : "-", std::abs(static_cast<int>(hour)),
                std::abs(static_cast<int>(minute)));
}

// The text of a date source. Time stamps are shown as they are (not
// validated); the offset form in its own zone with the default settings.
std::string DateText(uint16_t s, const DateValue& v, const TConvertInfo& info) {
  const std::string format =
      info.Format.empty() ? std::string() : TDataConverters::ShortenDateTimeFormat(info.Format, info.DestLen);
  if (s == dtSQLTimeStamp) {
    const TFormatSettings& fs = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
    return SQLTimeStampToText(Rd<TSQLTimeStamp>(info.Source), info.SourceScale, format, fs);
  }
  if (s == dtSQLTimeStampOffset) {
    // Read again from the source because v.Stamp has already been through OffsetToLocal and would
    // not match the zone suffix added here.
    const TSQLTimeStampOffset tso = Rd<TSQLTimeStampOffset>(info.Source);
    return SQLTimeStampToText(TimeStampPart(tso), info.SourceScale, format, DefaultFormatSettings()) +
           ZoneSuffix(tso.TimeZoneHour, tso.TimeZoneMinute);
  }
  if (v.Status != csSuccess) return std::string();  // an invalid value gives empty text
  TDateTime dt = 0;
  DayMSecsToDateTime(v.Day, v.MSecs, dt);
  if (!format.empty()) return FormatDateTime(format, dt);
  switch (s) {
    case dtDate: return DateToStr(dt);
    case dtTime: return TimeToStr(dt);
    default: return DateTimeToStr(dt);
  }
}

}  // namespace

// Passing dtString as the destination leaves the zone minute unchecked. Time stamps report success
// even when invalid, as their text is still produced; for the other sources a failure comes with
// empty text.
std::string DateSourceText(uint16_t s, const TConvertInfo& info, TConvertStatus& status) {
  const DateValue v = ReadDate(s, dtString, info.Source);
  status = s == dtSQLTimeStamp || s == dtSQLTimeStampOffset ? csSuccess : v.Status;
  return DateText(s, v, info);
}

TConvertStatus ConvertFromDate(uint16_t s, uint16_t d, TConvertInfo& info) {
  if (IsBytesType(d) || d == dtBlob) return WriteRawValue(d, info, info.Source, FixedSize(s));
  DateValue v = ReadDate(s, d, info.Source);
  // Must come before the status check below, so that an invalid time stamp is still written as
  // text.
  if ((s == dtSQLTimeStamp || s == dtSQLTimeStampOffset) &&
      (IsTextType(d) || d == dtMemo || d == dtWideMemo))
    return WriteValueText(d, info, DateText(s, v, info), TextFitPolicy::CopyOverflow);
  if (v.Status != csSuccess && !info.IgnoreConvertErrors) return v.Status;
  // From here on a failed status means errors are being ignored: the value is written and the
  // status is still returned.
  TConvertStatus own = v.Status;
  switch (d) {
    case dtDate: {
      // A time of day would be lost. An earlier read error is kept rather than replaced by
      // csDataTruncated, and without IgnoreConvertErrors the destination stays untouched.
      if (v.MSecs != 0 && own == csSuccess) {
        own = csDataTruncated;
        if (!info.IgnoreConvertErrors) return own;
      }
      Wr<int32_t>(info.Dest, static_cast<int32_t>(v.Day));
      return own;
    }
    case dtTime: {
      // Day 0 and DateDelta both count as having no date. A date-time on DateDelta + 1 at
      // 3,600,000 ms is refused, or with IgnoreConvertErrors writes 3600000 and returns
      // csDataTruncated.
      if (v.Day != 0 && v.Day != DateDelta && own == csSuccess) {
        own = csDataTruncated;
        if (!info.IgnoreConvertErrors) return own;
      }
      Wr<int32_t>(info.Dest, static_cast<int32_t>(v.MSecs));
      return own;
    }
    case dtDateTime:
      // Milliseconds counted from day 0, so day 2 with 1000 ms gives 172801000.
      Wr<double>(info.Dest, static_cast<double>(v.Day) * 86400000.0 + static_cast<double>(v.MSecs));
      return own;
    case dtSQLTimeStamp:
      Wr(info.Dest, StampOf(v));
      return own;
    case dtSQLTimeStampOffset: {
      // Copied from the source to keep its own zone; the local stamp in v would lose it. The
      // status of this validation replaces the one from ReadDate.
      if (s == dtSQLTimeStampOffset) {
        TSQLTimeStampOffset tso = Rd<TSQLTimeStampOffset>(info.Source);
        own = TDataConverters::ValidateSQLTimeStampOffset(tso);
        if (own != csSuccess && !info.IgnoreConvertErrors) return own;
        Wr(info.Dest, tso);
        return own;
      }
      Wr(info.Dest, WithLocalZone(StampOf(v)));
      return own;
    }
    case dtVariant: {
      TDateTime dt = 0;
      DayMSecsToDateTime(v.Day, v.MSecs, dt);
      SetSlotVariant(info.Dest, Variant::Date(dt));
      return own;
    }
  }
  // Only date, time and date-time sources get here. An ignored read error writes empty text, and
  // that error takes precedence over the result of the write.
  if (IsTextType(d) || d == dtMemo || d == dtWideMemo) {
    const TConvertStatus text = WriteValueText(d, info, DateText(s, v, info), TextFitPolicy::CopyOverflow);
    return own != csSuccess ? own : text;
  }
  return csInvalidDataMapping;
}

}  // namespace typemap_detail
