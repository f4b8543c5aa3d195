/*
 * Adds the Access keys to the connection string parameters, tying each to an option id that
 * TAccessConnection reads, and supplies the value names for Charset.
 */
#include "access_provider/AccessConnectionString.h"

#include <iterator>

#include "access_provider/AccessClasses.h"

namespace {

// "kcISO8859_13" is the value's name as the enumeration spells it.
constexpr const char* kCharSetNames[] = {
  "acDefault",     "acUNICODE",       "acASCII",       "acCP437",      "acCP737",      "acCP775",
  "acCP850",       "acCP852",         "acCP853",       "acCP855",      "acCP857",      "acCP858",
  "acCP860",       "acCP861",         "acCP862",       "acCP863",      "acCP864",      "acCP865",
  "acCP866",       "acCP869",         "acCP874",       "acCP932",      "acCP936",      "acCP1250",
  "acCP1251",      "acCP1252",        "acCP1253",      "acCP1254",     "acCP1255",     "acCP1256",
  "acCP1257",      "acCP1258",        "acLATIN1",      "acLATIN2",     "acLATIN3",     "acLATIN4",
  "acLATIN5",      "acLATIN6",        "acLATINCYRILLIC", "acLATINARABIC", "acLATINHEBREW", "acISO8859_11",
  "kcISO8859_13",  "acISO8859_14",    "acISO8859_15",  "acISO8859_16", "acKOREAN",     "acJOHAB",
  "acBIG5",        "acKOI8R",         "acGREEK",       "acCHINESE",    "acJAPANESE",   "acISO2022JP",
  "acISO2022KR",   "acISO2022CN",     "acEUCCN",       "acEUCKR",      "acEUCTW",      "acGB18030",
};
// Position is the ordinal, so "acCP1252" at index 25 means value 25. The assertion catches a
// missing or extra name but not two swapped ones; keep the enumeration's order.
static_assert(std::size(kCharSetNames) == acGB18030 + 1, "one name per TAccessCharSet value");

}  // namespace

// Built on the first call and kept until the program ends, so the address handed to AddParam stays
// valid.
const TEnumTypeInfo& AccessCharSetNames() {
  static const TEnumTypeInfo names{{std::begin(kCharSetNames), std::end(kCharSetNames)}};
  return names;
}

// The base's parameters go in first. The Boolean and Charset defaults equal the initial values of
// the connection's fields, so leaving out a key changes nothing. SystemDatabase, ExtendedAnsiSQL,
// DriverVersion and ForceCreateDatabase, which CheckOptions refuses in Direct mode, get no key
// here.
void TAccessConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Database", {}, optDatabase, cptString, OptFromStr(""));
  AddParam(ppNormal, "ExclusiveLock", {}, optExclusiveLock, cptBoolean, OptFromBool(false));
  // No prefix: only the full value names are accepted.
  AddParam(ppNormal, "Charset", {"Character Set"}, optCharset, cptEnumeration, OptFromInt(acDefault),
           &AccessCharSetNames());
  AddParam(ppNormal, "ReadOnly", {"Read Only"}, optReadOnly, cptBoolean, OptFromBool(false));
}
