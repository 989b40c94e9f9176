// Reads arbitrary bytes as the "TIME" chunk of a saved game into a fresh
// timer engine (the first byte chooses how many engine rows exist), runs
// updates and interrupts over what was restored, checks that writing the
// waits back reads the same, and that flushing returns every pool record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/clock.h"
#include "script/timer_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace script;
  if (size == 0) return 0;
  const int32_t engineCount = data[0] % 34;
  foundation::Clock clock;
  clock.gameClock = static_cast<int32_t>((size * 7919u) % foundation::kClockCircle);
  TimerEngine* timers = CreateTimerEngine(&clock);
  if (timers == nullptr) return 0;

  foundation::ByteReader in(std::span<const uint8_t>(data + 1, size - 1));
  const bool loaded = LoadTimerChunk(timers, in, engineCount);
  if (!loaded && !timers->timedList.empty()) std::abort();  // refused chunks restore nothing

  std::vector<uint8_t> bytes;
  foundation::ByteWriter out(bytes);
  WriteTimerChunk(*timers, out);
  TimerEngine* copy = CreateTimerEngine(&clock);
  if (copy != nullptr) {
    foundation::ByteReader again(bytes);
    if (!LoadTimerChunk(copy, again, engineCount) && loaded) std::abort();
    const auto a = CollectTimerWaits(*timers);
    const auto b = CollectTimerWaits(*copy);
    if (a.size() != b.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].engine != b[i].engine || a[i].flags != b[i].flags || a[i].cookie != b[i].cookie ||
          a[i].wakeTime != b[i].wakeTime || a[i].interruptList != b[i].interruptList) {
        std::abort();
      }
    }
    FreeTimerEngine(copy);
  }

  for (int i = 0; i < 3; ++i) {
    foundation::SetForcedDelta(clock, 100'000 * (i + 1));
    UpdateTimers(timers);
    if (!timers->timedList.empty()) {
      InterruptTimerWaits(timers, CollectTimerWaits(*timers)[0].interruptList);
    }
  }
  FlushTimerWaits(timers);
  if (timers->freeCount != kTimerPoolSize) std::abort();
  FreeTimerEngine(timers);
  return 0;
}
