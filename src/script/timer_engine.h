#pragma once
// The timer engine, "TI_": lets scripts wait for game time, for the next
// frame or for another script's interrupt, and reads and sets the clocks.
//
// A waiting native stores no result; the calling task stays waiting until
// the engine delivers (task id, result) through the integer-result callback
// of the engine that made the call (for scripts the machine's own row,
// which wakes the task). Native code can queue waits of its own with any
// engine row and cookie.
//
// Waits come from a pool of 5000 records inside the engine record; beyond
// that from the heap. Wake times are game milliseconds on the clock's
// 32,400,000 ms circle, compared the shorter way round, so a wait queued
// just before the wrap is not woken early after it.
//
// Everything runs on the main thread. Callbacks may re-enter the engine
// (queue, interrupt or flush waits): every walk over a list survives that,
// and waits queued while a walk runs are left for the next one.

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/clock.h"
#include "foundation/list.h"
#include "script/value.h"

namespace script {

struct ScriptVM;
struct ScriptTask;

inline constexpr int32_t kTimerPoolSize = 5000;
inline constexpr int32_t kTiNativeCount = 15;

// Flag word of a wait.
inline constexpr uint16_t kTimerWaitPooled = 0x2;         // the record belongs to the pool
inline constexpr uint16_t kTimerWaitInterruptible = 0x4;  // woken by TI_Interrupt of its list

// Indexes into the name list (the order scripts are compiled against).
enum TiNative : int32_t {
  kTI_Delay = 0,
  kTI_DelayRandom = 1,
  kTI_GetAbsTime = 2,
  kTI_CmpTime = 3,
  kTI_WaitForStart = 4,
  kTI_WaitForInterrupt = 5,
  kTI_WaitRandomForInterrupt = 6,
  kTI_Interrupt = 7,
  kTI_GetLastFrameDelay = 8,
  kTI_SetTimeWarpFactor = 9,
  kTI_GetTimeWarpFactor = 10,
  kTI_AddTime = 11,
  kTI_SetAbsTime = 12,
  kTI_GetRealTime = 13,
  kTI_ReadSystemClock = 14,
};

// The names ending with nullptr, as the engine row lists them.
//
// Arguments are read as integers (missing ones as 0). The waiting natives
// (TI_Delay with ms, or seconds and ms; TI_DelayRandom with base and range;
// TI_WaitForStart; TI_WaitForInterrupt with ms and list;
// TI_WaitRandomForInterrupt with base, range and list) answer later: 0, or
// the ms still left when interrupted. The others answer at once:
// TI_GetAbsTime, TI_GetRealTime, TI_GetLastFrameDelay and
// TI_GetTimeWarpFactor read the clock; TI_CmpTime(a, b) is TimeDiff;
// TI_AddTime(time, delta) is TimeAdd; TI_Interrupt(list) wakes that list
// and gives 0; TI_SetTimeWarpFactor gives 1; TI_SetAbsTime(time) sets the
// game clock, folded onto the circle, clears the frame delay and gives the
// clock; TI_ReadSystemClock advances the clocks and gives the real clock.
// An index beyond the list gives 0.
extern const char* const kTiNativeNames[kTiNativeCount + 1];

struct TimerWait {
  foundation::ListNode node;  // timed, start or free list; first member
  int16_t engine;             // row whose integer callback is told
  uint16_t flags;             // kTimerWait* bits
  int32_t cookie;             // handed back to the callback (a task id for scripts)
  int32_t wakeTime;           // game ms, 0..32,399,999
  int32_t interruptList;      // meaningful with kTimerWaitInterruptible
  uint64_t serial;            // queue order; walks skip waits newer than themselves
};

struct TimerEngine {
  foundation::ListHead timedList;  // in queue order, not sorted by wake time
  foundation::ListHead startList;  // woken by the next UpdateTimers
  foundation::ListHead freeList;   // unused pool records
  int32_t freeCount;
  int32_t engineIndex;  // own row in the machine's table; -1 until registered
  ScriptVM* vm;         // where callbacks are made; nullptr until registered
  foundation::Clock* clock;
  uint64_t nextSerial;
  TimerWait pool[kTimerPoolSize];
};

// A new engine record (ordinary allocation, not counted) over `clock`
// (not null, must outlive it; the game's is Config()->clock): both wait lists empty, the 5000 pool records
// free in storage order, not registered. nullptr without memory.
TimerEngine* CreateTimerEngine(foundation::Clock* clock);
// Releases every wait without waking anyone, then the record (nullptr is
// fine).
void FreeTimerEngine(TimerEngine* timers);

// Starts the clock (ClockInit) and appends the "TI_" row to the machine's
// engine table (dispatch only, no result callbacks); keeps the machine and
// the row. Returns the row (4 in the game's start-up order), or -1 when
// the table is full (then nothing is registered).
int32_t RegisterTimerEngine(ScriptVM* vm, TimerEngine* timers);

// Once per frame: advances the clocks through ClockFrameDelta and stores
// the result as the frame delay, wakes every wait of the start list with 0,
// then walks the timed list once and wakes with 0 every wait whose time
// left is 0 or less, in queue order; the others keep their places.
void UpdateTimers(TimerEngine* timers);
// Wakes every wait of the start list, then of the timed list, with 0 and
// releases them (leaving a location; a failed load).
void FlushTimerWaits(TimerEngine* timers);
// Releases every wait of both lists without waking anyone.
void FreeTimerWaits(TimerEngine* timers);

// A record from the pool (flags kTimerWaitPooled) or, when the pool is
// used up, from the heap (flags 0); in no list. nullptr without memory.
TimerWait* AllocTimerWait(TimerEngine* timers);
// Returns a pool record to the tail of the free list, frees a heap record.
// The record must be in no list.
void FreeTimerWait(TimerEngine* timers, TimerWait* wait);

// Queue a wait; delay in ms of game time. A timed wait gets a jitter of
// 0..j-1 ms (j = delay / 16 + 1, at most 256; none for negative delays)
// from the program-wide generator. When no record can be had the engine's
// callback gets (cookie, 0) at once and nullptr is returned.
TimerWait* AddTimedWait(TimerEngine* timers, int32_t delay, int32_t engine, int32_t cookie);
TimerWait* AddStartWait(TimerEngine* timers, int32_t engine, int32_t cookie);
// An interruptible timed wait on interrupt list `list`.
TimerWait* AddInterruptWait(TimerEngine* timers, int32_t delay, int32_t list, int32_t engine,
                            int32_t cookie);
// Wakes every interruptible wait of that list with its time left in ms (0
// or less when it was due) and releases it; others stay.
void InterruptTimerWaits(TimerEngine* timers, int32_t list);

// Game ms until the wait is due, on the circle: wake time - game clock
// folded into -16,200,000..16,200,000; 0 or less means due.
int32_t TimerWaitTimeLeft(const TimerEngine& timers, const TimerWait& wait);

// The row's dispatch function (context: the TimerEngine). Always 1.
int TI_DispatchEntry(void* context, int32_t callerEngine, ScriptTask* task, int32_t index,
                     int32_t argc, ScriptValue* args);

// Saved games keep the timed waits (not the start list) in a "TIME" chunk,
// 32-bit big-endian words:
//
//   "TIME" | n | n x (engine | flags | cookie | wake time | interrupt list)
//
// engine is the 16-bit row sign-extended, flags the 16-bit flag word.
struct TimerWaitRecord {
  int32_t engine = 0;
  uint16_t flags = 0;
  int32_t cookie = 0;
  int32_t wakeTime = 0;
  int32_t interruptList = 0;
};

// The timed waits in list order.
std::vector<TimerWaitRecord> CollectTimerWaits(const TimerEngine& timers);
// Appends the whole chunk, tag included: of the engine's timed waits, or of
// waits collected before.
void WriteTimerChunk(const TimerEngine& timers, foundation::ByteWriter& out);
void WriteTimerChunk(std::span<const TimerWaitRecord> waits, foundation::ByteWriter& out);
// Reads and checks a whole chunk without touching any engine: false (the
// reader failed, naming the field) for a missing tag, a short chunk or an
// engine row outside 1..engineCount - 1 (row 0 is empty; a negative row
// would index outside the table). The engine word is taken as its low 16
// bits, sign-extended, as it is stored.
bool ReadTimerChunk(foundation::ByteReader& in, int32_t engineCount,
                    std::vector<TimerWaitRecord>& out);
// Appends one restored wait to the timed list: engine, cookie, wake time
// (folded onto the circle) and list from the record; its flags without
// the pool bit are added to the new record's own. 0 when no record can be
// had.
int RestoreTimerWait(TimerEngine* timers, const TimerWaitRecord& record);
// ReadTimerChunk, then RestoreTimerWait of each record in order. False
// when the chunk is refused (nothing restored) or a record cannot be had
// (the waits restored so far stay queued; the caller flushes them).
bool LoadTimerChunk(TimerEngine* timers, foundation::ByteReader& in, int32_t engineCount);

}  // namespace script
