// The Access functions in SQL against SQLite's built-ins of the same work:
// Left$, Len, Mid and DateAdd over generated rows, and substr, length,
// substr and date(..., '+1 day') over the same rows, in the same run.
// Prints both times (processor time, the best of seven runs) and their
// ratio (the target is at most 3); with BENCH_EACH set in the environment,
// also each function against its built-in alone.
//
//   bench-functions [rows]   (default 200000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <time.h>

#include "access_provider/JetFunctionManager.h"
#include "memdata/MemData.h"
#include "sqlite_bridge/LiteClassesConnection.h"
#include "sqlite_bridge/LiteClassesRecordSet.h"

namespace {

class TBenchConnectionClass : public TSQLiteConnectionClass {
public:
  using TSQLiteConnectionClass::TSQLiteConnectionClass;
  std::unique_ptr<TSQLiteFunctionManager> CreateFunctionManager(TSQLiteConnection& connection) const override {
    return std::make_unique<TJetFunctionManager>(connection);
  }
};

class TBenchConnection : public TSQLiteConnection {
  ACCESS_CLASS_WITH(TBenchConnection, TSQLiteConnection, TBenchConnectionClass)
};

// Runs a one-row query and answers its first value as text.
std::string Query(TSQLiteConnection& c, const std::string& sql) {
  std::unique_ptr<TCRRecordSet> r = TSQLiteRecordSet::Class().Create();
  r->SetConnection(&c);
  r->SetSQL(sql);
  r->Open();
  void* buf = r->AllocRecBuf();
  r->SetToBegin();
  r->GetNextRecord(buf);
  std::string text = r->GetEof() ? std::string() : r->GetFieldAsVariant(r->Fields()[0], buf).AsString();
  TData::FreeRecBuf(buf);
  r->Close();
  return text;
}

// The processor time of this thread in milliseconds: steadier than the
// wall clock on a machine that runs other work.
double ThreadMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The best of several runs, in milliseconds of processor time.
double Time(TSQLiteConnection& c, const std::string& sql, std::string& result) {
  double best = 1e300;
  for (int run = 0; run < 7; ++run) {
    const double start = ThreadMs();
    result = Query(c, sql);
    best = std::min(best, ThreadMs() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 200000;
  std::unique_ptr<TCRConnection> created = TBenchConnection::Class().Create();
  created->SetOption(optDatabase, Variant(":memory:"));
  created->Connect("");
  auto& c = static_cast<TSQLiteConnection&>(*created);
  static_cast<TJetFunctionManager&>(c.GetFunctionManager()).RegisterFunctions();
  c.ExecuteSQL("CREATE TABLE r (s TEXT, d TEXT)");
  c.ExecuteSQL("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(rows) +
               ") INSERT INTO r SELECT 'Name ' || x || ' äöü', date('2024-01-01', '+' || (x % 1000) || ' days') "
               "FROM n");

  const std::string access =
      "SELECT count(Left$(s, 5)) + count(Len(s)) + count(Mid(s, 2, 3)) + count(DateAdd('d', 1, d)) FROM r";
  const std::string builtin =
      "SELECT count(substr(s, 1, 5)) + count(length(s)) + count(substr(s, 2, 3)) + count(date(d, '+1 day')) "
      "FROM r";
  std::string a, b;
  const double accessMs = Time(c, access, a);
  const double builtinMs = Time(c, builtin, b);
  std::printf("rows: %ld\n", rows);
  std::printf("Access functions (Left$, Len, Mid, DateAdd): %.1f ms (%s)\n", accessMs, a.c_str());
  std::printf("built-ins (substr, length, substr, date):    %.1f ms (%s)\n", builtinMs, b.c_str());
  std::printf("ratio: %.2f (target: at most 3)\n", accessMs / builtinMs);
  if (std::getenv("BENCH_EACH")) {
    const char* pairs[][2] = {{"Left$(s, 5)", "substr(s, 1, 5)"}, {"Len(s)", "length(s)"},
                              {"Mid(s, 2, 3)", "substr(s, 2, 3)"}, {"DateAdd('d', 1, d)", "date(d, '+1 day')"},
                              {"s", "s"}};
    for (auto& p : pairs)
      std::printf("%s: %.1f / %.1f\n", p[0], Time(c, std::string("SELECT count(") + p[0] + ") FROM r", a),
                  Time(c, std::string("SELECT count(") + p[1] + ") FROM r", b));
  }
  return 0;
}
