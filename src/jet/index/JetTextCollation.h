// The order of text that a file's text index keys give it: the order SQL
// over the file compares text by under the collation "ACCESS".
//
// A text's key is the one an ascending index of one text column under the
// database's sort order holds for it (JetIndexKey.h): the key of its first
// 255 characters without trailing spaces, letters first, then accents,
// then case. The keys' bytes order texts, a key that is the start of
// another first, so case is ignored and accents count as the keys count
// them. Texts whose keys are equal but that go on beyond 255 characters
// are ordered by the keys of the rest, 255 characters at a time (an index
// range holds them all, and its rows are compared again). In a Jet 3 file
// a text is keyed by its 8-bit codes in the file's code page (a character
// the code page lacks as "?", U+FFFD as a byte the code page leaves
// undefined), as the file's keys are.
//
// A database whose sort order none of the key tables covers orders texts
// by their code points instead (then case counts).
//
// A collation keeps the storage of the keys it builds from comparison to
// comparison: one object serves one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "jet/index/JetIndexKey.h"

// Whether a Jet 3 file's text code page has one byte per character.
bool JetSingleByteCodePage(int32_t codePage);

class TJetTextCollation {
public:
  TJetTextCollation(const TJetSortOrder& sortOrder, const TJetFormat& format);
  TJetTextCollation(const TJetTextCollation&) = delete;
  TJetTextCollation& operator=(const TJetTextCollation&) = delete;

  // Whether texts are ordered by their keys (false: by code points).
  bool ByKeys() const { return FByKeys; }
  TJetSortOrderType Family() const { return FFamily; }
  // Whether the index keys of the column order its texts as this
  // collation does: a text column keyed by the same tables (and, in Jet 3,
  // the same code page).
  bool KeysAgree(const TJetColumn& column) const;

  // Two UTF-8 texts: <0, 0 or >0.
  int Compare(std::string_view a, std::string_view b);
  // The same answer, from the texts' whole keys.
  int CompareKeys(std::string_view a, std::string_view b);
  // The key of a UTF-8 text (without a flag byte), replacing `key`'s
  // contents; the text's UTF-8 bytes when ordering by code points.
  void Key(std::string_view text, TBytes& key);

private:
  // Compare from the units of the first `from` bytes on, the same ASCII
  // in both.
  int CompareFrom(std::string_view a, std::string_view b, size_t from);
  // The code units the keys of a UTF-8 text are built from, the first
  // `limit` of them.
  void KeyUnits(std::string_view text, size_t limit, std::u16string& units) const;

  TJetSortOrderType FFamily = joGeneralLegacy;
  bool FByKeys = false;
  // Whether texts read alike have keys that order alike (Jet 3: the bytes
  // a code page leaves undefined).
  bool FByKeysAgree = true;
  bool FJet3 = false;
  int32_t FCodePage = 0;
  // Jet 3 with a one-byte code page: the code of each UTF-16 unit ("?"
  // where the code page has none); nil for the other files.
  const std::array<uint8_t, 0x10000>* FCodeOf = nullptr;
  // The weights of every code unit (AppendTextKeyWeights): unit c's are
  // FWeightBytes[FWeightStart[c], FWeightStart[c + 1]); nil when texts
  // are compared by whole keys only.
  const uint32_t* FWeightStart = nullptr;
  const uint8_t* FWeightBytes = nullptr;
  // The weight bytes of each ASCII character of one or two (the first
  // one high, the second low, 0 when there is one); 0 for a space and the
  // characters of none or more.
  std::array<uint16_t, 0x80> FAsciiWeight = {};
  TJetTextKeyWriter FWriter;
  std::u16string FUnitsA, FUnitsB;
  TBytes FKeyA, FKeyB;
};
