#include "platform/mutex.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

namespace platform {

// Owned recursively by one thread at a time, like the kernel's mutexes;
// releasing one that the caller does not hold fails instead of corrupting
// the lock.
struct MutexRecord {
  std::recursive_timed_mutex mutex;
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // touched only by the owner
};

namespace {

int Acquired(MutexHandle m) {
  if (m->depth++ == 0) m->owner = std::this_thread::get_id();
  return 1;
}

}  // namespace

MutexHandle MutexCreate() { return new (std::nothrow) MutexRecord; }

int MutexLock(MutexHandle m) {
  if (m == nullptr) return 0;
  m->mutex.lock();
  return Acquired(m);
}

int MutexLockTimeout(MutexHandle m, uint32_t milliseconds) {
  if (m == nullptr) return 0;
  if (!m->mutex.try_lock_for(std::chrono::milliseconds(milliseconds))) return 0;
  return Acquired(m);
}

int MutexUnlock(MutexHandle m) {
  if (m == nullptr || m->owner.load() != std::this_thread::get_id()) return 0;
  if (--m->depth == 0) m->owner = std::thread::id{};
  m->mutex.unlock();
  return 1;
}

void HandleClose(MutexHandle m) { delete m; }

}  // namespace platform
