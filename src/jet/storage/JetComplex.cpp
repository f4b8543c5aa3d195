/*
 * Connects a complex column to the flat table that stores its values, and removes those values for
 * a given row. ReadComplexInfo finds the column's catalog row by ComplexId, loads the type table
 * and the flat table it names, splits the flat table's columns by comparing the two, and derives
 * the kind from the column types. The column pointers it sets are shared state:
 * DeleteComplexValues relies on FlatTable and ComplexOwnerColumn and passes over a complex column
 * where either is still null.
 */
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

// A flat-table column counts as a type column when the type table has a column of the same name.
// Both lists receive the flat table's own columns, and they are appended to, not cleared first.
void TJetColumn::SplitComplexColumns(const TJetTable& typeTable, const TJetTable& flatTable,
                                     TJetColumns& typeColumns, TJetColumns& otherColumns) {
  for (TJetColumn* c : flatTable.Columns)
    (typeTable.FindColumn(c->Name) ? typeColumns : otherColumns).push_back(c);
}

// Judges by column types alone, so the order of the tests matters: a set that passes the
// attachment test also has the date and memo of a version history. A single column of an unlisted
// type, such as one memo, ends up as Other.
TJetComplexKind TJetColumn::ComplexKindOf(const TJetColumns& cols) {
  auto count = [&](uint8_t type) {
    int n = 0;
    for (TJetColumn* c : cols) n += c->TypeCode == type;
    return n;
  };
  if (cols.size() == 1) {
    switch (cols[0]->TypeCode) {
      case jtByte: case jtInteger: case jtLong: case jtSingle: case jtDouble: case jtText:
      case jtGuid: case jtNumeric: case jtBigInt:
        return TJetComplexKind::MultiValue;
      default: break;
    }
  }
  // The counts already add up to six (1 long, 1 date, 2 texts, 1 OLE, 1 memo); further columns do
  // not rule the kind out.
  if (cols.size() >= 6 && count(jtLong) >= 1 && count(jtDateTime) >= 1 && count(jtText) >= 2 &&
      count(jtOle) >= 1 && count(jtMemo) >= 1)
    return TJetComplexKind::Attachment;
  if (cols.size() >= 2 && count(jtDateTime) >= 1 && count(jtMemo) >= 1) return TJetComplexKind::VersionHistory;
  return TJetComplexKind::Other;
}

