// The point-to-point path: path speed, position and acceleration at the time
// of the call, each comparison with a phase time a time-event step.
#ifndef MODELS_ARMATURA_ARMATURA_PATH_H
#define MODELS_ARMATURA_ARMATURA_PATH_H

#include "armatura_model.h"

namespace armatura {

// The double next above 1e-14.
constexpr double kPathLimitsZero = 1.0000000000000002e-14;

// True when the path stands still (a limit quotient at or below the bound).
inline bool PathStill(const double* a) { return a[2556] <= kPathLimitsZero || a[2557] <= kPathLimitsZero; }

double PathSpeed(const double* a, const RealInfoBlock* realinfo);
double PathPosition(const double* a, const RealInfoBlock* realinfo);
double PathAcceleration(const double* a, const RealInfoBlock* realinfo);

}  // namespace armatura

#endif
