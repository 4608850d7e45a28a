// The heating-resistor unit driven by the FMI 1.0 test host: its exports and
// link set, co-simulation over a second against the closed-form solution of
// its equations, model exchange with a delayed source and a parameter
// change, and the host's signal dispositions after a run.
#include <gtest/gtest.h>
#include <link.h>
#include <math.h>
#include <signal.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "caldoro_closed_form.h"
#include "caldoro_guid.h"
#include "fmi1_test_host.h"
#include "fmi_test_host.h"

namespace {

using caldoro_test::closedForm;
using caldoro_test::Operating;

constexpr unsigned vr(unsigned kind, unsigned index, unsigned level = 0) {
  return (level << 28) | (kind << 24) | index;
}
constexpr unsigned kParameter = 1, kAuxiliary = 6;
constexpr size_t kAuxiliaries = 19;

bool isLinearAlgebra(const std::string& name) {
  return name.find("lapack") != std::string::npos || name.find("blas") != std::string::npos ||
         name.find("atlas") != std::string::npos || name.find("openblas") != std::string::npos;
}

int sCollectLoaded(struct dl_phdr_info* info, size_t, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
  return 0;
}

std::vector<std::string> loadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(sCollectLoaded, &names);
  return names;
}

// Handler and flags of every signal a process may catch.
std::vector<std::pair<void*, int>> signalDispositions() {
  std::vector<std::pair<void*, int>> result;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (s == SIGKILL || s == SIGSTOP || sigaction(s, nullptr, &action) != 0) {
      result.push_back({nullptr, -1});
      continue;
    }
    void* handler = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                                    : reinterpret_cast<void*>(action.sa_handler);
    result.push_back({handler, action.sa_flags});
  }
  return result;
}

class CaldoroFmi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.load(CALDORO_UNIT, CALDORO_IDENTIFIER)) << host.loadError(); }
  void TearDown() override {
    if (c != nullptr) host.api.fmiFreeModelInstance(c);
    c = nullptr;
    EXPECT_EQ(host.liveAllocations(), 0);
  }

  void startSlave(const std::vector<std::pair<unsigned, double>>& parameters = {}) {
    // Parameters are set before the start.
    c = host.api.fmiInstantiateSlave("resistor", CALDORO_GUID, "", "", 0.0, fmiFalse, fmiFalse, host.slaveCallbacks(),
                                     fmiFalse);
    ASSERT_NE(c, nullptr);
    for (const auto& p : parameters) {
      const unsigned ref = vr(kParameter, p.first);
      ASSERT_EQ(host.api.fmiSetReal(c, &ref, 1, &p.second), fmiOK);
    }
    ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
  }

  std::vector<double> auxiliaries() {
    std::vector<unsigned> refs(kAuxiliaries);
    for (size_t i = 0; i < kAuxiliaries; ++i) refs[i] = vr(kAuxiliary, static_cast<unsigned>(i), 3);
    std::vector<double> w(kAuxiliaries, NAN);
    EXPECT_EQ(host.api.fmiGetReal(c, refs.data(), kAuxiliaries, w.data()), fmiOK);
    return w;
  }

  void expectOperating(const std::vector<double>& w, const Operating& o, double t) {
    EXPECT_NEAR(w[0], o.voltage, 1e-9 * 220.0) << "t " << t;
    EXPECT_NEAR(w[1], o.current, 1e-7) << "t " << t;
    EXPECT_NEAR(w[5], o.temperature, 1e-6) << "t " << t;
    EXPECT_NEAR(w[7], o.resistance, 1e-7) << "t " << t;
    EXPECT_NEAR(w[6], -o.voltage * o.current, 1e-5) << "t " << t;
    EXPECT_NEAR(w[17], o.temperature - 293.15, 1e-6) << "t " << t;
    EXPECT_NEAR(w[18], 293.15, 1e-12);
  }

  fmi1_test::Host host;
  fmiComponent c = nullptr;
};

