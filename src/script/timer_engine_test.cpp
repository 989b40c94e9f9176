/*
 * Drives the script timer engine with a counter and a game clock that move only on command, so
 * wake times can be checked to the millisecond. A fixture builds the engine on its own clock,
 * registers it as a row of the script machine and seeds the random generator. Tests queue waits
 * directly or through small script sources, advance time in frames and read results by cookie from
 * a recording row. Later tests cover callbacks that re-enter a running walk, and the saved-game
 * chunk. Several also compare the pool's free count to see that released records come back.
 */
#include "script/timer_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/random.h"
#include "platform/perf_counter.h"
#include "script/script_run_test_support.h"

namespace script {
namespace {

using foundation::kClockCircle;

// A counter that only moves when a test moves it: 1000 counts a second,
// so one count is one millisecond.
uint64_t fakeCount = 0;
const platform::PerfCounterSource kFakeCounter{
    []() -> std::optional<uint64_t> { return 1000; },
    []() -> std::optional<uint64_t> { return fakeCount; },
};

// The jitter the next timed wait of `delay` ms draws from a generator in
// this state.
int32_t NextJitter(foundation::RandomGenerator& gen, int32_t delay) {
  // The factor j bounds the jitter: draws below 0x8000 give 0..j-1. A delay of 0 has j = 1 and
  // jitter 0; 1000 has 1000 / 16 + 1 = 63 and at most 62; from 4096 up it is at most 255. Each
  // call advances the generator, so a test must call it as often as the engine draws.
  const int32_t j = delay >= 4096 ? 256 : delay / 16 + 1;
  return static_cast<int32_t>(int64_t{gen.next()} * j / 0x8000);
}

class TimerTest : public ScriptRunTest {
 public:
  static constexpr uint32_t kSeed = 4711;

  // The counter source is replaced before the engine is registered, because registering starts the
  // clock. Seeding comes last, so that a test's first timed wait takes the first draw after kSeed.
  void SetUp() override {
    ScriptRunTest::SetUp();
    fakeCount = 1'000'000;
    platform::SetPerfCounterSource(kFakeCounter);
    timers = CreateTimerEngine(&clock);
    ASSERT_NE(timers, nullptr);
    ASSERT_EQ(RegisterTimerEngine(vm, timers), 4) << "the row after the three test rows";
    foundation::SeedRandom(kSeed);
  }

  // The engine is freed before the base fixture takes down the machine it is registered with. The
  // counter source and the allocation limit are global settings that would otherwise carry over
  // into the next test.
  void TearDown() override {
    FreeTimerEngine(timers);
    platform::SetPerfCounterSource({nullptr, nullptr});
    foundation::SetMemAllocLimit(SIZE_MAX);
    ScriptRunTest::TearDown();
  }

  // One frame: the game clock moves by exactly `ms` (not 0), the timers
  // wake what is due and the woken tasks run.
  void Frame(int32_t ms) {
    foundation::SetForcedDelta(clock, ms);
    UpdateTimers(timers);
    RunAllTasks(vm);
  }

  // Frames of 1 ms until `cookie` has a result; the game ms that took, or
  // -1 when nothing came within `limit` ms.
  int32_t MsUntilResult(int32_t cookie, int32_t limit) {
    // The result is looked up before each frame, so the returned value equals the number of frames
    // run: 0 if the result was already there, 1 if the first frame delivered it.
    for (int32_t ms = 0; ms <= limit; ++ms) {
      if (ResultOf(cookie) != "none") return ms;
      Frame(1);
    }
    return -1;
  }

  // Queues a wait on behalf of the recording row 2.
  TimerWait* Wait(int32_t delay, int32_t cookie) {
    return AddTimedWait(timers, delay, caller, cookie);
  }

