/*
 * Reads the B-trees of indexes through a page cache and builds the index objects from a table
 * definition. A lookup walks from the root through decoded node pages to a leaf, which is either a
 * decoded page or a kept leaf image; change counts and page stamps tell whether what is held may
 * be used again. Index data turns column values into keys and asks its cache for their position,
 * and each logical index attaches itself to one index data by number. Modified pages exist only as
 * decoded pages, so they must not be decoded again over their changes.
 */
#include "jet/index/JetIndex.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// Page cache: reading, and the version rule (JetIndexPageCache.h)

TJetIndexPageCache::TJetIndexPageCache(TJetIndexData& indexData) : IndexData(indexData) {}

// The database counts the caches that hold unwritten pages, so a cache that goes away while
// counted takes its own count back.
TJetIndexPageCache::~TJetIndexPageCache() {
  if (FCountedUnwritten) IndexData.Table.Database.CountUnwrittenIndexCache(-1);
}

void TJetIndexPageCache::CountUnwritten() {
  const bool unwritten = HasModifiedPages();
  // Only a change of state is reported, so one cache adds at most 1 to the database's count
  // however many pages it has modified.
  if (unwritten == FCountedUnwritten) return;
  FCountedUnwritten = unwritten;
  IndexData.Table.Database.CountUnwrittenIndexCache(unwritten ? 1 : -1);
}

void TJetIndexPageCache::Load(int32_t number, TSlot& slot) {
  ACCESS_ASSERT_MSG(!slot.Page || !slot.Page->Modified, "Modified index page decoded again");
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  if (!FBuffer) FBuffer = channel.NewPageBuffer();
  // The page is decoded into an object of its own, so damage raises before the slot's old page and
  // image are overwritten.
  auto page = std::make_unique<TJetDataPage>(number);
  try {
    if (number >= channel.PageCount()) throw EJetError("Page number is beyond the file");
    channel.ReadPage(*FBuffer, number);
    if (!FHollowAllowed || !ReadHollow(number, *page, *FBuffer)) ReadIndexPageImage(*page, *FBuffer, IndexData.Format);
  } catch (const EJetError& e) {
    IndexData.RaiseDamaged(number, e.Message());
  }
  page->AppendFrom = static_cast<int32_t>(page->Entries.size());
  // The slot records what the page was decoded from: its bytes, whether the journal held them, and
  // the change count and stamp at that moment. IsCurrent and CompareWithPage judge the page by
  // these alone.
  slot.Image.assign(FBuffer->Data(), FBuffer->Data() + IndexData.Format.PageSize);
  slot.InJournal = channel.Journal().Contains(number);
  slot.CheckedAt = channel.ChangeCount();
  slot.Stamp = channel.PageStamp(number);
  if (slot.Page) {
    // Decoded again in place: holders of the page object keep it.
    int32_t parent = slot.Page->ParentPage;
    // The walks down the tree set the two parent links, so both are saved across the move that
    // replaces the rest of the page.
    bool tail = slot.Page->IsTailOfParent;
    *slot.Page = std::move(*page);
    slot.Page->ParentPage = parent;
    slot.Page->IsTailOfParent = tail;
  } else {
    slot.Page = std::move(page);
  }
}

bool TJetIndexPageCache::IsCurrent(int32_t number, TSlot& slot) {
  ACCESS_ASSERT_MSG(!slot.Page->Modified, "Modified index page checked against the file");
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  const uint64_t stamp = channel.PageStamp(number);
  if (slot.Stamp == stamp) return true;
  // A new stamp alone does not condemn the decoded page. When its bytes still match, it stays, and
  // the new stamp is stored so that the next check ends at the quick comparison above.
  if (!CompareWithPage(number, slot)) return false;
  slot.Stamp = stamp;
  return true;
}

