// A bounded mutation loop: mutated copies of small test files are opened and
// every table (system tables included) is read. Each copy must either read
// or fail with an error of the storage that says what is wrong; never
// crash, hang, read outside its data or raise an error of another kind (the
// sanitizer build runs the same loop).
//
// Half the copies get random byte damage near page starts; the other half
// get structure-aware damage aimed at the fields a reader must not trust:
// table counters and column descriptors (type, flags, number, length,
// offsets), row counts and row offset words of data pages, and long-value
// references (length, kind, row, page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <typeinfo>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/expr/JetQuery.h"
#include "jet/storage/JetDatabase.h"

namespace {

struct TFuzzCounts {
  int Opened = 0, Refused = 0, TablesFailed = 0, TablesRead = 0;
};

// Reads everything a database offers. A damaged table fails alone with
// EJetError; any other exception leaves to the caller.
void ReadEverything(const std::string& path, TFuzzCounts& counts) {
  TJetDatabase db;
  db.Open(path, true, false);
  for (const auto& q : db.Queries()) {
    try {
      q->GetSQL();
    } catch (const EJetError& e) {
      EXPECT_FALSE(e.Message().empty());
    }
  }
  for (const TJetCatalogEntry& e : db.Catalog()) {
    if (e.Type != JetObjectTable) continue;
    try {
      TJetTable* t = db.ReadTable(e.Name, e.Id & 0x00FFFFFF, e.Flags, 1);
      if (!t) continue;
      TJetCursor cursor(*t);
      size_t values = 0;
      while (cursor.MoveToNextRow()) {
        auto row = cursor.GetCurrentRow();
        // Every row has every column.
        ASSERT_EQ(row->Count(), static_cast<int>(t->DisplayColumns.size()));
        values += static_cast<size_t>(row->Count());
      }
      ++counts.TablesRead;
    } catch (const EJetError& err) {
      EXPECT_FALSE(err.Message().empty());
      ++counts.TablesFailed;
    }
  }
}

void MutateBytes(std::vector<uint8_t>& bytes, std::mt19937& rng, int32_t pageSize) {
  std::uniform_int_distribution<int> kind(0, 9);
  int32_t pages = static_cast<int32_t>(bytes.size()) / pageSize;
  // Damage concentrated on pages that matter: the catalog, definitions and
  // data pages near the start, plus a few random bytes anywhere.
  std::uniform_int_distribution<int32_t> page(1, std::max(1, std::min(pages - 1, 120)));
  static const int maxEdits = [] {
    const char* env = std::getenv("ACCESS_FUZZ_EDITS");  // more damage per copy by hand
    return env ? std::max(1, std::atoi(env)) : 8;
  }();
  int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
  for (int i = 0; i < edits; ++i) {
    // Half the edits hit the start of a page, where page headers, row
    // offsets and table-definition counters live.
    size_t within = (rng() & 1) ? rng() % 64 : rng() % static_cast<size_t>(pageSize);
    size_t at = static_cast<size_t>(page(rng)) * static_cast<size_t>(pageSize) + within;
    if (kind(rng) == 0) at = rng() % bytes.size();
    if (at >= bytes.size()) continue;
    switch (kind(rng)) {
      case 0: bytes[at] = 0xFF; break;
      case 1: bytes[at] = 0; break;
      case 2:  // a 16-bit value set to an extreme
        if (at + 1 < bytes.size()) bytes[at] = 0xFF, bytes[at + 1] = 0x7F;
        break;
      case 3: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      default: bytes[at] = static_cast<uint8_t>(rng()); break;
    }
  }
}

// One to three fields of one kind (definitions, rows or long values) damaged.
// Returns false when the file has no field of the kind chosen.
bool MutateFields(std::vector<uint8_t>& bytes, std::mt19937& rng, const TJetFuzzFields& fields) {
  const std::vector<TJetFuzzField>* lists[] = {&fields.Definitions, &fields.Rows, &fields.LongValues};
  const std::vector<TJetFuzzField>& list = *lists[rng() % 3];
  if (list.empty()) return false;
  int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) MutateFuzzField(bytes, list[rng() % list.size()], fields, rng);
  return true;
}

