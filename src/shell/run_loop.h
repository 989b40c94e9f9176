#pragma once
// Runs and frames. A run is one compiled script driven frame by frame until
// the run stop flag rises; the code it ends with chooses the next run's
// script, class and parameter through a fixed table, or ends the program.
// The intro script is the menu: its "Input" receives the keys and answers
// with the next run's code.
//
// Subsystems the shell does not own are reached through RunHooks; every
// hook may be null, and its step is then skipped (a headless run).

#include <cstdint>

#include "foundation/config.h"
#include "script/image.h"
#include "shell/exit_game.h"
#include "shell/game.h"
#include "shell/p_engine.h"

namespace shell {

// The script names of the runs; options may replace the first three.
struct RunNames {
  const char* story = "q7story";
  const char* intro = "q7intro";
  const char* tutorial = "q7mission00";
  const char* galaxyEditor = "q7galedit";
};

// Classes and parameters the shell uses.
inline constexpr int32_t kStoryClass = 2100;
inline constexpr int32_t kIntroClass = 9;
inline constexpr int32_t kIntroParameter = 6001;
inline constexpr int32_t kBenchmarkParameter = 6628;
inline constexpr uint16_t kKeyPause = 80;      // "P"
inline constexpr uint16_t kKeyQuit = 81;       // "Q"
inline constexpr uint16_t kKeyPauseKey = 437;  // the Pause key
inline constexpr uint16_t kKeyEnter = 13;
inline constexpr uint16_t kKeyEscape = 27;
inline constexpr uint16_t kKeyDown = 258;
inline constexpr uint16_t kKeyUp = 259;
inline constexpr uint16_t kKeyLeft = 260;
inline constexpr uint16_t kKeyRight = 261;

// What a run code asks for.
struct NextRun {
  enum Kind { kRun, kExit } kind = kRun;
  int16_t exitCode = 0;            // kExit
  const char* script = nullptr;    // null: keep the current name
  bool keepClass = false;
  int32_t runClass = 0;
  int32_t parameter = 0;
  bool restart = false;
};

// The run-code table. `stringParameter` is the Game's (may be null);
// `cutCapture` is the "-cutcapture" option.
NextRun ChooseNextRun(int16_t code, const RunNames& names, bool benchmark, bool cutCapture,
                      const char* stringParameter);

// The pointer as the intro step reads it.
struct PointerInput {
  int32_t leftHeld = 0, rightHeld = 0, middleHeld = 0;
  int32_t dx = 0, dy = 0, wheel = 0;
};
// The intro's key for this frame from the key ring's key and the pointer.
uint16_t IntroKey(uint16_t key, const PointerInput& pointer);

struct RunHooks {
  void (*interruptMovies)() = nullptr;
  void (*resetGalaxyRun)() = nullptr;
  void (*loadEffects)() = nullptr;
  void (*prepareSpaceRun)() = nullptr;    // after "Init"
  void (*createCockpits)() = nullptr;     // the run's cockpit manager
  void (*updateTimers)() = nullptr;       // advances the clocks and stores the frame delay
  void (*pumpMessages)() = nullptr;       // polls the input devices first
  void (*sfxUpdate)() = nullptr;
  void (*movUpdate)() = nullptr;
  void (*stepSimulation)() = nullptr;     // cut jobs, sectors, dead objects
  void (*renderFrame)() = nullptr;        // effects, cockpits, 3D scenes
  void (*present)(int capture) = nullptr; // overlay and flip, or screenshot and flip
  void (*endRun)() = nullptr;             // overlay scene, effects, samples, objects, cockpits
  int (*saveGame)(int32_t slot, const char* name, const char* description, int32_t value) = nullptr;
  int (*loadGame)(int32_t slot) = nullptr;  // restores next script, class and parameter
  uint16_t (*nextKey)() = nullptr;          // the key ring; 0 when empty
  PointerInput (*pointer)() = nullptr;
  // Ship controls: whether they delivered an input code last frame (and a
  // key is waiting), the controlled ship, and the controls themselves.
  int (*shipDeliveredInput)() = nullptr;
  void (*clearShipDelivered)() = nullptr;
  void* (*controlledShip)() = nullptr;  // null without a cockpit
  void (*shipControls)(void* ship, int32_t key, int32_t flag) = nullptr;
  void (*exitGame)(int16_t code) = nullptr;
};

struct RunContext {
  Game* game = nullptr;
  foundation::GeneralConfig* config = nullptr;
  PState* program = nullptr;  // its vm is the game's machine
  RunNames names;
  bool cutCapture = false;
  RunHooks hooks;
  // Where scripts are read from; empty: the file layer.
  script::ReadFileFn readFile;
};

// One run; returns its code.
int16_t RunGame(RunContext& context);
// The keyboard step of ordinary runs: 0 ends the run, 1 goes on.
int HandlePauseAndKeys(RunContext& context);
// "Input" of class 2100 with the key; the answer, with -1 raising the stop.
int32_t Q7_CallInput(RunContext& context, int32_t key);
// "CheckEquipment" of class 2100 with `n`: its answer, 0 when the equipment
// is missing (or the script has no such function).
int32_t Q7_CallCheckEquipment(RunContext& context, int32_t n);
// Applies the table's choice to the Game; an exit goes to hooks.exitGame.
void ApplyNextRun(RunContext& context, const NextRun& next);
// The outer loop: empties the queue and the key ring, runs, chooses. Only
// an exit ends it; with `maxRuns` > 0 it also returns after that many runs.
void RunLoop(RunContext& context, int maxRuns = 0);

}  // namespace shell
