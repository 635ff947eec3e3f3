// A temporary folder path of the running test alone: CTest runs tests in
// parallel processes, so every test gets its own name (process id and test
// name), never a fixed one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quandelle::testing {

inline std::filesystem::path UniqueTempPath(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + "_" + std::to_string(::getpid());
  if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::path(::testing::TempDir()) / name;
}

}  // namespace quandelle::testing