bool TJetIndexPageCache::CompareWithPage(int32_t number, TSlot& slot) {
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  const auto& images = channel.Journal().Images();
  auto it = images.find(number);
  if (it != images.end()) {
    slot.InJournal = true;
    return it->second == slot.Image;
  }
  if (number >= channel.PageCount()) return false;
  // Not in the journal and never was: the file's page, which only a
  // commit changes, and a commit writes journal images.
  if (!slot.InJournal) return true;
  // The journal held it and no longer does: committed (the file holds the
  // image) or rolled back (it holds the older one).
  if (!FBuffer) FBuffer = channel.NewPageBuffer();
  channel.ReadPage(*FBuffer, number);
  // From here on the image counts as a plain file page: if the bytes were equal, the next check
  // answers true above without reading the file.
  slot.InJournal = false;
  return std::equal(slot.Image.begin(), slot.Image.end(), FBuffer->Data());
}

// Recognises a leaf whose entries are all about to be removed, so that it need not be decoded. Its
// entries must equal, in order, the outgoing entries from FOutgoingFrom on: with FOutgoingFrom 10
// and a leaf of 4 entries, outgoing entries 10 to 13 are compared, and the list must hold at least
// 14. An empty leaf, a short list or one mismatch answers false with the page untouched, and Load
// then decodes it in full.
bool TJetIndexPageCache::ReadHollow(int32_t number, TJetDataPage& page, TJetByteBuffer& buffer) {
  ACCESS_ASSERT_MSG(FOutgoing, "Hollow leaf read outside RemoveEntries");
  if (buffer.Size() < 1 || buffer.Data()[0] != JetPageIndexLeaf) return false;
  // The image a walk of the rows to delete left, or the page's own.
  const TJetLeafImage* kept = CurrentLeafImage(number);
  TJetLeafImage read;
  if (!kept) read.Read(buffer, IndexData.Format);
  const TJetLeafImage& image = kept ? *kept : read;
  const std::vector<TJetEntry>& outgoing = *FOutgoing;
  const size_t count = static_cast<size_t>(image.EntryCount());
  if (count == 0 || FOutgoingFrom + count > outgoing.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const TJetEntry& entry = outgoing[FOutgoingFrom + i];
    if (entry.Key.empty() || image.Compare(static_cast<int32_t>(i), entry) != 0) return false;
  }
  page.IsLeaf = true;
  page.PrevPage = image.PrevPage;
  page.NextPage = image.NextPage;
  // The page keeps an empty entry list although the stored leaf has entries; these fields remember
  // which run of outgoing entries stands for them.
  FHollowPage = number;
  FHollowFrom = FOutgoingFrom;
  FHollowCount = count;
  return true;
}

TJetDataPage* TJetIndexPageCache::GetPage(int32_t number) {
  if (number <= 0) return nullptr;
  uint64_t change = IndexData.Table.Database.PageChannel().ChangeCount();
  auto it = FPages.find(number);
  if (it != FPages.end()) {
    TSlot& slot = it->second;
    slot.UsedAt = ++FUseClock;
    // A modified page is newer than the file and is handed out unchecked. Another page is checked
    // once per change count; a stale one is decoded again in the same object, so pointers to it
    // stay valid, and the version rises because its entries may have moved.
    if (!slot.Page->Modified && slot.CheckedAt != change) {
      if (!IsCurrent(number, slot)) {
        Load(number, slot);
        ++FVersion;
      }
      slot.CheckedAt = change;
    }
    return slot.Page.get();
  }
  // The slot enters the map only after Load has succeeded, so a damaged page leaves no slot
  // without a page behind.
  TSlot slot;
  Load(number, slot);
  slot.UsedAt = ++FUseClock;
  TJetDataPage* result = slot.Page.get();
  FPages.emplace(number, std::move(slot));
  return result;
}

// Unlike GetPage, this does not decode anything. A stale page is dropped, which ends the life of
// pointers to it, and null tells the caller that nothing current is held.
TJetDataPage* TJetIndexPageCache::FindCurrentPage(int32_t number) {
  auto it = FPages.find(number);
  if (it == FPages.end()) return nullptr;
  TSlot& slot = it->second;
  uint64_t change = IndexData.Table.Database.PageChannel().ChangeCount();
  if (slot.Page->Modified || slot.CheckedAt == change) return slot.Page.get();
  if (IsCurrent(number, slot)) {
    slot.CheckedAt = change;
    return slot.Page.get();
  }
  FPages.erase(it);
  ++FVersion;
  return nullptr;
}

