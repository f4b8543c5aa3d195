// The index page cache: the decoded pages of one index, kept current
// against the page channel, and the tree maintenance of row writes.
// Reading and the version rule are in JetIndex.cpp, tree maintenance and
// Flush in JetIndexWrite.cpp; the page layout is docs/file-format.md,
// index pages.
//
// THE VERSION RULE
//
// 1. A slot holds a decoded page and the image it was decoded from (or
//    written as), and CheckedAt: the page channel's ChangeCount() when the
//    slot was last found current. The channel moves ChangeCount() whenever
//    a page image may have changed (a page written, allocated or released,
//    a write operation finished with pages, a savepoint rolled back, the
//    file size reset).
// 2. An unmodified slot whose CheckedAt equals ChangeCount() is used as it
//    is. When the count has moved, its image is compared with the page's
//    current bytes: the journal's image; the file's when the journal no
//    longer holds a page it held (committed or rolled back); none needed
//    when the page was never in the journal (only a commit changes the
//    file, and a commit writes journal images). A page that differs is
//    decoded again in place (GetPage) or dropped (FindCurrentPage). A slot
//    whose Stamp still equals the channel's PageStamp() of its page is
//    current without a comparison: that page has not changed since.
// 3. A modified page is never checked, decoded again or dropped: it is what
//    the index is until Flush writes it (its slot then checked at the count
//    after the write) or Discard drops every page after a failure.
// 4. Version() moves with every change of a page's content that the cache
//    makes or finds: a page decoded again or dropped, every page marked
//    modified or appended to, every Flush, Discard and Refresh that drops
//    pages.
//    A position (TJetIndexPosition: page number and entry index) taken at
//    version V may be used only while Version() is still V and
//    FindCurrentPage answers its page; otherwise the holder locates its
//    entry again by key and row id (TJetIndexCursor::PositionOfCurrent).
// 5. A page object stays the same object while its slot is held, but
//    holders keep page numbers, not pointers, across calls: Refresh,
//    Discard and Flush may drop every slot.
//
// THE READ PATH
//
// Searches and walks (FindPosition, GetForRead, HoldsCurrentLeaf) take a
// leaf the cache holds decoded as it is; any other leaf they keep as a
// TJetLeafImage, not decoded, beside the slots: a random search of a large
// index then costs a binary search of the image instead of decoding the
// page. An image is current while the channel's PageStamp() of its page
// is the one it was read at; one found otherwise is dropped (moving
// Version()). The images are held most recently used first, together at
// most LeafImageBytes; node pages are decoded into slots, as for writes.
//
// The entries assert the rule where it is cheap: decoding a slot again
// and checking it against the file require an unmodified page; marking a
// page modified requires the cache's own page object.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/index/JetIndexPage.h"

class TJetIndexData;
class TJetUsageMap;

// A place among the entries of a leaf page, kept by page number (never by
// pointer): the entry at EntryIndex, or with Between set the gap before it.
struct TJetIndexPosition {
  int32_t Page = 0;
  int32_t EntryIndex = 0;
  bool Between = false;
};

// A page as the read path sees it: a page the cache holds decoded (a leaf
// or a node), or a leaf image; neither for none.
struct TJetIndexPageRef {
  TJetDataPage* Page = nullptr;
  const TJetLeafImage* Leaf = nullptr;

  explicit operator bool() const { return Page || Leaf; }
  bool IsLeaf() const { return Leaf || (Page && Page->IsLeaf); }
  // For a leaf:
  int32_t EntryCount() const { return Leaf ? Leaf->EntryCount() : static_cast<int32_t>(Page->Entries.size()); }
  int32_t PrevPage() const { return Leaf ? Leaf->PrevPage : Page->PrevPage; }
  int32_t NextPage() const { return Leaf ? Leaf->NextPage : Page->NextPage; }
  int32_t FindEntry(const TJetEntry& probe) const { return Leaf ? Leaf->FindEntry(probe) : Page->FindEntry(probe); }
  // CompareEntries(entry i, probe).
  int Compare(int32_t i, const TJetEntry& probe) const {
    return Leaf ? Leaf->Compare(i, probe) : CompareEntries(Page->Entries[static_cast<size_t>(i)], probe);
  }
  // Entry i's row id, its key not decoded.
  TJetRowId RowIdAt(int32_t i) const {
    return Leaf ? Leaf->RowIdAt(i) : Page->Entries[static_cast<size_t>(i)].RowId;
  }
  // Entry i: the decoded page's own, or the image's decoded into `scratch`.
  const TJetEntry& Entry(int32_t i, TJetEntry& scratch) const {
    if (!Leaf) return Page->Entries[static_cast<size_t>(i)];
    Leaf->GetEntry(i, scratch);
    return scratch;
  }
};

