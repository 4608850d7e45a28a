#include "ser/server_configuration_data.h"

namespace server_namespace {

void ConfigurationData::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "data_clusterLowLimit", mClusterLowLimit);
  parseObsolete(arConfiguration, "data_clusterHighLimit", mClusterHighLimit);
  parseObsolete(arConfiguration, "data_clusterChangeSetHighLimit", mClusterChangeSetHighLimit);
  parseObsolete(arConfiguration, "data_clusterThreadLimit", mClusterThreadLimit);
}

void ConfigurationData::log(std::ostream& arStream) const {
  logObsolete(arStream, "data_clusterLowLimit", mClusterLowLimit);
  logObsolete(arStream, "data_clusterHighLimit", mClusterHighLimit);
  logObsolete(arStream, "data_clusterChangeSetHighLimit", mClusterChangeSetHighLimit);
  logObsolete(arStream, "data_clusterThreadLimit", mClusterThreadLimit);
}

}  // namespace server_namespace
