#include "jet/index/JetTextCollation.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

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
// code page.
const std::array<uint8_t, 0x10000>* CodeTable(int32_t codePage) {
  static std::mutex lock;
  static std::map<int32_t, std::unique_ptr<std::array<uint8_t, 0x10000>>> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto& table = tables[codePage];
  if (!table) {
    table = std::make_unique<std::array<uint8_t, 0x10000>>();
    table->fill('?');
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::u16string unit = AnsiToWide(std::string_view(&byte, 1), codePage, u'\uFFFF');
      if (unit.size() == 1 && unit[0] != u'\uFFFF') (*table)[unit[0]] = static_cast<uint8_t>(b);
    }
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
  if (FJet3 && JetSingleByteCodePage(FCodePage)) FCodeOf = CodeTable(FCodePage);
}

bool TJetTextCollation::KeysAgree(const TJetColumn& column) const {
  return FByKeys && column.TypeCode == jtText && column.SortOrderSupported && column.SortOrderType == FFamily &&
         (column.Format.EngineType == jtJet3) == FJet3 && (!FJet3 || column.Format.TextCodePage() == FCodePage);
}

void TJetTextCollation::KeyUnits(std::string_view text) {
  FUnits.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  if (FJet3 && !FCodeOf) {
    // A code page of several bytes per character: the file's codes, byte
    // by byte.
    const std::string codes = WideToAnsi(Utf8ToWide(text), FCodePage);
    for (size_t i = 0; i < std::min(codes.size(), KeyTextUnits); ++i)
      FUnits.push_back(static_cast<unsigned char>(codes[i]));
    return;
  }
  while (p < end && FUnits.size() < KeyTextUnits) {
    const char32_t c = NextCodePoint(p, end);
    if (FJet3) {
      // One code per character; outside the code page "?".
      FUnits.push_back(c < 0x10000 ? (*FCodeOf)[c] : u'?');
    } else if (c < 0x10000) {
      FUnits.push_back(static_cast<char16_t>(c));
    } else {
      FUnits.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      FUnits.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
}

void TJetTextCollation::Key(std::string_view text, TBytes& key) {
  key.clear();
  if (!FByKeys) {
    key.assign(text.begin(), text.end());
    return;
  }
  KeyUnits(text);
  FWriter.Write(FUnits, true, key);
}

int TJetTextCollation::Compare(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  std::string_view x = a, y = b;
  if (FByKeys) {
    Key(a, FKeyA);
    Key(b, FKeyB);
    x = std::string_view(reinterpret_cast<const char*>(FKeyA.data()), FKeyA.size());
    y = std::string_view(reinterpret_cast<const char*>(FKeyB.data()), FKeyB.size());
  }
  // Bytes as unsigned, a start of the other first: as string_view compares.
  const int order = x.compare(y);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
