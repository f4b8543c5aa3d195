// The base of a database event alerter. No engine of this system derives
// from it; it is kept with the behaviour the base has, beside the unit
// tests that alone use it (RecordSetTest): the module holds none of it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ClassRef.h"
#include "platform/Classes.h"
#include "provider/CRAccessValue.h"

class TCRAlerter;

class TCRAlerterClass : public TMetaClass<TCRAlerter> {
public:
  using TMetaClass::TMetaClass;
};

class TCRAlerter {
  ACCESS_CLASS_ROOT(TCRAlerter, TCRAlerterClass)
public:
  TCRAlerter() : FEventNames(std::make_unique<TStringList>()) {}
  virtual ~TCRAlerter() = default;
  TCRAlerter(const TCRAlerter&) = delete;
  TCRAlerter& operator=(const TCRAlerter&) = delete;

  virtual void SetFirstReference(void* value) { FFirstReference = value; }
  virtual void SetSecondReference(void* value) { FSecondReference = value; }
  // Option 5 is accepted and ignored; any other id fails an assertion.
  virtual bool SetOption(int32_t option, const Variant& value);
  // No option is readable.
  virtual bool GetOption(int32_t option, Variant& value);
  virtual void SendEvent(const std::string& name, const std::string& message);
  virtual void Start();
  virtual void Stop();
  virtual bool GetActive() const { return FActive; }

  TStringList& EventNames() { return *FEventNames; }

protected:
  void* FFirstReference = nullptr;
  void* FSecondReference = nullptr;
  std::unique_ptr<TStringList> FEventNames;
  bool FActive = false;
};
