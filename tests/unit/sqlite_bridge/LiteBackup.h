// Online backup between two SQLite connections, beside the unit tests that
// alone use it (LiteLoaderTest): the module offers no backup and holds
// none of it. SQLite's backup functions, called through the source
// connection's entry table, copy one database of the source into one of
// the destination, PagesPerStep pages at a time (-1: all in one step).
// After every step that leaves pages to copy, OnProgress learns the page
// count and the pages remaining.
//
// A step refused because a database is busy or locked is waited on while
// WaitWhenLocked (WaitDelay between tries, at most about WaitTimeout in
// all) and is an error when it persists: a backup that did not copy
// everything never reports success.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

class TSQLiteConnection;

class TSQLiteBackup {
public:
  // Exception "Source connection is not connected" (or "Destination ...")
  // when a connection is missing or not connected, "Source and destination
  // connections are equal" when both are the same.
  TSQLiteBackup(TSQLiteConnection* source, TSQLiteConnection* destination);
  // Finishes a backup left open; never throws.
  ~TSQLiteBackup();
  TSQLiteBackup(const TSQLiteBackup&) = delete;
  TSQLiteBackup& operator=(const TSQLiteBackup&) = delete;

  // Init, the steps with their progress reports, and Finish (also when a
  // step fails; the step's error is the one raised).
  void Backup();
  void Init();
  // True while pages remain.
  bool Step();
  void Finish();

  TSQLiteConnection* SourceConnection;
  TSQLiteConnection* DestinationConnection;
  std::string SourceDatabase = "main";
  std::string DestinationDatabase = "main";
  int32_t PagesPerStep = -1;
  bool WaitWhenLocked = false;
  int32_t WaitDelay = 250;    // milliseconds
  int32_t WaitTimeout = 250;  // milliseconds
  // (page count, pages remaining)
  std::function<void(int32_t, int32_t)> OnProgress;

private:
  sqlite3_backup* FHandle = nullptr;
};
