// Header dates, hexadecimal text, hashing and the remaining general routines
// of CRFunctions.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/CRFunctions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---- Variants, classes, threads ----

Variant CreateVariantArray(const std::vector<int>& bounds, int high, TVarType varType) {
  // The bounds come in pairs and high is the index of the last value used, so it must be odd and
  // inside the vector: four values with high 3 describe two dimensions.
  if (high < 0 || static_cast<size_t>(high) >= bounds.size() || high % 2 == 0)
    throw Exception("Invalid input arguments");
  std::vector<TVarArrayBound> b;
  for (int i = 0; i + 1 <= high; i += 2) b.push_back(TVarArrayBound{bounds[i], bounds[i + 1]});
  return VarArrayCreate(b, varType);
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }
bool IsCurrentThread(uint64_t threadId) { return threadId == CurrentThreadId(); }
// The call runs at once on the calling thread; an empty function is ignored, where calling it
// would throw.
void SynchronizeCall(const std::function<void()>& call) {
  if (call) call();
}
int TextLength(std::string_view text) { return static_cast<int>(text.size()); }
// A negative length empties the text. Growing it fills the new part with null characters.
void SetTextLength(std::string& text, int length) { text.resize(length > 0 ? static_cast<size_t>(length) : 0); }
std::unique_ptr<TEvent> CreateEvent(bool initialState) { return std::make_unique<TEvent>(true, initialState); }
void InitCRFunctions() {}
void FinalizeCRFunctions() {}

// ---- date arithmetic ----

TDateTime EncodeTransitionDate(int year, int month, int weekday, int week, int hour, int minute, int second,
                               int msec) {
  // Finds the date of a rule such as "last Sunday in March", with weekday 0 for Sunday and a week
  // above 4 meaning the last one. For March 2024 the first is a Friday, so firstWeekday is 5 and
  // the first Sunday is day 1 + (0 - 5 + 7) % 7 = 3; stepping by 7 ends at 31.
  TDateTime first = EncodeDate(year, month, 1);
  int firstWeekday = DayOfWeek(first) - 1;  // 0 = Sunday
  // Adding 7 before the remainder keeps it from going negative when the wanted weekday comes
  // before that of the first.
  int day = 1 + (weekday - firstWeekday + 7) % 7;
  int last = DaysInAMonth(year, month);
  if (week > 4) {
    while (day + 7 <= last) day += 7;
  } else {
    // Weeks below 1 count as 1. Week 4 reaches day 28 at most, so the day exists in each month
    // without a check.
    day += 7 * (std::max(week, 1) - 1);
  }
  return EncodeDateTime(year, month, day, hour, minute, second, msec);
}

TDateTime UtcToLocalDateTime(TDateTime value) { return value + GetUtcOffsetSeconds() / 86400.0; }

namespace {
// Splits a date-time into whole days and a forward-counting fraction.
void SplitDateTime(TDateTime v, double& days, double& fraction) {
  // Truncation goes towards zero and the fraction loses its sign: -1.25 becomes day -1 and
  // fraction 0.25, which is 06:00 of that day, not a quarter day before it.
  days = std::trunc(v);
  fraction = std::fabs(v - days);
}
// The reverse of SplitDateTime. Carries a fraction outside 0 to 1 into the days first, then puts
// the fraction on the far side of zero for negative days: -1 and 0.25 give -1.25.
TDateTime JoinDateTime(double days, double fraction) {
  while (fraction >= 1) {
    fraction -= 1;
    days += 1;
  }
  while (fraction < 0) {
    fraction += 1;
    days -= 1;
  }
  return days >= 0 ? days + fraction : days - fraction;
}
}  // namespace

TDateTime IncDateTimeBy(TDateTime a, TDateTime b) {
  double da, fa, db, fb;
  SplitDateTime(a, da, fa);
  SplitDateTime(b, db, fb);
  // b is a span and not a moment, so its fraction needs its sign back: 2.25 plus -0.5 gives day 2
  // and fraction -0.25, which JoinDateTime turns into 1.75.
  if (b < 0) fb = -fb;
  return JoinDateTime(da + db, fa + fb);
}

