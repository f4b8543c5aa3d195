// Usage maps: the set of pages a table, a long-value column or an index
// owns, or the file's free pages.
//
// Stored layout (inline and reference maps, map pages): docs/file-format.md, usage maps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/storage/JetByteBuffer.h"

class TJetDatabase;

// A set of page numbers stored as a bitmap in one row (inline, type 0) or
// in map pages named by the row (reference, type 1). Changes are written
// through the page channel inside the running write operation.
class TJetUsageMap {
public:
  explicit TJetUsageMap(TJetDatabase& database, bool tolerant = false);
  // Loads the map from the row that the 4-byte row pointer names (row
  // byte, 3-byte page).
  void Read(int32_t rowPointer);
  // The same with the row pointer read at the buffer's position.
  void Read(TJetByteBuffer& buffer) { Read(buffer.GetInt()); }
  void Load(int32_t page, int32_t row);
  // True when the page is in range and its bit is set.
  bool ContainsPage(int32_t page) const;
  // The next member after page (forward) or before it (backward): forward
  // from -1 the first member (-1 when empty), -2 after the last; backward
  // from -2 the last member, -1 before the first. A walk of the free-page
  // map passes over pages the file does not have (yet); any other map hands
  // such a member out, and reading it says the file is damaged.
  int32_t GetNextPage(int32_t page, bool forward = true) const;
  // The last member before page (-2: the last member) that the other map
  // holds too; -1 when there is none. The two maps are walked by turns, so
  // a run of pages that only one of them holds is passed over at once.
  int32_t GetPreviousSharedPage(const TJetUsageMap& other, int32_t page) const;
  // The number of members the walk visits.
  int32_t PageCount() const;
  void AddPage(int32_t page) { UpdatePage(page, true, false); }
  void RemovePage(int32_t page, bool forced) { UpdatePage(page, false, forced); }
  void UpdatePage(int32_t page, bool add, bool forced);
  int32_t StartPage() const { return FStartPage; }
  int32_t EndPage() const { return FEndPage; }
  uint8_t MapType() const { return FMapType; }
  int32_t MapPage() const { return FMapPage; }
  int32_t MapRow() const { return FMapRow; }

private:
  bool Bit(int64_t i) const { return (FBits[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; }
  void SetBit(int64_t i, bool on);
  void ResetBits(int64_t count);
  // The lowest set bit from `from` up to below `to`, the highest one below
  // `below`; -1 when none. Both look only between the first and last set
  // bit and pass over zero bytes.
  int64_t NextSetBit(int64_t from, int64_t to) const;
  int64_t PreviousSetBit(int64_t below) const;
  void ProcessBitmap(const uint8_t* bytes, int32_t count, int64_t bitOffset);
  TJetByteBuffer& ReadRowPage();
  void WriteBit(int32_t page, int64_t bit, TJetByteBuffer& buffer, int32_t bufferPage,
                int32_t bitmapStart, bool add, bool forced);
  void UpdateOutOfRange(int32_t page, bool add, bool forced);
  void ClearInlineRow(TJetByteBuffer& row);
  void MoveInline(int32_t newStart, int32_t extraPage);
  void PromoteToReference(int32_t extraPage);
  void ExtendFreeMap(int32_t page);
  std::vector<int32_t> Members() const;

  TJetDatabase& FDatabase;
  bool FTolerant;
  uint8_t FMapType = 0;
  int32_t FMapPage = 0, FMapRow = 0;
  int32_t FRowStart = 0, FRowEnd = 0;
  int32_t FBitmapStart = 0;
  int32_t FInlineCapacity = 0;
  int32_t FStartPage = 0, FEndPage = 0;
  int32_t FPagesPerMapPage = 0;
  int64_t FBitCount = 0;
  std::vector<uint8_t> FBits;  // bit i: page FStartPage + i
  // The lowest and highest set bit, -1 when none is set: every change of
  // FBits goes through SetBit and ResetBits, which keep them.
  int64_t FFirstBit = -1, FLastBit = -1;
  std::unique_ptr<TJetByteBuffer> FRowBuffer;
  std::unique_ptr<TJetByteBuffer> FMapPageBuffer;
};
