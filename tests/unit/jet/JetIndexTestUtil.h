// Helpers of the index tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jet/index/JetIndex.h"

// The names of the shared test files that open (every one but the
// encrypted file), sorted.
inline std::vector<std::string> OpenableTestFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(ACCESS_TEST_DATA)) {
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
