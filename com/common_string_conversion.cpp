/*
 * Converts text to numbers and numbers, references and values to text. The number parsers give no
 * sign of malformed text; str2ui2 throws, but just for its range, and versionString2number reports
 * failure in its result. SetupDynamicLibraryPath differs from the rest in that it changes the
 * process environment.
 */
#include "com/common_string_conversion.h"

#include <cstdlib>

#include "com/common_exception.h"

namespace tessera_utilities {

bool str2b(std::string const& arText) {
  std::istringstream in(arText);
  long long value = 0;
  in >> value;
  // Any number but 0 is true, so "-1" is true, while a word such as "true" does not parse and
  // gives false.
  return value != 0;
}

std::int32_t str2i4(std::string const& arText) {
  return static_cast<std::int32_t>(std::strtol(arText.c_str(), nullptr, 0));
}

std::int64_t str2i8(std::string const& arText) {
  // Negative text survives the unsigned parse: "-1" becomes 2^64 - 1, which the cast turns back
  // into -1.
  return static_cast<std::int64_t>(std::strtoull(arText.c_str(), nullptr, 0));
}

std::uint16_t str2ui2(std::string const& arText) {
  unsigned long long const value = std::strtoull(arText.c_str(), nullptr, 0);
  // Checked before narrowing, which would turn 65536 into 0. "-1" wraps to a huge value and is
  // refused as well.
  if (value > 65535) TESSERA_THROW(ThrowException, "Too big number for short " << value);
  return static_cast<std::uint16_t>(value);
}

std::uint32_t str2ui4(std::string const& arText) {
  return static_cast<std::uint32_t>(std::strtoul(arText.c_str(), nullptr, 0));
}

std::uint64_t str2ui8(std::string const& arText) { return std::strtoull(arText.c_str(), nullptr, 0); }

std::uint64_t str2ptr(std::string const& arText) { return std::strtoull(arText.c_str(), nullptr, 0); }

std::string d2str(double aValue) {
  std::ostringstream s;
  s << aValue;
  return s.str();
}

std::string id2str(unsigned long aId) { return std::to_string(aId); }

std::string ui2str(unsigned long aValue) { return std::to_string(aValue); }

std::string ref2str(Ref const& arRef) { return std::to_string(arRef.id) + "." + std::to_string(arRef.cluster); }

std::string value2str(std::string const& arValue) {
  static char const* const sTypes[] = {"boolean", "byte", "int", "long", "float", "double", "string", "void"};
  if (arValue.empty()) return "v=none";
  std::ostringstream s;
  // The first byte carries the type in its low three bits, and the mask keeps the index within the
  // eight words. A byte of 6 followed by five data bytes gives "v=string,length=5".
  s << "v=" << sTypes[static_cast<unsigned char>(arValue[0]) & 7] << ",length=" << (arValue.size() - 1);
  return s.str();
}

bool versionString2number(std::string const& arText, int& arMajor, int& arMinor) {
  std::istringstream in(arText);
  unsigned int major = 0;
  unsigned int minor = 0;
  char point = 0;
  // Parsing goes into locals so that a failure leaves the caller's numbers alone. Text after the
  // minor number is ignored: "3.12b" gives 3 and 12.
  if (!(in >> major)) return false;
  if (!(in >> point)) return false;
  if (!(in >> minor)) return false;
  if (point != '.') return false;
  arMajor = static_cast<int>(major);
  arMinor = static_cast<int>(minor);
  return true;
}

void SetupDynamicLibraryPath(std::string const& arFolder) {
  if (arFolder.empty()) return;
  char const* old = std::getenv("LD_LIBRARY_PATH");
  // Existing folders stay in front and are searched first. An unset or empty variable gets no
  // colon, since an empty entry would mean the current directory.
  std::string const value = (old != nullptr && *old != '\0') ? std::string(old) + ":" + arFolder : arFolder;
  ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
}

}  // namespace tessera_utilities
