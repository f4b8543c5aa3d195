// The text and character-code functions of the Access function library.
//
// Every text function works on the UTF-16 form of its text, so positions
// and lengths count UTF-16 code units as Access does, and answers text of
// the kind its text argument had (see JetFunctionLibrary.h).
#include <algorithm>
#include <limits>

#include "jet/expr/JetFunctionLibrary.h"
#include "jet/storage/JetConsts.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A cut position that falls between the halves of a surrogate pair moves
// before the pair (toStart) or after it.
size_t CutPosition(const std::u16string& s, size_t pos, bool toStart) {
  if (pos > 0 && pos < s.size() && IsLowSurrogate(s[pos]) && IsHighSurrogate(s[pos - 1]))
    return toStart ? pos - 1 : pos + 1;
  return pos;
}

// The units [begin, end) of s, the ends moved inward off split pairs.
std::u16string Slice(const std::u16string& s, size_t begin, size_t end) {
  begin = CutPosition(s, std::min(begin, s.size()), false);
  end = CutPosition(s, std::min(end, s.size()), true);
  return begin < end ? s.substr(begin, end - begin) : std::u16string();
}

bool IsWideText(const Variant& v) {
  const TVarType t = v.VarType();
  return t == varOleStr || t == varUString;
}

// A text result of the kind of `source`: UTF-16 text stays UTF-16, any
// other source gives 8-bit text in the process code page.
Variant TextResult(std::u16string text, const Variant& source) {
  if (source.VarType() == varUString) return Variant::UString(std::move(text));
  if (source.VarType() == varOleStr) return Variant(std::move(text));
  return Variant(WideToAnsi(text));
}

std::u16string TextOf(const Variant& v) { return v.AsWideString(); }

// --- UTF-8 text read in place --------------------------------------------
// When the process code page is UTF-8, 8-bit text is cut without building
// its UTF-16 form: a sequence of four bytes counts two units (a surrogate
// pair), any other one. Text that is not strictly valid UTF-8 takes the
// general path, which reads each bad byte as "?".

// The UTF-8 text of an 8-bit text argument, nullptr for any other.
const std::string* Utf8TextOf(const Variant& v) {
  const std::string* s = v.StringData();
  return s && ProcessCodePage() == CP_UTF8 ? s : nullptr;
}