  foundation::Clock clock;
  TimerEngine* timers = nullptr;
};

// Even an empty story has to be loaded, since without one the waits are released and no result
// arrives.
constexpr const char* kEmptyStory = "    end\n";

TEST_F(TimerTest, TheRowListsTheFifteenNativesInOrder) {
  EXPECT_EQ(vm->engines[4].nameCount, kTiNativeCount);
  int32_t engine = 0, index = 0;
  ASSERT_TRUE(FindNative(*vm, "TI_Delay", &engine, &index));
  EXPECT_EQ(engine, 4);
  EXPECT_EQ(index, 0);
  ASSERT_TRUE(FindNative(*vm, "TI_ReadSystemClock", &engine, &index));
  EXPECT_EQ(index, 14);
  ASSERT_TRUE(FindNative(*vm, "TI_Interrupt", &engine, &index));
  EXPECT_EQ(index, 7);
  EXPECT_EQ(vm->engines[4].intResult, nullptr) << "the timer row answers nobody's waits";
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
  EXPECT_EQ(clock.timeWarp, foundation::kTimeWarpOne) << "registering starts the clock";
}

// Waits of 0, 1,000 and 5,000 ms wake in exactly the frame their jitter
// gives, never earlier, also when the wait runs across the clock's wrap.
struct WakeCase {
  const char* name;
  int32_t startClock;
  int32_t delay;
  int32_t maxJitter;
};

class WakeTest : public TimerTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeTest, WakesInTheFrameItIsDue) {
  const WakeCase& c = GetParam();
  ASSERT_TRUE(Load(kEmptyStory));
  clock.gameClock = c.startClock;
  // The local generator starts from the state that SeedRandom was given, so this draw predicts the
  // one made by the wait queued next. A draw in between would shift the two apart.
  foundation::RandomGenerator gen;
  gen.state = kSeed;
  const int32_t jitter = NextJitter(gen, c.delay);
  ASSERT_LE(jitter, c.maxJitter);

