/*
 * Names the Access column types on codes 5001 to 5032 and translates eleven provider codes onto
 * them. The names go once, on first use, into a shared registry; the translation is a plain switch
 * that does not consult it, though each code it returns has a row there.
 */
#include "typemap/JetDataTypeMap.h"

void RegisterJetDBTypes(TDBTypeInfos& infos) {
  struct Row { uint16_t code; const char* name; bool len; bool scale; };
  static const Row rows[] = {
      {5027, "Yes/No", false, false},       {5008, "Byte", false, false},
      {5009, "Integer", false, false},      {5010, "Long Integer", false, false},
      {5013, "Large Number", false, false}, {5015, "Single", false, false},
      {5016, "Double", false, false},       {5018, "Currency", false, false},
      {5019, "Decimal", true, true},        {5021, "Number", true, true},
      {5001, "Short Text", true, false},    {5032, "Long Text", false, false},
      {5024, "Date/Time", false, false},    {5025, "Date/Time Extended", false, false},
      {5031, "OLE Object", false, false},
  };
  for (const Row& r : rows) infos.Add(r.code, r.name, r.len, r.scale);
}

TDBTypeInfos& JetDBTypeInfos() {
  // The registry is never deleted, so references to it stay valid even while other static objects
  // are destroyed at exit.
  static TDBTypeInfos* infos = [] {
    auto* p = new TDBTypeInfos();
    RegisterJetDBTypes(*p);
    return p;
  }();
  return *infos;
}

uint16_t TJetVirtualMapRules::ConvertAccessDBType(uint16_t accessDBType) {
  switch (accessDBType) {
    case 2103: return 5001;
    case 2105: return 5032;
    case 2107: return 5009;
    case 2108: return 5008;
    case 2109: return 5010;
    case 2113: return 5016;
    case 2114: return 5015;
    case 2115: return 5019;
    case 2119: return 5024;
    case 2120: return 5027;
    case 2123: return 5031;
  }
  // A code without a case ends here, so the caller never receives an untranslated code.
  throw Exception("Unsupported data type");
}
