// The relationships of a table as its logical indexes store them. Each end
// of an enforced relationship is a logical index of type 2 (foreign key)
// that names the table-definition page and the index number of the other
// end; the referenced (primary) end carries the related-table type 1. A
// relationship whose integrity is not enforced has no indexes and lives
// only in MSysRelationships, so it is no foreign key here.
//
// TJetJoiner pairs one end with the other; TJetForeignKeyEnforcer sorts a
// table's ends by what a row change must do to the other table (restrict or
// cascade updates, restrict, cascade or null deletes) and keeps the table's
// own references (the referencing ends). The lists are built on first use,
// because building them reads the related tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jet/storage/JetValue.h"

class TJetCursor;
class TJetIndex;
class TJetTable;

class TJetJoiner {
public:
  // The pair of the index and the index at the other end of its
  // relationship; raises the errors of FindReferencedIndex when the file
  // does not hold both ends.
  explicit TJetJoiner(TJetIndex& index);
  ~TJetJoiner();

  TJetIndex& Index;         // this table's end
  TJetIndex& RelatedIndex;  // the other table's end

  int32_t GetColumnCount() const;
  // A search pattern for the other end: the values of this end's columns
  // in the row, under the other end's column names, paired by position
  // (the two tables may name them differently).
  TJetColumnSet RelatedPattern(const TJetColumnSet& row) const;
  // Whether every column of this end is Null in the row.
  bool AllNull(const TJetColumnSet& row) const;
  // Whether any column of this end differs between the two rows.
  bool ColumnsDiffer(const TJetColumnSet& oldRow, const TJetColumnSet& newRow) const;
  // The first row of the other table that the row refers to or that
  // refers to it (text compared without regard to case).
  bool FindFirstRelated(const TJetColumnSet& row);
  // Every such row, collected before any of them is changed.
  std::vector<TJetRowId> CollectRelated(const TJetColumnSet& row);
  // The relationship's rules, as the referenced end holds them (Access
  // writes the same rule bytes into both ends).
  const TJetIndex& ReferencedEnd() const;
  bool CascadeUpdates() const;
  bool CascadeDeletes() const;
  bool CascadeNull() const;

private:
  TJetCursor& Cursor();
  std::unique_ptr<TJetCursor> FCursor;
};

class TJetForeignKeyEnforcer {
public:
  explicit TJetForeignKeyEnforcer(TJetTable& table) : Table(table) {}
  TJetForeignKeyEnforcer(const TJetForeignKeyEnforcer&) = delete;
  TJetForeignKeyEnforcer& operator=(const TJetForeignKeyEnforcer&) = delete;

  TJetTable& Table;

  // Builds the lists once, walking the table's indexes in order. A failure
  // leaves them unbuilt, so that the next call reports it again.
  void Initialize();

  // The rules a row write must keep: every foreign key of a new or changed
  // row exists in its referenced table; a change or delete of a referenced
  // row is restricted, cascaded or sets the referencing columns to Null.
  // EJetConstraintError "Adding a row violates constraint", "Updating the
  // row violates constraint" or "Deleting the row violates constraint".
  // Row images hold every column of the table, in column order. Cascaded
  // changes go through the other table's own row operations, inside the
  // write operation of the row that caused them.
  void AddRow(const TJetColumnSet& row);
  void UpdateRow(const TJetColumnSet& oldRow, const TJetColumnSet& newRow);
  void DeleteRow(const TJetColumnSet& oldRow);

  // Referenced ends: each sits in one update list (which owns it) and one
  // delete list.
  std::vector<std::unique_ptr<TJetJoiner>> CascadeUpdateJoiners;
  std::vector<std::unique_ptr<TJetJoiner>> RestrictUpdateJoiners;
  std::vector<TJetJoiner*> RestrictDeleteJoiners;
  std::vector<TJetJoiner*> CascadeDeleteJoiners;
  std::vector<TJetJoiner*> CascadeNullJoiners;
  // The table's own foreign keys (referencing ends), in index order.
  std::vector<std::unique_ptr<TJetJoiner>> ReferenceJoiners;

private:
  void Clear();
  bool FInitialized = false;
};
