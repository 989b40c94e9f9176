#include "foundation/random.h"

namespace foundation {
namespace {

// Program-wide by nature: every random choice in the system draws from
// this one sequence. SeedRandom resets it.
RandomGenerator generator;

}  // namespace

void SeedRandom(uint32_t seed) { generator.state = seed; }

int32_t Rand() { return generator.next(); }

int32_t Random(int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>(int64_t{Rand()} * n / 0x8000);
}

int16_t Random16(int16_t n) { return static_cast<int16_t>(Random(n)); }

int32_t RandomInclusive(int32_t n) { return static_cast<int32_t>(int64_t{Rand()} * n / kRandMax); }

}  // namespace foundation
