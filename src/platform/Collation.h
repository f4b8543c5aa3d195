// Text order of the locale.
//
// The collation is the one of the locale named by LC_ALL, else LC_COLLATE,
// else LANG (the C locale when none is set or the named one is not
// installed, which orders by code point). Texts the collation finds equal
// (characters it ignores, different forms of one letter) are then ordered
// by their UTF-16 code units, so that only identical texts compare equal:
// a sort by this order is total and repeatable.
//
// Index keys of the Access file and the collations registered with SQLite
// have their own fixed orders and do not use this one.
#pragma once

#include <string>
#include <string_view>

// -1, 0 or 1: the order of two UTF-16 texts by the locale's collation, ties
// broken by code unit. Embedded zero characters are compared too.
int CollateWide(std::u16string_view a, std::u16string_view b);
// The same after upper-casing both texts (WideUpperCase); the tie break is
// on the upper-cased texts, so texts that differ only in case are equal.
int CollateWideIgnoreCase(std::u16string_view a, std::u16string_view b);
// Takes the collation of the named locale from now on ("" reads the
// environment again); false, and nothing changed, when it is not installed.
bool SetCollationLocale(const std::string& name);
