// Helpers of the index tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
