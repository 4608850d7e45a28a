/*
 * Collects settings from text files into a map that keeps repeated keys as a list of values.
 * Reading only adds, so several files can be read into one object, and the single-value lookup
 * then answers with the value met first. Lookups hand out pointers and references into the map; a
 * later read that adds a value to the same key can invalidate them.
 */
#include "com/common_configuration.h"

#include <fstream>

#include "com/common_exception.h"

namespace tessera_utilities {

namespace {

bool sIsLetter(char aChar) { return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z'); }

}  // namespace

void Configuration::read(std::string const& arFileName) {
  std::ifstream in(arFileName.c_str());
  if (!in.is_open()) TESSERA_THROW(ThrowException, "Could not open file " << arFileName);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 2) continue;
    // Lines that start with a digit, a space or a sign such as # are passed over without an error.
    if (!sIsLetter(line[0])) continue;
    std::string::size_type const equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The split is at the first equals sign and nothing is trimmed: "path=a=b" stores "a=b" under
    // "path", and "path =a" has the key "path " with its space.
    mMap[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  // A directory or a read error is no file to take settings from.
  if (in.bad()) TESSERA_THROW(ThrowException, "Could not open file " << arFileName);
}

std::string const* Configuration::find(std::string const& arKey) const {
  auto it = mMap.find(arKey);
  if (it == mMap.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

void Configuration::find(std::string const& arKey, std::vector<std::string>& arValues) const {
  arValues.clear();
  auto it = mMap.find(arKey);
  if (it != mMap.end()) arValues = it->second;
}

std::uint64_t Configuration::size(std::string const& arKey) const {
  auto it = mMap.find(arKey);
  return it == mMap.end() ? 0 : it->second.size();
}

// The two failures have separate messages, and the index one names the key, the index and the
// number of values.
std::string const& Configuration::at(std::string const& arKey, std::uint64_t aIndex) const {
  auto it = mMap.find(arKey);
  if (it == mMap.end()) TESSERA_THROW(ThrowException, "Key does not exist.");
  if (aIndex >= it->second.size())
    TESSERA_THROW(ThrowException, "Index out of range. key=" << arKey << " index=" << aIndex
                                                              << " size=" << it->second.size());
  return it->second[aIndex];
}

}  // namespace tessera_utilities
