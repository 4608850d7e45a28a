/*
 * Builds the server's file names and loads the tail data during static initialisation, before
 * main. Explicit priorities fix the order across source files: the names come first, then the
 * object that reads the tail file and publishes its data through Constants::TAIL_DATA. If that
 * read throws one of the server's own exceptions, the process ends here and main is not reached.
 */
#include "com/common_constants.h"

#include <cstdlib>
#include <iostream>

#include "com/common_exception.h"

// Foundation statics come before every other static of the server, so that
// components may use the names in their own static initialisation.
#define TESSERA_EARLY_NAMES __attribute__((init_priority(1010)))
// A lower number is initialised earlier, so this has to stay above the priority of the names for
// them to be ready when the tail file is read.
#define TESSERA_EARLY_TAIL __attribute__((init_priority(1020)))

namespace tessera_utilities {

// Objects of equal priority in one source file are initialised in the order of their definitions,
// so the prefix and suffix must stay above the names joined from them. LOG_FILE becomes
// "tessera.log.tessera".
std::string const Constants::TESSERA_PREFIX TESSERA_EARLY_NAMES = "tessera.";
std::string const Constants::TESSERA_SUFFIX TESSERA_EARLY_NAMES = ".tessera";
std::string const Constants::LOG_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "log" + TESSERA_SUFFIX;
std::string const Constants::CONFIG_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "config" + TESSERA_SUFFIX;
std::string const Constants::GUARD_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "guard" + TESSERA_SUFFIX;
std::string const Constants::IGNORE_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "ignore" + TESSERA_SUFFIX;
std::string const Constants::JOURNAL_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "journal" + TESSERA_SUFFIX;
std::string const Constants::ANALYZE_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "analyze" + TESSERA_SUFFIX;
std::string const Constants::TAIL_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "tail" + TESSERA_SUFFIX;
std::string const Constants::PAGE_FILE_INFIX TESSERA_EARLY_NAMES = "page";
std::string const Constants::CLUSTER_FOLDER_HEAD TESSERA_EARLY_NAMES = TESSERA_PREFIX + "headClusters" + TESSERA_SUFFIX;
std::string const Constants::CLUSTER_FOLDER_TAIL TESSERA_EARLY_NAMES = TESSERA_PREFIX + "tailClusters" + TESSERA_SUFFIX;
std::string const Constants::PCCS_FILE TESSERA_EARLY_NAMES = TESSERA_PREFIX + "dumpChangeSets" + TESSERA_SUFFIX;
// This and the next one are endings to be appended to another name, so they start with a dot and
// leave out the prefix.
std::string const Constants::PCCC_SUFFIX TESSERA_EARLY_NAMES = ".dumpCompressedCluster" + TESSERA_SUFFIX;
std::string const Constants::PCEV_SUFFIX TESSERA_EARLY_NAMES = ".dumpExternalValue" + TESSERA_SUFFIX;

namespace {

// An unreadable tail file ends the process with its error class and one line on standard error.
struct TailDataInitialization {
  local_management::TailFile::Data mData;
  TailDataInitialization() {
    // Zero stands for a read without an exception, so the code below acts only on a nonzero class.
    int errorClass = 0;
    std::string message;
    try {
      local_management::TailFile::readTailFile(mData);
    } catch (AbstractException const& e) {
      errorClass = e.getErrorClass();
      // The text is copied because what() points into the exception, which is gone after the
      // handler.
      message = e.what();
    }
    if (errorClass != 0) {
      std::cerr << "Exiting because class " << errorClass << " application exception was thrown: " << message
                << std::endl;
      std::exit(errorClass);
    }
    // The pointer refers to a member of the static object below, so the data lives until static
    // destruction.
    Constants::TAIL_DATA = &mData;
  }
};

}  // namespace

// A null pointer constant is set before any constructor runs, so this definition does not wipe the
// address stored by the earlier-priority object, although it has no priority itself.
local_management::TailFile::Data* Constants::TAIL_DATA = nullptr;

namespace {

// Defining this object is what triggers the read; nothing else needs to refer to it.
TailDataInitialization sTailDataInitialization TESSERA_EARLY_TAIL;

}  // namespace

}  // namespace tessera_utilities

namespace tessera_enumerations {

// These lists share the priority of the names, so static objects with default priority can already
// use them.
std::vector<std::string> const Id::variableTypes TESSERA_EARLY_NAMES = {
    "Boolean", "Byte", "Integer32", "Integer64", "Real32", "Real64", "String", "Id"};
std::vector<std::string> const Id::variableTraits TESSERA_EARLY_NAMES = {"ConstantScalar", "StaticScalar",
                                                                         "StaticVector", "DynamicVector"};

}  // namespace tessera_enumerations
