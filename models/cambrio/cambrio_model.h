// Gear-shift model: sizes, the static work arrays and the routines shared by
// the top function and its fourteen equation sections.
#ifndef MODELS_CAMBRIO_CAMBRIO_MODEL_H
#define MODELS_CAMBRIO_CAMBRIO_MODEL_H

#include "cambrio_call_state.h"
#include "dsblock5.h"

namespace cambrio {

enum {
  kStates = 4,
  kOutputs = 3,
  kAuxiliaries = 86,
  kParameters = 25,
  kRelations = 18,
  kIndicators = 2 * kRelations,
  kTimeEvents = 4,
  kPreValueCount = 6,
  kValueStoreSize = 10006,
  kIntermediateCount = 25,
  kHistoryCount = 9,
  kStringSlots = 1
};

// Flag bits of the flags word that only this model reads.
enum { kFlagReportSelection = 0x2000, kFlagReportSelectionAt7 = 0x4000 };

// Timers of the time events.
enum { kTimerRampStart = 0, kTimerRampEnd = 1, kTimerStep = 2 };

// Static work arrays of the model (zero at load).
extern int BlockFlag;
extern int RelationValue[kRelations + 1];          // truth value, by r
extern int RelationComputed[kRelations + 1];       // evaluated in this call, by r
extern int RelationFlags[kRelations + 1];          // kept by the driver, by r
extern double RelationExpression[kRelations + 1];  // by r - 1
extern double RelationSecond[kRelations + 1];      // by r - 1
extern double RelationOffset[kRelations + 1];      // hysteresis, by r - 1
extern double RelationScale[kRelations + 1];       // by r - 1
extern double CrossingHistoryArrays[5][kIndicators + 1];
extern int TimeEventActive[kTimeEvents];
extern double IntermediateValues[kIntermediateCount];
extern double ValueStore[kValueStoreSize];
extern double PreValues[kPreValueCount];
extern int PreValueMarks[kPreValueCount];
extern double HistoryCurrent[kHistoryCount];
extern double HistoryPrevious[kHistoryCount];
extern double HistoryTimes[2];
// Error code of the last failed solve of a friction mixed system, or 1 when
// its fixed-point iteration did not converge; shared by sections 4 and 13.
extern int MixedSystemFailure;
// Error word written by every SolveLinearSystem call of the model.
extern int LinearSystemError;

// initial(): the initialization call outside a simplified initialization;
// when true it also asks the driver for another pass.
bool Initial(const IntInfoBlock* intinfo);
// initial() in the first passes of initialization (call phase below 3).
bool InitialValuesTest(const IntInfoBlock* intinfo);
// Level gate L (1 outputs, 2 derivatives, 3 the rest): stored in BlockFlag;
// raises computedLevel to L when open.
int LevelTest(int level, const int* demand, int* computedLevel);

// Section guard: nothing pending and QiErr 0 or -999.
inline bool SectionGuard(const int* QiErr) {
  return restartPending == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
// Hands a pending termination code back in QiErr.
inline void HandOverPendingCode(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

// Relation r (1-based): scale from lhs, expression value, crossing update in
// event calls, the crossing pair; returns the kept truth value.
bool EvaluateRelation(int r, const char* relationText, const char* expressionText, double lhs, double expression,
                      int direction, int negation, double* crossings, const IntInfoBlock* intinfo);
// Time event k at time t: schedules it while ahead, marks it reached after.
// Returns whether it has been reached.
bool CheckTimeEvent(int k, double t, const RealInfoBlock* realinfo);
// a / b, reported as a model error when b is 0.
double GuardedDivide(const char* numeratorText, double a, const char* denominatorText, double b);

// Sources, normal forces and friction torque limits (sections 3 and 12), and
// the two "fn <= 0" relations.
void SourcesAndNormalForces(const double* p, double* a, const RealInfoBlock* realinfo);
void FreeRelations(double* a, double* crossings, const IntInfoBlock* intinfo);
// der[0], der[1] from the angle selection matrix and the candidate speeds.
void AngleDerivatives(const double* a, double* derivatives);

// Sites of updateprevalues_.
enum { kPreValuesTop = 0, kPreValuesSection14 = 1, kPreValuesSection8 = 2 };

}  // namespace cambrio

extern "C" {
void crossingupdate_(const char* relationText, const char* expressionText, int r, int flags, int direction,
                     int negation);
void updateprevalues_(double* time, double* states, double* unused5, double* inputs, double* parameters,
                      double* unused8, double* unused9, double* derivatives, double* outputs, double* auxiliaries,
                      double* crossings, RealInfoBlock* realinfo, IntInfoBlock* intinfo, char** strings, int mode,
                      int init, int event, int last);
double logvariable_(const char* name, double value, double time);
void startvalues_(double* x0, double* p, double* u, char** s);
void equationsections_(ModelCallArguments);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
void section3_(ModelCallArguments);
void section4_(ModelCallArguments);
void section5_(ModelCallArguments);
void section6_(ModelCallArguments);
void section7_(ModelCallArguments);
void section8_(ModelCallArguments);
void section9_(ModelCallArguments);
void section10_(ModelCallArguments);
void section11_(ModelCallArguments);
void section12_(ModelCallArguments);
void section13_(ModelCallArguments);
void section14_(ModelCallArguments);
}

#endif
