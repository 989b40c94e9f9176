#pragma once
// The one random generator of the program: the classic 15-bit linear
// congruential generator (state = state x 214013 + 2531011, result = bits
// 16..30 of the state, 0..0x7FFF). Every random choice of the game, the
// scripts and the engines draws from the single program-wide generator
// below, in call order, so a seeded run repeats exactly. Nothing may use
// the C library's rand().

#include <cstdint>

namespace foundation {

inline constexpr int32_t kRandMax = 0x7FFF;

// A generator value, for callers that want a private stream (tools, tests).
struct RandomGenerator {
  uint32_t state = 1;  // the unseeded state, as after seeding with 1

  // The next value, 0..0x7FFF.
  int32_t next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
  }
};

// Restarts the program-wide generator; a seed of 1 gives the unseeded
// sequence 41, 18467, 6334, ... Start-up seeds it with the time in seconds.
void SeedRandom(uint32_t seed);

// The next raw value of the program-wide generator, 0..0x7FFF.
int32_t Rand();

// Rand() x n / 0x8000 in 64 bits: 0..n-1. 0 for n <= 0, without drawing.
int32_t Random(int32_t n);
// Random for a 16-bit n.
int16_t Random16(int16_t n);
// Rand() x n / 0x7FFF in 64 bits: 0..n inclusive (n..0 for a negative n).
// Always draws.
int32_t RandomInclusive(int32_t n);

}  // namespace foundation