  ASSERT_NE(Wait(c.delay, 7), nullptr);
  // The slack of 300 ms exceeds the largest jitter, 255. A zero delay is woken by the first update
  // and not while it is being queued, hence the 1 ms expected below.
  const int32_t took = MsUntilResult(7, c.delay + 300);
  EXPECT_EQ(took, c.delay == 0 ? 1 : c.delay + jitter)
      << "woken in the first frame in which the game clock reached the wake time";
  EXPECT_GE(took, c.delay) << "never before its delay";
  EXPECT_EQ(ResultOf(7), "I0");
  EXPECT_EQ(timers->freeCount, kTimerPoolSize) << "the record went back to the pool";
}

// The wrap cases start just short of the 32,400,000 ms circle. From 32,399,500 a delay of 1000
// ends at 500 plus jitter, which is less than the start, so a plain comparison of clock and wake
// time would wake it too early.
INSTANTIATE_TEST_SUITE_P(
    Delays, WakeTest,
    ::testing::Values(WakeCase{"Zero", 5000, 0, 0}, WakeCase{"OneSecond", 5000, 1000, 62},
                      WakeCase{"FiveSeconds", 5000, 5000, 255},
                      WakeCase{"OneSecondAcrossTheWrap", kClockCircle - 500, 1000, 62},
                      WakeCase{"FiveSecondsAcrossTheWrap", kClockCircle - 1, 5000, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// The difference wake - clock is shifted by one circle when it is more than half a circle away:
// 600 - 32,399,500 + 32,400,000 = 1100. The last two rows sit on the boundary, where exactly half
// a circle still counts as ahead and one millisecond more as overdue.
TEST_F(TimerTest, TimeLeftIsTakenTheShortWayRound) {
  TimerWait wait{};
  struct Case {
    int32_t clock, wake, left;
  } cases[] = {
      {100, 100, 0},
      {32'399'500, 600, 1100},       // due after the wrap: not yet
      {600, 32'399'500, -1100},      // was due before the wrap: overdue
      {0, 16'200'000, 16'200'000},
      {0, 16'200'001, -16'199'999},
  };
  for (const Case& c : cases) {
    clock.gameClock = c.clock;
    wait.wakeTime = c.wake;
    EXPECT_EQ(TimerWaitTimeLeft(*timers, wait), c.left) << c.clock << " -> " << c.wake;
  }
}

// The wait at the head is not due, so the walk has to go past it: the list is in queue order, not
// sorted by wake time. Jitter cannot disturb the outcome, since the delays of 10 and 20 end after
// at most 10 and 21 ms, inside the 100 ms frame.
TEST_F(TimerTest, DueWaitsWakeInQueueOrderAndTheOthersStay) {
  ASSERT_TRUE(Load(kEmptyStory));
  std::vector<int32_t> order;
  EngineEntry row{};
  row.intResult = [](void* context, int32_t cookie, int32_t) {
    static_cast<std::vector<int32_t>*>(context)->push_back(cookie);
  };
  row.context = &order;
  const int32_t orderRow = RegisterEngine(vm, row);
  AddTimedWait(timers, 5000, orderRow, 1);
  AddTimedWait(timers, 10, orderRow, 2);
  AddTimedWait(timers, 0, orderRow, 3);
  AddTimedWait(timers, 20, orderRow, 4);
  Frame(100);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 4}));
  ASSERT_FALSE(timers->timedList.empty());
  EXPECT_EQ(reinterpret_cast<TimerWait*>(timers->timedList.head())->cookie, 1);
}

TEST_F(TimerTest, SettingTheClockDecidesWhatIsDue) {
  ASSERT_TRUE(Load(R"(
    end
.func SetClock
    room 4
    pushi 9000
    push1
    native TI_SetAbsTime
    ret
)"));
  clock.gameClock = 1000;
  Wait(5000, 1);   // due at 6000..6255
  Wait(20000, 2);  // due at 21000..21255
  // The jump to 9000 passes the first wake time but not the second. The native moves the clock and
  // clears the frame delay; the waits are looked at in the next update, at 9001.
  Call("SetClock");
  EXPECT_EQ(Result(), "I9000");
  EXPECT_EQ(clock.frameDelay, 0);
  EXPECT_EQ(ResultOf(1), "none") << "nothing wakes before the next update";
  Frame(1);
  EXPECT_EQ(ResultOf(1), "I0");
  EXPECT_EQ(ResultOf(2), "none");
}

TEST_F(TimerTest, InterruptReturnsTheTimeLeftAndLeavesOtherLists) {
  ASSERT_TRUE(Load(R"(
    end
.func OnList3
    room 4
    pushi 3
    pushi 10000
    push2
    native TI_WaitForInterrupt
    ret
.func OnList4
    room 4
    pushi 4
    pushi 10000
    push2
    native TI_WaitForInterrupt
    ret
.func Plain
    room 4
    pushi 10000
    push1
    native TI_Delay
    ret
.func Interrupt3
    room 4
    pushi 3
    push1
    native TI_Interrupt
    ret
)"));
  clock.gameClock = 100;
  Call("OnList3");
  const int32_t list3 = lastCookie;
  // The stored wake time includes the jitter, so the expected rest is derived from the record and
  // not from the delay. It lies in 10100..10355, which leaves 6000..6255 at clock 4100.
  const int32_t wake3 = reinterpret_cast<TimerWait*>(timers->timedList.head())->wakeTime;
  Call("OnList4");
  const int32_t list4 = lastCookie;
  Call("Plain");
  const int32_t plain = lastCookie;
  for (int i = 0; i < 20; ++i) Frame(200);
  ASSERT_EQ(clock.gameClock, 4100);

  Call("Interrupt3");
  EXPECT_EQ(Result(), "I0") << "the interrupting task is answered at once";
  // The interrupt has already answered the wait, but the waiting function returns that value only
  // once its task runs again.
  RunAllTasks(vm);
  const int32_t left = wake3 - 4100;
  EXPECT_GE(left, 6000);
  EXPECT_LE(left, 6255);
  EXPECT_EQ(ResultOf(list3), "I" + std::to_string(left)) << "the interrupted wait gets its time left";
  EXPECT_EQ(ResultOf(list4), "none") << "waits of list 4 are not interrupted";
  EXPECT_EQ(ResultOf(plain), "none") << "plain waits are not interruptible";
  EXPECT_EQ(CollectTimerWaits(*timers).size(), 2u);
}

TEST_F(TimerTest, AnInterruptOfADueWaitReportsZeroOrLess) {
  ASSERT_TRUE(Load(kEmptyStory));
  clock.gameClock = 1000;
  // A delay of 10 gets jitter 0, so the wait is due at 1010, and the interrupt at 2000 finds 1010
  // - 2000 = -990 ms left.
  AddInterruptWait(timers, 10, 9, caller, 5);
  clock.gameClock = 2000;  // set behind the engine's back: no update ran
  InterruptTimerWaits(timers, 9);
  const std::string result = ResultOf(5);
  ASSERT_EQ(result.substr(0, 2), "I-");
  EXPECT_LE(std::stoi(result.substr(1)), -989);
}

TEST_F(TimerTest, PoolRecordsComeFirstThenHeapRecords) {
  ASSERT_TRUE(Load(kEmptyStory));
  // Using up the pool is what forces the next wait onto the heap. The long delay keeps these waits
  // from falling due in the frame that follows.
  for (int32_t i = 0; i < kTimerPoolSize; ++i) {
    TimerWait* w = Wait(100'000, 10'000 + i);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w, &timers->pool[i]) << "the pool is handed out in storage order";
  }
  EXPECT_EQ(timers->freeCount, 0);
  TimerWait* extra = Wait(0, 1);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->flags & kTimerWaitPooled, 0) << "the 5001st wait is a heap record";
  Frame(1);
  EXPECT_EQ(ResultOf(1), "I0");
  EXPECT_EQ(timers->freeCount, 0) << "a heap record is freed, never pooled";

  // Without memory for a heap record the wait completes at once with 0.
  foundation::SetMemAllocLimit(sizeof(TimerWait) - 1);
  // The pool is still empty here, so the wait needs the heap. Null comes back although the result
  // has already been delivered; a caller must not read null as "no answer".
  EXPECT_EQ(Wait(500, 2), nullptr);
  EXPECT_EQ(ResultOf(2), "I0");
  EXPECT_EQ(AddStartWait(timers, caller, 3), nullptr);
  EXPECT_EQ(ResultOf(3), "I0");
  foundation::SetMemAllocLimit(SIZE_MAX);

  FlushTimerWaits(timers);
  EXPECT_EQ(ResultOf(10'000), "I0");
  EXPECT_EQ(ResultOf(10'000 + kTimerPoolSize - 1), "I0");
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
  EXPECT_EQ(reinterpret_cast<TimerWait*>(timers->freeList.tailPred()), &timers->pool[kTimerPoolSize - 1])
      << "released records return to the tail of the free list";
}

TEST_F(TimerTest, FlushWakesEveryWaitingTaskWithZero) {
  // Each function adds its own constant to the native's result, so I5, I6 and I7 show both that
  // the native returned 0 and that the task continued behind the call.
  ASSERT_TRUE(Load(R"(
    end
.func Long
    room 4
    pushi 100000
    push1
    native TI_Delay
    pushi 5
    add
    ret
.func Start
    room 4
    push0
    native TI_WaitForStart
    pushi 6
    add
    ret
.func Interruptible
    room 4
    pushi 2
    pushi 100000
    push2
    native TI_WaitForInterrupt
    pushi 7
    add
    ret
)"));
  Call("Long");
  const int32_t a = lastCookie;
  Call("Start");
  const int32_t b = lastCookie;
  Call("Interruptible");
  const int32_t c = lastCookie;
  EXPECT_EQ(foundation::HashCount(vm->tasks), 3u);
  FlushTimerWaits(timers);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(a), "I5");
  EXPECT_EQ(ResultOf(b), "I6");
  EXPECT_EQ(ResultOf(c), "I7");
  EXPECT_TRUE(timers->timedList.empty());
  EXPECT_TRUE(timers->startList.empty());
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
}

TEST_F(TimerTest, FreeReleasesWithoutWaking) {
  ASSERT_TRUE(Load(kEmptyStory));
  Wait(10, 1);
  AddStartWait(timers, caller, 2);
  FreeTimerWaits(timers);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
}

TEST_F(TimerTest, NothingIsDeliveredWithoutAStory) {
  Wait(0, 1);
  AddStartWait(timers, caller, 2);
  Frame(5);
  EXPECT_TRUE(results.empty()) << "no story loaded: waits are released without a call";
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
}

// Each case calls one native with constant arguments (script order) and
// expects its immediate or next-frame result.
struct NativeCase {
  const char* name;
  const char* native;
  std::vector<int32_t> args;
  std::string expected;
};

class NativeTest : public TimerTest, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(NativeTest, Answers) {
  const NativeCase& c = GetParam();
  std::string source = "    end\n.func F\n    room 8\n";
  // The last argument is pushed first and the count goes on top: {1, 500} becomes pushi 500, pushi
  // 1, pushi 2.
  for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) {
    source += "    pushi " + std::to_string(*it) + "\n";
  }
  source += "    pushi " + std::to_string(c.args.size()) + "\n    native " + c.native +
            "\n    ret\n";
  ASSERT_TRUE(Load(source));
  clock.gameClock = 32'399'900;
  clock.realClock = 1234;
  clock.frameDelay = 17;
  Call("F");
  // Natives that answer at once skip the loop. The longest wait in the list, 1 s and 500 ms, takes
  // at most 1500 + 93 ms, which 2000 frames cover.
  for (int i = 0; i < 2000 && Result() == "none"; ++i) Frame(1);
  EXPECT_EQ(Result(), c.expected);
}

// Several times lie around the wrap at 32,400,000. CmpTime takes the second argument from the
// first the short way round: 100 - 32,399,900 + 32,400,000 = 200. AddTime folds its sum:
// 32,399,900 + 200 - 32,400,000 = 100. GetWarp still reads 65536 after SetWarp because each case
// gets a new fixture.
INSTANTIATE_TEST_SUITE_P(
    Natives, NativeTest,
    ::testing::Values(
        NativeCase{"GetAbsTime", "TI_GetAbsTime", {}, "I32399900"},
        NativeCase{"CmpTimeAcrossTheWrap", "TI_CmpTime", {100, 32'399'900}, "I200"},
        NativeCase{"CmpTimeBack", "TI_CmpTime", {32'399'900, 100}, "I-200"},
        NativeCase{"AddTimeWraps", "TI_AddTime", {32'399'900, 200}, "I100"},
        NativeCase{"AddTimeBack", "TI_AddTime", {100, -200}, "I32399900"},
        NativeCase{"LastFrameDelay", "TI_GetLastFrameDelay", {}, "I17"},
        NativeCase{"SetWarp", "TI_SetTimeWarpFactor", {0x20000}, "I1"},
        NativeCase{"GetWarp", "TI_GetTimeWarpFactor", {}, "I65536"},
        NativeCase{"RealTime", "TI_GetRealTime", {}, "I1234"},
        NativeCase{"SetAbsTime", "TI_SetAbsTime", {777}, "I777"},
        NativeCase{"SetAbsTimeIsKeptOnTheCircle", "TI_SetAbsTime", {-5}, "I32399995"},
        NativeCase{"Delay", "TI_Delay", {10}, "I0"},
        NativeCase{"DelaySecondsAndMs", "TI_Delay", {1, 500}, "I0"},
        NativeCase{"DelayRandom", "TI_DelayRandom", {10, 20}, "I0"},
        NativeCase{"WaitForStart", "TI_WaitForStart", {}, "I0"},
        NativeCase{"WaitForInterruptRunsOut", "TI_WaitForInterrupt", {30, 1}, "I0"},
        NativeCase{"WaitRandomForInterrupt", "TI_WaitRandomForInterrupt", {30, 10, 1}, "I0"},
        NativeCase{"Interrupt", "TI_Interrupt", {1}, "I0"},
        NativeCase{"IndexBeyondTheTable", "4:99", {}, "I0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, DelayCountsSecondsAndMilliseconds) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    pushi 500
    pushi 1
    push2
    native TI_Delay
    ret
)"));
  foundation::RandomGenerator gen;
  gen.state = kSeed;
  // A single draw on the combined delay, 1 * 1000 + 500, is predicted; separate draws for the two
  // arguments would not match.
  const int32_t jitter = NextJitter(gen, 1500);
  Call("F");
  EXPECT_EQ(MsUntilResult(lastCookie, 2000), 1500 + jitter);
}

TEST_F(TimerTest, WaitForStartWakesAtTheNextUpdate) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    push0
    native TI_WaitForStart
    ret
)"));
  Call("F");
  RunAllTasks(vm);
  EXPECT_EQ(Result(), "none");
  Frame(1);
  EXPECT_EQ(Result(), "I0");
}

TEST_F(TimerTest, UpdateAdvancesTheClockAndStoresTheFrameDelay) {
  // No delta is forced here, so the counter drives the clock: 40 counts are 40 ms. A warp of
  // 0x20000 is twice the normal 65536 and turns 30 counts into 60 ms of game time.
  clock.gameClock = 1000;
  clock.frameDeltaRef = 1000;
  fakeCount += 40;
  UpdateTimers(timers);
  EXPECT_EQ(clock.gameClock, 1040);
  EXPECT_EQ(clock.frameDelay, 40);
  clock.timeWarp = 0x20000;
  fakeCount += 30;
  UpdateTimers(timers);
  EXPECT_EQ(clock.frameDelay, 60) << "the frame delay is game time";
}

TEST_F(TimerTest, ReadSystemClockAdvancesTheRealClock) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    push0
    native TI_ReadSystemClock
    ret
)"));
  const int32_t before = clock.realClock;
  fakeCount += 250;
  Call("F");
  EXPECT_EQ(Result(), "I" + std::to_string(before + 250));
}

// Callbacks that re-enter the engine while a walk is waking waits.
struct Reentry {
  TimerEngine* timers = nullptr;
  int32_t row = 0;
  int mode = 0;  // 1: flush, 2: queue a due wait, 3: interrupt list 1
  std::vector<int32_t> woken;
};

// Waking a wait hands control to a callback in the middle of the list walk, so the walk cannot
// rely on a neighbour it remembered before the call. The three parts let the callback remove, add
// and interrupt waits, and check that each cookie is delivered exactly once.
TEST_F(TimerTest, CallbacksMayReenterTheEngine) {
  ASSERT_TRUE(Load(kEmptyStory));
  Reentry reentry;
  reentry.timers = timers;
  EngineEntry row{};
  row.intResult = [](void* context, int32_t cookie, int32_t) {
    auto* r = static_cast<Reentry*>(context);
    r->woken.push_back(cookie);
    if (r->mode == 1) FlushTimerWaits(r->timers);
    if (r->mode == 2) AddTimedWait(r->timers, -100, r->row, cookie + 100);
    if (r->mode == 3) InterruptTimerWaits(r->timers, 1);
  };
  row.context = &reentry;
  reentry.row = RegisterEngine(vm, row);

  // A flush from the first callback takes the wait the walk would visit
  // next.
  reentry.mode = 1;
  AddTimedWait(timers, 0, reentry.row, 1);
  // This wait is far from due, so cookie 2 can reach the list in this frame only through the
  // flush.
  AddInterruptWait(timers, 100'000, 1, reentry.row, 2);
  AddTimedWait(timers, 0, reentry.row, 3);
  Frame(1);
  EXPECT_EQ(reentry.woken, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);

  // A wait queued by a callback waits for the next update, so a callback
  // that always queues one cannot keep an update going.
  reentry.woken.clear();
  reentry.mode = 2;
  AddTimedWait(timers, 0, reentry.row, 1);
  Frame(1);
  EXPECT_EQ(reentry.woken, (std::vector<int32_t>{1}));
  Frame(1);
  EXPECT_EQ(reentry.woken, (std::vector<int32_t>{1, 101}));
  // The callback for 101 has queued 201, which is still waiting. Mode 0 is set before the flush so
  // that waking 201 does not queue 301, and the list is cleared afterwards because 201 is recorded
  // too.
  reentry.mode = 0;
  FlushTimerWaits(timers);

  // An interrupt from a callback wakes the next wait of the walk.
  reentry.woken.clear();
  reentry.mode = 3;
  AddTimedWait(timers, 0, reentry.row, 1);
  // Wait 2 is both due and on list 1. The interrupt wakes it from inside the callback for 1, and
  // the outer walk must then go on to 3 without delivering 2 again.
  AddInterruptWait(timers, 0, 1, reentry.row, 2);
  AddTimedWait(timers, 0, reentry.row, 3);
  Frame(1);
  reentry.mode = 0;
  EXPECT_EQ(reentry.woken, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
}

// The saved-game chunk.

std::vector<uint8_t> Chunk(std::initializer_list<uint32_t> words, const char* tag = "TIME") {
  // The words behind the tag are the wait count and then five for each record: engine, flags,
  // cookie, wake time and interrupt list, written big-endian.
  std::vector<uint8_t> bytes(tag, tag + 4);
  foundation::ByteWriter out(bytes);
  for (uint32_t w : words) out.be32(w);
  return bytes;
}

TEST_F(TimerTest, ChunkRoundTrip) {
  clock.gameClock = 123;
  Wait(1000, 41);
  AddInterruptWait(timers, 2000, 6, caller, 42);
  AddStartWait(timers, caller, 43);  // the start list is not saved
  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  WriteTimerChunk(*timers, out);
  ASSERT_EQ(bytes.size(), 8u + 2 * 20u);

  TimerEngine* other = CreateTimerEngine(&clock);
  ASSERT_NE(other, nullptr);
  foundation::ByteReader in(bytes);
  ASSERT_TRUE(LoadTimerChunk(other, in, vm->engineCount)) << in.failField();
  EXPECT_EQ(in.remaining(), 0u);
  const auto a = CollectTimerWaits(*timers);
  const auto b = CollectTimerWaits(*other);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a[i].engine, b[i].engine);
    EXPECT_EQ(a[i].flags, b[i].flags);
    EXPECT_EQ(a[i].cookie, b[i].cookie);
    EXPECT_EQ(a[i].wakeTime, b[i].wakeTime);
    EXPECT_EQ(a[i].interruptList, b[i].interruptList);
  }
  EXPECT_EQ(b[1].flags, kTimerWaitPooled | kTimerWaitInterruptible);
  EXPECT_EQ(b[1].interruptList, 6);
  FreeTimerEngine(other);
}

TEST_F(TimerTest, ARestoredWaitWakesItsTask) {
  ASSERT_TRUE(Load(kEmptyStory));
  clock.gameClock = 500;
  // One record: row 2, cookie 77, wake time 600. A restored wake time gets no new jitter, so the
  // wait is still asleep at 550 and wakes at exactly 600.
  const auto bytes = Chunk({1, 2, 0x0002, 77, 600, 0});
  foundation::ByteReader in(bytes);
  ASSERT_TRUE(LoadTimerChunk(timers, in, vm->engineCount));
  Frame(50);
  EXPECT_EQ(ResultOf(77), "none");
  Frame(50);
  EXPECT_EQ(ResultOf(77), "I0");
}

TEST_F(TimerTest, RestoredFlagsKeepTheRecordsOwnPoolBit) {
  for (int32_t i = 0; i < kTimerPoolSize; ++i) Wait(100'000, i);
  ASSERT_EQ(RestoreTimerWait(timers, TimerWaitRecord{2, 0x0006, 9, 10, 1}), 1);
  const auto waits = CollectTimerWaits(*timers);
  EXPECT_EQ(waits.back().flags, kTimerWaitInterruptible)
      << "a heap record must not claim the pool bit from the file";
  FreeTimerWaits(timers);
  // If the heap record had been released into the pool, the count would now be one above the pool
  // size.
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);

  ASSERT_EQ(RestoreTimerWait(timers, TimerWaitRecord{2, 0x0000, 9, 10, 1}), 1);
  EXPECT_EQ(CollectTimerWaits(*timers)[0].flags, kTimerWaitPooled)
      << "a pool record keeps its pool bit";
}

TEST_F(TimerTest, RestoredWakeTimesAreFoldedOntoTheCircle) {
  const auto bytes = Chunk({1, 2, 0, 1, 40'000'000, 0});
  foundation::ByteReader in(bytes);
  ASSERT_TRUE(LoadTimerChunk(timers, in, vm->engineCount));
  EXPECT_EQ(CollectTimerWaits(*timers)[0].wakeTime, 40'000'000 - kClockCircle);
}

struct BadChunk {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* field;
};

class BadChunkTest : public TimerTest, public ::testing::WithParamInterface<BadChunk> {};

TEST_P(BadChunkTest, IsRefusedWithNothingRestored) {
  const BadChunk& c = GetParam();
  foundation::ByteReader in(c.bytes);
  EXPECT_FALSE(LoadTimerChunk(timers, in, 5)) << "five rows registered: 1..4 may wait";
  EXPECT_STREQ(in.failField(), c.field);
  // Refusal is all or nothing: in SecondRecordBad the first record is valid, yet neither the list
  // nor the pool may show a trace of it.
  EXPECT_TRUE(timers->timedList.empty());
  EXPECT_EQ(timers->freeCount, kTimerPoolSize);
}

// CountBeyondTheBytes announces two records, 40 bytes, where only 20 follow, so the count itself
// is refused. In NegativeLowHalf the low 16 bits, 0xFFFF, are out of range whether read as -1 or
// as 65535.
INSTANTIATE_TEST_SUITE_P(
    Chunks, BadChunkTest,
    ::testing::Values(
        BadChunk{"WrongTag", Chunk({0}, "TIMX"), "tag"},
        BadChunk{"NoCount", Chunk({}), "timer wait count"},
        BadChunk{"CountBeyondTheBytes", Chunk({2, 1, 0, 1, 0, 0}), "timer wait count"},
        BadChunk{"HugeCount", Chunk({0xFFFFFFFF, 1, 0, 1, 0, 0}), "timer wait count"},
        BadChunk{"EngineZero", Chunk({1, 0, 0, 1, 0, 0}), "timer wait engine"},
        BadChunk{"NegativeEngine", Chunk({1, 0xFFFFFFFF, 0, 1, 0, 0}), "timer wait engine"},
        BadChunk{"NegativeLowHalf", Chunk({1, 0x0000FFFF, 0, 1, 0, 0}), "timer wait engine"},
        BadChunk{"EngineNotRegistered", Chunk({1, 5, 0, 1, 0, 0}), "timer wait engine"},
        BadChunk{"SecondRecordBad", Chunk({2, 1, 0, 1, 0, 0, 7, 0, 1, 0, 0}),
                 "timer wait engine"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, TheEngineWordIsItsLow16Bits) {
  // The upper half is dropped and 4 remains, the highest row that a count of 5 allows. Taken
  // whole, the word would be 65540 and refused.
  const auto bytes = Chunk({1, 0x00010004, 0, 1, 0, 0});
  foundation::ByteReader in(bytes);
  ASSERT_TRUE(LoadTimerChunk(timers, in, 5));
  EXPECT_EQ(CollectTimerWaits(*timers)[0].engine, 4);
}

}  // namespace
}  // namespace script