// The length of the valid UTF-8 sequence at s[i]; 0 when there is none.
size_t SequenceLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) length = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogate halves
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// The UTF-16 units of UTF-8 text; -1 when it is not valid UTF-8.
int64_t Utf8Units(std::string_view s) {
  int64_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t length = SequenceLength(s, i);
    if (length == 0) return -1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// The bytes of the UTF-16 units [begin, end) of UTF-8 text, the ends moved
// inward off split pairs, as Slice does; false when the text is not valid
// UTF-8 up to end.
bool Utf8Slice(std::string_view s, int64_t begin, int64_t end, std::string& out) {
  size_t i = 0, b = std::string_view::npos;
  int64_t unit = 0;
  for (;;) {
    if (b == std::string_view::npos && unit >= begin) b = i;
    if (unit >= end || i >= s.size()) break;
    const size_t length = SequenceLength(s, i);
    if (length == 0) return false;
    const int64_t width = length == 4 ? 2 : 1;
    if (unit + width > end) break;
    i += length;
    unit += width;
  }
  if (b == std::string_view::npos || b > i) b = i;
  out.assign(s.substr(b, i - b));
  return true;
}

// The units [begin, end) of a text argument (end beyond the text is its
// end), in the argument's kind.
Variant TextSlice(const Variant& v, int64_t begin, int64_t end) {
  if (const std::string* utf8 = Utf8TextOf(v)) {
    std::string out;
    if (Utf8Slice(*utf8, begin, end, out)) return Variant(std::move(out));
  }
  const std::u16string s = TextOf(v);
  const int64_t size = static_cast<int64_t>(s.size());
  return TextResult(Slice(s, static_cast<size_t>(std::min(begin, size)), static_cast<size_t>(std::min(end, size))), v);
}

// The UTF-16 length of a text argument.
int64_t TextUnits(const Variant& v) {
  if (const std::string* utf8 = Utf8TextOf(v)) {
    const int64_t units = Utf8Units(*utf8);
    if (units >= 0) return units;
  }
  return static_cast<int64_t>(TextOf(v).size());
}

// A count or position argument; 64-bit, so no large value is refused.
int64_t WholeOf(const Variant& v) { return v.AsInt64(); }

bool AnyNull(std::span<const Variant> args) {
  return std::any_of(args.begin(), args.end(), [](const Variant& v) { return v.IsNull(); });
}

Variant Left(std::span<const Variant> args) {
  if (AnyNull(args)) return Variant::Null();
  const int64_t n = WholeOf(args[1]);
  return TextSlice(args[0], 0, std::max<int64_t>(n, 0));
}

Variant Right(std::span<const Variant> args) {
  if (AnyNull(args)) return Variant::Null();
  const int64_t n = WholeOf(args[1]);
  const int64_t size = TextUnits(args[0]);
  return TextSlice(args[0], size - std::clamp<int64_t>(n, 0, size), size);
}

// MID (S, P [, N]): a P below 1 counts as 1 without shortening N.
Variant Mid(std::span<const Variant> args) {
  if (AnyNull(args)) return Variant::Null();
  const int64_t begin = std::max<int64_t>(WholeOf(args[1]), 1) - 1;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t n = args.size() > 2 ? WholeOf(args[2]) : kMax;
  return TextSlice(args[0], begin, n <= 0 ? begin : n > kMax - begin ? kMax : begin + n);
}

Variant Len(const Variant& v) {
  if (v.IsNull()) return Variant::Null();
  return Variant(TextUnits(v));
}

// Trims the units of codes 0 to 32 at the start and/or the end.
Variant Trim(const Variant& v, bool start, bool end) {
  if (v.IsNull()) return Variant::Null();
  const std::u16string s = TextOf(v);
  size_t b = 0, e = s.size();
  if (start)
    while (b < e && s[b] <= 32) ++b;
  if (end)
    while (e > b && s[e - 1] <= 32) --e;
  return TextResult(s.substr(b, e - b), v);
}

Variant ChangeCase(const Variant& v, bool upper) {
  if (v.IsNull()) return Variant::Null();
  std::u16string s = TextOf(v);
  for (char16_t& c : s) {
    if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    else if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return TextResult(std::move(s), v);
}

Variant Space(const Variant& v) {
  const int64_t n = WholeOf(v);
  if (n <= 0) return Variant(std::string());
  jetfn::CheckTextSize(n, 1, "SPACE");
  return Variant(std::string(static_cast<size_t>(n), ' '));
}

// The code points in reverse order; a surrogate pair stays in its order.
Variant StrReverse(const Variant& v) {
  const std::u16string s = TextOf(v);
  const size_t n = s.size();
  std::u16string r(n, u'\0');
  for (size_t i = 0; i < n;) {
    if (IsHighSurrogate(s[i]) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      r[n - i - 2] = s[i];
      r[n - i - 1] = s[i + 1];
      i += 2;
    } else {
      r[n - i - 1] = s[i];
      ++i;
    }
  }
  return TextResult(std::move(r), v);
}

// The code point at s[i] (a pair read whole) and the units it takes.
char32_t CodePointAt(const std::u16string& s, size_t i, size_t& units) {
  if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(s[i]) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  units = 1;
  return s[i];
}

// STRCOMP (String1, String2 [, Compare]): by code points, ignoring ASCII
// case with two arguments or Compare 1.
Variant StrComp(std::span<const Variant> args) {
  if (AnyNull(args)) return Variant::Null();
  const bool ignoreCase = args.size() < 3 || WholeOf(args[2]) == 1;
  const std::u16string a = TextOf(args[0]);
  const std::u16string b = TextOf(args[1]);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ua, ub;
    char32_t ca = CodePointAt(a, i, ua), cb = CodePointAt(b, j, ub);
    if (ignoreCase) {
      if (ca >= U'A' && ca <= U'Z') ca += 32;
      if (cb >= U'A' && cb <= U'Z') cb += 32;
    }
    if (ca != cb) return Variant(static_cast<int8_t>(ca < cb ? -1 : 1));
    i += ua;
    j += ub;
  }
  if (i < a.size()) return Variant(int8_t{1});
  if (j < b.size()) return Variant(int8_t{-1});
  return Variant(int64_t{0});
}

// REPLACE (Expression, Find, Replacement [, Start [, Count [, Compare]]]):
// the result begins at Start; Count occurrences are replaced (all when it
// is missing or below 0); Compare is not used.
Variant Replace(std::span<const Variant> args) {
  std::u16string s = TextOf(args[0]);
  const std::u16string find = TextOf(args[1]);
  const std::u16string with = TextOf(args[2]);
  if (args.size() > 3) {
    const int64_t start = std::max<int64_t>(WholeOf(args[3]), 1);
    s = start > static_cast<int64_t>(s.size()) ? std::u16string()
                                                : Slice(s, static_cast<size_t>(start - 1), s.size());
  }
  int64_t count = args.size() > 4 ? WholeOf(args[4]) : -1;
  if (count < 0) count = std::numeric_limits<int64_t>::max();
  if (find.empty() || count == 0) return TextResult(std::move(s), args[0]);
  // Count the matches first, so that a result over the limit is refused
  // before it is built.
  int64_t matches = 0;
  for (size_t at = s.find(find); at != std::u16string::npos && matches < count; at = s.find(find, at + find.size()))
    ++matches;
  const int64_t size = static_cast<int64_t>(s.size()) +
                       matches * (static_cast<int64_t>(with.size()) - static_cast<int64_t>(find.size()));
  jetfn::CheckTextSize(size, IsWideText(args[0]) ? 2 : 3, "REPLACE");
  std::u16string r;
  r.reserve(static_cast<size_t>(size));
  size_t from = 0;
  for (int64_t done = 0; done < matches; ++done) {
    const size_t at = s.find(find, from);
    r.append(s, from, at - from);
    r += with;
    from = at + find.size();
  }
  r.append(s, from, std::u16string::npos);
  return TextResult(std::move(r), args[0]);
}

// The 8-bit text of one character in the code page of ASC and CHR.
std::string CharToCodePage(std::u16string_view ch, int codePage) {
  // Windows 1252 leaves five bytes undefined; Windows reads them as the
  // control characters of the same code, and so do ASC and CHR here.
  if (codePage == 1252 && ch.size() == 1 && ch[0] >= 0x80 && ch[0] <= 0x9F) {
    const std::string back = WideToAnsi(ch, codePage);
    if (back == "?") return std::string(1, static_cast<char>(ch[0]));
    return back;
  }
  return WideToAnsi(ch, codePage);
}

std::u16string CodePageToChar(unsigned char code, int codePage) {
  const std::u16string ch = AnsiToWide(std::string(1, static_cast<char>(code)), codePage);
  if (codePage == 1252 && code >= 0x80 && code <= 0x9F && ch == u"?") return std::u16string(1, code);
  return ch;
}

// ASC, ASCB: the code of the first character in the 8-bit code page (two
// bytes of a double-byte code page make one 16-bit code).
Variant Asc(const Variant& v, const char* name) {
  const std::u16string s = TextOf(v);
  if (s.empty()) jetfn::InvalidArguments(name);
  size_t units;
  CodePointAt(s, 0, units);
  const std::string bytes = CharToCodePage(std::u16string_view(s).substr(0, units), jetfn::CharCodePage());
  if (bytes.size() >= 2)
    return Variant(static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                         static_cast<unsigned char>(bytes[1])));
  return Variant(static_cast<uint8_t>(bytes.empty() ? '?' : bytes[0]));
}

