// Raw memory access, byte copies, number/byte conversion, growable text
// builders and a growable byte stream.
//
// Marshal and Buffer trust raw addresses and their offsets (callers pass
// valid ones); the byte-array and text sides of every copy are range-checked
// and raise ERangeError. Values are little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CLREncoding.h"
#include "platform/Exceptions.h"

// Raises ERangeError unless count bytes (or characters) from index lie inside
// an array of the given size; a count of 0 or less checks nothing.
void CheckArrayRange(size_t size, int index, int count);

// A reference-counted object base, for the interface reference helpers.
class IUnknownRef {
public:
  virtual ~IUnknownRef() = default;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
};

// Static helpers over raw addresses. Blocks from AllocMemory and ReallocMemory come from the C
// heap, so they must be released with FreeMemory and not with delete.
class Marshal {
public:
  Marshal() = delete;

  static void* AllocMemory(size_t size);
  static void* ReallocMemory(void* block, size_t size);
  static void FreeMemory(void* block);
  // Nothing to release: StringToPtrAnsi and StringToPtrUni hand out borrowed pointers and allocate
  // nothing.
  static void ReleaseTextPointer(const void*) {}

  static void CopyFromArray(const TBytes& array, int index, void* address, int count);
  static void CopyToArray(const void* address, TBytes& array, int index, int count);

  static std::string PtrToStringAnsi(const void* address);
  static std::string PtrToStringAnsiLen(const void* address, int count);
  static std::u16string PtrToStringUni(const void* address);
  static std::u16string PtrToStringUniLen(const void* address, int count);
  // The address of the first character; a shared empty text for empty text.
  static const char* StringToPtrAnsi(const std::string& text);
  static const char16_t* StringToPtrUni(const std::u16string& text);

  static IUnknownRef* GetIUnknownForObject(IUnknownRef* object);
  // AddRef and Release call straight through the pointer, so object must not be null here, whereas
  // GetIUnknownForObject accepts null.
  static int AddRef(IUnknownRef* object) { return object->AddRef(); }
  static int Release(IUnknownRef* object) { return object->Release(); }

  template <class T>
  static T ReadAt(const void* address, int32_t offset) {
    T v;
    // memcpy instead of a pointer cast keeps reads at unaligned addresses valid and avoids
    // breaking the aliasing rules.
    std::memcpy(&v, static_cast<const uint8_t*>(address) + offset, sizeof(T));
    return v;
  }
  template <class T>
  static void WriteAt(void* address, int32_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(address) + offset, &value, sizeof(T));
  }

// Generates four accessors per kind, for example ReadInt16, ReadInt16At, WriteInt16 and
// WriteInt16At. The offset counts bytes, not elements, so the second int16_t of a block is at
// offset 2. Naming Type explicitly in WriteAt fixes the number of bytes written.
#define ACCESS_MARSHAL_KIND(Name, Type)                                                          \
  static Type Read##Name(const void* a) { return ReadAt<Type>(a, 0); }                          \
  static Type Read##Name##At(const void* a, int32_t o) { return ReadAt<Type>(a, o); }           \
  static void Write##Name(void* a, Type v) { WriteAt<Type>(a, 0, v); }                          \
  static void Write##Name##At(void* a, int32_t o, Type v) { WriteAt<Type>(a, o, v); }
  ACCESS_MARSHAL_KIND(Int8, int8_t)
  ACCESS_MARSHAL_KIND(Byte, uint8_t)
  ACCESS_MARSHAL_KIND(Int16, int16_t)
  ACCESS_MARSHAL_KIND(UInt16, uint16_t)
  ACCESS_MARSHAL_KIND(Int32, int32_t)
  ACCESS_MARSHAL_KIND(UInt32, uint32_t)
  ACCESS_MARSHAL_KIND(Int64, int64_t)
  ACCESS_MARSHAL_KIND(UInt64, uint64_t)
  ACCESS_MARSHAL_KIND(IntPtr, intptr_t)
  ACCESS_MARSHAL_KIND(UIntPtr, uintptr_t)
  ACCESS_MARSHAL_KIND(Pointer, void*)
  ACCESS_MARSHAL_KIND(Double, double)
