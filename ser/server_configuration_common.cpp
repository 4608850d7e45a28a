/*
 * Reads the common keys into typed fields and writes them out in the same order. The words for log
 * levels and packages are looked up in two tables and joined into masks, while the word lists are
 * kept for logging. Obsolete keys are carried as plain strings beside the live ones.
 */
#include "ser/server_configuration_common.h"

#include <ace/Log_Priority.h>

#include "com/common_configuration.h"
#include "com/common_logger.h"
#include "com/common_string_conversion.h"
#include "ser/server_configuration_log_file.h"
#include "ser/server_configuration_values.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {
// One row type serves both tables, so the bit is 64 wide and packageBit narrows it again.
struct WordBit {
  char const* mWord;
  std::uint64_t mBit;
};

// Only these four words exist; "error", for instance, is unknown and gives no bit.
WordBit const sLevels[] = {{"trace", LM_TRACE}, {"debug", LM_DEBUG}, {"info", LM_INFO}, {"warning", LM_WARNING}};

WordBit const sPackages[] = {
    {"main", Logger::PACKAGE_MAIN},   {"session", Logger::PACKAGE_SESSION}, {"journal", Logger::PACKAGE_JOURNAL},
    {"free1", Logger::PACKAGE_FREE1}, {"free2", Logger::PACKAGE_FREE2},     {"utility", Logger::PACKAGE_UTILITY},
    {"test", Logger::PACKAGE_TEST},   {"free3", Logger::PACKAGE_FREE3},     {"free4", Logger::PACKAGE_FREE4},
    {"free5", Logger::PACKAGE_FREE5}, {"page", Logger::PACKAGE_PAGE},       {"local", Logger::PACKAGE_LOCAL},
};

// The size is deduced from the array, so a row added to either table is searched without a count
// to update.
template <std::size_t N>
std::uint64_t bitOf(WordBit const (&arTable)[N], std::string const& arWord) {
  for (WordBit const& entry : arTable) {
    // The match is exact, including case: "debug" is found, "Debug" falls through to 0.
    if (arWord == entry.mWord) return entry.mBit;
  }
  return 0;
}
}  // namespace

std::uint64_t ConfigurationCommon::levelBit(std::string const& arWord) { return bitOf(sLevels, arWord); }

std::uint32_t ConfigurationCommon::packageBit(std::string const& arWord) {
  return static_cast<std::uint32_t>(bitOf(sPackages, arWord));
}

// These values hold until parse runs. parse passes the same defaults for the live keys again, so a
// changed default has to be changed in both places.
ConfigurationCommon::ConfigurationCommon()
    : mServerId(OBSOLETE_PARAMETER),
      mChangeSetLogFile(OBSOLETE_PARAMETER),
      mLogTruncate(0),
      mLogLevelMask(0),
      mLogPackageMask(0),
      mDumpFile(OBSOLETE_PARAMETER),
      mModuleDirectory(OBSOLETE_PARAMETER),
      mPort(0),
      mHost("127.0.0.1"),
      mTcpMode("given"),
      mIoMode(0),
      mRemoteConsole(0) {}

void ConfigurationCommon::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "common_serverId", mServerId);
  parseObsolete(arConfiguration, "common_changeSetLogFile", mChangeSetLogFile);
  parseValue(arConfiguration, "common_logFile", std::string(), mLogFile);
  // Checked as soon as it is read: a refused name throws, and the keys below are not read.
  checkLogFile(mLogFile);
  parseValue(arConfiguration, "common_logTruncate", std::uint16_t{0}, mLogTruncate);
  arConfiguration.find("common_logLevels", mLogLevels);
  arConfiguration.find("common_logPackages", mLogPackages);
  // Reset first, so that bits from an earlier parse do not stay in the mask.
  mLogLevelMask = 0;
  // The words "debug" and "info" give LM_DEBUG | LM_INFO. An unknown word adds 0 and raises no
  // error, and an empty list leaves the mask at 0.
  for (std::string const& word : mLogLevels) mLogLevelMask |= levelBit(word);
  mLogPackageMask = 0;
  for (std::string const& word : mLogPackages) mLogPackageMask |= packageBit(word);
  parseObsolete(arConfiguration, "common_dumpFile", mDumpFile);
  parseObsolete(arConfiguration, "common_moduleDirectory", mModuleDirectory);
  arConfiguration.find("common_modules", mModules);
  parseValue(arConfiguration, "common_port", std::uint16_t{0}, mPort);
  parseValue(arConfiguration, "common_host", std::string("127.0.0.1"), mHost);
  parseValue(arConfiguration, "common_tcpMode", std::string("given"), mTcpMode);
  parseValue(arConfiguration, "common_ioMode", std::uint32_t{0}, mIoMode);
  parseValue(arConfiguration, "common_remoteConsole", std::uint16_t{0}, mRemoteConsole);
}

void ConfigurationCommon::log(std::ostream& arStream) const {
  logObsolete(arStream, "common_serverId", mServerId);
  logObsolete(arStream, "common_changeSetLogFile", mChangeSetLogFile);
  arStream << "common_logFile=" << mLogFile << "\n";
  arStream << "common_logTruncate=" << mLogTruncate << "\n";
  // The words are logged as read, not the mask, so a misspelt word is visible here although it set
  // no bit.
  logList(arStream, "common_logLevels", mLogLevels);
  logList(arStream, "common_logPackages", mLogPackages);
  logObsolete(arStream, "common_dumpFile", mDumpFile);
  logObsolete(arStream, "common_moduleDirectory", mModuleDirectory);
  logList(arStream, "common_modules", mModules);
  arStream << "common_port=" << mPort << "\n";
  arStream << "common_host=" << mHost << "\n";
  arStream << "common_tcpMode=" << mTcpMode << "\n";
  arStream << "common_ioMode=" << mIoMode << "\n";
  arStream << "common_remoteConsole=" << mRemoteConsole << "\n";
}

}  // namespace server_namespace