// Sums below the constant are raised to it; there is no upper limit.
TDateTime IncDateTimeClamped(TDateTime a, TDateTime b) {
  TDateTime r = IncDateTimeBy(a, b);
  return r < -693593.99999999 ? -693593.99999999 : r;
}

// ---- header dates ----

namespace {

// The order must start with Sunday: the formatting functions index it with DayOfWeek - 1, and
// DayNameIndex returns the index plus 1.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Used for writing dates; names that are read go through kMonthTable, which knows more spellings.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Eight rows of twelve month names (empty cells never match); E and U with
// accents are the Latin-1 capitals.
const char* const kMonthTable[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"", "", "", "", "MAJ", "", "", "AVG", "", "", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "", "D\xC9" "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
};

// Small and capital letters lie 32 apart in ASCII and in the accented Latin-1 range. F7 is
// excluded because it is the division sign, and FF because its capital is not in Latin-1.
std::string UpperLatin1(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) c = static_cast<char>(u - 32);
  }
  return out;
}

// Abbreviation and offset; the first entry of a name wins.
const char* const kZones =
    "A+0100 ACDT+1030 ACST+0930 ACT+0800 ADT-0300 AEDT+1100 AEST+1000 AFT+0430 AKDT-0800 AKST-0900 "
    "AMST-0300 AMST+0500 AMT-0400 AMT+0400 ART-0300 AST-0400 AST+0300 AWDT+0900 AWST+0800 AZOST-0100 "
    "AZT+0400 B+0200 BDT+0800 BIOT+0600 BIT-1200 BOT-0400 BRT-0300 BST+0100 BST+0600 BTT+0600 "
    "C+0300 CAT+0200 CCT+0630 CDT+1030 CDT-0500 CEDT+0200 CEST+0200 CET+0100 CHADT+1345 CHAST+1245 "
    "CHOT+0800 ChST+1000 CHUT+1000 CIST-0800 CIT+0800 CKT-1000 CLST-0300 CLT-0400 COST-0400 COT-0500 "
    "CST+1030 CST-0600 CST+0800 CST+0930 CST-0500 CT+0800 CVT-0100 CWST+0845 CXT+0700 D+0400 "
    "DAVT+0700 DDUT+1000 DFT+0100 E+0500 EASST-0500 EAST-0600 EAT+0300 ECT-0400 ECT-0500 EDT+1100 "
    "EDT-0400 EEDT+0300 EEST+0300 EET+0200 EGST+0000 EGT-0100 EIT+0900 EST+1100 EST-0500 EST+1000 "
    "F+0600 FET+0300 FJT+1200 FKST-0300 FKST-0400 FKT-0400 FNT-0200 G+0700 GALT-0600 GAMT-0900 "
    "GET+0400 GFT-0300 GILT+1200 GIT-0900 GMT+0000 GST-0200 GST+0400 GYT-0400 H+0800 HAA-0300 "
    "HAC-0500 HADT-0900 HAE-0400 HAEC+0200 HAP-0700 HAR-0600 HAST-1000 HAT-0230 HAY-0800 HKT+0800 "
    "HMT+0500 HNA-0400 HNC-0600 HNE-0500 HNP-0800 HNR-0700 HNT-0330 HNY-0900 HOVT+0700 HST-1000 "
    "I+0900 ICT+0700 IDT+0300 IOT+0300 IRDT+0430 IRKT+0800 IRST+0330 IST+0100 IST+0530 IST+0200 "
    "JST+0900 K+1000 KGT+0600 KOST+1100 KRAT+0700 KST+0900 L+1100 LHST+1030 LHST+1100 LINT+1400 "
    "M+1200 MAGT+1100 MART-0930 MAWT+0500 MDT-0600 MEHSZ+0300 MEST+0200 MESZ+0200 MET+0100 MEZ+0100 "
    "MHT+1200 MIST+1100 MIT-0930 MMT+0630 MSD+0400 MSK+0300 MST-0700 MST+0800 MST+0630 MUT+0400 "
    "MVT+0500 MYT+0800 N-0100 NCT+1100 NDT-0230 NFT+1130 NPT+0545 NST-0330 NT-0330 NUT-1100 "
    "NZDT+1300 NZST+1200 O-0200 OMST+0600 ORAT+0500 P-0300 PDT-0700 PET-0500 PETT+1200 PGT+1000 "
    "PHOT+1300 PKT+0500 PMDT-0200 PMST-0300 PONT+1100 PST-0800 PST+0800 PYST-0300 PYT-0400 Q-0400 "
    "R-0500 RET+0400 ROTT-0300 S-0600 SAKT+1100 SAMT+0400 SAST+0200 SBT+1100 SCT+0400 SGT+0800 "
    "SLST+0530 SRT-0300 SST-1100 SST+0800 SYOT+0300 T-0700 TAHT-1000 THA+0700 TFT+0500 TJT+0500 "
    "TKT+1300 TLT+0900 TMT+0500 TOT+1300 TVT+1200 U-0800 UCT+0000 ULAT+0800 UT+0000 UTC+0000 "
    "UYST-0200 UYT-0300 UZT+0500 V-0900 VET-0430 VLAT+1000 VOLT+0400 VOST+0600 VUT+1100 W-1000 "
    "WAKT+1200 WAST+0200 WAT+0100 WDT+0900 WEDT+0100 WEST+0100 WET+0000 WIT+0700 WST+0800 WST+1300 "
    "X-1100 Y-1200 YAKT+0900 YEKT+0500 Z+0000";

