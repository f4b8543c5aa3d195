#include "jet/index/JetIndexPage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Format.h"

TJetEntry::TJetEntry(TBytes key, const TJetRowId& rowId) : RowId(rowId), Key(std::move(key)) {
  if (!Key.empty()) {
    EntryType = rowId.Kind == jiALWAYS_FIRST ? jeFIRST_VALID
                : rowId.Kind == jiALWAYS_LAST ? jeLAST_VALID
                                              : jeNORMAL;
  } else {
    if (IsValidRowId(rowId)) throw EJetError("Values are null for valid entry");
    EntryType = rowId.Kind == jiALWAYS_FIRST ? jeALWAYS_FIRST : jeALWAYS_LAST;
  }
}

TJetEntry TJetEntry::CreateFromBytes(const uint8_t* p, int32_t length, bool isLeaf) {
  return CreateFromParts(nullptr, 0, p, length, isLeaf);
}

TJetEntry TJetEntry::CreateFromParts(const uint8_t* prefix, int32_t prefixLength, const uint8_t* rest,
                                     int32_t restLength, bool isLeaf) {
  const int32_t tail = isLeaf ? 4 : 8;
  const int32_t length = prefixLength + restLength;
  if (length < tail) throw EJetError(::Format("Index entry of %d bytes is too short", length));
  auto byteAt = [&](int32_t i) { return i < prefixLength ? prefix[i] : rest[i - prefixLength]; };
  TJetEntry e;
  e.IsLeaf = isLeaf;
  const int32_t k = length - tail;
  e.Key.reserve(static_cast<size_t>(k));
  e.Key.assign(prefix, prefix + std::min(k, prefixLength));
  if (k > prefixLength) e.Key.insert(e.Key.end(), rest, rest + (k - prefixLength));
  // Three bytes of page number (never negative) and the row.
  e.RowId = TJetRowId{(byteAt(k) << 16) | (byteAt(k + 1) << 8) | byteAt(k + 2), byteAt(k + 3), jiNORMAL};
  if (!isLeaf) {
    uint8_t child[4] = {byteAt(k + 4), byteAt(k + 5), byteAt(k + 6), byteAt(k + 7)};
    e.ChildPage = static_cast<int32_t>(JetReadOrdered(child, 4, joBIG_ENDIAN));
  }
  return e;
}

TJetEntry TJetEntry::CreateNodeEntry(const TJetEntry& entry, int32_t childPage) {
  TJetEntry e = entry;
  e.IsLeaf = false;
  e.ChildPage = childPage;
  return e;
}

bool SameEntry(const TJetEntry& a, const TJetEntry& b) {
  bool keys = !a.Key.empty() && !b.Key.empty() ? a.Key == b.Key : a.EntryType == b.EntryType;
  return keys && SameRowId(a.RowId, b.RowId);
}

namespace {

TJetEntry BoundEntry(const TJetRowId& rowId, TJetEntryType type) {
  TJetEntry e(rowId);
  e.EntryType = type;
  return e;
}

}  // namespace

const TJetEntry& AlwaysFirstEntry() {
  static const TJetEntry entry = BoundEntry(JetFirstRowId, jeALWAYS_FIRST);
  return entry;
}

const TJetEntry& AlwaysLastEntry() {
  static const TJetEntry entry = BoundEntry(JetLastRowId, jeALWAYS_LAST);
  return entry;
}

void WriteEntry(const TJetEntry& e, TJetByteBuffer& buffer, const TBytes& prefix) {
  size_t k = e.Key.size(), n = prefix.size();
  uint8_t page[3];
  JetWriteOrdered(page, static_cast<uint32_t>(e.RowId.Page), 3, joBIG_ENDIAN);
  if (k >= n) {
    if (k > n) buffer.PutBytesRange(e.Key.data() + n, static_cast<int32_t>(k - n));
    buffer.PutBytesRange(page, 3);
  } else {
    if (k + 3 < n) throw EJetError("Prefix should never be this length");
    size_t keep = k + 3 - n;
    buffer.PutBytesRange(page + 3 - keep, static_cast<int32_t>(keep));
  }
  buffer.PutByte(static_cast<uint8_t>(e.RowId.Row));
  if (!e.IsLeaf) buffer.PutIntOrdered(e.ChildPage, joBIG_ENDIAN);
}

