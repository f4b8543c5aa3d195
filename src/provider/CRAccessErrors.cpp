/*
 * Raises the framework's ArgumentException when its header is found at compile time, otherwise a
 * plain Exception with the same message.
 */
#include "provider/CRAccessErrors.h"

#if __has_include("foundation/CLRClasses.h")
#include "foundation/CLRClasses.h"
void RaiseArgumentException(const std::string& message) { throw ArgumentException(message); }
#else
#include "platform/Exceptions.h"
void RaiseArgumentException(const std::string& message) { throw Exception(message); }
#endif
