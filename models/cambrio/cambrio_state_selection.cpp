// State-selection sections of the gear-shift model: per level, two of the
// three candidates linked by the planetary gear are the states; the sections
// turn the states back into the candidates and keep the choice up to date.
#include <stdio.h>

#include "cambrio_model.h"
#include "cambrio_selection.h"
#include "matrixop.h"
#include "model_messages.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

using namespace cambrio;

namespace {

enum { kCandidates = 3 };

struct Level {
  int candidates[kCandidates];  // auxiliaries, in column order
  int selection;                // first auxiliary of S (2 rows of 3, row by row)
  int firstState;
  int dependent;                // auxiliary computed after the solve
  const char* const* names;
};

const char* const kSpeedNames[kCandidates] = {"load.w", "engine.w", "clutch.w_rel"};
const char* const kAngleNames[kCandidates] = {"load.phi", "engine.phi", "clutch.phi_rel"};
// brake.w := clutch.w_rel + engine.w; brake.phi := clutch.phi_rel + engine.phi.
const Level kSpeedLevel = {{16, 7, 23}, 80, 2, 70, kSpeedNames};
const Level kAngleLevel = {{15, 6, 22}, 74, 0, 69, kAngleNames};

// Statics of one section.
struct SelectionSection {
  double candidateMatrix[kCandidates * kCandidates];  // column-major; row 0 the constraint, rows 1-2 S
  double selectionRhs[kCandidates];
  double selectionUnknowns[kCandidates];
  double candidateJacobianT[kCandidates];
  int pivotMemory[3 * kCandidates];
  int matrixValid;
  double realWork[LINSYS_REAL_WORK(kCandidates)];
  int intWork[LINSYS_INT_WORK(kCandidates)];
};

SelectionSection sSection5, sSection7, sSection9, sSection11;

void Fill(double* values, int n, double value) {
  int32_t dims[1] = {n};
  RealArray array = {1, dims, values};
  RealFill(&array, &array, value);
}

void StateSelection(SelectionSection& s, const Level& level, int systemNumber, const double* start, int* demand,
                    double* states, const double* p, double* a, IntInfoBlock* intinfo, int* QiErr) {
  double* S = a + level.selection;
  double* M = s.candidateMatrix;
  Fill(s.selectionRhs, kCandidates, 0.0);
  s.matrixValid = 0;
  Fill(M, kCandidates * kCandidates, 0.0);
  M[0] = 1 + p[4];
  M[3] = -1 - p[4];
  M[6] = -p[4];
  for (int j = 0; j < kCandidates; ++j) {
    M[1 + 3 * j] = S[j];
    M[2 + 3 * j] = S[3 + j];
  }
  double* x = states + level.firstState;
  s.selectionRhs[1] = x[0];
  s.selectionRhs[2] = x[1];
  for (int j = 0; j < kCandidates; ++j) s.selectionUnknowns[j] = start != nullptr ? start[j] : 0.0;

  // Initialization selects; an event selects when the check asks for it;
  // otherwise a check that asks for it makes the integrator stop for an event.
  bool select = initialFlag != 0;
  if (!select && eventCall != 0)
    select = checkstateset_(M, s.candidateJacobianT, 1, kCandidates, s.pivotMemory, S) == 1;
  if (!select) {
    if (checkstateset_(M, s.candidateJacobianT, 1, kCandidates, s.pivotMemory, S) == 1)
      intinfo[kIntInfoStepEvent] = 1;
  } else {
    const int* c = level.candidates;
    const RealArray v = RealVector(kCandidates, a[c[0]], a[c[1]], a[c[2]]);
    selectstates_(M, s.candidateJacobianT, 1, 1, kCandidates, s.pivotMemory, S);
    const int rows = kCandidates;
    const int columns = 2;
    const int one = 1;
    const double plusOne = 1.0;
    const double zero = 0.0;
    dgemv_("T", &rows, &columns, &plusOne, S, &rows, v.data, &one, &zero, x, &one, 1);
    PopFrame();
    s.selectionRhs[1] = x[0];
    s.selectionRhs[2] = x[1];
    if ((intinfo[kIntInfoFlags] & kFlagReportSelection) != 0)
      reportstateselection_(level.names, S, modelTime, 1, kCandidates);
    for (int j = 0; j < kCandidates; ++j) {
      M[1 + 3 * j] = S[j];
      M[2 + 3 * j] = S[3 + j];
    }
  }
  if ((intinfo[kIntInfoFlags] & kFlagReportSelectionAt7) != 0 && *demand == 7)
    reportstateselection_(level.names, S, modelTime, 1, kCandidates);

  const int n = kCandidates;
  const int one = 1;
  const int mode = 3;
  const double minusOne = -1.0;
  const double plusOne = 1.0;
  dgemv_("N", &n, &n, &minusOne, M, &n, s.selectionUnknowns, &one, &plusOne, s.selectionRhs, &one, 1);
  SolveLinearSystem(&systemNumber, &mode, M, &n, &n, s.selectionRhs, &modelTime, &eventCall,
                    &intinfo[kIntInfoFlags], s.realWork, s.intWork, &s.matrixValid, level.names, &LinearSystemError);
  daxpy_(&n, &plusOne, s.selectionRhs, &one, s.selectionUnknowns, &one);
  if (LinearSystemError != 0) {
    *QiErr = LinearSystemError;
    return;
  }
  for (int j = 0; j < kCandidates; ++j) a[level.candidates[j]] = s.selectionUnknowns[j];
  a[level.dependent] = a[level.candidates[2]] + a[level.candidates[1]];
}

}  // namespace

extern "C" void reportstateselection_(const char* const* names, const double* S, double time, int m, int n) {
  bool first = true;
  for (int j = 0; j < n; ++j) {
    bool selected = false;
    for (int k = 0; k < n - m; ++k)
      if (S[k * n + j] != 0.0) selected = true;
    if (!selected) continue;
    char text[1024];
    if (first)
      snprintf(text, sizeof text, "Selected at %g:\n %s.stateSelect=StateSelect.always", time, names[j]);
    else
      snprintf(text, sizeof text, ", %s.stateSelect=StateSelect.always", names[j]);
    ModelicaMessage(text);
    first = false;
  }
}

// Speeds at initialization.
extern "C" void section5_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag)
    StateSelection(sSection5, kSpeedLevel, 2, nullptr, demand, states, parameters, auxiliaries, intinfo, QiErr);
  HandOverPendingCode(QiErr);
}

// Angles at initialization.
extern "C" void section7_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag)
    StateSelection(sSection7, kAngleLevel, 3, nullptr, demand, states, parameters, auxiliaries, intinfo, QiErr);
  HandOverPendingCode(QiErr);
}

// Speeds at level 1, from the last stored speeds.
extern "C" void section9_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag)
    StateSelection(sSection9, kSpeedLevel, 4, HistoryCurrent, demand, states, parameters, auxiliaries, intinfo,
                   QiErr);
  HandOverPendingCode(QiErr);
}

// Angles at level 2, from the last stored angles.
extern "C" void section11_(ModelCallArguments) {
  if (SectionGuard(QiErr) && BlockFlag)
    StateSelection(sSection11, kAngleLevel, 5, HistoryCurrent + 3, demand, states, parameters, auxiliaries, intinfo,
                   QiErr);
  HandOverPendingCode(QiErr);
}
