// TMemData: rows held as items of the block manager, chained in display
// order; navigation, record numbers, bookmarks, insert/update/delete and
// the item filter.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "memdata/MemData.h"
#include "memdata/MemFilter.h"
#include "platform/Exceptions.h"

// Shared by the record sets of the process and pre-incremented by InitData, so the first number
// handed out is 2. Being atomic, it gives two sets initialised on different threads different
// numbers.
std::atomic<int32_t> RefreshIterationCounter{1};

// The FOwn members hold ownership, while FSortColumns and FBlockManager are the pointers the code
// works with. In a child set AttachToParent points the latter at the parent's objects.
TMemData::TMemData() {
  FOwnSortColumns = std::make_unique<std::vector<std::unique_ptr<TSortColumn>>>();
  FSortColumns = FOwnSortColumns.get();
  FOwnBlockManager = std::make_unique<TBlockManager>();
  FBlockManager = FOwnBlockManager.get();
  InitData();
}

TMemData::~TMemData() {
  // An exception leaving a destructor would end the program, so failures of Close and FreeData are
  // swallowed. Children borrow this set's block manager and items and are detached before FreeData
  // releases them.
  try {
    Close();
  } catch (...) {
  }
  DetachChildren();
  if (!FParent) {
    try {
      FreeData();
    } catch (...) {
    }
  }
  FreeSortBuffers();
}

// ---------------------------------------------------------------------------
// Lifecycle

void TMemData::InitData() {
  TData::InitData();
  FFirstItem = FLastItem = FCurrentItem = nullptr;
  FFetchedRows = 0;
  FLoadOrderSaved = false;
  // A child merely forgets the cache list, because the entries belong to the parent.
  if (!FParent) {
    FreeCacheItems();
    // The free list is forgotten only with its blocks: items of live
    // blocks must stay reachable for FreeItem.
    if (FBlockManager && !FBlockManager->FirstBlock) FBlockManager->FirstFree = nullptr;
    // The new number makes bookmarks taken before this point fail the iteration test in
    // SetToBookmark, so their item pointers are no longer followed.
    FRefreshIteration = ++RefreshIterationCounter;
    if (FRecordNoCache) FRecordNoCache->clear();
  } else {
    FFirstCacheItem = FLastCacheItem = nullptr;
  }
}

// Tells whether records must be visited one by one to release their values. A dtVariant or blob
// field gives true; dtExtString alone gives false, since clearing the string heap disposes of such
// text in one sweep.
bool TMemData::NeedFreeEachRecord() const {
  for (TFieldDesc* f : Fields())
    if (f && f->IsComplex() && !IsHeapDataType(f->DataType())) return true;
  return false;
}

// Releases values only and leaves the items allocated and linked. A rollback record has complex
// values of its own, so it is handled as well.
void TMemData::ReleaseItemRecord(PItemHeader item) {
  FreeComplexFields(ItemRecord(item), true);
  if (item->Rollback) FreeComplexFields(ItemRecord(item->Rollback), true);
}

void TMemData::FreeData() {
  // The rows belong to the parent, so a child only resets its own position and counters.
  if (FParent) {
    InitData();
    return;
  }
  if (FHasComplexFields && FFields) {
    bool each;
    // With large blocks in the heap the records are walked in any case. Otherwise the heap is
    // cleared at once and the walk is made only if NeedFreeEachRecord finds a field that calls for
    // it.
    if (StringHeap()->HasLargeBlocks()) {
      each = true;
    } else {
      StringHeap()->Clear();
      each = NeedFreeEachRecord();
    }
    if (each)
      for (PItemHeader it = FFirstItem; it; it = it->Next) ReleaseItemRecord(it);
  }
  FreeCacheItems();
  StringHeap()->Clear();
  // The blocks hold the items that the walk above reads, so they go after it. InitData follows so
  // that it can drop the free list once no block is left.
  FBlockManager->FreeAllBlocks();
  InitData();
}

void TMemData::CreateInternals() {
  TData::CreateInternals();
  FOwnSortColumns = std::make_unique<std::vector<std::unique_ptr<TSortColumn>>>();
  FSortColumns = FOwnSortColumns.get();
  FOwnBlockManager = std::make_unique<TBlockManager>();
  FBlockManager = FOwnBlockManager.get();
  // Dropping the shared pointer leaves a number cache shared with a former parent intact for its
  // other holders.
  FRecordNoCache.reset();
}

