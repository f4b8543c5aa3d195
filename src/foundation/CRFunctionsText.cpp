// UTF-8, code-page and text routines of CRFunctions.
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/CLREncoding.h"
#include "foundation/CRFunctions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// A lone surrogate gives nothing.
std::string EncodeUtf8(std::u16string_view text) { return WideToUtf8(text, std::string_view()); }

// Every lead byte starts a sequence of the length its one bits say, and the
// three-byte sequences stop at U+FFFD.
std::u16string DecodeUtf8(std::string_view text) {
  TUtf8DecodeRules rules;
  rules.SequenceByLeadingBits = true;
  rules.MaxThreeByte = 0xFFFD;
  return Utf8ToWide(text, rules);
}

namespace {

// The key is matched byte for byte against folded text, so a new entry must be written in lower
// case.
struct LocaleEntry {
  const char* key;
  int codePage;
};

// Chinese entries carry a region because the code page depends on it; the other entries are a
// language, or a language and script, with nothing from the underscore on.
const LocaleEntry kLocaleCodePages[] = {
    {"th", 874},        {"ja", 932},        {"zh_cn", 936},     {"zh-hans_hk", 936}, {"zh-hans_mo", 936},
    {"zh_sg", 936},     {"ko", 949},        {"zh_hk", 950},     {"zh_mo", 950},      {"zh_tw", 950},
    {"cs", 1250},       {"hr", 1250},       {"hu", 1250},       {"pl", 1250},        {"ro", 1250},
    {"sk", 1250},       {"sl", 1250},       {"sq", 1250},       {"sr-latn", 1250},   {"az-cyrl", 1251},
    {"be", 1251},       {"bg", 1251},       {"kk", 1251},       {"mk", 1251},        {"ru", 1251},
    {"sr-cyrl", 1251},  {"uk", 1251},       {"uz-cyrl", 1251},  {"el", 1253},        {"az-latn", 1254},
    {"tr", 1254},       {"uz-latn", 1254},  {"he", 1255},       {"ar", 1256},        {"fa", 1256},
    {"pa-arab", 1256},  {"ur", 1256},       {"uz-arab", 1256},  {"et", 1257},        {"lt", 1257},
    {"lv", 1257},       {"vi", 1258},
};

// Gives 0 when no entry matches, which no entry uses as its code page, so callers can test the
// result directly. An empty key is harmless: key[0] is then the terminating null, which starts
// none of the table keys.
int LookupLocale(const std::string& key) {
  for (const auto& e : kLocaleCodePages)
    if (e.key[0] == key[0] && key == e.key) return e.codePage;
  return 0;
}

}  // namespace

// Folds the identifier to lower case and looks up the part before the underscore: "sr-Latn_RS"
// becomes "sr-latn" and gives 1250, "ru_RU" gives 1251. An empty or unlisted language gives 1252.
int GetLocaleAnsiCodePageFor(std::string_view identifier) {
  std::string folded = AsciiLowerCase(identifier);
  std::string lang = folded.substr(0, folded.find('_'));
  if (lang.empty()) return 1252;
  // The region must survive here, so the cut is made at "@" instead of the underscore: "zh_TW"
  // gives 950 while "zh_CN" gives 936.
  if (lang[0] == 'z') {
    std::string region = folded.substr(0, folded.find('@'));
    int cp = LookupLocale(region);
    if (cp) return cp;
    // An unlisted form such as plain "zh" falls back to 936. Another language that starts with z,
    // such as "zu_za", gets 1252.
    return region.size() > 1 && region[1] == 'h' ? 936 : 1252;
  }
  int cp = LookupLocale(lang);
  return cp ? cp : 1252;
}

int GetLocaleAnsiCodePage() { return GetLocaleAnsiCodePageFor(LocaleIdentifier()); }

// The converter is built on the first call and kept, so the code page is the one in force at that
// moment; a later change of locale has no effect on it. call_once lets several threads make the
// first call together, and if building throws, the next call tries again.
const TCodePageConverter& DefaultAnsiEncoding() {
  static std::once_flag once;
  static std::unique_ptr<TCodePageConverter> converter;
  std::call_once(once, [] { converter = std::make_unique<TCodePageConverter>(GetLocaleAnsiCodePage()); });
  return *converter;
}

