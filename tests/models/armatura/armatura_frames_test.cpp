// The robot's translated frame functions, vector length and table
// interpolation, with their guards.
#include <math.h>

#include "armatura_model_fixture.h"

namespace {

using namespace armatura;

class FramesTest : public armatura_test::ModelTest {
 protected:
  // Takes nine values row by row; the array is fixed at 3 x 3, so the list must not be longer.
  RealArray Matrix(std::initializer_list<double> values) {
    RealArray m = RealArrayAlloc(2, 3, 3);
    int i = 0;
    for (double v : values) m.data[i++] = v;
    return m;
  }
  RealArray Vector(double a, double b, double c) { return RealVector(3, a, b, c); }
  // Copies the elements out, so the result can be compared by value and stays valid after
  // ResetTemporaries.
  static std::vector<double> Values(RealArray a) {
    RealArray shape = a;
    return std::vector<double>(a.data, a.data + RealNrElements(&shape));
  }
  RealArray NullGuess() { return RealVector(4, 0.0, 0.0, 0.0, 1.0); }
};

TEST_F(FramesTest, NullRotation) {
  EXPECT_EQ(Values(NullRotation()), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(FunctionStack, nullptr);
}

// A function leaves the stack and the frame as it found them, and the places
// advanced by its output only.
TEST_F(FramesTest, FunctionsKeepOnlyTheirOutput) {
  const BufferMark before = currentMark;
  const RealArray q = QuaternionFromT(Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), NullGuess());
  EXPECT_EQ(Values(q), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_EQ(FunctionStack, nullptr);
  EXPECT_EQ(currentMark.frame.Realbuffer, before.frame.Realbuffer);
  const RealArray axis = Vector(0, 0, 1);
  // Taken after the axis is allocated, so that the differences below count the call alone.
  const BufferMark start = currentMark;
  const RealArray T = PlanarRotation(axis, 0.3);
  // A 3 x 3 result takes nine reals and one size entry for each of its two dimensions.
  EXPECT_EQ(currentMark.place.Realbuffer - start.place.Realbuffer, 9);
  EXPECT_EQ(currentMark.place.Sizebuffer - start.place.Sizebuffer, 2);
  EXPECT_EQ(T.ndims, 2);
}

TEST_F(FramesTest, QuaternionFromTransformationMatrix) {
  // Each case is the largest of four sums of the diagonal: for diag(1, -1, -1), c1 = 1 + 1 + 1 + 1
  // = 4 and the others are 0. As q and -q describe the same rotation, the guess decides the sign
  // through its scalar product with the result. Since -0.0 == 0.0, the signs of the zeros are not
  // checked.
  const struct {
    std::vector<double> T, guess, q;
  } cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},       // case c4
      {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0, 1}, {1, 0, 0, 0}},     // case c1, product 0 keeps the sign
      {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 0, 1}, {0, 1, 0, 0}},     // case c2
      {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}},     // case c3
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, -1}, {-0.0, -0.0, -0.0, -1}},  // negative product negates
      {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {-1, 0, 0, 0}, {-1, -0.0, -0.0, -0.0}},
  };
  for (const auto& c : cases) {
    RealArray T = RealArrayAlloc(2, 3, 3);
    for (int i = 0; i < 9; ++i) T.data[i] = c.T[i];
    const RealArray guess = RealVector(4, c.guess[0], c.guess[1], c.guess[2], c.guess[3]);
    EXPECT_EQ(Values(QuaternionFromT(T, guess)), c.q);
    ResetTemporaries();
  }
}

TEST_F(FramesTest, QuaternionOfARotationAboutZ) {
  const double phi = 1.1;
  const RealArray T = PlanarRotation(Vector(0, 0, 1), phi);
  const Orientation R = makeorientation_(T, Vector(0, 0, 0));
  // A rotation by phi about z has the quaternion {0, 0, sin(phi/2), cos(phi/2)}, with the scalar
  // part last. The guess {0, 0, 0, 1} selects the sign with a positive cosine.
  const std::vector<double> q = Values(ToQ(R, NullGuess()));
  EXPECT_NEAR(q[2], sin(phi / 2), 1e-15);
  EXPECT_NEAR(q[3], cos(phi / 2), 1e-15);
  EXPECT_EQ(q[0], 0.0);
}

