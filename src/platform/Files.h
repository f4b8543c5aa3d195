// Files on disk: open with a whole-file lock, positioned reads and writes.
//
// Locks are open-file-description locks (fcntl F_OFD_SETLK): they belong to
// the open file, not to the process, so an exclusive open also holds
// against a second open of the same file in the same process, and closing
// another descriptor of the file does not drop them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

// What tells one file from another: the same for every name and open
// descriptor of a file, another once a name is given to another file (a
// copy or a rename over it, or the file removed and made anew).
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The open failed because another open holds a lock that excludes it.
ACCESS_DECLARE_ERROR(EFileLockedError, EFOpenError);

// A file as it stands: its identity, its size and the times of its last
// change of contents and of any change at all (to the nanosecond). Another
// program that writes the file, or copies another over it in place, changes
// the change time whatever it writes, and the modification time unless it
// sets it back (cp -p) or the file system keeps it coarsely (1-2 s on FAT
// and some network file systems). A change of metadata alone (the mode, a
// name added or removed, the access time) moves the change time only.
struct TFileState {
  TFileIdentity Identity;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  // Taken within the file system's timestamp step of the modification
  // time (RacyNow): another program's write in place, of the same size, in
  // the rest of that step would leave the state as it is. What is learned
  // from such a look may not outlive it (a "racy" look, as git calls its
  // like). Not part of the state.
  bool Racy = false;
  bool operator==(const TFileState& o) const {
    return Identity == o.Identity && Size == o.Size && ModifiedNs == o.ModifiedNs && ChangedNs == o.ChangedNs;
  }
  // What a write of the contents changes is as in `other`: the identity,
  // the size and the modification time.
  bool SameContentStamp(const TFileState& other) const {
    return Identity == other.Identity && Size == other.Size && ModifiedNs == other.ModifiedNs;
  }
};

// Whether a look at the file taken now, finding it in `state`, is racy
// (TFileState::Racy): while the time since its modification time is under
// one step of the file system's times (two seconds on FAT; a second where
// the times are whole seconds; none where they carry the clock's own) and one
// step of the clock the kernel stamps them by, with a margin: the kernel
// stamps by a coarse clock up to a step behind the time of day, so that a
// write in the first milliseconds of a second is stamped with the second
// before.
bool RacyNow(const TFileState& state);

enum class TFileAccess { ReadOnly, ReadWrite };
enum class TFileShare {
  Exclusive,   // no other open of the file (a file that cannot be opened for
               // writing at all is locked as DenyWrite)
  DenyWrite,   // other readers may share it
  None         // no lock is taken
};

class TFile {
public:
  TFile() = default;
  // Opens an existing file; raises EFOpenError
  // "Unable to open file "<name>": <reason>" when it cannot be opened or
  // locked, or is not a regular file (a directory says "Is a directory"; a
  // file whose lock another open holds, "it is open in another connection
  // or process", as EFileLockedError).
  // Opening never waits: a FIFO or a device is refused, not opened.
  TFile(const std::string& fileName, TFileAccess access, TFileShare share);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  void Open(const std::string& fileName, TFileAccess access, TFileShare share);
  // Creates a new file for reading and writing without a lock. Nothing that
  // stands at the name is followed or reused: a file, a symbolic link (even
  // one that leads nowhere), a folder or a FIFO there makes it fail. Raises
  // EFOpenError "Unable to create file "<name>": <reason>", the reason
  // saying what stands there when something does ("a symbolic link to
  // "<target>" stands there").
  void Create(const std::string& fileName);
  void Close() noexcept;
  // Turns an exclusive lock into a shared one, so that readers may open
  // the file while this one finishes; writers stay out. Where the change
  // cannot be made in one step and another open takes the file meanwhile,
  // the lock is simply gone (the caller is about to close). Never raises.
  void ShareLock() noexcept;
  // Turns the shared lock of a file open for writing into an exclusive one
  // when no other open holds the file; false when another does. The change
  // is made in one step where locks allow it (open-file-description locks),
  // so that the shared lock stays on false; elsewhere it may be gone on
  // false (the caller closes the file). Never raises.
  bool TryExclusiveLock() noexcept;
  bool IsOpen() const { return FHandle >= 0; }
  // True when this process opened the file. A process forked from the one
  // that did shares its open file description, and with it the lock: there
  // the file is neither written nor its lock changed, and Close closes the
  // descriptor alone, leaving the opener's lock as it is.
  bool OpenedHere() const;
  // The process that opened the file (0 when it is not open).
  int64_t OpenerProcess() const { return FOpener; }
  const std::string& FileName() const { return FFileName; }
  bool CanWrite() const { return FAccess == TFileAccess::ReadWrite; }
  // The identity of the open file; none when it is not open.
  std::optional<TFileIdentity> Identity() const;
  // The state of the open file; none when it is not open.
  std::optional<TFileState> State() const;

