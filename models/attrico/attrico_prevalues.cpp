// Pre values of the six discrete friction variables and the iteration
// history that starts the two mixed systems.
#include "attrico_model.h"

namespace {

struct DiscreteVariable {
  const char* name;
  int slot;      // in auxiliaries
  int entry;     // in PreValues
  double reset;  // pre value at the initialization call
};

// In the order of their treatment.
const DiscreteVariable kDiscrete[attrico::kPreValueCount] = {
    {"brake.mode", 52, attrico::kPreBrakeMode, 3.0},
    {"brake.startBackward", 45, attrico::kPreBrakeStartBackward, 0.0},
    {"brake.startForward", 44, attrico::kPreBrakeStartForward, 0.0},
    {"clutch.mode", 16, attrico::kPreClutchMode, 3.0},
    {"clutch.startBackward", 9, attrico::kPreClutchStartBackward, 0.0},
    {"clutch.startForward", 8, attrico::kPreClutchStartForward, 0.0}};

}  // namespace

using namespace attrico;

extern "C" void updateprevalues_(double* time, double* /*states*/, double* /*unused5*/, double* /*inputs*/,
                                 double* /*parameters*/, double* /*unused8*/, double* /*unused9*/,
                                 double* derivatives, double* /*outputs*/, double* auxiliaries,
                                 double* /*crossings*/, RealInfoBlock* /*realinfo*/, IntInfoBlock* intinfo,
                                 char** /*strings*/, int mode, int init, int event, int force) {
  double* w = auxiliaries;
  if (init != 0 || event != 0) {
    for (const DiscreteVariable& v : kDiscrete) {
      double& pre = PreValues[v.entry];
      if (init != 0 && (callPhase == kCallPhaseNone || callPhase == kCallPhaseInitial)) {
        pre = v.reset;
        restartFlag = 1;
      } else if (w[v.slot] != pre) {
        restartFlag = 1;
        if ((intinfo[kIntInfoFlags] & kFlagVerbose) != 0) logvariable_(v.name, w[v.slot], modelTime);
        pre = w[v.slot];
      }
    }
  }
  if (force != 0 || init != 0 ||
      (mode != 0 && (event != 0 || (intinfo[kIntInfoCosimCleared] == 0 && intinfo[kIntInfoJacobian] == 0)))) {
    if ((force != 0 || (event != 0 && intinfo[kIntInfoCosimCleared] != 0)) && HistoryTimes[0] < *time) {
      HistoryTimes[1] = HistoryTimes[0];
      for (int i = 0; i < kHistoryCount; ++i) HistoryPrevious[i] = HistoryCurrent[i];
    }
    HistoryTimes[0] = *time;
    HistoryCurrent[kHistoryBrakeSa] = w[43];
    HistoryCurrent[kHistoryClutchSa] = w[7];
    HistoryCurrent[kHistoryAcceleration] = derivatives[1];
  }
}
