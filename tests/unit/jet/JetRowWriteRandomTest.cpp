// A seeded randomized writer: inserts, updates and deletes of random rows
// in the user tables of copies of the shared test files, in autocommit and
// inside transactions that commit or roll back, with failing rows among
// them. After every commit and rollback each touched table reads back as
// the test's model of its rows and the structure check is clean (no
// long-value page that no row reaches among it); then the long values of
// one row of each table are written again and again, with the file's size
// bounded; at the end mdb-export counts the rows of every table the test
// wrote.
//
// A failure names its seed; rerun it with
//   ACCESS_RANDOM_SEED=<seed> test_jet --gtest_filter='JetRowWriteRandom.*'
// (ACCESS_RANDOM_KEEP=<folder> keeps the written files there).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>

#include "../MdbTools.h"
#include "JetIndexTestUtil.h"
#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetForeignKey.h"
#include "jet/index/JetIndex.h"
#include "jet/storage/JetDatabase.h"
#include "platform/Format.h"
#include "platform/Strings.h"

namespace {

using TModelRow = std::vector<std::string>;
using TModel = std::map<std::pair<int32_t, int32_t>, TModelRow>;

uint64_t Seed() {
  if (const char* s = std::getenv("ACCESS_RANDOM_SEED")) return std::strtoull(s, nullptr, 10);
  return static_cast<uint64_t>(std::time(nullptr));
}

std::string Hex(const TBytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

std::string ValueText(const TJetValue& v) {
  if (v.IsNull()) return "<null>";
  if (v.Kind == TJetValueKind::Bytes || v.Kind == TJetValueKind::Guid) return Hex(v.Data);
  return v.GetAsString();
}

// Columns the model compares: not calculated (the engine computes them)
// and of a type the storage writes.
bool Compared(const TJetColumn& c) {
  return !c.IsCalculated && c.TypeCode != jtComplex && c.TypeCode != jtUnsupported &&
         c.TypeCode != jtUnsupportedFixed && c.TypeCode != jtUnknown0D && c.TypeCode != jtUnknown11 &&
         TJetDataType::FindTypeDesc(c.TypeCode) != nullptr;
}

TModelRow ReadRow(TJetTable& t, TJetRowState& state, const TJetRowId& id) {
  TModelRow row;
  t.PositionAtRowData(state, id);
  for (TJetColumn* c : t.Columns)
    if (Compared(*c)) row.push_back(ValueText(t.ReadColumnValue(state, *c)));
  return row;
}

TModel ReadTable(TJetTable& t) {
  TModel model;
  TJetCursor cursor(t);
  auto state = t.CreateRowState();
  while (cursor.MoveToNextRow()) {
    TJetRowId id = cursor.CurrentRowId();
    model[{id.Page, id.Row}] = ReadRow(t, *state, id);
  }
  return model;
}

class TRandomWriter {
public:
  TRandomWriter(uint64_t seed, TJetDatabase& db) : Random(seed), Db(db) {}

  std::mt19937_64 Random;
  TJetDatabase& Db;

  int Pick(int n) { return static_cast<int>(Random() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::u16string RandomText(int maxUnits, bool wide) {
    static const char16_t pool[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,äöüÄÖÜßéèêÉçñåø";
    static const char16_t widePool[] = u"€ŁőЖжΩωあ日本中文\u0301\u0308";
    int boundaries[] = {0, 1, 2, 3, 63, 64, 65, 255, 256};
    int n = Chance(30) ? boundaries[Pick(9)] : 1 + Pick(std::max(1, maxUnits));
    n = std::min(n, maxUnits);
    std::u16string s;
    while (static_cast<int>(s.size()) < n) {
      if (wide && Chance(5) && static_cast<int>(s.size()) + 2 <= n) {
        s += u"\U0001F600";  // a surrogate pair
        continue;
      }
      if (wide && Chance(10))
        s += widePool[Pick(static_cast<int>(std::size(widePool)) - 1)];
      else
        s += pool[Pick(static_cast<int>(std::size(pool)) - 1)];
    }
    return s;
  }

  TBytes RandomBytes(int n) {
    TBytes b(static_cast<size_t>(n));
    for (auto& x : b) x = static_cast<uint8_t>(Random());
    return b;
  }

  int LongLength() {
    int sizes[] = {0, 1, 50, 64, 65, 66, 1000, 2032, 2033, 4072, 4076, 4077, 4078, 8200, 20000};
    return Chance(70) ? sizes[Pick(15)] : Pick(12000);
  }

  // A value for the column, or Null; occasionally one the column refuses.
  TJetValue RandomValue(const TJetColumn& c) {
    if (Chance(10)) return TJetValue::Null();
    bool jet3 = c.Format.EngineType == jtJet3;
    switch (c.TypeCode) {
      case jtBoolean: return TJetValue::Boolean(Chance(50));
      case jtByte: return TJetValue::Integer(jtByte, Pick(256));
      case jtInteger: return TJetValue::Integer(jtInteger, Pick(65536) - 32768);
      case jtLong: return TJetValue::Integer(jtLong, static_cast<int32_t>(Random()));
      case jtBigInt: return TJetValue::Integer(jtBigInt, static_cast<int64_t>(Random()));
      case jtCurrency: {
        uint64_t range = Chance(80) ? 20000000000ULL : 2000000000000000ULL;
        return TJetValue::Currency(static_cast<int64_t>(Random() % range) - static_cast<int64_t>(range / 2));
      }
      case jtSingle: return TJetValue::Double(jtSingle, static_cast<float>(Pick(2000000) - 1000000) / 64.0f);
      case jtDouble: return TJetValue::Double(jtDouble, static_cast<double>(static_cast<int64_t>(Random() >> 11)) / 1024.0);
      case jtDateTime: return TJetValue::DateTime(static_cast<double>(Pick(80000) - 10000) + Pick(86400) / 86400.0);
      case jtGuid: {
        TBytes g = RandomBytes(16);
        return TJetValue::Guid(g);
      }
      case jtNumeric: {
        int whole = std::max(0, c.Precision - c.Scale);
        std::string s = Chance(50) ? "-" : "";
        for (int i = 0; i < std::max(1, std::min(whole, Pick(whole + 1))); ++i) s += static_cast<char>('0' + Pick(10));
        if (whole == 0) s = s.substr(0, s.size() - 1) + "0";
        if (c.Scale > 0) {
          s += ".";
          for (int i = 0; i < c.Scale; ++i) s += static_cast<char>('0' + Pick(10));
        }
        return TJetValue::Text(jtText, s);
      }
      case jtDateTimeExt:
        return TJetValue::Text(jtText, ::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.7d", 1 + Pick(9998), 1 + Pick(12),
                                                1 + Pick(28), Pick(24), Pick(60), Pick(60), Pick(10000000)));
      case jtBinary: return TJetValue::Bytes(jtBinary, RandomBytes(Pick(c.Length + 1)));
      case jtText: {
        int units = c.DataType->BytesToUnits(c.Length, c.Format);
        // Now and then one unit too many: refused with its message.
        int max = Chance(3) ? units + 1 : units;
        std::u16string s = RandomText(max, !jet3);
        if (jet3) {
          std::string bytes = WideToAnsi(s, c.Format.TextCodePage());
          return TJetValue::Text(jtText, WideToUtf8(AnsiToWide(bytes, c.Format.TextCodePage())));
        }
        return TJetValue::Text(jtText, WideToUtf8(s));
      }
      case jtMemo: {
        std::u16string s = RandomText(LongLength(), !jet3 && Chance(50));
        if (jet3) return TJetValue::Text(jtMemo, WideToUtf8(AnsiToWide(WideToAnsi(s, c.Format.TextCodePage()), c.Format.TextCodePage())));
        return TJetValue::Text(jtMemo, WideToUtf8(s));
      }
      case jtOle: return TJetValue::Bytes(jtOle, RandomBytes(LongLength()));
      default: return TJetValue::Null();
    }
  }

  TJetColumnSet RandomImage(TJetTable& t, bool update) {
    TJetColumnSet image = TJetColumnSet::CreateWithCount(static_cast<int>(t.Columns.size()));
    for (TJetColumn* c : t.Columns) {
      image.SetName(c->ColumnIndex, c->Name);
      if (update && Chance(60)) {
        image.SetValue(c->ColumnIndex, TJetValue::Keep());
        continue;
      }
      if (c->IsAutoNumber) {
        image.SetValue(c->ColumnIndex, update ? TJetValue::Keep() : TJetValue::Null());
        continue;
      }
      if (!Compared(*c)) continue;
      image.SetValue(c->ColumnIndex, RandomValue(*c));
    }
    return image;
  }
};

struct TTableState {
  TJetTable* Table;
  std::string Name;
  TModel Model;
  std::string BaselineJson;  // the storage check of the untouched file when it was not clean
  size_t BaselineRows = 0;
  bool Touched = false;
};

// The storage check of the table: clean, or (for a file that was not clean
// before any write, like a stale row count of the shipped file) no new
// kind of error.
void CheckTable(TJetDatabase& db, TTableState& s, const std::string& context) {
  for (const TJetIndexCheck& r : CheckTableIndexes(*s.Table)) EXPECT_TRUE(r.Ok()) << context << " " << r.ToJson();
  std::vector<int32_t> free;
  for (int32_t p = db.GlobalUsageMap().GetNextPage(-1); p >= 0; p = db.GlobalUsageMap().GetNextPage(p)) free.push_back(p);
  TJetTableCheck r = CheckTableStorage(*s.Table, free);
  EXPECT_TRUE(r.Errors.empty()) << context << " " << r.ToJson();
  EXPECT_EQ(static_cast<int64_t>(s.Model.size()), r.LiveRows) << context;
  if (s.BaselineJson.empty()) {
    EXPECT_TRUE(r.Ok() && r.CountAgrees()) << context << " " << r.ToJson();
  }
  TModel actual = ReadTable(*s.Table);
  EXPECT_EQ(actual.size(), s.Model.size()) << context << " table " << s.Table->Name;
  for (const auto& [id, row] : s.Model) {
    auto it = actual.find(id);
    if (it == actual.end()) {
      ADD_FAILURE() << context << " row {" << id.first << ":" << id.second << "} of " << s.Table->Name << " is missing";
      continue;
    }
    EXPECT_EQ(it->second, row) << context << " row {" << id.first << ":" << id.second << "} of " << s.Table->Name;
  }
}

// The rows mdb-export reads: one INSERT statement each (a value's line
// break never starts a line with the statement's words).
int MdbExportRows(const std::string& file, const std::string& table) {
  std::string out = RunMdbExport(file, table, "-b strip -I access");
  int rows = 0;
  for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    if (out.compare(at, 12, "INSERT INTO ") == 0) ++rows;
    if (out.find('\n', at) == std::string::npos) break;
  }
  return rows;
}

// Relationship rules cascade a write into the tables that refer to the
// written one (updates, deletes, Nulls; tested on their own): after a write
// the models of those tables, and of the tables referring to them, are read
// again from the file.
void RefreshReferencing(std::vector<TTableState>& tables, const TJetTable& written) {
  std::vector<const TJetTable*> changed{&written};
  for (size_t i = 0; i < changed.size(); ++i)
    for (TTableState& s : tables) {
      if (std::find(changed.begin(), changed.end(), s.Table) != changed.end()) continue;
      bool refers = false;
      try {
        for (int32_t k = 0; k < s.Table->GetForeignKeyCount() && !refers; ++k)
          refers = &s.Table->GetForeignKey(k).RelatedIndex.Table() == changed[i];
      } catch (const Exception&) {
      }
      if (!refers) continue;
      s.Model = ReadTable(*s.Table);
      s.Touched = true;
      changed.push_back(s.Table);
    }
}

// Long values written again and again into one row (now and then an update
// that keeps them): the pages of each value serve the next, so the file
// grows by no more than the row's long values can take at their largest.
void ChurnLongValues(TJetDatabase& db, TRandomWriter& w, TTableState& s) {
  TJetTable& t = *s.Table;
  TJetColumns longColumns;
  for (TJetColumn* c : t.Columns)
    if ((c->TypeCode == jtMemo || c->TypeCode == jtOle) && Compared(*c)) longColumns.push_back(c);
  if (longColumns.empty() || s.Model.empty()) return;
  s.Touched = true;
  auto it = s.Model.begin();
  std::advance(it, w.Pick(static_cast<int>(s.Model.size())));
  const TJetRowId id = MakeRowId(it->first.first, it->first.second);
  const TJetFormat& f = db.Format();
  // A value is at most 20,000 units of 2 bytes; a chain part fills a row of
  // a page.
  const int64_t valuePages = 40000 / f.MaxLongValueRowSize + 2;
  const int64_t bound = db.PageChannel().FileSize() +
                        (static_cast<int64_t>(longColumns.size()) * valuePages + 4) * f.PageSize;
  for (int i = 0; i < 20; ++i) {
    std::string context = ::Format("long values of %s, update %d", t.Name, i);
    TJetColumnSet image;
    if (i % 4 == 3) {
      image = w.RandomImage(t, true);
      for (TJetColumn* c : longColumns) image.SetValue(c->ColumnIndex, TJetValue::Keep());
    } else {
      image = TJetColumnSet::CreateWithCount(static_cast<int>(longColumns.size()));
      for (size_t k = 0; k < longColumns.size(); ++k) {
        image.SetName(static_cast<int>(k), longColumns[k]->Name);
        image.SetValue(static_cast<int>(k), w.RandomValue(*longColumns[k]));
      }
    }
    try {
      t.UpdateRow(id, image);
    } catch (const Exception& e) {
      EXPECT_FALSE(std::string(e.Message()).empty());
    }
    auto state = t.CreateRowState();
    s.Model[{id.Page, id.Row}] = ReadRow(t, *state, id);
    CheckTable(db, s, context);
    EXPECT_LE(db.PageChannel().FileSize(), bound) << context;
  }
  for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok()) << t.Name << " " << r.ToJson();
}

// The index node pages the files hold after their runs (those they were
// shipped with among them).
int WrittenNodePages = 0;

void RunFile(const std::string& file, uint64_t seed, int operations) {
  SCOPED_TRACE(::Format("%s, seed %d (rerun: ACCESS_RANDOM_SEED=%d)", file, seed, seed));
  std::string path = CopyOf(file);
  TJetDatabase db;
  db.Open(path, false, false);
  TRandomWriter w(seed, db);
  std::vector<TTableState> tables;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    TTableState s;
    s.Table = &db.GetTable(e->Name);
    s.Name = e->Name;
    s.Model = ReadTable(*s.Table);
    s.BaselineRows = s.Model.size();
    std::vector<int32_t> free;
    TJetTableCheck r = CheckTableStorage(*s.Table, free);
    if (!r.Ok() || !r.CountAgrees()) s.BaselineJson = r.ToJson();
    tables.push_back(std::move(s));
  }
  if (tables.empty()) return;
  std::vector<TModel> snapshot;
  std::map<std::string, int> refusals;
  int written = 0;
  bool inTransaction = false;
  int pending = 0;
  auto checkAll = [&](const std::string& context) {
    for (auto& s : tables)
      if (s.Touched) CheckTable(db, s, context);
    // The whole file: no long-value page or row that no row reaches.
    for (const TJetTableCheck& r : CheckDatabaseTables(db)) EXPECT_TRUE(r.Ok()) << context << " " << r.ToJson();
  };
  for (int op = 0; op < operations && !::testing::Test::HasFailure(); ++op) {
    if (!inTransaction && w.Chance(30)) {
      db.StartTransaction(1);
      inTransaction = true;
      pending = 1 + w.Pick(20);
      snapshot.clear();
      for (auto& s : tables) snapshot.push_back(s.Model);
    }
    TTableState& s = tables[static_cast<size_t>(w.Pick(static_cast<int>(tables.size())))];
    TJetTable& t = *s.Table;
    s.Touched = true;
    int kind = w.Pick(10);
    std::string context = ::Format("operation %d", op);
    try {
      if (kind < 5 || s.Model.empty()) {
        TJetColumnSet image = w.RandomImage(t, false);
        TJetRowId id = t.AddRow(image);
        auto state = t.CreateRowState();
        s.Model[{id.Page, id.Row}] = ReadRow(t, *state, id);
        // What was given reads back (calculated and auto columns aside).
        size_t k = 0;
        for (TJetColumn* c : t.Columns) {
          if (!Compared(*c)) continue;
          const TJetValue& given = image.GetValue(c->ColumnIndex);
          if (c->TypeCode == jtText || c->TypeCode == jtMemo || c->TypeCode == jtOle) {
            EXPECT_EQ(s.Model[std::make_pair(id.Page, id.Row)][k], ValueText(given)) << context << " " << c->Name;
          }
          ++k;
        }
      } else {
        auto it = s.Model.begin();
        std::advance(it, w.Pick(static_cast<int>(s.Model.size())));
        TJetRowId id = MakeRowId(it->first.first, it->first.second);
        if (kind < 8) {
          TJetColumnSet image = w.RandomImage(t, true);
          t.UpdateRow(id, image);
          auto state = t.CreateRowState();
          it->second = ReadRow(t, *state, id);
        } else {
          t.DeleteRow(id);
          s.Model.erase(it);
        }
      }
      ++written;
      RefreshReferencing(tables, t);
    } catch (const Exception& e) {
      // A refused row changes nothing; the checks below see to that.
      EXPECT_FALSE(std::string(e.Message()).empty());
      ++refusals[e.Message().substr(0, std::getenv("ACCESS_RANDOM_VERBOSE") ? 200 : 40)];
    }
    if (!inTransaction) {
      if (op % 10 == 0) checkAll(context);
      continue;
    }
    if (--pending > 0) continue;
    inTransaction = false;
    if (w.Chance(25)) {
      db.Rollback();
      for (size_t i = 0; i < tables.size(); ++i) tables[i].Model = snapshot[i];
      checkAll(context + " after rollback");
    } else {
      db.Commit();
      checkAll(context + " after commit");
    }
  }
  if (inTransaction) db.Commit();
  checkAll("at the end");
  for (auto& s : tables) ChurnLongValues(db, w, s);
  if (std::getenv("ACCESS_RANDOM_VERBOSE")) {
    std::printf("%s: %d rows written\n", file.c_str(), written);
    for (const auto& [m, n] : refusals) std::printf("  %d refused: %s\n", n, m.c_str());
  }
  db.Close();
  // ACCESS_RANDOM_KEEP names a folder that receives the written file.
  if (const char* keep = std::getenv("ACCESS_RANDOM_KEEP"))
    std::filesystem::copy_file(path, std::filesystem::path(keep) / file,
                               std::filesystem::copy_options::overwrite_existing);
  // The file read afresh, and by mdb-export.
  TJetDatabase again;
  again.Open(path, true, false);
  // Every index page as Access writes it: node pages without a prefix.
  TIndexPageCount pages = CountIndexPages(again);
  EXPECT_EQ(pages.Faults, std::vector<std::string>());
  WrittenNodePages += pages.Nodes;
  for (auto& s : tables) {
    if (!s.Touched) continue;
    TJetTable& t = again.GetTable(s.Name);
    EXPECT_EQ(ReadTable(t), s.Model) << "reopened " << t.Name;
    // Counted against the shipped file's export (mdb-export may read a
    // shipped row differently).
    int exported = MdbExportRows(path, t.Name);
    int shipped = MdbExportRows(DataFile(file), t.Name);
    if (exported >= 0 && shipped >= 0) {
      EXPECT_EQ(exported - shipped, static_cast<int>(s.Model.size()) - static_cast<int>(s.BaselineRows))
          << "mdb-export " << t.Name;
    }
  }
}

}  // namespace

