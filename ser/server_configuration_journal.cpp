#include "ser/server_configuration_journal.h"

#include "ser/server_configuration_values.h"

namespace server_namespace {

void ConfigurationJournal::parse(tessera_utilities::Configuration& arConfiguration) {
  parseObsolete(arConfiguration, "journal_reportFile", mReportFile);
  parseValue(arConfiguration, "journal_reportFileMode", std::uint32_t{0}, mReportFileMode);
  parseObsolete(arConfiguration, "journal_analyzeFile", mAnalyzeFile);
  parseObsolete(arConfiguration, "journal_analyzeSerialization", mAnalyzeSerialization);
  parseObsolete(arConfiguration, "journal_analyzePrint", mAnalyzePrint);
  parseObsolete(arConfiguration, "journal_repairJournal", mRepairJournal);
  parseObsolete(arConfiguration, "journal_repairSkipFailed", mRepairSkipFailed);
  parseObsolete(arConfiguration, "journal_repairAccept", mRepairAccept);
  parseObsolete(arConfiguration, "journal_repairCancel", mRepairCancel);
}

void ConfigurationJournal::log(std::ostream& arStream) const {
  logObsolete(arStream, "journal_reportFile", mReportFile);
  arStream << "journal_reportFileMode=" << mReportFileMode << "\n";
  logObsolete(arStream, "journal_analyzeFile", mAnalyzeFile);
  logObsolete(arStream, "journal_analyzeSerialization", mAnalyzeSerialization);
  logObsolete(arStream, "journal_analyzePrint", mAnalyzePrint);
  logObsolete(arStream, "journal_repairJournal", mRepairJournal);
  logObsolete(arStream, "journal_repairSkipFailed", mRepairSkipFailed);
  logObsolete(arStream, "journal_repairAccept", mRepairAccept);
  logObsolete(arStream, "journal_repairCancel", mRepairCancel);
}

}  // namespace server_namespace
