/*
 * Two allocators that sit on malloc. TBlockManager carves blocks into equal items, each a header
 * plus a record buffer, and keeps unused items of its linked blocks on one doubly linked free
 * list; a block goes back to malloc when its last used item is freed. TStringHeap serves sizes up
 * to MaxSmallSize from pages, recycling them through one free list per 8-byte size class, and
 * gives larger requests their own malloc block. A header before the data holds size and reference
 * count, so Deallocate needs just the pointer. Pages are released only by clearing or destroying
 * the heap.
 */
#include "memdata/MemHeap.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

#include "memdata/MemBlob.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

// ---------------------------------------------------------------------------
// TBlockManager

TBlockManager::~TBlockManager() {
  // Goes first because FreeBlock also erases each linked block from FLiveBlocks, which leaves just
  // the standalone ones for the loop below.
  FreeAllBlocks();
  // Standalone blocks whose owner did not free them go with the manager.
  for (PBlockHeader b : FLiveBlocks) std::free(b);
  FLiveBlocks.clear();
}

void TBlockManager::AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standalone) {
  // Sizes are computed in 64 bits, so no item count and record size wraps.
  const int64_t size = static_cast<int64_t>(itemCount) * ItemSize() + BlockHeaderSize;
  // Above 200 items, a block over 2147483647 bytes is refused with a message. 250 items of
  // 10,000,000-byte records end here, while 25 items of 100,000,000 bytes, also about 2.5 billion
  // in total, go on to malloc.
  if (itemCount > 200 && size > 2147483647LL)
    throw Exception(Format("Memory can't be allocated for %s rows, size of %s each",
                           std::to_string(itemCount), std::to_string(RecordSize)));
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX) throw std::bad_alloc();
  auto* b = static_cast<PBlockHeader>(std::malloc(static_cast<size_t>(size)));
  if (!b) throw std::bad_alloc();
  if (FreshBlockFill >= 0) std::memset(b, FreshBlockFill, static_cast<size_t>(size));
  b->ItemCount = itemCount;
  b->UsedItems = 0;
  b->Prev = nullptr;
  b->Next = nullptr;
  // Registered before linking, so if the set cannot grow the block is freed and the FirstBlock
  // chain is unchanged.
  try {
    FLiveBlocks.insert(b);
  } catch (...) {
    std::free(b);
    throw;
  }
  if (!standalone) {
    b->Next = FirstBlock;
    if (FirstBlock) FirstBlock->Prev = b;
    FirstBlock = b;
  }
  block = b;
}

// Swaps in an empty block at the same place in the chain. Neither item headers nor records are
// copied or initialised, and the free list is not touched, so no item of the old block may still
// be on it. Allocation comes first: if it throws, the old block stays as it was.
void TBlockManager::ReAllocBlock(PBlockHeader& block, uint16_t itemCount) {
  PBlockHeader nb;
  AllocBlock(nb, itemCount, true);
  nb->Prev = block->Prev;
  nb->Next = block->Next;
  nb->ItemCount = itemCount;
  nb->UsedItems = 0;
  if (nb->Prev) nb->Prev->Next = nb;
  if (nb->Next) nb->Next->Prev = nb;
  if (FirstBlock == block) FirstBlock = nb;
  FLiveBlocks.erase(block);
  std::free(block);
  block = nb;
}

// Unlinks the block but not its items, so the caller must first take any free ones off the free
// list, as FreeItem does, or drop the whole list, as FreeAllBlocks does.
void TBlockManager::FreeBlock(PBlockHeader block, bool standalone) {
  if (!block) return;
  if (!standalone) {
    if (block->Prev)
      block->Prev->Next = block->Next;
    else if (FirstBlock == block)
      FirstBlock = block->Next;
    if (block->Next) block->Next->Prev = block->Prev;
  }
  FLiveBlocks.erase(block);
  std::free(block);
}

void TBlockManager::FreeAllBlocks() {
  while (FirstBlock) FreeBlock(FirstBlock);
  FirstFree = nullptr;
}

// The stride comes from the current RecordSize, so RecordSize must not change while blocks are
// live. The index is not checked.
PItemHeader TBlockManager::BlockItem(PBlockHeader block, int i) const {
  return reinterpret_cast<PItemHeader>(reinterpret_cast<uint8_t*>(block) + BlockHeaderSize + i * ItemSize());
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block;
  AllocBlock(block, DefaultItemCount, false);
  // Items are pushed in ascending order, so the last one is handed out first. Only headers are
  // zeroed; record bytes stay as allocated.
  for (int i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = BlockItem(block, i);
    std::memset(item, 0, ItemHeaderSize);
    item->Block = block;
    item->ItemMark = ItemMarkFree;
    PushFreeItem(item);
  }
  block->UsedItems = 0;
}

