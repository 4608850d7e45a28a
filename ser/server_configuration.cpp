/*
 * Reads the configuration file and lets each section pick its own keys from it, then writes the
 * values out as text. Constructing it only stores the file name; the sections hold their defaults
 * until parse is called.
 */
#include "ser/server_configuration.h"

#include <exception>
#include <sstream>

#include "com/common_configuration.h"
#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_logger.h"

namespace server_namespace {

Configuration::Configuration() : Configuration(tessera_utilities::Constants::CONFIG_FILE) {}

Configuration::Configuration(std::string const& arFileName) : mFileName(arFileName) {}

void Configuration::parse() {
  // Sections are filled one after another, so when one throws, those before it keep their new
  // values and those after it their old ones.
  try {
    tessera_utilities::Configuration file;
    file.read(mFileName);
    mCommon.parse(file);
    mPage.parse(file);
    mData.parse(file);
    mParent.parse(file);
    mJournal.parse(file);
    mTest.parse(file);
  } catch (std::exception const& e) {
    TESSERA_THROW(ParseException, "Error in parsing configuration file. " << e.what());
  } catch (...) {
    // What is not a std::exception has no message to pass on.
    TESSERA_THROW(ParseException, "Exception while parsing configuration file.");
  }
}

void Configuration::log(std::ostream& arStream) const {
  mCommon.log(arStream);
  mPage.log(arStream);
  mData.log(arStream);
  mParent.log(arStream);
  mJournal.log(arStream);
}

void Configuration::log() const {
  std::ostringstream text;
  text << "Configuration values are:\n";
  log(text);
  tessera_utilities::Logger::log(tessera_utilities::Logger::PACKAGE_MAIN, LM_CRITICAL, text, __FILE__, __LINE__);
}

}  // namespace server_namespace
