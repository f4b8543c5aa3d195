/*
 * Carries C++ errors past SQLite's C frames: one function rethrows the kept error later, the
 * others turn an error into text and hand it to a virtual table.
 */
#include "sqlite_bridge/LiteCallbackGuard.h"

#include <cstring>

void TLiteCallbackErrors::RaisePending() {
  if (!FError) return;
  std::exception_ptr error = std::move(FError);
  // Emptied before the throw, so the same error is not raised twice.
  FError = nullptr;
  std::rethrow_exception(error);
}

std::string LiteErrorMessage(const std::exception_ptr& error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      return e.Message();
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "Unknown error";
    }
  } catch (...) {
    // Copying the message can itself throw, for example when memory runs out.
    return std::string();
  }
}

int LiteVTabError(const TCustomSQLite3API& api, sqlite3_vtab* vtab, const std::string& message,
                  int code) noexcept {
  if (!vtab) return code;
  try {
    if (vtab->zErrMsg) api.sqlite3_free(vtab->zErrMsg);
    // Cleared first, so a failed allocation leaves no freed pointer behind.
    vtab->zErrMsg = nullptr;
    auto* text = static_cast<char*>(api.sqlite3_malloc(static_cast<int>(message.size() + 1)));
    if (text) {
      std::memcpy(text, message.c_str(), message.size() + 1);
      vtab->zErrMsg = text;
    }
  } catch (...) {
  }
  return code;
}
