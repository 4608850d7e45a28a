// Fixture whose log records go to a file of its own, read back with logText().
#ifndef TESTS_COM_LOG_CAPTURE_TEST_UTIL_H
#define TESTS_COM_LOG_CAPTURE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "com/common_logger.h"

class LogCaptureTest : public ::testing::Test {
protected:
  // One file per process: the same test may run at once in another build tree.
  explicit LogCaptureTest(std::string const& aStem)
      : mFile(::testing::TempDir() + aStem + "_" + std::to_string(::getpid()) + ".txt") {}
  void SetUp() override {
    tessera_utilities::Logger::initialize(4095, ~0UL, mFile, tessera_utilities::Logger::MODE_TRUNCATE, "");
  }
  void TearDown() override {
    tessera_utilities::Logger::finalize();
    std::remove(mFile.c_str());
  }
  std::string logText() {
    tessera_utilities::Logger::flush();
    std::ifstream in(mFile);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string mFile;
};

#endif
