#include "ser/server_configuration_parent.h"

namespace server_namespace {

void ConfigurationParent::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "parent_host", mHost);
  parseObsolete(arConfiguration, "parent_port", mPort);
  parseObsolete(arConfiguration, "parent_proxy", mProxy);
}

void ConfigurationParent::log(std::ostream& arStream) const {
  logObsolete(arStream, "parent_host", mHost);
  logObsolete(arStream, "parent_port", mPort);
  logObsolete(arStream, "parent_proxy", mProxy);
}

}  // namespace server_namespace
