/*
 * Checks sorting by a text of field names: how the text is parsed, where rows land, and how the
 * load order comes back. The tests share one six-row set whose Id column records the load order,
 * so a list of Ids read through Column shows the sorted result. SetIndexFieldNames is called on
 * the open set and reorders the existing chain at once, while later inserts and edits must keep
 * that order.
 */
#include <gtest/gtest.h>

#include "MemTestData.h"

namespace {

// The caller owns the returned set. Names hold both cases, a repeated "a" in rows 3 and 6 and a
// null in row 4, to exercise case rules, ties and nulls.
TTestData* MakeSet() {
  auto* d = new TTestData({{"Id", dtInt32}, {"Name", dtString, 20}, {"Last Name", dtString, 20}, {"YEAR", dtInt32}});
  d->Source = {{Variant(1), Variant("b"), Variant("x"), Variant(1)},
               {Variant(2), Variant("A"), Variant("y"), Variant(2)},
               {Variant(3), Variant("a"), Variant("z"), Variant(3)},
               {Variant(4), Variant::Null(), Variant("w"), Variant(4)},
               {Variant(5), Variant("B"), Variant("v"), Variant(5)},
               {Variant(6), Variant("a"), Variant("u"), Variant(6)}};
  d->Open();
  return d;
}

}  // namespace

TEST(MemSort, IndexFieldNamesTable) {
  struct Case {
    const char* text;
    std::vector<std::string> ids;  // order of Id, or the error
  };
  // For "Name DESC; Id" the names run b, a, a, B, A, null; the tie on "a" is settled by Id, giving
  // 1, 3, 6, 5, 2, 4. A field name with a space needs quotes or brackets, and YEAR is accepted
  // only in brackets.
  const Case cases[] = {
      // Case-sensitive order is by code units: A B a b.
      {"Name DESC; Id", {"1", "3", "6", "5", "2", "4"}},
      {"Name desc cis", {"1", "5", "2", "3", "6", "4"}},  // stable within equal names
      {"Name", {"4", "2", "5", "3", "6", "1"}},
      {"Name BIN", {"4", "2", "5", "3", "6", "1"}},
      {"Name CIS, Id DESC", {"4", "6", "3", "2", "5", "1"}},
      {";;Id;", {"1", "2", "3", "4", "5", "6"}},
      {"'Last Name'", {"6", "5", "4", "1", "2", "3"}},
      {"[Last Name] DESC", {"3", "2", "1", "4", "5", "6"}},
      {"[YEAR] DESC", {"6", "5", "4", "3", "2", "1"}},
      {"Id ASC DESC", {"Invalid IndexFieldNames format!"}},
      {"Id CS BIN", {"Invalid IndexFieldNames format!"}},
      {"Id + Name", {"Invalid IndexFieldNames format!"}},
      {"YEAR", {"Invalid IndexFieldNames format!"}},
      {"Missing", {"Field Missing not found"}},
  };
  for (const Case& c : cases) {
    // A new set for each case keeps an earlier sort or a failed parse from affecting the next one.
    std::unique_ptr<TTestData> d(MakeSet());
    std::string err = ErrorText([&] { d->SetIndexFieldNames(c.text); });
    // An error becomes a one-element list, so a single comparison serves both good and bad texts.
    std::vector<std::string> got = err == "<no error>" ? d->Column("Id") : std::vector<std::string>{err};
    EXPECT_EQ(got, c.ids) << c.text;
  }
}

TEST(MemSort, LoadOrderAndMoves) {
  std::unique_ptr<TTestData> d(MakeSet());
  d->SetIndexFieldNames("Id DESC");
  EXPECT_EQ(d->Column("Id"), (std::vector<std::string>{"6", "5", "4", "3", "2", "1"}));
  d->SetIndexFieldNames("Id DESC");  // same text: no new sort
  // Inserted rows go to their sorted place.
  d->Insert({Variant(0), Variant("zero"), Variant("q"), Variant(0)});
  d->Insert({Variant(9), Variant("nine"), Variant("q"), Variant(0)});
  EXPECT_EQ(d->Column("Id"), (std::vector<std::string>{"9", "6", "5", "4", "3", "2", "1", "0"}));
  // An update moves the row.
  d->SetRecordNo(2);
  // Record 2 is Id 6 under the descending sort; as -5 it has to move to the end.
  d->Edit("Id", Variant(-5));
  EXPECT_EQ(d->Column("Id"), (std::vector<std::string>{"9", "5", "4", "3", "2", "1", "0", "-5"}));
  // Clearing the text restores the load order; new rows follow the loaded ones.
  d->SetIndexFieldNames("");
  std::vector<std::string> ids = d->Column("Id");
  // Fatal on purpose: the slice below needs at least six elements.
  ASSERT_EQ(ids.size(), 8u);
  // The edited row returns to its sixth place with its new Id -5. The order of the two inserted
  // rows behind it is left open.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "-5"}));
  int n = 1;
  // Reordering must also renumber, so Order plus offset runs from 1 to 8 along the chain.
  for (PItemHeader it = d->GetFirstItem(); it; it = it->Next) EXPECT_EQ(it->Order + d->FRecordNoOffset, n++);
}

TEST(MemSort, NullsFirstAscendingLastDescending) {
  std::unique_ptr<TTestData> d(MakeSet());
  d->SetIndexFieldNames("Name CIS");
  // Row 4 has the null name, so checking one end of the list is enough in each direction.
  EXPECT_EQ(d->Column("Id").front(), "4");
  d->SetIndexFieldNames("Name DESC CIS");
  EXPECT_EQ(d->Column("Id").back(), "4");
}
