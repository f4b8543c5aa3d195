/*
 * Keeps related tables consistent when a row is added, updated or deleted. A joiner ties one index
 * of the table to the index at the other end of the relationship and finds rows there by key
 * values. On first use the enforcer sorts its joiners into lists by the rule that applies, and
 * each row operation then walks the lists that concern it. A broken rule raises
 * EJetConstraintError; a cascade writes through the related table's own UpdateRow or DeleteRow.
 * Database.CascadeDepth tells an outermost update from one running inside a cascade.
 */
#include "jet/index/JetForeignKey.h"

#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetRowUpdates.h"

// The lookup result is dereferenced at once, so the index must have a related one; Initialize
// passes over indexes without a reference.
TJetJoiner::TJetJoiner(TJetIndex& index) : Index(index), RelatedIndex(*FindReferencedIndex(index)) {}

TJetJoiner::~TJetJoiner() = default;

TJetCursor& TJetJoiner::Cursor() {
  if (!FCursor) {
    FCursor = std::make_unique<TJetIndexCursor>(RelatedIndex.Table(), RelatedIndex);
    FCursor->ColumnMatcher = jmCASE_INSENSITIVE;
  }
  return *FCursor;
}

namespace {
// A column missing from the row counts as null. The result refers into `row` or to the static
// null, so it must not outlive the row.
const TJetValue& ValueOf(const TJetColumnSet& row, const TJetColumn& column) {
  static const TJetValue null;
  const TJetValue* v = row.FindValue(column.Name);
  return v ? *v : null;
}
}  // namespace

// Columns pair up by position, not by name: an index on (A, B) related to one on (X, Y) gives X =
// row's A and Y = row's B. The operator is overwritten because the row's value may carry another
// one.
TJetColumnSet TJetJoiner::RelatedPattern(const TJetColumnSet& row) const {
  TJetColumnSet pattern;
  int32_t n = std::min(Index.GetColumnCount(), RelatedIndex.GetColumnCount());
  for (int32_t i = 0; i < n; ++i) {
    TJetValue v = ValueOf(row, *Index.GetColumn(i));
    v.Operator = ntEqual;
    pattern.Add(RelatedIndex.GetColumn(i)->Name, std::move(v));
  }
  return pattern;
}

// One value that is not null is enough for false, so a partly null key is still looked up.
bool TJetJoiner::AllNull(const TJetColumnSet& row) const {
  for (int32_t i = 0; i < Index.GetColumnCount(); ++i)
    if (!ValueOf(row, *Index.GetColumn(i)).IsNull()) return false;
  return true;
}

bool TJetJoiner::ColumnsDiffer(const TJetColumnSet& oldRow, const TJetColumnSet& newRow) const {
  for (int32_t i = 0; i < Index.GetColumnCount(); ++i) {
    const TJetColumn& c = *Index.GetColumn(i);
    const TJetValue& a = ValueOf(oldRow, c);
    const TJetValue& b = ValueOf(newRow, c);
    if (a.IsNull() != b.IsNull()) return true;
    if (!a.IsNull() && CompareJetValues(a, b, *c.DataType, jmSIMPLE) != 0) return true;
  }
  return false;
}

bool TJetJoiner::FindFirstRelated(const TJetColumnSet& row) {
  TJetCursor& cursor = Cursor();
  // A search without a match returns the cursor to where it stood; resetting first makes that the
  // start, not a row left over from an earlier lookup.
  cursor.Reset();
  return cursor.FindFirstRow(RelatedPattern(row));
}

// Gathers all ids before the caller touches a row, because updating or deleting rows changes the
// index this cursor walks.
std::vector<TJetRowId> TJetJoiner::CollectRelated(const TJetColumnSet& row) {
  std::vector<TJetRowId> ids;
  TJetCursor& cursor = Cursor();
  cursor.Reset();
  TJetColumnSet pattern = RelatedPattern(row);
  for (bool found = cursor.FindFirstRow(pattern); found; found = cursor.FindNextRow(pattern)) {
    if (ids.size() == ids.capacity()) ids.reserve(ids.size() + 1024);
    ids.push_back(cursor.CurrentRowId());
  }
  cursor.Reset();
  return ids;
}

