// The model entry dsblock_ and its driver: parameter-change detection, event
// iteration to consistent restart conditions and the initialization homotopy.
#include <string.h>
#include "dsblock5.h"
#include "runtime_generation.h"

extern "C" {

// Survives between driver calls: it tells the next call whether it starts afresh or continues an
// event iteration that the previous call left open.
int callPhase = 0;
double currentTime = 0;
int initialCall = 0;
int initialPhase = 0;
int eventCall = 0;
int parametersChanged = 0;
int lastParameterCount = 0;
int eventFlag = 0;
int restartIteration = 0;
int restartLimit = 25;
double eventEpsilon = 1e-10;
int terminationCode = 0;
// A value of 1 forces two more passes, going 1, 2, 0, even beyond restartLimit. The first of them
// still sees initialCall as it was; the second has it cleared.
int forcedRestart = 0;
int repeatIteration = 0;
int modelContinues = 0;
int eventIterationCount = 0;
int initialCallCount = 0;
double initTime = 0;
int trackCrossings = 0;
double homotopyLambda = 1.0;
double homotopyStep = 0.1;
double homotopyLastFailure = 0;
int homotopyActive = 0;
int homotopyUsed = 0;
// Holds the initialCallCount of the last homotopy attempt, so each initialization gets at most one
// automatic start; -1 matches no count.
int homotopyAttempt = -1;
int inlineIntegration = 0;
int timeEventFired = 0;
int iterationFailed = 0;
double nonlinearTolerance = 1e-5;

// Blends linearly from simplified at lambda 0 to actual at lambda 1: actual 8, simplified 4 and
// lambda 0.25 give 3 + 2 = 5. Setting homotopyUsed tells sEvaluate that a continuation could help
// this model.
double homotopy(double actual, double simplified) {
  homotopyUsed = 1;
  return simplified * (1 - homotopyLambda) + actual * homotopyLambda;
}

void ResetHomotopy(void) {
  homotopyLambda = 1.0;
  homotopyStep = 0.1;
  homotopyLastFailure = 0;
  homotopyActive = 0;
  homotopyUsed = 0;
  homotopyAttempt = -1;
}

int EventQuery(void) { return eventCall; }

// Leaves the code for the driver, which then starts no further restart pass and copies it to QiErr
// if that is still 0.
void FailureRequest(void) { terminationCode = kQiErrFailureRequest; }

int EventInitHook(void) { return 0; }

void RuntimeNoOperation(void) {}

int RuntimeReturnZero(void) { return 0; }

}  // extern "C"

namespace {

// Model sizes read at the initial call.
int sStates = 0;
int sRelations = 0;
int sHistoryRelations = 0;
int sSizesRead = 0;

void sReadSizes() {
  int s[11] = {0};
  modelsizes_(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10]);
  sStates = s[0];
  sHistoryRelations = s[7];
  sRelations = s[8];
  sSizesRead = 1;
}

void sClearInts(int* values, int count) {
  if (values != nullptr && count > 0) memset(values, 0, sizeof(int) * static_cast<size_t>(count));
}

void sClearDoubles(double* values, int count) {
  for (int i = 0; values != nullptr && i < count; ++i) values[i] = 0;
}

// The relation arrays are indexed from 1, unlike crossings, where relation j owns the pair 2j - 2
// and 2j - 1.
void sClearRelationActive(ModelWorkArrays* work) {
  if (work != nullptr && work->relationActive != nullptr)
    for (int j = 1; j <= sRelations; ++j) work->relationActive[j] = 0;
}

// Bundles the entry's arguments behind the single context pointer of RunTrapped. The members point
// to the caller's storage, so changes to demand or QiErr reach the caller.
struct DriverCall {
  int* demand;
  int* computedLevel;
  double* time;
  double* states;
  double* unused5;
  double* inputs;
  double* parameters;
  double* unused8;
  double* unused9;
  double* derivatives;
  double* outputs;
  double* auxiliaries;
  double* crossings;
  RealInfoBlock* realinfo;
  IntInfoBlock* intinfo;
  char** strings;
  int* QiErr;
  int trailing;
};

// Units without a homotopy carry no hook.
extern "C" void homotopyhook_(double* time, double* states, double* unused, double* inputs) __attribute__((weak));

// An undefined weak symbol has a null address, so the test must precede the call.
void sHomotopyHook(DriverCall* c) {
  if (homotopyhook_ != nullptr) homotopyhook_(c->time, c->states, nullptr, c->inputs);
}

