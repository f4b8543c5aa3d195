// What SQLite's UPDATE of a virtual table costs before the table does any
// work: the floor under shape_bench.py's update shapes.
//
// Builds an SQLite file of ROWS rows (ID INTEGER PRIMARY KEY, Data TEXT,
// the rows of shape_bench.py, synchronous=FULL) and a virtual table over
// the same rows held in memory whose xUpdate accepts every row and writes
// nothing, then times, CPU time, best of three passes, each inside BEGIN
// and COMMIT:
//
//   UPDATE ... SET Data = ?    WHERE ID >= ? AND ID < ?  (10% of the rows)
//   UPDATE ... SET Data = Data WHERE ID >= ? AND ID < ?
//
// on both, and prints the virtual table's time / the plain table's. SQLite
// runs an UPDATE of several rows of a virtual table in two passes (the new
// rows kept in a table of its own between them), so no virtual table can
// take less than this ratio of the plain table's time.
//
//   update_floor [rows] [folder]       (default: 1000000 rows, /tmp)
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int64_t First = 1000;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void Exec(sqlite3* db, const char* sql) { Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

std::string RowText(int64_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "row %07lld of the shape benchmark", static_cast<long long>(i));
  return text;
}

// --- the virtual table: rows in memory, updates accepted and dropped --------

struct TFloorTable {
  sqlite3_vtab Base{};
  const std::vector<std::string>* Rows = nullptr;
};

struct TFloorCursor {
  sqlite3_vtab_cursor Base{};
  int64_t Index = 0;
  int64_t End = 0;
};

const std::vector<std::string>* GRows = nullptr;

int FloorConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(ID INTEGER, Data TEXT)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new TFloorTable;
  table->Rows = GRows;
  *out = &table->Base;
  return SQLITE_OK;
}

int FloorDisconnect(sqlite3_vtab* table) {
  delete reinterpret_cast<TFloorTable*>(table);
  return SQLITE_OK;
}

// idxNum: bit 0 a lower bound (>= or >), bit 1 an upper bound (< or <=),
// bits 2 and 3 whether each is strict.
int FloorBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  int lower = -1, upper = -1, num = 0;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || (c.iColumn != 0 && c.iColumn != -1)) continue;
    if ((c.op == SQLITE_INDEX_CONSTRAINT_GE || c.op == SQLITE_INDEX_CONSTRAINT_GT) && lower < 0) {
      lower = i;
      num |= 1 | (c.op == SQLITE_INDEX_CONSTRAINT_GT ? 4 : 0);
    } else if ((c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) && upper < 0) {
      upper = i;
      num |= 2 | (c.op == SQLITE_INDEX_CONSTRAINT_LE ? 8 : 0);
    }
  }
  int arg = 0;
  if (lower >= 0) {
    info->aConstraintUsage[lower].argvIndex = ++arg;
    info->aConstraintUsage[lower].omit = 1;
  }
  if (upper >= 0) {
    info->aConstraintUsage[upper].argvIndex = ++arg;
    info->aConstraintUsage[upper].omit = 1;
  }
  info->idxNum = num;
  info->estimatedCost = lower >= 0 && upper >= 0 ? 1000 : 1e6;
  return SQLITE_OK;
}

int FloorOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new TFloorCursor)->Base;
  return SQLITE_OK;
}

int FloorClose(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<TFloorCursor*>(cursor);
  return SQLITE_OK;
}

int FloorFilter(sqlite3_vtab_cursor* base, int num, const char*, int, sqlite3_value** argv) {
  auto* cursor = reinterpret_cast<TFloorCursor*>(base);
  const auto count = static_cast<int64_t>(reinterpret_cast<TFloorTable*>(base->pVtab)->Rows->size());
  int64_t low = First, high = First + count;
  int arg = 0;
  if (num & 1) low = sqlite3_value_int64(argv[arg++]) + ((num & 4) ? 1 : 0);
  if (num & 2) high = sqlite3_value_int64(argv[arg++]) + ((num & 8) ? 1 : 0);
  cursor->Index = std::clamp(low - First, int64_t{0}, count);
  cursor->End = std::clamp(high - First, cursor->Index, count);
  return SQLITE_OK;
}

