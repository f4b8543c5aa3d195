#include "platform/Collation.h"

#include <locale.h>
#include <wchar.h>

#include <mutex>
#include <vector>

#include "platform/Strings.h"

namespace {

static_assert(sizeof(wchar_t) == 4, "the collation reads text as UTF-32 wchar_t");

std::mutex CollationLock;
locale_t CollationLocale = nullptr;  // guarded by CollationLock; never freed while in use

locale_t OpenLocale(const char* name) {
  return newlocale(LC_COLLATE_MASK, name, static_cast<locale_t>(nullptr));
}

locale_t CurrentLocale() {
  std::lock_guard<std::mutex> lock(CollationLock);
  if (!CollationLocale) {
    // "" takes LC_ALL, LC_COLLATE, LANG in that order.
    CollationLocale = OpenLocale("");
    if (!CollationLocale) CollationLocale = OpenLocale("C");
  }
  return CollationLocale;
}

// UTF-16 to code points; a surrogate without its partner stays as it is.
std::vector<wchar_t> CodePoints(std::u16string_view text) {
  std::vector<wchar_t> result;
  result.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    result.push_back(static_cast<wchar_t>(c));
  }
  return result;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// wcscoll stops at a zero character: the texts are compared segment by segment
// between zeros, a text with fewer segments first when all before are equal.
int CollateSegments(std::vector<wchar_t> a, std::vector<wchar_t> b, locale_t locale) {
  a.push_back(0);
  b.push_back(0);
  size_t i = 0, j = 0;
  for (;;) {
    int c = wcscoll_l(a.data() + i, b.data() + j, locale);
    if (c != 0) return Sign(c);
    i += wcslen(a.data() + i) + 1;
    j += wcslen(b.data() + j) + 1;
    bool endA = i >= a.size(), endB = j >= b.size();
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
  }
}

int Collate(std::u16string_view a, std::u16string_view b) {
  if (a == b) return 0;
  int c = CollateSegments(CodePoints(a), CodePoints(b), CurrentLocale());
  return c != 0 ? c : Sign(a.compare(b));
}

}  // namespace

int CollateWide(std::u16string_view a, std::u16string_view b) { return Collate(a, b); }

int CollateWideIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return Collate(WideUpperCase(a), WideUpperCase(b));
}

bool SetCollationLocale(const std::string& name) {
  locale_t next = OpenLocale(name.c_str());
  if (!next) return false;
  std::lock_guard<std::mutex> lock(CollationLock);
  // The previous locale may still be read by a comparison on another
  // thread; it is kept (one small object per change).
  // (A container never destroyed: the locales stay reachable to the end.)
  static auto* replaced = new std::vector<locale_t>();
  if (CollationLocale) replaced->push_back(CollationLocale);
  CollationLocale = next;
  return true;
}