int sFlagsSuppressed(const DriverCall* c) { return (c->intinfo[kIntInfoFlags] & kFlagNoMessages) != 0; }

// One model evaluation with the homotopy handling; may evaluate again.
void sEvaluate(DriverCall* c) {
  int* QiErr = c->QiErr;
  for (;;) {
    modelequations_(c->demand, c->computedLevel, c->time, c->states, c->unused5, c->inputs, c->parameters,
                    c->unused8, c->unused9, c->derivatives, c->outputs, c->auxiliaries, c->crossings, c->realinfo,
                    c->intinfo, c->strings, c->QiErr, c->trailing);
    // Switches to homotopy only for errors 1 to 4 on the first pass at the initial time, and only
    // if the model has called homotopy(). The start code set here is handled by the next block.
    if (RuntimeGeneration.homotopy && *QiErr >= 1 && *QiErr <= 4 && initTime >= currentTime &&
        restartIteration <= 1 && homotopyUsed &&
        !homotopyActive && initialCallCount != homotopyAttempt) {
      homotopyAttempt = initialCallCount;
      if (!sFlagsSuppressed(c)) ModelicaMessage("Trying to solve non-linear system using global homotopy-method.");
      homotopyActive = 1;
      *QiErr = kQiErrHomotopyStart;
    }
    if (*QiErr == kQiErrHomotopyStart) {
      // Lambda 0 means the simplified problem was already being tried, so a second start request
      // returns with its error code instead of looping.
      if (!homotopyActive || homotopyLambda == 0) return;
      homotopyLambda = 0;
      sHomotopyHook(c);
      terminationCode = 0;
      *QiErr = 0;
      continue;
    }
    if (*QiErr == kQiErrHomotopyStep) {
      if (!homotopyActive) return;
      terminationCode = 0;
      *QiErr = 0;
      if (homotopyLambda < 1) {
        // The step grows again only after a stretch without failure. After a failure at 0.4 coming
        // from 0.3, the step is 0.05 and doubles once lambda exceeds 0.3 + 6 * 0.05 = 0.6.
        if (homotopyStep < 0.08 && homotopyLambda > homotopyLastFailure + 6 * homotopyStep) homotopyStep *= 2;
        homotopyLambda += homotopyStep;
        // Rounding in the repeated additions could miss 1 slightly or overshoot it; the last
        // solution must use the actual expressions exactly.
        if (homotopyLambda > 0.999999999) homotopyLambda = 1.0;
        sHomotopyHook(c);
        continue;
      }
      homotopyActive = 0;
      return;
    }
    if (*QiErr != 0 && homotopyActive) {
      if (homotopyLambda <= 0) {
        ModelicaMessage("Error: could not solve simplified initialization for homotopy method.");
        return;
      }
      // Ten halvings take the step from 0.1 to about 0.000098, which ends the search with the
      // error left in QiErr.
      if (homotopyStep <= 1e-4) {
        ModelicaMessage(homotopyLastFailure > 0
                            ? "Error: adaptive homotopy method got stuck after starting. Can set scripting flag "
                              "Advanced.DebugHomotopy=true; simulate again, and open continuation.csv to investigate"
                            : "Error: adaptive homotopy method could not start using actual - check that actual "
                              "and simplified arguments are similar.");
        return;
      }
      terminationCode = 0;
      *QiErr = 0;
      // Returns to the last lambda that worked and retries with half the step: a failure at 0.4
      // with step 0.1 goes back to 0.3 and continues at 0.35.
      homotopyLambda -= homotopyStep;
      homotopyStep *= 0.5;
      homotopyLastFailure = homotopyLambda;
      homotopyLambda += homotopyStep;
      ModelicaMessage("Error: reducing step size for homotopy.");
      sHomotopyHook(c);
      continue;
    }
    return;
  }
}

