// The updates of many rows of one table, gathered row by row and carried
// out together (TJetTable::GatherUpdate, TJetTable::UpdateRows), and the
// state that plans a table's row updates (TJetUpdatePlanner).
//
// Gathering does every check of a row's update and builds the row's new
// bytes, so that a refusal is raised by the row itself; carrying out
// writes each data page once, with every gathered row on it, moves the
// rows that grew (in the order they came, as their own writes would), and
// then makes the rows' index changes one after the other. Only updates
// whose checks need no other row are gathered: see
// TJetTable::UpdateMayBeGathered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jet/index/JetIndexPage.h"
#include "jet/storage/JetRow.h"
#include "jet/storage/JetValue.h"

class TJetRowUpdates {
public:
  // A gathered row: where its bytes stand (the row that holds its data,
  // its start and length on that row's page, which new bytes of the same
  // length keep, and the flags of its row-offset word) and where they are
  // in Bytes. A row whose new bytes are longer (Grown of them) moves: its
  // data goes to a row of its own and its row points there (it holds its
  // data itself until then).
  struct TRow {
    TJetRowId Place;
    int32_t Start = 0;
    int32_t Length = 0;
    uint16_t Flags = 0;
    size_t At = 0;
    int32_t Grown = -1;
    bool Moves() const { return Grown >= 0; }
  };
  std::vector<TRow> Rows;
  TBytes Bytes;
  // The rows' index changes, in the order the rows came and, within a row,
  // in the order one row's write makes them (the table's last index data
  // first): the index data's number (IndexDatas), the entry that goes out
  // and the one that comes in (TJetIndexData::DecideUpdate).
  struct TIndexChange {
    size_t Index = 0;
    std::optional<TJetEntry> Removed, Added;
  };
  std::vector<TIndexChange> IndexChanges;

  bool Empty() const { return Rows.empty() && IndexChanges.empty(); }
  size_t Count() const { return Rows.size(); }
  // How many of the rows move.
  size_t Moves() const { return FMoves; }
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
  // The row with its new bytes (place.Length of them, or place.Grown for a
  // row that moves); answers where they are now, valid until the next row
  // is added.
  uint8_t* Add(const TJetRowId& rowId, const TRow& place, const uint8_t* bytes) {
    Rows.push_back(place);
    const size_t at = Bytes.size();
    Rows.back().At = at;
    const int32_t length = place.Moves() ? place.Grown : place.Length;
    if (place.Moves()) ++FMoves;
    Bytes.insert(Bytes.end(), bytes, bytes + length);
    const uint64_t key = Key(rowId);
    FKeys.push_back(key);
    FLast = std::max(FLast, key);
    if (!FHeld.empty()) FHeld.insert(key);
    return Bytes.data() + at;
  }
  void Clear() {
    Rows.clear();
    Bytes.clear();
    IndexChanges.clear();
    FKeys.clear();
    FHeld.clear();
    FLast = 0;
    FMoves = 0;
  }

private:
  static uint64_t Key(const TJetRowId& rowId) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(rowId.Page)) << 32) | static_cast<uint32_t>(rowId.Row);
  }
  // The gathered rows' keys, the largest, and a set of them made when a
  // row comes out of order.
  std::vector<uint64_t> FKeys;
  uint64_t FLast = 0;
  size_t FMoves = 0;
  mutable std::unordered_set<uint64_t> FHeld;
};

