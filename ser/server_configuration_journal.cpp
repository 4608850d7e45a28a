/*
 * Reads and logs the journal section, where the report file mode is the only typed value and the
 * other keys are obsolete strings, most of them handled through a table.
 */
#include "ser/server_configuration_journal.h"

#include "ser/server_configuration_values.h"

namespace server_namespace {

namespace {
// The obsolete keys that come after journal_reportFileMode.
ObsoleteKey<ConfigurationJournal> const sLaterKeys[] = {
    {"journal_analyzeFile", &ConfigurationJournal::mAnalyzeFile},
    {"journal_analyzeSerialization", &ConfigurationJournal::mAnalyzeSerialization},
    {"journal_analyzePrint", &ConfigurationJournal::mAnalyzePrint},
    {"journal_repairJournal", &ConfigurationJournal::mRepairJournal},
    {"journal_repairSkipFailed", &ConfigurationJournal::mRepairSkipFailed},
    {"journal_repairAccept", &ConfigurationJournal::mRepairAccept},
    {"journal_repairCancel", &ConfigurationJournal::mRepairCancel},
};
}  // namespace

void ConfigurationJournal::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "journal_reportFile", mReportFile);
  // The default 0 is neither MODE_ALL_KINDS nor MODE_NO_FILE, so it selects the default mode, as a
  // 7 would; no range is checked here.
  parseValue(arConfiguration, "journal_reportFileMode", std::uint32_t{0}, mReportFileMode);
  parseObsoleteKeys(arConfiguration, *this, sLaterKeys);
}

void ConfigurationJournal::log(std::ostream& arStream) const {
  // Stands outside the table because it comes before the mode in the output.
  logObsolete(arStream, "journal_reportFile", mReportFile);
  arStream << "journal_reportFileMode=" << mReportFileMode << "\n";
  logObsoleteKeys(arStream, *this, sLaterKeys);
}

}  // namespace server_namespace