TEST_F(CaldoroFmi, ExportsThePrefixedFunctionsAndLinksNoLinearAlgebra) {
  std::set<std::string> expected = {"setTimerCounterCB"};
  for (const std::string& name : fmi1_test::functionNames()) expected.insert(std::string(CALDORO_IDENTIFIER "_") + name);
  EXPECT_EQ(fmi_test::exportedSymbols(CALDORO_UNIT), expected);

  const std::vector<std::string> needed = fmi_test::neededLibraries(CALDORO_UNIT);
  EXPECT_FALSE(needed.empty());
  bool cvode = false;
  for (const std::string& name : needed) {
    EXPECT_FALSE(isLinearAlgebra(name)) << name;
    cvode = cvode || name.find("sundials_cvode") != std::string::npos;
  }
  EXPECT_TRUE(cvode);
  for (const char* routine : {"dgetrf_", "dgetrs_", "dgeequ_", "dgemv_", "daxpy_", "dgeqpf_", "dswap_"})
    EXPECT_EQ(fmi_test::undefinedSymbols(CALDORO_UNIT).count(routine), 0u) << routine;
  // Nothing the unit needs, directly or further down, is a LAPACK or BLAS.
  for (const std::string& name : loadedObjects()) EXPECT_FALSE(isLinearAlgebra(name)) << name;
}

TEST_F(CaldoroFmi, RefusesAnotherGuid) {
  c = host.api.fmiInstantiateSlave("resistor", "{00000000-0000-0000-0000-000000000000}", "", "", 0.0, fmiFalse,
                                   fmiFalse, host.slaveCallbacks(), fmiFalse);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(host.contains("Invalid GUID"));
}

// Co-simulated over one second in steps of 10 ms, the unit's current and
// temperature follow the closed form at every communication point.
TEST_F(CaldoroFmi, CoSimulationFollowsTheClosedFormOverASecond) {
  startSlave();
  double t = 0.0;
  expectOperating(auxiliaries(), closedForm(0.0), 0.0);
  for (int k = 1; k <= 100; ++k) {
    ASSERT_EQ(host.api.fmiDoStep(c, t, 0.01, fmiTrue), fmiOK) << t;
    t = 0.01 * k;
    expectOperating(auxiliaries(), closedForm(t), t);
  }
  fmiReal last = 0.0;
  ASSERT_EQ(host.api.fmiGetRealStatus(c, fmiLastSuccessfulTime, &last), fmiOK);
  EXPECT_NEAR(last, 1.0, 1e-12);
  EXPECT_FALSE(host.contains("ERROR: Failed to solve non-linear system"));
  EXPECT_EQ(host.api.fmiTerminateSlave(c), fmiOK);
  host.api.fmiFreeSlaveInstance(c);
  c = nullptr;
}

TEST_F(CaldoroFmi, ValuesAtTheStartAndAtThePeak) {
  startSlave();
  std::vector<double> w = auxiliaries();
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[1], 0.0, 1e-12);
  EXPECT_NEAR(w[5], 293.15, 1e-9);
  EXPECT_EQ(w[3], 1.0);
  EXPECT_EQ(w[16], 3.141592653589793);
  ASSERT_EQ(host.api.fmiDoStep(c, 0.0, 0.25, fmiTrue), fmiOK);
  w = auxiliaries();
  EXPECT_NEAR(w[0], 220.0, 1e-9);
  EXPECT_NEAR(w[5], 302.7381, 1e-4);
  EXPECT_NEAR(w[7], 100.9588, 1e-4);
  EXPECT_NEAR(w[1], 2.179107, 1e-6);
  EXPECT_NEAR(w[0] * w[1], 50.0 * w[17], 1e-6);
  EXPECT_NEAR(w[0] * w[1], 479.40, 0.01);
}

// A source that starts at 0.3 s: zero voltage before, a time event at the
// start, and the closed form of the delayed sine after it.
TEST_F(CaldoroFmi, DelayedSourceStartsAtItsTimeEvent) {
  c = host.api.fmiInstantiateModel("resistor", CALDORO_GUID, host.callbacks(), fmiFalse);
  ASSERT_NE(c, nullptr);
  const unsigned start = vr(kParameter, 7);
  const double value = 0.3;
  ASSERT_EQ(host.api.fmiSetReal(c, &start, 1, &value), fmiOK);
  fmiEventInfo info{};
  ASSERT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiOK);
  ASSERT_TRUE(info.upcomingTimeEvent);
  EXPECT_NEAR(info.nextEventTime, 0.3, 1e-15);
  for (double t : {0.1, 0.2, 0.3}) {
    ASSERT_EQ(host.api.fmiSetTime(c, t), fmiOK);
    if (t == 0.3) {
      ASSERT_EQ(host.api.fmiEventUpdate(c, fmiFalse, &info), fmiOK);
      EXPECT_FALSE(info.upcomingTimeEvent);
    }
    const std::vector<double> w = auxiliaries();
    EXPECT_EQ(w[0], 0.0) << t;
    EXPECT_NEAR(w[5], 293.15, 1e-9) << t;
  }
  for (double t : {0.35, 0.55, 0.8}) {
    ASSERT_EQ(host.api.fmiSetTime(c, t), fmiOK);
    expectOperating(auxiliaries(), closedForm(t, 220.0, 1.0, 0.3), t);
  }
  EXPECT_EQ(host.api.fmiTerminate(c), fmiOK);
}

