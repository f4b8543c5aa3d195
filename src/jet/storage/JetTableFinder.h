// Table finders: how the database finds a catalog row (MSysObjects) by its
// parent and name, or by its id. The index finder searches through the
// catalog's indexes over ("ParentId", "Name") and ("Id"); the scanning
// finder walks the catalog. Jet 3 files use the scanning finder; later
// formats the index finder, which scans for a lookup where the catalog has
// no index over the columns asked for, where the name holds a character the
// text key tables do not cover, or where the index cannot be read.
// Catalog names are compared without regard to case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "jet/storage/JetTable.h"

class TJetDatabase;
class TJetCursor;

class TJetTableFinder {
public:
  TJetTableFinder(TJetDatabase& database, std::unique_ptr<TJetCursor> cursor);
  virtual ~TJetTableFinder();

  // Positions the cursor on the catalog row with that parent id and name;
  // nullptr when there is none.
  virtual TJetCursor* FindRowByName(int32_t parentId, const std::string& name);
  // Positions the cursor on the row with that id; nullptr when none.
  virtual TJetCursor* FindRowById(int32_t id);
  // The "Id" of the row of that parent and name; 0 when none.
  int32_t FindObjectId(int32_t parentId, const std::string& name);
  // The listed columns of the row with that id; nullptr when none.
  std::unique_ptr<TJetRow> GetRowById(int32_t id, const TJetColumnNames& columns);

  // Lookups answered by scanning the catalog, and through an index.
  int64_t ScanLookups() const { return FScanLookups; }
  int64_t IndexLookups() const { return FIndexLookups; }

protected:
  TJetCursor* ScanFor(const TJetColumnSet& pattern);

  TJetDatabase& FDatabase;
  TJetTable& FCatalog;
  std::unique_ptr<TJetCursor> FCursor;
  int64_t FScanLookups = 0;
  int64_t FIndexLookups = 0;
};

// Searches by scanning the catalog.
class TJetFallbackTableFinder : public TJetTableFinder {
public:
  explicit TJetFallbackTableFinder(TJetDatabase& database);
};

// Searches through the catalog's indexes.
class TJetDefaultTableFinder : public TJetTableFinder {
public:
  explicit TJetDefaultTableFinder(TJetDatabase& database);
  TJetCursor* FindRowByName(int32_t parentId, const std::string& name) override;
  TJetCursor* FindRowById(int32_t id) override;

private:
  // The cursor over the index of exactly these columns; nullptr when the
  // catalog has none.
  TJetCursor* IndexCursor(const std::vector<std::string>& columns);
  TJetCursor* Search(const std::vector<std::string>& columns, const TJetColumnSet& pattern);
  std::unique_ptr<TJetCursor> FScan;
};

// The pattern of a catalog lookup by name.
TJetColumnSet JetCatalogNamePattern(int32_t parentId, const std::string& name);
