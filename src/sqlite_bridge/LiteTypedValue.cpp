#include "sqlite_bridge/LiteTypedValue.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "sqlite_bridge/LiteCallVirtual.h"
#include "sqlite_bridge/LiteClassesConnection.h"

namespace {

// What a module of the unit knows: the connection's entry table and the
// declared type of its column.
struct TTypedValueModule {
  TSQLite3API* API;
  const char* DeclaredType;
};

struct TTypedValueTable {
  sqlite3_vtab Base{};
  TTypedValueModule* Module = nullptr;
};

// The one row: a copy of the argument, taken by xFilter (SQLite's argument
// values live only as long as that call).
struct TTypedValueCursor {
  sqlite3_vtab_cursor Base{};
  int Type = SQLITE_NULL;
  int64_t Integer = 0;
  double Real = 0;
  std::string Bytes;
  bool AtEnd = true;
};

constexpr int ValueColumn = 0;
constexpr int ArgumentColumn = 1;

TTypedValueModule& ModuleOf(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<TTypedValueTable*>(cursor->pVtab)->Module;
}

int xConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** vtab, char**) noexcept {
  auto* module = static_cast<TTypedValueModule*>(aux);
  const std::string schema = std::string("CREATE TABLE x(value ") + module->DeclaredType + ", arg HIDDEN)";
  const int rc = module->API->sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) return rc;
  auto* table = new (std::nothrow) TTypedValueTable;
  if (!table) return SQLITE_NOMEM;
  table->Module = module;
  *vtab = &table->Base;
  return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) noexcept {
  delete reinterpret_cast<TTypedValueTable*>(vtab);
  return SQLITE_OK;
}

// The argument must be given: "arg = x" is the only plan.
int xBestIndex(sqlite3_vtab*, sqlite3_index_info* info) noexcept {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn != ArgumentColumn || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) return SQLITE_CONSTRAINT;
    info->aConstraintUsage[i].argvIndex = 1;
    info->aConstraintUsage[i].omit = 1;
    info->idxNum = 1;
    info->estimatedCost = 1;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
  }
  return SQLITE_CONSTRAINT;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** cursor) noexcept {
  auto* c = new (std::nothrow) TTypedValueCursor;
  if (!c) return SQLITE_NOMEM;
  *cursor = &c->Base;
  return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cursor) noexcept {
  delete reinterpret_cast<TTypedValueCursor*>(cursor);
  return SQLITE_OK;
}

int xFilter(sqlite3_vtab_cursor* cursor, int idxNum, const char*, int argc, sqlite3_value** argv) noexcept {
  auto* c = reinterpret_cast<TTypedValueCursor*>(cursor);
  TSQLite3API& api = *ModuleOf(cursor).API;
  c->AtEnd = idxNum != 1 || argc != 1;
  if (c->AtEnd) return SQLITE_OK;
  c->Type = api.sqlite3_value_type(argv[0]);
  try {
    switch (c->Type) {
      case SQLITE_INTEGER: c->Integer = api.sqlite3_value_int64(argv[0]); break;
      case SQLITE_FLOAT: c->Real = api.sqlite3_value_double(argv[0]); break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[0]));
        c->Bytes.assign(text ? text : "", static_cast<size_t>(api.sqlite3_value_bytes(argv[0])));
        break;
      }
      case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(api.sqlite3_value_blob(argv[0]));
        c->Bytes.assign(blob ? blob : "", blob ? static_cast<size_t>(api.sqlite3_value_bytes(argv[0])) : 0);
        break;
      }
      default: break;
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* cursor) noexcept {
  reinterpret_cast<TTypedValueCursor*>(cursor)->AtEnd = true;
  return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* cursor) noexcept { return reinterpret_cast<TTypedValueCursor*>(cursor)->AtEnd; }

int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) noexcept {
  const auto* c = reinterpret_cast<TTypedValueCursor*>(cursor);
  TSQLite3API& api = *ModuleOf(cursor).API;
  if (column != ValueColumn) {
    api.sqlite3_result_null(context);
    return SQLITE_OK;
  }
  switch (c->Type) {
    case SQLITE_INTEGER: api.sqlite3_result_int64(context, c->Integer); break;
    case SQLITE_FLOAT: api.sqlite3_result_double(context, c->Real); break;
    case SQLITE_TEXT:
      api.sqlite3_result_text(context, c->Bytes.data(), static_cast<int>(c->Bytes.size()), SQLITE_TRANSIENT);
      break;
    case SQLITE_BLOB:
      api.sqlite3_result_blob(context, c->Bytes.data(), static_cast<int>(c->Bytes.size()), SQLITE_TRANSIENT);
      break;
    default: api.sqlite3_result_null(context); break;
  }
  return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) noexcept {
  *rowid = 1;
  return SQLITE_OK;
}

void DestroyModule(void* aux) noexcept { delete static_cast<TTypedValueModule*>(aux); }

// Eponymous only (no xCreate): the tables exist without CREATE VIRTUAL
// TABLE and are read only.
sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xConnect = xConnect;
  m.xBestIndex = xBestIndex;
  m.xDisconnect = xDisconnect;
  m.xOpen = xOpen;
  m.xClose = xClose;
  m.xFilter = xFilter;
  m.xNext = xNext;
  m.xEof = xEof;
  m.xColumn = xColumn;
  m.xRowid = xRowid;
  return m;
}

const sqlite3_module TypedValueModule = MakeModule();

}  // namespace

void RegisterLiteTypedValueTables(TSQLiteConnection& connection) {
  TSQLite3API& api = connection.API();
  for (const auto& [name, type] : {std::pair{LiteMoneyValueTable, "MONEY"}, std::pair{LiteDateTimeValueTable, "DATETIME"}}) {
    auto* module = new TTypedValueModule{&api, type};
    connection.Check(api.sqlite3_create_module_v2(api.DatabaseHandle, name, &TypedValueModule, module, DestroyModule));
  }
}
