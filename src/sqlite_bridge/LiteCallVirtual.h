// The table of SQLite entry points (unit LiteCallVirtual).
//
// Every call the SQLite bridge makes into SQLite goes through the entry
// table owned by its connection; no code of the bridge calls SQLite
// directly. The table is filled in one of two modes:
//   - Direct: the entries are the functions of the system SQLite library
//     the module is linked with.
//   - Library: a shared SQLite library is opened at run time by name
//     (default "libsqlite3.so.0") and each entry is looked up by symbol.
// An entry is never null: before loading, and for a symbol the library
// does not export, it is a stub of the same signature that raises
// Exception "SQLite function is not linked"; a missing function is
// recognised by comparing its entry with that stub.
//
// Loading and unloading of all tables are serialised by one process-wide
// lock. The engine is never shut down: the interpreter's own sqlite3
// module may share the library.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/Exceptions.h"

// The entry list: X(name) for every SQLite function the table holds.
#define ACCESS_SQLITE_ENTRIES(X)                                                                         \
  X(sqlite3_malloc) X(sqlite3_free) X(sqlite3_open) X(sqlite3_open16) X(sqlite3_open_v2) X(sqlite3_close) \
  X(sqlite3_errcode) X(sqlite3_extended_errcode) X(sqlite3_extended_result_codes) X(sqlite3_errmsg)     \
  X(sqlite3_last_insert_rowid) X(sqlite3_changes)                                                        \
  X(sqlite3_prepare_v2) X(sqlite3_step) X(sqlite3_reset) X(sqlite3_finalize)                              \
  X(sqlite3_column_count) X(sqlite3_column_type) X(sqlite3_column_name) X(sqlite3_column_origin_name)    \
  X(sqlite3_column_table_name) X(sqlite3_column_database_name) X(sqlite3_column_decltype)                \
  X(sqlite3_table_column_metadata) X(sqlite3_column_blob) X(sqlite3_column_bytes)                        \
  X(sqlite3_column_double) X(sqlite3_column_int) X(sqlite3_column_int64) X(sqlite3_column_text)         \
  X(sqlite3_bind_parameter_count) X(sqlite3_bind_parameter_name) X(sqlite3_bind_blob)                    \
  X(sqlite3_bind_zeroblob) X(sqlite3_bind_double) X(sqlite3_bind_int) X(sqlite3_bind_int64)              \
  X(sqlite3_bind_null) X(sqlite3_bind_text)                                                              \
  X(sqlite3_result_blob) X(sqlite3_result_double) X(sqlite3_result_error) X(sqlite3_result_error16)      \
  X(sqlite3_result_error_toobig) X(sqlite3_result_error_nomem) X(sqlite3_result_error_code)              \
  X(sqlite3_result_int) X(sqlite3_result_int64) X(sqlite3_result_null) X(sqlite3_result_text)            \
  X(sqlite3_result_text16) X(sqlite3_result_text16le) X(sqlite3_result_text16be) X(sqlite3_result_value) \
  X(sqlite3_result_zeroblob)                                                                             \
  X(sqlite3_value_blob) X(sqlite3_value_bytes) X(sqlite3_value_bytes16) X(sqlite3_value_double)          \
  X(sqlite3_value_int) X(sqlite3_value_int64) X(sqlite3_value_text) X(sqlite3_value_text16)              \
  X(sqlite3_value_type) X(sqlite3_value_nochange) X(sqlite3_user_data)                                   \
  X(sqlite3_libversion) X(sqlite3_libversion_number)                                                     \
  X(sqlite3_create_collation) X(sqlite3_create_collation16) X(sqlite3_create_function)                   \
  X(sqlite3_create_function16) X(sqlite3_overload_function) X(sqlite3_create_module)                     \
  X(sqlite3_create_module_v2) X(sqlite3_declare_vtab) X(sqlite3_vtab_config) X(sqlite3_vtab_collation)   \
  X(sqlite3_enable_shared_cache) X(sqlite3_enable_load_extension) X(sqlite3_busy_timeout)                \
  X(sqlite3_busy_handler)                                                                                \
  X(sqlite3_backup_init) X(sqlite3_backup_step) X(sqlite3_backup_finish) X(sqlite3_backup_remaining)     \
  X(sqlite3_backup_pagecount)                                                                            \
  X(sqlite3_db_release_memory) X(sqlite3_db_readonly) X(sqlite3_limit) X(sqlite3_uri_parameter)          \
  X(sqlite3_interrupt) X(sqlite3_vtab_nochange) X(sqlite3_get_autocommit) X(sqlite3_progress_handler)  \
  X(sqlite3_next_stmt) X(sqlite3_stmt_busy) X(sqlite3_stmt_readonly) X(sqlite3_sql)  \
  X(sqlite3_vtab_on_conflict) X(sqlite3_set_authorizer) X(sqlite3_aggregate_context)   \
  X(sqlite3_value_dup) X(sqlite3_value_free) X(sqlite3_value_numeric_type)     \
  X(sqlite3_get_auxdata) X(sqlite3_set_auxdata) X(sqlite3_vtab_rhs_value)

