// Coupled-clutches model: the static data and the routines shared by the
// top function and the four equation sections.
#ifndef MODELS_GEMELLO_GEMELLO_MODEL_H
#define MODELS_GEMELLO_GEMELLO_MODEL_H

#include "dsblock5.h"

namespace gemello {

enum {
  kStates = 8,
  kAuxiliaries = 91,
  kParameters = 39,
  kRelations = 27,
  kTimeEvents = 4,
  kPreValueCount = 9,
  kStringSlots = 1,
  kIterationVariables = 13,
  kClutchRelations = 24,  // relations 4 to 27
  kFirstClutchRelation = 4
};

// Static work arrays of the model (zero at load).
extern int BlockActive;
extern int RelationState[kRelations + 1];        // by relation number k
extern double RelationValue[kRelations + 1];     // by k - 1
extern double RelationOffset[kRelations + 1];    // by k - 1
extern double RelationEpsilon[kRelations + 1];   // by k - 1
extern double RelationScale[kRelations + 1];     // by k - 1
extern int RelationEvaluated[kRelations + 1];    // by k
extern int RelationFlags[kRelations + 1];        // by k, kept by the driver
extern double SavedCrossings[2 * kRelations + 1];
extern int TimeEventReached[kTimeEvents + 1];
extern double SectionTemporaries[16];
extern double ValueStore[10000 + kPreValueCount];
extern double PreValues[kPreValueCount];
extern double IterationStart[7];
// Error code of the last failed solve of the clutch system, or 1 when its
// fixed-point iteration did not converge; shared by sections 1 and 3.
extern int MixedSystemFailed;

// Block gates: each stores its value in BlockActive and returns it.
int InitializationGate(int* computedLevel);
int InitialEquationsGate(int* computedLevel);
int ParameterChangeGate();
int SimplifiedInitializationGate(int* computedLevel);
int LevelGate(int level, const int* demand, int* computedLevel);

// Section guard: no restart pending and QiErr 0 or -999.
inline bool SectionGuard(const int* QiErr) {
  return repeatIteration == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
// Hands a pending termination code back in QiErr.
inline void HandOverPendingCode(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

// Evaluates relation k (left side minus right side) and its two crossing
// functions; returns the relation's kept truth value.
bool EvaluateRelation(int k, const char* conditionText, const char* crossingText, double left, double right,
                      int less, int orEqual, double* crossings, const IntInfoBlock* intinfo);
// Time event j at time t: schedules it when ahead, marks it reached otherwise.
// Returns whether it has been reached.
bool CheckTimeEvent(int j, double t, const RealInfoBlock* realinfo);

// The time-dependent inputs and the clutch quantities that follow from them.
void StepInputA(const double* parameters, double* auxiliaries);
void StepInputB(const double* parameters, double* auxiliaries);
void SineInputA(const double* parameters, double* auxiliaries);
void SineInputB(const double* parameters, double* auxiliaries);
void Clutch3NormalForce(const double* parameters, double* auxiliaries);
void Clutch3Torques(const double* parameters, double* auxiliaries);
void Clutch2NormalForce(const double* parameters, double* auxiliaries);
void Clutch2Torques(const double* parameters, double* auxiliaries);
void Clutch1NormalForce(const double* parameters, double* auxiliaries);
void Clutch1Torques(const double* parameters, double* auxiliaries);

// The "fn <= 0" relations 1 to 3, stored as 0.0 or 1.0 in their result slots.
void Clutch2FreeRelation(double* auxiliaries, double* crossings, const IntInfoBlock* intinfo);
void Clutch3FreeRelation(double* auxiliaries, double* crossings, const IntInfoBlock* intinfo);
void Clutch1FreeRelation(double* auxiliaries, double* crossings, const IntInfoBlock* intinfo);

// Sites of updateprevalues_.
enum { kSiteTop = 0, kSiteSection4 = 1, kSiteSection2 = 2 };

}  // namespace gemello

extern "C" {
void crossingupdate_(const char* conditionText, const char* crossingText, int k, int flags, int less,
                     int orEqual);
void updateprevalues_(double* time, double* states, double* unused5, double* inputs, double* parameters,
                      double* unused8, double* unused9, double* derivatives, double* outputs,
                      double* auxiliaries, double* crossings, RealInfoBlock* realinfo, IntInfoBlock* intinfo,
                      char** strings, int site, int initial, int event, int shift);
double logvariable_(const char* name, double value, double time);
void startvalues_(double* x0, double* p, double* u, char** s);
void equationsections_(ModelCallArguments);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
void section3_(ModelCallArguments);
void section4_(ModelCallArguments);
}

#endif
