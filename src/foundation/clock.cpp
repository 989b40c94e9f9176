/*
 * Moves the two clocks of a Clock record by the platform's performance counter and does the
 * arithmetic on the circle they run on. ClockUpdate turns counter ticks into whole milliseconds
 * and advances both clocks; ClockFrameDelta calls it and measures the game time since its own
 * previous call. ClockInit has to run first, because ClockUpdate returns at once while ticksPerMs
 * is 0. ElapsedMsFloat keeps a separate reference count, so calling it does not disturb the
 * clocks.
 */
#include "foundation/clock.h"

#include "platform/perf_counter.h"

namespace foundation {
namespace {

// Folds once at most, so the result is within half a circle only if value is within one and a half
// circles of zero. The 64-bit parameter keeps the callers' sums from overflowing.
int32_t Fold(int64_t value, int32_t circle, int32_t half) {
  if (value < -half) value += circle;
  if (value > half) value -= circle;
  return static_cast<int32_t>(value);
}

}  // namespace

int ClockInit(Clock& clock) {
  clock.timeWarp = kTimeWarpOne;
  auto frequency = platform::PerfCounterFrequency();
  auto now = platform::PerfCounterNow();
  // Below 1,000 ticks a second the division would give 0, which stands for no counter.
  if (frequency && now && *frequency >= 1000) {
    clock.ticksPerMs = static_cast<uint32_t>(*frequency / 1000);
    clock.lastCount = *now;
    clock.floatCount = *now;
    // The result is dropped; the call is made to set frameDeltaRef, from which the first frame is
    // measured.
    ClockFrameDelta(clock);
  }
  return 1;
}

int32_t ClockUpdate(Clock& clock) {
  if (clock.ticksPerMs == 0) return 0;
  auto now = platform::PerfCounterNow();
  if (!now) return 0;

  const uint64_t ticks = *now - clock.lastCount;
  const uint64_t wholeMs = ticks / clock.ticksPerMs;
  // Keep the fraction of a millisecond for the next update.
  clock.lastCount = *now - ticks % clock.ticksPerMs;
  // Only the low 32 bits are kept, so a very long gap can come out negative. The wrap in TimeAdd
  // and the lower clamp below both cope with that.
  const auto elapsed = static_cast<int32_t>(static_cast<uint32_t>(wholeMs));

  clock.realClock = TimeAdd(elapsed, clock.realClock);

  int32_t gameDelta;
  // A forced delta passes by both the clamp and the time warp. It is tested before driven, since
  // it is all that moves a driven clock.
  if (clock.forcedDelta != 0) {
    gameDelta = clock.forcedDelta;
    clock.forcedDelta = 0;
  } else if (clock.driven) {
    gameDelta = 0;
  } else {
    const int32_t clamped = elapsed <= 0 ? 1 : (elapsed > 200 ? 200 : elapsed);
    // Adding 0x8000 rounds to the nearest millisecond: 15 ms at warp 0x8000 is 491,520 + 32,768 =
    // 524,288, and shifted by 16 bits that is 8.
    gameDelta = static_cast<int32_t>((int64_t{clamped} * clock.timeWarp + 0x8000) >> 16);
  }
  clock.gameClock = TimeAdd(gameDelta, clock.gameClock);
  return clock.realClock;
}

int32_t ClockFrameDelta(Clock& clock) {
  ClockUpdate(clock);
  const int32_t d = TimeDiff(clock.gameClock, clock.frameDeltaRef);
  clock.frameDeltaRef = clock.gameClock;
  return (d >= 1 && d <= 32'767) ? d : 1;
}

void StoreFrameDelta(Clock& clock) { clock.frameDelay = ClockFrameDelta(clock); }

void SetForcedDelta(Clock& clock, int32_t ms) { clock.forcedDelta = ms; }

int32_t GetRealClock(const Clock& clock) { return clock.realClock; }

int32_t TimeDiff(int32_t a, int32_t b) {
  int64_t d = int64_t{a} - b;
  // For a = 100 and b = 32,399,900 the plain difference is -32,399,800; one circle added gives
  // 200, the short way over the wrap.
  if (a < b && -d > kClockHalfCircle) d += kClockCircle;
  if (a > b && d > kClockHalfCircle) d -= kClockCircle;
  return static_cast<int32_t>(d);
}

int32_t TimeAdd(int32_t delta, int32_t clock) {
  // A true modulo: a long blocked pump can hand in a delta of many circles.
  int64_t t = (int64_t{clock} + delta) % kClockCircle;
  // The remainder takes the sign of the sum: 100 - 200 leaves -100, which becomes 32,399,900.
  if (t < 0) t += kClockCircle;
  return static_cast<int32_t>(t);
}

int32_t TimeSumSigned(int32_t a, int32_t b) {
  return Fold(int64_t{a} + b, kClockCircle, kClockHalfCircle);
}

int32_t TimeDiffSigned(int32_t a, int32_t b) {
  return Fold(int64_t{a} - b, kClockCircle, kClockHalfCircle);
}

int16_t TimeAddSeconds(int32_t delta, int16_t clock) {
  int64_t t = (int64_t{clock} + delta) % kClockCircleSeconds;
  if (t < 0) t += kClockCircleSeconds;
  return static_cast<int16_t>(t);
}

int16_t TimeDiffSeconds(int16_t a, int16_t b) {
  int32_t d = int32_t{a} - b;
  if (a < b && -d > kClockHalfCircleSeconds) d += kClockCircleSeconds;
  if (a > b && d > kClockHalfCircleSeconds) d -= kClockCircleSeconds;
  return static_cast<int16_t>(d);
}

uint32_t CounterLow() {
  auto now = platform::PerfCounterNow();
  return now ? static_cast<uint32_t>(*now) : 0;
}

long double ElapsedMsFloat(Clock& clock) {
  auto now = platform::PerfCounterNow();
  auto frequency = platform::PerfCounterFrequency();
  if (!now || !frequency || *frequency == 0) return 0.0L;
  const long double ms =
      static_cast<long double>(*now - clock.floatCount) * 1000.0L / static_cast<long double>(*frequency);
  clock.floatCount = *now;
  return ms;
}

void SleepMs(uint32_t ms) { platform::SleepMilliseconds(ms); }

}  // namespace foundation
