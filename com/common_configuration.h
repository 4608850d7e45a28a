#ifndef TESSERA_COM_COMMON_CONFIGURATION_H
#define TESSERA_COM_COMMON_CONFIGURATION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessera_utilities {

// Key=value lines read into a map from key to its values in file order.
class Configuration {
public:
  // Adds the lines of the file; a missing file throws ThrowException.
  void read(std::string const& arFileName);

  // First value of the key, or null.
  std::string const* find(std::string const& arKey) const;
  // Every value of the key; empty when absent.
  void find(std::string const& arKey, std::vector<std::string>& arValues) const;
  std::uint64_t size(std::string const& arKey) const;
  // Throws for a missing key or an index past the key's values.
  std::string const& at(std::string const& arKey, std::uint64_t aIndex) const;

  std::map<std::string, std::vector<std::string>> const& getMap() const { return mMap; }

private:
  std::map<std::string, std::vector<std::string>> mMap;
};

}  // namespace tessera_utilities

#endif
