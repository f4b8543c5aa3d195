/*
 * Exercises cached updates on an in-memory record set: edits, inserts and deletes are held back
 * until they are applied and committed, or cancelled. Each test starts from a fixture of five
 * rows, changes some through the record calls, and then checks update status, old values and
 * pending state. Handlers assigned to the set stand in for the code that would store the changes,
 * and what they return or throw decides how a row ends up.
 */
#include <gtest/gtest.h>

#include "MemTestData.h"

namespace {

// Opens a set with rows n1 to n5 and memos m1 to m5, caching switched on, so a test can begin
// editing at once. It owns the two record buffers handed to the set for applying updates.
struct CachedSet {
  TTestData d{{{"Id", dtInt32}, {"Name", dtExtString, 20}, {"Memo", dtMemo}}};
  void* newBuf = nullptr;
  void* oldBuf = nullptr;
  CachedSet() {
    for (int i = 1; i <= 5; ++i)
      d.Source.push_back({Variant(i), Variant(Format("n%d", i)), Variant(Format("m%d", i))});
    d.Open();
    d.SetCachedUpdates(true);
    newBuf = d.AllocRecBuf();
    oldBuf = d.AllocRecBuf();
    d.SetApplyBuffers(newBuf, oldBuf);
  }
  ~CachedSet() {
    // Closed first because the set was given these buffers and must be finished with them before
    // they are freed.
    d.Close();
    TData::FreeRecBuf(newBuf);
    TData::FreeRecBuf(oldBuf);
  }
  void Go(int recNo) { d.SetRecordNo(recNo); }
  // Reads a field as it was before the pending change, or its current value when there is none. It
  // uses a buffer of its own, so the apply buffers are untouched, and converts the value to a
  // string before freeing that buffer.
  std::string Old(const std::string& field) {
    void* buf = d.AllocRecBuf();
    d.GetOldRecord(buf);
    std::string s = VarToStr(d.GetFieldAsVariant(d.FieldByName(field), buf));
    TData::FreeRecBuf(buf);
    return s;
  }
};

}  // namespace

TEST(MemCache, UpdateApplyRestore) {
  CachedSet c;
  int handlerCalls = 0;
  c.d.OnUpdateRecord = [&] { ++handlerCalls; };  // not called with cached updates
  c.Go(2);
  c.d.Edit("Name", Variant("first"));
  c.d.Edit("Name", Variant("second"));
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_EQ(c.d.GetUpdateStatus(), isUpdated);
  // The saved version dates from before the first edit; the second edit does not replace it with
  // "first".
  EXPECT_EQ(c.Old("Name"), "n2");
  EXPECT_TRUE(c.d.GetUpdatesPending());
  PItemHeader rollback = c.d.GetCurrentItem()->Rollback;
  ASSERT_NE(rollback, nullptr);
  EXPECT_FALSE(c.d.SetCurrentItem(rollback));  // live, but not a row of the chain
  std::vector<TUpdateRecKind> offered;
  c.d.OnApplyRecord = [&](TUpdateRecKind k, TUpdateRecAction& a, bool) {
    offered.push_back(k);
    // The handler reports its outcome through the reference parameter; urApplied marks the row as
    // done.
    a = urApplied;
  };
  c.d.ApplyUpdates(AllUpdateRecKinds);
  EXPECT_EQ(offered, (std::vector<TUpdateRecKind>{ukUpdate}));
  EXPECT_EQ(c.d.GetUpdateResult(), urApplied);
  EXPECT_FALSE(c.d.GetUpdatesPending());
  // Once applied, the new value also counts as the old one, although nothing has been committed
  // yet.
  EXPECT_EQ(c.Old("Name"), "second");
  // Makes applied but uncommitted changes pending again: the old value goes back to n2 while the
  // edited value stays current.
  c.d.RestoreUpdates();
  EXPECT_EQ(c.d.GetUpdateStatus(), isUpdated);
  EXPECT_EQ(c.d.GetUpdateResult(), urNone);
  EXPECT_EQ(c.Old("Name"), "n2");
  EXPECT_EQ(VarToStr(c.d.Value("Name")), "second");
  c.d.ApplyUpdates(AllUpdateRecKinds);
  // Ends the cycle: the row becomes unmodified.
  c.d.CommitUpdates();
  EXPECT_EQ(c.d.GetUpdateStatus(), isUnmodified);
  EXPECT_FALSE(c.d.GetUpdatesPending());
}

TEST(MemCache, InsertThenDelete) {
  CachedSet c;
  c.d.Insert({Variant(9), Variant("nine"), Variant("memo")});
  EXPECT_EQ(c.d.GetRecordCount(), 6);
  EXPECT_EQ(c.d.GetUpdateStatus(), isAppended);
  c.d.DeleteRecord();
  EXPECT_EQ(c.d.GetRecordCount(), 5);
  EXPECT_FALSE(c.d.GetUpdatesPending());
  // A row inserted and deleted before being applied cancels itself out, leaving no cache entry and
  // so nothing to offer a handler.
  EXPECT_EQ(c.d.FFirstCacheItem, nullptr);
}

