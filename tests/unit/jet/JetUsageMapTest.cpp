#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "platform/Format.h"

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/storage/JetDatabase.h"

namespace {

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EJetError& e) {
    return e.Message();
  }
  return "(no error)";
}

std::vector<int32_t> Walk(const TJetUsageMap& m) {
  std::vector<int32_t> out;
  for (int32_t p = m.GetNextPage(-1); p >= 0; p = m.GetNextPage(p)) out.push_back(p);
  return out;
}

TEST(JetUsageMap, InlineMapsMoveAndPromoteAndTheFileKeepsThem) {
  auto path = CopyOf("jet4-index.mdb");
  std::vector<int32_t> members;
  int32_t far = 0, near = 0;
  {
    TJetDatabase db;
    db.Open(path, false, true);
    TJetTable& t = db.GetTable("Table1");
    TJetUsageMap& m = *t.OwnedPages;
    ASSERT_EQ(m.MapType(), 0);
    int32_t capacity = m.EndPage() - m.StartPage();
    EXPECT_EQ(capacity % 8, 0);
    members = Walk(m);
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(Message([&] { m.AddPage(members[0]); }), "No write operation in progress");
    db.StartTransaction(0);
    EXPECT_EQ(Message([&] { m.AddPage(members[0]); }),
              Format("Page number %d already added to usage map, expected range %d to %d", members[0],
                     m.StartPage(), m.EndPage()));
    int32_t outsider = 1;  // the free map's page belongs to no table
    ASSERT_FALSE(m.ContainsPage(outsider));
    EXPECT_EQ(Message([&] { m.RemovePage(outsider, true); }), "(no error)");
    EXPECT_EQ(Message([&] { m.RemovePage(outsider, false); }),
              Format("Page number %d already removed from usage map, expected range %d to %d", outsider,
                     m.StartPage(), m.EndPage()));
    // Pages appended beyond the range: first one that still fits (the map
    // moves), then one that does not (it becomes a reference map).
    int32_t pages = db.PageChannel().PageCount();
    int32_t need = m.StartPage() + capacity + 8 - pages;
    for (int32_t i = 0; i < std::max(need, 1) + capacity; ++i) db.PageChannel().AllocateNewPage();
    near = m.EndPage();
    ASSERT_LT(near, db.PageChannel().PageCount());
    m.AddPage(near);
    EXPECT_EQ(m.MapType(), 0);
    EXPECT_EQ(m.StartPage() % 8, 0);
    EXPECT_TRUE(m.ContainsPage(near));
    far = db.PageChannel().PageCount() - 1;
    m.AddPage(far);
    EXPECT_EQ(m.MapType(), 1);
    for (int32_t p : members) EXPECT_TRUE(m.ContainsPage(p)) << p;
    EXPECT_TRUE(m.ContainsPage(near));
    EXPECT_TRUE(m.ContainsPage(far));
    EXPECT_EQ(static_cast<size_t>(m.PageCount()), members.size() + 2);
    db.Commit();
  }
  TJetDatabase db;
  db.Open(path, true, false);
  TJetTable& t = db.GetTable("Table1");
  EXPECT_EQ(t.OwnedPages->MapType(), 1);
  auto expected = members;
  expected.push_back(near);
  expected.push_back(far);
  EXPECT_EQ(Walk(*t.OwnedPages), expected);
  // The new map page is a usage map page, and the table still reads.
  TJetCursor cursor(t);
  int rows = 0;
  while (cursor.MoveToNextRow()) ++rows;
  EXPECT_EQ(rows, t.RowCount);
}

