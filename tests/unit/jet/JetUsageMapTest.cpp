#include <gtest/gtest.h>

#include <functional>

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
