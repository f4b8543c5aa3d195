#include "jet/index/JetTextCollation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "jet/index/JetSortOrderTables.h"
#include "platform/Strings.h"

namespace {

// The longest text a key holds, in code units (Jet 3: bytes).
constexpr size_t KeyTextUnits = 255;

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

int TJetTextCollation::Compare(std::string_view a, std::string_view b) { return CompareKeys(a, b); }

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
