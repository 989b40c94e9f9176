#pragma once
// The Q7_ engine: the shell's natives. Scripts raise the shell's requests
// with them (pause, save, load, screenshot), keep a string parameter, set
// the control options word, the six debug lines and the game state, read
// the mod name and time benchmark scenes. Every native stores its result at
// once and the dispatch always returns 1.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/config.h"
#include "shell/game.h"
#include "shell/native_call.h"

namespace shell {

// The engine-table row the game main gives the engine; saved games name it.
inline constexpr int kQ7EngineRow = 9;
inline constexpr int kQ7NativeCount = 23;
// The natives by index; the position is the native's index in calls.
extern const std::array<const char*, kQ7NativeCount> kQ7Names;
const char* const* Q7_GetNames();

// Work of other parts of the shell that some natives hand on. A null entry
// makes the native do nothing beyond its result.
struct Q7Services {
  void (*interruptMovies)() = nullptr;
  // Draws the logo letterbox into the back buffer (see PlanLogoLetterbox).
  void (*blitLogo)() = nullptr;
  // Returns the saved-game list (an array of 23) or 0.
  void (*loadSaveNames)(NativeCall& call) = nullptr;
  // Told every debug line a script writes, as stored; a program without a
  // window to show them in reports them elsewhere.
  void (*debugLineWritten)(int32_t line, const char* text) = nullptr;
};

struct Q7Context {
  Game* game = nullptr;
  // The configuration record: the control options word, the six debug
  // lines, the game state, the mod name, the developer flags (0x10: a
  // benchmark run) and the game clock. Without one the natives that use it
  // answer 0 and change nothing.
  foundation::GeneralConfig* config = nullptr;
  Q7Services services;
};

// Native indices the shell refers to by number.
enum Q7Native : int {
  Q7_Save = 3,
  Q7_Load = 4,
  Q7_LoadSaveNames = 5,
  Q7_CaptureFrame = 6,
  Q7_BlitQ7Logo = 9,
  Q7_XMLImportGalaxy = 10,
  Q7_SetPause = 11,
  Q7_SetStringParameter = 12,
  Q7_GetStringParameter = 13,
  Q7_SetInputModeMask = 14,
  Q7_GetInputModeMask = 15,
  Q7_GetScreenDebugLine = 16,
  Q7_SetScreenDebugLine = 17,
  Q7_StartBenchmarkScene = 18,
  Q7_StopBenchmarkScene = 19,
  Q7_SetGameState = 20,
  Q7_GetGameState = 21,
  Q7_GetModName = 22,
};

// Runs the native at `index`; every native returns its value at once.
// Indices with no effect and indices beyond the list give the integer 0. Always returns 1. Without
// a Game every native answers 0.
int Q7_Dispatch(Q7Context& context, int index, NativeCall& call);

// The benchmark workers, for the frame loop's tests as much as the natives.
// Both do nothing outside a benchmark run. A scene number outside 0..98 is
// not timed (the results table has no room for it).
void StartBenchmarkScene(Game& game, int32_t scene, int32_t gameClock);
// Stores frames per second for the running scene and 0.0 after it; with no
// scene running stores 0.0 at the last scene number. Elapsed game time of
// 0 counts as 1 ms.
void StopBenchmarkScene(Game& game, int32_t gameClock);

}  // namespace shell
