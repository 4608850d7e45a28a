// The translated function activePower of three phase voltages and currents
// (space phasors of a three-phase system).
#include <math.h>

#include "ponteva_model.h"

namespace ponteva {

// Projects the three phase values on directions at 0, 120 and 240 degrees, scaled by 2/3, and
// returns 3/2 of the phasors' dot product. With v = i = (1, -0.5, -0.5) both phasors are (1, 0),
// giving 1.5. A part common to all three phases cancels out.
double activePower(RealArray v, RealArray i) {
  FunctionStackEntry entry = {"Modelica.Electrical.Machines.SpacePhasors.Functions.activePower", FunctionStack};
  FunctionStack = &entry;
  const BufferMark mark = PushMark();
  const int m = 3;
  const double pi = 3.141592653589793;
  RealArray vPhasor = RealVector(2, 0.0, 0.0);
  RealArray iPhasor = RealVector(2, 0.0, 0.0);
  for (int k = 1; k <= m; ++k) {
    const BufferMark step = PushMark();
    const double angle = Divide("k-1", k - 1, "m", m) * 2 * pi;
    const double factor = Divide("2", 2, "m", m);
    RealArray direction = RealScaleAlloc(RealVector(2, cos(angle), sin(angle)), factor);
    RealAdd(vPhasor, vPhasor, RealScaleAlloc(direction, RealGetElement(v, k)));
    RealAdd(iPhasor, iPhasor, RealScaleAlloc(direction, RealGetElement(i, k)));
    PopMark(step);
  }
  // Computed into a plain double before PopMark, since the phasors were allocated after the mark.
  const double power = m / 2.0 * (RealGetElement(vPhasor, 1) * RealGetElement(iPhasor, 1) +
                                  RealGetElement(vPhasor, 2) * RealGetElement(iPhasor, 2));
  PopMark(mark);
  FunctionStack = entry.next;
  return power;
}

}  // namespace ponteva
