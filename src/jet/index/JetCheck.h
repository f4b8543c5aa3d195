// The structural checker of a database file's indexes: for every index of
// every table (system tables included) it walks the B-tree level by level
// and checks the pages (page kinds, entry masks and prefixes by rebuilding
// each page's image, the header byte after the prefix length as Access
// writes it, entry order within and across pages, the node entry
// of every child and the child tails, the level links), rebuilds the key of
// every leaf entry from the row it points to and compares the bytes, and
// counts the entries against the table's live rows (rows whose indexed
// values are all null do not count for an index that ignores nulls). Two
// rows of a unique index whose values this module keys alike are an error,
// whatever keys their writers stored for them.
//
// It also checks what row writes can break, table by table: the row count
// against the live rows, that the owned-pages map lists only the table's
// own data pages and the free-space map only owned pages (the same for the
// long-value maps of columns), that the free-page map of the file holds no
// page in use, that every long-value reference resolves within its
// length without reading a long-value row twice, and that no long-value
// page of a column's map holds a live row that no row references (the
// pages a replaced or deleted value leaves behind; pages in no column's
// map that hold such rows, as Access leaves them, are a note).
//
// tools/jet-check prints its results; tests call it directly, and every
// later write is judged by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TJetDatabase;
class TJetTable;
class TJetIndexData;

struct TJetIndexCheck {
  std::string Table;
  std::string Index;
  int64_t Entries = 0;
  int64_t Rows = 0;
  int64_t KeyMismatches = 0;
  // Entries whose key holds text the sort-order tables do not cover (or of
  // a sort order they do not know, or a column type the key writer does
  // not know): not compared.
  int64_t UnknownText = 0;
  std::vector<std::string> Errors;
  // The first key mismatches: row, stored and rebuilt bytes.
  std::vector<std::string> Mismatches;

  bool Ok() const { return Errors.empty() && KeyMismatches == 0 && Entries == Rows; }
  // {"table": ..., "index": ..., "entries": ..., "rows": ...,
  //  "key_mismatches": ..., "unknown_text": ..., "errors": [...]}
  std::string ToJson() const;
};

struct TJetTableCheck {
  std::string Table;
  int64_t RowCount = 0;   // as the definition holds it
  int64_t LiveRows = 0;   // rows on the table's pages not marked deleted
  int64_t LongValues = 0; // long-value references resolved
  // What would make a reader or writer go wrong.
  std::vector<std::string> Errors;
  // What files hold as their writers leave them and no reader or writer
  // depends on: a row count that differs from the live rows (Access leaves
  // the counts of system tables, and now and then of a user table, stale).
  std::vector<std::string> Notes;

  bool Ok() const { return Errors.empty(); }
  // The row count agrees with the live rows.
  bool CountAgrees() const { return RowCount == LiveRows; }
  // {"table": ..., "row_count": ..., "live_rows": ..., "long_values": ...,
  //  "errors": [...], "notes": [...]}
  std::string ToJson() const;
};

// The row, page and long-value checks of one table; `freePages` are the
// members of the file's free-page map. A long-value page of a column's map
// must hold a row that a row of the table references, and each of its live
// rows must be referenced.
TJetTableCheck CheckTableStorage(TJetTable& table, const std::vector<int32_t>& freePages);
// First, when the file's size is no whole number of pages (a file cut
// short), one result named "(file)" with that error; then every table the
// catalog lists (local tables only), in catalog order;
// then, when some long-value page that no column map lists (a column
// without maps keeps its pages in none) is not in the free-page map and
// holds a live row that no row of any table references, one result named
// "(long-value pages)" that names them in notes: Access leaves such pages
// (the values of a table it dropped or rebuilt), and every page this
// module writes for a column is in the column's map, where such a row is
// an error.
std::vector<TJetTableCheck> CheckDatabaseTables(TJetDatabase& database);

// Checks one physical index of a table.
TJetIndexCheck CheckIndexData(TJetIndexData& index);
// Every index of the table.
std::vector<TJetIndexCheck> CheckTableIndexes(TJetTable& table);
// Every index of every table the catalog lists (local tables only); a
// table that cannot be read gives one result with an empty index name and
// the error.
std::vector<TJetIndexCheck> CheckDatabaseIndexes(TJetDatabase& database);

// Reads index page `page` and rebuilds its image from the decoded page;
// true when header, mask and entry area equal the stored bytes, else false
// with the first difference in `why`.
bool RebuildsIndexPage(TJetIndexData& index, int32_t page, std::string& why);
