// Framework error, safe-array errors, the owning object list and the keyed
// string lists of the framework.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

// The framework's error: a message plus a numeric code (0 unless the raiser
// sets one). The file engine's and the SQLite bridge's errors derive from it.
class ECRError : public Exception {
public:
  explicit ECRError(std::string message) : Exception(std::move(message)) {}
  ECRError(int32_t errorCode, std::string message)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  int32_t ErrorCode = 0;
};

// Errors of variant arrays, with their result code.
class ESafeArrayError : public Exception {
public:
  // An empty message is replaced by "Unexpected variant or safe array error: $XXXXXXXX".
  ESafeArrayError(int32_t code, std::string message);
  int32_t ErrorCode = 0;
};
class ESafeArrayCreateError : public ESafeArrayError {
public:
  using ESafeArrayError::ESafeArrayError;
};
class ESafeArrayBoundsError : public ESafeArrayError {
public:
  using ESafeArrayError::ESafeArrayError;
};
class ESafeArrayLockedError : public ESafeArrayError {
public:
  using ESafeArrayError::ESafeArrayError;
};

// Raises ESafeArrayBoundsError for 0x8002000B, ESafeArrayLockedError for
// 0x8002000D, ESafeArrayError for any other code.
[[noreturn]] void RaiseSafeArrayError(int32_t code);
// A non-negative code is returned; a negative one raised.
int32_t CheckSafeArrayResult(int32_t code);

// Compares keys byte by byte after folding "a"-"z" to upper case; the first
// differing byte decides by its unsigned value, a prefix sorts first.
int CompareKeys(std::string_view a, std::string_view b);

[[noreturn]] void RaiseListIndexError(int index);

// A pointer list that owns its items: Delete, Clear, Remove and destruction
// free them; Extract hands the item back to the caller.
class TCRObjectList : public TList {
public:
  TCRObjectList() = default;
  ~TCRObjectList() override { Clear(); }

  int Add(TObject* item) { return TList::Add(item); }
  int Add(std::unique_ptr<TObject> item) {
    int index = TList::Add(item.get());  // the caller still owns it if this fails
    item.release();
    return index;
  }
  void Insert(int index, TObject* item) { TList::Insert(index, item); }
  TObject* Items(int index) const { return static_cast<TObject*>(Get(index)); }
  TObject* operator[](int index) const { return Items(index); }
  template <class T>
  T* ItemAs(int index) const { return dynamic_cast<T*>(Items(index)); }
  int IndexOf(const TObject* item) const { return TList::IndexOf(const_cast<TObject*>(item)); }
  int Remove(const TObject* item) { return TList::Remove(const_cast<TObject*>(item)); }
  std::unique_ptr<TObject> Extract(const TObject* item) {
    return std::unique_ptr<TObject>(static_cast<TObject*>(TList::Extract(const_cast<TObject*>(item))));
  }

protected:
  void Notify(void* item, TListNotification action) override {
    if (action == lnDeleted) delete static_cast<TObject*>(item);
    TList::Notify(item, action);
  }
};

// The run-time pointer list holding the records of a keyed list; it frees a
// record when it is deleted.
template <class Item>
class TKeyedItemList : public TList {
public:
  ~TKeyedItemList() override { Clear(); }
  Item& At(int index) const { return *static_cast<Item*>(Get(index)); }

protected:
  void Notify(void* item, TListNotification action) override {
    if (action == lnDeleted) delete static_cast<Item*>(item);
    TList::Notify(item, action);
  }
};

// Shared behaviour of the two keyed lists.
template <class V>
class TKeyValueList {
public:
  struct Item {
    std::string Key;
    V Value;
  };

  virtual ~TKeyValueList() = default;

