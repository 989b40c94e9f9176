/*
 * Keeps waits for scripts and native code and answers them through an integer callback once they
 * are due, interrupted or flushed. A record leaves the free list or the heap, sits in the start
 * list or the timed list, and is released before its callback runs. Updates, interrupts and
 * flushes share one walk, which uses serial numbers to leave newly queued waits alone.
 * TI_DispatchEntry maps script calls to these operations and to the clock, and the last functions
 * save and restore the timed list. RegisterTimerEngine has to succeed before waits are woken,
 * because it supplies the machine that callbacks need.
 */
#include "script/timer_engine.h"

#include <limits>
#include <new>

#include "foundation/memory.h"
#include "foundation/random.h"
#include "script/engine.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {

// The position of a name is the index that TI_DispatchEntry switches on, so the order must match
// TiNative. The extra element holds the closing nullptr.
const char* const kTiNativeNames[kTiNativeCount + 1] = {
    "TI_Delay",
    "TI_DelayRandom",
    "TI_GetAbsTime",
    "TI_CmpTime",
    "TI_WaitForStart",
    "TI_WaitForInterrupt",
    "TI_WaitRandomForInterrupt",
    "TI_Interrupt",
    "TI_GetLastFrameDelay",
    "TI_SetTimeWarpFactor",
    "TI_GetTimeWarpFactor",
    "TI_AddTime",
    "TI_SetAbsTime",
    "TI_GetRealTime",
    "TI_ReadSystemClock",
    nullptr,
};

namespace {

using foundation::kClockCircle;
using foundation::kClockHalfCircle;
using foundation::ListHead;
using foundation::ListNode;

// A walk keeps its place in a list with a cursor record linked after the
// wait it is waking, so that a callback may unlink any wait (the next one
// included) without leaving the walk on a freed record. Every walk skips
// cursors; their serial lies beyond every real wait's.
constexpr uint64_t kCursorSerial = std::numeric_limits<uint64_t>::max();

// The cast works because node is the first member of TimerWait; moving that member would break
// each list walk here.
TimerWait* WaitOf(ListNode* node) { return reinterpret_cast<TimerWait*>(node); }
const TimerWait* WaitOf(const ListNode* node) { return reinterpret_cast<const TimerWait*>(node); }

// Keeps the low 32 bits, so 2147483648 becomes -2147483648. Delay sums are formed in 64 bits
// first, which avoids signed overflow.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Any millisecond count folded onto the clock's circle.
int32_t OnCircle(int64_t t) {
  // The remainder takes the sign of the dividend, so -1 stays -1 and needs the correction to
  // 32,399,999; 32,400,005 becomes 5.
  t %= kClockCircle;
  if (t < 0) t += kClockCircle;
  return static_cast<int32_t>(t);
}

// Unlinks and releases the wait, then tells its engine: the callback may
// already find the record reused.
void Wake(TimerEngine* timers, TimerWait* wait, int32_t value) {
  const int32_t engine = wait->engine;
  const int32_t cookie = wait->cookie;
  // Unlinking must come before the release, since the same node then links the record into the
  // free list.
  foundation::ListRemove(&wait->node);
  FreeTimerWait(timers, wait);
  CallEngineResultInt(timers->vm, engine, cookie, value);
}

// Wakes, in list order, every wait queued before `limit` for which
// decide(wait, &value) holds.
template <typename Decide>
void WakeWhere(TimerEngine* timers, ListHead* list, uint64_t limit, Decide decide) {
  // The cursor lives on the stack and is linked only while a callback runs. Its serial is never
  // below a limit, so nested walks step over it.
  TimerWait cursor{};
  cursor.serial = kCursorSerial;
  ListNode* node = list->head();
  while (!ListHead::isEnd(node)) {
    TimerWait* wait = WaitOf(node);
    int32_t value = 0;
    // The serial is tested first, so decide never sees a cursor or a wait queued after the walk
    // began. Without the limit, a callback that queues a new wait each time could keep a flush
    // running forever.
    if (wait->serial >= limit || !decide(*wait, &value)) {
      node = node->next;
      continue;
    }
    // With A, B, C in the list, waking A gives A, cursor, B, C. If A's callback removes B, the
    // cursor's next is C and the walk goes on there; a pointer to B saved beforehand would be
    // stale.
    foundation::ListInsertBefore(node->next, &cursor.node);
    Wake(timers, wait, value);
    node = cursor.node.next;
    foundation::ListRemove(&cursor.node);
  }
}

void ReleaseAll(TimerEngine* timers, ListHead* list) {
  ListNode* node = list->head();
  while (!ListHead::isEnd(node)) {
    // No callback runs in this loop, so saving the next node in advance is enough.
    ListNode* next = node->next;
    TimerWait* wait = WaitOf(node);
    // A cursor belongs to a walk further up the call stack. Its flags are 0, so releasing it would
    // hand a stack address to MemFree.
    if (wait->serial != kCursorSerial) {
      foundation::ListRemove(node);
      FreeTimerWait(timers, wait);
    }
    node = next;
  }
}

// A record for a new wait, or the failure answer (cookie, 0) at once.
TimerWait* TakeWait(TimerEngine* timers, int32_t engine, int32_t cookie) {
  TimerWait* wait = AllocTimerWait(timers);
  if (wait == nullptr) {
    // Answering at once keeps a script task from waiting for a wake-up that no record stands for.
    CallEngineResultInt(timers->vm, engine, cookie, 0);
    return nullptr;
  }
  wait->engine = static_cast<int16_t>(engine);
  wait->cookie = cookie;
  wait->interruptList = 0;
  // The flags stay as AllocTimerWait set them, because the pool bit decides how the record is
  // released. Serials grow with each wait, which makes the limit test of the walks work.
  wait->serial = timers->nextSerial++;
  return wait;
}

}  // namespace