const TJetEntry* TJetDataPage::LastEntry() const {
  if (ChildTailEntry) return ChildTailEntry.get();
  return Entries.empty() ? nullptr : &Entries.back();
}

namespace {

// `count` is the number of entries, or one more for the child tail entry,
// which only the last place can be.
int32_t BinarySearch(const TJetDataPage& page, const TJetEntry& e, int32_t count) {
  if (count <= 0) return -1;
  // The last entry first: keys written in ascending order go past it.
  int c = CompareEntries(page.GetEntry(count - 1), e);
  if (c == 0) return count - 1;
  if (c < 0) return -count - 1;
  const TJetEntry* entries = page.Entries.data();
  int32_t lo = 0, hi = count - 2;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    c = CompareEntries(entries[mid], e);
    if (c == 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -lo - 1;
}

}  // namespace

int32_t TJetDataPage::FindEntry(const TJetEntry& e) const {
  return BinarySearch(*this, e, static_cast<int32_t>(Entries.size()));
}

int32_t TJetDataPage::FindEntryWithTail(const TJetEntry& e) const { return BinarySearch(*this, e, EntryCount()); }

namespace {

// Jet 3 keeps the prefix length in one byte and marks node pages in the
// byte after it; later formats keep a 16-bit length followed by a 0 byte.
bool OneBytePrefixLength(const TJetFormat& f) { return f.EngineType == jtJet3; }

int32_t PrefixLength(TJetByteBuffer& b, const TJetFormat& f) {
  return OneBytePrefixLength(f) ? b.GetByteAt(f.IndexPrefixLengthOffset) : b.GetWordAt(f.IndexPrefixLengthOffset);
}

}  // namespace

size_t WrittenPrefixLength(const TJetDataPage& page, const TJetFormat& f) {
  if (!page.IsLeaf || page.Entries.size() < 2) return 0;
  // Entries are in key order, so every key between the first and the last
  // starts with the bytes those two share.
  const TBytes& a = page.Entries.front().Key;
  const TBytes& b = page.Entries.back().Key;
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return OneBytePrefixLength(f) ? std::min<size_t>(i, 0xFF) : i;
}

namespace {

// Walks the entries of an index page image: calls onEntry(start, end) with
// the entry area offsets of each entry's stored bytes, in order, and
// answers the prefix length. EJetError for a page that is not an index
// page, whose mask or prefix is damaged, or with an entry too short for
// its row id (and child page on a node page).
template <typename OnEntry>
int32_t ScanIndexPageImage(TJetByteBuffer& b, const TJetFormat& f, bool& isLeaf, OnEntry&& onEntry) {
  uint8_t type = b.GetByteAt(0);
  if (type != JetPageIndexLeaf && type != JetPageIndexNode)
    throw EJetError(::Format("Unexpected page type %d", type));
  isLeaf = type == JetPageIndexLeaf;
  const int32_t areaSize = f.PageSize - IndexEntryAreaStart(f);
  b.CheckRange(0, f.PageSize);
  const int32_t prefixLength = PrefixLength(b, f);
  if (prefixLength > areaSize) throw EJetError(::Format("Invalid prefix length %d", prefixLength));
  const int32_t tail = isLeaf ? 4 : 8;
  int32_t previousEnd = 0;
  bool first = true;
  for (int32_t i = 0; i < f.IndexEntryMaskSize; ++i) {
    // The bits set, lowest first.
    for (unsigned mask = b.GetByteAt(f.IndexEntryMaskOffset + i); mask != 0; mask &= mask - 1) {
      const int j = __builtin_ctz(mask);
      int32_t end = i * 8 + j;
      if (end > areaSize) throw EJetError(::Format("Entry mask reaches past the page at %d", end));
      int32_t stored = end - previousEnd;
      // The first entry is stored whole, the prefix with it; the others
      // without the prefix.
      int32_t length = stored;
      if (first) {
        if (prefixLength > stored)
          throw EJetError(::Format("Prefix length %d is longer than the first entry", prefixLength));
      } else {
        length += prefixLength;
      }
      if (length < tail) throw EJetError(::Format("Index entry of %d bytes is too short", length));
      onEntry(previousEnd, end);
      previousEnd = end;
      first = false;
    }
  }
  return prefixLength;
}

}  // namespace

void ReadIndexPageImage(TJetDataPage& page, TJetByteBuffer& b, const TJetFormat& f) {
  page.Entries.clear();
  page.ChildTailEntry.reset();
  page.Prefix.clear();
  page.DataSize = 0;
  b.CheckRange(0, f.PageSize);
  size_t count = 0;
  for (int32_t i = 0; i < f.IndexEntryMaskSize; ++i)
    count += static_cast<size_t>(__builtin_popcount(b.GetByteAt(f.IndexEntryMaskOffset + i)));
  page.Entries.reserve(count);
  const uint8_t* area = b.Data() + IndexEntryAreaStart(f);
  const TJetEntry* previous = &AlwaysFirstEntry();
  bool isLeaf = true;
  ScanIndexPageImage(b, f, isLeaf, [&](int32_t start, int32_t end) {
    const int32_t stored = end - start;
    TJetEntry e;
    if (page.Entries.empty()) {
      e = TJetEntry::CreateFromBytes(area, stored, isLeaf);
      page.Prefix.assign(area, area + PrefixLength(b, f));
      page.DataSize += stored;
    } else {
      const int32_t n = static_cast<int32_t>(page.Prefix.size());
      e = TJetEntry::CreateFromParts(page.Prefix.data(), n, area + start, stored, isLeaf);
      page.DataSize += n + stored;
    }
    if (CompareEntries(*previous, e) >= 0) throw EJetError("Unexpected order in index entries, prev entry >= entry");
    page.Entries.push_back(std::move(e));
    previous = &page.Entries.back();
  });
  page.IsLeaf = isLeaf;
  page.PrevPage = b.GetIntAt(f.PrevIndexPageOffset);
  page.NextPage = b.GetIntAt(f.NextIndexPageOffset);
  page.ChildTailPage = b.GetIntAt(f.ChildTailIndexPageOffset);
}

// ---------------------------------------------------------------------------
// Leaf images

void TJetLeafImage::Read(TJetByteBuffer& b, const TJetFormat& f) {
  FEnds.clear();
  bool isLeaf = true;
  FPrefixLength = ScanIndexPageImage(b, f, isLeaf, [&](int32_t, int32_t end) {
    FEnds.push_back(static_cast<uint16_t>(end));
  });
  if (!isLeaf) throw EJetError("Leaf page expected");
  const uint8_t* area = b.Data() + IndexEntryAreaStart(f);
  FArea.assign(area, area + (FEnds.empty() ? 0 : FEnds.back()));
  PrevPage = b.GetIntAt(f.PrevIndexPageOffset);
  NextPage = b.GetIntAt(f.NextIndexPageOffset);
  // In strict order, as a decoded page must be. Two entries after the
  // first share the page's prefix and hold the rest of their keys whole:
  // those rests decide, in place; the others are decoded.
  TJetEntry entries[2];
  bool decoded = false;  // entry i - 1 is in entries[(i - 1) & 1]
  const int32_t count = EntryCount();
  // (The parts of entry i - 1 carried from the step before: each entry's
  // are found once.)
  TParts before = count > 1 ? Parts(1) : TParts{};
  for (int32_t i = 0; i < count; ++i) {
    if (i >= 2) {
      const TParts here = Parts(i), last = std::exchange(before, here);
      if (last.KeyLength > last.Own && here.KeyLength > here.Own) {
        int c = CompareKeyBytes(last.Rest, static_cast<size_t>(last.KeyLength - last.Own), here.Rest,
                                static_cast<size_t>(here.KeyLength - here.Own));
        if (c == 0) c = CompareRowIds(last.RowId(), here.RowId());
        if (c >= 0) throw EJetError("Unexpected order in index entries, prev entry >= entry");
        decoded = false;
        continue;
      }
    }
    if (i > 0 && !decoded) GetEntry(i - 1, entries[(i - 1) & 1]);
    GetEntry(i, entries[i & 1]);
    decoded = true;
    if (CompareEntries(i == 0 ? AlwaysFirstEntry() : entries[(i - 1) & 1], entries[i & 1]) >= 0)
      throw EJetError("Unexpected order in index entries, prev entry >= entry");
  }
}

inline TJetLeafImage::TParts TJetLeafImage::Parts(int32_t i) const {
  // Every entry is the prefix and its own stored bytes; the first one's
  // are stored whole.
  const size_t at = static_cast<size_t>(i);
  const int32_t start = i == 0 ? 0 : FEnds[at - 1];
  const int32_t own = i == 0 ? 0 : FPrefixLength;
  TParts p;
  p.Prefix = FArea.data();
  p.Rest = FArea.data() + start;
  p.Own = own;
  p.KeyLength = own + FEnds[at] - start - 4;
  p.PrefixLength = std::min(own, p.KeyLength);
  return p;
}

inline TJetRowId TJetLeafImage::TParts::RowId() const {
  // Three bytes of page number (never negative) and the row; mostly all
  // four after the prefix.
  const int32_t k = KeyLength;
  if (k >= Own) {
    const uint8_t* r = Rest + (k - Own);
    return TJetRowId{(r[0] << 16) | (r[1] << 8) | r[2], r[3], jiNORMAL};
  }
  auto at = [&](int32_t j) -> int32_t { return j < Own ? Prefix[j] : Rest[j - Own]; };
  return TJetRowId{(at(k) << 16) | (at(k + 1) << 8) | at(k + 2), at(k + 3), jiNORMAL};
}

TJetRowId TJetLeafImage::RowIdAt(int32_t i) const { return Parts(i).RowId(); }

void TJetLeafImage::GetEntry(int32_t i, TJetEntry& e) const {
  const TParts p = Parts(i);
  e.IsLeaf = true;
  e.EntryType = jeNORMAL;
  e.ChildPage = 0;
  // (Resized, then copied: the key's storage serves entry after entry;
  // the short parts of numbers' keys as two words that may overlap.)
  e.Key.resize(static_cast<size_t>(p.KeyLength));
  uint8_t* key = e.Key.data();
  auto copy = [](uint8_t* to, const uint8_t* from, int32_t n) {
    if (n > 16) {
      std::memcpy(to, from, static_cast<size_t>(n));
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
      std::memcpy(to, from, 2);
      std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
      to[0] = from[0];
    }
  };
  copy(key, p.Prefix, p.PrefixLength);
  copy(key + p.PrefixLength, p.Rest, p.KeyLength - p.PrefixLength);
  e.RowId = p.RowId();
}

int TJetLeafImage::Compare(int32_t i, const TJetEntry& probe) const {
  // CompareEntries without decoding the entry: its key is the two parts.
  const TParts p = Parts(i);
  int c;
  if (p.KeyLength == 0 || probe.Key.empty()) {
    c = probe.EntryType == jeNORMAL ? 0 : jeNORMAL < probe.EntryType ? -1 : 1;
  } else {
    const uint8_t* k = probe.Key.data();
    const size_t n = probe.Key.size(), head = static_cast<size_t>(p.PrefixLength);
    const size_t rest = static_cast<size_t>(p.KeyLength) - head;
    if (n <= head) {
      c = CompareKeyBytes(p.Prefix, head, k, n);
      if (c == 0 && rest > 0) c = 1;
    } else {
      c = CompareKeyBytes(p.Prefix, head, k, head);
      if (c == 0) c = CompareKeyBytes(p.Rest, rest, k + head, n - head);
    }
  }
  return c != 0 ? c : CompareRowIds(p.RowId(), probe.RowId);
}

int32_t TJetLeafImage::FindEntry(const TJetEntry& probe) const {
  int32_t lo = 0, hi = EntryCount() - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = Compare(mid, probe);
    if (c == 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -lo - 1;
}

size_t TJetLeafImage::MemorySize() const {
  return sizeof(*this) + FArea.capacity() + FEnds.capacity() * sizeof(uint16_t);
}

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) != 0) return false;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w != 0) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Writes the stored form of entry `e` (without the prefix's bytes) at
// `pos` and sets its bit in the mask; answers the position after it.
// `end` is the entry area offset of the previous entry's end.
int32_t PutEntryBytes(uint8_t* d, int32_t pos, int32_t& end, const TJetEntry& e, const TBytes& prefix,
                      const TJetFormat& f) {
  const int32_t prefixLength = static_cast<int32_t>(prefix.size());
  auto room = [&](int64_t count) {
    if (count < 0 || pos + count > f.PageSize) throw EJetError("Data page is too large");
  };
  end += e.StoredSize() - prefixLength;
  if (end < 0 || end >= f.IndexEntryMaskSize * 8) throw EJetError("Data page is too large");
  uint8_t* mask = d + f.IndexEntryMaskOffset;
  mask[end / 8] = static_cast<uint8_t>(mask[end / 8] | (1u << (end % 8)));
  const int32_t k = static_cast<int32_t>(e.Key.size());
  uint8_t rowPage[3];
  JetWriteOrdered(rowPage, static_cast<uint32_t>(e.RowId.Page), 3, joBIG_ENDIAN);
  if (k >= prefixLength) {
    room(k - prefixLength + 3);
    if (k > prefixLength) std::memcpy(d + pos, e.Key.data() + prefixLength, static_cast<size_t>(k - prefixLength));
    pos += k - prefixLength;
    std::memcpy(d + pos, rowPage, 3);
    pos += 3;
  } else {
    if (k + 3 < prefixLength) throw EJetError("Prefix should never be this length");
    int32_t keep = k + 3 - prefixLength;
    room(keep);
    std::memcpy(d + pos, rowPage + 3 - keep, static_cast<size_t>(keep));
    pos += keep;
  }
  room(e.IsLeaf ? 1 : 5);
  d[pos++] = static_cast<uint8_t>(e.RowId.Row);
  if (!e.IsLeaf) {
    JetWriteOrdered(d + pos, static_cast<uint32_t>(e.ChildPage), 4, joBIG_ENDIAN);
    pos += 4;
  }
  return pos;
}

}  // namespace

