#include "jet/storage/JetKeptAnswers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>

#include "jet/storage/JetPageChannel.h"

namespace {

struct TKept {
  TFileState State;
  // The state was racy when the answer was kept (TFileState::Racy).
  bool Racy = false;
  std::string Name;
  std::any Value;
  std::shared_ptr<const TJetPageHashes> Pages;
};

struct TLink {
  TFileState From, To;
  // The pages the commit wrote, with their new hashes; of those it wrote
  // over, the hashes of the images they held (read for the rollback file
  // just before): what the file truly held there, whatever its state said.
  TJetPageHashes Written, Replaced;
  size_t PageCount() const { return Written.size() + Replaced.size(); }
};

std::mutex Lock;
std::vector<TKept> Kept;
std::vector<TLink> Links;

void LockBeforeFork() noexcept { Lock.lock(); }
void UnlockAfterFork() noexcept { Lock.unlock(); }
// The child's only thread is the one that took the lock: a fresh lock,
// the lists as they were.
void FreshLockInChild() noexcept { new (&Lock) std::mutex(); }
[[maybe_unused]] const int ForkHandlerRegistered =
    ::pthread_atfork(LockBeforeFork, UnlockAfterFork, FreshLockInChild);

// ACCESS_TEST_CHECK_PAUSE_MS=n (read once, for tests): a content check
// that found its pages holding waits n milliseconds before the answer is
// kept again, so that a test's write can land while a check runs.
void PauseAfterCheckForTests() {
  static const long pause = [] {
    const char* v = std::getenv("ACCESS_TEST_CHECK_PAUSE_MS");
    const long ms = v ? std::strtol(v, nullptr, 10) : 0;
    return ms > 0 && ms < 60000 ? ms : 0L;
  }();
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

// The pages of every answer kept, each list counted once (answers of one
// state share theirs).
size_t KeptPages() {
  std::vector<const TJetPageHashes*> seen;
  size_t pages = 0;
  for (const TKept& k : Kept) {
    if (std::find(seen.begin(), seen.end(), k.Pages.get()) != seen.end()) continue;
    seen.push_back(k.Pages.get());
    pages += k.Pages->size();
  }
  return pages;
}

// (Under the lock.)
void KeepLocked(TKept kept) {
  std::erase_if(Kept, [&](const TKept& k) { return k.State.Identity == kept.State.Identity && k.Name == kept.Name; });
  // An answer of the same state with the same pages lends them.
  for (const TKept& k : Kept)
    if (k.State == kept.State && k.Pages != kept.Pages && *k.Pages == *kept.Pages) {
      kept.Pages = k.Pages;
      break;
    }
  if (Kept.size() >= TJetKeptAnswers::KeptLimit) Kept.erase(Kept.begin());
  Kept.push_back(std::move(kept));
  while (Kept.size() > 1 && KeptPages() > TJetKeptAnswers::KeptPageLimit) Kept.erase(Kept.begin());
}

// What the file's pages must hold for an answer found: the answer's pages
// with what the links (nearest first) wrote over them; none when a link
// wrote over one of those pages while it held another image than the
// answer (or an earlier link) leaves there: that commit built on content
// the answer did not see. (Each list is in page order: merged, not looked
// up.)
std::shared_ptr<const TJetPageHashes> PagesOverLinks(const TJetPageHashes& pages,
                                                     const std::vector<const TLink*>& links) {
  TJetPageHashes expected = pages, merged;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    const TJetPageHashes& written = (*link)->Written;
    auto replaced = (*link)->Replaced.cbegin();
    const auto replacedEnd = (*link)->Replaced.cend();
    merged.clear();
    merged.reserve(expected.size() + written.size());
    auto a = expected.cbegin();
    auto b = written.cbegin();
    while (a != expected.cend() || b != written.cend()) {
      if (b == written.cend() || (a != expected.cend() && a->first < b->first)) {
        merged.push_back(*a++);
        continue;
      }
      if (a != expected.cend() && a->first == b->first) {
        // (An appended page has no image replaced: the answer cannot have
        // seen it either.)
        while (replaced != replacedEnd && replaced->first < b->first) ++replaced;
        if (replaced == replacedEnd || replaced->first != b->first || replaced->second != a->second) return nullptr;
        ++a;
      }
      merged.push_back(*b++);
    }
    expected.swap(merged);
  }
  return std::make_shared<const TJetPageHashes>(std::move(expected));
}

}  // namespace

