// Allocators under every in-memory record set: the block manager that hands
// out items (item header + record buffer), and the string heap that holds
// heap-held text and byte values with a 16-bit reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "memdata/MemLayout.h"

class TBlockManager {
public:
  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;
  // Tests: when 0 to 255, every new block is filled with this byte, so
  // that a value read from bytes nobody wrote shows as the pattern
  // (uninitialised memory escapes AddressSanitizer). -1: left as allocated.
  static inline int FreshBlockFill = -1;

  // A block of itemCount items; a standalone block is linked nowhere.
  void AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standalone = false);
  void ReAllocBlock(PBlockHeader& block, uint16_t itemCount);
  void FreeBlock(PBlockHeader block, bool standalone = false);
  void FreeAllBlocks();
  void AddFreeBlock();
  void AllocItem(PItemHeader& item);
  PItemHeader AllocItem() {
    PItemHeader item;
    AllocItem(item);
    return item;
  }
  void FreeItem(PItemHeader item);
  // The free list: an item put at its head, and an item of it taken off.
  void PushFreeItem(PItemHeader item);
  void UnlinkFreeItem(PItemHeader item);

  void PutRecord(PItemHeader item, const void* buffer) const;
  void GetRecord(PItemHeader item, void* buffer) const;
  static uint8_t* GetRecordPtr(PItemHeader item) { return ItemRecord(item); }
  void CopyRecord(PItemHeader source, PItemHeader dest) const;

  // Whether `item` is an item of a block of this manager that is in use.
  // Never reads through a pointer that is not inside a live block.
  bool IsLiveItem(const void* item) const;
  // Item i (from 0) of a block.
  PItemHeader BlockItem(PBlockHeader block, int i) const;
  int64_t ItemSize() const { return static_cast<int64_t>(RecordSize) + ItemHeaderSize; }

private:
  std::set<PBlockHeader> FLiveBlocks;  // every block allocated here and not yet freed
};

class TStringHeap {
public:
  static constexpr int SmallCount = 250;
  static constexpr int32_t MaxSmallSize = SmallCount * 8;  // 2000

  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  void SetThreadSafety(bool value);
  bool ThreadSafe() const { return FThreadSafe; }
  void Clear();
  void* Allocate(int32_t size);
  void Deallocate(void* p);
  void AddRef(void* p);
  static bool IsSmallSize(int sizeClass) { return sizeClass < SmallCount + 1; }

  void* AllocStr(const char* source, int32_t length = -1);
  void* AllocTrimmedStr(const char* source, int32_t& length);
  void* AllocWideStr(const char16_t* source, int32_t length = -1);
  void* AllocTrimmedWideStr(const char16_t* source, int32_t& length);

  bool Empty() const { return FEmpty; }
  bool HasLargeBlocks() const { return FHasLargeBlocks; }
  int32_t FreeInPage() const { return FFreeInPage; }

  // Header of a block handed out by Allocate.
  static TStrHeader Header(const void* p) {
    return ReadUnaligned<TStrHeader>(static_cast<const uint8_t*>(p) - StrHeaderSize);
  }
  static uint16_t RefCountOf(const void* p) { return Header(p).RefCount; }
  static int32_t SizeOf(const void* p) { return Header(p).Size; }

  // Page sizes (set once at start-up; a page is the 8-byte link + data).
  static int32_t PageDataSize;
  static int32_t PageAllocSize;

private:
  void* AllocateUnlocked(int32_t size);
  void DeallocateUnlocked(void* p);
  void ClearUnlocked();
  void NewPage();
  static void SetHeader(uint8_t* block, int32_t size, uint16_t refCount) {
    WriteUnaligned<TStrHeader>(block, TStrHeader{size, refCount});
  }
  void PushFree(uint8_t* block, int sizeClass);

  // Large blocks carry two links before their header, so that the heap can
  // free every one of them when it is cleared or destroyed.
  struct LargeLinks {
    LargeLinks* Prev;
    LargeLinks* Next;
  };
  static constexpr int LargeLinksSize = sizeof(LargeLinks);
  void FreeLargeBlock(uint8_t* block);
  LargeLinks* FLargeBlocks = nullptr;

  uint8_t* FFreeLists[SmallCount + 1] = {};  // entries 1..250: block headers
  int32_t FFreeInPage;
  uint8_t* FCurrentPage = nullptr;
  bool FEmpty = true;
  bool FHasLargeBlocks = false;
  bool FThreadSafe = false;
  std::unique_ptr<std::recursive_mutex> FLock;
};
