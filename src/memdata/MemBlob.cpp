/*
 * Stores long values as linked lists of malloc'ed pieces and gives them reference counting, text
 * conversion and one level of undo. TBlob is the outer object: its calls are forwarded to the
 * TCRBlobData it currently shows, which several blobs may hold at once. Once rollback is enabled,
 * the first Write, Clear of a non-null value, Truncate or line-break conversion moves the old
 * pieces into a second content object; Cancel puts that object back and Commit drops it. Every
 * position and size is a byte count, also for UTF-16 content.
 */
#include "memdata/MemBlob.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>

#include "foundation/CLREncoding.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

void MemDataAssertionFailed(const std::string& message, int line) {
  AssertionFailed(message, "MemData", line);
}

// ---------------------------------------------------------------------------
// TSharedObject

TSharedObject::~TSharedObject() { FRefCount = 0; }

// The limit is tested before the increment, because overflowing a signed counter is undefined
// behaviour.
void TSharedObject::AddRef() {
  MEM_ASSERT_MSG(FRefCount < std::numeric_limits<int32_t>::max(),
                 Format("%s.AddRef RefCount overflow", ClassName()));
  ++FRefCount;
}

void TSharedObject::Free() {
  // A count below 1 means more releases than references, so it is reported before anything is
  // deleted.
  if (FRefCount <= 0)
    MemDataAssertionFailed(Format("%s.Free RefCount = %d", ClassName(), FRefCount), __LINE__);
  // The last reference deletes the object without counting down first; the destructor sets the
  // count to 0. The caller must not touch the object after this call unless it holds another
  // reference.
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

TSharedObject* TSharedObject::FromVariant(const Variant& v) {
  if (v.IsEmptyOrNull()) return nullptr;
  // Only the exact kind is accepted, since the cast below is unchecked and would reinterpret
  // whatever pointer the variant carries. The caller gets a borrowed pointer and must call AddRef
  // to keep it.
  if (v.VarType() != (varByRef | varUnknown)) throw Exception("Invalid SharedObject");
  return static_cast<TSharedObject*>(v.ByRefPointer());
}

void TSharedObject::CheckValid() const {
  if (FRefCount == 0) throw Exception("Invalid SharedObject");
}

// ---------------------------------------------------------------------------
// TCRBlobData

namespace {

constexpr uint32_t MaxBlobSize = std::numeric_limits<uint32_t>::max();

// Takes 64 bits so that callers can pass a sum that would wrap in 32 bits. The largest size
// accepted is 4294967295.
void CheckGrowth(uint64_t newSize) {
  if (newSize > MaxBlobSize) throw Exception("BLOB size exceeds 4 GB");
}

}  // namespace

TCRBlobData::~TCRBlobData() { FreeAllPieces(); }

void TCRBlobData::FreeAllPieces() {
  PPieceHeader p = FFirstPiece;
  FFirstPiece = nullptr;
  FLastPiece = nullptr;
  while (p) {
    // The link is read before the block is freed, as it lives inside that block.
    PPieceHeader next = p->Next;
    std::free(p);
    p = next;
  }
}

int TCRBlobData::PieceCount() const {
  int n = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) ++n;
  return n;
}

// Walks the whole list on each call, so the cost grows with the number of pieces. The sum is kept
// in 64 bits and capped, which keeps a large total from wrapping to a small one.
uint32_t TCRBlobData::GetSize() const {
  uint64_t total = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) total += static_cast<uint32_t>(p->Used);
  return static_cast<uint32_t>(std::min<uint64_t>(total, MaxBlobSize));
}

// Growing adds one zero-filled piece and leaves spare room in the former last piece unused: going
// from 100 to 130 bytes appends a piece of 30. The null mark is not changed here.
void TCRBlobData::SetSize(uint32_t newSize) {
  uint32_t size = GetSize();
  if (newSize < size) {
    Truncate(newSize);
  } else if (newSize > size) {
    uint32_t add = newSize - size;
    // The whole growth must fit one piece, whose size is a signed 32-bit number, so a single call
    // can add at most 2147483613 bytes.
    if (add > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - PieceHeaderSize))
      throw Exception("BLOB size exceeds 4 GB");
    PPieceHeader piece = AllocPiece(static_cast<int32_t>(add));
    std::memset(PieceData(piece), 0, add);
    piece->Used = static_cast<int32_t>(add);
    AppendPiece(piece);
  }
}

// Differs from Truncate(0) in the null mark: after Clear the value is null, while Truncate(0)
// leaves the mark as it was, so a non-null value becomes an empty one.
void TCRBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