TimerEngine* CreateTimerEngine(foundation::Clock* clock) {
  auto* timers = new (std::nothrow) TimerEngine;
  if (timers == nullptr) return nullptr;
  foundation::ListInit(&timers->timedList);
  foundation::ListInit(&timers->startList);
  foundation::ListInit(&timers->freeList);
  for (TimerWait& wait : timers->pool) {
    // The reset comes before linking; done afterwards it would wipe the links. The lists point
    // into this engine record, so it must not be copied or moved.
    wait = TimerWait{};
    foundation::ListAddTail(&timers->freeList, &wait.node);
  }
  timers->freeCount = kTimerPoolSize;
  timers->engineIndex = -1;
  timers->vm = nullptr;
  timers->clock = clock;
  timers->nextSerial = 0;
  return timers;
}

void FreeTimerEngine(TimerEngine* timers) {
  if (timers == nullptr) return;
  // Pool records go with the engine, but records taken from the heap have to be released one by
  // one first.
  FreeTimerWaits(timers);
  delete timers;
}

int32_t RegisterTimerEngine(ScriptVM* vm, TimerEngine* timers) {
  // The clock is started even when the table turns out to be full; in that case the index stays -1
  // and the machine stays unset.
  foundation::ClockInit(*timers->clock);
  EngineEntry row{};
  row.dispatch = TI_DispatchEntry;
  row.names = kTiNativeNames;
  row.context = timers;
  const int32_t index = RegisterEngine(vm, row);
  if (index >= 0) {
    timers->engineIndex = index;
    timers->vm = vm;
  }
  return index;
}

TimerWait* AllocTimerWait(TimerEngine* timers) {
  TimerWait* wait;
  if (timers->freeCount > 0 && !timers->freeList.empty()) {
    wait = WaitOf(timers->freeList.head());
    // Has to happen before the record is cleared, since clearing also erases the links that its
    // neighbours in the free list depend on.
    foundation::ListRemove(&wait->node);
    --timers->freeCount;
    *wait = TimerWait{};
    wait->flags = kTimerWaitPooled;
  } else {
    // Cleared memory leaves the flags at 0, which marks the record as a heap one for
    // FreeTimerWait.
    wait = static_cast<TimerWait*>(foundation::MemAlloc(sizeof(TimerWait), foundation::kMemClear));
    if (wait == nullptr) return nullptr;
  }
  return wait;
}

