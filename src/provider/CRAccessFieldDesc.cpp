/*
 * Answers a column's length and type as mapped when a converter is attached and as the engine
 * reported them otherwise, and keeps the column's write flags and quoted name.
 */
#include "provider/CRAccessFieldDesc.h"

#include "provider/CRAccessOptions.h"
#include "provider/CRAccessSQLInfo.h"

uint16_t TCRFieldDesc::GetLength() const {
  // Cut to the 16-bit range: -1 gives 0 and 70000 gives 65535, where a bare cast would give 4464.
  if (Converter) return static_cast<uint16_t>(MappedLength < 0 ? 0 : (MappedLength > 0xFFFF ? 0xFFFF : MappedLength));
  return Length;
}

uint16_t TCRFieldDesc::GetDataType() const { return Converter ? Converter->GetDestType() : DataType(); }

void TCRFieldDesc::Assign(const TFieldDesc& source) {
  TFieldDesc::Assign(source);
  const auto* src = dynamic_cast<const TCRFieldDesc*>(&source);
  CRACCESS_ASSERT(src != nullptr);
  DBType = src->DBType;
  DBLength = src->DBLength;
  DBScale = src->DBScale;
  MapRule = src->MapRule;
  // Takes the effective length: without a converter this is the source's plain Length.
  MappedLength = src->GetLength();
  MappedScale = src->MappedScale;
  MappedHasLengthPrefix = src->MappedHasLengthPrefix;
  Converter = src->Converter;
}

void TCRFieldDesc::SetReadOnlyForTable(bool readOnly, const TCRTableInfo* tableInfo) {
  if (FieldDescKind != fdkData) return;
  const bool ownTable = TableInfo != nullptr && TableInfo == tableInfo;
  if (readOnly) {
    // With one updating table, only its own columns stay writable; a column without table info
    // counts as foreign.
    ReadOnly = !ownTable;
  } else {
    ReadOnly = false;
    // Users need not fill a foreign table's column.
    if (!ownTable) Required = false;
  }
}

std::string TCRFieldDesc::GetQuotedActualName(const TSQLInfo& sqlInfo, bool forceQuotes) {
  const int slot = forceQuotes ? 1 : 0;
  // The stored source name is compared, so a renamed column is quoted afresh.
  if (!FQuotedName[slot].empty() && FQuotedFrom[slot] == ActualName) return FQuotedName[slot];
  std::string result =
      (forceQuotes || sqlInfo.QuotesNeeded(ActualName)) ? sqlInfo.QuoteDefault(ActualName) : ActualName;
  FQuotedName[slot] = result;
  FQuotedFrom[slot] = ActualName;
  return result;
}
