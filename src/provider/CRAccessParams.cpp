/*
 * Keeps a statement parameter's value, either singly in FValue or as one Variant per batch row in
 * FItems, and the lists that own parameters. IsArray selects the store, and GetItemPtr hands the
 * matching slot to the item getters and setters. Shared objects such as TBlob sit in the variants
 * as bare pointers, so references are counted by hand: FValueObject owns the one of a single
 * value, each row the one of its own object. Changing the type, size or row count of an array
 * discards its rows and allocates empty ones.
 */
#include "provider/CRAccessParams.h"

#include <algorithm>

#include "memdata/MemLayout.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"
#include "provider/CRAccessConnection.h"
#include "provider/CRAccessOptions.h"

// The variant carries only the pointer, so the code that stores it must account for the reference.
Variant ProviderSharedObjectToVariant(TSharedObject* object) {
  return Variant::ByRef(varProviderSharedObject, object);
}

TSharedObject* ProviderSharedObjectFromVariant(const Variant& value) {
  if (value.IsEmptyOrNull()) return nullptr;
  if (value.VarType() != varProviderSharedObject) throw EVariantError("Invalid SharedObject");
  return static_cast<TSharedObject*>(value.ByRefPointer());
}

namespace {
bool HoldsObject(const Variant& v) { return v.VarType() == varProviderSharedObject; }
}  // namespace

// FreeValues releases FValueObject only under a blob data type; an object kept under another type
// is released here. FreeBlobs resets the pointer, which rules out a second release.
TParamDesc::~TParamDesc() {
  FreeValues();
  if (FValueObject) {
    FValueObject->Release();
    FValueObject = nullptr;
  }
}

void TParamDesc::AllocValues() {
  if (FArraySize >= 2) {
    FItems.clear();
    FItems.resize(static_cast<size_t>(FArraySize));
    FValue.Clear();
  }
}

void TParamDesc::FreeValues() {
  // Must come first: it finds the references to release through FItems and FAttachedArray, which
  // the next lines reset.
  FreeBlobs();
  FItems.clear();
  FAttachedArray = false;
}

void TParamDesc::CheckIndex(int32_t index) const {
  // Index 0 passes whatever the size, even for an empty attached array, so callers compare with
  // FItems.size() as well. With FArraySize 3, indexes 0 to 2 pass and 3 throws.
  if (index < 0 || (index >= 1 && index >= FArraySize)) throw ERangeError("Array index out of range");
}

bool TParamDesc::GetItemNull(int32_t index) {
  if (!IsArray()) return GetNull();
  CheckIndex(index);
  if (static_cast<size_t>(index) >= FItems.size()) return true;
  const Variant& item = FItems[static_cast<size_t>(index)];
  // A variant holding an object reference is itself not null, so the blob has to be asked.
  if (IsBlobDataType() && HoldsObject(item)) {
    auto* blob = dynamic_cast<TBlob*>(ProviderSharedObjectFromVariant(item));
    return !blob || blob->IsNull();
  }
  return item.IsEmptyOrNull();
}

void TParamDesc::SetItemNull(int32_t index, bool value) {
  if (!value) return;
  if (!IsArray()) {
    SetNull(true);
    return;
  }
  if (IsBlobDataType()) {
    // The row keeps its TBlob and loses only the content, so the reference count does not change.
    if (auto* blob = dynamic_cast<TBlob*>(GetItemObject(index))) {
      blob->Clear();
      return;
    }
  }
  SetItemValue(index, Variant());
}

TSharedObject* TParamDesc::GetItemObject(int32_t index) {
  return ProviderSharedObjectFromVariant(*GetItemPtr(index));
}

void TParamDesc::SetItemObject(int32_t index, TSharedObject* object) {
  Variant* slot = GetItemPtr(index);
  if (!IsArray()) {
    // A single value keeps its object in ValueObject, with one reference.
    if (object == FValueObject && HoldsObject(FValue)) return;
    // Adding before releasing matters when the same object is set again after FValue was
    // overwritten: releasing first could destroy it.
    if (object) object->AddRef();
    if (FValueObject) FValueObject->Release();
    FValueObject = object;
    if (object) SetObject(object);
    else FValue = Variant::Null();
    return;
  }
  TSharedObject* old = HoldsObject(*slot) ? ProviderSharedObjectFromVariant(*slot) : nullptr;
  // The row already counts this object, so a second reference would never be released.
  if (old == object) return;
  if (old) old->Release();
  if (object) {
    *slot = ProviderSharedObjectToVariant(object);
    object->AddRef();
  } else {
    *slot = Variant::Null();
  }
}

