// Translated frame functions of the multibody library: null rotation, planar
// rotations, resolving vectors, rotation angles and quaternions.
#include <math.h>

#include "armatura_function_calls.h"

namespace armatura {

namespace {

// Builds rotation matrices about an axis, applies them or their transposes to 3-vectors, and
// recovers angles or a quaternion from a matrix. AxesRotationsAngles chains PlanarRotation,
// Resolve1, Resolve2 and PlanarRotationAngle, each step using earlier results, while ToQ passes
// its matrix on to QuaternionFromT. The functions that return computed arrays keep one order:
// enter, allocate the output, compute in temporaries, assign to the output, pop the frame, leave.
// Temporaries live in shared buffers, so a result has to be assigned before its frame is popped.
const double kNullRotation[4] = {0.0, 0.0, 0.0, 1.0};
const double kAxisX[3] = {1.0, 0.0, 0.0};
const double kAxisY[3] = {0.0, 1.0, 0.0};
const double kAxisZ[3] = {0.0, 0.0, 1.0};

// The unit vector of a coordinate axis: 1 x, 2 y, anything else z.
void AssignAxis(RealArray* target, int axis) {
  const double* constant = axis == 1 ? kAxisX : (axis == 2 ? kAxisY : kAxisZ);
  const RealArray unit = RealFromInteger(IntegerFromReal(constant, 1, 3));
  RealAssign(target, &unit);
  PopFrame();
}

// e * transpose(e) of a 3-vector.
RealArray OuterProduct(RealArray e) {
  // Promotion turns the vector into a 3x1 matrix, and its transpose is 1x3, so the product is 3x3.
  // For e = (0, 0, 1) only element (3, 3) is 1.
  const RealArray column = RealPromote(e, 2);
  const RealArray row = RealTranspose(RealPromote(e, 2));
  return RealMatrixMultiplyAlloc(column, row);
}

// The texts name the numerator and divisor in the error message, so they must match the
// expressions passed by the caller.
double QuaternionPart(double numerator, const char* numeratorText, double paux4) {
  if (paux4 == 0) return ModelErrorDivision(numeratorText, numerator, "paux4", paux4);
  return numerator / paux4;
}

}  // namespace

IntegerArray identitymatrix_(int n) { return IntegerIdentity(n); }

RealArray NullRotation() {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation");
  RealArray q = OutputArray(&call, RealArrayAlloc(1, 4));
  // The cast only satisfies the wrapper's parameter type; the constant serves as the source of the
  // assignment and is not written here.
  const RealArray constant = ArrayWrap(const_cast<double*>(kNullRotation), 1, 4);
  RealAssign(&q, &constant);
  PopFrame();
  LeaveFunction(&call);
  return q;
}

// Computes e*e' + (I - e*e')*cos(angle) - skew(e)*sin(angle), which is a rotation only if e has
// length 1. For e = (0, 0, 1) and a quarter turn the rows are (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
RealArray PlanarRotation(RealArray e, double angle) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.planarRotation");
  RealArray T = OutputArray(&call, RealArrayAlloc(2, 3, 3));
  const RealArray skewSin = RealScaleAlloc(RealSkew(e), sin(angle));
  const RealArray eet = OuterProduct(e);
  const RealArray identity = RealFromInteger(identitymatrix_(3));
  const RealArray rest = RealScaleAlloc(RealSubtractAlloc(identity, eet), cos(angle));
  const RealArray eet2 = OuterProduct(e);
  const RealArray sum = RealAddAlloc(eet2, rest);
  const RealArray result = RealSubtractAlloc(sum, skewSin);
  RealAssign(&T, &result);
  PopFrame();
  LeaveFunction(&call);
  return T;
}

// Multiplies by the transpose, which is the inverse of a rotation matrix, so it undoes Resolve2
// with the same T.
RealArray Resolve1(RealArray T, RealArray v2) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.resolve1");
  RealArray v1 = OutputArray(&call, RealArrayAlloc(1, 3));
  const RealArray result = RealMatrixVectorAlloc(RealTranspose(T), v2);
  RealAssign(&v1, &result);
  PopFrame();
  LeaveFunction(&call);
  return v1;
}

RealArray Resolve2(RealArray T, RealArray v1) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.TransformationMatrices.resolve2");
  RealArray v2 = OutputArray(&call, RealArrayAlloc(1, 3));
  const RealArray result = RealMatrixVectorAlloc(T, v1);
  RealAssign(&v2, &result);
  PopFrame();
  LeaveFunction(&call);
  return v2;
}

