// Friction model: sizes, the static work arrays and the routines shared by
// the top function and its four equation sections.
#ifndef MODELS_ATTRICO_ATTRICO_MODEL_H
#define MODELS_ATTRICO_ATTRICO_MODEL_H

#include "attrico_call_state.h"
#include "dsblock5.h"

namespace attrico {

enum {
  kStates = 6,
  kOutputs = 4,
  kAuxiliaries = 66,
  kParameters = 30,
  kRelations = 17,
  kIndicators = 2 * kRelations,
  kTimeEvents = 4,
  kPreValueCount = 6,
  kValueStoreSize = 10006,
  kIntermediateCount = 2,
  kHistoryCount = 3,
  kCrossingArrays = 5,
  kCrossingArraySize = 35,
  kStringSlots = 1
};

// Flag bit of the flags word that only this model reads.
enum { kFlagReportMinimumNorm = 0x1000 };

// Timers of the time events: the sine, the torque step, the brake step.
enum { kTimerSine = 0, kTimerTorqueStep = 1, kTimerBrakeStep = 2 };

// Entries of PreValues.
enum {
  kPreClutchMode = 0,
  kPreClutchStartForward = 1,
  kPreClutchStartBackward = 2,
  kPreBrakeMode = 3,
  kPreBrakeStartForward = 4,
  kPreBrakeStartBackward = 5
};

// Entries of HistoryCurrent and HistoryPrevious: inertia3.der(w),
// clutch.sa, brake.sa; of HistoryTimes: current, previous.
enum { kHistoryAcceleration = 0, kHistoryClutchSa = 1, kHistoryBrakeSa = 2 };

// Static work arrays of the model (zero at load).
extern int BlockFlag;
extern int RelationValue[kRelations + 1];          // truth value, by k
extern int RelationComputed[kRelations + 1];       // evaluated in this call, by k
extern double RelationExpression[kRelations + 1];  // by k - 1
extern double RelationScale[kRelations + 1];       // by k - 1
extern double RelationOffset[kRelations + 1];      // hysteresis, by k - 1
extern double RelationSecond[kRelations + 1];      // by k - 1
extern double RelationReserve[kRelations + 1];     // cleared with the others, read by no code
extern int TimeEventActive[kTimeEvents];
extern double PreValues[kPreValueCount];
extern int PreValueMarks[kPreValueCount];
extern double HistoryCurrent[kHistoryCount];
extern double HistoryPrevious[kHistoryCount];
extern double HistoryTimes[2];
extern double ValueStore[kValueStoreSize];
extern double IntermediateValues[kIntermediateCount];
extern double CrossingArrays[kCrossingArrays][kCrossingArraySize];
// Error code of the last failed solve of a mixed system, or 1 when its
// fixed-point iteration did not converge; shared by sections 1 and 3.
extern int MixedSystemFailure;

// Block tests. Each stores its result in BlockFlag.
// Initialization block: asks for another pass whenever initialFlag is set;
// an open block sets computedLevel to 0.
bool InitializationBlock(int* computedLevel);
// Initial-equation block; an open block sets computedLevel to 0.
bool InitialEquationBlock(const IntInfoBlock* intinfo, int* computedLevel);
// Level block L (1 outputs, 2 derivatives, 3 the rest); an open block sets
// computedLevel to L.
bool LevelBlock(int level, const int* demand, int* computedLevel);
// initial() inside an equation: true asks for another pass. BlockFlag is
// left alone.
bool InitialEquation(const IntInfoBlock* intinfo);

// Section guard: nothing pending and QiErr 0 or -999.
inline bool SectionGuard(const int* QiErr) {
  return restartPending == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
// Hands a pending termination code back in QiErr.
inline void HandOverPendingCode(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

// Relation k (1 to 17) with its operands from the model arrays: scale,
// expression value, crossing update in event calls and the crossing pair.
// Returns the kept truth value.
bool Relation(int k, const double* x, const double* p, const double* w, double* crossings,
              const IntInfoBlock* intinfo);
// Time event of timer j at time t, met in initial and event calls only.
// Returns whether it has been reached.
bool TimeEvent(int j, double t, const RealInfoBlock* realinfo);

// The force flag of updateprevalues_.
inline int ForceFlag(const int* demand, const IntInfoBlock* intinfo) {
  return inlineIntegration != 0 && intinfo[kIntInfoCosimCleared] != 0 && *demand == kDemandIndicators;
}

// Sites of updateprevalues_.
enum { kPreValuesTop = 0, kPreValuesSection4 = 1, kPreValuesEndOfInitialization = 2 };

}  // namespace attrico

extern "C" {
void updateprevalues_(double* time, double* states, double* unused5, double* inputs, double* parameters,
                      double* unused8, double* unused9, double* derivatives, double* outputs, double* auxiliaries,
                      double* crossings, RealInfoBlock* realinfo, IntInfoBlock* intinfo, char** strings, int mode,
                      int init, int event, int force);
double logvariable_(const char* name, double value, double time);
void startvalues_(double* x0, double* p, double* u, char** s);
void equationsections_(ModelCallArguments);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
void section3_(ModelCallArguments);
void section4_(ModelCallArguments);
}

#endif
