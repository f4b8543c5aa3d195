#include "jet/storage/JetCacheCheck.h"

#ifndef NDEBUG

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexKey.h"
#include "jet/index/JetIndexPageCache.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetPageChannel.h"
#include "jet/storage/JetRow.h"
#include "jet/storage/JetRowUpdates.h"
#include "jet/storage/JetTable.h"
#include "jet/storage/JetUsageMap.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

TJetQuietReads::TJetQuietReads(TJetPageChannel& channel) : FChannel(channel) { ++FChannel.QuietReads; }

TJetQuietReads::~TJetQuietReads() { --FChannel.QuietReads; }

void TJetCacheCheck::Fail(const std::string& what) { throw EAssertionFailed("Cache check: " + what); }

void TJetCacheCheck::Fail(const TJetPageChannel& channel, int32_t n, const std::string& what) {
  Fail(what + (channel.Journal().Contains(n) ? " differs from the journal's" : " differs from the file's"));
}

bool TJetCacheCheck::MayDiffer(const TJetPageChannel& channel, int32_t n) {
  return channel.Journal().EverHeld(n) || n >= channel.PageCount();
}

TJetByteBuffer* TJetCacheCheck::Fresh(const TJetPageChannel& channel, int32_t n) {
  if (n < 0 || n >= channel.PageCount()) return nullptr;
  channel.PeekPage(FPage, n);
  return &FPage;
}

bool TJetCacheCheck::SameAsPage(const TJetPageChannel& channel, int32_t n, const uint8_t* copy) {
  const TJetByteBuffer* page = Fresh(channel, n);
  return page && std::memcmp(page->Data(), copy, static_cast<size_t>(channel.Format().PageSize)) == 0;
}

void TJetCacheCheck::CheckDatabase(TJetDatabase& database) {
  CheckChannel(database.PageChannel());
  // Tables whose refresh after a rollback failed are read again before
  // their next read (RefreshIfStale): their copies claim nothing.
  if (!database.FTablesStale)
    for (auto& [page, table] : database.FTableCache)
      if (table) CheckTable(*table);
  for (auto& [name, linked] : database.FLinkedDatabases)
    if (linked) CheckDatabase(*linked);
}

void TJetCacheCheck::CheckChannel(TJetPageChannel& channel) {
  for (const TJetPageChannel::TReadCopy& copy : channel.FReadCopies) {
    if (copy.Stamp != channel.PageStamp(copy.Page) || !MayDiffer(channel, copy.Page)) continue;
    // A read copy stands for the file's page: the journal's image is read
    // before it.
    if (channel.Journal().Contains(copy.Page))
      Fail(::Format("read copy of page %d is current while the journal holds the page", copy.Page));
    if (copy.Bytes.size() != static_cast<size_t>(channel.Format().PageSize) ||
        !SameAsPage(channel, copy.Page, copy.Bytes.data()))
      Fail(channel, copy.Page, ::Format("read copy of page %d", copy.Page));
  }
}

