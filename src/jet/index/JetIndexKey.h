// Index key encoding: how the values of the indexed columns of a row (or
// of a search pattern) become the byte string whose unsigned byte order is
// the index order. Each column contributes a flag byte (7F ascending, 80
// descending; a null value is the single byte 00 ascending, FF descending)
// and its type's bytes, complemented for a descending column. Text keys
// are built from the per-character tables of the column's sort-order
// family (JetSortOrderTables.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "jet/storage/JetColumn.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"

class TJetTable;

// Type codes of the two key markers: a value of type 170 is the key byte
// 00 (before every value of the column), of type 187 the byte FF.
constexpr uint8_t JetKeyMarkerLow = 170, JetKeyMarkerHigh = 187;

// What building a key met besides the bytes.
struct TJetKeyInfo {
  // A text held a code unit that the family's table does not cover and
  // whose key is the writer's own rule (JetIndexKey.cpp), or a
  // private-use character, not one Access is known to store: a stored key
  // of such text may differ.
  bool UnknownText = false;
  // A text column's sort order is none of the three families.
  bool UnsupportedSortOrder = false;
  // For the last text written: the key length after the bytes that depend
  // only on the letters of the text (flag byte, inline bytes and, in the
  // General families, the 01 after them), not on accents, case or
  // punctuation. Texts equal without regard to case share these bytes.
  size_t TextPrimaryEnd = 0;
  bool Exact() const { return !UnknownText && !UnsupportedSortOrder; }
};

// Appends the key part of one column; `flags` are the column's order flags
// in the index definition (bit 0 set: ascending). "Unrecognized data type
// %d" for a type that cannot be indexed.
// `storedText`, when given, is the text column's 8-bit bytes as the row
// stores them (Jet 3), used instead of the value's text: it keeps bytes
// that the file's code page does not define.
void WriteColumnKey(const TJetColumn& column, uint8_t flags, const TJetValue& value, TBytes& key,
                    TJetKeyInfo* info = nullptr, const TBytes* storedText = nullptr);
// Zero has two keys in a Single, Double or Date/Time column: each zero is
// keyed by its own sign, -0.0 by the rule of negative numbers (ascending
// 7F 7F FF ...), just below +0.0 (7F 80 00 ...), with no other value's key
// between them. Whether the column is of such a type; whether the value is
// a zero (of either sign, or a whole number 0) of such a column, which a
// search covers with both keys.
bool HasTwoZeroKeys(const TJetColumn& column);
bool HasTwoZeroKeys(const TJetColumn& column, const TJetValue& value);
// Appends the key part of the column's zero whose key sorts first to
// `lower`, that of the other zero to `upper`.
void AppendZeroKeyParts(const TJetColumn& column, uint8_t flags, TBytes& lower, TBytes& upper);
// Whether WriteColumnKey knows the column's type.
bool IsKeyableType(uint8_t typeCode);
// The value of an integer column (Byte, Integer, Long Integer, Large
// Number) read back from the part WriteColumnKey wrote for it at the start
// of a key; false for a column of another type or a key too short.
bool ReadIntegerKeyPart(const TJetColumn& column, uint8_t flags, const TBytes& key, TJetValue& value);
// An integer column's key (Byte, Integer, Long Integer, Large Number):
// the one rule by which an integer equality on such a column finds its
// rows, taken by the index cursor's plans and by the virtual table's
// filter alike. The column holds the integers [Lo, Hi]; each of them has
// the key part Part writes, and the entries whose key begins with that
// part are exactly the rows that hold the integer, so that the key decides
// the equality (no row need be read to check it). An integer beyond them
// has no key part and no row holds it. A column of another type holds no
// integer (Lo > Hi). The rule depends on the column's type only: a search
// that comes again with a new integer (a join's probes) keeps it.
struct TJetIntegerKey {
  int64_t Lo = 1, Hi = 0;
  int Width = 0;  // bytes of the number in a key part
  bool Holds(int64_t x) const { return x >= Lo && x <= Hi; }
  // The key part of x under the column's order flags (bit 0 set:
  // ascending) in `part`: its length, 0 where the column does not hold x.
  // (Inline: a join's inner side keys a new value per probe.)
  size_t Part(uint8_t flags, int64_t x, uint8_t (&part)[9]) const {
    if (!Holds(x)) return 0;
    // The flag byte, then x - Lo big-endian (the number with its sign bit
    // flipped, or a Byte as it is); all of it but the flag inverted for a
    // descending column.
    const bool ascending = (flags & 1) != 0;
    uint64_t u = static_cast<uint64_t>(x) - static_cast<uint64_t>(Lo);
    if (!ascending) u = ~u;
    part[0] = ascending ? 0x7F : 0x80;
    // (All eight bytes of the number moved to the top, big-endian; the
    // part's length takes those of its width.)
    u <<= 64 - 8 * Width;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    u = __builtin_bswap64(u);
#endif
    std::memcpy(part + 1, &u, 8);
    // (At most the 9 bytes of `part`, as the compiler sees too: a caller
    // copies the part without a call.)
    return std::min(static_cast<size_t>(1 + Width), sizeof part);
  }
};
inline TJetIntegerKey JetIntegerKey(uint8_t typeCode) {
  switch (typeCode) {
    case jtByte: return {0, UINT8_MAX, 1};
    case jtInteger: return {INT16_MIN, INT16_MAX, 2};
    case jtLong: return {INT32_MIN, INT32_MAX, 4};
    case jtBigInt: return {INT64_MIN, INT64_MAX, 8};
    default: return {};
  }
}
// Appends the key part WriteColumnKey writes for the integer x in an
// integer column (TJetIntegerKey::Part); false, with nothing appended, for
// a column of another type or a value beyond the column's range.
bool AppendIntegerKeyPart(const TJetColumn& column, uint8_t flags, int64_t x, TBytes& key);

