/*
 * Converts text between byte code pages, UTF-8 and UTF-16, and trims, compares and changes the
 * case of text. A conversion first resolves CP_ACP to the process code page, which is read from
 * the locale variables once and kept until it is reset. UTF-8 then goes through the decoder and
 * encoder written here, ASCII text in many single-byte pages and Latin-1 input are copied
 * directly, and the rest goes through iconv with UTF-16LE on one side. Iconv descriptors are kept
 * per thread, while the code page answers shared by all threads are atomics.
 */
#include "platform/Strings.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
#include <atomic>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace {

// Several numbers may share one iconv name, as 20932 and 51932 do, so a name does not lead back to
// a single number.
struct CodePageEntry {
  int number;
  const char* iconvName;
};

// Windows code page numbers and the iconv names that stand for them.
constexpr CodePageEntry kCodePages[] = {
    {37, "IBM037"},       {437, "CP437"},         {500, "IBM500"},       {737, "CP737"},
    {775, "CP775"},       {850, "CP850"},         {852, "CP852"},        {855, "CP855"},
    {857, "CP857"},       {860, "CP860"},         {861, "CP861"},        {862, "CP862"},
    {863, "CP863"},       {864, "CP864"},         {865, "CP865"},        {866, "CP866"},
    {869, "CP869"},       {874, "CP874"},         {875, "CP875"},        {932, "CP932"},
    {936, "CP936"},       {949, "CP949"},         {950, "CP950"},        {1026, "IBM1026"},
    {1200, "UTF-16LE"},   {1201, "UTF-16BE"},     {1250, "CP1250"},      {1251, "CP1251"},
    {1252, "CP1252"},     {1253, "CP1253"},       {1254, "CP1254"},      {1255, "CP1255"},
    {1256, "CP1256"},     {1257, "CP1257"},       {1258, "CP1258"},      {1361, "JOHAB"},
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {12000, "UTF-32LE"},  {12001, "UTF-32BE"},
    {20127, "ASCII"},     {20866, "KOI8-R"},      {20932, "EUC-JP"},     {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},    {51936, "EUC-CN"},      {51949, "EUC-KR"},     {54936, "GB18030"},
    {65001, "UTF-8"},
};

// Locale codeset names (upper case, without "-" and "_") and their code pages.
struct CodesetEntry {
  const char* name;
  int number;
};
constexpr CodesetEntry kCodesets[] = {
    {"UTF8", 65001},      {"ISO88591", 28591},  {"ISO88592", 28592},   {"ISO88593", 28593},
    {"ISO88594", 28594},  {"ISO88595", 28595},  {"ISO88596", 28596},   {"ISO88597", 28597},
    {"ISO88598", 28598},  {"ISO88599", 28599},  {"ISO885913", 28603},  {"ISO885915", 28605},
    {"LATIN1", 28591},    {"CP1250", 1250},     {"CP1251", 1251},      {"CP1252", 1252},
    {"CP1253", 1253},     {"CP1254", 1254},     {"CP1255", 1255},      {"CP1256", 1256},
    {"CP1257", 1257},     {"CP1258", 1258},     {"WINDOWS1252", 1252}, {"WINDOWS1251", 1251},
    {"WINDOWS1250", 1250}, {"GBK", 936},        {"GB2312", 936},       {"CP936", 936},
    {"GB18030", 54936},   {"BIG5", 950},        {"BIG5HKSCS", 950},    {"CP950", 950},
    {"EUCJP", 20932},     {"SJIS", 932},        {"SHIFTJIS", 932},     {"CP932", 932},
    {"EUCKR", 51949},     {"CP949", 949},       {"KOI8R", 20866},      {"KOI8U", 21866},
    {"TIS620", 874},      {"CP874", 874},       {"CP437", 437},        {"CP850", 850},
    {"CP866", 866},
};

// Answers a pointer into kCodePages itself; AsciiStandsForItself derives a table index from it.
// Null for a number not listed.
const CodePageEntry* FindCodePage(int number) {
  for (const auto& e : kCodePages)
    if (e.number == number) return &e;
  return nullptr;
}

// Held while the process code page is worked out or reset. The value -1 below means not known yet.
std::mutex gProcessLock;
// Read without the lock once known: text conversions ask for it per value.
std::atomic<int> gProcessCodePage{-1};

const char* FirstLocaleVariable() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    // An empty variable counts as unset, so the next name is tried. The pointer belongs to the
    // environment and holds only until that variable is changed.
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return nullptr;
}