TEST(JetUsageMap, AllocationBeyondAnEmptyFreeMapExtendsIt) {
  auto path = CopyOf("jet4-promotion.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetUsageMap& free = db.GlobalUsageMap();
  ASSERT_EQ(free.PageCount(), 0);
  int32_t pages = db.PageChannel().PageCount();
  db.StartTransaction(0);
  // Pages inside the map's range are taken silently; the first one beyond
  // it moves the map there.
  int32_t end = free.EndPage();
  int32_t n = 0;
  while ((n = db.PageChannel().AllocateNewPage()) < end) {
  }
  EXPECT_EQ(n, end);
  EXPECT_EQ(free.StartPage(), n - n % 8);
  EXPECT_FALSE(free.ContainsPage(n));
  EXPECT_TRUE(free.ContainsPage(n + 1));                       // beyond the file: free
  if (n % 8 != 0) {
    EXPECT_FALSE(free.ContainsPage(n - 1));  // in use before: not free
  }
  int32_t next = db.PageChannel().AllocateNewPage();
  EXPECT_EQ(next, n + 1);
  EXPECT_FALSE(free.ContainsPage(next));
  db.Rollback();
  EXPECT_EQ(free.PageCount(), 0);
  EXPECT_EQ(db.PageChannel().PageCount(), pages);
}

std::vector<int32_t> WalkBack(const TJetUsageMap& m) {
  std::vector<int32_t> out;
  for (int32_t p = m.GetNextPage(-2, false); p >= 0; p = m.GetNextPage(p, false)) out.push_back(p);
  return out;
}

// The map as its pages hold it, loaded afresh.
std::vector<int32_t> Stored(TJetDatabase& db, const TJetUsageMap& m, bool tolerant = false) {
  TJetUsageMap fresh(db, tolerant);
  fresh.Load(m.MapPage(), m.MapRow());
  return Walk(fresh);
}

// Walks answer from the lowest and highest member the map keeps; whatever
// adds and removes them (at either end, next to each other, moving the
// inline map, turning it into a reference map), the walks in both
// directions and the walk over the pages two maps share agree with the
// members, and so do the pages the map was written to.
TEST(JetUsageMap, WalksFollowTheMembersThroughEveryChange) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetTable& t = db.GetTable("Table1");
  TJetUsageMap& owned = *t.OwnedPages;
  TJetUsageMap& free = *t.FreeSpacePages;
  ASSERT_EQ(owned.MapType(), 0);
  const std::vector<int32_t> ownedBefore = Walk(owned), freeBefore = Walk(free);
  db.StartTransaction(0);
  for (int i = 0; i < 3000; ++i) db.PageChannel().AllocateNewPage();
  const int32_t pages = db.PageChannel().PageCount();
  std::set<int32_t> model[2] = {{ownedBefore.begin(), ownedBefore.end()}, {freeBefore.begin(), freeBefore.end()}};
  TJetUsageMap* maps[2] = {&owned, &free};
  std::mt19937 random(33);
  const int32_t low = ownedBefore.empty() ? 2 : ownedBefore.front();
  auto check = [&](int op) {
    for (int k = 0; k < 2; ++k) {
      std::vector<int32_t> members(model[k].begin(), model[k].end());
      ASSERT_EQ(Walk(*maps[k]), members) << "map " << k << " after op " << op;
      std::reverse(members.begin(), members.end());
      ASSERT_EQ(WalkBack(*maps[k]), members) << "map " << k << " after op " << op;
    }
    for (int32_t before : {-2, pages, low, static_cast<int32_t>(low + random() % (pages - low))}) {
      int32_t expected = -1;
      for (int32_t p : model[0])
        if ((before == -2 || p < before) && model[1].count(p)) expected = p;
      ASSERT_EQ(owned.GetPreviousSharedPage(free, before), expected) << "before " << before << " after op " << op;
    }
  };
  ASSERT_NO_FATAL_FAILURE(check(-1));
  for (int op = 0; op < 1500; ++op) {
    const int k = static_cast<int>(random() % 2);
    std::set<int32_t>& members = model[k];
    // A window that widens: the inline map moves before it must become a
    // reference map.
    const int32_t window = std::min(pages - low, 64 + op * 3);
    const int kind = static_cast<int>(random() % 4);
    int32_t p = static_cast<int32_t>(low + random() % window);
    if (kind == 0 && !members.empty()) p = *members.begin();
    if (kind == 1 && !members.empty()) p = *members.rbegin();
    if (members.count(p)) {
      maps[k]->RemovePage(p, false);
      members.erase(p);
    } else {
      maps[k]->AddPage(p);
      members.insert(p);
    }
    ASSERT_NO_FATAL_FAILURE(check(op));
    if (op % 100 == 99) {
      EXPECT_EQ(Stored(db, owned), std::vector<int32_t>(model[0].begin(), model[0].end())) << op;
      EXPECT_EQ(Stored(db, free), std::vector<int32_t>(model[1].begin(), model[1].end())) << op;
    }
  }
  EXPECT_EQ(owned.MapType(), 1);
  db.Rollback();
  EXPECT_EQ(Walk(owned), ownedBefore);
  EXPECT_EQ(WalkBack(free), std::vector<int32_t>(freeBefore.rbegin(), freeBefore.rend()));
}

