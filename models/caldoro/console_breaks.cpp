// Breaks by CTRL-C and the prompt the solver opens after them. The handlers
// record, nothing more; the prompt runs on the solver's thread.
#include <atomic>
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "console_facility.h"
#include "dsblock5.h"
#include "message_layer.h"

namespace {

// Counts CTRL-C breaks and, on the solver's thread, turns them into a prompt or a signal report.
// The handlers write only the flags and the time below; checkbreak_ reads them later, giving a
// pending signal precedence over counted breaks. A single break prints the status and lets the
// solve go on, while a double break opens the command loop. Handlers are installed only between
// armconsolefacility_ and disarmconsolefacility_, which share sArmed and the saved former
// disposition.
volatile sig_atomic_t sBreakCount = 0;
volatile sig_atomic_t sBreakSeen = 0;
volatile sig_atomic_t sDoubleBreak = 0;
volatile sig_atomic_t sPendingSignal = 0;
// Atomic because the handler writes it and it is wider than what sig_atomic_t is guaranteed to
// hold.
std::atomic<long long> sLastBreak{0};  // nanoseconds of the monotonic clock

bool sArmed = false;
struct sigaction sFormer;

long long sNow() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Puts a handler on SIGINT, only while a program has armed the facility.
void sInstall(void (*handler)(int)) {
  if (!sArmed) return;
  struct sigaction action;
  // Zeroed flags leave SA_RESTART off, so a signal can interrupt a blocking read; the command loop
  // takes a null result from fgets as quit.
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void sSay(const char* text) { reportmessage_(0, text); }

void sShowFlag(const char* description, bool on) {
  sSay(description);
  sSay(" = ");
  sSay(on ? " true\n" : "false\n");
}

// "log <flag> <value>": switches a bit of the flags record.
void sLoggingCommand(const char* line) {
  int32_t* flags = RuntimeFlags();
  if (flags == nullptr) return;
  // Accepts long and short forms. "log event true" skips "og" and the blank, finds 'e', skips the
  // rest of the word and reads 't', which sets bit 2 in word 1; "le 1" does the same.
  const char* p = line + 1;
  if (*p == 'o') ++p;
  if (*p == 'g') ++p;
  while (*p == ' ') ++p;
  struct Flag {
    char letter;
    int word;
    int bit;
    const char* description;
  };
  static const Flag kFlags[] = {{'e', 1, 2, "Write event status"},
                                {'n', 1, 0x8000, "Write dominating component in norm"},
                                {'s', 2, 1, "Allow inconsistent singular systems"},
                                {'i', 1, 128, "Write non linear iterations"},
                                {'d', 1, 256, "Write debug information for nonlinear"},
                                {'r', 1, 64, "Write results of solving nonlinear systems"}};
  const Flag* flag = nullptr;
  for (const Flag& f : kFlags)
    if (*p == f.letter) flag = &f;
  if (flag == nullptr) {
    sSay("Logging command: log event(le), log norm(ln), log singular(ls)=log and continue for singular systems\n");
    sSay(" log iterationsnonlinear(li), log debugnonlinear(ld), log resultnonlinear(lr)\n");
    sSay("How to use: log event true, log norm false, and log norm reset\n");
    return;
  }
  ++p;
  while (isalpha(static_cast<unsigned char>(*p))) ++p;
  while (*p == ' ' || *p == '=') ++p;
  // A reference into the flags record itself, so the change is in force as soon as the command is
  // read.
  int32_t& word = flags[flag->word];
  switch (*p) {
    case '1':
    case 't':
      word |= flag->bit;
      break;
    case '0':
    case 'f':
      word &= ~flag->bit;
      break;
    // Only the norm flag has counters to clear; the flag bits stay as they are.
    case 'r':
      sSay(flag->description);
      sSay(" was reset\n");
      if (flag->letter == 'n' && ConsoleState.normCounters != nullptr)
        for (int k = 0; k < ConsoleState.componentCount; ++k)
          ConsoleState.normCounters[k][0] = ConsoleState.normCounters[k][1] = ConsoleState.normCounters[k][2] = 0;
      return;
    // Without a known value nothing changes and the present setting is shown, so "le" alone works
    // as a query.
    default:
      break;
  }
  sShowFlag(flag->description, (word & flag->bit) != 0);
}

// The command loop; returns 0 to continue, 1 to stop the nonlinear solver.
int sCommandLoop(bool inside) {
  FILE* input = ConsoleState.input != nullptr ? ConsoleState.input : stdin;
  for (;;) {
    sSay(inside ? "Enter command: continue(c), quit(q), stop non-linear with diagnostics(s),\n"
                : "Enter command: continue(c), quit(q),\n");
    sSay(" log event(le), log norm(ln), log singular(ls)=log & allow singular systems\n");
    sSay(" log iterationsnonlinear(li), log debugnonlinear(ld), log resultnonlinear(lr)\n");
    sSay("Logging command syntax: log event true, log norm false, and log norm reset\n");
    char line[100];
    // End of input counts as quit, so a closed input cannot loop forever. Outside a nonlinear
    // solve there is nothing to stop, so 's' quits as well.
    const bool quit = fgets(line, sizeof line, input) == nullptr || line[0] == 'q' || (line[0] == 's' && !inside);
    if (quit) {
      signalreport_(SIGINT);
      return 1;  // only when the end routine came back
    }
    if (line[0] == 'c') return 0;
    if (line[0] == 's') return 1;
    if (line[0] == 'l') sLoggingCommand(line);
  }
}

}  // namespace

extern "C" {

void breakhandler_(int) {
  const long long now = sNow();
  // A break less than two seconds after the one before is a double break: 10.0 s and 11.5 s
  // qualify, while a further one at 14.0 s sets the flag back to false. sBreakSeen marks that an
  // earlier time exists.
  if (sBreakSeen)
    sDoubleBreak = now - sLastBreak.load() < 2000000000LL;
  else
    sBreakSeen = 1;
  sLastBreak.store(now);
  // The count stops at 5, and reaching it also leaves SIGINT pending, so repeated presses without
  // a prompt in between lead to the signal report at the next check.
  if (sBreakCount < 5) sBreakCount = sBreakCount + 1;
  if (sBreakCount > 4) sPendingSignal = SIGINT;
}

void signalhandler_(int signal) { sPendingSignal = signal; }

int consolebreakcount_(void) { return sBreakCount; }

int consolependingsignal_(void) { return sPendingSignal; }

int armconsolefacility_(void) {
  // Arming twice must not save breakhandler_ as the former disposition, or disarming could no
  // longer restore the program's own.
  if (sArmed) return 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = breakhandler_;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, &sFormer) != 0) return -1;
  sArmed = true;
  ConsoleState.interactive = 1;
  return 0;
}