void TJetCacheCheck::CheckTable(TJetTable& table) {
  const TJetPageChannel& channel = table.Database.PageChannel();
  const int32_t pageSize = channel.Format().PageSize;
  auto held = [&](const TJetTable::THeldPage& h, const std::unique_ptr<TJetByteBuffer>& buffer, const char* what) {
    if (h.Page < 0 || !buffer || h.Stamp != channel.PageStamp(h.Page)) return;
    if (buffer->Size() < pageSize || !SameAsPage(channel, h.Page, buffer->Data()))
      Fail(channel, h.Page, ::Format("%s %d held by table %s", what, h.Page, table.Name.c_str()));
  };
  held(table.FPageHeld, table.FPageBuffer, "data page");
  held(table.FDefinitionHeld, table.FDefinitionBuffer, "definition page");
  held(table.FMovedHeaderHeld, table.FMovedHeaderBuffer, "moved row's header page");
  if (table.FWriteState) CheckRowState(*table.FWriteState, "the write state of table " + table.Name);
  // The rows of text keyed by our own rule, kept for the rows as they
  // stand: read again once while they stand so.
  if (std::optional<TJetTable::TOwnRuleTextRows>& kept = table.OwnRuleTextRows;
      kept && !kept->Checked && kept->Changes == channel.ChangeCount() && kept->ModCount == table.ModCount) {
    std::vector<TJetRowId> fresh;
    {
      TJetQuietReads quiet(table.Database.PageChannel());
      fresh = RowsWithOwnRuleText(table, kept->Columns, true);
    }
    const auto same = [](const TJetRowId& a, const TJetRowId& b) { return SameRowId(a, b); };
    if (!std::equal(fresh.begin(), fresh.end(), kept->Rows.begin(), kept->Rows.end(), same))
      Fail(::Format("the rows of text keyed by a rule of our own kept by table %s (%d) differ from the rows' (%d)",
                    table.Name.c_str(), static_cast<int>(kept->Rows.size()), static_cast<int>(fresh.size())));
    kept->Checked = true;
  }
  for (const auto& data : table.IndexDatas) {
    if (!data) continue;
    const std::string name = table.Name + "." + data->DisplayName();
    CheckIndexCache(data->PageCache(), name);
    CheckForeignEntries(*data, name);
    // The code page answer: the code page's alone.
    if (data->FAsciiCodePage >= 0 && AsciiStandsForItself(data->FAsciiCodePage) != data->FAsciiCodePageHolds)
      Fail(::Format("the code page answer of %s for code page %d says %s", name.c_str(), data->FAsciiCodePage,
                    data->FAsciiCodePageHolds ? "yes" : "no"));
  }
}

void TJetCacheCheck::CheckForeignEntries(TJetIndexData& data, const std::string& name) {
  // Another engine's entries of a unique text index (perhaps given by
  // TJetKeptAnswers): each the rows and index pages show now is listed
  // (one the index's changes removed stays listed, as a rollback may bring
  // it back; this module's writes add none). Read again, every row, only
  // when the channel's change count moved since it was last found so.
  TJetPageChannel& channel = data.Table.Database.PageChannel();
  if (!data.FForeignRead || !data.IsUnique() || data.FForeignCheckedAt == channel.ChangeCount()) return;
  bool text = false;
  for (const auto& c : data.Columns) text = text || c.Column->TypeCode == jtText;
  if (!text) return;
  std::map<std::pair<int32_t, int32_t>, TBytes> flagged;
  std::vector<TJetEntry> entries;
  {
    TJetQuietReads quiet(channel);
    flagged = data.RowsKeyedByOwnRule(true);
    if (!flagged.empty()) IndexEntries(data, entries);
  }
  for (const TJetEntry& e : entries) {
    auto row = flagged.find({e.RowId.Page, e.RowId.Row});
    if (row == flagged.end() || row->second == e.Key) continue;
    const bool listed = std::any_of(data.FForeignEntries.begin(), data.FForeignEntries.end(), [&](const auto& f) {
      return SameRowId(f.Row, e.RowId) && f.Key == row->second;
    });
    if (!listed)
      Fail(::Format("the list of another engine's entries of %s misses the entry of row %d:%d", name.c_str(),
                    e.RowId.Page, e.RowId.Row));
  }
  data.FForeignCheckedAt = channel.ChangeCount();
}

void TJetCacheCheck::CheckHolder(const TJetPageHolder& holder, const TJetTable& table, const std::string& owner) {
  const TJetPageChannel& channel = table.Database.PageChannel();
  const int32_t pageSize = channel.Format().PageSize;
  for (size_t i = 0; i < holder.FSlots.size(); ++i) {
    const TJetPageHolder::TSlot& slot = holder.FSlots[i];
    if (slot.Page < 0 || !slot.Buffer || slot.ModCount != table.ModCount) continue;
    if (slot.Stamp != channel.PageStamp(slot.Page) && slot.CheckedAt != channel.ChangeCount()) continue;
    if (slot.Buffer->Size() < pageSize || !SameAsPage(channel, slot.Page, slot.Buffer->Data()))
      Fail(channel, slot.Page, ::Format("page %d in slot %d of %s", slot.Page, i, owner.c_str()));
  }
}

