// Six-axis robot model: sizes, the static work arrays and the routines shared
// by the top function and its 68 equation sections.
#ifndef MODELS_ARMATURA_ARMATURA_MODEL_H
#define MODELS_ARMATURA_ARMATURA_MODEL_H

#include "armatura_names.h"
#include "dsblock5.h"

namespace armatura {

enum {
  kStates = 36,
  kInputs = 0,
  kOutputs = 0,
  kAuxiliaries = 3668,
  kParameters = 546,
  kRelations = 49,
  kIndicators = 2 * kRelations,
  kHistoryRelations = 48,
  kStringSlots = 34,
  kStringSlotLength = 500,
  kTimeEvents = 7,
  kValueStoreSize = 10018,
  kPreValueCount = 18,
  kIterationStartCount = 45,
  kTemporaryCount = 953,
  kSections = 68
};

// Static work arrays of the model (zero at load, cleared by resetworkarrays_).
// Condition of the running block; 1 before the first evaluation.
extern int blockActive;
// Slots 0-17: the friction mode record of the initial call.
extern double valueStore[kValueStoreSize];
extern double preValues[kPreValueCount];
extern double preValueCompanion[kPreValueCount];  // cleared by the driver with preValues
extern double iterationStartValues[kIterationStartCount];
extern int whenArmed;
extern int whenArmedPre;
// Intermediate values of the sections. 0-3 the guess quaternion of the body
// blocks (section 8), 4-6 the difference vector of body b6 (section 9),
// 7-26 section 11, 27-29 section 47, 30-875 the continuations of section 48,
// 876-946 section 48, 947-952 section 68.
extern double temporaries[kTemporaryCount];
// Relation bookkeeping: by relation number k (int arrays) or by k - 1.
extern int relationValue[kRelations + 1];
extern int indicatorComputed[kRelations + 1];
extern int relationFlags[kRelations + 1];  // kept by the driver
extern double relationExpression[kRelations + 1];
extern double relationNominal[kRelations + 1];
extern double indicatorOffset[kRelations + 1];
extern double offsetCandidate[kRelations + 1];
extern double relationSpare[kRelations + 1];
extern double crossingHistory[5][kIndicators + 1];  // [0] tracked by the driver
extern int timeEventFlags[kTimeEvents];
// Static function-stack entry naming the call expression of a section.
extern FunctionStackEntry CallSiteEntry;

// Section frame: no restart pending and QiErr 0 or -999.
inline bool SectionGuard(const int* QiErr) {
  return restartPending == 0 && (*QiErr == 0 || *QiErr == kQiErrTerminated);
}
// Hands a pending code back in QiErr (the last step of every section).
inline void HandOverPendingCode(int* QiErr) {
  if (pendingQiErr != 0) *QiErr = pendingQiErr;
}

// Block conditions; the headers store them in blockActive.
// initial(): raises eventFlag when initialPhase is 1.
int InitialCondition();
int InitialConditionNoHomotopy();
// Initialization equations: initialPhase 1 and intinfo word 10 clear.
int InitEquationCondition(const IntInfoBlock* intinfo);
int InitEquationConditionNoHomotopy(const IntInfoBlock* intinfo);
int LevelCondition(int level, const int* demand, const int* computedLevel);
// Fourth argument of updateprevalues_ in sections 47 and 68.
int StepFlag(const int* demand, const IntInfoBlock* intinfo);
// A header: stores the condition in blockActive; when true and level >= 0,
// stores level in computedLevel. Returns the condition.
int OpenBlock(int condition, int level, int* computedLevel);
// End of initialization (header 12, condition true). Returns 1 when
// section 47 is to be left at once.
int EndOfInitialization(int* computedLevel);

// Constant block: runs of slots receiving one constant each.
struct ConstantRun {
  int first;
  int last;
  double value;
};
void StoreConstants(double* auxiliaries, const ConstantRun* runs, int count);
template <int N>
inline void StoreConstants(double* auxiliaries, const ConstantRun (&runs)[N]) {
  StoreConstants(auxiliaries, runs, N);
}
// Chunk of the constant block at the head of section 8.
extern const ConstantRun kConstantChunkSection8[];
extern const int kConstantChunkSection8Count;

// Guarded patterns of the equation code.
inline double Divide(double a, const char* aText, double b, const char* bText) {
  if (b != 0) return a / b;
  return ModelErrorDivision(aText, a, bText, b);
}
double GuardedSqrt(double x, const char* text);
// coef * x = rhs outside the fixed-point iterations: a zero coefficient is an
// error. x holds its preset.
void ScalarSolve(double* x, double rhs, double coef, const char* name, const char* rhsText,
                 const char* coefText, const IntInfoBlock* intinfo);
// The same inside a fixed-point iteration: a zero coefficient keeps the
// preset and, with a non-zero right-hand side, raises iterationFailed.
void ScalarSolveInIteration(double* x, double rhs, double coef, const char* name, const char* rhsText,
                            const char* coefText, const IntInfoBlock* intinfo);

enum RelationSense { kGreater = 0, kLess = 1, kLessOrEqual = 2 };
// Relation k: left minus right, its nominal, its two indicators; at events the
// hysteresis decision. Returns the relation's value.
bool RelationStep(int k, double left, double right, RelationSense sense, const char* relationText,
                  const char* crossingText, double* crossings, const IntInfoBlock* intinfo);
// Time event i at time t: schedules it while it lies ahead, marks it reached
// otherwise (only in initial and event passes). Returns the reached flag.
bool TimeEventStep(int i, double t, const RealInfoBlock* realinfo);

// Translated functions of the body blocks (frame functions and records).
struct Orientation {
  RealArray T;
  RealArray w;
};
Orientation makeorientation_(RealArray T, RealArray w);
RealArray NullRotation();
RealArray AxesRotationsAngles(Orientation R, IntegerArray sequence, double guess);
double PlanarRotationAngle(RealArray e, RealArray v1, RealArray v2);
RealArray ToQ(Orientation R, RealArray guess);
RealArray QuaternionFromT(RealArray T, RealArray guess);
RealArray PlanarRotation(RealArray e, double angle);
IntegerArray identitymatrix_(int n);
RealArray Resolve1(RealArray T, RealArray v2);
RealArray Resolve2(RealArray T, RealArray v1);
double VectorLength(RealArray v);
double TempInterpol1(double u, RealArray table, int column);


}  // namespace armatura

