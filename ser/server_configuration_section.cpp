/*
 * Stores and logs obsolete keys by comparing with one marker text, so no separate flag records
 * whether a key was given.
 */
#include "ser/server_configuration_section.h"

#include "com/common_configuration.h"

namespace server_namespace {

std::string const OBSOLETE_PARAMETER = "<this parameter is obsolete>";

void parseObsolete(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                   std::string& arValue) {
  // Resets first, so a second parse without the key makes logObsolete silent again.
  arValue = OBSOLETE_PARAMETER;
  if (std::string const* pValue = arConfiguration.find(arKey)) {
    arValue = *pValue;
  }
}

void logObsolete(std::ostream& arStream, std::string const& arKey, std::string const& arValue) {
  if (arValue != OBSOLETE_PARAMETER) {
    arStream << arKey << "=" << arValue << ". This parameter is obsolete and is not used any more.\n";
  }
}

}  // namespace server_namespace
