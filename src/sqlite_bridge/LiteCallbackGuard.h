// The one boundary every SQLite callback goes through.
//
// SQLite calls back into our code from its own C frames: virtual-table
// entries, SQL functions and aggregates, collations. No C++ exception may
// cross those frames. A callback runs its body through LiteCallback, which
// catches whatever the body throws, keeps the first such error on the
// connection (TLiteCallbackErrors) and reports it SQLite's way through the
// caller's reporter (a result code and zErrMsg, sqlite3_result_error, or an
// interrupt for a collation). When control is back on our side of
// prepare, step, reset, finalize or close, the connection re-raises the
// kept error with its own class and message, even when SQLite reported
// success (TSQLiteConnection::Engine); the connection stays usable. Every
// function SQLite calls is noexcept, so that an exception that escaped its
// guard ends the process there instead of unwinding through SQLite.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "sqlite_bridge/LiteCallVirtual.h"

class TLiteCallbackErrors {
public:
  // Keeps the error unless one is kept already (the first one wins).
  void Keep(std::exception_ptr error) noexcept {
    if (!FError) FError = std::move(error);
  }
  bool Pending() const noexcept { return static_cast<bool>(FError); }
  // Rethrows the kept error and forgets it; nothing when none is kept.
  void RaisePending();
  void Clear() noexcept { FError = nullptr; }

private:
  std::exception_ptr FError;
};

// The message of an error: Exception's message, std::exception's what(),
// or "Unknown error" for anything else.
std::string LiteErrorMessage(const std::exception_ptr& error) noexcept;

// Runs body inside an SQLite callback. Whatever it throws is kept in
// errors and handed with its message to report, which tells SQLite (report
// itself must not throw; anything it throws is dropped). Answers True when
// the body completed.
template <class Body, class Report>
bool LiteCallback(TLiteCallbackErrors& errors, Body&& body, Report&& report) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    errors.Keep(error);
    try {
      report(error, LiteErrorMessage(error));
    } catch (...) {
    }
    return false;
  }
}

// Reporting for a virtual-table entry: the message becomes the table's
// zErrMsg (allocated with sqlite3_malloc, the previous one freed) and the
// code is answered.
int LiteVTabError(const TCustomSQLite3API& api, sqlite3_vtab* vtab, const std::string& message,
                  int code = SQLITE_ERROR) noexcept;
