/*
 * Implements a pointer list that reports items entering and leaving, a two-sided copy protocol
 * between persistent objects, and a string list with sorting, name=value lines and delimited text.
 * In the pointer list, storage changes before Notify runs, so an override sees the new state. In
 * the string list, edits call Changing before and Changed after; both keep their events silent
 * while FUpdateCount is above zero. Operations that add many strings hold such a bracket open and
 * close it on exceptions too, so the count stays balanced.
 */
#include "platform/Classes.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// ---------------------------------------------------------------------------
// TList

void TList::Error(const char* message, int data) {
  throw EListError(Format(message, data));
}

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
}

void TList::Notify(void*, TListNotification) {}

int TList::Add(void* item) {
  int index = Count();
  FList.push_back(item);
  if (item) Notify(item, lnAdded);
  return index;
}

void TList::Insert(int index, void* item) {
  // Unlike CheckIndex, this accepts index equal to Count, which appends: with 3 items, 3 is valid
  // and 4 raises.
  if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
  FList.insert(FList.begin() + index, item);
  if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  // Saved before the erase, because Notify gets the pointer once the slot is gone.
  void* item = FList[index];
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnDeleted);
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnExtracted);
  return item;
}

int TList::Remove(void* item) {
  int index = IndexOf(item);
  // Going through Delete reports lnDeleted, where Extract reports lnExtracted; an owning
  // descendant can tell from this whether the item is still its own to free.
  if (index >= 0) Delete(index);
  return index;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(FList.begin(), FList.end(), item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Clear() {
  SetCount(0);
  // Erasing items leaves a vector's capacity in place, so swapping with an empty temporary is what
  // releases the memory.
  std::vector<void*>().swap(FList);
}

void TList::SetCount(int count) {
  if (count < 0) Error("List count out of bounds (%d)", count);
  if (count > Count()) {
    // The new slots are nil, so there is nothing to notify.
    FList.resize(count, nullptr);
  } else {
    // One at a time from the end, so that a Notify that looks at the list
    // sees it consistent.
    while (Count() > count) Delete(Count() - 1);
  }
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) Error("List capacity out of bounds (%d)", capacity);
  if (capacity > Capacity()) {
    FList.reserve(capacity);
  } else if (capacity < Capacity()) {
    // reserve never shrinks a vector, so a smaller copy is built and swapped in. The check above
    // ensures that the items fit.
    std::vector<void*> smaller;
    smaller.reserve(capacity);
    smaller.assign(FList.begin(), FList.end());
    FList.swap(smaller);
  }
}

void* TList::Get(int index) const {
  CheckIndex(index);
  return FList[index];
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  void* old = FList[index];
  // Without this early return, an owning descendant would get lnDeleted for a pointer that stays
  // in the list.
  if (old == item) return;
  // The slot is overwritten before either notification, so the old item is no longer reachable
  // here when lnDeleted arrives.
  FList[index] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FList[index1], FList[index2]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) {
    // Checked even though nothing moves, so that a bad index raises here as well.
    CheckIndex(curIndex);
    return;
  }
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  void* item = FList[curIndex];
  FList.erase(FList.begin() + curIndex);
  // newIndex is the final position, counted after the erase, so it needs no adjustment. Moving 0
  // to 2 in A B C D leaves B C D, then gives B C A D.
  FList.insert(FList.begin() + newIndex, item);
}

void TList::Sort(const TListSortCompare& compare) {
  // Only the sign of compare is used, and it must define a consistent order. Items that compare
  // equal keep their relative positions.
  std::stable_sort(FList.begin(), FList.end(),
                   [&](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::Pack() {
  FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end());
}

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent& source) {
  // Reached when the destination's own override does not recognise the source; the roles are now
  // swapped and the source may do the copying.
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  // End of the chain: neither side knew the other. The destination raises the error, with this
  // object named as the source.
  dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  throw EConvertError(Format("Cannot assign a %s to a %s",
                             source ? source->ClassName() : std::string("nil"), ClassName()));
}

// ---------------------------------------------------------------------------
// TStringList

namespace {
const char* const SListIndexError = "List index out of bounds (%d)";
const char* const SSortedListError = "Operation not allowed on sorted list";
const char* const SDuplicateString = "String list does not allow duplicates";

bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Blanks are the bytes 1 to 32. NUL is excluded, so it is read as part of an item.
  return u >= 1 && u <= ' ';
}
}  // namespace

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
}

