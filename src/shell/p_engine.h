#pragma once
// The P_ engine: the scripts' hold on the program itself (ending it,
// yielding a scheduler pass, interrupting media, the configuration's flag
// words, full-screen and loading-screen pictures, key names), the location
// routines that reset the engines between runs, and the per-frame detail
// governor.
//
// Work of subsystems the shell does not own (timers, sound effects, the 3D
// engine, movies, pictures, key names) is reached through PServices; a
// null service is an absent subsystem and its step is skipped, so the
// routines are safe at any point of start-up and exit.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "script/engine.h"
#include "script/vm.h"
#include "shell/native_call.h"
#include "shell/speech.h"

namespace shell {

inline constexpr int kPEngineRow = 3;
inline constexpr int kPNativeCount = 20;
extern const std::array<const char*, kPNativeCount> kPNames;
const char* const* P_GetNames();

enum PNative : int {
  P_LoadLocation = 0,
  P_Leave = 1,
  P_PrepareInterruption = 2,
  P_SetEngineFlags = 3,
  P_ClearEngineFlags = 4,
  P_GetSysFlags = 5,
  P_SetSysFlags = 6,
  P_GetSysD3DFlags = 7,
  P_SetSysD3DFlags = 8,
  P_GetSysD3DFlags2 = 9,
  P_SetSysD3DFlags2 = 10,
  P_GetSysProfilingFlags = 11,
  P_SetSysProfilingFlags = 12,
  P_ViewEBMFullscreen = 13,
  P_ViewLoadingScreen = 14,
  P_InitLoadingScreen = 15,
  P_ShowNextLoadingScreen = 16,
  P_ClearScreen = 17,
  P_GetLocalizedKey = 18,
  P_GetKeyName = 19,
};

// Services of other subsystems; each may be null.
struct PServices {
  void (*exitGame)(int16_t code) = nullptr;  // never returns when set
  void (*interruptMovies)() = nullptr;
  void (*flushTimers)() = nullptr;  // wake every timer wait with 0 and free it
  void (*sfxReset)(int flag) = nullptr;
  void (*b3dReset)() = nullptr;
  void (*freeMovieNodes)() = nullptr;  // every movie node, then every voice table
  // One background step beyond the scheduler pass: timer wake-ups, window
  // messages and sound effects before it, movies after it.
  void (*backgroundBefore)() = nullptr;
  void (*backgroundAfter)() = nullptr;
  // Pictures: shows `name` full screen for up to `seconds` (1 shown, 0 when
  // it cannot be loaded); draws a loading screen (1 drawn or no picture at
  // all); clears the back buffer.
  int (*viewFullscreen)(const char* name, int32_t seconds) = nullptr;
  int (*drawLoadingScreen)(const char* path) = nullptr;
  void (*clearScreen)() = nullptr;
  // Key names in the player's layout; null when there is none.
  const char* (*localizedLastKey)() = nullptr;
  const char* (*keyName)(uint16_t key) = nullptr;
};

// The loading-screen pictures: paths "loadscr\<name>" in listing order.
struct LoadingScreens {
  std::vector<std::string> paths;
  int32_t index = 0;
  int32_t nextChange = 0;  // real-clock ms
};
inline constexpr int32_t kLoadingScreenIntervalMs = 2000;

// The detail governor's running figures.
struct DetailGovernor {
  double averageMs = 0.0;
  uint16_t frames = 0;
  uint16_t raises = 0;
  uint16_t lowers = 0;
};

struct PState {
  int32_t reserved = 0;
  int32_t engineIndex = 0;
  foundation::GeneralConfig* config = nullptr;
  script::ScriptVM* vm = nullptr;  // the game's machine; null before it exists
  SpState* speech = nullptr;
  PServices services;
  LoadingScreens loading;
  DetailGovernor governor;
};

// Runs the native; returns 0 for P_LoadLocation (the pass ends), else 1.
// Indices past the list answer 0.
int P_Dispatch(PState& state, int index, NativeCall& call);
// The engine row's dispatch; context is the PState.
int P_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                    int32_t argc, script::ScriptValue* args);
// Adds the engine row for `state` (no callbacks) and stores its index.
int32_t P_Register(script::ScriptVM* vm, PState& state);

// Resets the engines between runs (flag 0) and at exit (flag 1): disables
// speech, flushes the timer waits, resets the machine, then sound effects,
// the 3D engine and the movies. Parts that do not exist yet are skipped.
void LeaveLocation(PState& state, int flag);
// Starts "_Init" of class 0 with the name as a string, then one background
// step. A null name ends the program with code 1. Returns 1.
int StartLocation(PState& state, const char* name);
// One background step: before-services, one scheduler pass, after-services.
void BackgroundStep(PState& state);

// The loading screens.
void P_InitLoadingScreenTable(PState& state, const char* directory = "loadscr");
int P_ViewLoadingScreenAt(PState& state, const char* path, int32_t changeTime);
void P_ShowNextLoadingScreenNow(PState& state);

// The per-frame detail governor over the configuration's last frame delay,
// time warp, automatic-quality bit, bounds and quality level.
void UpdateAutoDetail(DetailGovernor& governor, foundation::GeneralConfig& config);
// VideoD3DFlags bit: the governor moves the quality level.
inline constexpr uint32_t kVideoD3DAutoQuality = 0x800000;

}  // namespace shell
