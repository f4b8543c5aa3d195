// The provider classes of a virtual connection (unit CRVirtualQuery): the
// connection whose in-memory SQLite database presents registered row
// sources as virtual tables, and its command, record set, transaction and
// metadata.
#pragma once

#include <string>
#include <string_view>

// LIKE-style name patterns of the metadata: "%" any text, "_" one
// character, a backslash makes the next character literal. The match is
// case-sensitive.
bool VirtualHasWildcards(std::string_view pattern);
bool VirtualMatchesPattern(std::string_view value, std::string_view pattern);
std::string VirtualRemoveEscapes(std::string_view pattern);
