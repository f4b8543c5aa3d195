/*
 * Keeps a set of page numbers as bits in memory and as a bitmap in the file, and changes both
 * together. Load reads the map row, picks the inline or the reference layout and fills the bits;
 * membership tests and walks then read no pages. UpdatePage sends a change to WriteBit, which
 * writes it through the page channel. A page outside an inline map's window makes the map move its
 * start or become a reference map, while a tolerant map is extended instead. Load or Read has to
 * come first, since the later calls depend on the offsets it sets.
 */
#include "jet/storage/JetUsageMap.h"

#include <algorithm>
#include <bit>

#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"

TJetUsageMap::TJetUsageMap(TJetDatabase& database, bool tolerant)
    : FDatabase(database), FTolerant(tolerant) {}

void TJetUsageMap::Read(int32_t rowPointer) {
  // The low byte is the row and the upper three bytes the page: 0x00012305 names row 5 of page
  // 0x123 (291). The shift is done unsigned so that a high page byte is not sign-extended.
  Load(static_cast<int32_t>(static_cast<uint32_t>(rowPointer) >> 8), rowPointer & 0xFF);
}

// Does not check i against FBitCount; callers do. It also keeps FFirstBit and FLastBit exact,
// because the searches look only between them. With bits 3, 9 and 20 set, clearing 3 searches up
// from 4 and makes 9 the first; clearing 20 searches down and makes 9 the last.
void TJetUsageMap::SetBit(int64_t i, bool on) {
  uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  if (on) {
    FBits[static_cast<size_t>(i >> 3)] |= mask;
    if (FFirstBit < 0 || i < FFirstBit) FFirstBit = i;
    if (i > FLastBit) FLastBit = i;
    return;
  }
  FBits[static_cast<size_t>(i >> 3)] &= static_cast<uint8_t>(~mask);
  if (i == FFirstBit && i == FLastBit) {
    FFirstBit = FLastBit = -1;
  } else if (i == FFirstBit) {
    FFirstBit = NextSetBit(i + 1, FLastBit + 1);
  } else if (i == FLastBit) {
    FLastBit = PreviousSetBit(i);
  }
}

void TJetUsageMap::ResetBits(int64_t count) {
  FBitCount = count;
  // Rounded up to whole bytes: 9 bits take 2 bytes.
  FBits.assign(static_cast<size_t>((count + 7) / 8), 0);
  FFirstBit = FLastBit = -1;
}

int64_t TJetUsageMap::NextSetBit(int64_t from, int64_t to) const {
  if (FFirstBit < 0) return -1;
  int64_t i = std::max(from, FFirstBit);
  to = std::min(to, FLastBit + 1);
  while (i < to) {
    // The shift drops the bits below i. If nothing is left, the search goes on at the next byte:
    // from i = 10 to (10 | 7) + 1 = 16.
    uint8_t byte = static_cast<uint8_t>(FBits[static_cast<size_t>(i >> 3)] >> (i & 7));
    if (byte == 0) {
      i = (i | 7) + 1;
      continue;
    }
    i += std::countr_zero(byte);
    // The bit found may lie in the same byte but at or beyond the limit, which counts as none.
    return i < to ? i : -1;
  }
  return -1;
}

int64_t TJetUsageMap::PreviousSetBit(int64_t below) const {
  if (FFirstBit < 0) return -1;
  int64_t i = std::min(below, FLastBit + 1) - 1;
  while (i >= FFirstBit) {
    // The bits of i's byte up to i.
    uint8_t byte = static_cast<uint8_t>(FBits[static_cast<size_t>(i >> 3)] & (0xFFu >> (7 - (i & 7))));
    // Example: for i = 13 the mask keeps bits 0 to 5 of byte 1. If that leaves 0b00010010,
    // bit_width is 5 and the result is 8 + 5 - 1 = 12.
    if (byte != 0) return (i & ~int64_t{7}) + std::bit_width(byte) - 1;
    i = (i & ~int64_t{7}) - 1;
  }
  return -1;
}

// Each call reads the page again into the one shared buffer, so edits not yet written are lost and
// references from earlier calls show the new content.
TJetByteBuffer& TJetUsageMap::ReadRowPage() {
  if (!FRowBuffer) FRowBuffer = FDatabase.PageChannel().NewPageBuffer();
  FDatabase.PageChannel().ReadPage(*FRowBuffer, FMapPage);
  return *FRowBuffer;
}

