// Layout of the hand-written test model: value references and switches.
//
// States: x' = -k x + u (x(0) = 1), y' = 1 (y(0) = 0).
// Relation 1: x > threshold, two event indicators x - threshold - offset.
// Sample: ticks every sampleInterval from 0 (auxiliary 1 counts them).
// Switches (parameters): errorAt raises a model error (errorCode 0) or returns
// QiErr = errorCode from any call at or after that time (or while x exceeds
// stateLimit); terminateAt ends the
// simulation at an event; homotopyMode 1 fails once at initialization and then
// succeeds through the homotopy, 2 always fails, 3 and 4 fail every homotopy
// step above lambda 0 and 0.55; neverSettle flags an event in
// every iteration. The environment variable TEST_MODEL_MODE selects special
// start values: "longstring" (600-character start text), "declare_error"
// (declare_ raises a model error), "declare_fail" (declare_ returns QiErr 2),
// "messages" (model messages at the initial call), "libraries" (names libm and
// a library that does not exist), "nostates" (a model without states),
// "reset_error" (resetworkarrays_ raises a model error).
#ifndef TESTS_SOURCE_TEST_MODEL_H
#define TESTS_SOURCE_TEST_MODEL_H

#include "test_model_guid.h"

namespace test_model {

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}

constexpr unsigned kParK = vr(1, 0);
constexpr unsigned kParThreshold = vr(1, 1);
constexpr unsigned kParErrorAt = vr(1, 2);
constexpr unsigned kParTerminateAt = vr(1, 3);
constexpr unsigned kParHomotopyMode = vr(1, 4);
constexpr unsigned kParNeverSettle = vr(1, 5);
constexpr unsigned kParErrorCode = vr(1, 6);
constexpr unsigned kParSampleInterval = vr(1, 7);
constexpr unsigned kParStateLimit = vr(1, 8);
constexpr unsigned kStateX = vr(2, 0);
constexpr unsigned kStateY = vr(2, 1);
constexpr unsigned kDerX = vr(3, 0, 2);
constexpr unsigned kDerY = vr(3, 1, 2);
constexpr unsigned kOutX = vr(4, 0, 1);
constexpr unsigned kOutRelation = vr(4, 1, 1);
constexpr unsigned kInputU = vr(5, 0);
constexpr unsigned kAuxRelationChanges = vr(6, 0, 3);
constexpr unsigned kAuxSampleTicks = vr(6, 1, 3);
constexpr unsigned kAuxHomotopyValue = vr(6, 2, 3);
constexpr unsigned kAuxHookCalls = vr(6, 3, 3);
constexpr unsigned kAuxModelCalls = vr(6, 4);
constexpr unsigned kAuxXSquared = vr(6, 5, 2);
constexpr unsigned kString = vr(8, 0);

constexpr int kStates = 2;
constexpr int kIndicators = 2;
constexpr int kParameters = 9;
constexpr const char* kStartText = "hello#world";

}  // namespace test_model

#endif
