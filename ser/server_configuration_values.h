#ifndef TESSERA_SER_SERVER_CONFIGURATION_VALUES_H
#define TESSERA_SER_SERVER_CONFIGURATION_VALUES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessera_utilities {
class Configuration;
}

namespace server_namespace {

// The value of a number key: decimal, "0x" hexadecimal or "0" octal, with a minus sign only where
// aLeast is negative, and nothing else (no blank, no comment). Throws ThrowException naming the
// key when the text is no such number or lies outside aLeast..aMost.
std::int64_t parseNumber(std::string const& arKey, std::string const& arText, std::int64_t aLeast, std::int64_t aMost);

// A key's first value, or the default when the key is absent. Numbers are read by parseNumber;
// a u16 above 65535 throws ThrowException "Too big number for short ...".
void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::string const& arDefault, std::string& arValue);
void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint16_t aDefault, std::uint16_t& arValue);
void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint32_t aDefault, std::uint32_t& arValue);

// One "key=value" line per value.
void logList(std::ostream& arStream, std::string const& arKey, std::vector<std::string> const& arValues);

}  // namespace server_namespace

#endif
