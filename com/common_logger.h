#ifndef TESSERA_COM_COMMON_LOGGER_H
#define TESSERA_COM_COMMON_LOGGER_H

#include <ace/Log_Priority.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace tessera_utilities {

// A package argument: one or more of the package bits below.
using PackageMasks = unsigned int;

// Process-wide log: one-line records to a main file and an optional extra file. A record is made
// (time, count) on the calling thread and written by a writer thread of the log's own, so no
// caller waits for the file. At most QUEUE_BYTES of records wait to be written; past that a
// record is left out and counted (the count is written before the next record that is), except
// start-up, shutdown, notice, error and worse records, which wait for room.
class Logger {
public:
  static constexpr PackageMasks PACKAGE_MAIN = 1;
  static constexpr PackageMasks PACKAGE_SESSION = 2;
  static constexpr PackageMasks PACKAGE_JOURNAL = 4;
  static constexpr PackageMasks PACKAGE_FREE1 = 8;
  static constexpr PackageMasks PACKAGE_FREE2 = 16;
  static constexpr PackageMasks PACKAGE_UTILITY = 32;
  static constexpr PackageMasks PACKAGE_TEST = 64;
  static constexpr PackageMasks PACKAGE_FREE3 = 128;
  static constexpr PackageMasks PACKAGE_FREE4 = 256;
  static constexpr PackageMasks PACKAGE_FREE5 = 512;
  static constexpr PackageMasks PACKAGE_PAGE = 1024;
  static constexpr PackageMasks PACKAGE_LOCAL = 2048;
  static constexpr PackageMasks ALL_PACKAGES = 4095;

  static constexpr unsigned int MODE_APPEND = 0;
  static constexpr unsigned int MODE_TRUNCATE = 1;
  static constexpr unsigned int MODE_OFF = 2;

  static std::uint32_t mPackages;
  static std::uint64_t mLevels;
  static std::uint64_t const mUnmaskable;

  // Mode 0 appends, 1 truncates, 2 writes nothing.
  static constexpr std::uint64_t QUEUE_BYTES = 4 * 1024 * 1024;

  static void initialize(unsigned int aPackages, unsigned long aLevels, std::string const& arFile,
                         unsigned int aMode, std::string const& arExtraFile);
  // Writes what is queued and closes the files. At the process's exit what is queued is written.
  static void finalize();
  // Returns once every record made before is written to the files.
  static void flush();

  static bool isActive(PackageMasks aPackage, unsigned long aPriority) {
    return (mUnmaskable & aPriority) != 0 || ((aPackage & mPackages) != 0 && (mLevels & aPriority) != 0);
  }

  static void log(PackageMasks aPackage, ACE_Log_Priority aPriority, std::ostringstream const& arMessage,
                  char const* aFile, unsigned long aLine);
  static void log(ACE_Log_Priority aPriority, std::ostringstream const& arMessage, char const* aFile,
                  unsigned long aLine);

  // Writes how many records of client connections were left out, once their minute is over
  // (at once with aNow).
  static void reportLeftOut(bool aNow);

  static void initializeThread() {}
  static void debug(std::ostringstream const&, char const*, unsigned long) {}

  // The running record counter; the next record carries this value plus one.
  static std::uint32_t getCount();
  static void setCount(std::uint32_t aCount);
};

}  // namespace tessera_utilities

// TESSERA_LOG(Logger::PACKAGE_LOCAL, LM_DEBUG, "Loaded cluster " << code);
#define TESSERA_LOG(PACKAGE, PRIORITY, MESSAGE)                                                     \
  do {                                                                                              \
    if (::tessera_utilities::Logger::isActive((PACKAGE), (PRIORITY))) {                             \
      std::ostringstream tessera_log_stream_;                                                       \
      tessera_log_stream_ << MESSAGE;                                                               \
      ::tessera_utilities::Logger::log((PACKAGE), static_cast<ACE_Log_Priority>(PRIORITY),          \
                                       tessera_log_stream_, __FILE__, __LINE__);                    \
    }                                                                                               \
  } while (false)

#endif
