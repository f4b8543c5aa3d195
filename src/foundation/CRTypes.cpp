/*
 * Turns safe-array result codes into exceptions, implements the two keyed lists and puts a
 * read/write buffer in front of a file stream. In the lists, Add gets its index from AddPosition
 * and stores the record through InsertItem; once a list is sorted, Find changes from a linear scan
 * to a search that relies on key order. The string list reports changes through SignalChange,
 * which stays quiet while an update bracket is open. In the stream, the methods share one window
 * of the file, and SyncBuffer writes out its pending bytes and restarts it at FPosition.
 */
#include "foundation/CRTypes.h"

#include <algorithm>
#include <cstring>

#include "platform/Format.h"
#include "platform/Strings.h"

ESafeArrayError::ESafeArrayError(int32_t code, std::string message)
    : Exception(message.empty()
                    ? Format("Unexpected variant or safe array error: %s%.8x", "$", static_cast<uint32_t>(code))
                    : std::move(message)),
      ErrorCode(code) {}

void RaiseSafeArrayError(int32_t code) {
  // The cast makes the code comparable with the unsigned labels: 0x8002000B has its top bit set,
  // so as an int32_t it is negative.
  switch (static_cast<uint32_t>(code)) {
    case 0x8002000Bu: throw ESafeArrayBoundsError(code, "Variant array bounds error");
    case 0x8002000Du: throw ESafeArrayLockedError(code, "Variant array locked");
    default: throw ESafeArrayError(code, std::string());
  }
}

int32_t CheckSafeArrayResult(int32_t code) {
  if (code < 0) RaiseSafeArrayError(code);
  return code;
}

void RaiseListIndexError(int index) { throw EListError(Format("List index out of bounds (%d)", index)); }

int CompareKeys(std::string_view a, std::string_view b) { return AsciiCompareText(a, b); }

template <class V>
bool TKeyValueList<V>::Find(std::string_view key, int& index) const {
  index = -1;
  if (!FSorted) {
    for (int i = 0; i < Count(); ++i)
      if (CompareKeys(FItems.At(i).Key, key) == 0) {
        index = static_cast<int>(i);
        return true;
      }
    return false;
  }
  // Lower bound: the first item whose key does not sort before Key.
  return FindSorted(Count(), [&](int i) { return CompareKeys(FItems.At(i).Key, key); }, index);
}

template <class V>
int TKeyValueList<V>::AddPosition(std::string_view key) const {
  if (!FSorted) return Count();
  int index;
  // Keys compare without regard to ASCII case, so a sorted list holding "Name" refuses "NAME". An
  // unsorted list returned above and accepts duplicates.
  if (Find(key, index)) throw Exception("String \"" + std::string(key) + "\" is already in the list");
  return index;
}

template <class V>
void TKeyValueList<V>::SortItems() {
  FItems.Sort([](void* a, void* b) {
    return CompareKeys(static_cast<Item*>(a)->Key, static_cast<Item*>(b)->Key);
  });
  // From here on Find trusts the order, so an insertion by index must use the position Find
  // reports for the key.
  FSorted = true;
}

// The template bodies are in this source file, so each value type used elsewhere needs an
// instantiation here to link.
template class TKeyValueList<int32_t>;
template class TKeyValueList<std::string>;

// ---- TIntValueStringList ----

int TIntValueStringList::Add(std::string_view key, int32_t value) {
  int index = AddPosition(key);
  Insert(index, key, value);
  return index;
}

void TIntValueStringList::Insert(int index, std::string_view key, int32_t value) {
  InsertItem(index, key, value);
  Changed();
}

void TIntValueStringList::Delete(int index) {
  FItems.Delete(CheckIndex(index));
  Changed();
}

void TIntValueStringList::Clear() {
  FItems.Clear();
  Changed();
}

void TIntValueStringList::Sort() {
  SortItems();
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& other) {
  if (&other == this) return;
  // Clear leaves FSorted as it is, so a sorted target places each entry by key and raises if other
  // holds a key twice.
  Clear();
  for (int i = 0; i < other.Count(); ++i) Add(other.GetKey(i), other.GetValueAt(i));
}

// ---- TStrValueStringList ----