void TMemData::FreeInternals() {
  // In a child these pointers refer to the parent's objects, so only a set without a parent
  // releases them.
  if (!FParent) {
    FreeSortBuffers();
    FSortColumns = nullptr;
    FOwnSortColumns.reset();
    FBlockManager = nullptr;
    FOwnBlockManager.reset();
    FRecordNoCache.reset();
  }
  TData::FreeInternals();
}

void TMemData::SyncWithParent() {
  if (auto* p = dynamic_cast<TMemData*>(FParent)) {
    FLoadOrderSaved = p->FLoadOrderSaved;
    FFirstItem = p->FFirstItem;
    FLastItem = p->FLastItem;
    // The parent may have removed the row this child stood on. The test runs after FFirstItem is
    // copied because IsChainItem compares against it.
    if (FCurrentItem && !IsChainItem(FCurrentItem)) FCurrentItem = nullptr;
  }
  TData::SyncWithParent();
}

void TMemData::AttachToParent(TData* parent) {
  TData::AttachToParent(parent);
  auto* p = dynamic_cast<TMemData*>(parent);
  if (!p) return;
  FBlockManager = p->FBlockManager;
  FFirstItem = p->FFirstItem;
  FLastItem = p->FLastItem;
  FFirstCacheItem = p->FFirstCacheItem;
  FLastCacheItem = p->FLastCacheItem;
  // Parent and child share one vector, so when either clears it after a change the other cannot go
  // on using old row numbers. It is created here if the parent has not needed it yet.
  if (!p->FRecordNoCache) p->FRecordNoCache = std::make_shared<std::vector<PItemHeader>>();
  FRecordNoCache = p->FRecordNoCache;
  FSortColumns = p->FSortColumns;
  FIndexFieldNames = p->FIndexFieldNames;
  FLoadOrderSaved = p->FLoadOrderSaved;
  FCurrentItem = nullptr;
  FActive = true;
}

void TMemData::DetachFromParent() {
  FActive = false;
  // Read before the base call so that the answer does not depend on what that call does to
  // FParent.
  bool had = FParent != nullptr;
  TData::DetachFromParent();
  if (had) {
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FFirstCacheItem = FLastCacheItem = nullptr;
  }
}

void TMemData::InternalInitFields() {
  TData::InternalInitFields();
  // New items must be allocated with the record size of the new field layout. The sort buffers
  // were sized for the old one; they are dropped here and EnsureSortBuffers allocates them again
  // on demand.
  FBlockManager->RecordSize = FRecordSize;
  FreeSortBuffers();
  ParseIndexFieldNames(FIndexFieldNames);
}

void TMemData::ClearFields() {
  FreeSortColumns();
  TData::ClearFields();
}

void TMemData::Reopen() {
  TData::Reopen();
  if (FRecordNoCache) FRecordNoCache->clear();
  if (!GetFilterText().empty()) FilterUpdated();
  if (SortColumnCount() > 0) SortItems();
}

bool TMemData::GetSpecificTypeInfo(TFieldDesc*, uint16_t& typeCode, std::string& name, int& length, int& scale) {
  typeCode = 0;
  name.clear();
  length = -1;
  scale = -1;
  return false;
}

// ---------------------------------------------------------------------------
// Items

void TMemData::InitItem(PItemHeader item) {
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  item->Order = 0;
  item->LoadOrder = 0;
}

// Links a new item at the end without touching FCurrentItem or FRecordCount. Its Order continues
// from the last item, 7 giving 8, and is 1 in an empty chain.
PItemHeader TMemData::AppendItem() {
  PItemHeader item = FBlockManager->AllocItem();
  InitItem(item);
  item->Prev = FLastItem;
  item->Next = nullptr;
  item->Order = FLastItem ? FLastItem->Order + 1 : 1;
  if (FLastItem)
    FLastItem->Next = item;
  else
    FFirstItem = item;
  FLastItem = item;
  return item;
}

