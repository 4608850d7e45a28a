/*
 * Turns configuration text into typed values and throws on a number that is malformed or out of
 * range. The numeric parseValue overloads store the default, look the key up and pass a found text
 * to parseNumber with the bounds of their type, which makes the narrowing casts lossless. The text
 * overload takes what it finds as it stands, an empty value included.
 */
#include "ser/server_configuration_values.h"

#include <cerrno>
#include <cstdlib>

#include "com/common_configuration.h"
#include "com/common_exception.h"

namespace server_namespace {

// Reads the sign apart from the digits. aLeast has to be 0 or negative, since text without a sign
// is compared with aMost alone.
std::int64_t parseNumber(std::string const& arKey, std::string const& arText, std::int64_t aLeast, std::int64_t aMost) {
  char const* const text = arText.c_str();
  bool const negative = aLeast < 0 && '-' == text[0];
  char const* const digits = negative ? text + 1 : text;
  // strtoull alone would take leading blanks, a sign of its own and trailing text.
  bool valid = '0' <= digits[0] && digits[0] <= '9';
  char* end = nullptr;
  errno = 0;
  unsigned long long const magnitude = valid ? std::strtoull(digits, &end, 0) : 0;
  // Base 0 stops at the first character that does not fit: 08 ends at the 8 and 0x at the x, so
  // both are refused.
  valid = valid && nullptr != end && '\0' == *end;
  if (!valid) {
    TESSERA_THROW(ThrowException, arKey << "=" << arText << " is no number: the value of " << arKey
                                        << " is a number and nothing else (decimal, 0x hexadecimal or 0 octal).");
  }
  // Text beyond 64 bits sets errno and counts as out of range. Adding 1 before negating avoids the
  // overflow of -INT64_MIN, whose limit comes out as 2^63.
  bool const inRange = 0 == errno && (negative ? magnitude <= std::uint64_t(-(aLeast + 1)) + 1
                                               : magnitude <= static_cast<std::uint64_t>(aMost));
  if (!inRange) {
    if (65535 == aMost && !negative) TESSERA_THROW(ThrowException, "Too big number for short " << magnitude);
    TESSERA_THROW(ThrowException, arKey << "=" << arText << " lies outside " << aLeast << ".." << aMost << ".");
  }
  // Subtracting 1 first keeps 2^63 representable: it becomes -(2^63 - 1) - 1, which is INT64_MIN.
  return negative ? -static_cast<std::int64_t>(magnitude - 1) - 1 : static_cast<std::int64_t>(magnitude);
}

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::string const& arDefault, std::string& arValue) {
  std::string const* pValue = arConfiguration.find(arKey);
  arValue = pValue != nullptr ? *pValue : arDefault;
}

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint16_t aDefault, std::uint16_t& arValue) {
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) {
    arValue = static_cast<std::uint16_t>(parseNumber(arKey, *pValue, 0, UINT16_MAX));
  }
}

void parseValue(tessera_utilities::Configuration const& arConfiguration, std::string const& arKey,
                std::uint32_t aDefault, std::uint32_t& arValue) {
  arValue = aDefault;
  if (std::string const* pValue = arConfiguration.find(arKey)) {
    arValue = static_cast<std::uint32_t>(parseNumber(arKey, *pValue, 0, UINT32_MAX));
  }
}

void logList(std::ostream& arStream, std::string const& arKey, std::vector<std::string> const& arValues) {
  for (std::string const& value : arValues) arStream << arKey << "=" << value << "\n";
}

}  // namespace server_namespace
