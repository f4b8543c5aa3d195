/*
 * Keeps named attributes under reference-counted object types and resolves textual paths into
 * linked steps. ParseAttributeChain walks a path from the root type, asks FindAttribute for each
 * name and moves on to that attribute's nested type, while GetPath turns the steps back into text.
 * A type owns its attributes, and attributes and object values hold counted references to types
 * through ReplaceCounted. The steps keep plain pointers to attributes, so a chain must be freed
 * before its type is destroyed or ClearAttributes runs.
 */
#include "memdata/MemObjects.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Strings.h"

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index)
    : FAttribute(attribute), FPrev(prev), FIndex(index) {}

TAttributeChain::~TAttributeChain() {
  // Unlink iteratively so long chains do not recurse deeply.
  std::unique_ptr<TAttributeChain> next = std::move(FNext);
  while (next) next = std::move(next->FNext);
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* c = this;
  while (c->FPrev) c = c->FPrev;
  return c;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* c = this;
  while (c->FNext) c = c->FNext.get();
  return c;
}

std::string TAttributeChain::GetPath() {
  std::string path;
  for (TAttributeChain* c = First(); c; c = c->Next()) {
    // An index of 0 or more prints as a bracket directly after the preceding text, without the
    // element's own name; -1 marks a named step. The steps LINES, ELEMENT (2), AMOUNT therefore
    // give LINES[2].AMOUNT.
    if (c->FIndex >= 0) {
      path += Format("[%d]", c->FIndex);
    } else {
      if (!path.empty()) path += ".";
      path += c->FAttribute ? c->FAttribute->Name : std::string();
    }
  }
  return path;
}

void TAttributeChain::FreeChain(TAttributeChain* anyStep) {
  // Deleting the first step frees the rest through FNext; deleting a middle one would leave its
  // predecessor owning freed memory.
  if (anyStep) delete anyStep->First();
}

void ReplaceCounted(TObjectType*& held, TObjectType* value) {
  if (value == held) return;
  if (value) value->AddRef();
  TObjectType* old = held;
  // held is switched before the release, so code that runs while the old type goes away cannot
  // reach it through held.
  held = value;
  TSharedObject::FreeObject(old);
}

TAttribute::~TAttribute() { TSharedObject::FreeObject(FObjectType); }

void TAttribute::SetObjectType(TObjectType* value) { ReplaceCounted(FObjectType, value); }

TDBObject::~TDBObject() { TSharedObject::FreeObject(FObjectType); }

void TDBObject::SetObjectType(TObjectType* value) { ReplaceCounted(FObjectType, value); }

TObjectType::~TObjectType() = default;

void TObjectType::ClearAttributes() {
  FAttributes.clear();
  FElement.reset();  // it takes its type from the first attribute
}

TAttribute* TObjectType::AddAttribute(const std::string& name, uint16_t dataType, TObjectType* nested) {
  auto a = std::make_unique<TAttribute>();
  a->Name = name;
  a->DataType = dataType;
  a->SetObjectType(nested);
  a->AttributeNo = static_cast<int32_t>(FAttributes.size()) + 1;
  FAttributes.push_back(std::move(a));
  return FAttributes.back().get();
}

TAttribute* TObjectType::FindAttribute(const std::string& name) const {
  for (const auto& a : FAttributes)
    if (AsciiSameText(a->Name, name)) return a.get();
  return nullptr;
}

TAttribute* TObjectType::AttributeByName(const std::string& name) const {
  TAttribute* a = FindAttribute(name);
  if (!a) throw Exception(Format("Attribute %s not found", name));
  return a;
}

TAttributeChain* TObjectType::ParseAttributeChain(const std::string& pathIn) const {
  const std::string path = AsciiUpperCase(pathIn);
  const TObjectType* type = this;
  TAttributeChain* first = nullptr;
  TAttributeChain* last = nullptr;
  // Frees the steps built so far; before the first append there are none, and FreeChain accepts
  // null.
  auto fail = [&]() -> TAttributeChain* {
    TAttributeChain::FreeChain(first);
    return nullptr;
  };
  auto append = [&](TAttribute* attr, int32_t index) {
    auto* step = new TAttributeChain(attr, last, index);
    if (last)
      last->FNext.reset(step);
    else
      first = step;
    last = step;
  };
  size_t i = 0;
  bool expectName = true;
  while (i < path.size()) {
    if (!type) return fail();
    if (path[i] == '[') {
      if (type->DataType != 37 /* dtArray */) return fail();
      size_t close = path.find(']', i);
      if (close == std::string::npos || close == i + 1) return fail();
      int32_t index = 0;
      for (size_t k = i + 1; k < close; ++k) {
        if (path[k] < '0' || path[k] > '9') return fail();
        index = index * 10 + (path[k] - '0');
        // Tested after each digit, so index is at most 1000000 before the next multiplication and
        // int32_t cannot overflow.
        if (index > 1000000) return fail();
      }
      // Built on first use and shared by later chains through this type, which is why FElement is
      // mutable.
      if (!type->FElement) {
        type->FElement = std::make_unique<TAttribute>();
        type->FElement->Name = "ELEMENT";
        if (type->AttributeCount() > 0) {
          type->FElement->DataType = type->Attributes(0)->DataType;
          type->FElement->SetObjectType(type->Attributes(0)->ObjectType());
        }
      }
      append(type->FElement.get(), index);
      // The element's attributes are those of the array type.
      i = close + 1;
      if (i < path.size() && path[i] == '.') ++i;
      if (i < path.size() && path[i] == '[') return fail();
      expectName = true;
      continue;
    }
    if (!expectName) return fail();
    size_t end = path.find_first_of(".[", i);
    if (end == std::string::npos) end = path.size();
    if (end == i) return fail();
    TAttribute* attr = type->FindAttribute(path.substr(i, end - i));
    if (!attr) return fail();
    append(attr, -1);
    // The next name or index is resolved in this nested type. It is null for a scalar, and the
    // loop's first test then refuses any further text.
    type = attr->ObjectType();
    i = end;
    if (i < path.size() && path[i] == '.') {
      ++i;
      if (!type || i == path.size()) return fail();  // a scalar attribute cannot be followed by "."
    }
    expectName = true;
  }
  // Still null for an empty path, which AttributeChainByName reports as not found.
  return first;
}

TAttributeChain* TObjectType::AttributeChainByName(const std::string& path) const {
  TAttributeChain* c = ParseAttributeChain(path);
  if (!c) throw Exception(Format("Attribute %s not found", path));
  return c;
}
