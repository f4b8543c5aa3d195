// A cursor over the rows of one table in storage order.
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

class TJetCursor {
  ACCESS_CLASS_ROOT(TJetCursor, TJetCursorClass)
public:
  // Positioned before the first row. "TableDefinition has no data access"
  // for a table known by its definition only.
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
  // True when the cursor stands on a row that is there and not deleted
  // (neither before the first row nor after the last).
  bool IsCurrentRowValid();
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
