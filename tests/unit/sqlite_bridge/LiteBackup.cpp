/*
 * Copies a database between two open SQLite connections with SQLite's online backup functions.
 * Backup runs the whole course: Init opens the handle, Step copies a batch of pages until none
 * remain, and Finish releases the handle. That handle is the state they share; while it is set a
 * second Init is refused, and without it Step throws and Finish does nothing. The connections are
 * held as plain pointers and must outlive the object, whose destructor may still call through the
 * source.
 */
#include "LiteBackup.h"

#include <chrono>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "sqlite_bridge/LiteClassesConnection.h"

TSQLiteBackup::TSQLiteBackup(TSQLiteConnection* source, TSQLiteConnection* destination)
    : SourceConnection(source), DestinationConnection(destination) {
  // A connection without an open database would hand SQLite a null handle.
  if (!source || !source->GetConnected() || !source->Handle())
    throw Exception("Source connection is not connected");
  if (!destination || !destination->GetConnected() || !destination->Handle())
    throw Exception("Destination connection is not connected");
  if (source == destination) throw Exception("Source and destination connections are equal");
}

TSQLiteBackup::~TSQLiteBackup() {
  // The result is dropped, because a destructor must not throw.
  if (FHandle) SourceConnection->API().sqlite3_backup_finish(FHandle);
  FHandle = nullptr;
}

void TSQLiteBackup::Backup() {
  Init();
  try {
    while (Step())
      if (OnProgress) {
        TSQLite3API& api = SourceConnection->API();
        OnProgress(api.sqlite3_backup_pagecount(FHandle), api.sqlite3_backup_remaining(FHandle));
      }
  } catch (...) {
    // The step's error is the one to report; finishing only frees.
    if (FHandle) SourceConnection->API().sqlite3_backup_finish(FHandle);
    FHandle = nullptr;
    throw;
  }
  Finish();
}

void TSQLiteBackup::Init() {
  if (FHandle) throw Exception("Backup is already in progress");
  TSQLite3API& api = SourceConnection->API();
  const std::string destination = AnsiToUtf8(DestinationDatabase);
  const std::string source = AnsiToUtf8(SourceDatabase);
  FHandle = api.sqlite3_backup_init(DestinationConnection->Handle(), destination.c_str(),
                                    SourceConnection->Handle(), source.c_str());
  if (!FHandle) {
    // The reason is kept by the destination database.
    const int32_t code = api.sqlite3_extended_errcode(DestinationConnection->Handle());
    const std::string message = api.GetErrorMessageOf(DestinationConnection->Handle());
    // A code of 0 would read as success, so SQLITE_ERROR stands in for it.
    SourceConnection->ProcessError(code != 0 ? code : SQLITE_ERROR, message, nullptr);
  }
}

bool TSQLiteBackup::Step() {
  if (!FHandle) throw Exception("Backup is not initialized");
  TSQLite3API& api = SourceConnection->API();
  // The clock starts anew with each Step, so WaitTimeout bounds the wait of one step and not of
  // the whole backup.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const int rc = api.sqlite3_backup_step(FHandle, PagesPerStep);
    // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5, SQLITE_BUSY.
    const int primary = rc & 0xFF;
    if (rc == SQLITE_OK) return true;
    if (rc == SQLITE_DONE) return false;
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && WaitWhenLocked) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (waited <= WaitTimeout) {
        std::this_thread::sleep_for(std::chrono::milliseconds(WaitDelay > 0 ? WaitDelay : 0));
        continue;
      }
    }
    // Busy, locked or failed: the pages were not all copied.
    DestinationConnection->Check(rc);
    return false;
  }
}

void TSQLiteBackup::Finish() {
  if (!FHandle) return;
  sqlite3_backup* handle = FHandle;
  // Cleared before Check can throw, so the destructor cannot finish the same handle twice.
  FHandle = nullptr;
  const int rc = SourceConnection->API().sqlite3_backup_finish(handle);
  if (rc != SQLITE_OK) SourceConnection->Check(rc);
}
