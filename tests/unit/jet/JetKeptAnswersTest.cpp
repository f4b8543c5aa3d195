// The store of answers kept across connections in a forked child: a fork
// while another thread of the parent holds the store's lock leaves the
// child a store it can use (the lock made fresh there, the lists whole).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "jet/storage/JetKeptAnswers.h"

namespace {

TFileState StateNumbered(int64_t n) {
  TFileState state;
  state.Identity = {1, 2};
  state.Size = n;
  return state;
}

}  // namespace

TEST(JetKeptAnswers, ForkedChildUsesTheStoreWhileAParentThreadHeldItsLock) {
  TJetKeptAnswers::Clear();
  std::atomic<bool> stop{false};
  // Commits noted one after the other, the oldest dropped in quarters:
  // the lock is held much of the time.
  const TJetPageHashes written(64, {1, 2});
  std::thread writer([&] {
    for (int64_t n = 0; !stop.load(); ++n)
      TJetKeptAnswers::NoteOwnCommit(StateNumbered(n), StateNumbered(n + 1), written, {});
  });
  int stuck = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child that cannot take the lock is ended by the alarm.
      ::alarm(2);
      TJetKeptAnswers::NoteOwnCommit(StateNumbered(-1), StateNumbered(-2), {}, {});
      TJetKeptAnswers::Clear();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++stuck;
  }
  stop = true;
  writer.join();
  TJetKeptAnswers::Clear();
  EXPECT_EQ(stuck, 0);
}

// Commits that wrote many pages each: the links keep at most the pages
// their bound names, dropping the oldest; one commit past it alone is no
// link at all.
TEST(JetKeptAnswers, LinksNameNoMorePagesThanTheirBound) {
  TJetKeptAnswers::Clear();
  const size_t half = TJetKeptAnswers::LinkPageLimit / 2 + 1;
  for (int64_t n = 0; n < 3; ++n)
    TJetKeptAnswers::NoteOwnCommit(StateNumbered(n), StateNumbered(n + 1), TJetPageHashes(half, {1, 2}), {});
  EXPECT_EQ(TJetKeptAnswers::LinkedPages(), half);
  TJetKeptAnswers::NoteOwnCommit(StateNumbered(3), StateNumbered(4),
                                 TJetPageHashes(TJetKeptAnswers::LinkPageLimit + 1, {1, 2}), {});
  EXPECT_EQ(TJetKeptAnswers::LinkedPages(), half);
  TJetKeptAnswers::Clear();
}