// The pages of one index that have been read, and the tree maintenance of
// row writes (the version rule: see the top of this file).
//
// Writes change pages in memory (marked modified), split pages that grew
// too large and release pages that became empty, along the path from the
// root to the leaf they touch; Flush then writes the changed pages into
// the running write operation.
class TJetIndexPageCache {
public:
  explicit TJetIndexPageCache(TJetIndexData& indexData);
  ~TJetIndexPageCache();

  TJetIndexData& IndexData;

  // One step of a path from the root: the page and, for a node page, the
  // index of the child taken (the number of its entries for the child
  // tail); -1 at the leaf.
  struct TPathStep {
    TJetDataPage* Page;
    int32_t Child;
  };
  using TPath = std::vector<TPathStep>;

  // The page; nullptr for a number of 0 or less. A page that fails to read
  // does not enter the cache.
  TJetDataPage* GetPage(int32_t number);
  // The cached page when it is still what the file holds; else nullptr
  // (a changed page is dropped, never read here).
  TJetDataPage* FindCurrentPage(int32_t number);
  TJetDataPage& GetRootPage();
  // The read path (see the top of this file). The page as the cache holds
  // it, else, for a leaf, its image (read when missing); the ref is valid
  // until the next call of the cache.
  TJetIndexPageRef GetForRead(int32_t number);
  // Whether the cache holds the page, decoded or as an image, and it is
  // still what the file holds (one that is not is dropped, never read).
  bool HoldsCurrentLeaf(int32_t number) { return static_cast<bool>(HeldLeaf(number)); }
  // The same page as GetForRead answers it when the cache holds it so;
  // none (and nothing read) otherwise.
  TJetIndexPageRef HeldLeaf(int32_t number);
  // The leaf position of the entry: its index there, or its insertion
  // index with Between set.
  TJetIndexPosition FindPosition(const TJetEntry& entry);
  // Where the entry would stand among all the index's entries, as a share
  // of them (0: before the first, 1: after the last), estimated on the way
  // down as FindPosition goes: each node page's children taken as equal
  // shares of it, the leaf's entries as equal shares of the leaf. Exact for
  // a tree of one leaf; off where pages hold very different counts.
  double EstimateRank(const TJetEntry& entry);
  // The most the leaf images of one index hold together: 64 MB, the leaves
  // of some six million Long keys (a leaf of 4 KB is kept in about 5 KB,
  // where its decoded page takes some 45 KB). Searches over a larger
  // index read the leaves they miss again.
  static constexpr size_t LeafImageBytes = size_t(64) << 20;
  size_t LeafImageCount() const { return FLeaves.size(); }
  // The leaf that holds the entry or would hold it.
  TJetDataPage& FindLeafPage(const TJetEntry& entry);
  // The pages from the root down to that leaf.
  TPath FindPath(const TJetEntry& entry);
  // Gives a node page its child tail entry (the last entry of its child
  // tail page); "Invalid child tail entry" when it has one already.
  void ResolveChildTail(TJetDataPage& page);
  // When more than `limit` pages are held and none is modified, drops the
  // leaf pages used longest ago (node pages serve every search and stay),
  // or every page when that is not enough or `limit` is 0. Called between
  // operations, never while a caller holds page pointers.
  static constexpr size_t DefaultPageLimit = 4096;
  // The limit after a commit (TJetDatabase::ReleaseIndexPages): reads take
  // the leaves as images, which are compact.
  static constexpr size_t CommittedPageLimit = 256;
  void Refresh(size_t limit = DefaultPageLimit);
  // After a commit: the next read (FindPosition, GetForRead, HeldLeaf)
  // trims the pages to CommittedPageLimit first, unless a write searches
  // the index before it. Writes spread over many commits keep finding
  // their leaves parsed; reads after a large write find few.
  void TrimBeforeNextRead() { FTrimDue = true; }
  // After a commit. A transaction that added more than CommittedPageLimit
  // pages to the index (a load) left its pages parsed one after the
  // other, and few of them are wanted parsed again: every page goes now,
  // so that the commit frees them (thousands of parsed pages take tens of
  // milliseconds to free) and not the first read after it. The node pages
  // go too: their entries, made one by one as the leaves split, lie among
  // the freed leaves and would keep the allocator's free memory in
  // thousands of pieces, which the first larger allocation after the
  // commit then sorts (milliseconds); a read decodes the few it needs
  // again. Otherwise the trim waits for that read (TrimBeforeNextRead).
  void AfterCommit();
  uint64_t Version() const { return FVersion; }
  size_t CachedPageCount() const { return FPages.size(); }

