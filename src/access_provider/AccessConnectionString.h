// The Access keys of a connection string (unit AccessConnectionString):
// "Database" (24), "ExclusiveLock" (2003), "Charset" or "Character Set"
// (2007) and "ReadOnly" or "Read Only" (30).
//
// A Charset value is a TAccessCharSet value name in full ("acCP1252",
// "acUNICODE"), matched without regard to case. Any other value fails with
// a message naming the key and the value, so that a misspelt character set
// is never read as the file's own one.
#pragma once

#include "provider/CRConnectionString.h"

class TAccessConnectionStringBuilder : public TCRConnectionStringBuilder {
  ACCESS_CLASS(TAccessConnectionStringBuilder, TCRConnectionStringBuilder)
public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

protected:
  void InitParams() override;
};

// The value names of TAccessCharSet, in ordinal order (acDefault first).
const TEnumTypeInfo& AccessCharSetNames();
