#include "jet/storage/JetPageChannel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "jet/storage/JetFormat.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Format.h"

// ---------------------------------------------------------------------------
// TJetJournal

int32_t TJetJournal::ReadPage(int32_t n, TJetByteBuffer& buffer) const {
  auto it = FImages.find(n);
  if (it == FImages.end()) return 0;
  buffer.SetPosition(0);
  buffer.PutBytes(it->second);
  return FPageSize;
}

namespace {

// Spare page storage kept at most: more than a row or a statement's
// savepoint needs, little beside the journal itself.
constexpr size_t SpareImageLimit = 256;

}  // namespace

TBytes TJetJournal::TakeSpare() {
  if (FSpare.empty()) return TBytes(static_cast<size_t>(FPageSize), 0);
  TBytes image = std::move(FSpare.back());
  FSpare.pop_back();
  return image;
}

void TJetJournal::KeepSpare(TBytes&& image) {
  if (image.size() == static_cast<size_t>(FPageSize) && FSpare.size() < SpareImageLimit)
    FSpare.push_back(std::move(image));
}

void TJetJournal::AddUndo(TUndoPages& pages, TUndoPages::const_iterator hint, int32_t n, TBytes&& image) {
  if (FSpareNodes.empty()) {
    pages.emplace_hint(hint, n, std::move(image));
    return;
  }
  TUndoPages::node_type node = std::move(FSpareNodes.back());
  FSpareNodes.pop_back();
  node.key() = n;
  node.mapped() = std::move(image);
  pages.insert(hint, std::move(node));
}

void TJetJournal::KeepSpareEntry(TUndoPages::node_type&& entry) {
  KeepSpare(std::move(entry.mapped()));
  if (FSpareNodes.size() >= SpareImageLimit) return;
  entry.mapped() = TBytes();
  FSpareNodes.push_back(std::move(entry));
}

void TJetJournal::KeepSpareEntries(TUndoPages& pages) {
  while (!pages.empty()) KeepSpareEntry(pages.extract(pages.begin()));
}

int32_t TJetJournal::WritePage(int32_t n, const TJetByteBuffer& buffer) {
#ifndef NDEBUG
  NoteHeld(n);
#endif
  size_t copy = static_cast<size_t>(std::min(FPageSize, buffer.Size()));
  auto it = FImages.find(n);
  if (!FUndo.empty()) {
    // Only the first change of a page since the innermost mark is kept:
    // the savepoint takes the slot's image as it stands, and the slot
    // gets other storage for the new one.
    auto& undo = FUndo.back().Pages;
    auto kept = undo.lower_bound(n);
    if (kept == undo.end() || kept->first != n) {
      if (it == FImages.end()) {
        AddUndo(undo, kept, n, TBytes());
      } else {
        AddUndo(undo, kept, n, std::move(it->second));
        it->second = TakeSpare();
      }
    }
  }
  if (it != FImages.end()) {
    // The slot's storage is reused: no allocation per page write.
    std::memcpy(it->second.data(), buffer.Data(), copy);
    std::fill(it->second.begin() + static_cast<ptrdiff_t>(copy), it->second.end(), 0);
    return 0;
  }
  TBytes image = TakeSpare();
  std::memcpy(image.data(), buffer.Data(), copy);
  std::fill(image.begin() + static_cast<ptrdiff_t>(copy), image.end(), 0);
  FImages.emplace(n, std::move(image));
  return FPageSize;
}

int32_t TJetJournal::WritePageBeneath(int32_t n, const TJetByteBuffer& buffer) {
#ifndef NDEBUG
  NoteHeld(n);
#endif
  if (FUndo.empty()) return WritePage(n, buffer);
  if (FUndo.back().Shared > 0) {
    // The innermost savepoint leaves the level it shares: it takes what
    // was changed since its mark (which the one around it had not seen
    // changed before), the one around it starts empty.
    TUndoLevel own;
    own.Pages = std::move(FUndo.back().Pages);
    own.FileSize = FUndo.back().FileSize;
    FUndo.back().Pages = TUndoPages();
    --FUndo.back().Shared;
    FUndo.push_back(std::move(own));
  }
  ACCESS_ASSERT_MSG(FUndo.back().Pages.count(n) == 0, "Page written beneath a savepoint that changed it");
  TUndoLevel innermost = std::move(FUndo.back());
  FUndo.pop_back();
  struct TRestore {
    std::vector<TUndoLevel>& Undo;
    TUndoLevel& Level;
    ~TRestore() { Undo.push_back(std::move(Level)); }
  } restore{FUndo, innermost};
  return WritePage(n, buffer);
}

void TJetJournal::Clear() {
  for (auto& [n, image] : FImages) KeepSpare(std::move(image));
  FImages.clear();
  FUndo.clear();
}

std::vector<int32_t> TJetJournal::PageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(FImages.size());
  for (const auto& [n, image] : FImages) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void TJetJournal::StartSavepoint(int64_t fileSize) {
  // A level that has seen no page change has seen no page appended either:
  // its file size is this one.
  if (!FUndo.empty() && FUndo.back().Pages.empty()) {
    ++FUndo.back().Shared;
  } else {
    FUndo.emplace_back();
    FUndo.back().FileSize = fileSize;
  }
}

int32_t TJetJournal::SavepointDepth() const {
  int32_t depth = 0;
  for (const TUndoLevel& level : FUndo) depth += 1 + level.Shared;
  return depth;
}

void TJetJournal::ReleaseSavepoint() {
  ACCESS_ASSERT_MSG(!FUndo.empty(), "No savepoint to release");
  if (FUndo.back().Shared > 0) {
    // The images it kept are the ones of the savepoint it shares.
    --FUndo.back().Shared;
    return;
  }
  TUndoPages released = std::move(FUndo.back().Pages);
  FUndo.pop_back();
  if (FUndo.empty()) {
    KeepSpareEntries(released);
    return;
  }
  // The savepoint around it keeps the older image of a page both changed.
  auto& outer = FUndo.back().Pages;
  while (!released.empty()) {
    TUndoPages::node_type node = released.extract(released.begin());
    auto at = outer.lower_bound(node.key());
    if (at == outer.end() || at->first != node.key()) {
      outer.insert(at, std::move(node));
      continue;
    }
    KeepSpareEntry(std::move(node));
  }
}

int64_t TJetJournal::RollbackToSavepoint(std::vector<int32_t>* restored) {
  ACCESS_ASSERT_MSG(!FUndo.empty(), "No savepoint to roll back to");
  TUndoLevel& level = FUndo.back();
  const int64_t fileSize = level.FileSize;
  for (auto& [n, image] : level.Pages) {
    if (restored) restored->push_back(n);
    auto it = FImages.find(n);
    if (image.empty()) {
      if (it != FImages.end()) {
        KeepSpare(std::move(it->second));
        FImages.erase(it);
      }
    } else if (it != FImages.end()) {
      KeepSpare(std::move(it->second));
      it->second = std::move(image);
    } else {
      FImages.emplace(n, std::move(image));
    }
  }
  // A shared level stays, emptied, for the savepoint around: the journal
  // is as it was at its mark too.
  KeepSpareEntries(level.Pages);
  if (level.Shared > 0) {
    --level.Shared;
  } else {
    FUndo.pop_back();
  }
  return fileSize;
}

