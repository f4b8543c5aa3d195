/*
 * Turns failed checks and failed system calls into exceptions with formatted text; neither
 * function returns normally.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

#include "platform/Format.h"

void AssertionFailed(const std::string& message, const char* unit, int line) {
  // A null unit becomes empty text, since std::string cannot be built from null.
  std::string u = unit ? unit : "";
  // Report the unit by its file name, not the build path.
  if (auto slash = u.find_last_of('/'); slash != std::string::npos) u.erase(0, slash + 1);
  throw EAssertionFailed(Format("%s (%s, line %d)",
                                message.empty() ? std::string("Assertion failed") : message, u, line));
}

void RaiseLastOSError(const std::string& what) {
  // Saved first, because building the message may overwrite errno.
  int err = errno;
  throw EOSError(Format("%s failed: %s", what, std::strerror(err)));
}
