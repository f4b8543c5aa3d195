/*
 * Raises the provider core's shared errors: assertion failures reported from the unit CRAccess
 * with the caller's line, and a plain Exception for unsupported operations.
 */
#include "provider/CRAccessOptions.h"

#include "platform/Exceptions.h"

const char* const SOperationNotSupported = "Operation is not supported by the database";

void RaiseUnknownOption(int32_t id, int line) {
  AssertionFailed(std::to_string(id), "CRAccess", line);
}

void CRAccessAssertionFailed(const std::string& message, int line) {
  AssertionFailed(message, "CRAccess", line);
}

void RaiseOperationNotSupported() { throw Exception(SOperationNotSupported); }
