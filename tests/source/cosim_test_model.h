// Variables of the co-simulation test model (value references and defaults).
#ifndef TESTS_SOURCE_COSIM_TEST_MODEL_H
#define TESTS_SOURCE_COSIM_TEST_MODEL_H

// Value reference: kind in bits 24-27, index in bits 0-23.
#define COSIM_VR(kind, index) ((unsigned)(((kind) << 24) | (index)))

// States: x' = a x + b u, z' = x.
enum CosimTestState { kCosimX = 0, kCosimZ = 1, kCosimStates = 2 };
// Parameters (disabled features use 1e30).
enum CosimTestParameter {
  kCosimA = 0,              // -1
  kCosimB = 1,              // 0
  kCosimLevel = 2,          // relation x < level gives a state event (-1e30: never)
  kCosimSampleStart = 3,    // first sample time (1e30: no samples)
  kCosimSampleInterval = 4, // sample interval
  kCosimStepEventAt = 5,    // ask for a step event after this time
  kCosimTerminateAt = 6,    // time event that terminates the simulation
  kCosimFailAt = 7,         // derivatives fail after this time
  kCosimFailKind = 8,       // 1: model error (recoverable), 2: failure request,
                            // 3: event indicators fail, 4: derivatives fail inside a Jacobian,
                            // 5: model error inside a Jacobian (recoverable)
  kCosimEventDelay = 9,     // the state event schedules a time event this much later (1e30: none)
  kCosimExitState = 10,     // the end of initialization sets x to this value (1e30: never)
  kCosimParameters = 11
};
// Auxiliaries recorded by event calls.
enum CosimTestAuxiliary {
  kCosimStateEventTime = 0,   // time of the first event call that saw x < level
  kCosimSampleTime = 1,       // time of the last sample
  kCosimSampleCount = 2,      // number of samples
  kCosimStepEventTime = 3,    // time of the step event
  kCosimStepEventCount = 4,   // number of step events
  kCosimBelowLevel = 5,       // relation value
  kCosimNextSample = 6,       // time of the next sample
  kCosimDelayedAt = 7,        // time of the event that the state event scheduled (1e30: none)
  kCosimDelayedTime = 8,      // time at which that event was handled
  kCosimAuxiliaries = 9
};
enum { kCosimInputs = 1, kCosimOutputs = 2, kCosimStrings = 1, kCosimRelations = 1 };

#define COSIM_TEST_GUID "{7c0e5a11-3d1f-4b0e-9a2c-c051a7e57001}"

#endif
