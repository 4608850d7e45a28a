// Pre values of the six discrete friction variables and the iteration
// history that starts the linear systems.
#include "cambrio_model.h"

namespace {

struct DiscreteVariable {
  const char* name;
  int slot;      // in auxiliaries
  int entry;     // in PreValues
  double start;  // pre value at the initialization call
};

// In the order of their treatment.
const DiscreteVariable kDiscrete[cambrio::kPreValueCount] = {
    {"brake.mode", 64, 0, 3.0},           {"brake.startBackward", 57, 3, 0.0},
    {"brake.startForward", 56, 2, 0.0},   {"clutch.mode", 41, 1, 3.0},
    {"clutch.startBackward", 34, 5, 0.0}, {"clutch.startForward", 33, 4, 0.0}};

// Auxiliaries kept as start values of the linear systems 4, 5 and 6.
const int kHistorySlots[cambrio::kHistoryCount] = {16, 7, 23, 15, 6, 22, 17, 55, 32};

}  // namespace

using namespace cambrio;

extern "C" void updateprevalues_(double* /*time*/, double* /*states*/, double* /*unused5*/, double* /*inputs*/,
                                 double* /*parameters*/, double* /*unused8*/, double* /*unused9*/,
                                 double* /*derivatives*/, double* /*outputs*/, double* auxiliaries,
                                 double* /*crossings*/, RealInfoBlock* /*realinfo*/, IntInfoBlock* intinfo,
                                 char** /*strings*/, int mode, int init, int event, int last) {
  const bool verbose = (intinfo[kIntInfoFlags] & kFlagVerbose) != 0;
  if (init != 0 || event != 0 || callPhase == 5) {
    for (const DiscreteVariable& v : kDiscrete) {
      double& pre = PreValues[v.entry];
      const double value = auxiliaries[v.slot];
      if (init != 0 && (callPhase == 0 || (mode == kPreValuesTop && callPhase == 2))) {
        pre = v.start;
        restartFlag = 1;
      } else if (value != pre) {
        if (init == 0 && callPhase == 5 && mode == kPreValuesTop) continue;
        restartFlag = 1;
        if (verbose) logvariable_(v.name, value, modelTime);
        const bool keep = init == 0 && mode == kPreValuesSection14 && (callPhase == 2 || callPhase == 3 || callPhase == 5);
        if (!keep) pre = value;
      }
    }
    if (mode == kPreValuesTop && callPhase == 3 && verbose)
      ModelicaMessage("Iterating to find consistent restart conditions.");
  }
  const bool store = last != 0 || init != 0 || (event != 0 && mode != 0) ||
                     (intinfo[kIntInfoJacobian] == 0 && intinfo[kIntInfoCosimCleared] == 0 && mode != 0);
  if (store) {
    for (int i = 0; i < kHistoryCount; ++i) HistoryCurrent[i] = auxiliaries[kHistorySlots[i]];
  }
}
