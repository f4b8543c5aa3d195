// Cached updates: changed rows listed in the order of their first change,
// with rollback records, applied, committed, cancelled or restored.
#include <cstring>

#include "memdata/MemData.h"
#include "platform/Exceptions.h"

// Keeps a linked list of entries for changed rows and carries the changes to a commit or back to
// the old values. CreateRollback lists an unmodified row and gives it a rollback record.
// ApplyUpdates passes pending rows to ApplyRecord through the SetApplyBuffers buffers and marks
// the outcome in UpdateResult; CommitUpdates drops applied entries, while CancelUpdates and
// RevertRecord undo through RevertItem. FFirstCacheItem and FLastCacheItem must change together.
// Record copies share values by reference count, so copying or freeing one needs
// AddRefComplexFields or FreeComplexFields, unless its references pass to another record.
TCacheItem* TMemData::UnlinkCacheItem(PItemHeader item) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* c = FFirstCacheItem; c; prev = c, c = c->Next) {
    if (c->Item != item) continue;
    if (prev)
      prev->Next = c->Next;
    else
      FFirstCacheItem = c->Next;
    // When the tail goes, its predecessor takes over. For a list of one entry that is null, which
    // matches the emptied head.
    if (FLastCacheItem == c) FLastCacheItem = prev;
    c->Next = nullptr;
    return c;
  }
  return nullptr;
}

void TMemData::AddCacheItem(PItemHeader item) {
  auto* c = new TCacheItem();
  c->Item = item;
  c->Next = nullptr;
  if (FLastCacheItem)
    FLastCacheItem->Next = c;
  else
    FFirstCacheItem = c;
  FLastCacheItem = c;
}

namespace {
void FreeCacheEntry(TMemData* data, TCacheItem* c) {
  // The saved copy holds references of its own, which must be released before its block goes back.
  if (c->SavedCopy) {
    data->FreeComplexFields(ItemRecord(c->SavedCopy), true);
    data->BlockManager().FreeItem(c->SavedCopy);
  }
  delete c;
}

// Reverts the entry's row, then frees the entry whatever the revert raised.
void RevertCacheEntry(TMemData* data, TCacheItem* c) {
  try {
    data->RevertItem(c->Item);
  } catch (...) {
    FreeCacheEntry(data, c);
    throw;
  }
  FreeCacheEntry(data, c);
}
}  // namespace

void TMemData::RemoveCacheItemOf(PItemHeader item) {
  if (TCacheItem* c = UnlinkCacheItem(item)) FreeCacheEntry(this, c);
}

void TMemData::FreeCacheItems() {
  // An attached child drops its pointers without freeing the entries.
  if (FParent) {
    FFirstCacheItem = FLastCacheItem = nullptr;
    return;
  }
  TCacheItem* c = FFirstCacheItem;
  FFirstCacheItem = FLastCacheItem = nullptr;
  while (c) {
    TCacheItem* next = c->Next;
    FreeCacheEntry(this, c);
    c = next;
  }
}

