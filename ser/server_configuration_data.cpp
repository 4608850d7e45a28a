/*
 * Handles the data section through one table of key names and member pointers, which both parse
 * and log walk.
 */
#include "ser/server_configuration_data.h"

namespace server_namespace {

namespace {
// A new obsolete key needs only its field and a row here to be both read and logged.
ObsoleteKey<ConfigurationData> const sKeys[] = {
    {"data_clusterLowLimit", &ConfigurationData::mClusterLowLimit},
    {"data_clusterHighLimit", &ConfigurationData::mClusterHighLimit},
    {"data_clusterChangeSetHighLimit", &ConfigurationData::mClusterChangeSetHighLimit},
    {"data_clusterThreadLimit", &ConfigurationData::mClusterThreadLimit},
};
}  // namespace

void ConfigurationData::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsoleteKeys(arConfiguration, *this, sKeys);
}

void ConfigurationData::log(std::ostream& arStream) const { logObsoleteKeys(arStream, *this, sKeys); }

}  // namespace server_namespace
