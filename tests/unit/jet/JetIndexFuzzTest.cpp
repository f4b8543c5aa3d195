// Damaged index pages: mutations aimed at index page headers, entry masks,
// prefixes, level links and child pointers. Every copy is walked by the
// checker and searched through index cursors; each must answer or fail
// with an EJetError, never crash, hang or read outside its data (the
// sanitizer build runs the same loop). Mutations whose damage is certain to
// be visible are asserted to be reported, naming the index and the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "JetTestUtil.h"
#include "jet/index/JetCheck.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexCursor.h"
#include "jet/storage/JetDatabase.h"

namespace {

struct TIndexPage {
  int32_t Number;
  bool Leaf;
  int32_t Entries;
};

int32_t PageSizeOf(const std::vector<uint8_t>& bytes) { return bytes[20] == 0 ? 2048 : 4096; }

// The index pages of a file with their entry counts.
std::vector<TIndexPage> IndexPages(const std::vector<uint8_t>& bytes) {
  int32_t size = PageSizeOf(bytes);
  TJetFormat f(bytes[20] == 0 ? jtJet3 : jtJet4);
  std::vector<TIndexPage> pages;
  for (size_t n = 1; (n + 1) * static_cast<size_t>(size) <= bytes.size(); ++n) {
    const uint8_t* p = bytes.data() + n * static_cast<size_t>(size);
    if ((p[0] != JetPageIndexLeaf && p[0] != JetPageIndexNode) || p[1] != 1) continue;
    int32_t entries = 0;
    for (int32_t i = 0; i < f.IndexEntryMaskSize; ++i) entries += __builtin_popcount(p[f.IndexEntryMaskOffset + i]);
    pages.push_back({static_cast<int32_t>(n), p[0] == JetPageIndexLeaf, entries});
  }
  return pages;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Searches every index of every table of the copy; returns false when a
// walk did not end within the bound a sound index allows.
bool SearchEverything(TJetDatabase& db) {
  for (const TJetCatalogEntry& e : db.Catalog()) {
    if (e.Type != JetObjectTable) continue;
    TJetTable* table = nullptr;
    try {
      table = db.ReadTable(e.Name, e.Id & 0x00FFFFFF, e.Flags, 1);
    } catch (const EJetError&) {
      continue;
    }
    if (!table) continue;
    for (auto& index : table->Indexes) {
      try {
        TJetIndexCursor cursor(*table, *index);
        TJetColumnSet all;
        int rows = 0;
        for (bool f = cursor.FindFirstRow(all); f; f = cursor.FindNextRow(all))
          if (++rows > 1000000) return false;
        cursor.Reset();
        int entries = 0;
        while (cursor.MoveToNextEntry())
          if (++entries > 1000000) return false;
        TJetColumnSet one;
        one.AddInteger(index->GetColumn(0)->Name, 1);
        for (bool f = cursor.FindFirstRow(one); f; f = cursor.FindNextRow(one))
          if (++rows > 2000000) return false;
      } catch (const EJetError&) {
      }
    }
  }
  return true;
}

// Opens the copy, checks and searches it. Answers the checker's results
// (empty when the copy does not open).
std::vector<TJetIndexCheck> Exercise(const std::vector<uint8_t>& bytes) {
  auto path = WriteTemp("index-fuzz.bin", bytes);
  TJetDatabase db;
  try {
    db.Open(path, true, false);
  } catch (const EJetError&) {
    return {};
  }
  std::vector<TJetIndexCheck> results = CheckDatabaseIndexes(db);
  EXPECT_TRUE(SearchEverything(db));
  return results;
}

void RandomIndexDamage(std::vector<uint8_t>& bytes, const std::vector<TIndexPage>& pages, std::mt19937& rng) {
  int32_t size = PageSizeOf(bytes);
  TJetFormat f(bytes[20] == 0 ? jtJet3 : jtJet4);
  int32_t pageCount = static_cast<int32_t>(bytes.size() / static_cast<size_t>(size));
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const TIndexPage& page = pages[rng() % pages.size()];
    size_t base = static_cast<size_t>(page.Number) * static_cast<size_t>(size);
    size_t area = base + static_cast<size_t>(IndexEntryAreaStart(f));
    // Page numbers that lead somewhere interesting: itself, its neighbours,
    // another index page, the end of the file and beyond.
    int32_t targets[] = {page.Number, page.Number - 1, page.Number + 1, pages[rng() % pages.size()].Number,
                         pageCount - 1, pageCount, 0x00FFFFFF, -1};
    int32_t target = targets[rng() % 8];
    switch (rng() % 8) {
      case 0:  // an entry mask bit
        bytes[base + static_cast<size_t>(f.IndexEntryMaskOffset) + rng() % static_cast<size_t>(f.IndexEntryMaskSize)] ^=
            static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // the prefix length
        bytes[base + static_cast<size_t>(f.IndexPrefixLengthOffset)] = static_cast<uint8_t>(rng());
        break;
      case 2: Put32(bytes, base + static_cast<size_t>(f.PrevIndexPageOffset), target); break;
      case 3: Put32(bytes, base + static_cast<size_t>(f.NextIndexPageOffset), target); break;
      case 4: Put32(bytes, base + static_cast<size_t>(f.ChildTailIndexPageOffset), target); break;
      case 5: {  // a child pointer or row pointer inside the first entries
        size_t at = area + rng() % 64;
        for (int b = 0; b < 4; ++b) bytes[at + static_cast<size_t>(b)] = static_cast<uint8_t>(target >> (8 * (3 - b)));
        break;
      }
      case 6: bytes[base] = bytes[base] == JetPageIndexLeaf ? JetPageIndexNode : JetPageIndexLeaf; break;
      default: bytes[area + rng() % 256] = static_cast<uint8_t>(rng()); break;
    }
  }
}

TEST(JetIndexFuzz, DamagedIndexPagesReadOrFailCleanly) {
  int scale = 1;
  if (const char* env = std::getenv("ACCESS_FUZZ_SCALE")) scale = std::max(1, std::atoi(env));
  std::mt19937 rng(20261213);
  int copies = 0, reported = 0;
  for (const char* file : {"jet3-northwind.mdb", "jet3-indexcodes.mdb", "jet4-index.mdb", "ace14-index.accdb"}) {
    auto original = ReadAll(DataFile(file));
    auto pages = IndexPages(original);
    ASSERT_FALSE(pages.empty()) << file;
    for (int n = 0; n < 25 * scale; ++n) {
      auto bytes = original;
      RandomIndexDamage(bytes, pages, rng);
      ++copies;
      for (const TJetIndexCheck& r : Exercise(bytes))
        if (!r.Ok()) {
          ++reported;
          break;
        }
    }
  }
  // Most damage is seen by the checker.
  EXPECT_GT(reported, copies / 2);
}

TEST(JetIndexFuzz, CertainDamageIsReportedWithIndexAndPage) {
  auto original = ReadAll(DataFile("jet3-northwind.mdb"));
  TJetFormat f(jtJet3);
  auto pages = IndexPages(original);
  const TIndexPage* node = nullptr;
  const TIndexPage* leaf = nullptr;
  for (const TIndexPage& p : pages) {
    if (!p.Leaf && p.Entries > 1 && !node) node = &p;
    if (p.Leaf && p.Entries > 2 && !leaf) leaf = &p;
  }
  ASSERT_TRUE(node && leaf);
  auto damaged = [&](auto edit) {
    auto bytes = original;
    edit(bytes);
    std::string errors;
    bool ok = true;
    for (const TJetIndexCheck& r : Exercise(bytes))
      if (!r.Ok()) {
        ok = false;
        for (const std::string& e : r.Errors) errors += e + "\n";
      }
    EXPECT_FALSE(ok);
    return errors;
  };
  size_t nodeBase = static_cast<size_t>(node->Number) * 2048, leafBase = static_cast<size_t>(leaf->Number) * 2048;
  // A node's first child pointer names the node itself.
  std::string e = damaged([&](std::vector<uint8_t>& b) {
    const uint8_t* mask = b.data() + nodeBase + static_cast<size_t>(f.IndexEntryMaskOffset);
    int32_t end = 0;
    while (!(mask[end / 8] & (1u << (end % 8)))) ++end;
    size_t child = nodeBase + static_cast<size_t>(IndexEntryAreaStart(f) + end - 4);
    for (int i = 0; i < 4; ++i) b[child + static_cast<size_t>(i)] = static_cast<uint8_t>(node->Number >> (8 * (3 - i)));
  });
  EXPECT_NE(e.find("page"), std::string::npos) << e;
  // A leaf that links to itself.
  e = damaged([&](std::vector<uint8_t>& b) { Put32(b, leafBase + static_cast<size_t>(f.NextIndexPageOffset), leaf->Number); });
  EXPECT_NE(e.find(std::to_string(leaf->Number)), std::string::npos) << e;
  // A prefix longer than the first entry.
  e = damaged([&](std::vector<uint8_t>& b) { b[leafBase + static_cast<size_t>(f.IndexPrefixLengthOffset)] = 0xF0; });
  EXPECT_NE(e.find("Damaged index \""), std::string::npos) << e;
  EXPECT_NE(e.find("page " + std::to_string(leaf->Number)), std::string::npos) << e;
  // The first key made larger than the next one.
  e = damaged([&](std::vector<uint8_t>& b) {
    b[leafBase + static_cast<size_t>(IndexEntryAreaStart(f)) + 1] = 0xFF;
    b[leafBase + static_cast<size_t>(f.IndexPrefixLengthOffset)] = 0;
  });
  EXPECT_NE(e.find("Unexpected order in index entries"), std::string::npos) << e;
}

}  // namespace
