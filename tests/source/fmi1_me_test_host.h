// A small host for the older FMI 1.0 Model Exchange units: loads a unit with
// dlopen and binds its prefixed exports, records the logger's messages,
// counts (and can refuse) memory requests, and drives a run with explicit
// Euler steps. Export listing comes from fmi_test_host.h.
#ifndef TESTS_SOURCE_FMI1_ME_TEST_HOST_H
#define TESTS_SOURCE_FMI1_ME_TEST_HOST_H

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "fmi1_functions.h"
#include "fmi_test_host.h"

namespace fmi1_test {

// The 24 export names without their prefix.
inline const std::vector<std::string>& exportNames() {
  // Built at the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {
      "fmiGetModelTypesPlatform", "fmiGetVersion", "fmiInstantiateModel", "fmiFreeModelInstance",
      "fmiSetDebugLogging", "fmiSetTime", "fmiSetContinuousStates", "fmiCompletedIntegratorStep", "fmiSetReal",
      "fmiSetInteger", "fmiSetBoolean", "fmiSetString", "fmiInitialize", "fmiGetDerivatives",
      "fmiGetEventIndicators", "fmiGetReal", "fmiGetInteger", "fmiGetBoolean", "fmiGetString", "fmiEventUpdate",
      "fmiGetContinuousStates", "fmiGetNominalContinuousStates", "fmiGetStateValueReferences", "fmiTerminate"};
  return names;
}

// Owns copies of the strings, so a record stays readable after the logger call returns. The
// component is the bare handle, good for comparing even when the instance is gone.
struct LogRecord {
  fmiComponent component;
  std::string instance;
  fmiStatus status;
  std::string category;
  std::string message;
};

// Entry points of one loaded unit, filled by Host::load and emptied by Host::unload. A slot is
// null when nothing is loaded or the unit lacks the export.
struct Api {
  const char* (*fmiGetModelTypesPlatform)() = nullptr;
  const char* (*fmiGetVersion)() = nullptr;
  // This slot and the next stand for the same export. The callback record is passed by value, so
  // calling through the wrong type would hand over a record of the wrong size; load binds just the
  // matching one.
  fmiComponent (*instantiate3)(fmiString, fmiString, fmiCallbackFunctions, fmiBoolean) = nullptr;
  fmiComponent (*instantiate4)(fmiString, fmiString, fmiCoSimCallbackFunctions, fmiBoolean) = nullptr;
  void (*fmiFreeModelInstance)(fmiComponent) = nullptr;
  fmiStatus (*fmiSetDebugLogging)(fmiComponent, fmiBoolean) = nullptr;
  fmiStatus (*fmiSetTime)(fmiComponent, fmiReal) = nullptr;
  fmiStatus (*fmiSetContinuousStates)(fmiComponent, const fmiReal[], size_t) = nullptr;
  fmiStatus (*fmiCompletedIntegratorStep)(fmiComponent, fmiBoolean*) = nullptr;
  fmiStatus (*fmiSetReal)(fmiComponent, const fmiValueReference[], size_t, const fmiReal[]) = nullptr;
  fmiStatus (*fmiSetInteger)(fmiComponent, const fmiValueReference[], size_t, const fmiInteger[]) = nullptr;
  fmiStatus (*fmiSetBoolean)(fmiComponent, const fmiValueReference[], size_t, const fmiBoolean[]) = nullptr;
  fmiStatus (*fmiSetString)(fmiComponent, const fmiValueReference[], size_t, const fmiString[]) = nullptr;
  fmiStatus (*fmiInitialize)(fmiComponent, fmiBoolean, fmiReal, fmiEventInfo*) = nullptr;
  fmiStatus (*fmiGetDerivatives)(fmiComponent, fmiReal[], size_t) = nullptr;
  fmiStatus (*fmiGetEventIndicators)(fmiComponent, fmiReal[], size_t) = nullptr;
  fmiStatus (*fmiGetReal)(fmiComponent, const fmiValueReference[], size_t, fmiReal[]) = nullptr;
  fmiStatus (*fmiGetInteger)(fmiComponent, const fmiValueReference[], size_t, fmiInteger[]) = nullptr;
  fmiStatus (*fmiGetBoolean)(fmiComponent, const fmiValueReference[], size_t, fmiBoolean[]) = nullptr;
  fmiStatus (*fmiGetString)(fmiComponent, const fmiValueReference[], size_t, fmiString[]) = nullptr;
  fmiStatus (*fmiEventUpdate)(fmiComponent, fmiBoolean, fmiEventInfo*) = nullptr;
  fmiStatus (*fmiGetContinuousStates)(fmiComponent, fmiReal[], size_t) = nullptr;
  fmiStatus (*fmiGetNominalContinuousStates)(fmiComponent, fmiReal[], size_t) = nullptr;
  fmiStatus (*fmiGetStateValueReferences)(fmiComponent, fmiValueReference[], size_t) = nullptr;
  fmiStatus (*fmiTerminate)(fmiComponent) = nullptr;
  // Kept as a plain address; a caller has to cast it to the right function type before calling it.
  void* setTimerCounterCB = nullptr;
};

