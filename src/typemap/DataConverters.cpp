/*
 * Moves field values between in-record buffers, string-heap blocks and blobs, and converts single
 * numbers, GUIDs, dates and time stamps to and from text or each other. The copy methods work in
 * one order: offsets and lengths are turned into a count and a status, the data is moved, and the
 * length parameters are rewritten for the caller. Blob readers produce strings that already begin
 * at the requested offset, ready for a copy method to place. The single-value helpers fill a
 * TConvertInfo and pass it to a registered routine or a kernel. The ignore flag decides whether a
 * value that does not fit is refused or is cut or substituted.
 */
#include "typemap/DataConverters.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "memdata/MemBlob.h"
#include "memdata/MemHeap.h"
#include "foundation/CRFunctions.h"
#include "foundation/DataUtils.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"
#include "typemap/ConvertersInternal.h"

// The do-while wrapper makes the macro a single statement, so it can follow an unbraced if or
// else, as in WriteToBlob and BlobToWideText. No build switch surrounds it, so the condition is
// evaluated in release builds too.
#define TYPEMAP_ASSERT(cond, msg) \
  do { if (!(cond)) ::AssertionFailed((msg), "CRDataTypeMap", __LINE__); } while (0)

namespace {

// Counts code units, not characters, so a UTF-16 surrogate pair counts as two. Nothing bounds the
// scan, so the source must end in a NUL; both callers use it only when the given length is
// negative.
template <typename C>
int32_t MeasureText(const C* s) {
  int32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Steps 1-3 of the copy rules: the room and the count to write. Answers
// whether anything is to be written; `status` receives csSuccess or
// `cutStatus`. Offsets below 0 count as 0, so that nothing is read or
// written before a buffer.
bool FitRoom(int32_t& sourceOffset, int32_t& sourceLen, int32_t& destOffset, int32_t& destLen,
             bool ignore, TConvertStatus cutStatus, TConvertStatus& status) {
  // With SourceOffset 2, SourceLen 10, DestOffset 6 and DestLen 12, there are 8 units left to copy
  // and room for 6: the result is a count of 6 with `cutStatus` if errors are ignored, and a
  // refusal otherwise.
  sourceOffset = std::max(0, sourceOffset);
  destOffset = std::max(0, destOffset);
  sourceLen -= sourceOffset;
  // An offset past the end of the source leaves an empty rest, not a negative count. The same line
  // turns a negative byte length into 0, since only FitChars measures one.
  if (sourceLen < 0) sourceLen = 0;
  destLen -= destOffset;
  // Here destLen stops being an end position in the destination and becomes the number of units to
  // write. The copy methods add destOffset back once the data is in place.
  if (destLen >= sourceLen) {
    destLen = sourceLen;
    status = csSuccess;
  } else {
    status = cutStatus;
    // On a refusal both lengths have already been reduced by their offsets, so a caller that wants
    // to try again has to set them anew.
    if (!ignore) return false;
  }
  // A DestOffset beyond DestLen gives a negative room: DestLen 4 with DestOffset 6 gives -2, and
  // nothing is written, not even a terminator. A room of exactly 0 still answers true, so that
  // text gets its NUL.
  return destLen >= 0;
}

// The count of the first n bytes of UTF-8 text that ends on a whole
// character: a character cut by the room is left out. (IncompleteUtf8Tail
// reads lead bytes F8 and above as five to eight bytes; here they take four.)
int32_t Utf8Whole(const char* p, int32_t n) {
  // Walks back over continuation bytes (binary 10xxxxxx) to the byte that begins the last
  // character. For the bytes 61 C3 A9 cut at n = 2, the last byte is C3, which needs two bytes and
  // has one, so the answer is 1.
  int32_t i = n, follow = 0;
  while (i > 0 && follow < 4 && (static_cast<unsigned char>(p[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++follow;
  }
  // Reached when n is 0 or when the bytes are continuation bytes right back to the start. There is
  // no lead byte to cut before, so the count stays.
  if (i == 0) return n;
  const unsigned char lead = static_cast<unsigned char>(p[i - 1]);
  const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A complete last character has follow + 1 equal to need, and n is kept. A need of 1 covers
  // ASCII and also a run of more than four continuation bytes, where no boundary can be told and
  // the count is left alone.
  return need > 1 && follow + 1 < need ? i - 1 : n;
}

// Text: a negative SourceLen is the length up to the first NUL. A cut of
// 8-bit text in UTF-8 ends before a character the room would split, so
// that the cut text stays valid text.
template <typename C>
bool FitChars(const C* source, int32_t& sourceOffset, int32_t& sourceLen, int32_t& destOffset,
              int32_t& destLen, bool ignore, TConvertStatus& status) {
  // The measured length counts from the start of the source; FitRoom takes sourceOffset off it
  // afterwards. Measuring from the offset instead would subtract it twice.
  if (sourceLen < 0) sourceLen = MeasureText(source);
  const bool write =
      FitRoom(sourceOffset, sourceLen, destOffset, destLen, ignore, csStringTruncated, status);
  // Compiled for 8-bit text only: Utf8Whole takes a char pointer, so the call would not compile
  // for char16_t. UTF-16 text is cut at the code unit.
  if constexpr (sizeof(C) == 1) {
    // Text that was not cut ends where the source ends and needs no check. When the count shrinks
    // here, even down to 0, the status stays csStringTruncated.
    if (write && status == csStringTruncated && destLen > 0 && ProcessCodePage() == CP_UTF8)
      destLen = Utf8Whole(source + sourceOffset, destLen);
  }
  return write;
}

// The capacity of a heap block (0 for nil).
int32_t HeapCapacity(void* block) {
  // Size is read from the header that belongs to the block, so the pointer must be one that a
  // TStringHeap handed out, not an address inside a block.
  return block ? TStringHeap::Header(block).Size : 0;
}

// The slot holds a pointer to the blob, not the blob itself. The reference count is not changed
// here, so the result may be used only while the slot keeps its reference.
TBlob* SlotBlob(void* slot) {
  TBlob* blob = static_cast<TBlob*>(ReadPtr(slot));
  TYPEMAP_ASSERT(blob != nullptr, "Long value without blob");
  return blob;
}

// A new heap block of `size` bytes whose first `keep` bytes (from `keepFrom`
// inside the old block) come from the slot's old block; the old block is
// returned to the heap and the slot receives the new one.
uint8_t* ReplaceHeapBlock(TStringHeap* heap, void* slot, int64_t size, int32_t keepFrom,
                          int32_t keep, int32_t keepTo) {
  TYPEMAP_ASSERT(heap != nullptr, "No string heap");
  // Callers compute `size` in 64 bits so that a large offset plus a large count cannot wrap before
  // this test. Throwing here leaves the slot and its old block as they were.
  if (size > INT32_MAX) throw EDataTypeMappingError("Value is too long");
  auto* block = static_cast<uint8_t*>(heap->Allocate(static_cast<int32_t>(size)));
  // The zero fill also covers a gap in front of the new data. If the old block holds 4 bytes and
  // `keep` is 10, bytes 4 to 9 read as zeros instead of leftover memory.
  std::memset(block, 0, static_cast<size_t>(size));
  void* old = ReadPtr(slot);
  if (old) {
    // The kept part is limited to what the old block really holds after keepFrom, since DestOffset
    // may lie beyond the end of the earlier value.
    const int32_t avail = std::max(0, HeapCapacity(old) - keepFrom);
    const int32_t n = std::min(keep, avail);
    if (n > 0) std::memcpy(block + keepTo, static_cast<uint8_t*>(old) + keepFrom, static_cast<size_t>(n));
    // The old block goes back to the heap only after its prefix is copied. The caller copies its
    // new data after this method returns, so that data must not lie inside the old block.
    heap->Deallocate(old);
  }
  WritePtr(slot, block);
  return block;
}

// Bytes have no terminator to search for, so unlike text they go straight to FitRoom with their
// length as given.
bool FitBytes(int32_t& sourceOffset, int32_t& sourceLen, int32_t& destOffset, int32_t& destLen,
              bool ignore, TConvertStatus& status) {
  return FitRoom(sourceOffset, sourceLen, destOffset, destLen, ignore, csBinaryTruncated, status);
}

// The copy rule into in-record text: the characters from DestOffset on,
// then a NUL.
template <typename C>
TConvertStatus CopyChars(const C* source, int32_t sourceOffset, int32_t& sourceLen, C* dest,
                         int32_t destOffset, int32_t& destLen, bool ignore) {
  TConvertStatus status;
  if (!FitChars(source, sourceOffset, sourceLen, destOffset, destLen, ignore, status))
    return status;
  if (destLen > 0)
    std::memmove(dest + destOffset, source + sourceOffset, static_cast<size_t>(destLen) * sizeof(C));
  // The NUL goes one unit past the data, so the buffer must hold DestLen + 1 units: a full value
  // of DestLen 10 writes dest[10]. It is written for an empty value too, which is how old text is
  // cleared.
  dest[destOffset + destLen] = 0;
  // Returns destLen to an end position, counting the characters before destOffset. A caller that
  // writes a value in pieces can pass it as the next destOffset.
  destLen += destOffset;
  return status;
}

// The copy rule into heap text: a new block with the old block's first
// DestOffset characters, the new characters and a NUL.
template <typename C>
TConvertStatus CopyCharsToHeap(TStringHeap* heap, const C* source, int32_t sourceOffset,
                               int32_t& sourceLen, void* destSlot, int32_t destOffset,
                               int32_t& destLen, bool ignore) {
  TConvertStatus status;
  if (!FitChars(source, sourceOffset, sourceLen, destOffset, destLen, ignore, status))
    return status;
  constexpr int32_t unit = sizeof(C);
  // The offset is widened before it is multiplied by the unit size; for UTF-16 text a 32-bit
  // product could overflow.
  const int64_t keep = int64_t{destOffset} * unit;
  // The size asked for is prefix, new text and one NUL unit. Clamping `keep` loses nothing,
  // because a prefix above INT32_MAX makes the size too large and ReplaceHeapBlock throws before
  // it uses the clamped value.
  uint8_t* block = ReplaceHeapBlock(heap, destSlot, keep + (int64_t{destLen} + 1) * unit, 0,
                                    static_cast<int32_t>(std::min<int64_t>(keep, INT32_MAX)), 0);
  if (destLen > 0)
    std::memcpy(block + keep, source + sourceOffset, static_cast<size_t>(destLen) * unit);
  std::memset(block + keep + int64_t{destLen} * unit, 0, unit);
  destLen += destOffset;
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

TConvertStatus TDataConverters::CopyAnsiChars(const char* source, int32_t sourceOffset,
                                              int32_t& sourceLen, char* dest, int32_t destOffset,
                                              int32_t& destLen, bool ignore) {
  return CopyChars(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::CopyWideChars(const char16_t* source, int32_t sourceOffset,
                                              int32_t& sourceLen, char16_t* dest,
                                              int32_t destOffset, int32_t& destLen, bool ignore) {
  return CopyChars(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignore);
}

// destSlot is the address of the slot, not of the text. A successful copy puts a different block
// there, so pointers taken from the slot earlier must not be used afterwards.
TConvertStatus TDataConverters::CopyAnsiCharsToHeap(TStringHeap* heap, const char* source,
                                                    int32_t sourceOffset, int32_t& sourceLen,
                                                    void* destSlot, int32_t destOffset,
                                                    int32_t& destLen, bool ignore) {
  return CopyCharsToHeap(heap, source, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::CopyWideCharsToHeap(TStringHeap* heap, const char16_t* source,
                                                    int32_t sourceOffset, int32_t& sourceLen,
                                                    void* destSlot, int32_t destOffset,
                                                    int32_t& destLen, bool ignore) {
  return CopyCharsToHeap(heap, source, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

// ---------------------------------------------------------------------------
// Bytes

TConvertStatus TDataConverters::CopyBytes(const void* source, int32_t sourceOffset,
                                          int32_t& sourceLen, void* dest, int32_t destOffset,
                                          int32_t& destLen, bool ignore) {
  TConvertStatus status;
  if (!FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, status)) return status;
  // memmove allows source and destination to overlap. Bytes of the destination beyond the copied
  // count are not padded.
  if (destLen > 0)
    std::memmove(static_cast<uint8_t*>(dest) + destOffset,
                 static_cast<const uint8_t*>(source) + sourceOffset, static_cast<size_t>(destLen));
  destLen += destOffset;
  return status;
}

TConvertStatus TDataConverters::CopyVarBytes(const void* source, int32_t sourceOffset,
                                             int32_t& sourceLen, void* dest, int32_t destOffset,
                                             int32_t& destLen, bool ignore) {
  // The length word holds at most 65535.
  destLen = std::min(destLen, 65535);
  TConvertStatus status;
  if (!FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, status)) return status;
  auto* d = static_cast<uint8_t*>(dest);
  // destOffset counts data bytes and leaves out the two-byte length word, hence the extra 2. The
  // buffer therefore needs DestLen + 2 bytes.
  if (destLen > 0)
    std::memmove(d + 2 + destOffset, static_cast<const uint8_t*>(source) + sourceOffset,
                 static_cast<size_t>(destLen));
  destLen += destOffset;
  // The word holds the whole length, including the bytes in front of destOffset: 3 bytes written
  // at offset 4 give 7. After each piece of a value written in order the word matches the data so
  // far.
  WriteWord(d, static_cast<uint16_t>(std::max(0, destLen)));
  return status;
}

TConvertStatus TDataConverters::CopyExtBytes(TStringHeap* heap, const void* source,
                                             int32_t sourceOffset, int32_t& sourceLen,
                                             void* destSlot, int32_t destOffset, int32_t& destLen,
                                             bool ignore) {
  TConvertStatus status;
  if (!FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, status)) return status;
  const int32_t keep = std::max(0, destOffset);
  // The block gets one byte more than the data. It stays zero from the fill in ReplaceHeapBlock
  // and is not counted in destLen.
  uint8_t* block = ReplaceHeapBlock(heap, destSlot, int64_t{keep} + destLen + 1, 0, keep, 0);
  if (destLen > 0)
    std::memcpy(block + keep, static_cast<const uint8_t*>(source) + sourceOffset,
                static_cast<size_t>(destLen));
  destLen += destOffset;
  return status;
}

TConvertStatus TDataConverters::CopyExtVarBytes(TStringHeap* heap, const void* source,
                                                int32_t sourceOffset, int32_t& sourceLen,
                                                void* destSlot, int32_t destOffset,
                                                int32_t& destLen, bool ignore) {
  // Clamped before the offset is subtracted, so that offset and count together stay within 65535.
  // Clamping the count alone would let their sum overflow the length word.
  destLen = std::min(destLen, 65535);
  TConvertStatus status;
  if (!FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, status)) return status;
  const int32_t keep = std::max(0, destOffset);
  // keepFrom and keepTo are both 2, so the old data moves from behind the old length word to
  // behind the new one. The old word itself is not carried over; it is written afresh below.
  uint8_t* block = ReplaceHeapBlock(heap, destSlot, int64_t{keep} + destLen + 2, 2, keep, 2);
  if (destLen > 0)
    std::memcpy(block + 2 + keep, static_cast<const uint8_t*>(source) + sourceOffset,
                static_cast<size_t>(destLen));
  WriteWord(block, static_cast<uint16_t>(keep + destLen));
  destLen += destOffset;
  return status;
}

namespace {
// Shared writer for bytes, 8-bit text and UTF-16 text. Offsets and lengths count units of `unit`
// bytes and are turned into bytes only at the final Write. A negative sourceLen counts as empty
// here and is not measured, so text callers must supply the real length.
TConvertStatus WriteToBlob(const uint8_t* source, int unit, int32_t sourceOffset,
                           int32_t& sourceLen, void* destSlot, int32_t destOffset,
                           int32_t& destLen, bool ignore, TConvertStatus cutStatus,
                           int contentKind /* -1 leave alone, 0 8-bit, 1 UTF-16 */) {
  sourceOffset = std::max(0, sourceOffset);
  destOffset = std::max(0, destOffset);
  sourceLen -= sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  // A DestLen of 0 or less on entry means no limit for a blob, and the rest of the source is
  // written whole. That differs from FitRoom, where 0 means no room.
  if (destLen > 0) destLen -= destOffset;
  TConvertStatus status = csSuccess;
  if (destLen <= 0 || destLen >= sourceLen) {
    destLen = sourceLen;
  } else {
    status = cutStatus;
    if (!ignore) return status;
    // A length in characters never cuts a UTF-8 character.
    if (contentKind == 0 && destLen > 0 && ProcessCodePage() == CP_UTF8)
      destLen = Utf8Whole(reinterpret_cast<const char*>(source) + sourceOffset, destLen);
  }
  TBlob* blob = SlotBlob(destSlot);
  if (contentKind >= 0) {
    // The kind of text can be set only while the blob is empty. Otherwise it must match already,
    // and since the check runs before Clear, this holds for a full replacement as well.
    if (blob->GetDataSize() == 0)
      blob->SetIsUnicode(contentKind == 1);
    else
      TYPEMAP_ASSERT(blob->IsUnicode() == (contentKind == 1), "Blob holds the other kind of text");
  }
  // Must come before Clear and Write, so that rollback is enabled while the blob still holds its
  // previous value.
  blob->EnableRollback();
  // Offset 0 starts the value anew, so a shorter value leaves no tail of the longer one before it.
  // A later piece, with an offset above 0, is written into the existing content.
  if (destOffset == 0) blob->Clear();
  const int32_t pos = std::max(0, destOffset);
  // The casts to unsigned come before the multiplication. Even INT32_MAX units of two bytes make
  // 4294967294, which still fits 32 unsigned bits.
  blob->Write(static_cast<uint32_t>(pos) * unit, static_cast<uint32_t>(destLen) * unit,
              source + static_cast<size_t>(sourceOffset) * unit);
  destLen += destOffset;
  return status;
}
}  // namespace

// The content kind -1 leaves the blob's Unicode flag as it is and skips both the kind check and
// the UTF-8 cut, since bytes have no character boundaries.
TConvertStatus TDataConverters::CopyBytesToBlob(const void* source, int32_t sourceOffset,
                                                int32_t& sourceLen, void* destSlot,
                                                int32_t destOffset, int32_t& destLen,
                                                bool ignore) {
  return WriteToBlob(static_cast<const uint8_t*>(source), 1, sourceOffset, sourceLen, destSlot,
                     destOffset, destLen, ignore, csBinaryTruncated, -1);
}

// Lengths are in characters of the given width, so a `wide` source of 5 units writes 10 bytes.
TConvertStatus TDataConverters::CopyTextToBlob(const void* text, bool wide, int32_t sourceOffset,
                                               int32_t& sourceLen, void* destSlot,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignore) {
  return WriteToBlob(static_cast<const uint8_t*>(text), wide ? 2 : 1, sourceOffset, sourceLen,
                     destSlot, destOffset, destLen, ignore, csStringTruncated, wide ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Long-value readers

namespace {
// Count to read of `available` units with the room destLen - destOffset
// (destLen = destOffset - 1 reads without limit).
TConvertStatus ReadCount(int32_t available, int32_t destOffset, int32_t destLen, int32_t& count) {
  // Computed in 64 bits so that extreme offsets cannot wrap round to -1 and be mistaken for the
  // no-limit mark.
  const int64_t room = int64_t{destLen} - destOffset;
  if (room == -1 || room >= available) {
    count = available;
    return csSuccess;
  }
  // Other negative rooms read nothing: destOffset 6 with destLen 4 gives room -2, count 0 and
  // csStringTruncated, while destLen 5 gives -1 and reads everything.
  count = static_cast<int32_t>(std::max<int64_t>(0, room));
  return csStringTruncated;
}

// The blob's text from sourceOffset (in units of C), at most the room.
template <typename C>
TConvertStatus ReadBlobText(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen, int32_t destOffset,
                            int32_t destLen, std::basic_string<C>& text) {
  constexpr uint32_t unit = sizeof(C);
  // Integer division drops an incomplete last unit: a blob of 7 bytes holds 3 UTF-16 units.
  const int64_t units = blob->GetDataSize() / unit;
  const int32_t offset = std::max(0, sourceOffset);
  // sourceLen reports all units behind the offset, even when the room lets fewer be read, so the
  // caller can see how long the value really is.
  sourceLen = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(units - offset, INT32_MAX)));
  int32_t count;
  const TConvertStatus status = ReadCount(sourceLen, destOffset, destLen, count);
  text.resize(static_cast<size_t>(count));
  if (count > 0)
    blob->Read(static_cast<uint32_t>(offset) * unit, static_cast<uint32_t>(count) * unit, text.data());
  // The text returned already starts at the requested offset. Leaving the old offset in place
  // would make the copy that follows skip the same characters a second time.
  sourceOffset = 0;
  return status;
}
}  // namespace

// The returned string is a copy, so it stays valid when the blob changes. A blob marked as UTF-16
// fails the assertion and is not converted; WideBlobToAnsiText does that.
TConvertStatus TDataConverters::BlobToAnsiText(void* source, int32_t& sourceOffset,
                                               int32_t& sourceLen, int32_t destOffset,
                                               int32_t destLen, std::string& text) {
  text.clear();
  TBlob* blob = SlotBlob(source);
  TYPEMAP_ASSERT(!blob->IsUnicode(), "Blob holds UTF-16 text");
  return ReadBlobText(blob, sourceOffset, sourceLen, destOffset, destLen, text);
}

// With checkUnicode false the flag of the blob is not consulted and its bytes are taken as UTF-16
// units as they are.
TConvertStatus TDataConverters::BlobToWideText(void* source, int32_t& sourceOffset,
                                               int32_t& sourceLen, int32_t destOffset,
                                               int32_t destLen, std::u16string& text,
                                               bool checkUnicode) {
  text.clear();
  TBlob* blob = SlotBlob(source);
  if (checkUnicode) TYPEMAP_ASSERT(blob->IsUnicode(), "Blob holds 8-bit text");
  return ReadBlobText(blob, sourceOffset, sourceLen, destOffset, destLen, text);
}

TConvertStatus TDataConverters::AnsiBlobToWideText(void* source, int32_t& sourceOffset,
                                                   int32_t& sourceLen, int32_t destOffset,
                                                   int32_t destLen, std::u16string& text) {
  // Up to three bytes a character; "no limit" stays no limit.
  int32_t cap = destLen;
  if (destLen != destOffset - 1) {
    // One UTF-16 unit comes from at most three UTF-8 bytes, and a four-byte character gives two
    // units. A room of 10 units therefore reads up to 30 bytes, enough to fill it whatever the
    // text.
    const int64_t room3 = (int64_t{destLen} - destOffset) * 3;
    // The lower bound of 0 keeps the cap at destOffset or above. Without it a negative room could
    // land on destOffset - 1 and turn into "no limit".
    cap = static_cast<int32_t>(std::min<int64_t>(int64_t{destOffset} + std::max<int64_t>(0, room3), INT32_MAX));
  }
  std::string ansi;
  // csSuccess here does not mean that the text fits: 25 ASCII bytes pass a cap of 30 although the
  // room is 10 units. The caller still has to apply the copy rules to the converted text.
  const TConvertStatus status = BlobToAnsiText(source, sourceOffset, sourceLen, destOffset, cap, ansi);
  text = AnsiToWide(ansi);
  // The length is taken again after the conversion, because the count of bytes read from the blob
  // differs from the count of UTF-16 units once a character needs more than one byte.
  sourceLen = static_cast<int32_t>(text.size());
  sourceOffset = 0;
  return status;
}

TConvertStatus TDataConverters::WideBlobToAnsiText(void* source, int32_t& sourceOffset,
                                                   int32_t& sourceLen, int32_t destOffset,
                                                   int32_t destLen, std::string& text,
                                                   bool checkUnicode) {
  std::u16string wide;
  const TConvertStatus status =
      BlobToWideText(source, sourceOffset, sourceLen, destOffset, destLen, wide, checkUnicode);
  // The room was applied in UTF-16 units, and one unit may become several bytes, so this text can
  // be longer than the room and still needs the cut of the copy step. sourceLen below counts its
  // bytes.
  text = WideToAnsi(wide);
  sourceLen = static_cast<int32_t>(text.size());
  sourceOffset = 0;
  return status;
}

// ---------------------------------------------------------------------------
// Plain copies

TConvertStatus TDataConverters::Copy8Bytes(TConvertInfo& info) {
  std::memmove(info.Dest, info.Source, 8);
  return csSuccess;
}

// Shares the blob instead of copying its content: afterwards both slots point to the same object,
// and each holds a reference of its own.
TConvertStatus TDataConverters::CopyBlobReference(TConvertInfo& info) {
  auto* source = static_cast<TSharedObject*>(ReadPtr(info.Source));
  auto* old = static_cast<TSharedObject*>(ReadPtr(info.Dest));
  // The new reference is taken before the old one is released. If both slots hold the same blob,
  // the other order could free it while it is being assigned.
  if (source) source->AddRef();
  WritePtr(info.Dest, source);
  if (old) old->Free();
  return csSuccess;
}

// ---------------------------------------------------------------------------
// Value text

std::string TDataConverters::BcdToText(int64_t value) {
  // The value is an integer scaled by 10000. For -500 the text is "-0.05": the sign is written
  // apart, 500 / 10000 gives "0", and the remainder 500 supplies the digits "05".
  const int64_t r = value % 10000;
  const bool neg = value < 0;
  // Negation is done in unsigned arithmetic because the lowest int64 has no positive counterpart,
  // and negating it as a signed value would overflow.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = neg ? "-" : "";
  text.append(std::to_string(mag / 10000));
  if (r == 0) return text;
  // Adding 10000 puts a 1 in front so that leading zeros survive: 500 becomes "10500", is stripped
  // to "105", and is appended from index 1 as "05". The stripping stops at a non-zero decimal,
  // since r is not 0 here.
  std::string f = std::to_string(10000 + mag % 10000);
  while (!f.empty() && f.back() == '0') f.pop_back();
  text.push_back(DefaultFormatSettings().DecimalSeparator);
  text.append(f, 1, std::string::npos);
  return text;
}

// Tests the first `len` characters of s, not the whole string. The comparison is case-sensitive,
// so "am/pm" does not match "AM/PM".
static bool EndsWith(std::string_view s, size_t len, std::string_view suffix) {
  return len >= suffix.size() && s.substr(len - suffix.size(), suffix.size()) == suffix;
}

// Shortens a format only at its end. "hh:nn:ss.zzz" with len 10 becomes "hh:nn:ss.z"; with len 8
// or 9 it becomes "hh:nn:ss", as a trailing point is dropped too. The result may still be longer
// than len: "yyyy-mm-dd" with len 5 has nothing to drop and comes back whole.
std::string TDataConverters::ShortenDateTimeFormat(std::string_view format, int32_t len) {
  if (len >= static_cast<int32_t>(format.size())) return std::string(format);
  size_t c = format.size();
  // The longer marks are tested first, and at most one is removed. Once a mark is dropped, the
  // milliseconds in front of it are kept.
  if (c > 5 && EndsWith(format, c, "AM/PM")) {
    c -= 5;
  } else if (c > 4 && EndsWith(format, c, "AMPM")) {
    c -= 4;
  } else if (c > 3 && EndsWith(format, c, "A/P")) {
    c -= 3;
  } else {
    while (static_cast<int64_t>(c) > len && c > 0 && format[c - 1] == 'z') --c;
    if (c > 0 && format[c - 1] == '.') --c;
  }
  // Trimming removes the space that stood before a dropped mark, so "hh:nn AM/PM" becomes "hh:nn".
  return std::string(TrimText(format.substr(0, c)));
}

bool TDataConverters::IsGuidText(std::string_view t) {
  TGuid guid;
  return TryTextToGuid(t, guid);
}

// Brings GUID text into its braced form before checking it. destLen is purely an output, because
// the width is fixed, so dest must hold 39 characters: 38 of text and the NUL that CopyAnsiChars
// adds.
TConvertStatus TDataConverters::TextToGuidText(std::string_view text, int32_t& sourceLen,
                                               char* dest, int32_t& destLen, bool ignore) {
  std::string t(TrimText(text));
  if (t.size() > 1) {
    // Each brace is added on its own, so text with one brace missing is completed as well. Text of
    // a single character or none is left alone and goes to the check as it is.
    if (t.front() != '{') t.insert(t.begin(), '{');
    if (t.back() != '}') t.push_back('}');
  }
  TConvertStatus invalid = csSuccess;
  if (!IsGuidText(t)) {
    invalid = csInvalidGUIDValue;
    if (!ignore) return invalid;
    // The substitute is written, yet the invalid status is still returned at the end, ahead of the
    // status of the copy.
    t = ZeroGuidText;
  }
  sourceLen = static_cast<int32_t>(t.size());
  destLen = 38;
  const TConvertStatus copy = CopyAnsiChars(t.c_str(), 0, sourceLen, dest, 0, destLen, ignore);
  return invalid != csSuccess ? invalid : copy;
}

TConvertStatus TDataConverters::GuidTextToBytes(const char* source, int32_t sourceLen,
                                                uint8_t* dest, int32_t destLen, bool ignore) {
  // With fewer than 16 bytes of room no partial GUID is written. Ignoring errors fills the room
  // with zeros and answers csSuccess.
  if (destLen < 16) {
    if (!ignore) return csBinaryTruncated;
    if (destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csSuccess;
  }
  if (sourceLen < 0) sourceLen = MeasureText(source);
  std::string_view s(source, static_cast<size_t>(sourceLen));
  // Takes the 36 characters between the braces. Text without an opening brace is used at its full
  // length.
  if (!s.empty() && s.front() == '{') s = s.substr(1, 36);
  std::string digits;
  for (char c : s)
    if (c != '-') digits += c;
  uint8_t bytes[16] = {};
  // Decoding goes to a zeroed local buffer and then to dest as one block of 16 bytes. The text is
  // not validated here, and the status is csSuccess from this point on.
  HexTextToBin(digits, bytes, 16);
  std::memcpy(dest, bytes, 16);
  return csSuccess;
}

TConvertStatus TDataConverters::ValidateSQLTimeStamp(TSQLTimeStamp& ts) {
  bool valid = true;
  // A date of all zeros is accepted as "no date", so a pure time value passes. Once one part is
  // set, all three must be valid: 2023-02-29 fails because that February has 28 days. The month is
  // tested before DaysInAMonth so that the call never gets a month outside 1 to 12.
  if (ts.Year || ts.Month || ts.Day)
    valid = ts.Year > 0 && ts.Month > 0 && ts.Day > 0 && ts.Month <= 12 &&
            ts.Day <= DaysInAMonth(ts.Year, ts.Month);
  if (valid && (ts.Hour || ts.Minute || ts.Second))
    valid = ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59;
  // The fraction counts microseconds: a million or more is no fraction of a
  // second (it would otherwise lose whole seconds silently).
  if (ts.Fraction > 999999) valid = false;
  if (valid) return csSuccess;
  // The value is changed in place: an invalid stamp becomes 1899-12-30 at midnight, the zero date
  // of TDateTime. Callers that need the original must keep a copy.
  ts = TSQLTimeStamp{};
  ts.Year = 1899;
  ts.Month = 12;
  ts.Day = 30;
  return csInvalidSQLTimeStampValue;
}

// The date and time go through ValidateSQLTimeStamp, and the zone is put back around the result,
// so a substituted date keeps the zone it came with.
TConvertStatus TDataConverters::ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts) {
  TSQLTimeStamp part = TimeStampPart(ts);
  TConvertStatus status = ValidateSQLTimeStamp(part);
  ts = WithZone(part, ts.TimeZoneHour, ts.TimeZoneMinute);
  // A bad zone minute resets only that minute: 75 becomes 0 while date, time and zone hour stay.
  // An error already found in the date or time is reported first and this check is skipped.
  if (status == csSuccess && (ts.TimeZoneMinute < 0 || ts.TimeZoneMinute > 59)) {
    ts.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Helpers that no registered converter calls. Most run the conversion
// kernel of their type pair (through the registered routine, or the text
// kernel where a format applies), so that they answer what the converter
// of the same pair answers.

using namespace typemap_detail;

namespace {

// The result holds bare pointers to the source and destination, so both must outlive the
// conversion. Fields that are not set here keep the defaults of TConvertInfo.
TConvertInfo HelperInfo(const void* source, void* dest, bool ignore, int32_t destLen = 0,
                        int32_t destScale = 0) {
  TConvertInfo info;
  info.Source = const_cast<void*>(source);
  info.Dest = dest;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = ignore;
  return info;
}

// The registered routine of (s, d) on a value and a destination.
TConvertStatus RunPair(uint16_t s, uint16_t d, const void* source, void* dest, bool ignore,
                       int32_t destLen = 0, int32_t destScale = 0) {
  // The lookup answers null for a pair without a routine, and the assertion stops that before the
  // call. The TConvertInfo is local, so lengths a routine changes are not passed back; the helpers
  // that use this return a value and a status.
  TConvertProcedure proc = GetConvertRoutine(s, d);
  TYPEMAP_ASSERT(proc != nullptr, "No converter for the pair");
  TConvertInfo info = HelperInfo(source, dest, ignore, destLen, destScale);
  return proc(info);
}

// The text kernel on a text value (the format applies to date and time
// destinations), guarded as the converters from text are.
TConvertStatus RunText(uint16_t d, std::string_view text, void* dest, bool ignore,
                       std::string_view format = {}, int32_t destLen = 0, int32_t destScale = 0) {
  // A string_view need not end in a NUL, while c_str of this copy does. The copy also keeps the
  // text alive for as long as info.Source points at it.
  const std::string value(text);
  TConvertInfo info = HelperInfo(value.c_str(), dest, ignore, destLen, destScale);
  info.SourceLen = static_cast<int32_t>(value.size());
  info.Format = std::string(format);
  // dtString stands as the source type so that the exceptions looked up by WritesOnFailure are
  // those of text sources. In other failing cases without `ignore`, a fixed-size destination gets
  // its old bytes back.
  return RestoreOnFailure(dtString, d, info, [&] { return ConvertTextValue(d, info, value, false); });
}

// The blob kernel into a binary form.
TConvertStatus RunBlobToBinary(uint16_t d, TStringHeap* heap, void* sourceSlot, int32_t sourceOffset,
                               int32_t& sourceLen, void* dest, int32_t destOffset, int32_t& destLen,
                               bool ignore) {
  // The kernel is called directly and not through RunPair, because the heap and offsets must go in
  // and the adjusted lengths must come out.
  TConvertInfo info = HelperInfo(sourceSlot, dest, ignore, destLen);
  info.StringHeap = heap;
  info.SourceOffset = sourceOffset;
  info.DestOffset = destOffset;
  const TConvertStatus status = ConvertFromLong(dtBlob, d, info);
  sourceLen = info.SourceLen;
  destLen = info.DestLen;
  return status;
}

// Checks a value scaled by 10000 against the decimals allowed. With destScale 2 the step is 100:
// 12345 (1.2345) leaves 45 and fails, and with `ignore` it becomes 12300 (1.23). The cut is toward
// zero, also for negative values.
template <typename T>
TConvertStatus ScaleCheck(T& value, int32_t destLen, int32_t destScale, bool ignore) {
  static constexpr T Steps[4] = {10000, 1000, 100, 10};
  // Length and scale both 0 mean that no precision was given, so nothing is checked. A scale of 4
  // or more cannot fail, as the value carries just four decimals.
  if (!(destLen > 0 || destScale > 0) || destScale < 0 || destScale > 3) return csSuccess;
  const T step = Steps[destScale];
  if (value % step == 0) return csSuccess;
  if (ignore) value = value / step * step;
  return csInvalidValueScale;
}

// The bytes left and the room must be equal.
TConvertStatus CopyExact(const uint8_t* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                         int32_t destOffset, int32_t& destLen, bool ignore) {
  // With 16 bytes left in the source and room for 20, the status is csInvalidBinaryValue; with
  // `ignore` the 16 bytes are copied and the last 4 bytes of the room keep their content. A
  // refusal leaves both lengths as they were passed.
  sourceOffset = std::max(0, sourceOffset);
  destOffset = std::max(0, destOffset);
  const int32_t count = std::max(0, sourceLen - sourceOffset);
  const int32_t room = std::max(0, destLen - destOffset);
  int32_t n = count;
  TConvertStatus status = csSuccess;
  if (count != room) {
    status = csInvalidBinaryValue;
    if (!ignore) return status;
    n = std::min(count, room);
  }
  if (n > 0) std::memmove(static_cast<uint8_t*>(dest) + destOffset, source + sourceOffset, static_cast<size_t>(n));
  sourceLen = count;
  destLen = destOffset + n;
  return status;
}

TConvertStatus TextFit(const std::string& text, int32_t len) { return NumberTextFit(text, len); }

}  // namespace

// --- Bytes and long values

TConvertStatus TDataConverters::CopyBytes(const void* source, int32_t& sourceLen, void* dest,
                                          int32_t& destLen, bool ignore) {
  return CopyBytes(source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyVarBytes(const void* source, int32_t& sourceLen, void* dest,
                                             int32_t& destLen, bool ignore) {
  return CopyVarBytes(source, 0, sourceLen, dest, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyBytesExact(const void* source, int32_t sourceOffset,
                                               int32_t& sourceLen, void* dest, int32_t destOffset,
                                               int32_t& destLen, bool ignore) {
  return CopyExact(static_cast<const uint8_t*>(source), sourceOffset, sourceLen, dest, destOffset,
                   destLen, ignore);
}

TConvertStatus TDataConverters::CopyVarBytesExact(const void* source, int32_t sourceOffset,
                                                  int32_t& sourceLen, void* dest, int32_t destOffset,
                                                  int32_t& destLen, bool ignore) {
  // The length comes from the word at the start of the source, so the value passed in sourceLen is
  // overwritten. Source offsets count from behind that word.
  sourceLen = ReadWord(source);
  return CopyExact(static_cast<const uint8_t*>(source) + 2, sourceOffset, sourceLen, dest, destOffset,
                   destLen, ignore);
}

// Writes at offset 0, so the previous content of the blob is replaced.
TConvertStatus TDataConverters::WriteBytesToBlob(const void* source, int32_t& sourceLen, void* destSlot,
                                                 int32_t& destLen, bool ignore) {
  return CopyBytesToBlob(source, 0, sourceLen, destSlot, 0, destLen, ignore);
}

TConvertStatus TDataConverters::CopyAnsiTextToBlob(std::string_view text, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                                   int32_t& destLen, bool ignore) {
  // Tested before the cast below, which would otherwise turn a larger size into a wrong or
  // negative length.
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw EDataTypeMappingError("Value is too long");
  sourceLen = static_cast<int32_t>(text.size());
  return CopyTextToBlob(text.data(), false, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

TConvertStatus TDataConverters::CopyWideTextToBlob(std::u16string_view text, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                                   int32_t& destLen, bool ignore) {
  // The limit is half that of 8-bit text because each unit takes two bytes; the byte count then
  // stays within INT32_MAX as well.
  if (text.size() > static_cast<size_t>(INT32_MAX / 2)) throw EDataTypeMappingError("Value is too long");
  sourceLen = static_cast<int32_t>(text.size());
  return CopyTextToBlob(text.data(), true, sourceOffset, sourceLen, destSlot, destOffset, destLen, ignore);
}

// Reads a blob into a value of fixed width, where the sizes have to agree. The ignore flag lets a
// mismatch through but the status still reports it.
TConvertStatus TDataConverters::BlobToFixedBytes(void* sourceSlot, void* dest, int32_t count, bool ignore) {
  TBlob* blob = SlotBlob(sourceSlot);
  count = std::max(0, count);
  const int64_t size = blob->GetDataSize();
  // An empty blob is no mismatch: it reads as a value of all zero bytes and succeeds.
  if (size == 0) {
    if (count > 0) std::memset(dest, 0, static_cast<size_t>(count));
    return csSuccess;
  }
  TConvertStatus status = csSuccess;
  int64_t n = count;
  if (size != count) {
    status = csInvalidBlobValue;
    if (!ignore) return status;
    // With `ignore` the shorter size counts. A 10-byte blob read into 16 bytes sets the first 10
    // and leaves the other 6 alone; a longer blob gives its first `count` bytes.
    n = std::min<int64_t>(size, count);
  }
  if (n > 0) blob->Read(0, static_cast<uint32_t>(n), dest);
  return status;
}

TConvertStatus TDataConverters::BlobToBytes(void* sourceSlot, int32_t sourceOffset, int32_t& sourceLen,
                                            void* dest, int32_t destOffset, int32_t& destLen, bool ignore) {
  // No heap is passed, because the destination is a buffer in the record. The two Ext variants
  // below need one, as their slot receives a new block.
  return RunBlobToBinary(dtBytes, nullptr, sourceSlot, sourceOffset, sourceLen, dest, destOffset, destLen,
                         ignore);
}

TConvertStatus TDataConverters::BlobToVarBytes(void* sourceSlot, int32_t sourceOffset, int32_t& sourceLen,
                                               void* dest, int32_t destOffset, int32_t& destLen,
                                               bool ignore) {
  return RunBlobToBinary(dtVarBytes, nullptr, sourceSlot, sourceOffset, sourceLen, dest, destOffset,
                         destLen, ignore);
}

TConvertStatus TDataConverters::BlobToExtBytes(TStringHeap* heap, void* sourceSlot, int32_t sourceOffset,
                                               int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                               int32_t& destLen, bool ignore) {
  return RunBlobToBinary(dtExtBytes, heap, sourceSlot, sourceOffset, sourceLen, destSlot, destOffset,
                         destLen, ignore);
}

TConvertStatus TDataConverters::BlobToExtVarBytes(TStringHeap* heap, void* sourceSlot,
                                                  int32_t sourceOffset, int32_t& sourceLen,
                                                  void* destSlot, int32_t destOffset, int32_t& destLen,
                                                  bool ignore) {
  return RunBlobToBinary(dtExtVarBytes, heap, sourceSlot, sourceOffset, sourceLen, destSlot, destOffset,
                         destLen, ignore);
}

std::string TDataConverters::BytesToAnsiString(const void* source, int32_t count) {
  return BytesAsText(static_cast<const uint8_t*>(source), count, false, true).A;
}

std::u16string TDataConverters::BytesToWideString(const void* source, int32_t count) {
  return BytesAsText(static_cast<const uint8_t*>(source), count, true, true).W;
}

std::string TDataConverters::VarBytesToAnsiString(const void* source) {
  // The value starts with its two-byte length word, so the data begins at byte 2 and the count is
  // read from the word. The last argument marks the source as one of variable length, unlike in
  // BytesToAnsiString.
  return BytesAsText(static_cast<const uint8_t*>(source) + 2, ReadWord(source), false, false).A;
}

std::u16string TDataConverters::VarBytesToWideString(const void* source) {
  return BytesAsText(static_cast<const uint8_t*>(source) + 2, ReadWord(source), true, false).W;
}

std::string TDataConverters::AnsiStringFromBuffer(const char* buffer, int32_t count) {
  if (!buffer || count <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(count));
}

// Takes the address of a pointer to the text, one level more than the overload above. A null
// address and a null pointer stored there both give an empty string.
std::string TDataConverters::AnsiStringFromBuffer(const char* const* address, int32_t count) {
  return address ? AnsiStringFromBuffer(static_cast<const char*>(ReadPtr(address)), count) : std::string();
}

std::u16string TDataConverters::WideStringFromBuffer(const char16_t* buffer, int32_t count) {
  if (!buffer || count <= 0) return std::u16string();
  return std::u16string(buffer, static_cast<size_t>(count));
}

std::u16string TDataConverters::WideStringFromBuffer(const char16_t* const* address, int32_t count) {
  return address ? WideStringFromBuffer(static_cast<const char16_t*>(ReadPtr(address)), count)
                 : std::u16string();
}

TConvertStatus TDataConverters::Copy1Byte(TConvertInfo& info) {
  std::memmove(info.Dest, info.Source, 1);
  return csSuccess;
}

TConvertStatus TDataConverters::Copy2Bytes(TConvertInfo& info) {
  std::memmove(info.Dest, info.Source, 2);
  return csSuccess;
}

TConvertStatus TDataConverters::Copy4Bytes(TConvertInfo& info) {
  std::memmove(info.Dest, info.Source, 4);
  return csSuccess;
}

// --- Number text

TConvertStatus TDataConverters::CheckNumericTextFit(std::string_view text, int32_t len) {
  return TextFit(std::string(text), len);
}

TConvertStatus TDataConverters::CheckNumericTextPrecision(std::string_view text, int32_t precision,
                                                          int32_t scale) {
  const int64_t len = static_cast<int64_t>(text.size());
  // The tests go from cheap to exact. If the whole text is no longer than the precision, its
  // digits fit as well, since a sign or separator only adds to the length.
  if (len <= precision) return csSuccess;
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  // Leaves out the minus sign and one leading zero; the separator is still counted. "0.125" has
  // length 5 and shortens to 4, so for a precision of 3 the digits have to be counted apart.
  const int64_t shortened = len - static_cast<int64_t>(start) - (text.size() > start && text[start] == '0' ? 1 : 0);
  if (shortened <= precision) return csSuccess;
  const size_t p = text.find(DefaultFormatSettings().DecimalSeparator);
  // Without a separator the text is an integer with too many digits, and dropping decimals cannot
  // make it fit.
  if (p == std::string_view::npos) return csValueOverflow;
  // A lone "0" before the separator is no integer digit: 0.125 fits a
  // precision of 3 with 3 decimals.
  while (start < p && text[start] == '0') ++start;
  const int64_t integerDigits = static_cast<int64_t>(p - start);
  const int64_t decimals = static_cast<int64_t>(text.size() - p - 1);
  // Integer digits are checked first because losing them changes the magnitude. For precision 5
  // and scale 2, "-123.456" has 3 integer digits, which fit, and 3 decimals, which give
  // csFractionTruncated; "-1234.56" gives csValueOverflow.
  if (integerDigits > int64_t{precision} - scale) return csValueOverflow;
  if (decimals > scale) return csFractionTruncated;
  return csSuccess;
}

TConvertStatus TDataConverters::PadNumericTextScale(std::string& text, int32_t scale, int32_t len) {
  const char separator = DefaultFormatSettings().DecimalSeparator;
  const size_t p = text.find(separator);
  // Pads with zeros and never cuts: for scale 3, "1.5" becomes "1.500" and "7" becomes "7.000",
  // while "1.23456" stays as it is.
  if (scale > 0) {
    if (p == std::string::npos) {
      text.push_back(separator);
      text.append(static_cast<size_t>(scale), '0');
    } else if (text.size() - p - 1 < static_cast<size_t>(scale)) {
      text.append(static_cast<size_t>(scale) - (text.size() - p - 1), '0');
    }
  }
  // The fit is tested on the padded text, so the added zeros count toward len. The text keeps its
  // padding even when the status is a failure.
  return TextFit(text, len);
}

// NumberSourceText reads the value through an untyped pointer, so the type code must match the
// width and sign of the parameter in each of these methods. A wrong code would read bytes beyond
// the value or misread its sign.
std::string TDataConverters::Int8ToText(int8_t value) { return NumberSourceText(dtInt8, &value); }
std::string TDataConverters::UInt8ToText(uint8_t value) { return NumberSourceText(dtUInt8, &value); }
std::string TDataConverters::Int16ToText(int16_t value) { return NumberSourceText(dtInt16, &value); }
std::string TDataConverters::UInt16ToText(uint16_t value) { return NumberSourceText(dtUInt16, &value); }
std::string TDataConverters::Int32ToText(int32_t value) { return NumberSourceText(dtInt32, &value); }
std::string TDataConverters::UInt32ToText(uint32_t value) { return NumberSourceText(dtUInt32, &value); }
std::string TDataConverters::Int64ToText(int64_t value) { return NumberSourceText(dtInt64, &value); }
std::string TDataConverters::UInt64ToText(uint64_t value) { return NumberSourceText(dtUInt64, &value); }

namespace {
// The text is assigned before the check, so the caller receives the full text even when the status
// says that it does not fit len.
template <typename T>
TConvertStatus ValueText(uint16_t s, const T& value, std::string& text, int32_t len) {
  text = NumberSourceText(s, &value);
  return TextFit(text, len);
}
// Differs from the overload above by its argument count: with a precision and a scale the digits
// are checked, with a single length the text width is.
template <typename T>
TConvertStatus ValueText(uint16_t s, const T& value, std::string& text, int32_t precision, int32_t scale) {
  text = NumberSourceText(s, &value);
  return TDataConverters::CheckNumericTextPrecision(text, precision, scale);
}
// An invalid decimal reads as "0".
TConvertStatus InvalidDecimalText(std::string& text) {
  text.assign(1, '0');
  return csInvalidNumericValue;
}
}  // namespace

TConvertStatus TDataConverters::SingleToText(float value, std::string& text, int32_t len) {
  return ValueText(dtSingle, value, text, len);
}
TConvertStatus TDataConverters::SingleToText(float value, std::string& text, int32_t precision, int32_t scale) {
  return ValueText(dtSingle, value, text, precision, scale);
}
TConvertStatus TDataConverters::FloatToText(double value, std::string& text, int32_t len) {
  return ValueText(dtFloat, value, text, len);
}
TConvertStatus TDataConverters::FloatToText(double value, std::string& text, int32_t precision, int32_t scale) {
  return ValueText(dtFloat, value, text, precision, scale);
}
TConvertStatus TDataConverters::ExtendedToText(long double value, std::string& text, int32_t len) {
  return ValueText(dtExtended, value, text, len);
}
TConvertStatus TDataConverters::ExtendedToText(long double value, std::string& text, int32_t precision,
                                               int32_t scale) {
  return ValueText(dtExtended, value, text, precision, scale);
}
TConvertStatus TDataConverters::BcdToTextChecked(int64_t value, std::string& text, int32_t len) {
  return ValueText(dtBCD, value, text, len);
}
TConvertStatus TDataConverters::BcdToTextChecked(int64_t value, std::string& text, int32_t precision,
                                                 int32_t scale) {
  return ValueText(dtBCD, value, text, precision, scale);
}
TConvertStatus TDataConverters::FmtBcdToText(const TBcd& value, std::string& text, int32_t len) {
  // Validity is tested first because NumberSourceText returns text alone and has no status through
  // which to report a bad decimal.
  if (!BcdIsValid(value)) return InvalidDecimalText(text);
  return ValueText(dtFMTBCD, value, text, len);
}
TConvertStatus TDataConverters::FmtBcdToText(const TBcd& value, std::string& text, int32_t precision,
                                             int32_t scale) {
  if (!BcdIsValid(value)) return InvalidDecimalText(text);
  return ValueText(dtFMTBCD, value, text, precision, scale);
}

std::string TDataConverters::BooleanToText(int16_t value) { return NumberSourceText(dtBoolean, &value); }

// --- Date text

namespace {
template <typename T>
TConvertStatus DateValueText(uint16_t s, const T& value, std::string_view format, std::string& text) {
  // The destination is null because the text is returned as a string. INT32_MAX as DestLen keeps
  // the format from being shortened.
  TConvertInfo info = HelperInfo(&value, nullptr, false, INT32_MAX);
  info.Format = std::string(format);
  TConvertStatus status;
  text = DateSourceText(s, info, status);
  return status;
}
}  // namespace

TConvertStatus TDataConverters::DateToText(int32_t day, std::string_view format, std::string& text) {
  return DateValueText(dtDate, day, format, text);
}
TConvertStatus TDataConverters::TimeToText(int32_t milliseconds, std::string_view format, std::string& text) {
  return DateValueText(dtTime, milliseconds, format, text);
}
TConvertStatus TDataConverters::DateTimeToText(double msecs, std::string_view format, std::string& text) {
  return DateValueText(dtDateTime, msecs, format, text);
}

// The status is dropped, so an invalid time stamp shows itself to the caller only as an empty
// text.
std::string TDataConverters::SQLTimeStampOffsetToText(const TSQLTimeStampOffset& timeStamp,
                                                      int32_t fractionDigits, std::string_view format) {
  TConvertInfo info = HelperInfo(&timeStamp, nullptr, false, INT32_MAX);
  info.SourceScale = fractionDigits;
  info.Format = std::string(format);
  TConvertStatus status;
  return DateSourceText(dtSQLTimeStampOffset, info, status);
}

// --- Values from text

TConvertStatus TDataConverters::ParseInt64Text(std::string_view text, int64_t& value) {
  // The number is parsed into 128 bits, which hold the full range of both the signed and the
  // unsigned 64-bit type. `value` is assigned whatever the status, so check the status before
  // using it.
  i128 n;
  const TConvertStatus status = ParseIntegerText(TrimText(text), false, n);
  value = static_cast<int64_t>(n);
  return status;
}

TConvertStatus TDataConverters::ParseUInt64Text(std::string_view text, uint64_t& value) {
  i128 n;
  const TConvertStatus status = ParseIntegerText(TrimText(text), true, n);
  value = static_cast<uint64_t>(n);
  return status;
}

// In this group the type code has to match the width of the reference, because the kernel writes
// through an untyped pointer. The flag `i` is the ignore flag; without it RunText restores the old
// value on failure, apart from the listed exceptions.
TConvertStatus TDataConverters::TextToInt8(std::string_view t, int8_t& d, bool i) { return RunText(dtInt8, t, &d, i); }
TConvertStatus TDataConverters::TextToUInt8(std::string_view t, uint8_t& d, bool i) { return RunText(dtUInt8, t, &d, i); }
TConvertStatus TDataConverters::TextToInt16(std::string_view t, int16_t& d, bool i) { return RunText(dtInt16, t, &d, i); }
TConvertStatus TDataConverters::TextToUInt16(std::string_view t, uint16_t& d, bool i) { return RunText(dtUInt16, t, &d, i); }
TConvertStatus TDataConverters::TextToInt32(std::string_view t, int32_t& d, bool i) { return RunText(dtInt32, t, &d, i); }
TConvertStatus TDataConverters::TextToUInt32(std::string_view t, uint32_t& d, bool i) { return RunText(dtUInt32, t, &d, i); }
TConvertStatus TDataConverters::TextToInt64(std::string_view t, int64_t& d, bool i) { return RunText(dtInt64, t, &d, i); }
TConvertStatus TDataConverters::TextToUInt64(std::string_view t, uint64_t& d, bool i) { return RunText(dtUInt64, t, &d, i); }
TConvertStatus TDataConverters::TextToSingle(std::string_view t, float& d, bool i) { return RunText(dtSingle, t, &d, i); }
TConvertStatus TDataConverters::TextToFloat(std::string_view t, double& d, bool i) { return RunText(dtFloat, t, &d, i); }

TConvertStatus TDataConverters::TextToExtended(std::string_view text, long double& dest, bool ignore) {
  // The kernel writes the 10 bytes of the 80-bit value.
  long double value = dest;
  // Working on a local that starts as a copy of dest means that a refused conversion hands the old
  // value back unchanged.
  const TConvertStatus status = RunText(dtExtended, text, &value, ignore);
  dest = value;
  return status;
}

// destLen and destScale are the precision and scale of the target, not a buffer size, which is why
// they travel in DestLen and DestScale of the TConvertInfo.
TConvertStatus TDataConverters::TextToBcd(std::string_view text, int64_t& dest, int32_t destLen,
                                          int32_t destScale, bool ignore) {
  return RunText(dtBCD, text, &dest, ignore, {}, destLen, destScale);
}

TConvertStatus TDataConverters::TextToFmtBcd(std::string_view text, TBcd& dest, int32_t destLen,
                                             int32_t destScale, bool ignore) {
  return RunText(dtFMTBCD, text, &dest, ignore, {}, destLen, destScale);
}

TConvertStatus TDataConverters::TextToBoolean(std::string_view text, int16_t& dest, bool ignore) {
  return RunText(dtBoolean, text, &dest, ignore);
}

// The double receives the record form of a date-time, which in this code is a count of
// milliseconds as in DateTimeToText, not a TDateTime in days.
TConvertStatus TDataConverters::TextToDateTime(std::string_view text, std::string_view format, double& dest,
                                               bool ignore) {
  return RunText(dtDateTime, text, &dest, ignore, format);
}

TConvertStatus TDataConverters::TextToSQLTimeStamp(std::string_view text, std::string_view format,
                                                   TSQLTimeStamp& dest, bool ignore) {
  return RunText(dtSQLTimeStamp, text, &dest, ignore, format);
}

TConvertStatus TDataConverters::TextToSQLTimeStampOffset(std::string_view text, std::string_view format,
                                                         TSQLTimeStampOffset& dest, bool ignore) {
  return RunText(dtSQLTimeStampOffset, text, &dest, ignore, format);
}

TConvertStatus TDataConverters::BytesToGuidText(const void* source, int32_t& sourceLen, char* dest,
                                                int32_t& destLen, bool ignore) {
  // A GUID is exactly 16 bytes, so both shorter and longer input is invalid. A refusal leaves dest
  // and both lengths untouched.
  if (sourceLen != 16 || !source) {
    if (!ignore) return csInvalidGUIDValue;
    // The status of this inner call is dropped on purpose of the result below: the zero GUID is
    // written, but the caller must still learn that the source was invalid.
    TextToGuidText(ZeroGuidText, sourceLen, dest, destLen, true);
    return csInvalidGUIDValue;
  }
  return TextToGuidText(GuidTextOfBytes(static_cast<const uint8_t*>(source)), sourceLen, dest, destLen,
                        ignore);
}

// --- Integer narrowing

#define TYPEMAP_NARROWING(Name, S, SType, D, DType)                                           \
  TConvertStatus TDataConverters::Name(SType value, DType& dest, bool ignore) {               \
    return RunPair(S, D, &value, &dest, ignore);                                              \
  }
// Each line defines one method that runs the registered routine of its pair. The type code and the
// C++ type beside it must agree in width and sign, since the routine sees just the addresses of
// `value` and `dest`; the compiler cannot notice a mismatch.
TYPEMAP_NARROWING(Int32ToInt8, dtInt32, int32_t, dtInt8, int8_t)
TYPEMAP_NARROWING(Int32ToUInt8, dtInt32, int32_t, dtUInt8, uint8_t)
TYPEMAP_NARROWING(Int32ToInt16, dtInt32, int32_t, dtInt16, int16_t)
TYPEMAP_NARROWING(Int32ToUInt16, dtInt32, int32_t, dtUInt16, uint16_t)
TYPEMAP_NARROWING(Int32ToUInt32, dtInt32, int32_t, dtUInt32, uint32_t)
TYPEMAP_NARROWING(Int32ToUInt64, dtInt32, int32_t, dtUInt64, uint64_t)
TYPEMAP_NARROWING(Int64ToInt8, dtInt64, int64_t, dtInt8, int8_t)
TYPEMAP_NARROWING(Int64ToUInt8, dtInt64, int64_t, dtUInt8, uint8_t)
TYPEMAP_NARROWING(Int64ToInt16, dtInt64, int64_t, dtInt16, int16_t)
TYPEMAP_NARROWING(Int64ToUInt16, dtInt64, int64_t, dtUInt16, uint16_t)
TYPEMAP_NARROWING(Int64ToInt32, dtInt64, int64_t, dtInt32, int32_t)
TYPEMAP_NARROWING(Int64ToUInt32, dtInt64, int64_t, dtUInt32, uint32_t)
TYPEMAP_NARROWING(Int64ToUInt64, dtInt64, int64_t, dtUInt64, uint64_t)
TYPEMAP_NARROWING(UInt64ToInt8, dtUInt64, uint64_t, dtInt8, int8_t)
TYPEMAP_NARROWING(UInt64ToUInt8, dtUInt64, uint64_t, dtUInt8, uint8_t)
TYPEMAP_NARROWING(UInt64ToInt16, dtUInt64, uint64_t, dtInt16, int16_t)
TYPEMAP_NARROWING(UInt64ToUInt16, dtUInt64, uint64_t, dtUInt16, uint16_t)
TYPEMAP_NARROWING(UInt64ToInt32, dtUInt64, uint64_t, dtInt32, int32_t)
TYPEMAP_NARROWING(UInt64ToUInt32, dtUInt64, uint64_t, dtUInt32, uint32_t)
TYPEMAP_NARROWING(UInt64ToInt64, dtUInt64, uint64_t, dtInt64, int64_t)
#undef TYPEMAP_NARROWING

// --- Floats and decimals to 64-bit integers (always written: the
// substitute of IgnoreConvertErrors is the value)

TConvertStatus TDataConverters::SingleToInt64(float v, int64_t& d) { return RunPair(dtSingle, dtInt64, &v, &d, true); }
TConvertStatus TDataConverters::SingleToUInt64(float v, uint64_t& d) { return RunPair(dtSingle, dtUInt64, &v, &d, true); }
TConvertStatus TDataConverters::FloatToInt64(double v, int64_t& d) { return RunPair(dtFloat, dtInt64, &v, &d, true); }
TConvertStatus TDataConverters::FloatToUInt64(double v, uint64_t& d) { return RunPair(dtFloat, dtUInt64, &v, &d, true); }
TConvertStatus TDataConverters::ExtendedToInt64(long double v, int64_t& d) {
  return RunPair(dtExtended, dtInt64, &v, &d, true);
}
TConvertStatus TDataConverters::ExtendedToUInt64(long double v, uint64_t& d) {
  return RunPair(dtExtended, dtUInt64, &v, &d, true);
}
TConvertStatus TDataConverters::BcdToInt64(int64_t v, int64_t& d) { return RunPair(dtBCD, dtInt64, &v, &d, true); }
TConvertStatus TDataConverters::BcdToUInt64(int64_t v, uint64_t& d) { return RunPair(dtBCD, dtUInt64, &v, &d, true); }
TConvertStatus TDataConverters::FmtBcdToInt64(const TBcd& v, int64_t& d) {
  return RunPair(dtFMTBCD, dtInt64, &v, &d, true);
}
TConvertStatus TDataConverters::FmtBcdToUInt64(const TBcd& v, uint64_t& d) {
  return RunPair(dtFMTBCD, dtUInt64, &v, &d, true);
}

// The source is passed as dtExtended whatever float type the caller started from. The precision
// and scale go along so that the routine can apply them to the result.
TConvertStatus TDataConverters::FloatToBcd(long double value, int64_t& dest, int32_t destLen,
                                           int32_t destScale, bool ignore) {
  return RunPair(dtExtended, dtBCD, &value, &dest, ignore, destLen, destScale);
}

// Calls FloatToBcdValue itself because RunPair has no way to pass the currencyNoise argument. The
// guard is given dtCurrency as the source, so the exceptions for writing on failure are those of
// the currency pair.
TConvertStatus TDataConverters::CurrencyToBcd(long double value, int64_t& dest, int32_t destLen,
                                              int32_t destScale, bool ignore) {
  TConvertInfo info = HelperInfo(&value, &dest, ignore, destLen, destScale);
  return RestoreOnFailure(dtCurrency, dtBCD, info, [&] { return FloatToBcdValue(value, info, true); });
}

// A thin entry to the shared template; the unsigned variant below exists because values above the
// int64 maximum would turn negative here.
TConvertStatus TDataConverters::CheckBcdScale(int64_t& value, int32_t destLen, int32_t destScale, bool ignore) {
  return ScaleCheck(value, destLen, destScale, ignore);
}

TConvertStatus TDataConverters::CheckBcdScaleUInt64(uint64_t& value, int32_t destLen, int32_t destScale,
                                                    bool ignore) {
  return ScaleCheck(value, destLen, destScale, ignore);
}

// --- Time stamps

TConvertStatus TDataConverters::TimeStampToSQLTimeStamp(const TTimeStamp& value, TSQLTimeStamp& dest) {
  // Valid days run from 1 to MaxDay and valid times from 0 to one millisecond less than a day, so
  // a time equal to MSecsPerDay is refused and not carried into the next day. dest is written in
  // both cases.
  if (value.Date < 1 || value.Date > MaxDay || value.Time < 0 || value.Time >= MSecsPerDay) {
    dest = TimeStampOfZero();
    return csInvalidDateTimeValue;
  }
  dest = TimeStampOfDayMSecs(value.Date, value.Time);
  return csSuccess;
}

// The zone is added after the conversion whatever the status, so an invalid value gives the zero
// time stamp with the local zone.
TConvertStatus TDataConverters::TimeStampToSQLTimeStamp(const TTimeStamp& value, TSQLTimeStampOffset& dest) {
  TSQLTimeStamp ts;
  const TConvertStatus status = TimeStampToSQLTimeStamp(value, ts);
  dest = WithLocalZone(ts);
  return status;
}

// The last argument asks OffsetToLocal to check the zone minute as well.
TConvertStatus TDataConverters::SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value,
                                                          TSQLTimeStamp& dest) {
  return OffsetToLocal(value, dest, true);
}

namespace {
// Expects a time stamp that has already been validated or replaced by its substitute. TTimeStamp
// takes the time first and the day second, the reverse of the order in which DayMSecsOfTimeStamp
// returns them.
TTimeStamp TimeStampOfValid(const TSQLTimeStamp& ts) {
  int64_t day, ms;
  DayMSecsOfTimeStamp(ts, day, ms);
  return TTimeStamp{static_cast<int32_t>(ms), static_cast<int32_t>(day)};
}
}  // namespace

TConvertStatus TDataConverters::SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& dest) {
  // Validation changes its argument, so it works on a copy and the caller's value stays as it was.
  // For an invalid stamp dest receives 1899-12-30 at midnight along with the failing status.
  TSQLTimeStamp ts = value;
  const TConvertStatus status = ValidateSQLTimeStamp(ts);
  dest = TimeStampOfValid(ts);
  return status;
}

// The value is moved to local time before it is split, so the day in dest may differ from the day
// written in `value`. dest is assigned whatever the status.
TConvertStatus TDataConverters::SQLTimeStampToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& dest) {
  TSQLTimeStamp local;
  const TConvertStatus status = OffsetToLocal(value, local, true);
  dest = TimeStampOfValid(local);
  return status;
}

// The ignore flag is fixed to true, as in SQLTimeStampToTime, so the caller has to look at the
// status to tell a real day from a substitute.
TConvertStatus TDataConverters::SQLTimeStampToDate(const TSQLTimeStamp& value, int32_t& day) {
  return RunPair(dtSQLTimeStamp, dtDate, &value, &day, true);
}

TConvertStatus TDataConverters::SQLTimeStampToTime(const TSQLTimeStamp& value, int32_t& milliseconds) {
  return RunPair(dtSQLTimeStamp, dtTime, &value, &milliseconds, true);
}

TConvertStatus TDataConverters::DateTimeMSecsToTimeStamp(double msecs, TTimeStamp& dest) {
  int64_t day, ms;
  TConvertStatus status = SplitDateTimeMSecs(msecs, day, ms);
  // The upper bound is checked here, after the split: day 3652060 would be the first day of year
  // 10000. It is replaced by DateDelta, the day of 1899-12-30, while the time of day from the
  // split is kept.
  if (day > MaxDay) {
    day = DateDelta;
    status = csInvalidDateTimeValue;
  }
  dest = TTimeStamp{static_cast<int32_t>(ms), static_cast<int32_t>(day)};
  return status;
}

// Copies first and validates the copy, so the source is never altered and dest holds either the
// same value or the substitute.
TConvertStatus TDataConverters::CopyValidSQLTimeStamp(const TSQLTimeStamp& source, TSQLTimeStamp& dest) {
  dest = source;
  return ValidateSQLTimeStamp(dest);
}

TConvertStatus TDataConverters::CopyValidSQLTimeStamp(const TSQLTimeStampOffset& source,
                                                      TSQLTimeStampOffset& dest) {
  dest = source;
  return ValidateSQLTimeStampOffset(dest);
}

// Replaces just the first comma or point. "1,5" with '.' becomes "1.5", but in "1,234.5" the comma
// is found first, so the text must not contain group separators.
void TDataConverters::ReplaceDecimalSeparator(std::string& text, char separator) {
  const size_t p = text.find_first_of(",.");
  if (p != std::string::npos) text[p] = separator;
}

void TDataConverters::ReplaceDecimalSeparator(std::string& text) {
  ReplaceDecimalSeparator(text, DefaultFormatSettings().DecimalSeparator);
}