#undef ACCESS_MARSHAL_KIND
};

// Block copies that all end in BlockCopy. Indexes, offsets and counts are in bytes, also in the
// forms named for arrays. A TBytes argument is range-checked first; a void pointer carries no
// size, so its range is up to the caller.
class Buffer {
public:
  Buffer() = delete;
  // All copies allow overlapping ranges.
  static void BlockCopy(const void* source, int sourceIndex, void* target, int targetIndex, int count) {
    // Skips zero and negative counts, since a negative one would become a huge size_t in the cast.
    if (count > 0)
      std::memmove(static_cast<uint8_t*>(target) + targetIndex,
                   static_cast<const uint8_t*>(source) + sourceIndex, static_cast<size_t>(count));
  }
  static void BlockCopyBytes(const TBytes& source, int sourceIndex, TBytes& target, int targetIndex, int count) {
    // Both ranges are checked before any byte moves, so an ERangeError leaves target unchanged.
    CheckArrayRange(source.size(), sourceIndex, count);
    CheckArrayRange(target.size(), targetIndex, count);
    BlockCopy(source.data(), sourceIndex, target.data(), targetIndex, count);
  }
  static void BlockCopyArrayToBytes(const void* source, int sourceIndex, TBytes& target, int targetIndex,
                                    int count) {
    CheckArrayRange(target.size(), targetIndex, count);
    BlockCopy(source, sourceIndex, target.data(), targetIndex, count);
  }
  static void BlockCopyArrayToPtr(const void* source, int sourceIndex, void* target, int targetOffset,
                                  int count) {
    BlockCopy(source, sourceIndex, target, targetOffset, count);
  }
  static void BlockCopyBytesToPtr(const TBytes& source, int sourceIndex, void* target, int targetOffset,
                                  int count) {
    CheckArrayRange(source.size(), sourceIndex, count);
    BlockCopy(source.data(), sourceIndex, target, targetOffset, count);
  }
  static void BlockCopyPtrToArray(const void* source, int sourceOffset, void* target, int targetIndex,
                                  int count) {
    BlockCopy(source, sourceOffset, target, targetIndex, count);
  }
  static void BlockCopyPtrToBytes(const void* source, int sourceOffset, TBytes& target, int targetIndex,
                                  int count) {
    CheckArrayRange(target.size(), targetIndex, count);
    BlockCopy(source, sourceOffset, target.data(), targetIndex, count);
  }
  static void BlockCopyPtrToPtr(const void* source, int sourceOffset, void* target, int targetOffset,
                                int count) {
    BlockCopy(source, sourceOffset, target, targetOffset, count);
  }
  static uint8_t GetByte(const TBytes& array, int index) {
    // A count of 1 limits index to 0..size-1: in a 4-byte array, index 4 fails because 4 + 1 > 4.
    CheckArrayRange(array.size(), index, 1);
    return array[index];
  }
  static void SetByte(TBytes& array, int index, uint8_t value) {
    CheckArrayRange(array.size(), index, 1);
    array[index] = value;
  }
};

// Converts numbers to and from their in-memory bytes without reordering them. On a little-endian
// machine the int32_t 258 becomes 02 01 00 00, and ToInt32 at index 0 gives 258 again.
class BitConverter {
public:
  BitConverter() = delete;
  template <class T>
  static TBytes GetBytes(T value) {
    TBytes out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
  }
  template <class T>
  static T To(const TBytes& a, int i) {
    // ReadAt does no checking of its own, so the whole width of T is tested here: in a 6-byte
    // array an int32_t can start at index 2 but not at 3.
    CheckArrayRange(a.size(), i, static_cast<int>(sizeof(T)));
    return Marshal::ReadAt<T>(a.data(), i);
  }
  static int16_t ToInt16(const TBytes& a, int i) { return To<int16_t>(a, i); }
  static uint16_t ToUInt16(const TBytes& a, int i) { return To<uint16_t>(a, i); }
  static int32_t ToInt32(const TBytes& a, int i) { return To<int32_t>(a, i); }
  static uint32_t ToUInt32(const TBytes& a, int i) { return To<uint32_t>(a, i); }
  static int64_t ToInt64(const TBytes& a, int i) { return To<int64_t>(a, i); }
  static float ToSingle(const TBytes& a, int i) { return To<float>(a, i); }
  static double ToDouble(const TBytes& a, int i) { return To<double>(a, i); }
  // Reinterprets the bits and does not convert the number: 1.0 gives 0x3FF0000000000000.
  static int64_t DoubleToInt64Bits(double v) { return Marshal::ReadAt<int64_t>(&v, 0); }
  static double Int64BitsToDouble(int64_t v) { return Marshal::ReadAt<double>(&v, 0); }
  // A fixed constant rather than a run-time probe; GetBytes and To copy native byte order, so it
  // holds only on little-endian targets.
  static constexpr bool IsLittleEndian = true;
};

