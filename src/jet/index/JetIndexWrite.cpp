// Index maintenance for row writes.
//
// The page cache changes the tree along the path from the root to the leaf
// an entry belongs in: a leaf entry is inserted or taken out, the node
// entries above that repeat the leaf's last entry follow it, a page whose
// entries no longer fit is split (a new page takes the first half and is
// linked before it; the root moves its content one level down first, so
// its page number never changes), and a page left without entries leaves
// its parent and its level's chain and is released at the next flush. A
// flush gives every node page of two or more children a child tail (its
// last child, which has no entry of its own), as the format keeps them,
// sets each changed page's prefix and writes it into the running write
// operation.
//
// The index data checks a row against every rule of the index (nulls,
// uniqueness, keyable text) when it prepares the row's pending change,
// which changes no page. Committing a change applies it and writes the
// changed pages at once; rolling a chain back takes back what was applied.
// A failure while pages are being changed drops the cache's pages, so that
// nothing half changed is ever read again; the caller's rollback of its
// write operation takes back what reached the journal.

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>
#include <mutex>

#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetCacheCheck.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetKeptAnswers.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

void RecountDataSize(TJetDataPage& page) {
  page.DataSize = 0;
  for (const TJetEntry& e : page.Entries) page.DataSize += e.StoredSize();
}

}  // namespace

// ---------------------------------------------------------------------------
// Page cache: tree maintenance

void TJetIndexPageCache::MarkModified(TJetDataPage& page) {
  MarkAppended(page);
  page.AppendFrom = -1;
}

void TJetIndexPageCache::MarkAppended(TJetDataPage& page) {
  // Only the cache's own page objects change: a page it no longer holds
  // would be written by no Flush.
  auto held = FPages.find(page.PageNumber);
  ACCESS_ASSERT_MSG(held != FPages.end() && held->second.Page.get() == &page, "Index page changed outside its cache");
  if (!page.Modified) {
    page.Modified = true;
    FModified.push_back(page.PageNumber);
    if (!FCountedUnwritten) CountUnwritten();
  }
  // A second change after an insert or a removal: the page is built anew.
  if (page.InsertedAt >= 0 || page.RemovedAt >= 0) {
    page.InsertedAt = -1;
    page.RemovedAt = -1;
    page.AppendFrom = -1;
  }
  ++FVersion;
}

void TJetIndexPageCache::MarkInserted(TJetDataPage& page, int32_t at) {
  const bool unchanged = !page.Modified && page.AppendFrom + 1 == static_cast<int32_t>(page.Entries.size());
  MarkAppended(page);
  if (unchanged) page.InsertedAt = at;
  else page.AppendFrom = -1;
}

void TJetIndexPageCache::MarkRemoved(TJetDataPage& page, int32_t at, int32_t storedSize) {
  const bool unchanged = !page.Modified && page.AppendFrom == static_cast<int32_t>(page.Entries.size()) + 1;
  MarkAppended(page);
  if (unchanged) {
    page.RemovedAt = at;
    page.RemovedSize = storedSize;
  } else {
    page.AppendFrom = -1;
  }
}