void BuildIndexPageImage(TJetByteBuffer& b, const TJetDataPage& page, int32_t tableDefinitionPage,
                         const TJetFormat& f) {
  // Written straight into the page bytes: this runs for every page a row
  // write changes.
  b.CheckRange(0, f.PageSize);
  uint8_t* d = b.Data();
  auto put32 = [&](int32_t at, int32_t v) { JetWriteOrdered(d + at, static_cast<uint32_t>(v), 4, joLITTLE_ENDIAN); };
  d[0] = page.IsLeaf ? JetPageIndexLeaf : JetPageIndexNode;
  d[1] = 1;
  d[2] = d[3] = 0;
  put32(4, tableDefinitionPage);
  if (f.PrevIndexPageOffset > 8) put32(8, 0);
  put32(f.PrevIndexPageOffset, page.PrevPage);
  put32(f.NextIndexPageOffset, page.NextPage);
  put32(f.ChildTailIndexPageOffset, page.ChildTailPage);
  const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
  if (OneBytePrefixLength(f)) {
    if (prefixLength > 0xFF) throw EJetError("Prefix should never be this length");
    d[f.IndexPrefixLengthOffset] = static_cast<uint8_t>(prefixLength);
    d[f.IndexPrefixLengthOffset + 1] = page.IsLeaf ? 0 : 1;
  } else {
    if (prefixLength > 0xFFFF) throw EJetError("Prefix should never be this length");
    JetWriteOrdered(d + f.IndexPrefixLengthOffset, static_cast<uint32_t>(prefixLength), 2, joLITTLE_ENDIAN);
    // The byte after the prefix length: 1 on node pages, 0 on leaves, as
    // Access writes it (and as Jet 3 marks its node pages).
    if (f.IndexEntryMaskOffset > f.IndexPrefixLengthOffset + 2)
      d[f.IndexPrefixLengthOffset + 2] = page.IsLeaf ? 0 : 1;
  }

  std::memset(d + f.IndexEntryMaskOffset, 0, static_cast<size_t>(f.IndexEntryMaskSize));
  int32_t pos = IndexEntryAreaStart(f);
  if (pos + prefixLength > f.PageSize) throw EJetError("Data page is too large");
  if (prefixLength > 0) std::memcpy(d + pos, page.Prefix.data(), static_cast<size_t>(prefixLength));
  pos += prefixLength;
  int32_t end = prefixLength;
  for (const TJetEntry& e : page.Entries) pos = PutEntryBytes(d, pos, end, e, page.Prefix, f);
  JetWriteOrdered(d + 2, static_cast<uint32_t>(f.PageSize - pos), 2, joLITTLE_ENDIAN);
  b.SetPosition(pos);
}