TJetDataPage& TJetIndexPageCache::GetRootPage() {
  TJetDataPage* root = GetPage(IndexData.RootPage);
  if (!root) IndexData.RaiseDamaged(IndexData.RootPage, "Invalid root page");
  root->ParentPage = 0;
  return *root;
}

TJetIndexPageCache::TPath TJetIndexPageCache::FindPath(const TJetEntry& entry) {
  TPath path;
  path.reserve(8);
  FindPathInto(entry, path);
  return path;
}

// Chooses the child whose range covers the entry. On return i is the index of the child taken, or
// the entry count when that is the child tail; path steps and EstimateRank use it.
int32_t TJetIndexPageCache::ChildFor(const TJetDataPage& page, const TJetEntry& entry, int32_t& i) {
  int32_t count = static_cast<int32_t>(page.Entries.size());
  i = page.FindEntry(entry);
  // Without an exact match FindEntry answers the insertion index i as -i - 1. An answer of -3
  // becomes 2, the first entry above the key, and its child is the one that can hold the key.
  if (i < 0) i = -i - 1;
  // Past every entry: the child tail, or the last child when there is
  // none (an entry beyond the index's last key still finds a leaf).
  if (i < count) return page.Entries[static_cast<size_t>(i)].ChildPage;
  if (page.HasChildTail()) return page.ChildTailPage;
  if (count > 0) return page.Entries[static_cast<size_t>(i = count - 1)].ChildPage;
  IndexData.RaiseDamaged(page.PageNumber, "Node page without entries");
}

void TJetIndexPageCache::FindPathInto(const TJetEntry& entry, TPath& path) {
  // A write takes the pages as they are: the trim a commit left due is
  // not made.
  FTrimDue = false;
  path.clear();
  TJetDataPage* page = &GetRootPage();
  while (!page->IsLeaf) {
    int32_t i = 0;
    const int32_t child = ChildFor(*page, entry, i);
    // The step is pushed before the check below, so a page that names itself as its child is
    // caught too.
    path.push_back({page, i});
    // The path so far holds every page visited: a few levels.
    for (const TPathStep& step : path)
      if (step.Page->PageNumber == child)
        IndexData.RaiseDamaged(page->PageNumber, ::Format("Index page %d is reached twice", child));
    TJetDataPage* next = GetPage(child);
    if (!next) IndexData.RaiseDamaged(page->PageNumber, ::Format("Invalid child page %d", child));
    // GetPage does not set these links: a page fetched without a walk has whatever links an
    // earlier walk left.
    next->ParentPage = page->PageNumber;
    next->IsTailOfParent = child == page->ChildTailPage;
    page = next;
  }
  // The index -1 marks the leaf step, where no child is chosen. A path thus has at least one step
  // and ends in the leaf, which FindLeafPage relies on.
  path.push_back({page, -1});
}

TJetIndexPosition TJetIndexPageCache::FindPosition(const TJetEntry& entry) {
  TrimIfDue();
  // Down the node pages as FindPathInto goes; the leaf as GetForRead
  // gives it, without decoding it.
  TJetDataPage* page = &GetRootPage();
  // When the root is itself a leaf the loop does not run, and the search below uses the root
  // directly.
  TJetIndexPageRef leaf{page, nullptr};
  int32_t number = page->PageNumber;
  FVisited.clear();
  while (!page->IsLeaf) {
    int32_t i = 0;
    const int32_t child = ChildFor(*page, entry, i);
    FVisited.push_back(page->PageNumber);
    if (std::find(FVisited.begin(), FVisited.end(), child) != FVisited.end())
      IndexData.RaiseDamaged(page->PageNumber, ::Format("Index page %d is reached twice", child));
    leaf = GetForRead(child);
    if (!leaf) IndexData.RaiseDamaged(page->PageNumber, ::Format("Invalid child page %d", child));
    number = child;
    // A leaf image ends the walk here: it has no decoded page, so leaf.Page is null and the parent
    // links below cannot be set.
    if (leaf.Leaf) break;
    leaf.Page->ParentPage = page->PageNumber;
    leaf.Page->IsTailOfParent = child == page->ChildTailPage;
    page = leaf.Page;
  }
  TJetIndexPosition p;
  p.Page = number;
  int32_t i = leaf.FindEntry(entry);
  p.Between = i < 0;
  // An answer of -4 means no exact match and gives Between with EntryIndex 3, the place where the
  // entry would go in.
  p.EntryIndex = i < 0 ? -i - 1 : i;
  return p;
}

