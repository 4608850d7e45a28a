// The report of a fatal signal, the status files and the call of the model
// block on the way out. All of it runs synchronously, never in a handler.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "console_facility.h"
#include "dsblock5.h"
#include "message_layer.h"

extern "C" {
ConsoleRecord ConsoleState = {};
int ProfileBlockCount = 0;
BlockProfile* ProfileBlocks = nullptr;
}

namespace {

void sExit(int status) { exit(status); }

// Never null: setconsoleendroutine_ turns a null pointer back into sExit, so consoleend_ and
// signalreport_ call it without a test.
ConsoleEndRoutine sEnd = sExit;
// There is one start time for all callers, so any later consoletimer_(0) restarts the measurement
// for everyone.
double sTimerStart = 0.0;

// The text continues the line "terminated since signal N raised", so each case brings its own
// punctuation and closing newline.
const char* sSignalText(int signal) {
  switch (signal) {
    case 2: return " (= SIGINT; <CTRL> C).\n";
    case 4: return " (= SIGILL; illegal machine code).\n";
    case 8: return "\n(= SIGFPE; floating point exception, e.g. division by zero).\n";
    case 11: return " (= SIGSEGV; illegal storage access).\n";
    case 15: return " (= SIGTERM; kill <process-ID>).\n";
    default: return ".\n";
  }
}

// Writes the text and a newline to a new file, trying up to 100 times.
void sWriteFile(const char* name, const char* text) {
  // The attempts follow each other without a pause. If all of them fail, the function returns
  // without telling the caller.
  for (int attempt = 0; attempt < 100; ++attempt) {
    FILE* file = fopen(name, "w");
    if (file == nullptr) continue;
    fprintf(file, "%s\n", text);
    fclose(file);
    return;
  }
}

}  // namespace

extern "C" {

void setconsoleendroutine_(ConsoleEndRoutine routine) { sEnd = routine != nullptr ? routine : sExit; }

void consoleend_(int status) { sEnd(status); }

double consoletimer_(int mode) {
  if (mode == 0) {
    sTimerStart = CpuClock();
    return 0.0;
  }
  return (CpuClock() - sTimerStart) / 1000.0;
}

// Only status 1 counts as success; any other value, such as the 0 from signalreport_, writes the
// failure pair.
void writestatusfile_(int status) {
  const char* text = status == 1 ? "Finished\n" : "Failed\n";
  sWriteFile(status == 1 ? "success." : "failure.", text);
  sWriteFile("status.", text);
}

void dsblockdispatch_(int blockNumber, int code, int* result) {
  *result = 0;
  if (blockNumber != 1) {
    // Code 101 has no template of its own, so dserru_ reports it as "wrong error number 101";
    // level 1 makes it an error.
    blockerror_(101, 1, nullptr, 0, nullptr, 0, nullptr, 0, 0);
    *result = 999;
    return;
  }
  if (ConsoleState.blockRoutineCount < 2 || ConsoleState.blockRoutine == nullptr)
    resetworkarrays_();
  else
    ConsoleState.blockRoutine(code, &ConsoleState, ConsoleState.blockTables);
}

// The order matters: the model call, the results and the statistics can still report, so the error
// stream is closed after the last message, and the end routine, which may not return, comes last.
void signalreport_(int signal) {
  ConsoleRecord& c = ConsoleState;
  reportmessage_(0, "\n");
  int result = 0;
  dsblockdispatch_(c.blockNumber, c.runState != 0 ? 3 : 0, &result);
  if (c.resultOutput) {
    // The loop variable is a reference so that the null lands in the record itself; a later free
    // of the same slot then does nothing.
    for (void*& buffer : c.resultBuffers) {
      free(buffer);
      buffer = nullptr;
    }
    if (c.resultWriting && c.closeResults != nullptr && c.closeResults() != 0)
      reportmessage_(2, c.sharedMessage != nullptr ? c.sharedMessage : "");
    for (long& counter : c.integratorCounters) counter = 0;
  }
  // Only a run whose start was reported has a valid timer start, hence the test before asking for
  // the final statistics.
  if (c.statisticsStarted) integrationstatistics_(2);

  const char* label = RuntimeGlobals.label != nullptr ? RuntimeGlobals.label : "";
  char message[1200];
  int n = snprintf(message, sizeof message, "\n%s terminated since signal %d raised%s", label, signal,
                   sSignalText(signal));
  // snprintf returns the length it wanted, even when the text was cut. Without the size test,
  // message + n could point past the buffer and the remaining size would wrap around.
  if (n > 0 && (signal == 4 || signal == 8 || signal == 11) && static_cast<size_t>(n) < sizeof message)
    n += snprintf(message + n, sizeof message - static_cast<size_t>(n),
                  "If you want to figure out the statement which raised this exception,\nset integrator parameter "
                  "\"fexcep=0\" in the ostrevin input file\n(default name = \"dsin.txt\"). When ostrevin is run "
                  "again, it crashes\nand you can inquire a traceback (e.g. on Unix by command \"dbx %s\").\n",
                  label);
  reportmessage_(0, n > 0 ? message : "\nostrevin terminated since a signal was raised.\n");
  if (RuntimeGlobals.errorStream != nullptr && RuntimeGlobals.errorStream != stderr &&
      RuntimeGlobals.errorStream != stdout)
    fclose(RuntimeGlobals.errorStream);
  // Cleared so that nothing writes later to the closed stream.
  RuntimeGlobals.errorStream = nullptr;
  writestatusfile_(0);
  sEnd(2);
}

}  // extern "C"
