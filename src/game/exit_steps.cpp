/*
 * Ties the program's exit to the game world. InstallExit hands the exit routine its services, and
 * ArmExitStep copies one entry at a time from a table of tear-downs into the exit's slots. The
 * tear-downs ignore their argument and find their records through World(). Several also null the
 * world's pointer after the free, which other code tests to learn whether that engine still
 * exists.
 */
#include "game/exit_steps.h"

#include <array>

#include "devices/key_codes.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "game/world.h"
#include "platform/window.h"

namespace game {

namespace {

using foundation::GeneralConfig;

void LeaveLocation(void*) { shell::LeaveLocation(World().program, 1); }

void FreeStartupBitmaps(void*) { shell::FreeStartupBitmaps(World().startup); }

// The frame's sound callbacks test World().sfx before each use, so the pointer has to be null once
// the state is freed.
void FreeSfx(void*) {
  shell::SFX_FreeState(World().sfx);
  World().sfx = nullptr;
}

// The program engine and the movies each hold their own copy of the machine's pointer. Both copies
// go before the free, and w.vm goes after it because the free still takes its argument from there.
void FreeScriptMachine(void*) {
  GameWorld& w = World();
  w.program.vm = nullptr;
  // The movies go after the machine at exit; they must not answer into it.
  if (w.movies != nullptr) w.movies->vm = nullptr;
  script::FreeScriptVM(w.vm);
  w.vm = nullptr;
}

void FreeTimer(void*) {
  script::FreeTimerEngine(World().timers);
  World().timers = nullptr;
}

void FreeMovies(void*) {
  shell::MOV_FreeAll(World().movies);
  World().movies = nullptr;
}

// The sound device is known in two places, the world and the subsystem table, and both entries
// must be cleared together.
void ShutdownSound(void*) {
  devices::SoundShutdown(World().sound);
  World().sound = nullptr;
  foundation::Subsystems().slots[foundation::kSlotSound] = nullptr;
}

void ReleaseInput(void*) { devices::InputShutdown(World().input); }

void CloseScreen(void*) {
  GameWorld& w = World();
  // The overlay panel was made in this screen's bitmap context, so it is freed while the screen is
  // still open. The screen object itself stays allocated; only what it holds is closed.
  if (w.screen != nullptr) gfx2d::EbmFree(GameScreenEbm(*w.screen), w.overlayPanel);
  w.overlayPanel = nullptr;
  if (w.screen != nullptr) CloseGameScreen(*w.screen);
  foundation::Subsystems().slots[foundation::kSlotScreen] = nullptr;
  platform::VideoQuit();
}

// The world's tear-down of each record, by exit step; empty where the
// world owns nothing of that step yet.
constexpr std::array<shell::ExitStepFn, shell::kExitStepCount> TearDowns() {
  // The braces null every entry, so a step without an assignment below stays empty.
  std::array<shell::ExitStepFn, shell::kExitStepCount> t{};
  using shell::ExitStep;
  t[static_cast<int>(ExitStep::LeaveLocation)] = LeaveLocation;
  t[static_cast<int>(ExitStep::FreeStartupBitmaps)] = FreeStartupBitmaps;
  t[static_cast<int>(ExitStep::FreeSfx)] = FreeSfx;
  t[static_cast<int>(ExitStep::FreeScriptVM)] = FreeScriptMachine;
  t[static_cast<int>(ExitStep::FreeTimer)] = FreeTimer;
  t[static_cast<int>(ExitStep::FreeMovies)] = FreeMovies;
  t[static_cast<int>(ExitStep::ShutdownSound)] = ShutdownSound;
  t[static_cast<int>(ExitStep::ReleaseInput)] = ReleaseInput;
  t[static_cast<int>(ExitStep::CloseScreen)] = CloseScreen;
  return t;
}
constexpr std::array<shell::ExitStepFn, shell::kExitStepCount> kTearDowns = TearDowns();

}  // namespace

// A text that cannot be converted still brings up a box, with nothing in it.
void ShowWarning(const char* text) {
  const std::optional<std::string> shown = devices::AnsiToUtf8(text);
  foundation::WarningBox(shown ? shown->c_str() : "");
}

void InstallExit() {
  shell::ExitServices& services = shell::GetExitState().services;
  services.prepare = [] { foundation::AppState().active = 1; };
  // The main window stands for the screen here: CloseGameScreen zeroes the handle, and from then
  // on the answer is 0.
  services.screenExists = [] { return foundation::AppState().mainWindow != 0 ? 1 : 0; };
  services.saveSettings = [] {
    if (GeneralConfig* config = foundation::Config())
      foundation::SaveSettings(*config, foundation::AppState().settings);
  };
  services.deleteSettings = [] {
    if (GeneralConfig* config = foundation::Config()) foundation::DeleteSettingsKey(*config);
  };
  // The benchmark report: the screen's video size and depth, the 3D flags,
  // and the display's and the sound device's capability lines.
  services.displayFacts = [](shell::BenchmarkDisplayFacts& facts) {
    GameWorld& w = World();
    // The facts are written only when the whole chain down to the video bitmap exists; otherwise 0
    // is returned and they stay untouched.
    if (w.screen == nullptr || w.config == nullptr) return 0;
    const gfx2d::Screen* screen = GameScreenSystem(*w.screen).screen;
    if (screen == nullptr || screen->videoEbm == nullptr) return 0;
    facts.width = screen->videoEbm->width;
    facts.height = screen->videoEbm->height;
    facts.depth = screen->videoEbm->depth;
    facts.videoD3DFlags = w.config->videoD3DFlags;
    return 1;
  };
  services.appendCapabilities = [](std::string& report) {
    GameWorld& w = World();
    if (w.screen != nullptr) report += GameScreenCapsReport(*w.screen, foundation::AppState().settings);
    report += devices::LogSoundCaps(w.sound);
  };
  services.warningBox = ShowWarning;
  services.releaseConfig = [](int code) { foundation::FreeGeneral(code); };
  shell::InstallExitGame();
}

// The step indexes the table directly, so it must lie below kExitStepCount.
void ArmExitStep(shell::ExitStep step) {
  shell::SetExitStep(step, kTearDowns[static_cast<size_t>(step)], nullptr);
}

}  // namespace game
