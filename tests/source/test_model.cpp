// Hand-written model behind the generated-model interface, for runtime tests.
#include <stdlib.h>
#include <string.h>
#include "dsblock5.h"
#include "test_model.h"
#include "runtime_utilities.h"

namespace {

// Supplies a small hand-written model with two states, one relation and one sample clock, through
// the same C functions a generated model would export. Sizes, start values and work arrays are
// handed out first, and modelequations_ then computes everything else on each call. Parameters
// switch on errors, termination and homotopy failures at run time, while the TEST_MODEL_MODE
// environment variable selects special behaviour at startup. All working state is static, so it is
// shared by every user of the loaded unit and lasts until resetworkarrays_ clears it.
enum { kNx = 2, kNu = 1, kNy = 2, kNw = 6, kNp = 9, kNs = 1, kRel = 1 };

// Relation state and work arrays.
int sRelationState = 0;
double sRelationOffset = 0;
double sRelationSign = 0;
double sTracked[2 * kRel];
// Relations are numbered from 1 here: the equations use entry 1, hence the extra element.
int sActive[kRel + 1];
int sFlags[kRel + 1];
int sChange[1];
int sIntTable[2];
double sRealTable[2];
double sSampleCounter[1];
double sSampleNext[1];
int sSampleStarted[1];
int sSampleScheduled[1];
double sHookCalls = 0;
double sModelCalls = 0;
int sHomotopyDone = 0;
// 600 characters and the terminator. It is static because declare_ hands out a pointer to it.
char sLongText[601];

// Holds pointers to the arrays above, so a reset has to clear them in place.
ModelWorkArrays sWork = {sTracked, sActive, sFlags, sChange, 1, {sIntTable, sIntTable + 1}, {1, 1},
                         {sRealTable, sRealTable + 1}, {1, 1}, sSampleCounter, sSampleNext, sSampleStarted,
                         sSampleScheduled, 1, nullptr, 0, nullptr, 0};

// Reads the environment on every call, so a test can switch modes without reloading. An unset
// variable becomes an empty string, which keeps strcmp valid.
const char* sMode() {
  const char* mode = getenv("TEST_MODEL_MODE");
  return mode != nullptr ? mode : "";
}

int sStateCount() { return strcmp(sMode(), "nostates") == 0 ? 0 : kNx; }

const char* const sNoLibraries[] = {nullptr};
const char* const sLibraries[] = {"libm.so.6", "/nonexistent/libnothing.so", nullptr};

}  // namespace

extern "C" {

const char* modelguid_(void) { return TEST_MODEL_GUID; }
const char* modelidentifier_(void) { return "fmu_test_model"; }
const char* const* modellibraries_(void) {
  return strcmp(sMode(), "libraries") == 0 ? sLibraries : sNoLibraries;
}
ModelWorkArrays* modelworkarrays_(void) { return &sWork; }

static const int kColouring[] = {1, 2, 1, 2};
static const int kColouringRows[] = {1, 0};
const int* modelcolouring_(void) { return kColouring; }
const int* modelcolouringrows_(void) { return kColouringRows; }

// The state count depends on the mode: "nostates" reports 0 instead of 2.
void modelsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nStrings, int* nHistory,
                 int* nRelations, int* unused10, int* unused11) {
  *nx = sStateCount();
  *unused2 = 0;
  *nu = kNu;
  *ny = kNy;
  *nw = kNw;
  *np = kNp;
  *nStrings = kNs;
  *nHistory = kRel;
  *nRelations = kRel;
  *unused10 = 0;
  *unused11 = 0;
}

void basicsizes_(int* nx, int* unused2, int* nu, int* ny, int* nw, int* np, int* nRelations, int* unused8,
                 int* unused9) {
  *nx = kNx;
  *unused2 = 0;
  *nu = kNu;
  *ny = kNy;
  *nw = kNw;
  *np = kNp;
  *nRelations = kRel;
  *unused8 = 0;
  *unused9 = 0;
}

