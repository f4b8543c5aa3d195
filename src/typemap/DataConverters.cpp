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

#define TYPEMAP_ASSERT(cond, msg) \
  do { if (!(cond)) ::AssertionFailed((msg), "CRDataTypeMap", __LINE__); } while (0)

namespace {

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
  sourceOffset = std::max(0, sourceOffset);
  destOffset = std::max(0, destOffset);
  sourceLen -= sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  destLen -= destOffset;
  if (destLen >= sourceLen) {
    destLen = sourceLen;
    status = csSuccess;
  } else {
    status = cutStatus;
    if (!ignore) return false;
  }
  return destLen >= 0;
}

// The count of the first n bytes of UTF-8 text that ends on a whole
// character: a character cut by the room is left out. (IncompleteUtf8Tail
// reads lead bytes F8 and above as five to eight bytes; here they take four.)
int32_t Utf8Whole(const char* p, int32_t n) {
  int32_t i = n, follow = 0;
  while (i > 0 && follow < 4 && (static_cast<unsigned char>(p[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++follow;
  }
  if (i == 0) return n;
  const unsigned char lead = static_cast<unsigned char>(p[i - 1]);
  const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > 1 && follow + 1 < need ? i - 1 : n;
}

// Text: a negative SourceLen is the length up to the first NUL. A cut of
// 8-bit text in UTF-8 ends before a character the room would split, so
// that the cut text stays valid text.
template <typename C>
bool FitChars(const C* source, int32_t& sourceOffset, int32_t& sourceLen, int32_t& destOffset,
              int32_t& destLen, bool ignore, TConvertStatus& status) {
  if (sourceLen < 0) sourceLen = MeasureText(source);
  const bool write =
      FitRoom(sourceOffset, sourceLen, destOffset, destLen, ignore, csStringTruncated, status);
  if constexpr (sizeof(C) == 1) {
    if (write && status == csStringTruncated && destLen > 0 && ProcessCodePage() == CP_UTF8)
      destLen = Utf8Whole(source + sourceOffset, destLen);
  }
  return write;
}

// The capacity of a heap block (0 for nil).
int32_t HeapCapacity(void* block) {
  return block ? TStringHeap::Header(block).Size : 0;
}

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
  if (size > INT32_MAX) throw EDataTypeMappingError("Value is too long");
  auto* block = static_cast<uint8_t*>(heap->Allocate(static_cast<int32_t>(size)));
  std::memset(block, 0, static_cast<size_t>(size));
  void* old = ReadPtr(slot);
  if (old) {
    const int32_t avail = std::max(0, HeapCapacity(old) - keepFrom);
    const int32_t n = std::min(keep, avail);
    if (n > 0) std::memcpy(block + keepTo, static_cast<uint8_t*>(old) + keepFrom, static_cast<size_t>(n));
    heap->Deallocate(old);
  }
  WritePtr(slot, block);
  return block;
}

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
  dest[destOffset + destLen] = 0;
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
  const int64_t keep = int64_t{destOffset} * unit;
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
  if (destLen > 0)
    std::memmove(d + 2 + destOffset, static_cast<const uint8_t*>(source) + sourceOffset,
                 static_cast<size_t>(destLen));
  destLen += destOffset;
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
  destLen = std::min(destLen, 65535);
  TConvertStatus status;
  if (!FitBytes(sourceOffset, sourceLen, destOffset, destLen, ignore, status)) return status;
  const int32_t keep = std::max(0, destOffset);
  uint8_t* block = ReplaceHeapBlock(heap, destSlot, int64_t{keep} + destLen + 2, 2, keep, 2);
  if (destLen > 0)
    std::memcpy(block + 2 + keep, static_cast<const uint8_t*>(source) + sourceOffset,
                static_cast<size_t>(destLen));
  WriteWord(block, static_cast<uint16_t>(keep + destLen));
  destLen += destOffset;
  return status;
}

namespace {
TConvertStatus WriteToBlob(const uint8_t* source, int unit, int32_t sourceOffset,
                           int32_t& sourceLen, void* destSlot, int32_t destOffset,
                           int32_t& destLen, bool ignore, TConvertStatus cutStatus,
                           int contentKind /* -1 leave alone, 0 8-bit, 1 UTF-16 */) {
  sourceOffset = std::max(0, sourceOffset);
  destOffset = std::max(0, destOffset);
  sourceLen -= sourceOffset;
  if (sourceLen < 0) sourceLen = 0;
  if (destLen > 0) destLen -= destOffset;
  TConvertStatus status = csSuccess;
  if (destLen <= 0 || destLen >= sourceLen) {
    destLen = sourceLen;
  } else {
    status = cutStatus;
    if (!ignore) return status;
  }
  TBlob* blob = SlotBlob(destSlot);
  if (contentKind >= 0) {
    if (blob->GetDataSize() == 0)
      blob->SetIsUnicode(contentKind == 1);
    else
      TYPEMAP_ASSERT(blob->IsUnicode() == (contentKind == 1), "Blob holds the other kind of text");
  }
  blob->EnableRollback();
  if (destOffset == 0) blob->Clear();
  const int32_t pos = std::max(0, destOffset);
  blob->Write(static_cast<uint32_t>(pos) * unit, static_cast<uint32_t>(destLen) * unit,
              source + static_cast<size_t>(sourceOffset) * unit);
  destLen += destOffset;
  return status;
}
}  // namespace

TConvertStatus TDataConverters::CopyBytesToBlob(const void* source, int32_t sourceOffset,
                                                int32_t& sourceLen, void* destSlot,
                                                int32_t destOffset, int32_t& destLen,
                                                bool ignore) {
  return WriteToBlob(static_cast<const uint8_t*>(source), 1, sourceOffset, sourceLen, destSlot,
                     destOffset, destLen, ignore, csBinaryTruncated, -1);
}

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
  const int64_t room = int64_t{destLen} - destOffset;
  if (room == -1 || room >= available) {
    count = available;
    return csSuccess;
  }
  count = static_cast<int32_t>(std::max<int64_t>(0, room));
  return csStringTruncated;
}

