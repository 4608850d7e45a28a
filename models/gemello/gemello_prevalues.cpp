// Pre values of the nine discrete variables and the start values of the
// clutch system's iteration.
#include "gemello_model.h"

namespace {

// Compares the nine discrete variables with their pre values during initialization, at events and
// in phase 5, and raises eventFlag when one differs. The top function calls it before the
// sections, section 2 in the middle of initialization and section 4 at its end; the site argument
// decides whether a new value is stored or only noticed. The clutch modes then read the stored
// values from PreValues. The same calls save the start values for the clutch system's iteration.
struct DiscreteVariable {
  const char* name;
  int slot;      // in auxiliaries
  int entry;     // in PreValues
  double start;  // default pre value
};

// Slots and entries run in different orders: the modes of clutches 1, 2 and 3 use entries 0, 2 and
// 1. The preEntry values in kClutchModes must agree with these.
const DiscreteVariable kDiscrete[gemello::kPreValueCount] = {
    {"clutch1.mode", 18, 0, 3.0},          {"clutch1.startBackward", 11, 4, 0.0},
    {"clutch1.startForward", 10, 3, 0.0},  {"clutch2.mode", 48, 2, 3.0},
    {"clutch2.startBackward", 41, 6, 0.0}, {"clutch2.startForward", 40, 5, 0.0},
    {"clutch3.mode", 74, 1, 3.0},          {"clutch3.startBackward", 67, 8, 0.0},
    {"clutch3.startForward", 66, 7, 0.0}};

}  // namespace

using namespace gemello;

extern "C" void updateprevalues_(double* /*time*/, double* /*states*/, double* /*unused5*/, double* /*inputs*/,
                                 double* /*parameters*/, double* /*unused8*/, double* /*unused9*/,
                                 double* derivatives, double* /*outputs*/, double* auxiliaries,
                                 double* /*crossings*/, RealInfoBlock* /*realinfo*/, IntInfoBlock* intinfo,
                                 char** /*strings*/, int site, int initial, int event, int /*shift*/) {
  const bool verbose = (intinfo[kIntInfoFlags] & kFlagVerbose) != 0;
  if (initial != 0 || event != 0 || callPhase == 5) {
    for (const DiscreteVariable& v : kDiscrete) {
      double& entry = PreValues[v.entry];
      const double value = auxiliaries[v.slot];
      // These initial calls set the pre value to its default, whatever auxiliaries holds at that
      // moment.
      if (initial != 0 && (callPhase == 0 || (site == kSiteTop && callPhase == 2))) {
        entry = v.start;
        eventFlag = 1;
      } else if (!(entry == value) && !(initial == 0 && callPhase == 5 && site == kSiteTop)) {
        // Because the test is written as !(entry == value), a NaN also counts as a difference.
        eventFlag = 1;
        if (verbose) logvariable_(v.name, value, currentTime);
        // At the end of section 4 in these phases, a difference raises the flag but the old pre
        // value stays. If the entry is 2.0 and the new mode 1.0, it remains 2.0 until a later call
        // that may store it, such as the top function's at an event.
        const bool keep = initial == 0 && site == kSiteSection4 && (callPhase == 2 || callPhase == 3 || callPhase == 5);
        if (!keep) entry = value;
      }
    }
    if (site == kSiteTop && callPhase == 3 && verbose) ModelicaMessage("Iterating to find consistent restart conditions.");
  }
  // Outside initialization and events, nothing is saved while the Jacobian entry of intinfo is
  // set, so those evaluations leave the iteration's start values alone.
  if (initial != 0 || (site != kSiteTop && (event != 0 || intinfo[kIntInfoJacobian] == 0))) {
    IterationStart[0] = derivatives[1];
    IterationStart[1] = auxiliaries[86];
    IterationStart[2] = auxiliaries[65];
    IterationStart[3] = auxiliaries[59];
    IterationStart[4] = auxiliaries[39];
    IterationStart[5] = auxiliaries[33];
    IterationStart[6] = auxiliaries[9];
  }
}