namespace {

// The end of the entries of `image`, the page's last stored image holding
// `stored` of its entries under the page's prefix: the first free byte;
// -1 when the image does not agree (its type, its prefix, or a free space
// the mask does not end at: an image another writer left otherwise is
// built anew).
int32_t StoredImageEnd(TJetByteBuffer& b, const TJetDataPage& page, int32_t stored, const TJetFormat& f) {
  const uint8_t* d = b.Data();
  if (d[0] != (page.IsLeaf ? JetPageIndexLeaf : JetPageIndexNode)) return -1;
  const int32_t areaStart = IndexEntryAreaStart(f);
  const int32_t pos = f.PageSize - static_cast<int32_t>(JetReadOrdered(d + 2, 2, joLITTLE_ENDIAN));
  const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
  if (pos < areaStart + prefixLength || pos > f.PageSize) return -1;
  // The prefix is stored with the first entry: an image without entries
  // has none.
  if (stored == 0 && prefixLength > 0) return -1;
  if (PrefixLength(b, f) != prefixLength ||
      (prefixLength > 0 && std::memcmp(d + areaStart, page.Prefix.data(), static_cast<size_t>(prefixLength)) != 0))
    return -1;
  // The last entry ends where the used bytes end, and no bit follows it.
  const int32_t used = pos - areaStart;
  const uint8_t* mask = d + f.IndexEntryMaskOffset;
  int32_t clearFrom = 0;
  if (stored > 0) {
    if (used >= f.IndexEntryMaskSize * 8 || (mask[used / 8] >> (used % 8)) != 1) return -1;
    clearFrom = used / 8 + 1;
  } else if (used != prefixLength) {
    return -1;
  }
  if (!AllZero(mask + clearFrom, static_cast<size_t>(f.IndexEntryMaskSize - clearFrom))) return -1;
  return pos;
}

void PutLinks(uint8_t* d, const TJetDataPage& page, const TJetFormat& f) {
  JetWriteOrdered(d + f.PrevIndexPageOffset, static_cast<uint32_t>(page.PrevPage), 4, joLITTLE_ENDIAN);
  JetWriteOrdered(d + f.NextIndexPageOffset, static_cast<uint32_t>(page.NextPage), 4, joLITTLE_ENDIAN);
}

}  // namespace

