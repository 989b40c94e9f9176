/*
 * Tests the circle arithmetic and both clocks against a counter moved by hand, so no result
 * depends on the speed of the machine. The fixture installs the fake counter, starts a Clock on it
 * and removes the counter again afterwards. A test moves fakeNow with AdvanceMs and then calls the
 * function it examines. Clock values are compared with ones saved at the start of the test,
 * because ClockInit has already moved the game clock by 1 ms.
 */
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include "platform/perf_counter.h"

namespace foundation {
namespace {

// A counter driven by hand: 1,000 ticks per millisecond.
uint64_t fakeNow = 0;
// While this is false, FakeNow returns no value, like a counter that cannot be read.
bool fakeReadable = true;
std::optional<uint64_t> FakeFrequency() { return 1'000'000; }
std::optional<uint64_t> FakeNow() {
  if (!fakeReadable) return std::nullopt;
  return fakeNow;
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake state is global and outlives a test, so it is set anew each time. The source must
    // be installed before ClockInit, which reads the counter.
    fakeNow = 5'000'000'000ull;
    fakeReadable = true;
    platform::SetPerfCounterSource({FakeFrequency, FakeNow});
    ClockInit(clock);
  }
  void TearDown() override { platform::SetPerfCounterSource({nullptr, nullptr}); }

  void AdvanceMs(double ms) { fakeNow += static_cast<uint64_t>(ms * 1000); }

