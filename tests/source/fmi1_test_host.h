// A small FMI 1.0 host for tests: loads a unit whose exports carry a model
// identifier prefix, records the logger's messages and counts memory.
#ifndef TESTS_SOURCE_FMI1_TEST_HOST_H
#define TESTS_SOURCE_FMI1_TEST_HOST_H

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fmi1_functions.h"
#include "fmi_test_host.h"

namespace fmi1_test {

// Opens a unit with dlopen, binds its prefixed exports into a table of function pointers, and
// hands out callbacks that log messages and count memory blocks. Tests call load(), then
// instantiate with callbacks() or slaveCallbacks(), and afterwards inspect the log and
// liveAllocations(). The callbacks are static functions that find their host through one
// process-wide pointer, set whenever callbacks are requested, so records and counts go to the host
// that asked last.
struct LogRecord {
  fmiComponent component;
  std::string instance;
  fmiStatus status;
  std::string message;
};

// The 39 FMI 1.0 function names without the prefix.
inline const std::vector<std::string>& functionNames() {
  // Built on the first call and shared from then on, so the returned reference stays valid.
  static const std::vector<std::string> names = {
      "fmiGetVersion", "fmiSetDebugLogging", "fmiGetReal", "fmiGetInteger", "fmiGetBoolean", "fmiGetString",
      "fmiSetReal", "fmiSetInteger", "fmiSetBoolean", "fmiSetString", "fmiGetModelTypesPlatform",
      "fmiInstantiateModel", "fmiFreeModelInstance", "fmiSetTime", "fmiSetContinuousStates", "fmiInitialize",
      "fmiEventUpdate", "fmiTerminate", "fmiGetStateValueReferences", "fmiGetNominalContinuousStates",
      "fmiCompletedIntegratorStep", "fmiGetDerivatives", "fmiGetEventIndicators", "fmiGetContinuousStates",
      "fmiGetTypesPlatform", "fmiInstantiateSlave", "fmiFreeSlaveInstance", "fmiInitializeSlave",
      "fmiTerminateSlave", "fmiResetSlave", "fmiSetRealInputDerivatives", "fmiGetRealOutputDerivatives",
      "fmiDoStep", "fmiCancelStep", "fmiGetStatus", "fmiGetRealStatus", "fmiGetIntegerStatus",
      "fmiGetBooleanStatus", "fmiGetStringStatus"};
  return names;
}

// Each member is named exactly like its export, because the binding macro turns the member name
// into the symbol name. The pointers are cast from void*, so the compiler cannot notice a
// signature here that differs from the unit's.
struct Api {
  const char* (*fmiGetVersion)();
  const char* (*fmiGetModelTypesPlatform)();
  const char* (*fmiGetTypesPlatform)();
  fmiStatus (*fmiSetDebugLogging)(fmiComponent, fmiBoolean);
  fmiComponent (*fmiInstantiateModel)(fmiString, fmiString, fmiCallbackFunctions, fmiBoolean);
  void (*fmiFreeModelInstance)(fmiComponent);
  fmiStatus (*fmiGetReal)(fmiComponent, const fmiValueReference[], size_t, fmiReal[]);
  fmiStatus (*fmiGetInteger)(fmiComponent, const fmiValueReference[], size_t, fmiInteger[]);
  fmiStatus (*fmiGetBoolean)(fmiComponent, const fmiValueReference[], size_t, fmiBoolean[]);
  fmiStatus (*fmiGetString)(fmiComponent, const fmiValueReference[], size_t, fmiString[]);
  fmiStatus (*fmiSetReal)(fmiComponent, const fmiValueReference[], size_t, const fmiReal[]);
  fmiStatus (*fmiSetInteger)(fmiComponent, const fmiValueReference[], size_t, const fmiInteger[]);
  fmiStatus (*fmiSetBoolean)(fmiComponent, const fmiValueReference[], size_t, const fmiBoolean[]);
  fmiStatus (*fmiSetString)(fmiComponent, const fmiValueReference[], size_t, const fmiString[]);
  fmiStatus (*fmiSetTime)(fmiComponent, fmiReal);
  fmiStatus (*fmiSetContinuousStates)(fmiComponent, const fmiReal[], size_t);
  fmiStatus (*fmiInitialize)(fmiComponent, fmiBoolean, fmiReal, fmiEventInfo*);
  fmiStatus (*fmiEventUpdate)(fmiComponent, fmiBoolean, fmiEventInfo*);
  fmiStatus (*fmiTerminate)(fmiComponent);
  fmiStatus (*fmiGetStateValueReferences)(fmiComponent, fmiValueReference[], size_t);
  fmiStatus (*fmiGetNominalContinuousStates)(fmiComponent, fmiReal[], size_t);
  fmiStatus (*fmiCompletedIntegratorStep)(fmiComponent, fmiBoolean*);
  fmiStatus (*fmiGetDerivatives)(fmiComponent, fmiReal[], size_t);
  fmiStatus (*fmiGetEventIndicators)(fmiComponent, fmiReal[], size_t);
  fmiStatus (*fmiGetContinuousStates)(fmiComponent, fmiReal[], size_t);
  fmiComponent (*fmiInstantiateSlave)(fmiString, fmiString, fmiString, fmiString, fmiReal, fmiBoolean, fmiBoolean,
                                      fmiCoSimCallbackFunctions, fmiBoolean);
  void (*fmiFreeSlaveInstance)(fmiComponent);
  fmiStatus (*fmiInitializeSlave)(fmiComponent, fmiReal, fmiBoolean, fmiReal);
  fmiStatus (*fmiTerminateSlave)(fmiComponent);
  fmiStatus (*fmiResetSlave)(fmiComponent);
  fmiStatus (*fmiSetRealInputDerivatives)(fmiComponent, const fmiValueReference[], size_t, const fmiInteger[],
                                          const fmiReal[]);
  fmiStatus (*fmiGetRealOutputDerivatives)(fmiComponent, const fmiValueReference[], size_t, const fmiInteger[],
                                           fmiReal[]);
  fmiStatus (*fmiDoStep)(fmiComponent, fmiReal, fmiReal, fmiBoolean);
  fmiStatus (*fmiCancelStep)(fmiComponent);
  fmiStatus (*fmiGetStatus)(fmiComponent, const fmiStatusKind, fmiStatus*);
  fmiStatus (*fmiGetRealStatus)(fmiComponent, const fmiStatusKind, fmiReal*);
  fmiStatus (*fmiGetIntegerStatus)(fmiComponent, const fmiStatusKind, fmiInteger*);
  fmiStatus (*fmiGetBooleanStatus)(fmiComponent, const fmiStatusKind, fmiBoolean*);
  fmiStatus (*fmiGetStringStatus)(fmiComponent, const fmiStatusKind, fmiString*);
};

class Host {
 public:
  Host() = default;
  // Closes the library, so instances must be freed before the host goes away.
  ~Host() { unload(); }
  // A copy would share the library handle and close it a second time.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the unit and binds <prefix>_<function> for every function; false
  // when the library or any function is missing.
  bool load(const std::string& path, const std::string& prefix) {
    // Lets load() be called repeatedly: the earlier library is released and no old pointer
    // survives a failed load.
    unload();
    // RTLD_NOW makes unresolved function symbols fail here and not at the first call; RTLD_LOCAL
    // keeps the unit's symbols from being used to resolve those of libraries loaded later.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
      mLoadError = dlerror();
      return false;
    }
    bool all = true;
    // Joins prefix and name, so cosim_fmi1 and fmiGetReal give cosim_fmi1_fmiGetReal. A missing
    // symbol does not stop the binding: its pointer stays null, the others are still bound, and
    // the error text names the last one missing. The library then remains open until unload().
    auto bind = [&](auto& pointer, const char* name) {
      void* symbol = dlsym(mHandle, (prefix + "_" + name).c_str());
      if (symbol == nullptr) {
        all = false;
        mLoadError = prefix + "_" + name + " missing";
      }
      // The parameter is a reference, and its type must lose the reference before it can serve as
      // the pointer type to cast to.
      pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(symbol);
    };
// Uses the name twice, as the member of api and as text, so the two cannot drift apart. A function
// added to Api also needs a line here, or its pointer stays null.
#define FMI1_TEST_BIND(name) bind(api.name, #name);
    FMI1_TEST_BIND(fmiGetVersion)
    FMI1_TEST_BIND(fmiGetModelTypesPlatform)
    FMI1_TEST_BIND(fmiGetTypesPlatform)
    FMI1_TEST_BIND(fmiSetDebugLogging)
    FMI1_TEST_BIND(fmiInstantiateModel)
    FMI1_TEST_BIND(fmiFreeModelInstance)
    FMI1_TEST_BIND(fmiGetReal)
    FMI1_TEST_BIND(fmiGetInteger)
    FMI1_TEST_BIND(fmiGetBoolean)
    FMI1_TEST_BIND(fmiGetString)
    FMI1_TEST_BIND(fmiSetReal)
    FMI1_TEST_BIND(fmiSetInteger)
    FMI1_TEST_BIND(fmiSetBoolean)
    FMI1_TEST_BIND(fmiSetString)
    FMI1_TEST_BIND(fmiSetTime)
    FMI1_TEST_BIND(fmiSetContinuousStates)
    FMI1_TEST_BIND(fmiInitialize)
    FMI1_TEST_BIND(fmiEventUpdate)
    FMI1_TEST_BIND(fmiTerminate)
    FMI1_TEST_BIND(fmiGetStateValueReferences)
    FMI1_TEST_BIND(fmiGetNominalContinuousStates)
    FMI1_TEST_BIND(fmiCompletedIntegratorStep)
    FMI1_TEST_BIND(fmiGetDerivatives)
    FMI1_TEST_BIND(fmiGetEventIndicators)
    FMI1_TEST_BIND(fmiGetContinuousStates)
    FMI1_TEST_BIND(fmiInstantiateSlave)
    FMI1_TEST_BIND(fmiFreeSlaveInstance)
    FMI1_TEST_BIND(fmiInitializeSlave)
    FMI1_TEST_BIND(fmiTerminateSlave)
    FMI1_TEST_BIND(fmiResetSlave)
    FMI1_TEST_BIND(fmiSetRealInputDerivatives)
    FMI1_TEST_BIND(fmiGetRealOutputDerivatives)
    FMI1_TEST_BIND(fmiDoStep)
    FMI1_TEST_BIND(fmiCancelStep)
    FMI1_TEST_BIND(fmiGetStatus)
    FMI1_TEST_BIND(fmiGetRealStatus)
    FMI1_TEST_BIND(fmiGetIntegerStatus)
    FMI1_TEST_BIND(fmiGetBooleanStatus)
    FMI1_TEST_BIND(fmiGetStringStatus)
#undef FMI1_TEST_BIND
    return all;
  }