// Tells how many bytes at the end of the buffer belong to a sequence that is still cut short, so
// that a caller can hold them back until more arrives. E2 82 gives 2, because E2 announces three
// bytes and two are present; E2 82 AC gives 0. The search goes back at most six bytes, and a null
// or empty buffer gives 0.
int IncompleteUtf8Tail(const uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  int stop = length > 6 ? length - 6 : 0;
  for (int i = length - 1; i >= stop; --i) {
    uint8_t b = buffer[i];
    if ((b & 0x80) == 0) return 0;
    // A lead byte: the count of its leading one bits is the length it announces, which is compared
    // with the bytes from here to the end.
    if ((b & 0xC0) == 0xC0) {
      int expected = 0;
      while (expected < 8 && (b & (0x80 >> expected))) ++expected;
      int present = length - i;
      return present < expected ? present : 0;
    }
  }
  return 0;
}

// Zero-based index of the byte that starts the last character: 41 E2 82 AC gives 1. An empty
// buffer gives -1.
int LastUtf8SequenceStart(const uint8_t* buffer, int length) {
  if (!buffer || length <= 0) return -1;
  int stop = length > 6 ? length - 6 : 0;
  for (int i = length - 1; i >= stop; --i)
    if ((buffer[i] & 0xC0) != 0x80) return i;
  // The last six bytes, or all of a shorter buffer, are continuation bytes, so the final byte
  // stands for itself.
  return length - 1;
}

// Works in place. With an odd count the last byte has no partner and stays as it is: 01 02 03
// becomes 02 01 03.
void SwapBytePairs(void* buffer, int byteCount) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int i = 0; i + 1 < byteCount; i += 2) std::swap(p[i], p[i + 1]);
}

void SwapBytePairsCopy(const void* source, void* target, int byteCount) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* t = static_cast<uint8_t*>(target);
  int i = 0;
  for (; i + 1 < byteCount; i += 2) {
    // Both bytes are read before either is written, so source and target may be the same buffer.
    uint8_t a = s[i], b = s[i + 1];
    t[i] = b;
    t[i + 1] = a;
  }
  // The unpaired last byte of an odd count is copied unswapped, which keeps the target complete.
  if (i < byteCount) t[i] = s[i];
}

// Takes and returns indexes that count from 1. The result for the last character is size + 1, so a
// caller's loop must test it against the size before using it again, or the assertion fails.
int NextCharIndex(std::string_view text, int index) {
  ACCESS_ASSERT(index >= 1 && static_cast<size_t>(index) <= text.size());
  int cp = ProcessCodePage();
  if (cp == CP_UTF8) {
    auto b = static_cast<unsigned char>(text[index - 1]);
    // The length comes from the lead byte, up to four: C3 at index 1 moves to 3. ASCII and stray
    // continuation bytes advance by one.
    if ((b & 0xC0) == 0xC0) {
      int len = 0;
      while (len < 4 && (b & (0x80 >> len))) ++len;
      int next = index + len;
      // A sequence cut off by the end of the text must not carry the index further than one past
      // the end.
      return next > static_cast<int>(text.size()) + 1 ? static_cast<int>(text.size()) + 1 : next;
    }
    return index + 1;
  }
  if (!IsSingleByteCodePage(cp)) {
    // A lead byte of a double-byte code page.
    auto b = static_cast<unsigned char>(text[index - 1]);
    // The step is two only if a second byte exists; a lead byte at the very end counts as a single
    // character.
    if (b >= 0x81 && b <= 0xFE && static_cast<size_t>(index) < text.size()) return index + 2;
  }
  return index + 1;
}

// The test matters for negative counts, which would turn into a huge size when converted to
// size_t.
std::string MakeCharString(char ch, int count) { return count > 0 ? std::string(count, ch) : std::string(); }

std::u16string MakeWideCharString(char16_t ch, int count) {
  return count > 0 ? std::u16string(count, ch) : std::u16string();
}

// Each element of Bits covers 32 codes: 'A' is 65, so it is bit 1 of Bits[2]. Without the unsigned
// cast, a char above 127 could be negative and index before the array.
bool IsCharInSet(char ch, const TCharSet& set) {
  auto u = static_cast<unsigned char>(ch);
  return (set.Bits[u / 32] >> (u % 32)) & 1;
}