extern "C" {
double logvariable_(const char* name, double value, double time);
double checkeddivide_(double a, const char* aText, double b, const char* bText);
double checkedsqrt_(double x, const char* text);
int initstrings_(void);
void setstring_(const char* text, int slot);
void setstringarray_(StringArray a, int slot);
const char* getstring_(int slot);
void startvalues_(double* x0, double* p, double* u, char** s);
void extrasizes_(int* relations, int* timeEvents, int* a, int* b, int* c, int* temporaries, int* preValues,
                 int* d, int* companion, int* iterationStart);
int statedelta_(int* n, double* a, double* b);
void updateprevalues_(double* time, double* states, double* unused5, double* inputs, double* parameters,
                      double* unused8, double* unused9, double* derivatives, double* outputs,
                      double* auxiliaries, double* crossings, RealInfoBlock* realinfo, IntInfoBlock* intinfo,
                      char** strings, int mode, int initialFlag, int eventFlagIn, int stepFlag);
void equationsections_(ModelCallArguments);
#define ARMATURA_SECTION(n) void section##n##_(ModelCallArguments);
ARMATURA_SECTION(1) ARMATURA_SECTION(2) ARMATURA_SECTION(3) ARMATURA_SECTION(4) ARMATURA_SECTION(5)
ARMATURA_SECTION(6) ARMATURA_SECTION(7) ARMATURA_SECTION(8) ARMATURA_SECTION(9) ARMATURA_SECTION(10)
ARMATURA_SECTION(11) ARMATURA_SECTION(12) ARMATURA_SECTION(13) ARMATURA_SECTION(14) ARMATURA_SECTION(15)
ARMATURA_SECTION(16) ARMATURA_SECTION(17) ARMATURA_SECTION(18) ARMATURA_SECTION(19) ARMATURA_SECTION(20)
ARMATURA_SECTION(21) ARMATURA_SECTION(22) ARMATURA_SECTION(23) ARMATURA_SECTION(24) ARMATURA_SECTION(25)
ARMATURA_SECTION(26) ARMATURA_SECTION(27) ARMATURA_SECTION(28) ARMATURA_SECTION(29) ARMATURA_SECTION(30)
ARMATURA_SECTION(31) ARMATURA_SECTION(32) ARMATURA_SECTION(33) ARMATURA_SECTION(34) ARMATURA_SECTION(35)
ARMATURA_SECTION(36) ARMATURA_SECTION(37) ARMATURA_SECTION(38) ARMATURA_SECTION(39) ARMATURA_SECTION(40)
ARMATURA_SECTION(41) ARMATURA_SECTION(42) ARMATURA_SECTION(43) ARMATURA_SECTION(44) ARMATURA_SECTION(45)
ARMATURA_SECTION(46) ARMATURA_SECTION(47) ARMATURA_SECTION(48) ARMATURA_SECTION(49) ARMATURA_SECTION(50)
ARMATURA_SECTION(51) ARMATURA_SECTION(52) ARMATURA_SECTION(53) ARMATURA_SECTION(54) ARMATURA_SECTION(55)
ARMATURA_SECTION(56) ARMATURA_SECTION(57) ARMATURA_SECTION(58) ARMATURA_SECTION(59) ARMATURA_SECTION(60)
ARMATURA_SECTION(61) ARMATURA_SECTION(62) ARMATURA_SECTION(63) ARMATURA_SECTION(64) ARMATURA_SECTION(65)
ARMATURA_SECTION(66) ARMATURA_SECTION(67) ARMATURA_SECTION(68)
#undef ARMATURA_SECTION
int section48part2_(ModelCallArguments);
int section48part3_(ModelCallArguments);
int section48part4_(ModelCallArguments);
int section48part5_(ModelCallArguments);
}

#endif
