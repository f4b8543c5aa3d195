// A cursor over the rows of one table in storage order: page after page in
// the order of the table's owned-pages map, and within a page in row
// order, skipping deleted rows. It answers moves to the next row and
// searches by one column's value or by a pattern (a column set whose values
// carry their operator). The index cursor (JetIndexCursor.h) keeps this
// interface and replaces the walk by a walk over index entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetTable.h"
#include "platform/ClassRef.h"

class TJetCursor;

// The class reference of cursors: TJetCursor::Class().Create(table) makes a
// table cursor; the index cursor's class makes an index cursor.
class TJetCursorClass : public TMetaClass<TJetCursor, TJetTable&> {
public:
  using TMetaClass::TMetaClass;
};

// What a search keeps between the rows it looks at; cursors that need
// none answer nullptr.
class TJetSearchState {
public:
  virtual ~TJetSearchState() = default;
};

class TJetCursor {
  ACCESS_CLASS_ROOT(TJetCursor, TJetCursorClass)
public:
  // Positioned before the first row. "TableDefinition has no data access"
  // for a table known by its definition only.
  explicit TJetCursor(TJetTable& table);
  virtual ~TJetCursor() = default;

  TJetTable& Table;
  TJetColumnMatcher ColumnMatcher = jmDEFAULT;

  // The overridable operations, in the order of the design's slots.
  virtual bool CurrentRowMatches(const TJetColumnSet& pattern, TJetColumnMatcher matcher);
  virtual TJetColumnMatcher GetDefaultColumnMatcher() const { return jmSIMPLE; }
  virtual std::unique_ptr<TJetSearchState> PrepareValueSearch(const TJetColumn& column, const TJetValue& value);
  virtual std::unique_ptr<TJetSearchState> PreparePatternSearch(const TJetColumnSet& pattern);
  // Whether a search goes on after a row that does not match.
  virtual bool KeepSearching(TJetColumnMatcher matcher, TJetSearchState* state);
  virtual bool FindNextByValue(const TJetColumn& column, const TJetValue& value, TJetColumnMatcher matcher,
                               TJetSearchState* state);
  virtual bool FindNextByPattern(const TJetColumnSet& pattern, TJetColumnMatcher matcher, TJetSearchState* state);
  // The next live row after rowId in storage order; JetLastRowId at the end.
  virtual TJetRowId GetNextRowId(TJetRowState& state, const TJetRowId& rowId);
  virtual bool TestColumnNames(const TJetColumnNames& names);
  // The listed columns (all when empty) of the current row.
  virtual std::unique_ptr<TJetRow> GetCurrentRow(const TJetColumnNames& names = {});
  // Writes the given columns into the current row (columns left out keep
  // their values); a row that grows may move, its row id stays.
  // "No current row" before the first row and after the last.
  virtual void UpdateCurrentRow(const TJetColumnSet& values);
  virtual bool FindFirstByValue(const TJetColumn& column, const TJetValue& value);
  // Searches from before the first row / after the current row. A search
  // that finds nothing, or raises, leaves the cursor where it stood.
  virtual bool FindFirstRow(const TJetColumnSet& pattern);
  virtual bool FindNextRow(const TJetColumnSet& pattern);
  virtual void Reset();

  // The matcher searches use: ColumnMatcher, or the cursor's default when
  // that is jmDEFAULT.
  TJetColumnMatcher GetColumnMatcher() const {
    return ColumnMatcher == jmDEFAULT ? GetDefaultColumnMatcher() : ColumnMatcher;
  }
  bool CurrentRowMatches(const TJetColumnSet& pattern) { return CurrentRowMatches(pattern, GetColumnMatcher()); }
  // Moves to the next live row; false (and after the last row) at the end.
  bool MoveToNextRow();
  // True when the cursor stands on a row that is there and not deleted
  // (neither before the first row nor after the last).
  bool IsCurrentRowValid();
  const TJetRowId& CurrentRowId() const { return FCurrentRowId; }
  const TJetRowState& RowState() const { return *FRowState; }
  // Which copies the page channel keeps of the data pages its rows are
  // read from (TJetPageCopies): none for a cursor in stored order, the
  // second read's for an index cursor, unless set otherwise.
  void SetPageCopies(TJetPageCopies copies) { FRowState->HeaderPageHolder.Copies = copies; }
  TJetValue GetCurrentValue(const TJetColumn& column);
  // The same into `into`, keeping its text's storage where it can.
  void GetCurrentValueInto(const TJetColumn& column, TJetValue& into);

protected:
  // Runs a search from the remembered position; restores it when nothing
  // was found or the search raised.
  template <typename Search>
  bool Guarded(Search search);
  virtual void SavePosition();
  virtual void RestorePosition();

  std::unique_ptr<TJetRowState> FRowState;
  TJetRowId FCurrentRowId = JetFirstRowId;
  int32_t FCurrentPage = -1;

private:
  TJetRowId FSavedRowId = JetFirstRowId;
};

template <typename Search>
bool TJetCursor::Guarded(Search search) {
  SavePosition();
  bool found = false;
  try {
    found = search();
  } catch (...) {
    RestorePosition();
    throw;
  }
  if (!found) RestorePosition();
  return found;
}
