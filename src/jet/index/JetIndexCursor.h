// A cursor that finds rows through one index of a table: it walks the
// entries of the index's leaf pages in key order, forward or backward, and
// answers the rows they point to.
//
// A search pattern is turned into a range of key bytes that every matching
// row's key lies in: the equality values of the leading index columns give
// a common key prefix, and a range on the next column of an orderable
// type narrows it further (which entries serve so: TJetKeyUse,
// JetKeyUse.h, the planner's rule too). Every row inside the range is checked against
// the whole pattern, so the cursor answers exactly the rows that match;
// the range only decides which entries are looked at. Where no sound range
// can be built (text under a sort order the tables do not cover, values of
// another type, operators that keep no order) the walk covers the whole
// index; where the index lacks entries for rows that may match (an index
// that ignores nulls and a pattern that all-null rows can satisfy) the
// cursor scans the table instead.
//
// Between calls the cursor keeps the current entry (key and row id) and the
// leaf position it was found at together with the page cache's version;
// when the cache has changed since (a write through this cursor or any
// other, a rollback), it locates the entry again by key and row id. An
// entry that a write removed is then a gap, and the walk goes on from
// there with the entries after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetKeyUse.h"

enum TJetIndexDirection : uint8_t { jdFORWARD, jdBACKWARD };

class TJetIndexCursor : public TJetCursor {
public:
  TJetIndexCursor(TJetTable& table, TJetIndex& index);

  TJetIndex& Index;
  // Every search walks forward, in key order (a caller that hands the rows
  // on in the index's order), or with ReverseKeyOrder backward, in the
  // reverse of it; otherwise a search by one ordering operator walks from
  // the nearest keys.
  bool InKeyOrder = false;
  bool ReverseKeyOrder = false;

  TJetColumnMatcher GetDefaultColumnMatcher() const override;
  bool CurrentRowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher) override;
  std::unique_ptr<TJetRow> GetCurrentRow(const TJetColumnNames& names = {}) override;
  bool FindFirstRow(const TJetColumnSet& pattern) override;
  bool FindNextRow(const TJetColumnSet& pattern) override;
  void Reset() override;

  // The row of any row id.
  std::unique_ptr<TJetRow> ReadRow(const TJetRowId& rowId, const TJetColumnNames& names = {});
  // Row writes through the table (which keeps every index in step): the
  // current row's values, any row's values, any row's deletion.
  void UpdateCurrentRow(const TJetColumnSet& values) override;
  void UpdateRowAt(const TJetRowId& rowId, const TJetColumnSet& values);
  void DeleteRowAt(const TJetRowId& rowId);

  // Moves to the next entry of the whole index in the current direction
  // (forward after Reset); false at the end.
  bool MoveToNextEntry();
  // The current entry; only valid while the cursor stands on one.
  const TJetEntry& CurrentEntry() const { return FCurrent.Entry; }
  bool OnEntry() const { return FCurrent.State == TPlace::OnEntry; }

  // Set by a caller that checks every answered row against the pattern
  // itself: a key search then answers every row of its key range without
  // reading it (more rows than match, never fewer), and a FindFirstRow or
  // FindNextRow that finds none (or raises) leaves the cursor at the end of
  // the range instead of where it was.
  // A table scan still checks rows.
  bool RowsCheckedByCaller = false;
  // Set by a caller whose bounds on text compare texts as their keys order
  // them (and that checks rows itself): a bound on an ascending text
  // column then narrows the key range, an upper one where the column is
  // the index's last. Otherwise text bounds narrow nothing.
  bool TextBoundsByKey = false;

  // What the last FindFirstRow chose, for callers and tests.
  bool ScansTable() const { return FPlan.ScanMode; }
  // The key range is one key of a unique index (TJetKeyUse::SingleRow):
  // no entry follows the first one found in it.
  bool NamesOneRow() const { return !FPlan.ScanMode && FPlan.SingleRow; }
  TJetIndexDirection Direction() const { return FPlan.Direction; }
  bool HasLowerBound() const { return FPlan.HasLo; }
  bool HasUpperBound() const { return FPlan.HasHi; }
  // The share of the index's entries that the key range of a search for
  // the pattern spans, estimated at both of its ends from the tree
  // (TJetIndexPageCache::EstimateRank); -1 when the search would scan the
  // table. The search is planned as FindFirstRow plans it, which then
  // finds the plan made.
  double EstimateKeyRangeShare(const TJetColumnSet& pattern);
  // Whether the rows of that key range lie in stored order, as far as its
  // first and its last entries tell (up to `sample` of them at each end, in
  // the walk's direction): the data page of an entry's row goes back from
  // the one before at most once in sixteen entries. Both ends: rows added
  // at random after rows in order (a table's first rows, loaded sorted)
  // would pass at the start alone. Planned as EstimateKeyRangeShare plans;
  // the walk starts anew with the next FindFirstRow.
  bool KeyRangeInStoredOrder(const TJetColumnSet& pattern, int32_t sample);

protected:
  void SavePosition() override;
  void RestorePosition() override;