void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FirstFree) AddFreeBlock();
  PItemHeader it = FirstFree;
  MEM_ASSERT(it->ItemMark == ItemMarkFree);
  it->ItemMark = ItemMarkUsed;
  FirstFree = it->Next;
  if (FirstFree) FirstFree->Prev = nullptr;
  it->Block->UsedItems++;
  item = it;
}

void TBlockManager::FreeItem(PItemHeader item) {
  MEM_ASSERT(item->ItemMark == ItemMarkUsed);
  item->ItemMark = ItemMarkFree;
  PBlockHeader block = item->Block;
  // With 25 items and one in use, the 24 others are unlinked before the block is freed; otherwise
  // FirstFree would lead into released memory. The item itself is not on the list, so it is
  // skipped.
  if (block->UsedItems == 1) {
    // Last used item: take the block's other items off the free list and
    // return the block.
    for (int i = 0; i < block->ItemCount; ++i) {
      PItemHeader other = BlockItem(block, i);
      if (other == item) continue;
      MEM_ASSERT(other->ItemMark == ItemMarkFree);
      UnlinkFreeItem(other);
    }
    FreeBlock(block);
    return;
  }
  PushFreeItem(item);
  block->UsedItems--;
}

void TBlockManager::PushFreeItem(PItemHeader item) {
  item->Prev = nullptr;
  item->Next = FirstFree;
  if (FirstFree) FirstFree->Prev = item;
  FirstFree = item;
}

void TBlockManager::UnlinkFreeItem(PItemHeader item) {
  if (item->Prev)
    item->Prev->Next = item->Next;
  else if (FirstFree == item)
    FirstFree = item->Next;
  if (item->Next) item->Next->Prev = item->Prev;
}

void TBlockManager::PutRecord(PItemHeader item, const void* buffer) const {
  std::memcpy(ItemRecord(item), buffer, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* buffer) const {
  std::memcpy(buffer, ItemRecord(item), static_cast<size_t>(RecordSize));
}

// memmove allows source and dest to be the same item. Headers, with their marks and links, are not
// copied.
void TBlockManager::CopyRecord(PItemHeader source, PItemHeader dest) const {
  std::memmove(ItemRecord(dest), ItemRecord(source), static_cast<size_t>(RecordSize));
}

bool TBlockManager::IsLiveItem(const void* item) const {
  if (!item) return false;
  // The block that starts last at or before the address.
  auto p = static_cast<PBlockHeader>(const_cast<void*>(item));
  auto it = FLiveBlocks.upper_bound(p);
  if (it == FLiveBlocks.begin()) return false;
  PBlockHeader b = *std::prev(it);
  auto addr = reinterpret_cast<uintptr_t>(item);
  const auto isz = static_cast<uintptr_t>(ItemSize());
  auto first = reinterpret_cast<uintptr_t>(b) + BlockHeaderSize;
  auto end = first + static_cast<uintptr_t>(b->ItemCount) * isz;
  // The address must fall exactly on an item start: with 40-byte items, offset 80 passes and 85
  // fails. The mark is read only after this check.
  if (addr < first || addr >= end || (addr - first) % isz != 0) return false;
  return static_cast<const TItemHeader*>(item)->ItemMark == ItemMarkUsed;
}

// ---------------------------------------------------------------------------
// TStringHeap

int32_t TStringHeap::PageDataSize = 16376;
// Must exceed PageDataSize by at least the 8 bytes of the page link: 16376 + 8 = 16384.
int32_t TStringHeap::PageAllocSize = 16384;

namespace {
// Counts are stored with an offset of 100: 101 is one owner, 103 is three, and 100 marks a free
// block.
constexpr uint16_t RefOne = 101;
constexpr uint16_t RefFree = 100;

// A null mutex makes this a no-op, which is how a heap without thread safety skips locking.
struct HeapLock {
  std::recursive_mutex* m;
  explicit HeapLock(std::recursive_mutex* mutex) : m(mutex) {
    if (m) m->lock();
  }
  ~HeapLock() {
    if (m) m->unlock();
  }
};
}  // namespace

TStringHeap::TStringHeap() : FFreeInPage(PageDataSize) {}

TStringHeap::~TStringHeap() { ClearUnlocked(); }

// Creating or dropping the mutex is not itself guarded, so switch only while no other thread uses
// the heap.
void TStringHeap::SetThreadSafety(bool value) {
  if (value == FThreadSafe) return;
  if (value) {
    MEM_ASSERT(!FLock);
    FLock = std::make_unique<std::recursive_mutex>();
  } else {
    FLock.reset();
  }
  FThreadSafe = value;
}

void TStringHeap::Clear() {
  HeapLock lock(FLock.get());
  ClearUnlocked();
}

// Invalidates every pointer handed out, whatever its reference count. Clear calls it under the
// lock, the destructor without. The free lists must be reset too, since their entries point into
// the freed pages.
void TStringHeap::ClearUnlocked() {
  if (FEmpty) return;
  uint8_t* page = FCurrentPage;
  while (page) {
    uint8_t* prev = static_cast<uint8_t*>(ReadPtr(page));
    std::free(page);
    page = prev;
  }
  FCurrentPage = nullptr;
  while (FLargeBlocks) {
    LargeLinks* next = FLargeBlocks->Next;
    std::free(FLargeBlocks);
    FLargeBlocks = next;
  }
  FFreeInPage = PageDataSize;
  for (auto& l : FFreeLists) l = nullptr;
  FEmpty = true;
  FHasLargeBlocks = false;
}

void TStringHeap::NewPage() {
  auto* page = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(PageAllocSize)));
  if (!page) throw std::bad_alloc();
  WritePtr(page, FCurrentPage);
  FCurrentPage = page;
  FFreeInPage = PageDataSize;
}