int CodePageFromEnvironment() {
  const char* loc = FirstLocaleVariable();
  if (!loc) return CP_UTF8;
  // For example "de_DE.ISO-8859-15@euro" gives "ISO-8859-15" and then 28605, while plain "de_DE"
  // names no codeset and gives UTF-8.
  std::string codeset = LocaleCodeset(loc);
  if (codeset.empty()) return CP_UTF8;
  int cp = CodePageFromCodeset(codeset);
  // C, POSIX, plain ASCII and unknown codesets: UTF-8, so that nothing
  // non-ASCII turns into "?".
  if (cp == 0 || cp == 20127) return CP_UTF8;
  return cp;
}

// One iconv descriptor per direction and code page, per thread.
class IconvCache {
public:
  iconv_t Get(const std::string& to, const std::string& from) {
    // The separator keeps two different pairs of names from joining into the same key.
    auto key = to + "\x01" + from;
    auto it = FMap.find(key);
    if (it != FMap.end()) {
      // An earlier conversion may have left the descriptor in the middle of a shift state; this
      // call puts it back to its initial state.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // A failed open is not stored, so a later call tries again.
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw EConvertError(Format("No conversion from %s to %s", from, to));
    FMap.emplace(key, cd);
    return cd;
  }
  // Runs when the thread ends. The map owns the descriptors, so callers of Get must not close
  // them.
  ~IconvCache() {
    for (auto& kv : FMap) iconv_close(kv.second);
  }

private:
  std::map<std::string, iconv_t> FMap;
};

// A descriptor carries conversion state and cannot serve two threads at once, hence one cache for
// each thread.
thread_local IconvCache tIconv;

// Converts with iconv; an input unit that cannot be read or represented
// becomes `replacement` in the output, and the input moves on by `unit`
// bytes (or a surrogate pair, for UTF-16 input).
std::string IconvConvert(std::string_view input, const std::string& from, const std::string& to,
                         std::string_view replacement, size_t unit, bool utf16In) {
  iconv_t cd = tIconv.Get(to, from);
  std::string out;
  // Only a first guess; the loop enlarges the buffer when iconv reports E2BIG.
  out.resize(input.size() * 2 + 16);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t used = 0;
  while (inLeft > 0) {
    // Taken anew in each round, since a resize may have moved the buffer.
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    // Even when it fails, iconv has advanced the input and output past what it converted, so the
    // next round resumes there.
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    // EILSEQ or EINVAL (cut short): replace one unit and go on.
    size_t skip = unit;
    // The input is little-endian, so the high byte of a unit is its second byte. A whole pair is
    // skipped together and gives one replacement: U+1F600 is 3D D8 00 DE, where D8 and DE mark the
    // two halves, so four bytes are skipped.
    if (utf16In && inLeft >= 2) {
      unsigned hi = static_cast<unsigned char>(in[1]);
      if (hi >= 0xD8 && hi <= 0xDB && inLeft >= 4) {
        unsigned hi2 = static_cast<unsigned char>(in[3]);
        if (hi2 >= 0xDC && hi2 <= 0xDF) skip = 4;
      }
    }
    // The input may end inside a unit.
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    if (out.size() - used < replacement.size() + 16) out.resize(out.size() * 2 + 16);
    // Copied as raw bytes, so the replacement must already be in the target encoding.
    std::memcpy(out.data() + used, replacement.data(), replacement.size());
    used += replacement.size();
    // Decoding resumes from the initial state after the skipped bytes.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  for (;;) {
    // A stateful target such as ISO-2022-JP may need a closing escape sequence; for stateless ones
    // this adds nothing.
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2 + 16);
  }
  out.resize(used);
  return out;
}