int32_t TJetJoiner::GetColumnCount() const { return Index.GetColumnCount(); }

// The cascade flags are read from the end whose RelatedTableType is 1, whichever end the joiner
// was made from.
const TJetIndex& TJetJoiner::ReferencedEnd() const {
  return Index.RelatedTableType == 1 ? Index : RelatedIndex;
}

bool TJetJoiner::CascadeUpdates() const { return ReferencedEnd().CascadeUpdates; }
bool TJetJoiner::CascadeDeletes() const { return ReferencedEnd().CascadeDeletes; }
bool TJetJoiner::CascadeNull() const { return ReferencedEnd().CascadeNull; }

// The delete lists hold plain pointers to joiners that the update lists own, so they are emptied
// first.
void TJetForeignKeyEnforcer::Clear() {
  RestrictDeleteJoiners.clear();
  CascadeDeleteJoiners.clear();
  CascadeNullJoiners.clear();
  CascadeUpdateJoiners.clear();
  RestrictUpdateJoiners.clear();
  ReferenceJoiners.clear();
}

// FInitialized is set only after the whole loop; a failure empties the lists, so the next call
// starts over without duplicates.
void TJetForeignKeyEnforcer::Initialize() {
  if (FInitialized) return;
  try {
    for (const auto& index : Table.Indexes) {
      if (!index->HasReference()) continue;
      auto joiner = std::make_unique<TJetJoiner>(*index);
      if (index->RelatedTableType != 1) {
        ReferenceJoiners.push_back(std::move(joiner));
        continue;
      }
      // Taken before the move below hands the joiner to an update list. An index of this kind
      // lands in one delete list and one update list: with CascadeDeletes set and CascadeUpdates
      // not, in CascadeDeleteJoiners and RestrictUpdateJoiners. CascadeDeletes wins over
      // CascadeNull when both are set.
      TJetJoiner* j = joiner.get();
      if (index->CascadeDeletes)
        CascadeDeleteJoiners.push_back(j);
      else if (index->CascadeNull)
        CascadeNullJoiners.push_back(j);
      else
        RestrictDeleteJoiners.push_back(j);
      (index->CascadeUpdates ? CascadeUpdateJoiners : RestrictUpdateJoiners).push_back(std::move(joiner));
    }
  } catch (...) {
    Clear();
    throw;
  }
  FInitialized = true;
}


namespace {
enum class TRowChange { Add, Update, Delete };

[[noreturn]] void Violation(TRowChange change) {
  switch (change) {
    case TRowChange::Add: throw EJetConstraintError("Adding a row violates constraint");
    case TRowChange::Update: throw EJetConstraintError("Updating the row violates constraint");
    case TRowChange::Delete: break;
  }
  throw EJetConstraintError("Deleting the row violates constraint");
}

// A referencing row's key must exist in the referenced table, unless all
// of its columns are Null.
void CheckReference(TJetJoiner& joiner, const TJetColumnSet& row, TRowChange change) {
  if (joiner.AllNull(row)) return;
  if (!joiner.FindFirstRelated(row)) Violation(change);
}

void CheckNoRelated(TJetJoiner& joiner, const TJetColumnSet& row, TRowChange change) {
  if (joiner.AllNull(row)) return;
  if (joiner.FindFirstRelated(row)) Violation(change);
}

// An image of the related row that keeps every stored value except the
// relationship's columns, which receive the values given by position.
TJetColumnSet RelatedImage(const TJetJoiner& joiner, const TJetColumnSet* values) {
  TJetTable& related = joiner.RelatedIndex.Table();
  TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(related.Columns.size()));
  for (size_t i = 0; i < related.Columns.size(); ++i) {
    image.SetName(static_cast<int>(i), related.Columns[i]->Name);
    image.SetValue(static_cast<int>(i), TJetValue::Keep());
  }
  int32_t n = std::min(joiner.Index.GetColumnCount(), joiner.RelatedIndex.GetColumnCount());
  for (int32_t i = 0; i < n; ++i) {
    TJetValue v = values ? ValueOf(*values, *joiner.Index.GetColumn(i)) : TJetValue::Null();
    v.Operator = ntEqual;
    // Clears a keep mark copied from the row, which would leave the related row's old key in
    // place.
    v.KeepStored = false;
    image.SetValue(joiner.RelatedIndex.GetColumn(i)->ColumnIndex, std::move(v));
  }
  return image;
}