// The message of a call through an entry that was never filled.
constexpr const char* SQLiteNotLinkedMessage = "SQLite function is not linked";

// The stub every unfilled entry points at: one per signature.
template <class R, class... A>
R SQLiteNotLinkedError(A...) {
  throw Exception(SQLiteNotLinkedMessage);
}

template <class R, class... A>
R SQLiteNotLinkedErrorV(A..., ...) {
  throw Exception(SQLiteNotLinkedMessage);
}

template <class F>
struct TSQLiteStub;
template <class R, class... A>
struct TSQLiteStub<R (*)(A...)> {
  static constexpr R (*Value)(A...) = &SQLiteNotLinkedError<R, A...>;
};
template <class R, class... A>
struct TSQLiteStub<R (*)(A..., ...)> {
  static constexpr R (*Value)(A..., ...) = &SQLiteNotLinkedErrorV<R, A...>;
};

class TCustomSQLite3API {
public:
  TCustomSQLite3API();
  virtual ~TCustomSQLite3API();
  TCustomSQLite3API(const TCustomSQLite3API&) = delete;
  TCustomSQLite3API& operator=(const TCustomSQLite3API&) = delete;

  // Copies every entry from the source table.
  virtual void Assign(const TCustomSQLite3API& source);

  // Every entry back to the stub.
  void ResetEntries();
  // True when the entry of that function is the stub.
  template <class F>
  static bool IsStub(F entry) {
    return reinterpret_cast<void*>(entry) == reinterpret_cast<void*>(TSQLiteStub<F>::Value);
  }

#define ACCESS_SQLITE_ENTRY_FIELD(name) decltype(&::name) name;
  ACCESS_SQLITE_ENTRIES(ACCESS_SQLITE_ENTRY_FIELD)
#undef ACCESS_SQLITE_ENTRY_FIELD

protected:
  void* FLibraryHandle = nullptr;
  std::string FLibraryName;
  bool FDirect = false;
  bool FLoaded = false;
};

class TSQLite3API : public TCustomSQLite3API {
public:
  // The library opened in Library mode when no name is given.
  static constexpr const char* DefaultLibraryName = "libsqlite3.so.0";

  TSQLite3API() = default;
  ~TSQLite3API() override;

  // Also copies the database handle when the source is a TSQLite3API.
  void Assign(const TCustomSQLite3API& source) override;

  // Fills the table in the mode set (nothing when Loaded). Raises
  // Exception "Cannot load client library: <name>" when the library does
  // not open; the table then stays not Loaded and may be loaded later.
  void Load();
  // Not Loaded any more; in Library mode the library is closed. The
  // entries keep their values.
  void Unload();
  void LoadLibrary();
  void FreeLibrary();
  // The library's address of a symbol, or null when it is missing.
  void* GetProc(const char* name) const;
  void GetProcAddresses();
  // Direct mode: every entry from the linked library.
  static bool BindLinkedSQLite(TCustomSQLite3API& table);

  // The three column-origin functions are all present.
  bool HasColumnMetadata() const;
  // The fixed text of an SQLite result code.
  static std::string GetErrorText(int32_t code);
  // Extended code / message of the table's own database (0 / "" when none).
  int32_t GetLastExtendedErrorCode() const;
  std::string GetLastErrorMessage() const;
  int32_t GetExtendedErrorCodeOf(sqlite3* db) const;
  std::string GetErrorMessageOf(sqlite3* db) const;

  bool GetLoaded() const { return FLoaded; }
  bool GetDirect() const { return FDirect; }
  void SetDirect(bool value) { FDirect = value; }
  const std::string& GetLibraryName() const { return FLibraryName; }
  void SetLibraryName(const std::string& value) { FLibraryName = value; }
  void* GetLibraryHandle() const { return FLibraryHandle; }

  // The open database of the owning connection; null while disconnected.
  sqlite3* DatabaseHandle = nullptr;
};
