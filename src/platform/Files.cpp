#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace {

std::string OpenError(const std::string& name, int err) {
  return Format("Unable to open file \"%s\": %s", name, std::strerror(err));
}

// Takes a whole-file lock bound to the open file description; returns errno
// or 0.
int LockWholeFile(int fd, short type) {
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
#ifdef F_OFD_SETLK
  if (fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
  return errno;
#else
  int op = (type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (flock(fd, op) == 0) return 0;
  return errno;
#endif
}

}  // namespace

TFile::TFile(const std::string& fileName, TFileAccess access, TFileShare share) {
  Open(fileName, access, share);
}

TFile::~TFile() { Close(); }

void TFile::Open(const std::string& fileName, TFileAccess access, TFileShare share) {
  Close();
  int flags = (access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(fileName.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFOpenError(OpenError(fileName, errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw EFOpenError(OpenError(fileName, err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError(OpenError(fileName, EISDIR));
  }
  if (share != TFileShare::None) {
    int err;
    if (share == TFileShare::Exclusive && access == TFileAccess::ReadOnly) {
      // An exclusive lock needs a descriptor open for writing. When the
      // file allows that, the exclusive lock is taken on such a descriptor
      // (which this object still uses for reading only); a file that cannot
      // be opened for writing gets a shared lock, which keeps writers out.
      int wfd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
      if (wfd >= 0) {
        ::close(fd);
        fd = wfd;
        err = LockWholeFile(fd, F_WRLCK);
      } else {
        err = LockWholeFile(fd, F_RDLCK);
      }
    } else {
      err = LockWholeFile(fd, share == TFileShare::Exclusive ? F_WRLCK : F_RDLCK);
    }
    if (err != 0) {
      ::close(fd);
      if (err == EACCES) err = EAGAIN;
      throw EFOpenError(OpenError(fileName, err));
    }
  }
  FHandle = fd;
  FAccess = access;
  FFileName = fileName;
}

void TFile::Close() noexcept {
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
}

int64_t TFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (FHandle < 0) throw EReadError("Stream read error");
  int64_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(FHandle, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Stream read error");
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

void TFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (FHandle < 0 || FAccess != TFileAccess::ReadWrite) throw EWriteError("Stream write error");
  int64_t done = 0;
  auto* p = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(FHandle, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error");
    }
    done += n;
  }
}

int64_t TFile::Size() const {
  struct stat st;
  if (FHandle < 0 || fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

void TFile::SetSize(int64_t size) {
  if (FHandle < 0 || ::ftruncate(FHandle, size) != 0) throw EWriteError("Stream write error");
}

void TFile::Flush() {
  if (FHandle >= 0 && FAccess == TFileAccess::ReadWrite && ::fsync(FHandle) != 0)
    throw EWriteError("Stream write error");
}

bool FileExists(const std::string& fileName) {
  struct stat st;
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