void TCRBlobData::Truncate(uint32_t newSize) {
  if (newSize == 0) {
    FreeAllPieces();
    return;
  }
  uint64_t total = 0;
  bool cut = false;
  // Pieces past the cut stay linked with nothing used, and their memory is kept for later writes.
  // With three pieces of 10 bytes and a new size of 15, the used counts become 10, 5 and 0. A size
  // beyond the end changes nothing.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    if (cut) {
      p->Used = 0;
      continue;
    }
    if (total + static_cast<uint32_t>(p->Used) >= newSize) {
      p->Used = static_cast<int32_t>(newSize - total);
      cut = true;
    }
    total += static_cast<uint32_t>(p->Used);
  }
}

uint32_t TCRBlobData::Read(uint32_t position, uint32_t count, void* dest) const {
  // One walk over the pieces: skip to the position, copy until the count
  // (0: the rest of the value) is delivered.
  uint64_t want = count == 0 ? std::numeric_limits<uint64_t>::max() : count;
  uint64_t offset = 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint64_t copied = 0;
  for (PPieceHeader p = FFirstPiece; p && copied < want; p = p->Next) {
    const uint64_t used = static_cast<uint32_t>(p->Used);
    const uint64_t pEnd = offset + used;
    // Pieces that end at or before the position are only counted. With two pieces of 10 bytes,
    // reading 5 bytes at position 8 takes 2 from the first, starting at its offset 8, and 3 from
    // the start of the second. A position at or past the end delivers 0 bytes.
    if (pEnd > position) {
      const uint64_t from = position > offset ? position - offset : 0;
      const uint64_t n = std::min<uint64_t>(used - from, want - copied);
      std::memcpy(out + copied, PieceData(p) + from, n);
      copied += n;
    }
    offset = pEnd;
  }
  return static_cast<uint32_t>(copied);
}

// Overwrites from the position and extends the value as needed. With one piece of size 12 that
// uses 8, writing 10 bytes at position 5 puts 7 bytes into it, filling it to 12, and the last 3
// into a new piece, for a total of 15.
void TCRBlobData::Write(uint32_t position, uint32_t count, const void* source) {
  // Done before the zero-count return, so that writing no bytes turns a null value into an empty
  // one. The text and byte setters of TBlob rely on this.
  FIsNull = false;
  uint32_t size = GetSize();
  // A position past the end is pulled back to it, so a write leaves no gap of undefined bytes.
  if (position > size) position = size;
  if (count == 0) return;
  const uint64_t end = static_cast<uint64_t>(position) + count;
  CheckGrowth(end);
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint64_t offset = 0;
  PPieceHeader p = FFirstPiece;
  while (offset < end) {
    if (!p) {
      // The capacity follows the full count of this call, not what is left of it, so the new piece
      // may keep spare room that a later append fills.
      int32_t cap = static_cast<int32_t>(std::min<uint64_t>(GetMaxPieceSize(), count));
      p = AllocPiece(cap);
      AppendPiece(p);
    }
    // A piece followed by further pieces takes bytes only up to what it
    // uses, so a write never shifts the bytes of the next piece.
    uint64_t limit = static_cast<uint32_t>(p->Next ? p->Used : p->Size);
    if (offset + limit > position) {
      uint64_t startIn = position > offset ? position - offset : 0;
      // Starting beyond the used bytes would expose uninitialised memory as part of the value. The
      // clamped position rules this out as long as the used counts agree with GetSize.
      MEM_ASSERT(startIn <= static_cast<uint32_t>(p->Used));
      uint64_t n = std::min<uint64_t>(limit - startIn, end - (offset + startIn));
      std::memcpy(PieceData(p) + startIn, src + (offset + startIn - position), n);
      if (startIn + n > static_cast<uint32_t>(p->Used)) p->Used = static_cast<int32_t>(startIn + n);
    }
    // Advances by the used count after the copy, so a last piece that was just extended counts
    // with its new length.
    offset += static_cast<uint32_t>(p->Used);
    p = p->Next;
  }
}

// Returns a piece that belongs to no content and whose data area is uninitialised. The caller
// fills it, sets Used and either appends it or frees it with DeletePiece.
PPieceHeader TCRBlobData::AllocPiece(int32_t size) {
  MEM_ASSERT(size > 0);
  auto* piece = static_cast<PPieceHeader>(std::malloc(static_cast<size_t>(PieceHeaderSize) + size));
  if (!piece) throw std::bad_alloc();
  piece->Blob = 0;
  piece->Size = size;
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Reserved = 0;
  return piece;
}