int32_t TJetIndexPageCache::EntryAreaSize(const TJetDataPage& page, size_t* prefixLength) const {
  if (prefixLength) *prefixLength = 0;
  if (page.Entries.empty()) return 0;
  const size_t length = WrittenPrefixLength(page, IndexData.Format);
  if (prefixLength) *prefixLength = length;
  int64_t size = page.DataSize;
  size -= static_cast<int64_t>(length) * static_cast<int64_t>(page.Entries.size() - 1);
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

namespace {

// The index of the parent's entry for the child (the number of entries for
// its child tail); -1 when the parent has none.
int32_t ChildIndex(const TJetDataPage& parent, int32_t child) {
  if (parent.ChildTailPage == child) return static_cast<int32_t>(parent.Entries.size());
  // From the end: writes in key order touch the last children.
  for (size_t i = parent.Entries.size(); i-- > 0;)
    if (parent.Entries[i].ChildPage == child) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

TJetEntry TJetIndexPageCache::LastOfSubtree(TJetDataPage& page) {
  TJetDataPage* p = &page;
  for (int depth = 0; !p->IsLeaf && p->HasChildTail(); ++depth) {
    if (depth > 64) IndexData.RaiseDamaged(page.PageNumber, "Child tails lead deeper than 64 levels");
    TJetDataPage* tail = GetPage(p->ChildTailPage);
    if (!tail) IndexData.RaiseDamaged(p->PageNumber, ::Format("Invalid child tail page %d", p->ChildTailPage));
    p = tail;
  }
  if (p->Entries.empty()) IndexData.RaiseDamaged(p->PageNumber, "Child page has no entries");
  return p->Entries.back();
}

void TJetIndexPageCache::PropagateLast(TPath& path, size_t level, const TJetEntry& last) {
  // The page at `level` ends with `last` now: every node entry above that
  // repeats its last entry follows, up to the first parent for which the
  // page is not the last child. `last` lies on that page, below every
  // page changed here, and stays where it is.
  while (level > 0) {
    TJetDataPage& parent = *path[level - 1].Page;
    int32_t child = path[level].Page->PageNumber;
    int32_t i = ChildIndex(parent, child);
    if (i < 0) IndexData.RaiseDamaged(parent.PageNumber, "Could not find child entry in parent");
    size_t n = parent.Entries.size();
    if (static_cast<size_t>(i) < n) {
      // The child's node entry takes `last`'s key and row in place (its
      // key's storage kept).
      TJetEntry& slot = parent.Entries[static_cast<size_t>(i)];
      parent.DataSize -= slot.StoredSize();
      slot.Key = last.Key;
      slot.RowId = last.RowId;
      slot.EntryType = last.EntryType;
      parent.DataSize += slot.StoredSize();
      MarkModified(parent);
      if (static_cast<size_t>(i) != n - 1 || parent.HasChildTail()) return;
    }
    // A child tail has no entry in its parent; the parent's own last entry
    // changes with it.
    --level;
  }
}

void TJetIndexPageCache::RemoveEmptyPage(TPath& path, size_t level) {
  TJetDataPage& page = *path[level].Page;
  if (level == 0) {
    // The root stays, an empty leaf.
    page.IsLeaf = true;
    page.Entries.clear();
    page.ChildTailPage = 0;
    page.ChildTailEntry.reset();
    page.Prefix.clear();
    page.DataSize = 0;
    MarkModified(page);
    return;
  }
  // Out of the level's chain.
  if (page.PrevPage != 0) {
    TJetDataPage* prev = GetPage(page.PrevPage);
    if (!prev) IndexData.RaiseDamaged(page.PageNumber, ::Format("Invalid previous page %d", page.PrevPage));
    prev->NextPage = page.NextPage;
    MarkAppended(*prev);
  }
  if (page.NextPage != 0) {
    // The next leaf may go hollow (ReadHollow): only here, where it is
    // marked changed at once and the entries it holds go next.
    struct THollowRead {
      bool& Allowed;
      ~THollowRead() { Allowed = false; }
    } hollowRead{FHollowAllowed};
    FHollowAllowed = page.IsLeaf && FOutgoing;
    TJetDataPage* next = GetPage(page.NextPage);
    if (!next) IndexData.RaiseDamaged(page.PageNumber, ::Format("Invalid next page %d", page.NextPage));
    next->PrevPage = page.PrevPage;
    MarkAppended(*next);
  }
  MarkModified(page);
  FReleased.push_back(page.PageNumber);
  if (!FCountedUnwritten) CountUnwritten();

  TJetDataPage& parent = *path[level - 1].Page;
  int32_t i = ChildIndex(parent, page.PageNumber);
  if (i < 0) IndexData.RaiseDamaged(parent.PageNumber, "Could not find child entry in parent");
  size_t n = parent.Entries.size();
  bool lastChanged;
  if (static_cast<size_t>(i) == n) {
    parent.ChildTailPage = 0;
    parent.ChildTailEntry.reset();
    lastChanged = true;
  } else {
    parent.DataSize -= parent.Entries[static_cast<size_t>(i)].StoredSize();
    parent.Entries.erase(parent.Entries.begin() + i);
    lastChanged = !parent.HasChildTail() && static_cast<size_t>(i) == n - 1;
  }
  MarkModified(parent);
  if (parent.Entries.empty() && !parent.HasChildTail()) RemoveEmptyPage(path, level - 1);
  else if (lastChanged) PropagateLast(path, level - 1, parent.Entries.back());
}

TJetDataPage& TJetIndexPageCache::AllocatePage(bool isLeaf) {
  int32_t number = IndexData.Table.Database.AllocatePage();
  TSlot slot;
  slot.Page = std::make_unique<TJetDataPage>(number);
  slot.Page->IsLeaf = isLeaf;
  slot.InJournal = true;
  TJetDataPage& page = *slot.Page;
  FPages.insert_or_assign(number, std::move(slot));
  FAllocated.push_back(number);
  ++FAddedSinceCommit;
  MarkModified(page);
  return page;
}

TJetDataPage& TJetIndexPageCache::SplitRoot(TPath& path) {
  TJetDataPage& root = *path[0].Page;
  if (root.PageNumber != IndexData.RootPage) throw EJetError("Should be called with root");
  TJetDataPage& child = AllocatePage(root.IsLeaf);
  child.Entries = std::move(root.Entries);
  child.ChildTailPage = root.ChildTailPage;
  root.Entries.clear();
  root.IsLeaf = false;
  root.ChildTailPage = 0;
  root.ChildTailEntry.reset();
  child.DataSize = root.DataSize;
  root.Entries.push_back(TJetEntry::CreateNodeEntry(LastOfSubtree(child), child.PageNumber));
  RecountDataSize(root);
  child.ParentPage = root.PageNumber;
  MarkModified(root);
  path.insert(path.begin() + 1, TPathStep{&child, path[0].Child});
  path[0].Child = 0;
  return child;
}

TJetDataPage& TJetIndexPageCache::Split(TPath& path, size_t level, TJetDataPage& page) {
  MarkModified(page);
  const size_t count = page.Entries.size();
  if (count < 2) throw EJetError("Cannot split page with less than 2 entries");
  if (level == 0) throw EJetError("Should be called with a page below the root");
  TJetDataPage& parent = *path[level - 1].Page;
  int32_t at = ChildIndex(parent, page.PageNumber);
  if (at < 0) IndexData.RaiseDamaged(parent.PageNumber, "Could not find child entry in parent");

  // The first entries up to half the stored size move, at least one and
  // never all.
  int64_t total = 0, half = 0;
  for (const TJetEntry& e : page.Entries) total += e.StoredSize();
  size_t k = 0;
  while (k < count - 1 && (k == 0 || half * 2 < total)) half += page.Entries[k++].StoredSize();

  TJetDataPage& fresh = AllocatePage(page.IsLeaf);
  fresh.Entries.assign(std::make_move_iterator(page.Entries.begin()),
                       std::make_move_iterator(page.Entries.begin() + static_cast<ptrdiff_t>(k)));
  page.Entries.erase(page.Entries.begin(), page.Entries.begin() + static_cast<ptrdiff_t>(k));
  RecountDataSize(fresh);
  RecountDataSize(page);
  fresh.ParentPage = parent.PageNumber;

  // The new page goes before the page in its level's chain.
  fresh.PrevPage = page.PrevPage;
  fresh.NextPage = page.PageNumber;
  if (page.PrevPage != 0) {
    TJetDataPage* prev = GetPage(page.PrevPage);
    if (!prev) IndexData.RaiseDamaged(page.PageNumber, ::Format("Invalid previous page %d", page.PrevPage));
    prev->NextPage = fresh.PageNumber;
    MarkAppended(*prev);
  }
  page.PrevPage = fresh.PageNumber;

  parent.Entries.insert(parent.Entries.begin() + at,
                        TJetEntry::CreateNodeEntry(fresh.Entries.back(), fresh.PageNumber));
  parent.DataSize += parent.Entries[static_cast<size_t>(at)].StoredSize();
  MarkModified(parent);
  return fresh;
}

void TJetIndexPageCache::FixOverflow(TPath& path) {
  const int32_t limit = IndexData.MaxEntriesSize;
  for (size_t level = path.size(); level-- > 0;) {
    // A page not changed since it was read or written is never written as
    // it is now: it keeps its stored form, which fits.
    if (!path[level].Page->Modified || EntryAreaSize(*path[level].Page) <= limit) continue;
    std::vector<TJetDataPage*> pending{path[level].Page};
    while (!pending.empty()) {
      TJetDataPage* page = pending.back();
      pending.pop_back();
      if (EntryAreaSize(*page) <= limit) continue;
      if (level == 0) {
        page = &SplitRoot(path);
        level = 1;
      }
      TJetDataPage& fresh = Split(path, level, *page);
      pending.push_back(page);
      pending.push_back(&fresh);
    }
  }
}

TJetEntry TJetIndexPageCache::UpdateEntry(TPath& path, int32_t position, const TJetEntry* entry,
                                          TJetUpdateType type) {
  TJetDataPage& leaf = *path.back().Page;
  ACCESS_ASSERT_MSG(leaf.IsLeaf, "Index path does not end at a leaf");
  const size_t level = path.size() - 1;
  if (entry && entry->IsLeaf != leaf.IsLeaf)
    throw EJetError(::Format("Trying to update page with wrong entry type: page leaf = %s, entry leaf = %s",
                             leaf.IsLeaf ? "True" : "False", entry->IsLeaf ? "True" : "False"));
  const size_t count = leaf.Entries.size();
  TJetEntry removed;
  if (type == juADD) {
    if (!entry) throw EJetError("Index commit error");
    size_t at = std::min(static_cast<size_t>(std::max(position, 0)), count);
    leaf.Entries.insert(leaf.Entries.begin() + static_cast<ptrdiff_t>(at), *entry);
    leaf.DataSize += entry->StoredSize();
    if (at == count) MarkAppended(leaf);
    else MarkInserted(leaf, static_cast<int32_t>(at));
    if (at == count) PropagateLast(path, level, leaf.Entries.back());
    FixOverflow(path);
  } else {
    if (position < 0 || static_cast<size_t>(position) >= count) throw EJetError("Index entry was not found");
    TakeOutOfLeaf(path, static_cast<size_t>(position), static_cast<size_t>(position) + 1, &removed);
  }
  return removed;
}

void TJetIndexPageCache::TakeOutOfLeaf(TPath& path, size_t first, size_t end, TJetEntry* removed) {
  TJetDataPage& leaf = *path.back().Page;
  const size_t level = path.size() - 1, count = leaf.Entries.size();
  int32_t size = 0;
  for (size_t i = first; i < end; ++i) size += leaf.Entries[i].StoredSize();
  if (removed) *removed = std::move(leaf.Entries[first]);
  leaf.Entries.erase(leaf.Entries.begin() + static_cast<ptrdiff_t>(first),
                     leaf.Entries.begin() + static_cast<ptrdiff_t>(end));
  leaf.DataSize -= size;
  if (end - first == 1) MarkRemoved(leaf, static_cast<int32_t>(first), size);
  else MarkModified(leaf);
  if (leaf.Entries.empty()) RemoveEmptyPage(path, level);
  else if (end == count) PropagateLast(path, level, leaf.Entries.back());
  FixOverflow(path);
}

TJetIndexPageCache::TPath& TJetIndexPageCache::FindPathFor(const TJetEntry& entry, int32_t& index) {
  // The last path found becomes the one before; the older one's storage
  // takes the new path (no allocation per row).
  std::swap(FRemembered[0], FRemembered[1]);
  TRemembered& r = FRemembered[0];
  r.Held = false;
  FindPathInto(entry, r.Path);
  index = r.Path.back().Page->FindEntry(entry);
  r.Entry = entry;
  r.Index = index;
  r.Version = FVersion;
  r.Change = IndexData.Table.Database.PageChannel().ChangeCount();
  r.Held = true;
  return r.Path;
}

TJetIndexPageCache::TRemembered* TJetIndexPageCache::RememberedPath(const TJetEntry& entry) {
  for (TRemembered& r : FRemembered) {
    if (!r.Held) continue;
    if (r.Version != FVersion) {
      r.Held = false;
      continue;
    }
    if (!SameEntry(r.Entry, entry)) continue;
    const TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
    // While the channel changed nothing either, every page of the path is
    // still what it was found as; else each is checked.
    if (r.Change != channel.ChangeCount()) {
      for (const TPathStep& step : r.Path) {
        auto it = FPages.find(step.Page->PageNumber);
        if (it == FPages.end() || it->second.Page.get() != step.Page ||
            (!step.Page->Modified && it->second.Stamp != channel.PageStamp(step.Page->PageNumber))) {
          r.Held = false;
          return nullptr;
        }
      }
    }
#ifndef NDEBUG
    // The copy's check where it is used (at a statement's start every
    // remembered path is stale): its place is the one its leaf says.
    if (r.Path.back().Page->FindEntry(entry) != r.Index)
      TJetCacheCheck::Fail(::Format("a remembered path of %s places its entry at %d, its leaf page %d at %d",
                                    IndexData.DisplayName().c_str(), r.Index, r.Path.back().Page->PageNumber,
                                    r.Path.back().Page->FindEntry(entry)));
#endif
    return &r;
  }
  return nullptr;
}

TJetIndexPageCache::TPath& TJetIndexPageCache::PathFor(const TJetEntry& entry, int32_t& index, TPath& found) {
  if (TRemembered* r = RememberedPath(entry)) {
    r->Held = false;
    index = r->Index;
    return r->Path;
  }
  found = FindPath(entry);
  index = found.back().Page->FindEntry(entry);
  return found;
}

void TJetIndexPageCache::AddEntry(const TJetEntry& entry) {
  int32_t i = 0;
  TPath found;
  TPath& path = PathFor(entry, i, found);
  if (i >= 0) throw EJetError("Index commit error");
  UpdateEntry(path, -i - 1, &entry, juADD);
}

bool TJetIndexPageCache::RemoveEntry(const TJetEntry& probe, TJetEntry* removed, int32_t* lastOf) {
  int32_t i = 0;
  TPath found;
  TPath& path = PathFor(probe, i, found);
  if (i < 0) return false;
  TJetDataPage& leaf = *path.back().Page;
  const size_t count = leaf.Entries.size();
  if (lastOf) *lastOf = count > 1 && static_cast<size_t>(i) == count - 1 ? leaf.PageNumber : 0;
  const uint64_t version = FVersion;
  TJetEntry e = UpdateEntry(path, i, nullptr, juREMOVE);
  if (removed) *removed = std::move(e);
  // Only the leaf changed (one version step: no node entry followed, no
  // page split or went): the other remembered path still leads where a
  // search would, its place in this leaf one less after the removed entry
  // (the shift rule of the validity table, JetPageChannel.h). A row's
  // change finds the entry it removes and the one it adds: the other path
  // is most often the added entry's place (k < 0); it is that of a present
  // entry after a search of one entry and then another present one
  // (JetIndexWriteTest.cpp reaches each case).
  if (FVersion == version + 1 && static_cast<size_t>(i) + 1 < count) {
    for (TRemembered& r : FRemembered) {
      if (!r.Held || r.Version != version) continue;
      r.Version = FVersion;
      if (r.Path.back().Page != &leaf) continue;
      int32_t& k = r.Index;
      if (k == i) r.Held = false;  // the removed entry itself, found twice
      else if (k > i) --k;
      else if (k < 0 && -k - 1 > i) ++k;
    }
  }
  return true;
}

void TJetIndexPageCache::RestoreLastEntry(const TJetEntry& entry, int32_t leaf) {
  TJetDataPage* page = GetPage(leaf);
  if (!page || !page->IsLeaf || page->Entries.empty() || CompareEntries(page->Entries.back(), entry) >= 0)
    throw EJetError("Index entry was not found");
  // The leaf's own last entry leads there.
  const TJetEntry last = page->Entries.back();
  TPath path = FindPath(last);
  if (path.back().Page != page) throw EJetError("Index entry was not found");
  ForgetPaths();
  UpdateEntry(path, static_cast<int32_t>(page->Entries.size()), &entry, juADD);
}

bool TJetIndexPageCache::RemoveEntries(const std::vector<TJetEntry>& sorted) {
  ForgetPaths();
  TPath path;
  struct TOutgoing {
    TJetIndexPageCache& Cache;
    ~TOutgoing() {
      Cache.FOutgoing = nullptr;
      Cache.FHollowPage = 0;
    }
  } outgoing{*this};
  FOutgoing = &sorted;
  FHollowPage = 0;
  for (size_t k = 0; k < sorted.size();) {
    FindPathInto(sorted[k], path);
    TJetDataPage& leaf = *path.back().Page;
    if (leaf.PageNumber == FHollowPage && k == FHollowFrom) {
      // A hollow leaf (ReadHollow): its entries are the next ones.
      FHollowPage = 0;
      k += FHollowCount;
      FOutgoingFrom = k;
      TakeOutOfLeaf(path, 0, 0, nullptr);
      continue;
    }
    const int32_t first = leaf.FindEntry(sorted[k]);
    if (first < 0) return false;
    // The entries after it in the leaf that are the next ones asked for.
    const size_t count = leaf.Entries.size();
    size_t end = static_cast<size_t>(first) + 1;
    ++k;
    while (end < count && k < sorted.size() && SameEntry(leaf.Entries[end], sorted[k])) {
      ++end;
      ++k;
    }
    FOutgoingFrom = k;
    TakeOutOfLeaf(path, static_cast<size_t>(first), end, nullptr);
  }
  return true;
}

bool TJetIndexPageCache::MayRestructure(const TJetEntry& entry, bool adding) {
  int32_t index = 0;
  // The path the row's check found stays remembered for the change.
  TRemembered* remembered = RememberedPath(entry);
  if (remembered) index = remembered->Index;
  const TPath& path = remembered ? remembered->Path : FindPathFor(entry, index);
  const TJetDataPage& leaf = *path.back().Page;
  const int32_t limit = IndexData.MaxEntriesSize;
  // What a node entry above may grow by: the entry's key, or the key of
  // the leaf's entry that becomes its last.
  int32_t grow = entry.StoredSize();
  if (adding) {
    // The leaf's keys after the insert share at least the bytes its first
    // and last keys share now and the entry's key shares with the first:
    // each entry but the first is stored without them.
    size_t prefix = WrittenPrefixLength(leaf, IndexData.Format);
    if (prefix > 0) {
      const TBytes& first = leaf.Entries.front().Key;
      size_t common = 0;
      while (common < prefix && common < entry.Key.size() && entry.Key[common] == first[common]) ++common;
      prefix = common;
    }
    const int64_t size = static_cast<int64_t>(leaf.DataSize) + grow -
                         static_cast<int64_t>(prefix) * static_cast<int64_t>(leaf.Entries.size());
    if (size > limit) return true;
  } else {
    if (leaf.Entries.size() <= 1) return true;
    grow = std::max(grow, leaf.Entries[leaf.Entries.size() - 2].StoredSize());
  }
  // Node entries are 4 bytes longer than leaf entries.
  for (size_t level = 0; level + 1 < path.size(); ++level)
    if (path[level].Page->DataSize + grow + 4 > limit) return true;
  return false;
}

void TJetIndexPageCache::Normalize(TJetDataPage& page) {
  page.ChildTailEntry.reset();
  if (page.IsLeaf) return;
  struct TRecount {
    TJetDataPage& Page;
    ~TRecount() { RecountDataSize(Page); }
  } recount{page};
  if (page.HasChildTail() && page.Entries.empty()) {
    // The tail is the only child: it becomes an ordinary entry.
    TJetDataPage* tail = GetPage(page.ChildTailPage);
    if (!tail) IndexData.RaiseDamaged(page.PageNumber, ::Format("Invalid child tail page %d", page.ChildTailPage));
    page.Entries.push_back(TJetEntry::CreateNodeEntry(LastOfSubtree(*tail), page.ChildTailPage));
    page.ChildTailPage = 0;
    tail->IsTailOfParent = false;
  } else if (!page.HasChildTail() && page.Entries.size() > 1) {
    // The last child becomes the child tail.
    page.ChildTailPage = page.Entries.back().ChildPage;
    page.Entries.pop_back();
    auto it = FPages.find(page.ChildTailPage);
    if (it != FPages.end()) it->second.Page->IsTailOfParent = true;
  }
}

void TJetIndexPageCache::UpdateOwnedPages(bool keep) {
  if ((!FAllocated.empty() || !FReleased.empty()) && IndexData.UsageMapPointer != 0) {
    if (!FOwnedMap) {
      FOwnedMap = std::make_unique<TJetUsageMap>(IndexData.Table.Database);
      FOwnedMap->Read(IndexData.UsageMapPointer);
    }
#ifndef NDEBUG
    else
      TJetCacheCheck::CheckKeptMap(*FOwnedMap, IndexData.Table.Database, IndexData.UsageMapPointer,
                                   IndexData.DisplayName());
#endif
    for (int32_t n : FAllocated) FOwnedMap->AddPage(n);
    for (int32_t n : FReleased) FOwnedMap->RemovePage(n, false);
  }
  if (!keep) FOwnedMap.reset();
}

void TJetIndexPageCache::Flush(bool beneath) {
  if (!HasModifiedPages()) return;
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  channel.CheckWriteInProgress();
  ACCESS_ASSERT_MSG(!beneath || (FReleased.empty() && FAllocated.empty()),
                    "Index pages allocated or released written beneath a savepoint");
  const TJetFormat& f = IndexData.Format;

  // The slots of the changed pages that stay (in a list kept between
  // flushes: a row's flush allocates nothing here).
  std::vector<int32_t> released(FReleased);
  std::sort(released.begin(), released.end());
  std::vector<TSlot*>& slots = FFlushSlots;
  slots.clear();
  for (int32_t n : FModified)
    if (!std::binary_search(released.begin(), released.end(), n)) slots.push_back(&FPages.at(n));
  for (TSlot* slot : slots) Normalize(*slot->Page);
  for (int32_t n : FReleased) channel.DeallocatePage(n);

  if (!FBuffer) FBuffer = channel.NewPageBuffer();
  for (TSlot* slot : slots) {
    TJetDataPage* page = slot->Page.get();
    if (page->Entries.empty() && page->PageNumber != IndexData.RootPage)
      IndexData.RaiseDamaged(page->PageNumber, "Unexpected empty page");
#ifndef NDEBUG
    // Every change keeps DataSize, the stored size of the entries, in step.
    int32_t stored = 0;
    for (const TJetEntry& e : page->Entries) stored += e.StoredSize();
    ACCESS_ASSERT_MSG(stored == page->DataSize, "Index page size out of step");
#endif
    size_t prefixLength = 0;
    int32_t size = EntryAreaSize(*page, &prefixLength);
    if (size > IndexData.MaxEntriesSize) throw EJetError("Data page is too large");
    // The prefix is the first key's first bytes.
    const uint8_t* first = prefixLength > 0 ? page->Entries.front().Key.data() : nullptr;
    const bool samePrefix = page->Prefix.size() == prefixLength &&
                            (prefixLength == 0 || std::memcmp(page->Prefix.data(), first, prefixLength) == 0);
    // The slot's image and the buffer change places (no copies): the
    // buffer builds the new image, which the slot then keeps.
    const bool swapped = slot->Image.size() == static_cast<size_t>(FBuffer->Size());
    if (swapped) FBuffer->SwapContent(slot->Image);
    // A leaf that only grew at its end under the same prefix: its last
    // image extended (the common case of rows added in key order).
    // One entry inserted into an image this writer built: the entries
    // after it move (rows added out of key order). One entry taken out of
    // such an image: the entries after it move back (rows deleted one by
    // one).
    bool extended = false;
    const bool usable = swapped && page->IsLeaf && page->AppendFrom >= 0 && samePrefix && FBuffer->Size() == f.PageSize;
    if (usable && page->RemovedAt >= 0)
      extended = page->ImageBuilt && page->AppendFrom == static_cast<int32_t>(page->Entries.size()) + 1 &&
                 RemoveFromIndexPageImage(*FBuffer, *page, page->RemovedAt, page->RemovedSize, f);
    else if (usable && page->InsertedAt >= 0)
      extended = page->ImageBuilt && page->AppendFrom + 1 == static_cast<int32_t>(page->Entries.size()) &&
                 InsertIntoIndexPageImage(*FBuffer, *page, page->InsertedAt, f);
    else if (usable)
      extended = AppendToIndexPageImage(*FBuffer, *page, page->AppendFrom, f);
    if (!extended) {
      if (!samePrefix) page->Prefix.assign(first, first + prefixLength);
      FBuffer->FillZero(0, f.PageSize);
      BuildIndexPageImage(*FBuffer, *page, IndexData.Table.DefinitionPage, f);
      page->ImageBuilt = true;
    }
    if (beneath)
      channel.WritePageBeneath(*FBuffer, page->PageNumber);
    else
      channel.WritePage(*FBuffer, page->PageNumber);
    if (swapped)
      FBuffer->SwapContent(slot->Image);
    else
      slot->Image.assign(FBuffer->Data(), FBuffer->Data() + f.PageSize);
    slot->InJournal = true;
    slot->Stamp = channel.PageStamp(page->PageNumber);
    page->AppendFrom = static_cast<int32_t>(page->Entries.size());
    page->InsertedAt = -1;
    page->RemovedAt = -1;
  }
  UpdateOwnedPages();

  for (int32_t n : FReleased) FPages.erase(n);
  const uint64_t change = channel.ChangeCount();
  for (TSlot* slot : slots) {
    slot->Page->Modified = false;
    slot->CheckedAt = change;
  }
  slots.clear();
  FModified.clear();
  FReleased.clear();
  FAllocated.clear();
  CountUnwritten();
  ++FVersion;
  // The pages stay decoded for the next row (rows in random key order
  // touch pages all over the index): only the leaves used longest ago go.
  Refresh();
}

void TJetIndexPageCache::Settle() {
  if (!HasModifiedPages()) return;
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  channel.CheckWriteInProgress();
  // As Flush: the changed pages that stay are normalized, the emptied ones
  // released, and both recorded in the usage map; no page is written.
  std::vector<int32_t> released(FReleased);
  std::sort(released.begin(), released.end());
  const auto gone = [&](int32_t n) { return std::binary_search(released.begin(), released.end(), n); };
  for (int32_t n : FModified)
    if (!gone(n)) Normalize(*FPages.at(n).Page);
  for (int32_t n : FReleased) channel.DeallocatePage(n);
  UpdateOwnedPages(true);
  if (!released.empty()) {
    for (int32_t n : FReleased) FPages.erase(n);
    FModified.erase(std::remove_if(FModified.begin(), FModified.end(), gone), FModified.end());
  }
  FReleased.clear();
  FAllocated.clear();
  CountUnwritten();
  ++FVersion;
}

// ---------------------------------------------------------------------------
// Index data: row maintenance

template <typename Body>
void TJetIndexData::Guarded(Body body) {
  try {
    body();
  } catch (...) {
    // Unwritten changes of earlier rows go with the pages: the write
    // operation can then only be rolled back.
    if (FEarlierPages && FLoggedRow == Table.Database.RowSerial()) Table.Database.LoseUnwrittenPages();
    FEarlierPages = false;
    FRowChanges.clear();
    FPageCache->Discard();
    throw;
  }
}

bool TJetIndexData::ChangeEntries(const TJetEntry* remove, const TJetEntry* add) {
  return Table.Database.DefersRowPages() ? ChangeLogged(remove, add) : ChangeAndWrite(remove, add);
}

bool TJetIndexData::ChangeAndWrite(const TJetEntry* remove, const TJetEntry* add) {
  bool found = true;
  Guarded([&] {
    if (remove) found = FPageCache->RemoveEntry(*remove);
    if (found && add) FPageCache->AddEntry(*add);
    FPageCache->Flush();
  });
  return found;
}

bool TJetIndexData::ChangeGathered(const TJetEntry* remove, const TJetEntry* add) {
  TJetDatabase& db = Table.Database;
  ACCESS_ASSERT_MSG(FRowWritten && FLoggedRow == db.RowSerial(),
                    "Index write: a gathered change outside StartGathered");
  if (!db.DefersRowPages()) return ChangeAndWrite(remove, add);
  bool found = true;
  Guarded([&] {
    // Each change is judged on the tree it is made to: a removal may move
    // the boundary between two leaves the added entry falls on.
    bool restructures = remove && FPageCache->MayRestructure(*remove, false);
    if (remove) found = FPageCache->RemoveEntry(*remove);
    if (!found) return;  // nothing changed
    if (add) {
      restructures = restructures || FPageCache->MayRestructure(*add, true);
      FPageCache->AddEntry(*add);
    }
    if (!restructures) return;
    // Settled where a row of its own writes its pages and written once by
    // WritePages (Settle: the same pages), or written here when many wait.
    if (FPageCache->ModifiedPageCount() <= TJetIndexPageCache::DefaultPageLimit)
      FPageCache->Settle();
    else
      FPageCache->Flush();
  });
  return found;
}

bool TJetIndexData::ChangeLogged(const TJetEntry* remove, const TJetEntry* add) {
  TJetDatabase& db = Table.Database;
  if (FLoggedRow != db.RowSerial()) {
    FLoggedRow = db.RowSerial();
    FRowChanges.clear();
    FRowWritten = false;
    FEarlierPages = FPageCache->HasModifiedPages();
  }
  // Each change is judged on the tree it is made to: a removal may move the
  // boundary between two leaves the added entry falls on.
  const auto writeRowIfRestructuring = [&](const TJetEntry& entry, bool adding) {
    if (FRowWritten || !FPageCache->MayRestructure(entry, adding)) return;
    // Pages may be allocated or released, which the row's rollback takes
    // back: the earlier rows' pages go into the journal beneath the row's
    // savepoint first (without what this row changed), and the row's own
    // pages are written with it.
    if (FPageCache->HasModifiedPages()) {
      ReplayRowChanges(true);
      FPageCache->Flush(true);
      ReplayRowChanges(false);
    }
    FEarlierPages = false;
    FRowWritten = true;
  };
  bool found = true;
  Guarded([&] {
    if (remove) {
      writeRowIfRestructuring(*remove, false);
      int32_t lastOf = 0;
      found = FPageCache->RemoveEntry(*remove, nullptr, &lastOf);
      if (found) FRowChanges.push_back({*remove, false, lastOf});
    }
    if (found && add) {
      writeRowIfRestructuring(*add, true);
      FPageCache->AddEntry(*add);
      FRowChanges.push_back({*add, true, 0});
    }
    if (FRowWritten) FPageCache->Flush();
  });
  return found;
}

void TJetIndexData::ReplayRowChanges(bool undo) {
  const size_t n = FRowChanges.size();
  for (size_t k = 0; k < n; ++k) {
    const TRowChange& c = FRowChanges[undo ? n - 1 - k : k];
    if (c.Added == undo) {
      if (!FPageCache->RemoveEntry(c.Entry)) throw EJetError("Index entry was not found");
    } else if (undo && c.LastOf != 0) {
      // A plain insert would put it at the front of the next leaf, which
      // may then split: the pages would no longer be what they were.
      FPageCache->RestoreLastEntry(c.Entry, c.LastOf);
    } else {
      FPageCache->AddEntry(c.Entry);
    }
  }
}

void TJetIndexData::UndoRowChanges() {
  if (FLoggedRow != Table.Database.RowSerial()) return;
  FLoggedRow = 0;
  if (FRowWritten) {
    FPageCache->Discard();
  } else if (!FRowChanges.empty()) {
    Guarded([&] {
      FLoggedRow = Table.Database.RowSerial();
      ReplayRowChanges(true);
      FLoggedRow = 0;
    });
  }
  FRowChanges.clear();
  FRowWritten = false;
  FEarlierPages = false;
}

bool TJetIndexData::TextCodePageHoldsAscii(int32_t codePage) const {
  // The process's code page may change (ResetProcessCodePage): asked each
  // time.
  if (codePage == CP_ACP) return AsciiStandsForItself(codePage);
  if (FAsciiCodePage != codePage) {
    FAsciiCodePageHolds = AsciiStandsForItself(codePage);
    FAsciiCodePage = codePage;
  }
  return FAsciiCodePageHolds;
}

namespace {

// Text of ASCII characters 1 to 127 only.
bool PlainAsciiText(const TJetValue& value) {
  if (value.Kind != TJetValueKind::Text) return false;
  for (const char c : value.Str)
    if (static_cast<unsigned char>(c) - 1u >= 0x7Fu) return false;
  return true;
}

}  // namespace

TBytes TJetIndexData::BuildWriteKey(const TJetColumnSet& row, int32_t& nullCount, bool* exact) const {
  TBytes key;
  // As long as the last key built: one allocation, no growth.
  key.reserve(std::max<size_t>(FWriteKeySize, 8));
  nullCount = 0;
  const TJetValue null;
  for (const IndexColumn& c : Columns) {
    const TJetValue* v = row.FindValueAt(static_cast<size_t>(c.Column->ColumnIndex), c.Column->Name);
    const TJetValue& value = v ? *v : null;
    if (value.IsNull()) ++nullCount;
    TJetKeyInfo info;
    WriteColumnKey(*c.Column, c.OrderFlags, value, key, &info);
    // Earlier writers gave -0.0 the key of +0.0: a stored row's entry is
    // looked for by its row id too.
    if (exact && HasTwoZeroKeys(*c.Column, value) && std::signbit(value.GetAsDouble())) *exact = false;
    bool covered = true;
    if (!value.IsNull() && c.Column->TypeCode == jtText && Format.EngineType == jtJet3) {
      // Jet 3 keys are built from the text's bytes in the file's code page:
      // text the code page cannot hold has no key of its own.
      const int32_t cp = Format.TextCodePage();
      if (PlainAsciiText(value) && AsciiStandsForItself(CP_ACP) && TextCodePageHoldsAscii(cp)) {
        // ASCII that both code pages hold as itself (TJetValue's text is
        // in the process's) comes back from the round trip unchanged: the
        // common case, without the conversions.
        if (exact && value.Str.find('?') != std::string::npos) *exact = false;
      } else {
        std::u16string text = TJetColumn::ValueToUnicodeText(value);
        covered = AnsiToWide(WideToAnsi(text, cp), cp) == text;
        // A stored byte the code page leaves undefined reads as "?" (or
        // U+FFFD): the key Access stored for such text is not the one built
        // here, so a stored row's entry is looked for by its row id too.
        if (exact && text.find_first_of(u"?\uFFFD") != std::u16string::npos) *exact = false;
      }
    }
    // Text keyed by the writer's own rule: the key this row gets; a
    // stored row's entry may hold another one.
    if (info.UnknownText && exact) *exact = false;
    if (info.UnsupportedSortOrder || !covered) {
      if (exact) {
        *exact = false;
        continue;
      }
      if (info.UnsupportedSortOrder)
        throw EJetError(::Format("Cannot build the key of index \"%s\" of table \"%s\": the sort order of "
                                 "column \"%s\" is not supported",
                                 DisplayName(), Table.Name, c.Column->Name));
      throw EJetError(::Format("Cannot build the key of index \"%s\" of table \"%s\": column \"%s\" holds "
                               "text its sort order does not cover",
                               DisplayName(), Table.Name, c.Column->Name));
    }
  }
  FWriteKeySize = key.size();
  return key;
}

namespace {

int32_t CountNulls(const TJetColumnSet& row, const std::vector<TJetIndexData::IndexColumn>& columns) {
  int32_t n = 0;
  for (const auto& c : columns) {
    const TJetValue* v = row.FindValueAt(static_cast<size_t>(c.Column->ColumnIndex), c.Column->Name);
    if (!v || v->IsNull()) ++n;
  }
  return n;
}

}  // namespace

bool TJetIndexData::FindRowEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetEntry& entry, bool search) {
  if (IgnoresNulls() && CountNulls(row, Columns) == static_cast<int32_t>(Columns.size())) return false;
  Initialize();
  int32_t nulls = 0;
  bool exact = true;
  TJetEntry probe(BuildWriteKey(row, nulls, &exact), rowId);
  if (exact && !search) {
    entry = std::move(probe);
    return true;
  }
  if (exact || FForeignRead || !IsUnique()) return FindEntryOfRow(std::move(probe), entry);
  // Another engine's entry, before the index's foreign entries are read:
  // kept among them, for a rollback may bring it back.
  TBytes key = probe.Key;
  FindEntryOfRow(std::move(probe), entry);
  if (entry.Key != key) FForeignEntries.push_back({entry.RowId, std::move(key)});
  return true;
}

bool TJetIndexData::FindEntryOfRow(TJetEntry probe, TJetEntry& entry) {
  Initialize();
  const TJetRowId rowId = probe.RowId;
  TJetDataPage* page = &FPageCache->FindLeafPage(probe);
  if (page->FindEntry(probe) >= 0) {
    entry = std::move(probe);
    return true;
  }
  // Another writer (Access for text we cannot key exactly, another engine
  // for characters no table confirms, an earlier writer for -0.0) stored
  // a key other than the one built: the row's entry is the one that points
  // at it, most likely in the leaf its key lies in, else anywhere.
  auto pointing = [&](const TJetDataPage& leaf) {
    for (const TJetEntry& e : leaf.Entries)
      if (SameRowId(e.RowId, rowId)) {
        entry = e;
        return true;
      }
    return false;
  };
  if (pointing(*page)) return true;
  const int32_t skipped = page->PageNumber;
  page = &FPageCache->FindLeafPage(AlwaysFirstEntry());
  const int32_t limit = Table.Database.PageChannel().PageCount();
  for (int32_t hops = 0; page; ++hops) {
    if (hops > limit) RaiseDamaged(page->PageNumber, "Leaf chain is longer than the file");
    if (page->PageNumber != skipped && pointing(*page)) return true;
    page = FPageCache->GetPage(page->NextPage);
  }
  throw EJetError("Index entry was not found");
}

bool TJetIndexData::HasEqualKeyNeighbour(const TJetEntry& entry, const TJetEntry* ignore) {
  int32_t i = 0;
  TJetDataPage* leaf = FPageCache->FindPathFor(entry, i).back().Page;
  if (i >= 0 && !(ignore && SameEntry(leaf->Entries[static_cast<size_t>(i)], *ignore)))
    throw EJetError("Index commit error");
  const int32_t gap = i >= 0 ? i : -i - 1;
  const int32_t limit = Table.Database.PageChannel().PageCount();
  // The nearest entry in one direction, past `ignore`, along the leaf
  // chain (over empty pages).
  auto neighbour = [&](bool forward) -> const TJetEntry* {
    TJetDataPage* page = leaf;
    int32_t at = forward ? (i >= 0 ? gap + 1 : gap) : gap - 1;
    for (int32_t hops = 0;;) {
      while (at >= 0 && at < static_cast<int32_t>(page->Entries.size())) {
        const TJetEntry& e = page->Entries[static_cast<size_t>(at)];
        if (!(ignore && SameEntry(e, *ignore))) return &e;
        at += forward ? 1 : -1;
      }
      int32_t next = forward ? page->NextPage : page->PrevPage;
      if (next == 0) return nullptr;
      if (++hops > limit) RaiseDamaged(page->PageNumber, "Leaf chain is longer than the file");
      page = FPageCache->GetPage(next);
      if (!page || !page->IsLeaf) RaiseDamaged(leaf->PageNumber, ::Format("Leaf chain reaches page %d", next));
      at = forward ? 0 : static_cast<int32_t>(page->Entries.size()) - 1;
    }
  };
  const TJetEntry* next = neighbour(true);
  if (next && next->Key == entry.Key) return true;
  const TJetEntry* prev = neighbour(false);
  return prev && prev->Key == entry.Key;
}

// ReadForeignEntries's lists across the connections of this process
// (TJetKeptAnswers), by table, index and its columns, each row with the
// key this module gives it: this module's writes add no such row, and one
// they removed or changed is looked at where used. A long list is not
// kept.
constexpr size_t ForeignNoteEntries = 4096;
using TForeignNote = std::vector<std::pair<TJetRowId, TBytes>>;

std::string TJetIndexData::ForeignNoteName() const {
  std::string name = "entries of another engine\x1f" + Table.Name + "\x1f" + DisplayName();
  for (const IndexColumn& c : Columns) name += "\x1f" + c.Column->Name;
  return name;
}

bool TJetIndexData::TakeForeignNote() {
  const std::optional<std::any> kept = TJetKeptAnswers::Find(Table.Database.PageChannel(), ForeignNoteName());
  if (!kept) return false;
  for (const auto& [row, key] : std::any_cast<const TForeignNote&>(*kept)) FForeignEntries.push_back({row, key});
  return true;
}

void TJetIndexData::PutForeignNote() const {
  if (FForeignEntries.size() > ForeignNoteEntries) return;
  TForeignNote note;
  for (const TForeignEntry& f : FForeignEntries) note.emplace_back(f.Row, f.Key);
  TJetKeptAnswers::Keep(Table.Database.PageChannel(), ForeignNoteName(), std::move(note));
}

std::map<std::pair<int32_t, int32_t>, TBytes> TJetIndexData::RowsKeyedByOwnRule(bool fresh) {
  std::map<std::pair<int32_t, int32_t>, TBytes> flagged;
  std::vector<const TJetColumn*> text;
  for (const IndexColumn& c : Columns)
    if (c.Column->TypeCode == jtText) text.push_back(c.Column);
  const std::vector<TJetRowId> rows = RowsWithOwnRuleText(Table, text, fresh);
  if (rows.empty()) return flagged;
  auto state = Table.CreateRowState();
  TJetColumnSet image = Table.NewRowImage();
  for (const TJetRowId& rowId : rows) {
    TBytes key;
    // (Values this module cannot key: equal to none it is given.)
    if (RowWriteKey(*state, rowId, image, key)) flagged.emplace(std::make_pair(rowId.Page, rowId.Row), std::move(key));
  }
  return flagged;
}

bool TJetIndexData::RowWriteKey(TJetRowState& state, const TJetRowId& rowId, TJetColumnSet& image, TBytes& key) {
  try {
    for (const IndexColumn& c : Columns)
      Table.GetRowValueInto(state, rowId, *c.Column, image.GetValue(c.Column->ColumnIndex));
    int32_t nulls = 0;
    bool exact = true;
    key = BuildWriteKey(image, nulls, &exact);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TJetIndexData::HoldsEntry(const TJetEntry& entry) {
  Initialize();
  return FPageCache->FindLeafPage(entry).FindEntry(entry) >= 0;
}

void TJetIndexData::ReadForeignEntries() {
  // (Those the index's changes removed before are kept.)
  bool text = false;
  for (const IndexColumn& c : Columns) text = text || c.Column->TypeCode == jtText;
  if (!IsUnique() || !text) {
    FForeignRead = true;
    return;
  }
  Initialize();
  // Known already for the file as it stands (or stood before this
  // process's own commits).
  const TJetPageChannel& channel = Table.Database.PageChannel();
  if (channel.OpenFileAsLeft() && TakeForeignNote()) {
    FForeignRead = true;
    return;
  }
  // Read from the file's own pages: the list of the file as it stands.
  const bool asFile = !channel.HoldsChangedPages();
  // Of the rows keyed by our own rule, those whose entry is not where our
  // key puts it: another engine keyed them (their entries may lie anywhere
  // in the index, and are not looked for).
  for (auto& [row, key] : RowsKeyedByOwnRule()) {
    const TJetRowId rowId = MakeRowId(row.first, row.second);
    if (!HoldsEntry(TJetEntry(key, rowId))) FForeignEntries.push_back({rowId, std::move(key)});
  }
  FForeignRead = true;
  if (asFile) {
    try {
      PutForeignNote();
    } catch (...) {
      // (Only what other connections may skip reading is lost.)
    }
  }
}

bool TJetIndexData::RowKeyedAs(const TJetRowId& rowId, const TBytes& key) {
  auto state = Table.CreateRowState();
  if (!Table.PositionAtRowHeader(*state, rowId) || state->IsDeleted()) return false;
  TJetColumnSet image = Table.NewRowImage();
  TBytes stored;
  return RowWriteKey(*state, rowId, image, stored) && stored == key;
}

bool TJetIndexData::HasEqualForeignValues(const TJetEntry& entry, const TJetEntry* ignore) {
  if (!FForeignRead) ReadForeignEntries();
  for (const TForeignEntry& f : FForeignEntries) {
    if (f.Key != entry.Key || SameRowId(f.Row, entry.RowId) || (ignore && SameRowId(f.Row, ignore->RowId))) continue;
    // Still there: its row neither deleted nor given values keyed otherwise.
    if (RowKeyedAs(f.Row, f.Key)) return true;
  }
  return false;
}

bool TJetIndexData::NewEntry(const TJetColumnSet& row, const TJetRowId& rowId, TJetEntry& entry, bool& allNull) {
  if (!FForeignRead) ReadForeignEntries();
  const int32_t nulls = CountNulls(row, Columns);
  allNull = nulls == static_cast<int32_t>(Columns.size());
  if (IgnoresNulls() && allNull) return false;
  if (nulls > 0 && (IsPrimaryKeyBacked || IsRequired()))
    throw EJetConstraintError("Null value found in row for primary key or required index");
  Initialize();
  int32_t ignored = 0;
  entry = TJetEntry(BuildWriteKey(row, ignored, nullptr), rowId);
  CheckEntrySize(entry);
  return true;
}

void TJetIndexData::PrepareAddRow(const TJetColumnSet& row, const TJetRowId& rowId, TJetPendingChange& change) {
  change.IsUpdate = false;
  change.Entry.reset();
  change.RemovedEntry.reset();
  TJetEntry entry;
  bool allNull = false;
  if (!NewEntry(row, rowId, entry, allNull)) return;
  const bool equal = HasEqualKeyNeighbour(entry, nullptr);
  if (IsUnique() && !allNull && (equal || HasEqualForeignValues(entry, nullptr)))
    throw EJetConstraintError("New row violates uniqueness constraint for index");
  change.HasEqualKey = equal;
  change.Entry = std::move(entry);
}

void TJetIndexData::DecideUpdate(const TJetColumnSet& oldRow, const TJetRowId& rowId, const TJetColumnSet& newRow,
                                 TUpdateCheck check, std::optional<TJetEntry>& removed,
                                 std::optional<TJetEntry>& added) {
  const bool proven = check == TUpdateCheck::Proven;
  ACCESS_ASSERT_MSG(!proven || !(IsUnique() || IsRequired()), "Index write: a unique index's update taken as proven");
  removed.reset();
  added.reset();
  TJetEntry old;
  if (FindRowEntry(oldRow, rowId, old, !proven)) removed = std::move(old);
  TJetEntry entry;
  bool allNull = false;
  if (!NewEntry(newRow, rowId, entry, allNull)) return;
  if (removed && SameEntry(*removed, entry)) {
    removed.reset();
    return;
  }
  // The entry the update removes is no neighbour of the new one.
  const TJetEntry* ignore = removed ? &*removed : nullptr;
  if (!proven && HasEqualKeyNeighbour(entry, ignore) && IsUnique() && !allNull)
    throw EJetConstraintError("New row violates uniqueness constraint for index");
  if (!proven && IsUnique() && !allNull && HasEqualForeignValues(entry, ignore))
    throw EJetConstraintError("New row violates uniqueness constraint for index");
  added = std::move(entry);
}

void TJetIndexData::PrepareUpdateRow(const TJetColumnSet& oldRow, const TJetRowId& rowId,
                                     const TJetColumnSet& newRow, TJetPendingChange& change) {
  change.IsUpdate = true;
  DecideUpdate(oldRow, rowId, newRow, TUpdateCheck::Checked, change.RemovedEntry, change.Entry);
}

void TJetIndexData::CheckEntrySize(const TJetEntry& entry) const {
  // Two node entries must fit one page, or a page holding the entry could
  // not be split.
  if (2 * (entry.StoredSize() + 4) > MaxEntriesSize)
    throw EJetError(::Format("Key of %d bytes is too long for index \"%s\" of table \"%s\"",
                             static_cast<int32_t>(entry.Key.size()), DisplayName(), Table.Name));
}

void TJetIndexData::DeleteRow(const TJetColumnSet& row, const TJetRowId& rowId) {
  TJetEntry entry;
  if (!FindRowEntry(row, rowId, entry)) return;
  if (!ChangeEntries(&entry, nullptr)) throw EJetError("Index entry was not found");
}

void TJetIndexData::GatherEntry(const TJetColumnSet& row, const TJetRowId& rowId, std::vector<TJetEntry>& entries) {
  TJetEntry entry;
  if (FindRowEntry(row, rowId, entry, false)) entries.push_back(std::move(entry));
}

void TJetIndexData::DeleteEntries(std::vector<TJetEntry>& entries) {
  if (entries.empty()) return;
  const auto before = [](const TJetEntry& a, const TJetEntry& b) { return CompareEntries(a, b) < 0; };
  if (!std::is_sorted(entries.begin(), entries.end(), before)) std::sort(entries.begin(), entries.end(), before);
  StartGathered();
  bool removed = false;
  Guarded([&] {
    removed = FPageCache->RemoveEntries(entries);
    if (removed) FPageCache->Flush();
  });
  if (removed) return;
  // An entry another writer keyed from other text than its row reads (the
  // gathered keys are built from the text as read): the half made change
  // goes, and each row's entry is looked for, by its row id where its key
  // misses, as a row's own delete finds it (DeleteRow).
  FPageCache->Discard();
  for (TJetEntry& e : entries) {
    TJetEntry stored;
    FindEntryOfRow(e, stored);
    e = std::move(stored);
  }
  std::sort(entries.begin(), entries.end(), before);
  StartGathered();
  Guarded([&] {
    if (!FPageCache->RemoveEntries(entries)) throw EJetError("Index entry was not found");
    FPageCache->Flush();
  });
}

void TJetIndexData::StartGathered() {
  Initialize();
  // Nothing is logged: the pages count as the row's own, written.
  FRowChanges.clear();
  FRowWritten = true;
  FLoggedRow = Table.Database.RowSerial();
  FEarlierPages = false;
}

void TJetIndexData::PlaceGathered(const std::optional<TJetEntry>& removed, const std::optional<TJetEntry>& added) {
  const TJetEntry* add = added ? &*added : nullptr;
  if (ChangeGathered(removed ? &*removed : nullptr, add)) return;
  // The old entry was taken as built from the text as read (Proven), and
  // another writer keyed it from other text: the entry that points at the
  // row goes, as a row's own update finds it (DecideUpdate, Checked).
  TJetEntry stored;
  FindEntryOfRow(*removed, stored);
  if (add && SameEntry(stored, *add)) return;
  if (!ChangeGathered(&stored, add)) throw EJetError("Index entry was not found");
}

void TJetIndexData::ApplyChange(TJetPendingChange& change) {
  // (An update that keeps its entry has neither: DecideUpdate.)
  const TJetEntry* removed = change.RemovedEntry ? &*change.RemovedEntry : nullptr;
  if (!ChangeEntries(removed, change.Entry ? &*change.Entry : nullptr)) throw EJetError("Index entry was not found");
  change.Committed = true;
  if (!change.IsUpdate && change.Entry && !change.HasEqualKey) ++UniqueEntryCount;
}

void TJetIndexData::UndoChange(TJetPendingChange& change) {
  change.Committed = false;
  if (!change.IsUpdate && change.Entry && !change.HasEqualKey) --UniqueEntryCount;
  const TJetEntry* added = change.Entry ? &*change.Entry : nullptr;
  const TJetEntry* removed = change.RemovedEntry ? &*change.RemovedEntry : nullptr;
  if (added) ChangeEntries(added, nullptr);
  if (removed) ChangeEntries(nullptr, removed);
}

void TJetIndexData::CommitPendingChanges(TJetPendingChange* chain) {
  TJetPendingChange* change = chain;
  try {
    for (; change; change = change->Next.get()) {
      if (change->Committed || (!change->Entry && !change->RemovedEntry)) continue;
      change->IndexData.ApplyChange(*change);
    }
  } catch (...) {
    // What the chain applied so far is taken back: the row changes no
    // index or all of them.
    RollbackPendingChanges(chain);
    throw;
  }
}

void TJetIndexData::RollbackPendingChanges(TJetPendingChange* chain) {
  for (TJetPendingChange* change = chain; change; change = change->Next.get()) {
    if (change->Committed) {
      try {
        change->IndexData.UndoChange(*change);
      } catch (const Exception&) {
        // The pages were dropped; the caller's rollback of its write
        // operation takes back what reached the journal.
      }
    }
    change->Entry.reset();
    change->RemovedEntry.reset();
  }
}

void TJetIndexData::WritePages() {
  Initialize();
  Guarded([&] { FPageCache->Flush(); });
}

void TJetIndexData::DiscardPages() { FPageCache->Discard(); }