// ---------------------------------------------------------------------------
// The rollback file
//
// The rollback file, little-endian. A header: 8 bytes of magic, version
// (4 bytes, 2), page size (4), the file's original size (8) and its size
// after the commit (8), the number of pages the commit writes (4), the
// header's length (4), the body's checksum (8), the header's checksum (8,
// over the header's other bytes); then per page the commit writes, by
// ascending number: its number (4), a hash (8) of each 512-byte sector of
// the image the commit writes, and for a page below the original size one
// of each sector of its original image. The body: the original images of
// the pages below the original size, in the same order. Bytes after the
// body are left from an earlier, larger commit and mean nothing. The
// header alone tells what the file holds now (see Examine); the body is
// read only to put pages back.
//
// Version 1 (no new-image hashes; no released build wrote it): the 40-byte
// header of magic, version, page size, original size, page count, 4 zero
// bytes and a checksum; then per saved page its number and image. Nothing
// in it tells whether it belongs to the file beside it, or to the file as
// it is now: it is refused, never applied.

namespace {

const char RollbackMagic[8] = {'J', 'e', 't', 'R', 'o', 'l', 'l', 'b'};
constexpr size_t RollbackHeaderSize = 56;
constexpr size_t BodyChecksumAt = 40;
constexpr size_t HeaderChecksumAt = 48;
constexpr int32_t SectorSize = 512;
constexpr size_t OldHeaderSize = 40;

void PutLE(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Something stands at the rollback file's name that no commit or open may
// follow, write, apply or remove: a symbolic link (it could lead to any
// file, the database itself included), a file of more than one name (a
// hard link of another file), a folder or a FIFO, or at a commit a file the
// channel did not make.
[[noreturn]] void RollbackNameTaken(const std::string& name, const std::string& database, const std::string& what,
                                    const char* refused) {
  throw EJetError(::Format("Rollback file \"%s\" of the database file \"%s\": %s stands at its name, and a rollback "
                           "file must be a file of its own: the %s is refused and neither file was changed",
                           name, database, what, refused));
}

// A rollback file that an open may read and remove: a file of one name.
bool OwnFile(const TNameEntry& entry) { return entry.Kind == TNameEntry::File && entry.Names == 1; }

// What a commit that failed once it began says of its transaction.
constexpr const char* LostCommitNote = "the transaction is lost and the connection accepts no further writes";

[[noreturn]] void RollbackDoesNotFit(const std::string& name) {
  throw EJetError(::Format("Rollback file \"%s\" does not fit its database file", name));
}

// A hash of bytes, eight at a time as little-endian numbers (the last
// ones zero-padded), continuing from h.
constexpr uint64_t HashSeed = 0x9E3779B97F4A7C15ull;

// The little-endian word at p.
uint64_t Word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint64_t HashStep(uint64_t h, uint64_t word) {
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

uint64_t HashBytes(const uint8_t* p, size_t count, uint64_t h = HashSeed) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) h = HashStep(h, Word(p + i));
  if (i < count) h = HashStep(h, GetLE(p + i, static_cast<int>(count - i)));
  return h ^ count;
}

void HashSectors(const uint8_t* image, int32_t pageSize, std::vector<uint64_t>& hashes) {
  const size_t count = static_cast<size_t>(pageSize / SectorSize);
  hashes.assign(count, HashSeed);
  // HashBytes of each sector, the sectors side by side: their chains do not
  // wait for each other.
  for (size_t i = 0; i < SectorSize; i += 8)
    for (size_t s = 0; s < count; ++s) hashes[s] = HashStep(hashes[s], Word(image + s * SectorSize + i));
  for (uint64_t& h : hashes) h ^= SectorSize;
}

// A hash of a page image (never 0), taken of every page read from the
// file: cheap enough beside reading the page, and a change that another
// program makes in place (keeping the size and modification time) must
// show in it however small. Linear sums cannot serve: two words changed by
// opposite amounts, or the top bits of two words flipped, keep every sum
// modulo 2^64 whatever the weights.
//
// Where the processor has AES instructions, the page goes in 16-byte
// blocks to eight lanes in turn (a block of each lane every 128 bytes);
// each lane takes one AES round per block, the block as its round key, so
// the lanes do not wait for each other and a block costs one instruction.
// A round is a permutation (a lane that differs once differs to its end),
// it spreads one changed byte over a column of four and the next round over
// all sixteen, and no round leaves a difference of fewer than five bytes
// over its input and output together: within a lane, changes of up to four
// bytes in all never cancel. Each lane then takes two rounds of its own,
// and the lanes are folded in order, each through a round, so that a block
// moved to another lane, or a row moved within the page, gives another
// hash too. Any other change keeps the 64 bits kept by a chance of about
// 2^-64. Elsewhere the page's words go through a multiply and a shift each,
// in four lanes (about four times the cost).
uint64_t PageHashPortable(const uint8_t* image, int32_t pageSize);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ACCESS_PAGE_HASH_AES 1

// (For pages of 128 bytes times a power of two, as all are.)
__attribute__((target("avx,aes"))) uint64_t PageHashAes(const uint8_t* image, int32_t pageSize) {
  constexpr size_t Lanes = 8;
  const size_t size = static_cast<size_t>(pageSize), blocks = size / 16;
  auto block = [&](size_t n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + n * 16)); };
  // Lanes that start alike would keep a block exchanged between them at
  // the same place of each.
  alignas(16) static constexpr uint64_t Seeds[2 * Lanes] = {
      HashSeed * 1,  HashSeed * 3,  HashSeed * 5,  HashSeed * 7,  HashSeed * 9,  HashSeed * 11,
      HashSeed * 13, HashSeed * 15, HashSeed * 17, HashSeed * 19, HashSeed * 21, HashSeed * 23,
      HashSeed * 25, HashSeed * 27, HashSeed * 29, HashSeed * 31};
  __m128i lanes[Lanes];
  for (size_t k = 0; k < Lanes; ++k) lanes[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(Seeds + 2 * k));
  // (Unrolled: the loop's own count and jump would be a fifth of the work.)
#pragma GCC unroll 2
  for (size_t n = 0; n < blocks; n += Lanes)
    for (size_t k = 0; k < Lanes; ++k) lanes[k] = _mm_aesenc_si128(lanes[k], block(n + k));
  const __m128i key = _mm_set_epi64x(static_cast<long long>(HashSeed), static_cast<long long>(size));
  __m128i h = key;
  for (size_t k = 0; k < Lanes; ++k)
    h = _mm_aesenc_si128(h, _mm_aesenc_si128(_mm_aesenc_si128(lanes[k], key), key));
  h = _mm_aesenc_si128(_mm_aesenc_si128(h, key), key);
  const uint64_t result = static_cast<uint64_t>(_mm_cvtsi128_si64(h)) ^
                          static_cast<uint64_t>(_mm_extract_epi64(h, 1));
  return result != 0 ? result : 1;
}

