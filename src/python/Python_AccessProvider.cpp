// The one place where the module meets the Access provider.
#include "python/Python_AccessProvider.h"

#include "access_provider/AccessConnectionString.h"
#include "access_provider/JetEngine.h"
#include "provider/CRAccessConnection.h"
#include "python/Python_Error.h"

const TConnectionStringBuilderClass* AccessConnectionStringBuilderClass() {
  return &TAccessConnectionStringBuilder::Class();
}

std::unique_ptr<TCRConnection> CreateAccessDataConnection() { return TJetVirtualConnection::Class().Create(); }