TEST(JetFuzz, MutatedFilesReadOrFailCleanly) {
  struct Seed {
    std::string file;
    int copies;
  };
  std::vector<Seed> seeds = {{"jet4-overflow.mdb", 60},    {"ace14-calc.accdb", 60},
                             {"jet4-query.mdb", 50},       {"ace12-complex.accdb", 40},
                             {"jet3-indexcodes.mdb", 40},  {"jet4-unicodecomp.mdb", 40},
                             {"ace17-extdate.accdb", 60},  {"ace16-bigint.accdb", 50},
                             {"jet3-northwind.mdb", 40}};
  // ACCESS_FUZZ_FILES="a.mdb,b.accdb" fuzzes other test files (60 copies each).
  if (const char* env = std::getenv("ACCESS_FUZZ_FILES")) {
    seeds.clear();
    std::string list = env;
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!name.empty()) seeds.push_back({name, 60});
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // ACCESS_FUZZ_SCALE multiplies the copies for a longer run by hand; the
  // default keeps the loop short. ACCESS_FUZZ_SEED changes the mutations.
  int scale = 1;
  if (const char* env = std::getenv("ACCESS_FUZZ_SCALE")) scale = std::max(1, std::atoi(env));
  uint32_t seedValue = 20261212;
  if (const char* env = std::getenv("ACCESS_FUZZ_SEED")) seedValue = static_cast<uint32_t>(std::atol(env));
  std::mt19937 rng(seedValue);
  TFuzzCounts counts;
  int structured = 0;
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.file);
    auto original = ReadAll(DataFile(seed.file));
    ASSERT_GT(original.size(), 20u);
    int32_t pageSize = original[20] == 0 ? 2048 : 4096;
    // The undamaged file reads completely.
    TFuzzCounts clean;
    ReadEverything(DataFile(seed.file), clean);
    ASSERT_EQ(clean.TablesFailed, 0);
    TJetFuzzFields fields = CollectFuzzFields(DataFile(seed.file));
    EXPECT_FALSE(fields.Definitions.empty());
    EXPECT_FALSE(fields.Rows.empty());
    for (int n = 0; n < seed.copies * scale; ++n) {
      auto bytes = original;
      if (n % 2 == 0 || !MutateFields(bytes, rng, fields))
        MutateBytes(bytes, rng, pageSize);
      else
        ++structured;
      auto path = WriteTemp("fuzz.bin", bytes);
      // Anything but the storage's own errors is a fault; the copy is named
      // so that it can be made again (same seed, same order).
      std::string failure;
      try {
        ReadEverything(path, counts);
        ++counts.Opened;
      } catch (const EJetError& e) {
        EXPECT_FALSE(e.Message().empty());
        ++counts.Refused;
      } catch (const EReadError& e) {
        EXPECT_FALSE(e.Message().empty());
        ++counts.Refused;
      } catch (const Exception& e) {
        failure = std::string(typeid(e).name()) + ": " + e.Message();
      } catch (const std::exception& e) {
        failure = std::string(typeid(e).name()) + ": " + e.what();
      }
      EXPECT_TRUE(failure.empty()) << seed.file << " copy " << n << " (seed " << seedValue << "): " << failure;
    }
  }
  if (std::getenv("ACCESS_FUZZ_VERBOSE"))
    std::printf("fuzz: %d opened and read, %d refused, %d tables read, %d tables failed, %d structured\n",
                counts.Opened, counts.Refused, counts.TablesRead, counts.TablesFailed, structured);
  // The damage reached the readers: some copies open, some are refused,
  // some tables fail alone while others still read.
  EXPECT_GT(structured, 0);
  EXPECT_GT(counts.Opened, 0);
  EXPECT_GT(counts.Refused, 0);
  EXPECT_GT(counts.TablesFailed, 0);
  EXPECT_GT(counts.TablesRead, 0);
}

}  // namespace