Variant TParamDesc::GetItemValue(int32_t index) { return *GetItemPtr(index); }

void TParamDesc::SetItemValue(int32_t index, const Variant& value) {
  Variant* slot = GetItemPtr(index);
  if (HoldsObject(value)) {
    // An object is held with a reference of its own, like SetItemObject.
    SetItemObject(index, ProviderSharedObjectFromVariant(value));
  } else {
    // Overwriting the variant alone would leak the row's reference. A single value needs no
    // release here because FValueObject still owns its object.
    if (IsArray() && HoldsObject(*slot))
      if (TSharedObject* old = ProviderSharedObjectFromVariant(*slot)) old->Release();
    *slot = value;
  }
  // FIsNull describes a single value only; rows of an array are judged one by one in GetItemNull.
  if (FArraySize <= 1 && !FAttachedArray) FIsNull = value.IsEmptyOrNull();
}

void TParamDesc::Assign(const TParamDesc& source) {
  FName = source.FName;
  FDataType = source.FDataType;
  FSubDataType = source.FSubDataType;
  FParamDirection = source.FParamDirection;
  FSize = source.FSize;
  FIsNull = source.FIsNull;
  FSpareFlagA = source.FSpareFlagA;
  FConvertEOL = source.FConvertEOL;
  FSpareFlagB = source.FSpareFlagB;
}

void TParamDesc::ClearValues() {
  // Returning to one value releases the rows and their objects, while a single blob stays
  // allocated and is only emptied.
  if (FArraySize > 1) SetArraySize(1);
  if (auto* blob = dynamic_cast<TBlob*>(FValueObject)) blob->Clear();
}

int32_t TParamDesc::GetMaxStringSize(TCRConnection* connection) {
  if (!connection) return 0;
  Variant v;
  connection->GetOption(optMaxStringSize, v);
  return OptToInt(v);
}

void TParamDesc::SetDataType(uint16_t value) {
  if (value == FDataType) return;
  // Runs while FDataType still has the old type, because FreeBlobs uses it to decide whether
  // FValueObject is to be released.
  FreeBlobs();
  if (FArraySize > 1) {
    FreeValues();
    FDataType = value;
    AllocValues();
    return;
  }
  FDataType = value;
}

void TParamDesc::SetArraySize(int32_t value) {
  // An attached array is replaced even at an equal size: after attaching 3 items, SetArraySize(3)
  // leaves 3 empty ones.
  if (value == FArraySize && !FAttachedArray) return;
  // Must precede the new FArraySize, since IsArray depends on it and tells FreeBlobs whether to
  // release the rows or FValueObject.
  FreeValues();
  FArraySize = value;
  AllocValues();
}

void TParamDesc::SetSize(int32_t value) {
  if (value == FSize) return;
  if (FArraySize > 1) FreeValues();
  FSize = value;
  if (FArraySize > 1) AllocValues();
}

Variant TParamDesc::GetValue() const {
  if (IsArray()) return VarArrayOf(FItems);
  return FValue;
}

void TParamDesc::SetValue(const Variant& value) {
  // A byte array is one binary value, not a batch, so it is stored whole in FValue.
  if (value.IsArray() && !VarIsByteArray(value)) {
    std::vector<Variant> items;
    if (const TVarArrayData* data = value.ArrayData()) items = data->Items;
    AttachValueArray(std::move(items));
    return;
  }
  FValue = value;
  FIsNull = value.IsEmptyOrNull();
}

void TParamDesc::AttachValueArray(std::vector<Variant> items) {
  FreeValues();
  FValue.Clear();
  FItems = std::move(items);
  // Blob items arrive as references; this parameter takes one of its own.
  for (auto& item : FItems)
    if (HoldsObject(item))
      if (TSharedObject* obj = ProviderSharedObjectFromVariant(item)) obj->AddRef();
  // One attached item gives FArraySize 1, like a single value; only FAttachedArray then makes
  // IsArray true and directs access to FItems.
  FArraySize = static_cast<int32_t>(FItems.size());
  FAttachedArray = true;
  FIsNull = false;
}

