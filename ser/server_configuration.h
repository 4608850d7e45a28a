#ifndef TESSERA_SER_SERVER_CONFIGURATION_H
#define TESSERA_SER_SERVER_CONFIGURATION_H

#include <ostream>
#include <string>

#include "ser/server_configuration_common.h"
#include "ser/server_configuration_data.h"
#include "ser/server_configuration_journal.h"
#include "ser/server_configuration_page.h"
#include "ser/server_configuration_parent.h"
#include "ser/server_configuration_section.h"
#include "ser/server_test_configuration.h"

namespace server_namespace {

// Sections without keys of their own.
class ConfigurationUndo : public ConfigurationI {};
class ConfigurationLocal : public ConfigurationI {};

// The server's configuration file, parsed into its sections.
class Configuration {
public:
  // Reads Constants::CONFIG_FILE.
  Configuration();
  explicit Configuration(std::string const& arFileName);

  // Reads the file and parses every section; any failure is thrown as ParseException.
  void parse();
  // Logs every value as one record (package main, critical).
  void log() const;
  // The lines of every section except the test switches.
  void log(std::ostream& arStream) const;

  std::string mFileName;
  TestConfiguration mTest;
  ConfigurationCommon mCommon;
  ConfigurationPage mPage;
  ConfigurationData mData;
  ConfigurationParent mParent;
  ConfigurationUndo mUndo;
  ConfigurationLocal mLocal;
  ConfigurationJournal mJournal;
};

}  // namespace server_namespace

#endif
