// A small FMI 2.0 host for tests: loads a unit with dlopen, records the
// logger's messages, counts (and can refuse) memory requests, drives model
// exchange with an explicit Euler integrator and lists a unit's exports.
#ifndef TESTS_SOURCE_FMI_TEST_HOST_H
#define TESTS_SOURCE_FMI_TEST_HOST_H

#include <dlfcn.h>
#include <elf.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fmi2_functions.h"

namespace fmi_test {

// Lets a test act as the simulation program around a model unit. Host opens the shared library,
// fills a table of function pointers and hands out callbacks that record messages and count
// memory. A test then calls the unit through that table and inspects the log afterwards. The run
// functions at the end take just the table and an instance, so they work with any unit that has
// been bound and initialized. The ELF helpers stand apart: they read the library file from disk
// without loading it, to list its symbols and dependencies.
struct LogRecord {
  std::string instance;
  fmi2Status status;
  std::string category;
  std::string message;
};

// Function pointers of every FMI 2.0 export (null when a unit lacks one).
struct Fmi2Api {
// The leading colons are needed: each member has the same name as the global function whose type
// it takes. Declaring it from the header keeps the pointer type in step with the real signature. A
// function added to this list also needs a bind line in Host::load.
#define FMI_TEST_FUNCTION(name) decltype(&::name) name = nullptr;
  FMI_TEST_FUNCTION(fmi2GetTypesPlatform)
  FMI_TEST_FUNCTION(fmi2GetVersion)
  FMI_TEST_FUNCTION(fmi2SetDebugLogging)
  FMI_TEST_FUNCTION(fmi2Instantiate)
  FMI_TEST_FUNCTION(fmi2FreeInstance)
  FMI_TEST_FUNCTION(fmi2SetupExperiment)
  FMI_TEST_FUNCTION(fmi2EnterInitializationMode)
  FMI_TEST_FUNCTION(fmi2ExitInitializationMode)
  FMI_TEST_FUNCTION(fmi2Terminate)
  FMI_TEST_FUNCTION(fmi2Reset)
  FMI_TEST_FUNCTION(fmi2GetReal)
  FMI_TEST_FUNCTION(fmi2GetInteger)
  FMI_TEST_FUNCTION(fmi2GetBoolean)
  FMI_TEST_FUNCTION(fmi2GetString)
  FMI_TEST_FUNCTION(fmi2SetReal)
  FMI_TEST_FUNCTION(fmi2SetInteger)
  FMI_TEST_FUNCTION(fmi2SetBoolean)
  FMI_TEST_FUNCTION(fmi2SetString)
  FMI_TEST_FUNCTION(fmi2GetFMUstate)
  FMI_TEST_FUNCTION(fmi2SetFMUstate)
  FMI_TEST_FUNCTION(fmi2FreeFMUstate)
  FMI_TEST_FUNCTION(fmi2SerializedFMUstateSize)
  FMI_TEST_FUNCTION(fmi2SerializeFMUstate)
  FMI_TEST_FUNCTION(fmi2DeSerializeFMUstate)
  FMI_TEST_FUNCTION(fmi2GetDirectionalDerivative)
  FMI_TEST_FUNCTION(fmi2EnterEventMode)
  FMI_TEST_FUNCTION(fmi2NewDiscreteStates)
  FMI_TEST_FUNCTION(fmi2EnterContinuousTimeMode)
  FMI_TEST_FUNCTION(fmi2CompletedIntegratorStep)
  FMI_TEST_FUNCTION(fmi2SetTime)
  FMI_TEST_FUNCTION(fmi2SetContinuousStates)
  FMI_TEST_FUNCTION(fmi2GetDerivatives)
  FMI_TEST_FUNCTION(fmi2GetEventIndicators)
  FMI_TEST_FUNCTION(fmi2GetContinuousStates)
  FMI_TEST_FUNCTION(fmi2GetNominalsOfContinuousStates)
  FMI_TEST_FUNCTION(fmi2SetRealInputDerivatives)
  FMI_TEST_FUNCTION(fmi2GetRealOutputDerivatives)
  FMI_TEST_FUNCTION(fmi2DoStep)
  FMI_TEST_FUNCTION(fmi2CancelStep)
  FMI_TEST_FUNCTION(fmi2GetStatus)
  FMI_TEST_FUNCTION(fmi2GetRealStatus)
  FMI_TEST_FUNCTION(fmi2GetIntegerStatus)
  FMI_TEST_FUNCTION(fmi2GetBooleanStatus)
  FMI_TEST_FUNCTION(fmi2GetStringStatus)
#undef FMI_TEST_FUNCTION
  double (*(*setTimerCounterCB)(double (*)(double*, int, double, double)))(double*, int, double, double) = nullptr;
};

// The 44 FMI 2.0 export names.
inline const std::vector<std::string>& fmi2ExportNames() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<std::string> names = {
      "fmi2GetTypesPlatform", "fmi2GetVersion", "fmi2SetDebugLogging", "fmi2Instantiate", "fmi2FreeInstance",
      "fmi2SetupExperiment", "fmi2EnterInitializationMode", "fmi2ExitInitializationMode", "fmi2Terminate",
      "fmi2Reset", "fmi2GetReal", "fmi2GetInteger", "fmi2GetBoolean", "fmi2GetString", "fmi2SetReal",
      "fmi2SetInteger", "fmi2SetBoolean", "fmi2SetString", "fmi2GetFMUstate", "fmi2SetFMUstate",
      "fmi2FreeFMUstate", "fmi2SerializedFMUstateSize", "fmi2SerializeFMUstate", "fmi2DeSerializeFMUstate",
      "fmi2GetDirectionalDerivative", "fmi2EnterEventMode", "fmi2NewDiscreteStates",
      "fmi2EnterContinuousTimeMode", "fmi2CompletedIntegratorStep", "fmi2SetTime", "fmi2SetContinuousStates",
      "fmi2GetDerivatives", "fmi2GetEventIndicators", "fmi2GetContinuousStates",
      "fmi2GetNominalsOfContinuousStates", "fmi2SetRealInputDerivatives", "fmi2GetRealOutputDerivatives",
      "fmi2DoStep", "fmi2CancelStep", "fmi2GetStatus", "fmi2GetRealStatus", "fmi2GetIntegerStatus",
      "fmi2GetBooleanStatus", "fmi2GetStringStatus"};
  return names;
}

