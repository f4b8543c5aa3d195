// Writing long values (Long Text, OLE Object): inline in the row, in one
// row of a long-value page, or in a chain of such rows.
//
// Stored layout (the reference, long-value pages, chains): docs/file-format.md, long values.
//
// A long value belongs to one row: when the row is deleted or the value
// replaced, its long-value rows are marked deleted like table rows, and a
// page whose rows are all deleted goes back to the file's free pages,
// where later writes take it again. Small values share pages, so a page
// stays as long as one of its rows is live.

#include <algorithm>
#include <cstring>
#include <set>

#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"

namespace {

constexpr uint8_t JetLongValueSignature[4] = {'L', 'V', 'A', 'L'};

bool IsLongValuePage(TJetByteBuffer& page) {
  return page.GetByteAt(0) == JetPageData && std::memcmp(page.Data() + 4, JetLongValueSignature, 4) == 0;
}

// A page of the column with room for a row of `size` bytes, read into
// `page`; answers its number. A page without room leaves the column's
// free-space map.
int32_t FindLongValuePage(TJetColumn& c, TJetByteBuffer& page, int32_t size, int32_t avoid) {
  TJetTable& t = c.Table;
  const TJetFormat& f = c.Format;
  TJetPageChannel& channel = t.Database.PageChannel();
  size = std::min(size, f.MaxLongValueRowSize);
  int32_t candidate = -1;
  if (c.LastLongValuePage > 0 && c.LastLongValuePage < channel.PageCount() && c.LastLongValuePage != avoid) {
    channel.ReadPage(page, c.LastLongValuePage);
    if (IsLongValuePage(page)) candidate = c.LastLongValuePage;
  }
  if (candidate < 0) {
    candidate = t.FindFreeSpacePage(c.OwnedPages.get(), c.FreeSpacePages.get(), page);
    if (candidate == avoid || (candidate > 0 && !IsLongValuePage(page))) candidate = -1;
  }
  if (candidate > 0 && t.HasRoomForRow(page, size)) {
    c.LastLongValuePage = candidate;
    return candidate;
  }
  if (candidate > 0 && c.FreeSpacePages && c.FreeSpacePages->ContainsPage(candidate))
    c.FreeSpacePages->RemovePage(candidate, true);
  int32_t n = t.Database.AllocatePage();
  page.FillZero(0, page.Size());
  page.PutByteAt(0, JetPageData);
  page.PutByteAt(1, 1);
  page.PutShortAt(f.FreeSpaceOffset, static_cast<int16_t>(f.DataPageFreeSpace));
  std::memcpy(page.Data() + 4, JetLongValueSignature, 4);
  page.SetLimit(f.PageSize);
  channel.WritePage(page, n, 0);
  if (c.OwnedPages) c.OwnedPages->AddPage(n);
  c.LastLongValuePage = n;
  return n;
}

// Marks a long-value row deleted and writes the page; a page without a live
// row left is released instead.
void FreeLongValueRow(TJetColumn& c, TJetByteBuffer& page, int32_t pageNumber, int32_t row) {
  TJetTable& t = c.Table;
  const TJetFormat& f = c.Format;
  t.FlagRowDeleted(page, row);
  const int32_t rows = t.GetRowCountOnPage(page);
  bool live = false;
  for (int32_t r = 0; r < rows && !live; ++r) live = !(page.GetWordAt(t.RowOffsetPosition(r)) & JetRowDeleted);
  TJetPageChannel& channel = t.Database.PageChannel();
  if (live) {
    page.SetLimit(f.PageSize);
    channel.WritePage(page, pageNumber, 0);
    return;
  }
  if (c.FreeSpacePages && c.FreeSpacePages->ContainsPage(pageNumber)) c.FreeSpacePages->RemovePage(pageNumber, true);
  if (c.OwnedPages && c.OwnedPages->ContainsPage(pageNumber)) c.OwnedPages->RemovePage(pageNumber, true);
  // No column may add to the page any more.
  for (TJetColumn* other : t.Columns)
    if (other->LastLongValuePage == pageNumber) other->LastLongValuePage = -1;
  channel.DeallocatePage(pageNumber);
}

void PutPointer(uint8_t* at, int32_t row, int32_t page) {
  at[0] = static_cast<uint8_t>(row);
  at[1] = static_cast<uint8_t>(page & 0xFF);
  at[2] = static_cast<uint8_t>((page >> 8) & 0xFF);
  at[3] = static_cast<uint8_t>((page >> 16) & 0xFF);
}

}  // namespace

TBytes TJetColumn::LongValueData(const TJetValue& value) const {
  if (TypeCode == jtMemo) {
    int32_t maxUnits = DataType->BytesToUnits(DataType->Desc.MaxSize, Format);
    TBytes text = EncodeText(value, 0, maxUnits);
    return IsCalculated ? WrapCalculatedValue(text) : text;
  }
  if (value.Kind == TJetValueKind::Bytes || value.Kind == TJetValueKind::Guid) return value.Data;
  throw EJetError("Unknown variant type");
}

