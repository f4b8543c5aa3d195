// The updates of many rows of one table, gathered row by row and carried
// out together (TJetTable::GatherUpdate, TJetTable::UpdateRows).
//
// Gathering does every check of a row's update and builds the row's new
// bytes, so that a refusal is raised by the row itself; carrying out
// writes each data page once, with every gathered row on it, and changes
// each index's entries together. Only updates that keep the row in its
// place and whose checks need no other row are gathered: see
// TJetTable::UpdateMayBeGathered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "jet/index/JetIndexPage.h"
#include "jet/storage/JetRow.h"

class TJetRowUpdates {
public:
  // A gathered row: where its bytes stand (the row that holds its data,
  // its start and length on that row's page, which the new bytes keep, and
  // the flags of its row-offset word) and where they are in Bytes.
  struct TRow {
    TJetRowId Place;
    int32_t Start = 0;
    int32_t Length = 0;
    uint16_t Flags = 0;
    size_t At = 0;
  };
  std::vector<TRow> Rows;
  TBytes Bytes;
  // By index data (the table's IndexDatas order): the entries that go out
  // and those that come in.
  std::vector<std::vector<TJetEntry>> Removed, Added;

  bool Empty() const { return Rows.empty() && !HasEntries(); }
  size_t Count() const { return Rows.size(); }
  // Whether the row is gathered already (its stored bytes are then not
  // what its update would start from).
  bool Holds(const TJetRowId& rowId) const {
    const uint64_t key = Key(rowId);
    // Rows mostly come in order: one beyond all others is new.
    if (Rows.empty() || key > FLast) return false;
    if (FHeld.empty())
      for (const uint64_t k : FKeys) FHeld.insert(k);
    return FHeld.count(key) != 0;
  }
  void Add(const TJetRowId& rowId, const TRow& place, const uint8_t* bytes) {
    Rows.push_back(place);
    Rows.back().At = Bytes.size();
    const int32_t length = place.Length;
    Bytes.insert(Bytes.end(), bytes, bytes + length);
    const uint64_t key = Key(rowId);
    FKeys.push_back(key);
    FLast = std::max(FLast, key);
    if (!FHeld.empty()) FHeld.insert(key);
  }
  void Clear() {
    Rows.clear();
    Bytes.clear();
    for (auto& e : Removed) e.clear();
    for (auto& e : Added) e.clear();
    FKeys.clear();
    FHeld.clear();
    FLast = 0;
  }

private:
  bool HasEntries() const {
    for (const auto& e : Removed)
      if (!e.empty()) return true;
    for (const auto& e : Added)
      if (!e.empty()) return true;
    return false;
  }
  static uint64_t Key(const TJetRowId& rowId) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(rowId.Page)) << 32) | static_cast<uint32_t>(rowId.Row);
  }
  // The gathered rows' keys, the largest, and a set of them made when a
  // row comes out of order.
  std::vector<uint64_t> FKeys;
  uint64_t FLast = 0;
  mutable std::unordered_set<uint64_t> FHeld;
};
