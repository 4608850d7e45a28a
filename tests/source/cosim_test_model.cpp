// A small hand-written model for co-simulation tests: x' = a x + b u with
// z' = x, a state event (x < level), a sampled time event, a step event
// requested by the model, termination by a time event and failing derivatives.
#include <stdlib.h>
#include <string.h>

#include "cosim_test_model.h"
#include "dsblock5.h"

namespace {

const double kStartValues[kCosimParameters] = {-1.0, 0.0, -1e30, 1e30, 1.0, 1e30, 1e30, 1e30, 1.0, 1e30, 1e30};

double sTrackedCrossings[2 * kCosimRelations];
int sRelationActive[kCosimRelations + 1];
int sRelationFlags[kCosimRelations + 1];
ModelWorkArrays sWork;

// COSIM_TEST_MODE selects a variant: "nostates" (no continuous states: the
// integrator runs on a dummy state) or "inline" (the model asks for inline
// integration, so no integrator is created).
enum Mode { kNormal, kNoStates, kInline };

Mode sMode() {
  const char *mode = getenv("COSIM_TEST_MODE");
  if (mode == nullptr) return kNormal;
  if (strcmp(mode, "nostates") == 0) return kNoStates;
  if (strcmp(mode, "inline") == 0) return kInline;
  return kNormal;
}

void sSchedule(const double *aAux, const double *aParameters) {
  if (aAux[kCosimNextSample] < 1e30) ScheduleTimeEvent(aAux[kCosimNextSample]);
  if (aParameters[kCosimTerminateAt] < 1e30) ScheduleTimeEvent(aParameters[kCosimTerminateAt]);
  if (aAux[kCosimDelayedAt] < 1e30) ScheduleTimeEvent(aAux[kCosimDelayedAt]);
}

}  // namespace

