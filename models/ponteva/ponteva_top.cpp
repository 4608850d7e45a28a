// Top function of the rectifier: the constant block with the string store,
// then the 22 equation sections in order.
#include "ponteva_model.h"

namespace ponteva {

namespace {

// Phase counts of the multiphase components.
const int kPhaseCounts[] = {
    0, 2, 9, 10, 59, 60, 67, 68, 69, 70, 77, 81, 82, 117, 118, 120,
    127, 128, 129, 164, 165, 193, 210, 211, 212, 216, 217, 230, 259, 263, 264, 283,
    287, 291, 301, 330, 334, 338, 350, 365, 366, 367, 368, 372, 373, 374, 383, 391,
    392, 393, 402, 403, 407, 408, 409, 410, 411, 412, 413, 420, 424, 425, 460, 461,
    463, 470, 471, 472, 507, 508, 510, 530, 531, 532, 536, 537, 550, 579, 583, 584,
    603, 607, 611, 621, 650, 654, 658, 668, 683, 684, 685, 686, 690, 691, 692, 701,
    709, 710, 711, 720, 721, 722, 723, 724, 725};
// No index stands in more than one of these tables, so the order of the Fill calls in
// modelequations_ does not matter. An index entered in two tables would keep the value of the
// later call.
const int kZeros[] = {
    11, 12, 13, 17, 24, 26, 31, 38, 50, 61, 62, 63, 64, 66, 83, 91,
    101, 111, 130, 138, 148, 158, 170, 175, 178, 180, 199, 205, 362, 363, 364, 375,
    381, 385, 390, 394, 395, 396, 397, 398, 399, 401, 404, 406, 426, 434, 444, 454,
    473, 481, 491, 501, 516, 522, 680, 681, 682, 693, 699, 712, 713, 714, 715, 716,
    717, 719};
const int kOnes[] = {
    95, 96, 105, 106, 115, 116, 142, 143, 152, 153, 162, 163, 231, 242, 249, 256,
    302, 313, 320, 327, 438, 439, 448, 449, 458, 459, 485, 486, 495, 496, 505, 506,
    551, 562, 569, 576, 622, 633, 640, 647};
// Filled with 293.15, which in kelvin is 20 degrees Celsius.
const int kReferenceTemperatures[] = {
    84, 85, 86, 131, 132, 133, 376, 384, 388, 389, 400, 427, 428, 429, 474, 475,
    476, 694, 706, 718};
// Phase angles of source phases 2 and 3, and pi of the sine blocks.
const int kPhaseTwoAngles[] = {18, 36, 43};
const int kPhaseThreeAngles[] = {19, 48, 55};
const int kPi[] = {34, 46, 58};

// N is deduced from the table, so entries can be added or removed without keeping a count in step.
// Each index must lie inside w.
template <size_t N>
void Fill(double* w, const int (&indices)[N], double value) {
  for (int i : indices) w[i] = value;
}

// The second arguments cover 0 to 9 once each, though not in ascending order.
void StringStore() {
  setstring_("Dy01", 2);
  setstring_("D", 3);
  setstring_("y", 4);
  setstring_("Dd00", 5);
  setstring_("D", 6);
  setstring_("d", 7);
  setstring_("D", 0);
  setstring_("y", 1);
  setstring_("D", 8);
  setstring_("d", 9);
}

}  // namespace


extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  double* w = auxiliaries;
  // The constants are written only when this test passes. On other calls the sections read what
  // auxiliaries already holds, so the array has to keep its contents from call to call.
  if (ConstantTest(computedLevel)) {
    *computedLevel = 0;
    Fill(w, kPhaseCounts, 3.0);
    Fill(w, kZeros, 0.0);
    StringStore();
    Fill(w, kOnes, 1.0);
    Fill(w, kReferenceTemperatures, 293.15);
    // This is -2*pi/3, a lag of 120 degrees; the next value is -4*pi/3, a lag of 240 degrees.
    Fill(w, kPhaseTwoAngles, -2.0943951023931953);
    Fill(w, kPhaseThreeAngles, -4.1887902047863905);
    Fill(w, kPi, 3.141592653589793);
  }
  // Stands outside the test: the sections are called every time, with or without new constants.
  equationsections_(ModelCallPass);
  HandOverTermination(QiErr);
}

extern "C" void equationsections_(ModelCallArguments) {
  // The sections are called one after another from here, whatever a section leaves in QiErr. A
  // section therefore has to test its own entry, as sections 7, 11, 19 and 21 do.
  if (SectionEntry(QiErr)) {
    section1_(ModelCallPass);
    section2_(ModelCallPass);
    section3_(ModelCallPass);
    section4_(ModelCallPass);
    section5_(ModelCallPass);
    section6_(ModelCallPass);
    section7_(ModelCallPass);
    section8_(ModelCallPass);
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
  }
  HandOverTermination(QiErr);
}

}  // namespace ponteva