TStrValueStringList::~TStrValueStringList() {
  // A non-zero count keeps SignalChange silent, so no handler is called with a half-destroyed
  // list.
  FUpdateCount = 1;
  FItems.Clear();
}

void TStrValueStringList::SetValueAt(int index, std::string value) {
  FItems.At(CheckIndex(index)).Value = std::move(value);
  SignalChange();
}

std::string TStrValueStringList::GetValue(std::string_view key) const {
  std::string value;
  TryGetValue(key, value);
  return value;
}

void TStrValueStringList::SetValue(std::string_view key, std::string value) {
  int index;
  if (Find(key, index)) {
    FItems.At(index).Value = std::move(value);
    SignalChange();
    return;
  }
  // A new key keeps a sorted list sorted.
  Insert(FSorted ? index : Count(), key, std::move(value));
}

int TStrValueStringList::Add(std::string_view key, std::string value) {
  int index = AddPosition(key);
  Insert(index, key, std::move(value));
  return index;
}

void TStrValueStringList::Insert(int index, std::string_view key, std::string value) {
  // Checked before ValidateItem, so an override never judges an item whose index is out of range.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  ValidateItem(key, value);
  InsertItem(index, key, std::move(value));
  SignalChange();
}

void TStrValueStringList::Delete(int index) {
  FItems.Delete(CheckIndex(index));
  SignalChange();
}

void TStrValueStringList::Remove(std::string_view key) {
  int index = IndexOf(key);
  if (index >= 0) Delete(index);
}

void TStrValueStringList::Clear() {
  FItems.Clear();
  SignalChange();
}

void TStrValueStringList::Sort() { SortItems(); }

void TStrValueStringList::AssignTo(TPersistent& target) const {
  auto* destp = dynamic_cast<TStrValueStringList*>(&target);
  if (!destp) {
    TPersistent::AssignTo(target);
    return;
  }
  TStrValueStringList& dest = *destp;
  if (&dest == this) return;
  dest.BeginUpdate();
  try {
    dest.Clear();
    for (int i = 0; i < Count(); ++i) dest.Add(GetKey(i), GetValueAt(i));
  } catch (...) {
    // The bracket must be closed on failure too, or the count would stay above zero and dest would
    // never signal again.
    dest.EndUpdate();
    throw;
  }
  dest.EndUpdate();
}

