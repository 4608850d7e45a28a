/*
 * Keeps a small file that tells the next start whether the last run ended in order. start() checks
 * the old file, replaces it and writes the first two lines; setPort() and setExitStatus() add one
 * line each and stop() adds the last. mLineCount holds how far the record has got, and the later
 * steps test it so that the lines keep their fixed order. A run that dies on the way leaves a
 * short file, which check() rejects at the first value it cannot read.
 */
#include "ser/server_guard_file.h"

#include <unistd.h>

#include "com/common_constants.h"
#include "com/common_exception.h"
#include "com/common_file_util.h"
#include "com/common_logger.h"

namespace server_namespace {

using tessera_utilities::Logger;

namespace {

// A value counts as read only when the stream is still good afterwards: a last value without
// its newline fails.
bool readValue(std::ifstream& arStream, long& arValue) {
  arStream >> arValue;
  return arStream.good();
}

}  // namespace

GuardFile::GuardFile() : GuardFile(tessera_utilities::Constants::GUARD_FILE) {}

GuardFile::GuardFile(std::string const& arFileName) : mFileName(arFileName), mLineCount(0) {}

GuardFile::~GuardFile() {
  if (mStream.is_open()) mStream.close();
}

// After an orderly run the file reads 1, pid, port, 0, 0. A run killed after setPort() leaves
// three lines, so the fourth read fails and start() goes no further. The pid and the port need
// only be readable; their values are not compared.
void GuardFile::check() {
  std::ifstream in(mFileName.c_str());
  if (!in.is_open()) TESSERA_THROW(ExitGuardOpenException, "Failed to open guard file for reading.");
  long value = 0;
  if (!readValue(in, value)) TESSERA_THROW(ExitGuardReadVersionException, "Failed to read version from guard file.");
  if (value != 1) TESSERA_THROW(ExitGuardValueVersionException, "Unsupported version. Version was " << value << ".");
  if (!readValue(in, value)) TESSERA_THROW(ExitReadPIdException, "Failed to read pid from guard file.");
  if (!readValue(in, value)) TESSERA_THROW(ExitReadPortException, "Failed to read port from guard file.");
  if (!readValue(in, value)) TESSERA_THROW(ExitReadStatusException, "Failed to read exit status from guard file.");
  if (value != 0) TESSERA_THROW(ExitStatusValueException, "Exit status not ok. Status was " << value << ".");
  if (!readValue(in, value)) TESSERA_THROW(EndReadStatusException, "Failed to read end status from guard file.");
  if (value != 0) TESSERA_THROW(EndStatusValueException, "End status not ok. Status was " << value << ".");
}

// The flush hands the line to the system at once, so it outlives a crash of the process. A failure
// shows only in the stream state, which the callers must test.
void GuardFile::writeLine(long aValue) {
  mStream << aValue << '\n';
  mStream.flush();
}

void GuardFile::start() {
  long const pid = static_cast<long>(::getpid());
  // Must come before the open below, because trunc erases the old record. When check() throws, the
  // old file stays as it was and the next start meets it again.
  if (tessera_utilities::File::exists(mFileName, tessera_utilities::File::ON_ERROR_REPORT)) check();
  mStream.open(mFileName.c_str(), std::ios::out | std::ios::trunc);
  if (!mStream.is_open()) TESSERA_THROW(ExitGuardOpenWriteException, "Failed to open guard file for writing.");
  writeLine(1);
  if (!mStream.good()) TESSERA_THROW(ExitGuardWriteVersionException, "Failed to write version to guard file.");
  writeLine(pid);
  if (!mStream.good()) TESSERA_THROW(ExitGuardWritePidException, "Failed to write pid to guard file.");
  mLineCount = 2;
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Wrote pid to guard file. pid=" << pid);
}

void GuardFile::setPort(int aPort) {
  if (mLineCount != 2) {
    TESSERA_THROW(ThrowException, "Guard file line count error in setPort. count=" << mLineCount);
  }
  writeLine(aPort);
  if (!mStream.good()) TESSERA_THROW(ExitGuardWritePortException, "Failed to write port to guard file. port=" << aPort);
  mLineCount = 3;
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Wrote port to guard file. port=" << aPort);
}

void GuardFile::setExitStatus(int aStatus) {
  // From two lines, setPort(0) moves the count to 3, so the status still lands on line four. A
  // second status finds the count at 4 and throws.
  if (mLineCount == 2) setPort(0);
  if (mLineCount != 3) {
    TESSERA_THROW(ThrowException,
                  "Guard file line count error in setExitStatus. count=" << mLineCount << " status" << aStatus);
  }
  writeLine(aStatus);
  if (!mStream.good()) {
    TESSERA_THROW(ExitGuardWriteStatusException, "Failed to write exit status to guard file. status=" << aStatus);
  }
  mLineCount = 4;
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Wrote exit status to guard file. status=" << aStatus);
}

void GuardFile::stop() {
  try {
    switch (mLineCount) {
      case 2:
      case 3:
        // No exit status was recorded, so the shutdown was not completed: -1 makes check() refuse
        // the next start.
        setExitStatus(-1);
        writeLine(0);
        break;
      case 4:
        writeLine(0);
        break;
      default:
        TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Guard file line count error in stop. count=" << mLineCount);
        break;
    }
    if (mStream.is_open() && mStream.fail()) {
      TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Failed to write end status to guard file.");
    }
  } catch (...) {
    // setPort and setExitStatus logged their failure
  }
  ++mLineCount;
  if (mStream.is_open()) mStream.close();
  TESSERA_LOG(Logger::PACKAGE_MAIN, LM_CRITICAL, "Wrote end status to guard file. Guard file closed.");
}

}  // namespace server_namespace