TEST_F(FramesTest, QuaternionGuardsReportTheirTexts) {
  // c1 = c2 = 2, c3 = c4 = 0: no strict maximum, case c3 with paux4 = 0.
  EXPECT_TRUE(Trapped([&] { QuaternionFromT(Matrix({0, 1, 0, 1, 0, 0, 0, 0, -1}), NullGuess()); }));
  // The numerator is T[1, 2] - T[2, 1] = 1 - 1 = 0, so the guard has to act on the zero divisor
  // alone, whatever stands above it.
  EXPECT_TRUE(Printed("Model error - division by zero: (T[1, 2]-T[2, 1]) / (paux4) = (0) / (0)")) << output;
  EXPECT_TRUE(Printed("The stack of functions is:\nModelica.Mechanics.MultiBody.Frames.Quaternions.from_T\n"))
      << output;
  ResetTemporaries();
  // A NaN on the diagonal makes the four sums NaN, so no comparison holds and the last case, c3,
  // is left; there the square root guard stops it.
  EXPECT_TRUE(Trapped([&] { QuaternionFromT(Matrix({NAN, 0, 0, 0, 1, 0, 0, 0, 1}), NullGuess()); }));
  EXPECT_TRUE(Printed("Model error - sqrt (c3) = sqrt (")) << output;
  ResetTemporaries();
  // A guess of the wrong size stops in the scalar product.
  EXPECT_TRUE(Trapped([&] { QuaternionFromT(Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), Vector(0, 0, 1)); }));
  EXPECT_TRUE(Printed("Scalar product requires vectors of matching size")) << output;
}