// Compares the parts of v1 and v2 perpendicular to the unit vector e, with the sign convention of
// PlanarRotation. With e = z, v1 = x and v2 = (0, -1, 0), y is 1 and the second argument 0, which
// gives pi/2. The result stays within -pi to pi.
double PlanarRotationAngle(RealArray e, RealArray v1, RealArray v2) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.planarRotationAngle");
  double angle = 0.0;
  const double y = -RealScalarProduct(RealCross(e, v1), v2);
  const double ev2 = RealScalarProduct(e, v2);
  const double ev1 = RealScalarProduct(e, v1);
  const double product = ev1 * ev2;
  const double v1v2 = RealScalarProduct(v1, v2);
  angle = atan2(y, v1v2 - product);
  PopFrame();
  LeaveFunction(&call);
  return angle;
}

// Finds three angles whose successive rotations about the axes in sequence reproduce R.T. The
// first angle comes from the row of R.T for the third axis; the second and third are then measured
// with the first rotation applied, so the order of the steps is fixed.
RealArray AxesRotationsAngles(Orientation R, IntegerArray sequence, double guess) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles");
  RealArray angles = OutputArray(&call, RealArrayAlloc(1, 3));
  RealArray a1 = ProtectedArray(RealArrayAlloc(1, 3));
  RealArray a2 = ProtectedArray(RealArrayAlloc(1, 3));
  RealArray r3 = ProtectedArray(RealArrayAlloc(1, 3));
  RealArray a3 = ProtectedArray(RealArrayAlloc(1, 3));
  double A = 0.0;
  double B = 0.0;
  double phiA = 0.0;
  double phiB = 0.0;
  RealArray T1 = ProtectedArray(RealArrayAlloc(2, 3, 3));

  AssignAxis(&a1, sequence.data[0]);
  AssignAxis(&a2, sequence.data[1]);
  const RealArray row = RealSubscript(R.T, kSubscriptIndex, static_cast<int>(sequence.data[2]), kSubscriptAll,
                                      kSubscriptEnd);
  RealAssign(&r3, &row);
  PopFrame();
  AssignAxis(&a3, sequence.data[2]);
  A = RealScalarProduct(a2, r3);
  PopFrame();
  B = RealScalarProduct(RealCross(a1, a2), r3);
  PopFrame();
  // With A and B both practically zero, every first angle fits and atan2 would only amplify
  // rounding noise, so the guess is taken.
  if (fabs(A) <= 1e-12 && fabs(B) <= 1e-12) {
    angles.data[0] = guess;
  } else {
    // The two solutions lie half a turn apart, and the one nearer the guess wins. For A = 1, B = 0
    // they are pi/2 and -pi/2; a guess of -1 picks -pi/2. On a tie phiA is used.
    phiA = atan2(A, -B);
    phiB = atan2(-A, B);
    angles.data[0] = fabs(phiA - guess) <= fabs(phiB - guess) ? phiA : phiB;
  }
  const RealArray planar = PlanarRotation(a1, angles.data[0]);
  RealAssign(&T1, &planar);
  PopFrame();
  angles.data[1] = PlanarRotationAngle(a2, Resolve2(T1, r3), a3);
  PopFrame();
  // Takes the second axis back through the first rotation and then forward through the whole of
  // R.T; what remains between it and a2 is the turn about a3.
  const RealArray back = Resolve1(T1, a2);
  angles.data[2] = PlanarRotationAngle(a3, a2, Resolve2(R.T, back));
  PopFrame();
  LeaveFunction(&call);
  return angles;
}

RealArray ToQ(Orientation R, RealArray guess) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.to_Q");
  RealArray Q = OutputArray(&call, RealArrayAlloc(1, 4));
  const RealArray result = QuaternionFromT(R.T, guess);
  RealAssign(&Q, &result);
  PopFrame();
  LeaveFunction(&call);
  return Q;
}

