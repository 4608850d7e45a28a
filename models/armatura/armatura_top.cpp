// Top function of the robot model and its section dispatcher. The top
// function holds the first chunk of the constant block (fixed geometry,
// colours and axis data, and the animation's string variables).
#include "armatura_model.h"

namespace armatura {

// Runs one evaluation of the robot model. modelequations_ stores the fixed constants and the shape
// strings when the initial condition holds, then equationsections_ calls sections 1 to 68 in
// number order. They all get the same argument list and pass their results on through its arrays
// and through blockActive, so the call order is part of the calculation. A constant run fills its
// slots from first to last inclusive: {25, 26, 0.0} clears 25 and 26, and a run with first above
// last would store nothing.
void StoreConstants(double* auxiliaries, const ConstantRun* runs, int count) {
  for (int i = 0; i < count; ++i) {
    for (int slot = runs[i].first; slot <= runs[i].last; ++slot) auxiliaries[slot] = runs[i].value;
  }
}

namespace {

// Runs are grouped by value, and neighbouring slots with the same value share one run. List a slot
// just once, because a later run would overwrite an earlier one. Slots without a run keep what
// they had.
const ConstantRun kChunkTop[] = {
    // 0
    {25, 26, 0.0}, {117, 117, 0.0}, {170, 170, 0.0}, {222, 222, 0.0}, {268, 268, 0.0}, {310, 310, 0.0},
    {349, 349, 0.0}, {386, 386, 0.0}, {425, 425, 0.0}, {462, 462, 0.0}, {500, 500, 0.0}, {536, 536, 0.0},
    {574, 574, 0.0}, {626, 626, 0.0}, {649, 650, 0.0}, {664, 664, 0.0}, {701, 701, 0.0}, {744, 744, 0.0},
    {774, 774, 0.0}, {778, 778, 0.0}, {790, 790, 0.0}, {913, 913, 0.0}, {936, 937, 0.0}, {951, 951, 0.0},
    {982, 982, 0.0}, {1025, 1025, 0.0}, {1055, 1055, 0.0}, {1059, 1059, 0.0}, {1071, 1071, 0.0}, {1172, 1172, 0.0},
    {1189, 1190, 0.0}, {1204, 1204, 0.0}, {1225, 1225, 0.0}, {1264, 1264, 0.0}, {1288, 1288, 0.0}, {1292, 1292, 0.0},
    {1304, 1304, 0.0}, {1389, 1389, 0.0}, {1403, 1404, 0.0}, {1418, 1418, 0.0}, {1439, 1439, 0.0}, {1476, 1476, 0.0},
    {1497, 1497, 0.0}, {1501, 1501, 0.0}, {1513, 1513, 0.0}, {1596, 1596, 0.0}, {1610, 1611, 0.0}, {1625, 1625, 0.0},
    {1644, 1644, 0.0}, {1681, 1681, 0.0}, {1702, 1702, 0.0}, {1706, 1706, 0.0}, {1718, 1718, 0.0}, {1799, 1799, 0.0},
    {1813, 1814, 0.0}, {1828, 1828, 0.0}, {1847, 1847, 0.0}, {1884, 1884, 0.0}, {1905, 1905, 0.0}, {1909, 1909, 0.0},
    {1921, 1921, 0.0}, {2008, 2008, 0.0}, {2022, 2023, 0.0}, {2040, 2040, 0.0}, {2057, 2057, 0.0}, {2094, 2094, 0.0},
    {2115, 2115, 0.0}, {2119, 2119, 0.0}, {2131, 2131, 0.0}, {2230, 2231, 0.0}, {2246, 2246, 0.0}, {2275, 2275, 0.0},
    {2306, 2306, 0.0}, {2327, 2327, 0.0}, {2331, 2331, 0.0}, {2343, 2343, 0.0}, {2405, 2405, 0.0}, {2441, 2441, 0.0},
    {2612, 2612, 0.0}, {2623, 2623, 0.0}, {2627, 2627, 0.0}, {2643, 2643, 0.0}, {2648, 2648, 0.0}, {2676, 2676, 0.0},
    {2686, 2686, 0.0}, {2691, 2691, 0.0}, {2706, 2706, 0.0}, {2711, 2711, 0.0}, {2717, 2717, 0.0}, {2722, 2722, 0.0},
    {2728, 2728, 0.0}, {2735, 2735, 0.0}, {2790, 2790, 0.0}, {2801, 2801, 0.0}, {2805, 2805, 0.0}, {2821, 2821, 0.0},
    {2826, 2826, 0.0}, {2854, 2854, 0.0}, {2864, 2864, 0.0}, {2869, 2869, 0.0}, {2884, 2884, 0.0}, {2889, 2889, 0.0},
    {2895, 2895, 0.0}, {2900, 2900, 0.0}, {2906, 2906, 0.0}, {2913, 2913, 0.0}, {2968, 2968, 0.0}, {2979, 2979, 0.0},
    {2983, 2983, 0.0}, {2999, 2999, 0.0}, {3004, 3004, 0.0}, {3032, 3032, 0.0}, {3042, 3042, 0.0}, {3047, 3047, 0.0},
    {3062, 3062, 0.0},
    // 1
    {24, 24, 1.0}, {34, 34, 1.0}, {52, 52, 1.0}, {72, 72, 1.0}, {112, 113, 1.0}, {217, 218, 1.0}, {305, 306, 1.0},
    {381, 382, 1.0}, {457, 458, 1.0}, {531, 532, 1.0}, {625, 625, 1.0}, {875, 875, 1.0}, {912, 912, 1.0},
    {1148, 1148, 1.0}, {1171, 1171, 1.0}, {1369, 1369, 1.0}, {1388, 1388, 1.0}, {1578, 1578, 1.0}, {1595, 1595, 1.0},
    {1782, 1782, 1.0}, {1798, 1798, 1.0}, {1985, 1985, 1.0}, {2007, 2007, 1.0}, {2195, 2195, 1.0}, {2217, 2218, 1.0},
    {2588, 2588, 1.0}, {2610, 2611, 1.0}, {2642, 2642, 1.0}, {2646, 2647, 1.0}, {2769, 2771, 1.0}, {2788, 2789, 1.0},
    {2820, 2820, 1.0}, {2824, 2825, 1.0}, {2947, 2949, 1.0}, {2966, 2967, 1.0}, {2998, 2998, 1.0}, {3002, 3003, 1.0},
    // -1
    {2644, 2644, -1.0}, {2822, 2822, -1.0}, {3000, 3000, -1.0},
    // 1.0000000000000002e-14
    {2554, 2554, 1.0000000000000002e-14},
    // 0.0001
    {2621, 2621, 0.0001}, {2799, 2799, 0.0001}, {2977, 2977, 0.0001},
    // 0.1111111111111111
    {58, 58, 0.1111111111111111}, {782, 782, 0.1111111111111111}, {1063, 1063, 0.1111111111111111},
    {1296, 1296, 0.1111111111111111}, {1505, 1505, 0.1111111111111111}, {1710, 1710, 0.1111111111111111},
    {1913, 1913, 0.1111111111111111}, {2123, 2123, 0.1111111111111111}, {2335, 2335, 0.1111111111111111},
    // 2
    {27, 27, 2.0}, {2590, 2590, 2.0}, {2641, 2641, 2.0}, {2819, 2819, 2.0}, {2997, 2997, 2.0},
    // 3
    {2592, 2592, 3.0}, {2640, 2640, 3.0}, {2750, 2750, 3.0}, {2818, 2818, 3.0}, {2928, 2928, 3.0}, {2996, 2996, 3.0},
    // 4
    {123, 123, 4.0}, {228, 228, 4.0}, {316, 316, 4.0}, {392, 392, 4.0}, {468, 468, 4.0}, {542, 542, 4.0},
    {2594, 2594, 4.0}, {2622, 2622, 4.0}, {2772, 2772, 4.0}, {2800, 2800, 4.0}, {2950, 2950, 4.0}, {2978, 2978, 4.0},
    // 5
    {2596, 2596, 5.0},
    // 6
    {2458, 2458, 6.0}, {2522, 2522, 6.0}, {2587, 2587, 6.0}, {2589, 2589, 6.0}, {2591, 2591, 6.0}, {2593, 2593, 6.0},
    {2595, 2595, 6.0}, {2597, 2598, 6.0},
};

const char kCylinder[] = "cylinder";
// Each body's shape file is stored twice, in two slots of the string store. setstring_ copies the
// characters and cuts a text after 499 of them, which these addresses stay well below.
const char kShapeB0[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b0.dxf";
const char kShapeB1[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b1.dxf";
const char kShapeB2[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b2.dxf";
const char kShapeB3[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b3.dxf";
const char kShapeB4[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b4.dxf";
const char kShapeB5[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b5.dxf";
const char kShapeB6[] = "modelica://Modelica/Resources/Data/Shapes/RobotR3/b6.dxf";

void StoreTopStrings() {
  // Slots 2 to 7, both included, make six cylinders.
  for (int slot = 2; slot <= 7; ++slot) setstring_(kCylinder, slot);
  // Bodies follow each other in steps of three slots: body i uses 8 + 3 * i and 10 + 3 * i, so b4
  // lands in 20 and 22. The slot between the two is not written here.
  setstring_(kShapeB0, 8);
  setstring_(kShapeB0, 10);
  setstring_(kShapeB1, 11);
  setstring_(kShapeB1, 13);
  setstring_(kShapeB2, 14);
  setstring_(kShapeB2, 16);
  setstring_(kShapeB3, 17);
  setstring_(kShapeB3, 19);
  setstring_(kShapeB4, 20);
  setstring_(kShapeB4, 22);
  setstring_(kShapeB5, 23);
  setstring_(kShapeB5, 25);
  setstring_(kShapeB6, 26);
  setstring_(kShapeB6, 28);
  // The same pattern goes on with i = 7, which gives slots 29 and 31, but with a cylinder instead
  // of a shape file.
  setstring_(kCylinder, 29);
  setstring_(kCylinder, 31);
  // This is the highest slot written here and still fits, as the store has 34 slots, 0 to 33.
  setstring_("sphere", 32);
}

}  // namespace
}  // namespace armatura

using namespace armatura;

// Entry point of the model. The last argument has no name because it is not used, but it has to
// stay in the signature for the callers.
extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  // The value 1 holds just while InitialCondition runs, whose result then replaces it.
  blockActive = 1;
  blockActive = InitialCondition();
  // The computed level goes back to 0 before any section runs, since sections 67 and 68 hand it to
  // OpenBlock.
  if (blockActive != 0) {
    *computedLevel = 0;
    // The constants must be in place before the sections, which calculate with these slots:
    // section 8, for instance, reads a[32] and a[44] after its own constants.
    StoreConstants(auxiliaries, kChunkTop);
    StoreTopStrings();
  }
  // Called in every pass, whether or not the constants were stored. The sections decide for
  // themselves, by the gate, what they have to do.
  equationsections_(ModelCallPass);
  // Stands outside the condition so that a pending code is handed over from passes without
  // initialization too.
  HandOverPendingCode(QiErr);
}

extern "C" void equationsections_(ModelCallArguments) {
  // There is no check between the calls below. Sections 8, 9 and 28 to 68 test the guard again
  // themselves, so the list can simply run on after an error.
  if (SectionGuard(QiErr)) {
    section1_(ModelCallPass);
    section2_(ModelCallPass);
    section3_(ModelCallPass);
    section4_(ModelCallPass);
    section5_(ModelCallPass);
    section6_(ModelCallPass);
    section7_(ModelCallPass);
    // Stores the second group of constants and then sets blockActive to parametersChanged, so
    // moving this call changes which work the next section does.
    section8_(ModelCallPass);
    // Completes body B2, whose matrix section 8 has begun.
    section9_(ModelCallPass);
    section10_(ModelCallPass);
    section11_(ModelCallPass);
    section12_(ModelCallPass);
    section13_(ModelCallPass);
    section14_(ModelCallPass);
    section15_(ModelCallPass);
    section16_(ModelCallPass);
    section17_(ModelCallPass);
    section18_(ModelCallPass);
    section19_(ModelCallPass);
    section20_(ModelCallPass);
    section21_(ModelCallPass);
    section22_(ModelCallPass);
    section23_(ModelCallPass);
    section24_(ModelCallPass);
    section25_(ModelCallPass);
    section26_(ModelCallPass);
    section27_(ModelCallPass);
    // From here to section 46 the drives of axes 4, 5, 6 and 1 get their starting values.
    section28_(ModelCallPass);
    section29_(ModelCallPass);
    section30_(ModelCallPass);
    section31_(ModelCallPass);
    section32_(ModelCallPass);
    section33_(ModelCallPass);
    section34_(ModelCallPass);
    section35_(ModelCallPass);
    section36_(ModelCallPass);
    section37_(ModelCallPass);
    section38_(ModelCallPass);
    section39_(ModelCallPass);
    section40_(ModelCallPass);
    section41_(ModelCallPass);
    section42_(ModelCallPass);
    section43_(ModelCallPass);
    section44_(ModelCallPass);
    section45_(ModelCallPass);
    section46_(ModelCallPass);
    section47_(ModelCallPass);
    section48_(ModelCallPass);
    // From here to section 66 the drives are evaluated in motion. Section 51 stores path speed and
    // position, so the references of the later sections depend on it.
    section49_(ModelCallPass);
    section50_(ModelCallPass);
    section51_(ModelCallPass);
    section52_(ModelCallPass);
    section53_(ModelCallPass);
    section54_(ModelCallPass);
    section55_(ModelCallPass);
    section56_(ModelCallPass);
    section57_(ModelCallPass);
    section58_(ModelCallPass);
    section59_(ModelCallPass);
    section60_(ModelCallPass);
    section61_(ModelCallPass);
    section62_(ModelCallPass);
    section63_(ModelCallPass);
    section64_(ModelCallPass);
    section65_(ModelCallPass);
    section66_(ModelCallPass);
    // Uses the motor circuit of axis 1 last, after section 65 has set its reference and section 66
    // its hall divider.
    section67_(ModelCallPass);
    // Has to be last: it updates the pre values that section 67 still reads and resets the
    // temporaries.
    section68_(ModelCallPass);
  }
  HandOverPendingCode(QiErr);
}