// The free-page map gives out its lowest page; released pages are taken
// again, lowest first, and a row undone or a transaction rolled back gives
// the map back as its pages hold it: no page it took stays out, none it
// released stays in.
TEST(JetUsageMap, FreePagesAreTakenLowestFirstAndUndoneWithTheirRows) {
  auto path = CopyOf("jet4-index.mdb");
  TJetDatabase db;
  db.Open(path, false, true);
  TJetUsageMap& free = db.GlobalUsageMap();
  TJetPageChannel& channel = db.PageChannel();
  const std::vector<int32_t> before = Walk(free);
  db.StartTransaction(0);
  std::vector<int32_t> taken;
  for (int i = 0; i < 40; ++i) taken.push_back(db.AllocatePage());
  EXPECT_EQ(Walk(free), Stored(db, free, true));
  // Released in an order of their own; taken back lowest first.
  for (int32_t i : {7, 3, 30, 4, 39, 12}) channel.DeallocatePage(taken[static_cast<size_t>(i)]);
  for (int32_t i : {3, 4, 7, 12, 30, 39}) EXPECT_EQ(db.AllocatePage(), taken[static_cast<size_t>(i)]);
  for (int32_t i : {20, 21, 22}) channel.DeallocatePage(taken[static_cast<size_t>(i)]);
  const std::vector<int32_t> released = Walk(free);
  ASSERT_EQ(released, Stored(db, free, true));

  // A row takes the released pages and a new one, releases another; undone,
  // the map is as before the row.
  db.StartRowWrite();
  for (int i = 0; i < 4; ++i) db.AllocatePage();
  channel.DeallocatePage(taken[5]);
  EXPECT_EQ(free.GetNextPage(-1), taken[5]);
  db.UndoRowWrite();
  EXPECT_EQ(Walk(free), released);
  EXPECT_EQ(db.AllocatePage(), taken[20]);
  db.Rollback();
  EXPECT_EQ(Walk(free), before);
  EXPECT_EQ(Walk(free), Stored(db, free, true));
}

TEST(JetUsageMap, WalkingTable) {
  TJetDatabase emptyDb;
  emptyDb.Open(DataFile("jet4-promotion.mdb"), true, false);
  TJetUsageMap& empty = emptyDb.GlobalUsageMap();
  EXPECT_EQ(empty.GetNextPage(-1), -1);
  EXPECT_EQ(empty.GetNextPage(-2, false), -1);
  TJetDatabase db;
  db.Open(DataFile("jet4-index.mdb"), true, false);
  TJetUsageMap& m = *db.GetTable("Table1").OwnedPages;
  auto pages = Walk(m);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(m.GetNextPage(pages.back()), -2);
  EXPECT_EQ(m.GetNextPage(-2, false), pages.back());
  EXPECT_EQ(m.GetNextPage(pages.front(), false), -1);
}

}  // namespace
