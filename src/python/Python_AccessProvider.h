// The one place where the module meets the Access provider.
//
// A `connection` gets its data-layer connection (the Access provider's
// virtual connection over an Access file) and the Access provider's
// connection-string builder, chained behind the module's own, from these
// two functions and nowhere else.
#pragma once

#include <memory>

class TCRConnection;
class TConnectionStringBuilderClass;

// The class of the Access provider's builder (Database, ReadOnly,
// ExclusiveLock, Charset).
const TConnectionStringBuilderClass* AccessConnectionStringBuilderClass();
// A new, not yet connected, data-layer connection (a TJetVirtualConnection).
std::unique_ptr<TCRConnection> CreateAccessDataConnection();
