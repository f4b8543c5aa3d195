/*
 * Copies bytes between TBytes arrays and raw addresses, turns raw character memory into strings,
 * and implements a byte stream that grows as it is written. The array side of each copy passes
 * CheckArrayRange before memcpy runs, while raw addresses are used as given. In the stream,
 * SetSize and the write methods enlarge FData through Allocate, so the vector may be longer than
 * the logical FSize. FPosition is the one cursor that reads, writes and seeks share.
 */
#include "foundation/CLRMemory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Format.h"

void CheckArrayRange(size_t size, int index, int count) {
  if (count <= 0) return;
  // The negative test must come first, because the cast would turn a negative index into a huge
  // size_t.
  if (index < 0 || static_cast<size_t>(index) + static_cast<size_t>(count) > size)
    throw ERangeError(Format("Range check error: %d bytes at %d of %d", count, index, static_cast<int64_t>(size)));
}

void* Marshal::AllocMemory(size_t size) {
  // malloc(0) may return null, so one byte is requested instead and null then means only failure.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* Marshal::ReallocMemory(void* block, size_t size) {
  // On failure the old block is still allocated and still belongs to the caller.
  void* p = std::realloc(block, size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void Marshal::FreeMemory(void* block) { std::free(block); }

void Marshal::CopyFromArray(const TBytes& array, int index, void* address, int count) {
  // CheckArrayRange accepts a negative count, which memcpy would receive as a huge size_t, so it
  // has to stop here.
  if (count <= 0) return;
  CheckArrayRange(array.size(), index, count);
  std::memcpy(address, array.data() + index, static_cast<size_t>(count));
}

void Marshal::CopyToArray(const void* address, TBytes& array, int index, int count) {
  if (count <= 0) return;
  CheckArrayRange(array.size(), index, count);
  std::memcpy(array.data() + index, address, static_cast<size_t>(count));
}

std::string Marshal::PtrToStringAnsi(const void* address) {
  return address ? std::string(static_cast<const char*>(address)) : std::string();
}

std::string Marshal::PtrToStringAnsiLen(const void* address, int count) {
  return address && count > 0 ? std::string(static_cast<const char*>(address), count) : std::string();
}

std::u16string Marshal::PtrToStringUni(const void* address) {
  return address ? std::u16string(static_cast<const char16_t*>(address)) : std::u16string();
}

std::u16string Marshal::PtrToStringUniLen(const void* address, int count) {
  return address && count > 0 ? std::u16string(static_cast<const char16_t*>(address), count) : std::u16string();
}

// The result points into text or at a static zero, so it is not to be freed and lasts only while
// text is unchanged.
const char* Marshal::StringToPtrAnsi(const std::string& text) {
  static const char empty[1] = {0};
  return text.empty() ? empty : text.c_str();
}

const char16_t* Marshal::StringToPtrUni(const std::u16string& text) {
  static const char16_t empty[1] = {0};
  return text.empty() ? empty : text.c_str();
}

// A non-null object gains a reference that the caller must give back with Release.
IUnknownRef* Marshal::GetIUnknownForObject(IUnknownRef* object) {
  if (object) object->AddRef();
  return object;
}

void MemoryStream::SetSize(int n) {
  if (n < 0) n = 0;
  Allocate(n);
  FSize = n;
}

void MemoryStream::Allocate(int n) {
  int allocated = static_cast<int>(FData.size());
  // Grows by at least half to keep repeated small writes cheap: from 100 bytes, a need of 101
  // gives 150 and a need of 400 gives 400.
  if (allocated < n) FData.resize(static_cast<size_t>(std::max<int64_t>(int64_t(allocated) + allocated / 2, n)), 0);
}

void MemoryStream::SetPosition(int n) {
  if (FSize < n) SetSize(n);
  FPosition = n;
}

void MemoryStream::Write(const TBytes& source, int offset, int count) {
  if (FPosition < 0 || count <= 0) return;
  CheckArrayRange(source.size(), offset, count);
  // Written as a subtraction because FPosition + count could overflow int.
  if (count > INT32_MAX - FPosition) throw ERangeError("Stream too large");
  if (FPosition + count > FSize) SetSize(FPosition + count);
  // SetSize is skipped when FSize already covers the write, yet FData may be empty after
  // ReleaseData, so the allocation is ensured again.
  Allocate(FPosition + count);
  std::memcpy(FData.data() + FPosition, source.data() + offset, static_cast<size_t>(count));
  FPosition += count;
}

void MemoryStream::WriteByte(uint8_t value) {
  if (FPosition < 0) return;
  if (FPosition == INT32_MAX) throw ERangeError("Stream too large");
  if (FPosition + 1 > FSize) SetSize(FPosition + 1);
  Allocate(FPosition + 1);
  FData[FPosition++] = value;
}

int MemoryStream::Read(TBytes& target, int offset, int count) {
  int available = std::min(FSize, static_cast<int>(FData.size()));
  if (FPosition < 0 || count <= 0 || FPosition >= available) return 0;
  // Cut before the range check, so target needs room only for the bytes really delivered.
  count = std::min(count, available - FPosition);
  CheckArrayRange(target.size(), offset, count);
  std::memcpy(target.data() + offset, FData.data() + FPosition, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= FSize || FPosition >= static_cast<int>(FData.size())) return -1;
  return FData[FPosition++];
}

int MemoryStream::Seek(int offset, TSeekOrigin origin) {
  int64_t target = origin == soBeginning ? offset : origin == soCurrent ? int64_t(FPosition) + offset
                                                                        : int64_t(FSize) + offset;
  // Unlike SetPosition, seeking never enlarges the stream: with FSize 10, soEnd with -3 gives 7
  // and with +5 gives 10.
  FPosition = static_cast<int>(std::clamp<int64_t>(target, 0, FSize));
  return FPosition;
}

// Returns the bytes before FPosition, not the whole stream, so the cursor decides the length.
TBytes MemoryStream::ToArray() const {
  int n = std::clamp(FPosition, 0, std::min(FSize, static_cast<int>(FData.size())));
  return TBytes(FData.begin(), FData.begin() + n);
}
