#pragma once
// ExitGame: the one way out of the program. It tears the engines and
// devices down in a fixed order, writes the benchmark report for code 36,
// shows the code's message for every code but 0, settles the settings and
// ends the process with status 0, printing the code and its message to
// stderr.
//
// The shell sits below the 3D engine, the space simulation and the cockpit,
// and some of the records it frees are not built yet, so every tear-down
// step is a slot in a table that the owning subsystem fills when it creates
// its record and clears when it frees it. An empty slot is skipped: an
// engine that was never created is never touched, so ExitGame works at any
// stage of start-up.

#include <array>
#include <cstdint>
#include <string>

namespace shell {

struct Game;

inline constexpr int kExitMessageCount = 38;

// Exit codes the shell itself passes.
inline constexpr int16_t kExitReady = 0;
inline constexpr int16_t kExitFileNotFound = 1;
inline constexpr int16_t kExitFatalError = 4;
inline constexpr int16_t kExitSavegame = 29;
inline constexpr int16_t kExitDeleteSettings = 35;
inline constexpr int16_t kExitBenchmark = 36;

// The message of `code`; "Fatal error.\n" for a code outside 0..37.
const char* ExitMessage(int code);

// Tear-down steps in the order ExitGame runs them.
enum class ExitStep : int {
  StopSceneSounds,     // 3D engine: stop the scenes' sound channels
  FreeAllEffects,      // space simulation: debris, particle links, effects
  FreeSpaceObjects,    // space simulation: every object and take
  FreeCockpitManager,  // cockpit: the run's manager and its pointer
  LeaveLocation,       // program engine: reset of the engines with flag 1
  FreeStartupBitmaps,  // start-up screen
  FreeSpaceState,      // space simulation: objects again, tables, state
  FreeGalaxy,
  FreeB3D,  // bodies' materials, texture cache, then the engine's tables
  FreeSfx,
  FreeScriptVM,
  FreeProgramState,
  FreeTimer,
  FreeMovies,
  FreeSpeech,
  // The benchmark report is written between FreeSpeech and ShutdownSound.
  ShutdownSound,
  ReleaseInput,  // devices, force-feedback effects, the input record
  CloseScreen,
  Count
};
inline constexpr int kExitStepCount = static_cast<int>(ExitStep::Count);

using ExitStepFn = void (*)(void* context);

struct ExitStepSlot {
  ExitStepFn run = nullptr;  // nullptr: nothing to tear down
  void* context = nullptr;   // the owner's record, handed back to `run`
};

// What the benchmark report shows of the display; read only while the
// screen and its video bitmap exist.
struct BenchmarkDisplayFacts {
  int width = 0;
  int height = 0;
  int depth = 0;
  uint32_t videoD3DFlags = 0;
};

// Services that belong to records the shell does not own. Every pointer
// may be null: the service is then absent (no configuration record yet, no
// screen, no settings store).
struct ExitServices {
  // Marks the launcher's file chooser open and the main window active, so
  // that no device rebuild starts and the message pump stops blocking.
  void (*prepare)() = nullptr;
  // The developer flag word of the configuration record; null while no
  // record exists. Bit 0x40 means "settings already written (or never to
  // be written: a benchmark)"; bit 0x10 marks a benchmark run.
  uint32_t* developerFlags = nullptr;
  // 1 while the screen exists.
  int (*screenExists)() = nullptr;
  // Writes the settings to the store. Called at most once per exit.
  void (*saveSettings)() = nullptr;
  // Removes the program's settings (code 35).
  void (*deleteSettings)() = nullptr;
  // Fills the facts and returns 1 while the screen and its video bitmap
  // exist; 0 otherwise (then no report is written).
  int (*displayFacts)(BenchmarkDisplayFacts& facts) = nullptr;
  // Appends the display device's and then the sound device's capability
  // lines to the report.
  void (*appendCapabilities)(std::string& report) = nullptr;
  // Shows a warning to the player; null prints nothing beyond the stderr
  // line every exit prints.
  void (*warningBox)(const char* text) = nullptr;
  // Releases the configuration record with the exit code (after the
  // settings were saved or deleted here); releases COM.
  void (*releaseConfig)(int code) = nullptr;
};

// The program-wide exit state: the re-entry guard, the tear-down table, the
// services, the game record and where the report goes.
struct ExitState {
  int entered = 0;  // set by the first ExitGame
  std::array<ExitStepSlot, kExitStepCount> steps{};
  ExitServices services;
  Game* game = nullptr;
  const char* reportPath = "qperf.txt";
  // Said after the code's message (its own lines), naming what failed, such
  // as the file that was not found; empty for most exits.
  std::string detail;
  // Ends the process; std::exit by default, and after it should it return.
  // Tests replace it with a function that throws foundation::ExitRequested.
  void (*terminate)(int status) = nullptr;
};

// The one exit state of the program.
ExitState& GetExitState();
// Forgets everything: guard, steps, services, game (tests).
void ResetExitState();

// Fills (or, with run = nullptr, clears) one tear-down slot.
void SetExitStep(ExitStep step, ExitStepFn run, void* context);

// Tears down and ends the process with status 0. Never returns; a second
// entry (from a failure inside the tear-down, or from a message handled
// while the message box is open) ends the process at once.
[[noreturn]] void ExitGame(int16_t code);

// Makes ExitGame the foundation's exit handler, so that FatalExit reaches
// it; the code's low 16 bits are passed on.
void InstallExitGame();

}  // namespace shell
