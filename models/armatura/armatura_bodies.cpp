// Body parameter blocks of the eight bodies of the robot.
#include "armatura_bodies.h"

#include <math.h>

namespace armatura {

// Fills the start values of a body from its row of slot positions: sizes and parameter copies, the
// symmetric matrix, then rotation, quaternion and angles. The row tells the functions where to
// read and write, apart from a few fixed slots for b6 and the load. BodyShapeAndCopies must run
// first, because BodyMatrix reads group M and BodyOrientation reads the start angles and group V
// that it copies. The guess quaternion is shared between bodies and stays in temporaries[0] to
// [3].
#define ARMATURA_TO_Q_TEXT(body)                                                                       \
  "Modelica.Mechanics.MultiBody.Frames.to_Q(\nmechanics." body                                         \
  ".body.R_start, \nModelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation())"
#define ARMATURA_ANGLES_TEXT(body)                                                                     \
  "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\nmechanics." body                          \
  ".body.R_start, \nmechanics." body ".body.sequence_angleStates, \n0)"

// The numbers follow the field order of BodySlots, so swapping two silently redirects writes. Here
// group M goes from parameters 66 to 71 into auxiliaries 749 to 754, and the matrix built from it
// fills 795 to 803.
const BodySlots kBodyB0 = {kFrameBody, 660, 85, 714, 715, "mechanics.b0.frameTranslation.length",
                           745, 62, 749, 66, 768, 72, 775, 75, 779, 78,
                           795, 771, 804, 813, 816, 792, 831, 839,
                           ARMATURA_TO_Q_TEXT("b0"), ARMATURA_ANGLES_TEXT("b0")};
const BodySlots kBodyB1 = {kFrameBody, 947, 112, 995, 996, "mechanics.b1.frameTranslation.length",
                           1026, 89, 1030, 93, 1049, 99, 1056, 102, 1060, 105,
                           1076, 1052, 1085, 1094, 1097, 1073, 1109, 1117,
                           ARMATURA_TO_Q_TEXT("b1"), ARMATURA_ANGLES_TEXT("b1")};
const BodySlots kBodyB2 = {kFrameBody, 1200, 139, 1238, 1239, "mechanics.b2.frameTranslation.length",
                           1265, 116, 1269, 120, 1282, 126, 1289, 129, 1293, 132,
                           1309, 1285, 1318, 1327, 1330, 1306, 1338, 1346,
                           ARMATURA_TO_Q_TEXT("b2"), ARMATURA_ANGLES_TEXT("b2")};
const BodySlots kBodyB3 = {kFrameBody, 1414, 166, 1452, 1453, "mechanics.b3.frameTranslation.length",
                           1477, 143, 1481, 147, 1491, 153, 1498, 156, 1502, 159,
                           1518, 1494, 1527, 1536, 1539, 1515, 1548, 1556,
                           ARMATURA_TO_Q_TEXT("b3"), ARMATURA_ANGLES_TEXT("b3")};
const BodySlots kBodyB4 = {kFrameBody, 1621, 193, 1657, 1658, "mechanics.b4.frameTranslation.length",
                           1682, 170, 1686, 174, 1696, 180, 1703, 183, 1707, 186,
                           1723, 1699, 1732, 1741, 1744, 1720, 1753, 1761,
                           ARMATURA_TO_Q_TEXT("b4"), ARMATURA_ANGLES_TEXT("b4")};
const BodySlots kBodyB5 = {kFrameBody, 1824, 220, 1860, 1861, "mechanics.b5.frameTranslation.length",
                           1885, 197, 1889, 201, 1899, 207, 1906, 210, 1910, 213,
                           1926, 1902, 1935, 1944, 1947, 1923, 1956, 1964,
                           ARMATURA_TO_Q_TEXT("b5"), ARMATURA_ANGLES_TEXT("b5")};
// The width parameter is -1 because the width is derived from the computed length. Slots 2030,
// 2031 and 2036 also stand as literals in BodyShapeAndCopies and must agree with this row.
const BodySlots kBodyB6 = {kComputedLengthBody, 2036, -1, 2030, 2031, "mechanics.b6.length",
                           2095, 224, 2099, 228, 2109, 234, 2116, 237, 2120, 240,
                           2136, 2112, 2145, 2154, 2157, 2133, 2166, 2174,
                           ARMATURA_TO_Q_TEXT("b6"), ARMATURA_ANGLES_TEXT("b6")};
// The -1 slots and the null text mark values the load does not have; its switch case does not read
// them. Its single group A slot lies directly before group M.
const BodySlots kBodyLoad = {kLoadBody, 2242, 266, -1, -1, nullptr,
                             2310, -1, 2311, 248, 2321, 254, 2328, 257, 2332, 260,
                             2348, 2324, 2357, 2366, 2369, 2345, 2375, 2383,
                             ARMATURA_TO_Q_TEXT("load"), ARMATURA_ANGLES_TEXT("load")};

namespace {

const char kWidthFractionText[] = "mechanics.world.defaultWidthFraction";
const char kB6LengthText[] =
    "(mechanics.b6.r[1]-mechanics.b6.r_shape[1])*(mechanics.b6.r[1]-mechanics.b6.r_shape[1])+"
    "(mechanics.b6.r[2]-mechanics.b6.r_shape[2])*(mechanics.b6.r[2]-mechanics.b6.r_shape[2])+"
    "(mechanics.b6.r[3]-mechanics.b6.r_shape[3])*(mechanics.b6.r[3]-mechanics.b6.r_shape[3])";
// Element order of the symmetric matrix over group M (11, 22, 33, 21, 31, 32).
const int kMatrixFromGroupM[9] = {0, 3, 4, 3, 1, 5, 4, 5, 2};

void Copy(double* auxiliaries, int first, const double* parameters, int parameter, int count) {
  for (int i = 0; i < count; ++i) auxiliaries[first + i] = parameters[parameter + i];
}

// The planar rotation about coordinate axis k (exactly 1 or 2; else 3).
void PlanarAxisRotation(double k, double phi, double P[3][3]) {
  const double c = cos(phi);
  const double s = sin(phi);
  if (k == 1.0) {
    // The matrix maps coordinates into the turned frame, which fixes the place of the minus sign:
    // with k = 1 and phi of 90 degrees the vector (0, 1, 0) becomes (0, 0, -1).
    const double m[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) P[i][j] = m[i][j];
  } else if (k == 2.0) {
    const double m[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) P[i][j] = m[i][j];
  } else {
    const double m[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) P[i][j] = m[i][j];
  }
}

void MakeCallSite(const char* text) {
  // The entry is shared, so a new text replaces the previous one; clearing the link keeps the
  // stack one deep.
  CallSiteEntry.name = text;
  CallSiteEntry.next = nullptr;
  FunctionStack = &CallSiteEntry;
}

}  // namespace

void BodyShapeAndCopies(const BodySlots& body, const double* parameters, double* a) {
  const double* p = parameters;
  switch (body.kind) {
    case kFrameBody:
      a[body.doubledWidth] = 2 * p[body.widthParameter];
      // The length must already be in its slot, since this kind reads it. A length of 0.5 over a
      // fraction of 5 gives width and height 0.1.
      a[body.shapeWidth] = checkeddivide_(a[body.length], body.lengthText, p[51], kWidthFractionText);
      a[body.shapeWidth + 1] = a[body.shapeWidth];
      Copy(a, body.groupA, p, body.groupAParameter, 4);
      break;
    case kComputedLengthBody:
      // Entries 4 to 6 are used because 0 to 3 hold the guess quaternion. Differences of (3, 0, 4)
      // give a length of 5, from which the widths then follow.
      for (int i = 0; i < 3; ++i) temporaries[4 + i] = a[2009 + i] - p[243 + i];
      a[2030] = checkedsqrt_(temporaries[4] * temporaries[4] + temporaries[5] * temporaries[5] +
                                 temporaries[6] * temporaries[6],
                             kB6LengthText);
      a[2031] = checkeddivide_(a[2030], body.lengthText, p[51], kWidthFractionText);
      a[2032] = a[2031];
      a[2036] = 2 * a[2031];
      Copy(a, body.groupA, p, body.groupAParameter, 4);
      break;
    case kLoadBody:
      a[2225] = a[73];
      a[body.doubledWidth] = 2 * p[body.widthParameter];
      a[body.groupA] = a[2225];
      break;
  }
  Copy(a, body.groupM, p, body.groupMParameter, 6);
  Copy(a, body.startAngles, p, body.startAnglesParameter, 3);
  Copy(a, body.groupE, p, body.groupEParameter, 3);
  Copy(a, body.groupV, p, body.groupVParameter, 3);
}

void BodyMatrix(const BodySlots& body, double* a, int first, int last) {
  // The range lets a caller build the matrix in pieces. Element 6, row 3 column 1, maps to index
  // 4, so for b0 auxiliary 753 goes to 801; element 2 takes the same source, which keeps the
  // matrix symmetric.
  for (int e = first; e <= last; ++e) a[body.matrix + e] = a[body.groupM + kMatrixFromGroupM[e]];
}

void BodyOrientation(const BodySlots& body, double* a, bool fillGuess) {
  // R_start.T = P3 * P2 * P1 over the rotation sequence and the start angles.
  double P1[3][3], P2[3][3], P3[3][3];
  PlanarAxisRotation(a[body.rotationSequence], a[body.startAngles], P1);
  PlanarAxisRotation(a[body.rotationSequence + 1], a[body.startAngles + 1], P2);
  PlanarAxisRotation(a[body.rotationSequence + 2], a[body.startAngles + 2], P3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double r = 0.0;
      for (int t = 0; t < 3; ++t) {
        const double p32 = (P3[i][0] * P2[0][t] + P3[i][1] * P2[1][t]) + P3[i][2] * P2[2][t];
        // The first product is assigned and not added to 0.0, since adding would turn a negative
        // zero into a positive one.
        r = t == 0 ? p32 * P1[t][j] : r + p32 * P1[t][j];
      }
      a[body.rotation + 3 * i + j] = r;
    }
  }
  const double* R = a + body.rotation;
  const double* u = a + body.groupV;
  for (int i = 0; i < 3; ++i) a[body.resolved + i] = (R[3 * i] * u[0] + R[3 * i + 1] * u[1]) + R[3 * i + 2] * u[2];
  // Must precede the ToQ call, which takes its guess from these temporaries; with fillGuess false
  // they must still be filled from before. It also clears FunctionStack, so the call site is set
  // after it.
  if (fillGuess && initialPhase != 0) StoreGuessQuaternion();