extern "C" {

void modelequations_(ModelCallArguments, int) {
  (void)unused5;
  (void)unused8;
  (void)unused9;
  (void)strings;
  (void)computedLevel;
  (void)realinfo;
  (void)QiErr;
  const double t = *time;
  const double *p = parameters;
  double *w = auxiliaries;
  const bool noStates = sMode() == kNoStates;
  const double x = noStates ? 0.0 : states[kCosimX];
  const double u = inputs[0];

  // The initial equations of the end of initialization may move the states.
  if (initialCall && callPhase == kCallPhaseExitInit && p[kCosimExitState] < 1e30 && !noStates)
    states[kCosimX] = p[kCosimExitState];
  if (initialCall) {
    for (int i = 0; i < kCosimAuxiliaries; ++i) w[i] = 0.0;
    w[kCosimNextSample] = p[kCosimSampleStart];
    w[kCosimDelayedAt] = 1e30;
    w[kCosimBelowLevel] = x - p[kCosimLevel] < 0.0;
  }

  // Derivatives fail after failAt (outside event calls); kinds 3, 4 and 5
  // fail only the event indicators or only while a Jacobian is formed.
  if (!eventCall && t > p[kCosimFailAt]) {
    const double kind = p[kCosimFailKind];
    if (kind == 3.0) {
      if (*demand == kDemandIndicators) FailureRequest();
    } else if (kind == 4.0 || kind == 5.0) {
      if (*demand == kDemandDerivatives && intinfo[kIntInfoJacobian] == 1) {
        if (kind == 5.0) ModelicaError("derivatives failed on purpose");
        FailureRequest();
      }
    } else if (*demand == kDemandDerivatives) {
      if (kind == 1.0) ModelicaError("derivatives failed on purpose");
      FailureRequest();
    }
  }

  if (!noStates) {
    derivatives[kCosimX] = p[kCosimA] * x + p[kCosimB] * u;
    derivatives[kCosimZ] = x;
  }
  outputs[0] = x;
  outputs[1] = u;
  crossings[0] = x - p[kCosimLevel];
  crossings[1] = crossings[0];

  if (!eventCall) {
    if (t > p[kCosimStepEventAt] && w[kCosimStepEventCount] == 0.0) intinfo[kIntInfoStepEvent] = 1;
    return;
  }

  // Event call: relation, samples, step event, termination.
  const double below = x - p[kCosimLevel] <= 0.0 ? 1.0 : 0.0;
  if (below != w[kCosimBelowLevel]) {
    w[kCosimBelowLevel] = below;
    eventFlag = 1;
    if (below == 1.0 && w[kCosimStateEventTime] == 0.0 && !initialCall) {
      w[kCosimStateEventTime] = t;
      if (p[kCosimEventDelay] < 1e30) w[kCosimDelayedAt] = t + p[kCosimEventDelay];
    }
  }
  if (!initialCall && w[kCosimDelayedAt] < 1e30 && t >= w[kCosimDelayedAt]) {
    w[kCosimDelayedTime] = t;
    w[kCosimDelayedAt] = 1e30;
  }
  if (!initialCall && w[kCosimNextSample] < 1e30 && t >= w[kCosimNextSample]) {
    w[kCosimSampleTime] = t;
    w[kCosimSampleCount] += 1.0;
    w[kCosimNextSample] += p[kCosimSampleInterval];
  }
  if (t > p[kCosimStepEventAt] && w[kCosimStepEventCount] == 0.0) {
    w[kCosimStepEventTime] = t;
    w[kCosimStepEventCount] = 1.0;
  }
  if (!initialCall && t >= p[kCosimTerminateAt]) TerminateSimulation("test model: stop time reached");
  sSchedule(w, p);
}

void declare_(double *states, double *parameters, double *inputs, char **strings, int *QiErr) {
  if (states != nullptr && sMode() != kNoStates) {
    states[kCosimX] = 1.0;
    states[kCosimZ] = 0.0;
  }
  if (parameters != nullptr) memcpy(parameters, kStartValues, sizeof(kStartValues));
  if (inputs != nullptr) inputs[0] = 0.0;
  if (strings != nullptr) strings[0] = const_cast<char *>("cosim");
  *QiErr = 0;
}

void modelsizes_(int *nx, int *unused2, int *nu, int *ny, int *nw, int *np, int *nStrings, int *nHistory,
                 int *nRelations, int *unused10, int *unused11) {
  *nx = sMode() == kNoStates ? 0 : kCosimStates;
  *unused2 = 0;
  *nu = kCosimInputs;
  *ny = kCosimOutputs;
  *nw = kCosimAuxiliaries;
  *np = kCosimParameters;
  *nStrings = kCosimStrings;
  *nHistory = kCosimRelations;
  *nRelations = kCosimRelations;
  *unused10 = 0;
  *unused11 = 0;
}

void basicsizes_(int *nx, int *unused2, int *nu, int *ny, int *nw, int *np, int *nRelations, int *unused8,
                 int *unused9) {
  *nx = sMode() == kNoStates ? 0 : kCosimStates;
  *unused2 = 0;
  *nu = kCosimInputs;
  *ny = kCosimOutputs;
  *nw = kCosimAuxiliaries;
  *np = kCosimParameters;
  *nRelations = kCosimRelations;
  *unused8 = 0;
  *unused9 = 0;
}

void defaultinfo_(RealInfoBlock *realinfo, IntInfoBlock *intinfo) {
  realinfo[kRealInfoUnused] = 0.0;
  realinfo[kRealInfoStepFactor] = 1.0;
  realinfo[kRealInfoTimeScale] = 0.0;
  intinfo[kIntInfoInline] = sMode() == kInline ? 1 : 0;
}

void resetworkarrays_(void) {
  memset(sTrackedCrossings, 0, sizeof(sTrackedCrossings));
  memset(sRelationActive, 0, sizeof(sRelationActive));
  memset(sRelationFlags, 0, sizeof(sRelationFlags));
}

const ModelDataBlock *modeldatablocks_(int *count) {
  static const ModelDataBlock kBlocks[] = {{sTrackedCrossings, sizeof sTrackedCrossings},
                                           {sRelationActive, sizeof sRelationActive},
                                           {sRelationFlags, sizeof sRelationFlags}};
  *count = static_cast<int>(sizeof kBlocks / sizeof kBlocks[0]);
  return kBlocks;
}

void resetsampleflags_(void) {}

void homotopyhook_(double *, double *, double *, double *) {}

ModelWorkArrays *modelworkarrays_(void) {
  sWork.trackedCrossings = sTrackedCrossings;
  sWork.relationActive = sRelationActive;
  sWork.relationFlags = sRelationFlags;
  return &sWork;
}

// One group of both columns; both rows depend on column 1 only. The dense
// build has no groups, so the integrator forms every column on its own.
const int *modelcolouring_(void) {
  static const int none[] = {0};
#ifdef COSIM_TEST_DENSE_JACOBIAN
  static const int groups[] = {0};
#else
  static const int groups[] = {1, 2, 1, 2};
#endif
  return sMode() == kNoStates ? none : groups;
}

const int *modelcolouringrows_(void) {
  static const int rows[] = {1, 1};
  return rows;
}

const char *modelguid_(void) { return COSIM_TEST_GUID; }

const char *modelidentifier_(void) { return "cosim_test_unit"; }

const char *const *modellibraries_(void) {
  static const char *const none[] = {nullptr};
  return none;
}

}  // extern "C"
