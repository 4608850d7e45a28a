/*
 * Fills, compares and prints version records whose id is a fixed array without terminator, so the
 * id is always handled by its size and never as a C string. A new database takes its numbers from
 * the built-in database version and only its id from the caller or a fresh UUID.
 */
#include "pag/page_version.h"

#include <cctype>
#include <cstring>

#include "com/common_exception.h"
#include "com/common_logger.h"
#include "sys/system.h"

namespace page_management {

using tessera_utilities::Logger;

Version::Version() : mMajor(0), mMinor(0) { std::memset(mId, 6, sizeof(mId)); }

Version::Version(std::uint16_t aMajor, std::uint16_t aMinor, char const* apId) : mMajor(aMajor), mMinor(aMinor) {
  // Reads exactly 36 bytes, so apId must point to at least that many.
  std::memcpy(mId, apId, sizeof(mId));
}

Version const& Version::getServerVersion() {
  static Version const sServer(11, 6, "C57A8DB8-873E-44A8-88C0-A4F848F0BEE8");
  return sServer;
}

Version const& Version::getDatabaseVersion() {
  static Version const sDatabase(6, 0, "00000000-0000-0000-0000-000000000000");
  return sDatabase;
}

void Version::newDatabaseVersion(Version& arVersion, std::string const& arId) {
  std::string dbid = arId;
  if (dbid.length() != sizeof(arVersion.mId)) {
    system_namespace::Utility::getUuidString("", dbid);
  }
  // The copy below reads 36 bytes, so a generated id must have that length too.
  TESSERA_ASSERT(dbid.length() == sizeof(arVersion.mId));
  arVersion.mMajor = getDatabaseVersion().mMajor;
  arVersion.mMinor = getDatabaseVersion().mMinor;
  std::memcpy(arVersion.mId, dbid.data(), sizeof(arVersion.mId));
}

std::string Version::asString() const {
  std::string text = std::to_string(mMajor) + "." + std::to_string(mMinor) + ".";
  for (char c : mId) {
    // The cast matters because isprint is undefined for negative char values. A default version
    // prints as "0.0." and 36 question marks.
    text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return text;
}

void Version::check(Version const& arBuiltIn, std::string const& arWord) const {
  // Against a built-in 6.0, a stored 5.1 throws here before the minors are compared, while 6.1 is
  // only logged.
  if (mMajor != arBuiltIn.mMajor) {
    TESSERA_THROW(DatabaseVersionException,
                  arWord << " major version mismatch. db=" << asString() << " exe=" << arBuiltIn.asString());
  }
  if (mMinor != arBuiltIn.mMinor) {
    TESSERA_LOG(Logger::PACKAGE_PAGE, LM_CRITICAL,
                arWord << " minor version mismatch. db=" << asString() << " exe=" << arBuiltIn.asString());
  }
}

bool Version::isSameId(Version const& arOther) const { return 0 == std::memcmp(mId, arOther.mId, sizeof(mId)); }

}  // namespace page_management
