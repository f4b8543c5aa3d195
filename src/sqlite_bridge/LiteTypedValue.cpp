#include "sqlite_bridge/LiteTypedValue.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "platform/Bcd.h"
#include "platform/Format.h"
#include "sqlite_bridge/LiteCallVirtual.h"
#include "sqlite_bridge/LiteCallbackGuard.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteStaticVirtual.h"

namespace {

enum class TTypedKind { Money, Decimal, DateTime };

// What a module of the unit knows: its connection, its name and the
// declared type of its column.
struct TTypedValueModule {
  TSQLiteConnection* Connection;
  TSQLite3API* API;
  const char* Name;
  const char* DeclaredType;
  TTypedKind Kind;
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

// The value; the argument, and the names of the stored query and its
// column that compute it (hidden: the arguments of the table-valued call).
constexpr int ValueColumn = 0;
constexpr int ArgumentColumn = 1;
constexpr int QueryColumn = 2;
constexpr int NameColumn = 3;

TTypedValueModule& ModuleOf(sqlite3_vtab_cursor* cursor) {
  return *reinterpret_cast<TTypedValueTable*>(cursor->pVtab)->Module;
}

int xConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** vtab, char**) noexcept {
  auto* module = static_cast<TTypedValueModule*>(aux);
  const std::string schema =
      std::string("CREATE TABLE x(value ") + module->DeclaredType + ", arg HIDDEN, query HIDDEN, name HIDDEN)";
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

// The argument must be given ("arg = x"); the query and column names may
// be. idxNum has bit 0 for the argument, bit 1 for the query, bit 2 for the
// column name, and argv holds them in that order.
int xBestIndex(sqlite3_vtab*, sqlite3_index_info* info) noexcept {
  int given[NameColumn + 1] = {-1, -1, -1, -1};
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (c.iColumn < ArgumentColumn || c.iColumn > NameColumn || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) return SQLITE_CONSTRAINT;
    given[c.iColumn] = i;
  }
  if (given[ArgumentColumn] < 0) return SQLITE_CONSTRAINT;
  int argv = 0;
  info->idxNum = 0;
  for (int column = ArgumentColumn; column <= NameColumn; ++column) {
    if (given[column] < 0) continue;
    info->aConstraintUsage[given[column]].argvIndex = ++argv;
    info->aConstraintUsage[given[column]].omit = 1;
    info->idxNum |= 1 << (column - ArgumentColumn);
  }
  info->estimatedCost = 1;
  info->estimatedRows = 1;
  info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  return SQLITE_OK;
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

// A value as a message shows it: a number, 'text' or x'bytes' (long
// values cut).
std::string ShownValue(TSQLite3API& api, sqlite3_value* value) {
  constexpr size_t most = 40;
  switch (api.sqlite3_value_type(value)) {
    case SQLITE_INTEGER: return std::to_string(api.sqlite3_value_int64(value));
    case SQLITE_FLOAT: return Format("%.17g", api.sqlite3_value_double(value));
    case SQLITE_TEXT: {
      const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
      std::string text(chars ? chars : "", static_cast<size_t>(api.sqlite3_value_bytes(value)));
      if (text.size() > most) {
        // Cut before a character, never inside one.
        size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
      }
      std::string shown = "'";
      for (char c : text) shown += c == '\'' ? std::string("''") : std::string(1, c);
      return shown + "'";
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_value_blob(value));
      const size_t n = static_cast<size_t>(api.sqlite3_value_bytes(value));
      std::string shown = "x'";
      for (size_t i = 0; i < n && i < most / 2; ++i) shown += Format("%.2X", bytes[i]);
      return shown + (n > most / 2 ? "...'" : "'");
    }
    default: return "Null";
  }
}

// Access's dates run from 1 January 100 to 31 December 9999; a day before
// 1899-12-30 counts its time towards the past.
bool IsAccessDate(double value) { return value > -657435.0 && value < 2958466.0; }

// Whether a value is a Currency value: a whole number or float in
// Currency's range, or text of such a number, as a MONEY column is read.
bool IsMoney(TSQLite3API& api, sqlite3_value* value) {
  switch (api.sqlite3_value_type(value)) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: {
      const int64_t v = api.sqlite3_value_int64(value);
      return v >= -922337203685477 && v <= 922337203685477;
    }
    case SQLITE_FLOAT: {
      const double v = api.sqlite3_value_double(value);
      return std::isfinite(v) && std::fabs(v) <= 922337203685477.5;
    }
    case SQLITE_TEXT: {
      const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
      TBcd bcd;
      Currency currency;
      return chars && TryStrToBcd(chars, bcd) && TryBcdToCurrency(bcd, currency);
    }
    default: return false;
  }
}