void TJetColumn::ReadComplexInfo() {
  TJetDatabase& db = Table.Database;
  TJetTable& complexColumns = db.GetTable(JetCatalogNames[jnMSysComplexColumns]);
  // The row is found by its key column; the catalog of complex columns is
  // small, so a scan serves until index cursors exist.
  TJetIndex* key = complexColumns.GetPrimaryKey();
  // The fixed name serves when the catalog table has no usable primary key.
  std::string keyName = key && key->GetColumnCount() > 0 ? key->GetColumn(0)->Name : "ComplexID";
  TJetCursor cursor(complexColumns);
  TJetColumnSet pattern;
  pattern.AddInteger(keyName, ComplexId);
  if (!cursor.FindFirstRow(pattern))
    throw EJetError(::Format("Could not find complex column info for complex column with id %d", ComplexId));
  auto row = cursor.GetCurrentRow({"ConceptualTableID", "ComplexTypeObjectID", "FlatTableID"});
  int32_t owner = static_cast<int32_t>(JetStoredInteger(*row->FindValue("ConceptualTableID"), "\"ConceptualTableID\" in MSysComplexColumns"));
  // The catalog identifies a table by its definition page, so a mismatch means the row describes
  // another table's column.
  if (owner != Table.DefinitionPage)
    throw EJetError(::Format("Found complex column for table %d but expected table %d", owner,
                             Table.DefinitionPage));
  int32_t typeId = static_cast<int32_t>(JetStoredInteger(*row->FindValue("ComplexTypeObjectID"), "\"ComplexTypeObjectID\" in MSysComplexColumns"));
  int32_t flatId = static_cast<int32_t>(JetStoredInteger(*row->FindValue("FlatTableID"), "\"FlatTableID\" in MSysComplexColumns"));
  TJetTable* typeTable = db.ReadTable("", typeId, 0, 1);
  FlatTable = db.ReadTable("", flatId, 0, 1);
  if (!typeTable || !FlatTable)
    throw EJetError(::Format("Could not find supporting tables (%d, %d) for complex column with id %d",
                             typeId, flatId, ComplexId));
  TJetColumns others;
  SplitComplexColumns(*typeTable, *FlatTable, ComplexTypeColumns, others);
  for (TJetColumn* c : others) {
    // Tested before the type, because an autonumber column can itself be a long and would
    // otherwise be taken for the owner column.
    if (c->IsAutoNumber)
      ComplexValueIdColumn = c;
    else if (c->TypeCode == jtLong)
      ComplexOwnerColumn = c;
  }
  if (!ComplexValueIdColumn || !ComplexOwnerColumn)
    throw EJetError(::Format("Could not find expected columns in flat table %s for complex column with id %d",
                             FlatTable->Name, ComplexId));
  ComplexKind = ComplexKindOf(ComplexTypeColumns);
  switch (ComplexKind) {
    case TJetComplexKind::MultiValue: ComplexValueColumn = ComplexTypeColumns.front(); break;
    case TJetComplexKind::Attachment:
      for (TJetColumn* c : ComplexTypeColumns) {
        switch (c->TypeCode) {
          case jtLong: AttachmentIntegerColumn = c; break;
          case jtDateTime: AttachmentDateColumn = c; break;
          case jtOle: AttachmentOleColumn = c; break;
          case jtMemo: AttachmentLongTextColumn = c; break;
          // The two texts share a type, so names decide first; other names fill the free slots in
          // column order, e.g. "A" then "B" become file name and file type.
          case jtText:
            if (AsciiSameText(c->Name, "FileName"))
              AttachmentFileNameColumn = c;
            else if (AsciiSameText(c->Name, "FileType"))
              AttachmentFileTypeColumn = c;
            else if (!AttachmentFileNameColumn)
              AttachmentFileNameColumn = c;
            else if (!AttachmentFileTypeColumn)
              AttachmentFileTypeColumn = c;
            break;
          default: break;
        }
      }
      break;
    case TJetComplexKind::VersionHistory:
      for (TJetColumn* c : ComplexTypeColumns) {
        if (c->TypeCode == jtDateTime) VersionDateColumn = c;
        // The memo holds the versioned text, in the same field a multi-value column uses for its
        // value.
        if (c->TypeCode == jtMemo) ComplexValueColumn = c;
      }
      break;
    default: break;
  }
}

void TJetTable::DeleteComplexValues(const TJetColumnSet& row) {
  for (TJetColumn* c : Columns) {
    if (c->TypeCode != jtComplex || !c->FlatTable || !c->ComplexOwnerColumn) continue;
    const TJetValue& key = row.Entries.at(static_cast<size_t>(c->ColumnIndex)).Value;
    // A null key links to no flat rows.
    if (key.IsNull()) continue;
    // The owner column holds the row's key as a Long Integer: the same
    // four bytes read signed.
    TJetTable& flat = *c->FlatTable;
    TJetColumnSet pattern;
    // For example, a key of 4294967295 is searched as -1.
    pattern.AddInteger(c->ComplexOwnerColumn->Name, static_cast<int32_t>(static_cast<uint32_t>(key.Int)));
    // The rows are collected first and deleted after the walk.
    std::vector<TJetRowId> owned;
    {
      // Without an index on the owner column the whole flat table is scanned. The block ends the
      // cursor's life before the first deletion.
      TJetIndex* index = flat.FindIndex({c->ComplexOwnerColumn->Name}, jfANY_MATCH);
      std::unique_ptr<TJetCursor> cursor;
      if (index)
        cursor = std::make_unique<TJetIndexCursor>(flat, *index);
      else
        cursor = std::make_unique<TJetCursor>(flat);
      for (bool found = cursor->FindFirstRow(pattern); found; found = cursor->FindNextRow(pattern))
        owned.push_back(cursor->CurrentRowId());
    }
    for (const TJetRowId& id : owned) flat.DeleteRow(id);
  }
}