  // May be called when nothing is loaded. The table is reset because its pointers would lead into
  // unmapped code once the library is closed; the load error is kept.
  void unload() {
    if (mHandle != nullptr) dlclose(mHandle);
    mHandle = nullptr;
    api = Api();
  }

  const std::string& loadError() const { return mLoadError; }

  // The host's callbacks; the unit copies them.
  fmiCallbackFunctions callbacks() {
    // Must happen before the unit logs or allocates, since the callbacks dereference this pointer
    // without a check.
    sCurrent() = this;
    return {&Host::sLogger, &Host::sAllocate, &Host::sFree};
  }
  // By default the step-finished callback is null; with true the unit gets a function that does
  // nothing.
  fmiCoSimCallbackFunctions slaveCallbacks(bool withStepFinished = false) {
    sCurrent() = this;
    return {&Host::sLogger, &Host::sAllocate, &Host::sFree, withStepFinished ? &Host::sStepFinished : nullptr};
  }

  // Counts blocks, not bytes: successful allocations minus frees of non-null pointers.
  long liveAllocations() const { return mLive; }

  // Only the logger takes the lock. Reading or clearing the log is unprotected and belongs where
  // no other thread can be logging.
  std::vector<LogRecord> log;
  void clearLog() { log.clear(); }
  // Compares the whole message, whereas contains() accepts any part of it.
  bool has(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const LogRecord& r) { return r.message == text; });
  }
  // Text and status must match in the same record; the right text at another status does not
  // count.
  bool hasWith(const std::string& text, fmiStatus status) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message == text && r.status == status; });
  }
  bool contains(const std::string& part) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message.find(part) != std::string::npos; });
  }

  Api api{};

 private:
  // One lock for all hosts, created on first use, as the static logger serves them all.
  static std::mutex& sLogLock() {
    static std::mutex lock;
    return lock;
  }

  // Returns a reference so that callers can assign the pointer. The pointer itself is neither
  // atomic nor locked, so switching hosts while another thread runs callbacks is not allowed.
  static Host*& sCurrent() {
    static Host* current = nullptr;
    return current;
  }

  static void sLogger(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString, fmiString message, ...) {
    // Longer messages are cut to 16383 characters plus the terminator.
    char text[16384];
    va_list args;
    va_start(args, message);
    // The message is a printf format, so it is expanded before it is stored and tests compare the
    // final text. The category argument is dropped.
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // Formatting uses only local memory, so the lock is needed just for the append.
    std::lock_guard<std::mutex> hold(sLogLock());
    sCurrent()->log.push_back({c, instanceName != nullptr ? instanceName : "(null)", status, text});
  }

  static void* sAllocate(size_t count, size_t size) {
    // The memory is zeroed. Zero arguments are raised to one, so a request for 0 elements of 8
    // bytes yields a real 8-byte block that is counted and can be freed like any other.
    void* memory = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (memory != nullptr) ++sCurrent()->mLive;
    return memory;
  }

  static void sFree(void* memory) {
    // Null was never counted, so it must not lower the counter.
    if (memory == nullptr) return;
    // Charged to the current host. If another host took over since the allocation, the counts of
    // both are off by one.
    --sCurrent()->mLive;
    free(memory);
  }

  static void sStepFinished(fmiComponent, fmiStatus) {}

  void* mHandle = nullptr;
  std::string mLoadError;
  // Threads may instantiate at once: the counters and the log take that.
  std::atomic<long> mLive{0};
};

}  // namespace fmi1_test

#endif