// Whether a value is a Decimal value: a whole number, a finite float, or
// text of a decimal number, as an FMTBCD column is read.
bool IsDecimal(TSQLite3API& api, sqlite3_value* value) {
  switch (api.sqlite3_value_type(value)) {
    case SQLITE_NULL: case SQLITE_INTEGER: return true;
    case SQLITE_FLOAT: return std::isfinite(api.sqlite3_value_double(value));
    case SQLITE_TEXT: {
      const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
      TBcd bcd;
      return chars && TryStrToBcd(chars, bcd);
    }
    default: return false;
  }
}

// The date text a DATETIME column holds for a value: date text as it
// stands, a number as Access's count of days since 1899-12-30 in the text
// SQLite is given dates in. False when the value is no date of Access's
// range.
bool DateTimeText(TSQLite3API& api, sqlite3_value* value, std::string& text) {
  switch (api.sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
      const double days = api.sqlite3_value_double(value);
      if (!IsAccessDate(days)) return false;
      text = TSQLiteTypes::ValueToText(dtDateTime, 3, Variant::Date(days));
      return true;
    }
    case SQLITE_TEXT: {
      const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
      text.assign(chars ? chars : "", static_cast<size_t>(api.sqlite3_value_bytes(value)));
      TDateTime date;
      uint32_t fraction;
      return ReadLiteDateText(text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", date, fraction) == TLiteDateText::Parsed &&
             IsAccessDate(date);
    }
    default: return false;
  }
}

// The text of an argument of the call (a name).
std::string NameArgument(TSQLite3API& api, sqlite3_value* value) {
  const auto* chars = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
  return chars ? chars : "";
}

// Takes the argument as the row's value, when it is a value of the
// column's type; raises an error naming the value, and the stored query
// and column when the call names them.
void TakeValue(TTypedValueCursor& c, TTypedValueModule& module, int idxNum, int argc, sqlite3_value** argv) {
  TSQLite3API& api = *module.API;
  sqlite3_value* value = argv[0];
  c.Type = api.sqlite3_value_type(value);
  const bool money = module.Kind == TTypedKind::Money, decimal = module.Kind == TTypedKind::Decimal;
  bool valid = true;
  if (c.Type != SQLITE_NULL && money) {
    valid = IsMoney(api, value);
  } else if (c.Type != SQLITE_NULL && decimal) {
    valid = IsDecimal(api, value);
  } else if (c.Type != SQLITE_NULL) {
    valid = DateTimeText(api, value, c.Bytes);
    c.Type = SQLITE_TEXT;
  }
  if (!valid) {
    std::string where = module.Name;
    if ((idxNum & 6) == 6 && argc >= 3)
      where = Format("Stored query \"%s\", column \"%s\"", NameArgument(api, argv[1]), NameArgument(api, argv[2]));
    throw Exception(Format("%s: %s is no %s", where, ShownValue(api, value),
                           money ? "Currency value" : decimal ? "Decimal value" : "date"));
  }
  switch (c.Type) {
    case SQLITE_INTEGER: c.Integer = api.sqlite3_value_int64(value); break;
    case SQLITE_FLOAT: c.Real = api.sqlite3_value_double(value); break;
    case SQLITE_TEXT:
      if (money || decimal) {
        const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
        c.Bytes.assign(text ? text : "", static_cast<size_t>(api.sqlite3_value_bytes(value)));
      }
      break;
    default: break;
  }
}

int xFilter(sqlite3_vtab_cursor* cursor, int idxNum, const char*, int argc, sqlite3_value** argv) noexcept {
  auto* c = reinterpret_cast<TTypedValueCursor*>(cursor);
  TTypedValueModule& module = ModuleOf(cursor);
  c->AtEnd = !(idxNum & 1) || argc < 1;
  if (c->AtEnd) return SQLITE_OK;
  int code = SQLITE_OK;
  LiteCallback(module.Connection->CallbackErrors(), [&] { TakeValue(*c, module, idxNum, argc, argv); },
               [&](const std::exception_ptr&, const std::string& message) {
                 code = LiteVTabError(*module.API, cursor->pVtab, message, SQLITE_ERROR);
               });
  if (code != SQLITE_OK) c->AtEnd = true;
  return code;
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
  static const TTypedValueModule modules[] = {
      {nullptr, nullptr, LiteMoneyValueTable, "MONEY", TTypedKind::Money},
      {nullptr, nullptr, LiteDecimalValueTable, "FMTBCD", TTypedKind::Decimal},
      {nullptr, nullptr, LiteDateTimeValueTable, "DATETIME", TTypedKind::DateTime}};
  for (const TTypedValueModule& m : modules) {
    auto* module = new TTypedValueModule{&connection, &api, m.Name, m.DeclaredType, m.Kind};
    connection.Check(
        api.sqlite3_create_module_v2(api.DatabaseHandle, m.Name, &TypedValueModule, module, DestroyModule));
  }
}
