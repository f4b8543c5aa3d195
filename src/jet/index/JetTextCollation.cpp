#include "jet/index/JetTextCollation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "jet/index/JetSortOrderTables.h"
#include "platform/Strings.h"

namespace {

// The longest text a key holds, in code units (Jet 3: bytes).
constexpr size_t KeyTextUnits = 255;
// A key's weights end with 1 (General 97: with its accents' bytes, below
// 10 hex, then 0): a weight byte below this one may be no higher.
constexpr uint8_t WeightsEndBelow = 2;

// The next code point of UTF-8 text at p (which is before end); a byte
// that starts no valid sequence stands for U+FFFD.
char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
  const unsigned char b = *p++;
  if (b < 0x80) return b;
  int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (more < 0 || b > 0xF4) return 0xFFFD;
  char32_t c = b & (0x3F >> more);
  const unsigned char* q = p;
  for (int i = 0; i < more; ++i, ++q) {
    if (q == end || (*q & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (*q & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0xFFFD;
  p = q;
  return c;
}

// The one-byte code of every UTF-16 unit in a code page, built once per
// code page. A byte the code page leaves undefined reads as U+FFFD
// (TJetColumn::DecodeText), and its row's key is that of the byte: U+FFFD
// takes the code of such a byte when every such byte has the same entry in
// the family's table (0x81, 0x8D, 0x8F, 0x90 and 0x9D of 1252 all sort as
// the control characters). UndefinedAgree tells whether they do (true
// when there are none).
struct TCodeTable {
  std::array<uint8_t, 0x10000> Codes;
  bool UndefinedAgree = true;
};

bool SameEntry(const TJetCharEntry& a, const TJetCharEntry& b) {
  return a.Type == b.Type && a.Inline == b.Inline && a.Extra == b.Extra && a.ExtendedCode == b.ExtendedCode &&
         a.ExtraCode == b.ExtraCode;
}

const TCodeTable* CodeTable(int32_t codePage, TJetSortOrderType family) {
  static std::mutex lock;
  static std::map<std::pair<int32_t, TJetSortOrderType>, std::unique_ptr<TCodeTable>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto& table = tables[{codePage, family}];
  if (!table) {
    table = std::make_unique<TCodeTable>();
    table->Codes.fill('?');
    int undefined = -1;
    TJetCharEntry first, entry;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::u16string unit = AnsiToWide(std::string_view(&byte, 1), codePage, u'\uFFFF');
      if (unit.size() == 1 && unit[0] != u'\uFFFF') {
        table->Codes[unit[0]] = static_cast<uint8_t>(b);
        continue;
      }
      JetLookupCharEntry(family, static_cast<char16_t>(b), entry);
      if (undefined < 0) {
        undefined = b;
        first = entry;
      } else if (!SameEntry(first, entry)) {
        table->UndefinedAgree = false;
      }
    }
    if (undefined >= 0 && table->UndefinedAgree) table->Codes[0xFFFD] = static_cast<uint8_t>(undefined);
  }
  return table.get();
}

// The weights of every code unit in a family (AppendTextKeyWeights): unit
// c's are Bytes[Start[c], Start[c + 1]). Built once per family.
struct TWeightTable {
  std::vector<uint32_t> Start;
  TBytes Bytes;
};

const TWeightTable* WeightTable(TJetSortOrderType family) {
  static std::mutex lock;
  static std::map<TJetSortOrderType, std::unique_ptr<TWeightTable>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto& table = tables[family];
  if (!table) {
    table = std::make_unique<TWeightTable>();
    table->Start.reserve(0x10001);
    for (uint32_t c = 0; c < 0x10000; ++c) {
      table->Start.push_back(static_cast<uint32_t>(table->Bytes.size()));
      AppendTextKeyWeights(family, static_cast<char16_t>(c), table->Bytes);
    }
    table->Start.push_back(static_cast<uint32_t>(table->Bytes.size()));
  }
  return table.get();
}

// The code units of a text's key one at a time, as KeyUnits gives them:
// the first 255, without the spaces that end them.
class TKeyUnitReader {
public:
  TKeyUnitReader(std::string_view text, size_t from, const std::array<uint8_t, 0x10000>* codeOf)
      : FAt(reinterpret_cast<const unsigned char*>(text.data()) + from),
        FEnd(reinterpret_cast<const unsigned char*>(text.data()) + text.size()),
        FCount(from),
        FCodeOf(codeOf) {}

  // The next unit; false at the end of the key's units.
  bool Next(char16_t& unit) {
    if (FSpaces > 0) {
      --FSpaces;
      unit = u' ';
      return true;
    }
    if (FHasHeld) {
      FHasHeld = false;
      unit = FHeld;
      return true;
    }
    if (!Raw(unit)) return false;
    if (unit != u' ') return true;
    // Spaces count only when a unit other than a space follows them.
    uint32_t spaces = 1;
    for (;;) {
      if (!Raw(FHeld)) return false;
      if (FHeld != u' ') break;
      ++spaces;
    }
    FSpaces = spaces - 1;
    FHasHeld = true;
    return true;
  }

private:
  bool Raw(char16_t& unit) {
    if (FCount == KeyTextUnits) return false;
    if (FLow != 0) {
      unit = FLow;
      FLow = 0;
      ++FCount;
      return true;
    }
    if (FAt == FEnd) return false;
    ++FCount;
    if (*FAt < 0x80) {
      const unsigned char c = *FAt++;
      unit = FCodeOf ? (*FCodeOf)[c] : c;
      return true;
    }
    const char32_t c = NextCodePoint(FAt, FEnd);
    if (FCodeOf) {
      // One code per character; outside the code page "?".
      unit = c < 0x10000 ? (*FCodeOf)[c] : u'?';
    } else if (c < 0x10000) {
      unit = static_cast<char16_t>(c);
    } else {
      unit = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      FLow = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    return true;
  }

  const unsigned char* FAt;
  const unsigned char* FEnd;
  size_t FCount;
  const std::array<uint8_t, 0x10000>* FCodeOf;
  char16_t FLow = 0;
  // Spaces still to give, then FHeld when FHasHeld.
  uint32_t FSpaces = 0;
  char16_t FHeld = 0;
  bool FHasHeld = false;
};

}  // namespace

bool JetSingleByteCodePage(int32_t codePage) { return codePage == 874 || (codePage >= 1250 && codePage <= 1258); }

TJetTextCollation::TJetTextCollation(const TJetSortOrder& sortOrder, const TJetFormat& format)
    : FWriter(joGeneralLegacy) {
  FByKeys = TJetColumn::SortOrderFamily(sortOrder, format, FFamily);
  FWriter = TJetTextKeyWriter(FFamily);
  FJet3 = format.EngineType == jtJet3;
  FCodePage = format.TextCodePage();
  if (FJet3 && JetSingleByteCodePage(FCodePage)) {
    const TCodeTable* table = CodeTable(FCodePage, FFamily);
    FCodeOf = &table->Codes;
    // Rows whose bytes the code page leaves undefined, which read alike,
    // are keyed apart: no order of texts is the order of their keys.
    FByKeysAgree = table->UndefinedAgree;
  }
  // (A code page of several bytes per character: from whole keys.)
  if (FByKeys && (!FJet3 || FCodeOf)) {
    const TWeightTable* weights = WeightTable(FFamily);
    FWeightStart = weights->Start.data();
    FWeightBytes = weights->Bytes.data();
    for (char16_t c = 0; c < 0x80; ++c) {
      const char16_t unit = FCodeOf ? (*FCodeOf)[c] : c;
      const uint32_t start = FWeightStart[unit], count = FWeightStart[unit + 1] - start;
      if (c != u' ' && (count == 1 || count == 2))
        FAsciiWeight[c] = static_cast<uint16_t>(FWeightBytes[start] << 8 | (count == 2 ? FWeightBytes[start + 1] : 0));
    }
  }
}

bool TJetTextCollation::KeysAgree(const TJetColumn& column) const {
  return FByKeys && FByKeysAgree && column.TypeCode == jtText && column.SortOrderSupported && column.SortOrderType == FFamily &&
         (column.Format.EngineType == jtJet3) == FJet3 && (!FJet3 || column.Format.TextCodePage() == FCodePage);
}

void TJetTextCollation::KeyUnits(std::string_view text, size_t limit, std::u16string& units) const {
  units.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  if (FJet3 && !FCodeOf) {
    // A code page of several bytes per character: the file's codes, byte
    // by byte.
    const std::string codes = WideToAnsi(Utf8ToWide(text), FCodePage);
    for (size_t i = 0; i < std::min(codes.size(), limit); ++i) units.push_back(static_cast<unsigned char>(codes[i]));
    return;
  }
  while (p < end && units.size() < limit) {
    const char32_t c = NextCodePoint(p, end);
    if (FJet3) {
      // One code per character; outside the code page "?".
      units.push_back(c < 0x10000 ? (*FCodeOf)[c] : u'?');
    } else if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
}

void TJetTextCollation::Key(std::string_view text, TBytes& key) {
  key.clear();
  if (!FByKeys) {
    key.assign(text.begin(), text.end());
    return;
  }
  KeyUnits(text, KeyTextUnits, FUnitsA);
  FWriter.Write(FUnitsA, true, key);
}

namespace {

int CompareBytes(const TBytes& x, const TBytes& y) {
  // Bytes as unsigned, a start of the other first.
  const int order = std::basic_string_view<uint8_t>(x.data(), x.size())
                        .compare(std::basic_string_view<uint8_t>(y.data(), y.size()));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

namespace {

// The bytes of a word that differ from the other's or are not ASCII.
inline uint64_t StopBytes(uint64_t wa, uint64_t wb) { return (wa ^ wb) | ((wa | wb) & 0x8080808080808080ull); }

// How many of the first `common` bytes of a and b are the same ASCII bytes:
// word by word, a text's last word read where it ends (overlapping bytes
// already found equal), and texts under eight bytes as two overlapping
// halves (most compared texts are short codes and names).
size_t EqualAsciiPrefix(const char* a, const char* b, size_t common) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    auto word = [](const char* p) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    auto at = [](size_t start, uint64_t stop) { return start + static_cast<size_t>(__builtin_ctzll(stop) / 8); };
    if (common >= 8) {
      for (; i + 8 <= common; i += 8)
        if (const uint64_t stop = StopBytes(word(a + i), word(b + i))) return at(i, stop);
      if (i == common) return i;
      const size_t last = common - 8;
      const uint64_t stop = StopBytes(word(a + last), word(b + last));
      return stop ? at(last, stop) : common;
    }
    if (common >= 4) {
      auto halves = [common](const char* p) {
        uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + common - 4, 4);
        return low | static_cast<uint64_t>(high) << (8 * (common - 4));
      };
      const uint64_t stop = StopBytes(halves(a), halves(b));
      return stop ? at(0, stop) : common;
    }
  }
  while (i < common && a[i] == b[i] && static_cast<unsigned char>(a[i]) < 0x80) ++i;
  return i;
}

}  // namespace

int TJetTextCollation::Compare(std::string_view a, std::string_view b) {
  if (!FWeightStart) return CompareKeys(a, b);
  // Equal leading ASCII bytes are equal units of equal weights.
  const size_t common = std::min({a.size(), b.size(), KeyTextUnits});
  const size_t i = EqualAsciiPrefix(a.data(), b.data(), common);
  if (i == a.size() && i == b.size()) return 0;
  if (i < common) {
    // Plain ASCII: two characters other than spaces, after the same
    // units, decide when their weights differ: in their first bytes, or
    // in their second ones, which both have then (no ASCII character's
    // one weight byte is the first of another's two).
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) < 0x80) {
      const uint16_t wa = FAsciiWeight[ca], wb = FAsciiWeight[cb];
      if (wa && wb && wa != wb) return wa < wb ? -1 : 1;
    }
  }
  return CompareFrom(a, b, i);
}

int TJetTextCollation::CompareFrom(std::string_view a, std::string_view b, size_t from) {
  if (a == b) return 0;
  // The units are read from after the equal ones. Spaces that end those
  // count in both texts alike where both go on past them; where one text
  // ends with them, the other goes on above its end whether they are read
  // or not (a space's weights, or the next unit's, start higher than the
  // bytes that end a key's weights).
  TKeyUnitReader x(a, from, FCodeOf), y(b, from, FCodeOf);
  char16_t ux = 0, uy = 0;
  bool hasX, hasY;
  do {
    hasX = x.Next(ux);
    hasY = y.Next(uy);
  } while (hasX && hasY && ux == uy);
  // The weights from the first units that differ on, byte by byte.
  const uint8_t *px = nullptr, *endX = nullptr, *py = nullptr, *endY = nullptr;
  auto weights = [&](char16_t unit, const uint8_t*& p, const uint8_t*& end) {
    p = FWeightBytes + FWeightStart[unit];
    end = FWeightBytes + FWeightStart[unit + 1];
  };
  if (hasX) weights(ux, px, endX);
  if (hasY) weights(uy, py, endY);
  for (;;) {
    while (px == endX && x.Next(ux)) weights(ux, px, endX);
    while (py == endY && y.Next(uy)) weights(uy, py, endY);
    if (px == endX || py == endY) {
      // Equal weights: the accents, the case and the rest decide. The
      // weights of one text the start of the other's: the shorter first,
      // unless the longer goes on with a byte no higher than the 1 that
      // ends weights (General: a few units' weights hold 1; General
      // Legacy's are 2 and above, General 97's 10 hex and above, above
      // the accents' bytes and the 0 that end its weights).
      if ((px == endX && py == endY) || (px == endX ? *py : *px) < WeightsEndBelow) return CompareKeys(a, b);
      return px == endX ? -1 : 1;
    }
    if (*px != *py) return *px < *py ? -1 : 1;
    ++px;
    ++py;
  }
}

int TJetTextCollation::CompareKeys(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (!FByKeys) {
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  Key(a, FKeyA);
  Key(b, FKeyB);
  int order = CompareBytes(FKeyA, FKeyB);
  // A text has no more code units than UTF-8 bytes: two texts of at most
  // 255 bytes are what their keys hold.
  if (order != 0 || (a.size() <= KeyTextUnits && b.size() <= KeyTextUnits)) return order;
  // Equal keys of longer texts: the rest, key by key of 255 units each.
  KeyUnits(a, SIZE_MAX, FUnitsA);
  KeyUnits(b, SIZE_MAX, FUnitsB);
  for (size_t at = KeyTextUnits; order == 0 && (at < FUnitsA.size() || at < FUnitsB.size()); at += KeyTextUnits) {
    auto chunk = [&](const std::u16string& units) {
      return std::u16string_view(units).substr(std::min(at, units.size()));
    };
    FKeyA.clear();
    FKeyB.clear();
    FWriter.Write(chunk(FUnitsA), true, FKeyA);
    FWriter.Write(chunk(FUnitsB), true, FKeyB);
    order = CompareBytes(FKeyA, FKeyB);
  }
  return order;
}
