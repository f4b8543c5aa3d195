// Framework error, safe-array errors, the owning object list and the keyed
// string lists of the framework.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

// The framework's error: a message plus a numeric code (0 unless the raiser
// sets one). The file engine's and the SQLite bridge's errors derive from it.
class ECRError : public Exception {
public:
  explicit ECRError(std::string message) : Exception(std::move(message)) {}
  ECRError(int32_t errorCode, std::string message)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  int32_t ErrorCode = 0;
};
