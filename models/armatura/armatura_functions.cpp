// Orientation record, vector length and table interpolation of the robot's
// translated functions.
#include <math.h>

#include "armatura_function_calls.h"

namespace armatura {

// Bundles an orientation record, computes the Euclidean length of a vector and interpolates
// linearly in a table. The two numeric functions register their name on the function stack on
// entry and must reach LeaveFunction to restore it.
Orientation makeorientation_(RealArray T, RealArray w) {
  Orientation R;
  R.T = T;
  R.w = w;
  return R;
}

double VectorLength(RealArray v) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Math.Vectors.length");
  double result = 0.0;
  // For (3, 0, 4) the sum is 25 and the length 5; a NaN fails the test below and is reported.
  const double s = RealScalarProduct(v, v);
  if (s >= 0)
    result = sqrt(s);
  else
    ModelErrorFunction("v*v", s, "sqrt");
  PopFrame();
  LeaveFunction(&call);
  return result;
}

double TempInterpol1(double u, RealArray table, int column) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Math.tempInterpol1");
  double y = 0.0;
  int i = 0;
  int n = 0;
  double u1 = 0.0;
  double u2 = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;
  n = RealSize(&table, 1);
  if (n <= 1) {
    y = RealGetElement(table, 1, column);
  } else {
    if (u <= RealGetElement(table, 1, 1)) {
      i = 1;
    } else {
      // Ends with i between 1 and n - 1, so row i + 1 exists. For abscissas 0, 1, 3 and u = 2 it
      // picks rows 2 and 3; u = 5 picks them too and extrapolates.
      i = 2;
      while (i < n && u >= RealGetElement(table, i, 1)) i = i + 1;
      i = i - 1;
    }
    u1 = RealGetElement(table, i, 1);
    u2 = RealGetElement(table, i + 1, 1);
    y1 = RealGetElement(table, i, column);
    y2 = RealGetElement(table, i + 1, column);
    const double numerator = (y2 - y1) * (u - u1);
    const double denominator = u2 - u1;
    if (denominator == 0)
      ModelErrorDivision("(y2-y1)*(u-u1)", numerator, "u2-u1", denominator);
    else
      y = y1 + numerator / denominator;
  }
  LeaveFunction(&call);
  return y;
}

}  // namespace armatura