Variant* TParamDesc::GetItemPtr(int32_t index) {
  CheckIndex(index);
  if (!IsArray()) return &FValue;
  // An attached empty array has no items: index 0 has nothing to refer to.
  if (static_cast<size_t>(index) >= FItems.size()) throw ERangeError("Array index out of range");
  return &FItems[static_cast<size_t>(index)];
}

bool TParamDesc::IsBlobDataType(uint16_t dataType) {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo || dataType == dtObject;
}

void TParamDesc::EnsureBlobs() {
  if (!IsBlobDataType()) return;
  if (IsArray()) {
    for (int32_t i = 0; i < static_cast<int32_t>(FItems.size()); ++i) {
      // Rows that already have an object keep it, so repeated calls do not replace existing blobs.
      if (HoldsObject(FItems[static_cast<size_t>(i)]) && ProviderSharedObjectFromVariant(FItems[static_cast<size_t>(i)]))
        continue;
      auto* blob = new TBlob(FDataType == dtWideMemo);
      SetItemObject(i, blob);
      blob->Release();  // the item keeps the only reference
    }
  } else if (!FValueObject) {
    // FValueObject takes over the reference the new blob is created with, so no AddRef follows.
    FValueObject = new TBlob(FDataType == dtWideMemo);
    SetObject(FValueObject);
  }
}

void TParamDesc::FreeBlobs() {
  if (!IsBlobDataType()) {
    // Items may still hold objects attached from outside.
    for (auto& item : FItems)
      if (HoldsObject(item)) {
        if (TSharedObject* obj = ProviderSharedObjectFromVariant(item)) obj->Release();
        // Nulling the item drops the bare pointer, so a later call cannot release the object
        // twice.
        item = Variant::Null();
      }
    return;
  }
  if (IsArray()) {
    for (auto& item : FItems)
      if (HoldsObject(item)) {
        if (TSharedObject* obj = ProviderSharedObjectFromVariant(item)) obj->Release();
        item = Variant::Null();
      }
  } else if (FValueObject) {
    // FValue holds a bare pointer to the object and must let go of it before the release; a plain
    // value stays.
    if (HoldsObject(FValue)) FValue.Clear();
    FValueObject->Release();
    FValueObject = nullptr;
  }
}

TSharedObject* TParamDesc::GetObject() const {
  return HoldsObject(FValue) ? static_cast<TSharedObject*>(FValue.ByRefPointer()) : nullptr;
}

void TParamDesc::SetObject(TSharedObject* object) { FValue = ProviderSharedObjectToVariant(object); }

void TParamDesc::SetNull(bool value) {
  FIsNull = value;
  // Either argument overwrites a plain single value, with Null for true and Empty for false.
  // Object references and array rows are left alone.
  if (!HoldsObject(FValue) && FArraySize == 1 && !FAttachedArray) FValue = value ? Variant::Null() : Variant();
}

// ---------------------------------------------------------------------------

TParamDesc* TParamDescs::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)].get();
}

void TParamDescs::Remove(TParamDesc* param) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [param](const auto& p) { return p.get() == param; });
  // Erasing destroys the parameter, so pointers to it become invalid and later indexes move down
  // by one.
  if (it != FItems.end()) FItems.erase(it);
}

void TParamDescs::MoveToEnd(TParamDesc* param) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [param](const auto& p) { return p.get() == param; });
  if (it == FItems.end()) return;
  // Holding ownership here keeps the parameter alive through the erase, and its address stays the
  // same. Moving A in A, B, C gives B, C, A.
  std::unique_ptr<TParamDesc> held = std::move(*it);
  FItems.erase(it);
  FItems.push_back(std::move(held));
}

int32_t TParamDescs::IndexOfName(const std::string& name) const {
  // With duplicate names the lowest index wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)] && AsciiSameText(FItems[static_cast<size_t>(i)]->GetName(), name)) return i;
  return -1;
}

TParamDesc* TParamDescs::FindParam(const std::string& name) const {
  int32_t i = IndexOfName(name);
  return i >= 0 ? FItems[static_cast<size_t>(i)].get() : nullptr;
}

TParamDesc* TParamDescs::ParamByName(const std::string& name) const {
  TParamDesc* p = FindParam(name);
  // For names that must exist; FindParam returns null instead of failing.
  CRACCESS_ASSERT(p != nullptr);
  return p;
}

TDAParamInfo* TDAParamsInfo::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)].get();
}
