#ifndef TESSERA_SER_SERVER_CONFIGURATION_PARENT_H
#define TESSERA_SER_SERVER_CONFIGURATION_PARENT_H

#include <string>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// The parent-server section: its keys are obsolete and only logged.
class ConfigurationParent : public ConfigurationI {
public:
  void log(std::ostream& arStream) const override;
  void parse(tessera_utilities::Configuration& arConfiguration) override;

  std::string mHost = OBSOLETE_PARAMETER;
  std::string mPort = OBSOLETE_PARAMETER;
  std::string mProxy = OBSOLETE_PARAMETER;
};

}  // namespace server_namespace

#endif