// Finds the rows by the old key and writes the new one: if a key goes from 5 to 8, the rows
// holding 5 get 8. A null `newRow` sets their key columns to null.
void UpdateRelated(TJetJoiner& joiner, const TJetColumnSet& oldRow, const TJetColumnSet* newRow) {
  if (joiner.AllNull(oldRow)) return;
  TJetTable& related = joiner.RelatedIndex.Table();
  // The related rows all get the same key values: one planner serves them
  // (a cascade below plans with its own).
  TJetUpdatePlanner planner;
  for (const TJetRowId& id : joiner.CollectRelated(oldRow)) {
    TJetColumnSet image = RelatedImage(joiner, newRow);
    related.UpdateRow(id, image, false, &planner);
  }
}

// Restores the database's cascade depth on every exit.
class TCascadeScope {
public:
  explicit TCascadeScope(int32_t& depth) : FDepth(depth) { ++FDepth; }
  ~TCascadeScope() { --FDepth; }
  TCascadeScope(const TCascadeScope&) = delete;
  TCascadeScope& operator=(const TCascadeScope&) = delete;

private:
  int32_t& FDepth;
};
}  // namespace

void TJetForeignKeyEnforcer::AddRow(const TJetColumnSet& row) {
  Initialize();
  for (auto& joiner : ReferenceJoiners) CheckReference(*joiner, row, TRowChange::Add);
}

void TJetForeignKeyEnforcer::UpdateRow(const TJetColumnSet& oldRow, const TJetColumnSet& newRow) {
  Initialize();
  auto differs = [&](const TJetJoiner& j) { return j.ColumnsDiffer(oldRow, newRow); };
  int32_t& depth = Table.Database.CascadeDepth;
  // Only the outermost update checks its own references; one started by a cascade arrives with a
  // depth above 0. The scope therefore has to begin after this test.
  if (depth == 0)
    for (auto& joiner : ReferenceJoiners)
      if (differs(*joiner)) CheckReference(*joiner, newRow, TRowChange::Update);
  TCascadeScope scope(depth);
  // Restricting relationships come before cascading ones, so a violation here is raised before
  // this call has changed any related row.
  for (auto& joiner : RestrictUpdateJoiners)
    if (differs(*joiner)) CheckNoRelated(*joiner, oldRow, TRowChange::Update);
  for (auto& joiner : CascadeUpdateJoiners)
    if (differs(*joiner)) UpdateRelated(*joiner, oldRow, &newRow);
}

void TJetForeignKeyEnforcer::DeleteRow(const TJetColumnSet& oldRow) {
  Initialize();
  // Same order as for updates: refuse first, then delete related rows, then set the remaining
  // references to null.
  for (TJetJoiner* joiner : RestrictDeleteJoiners) CheckNoRelated(*joiner, oldRow, TRowChange::Delete);
  for (TJetJoiner* joiner : CascadeDeleteJoiners) {
    // A key of nulls refers to nothing; without this test the pattern would ask for related rows
    // whose key is null.
    if (joiner->AllNull(oldRow)) continue;
    TJetTable& related = joiner->RelatedIndex.Table();
    for (const TJetRowId& id : joiner->CollectRelated(oldRow)) related.DeleteRow(id);
  }
  for (TJetJoiner* joiner : CascadeNullJoiners) UpdateRelated(*joiner, oldRow, nullptr);
}
