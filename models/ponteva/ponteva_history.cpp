// The iteration history: start values of the linear systems, taken from the
// last evaluation outside a Jacobian evaluation.
#include "ponteva_model.h"

namespace ponteva {

// Stores on a forced call, at initialization, at events with a nonzero mode, or in an ordinary
// evaluation that is no Jacobian evaluation; other calls leave the history alone.
extern "C" void updateprevalues_(double* time, double* /*states*/, double* /*unused5*/, double* /*inputs*/,
                                 double* /*parameters*/, double* /*unused8*/, double* /*unused9*/,
                                 double* derivatives, double* /*outputs*/, double* auxiliaries,
                                 double* /*crossings*/, RealInfoBlock* /*realinfo*/, IntInfoBlock* intinfo,
                                 char** /*strings*/, int mode, int a, int e, int f) {
  const bool due = f != 0 || a != 0 || (e != 0 && mode != 0) ||
                   (intinfo[kIntInfoCosimCleared] == 0 && intinfo[kIntInfoJacobian] == 0 && mode != 0);
  if (!due) return;
  double& timeCurrent = historyTimes[0];
  double& timePrevious = historyTimes[1];
  // The current values move to historyPrevious only if time has advanced, so repeated evaluations
  // at one instant replace the current set without losing the earlier one.
  if ((f != 0 || (e != 0 && intinfo[kIntInfoCosimCleared] != 0)) && *time > timeCurrent) {
    timePrevious = timeCurrent;
    for (int i = 0; i < kHistorySlots; ++i) historyPrevious[i] = historyCurrent[i];
  }
  timeCurrent = *time;
  const double* w = auxiliaries;
  const double* dx = derivatives;
  double* hist = historyCurrent;
  // The slot order is shared with the solvers: 0 and 1 are s of both diodes of system 1, 497 + 7 =
  // 504 and 450 + 7 = 457, which DiodeLeg reads back as start values.
  hist[0] = w[504];
  hist[1] = w[457];
  hist[2] = w[494];
  hist[3] = w[447];
  hist[4] = dx[5];
  hist[5] = w[678];
  hist[6] = w[484];
  hist[7] = w[437];
  hist[8] = dx[4];
  hist[9] = w[677];
  hist[10] = w[141];
  hist[11] = w[94];
  hist[12] = w[151];
  hist[13] = w[104];
  hist[14] = w[161];
  hist[15] = w[114];
  hist[16] = w[360];
  hist[17] = dx[2];
  hist[18] = w[361];
  hist[19] = w[358];
  hist[20] = w[359];
  hist[21] = dx[3];
  hist[22] = w[169];
  hist[23] = dx[0];
  hist[24] = dx[1];
  hist[25] = dx[6];
  hist[26] = w[679];
}

}  // namespace ponteva