// The hash of pages of 128 bytes times a power of two on this processor.
uint64_t (*const WholeBlocksPageHash)(const uint8_t*, int32_t) = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("aes") ? PageHashAes : PageHashPortable;
}();
#endif

uint64_t PageHashPortable(const uint8_t* image, int32_t pageSize) {
  constexpr size_t Lanes = 4;
  const size_t size = static_cast<size_t>(pageSize), words = size / 8;
  uint64_t lanes[Lanes];
  for (size_t k = 0; k < Lanes; ++k) lanes[k] = HashSeed * (2 * k + 1) + size;
  size_t i = 0;
  for (; i + Lanes <= words; i += Lanes)
    for (size_t k = 0; k < Lanes; ++k) lanes[k] = HashStep(lanes[k], Word(image + (i + k) * 8));
  uint64_t h = HashBytes(image + i * 8, size - i * 8);
  for (uint64_t lane : lanes) h = HashStep(h, lane);
  h = HashStep(HashStep(h, size), h >> 29);
  return h != 0 ? h : 1;
}

uint64_t PageHash(const uint8_t* image, int32_t pageSize) {
#ifdef ACCESS_PAGE_HASH_AES
  if (pageSize % 128 == 0) return WholeBlocksPageHash(image, pageSize);
#endif
  return PageHashPortable(image, pageSize);
}

// The header's checksum: over its bytes but the checksum's own.
uint64_t HeaderChecksum(const uint8_t* header, size_t length) {
  uint64_t h = HashBytes(header, HeaderChecksumAt);
  return HashBytes(header + RollbackHeaderSize, length - RollbackHeaderSize, h);
}

// The failure mark: a sector of its own after the body (so that writing
// it never tears the header or the body): a magic, the header checksum of
// the commit it marks (a mark left by an earlier commit names another),
// and its own checksum over those 16 bytes.
const char MarkMagic[8] = {'J', 'e', 't', 'F', 'a', 'i', 'l', 'd'};
constexpr size_t MarkChecksumAt = 16;

int64_t MarkOffset(size_t bodyEnd) {
  return static_cast<int64_t>((bodyEnd + SectorSize - 1) / SectorSize * SectorSize);
}

TBytes FailureMark(uint64_t headerChecksum) {
  TBytes mark(SectorSize, 0);
  std::memcpy(mark.data(), MarkMagic, sizeof MarkMagic);
  PutLE(&mark[8], headerChecksum, 8);
  PutLE(&mark[MarkChecksumAt], HashBytes(mark.data(), MarkChecksumAt), 8);
  return mark;
}

}  // namespace

std::string TJetPageChannel::RollbackFileName(const std::string& fileName) {
  return ResolvedFileName(fileName) + "-rollback";
}

void TJetPageChannel::WriteRollbackFile(const TJetRollback& saved) {
  const size_t pageSize = static_cast<size_t>(saved.PageSize), sectors = pageSize / SectorSize;
  size_t headerSize = RollbackHeaderSize;
  for (const auto& [n, page] : saved.Sectors) headerSize += 4 + 8 * (page.Written.size() + page.Saved.size());
  TBytes bytes(headerSize + saved.Pages.size() * pageSize, 0);
  std::memcpy(bytes.data(), RollbackMagic, sizeof RollbackMagic);
  PutLE(&bytes[8], 2, 4);
  PutLE(&bytes[12], pageSize, 4);
  PutLE(&bytes[16], static_cast<uint64_t>(saved.OriginalSize), 8);
  PutLE(&bytes[24], static_cast<uint64_t>(saved.NewSize), 8);
  PutLE(&bytes[32], saved.Sectors.size(), 4);
  PutLE(&bytes[36], headerSize, 4);
  size_t at = RollbackHeaderSize, body = headerSize;
  for (const auto& [n, page] : saved.Sectors) {
    ACCESS_ASSERT_MSG(page.Written.size() == sectors, "Rollback sector hashes");
    PutLE(&bytes[at], static_cast<uint32_t>(n), 4);
    at += 4;
    for (const auto* hashes : {&page.Written, &page.Saved})
      for (uint64_t h : *hashes) {
        PutLE(&bytes[at], h, 8);
        at += 8;
      }
    if (page.Saved.empty()) continue;
    const TBytes& image = saved.Pages.at(n);
    std::memcpy(&bytes[body], image.data(), pageSize);
    body += pageSize;
  }
  PutLE(&bytes[BodyChecksumAt], HashBytes(&bytes[headerSize], bytes.size() - headerSize), 8);
  FHeaderChecksum = HeaderChecksum(bytes.data(), headerSize);
  PutLE(&bytes[HeaderChecksumAt], FHeaderChecksum, 8);
  FMarkAt = MarkOffset(bytes.size());
  // The file is made at the first commit (or after it was removed), and its
  // folder flushed once so that it is found after a crash; later commits
  // write over it.
  ACCESS_ASSERT_MSG(FRollbackFile != nullptr, "Rollback file not taken");
  const bool created = std::exchange(FRollbackFileNew, false);
  FRollbackPending = true;
  FRollbackFile->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  FRollbackFile->Flush();
  if (created) FlushDirectoryOf(FRollbackFileName);
}

void TJetPageChannel::TakeRollbackName() {
  FRollbackNameTaken = false;
  const TNameEntry entry = NameEntryAt(FRollbackFileName);
  if (entry.Kind == TNameEntry::None) {
    // Removed since the last commit (or never made): made anew here, so
    // that nothing can take the name between this check and the commit's
    // first write. Whatever takes it first refuses the commit.
    FRollbackFile.reset();
    FRollbackIdentity.reset();
    auto file = std::make_unique<TFile>();
    try {
      file->Create(FRollbackFileName);
    } catch (const Exception& e) {
      throw EJetError(::Format("Rollback file \"%s\" of the database file \"%s\" could not be made (%s): the commit is "
                               "refused and neither file was changed",
                               FRollbackFileName, FFile.FileName(), e.Message()));
    }
    FRollbackIdentity = file->Identity();
    FRollbackFile = std::move(file);
    FRollbackFileNew = true;
  } else if (!(FRollbackFile && OwnFile(entry) && entry.Identity == FRollbackIdentity)) {
    RollbackNameTaken(FRollbackFileName, FFile.FileName(),
                      OwnFile(entry) ? std::string("a file this connection did not make") : entry.Text, "commit");
  }
  FRollbackNameTaken = true;
}

void TJetPageChannel::MarkRollbackFile() {
  const TBytes mark = FailureMark(FHeaderChecksum);
  FRollbackFile->WriteAt(FMarkAt, mark.data(), static_cast<int64_t>(mark.size()));
  FRollbackFile->Flush();
}

void TJetPageChannel::ClearRollbackFile() {
  // Without its magic the file is no rollback file: the commit is done.
  const uint8_t zero[sizeof RollbackMagic] = {};
  FRollbackFile->WriteAt(0, zero, sizeof zero);
  FRollbackPending = false;
}

