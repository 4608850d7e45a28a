// Section 48: the arm mechanics together with the bearing friction of axes 4
// to 6, one mixed system solved by fixed-point iteration over the friction
// modes; in each iteration linear system 1 and its dependent equations.
#include "armatura_fixed_point.h"
#include "lapack_prototypes.h"
#include "linear_solver.h"

namespace armatura {
namespace {

// Solves the coupled accelerations of the arm and the friction unknowns of three axes as a 6 by 6
// linear system, repeated while the friction modes settle. MechanicsSystem is the adapter that
// RunFixedPoint drives: a pass fills the temporaries, builds matrix and right-hand side, solves
// for a correction to the start values and then evaluates the dependent variables in sequence. The
// system arrays and the previous iterates are static and shared by these steps. Failures of the
// linear solver travel through iterationFailed, not through a return value.
enum { kSystemSize = 6, kIterationVariables = 137 };

// Stored by columns, as BLAS expects: element (row, column) is at row + 6 * column, so (1, 3) is
// at 19.
double linearSystemMatrix[kSystemSize * kSystemSize];
double linearSystemRhs[kSystemSize];
double linearSystemSolution[kSystemSize];
double linearSystemRealWork[LINSYS_REAL_WORK(kSystemSize)];
int linearSystemIntWork[LINSYS_INT_WORK(kSystemSize)];
int linearSystemCounter;
int linearSystemError;
// Indexed by position in kIterationVariable, not by slot number; Blend reads it and writes it.
double previousIterationValues[kIterationVariables];

// One name per unknown, in column order. The order is axis 4, axis 6, axis 5, while the first
// three rows belong to axes 6, 5 and 4, so the matrix diagonal does not pair an axis with itself.
const char* const kSystemNames[kSystemSize] = {
    "axis4.gear.bearingFriction.sa", "axis6.gear.bearingFriction.sa", "axis5.gear.bearingFriction.sa",
    "mechanics.b3.body.der(w_a[1])", "mechanics.b2.body.der(w_a[1])", "mechanics.r1.der(w)"};

enum VariableArray { kAux, kDer };
// The index counts within the array chosen by the first field, so {kAux, 8} and {kDer, 8} would be
// different variables.
struct IterationVariable {
  VariableArray array;
  int index;
};
// The six system variables, then the dependent variables in their order.
const IterationVariable kIterationVariable[kIterationVariables] = {
    {kAux, 3158}, {kAux, 3490}, {kAux, 3324}, {kAux, 1542}, {kDer, 11}, {kDer, 1},
    {kAux, 1021}, {kAux, 1019}, {kAux, 1278}, {kAux, 1334}, {kAux, 1487}, {kAux, 1280},
    {kAux, 1489}, {kAux, 1333}, {kAux, 1543}, {kAux, 1544}, {kAux, 1470}, {kAux, 1692},
    {kAux, 1749}, {kAux, 1747}, {kAux, 1895}, {kAux, 1488}, {kAux, 1693}, {kAux, 1896},
    {kAux, 1694}, {kAux, 1897}, {kDer, 6}, {kAux, 1748}, {kAux, 1951}, {kAux, 1952},
    {kAux, 1878}, {kDer, 8}, {kAux, 1950}, {kAux, 2105}, {kAux, 2106}, {kAux, 2107},
    {kDer, 10}, {kAux, 2161}, {kAux, 2162}, {kAux, 2001}, {kAux, 2088}, {kAux, 525},
    {kAux, 2160}, {kAux, 2003}, {kAux, 2090}, {kAux, 527}, {kAux, 521}, {kAux, 1675},
    {kAux, 375}, {kAux, 1677}, {kAux, 2002}, {kAux, 2089}, {kAux, 1879}, {kAux, 452},
    {kAux, 1880}, {kAux, 522}, {kAux, 453}, {kAux, 448}, {kAux, 377}, {kAux, 371},
    {kAux, 1258}, {kAux, 211}, {kAux, 299}, {kAux, 1472}, {kAux, 1474}, {kAux, 1679},
    {kAux, 2005}, {kAux, 2092}, {kAux, 1882}, {kAux, 455}, {kAux, 1883}, {kAux, 2004},
    {kAux, 2091}, {kAux, 528}, {kAux, 2006}, {kAux, 2093}, {kAux, 530}, {kAux, 524},
    {kAux, 1846}, {kAux, 456}, {kAux, 449}, {kAux, 379}, {kAux, 1436}, {kAux, 303},
    {kAux, 1471}, {kAux, 1475}, {kAux, 1676}, {kAux, 1678}, {kAux, 1881}, {kAux, 3338},
    {kAux, 523}, {kAux, 1845}, {kAux, 3311}, {kAux, 454}, {kAux, 1642}, {kAux, 378},
    {kAux, 1680}, {kAux, 450}, {kAux, 451}, {kAux, 1643}, {kAux, 380}, {kAux, 374},
    {kAux, 1437}, {kAux, 304}, {kAux, 297}, {kAux, 1223}, {kAux, 1259}, {kAux, 1263},
    {kAux, 216}, {kAux, 296}, {kAux, 1260}, {kAux, 372}, {kAux, 301}, {kAux, 3172},
    {kAux, 3504}, {kAux, 3477}, {kAux, 3604}, {kAux, 3469}, {kAux, 3438}, {kAux, 3303},
    {kAux, 3145}, {kAux, 3272}, {kAux, 3137}, {kAux, 373}, {kAux, 1473}, {kAux, 1435},
    {kAux, 447}, {kAux, 300}, {kAux, 295}, {kAux, 1222}, {kAux, 1261}, {kAux, 1262},
    {kAux, 215}, {kAux, 207}, {kAux, 972}, {kAux, 1023}, {kAux, 376},
};

// Relation numbers count from 1, like the index k of relationValue. The length must agree with
// RelationCount().
const int kMechanicsRelations[24] = {1,  2,  3,  4,  5,  6,  7,  8,  25, 26, 27, 28,
                                     29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// Flag and Free are complements: for 0 they give 0 and 1, for a non-zero value 1 and 0.
// BuildSystem uses the pair to switch the meaning of a friction unknown without changing the size
// of the system.
inline double Flag(double locked) { return locked != 0 ? 1.0 : 0.0; }
inline double Free(double locked) { return locked == 0 ? 1.0 : 0.0; }

// Steps 1 to 7: matrix and right-hand side from the intermediate terms.
void BuildSystem(double* a, const double* states) {
  double* t = temporaries;
  double* A = linearSystemMatrix;
  double* b = linearSystemRhs;
  RealArray rhs = ArrayWrap(linearSystemRhs, 1, kSystemSize);
  RealFill(&rhs, &rhs, 0.0);
  linearSystemCounter = 0;
  RealArray matrix = ArrayWrap(linearSystemMatrix, 2, kSystemSize, kSystemSize);
  RealFill(&matrix, &matrix, 0.0);
  // Each factor multiplies the whole column of one friction unknown. When the flag slot is
  // non-zero the column vanishes except for the 1 added by k4, k5 or k6 in the axis's own row, so
  // the unknown acts there directly as a torque. When the slot is zero the unknown works through
  // the coupling terms instead.
  t[876] = Free(a[3161]);
  t[877] = Free(a[3493]);
  t[878] = Free(a[3327]);
  const double k6 = Flag(a[3493]);
  const double k5 = Flag(a[3327]);
  const double k4 = Flag(a[3161]);
  // These are the factors with which a[1542] enters a[1692], a[1693] and a[1694] in
  // DependentEquations. There a[1426] is multiplied by 0.155 * a[1542] and a[1429] by 0.414 *
  // a[1542], which sums to t[879]. A changed length has to be changed in both places, or the
  // solution no longer fits the equations evaluated after it.
  t[879] = 0.155 * a[1426] + 0.414 * a[1429];
  t[880] = 0.155 * a[1427] + 0.414 * a[1430];
  t[881] = 0.155 * a[1428] + 0.414 * a[1431];
  t[882] = t[477] * t[879] + t[529] * a[402] + t[535] * a[396];
  t[883] = t[548] * t[880];
  t[884] = 0.65 * t[604] * t[879] + t[644] * a[402];
  t[885] = t[652] * a[396];
  t[886] = t[669] * t[880];
  t[887] = t[605] * a[1216] + t[638] * a[1218];
  t[888] = t[670] * a[239];
  t[889] = t[758] * t[879] + t[818] * a[402] + t[828] * a[396] + t[848] * t[880];
  t[890] = t[776] * t[881];
  t[891] = t[761] * a[1216] + t[811] * a[1218] + t[850] * a[239];
  t[892] = a[1026] * a[1029] * a[1026] + a[1028] * a[1029] * a[1028];
  t[893] = 0.3 * t[767] * a[127];
  A[0] = t[65] * t[876];  // (0, 0)
  // Row 0 is the balance of axis 6 and column 1 its friction unknown, so k6 belongs here; k5 sits
  // at (1, 2) and k4 at (2, 0) for the same reason.
  A[6] = t[150] * t[877] + k6;  // (0, 1)
  A[12] = t[75] * t[878];  // (0, 2)
  A[18] = t[34] * t[879] + t[70] * a[402] + t[76] * a[396] + t[53] * t[880] + t[59] * t[881];  // (0, 3)
  // Column 4 belongs to d[11], which enters a[1487], a[1488] and a[1489] through 0.65 times
  // a[1216], a[239] and a[1218]. That is where the common factor comes from.
  A[24] = 0.65 * (t[34] * a[1216] + t[59] * a[1218] + t[53] * a[239]);  // (0, 4)
  A[30] = 0.3 * t[66] + t[78] * a[239] + 0.3 * t[67] + t[92] * a[236];  // (0, 5)
  A[1] = t[230] * t[876];  // (1, 0)
  A[7] = t[204] * t[877];  // (1, 1)
  A[13] = t[264] * t[878] + k5;  // (1, 2)
  A[19] = t[198] * t[879] + t[243] * a[402] + t[251] * a[396] + t[241] * t[880] + t[234] * t[881];  // (1, 3)
  A[25] = 0.65 * (t[198] * a[1216] + t[234] * a[1218] + t[241] * a[239]);  // (1, 4)
  A[31] = 0.3 * t[231] + t[253] * a[239] + 0.3 * t[235] + t[256] * a[236];  // (1, 5)
  A[2] = t[405] * t[876] + k4;  // (2, 0)
  A[8] = t[331] * t[877];  // (2, 1)
  A[14] = t[387] * t[878];  // (2, 2)
  A[20] = t[324] * t[879] + t[379] * a[402] + t[388] * a[396] + t[401] * t[880] + t[367] * t[881];  // (2, 3)
  A[26] = 0.65 * (t[324] * a[1216] + t[367] * a[1218] + t[401] * a[239]);  // (2, 4)
  A[32] = 0.3 * t[360] + t[391] * a[239] + 0.3 * t[368] + t[395] * a[236];  // (2, 5)
  A[3] = t[507] * t[876];  // (3, 0)
  A[9] = t[487] * t[877];  // (3, 1)
  A[15] = t[532] * t[878];  // (3, 2)
  A[21] = t[882] + t[883] + t[513] * t[881] + a[1478] * t[812] + a[1479] * t[768] + a[1518];  // (3, 3)
  A[27] = 0.65 * (t[480] * a[1216] + t[522] * a[1218] + t[551] * a[239]);  // (3, 4)
  A[33] = 0.3 * t[519] + t[539] * a[239] + 0.3 * t[523] + t[542] * a[236];  // (3, 5)
  A[4] = t[629] * t[876];  // (4, 0)
  A[10] = t[612] * t[877];  // (4, 1)
  A[16] = t[651] * t[878];  // (4, 2)
  A[22] = t[884] + t[885] + 0.65 * t[886] + 0.65 * t[633] * t[881] + 0.65 * a[328] * t[812] - 0.65 * a[325] * t[768];  // (4, 3)
  // The constant is 0.65 * 0.65 as a double: row 4 and column 4 each contribute one factor of
  // 0.65.
  A[28] = 0.42250000000000004 * (t[887] + t[888]) + a[1267] * t[841] + a[1266] * t[832] + a[1309];  // (4, 4)
  A[34] = 0.3 * t[608] * a[127] + t[657] * a[239] + 0.3 * t[662] * a[129] + t[664] * a[236];  // (4, 5)
  A[5] = t[807] * t[876];  // (5, 0)
  A[11] = t[782] * t[877];  // (5, 1)
  A[17] = t[825] * t[878];  // (5, 2)
  A[23] = t[889] + t[890] - t[759] * t[812] + t[708] * a[1521] - t[760] * t[768] + t[710] * a[1524];  // (5, 3)
  A[29] = 0.65 * t[891] - t[763] * t[841] + a[239] * a[1315] - t[765] * t[832] + a[236] * a[1312];  // (5, 4)
  A[35] = t[892] + t[893] + t[835] * a[239] + 0.3 * t[838] * a[129] + t[844] * a[236] + a[1080];  // (5, 5)
  // The table torque depends on the joint speed and on the mode held in preValues, where entries
  // 0, 1 and 2 belong to axes 4, 5 and 6. It contains none of the six unknowns and therefore goes
  // to the right-hand side.
  const double T6 = TableTorque(a, kFrictionAxes[6], states[10], preValues[2]);
  // The right-hand side is the negated sum of the terms that are free of unknowns, because the
  // balances are written as matrix times unknowns plus known terms equals zero.
  b[0] = -(t[176] - t[178] + t[180] + t[183] + T6 + a[3479] * a[3532]);
  const double T5 = TableTorque(a, kFrictionAxes[5], states[8], preValues[1]);
  b[1] = -(t[292] - t[296] + a[552] * t[297] + t[300] + T5 + a[3313] * a[3366]);
  const double T4 = TableTorque(a, kFrictionAxes[4], states[6], preValues[0]);
  b[2] = -(t[433] + t[434] - t[304] * t[295] + t[304] * t[297] + T4 + a[3147] * a[3200]);
  // a[302] enters with the opposite sign in b[4], as a moment passed between two neighbouring
  // bodies does.
  b[3] = -(t[576] + t[579] + a[396] * t[300] + a[402] * t[582] + t[589] + a[302]);
  b[4] = -(a[214] + t[683] - t[693] + a[1266] * t[697] - a[302] + t[704]);
  b[5] = -(a[110] + t[871] + t[872] + a[239] * t[874] - t[765] * t[697] + a[236] * t[875]);
}

// Steps 8 to 13: the correction around the start values.
void SolveSystem(double* a, double* d, const IntInfoBlock* intinfo) {
  static const int system = 1;
  static const int mode = 3;
  static const int n = kSystemSize;
  static const int one = 1;
  static const double minusOne = -1.0;
  static const double plusOne = 1.0;
  // Solving for a correction instead of the full value starts from the last stored result. Entries
  // 0 to 5 of iterationStartValues have to be in the column order of the system.
  for (int i = 0; i < kSystemSize; ++i) linearSystemSolution[i] = iterationStartValues[i];
  // Turns the right-hand side into the residual b - A * x0. The final 1 is the hidden length of
  // the Fortran character argument "N". For one equation 2 * x = 6 with x0 = 2.9, the residual is
  // 0.2.
  dgemv_("N", &n, &n, &minusOne, linearSystemMatrix, &n, linearSystemSolution, &one, &plusOne, linearSystemRhs, &one, 1);
  // Must follow the residual step, since the vector passed here is the residual; it holds the
  // correction afterwards.
  SolveLinearSystem(&system, &mode, linearSystemMatrix, &n, &n, linearSystemRhs, &modelTime, &eventPhase,
                    &intinfo[kIntInfoFlags], linearSystemRealWork, linearSystemIntWork, &linearSystemCounter,
                    kSystemNames, &linearSystemError);
  // Adds the correction to the start values: in the example above, 2.9 + 0.1 = 3.
  daxpy_(&n, &plusOne, linearSystemRhs, &one, linearSystemSolution, &one);
  // The code is handed to iterationFailed and the static word is cleared so that it does not carry
  // over to the next pass. The function goes on after an error, so the six unknowns are still
  // stored.
  if (linearSystemError != 0) {
    iterationFailed = linearSystemError;
    linearSystemError = 0;
  }
  const double* x = linearSystemSolution;
  // Position decides the target: the first four unknowns are auxiliaries, the last two derivatives
  // 11 and 1. The same order stands in kSystemNames, in the start of kIterationVariable and in the
  // sources of iterationStartValues.
  a[3158] = x[0];
  a[3490] = x[1];
  a[3324] = x[2];
  a[1542] = x[3];
  d[11] = x[4];
  d[1] = x[5];
}

// The 131 dependent variables, in their order.
void DependentEquations(double* a, const double* states, double* d) {
  double* t = temporaries;
  a[1021] = -a[1029] * (d[1] * a[1026] + t[705]);
  ResetTemporaries();
  a[1019] = a[1029] * (d[1] * a[1028] - t[706]);
  a[1278] = 0.3 * (a[127] * d[1] - t[36]);
  a[1334] = a[239] * d[1] - t[79];
  // t[894] and t[895] are shared by the components that follow; they contain the fresh d[1] and
  // d[11] and cannot be computed before the solve.
  t[894] = a[1334] - t[83];
  t[895] = d[11] + t[84];
  a[1487] = a[1278] - 0.65 * (a[127] * t[894] + t[82] - a[1216] * t[895]);
  a[1280] = 0.3 * (a[129] * d[1] - t[87]);
  a[1489] = a[1280] - 0.65 * (a[129] * t[894] + t[88] - a[1218] * t[895]);
  a[1333] = a[236] * d[1] + t[93];
  a[1543] = a[324] * a[1333] + a[325] * a[1334] + t[94];
  a[1544] = a[327] * a[1333] + a[328] * a[1334] - t[96];
  a[1470] = a[1480] * (a[127] * a[1487] + a[129] * a[1489] + a[1543] * a[1479] - a[1544] * a[1478] + t[845]);
  t[896] = -0.155 * a[1543] - 0.414 * a[1544];
  t[897] = t[896] + t[98];
  t[898] = 0.155 * a[1542];
  t[899] = t[898] + t[103];
  t[900] = 0.414 * a[1542] + t[104];
  a[1692] = a[1487] + a[127] * t[897] + a[1426] * t[899] + a[1429] * t[900];
  a[1749] = a[402] * a[1542] + a[404] * a[1544] + t[107];
  a[1747] = a[396] * a[1542] + a[398] * a[1544] - t[110];
  t[901] = a[1749] - t[113];
  t[902] = a[1747] + t[115];
  a[1895] = a[1692] - 0.186 * (a[1630] * t[901] + t[112] - a[1636] * t[902]);
  a[1488] = -0.65 * (t[117] - a[239] * t[895]);
  a[1693] = a[1488] + a[1427] * t[899] + a[1430] * t[900];
  a[1896] = a[1693] - 0.186 * (a[1631] * t[901] + t[122] - a[1637] * t[902]);
  a[1694] = a[1489] + a[129] * t[897] + a[1428] * t[899] + a[1431] * t[900];
  a[1897] = a[1694] - 0.186 * (a[1632] * t[901] + t[128] - a[1638] * t[902]);
  // The joint adds its own acceleration to one component only: d[6] to a[1543], later d[8] to
  // a[1747] and d[10] to a[1951]. Each must be known before the vector of the next body is formed.
  d[6] = RelativeAcceleration(a, kFrictionAxes[4], preValues[0]);
  a[1748] = a[1543] + d[6];
  a[1951] = a[476] * a[1748] + a[477] * a[1749] + t[133];
  a[1952] = a[479] * a[1748] + a[480] * a[1749] - t[135];
  t[903] = a[1630] * a[1895];
  // Only the second component has an offset subtracted, here a[1954], before it is projected; the
  // first and third enter unchanged. The bodies at t[909], t[913], t[920] and t[935] follow the
  // same pattern.
  t[904] = a[1896] - a[1954];
  t[905] = a[1631] * t[904];
  a[1878] = a[1888] * (t[903] + t[905] + a[1632] * a[1897] + a[1951] * a[1887] - a[1952] * a[1886] + t[407]);
  d[8] = RelativeAcceleration(a, kFrictionAxes[5], preValues[1]);
  a[1950] = a[1747] + d[8];
  t[906] = a[1952] - t[140];
  t[907] = a[1950] + t[141];
  a[2105] = a[1895] - 0.125 * (a[1630] * t[906] + t[139] - a[1839] * t[907]);
  a[2106] = a[1896] - 0.125 * (a[1631] * t[906] + t[143] - a[1840] * t[907]);
  a[2107] = a[1897] - 0.125 * (a[1632] * t[906] + t[147] - a[1841] * t[907]);
  d[10] = RelativeAcceleration(a, kFrictionAxes[6], preValues[2]);
  a[2161] = a[1951] + d[10];
  a[2162] = a[552] * a[1950] + a[554] * a[1952] + t[153];
  t[908] = a[2045] * a[2105];
  t[909] = a[2106] - a[2373];
  t[910] = a[2046] * t[909];
  t[911] = a[2047] * a[2107];
  // Together with the 0.25 terms this forms the cross product of the vector a[2160] to a[2162]
  // with (0.1, 0.25, 0.1). Its first component is 0.1 * a[2161] - 0.25 * a[2162]; the third uses
  // t[912] again with a minus sign.
  t[912] = 0.1 * a[2161];
  a[2001] = -a[2310] * (t[908] + t[910] + t[911] + t[912] - 0.25 * a[2162] + t[158]);
  t[913] = a[2106] - a[2164];
  t[914] = a[2046] * t[913];
  a[2088] = a[2098] * (t[908] + t[914] + t[911] + a[2161] * a[2097] - a[2162] * a[2096] + t[162]);
  a[525] = a[2001] - a[2088];
  a[2160] = a[546] * a[1950] + a[548] * a[1952] - t[167];
  t[915] = a[2051] * a[2105];
  t[916] = a[2052] * t[909];
  t[917] = a[2053] * a[2107];
  a[2003] = -a[2310] * (t[915] + t[916] + t[917] + 0.25 * a[2160] - t[912] + t[171]);
  t[918] = a[2052] * t[913];
  a[2090] = a[2098] * (t[915] + t[918] + t[917] + a[2160] * a[2096] - a[2161] * a[2095] + t[174]);
  a[527] = a[2003] - a[2090];
  // Going inward uses the same rotation transposed and negated. Outward, a[2160] combines a[546]
  // and a[548]; here a[546] is paired with a[552].
  a[521] = -(a[546] * a[525] + a[552] * a[527]);
  t[919] = a[1630] * a[1692];
  t[920] = a[1693] - a[1751];
  t[921] = a[1631] * t[920];
  a[1675] = a[1685] * (t[919] + t[921] + a[1632] * a[1694] + a[1748] * a[1684] - a[1749] * a[1683] + t[419]);
  t[922] = a[1878] + a[521];
  a[375] = -(t[922] + a[1675]);
  t[923] = a[1636] * a[1692];
  t[924] = a[1637] * t[920];
  a[1677] = a[1685] * (t[923] + t[924] + a[1638] * a[1694] + a[1747] * a[1683] - a[1748] * a[1682] + t[423]);
  t[925] = a[1836] * a[2105];
  t[926] = a[1837] * t[909];
  t[927] = a[1838] * a[2107];
  a[2002] = -a[2310] * (t[925] + t[926] + t[927] + 0.1 * (a[2162] - a[2160]) + t[268]);
  t[928] = a[1837] * t[913];
  a[2089] = a[2098] * (t[925] + t[928] + t[927] + a[2162] * a[2095] - a[2160] * a[2097] + t[271]);
  t[929] = a[1836] * a[1895];
  t[930] = a[1837] * t[904];
  a[1879] = a[1888] * (t[929] + t[930] + a[1838] * a[1897] + a[1952] * a[1885] - a[1950] * a[1887] + t[275]);
  a[452] = a[2002] - a[2089] - a[1879];
  t[931] = a[1839] * a[1895];
  t[932] = a[1840] * t[904];
  a[1880] = a[1888] * (t[931] + t[932] + a[1841] * a[1897] + a[1950] * a[1886] - a[1951] * a[1885] + t[279]);
  a[522] = -(a[548] * a[525] + a[554] * a[527]);
  a[453] = -(a[1880] + a[522]);
  a[448] = -(a[477] * a[452] + a[480] * a[453]);
  a[377] = -(a[1677] + a[448]);
  a[371] = -(a[396] * a[375] + a[402] * a[377]);
  a[1258] = a[1268] * (a[127] * a[1278] + a[129] * a[1280] + a[1333] * a[1267] - a[1334] * a[1266] + t[860]);
  t[933] = a[1470] + a[371];
  a[211] = -(t[933] + a[1258]);
  a[299] = -t[933];
  t[934] = a[1429] * a[1487];
  t[935] = a[1488] - a[1546];
  t[936] = a[1430] * t[935];
  a[1472] = a[1480] * (t[934] + t[936] + a[1431] * a[1489] + a[1542] * a[1478] - a[1543] * a[1477] + t[565]);
  a[1474] = a[1521] * a[1542] + a[1522] * a[1543] + a[1523] * a[1544] + t[865] + a[1479] * a[1470] - a[1477] * a[1472];
  a[1679] = a[1726] * a[1747] + a[1727] * a[1748] + a[1728] * a[1749] + t[428] + a[1684] * a[1675] - a[1682] * a[1677];
  a[2005] = -(a[2351] * a[2160] + a[2352] * a[2161] + a[2353] * a[2162] + t[180] - t[178] + 0.1 * (a[2003] - a[2001]));
  a[2092] = a[2139] * a[2160] + a[2140] * a[2161] + a[2141] * a[2162] + t[183] + a[2097] * a[2088] - a[2095] * a[2090];
  a[1882] = a[1929] * a[1950] + a[1930] * a[1951] + a[1931] * a[1952] + t[431] + a[1887] * a[1878] - a[1885] * a[1880];
  // Kept apart because it is needed twice: for a[455] on the next line and, with the friction
  // torque of axis 6, for a[3477] near the end.
  t[937] = a[2005] - a[2092];
  a[455] = t[937] - a[1882];
  a[1883] = a[1932] * a[1950] + a[1933] * a[1951] + a[1934] * a[1952] + t[432] + a[1885] * a[1879] - a[1886] * a[1878];
  t[938] = 0.1 * a[2002];
  a[2004] = -(a[2348] * a[2160] + a[2349] * a[2161] + a[2350] * a[2162] + t[286] - t[285] + t[938] - 0.25 * a[2003]);
  a[2091] = a[2136] * a[2160] + a[2137] * a[2161] + a[2138] * a[2162] + t[291] + a[2096] * a[2090] - a[2097] * a[2089];
  a[528] = a[2004] - a[2091];
  a[2006] = -(a[2354] * a[2160] + a[2355] * a[2161] + a[2356] * a[2162] + t[294] - t[293] + 0.25 * a[2001] - t[938]);
  a[2093] = a[2142] * a[2160] + a[2143] * a[2161] + a[2144] * a[2162] + t[297] + a[2095] * a[2089] - a[2096] * a[2088];
  a[530] = a[2006] - a[2093];
  a[524] = -(a[548] * a[528] + a[554] * a[530]);
  a[1846] = a[524] - 0.125 * a[521];
  a[456] = -(a[1883] + a[1846]);
  a[449] = -(a[476] * a[455] + a[479] * a[456]);
  t[939] = a[1679] + a[449];
  a[379] = -t[939];
  a[1436] = -(a[379] + 0.155 * a[371]);
  a[303] = -(a[1474] + a[1436]);
  t[940] = a[1426] * a[1487];
  t[941] = a[1427] * t[935];
  a[1471] = a[1480] * (t[940] + t[941] + a[1428] * a[1489] + a[1544] * a[1477] - a[1542] * a[1479] + t[572]);
  a[1475] = a[1524] * a[1542] + a[1525] * a[1543] + a[1526] * a[1544] + t[870] + a[1477] * a[1471] - a[1478] * a[1470];
  t[942] = a[1426] * a[1692];
  t[943] = a[1427] * t[920];
  a[1676] = a[1685] * (t[942] + t[943] + a[1428] * a[1694] + a[1749] * a[1682] - a[1747] * a[1684] + t[574]);
  a[1678] = a[1723] * a[1747] + a[1724] * a[1748] + a[1725] * a[1749] + t[578] + a[1683] * a[1677] - a[1684] * a[1676];
  a[1881] = a[1926] * a[1950] + a[1927] * a[1951] + a[1928] * a[1952] + t[300] + a[1886] * a[1880] - a[1887] * a[1879];
  // Friction cancels in the torque passed on: with a[1881] = 2, a[1845] = 1 and friction 0.5,
  // a[3311] is -3.5 and a[454] is -3.
  a[3338] = FrictionTorque(a, states, kFrictionAxes[5]);
  // Later lines still read t[922], t[937] and t[939], so those entries have to keep their values
  // across this call.
  ResetTemporaries();
  a[523] = -(a[546] * a[528] + a[552] * a[530]);
  a[1845] = a[523] + 0.125 * a[522];
  a[3311] = -(a[1881] + a[3338] + a[1845]);
  a[454] = a[3311] + a[3338];
  a[1642] = 0.186 * a[448] - a[454];
  a[378] = -(a[1678] + a[1642]);
  a[1680] = a[1729] * a[1747] + a[1730] * a[1748] + a[1731] * a[1749] + t[582] + a[1682] * a[1676] - a[1683] * a[1675];
  a[450] = -(a[477] * a[455] + a[480] * a[456]);
  a[451] = -t[922];
  a[1643] = a[450] + 0.186 * a[451];
  a[380] = -(a[1680] + a[1643]);
  a[374] = -(a[398] * a[378] + a[404] * a[380]);
  a[1437] = a[374] - 0.414 * a[371];
  a[304] = -(a[1475] + a[1437]);
  a[297] = -(a[325] * a[303] + a[328] * a[304]);
  a[1223] = a[297] + 0.65 * a[299];
  t[944] = a[1213] * a[1278];
  a[1259] = a[1268] * (t[944] - t[691] + a[1215] * a[1280] + a[1334] * a[1265] - d[11] * a[1267] + t[690]);
  a[1263] = a[1315] * d[11] + a[1316] * a[1333] + a[1317] * a[1334] + t[874] + a[1265] * a[1259] - a[1266] * a[1258];
  a[216] = -(a[1263] + a[1223]);
  a[296] = -(a[324] * a[303] + a[327] * a[304]);
  t[945] = a[1216] * a[1278];
  a[1260] = a[1268] * (t[945] - t[696] + a[1218] * a[1280] + d[11] * a[1266] - a[1333] * a[1265] + t[695]);
  a[372] = -(a[398] * a[375] + a[404] * a[377]);
  a[301] = -(a[1472] + a[372]);
  a[3172] = FrictionTorque(a, states, kFrictionAxes[4]);
  ResetTemporaries();
  a[3504] = FrictionTorque(a, states, kFrictionAxes[6]);
  ResetTemporaries();
  a[3477] = t[937] - a[3504];
  // The factor that scales d[10] here also scales a[3532] in b[0]. Axis 5 pairs a[3313] with
  // a[3366] in b[1], axis 4 a[3147] with a[3200] in b[2], so a sign or factor changed here must be
  // changed there too.
  a[3604] = a[3479] * d[10];
  a[3469] = -(a[3601] * a[3604] + a[3532]);
  a[3438] = a[3313] * d[8];
  a[3303] = -(a[3435] * a[3438] + a[3366]);
  a[3145] = -(t[939] + a[3172]);
  a[3272] = a[3147] * d[6];
  a[3137] = -(a[3269] * a[3272] + a[3200]);
  a[373] = -(a[396] * a[378] + a[402] * a[380]);
  a[1473] = a[1518] * a[1542] + a[1519] * a[1543] + a[1520] * a[1544] + t[589] + a[1478] * a[1472] - a[1479] * a[1471];
  a[1435] = -(a[302] + a[1473]);
  a[447] = -(a[476] * a[452] + a[479] * a[453]);
  t[946] = a[1676] + a[447];
  a[300] = -(t[946] + a[1471]);
  a[295] = -(a[325] * a[300] + a[328] * a[301]);
  a[1222] = 0.65 * a[295] - a[302];
  a[1261] = a[1309] * d[11] + a[1310] * a[1333] + a[1311] * a[1334] + t[704] + a[1266] * a[1260] - a[1267] * a[1259];
  a[1262] = a[1312] * d[11] + a[1313] * a[1333] + a[1314] * a[1334] + t[875] + a[1267] * a[1258] - a[1265] * a[1260];
  a[215] = -(a[1262] + a[296]);
  // Last inward step: the torque components a[215] and a[216] are combined with the coefficients
  // a[236] and a[239] that split d[1] into a[1333] and a[1334] on the way out.
  a[207] = -(a[236] * a[215] + a[239] * a[216]);
  a[972] = a[207] - 0.3 * a[211];
  a[1023] = a[1080] * d[1] + a[1028] * a[1019] - a[1026] * a[1021];
  a[376] = -t[946];
}

// The fields are filled by position from ModelCallPass, so they must stand in the order of the
// section arguments. Their names matter as well, because Equations() expands ModelCallPass again
// inside the struct.
struct MechanicsSystem {
  static constexpr bool kInitialization = false;
  int* demand;
  int* computedLevel;
  double* time;
  double* states;
  double* unused5;
  double* inputs;
  double* parameters;
  double* unused8;
  double* unused9;
  double* derivatives;
  double* outputs;
  double* auxiliaries;
  double* crossings;
  RealInfoBlock* realinfo;
  IntInfoBlock* intinfo;
  char** strings;
  int* QiErr;

  int RelationCount() const { return 24; }
  int Relation(int i) const { return kMechanicsRelations[i]; }
  bool Equations() {
    // Fills the temporaries that BuildSystem reads, so it has to run first. Codes 1 and 2 end the
    // pass before the system is built, and the unknowns then keep their earlier values; other
    // codes let it continue.
    const int code = section48part2_(ModelCallPass);
    if (code == 1 || code == 2) return false;
    BuildSystem(auxiliaries, states);
    SolveSystem(auxiliaries, derivatives, intinfo);
    DependentEquations(auxiliaries, states, derivatives);
    return true;
  }
  void UpdateModes(int* repeat) {
    // The three updates share one repeat pointer, so the caller gets a single answer for all axes.
    const ModeUpdate u{auxiliaries, states, parameters, crossings, intinfo, false, repeat};
    UpdateFrictionModes(u, kFrictionAxes[6]);
    UpdateFrictionModes(u, kFrictionAxes[5]);
    UpdateFrictionModes(u, kFrictionAxes[4]);
  }
  void Blend(double s) {
    for (int i = 0; i < kIterationVariables; ++i) {
      const IterationVariable& v = kIterationVariable[i];
      double& x = v.array == kAux ? auxiliaries[v.index] : derivatives[v.index];
      // Damps the step for s below 1: previous value 2, new value 6 and s = 0.5 give 4. From s = 1
      // on the new value stays as it is and the old one is not read, so such a pass also seeds the
      // memory.
      if (s < 1) x = previousIterationValues[i] + s * (x - previousIterationValues[i]);
      // Stores the damped value, not the raw one, so the next blend starts from what the equations
      // really left in the slot.
      previousIterationValues[i] = x;
    }
  }
};

}  // namespace
}  // namespace armatura

using namespace armatura;

extern "C" void section48_(ModelCallArguments) {
  // blockActive is still the condition left by section 47, whose last header opens level 2;
  // nothing here evaluates it anew.
  if (SectionGuard(QiErr) && blockActive != 0) {
    MechanicsSystem system{ModelCallPass};
    RunFixedPoint(system, intinfo, QiErr);
  }
  // Stands outside the condition so that a pending code reaches the caller even when the section
  // was skipped.
  HandOverPendingCode(QiErr);
}