// With rows A, B and B current the chain becomes A, new, B. At the end, or in an empty set, the
// item is appended; with no current row it goes before the first. On the insertion path Order
// stays 0 until ReorderItems numbers the item.
PItemHeader TMemData::InsertItemBeforeCurrent() {
  if (GetEof() || (!FCurrentItem && !FFirstItem)) return AppendItem();
  if (!FCurrentItem) FCurrentItem = FFirstItem;
  PItemHeader item = FBlockManager->AllocItem();
  InitItem(item);
  item->Next = FCurrentItem;
  item->Prev = FCurrentItem->Prev;
  if (FCurrentItem->Prev) FCurrentItem->Prev->Next = item;
  FCurrentItem->Prev = item;
  if (FFirstItem == FCurrentItem) FFirstItem = item;
  return item;
}

// Unlinks the item, releases its values and rollback record and returns both items to the block
// manager. If it was current, the next row becomes current, or the previous one when the last row
// goes. The item must be linked in the chain, and FRecordCount is left to the caller.
void TMemData::RemoveItem(PItemHeader item) {
  if (!item) return;
  if (item == FFirstItem && item == FLastItem) {
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FBof = FEof = true;
  } else if (item == FFirstItem) {
    FFirstItem = item->Next;
    FFirstItem->Prev = nullptr;
    if (FCurrentItem == item) FCurrentItem = FFirstItem;
  } else if (item == FLastItem) {
    FLastItem = item->Prev;
    FLastItem->Next = nullptr;
    if (FCurrentItem == item) FCurrentItem = FLastItem;
  } else {
    if (FCurrentItem == item) FCurrentItem = item->Next;
    item->Prev->Next = item->Next;
    item->Next->Prev = item->Prev;
  }
  item->Prev = item->Next = nullptr;
  FreeComplexFields(ItemRecord(item), true);
  if (item->Rollback) {
    FreeComplexFields(ItemRecord(item->Rollback), true);
    FBlockManager->FreeItem(item->Rollback);
    item->Rollback = nullptr;
  }
  FBlockManager->FreeItem(item);
}

void TMemData::ForEachItem(PItemHeader first, PItemHeader last) {
  // Runs only when calculated fields have no separate area (FCalcRecordSize is 0), so the callback
  // writes into the stored record itself. Null bounds stand for the ends of the chain, and the
  // stop item is included.
  if (!FCalcFieldsFunc || FCalcRecordSize > 0) return;
  PItemHeader it = first ? first : FFirstItem;
  PItemHeader stop = last ? last : FLastItem;
  while (it) {
    FCalcFieldsFunc(ItemRecord(it), nullptr);
    if (it == stop) break;
    it = it->Next;
  }
}

// ---------------------------------------------------------------------------
// Visibility

bool TMemData::HasItemFilter() const {
  // Cached updates count as a filter because an item's status alone can then hide it, as with a
  // deleted row.
  return FCachedUpdates || FFilterFunc || FFilterMDFunc || (FFilter && FFilter->Expression);
}

void TMemData::EnsureSortBuffers() {
  size_t size = static_cast<size_t>(FRecordSize) + static_cast<size_t>(FCalcRecordSize);
  // calloc may return null for a size of zero, which would look like a failed allocation, so at
  // least one byte is requested.
  if (!FSortBuffer1) FSortBuffer1 = std::calloc(size ? size : 1, 1);
  if (!FSortBuffer2) FSortBuffer2 = std::calloc(size ? size : 1, 1);
  if (!FSortBuffer1 || !FSortBuffer2) throw std::bad_alloc();
}

void TMemData::FreeSortBuffers() {
  std::free(FSortBuffer1);
  std::free(FSortBuffer2);
  FSortBuffer1 = FSortBuffer2 = nullptr;
}