TJetPageChannel::TRollbackState TJetPageChannel::ReadRollbackFile(const std::string& name,
                                                                  const std::string& database,
                                                                  TJetRollback& saved) {
  const TNameEntry entry = NameEntryAt(name);
  if (entry.Kind == TNameEntry::None) return TRollbackState::None;
  if (!OwnFile(entry)) RollbackNameTaken(name, database, entry.Text, "open");
  TFile file;
  try {
    file.Open(name, TFileAccess::ReadOnly, TFileShare::None);
  } catch (const EFOpenError&) {
    // An open that put a commit back removes it while readers look.
    if (NameEntryAt(name).Kind == TNameEntry::None) return TRollbackState::None;
    throw;
  }
  // What was opened is what was looked at, not a link put in its place.
  if (file.Identity() != entry.Identity) {
    const TNameEntry now = NameEntryAt(name);
    if (now.Kind == TNameEntry::None) return TRollbackState::None;
    RollbackNameTaken(name, database, now.Text, "open");
  }
  const int64_t size = file.Size();
  // A file cut short, or with any byte of its header not as written, was
  // never complete, so no page of the database was overwritten after it;
  // one without the magic was cleared by a finished commit.
  TBytes header(RollbackHeaderSize);
  if (size < static_cast<int64_t>(OldHeaderSize) ||
      file.ReadAt(0, header.data(), static_cast<int64_t>(OldHeaderSize)) != static_cast<int64_t>(OldHeaderSize) ||
      std::memcmp(header.data(), RollbackMagic, sizeof RollbackMagic) != 0)
    return TRollbackState::Invalid;
  const uint64_t version = GetLE(&header[8], 4), pageSize = GetLE(&header[12], 4);
  // The first layout records no image the commit wrote: what the file
  // holds cannot be told from it, so it is never applied.
  if (version == 1) return TRollbackState::Earlier;
  if (version != 2 || pageSize < SectorSize || pageSize > 65536 || pageSize % SectorSize != 0)
    return TRollbackState::Invalid;
  saved = TJetRollback();
  saved.PageSize = static_cast<int32_t>(pageSize);
  saved.OriginalSize = static_cast<int64_t>(GetLE(&header[16], 8));
  auto fits = [&](int64_t n, int64_t limit) {
    if (limit < 0 || n * static_cast<int64_t>(pageSize) >= limit) RollbackDoesNotFit(name);
  };
  const uint64_t count = GetLE(&header[32], 4), headerSize = GetLE(&header[36], 4);
  const size_t sectors = pageSize / SectorSize;
  if (headerSize < RollbackHeaderSize + count * (4 + 8 * sectors) || static_cast<uint64_t>(size) < headerSize)
    return TRollbackState::Invalid;
  header.resize(headerSize);
  if (file.ReadAt(0, header.data(), static_cast<int64_t>(headerSize)) != static_cast<int64_t>(headerSize) ||
      HeaderChecksum(header.data(), headerSize) != GetLE(&header[HeaderChecksumAt], 8))
    return TRollbackState::Invalid;
  // The header is sound: the file was written whole once.
  saved.NewSize = static_cast<int64_t>(GetLE(&header[24], 8));
  if (saved.NewSize < saved.OriginalSize) RollbackDoesNotFit(name);
  size_t at = RollbackHeaderSize, savedPages = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 4 + 8 * sectors > headerSize) RollbackDoesNotFit(name);
    int64_t n = static_cast<int64_t>(GetLE(&header[at], 4));
    fits(n, saved.NewSize);
    TJetRollback::TSectors& page = saved.Sectors[static_cast<int32_t>(n)];
    at += 4;
    const bool below = n * static_cast<int64_t>(pageSize) < saved.OriginalSize;
    for (auto* hashes : {&page.Written, &page.Saved}) {
      if (hashes == &page.Saved && !below) break;
      if (at + 8 * sectors > headerSize) RollbackDoesNotFit(name);
      for (size_t s = 0; s < sectors; ++s, at += 8) hashes->push_back(GetLE(&header[at], 8));
    }
    if (below) ++savedPages;
  }
  const int64_t length = static_cast<int64_t>(savedPages * pageSize);
  // A failure mark that is not whole was never flushed: the commit had
  // not failed yet, or the error said that the file may keep it.
  const int64_t markAt = MarkOffset(static_cast<size_t>(headerSize) + static_cast<size_t>(length));
  TBytes mark(SectorSize);
  saved.Failed = size >= markAt + SectorSize && file.ReadAt(markAt, mark.data(), SectorSize) == SectorSize &&
                 mark == FailureMark(GetLE(&header[HeaderChecksumAt], 8));
  TBytes body(static_cast<size_t>(length));
  if (size < static_cast<int64_t>(headerSize) + length ||
      file.ReadAt(static_cast<int64_t>(headerSize), body.data(), length) != length ||
      HashBytes(body.data(), body.size()) != GetLE(&header[BodyChecksumAt], 8))
    return TRollbackState::HeaderOnly;
  size_t from = 0;
  for (const auto& [n, page] : saved.Sectors) {
    if (page.Saved.empty()) continue;
    saved.Pages[n].assign(body.begin() + static_cast<ptrdiff_t>(from),
                          body.begin() + static_cast<ptrdiff_t>(from + pageSize));
    from += pageSize;
  }
  return TRollbackState::Valid;
}

TJetRollbackCase TJetPageChannel::Examine(TFile& file, std::string& why, TJetRollback* rollback) {
  const std::string name = RollbackFileName(file.FileName());
  TJetRollback own;
  TJetRollback& saved = rollback ? *rollback : own;
  const TRollbackState state = ReadRollbackFile(name, file.FileName(), saved);
  if (state == TRollbackState::None) return TJetRollbackCase::None;
  if (state == TRollbackState::Invalid) return TJetRollbackCase::Incomplete;
  if (state == TRollbackState::Earlier) return TJetRollbackCase::Unchecked;
  const int64_t size = file.Size();
  // Sector by sector: does each page the commit writes hold its original
  // image, the one the commit writes, or neither?
  bool finished = size == saved.NewSize, untouched = size == saved.OriginalSize;
  bool between = size >= saved.OriginalSize && size <= saved.NewSize;
  if (!between)
    why = ::Format("its size %d lies outside the sizes %d and %d before and after the commit", size,
                   saved.OriginalSize, saved.NewSize);
  TBytes image(static_cast<size_t>(saved.PageSize));
  std::vector<uint64_t> now;
  int32_t firstChanged = -1;
  for (const auto& [n, page] : saved.Sectors) {
    const int64_t offset = static_cast<int64_t>(n) * saved.PageSize;
    const int64_t got = std::max<int64_t>(0, std::min<int64_t>(size - offset, saved.PageSize));
    std::fill(image.begin(), image.end(), 0);
    if (got > 0) file.ReadAt(offset, image.data(), got);
    HashSectors(image.data(), saved.PageSize, now);
    for (size_t s = 0; s < now.size(); ++s) {
      const bool present = static_cast<int64_t>((s + 1) * SectorSize) <= got;
      const bool isNew = present && now[s] == page.Written[s];
      const bool isOld = present && !page.Saved.empty() && now[s] == page.Saved[s];
      if (!isNew) finished = false;
      if (page.Saved.empty()) continue;  // appended: cut off when put back
      if (!isOld) {
        untouched = false;
        if (firstChanged < 0) firstChanged = n;
      }
      if (!isOld && !isNew && between) {
        between = false;
        why = ::Format("page %d holds neither the image it saved nor the one its commit wrote", n);
      }
    }
  }
  // A commit that failed is put back even from every new image.
  if (finished && !saved.Failed) return TJetRollbackCase::Finished;
  if (untouched) return TJetRollbackCase::Untouched;
  if (state == TRollbackState::HeaderOnly) {
    why = firstChanged >= 0 ? ::Format("page %d", firstChanged) : ::Format("its size %d", size);
    return TJetRollbackCase::Damaged;
  }
  return between ? TJetRollbackCase::Unfinished : TJetRollbackCase::Foreign;
}

