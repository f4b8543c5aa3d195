#include <algorithm>

#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"

TJetUsageMap::TJetUsageMap(TJetDatabase& database, bool tolerant)
    : FDatabase(database), FTolerant(tolerant) {}

void TJetUsageMap::Clear() {
  FPages.clear();
  FMapType = 0;
  FStartPage = 0;
  FEndPage = 0;
}

void TJetUsageMap::Read(int32_t rowPointer) {
  Clear();
  int32_t row = rowPointer & 0xFF;
  int32_t pageNumber = static_cast<int32_t>(static_cast<uint32_t>(rowPointer) >> 8);
  TJetPageChannel& channel = FDatabase.PageChannel();
  if (pageNumber <= 0 || pageNumber >= channel.PageCount())
    throw EJetError(::Format("Invalid usage map page number %d", pageNumber));
  auto page = FDatabase.TakePageBuffer();
  try {
    channel.ReadPage(*page, pageNumber);
    const TJetFormat& f = FDatabase.Format();
    if (page->GetByteAt(0) != JetPageData)
      throw EJetError(::Format("Looking for usage map at page %d , but page type is %d", pageNumber,
                             page->GetByteAt(0)));
    int32_t rows = page->GetWordAt(f.DataPageRowCountOffset);
    if (row >= rows) throw EJetError(::Format("Invalid usage map row %d on page %d", row, pageNumber));
    int32_t start = page->GetWordAt(f.RowStartOffset + 2 * row) & 0x1FFF;
    int32_t end = row == 0 ? f.PageSize : page->GetWordAt(f.RowStartOffset + 2 * (row - 1)) & 0x1FFF;
    if (start >= end || end > f.PageSize)
      throw EJetError(::Format("Invalid usage map row %d on page %d", row, pageNumber));
    FMapType = page->GetByteAt(start);
    if (FMapType == 0)
      ReadInline(*page, start, end);
    else if (FMapType == 1)
      ReadReference(*page, start, end);
    else
      throw EJetError(::Format("Unrecognized map type %d", FMapType));
  } catch (...) {
    FDatabase.ReturnPageBuffer(std::move(page));
    throw;
  }
  FDatabase.ReturnPageBuffer(std::move(page));
}

void TJetUsageMap::AddBits(const uint8_t* bits, int32_t count, int32_t firstPage) {
  int32_t pageCount = FDatabase.PageChannel().PageCount();
  for (int32_t i = 0; i < count; ++i) {
    if (bits[i] == 0) continue;
    for (int b = 0; b < 8; ++b) {
      if (!(bits[i] & (1 << b))) continue;
      int64_t p = static_cast<int64_t>(firstPage) + 8LL * i + b;
      // Pages beyond the end of the file are no members: nothing can be
      // read from them.
      if (p > 0 && p < pageCount) FPages.push_back(static_cast<int32_t>(p));
    }
  }
}

void TJetUsageMap::ReadInline(TJetByteBuffer& page, int32_t start, int32_t end) {
  const TJetFormat& f = FDatabase.Format();
  int32_t bitsStart = start + f.UsageMapStartOffset;
  if (bitsStart > end) throw EJetError("Invalid inline usage map");
  FStartPage = page.GetIntAt(start + 1);
  int32_t bytes = end - bitsStart;
  FEndPage = FStartPage + bytes * 8;
  if (FStartPage < 0) throw EJetError("Invalid inline usage map");
  page.CheckRange(bitsStart, bytes);
  AddBits(page.Data() + bitsStart, bytes, FStartPage);
}

void TJetUsageMap::ReadReference(TJetByteBuffer& page, int32_t start, int32_t end) {
  const TJetFormat& f = FDatabase.Format();
  TJetPageChannel& channel = FDatabase.PageChannel();
  int32_t perPage = (f.PageSize - f.UsageMapPageDataOffset) * 8;
  FStartPage = 0;
  int32_t slots = (end - start - f.ReferenceMapPagesOffset) / 4;
  FEndPage = slots * perPage;
  auto mapPage = FDatabase.TakePageBuffer();
  try {
    for (int32_t i = 0; i < slots; ++i) {
      int32_t n = page.GetIntAt(start + f.ReferenceMapPagesOffset + 4 * i);
      if (n == 0) continue;
      if (n < 0 || n >= channel.PageCount())
        throw EJetError(::Format("Invalid usage map page number %d", n));
      channel.ReadPage(*mapPage, n);
      if (mapPage->GetByteAt(0) != JetPageUsageMap)
        throw EJetError(::Format("Looking for usage map at page %d , but page type is %d", n,
                               mapPage->GetByteAt(0)));
      AddBits(mapPage->Data() + f.UsageMapPageDataOffset, f.PageSize - f.UsageMapPageDataOffset,
              i * perPage);
    }
  } catch (...) {
    FDatabase.ReturnPageBuffer(std::move(mapPage));
    throw;
  }
  FDatabase.ReturnPageBuffer(std::move(mapPage));
  std::sort(FPages.begin(), FPages.end());
  FPages.erase(std::unique(FPages.begin(), FPages.end()), FPages.end());
}

bool TJetUsageMap::ContainsPage(int32_t page) const {
  return std::binary_search(FPages.begin(), FPages.end(), page);
}

int32_t TJetUsageMap::PageCount() const { return static_cast<int32_t>(FPages.size()); }

int32_t TJetUsageMap::GetNextPage(int32_t page, bool forward) const {
  if (forward) {
    if (page == -2) return -2;
    auto it = page < 0 ? FPages.begin() : std::upper_bound(FPages.begin(), FPages.end(), page);
    return it == FPages.end() ? -2 : *it;
  }
  if (page == -1) return -1;
  auto it = page == -2 ? FPages.end() : std::lower_bound(FPages.begin(), FPages.end(), page);
  return it == FPages.begin() ? -1 : *(it - 1);
}

void TJetUsageMap::AddPage(int32_t page) {
  auto it = std::lower_bound(FPages.begin(), FPages.end(), page);
  if (it != FPages.end() && *it == page) {
    if (FTolerant) return;
    throw EJetError(::Format("Page number %d already added to usage map, expected range %d to %d",
                           page, FStartPage, FEndPage));
  }
  FPages.insert(it, page);
}

void TJetUsageMap::RemovePage(int32_t page, bool forced) {
  auto it = std::lower_bound(FPages.begin(), FPages.end(), page);
  if (it == FPages.end() || *it != page) {
    if (forced || FTolerant) return;
    throw EJetError(::Format("Page number %d already removed from usage map, expected range %d to %d",
                           page, FStartPage, FEndPage));
  }
  FPages.erase(it);
}
