/*
 * Holds the data section's values as text that starts out as OBSOLETE_PARAMETER, so no constructor
 * is needed.
 */
#ifndef TESSERA_SER_SERVER_CONFIGURATION_DATA_H
#define TESSERA_SER_SERVER_CONFIGURATION_DATA_H

#include <string>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// The data section: its keys are obsolete and only logged.
class ConfigurationData : public ConfigurationI {
public:
  void log(std::ostream& arStream) const override;
  void parse(tessera_utilities::Configuration& arConfiguration) override;

  // The fields are public because the key table in the source file points to them by member
  // pointer.
  std::string mClusterLowLimit = OBSOLETE_PARAMETER;
  std::string mClusterHighLimit = OBSOLETE_PARAMETER;
  std::string mClusterChangeSetHighLimit = OBSOLETE_PARAMETER;
  std::string mClusterThreadLimit = OBSOLETE_PARAMETER;
};

}  // namespace server_namespace

#endif
