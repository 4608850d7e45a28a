#ifndef TESSERA_COM_COMMON_STRING_CONVERSION_H
#define TESSERA_COM_COMMON_STRING_CONVERSION_H

#include <cstdint>
#include <sstream>
#include <string>

#include "com/common_ref.h"

namespace tessera_utilities {

// Numbers parse from the start of the text with the base taken from the prefix
// (0x hexadecimal, 0 octal); text that does not start with a number gives 0.
bool str2b(std::string const& arText);
std::int32_t str2i4(std::string const& arText);
std::int64_t str2i8(std::string const& arText);
// Throws ThrowException for a value above 65535.
std::uint16_t str2ui2(std::string const& arText);
std::uint32_t str2ui4(std::string const& arText);
std::uint64_t str2ui8(std::string const& arText);
std::uint64_t str2ptr(std::string const& arText);

std::string d2str(double aValue);
std::string id2str(unsigned long aId);
std::string ui2str(unsigned long aValue);
std::string ref2str(Ref const& arRef);
// "v=" then the value's type word and data length, or "none".
std::string value2str(std::string const& arValue);

// "s=<id>.<cluster>,p=<id>.<cluster>,o=<id>.<cluster>" of any triplet type.
template <class TripletT>
std::string triplet2str(TripletT const& arTriplet) {
  std::ostringstream s;
  s << "s=" << ref2str(Ref{arTriplet.getSubjectId(), arTriplet.getSubjectCluster()}) << ","
    << "p=" << ref2str(Ref{arTriplet.getPredicateId(), arTriplet.getPredicateCluster()}) << ","
    << "o=" << ref2str(Ref{arTriplet.getObjectId(), arTriplet.getObjectCluster()});
  return s.str();
}

// "major.minor"; false leaves both numbers unchanged.
bool versionString2number(std::string const& arText, int& arMajor, int& arMinor);

// Appends the folder to LD_LIBRARY_PATH for libraries loaded later; an empty folder changes nothing.
void SetupDynamicLibraryPath(std::string const& arFolder);

}  // namespace tessera_utilities

#endif
