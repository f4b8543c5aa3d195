// The character tables of the three text sort-order families of index
// keys (General legacy, General, General 97): for every UTF-16 code unit
// its handler type and the bytes it contributes to a text key. The data is
// generated from the sort-order tables by tools/gen-sort-order-tables.py
// into JetSortOrderTables.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "jet/storage/JetColumn.h"

enum TJetCharHandlerType : uint8_t {
  jhSIMPLE = 0, jhINTERNATIONAL = 1, jhINTERNATIONAL_EXT = 2, jhSIGNIFICANT = 3,
  jhUNPRINTABLE = 4, jhUNPRINTABLE_EXT = 5, jhIGNORED = 6
};

// One code unit's entry. Unprintable characters carry their bytes in
// Inline; ExtraCode is the code an unprintable-extended character adds to
// the last extra byte written; ExtendedCode is 2 or 3 for the
// international-extended type.
struct TJetCharEntry {
  TJetCharHandlerType Type = jhIGNORED;
  std::basic_string_view<uint8_t> Inline;
  std::basic_string_view<uint8_t> Extra;
  uint8_t ExtendedCode = 0;
  uint8_t ExtraCode = 0;
};

// The entry of code unit c in the family's table; false when the table
// does not cover c (F800 to FFFF in the General families; above 255 and
// not mapped in General 97; the surrogates D800 to DFFF, whose table
// entries are not what Access writes for characters outside the Basic
// Multilingual Plane: WriteTextKey keys the pairs whose keys are known).
// The entry is then of type jhIGNORED.
bool JetLookupCharEntry(TJetSortOrderType family, char16_t c, TJetCharEntry& entry);

// Generated data (JetSortOrderTables.cpp).
extern const std::string_view JetGeneralLegacyRecords;
extern const std::string_view JetGeneralRecords;
extern const std::string_view JetGeneral97Records;
// General 97: code units above 255 and the entry (0-255) each takes, sorted.
extern const std::span<const std::pair<uint16_t, uint8_t>> JetGeneral97Map;
