// A cursor over the rows of one table in storage order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetTable.h"

class TJetCursor {
public:
  explicit TJetCursor(TJetTable& table);
  virtual ~TJetCursor() = default;

  TJetTable& Table;
  TJetColumnMatcher ColumnMatcher = jmDEFAULT;

  virtual void Reset();
  // Moves to the next live row; false (and after the last row) at the end.
  virtual bool MoveToNextRow();
  virtual TJetColumnMatcher GetColumnMatcher() const {
    return ColumnMatcher == jmDEFAULT ? jmSIMPLE : ColumnMatcher;
  }
  bool IsCurrentRowValid() const { return IsValidRowId(FCurrentRowId); }
  const TJetRowId& CurrentRowId() const { return FCurrentRowId; }
  // The listed columns (all when empty) of the current row.
  std::unique_ptr<TJetRow> GetCurrentRow(const std::vector<std::string>& names = {});
  TJetValue GetCurrentValue(const TJetColumn& column);

  // Searches from before the first row / from the current row; a failed
  // search restores the position.
  bool FindFirstRow(const TJetColumnSet& pattern);
  bool FindNextRow(const TJetColumnSet& pattern);
  bool FindFirstByValue(const TJetColumn& column, const TJetValue& value);
  bool CurrentRowMatches(const TJetColumnSet& pattern);

protected:
  std::unique_ptr<TJetRowState> FRowState;
  TJetRowId FCurrentRowId = JetFirstRowId;
  int32_t FCurrentPage = -1;
};