void TJetPageChannel::PutBack(TFile& file, const TJetRollback& saved) {
  for (const auto& [n, image] : saved.Pages)
    file.WriteAt(static_cast<int64_t>(n) * saved.PageSize, image.data(), static_cast<int64_t>(image.size()));
  if (file.Size() != saved.OriginalSize) file.SetSize(saved.OriginalSize);
  file.Flush();
}

void TJetPageChannel::RemoveRollbackFile(const std::string& name) {
  RemoveFile(name);
  FlushDirectoryOf(name);
}

bool TJetPageChannel::HasRollbackMagic(const std::string& fileName) {
  const std::string name = RollbackFileName(fileName);
  // What is no file of its own is not waited for: the open refuses it.
  if (!OwnFile(NameEntryAt(name))) return false;
  try {
    TFile file(name, TFileAccess::ReadOnly, TFileShare::None);
    uint8_t magic[sizeof RollbackMagic] = {};
    return file.ReadAt(0, magic, sizeof magic) == static_cast<int64_t>(sizeof magic) &&
           std::memcmp(magic, RollbackMagic, sizeof magic) == 0;
  } catch (const EStreamError&) {
    return false;  // removed meanwhile
  }
}

bool TJetPageChannel::HasUnfinishedCommit(TFile& file) {
  std::string why;
  return Examine(file, why) == TJetRollbackCase::Unfinished;
}

void TJetPageChannel::Recover(TFile& file, const std::function<void()>& beforeRemoval) {
  const std::string name = RollbackFileName(file.FileName());
  TJetRollback saved;
  std::string why;
  switch (Examine(file, why, &saved)) {
    case TJetRollbackCase::None:
      return;
    case TJetRollbackCase::Incomplete:
    case TJetRollbackCase::Untouched:
    case TJetRollbackCase::Finished:
      // The file is in a committed state; a reader leaves the rollback file
      // to the next writer.
      if (file.CanWrite()) {
        if (beforeRemoval) beforeRemoval();
        RemoveRollbackFile(name);
      }
      return;
    case TJetRollbackCase::Foreign:
      throw EJetError(::Format("Rollback file \"%s\" does not match the database file \"%s\": %s; it was left "
                               "by a commit of another file, or of this one before later commits. The open is "
                               "refused and neither file was changed",
                               name, file.FileName(), why));
    case TJetRollbackCase::Unchecked:
      throw EJetError(::Format("Rollback file \"%s\" beside the database file \"%s\" was written by an earlier "
                               "version and cannot be checked against it: the open is refused and neither file was "
                               "changed; the rollback file must not be applied",
                               name, file.FileName()));
    case TJetRollbackCase::Damaged:
      throw EJetError(::Format("Rollback file \"%s\" is damaged, and the database file \"%s\" already holds part "
                               "of the commit it records (%s): the open is refused; the rollback file must not be "
                               "deleted",
                               name, file.FileName(), why));
    case TJetRollbackCase::Unfinished:
      break;
  }
  if (!file.CanWrite())
    throw EJetError(::Format("Unfinished commit: the rollback file \"%s\" cannot be applied: this process cannot "
                             "write the database file \"%s\"; a connection that can write it must apply it first",
                             name, file.FileName()));
  PutBack(file, saved);
  if (beforeRemoval) beforeRemoval();
  RemoveRollbackFile(name);
}

// ---------------------------------------------------------------------------
// TJetPageChannel

TJetPageChannel::~TJetPageChannel() {
  // A cleared rollback file goes with the channel; one still pending (a
  // failed commit that could not put the file back) stays for the next open.
  // In a forked child the rollback file is the parent's: it stays, and the
  // child only closes its descriptor.
  if (!FRollbackFile || FRollbackPending || (FRollbackFile->IsOpen() && !FRollbackFile->OpenedHere())) return;
  FRollbackFile->Close();
  try {
    // Only the one it made: another connection's, at the same name, stays.
    const TNameEntry entry = NameEntryAt(FRollbackFileName);
    if (entry.Kind == TNameEntry::File && entry.Identity == FRollbackIdentity) RemoveFile(FRollbackFileName);
  } catch (...) {
    // Left behind, it is ignored, and the next writer removes it.
  }
}

TJetPageChannel::TJetPageChannel(TFile& file, TJetFormat& format)
    : FFile(file),
      FFormat(format),
      FJournal(format.PageSize),
      FFileSize(file.Size()),
      FRollbackFileName(RollbackFileName(file.FileName())),
      FFileState(file.State()) {}

std::string TJetPageChannel::FileChange() {
  // The file at the name, when it is the open one, tells the open one's
  // state too: one look at the name answers.
  const std::optional<TFileState> left = FFileState ? FFileState : FFile.State();
  const std::optional<TFileState> atName = FileStateAt(FFile.FileName());
  if (!left || !atName || left->Identity != atName->Identity) return "replaced or removed";
  if (*atName == *left) return std::string();
  // The change time alone moved: a change of metadata, unless the pages
  // read from the file say it was rewritten.
  if (!atName->SameContentStamp(*left) || !HeldPagesInFile()) return "changed by another program";
  FFileState = atName;
  return std::string();
}

void TJetPageChannel::NotePageInFile(int32_t n, const uint8_t* image, bool written) {
  const auto at = static_cast<size_t>(n);
  // A page read again keeps the hash of its first read: only this channel's
  // commits change the file while it is kept, and a page another program
  // rewrote between the two reads must still differ from it. (The bits
  // answer that without a look at the hashes, which are far larger.)
  if (!written && at / 64 < FPageHashed.size() && (FPageHashed[at / 64] >> (at % 64) & 1)) return;
  if (at >= FPageHashes.size()) {
    // (Grown by half at least: a scan notes its pages one after the other.)
    FPageHashes.resize(std::max(at + 1, FPageHashes.size() + FPageHashes.size() / 2));
    FPageHashed.resize(FPageHashes.size() / 64 + 1);
  }
  FPageHashes[at] = PageHash(image, FFormat.PageSize);
  FPageHashed[at / 64] |= uint64_t{1} << (at % 64);
}

