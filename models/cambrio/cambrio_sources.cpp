// Sources of the gear-shift model: the load torque, the ramp that moves the
// normal force from the brake to the clutch, the torque step, the friction
// torque limits and the two "fn <= 0" relations.
#include "cambrio_model.h"

namespace cambrio {

void SourcesAndNormalForces(const double* p, double* a, const RealInfoBlock* realinfo) {
  const double q = GuardedDivide("load.w", a[16], "quadraticSpeedDependentTorque.w_nominal", p[7]);
  a[13] = q * q * p[6];

  double ramp = 0.0;
  if (CheckTimeEvent(kTimerRampStart, p[24], realinfo)) {
    if (CheckTimeEvent(kTimerRampEnd, p[24] + p[22], realinfo))
      ramp = p[21];
    else
      ramp = GuardedDivide("(time-ramp.startTime)*ramp.height", (modelTime - p[24]) * p[21], "ramp.duration", p[22]);
  }
  a[47] = p[23] + ramp;

  a[73] = p[20] - a[47];
  a[72] = p[18] * a[73];
  a[52] = p[15] * p[17] * a[72];
  a[53] = p[16] * a[52];
  a[46] = p[12] * a[47];
  a[29] = p[9] * p[11] * a[46];
  a[30] = p[10] * a[29];

  const bool step = CheckTimeEvent(kTimerStep, p[2], realinfo);
  a[1] = -(p[1] + (step ? p[0] : 0.0));
}

void FreeRelations(double* a, double* crossings, const IntInfoBlock* intinfo) {
  a[54] = EvaluateRelation(1, "brake.fn <= 0", "(brake.fn)-(0)", a[72], a[72] - 0, 0, 1, crossings, intinfo);
  a[31] = EvaluateRelation(2, "clutch.fn <= 0", "(clutch.fn)-(0)", a[46], a[46] - 0, 0, 1, crossings, intinfo);
}

void AngleDerivatives(const double* a, double* derivatives) {
  derivatives[0] = a[74] * a[16] + a[75] * a[7] + a[76] * a[23];
  derivatives[1] = a[77] * a[16] + a[78] * a[7] + a[79] * a[23];
}

}  // namespace cambrio