void TJetKeptAnswers::Keep(const TJetPageChannel& channel, const std::string& name, std::any value) {
  const std::optional<TFileState>& state = channel.FileState();
  if (!state || channel.HoldsChangedPages() || !channel.OpenFileAsLeft()) return;
  TKept kept{*state, state->Racy, name, std::move(value),
             std::make_shared<const TJetPageHashes>(channel.HeldPageHashes())};
  std::lock_guard<std::mutex> hold(Lock);
  KeepLocked(std::move(kept));
}

std::optional<std::any> TJetKeptAnswers::Find(const TJetPageChannel& channel, const std::string& name) {
  const std::optional<TFileState>& state = channel.FileState();
  if (!state) return std::nullopt;
  TKept found;
  std::shared_ptr<const TJetPageHashes> expected;
  {
    std::lock_guard<std::mutex> hold(Lock);
    auto at = [&](const TFileState& s) -> const TKept* {
      for (const TKept& k : Kept)
        if (k.State == s && k.Name == name) return &k;
      return nullptr;
    };
    if (const TKept* k = at(*state)) {
      if (!k->Racy) return k->Value;
      found = *k;
      expected = k->Pages;
    } else {
      // Learned before this process's own commits brought the file to
      // where it stands: the latest commit that made each state, back to
      // a state seen already.
      std::vector<const TLink*> chain;
      const TFileState* s = &*state;
      bool carried = false;
      while (chain.size() < LinkChain) {
        auto link = std::find_if(Links.rbegin(), Links.rend(), [&](const TLink& l) { return l.To == *s; });
        if (link == Links.rend()) break;
        if (link->From == *state ||
            std::any_of(chain.begin(), chain.end(), [&](const TLink* l) { return l->From == link->From; }))
          break;
        chain.push_back(&*link);
        s = &link->From;
        if (const TKept* k = at(*s)) {
          found = *k;
          expected = PagesOverLinks(*k->Pages, chain);
          carried = true;
          break;
        }
      }
      if (!carried) return std::nullopt;
    }
  }
  const auto drop = [&] {
    std::lock_guard<std::mutex> hold(Lock);
    std::erase_if(Kept, [&](const TKept& k) { return k.State == found.State && k.Name == name; });
    return std::nullopt;
  };
  // A commit of this process wrote over a page it rests on while the page
  // held what the answer did not see.
  if (!expected) return drop();
  // Whether the look is racy is taken before the pages are: a write that
  // lands while they are read is then met by the next check.
  const bool racy = RacyNow(*state);
  // The content it rests on, as it saw it or as this process's commits
  // wrote it: else another program wrote the file within a step of its
  // times, and the answer goes.
  if (!channel.PagesHold(*expected)) return drop();
  PauseAfterCheckForTests();
  std::any value = found.Value;
  TKept again{*state, racy, name, std::move(found.Value), std::move(expected)};
  std::lock_guard<std::mutex> hold(Lock);
  KeepLocked(std::move(again));
  return value;
}

void TJetKeptAnswers::NoteOwnCommit(const TFileState& from, const TFileState& to, TJetPageHashes written,
                                    TJetPageHashes replaced) {
  std::lock_guard<std::mutex> hold(Lock);
  if (Links.size() >= LinkLimit) Links.erase(Links.begin(), Links.begin() + LinkLimit / 4);
  TLink link{from, to, std::move(written), std::move(replaced)};
  // A commit that wrote more pages than the links may name is no link: a
  // chain ends before it (what was kept is read again).
  if (link.PageCount() > LinkPageLimit) return;
  size_t pages = link.PageCount();
  for (const TLink& l : Links) pages += l.PageCount();
  size_t dropped = 0;
  while (pages > LinkPageLimit) pages -= Links[dropped++].PageCount();
  Links.erase(Links.begin(), Links.begin() + static_cast<std::ptrdiff_t>(dropped));
  Links.push_back(std::move(link));
}

void TJetKeptAnswers::Clear() {
  std::lock_guard<std::mutex> hold(Lock);
  Kept.clear();
  Links.clear();
}

size_t TJetKeptAnswers::LinkedPages() {
  std::lock_guard<std::mutex> hold(Lock);
  size_t pages = 0;
  for (const TLink& l : Links) pages += l.PageCount();
  return pages;
}