// Value reference: index, kind (1 parameter ... 6 auxiliary), level.
constexpr fmiValueReference vr(unsigned kind, unsigned index, unsigned level = 0) {
  // For example vr(kState, 3) is 0x02000003 and vr(kInput, 1, 1) is 0x15000001. The index must
  // stay below 2^24 and the kind below 16, or they spill into the neighbouring field.
  return (level << 28) | (kind << 24) | index;
}
enum : unsigned { kParameter = 1, kState = 2, kDerivative = 3, kOutput = 4, kInput = 5, kAuxiliary = 6 };

// Owns one loaded unit and records what it reports. The callbacks are static functions without a
// user pointer, so they find their host through sCurrent, which instantiate sets. With several
// hosts, all callbacks go to the one that instantiated last. Instances must be freed before the
// unit is unloaded, because their code lives in it.
class Host {
 public:
  Host() = default;
  ~Host() { unload(); }
  // A copy would close the same library handle a second time.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads a unit whose exports carry `prefix`; stepFinishedRecord selects the
  // four-member callback record of its instantiate function.
  bool load(const std::string& path, const std::string& prefix, bool stepFinishedRecord) {
    // Releases an earlier unit first, so its handle is not lost and none of its addresses stay in
    // api.
    unload();
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test; RTLD_LOCAL
    // keeps this unit's symbols from being used to resolve those of units loaded later.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
      // Copied at once, since a later dl call may replace the text.
      mLoadError = dlerror();
      return false;
    }
    mFourMembers = stepFinishedRecord;
    // Takes the function type from the slot, so each address is cast to the type it is called
    // with. The prefix "fmu_test_model_me" and the name "fmiSetTime" give
    // "fmu_test_model_me_fmiSetTime". A missing export leaves a null slot and does not make load
    // fail.
    auto bind = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(mHandle, (prefix + "_" + name).c_str()));
    };
    bind(api.fmiGetModelTypesPlatform, "fmiGetModelTypesPlatform");
    bind(api.fmiGetVersion, "fmiGetVersion");
    if (stepFinishedRecord)
      bind(api.instantiate4, "fmiInstantiateModel");
    else
      bind(api.instantiate3, "fmiInstantiateModel");
    bind(api.fmiFreeModelInstance, "fmiFreeModelInstance");
    bind(api.fmiSetDebugLogging, "fmiSetDebugLogging");
    bind(api.fmiSetTime, "fmiSetTime");
    bind(api.fmiSetContinuousStates, "fmiSetContinuousStates");
    bind(api.fmiCompletedIntegratorStep, "fmiCompletedIntegratorStep");
    bind(api.fmiSetReal, "fmiSetReal");
    bind(api.fmiSetInteger, "fmiSetInteger");
    bind(api.fmiSetBoolean, "fmiSetBoolean");
    bind(api.fmiSetString, "fmiSetString");
    bind(api.fmiInitialize, "fmiInitialize");
    bind(api.fmiGetDerivatives, "fmiGetDerivatives");
    bind(api.fmiGetEventIndicators, "fmiGetEventIndicators");
    bind(api.fmiGetReal, "fmiGetReal");
    bind(api.fmiGetInteger, "fmiGetInteger");
    bind(api.fmiGetBoolean, "fmiGetBoolean");
    bind(api.fmiGetString, "fmiGetString");
    bind(api.fmiEventUpdate, "fmiEventUpdate");
    bind(api.fmiGetContinuousStates, "fmiGetContinuousStates");
    bind(api.fmiGetNominalContinuousStates, "fmiGetNominalContinuousStates");
    bind(api.fmiGetStateValueReferences, "fmiGetStateValueReferences");
    bind(api.fmiTerminate, "fmiTerminate");
    // Looked up without the prefix, unlike the exports above.
    api.setTimerCounterCB = dlsym(mHandle, "setTimerCounterCB");
    return true;
  }

  void unload() {
    if (mHandle != nullptr) dlclose(mHandle);
    mHandle = nullptr;
    // The old addresses point into the closed library, so all slots go back to null.
    api = Api();
  }

  const std::string& loadError() const { return mLoadError; }

  // Instantiates with this host's callbacks (a null logger or allocator on request).
  fmiComponent instantiate(const char* name, const char* guid, bool loggingOn, bool withLogger = true,
                           bool withAllocator = true) {
    // Must come before the call, because the unit may log and request memory while it
    // instantiates.
    sCurrent() = this;
    const fmiCallbackLogger logger = withLogger ? &Host::sLogger : nullptr;
    const fmiCallbackAllocateMemory allocate = withAllocator ? &Host::sAllocate : nullptr;
    if (mFourMembers) {
      const fmiCoSimCallbackFunctions f = {logger, allocate, &Host::sFree, &Host::sStepFinished};
      return api.instantiate4(name, guid, f, loggingOn ? fmiTrue : fmiFalse);
    }
    const fmiCallbackFunctions f = {logger, allocate, &Host::sFree};
    return api.instantiate3(name, guid, f, loggingOn ? fmiTrue : fmiFalse);
  }

  // Makes the request after `count` further successful ones fail (-1: never).
  void failAllocationAfter(long count) { mFailAfter = count; }
  // Successful requests minus frees; 0 after all instances are freed means that nothing leaked.
  long liveAllocations() const { return mLive; }
  // Successful requests in total; frees do not lower it.
  long allocations() const { return mAllocations; }
  int stepFinishedCalls() const { return mStepFinishedCalls; }

  std::vector<LogRecord> log;
  void clearLog() { log.clear(); }
  // Compares the whole message, as do has and hasWith; contains looks for a part of it.
  size_t count(const std::string& text) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const LogRecord& r) { return r.message == text; }));
  }
  bool has(const std::string& text) const { return count(text) > 0; }
  // Text and status must match in the same record.
  bool hasWith(const std::string& text, fmiStatus status) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message == text && r.status == status; });
  }
  bool contains(const std::string& part) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message.find(part) != std::string::npos; });
  }

  Api api;

 private:
  static std::mutex& sLogLock() {
    static std::mutex lock;
    return lock;
  }

  // A function-local static lets this header be included in several source files and still gives
  // them one shared pointer.
  static Host*& sCurrent() {
    static Host* current = nullptr;
    return current;
  }

  static void sLogger(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category,
                      fmiString message, ...) {
    // A longer message is cut to 16383 characters; vsnprintf still ends it with a zero.
    char text[16384];
    va_list args;
    va_start(args, message);
    // The message is a format string with its own arguments, so the record holds the expanded
    // text.
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // Taken after the formatting, which works on this call's own buffer; just the append to the
    // shared log needs the lock.
    std::lock_guard<std::mutex> hold(sLogLock());
    // A std::string must not be built from a null pointer, so missing texts are stored as
    // "(null)".
    sCurrent()->log.push_back({c, instanceName != nullptr ? instanceName : "(null)", status,
                               category != nullptr ? category : "(null)", text});
  }

  static void* sAllocate(size_t count, size_t size) {
    Host* host = sCurrent();
    // After failAllocationAfter(2) two requests pass and count down to 0, and the third and all
    // later ones are refused until the limit is set again. At -1 neither test applies.
    if (host->mFailAfter == 0) return nullptr;
    if (host->mFailAfter > 0) --host->mFailAfter;
    // A zero count or size is raised to 1, as calloc may return null for an empty request and the
    // unit could take that for a failure.
    void* memory = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (memory != nullptr) {
      ++host->mLive;
      ++host->mAllocations;
    }
    return memory;
  }

  static void sFree(void* memory) {
    // Returns before the counter, so freeing null does not upset the balance.
    if (memory == nullptr) return;
    --sCurrent()->mLive;
    free(memory);
  }

  static void sStepFinished(fmiComponent, fmiStatus) { ++sCurrent()->mStepFinishedCalls; }

  void* mHandle = nullptr;
  std::string mLoadError;
  bool mFourMembers = false;
  std::atomic<long> mFailAfter{-1};
  // Threads may instantiate at once: the counters and the log take that.
  std::atomic<long> mLive{0};
  std::atomic<long> mAllocations{0};
  int mStepFinishedCalls = 0;
};