TEST(JetRowWriteRandom, EveryFile) {
  uint64_t seed = Seed();
  std::printf("random writer seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  for (const char* file : {"jet4-datetest.mdb", "jet4-overflow.mdb", "jet4-promotion.mdb", "jet4-query.mdb",
                           "ace14-query.accdb", "jet3-northwind.mdb", "jet3-indexcodes.mdb", "jet4-index.mdb",
                           "jet4-indexprops.mdb", "jet4-unicodecomp.mdb", "jet4-empty.mdb", "ace12-complex.accdb",
                           "ace12-empty.accdb", "ace12-linkee.accdb", "ace12-linker.accdb", "ace12-olddates.accdb",
                           "ace12-sample.accdb", "ace12-unsupported.accdb", "ace14-bigindex.accdb", "ace14-calc.accdb",
                           "ace14-delcol.accdb", "ace14-emoticons.accdb", "ace14-index.accdb", "ace14-table1.accdb",
                           "ace16-bigint.accdb", "ace17-extdate.accdb"}) {
    RunFile(file, seed, 200);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("index node pages after the runs: %d\n", WrittenNodePages);
}

namespace {

// Random row operations without checks: the same seed on the same file
// gives the same operations.
void RandomOperations(TJetDatabase& db, uint64_t seed, int count) {
  TRandomWriter w(seed, db);
  std::vector<TJetTable*> tables;
  for (const TJetCatalogEntry* e : db.UserTables()) {
    // Generated GUIDs (auto numbers, GenGUID() defaults) differ from run
    // to run: such tables are left out.
    TJetTable& t = db.GetTable(e->Name);
    bool generated = false;
    for (TJetColumn* c : t.Columns)
      if (c->TypeCode == jtGuid && (c->IsAutoNumber || !c->DefaultValue.IsNull())) generated = true;
    if (!generated) tables.push_back(&t);
  }
  if (tables.empty()) return;
  for (int op = 0; op < count; ++op) {
    TJetTable& t = *tables[static_cast<size_t>(w.Pick(static_cast<int>(tables.size())))];
    TModel rows = ReadTable(t);
    int kind = w.Pick(10);
    try {
      if (kind < 5 || rows.empty()) {
        TJetColumnSet image = w.RandomImage(t, false);
        t.AddRow(image);
        continue;
      }
      auto it = rows.begin();
      std::advance(it, w.Pick(static_cast<int>(rows.size())));
      TJetRowId id = MakeRowId(it->first.first, it->first.second);
      if (kind < 8) {
        TJetColumnSet image = w.RandomImage(t, true);
        t.UpdateRow(id, image);
      } else {
        t.DeleteRow(id);
      }
    } catch (const Exception& e) {
      if (std::getenv("ACCESS_RANDOM_TRACE")) std::printf("  op %d refused: %s\n", op, e.Message().c_str());
    }
    if (std::getenv("ACCESS_RANDOM_TRACE")) std::printf("op %d %s kind %d rows %zu\n", op, t.Name.c_str(), kind, rows.size());
  }
}

}  // namespace

