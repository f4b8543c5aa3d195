// Answers kept across the connections of this process: what one connection
// learned of a file's contents (whether an index of a text column holds
// another engine's keys; the rows whose entries another engine keyed in a
// unique text index), kept by the file's state (TFileState) so that a connection that
// finds the file so need not read it again. One rule for every answer:
//
// - Keying: an answer is kept for the state its channel took of the file
//   (TJetPageChannel::FileState), only while no write operation of that
//   channel holds changed pages and the file stands as the channel left it
//   (OpenFileAsLeft), with the hashes of the pages the channel had read by
//   then (TJetPageChannel::HeldPageHashes): those it rests on, and more.
// - Carrying: this process's own commits (a channel's commit that began
//   with the file as the channel left it, and ended whole) are noted as
//   links from state to state. A link carries the pages the commit wrote
//   with their new hashes, and, for each of them it wrote over, the hash
//   of the image the page held as the commit began (read for the rollback
//   file anyway): what the file truly held there, whatever its state said.
//   An answer is given over a chain of links only where every page it
//   rests on that a link wrote over held what the answer (or the link
//   before) left there; else that commit built on content the answer never
//   saw (another program's write within a racy step) and the answer is
//   dropped. Given so, every answer kept here is one this module's writes
//   leave true (they add no key of another engine; a row of another
//   engine's key they removed or changed is looked at where used).
// - The racy check: a look taken while another program's write in place,
//   of the same size, could still leave the state as the look found it is
//   racy (TFileState::Racy, RacyNow): while the time since the state's
//   modification time is under one step of the file system's times (none
//   where they carry the clock's own, a second where they are whole
//   seconds, two on FAT) and one step of the kernel's coarse clock, by
//   which times are stamped up to a step late, with a margin. An answer
//   given at a state that was racy when it was kept, or over a link
//   (whose state is taken just after its commit, so racy), is first
//   checked by the content of the pages it rests on: each must hold the
//   hash the answer saw, or the one the links wrote
//   (TJetPageChannel::PagesHold). One that holds is kept again for the
//   state it was found at, racy or not as the look was when the check
//   began (the time is taken before the pages are read: a write landing
//   during the check is met by the next); one that does not is dropped.
// - Dropping: a failed check drops the answer; past KeptLimit answers, or
//   KeptPageLimit pages named by them (32 MB), the oldest go first (another program's write moves the file's state, so
//   that what was kept for the old state is no longer found, and ages out);
//   links past LinkLimit or LinkPageLimit pages named (written and written
//   over) likewise (a commit that named more pages alone is no link), and a chain is followed LinkChain links
//   back at most (an answer given over links is kept again at the state it
//   was found at, so the chain restarts there).
//
// One lock guards both lists; it is taken before a fork and made fresh in
// the child (which keeps the answers: they are of the same files).
// The debug cache check compares each answer a connection took from here
// with the answer read again (JetCacheCheck.h, JetVirtualCacheCheck.h).
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"

class TJetPageChannel;

// Pages and their hashes, by page number.
using TJetPageHashes = std::vector<std::pair<int32_t, uint64_t>>;

class TJetKeptAnswers {
public:
  static constexpr size_t KeptLimit = 256, LinkLimit = 1024, LinkChain = 64;
  // The pages (and hashes) all answers kept may name: 16 bytes each.
  static constexpr size_t KeptPageLimit = size_t{1} << 21;
  // The pages (and hashes) all links may name, likewise.
  static constexpr size_t LinkPageLimit = size_t{1} << 21;

  // Keeps `value` under `name` for the channel's file as it stands (nothing
  // when the rule above does not let it).
  static void Keep(const TJetPageChannel& channel, const std::string& name, std::any value);
  // The answer kept under `name` for the channel's file as it stands, or
  // as it stood before this process's own commits, checked as above;
  // none when none holds.
  static std::optional<std::any> Find(const TJetPageChannel& channel, const std::string& name);
  // A commit of this process: the states the file went from and to, the
  // pages it wrote with their new hashes, and those of them it wrote over
  // with the hashes of the images they held as it began (each list in page
  // order).
  static void NoteOwnCommit(const TFileState& from, const TFileState& to, TJetPageHashes written,
                            TJetPageHashes replaced);
  // Drops everything (tests).
  static void Clear();
  // The pages the links name (tests).
  static size_t LinkedPages();
};
