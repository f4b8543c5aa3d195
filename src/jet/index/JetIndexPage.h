// Index entries and index pages: the entries of a page in memory, their
// order, and the page's stored image.
//
// Page layout, entries and prefix compression: docs/file-format.md, index pages.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetFormat.h"

// Ordering class of an entry; the order of the values is the sort order of
// entries without a key.
enum TJetEntryType : uint8_t { jeALWAYS_FIRST, jeFIRST_VALID, jeNORMAL, jeLAST_VALID, jeALWAYS_LAST };

class TJetEntry {
public:
  TJetEntry() = default;
  // An entry without key (a bound).
  explicit TJetEntry(const TJetRowId& rowId) : RowId(rowId) {}
  // An entry with a key; an empty key for a valid row id raises "Values are
  // null for valid entry".
  TJetEntry(TBytes key, const TJetRowId& rowId);
  // Reads one stored entry of `length` bytes (prefix included).
  static TJetEntry CreateFromBytes(const uint8_t* bytes, int32_t length, bool isLeaf);
  // The same for an entry stored as a page's prefix and its own bytes.
  static TJetEntry CreateFromParts(const uint8_t* prefix, int32_t prefixLength, const uint8_t* rest,
                                   int32_t restLength, bool isLeaf);
  static TJetEntry CreateNodeEntry(const TJetEntry& entry, int32_t childPage);

  bool IsLeaf = true;
  TJetRowId RowId;
  TBytes Key;
  TJetEntryType EntryType = jeNORMAL;
  int32_t ChildPage = 0;

  int32_t StoredSize() const { return static_cast<int32_t>(Key.size()) + (IsLeaf ? 4 : 8); }
};

// Unsigned bytes over the common length; on a tie the shorter first.
// Inline, eight bytes at a time (then four): every search of a page runs it a few
// times per level.
inline int CompareKeyBytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  const size_t n = na < nb ? na : nb;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (i + 4 <= n) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    i += 4;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return na == nb ? 0 : na < nb ? -1 : 1;
}
inline int CompareKeyBytes(const TBytes& a, const TBytes& b) {
  return CompareKeyBytes(a.data(), a.size(), b.data(), b.size());
}
// Keys; when either is empty, the entry types.
inline int CompareKeys(const TJetEntry& a, const TJetEntry& b) {
  if (a.Key.empty() || b.Key.empty())
    return a.EntryType == b.EntryType ? 0 : a.EntryType < b.EntryType ? -1 : 1;
  return CompareKeyBytes(a.Key, b.Key);
}
// Keys, then row ids.
inline int CompareEntries(const TJetEntry& a, const TJetEntry& b) {
  if (&a == &b) return 0;
  int c = CompareKeys(a, b);
  return c != 0 ? c : CompareRowIds(a.RowId, b.RowId);
}
bool SameEntry(const TJetEntry& a, const TJetEntry& b);

// The entries that sort before and after every other entry.
const TJetEntry& AlwaysFirstEntry();
const TJetEntry& AlwaysLastEntry();

// The stored form of an entry without the first prefix.size() bytes.
void WriteEntry(const TJetEntry& entry, TJetByteBuffer& buffer, const TBytes& prefix);

// One index page in memory.
class TJetDataPage {
public:
  explicit TJetDataPage(int32_t pageNumber) : PageNumber(pageNumber) {}

  int32_t PageNumber;
  int32_t ParentPage = -1;
  int32_t DataSize = 0;
  int32_t PrevPage = 0;
  int32_t NextPage = 0;
  int32_t ChildTailPage = 0;
  std::unique_ptr<TJetEntry> ChildTailEntry;
  bool IsLeaf = true;
  bool IsTailOfParent = false;
  std::vector<TJetEntry> Entries;
  TBytes Prefix;
  bool Modified = false;
  // The entries before this index are as the page's last stored image
  // holds them and nothing else of the page but its links has changed
  // since, so that the image can be extended instead of built anew; -1
  // when unknown.
  int32_t AppendFrom = -1;
  // With AppendFrom one short of the entries: the one entry at this index
  // came in since the last stored image, which holds all the others;
  // -1 when none.
  int32_t InsertedAt = -1;
  // With AppendFrom one more than the entries: the last stored image holds
  // them and, at this index, one more entry of RemovedSize stored bytes,
  // taken out since; -1 when none.
  int32_t RemovedAt = -1;
  int32_t RemovedSize = 0;
  // The last stored image is one this writer built (or extended from
  // one): nothing in it but what the entries and links give.
  bool ImageBuilt = false;

