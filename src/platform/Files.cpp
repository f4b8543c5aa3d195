#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __APPLE__
#include <sys/mount.h>
#else
#include <sys/vfs.h>
#endif
#include <time.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Threads.h"

namespace {

std::atomic<int64_t> FileWrites{0};
std::atomic<int64_t> FileWriteKillPoint{0};
std::function<void(const TFileChange&)> FileChangeRecorder;
std::atomic<int64_t> FileCalls{0};
std::atomic<int64_t> FileFailurePoint{0};
std::atomic<int64_t> FileFailureCount{0};
std::atomic<int> FileFailureError{0};

// Counts one file call; the error it is to fail with from the failure
// point on, else 0. A full disk fails no read.
int FileCallFailure(bool read) {
  int64_t n = ++FileCalls;
  int64_t k = FileFailurePoint.load();
  int64_t count = FileFailureCount.load();
  if (k <= 0 || n < k || (count > 0 && n >= k + count)) return 0;
  int err = FileFailureError.load();
  return read && err == ENOSPC ? 0 : err;
}

// Counts one change to a file, and ends the process at the kill point.
void CountFileWrite() {
  int64_t n = ++FileWrites;
  int64_t k = FileWriteKillPoint.load();
  if (k > 0 && n >= k) ::kill(::getpid(), SIGKILL);
}

// Hands a change made to the recorder, when one is set.
void RecordFileChange(TFileChange::TKind kind, const std::string& name, int64_t offset = 0,
                      const void* bytes = nullptr, int64_t count = 0) {
  if (!FileChangeRecorder) return;
  TFileChange change;
  change.Kind = kind;
  change.Name = name;
  change.Offset = offset;
  if (count > 0) change.Bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  FileChangeRecorder(change);
}

// Opens without waiting (a FIFO would wait for its other end) and keeps only
// a regular file; the descriptor then blocks as usual. Returns -1 with errno
// set, ENODEV standing for "not a regular file".
int OpenRegularFile(const std::string& fileName, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = ENODEV;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// "Unable to open file "<name>": <reason>" or the like of another action.
std::string OpenFailure(const char* what, const std::string& name, int err) {
  return Format(what, name, err == ENODEV ? std::string("Not a regular file") : std::string(std::strerror(err)));
}

const char* const OpenText = "Unable to open file \"%s\": %s";
const char* const LockedText = "it is open in another connection or process";

// "Stream write error: <reason>" of a failed system call.
[[noreturn]] void RaiseWriteError(int err) {
  throw EWriteError(Format("Stream write error: %s", std::strerror(err)));
}

TFileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// ACCESS_TEST_FILE_TIMES=seconds (read once, for tests) takes file times at
// whole seconds, as file systems without nanoseconds give them: the racy
// look is then met on any file system.
bool WholeSecondTimes() {
  static const bool whole = [] {
    const char* v = std::getenv("ACCESS_TEST_FILE_TIMES");
    return v && std::strcmp(v, "seconds") == 0;
  }();
  return whole;
}

constexpr int64_t SecondNs = 1000000000;

// ACCESS_TEST_COARSE_CLOCK_MS=n (read once, for tests) takes the kernel's
// coarse clock to step by n milliseconds and every file time to lag a
// whole step behind the time it stands for, as such a clock stamps a write
// made just after it stepped; 0 when not set.
int64_t TestCoarseClockNs() {
  static const int64_t step = [] {
    const char* v = std::getenv("ACCESS_TEST_COARSE_CLOCK_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return ms > 0 && ms < 10000 ? static_cast<int64_t>(ms) * 1000000 : int64_t{0};
  }();
  return step;
}

// The step of the clock a file system stamps times by (the coarse clock
// of the kernel, whose time lags the time of day by up to a step), twice
// over for the moment between a write and its stamp.
int64_t ClockStepNs() {
  static const int64_t step = [] {
    if (const int64_t test = TestCoarseClockNs()) return 2 * test;
    struct timespec res;
#ifdef CLOCK_REALTIME_COARSE
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return SecondNs;
#else
    if (clock_getres(CLOCK_REALTIME, &res) != 0) return SecondNs;
#endif
    return std::max<int64_t>(2 * Nanoseconds(res), 1000000);
  }();
  return step;
}

// The step of the times a file system keeps, where it is coarser than the
// clock's and the same for every time: two seconds on FAT, ten
// milliseconds on exFAT; 0 for the others (whole seconds are told by the
// times themselves, RacyNow). Asked once per file system (by device),
// when a state of a file on it is first taken (`ask` fills in what the
// system says of it; none: only what was asked before is answered), for
// the first few met, with no lock (a fork may come at any time): a device
// asked twice at once is only asked twice.
int64_t TimeStepOfFileSystem(uint64_t device, const std::function<int(struct statfs&)>* ask = nullptr) {
  constexpr size_t Known = 8;
  static std::atomic<uint64_t> devices[Known];  // device + 1; 0 for a free entry
  static std::atomic<int64_t> steps[Known];
  static std::atomic<size_t> used{0};
  const uint64_t key = device + 1;
  for (size_t i = 0; i < std::min(used.load(), Known); ++i)
    if (devices[i].load(std::memory_order_acquire) == key) return steps[i].load(std::memory_order_relaxed);
  struct statfs fs;
  if (!ask || (*ask)(fs) != 0) return 0;
  int64_t step = 0;
#ifdef __APPLE__
  if (std::strcmp(fs.f_fstypename, "msdos") == 0) step = 2 * SecondNs;
  if (std::strcmp(fs.f_fstypename, "exfat") == 0) step = 10000000;
#else
  constexpr unsigned long FatMagic = 0x4d44, ExFatMagic = 0x2011BAB0;
  const auto type = static_cast<unsigned long>(fs.f_type);
  if (type == FatMagic) step = 2 * SecondNs;
  if (type == ExFatMagic) step = 10000000;
#endif
  if (const size_t i = used.fetch_add(1); i < Known) {
    steps[i].store(step, std::memory_order_relaxed);
    devices[i].store(key, std::memory_order_release);
  }
  return step;
}

TFileState StateOf(const struct stat& st, const std::function<int(struct statfs&)>& ask) {
#ifdef __APPLE__
  const struct timespec &modified = st.st_mtimespec, &changed = st.st_ctimespec;
#else
  const struct timespec &modified = st.st_mtim, &changed = st.st_ctim;
#endif
  TFileState state{IdentityOf(st), static_cast<int64_t>(st.st_size), Nanoseconds(modified), Nanoseconds(changed)};
  if (const int64_t lag = TestCoarseClockNs()) {
    state.ModifiedNs -= lag;
    state.ChangedNs -= lag;
  }
  if (WholeSecondTimes()) {
    state.ModifiedNs -= state.ModifiedNs % SecondNs;
    state.ChangedNs -= state.ChangedNs % SecondNs;
  }
  TimeStepOfFileSystem(state.Identity.Device, &ask);
  state.Racy = RacyNow(state);
  return state;
}

}  // namespace

bool RacyNow(const TFileState& state) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  // A write stamped with the state's modification time may come until the
  // file system's step has passed since that time, and the clock's step
  // after it: the kernel stamps by a clock that lags the time of day.
  int64_t step = TimeStepOfFileSystem(state.Identity.Device);
  if (step == 0 && state.ModifiedNs % SecondNs == 0) step = SecondNs;
  return Nanoseconds(now) - state.ModifiedNs < step + ClockStepNs();
}

namespace {

// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) a whole-file lock bound to
// the open file description; returns errno or 0.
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
  int op = type == F_UNLCK ? LOCK_UN : (type == F_WRLCK ? LOCK_EX : LOCK_SH) | LOCK_NB;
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
  int fd = OpenRegularFile(fileName, access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (fd < 0) throw EFOpenError(OpenFailure(OpenText, fileName, errno));
  if (share != TFileShare::None) {
    int err;
    if (share == TFileShare::Exclusive && access == TFileAccess::ReadOnly) {
      // An exclusive lock needs a descriptor open for writing. When the
      // file allows that, the exclusive lock is taken on such a descriptor
      // (which this object still uses for reading only); a file that cannot
      // be opened for writing gets a shared lock, which keeps writers out.
      int wfd = OpenRegularFile(fileName, O_RDWR);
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
      // Another open holds a lock that excludes this one.
      if (err == EACCES || err == EAGAIN)
        throw EFileLockedError(Format(OpenText, fileName, std::string(LockedText)));
      throw EFOpenError(OpenFailure(OpenText, fileName, err));
    }
  }
  FHandle = fd;
  FOpener = CurrentProcessId();
  FAccess = access;
  FFileName = fileName;
}

void TFile::Create(const std::string& fileName) {
  Close();
  CountFileWrite();
  int failure = FileCallFailure(false);
  // O_EXCL fails on whatever stands at the name, a symbolic link included,
  // and follows none.
  int fd = failure ? -1 : OpenRegularFile(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (failure) errno = failure;
  if (fd < 0 && errno == EEXIST) {
    const TNameEntry entry = NameEntryAt(fileName);
    if (entry.Kind != TNameEntry::None)
      throw EFOpenError(Format("Unable to create file \"%s\": %s stands there", fileName, entry.Text));
    errno = EEXIST;
  }
  if (fd < 0) throw EFOpenError(OpenFailure("Unable to create file \"%s\": %s", fileName, errno));
  FHandle = fd;
  FOpener = CurrentProcessId();
  FAccess = TFileAccess::ReadWrite;
  FFileName = fileName;
  RecordFileChange(TFileChange::Created, fileName);
}

bool TFile::OpenedHere() const { return FHandle >= 0 && FOpener == CurrentProcessId(); }

// Refuses a change to the file in a forked process: the file and its lock
// are the opener's.
void TFile::CheckOpener() const {
  if (FHandle >= 0 && !OpenedHere())
    throw EWriteError(Format("Stream write error: the file \"%s\" was opened in process %d and cannot be changed "
                             "in process %d (after fork)",
                             FFileName, FOpener, CurrentProcessId()));
}

void TFile::ShareLock() noexcept {
  if (OpenedHere()) LockWholeFile(FHandle, F_RDLCK);
}

bool TFile::TryExclusiveLock() noexcept {
  return OpenedHere() && FAccess == TFileAccess::ReadWrite && LockWholeFile(FHandle, F_WRLCK) == 0;
}

void TFile::Close() noexcept {
  if (FHandle >= 0) {
    // The lock belongs to the open file description, not to this
    // descriptor: a child that another thread forks shares the description
    // until it runs its program, and would hold the lock on past this close,
    // refusing the next open of the file. Released first, it goes now. In
    // a forked child the lock is the parent's: the child closes its
    // descriptor alone, which leaves the lock to the parent.
    if (OpenedHere()) LockWholeFile(FHandle, F_UNLCK);
    ::close(FHandle);
    FHandle = -1;
    FOpener = 0;
  }
}

int64_t TFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (FHandle < 0 || FileCallFailure(true)) throw EReadError("Stream read error");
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
  CheckOpener();
  CountFileWrite();
  if (int failure = FileCallFailure(false)) RaiseWriteError(failure);
  int64_t done = 0;
  auto* p = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(FHandle, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseWriteError(errno);
    }
    done += n;
  }
  RecordFileChange(TFileChange::Written, FFileName, offset, buffer, count);
}

int64_t TFile::Size() const {
  struct stat st;
  if (FHandle < 0 || fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}

void TFile::SetSize(int64_t size) {
  CountFileWrite();
  if (FHandle < 0) throw EWriteError("Stream write error");
  CheckOpener();
  if (int failure = FileCallFailure(false)) RaiseWriteError(failure);
  if (::ftruncate(FHandle, size) != 0) RaiseWriteError(errno);
  RecordFileChange(TFileChange::SizeSet, FFileName, size);
}

void TFile::Flush() {
  if (FHandle < 0 || FAccess != TFileAccess::ReadWrite) return;
  CheckOpener();
  CountFileWrite();
  if (int failure = FileCallFailure(false)) RaiseWriteError(failure);
  if (::fdatasync(FHandle) != 0) RaiseWriteError(errno);
  RecordFileChange(TFileChange::Flushed, FFileName);
}

std::optional<TFileIdentity> TFile::Identity() const {
  struct stat st;
  if (FHandle < 0 || fstat(FHandle, &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

std::optional<TFileState> TFile::State() const {
  struct stat st;
  if (FHandle < 0 || fstat(FHandle, &st) != 0) return std::nullopt;
  return StateOf(st, [&](struct statfs& fs) { return ::fstatfs(FHandle, &fs); });
}

std::optional<TFileState> FileStateAt(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
  return StateOf(st, [&](struct statfs& fs) { return ::statfs(fileName.c_str(), &fs); });
}

std::optional<TFileIdentity> FileIdentityAt(const std::string& fileName) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

bool FileExists(const std::string& fileName) {
  struct stat st;
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool NameExists(const std::string& fileName) {
  struct stat st;
  return ::stat(fileName.c_str(), &st) == 0;
}

std::string ResolvedFileName(const std::string& fileName) {
  char buffer[PATH_MAX];
  if (::realpath(fileName.c_str(), buffer) == nullptr) return fileName;
  return buffer;
}

TNameEntry NameEntryAt(const std::string& fileName) {
  TNameEntry entry;
  struct stat st;
  // A file removed while it was looked at has no name left: none stands
  // there.
  if (::lstat(fileName.c_str(), &st) != 0 || st.st_nlink == 0) return entry;
  entry.Identity = IdentityOf(st);
  entry.Names = static_cast<uint64_t>(st.st_nlink);
  if (S_ISREG(st.st_mode)) {
    entry.Kind = TNameEntry::File;
    entry.Text = entry.Names > 1 ? Format("a file of %d names (hard links)", static_cast<int64_t>(entry.Names))
                                 : std::string("a file");
  } else if (S_ISLNK(st.st_mode)) {
    entry.Kind = TNameEntry::SymbolicLink;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(fileName.c_str(), target.data(), target.size());
    entry.Text = n < 0 ? std::string("a symbolic link")
                       : Format("a symbolic link to \"%s\"", std::string(target.data(), static_cast<size_t>(n)));
  } else if (S_ISDIR(st.st_mode)) {
    entry.Kind = TNameEntry::Folder;
    entry.Text = "a folder";
  } else {
    entry.Kind = TNameEntry::Other;
    entry.Text = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
  }
  return entry;
}

bool RemoveFile(const std::string& fileName) {
  CountFileWrite();
  if (int failure = FileCallFailure(false))
    throw EWriteError(Format("Unable to remove file \"%s\": %s", fileName, std::strerror(failure)));
  if (::unlink(fileName.c_str()) == 0) {
    RecordFileChange(TFileChange::Removed, fileName);
    return true;
  }
  if (errno == ENOENT) return false;
  throw EWriteError(Format("Unable to remove file \"%s\": %s", fileName, std::strerror(errno)));
}

void FlushDirectoryOf(const std::string& fileName) {
  CountFileWrite();
  size_t slash = fileName.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string(".") : fileName.substr(0, slash == 0 ? 1 : slash);
  if (int failure = FileCallFailure(false))
    throw EWriteError(Format("Unable to flush folder \"%s\": %s", dir, std::strerror(failure)));
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EWriteError(Format("Unable to flush folder \"%s\": %s", dir, std::strerror(errno)));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems do not flush directories (EINVAL): their entries
  // reach the disk as they do there.
  if (rc != 0 && err != EINVAL)
    throw EWriteError(Format("Unable to flush folder \"%s\": %s", dir, std::strerror(err)));
  RecordFileChange(TFileChange::FolderFlushed, dir);
}

void SetFileWriteKillPoint(int64_t k) {
  FileWrites = 0;
  FileWriteKillPoint = k;
}

int64_t FileWriteCount() { return FileWrites.load(); }

void SetFileFailurePoint(int64_t n, int error, int64_t count) {
  FileCalls = 0;
  FileFailureError = error;
  FileFailureCount = count;
  FileFailurePoint = n;
}

int64_t FileCallCount() { return FileCalls.load(); }

void SetFileChangeRecorder(std::function<void(const TFileChange&)> recorder) {
  FileChangeRecorder = std::move(recorder);
}
