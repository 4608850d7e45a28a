#ifndef TESSERA_PAG_PAGE_VERSION_H
#define TESSERA_PAG_PAGE_VERSION_H

#include <cstdint>
#include <string>

namespace page_management {

// A stored version: major, minor and a 36-character id without terminator.
struct Version {
  static constexpr std::size_t ID_SIZE = 36;

  std::uint16_t mMajor;
  std::uint16_t mMinor;
  char mId[ID_SIZE];

  // Major 0, minor 0, id of 36 bytes 0x06.
  Version();
  Version(std::uint16_t aMajor, std::uint16_t aMinor, char const* apId);

  static Version const& getServerVersion();
  static Version const& getDatabaseVersion();
  // The built-in database major and minor with arId when it has 36 characters, else a new UUID.
  static void newDatabaseVersion(Version& arVersion, std::string const& arId);

  // "major.minor." followed by the id, unprintable bytes as '?'.
  std::string asString() const;
  // Throws DatabaseVersionException when the majors differ; logs a minor mismatch.
  void check(Version const& arBuiltIn, std::string const& arWord) const;
  bool isSameId(Version const& arOther) const;
  bool isSameMajor(Version const& arOther) const { return mMajor == arOther.mMajor; }
  bool isSameMinor(Version const& arOther) const { return mMinor == arOther.mMinor; }
};
static_assert(sizeof(Version) == 40, "a stored version is 40 bytes");

}  // namespace page_management

#endif