  bool HasChildTail() const { return ChildTailPage != 0; }
  int32_t EntryCount() const {
    return static_cast<int32_t>(Entries.size()) + (ChildTailEntry ? 1 : 0);
  }
  const TJetEntry& GetEntry(int32_t i) const {
    return i == static_cast<int32_t>(Entries.size()) && ChildTailEntry ? *ChildTailEntry
                                                                         : Entries.at(static_cast<size_t>(i));
  }
  // The child tail entry when set, else the last entry; nullptr when none.
  const TJetEntry* LastEntry() const;
  int32_t CompressedSize() const {
    return DataSize - static_cast<int32_t>(Prefix.size()) * (static_cast<int32_t>(Entries.size()) - 1);
  }
  // The index of the entry, or -(insertion index) - 1 when absent.
  int32_t FindEntry(const TJetEntry& entry) const;
  // The same over the entries and the child tail entry.
  int32_t FindEntryWithTail(const TJetEntry& entry) const;
};

// A leaf page as read, its entries not decoded: the used bytes of its
// entry area and where each entry ends. The read path searches it and
// decodes the entries it steps on one at a time; a few kilobytes a page,
// against tens for a decoded page of short keys.
class TJetLeafImage {
public:
  int32_t PrevPage = 0;
  int32_t NextPage = 0;

  // Takes the leaf page in `buffer`; EJetError as ReadIndexPageImage for
  // damage, and for a node page.
  void Read(TJetByteBuffer& buffer, const TJetFormat& format);
  int32_t EntryCount() const { return static_cast<int32_t>(FEnds.size()); }
  // Entry i into `entry`, whose key's storage serves again.
  void GetEntry(int32_t i, TJetEntry& entry) const;
  // Entry i's row id alone.
  TJetRowId RowIdAt(int32_t i) const;
  // As TJetDataPage::FindEntry: the index of the entry, or -(insertion
  // index) - 1 when absent.
  int32_t FindEntry(const TJetEntry& probe) const;
  // CompareEntries(entry i, probe), without decoding the entry.
  int Compare(int32_t i, const TJetEntry& probe) const;
  // The bytes it holds.
  size_t MemorySize() const;
  bool operator==(const TJetLeafImage&) const = default;

private:
  // Entry i's key: PrefixLength bytes at Prefix, then the rest at Rest;
  // its row id follows them (Own bytes of the prefix first, then Rest).
  struct TParts {
    const uint8_t* Prefix;
    const uint8_t* Rest;
    int32_t Own;
    int32_t KeyLength;
    int32_t PrefixLength;
    // (Inline, as Parts: every comparison and decoding of an entry runs them.)
    [[gnu::always_inline]] inline TJetRowId RowId() const;
  };
  [[gnu::always_inline]] inline TParts Parts(int32_t i) const;
  TBytes FArea;
  std::vector<uint16_t> FEnds;
  int32_t FPrefixLength = 0;
};

// Decodes an index page from the page bytes in `buffer`; EJetError for a
// page that is not an index page or whose mask, prefix or entries are
// damaged or out of order.
void ReadIndexPageImage(TJetDataPage& page, TJetByteBuffer& buffer, const TJetFormat& format);
// Builds the stored image of a page into `buffer` (a page-sized,
// little-endian buffer, cleared by the caller).
void BuildIndexPageImage(TJetByteBuffer& buffer, const TJetDataPage& page, int32_t tableDefinitionPage,
                         const TJetFormat& format);
// Extends `buffer`, the page's last stored image (holding its first
// `from` entries under the page's prefix), by the entries from `from` on,
// and sets its links; false, with the buffer unusable, when the image
// does not allow it.
bool AppendToIndexPageImage(TJetByteBuffer& buffer, const TJetDataPage& page, int32_t from, const TJetFormat& format);
// Changes `buffer`, the page's last stored image (holding every entry of
// the page but the one at `at`, under the page's prefix), into the image
// with that entry too, and sets its links; false, with the buffer
// unusable, when the image does not allow it.
bool InsertIntoIndexPageImage(TJetByteBuffer& buffer, const TJetDataPage& page, int32_t at, const TJetFormat& format);
// Turns the page's last stored image (the entries of the page and, at
// `at`, one more of `removedSize` stored bytes, under the page's prefix)
// into the image without that entry, and sets its links; false, with the
// buffer unusable, when the image does not allow it (its mask must mark
// the ends of the removed entry and of the one before it, and nothing
// between them).
bool RemoveFromIndexPageImage(TJetByteBuffer& buffer, const TJetDataPage& page, int32_t at, int32_t removedSize,
                              const TJetFormat& format);
// The length of the prefix the writer stores for the page: on a leaf the
// bytes its first and last keys share (at most 255 in Jet 3, whose prefix
// length is one byte); none on a node page, as Access writes them.
size_t WrittenPrefixLength(const TJetDataPage& page, const TJetFormat& format);
// The first byte of a page's entry area.
inline int32_t IndexEntryAreaStart(const TJetFormat& format) {
  return format.IndexEntryMaskOffset + format.IndexEntryMaskSize;
}