// Estimates which share of the index, from 0 to 1, sorts before the entry, reading one path and
// taking the children of a node as equally full. If the root has 4 children and the walk takes
// child 2, width is 0.25 and before is 0.5; position 5 of 10 in the leaf then adds 0.125, giving
// 0.625.
double TJetIndexPageCache::EstimateRank(const TJetEntry& entry) {
  TrimIfDue();
  TJetDataPage* page = &GetRootPage();
  TJetIndexPageRef leaf{page, nullptr};
  double before = 0, width = 1;
  FVisited.clear();
  while (!page->IsLeaf) {
    int32_t i = 0;
    const int32_t child = ChildFor(*page, entry, i);
    const int32_t children = static_cast<int32_t>(page->Entries.size()) + (page->HasChildTail() ? 1 : 0);
    width /= std::max(children, 1);
    before += width * i;
    FVisited.push_back(page->PageNumber);
    if (std::find(FVisited.begin(), FVisited.end(), child) != FVisited.end())
      IndexData.RaiseDamaged(page->PageNumber, ::Format("Index page %d is reached twice", child));
    leaf = GetForRead(child);
    if (!leaf) IndexData.RaiseDamaged(page->PageNumber, ::Format("Invalid child page %d", child));
    if (leaf.Leaf) break;
    page = leaf.Page;
  }
  if (!leaf.IsLeaf()) return before;
  const int32_t count = leaf.EntryCount();
  // An empty leaf adds nothing, and the division below needs a count above zero.
  if (count == 0) return before;
  const int32_t i = leaf.FindEntry(entry);
  return std::clamp(before + width * (i < 0 ? -i - 1 : i) / count, 0.0, 1.0);
}

// A decoded page goes before a leaf image, because only the decoded one can hold unwritten
// changes. The answer carries one of the two, or neither for a page number of 0 or less.
TJetIndexPageRef TJetIndexPageCache::GetForRead(int32_t number) {
  if (number <= 0) return {};
  TrimIfDue();
  // (No look-up when nothing is decoded: a read-only walk holds images.)
  if (!FPages.empty() && FPages.count(number)) return {GetPage(number), nullptr};
  if (const TJetLeafImage* leaf = CurrentLeafImage(number)) return {nullptr, leaf};
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  if (!FBuffer) FBuffer = channel.NewPageBuffer();
  try {
    if (number >= channel.PageCount()) throw EJetError("Page number is beyond the file");
    channel.ReadPage(*FBuffer, number);
  } catch (const EJetError& e) {
    IndexData.RaiseDamaged(number, e.Message());
  }
  // A node page is decoded, as the writes need it.
  if (FBuffer->GetByteAt(0) != JetPageIndexLeaf) return {GetPage(number), nullptr};
  // The leaf's bytes are still in FBuffer, where KeepLeafImage expects them.
  return {nullptr, &KeepLeafImage(number)};
}

// (Flattened: every step and probe of a walk asks it.)
[[gnu::flatten]] TJetIndexPageRef TJetIndexPageCache::HeldLeaf(int32_t number) {
  // Answers only from what is held already and does not fetch the leaf; an empty answer means it
  // is absent or was dropped as stale.
  TrimIfDue();
  if (!FPages.empty() && FPages.count(number)) return {FindCurrentPage(number), nullptr};
  return {nullptr, CurrentLeafImage(number)};
}