  int Count() const { return FItems.Count(); }
  bool Sorted() const { return FSorted; }
  const std::string& GetKey(int index) const { return FItems.At(CheckIndex(index)).Key; }
  const V& GetValueAt(int index) const { return FItems.At(CheckIndex(index)).Value; }
  // True when the key is present, with the index of its first occurrence;
  // otherwise False with the index where it would be inserted (sorted) or -1.
  bool Find(std::string_view key, int& index) const;
  int IndexOf(std::string_view key) const {
    int index;
    return Find(key, index) ? index : -1;
  }
  bool TryGetValue(std::string_view key, V& value) const {
    int index;
    if (Find(key, index)) {
      value = FItems.At(index).Value;
      return true;
    }
    value = V();
    return false;
  }

protected:
  int CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return index;
  }
  // The position for Add; raises for a duplicate in a sorted list.
  int AddPosition(std::string_view key) const;
  void SortItems();

  void InsertItem(int index, std::string_view key, V value) {
    if (index < 0 || index > Count()) RaiseListIndexError(index);
    FItems.Insert(index, new Item{std::string(key), std::move(value)});
  }

  TKeyedItemList<Item> FItems;
  bool FSorted = false;
};

// Keyed list of (8-bit key, 32-bit integer).
class TIntValueStringList;
using TIntValueStringListClass = TMetaClass<TIntValueStringList>;

class TIntValueStringList : public TKeyValueList<int32_t> {
  ACCESS_CLASS_ROOT(TIntValueStringList, TIntValueStringListClass)
public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  ~TIntValueStringList() override = default;

  void SetValueAt(int index, int32_t value) { FItems.At(CheckIndex(index)).Value = value; }
  int Add(std::string_view key, int32_t value);
  void Insert(int index, std::string_view key, int32_t value);
  void Delete(int index);
  void Clear();
  void Sort();
  void Assign(const TIntValueStringList& other);

protected:
  // Called after every structural change (insert, delete, clear, sort).
  virtual void Changed() {}
};

// Keyed list of (8-bit key, 8-bit text) with a change event.
class TStrValueStringList : public TPersistent, public TKeyValueList<std::string> {
  ACCESS_CLASS(TStrValueStringList, TPersistent)
public:
  using TNotifyEvent = std::function<void(TStrValueStringList*)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  // Never fires OnChange.
  ~TStrValueStringList() override;

  TNotifyEvent OnChange;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    --FUpdateCount;
    SignalChange();
  }
  void SetValueAt(int index, std::string value);
  virtual std::string GetValue(std::string_view key) const;
  virtual void SetValue(std::string_view key, std::string value);
  int Add(std::string_view key, std::string value);
  void Insert(int index, std::string_view key, std::string value);
  void Delete(int index);
  void Remove(std::string_view key);
  void Clear();
  void Sort();
  // name=value lines; a line without "=" gives an empty key and value.
  void AssignStrings(const TStringList& strings);
  void AssignStrings(const std::vector<std::string>& lines);
  void AssignList(const TStrValueStringList& other);

protected:
  // Copies this list into another TStrValueStringList: Dest is cleared and
  // filled inside an update bracket. Other destinations: the inherited rule.
  void AssignTo(TPersistent& dest) const override;
  virtual void ValidateItem(std::string_view /*key*/, std::string_view /*value*/) {}
  virtual void DoChanged() {
    if (OnChange) OnChange(this);
  }
  void SignalChange() {
    if (FUpdateCount == 0) DoChanged();
  }

private:
  int FUpdateCount = 0;
};

// A file stream with a read/write buffer of BufferSize bytes. Reads and
// writes of BufferSize bytes or more go straight to the file (after pending
// bytes are written).
class TBufferedFileStream : public TFileStream {
public:
  TBufferedFileStream(const std::string& fileName, uint16_t mode, int bufferSize = 65536);
  TBufferedFileStream(const std::string& fileName, uint16_t mode, uint32_t rights, int bufferSize);
  // Writes pending bytes (errors at this point are lost: call Flush first).
  ~TBufferedFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  // Writes pending bytes to the file.
  void Flush() { SyncBuffer(false); }

private:
  void SyncBuffer(bool refill);

  int64_t FPosition = 0;
  int64_t FBufferStart = 0;
  int64_t FBufferEnd = 0;
  std::vector<uint8_t> FBuffer;
  int FBufferSize;
  bool FModified = false;
  bool FBuffered = false;
};
