// Row writing: inserts, updates and deletes of table rows.

#include "jet/storage/JetTable.h"

TJetRowId TJetTable::AddRow(TJetColumnSet&) {
  throw EJetError("Writing rows of Access tables is not supported yet");
}

void TJetTable::UpdateRow(const TJetRowId&, TJetColumnSet&) {
  throw EJetError("Writing rows of Access tables is not supported yet");
}

void TJetTable::DeleteRow(const TJetRowId&) {
  throw EJetError("Writing rows of Access tables is not supported yet");
}
