// Sections 10 to 12: derived motor and friction values, path-planning set-up,
// the initialization headers of section 11 and the initial arm kinematics and
// joint loads.
#include <math.h>

#include "armatura_path.h"
#include "armatura_sections.h"

namespace armatura {
namespace {

// Parameter-block positions of one axis.
struct DriveParameterSlots {
  // The motor, gear and friction parameters sit at fixed distances from here: block + 0 to block +
  // 7, and on the elastic axes also block + 46 and block + 47.
  int block;  // first parameter of the axis
  // The controller parameters lie outside the axis block, three in a row: position gain, PI gain,
  // PI time. For axis 1 these are p[27], p[28] and p[29].
  int positionGain, positionGainParameter, positionGainCopies[2];
  int piGain, piGainCopies[2];
  int piTime, piTimeCopies[2];
  int ratio, ratioCopy, ratioAgain, ratioAgainCopies[2];
  int spring, springCopy, damping, dampingCopy;  // -1 on the rigid axes
  // c1Sum receives c0 + c1, not a plain copy of c1.
  int c0, c0Copy, c1, c1Sum;
  int further, breakawayCopy;  // further copy (1 to 3) or breakaway factor (4 to 6) and its copy
  int breakawayParameter;      // axes 1 to 3: the factor's parameter
  int inertia, inertiaCopy, motorConstant, motorConstantCopy, motorW, motorD;
  int inductance, capacitance;
  int tau0, tau0Max;
  // Eight triples follow one another, so resistor n (counted from 0) starts at resistorTriple + 3
  // * n. On axis 1 the last triple starts at 284 + 21 = 305.
  int resistorTriple;  // first parameter of resistor 1's (R, T_ref, alpha)
};

// Entry 0 is empty so that the axis number 1 to 6 is the index. The values are matched to the
// fields by position, so a field added or moved in the struct needs the same change in every row.
const DriveParameterSlots kDrive[7] = {
    {},
    {270, 2600, 27, {2751, 2762}, 2601, {2752, 2757}, 2602, {2753, 2758}, 2604, 2618, 2754, {2755, 2765},
     2605, 2619, 2606, 2620, 2607, 2630, 2608, 2632, 2609, -1, 279, 2654, 2749, 2655, 2677, 2656, 2657,
     2684, 2697, 2633, 2634, 284},
    {318, 2778, 30, {2929, 2940}, 2779, {2930, 2935}, 2780, {2931, 2936}, 2782, 2796, 2932, {2933, 2943},
     2783, 2797, 2784, 2798, 2785, 2808, 2786, 2810, 2787, -1, 327, 2832, 2927, 2833, 2855, 2834, 2835,
     2862, 2875, 2811, 2812, 332},
    {366, 2956, 33, {3107, 3118}, 2957, {3108, 3113}, 2958, {3109, 3114}, 2960, 2974, 3110, {3111, 3121},
     2961, 2975, 2962, 2976, 2963, 2986, 2964, 2988, 2965, -1, 375, 3010, 3105, 3011, 3033, 3012, 3013,
     3040, 3053, 2989, 2990, 380},
    {414, 3134, 36, {3273, 3284}, 3135, {3274, 3279}, 3136, {3275, 3280}, 3138, 3147, 3276, {3277, 3287},
     -1, -1, -1, -1, 3139, 3151, 3140, 3153, 3141, 3154, -1, 3173, 3269, 3174, 3196, 3175, 3176,
     3203, 3216, 3155, 3156, 426},
    {458, 3300, 39, {3439, 3450}, 3301, {3440, 3445}, 3302, {3441, 3446}, 3304, 3313, 3442, {3443, 3453},
     -1, -1, -1, -1, 3305, 3317, 3306, 3319, 3307, 3320, -1, 3339, 3435, 3340, 3362, 3341, 3342,
     3369, 3382, 3321, 3322, 470},
    {502, 3466, 42, {3605, 3616}, 3467, {3606, 3611}, 3468, {3607, 3612}, 3470, 3479, 3608, {3609, 3619},
     -1, -1, -1, -1, 3471, 3483, 3472, 3485, 3473, 3486, -1, 3505, 3601, 3506, 3528, 3507, 3508,
     3535, 3548, 3487, 3488, 514},
};

// Evaluation temperature and actual resistance of the eight resistors of
// axis 1; the other axes are moved by their motor offset.
const int kResistorTemperature[8] = {2687, 2692, 2707, 2712, 2718, 2723, 2729, 2736};
// Each entry lies two above the matching evaluation temperature. Both arrays must keep the same
// resistor order, because ResistorValues uses one index for both and for the parameter triple.
const int kResistorActual[8] = {2689, 2694, 2709, 2714, 2720, 2725, 2731, 2738};

// Step 1: the copies of the parameters.
void DriveCopies(int axis, double* a, const double* p) {
  // The copies are taken from the auxiliary just written, so the order of each group matters.
  // InductanceAndCapacitance and, for axes 4 to 6, FrictionThresholds read values stored here and
  // must run later.
  const DriveParameterSlots& k = kDrive[axis];
  a[k.positionGain] = p[k.positionGainParameter];
  a[k.positionGainCopies[0]] = a[k.positionGain];
  a[k.positionGainCopies[1]] = a[k.positionGain];
  a[k.piGain] = p[k.positionGainParameter + 1];
  a[k.piGainCopies[0]] = a[k.piGain];
  a[k.piGainCopies[1]] = a[k.piGain];
  a[k.piTime] = p[k.positionGainParameter + 2];
  a[k.piTimeCopies[0]] = a[k.piTime];
  a[k.piTimeCopies[1]] = a[k.piTime];
  a[k.ratio] = p[k.block + 4];
  a[k.ratioCopy] = a[k.ratio];
  // The same parameter as for ratio is read again into a second slot, which has two copies of its
  // own. A change to the ratio must reach both groups.
  a[k.ratioAgain] = p[k.block + 4];
  a[k.ratioAgainCopies[0]] = a[k.ratioAgain];
  a[k.ratioAgainCopies[1]] = a[k.ratioAgain];
  // The rigid axes hold -1 in these four fields. Without the test the assignments would write in
  // front of the auxiliary array.
  if (k.spring >= 0) {
    a[k.spring] = p[k.block + 46];
    a[k.springCopy] = a[k.spring];
    a[k.damping] = p[k.block + 47];
    a[k.dampingCopy] = a[k.damping];
  }
  a[k.c0] = p[k.block + 5];
  a[k.c0Copy] = a[k.c0];
  a[k.c1] = p[k.block + 6];
  // This is the friction value with both coefficients added: c0 = 0.4 and c1 = 0.1 give 0.5.
  a[k.c1Sum] = a[k.c0] + a[k.c1];
  a[k.further] = p[k.block + 7];
  // Axes 4 to 6 have this copy, and FrictionThresholds takes its breakaway factor from it. Axes 1
  // to 3 hold -1 and skip the line.
  if (k.breakawayCopy >= 0) a[k.breakawayCopy] = a[k.further];
  a[k.inertia] = p[k.block + 3];
  a[k.inertiaCopy] = a[k.inertia];
  a[k.motorConstant] = p[k.block];
  a[k.motorConstantCopy] = a[k.motorConstant];
  a[k.motorW] = p[k.block + 1];
  a[k.motorD] = p[k.block + 2];
}

// Steps 2 and 3: inductance and capacitance of the motor circuit.
void InductanceAndCapacitance(int axis, double* a) {
  // Both results come from motorD and motorW, which DriveCopies must have stored for this axis.
  // With D = 0.5 and W = 5000 the inductance is 250 / 5000 = 0.05 and the capacitance 0.002 / 5000
  // = 4e-7. The denominators need W, and for the inductance also D, to differ from 0.
  const DriveParameterSlots& k = kDrive[axis];
  const DriveTexts& x = kDriveTexts[axis];
  a[k.inductance] = Divide(250, "250", 2.0 * a[k.motorD] * a[k.motorW], x.inductanceDen);
  a[k.capacitance] = Divide(0.004 * a[k.motorD], x.capacitanceNum, a[k.motorW], x.motorW);
}

// Sets the evaluation temperature of each resistor to its own reference temperature, the second
// value of its triple. ResistorValues reads these slots, so this has to come first for the axis.
void ResistorTemperatures(int axis, double* a, const double* p) {
  const int offset = kMotors[axis].offset;
  for (int n = 0; n < 8; ++n) a[kResistorTemperature[n] + offset] = p[kDrive[axis].resistorTriple + 3 * n + 1];
}

// Linear temperature law R * (1 + alpha * (T - T_ref)). With R = 100, alpha = 0.004 and T 20
// degrees above T_ref the result is 108. While T is the value stored by ResistorTemperatures, the
// difference is 0 and the result is R itself.
void ResistorValues(int axis, double* a, const double* p) {
  const int offset = kMotors[axis].offset;
  for (int n = 0; n < 8; ++n) {
    const int triple = kDrive[axis].resistorTriple + 3 * n;
    a[kResistorActual[n] + offset] =
        p[triple] * (1.0 + p[triple + 2] * (a[kResistorTemperature[n] + offset] - p[triple + 1]));
  }
}

// Steps 5 and 6: breakaway torques from the friction table.
void FrictionThresholds(int axis, double* a, const double* p) {
  const DriveParameterSlots& k = kDrive[axis];
  // The table is evaluated at speed 0, which gives the friction torque at standstill as the base
  // for the breakaway torque.
  a[k.tau0] = TableValue(a, kFrictionAxes[axis].table, 0.0, kDriveTexts[axis].tau0Call);
  ResetTemporaries();
  // Axes 1 to 3 read the factor straight from the parameters, axes 4 to 6 from the copy made by
  // DriveCopies. A factor of 1.5 on a table value of 0.4 gives a largest torque of 0.6.
  const double factor = k.breakawayParameter >= 0 ? p[k.breakawayParameter] : a[k.breakawayCopy];
  a[k.tau0Max] = factor * a[k.tau0];
}

// Path set-up, first steps (section 10).
void PathCopies(double* a, const double* p) {
  // The first six of these eighteen values are the end angles in degrees, the other twelve the
  // speed and acceleration limits. The loops below read them, so this copy must come first.
  for (int i = 0; i < 18; ++i) a[2465 + i] = p[9 + i];
  a[2483] = a[3];
  a[2484] = p[2];
  for (int i = 0; i < 6; ++i) {
    // The factor is pi / 180, so 90 degrees become about 1.5708 rad. Start angles go to a[2485] to
    // a[2490], end angles to a[2491] to a[2496].
    a[2485 + i] = 0.017453292519943295 * a[2459 + i];
    a[2491 + i] = 0.017453292519943295 * a[2465 + i];
  }
  for (int i = 0; i < 12; ++i) a[2497 + i] = a[2485 + i];
  for (int i = 0; i < 12; ++i) a[2509 + i] = a[2471 + i];
  a[2521] = a[2483];
  // Moves start angles, end angles, speed limits and acceleration limits, six each, to a[2524] to
  // a[2547]. PathLimits reads the limits from there.
  for (int i = 0; i < 24; ++i) a[2524 + i] = a[2497 + i];
  // Signed travel of each joint, end minus start. A joint that does not move gets 0, one that
  // turns backwards a negative value, which is why the limits below work with magnitudes.
  for (int k = 1; k <= 6; ++k) a[2547 + k] = a[2529 + k] - a[2523 + k];
}

// On equal values the second argument is returned. The test is false when either argument is not a
// number, so the second argument is returned then as well.
inline double Max(double x, double y) { return x > y ? x : y; }

// Largest absolute quotient, pairwise from the left, with its partial
// results in temporaries first..first+9.
double LargestMagnitude(const double* q, int first) {
  // The slots first to first + 9 are overwritten, so two calls whose partial results must both
  // survive need ranges that do not overlap. PathLimits uses 7 to 16 and 17 to 26.
  double* t = temporaries;
  t[first] = fabs(q[0]);
  t[first + 1] = fabs(q[1]);
  t[first + 2] = Max(t[first], t[first + 1]);
  t[first + 3] = fabs(q[2]);
  t[first + 4] = Max(t[first + 2], t[first + 3]);
  t[first + 5] = fabs(q[3]);
  t[first + 6] = Max(t[first + 4], t[first + 5]);
  t[first + 7] = fabs(q[4]);
  t[first + 8] = Max(t[first + 6], t[first + 7]);
  t[first + 9] = fabs(q[5]);
  return Max(t[first + 8], t[first + 9]);
}

// Gives the same value as the version above but leaves the temporaries alone. PathLimits uses it
// for the denominators of the path speed and acceleration.
double LargestMagnitude(const double* q) {
  return Max(Max(Max(Max(Max(fabs(q[0]), fabs(q[1])), fabs(q[2])), fabs(q[3])), fabs(q[4])), fabs(q[5]));
}

// Path set-up, limits and phases (section 11).
void PathLimits(double* a) {
  // Time each joint would need at its top speed: a travel of 1 rad at 2 rad/s gives 0.5. The joint
  // with the largest magnitude limits the common path parameter, which runs from 0 to 1 for all
  // joints.
  for (int k = 1; k <= 6; ++k)
    a[2559 + k] = Divide(a[2547 + k], kDriveTexts[k].deltaq, a[2535 + k], kDriveTexts[k].qdMax);
  a[2556] = LargestMagnitude(&a[2560], 7);
  for (int k = 1; k <= 6; ++k)
    a[2565 + k] = Divide(a[2547 + k], kDriveTexts[k].deltaq, a[2541 + k], kDriveTexts[k].qddMax);
  a[2557] = LargestMagnitude(&a[2566], 17);
  // With no travel the quotients are all 0 and their largest value could not be inverted. The
  // phases are therefore set to 0 in the still case, and the divisions are skipped.
  const bool still = PathStill(a);
  a[2558] = still ? 0
                  : Divide(1, "1", LargestMagnitude(&a[2560]),
                           "max(max(max(max(max(abs(pathPlanning.path.aux1[1]), abs(pathPlanning.path.aux1[2])), "
                           "abs(pathPlanning.path.aux1[3])), abs(pathPlanning.path.aux1[4])), "
                           "abs(pathPlanning.path.aux1[5])), abs(pathPlanning.path.aux1[6]))");
  a[2559] = still ? 0
                  : Divide(1, "1", LargestMagnitude(&a[2566]),
                           "max(max(max(max(max(abs(pathPlanning.path.aux2[1]), abs(pathPlanning.path.aux2[2])), "
                           "abs(pathPlanning.path.aux2[3])), abs(pathPlanning.path.aux2[4])), "
                           "abs(pathPlanning.path.aux2[5])), abs(pathPlanning.path.aux2[6]))");
  // Time to reach the top path speed at full acceleration: speed 1 and acceleration 2 give 0.5.
  a[2573] = PathStill(a) ? 0 : Divide(a[2558], "pathPlanning.path.sd_max", a[2559], "pathPlanning.path.sdd_max");
  // Ramp time of a profile that accelerates over half the path and brakes over the other half.
  // With acceleration 2 it is sqrt(1 / 2), about 0.707.
  a[2572] = PathStill(a) ? 0
                         : GuardedSqrt(Divide(1, "1", a[2559], "pathPlanning.path.sdd_max"),
                                       "1/pathPlanning.path.sdd_max");
  // The flag is 1 when the top speed would not be reached before braking must begin. With speed 1
  // and acceleration 2, 0.5 is below 0.707, so the flag is 0 and a phase of constant speed
  // remains. With speed 2 and acceleration 1, 2 is above 1 and the flag is 1.
  a[2576] = PathStill(a) ? 0 : (a[2573] >= a[2572] ? 1.0 : 0.0);
  a[2577] = PathStill(a) ? 0 : a[2572];
  a[2574] = PathStill(a) ? 0 : (a[2576] != 0 ? a[2572] : Divide(1, "1", a[2558], "pathPlanning.path.sd_max"));
  // End time of the motion: two equal ramps without a constant phase, otherwise start of braking
  // plus one ramp. The example with speed 1 and acceleration 2 brakes at 1 and ends at 1.5.
  a[2575] = PathStill(a) ? 0 : (a[2576] != 0 ? a[2572] + a[2572] : a[2574] + a[2573]);
  a[2523] = PathStill(a) ? 0 : a[2575];
  if (PathStill(a)) {
    a[2581] = 0;
  } else {
    // The path position at the end of the first ramp uses the ramp time of the chosen profile. For
    // speed 1 and acceleration 2 it is 0.5 * 2 * 0.25 = 0.25.
    const double T = a[2576] != 0 ? a[2572] : a[2573];
    a[2581] = 0.5 * a[2559] * (T * T);
  }
  a[2580] = PathStill(a) ? 0 : a[2559] * a[2572];
  if (PathStill(a)) {
    a[2582] = 0;
  } else if (a[2576] != 0) {
    // Without a constant phase, braking starts from the peak speed a[2580]. With acceleration 1
    // and ramp time 1 the ramp ends at 0.5 and the braking adds 1 - 0.5, so the path ends at 1.
    const double D = a[2575] - a[2572];
    a[2582] = a[2581] + (a[2580] * D - 0.5 * a[2559] * (D * D));
  } else {
    a[2582] = a[2581] + a[2558] * (a[2574] - a[2573]);
  }
  a[2578] = PathStill(a) ? 0 : a[2573];
  a[2579] = PathStill(a) ? 0 : a[2574];
  if (PathStill(a)) {
    a[2583] = 0;
  } else {
    // With a constant phase, braking starts at a[2582]. For speed 1 and acceleration 2 that is
    // 0.25 + 0.5 = 0.75, and the last ramp adds 0.5 - 0.25, which closes the path at 1.
    const double E = a[2575] - a[2574];
    a[2583] = a[2582] + a[2558] * E - 0.5 * a[2559] * E * E;
  }
}

// Gravity terms and colours of the parameter block.
void GravityAndColours(double* a, const double* p) {
  a[1336] = -a[28];
  a[1546] = -a[28];
  a[1751] = -a[28];
  a[1954] = -a[28];
  a[2373] = -a[28];
  a[2164] = -a[28];
  a[1107] = -a[28];
  a[829] = -a[28];
  // These three products build on each other: a[739] needs the negated value in a[829], and the
  // next two lines need a[739].
  a[739] = -a[748] * a[829];
  a[741] = -a[747] * a[739];
  a[743] = a[745] * a[739];
  a[2428] = 0.1 - 0.5 * a[2242];
  a[194] = PackMaterial(1, 0, 0, p[53]);
  a[290] = a[194];
  a[367] = a[194];
  a[444] = a[194];
  a[518] = a[194];
  a[592] = a[194];
  a[893] = PackMaterial(0, 0, 1, p[53]);
  a[1165] = 0.351 + p[109];
  a[1167] = a[194];
  a[1385] = PackMaterial(1, 0.6980392156862745, 0, p[53]);
  a[1594] = a[194];
  a[1797] = a[1385];
  a[2000] = a[893];
  a[2210] = a[893];
  a[2427] = a[194];
  a[2456] = a[194];
  // Reads a[1107], which is assigned further up in this routine, so it has to stay below that
  // line.
  a[1020] = -a[1029] * a[1107];
}

// Each mode slot lies eight above the first of the axis's three flag slots, and both arrays list
// axes in the same order because InitialStartValues uses one index for both.
const int kModeStarts[6] = {2645, 2823, 3001, 3167, 3333, 3499};
const int kFlagStarts[6] = {2637, 2815, 2993, 3159, 3325, 3491};

// Header 1: modes 3, start and locked flags 0, mechanical values 0.
void InitialStartValues(double* a, double* d) {
  for (int i = 0; i < 6; ++i) {
    a[kFlagStarts[i]] = 0;
    a[kFlagStarts[i] + 1] = 0;
    a[kFlagStarts[i] + 2] = 0;
    a[kModeStarts[i]] = 3.0;
  }
  d[13] = 0;
  d[18] = 0;
  d[23] = 0;
  const int single[] = {78, 241, 1176, 1178, 1180, 1182, 1278, 1280};
  for (int i : single) a[i] = 0;
  // Both ends of each pair belong to the range, so {1487, 1489} clears three values.
  const int runs[][2] = {{1393, 1398}, {1487, 1489}, {1600, 1605}, {1692, 1694}, {1803, 1808},
                         {1895, 1897}, {2012, 2017}, {2105, 2107}, {2317, 2319}};
  for (const auto& r : runs)
    for (int i = r[0]; i <= r[1]; ++i) a[i] = 0;
  d[4] = 0;
  d[6] = 0;
  d[8] = 0;
  d[10] = 0;
}

// r := M v, row by row, for rows first..2.
void MatrixVector(double* a, int result, int matrix, int vector, int firstRow) {
  // The matrix is stored by rows. With firstRow = 1 the first value written is row 1, so only two
  // slots are filled, starting at result itself. The result range must not overlap the matrix or
  // the vector, since values are stored while later rows are still being read.
  for (int i = firstRow; i < 3; ++i)
    a[result + i - firstRow] = a[matrix + 3 * i] * a[vector] + a[matrix + 3 * i + 1] * a[vector + 1] +
                               a[matrix + 3 * i + 2] * a[vector + 2];
}

// Header 4: start values of the link velocities and accelerations, the PI
// states and the accelerations of joints 1 and 2.
void InitializationStartValues(double* a, double* s, double* d, const double* p) {
  MatrixVector(a, 1219, 1318, 1289, 0);
  // Row 0 of this product is not stored here; it goes to d[11] at the end of the routine, from the
  // same matrix and vector.
  MatrixVector(a, 1333, 1318, 1293, 1);
  MatrixVector(a, 1432, 1527, 1498, 0);
  MatrixVector(a, 1542, 1527, 1502, 0);
  MatrixVector(a, 1639, 1732, 1703, 0);
  MatrixVector(a, 1747, 1732, 1707, 0);
  MatrixVector(a, 1842, 1935, 1906, 0);
  MatrixVector(a, 1950, 1935, 1910, 0);
  MatrixVector(a, 2054, 2357, 2328, 0);
  MatrixVector(a, 2160, 2145, 2120, 0);
  for (int axis = 1; axis <= 6; ++axis) s[kMotors[axis].controller] = p[kMotors[axis].piStart];
  d[1] = a[1088] * a[1060] + a[1089] * a[1061] + a[1090] * a[1062];
  d[11] = a[1318] * a[1293] + a[1319] * a[1294] + a[1320] * a[1295];
}

// Header 9: motor-circuit and spring values that start at 0.
void InitializationZeros(double* a, double* s, double* d) {
  for (int axis = 1; axis <= 6; ++axis) {
    const MotorAxis& m = kMotors[axis];
    a[M(m, 2662)] = 0;
    a[M(m, 2695)] = 0;
    d[m.capacitor] = 0;
    a[M(m, 2682)] = 0;
    d[m.current] = 0;
    a[M(m, 2713)] = 0;
  }
  const int damperTorque[3] = {2626, 2804, 2982};
  const int damperPower[3] = {2624, 2802, 2980};
  // State numbers of the spring angle; the next number is the matching speed. The speed and both
  // derivatives are cleared, while the angle state itself is not assigned here.
  const int springAngle[3] = {12, 17, 22};
  for (int i = 0; i < 3; ++i) {
    a[damperTorque[i]] = 0;
    a[damperPower[i]] = 0;
    d[springAngle[i]] = 0;
    s[springAngle[i] + 1] = 0;
    d[springAngle[i] + 1] = 0;
  }
}

// Header 7: the mode record.
void RecordModes(const double* a) {
  for (int axis = 1; axis <= 6; ++axis) {
    const FrictionAxis& f = kFrictionAxes[axis];
    valueStore[f.modeRecord] = a[f.mode];
    valueStore[f.modeRecord + 1] = a[f.startBackward];
    valueStore[f.modeRecord + 2] = a[f.startForward];
  }
}

// Path references and joint states at the initial call (section 12).
void InitialPathStates(double* a, double* s, const RealInfoBlock* realinfo) {
  // Axis 3 is absent on purpose of the order: its speed is set in the second loop, together with
  // its angle. Leaving it out there as well would leave s[4] without a value.
  const int speedOrder[5] = {5, 4, 2, 1, 6};
  const int angleState[7] = {-1, 0, 2, 3, 5, 7, 9};
  const int speedState[7] = {-1, 1, 11, 4, 6, 8, 10};
  for (int axis : speedOrder) {
    const ControllerAxis& c = kControllers[axis];
    a[c.refSpeed] = a[2585] * a[c.deltaq];
    if (axis == 2) {
      a[241] = a[c.refSpeed];
      s[11] = a[241];
    } else {
      s[speedState[axis]] = a[c.refSpeed];
    }
  }
  // Has to precede the angle loop, which scales each joint's travel with this path position.
  a[2584] = PathPosition(a, realinfo);
  const int angleOrder[6] = {2, 1, 3, 4, 5, 6};
  for (int axis : angleOrder) {
    const ControllerAxis& c = kControllers[axis];
    // Start angle plus the travelled share: start 0.2, travel 1.0 and path position 0.5 give 0.7.
    a[c.refAngle] = a[c.startAngle] + a[2584] * a[c.deltaq];
    s[angleState[axis]] = a[c.refAngle];
    if (axis == 3) {
      a[c.refSpeed] = a[2585] * a[c.deltaq];
      s[4] = a[c.refSpeed];
    }
  }
}

}  // namespace
}  // namespace armatura

