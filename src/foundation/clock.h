#pragma once
// The real and game millisecond clocks. Both run on a circle of
// 32,400,000 ms (nine hours); differences are taken the shorter way round.
// The game clock advances by the real elapsed time, clamped to 1..200 ms so
// that a stall never makes the game jump, times the 16.16 time warp.

#include <cstdint>

#include "foundation/fixed_math.h"

namespace foundation {

inline constexpr int32_t kClockCircle = 32'400'000;
inline constexpr int32_t kClockHalfCircle = 16'200'000;
inline constexpr int32_t kClockCircleSeconds = 32'400;
inline constexpr int32_t kClockHalfCircleSeconds = 16'200;
inline constexpr int32_t kTimeWarpOne = 0x10000;

// Clock fields of the configuration record and the clock's own state.
struct Clock {
  int32_t realClock = 0;          // ms, 0..32,399,999
  int32_t gameClock = 0;          // ms, 0..32,399,999
  int32_t timeWarp = kTimeWarpOne;  // 16.16; 0 stops the game clock
  int32_t frameDelay = 0;         // game ms the last frame took

  uint32_t ticksPerMs = 0;  // 0 until ClockInit finds a counter
  uint64_t lastCount = 0;
  int32_t forcedDelta = 0;  // 0 = none
  // The game clock moves by forced deltas only: a test drives it frame by
  // frame, so that what happens in the game does not hang on how fast a
  // busy machine shows its frames.
  bool driven = false;
  int32_t frameDeltaRef = 0;
  uint64_t floatCount = 0;  // ElapsedMsFloat's own reference
};

// Time warp 1.0, reads the counter and primes ClockFrameDelta. Returns 1,
// also without a counter, which leaves the clocks standing.
int ClockInit(Clock& clock);
// Advances both clocks; returns the real clock, or 0 without touching
// anything when the counter cannot be read or ClockInit found none.
int32_t ClockUpdate(Clock& clock);
// ClockUpdate, then the game time since the previous call by any caller;
// 1 when that is not within 1..32,767.
int32_t ClockFrameDelta(Clock& clock);
// frameDelay = ClockFrameDelta.
void StoreFrameDelta(Clock& clock);
// The next ClockUpdate advances the game clock by exactly `ms`, once.
// On a driven clock no other update moves it.
void SetForcedDelta(Clock& clock, int32_t ms);
int32_t GetRealClock(const Clock& clock);

// a - b on the circle.
int32_t TimeDiff(int32_t a, int32_t b);
// clock + delta wrapped into 0..32,399,999 (any delta).
int32_t TimeAdd(int32_t delta, int32_t clock);
// a + b and a - b folded into -16,200,000..16,200,000.
int32_t TimeSumSigned(int32_t a, int32_t b);
int32_t TimeDiffSigned(int32_t a, int32_t b);
// The same for a 16-bit clock in seconds (circle 32,400).
int16_t TimeAddSeconds(int32_t delta, int16_t clock);
int16_t TimeDiffSeconds(int16_t a, int16_t b);

// The low 32 bits of the counter, 0 when it cannot be read.
uint32_t CounterLow();
// Milliseconds since this routine's previous call.
long double ElapsedMsFloat(Clock& clock);
void SleepMs(uint32_t ms);
// FixMulRound, the rounded 16.16 product, lives with the other fixed-point
// helpers in fixed_math.h.

}  // namespace foundation