void TJetUsageMap::ProcessBitmap(const uint8_t* bytes, int32_t count, int64_t bitOffset) {
  for (int32_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) continue;
    for (int j = 0; j < 8; ++j) {
      if (!(bytes[i] & (1 << j))) continue;
      // bitOffset places the bits of one map page within the whole map; it is 0 for an inline map.
      int64_t bit = 8LL * i + j + bitOffset;
      if (bit >= FBitCount)
        throw EJetError(::Format("Found page number %d in usage map outside of expected range %d to %d",
                                 FStartPage + bit, FStartPage, FEndPage));
      SetBit(bit, true);
    }
  }
}

void TJetUsageMap::Load(int32_t pageNumber, int32_t row) {
  if (pageNumber <= 0) throw EJetError(::Format("Invalid usage map page number %d", pageNumber));
  TJetPageChannel& channel = FDatabase.PageChannel();
  const TJetFormat& f = FDatabase.Format();
  FMapPage = pageNumber;
  FMapRow = row;
  TJetByteBuffer& page = ReadRowPage();
  if (page.GetByteAt(0) != JetPageData)
    throw EJetError(::Format("Looking for usage map at page %d , but page type is %d", pageNumber,
                             page.GetByteAt(0)));
  int32_t rows = page.GetWordAt(f.DataPageRowCountOffset);
  // The row's own 2-byte entry in the offset table must also lie within the page before it is
  // read.
  if (row >= rows || f.RowStartOffset + 2 * row + 2 > f.PageSize)
    throw EJetError(::Format("Invalid usage map row %d on page %d", row, pageNumber));
  FRowStart = JetDataRowStart(page, f, row);
  FRowEnd = JetDataRowEnd(page, f, row);
  if (FRowStart >= FRowEnd || FRowEnd > f.PageSize)
    throw EJetError(::Format("Invalid usage map row %d on page %d", row, pageNumber));
  FMapType = page.GetByteAt(FRowStart);
  if (FMapType == 0) {
    FBitmapStart = FRowStart + f.UsageMapStartOffset;
    if (FBitmapStart > FRowEnd) throw EJetError(::Format("Invalid usage map row %d on page %d", row, pageNumber));
    // The row's length sets how many pages an inline map can cover: 64 bitmap bytes give a window
    // of 512 pages.
    FInlineCapacity = (FRowEnd - FBitmapStart) * 8;
    FStartPage = page.GetIntAt(FRowStart + 1);
    // Keeps the sum for FEndPage below from overflowing 32 bits.
    if (FStartPage < 0 || FStartPage > INT32_MAX - FInlineCapacity)
      throw EJetError(::Format("Invalid usage map start page %d", FStartPage));
    FEndPage = FStartPage + FInlineCapacity;
    ResetBits(FInlineCapacity);
    ProcessBitmap(page.Data() + FBitmapStart, FRowEnd - FBitmapStart, 0);
  } else if (FMapType == 1) {
    FPagesPerMapPage = (f.PageSize - f.UsageMapPageDataOffset) * 8;
    // Each slot is a 4-byte page number of a map page. Slot k covers FPagesPerMapPage pages from k
    // * FPagesPerMapPage on, so a reference map starts at page 0.
    int32_t slots = (FRowEnd - FRowStart - f.ReferenceMapPagesOffset) / 4;
    FBitmapStart = f.UsageMapPageDataOffset;
    FStartPage = 0;
    FEndPage = slots * FPagesPerMapPage;
    ResetBits(FEndPage);
    // Map pages need a buffer of their own, because the loop still reads slots from the row page.
    if (!FMapPageBuffer) FMapPageBuffer = channel.NewPageBuffer();
    for (int32_t k = 0; k < slots; ++k) {
      int32_t n = page.GetIntAt(FRowStart + f.ReferenceMapPagesOffset + 4 * k);
      // A slot without a map page leaves its whole range as non-members.
      if (n < 1) continue;
      channel.ReadPage(*FMapPageBuffer, n);
      if (FMapPageBuffer->GetByteAt(0) != JetPageUsageMap)
        throw EJetError(::Format("Looking for usage map at page %d , but page type is %d", n,
                                 FMapPageBuffer->GetByteAt(0)));
      ProcessBitmap(FMapPageBuffer->Data() + FBitmapStart, f.PageSize - FBitmapStart,
                    static_cast<int64_t>(k) * FPagesPerMapPage);
    }
  } else {
    throw EJetError(::Format("Unrecognized map type %d", FMapType));
  }
  // A member beyond the file's end (a file cut short): the channel appends
  // no page in its place.
  if (!FTolerant && FLastBit >= 0 && FStartPage + FLastBit >= channel.PageCount())
    channel.NotePastEnd(static_cast<int32_t>(FStartPage + FLastBit));
}

