// The cache check of debug builds: at the start of every statement, each
// copy of file state that the jet layer keeps (the validity table of
// JetPageChannel.h, "The holders, what they copy, and what they compare")
// and whose marks say it is current is compared with the page as the
// channel reads it now: the journal's image when the running write
// operation holds one, else the file's. A copy that differs raises
// EAssertionFailed "Cache check: <holder> differs from the file's" (or
// "... from the journal's"), naming the holder, its table or index and
// the page, through the error path of the statement that was to start.
//
// The check changes nothing: pages are read with TJetPageChannel::PeekPage
// (no read copy used or made, no count, stamp or hash moved), no slot is
// loaded, dropped or marked. A copy stale by design is not compared
// (its marks send its holder to the page again, or to a comparison of its
// own, at its next use). The many copies a channel's reads and an index's
// page cache keep (read copies, index slots, leaf images) are compared
// only for the pages that the journal ever held: any other page reads as
// the file did when the channel was made, and those copies are taken
// whole from a read and never changed in place, so a statement's check
// costs as many comparisons as the pages written through this channel.
// The few pages a table and a row state hold (buffers that writes change
// in place) are compared whatever their page.
//
// Release builds (NDEBUG) have none of it.
#pragma once

#ifndef NDEBUG

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/storage/JetByteBuffer.h"

class TJetDatabase;
class TJetIndexData;
class TJetIndexPageCache;
struct TJetEntry;
class TJetUpdatePlanner;
class TJetPageChannel;
class TJetPageHolder;
class TJetRowState;
class TJetTable;
class TJetUsageMap;

class TJetCacheCheck {
public:
  // Every copy the database holds, its linked databases' too: the
  // channel's read copies, each table's held pages and write state, each
  // index's page cache (slots, leaf images, both remembered paths, the
  // usage map kept between settles).
  void CheckDatabase(TJetDatabase& database);
  // A row state kept by a cursor above this layer: its page holders' slots
  // and its checked page. `owner` names it in a failure.
  void CheckRowState(const TJetRowState& state, const std::string& owner);
  // A table's gathering answer (TJetUpdatePlanner::GatherColumns and
  // GatherAnswer), when it has one, asked of the table again with a
  // planner of its own.
  void CheckPlanner(TJetTable& table, const TJetUpdatePlanner& planner, const std::string& owner);
  // An index's list of another engine's entries (TJetIndexData::
  // FForeignEntries), against the rows and index pages read again.
  void CheckForeignEntries(TJetIndexData& data, const std::string& name);
  // A usage map kept from one change to the next (an index's between
  // settles) holds the pages the map at `rowPointer` holds as read now.
  static void CheckKeptMap(const TJetUsageMap& kept, TJetDatabase& database, int32_t rowPointer,
                           const std::string& name);
  // The kept maps CheckKeptMap compared in this process, and the pages
  // they held as it compared them: how a test sees the comparison made
  // (a Python test reads them through the module's _cache_check_counts).
  static std::atomic<uint64_t> KeptMapsCompared, KeptMapPagesCompared;
  // The leaf entries of the index, in the order of its leaves, read as the
  // channel reads the pages now (its page cache not used).
  void IndexEntries(const TJetIndexData& data, std::vector<TJetEntry>& out);

  // The page as the channel reads it now (page size bytes), valid until
  // the next call; nullptr for a page beyond the file.
  TJetByteBuffer* Fresh(const TJetPageChannel& channel, int32_t n);
  // Whether a copy of page n may differ from the page (the journal held it
  // once): only such copies are compared.
  static bool MayDiffer(const TJetPageChannel& channel, int32_t n);
  // Whether the first page-size bytes at `copy` are the page as read now;
  // false for a page beyond the file.
  bool SameAsPage(const TJetPageChannel& channel, int32_t n, const uint8_t* copy);
  // Raises EAssertionFailed "Cache check: <what> differs from the
  // journal's" or "... from the file's", as the channel reads page n.
  [[noreturn]] static void Fail(const TJetPageChannel& channel, int32_t n, const std::string& what);
  // Raises EAssertionFailed "Cache check: <what>".
  [[noreturn]] static void Fail(const std::string& what);

private:
  // One buffer for every read of the check: a page read again costs a
  // read of the file, cheaper than keeping each (an allocation apiece).
  TJetByteBuffer FPage;
  void CheckChannel(TJetPageChannel& channel);
  void CheckTable(TJetTable& table);
  void CheckHolder(const TJetPageHolder& holder, const TJetTable& table, const std::string& owner);
  void CheckIndexCache(const TJetIndexPageCache& cache, const std::string& name);
};

// While it lives, the channel's ReadPage reads as PeekPage does: a check
// that computes an answer again from rows (a memo's) leaves no trace in
// the channel's caches.
class TJetQuietReads {
public:
  explicit TJetQuietReads(TJetPageChannel& channel);
  ~TJetQuietReads();
  TJetQuietReads(const TJetQuietReads&) = delete;
  TJetQuietReads& operator=(const TJetQuietReads&) = delete;

private:
  TJetPageChannel& FChannel;
};

#endif
