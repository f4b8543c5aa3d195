// Property maps: the named properties (captions, formats, validation
// rules, ...) that a catalog row's property blob holds for a table and for
// each of its columns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/storage/JetValue.h"

class TJetTable;

struct TJetProperty {
  std::string Name;
  uint8_t TypeCode = 0;
  TJetValue Value;
  bool DdlFlag = false;
};

class TJetPropertyMap {
public:
  TJetPropertyMap(std::string name, int32_t mapType) : Name(std::move(name)), MapType(mapType) {}
  std::string Name;
  int32_t MapType;
  std::vector<TJetProperty> Properties;
  void AddProperty(TJetProperty property);
  const TJetProperty* Find(const std::string& name) const;
  // The property's value, or nullptr when absent.
  const TJetValue* GetValue(const std::string& name) const;
};

class TJetPropertyMaps {
public:
  explicit TJetPropertyMaps(TJetTable& owner) : FOwner(owner) {}
  // Decodes a property blob; "Unknown property map type" for a bad
  // signature, "Damaged property data" for chunks or records that do not
  // fit the blob.
  void Load(const TBytes& blob);
  TJetPropertyMap& GetOrAddMap(const std::string& name, int32_t mapType);
  const TJetPropertyMap* Find(const std::string& name) const;
  int Count() const { return static_cast<int>(FMaps.size()); }
  const std::vector<std::unique_ptr<TJetPropertyMap>>& Maps() const { return FMaps; }

private:
  TJetTable& FOwner;
  std::vector<std::unique_ptr<TJetPropertyMap>> FMaps;
  std::map<std::string, TJetPropertyMap*> FByName;  // upper-cased names
};
