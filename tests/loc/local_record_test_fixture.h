#ifndef TESSERA_TESTS_LOC_LOCAL_RECORD_TEST_FIXTURE_H
#define TESSERA_TESTS_LOC_LOCAL_RECORD_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>

#include "com/common_exception.h"
#include "loc/local_record_kinds.h"
#include "local_test_allocator.h"
#include "tests/pag/page_test_directory.h"

namespace local_test {

// A new page store in a directory of its own, with every record kind bound to it.
class RecordTest : public ::testing::Test {
protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  void open() {
    mpPage = page_test::openManager();
    local_management::bindRecordKinds(mpPage.get());
  }
  void close() {
    local_management::bindRecordKinds(nullptr);
    mpPage.reset();
  }
  void reopen() {
    mpPage->savePagingDataIfModified();
    close();
    open();
  }

  page_test::ScopedDirectory mDirectory;
  std::unique_ptr<page_management::Manager> mpPage;
  TestAllocator mAllocator;
};

// "class:text" of what the action throws, or empty.
inline std::string failureText(std::function<void()> aAction) {
  try {
    aAction();
  } catch (tessera_utilities::AbstractException const& e) {
    return std::to_string(e.getErrorClass()) + ":" + e.what();
  }
  return "";
}

}  // namespace local_test

#endif
