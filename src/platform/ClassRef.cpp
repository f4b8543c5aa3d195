/*
 * Answers inheritance questions by walking the parent chain of class descriptors, comparing either
 * descriptor addresses or names, and raises the factory's two errors. Each walk starts at the
 * class itself, so a class counts as inheriting from itself.
 */
#include "platform/ClassRef.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

bool TClass::InheritsFrom(const TClass& other) const {
  for (const TClass* c = this; c; c = c->FParent)
    if (c == &other) return true;
  return false;
}

bool TClass::InheritsFromName(const std::string& name) const {
  for (const TClass* c = this; c; c = c->FParent)
    if (c->FName == name) return true;
  return false;
}

void RaiseCannotCreate(const std::string& className) {
  throw EAbstractError(Format("Cannot create an instance of class %s", className));
}

void RaiseMissingDescriptor(const char* typeName, const std::string& className) {
  AssertionFailed(Format("Class %s has no class descriptor of its own (it would pass for %s)",
                         typeName, className),
                  __FILE__, __LINE__);
}
