// The statistics report of an integration run: start line, end or probe line,
// event warnings, dominating components, counters and the block profile.
#include <stdio.h>
#include <string.h>

#include "console_facility.h"
#include "dsblock5.h"
#include "message_layer.h"

namespace {

// Formats in the "C" locale and reports as plain output.
template <typename... Values>
void sPrint(const char* format, Values... values) {
  char text[600];
  snprintf_c(text, sizeof text, format, values...);
  reportmessage_(0, text);
}

// A blank-padded field without its trailing blanks.
void sTrimmed(char* out, size_t size, const char* field, size_t width) {
  size_t n = 0;
  // The test n + 1 < size keeps a byte for the NUL. An eight-character field "ABC     " becomes
  // "ABC", and a field of blanks becomes the empty text.
  while (n < width && n + 1 < size && field[n] != '\0') {
    out[n] = field[n];
    ++n;
  }
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = '\0';
}

// Gives the column width for a counter: 0 and 9 need 1, 1000 needs 4. A minus sign is not counted;
// the callers pass maxima that start at 0.
int sDigits(long value) {
  int digits = 1;
  for (long v = value < 0 ? -value : value; v >= 10; v /= 10) ++digits;
  return digits;
}

// At most one warning is printed, and many state events hide the other two. Runs of 20 steps or
// fewer give none, since the shares would mean little. With 200 steps, 21 state events warn and 20
// do not; for time or input events the limit is 18.2, so 19 warn.
void sEventWarnings(const ConsoleRecord& c, int mode) {
  const char* hint = mode == 3
                         ? "Enable logging of events by pressing ctrl-c twice and then: log event true\ncontinue"
                         : "Enable logging of event in Simulation/Setup/Debug/Events during simulation";
  const double steps = static_cast<double>(c.steps);
  if (c.stateEvents > 0.1 * steps && c.steps > 20) {
    sPrint("  WARNING: You have many state events. It might be due to chattering.\n  %s\n", hint);
  } else if (!c.timeEventWarningOff) {
    if (c.modelTimeEvents > 0.091 * steps && c.steps > 20)
      sPrint("  WARNING: You have many time events. This is probably due to fast sampling.\n  %s\n", hint);
    else if (c.inputTimeEvents > 0.091 * steps && c.steps > 20)
      sPrint("%s", "  WARNING: You have many input events. This is probably due to fast sampling of input.\n  If you "
                   "have smooth input please contact Lorvane.\n");
  }
}

void sDominatingComponents(const ConsoleRecord& c) {
  const int32_t* flags = RuntimeFlags();
  if (flags == nullptr || !(flags[kIntInfoFlags] & 0x8000) || c.normCounters == nullptr) return;
  long largest[3] = {0, 0, 0};
  // A first pass finds the largest value of each column, because the widths must be known before
  // the first row is printed for the columns to line up.
  for (int k = 0; k < c.componentCount; ++k)
    for (int i = 0; i < 3; ++i)
      if (c.normCounters[k][i] > largest[i]) largest[i] = c.normCounters[k][i];
  bool header = false;
  for (int k = 0; k < c.componentCount; ++k) {
    const long* n = c.normCounters[k];
    // Components that never limited a step or the error are left out. The header waits for the
    // first row that is shown, so a run without such components prints nothing here.
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
    if (!header) reportmessage_(0, "  Limit stepsize, Dominate error, Exceeds 10% of error Component (#number)\n");
    header = true;
    char line[300];
    snprintf(line, sizeof line, "  %*ld %*ld %*ld %.100s (#%3d) ", sDigits(largest[0]), n[0], sDigits(largest[1]),
             n[1], sDigits(largest[2]), n[2],
             c.componentNames != nullptr && c.componentNames[k] != nullptr ? c.componentNames[k] : "", k + 1);
    ModelicaMessage(line);
  }
}

void sBlockProfile() {
  if (ProfileBlocks == nullptr || ProfileBlockCount <= 0) return;
  long calls = 0;
  // A negative value means that no called block has been seen yet. The smallest minimum of all
  // called blocks is then taken as the cost of the measurement itself.
  double overhead = -1.0;
  for (int b = 0; b < ProfileBlockCount; ++b) {
    calls += ProfileBlocks[b].calls;
    if (ProfileBlocks[b].calls > 0 && (overhead < 0 || ProfileBlocks[b].minimum < overhead))
      overhead = ProfileBlocks[b].minimum;
  }
  // Without any call the overhead would still be -1 and would spoil the figures below.
  if (calls <= 0) return;
  sPrint("\nProfiling information for the blocks.\nEstimated overhead per call %11.2f[us] total %12.3f[s]\nthe "
         "estimated overhead has been subtracted below.\nName of block   , Block, Total CPU[s], Mean[us]    ( "
         "Min[us]    to Max[us]    ),   Called\n",
         overhead * 1e6, overhead * static_cast<double>(calls));
  for (int b = 0; b < ProfileBlockCount; ++b) {
    const BlockProfile& p = ProfileBlocks[b];
    if (p.calls <= 0) continue;
    // The overhead is removed once per call. With 1000 calls, a total of 0.005 s and an overhead
    // of 2 us, 0.003 s remain, which is a mean of 3 us. The block that supplied the overhead shows
    // a minimum of 0.
    const double total = p.total - p.calls * overhead;
    sPrint("%-16.16s: %5d, %12.3f, %11.2f (%11.2f to %11.2f), %8d\n", p.name, b + 1, total, total / p.calls * 1e6,
           (p.minimum - overhead) * 1e6, (p.maximum - overhead) * 1e6, p.calls);
  }
}

}  // namespace

