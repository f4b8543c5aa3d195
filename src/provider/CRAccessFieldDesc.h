// The provider's column descriptor: what the engine knows about a column
// (database type, length, scale, table) and the map rule and converter the
// record set chose for it.
#pragma once

#include <cstdint>
#include <string>

#include "memdata/MemData.h"
#include "provider/CRAccessMapping.h"

class TCRTableInfo;
class TSQLInfo;

class TCRFieldDesc : public TFieldDesc {
public:
  TCRFieldDesc() = default;

  // With a converter attached: the mapped length and the converter's
  // destination type.
  uint16_t GetLength() const override;
  uint16_t GetDataType() const override;
  // Base fields, then the provider fields (not the table info or the name
  // caches); the source must be a TCRFieldDesc (assertion).
  void Assign(const TFieldDesc& source) override;
  virtual void SetReadOnlyForTable(bool readOnly, const TCRTableInfo* tableInfo);
  // The actual name, quoted when forced or needed. Cached per form; a
  // changed actual name is seen.
  virtual std::string GetQuotedActualName(const TSQLInfo& sqlInfo, bool forceQuotes);

  uint16_t DBType = 0;
  int32_t DBLength = 0;
  int32_t DBScale = 0;
  const TCRMapRuleIntf* MapRule = nullptr;          // not owned
  // The most a mapped value holds (GetLength answers it, cut at 65535). A
  // long value read as text or bytes without a rule length gets 65535 here,
  // and each read passes the value's own length as the room it converts
  // into; callers of GetField with conversion size their buffer for this.
  int32_t MappedLength = -1;
  int32_t MappedScale = -1;
  bool MappedHasLengthPrefix = false;               // the converted-length flag
  const TOnDemandConverterIntf* Converter = nullptr;  // not owned
  int32_t SpareNumber = -1;
  TCRTableInfo* TableInfo = nullptr;                // not owned
  // Kept for the updating table and smart fetch.
  std::string ExpressionText;
  bool ReceivedWithKeys = false;
  bool HeldInKeyRows = false;

private:
  std::string FQuotedName[2];
  std::string FQuotedFrom[2];
};