// A null pointer skips that group of start values. "declare_error" raises its error before
// anything is written, whereas "declare_fail" fills in all values and only then returns code 2.
void declare_(double* states, double* parameters, double* inputs, char** strings, int* QiErr) {
  const char* mode = sMode();
  if (strcmp(mode, "declare_error") == 0) ModelicaError("declare_ cannot start");
  if (states != nullptr && sStateCount() > 0) {
    states[0] = 1.0;
    states[1] = 0.0;
  }
  if (parameters != nullptr) {
    // The order follows the parameter indices in test_model.h. The three values of 1e30 put the
    // error time, the termination time and the state limit out of reach until a test lowers them.
    static const double kStart[kNp] = {1.0, 0.5, 1e30, 1e30, 0, 0, 0, 0.5, 1e30};
    memcpy(parameters, kStart, sizeof kStart);
  }
  if (inputs != nullptr) inputs[0] = 0;
  if (strings != nullptr) {
    if (strcmp(mode, "resources") == 0) {
      strings[0] = const_cast<char*>(ModelResourcesFolder());
    } else if (strcmp(mode, "longstring") == 0) {
      // A repeating alphabet makes a cut or shifted copy visible: the last character, at index
      // 599, is 'b' because 599 % 26 = 1.
      for (int i = 0; i < 600; ++i) sLongText[i] = static_cast<char>('a' + i % 26);
      sLongText[600] = '\0';
      strings[0] = sLongText;
    } else {
      strings[0] = const_cast<char*>(test_model::kStartText);
    }
  }
  if (strcmp(mode, "declare_fail") == 0) *QiErr = 2;
}

void defaultinfo_(RealInfoBlock* realinfo, IntInfoBlock* intinfo) {
  realinfo[0] = 0;
  realinfo[1] = 1.0;
  realinfo[3] = 0;
  intinfo[kIntInfoInline] = 0;
}

// "reset_error" raises its error before anything is cleared. Clearing sHomotopyDone makes homotopy
// mode 1 fail again at the next initialisation.
void resetworkarrays_(void) {
  if (strcmp(sMode(), "reset_error") == 0) ModelicaError("work arrays cannot be cleared");
  sRelationState = 0;
  sRelationOffset = 0;
  memset(sTracked, 0, sizeof sTracked);
  memset(sActive, 0, sizeof sActive);
  memset(sFlags, 0, sizeof sFlags);
  memset(sSampleCounter, 0, sizeof sSampleCounter);
  memset(sSampleNext, 0, sizeof sSampleNext);
  memset(sSampleStarted, 0, sizeof sSampleStarted);
  memset(sSampleScheduled, 0, sizeof sSampleScheduled);
  sHookCalls = 0;
  sModelCalls = 0;
  sHomotopyDone = 0;
}

