// Object types, their attributes and object values (fields of object type
// expand into child fields). No provider of this system creates object
// types; the classes exist so that record sets can describe such fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memdata/MemBlob.h"

class TObjectType;

// Moves a counted reference held in `held` to `value`: the new type gains
// one reference before the old one is released, so setting the same type,
// or a type that only the old one keeps alive, is safe.
void ReplaceCounted(TObjectType*& held, TObjectType* value);

class TAttribute {
public:
  std::string Name;
  uint16_t DataType = 0;
  uint16_t Length = 0;
  int32_t Size = 0;
  bool Fixed = false;
  int32_t AttributeNo = 0;

  TAttribute() = default;
  ~TAttribute();  // releases the nested type
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  const std::string& GetName() const { return Name; }
  // The type of a nested object, array or reference attribute, or nil.
  TObjectType* ObjectType() const { return FObjectType; }
  // Holds one reference to the new type and releases the old one.
  void SetObjectType(TObjectType* value);

private:
  TObjectType* FObjectType = nullptr;  // counted
};

// One step of a path through nested attributes: LINES[2].AMOUNT is the
// steps LINES, ELEMENT (index 2), AMOUNT. The first step owns the chain.
class TAttributeChain {
public:
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index = -1);
  ~TAttributeChain();
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttribute* Attribute() const { return FAttribute; }
  int32_t Index() const { return FIndex; }
  TAttributeChain* Prev() const { return FPrev; }
  TAttributeChain* Next() const { return FNext.get(); }
  TAttributeChain* First();
  TAttributeChain* Last();
  // The path from the first step, e.g. "LINES[2].AMOUNT".
  std::string GetPath();
  // Detaches the chain starting at this step's first step and frees it.
  static void FreeChain(TAttributeChain* anyStep);

private:
  friend class TObjectType;
  TAttribute* FAttribute;
  TAttributeChain* FPrev;
  std::unique_ptr<TAttributeChain> FNext;
  int32_t FIndex;
};

class TObjectType : public TSharedObject {
public:
  TObjectType() = default;
  const char* ClassName() const override { return "TObjectType"; }

  std::string Name;
  uint16_t DataType = 0;  // dtObject, dtArray or dtObjectRef
  int32_t Size = 0;       // element count of arrays

  // Appends an attribute; a nested type gains one reference.
  TAttribute* AddAttribute(const std::string& name, uint16_t dataType, TObjectType* nested = nullptr);
  // Frees every attribute (each releases its nested type).
  void ClearAttributes();
  int AttributeCount() const { return static_cast<int>(FAttributes.size()); }
  TAttribute* Attributes(int i) const { return FAttributes[static_cast<size_t>(i)].get(); }
  TAttribute* FindAttribute(const std::string& name) const;
  // Raises "Attribute %s not found".
  TAttribute* AttributeByName(const std::string& name) const;
  // Parses NAME, NAME[i], NAME.SUB, NAME[i]SUB ...; nil when it does not
  // resolve. The caller frees the chain (TAttributeChain::FreeChain).
  TAttributeChain* ParseAttributeChain(const std::string& path) const;
  // As ParseAttributeChain, raising "Attribute %s not found".
  TAttributeChain* AttributeChainByName(const std::string& path) const;

protected:
  ~TObjectType() override;

private:
  std::vector<std::unique_ptr<TAttribute>> FAttributes;
  mutable std::unique_ptr<TAttribute> FElement;  // the "ELEMENT" step of arrays
};

// An object value. The base answers every attribute as blank / null.
class TDBObject : public TSharedObject {
public:
  const char* ClassName() const override { return "TDBObject"; }
  TObjectType* ObjectType() const { return FObjectType; }
  // Holds one reference to the new type and releases the old one.
  virtual void SetObjectType(TObjectType* value);
  // Address and length of the attribute's value; `native` false means the
  // caller frees the returned buffer with Marshal::FreeMemory.
  virtual void GetAttributeValue(const std::string& path, void*& value, uint16_t& len, bool& isBlank,
                                 bool& native) {
    (void)path;
    value = nullptr;
    len = 0;
    isBlank = true;
    native = true;
  }
  virtual void SetAttributeValue(const std::string& path, const void* value, uint16_t len) {
    (void)path;
    (void)value;
    (void)len;
  }
  virtual bool GetAttributeIsNull(const std::string& path) {
    (void)path;
    return true;
  }

protected:
  ~TDBObject() override;  // releases the type

private:
  TObjectType* FObjectType = nullptr;  // counted
};