const TJetLeafImage* TJetIndexPageCache::CurrentLeafImage(int32_t number) {
  const TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  // No page changed since: no stamp either.
  if (number == FLastLeafPage && FLastLeafChange == channel.ChangeCount()) return FLastLeaf;
  // The shortcut is cleared first, so that no exit with null leaves it pointing at an erased
  // image.
  FLastLeafPage = 0;
  auto found = FLeafOf.find(number);
  if (found == FLeafOf.end()) return nullptr;
  auto copy = found->second;
  // An image is dropped as soon as its stamp differs, without the byte comparison a decoded page
  // gets.
  if (copy->Stamp != channel.PageStamp(number)) {
    FLeafBytes -= copy->Bytes;
    FLeafOf.erase(found);
    FLeaves.erase(copy);
    ++FVersion;
    return nullptr;
  }
  // Moving the image to the front keeps the list in order of use, so the back is the one to evict.
  // Splicing leaves the iterators in FLeafOf valid.
  FLeaves.splice(FLeaves.begin(), FLeaves, copy);
  FLastLeafPage = number;
  FLastLeafChange = channel.ChangeCount();
  FLastLeaf = &copy->Leaf;
  return FLastLeaf;
}

// Needs the page's bytes in FBuffer. The reference it returns holds until the image is evicted,
// reused or found stale, so it should not be kept across further leaf reads.
const TJetLeafImage& TJetIndexPageCache::KeepLeafImage(int32_t number) {
  TJetPageChannel& channel = IndexData.Table.Database.PageChannel();
  // An image may be dropped or its storage taken for this one.
  FLastLeafPage = 0;
  // The least recently used image's storage serves the new one when the
  // images hold their most.
  if (FLeafBytes >= LeafImageBytes && !FLeaves.empty()) {
    // The old image's bytes and map entry are taken off while the node still holds its old page
    // number, which is overwritten further down.
    FLeafBytes -= FLeaves.back().Bytes;
    FLeafOf.erase(FLeaves.back().Page);
    FLeaves.splice(FLeaves.begin(), FLeaves, std::prev(FLeaves.end()));
  } else {
    FLeaves.emplace_front();
  }
  TLeafCopy& copy = FLeaves.front();
  try {
    copy.Leaf.Read(*FBuffer, IndexData.Format);
  } catch (const EJetError& e) {
    // At this point the node is in neither the map nor the byte total, so taking it off the list
    // is all the clean-up needed.
    FLeaves.pop_front();
    IndexData.RaiseDamaged(number, e.Message());
  }
  copy.Page = number;
  copy.Stamp = channel.PageStamp(number);
  copy.Bytes = copy.Leaf.MemorySize();
  FLeafBytes += copy.Bytes;
  FLeafOf[number] = FLeaves.begin();
  // The new image may be larger than the one it replaced, so others may have to go as well. The
  // size test spares the newest image, which the caller is about to receive, even if it alone
  // passes the limit.
  while (FLeafBytes > LeafImageBytes && FLeaves.size() > 1) {
    FLeafBytes -= FLeaves.back().Bytes;
    FLeafOf.erase(FLeaves.back().Page);
    FLeaves.pop_back();
  }
  return copy.Leaf;
}

TJetDataPage& TJetIndexPageCache::FindLeafPage(const TJetEntry& entry) { return *FindPath(entry).back().Page; }

// A stored child tail names a page but no key, so its entry is made from the last entry on the
// right edge below it. If the tail is node 20 and its own tail is leaf 31, the new entry takes the
// last key of page 31 but points to page 20. It must run once per decoded page, as an entry
// already present raises an error.
void TJetIndexPageCache::ResolveChildTail(TJetDataPage& page) {
  if (!page.HasChildTail()) return;
  if (page.ChildTailEntry) IndexData.RaiseDamaged(page.PageNumber, "Invalid child tail entry");
  // The tail's last entry is its own child tail's last entry when it is a
  // node: follow the right edge down, bounded by the visited pages.
  std::set<int32_t> visited{page.PageNumber};
  int32_t number = page.ChildTailPage;
  while (true) {
    if (!visited.insert(number).second)
      IndexData.RaiseDamaged(page.PageNumber, ::Format("Index page %d is reached twice", number));
    TJetDataPage* child = GetPage(number);
    if (!child) IndexData.RaiseDamaged(page.PageNumber, ::Format("Invalid child tail page %d", number));
    if (child->IsLeaf || !child->HasChildTail()) {
      const TJetEntry* last = child->LastEntry();
      if (!last) IndexData.RaiseDamaged(number, "Child tail page has no entries");
      page.ChildTailEntry = std::make_unique<TJetEntry>(TJetEntry::CreateNodeEntry(*last, page.ChildTailPage));
      return;
    }
    number = child->ChildTailPage;
  }
}

