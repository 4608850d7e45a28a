/*
 * Keeps the parent keys as text and logs those that were given, with one key table driving both
 * passes.
 */
#include "ser/server_configuration_parent.h"

namespace server_namespace {

namespace {
// Both passes walk this table in order, so it fixes the order of the log lines.
ObsoleteKey<ConfigurationParent> const sKeys[] = {
    {"parent_host", &ConfigurationParent::mHost},
    {"parent_port", &ConfigurationParent::mPort},
    {"parent_proxy", &ConfigurationParent::mProxy},
};
}  // namespace

void ConfigurationParent::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsoleteKeys(arConfiguration, *this, sKeys);
}

void ConfigurationParent::log(std::ostream& arStream) const { logObsoleteKeys(arStream, *this, sKeys); }

}  // namespace server_namespace