// Decides whether a row is hidden, treating null as hidden. The verdict is kept in FilterResult,
// so code that changes a row's values or status must set it back to fsNotChecked. The status is
// tested first, and the first test that rejects the row ends the check.
bool TMemData::IsItemOmitted(PItemHeader item) {
  if (!item) return true;
  if (item->FilterResult != fsNotChecked && !FNoFilterCache) return item->FilterResult == fsOmitted;
  bool omitted;
  if (FCachedUpdates && !InItemTypes(FFilterItemTypes, item->Status)) {
    omitted = true;
  } else {
    // EvaluateForValue receives only the expression, so the record under test is handed over
    // through this member.
    FFilterRecBuf = ItemRecord(item);
    TExpressionNode* expr = FFilter ? FFilter->Expression : nullptr;
    // Calculated values with their own area are not in the stored record. The row is therefore
    // built in FSortBuffer1, which has room for both parts, and any earlier contents of that
    // buffer are lost.
    if (FCalcRecordSize > 0 && (FFilterFunc || FFilterMDFunc || (expr && expr->UsesCalcFields))) {
      EnsureSortBuffers();
      if (FCalcFieldsFunc)
        FCalcFieldsFunc(FSortBuffer1, ItemRecord(item));
      else
        std::memcpy(FSortBuffer1, ItemRecord(item), static_cast<size_t>(FRecordSize));
      FFilterRecBuf = FSortBuffer1;
    }
    if (FFilterFunc && !FFilterFunc(FFilterRecBuf))
      omitted = true;
    else if (FFilterMDFunc && !FFilterMDFunc(FFilterRecBuf))
      omitted = true;
    else if (expr && !EvaluateForValue(expr))
      omitted = true;
    else if (FFilterRangeFunc && !FFilterRangeFunc(FFilterRecBuf))
      omitted = true;
    else
      omitted = false;
  }
  if (!FNoFilterCache) item->FilterResult = omitted ? fsOmitted : fsNotOmitted;
  return omitted;
}

void TMemData::ResetFilterResults() {
  for (PItemHeader it = FFirstItem; it; it = it->Next) it->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
  // The old verdicts must go first, or the full renumbering would count rows by the previous
  // filter.
  ResetFilterResults();
  ReorderItems(nullptr, roFull);
  FEof = FRecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FFilterItemTypes) return;
  TData::SetFilterItemTypes(value);
  if (FActive) FilterUpdated();
}

void TMemData::SetFilterRecBuf(void* recBuf) {
  FFilterRecBuf = recBuf ? recBuf : (FCurrentItem ? ItemRecord(FCurrentItem) : nullptr);
}

// Returns the given item itself if it is visible, so callers wanting a different row step on
// first. The result is null when no visible row is left.
PItemHeader TMemData::SkipOmittedForward(PItemHeader item) {
  while (item && IsItemOmitted(item)) item = item->Next;
  return item;
}

PItemHeader TMemData::SkipOmittedBackward(PItemHeader item) {
  while (item && IsItemOmitted(item)) item = item->Prev;
  return item;
}

// ---------------------------------------------------------------------------
// Navigation

int32_t TMemData::GetRecordNo() { return FCurrentItem ? FCurrentItem->Order + FRecordNoOffset : 0; }

void TMemData::SetToBegin() {
  FCurrentItem = nullptr;
  FBof = true;
  // An empty set keeps both FBof and FEof, while a set with rows is at one end only.
  if (FFirstItem) FEof = false;
}

void TMemData::SetToEnd() {
  FCurrentItem = nullptr;
  FEof = true;
  if (FFirstItem) FBof = false;
}

bool TMemData::IsChainItem(PItemHeader item) const {
  // A stale pointer is refused without being read; a live item that is not
  // linked into the chain (a rollback record) is refused too.
  if (!IsLiveItem(item)) return false;
  return item == FFirstItem || (item->Prev && IsLiveItem(item->Prev) && item->Prev->Next == item);
}

bool TMemData::SetCurrentItem(PItemHeader item) {
  // A refused item leaves the current row and the FBof and FEof flags as they were.
  if (!IsChainItem(item)) return false;
  FCurrentItem = item;
  FBof = FEof = false;
  return true;
}

void TMemData::GetNextRecord(void* recBuf) {
  if (GetEof()) return;
  if (GetBof()) {
    // FBof is cleared before GetRecord is reached, since that method returns at once at either
    // end. Hidden rows are skipped next, and if none remains the set is at the end and recBuf is
    // not filled.
    FBof = false;
    FCurrentItem = FFirstItem;
  } else {
    FCurrentItem = FCurrentItem ? FCurrentItem->Next : FFirstItem;
  }
  FCurrentItem = SkipOmittedForward(FCurrentItem);
  if (!FCurrentItem) {
    FEof = true;
  } else if (recBuf) {
    GetRecord(recBuf);
  }
}

