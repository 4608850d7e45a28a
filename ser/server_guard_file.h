#ifndef TESSERA_SER_SERVER_GUARD_FILE_H
#define TESSERA_SER_SERVER_GUARD_FILE_H

#include <fstream>
#include <string>

namespace server_namespace {

// The record of one run in the working directory: version, process id, port, exit status and
// end status, one decimal number per line, each line flushed when written. start() refuses to
// run over the file of a run that did not end in order.
class GuardFile {
public:
  GuardFile();
  explicit GuardFile(std::string const& arFileName);
  ~GuardFile();
  GuardFile(GuardFile const&) = delete;
  GuardFile& operator=(GuardFile const&) = delete;

  // Checks the previous run's file, then writes the version and the process id.
  void start();
  void setPort(int aPort);
  // Writes the port 0 first when no port was written.
  void setExitStatus(int aStatus);
  // Completes the missing lines, writes the end status and closes; never throws.
  void stop();

  int getLineCount() const { return mLineCount; }

private:
  void check();
  void writeLine(long aValue);

  std::string mFileName;
  std::ofstream mStream;
  int mLineCount;
};

}  // namespace server_namespace

#endif