TEST(JetRowWriteRandom, RollbackThenTheSameWritesGiveTheSameBytes) {
  uint64_t seed = Seed();
  for (const char* file : {"jet4-datetest.mdb", "jet3-indexcodes.mdb", "ace14-index.accdb", "ace12-sample.accdb"}) {
    SCOPED_TRACE(::Format("%s, seed %d (rerun: ACCESS_RANDOM_SEED=%d)", file, seed, seed));
    auto shipped = ReadAll(DataFile(file));
    std::string a = WriteTemp(std::string("rolled-back-") + file, shipped);
    std::string b = WriteTemp(std::string("fresh-") + file, shipped);
    {
      TJetDatabase db;
      db.Open(a, false, false);
      db.StartTransaction(1);
      RandomOperations(db, seed, 60);
      db.Rollback();
      db.Close();
    }
    EXPECT_EQ(ReadAll(a), shipped) << "after the rollback";
    {
      TJetDatabase db;
      db.Open(a, false, false);
      db.StartTransaction(1);
      RandomOperations(db, seed, 60);
      db.Rollback();
      RandomOperations(db, seed + 1, 60);
    }
    {
      TJetDatabase db;
      db.Open(b, false, false);
      RandomOperations(db, seed + 1, 60);
    }
    EXPECT_TRUE(ReadAll(a) == ReadAll(b)) << "the same writes after a rollback";
    if (const char* keep = std::getenv("ACCESS_RANDOM_KEEP"))
      for (const std::string& f : {a, b})
        std::filesystem::copy_file(f, std::filesystem::path(keep) / std::filesystem::path(f).filename(),
                                   std::filesystem::copy_options::overwrite_existing);
  }
}