Variant AscW(const Variant& v) {
  const std::u16string s = TextOf(v);
  if (s.empty()) jetfn::InvalidArguments("AscW");
  return Variant(static_cast<uint16_t>(s[0]));
}

// CHR: the argument AND 255 as a character of the 8-bit code page.
Variant Chr(const Variant& v) {
  const unsigned char code = static_cast<unsigned char>(v.AsInteger() & 255);
  return Variant(WideToAnsi(CodePageToChar(code, jetfn::CharCodePage())));
}

// CHRW: the argument as one UTF-16 code unit (-32768 to 65535, as
// Access takes it); half a surrogate pair is no character.
Variant ChrW(const Variant& v) {
  const int32_t n = v.AsInteger();
  if (n < -32768 || n > 65535) jetfn::InvalidArguments("ChrW");
  const char16_t unit = static_cast<char16_t>(n & 0xFFFF);
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) jetfn::InvalidArguments("ChrW");
  return Variant(std::u16string(1, unit));
}

}  // namespace

Variant JetInStr(std::span<const Variant> args, const TJetTextFinder& search) {
  const bool hasStart = args.size() > 2;
  const Variant& text = args[hasStart ? 1 : 0];
  const Variant& find = args[hasStart ? 2 : 1];
  if (text.IsNull() || find.IsNull() || (hasStart && args[0].IsNull())) return Variant::Null();
  const int64_t start = hasStart ? std::max<int64_t>(WholeOf(args[0]), 1) : 1;
  const std::u16string s = TextOf(text);
  const std::u16string f = TextOf(find);
  if (f.empty()) {
    if (hasStart) {
      if (start <= std::numeric_limits<int32_t>::max()) return Variant(static_cast<int32_t>(start));
      return Variant(start);
    }
    return Variant(static_cast<int8_t>(s.empty() ? 0 : 1));
  }
  if (start > static_cast<int64_t>(s.size())) return Variant(int64_t{0});
  const size_t at = search(s, f, static_cast<size_t>(start - 1));
  return Variant(at == std::u16string::npos ? int64_t{0} : static_cast<int64_t>(at) + 1);
}

