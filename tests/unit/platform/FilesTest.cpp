/*
 * Runs TFile and the name lookups around it against the real file system: locks between opens,
 * positioned reads and writes, identity and state, error texts, and creation at names already
 * taken. The tests make their files through TempFile, which keeps them in one folder per process,
 * so names must not collide by accident. Lock rules are checked by opening the same path again
 * while the first open still stands. Two tests fork a child, which reports failed checks as bits
 * of its exit status, since test failures recorded in a child do not reach the parent.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/Files.h"

namespace {

// Returns the full path of a file that holds exactly content. A file already at that name is
// truncated and rewritten, not replaced by a new one.
std::string TempFile(const char* name, const std::string& content) {
  struct Holder {  // the folder goes when the process ends
    // The process id gives test programs running side by side a folder each, for example
    // files-test-4711.
    std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("files-test-" + std::to_string(::getpid()));
    ~Holder() {
      // With an error code the removal reports a failure instead of throwing, and an exception
      // leaving a destructor would end the process.
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  };
  // Static, so the destructor runs once at normal exit and not after each call. A forked child
  // that leaves through _exit skips it, which keeps the folder in place for the parent.
  static Holder holder;
  auto dir = holder.Dir;
  std::filesystem::create_directories(dir);
  auto path = (dir / name).string();
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the path is handed back.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Classic fcntl record locks belong to the process and would let a second open from the same
// process through. This test asks for a lock that belongs to the single open.
TEST(Files, ExclusiveOpenShutsOutASecondOpenInTheSameProcess) {
  auto path = TempFile("lock.bin", "0123456789");
  TFile first(path, TFileAccess::ReadWrite, TFileShare::Exclusive);
  for (auto share : {TFileShare::Exclusive, TFileShare::DenyWrite}) {
    for (auto access : {TFileAccess::ReadOnly, TFileAccess::ReadWrite}) {
      try {
        TFile second(path, access, share);
        FAIL() << "second open succeeded";
      } catch (const EFOpenError& e) {
        // rfind with position 0 tests for a prefix; the reason after the colon is left open here.
        EXPECT_EQ(e.Message().rfind("Unable to open file \"" + path + "\": ", 0), 0u) << e.Message();
      }
    }
  }
  // The object is still in scope, so the lock has to be given up by an explicit Close before the
  // next open can succeed.
  first.Close();
  TFile again(path, TFileAccess::ReadWrite, TFileShare::Exclusive);  // lock gone with the close
  EXPECT_TRUE(again.IsOpen());
}

// An exclusive share shuts out readers even when its holder can itself only read.
TEST(Files, ExclusiveReadOnlyOpenShutsOutReadersToo) {
  auto path = TempFile("ro.bin", "abc");
  TFile first(path, TFileAccess::ReadOnly, TFileShare::Exclusive);
  EXPECT_THROW(TFile(path, TFileAccess::ReadOnly, TFileShare::DenyWrite), EFOpenError);
  EXPECT_THROW(TFile(path, TFileAccess::ReadOnly, TFileShare::Exclusive), EFOpenError);
  char c = 0;
  // Offset 1 of "abc" is 'b', so the offset counts from zero and the holder can still read under
  // its own lock.
  EXPECT_EQ(first.ReadAt(1, &c, 1), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_THROW(first.WriteAt(0, "x", 1), EWriteError);  // still a read-only object
}

TEST(Files, SharedReadersCoexistAndKeepWritersOut) {
  auto path = TempFile("shared.bin", "abc");
  TFile a(path, TFileAccess::ReadOnly, TFileShare::DenyWrite);
  TFile b(path, TFileAccess::ReadOnly, TFileShare::DenyWrite);
  EXPECT_THROW(TFile(path, TFileAccess::ReadWrite, TFileShare::Exclusive), EFOpenError);
}

TEST(Files, ASharedLockTurnsExclusiveOnlyWhenNoOtherOpenHoldsTheFile) {
  auto path = TempFile("upgrade.bin", "abc");
  // A writer that asks for DenyWrite takes a shared lock, which is why a DenyWrite reader can join
  // it below.
  TFile writer(path, TFileAccess::ReadWrite, TFileShare::DenyWrite);
  {
    // The inner scope matters: the reader's lock ends with it, and the later upgrade succeeds
    // because of that.
    TFile reader(path, TFileAccess::ReadOnly, TFileShare::DenyWrite);
    EXPECT_FALSE(writer.TryExclusiveLock());
  }
#ifdef F_OFD_SETLK
  // The refused change kept the shared lock: writers stay out.
  EXPECT_THROW(TFile(path, TFileAccess::ReadWrite, TFileShare::Exclusive), EFileLockedError);
#endif
  EXPECT_TRUE(writer.TryExclusiveLock());
  EXPECT_THROW(TFile(path, TFileAccess::ReadOnly, TFileShare::DenyWrite), EFileLockedError);
  // TFileShare::None gets in although the writer now holds the file exclusively, while the
  // DenyWrite open just before was refused.
  TFile readOnly(path, TFileAccess::ReadOnly, TFileShare::None);
  EXPECT_FALSE(readOnly.TryExclusiveLock());  // no lock on a file open for reading only
}

// A name removed while it is looked at: the look finds no entry, or the
// file as it stood, never a file of no name.
// A forked child shares the parent's open file and its lock: it neither
// writes the file nor changes the lock, and its close leaves the lock to the
// parent.
TEST(Files, AForkedChildLeavesTheParentsLockAndFileAlone) {
  auto path = TempFile("forked.bin", "abcdef");
  TFile parent(path, TFileAccess::ReadWrite, TFileShare::Exclusive);
  pid_t child = ::fork();
  if (child == 0) {
    // One bit per failed check: 1 if the child counts as the opener, 2 if its write went through,
    // 4 if the refusal has another text. An exit status of 5 would mean the first and the last.
    int failures = 0;
    if (parent.OpenedHere()) failures |= 1;
    try {
      parent.WriteAt(0, "x", 1);
      failures |= 2;
    } catch (const EWriteError& e) {
      if (std::string(e.what()).find("(after fork)") == std::string::npos) failures |= 4;
    }
    // Both calls run on the lock shared with the parent. If either reached it, the parent's
    // exclusive hold would be weakened or lost, and the open tried after the wait would succeed.
    parent.ShareLock();
    parent.Close();
    ::_exit(failures);
  }
  int status = 0;
  // Waiting first makes sure the child has finished its ShareLock and Close before the parent's
  // lock is examined.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(parent.OpenedHere());
  EXPECT_THROW(TFile(path, TFileAccess::ReadOnly, TFileShare::DenyWrite), EFileLockedError);
  char c = 0;
  EXPECT_EQ(parent.ReadAt(0, &c, 1), 1);
  // Still 'a', so the child's "x" did not reach the file.
  EXPECT_EQ(c, 'a');
  parent.WriteAt(0, "y", 1);
}

TEST(Files, ANameRemovedWhileLookedAtIsNoEntryOrTheFile) {
  const std::string path = TempFile("removed.bin", "");
  // Atomic because the remover thread reads it while this thread sets it.
  std::atomic<bool> stop{false};
  std::thread remover([&] {
    while (!stop) {
      std::ofstream(path, std::ios::binary) << "x";
      ::unlink(path.c_str());
    }
  });
  int nameless = 0;
  // Many rounds give the lookup a chance to fall between the creation and the unlink; the loop
  // ends at the first entry that exists but counts no names.
  for (int i = 0; i < 200000 && nameless == 0; ++i) {
    const TNameEntry entry = NameEntryAt(path);
    if (entry.Kind != TNameEntry::None && entry.Names == 0) ++nameless;
  }
  // The thread uses stop and path by reference, so it must be stopped and joined before they go;
  // destroying a joinable std::thread also ends the process.
  stop = true;
  remover.join();
  EXPECT_EQ(nameless, 0);
}

TEST(Files, PositionedReadWriteSizeAndErrors) {
  auto path = TempFile("rw.bin", "abcdef");
  TFile f(path, TFileAccess::ReadWrite, TFileShare::Exclusive);
  EXPECT_EQ(f.Size(), 6);
  // Writing two bytes at offset 8 of a 6-byte file leaves a gap at 6 and 7 that reads as zeros,
  // and the size becomes 8 + 2 = 10.
  f.WriteAt(8, "XY", 2);
  EXPECT_EQ(f.Size(), 10);
  char buf[16] = {};
  // A read that runs past the end returns the shorter count, here 10 - 4 = 6 of the 16 asked for,
  // and does not throw.
  EXPECT_EQ(f.ReadAt(4, buf, 16), 6);
  // The length is given because the text holds NUL bytes, which would otherwise end the literal
  // after "ef".
  EXPECT_EQ(std::string(buf, 6), std::string("ef\0\0XY", 6));
  f.SetSize(3);
  f.Flush();
  EXPECT_EQ(f.Size(), 3);
  EXPECT_THROW(TFile(path + ".missing", TFileAccess::ReadOnly, TFileShare::None), EFOpenError);
  EXPECT_THROW(TFile(std::filesystem::path(path).parent_path().string(), TFileAccess::ReadOnly,
                     TFileShare::None), EFOpenError);
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(std::filesystem::path(path).parent_path().string()));
  TFile ro(path, TFileAccess::ReadOnly, TFileShare::None);
  EXPECT_THROW(ro.WriteAt(0, "x", 1), EWriteError);
}

TEST(Files, IdentityFollowsTheFileNotItsName) {
  auto path = TempFile("identity.bin", "first");
  auto other = TempFile("identity-other.bin", "second");
  auto link = path + ".link";
  TFile f(path, TFileAccess::ReadOnly, TFileShare::None);
  // Checked first, since two empty identities could make the comparison below pass without saying
  // anything.
  ASSERT_TRUE(f.Identity());
  EXPECT_EQ(f.Identity(), FileIdentityAt(path));
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(f.Identity(), FileIdentityAt(link));  // another name of the same file
  EXPECT_NE(f.Identity(), FileIdentityAt(other));
  // Renamed over, and removed and made anew: the name leads elsewhere while
  // the open file stays what it was.
  std::filesystem::rename(other, path);
  EXPECT_NE(f.Identity(), FileIdentityAt(path));
  EXPECT_EQ(f.Identity(), FileIdentityAt(link));
  // This was the file's last name, but the open f keeps the file itself alive. Its identity
  // therefore cannot be handed to the file made next at the same name.
  std::filesystem::remove(link);
  EXPECT_FALSE(FileIdentityAt(link));
  TempFile("identity.bin.link", "first");
  EXPECT_NE(f.Identity(), FileIdentityAt(link));
  f.Close();
  EXPECT_FALSE(f.Identity());
}

TEST(Files, StateChangesWithEveryWriteEvenOfTheSameBytes) {
  auto path = TempFile("state.bin", "contents");
  TFile f(path, TFileAccess::ReadOnly, TFileShare::None);
  const std::optional<TFileState> before = f.State();
  // Stops the test on an empty state, because the checks below dereference it.
  ASSERT_TRUE(before);
  EXPECT_EQ(before, FileStateAt(path));
  EXPECT_EQ(before->Identity, f.Identity());
  EXPECT_EQ(before->Size, 8);
  {
    // Another open rewrites the same bytes in place: same file, same size.
    TFile writer(path, TFileAccess::ReadWrite, TFileShare::None);
    writer.WriteAt(0, "contents", 8);
  }
  const std::optional<TFileState> after = f.State();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Identity, before->Identity);
  EXPECT_EQ(after->Size, before->Size);
  // Identity and size were just found equal, so another part of the state has to tell the rewrite
  // apart.
  EXPECT_NE(after, before);
  EXPECT_EQ(after, FileStateAt(path));
  EXPECT_FALSE(FileStateAt(path + ".missing"));
  f.Close();
  EXPECT_FALSE(f.State());
}

TEST(Files, AFailedWriteSaysWhy) {
  // A child process whose files may not grow beyond 16 bytes.
  auto path = TempFile("limit.bin", "");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, hence the child. With SIGXFSZ ignored, a write past
    // the limit fails with an error instead of killing the process.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 0;
    int bit = 1;
    TFile f(path, TFileAccess::ReadWrite, TFileShare::Exclusive);
    // Three ways past 16 bytes: a write that starts inside the limit and crosses it, one that
    // starts beyond it at offset 20, and growing the file by SetSize. They set bits 1, 2 and 4
    // when they go wrong.
    for (const auto& step : std::initializer_list<std::function<void()>>{
             [&] { f.WriteAt(0, "0123456789abcdefXYZ", 19); },
             [&] { f.WriteAt(20, "X", 1); },
             [&] { f.SetSize(100); }}) {
      try {
        step();
        // Reached when the step did not throw, meaning the failed write went unreported.
        status |= bit;
      } catch (const EWriteError& e) {
        if (e.Message() != "Stream write error: File too large") {
          std::fprintf(stderr, "%s\n", e.Message().c_str());
          status |= bit;
        }
      }
      bit <<= 1;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Files, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // Opening a FIFO for reading waits for a writer unless it is refused
  // before it is opened for good.
  auto dir = std::filesystem::path(TempFile("x.bin", "")).parent_path();
  auto fifo = (dir / "pipe.mdb").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(30);  // an open that waits ends the test process here
  struct {
    std::string Name, Reason;
  } cases[] = {{fifo, "Not a regular file"}, {dir.string(), "Is a directory"}};
  for (const auto& c : cases) {
    for (auto access : {TFileAccess::ReadOnly, TFileAccess::ReadWrite}) {
      for (auto share : {TFileShare::Exclusive, TFileShare::DenyWrite, TFileShare::None}) {
        try {
          TFile f(c.Name, access, share);
          // ADD_FAILURE records the failure and goes on, so the other combinations of name, access
          // and share are still tried.
          ADD_FAILURE() << c.Name << " opened";
        } catch (const EFOpenError& e) {
          EXPECT_EQ(e.Message(), "Unable to open file \"" + c.Name + "\": " + c.Reason);
        }
      }
    }
  }
  TFile created;
  EXPECT_THROW(created.Create(fifo), EFOpenError);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  ::alarm(0);
}

TEST(Files, CreateFollowsAndReusesNothingAtTheName) {
  // Whatever stands at the name stays as it is, and so does what a link
  // leads to; nothing is made where a dangling link points.
  auto dir = std::filesystem::path(TempFile("create-target.bin", "target")).parent_path();
  const std::string target = (dir / "create-target.bin").string(), nowhere = (dir / "create-nowhere").string();
  struct {
    const char* Name;
    // Puts the entry at the given name. It returns void, which ASSERT_EQ inside one of the lambdas
    // requires.
    std::function<void(const std::string&)> Plant;
    TNameEntry::TKind Kind;
    std::string Text;
  } cases[] = {
      {"symbolic link", [&](const std::string& n) { std::filesystem::create_symlink(target, n); },
       TNameEntry::SymbolicLink, "a symbolic link to \"" + target + "\""},
      {"dangling link", [&](const std::string& n) { std::filesystem::create_symlink(nowhere, n); },
       TNameEntry::SymbolicLink, "a symbolic link to \"" + nowhere + "\""},
      {"hard link", [&](const std::string& n) { std::filesystem::create_hard_link(target, n); }, TNameEntry::File,
       "a file of 2 names (hard links)"},
      {"file", [&](const std::string& n) { std::ofstream(n) << "kept"; }, TNameEntry::File, "a file"},
      {"folder", [&](const std::string& n) { std::filesystem::create_directory(n); }, TNameEntry::Folder,
       "a folder"},
      {"fifo", [&](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }, TNameEntry::Other, "a FIFO"},
  };
  for (const auto& c : cases) {
    const std::string name = (dir / (std::string("create-") + c.Name)).string();
    c.Plant(name);
    // Taken before Create, so that the identity afterwards can show the entry was not replaced.
    const TNameEntry entry = NameEntryAt(name);
    EXPECT_EQ(entry.Kind, c.Kind) << c.Name;
    EXPECT_EQ(entry.Text, c.Text) << c.Name;
    TFile created;
    try {
      created.Create(name);
      ADD_FAILURE() << c.Name << ": created";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), "Unable to create file \"" + name + "\": " + c.Text + " stands there");
    }
    EXPECT_EQ(NameEntryAt(name).Identity, entry.Identity) << c.Name;
    // Reading the target catches a Create that truncated it through the symbolic or the hard link.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "target") << c.Name;
    EXPECT_FALSE(std::filesystem::exists(nowhere)) << c.Name;
  }
  EXPECT_EQ(NameEntryAt(nowhere).Kind, TNameEntry::None);
  TFile created;
  // The counterpart to the refusals: at a free name Create succeeds, and the name leads to the
  // very file the object holds.
  created.Create(nowhere);
  EXPECT_EQ(NameEntryAt(nowhere).Kind, TNameEntry::File);
  EXPECT_EQ(NameEntryAt(nowhere).Identity, created.Identity());
}

}  // namespace