bool TJetUsageMap::ContainsPage(int32_t page) const {
  // The range test must come first, since Bit does not check its index.
  if (page < FStartPage || page >= FEndPage) return false;
  return Bit(static_cast<int64_t>(page) - FStartPage);
}

int32_t TJetUsageMap::GetNextPage(int32_t page, bool forward) const {
  // The free-page map may count pages the file does not have (yet) as
  // free: they are no members. Every other map names pages the file holds;
  // a member beyond its end is handed out, and reading it says the file is
  // damaged (a walk that passed over it would answer as if the pages were
  // empty).
  int64_t limit = FTolerant ? std::min<int64_t>(FBitCount, static_cast<int64_t>(FDatabase.PageChannel().PageCount()) -
                                                               FStartPage)
                            : FBitCount;
  if (forward) {
    bool fromStart = page == -1;
    // The page given is excluded. With start page 100 and members 103 and 110, -1 searches from
    // bit 0 and gives 103, 103 searches from bit 4 and gives 110, and 110 gives -2.
    int64_t bit = NextSetBit(fromStart ? 0 : std::max<int64_t>(0, static_cast<int64_t>(page) - FStartPage + 1), limit);
    if (bit >= 0) return static_cast<int32_t>(FStartPage + bit);
    return fromStart ? -1 : -2;
  }
  // The bound is exclusive here too: from 110 in the same map the search runs below bit 10 and
  // gives 103.
  int64_t bit = PreviousSetBit(page == -2 ? limit : std::min<int64_t>(limit, static_cast<int64_t>(page) - FStartPage));
  return bit >= 0 ? static_cast<int32_t>(FStartPage + bit) : -1;
}

// Here p is a member of this map and q the other map's next member below it, so the numbers only
// fall and the loop ends. With {5, 6, 7, 50} here and {3, 5, 60} there, starting at -2: p is 50, q
// is 5, this map holds 5 as well, and 5 is returned.
int32_t TJetUsageMap::GetPreviousSharedPage(const TJetUsageMap& other, int32_t page) const {
  int32_t p = GetNextPage(page, false);
  while (p >= 0) {
    if (other.ContainsPage(p)) return p;
    int32_t q = other.GetNextPage(p, false);
    if (q < 0) return -1;
    p = ContainsPage(q) ? q : GetNextPage(q, false);
  }
  return -1;
}

int32_t TJetUsageMap::PageCount() const {
  int32_t n = 0;
  // Both end marks, -1 and -2, stop the loop. For a tolerant map only pages within the file are
  // counted.
  for (int32_t p = GetNextPage(-1); p >= 0; p = GetNextPage(p)) ++n;
  return n;
}

std::vector<int32_t> TJetUsageMap::Members() const {
  std::vector<int32_t> out;
  // Goes by FBitCount and not by the file's length, so a conversion of the map keeps members
  // beyond the file's end.
  for (int64_t i = NextSetBit(0, FBitCount); i >= 0; i = NextSetBit(i + 1, FBitCount))
    out.push_back(static_cast<int32_t>(FStartPage + i));
  return out;
}