// Outcome of a run.
struct RunResult {
  // The status that ended the run; it stays fmiOK when the stop time is reached or the model
  // terminates.
  fmiStatus status = fmiOK;
  double time = 0;
  int steps = 0;
  // A step with several causes raises each of these counters, so their sum can exceed the number
  // of event updates.
  int stateEvents = 0;
  int timeEvents = 0;
  int stepEvents = 0;
  bool terminated = false;
  std::vector<double> states;
};

// Solves (I - h J) d = h f in place of f, J from forward differences of the
// derivatives at x (for stiff models); false when the derivatives failed.
inline bool implicitIncrement(const Api& fmi, fmiComponent c, std::vector<double>& x, std::vector<double>& f,
                              double h) {
  // On entry f must hold the derivatives at x; on success it holds the increment d. For x' = -2x
  // with x = 1 and h = 0.5, the matrix is 1 + 0.5 * 2 = 2 and h f is -1, so d = -0.5 and x goes to
  // 0.5.
  const size_t n = x.size();
  std::vector<double> M(n * n), fp(n);
  for (size_t j = 0; j < n; ++j) {
    const double saved = x[j];
    // Scaled with the state so that the change is not lost in rounding: 1e-5 at x = 100, and 1e-7
    // for magnitudes up to 1.
    const double delta = 1e-7 * std::max(1.0, std::fabs(saved));
    x[j] = saved + delta;
    fmi.fmiSetContinuousStates(c, x.data(), n);
    if (fmi.fmiGetDerivatives(c, fp.data(), n) != fmiOK) return false;
    x[j] = saved;
    // Fills column j of the matrix, stored row by row; changing x[j] shows how each derivative
    // depends on that state.
    for (size_t i = 0; i < n; ++i) M[i * n + j] = (i == j ? 1.0 : 0.0) - h * (fp[i] - f[i]) / delta;
  }
  // The instance still holds the last changed state, so the real one is put back.
  fmi.fmiSetContinuousStates(c, x.data(), n);
  std::vector<double> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = h * f[i];
  for (size_t k = 0; k < n; ++k) {
    // Picks the row with the largest entry in column k, which avoids dividing by a zero or tiny
    // pivot when a better row exists.
    size_t p = k;
    for (size_t i = k + 1; i < n; ++i)
      if (std::fabs(M[i * n + k]) > std::fabs(M[p * n + k])) p = i;
    for (size_t j = 0; j < n; ++j) std::swap(M[k * n + j], M[p * n + j]);
    std::swap(b[k], b[p]);
    for (size_t i = k + 1; i < n; ++i) {
      const double m = M[i * n + k] / M[k * n + k];
      for (size_t j = k; j < n; ++j) M[i * n + j] -= m * M[k * n + j];
      b[i] -= m * b[k];
    }
  }
  // The test comes before the decrement, so the unsigned index runs from n - 1 down to 0 and the
  // loop is skipped for n = 0.
  for (size_t k = n; k-- > 0;) {
    double v = b[k];
    // The entries of f above k already hold the solution, while those up to k are still old and
    // are not read.
    for (size_t j = k + 1; j < n; ++j) v -= M[k * n + j] * f[j];
    f[k] = v / M[k * n + k];
  }
  return true;
}