// The blob's text from sourceOffset (in units of C), at most the room.
template <typename C>
TConvertStatus ReadBlobText(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen, int32_t destOffset,
                            int32_t destLen, std::basic_string<C>& text) {
  constexpr uint32_t unit = sizeof(C);
  const int64_t units = blob->GetDataSize() / unit;
  const int32_t offset = std::max(0, sourceOffset);
  sourceLen = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(units - offset, INT32_MAX)));
  int32_t count;
  const TConvertStatus status = ReadCount(sourceLen, destOffset, destLen, count);
  text.resize(static_cast<size_t>(count));
  if (count > 0)
    blob->Read(static_cast<uint32_t>(offset) * unit, static_cast<uint32_t>(count) * unit, text.data());
  sourceOffset = 0;
  return status;
}
}  // namespace

TConvertStatus TDataConverters::BlobToAnsiText(void* source, int32_t& sourceOffset,
                                               int32_t& sourceLen, int32_t destOffset,
                                               int32_t destLen, std::string& text) {
  text.clear();
  TBlob* blob = SlotBlob(source);
  TYPEMAP_ASSERT(!blob->IsUnicode(), "Blob holds UTF-16 text");
  return ReadBlobText(blob, sourceOffset, sourceLen, destOffset, destLen, text);
}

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
    const int64_t room3 = (int64_t{destLen} - destOffset) * 3;
    cap = static_cast<int32_t>(std::min<int64_t>(int64_t{destOffset} + std::max<int64_t>(0, room3), INT32_MAX));
  }
  std::string ansi;
  const TConvertStatus status = BlobToAnsiText(source, sourceOffset, sourceLen, destOffset, cap, ansi);
  text = AnsiToWide(ansi);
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

TConvertStatus TDataConverters::CopyBlobReference(TConvertInfo& info) {
  auto* source = static_cast<TSharedObject*>(ReadPtr(info.Source));
  auto* old = static_cast<TSharedObject*>(ReadPtr(info.Dest));
  if (source) source->AddRef();
  WritePtr(info.Dest, source);
  if (old) old->Free();
  return csSuccess;
}