// Drops the decoded pages together with their unwritten changes, so pointers to them end here.
// Leaf images stay, since their stamps are checked at each use.
void TJetIndexPageCache::Clear() {
  FOwnedMap.reset();
  FPages.clear();
  FModified.clear();
  FReleased.clear();
  FAllocated.clear();
  // This comes after the lists are emptied, so that the database's count falls if this cache was
  // in it.
  CountUnwritten();
  ++FVersion;
}

// Trims the least recently used leaves, but does nothing while modified pages are held, whose
// changes would be lost. With a limit of 100 and 130 pages held, keep is 75 and the 55 leaves used
// longest ago go.
void TJetIndexPageCache::Refresh(size_t limit) {
  if (FPages.size() <= limit || HasModifiedPages()) return;
  if (limit == 0) {
    Clear();
    return;
  }
  // Down to three quarters of the limit, so that trimming is rare.
  const size_t keep = limit - limit / 4;
  std::vector<std::pair<uint64_t, int32_t>> leaves;
  for (const auto& [number, slot] : FPages)
    if (slot.Page->IsLeaf && number != IndexData.RootPage) leaves.emplace_back(slot.UsedAt, number);
  // The root and the node pages are not dropped singly. If they alone exceed keep, everything
  // goes; otherwise there are at least as many leaves as drop asks for, which the partial sort
  // below depends on.
  if (FPages.size() - leaves.size() > keep) {
    Clear();
    return;
  }
  const size_t drop = FPages.size() - keep;
  // Only the split matters, not the order: the smallest UsedAt values end up in the first drop
  // places.
  std::nth_element(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(drop - 1), leaves.end());
  for (size_t i = 0; i < drop; ++i) FPages.erase(leaves[i].second);
  ++FVersion;
}

void TJetIndexPageCache::Discard() {
  Clear();
  FAddedSinceCommit = 0;
}

void TJetIndexPageCache::AfterCommit() {
  // After more additions than CommittedPageLimit the cache is emptied at once. After fewer, the
  // trim waits for the next read, so a write that follows directly still finds its pages.
  const bool loaded = FAddedSinceCommit > CommittedPageLimit;
  FAddedSinceCommit = 0;
  if (!loaded) {
    TrimBeforeNextRead();
    return;
  }
  FTrimDue = false;
  Refresh(0);
}

// ---------------------------------------------------------------------------
// Index data

TJetIndexData::TJetIndexData(TJetTable& table, TJetByteBuffer& definition, int32_t number)
    : Table(table), Format(table.Format), Number(number),
      FPageCache(std::make_unique<TJetIndexPageCache>(*this)) {
  const TJetFormat& f = table.Format;
  int32_t entry = f.IndexDefinitionsOffset + number * f.IndexDefinitionSize;
  UniqueEntryCountOffset = entry + 4;
  UniqueEntryCount = definition.GetIntAt(UniqueEntryCountOffset);
  // The entry area is limited by the room behind the mask and by the mask itself, which has one
  // bit per byte. For instance, a 4096-byte page with a 453-byte mask at offset 27 gives the
  // smaller of 3616 and 3624, so 3616.
  MaxEntriesSize = std::min(f.PageSize - f.IndexEntryMaskOffset - f.IndexEntryMaskSize, f.IndexEntryMaskSize * 8);
}

TJetIndexData::~TJetIndexData() = default;

