/*
 * Reads and replaces the variant behind the object pointer stored in a slot; reading tolerates a
 * null pointer, while writing needs an existing holder and reports an internal error without one.
 */
#include "typemap/VariantSlot.h"

#include "memdata/MemData.h"
#include "platform/Exceptions.h"

namespace typemap_detail {

Variant GetSlotVariant(const void* slot) {
  auto* object = static_cast<TVariantObject*>(ReadPtr(slot));
  return object ? object->Value : Variant();
}

void SetSlotVariant(void* slot, Variant value) {
  auto* object = static_cast<TVariantObject*>(ReadPtr(slot));
  if (!object) AssertionFailed("Variant value without holder", "CRDataTypeMap", __LINE__);
  object->Value = std::move(value);
}

}  // namespace typemap_detail
