// Reference of the linear MIMO system of the units linevo and sistola:
// dx = A x + B u, y = C x + D u with a11 = (-7 - p) * 100, its steady state
// and its exact response to a constant input (by eigen-free series stepping).
#ifndef TESTS_SOURCE_STATE_SPACE_REFERENCE_H
#define TESTS_SOURCE_STATE_SPACE_REFERENCE_H

#include <array>
#include <cmath>

namespace state_space {

using Vector3 = std::array<double, 3>;
using Vector2 = std::array<double, 2>;

struct System {
  double A[3][3] = {{-700, -1000, 100}, {-1500, -2200, 100}, {-100, -200, -300}};
  double B[3][2] = {{2, 4}, {3, 5}, {6, 7}};
  double C[3][3] = {{4, 5, 9}, {6, 7, 15}, {11, 12.5, 16}};
  double D[3][2] = {{0.1, 0.2}, {0.3, 0.4}, {14, 16}};

  explicit System(double p = 0) { A[0][0] = (-7 - p) * 100; }

  Vector3 derivatives(const Vector3& x, const Vector2& u) const {
    Vector3 dx{};
    for (int i = 0; i < 3; ++i)
      dx[i] = A[i][0] * x[0] + A[i][1] * x[1] + A[i][2] * x[2] + B[i][0] * u[0] + B[i][1] * u[1];
    return dx;
  }

  Vector3 outputs(const Vector3& x, const Vector2& u) const {
    Vector3 y{};
    for (int i = 0; i < 3; ++i)
      y[i] = C[i][0] * x[0] + C[i][1] * x[1] + C[i][2] * x[2] + D[i][0] * u[0] + D[i][1] * u[1];
    return y;
  }

  // x with A x + B u = 0 (Cramer's rule).
  Vector3 steadyState(const Vector2& u) const {
    double b[3];
    for (int i = 0; i < 3; ++i) b[i] = -(B[i][0] * u[0] + B[i][1] * u[1]);
    const double det = determinant(A);
    Vector3 x{};
    for (int k = 0; k < 3; ++k) {
      double M[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = j == k ? b[i] : A[i][j];
      x[k] = determinant(M) / det;
    }
    return x;
  }

  // The exact state after time t from x0 under constant u: classic
  // fourth-order Runge-Kutta with tiny steps (far below the fastest time constant).
  Vector3 response(const Vector3& x0, const Vector2& u, double t) const {
    const int n = static_cast<int>(std::ceil(t / 1e-6));
    const double h = t / n;
    Vector3 x = x0;
    for (int s = 0; s < n; ++s) {
      const Vector3 k1 = derivatives(x, u);
      const Vector3 k2 = derivatives(add(x, k1, h / 2), u);
      const Vector3 k3 = derivatives(add(x, k2, h / 2), u);
      const Vector3 k4 = derivatives(add(x, k3, h), u);
      for (int i = 0; i < 3; ++i) x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
    return x;
  }

  static Vector3 add(const Vector3& x, const Vector3& d, double h) {
    return {x[0] + h * d[0], x[1] + h * d[1], x[2] + h * d[2]};
  }
  static double determinant(const double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  }
};

}  // namespace state_space

#endif