void TJetIndexData::ReadDefinition(TJetByteBuffer& b, const TJetColumns& columns) {
  const TJetFormat& f = Table.Format;
  int32_t start = b.Position();
  b.CheckRange(start, f.IndexColumnBlockSize);
  int32_t p = start + f.SkipBeforeIndex;
  // The block has ten column slots of three bytes. An unused slot (0xFFFF) is skipped without
  // ending the loop, because p must pass all ten to reach the usage map pointer.
  for (int i = 0; i < 10; ++i) {
    uint16_t number = b.GetWordAt(p);
    uint8_t order = b.GetByteAt(p + 2);
    p += 3;
    if (number == 0xFFFF) continue;
    TJetColumn* c = FindColumnByNumber(columns, number);
    if (!c)
      Table.RaiseDamagedDefinition(
          ::Format("index #%d names column number %d, which the table does not have", Number, number));
    Columns.push_back(IndexColumn{c, (order & 1) != 0, order});
  }
  UsageMapPointer = b.GetIntAt(p);
  RootPage = b.GetIntAt(p + 4);
  p += 8 + f.SkipBeforeIndexFlags;
  IndexFlags = b.GetByteAt(p);
  // The position is set from the block's start rather than from p, so bytes behind the flags are
  // passed over as well.
  b.SetPosition(start + f.IndexColumnBlockSize);
}

std::string TJetIndexData::DisplayName() const {
  if (!LogicalIndexes.empty() && !LogicalIndexes.front()->Name.empty()) return LogicalIndexes.front()->Name;
  return ::Format("#%d", Number);
}

void TJetIndexData::RaiseDamaged(int32_t page, const std::string& message) const {
  throw EJetError(::Format("Damaged index \"%s\" of table \"%s\", page %d: %s", DisplayName(), Table.Name, page,
                         message));
}

void TJetIndexData::Initialize() {
  FPageCache->Refresh();
  if (FInitialized) return;
  FPageCache->GetRootPage();
  // Set only once the root page has loaded, so a damaged root is reported again at the next use.
  // The cache trim above runs on every call.
  FInitialized = true;
}

// Joins the column keys in index order, whatever the order of the pattern, and takes the first
// value when a name occurs twice. A pattern without values gives an empty key instead of an error.
// For two columns, a value followed by the high marker gives the first column's key and then FF.
TBytes TJetIndexData::BuildKey(const TJetColumnSet& pattern, TJetKeyInfo* info) const {
  TBytes key;
  if (pattern.Count() == 0) return key;
  for (const IndexColumn& c : Columns) {
    const TJetValue* v = nullptr;
    for (const auto& e : pattern.Entries)
      if (AsciiSameText(e.Name, c.Column->Name)) {
        v = &e.Value;
        break;
      }
    if (!v) throw EJetError(::Format("Pattern has no value for index column \"%s\"", c.Column->Name));
    if (v->TypeCode == JetKeyMarkerLow) key.push_back(0x00);
    else if (v->TypeCode == JetKeyMarkerHigh) key.push_back(0xFF);
    else WriteColumnKey(*c.Column, c.OrderFlags, *v, key, info);
  }
  return key;
}

TBytes TJetIndexData::BuildRowKey(TJetRowState& state, const TJetRowId& rowId, TJetKeyInfo* info,
                                  bool otherZeros) const {
  TBytes key;
  for (const IndexColumn& c : Columns) {
    TJetValue v = Table.GetRowValue(state, rowId, *c.Column);
    // Swaps 0.0 and -0.0. They compare equal as numbers, so the sign has to be read with signbit.
    if (otherZeros && HasTwoZeroKeys(*c.Column, v)) v.Float = std::signbit(v.Float) ? 0.0 : -0.0;
    if (c.Column->TypeCode == jtText && Format.EngineType == jtJet3 && !v.IsNull()) {
      TBytes stored = Table.ReadColumnBytes(state, *c.Column);
      WriteColumnKey(*c.Column, c.OrderFlags, v, key, info, &stored);
    } else {
      WriteColumnKey(*c.Column, c.OrderFlags, v, key, info);
    }
  }
  return key;
}

TJetIndexPosition TJetIndexData::FindPosition(const TJetEntry& entry) {
  Initialize();
  return FPageCache->FindPosition(entry);
}

// Goes straight to the page channel with a buffer of its own, so changes still unwritten in the
// page cache do not show in the result.
void TJetIndexData::ReadIndexPage(TJetDataPage& page) {
  TJetPageChannel& channel = Table.Database.PageChannel();
  if (!FPageBuffer) FPageBuffer = channel.NewPageBuffer();
  try {
    if (page.PageNumber >= channel.PageCount()) throw EJetError("Page number is beyond the file");
    channel.ReadPage(*FPageBuffer, page.PageNumber);
    ReadIndexPageImage(page, *FPageBuffer, Format);
  } catch (const EJetError& e) {
    RaiseDamaged(page.PageNumber, e.Message());
  }
}

