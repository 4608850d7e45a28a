// Top function of the gear-shift model and the order of its sections.
#include "cambrio_model.h"

using namespace cambrio;

namespace {

// Constants of the initialization block, there for the host to read.
void SetConstants(double* a) {
  a[0] = a[2] = a[18] = a[20] = a[48] = a[50] = a[51] = 0.0;
  a[5] = a[14] = 3.0;
  a[21] = 1.0;
  a[27] = 0.0001;
  a[28] = 4.0;
  a[36] = a[59] = 3.0;
  a[37] = a[60] = 2.0;
  a[38] = a[61] = 1.0;
  a[39] = a[62] = 0.0;
  a[40] = a[63] = -1.0;
  a[42] = a[43] = a[65] = a[66] = 1.0;
  a[44] = a[67] = 0.0;
}

// Slots 15, 16, 22 and 23 are state candidates; the selection sections multiply them by the
// selection matrix when they choose states, so they need defined values before the first section
// runs. Slots 33, 34, 41, 56, 57 and 64 are the ones SaveDiscreteValues copies.
void SetStartValues(double* a, double* outputs) {
  a[15] = a[16] = a[22] = a[23] = a[24] = 0.0;
  a[33] = a[34] = a[35] = 0.0;
  a[56] = a[57] = a[58] = 0.0;
  a[41] = a[64] = 3.0;
  outputs[1] = 0.0;
}

// brake.mode, brake.startBackward, brake.startForward, clutch.mode,
// clutch.startBackward, clutch.startForward.
void SaveDiscreteValues(const double* a) {
  ValueStore[0] = a[64];
  ValueStore[1] = a[57];
  ValueStore[2] = a[56];
  ValueStore[3] = a[41];
  ValueStore[4] = a[34];
  ValueStore[5] = a[33];
}

}  // namespace

extern "C" void modelequations_(ModelCallArguments, int /*trailing*/) {
  double* a = auxiliaries;
  if (Initial(intinfo)) *computedLevel = 0;
  if (InitialValuesTest(intinfo)) {
    SetConstants(a);
    SetStartValues(a, outputs);
  }
  updateprevalues_(time, states, unused5, inputs, parameters, unused8, unused9, derivatives, outputs, auxiliaries,
                   crossings, realinfo, intinfo, strings, kPreValuesTop, initialFlag, eventCall, 0);
  // The copy is taken after updateprevalues_ and before the sections, so ValueStore keeps the
  // discrete values as they stood before this call's equations could change them.
  if (InitialValuesTest(intinfo)) SaveDiscreteValues(a);
  // On entry to the sections this is nonzero just for an initialization call. section5_ and
  // section7_ test it and skip their solve when it is 0.
  BlockFlag = Initial(intinfo);
  equationsections_(ModelCallPass);
  HandOverPendingCode(QiErr);
}

// The call order is part of the model: speeds are solved in section5_ before angles in section7_,
// and again in section9_ before section11_.
extern "C" void equationsections_(ModelCallArguments) {
  if (SectionGuard(QiErr)) {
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
  }
  HandOverPendingCode(QiErr);
}