// Takes the next word off the front of text, skipping blanks before it: "  a  b" gives "a" and
// leaves " b". Text that holds just blanks is emptied and gives an empty token, so callers must
// expect one.
std::string NextToken(std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) {
    text.clear();
    return std::string();
  }
  size_t e = text.find(' ', b);
  std::string token = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
  text = e == std::string::npos ? std::string() : text.substr(e + 1);
  return token;
}

// False for empty text, so a token that passes can go to std::stoi without an invalid-argument
// error. A long run of digits can still be out of range there.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string TrimSpaces(const std::string& s) { return std::string(TrimText(s)); }

}  // namespace

std::string TwoDigits(int n) { return Format("%.2d", n); }

// Gives 1 for Sunday up to 7 for Saturday, and 0 for no match. The three-letter name must match as
// a whole, so callers with longer names cut them first.
int DayNameIndex(std::string_view text) {
  for (int i = 0; i < 7; ++i)
    if (AsciiSameText(text, kDayNames[i])) return i + 1;
  return 0;
}

// Searches all rows for the whole word in any letter case and gives 1 to 12, or 0: "Sept" is in
// the second row and gives 9. Accented names match as single Latin-1 bytes.
int MonthNameIndex(std::string_view text) {
  std::string upper = UpperLatin1(text);
  if (upper.empty()) return 0;
  for (const auto& row : kMonthTable)
    for (int m = 0; m < 12; ++m)
      if (row[m][0] && upper == row[m]) return m + 1;
  return 0;
}

// Compares the whole abbreviation and stops at the first entry, so the order of kZones decides
// between equal names: "BST" gives +0100 although +0600 is listed too. An unknown name gives
// "-0000", which counts as no shift.
std::string ZoneOffsetText(std::string_view name) {
  std::string_view zones(kZones);
  size_t i = 0;
  while (i < zones.size()) {
    size_t e = zones.find(' ', i);
    if (e == std::string_view::npos) e = zones.size();
    std::string_view entry = zones.substr(i, e - i);
    size_t sign = entry.find_first_of("+-");
    if (AsciiSameText(entry.substr(0, sign), name)) return std::string(entry.substr(sign));
    i = e + 1;
  }
  return "-0000";
}

// Turns the first word of text into a signed part of a day: "+05:30" is 330 minutes, or 330 /
// 1440; "PDT" is looked up first and becomes -420 / 1440. Empty or malformed text gives 0, the
// same as UTC.
TDateTime ZoneOffsetToDateTime(std::string_view text) {
  std::string rest(text);
  std::string token = NextToken(rest);
  if (token.empty()) return 0;
  if (token[0] != '+' && token[0] != '-') token = ZoneOffsetText(token);
  bool negative = token[0] == '-';
  std::string digits = token.substr(1);
  digits.erase(std::remove(digits.begin(), digits.end(), ':'), digits.end());
  // An offset of hours alone, such as "+02", gets its minutes here. Any length other than four
  // digits is then refused.
  if (digits.size() == 2) digits += "00";
  if (digits.size() != 4 || !AllDigits(digits)) return 0;
  int hours = std::stoi(digits.substr(0, 2)), minutes = std::stoi(digits.substr(2, 2));
  TDateTime v = (hours * 60 + minutes) / 1440.0;
  return negative ? -v : v;
}

