#ifndef TESSERA_SER_SERVER_CONFIGURATION_SECTION_H
#define TESSERA_SER_SERVER_CONFIGURATION_SECTION_H

#include <ostream>
#include <string>

namespace tessera_utilities {
class Configuration;
}

namespace server_namespace {

// One section of the server configuration: takes its keys from the file and writes its log lines.
class ConfigurationI {
public:
  virtual ~ConfigurationI() = default;
  virtual void log(std::ostream&) const {}
  virtual void parse(tessera_utilities::Configuration&) {}
};

// The default of every obsolete key; a key counts as given when its value differs.
extern std::string const OBSOLETE_PARAMETER;

// Helpers shared by the sections.
void parseObsolete(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                   std::string& arValue);
// "key=value. This parameter is obsolete and is not used any more." when given.
void logObsolete(std::ostream& arStream, std::string const& arKey, std::string const& arValue);

}  // namespace server_namespace

#endif