// Text whose key needs no writing to know it is the tables' own: the
// ASCII characters a text column keys by its family's table, each a code
// unit of its own (in Jet 3 a byte of the code page, where that holds
// ASCII as itself). A text of these alone holds nothing keyed by the
// writer's own rule (TJetKeyInfo::UnknownText).
class TJetPlainText {
public:
  explicit TJetPlainText(const TJetColumn& column);
  bool Holds(const TJetValue& value) const {
    if (value.Kind != TJetValueKind::Text) return false;
    for (unsigned char c : value.Str)
      if (!FConfirmed[c]) return false;
    return true;
  }
  // Whether a row holding these stored bytes of the column (present false:
  // none, the column null) holds it null or as text of these alone, told
  // without decoding (a pass over a table asks it of every row); false
  // also where the bytes need decoding to tell (Holds then answers, given
  // the value).
  bool HoldsBytes(bool present, std::span<const uint8_t> bytes) const {
    return FByBytes && (!present || HoldsStored(bytes));
  }

private:
  // The stored bytes are of these characters alone, each in its plain
  // form: false also where the bytes need decoding to tell.
  bool HoldsStored(std::span<const uint8_t> bytes) const;

  // By byte: an ASCII character other than 0 that keys by the table (the
  // others all false).
  std::array<uint8_t, 0x100> FConfirmed = {};
  // Whether every byte is one of those (no early exit: the texts are short).
  bool AllConfirmed(const uint8_t* p, const uint8_t* end) const {
    uint8_t all = 1;
    for (; p < end; ++p) all &= FConfirmed[*p];
    return all != 0;
  }
  // Whether the stored bytes may be told without decoding (a text column,
  // not calculated, whose ASCII reads as itself), and whether they are
  // UTF-16 (Jet 4 and later) rather than a byte of the code page each.
  bool FByBytes = false;
  bool FUnits = false;
};

// The rows of the table, in stored order, whose text in one of `columns`
// (text columns) this module keys by a rule of its own (TJetKeyInfo::
// UnknownText) or cannot key at all: read in one pass, a row of plain text
// (TJetPlainText) told by its bytes. The answer is kept on the table
// (TJetTable::OwnRuleTextRows) for the rows as they stand; `fresh` reads
// them whatever is kept, and keeps nothing (the cache check's reading).
std::vector<TJetRowId> RowsWithOwnRuleText(TJetTable& table, const std::vector<const TJetColumn*>& columns,
                                           bool fresh = false);

// The text key of one value in a family, without the flag byte: the key of
// its first 255 code units without trailing spaces.
void WriteTextKey(TJetSortOrderType family, std::u16string_view text, bool ascending, TBytes& key,
                  TJetKeyInfo* info = nullptr);

// Appends the bytes code unit c adds to the first part of a text key of
// the family, where the units' bytes follow each other (the same whatever
// units stand around it). Every text key is these bytes of its units, then
// 1 (General 97: a byte below 10 hex), its accents, case and the rest.
void AppendTextKeyWeights(TJetSortOrderType family, char16_t c, TBytes& out);

struct TJetCharEntry;

// Writes text keys of one family; its working storage stays from key to
// key, so that a writer kept for many keys allocates nothing once it has
// grown (WriteTextKey makes one per key).
class TJetTextKeyWriter {
public:
  explicit TJetTextKeyWriter(TJetSortOrderType family) : FFamily(family) {}
  // Appends the text key of `text` to `key`, as WriteTextKey.
  void Write(std::u16string_view text, bool ascending, TBytes& key, TJetKeyInfo* info = nullptr);

private:
  void Add(const TJetCharEntry& e, TBytes& key);
  // Ends the key; `start` is where the text's bytes began.
  void Finish(TBytes& key, size_t start, bool ascending, TJetKeyInfo* info);
  void WriteExtra(int32_t savedInline, std::basic_string_view<uint8_t> bytes, uint8_t code);
  void WriteUnprintable(int32_t savedInline, std::basic_string_view<uint8_t> bytes);
  void WriteNibble(uint8_t v);
  void WritePackedCodes(TBytes& key);

  TJetSortOrderType FFamily;
  TBytes FExtra, FUnprintable, FCodes;
  bool FHasExtra = false, FHasUnprintable = false, FHasCodes = false;
  int32_t FInlineCount = 0, FSignificantCount = 0, FNibbleCount = 0, FExtraCovered = 0, FExtraStarted = 0;
};
