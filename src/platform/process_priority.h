#pragma once
// The scheduling class of the process.

#include <cstdint>

namespace platform {

inline constexpr uint32_t kIdlePriorityClass = 0x40;
inline constexpr uint32_t kHighPriorityClass = 0x80;

// Idle maps to the lowest niceness (19), high to -10, which needs the
// privilege to raise priority; false when the change is refused.
bool SetPriorityClass(uint32_t priorityClass);

// Tests observe the requests instead of changing the process; null
// restores the real call.
using PrioritySink = bool (*)(uint32_t priorityClass);
void SetPrioritySink(PrioritySink sink);

}  // namespace platform
