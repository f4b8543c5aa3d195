// Index definitions as a table definition describes them: the real
// (physical) indexes and the logical indexes over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/storage/JetTable.h"

class TJetIndex;

class TJetIndexData {
public:
  // Reads the unique-entry count from real-index entry `number`.
  TJetIndexData(TJetTable& table, TJetByteBuffer& definition, int32_t number);
  // Reads the real-index column block at the buffer's position and leaves
  // the position after it.
  void ReadDefinition(TJetByteBuffer& definition, const TJetColumns& columns);

  struct IndexColumn {
    TJetColumn* Column;
    bool Ascending;
  };

  TJetTable& Table;
  int32_t Number;
  int32_t UniqueEntryCount = 0;
  int32_t UniqueEntryCountOffset = 0;
  std::vector<IndexColumn> Columns;
  int32_t UsageMapPointer = 0;
  int32_t RootPage = 0;
  uint8_t IndexFlags = 0;
  bool IsPrimaryKeyBacked = false;
  std::vector<TJetIndex*> LogicalIndexes;

  bool IsUnique() const { return IsPrimaryKeyBacked || (IndexFlags & 0x01) != 0; }
  bool IgnoresNulls() const { return (IndexFlags & 0x02) != 0; }
  bool IsRequired() const { return (IndexFlags & 0x08) != 0; }
};

class TJetIndex {
public:
  // Reads one logical-index entry at the buffer's position and registers
  // with its real index.
  TJetIndex(TJetByteBuffer& definition, std::vector<std::unique_ptr<TJetIndexData>>& datas,
            const TJetFormat& format);

  std::string Name;
  int32_t IndexNumber = 0;
  int32_t IndexDataNumber = 0;
  uint8_t RelatedTableType = 0;
  int32_t RelatedIndexNumber = 0;
  int32_t RelatedTablePage = 0;
  bool CascadeUpdates = false;
  bool CascadeDeletes = false;
  uint8_t IndexType = 0;
  TJetIndexData* Data = nullptr;

  int32_t GetColumnCount() const { return static_cast<int32_t>(Data->Columns.size()); }
  TJetColumn* GetColumn(int32_t i) const { return Data->Columns.at(static_cast<size_t>(i)).Column; }
  TJetColumn* FindColumn(const std::string& name) const;
  bool IsPrimaryKey() const { return IndexType == 1; }
  bool IsForeignKey() const { return IndexType == 2; }
};