  // Inserts a leaf entry; EJetError "Index commit error" when the very
  // entry (key and row id) is present.
  void AddEntry(const TJetEntry& entry);
  // FindPath, and in `index` the entry's place in the leaf (FindEntry's
  // answer); both remembered for the next AddEntry or RemoveEntry of the
  // same entry (a row's check before its change), which takes them while
  // no page of the path changed instead of searching again. The last two
  // paths found are remembered: a change checks the entry it removes and
  // the one it adds before it makes either.
  TPath& FindPathFor(const TJetEntry& entry, int32_t& index);
  // Removes the leaf entry with the probe's key and row id and answers it;
  // false when there is none. `lastOf` receives the leaf's page number when
  // the entry was the last of a leaf that keeps entries (its node entries
  // above now repeat the entry before it), else 0. A removal that changes
  // its leaf alone (not its last entry) keeps the other remembered path,
  // whose place in that leaf moves with it: the path is the one a search
  // would find now.
  bool RemoveEntry(const TJetEntry& probe, TJetEntry* removed = nullptr, int32_t* lastOf = nullptr);
  // Takes back such a removal: the entry goes back at the end of that leaf,
  // where a search for it would no longer lead (it sorts after every node
  // entry of the leaf now), and the node entries above follow it again.
  void RestoreLastEntry(const TJetEntry& entry, int32_t leaf);
  // Removes the leaf entries with those keys and row ids, given in index
  // order (CompareEntries): each run of them that lies side by side in one
  // leaf goes out at once. False for one the index lacks (the pages then
  // hold a partial change, to be discarded).
  bool RemoveEntries(const std::vector<TJetEntry>& sorted);
  // Changes one entry of the leaf at the end of the path (juADD inserts
  // before Position, juREMOVE takes the entry at Position out and answers
  // it), keeping the node entries above in step and releasing a page that
  // became empty; then splits the pages of the path that grew too large.
  enum TJetUpdateType : uint8_t { juADD, juREMOVE };
  TJetEntry UpdateEntry(TPath& path, int32_t position, const TJetEntry* entry, TJetUpdateType type);
  // Takes the entries [first, end) out of the leaf at the end of the path
  // (the first into *removed when given), as UpdateEntry takes one out.
  void TakeOutOfLeaf(TPath& path, size_t first, size_t end, TJetEntry* removed);
  // Splits `page`, a page at `level` of the path (or a sibling of it): its
  // first entries, about half their stored size, move to a new page linked
  // before it, and the parent (the path's page one level up) gains an
  // entry for the new page, which is answered. "Cannot split page with
  // less than 2 entries".
  TJetDataPage& Split(TPath& path, size_t level, TJetDataPage& page);
  // Moves the root's content one level down into a new page, which it
  // answers; the root keeps its page number and becomes a node over it.
  TJetDataPage& SplitRoot(TPath& path);
  // A new page of the index, appended to the file and marked modified.
  TJetDataPage& AllocatePage(bool isLeaf);
  void MarkModified(TJetDataPage& page);
  // The same for a page whose only changes are entries added at its end
  // and its links to its neighbours.
  void MarkAppended(TJetDataPage& page);
  // The same for a leaf whose only change since its last stored image is
  // the entry inserted at `at`.
  void MarkInserted(TJetDataPage& page, int32_t at);
  // The same for a leaf whose only change since its last stored image is
  // the entry of storedSize bytes taken out at `at`.
  void MarkRemoved(TJetDataPage& page, int32_t at, int32_t storedSize);
  bool HasModifiedPages() const { return !FModified.empty() || !FReleased.empty(); }
  // Whether adding (or removing) the entry may split a page of its path or
  // release one (a conservative answer from the pages' sizes); a change
  // for which it answers false changes entries within pages only.
  bool MayRestructure(const TJetEntry& entry, bool adding);
  // Writes the changed pages into the running write operation, releases
  // the emptied ones and records both in the index's usage map. Beneath:
  // written beneath the innermost savepoint (changed pages only, none
  // allocated or released).
  void Flush(bool beneath = false);
  // Flush but for writing the pages: node pages get their child tails,
  // the emptied pages are released, and the allocated and released pages
  // are recorded in the usage map, now; the changed pages stay unwritten
  // and a later Flush writes each once. The pages end as a Flush here
  // leaves them: an image Flush builds from the page's last one (entries
  // appended, one put in or taken out) has the bytes of the image built
  // anew, and an image another writer left is extended in both cases only
  // while the page has only grown at its end under the same prefix.
  void Settle();
  size_t ModifiedPageCount() const { return FModified.size(); }
  // Drops every page, modified or not (after a failed write, whose pages
  // the caller's rollback takes back).
  void Discard();