// On success value holds the date and time as written, with no zone applied, and text is cut down
// to what follows the time: "Tue, 15 Nov 1994 08:12:31 GMT" leaves "GMT". On failure value is 0
// and text is unchanged, because it is assigned just before the successful return.
bool TryParseRfc822Date(std::string& text, TDateTime& value) {
  value = 0;
  // std::stoi throws on a run of digits too large for an int, so the standard exceptions are
  // caught below as well as the library's own, and both count as a failed parse.
  try {
    std::string s = TrimSpaces(text);
    if (s.empty()) return false;
    // A blank after a comma that text follows.
    {
      std::string spaced;
      for (size_t p = 0; p < s.size(); ++p) {
        spaced.push_back(s[p]);
        if (s[p] == ',' && p + 1 < s.size() && s[p + 1] != ' ') spaced.push_back(' ');
      }
      s.swap(spaced);
    }
    // The weekday is optional and is not compared with the date. Its first three letters decide,
    // and everything up to the first blank goes, so "Tuesday," is dropped like "Tue,".
    if (s.size() >= 3 && DayNameIndex(s.substr(0, 3)) > 0) {
      size_t blank = s.find(' ');
      s = blank == std::string::npos ? std::string() : TrimSpaces(s.substr(blank + 1));
    }
    size_t firstBlank = s.find(' ');
    size_t dash = s.find('-');
    // A dash matters only inside the first word, as in "15-Nov-1994". One further on may be the
    // sign of the zone, as in "08:12:31 -0500", and must stay.
    if (dash != std::string::npos && (firstBlank == std::string::npos || dash < firstBlank)) {
      // day-month-year as one token: make blanks of the separators
      for (size_t k = 0; k < (firstBlank == std::string::npos ? s.size() : firstBlank); ++k)
        if (s[k] == '-') s[k] = ' ';
    }
    std::string first = NextToken(s), second = NextToken(s);
    int day, month;
    // Both orders are accepted, "15 Nov" and "Nov 15": if the first word is no month name, it has
    // to be the day.
    if (MonthNameIndex(first) == 0) {
      if (!AllDigits(first)) return false;
      day = std::stoi(first);
      month = MonthNameIndex(second);
    } else {
      month = MonthNameIndex(first);
      if (!AllDigits(second)) return false;
      day = std::stoi(second);
    }
    if (month == 0) return false;
    std::string yearText = NextToken(s), timeText;
    // The time may stand before the year, as in "Nov 6 08:49:37 1994"; the colons make the third
    // word fail the digit test, and the two are exchanged.
    if (!AllDigits(yearText)) {
      timeText = yearText;
      yearText = NextToken(s);
    } else {
      timeText = NextToken(s);
    }
    if (!AllDigits(yearText) || yearText.size() > 4) return false;
    int year = std::stoi(yearText);
    // Short years are widened: 49 becomes 2049, 50 becomes 1950, and the three-digit 103 becomes
    // 2003.
    if (yearText.size() <= 2) year += year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3) year += 1900;
    // AM / PM anywhere in the rest.
    std::string rest = timeText + " " + s;
    bool am = false, pm = false;
    // Changing the case of ASCII letters keeps the length, so a position found in the copy is
    // valid in rest, whose own spelling is left alone.
    std::string upper = AsciiUpperCase(rest);
    if (size_t p = upper.find("AM"); p != std::string::npos) {
      am = true;
      rest.erase(p, 2);
    } else if (size_t q = upper.find("PM"); q != std::string::npos) {
      pm = true;
      rest.erase(q, 2);
    }
    rest = TrimSpaces(rest);
    TDateTime date = EncodeDate(year, month, day);
    std::string timeToken;
    size_t rb = rest.find(' ');
    // Dots separate the time only if one occurs in the first word, as in "08.12.31"; otherwise
    // colons are assumed.
    char sep = rest.find('.') < (rb == std::string::npos ? rest.size() : rb) ? '.' : ':';
    // With no separator in the first word there is no time: the date stays at midnight and rest is
    // left whole for the zone.
    if (rest.find(sep) != std::string::npos && rest.find(sep) < (rb == std::string::npos ? rest.size() : rb)) {
      timeToken = NextToken(rest);
      int parts[3] = {0, 0, 0};
      size_t start = 0;
      // Missing parts stay 0, so "08:12" has 0 seconds. The comparison includes the size itself so
      // that a trailing separator yields an empty part, which the digit test rejects.
      for (int k = 0; k < 3 && start <= timeToken.size(); ++k) {
        size_t e = timeToken.find(sep, start);
        std::string part = timeToken.substr(start, e == std::string::npos ? std::string::npos : e - start);
        if (!AllDigits(part)) return false;
        parts[k] = std::stoi(part);
        if (e == std::string::npos) break;
        start = e + 1;
      }
      int hour = parts[0];
      // 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
      if (am && hour == 12) hour = 0;
      if (pm && hour < 12) hour += 12;
      TDateTime t = EncodeTime(hour, parts[1], parts[2], 0);
      // Before day 0 the time of day counts away from zero, as in JoinDateTime, so it is
      // subtracted.
      date = date >= 0 ? date + t : date - t;
    }
    text = TrimSpaces(rest);
    value = date;
    return true;
  } catch (const Exception&) {
    value = 0;
    return false;
  } catch (const std::exception&) {
    value = 0;
    return false;
  }
}

