// Helpers of the index tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../TestData.h"
#include "jet/index/JetIndex.h"
#include "jet/index/JetIndexPage.h"
#include "jet/storage/JetDatabase.h"

// The names of the shared test files that open (every one but the
// encrypted file), sorted.
inline std::vector<std::string> OpenableTestFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(TestDataDir())) {
    std::string name = e.path().filename().string();
    if (name.find("encrypted") != std::string::npos) continue;
    if (e.path().extension() == ".mdb" || e.path().extension() == ".accdb") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The number of levels of an index's tree (1: the root is a leaf).
inline int32_t IndexDepth(TJetIndexData& data) {
  data.Initialize();
  int32_t depth = 1;
  for (TJetDataPage* p = &data.PageCache().GetRootPage(); !p->IsLeaf && depth < 64; ++depth)
    p = data.PageCache().GetPage(p->Entries.empty() ? p->ChildTailPage : p->Entries.front().ChildPage);
  return depth;
}

// A file's index pages against the way Access writes them: no shared
// prefix on node pages, and in Jet 3 byte 21 set to 1 there (0 on leaves).
struct TIndexPageCount {
  int Nodes = 0;
  int PrefixedLeaves = 0;
  // "page N: ..." for every page that differs from that.
  std::vector<std::string> Faults;
};

inline TIndexPageCount CountIndexPages(TJetDatabase& db) {
  TIndexPageCount count;
  TJetPageChannel& channel = db.PageChannel();
  const TJetFormat& f = db.Format();
  auto stored = channel.NewPageBuffer();
  for (int32_t n = 1; n < channel.PageCount(); ++n) {
    channel.ReadPage(*stored, n);
    const uint8_t type = stored->GetByteAt(0);
    if ((type != JetPageIndexLeaf && type != JetPageIndexNode) || stored->GetByteAt(1) != 1) continue;
    TJetDataPage page(n);
    ReadIndexPageImage(page, *stored, f);
    const std::string at = "page " + std::to_string(n) + ": ";
    if (page.IsLeaf) {
      if (!page.Prefix.empty()) ++count.PrefixedLeaves;
    } else {
      ++count.Nodes;
      if (!page.Prefix.empty()) count.Faults.push_back(at + "node page with a shared prefix");
    }
    // The byte after the prefix length: 1 on node pages, 0 on leaves.
    const int32_t flagAt = f.IndexPrefixLengthOffset + (f.EngineType == jtJet3 ? 1 : 2);
    if (stored->GetByteAt(flagAt) != (page.IsLeaf ? 0 : 1))
      count.Faults.push_back(at + "byte " + std::to_string(flagAt) + " off the rule");
  }
  return count;
}