  Clock clock;
};

TEST(ClockArithmeticTest, TimeDiffAndTimeAddTakeTheShortWayRound) {
  // Exactly half a circle keeps its sign: 16,200,000 stays as it is, while one more turns into
  // -16,199,999.
  struct {
    int32_t a, b, diff;
  } diffs[] = {
      {100, 32'399'900, 200},       {32'399'900, 100, -200},     {16'200'000, 0, 16'200'000},
      {16'200'001, 0, -16'199'999}, {0, 16'200'001, 16'199'999}, {777, 777, 0},
  };
  for (const auto& c : diffs) EXPECT_EQ(TimeDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;

  struct {
    int32_t delta, clock, sum;
  } adds[] = {
      {-200, 100, 32'399'900},        {200, 32'399'900, 100}, {0, 0, 0},
      {3 * kClockCircle + 5, 10, 15},  // a long stall wraps more than once
      {-3 * kClockCircle - 5, 10, 5},
  };
  for (const auto& c : adds)
    EXPECT_EQ(TimeAdd(c.delta, c.clock), c.sum) << c.delta << " + " << c.clock;

  // 17,000,000 is more than half a circle and folds to -15,400,000.
  EXPECT_EQ(TimeSumSigned(16'000'000, 1'000'000), 17'000'000 - kClockCircle);
  EXPECT_EQ(TimeDiffSigned(-16'000'000, 1'000'000), -17'000'000 + kClockCircle);
  EXPECT_EQ(TimeAddSeconds(-1, 0), 32'399);
  EXPECT_EQ(TimeDiffSeconds(10, 32'390), 20);
  // 1.5 times 1.5 is 2.25 in 16.16 numbers.
  EXPECT_EQ(FixMulRound(0x18000, 0x18000), 0x24000);
}

TEST_F(ClockTest, StallAdvancesRealTimeFullyAndGameTimeClamped) {
  const int32_t real = clock.realClock;
  const int32_t game = clock.gameClock;
  AdvanceMs(5000);
  ClockUpdate(clock);
  EXPECT_EQ(TimeDiff(clock.realClock, real), 5000);
  EXPECT_EQ(TimeDiff(clock.gameClock, game), 200) << "the game never jumps more than 200 ms";

  // The clamp comes before the warp: the second stall counts as 200 ms, doubled to 400, and with
  // the 200 from before that makes 600.
  clock.timeWarp = 2 * kTimeWarpOne;
  AdvanceMs(5000);
  ClockUpdate(clock);
  EXPECT_EQ(TimeDiff(clock.gameClock, game), 600);
}

TEST_F(ClockTest, WarpZeroStandsStillButFrameDeltaIsOne) {
  clock.timeWarp = 0;
  const int32_t game = clock.gameClock;
  AdvanceMs(16);
  EXPECT_EQ(ClockFrameDelta(clock), 1);
  EXPECT_EQ(clock.gameClock, game);
}

TEST_F(ClockTest, UpdatesWithinOneMillisecondStillAdvanceAndFractionsCarry) {
  const int32_t real = clock.realClock;
  const int32_t game = clock.gameClock;
  // No tick has passed, so the elapsed time is 0. It is raised to 1 for the game clock only; the
  // real clock adds the plain 0.
  ClockUpdate(clock);
  ClockUpdate(clock);
  EXPECT_EQ(TimeDiff(clock.gameClock, game), 2) << "each update is at least 1 ms of game time";
  EXPECT_EQ(clock.realClock, real);

  // Three steps of 0.6 ms make 1.8 ms: the real clock sees 1 ms, not 0.
  for (int i = 0; i < 3; ++i) {
    // Each step is 600 ticks. The first leaves 600 over, the second makes 1,200, which gives 1 ms
    // and leaves 200, and the third leaves 800.
    AdvanceMs(0.6);
    ClockUpdate(clock);
  }
  EXPECT_EQ(TimeDiff(clock.realClock, real), 1);
  AdvanceMs(0.2);
  ClockUpdate(clock);
  EXPECT_EQ(TimeDiff(clock.realClock, real), 2) << "the carried 0.8 ms plus 0.2 ms is one more";
}

TEST_F(ClockTest, FrameDeltaMeasuresSinceTheLastCallAndForcedDeltaAppliesOnce) {
  AdvanceMs(33);
  EXPECT_EQ(ClockFrameDelta(clock), 33);
  // 1,000 is far above the 200 ms clamp, so the result also shows that a forced delta is not
  // clamped.
  SetForcedDelta(clock, 1000);
  AdvanceMs(10);
  EXPECT_EQ(ClockFrameDelta(clock), 1000);
  AdvanceMs(10);
  EXPECT_EQ(ClockFrameDelta(clock), 10) << "the forced delta is used once";
  clock.timeWarp = kTimeWarpOne / 2;
  AdvanceMs(15);
  StoreFrameDelta(clock);
  EXPECT_EQ(clock.frameDelay, 8) << "15 ms at half speed rounds to 8";
}

// A clock a test drives: the real clock goes on, the game clock moves by
// the forced deltas only, however long the real frames took.
TEST_F(ClockTest, ADrivenGameClockMovesByForcedDeltasOnly) {
  clock.driven = true;
  const int32_t real = clock.realClock;
  const int32_t game = clock.gameClock;
  AdvanceMs(150);
  ClockUpdate(clock);
  ClockUpdate(clock);
  EXPECT_EQ(clock.gameClock, game) << "a stall and a second update move nothing";
  EXPECT_EQ(TimeDiff(clock.realClock, real), 150);
  SetForcedDelta(clock, 20);
  AdvanceMs(3);
  EXPECT_EQ(ClockFrameDelta(clock), 20);
  AdvanceMs(90);
  EXPECT_EQ(ClockFrameDelta(clock), 1) << "no game time passed: the frame delta's least";
  EXPECT_EQ(TimeDiff(clock.gameClock, game), 20);
}

TEST_F(ClockTest, UnreadableCounterLeavesTheClocksStanding) {
  const Clock before = clock;
  fakeReadable = false;
  AdvanceMs(100);
  // ClockUpdate returns before it writes anything, lastCount included, so a later readable update
  // would still count these 100 ms.
  EXPECT_EQ(ClockUpdate(clock), 0);
  EXPECT_EQ(clock.gameClock, before.gameClock);
  EXPECT_EQ(CounterLow(), 0u);

  Clock uninitialised;
  EXPECT_EQ(ClockUpdate(uninitialised), 0) << "no update before ClockInit found a counter";
}

TEST_F(ClockTest, ElapsedMsFloatMeasuresSinceItsOwnLastCall) {
  // This call only moves the reference to the present count; its result is not needed.
  ElapsedMsFloat(clock);
  AdvanceMs(2.5);
  EXPECT_NEAR(static_cast<double>(ElapsedMsFloat(clock)), 2.5, 1e-9);
}

}  // namespace
}  // namespace foundation
