/*
 * Moves bytes between callers and either a growable heap block or a POSIX file descriptor. The
 * checked transfers and the chunked copy of TStream rest on the virtual Read, Write and Seek, so
 * they serve both kinds of stream. In the memory stream every growth passes through SetCapacity,
 * which keeps FSize at or below FCapacity, while FPosition may lie beyond FSize until a write
 * fills the gap. The file stream keeps no position of its own: the descriptor holds it, and system
 * errors become exceptions.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace {
// The first two serve both as the whole message of a short transfer and as the prefix of a system
// error text.
const char* const SReadError = "Stream read error";
const char* const SWriteError = "Stream write error";
const char* const SMemoryStreamError = "Out of memory while expanding memory stream";
const char* const SInvalidPosition = "Invalid stream position";
constexpr int64_t MaxInt64 = std::numeric_limits<int64_t>::max();

std::string ErrnoText(int err) { return std::strerror(err); }
}  // namespace

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::Size() {
  // The end is found by moving there, so the old position is taken first and restored last. Both
  // streams below override this with an answer that does not move the position.
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A count of 0 never reaches Read, so the buffer may then be null.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    // A caller whose computed length happens to be 0 gets the whole source, not an empty copy.
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) throw EReadError(SReadError);
  constexpr int64_t ChunkSize = 65536;
  // The buffer is no larger than the copy needs; 150000 bytes travel as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, ChunkSize)));
  int64_t left = count;
  while (left > 0) {
    int64_t n = std::min(left, ChunkSize);
    // When the source ends early this raises, and the chunks already written stay in this stream.
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position at or past the end is no error, it reads nothing.
  if (count <= 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Tested by subtraction, because FPosition + count could overflow a signed integer.
  if (count > MaxInt64 - FPosition) throw EStreamError(SMemoryStreamError);
  int64_t end = FPosition + count;
  if (end > FSize) {
    // Grow may move the block, so it comes before any pointer into FMemory is taken. If it raises,
    // size and position are unchanged.
    Grow(end);
    // A gap left by seeking past the end reads as zeros.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? FPosition : FSize);
  // The base is never negative, so only a positive offset can overflow. A position beyond FSize is
  // accepted and allocates nothing.
  if ((offset > 0 && base > MaxInt64 - offset) || base + offset < 0)
    throw EStreamError(SInvalidPosition);
  FPosition = base + offset;
  return FPosition;
}

void TMemoryStream::Grow(int64_t needed) {
  if (needed <= FCapacity) return;
  // Grow by half again, at least to what is needed.
  int64_t capacity = FCapacity > MaxInt64 / 3 ? needed : std::max(needed, FCapacity + FCapacity / 2);
  // The floor spares small streams repeated reallocation: a first write of 10 bytes reserves 256,
  // and byte 257 raises that to 384.
  SetCapacity(std::max<int64_t>(capacity, 256));
}

void TMemoryStream::SetCapacity(int64_t capacity) {
  // Raising the request to FSize means content is never cut; a request of 0 therefore trims the
  // block to the content.
  capacity = std::max(capacity, FSize);
  if (capacity == FCapacity) return;
  if (static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max() / 2)
    throw EStreamError(SMemoryStreamError);
  std::unique_ptr<uint8_t[]> memory;
  if (capacity > 0) {
    memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (!memory) throw EStreamError(SMemoryStreamError);
    if (FSize > 0) std::memcpy(memory.get(), FMemory.get(), static_cast<size_t>(FSize));
  }
  // The old block is replaced only after the new one is allocated and filled, so a failed
  // allocation leaves the stream as it was.
  FMemory = std::move(memory);
  FCapacity = capacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(SInvalidPosition);
  if (newSize > FSize) {
    Grow(newSize);
    // Shrinking keeps the block, so bytes of earlier content may still lie here and must be
    // cleared.
    std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(newSize - FSize));
  }
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FMemory.reset();
  FSize = FPosition = FCapacity = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  // Sized before reading: a source that raises part way leaves the new size with incomplete
  // content.
  SetSize(size);
  if (size > 0) source.ReadBuffer(FMemory.get(), size);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
  // FPosition plays no part and does not move.
  if (FSize > 0) dest.WriteBuffer(FMemory.get(), FSize);
}

// ---------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights)
    : FFileName(fileName) {
  // All eight high bits must be set, which leaves the low byte free for a share mode.
  bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 0x0003) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
  }
  const char* what = create ? "Unable to create file \"%s\": %s" : "Unable to open file \"%s\": %s";
  // The name goes to the system as it stands: one with an embedded NUL
  // would name another file.
  if (fileName.find('\0') != std::string::npos)
    throw EFOpenError(Format(what, fileName, ErrnoText(EINVAL)));
  int handle;
  do {
    // The rights matter only when the file is created, and the process umask narrows them.
    handle = ::open(fileName.c_str(), flags, static_cast<mode_t>(rights));
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) throw EFOpenError(Format(what, fileName, ErrnoText(errno)));

  struct stat st;
  // The system lets a directory be opened for reading, so it has to be refused here.
  if (::fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(handle);
    throw EFOpenError(Format(what, fileName, ErrnoText(EISDIR)));
  }
  int share = mode & 0x00F0;
  int lock = share == fmShareExclusive ? LOCK_EX : (share == fmShareDenyWrite ? LOCK_SH : 0);
  if (lock != 0) {
    int rc;
    do {
      // LOCK_NB makes a held lock fail at once instead of waiting for its owner.
      rc = ::flock(handle, lock | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
      // Saved because close may change errno.
      int err = errno;
      ::close(handle);
      throw EFOpenError(Format(what, fileName, ErrnoText(err)));
    }
    // Any other lock failure (a file system without locks) leaves the file
    // open without a lock.
  }
  // The destructor does not run when a constructor throws, so the failing paths above close the
  // handle themselves.
  FHandle = handle;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // One read may return fewer bytes than asked, so the loop goes on until the count is met or
    // the file ends; large requests go in pieces of 1 GiB.
    size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
    ssize_t n = ::read(FHandle, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError(Format("%s: %s", SReadError, ErrnoText(errno)));
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
    ssize_t n = ::write(FHandle, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(Format("%s: %s", SWriteError, ErrnoText(errno)));
    }
    // Ends the loop with a short count, which WriteBuffer turns into EWriteError.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0) {
    if (errno == EINVAL) throw EStreamError(SInvalidPosition);
    throw EStreamError(Format("%s: %s", SInvalidPosition, ErrnoText(errno)));
  }
  return result;
}

int64_t TFileStream::Size() {
  // Asks the descriptor, so the position stays put.
  struct stat st;
  if (::fstat(FHandle, &st) != 0) RaiseLastOSError("fstat");
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  // Seeking first rejects a negative size before the file is touched.
  Seek(newSize, soBeginning);
  int rc;
  do {
    rc = ::ftruncate(FHandle, static_cast<off_t>(newSize));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw EStreamError(Format("Stream size change error: %s", ErrnoText(errno)));
}