void TCRBlobData::AppendPiece(PPieceHeader piece) {
  // A piece linked into a content already would join two lists.
  MEM_ASSERT_MSG(piece->Blob == 0, "Piece is in a BLOB already");
  // The address of the owning content is stored in the piece; RemovePiece compares it, and 0 means
  // the piece is unlinked.
  piece->Blob = Identity();
  piece->Next = nullptr;
  if (!FFirstPiece) {
    piece->Prev = nullptr;
    FFirstPiece = FLastPiece = piece;
    return;
  }
  FLastPiece->Next = piece;
  piece->Prev = FLastPiece;
  FLastPiece = piece;
}

// Only unlinks the piece; the memory then belongs to the caller, who may append it to another
// content or delete it.
void TCRBlobData::RemovePiece(PPieceHeader piece) {
  MEM_ASSERT(piece->Blob == Identity());
  if (piece->Prev)
    piece->Prev->Next = piece->Next;
  else
    FFirstPiece = piece->Next;
  if (piece->Next)
    piece->Next->Prev = piece->Prev;
  else
    FLastPiece = piece->Prev;
  piece->Prev = piece->Next = nullptr;
  piece->Blob = 0;
}

void TCRBlobData::DeletePiece(PPieceHeader piece) {
  if (!piece) return;
  // Accepts linked and loose pieces. A linked one has to belong to this content, or RemovePiece
  // raises the assertion.
  if (piece->Blob != 0) RemovePiece(piece);
  std::free(piece);
}

// Changes the capacity and, when shrinking below the used count, cuts the data. The block may
// move, so the caller's pointer is updated through the reference and other copies of the old
// address become invalid. A new size of 0 deletes the piece and sets the pointer to nil.
void TCRBlobData::ReallocPiece(PPieceHeader& piece, int32_t newSize) {
  if (newSize == 0) {
    DeletePiece(piece);
    piece = nullptr;
    return;
  }
  MEM_ASSERT(newSize > 0);
  if (newSize == piece->Size) return;
  auto* np = static_cast<PPieceHeader>(std::realloc(piece, static_cast<size_t>(PieceHeaderSize) + newSize));
  // A failed realloc leaves the old block allocated and linked, so the list is still intact when
  // the exception leaves.
  if (!np) throw std::bad_alloc();
  np->Size = newSize;
  if (np->Used > newSize) np->Used = newSize;
  // The neighbours, or the list ends, still hold the old address and must be pointed at the moved
  // block.
  if (np->Blob != 0) {
    if (np->Prev)
      np->Prev->Next = np;
    else
      FFirstPiece = np;
    if (np->Next)
      np->Next->Prev = np;
    else
      FLastPiece = np;
  }
  piece = np;
}