std::u16string BytesToU16(const std::string& bytes) {
  // An odd last byte is dropped. Units are put together low byte first, whatever the byte order of
  // the machine.
  std::u16string s(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return s;
}

std::string U16ToBytes(std::u16string_view s) {
  std::string bytes(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return bytes;
}

}  // namespace

int ProcessCodePage() {
  const int known = gProcessCodePage.load(std::memory_order_acquire);
  if (known >= 0) return known;
  std::lock_guard<std::mutex> lock(gProcessLock);
  // Asked again under the lock, because another thread may have stored the answer while this one
  // waited.
  if (gProcessCodePage.load(std::memory_order_relaxed) < 0)
    gProcessCodePage.store(CodePageFromEnvironment(), std::memory_order_release);
  return gProcessCodePage.load(std::memory_order_relaxed);
}

void ResetProcessCodePage() {
  std::lock_guard<std::mutex> lock(gProcessLock);
  // The next ProcessCodePage call reads the environment again, so a changed locale variable takes
  // effect only after this.
  gProcessCodePage.store(-1, std::memory_order_release);
}

std::string LocaleCodeset(std::string_view locale) {
  auto dot = locale.find('.');
  if (dot == std::string_view::npos) {
    // "C" and "POSIX" name no codeset either.
    return std::string();
  }
  auto rest = locale.substr(dot + 1);
  auto at = rest.find('@');
  // A modifier such as "@euro" is not part of the codeset.
  if (at != std::string_view::npos) rest = rest.substr(0, at);
  return std::string(rest);
}

std::string LocaleIdentifier() {
  const char* loc = FirstLocaleVariable();
  if (!loc) return std::string();
  std::string_view v(loc);
  // Cuts at whichever mark comes first, so both "de_DE.UTF-8" and "de_DE@euro" give "de_DE".
  auto cut = v.find_first_of(".@");
  if (cut != std::string_view::npos) v = v.substr(0, cut);
  return std::string(v);
}

int CodePageFromCodeset(std::string_view codeset) {
  // Separators and case are dropped to match the keys of kCodesets: "iso_8859-1" becomes
  // "ISO88591" and gives 28591. An unknown name gives 0.
  std::string key;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // The second spelling is "ANSI_X3.4-1968" after its separators are dropped, a common system name
  // for ASCII.
  if (key == "ASCII" || key == "ANSIX3.41968" || key == "USASCII") return 20127;
  for (const auto& e : kCodesets)
    if (key == e.name) return e.number;
  return 0;
}

// Only CP_ACP is replaced; other numbers pass through without a check that they are known.
int ResolveCodePage(int codePage) { return codePage == CP_ACP ? ProcessCodePage() : codePage; }

bool IsKnownCodePage(int codePage) { return FindCodePage(ResolveCodePage(codePage)) != nullptr; }

// Tells whether bytes below 0x80 mean the same characters in the code page as in ASCII. The answer
// is found by converting all 128 characters there and back once, then kept for the code page.
bool AsciiStandsForItself(int codePage) {
  const int number = ResolveCodePage(codePage);
  // The common answer without a search of the table (text reads ask it
  // per value).
  if (number == CP_UTF8) return true;
  // The code page last found to hold ASCII: a file's text is in one code
  // page, asked again for every value read.
  static std::atomic<int> lastHolding{-1};
  if (number == lastHolding.load(std::memory_order_relaxed)) return true;
  const CodePageEntry* entry = FindCodePage(number);
  if (!entry) return false;
  // By code page: 0 not asked yet, 1 no, 2 yes. Text conversions ask per
  // value, so the answer is read without a lock.
  static std::atomic<int8_t> answers[std::size(kCodePages)];
  // The distance from the start of the table is the slot, so the two arrays stay in step when
  // entries are added.
  std::atomic<int8_t>& answer = answers[static_cast<size_t>(entry - kCodePages)];
  int8_t known = answer.load(std::memory_order_relaxed);
  if (known == 0) {
    std::u16string ascii;
    for (char16_t c = 0; c < 0x80; ++c) ascii.push_back(c);
    bool same = false;
    try {
      const std::string bytes = WideToAnsi(ascii, entry->number);
      // All three tests are needed: UTF-16 gives 256 bytes for the 128 characters and fails on
      // size, while an EBCDIC page such as 37 keeps the size but writes "A" as 0xC1 and fails on
      // the bytes.
      same = bytes.size() == ascii.size() && AnsiToWide(bytes, entry->number) == ascii;
      for (size_t i = 0; same && i < bytes.size(); ++i) same = static_cast<unsigned char>(bytes[i]) == ascii[i];
      // Nor may escape or shift sequences mean anything else (ISO-2022
      // code pages switch character sets with them).
      const std::string sequences = "\x1B$B\x1B(B\x0E\x0F";
      same = same && AnsiToWide(sequences, entry->number) == std::u16string(sequences.begin(), sequences.end());
    } catch (const Exception&) {
      // A code page that iconv cannot open on this system counts as a no, and that answer is kept
      // too.
      same = false;
    }
    known = same ? 2 : 1;
    // Two threads may work this out at the same time, but both store the same answer, so no order
    // between them is needed.
    answer.store(known, std::memory_order_relaxed);
  }
  if (known == 2) lastHolding.store(number, std::memory_order_relaxed);
  return known == 2;
}

std::string CodePageName(int codePage) {
  const CodePageEntry* e = FindCodePage(ResolveCodePage(codePage));
  // The message shows the number the caller passed, before CP_ACP was resolved.
  if (!e) throw EConvertError(Format("Unsupported code page %d", codePage));
  return e->iconvName;
}

namespace {

// Appends the run of ASCII units that starts at `from` to `out` in one
// step; answers the index after the run.
template <class Out, class Unit>
size_t AppendAsciiRun(Out& out, const Unit* text, size_t from, size_t n) {
  // The unit at `from` must already be known to be ASCII; the scan starts with the one after it.
  size_t end = from + 1;
  while (end < n && static_cast<uint32_t>(text[end]) < 0x80) ++end;
  const size_t at = out.size();
  out.resize(at + (end - from));
  for (size_t j = from; j < end; ++j) out[at + (j - from)] = static_cast<typename Out::value_type>(text[j]);
  return end;
}

}  // namespace

bool IsWellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    for (uint64_t w; i + 8 <= n; i += 8) {
      // Tests eight bytes in one step: a set top bit in the word means a byte outside ASCII. The
      // copy avoids an unaligned read.
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
    }
    if (i >= n) break;
    const unsigned lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only begin overlong forms, and leads from F5 on would pass U+10FFFF, so they
    // get length 0 like stray continuation bytes.
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || n - i < length) return false;
    // The mask leaves the payload bits of the lead byte. For E2 82 AC it gives 2, and the
    // continuation bytes make that 0x82 and then 0x20AC.
    uint32_t code = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3Fu);
    }
    // Refuses overlong forms and encoded surrogates. Two-byte sequences need no such test, since a
    // lead of C2 or more already gives at least 0x80.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

