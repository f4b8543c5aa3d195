#include "jet/index/JetCursor.h"

TJetCursor::TJetCursor(TJetTable& table) : Table(table), FRowState(table.CreateRowState()) {}

void TJetCursor::Reset() {
  FCurrentRowId = JetFirstRowId;
  FCurrentPage = -1;
  FRowState->Reset();
}

bool TJetCursor::MoveToNextRow() {
  if (FCurrentRowId.Kind == jiALWAYS_LAST) return false;
  int32_t page = FCurrentPage;
  int32_t row = FCurrentRowId.Row + 1;
  if (FCurrentRowId.Kind == jiALWAYS_FIRST) {
    page = Table.OwnedPages->GetNextPage(-1);
    row = 0;
  }
  while (page >= 0) {
    if (Table.PositionAtRowHeader(*FRowState, MakeRowId(page, row))) {
      if (!FRowState->IsDeleted()) {
        FCurrentPage = page;
        FCurrentRowId = MakeRowId(page, row);
        return true;
      }
      ++row;
      continue;
    }
    page = Table.OwnedPages->GetNextPage(page);
    row = 0;
  }
  FCurrentPage = -2;
  FCurrentRowId = JetLastRowId;
  return false;
}

bool TJetCursor::IsCurrentRowValid() {
  if (!IsValidRowId(FCurrentRowId)) return false;
  // Looked at afresh: the row may have been deleted since the cursor came.
  Table.PositionAtRowHeader(*FRowState, FCurrentRowId);
  return FRowState->IsValid() && !FRowState->IsDeleted();
}

std::unique_ptr<TJetRow> TJetCursor::GetCurrentRow(const std::vector<std::string>& names) {
  return Table.GetRow(*FRowState, FCurrentRowId, names);
}

TJetValue TJetCursor::GetCurrentValue(const TJetColumn& column) {
  return Table.GetRowValue(*FRowState, FCurrentRowId, column);
}

bool TJetCursor::CurrentRowMatches(const TJetColumnSet& pattern) {
  TJetColumnMatcher matcher = GetColumnMatcher();
  for (const auto& e : pattern.Entries) {
    TJetColumn& column = Table.GetColumn(e.Name);
    TJetValue v = Table.GetRowValue(*FRowState, FCurrentRowId, column);
    if (!JetValueMatches(v, e.Value, *column.DataType, matcher)) return false;
  }
  return true;
}

bool TJetCursor::FindNextRow(const TJetColumnSet& pattern) {
  TJetRowId savedRow = FCurrentRowId;
  int32_t savedPage = FCurrentPage;
  while (MoveToNextRow())
    if (CurrentRowMatches(pattern)) return true;
  // Nothing found: back to where the search started, page included.
  FCurrentRowId = savedRow;
  FCurrentPage = savedPage;
  FRowState->Reset();
  return false;
}

bool TJetCursor::FindFirstRow(const TJetColumnSet& pattern) {
  TJetRowId savedRow = FCurrentRowId;
  int32_t savedPage = FCurrentPage;
  Reset();
  if (FindNextRow(pattern)) return true;
  FCurrentRowId = savedRow;
  FCurrentPage = savedPage;
  return false;
}

bool TJetCursor::FindFirstByValue(const TJetColumn& column, const TJetValue& value) {
  TJetColumnSet pattern;
  pattern.Add(column.Name, value);
  return FindFirstRow(pattern);
}
