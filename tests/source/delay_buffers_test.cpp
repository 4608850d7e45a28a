// Delay buffers: the table limit, sizing, the initial profiles, insertion at
// the moving ends, interpolation and release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delay_buffers.h"
#include "model_messages.h"

namespace {

// Collects texts across calls. Tests that provoke several errors clear it in between, so that an
// earlier message cannot satisfy a later check.
std::vector<std::string> gMessages;

}  // namespace

// The unit's bridge to the host logger; here it records the texts.
extern "C" void fmiModelMessage(const char* text, int /*immediate*/, int /*kind*/) { gMessages.push_back(text); }

namespace {

// sawMessage compares whole strings, so the line breaks and the limit of 2000 are part of the
// expectation.
const char* const kTooMany = "The maximum number of delays (= 2000) is reached.\nNo more delay memory is available\n";

// Runs fn under a model-error trap; true when a model error was raised.
template <typename F>
bool raises(F fn) {
  // A lambda without captures converts to the plain function pointer that RunTrapped takes. The
  // callable itself travels through the context pointer, which stays valid because fn outlives the
  // call.
  return RunTrapped([](void* context) { (*static_cast<F*>(context))(); }, &fn) != 0;
}

bool sawMessage(const std::string& text) {
  for (const std::string& m : gMessages)
    if (m == text) return true;
  return false;
}

// Head and tail both count as used slots. Adding Buffersize keeps the remainder from going
// negative after a wrap: head 99, tail 13 and size 100 give (13 - 99 + 100) % 100 + 1 = 15 points.
int pointCount(const DelayBuffer& d) { return (d.tail - d.head + d.Buffersize) % d.Buffersize + 1; }

// Returns the positions in order from head to tail, following the wrap at the end of the ring.
std::vector<double> profile(const DelayBuffer& d) {
  std::vector<double> times;
  for (int k = 0, slot = d.head; k < pointCount(d); ++k, slot = (slot + 1) % d.Buffersize)
    times.push_back(d.times[slot]);
  return times;
}

class DelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buffer table is shared by the whole process, so a buffer left behind would shift the
    // indices that the tests expect to start at 0.
    DelayFreeAll();
    gMessages.clear();
  }
  void TearDown() override { DelayFreeAll(); }
};

TEST_F(DelayTest, TableHolds2000BuffersAgainAfterRelease) {
  // The second round proves that release gives back the full capacity and that numbering starts at
  // 0 again.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kMaxDelayBuffers; ++k) ASSERT_EQ(static_cast<double>(k), DelayCreate(1.0, 3.0, 0.0, 0.0));
    gMessages.clear();
    EXPECT_TRUE(raises([] { DelayCreate(1.0, 3.0, 0.0, 0.0); }));
    EXPECT_TRUE(sawMessage(kTooMany));
    // The refused creation must not count, or the table would claim an entry it does not have.
    EXPECT_EQ(kMaxDelayBuffers, DelayCount());
    DelayFreeAll();
    EXPECT_EQ(0, DelayCount());
    EXPECT_EQ(nullptr, DelayTable()[0].times);
  }
}

TEST_F(DelayTest, CreateSizesTheRingAndHoldsAConstantHistory) {
  const int k = static_cast<int>(DelayCreate(-2.0, 99.95, 5.0, 7.5));
  const DelayBuffer& d = DelayTable()[k];
  // The size is raised by 0.1 and then truncated: 99.95 + 0.1 = 100.05 gives 100 slots.
  EXPECT_EQ(100, d.Buffersize);
  EXPECT_EQ(-2.0, d.maxDelay);
  EXPECT_EQ(0, d.head);
  EXPECT_EQ(1, d.readPosition);
  EXPECT_EQ(1, d.tail);
  // The older point lies at -999997, far before the start. With 7.5 at both points, interpolating
  // anywhere between them yields the constant history.
  EXPECT_EQ(5.0 - 2.0 - 1e6, d.times[0]);
  EXPECT_EQ(5.0, d.times[1]);
  EXPECT_EQ(7.5, d.values[0]);
  EXPECT_EQ(7.5, d.values[1]);
}

