// Access Like: the pattern matcher of the Like operator.
#pragma once

#include <string_view>

// Access Like: * any run, ? one character, # one digit, [a-z] one of a set
// or range, [!a-z] one not in it; letter case ignored.
bool JetLikeMatch(std::u16string_view text, std::u16string_view pattern);
