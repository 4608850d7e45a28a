// Sections 2 and 4 of the friction model: the brake's normal force and its
// torque limits; the derivatives, the friction modes, the level-3 values and
// the end of every model call.
#include "attrico_model.h"

using namespace attrico;

namespace {

// 2 free; 1 or -1 while sliding forward or backward; 0 stuck.
double Mode(double freeFlag, double pre, double startForward, int forwardRelation, double startBackward,
            int backwardRelation, const double* x, const double* p, const double* w, double* crossings,
            const IntInfoBlock* intinfo) {
  if (freeFlag != 0) return 2.0;
  // A start flag or a previous sliding or free mode permits a direction, and the speed must agree.
  // Right after initialization pre is 3, so sliding needs a start flag: w_rel = -10 with
  // startBackward set gives -1. A relation whose permission fails is not evaluated.
  if ((pre == 1 || pre == 2 || startForward != 0) && Relation(forwardRelation, x, p, w, crossings, intinfo))
    return 1.0;
  if ((pre == -1 || pre == 2 || startBackward != 0) && Relation(backwardRelation, x, p, w, crossings, intinfo))
    return -1.0;
  return 0.0;
}

}  // namespace

extern "C" void section2_(ModelCallArguments) {
  // BlockFlag still holds the result of the level 1 test in modelequations_.
  if (SectionGuard(QiErr) && BlockFlag == 1) {
    const double* x = states;
    const double* p = parameters;
    double* w = auxiliaries;
    const bool brakeStep = TimeEvent(kTimerBrakeStep, w[60], realinfo);
    w[59] = p[21] + (brakeStep ? p[20] : 0.0);
    // Must be set before relation 9 reads w[58]. With the start parameters it jumps from 0 to 1600
    // at time 0.5, which makes w[40] 0.5 * 1 * 1600 = 800.
    w[58] = p[17] * w[59];
    w[42] = Relation(9, x, p, w, crossings, intinfo) ? 1.0 : 0.0;
    w[40] = p[14] * p[16] * w[58];
    w[41] = p[15] * w[40];
    w[24] = x[3] + x[1];
    w[36] = x[5] + w[24];
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section4_(ModelCallArguments) {
  // BlockFlag is not tested here, since this section opens its own blocks.
  if (SectionGuard(QiErr)) {
    const double* x = states;
    const double* p = parameters;
    double* w = auxiliaries;
    double* dx = derivatives;
    const double* y = outputs;
    if (LevelBlock(2, demand, computedLevel)) {
      dx[5] = w[37] - w[25];
      dx[4] = x[5];
      dx[0] = x[1];
      dx[2] = x[3];
    }
    if (LevelBlock(3, demand, computedLevel)) {
      // The new modes have to be in w before updateprevalues_ below, which copies them into
      // PreValues in event calls and asks for another pass if one changed.
      w[16] = Mode(w[6], PreValues[kPreClutchMode], w[8], 4, w[9], 8, x, p, w, crossings, intinfo);
      w[52] = Mode(w[42], PreValues[kPreBrakeMode], w[44], 13, w[45], 17, x, p, w, crossings, intinfo);
      w[23] = x[2] + x[0];
      w[35] = x[4] + w[23];
      w[57] = w[35] - p[29];
      w[20] = y[1] * x[3];
      w[29] = w[31] * x[5];
      w[39] = y[3] + w[32];
      w[56] = y[2] * w[36];
      w[65] = -(w[39] + y[0]);
    }
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, kPreValuesSection4, initialFlag, eventCall,
                     ForceFlag(demand, intinfo));
    ResetTemporaries();
  }
  HandOverPendingCode(QiErr);
}