void TJetIndexData::BuildPageImage(TJetByteBuffer& buffer, const TJetDataPage& page) const {
  BuildIndexPageImage(buffer, page, Table.DefinitionPage, Format);
}

// ---------------------------------------------------------------------------
// Logical indexes

TJetIndex::TJetIndex(const TJetTable& table, TJetByteBuffer& b,
                     std::vector<std::unique_ptr<TJetIndexData>>& datas) {
  const TJetFormat& f = table.Format;
  int32_t start = b.Position();
  b.CheckRange(start, f.IndexInfoBlockSize);
  int32_t p = start + f.SkipBeforeIndexSlot;
  IndexNumber = b.GetIntAt(p);
  IndexDataNumber = b.GetIntAt(p + 4);
  RelatedTableType = b.GetByteAt(p + 8);
  RelatedIndexNumber = b.GetIntAt(p + 9);
  RelatedTablePage = b.GetIntAt(p + 13);
  CascadeUpdates = (b.GetByteAt(p + 17) & 1) != 0;
  uint8_t deleteRule = b.GetByteAt(p + 18);
  // The two bits are read apart: a rule byte of 1 cascades, 2 sets Null, 3 sets both flags and 0
  // neither.
  CascadeDeletes = (deleteRule & 1) != 0;
  CascadeNull = (deleteRule & 2) != 0;
  IndexType = b.GetByteAt(p + 19);
  b.SetPosition(start + f.IndexInfoBlockSize);
  // The number comes from the file, so it is checked before it is used to index the list.
  if (IndexDataNumber < 0 || IndexDataNumber >= static_cast<int32_t>(datas.size()))
    table.RaiseDamagedDefinition(::Format("logical index #%d names real index #%d, which the table does not have "
                                          "(it has %d)", IndexNumber, IndexDataNumber,
                                          static_cast<int32_t>(datas.size())));
  Data = datas[static_cast<size_t>(IndexDataNumber)].get();
  // The real index keeps a plain pointer to this object, so the logical index must stay at its
  // address for as long as that list is used.
  Data->LogicalIndexes.push_back(this);
  // One primary key among the logical indexes is enough to make the shared real index count as
  // unique, even without its unique flag.
  if (IsPrimaryKey()) Data->IsPrimaryKeyBacked = true;
}

int32_t TJetIndex::IndexOfColumn(const std::string& name) const {
  for (size_t i = 0; i < Data->Columns.size(); ++i)
    if (AsciiSameText(Data->Columns[i].Column->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

TJetColumn* TJetIndex::FindColumn(const std::string& name) const {
  int32_t i = IndexOfColumn(name);
  return i < 0 ? nullptr : GetColumn(i);
}

TJetIndex* FindReferencedIndex(const TJetIndex& index) {
  // No relationship is an ordinary answer and gives null; a relationship with a missing or
  // mismatched end raises instead.
  if (!index.HasReference()) return nullptr;
  TJetTable& table = index.Table();
  TJetTable* other = table.Database.ReadTable("", index.RelatedTablePage);
  if (!other) throw EJetError(::Format("Reference to missing table from index \"%s\"", index.Name));
  TJetIndex* related = nullptr;
  for (const auto& i : other->Indexes)
    if (i->IndexNumber == index.RelatedIndexNumber) related = i.get();
  if (!related)
    throw EJetError(::Format("Reference to missing index %d on table \"%s\"", index.RelatedIndexNumber, other->Name));
  // The other end must point back. If index 2 of the table defined at page 40 names index 5 of the
  // table at page 60, that index 5 must name page 40 and index 2.
  if (!related->HasReference() || related->RelatedTablePage != table.DefinitionPage ||
      related->RelatedIndexNumber != index.IndexNumber)
    throw EJetError(::Format("Found unexpected reference index \"%s\" on table \"%s\"", related->Name, other->Name));
  return related;
}
