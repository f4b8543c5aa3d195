// A bounded mutation loop: mutated copies of small test files are opened and
// every table is read. Each must either read or fail with an error of the
// storage; never crash, hang or read outside its data (the sanitizer build
// runs the same loop).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "JetTestUtil.h"
#include "jet/index/JetCursor.h"
#include "jet/index/JetQuery.h"
#include "jet/storage/JetDatabase.h"

namespace {

int TableFailures = 0;

// Reads everything a database offers; returns the number of values read.
size_t ReadEverything(const std::string& path) {
  size_t values = 0;
  TJetDatabase db;
  db.Open(path, true, false);
  for (const auto& q : db.Queries()) {
    try {
      values += q->GetSQL().size();
    } catch (const EJetError&) {
    }
  }
  for (const TJetCatalogEntry* e : db.UserTables()) {
    try {
      TJetTable& t = db.GetTable(e->Name);
      TJetCursor cursor(t);
      while (cursor.MoveToNextRow()) values += static_cast<size_t>(cursor.GetCurrentRow()->Count());
    } catch (const EJetError&) {
      ++TableFailures;  // a damaged table fails alone
    }
  }
  return values;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng, int32_t pageSize) {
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

TEST(JetFuzz, MutatedFilesReadOrFailCleanly) {
  struct Seed {
    std::string file;
    int copies;
  };
  std::vector<Seed> seeds = {{"jet4-overflow.mdb", 70}, {"ace14-calc.accdb", 70},
                             {"jet4-query.mdb", 60},    {"ace12-complex.accdb", 50},
                             {"jet3-indexcodes.mdb", 60}, {"jet4-unicodecomp.mdb", 40}};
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
  int opened = 0, refused = 0, total = 0;
  for (const auto& seed : seeds) {
    auto original = ReadAll(DataFile(seed.file));
    ASSERT_GT(original.size(), 20u) << seed.file;
    int32_t pageSize = original[20] == 0 ? 2048 : 4096;
    for (int n = 0; n < seed.copies * scale; ++n) {
      ++total;
      auto bytes = original;
      Mutate(bytes, rng, pageSize);
      auto path = WriteTemp("fuzz.bin", bytes);
      try {
        ReadEverything(path);
        ++opened;
      } catch (const EJetError&) {
        ++refused;
      } catch (const EReadError&) {
        ++refused;
      }
    }
  }
  // Most mutations leave the file readable; the loop must have run them all.
  EXPECT_EQ(opened + refused, total);
  if (std::getenv("ACCESS_FUZZ_VERBOSE"))
    std::printf("fuzz: %d copies, %d opened and read, %d refused, %d tables failed\n", total, opened, refused,
                TableFailures);
  EXPECT_GT(opened, 0);
}

}  // namespace