void sDriverBody(void* context) {
  DriverCall* c = static_cast<DriverCall*>(context);
  int* demand = c->demand;
  double* crossings = c->crossings;
  RealInfoBlock* realinfo = c->realinfo;
  IntInfoBlock* intinfo = c->intinfo;
  ModelWorkArrays* work = modelworkarrays_();
  int restart = 0;
  int changed = 0;

  timeEventFired = 0;
  currentTime = *c->time;
  initialCall = (*demand == kDemandInitial);
  if (!sSizesRead) sReadSizes();
  if (callPhase == kCallPhaseNone || callPhase == kCallPhaseInitial) {
    if (work != nullptr) sClearInts(work->changeFlags, work->changeFlagCount);
    if (initialCall) {
      // Clearing the remembered count while raising the current one makes a count of 0 become 1
      // and compare as changed, so initialization also counts as a parameter change.
      lastParameterCount = 0;
      intinfo[kIntInfoParameterCount] += 1;
    }
  }
  parametersChanged = (intinfo[kIntInfoParameterCount] != lastParameterCount);
  if (parametersChanged) *c->computedLevel = 0;
  lastParameterCount = intinfo[kIntInfoParameterCount];
  // A parameter change makes an event call of any demand, since relations may have to switch under
  // the new values.
  eventCall = initialCall || *demand == kDemandEvent || *demand == kDemandEvent7 || parametersChanged;
  intinfo[kIntInfoEventCall] = eventCall;
  if (initialCall) initialCallCount += 1;
  terminationCode = 0;
  if (initialCall) {
    initTime = *c->time;
    initialPhase = 1;
    intinfo[kIntInfoFlags] = 0;
    restartLimit = 25;
    eventEpsilon = 1e-10;
    nonlinearTolerance = 1e-5;
    EventInitHook();
    if (work != nullptr) {
      sClearInts(work->intTables[0], work->intTableSizes[0]);
      sClearInts(work->intTables[1], work->intTableSizes[1]);
      sClearInts(work->nonlinearCounters, work->nonlinearCounterCount);
      for (int i = 0; work->historyTimes != nullptr && i < work->historyTimeCount; ++i) work->historyTimes[i] = -1e33;
    }
    // Must come before the crossing loops below, which rely on the relation count.
    sReadSizes();
  }
  // With crossing tracking the word is kept, because the test below needs it to tell a step event
  // from a mere request for event evaluation.
  if (eventCall && !trackCrossings) intinfo[kIntInfoStepEvent] = 0;
  if (initialCall) {
    for (int i = 0; i < 2 * sRelations; ++i) {
      crossings[i] = 1.0;
      if (work != nullptr && work->trackedCrossings != nullptr) work->trackedCrossings[i] = 1.0;
    }
    if (work != nullptr) {
      sClearDoubles(work->realTables[0], work->realTableSizes[0]);
      sClearDoubles(work->realTables[1], work->realTableSizes[1]);
    }
  }
  // A call that continues an iteration keeps its count, so restartLimit covers the passes of
  // several driver calls together.
  if (callPhase < kCallPhaseIterating) restartIteration = 0;
  // With no time or step event due, the event demand is first tried as a plain indicator
  // evaluation. Starting at 1 makes the count 2 after the increment below, which is what the sign
  // comparison after the evaluation checks.
  if (trackCrossings && *demand == kDemandEvent && realinfo[kRealInfoNextTimeEvent] > currentTime &&
      intinfo[kIntInfoStepEvent] == 0) {
    eventCall = 0;
    *demand = kDemandIndicators;
    restartIteration = 1;
  }
  if (callPhase == kCallPhaseNormal) goto evaluate;

setup:
  // Done here and not under iteration, so that repeated passes keep a time event registered by an
  // earlier pass of this call.
  if (eventCall) realinfo[kRealInfoNextTimeEvent] = 1e100;
  if (*demand == kDemandIndicators ||
      (eventCall && callPhase != kCallPhaseIterating && callPhase != kCallPhaseExitInit))
    sClearRelationActive(work);
  if (eventCall) resetsampleflags_();

iteration:
  if (eventCall) eventIterationCount += 1;
  // Tested before the increment, so with the limit of 25 the active marks are cleared when the
  // count stands at 10 and at 21.
  if (restartIteration % 11 == 10) sClearRelationActive(work);
  repeatIteration = 0;
  restartIteration += 1;
  eventFlag = 0;
  modelContinues = 0;

evaluate:
  sEvaluate(c);
  if (repeatIteration) goto iteration;
  if (callPhase == kCallPhaseReset) callPhase = kCallPhaseNone;
  if (trackCrossings && *demand == kDemandIndicators && restartIteration == 2 && work != nullptr &&
      work->trackedCrossings != nullptr) {
    changed = 0;
    // A negative product means the indicator changed sign since the last stored event, as with 0.2
    // and -0.1. The call then becomes a real event and starts over from setup; a zero does not
    // count as a change.
    for (int i = 0; i < 2 * sRelations; ++i)
      if (work->trackedCrossings[i] * crossings[i] < 0) changed = 1;
    if (changed) {
      eventFlag = 1;
      *demand = kDemandEvent;
      eventCall = 1;
      restartIteration = 0;
      goto setup;
    }
  }
  // An initial call with relations gets at least a second pass even if nothing switched, because
  // initialCall stays set until the restart block clears it.
  restart = forcedRestart != 0 || (((initialCall && sRelations > 0) || eventFlag) && restartIteration <= restartLimit);
  if (restart) {
    if (terminationCode != 0) goto end;
    if (intinfo[kIntInfoFlags] & kFlagVerbose) {
      if (callPhase == kCallPhaseNone || callPhase == kCallPhaseExitInit)
        ModelicaMessage("Iterating to find consistent restart conditions.");
    } else if (restartIteration == restartLimit && !(intinfo[kIntInfoFlags] & kFlagNoMessages)) {
      ModelicaMessage("");
      ModelicaMessage("On the final iteration for restart conditions we get:");
      intinfo[kIntInfoFlags] |= kFlagVerbose;
    }
    if (forcedRestart == 1) {
      forcedRestart = 2;
    } else {
      initialCall = 0;
      forcedRestart = 0;
    }
    // The change is reported to the next pass only if a mixed system gave up during this one.
    parametersChanged = parametersChanged && modelContinues;
    eventCall = 1;
    *c->computedLevel = 0;
    if (callPhase == kCallPhaseExitInit) {
      callPhase = kCallPhaseNone;
      goto iteration;
    }
    // Without a phase set by the caller the iteration runs to its end inside this call. In the
    // other phases one pass is made and the caller has to call again to continue.
    if (callPhase == kCallPhaseNone) goto iteration;
    callPhase = kCallPhaseIterating;
    goto end;
  }
  // With the limit of 25, a request after pass 25 still runs pass 26, and a count of 26 ends here
  // as a failure.
  if (restartIteration > restartLimit) {
    ModelicaMessage("");
    PrintValue("ERROR: Finding consistent restart conditions failed at time: ", *c->time);
    ModelicaMessage("");
    *c->QiErr = 1;
    terminationCode = 1;
    goto end;
  }
  callPhase = kCallPhaseNone;
  // Restart passes cleared initialCall, so it is restored from initialPhase for the closing steps,
  // which must know that this event was the initialization.
  initialCall = initialPhase;
  initialPhase = 0;
  if ((intinfo[kIntInfoFlags] & kFlagVerbose) && ((initialCall && sRelations > 0) || eventFlag || restartIteration > 1))
    PrintValue("      during event at Time : ", *c->time);
  if (intinfo[kIntInfoHistoryMode] != 0)
    CrossingHistory(*c->time, initialCall, eventCall, crossings, sHistoryRelations, c->derivatives,
                    intinfo[kIntInfoHistoryMode] == 1 ? sStates : 0, realinfo);
  // An active relation keeps its two low flag bits, an inactive one just bit 0: flags 7 become 3
  // or 1. The inactive one's crossing pair is set to 0.1, so a stale value cannot later look like
  // a sign change.
  if (eventCall && work != nullptr && work->relationActive != nullptr && work->relationFlags != nullptr) {
    for (int j = 1; j <= sRelations; ++j) {
      if (work->relationActive[j]) {
        work->relationFlags[j] &= 3;
      } else {
        if ((work->relationFlags[j] & 2) || crossings[2 * j - 1] == 0) {
          crossings[2 * j - 2] = 0.1;
          crossings[2 * j - 1] = 0.1;
        }
        work->relationFlags[j] &= 1;
      }
    }
  }
  // Stored after the inactive pairs were reset, so later indicator calls compare against the final
  // values of this event.
  if (eventCall && trackCrossings && work != nullptr && work->trackedCrossings != nullptr)
    for (int i = 0; i < 2 * sRelations; ++i) work->trackedCrossings[i] = crossings[i];
  *c->computedLevel = *demand;

end:
  // An error code set by the model takes precedence over the termination code.
  if (terminationCode != 0 && *c->QiErr == 0) *c->QiErr = terminationCode;
}

}  // namespace

extern "C" void dsblockDriver(ModelCallArguments, int trailing) {
  DriverCall call = {demand,      computedLevel, time,    states,      unused5,   inputs,   parameters,
                     unused8,     unused9,       derivatives, outputs, auxiliaries, crossings, realinfo,
                     intinfo,     strings,       QiErr,   trailing};
  // A nonzero result from the trap replaces whatever QiErr held, so the caller sees a failed call.
  if (RunTrapped(sDriverBody, &call)) *QiErr = 1;
}

extern "C" void dsblock_(ModelCallArguments) { dsblockDriver(ModelCallPass, 0); }