  MakeCallSite(body.toQText);
  {
    const RealArray guess = ArrayWrap(&temporaries[0], 1, 4);
    const RealArray w = ArrayWrap(&a[body.angularVelocity], 1, 3);
    const RealArray T = ArrayWrap(&a[body.rotation], 2, 3, 3);
    const Orientation orientation = makeorientation_(T, w);
    const RealArray q = ToQ(orientation, guess);
    RealArray target = ArrayWrap(&a[body.quaternion], 1, 4);
    RealAssign(&target, &q);
    ResetTemporaries();
  }

  const double* k = a + body.rotationSequence;
  const double* s = a + body.stateSequence;
  RealArray angles;
  // With equal sequences the start angles already are the state angles and are copied unchanged.
  // Otherwise, as with 1, 2, 3 against 3, 2, 1, the angles are recovered from the rotation matrix.
  if (k[0] == s[0] && k[1] == s[1] && k[2] == s[2]) {
    angles = ArrayWrap(&a[body.startAngles], 1, 3);
  } else {
    MakeCallSite(body.anglesText);
    const IntegerArray sequence = IntegerFromReal(&a[body.stateSequence], 1, 3);
    const RealArray w = ArrayWrap(&a[body.angularVelocity], 1, 3);
    const RealArray T = ArrayWrap(&a[body.rotation], 2, 3, 3);
    const Orientation orientation = makeorientation_(T, w);
    angles = AxesRotationsAngles(orientation, sequence, 0.0);
  }
  RealArray target = ArrayWrap(&a[body.stateAngles], 1, 3);
  RealAssign(&target, &angles);
  ResetTemporaries();
}

void StoreGuessQuaternion() {
  MakeCallSite("Modelica.Mechanics.MultiBody.Frames.Quaternions.nullRotation()");
  const RealArray q = NullRotation();
  RealArray target = ArrayWrap(&temporaries[0], 1, 4);
  RealAssign(&target, &q);
  FunctionStack = nullptr;
}

}  // namespace armatura
