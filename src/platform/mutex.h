#pragma once
// Mutex wrappers offered to code that needs them; the game itself runs on
// one thread.

#include <cstdint>

namespace platform {

struct MutexRecord;
using MutexHandle = MutexRecord*;

// An unnamed, unowned mutex; null when no memory is left.
MutexHandle MutexCreate();
// Waits without a time limit; 1 once held, 0 for a null handle.
int MutexLock(MutexHandle mutex);
// 1 when held within `milliseconds`, 0 on time-out or a null handle.
int MutexLockTimeout(MutexHandle mutex, uint32_t milliseconds);
// 1 on success, 0 for a null handle.
int MutexUnlock(MutexHandle mutex);
// Frees the mutex (null is fine).
void HandleClose(MutexHandle mutex);

}  // namespace platform
