/*
 * Fills a table of SQLite function pointers, either from the linked library or from one opened
 * with dlopen, and answers questions about errors through it. One macro list drives the resetting,
 * copying, linking and symbol lookup, so a function added to that list takes part in all four.
 * Construction points the entries at throwing stubs, Load replaces them under a process-wide lock,
 * and Unload gives the library back. The error helpers then call through the entries, so the table
 * has to be filled before they can report on an open database.
 */
#include "sqlite_bridge/LiteCallVirtual.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Serialises the filling and emptying of every entry table.
std::mutex& LoadLock() {
  // Built on first use, which C++ makes thread-safe. The mutex is not recursive, so code that
  // holds it must not call Load or Unload.
  static std::mutex lock;
  return lock;
}

}  // namespace

TCustomSQLite3API::TCustomSQLite3API() { ResetEntries(); }

TCustomSQLite3API::~TCustomSQLite3API() = default;

void TCustomSQLite3API::ResetEntries() {
// The leading :: picks the global SQLite function; without it the name would mean the member being
// assigned.
#define ACCESS_SQLITE_STUB(name) name = TSQLiteStub<decltype(&::name)>::Value;
  ACCESS_SQLITE_ENTRIES(ACCESS_SQLITE_STUB)
#undef ACCESS_SQLITE_STUB
}

// Copies pointers only, not the library handle or the loaded flag. The copy therefore never closes
// the library, and the source must stay loaded while the copy's entries are in use.
void TCustomSQLite3API::Assign(const TCustomSQLite3API& source) {
#define ACCESS_SQLITE_COPY(name) name = source.name;
  ACCESS_SQLITE_ENTRIES(ACCESS_SQLITE_COPY)
#undef ACCESS_SQLITE_COPY
}

TSQLite3API::~TSQLite3API() {
  if (FLoaded) Unload();
}

void TSQLite3API::Assign(const TCustomSQLite3API& source) {
  TCustomSQLite3API::Assign(source);
  // A source that is only a TCustomSQLite3API makes the cast null, and the present DatabaseHandle
  // is kept.
  if (auto* api = dynamic_cast<const TSQLite3API*>(&source)) DatabaseHandle = api->DatabaseHandle;
}

bool TSQLite3API::BindLinkedSQLite(TCustomSQLite3API& table) {
#define ACCESS_SQLITE_LINK(name) table.name = &::name;
  ACCESS_SQLITE_ENTRIES(ACCESS_SQLITE_LINK)
#undef ACCESS_SQLITE_LINK
  return true;
}

void TSQLite3API::Load() {
  std::lock_guard<std::mutex> guard(LoadLock());
  // Tested under the lock, so of two threads loading the same table the second finds it filled and
  // returns.
  if (FLoaded) return;
  if (FDirect) {
    if (!BindLinkedSQLite(*this)) throw Exception("Direct Mode is disabled");
  } else {
    // The default is stored in the field, so GetLibraryName and the error text below show the name
    // really tried.
    if (FLibraryName.empty()) FLibraryName = DefaultLibraryName;
    LoadLibrary();
    if (!FLibraryHandle) throw Exception("Cannot load client library: " + FLibraryName);
    GetProcAddresses();
  }
  // Set last: an exception above leaves the flag false, and a later Load starts again.
  FLoaded = true;
}

void TSQLite3API::Unload() {
  std::lock_guard<std::mutex> guard(LoadLock());
  if (!FLoaded) return;
  FLoaded = false;
  // The mode is read again here, so it must still be the one Load used for the library to be
  // closed.
  if (!FDirect && FLibraryHandle) FreeLibrary();
}

// A failed dlopen only leaves the handle null; Load turns that into the exception.
void TSQLite3API::LoadLibrary() { FLibraryHandle = dlopen(FLibraryName.c_str(), RTLD_LAZY); }

void TSQLite3API::FreeLibrary() {
  if (FLibraryHandle) dlclose(FLibraryHandle);
  // With the handle null, GetProc finds nothing and a second call closes nothing.
  FLibraryHandle = nullptr;
}

void* TSQLite3API::GetProc(const char* name) const {
  return FLibraryHandle ? dlsym(FLibraryHandle, name) : nullptr;
}

