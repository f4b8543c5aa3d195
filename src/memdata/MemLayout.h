// Binary layouts shared by the in-memory record set and the layers that fill
// it directly (providers fetching rows into blocks, readers appending blob
// pieces, converters writing heap values): data type codes, item and block
// headers, blob piece headers, string-heap block headers, and unaligned-safe
// access to record slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Internal data type codes.
constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtString = 1;
constexpr uint16_t dtExtString = 2;
constexpr uint16_t dtWideString = 3;
constexpr uint16_t dtExtWideString = 4;
constexpr uint16_t dtStringAlt = 5;
constexpr uint16_t dtWideStringAlt = 6;
constexpr uint16_t dtInt8 = 7;
constexpr uint16_t dtInt16 = 8;
constexpr uint16_t dtInt32 = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtUInt8 = 11;
constexpr uint16_t dtUInt16 = 12;
constexpr uint16_t dtUInt32 = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFMTBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtSQLTimeStamp = 24;
constexpr uint16_t dtSQLTimeStampOffset = 25;
constexpr uint16_t dtBoolean = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtExtBytes = 29;
constexpr uint16_t dtExtVarBytes = 30;
constexpr uint16_t dtBlob = 31;
constexpr uint16_t dtMemo = 32;
constexpr uint16_t dtWideMemo = 33;
constexpr uint16_t dtVariant = 34;
constexpr uint16_t dtObject = 35;
constexpr uint16_t dtArray = 37;
constexpr uint16_t dtObjectRef = 38;
constexpr uint16_t dtGuid = 39;
// Times of day of the Python layer: hour, minute, second (16-bit each) and
// a 32-bit microsecond fraction; and a time of day held in a TSQLTimeStamp.
constexpr uint16_t dtPythonTime = 251;
constexpr uint16_t dtPythonTimeStamp = 252;

// Type classes; no record set changes them.
constexpr bool IsBlobDataType(uint16_t dt) { return dt == dtBlob || dt == dtMemo || dt == dtWideMemo; }
constexpr bool IsSpecialComplexDataType(uint16_t) { return false; }
constexpr bool IsBlobLikeDataType(uint16_t dt) { return IsBlobDataType(dt) || IsSpecialComplexDataType(dt); }
constexpr bool IsComplexDataType(uint16_t dt) {
  return dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes || dt == dtVariant ||
         IsBlobLikeDataType(dt);
}
constexpr bool HasLengthPrefix(uint16_t dt) {
  return (dt >= dtString && dt <= dtWideStringAlt) || dt == dtBytes || dt == dtVarBytes ||
         dt == dtExtVarBytes || dt == dtGuid;
}
// Heap-held values (text and bytes in the record set's string heap).
constexpr bool IsHeapDataType(uint16_t dt) {
  return dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes;
}
constexpr bool SpareTypeQuery(uint16_t) { return false; }

// Record bytes of a value of the type with length `len` (characters of text,
// bytes of binary values). Computed in 64 bits; the record layout refuses
// sizes that do not fit.
constexpr int64_t DataTypeBufferSize(uint16_t dt, int64_t len) {
  switch (dt) {
    case dtString: return len + 3;
    case dtExtString: case dtExtWideString: case dtExtended: case dtExtVarBytes: return 10;
    case dtWideString: return 2 * len + 4;
    case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: return 4;
    case dtFMTBCD: return 34;
    case dtSQLTimeStamp: return 16;
    case dtSQLTimeStampOffset: return 20;
    case dtBytes: case dtVarBytes: return len + 2;
    case dtGuid: return 41;
    case dtPythonTime: return 12;
    case dtPythonTimeStamp: return 16;
    default: return 8;
  }
}

// ---------------------------------------------------------------------------
// Unaligned access to record slots and headers. Record slots are not aligned
// (8-byte values may start at odd offsets), so every access copies bytes.
template <typename T>
inline T ReadUnaligned(const void* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void WriteUnaligned(void* p, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof(T));
}
inline void* ReadPtr(const void* p) { return ReadUnaligned<void*>(p); }
inline void WritePtr(void* p, const void* v) { WriteUnaligned<const void*>(p, v); }
inline uint16_t ReadWord(const void* p) { return ReadUnaligned<uint16_t>(p); }
inline void WriteWord(void* p, uint16_t v) { WriteUnaligned<uint16_t>(p, v); }

// ---------------------------------------------------------------------------
// Item and block headers of the block manager. Items are laid out back to
// back inside a block, so the headers are packed.
enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateRecAction : uint8_t {
  urFail = 0, urAbort = 1, urSkip = 2, urRetry = 3, urApplied = 4, urNone = 5, urSuspended = 6
};
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

constexpr uint8_t ItemMarkFree = 0xDD;
constexpr uint8_t ItemMarkUsed = 0xEE;

struct TBlockHeader;

#pragma pack(push, 1)
struct TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;
  int32_t LoadOrder;
  uint8_t ItemMark;
  TItemFilterState FilterResult;
};

struct TBlockHeader {
  uint16_t ItemCount;
  uint16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

// Header of a blob piece; the data follows at piece + sizeof(TPieceHeader).
struct TPieceHeader {
  uint64_t Blob;  // identity of the content object holding the piece, 0 when none
  int32_t Size;   // capacity of the data area
  int32_t Used;   // bytes of the data area that belong to the value
  TPieceHeader* Prev;
  TPieceHeader* Next;
  uint16_t Reserved;
};

// Hidden header before every string-heap block.
struct TStrHeader {
  int32_t Size;       // capacity
  uint16_t RefCount;  // 101 = one reference, 100 = free
};
#pragma pack(pop)

using PItemHeader = TItemHeader*;
using PBlockHeader = TBlockHeader*;
using PPieceHeader = TPieceHeader*;

static_assert(sizeof(void*) == 8, "the record layouts assume 8-byte pointers");
static_assert(sizeof(TItemHeader) == 44);
static_assert(sizeof(TBlockHeader) == 20);
static_assert(sizeof(TPieceHeader) == 34);
static_assert(sizeof(TStrHeader) == 6);
static_assert(offsetof(TItemHeader, Status) == 32);
static_assert(offsetof(TItemHeader, Order) == 34);
static_assert(offsetof(TItemHeader, ItemMark) == 42);
static_assert(offsetof(TPieceHeader, Used) == 12);

constexpr int ItemHeaderSize = sizeof(TItemHeader);
constexpr int BlockHeaderSize = sizeof(TBlockHeader);
constexpr int PieceHeaderSize = sizeof(TPieceHeader);
constexpr int StrHeaderSize = sizeof(TStrHeader);

// Size of the value slot of a heap reference or shared-object handle.
constexpr int RefSlotSize = 8;

// Record buffer of an item.
inline uint8_t* ItemRecord(TItemHeader* item) {
  return reinterpret_cast<uint8_t*>(item) + ItemHeaderSize;
}
// Data area of a blob piece.
inline uint8_t* PieceData(TPieceHeader* piece) {
  return piece ? reinterpret_cast<uint8_t*>(piece) + PieceHeaderSize : nullptr;
}
