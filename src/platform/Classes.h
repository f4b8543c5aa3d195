// General run-time classes: the root object, the pointer list with change
// notification, persistent objects with Assign/AssignTo, and the string list.
//
// Indexes are 0-based. An index outside the list raises EListError
// "List index out of bounds (%d)".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ClassRef.h"

// The root of objects that an owning list frees through a pointer to it.
class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

// ---------------------------------------------------------------------------
// TList: a list of untyped pointers.

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

// <0, 0, >0 as a sorts before, equal to, after b.
using TListSortCompare = std::function<int(void* a, void* b)>;

// Every change that puts an item into the list or takes one out calls the
// virtual Notify once per item (never for nil items), after the list itself
// has changed: lnAdded (Add, Insert, Put), lnExtracted (Extract: the caller
// keeps the item), lnDeleted (Delete, Remove, Clear, Put over an item,
// shrinking the count). Exchange, Move and Sort do not notify.
//
// A C++ destructor cannot reach an override, so a descendant whose Notify
// must see the items at destruction (an owning list) calls Clear() in its own
// destructor; TList's destructor only drops its storage.
class TList {
public:
  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  // Takes the first occurrence of item out without deleting it; returns the
  // item, or nullptr when it is not in the list.
  void* Extract(void* item);
  // Deletes the first occurrence of item; returns its former index or -1.
  int Remove(void* item);
  int IndexOf(void* item) const;
  // Deletes every item (from the last to the first) and frees the storage.
  virtual void Clear();

  int Count() const { return static_cast<int>(FList.size()); }
  // Shrinking deletes the items beyond the new count; growing adds nils.
  // A negative count raises EListError "List count out of bounds (%d)".
  void SetCount(int count);
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  // Raises EListError "List capacity out of bounds (%d)" below Count.
  void SetCapacity(int capacity);

  void* Get(int index) const;
  void* Items(int index) const { return Get(index); }
  // Replaces the item at index: lnDeleted for the old item, lnAdded for the
  // new one (nothing when they are the same).
  void Put(int index, void* item);
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }

  void Exchange(int index1, int index2);
  // Moves the item at curIndex so that it ends up at newIndex.
  void Move(int curIndex, int newIndex);
  // Stable sort by compare.
  void Sort(const TListSortCompare& compare);
  // Removes nil items (no notification: nils are never notified).
  void Pack();
  // The items themselves (valid until the list changes).
  void* const* List() const { return FList.data(); }

protected:
  virtual void Notify(void* item, TListNotification action);
  [[noreturn]] static void Error(const char* message, int data);
  void CheckIndex(int index) const;

private:
  std::vector<void*> FList;
};

// ---------------------------------------------------------------------------
// TPersistent: objects that can be copied into one another.

class TPersistent;
using TPersistentClass = TMetaClass<TPersistent>;

// dest.Assign(source) asks dest to copy source. A class that knows how to
// copy from some source class overrides Assign and falls back to the
// inherited one for other sources; the inherited Assign asks the source
// (source.AssignTo(dest)), and a source that knows the destination's class
// overrides AssignTo. When neither side knows the other, EConvertError
// "Cannot assign a <source class> to a <destination class>" is raised.
// Descendants carry ACCESS_CLASS (ClassRef.h) so that the message names them.
class TPersistent : public TObject {
  ACCESS_CLASS_ROOT(TPersistent, TPersistentClass)
public:
  TPersistent() = default;
  ~TPersistent() override = default;

  virtual void Assign(const TPersistent& source);

protected:
  virtual void AssignTo(TPersistent& dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// Binary search over count sorted items; compareAt(i) compares item i with
// the key (<0, 0, >0). True when an item equals the key, with index the
// first such item; otherwise False with index where the key would go.
template <class CompareAt>
bool FindSorted(int count, CompareAt compareAt, int& index) {
  bool found = false;
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = compareAt(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

// ---------------------------------------------------------------------------
// TStringList: strings with an optional object pointer per item.

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Sorted lists keep their order (the string comparison below) on Add and
// refuse Insert and Put ("Operation not allowed on sorted list"); in a sorted
// list Duplicates decides what Add does with a string already present:
// dupIgnore returns the index of the present one, dupAccept adds it,
// dupError raises EListError "String list does not allow duplicates".
// Strings compare byte by byte; unless CaseSensitive, ASCII letters compare
// without regard to case.
//
// Name=value lines: the name is the text before the first NameValueSeparator
// ('=' by default), the value the text after it. A line without a separator
// has no name and no value.
//
// OnChanging/OnChange fire around every change, unless an update bracket
// (BeginUpdate/EndUpdate) is open; the outermost bracket fires each once.
// Destroying the list fires neither. The objects are not owned.
class TStringList : public TPersistent {
  ACCESS_CLASS(TStringList, TPersistent)
public:
  using TNotifyEvent = std::function<void(TStringList& sender)>;

  TStringList() = default;
  ~TStringList() override = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, const std::string& s);
  void* Objects(int index) const;
  void PutObject(int index, void* object);

  int Add(const std::string& s) { return AddObject(s, nullptr); }
  int AddObject(const std::string& s, void* object);
  void AddStrings(const TStringList& strings);
  void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
  void InsertObject(int index, const std::string& s, void* object);
  void Delete(int index);
  void Clear();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);

  int IndexOf(const std::string& s) const;
  int IndexOfObject(void* object) const;
  // Binary search of a sorted list: true and the first matching index, or
  // false and the index where s would be inserted.
  bool Find(const std::string& s, int& index) const;
  void Sort();

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  // <0, 0, >0 under the list's case rule.
  int CompareStrings(const std::string& a, const std::string& b) const;

  // Name=value access.
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char value) { FNameValueSeparator = value; }
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  int IndexOfName(const std::string& name) const;
  // The value of the first line with that name; empty when there is none.
  std::string Values(const std::string& name) const;
  // Replaces the value of the first line with that name, or adds
  // "name=value"; an empty value deletes the line.
  void SetValues(const std::string& name, const std::string& value);

  // Each line followed by LineBreak ("\n"). Setting splits at CR, LF and
  // CR LF; a final line break adds no empty line.
  std::string Text() const;
  void SetText(const std::string& text);
  std::string LineBreak() const { return FLineBreak; }
  void SetLineBreak(const std::string& value) { FLineBreak = value; }

  // Delimited text: items separated by Delimiter; an item holding a blank,
  // a control character, the delimiter or the quote character is quoted
  // with QuoteChar (inner quotes doubled). Reading skips blanks around items
  // that are not quoted. CommaText is the same with ',' and '"'.
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char value) { FDelimiter = value; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& text);
  std::string CommaText() const;
  void SetCommaText(const std::string& text);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  // From another TStringList: its strings, objects and settings.
  void Assign(const TPersistent& source) override;

protected:
  virtual void Changed();
  virtual void Changing();

private:
  struct Item {
    std::string FString;
    void* FObject = nullptr;
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, const std::string& s, void* object);
  std::string GetDelimitedText(char delimiter, char quote) const;
  void SetDelimitedTextWith(const std::string& text, char delimiter, char quote);

  std::vector<Item> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  int FUpdateCount = 0;
  char FNameValueSeparator = '=';
  char FDelimiter = ',';
  char FQuoteChar = '"';
  std::string FLineBreak = "\n";
};
