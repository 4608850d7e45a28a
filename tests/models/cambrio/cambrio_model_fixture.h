// Fixture for tests of the gear-shift model's routines inside the test
// program: a current instance record that takes the model's messages, the
// model-call arrays with the start parameters, and a plain driver state.
#ifndef TESTS_MODELS_CAMBRIO_CAMBRIO_MODEL_FIXTURE_H
#define TESTS_MODELS_CAMBRIO_CAMBRIO_MODEL_FIXTURE_H

#include "cambrio_model.h"
#include "in_process_instance.h"

class CambrioModelTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    resetworkarrays_();
    int qiErr = 0;
    declare_(states, parameters, nullptr, nullptr, &qiErr);
    realInfo[kRealInfoStepFactor] = 1.0;
    realInfo[kRealInfoNextTimeEvent] = 1e100;
    callPhase = 5;
    initialCall = 0;
    eventCall = 0;
    eventFlag = 0;
    repeatIteration = 0;
    restartIteration = 0;
    modelContinues = 0;
    eventEpsilon = 1e-10;
    cambrio::MixedSystemFailure = 0;
    cambrio::LinearSystemError = 0;
    cambrio::BlockFlag = 0;
  }

  void TearDown() override {
    callPhase = 0;
    initialCall = 0;
    eventCall = 0;
    eventFlag = 0;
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

  void updatePreValues(int mode, int init, int event, int last = 0) {
    updateprevalues_(&time, states, nullptr, nullptr, parameters, nullptr, nullptr, derivatives, outputs, auxiliaries,
                     crossings, realInfo, intInfo, nullptr, mode, init, event, last);
  }

  int demand = 2;
  int computedLevel = 0;
  double time = 0.0;
  int qiErr = 0;
  double states[cambrio::kStates] = {};
  double parameters[cambrio::kParameters] = {};
  double derivatives[cambrio::kStates] = {};
  double outputs[cambrio::kOutputs] = {};
  double auxiliaries[cambrio::kAuxiliaries] = {};
  double crossings[cambrio::kIndicators] = {};
};

#endif