void TJetCacheCheck::CheckRowState(const TJetRowState& state, const std::string& owner) {
  const TJetTable& table = state.Table;
  const TJetPageChannel& channel = table.Database.PageChannel();
  CheckHolder(state.HeaderPageHolder, table, "the header holder of " + owner);
  CheckHolder(state.OverflowPageHolder, table, "the overflow holder of " + owner);
  // The checked page: current while neither count has moved and its slot
  // still holds it, whatever the slot's own marks say.
  const TJetRowState::TCheckedPage& checked = state.CheckedPage;
  if (checked.Number < 0 || checked.Changes != channel.ChangeCount() || checked.TableModCount != table.ModCount)
    return;
  TJetByteBuffer* buffer = state.HeaderPageHolder.SlotHolding(checked.Slot, checked.Number);
  if (!buffer) return;
  const std::string what = ::Format("checked data page %d of %s", checked.Number, owner.c_str());
  if (!SameAsPage(channel, checked.Number, buffer->Data())) Fail(channel, checked.Number, what);
  TJetByteBuffer& page = *Fresh(channel, checked.Number);
  int32_t rows = -1;
  try {
    rows = table.CheckedRowCountOnPage(page);
  } catch (const Exception&) {
  }
  if (rows != checked.Rows)
    Fail(::Format("%s counts %d rows, the page holds %d", what.c_str(), checked.Rows, rows));
}

void TJetCacheCheck::CheckPlanner(TJetTable& table, const TJetUpdatePlanner& planner, const std::string& owner) {
  const size_t count = table.Columns.size();
  if (planner.GatherColumns.size() != count) return;
  TJetColumnSet image;
  image.Entries.resize(count);
  for (size_t i = 0; i < count; ++i) image.Entries[i].Value.KeepStored = !planner.GatherColumns[i];
  TJetUpdatePlanner fresh;
  bool answer = false;
  {
    TJetQuietReads quiet(table.Database.PageChannel());
    answer = table.UpdateMayBeGathered(fresh, image);
  }
  if (answer != planner.GatherAnswer)
    Fail(::Format("the gathering answer of %s is %s, the table's columns, indexes and relationships say %s",
                  owner.c_str(), planner.GatherAnswer ? "yes" : "no", answer ? "yes" : "no"));
}

void TJetCacheCheck::IndexEntries(const TJetIndexData& data, std::vector<TJetEntry>& out) {
  const TJetPageChannel& channel = data.Table.Database.PageChannel();
  const TJetIndexPageCache& cache = *data.FPageCache;
  // Depth first from the root, children in order: the leaves in key order.
  std::vector<int32_t> pending{data.RootPage};
  std::set<int32_t> visited;
  TJetDataPage read(0);
  while (!pending.empty()) {
    const int32_t number = pending.back();
    pending.pop_back();
    if (number <= 0 || !visited.insert(number).second) continue;
    // A page the cache holds modified is what the index is until it is
    // written (the version rule): a row's changes under a row savepoint
    // stay there until a commit or the next savepoint.
    const TJetDataPage* held = nullptr;
    if (auto slot = cache.FPages.find(number); slot != cache.FPages.end() && slot->second.Page &&
                                               slot->second.Page->Modified)
      held = slot->second.Page.get();
    if (!held) {
      TJetByteBuffer* image = Fresh(channel, number);
      if (!image) continue;
      read = TJetDataPage(number);
      ReadIndexPageImage(read, *image, data.Format);
      held = &read;
    }
    const TJetDataPage& page = *held;
    if (page.IsLeaf) {
      out.insert(out.end(), page.Entries.begin(), page.Entries.end());
      continue;
    }
    if (page.HasChildTail()) pending.push_back(page.ChildTailPage);
    for (auto it = page.Entries.rbegin(); it != page.Entries.rend(); ++it) pending.push_back(it->ChildPage);
  }
}