// A parameter changed in a reset slave takes effect at the next run: twice
// the amplitude gives the closed form of the larger source.
TEST_F(CaldoroFmi, ResetSlaveRunsWithAChangedAmplitude) {
  startSlave();
  ASSERT_EQ(host.api.fmiDoStep(c, 0.0, 0.25, fmiTrue), fmiOK);
  ASSERT_EQ(host.api.fmiResetSlave(c), fmiOK);
  const unsigned amplitude = vr(kParameter, 3);
  const double doubled = 440.0;
  ASSERT_EQ(host.api.fmiSetReal(c, &amplitude, 1, &doubled), fmiOK);
  ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
  double t = 0.0;
  for (int k = 1; k <= 8; ++k) {
    ASSERT_EQ(host.api.fmiDoStep(c, t, 0.1, fmiTrue), fmiOK);
    t = 0.1 * k;
    expectOperating(auxiliaries(), closedForm(t, 440.0), t);
  }
}

// With a temperature coefficient of -0.1 the equations have no solution
// once the source exceeds about 112 V. At an event call (here the
// initialization at the peak) the block first moves the source from its last
// value by a local homotopy before it gives up.
TEST_F(CaldoroFmi, UnsolvableEventCallTriesTheLocalHomotopyFirst) {
  c = host.api.fmiInstantiateModel("resistor", CALDORO_GUID, host.callbacks(), fmiTrue);
  ASSERT_NE(c, nullptr);
  const unsigned alpha = vr(kParameter, 2);
  const double negative = -0.1;
  ASSERT_EQ(host.api.fmiSetReal(c, &alpha, 1, &negative), fmiOK);
  ASSERT_EQ(host.api.fmiSetTime(c, 0.25), fmiOK);
  fmiEventInfo info{};
  EXPECT_EQ(host.api.fmiInitialize(c, fmiFalse, 0.0, &info), fmiError);
  size_t trying = host.log.size(), reducing = 0;
  for (size_t k = 0; k < host.log.size(); ++k) {
    if (host.log[k].message == "Trying homotopy" && trying == host.log.size()) trying = k;
    if (host.log[k].message == "Homotopy reducing") ++reducing;
  }
  ASSERT_LT(trying, host.log.size());
  EXPECT_GT(reducing, 5u);
  EXPECT_TRUE(host.contains("fmiInitialize: dsblock_ failed, QiErr = 1"));
}

// At a call that is no event call the failure returns at once.
TEST_F(CaldoroFmi, UnsolvableStepFailsWithoutHomotopy) {
  startSlave({{2, -0.1}});
  ASSERT_EQ(host.api.fmiSetDebugLogging(c, fmiTrue), fmiOK);
  host.clearLog();
  EXPECT_NE(host.api.fmiDoStep(c, 0.0, 0.25, fmiTrue), fmiOK);
  EXPECT_FALSE(host.has("Trying homotopy"));
  EXPECT_TRUE(host.contains("dsblock_ failed, QiErr = 1"));
}

// Loading, running and releasing the unit leaves the host's handling of
// every signal as it was.
TEST(CaldoroSignals, DispositionsUnchangedAfterARun) {
  const std::vector<std::pair<void*, int>> before = signalDispositions();
  {
    fmi1_test::Host host;
    ASSERT_TRUE(host.load(CALDORO_UNIT, CALDORO_IDENTIFIER)) << host.loadError();
    fmiComponent c = host.api.fmiInstantiateSlave("resistor", CALDORO_GUID, "", "", 0.0, fmiFalse, fmiFalse,
                                                  host.slaveCallbacks(), fmiFalse);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(host.api.fmiInitializeSlave(c, 0.0, fmiTrue, 1.0), fmiOK);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(host.api.fmiDoStep(c, 0.1 * k, 0.1, fmiTrue), fmiOK);
    EXPECT_EQ(signalDispositions(), before);
    EXPECT_EQ(host.api.fmiTerminateSlave(c), fmiOK);
    host.api.fmiFreeSlaveInstance(c);
  }
  EXPECT_EQ(signalDispositions(), before);
}

}  // namespace
