// The error of the SQLite bridge (unit LiteErrorVirtual): raised for every
// failing SQLite result code. Its error code is SQLite's extended result
// code whenever the database reported one (extended codes are switched on
// at connect), and its message SQLite's own message or the fixed text of
// the code.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/CRTypes.h"

class ESQLiteError : public ECRError {
public:
  ESQLiteError(int32_t errorCode, std::string message) : ECRError(errorCode, std::move(message)) {}

  bool IsFatalError() const { return false; }
  // A constraint violation: the primary code (low byte) is SQLITE_CONSTRAINT.
  bool IsKeyViolation() const { return (ErrorCode & 0xFF) == 19; }
};