ACCESS_BODY(JetFnAsc, Asc(call.Arg(0), "Asc"))
ACCESS_BODY(JetFnAscW, AscW(call.Arg(0)))
ACCESS_BODY(JetFnAscB, Asc(call.Arg(0), "AscB"))
ACCESS_BODY(JetFnChr, Chr(call.Arg(0)))
ACCESS_BODY(JetFnChrW, ChrW(call.Arg(0)))
ACCESS_BODY(JetFnInStr, JetInStr(call.Args, [](const std::u16string& s, const std::u16string& f, size_t from) {
              return s.find(f, from);
            }))
ACCESS_BODY(JetFnLCase, ChangeCase(call.Arg(0), false))
ACCESS_BODY(JetFnLeft, Left(call.Args))
ACCESS_BODY(JetFnLen, Len(call.Arg(0)))
ACCESS_BODY(JetFnLTrim, Trim(call.Arg(0), true, false))
ACCESS_BODY(JetFnMid, Mid(call.Args))
ACCESS_BODY(JetFnReplace, Replace(call.Args))
ACCESS_BODY(JetFnRight, Right(call.Args))
ACCESS_BODY(JetFnRTrim, Trim(call.Arg(0), false, true))
ACCESS_BODY(JetFnSpace, Space(call.Arg(0)))
ACCESS_BODY(JetFnStrComp, StrComp(call.Args))
ACCESS_BODY(JetFnStrReverse, StrReverse(call.Arg(0)))
ACCESS_BODY(JetFnTrim, Trim(call.Arg(0), true, true))
ACCESS_BODY(JetFnUCase, ChangeCase(call.Arg(0), true))

void JetFnFormat(TJetFunctionCall&) { JetFunctionNotSupported("Format"); }
void JetFnGuidFromString(TJetFunctionCall&) { JetFunctionNotSupported("GUIDFromString"); }
void JetFnHtmlEncode(TJetFunctionCall&) { JetFunctionNotSupported("HtmlEncode"); }
void JetFnInStrRev(TJetFunctionCall&) { JetFunctionNotSupported("InStrRev"); }
void JetFnPlainText(TJetFunctionCall&) { JetFunctionNotSupported("PlainText"); }
void JetFnStrConv(TJetFunctionCall&) { JetFunctionNotSupported("StrConv"); }
void JetFnStringFromGuid(TJetFunctionCall&) { JetFunctionNotSupported("StringFromGUID"); }