// Takes the text between a leading quote and its closing one, with doubled quotes reduced to one:
// 'it''s' gives it's. Text that follows the closing quote is dropped, so 'abc' x gives abc. Text
// without a leading quote comes back unchanged, and so does 'abc with no closing quote.
std::string DequoteText(std::string_view text, char quote) {
  std::string extracted;
  bool closed = false;
  size_t after = text.size();
  if (!text.empty() && text[0] == quote) {
    size_t i = 1;
    while (i < text.size()) {
      if (text[i] == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          extracted.push_back(quote);
          i += 2;
          continue;
        }
        closed = true;
        after = i + 1;
        break;
      }
      extracted.push_back(text[i++]);
    }
  }
  // This covers a quoted part with more text behind it. An empty quoted part followed by text does
  // not qualify and is returned whole by the next test.
  if (!extracted.empty() && closed && after < text.size()) return extracted;
  if (!text.empty() && !(text.front() == quote && text.back() == quote && text.size() >= 2))
    return std::string(text);
  return extracted;
}

// Gives -1 for a character that is no hexadecimal digit; callers test for a negative value before
// they combine digits.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool TGuid::operator==(const TGuid& o) const {
  return D1 == o.D1 && D2 == o.D2 && D3 == o.D3 && std::memcmp(D4, o.D4, 8) == 0;
}

