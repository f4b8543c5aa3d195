// Index maintenance for row writes.

#include "jet/index/JetIndex.h"

namespace {
[[noreturn]] void NotBuilt() { throw EJetError("Index maintenance is not supported yet"); }
}  // namespace

void TJetIndexData::PrepareAddRow(const TJetColumnSet&, const TJetRowId&, TJetPendingChange&) { NotBuilt(); }
void TJetIndexData::PrepareUpdateRow(const TJetColumnSet&, const TJetRowId&, const TJetColumnSet&,
                                     TJetPendingChange&) {
  NotBuilt();
}
void TJetIndexData::DeleteRow(const TJetColumnSet&, const TJetRowId&) { NotBuilt(); }
void TJetIndexData::CommitPendingChanges(TJetPendingChange*) {}
void TJetIndexData::RollbackPendingChanges(TJetPendingChange*) {}
void TJetIndexData::WritePages() {}