void TCRBlobData::TrimPiece(PPieceHeader& piece) {
  if (piece && piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

void TCRBlobData::TrimPieces() {
  PPieceHeader p = FFirstPiece;
  while (p) {
    // Trimming may move or free the piece, so its successor is fetched first. A piece with nothing
    // used is removed from the list altogether.
    PPieceHeader next = p->Next;
    TrimPiece(p);
    p = next;
  }
}

// Leading pieces that already hold at least `size` bytes are left alone; the rest is rebuilt. For
// used counts 10, 4 and 6 and a size of 8, the first piece stays and the other 10 bytes become
// pieces of 8 and 2.
void TCRBlobData::CompactPieces(uint32_t size) {
  if (!FFirstPiece) return;
  uint32_t total = GetSize();
  // A size of 0, or one above the total, asks for the whole value in a single piece.
  if (size == 0 || size > total) size = total;
  // Drop unused pieces and find the first piece that is short of `size`
  // while more bytes follow it.
  uint64_t remaining = total;
  PPieceHeader p = FFirstPiece;
  PPieceHeader start = nullptr;
  while (p) {
    PPieceHeader next = p->Next;
    if (p->Used == 0) {
      // An empty piece adds nothing to `remaining`, so that count still equals the bytes from the
      // next piece onward.
      DeletePiece(p);
    } else if (static_cast<uint32_t>(p->Used) < size && remaining > static_cast<uint32_t>(p->Used)) {
      start = p;
      break;
    } else {
      remaining -= static_cast<uint32_t>(p->Used);
    }
    p = next;
  }
  if (!start || size == 0) return;
  // Gather the bytes from `start` on and lay them out in pieces of `size`.
  std::string bytes;
  bytes.reserve(remaining);
  for (PPieceHeader q = start; q; q = q->Next)
    bytes.append(reinterpret_cast<const char*>(PieceData(q)), static_cast<uint32_t>(q->Used));
  // Everything from `start` to the tail is removed before anything is appended, so the new pieces
  // land directly behind the untouched ones and byte order is preserved.
  while (start) {
    PPieceHeader next = start->Next;
    DeletePiece(start);
    start = next;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    PPieceHeader np = AllocPiece(static_cast<int32_t>(size));
    size_t n = std::min<size_t>(size, bytes.size() - pos);
    std::memcpy(PieceData(np), bytes.data() + pos, n);
    np->Used = static_cast<int32_t>(n);
    AppendPiece(np);
    pos += n;
  }
}

// The source ends up with new memory and dest with the old pieces, so a piece pointer taken from
// the source beforehand now refers to dest's data. The source object itself stays in place, as do
// the blobs that show it.
void TCRBlobData::CopyTo(TCRBlobData* dest) {
  dest->Truncate(0);
  dest->FIsNull = FIsNull;
  if (!FFirstPiece) return;
  uint32_t total = GetSize();
  PPieceHeader compact = nullptr;
  // The copy is made while the pieces still hang on this content, since Read walks its list. If
  // the allocation throws, the source has not been changed.
  if (total > 0) {
    compact = AllocPiece(static_cast<int32_t>(std::min<uint64_t>(total, std::numeric_limits<int32_t>::max() - PieceHeaderSize)));
    compact->Used = static_cast<int32_t>(Read(0, compact->Size, PieceData(compact)));
  }
  // Hand the present pieces over to dest.
  dest->FFirstPiece = FFirstPiece;
  dest->FLastPiece = FLastPiece;
  // Ownership moves with the list; without the new mark, dest could not remove or delete these
  // pieces.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) p->Blob = dest->Identity();
  FFirstPiece = FLastPiece = nullptr;
  if (compact) AppendPiece(compact);
}

std::string TCRBlobData::AsBytes() const {
  std::string bytes(GetSize(), '\0');
  if (!bytes.empty()) bytes.resize(Read(0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  return bytes;
}

// The bytes must be a separate copy, because the old pieces are freed first. Null mark and piece
// size settings stay as they are, and an empty string leaves no pieces.
void TCRBlobData::ReplaceContent(const std::string& bytes, int32_t pieceSize) {
  FreeAllPieces();
  if (pieceSize <= 0) pieceSize = DefaultPieceSize;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t n = std::min<size_t>(pieceSize, bytes.size() - pos);
    PPieceHeader p = AllocPiece(static_cast<int32_t>(n));
    std::memcpy(PieceData(p), bytes.data() + pos, n);
    p->Used = static_cast<int32_t>(n);
    AppendPiece(p);
    pos += n;
  }
}

// Completes a line feed without a preceding carriage return, and a carriage return at the very
// end. "a\nb\r" becomes "a\r\nb\r\n"; existing pairs and a lone carriage return in the middle stay
// unchanged. Working on the joined bytes lets a pair be recognised across a piece boundary.
void TCRBlobData::AddCRAnsi() {
  std::string src = AsBytes(), out;
  out.reserve(src.size() + src.size() / 8);
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '\n' && (i == 0 || src[i - 1] != '\r')) {
      out += "\r\n";
    } else if (c == '\r' && i + 1 == src.size()) {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  ReplaceContent(out, FPieceSize);
}

void TCRBlobData::AddCRWide() {
  std::string src = AsBytes(), out;
  size_t n = src.size() / 2;
  // A byte string need not be aligned for 16-bit access, hence the unaligned read.
  auto unit = [&](size_t i) { return ReadUnaligned<char16_t>(src.data() + 2 * i); };
  auto put = [&](char16_t u) { out.append(reinterpret_cast<const char*>(&u), 2); };
  for (size_t i = 0; i < n; ++i) {
    char16_t c = unit(i);
    if ((c == u'\n' && (i == 0 || unit(i - 1) != u'\r')) || (c == u'\r' && i + 1 == n)) {
      put(u'\r');
      put(u'\n');
    } else {
      put(c);
    }
  }
  // An odd last byte forms no unit and is carried over unchanged.
  if (src.size() % 2) out += src.back();
  ReplaceContent(out, FPieceSize);
}

void TCRBlobData::RemoveCRAnsi() {
  std::string src = AsBytes(), out;
  out.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    // Drops a carriage return only when a line feed follows directly, so "\r\r\n" becomes "\r\n"
    // and a lone carriage return survives.
    if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') continue;
    out += src[i];
  }
  ReplaceContent(out, FPieceSize);
}

void TCRBlobData::RemoveCRWide() {
  std::string src = AsBytes(), out;
  size_t n = src.size() / 2;
  auto unit = [&](size_t i) { return ReadUnaligned<char16_t>(src.data() + 2 * i); };
  for (size_t i = 0; i < n; ++i) {
    if (unit(i) == u'\r' && i + 1 < n && unit(i + 1) == u'\n') continue;
    out.append(src.data() + 2 * i, 2);
  }
  if (src.size() % 2) out += src.back();
  ReplaceContent(out, FPieceSize);
}

// --- text sizes and positions ------------------------------------------------

bool IsMultiByteCodePage(int codePage) { return !IsSingleByteCodePage(ResolveCodePage(codePage)); }

namespace {

// An odd last byte is left out, so the result covers whole units only.
std::u16string BytesToUnits(const std::string& bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return w;
}

// Length in the process code page of one character given as UTF-16 units.
size_t AnsiLengthOf(std::u16string_view ch, bool utf8) {
  if (utf8) {
    // Two units are a surrogate pair, which takes four bytes in UTF-8.
    if (ch.size() == 2) return 4;
    char16_t c = ch[0];
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    return 3;
  }
  return WideToAnsi(ch).size();
}

// Splits UTF-16 text into characters (a surrogate pair is one character).
template <typename F>
void ForEachWideChar(const std::u16string& w, F f) {
  size_t i = 0;
  while (i < w.size()) {
    size_t n = 1;
    // A surrogate without its partner counts as a character of one unit, so malformed text still
    // advances. The callback ends the walk by returning false.
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) n = 2;
    if (!f(std::u16string_view(w).substr(i, n), i)) return;
    i += n;
  }
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for an
// invalid lead byte, which converts to one replacement character).
size_t Utf8SeqLen(unsigned char lead) {
  // Continuation bytes, 0x80 to 0xBF, also land here when the walk meets them where a lead byte is
  // expected.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

}  // namespace

uint32_t TCRBlobData::GetAnsiSizeOfWide() const {
  // In a single-byte code page each 16-bit unit corresponds to one byte, so the size follows
  // without converting the text.
  if (!IsMultiByteCodePage(CP_ACP)) return GetSize() / 2;
  return static_cast<uint32_t>(WideToAnsi(BytesToUnits(AsBytes())).size());
}

uint32_t TCRBlobData::GetWideSizeOfAnsi() const {
  if (!IsMultiByteCodePage(CP_ACP)) return GetSize() * 2;
  return static_cast<uint32_t>(AnsiToWide(AsBytes()).size() * 2);
}

// Under UTF-8, "a", "é" and "€" take 1, 2 and 3 bytes. Position 3 is the end of "é" and gives byte
// 4 of the UTF-16 content. Position 2 lies inside "é": it raises the exception, or gives 4 with
// roundUp.
uint32_t TCRBlobData::AnsiPosToWidePos(uint32_t position, bool roundUp) const {
  if (!IsMultiByteCodePage(CP_ACP) || position == 0) return position * 2;
  // The content is UTF-16; walk its characters, counting their 8-bit length.
  std::u16string w = BytesToUnits(AsBytes());
  bool utf8 = ResolveCodePage(CP_ACP) == CP_UTF8;
  uint64_t ansi = 0;
  int64_t result = -1;
  ForEachWideChar(w, [&](std::u16string_view ch, size_t i) {
    ansi += AnsiLengthOf(ch, utf8);
    if (ansi == position || (roundUp && ansi > position)) {
      result = static_cast<int64_t>((i + ch.size()) * 2);
      return false;
    }
    return ansi < position;
  });
  // With roundUp a position past the end of the text is answered with the end; without it, the
  // exception below follows.
  if (result < 0 && roundUp && ansi < position) result = static_cast<int64_t>(w.size() * 2);
  if (result < 0) throw Exception("Invalid BLOB position");
  return static_cast<uint32_t>(result);
}

// The reverse walk: for the UTF-8 bytes of "éb", position 2 gives 2 and position 4 gives 3. An odd
// position falls inside a unit, so position 1 fails, or gives 2 with roundUp.
uint32_t TCRBlobData::WidePosToAnsiPos(uint32_t position, bool roundUp) const {
  if (!IsMultiByteCodePage(CP_ACP) || position == 0) return position / 2;
  // The content is 8-bit text; walk its characters, counting UTF-16 bytes.
  std::string bytes = AsBytes();
  bool utf8 = ResolveCodePage(CP_ACP) == CP_UTF8;
  uint64_t wide = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n;
    size_t units;
    if (utf8) {
      // A sequence cut off by the end of the text is limited to the bytes present. Only a full
      // four-byte sequence counts as two UTF-16 units.
      n = std::min(Utf8SeqLen(static_cast<unsigned char>(bytes[i])), bytes.size() - i);
      units = (n == 4) ? 2 : 1;
    } else {
      // Smallest prefix that converts to a whole character.
      n = 1;
      std::u16string w;
      for (; n <= 4 && i + n <= bytes.size(); ++n) {
        w = AnsiToWide(std::string_view(bytes).substr(i, n));
        if (!w.empty() && w != u"?") break;
      }
      // If no prefix of up to four bytes is accepted, a single byte is taken so that the walk
      // still moves forward.
      if (n > 4 || i + n > bytes.size()) n = 1;
      units = std::max<size_t>(1, AnsiToWide(std::string_view(bytes).substr(i, n)).size());
    }
    wide += 2 * units;
    i += n;
    if (wide == position || (roundUp && wide > position)) return static_cast<uint32_t>(i);
    if (wide > position) break;
  }
  if (roundUp && wide < position) return static_cast<uint32_t>(bytes.size());
  throw Exception("Invalid BLOB position");
}

// ---------------------------------------------------------------------------
// TBlob

TBlob::TBlob(bool isUnicode) : FIsUnicode(isUnicode), FValidMark(0xDD) { FData = CreateData(); }

TBlob::~TBlob() {
  FValidMark = 0;
  // While the rollback view is on, FData and FRollback are the same object. Freeing both without
  // this switch would release the rollback copy twice and leave the real content unreleased.
  if (FSavedData) {  // the rollback view was left on: show the real content
    FData = FSavedData;
    FSavedData = nullptr;
  }
  TSharedObject::FreeObject(FData);
  TSharedObject::FreeObject(FRollback);
}

void TBlob::CheckValid() const {
  // The mark is 0xDD from construction until the destructor clears it.
  if (FValidMark != 0xDD) throw Exception("Invalid BLOB");
}

void TBlob::CheckCached() const {
  if (!FRollbackEnabled) throw Exception("Blob must be in cached mode");
}

TBlob* TBlob::NewBlob() const { return new TBlob(FIsUnicode); }

TCRBlobData* TBlob::CreateData() const { return new TCRBlobData(); }

// The copy receives the original pieces, while FData remains the same object with a compacted
// value. An older rollback copy is released only after the new one is complete, so a failure
// leaves it in place.
void TBlob::SaveRollback() {
  CheckCached();
  TCRBlobData* rb = CreateData();
  try {
    FData->CopyTo(rb);
  } catch (...) {
    rb->Free();
    throw;
  }
  TSharedObject::FreeObject(FRollback);
  FRollback = rb;
}

uint32_t TBlob::GetDataSize() {
  // BeforeRead does nothing in this class; an override gets its chance to prepare the content
  // before the size is taken.
  BeforeRead();
  return FData->GetSize();
}

void TBlob::SetDataSize(uint32_t size) { FData->SetSize(size); }

uint32_t TBlob::GetAnsiTextSize() {
  MEM_ASSERT(FIsUnicode);
  BeforeRead();
  return FData->GetAnsiSizeOfWide();
}

uint32_t TBlob::GetWideTextSize() {
  MEM_ASSERT(!FIsUnicode);
  BeforeRead();
  return FData->GetWideSizeOfAnsi();
}

uint32_t TBlob::Read(uint32_t position, uint32_t count, void* dest) {
  CheckValid();
  BeforeRead();
  return FData->Read(position, count, dest);
}

void TBlob::Write(uint32_t position, uint32_t count, const void* source) {
  CheckValid();
  // Must precede the change, as the rollback copy has to hold the old value. Later writes find a
  // copy present and skip this until Commit or Cancel removes it.
  SaveRollbackIfNeeded();
  FData->Write(position, count, source);
}

void TBlob::Clear() {
  // A value that is null already needs no rollback copy; only leftover pieces without used bytes
  // are dropped.
  if (IsNull()) {
    if (FData->FirstPiece()) FData->Clear();
    return;
  }
  SaveRollbackIfNeeded();
  FData->Clear();
}

void TBlob::Truncate(uint32_t size) {
  SaveRollbackIfNeeded();
  FData->Truncate(size);
}

void TBlob::CompactPieces(uint32_t size) { FData->CompactPieces(size); }

// The present content becomes the new base: the next change with rollback enabled saves a fresh
// copy.
void TBlob::Commit() {
  if (FRollback) {
    TCRBlobData* rb = FRollback;
    FRollback = nullptr;
    rb->Free();
  }
}

void TBlob::Cancel() {
  if (FRollback) {
    // The view is switched off first so that FData is the changed content. Otherwise the release
    // below would hit the rollback copy that is about to be shown.
    if (FSavedData) SetUseRollback(false);
    TCRBlobData* old = FData;
    FData = FRollback;
    FRollback = nullptr;
    // Only this blob's reference is dropped; another blob that shares the changed content goes on
    // showing it.
    old->Free();
  }
}

// Swaps which content is shown without touching reference counts. FSavedData holds the real
// content and doubles as the flag, so switching on twice has no further effect, and without a
// rollback copy the view stays as it is.
void TBlob::SetUseRollback(bool value) {
  if (value) {
    if (!FSavedData && FRollback) {
      FSavedData = FData;
      FData = FRollback;
    }
  } else if (FSavedData) {
    FData = FSavedData;
    FSavedData = nullptr;
  }
}

// The clone shares the content object instead of copying its bytes, so a later write through
// either blob shows in both. With fromRollback set, withData is not consulted, and a blob without
// a rollback copy passes on its current content.
TBlob* TBlob::Clone(bool fromRollback, bool withData) {
  TBlob* blob = NewBlob();
  try {
    if (fromRollback) {
      bool was = GetUseRollback();
      SetUseRollback(true);
      try {
        blob->SetData(FData);
      } catch (...) {
        // The caller's view is restored on failure as well as on success.
        SetUseRollback(was);
        throw;
      }
      SetUseRollback(was);
    } else if (withData) {
      blob->SetData(FData);
    }
  } catch (...) {
    blob->Free();
    throw;
  }
  return blob;
}

void TBlob::SetData(TCRBlobData* content) {
  if (content == FData) return;
  MEM_ASSERT(content != nullptr && FSavedData == nullptr);
  // The new reference is taken before the old content is released, so the incoming object is held
  // throughout.
  content->AddRef();
  TCRBlobData* old = FData;
  FData = content;
  old->Free();
}

void TBlob::CopyFrom(TBlob* source) {
  // When both blobs show the same content, the Clear below would erase the source before it is
  // read.
  if (!source || source == this || source->FData == FData) return;
  Clear();
  // Set after Clear, when the blob is empty, so only the flag changes and the source's bytes are
  // copied without conversion.
  SetIsUnicode(source->FIsUnicode);
  std::vector<uint8_t> buf(65536);
  uint32_t pos = 0;
  for (;;) {
    uint32_t n = source->Read(pos, static_cast<uint32_t>(buf.size()), buf.data());
    if (n == 0) break;
    Write(pos, n, buf.data());
    pos += n;
  }
}

bool TBlob::IsEmpty() {
  BeforeRead();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  BeforeRead();
  return FData->GetIsNull();
}

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  if (FData->IsEmpty()) {
    FIsUnicode = value;
    return;
  }
  // The text is fetched while the flag still describes the stored bytes, then written back under
  // the new flag. It passes through the process code page in both directions.
  AnsiString text = GetAsString();
  FIsUnicode = value;
  SetAsString(text);
}

AnsiString TBlob::GetAsString() {
  if (FIsUnicode) return WideToAnsi(GetAsWideString());
  BeforeRead();
  return FData->AsBytes();
}

void TBlob::SetAsString(const AnsiString& value) {
  if (FIsUnicode) {
    SetAsWideString(AnsiToWide(value));
    return;
  }
  Clear();
  // For an empty string this writes no bytes but clears the null mark, so the value ends up empty,
  // not null.
  Write(0, static_cast<uint32_t>(value.size()), value.data());
}

WideString TBlob::GetAsWideString() {
  if (!FIsUnicode) return AnsiToWide(GetAsString());
  BeforeRead();
  std::string bytes = FData->AsBytes();
  // An odd trailing byte becomes the low byte of a last unit whose high
  // byte is zero.
  WideString w((bytes.size() + 1) / 2, u'\0');
  if (!bytes.empty()) std::memcpy(w.data(), bytes.data(), bytes.size());
  return w;
}

void TBlob::SetAsWideString(const WideString& value) {
  if (!FIsUnicode) {
    AnsiString a = WideToAnsi(value);
    SetAsBytes(a.data(), a.size());
    return;
  }
  Clear();
  CheckGrowth(static_cast<uint64_t>(value.size()) * 2);
  Write(0, static_cast<uint32_t>(value.size() * 2), value.data());
}

std::vector<uint8_t> TBlob::GetAsBytes() {
  BeforeRead();
  std::vector<uint8_t> v(FData->GetSize());
  if (!v.empty()) v.resize(FData->Read(0, static_cast<uint32_t>(v.size()), v.data()));
  return v;
}

void TBlob::SetAsBytes(const void* data, size_t size) {
  // Checked before Clear, so a value that is too large leaves the present content alone.
  CheckGrowth(size);
  Clear();
  Write(0, static_cast<uint32_t>(size), data);
}

void TBlob::LoadFromStream(TStream& stream) {
  Clear();
  int64_t size = stream.Size();
  // An empty stream writes nothing, so the blob stays null after the Clear above.
  if (size == 0) return;
  CheckGrowth(static_cast<uint64_t>(size));
  stream.SetPosition(0);
  // One piece's worth is moved at a time; the lower bound of 1 keeps a piece size of 0 or less
  // from producing an empty buffer that could never make progress.
  std::vector<char> buf(static_cast<size_t>(std::max<int32_t>(GetPieceSize(), 1)));
  uint32_t pos = 0;
  while (pos < size) {
    int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), size - pos);
    int64_t got = stream.Read(buf.data(), want);
    if (got <= 0) break;
    Write(pos, static_cast<uint32_t>(got), buf.data());
    pos += static_cast<uint32_t>(got);
  }
  if (pos < size) throw EReadError("Stream read error");
}

