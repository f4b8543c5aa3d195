/*
 * Finds rows of the system catalog by parent and name or by id, and hands back a cursor standing
 * on the row. The base class answers by scanning; the default finder overrides both virtual
 * lookups to try a catalog index first and keeps a second cursor for the scan. FindObjectId and
 * GetRowById go through those virtual lookups, so they follow whichever path the concrete finder
 * has. The cursor stays owned by the finder, and the next lookup may move or replace it.
 */
#include "jet/storage/JetTableFinder.h"

#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"

TJetColumnSet JetCatalogNamePattern(int32_t parentId, const std::string& name) {
  TJetColumnSet pattern;
  pattern.AddInteger("ParentId", parentId);
  pattern.AddString("Name", name);
  return pattern;
}

// FCatalog must be declared before FCursor: it reads the table through cursor, which the next
// initialiser empties.
TJetTableFinder::TJetTableFinder(TJetDatabase& database, std::unique_ptr<TJetCursor> cursor)
    : FDatabase(database), FCatalog(cursor->Table), FCursor(std::move(cursor)) {
  FCursor->ColumnMatcher = jmCASE_INSENSITIVE;
}

TJetTableFinder::~TJetTableFinder() = default;

TJetCursor* TJetTableFinder::ScanFor(const TJetColumnSet& pattern) {
  ++FScanLookups;
  return FCursor->FindFirstRow(pattern) ? FCursor.get() : nullptr;
}

TJetCursor* TJetTableFinder::FindRowByName(int32_t parentId, const std::string& name) {
  return ScanFor(JetCatalogNamePattern(parentId, name));
}

TJetCursor* TJetTableFinder::FindRowById(int32_t id) {
  TJetColumnSet pattern;
  pattern.AddInteger("Id", id);
  return ScanFor(pattern);
}

int32_t TJetTableFinder::FindObjectId(int32_t parentId, const std::string& name) {
  TJetCursor* cursor = FindRowByName(parentId, name);
  if (!cursor) return 0;
  // The id is copied out before the reset gives up the cursor's position.
  int32_t id = cursor->GetCurrentRow({"Id"})->GetAsInteger("Id");
  cursor->Reset();
  return id;
}

std::unique_ptr<TJetRow> TJetTableFinder::GetRowById(int32_t id, const TJetColumnNames& columns) {
  TJetCursor* cursor = FindRowById(id);
  return cursor ? cursor->GetCurrentRow(columns) : nullptr;
}

TJetFallbackTableFinder::TJetFallbackTableFinder(TJetDatabase& database)
    : TJetTableFinder(database, std::make_unique<TJetCursor>(*database.SystemCatalog)) {}

// After this FCursor is empty until IndexCursor fills it, so the inherited ScanFor, which
// dereferences FCursor, must not be called on this class.
TJetDefaultTableFinder::TJetDefaultTableFinder(TJetDatabase& database)
    : TJetTableFinder(database, std::make_unique<TJetCursor>(*database.SystemCatalog)) {
  // The base's cursor is the scan used where no index serves.
  FScan = std::move(FCursor);
}

TJetCursor* TJetDefaultTableFinder::IndexCursor(const std::vector<std::string>& columns) {
  TJetIndex* index = FCatalog.FindIndex(columns, jfEXACT_MATCH);
  if (!index) return nullptr;
  auto* current = dynamic_cast<TJetIndexCursor*>(FCursor.get());
  // The index cursor is reused while lookups ask for the same index; switching between name and id
  // lookups builds a new one.
  if (!current || &current->Index != index) {
    FCursor = std::make_unique<TJetIndexCursor>(FCatalog, *index);
    FCursor->ColumnMatcher = jmCASE_INSENSITIVE;
  }
  return FCursor.get();
}

TJetCursor* TJetDefaultTableFinder::Search(const std::vector<std::string>& columns, const TJetColumnSet& pattern) {
  TJetCursor* cursor = nullptr;
  try {
    cursor = IndexCursor(columns);
    if (cursor) {
      // A text key the tables cannot build would make the index search
      // walk the whole index: scan instead.
      TJetKeyInfo info;
      static_cast<TJetIndexCursor*>(cursor)->Index.Data->BuildKey(pattern, &info);
      if (!info.Exact()) cursor = nullptr;
    }
    if (cursor) {
      bool found = cursor->FindFirstRow(pattern);
      // Counted only after the search returns, so a lookup that throws counts as a scan. A plain
      // miss in the index is final and starts no scan.
      ++FIndexLookups;
      return found ? cursor : nullptr;
    }
  } catch (const EJetError&) {
    // A damaged catalog index: the scan still finds the row.
    FCursor.reset();
  }
  ++FScanLookups;
  FScan->ColumnMatcher = jmCASE_INSENSITIVE;
  return FScan->FindFirstRow(pattern) ? FScan.get() : nullptr;
}

TJetCursor* TJetDefaultTableFinder::FindRowByName(int32_t parentId, const std::string& name) {
  return Search({"ParentId", "Name"}, JetCatalogNamePattern(parentId, name));
}

TJetCursor* TJetDefaultTableFinder::FindRowById(int32_t id) {
  TJetColumnSet pattern;
  pattern.AddInteger("Id", id);
  return Search({"Id"}, pattern);
}
