#ifndef TESSERA_SER_SERVER_CONFIGURATION_JOURNAL_H
#define TESSERA_SER_SERVER_CONFIGURATION_JOURNAL_H

#include <cstdint>
#include <string>

#include "ser/server_configuration_section.h"

namespace server_namespace {

// The journal section: the journal mode; the other keys are obsolete.
class ConfigurationJournal : public ConfigurationI {
public:
  // journal_reportFileMode values with a meaning of their own; any other is the default mode.
  static constexpr std::uint32_t MODE_ALL_KINDS = 1;
  static constexpr std::uint32_t MODE_NO_FILE = 2;

  void log(std::ostream& arStream) const override;
  void parse(tessera_utilities::Configuration& arConfiguration) override;

  std::string mReportFile = OBSOLETE_PARAMETER;
  std::uint32_t mReportFileMode = 0;
  std::string mAnalyzeFile = OBSOLETE_PARAMETER;
  std::string mAnalyzeSerialization = OBSOLETE_PARAMETER;
  std::string mAnalyzePrint = OBSOLETE_PARAMETER;
  std::string mRepairJournal = OBSOLETE_PARAMETER;
  std::string mRepairSkipFailed = OBSOLETE_PARAMETER;
  std::string mRepairAccept = OBSOLETE_PARAMETER;
  std::string mRepairCancel = OBSOLETE_PARAMETER;
};

}  // namespace server_namespace

#endif
