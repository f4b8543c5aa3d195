#include "jet/index/JetForeignKey.h"

#include "jet/index/JetIndex.h"

TJetJoiner::TJetJoiner(TJetIndex& index) : Index(index), RelatedIndex(*FindReferencedIndex(index)) {}

int32_t TJetJoiner::GetColumnCount() const { return Index.GetColumnCount(); }

const TJetIndex& TJetJoiner::ReferencedEnd() const {
  return Index.RelatedTableType == 1 ? Index : RelatedIndex;
}

bool TJetJoiner::CascadeUpdates() const { return ReferencedEnd().CascadeUpdates; }
bool TJetJoiner::CascadeDeletes() const { return ReferencedEnd().CascadeDeletes; }
bool TJetJoiner::CascadeNull() const { return ReferencedEnd().CascadeNull; }

void TJetForeignKeyEnforcer::Clear() {
  RestrictDeleteJoiners.clear();
  CascadeDeleteJoiners.clear();
  CascadeNullJoiners.clear();
  CascadeUpdateJoiners.clear();
  RestrictUpdateJoiners.clear();
  ReferenceJoiners.clear();
}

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
// Until the relationship rules are enforced, a write that one of them
// governs is refused rather than let through unchecked.
void RefuseWhenGoverned(TJetForeignKeyEnforcer& enforcer, bool referencing, bool referenced) {
  enforcer.Initialize();
  bool governed = (referencing && !enforcer.ReferenceJoiners.empty()) ||
                  (referenced && (!enforcer.CascadeUpdateJoiners.empty() || !enforcer.RestrictUpdateJoiners.empty()));
  if (governed) throw EJetError("Writing rows of tables with relationships is not supported yet");
}
}  // namespace

void TJetForeignKeyEnforcer::AddRow(const TJetColumnSet&) { RefuseWhenGoverned(*this, true, false); }
void TJetForeignKeyEnforcer::UpdateRow(const TJetColumnSet&, const TJetColumnSet&) {
  RefuseWhenGoverned(*this, true, true);
}
void TJetForeignKeyEnforcer::DeleteRow(const TJetColumnSet&) { RefuseWhenGoverned(*this, false, true); }