void TBlob::SaveToStream(TStream& stream) {
  // Old stream contents are dropped first, so a shorter value leaves no remainder behind. A null
  // and an empty value both give an empty stream.
  stream.SetSize(0);
  std::vector<char> buf(static_cast<size_t>(std::max<int32_t>(GetPieceSize(), 1)));
  uint32_t pos = 0;
  for (;;) {
    uint32_t n = Read(pos, static_cast<uint32_t>(buf.size()), buf.data());
    if (n == 0) break;
    stream.WriteBuffer(buf.data(), n);
    pos += n;
  }
}

void TBlob::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError(Format("Cannot open file \"%s\"", fileName));
  // Follows the open check, so a file that cannot be opened leaves the value as it was.
  Clear();
  std::vector<char> buf(static_cast<size_t>(std::max<int32_t>(GetPieceSize(), 1)));
  uint32_t pos = 0;
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last block usually comes up short and sets the stream's fail state, yet its bytes are
    // valid; gcount tells how many to store before the loop ends.
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    CheckGrowth(static_cast<uint64_t>(pos) + static_cast<uint64_t>(got));
    Write(pos, static_cast<uint32_t>(got), buf.data());
    pos += static_cast<uint32_t>(got);
    if (!in) break;
  }
  // Reaching the end of the file does not set the bad state, so only a real read error raises
  // here, after the bytes read so far were stored.
  if (in.bad()) throw EReadError(Format("Error reading file \"%s\"", fileName));
}