// What TJetTable::PlanUpdate works on and keeps from row to row: the plan
// of the row at hand (the image's given columns, the stored values it
// reads, which columns change and each column's new bytes) and what rows
// of one table teach the next (whether updates of the given columns may be
// gathered, texts that encode to their stored bytes, the last text given
// and the last row made). Owned by whoever runs the updates: one of a
// statement's rows after the other, row by row or gathered; an update that
// runs inside another (a cascade) plans with its own.
class TJetUpdatePlanner {
public:
  TJetUpdatePlanner() = default;
  TJetUpdatePlanner(const TJetUpdatePlanner&) = delete;
  TJetUpdatePlanner& operator=(const TJetUpdatePlanner&) = delete;
  // Whether the last plan kept the memo of its given values (TGivenMemo):
  // an image of that plan, given the same values again, may be gathered
  // as it stands (TJetTable::GatherUpdate's sameImage).
  bool KeepsMemo() const { return Memo.Valid; }
  // Drops the row's values (which may be large), keeping what serves the
  // next row.
  void ReleaseValues() {
    for (TJetColumnSet* set : {&Stored, &Image})
      for (TJetColumnSet::Entry& e : set->Entries) e.Value = TJetValue();
  }

private:
  friend class TJetTable;
  friend class TJetCacheCheck;  // reads the gathering answer (JetCacheCheck.h)
  // The row's plan. By column index: whether the update gives the column a
  // value (a calculated column is given what it computes), where the row
  // holds the column's bytes (start, length; length -1 for none, -2 not
  // located yet), whether the column changes, and its new bytes: those the
  // given value encodes to, or the stored ones the column keeps (none:
  // written from the image's value). Stored holds the stored values the
  // plan read (every one, or those of the changed indexes' columns); Image
  // the working image of an update not in place.
  std::vector<uint8_t> Given, Changed;
  std::vector<std::pair<int32_t, int32_t>> StoredAt;
  std::vector<TBytes> Bytes;
  // By index number: whether the update changes the index's key; and
  // whether it changes any.
  std::vector<uint8_t> IndexChanged;
  bool AnyIndexChanged = false;
  TJetColumnSet Stored, Image;
  bool StoredWhole = false;  // Stored holds every stored value of the row
  // Whether every change keeps its column's place and null state (the new
  // bytes then go over the old ones in a copy of the row, RowCopy), and
  // whether every text encoded is the last one given (the row may then be
  // made like the last row: Shape).
  bool SamePlaces = true;
  bool Repeated = true;
  TBytes RowCopy;
  // Whether a given value's encoding failed in this plan (PlanColumnKept).
  bool EncodeFailed = false;

  // The given values of the last gathered row, when the next row given
  // the same values for the same columns (Given) is planned from them
  // (TJetTable::PlanUpdate's repeat): by column index the value a given
  // column was given, which converting and normalising left as it was, so
  // that the row converts, checks and encodes nothing of it again; each
  // given column's entry of Bytes then holds the value's encoding, which
  // such a plan leaves as it is. Kept by a gathered plan whose every given
  // column is compared by its bytes alone (no Yes/No column, Null, long
  // value, complex or unsupported column; text of a UTF-16 format) and
  // encoded; any other plan drops it. The values and their encodings
  // depend on the table's columns alone, which no write of rows changes.
  // The memo's row also names the given columns, the others, those of the
  // others whose rules read the row (required, or no zero-length text),
  // and whether no index has a given column (its rows change no key:
  // IndexChanged stays all 0).
  struct TGivenMemo {
    bool Valid = false;
    bool Booleans = false;  // the table has Yes/No columns (normalising sets their kept entries)
    bool NoIndex = false;
    std::vector<TJetValue> Values;
    std::vector<size_t> GivenColumns, KeptColumns, KeptRuleColumns;
  } Memo;

  // Whether updates giving values to the columns GatherColumns names may
  // be gathered (TJetTable::UpdateMayBeGathered); none: not known.
  std::vector<uint8_t> GatherColumns;
  bool GatherAnswer = false;
  // Rows that grew ran on their own (TJetTable::GatherUpdate): how many
  // rows to come go so at once, unplanned here, and how many the next row
  // that grows sends so (doubling while rows keep growing).
  static constexpr int32_t MaxGrownSkip = 64;
  int32_t GrownSkip = 0, GrownNext = 1;
  // By column index and text length (below KnownTextLengths): 1 once
  // compressed ASCII text of that length, given again, was found to encode
  // to the bytes it was read from.
  static constexpr size_t KnownTextLengths = 256;
  std::vector<uint8_t> AsciiTextKept;
  // By column index: the last text given, and its bytes once it came twice
  // running (else none: empty).
  std::vector<std::string> LastText;
  std::vector<TBytes> LastTextBytes;
  // The last row made by CreateRowBuffer from given texts that came again,
  // with what it was made from: a column's bytes or its Null or Yes/No
  // state (ShapeOf), the bytes of each variable column, the length of each
  // fixed column's bytes, and the least length asked (-1: no row). A row
  // made from the same is that row with its fixed columns' bytes put in.
  struct TRowShape {
    int32_t MinLength = -1;
    std::vector<uint8_t> Columns;
    std::vector<TBytes> VarBytes;
    std::vector<size_t> FixedSizes;
    TBytes Row;
  } Shape;
};