void disarmconsolefacility_(void) {
  if (!sArmed) return;
  // The former disposition goes back before the flags are cleared, so that a later break cannot
  // count into them again.
  sigaction(SIGINT, &sFormer, nullptr);
  sArmed = false;
  ConsoleState.interactive = 0;
  sBreakCount = 0;
  sBreakSeen = 0;
  sDoubleBreak = 0;
  sPendingSignal = 0;
}

int checkbreak_(int evaluations, int n, const double* values, const char* const* names) {
  const int pending = sPendingSignal;
  if (pending != 0) {
    // Cleared before the report, so one signal is reported once even if the end routine returns.
    sPendingSignal = 0;
    signalreport_(pending);
    return 1;  // only when the end routine came back
  }
  if (sBreakCount <= 0) return 0;
  return nonlinearprompt_(evaluations, n, values, names);
}

int nonlinearprompt_(int evaluations, int n, const double* values, const char* const* names) {
  if (!ConsoleState.interactive) return 0;
  if (sBreakCount > 0) {
    // Two breaks counted since the last prompt also make a double break, however far apart they
    // came.
    sDoubleBreak = sDoubleBreak || sBreakCount > 1;
    sBreakCount = 0;
    sSay("\n\n");
    // The top bit marks a call from outside a nonlinear iteration: 12 is inside, while any
    // negative count is outside and has no iteration values to print.
    const bool inside = (static_cast<unsigned>(evaluations) & 0x80000000u) == 0;
    if (inside) {
      char text[100];
      snprintf(text, sizeof text, "In non-linear solver after %d function evaluations:\n", evaluations);
      sSay(text);
      if (n > 0 && values != nullptr) printnonlinearvalues_(n, values, names);
    }
    integrationstatistics_(3);
    if (sDoubleBreak) {
      sInstall(signalhandler_);
      // Continue and stop both return at once: SIGINT stays with signalhandler_.
      return sCommandLoop(inside);
    }
    sSay("Press CTRL-C twice to interrupt ostrevin.exe\n\n");
  }
  // Rearms the counting handler, which an earlier double break may have replaced with
  // signalhandler_.
  sInstall(breakhandler_);
  return 0;
}

}  // extern "C"
