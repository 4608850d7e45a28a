#ifndef TESSERA_SER_SERVER_TEST_CONFIGURATION_H
#define TESSERA_SER_SERVER_TEST_CONFIGURATION_H

#include <cstdint>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// Switches of the built-in tests; read and never logged. No code runs the managers' test().
class TestConfiguration : public ConfigurationI {
public:
  TestConfiguration() = default;

  void parse(tessera_utilities::Configuration& arConfiguration) override;

  std::uint32_t mOff = 1;
  std::uint32_t mNumberOfSubjects = 1;
  std::uint32_t mNumberOfGroups = 1;
  std::uint32_t mNumberOfLoops = 1;
  std::uint32_t mLoopFactor = 1;
  std::int32_t mPageRunReadWrite = 0;
  std::int32_t mPageRunReadWriteNice = 0;
  std::int32_t mPageRunReadWriteAsync = 0;
  std::int32_t mPageRunReserveRelease = 0;
  std::int8_t mPageFileCountBits = 18;
  std::int32_t mViewRunInternal = 0;
  std::int32_t mViewRunUsage = 0;
  std::int32_t mMemoryRunUsage = 0;
  std::int32_t mRevisionRunInternal = 0;
  std::int32_t mRevisionRunAdding = 0;
  std::int32_t mRevisionRunRemoving = 0;
  std::int32_t mRevisionRunValue = 0;
  std::int32_t mParentRunInternal = 0;
  std::int32_t mParentRunUsage = 0;
  std::int32_t mLocalRunUpdating = 0;
  // Shorter session limits for the tests of the running server; 0 keeps the default.
  std::uint32_t mSessionFirstFrameMs = 0;
  std::uint32_t mSessionOutputBoundMiB = 0;
};

}  // namespace server_namespace

#endif