std::atomic<uint64_t> TJetCacheCheck::KeptMapsCompared{0}, TJetCacheCheck::KeptMapPagesCompared{0};

void TJetCacheCheck::CheckKeptMap(const TJetUsageMap& kept, TJetDatabase& database, int32_t rowPointer,
                                  const std::string& name) {
  TJetUsageMap fresh(database);
  {
    TJetQuietReads quiet(database.PageChannel());
    fresh.Read(rowPointer);
  }
  int32_t a = kept.GetNextPage(-1), b = fresh.GetNextPage(-1);
  uint64_t pages = 0;
  while (a == b && a >= 0) {
    ++pages;
    a = kept.GetNextPage(a);
    b = fresh.GetNextPage(b);
  }
  ++KeptMapsCompared;
  KeptMapPagesCompared += pages;
  if (a != b)
    Fail(::Format("the usage map of %s kept between settles holds page %d, the map as read now page %d", name.c_str(),
                  a, b));
}

void TJetCacheCheck::CheckIndexCache(const TJetIndexPageCache& cache, const std::string& name) {
  const TJetPageChannel& channel = cache.IndexData.Table.Database.PageChannel();
  const uint64_t changes = channel.ChangeCount();
  // Slots: a modified page is what the index is until it is written.
  for (const auto& [number, slot] : cache.FPages) {
    if (!slot.Page || slot.Page->Modified) continue;
    if (slot.CheckedAt != changes && slot.Stamp != channel.PageStamp(number)) continue;
    if (!MayDiffer(channel, number)) continue;
    if (slot.Image.size() != static_cast<size_t>(channel.Format().PageSize) ||
        !SameAsPage(channel, number, slot.Image.data()))
      Fail(channel, number, ::Format("index page %d of %s", number, name.c_str()));
  }
  // Leaf images: current while the page's stamp stays.
  for (const TJetIndexPageCache::TLeafCopy& copy : cache.FLeaves) {
    if (copy.Stamp != channel.PageStamp(copy.Page) || !MayDiffer(channel, copy.Page)) continue;
    TJetByteBuffer* page = Fresh(channel, copy.Page);
    TJetLeafImage fresh;
    bool same = page != nullptr;
    if (same) {
      try {
        fresh.Read(*page, cache.IndexData.Format);
        same = fresh == copy.Leaf;
      } catch (const Exception&) {
        same = false;
      }
    }
    if (!same) Fail(channel, copy.Page, ::Format("leaf image of index page %d of %s", copy.Page, name.c_str()));
  }
  // The usage map kept between settles (compared again where Settle takes
  // it up, UpdateOwnedPages).
  if (cache.FOwnedMap) CheckKeptMap(*cache.FOwnedMap, cache.IndexData.Table.Database,
                                    cache.IndexData.UsageMapPointer, name);
  // The remembered paths, while their version and the change count stay:
  // every page of them the cache's own (a pointer of a dropped slot would
  // be read by the next change).
  for (const TJetIndexPageCache::TRemembered& r : cache.FRemembered) {
    if (!r.Held || r.Version != cache.Version() || r.Change != changes) continue;
    for (size_t level = 0; level < r.Path.size(); ++level) {
      const TJetDataPage* page = r.Path[level].Page;
      const bool held = std::any_of(cache.FPages.begin(), cache.FPages.end(),
                                    [&](const auto& entry) { return entry.second.Page.get() == page; });
      if (!held)
        Fail(::Format("a remembered path of %s holds at level %d a page the cache no longer holds", name.c_str(),
                      level));
    }
  }
}

#endif