private:
  struct TPlace {
    enum Kind : uint8_t { BeforeFirst, OnEntry, AfterLast } State = BeforeFirst;
    TJetEntry Entry;
    int32_t Page = 0;
    int32_t EntryIndex = 0;
    uint64_t Version = ~uint64_t(0);
    // As made, keeping the key's storage for the next search.
    void Clear() {
      State = BeforeFirst;
      Entry.Key.clear();
      Entry.RowId = TJetRowId();
      Entry.IsLeaf = true;
      Entry.EntryType = jeNORMAL;
      Entry.ChildPage = 0;
      Page = EntryIndex = 0;
      Version = ~uint64_t(0);
    }
  };

  // FPlan for the pattern, made by MakePlan or taken from the plans made
  // before.
  void PlanSearch(const TJetColumnSet& pattern);
  void MakePlan(const TJetColumnSet& pattern);
  // MakePlan's parts, in the order it runs them. The pattern as key terms
  // and which of them the key serves (FKeyTerms, FKeyUse).
  void DecideKeyUseFor(const TJetColumnSet& pattern);
  // The sides of the key range given a bound so far (the prefix aside).
  struct TBoundsFound {
    bool Lo = false, Hi = false;
  };
  // What an equality on a key column made of the key: its part joined the
  // prefix and the next column may add to it (More); the range ends with
  // it (Ends); it has no sound key part, and the range is the prefix's
  // (Unbuilt).
  enum class TKeyPartStep : uint8_t { More, Ends, Unbuilt };
  // The pattern entry whose equality the key serves on key column k, or
  // `count` when there is none.
  size_t EqualityOnKeyColumn(size_t k, size_t count) const;
  TKeyPartStep AddEqualityPart(const TJetIndexData::IndexColumn& c, const TJetValue& equal, size_t equalAt,
                               TBoundsFound& found);
  // The tightest bounds the pattern's range terms on key column k give
  // after the prefix, and the terms they prove.
  void AddRangeBounds(size_t k, const TJetColumnSet& pattern, TBoundsFound& found);
  // The shape ReplanIntegerEquality plans by, when the plan is one integer
  // equality on the first column whose key part was built.
  void RememberEqualityShape(const TJetColumnSet& pattern, bool partsBuilt);
  // The direction that meets the nearest keys of the range first.
  void ChooseDirection(const TJetColumnSet& pattern);
  // FPlan for one integer equality on the index's first column when the
  // last plan made was for the same shape (column, operator, the value's
  // type, the cursor's settings): the decision made then stands, as it
  // depends on these only, and the key is built from the new value. False
  // when the shape differs or the value has no key in the column.
  bool ReplanIntegerEquality(const TJetColumnSet& pattern);
  // A search of a caller that checks rows itself, when the last one was of
  // the same integer equality (past the plan memo's use) and found its
  // entry: the plan is kept with the new key (Planned), and where the key
  // lies just ahead of that entry in its leaf (a join's inner side probing
  // rising keys) the walk starts there, without a look at the tree or the
  // last start (Answered, `found` says whether a row was). Unplanned when
  // it does not apply: the search then plans and walks the usual way.
  enum class TAhead : uint8_t { Unplanned, Planned, Answered };
  TAhead FindAheadOfCurrent(const TJetColumnSet& pattern, bool& found);
  // One step in the direction from the current place; false at the end of
  // the index or of the key range.
  bool Step();
  // Step's parts. Where a walk from before the first entry (after the last,
  // backward) begins: `at`, with the probe to check the first entry's order
  // against in `previous`, or the first entry itself in `first` (no check
  // needed), and the start's leaf in `held` when the cache has it at hand.
  void StartWalk(bool forward, TJetIndexPosition& at, const TJetEntry*& previous, const TJetEntry*& first,
                 TJetIndexPageRef& held);
  // The probe before every key from `bound` on, or after every key that is
  // at most `bound` or starts with it (in FProbe's storage).
  const TJetEntry& ProbeAt(const TBytes& bound, bool after);
  // Where a walk of the plan starts looking, in its direction: the probe
  // of its near bound, or the index's end.
  const TJetEntry& StartProbe(bool forward);
  // The start an earlier walk of this plan found, while it is current.
  bool StartFromMemo(TJetIndexPosition& at);
  // Keeps the start for the next walk of this plan and the next probe.
  void RememberStart(const TJetIndexPosition& at);
  // The key against the plan's range: below its lower bound, above its
  // upper one (asked of every entry a walk steps onto).
  [[gnu::always_inline]] inline bool BelowLo(const TBytes& key) const;
  [[gnu::always_inline]] inline bool AboveHi(const TBytes& key) const;
  // Raises when `entry` does not follow `previous` in the walk's direction.
  void CheckWalkOrder(const TJetEntry& previous, const TJetEntry& entry, int32_t page, bool forward);
  // Moves `at` to the next entry in the direction and answers it (held
  // by its page, or in FStepped until the next step but one); nullptr at
  // the end of the leaf chain.
  // `page` is at.Page as the cache holds it, when the caller has it.
  const TJetEntry* StepFrom(TJetIndexPosition& at, bool forward, TJetIndexPageRef page = {});
  // The place of the current entry; `page` its page as the cache holds it
  // when the place is the one kept, else none.
  TJetIndexPosition PositionOfCurrent(TJetIndexPageRef& page);
  // The place of a walk's first probe in the leaf where the last walk
  // started, when that leaf is current and the probe falls inside it (a
  // join's inner side probes nearby keys one after another); false
  // otherwise, and the tree is descended. `page` is the leaf as the cache
  // holds it, valid until the cache's next call.
  bool FindInLastStartLeaf(const TJetEntry& probe, TJetIndexPosition& at, TJetIndexPageRef& page);
  // FindInLastStartLeaf of the probe a forward walk of the plan starts from.
  bool FindStartInLastStartLeaf(TJetIndexPosition& at, TJetIndexPageRef& page);
  bool Search(const TJetColumnSet& pattern, bool first);
  // The row against the pattern's entries, those marked in `skip` aside.
  bool RowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher, const std::vector<bool>* skip);
  void StandOn(const TJetIndexPosition& at, const TJetEntry& entry);

  // What a search looks at: the key range, the direction, or a table scan.
  struct TPlan {
    bool ScanMode = false;
    TJetIndexDirection Direction = jdFORWARD;
    bool HasLo = false, HasHi = false;
    TBytes Lo, Hi;  // keys >= Lo; keys <= Hi or starting with Hi
    // Strict bounds: keys above every key starting with Lo; keys below Hi.
    bool LoStrict = false, HiStrict = false;
    std::vector<bool> Proven;  // per pattern entry: the key range proves it
    bool AllProven = false;
    bool SingleRow = false;
    // Made by ReplanIntegerEquality: a new key of the same shape changes
    // the key bytes and what they prove only.
    bool IntegerEquality = false;
    // Where the walk starts (the place its first key bound leads to), while
    // the page cache's version is StartVersion and its page is current: a
    // search with the same plan starts there without descending the tree.
    int32_t StartPage = 0;
    int32_t StartEntryIndex = 0;
    bool StartBetween = false;
    uint64_t StartVersion = ~uint64_t(0);
    // As made, keeping the storage of the keys for the next search.
    void Clear() {
      ScanMode = HasLo = HasHi = LoStrict = HiStrict = AllProven = SingleRow = IntegerEquality = false;
      Direction = jdFORWARD;
      Lo.clear();
      Hi.clear();
      Proven.clear();
      StartPage = StartEntryIndex = 0;
      StartBetween = false;
      StartVersion = ~uint64_t(0);
    }
  };

  TJetIndexData& FData;
  TPlace FCurrent;
  TPlan FPlan;
  // The plans of earlier searches by their pattern's bytes: one slot per
  // hash of the bytes, which a newer pattern of the same slot takes over
  // (keeping the storage: a join's inner side plans a new value per row).
  static constexpr size_t PlanMemoSize = 256, PlanMemoFirstSize = 4;
  struct TPlanSlot {
    bool Used = false;
    std::string Pattern;
    TPlan Plan;
  };
  std::vector<TPlanSlot> FPlans;
  // The memo entry of FPlan, where the walk's start is kept; nil when FPlan
  // came from elsewhere (Reset, a restored position).
  TPlan* FPlanMemo = nullptr;
  // Searches in a row that missed the memo, and those that passed it by.
  size_t FMemoMissRun = 0;
  uint32_t FMemoSkipped = 0;
  std::string FPatternBytes;
  // MakePlan's terms, decision and key buffers, kept for their storage.
  std::vector<TJetKeyTerm> FKeyTerms;
  TJetKeyUse FKeyUse;
  TBytes FPrefix, FPart;
  // The shape of the last plan made, when it was one integer equality on
  // the first column that the key serves (ReplanIntegerEquality).
  struct TEqualityShape {
    bool Valid = false;
    std::string Name;
    uint8_t TypeCode = 0;
    // The key rule of the first column, and its order flags.
    TJetIntegerKey Key;
    uint8_t Flags = 0;
    bool InKeyOrder = false, ReverseKeyOrder = false, TextBoundsByKey = false;
  } FEqualityShape;
  std::vector<size_t> FBounds;
  // The leaf where the last walk started, at the page cache's version.
  int32_t FLastStartLeaf = 0, FLastStartIndex = 0;
  uint64_t FLastStartVersion = ~uint64_t(0);
  TPlace FSaved;
  TPlan FSavedPlan;
  // The entries StepFrom decoded from leaf images, the last one at
  // FSteppedAt: the one before stays for the order check of the next.
  TJetEntry FStepped[2];
  int FSteppedAt = 0;
  // The last StepFrom left the page it started in.
  bool FStepHopped = false;
  // The probe a walk starts from, its key's storage kept.
  TJetEntry FProbe;
  // Steps since the last look whether the operation is to stop.
  unsigned FPolls = 0;
};