// Divides by the largest usable component to keep the quotients well conditioned. For a rotation
// matrix c1 to c4 are four times the squared components, so paux is the component itself and the
// others follow from off-diagonal sums or differences over 4*paux.
RealArray QuaternionFromT(RealArray T, RealArray guess) {
  FunctionCall call;
  EnterFunction(&call, "Modelica.Mechanics.MultiBody.Frames.Quaternions.from_T");
  RealArray Q = OutputArray(&call, RealArrayAlloc(1, 4));
  double paux = 0.0;
  double paux4 = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  double c3 = 0.0;
  double c4 = 0.0;
  const double p4limit = 0.1;
  // 4 * 0.1 * 0.1 = 0.04, so the first branch is taken whenever the fourth component exceeds 0.1
  // in magnitude, even if another one is larger.
  const double c4limit = 4 * p4limit * p4limit;

  c1 = 1 + RealGetElement(T, 1, 1) - RealGetElement(T, 2, 2) - RealGetElement(T, 3, 3);
  c2 = 1 + RealGetElement(T, 2, 2) - RealGetElement(T, 1, 1) - RealGetElement(T, 3, 3);
  c3 = 1 + RealGetElement(T, 3, 3) - RealGetElement(T, 1, 1) - RealGetElement(T, 2, 2);
  c4 = 1 + RealGetElement(T, 1, 1) + RealGetElement(T, 2, 2) + RealGetElement(T, 3, 3);
  auto t = [&T](int i, int j) { return RealGetElement(T, i, j); };

  RealArray vector;
  // The identity gives c4 = 4, paux = 1 and the quaternion (0, 0, 0, 1), the same as NullRotation.
  if (c4 > c4limit || (c4 > c1 && c4 > c2 && c4 > c3)) {
    if (!(c4 >= 0)) ModelErrorFunction("c4", c4, "sqrt");
    paux = sqrt(c4) / 2;
    paux4 = 4 * paux;
    const double q3 = QuaternionPart(t(1, 2) - t(2, 1), "T[1, 2]-T[2, 1]", paux4);
    const double q2 = QuaternionPart(t(3, 1) - t(1, 3), "T[3, 1]-T[1, 3]", paux4);
    const double q1 = QuaternionPart(t(2, 3) - t(3, 2), "T[2, 3]-T[3, 2]", paux4);
    vector = RealVector(4, q1, q2, q3, paux);
  } else if (c1 > c2 && c1 > c3 && c1 > c4) {
    // A half turn about x, T = diag(1, -1, -1), has c4 = 0 and c1 = 4, and comes out as (1, 0, 0,
    // 0).
    if (!(c1 >= 0)) ModelErrorFunction("c1", c1, "sqrt");
    paux = sqrt(c1) / 2;
    paux4 = 4 * paux;
    const double q4 = QuaternionPart(t(2, 3) - t(3, 2), "T[2, 3]-T[3, 2]", paux4);
    const double q3 = QuaternionPart(t(1, 3) + t(3, 1), "T[1, 3]+T[3, 1]", paux4);
    const double q2 = QuaternionPart(t(1, 2) + t(2, 1), "T[1, 2]+T[2, 1]", paux4);
    vector = RealVector(4, paux, q2, q3, q4);
  } else if (c2 > c1 && c2 > c3 && c2 > c4) {
    if (!(c2 >= 0)) ModelErrorFunction("c2", c2, "sqrt");
    paux = sqrt(c2) / 2;
    paux4 = 4 * paux;
    const double q4 = QuaternionPart(t(3, 1) - t(1, 3), "T[3, 1]-T[1, 3]", paux4);
    const double q3 = QuaternionPart(t(2, 3) + t(3, 2), "T[2, 3]+T[3, 2]", paux4);
    const double q1 = QuaternionPart(t(1, 2) + t(2, 1), "T[1, 2]+T[2, 1]", paux4);
    vector = RealVector(4, q1, paux, q3, q4);
  } else {
    // The negated test also catches NaN: a NaN on the diagonal of T fails all the comparisons
    // above and arrives here.
    if (!(c3 >= 0)) ModelErrorFunction("c3", c3, "sqrt");
    paux = sqrt(c3) / 2;
    paux4 = 4 * paux;
    const double q4 = QuaternionPart(t(1, 2) - t(2, 1), "T[1, 2]-T[2, 1]", paux4);
    const double q2 = QuaternionPart(t(2, 3) + t(3, 2), "T[2, 3]+T[3, 2]", paux4);
    const double q1 = QuaternionPart(t(1, 3) + t(3, 1), "T[1, 3]+T[3, 1]", paux4);
    vector = RealVector(4, q1, q2, paux, q4);
  }
  RealAssign(&Q, &vector);
  PopFrame();
  // Q and -Q describe the same rotation; the sign on the side of the guess avoids jumps between
  // successive results. A product of exactly zero leaves Q as computed.
  if (RealScalarProduct(Q, guess) < 0) {
    const RealArray negated = RealNegateAlloc(Q);
    RealAssign(&Q, &negated);
  }
  PopFrame();
  LeaveFunction(&call);
  return Q;
}

}  // namespace armatura
