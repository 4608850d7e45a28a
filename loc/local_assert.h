#ifndef TESSERA_LOC_LOCAL_ASSERT_H
#define TESSERA_LOC_LOCAL_ASSERT_H

#include "com/common_exception.h"

// Like TESSERA_ASSERT, but the failure names the condition with the given text, so that the
// message stays the same whatever the local names or casts of the check.
#define TESSERA_ASSERT_NAMED(CONDITION, TEXT)                        \
  do {                                                               \
    if (!(CONDITION)) {                                              \
      TESSERA_THROW(AssertException, TEXT << " does not hold.");     \
    }                                                                \
  } while (false)

#endif