TEST_F(DelayTest, BuffersTooSmallForTheirInitialPointsAreRefused) {
  struct Case {
    const char* label;
    bool spatial;
    double size;
    std::string message;
  };
  // Both sizes fall just short after 0.1 is added: 1.95 truncates to 1 slot and 3.95 to 3.
  for (const Case& c : {Case{"delay", false, 1.85, "A delay buffer needs at least 2 entries (size = 1.85).\n"},
                        Case{"spatial", true, 3.85,
                             "A spatial distribution needs a buffer of at least 4 entries (size = 3.85).\n"}}) {
    gMessages.clear();
    EXPECT_TRUE(raises([&] {
      if (c.spatial)
        SpatialCreate(c.size, 0.0, 1.0);
      else
        DelayCreate(1.0, c.size, 0.0, 1.0);
    })) << c.label;
    EXPECT_TRUE(sawMessage(c.message)) << c.label;
    EXPECT_EQ(0, DelayCount()) << c.label;
  }
  EXPECT_EQ(0.0, DelayCreate(1.0, 1.9, 0.0, 1.0));  // 1.9 + 0.1 gives 2 slots
  EXPECT_EQ(1, SpatialCreate(3.9, 0.0, 1.0));
  // With exactly 4 slots only the end points and their close neighbours fit, so the tail is slot 3
  // and there are no interior points.
  EXPECT_EQ(3, DelayTable()[1].tail);
}

TEST_F(DelayTest, SpatialCreateLaysOutTheUnitWindow) {
  const int k = SpatialCreate(100.0, 2.0, 3.0);
  const DelayBuffer& d = DelayTable()[k];
  // Fourteen points are laid out: both ends, a neighbour 1e-9 inside each end, and ten cell
  // midpoints from 2.05 to 2.95.
  ASSERT_EQ(13, d.tail);
  EXPECT_EQ(0, d.head);
  EXPECT_EQ(1, d.readPosition);
  std::vector<double> expected = {2.0, 2.0 + 1e-9};
  for (int j = 0; j < 10; ++j) expected.push_back(2.0 + (j + 0.5) / 10);
  expected.push_back(3.0 - 1e-9);
  expected.push_back(3.0);
  EXPECT_EQ(expected, profile(d));
  for (int slot = 0; slot <= 13; ++slot) EXPECT_EQ(3.0, d.values[slot]);
  EXPECT_NEAR(2.05, d.times[2], 1e-15);
  EXPECT_NEAR(2.95, d.times[11], 1e-15);
}

// Wraps the vectors without copying them, so both must outlive the returned array and must not be
// resized while it is in use.
RealArray vectorOf(std::vector<int32_t>& dims, std::vector<double>& data) {
  return RealArray{static_cast<int32_t>(dims.size()), dims.data(), data.data()};
}

TEST_F(DelayTest, InitialProfileIsReadAtBothEndsAndInBetween) {
  std::vector<int32_t> dims = {2};
  std::vector<double> points = {0.0, 1.0};
  std::vector<double> values = {2.0, 4.0};
  RealArray p = vectorOf(dims, points);
  RealArray v = vectorOf(dims, values);
  const int k = SpatialInit(100, 0.0, 0, &p, &v);

  struct Read {
    double s;
    int positiveVelocity;
    double out0;
    double out1;
  };
  // in0 = -1 and in1 = -2 come back unchanged on the side not read.
  for (const Read& r : {Read{0.0, 1, -1.0, 4.0}, Read{0.0, 0, 2.0, -2.0}, Read{0.25, 0, 2.5, -2.0},
                        Read{-0.5, 1, -1.0, 3.0}, Read{-3.0, 0, 2.0, -2.0}, Read{2.5, 1, -1.0, 4.0}}) {
    double out0 = 0.0, out1 = 0.0;
    // Positive velocity reads out1 at s + 1, otherwise out0 is read at s. The profile is 2 + 2 *
    // position, so s = -0.5 reads position 0.5 and gives 3.0. Positions outside 0 to 1 take the
    // nearest end value: s = 2.5 gives 4.0.
    SpatialRead(-1.0, -2.0, r.s, r.positiveVelocity, k, &out0, &out1);
    EXPECT_DOUBLE_EQ(r.out0, out0) << "s = " << r.s << " velocity " << r.positiveVelocity;
    EXPECT_DOUBLE_EQ(r.out1, out1) << "s = " << r.s << " velocity " << r.positiveVelocity;
  }
}

TEST_F(DelayTest, SpatialInitRefusesMismatchedVectors) {
  std::vector<int32_t> twoDims = {2};
  std::vector<int32_t> threeDims = {3};
  std::vector<double> points = {0.0, 0.5, 1.0};
  std::vector<double> values = {1.0, 2.0, 3.0};
  RealArray p = vectorOf(twoDims, points);
  RealArray v = vectorOf(threeDims, values);
  EXPECT_TRUE(raises([&] { SpatialInit(100, 0.0, 0, &p, &v); }));
  EXPECT_TRUE(sawMessage("initialPoints.dims[0]==initialValues.dims[0]"));
  EXPECT_TRUE(sawMessage("Initial Points and Values should have size"));
  // A refused profile must not use up a table entry.
  EXPECT_EQ(0, DelayCount());
}