// The link overwrites the first data bytes; the smallest class has 8 of them.
void TStringHeap::PushFree(uint8_t* block, int sizeClass) {
  // The link to the next free block is kept in the block's data.
  WritePtr(block + StrHeaderSize, FFreeLists[sizeClass]);
  FFreeLists[sizeClass] = block;
}

void* TStringHeap::Allocate(int32_t size) {
  if (size <= 0) return nullptr;
  HeapLock lock(FLock.get());
  return AllocateUnlocked(size);
}

void* TStringHeap::AllocateUnlocked(int32_t size) {
  // Rounds up to 8-byte units: 1 to 8 bytes give class 1, 9 gives 2, 2000 gives 250, and 2001
  // gives 251, which takes the large path. The 64-bit sum keeps sizes near INT32_MAX from
  // overflowing.
  const int n = static_cast<int>((static_cast<int64_t>(size) + 7) / 8);
  if (n > SmallCount) {
    auto* links = static_cast<LargeLinks*>(
        std::malloc(static_cast<size_t>(LargeLinksSize) + StrHeaderSize + static_cast<size_t>(size)));
    if (!links) throw std::bad_alloc();
    links->Prev = nullptr;
    links->Next = FLargeBlocks;
    if (FLargeBlocks) FLargeBlocks->Prev = links;
    FLargeBlocks = links;
    uint8_t* block = reinterpret_cast<uint8_t*>(links) + LargeLinksSize;
    SetHeader(block, size, RefOne);
    FEmpty = false;
    FHasLargeBlocks = true;
    return block + StrHeaderSize;
  }
  if (uint8_t* block = FFreeLists[n]) {
    FFreeLists[n] = static_cast<uint8_t*>(ReadPtr(block + StrHeaderSize));
    TStrHeader h = ReadUnaligned<TStrHeader>(block);
    // The stored size is kept, and adding one turns RefFree into RefOne.
    SetHeader(block, h.Size, static_cast<uint16_t>(h.RefCount + 1));
    FEmpty = false;
    return block + StrHeaderSize;
  }
  const int32_t c = 8 * n;
  if (!FCurrentPage) {
    NewPage();
  } else if (FFreeInPage < c + StrHeaderSize) {
    // The unused tail of the page becomes a free block. Since the space was too small for class n,
    // rest is below n and stays a valid list index.
    int rest = (FFreeInPage - StrHeaderSize) / 8;
    if (rest > 0) {
      uint8_t* block = FCurrentPage + 8 + (PageDataSize - FFreeInPage);
      SetHeader(block, 8 * rest, RefFree);
      PushFree(block, rest);
    }
    NewPage();
  }
  FEmpty = false;
  uint8_t* block = FCurrentPage + 8 + (PageDataSize - FFreeInPage);
  int32_t cap = c;
  FFreeInPage -= c + StrHeaderSize;
  if (FFreeInPage < 14) {
    int32_t extra = FFreeInPage - FFreeInPage % 8;
    // With 11 bytes left, extra is 8, so a 48-byte block grows to 56 and later returns to list 7
    // instead of 6. The cap at MaxSmallSize matters because DeallocateUnlocked would take a bigger
    // size for a large block and free page memory.
    if (extra > 0 && cap + extra <= MaxSmallSize) cap += extra;
    // The next request starts a new page; the rest of this one is lost.
    SetHeader(block, cap, RefOne);
    NewPage();
    return block + StrHeaderSize;
  }
  SetHeader(block, cap, RefOne);
  return block + StrHeaderSize;
}