  // Reads up to count bytes at offset; returns the number read (less only at
  // the end of the file). Raises EReadError on a system failure.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  // Writes count bytes at offset (the file grows as needed); raises
  // EWriteError "Stream write error: <reason>" on failure (SetSize and
  // Flush too), and in a process other than the one that opened the file.
  void WriteAt(int64_t offset, const void* buffer, int64_t count);
  int64_t Size() const;
  void SetSize(int64_t size);
  // Flushes written data and the size to the disk (fdatasync: the times
  // are not waited for).
  void Flush();

private:
  void CheckOpener() const;

  int FHandle = -1;
  int64_t FOpener = 0;
  TFileAccess FAccess = TFileAccess::ReadOnly;
  std::string FFileName;
};

// True when a file (not a directory) of that name exists; symbolic links are
// followed.
bool FileExists(const std::string& fileName);
// The identity of the file at that name (symbolic links followed); none when
// nothing is there.
std::optional<TFileIdentity> FileIdentityAt(const std::string& fileName);
// The state of the file at that name (symbolic links followed); none when
// nothing is there.
std::optional<TFileState> FileStateAt(const std::string& fileName);
// True when anything of that name exists: a file, a folder, a FIFO, ...
bool NameExists(const std::string& fileName);
// The name with symbolic links and "." and ".." resolved; the name itself
// when it cannot be resolved.
std::string ResolvedFileName(const std::string& fileName);
// What stands at a name, a symbolic link not followed.
struct TNameEntry {
  enum TKind { None, File, SymbolicLink, Folder, Other };
  TKind Kind = None;
  TFileIdentity Identity;
  // The names of the file (one, unless hard links give it more).
  uint64_t Names = 0;
  // What it is, in words for a message: "a file", "a file of 2 names (hard
  // links)", "a symbolic link to "<target>"", "a folder", "a FIFO", ...
  std::string Text;
};
TNameEntry NameEntryAt(const std::string& fileName);
// Removes the file; false when there was none. Raises EWriteError
// "Unable to remove file "<name>": <reason>" on any other failure.
bool RemoveFile(const std::string& fileName);
// Flushes the directory holding the file (its entries: a file created or
// removed there). A file system that cannot flush directories is let be.
void FlushDirectoryOf(const std::string& fileName);

// Test support: every change to a file (a write, a size change, a flush, a
// file created or removed, a directory flushed) is counted. With a kill
// point k > 0 the process ends itself with SIGKILL just before its k-th
// change from the call on, as a crash would end it; 0 sets no kill point.
// Either way the count starts again from 0.
void SetFileWriteKillPoint(int64_t k);
int64_t FileWriteCount();

// Test support: a disk that fails. Every file call (a read, and every
// change counted above) is counted; with a failure point n > 0 each call
// from the n-th on (only `count` of them when count > 0) fails with the
// system error `error` (EIO, or ENOSPC, which fails no read), raising what
// that call raises on such a failure; 0 sets no failure point. Either way
// the count starts again from 0.
void SetFileFailurePoint(int64_t n, int error, int64_t count = 0);
int64_t FileCallCount();

// Test support: with a recorder set, every change to a file is handed to
// it once made, in order, so that a test can rebuild what a disk would hold
// after a power loss at any point. Name is the file's name as it was opened
// or given (for FolderFlushed the folder's); Offset is where a write
// starts, or the new size of SizeSet; Bytes what was written. An empty
// recorder ends the recording.
struct TFileChange {
  enum TKind { Created, Written, SizeSet, Flushed, Removed, FolderFlushed };
  TKind Kind = Created;
  std::string Name;
  int64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};
void SetFileChangeRecorder(std::function<void(const TFileChange&)> recorder);