// Calls visit(bytes, section, linkedStrings) for every section of type
// `type` in an ELF64 file; linkedStrings is the section it links to.
template <typename Visit>
void forEachElfSection(const std::string& path, uint32_t type, Visit visit) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A missing or very short file ends here without a visit, so callers get an empty result rather
  // than an error.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return;
  Elf64_Ehdr header;
  // Headers are copied out instead of being read through a cast pointer, because the byte buffer
  // does not guarantee their alignment.
  memcpy(&header, bytes.data(), sizeof header);
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return;
  auto section = [&](size_t i) {
    Elf64_Shdr s;
    memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr found = section(i);
    // For symbol tables and dynamic sections the linked section is the string table that holds
    // their names.
    if (found.sh_type == type) visit(bytes, found, section(found.sh_link));
  }
}

// Names of the global symbols in the dynamic symbol table of an ELF64 file:
// the defined ones, or with `undefined` the ones left for the loader.
inline std::set<std::string> dynamicSymbols(const std::string& path, bool undefined) {
  std::set<std::string> result;
  forEachElfSection(path, SHT_DYNSYM,
                    [&](const std::vector<char>& bytes, const Elf64_Shdr& symbols, const Elf64_Shdr& strings) {
                      for (size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
                        Elf64_Sym sym;
                        memcpy(&sym, bytes.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
                        const int bind = ELF64_ST_BIND(sym.st_info);
                        // Keeps a symbol when its undefined state equals the one asked for and its
                        // binding is global or weak. With `undefined` false, a defined weak symbol
                        // passes, while a local one or an import is skipped.
                        if ((sym.st_shndx == SHN_UNDEF) != undefined || (bind != STB_GLOBAL && bind != STB_WEAK))
                          continue;
                        // Entries without a name are skipped, among them the reserved first entry
                        // of the table.
                        if (sym.st_name == 0) continue;
                        // The name field is a byte offset into the string table, and the text runs
                        // to the next zero byte.
                        result.insert(std::string(bytes.data() + strings.sh_offset + sym.st_name));
                      }
                    });
  return result;
}

// DT_NEEDED entries of an ELF64 shared library.
inline std::vector<std::string> neededLibraries(const std::string& path) {
  std::vector<std::string> result;
  forEachElfSection(path, SHT_DYNAMIC,
                    [&](const std::vector<char>& bytes, const Elf64_Shdr& dynamic, const Elf64_Shdr& strings) {
                      // The whole section is scanned, and entries with other tags are passed over,
                      // so the libraries keep their order in the file.
                      for (size_t k = 0; k < dynamic.sh_size / sizeof(Elf64_Dyn); ++k) {
                        Elf64_Dyn entry;
                        memcpy(&entry, bytes.data() + dynamic.sh_offset + k * sizeof entry, sizeof entry);
                        if (entry.d_tag == DT_NEEDED)
                          result.push_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
                      }
                    });
  return result;
}

inline std::set<std::string> exportedSymbols(const std::string& path) { return dynamicSymbols(path, false); }
inline std::set<std::string> undefinedSymbols(const std::string& path) { return dynamicSymbols(path, true); }

// Owns one loaded unit, its function table, the callbacks given to it and the log they fill.
// Instances must be freed before the host goes away, because unloading removes the code they run
// on.
class Host {
 public:
  Host() = default;
  ~Host() { unload(); }
  // A copy would close the same library handle twice, and the callbacks hold the address of this
  // very object.
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads the unit; every export found is bound.
  bool load(const std::string& path) {
    // Loading again first drops the former library and its pointers.
    unload();
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the unit's exports from resolving symbols of libraries loaded later.
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
      // The text has to be copied at once, since a later dl call may overwrite it.
      mLoadError = dlerror();
      return false;
    }
// A missing export yields a null pointer and does not make load() fail, so a test can check for
// its absence.
#define FMI_TEST_BIND(name) api.name = reinterpret_cast<decltype(api.name)>(dlsym(mHandle, #name));
    FMI_TEST_BIND(fmi2GetTypesPlatform)
    FMI_TEST_BIND(fmi2GetVersion)
    FMI_TEST_BIND(fmi2SetDebugLogging)
    FMI_TEST_BIND(fmi2Instantiate)
    FMI_TEST_BIND(fmi2FreeInstance)
    FMI_TEST_BIND(fmi2SetupExperiment)
    FMI_TEST_BIND(fmi2EnterInitializationMode)
    FMI_TEST_BIND(fmi2ExitInitializationMode)
    FMI_TEST_BIND(fmi2Terminate)
    FMI_TEST_BIND(fmi2Reset)
    FMI_TEST_BIND(fmi2GetReal)
    FMI_TEST_BIND(fmi2GetInteger)
    FMI_TEST_BIND(fmi2GetBoolean)
    FMI_TEST_BIND(fmi2GetString)
    FMI_TEST_BIND(fmi2SetReal)
    FMI_TEST_BIND(fmi2SetInteger)
    FMI_TEST_BIND(fmi2SetBoolean)
    FMI_TEST_BIND(fmi2SetString)
    FMI_TEST_BIND(fmi2GetFMUstate)
    FMI_TEST_BIND(fmi2SetFMUstate)
    FMI_TEST_BIND(fmi2FreeFMUstate)
    FMI_TEST_BIND(fmi2SerializedFMUstateSize)
    FMI_TEST_BIND(fmi2SerializeFMUstate)
    FMI_TEST_BIND(fmi2DeSerializeFMUstate)
    FMI_TEST_BIND(fmi2GetDirectionalDerivative)
    FMI_TEST_BIND(fmi2EnterEventMode)
    FMI_TEST_BIND(fmi2NewDiscreteStates)
    FMI_TEST_BIND(fmi2EnterContinuousTimeMode)
    FMI_TEST_BIND(fmi2CompletedIntegratorStep)
    FMI_TEST_BIND(fmi2SetTime)
    FMI_TEST_BIND(fmi2SetContinuousStates)
    FMI_TEST_BIND(fmi2GetDerivatives)
    FMI_TEST_BIND(fmi2GetEventIndicators)
    FMI_TEST_BIND(fmi2GetContinuousStates)
    FMI_TEST_BIND(fmi2GetNominalsOfContinuousStates)
    FMI_TEST_BIND(fmi2SetRealInputDerivatives)
    FMI_TEST_BIND(fmi2GetRealOutputDerivatives)
    FMI_TEST_BIND(fmi2DoStep)
    FMI_TEST_BIND(fmi2CancelStep)
    FMI_TEST_BIND(fmi2GetStatus)
    FMI_TEST_BIND(fmi2GetRealStatus)
    FMI_TEST_BIND(fmi2GetIntegerStatus)
    FMI_TEST_BIND(fmi2GetBooleanStatus)
    FMI_TEST_BIND(fmi2GetStringStatus)
    FMI_TEST_BIND(setTimerCounterCB)
#undef FMI_TEST_BIND
    return true;
  }

  void unload() {
    if (mHandle != nullptr) dlclose(mHandle);
    mHandle = nullptr;
    // The old pointers lead into the closed library, so the table goes back to all nulls.
    api = Fmi2Api();
  }

  const std::string& loadError() const { return mLoadError; }

  // Callbacks that log into this host and count memory requests.
  const fmi2CallbackFunctions* callbacks(bool withStepFinished = false) {
    // The FMI 2.0 memory callbacks receive no environment argument, so they find their host
    // through this static pointer. With several hosts, the one that called callbacks() last gets
    // the counts.
    sCurrent() = this;
    mCallbacks.logger = &Host::sLogger;
    mCallbacks.allocateMemory = &Host::sAllocate;
    mCallbacks.freeMemory = &Host::sFree;
    mCallbacks.stepFinished = withStepFinished ? &Host::sStepFinished : nullptr;
    mCallbacks.componentEnvironment = this;
    // The structure is a member, so the pointer is valid as long as the host is, and a later call
    // changes the same structure.
    return &mCallbacks;
  }

  // Makes the request after `count` further successful ones fail (-1: never).
  void failAllocationAfter(long count) { mFailAfter = count; }
  // Requests granted and not yet freed, whereas allocations() below is a running total that
  // freeing does not lower.
  long liveAllocations() const { return mLive; }
  long allocations() const { return mAllocations; }

  std::vector<LogRecord> log;
  void clearLog() { log.clear(); }
  size_t count(const std::string& text) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const LogRecord& r) { return r.message == text; }));
  }
  bool has(const std::string& text) const { return count(text) > 0; }
  // Text and status must match in the same record, not in two different ones.
  bool hasWith(const std::string& text, fmi2Status status) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message == text && r.status == status; });
  }
  bool contains(const std::string& part) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogRecord& r) { return r.message.find(part) != std::string::npos; });
  }
  // Position of the first record with this text at or after `from`, or -1.
  long find(const std::string& text, size_t from = 0) const {
    // Passing the last position plus one as the start finds the next occurrence, which helps to
    // check the order of messages.
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].message == text) return static_cast<long>(i);
    return -1;
  }

  Fmi2Api api;

 private:
  static std::mutex& sLogLock() {
    static std::mutex lock;
    return lock;
  }

  // Returns a reference so that callbacks() can assign through it. The pointer is null until then,
  // so callbacks() must run before a unit asks for memory.
  static Host*& sCurrent() {
    static Host* current = nullptr;
    return current;
  }

  static void sLogger(fmi2ComponentEnvironment env, fmi2String instanceName, fmi2Status status,
                      fmi2String category, fmi2String message, ...) {
    Host* host = static_cast<Host*>(env);
    char text[16384];
    va_list args;
    va_start(args, message);
    // Expands the message as a real host would, so percent signs in it act as formats. Text beyond
    // the buffer is cut.
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // Formatting uses just local data, so the lock is taken for the shared log alone.
    std::lock_guard<std::mutex> hold(sLogLock());
    // Null strings are recorded as "(null)", which keeps them distinct from empty ones.
    host->log.push_back({instanceName != nullptr ? instanceName : "(null)", status,
                         category != nullptr ? category : "(null)", text});
  }

  static void* sAllocate(size_t count, size_t size) {
    Host* host = sCurrent();
    // The counter stays at 0 once it gets there, so each later request fails too until it is set
    // again. Starting from 2, two requests succeed and the third is refused. A negative value
    // passes both checks and refuses nothing.
    if (host->mFailAfter == 0) return nullptr;
    if (host->mFailAfter > 0) --host->mFailAfter;
    // Zero sizes are raised to 1, because calloc may return null for them and that would look like
    // a refusal. The memory is zeroed, as FMI expects.
    void* memory = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (memory != nullptr) {
      ++host->mLive;
      ++host->mAllocations;
    }
    return memory;
  }

  static void sFree(void* memory) {
    // Freeing null is allowed and must not lower the count of live blocks.
    if (memory == nullptr) return;
    --sCurrent()->mLive;
    free(memory);
  }

  static void sStepFinished(fmi2ComponentEnvironment, fmi2Status) {}

  void* mHandle = nullptr;
  std::string mLoadError;
  fmi2CallbackFunctions mCallbacks{};
  std::atomic<long> mFailAfter{-1};
  // Threads may instantiate at once: the counters and the log take that.
  std::atomic<long> mLive{0};
  std::atomic<long> mAllocations{0};
};