bool AppendToIndexPageImage(TJetByteBuffer& b, const TJetDataPage& page, int32_t from, const TJetFormat& f) {
  b.CheckRange(0, f.PageSize);
  uint8_t* d = b.Data();
  const int32_t count = static_cast<int32_t>(page.Entries.size());
  if (from < 0 || from > count) return false;
  const int32_t pos = StoredImageEnd(b, page, from, f);
  if (pos < 0) return false;
  int32_t end = pos - IndexEntryAreaStart(f), at = pos;
  for (int32_t i = from; i < count; ++i) at = PutEntryBytes(d, at, end, page.Entries[static_cast<size_t>(i)], page.Prefix, f);
  JetWriteOrdered(d + 2, static_cast<uint32_t>(f.PageSize - at), 2, joLITTLE_ENDIAN);
  PutLinks(d, page, f);
  b.SetPosition(at);
  return true;
}

bool InsertIntoIndexPageImage(TJetByteBuffer& b, const TJetDataPage& page, int32_t at, const TJetFormat& f) {
  b.CheckRange(0, f.PageSize);
  uint8_t* d = b.Data();
  const int32_t count = static_cast<int32_t>(page.Entries.size());
  if (at < 0 || at >= count) return false;
  const int32_t pos = StoredImageEnd(b, page, count - 1, f);
  if (pos < 0) return false;
  const int32_t areaStart = IndexEntryAreaStart(f);
  const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
  // Every entry takes its stored size less the prefix, which is stored
  // once before them; the entries from `at` on move by the new one's.
  const TJetEntry& entry = page.Entries[static_cast<size_t>(at)];
  const int32_t length = entry.StoredSize() - prefixLength;
  int32_t start = prefixLength;
  for (int32_t i = 0; i < at; ++i) start += page.Entries[static_cast<size_t>(i)].StoredSize() - prefixLength;
  const int32_t used = pos - areaStart;
  if (length <= 0 || start > used || pos + length > f.PageSize || used + length >= f.IndexEntryMaskSize * 8)
    return false;
  std::memmove(d + areaStart + start + length, d + areaStart + start, static_cast<size_t>(used - start));
  uint8_t* mask = d + f.IndexEntryMaskOffset;
  std::memset(mask, 0, static_cast<size_t>(f.IndexEntryMaskSize));
  int32_t end = prefixLength;
  for (const TJetEntry& e : page.Entries) {
    end += e.StoredSize() - prefixLength;
    mask[end / 8] = static_cast<uint8_t>(mask[end / 8] | (1u << (end % 8)));
  }
  int32_t before = start;
  PutEntryBytes(d, areaStart + start, before, entry, page.Prefix, f);
  JetWriteOrdered(d + 2, static_cast<uint32_t>(f.PageSize - pos - length), 2, joLITTLE_ENDIAN);
  PutLinks(d, page, f);
  b.SetPosition(pos + length);
  return true;
}