void TMemData::GetPriorRecord(void* recBuf) {
  if (GetBof()) return;
  if (GetEof()) {
    FEof = false;
    FCurrentItem = FLastItem;
  } else {
    FCurrentItem = FCurrentItem ? FCurrentItem->Prev : FLastItem;
  }
  FCurrentItem = SkipOmittedBackward(FCurrentItem);
  if (!FCurrentItem) {
    FBof = true;
  } else if (recBuf) {
    GetRecord(recBuf);
  }
}

void TMemData::GetRecord(void* recBuf) {
  if (GetEof() || GetBof()) return;
  // Reading can move the position: from a hidden or absent current row it goes on to the next
  // visible one. GetNextRecord calls back here with a visible row, so the two do not loop.
  if (!FCurrentItem || IsItemOmitted(FCurrentItem)) {
    GetNextRecord(recBuf);
    return;
  }
  FBlockManager->GetRecord(FCurrentItem, recBuf);
}

void TMemData::SetRecordNo(int32_t number) {
  if (!FFirstItem || number < 1) return;
  // The cache holds visible rows in order, so record n is at index n - 1. A number past its end
  // leaves no current row.
  if (FRecordNoCache && !FRecordNoCache->empty()) {
    FCurrentItem = static_cast<size_t>(number) <= FRecordNoCache->size()
                       ? (*FRecordNoCache)[static_cast<size_t>(number) - 1]
                       : nullptr;
    return;
  }
  auto recNo = [&](PItemHeader x) -> int64_t { return static_cast<int64_t>(x->Order) + FRecordNoOffset; };
  PItemHeader start = FCurrentItem ? FCurrentItem : FFirstItem;
  PItemHeader last = SkipOmittedBackward(FLastItem);
  if (!last) return;
  const int64_t n = number;
  PItemHeader from;
  bool forward;
  // Starts the walk where it should be shortest. With the current row at 40 and the last at 100,
  // record 5 is sought from the first row, 95 backward from the last, and 50 forward from the
  // current one.
  if (std::llabs(recNo(last) - n) > n && std::llabs(recNo(start) - n) > n) {
    from = FFirstItem;
    forward = true;
  } else if (std::llabs(recNo(last) - n) < std::llabs(recNo(start) - n)) {
    from = last;
    forward = recNo(last) < n;
  } else {
    from = start;
    forward = recNo(start) < n;
  }
  PItemHeader it = from;
  while (it) {
    if (recNo(it) == n && !IsItemOmitted(it)) {
      FCurrentItem = it;
      return;
    }
    if (forward) {
      // Fetching may append rows behind this item, so Next is read again afterwards. If the number
      // is never found, the current row stays as it was.
      if (!it->Next) FetchMore(false);
      it = it->Next;
    } else {
      it = it->Prev;
    }
  }
}

// ---------------------------------------------------------------------------
// Numbering