// Growable text with fixed growth rules: when n more characters do not fit,
// the buffer becomes n + Length + Capacity / 2 long.
template <class Char>
class TStringBuilderT {
public:
  using Text = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  // The buffer is created at full size and zero-filled, while FLength stays 0. A capacity of 0 or
  // less starts empty, and the first append then allocates.
  explicit TStringBuilderT(int capacity = 16) : FBuffer(capacity > 0 ? capacity : 0, Char(0)) {}
  TStringBuilderT(View text, int capacity) : TStringBuilderT(capacity) { Append(text); }

  int Length() const { return FLength; }
  // This is the vector's size, not its capacity(): every element up to here may be indexed.
  int Capacity() const { return static_cast<int>(FBuffer.size()); }

  void Append(View text) { AppendRange(text, 0, static_cast<int>(text.size())); }
  void AppendRange(View text, int start, int count) {
    if (count <= 0) return;
    // Checked before Grow, so a bad range leaves the builder as it was.
    CheckArrayRange(text.size(), start, count);
    Grow(count);
    std::copy(text.begin() + start, text.begin() + start + count, FBuffer.begin() + FLength);
    FLength += count;
  }
  // The view spans exactly count characters, so the range check in AppendRange cannot catch a
  // wrong start or count; chars must really hold them.
  void AppendChars(const Char* chars, int start, int count) { AppendRange(View(chars + start, count), 0, count); }
  void AppendChar(Char c) {
    // Same rule as Grow(1): a full buffer of 16 becomes 8 + 16 + 1 = 25.
    if (FLength >= Capacity()) Resize(int64_t(Capacity()) / 2 + FLength + 1);
    FBuffer[FLength++] = c;
  }
  void AppendRepeated(Char c, int count) {
    if (count <= 0) return;
    Grow(count);
    std::fill(FBuffer.begin() + FLength, FBuffer.begin() + FLength + count, c);
    FLength += count;
  }
  void AppendBuilder(const TStringBuilderT* other) {
    if (other && other->FLength > 0) AppendRange(View(other->FBuffer.data(), other->FLength), 0, other->FLength);
  }
  void Insert(int index, View text) {
    int n = static_cast<int>(text.size());
    if (n == 0) return;
    // An index outside the text is clamped, not refused: a negative one inserts at the front, one
    // past the end appends.
    if (index < 0) index = 0;
    if (index > FLength) index = FLength;
    Grow(n);
    // The tail moves to higher positions that overlap its old place, so it is copied from its last
    // character backwards; a forward copy would overwrite characters not yet moved.
    std::move_backward(FBuffer.begin() + index, FBuffer.begin() + FLength, FBuffer.begin() + FLength + n);
    std::copy(text.begin(), text.end(), FBuffer.begin() + index);
    FLength += n;
  }
  // Left to right; replaced text is not searched again.
  void Replace(View oldText, View newText) {
    int lo = static_cast<int>(oldText.size()), ln = static_cast<int>(newText.size());
    // An empty oldText would match at every position, so it changes nothing.
    if (lo == 0) return;
    int p = 0;
    // FLength changes with each replacement, so the bound is computed anew on each pass. It also
    // keeps the comparison inside the text, away from leftover buffer contents.
    while (p <= FLength - lo) {
      if (!std::equal(oldText.begin(), oldText.end(), FBuffer.begin() + p)) {
        ++p;
        continue;
      }
      if (ln > lo) {
        int extra = ln - lo;
        if (Capacity() - FLength < extra) Resize(int64_t(extra) + Capacity() / 2 + FLength);
        std::move_backward(FBuffer.begin() + p + lo, FBuffer.begin() + FLength, FBuffer.begin() + FLength + extra);
      } else if (ln < lo) {
        // The tail moves down here, so a forward move is the right direction for the overlap.
        std::move(FBuffer.begin() + p + lo, FBuffer.begin() + FLength, FBuffer.begin() + p + ln);
      }
      std::copy(newText.begin(), newText.end(), FBuffer.begin() + p);
      FLength += ln - lo;
      // Continues behind the inserted text, which ends the loop even if newText contains oldText.
      // Replacing "a" by "aa" in "aba" gives "aaba" with p = 2, then "aabaa" with p = 5.
      p += ln;
    }
  }
  // Shortening keeps the buffer and its contents. Lengthening exposes whatever the buffer holds
  // there, which is zero where nothing was written before.
  void SetLength(int newLength) {
    if (newLength < 0) newLength = 0;
    if (Capacity() - FLength < newLength) Resize(int64_t(newLength) + FLength + Capacity() / 2);
    FLength = newLength;
  }
  // Bounded by Capacity and not by Length, so an index behind the text can return leftover
  // characters; outside the buffer the result is 0.
  Char GetChar(int index) const { return index < 0 || index >= Capacity() ? Char(0) : FBuffer[index]; }
  Text GetText() const { return Text(FBuffer.data(), FLength); }

private:
  // Makes room for n more characters. With capacity 16 and length 10, n = 6 still fits, while n =
  // 7 resizes to 7 + 10 + 8 = 25. The sum is taken in 64 bits so that Resize can see an overflow
  // of int.
  void Grow(int n) {
    if (Capacity() - FLength < n) Resize(int64_t(n) + FLength + Capacity() / 2);
  }
  // Lengths are ints: a text that would outgrow them is refused.
  void Resize(int64_t capacity) {
    // Thrown before the buffer is touched, so the text survives a refused growth.
    if (capacity > INT32_MAX) throw ERangeError("Text too long for the builder");
    FBuffer.resize(static_cast<size_t>(capacity), Char(0));
  }
  // The size of this vector is the capacity; only the first FLength characters are text.
  std::vector<Char> FBuffer;
  int FLength = 0;
};

