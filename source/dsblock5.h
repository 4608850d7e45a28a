// Model call protocol: the arguments of dsblock_, the info blocks, the driver's
// process-wide variables and the routines every generated model provides.
// Generated model code includes this header (it pulls in the runtime services).
#ifndef SOURCE_DSBLOCK5_H
#define SOURCE_DSBLOCK5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Info blocks: the instance owns 4 doubles and 11 ints.
typedef double RealInfoBlock;
typedef int32_t IntInfoBlock;
enum { kRealInfoSize = 4, kIntInfoSize = 11 };
enum RealInfoElement {
  kRealInfoUnused = 0,
  kRealInfoStepFactor = 1,
  kRealInfoNextTimeEvent = 2,
  kRealInfoTimeScale = 3
};
enum IntInfoElement {
  kIntInfoHistoryMode = 0,
  kIntInfoFlags = 1,
  kIntInfoJacobian = 3,
  kIntInfoCosimCleared = 4,
  kIntInfoInline = 5,
  kIntInfoStepEvent = 6,
  kIntInfoParameterCount = 8,
  kIntInfoEventCall = 9
};
// Bits of the flags word (intinfo[1]).
enum { kFlagVerbose = 0x2, kFlagVerboseInitial = 0x4, kFlagNoMessages = 0x400 };

// Demand levels.
enum Demand {
  kDemandInitial = 0,
  kDemandOutputs = 1,
  kDemandDerivatives = 2,
  kDemandAuxiliaries = 3,
  kDemandIndicators = 4,
  kDemandEvent = 5,
  kDemandEvent7 = 7
};

// Values of callPhase.
enum CallPhase {
  kCallPhaseNone = 0,
  kCallPhaseInitial = 2,
  kCallPhaseIterating = 3,
  kCallPhaseExitInit = 4,
  kCallPhaseNormal = 5,
  kCallPhaseReset = -1
};

// QiErr codes besides 0 and the model failures 1..4.
enum {
  kQiErrHomotopyStep = -996,
  kQiErrHomotopyStart = -997,
  kQiErrFailureRequest = -998,
  kQiErrTerminated = -999
};

// The 17 model-call arguments, in order, as one parameter list and as the
// matching argument list: void f(ModelCallArguments) { g(ModelCallPass); }
#define ModelCallArguments                                                                          \
  int *demand, int *computedLevel, double *time, double *states, double *unused5, double *inputs,   \
      double *parameters, double *unused8, double *unused9, double *derivatives, double *outputs,   \
      double *auxiliaries, double *crossings, RealInfoBlock *realinfo, IntInfoBlock *intinfo,       \
      char **strings, int *QiErr
#define ModelCallPass                                                                               \
  demand, computedLevel, time, states, unused5, inputs, parameters, unused8, unused9, derivatives,  \
      outputs, auxiliaries, crossings, realinfo, intinfo, strings, QiErr

// Model entry and its driver.
void dsblock_(ModelCallArguments);
void dsblockDriver(ModelCallArguments, int trailing);

// Driver variables shared with the generated model.
extern int callPhase;
extern double currentTime;
extern int initialCall;          // the call is the initial call (demand 0)
extern int initialPhase;         // set at the initial call until its iteration settled
extern int eventCall;            // initial call, demand 5 or 7, or changed parameters (intinfo[9])
extern int parametersChanged;
extern int lastParameterCount;
extern int eventFlag;            // set by a changed relation or the model: iterate once more
extern int restartIteration;     // iteration number in the current event iteration
extern int restartLimit;
extern double eventEpsilon;
extern int terminationCode;      // code waiting to be returned as QiErr (1, -996..-999)
extern int forcedRestart;
extern int repeatIteration;      // while set, sections skip their work; the iteration runs again
extern int modelContinues;       // a model iteration forced another pass: keep parametersChanged
extern int eventIterationCount;  // counts every iteration of an event call, never reset
extern int initialCallCount;
extern double initTime;
extern int trackCrossings;
extern double homotopyLambda;
extern double homotopyStep;
extern double homotopyLastFailure;
extern int homotopyActive;
extern int homotopyUsed;
extern int homotopyAttempt;
// State that only some generated models use.
extern int inlineIntegration;    // co-simulation instance with inline integration
extern int timeEventFired;       // cleared by the driver at every call
extern int iterationFailed;      // shared by the fixed-point iterations of a model
extern double nonlinearTolerance;  // 1e-5 from every initial call on

// Services for generated code.
double homotopy(double actual, double simplified);
int EventQuery(void);        // the current eventCall
void FailureRequest(void);   // the current call returns QiErr -998
int EventInitHook(void);
// Puts the homotopy back to its state at load (a new instance starts without
// the parameter a failed run left behind).
void ResetHomotopy(void);
void RuntimeNoOperation(void);
int RuntimeReturnZero(void);

// Work arrays of the model that the runtime reaches.
typedef struct ModelWorkArrays {
  double *trackedCrossings;  // 2 x relations
  int *relationActive;       // relations + 1, indexed from 1
  int *relationFlags;        // relations + 1, indexed from 1
  int *changeFlags;          // per-call change flags, cleared at call phases 0 and 2
  int changeFlagCount;
  int *intTables[2];         // bookkeeping tables cleared at the initial call
  int intTableSizes[2];
  double *realTables[2];
  int realTableSizes[2];
  double *sampleCounter;     // sample tables, indexed by the sample index
  double *sampleNextCount;
  int *sampleStarted;
  int *sampleScheduled;
  int sampleCount;
  double *historyTimes;      // set to -1e33 at the initial call
  int historyTimeCount;
  int *nonlinearCounters;    // residual and Jacobian counters, cleared at the initial call
  int nonlinearCounterCount;
} ModelWorkArrays;

// A block of the model's static data that lives from call to call: what
// resetworkarrays_ clears, and what the driver keeps beside it.
typedef struct ModelDataBlock {
  void *address;
  size_t bytes;
} ModelDataBlock;

// Routines every generated model provides.
void modelequations_(ModelCallArguments, int trailing);
void declare_(double *states, double *parameters, double *inputs, char **strings, int *QiErr);
void modelsizes_(int *nx, int *unused2, int *nu, int *ny, int *nw, int *np, int *nStrings, int *nHistory,
                 int *nRelations, int *unused10, int *unused11);
void basicsizes_(int *nx, int *unused2, int *nu, int *ny, int *nw, int *np, int *nRelations, int *unused8,
                 int *unused9);
void defaultinfo_(RealInfoBlock *realinfo, IntInfoBlock *intinfo);
void resetworkarrays_(void);
void resetsampleflags_(void);
void homotopyhook_(double *time, double *states, double *unused, double *inputs);
ModelWorkArrays *modelworkarrays_(void);
// The blocks of the model's data that an FMU state snapshot holds (data
// derived from parameters, pre values, relation states); *count is their number.
const ModelDataBlock *modeldatablocks_(int *count);
// Jacobian colouring: groups table (count G, then per group n and n 1-based columns)
// and the row map (per group one entry per state row: 1-based column or 0).
const int *modelcolouring_(void);
const int *modelcolouringrows_(void);
// The unit's identity: GUID (38 characters in braces), model identifier and the
// null-terminated list of external library files.
const char *modelguid_(void);
const char *modelidentifier_(void);
const char *const *modellibraries_(void);

#ifdef __cplusplus
}
#endif

#include "model_messages.h"
#include "model_events.h"
#include "matrixop.h"
#include "runtime_utilities.h"

#endif