// ---------------------------------------------------------------------------
// Value text

std::string TDataConverters::BcdToText(int64_t value) {
  const int64_t r = value % 10000;
  const bool neg = value < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = neg ? "-" : "";
  text.append(std::to_string(mag / 10000));
  if (r == 0) return text;
  std::string f = std::to_string(10000 + mag % 10000);
  while (!f.empty() && f.back() == '0') f.pop_back();
  text.push_back(DefaultFormatSettings().DecimalSeparator);
  text.append(f, 1, std::string::npos);
  return text;
}

static bool EndsWith(std::string_view s, size_t len, std::string_view suffix) {
  return len >= suffix.size() && s.substr(len - suffix.size(), suffix.size()) == suffix;
}

std::string TDataConverters::ShortenDateTimeFormat(std::string_view format, int32_t len) {
  if (len >= static_cast<int32_t>(format.size())) return std::string(format);
  size_t c = format.size();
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
  return std::string(TrimText(format.substr(0, c)));
}

bool TDataConverters::IsGuidText(std::string_view t) {
  TGuid guid;
  return TryTextToGuid(t, guid);
}

TConvertStatus TDataConverters::TextToGuidText(std::string_view text, int32_t& sourceLen,
                                               char* dest, int32_t& destLen, bool ignore) {
  std::string t(TrimText(text));
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(t.begin(), '{');
    if (t.back() != '}') t.push_back('}');
  }
  TConvertStatus invalid = csSuccess;
  if (!IsGuidText(t)) {
    invalid = csInvalidGUIDValue;
    if (!ignore) return invalid;
    t = ZeroGuidText;
  }
  sourceLen = static_cast<int32_t>(t.size());
  destLen = 38;
  const TConvertStatus copy = CopyAnsiChars(t.c_str(), 0, sourceLen, dest, 0, destLen, ignore);
  return invalid != csSuccess ? invalid : copy;
}

TConvertStatus TDataConverters::GuidTextToBytes(const char* source, int32_t sourceLen,
                                                uint8_t* dest, int32_t destLen, bool ignore) {
  if (destLen < 16) {
    if (!ignore) return csBinaryTruncated;
    if (destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return csSuccess;
  }
  if (sourceLen < 0) sourceLen = MeasureText(source);
  std::string_view s(source, static_cast<size_t>(sourceLen));
  if (!s.empty() && s.front() == '{') s = s.substr(1, 36);
  std::string digits;
  for (char c : s)
    if (c != '-') digits += c;
  uint8_t bytes[16] = {};
  HexTextToBin(digits, bytes, 16);
  std::memcpy(dest, bytes, 16);
  return csSuccess;
}

TConvertStatus TDataConverters::ValidateSQLTimeStamp(TSQLTimeStamp& ts) {
  bool valid = true;
  if (ts.Year || ts.Month || ts.Day)
    valid = ts.Year > 0 && ts.Month > 0 && ts.Day > 0 && ts.Month <= 12 &&
            ts.Day <= DaysInAMonth(ts.Year, ts.Month);
  if (valid && (ts.Hour || ts.Minute || ts.Second))
    valid = ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59;
  // The fraction counts microseconds: a million or more is no fraction of a
  // second (it would otherwise lose whole seconds silently).
  if (ts.Fraction > 999999) valid = false;
  if (valid) return csSuccess;
  ts = TSQLTimeStamp{};
  ts.Year = 1899;
  ts.Month = 12;
  ts.Day = 30;
  return csInvalidSQLTimeStampValue;
}

TConvertStatus TDataConverters::ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts) {
  TSQLTimeStamp part = TimeStampPart(ts);
  TConvertStatus status = ValidateSQLTimeStamp(part);
  ts = WithZone(part, ts.TimeZoneHour, ts.TimeZoneMinute);
  if (status == csSuccess && (ts.TimeZoneMinute < 0 || ts.TimeZoneMinute > 59)) {
    ts.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  return status;
}
