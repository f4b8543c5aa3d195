// Long scans ask whether to stop: a table scan and an index walk (by rows,
// and by entries, as a join's inner side steps) raise EInterrupted within
// one poll interval of the hook saying so, and run to their end while it
// does not.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Interrupt.h"

namespace {

int Asked = 0;
bool Stop = false;

bool CountingHook() {
  ++Asked;
  return Stop;
}

struct HookScope {
  HookScope() { SetInterruptHook(&CountingHook); }
  ~HookScope() { SetInterruptHook(nullptr); }
};

// Rows a cursor passes in `passes` walks over the table.
template <class C>
int64_t Walk(C& cursor, int passes) {
  int64_t rows = 0;
  for (int i = 0; i < passes; ++i) {
    cursor.Reset();
    while (cursor.MoveToNextRow()) ++rows;
  }
  return rows;
}

// Entries an index walk passes in `passes` walks over the index.
int64_t WalkEntries(TJetIndexCursor& cursor, int passes) {
  int64_t entries = 0;
  for (int i = 0; i < passes; ++i) {
    cursor.Reset();
    while (cursor.MoveToNextEntry()) ++entries;
  }
  return entries;
}

}  // namespace

TEST(JetInterrupt, ScansStopWhenTheHookSaysSo) {
  HookScope hook;
  TJetDatabase db;
  db.Open(DataFile("jet3-northwind.mdb"), true, false);
  TJetTable& orders = db.GetTable("Orders");
  TJetIndex* key = orders.GetPrimaryKey();
  ASSERT_NE(key, nullptr);
  TJetCursor scan(orders);
  TJetIndexCursor walk(orders, *key);
  // 830 rows: a dozen walks pass several poll intervals.
  const int passes = 12;
  Stop = false;
  Asked = 0;
  EXPECT_EQ(Walk(scan, passes), 830 * passes);
  EXPECT_GE(Asked, 2);
  Asked = 0;
  EXPECT_EQ(Walk(walk, passes), 830 * passes);
  EXPECT_GE(Asked, 2);
  Asked = 0;
  EXPECT_EQ(WalkEntries(walk, passes), 830 * passes);
  EXPECT_GE(Asked, 2);

  Stop = true;
  const std::function<int64_t()> walks[] = {[&] { return Walk(scan, passes); }, [&] { return Walk(walk, passes); },
                                            [&] { return WalkEntries(walk, passes); }};
  for (size_t n = 0; n < std::size(walks); ++n) {
    Asked = 0;
    int64_t rows = -1;
    try {
      rows = walks[n]();
    } catch (const EInterrupted& e) {
      EXPECT_EQ(e.Message(), "interrupted");
    }
    EXPECT_EQ(rows, -1) << "walk " << n << " was not stopped";
    EXPECT_EQ(Asked, 1) << "walk " << n;
  }
}