bool RemoveFromIndexPageImage(TJetByteBuffer& b, const TJetDataPage& page, int32_t at, int32_t removedSize,
                              const TJetFormat& f) {
  b.CheckRange(0, f.PageSize);
  uint8_t* d = b.Data();
  const int32_t count = static_cast<int32_t>(page.Entries.size());
  if (at < 0 || at > count || count == 0) return false;
  const int32_t pos = StoredImageEnd(b, page, count + 1, f);
  if (pos < 0) return false;
  const int32_t areaStart = IndexEntryAreaStart(f);
  const int32_t prefixLength = static_cast<int32_t>(page.Prefix.size());
  const int32_t length = removedSize - prefixLength;
  const int32_t used = pos - areaStart;
  if (length <= 0) return false;
  int32_t start = prefixLength;
  for (int32_t i = 0; i < at; ++i) start += page.Entries[static_cast<size_t>(i)].StoredSize() - prefixLength;
  if (start + length > used) return false;
  // The mask marks the end of the entry before the removed one (or the
  // prefix's) and the removed one's, and nothing between them: the removed
  // entry's bytes are the ones between the marks.
  uint8_t* mask = d + f.IndexEntryMaskOffset;
  auto marked = [&](int32_t bit) { return ((mask[bit / 8] >> (bit % 8)) & 1) != 0; };
  if ((at > 0 && !marked(start)) || !marked(start + length)) return false;
  for (int32_t bit = start + 1; bit < start + length; ++bit)
    if (marked(bit)) return false;
  std::memmove(d + areaStart + start, d + areaStart + start + length, static_cast<size_t>(used - start - length));
  std::memset(d + pos - length, 0, static_cast<size_t>(length));
  // The marks after the removed entry's move back with their entries.
  const int32_t from = start + 1;
  mask[from / 8] = static_cast<uint8_t>(mask[from / 8] & ((1u << (from % 8)) - 1));
  std::memset(mask + from / 8 + 1, 0, static_cast<size_t>(used / 8 - from / 8));
  int32_t end = start;
  for (int32_t i = at; i < count; ++i) {
    end += page.Entries[static_cast<size_t>(i)].StoredSize() - prefixLength;
    mask[end / 8] = static_cast<uint8_t>(mask[end / 8] | (1u << (end % 8)));
  }
  JetWriteOrdered(d + 2, static_cast<uint32_t>(f.PageSize - pos + length), 2, joLITTLE_ENDIAN);
  PutLinks(d, page, f);
  b.SetPosition(pos - length);
  return true;
}
