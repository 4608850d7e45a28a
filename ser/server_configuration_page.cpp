/*
 * Reads three numeric sizes and three obsolete text keys of the page section and writes them back
 * as log lines. A size the configuration omits takes its default and is logged too, while an
 * obsolete key leaves a line when it was given. The size defaults stand in the constructor and
 * again in parse; change them together, or a section logged before parsing shows other sizes than
 * one parsed from an empty configuration.
 */
#include "ser/server_configuration_page.h"

#include "com/common_configuration.h"
#include "ser/server_configuration_values.h"

namespace server_namespace {

namespace {
// Stores the default first, so an absent key drops a value from an earlier parse, and text that
// parseNumber refuses leaves the default behind.
void parseInt(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
              std::int32_t aDefault, std::int32_t& arValue) {
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) {
    arValue = static_cast<std::int32_t>(parseNumber(arKey, *pValue, INT32_MIN, INT32_MAX));
  }
}
}  // namespace

ConfigurationPage::ConfigurationPage()
    : mPersistentPrefix(OBSOLETE_PARAMETER),
      mTransientPrefix(OBSOLETE_PARAMETER),
      mFileSizeBits(30),
      mGranularityBits(OBSOLETE_PARAMETER),
      mMapSizeBits(11),
      mSwapSizeBits(28) {}

void ConfigurationPage::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "page_persistentPrefix", mPersistentPrefix);
  parseObsolete(arConfiguration, "page_transientPrefix", mTransientPrefix);
  parseInt(arConfiguration, "page_fileSizeBits", 30, mFileSizeBits);
  parseObsolete(arConfiguration, "page_granularityBits", mGranularityBits);
  parseInt(arConfiguration, "page_mapSizeBits", 11, mMapSizeBits);
  parseInt(arConfiguration, "page_swapSizeBits", 28, mSwapSizeBits);
}

void ConfigurationPage::log(std::ostream& arStream) const {
  logObsolete(arStream, "page_persistentPrefix", mPersistentPrefix);
  logObsolete(arStream, "page_transientPrefix", mTransientPrefix);
  arStream << "page_fileSizeBits=" << mFileSizeBits << "\n";
  logObsolete(arStream, "page_granularityBits", mGranularityBits);
  arStream << "page_mapSizeBits=" << mMapSizeBits << "\n";
  arStream << "page_swapSizeBits=" << mSwapSizeBits << "\n";
}

}  // namespace server_namespace
