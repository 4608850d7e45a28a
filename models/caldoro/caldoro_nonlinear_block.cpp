// The nonlinear system of the resistor current and temperature: start
// values from the history, residuals and Jacobian for the solver, a local
// homotopy of the source voltage at event calls, and a trap that turns a
// failed evaluation into a word for the solver.
#include <math.h>
#include <string.h>

#include "caldoro_model.h"

namespace caldoro {

namespace {

// Solves for the resistor's current and temperature at the present source voltage. section1_ picks
// start values, then alternates between Evaluate, run inside a trap, and solvenonlinear_, with
// s.state telling each side what the other wants or has done. The auxiliaries, resistorSystem and
// the Evaluation record share the iterate, so each new x must be copied into the auxiliaries
// before the next evaluation. If the solve fails at an event, the source voltage is led in steps
// from its last non-event value to the event value.
struct Evaluation {
  double* w;
  const double* p;
  ResistorSystem* system;
};

// Residuals (and the Jacobian when the solver asks for it) at w[1], w[5].
void Evaluate(void* context) {
  Evaluation* e = static_cast<Evaluation*>(context);
  double* w = e->w;
  const double* p = e->p;
  ResistorSystem& s = *e->system;
  w[kTemperatureDifference] = w[kTemperature] - w[kFixedTemperature];
  w[kHeatFlow] = -w[kSourceVoltage] * w[kCurrent];
  // Resistance is linear in temperature. With the default parameters and a temperature of 303.15,
  // it is 100 * (1 + 0.001 * 10) = 101.
  w[kResistance] = p[0] * (1 + p[2] * (w[kTemperature] - p[1]));
  s.f[0] = w[kSourceVoltage] - w[kResistance] * w[kCurrent];
  // Heat balance: at the solution the electrical power equals the heat conducted to the fixed
  // temperature. The lines above must run first, since both residuals use their results.
  s.f[1] = w[kHeatFlow] + p[8] * w[kTemperatureDifference];
  if (s.state == kNonlinearWantFJ || (s.state >= -19 && s.state <= -11)) {
    int32_t dims[2] = {kUnknowns, kUnknowns};
    RealArray jacobian = {2, dims, s.J};
    RealFill(&jacobian, &jacobian, 0.0);
    // Stored column by column: J[0] and J[1] are the derivatives of both residuals by the current,
    // J[2] and J[3] those by the temperature. A change to a residual needs the matching change
    // here.
    s.J[0] = -w[kResistance];
    s.J[1] = -w[kSourceVoltage];
    s.J[2] = -w[kCurrent] * p[0] * p[2];
    s.J[3] = p[8];
  }
}

// The start value of one unknown: the last iterate during a homotopy, the
// history extrapolated in time, or the last stored value.
double StartValue(int k, double lambda, const IntInfoBlock* intinfo) {
  if (lambda > 0 || (homotopyRunning && homotopyLambda > 0)) return resistorSystem.x[k];
  // Extrapolation needs two real, distinct times; this also keeps the divisor below from being
  // zero.
  if (intinfo[kIntInfoCosimCleared] != 0 && historyTimePrevious > -1e30 && historyTimeCurrent > historyTimePrevious) {
    // With history times 1 and 2 and modelTime 2.5, h is 1.5, so values 1.0 and 1.2 give 1.3. The
    // cap of 4 limits how far a long step can carry the guess.
    const double h = fmin((modelTime - historyTimePrevious) / (historyTimeCurrent - historyTimePrevious), 4.0);
    return historyPrevious[k] + h * (historyCurrent[k] - historyPrevious[k]);
  }
  return historyCurrent[k];
}

bool Quiet(const IntInfoBlock* intinfo) { return (intinfo[kIntInfoFlags] & kFlagNoMessages) != 0; }

}  // namespace

extern "C" void section1_(ModelCallArguments) {
  if (!(SectionEntry(QiErr) && blockFlag == 1)) {
    HandOverTermination(QiErr);
    return;
  }
  ResistorSystem& s = resistorSystem;
  double* w = auxiliaries;
  double lambda = -1.0, step = 0.0, lastGood = 0.0;
  Evaluation evaluation = {w, parameters, &s};
  const int systemNumber = 1;
  const int jacobianMode = 1;

  // A new initialization must not start from the iterate or solver work of an earlier run.
  if (initializationCounter != s.lastInitialization) {
    s.offsetFlag = 0;
    memset(s.x, 0, sizeof s.x);
    memset(s.f, 0, sizeof s.f);
    memset(s.work, 0, sizeof s.work);
    memset(s.iwork, 0, sizeof s.iwork);
  }

restart:
  s.lastInitialization = initializationCounter;
  s.state = kNonlinearWithJacobian;
  // The first call of a Jacobian evaluation saves the iterate and residuals as a base. Later calls
  // go back to that iterate, and the first call after the evaluation restores it once more and
  // clears the flag.
  if (intinfo[kIntInfoJacobian] != 0 && s.offsetFlag == 0) {
    memcpy(s.savedX, s.x, sizeof s.x);
    memcpy(s.savedF, s.f, sizeof s.f);
    s.offsetFlag = 1;
  } else if (s.offsetFlag == 1) {
    memcpy(s.x, s.savedX, sizeof s.x);
    s.offsetFlag = intinfo[kIntInfoJacobian] != 0 ? 1 : 0;
  }
  // A lambda of -1 means no local homotopy: the true source voltage is recorded as an end point.
  // Otherwise the voltage is blended; lambda 0.25 between 0 and 220 gives 55.
  if (lambda == -1.0) {
    if (eventFlag)
      s.eventSource = w[kSourceVoltage];
    else
      s.nonEventSource = w[kSourceVoltage];
  } else {
    w[kSourceVoltage] = lambda * s.eventSource + (1 - lambda) * s.nonEventSource;
  }
  w[kCurrent] = StartValue(0, lambda, intinfo);
  s.x[0] = w[kCurrent];
  w[kTemperature] = StartValue(1, lambda, intinfo);
  s.x[1] = w[kTemperature];

  for (;;) {
    if (RunTrapped(Evaluate, &evaluation)) {
      // Clean up after the aborted evaluation and drop its termination code, so that the solver
      // can try another point instead of the call ending.
      ResetTemporaries();
      terminationCode = 0;
      if (s.state <= 0) {
        if (!Quiet(intinfo)) ModelicaMessage("First evaluation failed for non-linear solver.\n");
        // A time this far back fails both checks in StartValue, so the next guess falls back to
        // the stored value.
        if (intinfo[kIntInfoCosimCleared] != 0) historyTimeCurrent = -1e40;
        if (!(s.state == 0 && *QiErr != 0)) s.state = kNonlinearFresh;
      } else {
        s.state += kNonlinearFailedEvaluation;
        if (!Quiet(intinfo)) ModelicaMessage("Non-linear solver will attempt to handle this problem.\n");
      }
    }
    // Convergence is tested after an evaluation, so the heat flow, resistance and other
    // auxiliaries already match the final x on leaving.
    if (s.state == kNonlinearDone) {
      // The evaluation at the solver's final x.
      if (lambda == -1.0 || lambda == 1.0) break;
      if (step < 0.05 && lambda > 5 * lastGood) step *= 2;
      lambda = fmin(lambda + step, 1.0);
      goto restart;
    }
    const double tolerance = nonlinearTolerance;
    const double strictTolerance = fmin(0.01 * nonlinearTolerance, 0.5 * eventEpsilon);
    if (intinfo[kIntInfoJacobian] != 0 && s.offsetFlag) {
      int32_t dims[1] = {kUnknowns};
      RealArray f = {1, dims, s.f};
      RealArray saved = {1, dims, s.savedF};
      // Removes the base residual, so that what the earlier solve left over does not enter the
      // differences of the Jacobian evaluation.
      RealSubtract(f, f, saved);
    }
    if (kNonlinearSystems < systemNumber) {
      ModelicaMessage(
          "Internal error: The capacity for solving nonlinear systems of equations, QNLmax, needs to be increased");
      break;
    }
    solvenonlinear_(&s.state, jacobianMode, kUnknowns, s.x, s.f, s.J, tolerance, strictTolerance, &s.info, s.work,
                    NONLINEAR_REAL_WORK(kUnknowns), s.iwork, intinfo[kIntInfoFlags], intinfo[kIntInfoJacobian],
                    systemNumber, modelTime, &nonlinearCounters[0], &nonlinearCounters[kNonlinearSystems],
                    kNonlinearSystems, kUnknownNames, kUnknownNominals, QiErr);
    // The first failure at an event starts the homotopy at lambda 0, the last non-event voltage,
    // with the error cleared so the solver can run again.
    if (*QiErr != 0 && eventFlag && lambda == -1.0) {
      *QiErr = 0;
      ModelicaMessage("Trying homotopy");
      lambda = 0.0;
      step = 0.125;
      goto restart;
    }
    if (*QiErr != 0 && eventFlag && lambda > 0 && step > 1e-4) {
      *QiErr = 0;
      ModelicaMessage("Homotopy reducing");
      // Go back to the last lambda that worked and halve the step: a failure at 0.5 with step
      // 0.125 retries at 0.375 + 0.0625 = 0.4375. Once the step is 1e-4 or less, the error stands.
      lastGood = lambda - step;
      step /= 2;
      lambda = lastGood + step;
      goto restart;
    }
    if (*QiErr != 0) break;
    // Hand the solver's new point to the auxiliaries, which Evaluate reads on the next pass.
    w[kCurrent] = s.x[0];
    w[kTemperature] = s.x[1];
  }
  HandOverTermination(QiErr);
}

}  // namespace caldoro