void TStringList::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(*this);
}

void TStringList::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(*this);
}

void TStringList::BeginUpdate() {
  // Must run before the count rises, since Changing is silent once the count is above zero.
  if (FUpdateCount == 0) Changing();
  ++FUpdateCount;
}

void TStringList::EndUpdate() {
  // A surplus EndUpdate is ignored, so the count cannot go negative.
  if (FUpdateCount <= 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0) Changed();
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[index].FString;
}

void TStringList::Put(int index, const std::string& s) {
  if (FSorted) throw EListError(SSortedListError);
  CheckIndex(index);
  Changing();
  FItems[index].FString = s;
  Changed();
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[index].FObject;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  Changing();
  FItems[index].FObject = object;
  Changed();
}

// An unsorted list appends without looking at Duplicates. A sorted one inserts at the index from
// Find, which for an accepted duplicate is the first equal string: adding b to a, b, b, c puts it
// at 1, before the others. Under dupIgnore the passed object is dropped and the present item keeps
// its own.
int TStringList::AddObject(const std::string& s, void* object) {
  int index;
  if (!FSorted) {
    index = Count();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      case dupIgnore: return index;
      case dupError: throw EListError(SDuplicateString);
      case dupAccept: break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::AddStrings(const TStringList& strings) {
  BeginUpdate();
  try {
    // Copy first: strings may be this list.
    std::vector<Item> items = strings.FItems;
    // Adding one by one applies this list's sorting and duplicate rule, not those of the source.
    for (const Item& item : items) AddObject(item.FString, item.FObject);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStringList::InsertObject(int index, const std::string& s, void* object) {
  if (FSorted) throw EListError(SSortedListError);
  if (index < 0 || index > Count()) throw EListError(Format(SListIndexError, index));
  InsertItem(index, s, object);
}

// Does no checks of its own: callers must pass an index from 0 to Count, and for a sorted list the
// one that keeps the order.
void TStringList::InsertItem(int index, const std::string& s, void* object) {
  Changing();
  FItems.insert(FItems.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list is no change, so no event fires.
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(FItems[index1], FItems[index2]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  Changing();
  Item item = std::move(FItems[curIndex]);
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
  if (FCaseSensitive) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return AsciiCompareText(a, b);
}

// Relies on the items being ordered by CompareStrings under the current case rule. The index is
// set on both outcomes, which AddObject uses to insert.
bool TStringList::Find(const std::string& s, int& index) const {
  return FindSorted(Count(), [&](int i) { return CompareStrings(FItems[i].FString, s); }, index);
}

int TStringList::IndexOf(const std::string& s) const {
  if (FSorted) {
    int index;
    return Find(s, index) ? index : -1;
  }
  // Without a guaranteed order, only a scan finds the first match.
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[i].FString, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(void* object) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].FObject == object) return i;
  return -1;
}

void TStringList::Sort() {
  Changing();
  // Whole items are sorted, so objects travel with their strings, and equal strings keep their
  // earlier order. FSorted is left as it was.
  std::stable_sort(FItems.begin(), FItems.end(), [this](const Item& a, const Item& b) {
    return CompareStrings(a.FString, b.FString) < 0;
  });
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  // Existing items must be in order before the flag lets Find use binary search. Duplicates
  // already present stay.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  FCaseSensitive = value;
  // The new rule can change the order: B, a is sorted with case but must become a, B without it.
  // Binary search would miss items if the old order stayed.
  if (FSorted) Sort();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  size_t p = s.find(FNameValueSeparator);
  // Splits at the first separator only, so with '=' the line a=b=c has the name a and the value
  // b=c.
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, const std::string& value) {
  std::string name = Names(index);
  Put(index, name + FNameValueSeparator + value);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[i].FString;
    size_t p = s.find(FNameValueSeparator);
    // The separator test keeps lines without a name from matching an empty one; a line such as =x
    // does match it.
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value is never stored through here: an existing line goes, and an absent name adds
  // nothing.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + FNameValueSeparator + value;
  if (i < 0) {
    Add(line);
  } else if (FSorted) {
    // A sorted list keeps its order: the line goes where it belongs.
    BeginUpdate();
    // The bracket makes the removal and the insertion appear as one change to the event handlers.
    try {
      Delete(i);
      Add(line);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  } else {
    Put(i, line);
  }
}

std::string TStringList::Text() const {
  std::string result;
  for (const Item& item : FItems) {
    result += item.FString;
    // The last line gets a break too, so with the default break a trailing empty string survives a
    // round trip through SetText.
    result += FLineBreak;
  }
  return result;
}

void TStringList::SetText(const std::string& text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0, n = text.size();
    while (i < n) {
      size_t start = i;
      while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
      Add(text.substr(start, i - start));
      // Taking an optional CR and then an optional LF consumes CR LF as one break. So a, CR LF,
      // LF, b yields a, an empty string and b.
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] == '\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStringList::GetDelimitedText(char delimiter, char quote) const {
  // A lone empty string is written as a pair of quotes, since otherwise it would look the same as
  // an empty list.
  if (Count() == 1 && FItems[0].FString.empty()) return std::string(2, quote);
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) result += delimiter;
    const std::string& s = FItems[i].FString;
    bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char c) {
      // The cast matters where char is signed: bytes above 127 would be negative there and would
      // force quotes.
      return static_cast<unsigned char>(c) <= ' ' || c == delimiter || c == quote;
    });
    if (!needsQuotes) {
      result += s;
      continue;
    }
    result += quote;
    for (char c : s) {
      // With a comma and double quotes, the item a"b,c is written as "a""b,c".
      if (c == quote) result += quote;
      result += c;
    }
    result += quote;
  }
  return result;
}

void TStringList::SetDelimitedTextWith(const std::string& text, char delimiter, char quote) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0, n = text.size();
    while (p < n && IsBlank(text[p])) ++p;
    while (p < n) {
      std::string s;
      if (text[p] == quote) {
        // Quoted: doubled quotes stand for one; an unclosed quote runs to the end.
        ++p;
        while (p < n) {
          if (text[p] == quote) {
            if (p + 1 < n && text[p + 1] == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += text[p++];
        }
      } else {
        // An unquoted item ends at a blank as well as at the delimiter, so a b,c gives three
        // items. A quote character inside it is kept as plain text. If the delimiter comes at
        // once, the item is empty, so a,,b gives a, an empty string and b.
        size_t start = p;
        while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
        s = text.substr(start, p - start);
      }
      Add(s);
      while (p < n && IsBlank(text[p])) ++p;
      if (p < n && text[p] == delimiter) {
        // The loop ends with the text, so the empty item after a final delimiter is added here: a,
        // gives a and an empty string.
        if (p + 1 == n) Add(std::string());
        ++p;
        while (p < n && IsBlank(text[p])) ++p;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStringList::DelimitedText() const { return GetDelimitedText(FDelimiter, FQuoteChar); }
void TStringList::SetDelimitedText(const std::string& text) {
  SetDelimitedTextWith(text, FDelimiter, FQuoteChar);
}
std::string TStringList::CommaText() const { return GetDelimitedText(',', '"'); }
void TStringList::SetCommaText(const std::string& text) { SetDelimitedTextWith(text, ',', '"'); }

void TStringList::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TStringList*>(&source);
  // Descendants of TStringList pass the cast as well. For other sources the inherited Assign lets
  // the source try.
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  // Copied before the bracket opens, so a failed copy leaves this list untouched and the update
  // count unchanged.
  std::vector<Item> items = other->FItems;
  BeginUpdate();
  FItems.swap(items);
  // The items were swapped in without sorting or duplicate checks, so the sorted flag and case
  // rule must come from the same source to match their order. Event handlers and the update count
  // stay this list's own.
  FSorted = other->FSorted;
  FCaseSensitive = other->FCaseSensitive;
  FDuplicates = other->FDuplicates;
  FNameValueSeparator = other->FNameValueSeparator;
  FDelimiter = other->FDelimiter;
  FQuoteChar = other->FQuoteChar;
  FLineBreak = other->FLineBreak;
  EndUpdate();
}