TEST_F(DelayTest, MovingEndAddsAPointOnlyAfterTravellingFarEnough) {
  const int k = SpatialCreate(100.0, 0.0, 1.0);  // threshold 0.7 / 100
  const DelayBuffer& d = DelayTable()[k];
  const int initial = pointCount(d);
  for (double s : {-0.001, -0.003, -0.006}) {
    SpatialPut(5.0, 0.0, s, 1, k);
    // Short moves shift the head point and overwrite its value instead of adding one, which keeps
    // small steps from filling the ring.
    EXPECT_EQ(initial, pointCount(d));
    EXPECT_EQ(s, d.times[d.head]);
    EXPECT_EQ(5.0, d.values[d.head]);
  }
  SpatialPut(6.0, 0.0, -0.01, 1, k);
  // The last move alone is only 0.004, below the threshold of 0.007. The point is added because
  // the distance counts from the fixed point behind the head, not from the previous call.
  EXPECT_EQ(initial + 1, pointCount(d));
  // The head was in slot 0, so the new point wraps to the last slot of the ring.
  EXPECT_EQ(99, d.head);
  EXPECT_EQ(-0.01, d.times[d.head]);

  // The tail end mirrors it: points beyond s + 1 are trimmed, a far one appended.
  SpatialPut(0.0, 7.0, 0.003, 0, k);
  EXPECT_EQ(initial + 1, pointCount(d));
  EXPECT_DOUBLE_EQ(1.003, d.times[d.tail]);
  // The window end is now 1.02, more than 0.007 beyond the initial end at 1.0, so this time a
  // point is appended.
  SpatialPut(0.0, 8.0, 0.02, 0, k);
  EXPECT_EQ(initial + 2, pointCount(d));
  EXPECT_DOUBLE_EQ(1.02, d.times[d.tail]);
  EXPECT_EQ(8.0, d.values[d.tail]);
}

TEST_F(DelayTest, FullRingDropsThePointAtTheFarEnd) {
  const int k = SpatialCreate(10.0, 0.0, 1.0);  // 10 slots, 5 in use
  const DelayBuffer& d = DelayTable()[k];
  for (int step = 1; step <= 30; ++step) {
    double out0 = 0.0, out1 = 0.0;
    // The value put in at the head is the step number and its position is -0.1 times that number,
    // so a later read reveals which points survived.
    SpatialStep(static_cast<double>(step), 0.0, -0.1 * step, 1, k, &out0, &out1);
    ASSERT_LE(pointCount(d), 10);
    const std::vector<double> times = profile(d);
    // Positions must stay strictly increasing even while old points are dropped, since
    // interpolation divides by the distance between neighbours.
    for (size_t j = 1; j < times.size(); ++j) ASSERT_LT(times[j - 1], times[j]) << "step " << step;
    EXPECT_EQ(static_cast<double>(step), d.values[d.head]);
  }
  EXPECT_EQ(10, pointCount(d));
  double out0 = 0.0, out1 = 0.0;
  SpatialRead(0.0, 0.0, -3.55, 1, k, &out0, &out1);  // window end -2.55, between the points of steps 26 and 25
  // Steps 25 and 26 left their values at -2.5 and -2.6, and -2.55 lies halfway between them.
  EXPECT_NEAR(25.5, out1, 1e-9);
}

TEST_F(DelayTest, ReleasedOrUnknownBuffersPassTheirInputsThrough) {
  const int k = SpatialCreate(100.0, 0.0, 1.0);
  // The record pointer may be null; the result is then available only as the return value. The
  // input 3.0 passes through on the entry side, and the initial value 1.0 leaves at the far end.
  SpatialOutputs out = SpatialDistribution(nullptr, k, 3.0, 4.0, 0.0, 1);
  EXPECT_EQ(3.0, out.out0);
  EXPECT_EQ(1.0, out.out1);
  DelayFreeAll();
  // The three indices are a released buffer, a negative one and the first one past the end of the
  // table.
  for (int buffer : {k, -1, static_cast<int>(kMaxDelayBuffers)}) {
    SpatialOutputs record = {0.0, 0.0};
    out = SpatialDistribution(&record, buffer, 3.0, 4.0, 0.5, 1);
    EXPECT_EQ(3.0, out.out0);
    EXPECT_EQ(4.0, out.out1);
    EXPECT_EQ(4.0, record.out1);
  }
}

}  // namespace
