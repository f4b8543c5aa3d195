// Access Like: the pattern matcher.
#include "jet/expr/JetLike.h"

#include <string>

#include "platform/Strings.h"

namespace {

// Folds one UTF-16 unit: ASCII directly, anything else through WideLowerCase. A lower form that
// isn't exactly one unit is dropped and c kept, so one unit of text still compares with one unit
// of pattern.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  const std::u16string lower = WideLowerCase(std::u16string_view(&c, 1));
  return lower.size() == 1 ? lower[0] : c;
}

// The end of the [...] set starting at `at` (the "["), or npos when the
// bracket is not closed.
size_t SetEnd(std::u16string_view p, size_t at) {
  size_t i = at + 1;
  if (i < p.size() && p[i] == u'!') ++i;
  if (i < p.size() && p[i] == u']') ++i;  // "[]" or "[!]...]": a "]" first is a member
  while (i < p.size() && p[i] != u']') ++i;
  return i < p.size() ? i : std::u16string_view::npos;
}

// Tests c, which the caller has already folded, against the text between the brackets. A "-" is a
// range sign only with a member on both sides; first or last in the set it stands for itself.
bool InSet(std::u16string_view set, char16_t c) {
  bool negate = !set.empty() && set[0] == u'!';
  if (negate) set.remove_prefix(1);
  bool found = false;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i + 2 < set.size() && set[i + 1] == u'-') {
      // Both ends are folded like c, so [A-F] takes "b" and "B". A range written backwards matches
      // nothing.
      if (FoldCase(set[i]) <= c && c <= FoldCase(set[i + 2])) found = true;
      i += 2;
    } else if (FoldCase(set[i]) == c) {
      found = true;
    }
  }
  return found != negate;
}

}  // namespace

bool JetLikeMatch(std::u16string_view text, std::u16string_view pattern) {
  // Backtracking over the last "*" only: linear in practice, never
  // exponential.
  size_t t = 0, p = 0, starP = std::u16string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char16_t pc = pattern[p];
      const char16_t tc = FoldCase(text[t]);
      if (pc == u'*') {
        starP = ++p;
        starT = t;
        continue;
      }
      if (pc == u'[') {
        const size_t end = SetEnd(pattern, p);
        if (end != std::u16string_view::npos) {
          if (InSet(pattern.substr(p + 1, end - p - 1), tc)) {
            p = end + 1;
            ++t;
            continue;
          }
        } else if (tc == u'[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == u'?' || (pc == u'#' && tc >= u'0' && tc <= u'9') || (pc != u'#' && FoldCase(pc) == tc)) {
        ++p;
        ++t;
        continue;
      }
    }
    // A mismatch lets the last "*" take one more unit and retries after it. With "aab" and "*ab",
    // the first try fails at the second "a"; starT becomes 1 and "ab" then matches.
    if (starP == std::u16string_view::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}