// Result of a model-exchange run.
struct RunResult {
  // Holds the status of the last checked call; any value but fmi2OK means the run stopped early.
  fmi2Status status = fmi2OK;
  double time = 0;
  int stateEvents = 0;
  int timeEvents = 0;
  int stepEvents = 0;
  int eventIterations = 0;
  bool terminated = false;
  // Stays empty when the run ends before the first integration step is attempted.
  std::vector<double> states;
};

// Settles the discrete states (event iteration); false on a failed call.
inline bool settleEvents(const Fmi2Api& fmi, fmi2Component c, fmi2EventInfo* info, RunResult* run) {
  // Forces at least one call, whatever the previous iteration left in the structure.
  info->newDiscreteStatesNeeded = fmi2True;
  // A request to terminate also ends the iteration, even if the unit still asks for another round.
  while (info->newDiscreteStatesNeeded && !info->terminateSimulation) {
    run->status = fmi.fmi2NewDiscreteStates(c, info);
    ++run->eventIterations;
    // Warnings count as failures here too, since just fmi2OK passes.
    if (run->status != fmi2OK) return false;
  }
  run->terminated = info->terminateSimulation != 0;
  return true;
}

// Drives an initialized instance (after fmi2ExitInitializationMode) with
// explicit Euler steps of h from t0 to tStop, handling time, state and step events.
inline RunResult runModelExchange(const Fmi2Api& fmi, fmi2Component c, size_t nx, size_t nz, double t0,
                                  double tStop, double h) {
  RunResult run;
  fmi2EventInfo info{};
  std::vector<double> x(nx), dx(nx), z(nz), zNew(nz);
  run.time = t0;
  // Settling can succeed and still report termination, so both outcomes are checked before
  // continuous-time mode is entered.
  if (!settleEvents(fmi, c, &info, &run) || run.terminated) return run;
  if ((run.status = fmi.fmi2EnterContinuousTimeMode(c)) != fmi2OK) return run;
  fmi.fmi2GetContinuousStates(c, x.data(), nx);
  fmi.fmi2GetEventIndicators(c, z.data(), nz);
  double t = t0;
  // The margin prevents a needless last step caused by rounding: ten additions of 0.1 give
  // 0.9999999999999999, which is still below 1.
  while (t < tStop - 1e-12) {
    double tNext = std::min(t + h, tStop);
    // An event inside the step shortens it to end exactly there. With t = 0.4, h = 0.1 and an
    // event at 0.45, the step becomes 0.05.
    const bool timeEvent = info.nextEventTimeDefined && info.nextEventTime <= tNext;
    if (timeEvent) tNext = info.nextEventTime;
    // Derivatives are taken at the old time and state, before either moves, as explicit Euler
    // requires.
    if ((run.status = fmi.fmi2GetDerivatives(c, dx.data(), nx)) != fmi2OK) break;
    // With x = 1, a derivative of -1 and a step of 0.1, the new state is 0.9.
    for (size_t i = 0; i < nx; ++i) x[i] += (tNext - t) * dx[i];
    t = tNext;
    // The new time and states must both be set before the indicators are read, so that these
    // belong to the end of the step.
    fmi.fmi2SetTime(c, t);
    fmi.fmi2SetContinuousStates(c, x.data(), nx);
    if ((run.status = fmi.fmi2GetEventIndicators(c, zNew.data(), nz)) != fmi2OK) break;
    bool stateEvent = false;
    // An indicator signals an event when it changes between positive and not positive. Zero counts
    // as not positive, so going from 1 to 0 is a crossing and going from 0 to -1 is not.
    for (size_t i = 0; i < nz; ++i)
      if ((z[i] > 0) != (zNew[i] > 0)) stateEvent = true;
    fmi2Boolean enterEventMode = fmi2False;
    fmi2Boolean terminate = fmi2False;
    // Reported after each completed step, and the unit may answer with a request for event mode or
    // for the end of the run.
    fmi.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
    if (terminate) {
      run.terminated = true;
      break;
    }
    if (timeEvent || stateEvent || enterEventMode) {
      // One visit to event mode can have several causes, and each is counted, so the three
      // counters may add up to more than the number of visits.
      run.timeEvents += timeEvent;
      run.stateEvents += stateEvent;
      run.stepEvents += enterEventMode != 0;
      if ((run.status = fmi.fmi2EnterEventMode(c)) != fmi2OK) break;
      // This also refreshes the next event time in the structure, which the following pass uses to
      // limit its step.
      if (!settleEvents(fmi, c, &info, &run) || run.terminated) break;
      if ((run.status = fmi.fmi2EnterContinuousTimeMode(c)) != fmi2OK) break;
      // Event handling may have changed the states, so integration continues from the unit's
      // values rather than the local ones.
      fmi.fmi2GetContinuousStates(c, x.data(), nx);
      fmi.fmi2GetEventIndicators(c, zNew.data(), nz);
    }
    // After an event this holds the indicators read again afterwards, so the same crossing is not
    // detected twice.
    z = zNew;
  }
  // Breaks out of the loop arrive here too, so a stopped run still reports the time and states it
  // had reached.
  run.time = t;
  run.states = x;
  return run;
}

}  // namespace fmi_test

#endif
