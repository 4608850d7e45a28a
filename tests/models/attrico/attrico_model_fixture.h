// Fixture for tests of the friction model's routines inside the test
// program: a current instance record that takes the model's messages, the
// model-call arrays with the start values, and a plain driver state.
#ifndef TESTS_MODELS_ATTRICO_ATTRICO_MODEL_FIXTURE_H
#define TESTS_MODELS_ATTRICO_ATTRICO_MODEL_FIXTURE_H

#include "attrico_model.h"
#include "in_process_instance.h"

class AttricoModelTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    resetworkarrays_();
    int qiErr = 0;
    declare_(states, parameters, nullptr, nullptr, &qiErr);
    realInfo[kRealInfoStepFactor] = 1.0;
    realInfo[kRealInfoNextTimeEvent] = 1e100;
    callPhase = kCallPhaseNone;
    initialCall = 0;
    eventCall = 0;
    eventFlag = 0;
    parametersChanged = 0;
    repeatIteration = 0;
    restartIteration = 0;
    modelContinues = 0;
    eventEpsilon = 1e-10;
    attrico::MixedSystemFailure = 0;
    attrico::BlockFlag = 0;
  }

  void TearDown() override {
    callPhase = kCallPhaseNone;
    initialCall = 0;
    eventCall = 0;
    eventFlag = 0;
    parametersChanged = 0;
    InProcessTest::TearDown();
  }

  // Calls a routine that takes the model-call arguments.
  void call(void (*routine)(ModelCallArguments)) {
    routine(&demand, &computedLevel, &time, states, nullptr, nullptr, parameters, nullptr, nullptr, derivatives,
            outputs, auxiliaries, crossings, realInfo, intInfo, nullptr, &qiErr);
  }

  void callTop() {
    modelequations_(&demand, &computedLevel, &time, states, nullptr, nullptr, parameters, nullptr, nullptr,
                    derivatives, outputs, auxiliaries, crossings, realInfo, intInfo, nullptr, &qiErr, 0);
  }

  // The first pass of the initialization call at time 0, as the layer makes it.
  void initialPass() {
    demand = kDemandInitial;
    computedLevel = 0;
    initialCall = 1;
    eventCall = 1;
    parametersChanged = 1;
    callTop();
  }

  void updatePreValues(int mode, int init, int event, int force = 0) {
    updateprevalues_(&time, states, nullptr, nullptr, parameters, nullptr, nullptr, derivatives, outputs,
                     auxiliaries, crossings, realInfo, intInfo, nullptr, mode, init, event, force);
  }

  int demand = 2;
  int computedLevel = 0;
  double time = 0.0;
  int qiErr = 0;
  double states[attrico::kStates] = {};
  double parameters[attrico::kParameters] = {};
  double derivatives[attrico::kStates] = {};
  double outputs[attrico::kOutputs] = {};
  double auxiliaries[attrico::kAuxiliaries] = {};
  double crossings[attrico::kIndicators] = {};
};

#endif
