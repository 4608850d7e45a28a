// Heating-resistor model: sizes, variable layout, the static work data and
// the nonlinear system of the resistor current and temperature.
#ifndef MODELS_CALDORO_CALDORO_MODEL_H
#define MODELS_CALDORO_CALDORO_MODEL_H

#include "model_call_names.h"
#include "nonlinear_solver.h"

namespace caldoro {

using model_call::CallPhase;
using model_call::eventEpsilon;
using model_call::eventFlag;
using model_call::homotopyLambda;
using model_call::homotopyRunning;
using model_call::initialFlag;
using model_call::initializationCounter;
using model_call::inlineIntegration;
using model_call::modelTime;
using model_call::nonlinearTolerance;
using model_call::parametersChanged;
using model_call::restartFlag;
using model_call::restartPending;
using model_call::terminationCode;
using model_call::timeEventFired;

enum {
  kAuxiliaries = 19,
  kParameters = 10,
  kRelations = 1,
  kStringSlots = 1,
  kNonlinearSystems = 1,  // QNLmax
  kUnknowns = 2
};

// Auxiliaries by meaning.
enum {
  kSourceVoltage = 0,
  kCurrent = 1,
  kTemperatureStart = 4,
  kTemperature = 5,
  kHeatFlow = 6,
  kResistance = 7,
  kAmplitude = 11,
  kFrequency = 12,
  kPhase = 13,
  kOffset = 14,
  kStartTime = 15,
  kPi = 16,
  kTemperatureDifference = 17,
  kFixedTemperature = 18
};

// Model work state (zero at load; cleared by resetworkarrays_).
extern int blockFlag;
extern double valueStore[10000];
extern double historyCurrent[kUnknowns];
extern double historyPrevious[kUnknowns];
extern double historyTimes[2];  // current, previous
extern int timeEventActive[2];
extern double relationReals[5][kRelations + 2];
extern double relationPairs[5][2 * kRelations];
extern int relationComputed[kRelations + 1];
extern int relationFlags[kRelations + 1];
inline double& historyTimeCurrent = historyTimes[0];
inline double& historyTimePrevious = historyTimes[1];

// The nonlinear system of the resistor: statics kept from call to call.
struct ResistorSystem {
  double x[kUnknowns];
  double f[kUnknowns];
  double J[kUnknowns * kUnknowns];
  int state;
  int info;
  double work[NONLINEAR_REAL_WORK(kUnknowns)];
  int iwork[NONLINEAR_INT_WORK(kUnknowns)];
  int lastInitialization;
  double eventSource;     // source voltage at the last event call
  double nonEventSource;  // and at the last other call
  int offsetFlag;
  double savedX[kUnknowns];
  double savedF[kUnknowns];
};
extern ResistorSystem resistorSystem;
// Residual and Jacobian counters of the systems, cleared by the driver at
// each initialization call.
extern int nonlinearCounters[2 * kNonlinearSystems];
extern const char* const kUnknownNames[kUnknowns];
extern const double kUnknownNominals[kUnknowns];

// Block tests; each stores its result in blockFlag.
int InitialTest(int* computedLevel);
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo);

inline bool SectionEntry(const int* QiErr) {
  return restartPending == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
inline void HandOverTermination(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

}  // namespace caldoro

extern "C" {
void startvalues_(double* states, double* parameters, double* inputs, char** strings);
void updateprevalues_(double* auxiliaries, const IntInfoBlock* intinfo, int mode, int a, int b, int c);
void equationsections_(ModelCallArguments);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
void extrasizes_(int* a, int* b, int* c, int* d, int* e, int* f, int* g, int* h, int* i, int* j);
int statedelta_(int* n, double* a, double* b);
}

#endif
