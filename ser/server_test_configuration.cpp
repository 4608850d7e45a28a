/*
 * Fills the test switches from the text values of the configuration. parse calls take once per
 * field with the key, the default and the field, and take overwrites the default only when the key
 * is present. Nothing from an earlier parse survives, since the default is written first.
 */
#include "ser/server_test_configuration.h"

#include <string>
#include <type_traits>

#include "com/common_configuration.h"
#include "ser/server_configuration_values.h"

namespace server_namespace {

namespace {
// Both branches are compiled for each T; is_signed only picks the bounds at run time.
template <class T>
void take(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey, T aDefault,
          T& arValue) {
  // Stored before the lookup, so a missing key leaves the default.
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) {
    // Read as 32 bits, then cut to the field's width.
    if (std::is_signed<T>::value) {
      // For an 8-bit field the bounds are still those of 32 bits: 127 is stored as it is, while
      // 300 is within the bounds and becomes 44.
      arValue = static_cast<T>(parseNumber(arKey, *pValue, INT32_MIN, INT32_MAX));
    } else {
      arValue = static_cast<T>(parseNumber(arKey, *pValue, 0, UINT32_MAX));
    }
  }
}
}  // namespace

void TestConfiguration::parse(tessera_utilities::Configuration& arConfiguration) {
  // T is spelled out because the literal default is an int and would clash with the type deduced
  // from an unsigned or 8-bit field. These defaults repeat the member initialisers in the header;
  // change both together, or an unparsed object differs from one parsed without keys.
  take<std::uint32_t>(arConfiguration, "test_off", 1, mOff);
  take<std::uint32_t>(arConfiguration, "test_numberOfSubjects", 1, mNumberOfSubjects);
  take<std::uint32_t>(arConfiguration, "test_numberOfGroups", 1, mNumberOfGroups);
  take<std::uint32_t>(arConfiguration, "test_numberOfLoops", 1, mNumberOfLoops);
  take<std::uint32_t>(arConfiguration, "test_loopFactor", 1, mLoopFactor);
  take<std::int32_t>(arConfiguration, "test_page_runReadWrite", 0, mPageRunReadWrite);
  take<std::int32_t>(arConfiguration, "test_page_runReadWriteNice", 0, mPageRunReadWriteNice);
  take<std::int32_t>(arConfiguration, "test_page_runReadWriteAsync", 0, mPageRunReadWriteAsync);
  take<std::int32_t>(arConfiguration, "test_page_runReserveRelease", 0, mPageRunReserveRelease);
  take<std::int8_t>(arConfiguration, "test_page_fileCountBits", 18, mPageFileCountBits);
  take<std::int32_t>(arConfiguration, "test_view_runInternal", 0, mViewRunInternal);
  take<std::int32_t>(arConfiguration, "test_view_runUsage", 0, mViewRunUsage);
  take<std::int32_t>(arConfiguration, "test_memory_runUsage", 0, mMemoryRunUsage);
  take<std::int32_t>(arConfiguration, "test_revision_runInternal", 0, mRevisionRunInternal);
  take<std::int32_t>(arConfiguration, "test_revision_runAdding", 0, mRevisionRunAdding);
  take<std::int32_t>(arConfiguration, "test_revision_runRemoving", 0, mRevisionRunRemoving);
  take<std::int32_t>(arConfiguration, "test_revision_runValue", 0, mRevisionRunValue);
  take<std::int32_t>(arConfiguration, "test_parent_runInternal", 0, mParentRunInternal);
  take<std::int32_t>(arConfiguration, "test_parent_runUsage", 0, mParentRunUsage);
  take<std::int32_t>(arConfiguration, "test_local_runUpdating", 0, mLocalRunUpdating);
  take<std::uint32_t>(arConfiguration, "test_session_firstFrameMs", 0, mSessionFirstFrameMs);
  take<std::uint32_t>(arConfiguration, "test_session_outputBoundMiB", 0, mSessionOutputBoundMiB);
}

}  // namespace server_namespace
