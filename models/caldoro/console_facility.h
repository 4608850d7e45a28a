// The dormant console facility of the unit: a break counter for CTRL-C, the
// prompt the nonlinear solver opens after breaks, the report of a fatal
// signal with the status files, and the statistics report of an integration
// run. Nothing in the unit arms it: no handler is installed unless a program
// calls armconsolefacility_, and then the handlers only record the signal;
// every report runs later, on the solver's thread, from checkbreak_.
#ifndef MODELS_CALDORO_CONSOLE_FACILITY_H
#define MODELS_CALDORO_CONSOLE_FACILITY_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConsoleRecord ConsoleRecord;
typedef void (*ConsoleBlockRoutine)(int code, ConsoleRecord *record, double **tables);

// What the facility reads and writes of a program that arms it.
struct ConsoleRecord {
  int interactive;            // the prompt may open
  FILE *input;                // command lines; null: standard input
  int timeEventWarningOff;
  int gridMode;               // 4 and 5: runs forever under control of the model or a realtime interface
  int sharedMemoryMode;
  long memoryKey;
  long resultPoints, gridIntervals, steps;
  long fEvaluations, hEvaluations, jacobianEvaluations;
  int fEvaluationSwitch, hEvaluationSwitch;
  long modelTimeEvents, inputTimeEvents, stateEvents, stepEvents, maxOrder;
  long pendingH, pendingJacobian, pendingSteps;  // added to the totals when a run ends
  double startTime, currentTime, cpuSeconds;
  double minStep, maxStep, noMinimumMark;
  char methodName[9];          // blank-padded
  char methodDescription[133];
  char nodeName[9];
  int runState;                // 0 running, 1 finished, 2 stopped before the stop time
  int statisticsStarted;
  int blockNumber;             // the model block, 1
  double *blockTables[3];
  int blockRoutineCount;
  ConsoleBlockRoutine blockRoutine;
  int componentCount;
  long (*normCounters)[3];     // limit stepsize, dominate error, exceeds 10% of error
  const char *const *componentNames;
  int resultOutput, resultWriting;
  void *resultBuffers[2];      // freed with free()
  int (*closeResults)(void);   // nonzero when closing the result file failed
  const char *sharedMessage;
  long integratorCounters[9];
};
extern ConsoleRecord ConsoleState;

typedef struct BlockProfile {
  int calls;
  double minimum, maximum, total;  // seconds
  char name[32];
} BlockProfile;
extern int ProfileBlockCount;
extern BlockProfile *ProfileBlocks;

// The solver's check: 0 to go on, nonzero to stop the solve. evaluations has
// its top bit set outside a nonlinear iteration.
int checkbreak_(int evaluations, int n, const double *values, const char *const *names);
int nonlinearprompt_(int evaluations, int n, const double *values, const char *const *names);
// Signal handlers: they only record the signal.
void breakhandler_(int signal);
void signalhandler_(int signal);
// The fatal-signal report: model block, results, statistics, message, status
// files, then the end of the process through the end routine.
void signalreport_(int signal);
void integrationstatistics_(int mode);
void writestatusfile_(int status);
void dsblockdispatch_(int blockNumber, int code, int *result);
// Seconds since the timer start; 0 restarts the timer and returns 0.
double consoletimer_(int mode);

// Installs breakhandler_ for SIGINT and sets the interactive switch; undone
// by disarmconsolefacility_, which puts the former disposition back.
int armconsolefacility_(void);
void disarmconsolefacility_(void);
// Breaks counted since the last prompt, and a signal waiting for its report.
int consolebreakcount_(void);
int consolependingsignal_(void);
// How the fatal-signal report ends the process (default: exit); tests
// replace it. Null restores the default.
typedef void (*ConsoleEndRoutine)(int status);
void setconsoleendroutine_(ConsoleEndRoutine routine);
void consoleend_(int status);

#ifdef __cplusplus
}
#endif

#endif