// Parses a copy because the parser shortens its text. The zone is ignored, and 0 stands for a
// failed parse.
TDateTime Rfc822DateToDateTime(const std::string& text) {
  std::string t = text;
  TDateTime v;
  return TryParseRfc822Date(t, v) ? v : 0;
}

TDateTime Rfc822DateToLocal(const std::string& text) {
  std::string t = text;
  TDateTime v;
  if (!TryParseRfc822Date(t, v)) return 0;
  // t now holds just the zone, so this has to come after the parse. Subtracting the zone gives
  // UTC, and adding the local offset gives local time: 08:00 +0200 is 06:00 UTC, and 07:00 where
  // the offset is 60 minutes. With no zone the time is taken as UTC.
  return v - ZoneOffsetToDateTime(t) + GetUtcOffsetMinutes() / 1440.0;
}

std::string LocalZoneText(bool useGmt) {
  int m = GetUtcOffsetMinutes();
  if (m == 0 && useGmt) return "GMT";
  // The sign is written separately, so hours and minutes come from the absolute value: -210 gives
  // 3 and 30, written "-0330".
  int a = std::abs(m);
  return Format("%s%.2d%.2d", m < 0 ? "-" : "+", a / 60, a % 60);
}

// Writes value as it stands and puts the local zone after it, so value must already be local time.
// The day is not padded, unlike in FormatRfc1123Date.
std::string FormatRfc822Date(TDateTime value, bool useGmt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  int dow = DayOfWeek(value);
  return Format("%s, %d %s %d %s:%s:%s %s", kDayNames[dow - 1], d, kMonthNames[mo - 1], y, TwoDigits(h),
                TwoDigits(mi), TwoDigits(s), LocalZoneText(useGmt));
}

// The text says GMT but nothing is converted here, so the caller must pass a UTC value.
std::string FormatRfc1123Date(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  int dow = DayOfWeek(value);
  ACCESS_ASSERT(dow >= 1 && dow <= 7);
  ACCESS_ASSERT(mo >= 1 && mo <= 12);
  return Format("%s, %s %s %s %s:%s:%s GMT", kDayNames[dow - 1], TwoDigits(d), kMonthNames[mo - 1],
                std::to_string(y), TwoDigits(h), TwoDigits(mi), TwoDigits(s));
}

// ---- hexadecimal text and hashing ----

