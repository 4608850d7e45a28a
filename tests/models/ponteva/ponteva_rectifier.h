// Shared pieces of the ponteva tests: the variable layout the tests read,
// value references and the FMI 1.0 host driving a co-simulation run.
#ifndef TESTS_MODELS_PONTEVA_PONTEVA_RECTIFIER_H
#define TESTS_MODELS_PONTEVA_PONTEVA_RECTIFIER_H

#include <math.h>

#include <functional>
#include <vector>

#include "fmi1_test_host.h"

namespace ponteva_test {

constexpr size_t kStates = 7;
constexpr size_t kIndicators = 24;
constexpr size_t kAuxiliaries = 737;
constexpr size_t kParameters = 84;

constexpr fmiValueReference vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kState = 2, kDerivative = 3, kAuxiliary = 6;

// Diode blocks: v, Ron, Goff, Vknee, 0, v*i, off, s, 1, 1.
const int kDiodeBlocks[12] = {87, 97, 107, 134, 144, 154, 430, 440, 450, 477, 487, 497};
// Currents of the diodes of kDiodeBlocks, in the same order.
const int kDiodeCurrents[12] = {74, 75, 76, 124, 125, 126, 417, 418, 419, 467, 468, 469};

// Auxiliaries the tests read.
enum {
  kLoadPower = 172,
  kTransformer1Input = 200,
  kTransformer1Losses = 202,
  kTransformer2Input = 517,
  kTransformer2Losses = 519,
  kCapacitance1 = 176,
  kCapacitance2 = 179
};

// One sample of a run.
struct Sample {
  double t;
  std::vector<double> x, w;
};

// Reads every state and auxiliary at level 3.
inline Sample sampleAt(const fmi1_test::Api& fmi, fmiComponent c, double t) {
  Sample s{t, std::vector<double>(kStates), std::vector<double>(kAuxiliaries)};
  std::vector<fmiValueReference> refs(kAuxiliaries);
  for (size_t i = 0; i < kAuxiliaries; ++i) refs[i] = vr(kAuxiliary, static_cast<unsigned>(i), 3);
  fmi.fmiGetReal(c, refs.data(), refs.size(), s.w.data());
  fmi.fmiGetContinuousStates(c, s.x.data(), kStates);
  return s;
}

// Energy stored in the DC capacitors and the leakage inductances.
inline double storedEnergy(const Sample& s) {
  const double* w = s.w.data();
  const double* x = s.x.data();
  double e = 0.5 * w[kCapacitance1] * x[0] * x[0] + 0.5 * w[kCapacitance2] * x[1] * x[1];
  // transformer1: secondary leakage currents x[2], w[345], x[3]; primary winding currents w[272], w[276], w[280].
  const double l1p = w[196], l1s = w[198], l2p = w[513], l2s = w[515];
  for (double i : {x[2], w[345], x[3]}) e += 0.5 * l1s * i * i;
  for (double i : {w[272], w[276], w[280]}) e += 0.5 * l1p * i * i;
  for (double i : {x[4], x[5], x[6]}) e += 0.5 * l2s * i * i;
  for (double i : {w[592], w[596], w[600]}) e += 0.5 * l2p * i * i;
  return e;
}

// Powers of one sample: into both transformers, and into the load plus every loss.
inline double inputPower(const Sample& s) { return s.w[kTransformer1Input] + s.w[kTransformer2Input]; }
inline double outputPowerWithLosses(const Sample& s) {
  double p = s.w[kLoadPower] + s.w[kTransformer1Losses] + s.w[kTransformer2Losses];
  for (int b : kDiodeBlocks) p += s.w[b + 5];
  return p;
}

}  // namespace ponteva_test

#endif
