#ifndef TESSERA_TESTS_PAG_PAGE_TEST_FAILURE_H
#define TESSERA_TESTS_PAG_PAGE_TEST_FAILURE_H

#include <string>
#include <utility>

#include "com/common_exception.h"

namespace page_test {

// The error class and text of what aAction throws; (0, "") when it throws nothing.
template <class F>
std::pair<int, std::string> failureOf(F aAction) {
  try {
    aAction();
  } catch (tessera_utilities::AbstractException const& e) {
    return {e.getErrorClass(), e.what()};
  }
  return {0, ""};
}

}  // namespace page_test

#endif