std::u16string Utf8ToWide(std::string_view text) { return Utf8ToWide(text, TUtf8DecodeRules()); }

std::u16string Utf8ToWide(std::string_view text, const TUtf8DecodeRules& rules) {
  std::u16string out;
  // Decoding never yields more units than there are bytes, so this one reservation is enough.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c < 0x80) {
      i = AppendAsciiRun(out, p, i, n);
      continue;
    }
    // The sequence length is the number of leading one bits.
    size_t len = 0;
    while (len < 8 && (c & (0x80u >> len))) ++len;
    // With SequenceByLeadingBits an unusual lead still claims its continuation bytes: C0 80 then
    // gives one "?", and without it two.
    bool usualLead = (c >= 0xC2 && c <= 0xF4);
    if (len == 1 || (!usualLead && !rules.SequenceByLeadingBits)) {
      // A stray continuation byte, or a lead byte no sequence may start with.
      out.push_back(u'?');
      ++i;
      continue;
    }
    // Count the continuation bytes actually present. A sequence that is cut
    // short (by the end of the text or by a byte that does not continue it)
    // gives one "?" and decoding goes on with the byte that interrupted it.
    size_t k = 1;
    while (k < len && i + k < n && (p[i + k] & 0xC0) == 0x80) ++k;
    // Forms of five or more bytes are consumed as far as they are present and give a single "?".
    if (k < len || len > 4) {
      out.push_back(u'?');
      i += k;
      continue;
    }
    uint32_t v = c & (0x7Fu >> len);
    for (size_t j = 1; j < len; ++j) v = (v << 6) | (p[i + j] & 0x3F);
    bool ok;
    // The lower bounds reject overlong forms; MaxThreeByte lets the rules cap what three bytes may
    // yield.
    if (len == 2) ok = v >= 0x80;
    else if (len == 3) ok = v >= 0x800 && v <= rules.MaxThreeByte && !(v >= 0xD800 && v <= 0xDFFF);
    else ok = v >= 0x10000 && v <= 0x10FFFF;
    if (!ok) {
      out.push_back(u'?');
    } else if (v >= 0x10000) {
      // Splits the value into two halves of ten bits: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      v -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::u16string_view text) { return WideToUtf8(text, "?"); }

std::string WideToUtf8(std::u16string_view text, std::string_view loneSurrogate) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      // The helper answers the index after the run, and the loop adds one again.
      i = AppendAsciiRun(out, text.data(), i, n) - 1;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins the halves of a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of i passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Appended as it stands, so it may be empty or several bytes long, but must suit a UTF-8
      // result.
      out.append(loneSurrogate);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // For example U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// Code pages whose bytes below 0x80 are ASCII, one byte a character: an
// ASCII text is the same characters in them and in UTF-16.
bool AsciiCodePage(int cp) {
  return cp == 874 || (cp >= 1250 && cp <= 1258) || cp == 20127 || (cp >= 28591 && cp <= 28605);
}

template <class Unit>
bool AllAscii(std::basic_string_view<Unit> text) {
  for (const Unit u : text)
    if (static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(u)) >= 0x80) return false;
  return true;
}

}  // namespace