// Two positions are in play: the bit in memory counts from FStartPage, while the parameter bit
// counts from the start of the bitmap in this buffer. They agree for an inline map; in a reference
// map the second starts again at 0 on each map page.
void TJetUsageMap::WriteBit(int32_t page, int64_t bit, TJetByteBuffer& buffer, int32_t bufferPage,
                            int32_t bitmapStart, bool add, bool forced) {
  TJetPageChannel& channel = FDatabase.PageChannel();
  channel.ReadPage(buffer, bufferPage);
  bool member = Bit(static_cast<int64_t>(page) - FStartPage);
  // Without forced, a change that changes nothing is an error; with it, the bit is simply written
  // again.
  if (member == add && !forced)
    throw EJetError(::Format(add ? "Page number %d already added to usage map, expected range %d to %d"
                                 : "Page number %d already removed from usage map, expected range %d to %d",
                             page, FStartPage, FEndPage));
  SetBit(static_cast<int64_t>(page) - FStartPage, add);
  // Bit 21 is in byte 2 with mask 0x20. The page was read just above, so the other bits of that
  // byte are kept.
  int32_t at = bitmapStart + static_cast<int32_t>(bit / 8);
  uint8_t byte = buffer.GetByteAt(at);
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  buffer.PutByteAt(at, add ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask));
  buffer.Rewind();
  channel.WritePage(buffer, bufferPage, 0);
}

void TJetUsageMap::UpdatePage(int32_t page, bool add, bool forced) {
  // Checked before anything changes, so neither memory nor file is touched outside a write
  // operation.
  FDatabase.PageChannel().CheckWriteInProgress();
  bool inRange = page >= FStartPage && page < FEndPage;
  if (FMapType == 0) {
    if (!inRange) {
      UpdateOutOfRange(page, add, forced);
      return;
    }
    TJetByteBuffer& row = ReadRowPage();
    WriteBit(page, static_cast<int64_t>(page) - FStartPage, row, FMapPage, FBitmapStart, add, forced);
    return;
  }
  if (FMapType != 1) return;
  if (!inRange) {
    if (forced) return;
    throw EJetError(::Format("Page number %d is out of supported range", page));
  }
  const TJetFormat& f = FDatabase.Format();
  TJetPageChannel& channel = FDatabase.PageChannel();
  // With 32000 pages to a map page, page 64005 falls in slot 2, and WriteBit below gets bit 5.
  int32_t slot = page / FPagesPerMapPage;
  int32_t slotAt = FRowStart + f.ReferenceMapPagesOffset + 4 * slot;
  int32_t mapPage = ReadRowPage().GetIntAt(slotAt);
  if (!FMapPageBuffer) FMapPageBuffer = channel.NewPageBuffer();
  if (mapPage < 1 && !add) {
    // No map page: no member to remove. Creating one here would let the
    // page allocation remove its own page again, without end.
    if (forced) return;
    throw EJetError(::Format("Page number %d already removed from usage map, expected range %d to %d", page,
                             FStartPage, FEndPage));
  }
  if (mapPage < 1) {
    // A new map page for the slot; allocating it may itself change the
    // free-page map, so the row page is read again before it is written.
    mapPage = channel.AllocateNewPage();
    TJetByteBuffer fresh(f.PageSize);
    fresh.PutByteAt(0, JetPageUsageMap);
    fresh.PutByteAt(1, 1);
    fresh.PutShortAt(2, 0);
    fresh.Rewind();
    // The new map page is written before the row names it, so the row does not point at a page
    // that lacks its type byte.
    channel.WritePage(fresh, mapPage, 0);
    TJetByteBuffer& row = ReadRowPage();
    row.PutIntAt(slotAt, mapPage);
    row.Rewind();
    channel.WritePage(row, FMapPage, 0);
  }
  WriteBit(page, static_cast<int64_t>(page) - static_cast<int64_t>(slot) * FPagesPerMapPage, *FMapPageBuffer,
           mapPage, FBitmapStart, add, forced);
}

void TJetUsageMap::UpdateOutOfRange(int32_t page, bool add, bool forced) {
  if (!FTolerant) {
    if (!add) {
      if (forced) return;
      throw EJetError(::Format("Page number %d already removed from usage map, expected range %d to %d", page,
                               FStartPage, FEndPage));
    }
    // Finds the span that has to hold all present members and the new page; an empty map needs
    // only the page itself.
    int32_t first, last;
    if (FFirstBit < 0) {
      first = last = page;
    } else {
      first = static_cast<int32_t>(FStartPage + FFirstBit);
      last = static_cast<int32_t>(FStartPage + FLastBit);
      if (last < page)
        last = page;
      else
        first = page;
    }
    // The start is rounded down to a multiple of 8. With a capacity of 512 and members 100 to 200,
    // adding 600 spans 96 to 600, 505 pages, and the window moves; adding 900 spans 805 pages and
    // the map becomes a reference map.
    first -= first % 8;
    if (last - first + 1 < FInlineCapacity)
      MoveInline(first, page);
    else
      PromoteToReference(page);
    return;
  }
  // The free-page map: a page beyond it is not recorded as free; a page
  // taken beyond it extends the map.
  if (add) return;
  // A page below the highest member is left alone: it is not recorded as free, so there is nothing
  // to remove.
  if (FLastBit < 0 || FStartPage + FLastBit < page) ExtendFreeMap(page);
}

