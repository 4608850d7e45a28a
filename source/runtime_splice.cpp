// Smooth (C1) switch between two values and its derivative.
#include <math.h>
#include "dsblock5.h"

extern "C" {

double SpliceWeight(double x, double dx) {
  if (dx < 0) {
    x = -x;
    dx = -dx;
  }
  // These two exits also cover dx = 0, so the division below never sees a zero width.
  if (x <= -dx) return 0;
  if (x >= dx) return 1;
  // asin(1.0) is pi/2, so tan covers the whole real line as x goes from -dx to dx; x = 0 gives
  // 0.5.
  return (1 + tanh(tan(x / dx * asin(1.0)))) / 2;
}

double SpliceWeightDer(double x, double dx, double ddx, double dDx) {
  if (dx < 0) {
    x = -x;
    dx = -dx;
    ddx = -ddx;
    dDx = -dDx;
  }
  if (!(-dx < x && x < dx)) return 0;
  const double xi = x / dx;
  const double a = xi * asin(1.0);
  const double c = cosh(tan(a)) * cos(a);
  // Chain rule: (ddx - xi * dDx) / dx is the derivative of xi, and c * c joins the cosh and cos
  // squares from tanh and tan.
  return (ddx - xi * dDx) * asin(1.0) / (2 * dx) / (c * c);
}

double SpliceFunctionDer(double pos, double neg, double x, double dx, double dpos, double dneg, double ddx,
                         double dDx) {
  const double y = SpliceWeight(x, dx);
  // A side with no weight has its derivative zeroed, since 0 times an infinite or NaN value would
  // spoil the sum.
  if (!(y > 0)) dpos = 0;
  if (!(y < 1)) dneg = 0;
  const double m = (0 < y && y < 1) ? SpliceWeightDer(x, dx, ddx, dDx) * (pos - neg) : 0;
  return y * dpos + (1 - y) * dneg + m;
}

}  // extern "C"