TEST_F(FramesTest, PlanarRotationAndResolving) {
  const double a = 0.4;
  const std::vector<double> T = Values(PlanarRotation(Vector(0, 0, 1), a));
  const std::vector<double> expected = {cos(a), sin(a), 0, -sin(a), cos(a), 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(T[i], expected[i], 1e-16) << i;
  EXPECT_EQ(Values(PlanarRotation(Vector(1, 0, 0), 0.0)), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  const RealArray M = Matrix({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Resolve2 multiplies by M and Resolve1 by its transpose, which this unsymmetric matrix tells
  // apart: the first row gives 1 - 3 = -2, the first column 1 - 7 = -6.
  EXPECT_EQ(Values(Resolve2(M, Vector(1, 0, -1))), (std::vector<double>{-2, -2, -2}));
  EXPECT_EQ(Values(Resolve1(M, Vector(1, 0, -1))), (std::vector<double>{-6, -6, -6}));
  // The axis has length 1, since 0.36 + 0.64 = 1. Only then is the matrix orthogonal and Resolve1
  // the inverse of Resolve2.
  const RealArray R = PlanarRotation(Vector(0.6, 0.8, 0), 1.3);
  const std::vector<double> back = Values(Resolve1(R, Resolve2(R, Vector(0.3, -2, 5))));
  EXPECT_NEAR(back[0], 0.3, 1e-14);
  EXPECT_NEAR(back[1], -2, 1e-14);
  EXPECT_NEAR(back[2], 5, 1e-14);
}

TEST_F(FramesTest, PlanarRotationAngleRecoversTheAngle) {
  for (double theta : {-3.0, -1.0, 0.0, 0.5, 2.0, M_PI}) {
    const RealArray e = Vector(0, 0, 1);
    // Not parallel to e: the part along the axis, 0.2, does not change under the rotation, so the
    // angle has to come from the rest.
    const RealArray v1 = Vector(1, 0.5, 0.2);
    const double angle = PlanarRotationAngle(e, v1, Resolve2(PlanarRotation(e, theta), v1));
    EXPECT_NEAR(angle, theta, 1e-14) << theta;
    ResetTemporaries();
  }
}

TEST_F(FramesTest, AxesRotationsAngles) {
  const auto sequence = [](double a, double b, double c) {
    const double s[3] = {a, b, c};
    return IntegerFromReal(s, 1, 3);
  };
  const Orientation identity = makeorientation_(Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}), Vector(0, 0, 0));
  // A = 0, B = 1: phi_a = pi, phi_b = 0, and phi_b lies nearer the guess.
  const std::vector<double> zero = Values(AxesRotationsAngles(identity, sequence(1, 2, 3), 0.0));
  for (double v : zero) EXPECT_EQ(v, 0.0);

  // Row 3 equal to {1, 0, 0}: A = B = 0 and the first angle is the guess.
  const Orientation R = makeorientation_(Matrix({0, 0, -1, 0, 1, 0, 1, 0, 0}), Vector(0, 0, 0));
  EXPECT_EQ(Values(AxesRotationsAngles(R, sequence(1, 2, 3), 0.25))[0], 0.25);

  // Round trip through the body rotation R = P3 P2 P1 of sequence {1, 2, 3}.
  const double angles[3] = {0.3, -0.4, 1.2};
  const RealArray P1 = PlanarRotation(Vector(1, 0, 0), angles[0]);
  const RealArray P2 = PlanarRotation(Vector(0, 1, 0), angles[1]);
  const RealArray P3 = PlanarRotation(Vector(0, 0, 1), angles[2]);
  // The rotation applied first stands rightmost. Another order would describe a different body
  // rotation, and the angles found would not match those put in.
  const RealArray T = RealMatrixMultiplyAlloc(RealMatrixMultiplyAlloc(P3, P2), P1);
  const std::vector<double> found = Values(AxesRotationsAngles(makeorientation_(T, Vector(0, 0, 0)),
                                                               sequence(1, 2, 3), 0.0));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(found[i], angles[i], 1e-14) << i;

  // The first two positions take 0 or 4 as the third axis; a third value
  // outside 1..3 stops at the subscript.
  const std::vector<double> same = Values(AxesRotationsAngles(identity, sequence(4, 0, 3), 0.0));
  EXPECT_EQ(same.size(), 3u);
  EXPECT_TRUE(Trapped([&] { AxesRotationsAngles(identity, sequence(1, 2, 4), 0.0); }));
  EXPECT_TRUE(Printed("Array subscripting: scalar index out of range")) << output;
}

TEST_F(FramesTest, OrientationRecordSharesItsArrays) {
  double storage[9] = {};
  double w[3] = {};
  // Wraps the two local arrays without copying, so a write through the record lands in them and
  // they must outlive it. Element 4 of the data is row 2, column 2.
  const Orientation R = makeorientation_(ArrayWrap(storage, 2, 3, 3), ArrayWrap(w, 1, 3));
  R.T.data[4] = 2.0;
  R.w.data[1] = 3.0;
  EXPECT_EQ(storage[4], 2.0);
  EXPECT_EQ(w[1], 3.0);
}

TEST_F(FramesTest, VectorLength) {
  EXPECT_EQ(VectorLength(RealVector(2, 3.0, 4.0)), 5.0);
  // An empty vector is valid and has length 0, while a NaN element reaches the square root guard
  // below.
  EXPECT_EQ(VectorLength(RealArrayAlloc(1, 0)), 0.0);
  EXPECT_TRUE(Trapped([&] { VectorLength(RealVector(2, NAN, 1.0)); }));
  EXPECT_TRUE(Printed("Model error - sqrt (v*v) = sqrt (")) << output;
  EXPECT_TRUE(Printed("Modelica.Math.Vectors.length")) << output;
}

TEST_F(FramesTest, TableInterpolation) {
  const auto table = [](std::initializer_list<std::pair<double, double>> rows) {
    RealArray t = RealArrayAlloc(2, static_cast<int>(rows.size()), 2);
    int i = 0;
    for (const auto& r : rows) {
      t.data[i++] = r.first;
      t.data[i++] = r.second;
    }
    return t;
  };
  // Both ends extend their nearest segment: with slope 10, u = -1 gives -10 and u = 3 gives 30.
  const RealArray linear = table({{0, 0}, {1, 10}, {2, 20}});
  const struct {
    double u, y;
  } cases[] = {{0.5, 5}, {0, 0}, {1, 10}, {-1, -10}, {3, 30}};
  for (const auto& c : cases) EXPECT_EQ(TempInterpol1(c.u, linear, 2), c.y) << c.u;
  // With a single row there is no slope, so its value is returned even for a u far away.
  EXPECT_EQ(TempInterpol1(-5, table({{2, 7}}), 2), 7.0);
  // Abscissa 1 appears twice, which makes a jump. At the jump itself the later row counts and
  // gives 2; just before it the first segment still gives 0.999.
  const RealArray jump = table({{0, 0}, {1, 1}, {1, 2}, {2, 3}});
  EXPECT_EQ(TempInterpol1(1, jump, 2), 2.0);
  EXPECT_EQ(TempInterpol1(0.999, jump, 2), 0.999);
  // Extrapolated from the only segment: 0 + (10 - 0) * (0.5 - 2) / (1 - 2) = 15.
  EXPECT_EQ(TempInterpol1(0.5, table({{2, 0}, {1, 10}}), 2), 15.0);  // decreasing abscissae
  EXPECT_EQ(FunctionStack, nullptr);

  // Beyond the end the last two rows are used, and here both have abscissa 1, so u2 - u1 is 0.
  EXPECT_TRUE(Trapped([&] { TempInterpol1(3, table({{0, 0}, {1, 1}, {1, 2}}), 2); }));
  EXPECT_TRUE(Printed("Model error - division by zero: ((y2-y1)*(u-u1)) / (u2-u1)")) << output;
  EXPECT_TRUE(Printed("Modelica.Math.tempInterpol1")) << output;
  // The third argument selects the column of the results, and this table has only two.
  EXPECT_TRUE(Trapped([&] { TempInterpol1(0, linear, 3); }));
  EXPECT_TRUE(Printed("Index out of bounds")) << output;
}

}  // namespace
