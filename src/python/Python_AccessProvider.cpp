// The one place where the module meets the Access provider.
#include "python/Python_AccessProvider.h"

#include "access_provider/AccessConnectionString.h"
#include "provider/CRAccessConnection.h"
#include "python/Python_Error.h"

const TConnectionStringBuilderClass* AccessConnectionStringBuilderClass() {
  return &TAccessConnectionStringBuilder::Class();
}

// A new TJetVirtualConnection once the Access provider has its connection.
std::unique_ptr<TCRConnection> CreateAccessDataConnection() {
  throw EPythonError("NotSupportedError", "Access databases cannot be opened yet: the Access provider is not built");
}