void TMemData::ReorderItems(PItemHeader item, TReorderOption option) {
  // Cached positions no longer hold once rows are added, removed or moved.
  if (FRecordNoCache) FRecordNoCache->clear();
  if ((!item && option != roFull) || !FFirstItem) {
    SyncChildren();
    return;
  }
  PItemHeader start = option == roFull ? FFirstItem : item;
  int64_t refNo = 0;
  // The new item has no usable number yet, so a neighbour's Order shows which half of the set it
  // lies in.
  if (option != roFull) {
    if (item->Next)
      refNo = item->Next->Order;
    else if (item->Prev)
      refNo = item->Prev->Order;
    else {
      item->Order = IsItemOmitted(item) ? 0 : 1;
      FRecordNoOffset = 0;
      return;
    }
  }
  // Renumbers the shorter side of the chain. Near the end the following rows get new numbers; near
  // the start the preceding rows do, and FRecordNoOffset makes up the difference for the rest. A
  // row's record number is Order plus FRecordNoOffset.
  const int64_t sum = static_cast<int64_t>(FRecordCount) + FRecordNoOffset;
  const bool forward = option == roFull || (sum >= 0 && sum / 2 < refNo);
  if (forward) {
    int32_t n = 1;
    // Numbering continues from the nearest visible row before start. Inserting between 8 and 9 of
    // ten rows gives the new row 9 and moves the old 9 and 10 to 10 and 11.
    PItemHeader before = SkipOmittedBackward(start->Prev);
    if (before)
      n = before->Order + 1;
    else
      FRecordNoOffset = 0;
    int32_t visible = 0;
    const bool saveLoad = option == roFull && !FLoadOrderSaved;
    for (PItemHeader it = start; it; it = it->Next) {
      // The first full pass saves the order of loading before overwriting it; later passes leave
      // LoadOrder alone until InitData clears the flag.
      if (saveLoad) it->LoadOrder = it->Order;
      if (IsItemOmitted(it)) {
        it->Order = 0;
      } else {
        it->Order = n++;
        ++visible;
      }
    }
    if (saveLoad) FLoadOrderSaved = true;
    // A partial pass does not see the whole chain, so after an insert or delete the caller must
    // have adjusted FRecordCount beforehand.
    if (option == roFull) FRecordCount = visible;
  } else {
    int32_t n;
    // Inserting between 2 and 3 of ten rows gives the new row Order 2, the rows before it 1 and 0,
    // and raises the offset from 0 to 1. The record numbers then read 1, 2, 3 for these and 4 for
    // the old third row, whose Order stays 3.
    PItemHeader after = SkipOmittedForward(start->Next);
    if (after) {
      n = after->Order - 1;
      if (option == roDelete)
        --FRecordNoOffset;
      else if (option == roInsert && !IsItemOmitted(start))
        ++FRecordNoOffset;
    } else {
      n = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (PItemHeader it = start; it; it = it->Prev) {
      if (IsItemOmitted(it))
        it->Order = 0;
      else
        it->Order = n--;
    }
  }
  SyncChildren();
}

// Forward numbering continues from the visible row before item and adds each visible row to
// FRecordCount unless noCount is set. Backward numbering counts down from the item's own Order and
// never changes the count. Hidden rows keep the Order they have.
void TMemData::RenumberItems(PItemHeader item, bool noCount, bool backward) {
  if (!item) return;
  int32_t n;
  if (backward) {
    n = item->Order;
  } else {
    PItemHeader before = SkipOmittedBackward(item->Prev);
    n = before ? before->Order + 1 : 1;
  }
  for (PItemHeader it = item; it; it = backward ? it->Prev : it->Next) {
    if (IsItemOmitted(it)) continue;
    it->Order = backward ? n-- : n++;
    if (!backward && !noCount) ++FRecordCount;
  }
}

void TMemData::BuildRecordNoCache(int32_t& count) {
  if (!FRecordNoCache) FRecordNoCache = std::make_shared<std::vector<PItemHeader>>();
  if (!FRecordNoCache->empty()) {
    count = static_cast<int32_t>(FRecordNoCache->size());
    return;
  }
  FRecordNoCache->reserve(static_cast<size_t>(std::max(FRecordCount, 0)));
  // Reads the stored verdict instead of working it out, so rows still at fsNotChecked are left
  // out; the verdicts must be up to date before the cache is built.
  for (PItemHeader it = FFirstItem; it; it = it->Next)
    if (it->FilterResult == fsNotOmitted) FRecordNoCache->push_back(it);
  count = static_cast<int32_t>(FRecordNoCache->size());
}

// ---------------------------------------------------------------------------
// Rows

void TMemData::PutRecord(void* recBuf) {
  MEM_ASSERT(FCurrentItem != nullptr);
  if (FRecordNoCache) FRecordNoCache->clear();
  // New values may change whether the row passes the filter, so the stored verdict is dropped
  // together with the number cache.
  FCurrentItem->FilterResult = fsNotChecked;
  FBlockManager->PutRecord(FCurrentItem, recBuf);
}

void TMemData::ReplaceCurrentRecord(void* recBuf) {
  MEM_ASSERT(FCurrentItem != nullptr);
  // The record handed in becomes the row's unmodified state, so its pending cache entry and update
  // status are discarded.
  RemoveCacheItemOf(FCurrentItem);
  FCurrentItem->Status = isUnmodified;
  FCurrentItem->UpdateResult = urNone;
  PutRecord(recBuf);
}

void TMemData::InsertItemAtCurrent(void* recBuf) {
  PItemHeader old = FCurrentItem;
  // The item is linked first because PutRecord writes to the current item.
  FCurrentItem = InsertItemBeforeCurrent();
  FBof = FEof = false;
  try {
    PutRecord(recBuf);
  } catch (...) {
    PItemHeader item = FCurrentItem;
    // The old position is restored first, so RemoveItem does not see the failed item as current
    // and move on to a neighbour.
    FCurrentItem = old;
    RemoveItem(item);
    throw;
  }
  if (FHasBlobFields)
    for (TFieldDesc* f : Fields())
      if (f && f->IsBlob() && !f->HasParent())
        if (auto* blob = dynamic_cast<TBlob*>(GetFieldObject(f, recBuf))) blob->Commit();
  if (SortColumnCount() > 0) {
    // The new values are compared with the row they were inserted at; without such a row the
    // direction passed is -1.
    int direction = old && IsChainItem(old) ? CompareBySortColumns(recBuf, ItemRecord(old)) : -1;
    MoveCurrentItem(direction);
  }
  // The status takes part in the visibility test, so it is set before the row is tested and
  // counted. ReorderItems in turn relies on the raised FRecordCount.
  if (FCachedUpdates && !FLocalUpdate) {
    FCurrentItem->Status = isAppended;
    FCurrentItem->UpdateResult = urNone;
  }
  if (!IsItemOmitted(FCurrentItem)) ++FRecordCount;
  ReorderItems(FCurrentItem, roInsert);
}

void TMemData::InsertRecord(void* recBuf) {
  // Without cached updates the write comes first, so if it throws no row is added in memory. With
  // them the change is recorded afterwards, once the item exists; local updates leave no entry.
  if (!FCachedUpdates) WriteInsert();
  InsertItemAtCurrent(recBuf);
  if (FCachedUpdates && !FLocalUpdate) AddCacheItem(FCurrentItem);
}

void TMemData::AppendRecord(void* recBuf) {
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::UpdateRecord(void* recBuf) {
  MEM_ASSERT(FCurrentItem != nullptr);
  if (!FCachedUpdates)
    WriteUpdate();
  else if (!FLocalUpdate)
    CreateRollback(FCurrentItem);
  FPosting = false;
  // Both the rollback copy and this comparison need the stored values, so they come before
  // PutRecord overwrites them.
  int direction = SortColumnCount() > 0 ? CompareBySortColumns(recBuf, ItemRecord(FCurrentItem)) : 0;
  PutRecord(recBuf);
  if (direction != 0) {
    MoveCurrentItem(direction);
    // A move can shift rows anywhere between the old and new place, so the whole chain is
    // renumbered and recounted.
    ReorderItems(nullptr, roFull);
  } else if (IsItemOmitted(FCurrentItem)) {
    --FRecordCount;
  }
}

void TMemData::PostRecord(void* recBuf) {
  // The filter callback is taken out while the record is posted and put back on success and
  // failure alike. A move need not leave FFilterFunc empty, hence the explicit null.
  TFilterFunc saved = std::move(FFilterFunc);
  FFilterFunc = nullptr;
  try {
    TData::PostRecord(recBuf);
  } catch (...) {
    FFilterFunc = std::move(saved);
    throw;
  }
  FFilterFunc = std::move(saved);
  if (FFilterFunc && FCurrentItem) {
    // The verdict reached without the callback is dropped and the row tested again; if the
    // callback rejects it, it comes off the count.
    FCurrentItem->FilterResult = fsNotChecked;
    if (IsItemOmitted(FCurrentItem)) --FRecordCount;
  }
}

void TMemData::DeleteRecord() {
  // On the last loaded row more rows are requested first, so that a following row, if there is
  // one, can become current.
  if (FCurrentItem && !FCurrentItem->Next) FetchMore(false);
  MEM_ASSERT(FCurrentItem != nullptr);
  if (!FCachedUpdates) {
    BeforeRecordChange(ItemRecord(FCurrentItem));
    // The write precedes the removal, so a failure leaves the row in place.
    WriteDelete();
    RemoveCurrentItem();
  } else if (FLocalUpdate) {
    RemoveCurrentItem();
  } else {
    PItemHeader item = FCurrentItem;
    if (item->Status == isDeleted) return;
    if (item->Status == isAppended && item->UpdateResult != urApplied) {
      // Never applied: the row and its entry simply go.
      RemoveCacheItemOf(item);
      RemoveItem(item);
      --FRecordCount;
      ReorderItems(FCurrentItem, roDelete);
      return;
    }
    // An unmodified row has no cache entry yet and gets one here. From here on the row is only
    // marked deleted and stays in the chain, where the status filter decides whether it shows.
    if (item->Status == isUnmodified) {
      AddCacheItem(item);
    } else {
      // The neighbours are noted before the revert, and the current row is then found through
      // them, as whichever item now stands in this position.
      PItemHeader prevN = item->Prev, nextN = item->Next;
      // An updated row shows its values from before the update again.
      if (item->Status == isUpdated) RevertItemToRollback(item);
      if (nextN)
        FCurrentItem = nextN->Prev ? nextN->Prev : FFirstItem;
      else
        FCurrentItem = prevN && prevN->Next ? prevN->Next : FLastItem;
    }
    item->Status = isDeleted;
    item->UpdateResult = urNone;
    item->Order = 0;
    if (FCurrentItem) FCurrentItem->FilterResult = fsNotChecked;
    // The status has changed, so a verdict reached under the old one no longer holds.
    item->FilterResult = fsNotChecked;
    --FRecordCount;
    ReorderItems(FCurrentItem, roDelete);
  }
}

void TMemData::RemoveCurrentItem() {
  PItemHeader item = FCurrentItem;
  if (!item) return;
  bool removed = false;
  if (FCachedUpdates && item->Status != isUnmodified) {
    // Noted before RevertRecord, which takes an appended row away; item must not be touched after
    // that, and the removal below is skipped.
    bool appended = item->Status == isAppended;
    RevertRecord();
    removed = appended;
  }
  if (!removed) {
    // A row that a filter already hid was taken off the count then.
    bool visible = !IsItemOmitted(item);
    RemoveItem(item);
    if (visible) --FRecordCount;
  }
  if (FRecordCount < 0) FRecordCount = 0;
  ReorderItems(FCurrentItem, roDelete);
}

// ---------------------------------------------------------------------------
// Bookmarks

void TMemData::GetBookmark(TRecBookmark& bookmark) {
  // The item pointer counts only within this iteration. The record number serves as the fallback,
  // with -1 when there is no current row.
  bookmark.RefreshIteration = FRefreshIteration;
  bookmark.Item = FCurrentItem;
  bookmark.Order = FCurrentItem ? GetRecordNo() : -1;
}

bool TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  // The item is followed only if the iteration matches and it is still linked; otherwise the base
  // method gets the bookmark, which may be null.
  if (bookmark && bookmark->RefreshIteration == FRefreshIteration && bookmark->Item &&
      SetCurrentItem(bookmark->Item))
    return true;
  return TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (!bookmark) return false;
  const bool sameIteration = bookmark->RefreshIteration == FRefreshIteration;
  const bool liveItem = sameIteration && IsLiveItem(bookmark->Item);
  // Either the saved number or the live item's present Order must lie within FRecordCount. With
  // ten rows, a saved 12 passes only through a live item numbered 10 or less. Under a filter and
  // in the same iteration the item must also be live and visible.
  bool valid = (bookmark->Order != -1 && bookmark->Order <= FRecordCount) ||
               (liveItem && bookmark->Item->Order != -1 && bookmark->Item->Order <= FRecordCount);
  if (valid && HasItemFilter() && sameIteration) return liveItem && !IsItemOmitted(bookmark->Item);
  return valid;
}

int TMemData::CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2) {
  // Two null bookmarks are equal, and a null one sorts after any other.
  if (!b1 && !b2) return 0;
  if (!b1) return 1;
  if (!b2) return -1;
  if (b1->RefreshIteration == b2->RefreshIteration && b1->RefreshIteration == FRefreshIteration) {
    if (b1->Item == b2->Item) return 0;
    if (IsLiveItem(b1->Item) && IsLiveItem(b2->Item)) {
      // Uses the items' present Order, not the numbers saved in the bookmarks, because rows may
      // have been renumbered since.
      int32_t o1 = b1->Item->Order, o2 = b2->Item->Order;
      return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(b1, b2);
}

TItemStatus TMemData::GetUpdateStatus() { return FCurrentItem ? FCurrentItem->Status : isUnmodified; }

TUpdateRecAction TMemData::GetUpdateResult() { return FCurrentItem ? FCurrentItem->UpdateResult : urNone; }