// Accepts just the 38-character form with braces and hyphens, in either letter case. The result is
// built in a local and assigned at the end, so guid keeps its old value on failure.
bool TryTextToGuid(std::string_view text, TGuid& guid) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  std::string_view body = text.substr(1, 36);
  uint8_t bytes[16];
  int nb = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != '-') return false;
      ++i;
      continue;
    }
    // Reading i + 1 is within bounds because the groups have 8, 4, 4, 4 and 12 digits: a pair
    // neither straddles a hyphen nor runs past the end, and the 16 pairs fill bytes exactly.
    int hi = HexDigitValue(body[i]), lo = HexDigitValue(body[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[nb++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  TGuid g;
  // The first three fields are put together with the most significant byte first, as GuidToText
  // prints them, so text and value convert back and forth unchanged.
  g.D1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.D4, bytes + 8, 8);
  guid = g;
  return true;
}

std::string GuidToText(const TGuid& g, bool withBraces) {
  std::string s = Format("%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X", g.D1, g.D2, g.D3, g.D4[0],
                         g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return withBraces ? "{" + s + "}" : s;
}

std::string LeftText(std::string_view text, int n) {
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string RightText(std::string_view text, int n) {
  if (n <= 0) return std::string();
  // Without this test the start position below would wrap around for an n larger than the text.
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - n));
}

// Positions count from 1 and 0 means not found: looking for "b" in "abcb" from 3 gives 4. An empty
// sub or a start outside the text also gives 0.
int PosFrom(std::string_view sub, std::string_view text, int start) {
  if (sub.empty() || start < 1 || static_cast<size_t>(start) > text.size()) return 0;
  size_t p = text.find(sub, static_cast<size_t>(start - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int IndexOfText(std::string_view text, const std::vector<std::string>& array) {
  for (size_t i = 0; i < array.size(); ++i)
    if (array[i] == text) return static_cast<int>(i);
  return -1;
}

int CharCodeAt(std::string_view text, int index, int& units) {
  if (index < 1 || static_cast<size_t>(index) > text.size())
    throw EArgumentOutOfRangeException(Format("String index out of range (%d).  Must be >= %d and <= %d", index,
                                              1, static_cast<int>(text.size())));
  units = 1;
  return static_cast<unsigned char>(text[index - 1]);
}

// Adjacent delimiters give empty parts, so n delimiters yield n + 1 parts: "a,,b" split at commas
// is "a", "" and "b". Empty text yields one empty part.
std::vector<std::string> SplitByDelimiters(std::string_view text, const TCharSet& delimiters) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (IsCharInSet(c, delimiters)) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  return parts;
}

bool IsNumber(std::string_view text) {
  // Decimal, or hexadecimal with "$" or "0x", optional sign, within 32 bits.
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects empty text as well as a sign or a prefix with no digit after it.
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    int d = HexDigitValue(text[i]);
    if (d < 0 || d >= base) return false;
    v = v * base + d;
    // Checking after each digit keeps v small enough that the 64-bit product cannot overflow. The
    // decimal limit depends on the sign: "-2147483648" passes and "2147483648" does not.
    // Hexadecimal goes up to FFFFFFFF with either sign.
    if (v > (base == 16 ? 0xFFFFFFFFLL : (neg ? 2147483648LL : 2147483647LL))) return false;
  }
  return true;
}

// Cuts the first token off text together with its delimiter: "a;b;c" gives "a" and leaves "b;c".
// With no delimiter left, the token takes everything and text becomes empty, which a caller can
// use to end its loop.
void ExtractToken(std::string& token, std::string& text, char delimiter) {
  size_t p = text.find(delimiter);
  if (p == std::string::npos) {
    token = text;
    text.clear();
  } else {
    token = text.substr(0, p);
    text.erase(0, p + 1);
  }
}

void PeekToken(std::string& token, const std::string& text, char delimiter) {
  token = text.substr(0, text.find(delimiter));
}

bool CharInArray(char ch, std::string_view chars) { return chars.find(ch) != std::string_view::npos; }

std::string IntervalKindText(int kind) {
  switch (kind) {
    case 1: return "Hour";
    case 2: return "Day";
    case 3: return "Month";
    case 4: return "True";
    default: return "False";
  }
}

// Goes through UTF-16: the default ANSI converter decodes the bytes and EncodeUtf8 writes them
// out. Utf8TextToAnsiText takes the same path the other way.
std::string AnsiBytesToUtf8Text(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::string();
  return EncodeUtf8(DefaultAnsiEncoding().Decode(bytes.data(), bytes.size()));
}

std::string Utf8TextToAnsiText(std::string_view text) {
  return DefaultAnsiEncoding().EncodeToString(DecodeUtf8(text));
}

// With a null target it returns the size needed and ignores targetSize. Otherwise it returns the
// bytes written, and no terminating null is added.
int WideBufToUtf8Buf(char* target, int targetSize, const char16_t* source, int count) {
  if (count <= 0) return 0;
  if (!target) return static_cast<int>(EncodeUtf8(std::u16string_view(source, count)).size());
  if (targetSize <= 0) return 0;
  // All characters but the last, then the last by itself.
  int lastStart = count - 1;
  // A surrogate pair at the end counts as one character. Split between head and last, its halves
  // would be lone surrogates, for which EncodeUtf8 gives nothing.
  if (lastStart > 0 && source[lastStart] >= 0xDC00 && source[lastStart] <= 0xDFFF &&
      source[lastStart - 1] >= 0xD800 && source[lastStart - 1] <= 0xDBFF)
    --lastStart;
  std::string head = EncodeUtf8(std::u16string_view(source, lastStart));
  std::string last = EncodeUtf8(std::u16string_view(source + lastStart, count - lastStart));
  int written = 0;
  if (static_cast<int>(head.size()) > targetSize) {
    // Cut at a character boundary, never inside a sequence.
    size_t cut = static_cast<size_t>(targetSize);
    while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
    head.resize(cut);
  }
  std::memcpy(target, head.data(), head.size());
  written = static_cast<int>(head.size());
  if (written + static_cast<int>(last.size()) <= targetSize) {
    std::memcpy(target + written, last.data(), last.size());
    written += static_cast<int>(last.size());
  } else if (written < targetSize) {
    // The last character does not fit but there is room left, so a question mark takes its place:
    // "a" and a two-byte character in a target of 2 give "a?".
    target[written++] = '?';
  }
  return written;
}

int UnicodeToUtf8Buf(char* target, int targetSize, const char16_t* source, int count) {
  return WideBufToUtf8Buf(target, targetSize, source, count);
}

// Decodes all of the source first, so a null target can be answered with the exact count. Both
// targetCount and the result are in 16-bit units, not bytes, and no terminator is added.
int Utf8BufToWideBuf(char16_t* target, int targetCount, const char* source, int length) {
  if (length <= 0) return 0;
  std::u16string all = DecodeUtf8(std::string_view(source, length));
  if (!target) return static_cast<int>(all.size());
  if (targetCount <= 0) return 0;
  int n = static_cast<int>(all.size()) < targetCount ? static_cast<int>(all.size()) : targetCount;
  std::memcpy(target, all.data(), n * sizeof(char16_t));
  return n;
}
