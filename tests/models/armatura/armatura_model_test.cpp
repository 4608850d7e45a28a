// The robot's interface routines, top function, constant block and sections 8
// and 9, called directly.
#include <math.h>

#include "armatura_model_fixture.h"

namespace {

using armatura_test::ModelTest;

// Both arrays start at 7.0, a value that differs from the checked defaults, so a slot that was
// filled can be told from one that was left alone. Each array is passed as null once while the
// other is given.
TEST_F(ModelTest, DeclareFillsOnlyTheArraysItIsGiven) {
  std::vector<double> x(armatura::kStates, 7.0), p(armatura::kParameters, 7.0);
  int err = 5;
  declare_(nullptr, p.data(), nullptr, nullptr, &err);
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(p[45], 3.986e14);
  EXPECT_EQ(p[50], 12742000.0);
  EXPECT_EQ(p[276], 0.0008125000000000001);
  EXPECT_EQ(p[421], 1.2247706422018347);
  EXPECT_EQ(err, 5);  // QiErr keeps the caller's value
  // The refill removes the defaults written by the first call. Without it p[0] could not show that
  // the second call, which gets a null parameter pointer, leaves the parameters alone.
  std::fill(p.begin(), p.end(), 7.0);
  declare_(x.data(), nullptr, nullptr, nullptr, &err);
  for (double v : x) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(p[0], 7.0);
  // With every pointer null, including the error word, the call has nothing to write to and simply
  // has to return.
  declare_(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Each axis block follows its template: offsets of axes 4 to 6 are two lower
// from offset 9 on.
TEST_F(ModelTest, AxisBlocksFollowTheirTemplates) {
  // Index of the first parameter of each axis block. The blocks of axes 1 to 3 are 48 entries long
  // and those of axes 4 and 5 are 44, as the distances between the starts show.
  const int starts[6] = {270, 318, 366, 414, 458, 502};
  const double ratio[6] = {-105, 210, 60, -99, 79.2, -99};
  const double wSmall = 1e10;
  for (int k = 0; k < 6; ++k) {
    const int s = starts[k];
    // Shift for the offsets from 9 on. Offset 10, for example, is parameter 270 + 10 = 280 for
    // axis 1 but 414 + 10 - 2 = 422 for axis 4, while offset 4 needs no shift.
    const int shift = k < 3 ? 0 : 2;
    EXPECT_EQ(parameters[s + 4], ratio[k]) << k;
    EXPECT_EQ(parameters[s + 10 - shift], wSmall) << k;
    const double resistors[8] = {250, 100, 100, 10, 200, 50, 100, 100};
    // Each resistor takes three consecutive parameters, hence the stride of 3. For axis 1 the
    // first one sits at 284 to 286 and the eighth at 305 to 307.
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(parameters[s + 14 - shift + 3 * r], resistors[r]) << k << " " << r;
      EXPECT_EQ(parameters[s + 15 - shift + 3 * r], 300.15) << k << " " << r;
      EXPECT_EQ(parameters[s + 16 - shift + 3 * r], 0.0) << k << " " << r;
    }
    EXPECT_EQ(parameters[s + 42 - shift], 1.0);
    EXPECT_EQ(parameters[s + 44 - shift], -1.0);
  }
  // Offsets 46 and 47 exist in the longer blocks of axes 1 to 3 alone: 316 = 270 + 46, 364 = 318 +
  // 46, 412 = 366 + 46 and 413 = 366 + 47, the last entry before axis 4 begins.
  EXPECT_EQ(parameters[316], 43.0);
  EXPECT_EQ(parameters[364], 8.0);
  EXPECT_EQ(parameters[412], 58.0);
  EXPECT_EQ(parameters[413], 0.04);
}

TEST_F(ModelTest, SizesAndInfoDefaults) {
  // One buffer serves the three size queries. Each call overwrites the leading entries that are
  // compared right after it, so leftovers of a longer earlier answer do no harm.
  int v[11];
  basicsizes_(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
  EXPECT_EQ(std::vector<int>(v, v + 9), (std::vector<int>{36, 0, 0, 0, 3668, 546, 49, 0, 0}));
  modelsizes_(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
  EXPECT_EQ(std::vector<int>(v, v + 11), (std::vector<int>{36, 0, 0, 0, 3668, 546, 0, 48, 49, 0, 0}));
  extrasizes_(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  EXPECT_EQ(std::vector<int>(v, v + 10), (std::vector<int>{49, 6, 2, 0, 1, 953, 18, 0, 18, 45}));
  // The fill values 9, 5 and 7 are not defaults, so the checks below separate the entries the
  // routine sets from those it must leave to the caller: r[2] stays 5 and i[4] stays 7, while i[5]
  // becomes 0.
  RealInfoBlock r[4] = {9, 9, 5.0, 9};
  IntInfoBlock i[11] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  defaultinfo_(r, i);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 1.0);
  EXPECT_EQ(r[2], 5.0);
  EXPECT_EQ(r[3], 0.0);
  EXPECT_EQ(i[5], 0);
  EXPECT_EQ(i[4], 7);
  EXPECT_STREQ(modelidentifier_(), "armatura");
}

// Puts a nonzero value into each work array and both block flags first, since arrays that already
// held zeros would pass without being cleared. A new work array needs a line in both halves of the
// test.
TEST_F(ModelTest, ResetClearsTheWorkArrays) {
  armatura::valueStore[10017] = 1;
  armatura::temporaries[3] = 1;
  armatura::preValues[17] = 1;
  armatura::iterationStartValues[44] = 1;
  armatura::whenArmed = armatura::whenArmedPre = 1;
  armatura::relationValue[49] = 1;
  armatura::indicatorOffset[48] = 1;
  armatura::timeEventFlags[6] = 1;
  resetworkarrays_();
  EXPECT_EQ(armatura::valueStore[10017], 0.0);
  EXPECT_EQ(armatura::temporaries[3], 0.0);
  EXPECT_EQ(armatura::preValues[17], 0.0);
  EXPECT_EQ(armatura::iterationStartValues[44], 0.0);
  EXPECT_EQ(armatura::whenArmed + armatura::whenArmedPre, 0);
  EXPECT_EQ(armatura::relationValue[49], 0);
  EXPECT_EQ(armatura::indicatorOffset[48], 0.0);
  EXPECT_EQ(armatura::timeEventFlags[6], 0);
}

// One initial pass of the top function and sections 1 to 9.
TEST_F(ModelTest, InitialPassFillsConstantsStringsWorldAndBodies) {
  // A stale level, so that the 0 expected after the pass must have been written by it.
  computedLevel = 3;
  InitialPassOfSections1To9(kCallPhaseInitial);
  EXPECT_EQ(computedLevel, 0);
  EXPECT_EQ(eventFlag, 1);
  const struct {
    int slot;
    double value;
  } constants[] = {{24, 1},        {27, 2},         {2554, 1.0000000000000002e-14}, {2621, 0.0001},
                   {58, 0.1111111111111111},        {786, 0.037037037037037035},   {2644, -1},
                   {714, 0.351},   {995, 0.4415608678313784},   {1452, 0.4420644749355008},
                   {2238, 0.2872281323269015},      {2409, -0.8703882797784891},   {2414, -0.32325409191761795},
                   {47, 230},      {360, 9.87103e+25},          {2452, 9.87102e+25},   {886, 9.87213e+25},
                   {2629, 0},      {2631, 1},       {3150, 0},  {3152, 1},  {3482, 0}, {3484, 1},
                   {920, 0},       {921, 0},        {922, 0},   {3663, 0},  {3667, 0}, {3626, 4},
                   {32, 0.5},      {44, 0.25},      {1197, 255}, {1198, 178}, {1199, 0}};
  for (const auto& c : constants) EXPECT_EQ(auxiliaries[c.slot], c.value) << "auxiliaries[" << c.slot << "]";
  // Nine entries of a 3 by 3 identity, row by row, followed by three zeros. The model stores these
  // twelve values in consecutive slots, so one start index is enough for each group.
  const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (int start : {82, 139, 598, 613, 672, 689, 726, 851})
    for (int i = 0; i < 12; ++i) EXPECT_EQ(auxiliaries[start + i], identity[i]) << start << " " << i;
  for (int start : {646, 666, 771, 792, 1285, 1306, 2324, 2345})
    for (int i = 0; i < 3; ++i) EXPECT_EQ(auxiliaries[start + i], i + 1.0) << start;

  // Texts live in their own slots, read through getstring_. Slot 32 here has nothing to do with
  // auxiliaries[32].
  const struct {
    int slot;
    const char* text;
  } strings[] = {{0, "x"},
                 {1, "y"},
                 {2, "cylinder"},
                 {8, "modelica://Modelica/Resources/Data/Shapes/RobotR3/b0.dxf"},
                 {9, "cylinder"},
                 {28, "modelica://Modelica/Resources/Data/Shapes/RobotR3/b6.dxf"},
                 {30, "cylinder"},
                 {32, "sphere"},
                 {33, "... End condition reached"}};
  for (const auto& s : strings) EXPECT_STREQ(getstring_(s.slot), s.text) << s.slot;

  // World block with the stored parameters: fractions 20 and 40.
  EXPECT_EQ(auxiliaries[77], 9.81);
  EXPECT_EQ(auxiliaries[28], 9.81);
  // This diameter and the next one are both 0.0125, reached through different fractions: 0.5 / 40
  // for the axes and 0.25 / 20 for the gravity arrow. Swapping the two fractions would give 0.025
  // and 0.00625.
  EXPECT_EQ(auxiliaries[33], 0.5 / 40);
  EXPECT_EQ(auxiliaries[45], 0.25 / 20);
  EXPECT_EQ(auxiliaries[73], 15.0);

  // Bodies: every start angle is 0, so R_start is the identity and the start
  // quaternion the null rotation.
  const int rotations[8] = {804, 1085, 1318, 1527, 1732, 1935, 2145, 2357};
  // First slots of the four quaternion components of each body, in the same body order as the
  // rotation matrices. The scalar part comes last, so the null rotation is {0, 0, 0, 1}.
  const int quaternions[8] = {831, 1109, 1338, 1548, 1753, 1956, 2166, 2375};
  for (int b = 0; b < 8; ++b) {
    for (int i = 0; i < 9; ++i) EXPECT_EQ(auxiliaries[rotations[b] + i], identity[i]) << b << " " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(auxiliaries[quaternions[b] + i], i == 3 ? 1.0 : 0.0) << b << " " << i;
  }
  // The first four temporaries hold the guess quaternion that the bodies' start values are taken
  // from. ParameterChangeReusesTheGuessQuaternion relies on the same four places.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(armatura::temporaries[i], i == 3 ? 1.0 : 0.0);
  EXPECT_EQ(auxiliaries[660], 0.6);
  EXPECT_EQ(auxiliaries[715], 0.351 / 20);
  EXPECT_EQ(auxiliaries[716], auxiliaries[715]);
  EXPECT_EQ(auxiliaries[748], 1.0);
  // Symmetric and stored row by row, so -0.46 has to appear in both slot 1310 and slot 1312.
  const double b2Matrix[9] = {2.58, -0.46, 0, -0.46, 0.64, 0, 0, 0, 2.73};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(auxiliaries[1309 + i], b2Matrix[i]) << i;
  EXPECT_EQ(auxiliaries[1480], 26.4);
  EXPECT_EQ(auxiliaries[1453], 0.4420644749355008 / 20);
  EXPECT_EQ(auxiliaries[2030], 0.0);  // b6: r equals r_shape
  EXPECT_EQ(auxiliaries[2031], 0.0);
  EXPECT_EQ(auxiliaries[2036], 0.0);
  EXPECT_EQ(auxiliaries[2225], 15.0);
  EXPECT_EQ(auxiliaries[2310], 15.0);
  EXPECT_EQ(auxiliaries[2242], 0.1);
  EXPECT_EQ(auxiliaries[2311], 0.001);
  const double startAngles[6] = {-60, 20, 90, 0, -110, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(auxiliaries[2459 + i], startAngles[i]);
  // A null stack after the pass means that every model function that entered itself has also
  // removed its entry.
  EXPECT_EQ(FunctionStack, nullptr);
  EXPECT_EQ(QiErr, 0);
}

// The constant block runs only in initial passes below call phase 3 or in
// phase 5; an initial pass always asks for another pass.
TEST_F(ModelTest, ConstantBlockFollowsTheCallPhase) {
  // The runs column covers both sides of each condition: phases 2 and 3 straddle the limit, phase
  // 5 is the exception above it, and phase 5 without an initial call shows that the phase alone is
  // not enough.
  const struct {
    int initial, phase;
    bool runs;
  } cases[] = {{1, 0, true}, {1, 2, true}, {1, 3, false}, {1, 4, false}, {1, 5, true}, {0, 0, false}, {0, 5, false}};
  for (const auto& c : cases) {
    // The value -1 marks slots the block did not write. The text in slot 32 is overwritten as
    // well, since "sphere" from an earlier case would otherwise make a skipped block look as if it
    // had run.
    std::fill(auxiliaries.begin(), auxiliaries.end(), -1.0);
    initstrings_();
    setstring_("", 32);
    eventFlag = 0;
    computedLevel = 2;
    initialCall = c.initial;
    eventCall = c.initial;
    callPhase = c.phase;
    repeatIteration = 1;  // the sections are held back
    Call(modelequations_);
    repeatIteration = 0;
    CallSections(1, 7);
    EXPECT_EQ(auxiliaries[24] == 1.0, c.runs) << c.initial << " " << c.phase;
    EXPECT_EQ(auxiliaries[2409] == -0.8703882797784891, c.runs) << c.initial << " " << c.phase;
    EXPECT_EQ(std::string(getstring_(32)) == "sphere", c.runs);
    EXPECT_EQ(computedLevel, c.runs ? 0 : 2);
    // The request for another pass depends on the initial call alone: the cases with phases 3 and
    // 4 skip the constant block and still raise the flag.
    EXPECT_EQ(eventFlag, c.initial);
    // The top chunk leaves its decision in this flag, and sections 1 to 7 go by it. That is why
    // slot 2409 and the text agree with slot 24 in each case.
    EXPECT_EQ(armatura::blockActive, c.runs ? 1 : 0);
  }
}

// A stopped evaluation: the top chunk still runs, the sections do not, and a
// pending code replaces QiErr.
TEST_F(ModelTest, ErrorCodeOnEntryStopsTheSectionsButNotTheTopChunk) {
  initialCall = eventCall = 1;
  callPhase = 0;
  parametersChanged = 1;
  QiErr = 1;
  // Slot 47 is written by the constant block of section 8, so the -1 survives as long as the
  // sections are held back. Slot 24 is written by the top chunk itself.
  auxiliaries[47] = -1;
  Call(modelequations_);
  EXPECT_EQ(auxiliaries[24], 1.0);
  EXPECT_EQ(auxiliaries[47], -1.0);
  EXPECT_EQ(QiErr, 1);
  terminationCode = kQiErrHomotopyStart;
  Call(modelequations_);
  EXPECT_EQ(QiErr, kQiErrHomotopyStart);
}

TEST_F(ModelTest, SectionsRunAfterTerminationAndSkipAfterErrors) {
  armatura::blockActive = 1;
  // A termination code in QiErr does not count as an error here, so section 1 still writes its
  // constants. The value 1 below does count, and section 4 leaves slot 167 at 0.
  QiErr = kQiErrTerminated;
  Call(section1_);
  EXPECT_EQ(auxiliaries[0], 0.1);
  QiErr = 1;
  terminationCode = kQiErrTerminated;
  Call(section4_);
  EXPECT_EQ(auxiliaries[167], 0.0);
  // The skipped section still passes the pending termination code on, replacing the 1 in QiErr.
  EXPECT_EQ(QiErr, kQiErrTerminated);
  // With both error words back at 0, the repeat flag is the one thing left that can hold section 5
  // back.
  repeatIteration = 1;
  QiErr = 0;
  terminationCode = 0;
  Call(section5_);
  EXPECT_EQ(auxiliaries[2409], 0.0);
}

TEST_F(ModelTest, Section8SwitchesFromTheConstantBlockToTheParameterBlock) {
  // Section 8 uses the flag twice. On entry it guards the last constants; then it is set from
  // parametersChanged and guards the parameter block of sections 8 and 9. With no parameter change
  // it ends at 0, which makes section 9 skip.
  armatura::blockActive = 1;
  parametersChanged = 0;
  Call(section8_);
  EXPECT_EQ(auxiliaries[47], 230.0);
  EXPECT_EQ(auxiliaries[360], 9.87103e+25);
  EXPECT_EQ(auxiliaries[77], 0.0);
  EXPECT_EQ(armatura::blockActive, 0);
  Call(section9_);
  EXPECT_EQ(auxiliaries[2459], 0.0);

  std::fill(auxiliaries.begin(), auxiliaries.end(), 0.0);
  // The world block reads the two lengths from these slots. They normally come from the constant
  // block, which has not run here, so the test supplies them.
  auxiliaries[32] = 0.5;
  auxiliaries[44] = 0.25;
  parametersChanged = 1;
  Call(section8_);
  EXPECT_EQ(auxiliaries[47], 0.0);
  EXPECT_EQ(auxiliaries[77], 9.81);
  EXPECT_EQ(armatura::blockActive, 1);

  repeatIteration = 1;
  terminationCode = kQiErrTerminated;
  auxiliaries[77] = 0;
  Call(section8_);
  EXPECT_EQ(auxiliaries[77], 0.0);
  EXPECT_EQ(QiErr, kQiErrTerminated);
}

TEST_F(ModelTest, WorldBlockSizesTheAxesAndTheGravityArrow) {
  // Fractions that are powers of two keep the quotients exact. In the first case the diameter is
  // 0.5 / 32 = 0.015625, the head five diameters long and the line the remaining 0.421875. In the
  // second, five diameters are 0.15625, more than the axis length 0.0625, so the head takes the
  // whole length and the line is 0.
  const struct {
    double axisLength, diameterFraction;
    double diameter, headLength, headWidth, lineLength, lineWidth, triple;
  } cases[] = {{0.5, 32, 0.015625, 0.078125, 0.046875, 0.421875, 0.015625, 0.046875},
               {0.0625, 2, 0.03125, 0.0625, 0.09375, 0.0, 0.03125, 0.09375}};
  for (const auto& c : cases) {
    armatura::blockActive = 0;
    parametersChanged = 1;
    auxiliaries[32] = c.axisLength;
    auxiliaries[44] = 0.25;
    parameters[52] = c.diameterFraction;
    Call(section8_);
    EXPECT_EQ(auxiliaries[33], c.diameter);
    EXPECT_EQ(auxiliaries[62], c.headLength);
    EXPECT_EQ(auxiliaries[63], c.headWidth);
    EXPECT_EQ(auxiliaries[64], c.lineLength);
    EXPECT_EQ(auxiliaries[65], c.lineWidth);
    EXPECT_EQ(auxiliaries[66], c.triple);
    // Gravity arrow with length 0.25 and width fraction 20.
    EXPECT_EQ(auxiliaries[45], 0.0125);
    EXPECT_EQ(auxiliaries[68], 0.05);
    EXPECT_EQ(auxiliaries[69], 0.0125 * 3);
    EXPECT_EQ(auxiliaries[70], 0.25 - 0.05);
  }
}

TEST_F(ModelTest, ZeroDiameterFractionStopsTheWorldBlock) {
  armatura::blockActive = 0;
  parametersChanged = 1;
  auxiliaries[32] = 0.5;
  parameters[52] = 0;
  auxiliaries[45] = -1;
  EXPECT_TRUE(Trapped([&] { Call(section8_); }));
  // The two values at 9.81 are stored before the failing division and slot 45 after it, so the
  // error keeps the earlier results and drops the later ones. Moving statements across the
  // division would change this.
  EXPECT_EQ(auxiliaries[77], 9.81);
  EXPECT_EQ(auxiliaries[28], 9.81);
  EXPECT_EQ(auxiliaries[45], -1.0);
  EXPECT_TRUE(Printed("Model error - division by zero: (mechanics.world.axisLength) / "
                      "(mechanics.world.defaultFrameDiameterFraction) = (0.5) / (0)"))
      << output;
  EXPECT_EQ(terminationCode, 1);
}

// Outside the initial call the stored guess quaternion is used as it is.
TEST_F(ModelTest, ParameterChangeReusesTheGuessQuaternion) {
  InitialPassOfSections1To9();
  initialCall = eventCall = 0;
  callPhase = kCallPhaseNormal;
  // The initial pass left 1.0 here. The quaternion {0, 0, 0, -1} describes the same null rotation,
  // so the sign shows whether the stored guess was used or set anew. Slots 834 and 2378 are the
  // scalar parts of the first and last body.
  armatura::temporaries[3] = -1.0;
  armatura::blockActive = 0;
  CallSections(8, 9);
  EXPECT_EQ(armatura::temporaries[3], -1.0);
  EXPECT_EQ(auxiliaries[834], -1.0);
  EXPECT_EQ(auxiliaries[2378], -1.0);
}

// A body with sequence {3, 1, 3} and angles {phi, 0, 0}: R_start is the
// rotation about z, and the start angles of the state sequence {1, 2, 3} come
// from the rotation-angle function.
TEST_F(ModelTest, BodyStartOrientationFollowsItsSequence) {
  InitialPassOfSections1To9();
  const double phi = 0.7;
  parameters[153] = phi;
  auxiliaries[1494] = 3;
  auxiliaries[1495] = 1;
  auxiliaries[1496] = 3;
  parameters[159] = 1.0;  // group V
  armatura::blockActive = 1;
  Call(section9_);
  const double c = cos(phi), s = sin(phi);
  const double expected[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(auxiliaries[1527 + i], expected[i]) << i;
  EXPECT_EQ(auxiliaries[1539], c);
  EXPECT_EQ(auxiliaries[1540], -s);
  // A pure rotation about z has the angles {0, 0, phi} in the sequence {1, 2, 3}. They come back
  // through trigonometric functions, hence the tolerance instead of the exact comparison used for
  // the matrix.
  EXPECT_NEAR(auxiliaries[1556], 0.0, 1e-15);
  EXPECT_NEAR(auxiliaries[1557], 0.0, 1e-15);
  EXPECT_NEAR(auxiliaries[1558], phi, 1e-15);
  // The quaternion carries half the angle: for phi = 0.7 its scalar part is cos(0.35), about
  // 0.939, and its z part sin(0.35), about 0.343.
  EXPECT_NEAR(auxiliaries[1551], cos(phi / 2), 1e-15);
  EXPECT_NEAR(auxiliaries[1550], sin(phi / 2), 1e-15);
  EXPECT_EQ(FunctionStack, nullptr);

  // Axis numbers that are neither 1 nor 2 count as 3.
  auxiliaries[1494] = 2.5;
  auxiliaries[1495] = 0;
  auxiliaries[1496] = 4;
  Call(section9_);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(auxiliaries[1527 + i], expected[i]) << i;

  // Equal sequences copy the start angles.
  auxiliaries[1494] = 1;
  auxiliaries[1495] = 2;
  auxiliaries[1496] = 3;
  // A nonzero second angle tells a plain copy from the computed angles {0, 0, phi} of the first
  // part. The copy involves no arithmetic, so the comparison is exact.
  parameters[154] = 0.25;
  Call(section9_);
  EXPECT_EQ(auxiliaries[1556], phi);
  EXPECT_EQ(auxiliaries[1557], 0.25);
  EXPECT_EQ(auxiliaries[1558], 0.0);
}

TEST_F(ModelTest, BodyB6LengthFromItsDifferenceVector) {
  InitialPassOfSections1To9();
  // Sets r to {3, 4, 0} and the third component of r_shape to 12. The difference {3, 4, -12} has
  // the length sqrt(9 + 16 + 144) = 13; a twentieth of it is 0.65 and a tenth 1.3.
  auxiliaries[2009] = 3;
  auxiliaries[2010] = 4;
  parameters[245] = 12;
  armatura::blockActive = 1;
  Call(section9_);
  EXPECT_EQ(armatura::temporaries[4], 3.0);
  EXPECT_EQ(armatura::temporaries[6], -12.0);
  EXPECT_EQ(auxiliaries[2030], 13.0);
  EXPECT_EQ(auxiliaries[2031], 0.65);
  EXPECT_EQ(auxiliaries[2032], 0.65);
  EXPECT_EQ(auxiliaries[2036], 1.3);

  // A NaN in r reaches the argument of the square root, and the section must raise a model error
  // there instead of storing a NaN length.
  auxiliaries[2011] = NAN;
  EXPECT_TRUE(Trapped([&] { Call(section9_); }));
  EXPECT_TRUE(Printed("Model error - sqrt ((mechanics.b6.r[1]-mechanics.b6.r_shape[1])")) << output;
}

TEST_F(ModelTest, ErrorInsideAFrameFunctionListsTheCallSite) {
  InitialPassOfSections1To9();
  auxiliaries[1536] = 0;
  auxiliaries[1515] = 2;  // state sequence differs: the angles are computed
  auxiliaries[1517] = 5;  // third axis out of range
  armatura::blockActive = 1;
  EXPECT_TRUE(Trapped([&] { Call(section9_); }));
  EXPECT_TRUE(Printed("Array subscripting: scalar index out of range")) << output;
  // The innermost function is named first, followed by the call with its argument expressions as
  // written in the model, so the text tells which body failed.
  EXPECT_TRUE(Printed("The stack of functions is:\nModelica.Mechanics.MultiBody.Frames.axesRotationsAngles\n"
                      "Modelica.Mechanics.MultiBody.Frames.axesRotationsAngles(\nmechanics.b3.body.R_start, \n"
                      "mechanics.b3.body.sequence_angleStates, \n0)"))
      << output;
}

}  // namespace
