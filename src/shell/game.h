#pragma once
// The Game: the one record that carries the game shell's state across runs
// (the description of the next run, the requests scripts make, the answers
// script functions deliver to the shell, the benchmark counters and
// results). It lives from the start of the game main to the process exit.
//
// Strings held by the record are counted copies (foundation/memory.h) owned
// by it; nullptr means "none".

#include <array>
#include <cstdint>

#include "foundation/hash_table.h"
#include "script/heap.h"
#include "script/value.h"

namespace b3d {
struct B3DScene;
struct B3DCamera;
struct B3DInst;
}  // namespace b3d

namespace shell {

// Request flag bits.
inline constexpr uint32_t kRequestPaused = 0x1;
inline constexpr uint32_t kRequestSave = 0x2;
inline constexpr uint32_t kRequestLoad = 0x4;

// Frames per second per benchmark scene number; a 0.0 ends the list, so a
// scene number can be 0..98 (the table keeps room for its terminator).
inline constexpr int kBenchmarkResultCount = 100;
inline constexpr int kBenchmarkMaxScene = kBenchmarkResultCount - 2;

struct Game {
  int32_t q7EngineIndex = 0;  // the engine row of Q7_; caller of the shell's script calls
  script::ScriptValue result = script::MakeUndefined();  // the last answer for cookie 0

  uint32_t requestFlags = 0;  // kRequest...
  int32_t requestSlot = 0;    // of the last Q7_Save or Q7_Load
  char* saveName = nullptr;
  char* saveDescription = nullptr;
  int32_t saveValue = 0;

  foundation::HashTable* pendingByKey = nullptr;      // PendingCall* by key
  foundation::HashTable* pendingBySubject = nullptr;  // PendingCall* by subject key

  uint16_t lastKey = 0;  // the key the keyboard step handled last

  char* stringParameter = nullptr;

  b3d::B3DScene* overlayScene = nullptr;
  b3d::B3DCamera* overlayCamera = nullptr;
  b3d::B3DInst* overlayTextInst = nullptr;

  char* nextScript = nullptr;  // the next run's script name
  int32_t runClass = 0;
  int32_t runParameter = 0;
  int32_t restart = 0;  // 1: the next run restores a saved game

  int32_t benchmarkScene = 0;
  int32_t benchmarkRunning = 0;
  int32_t benchmarkStart = 0;   // game ms
  int32_t benchmarkFrames = 0;  // advanced by the frame loop

  std::array<double, kBenchmarkResultCount> benchmarkResults{};

  // The run loop's two program-wide signals: end the run after this frame,
  // and write the next frame as a screenshot.
  int32_t runStop = 0;
  int32_t captureRequest = 0;
};

// Sets every field to 0 (the result to UNDEFINED) and creates the two
// pending call tables. 1 on success; 0 when a table cannot be created (the
// record is then left without tables and GameFree is still safe).
int GameNew(Game& game);
// Frees the tables (with any pending calls still in them), the strings and
// the result values, which go back to `heap`, the machine's heap that made
// them; without a heap they are left to the machine, which frees every
// record it still holds when it goes. The program never frees its Game;
// offered.
void GameFree(Game& game, script::ScriptHeap* heap);

// Replaces the next script name with a counted copy of `name`; nullptr
// clears it. Returns 0 when the copy cannot be made (the name is cleared).
int SetNextScript(Game& game, const char* name);

// Sets CaptureRequest.
void RequestFrameCapture(Game& game);

// A script call whose answer is awaited under its own cookie. Nothing in
// the system creates one today (every call that names the Q7_ engine uses
// cookie 0); the operations are offered.
struct PendingCall {
  int32_t key = 0;                   // a fresh id of the key table; the cookie
  const int32_t* subject = nullptr;  // a caller's record whose first word is its subject key
  int32_t subjectKey = 0;            // that word as registered, so freeing never reads the record
  Game* owner = nullptr;
  uint32_t flags = 0;  // bit 0: the answer arrived
  script::ScriptValue result = script::MakeUndefined();
};
inline constexpr uint32_t kPendingArrived = 0x1;

// Allocates a call registered in both tables of `game`; nullptr without
// memory, without tables, without a subject, or when the subject key is 0.
PendingCall* PendingCallNew(Game& game, const int32_t* subject);
PendingCall* PendingCallFind(const Game& game, int32_t key);
PendingCall* PendingCallFindBySubject(const Game& game, const int32_t* subject);
// Removes the call from both tables, releases its answer into `heap` (see
// GameFree) and frees it.
void PendingCallFree(PendingCall* call, script::ScriptHeap* heap);
// Clears key and subject and releases the answer, leaving it UNDEFINED.
void PendingCallReset(PendingCall& call, script::ScriptHeap* heap);

// The integer-result callback of the Q7_ engine: cookie 0 makes the Game's
// result that integer; another cookie completes the pending call with that
// key, when there is one. The answer it replaces goes back to `heap`.
void Q7_OnIntResult(Game& game, script::ScriptHeap& heap, int32_t cookie, int32_t value);
// The same with a text answer: a new dynamic string of the text.
void Q7_OnStringResult(Game& game, script::ScriptHeap& heap, int32_t cookie, const char* text);

// The integer the Game's result holds; 0 when it holds no integer.
int32_t GameResultInt(const Game& game);

}  // namespace shell
