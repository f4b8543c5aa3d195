#include "jet/storage/JetKeptAnswers.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>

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
  TJetPageHashes Written;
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
// with what the links (nearest first) wrote over them. (Each list is in
// page order: merged, not looked up.)
std::shared_ptr<const TJetPageHashes> PagesOverLinks(const TJetPageHashes& pages,
                                                     const std::vector<const TLink*>& links) {
  TJetPageHashes expected = pages, merged;
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    const TJetPageHashes& written = (*link)->Written;
    merged.clear();
    merged.reserve(expected.size() + written.size());
    auto a = expected.cbegin();
    auto b = written.cbegin();
    while (a != expected.cend() || b != written.cend()) {
      if (b == written.cend() || (a != expected.cend() && a->first < b->first)) {
        merged.push_back(*a++);
      } else {
        if (a != expected.cend() && a->first == b->first) ++a;
        merged.push_back(*b++);
      }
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
          break;
        }
      }
      if (!expected) return std::nullopt;
    }
  }
  // The content it rests on, as it saw it or as this process's commits
  // wrote it: else another program wrote the file within a step of its
  // times, and the answer goes.
  if (!channel.PagesHold(*expected)) {
    std::lock_guard<std::mutex> hold(Lock);
    std::erase_if(Kept, [&](const TKept& k) { return k.State == found.State && k.Name == name; });
    return std::nullopt;
  }
  std::any value = found.Value;
  TKept again{*state, RacyNow(*state), name, std::move(found.Value), std::move(expected)};
  std::lock_guard<std::mutex> hold(Lock);
  KeepLocked(std::move(again));
  return value;
}

void TJetKeptAnswers::NoteOwnCommit(const TFileState& from, const TFileState& to, TJetPageHashes written) {
  std::lock_guard<std::mutex> hold(Lock);
  if (Links.size() >= LinkLimit) Links.erase(Links.begin(), Links.begin() + LinkLimit / 4);
  // A commit that wrote more pages than the links may name is no link: a
  // chain ends before it (what was kept is read again).
  if (written.size() > LinkPageLimit) return;
  size_t pages = written.size();
  for (const TLink& l : Links) pages += l.Written.size();
  size_t dropped = 0;
  while (pages > LinkPageLimit) pages -= Links[dropped++].Written.size();
  Links.erase(Links.begin(), Links.begin() + static_cast<std::ptrdiff_t>(dropped));
  Links.push_back({from, to, std::move(written)});
}

void TJetKeptAnswers::Clear() {
  std::lock_guard<std::mutex> hold(Lock);
  Kept.clear();
  Links.clear();
}

size_t TJetKeptAnswers::LinkedPages() {
  std::lock_guard<std::mutex> hold(Lock);
  size_t pages = 0;
  for (const TLink& l : Links) pages += l.Written.size();
  return pages;
}