// A missing symbol does not fail the load: its entry becomes the stub again, which also replaces
// an address left from an earlier load.
void TSQLite3API::GetProcAddresses() {
#define ACCESS_SQLITE_PROC(name)                                                  \
  {                                                                               \
    void* address = GetProc(#name);                                               \
    name = address ? reinterpret_cast<decltype(&::name)>(address)                 \
                   : TSQLiteStub<decltype(&::name)>::Value;                       \
  }
  ACCESS_SQLITE_ENTRIES(ACCESS_SQLITE_PROC)
#undef ACCESS_SQLITE_PROC
}

bool TSQLite3API::HasColumnMetadata() const {
  // SQLite exports these three only when built with column metadata, so a library opened at run
  // time may lack them.
  return !IsStub(sqlite3_column_origin_name) && !IsStub(sqlite3_column_table_name) &&
         !IsStub(sqlite3_column_database_name);
}

std::string TSQLite3API::GetErrorText(int32_t code) {
  switch (code) {
    case 0: return "not an error";
    case 1: return "SQL error or missing database";
    case 2: return "Internal logic error in SQLite";
    case 3: return "Access permission denied";
    case 4: return "Callback routine requested an abort";
    case 5: return "The database file is locked";
    case 6: return "A table in the database is locked";
    case 7: return "A malloc() failed";
    case 8: return "Attempt to write a readonly database";
    case 9: return "Operation terminated by sqlite3_interrupt()";
    case 10: return "Some kind of disk I/O error occurred";
    case 11: return "The database disk image is malformed";
    case 12: return "NOT USED. Table or record not found";
    case 13: return "Insertion failed because database is full";
    case 14: return "Unable to open the database file";
    case 15: return "NOT USED. Database lock protocol error";
    case 16: return "Database is empty ";
    case 17: return "The database schema changed";
    case 18: return "String or BLOB exceeds size limit";
    case 19: return "Abort due to constraint violation";
    case 20: return "Data type mismatch";
    case 21: return "Library used incorrectly";
    case 22: return "Uses OS features not supported on host";
    case 23: return "Authorization denied";
    case 24: return "Auxiliary database format error";
    case 25: return "2nd parameter to sqlite3_bind out of range";
    case 26: return "File opened that is not a database file";
    case 100: return "sqlite3_step() has another row ready";
    case 101: return "sqlite3_step() has finished executing";
    default: break;
  }
  static const struct {
    int32_t Code;
    const char* Name;
  } extended[] = {
      {261, "SQLITE_BUSY_RECOVERY"},       {262, "SQLITE_LOCKED_SHAREDCACHE"},
      {264, "SQLITE_READONLY_RECOVERY"},   {266, "SQLITE_IOERR_READ"},
      {267, "SQLITE_CORRUPT_VTAB"},        {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
      {516, "SQLITE_ABORT_ROLLBACK"},      {520, "SQLITE_READONLY_CANTLOCK"},
      {522, "SQLITE_IOERR_SHORT_READ"},    {526, "SQLITE_CANTOPEN_ISDIR"},
      {778, "SQLITE_IOERR_WRITE"},         {1034, "SQLITE_IOERR_FSYNC"},
      {1290, "SQLITE_IOERR_DIR_FSYNC"},    {1546, "SQLITE_IOERR_TRUNCATE"},
      {1802, "SQLITE_IOERR_FSTAT"},        {2058, "SQLITE_IOERR_UNLOCK"},
      {2314, "SQLITE_IOERR_RDLOCK"},       {2570, "SQLITE_IOERR_DELETE"},
      {2826, "SQLITE_IOERR_BLOCKED"},      {3082, "SQLITE_IOERR_NOMEM"},
      {3338, "SQLITE_IOERR_ACCESS"},       {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
      {3850, "SQLITE_IOERR_LOCK"},         {4106, "SQLITE_IOERR_CLOSE"},
      {4362, "SQLITE_IOERR_DIR_CLOSE"},    {4618, "SQLITE_IOERR_SHMOPEN"},
      {4874, "SQLITE_IOERR_SHMSIZE"},      {5130, "SQLITE_IOERR_SHMLOCK"},
      {5386, "SQLITE_IOERR_SHMMAP"},       {5642, "SQLITE_IOERR_SEEK"},
  };
  // An extended code holds its primary code in the low byte: 261 is 5 + 256, a kind of busy. A
  // code not listed is not reduced to its primary, so 2067 (19 + 8 * 256) gives "Unknown error".
  for (const auto& e : extended)
    if (e.Code == code) return std::string("SQLite extended error: ") + e.Name;
  return "Unknown error";
}

int32_t TSQLite3API::GetExtendedErrorCodeOf(sqlite3* db) const {
  // The stub test keeps a library without this function from raising here; the caller gets 0
  // instead.
  if (!db || IsStub(sqlite3_extended_errcode)) return 0;
  return sqlite3_extended_errcode(db);
}

std::string TSQLite3API::GetErrorMessageOf(sqlite3* db) const {
  if (!db) return std::string();
  const char* text = sqlite3_errmsg(db);
  // Copied at once, because SQLite may overwrite or free its text on the next call for this
  // database.
  return text ? std::string(text) : std::string();
}

int32_t TSQLite3API::GetLastExtendedErrorCode() const { return GetExtendedErrorCodeOf(DatabaseHandle); }

std::string TSQLite3API::GetLastErrorMessage() const { return GetErrorMessageOf(DatabaseHandle); }