void TStrValueStringList::AssignStrings(const std::vector<std::string>& lines) {
  // Lines are appended to what the list already holds; the bracket merges the signals of the
  // single Adds into one.
  BeginUpdate();
  try {
    for (const auto& line : lines) {
      // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
      size_t eq = line.find('=');
      if (eq == std::string::npos) Add(std::string(), std::string());
      else Add(line.substr(0, eq), line.substr(eq + 1));
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AssignStrings(const TStringList& strings) {
  std::vector<std::string> lines;
  for (int i = 0; i < strings.Count(); ++i) lines.push_back(strings[i]);
  AssignStrings(lines);
}

void TStrValueStringList::AssignList(const TStrValueStringList& other) {
  BeginUpdate();
  try {
    // With a live count, appending a list to itself would never end, as each Add makes it longer.
    int n = other.Count();  // other may be this list
    for (int i = 0; i < n; ++i) {
      std::string key = other.GetKey(i), value = other.GetValueAt(i);
      Add(key, std::move(value));
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- TBufferedFileStream ----

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, uint16_t mode, int bufferSize)
    : TBufferedFileStream(fileName, mode, 0666, bufferSize) {}

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, uint16_t mode, uint32_t rights,
                                         int bufferSize)
    : TFileStream(fileName, mode, rights), FBufferSize(bufferSize > 0 ? bufferSize : 1) {
  FBuffer.resize(static_cast<size_t>(FBufferSize));
  FBuffered = true;
  SyncBuffer(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  // An exception leaving a destructor would end the program.
  try {
    SyncBuffer(false);
  } catch (...) {
  }
}

void TBufferedFileStream::SyncBuffer(bool refill) {
  if (FModified) {
    // Pending bytes belong at FBufferStart, not at FPosition, which has usually moved on. The
    // whole window is written, including bytes that were only read.
    TFileStream::Seek(FBufferStart, soBeginning);
    int64_t n = FBufferEnd - FBufferStart;
    int64_t done = 0;
    while (done < n) {
      int64_t w = TFileStream::Write(FBuffer.data() + done, n - done);
      if (w <= 0) throw EWriteError("Stream write error");
      done += w;
    }
    // Cleared only after the last byte is written, so after a failed write the data still counts
    // as pending.
    FModified = false;
  }
  TFileStream::Seek(FPosition, soBeginning);
  // The buffer always starts at the position it is synchronised to, so that
  // no stale bytes can be written back later.
  FBufferStart = FPosition;
  if (refill) {
    int64_t got = TFileStream::Read(FBuffer.data(), FBufferSize);
    FBufferEnd = FBufferStart + (got > 0 ? got : 0);
  } else {
    FBufferEnd = FBufferStart;
  }
}

int64_t TBufferedFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (count < FBufferSize) {
    // With a buffer of 8, a window of 0 to 8 and FPosition 6, a read of 4 would end at 10, so the
    // window is reloaded from 6.
    if (FPosition < FBufferStart || FBufferEnd < FPosition + count) SyncBuffer(true);
    // Near the end of the file even a fresh window can hold less than count; the read is then
    // short, or 0 at the end.
    int64_t n = std::min(count, FBufferEnd - FPosition);
    if (n <= 0) return 0;
    std::memcpy(buffer, FBuffer.data() + (FPosition - FBufferStart), static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  // Pending bytes must reach the file before it is read directly, and this also moves the file
  // pointer to FPosition.
  SyncBuffer(false);
  int64_t n = TFileStream::Read(buffer, count);
  if (n > 0) FPosition += n;
  return n;
}

int64_t TBufferedFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (count < FBufferSize) {
    // The limit is the buffer's capacity, not FBufferEnd, so a write can extend the window. With a
    // buffer of 8 starting at 0 and FPosition 6, 2 bytes fit but 3 restart the window at 6. A
    // position past FBufferEnd also restarts it, since the gap would hold stale bytes.
    if (FPosition < FBufferStart || FPosition > FBufferEnd || FBufferStart + FBufferSize < FPosition + count)
      SyncBuffer(true);
    std::memcpy(FBuffer.data() + (FPosition - FBufferStart), buffer, static_cast<size_t>(count));
    FModified = true;
    FPosition += count;
    if (FBufferEnd < FPosition) FBufferEnd = FPosition;
    return count;
  }
  SyncBuffer(false);
  int64_t n = TFileStream::Write(buffer, count);
  if (n > 0) FPosition += n;
  return n;
}

int64_t TBufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FBuffered) {
    FPosition = TFileStream::Seek(offset, origin);
    return FPosition;
  }
  if (origin == soEnd) {
    // The end is only right once pending bytes that lengthen the file have been written.
    SyncBuffer(false);
    FPosition = TFileStream::Seek(offset, soEnd);
    FBufferStart = FBufferEnd = FPosition;
    return FPosition;
  }
  int64_t target = origin == soBeginning ? offset : FPosition + offset;
  if (target < 0) throw EStreamError("Invalid stream position");
  // A target inside the window just moves FPosition and keeps pending bytes in memory.
  if (target < FBufferStart || target > FBufferEnd) SyncBuffer(false);
  FPosition = target;
  return FPosition;
}

int64_t TBufferedFileStream::Size() {
  int64_t size = TFileStream::Size();
  // Pending bytes may reach past the end of the file: with 10 bytes on disk and a window ending at
  // 14, the size is 14.
  return FModified && FBufferEnd > size ? FBufferEnd : size;
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  if (newSize < FBufferEnd || FModified) SyncBuffer(false);
  // While this is false, a Seek on this object goes straight to the file instead of through the
  // window. It must be set again on failure as well.
  FBuffered = false;
  try {
    TFileStream::SetSize(newSize);
  } catch (...) {
    FBuffered = true;
    throw;
  }
  FBuffered = true;
  FPosition = TFileStream::Seek(0, soCurrent);
  // Emptying the window keeps later reads from returning bytes loaded before the resize.
  FBufferStart = FBufferEnd = FPosition;
}
