#include "access_provider/JetVirtualCacheCheck.h"

#ifndef NDEBUG

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "access_provider/JetEngine.h"
#include "access_provider/JetVirtualData.h"
#include "access_provider/JetVirtualTable.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexKey.h"
#include "jet/storage/JetCacheCheck.h"
#include "jet/storage/JetDatabase.h"
#include "jet/storage/JetRowUpdates.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "sqlite_bridge/CRVirtualModule.h"

namespace {

bool SameValue(const TJetValue& a, const TJetValue& b) {
  return a.Kind == b.Kind && a.Int == b.Int && std::memcmp(&a.Float, &b.Float, sizeof a.Float) == 0 &&
         a.Str == b.Str && a.Data == b.Data && a.Dec.Negative == b.Dec.Negative &&
         a.Dec.Magnitude == b.Dec.Magnitude && a.Dec.Scale == b.Dec.Scale;
}

}  // namespace

void TJetVirtualCacheCheck::Check(TJetVirtualConnection& connection) {
  if (!connection.AccessDatabase) return;
  TJetCacheCheck check;
  check.CheckDatabase(*connection.AccessDatabase);
  TSQLiteVirtualTables* tables = connection.GetVirtualTables();
  if (!tables) return;
  for (int i = 0; i < tables->Count(); ++i) {
    TSQLiteVirtualTable* table = tables->Items(i);
    auto* data = dynamic_cast<TJetVirtualData*>(table->GetData());
    if (!data || !data->AccessTable) continue;
    CheckData(check, *data);
    if (const auto* cursor = dynamic_cast<const TJetVirtualCursor*>(table->SpareCursor()))
      CheckCursor(check, *cursor, "the spare cursor of " + table->GetTableName());
  }
}

void TJetVirtualCacheCheck::CheckData(TJetCacheCheck& check, TJetVirtualData& data) {
  TJetTable& table = *data.AccessTable;
  if (data.FUpdatePlanner) check.CheckPlanner(table, *data.FUpdatePlanner, "table " + table.Name);
  // The memo: its answers while its mark is the table's RefreshCount, read
  // again when the channel's change count moved since they were last found
  // so (a read of every row: not at every statement). A write of this
  // module since the answer was read puts its own keys in place of another
  // engine's, never the reverse: a "yes" the rows no longer bear out only
  // keeps bounds from narrowing, and stands; a "no" must hold.
  const uint64_t changes = table.Database.PageChannel().ChangeCount();
  if (data.FUnknownTextKeys.size() != static_cast<size_t>(data.FieldCount()) ||
      data.FUnknownTextKeysAt != table.RefreshCount || data.FUnknownTextKeysCheckedAt == changes)
    return;
  for (size_t i = 0; i < data.FUnknownTextKeys.size(); ++i) {
    const int8_t kept = data.FUnknownTextKeys[i];
    if (kept < 0) continue;
    if (kept == 0 && UnknownTextKeys(check, data, static_cast<int32_t>(i)))
      TJetCacheCheck::Fail(::Format("the memo of text keys of another engine of %s.%s says no, the rows and "
                                    "index pages say yes",
                                    table.Name.c_str(), data.ColumnOf(static_cast<int32_t>(i)).Name.c_str()));
  }
  data.FUnknownTextKeysCheckedAt = changes;
}

bool TJetVirtualCacheCheck::UnknownTextKeys(TJetCacheCheck& check, const TJetVirtualData& data, int32_t fieldIndex) {
  // As TJetVirtualData::HoldsUnknownTextKeys reads it, with the rows read
  // quietly and the index pages read by the check, not through the cache.
  TJetTable& table = *data.AccessTable;
  TJetQuietReads quiet(table.Database.PageChannel());
  // Each index's entries read once, by key and row.
  std::map<const TJetIndex*, std::set<std::tuple<TBytes, int32_t, int32_t>>> held;
  std::vector<TJetEntry> entries;
  return TJetVirtualData::ReadUnknownTextKeys(
      table, data.ColumnOf(fieldIndex), [&](TJetIndex& index, const TJetEntry& entry) {
        auto [at, added] = held.try_emplace(&index);
        if (added) {
          entries.clear();
          check.IndexEntries(*index.Data, entries);
          for (const TJetEntry& e : entries) at->second.emplace(e.Key, e.RowId.Page, e.RowId.Row);
        }
        return at->second.count({entry.Key, entry.RowId.Page, entry.RowId.Row}) > 0;
      },
      true);
}

void TJetVirtualCacheCheck::CheckCursor(TJetCacheCheck& check, const TJetVirtualCursor& cursor,
                                        const std::string& owner) {
  if (cursor.FAccessCursor) check.CheckRowState(cursor.FAccessCursor->RowState(), owner);
  // The current row's values read so far, while the table's ModCount is
  // the one they were read at.
  if (!cursor.FOnRow || !cursor.FTable || cursor.FRowModCount != cursor.FTable->ModCount) return;
  TJetTable& table = *cursor.FTable;
  TJetQuietReads quiet(table.Database.PageChannel());
  auto state = table.CreateRowState();
  for (size_t i = 0; i < cursor.FValues.size() && i < cursor.FReadAt.size(); ++i) {
    if (cursor.FReadAt[i] != cursor.FRowReading || i >= table.DisplayColumns.size()) continue;
    const TJetColumn& column = *table.DisplayColumns[i];
    const TJetValue fresh = table.GetRowValue(*state, cursor.FRowId, column);
    if (!SameValue(fresh, cursor.FValues[i]))
      TJetCacheCheck::Fail(::Format("the value of %s.%s of row %d:%d kept by %s differs from the row's",
                                    table.Name.c_str(), column.Name.c_str(), cursor.FRowId.Page, cursor.FRowId.Row,
                                    owner.c_str()));
  }
}

#endif