void FreeTimerWait(TimerEngine* timers, TimerWait* wait) {
  if ((wait->flags & kTimerWaitPooled) != 0) {
    foundation::ListAddTail(&timers->freeList, &wait->node);
    ++timers->freeCount;
  } else {
    foundation::MemFree(wait);
  }
}

TimerWait* AddTimedWait(TimerEngine* timers, int32_t delay, int32_t engine, int32_t cookie) {
  // The jitter spreads waits queued in the same frame over the following
  // frames. Negative delays (already due) get none.
  const int32_t j = delay >= 4096 ? 256 : (delay >= 0 ? delay / 16 + 1 : 0);
  // A delay of 1000 gives j = 63, so the wait falls due 1000 to 1062 ms from now. The number is
  // drawn before a record is requested, so a failed request uses one up too.
  const int32_t jitter = foundation::Random(j);
  TimerWait* wait = TakeWait(timers, engine, cookie);
  if (wait == nullptr) return nullptr;
  // The sum is 64-bit and then folded: at clock 32,399,900 a total delay of 200 gives wake time
  // 100. A total beyond half the circle, 16,200,000 ms, reads as already past.
  wait->wakeTime = OnCircle(int64_t{timers->clock->gameClock} + delay + jitter);
  foundation::ListAddTail(&timers->timedList, &wait->node);
  return wait;
}

TimerWait* AddStartWait(TimerEngine* timers, int32_t engine, int32_t cookie) {
  TimerWait* wait = TakeWait(timers, engine, cookie);
  if (wait == nullptr) return nullptr;
  // Nothing tests this time for a start wait; the next update wakes it whatever the clock says.
  wait->wakeTime = timers->clock->gameClock;
  foundation::ListAddTail(&timers->startList, &wait->node);
  return wait;
}

TimerWait* AddInterruptWait(TimerEngine* timers, int32_t delay, int32_t list, int32_t engine,
                            int32_t cookie) {
  TimerWait* wait = AddTimedWait(timers, delay, engine, cookie);
  if (wait != nullptr) {
    // The bit is added, not assigned, so that the pool bit survives.
    wait->flags |= kTimerWaitInterruptible;
    wait->interruptList = list;
  }
  return wait;
}

int32_t TimerWaitTimeLeft(const TimerEngine& timers, const TimerWait& wait) {
  // With the clock at 32,399,900 and a wake time of 100 the difference is -32,399,800, which folds
  // to 200 ms left. One correction is enough as long as both times lie on the circle.
  int64_t d = int64_t{wait.wakeTime} - timers.clock->gameClock;
  if (d > kClockHalfCircle) d -= kClockCircle;   // in the past, across the wrap
  if (d < -kClockHalfCircle) d += kClockCircle;  // in the future, across the wrap
  return static_cast<int32_t>(d);
}

void UpdateTimers(TimerEngine* timers) {
  // The clocks move before any wait is judged, so due times are compared with the new frame's
  // time.
  timers->clock->frameDelay = foundation::ClockFrameDelta(*timers->clock);
  // One limit serves both walks: a timed wait queued by a start callback is left for the next
  // update, even with no delay.
  const uint64_t limit = timers->nextSerial;
  WakeWhere(timers, &timers->startList, limit, [](const TimerWait&, int32_t* value) {
    *value = 0;
    return true;
  });
  WakeWhere(timers, &timers->timedList, limit, [timers](const TimerWait& wait, int32_t* value) {
    *value = 0;
    // The clock is read anew for each wait, so a callback that sets the game clock affects the
    // rest of this walk.
    return TimerWaitTimeLeft(*timers, wait) <= 0;
  });
}

void InterruptTimerWaits(TimerEngine* timers, int32_t list) {
  // Start waits are not in this list and so cannot be interrupted. The time left includes the
  // jitter: a 1000 ms wait with 40 ms of jitter, interrupted after 300 ms, answers 740.
  WakeWhere(timers, &timers->timedList, timers->nextSerial,
            [timers, list](const TimerWait& wait, int32_t* value) {
              if ((wait.flags & kTimerWaitInterruptible) == 0 || wait.interruptList != list) {
                return false;
              }
              *value = TimerWaitTimeLeft(*timers, wait);
              return true;
            });
}

