// Pre values of the 18 friction discrete variables, the start values of the
// iteration variables and the edge memory of the end-of-run when clause.
#include "armatura_model.h"

namespace armatura {
namespace {

// Carries the discrete and iteration state of the model from one evaluation to the next. The table
// ties an auxiliary slot to its entry in preValues, and a difference between the two raises
// eventFlag. Separately, the results of the iteration variables are copied as start values for
// later solves, and the armed state of the when clause is saved or restored according to mode.
struct DiscreteVariable {
  const char* name;
  int slot;      // auxiliaries
  int preValue;  // preValues
  double initial;
};

// In the order of comparison (and of the log lines).
const DiscreteVariable kDiscrete[kPreValueCount] = {
    {"axis1.gear.bearingFriction.mode", 2645, 9, 3.0},
    {"axis1.gear.bearingFriction.startBackward", 2638, 11, 0.0},
    {"axis1.gear.bearingFriction.startForward", 2637, 10, 0.0},
    {"axis2.gear.bearingFriction.mode", 2823, 12, 3.0},
    {"axis2.gear.bearingFriction.startBackward", 2816, 14, 0.0},
    {"axis2.gear.bearingFriction.startForward", 2815, 13, 0.0},
    {"axis3.gear.bearingFriction.mode", 3001, 15, 3.0},
    {"axis3.gear.bearingFriction.startBackward", 2994, 17, 0.0},
    {"axis3.gear.bearingFriction.startForward", 2993, 16, 0.0},
    {"axis4.gear.bearingFriction.mode", 3167, 0, 3.0},
    {"axis4.gear.bearingFriction.startBackward", 3160, 8, 0.0},
    {"axis4.gear.bearingFriction.startForward", 3159, 7, 0.0},
    {"axis5.gear.bearingFriction.mode", 3333, 1, 3.0},
    {"axis5.gear.bearingFriction.startBackward", 3326, 6, 0.0},
    {"axis5.gear.bearingFriction.startForward", 3325, 5, 0.0},
    {"axis6.gear.bearingFriction.mode", 3499, 2, 3.0},
    {"axis6.gear.bearingFriction.startBackward", 3492, 4, 0.0},
    {"axis6.gear.bearingFriction.startForward", 3491, 3, 0.0},
};

// Sources of iterationStartValues: an auxiliary slot, or a derivative when
// negative (-1 - index).
constexpr int D(int i) { return -1 - i; }
// D(i) stores derivative i as a negative number, so index 0 stays distinct from slot 0: D(11) is
// -12, and -1 - (-12) gives 11 again. Entries 0 to 5 must keep the order of the six unknowns in
// section 48, which reads them by position.
const int kIterationSources[kIterationStartCount] = {
    3158, 3490, 3324, 1542, D(11), D(1), 2636,              // 0-6
    2904, 2837, 2873, D(20), 2894, D(19), 2814,             // 7-13
    3082, 3015, 3051, D(25), 3072, D(24), 2992,             // 14-20
    3245, 3178, 3214, D(28), 3411, 3344, 3380, D(31),       // 21-28
    3577, 3510, 3546, D(34), 3567, D(33), 3401, D(30),      // 29-36
    3235, D(27), 2726, 2659, 2695, D(15), 2716, D(14)};     // 37-44

}  // namespace
}  // namespace armatura

using namespace armatura;

extern "C" void updateprevalues_(double* /*time*/, double* /*states*/, double* /*unused5*/, double* /*inputs*/,
                                 double* /*parameters*/, double* /*unused8*/, double* /*unused9*/,
                                 double* derivatives, double* /*outputs*/, double* auxiliaries,
                                 double* /*crossings*/, RealInfoBlock* /*realinfo*/, IntInfoBlock* intinfo,
                                 char** /*strings*/, int mode, int initialFlag, int eventFlagIn, int stepFlag) {
  if (initialFlag != 0 || eventFlagIn != 0) {
    for (const DiscreteVariable& v : kDiscrete) {
      // In these call phases the table's initial value wins over the slot, and eventFlag is raised
      // even if nothing differs.
      if (initialFlag != 0 && (callPhase == 0 || callPhase == 2)) {
        preValues[v.preValue] = v.initial;
        eventFlag = 1;
        continue;
      }
      const double current = auxiliaries[v.slot];
      // A NaN in the slot counts as a change each time, since it equals nothing.
      if (!(preValues[v.preValue] == current)) {
        eventFlag = 1;
        if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) logvariable_(v.name, current, modelTime);
        preValues[v.preValue] = current;
      }
    }
  }
  // With mode 0, only stepFlag or initialFlag lets the start values be overwritten; an event alone
  // is not enough.
  if (stepFlag != 0 || initialFlag != 0 || (eventFlagIn != 0 && mode != 0) ||
      (intinfo[4] == 0 && intinfo[3] == 0 && mode != 0)) {
    for (int i = 0; i < kIterationStartCount; ++i) {
      const int source = kIterationSources[i];
      iterationStartValues[i] = source >= 0 ? auxiliaries[source] : derivatives[-1 - source];
    }
  }
  if (eventFlagIn != 0) {
    // Mode 0 takes the armed state back from the saved copy; other modes save the current one.
    if (mode == 0)
      whenArmed = whenArmedPre;
    else
      whenArmedPre = whenArmed;
  }
}