int FloorNext(sqlite3_vtab_cursor* base) {
  ++reinterpret_cast<TFloorCursor*>(base)->Index;
  return SQLITE_OK;
}

int FloorEof(sqlite3_vtab_cursor* base) {
  auto* cursor = reinterpret_cast<TFloorCursor*>(base);
  return cursor->Index >= cursor->End;
}

int FloorColumn(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  auto* cursor = reinterpret_cast<TFloorCursor*>(base);
  if (column == 0) {
    sqlite3_result_int64(context, First + cursor->Index);
  } else if (!sqlite3_vtab_nochange(context)) {
    const std::string& text = (*reinterpret_cast<TFloorTable*>(base->pVtab)->Rows)[cursor->Index];
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  return SQLITE_OK;
}

int FloorRowid(sqlite3_vtab_cursor* base, sqlite3_int64* id) {
  *id = First + reinterpret_cast<TFloorCursor*>(base)->Index;
  return SQLITE_OK;
}

int FloorUpdate(sqlite3_vtab*, int, sqlite3_value**, sqlite3_int64*) { return SQLITE_OK; }

sqlite3_module FloorModule() {
  sqlite3_module m{};
  m.xCreate = FloorConnect;
  m.xConnect = FloorConnect;
  m.xBestIndex = FloorBestIndex;
  m.xDisconnect = FloorDisconnect;
  m.xDestroy = FloorDisconnect;
  m.xOpen = FloorOpen;
  m.xClose = FloorClose;
  m.xFilter = FloorFilter;
  m.xNext = FloorNext;
  m.xEof = FloorEof;
  m.xColumn = FloorColumn;
  m.xRowid = FloorRowid;
  m.xUpdate = FloorUpdate;
  return m;
}

// Best CPU time of three passes of `sql` (bound: [text,] low, high) inside
// BEGIN and COMMIT.
double Time(sqlite3* db, const std::string& sql, bool text, int64_t low, int64_t high) {
  sqlite3_stmt* stmt = nullptr;
  Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), sql.c_str());
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    const std::string value = "changed by the floor benchmark, pass " + std::to_string(pass);
    const double start = CpuSeconds();
    Exec(db, "BEGIN");
    int n = 1;
    if (text) sqlite3_bind_text(stmt, n++, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, n++, low);
    sqlite3_bind_int64(stmt, n, high);
    Check(db, sqlite3_step(stmt), sql.c_str());
    sqlite3_reset(stmt);
    Exec(db, "COMMIT");
    best = std::min(best, CpuSeconds() - start);
  }
  sqlite3_finalize(stmt);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : "/tmp";
  const std::string path = folder + "/update-floor.sqlite";
  std::remove(path.c_str());
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) texts.push_back(RowText(i));
  GRows = &texts;

  sqlite3* db = nullptr;
  Check(db, sqlite3_open(path.c_str(), &db), "open");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(db, sqlite3_prepare_v2(db, "INSERT INTO Table1 VALUES (?, ?)", -1, &insert, nullptr), "insert");
  for (int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_int64(insert, 1, First + i);
    sqlite3_bind_text(insert, 2, texts[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    Check(db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  static const sqlite3_module module = FloorModule();
  Check(db, sqlite3_create_module(db, "floor", &module, nullptr), "module");
  Exec(db, "CREATE VIRTUAL TABLE temp.Floor USING floor");

  const int64_t low = First + rows / 2, high = low + rows / 10;
  std::printf("%lld rows; CPU time, best of 3; virtual table whose xUpdate writes nothing / plain table\n",
              static_cast<long long>(rows));
  for (const bool text : {true, false}) {
    const char* set = text ? "SET Data = ?" : "SET Data = Data";
    const std::string where = std::string(set) + " WHERE ID >= ? AND ID < ?";
    const double plain = Time(db, "UPDATE Table1 " + where, text, low, high);
    const double floor = Time(db, "UPDATE Floor " + where, text, low, high);
    std::printf("  UPDATE ... %-16s (10%%)  plain %8.2f ms  virtual %8.2f ms  %5.2fx\n", set, plain * 1e3,
                floor * 1e3, floor / plain);
  }
  sqlite3_close(db);
  std::remove(path.c_str());
  return 0;
}