const ModelDataBlock* modeldatablocks_(int* count) {
  // Static because the caller receives a pointer to it. The count is derived from the array, so a
  // new entry is included automatically.
  static const ModelDataBlock kBlocks[] = {{&sRelationState, sizeof sRelationState},
                                           {&sRelationOffset, sizeof sRelationOffset},
                                           {sTracked, sizeof sTracked},
                                           {sActive, sizeof sActive},
                                           {sFlags, sizeof sFlags},
                                           {sSampleCounter, sizeof sSampleCounter},
                                           {sSampleNext, sizeof sSampleNext},
                                           {sSampleStarted, sizeof sSampleStarted},
                                           {sSampleScheduled, sizeof sSampleScheduled}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

void resetsampleflags_(void) { sSampleScheduled[0] = 0; }

void homotopyhook_(double*, double*, double*, double*) { sHookCalls += 1; }

void modelequations_(ModelCallArguments, int) {
  (void)demand;
  (void)computedLevel;
  (void)unused5;
  (void)unused8;
  (void)unused9;
  (void)strings;
  (void)realinfo;
  const double t = *time;
  const int hasStates = sStateCount() > 0;
  // Without states, x is the constant 1.0, so the relation and the outputs can still be computed.
  const double x = hasStates ? states[0] : 1.0;
  const double k = parameters[0];
  const double threshold = parameters[1];
  // Counted before any error exit, so failing calls are included.
  sModelCalls += 1;
  auxiliaries[4] = sModelCalls;
  if (initialCall && strcmp(sMode(), "messages") == 0) {
    ModelicaMessage("a#b");
    ModelicaMessage("100%s done");
    ModelicaFormatMessage("pending %d", 7);
    ModelicaMessage("after pending");
  }
  // Comes before the equations, so a failing call leaves the derivatives and outputs as they were.
  // Error code 0 would mean success as a return value, which is why it raises a model error
  // instead.
  if (t >= parameters[2] || x > parameters[8]) {
    if (parameters[6] == 0) ModelicaError("test model error");
    *QiErr = static_cast<int>(parameters[6]);
    return;
  }
  if (hasStates) {
    derivatives[0] = -k * x + inputs[0];
    derivatives[1] = 1.0;
  }
  auxiliaries[5] = x * x;
  if (eventCall) {
    // Remembered to count real changes only; the value established by the initial call is not one.
    // With k = 1, no input and the default threshold of 0.5, x falls through the threshold at t =
    // ln 2, about 0.693.
    const int before = sRelationState;
    RelationCrossingBasic("x > threshold", "x - threshold", &sRelationState, &sRelationOffset, &sRelationSign,
                          eventEpsilon, x - threshold, initialCall, intinfo[kIntInfoFlags], &eventFlag, 0, 0,
                          sActive[1], 1e-4, restartIteration > 5);
    // Set after the relation call, so the first evaluation following a reset still passes 0.
    sActive[1] = 1;
    if (before != sRelationState && !initialCall) auxiliaries[0] += 1;
    sample(t, 0, parameters[7], 0, initialCall, 1);
    auxiliaries[1] = sSampleNext[0];
    if (t >= parameters[3]) TerminateSimulation("test model terminated");
    // Requests another event iteration every time, so the iteration never settles.
    if (parameters[5] != 0) eventFlag = 1;
  }
  // Uses the offset as the event branch has just left it, so a changed relation shifts the
  // indicator within the same call.
  crossings[0] = x - threshold - sRelationOffset;
  crossings[1] = crossings[0];
  outputs[0] = x;
  outputs[1] = sRelationState;
  auxiliaries[3] = sHookCalls;
  if (initialCall && parameters[4] != 0) {
    auxiliaries[2] = homotopy(2.0, 1.0);
    // Modes 3 and 4 fail every homotopy step above lambda 0 and 0.55.
    const double mode = parameters[4];
    // In mode 4 a step at lambda 0.5 passes and one at 0.6 fails; in mode 3 only lambda 0 passes.
    const int stepFails =
        homotopyActive && ((mode == 3 && homotopyLambda > 0) || (mode == 4 && homotopyLambda > 0.55));
    // Mode 1 first fails with code 3 because no homotopy is active or done. An active step then
    // sets sHomotopyDone and returns the step code, after which a plain initial call leaves QiErr
    // alone and succeeds.
    if (mode == 2 || (!homotopyActive && !sHomotopyDone) || stepFails) {
      *QiErr = 3;
    } else if (homotopyActive) {
      sHomotopyDone = 1;
      *QiErr = kQiErrHomotopyStep;
    }
  }
  // The exit phase is consumed by one call, so later calls do not see it again.
  if (callPhase == kCallPhaseExitInit) callPhase = kCallPhaseReset;
  // Termination is reported only when this call has no code of its own, so an error or homotopy
  // code is not overwritten.
  if (terminationCode != 0 && *QiErr == 0) *QiErr = terminationCode;
  ResetTemporaries();
}

}  // extern "C"
