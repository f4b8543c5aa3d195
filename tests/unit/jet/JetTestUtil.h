// Helpers of the storage tests: temporary copies of the shared test files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

inline std::string DataFile(const std::string& name) { return std::string(ACCESS_TEST_DATA) + "/" + name; }

// A folder of this test process, removed when the process ends.
inline std::filesystem::path TempDir() {
  struct Holder {
    std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("jet-test-" + std::to_string(::getpid()));
    ~Holder() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  };
  static Holder holder;
  std::filesystem::create_directories(holder.Dir);
  return holder.Dir;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto path = (TempDir() / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A writable copy of a shared test file.
inline std::string CopyOf(const std::string& name) { return WriteTemp(name, ReadAll(DataFile(name))); }
