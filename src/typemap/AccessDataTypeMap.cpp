/*
 * Adds the Access column types to the shared type registry and hands out the one Access converter
 * manager, built on first use.
 */
#include "typemap/AccessDataTypeMap.h"

void RegisterAccessDBTypes(TDBTypeInfos& infos) {
  // The flags tell whether a map rule may bound length or scale: Decimal allows both, Short Text
  // only length.
  struct Row { uint16_t code; const char* name; bool len; bool scale; };
  static const Row rows[] = {
      {2108, "Byte", false, false},         {2107, "Integer", false, false},
      {2109, "Long Integer", false, false}, {2114, "Single", false, false},
      {2113, "Double", false, false},       {2115, "Decimal", true, true},
      {2152, "Replication ID", false, false}, {2103, "Short Text", true, false},
      {2105, "Long Text", false, false},    {2119, "Date/Time", false, false},
      {2120, "Yes/No", false, false},       {2123, "OLE Object", false, false},
      {2151, "Hyperlink", false, false},    {2153, "Attachment", false, false},
      {2121, "Binary", true, false},        {2122, "VarBinary", true, false},
  };
  for (const Row& r : rows) infos.Add(r.code, r.name, r.len, r.scale);
}

TAccessConverterManager& AccessConverterManager() {
  static TAccessConverterManager* manager = [] {
    // Fills the type registry before the manager exists; the manager is never deleted.
    DBTypeInfos();
    return new TAccessConverterManager();
  }();
  return *manager;
}