using AnsiStringBuilder = TStringBuilderT<char>;
using WideStringBuilder = TStringBuilderT<char16_t>;

// A growable byte array with a position. Reads stop at the data written
// (Size); neither reads nor writes ever reach past the allocation (after
// ReleaseData a write allocates again, a read finds nothing).
class MemoryStream {
public:
  enum TSeekOrigin { soBeginning, soCurrent, soEnd };

  // Only reserves memory: Size stays 0 until something is written or the size is set.
  explicit MemoryStream(int capacity = 0) : FData(capacity > 0 ? capacity : 0, 0) {}

  int Position() const { return FPosition; }
  int Size() const { return FSize; }
  // FSize and FPosition keep their values, which is why reads also compare against FData.size().
  void ReleaseData() { FData.clear(); FData.shrink_to_fit(); }
  void SetSize(int n);
  void SetPosition(int n);
  void Write(const TBytes& source, int offset, int count);
  void WriteByte(uint8_t value);
  int Read(TBytes& target, int offset, int count);
  int ReadByte();
  int Seek(int offset, TSeekOrigin origin);
  // The live storage, not a copy: it may be longer than Size, and a later write can reallocate it
  // and invalidate pointers to its bytes.
  TBytes& GetBuffer() { return FData; }
  TBytes ToArray() const;

private:
  // Makes the allocation at least n bytes long.
  void Allocate(int n);
  TBytes FData;
  // May be negative after SetPosition, in which case reads and writes do nothing, and may lie
  // beyond FSize after SetSize shrinks the stream.
  int FPosition = 0;
  int FSize = 0;
};