std::string BytesToHexLower(const std::vector<uint8_t>& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

// Just the first character of separator is used, and it goes between bytes, not at the ends: 0A FF
// with "-" gives "0a-ff". An empty separator throws even when there are no bytes.
std::string BytesToHexSeparated(const std::vector<uint8_t>& bytes, std::string_view separator) {
  if (separator.empty()) throw Exception("Invalid input arguments");
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(separator[0]);
    out += BytesToHexLower({bytes[i]});
  }
  return out;
}

// The result has its full size from the start. With an odd length the first digit forms a byte of
// its own: "ABC" gives 0A BC. At a bad digit the conversion stops and the remaining bytes stay 0,
// so "12ZZ34" gives 12 00 00.
std::vector<uint8_t> HexToBytes(std::string_view text) {
  std::vector<uint8_t> out((text.size() + 1) / 2, 0);
  size_t i = 0, k = 0;
  if (text.size() % 2 == 1) {
    int v = HexDigitValue(text[0]);
    if (v < 0) return out;
    out[k++] = static_cast<uint8_t>(v);
    i = 1;
  }
  for (; i + 1 < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[k++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

uint32_t RotateLeft32(uint32_t value, int shift) {
  shift &= 31;
  // A shift of 0 is handled apart because shifting a 32-bit value right by 32 is undefined.
  return shift ? (value << shift) | (value >> (32 - shift)) : value;
}

// Keeps three 32-bit sums, adds the data in blocks of 12 bytes and stirs them after each block but
// the last, which gets the closing steps instead. The length and the seed enter the starting
// value. Changing a shift, or the order of the steps, changes the hashes. For empty input the
// starting value is returned and data is not read.
uint32_t HashBytes(const void* data, int length, uint32_t seed) {
  const auto* k = static_cast<const uint8_t*>(data);
  uint32_t a, b, c;
  a = b = c = 0xDEADBEEFu + 4u * static_cast<uint32_t>(length) + seed;
  if (length <= 0) return c;
  auto mix = [&] {
    a -= c; a ^= RotateLeft32(c, 4);  c += b;
    b -= a; b ^= RotateLeft32(a, 6);  a += c;
    c -= b; c ^= RotateLeft32(b, 8);  b += a;
    a -= c; a ^= RotateLeft32(c, 16); c += b;
    b -= a; b ^= RotateLeft32(a, 19); a += c;
    c -= b; c ^= RotateLeft32(b, 4);  b += a;
  };
  // Builds the number with the lowest byte first whatever the byte order of the machine, and
  // without needing aligned data. With fewer than four bytes the upper ones are 0. k is captured
  // by reference, so at counts from the current block.
  auto word = [&](int at, int count) {
    uint32_t w = 0;
    for (int i = 0; i < count; ++i) w |= static_cast<uint32_t>(k[at + i]) << (8 * i);
    return w;
  };
  // The test is "greater than 12" so that 1 to 12 bytes are left for the last step: 24 bytes make
  // one pass here and leave 12.
  while (length > 12) {
    a += word(0, 4);
    b += word(4, 4);
    c += word(8, 4);
    mix();
    length -= 12;
    k += 12;
  }
  // Spreads the remaining bytes over the three sums: with 6 left, a gets four, b gets two and c is
  // unchanged.
  a += word(0, std::min(length, 4));
  if (length > 4) b += word(4, std::min(length - 4, 4));
  if (length > 8) c += word(8, length - 8);
  c ^= b; c -= RotateLeft32(b, 14);
  a ^= c; a -= RotateLeft32(c, 11);
  b ^= a; b -= RotateLeft32(a, 25);
  c ^= b; c -= RotateLeft32(b, 16);
  a ^= c; a -= RotateLeft32(c, 4);
  b ^= a; b -= RotateLeft32(a, 14);
  c ^= b; c -= RotateLeft32(b, 24);
  return c;
}

uint32_t HashText(std::string_view text, uint32_t seed) {
  return HashBytes(text.data(), static_cast<int>(text.size()), seed);
}

// HashBytes counts bytes, hence the doubling of the 16-bit units.
uint32_t HashWideText(std::u16string_view text, uint32_t seed) {
  return HashBytes(text.data(), static_cast<int>(text.size() * 2), seed);
}
