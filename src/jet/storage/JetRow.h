// Rows: a row image read from a table (TJetRow), the null mask of a stored
// row, the page holder that keeps one page buffer, and the reading state of
// one row (TJetRowState) with which tables position at a row's header and
// data (overflow rows followed).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/storage/JetByteBuffer.h"
#include "jet/storage/JetConsts.h"
#include "jet/storage/JetValue.h"

class TJetDatabase;
class TJetTable;

class TJetRow : public TJetColumnSet {
public:
  TJetRowId RowId;
};

enum TJetRowStateStatus : uint8_t { jsINIT, jsAT_HEADER, jsAT_FINAL };
enum TJetRowStatus : uint8_t {
  jrINIT, jrINVALID_PAGE, jrINVALID_ROW, jrVALID, jrDELETED, jrNORMAL, jrOVERFLOW
};

class TJetNullMask {
public:
  explicit TJetNullMask(int32_t columnCount = 0)
      : ColumnCount(columnCount), Bytes(static_cast<size_t>((columnCount + 7) / 8), 0) {}
  int32_t ColumnCount;
  TBytes Bytes;
  bool IsNull(int32_t c) const {
    if (c < 0 || c >= ColumnCount) return true;
    return (Bytes[static_cast<size_t>(c / 8)] & (1 << (c % 8))) == 0;
  }
};

// Page buffers that know which pages they hold: the last few pages read,
// so that rows looked up again and again (the inner side of a join) find
// their page without reading it. A buffer returned stays valid until that
// many other pages have been loaded.
class TJetPageHolder {
public:
  explicit TJetPageHolder(TJetDatabase& database) : FDatabase(database) {}
  // Reads page n unless it is held already (and neither its table nor the
  // page has changed since).
  TJetByteBuffer& LoadPage(int32_t n, uint64_t modCount = 0);
  // Which copies the channel keeps of the pages the holder reads
  // (TJetPageCopies): rows in stored order read each page once, and keep
  // none but in a statement that reads their table so again.
  TJetPageCopies Copies = TJetPageCopies::SecondRead;
  // Pages its reader comes back to (sorted, distinct): each is held, once
  // loaded, in a slot of its own until the next call; none by default.
  void HoldPages(const std::vector<int32_t>& pages);
  // The slot the last load answered; the buffer of a slot while it holds
  // page n (else nullptr: another load took the slot).
  size_t LastSlot() const { return FLast; }
  // (A held page's slot goes with the next HoldPages.)
  TJetByteBuffer* SlotHolding(size_t slot, int32_t n) const {
    if (slot >= FSlots.size()) return nullptr;
    const TSlot& s = FSlots[slot];
    return s.Page == n ? s.Buffer.get() : nullptr;
  }

private:
  friend class TJetCacheCheck;  // reads the copies (JetCacheCheck.h)
  // The slots a load chooses among; the held pages' slots follow them.
  static constexpr size_t SlotCount = 8;
  struct TSlot {
    std::unique_ptr<TJetByteBuffer> Buffer;
    int32_t Page = -1;
    uint64_t ModCount = 0;
    uint64_t Stamp = 0;
    // The channel's change count when Stamp was last found current: while
    // the count stays, no page has changed and the stamp needs no look-up.
    uint64_t CheckedAt = 0;
    uint64_t UsedAt = 0;
  };
  // The page a load wants: its number, its table's modification count
  // and, once looked up, its stamp.
  struct TWanted {
    int32_t Number;
    uint64_t ModCount;
    uint64_t Stamp;
  };
  // The slot a load takes, and whether it holds the wanted page already.
  struct TChoice {
    size_t Slot;
    bool Holds;
  };
  static bool Holds(const TSlot& slot, const TWanted& page) {
    return slot.Page == page.Number && slot.ModCount == page.ModCount && slot.Stamp == page.Stamp && slot.Buffer;
  }
  bool LastLoadHolds(TWanted& page, uint64_t changes);
  bool HeldPageSlot(const TWanted& page, TChoice& choice) const;
  TChoice SharedSlot(const TWanted& page) const;
  TJetDatabase& FDatabase;
  std::vector<TSlot> FSlots = std::vector<TSlot>(SlotCount);
  std::vector<int32_t> FHeld;  // the held pages, sorted
  // A bit for each held page's number modulo HeldFilterBits (none when no
  // page is held): most pages a load wants are not held, and their bit,
  // clear, says so without a search of FHeld.
  static constexpr uint32_t HeldFilterBits = 8192;
  std::vector<uint64_t> FHeldFilter;
  uint64_t FUses = 0;
  size_t FLast = 0;  // the slot of the last load, looked at first
};

class TJetRowState {
public:
  explicit TJetRowState(TJetTable& table);
  void Reset();
  TJetTable& Table;
  TJetRowStateStatus Status = jsINIT;
  TJetRowStatus RowStatus = jrINIT;
  TJetRowId HeaderRowId = JetFirstRowId;
  TJetRowId FinalRowId = JetFirstRowId;
  TJetPageHolder HeaderPageHolder;
  TJetPageHolder OverflowPageHolder;
  TJetByteBuffer* CurrentPage = nullptr;
  int32_t RowsOnPage = 0;
  // The data page of this table the header holder last gave, the holder's
  // slot that holds it, and its rows, with the channel's change count and
  // the table's modification count of then: a row on it is placed without
  // loading or checking the page again while neither count has moved and
  // the slot still holds the page.
  struct TCheckedPage {
    int32_t Number = -1;
    size_t Slot = 0;
    int32_t Rows = 0;
    uint64_t Changes = 0;
    uint64_t TableModCount = 0;
  } CheckedPage;
  // The current row's bytes (position and mark at its start, limit at its
  // end), its null mask and, for Jet 3, its variable-column offsets. The
  // buffer and the mask keep their storage from row to row: the buffer holds
  // the current row only at jsAT_FINAL, the mask only while NullMaskLoaded.
  std::unique_ptr<TJetByteBuffer> RowBuffer;
  std::unique_ptr<TJetNullMask> NullMask;  // kept between rows; valid while NullMaskLoaded
  bool NullMaskLoaded = false;
  std::vector<int32_t> VarOffsets;
  int32_t RowColumnCount = 0;
  // The table's modification count when the state was positioned: a
  // position taken before a write of the table is taken again.
  uint64_t TableModCount = 0;

  bool IsValid() const { return RowStatus > jrINVALID_ROW; }
  bool IsPageValid() const { return RowStatus > jrINVALID_PAGE; }
  bool IsDeleted() const { return RowStatus == jrDELETED; }
  bool IsAtHeader() const { return Status > jsINIT; }
  bool IsAtFinal() const { return Status == jsAT_FINAL; }
};
