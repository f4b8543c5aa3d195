#include "sqlite_bridge/CRVirtualQuery.h"

#include <vector>

// ---------------------------------------------------------------------------
// Name patterns

bool VirtualHasWildcards(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%') return true;
    if (pattern[i] == '_' && (i == 0 || pattern[i - 1] != '\\')) return true;
  }
  return false;
}

bool VirtualMatchesPattern(std::string_view value, std::string_view pattern) {
  // The pattern as tokens: any text, one character, or a literal.
  enum Kind : uint8_t { Any, One, Literal };
  struct Token {
    Kind K;
    char C;
  };
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (++i < pattern.size()) tokens.push_back({Literal, pattern[i]});
    } else if (c == '%') {
      if (tokens.empty() || tokens.back().K != Any) tokens.push_back({Any, 0});
    } else if (c == '_') {
      tokens.push_back({One, 0});
    } else {
      tokens.push_back({Literal, c});
    }
  }
  // Greedy match that returns to the last "%" on a mismatch; linear in
  // the pattern for each position of the value.
  size_t v = 0, p = 0, starP = SIZE_MAX, starV = 0;
  while (v < value.size()) {
    if (p < tokens.size() && (tokens[p].K == One || (tokens[p].K == Literal && tokens[p].C == value[v]))) {
      ++v;
      ++p;
    } else if (p < tokens.size() && tokens[p].K == Any) {
      starP = p++;
      starV = v;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      v = ++starV;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].K == Any) ++p;
  return p == tokens.size();
}

std::string VirtualRemoveEscapes(std::string_view pattern) {
  std::string result;
  result.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '%') continue;
    if (c == '\\' && (result.empty() || (result.back() != '\\' && result.back() != '\''))) continue;
    result += c;
  }
  return result;
}
