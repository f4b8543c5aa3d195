/*
 * Drives an in-memory record set through opening, fetching, positioning, inserting, editing,
 * deleting, filtering, bookmarking and sharing between parent and child. A test usually fills
 * Source, calls Open, which fetches the rows into a linked chain of items, then changes or moves
 * through that chain and compares counts, positions and values. Source, BatchSize and a filter
 * meant to act during the fetch must be set before Open. Record numbers are not stored: they come
 * from an item's Order plus the set's FRecordNoOffset, so several tests walk the chain directly to
 * check that both stay in step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MemTestData.h"

namespace {

// Ids start at 1 so that, in load order, record number n holds Id n and Name "row n", and expected
// values follow from the position alone.
std::vector<std::vector<Variant>> Numbered(int n) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({Variant(i), Variant("row " + std::to_string(i))});
  return rows;
}

std::vector<TestField> IdName() { return {{"Id", dtInt32}, {"Name", dtExtString, 20}}; }

}  // namespace

TEST(MemRows, EmptySet) {
  TTestData d(IdName());
  d.Open();
  EXPECT_TRUE(d.Active());
  void* buf = d.AllocRecBuf();
  // With no rows the first step forward already runs off the end, so Eof is set and the record
  // number stays 0.
  d.GetNextRecord(buf);
  EXPECT_TRUE(d.GetEof());
  EXPECT_EQ(d.GetRecordNo(), 0);
  EXPECT_EQ(d.GetRecordCount(), 0);
  TData::FreeRecBuf(buf);
  d.Open();  // nothing on an open set
  d.Close();
  EXPECT_EQ(d.Fields().Count(), 0);  // described automatically, not prepared
  d.Prepare();
  d.Open();
  d.Close();
  EXPECT_EQ(d.Fields().Count(), 2);  // a prepared set keeps its fields
}

TEST(MemRows, FetchNavigateAndNumbers) {
  TTestData d(IdName());
  d.Source = Numbered(60);
  d.Open();
  EXPECT_EQ(d.GetRecordCount(), 60);
  EXPECT_EQ(d.Column("Id").size(), 60u);
  // Column has just read to the end, so this jump starts from Eof. The targets 37, 2 and 59 then
  // cover the middle and both ends of the 60 rows.
  d.SetRecordNo(37);
  EXPECT_EQ(d.GetRecordNo(), 37);
  EXPECT_EQ(VarToStr(d.Value("Name")), "row 37");
  d.SetRecordNo(2);
  EXPECT_EQ(VarToStr(d.Value("Id")), "2");
  d.SetRecordNo(59);
  EXPECT_EQ(VarToStr(d.Value("Id")), "59");
  void* buf = d.AllocRecBuf();
  // GetPriorRecord moves first and then reads, so from row 59 it lands on 58. SetToEnd below
  // stands after the last row, which is why the same call then gives 60.
  d.GetPriorRecord(buf);
  EXPECT_EQ(d.GetRecordNo(), 58);
  d.SetToEnd();
  d.GetPriorRecord(buf);
  EXPECT_EQ(d.GetRecordNo(), 60);
  d.GetNextRecord(buf);
  EXPECT_TRUE(d.GetEof());
  d.SetRecordNo(1000);  // beyond the rows: position unchanged
  EXPECT_TRUE(d.GetEof());
  TData::FreeRecBuf(buf);
}

TEST(MemRows, FetchMoreDuringSetRecordNo) {
  TTestData d(IdName());
  d.Source = Numbered(30);
  d.BatchSize = 10;
  d.Open();
  EXPECT_EQ(d.GetRecordCount(), 10);
  // Open fetched rows 1 to 10. Reaching 25 needs two more batches, to 20 and then 30, so
  // SetRecordNo must call FetchMore itself.
  d.SetRecordNo(25);
  EXPECT_EQ(VarToStr(d.Value("Id")), "25");
  EXPECT_GE(d.FetchMoreCalls, 2);
}

TEST(MemRows, RemovedItemsLeaveTheRecordNumberCache) {
  // Positioning by record number through the cache never lands on an item
  // that was removed after the cache was built.
  TTestData d(IdName());
  d.Source = Numbered(3);
  d.Open();
  int32_t count = 0;
  d.BuildRecordNoCache(count);
  ASSERT_EQ(count, 3);
  d.SetRecordNo(2);
  PItemHeader second = d.GetCurrentItem();
  // Steps off the second item before it is removed, so that the removed item is not the current
  // one when the next jump starts.
  d.SetRecordNo(1);
  d.RemoveItem(second);
  d.SetRecordNo(2);
  EXPECT_NE(d.GetCurrentItem(), second);
  // Either outcome is accepted, no current item or another live one; what matters is that the
  // stale pointer is not returned.
  EXPECT_TRUE(d.GetCurrentItem() == nullptr || d.IsLiveItem(d.GetCurrentItem()));
}

TEST(MemRows, InsertNumbering) {
  TTestData d(IdName());
  d.Open();
  d.Insert({Variant(1), Variant("one")});
  EXPECT_EQ(d.GetFirstItem(), d.GetLastItem());
  // The unary plus passes a temporary copy, because EXPECT_EQ takes its arguments by reference.
  EXPECT_EQ(+d.GetFirstItem()->Order, 1);
  EXPECT_EQ(d.GetRecordCount(), 1);
  EXPECT_EQ(d.FRecordNoOffset, 0);

  TTestData big(IdName());
  big.Source = Numbered(1000);
  big.Open();
  // InsertRecord places the new row before the current position, so standing at the beginning
  // makes it the first row.
  big.SetToBegin();
  big.Insert({Variant(0), Variant("zero")}, false);
  EXPECT_EQ(+big.GetFirstItem()->Order, 0);
  EXPECT_EQ(+big.GetFirstItem()->Next->Order, 1);  // old items keep their order
  // The new head takes Order 0 and the offset rises to 1, which spares renumbering 1000 items:
  // "zero" is 0 + 1 = 1, the old first row 1 + 1 = 2 and the last 1000 + 1 = 1001.
  EXPECT_EQ(big.FRecordNoOffset, 1);
  EXPECT_EQ(big.GetRecordCount(), 1001);
  int expected = 1;
  for (PItemHeader it = big.GetFirstItem(); it; it = it->Next) {
    EXPECT_EQ(it->Order + big.FRecordNoOffset, expected);
    ++expected;
  }
  big.SetRecordNo(1);
  EXPECT_EQ(VarToStr(big.Value("Name")), "zero");
  big.SetRecordNo(1001);
  EXPECT_EQ(VarToStr(big.Value("Id")), "1000");
  // Insert in the middle, then delete it again.
  big.SetRecordNo(500);
  // Record 500 holds Id 499 because "zero" shifted the rows by one. The new row takes number 500
  // and pushes Id 499 to 501.
  big.Insert({Variant(-1), Variant("mid")}, false);
  EXPECT_EQ(big.GetRecordNo(), 500);
  big.SetRecordNo(501);
  EXPECT_EQ(VarToStr(big.Value("Id")), "499");
  big.SetRecordNo(500);
  big.DeleteRecord();
  EXPECT_EQ(big.GetRecordCount(), 1001);
  expected = 1;
  // After an insert and a delete in the middle the numbers must again run from 1 without gaps or
  // repeats.
  for (PItemHeader it = big.GetFirstItem(); it; it = it->Next) EXPECT_EQ(it->Order + big.FRecordNoOffset, expected++);
}

TEST(MemRows, DeleteOnlyRow) {
  TTestData d(IdName());
  d.Source = Numbered(1);
  d.Open();
  d.SetRecordNo(1);
  int deletes = 0;
  d.OnDeleteRecord = [&] { ++deletes; };
  d.DeleteRecord();
  EXPECT_EQ(deletes, 1);
  // With its only row gone the set is at the beginning and the end at once.
  EXPECT_TRUE(d.GetBof());
  EXPECT_TRUE(d.GetEof());
  EXPECT_EQ(d.GetRecordCount(), 0);
}

TEST(MemRows, HandlerErrorsLeaveRowsUnchanged) {
  TTestData d(IdName());
  d.Source = Numbered(3);
  d.Open();
  // The handler's exception must reach the caller before the row is counted. The Insert helper
  // frees the buffer's complex fields and rethrows.
  d.OnInsertRecord = [] { throw Exception("insert refused"); };
  EXPECT_EQ(ErrorText([&] { d.Insert({Variant(9), Variant("x")}); }), "insert refused");
  EXPECT_EQ(d.GetRecordCount(), 3);
  d.SetRecordNo(2);
  d.OnDeleteRecord = [] { throw Exception("delete refused"); };
  EXPECT_EQ(ErrorText([&] { d.DeleteRecord(); }), "delete refused");
  EXPECT_EQ(d.GetRecordCount(), 3);
  d.OnUpdateRecord = [] { throw Exception("update refused"); };
  // The Edit helper answers the exception with CancelRecord, so the stored name must still be "row
  // 2" and the set must have left its posting state.
  EXPECT_EQ(ErrorText([&] { d.Edit("Name", Variant("changed")); }), "update refused");
  EXPECT_EQ(VarToStr(d.Value("Name")), "row 2");
  EXPECT_FALSE(d.Posting());
}

TEST(MemRows, EditPostReleasesOldHeapValues) {
  TTestData d(IdName());
  d.Source = Numbered(2);
  d.Open();
  d.SetRecordNo(1);
  TFieldDesc* name = d.FieldByName("Name");
  // The record holds a pointer at DataOffset, not the text itself, so keeping that pointer lets
  // the test follow the old block's count after the edit.
  void* oldBlock = ReadPtr(ItemRecord(d.GetCurrentItem()) + name->DataOffset);
  EXPECT_EQ(TStringHeap::RefCountOf(oldBlock), 101);
  d.Edit("Name", Variant("edited"));
  EXPECT_EQ(VarToStr(d.Value("Name")), "edited");
  EXPECT_FALSE(d.Posting());
  // Both the original and the stored copy made by the edit are released.
  EXPECT_EQ(TStringHeap::RefCountOf(oldBlock), 100);
  void* newBlock = ReadPtr(ItemRecord(d.GetCurrentItem()) + name->DataOffset);
  EXPECT_EQ(TStringHeap::RefCountOf(newBlock), 101);

  // Edit then cancel keeps the stored value.
  void* buf = d.AllocRecBuf();
  // GetRecord must fill the buffer before EditRecord starts the edit. The new value goes into the
  // buffer alone, so CancelRecord can drop it without touching the stored row.
  d.GetRecord(buf);
  d.EditRecord(buf);
  d.PutFieldAsVariant(name, buf, Variant("dropped"));
  d.CancelRecord(buf);
  TData::FreeRecBuf(buf);
  EXPECT_EQ(VarToStr(d.Value("Name")), "edited");
}

TEST(MemRows, FilterHandlers) {
  TTestData d(IdName());
  d.Source = Numbered(5);
  // Set before Open, so the fetch already sees it: FetchRows gives each rejected item Order 0 and
  // leaves FRecordCount alone.
  d.FFilterFunc = [](void*) { return false; };
  d.Open();
  EXPECT_EQ(d.GetRecordCount(), 0);
  d.SetToBegin();
  d.SetRecordNo(1);
  EXPECT_TRUE(d.GetBof());
  void* buf = d.AllocRecBuf();
  d.GetNextRecord(buf);
  EXPECT_TRUE(d.GetEof());
  TData::FreeRecBuf(buf);

  TTestData e(IdName());
  e.Source = Numbered(5);
  e.Open();
  TFieldDesc* id = e.FieldByName("Id");
  e.FFilterFunc = [&](void* rec) { return e.GetFieldAsVariant(id, rec).AsInteger() < 100; };
  // The rows were fetched before this filter was assigned, so they have to be tested again
  // explicitly.
  e.FilterUpdated();
  EXPECT_EQ(e.GetRecordCount(), 5);
  e.SetRecordNo(3);
  e.Edit("Id", Variant(300));
  // Id 300 fails the test for values below 100, so posting the edit hides row 3 and lowers the
  // count from 5 to 4.
  EXPECT_EQ(e.GetRecordCount(), 4);
  EXPECT_EQ(VarToStr(e.Value("Name")), "row 4");  // the hidden row is skipped on read
  EXPECT_EQ(e.Column("Id"), (std::vector<std::string>{"1", "2", "4", "5"}));
  // Deleting a row the filter hides does not count it twice.
  PItemHeader hidden = e.GetFirstItem()->Next->Next;
  // The hidden row keeps its third place in the chain but has no visible record number, so it is
  // reached through its item pointer.
  ASSERT_TRUE(e.SetCurrentItem(hidden));
  e.DeleteRecord();
  EXPECT_EQ(e.GetRecordCount(), 4);
  EXPECT_EQ(e.Column("Id"), (std::vector<std::string>{"1", "2", "4", "5"}));
}

TEST(MemRows, Bookmarks) {
  TTestData d(IdName());
  d.Source = Numbered(10);
  d.Open();
  d.SetRecordNo(4);
  TRecBookmark b4, b7;
  d.GetBookmark(b4);
  d.SetRecordNo(7);
  d.GetBookmark(b7);
  EXPECT_EQ(d.CompareBookmarks(&b4, &b7), -1);
  EXPECT_EQ(d.CompareBookmarks(&b7, &b4), 1);
  // A null bookmark sorts after a real one, and two nulls are equal.
  EXPECT_EQ(d.CompareBookmarks(&b4, nullptr), -1);
  EXPECT_EQ(d.CompareBookmarks(nullptr, &b4), 1);
  EXPECT_EQ(d.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_TRUE(d.SetToBookmark(&b4));
  EXPECT_EQ(d.GetRecordNo(), 4);
  EXPECT_TRUE(d.BookmarkValid(&b4));

  // Delete the bookmarked row: its item pointer is stale and is refused.
  d.DeleteRecord();
  EXPECT_FALSE(d.SetCurrentItem(b4.Item));
  // After close and open the bookmark works by record number only.
  d.Close();
  d.Open();
  // The iteration differs after reopening, so the saved item pointer no longer counts. Open
  // fetched all ten Source rows again, including the deleted one, so number 7 means the same row
  // as before.
  EXPECT_NE(b7.RefreshIteration, d.GetRefreshIteration());
  EXPECT_TRUE(d.BookmarkValid(&b7));
  EXPECT_TRUE(d.SetToBookmark(&b7));
  EXPECT_EQ(d.GetRecordNo(), 7);
  TRecBookmark none;
  EXPECT_FALSE(d.BookmarkValid(&none));
}

TEST(MemRows, FreeDataReleasesEverything) {
  TTestData d({{"Id", dtInt32}, {"Txt", dtExtString, 5000}, {"W", dtExtWideString, 10}, {"M", dtMemo},
               {"V", dtVariant}, {"B", dtExtVarBytes, 3000}});
  // Long enough to make the string heap use large blocks. Odd i gets this text and every third i
  // gets 2500 bytes, so small and large values are mixed in both columns.
  std::string big(2500, 'q');
  for (int i = 0; i < 40; ++i)
    d.Source.push_back({Variant(i), Variant(i % 2 ? big : std::string("small")), Variant(u"w"), Variant("memo"),
                        Variant(i), VarArrayOfBytes(std::vector<uint8_t>(i % 3 ? 10 : 2500, 7))});
  d.Open();
  EXPECT_TRUE(d.StringHeap()->HasLargeBlocks());
  d.SetRecordNo(5);
  // Record 5 comes from i = 4 and holds "small", so the edit swaps a short value for one of 2501
  // characters before the row is deleted.
  d.Edit("Txt", Variant(big + "!"));
  d.DeleteRecord();
  d.Close();
  // Heap values only: the heap is cleared wholesale.
  TTestData h({{"Txt", dtExtString, 100}});
  h.Source = {{Variant("a")}, {Variant("b")}};
  h.Open();
  h.Close();
}

TEST(MemRows, AbstractBase) {
  TData plain;
  EXPECT_EQ(plain.GetRecordNo(), -1);
  EXPECT_EQ(plain.GetUpdateResult(), urNone);
  EXPECT_THROW(plain.GetRecord(nullptr), EAbstractError);
  TRecBookmark a, b;
  a.Order = 3;
  b.Order = 5;
  // The comparison goes by Order, 3 before 5, and works on a plain TData that was never opened.
  EXPECT_EQ(plain.CompareBookmarks(&a, &b), -1);
  EXPECT_EQ(plain.CompareBookmarks(&a, nullptr), -1);
}

TEST(MemRows, FilterTextParsedOnOpen) {
  // Counts InternalClose calls to show that a failed Open undoes itself.
  struct Closing : TTestData {
    using TTestData::TTestData;
    int closes = 0;
    void InternalClose() override { ++closes; }
  } d(IdName());
  d.Source = Numbered(3);
  // A bad expression is accepted while the set is closed; the error comes from Open, which must
  // then close once and free the rows already fetched.
  d.SetFilterText("Id = = 1");
  EXPECT_EQ(ErrorText([&] { d.Open(); }), "Illegal filter expression");
  EXPECT_FALSE(d.Active());
  EXPECT_EQ(d.closes, 1);
  EXPECT_EQ(d.GetFirstItem(), nullptr);
  d.SetFilterText("Id >= 2");
  d.Open();
  d.FilterUpdated();  // the test source fetched its rows before the filter was parsed
  EXPECT_EQ(d.GetRecordCount(), 2);
  d.SetFilterText("Id >= 3");  // parsed at once on an active set
  d.FilterUpdated();
  EXPECT_EQ(d.GetRecordCount(), 1);
  d.SetFilterText("");
  d.FilterUpdated();
  EXPECT_EQ(d.GetRecordCount(), 3);
}

TEST(MemRows, ParentAndChild) {
  TTestData parent(IdName());
  parent.Source = Numbered(4);
  parent.Open();
  std::vector<std::string> closed;
  {
    TMemData child1, child2;
    child1.AttachToParent(&parent);
    child2.AttachToParent(&parent);
    EXPECT_EQ(child1.GetRecordCount(), 4);
    EXPECT_EQ(child1.Fields().Count(), 2);
    // Rows and fields are shared, but a child moves through them with its own position.
    child1.SetRecordNo(3);
    EXPECT_EQ(child1.GetRecordNo(), 3);
    // A child with a handler decides for itself and stays attached, so child2 detaches explicitly
    // below. child1 has no handler and is detached by the parent's Close.
    child2.OnParentClose = [&] { closed.push_back("child2"); };
    parent.Close();
    EXPECT_FALSE(child1.Active());
    EXPECT_EQ(child1.Fields().Count(), 0);  // detached: new, empty internals
    EXPECT_EQ(closed, (std::vector<std::string>{"child2"}));
    child2.DetachFromParent();
  }
  // A child whose close handler keeps it attached is detached when the
  // parent goes.
  TMemData child;
  {
    TTestData p2(IdName());
    p2.Source = Numbered(2);
    p2.Open();
    child.AttachToParent(&p2);
    child.OnParentClose = [] {};
  }
  EXPECT_FALSE(child.HasParentData());
  EXPECT_EQ(child.Fields().Count(), 0);
}

TEST(MemRows, AnInactiveChildNeverClearsItsParentsFields) {
  // A record set attached without becoming active shares its parent's
  // fields; closing or destroying it leaves them to the parent.
  TTestData parent(IdName());
  parent.Source = Numbered(2);
  parent.Open();
  // Closing an unprepared set drops its fields, so this is the state in which a child's close
  // could wrongly take the shared ones with it.
  parent.FPrepared = false;
  {
    TData child;
    child.AttachToParent(&parent);
    EXPECT_FALSE(child.Active());
    child.Close();
    EXPECT_EQ(parent.Fields().Count(), 2);
  }
  EXPECT_EQ(parent.Fields().Count(), 2);
  EXPECT_EQ(parent.Column("Name"), (std::vector<std::string>{"row 1", "row 2"}));
}

// Rows fetched the way a provider does: a whole block is allocated, its
// first slots become items of the chain and the rest go to the free list.
TEST(MemRows, ProviderStyleFetchBlock) {
  TTestData d(IdName());
  d.Open();
  TBlockManager& bm = d.BlockManager();
  PBlockHeader block;
  bm.AllocBlock(block, 10);
  const int fetched = 4;
  void* buf = d.AllocRecBuf();
  for (int i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = bm.BlockItem(block, i);
    // Zeroing the header leaves Prev and Next null, which ends both the chain and the free list
    // correctly.
    std::memset(item, 0, ItemHeaderSize);
    item->Block = block;
    if (i < fetched) {
      item->ItemMark = ItemMarkUsed;
      d.InitItem(item);
      d.InitRecord(buf);
      d.CreateComplexFields(buf, true);
      d.PutFieldAsVariant(d.Fields()[0], buf, Variant(i + 1));
      d.PutFieldAsVariant(d.Fields()[1], buf, Variant(Format("r%d", i + 1)));
      bm.PutRecord(item, buf);
      item->Prev = d.FLastItem;
      // Orders run 1, 2, 3, 4. Both Prev and Order read the old tail, so FLastItem may move only
      // after the links are set.
      item->Order = d.FLastItem ? d.FLastItem->Order + 1 : 1;
      if (d.FLastItem)
        d.FLastItem->Next = item;
      else
        d.FFirstItem = item;
      d.FLastItem = item;
    } else {
      item->ItemMark = ItemMarkFree;
      // Pushes onto the head of the free list, so the last slot of the block ends up as FirstFree.
      item->Next = bm.FirstFree;
      if (bm.FirstFree) bm.FirstFree->Prev = item;
      bm.FirstFree = item;
    }
  }
  // Must match the slots really in use, since the block is released when its last row goes.
  block->UsedItems = fetched;
  d.FRecordCount = fetched;
  d.FEof = false;
  TData::FreeRecBuf(buf);
  EXPECT_EQ(d.Column("Name"), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
  d.SetRecordNo(2);
  EXPECT_TRUE(d.IsChainItem(d.GetCurrentItem()));
  d.DeleteRecord();
  d.Insert({Variant(9), Variant("r9")});  // takes a free slot of the block
  EXPECT_EQ(d.Column("Name"), (std::vector<std::string>{"r1", "r3", "r4", "r9"}));
  while (d.GetRecordCount() > 0) {
    // Numbers close up after a delete, so record 1 exists as long as the count is above zero.
    d.SetRecordNo(1);
    d.DeleteRecord();
  }
  EXPECT_EQ(bm.FirstBlock, nullptr);  // the block went with its last row
}

// The two object lists are made with the internals, own their objects and
// are shared by an attached child.
TEST(MemRows, ObjectListsAreOwnedAndShared) {
  // Raises and lowers an outside counter, so the test can tell when the lists destroy their
  // objects.
  struct Counted : TObject {
    explicit Counted(int& alive) : Alive(alive) { ++Alive; }
    ~Counted() override { --Alive; }
    int& Alive;
  };
  int alive = 0;
  {
    TTestData parent(IdName());
    parent.ObjectListA().Add(std::make_unique<Counted>(alive));
    parent.ObjectListB().Add(std::make_unique<Counted>(alive));
    parent.Source = Numbered(1);
    parent.Open();
    TMemData child;
    child.AttachToParent(&parent);
    EXPECT_EQ(&child.ObjectListA(), &parent.ObjectListA());
    EXPECT_EQ(&child.ObjectListB(), &parent.ObjectListB());
    child.DetachFromParent();
    EXPECT_EQ(child.ObjectListA().Count(), 0);  // new lists of its own
    // Detaching gives the child new lists but must not destroy the parent's objects; those go when
    // the parent leaves the block.
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}
