// Statement parameters: one value, or one value per row for batch
// execution; blob parameters hold their content in TBlob objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CLRMemory.h"
#include "memdata/MemBlob.h"
#include "platform/ClassRef.h"
#include "platform/Variant.h"

class TCRConnection;
class TFieldDesc;
class TParamDesc;

// Shared objects travel in variants as kind 0x400D with the object pointer.
constexpr TVarType varProviderSharedObject = 0x400D;
Variant ProviderSharedObjectToVariant(TSharedObject* object);
// nil for Empty/Null; EVariantError "Invalid SharedObject" for anything else
// that is not a shared object reference.
TSharedObject* ProviderSharedObjectFromVariant(const Variant& value);

enum TParamDirection : uint8_t {
  pdUnknown = 0,
  pdInput = 1,
  pdOutput = 2,
  pdInputOutput = 3,
  pdResult = 4,
};

class TParamDescClass : public TMetaClass<TParamDesc> {
public:
  using TMetaClass::TMetaClass;
  virtual int32_t SpareQueryA() const { return 0; }
  virtual bool SpareFlagQueryA() const { return false; }
  virtual bool SpareFlagQueryB() const { return false; }
};

class TParamDesc {
  ACCESS_CLASS_ROOT(TParamDesc, TParamDescClass)
public:
  TParamDesc() = default;
  virtual ~TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // With ArraySize of 2 or more, a fresh array of empty items.
  virtual void AllocValues();
  // Releases blobs and the item array.
  virtual void FreeValues();
  virtual bool GetItemNull(int32_t index);
  // Only True has an effect.
  virtual void SetItemNull(int32_t index, bool value);
  virtual TSharedObject* GetItemObject(int32_t index);
  virtual void SetItemObject(int32_t index, TSharedObject* object);
  virtual Variant GetItemValue(int32_t index);
  virtual void SetItemValue(int32_t index, const Variant& value);
  // Copies name, types, direction, size, IsNull and the flags; not the
  // value, precision, scale or array size.
  virtual void Assign(const TParamDesc& source);
  virtual void ClearValues();
  static int32_t GetMaxStringSize(TCRConnection* connection);
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
  virtual void SetParamDirection(TParamDirection value) { FParamDirection = value; }
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value);
  // For an array parameter a variant array (varArray | varVariant) with a
  // copy of every item.
  virtual Variant GetValue() const;
  // A variant array becomes the item array (AttachValueArray); any other
  // value is the single value.
  virtual void SetValue(const Variant& value);
  // The items of the array become this parameter's items; ArraySize
  // follows their count (0 for none).
  virtual void AttachValueArray(std::vector<Variant> items);
  void AttachValueArrayAlias(std::vector<Variant> items) { AttachValueArray(std::move(items)); }
  // The value slot of a row: the single value, or item `index`.
  // ERangeError "Array index out of range" for a bad index.
  virtual Variant* GetItemPtr(int32_t index);
  virtual void EnsureBlobs();
  virtual void FreeBlobs();
  virtual bool IsBlobDataType() const { return IsBlobDataType(FDataType); }
  static bool IsBlobDataType(uint16_t dataType);
  virtual TSharedObject* GetObject() const;
  // Value refers to the object; no reference is added.
  virtual void SetObject(TSharedObject* object);
  virtual bool GetNull() const { return FIsNull; }
  virtual void SetNull(bool value);
  virtual void SetSpareFlagA(bool value) { FSpareFlagA = value; }
  virtual bool GetSpareFlagB() const { return FSpareFlagB; }
  virtual void SetSpareFlagB(bool value) { FSpareFlagB = value; }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamDirection() const { return FParamDirection; }
  int32_t GetArraySize() const { return FArraySize; }
  int32_t GetSize() const { return FSize; }
  int32_t GetPrecision() const { return FPrecision; }
  void SetPrecision(int32_t value) { FPrecision = value; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t value) { FScale = value; }
  bool GetSpareFlagA() const { return FSpareFlagA; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool value) { FConvertEOL = value; }
  TSharedObject* GetValueObject() const { return FValueObject; }
  // The command this parameter belongs to (not owned).
  void* Owner = nullptr;

protected:
  void CheckIndex(int32_t index) const;
  bool IsArray() const { return FArraySize > 1 || FAttachedArray; }

  std::string FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TParamDirection FParamDirection = pdUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
  Variant FValue;
  std::vector<Variant> FItems;  // the rows of an array parameter
  bool FAttachedArray = false;  // items attached from outside (any count)
  bool FIsNull = true;
  bool FSpareFlagA = true;
  bool FConvertEOL = false;
  bool FSpareFlagB = false;
  TSharedObject* FValueObject = nullptr;  // one reference
  int32_t FArraySize = 1;
};

// A parameter value as its owner keeps it, handed to the command to bind as
// it is, with no Variant in between. Text is UTF-8; text and bytes stay
// where the owner keeps them until the command has run.
struct TParamValueView {
  enum TKind : uint8_t { vkNull, vkInt64, vkDouble, vkText, vkBytes };
  TKind Kind = vkNull;
  int64_t Int = 0;
  double Double = 0;
  const char* Data = nullptr;
  size_t Size = 0;
};

// Parameter values kept outside the parameters' items (a batch of rows as
// the caller gave them): asked first when a row is bound.
class TParamValueSource {
public:
  // The value of parameter `param` for batch row `row`; False when the
  // parameter's own item holds it.
  virtual bool GetParamValue(int32_t param, int32_t row, TParamValueView& value) = 0;

protected:
  ~TParamValueSource() = default;
};

// The owning list of a command's parameters.
class TParamDescs {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParamDesc* GetItem(int32_t index) const;
  TParamDesc* operator[](int32_t index) const { return GetItem(index); }
  void Add(std::unique_ptr<TParamDesc> param) { FItems.push_back(std::move(param)); }
  void Clear() { FItems.clear(); }
  // Frees the parameter and takes it out of the list; nothing when absent.
  void Remove(TParamDesc* param);
  // Moves the parameter to the end of the list; nothing when absent.
  void MoveToEnd(TParamDesc* param);
  // Name compared without regard to ASCII letter case; -1 when none.
  int32_t IndexOfName(const std::string& name) const;
  TParamDesc* FindParam(const std::string& name) const;
  // Fails an assertion when the name is not found.
  TParamDesc* ParamByName(const std::string& name) const;

private:
  std::vector<std::unique_ptr<TParamDesc>> FItems;
};

// One occurrence of a parameter in SQL text.
class TDAParamInfo {
public:
  TFieldDesc* Field = nullptr;
  bool Old = false;
  std::string ParamName;
  uint8_t ParamKind = 0;
  TParamDesc* ParamRef = nullptr;
  void* TextBuilder = nullptr;
  int32_t StartPosition = 0;  // 1-based
  int32_t EndPosition = 0;    // 1-based, after the end
  void AssignTo(TDAParamInfo& dest) const { dest = *this; }
};

class TDAParamsInfo {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TDAParamInfo* GetItem(int32_t index) const;
  void SetItem(int32_t index, const TDAParamInfo& item) { GetItem(index)->operator=(item); }
  TDAParamInfo* Add() {
    FItems.push_back(std::make_unique<TDAParamInfo>());
    return FItems.back().get();
  }
  void Delete(int32_t index) {
    GetItem(index);  // range check
    FItems.erase(FItems.begin() + index);
  }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TDAParamInfo>> FItems;
};
