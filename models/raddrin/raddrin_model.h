// Diode rectifier: sizes, variable layout, the static work data of the model
// and the routines shared by the top function and its sections.
#ifndef MODELS_RADDRIN_RADDRIN_MODEL_H
#define MODELS_RADDRIN_RADDRIN_MODEL_H

#include "linear_solver.h"
#include "model_call_names.h"

namespace raddrin {

using model_call::eventCounter;
using model_call::eventEpsilon;
using model_call::eventFlag;
using model_call::initialFlag;
using model_call::mixedSystemRestart;
using model_call::modelTime;
using model_call::parametersChanged;
using model_call::restartFlag;
using model_call::restartIteration;
using model_call::restartPending;
using model_call::terminationCode;

enum {
  kStates = 4,
  kOutputs = 8,
  kAuxiliaries = 117,
  kParameters = 23,
  kRelations = 6,
  kHistorySlots = 10,
};

// First auxiliary of diode d (1..6): voltage, current, R, G, Vk, 0, power,
// mode off, curve parameter s, 1, 1.
constexpr int DiodeBlock(int d) { return 41 + 11 * (d - 1); }
enum DiodeField { kVoltage = 0, kCurrent = 1, kR = 2, kG = 3, kKnee = 4, kZero = 5, kPower = 6, kOff = 7, kS = 8 };

// Model work state.
extern int blockFlag;
extern int relationValue[kRelations + 1];
extern double relationOffset[kRelations + 1];
extern double relationSecond[kRelations + 1];
extern double relationExpression[kRelations + 1];
extern double relationScale[kRelations + 1];
extern int relationComputed[kRelations + 1];
extern int timeEventActive[3];  // sources 2, 3, 1
extern double historyCurrent[kHistorySlots];
extern double historyTimes[2];  // current and previous
extern int mixedSystemFailure;

// A two-by-two linear system solved in correction form.
struct PairSystem {
  double matrix[4];  // column by column
  double rhs[2];
  double start[2];
  double realWork[LINSYS_REAL_WORK(2)];
  int intWork[LINSYS_INT_WORK(2)];
  int matrixValid;
  int parameterCount;
  int eventCount;
  int error;
};
// rhs := rhs - matrix * start; solve; rhs := start + correction.
void SolveCorrection(PairSystem& s, int systemNumber, const char* const names[2], const IntInfoBlock* intinfo);

// Tests of the block structure; each stores its result in blockFlag.
int ConstantTest(int* computedLevel);
int InitialEquationTest(int* computedLevel, const IntInfoBlock* intinfo);
int LevelTest(int level, const int* demand, int* computedLevel);

inline bool SectionEntry(const int* QiErr) { return restartPending == 0 && *QiErr == 0; }
inline void HandOverTermination(int* QiErr) {
  if (terminationCode != 0) *QiErr = terminationCode;
}

// The diode pair of a phase (sections 1, 3 and 5); false when it failed and
// the chain of sections ends.
bool DiodePair(int pair, double* states, double* outputs, double* auxiliaries, double* crossings,
               const IntInfoBlock* intinfo, int* QiErr);

}  // namespace raddrin

extern "C" {
void startvalues_(double* states, double* parameters, double* inputs, char** strings);
void updateprevalues_(const double* time, const double* states, const double* derivatives,
                      const double* auxiliaries, const IntInfoBlock* intinfo, int mode, int a, int e, int f);
double logvariable_(const char* name, double value, double time);
int extrasizes_(void);
void section1_(ModelCallArguments);
void section2_(ModelCallArguments);
void section3_(ModelCallArguments);
void section4_(ModelCallArguments);
void section5_(ModelCallArguments);
void section6_(ModelCallArguments);
void section7_(ModelCallArguments);
void section8_(ModelCallArguments);
}

#endif