// Mode 0 opens a run and must come before the others, since it starts the timer they read. Modes 1
// and 2 close the run, mode 3 reports in between without changing the run state, and any other
// mode does nothing. Modes 1 to 3 share the long report at the end.
extern "C" void integrationstatistics_(int mode) {
  ConsoleRecord& c = ConsoleState;
  if (mode == 0) {
    char method[16], description[140];
    sTrimmed(method, sizeof method, c.methodName, 8);
    sTrimmed(description, sizeof description, c.methodDescription, 132);
    sPrint("\nIntegration started at T = %.10g using integration method %s\n(%s)\n", c.startTime, method, description);
    if (c.gridMode == 4) sPrint("%s", "   Integration runs forever under control of model (grid = 4)\n");
    if (c.gridMode == 5) {
      sPrint("%s", "   Integration runs forever under control of\n   realtime interface (grid = 5)\n");
      if (c.sharedMemoryMode == 0)
        sPrint("%s", "   There is no process communication/shared memory (shared = 0)\n");
      else if (c.sharedMemoryMode == 1)
        sPrint("%s", "   Using hardware clock, but no process communication (shared = 1)\n");
      else
        sPrint("   Process communication takes place via shared memory (memkey = %ld)\n", c.memoryKey);
    }
    // Started after the opening texts, so that printing them is not counted as integration time.
    consoletimer_(0);
    c.statisticsStarted = 1;
    return;
  }
  if (mode == 1 || mode == 2) {
    // Grid modes 4 and 5 run forever and have no stop time to miss, so their end counts as
    // successful even when mode 2 reports it.
    const bool finished = mode == 1 || c.gridMode > 3;
    c.runState = finished ? 1 : 2;
    c.hEvaluations += c.pendingH;
    c.jacobianEvaluations += c.pendingJacobian;
    c.steps += c.pendingSteps;
    // The pending counts are cleared once added, so a second closing call does not count them
    // twice. The sums must be complete before sEventWarnings compares events with steps. A probe
    // leaves the pending counts where they are.
    c.pendingH = c.pendingJacobian = c.pendingSteps = 0;
    if (finished)
      sPrint("Integration terminated successfully at T = %.10g\n", c.currentTime);
    else
      sPrint("Integration terminated before reaching \"StopTime\" at T = %.3g\n", c.currentTime);
  } else if (mode == 3) {
    sPrint("Integration status probed at T = %.10g\n", c.currentTime);
  } else {
    return;
  }
  sEventWarnings(c, mode);
  sDominatingComponents(c);
  // The argument 1 asks consoletimer_ for the elapsed seconds; it is unrelated to the mode of this
  // report.
  c.cpuSeconds = consoletimer_(1);
  char node[16];
  sTrimmed(node, sizeof node, c.nodeName, 8);
  // A node name that is empty, starts with a blank or starts with "++++" counts as not set, and
  // the line is printed without it.
  if (strncmp(c.nodeName, "++++", 4) != 0 && c.nodeName[0] != ' ' && c.nodeName[0] != '\0')
    sPrint("   CPU-time for integration      : %.3g seconds on node %s\n", c.cpuSeconds, node);
  else
    sPrint("   CPU-time for integration      : %.3g seconds\n", c.cpuSeconds);
  // Guards the division; a run without grid intervals has no time per interval.
  if (c.gridIntervals > 0)
    sPrint("   CPU-time for one GRID interval: %.3g milli-seconds\n",
           c.cpuSeconds * 1000.0 / static_cast<double>(c.gridIntervals));
  sPrint("   Number of result points       : %ld\n", c.resultPoints);
  // The grid has one point more than it has intervals: 500 intervals have 501 points.
  sPrint("   Number of GRID   points       : %ld\n", c.gridIntervals + 1);
  sPrint("   Number of (successful) steps  : %ld\n", c.steps);
  if (c.fEvaluationSwitch > 0) {
    sPrint("   Number of F-evaluations       : %ld\n", c.fEvaluations);
    sPrint("   Number of Jacobian-evaluations: %ld\n", c.jacobianEvaluations);
  }
  if (c.hEvaluationSwitch > 0) sPrint("   Number of H-evaluations       : %ld\n", c.hEvaluations);
  sPrint("   Number of (model) time events : %ld\n", c.modelTimeEvents);
  sPrint("   Number of (U) time events     : %ld\n", c.inputTimeEvents);
  sPrint("   Number of state    events     : %ld\n", c.stateEvents);
  sPrint("   Number of step     events     : %ld\n", c.stepEvents);
  // The negated comparison holds for a NaN as well as for a minimum that never fell below its
  // starting mark; both are shown as 0.
  if (!(c.minStep < c.noMinimumMark)) c.minStep = 0.0;
  sPrint("   Minimum integration stepsize  : %.3g\n", c.minStep);
  sPrint("   Maximum integration stepsize  : %.3g\n", c.maxStep);
  sPrint("   Maximum integration order     : %ld\n", c.maxOrder);
  sBlockProfile();
}
