/*
 * Checks the container and persistence classes: a list of raw pointers, a string list, and
 * assignment between persistent objects. The list tests log each notification and each destructor,
 * so the log shows who frees an item and in what order. The string list tests cover sorting and
 * duplicates, name=value lines, delimited text and change events held back by an update bracket.
 * The last test covers Assign, which asks the source to copy itself when the target does not know
 * the source's type.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/Exceptions.h"

namespace {

// ---------------------------------------------------------------------------
// TList

struct Tracked : TObject {
  explicit Tracked(std::vector<std::string>& log, std::string name) : FLog(log), FName(std::move(name)) {}
  ~Tracked() override { FLog.push_back("free " + FName); }
  // A reference, so the log must outlive the objects; the tests declare it before the list.
  std::vector<std::string>& FLog;
  std::string FName;
};

// An owning list as the framework builds one: frees deleted items, not
// extracted ones, and clears itself in its own destructor.
class OwningList : public TList {
public:
  explicit OwningList(std::vector<std::string>& log) : FLog(log) {}
  // Must be done here. Once this destructor has finished, virtual calls no longer reach the Notify
  // below, and the items left would not be freed.
  ~OwningList() override { Clear(); }

protected:
  void Notify(void* item, TListNotification action) override {
    // Indexed by the notification value, so the order of these words must match the order of the
    // enumeration.
    static const char* const names[] = {"added", "extracted", "deleted"};
    // The name is read before the item is deleted on the next line.
    FLog.push_back(std::string(names[action]) + " " + static_cast<Tracked*>(item)->FName);
    // The pointer went in as a Tracked*, so it is cast back to that type first and then to its
    // base; the virtual destructor does the rest.
    if (action == lnDeleted) delete static_cast<TObject*>(static_cast<Tracked*>(item));
  }

private:
  std::vector<std::string>& FLog;
};

TEST(List, NotificationsOfAnOwningList) {
  std::vector<std::string> log;
  auto* a = new Tracked(log, "a");
  auto* b = new Tracked(log, "b");
  auto* c = new Tracked(log, "c");
  auto* d = new Tracked(log, "d");
  {
    OwningList list(log);
    EXPECT_EQ(list.Add(a), 0);
    list.Insert(0, b);      // b a
    list.Add(nullptr);      // nil items are not notified
    list.Add(c);            // b a nil c
    EXPECT_EQ(list.Count(), 4);
    // Hands the item back without deleting it, which is why a can be added again below.
    EXPECT_EQ(list.Extract(a), a);   // b nil c
    // An item that is not in the list gives null, and nothing is logged.
    EXPECT_EQ(list.Extract(a), nullptr);
    list.Pack();                     // b c
    // Returns the index the item had; c is at 1 once Pack has dropped the null entry.
    EXPECT_EQ(list.Remove(c), 1);    // b
    // Replacing an item deletes the old one before the new one is reported as added, as the log
    // shows.
    list.Put(0, d);                  // d (b deleted)
    list.Add(a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    list.Add(new Tracked(log, "e"));
  }  // destruction frees e
  const std::vector<std::string> expected = {
      "added a", "added b", "added c", "extracted a", "deleted c", "free c",
      "deleted b", "free b", "added d", "added a",
      // Clear deletes from the last item to the first.
      "deleted a", "free a", "deleted d", "free d",
      "added e", "deleted e", "free e"};
  // The whole sequence is compared at once, so a missing, extra or misplaced notification fails.
  EXPECT_EQ(log, expected);
}

TEST(List, IndexErrorsAndReordering) {
  TList list;
  // Elements of one array have ascending addresses, so the sort by address below must restore the
  // order v0 to v4.
  int v[5];
  for (int& x : v) list.Add(&x);
  list.Exchange(0, 4);
  EXPECT_EQ(list.Get(0), &v[4]);
  EXPECT_EQ(list.Get(4), &v[0]);
  // After the exchange the order is v4 v1 v2 v3 v0. Move takes v4 out and puts it back at index 2.
  list.Move(0, 2);  // v1 v2 v4 v3 v0
  EXPECT_EQ(list.Get(2), &v[4]);
  EXPECT_EQ(list.IndexOf(&v[3]), 3);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
  list.Sort([](void* a, void* b) { return a < b ? -1 : (a > b ? 1 : 0); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Items(i), &v[i]);
  EXPECT_EQ(list.First(), &v[0]);
  EXPECT_EQ(list.Last(), &v[4]);

  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The limits differ by call. With five items, Get stops at index 4, Insert accepts 5 but not 6,
  // and a capacity below the count is refused. The message carries the offending number.
  const Case cases[] = {
      {[&] { list.Get(5); }, "List index out of bounds (5)"},
      {[&] { list.Get(-1); }, "List index out of bounds (-1)"},
      {[&] { list.Delete(5); }, "List index out of bounds (5)"},
      {[&] { list.Insert(6, nullptr); }, "List index out of bounds (6)"},
      {[&] { list.Put(7, nullptr); }, "List index out of bounds (7)"},
      {[&] { list.Exchange(0, 9); }, "List index out of bounds (9)"},
      {[&] { list.Move(5, 0); }, "List index out of bounds (5)"},
      {[&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
      {[&] { list.SetCapacity(4); }, "List capacity out of bounds (4)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // None of the refused calls may have changed the list.
  EXPECT_EQ(list.Count(), 5);
  list.Insert(5, nullptr);  // at the end is allowed
  // Growing fills the new places with null; six items become eight.
  list.SetCount(8);
  EXPECT_EQ(list.Get(7), nullptr);
  list.SetCount(2);
  EXPECT_EQ(list.Count(), 2);
  TList empty;
  EXPECT_THROW(empty.First(), EListError);
}

// ---------------------------------------------------------------------------
// TStringList

TEST(StringList, SortedDuplicatesAndCase) {
  TStringList list;
  list.Add("pear");
  list.Add("Apple");
  list.Add("fig");
  list.SetSorted(true);
  EXPECT_EQ(list.CommaText(), "Apple,fig,pear");
  // The list chooses the place: banana goes between Apple and fig, at index 1.
  EXPECT_EQ(list.Add("banana"), 1);
  EXPECT_EQ(list.Add("APPLE"), 0);  // dupIgnore: index of the present one
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(dupError);
  try {
    list.Add("FIG");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "String list does not allow duplicates");
  }
  list.SetDuplicates(dupAccept);
  // Now a sixth spelling is no obstacle: "Fig" joins "fig" as an equal, and the count rises from 4
  // to 5.
  list.Add("Fig");
  EXPECT_EQ(list.Count(), 5);
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 2);  // the first of the equal ones
  EXPECT_FALSE(list.Find("cherry", index));
  EXPECT_EQ(index, 2);  // where it would go
  EXPECT_EQ(list.IndexOf("PEAR"), 4);
  EXPECT_EQ(list.IndexOf("plum"), -1);
  // A sorted list decides positions itself, so placing or replacing by index is refused.
  EXPECT_THROW(list.Insert(0, "x"), EListError);
  EXPECT_THROW(list.Put(0, "x"), EListError);

  // Case-sensitive: upper-case letters sort before lower-case ones.
  list.SetCaseSensitive(true);
  // Changing the case rule sorts the list again: Apple, Fig, banana, fig, pear.
  EXPECT_EQ(list.Strings(0), "Apple");
  EXPECT_EQ(list.Strings(1), "Fig");
  EXPECT_EQ(list.IndexOf("PEAR"), -1);
  EXPECT_THROW(list.Strings(5), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);

  // Unsorted: duplicates are always kept and Insert works.
  TStringList plain;
  plain.Add("b");
  plain.Add("B");
  plain.Insert(0, "a");
  EXPECT_EQ(plain.CommaText(), "a,b,B");
  // Case is ignored by default, so the "b" at index 1 is found before the "B" at index 2.
  EXPECT_EQ(plain.IndexOf("B"), 1);
}

TEST(StringList, NameValueLines) {
  TStringList list;
  // Both kinds of line break are mixed on purpose, and the final break does not start a sixth
  // line.
  list.SetText("Database=c:\\x.mdb\r\nReadOnly=True\nnoequals\n=empty name\nA=1=2\n");
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Names(0), "Database");
  EXPECT_EQ(list.Values("readonly"), "True");
  // A line without an equals sign has neither name nor value, so a search by name does not find it
  // either.
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.IndexOfName("noequals"), -1);
  EXPECT_EQ(list.ValueFromIndex(3), "empty name");
  // The first equals sign splits the line; later ones belong to the value.
  EXPECT_EQ(list.Values("A"), "1=2");
  EXPECT_EQ(list.Values("missing"), "");

  list.SetValues("READONLY", "False");  // replaces the value, keeps the name written
  EXPECT_EQ(list.Strings(1), "READONLY=False");
  list.SetValues("Charset", "1252");
  EXPECT_EQ(list.Strings(5), "Charset=1252");
  list.SetValues("database", "");  // an empty value deletes the line
  EXPECT_EQ(list.IndexOfName("Database"), -1);
  // Index 0 is now the READONLY line, because the Database line before it is gone.
  list.SetValueFromIndex(0, "x");
  EXPECT_EQ(list.Strings(0), "READONLY=x");
  EXPECT_EQ(list.Text(), "READONLY=x\nnoequals\n=empty name\nA=1=2\nCharset=1252\n");
}

TEST(StringList, DelimitedText) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    const char* back;
  };
  // Blanks separate items as the comma does. A trailing comma adds an empty item, an open quote
  // runs to the end of the text, and a lone empty item is written as "" to tell it from an empty
  // list.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}, "a,b,c"},
      {" a , b ", {"a", "b"}, "a,b"},
      {"\"x y\",\"say \"\"hi\"\"\"", {"x y", "say \"hi\""}, "\"x y\",\"say \"\"hi\"\"\""},
      {"a b", {"a", "b"}, "a,b"},
      {"a,", {"a", ""}, "a,"},
      {"a,,b", {"a", "", "b"}, "a,,b"},
      {"\"\"", {""}, "\"\""},
      {"\"open", {"open"}, "open"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    list.SetCommaText(c.text);
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(list.CommaText(), c.back);
  }
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c';d,e");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "b;c");
  // The comma in d,e is an ordinary character under these settings and needs no quotes; b;c needs
  // them because it holds the delimiter.
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';d,e");
}

TEST(StringList, ChangeEventsAndUpdateBracket) {
  // Declared outside the block so that they outlive the list and can be read after its
  // destruction.
  int changes = 0, changings = 0;
  {
    TStringList list;
    list.OnChange = [&](TStringList&) { ++changes; };
    list.OnChanging = [&](TStringList&) { ++changings; };
    list.Add("a");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(changings, 1);
    list.BeginUpdate();
    list.Add("b");
    list.Add("c");
    list.Delete(0);
    // Brackets nest: closing the inner one reports nothing, and the outer EndUpdate sends a single
    // event for all three edits.
    list.BeginUpdate();
    list.EndUpdate();
    EXPECT_EQ(changes, 1);
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(changings, 2);
    list.SetText("x\ny\nz");  // one bracket
    EXPECT_EQ(changes, 3);
  }
  EXPECT_EQ(changes, 3);  // destruction fires nothing
}

TEST(StringList, ObjectsAndAssign) {
  int x = 0, y = 0;
  TStringList source;
  source.AddObject("one", &x);
  source.AddObject("two", &y);
  source.SetSorted(true);
  source.SetDuplicates(dupError);
  EXPECT_EQ(source.IndexOfObject(&y), 1);

  TStringList dest;
  dest.Add("old");
  int changes = 0;
  dest.OnChange = [&](TStringList&) { ++changes; };
  dest.Assign(source);
  // Replacing the old content with two items counts as one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dest.Count(), 2);
  EXPECT_EQ(dest.Objects(1), &y);
  EXPECT_TRUE(dest.Sorted());
  // Shows that Assign copied the duplicate rule and not just the strings.
  EXPECT_THROW(dest.Add("ONE"), EListError);

  // From itself: dupError refuses the first copy; the bracket is closed.
  EXPECT_THROW(dest.AddStrings(dest), EListError);
  EXPECT_EQ(dest.Count(), 2);
  // A count above zero would hold back all later change events.
  EXPECT_EQ(dest.UpdateCount(), 0);
  dest.SetDuplicates(dupAccept);
  // The list grows while it is being read, so the copy must stop after the original two items.
  dest.AddStrings(dest);
  EXPECT_EQ(dest.CommaText(), "one,one,two,two");
}

// Assign falls back to the source's AssignTo; failure names both classes.
class TPoint : public TPersistent {
  ACCESS_CLASS(TPoint, TPersistent)
public:
  int X = 0;
};

class TPointText : public TPersistent {
  ACCESS_CLASS(TPointText, TPersistent)
public:
  std::string Text;

protected:
  // Knows how to copy itself into a TPoint; TPoint does not know TPointText.
  void AssignTo(TPersistent& dest) const override {
    if (auto* p = dynamic_cast<TPoint*>(&dest)) {
      // Text that does not start with a number makes stoi throw, and the error passes out through
      // Assign.
      p->X = std::stoi(Text);
      return;
    }
    // A target of another type falls to the base version, the step that raises the error when
    // neither side knows the other.
    TPersistent::AssignTo(dest);
  }
};

TEST(Persistent, AssignFallsBackToAssignTo) {
  TPoint point;
  TPointText text;
  text.Text = "42";
  point.Assign(text);
  EXPECT_EQ(point.X, 42);

  struct Case {
    TPersistent* dest;
    const TPersistent* source;
    const char* message;
  };
  TStringList list;
  // The message names the source first and the target second, although the call is made on the
  // target.
  const Case cases[] = {
      {&text, &point, "Cannot assign a TPoint to a TPointText"},
      {&list, &point, "Cannot assign a TPoint to a TStringList"},
      {&point, &list, "Cannot assign a TStringList to a TPoint"},
  };
  for (const Case& c : cases) {
    try {
      c.dest->Assign(*c.source);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A class reference of the persistent family makes an instance to assign to.
  std::unique_ptr<TPersistent> copy = list.ClassType().Create();
  EXPECT_EQ(copy->ClassName(), "TStringList");
}

}  // namespace
