#include "jet/index/JetIndex.h"

#include "platform/Format.h"
#include "platform/Strings.h"

TJetIndexData::TJetIndexData(TJetTable& table, TJetByteBuffer& definition, int32_t number)
    : Table(table), Number(number) {
  const TJetFormat& f = table.Format;
  int32_t entry = f.IndexDefinitionsOffset + number * f.IndexDefinitionSize;
  UniqueEntryCountOffset = entry + 4;
  UniqueEntryCount = definition.GetIntAt(UniqueEntryCountOffset);
}

void TJetIndexData::ReadDefinition(TJetByteBuffer& b, const TJetColumns& columns) {
  const TJetFormat& f = Table.Format;
  int32_t start = b.Position();
  b.CheckRange(start, f.IndexColumnBlockSize);
  int32_t p = start + f.SkipBeforeIndex;
  for (int i = 0; i < 10; ++i) {
    uint16_t number = b.GetWordAt(p);
    uint8_t order = b.GetByteAt(p + 2);
    p += 3;
    if (number == 0xFFFF) continue;
    TJetColumn* c = FindColumnByNumber(columns, number);
    if (!c) throw EJetError(::Format("Could not find column with number %d for index", number));
    Columns.push_back(IndexColumn{c, order != 0x02});
  }
  UsageMapPointer = b.GetIntAt(p);
  RootPage = b.GetIntAt(p + 4);
  p += 8 + f.SkipBeforeIndexFlags;
  IndexFlags = b.GetByteAt(p);
  b.SetPosition(start + f.IndexColumnBlockSize);
}

TJetIndex::TJetIndex(TJetByteBuffer& b, std::vector<std::unique_ptr<TJetIndexData>>& datas,
                     const TJetFormat& f) {
  int32_t start = b.Position();
  b.CheckRange(start, f.IndexInfoBlockSize);
  int32_t p = start + f.SkipBeforeIndexSlot;
  IndexNumber = b.GetIntAt(p);
  IndexDataNumber = b.GetIntAt(p + 4);
  RelatedTableType = b.GetByteAt(p + 8);
  RelatedIndexNumber = b.GetIntAt(p + 9);
  RelatedTablePage = b.GetIntAt(p + 13);
  CascadeUpdates = b.GetByteAt(p + 17) != 0;
  CascadeDeletes = b.GetByteAt(p + 18) != 0;
  IndexType = b.GetByteAt(p + 19);
  b.SetPosition(start + f.IndexInfoBlockSize);
  if (IndexDataNumber < 0 || IndexDataNumber >= static_cast<int32_t>(datas.size()))
    throw EJetError(::Format("Invalid real index number %d in table definition", IndexDataNumber));
  Data = datas[static_cast<size_t>(IndexDataNumber)].get();
  Data->LogicalIndexes.push_back(this);
  if (IsPrimaryKey()) Data->IsPrimaryKeyBacked = true;
}

TJetColumn* TJetIndex::FindColumn(const std::string& name) const {
  for (const auto& c : Data->Columns)
    if (AsciiSameText(c.Column->Name, name)) return c.Column;
  return nullptr;
}