// Drives an initialized instance with Euler steps of h from t0 to tStop
// (explicit, or linearly implicit with `stiff`), handling time, state and
// step events; `sample` (may be empty) is called after every completed step
// with the time.
inline RunResult run(const Api& fmi, fmiComponent c, size_t nx, size_t nz, fmiEventInfo info, double t0,
                     double tStop, double h, const std::function<void(double)>& sample = {}, bool stiff = false) {
  RunResult result;
  std::vector<double> x(nx), dx(nx), z(nz), zNew(nz);
  fmi.fmiGetContinuousStates(c, x.data(), nx);
  if (nz > 0) fmi.fmiGetEventIndicators(c, z.data(), nz);
  double t = t0;
  // The small margin avoids a sliver of a step: ten steps of 0.1 end at 0.9999999999999999, which
  // would otherwise start an eleventh towards 1.
  while (t < tStop - 1e-12) {
    double tNext = std::min(t + h, tStop);
    // An event exactly at the end of the step belongs to this step; the step is then shortened to
    // land on an earlier one.
    const bool timeEvent = info.upcomingTimeEvent && info.nextEventTime <= tNext;
    if (timeEvent) tNext = info.nextEventTime;
    if ((result.status = fmi.fmiGetDerivatives(c, dx.data(), nx)) != fmiOK) break;
    if (stiff) {
      // Uses the real length of the step, which is below h before an event or at the stop time.
      if (!implicitIncrement(fmi, c, x, dx, tNext - t)) {
        result.status = fmiError;
        break;
      }
      // dx now holds the increment itself, so it is not multiplied by the step length again.
      for (size_t i = 0; i < nx; ++i) x[i] += dx[i];
    } else {
      for (size_t i = 0; i < nx; ++i) x[i] += (tNext - t) * dx[i];
    }
    t = tNext;
    fmi.fmiSetTime(c, t);
    fmi.fmiSetContinuousStates(c, x.data(), nx);
    if (nz > 0 && (result.status = fmi.fmiGetEventIndicators(c, zNew.data(), nz)) != fmiOK) break;
    bool stateEvent = false;
    for (size_t i = 0; i < nz; ++i)
      if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
    fmiBoolean stepEvent = fmiFalse;
    fmi.fmiCompletedIntegratorStep(c, &stepEvent);
    ++result.steps;
    if (timeEvent || stateEvent || stepEvent) {
      result.timeEvents += timeEvent;
      result.stateEvents += stateEvent;
      result.stepEvents += stepEvent != 0;
      // Refreshes info, from which the next round takes the time of the next event. It is this
      // function's own copy, so the caller's record does not change.
      if ((result.status = fmi.fmiEventUpdate(c, fmiFalse, &info)) != fmiOK) break;
      if (info.terminateSimulation) {
        result.terminated = true;
        break;
      }
      // The event may have changed the states, so they are read back before the next step builds
      // on them.
      fmi.fmiGetContinuousStates(c, x.data(), nx);
      // Indicators are read again as well; otherwise a jump made by the event itself would look
      // like a crossing in the next step.
      if (nz > 0) fmi.fmiGetEventIndicators(c, zNew.data(), nz);
    }
    z = zNew;
    // A step that ends in termination or a failed call leaves the loop earlier and is not sampled,
    // though it may already be counted in steps.
    if (sample) sample(t);
  }
  // When the derivatives fail, this is the start of the step that could not be taken.
  result.time = t;
  result.states = x;
  return result;
}

}  // namespace fmi1_test

#endif