// Failed, skipped and suspended entries count as pending too, since urApplied alone is left out.
bool TMemData::GetUpdatesPending() {
  for (TCacheItem* c = FFirstCacheItem; c; c = c->Next)
    if (c->Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasPendingUpdatesOrDeletes() {
  for (TCacheItem* c = FFirstCacheItem; c; c = c->Next)
    if ((c->Item->Status == isUpdated || c->Item->Status == isDeleted) && c->Item->UpdateResult != urApplied)
      return true;
  return false;
}

void TMemData::SetApplyBuffers(void* newBuf, void* oldBuf) {
  FNewCacheRecBuf = newBuf;
  FOldCacheRecBuf = oldBuf;
}

void TMemData::CreateRollback(PItemHeader item) {
  // An unmodified row has no entry yet. The status set below keeps a second edit from adding
  // another.
  if (item->Status == isUnmodified) AddCacheItem(item);
  // A new row whose insert is not yet applied stays isAppended and needs no old values. Once
  // applied, a further edit turns it into an isUpdated row.
  if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
    item->Status = isUpdated;
    // An existing rollback record is kept, so repeated edits still lead back to the values before
    // the first one.
    if (!item->Rollback) {
      PItemHeader rb = FBlockManager->AllocItem();
      InitItem(rb);
      rb->Prev = rb->Next = nullptr;
      FBlockManager->CopyRecord(item, rb);
      AddRefComplexFields(ItemRecord(rb));
      item->Rollback = rb;
      if (FHasBlobFields) {
        for (TFieldDesc* f : Fields()) {
          if (!f || !f->IsBlob() || f->HasParent()) continue;
          auto* live = dynamic_cast<TBlob*>(GetObjectFromBuf(ItemRecord(item) + f->DataOffset));
          auto* old = dynamic_cast<TBlob*>(GetObjectFromBuf(ItemRecord(rb) + f->DataOffset));
          if (!live || live != old || !live->HasRollback()) continue;
          // The rollback record keeps the content from before the edit.
          TBlob* keep = new TCompressedBlob(live->IsUnicode());
          keep->SetData(live->RollbackData());
          PutObjectToBuf(ItemRecord(rb) + f->DataOffset, keep);
          live->Commit();
          // The rollback slot now holds the new blob, so its reference on the live blob is given
          // back.
          live->Free();
        }
      }
    }
  }
  // An edit after a successful apply makes the row pending again.
  item->UpdateResult = urNone;
}

void TMemData::RevertItemToRollback(PItemHeader item) {
  PItemHeader rb = item->Rollback;
  if (!rb) return;
  if (FHasBlobFields) {
    for (TFieldDesc* f : Fields()) {
      if (!f || !f->IsBlob() || f->HasParent()) continue;
      auto* live = dynamic_cast<TBlob*>(GetObjectFromBuf(ItemRecord(item) + f->DataOffset));
      auto* old = dynamic_cast<TBlob*>(GetObjectFromBuf(ItemRecord(rb) + f->DataOffset));
      if (!live || !old || live == old) continue;
      // The live blob object takes the old content and stays in use. The reference added next
      // belongs to the rollback slot, which lets go of the old blob.
      live->SetData(old->GetData());
      live->AddRef();
      PutObjectToBuf(ItemRecord(rb) + f->DataOffset, live);
      old->Free();
    }
  }
  // Compared before the copy below, after which both records would be equal.
  int direction = SortColumnCount() > 0 ? CompareBySortColumns(ItemRecord(rb), ItemRecord(item)) : 0;
  FreeComplexFields(ItemRecord(item), true);
  FBlockManager->CopyRecord(rb, item);
  // Freed without FreeComplexFields, because the references in this block now belong to the row.
  FBlockManager->FreeItem(rb);
  item->Rollback = nullptr;
  if (direction != 0) {
    // MoveCurrentItem works on FCurrentItem, so the row stands in for it during the move.
    PItemHeader saved = FCurrentItem;
    FCurrentItem = item;
    MoveCurrentItem(direction);
    FCurrentItem = saved;
  }
}

void TMemData::RevertItem(PItemHeader item) {
  switch (item->Status) {
    case isUnmodified:
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isUpdated:
      RevertItemToRollback(item);
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isAppended:
      // Undoing an insert removes the row itself, whereas undoing a delete just counts the kept
      // row in again.
      RemoveItem(item);
      --FRecordCount;
      break;
    case isDeleted:
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      ++FRecordCount;
      break;
  }
  NotifyRecordReverted();
}

void TMemData::RevertRecord() {
  if (!FCurrentItem) return;
  if (TCacheItem* c = UnlinkCacheItem(FCurrentItem)) RevertCacheEntry(this, c);
}

void TMemData::CancelUpdates() {
  if (!FFirstCacheItem) return;
  NotifyCancelUpdates();
  while (TCacheItem* c = FFirstCacheItem) {
    // The entry leaves the list before its row is reverted, so if the revert raises, the remaining
    // entries are still listed for another call.
    FFirstCacheItem = c->Next;
    if (!FFirstCacheItem) FLastCacheItem = nullptr;
    RevertCacheEntry(this, c);
  }
  ReorderItems(nullptr, roFull);
}

void TMemData::GetOldRecord(void* recBuf) {
  if (GetEof() || GetBof() || !FCurrentItem) return;
  // An omitted row is passed over, except a deleted one under cached updates, whose old values can
  // still be asked for.
  if (IsItemOmitted(FCurrentItem) && !(FCachedUpdates && FCurrentItem->Status == isDeleted)) {
    GetNextRecord(recBuf);
    if (!FCurrentItem) return;
  }
  FBlockManager->GetRecord(FCurrentItem->Rollback ? FCurrentItem->Rollback : FCurrentItem, recBuf);
}

void TMemData::ApplyUpdates(TUpdateRecKinds kinds) {
  if (!FCachedUpdates) return;
  PItemHeader remembered = FCurrentItem;
  FInCacheProcessing = true;
  bool moved = false;
  TCacheItem* groupStart = nullptr;
  TCacheItem* c = FFirstCacheItem;
  // Looks an entry up by address without reading it, so the answer holds even for one freed during
  // ApplyRecord.
  auto listed = [&](TCacheItem* e) {
    for (TCacheItem* x = FFirstCacheItem; x; x = x->Next)
      if (x == e) return true;
    return false;
  };
  try {
    while (c) {
      PItemHeader x = c->Item;
      if (x->UpdateResult == urApplied) {
        c = c->Next;
        continue;
      }
      FCurrentItem = x;
      TUpdateRecAction action = urFail;
      TCacheItem* following = c->Next;
      // Tells ApplyRecord that no later entry has the same status. For entries updated, deleted,
      // updated it is false, true, true.
      bool lastItem = true;
      for (TCacheItem* y = c->Next; y; y = y->Next)
        if (y->Item->Status == x->Status) {
          lastItem = false;
          break;
        }
      std::exception_ptr error;
      try {
        const size_t rs = static_cast<size_t>(FRecordSize);
        // The handler sees the row's values and, as old values, those of
        // `old` (the rollback record of an updated row, else the row).
        auto loadApplyBuffers = [&](PItemHeader old) {
          MEM_ASSERT(FNewCacheRecBuf && FOldCacheRecBuf);
          std::memcpy(FNewCacheRecBuf, ItemRecord(x), rs);
          std::memcpy(FOldCacheRecBuf, ItemRecord(old), rs);
        };
        auto writeBack = [&] {
          // Must come before PutRecord, which overwrites the values compared here.
          int direction = SortColumnCount() > 0 ? CompareBySortColumns(FNewCacheRecBuf, ItemRecord(x)) : 0;
          FBlockManager->PutRecord(x, FNewCacheRecBuf);
          return direction;
        };
        switch (x->Status) {
          case isUpdated:
            if (kinds & (1 << ukUpdate)) {
              loadApplyBuffers(x->Rollback ? x->Rollback : x);
              ApplyRecord(ukUpdate, action, lastItem);
              if (action != urSkip) {
                int direction = writeBack();
                if (x->Rollback) {
                  // The first apply saves the original old values for RestoreUpdates. Later ones
                  // keep that copy, as the rollback record by then holds newer values.
                  if (!c->SavedCopy) {
                    PItemHeader saved = FBlockManager->AllocItem();
                    InitItem(saved);
                    saved->Prev = saved->Next = nullptr;
                    FBlockManager->CopyRecord(x->Rollback, saved);
                    AddRefComplexFields(ItemRecord(saved));
                    c->SavedCopy = saved;
                  }
                  FreeComplexFields(ItemRecord(x->Rollback), true);
                  FBlockManager->CopyRecord(x, x->Rollback);
                  AddRefComplexFields(ItemRecord(x->Rollback));
                }
                if (direction != 0) {
                  MoveCurrentItem(direction);
                  moved = true;
                }
              }
            }
            break;
          case isAppended:
            if (kinds & (1 << ukInsert)) {
              loadApplyBuffers(x);
              ApplyRecord(ukInsert, action, lastItem);
              if (action != urSkip) {
                int direction = writeBack();
                if (direction != 0) {
                  MoveCurrentItem(direction);
                  moved = true;
                }
              }
            }
            break;
          case isDeleted:
            if (kinds & (1 << ukDelete)) {
              loadApplyBuffers(x);
              ApplyRecord(ukDelete, action, lastItem);
            }
            break;
          default:
            MEM_ASSERT_MSG(false, "Unmodified row in the cached updates");
        }
      } catch (...) {
        // Held back until the results are marked and the next entry is chosen, then raised again.
        error = std::current_exception();
      }
      TCacheItem* nextEntry = following;
      if (listed(c)) {
        // Suspended rows wait for the next different outcome, which then goes to the whole group.
        // If A and B are suspended and C is applied, all three become urApplied; if C asks for a
        // retry, work resumes at A.
        if (action == urSuspended) {
          x->UpdateResult = action;
        } else {
          for (TCacheItem* g = groupStart ? groupStart : c; g; g = g->Next) {
            g->Item->UpdateResult = action;
            if (g == c) break;
          }
        }
        if (action == urRetry) {
          nextEntry = groupStart ? groupStart : c;
        } else if (action == urSuspended) {
          if (!groupStart) groupStart = c;
        } else {
          groupStart = nullptr;
        }
      }
      if (error) {
        FCurrentItem = nextEntry ? nextEntry->Item : remembered;
        std::rethrow_exception(error);
      }
      c = nextEntry;
    }
  } catch (...) {
    FInCacheProcessing = false;
    // A row that has left the chain must not stay the current one.
    if (FCurrentItem && !IsChainItem(FCurrentItem)) FCurrentItem = nullptr;
    throw;
  }
  NotifyApplyDone();
  FInCacheProcessing = false;
  if (!remembered || IsChainItem(remembered)) FCurrentItem = remembered;
  if (moved) ReorderItems(nullptr, roFull);
  NotifyUpdatesApplied();
}

void TMemData::CommitUpdates() {
  if (GetUpdatesPending()) ApplyUpdates(AllUpdateRecKinds);
  FInCacheProcessing = true;
  try {
    TCacheItem* prev = nullptr;
    TCacheItem* c = FFirstCacheItem;
    while (c) {
      TCacheItem* next = c->Next;
      PItemHeader x = c->Item;
      if (x->UpdateResult != urApplied) {
        // Kept entries carry prev forward. With A applied, B failed and C applied, B ends up as
        // both head and tail.
        prev = c;
        c = next;
        continue;
      }
      if (x->Rollback) {
        FreeComplexFields(ItemRecord(x->Rollback), true);
        FBlockManager->FreeItem(x->Rollback);
        x->Rollback = nullptr;
      }
      if (prev)
        prev->Next = next;
      else
        FFirstCacheItem = next;
      if (FLastCacheItem == c) FLastCacheItem = prev;
      if (x->Status == isDeleted) {
        if (FCurrentItem == x) FCurrentItem = nullptr;
        RemoveItem(x);
      } else {
        x->Status = isUnmodified;
        x->UpdateResult = urNone;
      }
      FreeCacheEntry(this, c);
      c = next;
    }
  } catch (...) {
    FInCacheProcessing = false;
    throw;
  }
  FInCacheProcessing = false;
}

void TMemData::RestoreUpdates() {
  if (!FCachedUpdates) return;
  for (TCacheItem* c = FFirstCacheItem; c; c = c->Next) {
    PItemHeader x = c->Item;
    if (c->SavedCopy) {
      if (x->Rollback) {
        // The saved bytes bring their references along, so those of the rollback record are
        // released first and the saved block is freed without releasing its own.
        FreeComplexFields(ItemRecord(x->Rollback), true);
        FBlockManager->CopyRecord(c->SavedCopy, x->Rollback);
        FBlockManager->FreeItem(c->SavedCopy);
      } else {
        x->Rollback = c->SavedCopy;
      }
      c->SavedCopy = nullptr;
    }
    // Makes the row pending again for the next ApplyUpdates.
    x->UpdateResult = urNone;
  }
}