void TStringHeap::Deallocate(void* p) {
  if (!p) return;
  HeapLock lock(FLock.get());
  DeallocateUnlocked(p);
}

void TStringHeap::DeallocateUnlocked(void* p) {
  uint8_t* block = static_cast<uint8_t*>(p) - StrHeaderSize;
  TStrHeader h = ReadUnaligned<TStrHeader>(block);
  MEM_ASSERT_MSG(h.RefCount >= RefOne, "DisposeBuf failed");
  // Other owners remain, so only the count drops and the data stays in place.
  if (h.RefCount > RefOne) {
    SetHeader(block, h.Size, static_cast<uint16_t>(h.RefCount - 1));
    return;
  }
  SetHeader(block, h.Size, RefFree);
  int64_t cls = (static_cast<int64_t>(h.Size) + 7) / 8;
  MEM_ASSERT_MSG(cls != 0, "SmallTab in DisposeBuf failed");
  if (cls <= SmallCount)
    PushFree(block, static_cast<int>(cls));
  else
    FreeLargeBlock(block);
}

// Steps back over the links that AllocateUnlocked placed before the header, because that is the
// address malloc returned.
void TStringHeap::FreeLargeBlock(uint8_t* block) {
  auto* links = reinterpret_cast<LargeLinks*>(block - LargeLinksSize);
  if (links->Prev)
    links->Prev->Next = links->Next;
  else
    FLargeBlocks = links->Next;
  if (links->Next) links->Next->Prev = links->Prev;
  std::free(links);
}

void TStringHeap::AddRef(void* p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - StrHeaderSize;
  TStrHeader h = ReadUnaligned<TStrHeader>(block);
  MEM_ASSERT_MSG(h.RefCount > RefFree, "AddRefStr failed");
  // The count has 16 bits, so one more reference at 0xFFFF would wrap to 0.
  MEM_ASSERT_MSG(h.RefCount < 0xFFFF, "AddRefStr failed");
  SetHeader(block, h.Size, static_cast<uint16_t>(h.RefCount + 1));
}

// A negative length means the text is zero-terminated. An empty string still gets a block, for its
// terminator; only a null source gives null.
void* TStringHeap::AllocStr(const char* source, int32_t length) {
  if (!source) return nullptr;
  if (length < 0) length = static_cast<int32_t>(std::min<size_t>(std::strlen(source), INT32_MAX - 1));
  if (length > INT32_MAX - 1) throw Exception("Invalid data size");
  auto* p = static_cast<char*>(Allocate(length + 1));
  if (length > 0) std::memcpy(p, source, static_cast<size_t>(length));
  p[length] = '\0';
  return p;
}

// The trimmed length is passed back through the parameter: "ab" followed by three spaces, with
// length 5 or -1, returns 2. Trailing zero characters are cut as well.
void* TStringHeap::AllocTrimmedStr(const char* source, int32_t& length) {
  if (!source) return nullptr;
  if (length < 0) length = static_cast<int32_t>(std::strlen(source));
  while (length > 0 && (source[length - 1] == ' ' || source[length - 1] == '\0')) --length;
  return AllocStr(source, length);
}

void* TStringHeap::AllocWideStr(const char16_t* source, int32_t length) {
  if (!source) return nullptr;
  if (length < 0) {
    length = 0;
    while (source[length]) ++length;
  }
  // The largest length allowed is 1073741822, which needs 2147483646 bytes with its terminator and
  // still fits the int32_t size.
  if (length > (INT32_MAX - 2) / 2) throw Exception("Invalid data size");
  auto* p = static_cast<uint8_t*>(Allocate(2 * length + 2));
  if (length > 0) std::memcpy(p, source, static_cast<size_t>(length) * 2);
  WriteUnaligned<char16_t>(p + 2 * static_cast<size_t>(length), u'\0');
  return p;
}

void* TStringHeap::AllocTrimmedWideStr(const char16_t* source, int32_t& length) {
  if (!source) return nullptr;
  if (length < 0) {
    length = 0;
    while (source[length]) ++length;
  }
  while (length > 0 && (source[length - 1] == u' ' || source[length - 1] == u'\0')) --length;
  return AllocWideStr(source, length);
}