TBytes TJetColumn::WriteLongValue(const TBytes& data, int32_t room) {
  const TJetFormat& f = Format;
  const int64_t n = static_cast<int64_t>(data.size());
  if (n > DataType->Desc.MaxSize || n > 0x3FFFFFFF)
    throw EJetError(::Format("Value too big for column, max %d, got %d", DataType->Desc.MaxSize, n));
  TBytes ref(static_cast<size_t>(f.LongValueSize), 0);
  auto putHeader = [&](uint32_t kind) { JetWriteOrdered(ref.data(), kind | static_cast<uint32_t>(n), 4, joLITTLE_ENDIAN); };
  if (n <= f.MaxInlineLongValueSize && room >= f.LongValueSize + n) {
    putHeader(0x80000000u);
    ref.insert(ref.end(), data.begin(), data.end());
    return ref;
  }
  TJetTable& t = Table;
  TJetPageChannel& channel = t.Database.PageChannel();
  auto page = channel.NewPageBuffer();
  if (n <= f.MaxLongValueRowSize) {
    int32_t pn = FindLongValuePage(*this, *page, static_cast<int32_t>(n), -1);
    int32_t row = t.AddRowToPage(*page, static_cast<int32_t>(n), 0);
    if (n > 0) std::memcpy(page->Data() + t.GetRowStart(*page, row), data.data(), static_cast<size_t>(n));
    channel.WritePage(*page, pn, 0);
    putHeader(0x40000000u);
    PutPointer(ref.data() + 4, row, pn);
    return ref;
  }
  // A chain: each part is placed before the page of the next part is
  // chosen, so no part can point at itself.
  const int32_t partMax = f.MaxLongValueRowSize - 4;
  int64_t offset = 0;
  int32_t pn = FindLongValuePage(*this, *page, static_cast<int32_t>(std::min<int64_t>(n + 4, f.MaxLongValueRowSize)), -1);
  bool first = true;
  while (offset < n) {
    int32_t part = static_cast<int32_t>(std::min<int64_t>(n - offset, partMax));
    int32_t row = t.AddRowToPage(*page, part + 4, 0);
    int32_t start = t.GetRowStart(*page, row);
    std::memset(page->Data() + start, 0, 4);
    std::memcpy(page->Data() + start + 4, data.data() + offset, static_cast<size_t>(part));
    if (first) {
      putHeader(0);
      PutPointer(ref.data() + 4, row, pn);
      first = false;
    }
    offset += part;
    if (offset >= n) {
      channel.WritePage(*page, pn, 0);
      break;
    }
    int32_t need = static_cast<int32_t>(std::min<int64_t>(n - offset + 4, f.MaxLongValueRowSize));
    if (t.HasRoomForRow(*page, need)) {
      // The next part follows on this page.
      PutPointer(page->Data() + start, t.GetRowCountOnPage(*page), pn);
      continue;
    }
    channel.WritePage(*page, pn, 0);
    auto next = channel.NewPageBuffer();
    int32_t nextPage = FindLongValuePage(*this, *next, need, pn);
    channel.ReadPage(*page, pn);
    PutPointer(page->Data() + start, t.GetRowCountOnPage(*next), nextPage);
    channel.WritePage(*page, pn, 0);
    page = std::move(next);
    pn = nextPage;
  }
  return ref;
}

bool TJetColumn::IsStoredOnPages(const TBytes& ref) const {
  if (static_cast<int32_t>(ref.size()) != Format.LongValueSize) return false;
  const uint32_t kind = static_cast<uint32_t>(JetReadOrdered(ref.data(), 4, joLITTLE_ENDIAN)) & 0xC0000000u;
  return kind == 0x40000000u || kind == 0;
}

void TJetColumn::FreeLongValue(const TBytes& ref) {
  if (!IsStoredOnPages(ref)) return;
  const TJetFormat& f = Format;
  const uint32_t word = static_cast<uint32_t>(JetReadOrdered(ref.data(), 4, joLITTLE_ENDIAN));
  const bool chain = (word & 0xC0000000u) == 0;
  int64_t remaining = word & 0x3FFFFFFF;
  int32_t row = ref[4];
  int32_t pageNumber = static_cast<int32_t>(JetReadOrdered(ref.data() + 5, 3, joLITTLE_ENDIAN));
  TJetTable& t = Table;
  TJetPageChannel& channel = t.Database.PageChannel();
  auto page = channel.NewPageBuffer();
  // A damaged chain may loop or leave the file: the walk stops there.
  std::set<std::pair<int32_t, int32_t>> visited;
  for (;;) {
    if (pageNumber <= 0 || pageNumber >= channel.PageCount() || !visited.insert({pageNumber, row}).second) return;
    channel.ReadPage(*page, pageNumber);
    if (!IsLongValuePage(*page) || row >= t.GetRowCountOnPage(*page)) return;
    const uint16_t w = page->GetWordAt(t.RowOffsetPosition(row));
    const int32_t start = w & 0x1FFF, end = JetDataRowEnd(*page, f, row);
    if ((w & JetRowDeleted) || start >= end || end > f.PageSize) return;
    int32_t nextRow = 0, nextPage = 0;
    if (chain && end - start >= 4) {
      remaining -= std::min<int64_t>(remaining, end - start - 4);
      nextRow = page->GetByteAt(start);
      nextPage = page->Get3ByteIntAt(start + 1);
    }
    FreeLongValueRow(*this, *page, pageNumber, row);
    if (!chain || remaining == 0 || nextPage == 0) return;
    row = nextRow;
    pageNumber = nextPage;
  }
}