// Clears the bits in memory as well as the start page and bitmap in the buffer, but keeps the type
// byte. The caller has to save the old members first and write the buffer afterwards.
void TJetUsageMap::ClearInlineRow(TJetByteBuffer& row) {
  ResetBits(FInlineCapacity);
  row.FillZero(FRowStart + 1, FRowEnd);
}

void TJetUsageMap::MoveInline(int32_t newStart, int32_t extraPage) {
  int32_t oldStart = FStartPage;
  std::vector<uint8_t> oldBits = FBits;
  int64_t oldCount = FBitCount;
  TJetByteBuffer& row = ReadRowPage();
  ClearInlineRow(row);
  row.PutIntAt(FRowStart + 1, newStart);
  row.Rewind();
  // The emptied row must be written before the members are added again, because UpdatePage reads
  // the row page afresh. In a tolerant map, members below the new start are dropped here, since
  // UpdateOutOfRange ignores additions.
  FDatabase.PageChannel().WritePage(row, FMapPage, 0);
  FStartPage = newStart;
  FEndPage = newStart + FInlineCapacity;
  for (int64_t i = 0; i < oldCount; ++i)
    if ((oldBits[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1) UpdatePage(static_cast<int32_t>(oldStart + i), true, false);
  if (extraPage >= 0) UpdatePage(extraPage, true, false);
}

void TJetUsageMap::PromoteToReference(int32_t extraPage) {
  std::vector<int32_t> members = Members();
  TJetByteBuffer& row = ReadRowPage();
  ClearInlineRow(row);
  // With the type byte written, Load sees a reference map whose slots are all empty and sets the
  // offsets for that layout. Adding the members again then allocates map pages as they are needed.
  row.PutByteAt(FRowStart, 1);
  row.Rewind();
  FDatabase.PageChannel().WritePage(row, FMapPage, 0);
  Load(FMapPage, FMapRow);
  for (int32_t p : members) UpdatePage(p, true, false);
  if (extraPage >= 0) UpdatePage(extraPage, true, false);
}

void TJetUsageMap::ExtendFreeMap(int32_t page) {
  // Half the window is kept before the page so that nearby free pages stay recorded. With a
  // capacity of 512, page 1003 gives 747, rounded down to 744, and the window covers 744 to 1255.
  // An empty map has nothing to keep and starts at the page, here rounded to 1000.
  int32_t newStart = FFirstBit < 0 ? page : page - FInlineCapacity / 2;
  newStart = std::max(0, newStart - newStart % 8);
  MoveInline(newStart, -1);
  // Pages from the one taken on count as free: they are beyond the file.
  // Pages before it that the old map did not cover are in use, and stay
  // out of the map.
  int32_t from = std::max(page, FStartPage);
  if (FMapType == 0) {
    // The whole run is set in one buffer and written once, instead of one page write for each bit.
    TJetByteBuffer& row = ReadRowPage();
    for (int32_t p = from; p < FEndPage; ++p) {
      int64_t bit = static_cast<int64_t>(p) - FStartPage;
      SetBit(bit, true);
      int32_t at = FBitmapStart + static_cast<int32_t>(bit / 8);
      row.PutByteAt(at, static_cast<uint8_t>(row.GetByteAt(at) | (1u << (bit % 8))));
    }
    row.Rewind();
    FDatabase.PageChannel().WritePage(row, FMapPage, 0);
  } else {
    for (int32_t p = from; p < FEndPage; ++p)
      if (!Bit(static_cast<int64_t>(p) - FStartPage)) UpdatePage(p, true, false);
  }
  // The page was marked free with the rest just above, so this unforced removal finds its bit set.
  UpdatePage(page, false, false);
}
