// The one place where the module meets the Access provider.
#include "python/Python_AccessProvider.h"

#include "provider/CRAccessConnection.h"
#include "provider/CRConnectionString.h"
#include "python/Python_Error.h"

// The Access provider fills both: its builder class
// (TAccessConnectionStringBuilder::Class()) and a new TJetVirtualConnection.
const TConnectionStringBuilderClass* AccessConnectionStringBuilderClass() { return nullptr; }

std::unique_ptr<TCRConnection> CreateAccessDataConnection() {
  throw EPythonError("NotSupportedError", "Access databases cannot be opened yet: the Access provider is not built");
}