TEST(MemCache, DeleteUpdatedRowShowsOldValues) {
  CachedSet c;
  c.Go(3);
  c.d.Edit("Name", Variant("changed"));
  c.d.DeleteRecord();
  EXPECT_EQ(c.d.GetRecordCount(), 4);
  EXPECT_EQ(c.d.Column("Id"), (std::vector<std::string>{"1", "2", "4", "5"}));
  // The filter is a bit mask over row states, so this shows deleted rows alone. The row appears as
  // n3, its value before the edit, not as "changed".
  c.d.SetFilterItemTypes(1 << isDeleted);
  EXPECT_EQ(c.d.Column("Name"), (std::vector<std::string>{"n3"}));
  c.d.SetRecordNo(1);
  EXPECT_EQ(c.d.GetUpdateStatus(), isDeleted);
  EXPECT_EQ(c.Old("Name"), "n3");
  c.d.SetFilterItemTypes(ItemTypesAllButDeleted);
  c.d.CancelUpdates();
  EXPECT_EQ(c.d.GetRecordCount(), 5);
  // Cancelling undoes both the delete and the edit before it, and the row returns to its former
  // place.
  EXPECT_EQ(c.d.Column("Name"), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
}

TEST(MemCache, ApplyByKindAndSuspendedGroups) {
  CachedSet c;
  c.Go(1);
  c.d.Edit("Name", Variant("u1"));
  c.Go(2);
  c.d.DeleteRecord();
  c.d.Insert({Variant(7), Variant("i7"), Variant("m")});
  std::vector<TUpdateRecKind> offered;
  c.d.OnApplyRecord = [&](TUpdateRecKind k, TUpdateRecAction& a, bool) {
    offered.push_back(k);
    a = urApplied;
  };
  // The mask limits the walk to inserts, so the edit of row 1 and the delete of row 2 are not
  // offered and stay pending.
  c.d.ApplyUpdates(1 << ukInsert);
  EXPECT_EQ(offered, (std::vector<TUpdateRecKind>{ukInsert}));
  EXPECT_TRUE(c.d.GetUpdatesPending());
  EXPECT_TRUE(c.d.HasPendingUpdatesOrDeletes());

  CachedSet s;
  for (int i = 1; i <= 4; ++i) {
    s.Go(i);
    s.d.Edit("Name", Variant(Format("s%d", i)));
  }
  int calls = 0;
  // The first three calls answer urSuspended and the fourth urApplied. That last answer settles
  // the rows waiting before it, so all four end as applied.
  s.d.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool) { a = ++calls < 4 ? urSuspended : urApplied; };
  s.d.ApplyUpdates(AllUpdateRecKinds);
  // The unary plus turns the stored result into a plain integer value before EXPECT_EQ binds it to
  // a reference.
  for (TCacheItem* e = s.d.FFirstCacheItem; e; e = e->Next) EXPECT_EQ(+e->Item->UpdateResult, urApplied);
}

TEST(MemCache, HandlerErrorStopsTheWalk) {
  CachedSet c;
  for (int i = 1; i <= 3; ++i) {
    c.Go(i);
    c.d.Edit("Name", Variant(Format("e%d", i)));
  }
  int calls = 0;
  c.d.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& a, bool) {
    if (++calls == 2) throw Exception("apply failed");
    a = urApplied;
  };
  EXPECT_EQ(ErrorText([&] { c.d.ApplyUpdates(AllUpdateRecKinds); }), "apply failed");
  EXPECT_EQ(VarToStr(c.d.Value("Id")), "3");  // the row after the failing one
  // The flag is cleared even when an exception leaves ApplyUpdates.
  EXPECT_FALSE(c.d.FInCacheProcessing);
  EXPECT_TRUE(c.d.GetUpdatesPending());
}

TEST(MemCache, CancelAndRevert) {
  CachedSet c;
  int cancels = 0, reverted = 0;
  c.d.OnCancelUpdates = [&] { ++cancels; };
  c.d.OnRecordReverted = [&] { ++reverted; };
  c.d.CancelUpdates();
  // With nothing pending, CancelUpdates does not call its handler.
  EXPECT_EQ(cancels, 0);
  c.Go(4);
  c.d.Edit("Name", Variant("x"));
  // Undoes the current row only, and reports through its own handler rather than OnCancelUpdates.
  c.d.RevertRecord();
  EXPECT_EQ(reverted, 1);
  EXPECT_EQ(VarToStr(c.d.Value("Name")), "n4");
  EXPECT_EQ(c.d.GetUpdateStatus(), isUnmodified);
  // Blob contents come back with the row.
  c.Go(5);
  {
    void* buf = c.d.AllocRecBuf();
    c.d.GetRecord(buf);
    // Has to come before the blob is changed, so that the old memo is kept for Old and
    // CancelUpdates to bring back.
    c.d.EditRecord(buf);
    c.d.GetBlob(c.d.FieldByName("Memo"), buf)->SetAsString("new memo");
    c.d.PostRecord(buf);
    TData::FreeRecBuf(buf);
  }
  EXPECT_EQ(VarToStr(c.d.Value("Memo")), "new memo");
  EXPECT_EQ(c.Old("Memo"), "m5");
  c.d.CancelUpdates();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(VarToStr(c.d.Value("Memo")), "m5");
  c.d.SetCachedUpdates(false);
  EXPECT_FALSE(c.d.CachedUpdates());
}

TEST(MemCache, SwitchingOffDiscardsPending) {
  CachedSet c;
  c.Go(1);
  c.d.Edit("Name", Variant("pending"));
  c.d.SetCachedUpdates(true);  // no change
  EXPECT_TRUE(c.d.GetUpdatesPending());
  // Turning caching off drops the pending edit instead of applying it, so Name returns to n1.
  c.d.SetCachedUpdates(false);
  EXPECT_FALSE(c.d.GetUpdatesPending());
  EXPECT_EQ(VarToStr(c.d.Value("Name")), "n1");
}