void FlushTimerWaits(TimerEngine* timers) {
  // Waits that callbacks queue during the flush stay, so the lists need not be empty afterwards.
  const uint64_t limit = timers->nextSerial;
  auto all = [](const TimerWait&, int32_t* value) {
    *value = 0;
    return true;
  };
  WakeWhere(timers, &timers->startList, limit, all);
  WakeWhere(timers, &timers->timedList, limit, all);
}

void FreeTimerWaits(TimerEngine* timers) {
  ReleaseAll(timers, &timers->startList);
  ReleaseAll(timers, &timers->timedList);
}

int TI_DispatchEntry(void* context, int32_t callerEngine, ScriptTask* task, int32_t index,
                     int32_t argc, ScriptValue* args) {
  auto* timers = static_cast<TimerEngine*>(context);
  ScriptVM* vm = task->vm;
  foundation::Clock& clock = *timers->clock;
  // Missing arguments read as 0.
  auto arg = [argc, args](int32_t i) { return i < argc ? GetValueInt(&args[i]) : 0; };
  auto randomDelay = [&arg](int32_t base, int32_t range) {
    return Wrap32(int64_t{arg(base)} + foundation::Random(arg(range)));
  };
  // The task id travels as the cookie and comes back with the result, which tells the callback
  // whom to wake.
  const int32_t cookie = task->id;

  switch (index) {
    case kTI_Delay: {
      // Two arguments mean seconds and milliseconds, so 2 and 500 give 2500 ms; a single argument
      // is milliseconds.
      const int32_t ms = argc >= 2 ? Wrap32(int64_t{arg(0)} * 1000 + arg(1)) : arg(0);
      // No result is stored for the waiting calls, which keeps the task waiting until Wake, or
      // TakeWait on failure, answers.
      AddTimedWait(timers, ms, callerEngine, cookie);
      break;
    }
    case kTI_DelayRandom:
      AddTimedWait(timers, randomDelay(0, 1), callerEngine, cookie);
      break;
    case kTI_GetAbsTime:
      ReturnIntToTask(task, vm, clock.gameClock);
      break;
    case kTI_CmpTime:
      ReturnIntToTask(task, vm, foundation::TimeDiff(arg(0), arg(1)));
      break;
    case kTI_WaitForStart:
      AddStartWait(timers, callerEngine, cookie);
      break;
    case kTI_WaitForInterrupt:
      AddInterruptWait(timers, arg(0), arg(1), callerEngine, cookie);
      break;
    case kTI_WaitRandomForInterrupt:
      AddInterruptWait(timers, randomDelay(0, 1), arg(2), callerEngine, cookie);
      break;
    case kTI_Interrupt:
      // The woken waits' callbacks run here, before the caller gets its own result.
      InterruptTimerWaits(timers, arg(0));
      ReturnIntToTask(task, vm, 0);
      break;
    case kTI_GetLastFrameDelay:
      ReturnIntToTask(task, vm, clock.frameDelay);
      break;
    case kTI_SetTimeWarpFactor:
      clock.timeWarp = arg(0);
      ReturnIntToTask(task, vm, 1);
      break;
    case kTI_GetTimeWarpFactor:
      ReturnIntToTask(task, vm, clock.timeWarp);
      break;
    case kTI_AddTime:
      // Scripts pass the time first, while TimeAdd is given the second argument first.
      ReturnIntToTask(task, vm, foundation::TimeAdd(arg(1), arg(0)));
      break;
    case kTI_SetAbsTime:
      // Kept on the circle: every comparison assumes the clock is there.
      clock.gameClock = OnCircle(arg(0));
      // Queued waits keep their wake times, so setting the clock 10,000 ms ahead brings them that
      // much closer.
      clock.frameDelay = 0;
      ReturnIntToTask(task, vm, clock.gameClock);
      break;
    case kTI_GetRealTime:
      ReturnIntToTask(task, vm, clock.realClock);
      break;
    case kTI_ReadSystemClock:
      foundation::ClockUpdate(clock);
      ReturnIntToTask(task, vm, clock.realClock);
      break;
    default:
      // An unknown index still gets an answer; without one the calling task would go on waiting.
      ReturnIntToTask(task, vm, 0);
      break;
  }
  return 1;
}