bool TJetPageChannel::HeldPagesInFile() const {
  TBytes image(static_cast<size_t>(FFormat.PageSize));
  for (size_t n = 0; n < FPageHashes.size(); ++n) {
    if (!(FPageHashed[n / 64] >> (n % 64) & 1)) continue;
    const int64_t got = FFile.ReadAt(static_cast<int64_t>(n) * FFormat.PageSize, image.data(), FFormat.PageSize);
    if (got != FFormat.PageSize || PageHash(image.data(), FFormat.PageSize) != FPageHashes[n]) return false;
  }
  return true;
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::CreateBuffer(int32_t size, TJetByteOrder order) {
  return std::make_unique<TJetByteBuffer>(size, order);
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::NewPageBuffer() const {
  return CreatePageBuffer(FFormat.PageSize);
}

std::unique_ptr<TJetByteBuffer> TJetPageChannel::NarrowBuffer(const TJetByteBuffer& buffer,
                                                              int32_t start, int32_t end) {
  if (start < 0 || end < start || end > buffer.Size())
    throw EJetError(::Format("Invalid row bounds %d to %d", start, end));
  std::unique_ptr<TJetByteBuffer> out;
  NarrowBufferInto(buffer, start, end, out);
  return out;
}

void TJetPageChannel::RowBoundsError(int32_t start, int32_t end) {
  throw EJetError(::Format("Invalid row bounds %d to %d", start, end));
}

void TJetPageChannel::ExtendPageBuffer(std::unique_ptr<TJetByteBuffer>& buffer) const {
  int32_t keep = buffer->Limit();
  auto out = std::make_unique<TJetByteBuffer>(buffer->Size() + FFormat.PageSize - 8, buffer->ByteOrder);
  std::memcpy(out->Data(), buffer->Data(), static_cast<size_t>(keep));
  out->SetPosition(keep);
  buffer = std::move(out);
}

int32_t TJetPageChannel::PageCount(int64_t size) const {
  return static_cast<int32_t>(std::min<int64_t>(size / FFormat.PageSize, 0x7FFFFFFF));
}

void TJetPageChannel::ValidatePageNumber(int32_t n) const {
  if (n < 0) throw EJetError(::Format("Invalid page number %d", n));
  if (n >= PageCount()) ThrowBeyondEnd(n, FFileSize);
}

void TJetPageChannel::ThrowBeyondEnd(int32_t n, int64_t fileEnd) const {
  NotePastEnd(n);
  throw EJetError(BeyondEndText(n, fileEnd));
}

std::string TJetPageChannel::BeyondEndText(int32_t n, int64_t fileEnd) const {
  // A page the file does not wholly hold is never read as empty: the file
  // lost its end, or a page number in it is wrong; either way it is damaged.
  const int32_t cutPage = PageCount(fileEnd);
  if (fileEnd % FFormat.PageSize != 0 && n == cutPage)
    return ::Format("Database file damaged: cut short at byte %d, inside page %d", fileEnd, n);
  if (fileEnd % FFormat.PageSize != 0)
    return ::Format("Database file damaged: cut short at byte %d, inside page %d; page %d is beyond its end",
                    fileEnd, cutPage, n);
  return ::Format("Database file damaged: page %d is beyond its end at byte %d (%d pages of %d bytes); "
                  "the file is cut short, or a page number in it is wrong",
                  n, fileEnd, cutPage, FFormat.PageSize);
}

void TJetPageChannel::ApplyHeaderMask(TJetByteBuffer& buffer) const {
  const uint8_t* mask = FFormat.HeaderMask();
  int32_t end = std::min(FFormat.MaskOffset + FFormat.HeaderMaskSize, buffer.Size());
  for (int32_t i = FFormat.MaskOffset; i < end; ++i) buffer.Data()[i] ^= mask[i - FFormat.MaskOffset];
}

void TJetPageChannel::ReadHeaderPage(TJetByteBuffer& buffer) {
  buffer.Resize(std::max(buffer.Size(), FFormat.PageSize));
  int64_t got = FFile.ReadAt(0, buffer.Data(), FFormat.PageSize);
  buffer.SetPosition(static_cast<int32_t>(got));
  buffer.Flip();
  if (got < FFormat.PageSize) ThrowBeyondEnd(0, got);
  NotePageInFile(0, buffer.Data());
  ApplyHeaderMask(buffer);
}

#ifndef NDEBUG
void TJetPageChannel::PeekPage(TJetByteBuffer& buffer, int32_t n) const {
  if (n != 0) ValidatePageNumber(n);
  if (buffer.Size() < FFormat.PageSize) buffer.Resize(FFormat.PageSize);
  buffer.Clear();
  // The header page is never written: always the file's.
  int64_t got = n == 0 ? 0 : FJournal.ReadPage(n, buffer);
  if (got == 0 && n != 0 && FUnrestored) got = ReadUnrestored(n, buffer);
  if (got == 0) {
    got = FFile.ReadAt(static_cast<int64_t>(n) * FFormat.PageSize, buffer.Data(), FFormat.PageSize);
    buffer.SetPosition(static_cast<int32_t>(got));
  }
  buffer.Flip();
  if (got < FFormat.PageSize) ThrowBeyondEnd(n, static_cast<int64_t>(n) * FFormat.PageSize + got);
  if (n == 0) ApplyHeaderMask(buffer);
}
#endif

void TJetPageChannel::ReadPage(TJetByteBuffer& buffer, int32_t n, TJetPageCopies copies) {
#ifndef NDEBUG
  if (QuietReads > 0) return PeekPage(buffer, n);
#endif
  if (n == 0) {
    ReadHeaderPage(buffer);
    return;
  }
  ValidatePageNumber(n);
  ++FReadCount;
  if (buffer.Size() < FFormat.PageSize) buffer.Resize(FFormat.PageSize);
  buffer.Clear();
  int64_t got = FJournal.ReadPage(n, buffer);
  if (got == 0 && FUnrestored) got = ReadUnrestored(n, buffer);
  if (got == 0) {
    if (ReadCopy(n, buffer, copies)) {
      buffer.Flip();
      return;
    }
    got = FFile.ReadAt(static_cast<int64_t>(n) * FFormat.PageSize, buffer.Data(), FFormat.PageSize);
    buffer.SetPosition(static_cast<int32_t>(got));
    if (got == FFormat.PageSize) {
      NotePageInFile(n, buffer.Data());
      if (copies == TJetPageCopies::Statement)
        KeepStatementCopy(n, buffer);
      else if (copies == TJetPageCopies::SecondRead && ReadBefore(n))
        KeepCopy(n, buffer);
    }
  }
  buffer.Flip();
  // (The file lost its end since it was opened.)
  if (got < FFormat.PageSize) ThrowBeyondEnd(n, static_cast<int64_t>(n) * FFormat.PageSize + got);
}

int32_t TJetPageChannel::ReadUnrestored(int32_t n, TJetByteBuffer& buffer) const {
  auto it = FUnrestored->Pages.find(n);
  if (it == FUnrestored->Pages.end()) return 0;
  std::memcpy(buffer.Data(), it->second.data(), it->second.size());
  buffer.SetPosition(static_cast<int32_t>(it->second.size()));
  return static_cast<int32_t>(it->second.size());
}

bool TJetPageChannel::ReadCopy(int32_t n, TJetByteBuffer& buffer, TJetPageCopies copies) {
  if (!FStatementCopies.empty()) {
    auto kept = FStatementCopies.find(n);
    if (kept != FStatementCopies.end()) {
      if (kept->second.Stamp == PageStamp(n)) {
        std::memcpy(buffer.Data(), kept->second.Bytes.data(), kept->second.Bytes.size());
        buffer.SetPosition(static_cast<int32_t>(kept->second.Bytes.size()));
        return true;
      }
      FStatementCopies.erase(kept);
    }
  }
  // (A page read once looks up no read copy: the file holds what it would.)
  if (copies != TJetPageCopies::SecondRead) return false;
  auto found = FReadCopyOf.find(n);
  if (found == FReadCopyOf.end()) return false;
  auto copy = found->second;
  if (copy->Stamp != PageStamp(n)) {
    FReadCopyOf.erase(found);
    FReadCopies.erase(copy);
    return false;
  }
  std::memcpy(buffer.Data(), copy->Bytes.data(), copy->Bytes.size());
  buffer.SetPosition(static_cast<int32_t>(copy->Bytes.size()));
  FReadCopies.splice(FReadCopies.begin(), FReadCopies, copy);
  return true;
}

bool TJetPageChannel::ReadBefore(int32_t n) {
  const size_t word = static_cast<size_t>(n) / 64;
  const uint64_t bit = uint64_t{1} << (static_cast<size_t>(n) % 64);
  if (word >= FReadBefore.size()) FReadBefore.resize(word + 1);
  const bool before = (FReadBefore[word] & bit) != 0;
  FReadBefore[word] |= bit;
  return before;
}

void TJetPageChannel::KeepCopy(int32_t n, const TJetByteBuffer& buffer) {
  if (FReadCopies.size() >= ReadCopyBytes / static_cast<size_t>(FFormat.PageSize)) {
    // The least recently used copy's storage serves the new one.
    FReadCopyOf.erase(FReadCopies.back().Page);
    FReadCopies.splice(FReadCopies.begin(), FReadCopies, std::prev(FReadCopies.end()));
  } else {
    FReadCopies.emplace_front();
  }
  TReadCopy& copy = FReadCopies.front();
  copy.Page = n;
  copy.Stamp = PageStamp(n);
  copy.Bytes.assign(buffer.Data(), buffer.Data() + FFormat.PageSize);
  FReadCopyOf[n] = FReadCopies.begin();
}

void TJetPageChannel::KeepStatementCopy(int32_t n, const TJetByteBuffer& buffer) {
  if (FStatementCopies.size() >= ReadCopyBytes / static_cast<size_t>(FFormat.PageSize)) return;
  TReadCopy& copy = FStatementCopies[n];
  copy.Page = n;
  copy.Stamp = PageStamp(n);
  copy.Bytes.assign(buffer.Data(), buffer.Data() + FFormat.PageSize);
}

void TJetPageChannel::CheckWriteInProgress() const {
  if (!IsWriting()) throw EJetError("No write operation in progress");
}

void TJetPageChannel::WritePage(TJetByteBuffer& buffer, int32_t n, int32_t offset) {
  CheckWriteInProgress();
  ValidatePageNumber(n);
  // The header page is never written: every reader takes it from the file.
  ACCESS_ASSERT_MSG(n != 0, "Header page write");
  // The changed part, from offset to the buffer's limit, must end inside
  // the page.
  buffer.Rewind();
  int64_t size = static_cast<int64_t>(offset) + std::max(0, buffer.Limit() - offset);
  if (offset < 0 || size > FFormat.PageSize || buffer.Limit() > FFormat.PageSize)
    throw EJetError(::Format("Page buffer is too large, size %d", std::max<int64_t>(size, buffer.Limit())));
  PageChanged(n);
  FJournal.WritePage(n, buffer);
}

void TJetPageChannel::WritePageBeneath(TJetByteBuffer& buffer, int32_t n) {
  CheckWriteInProgress();
  ValidatePageNumber(n);
  ACCESS_ASSERT_MSG(n != 0, "Header page write");
  buffer.Rewind();
  if (buffer.Limit() > FFormat.PageSize)
    throw EJetError(::Format("Page buffer is too large, size %d", buffer.Limit()));
  PageChanged(n);
  FJournal.WritePageBeneath(n, buffer);
}

int32_t TJetPageChannel::AllocateNewPage() {
  CheckWriteInProgress();
  if (FFileSize >= FFormat.MaxDatabaseSize)
    throw EJetError(::Format("Database is at maximum size %d", FFormat.MaxDatabaseSize));
  if (FFileSize % FFormat.PageSize != 0)
    throw EJetError(::Format("Database corrupted, file size %d is not multiple of page size %d",
                           FFileSize, FFormat.PageSize));
  int32_t n = PageCount();
  // The file names a page at or beyond n, which the new page would be, or
  // become: refused rather than give a lost page new contents.
  if (FPastEndNamed >= n) throw EJetError(BeyondEndText(FPastEndNamed) + "; no page is appended in its place");
  TJetByteBuffer zero(FFormat.PageSize);
  PageChanged(n);
  FJournal.WritePage(n, zero);
  FFileSize += FFormat.PageSize;
  if (OnPageAllocated) OnPageAllocated(n);
  return n;
}

void TJetPageChannel::DeallocatePage(int32_t n) {
  CheckWriteInProgress();
  ValidatePageNumber(n);
  ACCESS_ASSERT_MSG(n != 0, "Header page release");
  TJetByteBuffer zero(FFormat.PageSize);
  PageChanged(n);
  FJournal.WritePage(n, zero);
  if (OnPageReleased) OnPageReleased(n);
}

void TJetPageChannel::CheckState() const {
  ACCESS_ASSERT_MSG(FWriteCount >= 0, "Page channel: write operations below zero");
  ACCESS_ASSERT_MSG(FWriteCount > 0 || (FJournal.Count() == 0 && !FJournal.InSavepoint()),
                    "Page channel: journal images or savepoints outside a write operation");
}

void TJetPageChannel::StartWrite() {
  CheckState();
  if (FBroken) throw EJetError("A commit failed to write the database file; it accepts no further writes");
  if (FJournal.Count() > 0) throw EJetError("Page cache is not empty");
  ++FWriteCount;
}

void TJetPageChannel::WriteJournalToFile() {
  CheckWriteInProgress();
  if (FJournal.Count() == 0) return;
  // Refused before anything is written: the write operation stays as it
  // was, to be committed once the name is free, or rolled back. Taken
  // already when the commit was checked (CheckCommitName) in the same
  // write operation: the name is this channel's file since.
  if (!FRollbackNameTaken) TakeRollbackName();
  FRollbackNameTaken = false;
  // The state the commit starts from, where the file is as this channel
  // left it.
  const std::optional<TFileState> from = OpenFileAsLeft() ? FFileState : std::nullopt;
  TFileStateNote note{*this};
  TJetRollback saved;
  // The pages the commit writes over, with the hashes of the images they
  // hold as it begins (the images the rollback file saves): what a link of
  // the kept answers compares with what an answer saw.
  TJetPageHashes replaced;
  bool touched = false;
  try {
    if (!FFile.CanWrite()) throw EWriteError("Stream write error");
    // The original images of the pages the commit overwrites, and the
    // file's size, reach the disk before the first of those pages changes.
    // With them go a hash of every sector of both images and the new size,
    // by which the next open tells how far the commit got.
    saved.PageSize = FFormat.PageSize;
    saved.OriginalSize = saved.NewSize = FFile.Size();
    if (from) replaced.reserve(FJournal.Images().size());
    const std::vector<int32_t> numbers = FJournal.PageNumbers();
    for (int32_t n : numbers) {
      int64_t offset = static_cast<int64_t>(n) * FFormat.PageSize;
      TJetRollback::TSectors& sectors = saved.Sectors[n];
      HashSectors(FJournal.Images().at(n).data(), FFormat.PageSize, sectors.Written);
      if (offset >= saved.OriginalSize) {
        saved.NewSize = std::max(saved.NewSize, offset + FFormat.PageSize);
        continue;
      }
      TBytes& original = saved.Pages[n];
      original.assign(static_cast<size_t>(FFormat.PageSize), 0);
      FFile.ReadAt(offset, original.data(), FFormat.PageSize);
      HashSectors(original.data(), FFormat.PageSize, sectors.Saved);
      if (from) replaced.emplace_back(n, PageHash(original.data(), FFormat.PageSize));
    }
    WriteRollbackFile(saved);
    // Appended pages first: a file that cannot grow (a full disk, a size
    // limit) fails the commit before any page it had is touched.
    for (bool appended : {true, false}) {
      for (int32_t n : numbers) {
        int64_t offset = static_cast<int64_t>(n) * FFormat.PageSize;
        if ((offset >= saved.OriginalSize) != appended) continue;
        const TBytes& image = FJournal.Images().at(n);
        touched = true;
        FFile.WriteAt(offset, image.data(), static_cast<int64_t>(image.size()));
      }
    }
    FFile.Flush();
    for (int32_t n : numbers) NotePageInFile(n, FJournal.Images().at(n).data(), true);
    ClearRollbackFile();
  } catch (Exception& e) {
    if (UndoFailedCommit(std::move(saved), touched)) {
      e.SetMessage(e.Message() + "; " + LostCommitNote);
    } else {
      e.SetMessage(e.Message() +
                   "; the database file could not be put back and its rollback file could not be marked: the "
                   "next open may find this commit in the file; the transaction is lost to this connection, "
                   "which accepts no further writes");
      e.SetMayHaveTakenEffect();
    }
    FFailedCommit = e.Message();
    throw;
  } catch (...) {
    UndoFailedCommit(std::move(saved), touched);
    FFailedCommit = std::string("A commit failed to write the database file; ") + LostCommitNote;
    throw;
  }
  // The pages the commit wrote, with their hashes, before the journal
  // lets go of them.
  TJetPageHashes written;
  if (from) {
    written.reserve(FJournal.Images().size());
    for (const auto& [n, image] : FJournal.Images())
      if (const auto at = static_cast<size_t>(n); at < FPageHashes.size() && (FPageHashed[at / 64] >> (at % 64) & 1))
        written.emplace_back(n, FPageHashes[at]);
    std::sort(written.begin(), written.end());
  }
  FJournal.Clear();
  FFileState = FFile.State();
  if (from && FFileState && from->Identity == FFileState->Identity && !(*from == *FFileState)) {
    try {
      TJetKeptAnswers::NoteOwnCommit(*from, *FFileState, std::move(written), std::move(replaced));
    } catch (...) {
      // (Only what other connections may skip reading is lost.)
    }
  }
}

TJetPageHashes TJetPageChannel::HeldPageHashes() const {
  TJetPageHashes held;
  for (size_t n = 0; n < FPageHashes.size(); ++n)
    if (FPageHashed[n / 64] >> (n % 64) & 1) held.emplace_back(static_cast<int32_t>(n), FPageHashes[n]);
  return held;
}

bool TJetPageChannel::PagesHold(const TJetPageHashes& pages) const {
  // Runs of neighbouring pages read at once.
  constexpr size_t RunPages = 64;
  const size_t pageSize = static_cast<size_t>(FFormat.PageSize);
  TBytes run(RunPages * pageSize);
  for (size_t i = 0; i < pages.size();) {
    size_t j = i + 1;
    while (j < pages.size() && j - i < RunPages && pages[j].first == pages[j - 1].first + 1) ++j;
    const int64_t want = static_cast<int64_t>((j - i) * pageSize);
    if (FFile.ReadAt(static_cast<int64_t>(pages[i].first) * FFormat.PageSize, run.data(), want) != want)
      return false;
    for (size_t k = i; k < j; ++k)
      if (PageHash(run.data() + (k - i) * pageSize, FFormat.PageSize) != pages[k].second) return false;
    i = j;
  }
  return true;
}

bool TJetPageChannel::UndoFailedCommit(TJetRollback&& saved, bool touched) noexcept {
  // No later write operation of this channel may build on the file.
  FBroken = true;
  // Which image the file holds of a page the commit wrote is not known:
  // the next read of it notes what it finds.
  for (const auto& [n, image] : FJournal.Images())
    if (const auto at = static_cast<size_t>(n); at < FPageHashes.size())
      FPageHashed[at / 64] &= ~(uint64_t{1} << (at % 64));
  if (!touched) {
    // The file is as it was: a rollback file written whole says so too.
    try {
      if (FRollbackPending) ClearRollbackFile();
    } catch (...) {
    }
    return true;
  }
  // The file may be half updated: it gets its original pages and size back.
  try {
    PutBack(FFile, saved);
  } catch (...) {
    // Pages may hold the new images, all of them even: the mark tells the
    // next open to put them back. Until then this channel reads the
    // saved images in their place.
    try {
      FUnrestored = std::make_unique<TJetRollback>(std::move(saved));
      MarkRollbackFile();
      return true;
    } catch (...) {
      return false;
    }
  }
  try {
    ClearRollbackFile();
  } catch (...) {
    // It finds the file untouched: the next writer removes it.
  }
  return true;
}

void TJetPageChannel::FinishWrite() {
  CheckState();
  FRollbackNameTaken = false;
  // A rollback drops journal images that holders may have decoded.
  if (FJournal.Count() > 0) AllPagesChanged();
  FJournal.Clear();
  if (FWriteCount > 0) --FWriteCount;
}

void TJetPageChannel::StartSavepoint() {
  CheckState();
  CheckWriteInProgress();
  FJournal.StartSavepoint(FFileSize);
}

void TJetPageChannel::ReleaseSavepoint() {
  CheckState();
  ACCESS_ASSERT_MSG(FJournal.InSavepoint(), "No savepoint to release");
  FJournal.ReleaseSavepoint();
}

void TJetPageChannel::RollbackToSavepoint() {
  CheckState();
  ACCESS_ASSERT_MSG(FJournal.InSavepoint(), "No savepoint to roll back to");
  FRestored.clear();
  FFileSize = FJournal.RollbackToSavepoint(&FRestored);
  ++FChangeCount;
  for (int32_t n : FRestored) PageChanged(n);
}

void TJetPageChannel::ResetFileSize() {
  AllPagesChanged();
  FFileSize = FUnrestored ? FUnrestored->OriginalSize : FFile.Size();
}