std::u16string AnsiToWide(std::string_view text, int codePage, char16_t replacement) {
  int cp = ResolveCodePage(codePage);
  if (cp == CP_UTF8) return Utf8ToWide(text);
  // Worth the scan, since it spares iconv and the copies around it for plain text.
  if (AsciiCodePage(cp) && AllAscii(text)) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char16_t>(text[i]);
    return out;
  }
  if (cp == 28591) {  // Latin-1 maps byte for byte
    std::u16string out(text.size(), u'\0');
    // Through unsigned char, because a signed 0xE9 would widen to 0xFFE9.
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
  }
  // IconvConvert copies the replacement as bytes, so it is laid out here as UTF-16LE. Each
  // unreadable input byte then gives one replacement.
  const char unit[2] = {static_cast<char>(replacement & 0xFF), static_cast<char>(replacement >> 8)};
  return BytesToU16(IconvConvert(text, CodePageName(cp), "UTF-16LE", std::string_view(unit, 2), 1, false));
}

std::string WideToAnsi(std::u16string_view text, int codePage) {
  int cp = ResolveCodePage(codePage);
  if (cp == CP_UTF8) return WideToUtf8(text);
  if (AsciiCodePage(cp) && AllAscii(text)) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
    return out;
  }
  std::string bytes = U16ToBytes(text);
  // Input is skipped by whole UTF-16 units, so a character the code page lacks gives one "?" and
  // the units stay aligned.
  return IconvConvert(bytes, "UTF-16LE", CodePageName(cp), "?", 2, true);
}

std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage) {
  int from = ResolveCodePage(fromCodePage), to = ResolveCodePage(toCodePage);
  // Text that stays in its code page is returned byte for byte, malformed sequences included.
  // Otherwise it passes through UTF-16, and what the target cannot hold becomes "?".
  if (from == to) return std::string(text);
  return WideToAnsi(AnsiToWide(text, from), to);
}

std::string AnsiToUtf8(std::string_view text) { return ConvertCodePage(text, CP_ACP, CP_UTF8); }
std::string Utf8ToAnsi(std::string_view text) { return ConvertCodePage(text, CP_UTF8, CP_ACP); }

// Drops control characters as well as blanks at both ends. The unsigned comparison keeps bytes
// from 0x80 up, which would be negative as signed chars. The result points into the caller's text
// and lives no longer than it.
std::string_view TrimText(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

std::string AsciiUpperCase(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = AsciiUpperChar(c);
  return s;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string s(text);
  for (auto& c : s) c = AsciiLowerChar(c);
  return s;
}

int AsciiCompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
    const auto x = static_cast<unsigned char>(AsciiUpperChar(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpperChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text comes first: "ab" sorts before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool AsciiSameText(std::string_view a, std::string_view b) {
  // Different lengths settle the answer without looking at the characters.
  return a.size() == b.size() && AsciiCompareText(a, b) == 0;
}

namespace {
locale_t Utf8Locale() {
  // Made once, at first use, and kept for the life of the process. It is null when the system has
  // no such locale, and MapWide then changes ASCII letters only.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

std::u16string MapWide(std::u16string_view text, bool upper) {
  // Each unit maps to one unit, so the length never changes and a letter cannot expand into two.
  // Surrogates are left alone, so characters above U+FFFF keep their case.
  std::u16string out(text);
  locale_t loc = Utf8Locale();
  for (auto& c : out) {
    if (c < 0x80) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 32);
      else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    } else if (loc && (c < 0xD800 || c > 0xDFFF)) {
      wint_t m = upper ? towupper_l(c, loc) : towlower_l(c, loc);
      // A mapping that does not fit in one unit is ignored and the character stays as it was.
      if (m <= 0xFFFF) c = static_cast<char16_t>(m);
    }
  }
  return out;
}
}  // namespace

std::u16string WideUpperCase(std::u16string_view text) { return MapWide(text, true); }
std::u16string WideLowerCase(std::u16string_view text) { return MapWide(text, false); }