void TBlob::SaveToFile(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw EFOpenError(Format("Cannot create file \"%s\"", fileName));
  std::vector<char> buf(static_cast<size_t>(std::max<int32_t>(GetPieceSize(), 1)));
  uint32_t pos = 0;
  for (;;) {
    uint32_t n = Read(pos, static_cast<uint32_t>(buf.size()), buf.data());
    if (n == 0) break;
    out.write(buf.data(), n);
    pos += n;
  }
  // A failed write leaves the stream in its error state, so one test after the loop covers every
  // block.
  if (!out) throw EWriteError(Format("Error writing file \"%s\"", fileName));
}

void TBlob::AddCR() {
  CheckValid();
  // The conversion works on FData directly and bypasses Read, so the hook is called here, ahead of
  // the rollback copy. That copy is taken even if the text turns out to need no change.
  BeforeRead();
  SaveRollbackIfNeeded();
  if (FIsUnicode)
    FData->AddCRWide();
  else
    FData->AddCRAnsi();
}

void TBlob::RemoveCR() {
  CheckValid();
  BeforeRead();
  SaveRollbackIfNeeded();
  if (FIsUnicode)
    FData->RemoveCRWide();
  else
    FData->RemoveCRAnsi();
}

uint32_t TBlob::AnsiPosToWidePos(uint32_t position, bool roundUp) {
  // The walk treats the stored bytes as UTF-16, so the call is limited to Unicode blobs;
  // WidePosToAnsiPos requires the opposite.
  MEM_ASSERT(FIsUnicode);
  BeforeRead();
  return FData->AnsiPosToWidePos(position, roundUp);
}

uint32_t TBlob::WidePosToAnsiPos(uint32_t position, bool roundUp) {
  MEM_ASSERT(!FIsUnicode);
  BeforeRead();
  return FData->WidePosToAnsiPos(position, roundUp);
}