std::vector<TimerWaitRecord> CollectTimerWaits(const TimerEngine& timers) {
  std::vector<TimerWaitRecord> out;
  for (const ListNode* node = timers.timedList.head(); !ListHead::isEnd(node);
       node = node->next) {
    const TimerWait* wait = WaitOf(node);
    // A save made from inside a callback can meet a walk's cursor, which is no wait and must not
    // be stored.
    if (wait->serial == kCursorSerial) continue;
    out.push_back(TimerWaitRecord{wait->engine, wait->flags, wait->cookie, wait->wakeTime,
                                  wait->interruptList});
  }
  return out;
}

void WriteTimerChunk(const TimerEngine& timers, foundation::ByteWriter& out) {
  WriteTimerChunk(CollectTimerWaits(timers), out);
}

void WriteTimerChunk(std::span<const TimerWaitRecord> waits, foundation::ByteWriter& out) {
  out.tag("TIME");
  out.be32(static_cast<uint32_t>(waits.size()));
  for (const TimerWaitRecord& w : waits) {
    // The row is a 16-bit word, stored sign-extended.
    out.be32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w.engine))));
    // The pool bit is written along with the rest; RestoreTimerWait masks it out.
    out.be32(w.flags);
    out.be32(static_cast<uint32_t>(w.cookie));
    out.be32(static_cast<uint32_t>(w.wakeTime));
    out.be32(static_cast<uint32_t>(w.interruptList));
  }
}

// "TIME" | n | n x 5 words, as WriteTimerChunk lays it out.
bool ReadTimerChunk(foundation::ByteReader& in, int32_t engineCount,
                    std::vector<TimerWaitRecord>& out) {
  constexpr size_t kRecordBytes = 20;
  out.clear();
  if (!in.tag("TIME")) return false;
  const uint32_t count = in.be32("timer wait count");
  // The count is checked before reserve, so a damaged value cannot request a huge buffer.
  if (!in.countFits(count, kRecordBytes, "timer wait count")) return false;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TimerWaitRecord w;
    w.engine = static_cast<int16_t>(in.be32("timer wait engine") & 0xFFFFu);
    w.flags = static_cast<uint16_t>(in.be32("timer wait flags") & 0xFFFFu);
    w.cookie = in.beI32("timer wait cookie");
    w.wakeTime = in.beI32("timer wait time");
    w.interruptList = in.beI32("timer wait interrupt list");
    // One test covers the five reads, before any of their values is used.
    if (in.failed()) return false;
    // A stored 0x0000FFFF has become -1 by now and is refused. Records read earlier remain in out,
    // so callers must heed the result.
    if (w.engine < 1 || w.engine >= engineCount) {
      in.fail("timer wait engine");
      return false;
    }
    out.push_back(w);
  }
  return true;
}

int RestoreTimerWait(TimerEngine* timers, const TimerWaitRecord& record) {
  TimerWait* wait = AllocTimerWait(timers);
  if (wait == nullptr) return 0;
  wait->engine = static_cast<int16_t>(record.engine);
  // The new record's own pool bit counts, not the saved one: saved flags 0x6 become 0x4 on a heap
  // record. With the old bit kept, that record would later land in the free list.
  wait->flags = static_cast<uint16_t>(wait->flags | (record.flags & ~kTimerWaitPooled));
  wait->cookie = record.cookie;
  // The saved time is absolute and already contains its jitter, so none is added. The time left is
  // right only with the game clock of the save.
  wait->wakeTime = OnCircle(record.wakeTime);
  wait->interruptList = record.interruptList;
  wait->serial = timers->nextSerial++;
  foundation::ListAddTail(&timers->timedList, &wait->node);
  return 1;
}

bool LoadTimerChunk(TimerEngine* timers, foundation::ByteReader& in, int32_t engineCount) {
  std::vector<TimerWaitRecord> records;
  // The whole chunk is read and checked into a local vector first, so a refused one leaves the
  // engine untouched.
  if (!ReadTimerChunk(in, engineCount, records)) return false;
  for (const TimerWaitRecord& record : records) {
    if (!RestoreTimerWait(timers, record)) return false;
  }
  return true;
}

}  // namespace script
