// The heating resistor's algebraic equations solved in closed form: with the
// source voltage v, R = R0 (1 + a (T - Tref)) and v i = G (T - Tfix), the
// current is the root of a quadratic that vanishes with v.
#ifndef TESTS_MODELS_CALDORO_CALDORO_CLOSED_FORM_H
#define TESTS_MODELS_CALDORO_CALDORO_CLOSED_FORM_H

#include <math.h>

namespace caldoro_test {

struct Operating {
  double voltage;
  double current;
  double temperature;
  double resistance;
};

// Default parameters: R0 100, Tref 293.15, a 0.001, amplitude 220, 1 Hz,
// G 50, Tfix 20 degrees Celsius (Tref equals Tfix).
inline Operating closedForm(double t, double amplitude = 220.0, double frequency = 1.0, double start = 0.0) {
  const double r0 = 100.0, alpha = 0.001, g = 50.0, fixed = 293.15;
  const double v = t < start ? 0.0 : amplitude * sin(6.283185307179586 * frequency * (t - start));
  // v = r0 (1 + alpha v i / g) i, so (r0 alpha v / g) i^2 + r0 i - v = 0.
  const double q = r0 * alpha * v / g;
  const double i = 2.0 * v / (r0 + sqrt(r0 * r0 + 4.0 * q * v));
  const double temperature = fixed + v * i / g;
  return {v, i, temperature, r0 * (1.0 + alpha * (temperature - fixed))};
}

}  // namespace caldoro_test

#endif
