#include "typemap/VariantSlot.h"

#include "platform/Exceptions.h"

namespace typemap_detail {
Variant GetSlotVariant(const void*) {
  AssertionFailed("Variant slots are not available", "CRDataTypeMap", __LINE__);
}
void SetSlotVariant(void*, Variant) {
  AssertionFailed("Variant slots are not available", "CRDataTypeMap", __LINE__);
}
}  // namespace typemap_detail
