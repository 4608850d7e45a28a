#include "ser/server_configuration_values.h"

#include "com/common_configuration.h"
#include "com/common_string_conversion.h"

namespace server_namespace {

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::string const& arDefault, std::string& arValue) {
  std::string const* pValue = arConfiguration.find(arKey);
  arValue = pValue != nullptr ? *pValue : arDefault;
}

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint16_t aDefault, std::uint16_t& arValue) {
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) arValue = tessera_utilities::str2ui2(*pValue);
}

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint32_t aDefault, std::uint32_t& arValue) {
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) arValue = tessera_utilities::str2ui4(*pValue);
}

void logList(std::ostream& arStream, std::string const& arKey, std::vector<std::string> const& arValues) {
  for (std::string const& value : arValues) arStream << arKey << "=" << value << "\n";
}

}  // namespace server_namespace
