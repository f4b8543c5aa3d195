// Where the unit tests find the shared test files: the folder the
// environment variable ACCESS_TEST_DATA names when it is set, else the one
// the build was configured with (../shared/data beside the checkout).
// scripts/test and the Python tests take the same variable.
#pragma once

#include <cstdlib>
#include <string>

inline std::string TestDataDir() {
  const char* dir = std::getenv("ACCESS_TEST_DATA");
  return dir && *dir ? dir : ACCESS_TEST_DATA;
}
