#ifndef TESSERA_SER_SERVER_CONFIGURATION_PAGE_H
#define TESSERA_SER_SERVER_CONFIGURATION_PAGE_H

#include <cstdint>
#include <string>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// The page section: the sizes a new page store is created with.
class ConfigurationPage : public ConfigurationI {
public:
  ConfigurationPage();

  void log(std::ostream& arStream) const override;
  void parse(tessera_utilities::Configuration& arConfiguration) override;

  std::string mPersistentPrefix;  // page_persistentPrefix, obsolete
  std::string mTransientPrefix;   // page_transientPrefix, obsolete
  std::int32_t mFileSizeBits;     // page_fileSizeBits
  std::string mGranularityBits;   // page_granularityBits, obsolete
  std::int32_t mMapSizeBits;      // page_mapSizeBits
  std::int32_t mSwapSizeBits;     // page_swapSizeBits
};

}  // namespace server_namespace

#endif
