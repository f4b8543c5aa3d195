// The variant held by the TVariantObject of a dtVariant slot.
#pragma once

#include "platform/Variant.h"

namespace typemap_detail {
// The slot's variant (an Empty variant when the slot holds no object).
Variant GetSlotVariant(const void* slot);
// Replaces the variant of the slot's object; a slot without an object is an
// internal error.
void SetSlotVariant(void* slot, Variant value);
}  // namespace typemap_detail
