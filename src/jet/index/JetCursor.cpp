/*
 * Steps through a table's live rows page by page and runs searches on top of that walk. The
 * position is a pair, FCurrentRowId and FCurrentPage, that must change together: GetNextRowId
 * takes the row number from the id but the page from FCurrentPage. Searches advance with
 * MoveToNextRow, read values through FRowState and ask KeepSearching after a miss.
 * FindFirstByValue, FindFirstRow and FindNextRow wrap that loop in Guarded, which puts the old
 * position back when nothing matches.
 */
#include "jet/index/JetCursor.h"

#include "platform/Format.h"
#include "platform/Interrupt.h"

TJetCursor::TJetCursor(TJetTable& table) : Table(table), FRowState(table.CreateRowState()) {
  // Its rows come in stored order, each data page passed once: the page
  // channel keeps no copy of them (an index cursor's rows, read in key
  // order, keep theirs).
  FRowState->HeaderPageHolder.Copies = TJetPageCopies::None;
}

void TJetCursor::Reset() {
  FCurrentRowId = JetFirstRowId;
  FCurrentPage = -1;
  FRowState->Reset();
}

// Tries row numbers on a page until PositionAtRowHeader answers false, then goes to the next owned
// page at row 0. If row 2 was returned last and row 3 is deleted, it passes over 3 and tries 4.
// `rowId` must belong to FCurrentPage, since its own page is not looked at.
TJetRowId TJetCursor::GetNextRowId(TJetRowState& state, const TJetRowId& rowId) {
  if (rowId.Kind == jiALWAYS_LAST) return JetLastRowId;
  int32_t page = FCurrentPage;
  int32_t row = rowId.Row + 1;
  if (rowId.Kind == jiALWAYS_FIRST) {
    page = Table.OwnedPages->GetNextPage(-1);
    row = 0;
  }
  while (page >= 0) {
    PollInterrupt();
    if (Table.PositionAtRowHeader(state, MakeRowId(page, row))) {
      if (!state.IsDeleted()) {
        FCurrentPage = page;
        return MakeRowId(page, row);
      }
      ++row;
      continue;
    }
    page = Table.OwnedPages->GetNextPage(page);
    row = 0;
  }
  // A negative page keeps the loop above from running; -2 tells the end from the -1 that Reset
  // leaves, and RestorePosition uses the same two numbers.
  FCurrentPage = -2;
  return JetLastRowId;
}

bool TJetCursor::MoveToNextRow() {
  if (FCurrentRowId.Kind == jiALWAYS_LAST) return false;
  FCurrentRowId = GetNextRowId(*FRowState, FCurrentRowId);
  return FCurrentRowId.Kind != jiALWAYS_LAST;
}

bool TJetCursor::IsCurrentRowValid() {
  if (!IsValidRowId(FCurrentRowId)) return false;
  // Looked at afresh: the row may have been deleted since the cursor came.
  Table.PositionAtRowHeader(*FRowState, FCurrentRowId);
  return FRowState->IsValid() && !FRowState->IsDeleted();
}

std::unique_ptr<TJetRow> TJetCursor::GetCurrentRow(const TJetColumnNames& names) {
  return Table.GetRow(*FRowState, FCurrentRowId, names);
}

void TJetCursor::UpdateCurrentRow(const TJetColumnSet& values) {
  // Before the first row or after the last the cursor stands on no row.
  if (!IsValidRowId(FCurrentRowId)) throw EJetError("No current row");
  TJetColumnSet image = values;
  Table.UpdateRow(FCurrentRowId, image);
  // The write changed the page the state read; the next read looks afresh.
  FRowState->Reset();
}

TJetValue TJetCursor::GetCurrentValue(const TJetColumn& column) {
  return Table.GetRowValue(*FRowState, FCurrentRowId, column);
}

void TJetCursor::GetCurrentValueInto(const TJetColumn& column, TJetValue& into) {
  Table.GetRowValueInto(*FRowState, FCurrentRowId, column, into);
}

// Every entry must match, so an empty pattern matches any row.
bool TJetCursor::CurrentRowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher) {
  for (const auto& e : pattern.Entries) {
    TJetColumn& column = Table.GetColumn(e.Name);
    TJetValue v = Table.GetRowValue(*FRowState, FCurrentRowId, column);
    if (!JetValueMatches(v, e.Value, *column.DataType, matcher)) return false;
  }
  return true;
}

std::unique_ptr<TJetSearchState> TJetCursor::PrepareValueSearch(const TJetColumn&, const TJetValue&) {
  return nullptr;
}

std::unique_ptr<TJetSearchState> TJetCursor::PreparePatternSearch(const TJetColumnSet&) { return nullptr; }

// Stored order says nothing about where further matches lie, so a miss does not end the walk.
bool TJetCursor::KeepSearching(TJetColumnMatcher, TJetSearchState*) { return true; }

bool TJetCursor::TestColumnNames(const TJetColumnNames&) { return false; }

// Moves before it tests, so the row the cursor stands on is not a candidate and a repeated call
// goes on to the next match.
bool TJetCursor::FindNextByValue(const TJetColumn& column, const TJetValue& value, TJetColumnMatcher matcher,
                                 TJetSearchState* state) {
  while (MoveToNextRow()) {
    TJetValue v = Table.GetRowValue(*FRowState, FCurrentRowId, column);
    if (JetValueMatches(v, value, *column.DataType, matcher)) return true;
    if (!KeepSearching(matcher, state)) return false;
  }
  return false;
}

bool TJetCursor::FindNextByPattern(const TJetColumnSet& pattern, TJetColumnMatcher matcher,
                                   TJetSearchState* state) {
  while (MoveToNextRow()) {
    if (CurrentRowMatches(pattern, matcher)) return true;
    if (!KeepSearching(matcher, state)) return false;
  }
  return false;
}

void TJetCursor::SavePosition() { FSavedRowId = FCurrentRowId; }

void TJetCursor::RestorePosition() {
  // The page the walk reached stays: the usage-map walk goes on from the
  // row id, which names its own page.
  if (SameRowId(FSavedRowId, FCurrentRowId)) return;
  FCurrentRowId = FSavedRowId;
  // The page has to follow the restored id, or the next move would go on from the page the search
  // reached: an id on page 40 gives 40.
  if (IsValidRowId(FCurrentRowId)) FCurrentPage = FCurrentRowId.Page;
  else FCurrentPage = FCurrentRowId.Kind == jiALWAYS_LAST ? -2 : -1;
  FRowState->Reset();
}

// The search state is made before Guarded takes over, while Reset runs inside it, so that a search
// without a match also undoes the move to the start.
bool TJetCursor::FindFirstByValue(const TJetColumn& column, const TJetValue& value) {
  auto state = PrepareValueSearch(column, value);
  return Guarded([&] {
    Reset();
    return FindNextByValue(column, value, GetColumnMatcher(), state.get());
  });
}

bool TJetCursor::FindFirstRow(const TJetColumnSet& pattern) {
  auto state = PreparePatternSearch(pattern);
  return Guarded([&] {
    Reset();
    return FindNextByPattern(pattern, GetColumnMatcher(), state.get());
  });
}

bool TJetCursor::FindNextRow(const TJetColumnSet& pattern) {
  auto state = PreparePatternSearch(pattern);
  return Guarded([&] { return FindNextByPattern(pattern, GetColumnMatcher(), state.get()); });
}
