/*
 * Two allocators are exercised through their visible state: one hands out fixed-size record items
 * from linked blocks, the other hands out reference-counted strings from shared pages. The tests
 * check addresses, counters and list heads after each step, so the order of the calls within a
 * test matters. Failures raised by the allocators are caught and compared as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "platform/Exceptions.h"

namespace {
std::string AssertText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    std::string m = e.Message();
    // The message is cut before its source position, so the expected texts survive edits that move
    // the check. The text returned when nothing is raised cannot be mistaken for a message.
    auto p = m.find(" (MemData, line");
    return p == std::string::npos ? m : m.substr(0, p);
  }
  return "<no error>";
}
}  // namespace

TEST(MemHeap, BlockSizeLimit) {
  TBlockManager bm;
  PBlockHeader b = nullptr;
  // The rows alone take 201 * 10683955 = 2147474955 bytes, just under the 32-bit limit of
  // 2147483647. The 44 bytes that precede each record bring the total to 2147483799, which is over
  // it.
  bm.RecordSize = 10683955;
  EXPECT_EQ(AssertText([&] { bm.AllocBlock(b, 201); }),
            "Memory can't be allocated for 201 rows, size of 10683955 each");
  EXPECT_EQ(bm.FirstBlock, nullptr);
  // 200 items are never refused by the check; sizes do not wrap.
  bm.RecordSize = 100;
  bm.AllocBlock(b, 200);
  // The unary plus yields a copy of the value, so the macro does not bind a reference to the
  // header's field itself.
  EXPECT_EQ(+b->ItemCount, 200);
  EXPECT_EQ(bm.FirstBlock, b);
  PBlockHeader s;
  // The third argument keeps the block out of the manager's list, hence no neighbours although b
  // exists. The same flag has to be given when it is freed.
  bm.AllocBlock(s, 3, true);
  EXPECT_EQ(+s->Prev, nullptr);
  EXPECT_EQ(+s->Next, nullptr);
  // Resizing may move the block, so both the caller's pointer and the list head must follow it.
  bm.ReAllocBlock(b, 5);
  EXPECT_EQ(bm.FirstBlock, b);
  EXPECT_EQ(+b->ItemCount, 5);
  bm.FreeBlock(s, true);
}

TEST(MemHeap, ItemsAndBlocks) {
  TBlockManager bm;
  bm.RecordSize = 4;
  PItemHeader a = bm.AllocItem();
  ASSERT_NE(bm.FirstBlock, nullptr);
  PBlockHeader first = bm.FirstBlock;
  EXPECT_EQ(a, bm.BlockItem(first, 24));  // last item handed out first
  EXPECT_EQ(+a->ItemMark, ItemMarkUsed);
  EXPECT_TRUE(bm.IsLiveItem(a));
  // An address inside an item is not live; only the start of an item counts.
  EXPECT_FALSE(bm.IsLiveItem(reinterpret_cast<uint8_t*>(a) + 1));
  PItemHeader b = bm.AllocItem();
  EXPECT_EQ(+first->UsedItems, 2);
  bm.FreeItem(b);
  EXPECT_FALSE(bm.IsLiveItem(b));
  EXPECT_EQ(+first->UsedItems, 1);
  // Freeing the last used item frees the block and its free items.
  bm.FreeItem(a);
  EXPECT_EQ(bm.FirstBlock, nullptr);
  EXPECT_EQ(bm.FirstFree, nullptr);
  // No block is left, so the answer cannot rest on the mark in memory that has been released.
  EXPECT_FALSE(bm.IsLiveItem(a));
  PItemHeader c = bm.AllocItem();
  EXPECT_EQ(+bm.FirstBlock->UsedItems, 1);
  uint32_t v = 0x01020304;
  bm.PutRecord(c, &v);
  uint32_t r = 0;
  bm.GetRecord(c, &r);
  EXPECT_EQ(r, v);
  EXPECT_EQ(TBlockManager::GetRecordPtr(c), reinterpret_cast<uint8_t*>(c) + 44);
  // An item already on the free list must not be freed again.
  EXPECT_EQ(AssertText([&] {
              PItemHeader free = bm.FirstFree;
              bm.FreeItem(free);
            }),
            "Assertion failed");
  bm.FreeItem(c);
}

TEST(MemHeap, StringHeapClasses) {
  TStringHeap h;
  EXPECT_EQ(h.Allocate(0), nullptr);
  EXPECT_EQ(h.Allocate(-1), nullptr);
  EXPECT_TRUE(h.Empty());
  // 2000 bytes is the largest size served from a page; one byte more makes a large block of
  // exactly the requested size. Small sizes round up to a multiple of 8.
  void* p2000 = h.Allocate(2000);
  EXPECT_EQ(TStringHeap::SizeOf(p2000), 2000);
  EXPECT_FALSE(h.HasLargeBlocks());
  void* big = h.Allocate(2001);
  EXPECT_TRUE(h.HasLargeBlocks());
  EXPECT_EQ(TStringHeap::SizeOf(big), 2001);
  void* a = h.Allocate(1);
  void* b = h.Allocate(8);
  EXPECT_EQ(TStringHeap::SizeOf(a), 8);
  EXPECT_EQ(TStringHeap::SizeOf(b), 8);
  // A small block in use counts from 101 and a released one rests at 100, which is how a second
  // release or a late AddRef is detected below.
  EXPECT_EQ(TStringHeap::RefCountOf(a), 101);
  h.Deallocate(a);
  // A request for 5 bytes rounds up to 8 and so gets back the block just released.
  EXPECT_EQ(h.Allocate(5), a);
  h.AddRef(b);
  h.Deallocate(b);
  EXPECT_EQ(TStringHeap::RefCountOf(b), 101);
  h.Deallocate(b);
  EXPECT_EQ(TStringHeap::RefCountOf(b), 100);
  EXPECT_EQ(AssertText([&] { h.Deallocate(b); }), "DisposeBuf failed");
  EXPECT_EQ(AssertText([&] { h.AddRef(b); }), "AddRefStr failed");
  h.Deallocate(big);  // large blocks are freed by their last release
  h.Deallocate(p2000);
  h.Clear();
  EXPECT_TRUE(h.Empty());
  h.Clear();
}

TEST(MemHeap, PageTails) {
  struct Case {
    int32_t leftBefore;
    int32_t request;
    int32_t capacity;
    bool leftoverListed;  // the page's rest goes on the free list of class 1
  };
  // A block costs its capacity plus 6 bytes. With 30 left, 16 + 6 leaves 8, too little for another
  // block (8 + 6), so the capacity grows to 24. With 20 left the request does not fit: the tail
  // becomes a free 8-byte block and a new page is started. With 2018 left, 2000 + 6 leaves 12,
  // which is given up because the capacity is already at its maximum.
  const Case cases[] = {{30, 16, 24, false}, {20, 16, 16, true}, {2018, 1993, 2000, false}};
  for (const Case& c : cases) {
    TStringHeap h;
    // Use up the page with k blocks until exactly leftBefore bytes remain:
    // each block costs 8 * m + 6 bytes with 1 <= m <= 250.
    int32_t toUse = TStringHeap::PageDataSize - c.leftBefore;
    int k = 1;
    while ((toUse - 6 * k) % 8 != 0 || (toUse - 6 * k) / 8 > 250 * k) ++k;
    int32_t m = (toUse - 6 * k) / 8;
    void* last = nullptr;
    for (int i = 0; i < k; ++i) {
      // Each block takes as much as it can while leaving at least one 8-byte unit for every block
      // still to come.
      int32_t mi = std::min(250, m - (k - i - 1));
      last = h.Allocate(8 * mi);
      m -= mi;
    }
    ASSERT_EQ(h.FreeInPage(), c.leftBefore);
    void* p = h.Allocate(c.request);
    EXPECT_EQ(TStringHeap::SizeOf(p), c.capacity) << c.leftBefore;
    if (c.leftoverListed) {
      EXPECT_EQ(h.FreeInPage(), TStringHeap::PageDataSize - 22);
      void* q = h.Allocate(8);  // served from the free list of class 1
      // The free block made from the tail starts right after the last block, and its data lies 6
      // bytes further on.
      EXPECT_EQ(q, static_cast<uint8_t*>(last) + TStringHeap::SizeOf(last) + 6);
    } else {
      EXPECT_EQ(h.FreeInPage(), TStringHeap::PageDataSize);  // the next request starts a new page
    }
  }
}

TEST(MemHeap, StringCopies) {
  TStringHeap h;
  auto* s = static_cast<char*>(h.AllocStr("hello", 3));
  EXPECT_STREQ(s, "hel");
  int32_t len = -1;
  // A length of -1 means up to the terminator; on return it holds the trimmed length. With an
  // explicit 6, zeros and blanks at the end are trimmed alike.
  auto* t = static_cast<char*>(h.AllocTrimmedStr("ab  \0\0", len));
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(t, "ab");
  len = 6;
  auto* t2 = static_cast<char*>(h.AllocTrimmedStr("ab \0 \0", len));
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(t2, "ab");
  auto* w = static_cast<char16_t*>(h.AllocWideStr(u"xyz"));
  EXPECT_EQ(std::u16string(w), u"xyz");
  len = 4;
  auto* w2 = static_cast<char16_t*>(h.AllocTrimmedWideStr(u"q   ", len));
  EXPECT_EQ(len, 1);
  EXPECT_EQ(std::u16string(w2), u"q");
  EXPECT_EQ(h.AllocStr(nullptr), nullptr);
  h.SetThreadSafety(true);
  h.Deallocate(s);
  h.SetThreadSafety(false);
}