  // The compressed size of the page's entries with the prefix Flush gives
  // it, and the length of that prefix (the first key's first bytes).
  int32_t EntryAreaSize(const TJetDataPage& page, size_t* prefixLength = nullptr) const;

private:
  friend class TJetCacheCheck;  // reads the copies (JetCacheCheck.h)
  struct TSlot {
    std::unique_ptr<TJetDataPage> Page;
    uint64_t UsedAt = 0;      // FUseClock when last answered
    TBytes Image;             // the bytes the page was decoded from or written as
    bool InJournal = false;   // the image came from or went into the journal
    uint64_t CheckedAt = 0;   // the channel's change counter when last checked
    uint64_t Stamp = 0;       // the page's stamp in the channel when the image was current
  };
  void Clear();
  void Load(int32_t number, TSlot& slot);
  bool IsCurrent(int32_t number, TSlot& slot);
  // The version rule's comparison of the slot's image with the page.
  bool CompareWithPage(int32_t number, TSlot& slot);
  // The child of a node page that leads to the entry, and in `i` the index
  // of its entry there (the count of entries for the child tail).
  int32_t ChildFor(const TJetDataPage& page, const TJetEntry& entry, int32_t& i);
  // The leaf images, most recently used first, and the bytes they hold.
  struct TLeafCopy {
    int32_t Page = 0;
    uint64_t Stamp = 0;
    size_t Bytes = 0;
    TJetLeafImage Leaf;
  };
  std::list<TLeafCopy> FLeaves;
  std::unordered_map<int32_t, std::list<TLeafCopy>::iterator> FLeafOf;
  size_t FLeafBytes = 0;
  // The image CurrentLeafImage answered last, for its page, while the
  // channel's change count stays what it was then (a walk asks for the
  // same leaf entry after entry); page 0 when there is none.
  int32_t FLastLeafPage = 0;
  uint64_t FLastLeafChange = 0;
  const TJetLeafImage* FLastLeaf = nullptr;
  // The current image of the page, or nullptr (a stale one dropped).
  const TJetLeafImage* CurrentLeafImage(int32_t number);
  // Keeps the leaf in FBuffer as the page's image; trims the images to
  // LeafImageBytes.
  const TJetLeafImage& KeepLeafImage(int32_t number);
  std::vector<int32_t> FVisited;  // FindPosition's node pages
  bool FTrimDue = false;  // TrimBeforeNextRead
  size_t FAddedSinceCommit = 0;  // pages allocated since the last commit
  // The trim a commit left due, at the start of a read (no page of the
  // cache is held then).
  void TrimIfDue() {
    if (!FTrimDue) return;
    FTrimDue = false;
    Refresh(CommittedPageLimit);
  }
  // FindPath into `path` (its storage kept).
  void FindPathInto(const TJetEntry& entry, TPath& path);
  // A path FindPathFor found, with the entry's place in its leaf, while
  // the cache's Version() and the channel's ChangeCount() are those of
  // then.
  struct TRemembered {
    TPath Path;
    TJetEntry Entry;
    int32_t Index = 0;
    uint64_t Version = 0;
    uint64_t Change = 0;
    bool Held = false;
  };
  // The last path found first.
  TRemembered FRemembered[2];
  // The remembered path of the entry when every page of it is still what
  // the cache and the channel hold; else nullptr (and the stale ones
  // dropped).
  TRemembered* RememberedPath(const TJetEntry& entry);
  void ForgetPaths() {
    for (TRemembered& r : FRemembered) r.Held = false;
  }
  // The remembered path when it serves (taken: a change follows), else the
  // path found anew into `found`; `index` is the entry's place in the leaf
  // (FindEntry's answer).
  TPath& PathFor(const TJetEntry& entry, int32_t& index, TPath& found);
  // The last entry below a page (its child tail's, down the right edge).
  TJetEntry LastOfSubtree(TJetDataPage& page);
  void PropagateLast(TPath& path, size_t level, const TJetEntry& last);
  void RemoveEmptyPage(TPath& path, size_t level);
  // While RemoveEntries runs: its sorted entries and the index of the next
  // one to go. A leaf that empties reads its next leaf for the link; when
  // that leaf holds exactly the next entries to go, it is taken without
  // decoding them (a hollow page: links only, no entries), for it empties
  // in turn: a range of rows deleted then decodes none of the leaves it
  // clears. FHollowPage (0 for none) is the last such leaf, to be taken
  // out whole when RemoveEntries reaches entry FHollowFrom; a hollow page
  // that is not taken out fails Flush as an empty page.
  const std::vector<TJetEntry>* FOutgoing = nullptr;
  size_t FOutgoingFrom = 0;
  bool FHollowAllowed = false;  // around RemoveEmptyPage's read of the next leaf
  int32_t FHollowPage = 0;
  size_t FHollowFrom = 0, FHollowCount = 0;
  // Whether the leaf in `buffer` holds exactly the next entries to go;
  // then `page` takes its links and no entries.
  bool ReadHollow(int32_t number, TJetDataPage& page, TJetByteBuffer& buffer);
  void FixOverflow(TPath& path);
  void Normalize(TJetDataPage& page);
  // Records the allocated and released pages in the index's usage map.
  // `keep`: the map stays read for the next call (Settle's, until a Flush
  // or Clear: only this cache changes the map meanwhile).
  void UpdateOwnedPages(bool keep = false);
  std::unique_ptr<TJetUsageMap> FOwnedMap;

  // By page number; a slot stays where it is while it is held.
  std::unordered_map<int32_t, TSlot> FPages;
  std::vector<int32_t> FModified;   // in the order they were first changed
  std::vector<int32_t> FReleased;   // emptied pages to release at Flush
  std::vector<int32_t> FAllocated;  // new pages not yet in the usage map
  // Whether the database counts this cache among those holding unwritten
  // pages; CountUnwritten brings it in step after FModified or FReleased
  // change.
  bool FCountedUnwritten = false;
  void CountUnwritten();
  uint64_t FVersion = 0;
  uint64_t FUseClock = 0;
  std::unique_ptr<TJetByteBuffer> FBuffer;
  // Flush's list of the slots it writes, kept between flushes.
  std::vector<TSlot*> FFlushSlots;
};
