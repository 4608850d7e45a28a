// Time-dependent inputs of the coupled-clutches model and the normal forces
// and torque limits of the three clutches that follow from them.
#include <math.h>

#include "gemello_model.h"

namespace gemello {
namespace {
const double kTwoPi = 6.283185307179586;
}

// Step input A, gated by time event 0 at auxiliaries[89].
void StepInputA(const double* p, double* a) {
  a[80] = p[37] + (TimeEventReached[0] != 0 ? p[36] : 0.0);
}

// Step input B, gated by time event 1 at auxiliaries[27].
void StepInputB(const double* p, double* a) {
  a[26] = p[16] + (TimeEventReached[1] != 0 ? p[15] : 0.0);
}

// Sine input A, gated by time event 2 at parameters[14].
void SineInputA(const double* p, double* a) {
  a[0] = p[13] + (TimeEventReached[2] != 0 ? p[10] * sin(kTwoPi * p[11] * (currentTime - p[14]) + p[12]) : 0.0);
}

// Sine input B, gated by time event 3 at parameters[35].
void SineInputB(const double* p, double* a) {
  a[24] = p[34] + (TimeEventReached[3] != 0 ? p[32] * sin(kTwoPi * a[87] * (currentTime - p[35]) + p[33]) : 0.0);
}

void Clutch3NormalForce(const double* p, double* a) { a[79] = p[29] * a[80]; }
void Clutch3Torques(const double* p, double* a) {
  a[62] = p[26] * p[28] * a[79];
  a[63] = p[27] * a[62];
}

void Clutch2NormalForce(const double* p, double* a) { a[53] = p[22] * a[26]; }
void Clutch2Torques(const double* p, double* a) {
  a[36] = p[19] * p[21] * a[53];
  a[37] = p[20] * a[36];
}

void Clutch1NormalForce(const double* p, double* a) { a[23] = p[8] * a[24]; }
void Clutch1Torques(const double* p, double* a) {
  a[6] = p[5] * p[7] * a[23];
  a[7] = p[6] * a[6];
}

void Clutch2FreeRelation(double* a, double* crossings, const IntInfoBlock* intinfo) {
  a[38] = EvaluateRelation(1, "clutch2.fn <= 0", "(clutch2.fn)-(0)", a[53], 0.0, 0, 1, crossings, intinfo) ? 1.0 : 0.0;
}
void Clutch3FreeRelation(double* a, double* crossings, const IntInfoBlock* intinfo) {
  a[64] = EvaluateRelation(2, "clutch3.fn <= 0", "(clutch3.fn)-(0)", a[79], 0.0, 0, 1, crossings, intinfo) ? 1.0 : 0.0;
}
void Clutch1FreeRelation(double* a, double* crossings, const IntInfoBlock* intinfo) {
  a[8] = EvaluateRelation(3, "clutch1.fn <= 0", "(clutch1.fn)-(0)", a[23], 0.0, 0, 1, crossings, intinfo) ? 1.0 : 0.0;
}

}  // namespace gemello
