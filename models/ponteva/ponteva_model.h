// Twelve-pulse rectifier: sizes, the static work arrays of the model and the
// routines shared by the top function and its 22 equation sections.
// Notation of the sections: x states, dx derivatives, p parameters,
// w auxiliaries, c crossings, h intermediate values, hist the iteration history.
#ifndef MODELS_PONTEVA_PONTEVA_MODEL_H
#define MODELS_PONTEVA_PONTEVA_MODEL_H

#include "linear_solver.h"
#include "model_call_names.h"

namespace ponteva {

using model_call::CallPhase;
using model_call::eventCounter;
using model_call::eventEpsilon;
using model_call::eventFlag;
using model_call::homotopyLambda;
using model_call::homotopyRunning;
using model_call::initialFlag;
using model_call::inlineIntegration;
using model_call::mixedSystemRestart;
using model_call::modelTime;
using model_call::parametersChanged;
using model_call::restartFlag;
using model_call::restartIteration;
using model_call::restartPending;
using model_call::terminationCode;

enum {
  kStates = 7,
  kAuxiliaries = 737,
  kParameters = 84,
  kRelations = 12,
  kIndicators = 2 * kRelations,
  kTimeEvents = 3,
  kIntermediateValues = 81,
  kHistorySlots = 27,
  kStringSlots = 10,
  kValueStoreSize = 10000
};

// Int-info entry that switches the initial equations off (never set by the units).
enum { kIntInfoNoInitialEquations = 10 };

// Static work arrays of the model (zero at load).
extern int blockFlag;
extern double valueStore[kValueStoreSize];
extern double historyCurrent[kHistorySlots];
extern double historyPrevious[kHistorySlots];
extern double historyTimes[2];  // current, previous
extern double intermediateValues[kIntermediateValues];
extern double crossingHistory[5][kIndicators + 1];
extern double relationScale[kRelations + 1];       // by r - 1
extern double relationOffset[kRelations + 1];      // by r - 1
extern double relationSecond[kRelations + 1];      // by r - 1
extern double relationFourth[kRelations + 1];      // by r - 1, no equation uses it
extern double relationExpression[kRelations + 1];  // by r - 1
extern int relationComputed[kRelations + 1];       // by r
extern int relationValue[kRelations + 1];          // by r
extern int timeEventActive[kTimeEvents + 1];       // sources 2, 3, 1
// Failure code of the diode legs, shared by the six of them.
extern int mixedSystemFailure;

// One linear system of the model with its kept factorization.
template <int N>
struct LinearSystem {
  double matrix[N * N];  // column by column
  double rhs[N];
  double solution[N];
  double realWork[LINSYS_REAL_WORK(N)];
  int intWork[LINSYS_INT_WORK(N)];
  int matrixValid;
  int parameterCount;
  int error;
};

// rhs := rhs - matrix * start; SolveLinearSystem; solution := start + correction.
// start is in solution on entry.
void SolveCorrection(int system, int n, double* matrix, double* rhs, double* solution, double* realWork,
                     int* intWork, int* matrixValid, const char* const* names, int* error,
                     const IntInfoBlock* intinfo);
template <int N>
void SolveCorrection(int system, LinearSystem<N>& s, const char* const* names, const IntInfoBlock* intinfo) {
  SolveCorrection(system, N, s.matrix, s.rhs, s.solution, s.realWork, s.intWork, &s.matrixValid, names, &s.error,
                  intinfo);
}

// Block tests; each stores its result in blockFlag.
int ConstantTest(int* computedLevel);
int HomotopyStartTest(int* computedLevel);
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo);
int LevelTest(int level, const int* demand, int* computedLevel);

// Section entry: nothing pending and QiErr 0 or -999.
inline bool SectionEntry(const int* QiErr) {
  return restartPending == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
inline void HandOverTermination(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

// numerator / denominator, a model error when the denominator is 0.
inline double Divide(const char* numeratorText, double numerator, const char* denominatorText, double denominator) {
  return denominator == 0 ? ModelErrorDivision(numeratorText, numerator, denominatorText, denominator)
                          : numerator / denominator;
}

// Actual resistance of the resistor block at r for the winding temperature t.
inline void ActualResistance(double* w, int r, double t) { w[r + 6] = w[r] * (1 + w[r + 2] * (t - w[r + 1])); }

// Voltage of source phase 1, 2 or 3 at the model time.
double SourcePhase(int phase, const double* w, const RealInfoBlock* realinfo);

// The six diode legs: system 1, 2, 4, 6, 7 or 8.
void DiodeLeg(int system, double* states, double* auxiliaries, double* crossings, const IntInfoBlock* intinfo,
              int* QiErr);

// Active power of three phase voltages and currents.
double activePower(RealArray v, RealArray i);

// Sites of updateprevalues_.
enum { kHistoryInitial = 0, kHistoryLevels = 1, kHistoryInitialEnd = 2 };

}  // namespace ponteva

extern "C" {
void startvalues_(double* states, double* parameters, double* inputs, char** strings);
void updateprevalues_(double* time, double* states, double* unused5, double* inputs, double* parameters,
                      double* unused8, double* unused9, double* derivatives, double* outputs, double* auxiliaries,
                      double* crossings, RealInfoBlock* realinfo, IntInfoBlock* intinfo, char** strings, int mode,
                      int a, int e, int f);
double logvariable_(const char* name, double value, double time);
int initstrings_(void);
void setstring_(const char* text, int i);
void setstringarray_(StringArray a, int i);
const char* getstring_(int i);
void extrasizes_(int* relations, int* timeEvents, int* a, int* b, int* c, int* intermediate, int* d, int* e,
                 int* f, int* history);
int statedelta_(int* n, double* a, double* b);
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
void section15_(ModelCallArguments);
void section16_(ModelCallArguments);
void section17_(ModelCallArguments);
void section18_(ModelCallArguments);
void section19_(ModelCallArguments);
void section20_(ModelCallArguments);
void section21_(ModelCallArguments);
void section22_(ModelCallArguments);
}

#endif
