#ifndef TESSERA_SER_SERVER_CONFIGURATION_SECTION_H
#define TESSERA_SER_SERVER_CONFIGURATION_SECTION_H

#include <cstddef>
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

// An obsolete key of section C and the member that keeps its value.
template <class C>
struct ObsoleteKey {
  char const* mpKey;
  std::string C::*mpValue;
};

// Reads, or logs, the obsolete keys of a section in the order given.
template <class C, std::size_t N>
void parseObsoleteKeys(tessera_utilities::Configuration const& arConfiguration, C& arSection,
                       ObsoleteKey<C> const (&aKeys)[N]) {
  for (ObsoleteKey<C> const& key : aKeys) parseObsolete(arConfiguration, key.mpKey, arSection.*key.mpValue);
}
template <class C, std::size_t N>
void logObsoleteKeys(std::ostream& arStream, C const& arSection, ObsoleteKey<C> const (&aKeys)[N]) {
  for (ObsoleteKey<C> const& key : aKeys) logObsolete(arStream, key.mpKey, arSection.*key.mpValue);
}

}  // namespace server_namespace

#endif