using namespace armatura;

// Handles axes 1 to 4, but for axis 5 just the parameter copies. Section 11 continues with axis 5
// and the path limits from the values left in the auxiliaries, so this section must run first.
extern "C" void section10_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    double* a = auxiliaries;
    const double* p = parameters;
    PathCopies(a, p);
    for (int axis = 1; axis <= 4; ++axis) {
      DriveCopies(axis, a, p);
      InductanceAndCapacitance(axis, a);
      ResistorTemperatures(axis, a, p);
    }
    DriveCopies(5, a, p);
  }
  HandOverPendingCode(QiErr);
}

extern "C" void section11_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
    double* a = auxiliaries;
    const double* p = parameters;
    if (blockActive != 0) {
      InductanceAndCapacitance(5, a);
      DriveCopies(6, a, p);
      InductanceAndCapacitance(6, a);
      PathLimits(a);
      ResistorTemperatures(5, a, p);
      ResistorTemperatures(6, a, p);
      // Needs the evaluation temperatures of all six axes; those of axes 1 to 4 were stored by
      // section 10.
      for (int axis = 1; axis <= 6; ++axis) ResistorValues(axis, a, p);
      GravityAndColours(a, p);
      for (int axis = 6; axis >= 1; --axis) FrictionThresholds(axis, a, p);
    }
    if (OpenBlock(InitialCondition(), 0, computedLevel)) InitialStartValues(a, derivatives);
    // The result is not used here or at the other bare calls, because no statements belong to
    // these headers. The calls still stand in the order of the headers.
    OpenBlock(InitialCondition(), 0, computedLevel);
    OpenBlock(InitialConditionNoHomotopy(), 0, computedLevel);
    if (OpenBlock(InitEquationConditionNoHomotopy(intinfo), 0, computedLevel))
      InitializationStartValues(a, states, derivatives, p);
    OpenBlock(InitialCondition(), 0, computedLevel);
    OpenBlock(1, -1, computedLevel);
    updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                     crossings, realinfo, intinfo, strings, 0, armatura::initialPhase, armatura::eventPhase, 0);
    if (OpenBlock(InitialCondition(), 0, computedLevel)) RecordModes(a);
    OpenBlock(InitialCondition(), 0, computedLevel);
    if (OpenBlock(InitEquationCondition(intinfo), 0, computedLevel)) {
      InitializationZeros(a, states, derivatives);
      // The path speed is stored for section 12, where InitialPathStates multiplies it by each
      // joint's travel.
      a[2585] = PathSpeed(a, realinfo);
    }
  }
  HandOverPendingCode(QiErr);
}

// The joint angles and speeds are written to the states first, because InitialArmLoads takes the
// states as input.
extern "C" void section12_(ModelCallArguments) {
  if (SectionGuard(QiErr) && blockActive != 0) {
    InitialPathStates(auxiliaries, states, realinfo);
    InitialArmLoads(auxiliaries, states, derivatives, parameters);
  }
  HandOverPendingCode(QiErr);
}
