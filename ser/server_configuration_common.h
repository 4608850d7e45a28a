#ifndef TESSERA_SER_SERVER_CONFIGURATION_COMMON_H
#define TESSERA_SER_SERVER_CONFIGURATION_COMMON_H

#include <cstdint>
#include <string>
#include <vector>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// The common section: logging, the listening address and the console's input mode.
class ConfigurationCommon : public ConfigurationI {
public:
  ConfigurationCommon();

  void log(std::ostream& arStream) const override;
  void parse(tessera_utilities::Configuration& arConfiguration) override;

  // The logger bit of a common_logLevels word, or 0 for an unknown word.
  static std::uint64_t levelBit(std::string const& arWord);
  // The logger package of a common_logPackages word, or 0 for an unknown word.
  static std::uint32_t packageBit(std::string const& arWord);

  std::string mServerId;          // common_serverId, obsolete
  std::string mChangeSetLogFile;  // common_changeSetLogFile, obsolete
  std::string mLogFile;           // common_logFile: extra log file, empty for none
  std::uint16_t mLogTruncate;     // common_logTruncate: not 0 empties the log files
  std::vector<std::string> mLogLevels;
  std::vector<std::string> mLogPackages;
  std::uint64_t mLogLevelMask;     // from mLogLevels
  std::uint32_t mLogPackageMask;   // from mLogPackages
  std::string mDumpFile;           // common_dumpFile, obsolete
  std::string mModuleDirectory;    // common_moduleDirectory, obsolete
  std::vector<std::string> mModules;  // read and logged only
  std::uint16_t mPort;             // 0: a free port
  std::string mHost;
  std::string mTcpMode;  // "default": every local address; else mHost
  std::uint32_t mIoMode;  // 2: console lines other than "quit" are ignored
  std::uint16_t mRemoteConsole;  // common_remoteConsole: not 0 lets clients run console commands
};

}  // namespace server_namespace

#endif
