// Fixture for the unit's solver and message layer inside the test program:
// model messages and messages of the runtime's writer land in one transcript
// in the order they were made, and a reverse-communication driver runs the
// solver on small problems.
#ifndef TESTS_MODELS_CALDORO_CALDORO_SOLVER_FIXTURE_H
#define TESTS_MODELS_CALDORO_CALDORO_SOLVER_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "in_process_instance.h"
#include "nonlinear_solver.h"

// Residuals (and the Jacobian when J is not null) at x; false when the
// evaluation fails.
using Residuals = std::function<bool(const double* x, double* f, double* J)>;

struct SolveRun {
  std::vector<int> requests;  // every state word the solver returned, the last 0 included
  std::vector<double> x;
  std::vector<double> f;
  int info = -1;
  int QiErr = 0;
  int state = 0;
  int residualCount = 0;
  int jacobianCount = 0;

  bool asked(int request) const {
    for (int r : requests)
      if (r == request) return true;
    return false;
  }
};

struct SolveSetup {
  int start = kNonlinearWithJacobian;
  int jacobianMode = 1;
  int flags = 0;
  int fullStep = 0;
  int systemNumber = 1;
  int capacity = 1;
  double tolerance = 1e-5;
  double strictTolerance = 5e-11;
  std::vector<const char*> names;
  std::vector<double> nominals;
};

class SolverTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    sCurrent = this;
    RuntimeGlobals.messageCallback = sWrite;
  }
  void TearDown() override {
    RuntimeGlobals.messageCallback = nullptr;
    sCurrent = nullptr;
    InProcessTest::TearDown();
  }

  // Model messages end in a newline; texts of the writer come as written.
  std::string transcript() const {
    std::string text;
    for (const auto& r : host.log) text += r.instance == "write" ? r.message : r.message + "\n";
    return text;
  }

  // Runs one solve from x0 to its end (at most 5000 calls).
  SolveRun solve(int n, const Residuals& residuals, std::vector<double> x0, const SolveSetup& setup = {}) {
    SolveRun run;
    std::vector<double> f(n, 0.0), J(n * n, 0.0), work(NONLINEAR_REAL_WORK(n), 0.0);
    std::vector<int> iwork(NONLINEAR_INT_WORK(n), 0);
    std::vector<int> residualCounts(setup.capacity > 0 ? setup.capacity : 1, 0);
    std::vector<int> jacobianCounts(residualCounts.size(), 0);
    int state = setup.start;
    if (state <= -10 && state >= -40 && !residuals(x0.data(), f.data(), state <= -11 && state >= -19 ? J.data() : nullptr))
      state = kNonlinearFresh;
    for (int calls = 0; calls < 5000; ++calls) {
      solvenonlinear_(&state, setup.jacobianMode, n, x0.data(), f.data(), J.data(), setup.tolerance,
                      setup.strictTolerance, &run.info, work.data(), static_cast<int>(work.size()), iwork.data(),
                      setup.flags, setup.fullStep, setup.systemNumber, 0.0, residualCounts.data(),
                      jacobianCounts.data(), setup.capacity, setup.names.empty() ? nullptr : setup.names.data(),
                      setup.nominals.empty() ? nullptr : setup.nominals.data(), &run.QiErr);
      run.requests.push_back(state);
      if (state <= 0) break;
      if (!residuals(x0.data(), f.data(), state == kNonlinearWantFJ ? J.data() : nullptr))
        state += kNonlinearFailedEvaluation;
    }
    run.state = state;
    run.x = x0;
    run.f = f;
    run.residualCount = residualCounts[0];
    run.jacobianCount = jacobianCounts[0];
    return run;
  }

 private:
  static void sWrite(int kind, const char* text) {
    if (sCurrent != nullptr) sCurrent->host.log.push_back({"write", static_cast<fmi2Status>(kind), "", text});
  }
  static inline SolverTest* sCurrent = nullptr;
};

#endif
